// saver_shell's entry: the screen-saver switch decides what runs.
#include "CommandLine.h"
#include "PlayerLauncher.h"
#include "PreviewWnd.h"
#include "SettingsDlg.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

namespace {

void PrepareComAndControls()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Process-wide security can be set only once, after COM is initialized and before COM sets its
    // own defaults at the first marshalled call.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
        EOAC_NONE, nullptr);
    DefWindowProcA(nullptr, 0, 0, 0);
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    // Registers the trackbar class among others; a dialog with sliders cannot be created before
    // this.
    controls.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
}

void RunPasswordDialog()
{
    // Looked up at run time, so a system without the DLL or the export simply skips the password
    // dialog.
    HMODULE mpr = LoadLibraryA("MPR.DLL");
    if (!mpr)
        return;
    typedef DWORD(WINAPI * PwdChangePasswordProc)(LPCSTR, HWND, DWORD, void*);
    if (auto change = reinterpret_cast<PwdChangePasswordProc>(GetProcAddress(mpr, "PwdChangePasswordA")))
        change("SCRSAVE", nullptr, 0, nullptr);
    FreeLibrary(mpr);
}

} // namespace

extern "C" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const ScreenSaverCommandLine command = ParseScreenSaverCommandLine(GetCommandLineA());
    switch (command.mode) {
    case ScreenSaverModeSettings: {
        PrepareComAndControls();
        // A static object is destroyed at process exit, after CoUninitialize, so its destructor
        // must not depend on COM.
        static CSettingsDlg dialog;
        dialog.DoModal(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(command.window)));
        CoUninitialize();
        return 0;
    }
    case ScreenSaverModePreview: {
        PrepareComAndControls();
        static CPreviewWnd preview;
        preview.Run(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(command.window)));
        CoUninitialize();
        return 0;
    }
    case ScreenSaverModeRun:
        // This mode skips the COM and control setup above, and the launcher's result becomes the
        // exit code.
        return RunScreenSaver();
    case ScreenSaverModePassword:
        RunPasswordDialog();
        return 0;
    case ScreenSaverModeNone:
    default:
        return 0;
    }
}
