// Input from synthetic SDL events: keys with their virtual-key codes and
// lParam bits, characters, mouse buttons, motion and wheel, focus and
// activation, window changes.
#include "recorder.h"
#include "user/sdl_bridge.h"
#include "user/test_hooks.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

using namespace usertest;
namespace hooks = platform::user::testing;

namespace {

// Builds a key event as SDL would deliver it. The keysym is looked up from the scancode, but the
// modifiers are just what the caller passes: a test that wants Alt or Ctrl held has to say so in
// mod as well as press the key.
SDL_Event Key(bool down, SDL_Scancode sc, Uint16 mod, Uint32 win, bool repeat = false)
{
    SDL_Event e {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = win;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    return e;
}

// Builds the event SDL sends after a key press that produces text. SDL_strlcpy cuts text that is
// too long for the fixed array inside the event and still ends it with a zero.
SDL_Event Text(const char* utf8, Uint32 win)
{
    SDL_Event e {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = win;
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    return e;
}

// Builds a press or release at x, y, which count from the top left of the SDL window, not of the
// screen.
SDL_Event Button(bool down, Uint8 button, int x, int y, Uint32 win, Uint8 clicks = 1)
{
    SDL_Event e {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = win;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// x and y are the new position in the window and dx, dy the step that led there. Nothing ties the
// two together, so a test may pass a zero step with a new position.
SDL_Event Motion(int x, int y, int dx, int dy, Uint32 win)
{
    SDL_Event e {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = win;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

// d1 and d2 depend on the kind of event: width and height for SIZE_CHANGED, screen x and y for
// MOVED, unused for focus and close.
SDL_Event WindowEvent(Uint8 what, Uint32 win, int d1 = 0, int d2 = 0)
{
    SDL_Event e {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = win;
    e.window.event = what;
    e.window.data1 = d1;
    e.window.data2 = d2;
    return e;
}

// Gives each test a visible 640 x 480 popup at screen position 100, 50. The popup has no border or
// caption, so a client position plus 100, 50 is the screen position the cursor tests expect. Tests
// push SDL events, call Drain() to have them turned into messages and handled, then look at what
// rec holds.
class InputTest : public ::testing::Test {
protected:
    // Besides recording, rec.handlers lets a test answer a message itself; such a handler stands
    // in for the default processing, so it must call DefWindowProcA for whatever it does not want
    // to swallow.
    Recorder rec;
    HWND hwnd = nullptr;
    // The SDL id of hwnd's window. Injected events name their target by this id, not by the HWND.
    Uint32 win = 0;

    void SetUp() override
    {
        // Set before the window is created, because CreateWindowExA already sends messages to the
        // window procedure.
        CurrentRecorder() = &rec;
        hwnd = CreateWindowExA(
            0, RecordingClass(), "Input", WS_POPUP | WS_VISIBLE, 100, 50, 640, 480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(hwnd);
        win = SDL_GetWindowID(platform::user::PeekSdlWindow(hwnd));
        // SDL returns 0 when there is no window, and events carrying that id would not reach hwnd.
        ASSERT_NE(win, 0u);
        // The order matters: first the messages left from creating and showing the window are
        // handled, then the input state is reset, and last the recording is emptied. Tests that
        // count messages exactly would otherwise also count those of the setup.
        Drain();
        hooks::ResetInputState();
        rec.Clear();
    }
    void TearDown() override
    {
        // Some tests close the window themselves, with Alt+F4 or a close event, so it may be gone
        // by now.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        Drain();
        // Cleared last, since destroying the window and draining still produce messages, and rec
        // dies with the fixture.
        CurrentRecorder() = nullptr;
    }
    void Push(const SDL_Event& e) { hooks::InjectSdlEvent(e); }
};

// One row of the key table: the SDL key pressed, and the virtual key, scan code and extended flag
// its messages should carry.
struct KeyCase {
    const char* name;
    SDL_Scancode sdl;
    WPARAM vk;
    int scan;
    bool extended;
};

// GoogleTest finds this overload by argument type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyTableTest : public InputTest, public ::testing::WithParamInterface<KeyCase> { };

// Presses and releases one key and takes both lParam values apart bit by bit. For A, the fields
// checked on the press add up to 0x001E0001: repeat count 1, scan code 0x1E, all flags clear. For
// the left arrow the extended bit makes it 0x014B0001.
TEST_P(KeyTableTest, KeyDownAndUpCarryTheVirtualKeyAndLParamBits)
{
    const auto& c = GetParam();
    Push(Key(true, c.sdl, 0, win));
    Push(Key(false, c.sdl, 0, win));
    Drain();
    auto downs = rec.Only(WM_KEYDOWN);
    auto ups = rec.Only(WM_KEYUP);
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, hwnd);
    EXPECT_EQ(downs[0].wParam, c.vk);
    // As an unsigned 32-bit value the lParam can be shifted right by 31 without the sign bit
    // spreading.
    const auto down = static_cast<DWORD>(downs[0].lParam);
    EXPECT_EQ(down & 0xFFFF, 1u) << "repeat count";
    EXPECT_EQ((down >> 16) & 0xFF, static_cast<DWORD>(c.scan)) << "scan code";
    EXPECT_EQ((down >> 24) & 1, c.extended ? 1u : 0u) << "extended";
    EXPECT_EQ((down >> 29) & 1, 0u) << "context";
    EXPECT_EQ((down >> 30) & 1, 0u) << "previous state";
    EXPECT_EQ((down >> 31) & 1, 0u) << "transition";
    const auto up = static_cast<DWORD>(ups[0].lParam);
    EXPECT_EQ(ups[0].wParam, c.vk);
    EXPECT_EQ((up >> 16) & 0xFF, static_cast<DWORD>(c.scan));
    // On a release the key was down before (bit 30) and is now going up (bit 31), so both bits are
    // set, where the press has both clear.
    EXPECT_EQ((up >> 30) & 1, 1u);
    EXPECT_EQ((up >> 31) & 1, 1u);
}

// Several rows come in pairs that differ in little. Enter and KeypadEnter share virtual key and
// scan code 0x1C, as the two Ctrl keys share 0x1D, so the extended flag alone tells them apart.
// The two Shift keys share VK_SHIFT and differ by scan code, 0x2A and 0x36. Insert and Numpad0
// share 0x52 but not the virtual key. The lambda at the end makes the test names, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTableTest,
    ::testing::Values(KeyCase { "A", SDL_SCANCODE_A, 'A', 0x1E, false },
        KeyCase { "Z", SDL_SCANCODE_Z, 'Z', 0x2C, false }, KeyCase { "W", SDL_SCANCODE_W, 'W', 0x11, false },
        KeyCase { "Digit0", SDL_SCANCODE_0, '0', 0x0B, false }, KeyCase { "Digit9", SDL_SCANCODE_9, '9', 0x0A, false },
        KeyCase { "Escape", SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false },
        KeyCase { "Enter", SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false },
        KeyCase { "KeypadEnter", SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true },
        KeyCase { "Backspace", SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false },
        KeyCase { "Tab", SDL_SCANCODE_TAB, VK_TAB, 0x0F, false },
        KeyCase { "Space", SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false },
        KeyCase { "F1", SDL_SCANCODE_F1, VK_F1, 0x3B, false }, KeyCase { "F5", SDL_SCANCODE_F5, VK_F5, 0x3F, false },
        KeyCase { "F9", SDL_SCANCODE_F9, VK_F9, 0x43, false }, KeyCase { "F12", SDL_SCANCODE_F12, VK_F12, 0x58, false },
        KeyCase { "F24", SDL_SCANCODE_F24, VK_F24, 0x76, false },
        KeyCase { "Left", SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true },
        KeyCase { "Up", SDL_SCANCODE_UP, VK_UP, 0x48, true },
        KeyCase { "Insert", SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true },
        KeyCase { "Delete", SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true },
        KeyCase { "End", SDL_SCANCODE_END, VK_END, 0x4F, true },
        KeyCase { "PageDown", SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true },
        KeyCase { "PrintScreen", SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true },
        KeyCase { "Numpad0", SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false },
        KeyCase { "Numpad7", SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47, false },
        KeyCase { "NumpadPlus", SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false },
        KeyCase { "NumpadMinus", SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false },
        KeyCase { "NumpadDivide", SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true },
        KeyCase { "Minus", SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false },
        KeyCase { "Period", SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false },
        KeyCase { "Semicolon", SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false },
        KeyCase { "Slash", SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false },
        KeyCase { "Grave", SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false },
        KeyCase { "LeftBracket", SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false },
        KeyCase { "Apostrophe", SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false },
        KeyCase { "LeftShift", SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false },
        KeyCase { "RightShift", SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false },
        KeyCase { "LeftCtrl", SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false },
        KeyCase { "RightCtrl", SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true },
        KeyCase { "CapsLock", SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false },
        KeyCase { "NumLock", SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true },
        KeyCase { "Pause", SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false }),
    [](const auto& info) { return std::string(info.param.name); });

// A held key gives a second WM_KEYDOWN rather than one message with a higher repeat count; bit 30
// is what marks it as a repeat.
TEST_F(InputTest, AutoRepeatSetsThePreviousStateBit)
{
    Push(Key(true, SDL_SCANCODE_D, 0, win));
    Push(Key(true, SDL_SCANCODE_D, 0, win, true));
    Drain();
    auto downs = rec.Only(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ((static_cast<DWORD>(downs[0].lParam) >> 30) & 1, 0u);
    EXPECT_EQ((static_cast<DWORD>(downs[1].lParam) >> 30) & 1, 1u);
}

// With Alt held, key presses arrive as WM_SYSKEYDOWN, the press of Alt itself included. The
// default handling of Alt+F4 then leads to WM_CLOSE and the window is destroyed, all within the
// one Drain().
TEST_F(InputTest, AltMakesSystemKeysAndAltF4Closes)
{
    Push(Key(true, SDL_SCANCODE_LALT, KMOD_LALT, win));
    Push(Key(true, SDL_SCANCODE_F4, KMOD_LALT, win));
    Drain();
    auto sys = rec.Only(WM_SYSKEYDOWN);
    ASSERT_EQ(sys.size(), 2u);
    EXPECT_EQ(sys[0].wParam, static_cast<WPARAM>(VK_MENU));
    EXPECT_EQ(sys[1].wParam, static_cast<WPARAM>(VK_F4));
    // Bit 29 is the context code, set while Alt is down; the plain key presses in KeyTableTest
    // have it clear.
    EXPECT_EQ((static_cast<DWORD>(sys[1].lParam) >> 29) & 1, 1u);
    EXPECT_FALSE(rec.Has(WM_KEYDOWN));
    EXPECT_TRUE(rec.Has(WM_CLOSE));
    EXPECT_FALSE(IsWindow(hwnd));
}

// Holds right Shift and taps Caps Lock. GetKeyState changes as key messages are taken from the
// queue, so each check comes after a Drain().
TEST_F(InputTest, KeyStateFollowsRetrievedMessages)
{
    Push(Key(true, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, win));
    Push(Key(true, SDL_SCANCODE_CAPSLOCK, KMOD_RSHIFT, win));
    Push(Key(false, SDL_SCANCODE_CAPSLOCK, KMOD_RSHIFT | KMOD_CAPS, win));
    Drain();
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
    // A right Shift counts both as the general VK_SHIFT and as its own side, and leaves the left
    // side up.
    EXPECT_TRUE(GetKeyState(VK_RSHIFT) & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_LSHIFT) & 0x8000);
    EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0xF000); // "pressed" as the cameras test it
    EXPECT_TRUE(GetKeyState(VK_CAPITAL) & 0x000F); // toggled on
    // Caps Lock was released again: the toggle in the low bits stays, while the high bit for
    // "down" is clear.
    EXPECT_FALSE(GetKeyState(VK_CAPITAL) & 0x8000);
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    // In the byte array the "down" flag is 0x80, not 0x8000 as in the result of GetKeyState.
    EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80);

    Push(Key(false, SDL_SCANCODE_RSHIFT, 0, win));
    Drain();
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0xF000, 0);
    // Codes outside 0 to 255 have no entry in the key state and answer 0, whether below the range
    // or above it.
    EXPECT_EQ(GetKeyState(-1), 0);
    EXPECT_EQ(GetKeyState(300), 0);
}

// One key press and the WM_CHAR values it should give. Where text is nullptr no text event is
// pushed, so any character has to come from the key and the modifiers alone.
struct CharCase {
    const char* name;
    SDL_Scancode key;
    Uint16 mod;
    const char* text; // what SDL's text input adds, or nullptr
    std::vector<WPARAM> chars;
};

void PrintTo(const CharCase& c, std::ostream* os)
{
    *os << c.name;
}

class CharTest : public InputTest, public ::testing::WithParamInterface<CharCase> { };

// Pushes the key press and, where there is one, its text event behind it, then compares the wParam
// of the WM_CHAR messages in order.
TEST_P(CharTest, TranslateMessageMakesCharacters)
{
    const auto& c = GetParam();
    // Ctrl has to be down in the key state before the letter arrives. Shift needs no such press
    // here, because the text event already brings the capital letter.
    if (c.mod & KMOD_CTRL)
        Push(Key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL, win));
    Push(Key(true, c.key, c.mod, win));
    if (c.text)
        Push(Text(c.text, win));
    Drain();
    std::vector<WPARAM> chars;
    for (auto& s : rec.Only(WM_CHAR))
        chars.push_back(s.wParam);
    EXPECT_EQ(chars, c.chars);
    // Characters follow their key press directly.
    auto msgs = rec.Messages();
    // Searched from the end, because the control cases record a WM_KEYDOWN for Ctrl before that of
    // the key itself.
    auto kd = std::find(msgs.rbegin(), msgs.rend(), static_cast<UINT>(WM_KEYDOWN));
    ASSERT_NE(kd, msgs.rend());
    if (!c.chars.empty()) {
        // kd is a reverse iterator, so kd - 1 is the message recorded right after the key press.
        // Without characters the key press may be the last message, and there would be nothing to
        // look at.
        EXPECT_EQ(*(kd - 1), static_cast<UINT>(WM_CHAR));
    }
}

// In the UTF-8 rows the E key is just a carrier and the text decides: the three bytes E2 82 AC
// become three WM_CHAR messages. Ctrl with a letter gives the letter's place in the alphabet, 1
// for A and 26 for Z. Enter, Backspace and Escape give their control codes 13, 8 and 27, and
// arrows and function keys give none.
INSTANTIATE_TEST_SUITE_P(Chars, CharTest,
    ::testing::Values(CharCase { "Letter", SDL_SCANCODE_A, 0, "a", { 'a' } },
        CharCase { "ShiftedLetter", SDL_SCANCODE_A, KMOD_LSHIFT, "A", { 'A' } },
        CharCase { "Digit", SDL_SCANCODE_5, 0, "5", { '5' } },
        // The ANSI code page is UTF-8: one message per byte.
        CharCase { "Latin1AsUtf8Bytes", SDL_SCANCODE_E, 0, "\xC3\xA9", { 0xC3, 0xA9 } },
        CharCase { "EuroAsUtf8Bytes", SDL_SCANCODE_E, 0, "\xE2\x82\xAC", { 0xE2, 0x82, 0xAC } },
        CharCase { "CjkAsUtf8Bytes", SDL_SCANCODE_E, 0, "\xE4\xB8\xAD", { 0xE4, 0xB8, 0xAD } },
        CharCase { "Enter", SDL_SCANCODE_RETURN, 0, nullptr, { 13 } },
        CharCase { "Backspace", SDL_SCANCODE_BACKSPACE, 0, nullptr, { 8 } },
        CharCase { "Escape", SDL_SCANCODE_ESCAPE, 0, nullptr, { 27 } },
        CharCase { "ControlA", SDL_SCANCODE_A, KMOD_LCTRL, nullptr, { 1 } },
        CharCase { "ControlZ", SDL_SCANCODE_Z, KMOD_LCTRL, nullptr, { 26 } },
        CharCase { "ArrowHasNone", SDL_SCANCODE_LEFT, 0, nullptr, {} },
        CharCase { "F5HasNone", SDL_SCANCODE_F5, 0, nullptr, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// down and up are the messages expected for an SDL button, and mk is the MK_ flag that stands for
// it in wParam while it is held.
struct ButtonCase {
    const char* name;
    Uint8 button;
    UINT down, up;
    WPARAM mk;
};

void PrintTo(const ButtonCase& c, std::ostream* os)
{
    *os << c.name;
}

class ButtonTest : public InputTest, public ::testing::WithParamInterface<ButtonCase> { };

// The release is one pixel away from the press, which shows that each message carries the position
// of its own event.
TEST_P(ButtonTest, ButtonsBecomeMouseMessagesWithClientCoordinates)
{
    const auto& c = GetParam();
    Push(Button(true, c.button, 30, 40, win));
    Push(Button(false, c.button, 31, 41, win));
    Drain();
    auto downs = rec.Only(c.down);
    auto ups = rec.Only(c.up);
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].lParam, MAKELPARAM(30, 40));
    // Only the low word holds the MK_ flags; the X button messages use the high word to say which
    // X button it was.
    EXPECT_EQ(downs[0].wParam & 0xFFFF, c.mk);
    EXPECT_EQ(ups[0].lParam, MAKELPARAM(31, 41));
    // By the time of the release the button no longer counts as held, so its own flag is missing.
    EXPECT_EQ(ups[0].wParam & c.mk, 0u);
    // The cursor question comes first, as on Windows.
    auto msgs = rec.Messages();
    auto d = std::find(msgs.begin(), msgs.end(), c.down);
    // Looks only at the messages before the press; find returns d itself when no WM_SETCURSOR is
    // among them.
    EXPECT_TRUE(std::find(msgs.begin(), d, static_cast<UINT>(WM_SETCURSOR)) != d);
    POINT p;
    GetCursorPos(&p);
    // The last event was at 31, 41 in the window, and with the window at 100, 50 that is 131, 91
    // on the screen.
    EXPECT_EQ(p.x, 131);
    EXPECT_EQ(p.y, 91);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonTest,
    ::testing::Values(ButtonCase { "Left", SDL_BUTTON_LEFT, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON },
        ButtonCase { "Right", SDL_BUTTON_RIGHT, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON },
        ButtonCase { "Middle", SDL_BUTTON_MIDDLE, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON },
        ButtonCase { "X1", SDL_BUTTON_X1, WM_XBUTTONDOWN, WM_XBUTTONUP, MK_XBUTTON1 }),
    [](const auto& info) { return std::string(info.param.name); });

// One SDL step is one WHEEL_DELTA of 120, so y = 1 gives 120 and y = -2 gives -240 in one message.
// A flipped direction turns the sign round: y = 1 becomes -120.
TEST_F(InputTest, WheelCarriesSignedDeltasOfWheelDelta)
{
    for (int y : { 1, -2 }) {
        SDL_Event e {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = win;
        e.wheel.y = y;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        Push(e);
    }
    SDL_Event flipped {};
    flipped.type = SDL_MOUSEWHEEL;
    flipped.wheel.windowID = win;
    flipped.wheel.y = 1;
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    Push(flipped);
    Drain();
    auto w = rec.Only(WM_MOUSEWHEEL);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[0].wParam), 120);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[1].wParam), -240);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[2].wParam), -120);
}

// The child covers 100 to 149 in both directions of the parent's client area. A move to 120, 130
// lies inside it and arrives there as 20, 30; a move to 10, 20 misses it and goes to the parent
// unchanged.
TEST_F(InputTest, MotionGoesToTheChildUnderTheCursorOrToTheCapture)
{
    HWND child = CreateWindowExA(
        0, RecordingClass(), "", WS_CHILD | WS_VISIBLE, 100, 100, 50, 50, hwnd, nullptr, nullptr, nullptr);
    Drain();
    rec.Clear();
    Push(Motion(120, 130, 5, 5, win));
    Push(Motion(10, 20, -5, -5, win));
    Drain();
    auto moves = rec.Only(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].hwnd, child);
    EXPECT_EQ(moves[0].lParam, MAKELPARAM(20, 30));
    EXPECT_EQ(moves[1].hwnd, hwnd);
    EXPECT_EQ(moves[1].lParam, MAKELPARAM(10, 20));

    // With the capture set, the position that went to the parent before now goes to the child,
    // though it lies outside of it.
    SetCapture(child);
    rec.Clear();
    Push(Motion(10, 20, 0, 0, win));
    Drain();
    moves = rec.Only(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].hwnd, child);
    // Left of and above the capture window: negative, as signed 16-bit values.
    EXPECT_EQ(static_cast<short>(LOWORD(moves[0].lParam)), -90);
    // 20 in the parent less the child's top at 100 is -80. LOWORD and HIWORD are unsigned, so the
    // cast to short is what brings the sign back.
    EXPECT_EQ(static_cast<short>(HIWORD(moves[0].lParam)), -80);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(rec.Has(WM_CAPTURECHANGED));
}

TEST_F(InputTest, SetCursorNullFromWmSetCursorHidesTheCursor)
{
    // Returning TRUE ends the handling of WM_SETCURSOR, so the default processing does not put a
    // cursor back.
    rec.handlers[WM_SETCURSOR] = [](HWND, WPARAM, LPARAM) -> LRESULT {
        SetCursor(nullptr);
        return TRUE;
    };
    // Starts from a visible arrow, so that the null cursor found later must come from the handler.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    Push(Motion(5, 5, 1, 1, win));
    Drain();
    EXPECT_EQ(GetCursor(), nullptr);
    // The display counter works independently.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    // Also brings the display counter back to 0 for whatever runs next.
    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
    // 999 is not the number of a system cursor, so loading it gives null.
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
}

// The answer to WM_MOUSEACTIVATE decides about activation alone: with MA_NOACTIVATE the inactive
// window still gets its WM_LBUTTONDOWN, but other stays active. The same click answered with
// MA_ACTIVATE makes hwnd active.
TEST_F(InputTest, MouseActivateNoActivateKeepsTheWindowInactive)
{
    HWND other = CreateWindowExA(
        0, RecordingClass(), "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Drain();
    // The window created last has become the active one. The test means nothing unless hwnd starts
    // out inactive.
    ASSERT_EQ(GetActiveWindow(), other);
    rec.handlers[WM_MOUSEACTIVATE] = [](HWND, WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATE; };
    rec.Clear();
    Push(Button(true, SDL_BUTTON_LEFT, 5, 5, win));
    Drain();
    EXPECT_TRUE(rec.Has(WM_MOUSEACTIVATE));
    EXPECT_TRUE(rec.Has(WM_LBUTTONDOWN));
    EXPECT_EQ(GetActiveWindow(), other);
    rec.handlers[WM_MOUSEACTIVATE] = [](HWND, WPARAM, LPARAM) -> LRESULT { return MA_ACTIVATE; };
    Push(Button(true, SDL_BUTTON_LEFT, 5, 5, win));
    Drain();
    EXPECT_EQ(GetActiveWindow(), hwnd);
    DestroyWindow(other);
}

// Goes through three steps: focus moves from other to hwnd, leaves the application, and comes
// back. WM_ACTIVATEAPP belongs to the last two, where the application as a whole loses or gains
// the focus.
TEST_F(InputTest, FocusEventsBecomeActivationMessages)
{
    HWND other = CreateWindowExA(
        0, RecordingClass(), "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Uint32 otherWin = SDL_GetWindowID(platform::user::PeekSdlWindow(other));
    Drain();
    rec.Clear();

    // Focus moving between two windows of ours: no WM_ACTIVATEAPP.
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, otherWin));
    // Both events are pushed before the Drain(), as a change between two windows brings them
    // together. A loss with no gain behind it counts as leaving the application, as the second
    // step shows.
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, win));
    Drain();
    EXPECT_FALSE(rec.Has(WM_ACTIVATEAPP));
    auto acts = rec.Only(WM_ACTIVATE);
    ASSERT_EQ(acts.size(), 2u);
    // The window losing activation hears of it before the one gaining it.
    EXPECT_EQ(acts[0].hwnd, other);
    EXPECT_EQ(LOWORD(acts[0].wParam), WA_INACTIVE);
    EXPECT_EQ(acts[1].hwnd, hwnd);
    EXPECT_EQ(LOWORD(acts[1].wParam), WA_ACTIVE);
    EXPECT_EQ(GetFocus(), hwnd);
    auto kills = rec.Only(WM_KILLFOCUS);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].hwnd, other);
    EXPECT_TRUE(rec.Has(WM_SETFOCUS));

    // Focus leaving the application: WM_ACTIVATEAPP with FALSE to every top-level window.
    rec.Clear();
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, win));
    Drain();
    auto apps = rec.Only(WM_ACTIVATEAPP);
    // Two messages because there are two top-level windows, hwnd and other; the one without the
    // focus is told too.
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].wParam, static_cast<WPARAM>(FALSE));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetForegroundWindow(), nullptr);

    rec.Clear();
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, win));
    Drain();
    apps = rec.Only(WM_ACTIVATEAPP);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_EQ(GetForegroundWindow(), hwnd);
    DestroyWindow(other);
}

// The SDL event names the top-level window, and the message still goes to the child, because the
// focus decides who gets the keys.
TEST_F(InputTest, KeysGoToTheFocusWindow)
{
    HWND child = CreateWindowExA(
        0, RecordingClass(), "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd, nullptr, nullptr, nullptr);
    // SetFocus returns the window that had the focus before.
    EXPECT_EQ(SetFocus(child), hwnd);
    Push(Key(true, SDL_SCANCODE_S, 0, win));
    Drain();
    auto downs = rec.Only(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, child);
    // A disabled window cannot take the focus.
    EnableWindow(child, FALSE);
    // Disabling the window that has the focus takes the focus away and leaves it with no window.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(SetFocus(child), nullptr);
}

// Changes made from outside, by the window manager or the user, must reach both the messages and
// the window's own rectangles.
TEST_F(InputTest, WindowEventsBecomeCloseSizeAndMove)
{
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, win, 800, 600));
    Push(WindowEvent(SDL_WINDOWEVENT_MOVED, win, 200, 150));
    Drain();
    auto sizes = rec.Only(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    // The last message is the one that counts, since a change may bring more than one WM_SIZE.
    EXPECT_EQ(sizes.back().lParam, MAKELPARAM(800, 600));
    RECT rc;
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 800);
    auto moves = rec.Only(WM_MOVE);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().lParam, MAKELPARAM(200, 150));
    GetWindowRect(hwnd, &rc);
    EXPECT_EQ(rc.left, 200);

    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE, win));
    Drain();
    // A close request takes the same path as the system menu: WM_SYSCOMMAND with SC_CLOSE, which
    // the default processing turns into WM_CLOSE, which in turn destroys the window.
    auto sc = rec.Only(WM_SYSCOMMAND);
    ASSERT_EQ(sc.size(), 1u);
    EXPECT_EQ(sc[0].wParam, static_cast<WPARAM>(SC_CLOSE));
    EXPECT_TRUE(rec.Has(WM_CLOSE));
    EXPECT_FALSE(IsWindow(hwnd));
}

// A window that answers SC_CLOSE itself breaks that chain at its first link: no WM_CLOSE follows
// and the window lives on.
TEST_F(InputTest, SwallowedCloseKeepsTheWindow)
{
    rec.handlers[WM_SYSCOMMAND] = [](HWND h, WPARAM w, LPARAM l) -> LRESULT {
        // The system uses the low four bits of wParam in WM_SYSCOMMAND for itself, so they are
        // masked off before comparing.
        if ((w & 0xFFF0) == SC_CLOSE)
            return 0;
        return DefWindowProcA(h, WM_SYSCOMMAND, w, l);
    };
    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE, win));
    Drain();
    EXPECT_FALSE(rec.Has(WM_CLOSE));
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(InputTest, LastInputTimeMovesWithInput)
{
    LASTINPUTINFO info { sizeof(info), 0 };
    ASSERT_TRUE(GetLastInputInfo(&info));
    DWORD before = info.dwTime;
    // The times are in milliseconds; without the pause the input could fall on the same tick and
    // the comparison for a later time would fail.
    SDL_Delay(20);
    Push(Motion(1, 1, 1, 1, win));
    Drain();
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_GT(info.dwTime, before);
    // The first field is the size of the structure, and a call with a wrong size is refused.
    LASTINPUTINFO bad { 3, 0 };
    EXPECT_FALSE(GetLastInputInfo(&bad));
}

TEST_F(InputTest, CursorPositionAndClipping)
{
    SetCursorPos(300, 200);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 200);
    RECT clip { 10, 10, 400, 100 };
    ClipCursor(&clip);
    SetCursorPos(500, 5);
    GetCursorPos(&p);
    // The right and bottom edges of the clip rectangle lie outside of it. The wanted 500, 5 is
    // therefore moved to 399, one less than the right edge at 400, and to 10, the top edge itself.
    EXPECT_EQ(p.x, 399);
    EXPECT_EQ(p.y, 10);
    RECT got;
    GetClipCursor(&got);
    EXPECT_TRUE(EqualRect(&got, &clip));
    // A null rectangle lifts the limit, after which the clip area is as wide as the whole virtual
    // screen. Left in place, it would hold the cursor back in later tests too.
    ClipCursor(nullptr);
    GetClipCursor(&got);
    EXPECT_EQ(got.right - got.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
}

} // namespace
