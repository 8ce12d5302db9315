// Menus: the item lists the programs build, and TrackPopupMenu. Without a
// display a popup menu is dismissed; with one it is offered as a box of
// buttons, one per enabled item, until the dialog layer draws real menus.
#include "user/sdl_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <SDL2/SDL.h>

#include <set>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

struct Menu {
    bool popup = false;
    std::vector<testing::MenuItem> items;
};

std::set<Menu*>& Menus()
{
    static auto* s = new std::set<Menu*>;
    return *s;
}

testing::MenuAnswer& Answer()
{
    static auto* a = new testing::MenuAnswer;
    return *a;
}

Menu* Find(HMENU h)
{
    auto* m = reinterpret_cast<Menu*>(h);
    if (!Menus().count(m)) {
        SetLastErrorValue(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return m;
}

testing::MenuItem* Item(Menu* m, UINT which, UINT flags)
{
    if (flags & MF_BYPOSITION)
        return which < m->items.size() ? &m->items[which] : nullptr;
    for (auto& it : m->items)
        if (!(it.flags & MF_SEPARATOR) && it.id == which)
            return &it;
    return nullptr;
}

HMENU Create(bool popup)
{
    Lock lk(Mutex());
    auto* m = new Menu;
    m->popup = popup;
    Menus().insert(m);
    return reinterpret_cast<HMENU>(m);
}

UINT ShowAsButtons(const std::vector<testing::MenuItem>& items, HWND owner)
{
    std::vector<std::string> labels;
    std::vector<SDL_MessageBoxButtonData> buttons;
    labels.reserve(items.size());
    for (auto& it : items) {
        if (it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP))
            continue;
        std::string label;
        for (char c : it.text)
            if (c != '&')
                label += c;
        if (it.flags & MF_CHECKED)
            label = "[x] " + label;
        labels.push_back(label);
        buttons.push_back(SDL_MessageBoxButtonData { 0, static_cast<int>(it.id), nullptr });
    }
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i].text = labels[i].c_str();
    buttons.push_back(SDL_MessageBoxButtonData { SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel" });
    SDL_MessageBoxData box {};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = PeekSdlWindow(owner);
    box.title = "";
    box.message = "";
    box.numbuttons = static_cast<int>(buttons.size());
    box.buttons = buttons.data();
    int hit = 0;
    if (SDL_ShowMessageBox(&box, &hit) != 0 || hit < 0)
        return 0;
    return static_cast<UINT>(hit);
}

} // namespace

namespace testing {
void SetMenuAnswer(MenuAnswer answer)
{
    Answer() = std::move(answer);
}
} // namespace testing

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

HMENU WINAPI CreateMenu(void)
{
    return Create(false);
}
HMENU WINAPI CreatePopupMenu(void)
{
    return Create(true);
}

BOOL WINAPI DestroyMenu(HMENU h)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    if (!m)
        return FALSE;
    // Submenus go with their menu.
    for (auto& it : m->items)
        if ((it.flags & MF_POPUP) && Menus().count(reinterpret_cast<Menu*>(it.id)))
            DestroyMenu(reinterpret_cast<HMENU>(it.id));
    Menus().erase(m);
    delete m;
    return TRUE;
}

BOOL WINAPI IsMenu(HMENU h)
{
    Lock lk(Mutex());
    return Menus().count(reinterpret_cast<Menu*>(h)) ? TRUE : FALSE;
}

BOOL WINAPI AppendMenuA(HMENU h, UINT flags, UINT_PTR id, LPCSTR text)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    if (!m)
        return FALSE;
    if (flags & (MF_BITMAP | MF_OWNERDRAW)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    testing::MenuItem it;
    it.flags = flags;
    it.id = (flags & MF_SEPARATOR) ? 0 : id;
    if (!(flags & MF_SEPARATOR) && text)
        it.text = text;
    m->items.push_back(std::move(it));
    return TRUE;
}

DWORD WINAPI CheckMenuItem(HMENU h, UINT which, UINT check)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    auto* it = m ? Item(m, which, check) : nullptr;
    if (!it)
        return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL WINAPI EnableMenuItem(HMENU h, UINT which, UINT enable)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    auto* it = m ? Item(m, which, enable) : nullptr;
    if (!it)
        return -1;
    BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

int WINAPI GetMenuItemCount(HMENU h)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT WINAPI GetMenuItemID(HMENU h, int pos)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size())
        return static_cast<UINT>(-1);
    auto& it = m->items[static_cast<size_t>(pos)];
    return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(it.id);
}

UINT WINAPI GetMenuState(HMENU h, UINT which, UINT flags)
{
    Lock lk(Mutex());
    Menu* m = Find(h);
    auto* it = m ? Item(m, which, flags) : nullptr;
    return it ? (it->flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP)) : static_cast<UINT>(-1);
}

BOOL WINAPI TrackPopupMenu(HMENU h, UINT flags, int, int, int, HWND owner, const RECT*)
{
    std::vector<testing::MenuItem> items;
    {
        Lock lk(Mutex());
        Menu* m = Find(h);
        if (!m)
            return FALSE;
        items = m->items;
    }
    if (!IsWindow(owner)) {
        SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    UINT chosen = 0;
    if (Answer())
        chosen = Answer()(items);
    else if (!IsHeadless())
        chosen = ShowAsButtons(items, owner);
    // Only an enabled command of this menu counts as a choice.
    bool valid = false;
    for (auto& it : items)
        if (chosen && it.id == chosen && !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)))
            valid = true;
    if (!valid)
        chosen = 0;
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (chosen && !(flags & TPM_NONOTIFY))
        PostMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return chosen ? TRUE : FALSE;
}

} // extern "C"
