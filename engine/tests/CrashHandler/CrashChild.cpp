// A small program on the player's crash path. It opens its log and installs
// the crash handler as the player's start-up does, then faults as its
// argument says ("segv", "abort", "thread"; "blocked" faults on the main
// thread while a worker waits in BlockedWorker, after writing the worker's id
// and that function's address to "worker.txt" in the temporary folder). Started again with
// "/SHOWEXCEPTION" it offers the report as the player's restarted run does,
// answering the question with CRASH_CHILD_ANSWER (a button id) and mailing
// to the loopback port in CRASH_CHILD_SMTP_PORT; it then writes what it did
// to "restarted.txt" in the temporary folder for the test to read.
#include <Engine/CrashHandler.h>
#include <Engine/Log.h>
#include <Engine/ScreensaverServices.h>

#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string TempFile(const char* name)
{
    char folder[MAX_PATH + 1] {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

int g_Answer = 0;

void CALLBACK AnswerQuestion(HWND, UINT, UINT_PTR, DWORD)
{
    if (HWND dialog = FindWindowA("#32770", "Error"))
        SendMessageA(GetDlgItem(dialog, g_Answer), BM_CLICK, 0, 0);
}

volatile std::uintptr_t g_BadAddress = 0x40;

[[gnu::noinline]] void WriteThroughBadAddress()
{
    *reinterpret_cast<volatile int*>(g_BadAddress) = 1;
}

DWORD WINAPI FaultingThread(LPVOID)
{
    WriteThroughBadAddress();
    return 0;
}

HANDLE g_WorkerWaiting = nullptr;
HANDLE g_NeverSet = nullptr;

[[gnu::noinline]] DWORD WINAPI BlockedWorker(LPVOID)
{
    SetEvent(g_WorkerWaiting);
    WaitForSingleObject(g_NeverSet, INFINITE);
    return 0;
}

int Restarted()
{
    const char* answer = std::getenv("CRASH_CHILD_ANSWER");
    const char* port = std::getenv("CRASH_CHILD_SMTP_PORT");
    g_Answer = answer ? std::atoi(answer) : 0;
    if (g_Answer)
        SetTimer(nullptr, 0, 50, AnswerQuestion);
    const bool sent = OfferErrorReport(
        { TempFile("CrashChild.log"), CrashReportFilePath() }, port ? unsigned(std::atoi(port)) : 25u);
    FILE* out = nullptr;
    if (fopen_s(&out, TempFile("restarted.txt").c_str(), "w") == 0 && out) {
        std::fprintf(out, "%s\n%s\n", GetCommandLineA(), sent ? "sent" : "not sent");
        std::fclose(out);
    }
    ExitProcess(1);
    return 1;
}

} // namespace

extern "C" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int)
{
    // As the player's start-up: the application name and the report hook
    // first, before the command line is looked at.
    GetCrashHandlerServices()->SetCrashHandlerApplication("Crash Child");
    if (std::strstr(GetCommandLineA(), "/SHOWEXCEPTION"))
        return Restarted();

    OpenLogFile(TempFile("CrashChild.log").c_str());
    LogMessage(&g_Log, "Crash child about to fault: %s\n", arguments);
    GetCrashHandlerServices()->InstallCrashHandler();

    const std::string fault = arguments ? arguments : "";
    if (fault == "abort")
        std::abort();
    if (fault == "thread") {
        HANDLE thread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    if (fault == "blocked") {
        g_WorkerWaiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_NeverSet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD workerId = 0;
        CreateThread(nullptr, 0, BlockedWorker, nullptr, 0, &workerId);
        WaitForSingleObject(g_WorkerWaiting, INFINITE);
        FILE* out = nullptr;
        if (fopen_s(&out, TempFile("worker.txt").c_str(), "w") == 0 && out) {
            std::fprintf(out, "%lu %llu\n", static_cast<unsigned long>(workerId),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&BlockedWorker)));
            std::fclose(out);
        }
        Sleep(100); // into the wait
    }
    WriteThroughBadAddress();
    return 0;
}
