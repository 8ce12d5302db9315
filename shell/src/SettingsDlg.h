// The settings dialog: every user setting of the show, saved on OK.
#pragma once

#include "SettingsData.h"

#include <windows.h>

class CSettingsDlg : public SettingsDialogData {
public:
    // Runs the dialog; returns when it ends (always 0).
    INT_PTR DoModal(HWND owner);

    HRESULT AcceptDeviceFormat(const D3DCAPS9& caps, DWORD behavior, D3DFORMAT format) override;

    // Handles one message; true when handled.
    BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    void EnumerateMonitors();
    void EnumerateVideoModes();
    void OnMonitorChosen();
    void OnVideoModeChosen();
    void OnUseDesktopClicked();
    // Whether widescreen emulation applies to the aspect code.
    bool WidescreenAvailable(int aspectCode) const;
    int SaveSettings();

    HWND m_hWnd = nullptr;

protected:
    void OnAdaptersEnumerated() override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    // Brings every stored value that a control shows into the control's range.
    void KeepStoredValuesInRange();
    void OnCommand(WORD id, WORD code);
    void OnHScroll(HWND trackbar);
    void UpdateGammaLabel();
    void UpdateSoundsLabel();
    void UpdateMusicLabel();
    void UpdateQualityLabel();
    void VisitWebSite();
    bool Checked(HWND box) const;
    void SetChecked(HWND box, bool checked);
    // Writes mode j of monitor c as that monitor's mode, when it is not
    // already the stored one.
    void StoreShownMode(int c, UINT j);

    HWND m_hMonitors = nullptr;
    HWND m_hVideoModes = nullptr;
    HWND m_hAspect = nullptr;
    HWND m_hBlankScreens = nullptr;
    HWND m_hUseDesktop = nullptr;
    HWND m_hEnableSounds = nullptr;
    HWND m_hEnableMusic = nullptr;
    HWND m_hExitOnMouse = nullptr;
    HWND m_hWidescreen = nullptr;
    HWND m_hPlayMyMusic = nullptr;
    HWND m_hGamma = nullptr;
    HWND m_hSoundsVolume = nullptr;
    HWND m_hMusicVolume = nullptr;
    HWND m_hQuality = nullptr;
    HWND m_hGammaLabel = nullptr;
    HWND m_hSoundsLabel = nullptr;
    HWND m_hMusicLabel = nullptr;
    HWND m_hQualityLabel = nullptr;
    HWND m_hEditPlaylist = nullptr;
    HICON m_hIcon = nullptr;
};
