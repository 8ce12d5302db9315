// Change notification within one process (the other process's changes are in
// registry_process_test.cpp).
#include "registry_test_util.h"

#include "registry/registry_internal.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace regtest;
using namespace std::chrono_literals;

namespace {

// Counts callback runs; waits for them with a generous limit (a missing
// notification fails the test, it does not hang it).
struct Signal {
    // Guards count. The callback and both readers take it, so a callback may run on a different
    // thread from the test body.
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;

    // The returned callback holds a plain pointer to this Signal, so the Signal must outlive every
    // watch armed with it. Callbacks from several calls all add to the same count, which lets a
    // test re-arm and expect 2.
    platform::registry::ChangeCallback Callback()
    {
        return [this] {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
            cv.notify_all();
        };
    }
    // Returns at once if a signal has already arrived, so a change that fires before the wait
    // starts is not lost. The count is never reset, so this cannot wait for a second signal.
    bool WaitFired(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, limit, [&] { return count > 0; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }
};

// How long a change that must not notify is given to show up anyway.
constexpr auto kQuiet = 300ms;

struct NotifyCase {
    const char* label;
    bool subtree;
    DWORD filter;
    // Gets the very handle the watch is armed on. A plain function pointer is enough because the
    // lambdas in the table capture nothing.
    void (*change)(HKEY key);
    bool fires;
};

// Each row starts from a key that already holds the value WallPaper and the sub-key Child, both
// made before the watch is armed.
const NotifyCase kNotifyCases[] = {
    { "ValueSetFiresLastSet", false, REG_NOTIFY_CHANGE_LAST_SET, [](HKEY k) { SetSz(k, "WallPaper", "/b.jpg"); },
        true },
    { "ValueDeleteFiresLastSet", false, REG_NOTIFY_CHANGE_LAST_SET, [](HKEY k) { RegDeleteValueA(k, "WallPaper"); },
        true },
    { "ValueSetIsNotANameChange", false, REG_NOTIFY_CHANGE_NAME, [](HKEY k) { SetSz(k, "WallPaper", "/b.jpg"); },
        false },
    { "NewSubKeyFiresName", false, REG_NOTIFY_CHANGE_NAME, [](HKEY k) { RegCloseKey(Create(k, "NewChild")); }, true },
    { "DeletedSubKeyFiresName", false, REG_NOTIFY_CHANGE_NAME, [](HKEY k) { RegDeleteKeyA(k, "Child"); }, true },
    { "NewSubKeyIsNotAValueChange", false, REG_NOTIFY_CHANGE_LAST_SET,
        [](HKEY k) { RegCloseKey(Create(k, "NewChild")); }, false },
    { "SubKeyValueIgnoredWithoutSubtree", false, REG_NOTIFY_CHANGE_LAST_SET,
        [](HKEY k) {
            // Child exists already, so the value write is the only change made here.
            HKEY c = Create(k, "Child");
            SetSz(c, "x", "1");
            RegCloseKey(c);
        },
        false },
    { "SubKeyValueSeenWithSubtree", true, REG_NOTIFY_CHANGE_LAST_SET,
        [](HKEY k) {
            // Deeper does not exist yet, so the value lands two levels below the watched key, in a
            // key made after arming.
            HKEY c = Create(k, "Child\\Deeper");
            SetSz(c, "x", "1");
            RegCloseKey(c);
        },
        true },
    { "ValueInSubKeyMadeAfterArmingSeenWithSubtree", true, REG_NOTIFY_CHANGE_LAST_SET,
        [](HKEY k) {
            HKEY c = Create(k, "Later");
            SetSz(c, "x", "1");
            RegCloseKey(c);
        },
        true },
    { "ReadsNeverFire", true, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
        [](HKEY k) {
            // The results are dropped; only the reading matters. This row watches the subtree with
            // both filters, so a read that counted as either kind of change would show.
            GetSz(k, "WallPaper");
            SubKeys(k);
            ValueNames(k);
        },
        false },
    { "DeletingTheKeyFires", false, REG_NOTIFY_CHANGE_LAST_SET,
        [](HKEY) { RegDeleteTreeA(HKEY_CURRENT_USER, "Control Panel\\Desktop"); }, true },
};

class RegistryNotify : public RegistryTest, public ::testing::WithParamInterface<NotifyCase> { };

TEST_P(RegistryNotify, FiresOnlyForTheChangesItWatches)
{
    const NotifyCase& c = GetParam();
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    // Set up before arming, so that these writes cannot fire the watch and the delete rows have
    // something to delete.
    ASSERT_EQ(SetSz(key, "WallPaper", "/a.jpg"), ERROR_SUCCESS);
    RegCloseKey(Create(key, "Child"));
    Signal signal;
    ASSERT_EQ(platform::registry::WatchKey(key, c.subtree, c.filter, signal.Callback()), ERROR_SUCCESS);
    c.change(key);
    // A firing case ends as soon as the signal comes, within 5 s. A quiet case spends the whole
    // 300 ms.
    if (c.fires)
        EXPECT_TRUE(signal.WaitFired());
    else
        EXPECT_FALSE(signal.WaitFired(kQuiet));
    // In a quiet case the watch is still armed, and closing the key ends it with a signal. That
    // callback needs the Signal, so the close comes before it leaves scope.
    RegCloseKey(key);
}

// The label becomes part of the test's name, so labels must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Registry, RegistryNotify, ::testing::ValuesIn(kNotifyCases),
    [](const auto& info) { return std::string(info.param.label); });

using RegistryNotifyOnce = RegistryTest;

TEST_F(RegistryNotifyOnce, FiresOnceUntilArmedAgain)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    Signal signal;
    ASSERT_EQ(platform::registry::WatchKey(key, false, REG_NOTIFY_CHANGE_LAST_SET, signal.Callback()), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "WallPaper", "/1.jpg"), ERROR_SUCCESS);
    ASSERT_TRUE(signal.WaitFired());
    ASSERT_EQ(SetSz(key, "WallPaper", "/2.jpg"), ERROR_SUCCESS);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(signal.Count(), 1);

    // Re-armed, as the wallpaper watch does after each signal.
    ASSERT_EQ(platform::registry::WatchKey(key, false, REG_NOTIFY_CHANGE_LAST_SET, signal.Callback()), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "WallPaper", "/3.jpg"), ERROR_SUCCESS);
    // WaitFired would return immediately here because the count is already 1, so the second signal
    // is polled for: 100 rounds of 50 ms, about 5 s at most.
    for (int i = 0; i < 100 && signal.Count() < 2; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(signal.Count(), 2);
    RegCloseKey(key);
}

TEST_F(RegistryNotifyOnce, ClosingTheKeyEndsItsWatchesWithASignal)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    HKEY other = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    Signal mine, theirs;
    ASSERT_EQ(platform::registry::WatchKey(key, false, REG_NOTIFY_CHANGE_LAST_SET, mine.Callback()), ERROR_SUCCESS);
    ASSERT_EQ(platform::registry::WatchKey(other, false, REG_NOTIFY_CHANGE_LAST_SET, theirs.Callback()), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Checked without waiting: the callback must have run by the time RegCloseKey returns.
    EXPECT_EQ(mine.Count(), 1);
    EXPECT_EQ(theirs.Count(), 0); // another handle's watch stays armed
    ASSERT_EQ(SetSz(other, "WallPaper", "/x.jpg"), ERROR_SUCCESS);
    EXPECT_TRUE(theirs.WaitFired());
    RegCloseKey(other);
}

// The inotify watches this process holds now.
size_t WatchesHeld()
{
    // In fdinfo, an inotify descriptor has one line per watch. The total covers the whole process,
    // so callers compare two readings instead of relying on one.
    size_t watches = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);)
            watches += line.rfind("inotify wd:", 0) == 0;
    }
    return watches;
}

// A key's sub-keys are the folders in its folder; a link there is no key (it
// is never listed). A watch of the key's subtree followed such links: a link
// to the root folder watched the whole file system, and a change anywhere
// there fired it. It watches the key's own folders only, however deep.
TEST_F(RegistryNotifyOnce, ASubtreeWatchDoesNotFollowLinksOutOfTheKey)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Linked");
    HKEY deep = Create(key, "A\\B\\C");
    RegCloseKey(deep);
    // Below the hive, the key's folders have lower-case names on disk, whatever case the key was
    // created with.
    const std::string folder = root_ + "/HKEY_CURRENT_USER/control panel/linked";
    const std::string outside = sandbox_ + "/outside";
    std::string nested = outside;
    // Makes 40 folders below outside, so a watch that followed the link would hold 41 more watches
    // than expected.
    for (int level = 0; level < 40; ++level)
        nested += "/o";
    std::filesystem::create_directories(nested);
    std::filesystem::create_directory_symlink(outside, folder + "/elsewhere");
    // A link back to a folder above it: a walk that followed it would go round in a loop.
    std::filesystem::create_directory_symlink(folder, folder + "/a/itself");

    const size_t before = WatchesHeld();
    Signal signal;
    ASSERT_EQ(platform::registry::WatchKey(key, true, REG_NOTIFY_CHANGE_NAME, signal.Callback()), ERROR_SUCCESS);
    EXPECT_EQ(WatchesHeld() - before, 4u) << "the key and its sub-keys A, A\\B and A\\B\\C";
    // A new folder is a name change, so this would fire the watch if it had reached the deepest
    // linked folder.
    std::filesystem::create_directory(nested + "/o");
    EXPECT_FALSE(signal.WaitFired(kQuiet));
    // D is created in the deepest key, showing that the watch reaches the last real level.
    RegCloseKey(Create(key, "A\\B\\C\\D"));
    EXPECT_TRUE(signal.WaitFired());
    RegCloseKey(key);
}

TEST_F(RegistryNotifyOnce, AnEmptyHiveRootCanBeWatched)
{
    Signal signal;
    ASSERT_EQ(
        platform::registry::WatchKey(HKEY_USERS, false, REG_NOTIFY_CHANGE_NAME, signal.Callback()), ERROR_SUCCESS);
    RegCloseKey(Create(HKEY_USERS, ".DEFAULT"));
    EXPECT_TRUE(signal.WaitFired());
}

TEST_F(RegistryNotifyOnce, SynchronousCallReturnsAfterTheChange)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    std::thread writer([&] {
        // Gives the main thread time to enter the blocking call. A write made before the watch is
        // armed would go unnoticed, and the call would keep waiting.
        std::this_thread::sleep_for(100ms);
        HKEY k = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop", KEY_SET_VALUE);
        SetSz(k, "WallPaper", "/sync.jpg");
        RegCloseKey(k);
    });
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(key, "WallPaper"), "/sync.jpg");
    writer.join();
    RegCloseKey(key);
}

TEST_F(RegistryNotifyOnce, AsynchronousCallSignalsTheEventAndIsArmedAgain)
{
    // As the wallpaper watch does it: an auto-reset event, re-armed after each signal.
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    HKEY watched = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Control Panel\\Desktop", KEY_NOTIFY, &watched), ERROR_SUCCESS);
    // Auto-reset and initially unsignalled: a successful wait clears it, so the second round
    // starts with the event unset again.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (const char* picture : { "/1.jpg", "/2.jpg" }) {
        ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
        // Arming alone must not signal the event.
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ASSERT_EQ(SetSz(key, "WallPaper", picture), ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0)) << picture;
    }
    // Not armed: a change leaves the event alone.
    ASSERT_EQ(SetSz(key, "WallPaper", "/3.jpg"), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 300), static_cast<DWORD>(WAIT_TIMEOUT));

    // This value did not come from CreateEventA; the call must report the bad handle at arming
    // time.
    EXPECT_EQ(
        RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, reinterpret_cast<HANDLE>(0x7770), TRUE),
        ERROR_INVALID_HANDLE);
    CloseHandle(event);
    RegCloseKey(watched);
    RegCloseKey(key);
}

} // namespace
