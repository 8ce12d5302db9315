// Message boxes as GTK message dialogs; without a display the text goes to
// stderr and the default button answers. The dialog lives on the GTK thread
// (gtk_bridge.h); while it is up the caller's thread runs its messages, as
// the modal loop of a message box does on Windows: its other windows paint,
// take their timers and posted messages (a close asked by the end of the
// session among them), its owner stays disabled. The owner's destruction or
// WM_QUIT ends the box as closing it does.
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include <gtk/gtk.h>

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

namespace {

struct BoxRun {
    GtkModalEnd end;
    int escape = IDCANCEL;
    DWORD caller = 0;
    GtkWidget* box = nullptr; // on the GTK thread only; null once answered
};

void OnBoxResponse(GtkDialog* box, gint response, gpointer data)
{
    auto* run = static_cast<BoxRun*>(data);
    const int answer = response > 0 ? response : run->escape;
    const DWORD caller = run->caller; // run is gone once the caller sees the end
    run->box = nullptr;
    gtk_widget_destroy(GTK_WIDGET(box));
    run->end.Finish(answer);
    WakeThread(caller);
}

} // namespace

int GtkMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    auto buttons = ButtonsOf(type);
    size_t def = (type & MB_DEFMASK) >> 8;
    if (def >= buttons.size())
        def = 0;
    if (!GtkAvailable()) {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
        return buttons[def].id;
    }
    GtkMessageType kind = GTK_MESSAGE_INFO;
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        kind = GTK_MESSAGE_ERROR;
        break;
    case MB_ICONEXCLAMATION:
        kind = GTK_MESSAGE_WARNING;
        break;
    case MB_ICONQUESTION:
        kind = GTK_MESSAGE_QUESTION;
        break;
    default:
        break;
    }
    HWND root = owner && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
    GtkWidget* parent = root ? DialogGtkWindow(root) : nullptr;
    BoxRun run;
    run.escape = EscapeAnswer(buttons);
    run.caller = GetCurrentThreadId();
    const bool shown = RunOnGtkThread([&] {
        GtkWidget* box = gtk_message_dialog_new(
            parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
        gtk_widget_set_name(box, "messagebox");
        for (auto& b : buttons)
            gtk_dialog_add_button(GTK_DIALOG(box), b.text, b.id);
        gtk_dialog_set_default_response(GTK_DIALOG(box), buttons[def].id);
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
        g_signal_connect(box, "response", G_CALLBACK(OnBoxResponse), &run);
        gtk_window_present(GTK_WINDOW(box));
        run.box = box;
    });
    if (!shown)
        return buttons[def].id;
    if (IsGtkThread())
        return run.end.Wait(buttons[def].id);
    const bool ownerEnabled = root && IsWindowEnabled(root);
    if (ownerEnabled)
        EnableWindow(root, FALSE);
    RunModalMessages([&] { return run.end.Done() || (root && !IsWindow(root)) || !GtkAvailable(); });
    if (!run.end.Done()) {
        RunOnGtkThread([&] {
            if (run.box)
                gtk_dialog_response(GTK_DIALOG(run.box), GTK_RESPONSE_DELETE_EVENT);
        });
    }
    if (ownerEnabled && IsWindow(root))
        EnableWindow(root, TRUE);
    return run.end.Wait(buttons[def].id);
}

namespace testing {
void SetMessageBoxAnswer(MessageBoxAnswer answer)
{
    Answer() = std::move(answer);
}

bool AnswerOpenMessageBox(int button)
{
    bool answered = false;
    RunOnGtkThread([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w && !answered; w = w->next) {
            GtkWidget* box = GTK_WIDGET(w->data);
            if (GTK_IS_DIALOG(box) && gtk_widget_get_visible(box)
                && g_strcmp0(gtk_widget_get_name(box), "messagebox") == 0) {
                gtk_dialog_response(GTK_DIALOG(box), button);
                answered = true;
            }
        }
        g_list_free(windows);
    });
    return answered;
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
    return GtkMessageBox(owner, AnsiToUtf8(t.c_str()), AnsiToUtf8(c.c_str()), type);
}

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const std::string t = Utf16ToUtf8(text);
    const std::string c = caption ? Utf16ToUtf8(caption) : std::string("Error");
    if (Answer())
        return Answer()(owner, t, c, type);
    return GtkMessageBox(owner, t, c, type);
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
