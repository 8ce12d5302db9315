// Named mutexes and events shared with a second process.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
