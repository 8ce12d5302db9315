// The crash handler: the product key, the report date and the report flow.
#include <Engine/CrashHandler.h>
#include <Engine/D3DApplication.h>
#include <Engine/ErrorReportMail.h>
#include <Engine/Log.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/WinHelpers.h>

#include <shlobj.h>
#include <werapi.h>

namespace {

// Handles the end of a failing run: it restarts the program to show the failure or, when that
// cannot be started, offers to mail a report from the failing process. InstallCrashHandler points
// ErrorCallback at OnCrash for failures the framework detects, while unhandled exceptions pass
// through CrashFilter to the system. The application name kept here selects the registry key that
// holds the day of the last accepted report, so it must be set before a report is checked or
// recorded. That stored day limits the flow to one accepted report a day.
std::string g_strApplicationName;

const int IdDontSend = 200;
const int IdSendReport = 202;

} // namespace

void (*g_pfnOnCrash)() = nullptr;
void (*g_pfnOnReportAccepted)() = nullptr;

void SetCrashHandlerApplicationName(const char* name)
{
    g_strApplicationName = name ? name : "";
}

std::string CrashHandlerProductKey()
{
    return "Software\\Quorvex\\" + g_strApplicationName;
}

// Formats the day with two digits per part, so day 7 of month 3 starts as 0703. A failure gives an
// empty string, which ReportAlreadySentToday does not take as a match.
std::string FormatReportDate(const SYSTEMTIME& date)
{
    char text[32] {};
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, &date, "ddMMyy", text, sizeof text))
        return std::string();
    return text;
}

namespace {

std::string Today()
{
    SYSTEMTIME now {};
    GetLocalTime(&now);
    return FormatReportDate(now);
}

} // namespace

// A missing or unreadable value counts as not sent. The stored text is compared as it stands, so
// this and OnReportAccepted must keep the same date format, key and 64-bit view.
bool ReportAlreadySentToday()
{
    std::string stored;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, CrashHandlerProductKey(), "LastErrorReportTime", stored, true)))
        return false;
    const std::string today = Today();
    return !today.empty() && stored == today;
}

void OnReportAccepted()
{
    WriteRegistryString(HKEY_LOCAL_MACHINE, CrashHandlerProductKey(), "LastErrorReportTime", Today(), true);
}

INT_PTR CALLBACK ErrorReportDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        RECT frame {};
        GetWindowRect(dialog, &frame);
        const int width = frame.right - frame.left, height = frame.bottom - frame.top;
        // Centres the dialog: on a screen 1920 wide, a dialog 400 wide starts at 960 - 200 = 760.
        SetWindowPos(dialog, nullptr, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
            GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IdSendReport:
            EndDialog(dialog, IdSendReport);
            return TRUE;
        case IdDontSend:
        case IDCANCEL:
            EndDialog(dialog, IdDontSend);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        EndDialog(dialog, IdDontSend);
        return TRUE;
    default:
        return FALSE;
    }
}

bool SendErrorReportMail(const std::vector<std::string>& attachments, unsigned port)
{
    const ErrorReportMailSettings settings = ReadErrorReportMailSettings();
    SmtpMail mail;
    mail.SetRecipient(settings.supportAddress);
    mail.SetSender(ReportSenderAddress(settings.senderName, settings.supportAddress), settings.senderName);
    mail.SetSubject("Crash report data");
    for (const std::string& path : attachments)
        mail.AddAttachment(path, ReportAttachmentName(path));
    mail.SetExchanger(settings.exchanger, port);
    return mail.Send();
}

std::string BuildRestartCommandLine(const std::string& executable)
{
    // The quotes keep a path with spaces in one piece as the first argument.
    return "\"" + executable + "\" /SHOWEXCEPTION";
}

std::string CrashReportFilePath()
{
    // The user's own crash dump folder: a fixed name in the shared temporary
    // folder could be planted by another user first.
    char folder[MAX_PATH + 1] {};
    // S_FALSE, a success code, reports a folder that does not exist, so only S_OK is accepted.
    if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return std::string();
    return std::string(folder) + "\\CrashDumps\\minidump.dmp";
}

bool OfferErrorReport(const std::vector<std::string>& attachments, unsigned port)
{
    if (ReportAlreadySentToday())
        return false;
    const INT_PTR choice
        = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, ErrorReportDialogProc, 0);
    // A dialog that cannot be shown returns 0 or -1 and so counts as a refusal.
    if (choice != 202)
        return false;
    // The day is recorded before the mail goes out, and the result of sending is not looked at:
    // true means the user agreed, not that the mail arrived.
    if (g_pfnOnReportAccepted)
        g_pfnOnReportAccepted();
    SendErrorReportMail(attachments, port);
    return true;
}

void OnCrash()
{
    if (ReportAlreadySentToday())
        ExitProcess(1);
    char executable[MAX_PATH + 1] {};
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    // A length of MAX_PATH means the path was cut off and could not be started.
    if (length == 0 || length >= MAX_PATH)
        ExitProcess(1);
    std::string commandLine = BuildRestartCommandLine(executable);
    const std::string logPath = g_Log.GetFileName();
    // The name is taken before the log is closed, and the log is closed before the new process or
    // the mail needs the file.
    g_Log.Close();

    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process {};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ExitProcess(1);
    }
    OfferErrorReport({ logPath, CrashReportFilePath() });
    ExitProcess(1);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS*)
{
    // Inside a fatal signal nothing of this program may run that takes a
    // lock or allocates. The report file and the "/SHOWEXCEPTION" restart
    // were handed to the system's error reporting at install time, and it
    // runs them when the search goes on.
    return EXCEPTION_CONTINUE_SEARCH;
}

void RegisterCrashReporting()
{
    // The three flags rule out hangs, updates and reboots, which leaves a crash as the reason for
    // a restart.
    RegisterApplicationRestart(L"/SHOWEXCEPTION", RESTART_NO_HANG | RESTART_NO_PATCH | RESTART_NO_REBOOT);
    const std::string logPath = g_Log.GetFileName();
    if (logPath.empty())
        return;
    // The length -1 makes the count include the terminating null, so a count of 0 can only mean
    // failure.
    const int size = MultiByteToWideChar(CP_ACP, 0, logPath.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return;
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, logPath.c_str(), -1, wide.data(), size);
    WerRegisterFile(wide.c_str(), WerRegFileTypeOther, 0);
}

namespace {

class CCrashHandler final : public CCrashHandlerServices {
public:
    void SetCrashHandlerApplication(const char* screensaverTitle) override
    {
        SetCrashHandlerApplicationName(screensaverTitle);
        g_pfnOnReportAccepted = &OnReportAccepted;
    }
    // Fatal faults end in the system's error reporting (the report file, the
    // log's tail in it, the restart); the framework's start-up failures take
    // the whole report flow on the main thread.
    void InstallCrashHandler() override
    {
        SetErrorMode(SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(&CrashFilter);
        RegisterCrashReporting();
        g_pfnOnCrash = &OnCrash;
        ErrorCallback = &OnCrash;
    }
};

} // namespace

CCrashHandlerServices* GetCrashHandlerServices()
{
    static CCrashHandler handler;
    return &handler;
}
