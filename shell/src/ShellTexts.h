// The interface language of the shell and texts in it.
#pragma once

#include <windows.h>

#include <string>

// "de", "fr", "ru" or "en", from the Language value of the product key.
std::string GetUILanguage();

// Sets a window's text given in the current language's code page, so that it
// shows whatever the system's ANSI code page is.
void SetLocalizedWindowText(HWND window, const std::string& text);
void SetLocalizedItemText(HWND dialog, int id, const std::string& text);
int LocalizedMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
// Adds a combo-box item in the current language's code page; the item index.
int AddLocalizedComboItem(HWND combo, const std::string& text);
// Converts a text of the current language's code page.
std::wstring ToWide(const std::string& text);
// The same text in the ANSI code page, for the A functions.
std::string ToAnsi(const std::string& text);
// Translate, in the ANSI code page.
std::string TranslateToAnsi(const std::string& key);
