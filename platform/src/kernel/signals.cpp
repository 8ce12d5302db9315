#include "kernel/signals.h"

#include "kernel/named_objects.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform::kernel {

namespace {

constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

std::atomic<CloseRequest> g_Request { nullptr };
int g_Pipe[2] = { -1, -1 };

// Only async-signal-safe calls: the byte carries the signal's number.
void OnTerminationSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(g_Pipe[1], &byte, 1);
    errno = saved;
}

[[noreturn]] void EndNow(int signal)
{
    ReleaseNamedObjectsOfProcess();
    _exit(128 + signal);
}

// Reads one signal number; waits at most timeoutMs (-1: for ever). 0 when
// the time ran out.
int NextSignal(int timeoutMs)
{
    for (;;) {
        pollfd p { g_Pipe[0], POLLIN, 0 };
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        unsigned char byte = 0;
        const ssize_t got = read(g_Pipe[0], &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return 0;
    }
}

void WatchSignals()
{
    const int first = NextSignal(-1);
    if (first == 0)
        return;
    const CloseRequest request = g_Request.load();
    if (!request || !request(first))
        EndNow(first);
    // The program closes on its own threads; a second signal, or a close
    // that hangs (a thread stuck, a modal box nobody answers), ends it here.
    const int second = NextSignal(static_cast<int>(kTerminationGraceMs));
    EndNow(second ? second : first);
}

} // namespace

void SetCloseRequest(CloseRequest request)
{
    g_Request.store(request);
}

void InstallTerminationSignals()
{
    static std::atomic<bool> installed { false };
    if (installed.exchange(true))
        return;
    if (pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default actions stay
    // The watcher waits in poll; only the writing end must never block.
    fcntl(g_Pipe[0], F_SETFL, fcntl(g_Pipe[0], F_GETFL) & ~O_NONBLOCK);
    std::thread(WatchSignals).detach();
    struct sigaction action { };
    action.sa_handler = &OnTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        // A signal the starter set to be ignored (nohup) stays ignored.
        struct sigaction previous { };
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

} // namespace platform::kernel
