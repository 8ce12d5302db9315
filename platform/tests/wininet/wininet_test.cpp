// WinInet on libcurl against loopback servers: what reaches the server,
// completion through the status callback in asynchronous sessions, the
// kept-alive connection, failures as WinInet codes, and certificates that are
// verified with their host names whatever the request's flags say; answers
// whose header lines or body do not end, and a name server that never
// answers.
#include "LoopbackHttpServer.h"
#include "wininet/wininet_internal.h"

#include <urlmon.h>
#include <wininet.h>
#include <windows.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <thread>
#include <vector>

#include <private_folder.h>
#include <gtest/gtest.h>

// Drives the WinInet calls against servers that run in this process or in a child, and compares
// what the caller is told with what reached the server. Asynchronous requests end in Record, which
// stores a Completion and closes the request handle; tests wait for it in WaitForCompletions,
// through globals guarded by g_Lock. Synchronous requests end inside the send call. The flood
// tests pair ScriptedServer with GetFromScripted, which also captures stderr. The exit tests start
// this program again through RunExitChild, and ExitChild.Run answers by its exit code. TlsServer
// runs openssl with certificates it makes first.
extern char** environ;

// A name whose look-up never ends: this program's own getaddrinfo, which
// libcurl's look-up thread calls, holds it for two minutes; every other name
// goes to the system's resolver. No name server is ever asked about it.
namespace {
const char* const kUnansweredName = "collector.unanswered-lookup.net";
// Set from whichever thread makes the look-up and polled by ExitChild.Run, hence atomic. It tells
// the child that the look-up is really under way before it exits.
std::atomic<bool> g_UnansweredLookupHeld { false };
} // namespace

// Takes the place of the C library's function by having the same name and C linkage in the
// executable, which the dynamic linker searches first. The signature must stay that of the
// system's, because callers in shared libraries are bound to it.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node && std::strcmp(node, kUnansweredName) == 0) {
        g_UnansweredLookupHeld = true;
        // Twice the 60 seconds RunExitChild grants its child, so an exit that waits for this
        // look-up is seen as a timeout and not as a slow success.
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return EAI_AGAIN;
    }
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT skips this definition and finds the next one in the search order; a plain call by
    // name would recurse into this function without end. The static is resolved once, and its
    // initialisation is safe when several threads arrive together.
    static const auto system = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, result);
}

namespace {

// What the status callback heard, in order.
struct Completion {
    HINTERNET handle;
    DWORD_PTR context;
    DWORD_PTR result;
    DWORD error;
};

// Guards the two lists below. Record may run on another thread than the test, so a test must hold
// this lock even just to check that a list is empty.
std::mutex g_Lock;
std::condition_variable g_Changed;
std::vector<Completion> g_Completions;
std::vector<DWORD> g_Statuses;

// Owns the end of an asynchronous request: it copies the result out and then closes the handle,
// which is why Send leaves a pending request open. The length is checked before the information is
// read as an INTERNET_ASYNC_RESULT, since the status alone does not prove what the pointer refers
// to.
void CALLBACK Record(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD length)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    g_Statuses.push_back(status);
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && length == sizeof(INTERNET_ASYNC_RESULT)) {
        const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
        g_Completions.push_back({ handle, context, result->dwResult, result->dwError });
        InternetCloseHandle(handle);
    }
    // Wakes the waiter for every status, not only completions; the predicate in WaitForCompletions
    // sorts out the wake-ups that do not matter.
    g_Changed.notify_all();
}

// Returns a copy taken under the lock, so the caller can read it while further callbacks arrive.
// After 30 seconds it returns what there is, perhaps fewer than asked for, and it may also return
// more; callers must check the size before they index.
std::vector<Completion> WaitForCompletions(size_t count)
{
    std::unique_lock<std::mutex> guard(g_Lock);
    g_Changed.wait_for(guard, std::chrono::seconds(30), [&] { return g_Completions.size() >= count; });
    return g_Completions;
}

class WinInet : public ::testing::Test {
protected:
    // The lists are globals that outlive each test object, so completions of an earlier test in
    // the same process would otherwise count towards this one.
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        g_Completions.clear();
        g_Statuses.clear();
    }
    // Closes the child handle before its parent. Both stay null in a test that never called Open,
    // or when Open stopped at a failed assertion.
    void TearDown() override
    {
        if (connection)
            InternetCloseHandle(connection);
        if (session)
            InternetCloseHandle(session);
    }
    // The flags choose the mode: INTERNET_FLAG_ASYNC makes sends complete in the callback, 0 makes
    // them complete in the call. The callback is set on the session before the connection is made,
    // because handles created from a session inherit its callback at that moment.
    void Open(DWORD flags, const char* host, INTERNET_PORT port)
    {
        session = InternetOpenA("Agent/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, flags);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(InternetSetStatusCallbackA(session, Record), nullptr);
        // The connection's own context is 7, a value no test gives to a request. A completion that
        // carried 7 instead of, say, 42 would show that the wrong handle's context was reported.
        connection = InternetConnectA(session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 7);
        ASSERT_NE(connection, nullptr);
    }
    // Sends on a new request; returns the send's result and its last error.
    std::pair<BOOL, DWORD> Send(const char* verb, const char* path, const char* headers, const std::string& body,
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES,
        DWORD_PTR context = 0, const char* referrer = nullptr)
    {
        // A list holding only its terminator, so no accept types are offered; the POST test relies
        // on this when it expects no Accept header.
        const char* accept[] = { nullptr };
        HINTERNET request = HttpOpenRequestA(connection, verb, path, nullptr, referrer, accept, flags, context);
        EXPECT_NE(request, nullptr);
        // A header length of -1 tells the call to measure the null-terminated text itself. An
        // empty body is passed as a null pointer with size 0, which is the case of a POST without
        // optional data.
        const BOOL sent = HttpSendRequestA(
            request, headers, DWORD(-1), body.empty() ? nullptr : const_cast<char*>(body.data()), DWORD(body.size()));
        // Read straight after the send, because closing the handle below may change the last
        // error.
        const DWORD error = GetLastError();
        // A pending request belongs to Record, which closes it on completion; closing it here too
        // would cancel it or close it twice. In the other outcomes, success or an immediate
        // failure, no completion is expected and the handle is closed here.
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
    // The header text separates its lines once with a bare line feed and once with CR LF, and the
    // last line has no ending. The checks below expect three separate headers from it, so both
    // separators must split lines.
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
    // libcurl adds a Content-Type of its own to a POST by default. A count of one shows that the
    // caller's header replaced it and did not join it.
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
    // Sent without waiting for the first to complete, so the two may overlap. The checks still
    // require completions in the order of sending and a single connection, which holds only if the
    // requests run one after the other.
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
    // The lock is needed even though the send has returned, since the list is shared with the
    // callback.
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
        port = BindToLoopback(fd);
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

// Gives each call a handle from the wrong level of the chain session, connection, request, then
// one that is already closed. The two faults have different codes: a live handle of the wrong kind
// is INCORRECT_HANDLE_TYPE, a closed one is INVALID_HANDLE, also when it is closed a second time.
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

// The names show that the match is by whole labels at the end, ignoring case and a trailing dot.
// "Mail.Example.COM." counts as example.com, but "notexample.com" does not although its characters
// end the same way, nor does "example.community". A name below localhost is reserved, while plain
// "localhost" is not.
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

// A server for one request that answers with a head, then repeats a line
// until the client goes away (or, with no line, ends with a tail and closes),
// counting what it sent.
class ScriptedServer {
public:
    ScriptedServer(std::string head, std::string repeated, std::string tail)
        : m_Head(std::move(head))
        , m_Repeated(std::move(repeated))
        , m_Tail(std::move(tail))
    {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = BindToLoopback(m_Listener);
        // Listening starts before the thread and before the constructor returns, so a client can
        // connect immediately; the kernel queues it until Serve accepts. The thread is started
        // last because Serve reads the members set above.
        listen(m_Listener, 1);
        m_Thread = std::thread([this] { Serve(); });
    }
    // The order matters. The flag ends the repeating loop, the shutdown wakes a thread still
    // blocked in accept when no client ever came, and the descriptor is closed only after the
    // join, when Serve can no longer use it.
    ~ScriptedServer()
    {
        m_Stopping = true;
        shutdown(m_Listener, SHUT_RDWR);
        m_Thread.join();
        close(m_Listener);
    }

    INTERNET_PORT port = 0;
    std::atomic<size_t> sent { 0 };

private:
    // Serves a single client: reads to the blank line that ends the request's head, then sends
    // head, repeated block and tail. Requests with a body are not handled, as nothing past that
    // blank line is waited for.
    void Serve()
    {
        const int client = accept(m_Listener, nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char chunk[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            request.append(chunk, size_t(got));
        }
        bool open = Send(client, m_Head);
        std::string block;
        // Gathers copies into blocks of at least 64 KB to save system calls. A 1012-byte kLongLine
        // goes in 65 times, giving 65780 bytes. An empty repeated text leaves the block empty,
        // which skips the loop below and goes straight to the tail.
        while (!m_Repeated.empty() && block.size() < 65536)
            block += m_Repeated;
        while (open && !block.empty() && !m_Stopping)
            open = Send(client, block);
        if (open)
            Send(client, m_Tail);
        close(client);
    }
    // Loops because send may take only part of the text. False means the client has gone, which is
    // the normal end of an endless answer.
    bool Send(int client, const std::string& text)
    {
        for (size_t at = 0; at < text.size();) {
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE and end the whole test program.
            const ssize_t put = send(client, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            at += size_t(put);
            // Counts bytes the kernel accepted, which may exceed what the client read, since some
            // still lie in socket buffers. Atomic because the test reads it while this thread is
            // still sending.
            sent += size_t(put);
        }
        return true;
    }

    std::string m_Head, m_Repeated, m_Tail;
    int m_Listener = -1;
    std::atomic<bool> m_Stopping { false };
    std::thread m_Thread;
};

// Header lines beyond a bound end the request, wherever the answer puts them:
// before the body, in interim answers, or as trailer lines after a chunked
// body (which libcurl itself does not bound, keeping each line in memory).
// Answers of a real server's size still pass.
struct HeaderFloodCase {
    const char* name;
    std::string head, repeated, tail;
    bool refused;
    // GoogleTest finds this function by argument type and prints the case's name in its messages
    // instead of a dump of the object's bytes.
    friend void PrintTo(const HeaderFloodCase& c, std::ostream* out) { *out << c.name; }
};

// 1012 bytes with name and line ending. It must stay above the tables that use it, because globals
// in one source file are initialised in the order they are defined.
const std::string kLongLine = "X-Filler: " + std::string(1000, 'f') + "\r\n";

// EndlessTrailer finishes its body first (one chunk of one byte, then the zero chunk), so what
// follows is trailer lines. In EndlessInterimAnswers each repeat is a complete 100 answer of 1037
// bytes, so only a bound that adds up over several answers catches it. ManyHeaders must pass with
// 200 lines of 1012 bytes, about 202 KB, which is a lower limit for the bound.
const HeaderFloodCase headerFloodCases[] = {
    { "EndlessTrailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n", kLongLine, "",
        true },
    { "EndlessHeaders", "HTTP/1.1 200 OK\r\n", kLongLine, "", true },
    { "EndlessInterimAnswers", "", "HTTP/1.1 100 Continue\r\n" + kLongLine + "\r\n", "", true },
    { "ChunkedWithTrailers", "", "",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-Sum: 1\r\nX-Time: 2\r\n\r\n", false },
    { "ManyHeaders", "", "",
        "HTTP/1.1 204 No Content\r\n" + [] {
            std::string lines;
            for (int i = 0; i < 200; ++i)
                lines += kLongLine;
            return lines;
        }() + "\r\n",
        false },
};

// One GET to the scripted server, synchronous: whether it was answered, the
// error, and what the layer said on stderr meanwhile.
struct ScriptedAnswer {
    BOOL sent = FALSE;
    DWORD error = 0;
    std::string said;
};

// Makes its own synchronous handles, so the outcome is known on return and no callback is
// involved. A failure to open any handle leaves the later ones null, and the answer keeps its
// defaults.
ScriptedAnswer GetFromScripted(const ScriptedServer& server)
{
    ScriptedAnswer answer;
    HINTERNET session = InternetOpenA("Agent/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection = session
        ? InternetConnectA(session, "127.0.0.1", server.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
        : nullptr;
    HINTERNET request = connection
        ? HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0)
        : nullptr;
    EXPECT_NE(request, nullptr);
    if (request) {
        ::testing::internal::CaptureStderr();
        answer.sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        // Taken before the capture is ended and the handles are closed, as either may involve
        // calls that change the last error.
        answer.error = GetLastError();
        answer.said = ::testing::internal::GetCapturedStderr();
    }
    // Runs from child to parent, request first, and skips the handles that were never opened.
    for (HINTERNET handle : { request, connection, session })
        if (handle)
            InternetCloseHandle(handle);
    return answer;
}

class HeaderFlood : public ::testing::TestWithParam<HeaderFloodCase> { };

TEST_P(HeaderFlood, EndsTheRequestPastTheBound)
{
    const HeaderFloodCase& c = GetParam();
    ScriptedServer server(c.head, c.repeated, c.tail);
    const auto [sent, error, said] = GetFromScripted(server);
    if (!c.refused) {
        EXPECT_TRUE(sent) << error;
        return;
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_HTTP_INVALID_SERVER_RESPONSE));
    // The message on stderr must name the server by host and port, so that a user can tell which
    // answer was given up.
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(server.port)), std::string::npos) << said;
    // What the sockets between the two hold, far below what 20 seconds of
    // reading would take in.
    EXPECT_LT(server.sent.load(), size_t(32) << 20);
}

INSTANTIATE_TEST_SUITE_P(Answers, HeaderFlood, ::testing::ValuesIn(headerFloodCases),
    [](const ::testing::TestParamInfo<HeaderFloodCase>& info) { return std::string(info.param.name); });

// A body nobody reads is not read past a bound: an answer that never ends
// (however it is framed) ends the request at once instead of keeping the
// sending thread busy until the transfer's timeout. The request still
// counts as answered; a body of a real answer's size passes whole.
struct BodyFloodCase {
    const char* name;
    std::string head, repeated, tail;
    bool cut;
    friend void PrintTo(const BodyFloodCase& c, std::ostream* out) { *out << c.name; }
};

const std::string kBodyBlock = std::string(4096, 'b');

// A gzip stream of about 600 KB that inflates to about 95 MB of zeros (one
// literal, then matches of 258 bytes at distance 1 in fixed-code blocks),
// never finished.
std::string GzipOfZeros()
{
    // The length is given explicitly because the header contains zero bytes; without it the string
    // would end at the first of them.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    unsigned bits = 0, count = 0;
    auto put = [&](unsigned value, unsigned length) { // least significant bit first
        for (unsigned i = 0; i < length; ++i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out += char(bits);
                bits = count = 0;
            }
        }
    };
    // Deflate stores plain numbers from the lowest bit but Huffman codes from the highest, hence
    // two helpers. With the block's start bits 0, 1, 0 followed by the first five bits of 0x30 (0,
    // 0, 1, 1, 0), the first byte comes out as 0x62.
    auto code = [&](unsigned value, unsigned length) { // a Huffman code, most significant bit first
        for (unsigned i = length; i-- > 0;)
            put((value >> i) & 1u, 1);
    };
    put(0, 1); // not the last block
    put(1, 2); // fixed codes
    code(0x30, 8); // the literal 0
    for (int i = 0; i < 370000; ++i) {
        code(0xC5, 8); // length 258
        code(0, 5); // distance 1
    }
    return out;
}

// The cases defeat different ways of counting. ChunkExtension never ends its chunk-size line, so
// no body byte is ever decoded and a count of decoded bytes would stay at zero.
// GzipTransferEncoding is the reverse, small on the wire and huge once inflated. In Chunked, the
// size 1000 is hexadecimal for the 4096 bytes of kBodyBlock and must change with it.
const BodyFloodCase bodyFloodCases[] = {
    { "UntilClosed", "HTTP/1.1 200 OK\r\n\r\n", kBodyBlock, "", true },
    { "Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1000\r\n" + kBodyBlock + "\r\n", "",
        true },
    { "ChunkExtension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;x=", kBodyBlock, "", true },
    { "LongerThanItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", kBodyBlock, "", true },
    { "GzipTransferEncoding", "", "", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + GzipOfZeros(), true },
    { "SmallBody", "", "", "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b'), false },
};

class BodyFlood : public ::testing::TestWithParam<BodyFloodCase> { };

TEST_P(BodyFlood, EndsTheRequestPastTheBound)
{
    const BodyFloodCase& c = GetParam();
    ScriptedServer server(c.head, c.repeated, c.tail);
    const auto [sent, error, said] = GetFromScripted(server);
    // Unlike a header flood, a cut body still reports success, as the status line and headers had
    // arrived. The message on stderr is thus what tells a cut answer from a whole one, and for
    // SmallBody it must be empty.
    EXPECT_TRUE(sent) << error;
    if (!c.cut) {
        EXPECT_EQ(said, "");
        return;
    }
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(server.port)), std::string::npos) << said;
    // What the sockets between the two hold, far below what 20 seconds of
    // reading would take in.
    EXPECT_LT(server.sent.load(), size_t(32) << 20);
}

INSTANTIATE_TEST_SUITE_P(Answers, BodyFlood, ::testing::ValuesIn(bodyFloodCases),
    [](const ::testing::TestParamInfo<BodyFloodCase>& info) { return std::string(info.param.name); });

// What happens at the process's exit, in a child process (this program
// again, running only ExitChild.Run with the case named in its environment).
const char* const kExitChildVariable = "WININET_TEST_EXIT_CHILD";

// Sends an asynchronous POST to the path; returns false unless it is under
// way.
bool SendAsynchronously(const char* host, INTERNET_PORT port, const char* path)
{
    HINTERNET session = InternetOpenA("Agent/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallbackA(session, Record);
    HINTERNET connection = InternetConnectA(session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestA(connection, "POST", path, nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
    return !HttpSendRequestA(request, nullptr, 0, nullptr, 0) && GetLastError() == ERROR_IO_PENDING;
}

// Made before the first request, so destroyed after the worker stopped.
struct SendsAtExit {
    INTERNET_PORT port = 0;
    ~SendsAtExit()
    {
        // The port is 0 until ExitChild.Run sets it, so the destructor sends nothing if the object
        // was made but never given a server.
        if (port)
            SendAsynchronously("127.0.0.1", port, "/end");
    }
};

// Reports by exit code: 0 is success, 2 a request that did not start or complete, 3 a look-up that
// never began, 77 a libcurl that does not use this program's getaddrinfo. Failures leave through
// _Exit, which skips static destructors; the paths under test use exit, because the work done
// there is what is being tested.
TEST(ExitChild, Run)
{
    const char* mode = std::getenv(kExitChildVariable);
    if (!mode)
        GTEST_SKIP() << "the child of the AtExit cases";
    if (std::strcmp(mode, "lookup") == 0) {
        // Only when this program's getaddrinfo is the one libcurl calls: the
        // name must never reach a name server.
        if (dlsym(RTLD_DEFAULT, "getaddrinfo") != reinterpret_cast<void*>(&getaddrinfo))
            std::_Exit(77);
        if (!SendAsynchronously(kUnansweredName, 80, "/g/collect"))
            std::_Exit(2);
        // Waits up to 1000 * 10 ms = 10 seconds for the look-up to begin. Exiting earlier could
        // find no look-up in progress, and the test would then pass without having tested
        // anything.
        for (int i = 0; i < 1000 && !g_UnansweredLookupHeld; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::exit(g_UnansweredLookupHeld ? 0 : 3);
    }
    static SendsAtExit late;
    late.port = INTERNET_PORT(std::atoi(mode));
    // The mode is the server's port as text. The first request must have completed before the exit
    // starts, so that "/end" is the only one left to be sent during it.
    if (!SendAsynchronously("127.0.0.1", late.port, "/start") || WaitForCompletions(1).size() != 1)
        std::_Exit(2);
    std::exit(0);
}

// Runs the child; false when it had not ended after 60 seconds (it is killed).
bool RunExitChild(const std::string& mode, int& status)
{
    std::vector<std::string> variables;
    // GoogleTest also takes its options from GTEST_ variables. An inherited shard setting could
    // keep the child from running its one test, and an inherited output setting could make it
    // overwrite the parent's report.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "GTEST_", 6) != 0)
            variables.emplace_back(*entry);
    variables.push_back(std::string(kExitChildVariable) + "=" + mode);
    std::vector<char*> env;
    // The pointers refer into the strings, so they are collected only after the last string was
    // added; growing the vector would move the strings and leave the pointers dangling.
    for (std::string& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=ExitChild.Run";
    char* argv[] = { program.data(), filter.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    // Polls 600 times at 100 ms, which makes the 60 seconds. The status is the raw value from
    // waitpid, so callers must test WIFEXITED before they read the exit code.
    for (int i = 0; i < 600; ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    // Collects the killed child so that it does not remain as a zombie.
    waitpid(child, &status, 0);
    return false;
}

// The requests under way get a few seconds; a look-up the name server never
// answers does not hold the exit longer (a deadline far past those seconds
// tells an exit that waits on the look-up).
TEST(AtExit, AnUnansweredLookupDoesNotHoldTheExit)
{
    int status = 0;
    ASSERT_TRUE(RunExitChild("lookup", status)) << "the exit waited on the look-up past 60 seconds";
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "libcurl does not call this program's getaddrinfo";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A request sent by a static object's destructor after the worker stopped
// (an analytics client's "end" event) still leaves.
TEST(AtExit, ARequestSentAfterTheWorkerStoppedStillLeaves)
{
    LoopbackHttpServer server;
    int status = 0;
    ASSERT_TRUE(RunExitChild(std::to_string(server.port), status)) << "the child did not end within 60 seconds";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/start");
    EXPECT_EQ(requests[1].target, "/end");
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
        // Borrows ClosedPort to have the system pick a free port, then releases it so that openssl
        // can bind it. Setting the descriptor to -1 keeps the destructor from closing that number
        // again after it may have been reused for another file.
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
    // Also runs when SetUp skipped the test or stopped at a failed assertion, so it must cope with
    // a server that was never started.
    void TearDown() override
    {
        platform::wininet::testing::SetCertificateAuthorities(std::string());
        // The guard is essential: kill with the initial value -1 would signal every process this
        // user may signal, not just the server.
        if (server > 0) {
            kill(server, SIGTERM);
            int status = 0;
            waitpid(server, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // One synchronous GET on handles of its own, with the error read before they are closed. The
    // error has meaning only when the first value is false.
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
    // Same server and trusted authority as the passing case, with only the host changed, so the
    // failure comes from the name check alone.
    const auto [sent, error]
        = Get("127.0.0.1", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_IGNORE_CERT_CN_INVALID);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_SEC_INVALID_CERT));
}

TEST_F(TlsServer, AnUntrustedCertificateFails)
{
    // Host, flags and server equal those of the passing case; only the authorities setting
    // differs, so the failure comes from the trust check.
    platform::wininet::testing::SetCertificateAuthorities(std::string());
    const auto [sent, error] = Get("localhost", INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, DWORD(ERROR_INTERNET_SEC_INVALID_CERT));
}

// A machine without a certificate store: the request fails as a secure
// channel error, and the user learns which store is missing and what to do.
TEST_F(TlsServer, AMissingCertificateStoreSaysWhatToInstall)
{
    // A path inside the test's own folder where no file was made, so it is sure to be missing and
    // the message can be searched for this exact text.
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
