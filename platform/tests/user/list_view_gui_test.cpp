// A dialog's list view holding as many items as a play list may bring: the
// items are added, walked and changed as a dialog does it, an item and a
// message at a time, without a wait for the GTK thread for each; what the
// widget shows and what the messages answer stay the same.
#include "dialog_template.h"
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace hooks = platform::user::testing;

constexpr WORD ListId = 7;
constexpr int Items = 20000;

std::vector<WORD> ListViewDialog()
{
    return usertest::DialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU, 1, { 10, 10, 200, 120 }, "List")
        .Item(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER, { 7, 7, 186, 100 }, ListId,
            "SysListView32", "")
        .Words();
}

// What the dialog saw, and how many times it waited for the GTK thread.
struct ListRun {
    uint64_t waitsAdding = 0;
    uint64_t waitsWalking = 0;
    std::vector<std::string> shown; // of a few items, in the widget
    std::vector<std::string> kept; // of the same items, as LVM_GETITEMTEXTA gives them
    std::vector<int> selected; // walked with LVM_GETNEXTITEM
    LRESULT selectedCount = 0;
    LRESULT stateOfSelected = 0;
    LRESULT stateOfUnselected = 0;
    std::vector<int> selectedAfterUser;
    std::vector<int> selectedAfterRemoval;
    LRESULT count = 0;
};

const int Looked[] = { 0, 1, 5000, Items / 2, Items + 1 };

std::vector<int> SelectedItems(HWND list)
{
    std::vector<int> selected;
    for (LRESULT i = SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED); i >= 0;
         i = SendMessageA(list, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))
        selected.push_back(int(i));
    return selected;
}

void Insert(HWND list, int index, const std::string& text)
{
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<char*>(text.c_str());
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

void Select(HWND list, int index, bool selected)
{
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED;
    state.state = selected ? LVIS_SELECTED : 0;
    SendMessageA(list, LVM_SETITEMSTATE, WPARAM(index), reinterpret_cast<LPARAM>(&state));
}

// What a user's click elsewhere does: the widget's selection changes on the
// GTK thread, and the dialog hears of it later.
void UnselectAllInTheWidget(HWND dialog)
{
    GtkWidget* window = platform::user::DialogGtkWindow(dialog);
    platform::user::RunOnGtkThread([&] {
        GtkWidget* layout = gtk_bin_get_child(GTK_BIN(window));
        GList* children = gtk_container_get_children(GTK_CONTAINER(layout));
        for (GList* child = children; child; child = child->next) {
            GtkWidget* widget = GTK_WIDGET(child->data);
            if (g_strcmp0(gtk_widget_get_name(widget), ("control-" + std::to_string(ListId)).c_str()) == 0)
                gtk_tree_selection_unselect_all(
                    gtk_tree_view_get_selection(GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widget)))));
        }
        g_list_free(children);
    });
}

void Work(HWND dialog, ListRun& run)
{
    HWND list = GetDlgItem(dialog, ListId);
    uint64_t waits = hooks::GtkThreadWaits();
    // As a dialog fills its list: the count, then an item at its end.
    for (int i = 0; i < Items; ++i)
        Insert(list, int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)), "item " + std::to_string(i));
    Insert(list, 0, "first");
    Insert(list, 5000, "middle");
    run.waitsAdding = hooks::GtkThreadWaits() - waits;
    run.count = SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    for (int index : Looked) {
        run.shown.push_back(hooks::ListViewItemText(list, index));
        char text[64] = {};
        LVITEMA item = {};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(index), reinterpret_cast<LPARAM>(&item));
        run.kept.push_back(text);
    }

    Select(list, -1, true);
    Select(list, 3, false);
    Select(list, Items, false);
    waits = hooks::GtkThreadWaits();
    run.selected = SelectedItems(list);
    run.selectedCount = SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0);
    run.stateOfSelected = SendMessageA(list, LVM_GETITEMSTATE, 2, LVIS_SELECTED);
    run.stateOfUnselected = SendMessageA(list, LVM_GETITEMSTATE, 3, LVIS_SELECTED);
    run.waitsWalking = hooks::GtkThreadWaits() - waits;

    UnselectAllInTheWidget(dialog);
    Select(list, 10, true);
    Select(list, 12, true);
    run.selectedAfterUser = SelectedItems(list);
    SendMessageA(list, LVM_DELETEITEM, 11, 0);
    run.selectedAfterRemoval = SelectedItems(list);
}

INT_PTR CALLBACK ListDialogProc(HWND dialog, UINT msg, WPARAM, LPARAM lParam)
{
    static ListRun* run = nullptr;
    switch (msg) {
    case WM_INITDIALOG:
        run = reinterpret_cast<ListRun*>(lParam);
        // Once the dialog shows.
        PostMessageA(dialog, WM_APP, 0, 0);
        return TRUE;
    case WM_APP:
        Work(dialog, *run);
        EndDialog(dialog, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

TEST(ListViewGui, ManyItemsAreAddedAndWalkedWithoutAWaitForEach)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const std::vector<WORD> tmpl = ListViewDialog();
    ListRun run;
    ASSERT_EQ(DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(tmpl.data()),
                  nullptr, ListDialogProc, reinterpret_cast<LPARAM>(&run)),
        1);

    EXPECT_EQ(run.count, Items + 2);
    const std::vector<std::string> expected
        = { "first", "item 0", "middle", "item " + std::to_string(Items / 2 - 2), "item " + std::to_string(Items - 1) };
    EXPECT_EQ(run.shown, expected);
    EXPECT_EQ(run.kept, expected);
    // Before, each item's count and insertion waited for the GTK thread, and
    // so did each step of the walk.
    EXPECT_LE(run.waitsAdding, 10u);
    EXPECT_LE(run.waitsWalking, 3u);

    std::vector<int> walked;
    for (int i = 0; i < Items + 2; ++i)
        if (i != 3 && i != Items)
            walked.push_back(i);
    EXPECT_EQ(run.selected, walked);
    EXPECT_EQ(run.selectedCount, LRESULT(Items));
    EXPECT_EQ(run.stateOfSelected, LRESULT(LVIS_SELECTED));
    EXPECT_EQ(run.stateOfUnselected, 0);
    EXPECT_EQ(run.selectedAfterUser, (std::vector<int> { 10, 12 }));
    EXPECT_EQ(run.selectedAfterRemoval, (std::vector<int> { 10, 11 }));
}

} // namespace
