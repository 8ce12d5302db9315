#include "PlaylistDlg.h"

#include "ShellTexts.h"
#include "resource.h"

#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/WinHelpers.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

CPlaylistDlg::CPlaylistDlg(const std::string& productName)
    : m_ProductName(productName)
{
}

INT_PTR CPlaylistDlg::DoModal(HWND owner)
{
    DialogBoxParamA(
        GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PLAYLIST), owner, DialogProc, reinterpret_cast<LPARAM>(this));
    return 0;
}

INT_PTR CALLBACK CPlaylistDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG)
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    auto* self = reinterpret_cast<CPlaylistDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    return self ? self->ProcessWindowMessage(hwnd, msg, wParam, lParam) : FALSE;
}

namespace {

// A row shows a name whole up to the length of the longest path a file can
// have; a longer name (a list another program stored) shows its first
// characters and "...", and the list keeps it whole. The list view lays out
// a row's whole text each time it draws the row: one stored name of 1 MB
// took 3 s of processor time before the dialog showed and most of a second
// again at every redraw of its row.
constexpr size_t kMaxShownCharacters = 4096;

std::string ShownName(const std::string& path)
{
    if (path.size() <= kMaxShownCharacters)
        return path;
    // Not inside a UTF-8 character: the view would show a broken one.
    size_t cut = kMaxShownCharacters;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return path.substr(0, cut) + "...";
}

} // namespace

void CPlaylistDlg::AppendItem(const std::string& path)
{
    const std::string shown = ShownName(path);
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char*>(shown.c_str());
    SendMessageA(m_hList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

// The list holds no more names than one list file may bring (the player
// reads no more of it either): lists chosen together (a music folder's files
// chosen whole) each brought that many, 32 lists of 256 KB 4 million names
// and a gigabyte.
bool CPlaylistDlg::AddEntry(const std::string& entry)
{
    if (size_t(m_Playlist.GetCount()) >= CPlaylist::kMaxNames
        || m_uCharacters + entry.size() > CPlaylist::kMaxNameCharacters)
        return false;
    if (m_hList)
        AppendItem(entry);
    m_Playlist.Add(entry);
    m_uCharacters += entry.size();
    return true;
}

void CPlaylistDlg::LogNoRoom(const std::string& what) const
{
    LogMessage(&g_Log,
        "The play list holds %d names of %zu characters, all it may; %s and the files chosen after it are not added\n",
        m_Playlist.GetCount(), m_uCharacters, what.c_str());
}

void CPlaylistDlg::CountCharacters()
{
    m_uCharacters = 0;
    for (int i = 0; i < m_Playlist.GetCount(); ++i)
        m_uCharacters += m_Playlist.GetItem(i).size();
}

void CPlaylistDlg::OnInitDialog()
{
    m_hList = GetDlgItem(m_hWnd, IDC_PLAYLIST);
    std::string header = "FileName" + std::string(98, ' ');
    LVCOLUMNA column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = &header[0];
    column.cx
        = static_cast<int>(SendMessageA(m_hList, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(header.c_str())))
        + 15;
    SendMessageA(m_hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\" + m_ProductName, "PlayList", text, true);
    m_Playlist = CPlaylist();
    m_Playlist.Parse(std::string(), text);
    CountCharacters();
    for (int i = 0; i < m_Playlist.GetCount(); ++i)
        AppendItem(m_Playlist.GetItem(i));

    g_Localization.SelectTextBlock("Screensaver Settings Dialog");
    g_Localization.TranslateWindowTexts(m_hWnd);
}

bool CPlaylistDlg::AddPlaylistFile(const std::string& path, CPlaylist::Budget* budget)
{
    // The stored list holds a name a line: a name with a line end in it
    // would come back as other names.
    if (path.find('\n') != std::string::npos) {
        std::string shown;
        for (const char c : path)
            shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        LogMessage(&g_Log, "The file \"%s\" has a line end in its name; the play list cannot hold it\n", shown.c_str());
        return true;
    }
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0) {
        CPlaylist list;
        list.Load(path, budget);
        for (int i = 0; i < list.GetCount(); ++i) {
            if (!AddEntry(list.GetItem(i))) {
                LogNoRoom("the names of " + path + " from " + list.GetItem(i) + " on");
                return false;
            }
        }
        return true;
    }
    if (AddEntry(path))
        return true;
    LogNoRoom(path);
    return false;
}

void CPlaylistDlg::AddChosenFiles(const char* buffer, WORD fileOffset)
{
    if (fileOffset == 0 || buffer[fileOffset - 1] != '\0') {
        AddPlaylistFile(buffer);
        return;
    }
    std::string folder = buffer;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    // Each list is read and its names not found are looked up: lists chosen
    // by the thousand, each with the whole budget, held the dialog for hours.
    CPlaylist::Budget budget;
    for (const char* name = buffer + fileOffset; *name; name += std::strlen(name) + 1)
        if (!AddPlaylistFile(folder + name, &budget))
            return;
}

void CPlaylistDlg::OnAdd()
{
    std::string filter;
    auto addFilter = [&filter](const std::string& description, const std::string& pattern) {
        filter += description;
        filter += '\0';
        filter += pattern;
        filter += '\0';
    };
    // The descriptions go to an A function: in the ANSI code page.
    addFilter(
        TranslateToAnsi("All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
        "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid");
    addFilter(TranslateToAnsi("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls");
    addFilter("MP3 (*.mp3)", "*.mp3");
    addFilter("Windows Media Audio (*.wma)", "*.wma");
    addFilter("Advanced Audio Coding (*.aac)", "*.aac");
    addFilter("Ogg Vorbis (*.ogg)", "*.ogg");
    addFilter("Advanced Audio Coding (*.m4a)", "*.m4a");
    addFilter("FLAC (*.flac)", "*.flac");
    addFilter("Windows Audio File (*.wav)", "*.wav");
    addFilter("MIDI File (*.mid)", "*.mid");
    filter += '\0';

    std::vector<char> file(65535, '\0');
    std::vector<char> title(261, '\0');
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrFileTitle = title.data();
    ofn.nMaxFileTitle = static_cast<DWORD>(title.size());
    ofn.lpstrDefExt = "*.*";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
    if (!GetOpenFileNameA(&ofn))
        return;
    AddChosenFiles(file.data(), ofn.nFileOffset);
}

void CPlaylistDlg::OnRemove()
{
    if (SendMessageA(m_hList, LVM_GETSELECTEDCOUNT, 0, 0) <= 0)
        return;
    // The entries that stay are listed again in one pass: removing the
    // selected ones one at a time looks at every entry after each removal.
    const int count = m_Playlist.GetCount();
    std::vector<bool> selected(size_t(count), false);
    for (LRESULT i = SendMessageA(m_hList, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED); i >= 0 && i < count;
         i = SendMessageA(m_hList, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))
        selected[size_t(i)] = true;
    CPlaylist kept;
    for (int i = 0; i < count; ++i)
        if (!selected[size_t(i)])
            kept.Add(m_Playlist.GetItem(i));
    m_Playlist = std::move(kept);
    CountCharacters();
    SendMessageA(m_hList, LVM_DELETEALLITEMS, 0, 0);
    for (int i = 0; i < m_Playlist.GetCount(); ++i)
        AppendItem(m_Playlist.GetItem(i));
}

void CPlaylistDlg::OnOK()
{
    std::string text;
    m_Playlist.ToText(text);
    const HRESULT written
        = WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\" + m_ProductName, "PlayList", text, true);
    if (written == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA)) {
        // A list too long for its key: the dialog stays as the user left it,
        // so files can be removed and the list saved.
        LogMessage(&g_Log, "The play list of %d files (%zu bytes) is too long to be stored; it was not saved\n",
            m_Playlist.GetCount(), text.size());
        LocalizedMessageBox(m_hWnd,
            Translate("The playlist is too long to be saved. Please remove some files from it."),
            Translate("Error!"), MB_ICONERROR);
        return;
    }
    if (FAILED(written))
        LocalizedMessageBox(m_hWnd,
            Translate("Error writing to the system registry. Please NOTE: You need to have sufficient "
                      "administrative rights to run this program successfully."),
            Translate("Error!"), MB_ICONERROR);
    EndDialog(m_hWnd, 0);
}

BOOL CPlaylistDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        m_hWnd = hwnd;
        OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_ADD:
            OnAdd();
            return TRUE;
        case IDC_REMOVE:
            OnRemove();
            return TRUE;
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            EndDialog(hwnd, 0);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        EndDialog(hwnd, 0);
        return TRUE;
    default:
        return FALSE;
    }
}
