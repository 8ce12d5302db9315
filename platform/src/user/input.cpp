// Input: SDL events become Windows messages (keys with virtual-key codes and
// the lParam bits, mouse, focus and activation, window changes); key state,
// cursor, capture, focus and activation.
#include "user/user_internal.h"

#include "kernel/handles.h"
#include "user/test_hooks.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// ---- the key table: SDL scan codes (USB usages) to VK codes and PC set-1 scan codes ----
struct KeyInfo {
    // Zero marks a scan code without a row, which LookupKey reports as null.
    BYTE vk;
    BYTE scan;
    // Becomes bit 24 of the message's lParam. It tells keys with the same scan code apart, such as
    // the left and right Ctrl, both 0x1D.
    bool extended;
};

struct KeyRow {
    SDL_Scancode sdl;
    KeyInfo info;
};

// A US keyboard. Modifier keys report the generic VK code in messages; the
// side is kept in the key state.
const KeyRow kKeyTable[] = {
    { SDL_SCANCODE_A, { 'A', 0x1E, false } },
    { SDL_SCANCODE_B, { 'B', 0x30, false } },
    { SDL_SCANCODE_C, { 'C', 0x2E, false } },
    { SDL_SCANCODE_D, { 'D', 0x20, false } },
    { SDL_SCANCODE_E, { 'E', 0x12, false } },
    { SDL_SCANCODE_F, { 'F', 0x21, false } },
    { SDL_SCANCODE_G, { 'G', 0x22, false } },
    { SDL_SCANCODE_H, { 'H', 0x23, false } },
    { SDL_SCANCODE_I, { 'I', 0x17, false } },
    { SDL_SCANCODE_J, { 'J', 0x24, false } },
    { SDL_SCANCODE_K, { 'K', 0x25, false } },
    { SDL_SCANCODE_L, { 'L', 0x26, false } },
    { SDL_SCANCODE_M, { 'M', 0x32, false } },
    { SDL_SCANCODE_N, { 'N', 0x31, false } },
    { SDL_SCANCODE_O, { 'O', 0x18, false } },
    { SDL_SCANCODE_P, { 'P', 0x19, false } },
    { SDL_SCANCODE_Q, { 'Q', 0x10, false } },
    { SDL_SCANCODE_R, { 'R', 0x13, false } },
    { SDL_SCANCODE_S, { 'S', 0x1F, false } },
    { SDL_SCANCODE_T, { 'T', 0x14, false } },
    { SDL_SCANCODE_U, { 'U', 0x16, false } },
    { SDL_SCANCODE_V, { 'V', 0x2F, false } },
    { SDL_SCANCODE_W, { 'W', 0x11, false } },
    { SDL_SCANCODE_X, { 'X', 0x2D, false } },
    { SDL_SCANCODE_Y, { 'Y', 0x15, false } },
    { SDL_SCANCODE_Z, { 'Z', 0x2C, false } },
    { SDL_SCANCODE_1, { '1', 0x02, false } },
    { SDL_SCANCODE_2, { '2', 0x03, false } },
    { SDL_SCANCODE_3, { '3', 0x04, false } },
    { SDL_SCANCODE_4, { '4', 0x05, false } },
    { SDL_SCANCODE_5, { '5', 0x06, false } },
    { SDL_SCANCODE_6, { '6', 0x07, false } },
    { SDL_SCANCODE_7, { '7', 0x08, false } },
    { SDL_SCANCODE_8, { '8', 0x09, false } },
    { SDL_SCANCODE_9, { '9', 0x0A, false } },
    { SDL_SCANCODE_0, { '0', 0x0B, false } },
    { SDL_SCANCODE_RETURN, { VK_RETURN, 0x1C, false } },
    { SDL_SCANCODE_ESCAPE, { VK_ESCAPE, 0x01, false } },
    { SDL_SCANCODE_BACKSPACE, { VK_BACK, 0x0E, false } },
    { SDL_SCANCODE_TAB, { VK_TAB, 0x0F, false } },
    { SDL_SCANCODE_SPACE, { VK_SPACE, 0x39, false } },
    { SDL_SCANCODE_MINUS, { VK_OEM_MINUS, 0x0C, false } },
    { SDL_SCANCODE_EQUALS, { VK_OEM_PLUS, 0x0D, false } },
    { SDL_SCANCODE_LEFTBRACKET, { VK_OEM_4, 0x1A, false } },
    { SDL_SCANCODE_RIGHTBRACKET, { VK_OEM_6, 0x1B, false } },
    { SDL_SCANCODE_BACKSLASH, { VK_OEM_5, 0x2B, false } },
    { SDL_SCANCODE_NONUSHASH, { VK_OEM_5, 0x2B, false } },
    { SDL_SCANCODE_SEMICOLON, { VK_OEM_1, 0x27, false } },
    { SDL_SCANCODE_APOSTROPHE, { VK_OEM_7, 0x28, false } },
    { SDL_SCANCODE_GRAVE, { VK_OEM_3, 0x29, false } },
    { SDL_SCANCODE_COMMA, { VK_OEM_COMMA, 0x33, false } },
    { SDL_SCANCODE_PERIOD, { VK_OEM_PERIOD, 0x34, false } },
    { SDL_SCANCODE_SLASH, { VK_OEM_2, 0x35, false } },
    { SDL_SCANCODE_NONUSBACKSLASH, { VK_OEM_102, 0x56, false } },
    { SDL_SCANCODE_CAPSLOCK, { VK_CAPITAL, 0x3A, false } },
    { SDL_SCANCODE_F1, { VK_F1, 0x3B, false } },
    { SDL_SCANCODE_F2, { VK_F2, 0x3C, false } },
    { SDL_SCANCODE_F3, { VK_F3, 0x3D, false } },
    { SDL_SCANCODE_F4, { VK_F4, 0x3E, false } },
    { SDL_SCANCODE_F5, { VK_F5, 0x3F, false } },
    { SDL_SCANCODE_F6, { VK_F6, 0x40, false } },
    { SDL_SCANCODE_F7, { VK_F7, 0x41, false } },
    { SDL_SCANCODE_F8, { VK_F8, 0x42, false } },
    { SDL_SCANCODE_F9, { VK_F9, 0x43, false } },
    { SDL_SCANCODE_F10, { VK_F10, 0x44, false } },
    { SDL_SCANCODE_F11, { VK_F11, 0x57, false } },
    { SDL_SCANCODE_F12, { VK_F12, 0x58, false } },
    { SDL_SCANCODE_F13, { VK_F13, 0x64, false } },
    { SDL_SCANCODE_F14, { VK_F14, 0x65, false } },
    { SDL_SCANCODE_F15, { VK_F15, 0x66, false } },
    { SDL_SCANCODE_F16, { VK_F16, 0x67, false } },
    { SDL_SCANCODE_F17, { VK_F17, 0x68, false } },
    { SDL_SCANCODE_F18, { VK_F18, 0x69, false } },
    { SDL_SCANCODE_F19, { VK_F19, 0x6A, false } },
    { SDL_SCANCODE_F20, { VK_F20, 0x6B, false } },
    { SDL_SCANCODE_F21, { VK_F21, 0x6C, false } },
    { SDL_SCANCODE_F22, { VK_F22, 0x6D, false } },
    { SDL_SCANCODE_F23, { VK_F23, 0x6E, false } },
    { SDL_SCANCODE_F24, { VK_F24, 0x76, false } },
    { SDL_SCANCODE_PRINTSCREEN, { VK_SNAPSHOT, 0x37, true } },
    { SDL_SCANCODE_SCROLLLOCK, { VK_SCROLL, 0x46, false } },
    { SDL_SCANCODE_PAUSE, { VK_PAUSE, 0x45, false } },
    { SDL_SCANCODE_INSERT, { VK_INSERT, 0x52, true } },
    { SDL_SCANCODE_HOME, { VK_HOME, 0x47, true } },
    { SDL_SCANCODE_PAGEUP, { VK_PRIOR, 0x49, true } },
    { SDL_SCANCODE_DELETE, { VK_DELETE, 0x53, true } },
    { SDL_SCANCODE_END, { VK_END, 0x4F, true } },
    { SDL_SCANCODE_PAGEDOWN, { VK_NEXT, 0x51, true } },
    { SDL_SCANCODE_RIGHT, { VK_RIGHT, 0x4D, true } },
    { SDL_SCANCODE_LEFT, { VK_LEFT, 0x4B, true } },
    { SDL_SCANCODE_DOWN, { VK_DOWN, 0x50, true } },
    { SDL_SCANCODE_UP, { VK_UP, 0x48, true } },
    { SDL_SCANCODE_NUMLOCKCLEAR, { VK_NUMLOCK, 0x45, true } },
    { SDL_SCANCODE_KP_DIVIDE, { VK_DIVIDE, 0x35, true } },
    { SDL_SCANCODE_KP_MULTIPLY, { VK_MULTIPLY, 0x37, false } },
    { SDL_SCANCODE_KP_MINUS, { VK_SUBTRACT, 0x4A, false } },
    { SDL_SCANCODE_KP_PLUS, { VK_ADD, 0x4E, false } },
    { SDL_SCANCODE_KP_ENTER, { VK_RETURN, 0x1C, true } },
    { SDL_SCANCODE_KP_1, { VK_NUMPAD1, 0x4F, false } },
    { SDL_SCANCODE_KP_2, { VK_NUMPAD2, 0x50, false } },
    { SDL_SCANCODE_KP_3, { VK_NUMPAD3, 0x51, false } },
    { SDL_SCANCODE_KP_4, { VK_NUMPAD4, 0x4B, false } },
    { SDL_SCANCODE_KP_5, { VK_NUMPAD5, 0x4C, false } },
    { SDL_SCANCODE_KP_6, { VK_NUMPAD6, 0x4D, false } },
    { SDL_SCANCODE_KP_7, { VK_NUMPAD7, 0x47, false } },
    { SDL_SCANCODE_KP_8, { VK_NUMPAD8, 0x48, false } },
    { SDL_SCANCODE_KP_9, { VK_NUMPAD9, 0x49, false } },
    { SDL_SCANCODE_KP_0, { VK_NUMPAD0, 0x52, false } },
    { SDL_SCANCODE_KP_PERIOD, { VK_DECIMAL, 0x53, false } },
    { SDL_SCANCODE_KP_COMMA, { VK_SEPARATOR, 0x7E, false } },
    { SDL_SCANCODE_APPLICATION, { VK_APPS, 0x5D, true } },
    { SDL_SCANCODE_MENU, { VK_APPS, 0x5D, true } },
    { SDL_SCANCODE_HELP, { VK_HELP, 0x63, false } },
    { SDL_SCANCODE_SLEEP, { VK_SLEEP, 0x5F, true } },
    { SDL_SCANCODE_LCTRL, { VK_CONTROL, 0x1D, false } },
    { SDL_SCANCODE_LSHIFT, { VK_SHIFT, 0x2A, false } },
    { SDL_SCANCODE_LALT, { VK_MENU, 0x38, false } },
    { SDL_SCANCODE_LGUI, { VK_LWIN, 0x5B, true } },
    { SDL_SCANCODE_RCTRL, { VK_CONTROL, 0x1D, true } },
    { SDL_SCANCODE_RSHIFT, { VK_SHIFT, 0x36, false } },
    { SDL_SCANCODE_RALT, { VK_MENU, 0x38, true } },
    { SDL_SCANCODE_RGUI, { VK_RWIN, 0x5C, true } },
    { SDL_SCANCODE_MUTE, { VK_VOLUME_MUTE, 0x20, true } },
    { SDL_SCANCODE_AUDIOMUTE, { VK_VOLUME_MUTE, 0x20, true } },
    { SDL_SCANCODE_VOLUMEDOWN, { VK_VOLUME_DOWN, 0x2E, true } },
    { SDL_SCANCODE_VOLUMEUP, { VK_VOLUME_UP, 0x30, true } },
    { SDL_SCANCODE_AUDIONEXT, { VK_MEDIA_NEXT_TRACK, 0x19, true } },
    { SDL_SCANCODE_AUDIOPREV, { VK_MEDIA_PREV_TRACK, 0x10, true } },
    { SDL_SCANCODE_AUDIOSTOP, { VK_MEDIA_STOP, 0x24, true } },
    { SDL_SCANCODE_AUDIOPLAY, { VK_MEDIA_PLAY_PAUSE, 0x22, true } },
    { SDL_SCANCODE_MAIL, { VK_LAUNCH_MAIL, 0x6C, true } },
    { SDL_SCANCODE_MEDIASELECT, { VK_LAUNCH_MEDIA_SELECT, 0x6D, true } },
    { SDL_SCANCODE_AC_SEARCH, { VK_BROWSER_SEARCH, 0x65, true } },
    { SDL_SCANCODE_AC_HOME, { VK_BROWSER_HOME, 0x32, true } },
    { SDL_SCANCODE_AC_BACK, { VK_BROWSER_BACK, 0x6A, true } },
    { SDL_SCANCODE_AC_FORWARD, { VK_BROWSER_FORWARD, 0x69, true } },
    { SDL_SCANCODE_AC_STOP, { VK_BROWSER_STOP, 0x68, true } },
    { SDL_SCANCODE_AC_REFRESH, { VK_BROWSER_REFRESH, 0x67, true } },
    { SDL_SCANCODE_AC_BOOKMARKS, { VK_BROWSER_FAVORITES, 0x66, true } },
    { SDL_SCANCODE_CALCULATOR, { VK_LAUNCH_APP2, 0x21, true } },
    { SDL_SCANCODE_COMPUTER, { VK_LAUNCH_APP1, 0x6B, true } },
    { SDL_SCANCODE_LANG1, { VK_HANGUL, 0x72, false } },
    { SDL_SCANCODE_LANG2, { VK_HANJA, 0x71, false } },
    { SDL_SCANCODE_INTERNATIONAL1, { VK_OEM_102, 0x73, false } },
    { SDL_SCANCODE_CLEAR, { VK_CLEAR, 0x4C, false } },
};

// Spreads the rows into an array indexed by SDL scan code on the first call, so each later lookup
// is one access. The first row for a scan code would win over a later one. Returns null for codes
// out of range or without a row.
const KeyInfo* LookupKey(SDL_Scancode sc)
{
    static const KeyInfo* table = [] {
        static KeyInfo t[SDL_NUM_SCANCODES] {};
        for (const auto& row : kKeyTable)
            if (!t[row.sdl].vk)
                t[row.sdl] = row.info;
        return t;
    }();
    if (sc < 0 || sc >= SDL_NUM_SCANCODES || !table[sc].vk)
        return nullptr;
    return &table[sc];
}

// The side-specific code of a generic modifier, from its scan code and extended bit.
BYTE SidedVk(BYTE vk, BYTE scan, bool extended)
{
    switch (vk) {
    case VK_SHIFT:
        return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL:
        return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU:
        return extended ? VK_RMENU : VK_LMENU;
    default:
        return 0;
    }
}

// Updates one byte of a key state table: 0x80 means down and bit 0 is the toggle. Caps Lock goes
// 0x00, 0x81 on press, 0x01 on release, then 0x80 and 0x00 with the next press and release.
void SetKey(BYTE* keys, BYTE vk, bool down, bool toggleOnDown)
{
    bool wasDown = keys[vk] & 0x80;
    BYTE toggle = keys[vk] & 1;
    // Auto-repeat sends further presses while the key is down; they must not flip the toggle
    // again.
    if (down && !wasDown && toggleOnDown)
        toggle ^= 1;
    keys[vk] = static_cast<BYTE>((down ? 0x80 : 0) | toggle);
}

// Applies a key to a state table, for the async state in OnKey and for a thread's own state in
// UpdateKeyStateFromMessage. Modifiers are recorded twice, under the generic code and under the
// code of their side.
void ApplyKey(BYTE* keys, BYTE vk, BYTE scan, bool extended, bool down)
{
    SetKey(keys, vk, down, true);
    if (BYTE sided = SidedVk(vk, scan, extended)) {
        SetKey(keys, sided, down, true);
        BYTE l = 0, r = 0;
        if (vk == VK_SHIFT)
            l = VK_LSHIFT, r = VK_RSHIFT;
        else if (vk == VK_CONTROL)
            l = VK_LCONTROL, r = VK_RCONTROL;
        else
            l = VK_LMENU, r = VK_RMENU;
        // The generic modifier stays down while either side is held. With both Shift keys down,
        // releasing the left one clears VK_LSHIFT but leaves VK_SHIFT at 0x80, and its toggle bit
        // is kept.
        bool any = (keys[l] & 0x80) || (keys[r] & 0x80);
        keys[vk] = static_cast<BYTE>((any ? 0x80 : 0) | (keys[vk] & 1));
    }
}

// Input state shared by the whole process and used under Mutex(). Unlike it, the keys array of
// each ThreadQueue advances as messages are processed.
struct InputState {
    // Keys and buttons as the SDL events reported them, in the byte layout of SetKey. It can be
    // ahead of a thread's own key state while messages still wait in the queue.
    BYTE async[256] {};
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    POINT cursor {};
    DWORD lastInput = 0;
    // The cursor is shown while this is zero or more; ShowCursor moves it by one in either
    // direction.
    int showCount = 0;
    HCURSOR cursorHandle = nullptr;
    bool clip = false;
    RECT clipRect {};
    // Set once PumpSdlEvents has taken Caps Lock and Num Lock over from SDL.
    bool togglesRead = false;
    // Set when the active window loses SDL focus and cleared when one of our windows gains it.
    // PumpSdlEvents acts on it after the whole batch of events.
    bool pendingDeactivate = false;
};

InputState& In()
{
    // The function-local static makes the first use create the state exactly once, even with
    // several threads. The idle time starts counting from there.
    static InputState* s = [] {
        auto* st = new InputState;
        st->lastInput = TickCount();
        return st;
    }();
    return *s;
}

// ---- cursors and icons as shared stock objects ----
struct StockImage {
    WORD id;
    bool cursor;
    SDL_SystemCursor sdlCursor;
    // Created by ApplyCursorVisibility at the first use and then kept, because SDL must be
    // initialised before a cursor can be made.
    SDL_Cursor* sdl = nullptr;
};

// The address of a row is the cursor's handle, so rows must not move while the process runs.
StockImage kCursors[] = {
    { 32512, true, SDL_SYSTEM_CURSOR_ARROW },
    { 32513, true, SDL_SYSTEM_CURSOR_IBEAM },
    { 32514, true, SDL_SYSTEM_CURSOR_WAIT },
    { 32515, true, SDL_SYSTEM_CURSOR_CROSSHAIR },
    { 32516, true, SDL_SYSTEM_CURSOR_ARROW },
    { 32642, true, SDL_SYSTEM_CURSOR_SIZENWSE },
    { 32643, true, SDL_SYSTEM_CURSOR_SIZENESW },
    { 32644, true, SDL_SYSTEM_CURSOR_SIZEWE },
    { 32645, true, SDL_SYSTEM_CURSOR_SIZENS },
    { 32646, true, SDL_SYSTEM_CURSOR_SIZEALL },
    { 32648, true, SDL_SYSTEM_CURSOR_NO },
    { 32649, true, SDL_SYSTEM_CURSOR_HAND },
    { 32650, true, SDL_SYSTEM_CURSOR_WAITARROW },
    { 32651, true, SDL_SYSTEM_CURSOR_ARROW },
};

// A separate table because ids such as 32512 occur for both cursors and icons; the row's address
// again serves as the handle.
StockImage kIcons[] = {
    { 32512, false, SDL_SYSTEM_CURSOR_ARROW },
    { 32513, false, SDL_SYSTEM_CURSOR_ARROW },
    { 32514, false, SDL_SYSTEM_CURSOR_ARROW },
    { 32515, false, SDL_SYSTEM_CURSOR_ARROW },
    { 32516, false, SDL_SYSTEM_CURSOR_ARROW },
    { 32517, false, SDL_SYSTEM_CURSOR_ARROW },
    { 32518, false, SDL_SYSTEM_CURSOR_ARROW },
};

StockImage* FindStock(StockImage* table, size_t n, LPCSTR name)
{
    // A string name must not be cut down to a number: its low 16 bits could match a stock id by
    // chance.
    if (!IS_INTRESOURCE(name))
        return nullptr;
    WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    for (size_t i = 0; i < n; ++i)
        if (table[i].id == id)
            return &table[i];
    return nullptr;
}

// Compares addresses without dereferencing the handle, so it may be asked about a handle of
// another kind.
bool IsStockCursor(HCURSOR h)
{
    for (auto& c : kCursors)
        if (reinterpret_cast<HCURSOR>(&c) == h)
            return true;
    return false;
}

bool IsStockIcon(HICON h)
{
    for (auto& c : kIcons)
        if (reinterpret_cast<HICON>(&c) == h)
            return true;
    return false;
}

// Brings SDL's cursor in line with showCount and cursorHandle. Before video is initialised it does
// nothing, and the state is simply kept. Callers hold the lock.
void ApplyCursorVisibility()
{
    auto& s = In();
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    // Both conditions are needed: a null cursor hides the pointer even with a count of zero or
    // more.
    bool visible = s.showCount >= 0 && s.cursorHandle;
    // Handles that are not stock cursors must not be cast to StockImage; for them the shape SDL
    // already shows stays.
    if (visible && IsStockCursor(s.cursorHandle)) {
        auto* st = reinterpret_cast<StockImage*>(s.cursorHandle);
        if (!st->sdl)
            st->sdl = SDL_CreateSystemCursor(st->sdlCursor);
        if (st->sdl)
            SDL_SetCursor(st->sdl);
    }
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// True as well when no video driver is running. Callers use it to keep away from the global mouse
// functions, which have no real pointer to work with there.
bool OffscreenVideo()
{
    const char* d = SDL_GetCurrentVideoDriver();
    return !d || std::strcmp(d, "offscreen") == 0 || std::strcmp(d, "dummy") == 0;
}

// Builds the MK_ flags from the async state, so a button message already includes its own button:
// OnButton calls SetKey before MouseMessage.
WPARAM MouseKeyFlags()
{
    auto& s = In();
    WPARAM f = 0;
    if (s.async[VK_LBUTTON] & 0x80)
        f |= MK_LBUTTON;
    if (s.async[VK_RBUTTON] & 0x80)
        f |= MK_RBUTTON;
    if (s.async[VK_MBUTTON] & 0x80)
        f |= MK_MBUTTON;
    if (s.async[VK_XBUTTON1] & 0x80)
        f |= MK_XBUTTON1;
    if (s.async[VK_XBUTTON2] & 0x80)
        f |= MK_XBUTTON2;
    if (s.async[VK_SHIFT] & 0x80)
        f |= MK_SHIFT;
    if (s.async[VK_CONTROL] & 0x80)
        f |= MK_CONTROL;
    return f;
}

// A key press waits until its text, if any, has arrived.
struct PendingKey {
    bool valid = false;
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::string text;
};
// SDL reports the key press first and its text in separate events after it. The press waits here
// so that TranslateMessage can later find both in one message.
PendingKey g_pendingKey;

void FlushPendingKey()
{
    if (!g_pendingKey.valid)
        return;
    // Cleared before posting, so the same press cannot be posted again by a nested flush.
    g_pendingKey.valid = false;
    PostToWindow(
        g_pendingKey.hwnd, g_pendingKey.msg, g_pendingKey.wParam, g_pendingKey.lParam, std::move(g_pendingKey.text));
    g_pendingKey.text.clear();
}

// Picks the window for keyboard and wheel input: the focus, else the active window, else the
// window SDL names. Handles whose window is gone are passed over.
HWND KeyboardTarget(uint32_t sdlId)
{
    Lock lk(Mutex());
    auto& s = In();
    if (s.focus && GetWindowObject(s.focus))
        return s.focus;
    if (s.active && GetWindowObject(s.active))
        return s.active;
    return WindowFromSdlId(sdlId);
}

// Updates the async state and builds the key message. A release is posted at once, while a press
// is stored until the next event that is not text, or the end of the pump.
void OnKey(const SDL_KeyboardEvent& e)
{
    FlushPendingKey();
    const KeyInfo* k = LookupKey(e.keysym.scancode);
    if (!k)
        return;
    const bool down = e.type == SDL_KEYDOWN;
    {
        Lock lk(Mutex());
        // Done before the target is looked up, so GetAsyncKeyState is right even when no window
        // receives the key.
        ApplyKey(In().async, k->vk, k->scan, k->extended, down);
    }
    UpdateLastInput();
    HWND target = KeyboardTarget(e.windowID);
    if (!target)
        return;
    const bool alt = e.keysym.mod & KMOD_ALT;
    const bool ctrl = e.keysym.mod & KMOD_CTRL;
    // Alt makes a key a system key, but Ctrl+Alt does not, since AltGr is reported that way and
    // types ordinary characters. Alt itself and F10 count as system keys regardless.
    const bool sys = k->vk == VK_MENU || k->vk == VK_F10 || (alt && !ctrl);
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Bit 30 tells whether the key was down before: on a press that is true for auto-repeat, on a
    // release it is always so.
    const bool previous = down ? e.repeat != 0 : true;
    // Repeat count 1, scan code in bits 16 to 23, extended flag in bit 24, Alt in bit 29. A first
    // press of A gives 0x001E0001 and its release 0xC01E0001; a first press of the right arrow
    // gives 0x014D0001.
    LPARAM lp = 1 | (static_cast<LPARAM>(k->scan) << 16) | (k->extended ? (1 << 24) : 0)
        | ((alt && (sys || !down)) ? (1 << 29) : 0) | (previous ? (1 << 30) : 0);
    if (!down)
        lp |= static_cast<LPARAM>(1u << 31);
    // Going through DWORD clears the upper half where LPARAM has 64 bits, so bit 31 does not turn
    // into a sign extension.
    lp = static_cast<LPARAM>(static_cast<DWORD>(lp));
    if (down) {
        g_pendingKey = PendingKey { true, target, msg, k->vk, lp, {} };
    } else {
        PostToWindow(target, msg, k->vk, lp);
    }
}

void OnText(const SDL_TextInputEvent& e)
{
    if (g_pendingKey.valid) {
        // Appended rather than assigned, as SDL may split longer text over several events.
        g_pendingKey.text += e.text;
        return;
    }
    // Text without a key press (an input method): characters go to the focus.
    HWND target = KeyboardTarget(e.windowID);
    // VK_PACKET marks a press that stands for text and not for a key. UpdateKeyStateFromMessage
    // ignores it, and TranslateMessage takes the characters from the attached text.
    if (target)
        PostToWindow(target, WM_KEYDOWN, VK_PACKET, 1, e.text);
}

// SDL gives positions relative to its window. Without a window the position is returned unchanged.
POINT ScreenFromWindow(HWND top, int x, int y)
{
    POINT p { x, y };
    if (top)
        ClientToScreen(top, &p);
    return p;
}

// Routes a mouse message to the capture window or, without one, to the child under the pointer. On
// the target's own thread it first runs the hit test, cursor and activation messages, and then
// posts the mouse message itself.
void MouseMessage(HWND top, UINT msg, WPARAM extraHigh, POINT screen)
{
    HWND target;
    POINT client;
    HWND capture;
    {
        Lock lk(Mutex());
        capture = In().capture;
        // A capture window that no longer exists is dropped here, so that mouse input reaches the
        // other windows again.
        if (capture && !GetWindowObject(capture))
            capture = In().capture = nullptr;
    }
    if (capture) {
        target = capture;
        client = screen;
        // A captured position may lie outside the window, so client coordinates can be negative.
        ScreenToClient(target, &client);
    } else {
        if (!top)
            return;
        POINT topClient = screen;
        ScreenToClient(top, &topClient);
        // Also fills in the position relative to the child that was found, which the message must
        // carry.
        target = ChildFromClientPoint(top, topClient, &client);
    }
    auto w = GetWindowObject(target);
    if (!w)
        return;
    // CallProc is used here just when this thread owns the target; the window of another thread
    // gets the posted message alone.
    const bool ownThread = w->threadId == CurrentThreadId();
    const bool buttonDown
        = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_XBUTTONDOWN;
    if (ownThread && !capture) {
        // The hit-test result is passed on in the low word of the two messages below, so this call
        // must come first.
        LRESULT ht = CallProc(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        CallProc(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(ht, msg));
        // The target decides through its WM_MOUSEACTIVATE answer whether the click activates the
        // top window. A click into the window that is already active skips the question.
        if (buttonDown && top && ActiveWindowNoLock() != top) {
            LRESULT ma = CallProc(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(ht, msg));
            if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT)
                ActivateWindow(top, WA_CLICKACTIVE);
            // The two EAT answers swallow the click: the button message is not posted, though the
            // activation above has already happened for MA_ACTIVATEANDEAT.
            if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT)
                return;
        }
    }
    // The high word carries the X button number: XBUTTON2 gives 0x00020000 plus the flags. For the
    // other mouse messages it is zero.
    WPARAM wp = MouseKeyFlags() | (extraHigh << 16);
    // The casts keep negative coordinates as signed 16-bit values: -1 is stored as 0xFFFF and
    // reads back as -1 through a SHORT.
    LPARAM lp = MAKELPARAM(static_cast<SHORT>(client.x), static_cast<SHORT>(client.y));
    PostToWindow(target, msg, wp, lp);
}

void OnMotion(const SDL_MouseMotionEvent& e)
{
    HWND top = WindowFromSdlId(e.windowID);
    POINT screen = ScreenFromWindow(top, e.x, e.y);
    {
        Lock lk(Mutex());
        In().cursor = screen;
    }
    UpdateLastInput();
    MouseMessage(top, WM_MOUSEMOVE, 0, screen);
}

// Translates an SDL button event into the matching message, and records the button and the
// position before routing it. Buttons beyond the five known ones are dropped without touching the
// state.
void OnButton(const SDL_MouseButtonEvent& e)
{
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    BYTE vk;
    UINT msg;
    WPARAM extra = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT:
        vk = VK_LBUTTON;
        msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        break;
    case SDL_BUTTON_RIGHT:
        vk = VK_RBUTTON;
        msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        break;
    case SDL_BUTTON_MIDDLE:
        vk = VK_MBUTTON;
        msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        break;
    case SDL_BUTTON_X1:
        vk = VK_XBUTTON1;
        msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        extra = XBUTTON1;
        break;
    case SDL_BUTTON_X2:
        vk = VK_XBUTTON2;
        msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        extra = XBUTTON2;
        break;
    default:
        return;
    }
    HWND top = WindowFromSdlId(e.windowID);
    POINT screen = ScreenFromWindow(top, e.x, e.y);
    {
        Lock lk(Mutex());
        // The last argument is false because mouse buttons keep no toggle bit here.
        SetKey(In().async, vk, down, false);
        In().cursor = screen;
    }
    UpdateLastInput();
    // A class without CS_DBLCLKS gets a second plain DOWN message. With the style, WM_LBUTTONDOWN,
    // 0x201, becomes WM_LBUTTONDBLCLK, 0x203. SDL counts on, so a third quick click is a plain
    // press again.
    if (down && e.clicks == 2) {
        auto w = GetWindowObject(top);
        if (w && w->cls && (w->cls->style & CS_DBLCLKS))
            msg += 2; // the DBLCLK message follows each DOWN message
    }
    MouseMessage(top, msg, extra, screen);
}

// The wheel follows the keyboard target, not the window under the pointer. One event can produce
// both a vertical and a horizontal message.
void OnWheel(const SDL_MouseWheelEvent& e)
{
    UpdateLastInput();
    HWND target = KeyboardTarget(e.windowID);
    if (!target)
        return;
    // The precise value keeps the fractions of smooth scrolling; the whole steps are used when it
    // is zero.
    float dy = e.preciseY != 0.0f ? e.preciseY : static_cast<float>(e.y);
    float dx = e.preciseX != 0.0f ? e.preciseX : static_cast<float>(e.x);
    // SDL marks events whose direction the system has reversed; negating them brings back the
    // usual sign.
    if (e.direction == SDL_MOUSEWHEEL_FLIPPED) {
        dy = -dy;
        dx = -dx;
    }
    // Wheel messages carry screen coordinates, unlike the other mouse messages, so there is no
    // conversion to the client area.
    POINT pos = CursorPosNoLock();
    LPARAM lp = MAKELPARAM(static_cast<SHORT>(pos.x), static_cast<SHORT>(pos.y));
    if (dy != 0.0f) {
        // One step is WHEEL_DELTA, 120, so half a step down gives -60. The signed value goes into
        // the high word of wParam.
        auto delta = static_cast<SHORT>(std::lround(dy * WHEEL_DELTA));
        PostToWindow(target, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeyFlags(), delta), lp);
    }
    if (dx != 0.0f) {
        auto delta = static_cast<SHORT>(std::lround(dx * WHEEL_DELTA));
        PostToWindow(target, WM_MOUSEHWHEEL, MAKEWPARAM(MouseKeyFlags(), delta), lp);
    }
}

// Passes changes of an SDL window on to its HWND. Events for a window that no longer has one are
// ignored.
void OnWindowEvent(const SDL_WindowEvent& e)
{
    HWND hwnd = WindowFromSdlId(e.windowID);
    if (!hwnd)
        return;
    switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED:
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    case SDL_WINDOWEVENT_MOVED:
        OnSdlWindowMoved(hwnd, e.data1, e.data2);
        break;
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        OnSdlWindowResized(hwnd, e.data1, e.data2);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        OnSdlWindowState(hwnd, SIZE_MINIMIZED);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        OnSdlWindowState(hwnd, SIZE_MAXIMIZED);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        OnSdlWindowState(hwnd, SIZE_RESTORED);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
        Lock lk(Mutex());
        In().pendingDeactivate = false;
        // ActivateWindow sends messages into window procedures, so the lock is given up first.
        lk.unlock();
        if (ActiveWindowNoLock() != hwnd)
            ActivateWindow(hwnd, WA_ACTIVE);
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // The loss is just noted. When focus moves between two of our windows, SDL reports a loss
        // and then a gain, and the gain cancels the note, so the application does not briefly
        // become inactive.
        if (ActiveWindowNoLock() == hwnd) {
            Lock lk(Mutex());
            In().pendingDeactivate = true;
        }
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // The close button: WM_SYSCOMMAND SC_CLOSE, which DefWindowProc turns into WM_CLOSE.
        Deliver(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    default:
        break;
    }
}

void OnDisplayEvent()
{
    RefreshMonitorsForDisplayChange();
}

void HandleEvent(const SDL_Event& ev)
{
    // Text directly after a press belongs to it, so anything else ends the wait. This also keeps
    // the order: the press is posted before whatever the next event posts.
    if (ev.type != SDL_TEXTINPUT)
        FlushPendingKey();
    switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        OnKey(ev.key);
        break;
    case SDL_TEXTINPUT:
        OnText(ev.text);
        break;
    case SDL_MOUSEMOTION:
        OnMotion(ev.motion);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        OnButton(ev.button);
        break;
    case SDL_MOUSEWHEEL:
        OnWheel(ev.wheel);
        break;
    case SDL_WINDOWEVENT:
        OnWindowEvent(ev.window);
        break;
    case SDL_DISPLAYEVENT:
        OnDisplayEvent();
        break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        // Not asked for; the name is the event's to free.
        SDL_free(ev.drop.file);
        break;
    default:
        break;
    }
}

} // namespace

HICON StockIcon(LPCSTR name)
{
    auto* st = FindStock(kIcons, std::size(kIcons), name);
    return st ? reinterpret_cast<HICON>(st) : nullptr;
}

// Icons and cursors are tested by address alone, so icon.cpp can ask this before it treats a
// handle as its own object.
bool IsStockImage(HANDLE h)
{
    return IsStockIcon(static_cast<HICON>(h)) || IsStockCursor(static_cast<HCURSOR>(h));
}

// Turns waiting SDL events into messages, then settles what had to wait for the end of the batch:
// the pending key press and a possible deactivation.
void PumpSdlEvents()
{
    // Window procedures called while events are handled may pump again. The nested call returns at
    // once, so events are not handled out of order in the middle of another one.
    thread_local bool inPump = false;
    if (inPump || !SDL_WasInit(SDL_INIT_VIDEO))
        return;
    inPump = true;
    {
        Lock lk(Mutex());
        auto& s = In();
        // Caps Lock and Num Lock may have been on before the program started, which no key event
        // would tell. Their toggle bits are therefore read once.
        if (!s.togglesRead) {
            s.togglesRead = true;
            SDL_Keymod mod = SDL_GetModState();
            if (mod & KMOD_CAPS)
                s.async[VK_CAPITAL] |= 1;
            if (mod & KMOD_NUM)
                s.async[VK_NUMLOCK] |= 1;
            // The calling thread's queue gets the same start values, as GetKeyState reads the
            // queue and not the async state.
            if (auto q = QueueOf(CurrentThreadId())) {
                q->keys[VK_CAPITAL] = s.async[VK_CAPITAL];
                q->keys[VK_NUMLOCK] = s.async[VK_NUMLOCK];
            }
        }
    }
    SDL_PumpEvents();
    if (HasAskedSizes())
        GiveAskedSizes(GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK));
    SDL_Event ev[32];
    int n;
    // Repeats until the queue is empty, because handling a batch of up to 32 events can add new
    // ones.
    while ((n = SDL_PeepEvents(ev, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        for (int i = 0; i < n; ++i)
            HandleEvent(ev[i]);
    // No more text can follow in this batch, so a last key press must not be left waiting for the
    // next pump.
    FlushPendingKey();
    bool deactivate;
    {
        Lock lk(Mutex());
        deactivate = In().pendingDeactivate;
        In().pendingDeactivate = false;
    }
    // Focus moved to another application when none of ours took it.
    if (deactivate)
        ActivateWindow(nullptr, WA_INACTIVE);
    inPump = false;
}

// Advances a thread's own key state by one message. GetKeyState therefore answers as of the
// message being processed, even if the key has been released since.
void UpdateKeyStateFromMessage(ThreadQueue& q, const MSG& m)
{
    switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        // A packet press carries text and no key, so there is nothing to record as down.
        if (m.wParam == VK_PACKET)
            return;
        bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
        // Recovers the scan code and the extended flag from the lParam that OnKey built; ApplyKey
        // needs them to find the side of a modifier.
        ApplyKey(q.keys, static_cast<BYTE>(m.wParam), static_cast<BYTE>((m.lParam >> 16) & 0xFF), (m.lParam >> 24) & 1,
            down);
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetKey(q.keys, VK_LBUTTON, true, false);
        break;
    case WM_LBUTTONUP:
        SetKey(q.keys, VK_LBUTTON, false, false);
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        SetKey(q.keys, VK_RBUTTON, true, false);
        break;
    case WM_RBUTTONUP:
        SetKey(q.keys, VK_RBUTTON, false, false);
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        SetKey(q.keys, VK_MBUTTON, true, false);
        break;
    case WM_MBUTTONUP:
        SetKey(q.keys, VK_MBUTTON, false, false);
        break;
    default:
        break;
    }
}

// Marks the present moment as the last input, the time that GetLastInputInfo returns. The key,
// motion, button and wheel handlers call it.
void UpdateLastInput()
{
    Lock lk(Mutex());
    In().lastInput = TickCount();
}

// Despite its name, this takes the lock itself and returns a copy, as do the three getters below.
// The answer may be out of date as soon as the lock is released.
POINT CursorPosNoLock()
{
    Lock lk(Mutex());
    return In().cursor;
}

HWND ActiveWindowNoLock()
{
    Lock lk(Mutex());
    return In().active;
}

HWND FocusWindowNoLock()
{
    Lock lk(Mutex());
    return In().focus;
}

HWND CaptureWindowNoLock()
{
    Lock lk(Mutex());
    return In().capture;
}

// Removes a window from the shared input state without sending it messages, so that no later input
// is directed to its handle.
void ForgetWindowInput(HWND hwnd)
{
    Lock lk(Mutex());
    auto& s = In();
    if (s.active == hwnd)
        s.active = nullptr;
    if (s.focus == hwnd)
        s.focus = nullptr;
    if (s.capture == hwnd)
        s.capture = nullptr;
    // A press still waiting for its text is dropped along with its window.
    if (g_pendingKey.valid && g_pendingKey.hwnd == hwnd)
        g_pendingKey.valid = false;
}

// Moves activation from one window to another, or away from the application when hwnd is null. The
// state changes under the lock and the messages follow without it: first the old window, then
// WM_ACTIVATEAPP if needed, then the new window.
void ActivateWindow(HWND hwnd, int how)
{
    HWND old;
    {
        Lock lk(Mutex());
        auto& s = In();
        if (hwnd && !GetWindowObject(hwnd))
            return;
        old = s.active;
        if (old && !GetWindowObject(old))
            old = nullptr;
        // Stops repeated messages, also when a window procedure activates the same window again
        // while being told about it.
        if (old == hwnd)
            return;
        // Set before any message goes out, so handlers that ask for the active window already get
        // the new one.
        s.active = hwnd;
    }
    if (old) {
        Deliver(old, WM_NCACTIVATE, FALSE, 0);
        Deliver(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    // Switching between two of our windows skips this. It applies when there was no active window
    // before or there is none afterwards.
    if (!old || !hwnd) {
        // The application as a whole became active or inactive.
        for (HWND h : TopLevelWindows()) {
            auto w = GetWindowObject(h);
            if (w && !w->destroying)
                Deliver(h, WM_ACTIVATEAPP, hwnd ? TRUE : FALSE, 0);
        }
    }
    if (!hwnd) {
        // When the whole application loses activation, nothing keeps the keyboard focus. It is
        // cleared first, so the window already finds no focus while it handles WM_KILLFOCUS.
        HWND focus = FocusWindowNoLock();
        if (focus) {
            {
                Lock lk(Mutex());
                In().focus = nullptr;
            }
            Deliver(focus, WM_KILLFOCUS, 0, 0);
        }
        return;
    }
    if (auto w = GetWindowObject(hwnd)) {
        // Raising touches the SDL window, so it is left out on other threads, and for windows that
        // are not visible.
        if (w->sdl && IsSdlThread() && (w->style & WS_VISIBLE))
            RaiseSdlWindow(*w);
    }
    Deliver(hwnd, WM_NCACTIVATE, TRUE, 0);
    // The high word tells whether the window is minimized: a click on a minimized window gives
    // WA_CLICKACTIVE with 1 above it, 0x00010002.
    WPARAM wp = MAKEWPARAM(how, IsIconic(hwnd) ? 1 : 0);
    Deliver(hwnd, WM_ACTIVATE, wp, reinterpret_cast<LPARAM>(old));
}

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

// Turns a key press into character messages. The text that SDL delivered with the press comes
// first; without it, control characters and, if SDL text input is off, a US layout supply the
// character.
BOOL WINAPI TranslateMessage(const MSG* m)
{
    if (!m)
        return FALSE;
    const bool keyDown = m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN;
    // Releases produce no characters but still count as translated, as does a press that yields
    // none.
    if (!keyDown)
        return m->message == WM_KEYUP || m->message == WM_SYSKEYUP;
    const UINT charMsg = m->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    std::string text = LastRetrievedText(*m);
    std::vector<BYTE> chars;
    if (!text.empty()) {
        // SDL's text is UTF-8, which is the ANSI code page: a character of
        // several bytes arrives as several WM_CHAR messages, one per byte, as
        // a multi-byte code page gives them.
        for (char c : text)
            chars.push_back(static_cast<BYTE>(c));
    } else {
        SHORT ctrl = GetKeyState(VK_CONTROL);
        SHORT alt = GetKeyState(VK_MENU);
        SHORT shift = GetKeyState(VK_SHIFT);
        // Ctrl together with Alt is AltGr and must not produce control characters. With Ctrl
        // alone, C gives 'C' - 'A' + 1 = 3.
        const bool ctrlOnly = (ctrl & 0x8000) && !(alt & 0x8000);
        WPARAM vk = m->wParam;
        if (vk == VK_BACK)
            chars.push_back(ctrlOnly ? 0x7F : 0x08);
        else if (vk == VK_TAB && !ctrlOnly)
            chars.push_back(0x09);
        else if (vk == VK_RETURN)
            chars.push_back(ctrlOnly ? 0x0A : 0x0D);
        else if (vk == VK_ESCAPE)
            chars.push_back(0x1B);
        else if (ctrlOnly && vk >= 'A' && vk <= 'Z')
            chars.push_back(static_cast<BYTE>(vk - 'A' + 1));
        else if (ctrlOnly && vk == VK_OEM_4)
            chars.push_back(0x1B);
        else if (ctrlOnly && vk == VK_OEM_5)
            chars.push_back(0x1C);
        else if (ctrlOnly && vk == VK_OEM_6)
            chars.push_back(0x1D);
        else if (!ctrlOnly && !(SDL_WasInit(SDL_INIT_VIDEO) && SDL_IsTextInputActive())) {
            // Without SDL text input, printable keys follow a US layout.
            const bool shifted = shift & 0x8000;
            // Shift and Caps Lock cancel each other for letters: either one gives 'A', both or
            // neither give 'a', which is 32 higher. Digits look at Shift alone, so Shift+2 picks
            // '@' from the string.
            const bool caps = GetKeyState(VK_CAPITAL) & 1;
            BYTE c = 0;
            if (vk >= 'A' && vk <= 'Z')
                c = static_cast<BYTE>((shifted != caps) ? vk : vk + 32);
            else if (vk >= '0' && vk <= '9')
                c = shifted ? static_cast<BYTE>(")!@#$%^&*("[vk - '0']) : static_cast<BYTE>(vk);
            else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
                c = static_cast<BYTE>('0' + (vk - VK_NUMPAD0));
            else {
                struct {
                    WPARAM vk;
                    char plain, shifted;
                } oem[] = { { VK_SPACE, ' ', ' ' }, { VK_OEM_MINUS, '-', '_' }, { VK_OEM_PLUS, '=', '+' },
                    { VK_OEM_4, '[', '{' }, { VK_OEM_6, ']', '}' }, { VK_OEM_5, '\\', '|' }, { VK_OEM_1, ';', ':' },
                    { VK_OEM_7, '\'', '"' }, { VK_OEM_3, '`', '~' }, { VK_OEM_COMMA, ',', '<' },
                    { VK_OEM_PERIOD, '.', '>' }, { VK_OEM_2, '/', '?' }, { VK_MULTIPLY, '*', '*' },
                    { VK_ADD, '+', '+' }, { VK_SUBTRACT, '-', '-' }, { VK_DIVIDE, '/', '/' },
                    { VK_DECIMAL, '.', '.' } };
                // A key missing from this list leaves c at 0, so function keys, for example, send
                // no character.
                for (auto& o : oem)
                    if (o.vk == vk)
                        c = static_cast<BYTE>(shifted ? o.shifted : o.plain);
            }
            if (c)
                chars.push_back(c);
        }
    }
    // Characters go in front of the queue in their order, so they are read next.
    const LPARAM lp = m->lParam;
    // Pushed in reverse because each one goes to the very front: for the bytes C3 A9, A9 is put in
    // first and C3 then lands before it.
    for (auto it = chars.rbegin(); it != chars.rend(); ++it)
        PostFront(m->hwnd, charMsg, *it, lp);
    return TRUE;
}

// Reports a key as the calling thread's processed messages left it, with the toggle in bit 0. A
// thread without a queue gets the async state instead.
SHORT WINAPI GetKeyState(int vk)
{
    if (vk < 0 || vk > 255)
        return 0;
    BYTE b;
    {
        Lock lk(Mutex());
        auto q = QueueOf(CurrentThreadId());
        b = q ? q->keys[vk] : In().async[vk];
    }
    // A key that is down gives 0xFF80, or 0xFF81 with the toggle set. Both are negative, so tests
    // for less than zero and for 0x8000 both work.
    SHORT r = (b & 0x80) ? static_cast<SHORT>(0xFF80) : 0;
    return static_cast<SHORT>(r | (b & 1));
}

// Reports whether a key is down now, regardless of which messages were processed. On the SDL
// thread waiting events are taken in first; other threads see the state as of the last pump.
SHORT WINAPI GetAsyncKeyState(int vk)
{
    if (vk < 0 || vk > 255)
        return 0;
    if (IsSdlThread())
        PumpSdlEvents();
    Lock lk(Mutex());
    return (In().async[vk] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

// Copies all 256 bytes at once from the same source GetKeyState uses; the caller's buffer must
// have room for them.
BOOL WINAPI GetKeyboardState(PBYTE keys)
{
    if (!keys) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Lock lk(Mutex());
    auto q = QueueOf(CurrentThreadId());
    std::memcpy(keys, q ? q->keys : In().async, 256);
    return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT p)
{
    if (!p) {
        SetLastErrorValue(ERROR_NOACCESS);
        return FALSE;
    }
    // With a real display the pointer may have moved outside our windows, where no motion event
    // arrives, so SDL is asked directly. Headless, the position last set or injected is the
    // answer.
    if (SDL_WasInit(SDL_INIT_VIDEO) && !OffscreenVideo()) {
        int x, y;
        SDL_GetGlobalMouseState(&x, &y);
        Lock lk(Mutex());
        In().cursor = POINT { x, y };
    }
    *p = CursorPosNoLock();
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y)
{
    {
        Lock lk(Mutex());
        auto& s = In();
        if (s.clip) {
            // The right and bottom edges are exclusive: a clip from 0 to 100 allows up to 99. The
            // inner max keeps the upper bound from falling below the lower one for an empty
            // rectangle, which std::clamp does not permit.
            x = std::clamp<int>(x, s.clipRect.left, std::max(s.clipRect.left, s.clipRect.right - 1));
            y = std::clamp<int>(y, s.clipRect.top, std::max(s.clipRect.top, s.clipRect.bottom - 1));
        }
        s.cursor = POINT { x, y };
    }
    // The real pointer is moved outside the lock, to the clamped position.
    if (SDL_WasInit(SDL_INIT_VIDEO) && !OffscreenVideo())
        SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

// Changes the display count and returns the new value. Two calls that hide need two that show
// before the cursor is visible again.
int WINAPI ShowCursor(BOOL show)
{
    int count;
    {
        Lock lk(Mutex());
        auto& s = In();
        s.showCount += show ? 1 : -1;
        count = s.showCount;
        // Showing that brings the count back to zero without a cursor set picks the arrow, since
        // ApplyCursorVisibility would otherwise keep the pointer hidden.
        if (!s.cursorHandle && count == 0 && show)
            s.cursorHandle = LoadCursorA(nullptr, IDC_ARROW);
        ApplyCursorVisibility();
    }
    return count;
}

// Returns the cursor set before, which may be null. Setting the same cursor again, as window
// procedures do on each mouse move, does not reach SDL.
HCURSOR WINAPI SetCursor(HCURSOR c)
{
    Lock lk(Mutex());
    auto& s = In();
    HCURSOR old = s.cursorHandle;
    s.cursorHandle = c;
    if (old != c)
        ApplyCursorVisibility();
    return old;
}

HCURSOR WINAPI GetCursor(void)
{
    Lock lk(Mutex());
    return In().cursorHandle;
}

// Finds just the stock cursors; the module is ignored, and a string name fails like an unknown id.
HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name)
{
    if (auto* st = FindStock(kCursors, std::size(kCursors), name))
        return reinterpret_cast<HCURSOR>(st);
    SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI DestroyCursor(HCURSOR c)
{
    if (DestroyIndirectIcon(c))
        return TRUE;
    // Stock cursors are shared table rows, so destroying one succeeds without any effect.
    if (IsStockCursor(c))
        return TRUE;
    SetLastErrorValue(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
}

// Limits the cursor to a rectangle in screen coordinates, or lifts the limit when rc is null. The
// rectangle is copied, so the caller's need not stay valid.
BOOL WINAPI ClipCursor(const RECT* rc)
{
    Lock lk(Mutex());
    auto& s = In();
    s.clip = rc != nullptr;
    if (rc)
        s.clipRect = *rc;
    if (s.clip) {
        // The remembered position is pulled inside at once, with the same exclusive edges as in
        // SetCursorPos.
        s.cursor.x = std::clamp<LONG>(s.cursor.x, rc->left, std::max(rc->left, rc->right - 1));
        s.cursor.y = std::clamp<LONG>(s.cursor.y, rc->top, std::max(rc->top, rc->bottom - 1));
    }
    // SDL confines the mouse per window, so the clip is handed to the active window, if there is
    // one.
    if (auto w = GetWindowObject(s.active))
        ApplySdlMouseClip(*w, s.clip ? &s.clipRect : nullptr);
    return TRUE;
}

// Without a clip the whole virtual screen is the answer, as nothing else limits the cursor.
BOOL WINAPI GetClipCursor(LPRECT rc)
{
    if (!rc)
        return FALSE;
    Lock lk(Mutex());
    *rc = In().clip ? In().clipRect : VirtualScreenRect();
    return TRUE;
}

BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO info)
{
    // The caller must fill in cbSize beforehand; a wrong size fails before anything is written to
    // the structure.
    if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Input that SDL still holds counts too, so it is taken in before the time is read.
    if (IsSdlThread())
        PumpSdlEvents();
    Lock lk(Mutex());
    info->dwTime = In().lastInput;
    return TRUE;
}

// Directs the mouse to one window until ReleaseCapture or another SetCapture. Returns the previous
// capture window; null means there was none or that hwnd is not valid.
HWND WINAPI SetCapture(HWND hwnd)
{
    if (!GetWindowOrFail(hwnd))
        return nullptr;
    HWND old;
    {
        Lock lk(Mutex());
        old = In().capture;
        In().capture = hwnd;
    }
    // SDL's capture keeps motion events coming while the pointer is outside our windows, as during
    // a drag.
    if (SDL_WasInit(SDL_INIT_VIDEO) && !OffscreenVideo())
        SDL_CaptureMouse(SDL_TRUE);
    // Sent after the lock is released and with the new state in place. Setting the same window
    // again sends nothing.
    if (old && old != hwnd)
        Deliver(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

HWND WINAPI GetCapture(void)
{
    return CaptureWindowNoLock();
}

BOOL WINAPI ReleaseCapture(void)
{
    HWND old;
    {
        Lock lk(Mutex());
        old = In().capture;
        // Cleared before the message, so a handler that calls ReleaseCapture again finds nothing
        // to release and the calls do not recurse.
        In().capture = nullptr;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO) && !OffscreenVideo())
        SDL_CaptureMouse(SDL_FALSE);
    if (old)
        Deliver(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetForegroundWindow(void)
{
    return ActiveWindowNoLock();
}

BOOL WINAPI SetForegroundWindow(HWND hwnd)
{
    auto w = GetWindowOrFail(hwnd);
    if (!w)
        return FALSE;
    // Activation belongs to top-level windows, so for a child its root window is activated.
    HWND root = GetAncestor(hwnd, GA_ROOT);
    ActivateWindow(root, WA_ACTIVE);
    return TRUE;
}

HWND WINAPI GetActiveWindow(void)
{
    return ActiveWindowNoLock();
}

// Returns the window active before the call. Unlike SetForegroundWindow, it refuses a window with
// a parent instead of going up to its root.
HWND WINAPI SetActiveWindow(HWND hwnd)
{
    HWND old = ActiveWindowNoLock();
    if (hwnd) {
        auto w = GetWindowOrFail(hwnd);
        if (!w)
            return nullptr;
        if (w->parent) {
            SetLastErrorValue(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    ActivateWindow(hwnd, WA_ACTIVE);
    return old;
}

// Moves the keyboard focus, or removes it when hwnd is null. The window's root is activated first
// if needed; then the old window hears WM_KILLFOCUS before the new one hears WM_SETFOCUS.
HWND WINAPI SetFocus(HWND hwnd)
{
    HWND old = FocusWindowNoLock();
    if (hwnd) {
        auto w = GetWindowOrFail(hwnd);
        if (!w)
            return nullptr;
        if (w->style & WS_DISABLED)
            return nullptr;
        HWND root = GetAncestor(hwnd, GA_ROOT);
        if (root != ActiveWindowNoLock())
            ActivateWindow(root, WA_ACTIVE);
        // Activating the root runs window procedures, which may have set the focus themselves. If
        // it is already here, nothing is left to send.
        if (FocusWindowNoLock() == hwnd)
            return old;
        // Read again for the same reason: the window to be told is the one that has the focus now,
        // not the one from before the activation.
        old = FocusWindowNoLock();
    }
    if (old == hwnd)
        return old;
    {
        Lock lk(Mutex());
        In().focus = hwnd;
    }
    if (old && GetWindowObject(old))
        Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The handler of WM_KILLFOCUS may have moved the focus on. WM_SETFOCUS is sent just if the
    // window still has it.
    if (hwnd && FocusWindowNoLock() == hwnd)
        Deliver(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus(void)
{
    return FocusWindowNoLock();
}

} // extern "C"

namespace platform::user::testing {

// Queues an event as if SDL had produced it, so it takes the normal path and has its effect at the
// next pump. The copy is needed because SDL_PushEvent takes a pointer to a non-const event.
void InjectSdlEvent(const SDL_Event& ev)
{
    SDL_Event copy = ev;
    SDL_PushEvent(&copy);
}

// Returns keys, capture, cursor count, clip and position to their start values, for the process
// and for the calling thread's queue. Active window, focus and cursor shape stay as they are, and
// no messages are sent.
void ResetInputState()
{
    Lock lk(Mutex());
    auto& s = In();
    std::memset(s.async, 0, sizeof(s.async));
    s.capture = nullptr;
    s.showCount = 0;
    s.clip = false;
    s.cursor = POINT {};
    if (auto q = QueueOf(CurrentThreadId()))
        std::memset(q->keys, 0, sizeof(q->keys));
}

} // namespace platform::user::testing
