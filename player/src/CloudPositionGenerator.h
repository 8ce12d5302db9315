// Placeholder; its owner fills it in.
#pragma once

class CCloudAirplanePosGenerator {
public:
};
