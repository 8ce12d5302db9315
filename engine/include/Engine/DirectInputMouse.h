// The DirectInput device of the system mouse, shared by the framework (which
// sets its data format and acquires it) and the show's mouse handling.
#pragma once

#include <dinput.h>

#include <cstdint>

class DirectInputMouse {
public:
    // Created on first use; its device is none when DirectInput has no mouse.
    static DirectInputMouse* GetInstance();
    // Replaces the program's reader (the previous one is deleted and releases
    // its device); null makes the next GetInstance create one again.
    static void SetInstance(DirectInputMouse* reader);

    // A reader over a device already set up; it takes over the reference.
    explicit DirectInputMouse(LPDIRECTINPUTDEVICE8 device);
    ~DirectInputMouse();

    // Adds the relative motion read from the device (x, y and wheel) to the
    // totals and returns the four totals (the fourth stays 0). Without a
    // device, or when the read fails, the totals stay as they were. Every
    // reader keeps its own last totals, so reading consumes nothing.
    const int32_t* Poll();
    const int32_t* GetTotals() { return Poll(); }

    LPDIRECTINPUTDEVICE8 m_pDevice = nullptr;

    DirectInputMouse(const DirectInputMouse&) = delete;
    DirectInputMouse& operator=(const DirectInputMouse&) = delete;

private:
    DirectInputMouse();
    LPDIRECTINPUT8 m_pInput = nullptr;
    int32_t m_Totals[4] = {};
};
