// The system mouse through DirectInput, created on first use.
#include <Engine/DirectInputMouse.h>

#include <Engine/D3DApplication.h>
#include <Engine/Log.h>

// Keeps running totals of mouse movement: when the device can be read, Poll adds its state to
// m_Totals, and either way it hands back that same array. The destructor gives up the device
// before the DirectInput object that made it. GetInstance makes the shared reader on demand, and
// SetInstance puts another in its place and takes ownership of it.
DirectInputMouse::DirectInputMouse()
{
    void* input = nullptr;
    if (FAILED(DirectInput8Create(g_hAppInstance, DIRECTINPUT_VERSION, IID_IDirectInput8, &input, nullptr)) || !input) {
        LogMessage(&g_Log, "Failed to create DirectInput8\n");
        return;
    }
    m_pInput = static_cast<LPDIRECTINPUT8>(input);
    if (FAILED(m_pInput->CreateDevice(GUID_SysMouse, &m_pDevice, nullptr)))
        m_pDevice = nullptr;
    if (m_pDevice)
        m_pDevice->SetDataFormat(&c_dfDIMouse);
}

DirectInputMouse::DirectInputMouse(LPDIRECTINPUTDEVICE8 device)
    : m_pDevice(device)
{
}

const int32_t* DirectInputMouse::Poll()
{
    DIMOUSESTATE state {};
    if (m_pDevice && SUCCEEDED(m_pDevice->GetDeviceState(sizeof state, &state))) {
        m_Totals[0] += int32_t(state.lX);
        m_Totals[1] += int32_t(state.lY);
        m_Totals[2] += int32_t(state.lZ);
    }
    return m_Totals;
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

namespace {

// Lives until the program ends, like the input it stands for.
DirectInputMouse* s_Instance = nullptr;

} // namespace

DirectInputMouse* DirectInputMouse::GetInstance()
{
    if (!s_Instance)
        s_Instance = new DirectInputMouse();
    return s_Instance;
}

void DirectInputMouse::SetInstance(DirectInputMouse* reader)
{
    if (s_Instance == reader)
        return;
    // The old reader ends here, so pointers kept from GetInstance end with it; the test above
    // keeps a reader from being deleted and then stored again.
    delete s_Instance;
    s_Instance = reader;
}
