// Starts saver_player as a child process with its own environment and working
// folder, and waits for it with a deadline. Shared by the program tests and
// the start-up benchmark.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace playertest {

// saver_player runs as a single instance per user: a second one asks the
// first to quit. Tests and benchmarks that start it hold this lock (one
// file per user, shared by every build tree) for as long as their player
// runs, so parallel test runs take turns instead of ending each other.
class PlayerRunLock {
public:
    PlayerRunLock()
    {
        const std::string path = "/tmp/aerolume-saver_player-" + std::to_string(geteuid()) + ".lock";
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    PlayerRunLock(const PlayerRunLock&) = delete;
    PlayerRunLock& operator=(const PlayerRunLock&) = delete;
    ~PlayerRunLock()
    {
        if (fd >= 0)
            close(fd); // releases the lock
    }

private:
    int fd = -1;
};

struct ChildExit {
    bool exited = false; // ended on its own (not killed by the deadline)
    int exitCode = -1; // -1 when it ended by a signal
    int signal = 0;
    long peakRssKb = 0; // ru_maxrss of the child
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    // The environment is the current one with `overrides` replacing or adding
    // entries (an empty value removes the variable).
    bool Start(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& overrides, const std::string& workingFolder)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!overrides.count(name))
                env.push_back(entry);
        }
        for (const auto& [name, value] : overrides)
            if (!value.empty())
                env.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv { program };
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvp;
        for (auto& a : argv)
            argvp.push_back(a.data());
        argvp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        started = std::chrono::steady_clock::now();
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid = -1;
            return false;
        }
        return true;
    }

    bool Running() const { return pid > 0; }
    // True while the child has not ended; leaves it as it is.
    bool StillRunning() const
    {
        if (pid <= 0)
            return false;
        siginfo_t info {};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    pid_t Pid() const { return pid; }
    std::chrono::steady_clock::time_point StartTime() const { return started; }

    // Waits up to `timeout`; a child still running then is killed and
    // reported as not exited.
    ChildExit Wait(std::chrono::milliseconds timeout)
    {
        ChildExit result;
        if (pid <= 0)
            return result;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        rusage usage {};
        for (;;) {
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid)
                break;
            if (done < 0) {
                pid = -1;
                return result;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                pid = -1;
                result.peakRssKb = usage.ru_maxrss;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
        result.peakRssKb = usage.ru_maxrss;
        result.exited = true;
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        return result;
    }

private:
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

} // namespace playertest
