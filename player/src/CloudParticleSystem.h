// Placeholder; its owner fills it in.
#pragma once

class CCloudParticleSystem {
public:
};
