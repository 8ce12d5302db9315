// Dialog boxes on GTK 3: templates from the resources laid out at their
// dialog-unit positions with GTK widgets, the standard controls as windows of
// this layer whose messages drive those widgets, and the modal loop.
//
// The dialog boxes and their controls belong to the thread that runs the
// dialog (saver_shell's main thread, the player's crash report), but their
// widgets live on the GTK thread with every other GTK window of the process
// (gtk_bridge.h), so that no two threads ever call GTK: a control message
// runs its GTK part there and waits for it (a list view's new rows go there
// without a wait, ahead of any later work for it). What the user does to a widget
// comes back as a signal message posted to its control (or sent right after
// the call, when a control message caused it), and the control turns it into
// the notification the dialog procedure expects, on the dialog's thread. The
// GTK thread touches the controls' records only while their thread waits for
// it; the records' maps are locked for the rare dialog-less controls (a
// "Static" window) other threads make.
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <commctrl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// Dialog base units of "MS Shell Dlg" 8 at 96 dots per inch, for when GTK
// cannot tell its own.
constexpr int FallbackBaseUnitX = 6;
// With these units, 40 by 14 dialog units come to 40 * 6 / 4 = 60 by 14 * 13 / 8 = 22 pixels.
constexpr int FallbackBaseUnitY = 13;

// Chosen once, from class name and style when the control is created, and then decides which
// widget is made and which handler gets its messages. Other stands for a control with a record but
// no widget.
enum class ControlKind { Button, CheckBox, Radio, GroupBox, Static, Combo, Trackbar, ListView, Other };

// What this layer knows of one control, kept under its window handle from WM_CREATE until
// WM_DESTROY. The items are recorded here as well as in the widget, so much can be answered
// without the GTK thread.
struct Control {
    ControlKind kind = ControlKind::Other;
    HWND parent = nullptr;
    GtkWidget* widget = nullptr; // what sits in the dialog
    // The same widget as the one above for a label or a scale, the tree view within the scrolled
    // window for a list view, and null for the other kinds.
    GtkWidget* inner = nullptr; // the scale, tree view or label inside it
    // Borrowed: the tree view holds the reference, so the pointer ends with the widget.
    GtkListStore* store = nullptr;
    // One entry for each item, zero until CB_SETITEMDATA, so its size is the combo's item count
    // even where there is no widget.
    std::vector<LPARAM> itemData; // combo items
    // Its size is the list view's item count. Inserting and deleting must change it and listText
    // at the same index.
    std::vector<LPARAM> listData; // list-view items
    // The items' texts as they were given (ANSI), which GTK shows as UTF-8:
    // a name that is not UTF-8 comes back with its own bytes.
    std::vector<std::string> listText;
    // The selected items in order, as last looked up; they stand while no
    // selection of a list view changed since (g_SelectionChanges was
    // selectionSeen) and no message changed the items.
    std::vector<int> selectedItems;
    // False after a message that may have changed the items. While it is true, selectedItems still
    // counts only as long as selectionSeen equals the shared counter.
    bool selectionKnown = false;
    uint64_t selectionSeen = 0;
    // The range as the program gave it, which TBM_GETRANGEMIN and TBM_GETRANGEMAX return; the
    // widget's upper end can lie higher. The defaults match the scale that CreateGtkWidget makes.
    int rangeMin = 0;
    int rangeMax = 100;
    bool autoCheck = false;
};

// One running dialog box. The record appears while the window handles WM_NCCREATE and RunDialog
// erases it at the end; EndDialog just marks it, so the modal loop can stop in its own time.
struct Dialog {
    GtkWidget* window = nullptr;
    // The client area: a GtkLayout, which places each control at its
    // template position with its template size, and whose own size is the
    // template's whatever the controls would like.
    GtkWidget* fixed = nullptr;
    DLGPROC proc = nullptr;
    // Set by EndDialog, or by the modal loop when it stops on WM_QUIT or an error; in the latter
    // case result keeps its value.
    bool ended = false;
    INT_PTR result = 0;
    // The button Enter presses. A template button of style BS_DEFPUSHBUTTON replaces it, the last
    // one if there are several.
    int defaultId = IDOK;
};

// Lives on the heap and is not destroyed at exit, so late calls still find it. A std::map keeps
// its entries in place while others come and go, which is why pointers to records may be held
// outside the lock.
std::map<HWND, Control>& Controls()
{
    static auto* m = new std::map<HWND, Control>;
    return *m;
}

// Left standing at exit like the map of controls, with the same promise that an entry keeps its
// address until it is erased.
std::map<HWND, Dialog>& Dialogs()
{
    static auto* m = new std::map<HWND, Dialog>;
    return *m;
}

// Guards the two maps themselves; a record is used by its window's thread
// (and by the GTK thread while that one waits).
std::mutex& MapsMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Carries the dialog procedure from RunDialog into the WM_NCCREATE of the window being created,
// where no record exists yet. Per thread, so dialogs started on two threads at once do not mix.
thread_local DLGPROC t_pendingProc = nullptr;
// Text in UTF-8 that a wide-character call passes along with its ANSI form.
thread_local const char* t_utf8Text = nullptr;

// The lock covers the lookup alone. The pointer holds until the control's WM_DESTROY, so look it
// up again after sending a message that could destroy the control.
Control* FindControl(HWND hwnd)
{
    std::lock_guard<std::mutex> lk(MapsMutex());
    auto it = Controls().find(hwnd);
    return it == Controls().end() ? nullptr : &it->second;
}

// Null for a window that is no dialog of RunDialog, which callers use to tell the two apart.
Dialog* FindDialog(HWND hwnd)
{
    std::lock_guard<std::mutex> lk(MapsMutex());
    auto it = Dialogs().find(hwnd);
    return it == Dialogs().end() ? nullptr : &it->second;
}

// The UTF-8 form of a text a message carries: the wide call's own (taken
// from t_utf8Text on the caller's thread), else the ANSI text converted.
std::string MessageText(LPARAM lParam, const char* wideText)
{
    // The wide form comes first because the ANSI text may have lost characters that the code page
    // lacks.
    if (wideText)
        return wideText;
    return AnsiToUtf8(reinterpret_cast<const char*>(lParam));
}

std::string MessageText(LPARAM lParam)
{
    // For use on the thread that got the message. On the GTK thread t_utf8Text is another
    // variable, so handlers that run there are given the text instead.
    return MessageText(lParam, t_utf8Text);
}

// What GTK reports of a widget, as the signal message's wParam.
enum class Signal : WPARAM { Clicked = 1, Toggled, ComboChanged, ScaleMoved, ListChanged, Escape, Enter };

// The private message that carries GTK's signals to controls and dialogs.
UINT SignalMessage()
{
    // Registered once per process. Registered messages have numbers from 0xC000 up, so this one
    // cannot be mistaken for a CB_, LVM_ or TBM_ message.
    static const UINT message = RegisterWindowMessageA("Aerolume.GtkSignal");
    return message;
}

// On the GTK thread: changes made by control messages send no
// notifications; a widget is quiet while one of them changes it.
class Quiet {
public:
    // Raises a count stored on the widget, which the destructor lowers again, so guards can nest:
    // the widget speaks once the outermost is gone. The widget has to live that long.
    explicit Quiet(GtkWidget* widget)
        : m_Widget(widget)
    {
        Add(1);
    }
    ~Quiet() { Add(-1); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    static bool Is(gpointer widget)
    {
        // A widget that was never marked reads as null, which is zero, so its signals pass.
        return widget && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "aerolume-quiet")) > 0;
    }

private:
    void Add(int step)
    {
        if (!m_Widget)
            return;
        const int now = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(m_Widget), "aerolume-quiet")) + step;
        g_object_set_data(G_OBJECT(m_Widget), "aerolume-quiet", GINT_TO_POINTER(now));
    }
    GtkWidget* m_Widget;
};

// Sends WM_COMMAND with the control's id in the low word and the code in the high word, and waits
// for the dialog. The dialog may destroy the control meanwhile, so the caller must not trust its
// record afterwards.
void Notify(HWND control, WORD code)
{
    Control* c = FindControl(control);
    if (!c)
        return;
    const int id = GetDlgCtrlID(control);
    SendMessageA(c->parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Runs GTK work for a control or dialog on the GTK thread.
void OnGtk(const std::function<void()>& work)
{
    // Returns when the work is done, which is what lets the callers' lambdas capture local
    // variables by reference.
    RunOnGtkThread(work);
}

// Windows' mnemonic marker '&' becomes GTK's '_'.
std::string Mnemonic(const std::string& text)
{
    std::string out;
    // "R&&D _x &Go" becomes "R&D __x _Go": a doubled marker is a plain '&', and a real underscore
    // is doubled so that GTK does not take it for a marker.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_')
            out += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            out += '&', ++i;
        else if (text[i] == '&')
            out += '_';
        else
            out += text[i];
    }
    return out;
}

// Runs on the GTK thread and needs the control's widgets to exist. Combos, trackbars and list
// views have no caption, so their text stays with the window alone.
void SetWidgetText(Control& c, const std::string& utf8)
{
    switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::CheckBox:
    case ControlKind::Radio:
        gtk_button_set_label(GTK_BUTTON(c.widget), Mnemonic(utf8).c_str());
        // The label is a child the button makes for its text, so its underline and ellipsis
        // settings are applied again after each new text.
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(c.widget)); label && GTK_IS_LABEL(label)) {
            gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        }
        break;
    case ControlKind::GroupBox:
        // Null takes the label away altogether, so the frame's line has no gap for an empty
        // caption.
        gtk_frame_set_label(GTK_FRAME(c.widget), utf8.empty() ? nullptr : utf8.c_str());
        break;
    case ControlKind::Static:
        gtk_label_set_text(GTK_LABEL(c.inner), utf8.c_str());
        break;
    default:
        break;
    }
}

// ---- GTK's signals, on the GTK thread ----

void OnButtonClicked(GtkButton* button, gpointer data)
{
    if (!Quiet::Is(button))
        DeliverFromGtk(static_cast<HWND>(data), SignalMessage(), WPARAM(Signal::Clicked), 0);
}

// The new state travels with the message, because the widget may have changed again by the time
// the control's thread reads it.
void OnToggled(GtkToggleButton* button, gpointer data)
{
    if (!Quiet::Is(button))
        DeliverFromGtk(static_cast<HWND>(data), SignalMessage(), WPARAM(Signal::Toggled),
            gtk_toggle_button_get_active(button) ? 1 : 0);
}

void OnComboChanged(GtkComboBox* combo, gpointer data)
{
    if (!Quiet::Is(combo))
        DeliverFromGtk(static_cast<HWND>(data), SignalMessage(), WPARAM(Signal::ComboChanged), 0);
}

// The scale holds a fraction while it is dragged; a value of 41.7 is delivered as 42.
void OnScaleChanged(GtkRange* range, gpointer data)
{
    if (!Quiet::Is(range))
        DeliverFromGtk(static_cast<HWND>(data), SignalMessage(), WPARAM(Signal::ScaleMoved),
            static_cast<LPARAM>(gtk_range_get_value(range) + 0.5));
}

// Every change of a list view's selection, whoever made it.
std::atomic<uint64_t> g_SelectionChanges { 0 };

void OnListSelection(GtkTreeSelection* selection, gpointer data)
{
    // Counted before Quiet is asked, so a change made by a control message also makes the kept
    // selections stale. The counter is shared by the list views: a change in one costs another a
    // fresh lookup, no more.
    ++g_SelectionChanges;
    if (!Quiet::Is(gtk_tree_selection_get_tree_view(selection)))
        DeliverFromGtk(static_cast<HWND>(data), SignalMessage(), WPARAM(Signal::ListChanged), 0);
}

// ---- their notifications, on the control's thread ----

LRESULT OnSignal(HWND hwnd, Control& c, Signal signal, LPARAM value)
{
    switch (signal) {
    case Signal::Clicked:
        Notify(hwnd, BN_CLICKED);
        break;
    case Signal::Toggled: {
        // Automatic radio buttons clear the others of their group.
        if (c.kind == ControlKind::Radio && c.autoCheck && value) {
            std::vector<GtkWidget*> others;
            {
                std::lock_guard<std::mutex> lk(MapsMutex());
                for (auto& [other, oc] : Controls())
                    if (other != hwnd && oc.parent == c.parent && oc.kind == ControlKind::Radio && oc.autoCheck
                        && oc.widget)
                        others.push_back(oc.widget);
            }
            if (!others.empty())
                OnGtk([&] {
                    for (GtkWidget* widget : others) {
                        Quiet quiet(widget);
                        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
                    }
                });
        }
        Notify(hwnd, BN_CLICKED);
        break;
    }
    case Signal::ComboChanged:
        // Notify finds the control by its handle each time, so the second notification is dropped
        // if the dialog destroyed the control during the first.
        Notify(hwnd, CBN_SELCHANGE);
        Notify(hwnd, CBN_SELENDOK);
        break;
    case Signal::ScaleMoved: {
        // Copied because the parent may destroy the control while handling the first message, and
        // the record goes with it; hence also the lookup before TB_ENDTRACK.
        const HWND parent = c.parent;
        SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, value), reinterpret_cast<LPARAM>(hwnd));
        if (FindControl(hwnd))
            SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(hwnd));
        break;
    }
    case Signal::ListChanged: {
        NMLISTVIEW nm = {};
        nm.hdr.hwndFrom = hwnd;
        nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
        nm.hdr.code = LVN_ITEMCHANGED;
        // GTK tells that the selection changed but not where, so -1 names no item and the dialog
        // has to ask for the selection.
        nm.iItem = -1;
        nm.uChanged = LVIF_STATE;
        SendMessageA(c.parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
        break;
    }
    default:
        break;
    }
    return 0;
}

std::string LowerName(LPCSTR name)
{
    // A class given as an atom has no text; the empty name makes KindOf answer Other.
    std::string s = IS_INTRESOURCE(name) ? std::string() : std::string(name);
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Expects the name in lower case, as LowerName gives it. A button type not listed is a push
// button, BS_DEFPUSHBUTTON among them, and an unlisted class is Other.
ControlKind KindOf(const std::string& cls, DWORD style)
{
    if (cls == "button") {
        switch (style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return ControlKind::CheckBox;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return ControlKind::Radio;
        case BS_GROUPBOX:
            return ControlKind::GroupBox;
        default:
            return ControlKind::Button;
        }
    }
    if (cls == "static")
        return ControlKind::Static;
    if (cls == "combobox")
        return ControlKind::Combo;
    if (cls == "msctls_trackbar32")
        return ControlKind::Trackbar;
    if (cls == "syslistview32")
        return ControlKind::ListView;
    return ControlKind::Other;
}

// Puts the widget where the control's window is; used once at creation and again on WM_MOVE and
// WM_SIZE. Without a widget, or under a parent that is no dialog of RunDialog, there is nothing to
// place.
void PlaceWidget(HWND hwnd, Control& c)
{
    Dialog* d = FindDialog(c.parent);
    auto w = GetWindowObject(hwnd);
    if (!d || !w || !c.widget)
        return;
    RECT rc;
    {
        // The rectangle is copied and the window lock released before this thread waits for the
        // GTK thread.
        Lock lk(Mutex());
        rc = w->rect;
    }
    // Kept at one pixel or more, since GTK reads a size of -1 as a wish for the widget's natural
    // size.
    const int width = std::max<int>(1, rc.right - rc.left);
    int height = std::max<int>(1, rc.bottom - rc.top);
    if (c.kind == ControlKind::Combo)
        height = std::min(height, 24); // the template's height includes the drop-down list
    GtkWidget* widget = c.widget;
    GtkWidget* fixed = d->fixed;
    OnGtk([&] {
        gtk_widget_set_size_request(widget, width, height);
        // A GTK widget can have one parent, so it is put into the layout the first time and moved
        // from then on.
        if (gtk_widget_get_parent(widget) == fixed)
            gtk_layout_move(GTK_LAYOUT(fixed), widget, rc.left, rc.top);
        else
            gtk_layout_put(GTK_LAYOUT(fixed), widget, rc.left, rc.top);
    });
}

// On the GTK thread: the widgets of a control, without their text and place.
void CreateGtkWidget(HWND hwnd, Control& c, DWORD style, LONG_PTR id)
{
    // The signals carry the window handle and not the record's address: c is a local of
    // CreateWidget here and is copied into the map later.
    gpointer data = hwnd;
    switch (c.kind) {
    case ControlKind::Button:
        c.widget = gtk_button_new_with_label("");
        g_signal_connect(c.widget, "clicked", G_CALLBACK(OnButtonClicked), data);
        break;
    case ControlKind::CheckBox:
        c.widget = gtk_check_button_new_with_label("");
        g_signal_connect(c.widget, "toggled", G_CALLBACK(OnToggled), data);
        break;
    case ControlKind::Radio:
        c.widget = gtk_radio_button_new_with_label(nullptr, "");
        g_signal_connect(c.widget, "toggled", G_CALLBACK(OnToggled), data);
        break;
    case ControlKind::GroupBox:
        c.widget = gtk_frame_new(nullptr);
        break;
    case ControlKind::Static: {
        c.inner = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(c.inner),
            (style & SS_TYPEMASK) == SS_CENTER      ? 0.5f
                : (style & SS_TYPEMASK) == SS_RIGHT ? 1.0f
                                                    : 0.0f);
        gtk_label_set_yalign(GTK_LABEL(c.inner), 0.0f);
        // A text longer than its rectangle loses its middle, so that a value
        // at its end ("Gamma control: 1.00") stays in sight.
        gtk_label_set_ellipsize(GTK_LABEL(c.inner), PANGO_ELLIPSIZE_MIDDLE);
        c.widget = c.inner;
        break;
    }
    case ControlKind::Combo: {
        c.widget = gtk_combo_box_text_new();
        // A long item is ellipsized: the combo keeps its rectangle's width.
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(c.widget));
        for (GList* cell = cells; cell; cell = cell->next)
            g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        // The list belongs to the caller, the cells in it to the combo, so the list alone is
        // freed.
        g_list_free(cells);
        g_signal_connect(c.widget, "changed", G_CALLBACK(OnComboChanged), data);
        break;
    }
    case ControlKind::Trackbar: {
        c.inner = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(c.inner), FALSE);
        gtk_range_set_increments(GTK_RANGE(c.inner), 1, 1);
        c.widget = c.inner;
        g_signal_connect(c.inner, "value-changed", G_CALLBACK(OnScaleChanged), data);
        break;
    }
    case ControlKind::ListView: {
        c.store = gtk_list_store_new(1, G_TYPE_STRING);
        c.inner = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c.store));
        // Drops the creator's reference now that the tree view has its own; the store then goes
        // away together with the view.
        g_object_unref(c.store);
        GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
        gtk_tree_view_append_column(
            GTK_TREE_VIEW(c.inner), gtk_tree_view_column_new_with_attributes("", renderer, "text", 0, nullptr));
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(c.inner), !(style & LVS_NOCOLUMNHEADER));
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
        gtk_tree_selection_set_mode(selection, (style & LVS_SINGLESEL) ? GTK_SELECTION_SINGLE : GTK_SELECTION_MULTIPLE);
        // The selection object raises the signal, not the view, which is why OnListSelection goes
        // back from it to the view to ask Quiet.
        g_signal_connect(selection, "changed", G_CALLBACK(OnListSelection), data);
        c.widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(c.widget), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(c.widget), c.inner);
        // RunDialog shows the outer widget, and gtk_widget_show does not reach its children, so
        // the tree view is shown here.
        gtk_widget_show(c.inner);
        break;
    }
    case ControlKind::Other:
        break;
    }
    if (c.widget) {
        // A control with id 1001 is named "control-1001", a name by which GTK style sheets can
        // select it.
        gtk_widget_set_name(c.widget, ("control-" + std::to_string(id)).c_str());
        if (style & WS_DISABLED)
            gtk_widget_set_sensitive(c.widget, FALSE);
    }
}

// Handles WM_CREATE on the window's thread. The record is built in a local, the GTK thread fills
// in its widgets, and then it is stored, so a lookup does not meet a half-made control.
void CreateWidget(HWND hwnd, const CREATESTRUCTA& cs)
{
    Control c;
    c.parent = cs.hwndParent;
    c.kind = KindOf(LowerName(cs.lpszClass), static_cast<DWORD>(cs.style));
    Dialog* dialog = FindDialog(c.parent);
    // Without a dialog around it or without GTK the control gets a bare record: a combo still
    // keeps its item data and a list view its texts, but nothing is shown.
    if (!dialog || !GtkAvailable()) {
        std::lock_guard<std::mutex> lk(MapsMutex());
        Controls()[hwnd] = c;
        return;
    }
    const DWORD style = static_cast<DWORD>(cs.style);
    const std::string text = cs.lpszName && !IS_INTRESOURCE(cs.lpszName) ? AnsiToUtf8(cs.lpszName) : std::string();
    // For a child window the menu field of the creation data carries the control's id.
    const LONG_PTR id = reinterpret_cast<LONG_PTR>(cs.hMenu);
    if (c.kind == ControlKind::Button && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        dialog->defaultId = static_cast<int>(id);
    if (c.kind == ControlKind::CheckBox)
        c.autoCheck = (style & BS_TYPEMASK) == BS_AUTOCHECKBOX || (style & BS_TYPEMASK) == BS_AUTO3STATE;
    if (c.kind == ControlKind::Radio)
        c.autoCheck = (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
    OnGtk([&] {
        CreateGtkWidget(hwnd, c, style, id);
        if (c.widget)
            SetWidgetText(c, text);
    });
    // From here on the copy in the map is the record; a change to c would be lost.
    Control* stored = nullptr;
    {
        std::lock_guard<std::mutex> lk(MapsMutex());
        stored = &(Controls()[hwnd] = c);
    }
    if (stored->widget)
        PlaceWidget(hwnd, *stored);
}

// The widget whose signals a control's changes raise.
GtkWidget* QuietWidget(const Control& c)
{
    // For a list view the mark has to sit on the tree view, since that is the widget
    // OnListSelection asks about; on the scrolled window around it the mark would go unseen.
    return c.kind == ControlKind::ListView || c.kind == ControlKind::Trackbar ? c.inner : c.widget;
}

// The handlers of the control messages below run on the GTK thread when
// the control has widgets (else on the caller's); nullopt is a message they
// leave to DefWindowProc.

int ComboCount(Control& c)
{
    return static_cast<int>(c.itemData.size());
}

std::optional<LRESULT> ComboMessage(Control& c, UINT msg, WPARAM wParam, LPARAM lParam, const char* wideText)
{
    // Null when the control has no widget. Adding, deleting, counting and item data then still
    // work on itemData alone.
    GtkComboBoxText* combo = c.widget ? GTK_COMBO_BOX_TEXT(c.widget) : nullptr;
    switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        int index = msg == CB_ADDSTRING ? ComboCount(c) : static_cast<int>(wParam);
        // An index out of range appends, -1 included: with three items it becomes 3.
        if (index < 0 || index > ComboCount(c))
            index = ComboCount(c);
        const std::string text = MessageText(lParam, wideText);
        // The data and the widget's row go in at the same index, because one index later serves
        // both CB_GETITEMDATA and CB_GETLBTEXT.
        c.itemData.insert(c.itemData.begin() + index, 0);
        if (combo) {
            Quiet quiet(QuietWidget(c));
            gtk_combo_box_text_insert_text(combo, index, text.c_str());
        }
        return index;
    }
    case CB_DELETESTRING: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= ComboCount(c))
            return CB_ERR;
        c.itemData.erase(c.itemData.begin() + index);
        if (combo) {
            Quiet quiet(QuietWidget(c));
            gtk_combo_box_text_remove(combo, index);
        }
        return ComboCount(c);
    }
    case CB_RESETCONTENT:
        c.itemData.clear();
        if (combo) {
            Quiet quiet(QuietWidget(c));
            gtk_combo_box_text_remove_all(combo);
        }
        return TRUE;
    case CB_GETCOUNT:
        return ComboCount(c);
    case CB_GETCURSEL:
        // GTK answers -1 when nothing is chosen, which is the value of CB_ERR.
        return combo ? gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) : CB_ERR;
    case CB_SETCURSEL: {
        const int index = static_cast<int>(wParam);
        const bool valid = index >= 0 && index < ComboCount(c);
        // An index out of range clears the choice: CB_SETCURSEL with -1 leaves nothing selected
        // and answers CB_ERR.
        if (combo) {
            Quiet quiet(QuietWidget(c));
            gtk_combo_box_set_active(GTK_COMBO_BOX(combo), valid ? index : -1);
        }
        return valid ? index : CB_ERR;
    }
    case CB_GETITEMDATA: {
        const int index = static_cast<int>(wParam);
        return index >= 0 && index < ComboCount(c) ? c.itemData[static_cast<size_t>(index)] : CB_ERR;
    }
    case CB_SETITEMDATA: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= ComboCount(c))
            return CB_ERR;
        c.itemData[static_cast<size_t>(index)] = lParam;
        return TRUE;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
        const int index = static_cast<int>(wParam);
        if (!combo || index < 0 || index >= ComboCount(c))
            return CB_ERR;
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
        GtkTreeIter iter;
        if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index))
            return CB_ERR;
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        // The model hands out its own copy of the text, which has to be freed; the std::string
        // made here outlives it.
        const std::string ansi = Utf8ToAnsi(text ? text : "");
        g_free(text);
        // The terminator is copied too but not counted in the answer, so the buffer must hold one
        // byte more than CB_GETLBTEXTLEN returned.
        if (msg == CB_GETLBTEXT && lParam)
            std::memcpy(reinterpret_cast<char*>(lParam), ansi.c_str(), ansi.size() + 1);
        return static_cast<LRESULT>(ansi.size());
    }
    default:
        return std::nullopt;
    }
}

std::optional<LRESULT> TrackbarMessage(Control& c, UINT msg, LPARAM lParam, DWORD style)
{
    GtkRange* range = c.inner ? GTK_RANGE(c.inner) : nullptr;
    // Gives the widget the recorded range with an upper end at least one above the lower. When a
    // program moves 0..100 to 200..300 by setting the minimum first, the widget has 200..201 until
    // the maximum arrives, while the record keeps the program's own numbers.
    auto applyRange = [&] {
        if (!range)
            return;
        {
            Quiet quiet(QuietWidget(c));
            gtk_range_set_range(range, c.rangeMin, std::max(c.rangeMax, c.rangeMin + 1));
            if (auto* scale = GTK_SCALE(c.inner); scale && (style & TBS_AUTOTICKS)) {
                gtk_scale_clear_marks(scale);
                // One mark for each value, for ranges of up to 100 steps; a wider range has its
                // old marks cleared and gets no new ones.
                for (int v = c.rangeMin; v <= c.rangeMax && c.rangeMax - c.rangeMin <= 100; ++v)
                    gtk_scale_add_mark(scale, v, GTK_POS_TOP, nullptr);
            }
        }
    };
    switch (msg) {
    case TBM_GETPOS:
        return range ? static_cast<LRESULT>(gtk_range_get_value(range) + 0.5) : c.rangeMin;
    case TBM_SETPOS: {
        if (!range)
            return 0;
        // A position beyond the range goes to its nearer end: 15 in a range of 0 to 10 sets 10.
        const int pos = std::clamp(static_cast<int>(lParam), c.rangeMin, c.rangeMax);
        {
            Quiet quiet(QuietWidget(c));
            gtk_range_set_value(range, pos);
        }
        return 0;
    }
    case TBM_SETRANGE:
        // Both ends are signed halves of lParam, so 0xFFFB in the low word means -5.
        c.rangeMin = static_cast<short>(LOWORD(lParam));
        c.rangeMax = static_cast<short>(HIWORD(lParam));
        applyRange();
        return 0;
    case TBM_SETRANGEMIN:
        c.rangeMin = static_cast<int>(lParam);
        applyRange();
        return 0;
    case TBM_SETRANGEMAX:
        c.rangeMax = static_cast<int>(lParam);
        applyRange();
        return 0;
    case TBM_GETRANGEMIN:
        return c.rangeMin;
    case TBM_GETRANGEMAX:
        return c.rangeMax;
    case TBM_SETTICFREQ:
    case TBM_SETPAGESIZE:
    case TBM_SETLINESIZE:
    case TBM_SETTIC:
        return 0;
    default:
        return std::nullopt;
    }
}

int ListCount(Control& c)
{
    return static_cast<int>(c.listData.size());
}

// Fills iter with the row of an item and tells whether there is one. The recorded count is checked
// first, then the store, so an index can fail on either side.
bool ListIter(Control& c, int index, GtkTreeIter* iter)
{
    return c.store && index >= 0 && index < ListCount(c)
        && gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c.store), iter, nullptr, index);
}

// Counts the rows whose selection was read from a widget, so that a test can see through
// ListViewRowsLookedAt whether the kept selection is put to use.
std::atomic<uint64_t> g_ListRowsLookedAt { 0 };

bool ListSelected(Control& c, int index)
{
    ++g_ListRowsLookedAt;
    GtkTreeIter iter;
    if (!c.inner || !ListIter(c, index, &iter))
        return false;
    return gtk_tree_selection_iter_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner)), &iter);
}

std::optional<LRESULT> ListViewMessage(Control& c, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case LVM_GETSTRINGWIDTHA: {
        const char* text = reinterpret_cast<const char*>(lParam);
        if (!text)
            return 0;
        // Without a widget there is no font to measure with, so each byte counts as six pixels:
        // "Name" gives 24.
        if (!c.inner)
            return static_cast<LRESULT>(std::strlen(text)) * FallbackBaseUnitX;
        // The layout takes its font from the tree view, so the text is measured as the rows draw
        // it. The answer holds no cell padding.
        PangoLayout* layout = gtk_widget_create_pango_layout(c.inner, AnsiToUtf8(text).c_str());
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        g_object_unref(layout);
        return width;
    }
    case LVM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= ListCount(c))
            return FALSE;
        // The tree view moves its cursor, and with it the selection, to the
        // next row when the cursor's row goes; the list view keeps the
        // other items' states as they were.
        std::vector<int> selected;
        // Remembers the selected rows by the index they will have afterwards: with 1, 3 and 5
        // selected, deleting 3 leaves 1 and 4.
        for (int i = 0; i < ListCount(c); ++i)
            if (i != index && ListSelected(c, i))
                selected.push_back(i < index ? i : i - 1);
        GtkTreeIter iter;
        // The row is looked up before the records shrink: ListIter checks the index against the
        // count, so for the last item it would fail afterwards.
        const bool shown = ListIter(c, index, &iter);
        c.listData.erase(c.listData.begin() + index);
        c.listText.erase(c.listText.begin() + index);
        if (shown) {
            Quiet quiet(QuietWidget(c));
            gtk_list_store_remove(c.store, &iter);
            GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
            // Clears whatever GTK selected when it moved its cursor, then selects the remembered
            // rows again, all under the same Quiet.
            gtk_tree_selection_unselect_all(selection);
            for (int i : selected)
                if (ListIter(c, i, &iter))
                    gtk_tree_selection_select_iter(selection, &iter);
        }
        return TRUE;
    }
    case LVM_DELETEALLITEMS:
        c.listData.clear();
        c.listText.clear();
        if (c.store) {
            Quiet quiet(QuietWidget(c));
            gtk_list_store_clear(c.store);
        }
        return TRUE;
    case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || !c.inner)
            return FALSE;
        const int index = static_cast<int>(wParam);
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner));
        {
            Quiet quiet(QuietWidget(c));
            for (int i = 0; i < ListCount(c); ++i) {
                // As in Win32, -1 applies the state to all items.
                if (index != -1 && i != index)
                    continue;
                GtkTreeIter iter;
                // Of the state bits, the selection is the one the widget can show; a message that
                // leaves it out of the mask changes nothing and still answers TRUE.
                if (!(item->stateMask & LVIS_SELECTED) || !ListIter(c, i, &iter))
                    continue;
                if (item->state & LVIS_SELECTED)
                    gtk_tree_selection_select_iter(selection, &iter);
                else
                    gtk_tree_selection_unselect_iter(selection, &iter);
            }
        }
        return TRUE;
    }
    default:
        return std::nullopt;
    }
}

// Rows for list views wait here for the GTK thread, which adds all that
// wait in one go: a list of a hundred thousand names added a row at a time,
// each waiting for the GTK thread, held the dialog for twenty seconds.
struct PendingRow {
    GtkListStore* store; // each referenced while it waits
    GtkWidget* view;
    int index;
    std::string text;
};

struct PendingRows {
    std::mutex mutex;
    std::vector<PendingRow> rows;
    // True from the moment a run of AddPendingRows is posted until it takes the rows, so that one
    // run is under way for many rows. Guarded by the mutex together with them.
    bool posted = false;
};

PendingRows& Pending()
{
    static auto* p = new PendingRows;
    return *p;
}

void InsertRow(GtkListStore* store, GtkWidget* view, int index, const std::string& text)
{
    Quiet quiet(view);
    gtk_list_store_insert_with_values(store, nullptr, index, 0, text.c_str(), -1);
}

// On the GTK thread, before any work for the controls queued after the rows.
void AddPendingRows()
{
    std::vector<PendingRow> rows;
    {
        // Rows and flag change under one lock: a row queued after the swap finds the flag cleared
        // and posts a new run, so it is not left waiting.
        std::lock_guard<std::mutex> lk(Pending().mutex);
        rows.swap(Pending().rows);
        Pending().posted = false;
    }
    // The order of queueing is kept, because each index counts the rows inserted before it.
    for (PendingRow& row : rows) {
        InsertRow(row.store, row.view, row.index, row.text);
        // Gives back what QueueRow took. Should the dialog have closed in between, these
        // references kept the view and its store valid up to here.
        g_object_unref(row.view);
        g_object_unref(row.store);
    }
}

void QueueRow(Control& c, int index, std::string text)
{
    // On the GTK thread the row goes straight in, as there is nobody to wait for.
    if (IsGtkThread()) {
        InsertRow(c.store, c.inner, index, text);
        return;
    }
    // The widget may be destroyed before the row's turn comes, so both objects are held until
    // AddPendingRows has used them.
    g_object_ref(c.store);
    g_object_ref(c.inner);
    bool post = false;
    {
        std::lock_guard<std::mutex> lk(Pending().mutex);
        Pending().rows.push_back(PendingRow { c.store, c.inner, index, std::move(text) });
        // The first waiting row posts the run and the ones after it ride along: a thousand rows
        // queued before the GTK thread gets to them make one call.
        post = !Pending().posted;
        Pending().posted = true;
    }
    // Once GTK has stopped (at exit) the rows stay where they are.
    if (post)
        PostToGtkThread(AddPendingRows);
}

// The list view's messages that need nothing of GTK at once, on the
// control's thread: its items are kept here too, and new rows go to the
// widget later (before any other work for it).
std::optional<LRESULT> ListViewRecordMessage(Control& c, UINT msg, WPARAM wParam, LPARAM lParam, const char* wideText)
{
    switch (msg) {
    case LVM_INSERTCOLUMNA:
        // The tree view has its single column from the start, so a new column is answered with
        // index 0 and changes nothing.
        return 0;
    case LVM_SETCOLUMNWIDTH:
        return TRUE;
    case LVM_GETITEMCOUNT:
        return ListCount(c);
    case LVM_INSERTITEMA: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item)
            return -1;
        // An index past the end appends and a negative one goes to the front: with three items, 9
        // becomes 3 and -1 becomes 0.
        int index = std::clamp(item->iItem, 0, ListCount(c));
        // Both records grow here at once, before the widget has the row, so counts and texts asked
        // for next are already right.
        c.listData.insert(c.listData.begin() + index, (item->mask & LVIF_PARAM) ? item->lParam : 0);
        c.listText.insert(c.listText.begin() + index,
            !(item->mask & LVIF_TEXT) || !item->pszText ? std::string()
                : wideText                              ? std::string(wideText)
                                                        : std::string(item->pszText));
        if (c.store)
            QueueRow(c, index,
                (item->mask & LVIF_TEXT) && item->pszText
                    ? MessageText(reinterpret_cast<LPARAM>(item->pszText), wideText)
                    : std::string());
        return index;
    }
    case LVM_GETITEMTEXTA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        const int index = static_cast<int>(wParam);
        if (!item || !item->pszText || item->cchTextMax <= 0 || index < 0 || index >= ListCount(c))
            return 0;
        const std::string& ansi = c.listText[static_cast<size_t>(index)];
        // Cut to leave a byte for the terminator: with cchTextMax 5, "Clouds" comes back as "Clou"
        // and the answer is 4.
        const size_t n = std::min(ansi.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, ansi.data(), n);
        item->pszText[n] = 0;
        return static_cast<LRESULT>(n);
    }
    default:
        return std::nullopt;
    }
}

// The selected items, looked up in one go: a dialog asks for them an item
// at a time (LVM_GETNEXTITEM), and a look at the widget each time held the
// dialog for seconds when all of a hundred thousand items were selected.
const std::vector<int>& SelectedItems(Control& c)
{
    // The kept list stands as long as no message marked it stale and the counter has not moved, so
    // walking through the selected items costs one look at the widget.
    if (c.selectionKnown && c.selectionSeen == g_SelectionChanges.load())
        return c.selectedItems;
    c.selectedItems.clear();
    // Holds for a control without a widget, where the list is simply empty; otherwise the GTK part
    // reads the counter again.
    c.selectionSeen = g_SelectionChanges.load();
    if (c.inner)
        OnGtk([&] {
            // Read here, where the selection changes: a change after it counts.
            c.selectionSeen = g_SelectionChanges.load();
            g_ListRowsLookedAt += static_cast<uint64_t>(ListCount(c));
            GList* rows
                = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(c.inner)), nullptr);
            for (GList* row = rows; row; row = row->next) {
                const gint* indices = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(row->data));
                if (indices && indices[0] >= 0 && indices[0] < ListCount(c))
                    c.selectedItems.push_back(indices[0]);
            }
            g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
        });
    // ListViewSelectionMessage searches the list by halves, which needs ascending order.
    std::sort(c.selectedItems.begin(), c.selectedItems.end());
    c.selectionKnown = true;
    return c.selectedItems;
}

// Answers questions about the selection on the control's thread. Any message it does not answer
// passes on as nullopt, after marking the kept list stale unless it is known to just read.
std::optional<LRESULT> ListViewSelectionMessage(Control& c, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case LVM_GETSELECTEDCOUNT:
        return static_cast<LRESULT>(SelectedItems(c).size());
    case LVM_GETITEMSTATE: {
        const std::vector<int>& selected = SelectedItems(c);
        // The answer holds the selection bit alone, and that only when the mask in lParam asks for
        // it.
        return std::binary_search(selected.begin(), selected.end(), static_cast<int>(wParam))
            ? (LVIS_SELECTED & static_cast<UINT>(lParam))
            : 0;
    }
    case LVM_GETNEXTITEM: {
        const int after = static_cast<int>(wParam);
        // Without the selection flag the next item is simply the next index, so a search begun
        // with -1 starts at 0.
        if (!(lParam & LVNI_SELECTED)) {
            const int next = std::max(after + 1, 0);
            return next < ListCount(c) ? next : -1;
        }
        const std::vector<int>& selected = SelectedItems(c);
        // With 2, 5 and 9 selected, a search after -1 finds 2, after 5 finds 9, and after 9
        // answers -1.
        const auto next = std::upper_bound(selected.begin(), selected.end(), after);
        return next == selected.end() ? -1 : *next;
    }
    // These two leave the selection alone, so the kept list survives a dialog that asks for each
    // selected item's text in turn.
    case LVM_GETITEMCOUNT:
    case LVM_GETITEMTEXTA:
        return std::nullopt;
    default:
        // Anything else may change the items or their selection.
        c.selectionKnown = false;
        return std::nullopt;
    }
}

// Window procedure of the controls. WM_CREATE makes the record; GTK's signals and messages common
// to all kinds come next; then the list view's handlers that work on the control's own thread;
// what remains goes to the kind's handler on the GTK thread.
LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CREATE) {
        CreateWidget(hwnd, *reinterpret_cast<const CREATESTRUCTA*>(lParam));
        return 0;
    }
    // There is no record before WM_CREATE and after WM_DESTROY; messages at those times get the
    // default treatment.
    Control* c = FindControl(hwnd);
    if (!c)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == SignalMessage())
        return OnSignal(hwnd, *c, static_cast<Signal>(wParam), lParam);
    // A copy, since WM_DESTROY erases the record and needs the widget after that.
    GtkWidget* widget = c->widget;
    switch (msg) {
    case WM_SETTEXT: {
        const std::string utf8 = MessageText(lParam);
        // The window keeps the ANSI text, which WM_GETTEXT returns, while the widget gets the
        // UTF-8 form with characters the code page may lack.
        DefWindowProcA(hwnd, msg, wParam, lParam);
        if (widget)
            OnGtk([&] { SetWidgetText(*c, utf8); });
        return TRUE;
    }
    case WM_ENABLE:
        if (widget)
            OnGtk([&] { gtk_widget_set_sensitive(widget, wParam ? TRUE : FALSE); });
        return 0;
    case WM_SHOWWINDOW:
        if (widget)
            OnGtk([&] { gtk_widget_set_visible(widget, wParam ? TRUE : FALSE); });
        return 0;
    case WM_MOVE:
    case WM_SIZE:
        PlaceWidget(hwnd, *c);
        return 0;
    case WM_DESTROY: {
        {
            // The record goes first, so a signal still on its way finds no control, and the lock
            // is released before waiting for the GTK thread.
            std::lock_guard<std::mutex> lk(MapsMutex());
            Controls().erase(hwnd);
        }
        if (widget)
            OnGtk([&] { gtk_widget_destroy(widget); });
        return 0;
    }
    case BM_GETCHECK: {
        bool checked = false;
        if ((c->kind == ControlKind::CheckBox || c->kind == ControlKind::Radio) && widget)
            OnGtk([&] { checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)); });
        return checked ? BST_CHECKED : BST_UNCHECKED;
    }
    case BM_SETCHECK:
        if ((c->kind == ControlKind::CheckBox || c->kind == ControlKind::Radio) && widget)
            OnGtk([&] {
                // Setting the state from the program must not send BN_CLICKED; BM_CLICK below has
                // no such guard, because there the notification is wanted.
                Quiet quiet(widget);
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), wParam == BST_CHECKED);
            });
        return 0;
    case BM_CLICK:
        // The click's notification is sent when the GTK part returns.
        if (widget)
            OnGtk([&] { gtk_button_clicked(GTK_BUTTON(widget)); });
        return 0;
    default:
        break;
    }
    // Read here because the variable is per thread: the handler below may run on the GTK thread,
    // where it would be null.
    const char* wideText = t_utf8Text;
    if (c->kind == ControlKind::ListView) {
        // The selection handler has to see a message before the record handler does:
        // LVM_INSERTITEMA is answered by the latter, and were it asked first, the kept selection
        // would not be marked stale and its indices would be off.
        if (const std::optional<LRESULT> answered = ListViewSelectionMessage(*c, msg, wParam, lParam))
            return *answered;
        if (const std::optional<LRESULT> answered = ListViewRecordMessage(*c, msg, wParam, lParam, wideText))
            return *answered;
    }
    // Looked up before the switch of threads, so the work on the GTK thread gets the style as a
    // plain value.
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    std::optional<LRESULT> result;
    auto handle = [&] {
        switch (c->kind) {
        case ControlKind::Combo:
            result = ComboMessage(*c, msg, wParam, lParam, wideText);
            break;
        case ControlKind::Trackbar:
            result = TrackbarMessage(*c, msg, lParam, style);
            break;
        case ControlKind::ListView:
            result = ListViewMessage(*c, msg, wParam, lParam);
            break;
        default:
            break;
        }
    };
    if (widget)
        OnGtk(handle);
    else
        handle();
    // With no answer from the handler, DefWindowProcA runs back on the control's own thread.
    return result ? *result : DefWindowProcA(hwnd, msg, wParam, lParam);
}

gboolean OnDialogDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    DeliverFromGtk(static_cast<HWND>(data), WM_CLOSE, 0, 0);
    // TRUE keeps GTK from destroying the window itself; the dialog gets WM_CLOSE and decides.
    return TRUE;
}

gboolean OnDialogKey(GtkWidget* window, GdkEventKey* event, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    if (event->keyval == GDK_KEY_Escape) {
        DeliverFromGtk(hwnd, SignalMessage(), WPARAM(Signal::Escape), 0);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        // Enter on a push button presses that button; elsewhere the default one.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        // In GTK check boxes and radio buttons are buttons as well, so toggle buttons are left
        // out: Enter on one of them goes to the dialog's default button.
        if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus))
            return FALSE;
        DeliverFromGtk(hwnd, SignalMessage(), WPARAM(Signal::Enter), 0);
        return TRUE;
    }
    // FALSE hands the key on to GTK, which moves the focus or types with it.
    return FALSE;
}

// Escape and Enter in a dialog box, on its thread.
void OnDialogSignal(HWND hwnd, Signal signal)
{
    if (signal == Signal::Escape) {
        // The command is sent whether or not the dialog has a button of that id; without one its
        // handle is null.
        SendMessageA(
            hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return;
    }
    Dialog* d = FindDialog(hwnd);
    if (signal != Signal::Enter || !d)
        return;
    const int id = d->defaultId;
    HWND button = GetDlgItem(hwnd, id);
    // A disabled default button cannot be pressed with the mouse, so Enter does nothing either.
    if (button && !IsWindowEnabled(button))
        return;
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Offers each message to the program's dialog procedure first and turns to DefDlgProcA when that
// returns zero. GTK's own signals for Escape and Enter are taken out before and do not reach the
// procedure as such.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == SignalMessage()) {
        OnDialogSignal(hwnd, static_cast<Signal>(wParam));
        return 0;
    }
    // The first chance to tie the procedure to the window, so that messages sent during creation
    // already reach it. The pending value is cleared at once, or a window created by one of those
    // messages would take it too.
    if (msg == WM_NCCREATE && t_pendingProc) {
        {
            std::lock_guard<std::mutex> lk(MapsMutex());
            Dialogs()[hwnd].proc = t_pendingProc;
        }
        SetWindowLongPtrA(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_pendingProc));
        t_pendingProc = nullptr;
    }
    Dialog* d = FindDialog(hwnd);
    DLGPROC proc = d ? d->proc : nullptr;
    if (proc) {
        // Cleared beforehand, so a procedure that handles a message without setting a result
        // answers 0 and not the result of an earlier message.
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        if (handled) {
            // For these three messages the procedure's return value is itself the answer, a brush
            // for the colour messages. For others it says just that the message was handled, and
            // the answer lies in DWLP_MSGRESULT.
            switch (msg) {
            case WM_INITDIALOG:
            case WM_CTLCOLORSTATIC:
            case WM_CTLCOLORDLG:
                return handled;
            default:
                return GetWindowLongPtrA(hwnd, DWLP_MSGRESULT);
            }
        }
    }
    return DefDlgProcA(hwnd, msg, wParam, lParam);
}

// One template, whatever its form.
struct TemplateItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string className;
    std::string text; // UTF-8
    // Stays zero when the class was given by name.
    WORD classOrdinal = 0;
};

// Positions and sizes are still in dialog units here; RunDialog turns them into pixels.
struct ParsedTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string title;
    std::vector<TemplateItem> items;
};

// Walks through the packed fields of a dialog template. Every read moves the position on, so
// unwanted fields must be read or skipped in their order as well. Values are copied out with
// memcpy, which works at addresses that are not aligned.
class TemplateReader {
public:
    explicit TemplateReader(const BYTE* p)
        : m_Start(p)
        , m_Pos(p)
    {
    }
    WORD Word()
    {
        WORD v;
        std::memcpy(&v, m_Pos, 2);
        m_Pos += 2;
        return v;
    }
    DWORD Dword()
    {
        DWORD v;
        std::memcpy(&v, m_Pos, 4);
        m_Pos += 4;
        return v;
    }
    short Short() { return static_cast<short>(Word()); }
    void Skip(size_t n) { m_Pos += n; }
    void AlignDword()
    {
        // Counted from the start of the template: position 22 moves to 24, and 24 stays.
        while ((m_Pos - m_Start) % 4)
            ++m_Pos;
    }
    std::string String()
    {
        // UTF-16 code units, surrogate pairs included, to UTF-8.
        std::string out;
        // Reads up to the zero unit and past it, so the position ends at the field that follows.
        for (WORD c = Word(); c; c = Word()) {
            uint32_t cp = c;
            if (c >= 0xD800 && c < 0xDC00) {
                WORD low;
                std::memcpy(&low, m_Pos, 2);
                // The second half is looked at before the position moves, so a unit that does not
                // belong to the pair stays for the next round. The pair D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                if (low >= 0xDC00 && low < 0xE000) {
                    m_Pos += 2;
                    cp = 0x10000 + ((c - 0xD800u) << 10) + (low - 0xDC00u);
                }
            }
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                // Two bytes carry eleven bits: U+00E9 becomes C3 A9.
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        return out;
    }
    // A string or an ordinal; the ordinal goes to `ordinal`.
    std::string NameOrOrdinal(WORD* ordinal)
    {
        WORD first;
        std::memcpy(&first, m_Pos, 2);
        // One zero word stands for an absent entry and is all it takes up.
        if (first == 0) {
            m_Pos += 2;
            return std::string();
        }
        // The marker says that the next word is an ordinal; the name then comes back empty and the
        // caller looks at the ordinal.
        if (first == 0xFFFF) {
            m_Pos += 2;
            *ordinal = Word();
            return std::string();
        }
        // The first word was only looked at, so String reads it again as the first character.
        return String();
    }

private:
    const BYTE* m_Start;
    const BYTE* m_Pos;
};

ParsedTemplate ParseTemplate(const DLGTEMPLATE* tmpl)
{
    ParsedTemplate t;
    TemplateReader r(reinterpret_cast<const BYTE*>(tmpl));
    const WORD version = r.Word();
    const WORD signature = r.Word();
    // The extended form begins with version 1 and the signature 0xFFFF. In the plain form the same
    // four bytes are the style.
    const bool extended = version == 1 && signature == 0xFFFF;
    WORD count;
    if (extended) {
        r.Dword(); // help id
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        // Starts over, because the two words read as version and signature are the style here.
        TemplateReader again(reinterpret_cast<const BYTE*>(tmpl));
        t.style = again.Dword();
        t.exStyle = again.Dword();
        r = again;
    }
    count = r.Word();
    t.x = r.Short();
    t.y = r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    WORD ordinal = 0;
    r.NameOrOrdinal(&ordinal); // menu
    r.NameOrOrdinal(&ordinal); // class
    t.title = r.String();
    // The font fields exist only with this style bit. Their values are not used, as GTK draws with
    // its own font, but they have to be passed to get to the items.
    if (t.style & DS_SETFONT) {
        r.Word(); // point size
        if (extended) {
            r.Word(); // weight
            r.Skip(2); // italic, character set
        }
        r.String(); // face name
    }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts at a multiple of four bytes; without this step an odd-length text
        // before it would shift all its fields.
        r.AlignDword();
        TemplateItem item;
        if (extended) {
            r.Dword(); // help id
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        // The id has 32 bits in the extended form and 16 in the plain one; reading the wrong width
        // would shift everything after it.
        item.id = extended ? r.Dword() : r.Word();
        item.className = r.NameOrOrdinal(&item.classOrdinal);
        WORD textOrdinal = 0;
        item.text = r.NameOrOrdinal(&textOrdinal);
        const WORD extra = r.Word();
        r.Skip(extra);
        // The standard classes come as ordinals, which are turned into names so that creating the
        // window works one way for both forms. An ordinal not listed becomes Static.
        if (item.className.empty()) {
            switch (item.classOrdinal) {
            case 0x0080:
                item.className = "Button";
                break;
            case 0x0081:
                item.className = "Edit";
                break;
            case 0x0082:
                item.className = "Static";
                break;
            case 0x0083:
                item.className = "ListBox";
                break;
            case 0x0084:
                item.className = "ScrollBar";
                break;
            case 0x0085:
                item.className = "ComboBox";
                break;
            default:
                item.className = "Static";
                break;
            }
        }
        t.items.push_back(std::move(item));
    }
    return t;
}

// The dialog base units as Windows computes them from a dialog's font (the
// average width of the 52 Latin letters, halved and rounded, and the font's
// height), here from the font GTK draws the controls with: the template's
// rectangles then grow with the text they hold. Measured once.
struct BaseUnits {
    int x = FallbackBaseUnitX;
    int y = FallbackBaseUnitY;
};

BaseUnits DialogBaseUnits()
{
    static std::once_flag once;
    static BaseUnits units;
    // The first caller measures and others wait for it. If GTK is not available at that moment,
    // the fallback units stay for the life of the process.
    std::call_once(once, [] {
        if (!GtkAvailable())
            return;
        OnGtk([] {
            GtkWidget* label = gtk_label_new("");
            // The label goes into no container, so its floating reference is made a real one here
            // and given back below.
            g_object_ref_sink(label);
            PangoLayout* layout
                = gtk_widget_create_pango_layout(label, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
            int width = 0;
            int height = 0;
            pango_layout_get_pixel_size(layout, &width, &height);
            g_object_unref(layout);
            gtk_widget_destroy(label);
            g_object_unref(label);
            if (width > 0 && height > 0) {
                // Dividing by 26 gives twice the average of the 52 letters, and the rest rounds
                // the half: a width of 338 gives 13 and then 7, a width of 312 gives 12 and then
                // 6.
                units.x = (width / 26 + 1) / 2;
                units.y = height;
            }
        });
    });
    return units;
}

// Four horizontal units make one base width. Multiplying first keeps the fraction until the end:
// 50 units at a base of 7 are 350 / 4 = 87 pixels.
int UnitsToX(int units)
{
    return units * DialogBaseUnits().x / 4;
}

// Eight vertical units make one base height: 14 units at a base of 16 are 28 pixels.
int UnitsToY(int units)
{
    return units * DialogBaseUnits().y / 8;
}

// Runs this thread's messages until the dialog ends; GTK runs on its own
// thread meanwhile and posts what the user does.
void RunModalLoop(HWND hwnd)
{
    for (;;) {
        // Looked up in every round, because the message just dispatched may have ended the dialog
        // or removed its record.
        Dialog* d = FindDialog(hwnd);
        if (!d || d->ended)
            return;
        MSG m;
        // Takes messages for all windows of the thread, so its other windows go on working while
        // the dialog is open.
        const BOOL got = GetMessageA(&m, nullptr, 0, 0);
        if (got <= 0) {
            // WM_QUIT was meant for the program's own loop, so it is posted again for that loop to
            // find.
            if (got == 0)
                PostQuitMessage(static_cast<int>(m.wParam));
            if ((d = FindDialog(hwnd)))
                d->ended = true;
            return;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

} // namespace

WNDPROC ControlClassProc()
{
    return ControlProc;
}

WNDPROC DialogClassProc()
{
    return DialogWindowProc;
}

// Null for a window that is no dialog, or whose GTK window is not made yet; callers then leave out
// the GTK part.
GtkWidget* DialogGtkWindow(HWND hwnd)
{
    Dialog* d = FindDialog(hwnd);
    return d ? d->window : nullptr;
}

// Creates the dialog's window, then its GTK window, then the controls, whose widgets need the
// layout in it. WM_INITDIALOG is sent before anything shows, the modal loop runs, and everything
// is taken down again. Returns the value given to EndDialog, or -1 if the dialog could not be
// made.
INT_PTR RunDialog(HINSTANCE instance, const DLGTEMPLATE* tmpl, HWND owner, DLGPROC proc, LPARAM param)
{
    if (!tmpl) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const ParsedTemplate t = ParseTemplate(tmpl);
    if (!GtkAvailable()) {
        std::fprintf(stderr, "[%s] no display: the dialog box cannot be shown\n", t.title.c_str());
        SetLastErrorValue(ERROR_NOT_SUPPORTED);
        return -1;
    }
    if (owner && !IsWindow(owner))
        owner = nullptr;
    // The top-level window is the one to disable and to stay above, even if the caller names a
    // control in it.
    HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;

    // Visibility is held back so that WM_INITDIALOG can fill the controls first. A dialog run here
    // is a window of its own, whatever the template says about being a child.
    const DWORD style = (t.style & ~(WS_VISIBLE | WS_CHILD | DS_CONTROL)) | WS_POPUP;
    RECT rc = { 0, 0, UnitsToX(t.cx), UnitsToY(t.cy) };
    // The template's size is that of the client area. It is kept for the GTK layout before
    // AdjustWindowRectEx adds the frame to the rectangle.
    const int clientWidth = rc.right;
    const int clientHeight = rc.bottom;
    AdjustWindowRectEx(&rc, style, FALSE, t.exStyle);
    t_pendingProc = proc;
    HWND hwnd = CreateWindowExA(t.exStyle, "#32770", Utf8ToAnsi(t.title).c_str(), style, UnitsToX(t.x), UnitsToY(t.y),
        rc.right - rc.left, rc.bottom - rc.top, root, nullptr, instance, nullptr);
    // Cleared here too, in case creation failed before WM_NCCREATE took it; the next dialog window
    // of this thread would otherwise get the wrong procedure.
    t_pendingProc = nullptr;
    if (!hwnd)
        return -1;
    Dialog* d = nullptr;
    {
        std::lock_guard<std::mutex> lk(MapsMutex());
        d = &Dialogs()[hwnd];
    }
    d->proc = proc;
    // There is a GTK parent only when the owner is itself a dialog of this file; under any other
    // owner the dialog is centred on the screen.
    GtkWidget* parent = root ? DialogGtkWindow(root) : nullptr;
    OnGtk([&] {
        d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(d->window, "dialog");
        gtk_window_set_title(GTK_WINDOW(d->window), t.title.c_str());
        gtk_window_set_resizable(GTK_WINDOW(d->window), FALSE);
        gtk_window_set_modal(GTK_WINDOW(d->window), TRUE);
        if (t.exStyle & WS_EX_TOOLWINDOW)
            gtk_window_set_type_hint(GTK_WINDOW(d->window), GDK_WINDOW_TYPE_HINT_DIALOG);
        if (parent) {
            gtk_window_set_transient_for(GTK_WINDOW(d->window), GTK_WINDOW(parent));
            gtk_window_set_position(GTK_WINDOW(d->window), GTK_WIN_POS_CENTER_ON_PARENT);
        } else {
            gtk_window_set_position(GTK_WINDOW(d->window), GTK_WIN_POS_CENTER);
        }
        d->fixed = gtk_layout_new(nullptr, nullptr);
        gtk_layout_set_size(GTK_LAYOUT(d->fixed), static_cast<guint>(clientWidth), static_cast<guint>(clientHeight));
        // A window that cannot be resized takes its size from what its content asks for, so the
        // layout has to ask for the template's size.
        gtk_widget_set_size_request(d->fixed, clientWidth, clientHeight);
        gtk_container_add(GTK_CONTAINER(d->window), d->fixed);
        gtk_widget_show(d->fixed);
        g_signal_connect(d->window, "delete-event", G_CALLBACK(OnDialogDelete), hwnd);
        g_signal_connect(d->window, "key-press-event", G_CALLBACK(OnDialogKey), hwnd);
    });

    for (const TemplateItem& item : t.items) {
        // Placed inside the dialog whatever the template's style says; its WM_CREATE builds the
        // widget during this call.
        const DWORD itemStyle = item.style | WS_CHILD;
        HWND control = CreateWindowExA(item.exStyle, item.className.c_str(), Utf8ToAnsi(item.text).c_str(), itemStyle,
            UnitsToX(item.x), UnitsToY(item.y), UnitsToX(item.cx), UnitsToY(item.cy), hwnd,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
        // New GTK widgets are hidden, so a control without WS_VISIBLE stays so until a
        // WM_SHOWWINDOW shows it.
        if (Control* c = control ? FindControl(control) : nullptr; c && c->widget && (itemStyle & WS_VISIBLE)) {
            GtkWidget* widget = c->widget;
            OnGtk([&] { gtk_widget_show(widget); });
        }
    }

    // Remembered, so that an owner that was disabled before, perhaps by another dialog, is not
    // enabled at the end.
    const bool ownerEnabled = root && IsWindowEnabled(root);
    if (ownerEnabled)
        EnableWindow(root, FALSE);
    HWND firstControl = GetTopWindow(hwnd);
    SendMessageA(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), param);
    // The procedure may already have called EndDialog in WM_INITDIALOG; the dialog is then not
    // shown at all.
    if (Dialog* alive = FindDialog(hwnd); alive && !alive->ended) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        GtkWidget* window = alive->window;
        OnGtk([&] {
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
        });
        RunModalLoop(hwnd);
    }
    // Stays 0 when the loop ended through WM_QUIT without a call to EndDialog.
    INT_PTR result = 0;
    if (Dialog* ended = FindDialog(hwnd))
        result = ended->result;
    // Fetched while the record exists, since the record is erased before the GTK window is
    // destroyed.
    GtkWidget* window = DialogGtkWindow(hwnd);
    // Enabled before the dialog is destroyed, because in Win32 a disabled owner cannot take over
    // the activation and another program's window would come forward.
    if (ownerEnabled)
        EnableWindow(root, TRUE);
    // The controls get their WM_DESTROY in this call and destroy their own widgets, so the GTK
    // window that holds them has to go after it.
    DestroyWindow(hwnd);
    {
        std::lock_guard<std::mutex> lk(MapsMutex());
        Dialogs().erase(hwnd);
    }
    if (window)
        OnGtk([&] { gtk_widget_destroy(window); });
    return result;
}

namespace testing {
// Returns the text the widget really shows, not the one the window keeps: the title for a dialog,
// the chosen entry for a combo, and an empty string where there is no widget.
std::string DialogControlText(HWND control)
{
    Control* c = FindControl(control);
    Dialog* d = FindDialog(control);
    std::string result;
    if (d && d->window) {
        GtkWidget* window = d->window;
        OnGtk([&] { result = gtk_window_get_title(GTK_WINDOW(window)); });
        return result;
    }
    if (d || !c || !c->widget)
        return result;
    OnGtk([&] {
        const char* text = nullptr;
        switch (c->kind) {
        case ControlKind::Button:
        case ControlKind::CheckBox:
        case ControlKind::Radio:
            // The label's text comes without the mnemonic marker: a button made from "&Save"
            // answers "Save".
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(c->widget)); label && GTK_IS_LABEL(label))
                text = gtk_label_get_text(GTK_LABEL(label));
            break;
        case ControlKind::GroupBox:
            text = gtk_frame_get_label(GTK_FRAME(c->widget));
            break;
        case ControlKind::Static:
            text = gtk_label_get_text(GTK_LABEL(c->inner));
            break;
        case ControlKind::Combo: {
            gchar* active = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c->widget));
            result = active ? active : "";
            g_free(active);
            return;
        }
        default:
            break;
        }
        result = text ? text : "";
    });
    return result;
}
// Reports where GTK placed the control and how wide its text would like to be, so a test can
// compare the two. Returns false and leaves the structure alone for a control that is hidden or
// has no widget.
bool DialogControlLayout(HWND control, ControlLayout* layout)
{
    Control* c = FindControl(control);
    if (!c || !c->widget || !layout)
        return false;
    bool shown = false;
    OnGtk([&] {
        if (!gtk_widget_get_visible(c->widget))
            return;
        GtkAllocation a;
        gtk_widget_get_allocation(c->widget, &a);
        layout->allocated = { a.x, a.y, a.x + a.width, a.y + a.height };
        GtkWidget* label = nullptr;
        switch (c->kind) {
        case ControlKind::Button:
        case ControlKind::CheckBox:
        case ControlKind::Radio:
            label = gtk_bin_get_child(GTK_BIN(c->widget));
            break;
        case ControlKind::GroupBox:
            label = gtk_frame_get_label_widget(GTK_FRAME(c->widget));
            break;
        case ControlKind::Static:
            label = c->inner;
            break;
        default:
            break;
        }
        layout->textWidth = 0;
        if (label && GTK_IS_LABEL(label)) {
            // The text's own width plus what the control puts around it
            // (a check box's mark, a button's padding).
            PangoLayout* text = gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label)));
            int width = 0;
            int height = 0;
            pango_layout_get_pixel_size(text, &width, &height);
            g_object_unref(text);
            GtkAllocation inner;
            gtk_widget_get_allocation(label, &inner);
            // In a button 80 wide with 60 for its label, a text of 70 needs 70 + 20 = 90, which is
            // more than 80 and so does not fit. A group box's label is measured alone, as the
            // frame's width is no padding.
            layout->textWidth = width + (c->kind == ControlKind::GroupBox ? 0 : a.width - inner.width);
        }
        shown = true;
    });
    return shown;
}

// Writes the dialog's picture as a PNG file. Returns false if the dialog has no GTK window, that
// window has no window on the screen yet, or the file could not be written.
bool SaveDialogPicture(HWND dialog, const std::string& path)
{
    Dialog* d = FindDialog(dialog);
    if (!d || !d->window)
        return false;
    bool saved = false;
    GtkWidget* window = d->window;
    OnGtk([&] {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (!gdk)
            return;
        // Lets GTK finish the layout and drawing it still has waiting, so the picture does not
        // show an older state.
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        GdkPixbuf* picture
            = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
        if (!picture)
            return;
        saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr) != FALSE;
        g_object_unref(picture);
    });
    return saved;
}

uint64_t ListViewRowsLookedAt()
{
    return g_ListRowsLookedAt.load();
}

// Reads the row from the widget's store and not from listText, so it shows whether queued rows
// have arrived and in which order.
std::string ListViewItemText(HWND control, int index)
{
    Control* c = FindControl(control);
    std::string result;
    if (!c || !c->store)
        return result;
    OnGtk([&] {
        GtkTreeIter iter;
        if (!ListIter(*c, index, &iter))
            return;
        gchar* text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(c->store), &iter, 0, &text, -1);
        result = text ? text : "";
        g_free(text);
    });
    return result;
}
} // namespace testing

} // namespace platform::user

using namespace platform::user;

extern "C" {

// Finds the template among the module's resources; if any of the three steps fails, the error is
// set and no window is made.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param)
{
    HRSRC resource = FindResourceA(instance, name, RT_DIALOG);
    HGLOBAL data = resource ? LoadResource(instance, resource) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) {
        SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    return RunDialog(instance, static_cast<const DLGTEMPLATE*>(bytes), owner, proc, param);
}

INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA tmpl, HWND owner, DLGPROC proc, LPARAM param)
{
    return RunDialog(instance, tmpl, owner, proc, param);
}

// Marks the dialog as ended and hides it, but destroys nothing: RunDialog does that once its loop
// has stopped. Dialog code that runs on after this call can therefore still use its controls.
BOOL WINAPI EndDialog(HWND hwnd, INT_PTR result)
{
    Dialog* d = FindDialog(hwnd);
    if (!d) {
        SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    if (GtkWidget* window = d->window)
        OnGtk([&] { gtk_widget_hide(window); });
    // Wakes the modal loop, should it wait for a message.
    PostMessageA(hwnd, WM_NULL, 0, 0);
    return TRUE;
}

// What a dialog does with messages its procedure did not handle. Titles, showing and enabling are
// passed on to the GTK window; the rest goes to DefWindowProcA.
LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE:
        // Closing is turned into Cancel and the window is not destroyed, so the dialog stays open
        // unless its procedure calls EndDialog.
        SendMessageA(
            hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return 0;
    case WM_SETTEXT: {
        // The title is kept in two forms, as for a control: ANSI in the window, UTF-8 in the GTK
        // window.
        const std::string utf8 = MessageText(lParam);
        DefWindowProcA(hwnd, msg, wParam, lParam);
        if (GtkWidget* window = DialogGtkWindow(hwnd))
            OnGtk([&] { gtk_window_set_title(GTK_WINDOW(window), utf8.c_str()); });
        return TRUE;
    }
    case WM_SHOWWINDOW:
        if (GtkWidget* window = DialogGtkWindow(hwnd))
            OnGtk([&] { gtk_widget_set_visible(window, wParam ? TRUE : FALSE); });
        return 0;
    case WM_ENABLE:
        if (GtkWidget* window = DialogGtkWindow(hwnd))
            OnGtk([&] { gtk_widget_set_sensitive(window, wParam ? TRUE : FALSE); });
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The window is not looked at, because all dialogs share the base units measured once in
// DialogBaseUnits.
BOOL WINAPI MapDialogRect(HWND, LPRECT rc)
{
    if (!rc)
        return FALSE;
    rc->left = UnitsToX(rc->left);
    rc->right = UnitsToX(rc->right);
    rc->top = UnitsToY(rc->top);
    rc->bottom = UnitsToY(rc->bottom);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits(void)
{
    const BaseUnits units = DialogBaseUnits();
    return MAKELONG(units.x, units.y);
}

int WINAPI GetDlgCtrlID(HWND hwnd)
{
    auto w = GetWindowOrFail(hwnd);
    // A window without a parent has no control id, so the answer is 0.
    if (!w || !w->parent)
        return 0;
    return static_cast<int>(w->id);
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(dlg, id);
    return control ? SendMessageA(control, msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text)
{
    HWND control = GetDlgItem(dlg, id);
    return control ? SetWindowTextA(control, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR text, int max)
{
    HWND control = GetDlgItem(dlg, id);
    if (!control) {
        // A missing control leaves an empty string behind, so a caller that ignores the result
        // does not read an unset buffer.
        if (text && max > 0)
            text[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, text, max));
}

BOOL WINAPI CheckDlgButton(HWND dlg, int id, UINT check)
{
    HWND control = GetDlgItem(dlg, id);
    if (!control)
        return FALSE;
    SendMessageA(control, BM_SETCHECK, check, 0);
    return TRUE;
}

// A missing control answers 0, the same as an unchecked one.
UINT WINAPI IsDlgButtonChecked(HWND dlg, int id)
{
    HWND control = GetDlgItem(dlg, id);
    return control ? static_cast<UINT>(SendMessageA(control, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_SETTEXT:
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const std::string utf8 = Utf16ToUtf8(reinterpret_cast<const WCHAR*>(lParam));
        const std::string ansi = Utf8ToAnsi(utf8);
        // The former value is put back afterwards, because a procedure may send another wide
        // message while it handles this one. Both strings live in this frame, which lasts until
        // the message has been answered.
        const char* previous = t_utf8Text;
        t_utf8Text = utf8.c_str();
        const LRESULT r = SendMessageA(hwnd, msg, wParam, reinterpret_cast<LPARAM>(ansi.c_str()));
        t_utf8Text = previous;
        return r;
    }
    default:
        // The other messages go on unchanged, with no conversion of any text lParam may point to.
        return SendMessageA(hwnd, msg, wParam, lParam);
    }
}

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    if (!GetWindowOrFail(hwnd))
        return FALSE;
    // A null text clears the window's text, by way of an empty string that SendMessageW can
    // convert.
    static const WCHAR empty[1] = { 0 };
    return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : empty)));
}

BOOL WINAPI SetDlgItemTextW(HWND dlg, int id, LPCWSTR text)
{
    HWND control = GetDlgItem(dlg, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    // Has nothing to set up; it checks that the caller's structure has the expected size and
    // ignores which classes are asked for.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

void WINAPI InitCommonControls(void) { }

} // extern "C"
