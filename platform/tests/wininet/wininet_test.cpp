// WinInet on libcurl against loopback servers: what reaches the server,
// completion through the status callback in asynchronous sessions, the
// kept-alive connection, failures as WinInet codes, and certificates that are
// verified with their host names whatever the request's flags say.
#include "LoopbackHttpServer.h"
#include "wininet/wininet_internal.h"

#include <urlmon.h>
#include <wininet.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <vector>

#include <private_folder.h>
#include <gtest/gtest.h>

extern char** environ;

namespace {

// What the status callback heard, in order.
struct Completion {
    HINTERNET handle;
    DWORD_PTR context;
    DWORD_PTR result;
    DWORD error;
};

std::mutex g_Lock;
std::condition_variable g_Changed;
std::vector<Completion> g_Completions;
std::vector<DWORD> g_Statuses;

void CALLBACK Record(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD length)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Statuses.push_back(status);
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && length == sizeof(INTERNET_ASYNC_RESULT)) {
        const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
        g_Completions.push_back({ handle, context, result->dwResult, result->dwError });
        InternetCloseHandle(handle);
    }
    g_Changed.notify_all();
}

std::vector<Completion> WaitForCompletions(size_t count)
{
    std::unique_lock<std::mutex> guard(g_Lock);
    g_Changed.wait_for(guard, std::chrono::seconds(30), [&] { return g_Completions.size() >= count; });
    return g_Completions;
}

class WinInet : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        g_Completions.clear();
        g_Statuses.clear();
    }
    void TearDown() override
    {
        if (connection)
            InternetCloseHandle(connection);
        if (session)
            InternetCloseHandle(session);
    }
    void Open(DWORD flags, const char* host, INTERNET_PORT port)
    {
        session = InternetOpenA("Agent/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, flags);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(InternetSetStatusCallbackA(session, Record), nullptr);
        connection = InternetConnectA(session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 7);
        ASSERT_NE(connection, nullptr);
    }
    // Sends on a new request; returns the send's result and its last error.
    std::pair<BOOL, DWORD> Send(const char* verb, const char* path, const char* headers, const std::string& body,
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES,
        DWORD_PTR context = 0, const char* referrer = nullptr)
    {
        const char* accept[] = { nullptr };
        HINTERNET request = HttpOpenRequestA(connection, verb, path, nullptr, referrer, accept, flags, context);
        EXPECT_NE(request, nullptr);
        const BOOL sent = HttpSendRequestA(
            request, headers, DWORD(-1), body.empty() ? nullptr : const_cast<char*>(body.data()), DWORD(body.size()));
        const DWORD error = GetLastError();
        if (sent || error != ERROR_IO_PENDING)
            InternetCloseHandle(request);
        return { sent, error };
    }

    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
};

TEST_F(WinInet, AsynchronousPostReachesTheServerAndCompletesInTheCallback)
{
    LoopbackHttpServer server;
    Open(INTERNET_FLAG_ASYNC, "127.0.0.1", server.port);
    const auto [sent, error]
        = Send("POST", "/g/collect?v=2&en=page_view", "X-One: 1\nContent-Type: text/plain\r\nX-Two: two", "body text",
            INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES, 42, "Application");
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_IO_PENDING));

    const std::vector<Completion> done = WaitForCompletions(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].context, 42u);
    EXPECT_EQ(done[0].error, DWORD(ERROR_SUCCESS));
    EXPECT_NE(done[0].result, 0u);

    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    const LoopbackHttpServer::Request& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/g/collect?v=2&en=page_view");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(r.Header("User-Agent"), "Agent/1.0");
    EXPECT_EQ(r.Header("Referer"), "Application");
    EXPECT_EQ(r.Header("X-One"), "1");
    EXPECT_EQ(r.Header("X-Two"), "two");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    EXPECT_EQ(r.Count("Content-Type"), 1);
    EXPECT_EQ(r.Count("Accept"), 0) << "no accept types were given";
    EXPECT_EQ(r.Count("Expect"), 0);
    EXPECT_EQ(r.body, "body text");
}

TEST_F(WinInet, TwoRequestsShareOneKeptConnectionAndCompleteWithTheirOwnContexts)
{
    LoopbackHttpServer server;
    Open(INTERNET_FLAG_ASYNC, "127.0.0.1", server.port);
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    EXPECT_EQ(Send("POST", "/first", "", "", flags, 1).second, DWORD(ERROR_IO_PENDING));
    EXPECT_EQ(Send("POST", "/second", "", "", flags, 2).second, DWORD(ERROR_IO_PENDING));
    const std::vector<Completion> done = WaitForCompletions(2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].context, 1u);
    EXPECT_EQ(done[1].context, 2u);

    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/first");
    EXPECT_EQ(requests[1].target, "/second");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0") << "a POST without optional data has an empty body";
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_EQ(server.Connections(), 1);
}

struct VerbCase {
    const char* name;
    const char* verb;
    const char* body;
};

class SynchronousVerb : public WinInet, public ::testing::WithParamInterface<VerbCase> { };

TEST_P(SynchronousVerb, CompletesInTheCall)
{
    const VerbCase& c = GetParam();
    LoopbackHttpServer server;
    Open(0, "127.0.0.1", server.port);
    const auto [sent, error] = Send(c.verb, "/path", nullptr, c.body);
    EXPECT_TRUE(sent) << error;
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.verb);
    EXPECT_EQ(requests[0].body, c.body);
    std::lock_guard<std::mutex> guard(g_Lock);
    EXPECT_TRUE(g_Completions.empty()) << "a synchronous session reports nothing through the callback";
}

const VerbCase verbCases[] = {
    { "Get", "GET", "" },
    { "Head", "HEAD", "" },
    { "PostWithBody", "POST", "a=1" },
    { "Put", "PUT", "data" },
};

INSTANTIATE_TEST_SUITE_P(Cases, SynchronousVerb, ::testing::ValuesIn(verbCases),
    [](const auto& info) { return std::string(info.param.name); });

// A port nobody listens on: bound, never listening.
class ClosedPort {
public:
    ClosedPort()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(fd); }
    int fd = -1;
    INTERNET_PORT port = 0;
};

TEST_F(WinInet, RefusedConnectionFailsInTheCallbackWhenAsynchronous)
{
    ClosedPort closed;
    Open(INTERNET_FLAG_ASYNC, "127.0.0.1", closed.port);
    EXPECT_EQ(Send("POST", "/", "", "", INTERNET_FLAG_RELOAD, 9).second, DWORD(ERROR_IO_PENDING));
    const std::vector<Completion> done = WaitForCompletions(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].context, 9u);
    EXPECT_EQ(done[0].result, 0u);
    EXPECT_EQ(done[0].error, DWORD(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST_F(WinInet, RefusedConnectionFailsInTheCallWhenSynchronous)
{
    ClosedPort closed;
    Open(0, "127.0.0.1", closed.port);
    const auto [sent, error] = Send("GET", "/", nullptr, "");
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST_F(WinInet, HandlesOfTheWrongKindOrClosedAreRefused)
{
    LoopbackHttpServer server;
    Open(0, "127.0.0.1", server.port);
    EXPECT_FALSE(HttpSendRequestA(session, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_EQ(HttpOpenRequestA(session, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_EQ(
        InternetConnectA(session, "127.0.0.1", server.port, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));

    HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(InternetCloseHandle(request));
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

struct ReservedNameCase {
    const char* host;
    bool reserved;
};

class ReservedHostName : public ::testing::TestWithParam<ReservedNameCase> { };

TEST_P(ReservedHostName, IsAnsweredWithoutAskingANameServer)
{
    EXPECT_EQ(platform::wininet::IsReservedHostName(GetParam().host), GetParam().reserved) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(Names, ReservedHostName,
    ::testing::Values(ReservedNameCase { "analytics.quorvex.example", true },
        ReservedNameCase { "collector.test", true }, ReservedNameCase { "Mail.Example.COM.", true },
        ReservedNameCase { "www.example.org", true }, ReservedNameCase { "host.invalid", true },
        ReservedNameCase { "a.localhost", true }, ReservedNameCase { "localhost", false },
        ReservedNameCase { "127.0.0.1", false }, ReservedNameCase { "notexample.com", false },
        ReservedNameCase { "example.community", false }, ReservedNameCase { "testing.org", false },
        ReservedNameCase { "", false }),
    [](const ::testing::TestParamInfo<ReservedNameCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(WinInet, AReservedHostFailsAsUnresolvedWithoutALookup)
{
    platform::wininet::testing::SetLoopbackRedirect(0);
    Open(0, "collector.example", 443);
    const auto [sent, error] = Send("GET", "/", nullptr, "", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_NAME_NOT_RESOLVED));
}

TEST(UserAgent, TheSystemHasNoWebStackOfItsOwn)
{
    char buffer[1024];
    DWORD size = sizeof buffer;
    EXPECT_TRUE(FAILED(ObtainUserAgentString(0, buffer, &size)));
}

// A TLS server (openssl s_server) with a certificate for "localhost" signed
// by a certificate authority of the test's own.
class TlsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testsupport::MakePrivateFolder("tls");
        const std::string f = folder.string();
        const std::string script = "set -e; cd '" + f
            + "'; openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.pem"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign 2>/dev/null;"
              " openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null;"
              " printf 'subjectAltName=DNS:localhost\\n' > ext.cnf;"
              " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf"
              " -out server.pem 2>/dev/null";
        if (std::system(script.c_str()) != 0)
            GTEST_SKIP() << "openssl cannot make the test certificates";
        ClosedPort free;
        port = free.port;
        close(free.fd);
        free.fd = -1;
        const std::string portText = std::to_string(port);
        std::vector<std::string> args { "openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + portText, "-cert",
            f + "/server.pem", "-key", f + "/server.key", "-www" };
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawnp(&server, "openssl", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Wait until it listens.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(probe);
            if (up)
                break;
            usleep(25000);
        }
        platform::wininet::testing::SetCertificateAuthorities((folder / "ca.pem").string());
    }
    void TearDown() override
    {
        platform::wininet::testing::SetCertificateAuthorities(std::string());
        if (server > 0) {
            kill(server, SIGTERM);
            int status = 0;
            waitpid(server, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::pair<BOOL, DWORD> Get(const char* host, DWORD flags)
    {
        HINTERNET session = InternetOpenA("Agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        HINTERNET connection
            = InternetConnectA(session, host, INTERNET_PORT(port), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, flags, 0);
        const BOOL sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        const DWORD error = GetLastError();
        InternetCloseHandle(request);
        InternetCloseHandle(connection);
        InternetCloseHandle(session);
        return { sent, error };
    }

    std::filesystem::path folder;
    pid_t server = -1;
    unsigned short port = 0;
};

TEST_F(TlsServer, ATrustedCertificateForTheHostPasses)
{
    const auto [sent, error] = Get("localhost", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD);
    EXPECT_TRUE(sent) << error;
}

TEST_F(TlsServer, AHostNameMismatchFailsEvenWhenTheFlagsSayIgnoreIt)
{
    const auto [sent, error]
        = Get("127.0.0.1", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_IGNORE_CERT_CN_INVALID);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_SEC_INVALID_CERT));
}

TEST_F(TlsServer, AnUntrustedCertificateFails)
{
    platform::wininet::testing::SetCertificateAuthorities(std::string());
    const auto [sent, error] = Get("localhost", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_SEC_INVALID_CERT));
}

// A machine without a certificate store: the request fails as a secure
// channel error, and the user learns which store is missing and what to do.
TEST_F(TlsServer, AMissingCertificateStoreSaysWhatToInstall)
{
    const std::string store = (folder / "no-such-store.pem").string();
    platform::wininet::testing::SetCertificateAuthorities(store);
    ::testing::internal::CaptureStderr();
    const auto [sent, error] = Get("localhost", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD);
    const std::string said = ::testing::internal::GetCapturedStderr();
    platform::wininet::testing::SetCertificateAuthorities(std::string());
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_SECURITY_CHANNEL_ERROR));
    EXPECT_NE(said.find(store), std::string::npos) << said;
    EXPECT_NE(said.find("ca-certificates"), std::string::npos) << said;
}

} // namespace
