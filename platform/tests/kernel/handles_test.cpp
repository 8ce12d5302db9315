/*
 * Follows a handle from InsertHandle() to CloseHandle(): it finds its object while open, closing
 * runs the object's hook once, and afterwards the value is refused and not given to the next
 * object. The last test checks that threads do not share a last error.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "kernel/handles.h"

namespace {

// Counts closes in an int of the test, which must outlive the handle.
struct Probe : platform::kernel::KernelObject {
    int* closed;
    explicit Probe(int* c) : closed(c) {}
    void OnHandleClosed() override { ++*closed; }
};

TEST(Handles, CloseCallsHookOnceAndInvalidatesTheHandle)
{
    int closed = 0;
    HANDLE h = platform::kernel::InsertHandle(std::make_shared<Probe>(&closed));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(platform::kernel::LookupHandleAs<Probe>(h), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closed, 1);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(platform::kernel::LookupHandle(h), nullptr);
}

TEST(Handles, ValuesAreNotReusedAfterClose)
{
    int closed = 0;
    HANDLE a = platform::kernel::InsertHandle(std::make_shared<Probe>(&closed));
    CloseHandle(a);
    HANDLE b = platform::kernel::InsertHandle(std::make_shared<Probe>(&closed));
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4, 0u);
    CloseHandle(b);
}

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts as 1 so that the new thread has to bring its own ERROR_SUCCESS.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
