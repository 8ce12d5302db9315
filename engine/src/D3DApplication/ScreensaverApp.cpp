// The screensaver application: construction, identity and start-up.
#include <Engine/ScreensaverApp.h>

#include <Engine/Log.h>
#include <Engine/RenderToTexture.h>

CScreensaverApp::CScreensaverApp(const char* commandLine)
    : CD3DApplication(commandLine, "Simple")
    , m_AppTimer(1.0f, 0.0f, GetGlobalTimer())
{
    m_strProductName = "Simple";
    m_strScreensaverTitle = m_strProductName + " 3D Screensaver";
    m_strLowerCaseName = "simple";
}

CScreensaverApp::~CScreensaverApp() = default;

HRESULT CScreensaverApp::SetGraphicsQuality() { return S_OK; }
HRESULT CScreensaverApp::InitDeviceObjects() { return S_OK; }
HRESULT CScreensaverApp::RestoreDeviceObjects() { return S_OK; }
HRESULT CScreensaverApp::Render() { return S_OK; }
HRESULT CScreensaverApp::DeleteDeviceObjects() { return S_OK; }
void CScreensaverApp::OnIdle() { }
void CScreensaverApp::ChooseDisplayMode(DWORD) { }
HRESULT CScreensaverApp::Create(HINSTANCE instance) { return CD3DApplication::Create(instance); }
int CScreensaverApp::Run() { return CD3DApplication::Run(); }
LRESULT CScreensaverApp::MsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CD3DApplication::MsgProc(window, message, wParam, lParam);
}
std::string CScreensaverApp::GetLocalizedText(std::string key) { return key; }
std::string CScreensaverApp::GetProductName() { return m_strProductName; }
std::string CScreensaverApp::GetLowerCaseName() { return m_strLowerCaseName; }
std::string CScreensaverApp::GetVersion() { return m_strVersion; }
std::string CScreensaverApp::GetLanguage() { return "en"; }
std::string CScreensaverApp::GetBuildHash() { return m_strBuildHash; }
void CScreensaverApp::DrawLoadingScreen(unsigned) { }
void CScreensaverApp::DrawHelpLines(DWORD, float, float, float) { }
int CScreensaverApp::GetHelpAlpha() { return 0; }
void CScreensaverApp::ShowHelp() { }
std::string CScreensaverApp::FindInstalledFile(const std::string&) { return std::string(); }
std::string CScreensaverApp::FindScenePackFolder() { return std::string(); }
bool CScreensaverApp::OnKeyDown(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnMouseActivity(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnMuteMessage(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnDebugKey(HWND, UINT, WPARAM, LPARAM) { return false; }
bool CScreensaverApp::OnTuningKey(HWND, UINT, WPARAM, LPARAM) { return false; }
void CScreensaverApp::InitSounds() { }
void CScreensaverApp::ReadSettings() { }
void CScreensaverApp::SetDefaultSettings() { }
void CScreensaverApp::ApplySoundsVolume(float, bool) { }
void CScreensaverApp::ReleaseSounds() { }
void CScreensaverApp::UpdateSoundListener() { }
void CScreensaverApp::ApplyTextureFiltering() { }
bool CScreensaverApp::OnHotKey(intptr_t) { return false; }
void CScreensaverApp::AddHelpLine(int, int, int, const std::string&, const std::string&, HelpLine::Handler, intptr_t) { }
void CScreensaverApp::OnValueChanged(const std::string&, float) { }
void CScreensaverApp::OnLoadingProgress(unsigned, unsigned) { }
void CScreensaverApp::ModifyTextureSize(Map*, UINT*, UINT*) { }
float CScreensaverApp::GetMonitorAspectRatio() { return m_fAspectRatio; }
float CScreensaverApp::GetTextScaleFactor() { return 1.0f; }
void CScreensaverApp::LoadFonts() { }
int CScreensaverApp::GetIntSetting(const std::string& name) { return m_Settings.GetValue(name).GetInt(); }
SoundObject* CScreensaverApp::LoadSound(int, const std::string&, bool, bool) { return nullptr; }
SoundObject* CScreensaverApp::LoadSound(const std::string&, bool, bool) { return nullptr; }
void CScreensaverApp::ToggleSoundsInWallpaper() { }
void CScreensaverApp::ToggleMusicInWallpaper() { }
bool CScreensaverApp::IsSoundsInWallpaper() { return false; }
bool CScreensaverApp::IsMusicInWallpaper() { return false; }
void CScreensaverApp::StartWallpaper() { }
void CScreensaverApp::StopWallpaper() { }
void CScreensaverApp::RestartWallpaper() { }
void CScreensaverApp::ExitWallpaper() { }
bool CScreensaverApp::HasDesktopWallpaperChanged() { return false; }
void CScreensaverApp::ReadAutorunSetting() { }
void CScreensaverApp::WriteAutorunValue() { }
void CScreensaverApp::ShowTrayBalloon(const std::string&, unsigned) { }
void CScreensaverApp::RemoveTrayIcon() { }
void CScreensaverApp::ExitProcessNow(UINT code) { ExitProcess(code); }
bool CScreensaverApp::StartProcess(const std::string&, DWORD) { return false; }
void CScreensaverApp::SendErrorReport(const std::vector<std::string>&) { ExitProcessNow(1); }
bool CScreensaverApp::RunSingleInstanceHandshake(const char*, const char*) { return true; }
void CScreensaverApp::EndSaver() { }

FadingTextList& FadingTextList::Instance()
{
    static FadingTextList list;
    return list;
}
FadingTextList::FadingTextList()
    : m_Timer(1.0f, 0.0f, GetGlobalTimer())
{
}
void FadingTextList::AddText(const std::string&, float, float, const float[4], float, float, float) { }
void FadingTextList::Draw(CachedText&) { }
std::vector<FadingTextList::Queued> FadingTextList::Layout() { return {}; }
bool CScreensaverApp::AcquireSingleInstance() { return true; }
std::string CScreensaverApp::GetFullCommandLine() { return GetCommandLineA(); }
void CScreensaverApp::PauseMilliseconds(DWORD ms) { SleepWithTimerResolution(ms); }
void CScreensaverApp::TerminateOthers() { }
void CScreensaverApp::OpenDocument(const std::string&) { }
