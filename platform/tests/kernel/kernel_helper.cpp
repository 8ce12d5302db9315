// A small program the kernel tests start as a second process. Its first
// argument names what to do; with AEROLUME_HELPER_RECORD set it first writes
// its arguments there, one a line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/cmdline.h"

namespace {

void WriteLines(const char* path, const std::vector<std::string>& lines)
{
    FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    for (const std::string& line : lines)
        std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

} // namespace

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nShowCmd)
{
    const std::vector<std::string>& argv = platform::kernel::ProcessArguments();
    if (const char* record = std::getenv("AEROLUME_HELPER_RECORD"))
        WriteLines(record, argv);
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    if (args.empty())
        return 100;
    const std::string& mode = args[0];
    auto arg = [&](size_t i) { return i < args.size() ? args[i].c_str() : ""; };

    if (mode == "exit")
        return std::atoi(arg(1));
    if (mode == "exit-process") { // ends at once, with buffered output written
        std::printf("flushed\n");
        ExitProcess(static_cast<UINT>(std::atoi(arg(1))));
    }
    if (mode == "sleep") {
        Sleep(static_cast<DWORD>(std::atoi(arg(1))));
        return 0;
    }
    if (mode == "entry") { // what WinMain received
        std::vector<std::string> lines { lpCmdLine, std::to_string(nShowCmd), hInstance ? "instance" : "null",
            GetCommandLineA() };
        WriteLines(arg(1), lines);
        return 0;
    }
    if (mode == "pwd") {
        char folder[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, folder);
        WriteLines(arg(1), { folder });
        return 0;
    }
    if (mode == "set-event") {
        HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, arg(1));
        if (!event)
            return 2;
        SetEvent(event);
        CloseHandle(event);
        return 0;
    }
    if (mode == "create-mutex") { // 183 when it existed; exits without closing it
        HANDLE mutex = CreateMutexA(nullptr, TRUE, arg(1));
        if (!mutex)
            return 2;
        return GetLastError() == ERROR_ALREADY_EXISTS ? 183 : 0;
    }
    if (mode == "hold-mutex") { // name, ready event, quit event: dies owning the mutex
        HANDLE mutex = CreateMutexA(nullptr, FALSE, arg(1));
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, arg(2));
        HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, arg(3));
        if (!mutex || !ready || !quit)
            return 2;
        if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
            return 3;
        SetEvent(ready);
        WaitForSingleObject(quit, 10000);
        ExitProcess(0);
    }
    return 101;
}
