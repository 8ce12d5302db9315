// The DirectInput system mouse: creation errors, the acquire protocol, and
// relative motion, wheel and buttons summed between reads.
#include <dinput.h>
#include <windows.h>

#include "user/test_hooks.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace {

// Only the relative fields are filled in; the absolute position stays zero, so a test's result
// must come from xrel and yrel.
void PushMotion(int dx, int dy)
{
    SDL_Event e {};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    platform::user::testing::InjectSdlEvent(e);
}

// One unit of y is one wheel notch, and its sign is the direction of the turn.
// SDL_MOUSEWHEEL_NORMAL says that the sign is not flipped.
void PushWheel(int y)
{
    SDL_Event e {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    platform::user::testing::InjectSdlEvent(e);
}

// The event type and the state field both tell press from release, so they are set together to
// agree. The button uses SDL's numbering, which differs from the index in rgbButtons.
void PushButton(Uint8 b, bool down)
{
    SDL_Event e {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = b;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    platform::user::testing::InjectSdlEvent(e);
}

// Gives each test a fresh DirectInput object and one system mouse. The mouse has no data format,
// no cooperative level and is not acquired, so a test must call SetDataFormat before Acquire.
class MouseDeviceTest : public ::testing::Test {
protected:
    IDirectInput8A* di = nullptr;
    IDirectInputDevice8A* mouse = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(DirectInput8Create(
                      nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
            DI_OK);
        ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp fails, so either pointer may still be null.
        // The device is released before the object that created it.
        if (mouse)
            mouse->Release();
        if (di)
            di->Release();
        // SDL's event queue belongs to the whole process, so events left in it are dropped before
        // the next test starts.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
};

TEST(DirectInputCreateTest, VersionInterfaceAndArguments)
{
    // A non-null start value lets the check below prove that a failed call clears the output
    // pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0900, IID_IDirectInput8A, &out, nullptr), DIERR_BETADIRECTINPUTVERSION);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IUnknown, &out, nullptr), DIERR_NOINTERFACE);
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, nullptr, nullptr), DIERR_INVALIDPARAM);

    IDirectInput8A* di = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr), DI_OK);
    IDirectInputDevice8A* dev = reinterpret_cast<IDirectInputDevice8A*>(1);
    // Only the mouse is expected to exist here: a request for the keyboard fails as not registered
    // and clears dev as well.
    EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &dev, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(di->CreateDevice(GUID_SysMouse, nullptr, nullptr), DIERR_INVALIDPARAM);
    IUnknown* unk = nullptr;
    EXPECT_EQ(di->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    // Release returns the remaining count. 1 shows that QueryInterface added a reference to the
    // same object, and the final 0 shows that the failed CreateDevice calls kept none.
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_EQ(di->Release(), 0u);
}

TEST_F(MouseDeviceTest, AcquireProtocol)
{
    DIMOUSESTATE st;
    EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM); // no data format yet
    EXPECT_EQ(mouse->GetDeviceState(sizeof(st), &st), DIERR_NOTACQUIRED);
    EXPECT_EQ(mouse->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // DI_NOEFFECT is a success code, so a caller that tests only for failure may acquire or
    // unacquire twice.
    EXPECT_EQ(mouse->Acquire(), DI_NOEFFECT);
    // The format stays while acquired, as the program sets it again after each device creation.
    EXPECT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DIERR_ACQUIRED);
    // The size must match the chosen format. Accepting the larger size would let the device write
    // past the end of st.
    EXPECT_EQ(mouse->GetDeviceState(sizeof(DIMOUSESTATE2), &st), DIERR_INVALIDPARAM);
    EXPECT_EQ(mouse->GetDeviceState(sizeof(st), nullptr), DIERR_INVALIDPARAM);
    EXPECT_EQ(mouse->GetDeviceState(sizeof(st), &st), DI_OK);
    EXPECT_EQ(mouse->Unacquire(), DI_OK);
    EXPECT_EQ(mouse->Unacquire(), DI_NOEFFECT);
    EXPECT_EQ(mouse->GetDeviceState(sizeof(st), &st), DIERR_NOTACQUIRED);
}

TEST_F(MouseDeviceTest, RelativeMotionIsSummedSinceTheLastRead)
{
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    PushMotion(100, 100); // before Acquire: not counted
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    PushMotion(3, -4);
    PushMotion(7, 1);
    PushWheel(1);
    PushWheel(-3);
    PushButton(SDL_BUTTON_RIGHT, true);
    DIMOUSESTATE st {};
    ASSERT_EQ(mouse->GetDeviceState(sizeof(st), &st), DI_OK);
    // The two motions add up: 3 + 7 = 10 and -4 + 1 = -3. The wheel gives 1 - 3 = -2 notches of
    // 120 each, hence -240 in lZ.
    EXPECT_EQ(st.lX, 10);
    EXPECT_EQ(st.lY, -3);
    EXPECT_EQ(st.lZ, -240);
    EXPECT_EQ(st.rgbButtons[0], 0);
    // Index 0 is the left button and index 1 the right one; the high bit, 0x80, means held down.
    EXPECT_EQ(st.rgbButtons[1], 0x80);

    // Read again: motion starts from zero, buttons stay as they are.
    ASSERT_EQ(mouse->GetDeviceState(sizeof(st), &st), DI_OK);
    EXPECT_EQ(st.lX, 0);
    EXPECT_EQ(st.lY, 0);
    EXPECT_EQ(st.lZ, 0);
    EXPECT_EQ(st.rgbButtons[1], 0x80);
    PushButton(SDL_BUTTON_RIGHT, false);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(st), &st), DI_OK);
    EXPECT_EQ(st.rgbButtons[1], 0);
}

TEST_F(MouseDeviceTest, SecondFormatHasEightButtons)
{
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // SDL numbers X2 as 5, and DirectInput keeps it at index 4. DIMOUSESTATE ends at index 3, so
    // only the second format can report this button.
    PushButton(SDL_BUTTON_X2, true);
    PushMotion(-2, 5);
    DIMOUSESTATE2 st {};
    // A size that is too small is refused as well, although st has room for more: the size has to
    // be that of DIMOUSESTATE2.
    EXPECT_EQ(mouse->GetDeviceState(sizeof(DIMOUSESTATE), &st), DIERR_INVALIDPARAM);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(st), &st), DI_OK);
    EXPECT_EQ(st.lX, -2);
    EXPECT_EQ(st.lY, 5);
    EXPECT_EQ(st.rgbButtons[4], 0x80);
    PushButton(SDL_BUTTON_X2, false);
}

// Each device keeps its own sums. Reading mouse first must not use up the motion that other has
// yet to report.
TEST_F(MouseDeviceTest, TwoDevicesEachSeeAllMotion)
{
    IDirectInputDevice8A* other = nullptr;
    ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &other, nullptr), DI_OK);
    mouse->SetDataFormat(&c_dfDIMouse);
    other->SetDataFormat(&c_dfDIMouse);
    mouse->Acquire();
    other->Acquire();
    PushMotion(4, 4);
    DIMOUSESTATE a {}, b {};
    mouse->GetDeviceState(sizeof(a), &a);
    other->GetDeviceState(sizeof(b), &b);
    EXPECT_EQ(a.lX, 4);
    EXPECT_EQ(b.lX, 4);
    // A released device no longer counts, even while acquired.
    EXPECT_EQ(other->Release(), 0u);
    PushMotion(1, 1);
    mouse->GetDeviceState(sizeof(a), &a);
    // The earlier read reset the sum, so only the new step counts: 1, not 4 + 1 = 5.
    EXPECT_EQ(a.lX, 1);
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return DefWindowProcA(h, m, w, l);
}

TEST_F(MouseDeviceTest, ForegroundDeviceIsLostWhenTheWindowIsNotActive)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "DinputOwner";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(
        0, "DinputOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    // Foreground alone is incomplete: the caller must also choose exclusive or non-exclusive
    // access. The next call has valid flags but a handle that is no window, and so gets a
    // different error.
    EXPECT_EQ(mouse->SetCooperativeLevel(h, DISCL_FOREGROUND), DIERR_INVALIDPARAM);
    EXPECT_EQ(
        mouse->SetCooperativeLevel(reinterpret_cast<HWND>(0x44), DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), E_HANDLE);
    ASSERT_EQ(mouse->SetCooperativeLevel(h, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
    mouse->SetDataFormat(&c_dfDIMouse);
    // A foreground device can be acquired only while its window is in front, so this is checked
    // first; otherwise a failing Acquire would be hard to explain.
    ASSERT_EQ(GetForegroundWindow(), h);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // Deactivating the window takes the device away without a call to Unacquire. The first read
    // reports the loss once, later reads say not acquired, and Acquire is refused until the window
    // is in front again.
    SetActiveWindow(nullptr);
    DIMOUSESTATE st;
    EXPECT_EQ(mouse->GetDeviceState(sizeof(st), &st), DIERR_INPUTLOST);
    EXPECT_EQ(mouse->GetDeviceState(sizeof(st), &st), DIERR_NOTACQUIRED);
    EXPECT_EQ(mouse->Acquire(), DIERR_OTHERAPPHASPRIO);
    SetForegroundWindow(h);
    EXPECT_EQ(mouse->Acquire(), DI_OK);
    DestroyWindow(h);
}

} // namespace
