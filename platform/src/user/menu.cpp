// Menus: the item lists the programs build, and TrackPopupMenu as a GTK
// menu. Without a display a popup menu is dismissed. The GTK menu lives on
// the GTK thread (gtk_bridge.h); TrackPopupMenu waits for its end.
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <gtk/gtk.h>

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

// One popup menu on the GTK thread; the caller waits for `end`.
struct MenuRun {
    GtkModalEnd end;
    GtkWidget* menu = nullptr;
    GtkWidget* anchor = nullptr;
    UINT chosen = 0;
    bool ending = false;
};

void OnMenuItemActivate(GtkMenuItem* item, gpointer data)
{
    static_cast<MenuRun*>(data)->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "command"));
}

// The menus open now (GTK thread only).
std::set<MenuRun*>& OpenMenus()
{
    static auto* s = new std::set<MenuRun*>;
    return *s;
}

gboolean EndMenu(gpointer data)
{
    auto* run = static_cast<MenuRun*>(data);
    OpenMenus().erase(run);
    gtk_widget_destroy(run->menu);
    gtk_widget_destroy(run->anchor);
    // The last touch: the waiting caller owns the run.
    run->end.Finish(static_cast<int>(run->chosen));
    return G_SOURCE_REMOVE;
}

// A chosen item is activated after its menu deactivated, in the same turn:
// the menu ends on the next one.
void OnMenuDeactivate(GtkMenuShell*, gpointer data)
{
    auto* run = static_cast<MenuRun*>(data);
    if (run->ending)
        return;
    run->ending = true;
    g_idle_add(EndMenu, run);
}

// Windows' mnemonic marker '&' becomes GTK's '_'.
std::string MenuLabel(const std::string& text)
{
    std::string label;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_')
            label += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            label += '&', ++i;
        else if (text[i] == '&')
            label += '_';
        else
            label += text[i];
    }
    return label;
}

// On the GTK thread: pops the menu up at the given screen point.
void PopUpGtkMenu(MenuRun& run, const std::vector<testing::MenuItem>& items, int x, int y)
{
    OpenMenus().insert(&run);
    GtkWidget* menu = run.menu = gtk_menu_new();
    for (auto& it : items) {
        GtkWidget* entry = nullptr;
        if (it.flags & MF_SEPARATOR) {
            entry = gtk_separator_menu_item_new();
        } else {
            const std::string label = MenuLabel(AnsiToUtf8(it.text.c_str()));
            if (it.flags & MF_CHECKED) {
                entry = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
            } else {
                entry = gtk_menu_item_new_with_mnemonic(label.c_str());
            }
            // Submenus are not offered: their items are not commands of this menu.
            gtk_widget_set_sensitive(entry, !(it.flags & (MF_GRAYED | MF_DISABLED | MF_POPUP)));
            g_object_set_data(G_OBJECT(entry), "command", GUINT_TO_POINTER(static_cast<guint>(it.id)));
            g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItemActivate), &run);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    g_signal_connect(menu, "deactivate", G_CALLBACK(OnMenuDeactivate), &run);
    gtk_widget_show_all(menu);
    // The menu hangs from a one-pixel window at the given screen point.
    GtkWidget* anchor = run.anchor = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(anchor), x, y);
    gtk_window_resize(GTK_WINDOW(anchor), 1, 1);
    gtk_widget_show(anchor);
    const GdkRectangle point { 0, 0, 1, 1 };
    gtk_menu_popup_at_rect(
        GTK_MENU(menu), gtk_widget_get_window(anchor), &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    // A menu that could not take the pointer is dismissed.
    if (!gtk_widget_get_visible(menu))
        OnMenuDeactivate(GTK_MENU_SHELL(menu), &run);
}

// Shows the menu as a GTK menu and waits for its end: the command of the
// chosen item, 0 when it was dismissed.
UINT ShowAsGtkMenu(const std::vector<testing::MenuItem>& items, int x, int y)
{
    MenuRun run;
    if (!RunOnGtkThread([&] { PopUpGtkMenu(run, items, x, y); }))
        return 0;
    return static_cast<UINT>(run.end.Wait(0));
}

} // namespace

namespace testing {
void SetMenuAnswer(MenuAnswer answer)
{
    Answer() = std::move(answer);
}

bool ChooseFromOpenMenu(UINT command)
{
    bool chosen = false;
    RunOnGtkThread([&] {
        for (MenuRun* run : OpenMenus()) {
            if (run->ending)
                continue;
            GtkMenuShell* shell = GTK_MENU_SHELL(run->menu);
            if (command == 0) {
                gtk_menu_shell_cancel(shell);
                chosen = true;
                return;
            }
            GList* entries = gtk_container_get_children(GTK_CONTAINER(run->menu));
            for (GList* e = entries; e && !chosen; e = e->next) {
                GtkWidget* entry = GTK_WIDGET(e->data);
                if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(entry), "command")) == command
                    && gtk_widget_is_sensitive(entry)) {
                    gtk_menu_shell_activate_item(shell, entry, TRUE);
                    chosen = true;
                }
            }
            g_list_free(entries);
            return;
        }
    });
    return chosen;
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

BOOL WINAPI TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND owner, const RECT*)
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
    else
        chosen = ShowAsGtkMenu(items, x, y);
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
