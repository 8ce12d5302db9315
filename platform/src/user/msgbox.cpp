// Message boxes through SDL; without a display the text goes to stderr and
// the default button answers.
#include "user/sdl_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <vector>

namespace platform::user {

namespace {

testing::MessageBoxAnswer& Answer()
{
    static auto* a = new testing::MessageBoxAnswer;
    return *a;
}

struct Button {
    int id;
    const char* text;
};

std::vector<Button> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return { { IDOK, "OK" }, { IDCANCEL, "Cancel" } };
    case MB_ABORTRETRYIGNORE:
        return { { IDABORT, "Abort" }, { IDRETRY, "Retry" }, { IDIGNORE, "Ignore" } };
    case MB_YESNOCANCEL:
        return { { IDYES, "Yes" }, { IDNO, "No" }, { IDCANCEL, "Cancel" } };
    case MB_YESNO:
        return { { IDYES, "Yes" }, { IDNO, "No" } };
    case MB_RETRYCANCEL:
        return { { IDRETRY, "Retry" }, { IDCANCEL, "Cancel" } };
    case MB_CANCELTRYCONTINUE:
        return { { IDCANCEL, "Cancel" }, { IDTRYAGAIN, "Try Again" }, { IDCONTINUE, "Continue" } };
    default:
        return { { IDOK, "OK" } };
    }
}

// The answer Escape or closing gives: Cancel where there is one, else the
// only button, else No for Yes/No.
int EscapeAnswer(const std::vector<Button>& b)
{
    for (auto& x : b)
        if (x.id == IDCANCEL)
            return IDCANCEL;
    if (b.size() == 1)
        return b[0].id;
    for (auto& x : b)
        if (x.id == IDNO)
            return IDNO;
    return b.back().id;
}

} // namespace

namespace testing {
void SetMessageBoxAnswer(MessageBoxAnswer answer)
{
    Answer() = std::move(answer);
}
} // namespace testing

} // namespace platform::user

using namespace platform::user;

extern "C" {

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    const std::string t = text ? text : "";
    const std::string c = caption ? caption : "Error";
    if (Answer())
        return Answer()(owner, t, c, type);
    auto buttons = ButtonsOf(type);
    size_t def = (type & MB_DEFMASK) >> 8;
    if (def >= buttons.size())
        def = 0;
    if (IsHeadless()) {
        std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
        return buttons[def].id;
    }
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < buttons.size(); ++i) {
        Uint32 f = 0;
        if (i == def)
            f |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (buttons[i].id == EscapeAnswer(buttons))
            f |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data.push_back(SDL_MessageBoxButtonData { f, buttons[i].id, buttons[i].text });
    }
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        flags = SDL_MESSAGEBOX_ERROR;
        break;
    case MB_ICONEXCLAMATION:
        flags = SDL_MESSAGEBOX_WARNING;
        break;
    default:
        break;
    }
    SDL_MessageBoxData box {};
    box.flags = flags;
    box.window = PeekSdlWindow(owner ? GetAncestor(owner, GA_ROOT) : nullptr);
    box.title = c.c_str();
    box.message = t.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int hit = -1;
    if (SDL_ShowMessageBox(&box, &hit) != 0) {
        std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
        return buttons[def].id;
    }
    return hit < 0 ? EscapeAnswer(buttons) : hit;
}

BOOL WINAPI MessageBeep(UINT)
{
    return TRUE;
}

// Coordinates are in pixels already: SDL windows are not scaled by this layer.
BOOL WINAPI SetProcessDPIAware(void)
{
    return TRUE;
}

} // extern "C"
