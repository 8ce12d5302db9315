// The wallpaper on a real X server (Xvfb): a stand-in desktop program keeps a
// desktop-type window with one icon window in it and announces a compositing
// manager; the wallpaper finds the window behind the icons, draws into it
// with Direct3D, and the screen is read back. The tray menu is driven
// through the layer's tray hook, as no status-area host runs here.
#include "TestScreensaverApp.h"

#include <Engine/DesktopRendering.h>
#include <Engine/Localization.h>

#include "user/test_hooks.h"

#include <dwmapi.h>
#include <gtest/gtest.h>

#include "StandInDesktop.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace hooks = platform::user::testing;

// These two must match the window colours that StandInDesktop uses.
constexpr unsigned long DesktopBlue = 0x0000FF;
constexpr unsigned long IconRed = 0xFF0000;

// Runs a message loop for about the given time. Each round empties the queue and then rests 5 ms;
// the deadline is checked between messages only when the queue is empty, so a slow handler can
// make it run over.
void Pump(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class WallpaperOnTheDesktop : public RegistryTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp does not keep TearDown from running, which is why TearDown asks the same
        // question again.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        RegistryTest::SetUp();
        ASSERT_TRUE(desktop.IsOpen());
        previous = RegisterDesktopServices(GetWallpaperDesktopServices());
    }
    void TearDown() override
    {
        // After a skip, previous was never filled, so registering it would replace the real
        // services with null.
        if (!std::getenv("DISPLAY"))
            return;
        RegisterDesktopServices(previous);
        RegistryTest::TearDown();
    }
    StandInDesktop desktop;
    CDesktopServices* previous = nullptr;
};

// The framework's window procedure in front of a wallpaper application.
class DesktopApp : public TestScreensaverApp {
public:
    DesktopApp()
        : TestScreensaverApp("/w")
    {
        SetDefaultSettings();
    }
};

TEST_F(WallpaperOnTheDesktop, CompositionAndTheWorkerBehindTheIconsAreFound)
{
    // Starts as FALSE, so a call that returns S_OK without writing the answer does not pass.
    BOOL composition = FALSE;
    ASSERT_EQ(DwmIsCompositionEnabled(&composition), S_OK);
    EXPECT_TRUE(composition);

    DesktopApp app;
    FindDesktopWorkerWindow(&app);
    ASSERT_NE(app.m_hWallpaperParent, nullptr);
    char className[64] {};
    GetClassNameA(app.m_hWallpaperParent, className, sizeof className);
    EXPECT_STREQ(className, "WorkerW");
    HWND progman = FindWindowA("Progman", "Program Manager");
    ASSERT_NE(progman, nullptr);
    // The expected layout: the first top-level WorkerW holds SHELLDLL_DefView with the icons, and
    // the next WorkerW after it is the one to draw into. Passing icons as the second argument
    // below makes the search go on behind that window.
    HWND icons = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
    ASSERT_NE(icons, nullptr);
    EXPECT_NE(FindWindowExA(icons, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
    EXPECT_EQ(FindWindowExA(nullptr, icons, "WorkerW", nullptr), app.m_hWallpaperParent);
}

TEST_F(WallpaperOnTheDesktop, FramesAreDrawnBehindTheIconsAndStopHidesThem)
{
    DesktopApp app;
    FindDesktopWorkerWindow(&app);
    ASSERT_NE(app.m_hWallpaperParent, nullptr);

    WNDCLASSA wc {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Wallpaper Test Window";
    RegisterClassA(&wc);
    // The window covers x 40 to 239 and y 30 to 179, so the whole icon, 60 to 91 by 50 to 81, lies
    // over it.
    const int left = 40, top = 30, width = 200, height = 150;
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", WS_CHILD | WS_VISIBLE, left, top, width, height,
        app.m_hWallpaperParent, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS params {};
    params.Windowed = TRUE;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.hDeviceWindow = window;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(
                  D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
        D3D_OK);
    // The discard swap effect does not keep the back buffer's contents after Present, so every
    // frame is cleared anew. The pump gives the window and the server time to show it.
    for (int frame = 0; frame < 3; ++frame) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 255, 0), 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        Pump(50);
    }

    // The three points are (190, 130) in the window beside the icon, (70, 60) on the icon, and
    // (260, 200) outside the window.
    EXPECT_EQ(desktop.Pixel(left + 150, top + 100), 0x00FF00u) << "the frame on the desktop";
    EXPECT_EQ(desktop.Pixel(70, 60), IconRed) << "the icon stays above the wallpaper";
    EXPECT_EQ(desktop.Pixel(left + width + 20, top + height + 20), DesktopBlue) << "the rest of the desktop";

    // The same point is read again after hiding: it has to turn from green to the desktop's blue
    // without the desktop program drawing anything in this test.
    ShowWindow(window, SW_HIDE);
    Pump(100);
    EXPECT_EQ(desktop.Pixel(left + 150, top + 100), DesktopBlue) << "a stopped wallpaper gives the desktop back";

    // The device and its factory go before the window they present to.
    device->Release();
    d3d->Release();
    DestroyWindow(window);
}

// The tray menu of a running wallpaper, driven through the tray hook: a right
// click starts the menu thread, the menu answers with a command, and the
// command comes back to the main thread as WM_COMMAND.
class TrayOfTheWallpaper : public RegistryTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        RegistryTest::SetUp();
        hooks::SetTrayHost(hooks::TrayHost::Simulated);
    }
    void TearDown() override
    {
        if (!std::getenv("DISPLAY"))
            return;
        // The answers capture locals of the test by reference, and these are gone by now, so the
        // hook must not keep them.
        hooks::SetMenuAnswer(nullptr);
        hooks::SetTrayHost(hooks::TrayHost::Auto);
        RegistryTest::TearDown();
    }
};

TEST_F(TrayOfTheWallpaper, MenuCommandsReachTheMainThread)
{
    DesktopApp app;
    g_pApplication = &app;
    WNDCLASSA wc {};
    wc.lpfnWndProc = D3DWindowProc;
    wc.lpszClassName = "Tray Test Window";
    RegisterClassA(&wc);
    app.m_hMainWnd
        = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(app.m_hMainWnd, nullptr);
    app.m_bRenderToDesktop = true;
    app.m_bAppActive = 1;
    app.AddTrayIcon();

    struct Step {
        UINT answer;
        bool activeAfter;
    };
    // Filled by the menu answer and read here after the pump; each menu overwrites the one before.
    std::vector<hooks::MenuItem> shown;
    // Stop makes the wallpaper inactive, 0 is a menu closed without a choice and leaves it so, and
    // Start makes it active again.
    for (const Step& step : { Step { ID_TRAY_STOP, false }, Step { 0, false }, Step { ID_TRAY_START, true } }) {
        hooks::SetMenuAnswer([&, answer = step.answer](const std::vector<hooks::MenuItem>& items) {
            shown = items;
            return answer;
        });
        ASSERT_TRUE(hooks::ClickTrayIcon(app.m_hMainWnd, TrayIconId, WM_RBUTTONUP));
        // Time for the whole round: the menu thread starts, the answer is posted, and this thread
        // dispatches the command.
        Pump(400);
        EXPECT_EQ(app.m_bAppActive != 0, step.activeAfter) << step.answer;
        // Eight commands and five separators.
        ASSERT_EQ(shown.size(), 13u);
    }
    // The last menu was shown while stopped: Start enabled, Stop grey.
    EXPECT_EQ(shown[0].id, ID_TRAY_START);
    EXPECT_EQ(shown[0].flags & MF_GRAYED, 0u);
    EXPECT_NE(shown[1].flags & MF_GRAYED, 0u);

    hooks::SetMenuAnswer([](const std::vector<hooks::MenuItem>&) { return ID_TRAY_EXIT; });
    ASSERT_TRUE(hooks::ClickTrayIcon(app.m_hMainWnd, TrayIconId, WM_RBUTTONUP));
    MSG msg {};
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!closed && std::chrono::steady_clock::now() < end) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The close message is taken out but not dispatched, so the window still exists for
            // the clean-up below. The break leaves the inner loop and the flag ends the outer one.
            if (msg.message == WM_CLOSE && msg.hwnd == app.m_hMainWnd) {
                closed = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(closed) << "Exit closes the wallpaper";
    EXPECT_FALSE(app.m_bAppActive);

    app.RemoveTrayIcon();
    DestroyWindow(app.m_hMainWnd);
    app.m_hMainWnd = nullptr;
    // The application is a local, so the global must not point to it after the test.
    g_pApplication = nullptr;
}

// The menu shows the texts of the settings dialog in every interface
// language, whatever code page the language's table names: the labels the
// menu holds are read back in the menu's own (ANSI, UTF-8) code page.
TEST_F(TrayOfTheWallpaper, MenuTextsAreTheDialogsInEveryLanguage)
{
    // Read as plain bytes, because the table's texts are in several code pages and must reach the
    // loader unchanged.
    std::ifstream file(LANGUAGES_FILE, std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(g_Localization.LoadFromText(table));
    struct Case {
        const char* stored;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        { "",
            { "Start", "Stop", "Restart", "Enable sounds", "Enable music", "Settings...", "Run at Windows startup",
                "Exit" } },
        { "3: de",
            { "Start", "Stopp", "Restart", "Sounds aktivieren", "Musik aktivieren", "Einstellungen...",
                "Beim Windows-Start ausführen", "Exit" } },
        { "3: fr",
            { "Démarrer", "Stop", "Redémarrer", "Valider les sons", "Valider la musique", "Paramètres...",
                "Lancer au démarrage de Windows", "Exit" } },
        { "3: ru",
            { "Запустить", "Остановить", "Перезапустить", "Включить звуки", "Включить музыку", "Настройки...",
                "Запускать при старте Windows", "Выход" } },
    };
    WNDCLASSA wc {};
    wc.lpfnWndProc = D3DWindowProc;
    wc.lpszClassName = "Tray Language Test Window";
    RegisterClassA(&wc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Stored before the application is built, so the language is there whenever the
        // application reads its settings.
        SetProductValue("Language", c.stored);
        DesktopApp app;
        app.m_hMainWnd
            = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(app.m_hMainWnd, nullptr);
        g_pApplication = &app;
        app.m_bRenderToDesktop = true;
        app.m_bAppActive = 1;
        app.AddTrayIcon();

        // The menu thread fills the labels, then posts the (empty) command
        // to the owner: once that arrives, the labels are complete.
        std::vector<std::string> labels;
        hooks::SetMenuAnswer([&labels](const std::vector<hooks::MenuItem>& items) {
            // Separators are left out, which turns the 13 entries into the eight labels of a case.
            for (const hooks::MenuItem& item : items)
                if (!(item.flags & MF_SEPARATOR))
                    labels.push_back(item.text);
            return 0u;
        });
        EXPECT_TRUE(hooks::ClickTrayIcon(app.m_hMainWnd, TrayIconId, WM_RBUTTONUP));
        bool answered = false;
        // An upper bound for slow machines; the loop ends as soon as the command arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answered && std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // The command is noted and still dispatched, so the application handles it as in
                // normal running.
                answered = answered || (msg.message == WM_COMMAND && msg.hwnd == app.m_hMainWnd);
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(answered) << "the menu thread showed no menu";
        // Without an answer the menu thread might still be adding labels, so they are read only
        // once it has answered.
        if (answered) {
            EXPECT_EQ(labels, c.labels);
        }
        // The answer refers to this round's labels, which end with the loop body.
        hooks::SetMenuAnswer(nullptr);
        app.RemoveTrayIcon();
        DestroyWindow(app.m_hMainWnd);
        app.m_hMainWnd = nullptr;
        g_pApplication = nullptr;
    }
    // The localization object is global, so the last case's language would otherwise carry over
    // into later tests.
    g_Localization.SelectLanguage("en");
}

} // namespace
