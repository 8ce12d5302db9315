// Named mutexes and events shared with a second process.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/named_objects.h"
#include "kernel_test_util.h"

using kerneltest::Quoted;
using kerneltest::RunHelper;
using kerneltest::StartHelper;
using kerneltest::UniqueName;

namespace {

TEST(CrossProcess, NamedEventSetByChildWakesParent)
{
    std::string name = UniqueName("wake");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    PROCESS_INFORMATION pi = StartHelper("set-event " + Quoted(name));
    EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u); // the child found the event
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(event);
}

TEST(CrossProcess, ChildCannotOpenAnEventThatIsGone)
{
    std::string name = UniqueName("gone");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    CloseHandle(event);
    EXPECT_EQ(RunHelper("set-event " + Quoted(name)), 2u);
}

TEST(CrossProcess, CreateMutexOfAnExistingNameReportsAlreadyExists)
{
    std::string name = UniqueName("single instance");
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(RunHelper("create-mutex " + Quoted(name)), 183u); // ERROR_ALREADY_EXISTS
    EXPECT_EQ(RunHelper("create-mutex " + Quoted("Global\\" + name)), 183u);
    CloseHandle(mutex);
    EXPECT_EQ(RunHelper("create-mutex " + Quoted(name)), 0u); // gone with our last handle
}

TEST(CrossProcess, NameLeftBehindByAProcessThatDiedIsFree)
{
    // The child creates and owns the mutex, then exits without closing it:
    // the name must not look taken afterwards (a crashed instance would
    // otherwise block every later one).
    std::string name = UniqueName("crashed instance");
    EXPECT_EQ(RunHelper("create-mutex " + Quoted(name)), 0u);
    SetLastError(1234);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // a fresh mutex, not an abandoned one
    ReleaseMutex(mutex);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(CrossProcess, MutexHeldByAChildThatDiesIsAbandoned)
{
    std::string name = UniqueName("held");
    std::string readyName = UniqueName("ready");
    std::string quitName = UniqueName("quit");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, quitName.c_str());
    ASSERT_TRUE(mutex && ready && quit);

    PROCESS_INFORMATION pi
        = StartHelper("hold-mutex " + Quoted(name) + " " + Quoted(readyName) + " " + Quoted(quitName));
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 50), static_cast<DWORD>(WAIT_TIMEOUT)); // the child owns it
    EXPECT_TRUE(SetEvent(quit));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);

    EXPECT_EQ(WaitForSingleObject(mutex, 5000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // ours now, recursively
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : { pi.hThread, pi.hProcess, mutex, ready, quit })
        CloseHandle(h);
}

TEST(CrossProcess, SegmentsArePrivateToTheUser)
{
    std::string name = UniqueName("private");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    std::string segment = platform::kernel::SegmentNameFor(name);
    EXPECT_NE(segment.find(std::to_string(geteuid())), std::string::npos);
    struct stat st { };
    ASSERT_EQ(stat(("/dev/shm" + segment).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    CloseHandle(event);
    EXPECT_NE(stat(("/dev/shm" + segment).c_str(), &st), 0); // removed with the last handle
}

TEST(CrossProcess, ForeignSegmentUnderOurNameIsRefused)
{
    // Someone made the segment readable by others: it is not ours to trust.
    std::string name = UniqueName("planted");
    std::string path = "/dev/shm" + platform::kernel::SegmentNameFor(name);
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    chmod(path.c_str(), 0666);
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    unlink(path.c_str());
}

// /dev/shm is shared by every user, and any of them may fill it, its space
// or its files. A small one of the child's own stands in for it, full:
// making a named object there fails the call with a line naming the
// segment, where the first touch of its memory ended the process (SIGBUS).
TEST(CrossProcess, FullSharedMemoryFailsTheCallNotTheProcess)
{
    struct Case {
        const char* full;
        const char* options;
        bool files; // filled with files rather than with one file's bytes
    } cases[] = {
        { "space", "size=64k", false },
        { "files", "nr_inodes=16", true },
    };
    for (const Case& c : cases) {
        for (const char* mode : { "create-mutex", "create-event" }) {
            SCOPED_TRACE(std::string(c.full) + ", " + mode);
            const std::string name = UniqueName(std::string("no room ") + mode);
            const std::string log = kerneltest::TempPath(std::string("full-shm-") + c.full + mode);
            const std::string helper = kerneltest::HelperPath();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || mount("tmpfs", "/dev/shm", "tmpfs", 0, c.options) != 0)
                    _exit(77);
                if (c.files) {
                    char filler[32];
                    for (int i = 0; i < 1000; ++i) {
                        std::snprintf(filler, sizeof filler, "/dev/shm/filler%d", i);
                        const int fd = open(filler, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                        if (fd < 0)
                            break;
                        close(fd);
                    }
                } else {
                    const int filler = open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    static const char block[4096] {};
                    while (filler >= 0 && write(filler, block, sizeof block) > 0) { }
                }
                const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (out < 0 || dup2(out, 2) < 0)
                    _exit(78);
                execl(helper.c_str(), helper.c_str(), mode, name.c_str(), static_cast<char*>(nullptr));
                _exit(79);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
                GTEST_SKIP() << "no mount namespace of the test's own here";
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 2);
            std::string said;
            for (const std::string& line : kerneltest::ReadLines(log))
                said += line + "\n";
            EXPECT_NE(said.find("/dev/shm" + platform::kernel::SegmentNameFor(name)), std::string::npos) << said;
            unlink(log.c_str());
        }
    }
}

bool SegmentExists(const std::string& name)
{
    struct stat st { };
    return lstat(("/dev/shm" + platform::kernel::SegmentNameFor(name)).c_str(), &st) == 0;
}

// However a process ends, its share of each named object goes with it, as
// its handles do on Windows: the last holder's end removes the file.
TEST(ProcessEnd, LastHolderEndingRemovesTheFile)
{
    for (const char* how : { "return", "exit-process", "terminate-process" }) {
        SCOPED_TRACE(how);
        const std::string name = UniqueName(std::string("ends by ") + how);
        EXPECT_EQ(RunHelper("create-mutex " + Quoted(name) + " " + how), 0u);
        EXPECT_FALSE(SegmentExists(name));
    }
}

TEST(ProcessEnd, ObjectStaysWhileAnotherProcessHoldsIt)
{
    const std::string name = UniqueName("still held");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(RunHelper("create-mutex " + Quoted(name) + " exit-process"), 183u);
    EXPECT_TRUE(SegmentExists(name));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // not abandoned: the child never owned it
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    EXPECT_FALSE(SegmentExists(name));
}

TEST(ProcessEnd, WhatAKilledProcessLeftGoesWithTheNextStart)
{
    const std::string name = UniqueName("killed holder");
    RunHelper("killed " + Quoted(name));
    ASSERT_TRUE(SegmentExists(name)) << "a killed process cannot clean up after itself";
    // Any later start that uses named objects sweeps it, whatever names it uses.
    EXPECT_EQ(RunHelper("create-mutex " + Quoted(UniqueName("next start"))), 0u);
    EXPECT_FALSE(SegmentExists(name));
}

// The sweep judges only plain files of this user that it can read as ours.
class Sweep : public testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& path : m_made)
            unlink(path.c_str());
    }
    std::string Plant(const std::string& what)
    {
        std::string path = "/dev/shm" + platform::kernel::SegmentNameFor(UniqueName(what));
        m_made.push_back(path);
        return path;
    }
    static void WriteFile(const std::string& path, size_t size, mode_t mode)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // The file system may hold any 64-bit time (tmpfs does): kEarliest dates
    // a file at the first second it can name.
    static constexpr int64_t kEarliest = INT64_MAX;
    static void Age(const std::string& path, int64_t seconds)
    {
        struct timespec times[2] {};
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec = seconds == kEarliest ? INT64_MIN : times[0].tv_sec - seconds;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    static bool Exists(const std::string& path)
    {
        struct stat st { };
        return lstat(path.c_str(), &st) == 0;
    }

private:
    std::vector<std::string> m_made;
};

TEST_F(Sweep, RemovesOnlyWhatNobodyCanBeUsing)
{
    const size_t full = sizeof(platform::kernel::SyncState);
    struct Case {
        const char* what;
        size_t size;
        mode_t mode;
        int64_t age;
        bool removed;
    } cases[] = {
        { "empty, being created", 0, 0600, 0, false },
        { "empty, creator died", 0, 0600, 60, true },
        { "truncated, creator died", full / 2, 0600, 60, true },
        { "full size, never set up", full, 0600, 0, false },
        { "full size, set up never finished", full, 0600, 60, true },
        { "readable by others", 0, 0644, 60, false },
        { "empty, dated at the earliest time", 0, 0600, kEarliest, true },
        { "empty, dated far ahead of the clock", 0, 0600, -(int64_t(1) << 62), false },
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.push_back(Plant(c.what));
        WriteFile(paths.back(), c.size, c.mode);
        Age(paths.back(), c.age);
    }
    platform::kernel::SweepAbandonedNamedObjects();
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(Exists(paths[i]), !cases[i].removed) << cases[i].what;
}

TEST_F(Sweep, LeavesLinksAndWhatTheyPointAt)
{
    const std::string target = kerneltest::TempPath("sweep-target");
    FILE* f = std::fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
    chmod(target.c_str(), 0600);
    const std::string symbolic = Plant("symbolic link");
    ASSERT_EQ(symlink(target.c_str(), symbolic.c_str()), 0);
    Age(symbolic, 60);
    const std::string hard = Plant("hard link");
    const std::string own = Plant("own old file");
    WriteFile(own, 0, 0600);
    ASSERT_EQ(link(own.c_str(), hard.c_str()), 0);
    Age(own, 60);

    platform::kernel::SweepAbandonedNamedObjects();
    EXPECT_TRUE(Exists(symbolic));
    EXPECT_TRUE(Exists(hard));
    EXPECT_TRUE(Exists(own)); // two names: not a segment of ours
    EXPECT_EQ(kerneltest::ReadLines(target), std::vector<std::string> { "keep me" });
    unlink(target.c_str());
}

// /dev/shm is shared by every user, and another may plant names of this
// user's prefix there (here in a folder of the test's own): a sweep looks at
// a bounded number of them rather than opening each at every start.
TEST_F(Sweep, LooksAtABoundedNumberOfNames)
{
    const std::string folder = kerneltest::TempPath("sweep-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string prefix = folder + "/aerolume-" + std::to_string(geteuid()) + "-";
    const std::string abandoned = prefix + "abandoned";
    WriteFile(abandoned, 0, 0600);
    Age(abandoned, 60);
    EXPECT_EQ(platform::kernel::SweepAbandonedNamedObjects(folder.c_str()), 1u);
    EXPECT_FALSE(Exists(abandoned)) << "a sweep of its own folder still removes what was abandoned";

    const size_t planted = 3 * platform::kernel::kMaxSweptNames;
    for (size_t i = 0; i < planted; ++i) {
        const int fd = open((prefix + "planted" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const size_t looked = platform::kernel::SweepAbandonedNamedObjects(folder.c_str());
    EXPECT_GT(looked, 0u);
    EXPECT_LE(looked, platform::kernel::kMaxSweptNames);
    for (size_t i = 0; i < planted; ++i)
        unlink((prefix + "planted" + std::to_string(i)).c_str());
    rmdir(folder.c_str());
}

TEST_F(Sweep, KeepsObjectsOfLiveProcesses)
{
    const std::string name = UniqueName("alive");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    const std::string path = "/dev/shm" + platform::kernel::SegmentNameFor(name);
    Age(path, 3600); // an old object is not a dead one
    platform::kernel::SweepAbandonedNamedObjects();
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(SetEvent(event));
    CloseHandle(event);
    EXPECT_FALSE(Exists(path));
}

// A process started in another namespace (AEROLUME_NAMESPACE) shares no named
// object with this one and does not appear in its process list; one started
// in the same namespace does.
class Namespaces : public testing::Test {
protected:
    // Starts the helper with the namespace given, the rest of the
    // environment as this process has it.
    static PROCESS_INFORMATION StartIn(const std::string& space, const std::string& arguments)
    {
        std::string block;
        for (char** variable = environ; *variable; ++variable) {
            if (std::strncmp(*variable, "AEROLUME_NAMESPACE=", 19) != 0)
                block.append(*variable).push_back('\0');
        }
        block.append("AEROLUME_NAMESPACE=" + space).push_back('\0');
        block.push_back('\0');
        std::string line = Quoted(kerneltest::HelperPath()) + " " + arguments;
        STARTUPINFOA si {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi {};
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(), nullptr, &si, &pi))
            << "error " << GetLastError();
        return pi;
    }

    static DWORD RunIn(const std::string& space, const std::string& arguments)
    {
        PROCESS_INFORMATION pi = StartIn(space, arguments);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }

    static bool Listed(DWORD pid)
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry {};
        entry.dwSize = sizeof entry;
        bool found = false;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
            found = found || entry.th32ProcessID == pid;
        CloseHandle(snapshot);
        return found;
    }

    static std::string Own()
    {
        const char* space = std::getenv("AEROLUME_NAMESPACE");
        return space ? space : "";
    }
};

TEST_F(Namespaces, NamedObjectsOfAnotherNamespaceAreApart)
{
    const std::string name = UniqueName("namespaced");
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(RunIn(Own(), "create-mutex " + Quoted(name)), 183u); // ERROR_ALREADY_EXISTS
    EXPECT_EQ(RunIn(Own() + "-other", "create-mutex " + Quoted(name)), 0u);
    EXPECT_EQ(RunIn("", "create-mutex " + Quoted(name)), 0u);
    EXPECT_EQ(RunIn(Own() + "-other", "set-event " + Quoted(name)), 2u); // not found there either
    CloseHandle(mutex);
}

TEST_F(Namespaces, TheProcessListShowsOnlyTheOwnNamespace)
{
    PROCESS_INFORMATION same = StartIn(Own(), "sleep 5000");
    PROCESS_INFORMATION other = StartIn(Own() + "-other", "sleep 5000");
    PROCESS_INFORMATION none = StartIn("", "sleep 5000");
    EXPECT_TRUE(Listed(same.dwProcessId));
    EXPECT_FALSE(Listed(other.dwProcessId));
    EXPECT_FALSE(Listed(none.dwProcessId));
    EXPECT_TRUE(Listed(GetCurrentProcessId()));
    EXPECT_TRUE(Listed(static_cast<DWORD>(getppid()))); // where this process was started from
    for (PROCESS_INFORMATION* pi : { &same, &other, &none }) {
        TerminateProcess(pi->hProcess, 1);
        WaitForSingleObject(pi->hProcess, 30000);
        CloseHandle(pi->hThread);
        CloseHandle(pi->hProcess);
    }
}

// Named objects are each user's own, and so is a namespace: another user's
// process is in none of this one's, whatever its environment says, and that
// environment is not read (root could, at megabytes a process).
TEST_F(Namespaces, AnotherUsersProcessIsInNoNamespace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user takes root";
    if (Own().empty())
        GTEST_SKIP() << "runs in a namespace of its own";
    const std::string variable = "AEROLUME_NAMESPACE=" + Own();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char* const environment[] = { const_cast<char*>(variable.c_str()), nullptr };
        if (setgid(65534) == 0 && setuid(65534) == 0)
            execle("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr), environment);
        _exit(127);
    }
    // Listed once it runs the program, in the namespace its environment names.
    for (int i = 0; i < 500
         && kerneltest::ReadLines("/proc/" + std::to_string(pid) + "/comm") != std::vector<std::string> { "sleep" };
         ++i)
        Sleep(10);
    EXPECT_FALSE(Listed(static_cast<DWORD>(pid)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the process did not start as another user";
}

} // namespace
