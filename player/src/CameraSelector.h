// Placeholder; its owner fills it in.
#pragma once

class CameraSelector {
public:
};
