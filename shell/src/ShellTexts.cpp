/*
 * Finds the interface language and carries text from the localization's code page to Windows.
 * ToWide is the common step: the window, message-box and combo helpers pass its UTF-16 result to W
 * functions, while ToAnsi converts it once more for callers of A functions.
 */
#include "ShellTexts.h"

#include "ShellConstants.h"

#include "Engine/Localization.h"
#include "Engine/WinHelpers.h"

std::string GetUILanguage()
{
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "Language", text, true);
    // The whole stored string must match, number included; a plain "de" falls through to English.
    if (text == "3: de")
        return "de";
    if (text == "3: fr")
        return "fr";
    if (text == "3: ru")
        return "ru";
    return "en";
}

std::wstring ToWide(const std::string& text)
{
    const UINT codePage = g_Localization.GetCodepage();
    // The length -1 makes the count include the terminating null: "abc" in a single-byte code page
    // gives 4, and the resize below cuts it back to 3.
    const int length = MultiByteToWideChar(codePage ? codePage : CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage ? codePage : CP_ACP, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string ToAnsi(const std::string& text)
{
    const std::wstring wide = ToWide(text);
    if (wide.empty())
        return std::string();
    // Characters that the system's ANSI code page lacks are replaced here, so the result can
    // differ from the wide text.
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

std::string TranslateToAnsi(const std::string& key)
{
    return ToAnsi(Translate(key));
}

void SetLocalizedWindowText(HWND window, const std::string& text)
{
    SetWindowTextW(window, ToWide(text).c_str());
}

void SetLocalizedItemText(HWND dialog, int id, const std::string& text)
{
    SetLocalizedWindowText(GetDlgItem(dialog, id), text);
}

int LocalizedMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    return MessageBoxW(owner, ToWide(text).c_str(), ToWide(caption).c_str(), type);
}

int AddLocalizedComboItem(HWND combo, const std::string& text)
{
    const std::wstring wide = ToWide(text);
    // SendMessageW returns only after the combo has handled the string, so the local buffer lives
    // long enough. A failure comes back as a negative CB_ERR or CB_ERRSPACE.
    return static_cast<int>(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}
