// Input of the screensaver application: the window procedure in front of the
// framework's, and the rules by which keys, buttons and mouse movement end
// the screen saver or act as hot keys.
#include <Engine/ScreensaverApp.h>

#include <Engine/Log.h>

bool CScreensaverApp::IsControlKeyHeld()
{
    return (GetKeyState(VK_LCONTROL) & 0xF000) || (GetKeyState(VK_RCONTROL) & 0xF000);
}

LRESULT CScreensaverApp::MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hMainWnd)
        return DefWindowProcA(window, message, wParam, lParam);

    // A close that reaches the procedure while the scene loads (sent, as the
    // default procedure sends the close button's) ends the program as one
    // taken from the queue there does: the framework's close would release
    // the device and the scene under the load still using them.
    if (message == WM_CLOSE && m_pd3dDevice && !m_bAppReady) {
        EndWhileLoading();
        return 0;
    }

    if (m_bWallpaperMode && m_bRenderToDesktop) {
        if (message == WM_DWMCOMPOSITIONCHANGED) {
            // The desktop under the wallpaper changed its composition: stop
            // and give the desktop its own background back.
            LogMessage(&g_Log, "WM_DWMCOMPOSITIONCHANGED\n");
            ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
            m_bAppActive = 0;
            ShowWindow(m_hMainWnd, SW_HIDE);
            SpawnDesktopWorker();
        }
        if (message == WM_COMMAND && wParam < 0x10000) {
            ExecuteTrayCommand(UINT(LOWORD(wParam)));
            return 0;
        }
        if (OnTrayMessage(window, message, wParam, lParam) == 0)
            return 0;
    }

    if (!m_bChildOfDesktop) {
        switch (message) {
        case WM_MOUSEMOVE:
            if (!m_bWallpaperMode)
                OnMouseActivity(window, message, wParam, lParam);
            break;
        case WM_SETCURSOR:
            if (!m_bWallpaperMode && !m_bWindowMode && !m_bCursorInFullScreen) {
                SetCursor(nullptr);
                return TRUE;
            }
            break;
        case WM_ACTIVATEAPP:
            if (wParam == 0 && !(m_bWallpaperMode && m_bRenderToDesktop)) {
                char title[2048] {};
                HWND foreground = GetForegroundWindow();
                if (foreground && GetWindowTextA(foreground, title, 2047) > 0)
                    LogMessage(&g_Log, "WM_ACTIVATE received. New foreground window: %s\n", title);
                EndSaver();
            }
            break;
        case WM_DESTROY:
            EndSaver();
            break;
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (!m_bWallpaperMode)
                OnKeyDown(window, message, wParam, lParam);
            break;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE)
                return 0;
            break;
        case WM_USER:
            OnMuteMessage(window, message, wParam, lParam);
            break;
        default:
            break;
        }
    } else if (message == WM_DESTROY)
        EndSaver();

    return CD3DApplication::MsgProc(window, message, wParam, lParam);
}

void SpawnDesktopWorker()
{
    if (HWND progman = FindWindowA("Progman", "Program Manager"))
        SendMessageA(progman, 0x52C, 13, 1);
}

bool CScreensaverApp::OnKeyDown(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (!IsControlKeyHeld()) {
        for (const HelpLine& line : m_HelpLines) {
            if (line.key == int(wParam) && line.message == int(message) && line.handler && line.handler(line.argument))
                return true;
        }
    }
    if (m_pMainScene && ScreensaverSeams::IsFreeCameraControlKey(m_pMainScene, int(wParam)))
        return true;
    if (!m_bFirstFrameDrawn)
        return true;
    if (wParam == VK_SNAPSHOT)
        return false;
    if (m_bWallpaperMode && m_bRenderToDesktop)
        return false;
    EndSaver();
    return false;
}

bool CScreensaverApp::OnMouseActivity(HWND, UINT, WPARAM, LPARAM lParam)
{
    if (!m_bFirstFrameDrawn)
        return true;
    if (GetIntSetting("DisableOnMouseActivate") != 0 || (m_bWallpaperMode && m_bRenderToDesktop))
        return false;
    const int x = int(short(LOWORD(lParam)));
    const int y = int(short(HIWORD(lParam)));
    if (m_nLastMouseX == -1)
        m_nLastMouseX = x;
    if (m_nLastMouseY == -1)
        m_nLastMouseY = y;
    if (x == m_nLastMouseX && y == m_nLastMouseY) {
        m_nLastMouseX = x;
        m_nLastMouseY = y;
        return false;
    }
    EndSaver();
    return false;
}

bool CScreensaverApp::OnDebugKey(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_KEYDOWN)
        return false;
    if (wParam == VK_F1) {
        if (m_pMainScene)
            ScreensaverSeams::SelectCamera(m_pMainScene, "Camera01");
        return true;
    }
    if (wParam == VK_F2) {
        if (m_pMainScene)
            ScreensaverSeams::SelectFreeCamera(m_pMainScene);
        return true;
    }
    return false;
}

bool CScreensaverApp::OnTuningKey(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (!(*m_TuningControl.GetValuePointer("EnableControl") > 0.0f))
        return false;
    if (message != WM_KEYDOWN)
        return true;
    if (wParam == VK_ESCAPE) {
        // A failed save is logged by the save itself; the saver closes
        // either way.
        if (m_TuningControl.GetRoot().IsModified())
            m_TuningControl.SaveToFile("values.txt");
        EndSaver();
    }
    m_TuningControl.OnKeyDown(int(wParam));
    return true;
}

bool CScreensaverApp::OnMuteMessage(HWND, UINT, WPARAM wParam, LPARAM)
{
    if (wParam) {
        ApplySoundsVolume(0.0f, false);
        if (m_pMusicPlayer)
            ScreensaverSeams::SetMusicVolume(m_pMusicPlayer, 0);
    } else {
        ApplySoundsVolume(100.0f, false);
        if (m_pMusicPlayer)
            ScreensaverSeams::SetMusicVolume(m_pMusicPlayer, GetIntSetting("MusicVolumePercentage"));
    }
    return false;
}
