// Test hooks of the window layer: synthetic SDL input, answers for message
// boxes, virtual monitors, and the power-supply folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

union SDL_Event;

namespace platform::user::testing {

// Queues an SDL event as if the window system had sent it; it becomes
// messages the next time the SDL thread peeks or gets messages.
void InjectSdlEvent(const SDL_Event& ev);

// Clears key, button, capture, clip and cursor-count state between tests.
void ResetInputState();

// Answers MessageBoxA instead of showing it: gets the owner, text, caption and
// type, returns the button id. An empty function shows boxes again.
using MessageBoxAnswer = std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

// Answers GetOpenFileNameA instead of showing the file chooser: gets the
// filters' descriptions (UTF-8, as the chooser shows them), returns the paths
// chosen as the chooser gives them (the file system's bytes); none cancels.
// An empty function shows the chooser again.
using FileChooserAnswer = std::function<std::vector<std::string>(const std::vector<std::string>& filters)>;
void SetFileChooserAnswer(FileChooserAnswer answer);

// Chooses from popup menus instead of showing them: gets the items, returns
// the chosen command identifier or 0 for a dismissed menu.
struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::string text;
};
using MenuAnswer = std::function<UINT(const std::vector<MenuItem>& items)>;
void SetMenuAnswer(MenuAnswer answer);
// Chooses from the GTK popup menu that is open, through GTK as a click on the
// item would; 0 dismisses it. False when no menu is open, or the command is
// not an enabled item of it.
bool ChooseFromOpenMenu(UINT command);
// Answers the GTK message box that is open as its button would. False when
// none is open.
bool AnswerOpenMessageBox(int button);

// What a control of a dialog box shows, in UTF-8: the text of a label,
// button or frame, or the selected item of a combo box.
std::string DialogControlText(HWND control);
// Where GTK put a control of a dialog box, in the dialog's client
// coordinates, and the width its text would like (0 for a control without
// one); false for a control that is not shown.
struct ControlLayout {
    RECT allocated;
    int textWidth;
};
bool DialogControlLayout(HWND control, ControlLayout* layout);
// Writes what a dialog box shows as a PNG file; false when it cannot.
bool SaveDialogPicture(HWND dialog, const std::string& path);
// What a list view shows as its item `index`, in UTF-8.
std::string ListViewItemText(HWND control, int index);
// How many times the list views of this process have looked up whether a row
// is selected.
uint64_t ListViewRowsLookedAt();

// Replaces the monitors with virtual ones ("1920x1080,1280x1024"); nullptr
// goes back to what SDL and AEROLUME_VIRTUAL_MONITORS say.
void SetVirtualMonitors(const char* spec);

// Reads power supplies from this folder instead of /sys/class/power_supply.
void SetPowerSupplyRoot(const std::string& path);

// The notification area. Auto: a status-area host runs when an X11 client
// owns the system-tray selection. Simulated: a host that shows nothing but
// keeps the icons, so that tests can look at them and click them. Absent:
// no host, every Shell_NotifyIcon call fails.
enum class TrayHost { Auto, Simulated, Absent };
void SetTrayHost(TrayHost host);
struct TrayIcon {
    HWND owner;
    UINT id;
    UINT callbackMessage;
    HICON icon;
    std::string tip;
    // The last balloon shown on the icon.
    std::string balloonTitle;
    std::string balloonText;
    UINT balloonTimeout;
    DWORD balloonFlags;
    int balloons;
};
std::vector<TrayIcon> TrayIcons();
// Clicks an icon: its owner gets the callback message with the icon's id in
// wParam and the mouse message (WM_RBUTTONUP, ...) in lParam. A GTK status
// icon gets the click as GTK's signal (WM_LBUTTONUP as "activate",
// WM_RBUTTONUP as "popup-menu"), which its handler turns into the message.
// False when there is no such icon.
bool ClickTrayIcon(HWND owner, UINT id, UINT mouseMessage);

// The thread that runs GTK (0 while GTK is not running), and every thread
// that GTK showed, hid, realised or unrealised a widget on: that one alone.
DWORD GtkThreadId();
std::vector<DWORD> GtkThreadsSeen();
// How many times a thread has waited for work it gave the GTK thread.
uint64_t GtkThreadWaits();

} // namespace platform::user::testing
