// The crash report mail: encoding, attachment names, the message's lines for
// none, one and two attachments, the read callback, the settings, and a
// delivery to a loopback SMTP server that checks envelope and message.
#include "LoopbackSmtpServer.h"
#include "TestScreensaverApp.h"

#include <Engine/CrashHandler.h>
#include <Engine/ErrorReportMail.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>

#include "../support/LogCapture.h"
#include "crash/error_reporting.h"
#include "hostile_files.h"
#include "kernel/paths.h"
#include "peak_memory.h"
#include "private_folder.h"

#include <werapi.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

// An exchanger's name whose look-up does not end until the test lets it:
// this program's own getaddrinfo, which libcurl's look-up thread calls. No
// name server is ever asked about it; every other name goes to the system's
// resolver.
namespace {
const char* const kHeldName = "mail.held-lookup.example";
// Guards the two flags below, which the look-up thread and the test's thread share.
std::mutex g_HeldLock;
std::condition_variable g_HeldChanged;
// Set when the look-up arrives, so that the test can tell a held look-up from one that never came
// here.
bool g_LookupHeld = false;
// Stays true once set, so a later look-up of the same name returns at once.
bool g_LookupReleased = false;
} // namespace

// C linkage and the system's own signature let the dynamic linker bind libcurl's calls to this
// definition. It may run on several threads at once.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    // getaddrinfo allows a null node when only a service is given, so that is tested before the
    // comparison.
    if (node && std::strcmp(node, kHeldName) == 0) {
        std::unique_lock<std::mutex> lock(g_HeldLock);
        g_LookupHeld = true;
        g_HeldChanged.notify_all();
        // The predicate covers a release that came before the wait and a wake-up without cause.
        // The ten minutes only bound a run in which nobody releases the look-up.
        g_HeldChanged.wait_for(lock, std::chrono::minutes(10), [] { return g_LookupReleased; });
        // A temporary failure; the result pointer is left untouched, so the caller has nothing to
        // free.
        return EAI_AGAIN;
    }
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT searches behind this program and so finds the C library's function; a default
    // search could find this one again and recurse for ever. Being static, it is looked up once,
    // also when several threads arrive together.
    static const auto system = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, result);
}

namespace {

namespace fs = std::filesystem;

struct Base64Case {
    const char* name;
    // A std::string, since rows with zero bytes need their explicit length.
    std::string input;
    std::string expected;
};

class Base64 : public ::testing::TestWithParam<Base64Case> { };

TEST_P(Base64, EncodesWithPadding)
{
    const Base64Case& c = GetParam();
    EXPECT_EQ(Base64Encode(c.input.data(), c.input.size()), c.expected);
}

// Three bytes make four characters. One byte left over makes two characters and "==", two make
// three and "=": four zero bytes give "AAAA" and then "AA==". "HighBytes" splits into the values
// 62, 63, 62, 63 and so reaches the last two characters of the alphabet, + and /.
const Base64Case base64Cases[] = {
    { "Empty", "", "" },
    { "OneByte", "f", "Zg==" },
    { "TwoBytes", "fo", "Zm8=" },
    { "ThreeBytes", "foo", "Zm9v" },
    { "Six", "foobar", "Zm9vYmFy" },
    { "HighBytes", std::string("\xfb\xff\xbf", 3), "+/+/" },
    { "Zeros", std::string(4, '\0'), "AAAAAA==" },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64, ::testing::ValuesIn(base64Cases), [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* path;
    const char* expected;
};

class AttachmentName : public ::testing::TestWithParam<NameCase> { };

TEST_P(AttachmentName, LogGoesOutAsText)
{
    EXPECT_EQ(ReportAttachmentName(GetParam().path), GetParam().expected);
}

// The name is what follows the last backslash, and a final ".log" becomes ".txt". Case counts, so
// "REPORT.LOG" stays; only the last extension changes, so "x.log.log" gives "x.log.txt"; a dot in
// a folder's name is no extension.
const NameCase nameCases[] = {
    { "Log", "C:\\Windows\\System32\\Demo.log", "Demo.txt" },
    { "Dump", "C:\\Temp\\minidump.dmp", "minidump.dmp" },
    { "UpperCaseLogKept", "C:\\REPORT.LOG", "REPORT.LOG" },
    { "NoExtension", "C:\\Temp\\core", "core" },
    { "NoBackslash", "Demo.log", "Demo.txt" },
    { "DotInFolderOnly", "C:\\a.log\\core", "core" },
    { "LogTwice", "C:\\x.log.log", "x.log.txt" },
};

INSTANTIATE_TEST_SUITE_P(Cases, AttachmentName, ::testing::ValuesIn(nameCases),
    [](const auto& info) { return std::string(info.param.name); });

// The name gives the part before the @, the support address only its domain: "help" does not
// appear in the result.
TEST(SenderAddress, BlanksBecomeUnderscoresAtTheSupportDomain)
{
    EXPECT_EQ(
        ReportSenderAddress("Quorvex Crash Report", "help@mail.example.org"), "Quorvex_Crash_Report@mail.example.org");
}

// A folder of its own with files of given sizes.
class MailFiles : public ::testing::Test {
protected:
    void SetUp() override { folder = testsupport::MakePrivateFolder("mail"); }
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // end the test with an exception.
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // The content is a single repeated character, so a test can work out the expected Base64 text
    // from size and fill alone.
    std::string File(const char* name, size_t size, char fill = 'x')
    {
        const std::string path = (folder / name).string();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is handed out.
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
        return path;
    }
    fs::path folder;
};

using MailMessage = MailFiles;

// What another user may plant at the report's name: a link to one of the
// victim's private files, to an endless device, a FIFO, a folder, a huge
// file. None is sent; the log says why, and the real file beside it goes out.
class PlantedAttachment : public MailFiles, public ::testing::WithParamInterface<testsupport::HostileCase> { };

// A refused attachment must not spoil the mail: the planted file is added first, and the real log
// added after it still has to go out.
TEST_P(PlantedAttachment, IsNotSent)
{
    const std::string planted = (folder / "minidump.dmp").string();
    testsupport::MakeHostileFile(planted, GetParam().kind);
    const std::string log = File("Demo.log", 3, 'l');
    test_support::LogCapture capture;
    SmtpMail mail;
    mail.AddAttachment(planted, "minidump.dmp");
    mail.AddAttachment(log, "Demo.txt");
    const std::string text = mail.Text();
    EXPECT_EQ(text.find("minidump.dmp"), std::string::npos) << text.substr(0, 400);
    // Three "l" bytes encode to "bGxs". With one attachment left this is a single-part message,
    // and the content follows the blank line after its header.
    EXPECT_NE(text.find("filename=\"Demo.txt\"\r\n\r\nbGxs\r\n"), std::string::npos);
    // The log must name the path that was refused, so that a report without its dump can be
    // explained.
    EXPECT_TRUE(capture.Contains(planted)) << capture.Text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedAttachment, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailMessage, LinkToAPrivateFileIsNotSent)
{
    const std::string secret = File("id_rsa", 40, 's');
    const std::string planted = (folder / "minidump.dmp").string();
    fs::create_symlink(secret, planted);
    test_support::LogCapture capture;
    SmtpMail mail;
    mail.AddAttachment(planted, "minidump.dmp");
    // The 40 bytes would encode to 56 characters. Searching for the first 20 is enough, and no
    // line break can fall inside them because lines run to 72.
    EXPECT_EQ(mail.Text().find(Base64Encode(std::string(40, 's').data(), 40).substr(0, 20)), std::string::npos);
    EXPECT_TRUE(capture.Contains(planted)) << capture.Text();
}

// The sizes stand for the three ways a line can end: 100 bytes give 136 characters, a line of 72
// and one of 64; 54 bytes give exactly 72, which must not be followed by an extra empty line; 0
// bytes give no line.
TEST_F(MailMessage, AttachmentLinesHoldAtMost72Characters)
{
    SmtpMail mail;
    mail.AddAttachment(File("hundred.bin", 100), "hundred.bin");
    mail.AddAttachment(File("exact.bin", 54), "exact.bin");
    mail.AddAttachment(File("empty.bin", 0), "empty.bin");
    const std::string text = mail.Text();
    const std::string hundred = Base64Encode(std::string(100, 'x').data(), 100);
    // Checks the sample itself: the split expected below needs more than 72 and at most 144
    // characters.
    ASSERT_EQ(hundred.size(), 136u);
    // The last content line has its own line end, and two empty lines follow as the end of the
    // part.
    EXPECT_NE(text.find("\r\n\r\n" + hundred.substr(0, 72) + "\r\n" + hundred.substr(72) + "\r\n\r\n\r\n"),
        std::string::npos);
    const std::string exact = Base64Encode(std::string(54, 'x').data(), 54);
    ASSERT_EQ(exact.size(), 72u);
    EXPECT_NE(text.find("\r\n\r\n" + exact + "\r\n\r\n\r\n"), std::string::npos);
    EXPECT_NE(text.find("filename=\"empty.bin\"\r\n\r\n\r\n\r\n"), std::string::npos) << "an empty file has no lines";
}

TEST_F(MailMessage, TwoAttachmentsMakeAMultipartMessage)
{
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSender("Crash_Report@example.org", "Crash Report");
    mail.SetSubject("Crash report data");
    mail.AddAttachment(File("log", 3, 'a'), "Demo.txt");
    mail.AddAttachment(File("dump", 2, 'b'), "minidump.dmp");
    // The boundary is a fixed text. Base64 has no hyphen, so a line of an attachment can never be
    // taken for a boundary line, which starts with two of them.
    const std::string boundary = "==5c0f8a3e91d24b7a86e3f0c2d9b41a67==";
    // The whole message is compared, so header order and blank lines count too. Each part opens
    // with "--" and the boundary, and the message closes with "--" on both sides of it. The
    // contents are short enough to follow: "aaa" is "YWFh", "bb" is "YmI=".
    EXPECT_EQ(mail.Text(),
        "To: <help@example.org>\r\n"
        "From: Crash Report <Crash_Report@example.org>\r\n"
        "Subject: Crash report data\r\n"
        "Content-Type: multipart/mixed; boundary=\""
            + boundary
            + "\"\r\n"
              "\r\n"
              "--"
            + boundary
            + "\r\n"
              "Content-Type: application/x-msdownload; name=\"Demo.txt\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"Demo.txt\"\r\n\r\n"
              "YWFh\r\n"
              "\r\n\r\n"
              "--"
            + boundary
            + "\r\n"
              "Content-Type: application/x-msdownload; name=\"minidump.dmp\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"minidump.dmp\"\r\n\r\n"
              "YmI=\r\n"
              "\r\n\r\n"
              "--"
            + boundary + "--\r\n");
}

TEST_F(MailMessage, OneReadableFileMakesASinglePartMessage)
{
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    // The missing file and the empty path are dropped without failing the mail. What decides the
    // form of the message is the number of files read, here one, not the number of calls.
    mail.AddAttachment((folder / "missing.log").string(), "missing.txt");
    mail.AddAttachment("", "nothing");
    mail.AddAttachment(File("minidump.dmp", 3, 'a'), "");
    // No sender and no subject were set, so their lines are missing altogether rather than empty.
    EXPECT_EQ(mail.Text(),
        "To: <help@example.org>\r\n"
        "Content-Type: application/x-msdownload; name=\""
            + (folder / "minidump.dmp").string()
            + "\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\""
            + (folder / "minidump.dmp").string()
            + "\"\r\n\r\n"
              "YWFh\r\n\r\n\r\n")
        << "an empty name takes the part after the last backslash (a POSIX path has none)";
}

TEST_F(MailMessage, NoReadableFileLeavesTheHeaderLinesOnly)
{
    SmtpMail mail;
    mail.SetSubject("Crash report data");
    mail.AddAttachment((folder / "missing").string(), "missing");
    // Without an attachment there is no content type and not even the blank line that would end
    // the header.
    EXPECT_EQ(mail.Text(), "Subject: Crash report data\r\n");
}

TEST(MailReadLine, HandsOverLinesAndSplitsWhatDoesNotFit)
{
    SmtpMail mail;
    mail.SetRecipient("someone.with.a.long.name@example.org");
    mail.SetSubject("S");
    // Much shorter than the "To:" line, so that line has to be handed over in pieces.
    char buffer[16];
    // The room is the product of the two numbers, as in libcurl's read callback. No room gives 0
    // and must take nothing from the message, which the loop below still receives from its first
    // character.
    EXPECT_EQ(SmtpMail::ReadLine(buffer, 0, sizeof buffer, &mail), 0u);
    std::string received;
    size_t got;
    while ((got = SmtpMail::ReadLine(buffer, 1, sizeof buffer, &mail)) > 0) {
        ASSERT_LE(got, sizeof buffer);
        received.append(buffer, got);
    }
    EXPECT_EQ(received, "To: <someone.with.a.long.name@example.org>\r\nSubject: S\r\n");
    // The end is lasting: after the first 0 another call gives 0 again.
    EXPECT_EQ(SmtpMail::ReadLine(buffer, 1, sizeof buffer, &mail), 0u);
}

// The transfer offers room for many lines at once; each call fills it, so a
// large attachment goes out in few writes rather than one per line.
TEST_F(MailFiles, EachReadFillsTheRoomItIsGiven)
{
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSubject("Crash report data");
    mail.AddAttachment(File("minidump.dmp", 200000, 'D'), "minidump.dmp");
    // The expected text comes from a twin with the same content, so the comparison does not depend
    // on what Text() does to the mail it is called on.
    const std::string expected = mail.Text();
    SmtpMail sent;
    sent.SetRecipient("help@example.org");
    sent.SetSubject("Crash report data");
    sent.AddAttachment((folder / "minidump.dmp").string(), "minidump.dmp");
    std::vector<char> buffer(65536);
    std::string received;
    size_t calls = 0;
    size_t got;
    while ((got = SmtpMail::ReadLine(buffer.data(), 1, buffer.size(), &sent)) > 0) {
        ++calls;
        received.append(buffer.data(), got);
        // Only the call that finishes the message may return less than the full buffer.
        if (received.size() < expected.size()) {
            EXPECT_EQ(got, buffer.size()) << "call " << calls << " left room unused";
        }
    }
    EXPECT_EQ(received, expected);
    // The size divided by the buffer and rounded up. The 200000 bytes encode to 266668 characters,
    // about 274000 with line ends, so five calls are expected.
    EXPECT_EQ(calls, (expected.size() + buffer.size() - 1) / buffer.size());
}

// Two attachments of a report's largest size (16 MiB each) go out while the
// mail holds them encoded about once: each was held as its lines and again as
// a copy of them in the message, 5 times the files' bytes.
TEST_F(MailFiles, LargestAttachmentsAreHeldEncodedOnce)
{
    const std::string log = File("Demo.log", Storage::kMaxReportFileBytes, 'l');
    const std::string dump = File("minidump.dmp", Storage::kMaxReportFileBytes, 'D');
    // The first result is thrown away, as it covers File() building its 16 MiB strings; the second
    // call gives the level the mail is measured against.
    testsupport::PeakMegabytesSinceLastCall();
    const long before = testsupport::PeakMegabytesSinceLastCall();
    size_t received = 0;
    {
        SmtpMail mail;
        mail.SetRecipient("help@example.org");
        mail.AddAttachment(log, "Demo.txt");
        mail.AddAttachment(dump, "minidump.dmp");
        std::vector<char> buffer(65536);
        size_t got;
        // The bytes are counted and not kept, since a copy held here would raise the very peak
        // being measured.
        while ((got = SmtpMail::ReadLine(buffer.data(), 1, buffer.size(), &mail)) > 0)
            received += got;
    }
    const long peak = testsupport::PeakMegabytesSinceLastCall() - before;
    // Base64 turns 3 bytes into 4, so the two files alone need two times 16 MiB times 4/3; line
    // ends and headers push the total above that. It shows that both files really went out.
    EXPECT_GT(received, 2 * Storage::kMaxReportFileBytes * 4 / 3);
    // The limit lies well above one encoded copy, yet far below the 160 MiB that five times the
    // files' bytes would take.
    EXPECT_LT(peak, 100) << "the two 16 MiB files encoded are 43 MiB";
}

struct SettingCase {
    const char* name;
    const char* value; // null: default
    const char* expected;
};

class MailSettings : public RegistryTest, public ::testing::WithParamInterface<SettingCase> { };

TEST_P(MailSettings, MakerValuesOrPlaceholders)
{
    const SettingCase& c = GetParam();
    // With null nothing is written, so the settings are read from a key without the value.
    if (c.value)
        SetMakerValue(c.name, c.value);
    const ErrorReportMailSettings settings = ReadErrorReportMailSettings();
    const std::string name = c.name;
    // Picks the field that belongs to the value's name. A name other than the first two is taken
    // for the exchanger, so a new setting in the table needs a branch here.
    const std::string& got = name == "ErrorReportAddress" ? settings.supportAddress
        : name == "ErrorReportSenderName"                 ? settings.senderName
                                                          : settings.exchanger;
    EXPECT_EQ(got, c.expected);
}

const SettingCase settingCases[] = {
    { "ErrorReportAddress", nullptr, "support@quorvex.example" },
    { "ErrorReportAddress", "help@example.org", "help@example.org" },
    { "ErrorReportSenderName", nullptr, "Quorvex Crash Report" },
    { "ErrorReportSenderName", "Reporter", "Reporter" },
    { "ErrorReportMailExchanger", nullptr, "mail.quorvex.example" },
    { "ErrorReportMailExchanger", "127.0.0.1", "127.0.0.1" },
};

// Each setting has two rows, so the suffix is needed to keep the test names apart.
INSTANTIATE_TEST_SUITE_P(Cases, MailSettings, ::testing::ValuesIn(settingCases),
    [](const auto& info) { return std::string(info.param.name) + (info.param.value ? "Set" : "Default"); });

TEST_F(MailFiles, LoopbackExchangerReceivesEnvelopeAndMessage)
{
    LoopbackSmtpServer server;
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSender("Crash_Report@example.org", "Crash Report");
    mail.SetSubject("Crash report data");
    mail.AddAttachment(File("Demo.log", 100, 'L'), "Demo.txt");
    mail.AddAttachment(File("minidump.dmp", 54, 'D'), "minidump.dmp");
    mail.SetExchanger("127.0.0.1", server.port);
    // Built from a second mail over the same files, so that the mail under test is used for
    // nothing but Send().
    std::string expected;
    {
        SmtpMail copy;
        copy.SetRecipient("help@example.org");
        copy.SetSender("Crash_Report@example.org", "Crash Report");
        copy.SetSubject("Crash report data");
        copy.AddAttachment((folder / "Demo.log").string(), "Demo.txt");
        copy.AddAttachment((folder / "minidump.dmp").string(), "minidump.dmp");
        expected = copy.Text();
    }
    EXPECT_TRUE(mail.Send());
    // The server is stopped before its fields are read, as it fills them while it runs.
    server.Stop();
    // The envelope differs from the header: the recipient's address is also the envelope sender,
    // where mail servers return undeliverable mail, and the sender's address appears only in the
    // "From:" line.
    EXPECT_EQ(server.mailFrom, "<help@example.org>");
    EXPECT_EQ(server.rcptTo, std::vector<std::string> { "<help@example.org>" });
    EXPECT_EQ(server.data, expected);
    EXPECT_NE(server.data.find(Base64Encode(std::string(54, 'D').data(), 54)), std::string::npos);
}

// An exchanger that stops answering after a command, or stops reading the
// message once it took "DATA", ends the delivery with a failure instead of
// holding the sender for good. A deadline far past the stall limit tells a
// sender that waits for ever.
// Sends on a thread of its own and waits at most `limit` for the delivery to
// end; `release` lets whatever holds the delivery go once the wait is over.
struct DeliveryRun {
    // The defaults are the failing outcome for the tests, which want a delivery that ended and was
    // not sent; a run that was never filled in cannot pass.
    bool ended = false;
    bool sent = true;
};

template <class Release>
DeliveryRun SendAndWait(SmtpMail& mail, std::chrono::seconds limit, Release release)
{
    std::promise<bool> sent;
    std::future<bool> result = sent.get_future();
    // Send() blocks its caller, so it gets its own thread. The thread holds references to the mail
    // and the promise, which is why it is joined before this function returns.
    std::thread sender([&] { sent.set_value(mail.Send()); });
    DeliveryRun run;
    run.ended = result.wait_for(limit) == std::future_status::ready;
    // Runs whether or not the limit was met, and must come before the join: a delivery still held
    // would otherwise block the join for ever.
    release();
    sender.join();
    // Only now is the result certain to be there. It can be true or false even when the limit was
    // missed, so the two fields are checked separately.
    run.sent = result.get();
    return run;
}

class StallingExchanger : public MailFiles, public ::testing::WithParamInterface<const char*> { };

// The parameter names the command after which the server falls silent. For "DATA" the attachment
// matters: 12 MiB become 16 MiB of Base64, so the sender really gets stuck writing instead of
// leaving the rest in socket buffers.
TEST_P(StallingExchanger, EndsTheDeliveryAsAFailure)
{
    LoopbackSmtpServer server(GetParam());
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSender("Crash_Report@example.org", "Crash Report");
    mail.SetSubject("Crash report data");
    // More than the sockets between the two hold.
    mail.AddAttachment(File("minidump.dmp", 12u << 20, 'D'), "minidump.dmp");
    mail.SetExchanger("127.0.0.1", server.port);
    // In seconds, far below the 60 that the wait allows, so a slow machine does not look like a
    // sender that waits for ever.
    mail.SetStallLimit(2);
    // A sender still waiting sees the connection close.
    const DeliveryRun run = SendAndWait(mail, std::chrono::seconds(60), [&] { server.Stop(); });
    EXPECT_TRUE(run.ended) << "the delivery waited on the exchanger past 60 seconds";
    EXPECT_FALSE(run.sent);
}

// An exchanger that never ends its greeting: it sends continuation lines,
// one every `pace` (none: as fast as the socket takes them), until the
// delivery gives up. What the delivery wrote to the standard error stream
// meanwhile is counted.
struct EndlessReplyRun {
    bool ended = false;
    bool sent = true;
    // The size of what reached the standard error stream during the delivery.
    size_t traceBytes = 0;
    // Serves only the failure message, to show how much the server got rid of.
    size_t linesSent = 0;
};

// The standard error stream is switched for the whole process while this runs, so output of other
// threads would be counted too.
EndlessReplyRun SendAgainstAnEndlessReply(std::chrono::milliseconds pace, const fs::path& traceFile)
{
    EndlessReplyRun run;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const unsigned port = BindToLoopback(listener);
    // The socket listens before the server thread starts, so a connection made early waits in the
    // queue until accept takes it.
    listen(listener, 1);
    // Written by one thread and read by the other without a lock, hence atomic, like the line
    // counter.
    std::atomic<bool> stopping { false };
    std::atomic<size_t> lines { 0 };
    std::thread server([&] {
        const int client = accept(listener, nullptr, nullptr);
        // accept fails when the listener is shut down before a delivery connected; the thread then
        // ends, and the join below can return.
        if (client < 0)
            return;
        // In SMTP a hyphen after the code says that more lines follow, a blank would mark the last
        // one. With the hyphen the greeting never becomes complete.
        const std::string line = "220-still greeting\r\n";
        // Once the delivery has closed the connection, send fails and ends the loop. MSG_NOSIGNAL
        // is needed for that: without it the write would raise SIGPIPE, which by default ends the
        // program.
        while (!stopping && send(client, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
            ++lines;
            if (pace.count())
                std::this_thread::sleep_for(pace);
        }
        close(client);
    });
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSender("Crash_Report@example.org", "Crash Report");
    mail.SetSubject("Crash report data");
    mail.SetExchanger("127.0.0.1", port);
    mail.SetStallLimit(2);
    // Empties the buffer first, or text written earlier would land in the trace file and be
    // counted.
    std::fflush(stderr);
    const int trace = open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Keeps the real error stream, which dup2 replaces in the next step, so that it can be put
    // back after the delivery.
    const int savedError = dup(STDERR_FILENO);
    dup2(trace, STDERR_FILENO);
    const DeliveryRun delivery = SendAndWait(mail, std::chrono::seconds(60), [&] {
        // Set before the shutdown, so a thread that is busy sending leaves its loop; the shutdown
        // is for one that still sits in accept.
        stopping = true;
        shutdown(listener, SHUT_RDWR);
    });
    server.join();
    // Closed only after the join, since the number could otherwise be given to another file while
    // the server thread still uses it.
    close(listener);
    // The buffered rest belongs to the delivery and must reach the trace file before the
    // descriptor is switched back.
    std::fflush(stderr);
    dup2(savedError, STDERR_FILENO);
    close(savedError);
    close(trace);
    run.ended = delivery.ended;
    run.sent = delivery.sent;
    run.linesSent = lines;
    std::error_code ignored;
    // If the size cannot be read, the call returns the largest value, so the caller's upper bound
    // fails instead of passing on an empty trace.
    run.traceBytes = size_t(fs::file_size(traceFile, ignored));
    return run;
}

// A continuation line every 50 ms (far above the low-speed limit) or as fast
// as the connection takes them: the delivery ends as a failure, as the reply
// as a whole is held to the stall limit, not each of its lines, and to
// libcurl's 300 KB of reply text, which also bounds the transfer's trace of
// the reply lines on the standard error stream.
class EndlessReply : public MailFiles, public ::testing::WithParamInterface<int> { };

TEST_P(EndlessReply, EndsTheDeliveryAsAFailureWithABoundedTrace)
{
    // A line has 20 bytes, so one every 50 ms makes 400 bytes a second, or 800 in the two seconds
    // of the stall limit. That case has to end by time, long before the limit on reply text could
    // matter.
    const EndlessReplyRun run = SendAgainstAnEndlessReply(std::chrono::milliseconds(GetParam()), folder / "trace");
    EXPECT_TRUE(run.ended) << "the delivery waited on an endless reply past 60 seconds";
    EXPECT_FALSE(run.sent);
    EXPECT_LT(run.traceBytes, 1u << 20) << run.linesSent << " reply lines sent";
}

// The numbers are the pause in milliseconds; 0 means no pause at all.
INSTANTIATE_TEST_SUITE_P(Paced, EndlessReply, ::testing::Values(50, 0),
    [](const ::testing::TestParamInfo<int>& info) { return info.param ? "EveryFiftyMilliseconds" : "AtFullSpeed"; });

// An exchanger whose name server never answers: the delivery fails at the
// connect limit instead of waiting on the look-up (with silent name servers
// the system's resolver takes up to half a minute or more to give up).
TEST(HeldLookup, EndsTheDeliveryAtTheConnectLimit)
{
    // A default search shows which definition the dynamic linker offers to libraries. If it is not
    // this program's, the look-up would go to the real resolver and the test would prove nothing,
    // so it is skipped.
    if (dlsym(RTLD_DEFAULT, "getaddrinfo") != reinterpret_cast<void*>(&getaddrinfo))
        GTEST_SKIP() << "libcurl does not call this program's getaddrinfo";
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSubject("Crash report data");
    // The port is never contacted, because the held look-up gives no address to connect to.
    mail.SetExchanger(kHeldName, 25);
    // Two seconds, which have to cover the name look-up as well as the connection itself.
    mail.SetConnectLimit(2);
    bool held = false;
    const DeliveryRun run = SendAndWait(mail, std::chrono::seconds(30), [&] {
        // The flag is read and the release is set under the same lock that the look-up waits with.
        // The held thread then returns EAI_AGAIN, even if the delivery gave up on it long before.
        std::lock_guard<std::mutex> lock(g_HeldLock);
        held = g_LookupHeld;
        g_LookupReleased = true;
        g_HeldChanged.notify_all();
    });
    // Without this check a delivery that failed for another reason would pass as one that ended at
    // the limit.
    EXPECT_TRUE(held) << "the look-up never reached this program's getaddrinfo";
    EXPECT_TRUE(run.ended) << "the delivery waited on the look-up past 30 seconds";
    EXPECT_FALSE(run.sent);
}

// An exchanger that takes the message a little at a time, never slowly enough
// for the stall limit, holds the delivery no longer than its time limit.
TEST_F(MailFiles, TricklingExchangerEndsAtTheDeliveryLimit)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int window = 4096;
    // Set on the listener before listen, so that the accepted connection inherits it. With a small
    // receive buffer most of the message stays with the sender, which then has to wait for this
    // slow reader.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    const unsigned port = BindToLoopback(listener);
    listen(listener, 1);
    std::atomic<bool> stopping { false };
    std::atomic<size_t> taken { 0 };
    std::thread server([&] {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        // 200 ms, so that recv returns now and then without data and the loop sees the stop flag.
        timeval timeout { 0, 200000 };
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const auto reply = [&](const char* text) { send(client, text, strlen(text), MSG_NOSIGNAL); };
        // In SMTP the server speaks first; the client waits for this line before it sends a
        // command.
        reply("220 loopback ESMTP\r\n");
        std::string pending;
        char chunk[1024];
        bool inData = false;
        while (!stopping) {
            const ssize_t got = recv(client, chunk, sizeof chunk, 0);
            // Zero means the sender closed the connection, which is the expected way out. A
            // timeout is reported as EAGAIN or EWOULDBLOCK and is no reason to leave.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            if (got < 0)
                continue;
            // After "DATA" nothing is parsed or answered any more, the bytes are only counted and
            // taken slowly.
            if (inData) {
                // A kilobyte every 50 ms: far above the low-speed limit.
                taken += size_t(got);
                // At most 1024 bytes per round make about 20 KB a second. The encoded 12 MiB would
                // take well over ten minutes at that pace, so within the 60 seconds of the wait
                // only the delivery limit can end it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            pending.append(chunk, size_t(got));
            size_t eol;
            // What arrives may hold part of a command or several, so it is collected and cut at
            // the line ends. The loop stops at "DATA", because what follows is message text and
            // not commands.
            while (!inData && (eol = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                if (line.rfind("EHLO", 0) == 0)
                    reply("250 loopback\r\n");
                else if (line == "DATA") {
                    reply("354 go ahead\r\n");
                    inData = true;
                } else
                    reply("250 OK\r\n");
            }
        }
        close(client);
    });
    SmtpMail mail;
    mail.SetRecipient("help@example.org");
    mail.SetSubject("Crash report data");
    mail.AddAttachment(File("minidump.dmp", 12u << 20, 'D'), "minidump.dmp");
    mail.SetExchanger("127.0.0.1", port);
    // This limit must not be what ends the delivery, as data keeps flowing; the four seconds set
    // next are.
    mail.SetStallLimit(2);
    mail.SetDeliveryLimit(4);
    const DeliveryRun run = SendAndWait(mail, std::chrono::seconds(60), [&] {
        stopping = true;
        // Wakes the server thread if no delivery ever connected and it still waits in accept.
        shutdown(listener, SHUT_RDWR);
    });
    server.join();
    close(listener);
    // Shows that the delivery got as far as the message, so the failure below is not one of
    // connecting or of the commands.
    EXPECT_GT(taken.load(), 0u) << "the exchanger took nothing of the message";
    EXPECT_TRUE(run.ended) << "the delivery went on past 60 seconds (" << taken.load() << " bytes taken)";
    EXPECT_FALSE(run.sent);
}

INSTANTIATE_TEST_SUITE_P(After, StallingExchanger, ::testing::Values("EHLO", "MAIL FROM:", "DATA"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        // Test names take only letters, digits and underscores, so the blank and the colon are
        // dropped: "MAIL FROM:" becomes "MAILFROM".
        std::string name = info.param;
        // remove_if moves the kept letters to the front and erase cuts off the rest. The cast is
        // needed because isalpha is undefined for negative values, which a plain char can have.
        name.erase(std::remove_if(
                       name.begin(), name.end(), [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); }),
            name.end());
        return name;
    });

} // namespace

namespace {

TEST(ReportDate, DayMonthTwoDigitYear)
{
    SYSTEMTIME date {};
    date.wYear = 2026;
    date.wMonth = 3;
    date.wDay = 5;
    // Day and month are padded to two digits and the year keeps its last two: 5 March 2026 gives
    // "050326".
    EXPECT_EQ(FormatReportDate(date), "050326");
}

class ReportHook : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The name also selects the registry key of the report date, the one that Stored() reads,
        // so it is set before a test touches the date.
        GetCrashHandlerServices()->SetCrashHandlerApplication("Simple 3D Screensaver");
    }
    static std::string Stored()
    {
        std::string text;
        ReadRegistryString(
            HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Simple 3D Screensaver", "LastErrorReportTime", text, true);
        return text;
    }
};

TEST_F(ReportHook, SendingWritesTodayAndTheNextCrashTodayIsQuiet)
{
    // Checks that the hook is already connected. It is fatal because the test goes on to call
    // through this pointer.
    ASSERT_EQ(g_pfnOnReportAccepted, &OnReportAccepted);
    EXPECT_FALSE(ReportAlreadySentToday());
    g_pfnOnReportAccepted();
    SYSTEMTIME now {};
    GetLocalTime(&now);
    EXPECT_EQ(Stored(), FormatReportDate(now));
    EXPECT_TRUE(ReportAlreadySentToday());
}

TEST_F(ReportHook, AnotherDayOffersTheReportAgain)
{
    // 1 January 2000 in the stored form. A date other than today's does not hold back a new
    // report.
    SetProductValue("LastErrorReportTime", "010100");
    EXPECT_FALSE(ReportAlreadySentToday());
}

TEST_F(ReportHook, SameDayRestartedRunEndsWithoutADialog)
{
    // Marks today as reported, the state that a restarted run finds after an earlier crash on the
    // same day.
    OnReportAccepted();
    // A local class that makes the inherited SendErrorReport callable from the test.
    struct App : TestScreensaverApp {
        void Report(const std::vector<std::string>& attachments) { CScreensaverApp::SendErrorReport(attachments); }
    } app;
    app.Report({ "C:\\Logs\\Simple.log" });
    // One exit request with code 1 is expected and no more; the test application records it, so
    // the test program goes on.
    EXPECT_EQ(app.exits, std::vector<UINT> { 1 });
}

TEST(RestartCommandLine, QuotedPathAndSwitch)
{
    // The path is quoted because it holds a blank; the switch stays outside the quotes, or it
    // would be read as part of the path.
    EXPECT_EQ(BuildRestartCommandLine("C:\\Program Files\\X\\player.exe"),
        "\"C:\\Program Files\\X\\player.exe\" /SHOWEXCEPTION");
}

// Installing hands the fatal fault's work to the system's error reporting;
// these undo that, so that a fault of the test program restarts nothing.
void UninstallCrashHandler()
{
    SetUnhandledExceptionFilter(nullptr);
    UnregisterApplicationRestart();
    // The registered file is found by the log's current name, so a test that opened a log calls
    // this before closing it.
    const std::string name = g_Log.GetFileName();
    const std::wstring log(name.begin(), name.end());
    WerUnregisterFile(log.c_str());
}

TEST_F(ReportHook, CrashOnADayWithASentReportEndsQuietly)
{
    OnReportAccepted();
    GetCrashHandlerServices()->InstallCrashHandler();
    EXPECT_EQ(ErrorCallback, &OnCrash);
    // googletest runs the statement in a child process, so the exit with code 1 ends only the
    // child. The handler stays installed in the parent and has to be removed there.
    EXPECT_EXIT(ErrorCallback(), ::testing::ExitedWithCode(1), "");
    UninstallCrashHandler();
}

TEST_F(ReportHook, InstallingPreparesTheRestartAndTheLogForTheReport)
{
    const std::string logPath = (fs::temp_directory_path() / "Simple.log").string();
    ASSERT_TRUE(OpenLogFile(logPath.c_str()));
    GetCrashHandlerServices()->InstallCrashHandler();
    // The plan is copied while the handler is installed, because uninstalling takes back what it
    // describes. The checks come after that, so a fatal one cannot leave the handler in place.
    const platform::crash::ErrorReportingPlan plan = platform::crash::CurrentErrorReportingPlan();
    UninstallCrashHandler();
    g_Log.Close();

    EXPECT_TRUE(plan.active);
    EXPECT_EQ(plan.logPath, logPath);
    EXPECT_EQ(plan.reportPath, platform::crash::CrashReportPath());
    EXPECT_EQ(fs::path(plan.reportPath).filename(), "minidump.dmp");
    // The writer and the mail agree on the file, and it lies in a folder of
    // the user's alone, not in the shared temporary folder.
    EXPECT_EQ(plan.reportPath, platform::kernel::OpenPath(CrashReportFilePath().c_str()));
    const fs::path reportFolder = fs::path(plan.reportPath).parent_path();
    EXPECT_EQ(reportFolder.filename(), "CrashDumps");
    // Masked to the permission bits and compared for equality: the owner may read, write and enter
    // the folder, and group and others have no right at all.
    EXPECT_EQ(fs::status(reportFolder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(reportFolder, fs::temp_directory_path());
    ASSERT_EQ(plan.arguments.size(), 2u);
    // By custom the first argument is the program itself, so the switch comes second.
    EXPECT_EQ(plan.arguments[0], plan.program);
    // /proc/self/exe is Linux's link to the running program. Both sides are resolved, so a path
    // through a link still compares equal.
    EXPECT_EQ(fs::canonical(plan.program), fs::canonical("/proc/self/exe"));
    EXPECT_EQ(plan.arguments[1], "/SHOWEXCEPTION");
    // The filter passes the fault on, so the system's own handling follows; a null pointer in
    // place of the fault's details must be accepted.
    EXPECT_EQ(CrashFilter(nullptr), EXCEPTION_CONTINUE_SEARCH);
}

class ReportMail : public MailFiles {
protected:
    void SetUp() override
    {
        MailFiles::SetUp();
        // The key is deleted before and after each test, so a value left by another test cannot
        // replace a default here and none written here stays behind.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
    }
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
        MailFiles::TearDown();
    }
};

TEST_F(ReportMail, GoesToTheConfiguredAddressAndExchanger)
{
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "ErrorReportAddress", "help@example.org", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "ErrorReportSenderName", "Crash Report", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "ErrorReportMailExchanger", "127.0.0.1", true);
    LoopbackSmtpServer server;
    const std::string log = File("Demo.log", 10, 'l');
    // The dump's path is passed although the file was never made, as after a crash that left only
    // a log; the mail must still go out, with the log as its single part.
    EXPECT_TRUE(SendErrorReportMail({ log, (folder / "minidump.dmp").string() }, server.port));
    server.Stop();
    EXPECT_EQ(server.mailFrom, "<help@example.org>");
    EXPECT_EQ(server.rcptTo, std::vector<std::string> { "<help@example.org>" });
    EXPECT_EQ(server.data,
        "To: <help@example.org>\r\n"
        "From: Crash Report <Crash_Report@example.org>\r\n"
        "Subject: Crash report data\r\n"
        "Content-Type: application/x-msdownload; name=\""
            + log.substr(0, log.size() - 4)
            + ".txt\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\""
            + log.substr(0, log.size() - 4) + ".txt\"\r\n\r\n" + Base64Encode("llllllllll", 10) + "\r\n\r\n\r\n")
        << "the missing dump is left out; a POSIX path has no backslash, so the name is the whole path";
}

} // namespace
