// Several processes on one registry: concurrent writers, a writer killed
// half-way, values and notifications crossing process boundaries.
#include "registry_test_util.h"

#include "registry/registry_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

using namespace regtest;
using namespace std::chrono_literals;

namespace {

// A registry_child run with its standard output on a pipe.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        args.insert(args.begin(), REGISTRY_CHILD);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        EXPECT_EQ(posix_spawn(&pid_, REGISTRY_CHILD, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(out_);
    }

    // Reads standard output up to `text` or the end.
    std::string ReadUntil(const std::string& text = std::string())
    {
        std::string got;
        char c;
        while ((text.empty() || got.find(text) == std::string::npos) && read(out_, &c, 1) == 1)
            got += c;
        return got;
    }

    // Exit code, or 128 + signal.
    int Wait()
    {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Kill() { kill(pid_, SIGKILL); }

    // Stops the child and returns once it has stopped; Continue() goes on.
    bool Stop()
    {
        int status = 0;
        if (kill(pid_, SIGSTOP) != 0)
            return false;
        while (waitpid(pid_, &status, WUNTRACED) < 0)
            if (errno != EINTR)
                return false;
        return WIFSTOPPED(status);
    }
    void Continue() { kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

using RegistryProcesses = RegistryTest;

TEST_F(RegistryProcesses, TwoWritersOnOneKeyLoseNoValue)
{
    constexpr int kCount = 500;
    HKEY key = Create(HKEY_CURRENT_USER, "Shared");
    {
        Child a({ "write", "Shared", "A", std::to_string(kCount) });
        Child b({ "write", "Shared", "B", std::to_string(kCount) });
        ASSERT_EQ(a.Wait(), 0);
        ASSERT_EQ(b.Wait(), 0);
    }
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(values, 2u * kCount);
    int wrong = 0;
    for (const char* prefix : { "A", "B" }) {
        for (DWORD i = 0; i < kCount; ++i) {
            DWORD v = ~0u, size = sizeof v;
            std::string name = prefix + std::to_string(i);
            if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size)
                    != ERROR_SUCCESS
                || v != i)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    RegCloseKey(key);
}

// Reads every value of the churned key; each must be there, whole and of one
// generation. Returns a description of the first fault, or "".
std::string CheckChurnedKey(HKEY key, int count, size_t size)
{
    DWORD values = 0;
    LONG status = RegQueryInfoKeyA(
        key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
        return "RegQueryInfoKeyA failed with " + std::to_string(status);
    if (values != static_cast<DWORD>(count))
        return std::to_string(values) + " values";
    for (int v = 0; v < count; ++v) {
        DWORD type = 0;
        std::vector<BYTE> data;
        std::string name = "v" + std::to_string(v);
        if ((status = Get(key, name.c_str(), type, data)) != ERROR_SUCCESS)
            return name + " failed with " + std::to_string(status);
        if (data.size() != size || std::count(data.begin(), data.end(), data[0]) != static_cast<long>(size))
            return name + " is not whole";
    }
    return std::string();
}

TEST_F(RegistryProcesses, AWriterKilledMidWriteLeavesTheKeyWhole)
{
    constexpr int kValues = 16;
    constexpr size_t kSize = 32 * 1024;
    HKEY key = Create(HKEY_CURRENT_USER, "Churn");
    std::vector<BYTE> initial(kSize, 0);
    for (int v = 0; v < kValues; ++v)
        ASSERT_EQ(RegSetValueExA(key, ("v" + std::to_string(v)).c_str(), 0, REG_BINARY, initial.data(), kSize),
            ERROR_SUCCESS);

    // The kill comes after a varying number of whole-key reads made while the
    // child writes: readers never see a half-written key either.
    for (int reads : { 0, 1, 4, 16, 40 }) {
        {
            Child child({ "churn", "Churn", std::to_string(kValues), std::to_string(kSize) });
            ASSERT_EQ(child.ReadUntil("ready\n"), "ready\n");
            for (int i = 0; i < reads; ++i)
                ASSERT_EQ(CheckChurnedKey(key, kValues, kSize), "") << "while the writer runs, read " << i;
            child.Kill();
            EXPECT_EQ(child.Wait(), 128 + SIGKILL);
        }
        ASSERT_EQ(CheckChurnedKey(key, kValues, kSize), "") << "after a kill following " << reads << " reads";
    }
    // And the key still takes writes.
    EXPECT_EQ(SetDword(key, "after", 1), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The names a writer's half-made files and folders have in a key's folder,
// one a line.
std::string Leftovers(const std::string& folder)
{
    std::string found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".key.tmp.") || name.starts_with(".new.") || name.starts_with(".deleted."))
            found += name + "\n";
    }
    return found;
}

// Stops `child`, a writer of the key in `folder`, while it has a key file
// half-written there.
bool StopMidWrite(Child& child, const std::string& folder)
{
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    bool stopped = false;
    alignas(inotify_event) char events[4096];
    for (int tries = 0; !stopped && tries < 10000;) {
        // A writer that ended writes nothing more: no wait for ever.
        pollfd ready { watch, POLLIN, 0 };
        if (poll(&ready, 1, 60000) != 1)
            break;
        const ssize_t n = read(watch, events, sizeof events);
        if (n <= 0)
            break;
        for (const char* at = events; !stopped && at < events + n; ++tries) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->len == 0 || !std::string_view(event->name).starts_with(".key.tmp."))
                continue;
            if (!child.Stop())
                break;
            stopped = !Leftovers(folder).empty();
            if (!stopped)
                child.Continue();
        }
    }
    close(watch);
    return stopped;
}

// The player and the settings dialog write one key; a writer killed while its
// new key file is half-written leaves that file behind, and the next writer,
// of this process (which has written the key before and knows the folder as
// it left it) or of another, clears it.
TEST_F(RegistryProcesses, TheNextWriterClearsWhatAKilledWriterLeft)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Churn");
    const std::string folder = root_ + "/HKEY_CURRENT_USER/churn";
    ASSERT_EQ(SetDword(key, "mine", 0), ERROR_SUCCESS);
    for (const bool nextIsThisProcess : { true, false, true }) {
        {
            Child child({ "churn", "Churn", "4", "65536" });
            ASSERT_EQ(child.ReadUntil("ready\n"), "ready\n");
            ASSERT_TRUE(StopMidWrite(child, folder));
            child.Kill();
            EXPECT_EQ(child.Wait(), 128 + SIGKILL);
        }
        ASSERT_NE(Leftovers(folder), "");
        if (nextIsThisProcess) {
            ASSERT_EQ(SetDword(key, "mine", 1), ERROR_SUCCESS);
        } else {
            Child writer({ "set", "Churn", "theirs", "1" });
            ASSERT_EQ(writer.Wait(), 0);
        }
        EXPECT_EQ(Leftovers(folder), "") << (nextIsThisProcess ? "this process" : "another process") << " wrote next";
    }
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, ThreadsOfOneProcessWritingOneKeyLoseNoValue)
{
    constexpr int kThreads = 4, kCount = 100;
    HKEY key = Create(HKEY_CURRENT_USER, "Threads");
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread through its own handle, as separate parts of a program would.
            HKEY mine = Create(HKEY_CURRENT_USER, "Threads", KEY_SET_VALUE);
            for (int i = 0; i < kCount; ++i)
                if (SetDword(mine, ("t" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i) != ERROR_SUCCESS)
                    ++failures;
            RegCloseKey(mine);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kThreads * kCount));
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, AnotherProcessSeesWhatOneWrote)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Quorvex\\Exchange");
    ASSERT_EQ(SetSz(key, "FromParent", "2: 1"), ERROR_SUCCESS);
    {
        Child reader({ "read", "SOFTWARE\\QUORVEX\\EXCHANGE", "fromparent" });
        EXPECT_EQ(reader.ReadUntil(), "2: 1");
        EXPECT_EQ(reader.Wait(), 0);
    }
    {
        Child writer({ "set", "Software\\Quorvex\\Exchange", "FromChild", "3: de" });
        EXPECT_EQ(writer.Wait(), 0);
    }
    EXPECT_EQ(GetSz(key, "FromChild"), "3: de"); // through a handle opened before the write
    RegCloseKey(key);
}

TEST_F(RegistryProcesses, AChangeInAnotherProcessIsNotified)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    ASSERT_EQ(SetSz(key, "WallPaper", "/a.jpg"), ERROR_SUCCESS);
    HKEY watched = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Control Panel\\Desktop", KEY_NOTIFY, &watched), ERROR_SUCCESS);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    {
        Child writer({ "set", "Control Panel\\Desktop", "WallPaper", "/b.jpg" });
        EXPECT_EQ(writer.Wait(), 0);
    }
    EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(GetSz(key, "WallPaper"), "/b.jpg");

    // A subtree watch sees a value set by the other process in a new subkey.
    bool fired = false;
    std::mutex lock;
    std::condition_variable cv;
    ASSERT_EQ(platform::registry::WatchKey(key, true, REG_NOTIFY_CHANGE_LAST_SET,
                  [&] {
                      std::lock_guard<std::mutex> guard(lock);
                      fired = true;
                      cv.notify_all();
                  }),
        ERROR_SUCCESS);
    {
        Child writer({ "set", "Control Panel\\Desktop\\Deeper", "X", "1" });
        EXPECT_EQ(writer.Wait(), 0);
    }
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(cv.wait_for(guard, 5s, [&] { return fired; }));
    guard.unlock();
    CloseHandle(event);
    RegCloseKey(watched);
    RegCloseKey(key);
}

} // namespace
