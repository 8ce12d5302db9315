// Fatal signals as unhandled exceptions: SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT run the process's unhandled-exception filter on an alternate stack
// (so a stack overflow still reaches it), with the faulting address and the
// faulting thread's return addresses kept for the crash report. A filter
// that returns EXCEPTION_CONTINUE_SEARCH (or no filter) hands the fault to
// the system's error reporting: the report file and the registered restart.
// Otherwise, or without any registration, the signal's default action ends
// the process.
#include "crash/crash_handler.h"
#include "crash/error_reporting.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>

namespace platform::crash {

namespace {

const int FatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_Filter { nullptr };
std::atomic<UINT> g_ErrorMode { 0 };
std::atomic<bool> g_Installed { false };
alignas(16) char g_AlternateStack[256 * 1024];

Fault g_Fault;
EXCEPTION_RECORD g_Record;
EXCEPTION_POINTERS g_Pointers;

DWORD ExceptionCodeFor(int signal, int code)
{
    switch (signal) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    default:
        return STATUS_FATAL_APP_EXIT;
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    g_Fault.signal = signal;
    g_Fault.address = info ? info->si_addr : nullptr;
    g_Fault.frameCount = backtrace(g_Fault.frames, MaxFrames);
    g_Fault.valid = true;

    memset(&g_Record, 0, sizeof g_Record);
    g_Record.ExceptionCode = ExceptionCodeFor(signal, info ? info->si_code : 0);
    g_Record.ExceptionAddress = g_Fault.address;
    g_Pointers.ExceptionRecord = &g_Record;
    g_Pointers.ContextRecord = nullptr;

    LONG verdict = EXCEPTION_CONTINUE_SEARCH;
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = g_Filter.load())
        verdict = filter(&g_Pointers);
    if (verdict == EXCEPTION_CONTINUE_SEARCH)
        RunErrorReporting(g_Fault);

    // Back to the default action, which ends the process with the signal.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

void InstallFaultHandlers()
{
    if (g_Installed.exchange(true))
        return;
    // backtrace() loads its unwinder on first use, which allocates: do that
    // now rather than in the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    stack_t stack {};
    stack.ss_sp = g_AlternateStack;
    stack.ss_size = sizeof g_AlternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action { };
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : FatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : FatalSignals)
        sigaction(signal, &action, nullptr);
}

const Fault& CurrentFault()
{
    return g_Fault;
}

namespace {
constexpr std::size_t ThreadStackSize = 64 * 1024;
}

ThreadFaultStack::ThreadFaultStack()
{
    m_pStack = std::malloc(ThreadStackSize);
    if (!m_pStack)
        return;
    stack_t stack {};
    stack.ss_sp = m_pStack;
    stack.ss_size = ThreadStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(m_pStack);
        m_pStack = nullptr;
    }
}

ThreadFaultStack::~ThreadFaultStack()
{
    if (!m_pStack)
        return;
    stack_t off {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(m_pStack);
}

} // namespace platform::crash

using platform::crash::g_ErrorMode;
using platform::crash::g_Filter;

extern "C" UINT WINAPI SetErrorMode(UINT uMode)
{
    return g_ErrorMode.exchange(uMode);
}

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    platform::crash::InstallFaultHandlers();
    return g_Filter.exchange(filter);
}
