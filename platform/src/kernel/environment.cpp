// The command line, environment variables and the current folder.
#include "kernel/cmdline.h"
#include "kernel/handles.h"
#include "kernel/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

using namespace platform::kernel;

namespace {

// Copies text (and its terminator) when it fits; the Windows convention for
// these calls: the length without terminator on success, else the size
// needed with it.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (!buffer || size < text.size() + 1)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::mutex g_environmentLock; // getenv/setenv are not safe against each other

} // namespace

extern "C" LPSTR WINAPI GetCommandLineA(void)
{
    static std::string* line = [] {
        // The program name in the Windows form, the arguments as given.
        std::vector<std::string> arguments = ProcessArguments();
        if (!arguments.empty())
            arguments[0] = ToWindowsPath(arguments[0]);
        return new std::string(JoinCommandLine(arguments));
    }();
    return line->data();
}

extern "C" LPWSTR WINAPI GetCommandLineW(void)
{
    static std::wstring* line = [] {
        const char* narrow = GetCommandLineA();
        int n = MultiByteToWideChar(CP_UTF8, 0, narrow, -1, nullptr, 0);
        auto* wide = new std::wstring(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, narrow, -1, wide->data(), n);
        wide->resize(wide->size() - 1);
        return wide;
    }();
    return line->data();
}

extern "C" DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize)
{
    if (!lpName || !*lpName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    {
        std::lock_guard<std::mutex> guard(g_environmentLock);
        const char* v = getenv(lpName);
        if (!v) {
            SetLastErrorValue(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = v;
    }
    return CopyOut(value, lpBuffer, nSize);
}

extern "C" BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue)
{
    if (!lpName || !*lpName || std::strchr(lpName, '=')) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g_environmentLock);
    int r = lpValue ? setenv(lpName, lpValue, 1) : unsetenv(lpName);
    if (r != 0) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

// %NAME% becomes the variable's value; unknown names stay as written.
extern "C" DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize)
{
    if (!lpSrc) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    {
        std::lock_guard<std::mutex> guard(g_environmentLock);
        for (const char* p = lpSrc; *p;) {
            const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
            if (close && close > p + 1) {
                std::string name(p + 1, close);
                if (const char* value = getenv(name.c_str())) {
                    out += value;
                    p = close + 1;
                    continue;
                }
                out.append(p, close); // keep "%NAME" and go on from the second '%'
                p = close;
                continue;
            }
            out += *p++;
        }
    }
    // The count includes the terminator, whether or not the text fitted.
    if (lpDst && nSize >= out.size() + 1)
        std::memcpy(lpDst, out.c_str(), out.size() + 1);
    return static_cast<DWORD>(out.size() + 1);
}

extern "C" DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer)) {
        SetLastErrorValue(Win32ErrorFromErrno(errno));
        return 0;
    }
    return CopyOut(ToWindowsPath(buffer), lpBuffer, nBufferLength);
}

extern "C" BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName)
{
    if (!lpPathName || !*lpPathName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (chdir(OpenPath(lpPathName).c_str()) != 0) {
        SetLastErrorValue(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
