// The DirectInput device of the system mouse, shared by the framework (which
// sets its data format and acquires it) and the show's mouse handling.
#pragma once

#include <dinput.h>

class DirectInputMouse {
public:
    // Created on first use; its device is none when DirectInput has no mouse.
    static DirectInputMouse* GetInstance();

    LPDIRECTINPUTDEVICE8 m_pDevice = nullptr;

    DirectInputMouse(const DirectInputMouse&) = delete;
    DirectInputMouse& operator=(const DirectInputMouse&) = delete;

private:
    DirectInputMouse();
    ~DirectInputMouse();
    LPDIRECTINPUT8 m_pInput = nullptr;
};
