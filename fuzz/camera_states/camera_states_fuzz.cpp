// Feeds arbitrary bytes to the states-file reader, then restores every slot
// into a camera and builds its view from it.
#include <Engine/ControlledCamera.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CControlledCamera* camera = [] {
        auto* c = new CControlledCamera();
        c->SetSaveStatesOnExit(false);
        return c;
    }();
    ControlledCameraStates slots {};
    int records = ParseControlledCameraStates(data, size, slots);
    if (records < 0 || records > ControlledCameraStateCount)
        __builtin_trap();
    for (int i = 0; i < ControlledCameraStateCount; ++i) {
        const ControlledCameraState& s = slots[size_t(i)];
        if (s.used > 1)
            __builtin_trap();
        // A slot left used holds numbers only: its view is one of numbers.
        if (s.used && !(std::isfinite(s.position[0]) && std::isfinite(s.fov) && std::isfinite(s.orientation[15])))
            __builtin_trap();
    }
    for (int i = 0; i < ControlledCameraStateCount; ++i) {
        camera->RestoreState(i);
        camera->UpdateView();
    }
    return 0;
}
