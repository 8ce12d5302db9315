// Placeholder; its owner fills it in.
#pragma once

#include <string>

class TuningControl;

class FogController {
public:
    // Binds the controller's values under the prefix in the tuning tree.
    void Init(TuningControl* tuning, const std::string& prefix);
};
