// GetOpenFileName as the GTK file chooser, on the GTK thread (gtk_bridge.h);
// the caller waits for the choice with its owner window disabled.
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"
#include "kernel/paths.h"

#include <commdlg.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::user {
namespace {

// Runs the ANSI open-file dialog on a GTK chooser and packs the choice into the caller's
// OPENFILENAMEA. GetOpenFileNameA turns the filter string into GTK patterns, then takes the files
// either from an installed test answer or from a chooser built on the GTK thread. In the second
// case OnChooserResponse fills a ChooserRun on the caller's stack and ends the wait. Both ways
// lead to the same packing code. The error code is kept per thread, so CommDlgExtendedError must
// be called on the thread that opened the dialog.
thread_local DWORD t_lastError = 0;

// Allocated once and never freed, so it outlives static destruction. While it holds no function,
// the real chooser is used.
testing::FileChooserAnswer& Answer()
{
    static auto* answer = new testing::FileChooserAnswer;
    return *answer;
}

// "description\0pattern;pattern\0...\0\0" as pairs.
std::vector<std::pair<std::string, std::string>> FilterPairs(const char* filter)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!filter)
        return pairs;
    // With "Music\0*.mp3;*.wav\0\0" the first round steps past both strings and lands on the
    // closing zero, giving one pair.
    while (*filter) {
        std::string description = filter;
        filter += description.size() + 1;
        // A description without a pattern is dropped; stepping further would read past the list's
        // end.
        if (!*filter)
            break;
        std::string pattern = filter;
        filter += pattern.size() + 1;
        pairs.emplace_back(description, pattern);
    }
    return pairs;
}

// A pattern without regard to case: "*.mp3" matches "A.MP3" too.
std::string CaseFreePattern(const std::string& pattern)
{
    std::string out;
    for (char ch : pattern) {
        // std::isalpha is undefined for negative values, which the bytes of non-ASCII UTF-8 are
        // where char is signed.
        const unsigned char u = static_cast<unsigned char>(ch);
        if (std::isalpha(u)) {
            // Each letter becomes a two-character set: "*.mp3" turns into "*.[mM][pP]3".
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += ch;
        }
    }
    return out;
}

// One chooser on the GTK thread; the caller waits for `end`.
struct ChooserRun {
    GtkModalEnd end;
    std::vector<std::string> files; // the file system's bytes, written before the end
};

void OnChooserResponse(GtkDialog* chooser, gint response, gpointer data)
{
    auto* run = static_cast<ChooserRun*>(data);
    // With any other response `files` stays empty, which the caller reads as no choice.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* item = list; item; item = item->next) {
            run->files.push_back(static_cast<const char*>(item->data));
            // The caller of gtk_file_chooser_get_filenames owns both the strings and the list, so
            // each name is freed once copied.
            g_free(item->data);
        }
        g_slist_free(list);
    }
    gtk_widget_destroy(GTK_WIDGET(chooser));
    // Must stay last: `run` lives on the waiting caller's stack and may be gone as soon as the
    // wait ends.
    run->end.Finish(response);
}

} // namespace

void testing::SetFileChooserAnswer(FileChooserAnswer answer)
{
    Answer() = std::move(answer);
}

} // namespace platform::user

using namespace platform::user;

extern "C" {

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn)
{
    // Cleared first, so that a cancelled dialog, which returns FALSE too, is told from a failure
    // by its code 0.
    t_lastError = 0;
    // Measuring only up to pvReserved also admits the shorter, older form of the structure.
    if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEA, pvReserved) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    // An installed test answer needs no GTK, so it works without a display.
    if (!GtkAvailable() && !Answer()) {
        t_lastError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    GtkWidget* parent = ofn->hwndOwner ? DialogGtkWindow(GetAncestor(ofn->hwndOwner, GA_ROOT)) : nullptr;
    const std::string title = ofn->lpstrTitle ? AnsiToUtf8(ofn->lpstrTitle) : std::string("Open");
    const auto pairs = FilterPairs(ofn->lpstrFilter);
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    for (const auto& [description, patterns] : pairs) {
        std::vector<std::string> gtkPatterns;
        size_t start = 0;
        // For "*.mp3;*.wav" (11 characters) start goes 0, 6, 12 and the loop ends. A trailing ';'
        // gives one more, empty piece, which is skipped below.
        while (start <= patterns.size()) {
            size_t end = patterns.find(';', start);
            if (end == std::string::npos)
                end = patterns.size();
            const std::string one = patterns.substr(start, end - start);
            // Windows takes "*.*" as every file, but as a glob it would miss names without a dot.
            if (one == "*.*" || one == "*")
                gtkPatterns.push_back("*");
            else if (!one.empty())
                gtkPatterns.push_back(CaseFreePattern(one));
            start = end + 1;
        }
        filters.emplace_back(AnsiToUtf8(description.c_str()), std::move(gtkPatterns));
    }
    // nFilterIndex counts from 1; 0 is treated as the first filter here.
    const size_t chosenFilter = ofn->nFilterIndex ? ofn->nFilterIndex : 1;
    const std::string folder = ofn->lpstrInitialDir && *ofn->lpstrInitialDir
        ? platform::kernel::ToLinuxPath(ofn->lpstrInitialDir)
        : std::string();
    const bool multiple = (ofn->Flags & OFN_ALLOWMULTISELECT) != 0;

    // The chooser gives the names' bytes as the file system holds them, and
    // the ANSI code page is UTF-8: they go to the caller unchanged.
    std::vector<std::string> files;
    if (Answer()) {
        std::vector<std::string> names;
        for (const auto& filter : filters)
            names.push_back(filter.first);
        files = Answer()(names);
        if (!multiple && files.size() > 1)
            files.resize(1);
    } else {
        // Only an owner found enabled is disabled and later enabled again, so one that was already
        // disabled stays so.
        const bool ownerEnabled = ofn->hwndOwner && IsWindowEnabled(ofn->hwndOwner);
        if (ownerEnabled)
            EnableWindow(GetAncestor(ofn->hwndOwner, GA_ROOT), FALSE);
        ChooserRun run;
        const bool shown = RunOnGtkThread([&] {
            GtkWidget* chooser = gtk_file_chooser_dialog_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
                GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
            gtk_widget_set_name(chooser, "filechooser");
            gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
            gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
            for (size_t i = 0; i < filters.size(); ++i) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, filters[i].first.c_str());
                for (const std::string& pattern : filters[i].second)
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
                if (i + 1 == chosenFilter)
                    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
            }
            if (!folder.empty())
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
            g_signal_connect(chooser, "response", G_CALLBACK(OnChooserResponse), &run);
            gtk_window_present(GTK_WINDOW(chooser));
        });
        // If the chooser was never put up, no response would arrive to end the wait, so this
        // counts as a cancel.
        const int response = shown ? run.end.Wait(GTK_RESPONSE_CANCEL) : GTK_RESPONSE_CANCEL;
        if (response == GTK_RESPONSE_ACCEPT)
            for (const std::string& file : run.files)
                files.push_back(file);
        if (ownerEnabled)
            EnableWindow(GetAncestor(ofn->hwndOwner, GA_ROOT), TRUE);
    }
    // A cancel ends here, with the error code still 0 and the caller's buffer untouched.
    if (files.empty())
        return FALSE;

    // One file: its path. Several: the folder, then each name, each ending in
    // a zero, and an empty name at the end.
    std::string result;
    size_t nameOffset = 0;
    // "/music/a.mp3" has its last slash at 6, so nameOffset is 7.
    if (files.size() == 1) {
        result = files[0];
        const size_t slash = result.find_last_of('/');
        nameOffset = slash == std::string::npos ? 0 : slash + 1;
    } else {
        const std::string& first = files[0];
        // The folder is taken from the first file alone, so the files must share it. "/m/a.mp3"
        // and "/m/b.mp3" give "/m", "a.mp3", "b.mp3" with nameOffset 3; for files in the root the
        // slash itself is kept as the folder.
        const size_t slash = first.find_last_of('/');
        if (slash == std::string::npos)
            result = ".";
        else
            result = slash == 0 ? first.substr(0, 1) : first.substr(0, slash);
        result += '\0';
        nameOffset = result.size();
        for (const std::string& file : files) {
            const size_t s = file.find_last_of('/');
            result += file.substr(s == std::string::npos ? 0 : s + 1);
            result += '\0';
        }
    }
    // The 2 is for the closing zeros written below: "/m/a.mp3" has 8 characters and needs nMaxFile
    // of at least 10.
    if (result.size() + 2 > ofn->nMaxFile) {
        if (ofn->nMaxFile >= 2) {
            // The needed size goes into the buffer's first two bytes, capped at 65535 to fit a
            // WORD; a one-byte buffer has no room for it.
            const WORD needed = static_cast<WORD>(std::min<size_t>(result.size() + 2, 0xFFFF));
            std::memcpy(ofn->lpstrFile, &needed, sizeof needed);
        }
        t_lastError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, result.data(), result.size());
    ofn->lpstrFile[result.size()] = 0;
    ofn->lpstrFile[result.size() + 1] = 0;
    ofn->nFileOffset = static_cast<WORD>(nameOffset);
    // Left empty for several files, so lpstrFileTitle then becomes an empty string.
    const std::string firstName = files.size() == 1 ? files[0].substr(nameOffset) : std::string();
    const size_t dot = firstName.find_last_of('.');
    // Index of the character after the last dot: in "/music/a.mp3" the dot is at 1 within the
    // name, giving 7 + 1 + 1 = 9. A name without a dot gives 0.
    ofn->nFileExtension = files.size() == 1 && dot != std::string::npos ? static_cast<WORD>(nameOffset + dot + 1) : 0;
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        // A title too long for its buffer is cut, not reported as an error; one byte is kept for
        // the zero.
        const size_t n = std::min<size_t>(firstName.size(), ofn->nMaxFileTitle - 1);
        std::memcpy(ofn->lpstrFileTitle, firstName.data(), n);
        ofn->lpstrFileTitle[n] = 0;
    }
    return TRUE;
}

// Reading does not clear the code; the next GetOpenFileNameA on this thread does.
DWORD WINAPI CommDlgExtendedError(void)
{
    return t_lastError;
}

} // extern "C"
