// The render pass of the screensaver application with its overlays (tuning
// panel, frame rate, fading help), the hot keys and their help lines.
#include <Engine/ScreensaverApp.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/WinHelpers.h>

#include <algorithm>
#include <cctype>

// ---------------------------------------------------------------------------
// Fading texts

FadingTextList& FadingTextList::Instance()
{
    // The list is built on the first call, so GetGlobalTimer() is asked for then and not during
    // static initialisation. Hot keys and Render() share this one list for the rest of the run.
    static FadingTextList list;
    return list;
}

FadingTextList::FadingTextList()
    : m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
}

// Position and scale are used as given, so callers pass values already multiplied by the screen
// scale. The colour array must hold four floats in red, green, blue, alpha order. A positive delay
// puts the start in the future, and Layout() skips the item until then.
void FadingTextList::AddText(
    const std::string& text, float x, float y, const float colour[4], float scale, float delay, float duration)
{
    Item item;
    item.text = text;
    item.start = m_Timer.GetTime() + delay;
    item.duration = duration;
    item.x = x;
    item.y = y;
    item.r = colour[0];
    item.g = colour[1];
    item.b = colour[2];
    item.a = colour[3];
    item.scale = scale;
    m_Items.push_back(item);
}

std::vector<FadingTextList::Queued> FadingTextList::Layout()
{
    // The clock is read once so that expiry and fading work from the same moment.
    const double now = m_Timer.GetTime();
    // An item goes once its age exceeds its duration: one started at 10 with duration 7 is dropped
    // after 17. Items still waiting have a negative age and stay. remove_if keeps the order of the
    // rest, on which GetHelpAlpha() relies.
    m_Items.erase(std::remove_if(m_Items.begin(), m_Items.end(),
                      [now](const Item& item) { return double(item.duration) < now - item.start; }),
        m_Items.end());
    std::vector<Queued> queued;
    for (Item& item : m_Items) {
        const float t = float(now - item.start);
        if (!(t > 0.0f && t < item.duration))
            continue;
        // Both ramps scale the item's own alpha, so a text too short for separate ramps gets both
        // factors. With a fade-in of 1 second, an age of 0.25 gives a quarter of item.a. A ramp
        // length of zero is never divided by, because the age lies strictly between 0 and the
        // duration.
        float alpha = item.a;
        if (t < m_fFadeIn)
            alpha = alpha * t / m_fFadeIn;
        if (t > item.duration - m_fFadeOut)
            alpha = alpha * (item.duration - t) / m_fFadeOut;
        item.alpha = int(alpha * 255.0f);
        // The black copy at the nominal position is the shadow and is queued first. The coloured
        // copy follows, moved by minus the shift.
        queued.push_back({ item.text, item.x, item.y, 0.0f, 0.0f, 0.0f, alpha, item.scale });
        queued.push_back({ item.text, item.x - m_fShadowShiftX, item.y - m_fShadowShiftY, item.r, item.g, item.b, alpha,
            item.scale });
    }
    return queued;
}

// This only queues strings in the text object. They reach the screen when Render() calls
// m_Text.Render(), so it has to run before that.
void FadingTextList::Draw(CachedText& text)
{
    for (const Queued& q : Layout())
        text.AddText(q.text, q.x, q.y, q.r, q.g, q.b, q.a, q.scale);
}

// ---------------------------------------------------------------------------
// Render pass

HRESULT CScreensaverApp::Render()
{
    OverlayState& o = m_Overlay;
    if (o.firstFrame)
        m_fFirstFrameTime = float(m_AppTimer.GetTime());

    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    // When BeginScene() fails, drawing and the frame statistics are skipped, but the first-frame
    // log and the wallpaper check below still run.
    if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
        states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        // Direct3D rejects a stencil clear on a depth buffer without stencil bits, so the flag is
        // added only when some were asked for.
        if (m_nMinStencilBits != 0)
            flags |= D3DCLEAR_STENCIL;
        const bool boxed = m_bWidescreenEmulation || m_bAspectLimited;
        // Clear() is confined to the current viewport. The first call blackens the whole target
        // and the second fills only the picture area, which leaves the bars black. With a clear
        // colour of 0 both would be the same, so one clear is enough.
        if (boxed && m_dwClearColor != 0) {
            m_pd3dDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_RenderViewport);
            m_pd3dDevice->Clear(0, nullptr, flags, m_dwClearColor, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_FullViewport);
        } else
            m_pd3dDevice->Clear(0, nullptr, flags, m_dwClearColor, 1.0f, 0);
        // Mask 7 keeps red, green and blue but drops alpha, which 0xF had opened for the clear.
        states->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
        // OnKeyDown() and OnMouseActivity() do not end the saver until this is set, so input
        // during start-up cannot close it before a frame has begun.
        m_bFirstFrameDrawn = true;

        if (boxed)
            m_pd3dDevice->SetViewport(&m_RenderViewport);
        UpdateScene();
        if (m_bWidescreenEmulation)
            m_pd3dDevice->SetViewport(&m_FullViewport);

        if (m_bSoundReady)
            UpdateSoundListener();

        // These values are read once and kept in the overlay state; later changes to them are not
        // seen here while o.read stays true. The colour parts are cut to whole numbers and masked
        // to 0..255.
        if (!o.read) {
            o.read = true;
            o.tuningDraw = *m_TuningControl.GetValuePointer("Tuning.EnableDraw") > 0.5f;
            o.tuningControl = *m_TuningControl.GetValuePointer("EnableControl") > 0.5f;
            o.shadowX = *m_TuningControl.GetValuePointer("NamesTextShadowShiftX");
            o.shadowY = *m_TuningControl.GetValuePointer("NamesTextShadowShiftY");
            o.fpsR = int(*m_TuningControl.GetValuePointer("LogoColorR")) & 0xFF;
            o.fpsG = int(*m_TuningControl.GetValuePointer("LogoColorG")) & 0xFF;
            o.fpsB = int(*m_TuningControl.GetValuePointer("LogoColorB")) & 0xFF;
        }

        if (o.tuningDraw && o.tuningControl) {
            // A pixel shader left bound by the scene would otherwise still be active for the
            // panel.
            m_pd3dDevice->SetPixelShader(nullptr);
            TuningControl::CPanelStyle style;
            m_TuningControl.ReadPanelStyle(style);
            style.fontScale = *m_TuningControl.RegisterValue("Tuning.FontScale", 1.0f) * m_fTextScale;
            DrawTuningPanel(style);
        }

        if (m_bShowFPS) {
            const std::string text = FormatString("FPS: %4.1f", double(m_fFramesPerSecond));
            const float dx = o.shadowX * m_fScaleX;
            const float dy = o.shadowY * m_fScaleY;
            const float x = 8.0f * m_fScaleX;
            const float y = 8.0f * m_fScaleY;
            // Shadow first, then the coloured text. With a scale of 2 and a shift of 1, the shadow
            // sits at 16 and the text at 14.
            m_Text.AddText(text, x, y, 0.0f, 0.0f, 0.0f, 1.0f, m_fTextScale);
            m_Text.AddText(text, x - dx, y - dy, float(o.fpsR) / 255.0f, float(o.fpsG) / 255.0f, float(o.fpsB) / 255.0f,
                1.0f, m_fTextScale);
        }

        FadingTextList& fading = FadingTextList::Instance();
        // Layout() reads these shifts, so they must be set before Draw().
        fading.m_fShadowShiftX = o.shadowX * m_fScaleX;
        fading.m_fShadowShiftY = o.shadowY * m_fScaleY;
        fading.Draw(m_Text);

        m_Text.Render();
        // The overlays queue their strings again each frame, so the queue is emptied after drawing
        // to keep old ones from piling up.
        m_Text.Clear();
        m_pd3dDevice->EndScene();

        ++m_nFrameCount;
        const float f = m_fFramesPerSecond;
        if (f > 1.0f) {
            // Both at zero means no rate has been taken yet. The first one seeds both, since a
            // minimum starting at 0 would never rise. Rates of 60, 45 and 72 end as 45 and 72.
            if (m_fMinFPS == 0.0f && m_fMaxFPS == 0.0f) {
                m_fMinFPS = f;
                m_fMaxFPS = f;
            }
            m_fMinFPS = std::min(m_fMinFPS, f);
            m_fMaxFPS = std::max(m_fMaxFPS, f);
        }
    }

    if (o.firstFrame) {
        o.firstFrame = false;
        const double mb = 1048576.0;
        LogMessage(&g_Log, "Total video memory used: %.1f\n", states->GetTotalVideoMemory() / mb);
        LogMessage(&g_Log, " vertex buffers: %.1f\n", states->GetVertexBufferMemory() / mb);
        LogMessage(&g_Log, " index buffers: %.1f\n", states->GetIndexBufferMemory() / mb);
        LogMessage(&g_Log, " created textures: %.1f\n", states->GetCreatedTextureMemory() / mb);
        LogMessage(&g_Log, " loaded textures: %.1f\n", states->GetLoadedTextureMemory() / mb);
    }

    if (m_bWallpaperMode && HasDesktopWallpaperChanged() && m_bAppActive) {
        StopWallpaper();
        ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
    }
    return S_OK;
}

void CScreensaverApp::DrawTuningPanel(const TuningControl::CPanelStyle& style)
{
    m_TuningControl.Draw(m_Text, style);
}

// ---------------------------------------------------------------------------
// Hot keys and help lines

void CScreensaverApp::AddHelpLine(int key, int, int message, const std::string& label, const std::string& text,
    HelpLine::Handler handler, intptr_t argument)
{
    // Order matters: OnKeyDown() tries the lines in the order they were added and stops at the
    // first handler that returns true. A line with an empty label or text still works as a key but
    // is left out of the help.
    HelpLine line;
    line.key = key;
    line.message = message;
    line.handler = std::move(handler);
    line.label = label;
    line.text = text;
    line.argument = argument;
    m_HelpLines.push_back(std::move(line));
}

// Returns true when the key is used up. As a help line's handler, false lets OnKeyDown() go on,
// which can end the saver.
bool CScreensaverApp::OnHotKey(intptr_t key)
{
    switch (key) {
    case 'F':
        if (!m_bShowFPSAllowed)
            return false;
        m_bShowFPS = !m_bShowFPS;
        m_bShowFPSChanged = true;
        return true;
    case 'M':
        m_bSoundsMuted = !m_bSoundsMuted;
        ScreensaverSeams::ToggleSoundObjectsMute();
        if (m_pMusicPlayer)
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
        return true;
    case 'P':
        // The global timer stands still while the picture is taken, so the time spent does not
        // make the animation jump.
        GetGlobalTimer()->Pause();
        Screenshot(m_dwCurrentAdapter, m_bMultiMonitor != 0, m_pd3dDevice, GetProductName().c_str(), nullptr);
        GetGlobalTimer()->Resume();
        return true;
    case 'S':
        // Returning false here is deliberate in effect: OnKeyDown() carries on towards EndSaver(),
        // and the flags are already set for the exit.
        m_bResetOnCleanup = true;
        m_bOpenSettingsOnExit = true;
        return false;
    case 'W':
        if (m_bWideMonitor || *m_TuningControl.GetValuePointer("Tuning.EnableDraw") >= 0.5f || m_bAspectLimited)
            return false;
        m_bWidescreenEmulation = !m_bWidescreenEmulation;
        // The cameras must get the new ratio together with the viewport change, or the picture
        // would be stretched.
        m_fAspectRatio = m_bWidescreenEmulation ? m_fEmulatedAspectRatio : GetMonitorAspectRatio();
        if (m_pMainScene)
            ScreensaverSeams::SetCamerasAspectRatio(m_pMainScene, m_fAspectRatio);
        m_bWidescreenChanged = true;
        return true;
    case VK_F1:
        ShowHelp();
        return true;
    case VK_F9:
        return true;
    default:
        return false;
    }
}

void CScreensaverApp::DrawHelpLines(DWORD colour, float x, float y, float step)
{
    const float k = GetTextScaleFactor();
    // Positions are cut to whole pixels. With a vertical scale of 1.5, a step of 15 and k of 1,
    // 22.5 + 2 becomes 24. The colour is packed as alpha, red, green, blue from the top byte:
    // 0x80FF0000 is red at about half alpha.
    const float x0 = float(int(x * m_fScaleX));
    const float x1 = float(int(m_fScaleX * 20.0f + x0));
    float line = float(int(y * m_fScaleY));
    const float d = float(int(step * m_fScaleY + 2.0f * k));
    const float r = float((colour >> 16) & 0xFF) / 255.0f;
    const float g = float((colour >> 8) & 0xFF) / 255.0f;
    const float b = float(colour & 0xFF) / 255.0f;
    const float a = float((colour >> 24) & 0xFF) / 255.0f;
    for (const HelpLine& help : m_HelpLines) {
        if (help.label.empty() || help.text.empty())
            continue;
        m_Text.AddAlignedText(help.label.c_str(), x0, line, 0.0f, 1.0f, r, g, b, a, m_fTextScale);
        m_Text.AddAlignedText(help.text.c_str(), x1, line, 0.0f, 1.0f, r, g, b, a, m_fTextScale);
        line += d;
    }
}

void CScreensaverApp::ShowHelp()
{
    if (!m_pHelpTimer)
        m_pHelpTimer = std::make_unique<CLocalTimer>(1.0f, 0.0f, GetGlobalTimer());
    FadingTextList& list = FadingTextList::Instance();
    const float t = float(m_pHelpTimer->GetTime());

    // The flag is needed because a new timer starts near 0, and the first request would otherwise
    // not pass the 7 second test.
    if (m_bHelpNeverShown || t > 7.0f) {
        m_bHelpNeverShown = false;
        const float k = GetTextScaleFactor();
        const float x0 = float(int(m_fScaleX * 37.0f));
        const float x1 = float(int(m_fScaleX * 20.0f + x0));
        float y = float(int(100.0f * m_fScaleY));
        const float d = float(int(m_fScaleY * 15.0f + 2.0f * k));
        const int red = int(*m_TuningControl.GetValuePointer("LogoColorR")) & 0xFF;
        const int green = int(*m_TuningControl.GetValuePointer("LogoColorG")) & 0xFF;
        const int blue = int(*m_TuningControl.GetValuePointer("LogoColorB")) & 0xFF;
        const float colour[4] = { float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, 1.0f };
        float delay = 0.0f;
        float duration = 7.0f;
        for (const HelpLine& help : m_HelpLines) {
            if (help.label.empty() || help.text.empty())
                continue;
            list.AddText(help.label, x0, y, colour, m_fTextScale, delay, duration);
            list.AddText(help.text, x1, y, colour, m_fTextScale, delay, duration);
            y += d;
            // Each line starts 0.1 later and lasts 0.25 less, so lower lines appear later yet
            // vanish sooner: the first ends at 7.0, the second at 0.1 + 6.75 = 6.85.
            delay += 0.1f;
            duration -= 0.25f;
        }
        m_fHelpLastDelay = delay;
        m_fHelpLastDuration = duration;
        m_pHelpTimer->SetTime(0.0f);
        return;
    }

    const float fi = list.m_fFadeIn;
    const float fo = list.m_fFadeOut;
    // A repeated request while the help is fully visible hurries it towards its end; outside this
    // span it does nothing. With delay 1.0, duration 4.5 and both fades 0.5, the span is 1.5 to
    // 5.0. At t = 3, s is 4.5 - 1.5 - 0.5 = 2.5.
    if (fi + m_fHelpLastDelay < t && t < m_fHelpLastDuration + m_fHelpLastDelay - fo) {
        const float s = m_fHelpLastDuration - (t - (fi + m_fHelpLastDelay)) - fo;
        // Moving the starts back ages every text in the list by s, not just the help. The help
        // timer advances by the same amount to stay in step.
        for (FadingTextList::Item& item : list.m_Items)
            item.start -= s;
        m_pHelpTimer->SetTime(t + s);
    }
}

// Gives the 0..255 alpha that Layout() last stored for the oldest text still in the list, or 0
// when the list is empty.
int CScreensaverApp::GetHelpAlpha()
{
    const FadingTextList& list = FadingTextList::Instance();
    return list.m_Items.empty() ? 0 : list.m_Items.front().alpha;
}
