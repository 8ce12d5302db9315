// Input rules of the screensaver application (which keys, buttons and mouse
// movements end it), the window procedure's routing, the hot keys, and the
// fading help texts.
#include "TestScreensaverApp.h"

#include <Engine/Timer.h>

namespace {

// Ending the saver posts WM_CLOSE; a test takes it out of the queue again so
// that no later test sees it.
void DrainMessages()
{
    MSG msg;
    // The null window takes in messages for every window of the calling thread as well as messages
    // posted to the thread itself. Queues belong to threads, so an application driven on another
    // thread has to be drained on that thread.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) { }
}

// An application past its first frame with the default hot keys.
class InputApp : public TestScreensaverApp {
public:
    explicit InputApp(const char* commandLine = "")
        : TestScreensaverApp(commandLine)
    {
        SetDefaultSettings();
        // Ended() is just the negation of m_bAppActive, so the flag has to be set here for a later
        // zero to show that an input ended the saver.
        m_bAppActive = 1;
        m_bFirstFrameDrawn = true;
        // The lambda keeps this pointer, so the help lines that hold it are only usable while this
        // very object lives.
        auto hotKey = [this](intptr_t key) { return OnHotKey(key); };
        // 'F' and VK_F9 are left out, so OnKeyDown does not know them as hot keys in these tests.
        // The HotKey tests reach them by calling OnHotKey directly.
        for (int key : { VK_F1, int('W'), int('M'), int('P'), int('S') })
            AddHelpLine(key, 0, WM_KEYDOWN, "K", "text", hotKey, key);
    }
    // Draining in the destructor covers every test that builds an InputApp, including those that
    // leave early through a failed ASSERT.
    ~InputApp() override { DrainMessages(); }
    bool Ended() const { return !m_bAppActive; }
};

// ---------------------------------------------------------------------------
// Keys and buttons

struct KeyCase {
    const char* name;
    UINT message;
    WPARAM key;
    bool firstFrameDrawn;
    bool wallpaperOutput;
    // The expected return value of OnKeyDown. It is independent of ended: Print Screen is neither
    // consumed nor ends the saver, and no case expects both.
    bool consumed;
    bool ended;
    // The default lets the rows without Ctrl leave this last value out.
    bool controlHeld = false;
};

class KeyInput : public ::testing::TestWithParam<KeyCase> { };

TEST_P(KeyInput, EndsOrActs)
{
    const KeyCase& c = GetParam();
    InputApp app(c.wallpaperOutput ? "/w" : "");
    app.m_bFirstFrameDrawn = c.firstFrameDrawn;
    // The command line selects the wallpaper mode, while this flag says that its output is up. The
    // wallpaper case needs both, so they are set from the same field.
    app.m_bRenderToDesktop = c.wallpaperOutput;
    app.controlHeld = c.controlHeld;
    EXPECT_EQ(app.OnKeyDown(nullptr, c.message, c.key, 0), c.consumed);
    EXPECT_EQ(app.Ended(), c.ended);
}

// Hot keys match on message and code together: 'M' as WM_KEYDOWN mutes and is consumed, the same
// code as WM_LBUTTONDOWN ends the saver, and so does 'M' with Ctrl held. 'S' is registered like
// the others, but it is not consumed and ends the saver.
const KeyCase keyCases[] = {
    { "LetterEnds", WM_KEYDOWN, 'A', true, false, false, true },
    { "MouseButtonEnds", WM_LBUTTONDOWN, MK_LBUTTON, true, false, false, true },
    { "RightButtonEnds", WM_RBUTTONDOWN, MK_RBUTTON, true, false, false, true },
    { "PrintScreenNeverEnds", WM_KEYDOWN, VK_SNAPSHOT, true, false, false, false },
    { "KeyDuringLoadingIsIgnored", WM_KEYDOWN, 'A', false, false, true, false },
    { "HotKeyActs", WM_KEYDOWN, VK_F1, true, false, true, false },
    { "MuteActs", WM_KEYDOWN, 'M', true, false, true, false },
    { "SettingsKeyEnds", WM_KEYDOWN, 'S', true, false, false, true },
    { "HotKeyCodeByOtherMessageEnds", WM_LBUTTONDOWN, 'M', true, false, false, true },
    { "WallpaperOutputNeverEnds", WM_KEYDOWN, 'A', true, true, false, false },
    { "CtrlWithHotKeyEnds", WM_KEYDOWN, 'M', true, false, false, true, true },
    { "CtrlPrintScreenNeverEnds", WM_KEYDOWN, VK_SNAPSHOT, true, false, false, false, true },
};

// GoogleTest accepts only letters and digits in these generated names and needs them to be unique,
// which limits what the name field of a case may hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyInput, ::testing::ValuesIn(keyCases), [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the name of the parameterised fixture because the instantiated suite is
// registered as Cases/KeyInput, so the two never mix fixtures.
TEST(KeyInput, SettingsKeyAsksForTheSettingsAfterShutdown)
{
    InputApp app;
    EXPECT_FALSE(app.OnKeyDown(nullptr, WM_KEYDOWN, 'S', 0));
    EXPECT_TRUE(app.Ended());
    // Run acts on this flag after its loop has ended, as the SettingsStart tests check. The key
    // press itself only records the wish and ends the saver.
    EXPECT_TRUE(app.m_bOpenSettingsOnExit);
    EXPECT_TRUE(app.m_bResetOnCleanup);
}

// ---------------------------------------------------------------------------
// Mouse movement

struct MouseCase {
    const char* name;
    // The value for the DisableOnMouseActivate setting: 1 keeps the saver running whatever the
    // mouse does, 0 lets movement end it.
    int disableOnMouse;
    bool firstFrameDrawn;
    // Positions sent one after the other as WM_MOUSEMOVE. The first one after loading only sets
    // the reference, so a case needs at least two to end the saver.
    std::vector<std::pair<int, int>> moves;
    bool ended;
};

class MouseInput : public ::testing::TestWithParam<MouseCase> { };

// Packs a position as the lParam of a mouse message, x in the low word and y in the high word. The
// casts through WORD stop a negative x from spreading its sign into the y half: (-5, -6) becomes
// 0xFFFB and 0xFFFA, together 0xFFFAFFFB.
LPARAM Position(int x, int y)
{
    return LPARAM(DWORD(WORD(short(x))) | (DWORD(WORD(short(y))) << 16));
}

TEST_P(MouseInput, EndsOnlyWhenAllowedAndMoved)
{
    const MouseCase& c = GetParam();
    InputApp app;
    app.m_bFirstFrameDrawn = c.firstFrameDrawn;
    // This replaces the value that SetDefaultSettings stored in the InputApp constructor, so it
    // has to come after the application is built.
    app.m_Settings.GetValue("DisableOnMouseActivate") = Node::Value(c.disableOnMouse);
    for (const auto& [x, y] : c.moves)
        app.OnMouseActivity(nullptr, WM_MOUSEMOVE, 0, Position(x, y));
    EXPECT_EQ(app.Ended(), c.ended);
}

// There is no tolerance: going from (10, 10) to (11, 10) is enough to end the saver. Repeating (5,
// 5) is not a movement, however many messages arrive.
const MouseCase mouseCases[] = {
    { "DefaultSettingNeverEnds", 1, true, { { 10, 10 }, { 200, 10 } }, false },
    { "OnePixelEnds", 0, true, { { 10, 10 }, { 11, 10 } }, true },
    { "FirstPositionOnlyRemembered", 0, true, { { 500, 300 } }, false },
    { "SamePositionAgain", 0, true, { { 5, 5 }, { 5, 5 }, { 5, 5 } }, false },
    { "NegativeCoordinatesAreSigned", 0, true, { { -5, -5 }, { -5, -6 } }, true },
    { "BeforeFirstFrameIgnored", 0, false, { { 1, 1 }, { 9, 9 } }, false },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, MouseInput, ::testing::ValuesIn(mouseCases), [](const auto& info) { return std::string(info.param.name); });

TEST(MouseInput, MovesDuringLoadingAreNotRemembered)
{
    InputApp app;
    app.m_Settings.GetValue("DisableOnMouseActivate") = Node::Value(0);
    app.m_bFirstFrameDrawn = false;
    EXPECT_TRUE(app.OnMouseActivity(nullptr, WM_MOUSEMOVE, 0, Position(40, 40)));
    // -1 stands for "no position taken yet". Had (40, 40) been stored during loading, the move to
    // (90, 90) below would count as a movement and end the saver.
    EXPECT_EQ(app.m_nLastMouseX, -1);
    app.m_bFirstFrameDrawn = true;
    app.OnMouseActivity(nullptr, WM_MOUSEMOVE, 0, Position(90, 90));
    EXPECT_FALSE(app.Ended()) << "the first position after the first frame is only taken";
}

// ---------------------------------------------------------------------------
// Window procedure

class WindowProc : public ::testing::Test {
protected:
    // The window only lends its handle. It runs DefWindowProcA, so messages sent while it is
    // created do not reach the application; the tests call MsgProc themselves. The class is never
    // unregistered, so later tests register the same name again; that result goes unchecked, and
    // the window check below decides.
    void SetUp() override
    {
        WNDCLASSA wc {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "ScreensaverInputTest";
        RegisterClassA(&wc);
        window = CreateWindowExA(
            0, "ScreensaverInputTest", "input", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // The window goes first, so that messages left over from its destruction are drained as
        // well.
        DestroyWindow(window);
        DrainMessages();
    }
    HWND window = nullptr;
};

struct RouteCase {
    const char* name;
    const char* commandLine;
    // Sets m_bRenderToDesktop, which says whether the wallpaper output is up, not whether
    // wallpaper mode was asked for; the command line does that.
    bool outputReady;
    bool childWindow;
    UINT message;
    WPARAM wParam;
    bool ended;
};

class Routing : public WindowProc, public ::testing::WithParamInterface<RouteCase> { };

TEST_P(Routing, SendsInputToTheRules)
{
    const RouteCase& c = GetParam();
    InputApp app(c.commandLine);
    app.m_hMainWnd = window;
    app.m_bRenderToDesktop = c.outputReady;
    app.m_bChildOfDesktop = c.childWindow;
    app.m_Settings.GetValue("DisableOnMouseActivate") = Node::Value(0);
    // Pretends that a position is already known. With the initial -1 the single move to (30, 30)
    // would only be remembered and MoveEnds could not end anything.
    app.m_nLastMouseX = app.m_nLastMouseY = 1;
    app.MsgProc(window, c.message, c.wParam, c.message == WM_MOUSEMOVE ? Position(30, 30) : 0);
    EXPECT_EQ(app.Ended(), c.ended);
    // The fixture owns the window and destroys it in TearDown, so the application gives up the
    // handle before its own destructor runs.
    app.m_hMainWnd = nullptr;
}

// For WM_ACTIVATEAPP the wParam tells the direction: 0 means that another application takes the
// foreground, and only that ends the saver. The two WM_SYSCOMMAND rows pass while the saver keeps
// running.
const RouteCase routeCases[] = {
    { "KeyEnds", "", false, false, WM_KEYDOWN, 'A', true },
    { "MoveEnds", "", false, false, WM_MOUSEMOVE, 0, true },
    { "LosingForegroundEnds", "", false, false, WM_ACTIVATEAPP, 0, true },
    { "GainingForegroundDoesNot", "", false, false, WM_ACTIVATEAPP, 1, false },
    { "AltF4IsSwallowed", "", false, false, WM_SYSCOMMAND, SC_CLOSE, false },
    { "ScreenSaveRequestIsSwallowed", "", false, false, WM_SYSCOMMAND, SC_SCREENSAVE, false },
    { "WallpaperKeyNeverEnds", "/w", true, false, WM_KEYDOWN, 'A', false },
    { "WallpaperMoveNeverEnds", "/w", true, false, WM_MOUSEMOVE, 0, false },
    { "WallpaperForegroundLossNeverEnds", "/w", true, false, WM_ACTIVATEAPP, 0, false },
    { "ChildWindowIgnoresKeys", "/w", true, true, WM_KEYDOWN, 'A', false },
    { "CompositionChangeStopsTheWallpaper", "/w", true, true, WM_DWMCOMPOSITIONCHANGED, 0, true },
    { "CompositionChangeWithoutOutputIsNoStop", "/w", false, false, WM_DWMCOMPOSITIONCHANGED, 0, false },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Routing, ::testing::ValuesIn(routeCases), [](const auto& info) { return std::string(info.param.name); });

TEST(WindowProcWithoutWindow, GoesToTheDefaultProcedure)
{
    InputApp app;
    // m_hMainWnd is not set here, so the letter that ends the saver in LetterEnds does not get to
    // the key rules.
    EXPECT_EQ(app.MsgProc(nullptr, WM_KEYDOWN, 'A', 0), 0);
    EXPECT_FALSE(app.Ended());
}

// ---------------------------------------------------------------------------
// Hot keys

struct HotKeyCase {
    const char* name;
    intptr_t key;
    bool fpsAllowed;
    bool wideMonitor;
    bool aspectLimited;
    // Written to Tuning.EnableDraw; 1 means that the tuning panel is being drawn, which blocks the
    // widescreen switch.
    float tuningDraw;
    bool result;
    bool fpsOn;
    bool widescreenOn;
};

class HotKey : public ::testing::TestWithParam<HotKeyCase> { };

TEST_P(HotKey, ActsAndAnswers)
{
    const HotKeyCase& c = GetParam();
    InputApp app;
    app.m_bShowFPSAllowed = c.fpsAllowed;
    app.m_bWideMonitor = c.wideMonitor;
    app.m_bAspectLimited = c.aspectLimited;
    *app.m_TuningControl.GetValuePointer("Tuning.EnableDraw") = c.tuningDraw;
    EXPECT_EQ(app.OnHotKey(c.key), c.result);
    EXPECT_EQ(bool(app.m_bShowFPS), c.fpsOn);
    // One press from the off state sets the value and its changed flag together, so one
    // expectation serves for both. After two presses they differ, as
    // WidescreenTwiceGoesBackToTheMonitorRatio shows.
    EXPECT_EQ(app.m_bShowFPSChanged, c.fpsOn);
    EXPECT_EQ(app.m_bWidescreenEmulation, c.widescreenOn);
    EXPECT_EQ(app.m_bWidescreenChanged, c.widescreenOn);
    if (c.widescreenOn) {
        EXPECT_FLOAT_EQ(app.m_fAspectRatio, 1.6f);
    }
}

// A refused switch answers false and leaves both its value and its changed flag alone, so nothing
// is written back at shutdown for it. F9 and 'M' answer true without touching the two switches.
const HotKeyCase hotKeyCases[] = {
    { "FpsToggles", 'F', true, false, false, 0, true, true, false },
    { "FpsNotAllowed", 'F', false, false, false, 0, false, false, false },
    { "WidescreenToggles", 'W', false, false, false, 0, true, false, true },
    { "WidescreenNotOnWideMonitor", 'W', false, true, false, 0, false, false, false },
    { "WidescreenNotWhileTuningPanelDraws", 'W', false, false, false, 1, false, false, false },
    { "WidescreenNotWhenAspectLimited", 'W', false, false, true, 0, false, false, false },
    { "F9IsConsumed", VK_F9, false, false, false, 0, true, false, false },
    { "MuteIsConsumed", 'M', false, false, false, 0, true, false, false },
    { "OtherKeyIsNot", 'Q', false, false, false, 0, false, false, false },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, HotKey, ::testing::ValuesIn(hotKeyCases), [](const auto& info) { return std::string(info.param.name); });

TEST(HotKey, WidescreenTwiceGoesBackToTheMonitorRatio)
{
    InputApp app;
    // The value 1 selects 4:3, the ratio expected once the emulation is off again.
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(1);
    app.OnHotKey('W');
    app.OnHotKey('W');
    EXPECT_FALSE(app.m_bWidescreenEmulation);
    // The flag records that the key was used, not that the value differs from the start, so it
    // stays set after the second press.
    EXPECT_TRUE(app.m_bWidescreenChanged);
    EXPECT_FLOAT_EQ(app.m_fAspectRatio, 4.0f / 3.0f);
}

TEST(HotKey, MuteTogglesTheSoundMuteWithoutMusicPlayer)
{
    InputApp app;
    EXPECT_TRUE(app.OnHotKey('M'));
    EXPECT_TRUE(app.m_bSoundsMuted);
    EXPECT_TRUE(app.OnHotKey('M'));
    EXPECT_FALSE(app.m_bSoundsMuted);
}

TEST(HotKey, FailedScreenshotLeavesTheClockRunning)
{
    InputApp app;
    LogMark mark;
    // GetTime moves on only with Tick, so the test has to tick once after the key press. A timer
    // left stopped by the failed screenshot would return the same time again.
    const double before = GetGlobalTimer()->GetTime();
    EXPECT_TRUE(app.OnHotKey('P'));
    EXPECT_NE(mark.Text().find("LPDIRECT3DDEVICE9 lpDevice is NULL"), std::string::npos);
    GetGlobalTimer()->Tick();
    EXPECT_GT(GetGlobalTimer()->GetTime(), before);
}

// ---------------------------------------------------------------------------
// Help lines and fading texts

class Help : public ::testing::Test {
protected:
    // The text list and the global timer are shared by the whole process, so both are put into a
    // known state here and again in TearDown. A step of 0.125 s is exact in binary, which lets the
    // tests count ticks without rounding errors.
    void SetUp() override
    {
        FadingTextList::Instance().m_Items.clear();
        GetGlobalTimer()->SetSpeed(0.125f);
    }
    void TearDown() override
    {
        FadingTextList::Instance().m_Items.clear();
        GetGlobalTimer()->SetSpeed(0.01f);
    }
    static void Advance(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            GetGlobalTimer()->Tick();
    }
    // The seven default lines at 1024x768.
    static void AddSevenLines(TestScreensaverApp& app)
    {
        // Size and scale are fixed before ShowHelp runs because the expected coordinates hold for
        // this back buffer at scale 1.
        app.m_PresentParams.BackBufferWidth = 1024;
        app.m_PresentParams.BackBufferHeight = 768;
        app.m_fScaleX = app.m_fScaleY = 1.0f;
        auto hotKey = [&app](intptr_t key) { return app.OnHotKey(key); };
        const std::pair<int, const char*> lines[] = { { VK_F1, "F1" }, { 'W', "W" }, { 'F', "F" }, { 'M', "M" },
            { 'P', "P" }, { 'S', "S" }, { VK_F9, "F9" } };
        for (const auto& [key, label] : lines)
            app.AddHelpLine(key, 0, WM_KEYDOWN, label, std::string("- ") + label, hotKey, key);
    }
};

TEST_F(Help, F1LaysOutTheSevenLinesAsFadingTexts)
{
    TestScreensaverApp app;
    AddSevenLines(app);
    // Read from the list's own timer, since the start times of the items are on that clock.
    const double now = FadingTextList::Instance().m_Timer.GetTime();
    app.ShowHelp();
    const auto& items = FadingTextList::Instance().m_Items;
    // Each line gives two items, the key and then its text, so line n is found at 2n and 2n + 1.
    ASSERT_EQ(items.size(), 14u);
    for (size_t line = 0; line < 7; ++line) {
        const FadingTextList::Item& key = items[line * 2];
        const FadingTextList::Item& text = items[line * 2 + 1];
        EXPECT_EQ(key.x, 37.0f);
        EXPECT_EQ(text.x, 57.0f);
        EXPECT_EQ(key.y, 100.0f + 17.0f * float(line)) << line;
        // Each line starts 0.1 s later but lasts 0.25 s less, so it ends 0.15 s before the one
        // above it. The first runs from 0 to 7.0 s, the seventh from 0.6 to 6.1 s: lines appear
        // from the top and vanish from the bottom.
        EXPECT_NEAR(key.start - now, 0.1 * double(line), 1e-5);
        EXPECT_FLOAT_EQ(key.duration, 7.0f - 0.25f * float(line));
    }
    EXPECT_NEAR(items.back().start - now, 0.6, 1e-5);
    EXPECT_FLOAT_EQ(items.back().duration, 5.5f);
}

TEST_F(Help, LinesWithoutLabelOrTextAreSkipped)
{
    TestScreensaverApp app;
    AddSevenLines(app);
    // Adds an eighth line with both strings empty; ShowHelp must still produce only the 14 items
    // of the other seven.
    app.AddHelpLine(13, 0, 256, "", "", [](intptr_t) { return false; });
    app.ShowHelp();
    EXPECT_EQ(FadingTextList::Instance().m_Items.size(), 14u);
}

TEST_F(Help, TextsFadeInStayAndFadeOut)
{
    FadingTextList& list = FadingTextList::Instance();
    const float colour[4] = { 1.0f, 0.5f, 0.25f, 1.0f };
    list.m_fShadowShiftX = 2.0f;
    list.m_fShadowShiftY = 3.0f;
    list.AddText("hello", 10.0f, 20.0f, colour, 1.0f, 0.0f, 1.0f);

    struct Step {
        // Ticks since the previous step, not since the start. The running times are 0.125, 0.5,
        // 0.75, 0.875 and 1.125 s. At 0.875 s the alpha is (1 - 0.875) / 0.25 = 0.5.
        int ticks;
        size_t queued;
        float alpha;
    };
    // 0.125 s per tick: fade-in 0.25 s, out from 0.75 s, gone after 1 s.
    const Step steps[] = { { 1, 2, 0.5f }, { 3, 2, 1.0f }, { 2, 2, 1.0f }, { 1, 2, 0.5f }, { 2, 0, 0.0f } };
    for (const Step& step : steps) {
        Advance(step.ticks);
        const auto queued = list.Layout();
        // Each visible text is queued twice, the shadow before the text, so that the text is drawn
        // over it. The check must stop the test on failure because both entries are indexed below.
        ASSERT_EQ(queued.size(), step.queued);
        if (!queued.empty()) {
            EXPECT_FLOAT_EQ(queued[0].a, step.alpha);
            EXPECT_EQ(queued[0].r, 0.0f) << "the shadow is black";
            EXPECT_EQ(queued[0].x, 10.0f);
            // The shadow takes the requested position (10, 20) and the text is moved off it by the
            // shadow shift: 10 - 2 = 8 and 20 - 3 = 17.
            EXPECT_EQ(queued[1].x, 8.0f);
            EXPECT_EQ(queued[1].y, 17.0f);
            EXPECT_EQ(queued[1].g, 0.5f);
            EXPECT_EQ(list.m_Items[0].alpha, int(step.alpha * 255.0f));
        }
    }
    EXPECT_TRUE(list.m_Items.empty());
}

TEST_F(Help, DelayedTextIsNotShownBeforeItsStart)
{
    FadingTextList& list = FadingTextList::Instance();
    const float colour[4] = { 1, 1, 1, 1 };
    list.AddText("later", 0, 0, colour, 1.0f, 0.5f, 1.0f);
    // Two ticks make 0.25 s, short of the 0.5 s delay. Layout must leave out a waiting text
    // without dropping it from the list as it drops an expired one.
    Advance(2);
    EXPECT_TRUE(list.Layout().empty());
    EXPECT_EQ(list.m_Items.size(), 1u);
}

TEST_F(Help, SecondF1WhileShownFadesOutEarlyAndDuringFadesDoesNothing)
{
    TestScreensaverApp app;
    AddSevenLines(app);
    FadingTextList& list = FadingTextList::Instance();
    app.ShowHelp();
    // A copy, because ShowHelp changes the start times of the listed items in place.
    const std::vector<FadingTextList::Item> first = list.m_Items;

    // During the fade-in (before 0.25 s + the last delay) nothing happens.
    Advance(2);
    app.ShowHelp();
    ASSERT_EQ(list.m_Items.size(), first.size());
    EXPECT_EQ(list.m_Items[0].start, first[0].start);

    // Fully shown at 2 s: every line moves back so that they fade out.
    Advance(14);
    app.ShowHelp();
    EXPECT_LT(list.m_Items[0].start, first[0].start);
    // The alphas are worked out in Layout, so it has to run after the start times have moved and
    // before they are read.
    list.Layout();
    EXPECT_EQ(list.m_Items.front().alpha, 255) << "the first line is still fully shown";
    EXPECT_LT(list.m_Items.back().alpha, 255) << "the lowest line fades first";
    EXPECT_EQ(app.GetHelpAlpha(), 255);

    // A third press during that fade-out changes nothing.
    const double moved = list.m_Items[0].start;
    app.ShowHelp();
    EXPECT_EQ(list.m_Items[0].start, moved);
}

TEST_F(Help, HelpAlphaIsZeroWithoutTexts)
{
    TestScreensaverApp app;
    EXPECT_EQ(app.GetHelpAlpha(), 0);
}

TEST_F(Help, DrawHelpLinesQueuesKeyAndTextColumns)
{
    TestScreensaverApp app;
    AddSevenLines(app);
    app.DrawHelpLines(0xFF8C8C8C, 37.0f, 645.0f, 15.0f);
    const auto& entries = app.m_Text.GetEntries();
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(entries[0].text, "F1");
    EXPECT_EQ(entries[1].text, "- F1");
    // The colour is packed as alpha, red, green, blue: 0x8C is 140, so red becomes 140 / 255, and
    // 0xFF gives an alpha of 1. These lines go straight to the text queue and do not pass through
    // the fading list.
    EXPECT_NEAR(entries[0].r, 140.0f / 255.0f, 1e-6);
    EXPECT_EQ(entries[0].a, 1.0f);
    // Text columns start 20 units right of the keys; lines 17 apart.
    EXPECT_FLOAT_EQ(entries[1].x - entries[0].x, 20.0f);
    EXPECT_FLOAT_EQ(entries[2].y - entries[0].y, 17.0f);
}

} // namespace
