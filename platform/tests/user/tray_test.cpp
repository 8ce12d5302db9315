// Shell_NotifyIcon: without a status-area host every call fails; with the
// simulated host the icons are kept, changed field by field, removed, and
// a click reaches the owner as its callback message.
#include "user/test_hooks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace hooks = platform::user::testing;

// Builds icon records, passes them to Shell_NotifyIconA and reads the outcome back through the
// test hooks. SetUp selects the simulated host and then creates a message-only window as owner;
// Record fills a valid entry for that window, which a test passes as it is or spoils in one field.
// The host choice lives outside the fixture, so TearDown has to hand it back to Auto.
class Tray : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks::SetTrayHost(hooks::TrayHost::Simulated);
        owner = CreateWindowExA(0, "Static", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override
    {
        hooks::SetTrayHost(hooks::TrayHost::Auto);
        MSG msg;
        // The null window filter takes messages of any window of this thread, so a callback
        // message that a test left queued cannot reach the next one.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) { }
        DestroyWindow(owner);
    }
    NOTIFYICONDATAA Record(UINT id, const char* tip) const
    {
        NOTIFYICONDATAA data {};
        data.cbSize = sizeof data;
        data.hWnd = owner;
        data.uID = id;
        // No NIF_ICON here: the records carry a callback message and a tip, and hIcon stays null.
        data.uFlags = NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = WM_USER + 1000;
        // Copies at most one byte less than the field; the record was zeroed, so the last byte
        // stays a terminator even for a long tip.
        std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
        return data;
    }
    HWND owner = nullptr;
};

TEST_F(Tray, WithoutAHostEveryCallFails)
{
    // Replaces the simulated host chosen in SetUp; TearDown resets it for the next test.
    hooks::SetTrayHost(hooks::TrayHost::Absent);
    NOTIFYICONDATAA data = Record(15, "tip");
    for (DWORD message : { DWORD(NIM_ADD), DWORD(NIM_MODIFY), DWORD(NIM_DELETE) })
        EXPECT_FALSE(Shell_NotifyIconA(message, &data)) << message;
    EXPECT_TRUE(hooks::TrayIcons().empty());
    EXPECT_FALSE(hooks::ClickTrayIcon(owner, 15, WM_RBUTTONUP));
}

TEST_F(Tray, AddModifyDeleteByOwnerAndId)
{
    // The two records share the owner window and differ in id, so these steps show that the id
    // tells icons of one window apart.
    NOTIFYICONDATAA first = Record(15, "first tip");
    NOTIFYICONDATAA second = Record(16, "second tip");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &first));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &first)) << "an icon is added once";
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &second));
    ASSERT_EQ(hooks::TrayIcons().size(), 2u);

    // A modification changes only the fields its flags name.
    NOTIFYICONDATAA balloon = first;
    // The copy keeps cbSize, hWnd and uID, which are needed to find the icon. NIF_TIP is left out,
    // so the new szTip below must be ignored.
    balloon.uFlags = NIF_INFO;
    std::strcpy(balloon.szTip, "not applied");
    std::strcpy(balloon.szInfoTitle, "Title");
    std::strcpy(balloon.szInfo, "Text");
    balloon.uTimeout = 3000;
    balloon.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));
    // Icons are expected in the order they were added: index 0 is id 15, index 1 is id 16.
    const auto icons = hooks::TrayIcons();
    EXPECT_EQ(icons[0].tip, "first tip");
    EXPECT_EQ(icons[0].balloonTitle, "Title");
    EXPECT_EQ(icons[0].balloonText, "Text");
    EXPECT_EQ(icons[0].balloonTimeout, 3000u);
    EXPECT_EQ(icons[1].balloons, 0);

    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &first));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &first));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &first)) << "modifying a removed icon fails, so it can be added again";
    ASSERT_EQ(hooks::TrayIcons().size(), 1u);
    EXPECT_EQ(hooks::TrayIcons()[0].id, 16u);
}

TEST_F(Tray, TextsAreCutToTheirFields)
{
    NOTIFYICONDATAA data = Record(15, "");
    // Overwrites the terminator too, so the reader has to stop at the field's end. The expected
    // tip is the full field length, not one less.
    std::memset(data.szTip, 'x', sizeof data.szTip); // no terminating zero
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_EQ(hooks::TrayIcons()[0].tip, std::string(sizeof data.szTip, 'x'));
}

TEST_F(Tray, BadRecordsAndWindowsAreRefused)
{
    NOTIFYICONDATAA data = Record(15, "tip");
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    NOTIFYICONDATAA small = data;
    // Everything else in this copy is valid, so the size alone must cause the refusal.
    small.cbSize = 8;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &small));
    NOTIFYICONDATAA gone = data;
    // An invented handle value that no CreateWindow call here returned.
    gone.hWnd = reinterpret_cast<HWND>(uintptr_t(0x7FFF0));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &gone));
    EXPECT_FALSE(Shell_NotifyIconA(99, &data));
    // A refused call must leave no half-added icon behind.
    EXPECT_TRUE(hooks::TrayIcons().empty());
}

TEST_F(Tray, ClickComesAsTheCallbackMessage)
{
    NOTIFYICONDATAA data = Record(15, "tip");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    ASSERT_TRUE(hooks::ClickTrayIcon(owner, 15, WM_RBUTTONUP));
    MSG msg {};
    // The click arrives through the message queue rather than as a direct call, so it has to be
    // fetched before it can be checked. wParam then holds the icon id and lParam the mouse
    // message.
    ASSERT_TRUE(PeekMessageA(&msg, owner, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1000);
    EXPECT_EQ(msg.wParam, 15u);
    EXPECT_EQ(msg.lParam, WM_RBUTTONUP);
    EXPECT_FALSE(hooks::ClickTrayIcon(owner, 16, WM_RBUTTONUP)) << "no such icon";
}

} // namespace
