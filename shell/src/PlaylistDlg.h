// The playlist dialog: the user's own music files, written as PlayList on OK.
#pragma once

#include "Engine/Playlist.h"

#include <windows.h>

#include <string>

class CPlaylistDlg {
public:
    explicit CPlaylistDlg(const std::string& productName);

    INT_PTR DoModal(HWND owner);
    // Adds one file, or the entries of an .m3u list file; false once the
    // list holds all it may (logged), so that nothing after it is added.
    // List files read with one budget share it (see CPlaylist::Budget).
    bool AddPlaylistFile(const std::string& path, CPlaylist::Budget* budget = nullptr);
    // Adds what a file-open dialog returned: one path, or a folder and names;
    // the lists among them share one budget for reading them.
    void AddChosenFiles(const char* buffer, WORD fileOffset);

    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    const CPlaylist& GetPlaylist() const { return m_Playlist; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnAdd();
    void OnRemove();
    void OnOK();
    void AppendItem(const std::string& path);
    // Adds a name to the list and its view; false (and nothing added) when
    // the list has no room for it.
    bool AddEntry(const std::string& entry);
    void LogNoRoom(const std::string& what) const;
    void CountCharacters();

    std::string m_ProductName;
    HWND m_hWnd = nullptr;
    HWND m_hList = nullptr;
    CPlaylist m_Playlist;
    // Of m_Playlist's names.
    size_t m_uCharacters = 0;
};
