// ShellExecute and CommandLineToArgvW.
#include "kernel/cmdline.h"
#include "kernel/processes.h"
#include "kernel/shell_hooks.h"
#include "kernel/handles.h"
#include "kernel/paths.h"

#include <shellapi.h>

#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform::kernel {
namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";

// A started program is waited for on a thread of its own so that it leaves
// no zombie; ShellExecute never waits for it.
void ReapLater(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
}

// "scheme:rest" with a scheme of two or more letters (so "C:\..." is a path).
bool LooksLikeUrl(const std::string& text)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

// This process's environment with PATH holding only its absolute folders
// (none left: no PATH), for the desktop opener: it finds the programs it
// hands a file to on PATH itself, and it runs in the caller's folder, where
// files from outside lie.
std::vector<std::string> OpenerEnvironment()
{
    std::string path;
    for (const std::string& folder : ProgramSearchFolders())
        path += (path.empty() ? "" : ":") + folder;
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "PATH=", 5) != 0)
            environment.push_back(*entry);
    }
    if (!path.empty())
        environment.push_back("PATH=" + path);
    return environment;
}

HINSTANCE ShellResult(INT_PTR value)
{
    return reinterpret_cast<HINSTANCE>(value);
}

} // namespace

void SetDesktopOpenerForTesting(const std::string& program)
{
    std::lock_guard<std::mutex> guard(g_openerLock);
    g_opener = program.empty() ? "xdg-open" : program;
}

} // namespace platform::kernel

using namespace platform::kernel;

extern "C" HINSTANCE WINAPI ShellExecuteA(
    HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT)
{
    if (lpOperation && *lpOperation && strcasecmp(lpOperation, "open") != 0)
        return ShellResult(SE_ERR_NOASSOC);
    if (!lpFile || !*lpFile)
        return ShellResult(SE_ERR_FNF);
    std::string file = lpFile;
    const std::string linuxFolder = lpDirectory && *lpDirectory ? OpenPath(lpDirectory) : std::string();
    const char* folder = linuxFolder.empty() ? nullptr : linuxFolder.c_str();
    pid_t pid = 0;
    DWORD error = ERROR_SUCCESS;

    if (!LooksLikeUrl(file)) {
        if (!CanBeWindowsPath(file))
            return ShellResult(SE_ERR_FNF);
        // A program starts with the parameters, split as its command line.
        // A document goes to the opener even when it is executable.
        std::string program = HasProgramName(file) ? ResolveProgram(file) : std::string();
        if (!program.empty()) {
            std::vector<std::string> args = SplitCommandLine("x " + std::string(lpParameters ? lpParameters : ""));
            args[0] = file;
            if (!SpawnProgram(program, args, folder, nullptr, pid, error))
                return ShellResult(error == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
            ReapLater(pid);
            return ShellResult(42);
        }
        file = OpenPath(file.c_str());
        struct stat st { };
        if (stat(file.c_str(), &st) != 0)
            return ShellResult(errno == ENOENT ? SE_ERR_FNF : SE_ERR_PNF);
    }
    std::string opener;
    {
        std::lock_guard<std::mutex> guard(g_openerLock);
        opener = g_opener;
    }
    std::string openerPath = ResolveProgram(opener, true);
    if (openerPath.empty())
        return ShellResult(SE_ERR_NOASSOC); // no desktop opener on this machine
    // The target is one argument: nothing in it can change what runs.
    const std::vector<std::string> environment = OpenerEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (!SpawnProgram(openerPath, { opener, file }, folder, envp.data(), pid, error))
        return ShellResult(SE_ERR_NOASSOC);
    ReapLater(pid);
    return ShellResult(42);
}

extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs)
{
    if (!pNumArgs) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::string> args;
    if (!lpCmdLine || !*lpCmdLine) {
        args.push_back(ProcessArguments().empty() ? std::string() : ToWindowsPath(ProcessArguments()[0]));
    } else {
        int n = WideCharToMultiByte(CP_UTF8, 0, lpCmdLine, -1, nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<size_t>(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, lpCmdLine, -1, narrow.data(), n, nullptr, nullptr);
        narrow.resize(std::strlen(narrow.c_str()));
        args = SplitCommandLine(narrow);
        if (args.empty())
            args.push_back(std::string());
    }
    // One block: the pointer array, then the strings.
    std::vector<std::wstring> wide;
    size_t chars = 0;
    for (const std::string& arg : args) {
        int n = MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, nullptr, 0);
        std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, w.data(), n);
        chars += w.size();
        wide.push_back(std::move(w));
    }
    size_t pointers = (wide.size() + 1) * sizeof(LPWSTR);
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, pointers + chars * sizeof(WCHAR)));
    if (!block)
        return nullptr;
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + pointers);
    for (size_t i = 0; i < wide.size(); ++i) {
        argv[i] = text;
        std::copy(wide[i].begin(), wide[i].end(), text);
        text += wide[i].size();
    }
    argv[wide.size()] = nullptr;
    *pNumArgs = static_cast<int>(wide.size());
    return argv;
}
