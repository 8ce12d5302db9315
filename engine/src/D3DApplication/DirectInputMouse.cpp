// The system mouse through DirectInput, created on first use.
#include <Engine/DirectInputMouse.h>

#include <Engine/D3DApplication.h>

DirectInputMouse::DirectInputMouse()
{
    void* input = nullptr;
    if (FAILED(DirectInput8Create(g_hAppInstance, DIRECTINPUT_VERSION, IID_IDirectInput8, &input, nullptr)) || !input)
        return;
    m_pInput = static_cast<LPDIRECTINPUT8>(input);
    if (FAILED(m_pInput->CreateDevice(GUID_SysMouse, &m_pDevice, nullptr)))
        m_pDevice = nullptr;
}

DirectInputMouse::~DirectInputMouse()
{
    if (m_pDevice) {
        m_pDevice->Unacquire();
        m_pDevice->Release();
    }
    if (m_pInput)
        m_pInput->Release();
}

DirectInputMouse* DirectInputMouse::GetInstance()
{
    // Lives until the program ends, like the input it stands for.
    static DirectInputMouse* instance = new DirectInputMouse();
    return instance;
}
