// The restarted run of a crashed program shows the report question; "Send
// Error Report" mails the log (as ".txt") and the report file to the support
// address through a loopback SMTP server and records the date, "Don't send"
// sends nothing and records nothing.
#include "CrashChildSupport.h"

#include "LoopbackSmtpServer.h"

#include <Engine/ErrorReportMail.h>
#include <Engine/WinHelpers.h>

#include <windows.h>

namespace {

// The mail is sent by the restarted program, a separate process that cannot see this test's
// variables. The mail settings therefore reach it through the registry, and the answer and the
// port through its environment.
class CrashReportQuestion : public CrashChildFolder {
protected:
    void SetUp() override
    {
        CrashChildFolder::SetUp();
        // The recorded date lives below this key, under "Crash Child". Clearing the tree first
        // keeps a date from an earlier run from being taken for one recorded by this test.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "ErrorReportAddress", "help@example.org", true);
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "ErrorReportSenderName", "Crash Report", true);
        // The loopback address keeps the mail on this machine. Only the host is set here; the port
        // is known once a test has started its server.
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "ErrorReportMailExchanger", "127.0.0.1", true);
    }
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
        CrashChildFolder::TearDown();
    }
    static std::string ReportDate()
    {
        // The text starts out empty, and the "Don't send" test compares with the empty string to
        // tell that no date was recorded.
        std::string text;
        ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Crash Child", "LastErrorReportTime", text, true);
        return text;
    }
    // The base64 lines of one attachment, joined, from the mail's text.
    static std::string AttachmentText(const std::string& mail, const std::string& name)
    {
        // The search text ends with the blank line that closes the part's headers, so the
        // attachment's body starts right behind the match. This needs Content-Disposition to be
        // the last header of its part.
        const std::string header = "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
        const size_t start = mail.find(header);
        if (start == std::string::npos)
            return std::string();
        // The body runs up to the next blank line. If there is none, `end` is npos, the length
        // becomes very large and substr cuts it at the end of the mail.
        const size_t end = mail.find("\r\n\r\n", start + header.size());
        std::string text = mail.substr(start + header.size(), end - start - header.size());
        std::string joined;
        // The last line has no line break behind it, so `at` is set to the size there to end the
        // loop. For "AAAA\r\nBB" the first pass takes "AAAA" and moves to 6, and the second takes
        // "BB" and moves to 8.
        for (size_t at = 0; at < text.size();) {
            const size_t eol = text.find("\r\n", at);
            const std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            EXPECT_LE(line.size(), 72u);
            joined += line;
            at = eol == std::string::npos ? text.size() : eol + 2;
        }
        return joined;
    }
};

TEST_F(CrashReportQuestion, SendMailsTheLogAndTheReport)
{
    LoopbackSmtpServer server;
    const playertest::ChildExit crashed
        = Crash("segv", { { "CRASH_CHILD_ANSWER", "202" }, { "CRASH_CHILD_SMTP_PORT", std::to_string(server.port) } });
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);
    const std::string note = WaitForRestartedRun();
    // The server is stopped before its fields are read, so that they no longer change during the
    // checks.
    server.Stop();
    EXPECT_NE(note.find("\nsent\n"), std::string::npos) << note;

    EXPECT_EQ(server.mailFrom, "<help@example.org>");
    EXPECT_EQ(server.rcptTo, std::vector<std::string> { "<help@example.org>" });
    const std::string& mail = server.data;
    // Calling rfind with position 0 tries the very start only, so this is a prefix test. The
    // sender's address is put together from two settings: "Crash Report" with an underscore for
    // the space, and the domain of the support address. The text stops after "==", which leaves
    // the rest of the boundary open.
    EXPECT_EQ(mail.rfind("To: <help@example.org>\r\n"
                         "From: Crash Report <Crash_Report@example.org>\r\n"
                         "Subject: Crash report data\r\n"
                         "Content-Type: multipart/mixed; boundary=\"==",
                  0),
        0u)
        << mail;

    // The attachments are named after the last backslash of their Windows
    // paths: the log under ".txt", then the report file.
    const size_t log = mail.find("filename=\"CrashChild.txt\"");
    const size_t dump = mail.find("filename=\"minidump.dmp\"");
    ASSERT_NE(log, std::string::npos) << mail;
    ASSERT_NE(dump, std::string::npos) << mail;
    EXPECT_LT(log, dump);
    const std::string logText = Slurp(folder / "CrashChild.log");
    const std::string reportText = Slurp(ReportPath());
    EXPECT_NE(logText.find("Crash child about to fault: segv"), std::string::npos);
    // Both sides are compared in base64, whole file against whole attachment, with the mail's line
    // breaks already taken out. This holds only while nothing is written to the log after it was
    // attached.
    EXPECT_EQ(AttachmentText(mail, "CrashChild.txt"), Base64Encode(logText.data(), logText.size()));
    EXPECT_EQ(AttachmentText(mail, "minidump.dmp"), Base64Encode(reportText.data(), reportText.size()));

    SYSTEMTIME now {};
    GetLocalTime(&now);
    char today[32];
    // The date is written as day, month and two-digit year without separators, each padded to two
    // digits: 5 March 2024 gives "050324".
    snprintf(today, sizeof today, "%02u%02u%02u", now.wDay, now.wMonth, now.wYear % 100u);
    EXPECT_EQ(ReportDate(), today);
}

TEST_F(CrashReportQuestion, DontSendSendsAndRecordsNothing)
{
    LoopbackSmtpServer server;
    const playertest::ChildExit crashed
        = Crash("segv", { { "CRASH_CHILD_ANSWER", "200" }, { "CRASH_CHILD_SMTP_PORT", std::to_string(server.port) } });
    ASSERT_TRUE(crashed.exited);
    const std::string note = WaitForRestartedRun();
    server.Stop();
    EXPECT_NE(note.find("\nnot sent\n"), std::string::npos) << note;
    // Not one command may have reached the server, so a connection that is opened and then given
    // up before the mail would fail as well.
    EXPECT_TRUE(server.commands.empty());
    EXPECT_EQ(ReportDate(), "");
}

} // namespace
