// WinInet's HTTP requests on libcurl.
//
// An Internet handle names a session (InternetOpen), a connection to one
// server (InternetConnect) or a request (HttpOpenRequest). A connection keeps
// one libcurl easy handle, so that its requests reuse the server connection
// (keep-alive). Certificates and host names are always verified, whatever the
// request's flags say: a request that cannot prove its server fails.
//
// In an asynchronous session HttpSendRequest queues the request and fails
// with ERROR_IO_PENDING; the one worker thread of the process performs the
// queued requests in order and reports each through the status callback with
// INTERNET_STATUS_REQUEST_COMPLETE and the request's context. Without
// INTERNET_FLAG_ASYNC the request is performed in the call. The worker stops
// cooperatively at process exit, after the requests already queued, which
// get a few seconds more between them; a request sent after that (from a
// static object's destructor) is performed in the call, within those seconds.
#include "wininet/wininet_internal.h"

#include "kernel/handles.h"

#include <cctype>
#include <urlmon.h>
#include <wininet.h>
#include <windows.h>

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::wininet {

// Names reserved never to resolve (the .test, .example, .invalid and
// .localhost top-level domains and the example.com/net/org domains): the
// product's placeholder addresses live there, and asking a name server about
// them would send traffic off the machine for an answer known beforehand.
bool IsReservedHostName(std::string host)
{
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    for (char& c : host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const reserved[]
        = { "test", "example", "invalid", "localhost", "example.com", "example.net", "example.org" };
    for (const char* name : reserved) {
        const std::string suffix = name;
        if (host == suffix)
            return suffix != "localhost"; // "localhost" itself is the loopback host
        if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0
            && host[host.size() - suffix.size() - 1] == '.')
            return true;
    }
    return false;
}

namespace {

using kernel::SetLastErrorValue;

// A request that does not finish within these ends with ERROR_INTERNET_TIMEOUT.
constexpr long ConnectTimeoutSeconds = 10;
constexpr long TransferTimeoutSeconds = 20;

enum class Kind { Session, Connection, Request };

struct Object {
    explicit Object(Kind k)
        : kind(k)
    {
    }
    virtual ~Object() = default;
    Kind kind;
    DWORD_PTR context = 0;
    INTERNET_STATUS_CALLBACK callback = nullptr;
};

struct Session : Object {
    Session()
        : Object(Kind::Session)
    {
    }
    std::string agent;
    bool async = false;
};

struct Connection : Object {
    Connection()
        : Object(Kind::Connection)
    {
    }
    ~Connection() override
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
    std::shared_ptr<Session> session;
    std::string host;
    INTERNET_PORT port = 0;
    std::mutex transfer; // one transfer at a time on the easy handle
    CURL* curl = nullptr;
};

struct Request : Object {
    Request()
        : Object(Kind::Request)
    {
    }
    std::shared_ptr<Connection> connection;
    std::string verb, path, referrer;
    DWORD flags = 0;
    std::string headers;
    std::string body;
    bool hasBody = false;
    bool closed = false; // guarded by the handle table's lock
};

std::mutex g_HandlesLock;
std::map<HINTERNET, std::shared_ptr<Object>>& Handles()
{
    static auto* handles = new std::map<HINTERNET, std::shared_ptr<Object>>;
    return *handles;
}

HINTERNET Insert(const std::shared_ptr<Object>& object)
{
    HINTERNET handle = object.get();
    std::lock_guard<std::mutex> guard(g_HandlesLock);
    Handles()[handle] = object;
    return handle;
}

template <class T> std::shared_ptr<T> Lookup(HINTERNET handle, Kind kind)
{
    std::lock_guard<std::mutex> guard(g_HandlesLock);
    auto it = Handles().find(handle);
    if (it == Handles().end()) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (it->second->kind != kind) {
        SetLastErrorValue(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(it->second);
}

DWORD ErrorFromCurl(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
        return ERROR_INTERNET_SEC_INVALID_CERT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// libcurl keeps every header line of a transfer until the next one starts,
// the trailer lines after a chunked body too, and bounds only the headers
// before the body: an answer's lines beyond this end the request.
constexpr size_t MaxHeaderBytes = 300 * 1024;
// Nobody reads an answer's body (there is no InternetReadFile): a body that
// does not end would keep the request's thread busy taking it in until the
// transfer's timeout. What comes off the wire after the headers beyond this
// ends the request (chunk framing included: libcurl skips a chunk line's
// extension without bound); the request still counts as answered.
constexpr size_t MaxBodyBytes = 1024 * 1024;

struct AnswerCount {
    size_t headerBytes = 0;
    size_t bodyBytes = 0;
    size_t decodedBytes = 0;
    bool headersExceeded = false;
    bool bodyExceeded = false;
};

// libcurl shows its debug function the body as it arrives, before taking
// chunks apart; the transfer ends at the next progress call.
int CountBody(CURL*, curl_infotype type, char*, size_t size, void* data)
{
    if (type == CURLINFO_DATA_IN) {
        auto* answer = static_cast<AnswerCount*>(data);
        answer->bodyBytes += size;
        answer->bodyExceeded = answer->bodyExceeded || answer->bodyBytes > MaxBodyBytes;
    }
    return 0;
}

// libcurl takes a "Transfer-Encoding: gzip" body apart whether asked to or
// not, a thousand bytes for every one that came: what it hands on counts too.
size_t DiscardBody(char*, size_t size, size_t count, void* data)
{
    auto* answer = static_cast<AnswerCount*>(data);
    answer->decodedBytes += size * count;
    if (answer->decodedBytes > MaxBodyBytes) {
        answer->bodyExceeded = true;
        return 0;
    }
    return size * count;
}

size_t CountHeader(char*, size_t size, size_t count, void* data)
{
    auto* answer = static_cast<AnswerCount*>(data);
    answer->headerBytes += size * count;
    if (answer->headerBytes > MaxHeaderBytes) {
        answer->headersExceeded = true;
        return 0;
    }
    return size * count;
}

// Once the process is ending, what is still under way gets this long (a
// steady-clock time in milliseconds; 0 while the process runs).
constexpr long long ExitGraceMilliseconds = 3000;
std::atomic<long long> g_AbortAt { 0 };

long long SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool PastExitGrace()
{
    const long long abortAt = g_AbortAt.load();
    return abortAt != 0 && SteadyMilliseconds() > abortAt;
}

// Ends the transfer once the process's exit grace is over, or once the body
// passed its bound.
int CheckProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return PastExitGrace() || static_cast<AnswerCount*>(data)->bodyExceeded ? 1 : 0;
}

// The test hooks' certificate authorities (empty: the system's) and the
// loopback port that takes every request (0: none).
std::mutex g_CaLock;
std::string g_CaFile;
std::atomic<unsigned> g_LoopbackPort { 0 };

// Without a certificate store no secure request can succeed: says so once
// per store, with what to do about it.
void ReportMissingCertificateStore(CURL* curl)
{
    static std::mutex lock;
    static std::set<std::string>* reported = new std::set<std::string>;
    std::string path;
    {
        std::lock_guard<std::mutex> caGuard(g_CaLock);
        path = g_CaFile;
    }
    if (path.empty()) { // libcurl's own
        char* store = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CAINFO, &store);
        path = store ? store : "(none)";
    }
    std::lock_guard<std::mutex> guard(lock);
    if (reported->insert(path).second)
        std::fprintf(stderr,
            "wininet: the certificate store %s cannot be read, so secure (HTTPS) requests fail with error %d; "
            "install the system's certificates (Debian: apt-get install ca-certificates)\n",
            path.c_str(), static_cast<int>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR));
}

// Performs one request on its connection's easy handle; the result is a
// Windows error code (ERROR_SUCCESS when the server answered).
DWORD Perform(Request& request)
{
    Connection& connection = *request.connection;
    std::lock_guard<std::mutex> guard(connection.transfer);
    if (!connection.curl)
        connection.curl = curl_easy_init();
    CURL* curl = connection.curl;
    if (!curl)
        return ERROR_NOT_ENOUGH_MEMORY;
    curl_easy_reset(curl);

    const unsigned loopbackPort = g_LoopbackPort.load();
    if (loopbackPort == 0 && IsReservedHostName(connection.host))
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0 && loopbackPort == 0;
    std::string host = connection.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]"; // an IPv6 address
    std::string path = request.path.empty() ? "/" : request.path;
    if (path.front() != '/')
        path = "/" + path;
    const std::string url
        = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(unsigned(connection.port)) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_slist* connectTo = nullptr;
    if (loopbackPort) {
        connectTo = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(loopbackPort)).c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    }
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TransferTimeoutSeconds);
    // A name server that never answers would otherwise hold the request, and
    // the process's exit after it, until the system's resolver gives up: the
    // look-up is left to end on its own thread.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // Always verified: INTERNET_FLAG_IGNORE_CERT_CN_INVALID and its kin are
    // not honoured, so any certificate does not pass.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        std::lock_guard<std::mutex> caGuard(g_CaLock);
        if (!g_CaFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, g_CaFile.c_str());
    }
    if (!connection.session->agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, connection.session->agent.c_str());
    if (!request.referrer.empty())
        curl_easy_setopt(curl, CURLOPT_REFERER, request.referrer.c_str());
    if (!(request.flags & INTERNET_FLAG_KEEP_CONNECTION))
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    AnswerCount answer;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CountHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &answer);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, CountBody);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    if (request.verb == "GET")
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else if (request.verb == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else {
        if (request.verb == "POST" || request.hasBody) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.verb != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }

    // The caller's header lines ("\n" or "\r\n" apart). libcurl's own
    // Accept, Content-Type and Expect lines are left out, as WinInet sends
    // none of them unless the caller does.
    curl_slist* lines = nullptr;
    bool accept = false, contentType = false, expect = false;
    auto named = [](const std::string& line, const char* name) {
        const size_t length = std::strlen(name);
        return line.size() > length && line[length] == ':' && strncasecmp(line.c_str(), name, length) == 0;
    };
    for (size_t at = 0; at < request.headers.size();) {
        size_t end = request.headers.find('\n', at);
        if (end == std::string::npos)
            end = request.headers.size();
        std::string line = request.headers.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.find(':') == std::string::npos)
            continue;
        accept = accept || named(line, "Accept");
        contentType = contentType || named(line, "Content-Type");
        expect = expect || named(line, "Expect");
        lines = curl_slist_append(lines, line.c_str());
    }
    if (!accept)
        lines = curl_slist_append(lines, "Accept:");
    if (!contentType)
        lines = curl_slist_append(lines, "Content-Type:");
    if (!expect)
        lines = curl_slist_append(lines, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_SSL_CACERT_BADFILE)
        ReportMissingCertificateStore(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(lines);
    curl_slist_free_all(connectTo);
    if (answer.headersExceeded) {
        std::fprintf(stderr,
            "wininet: the answer of %s:%u sent more than %zu KB of header lines; the request ends there\n",
            connection.host.c_str(), unsigned(connection.port), MaxHeaderBytes / 1024);
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    }
    if (answer.bodyExceeded) {
        std::fprintf(stderr,
            "wininet: the answer of %s:%u has a body of more than %zu KB, which is not read; the request ends there\n",
            connection.host.c_str(), unsigned(connection.port), MaxBodyBytes / 1024);
        return ERROR_SUCCESS;
    }
    return ErrorFromCurl(code);
}

// The worker thread of asynchronous sessions.
class Worker {
public:
    // Never destroyed: a static object's destructor that runs after the stop
    // at exit (an analytics client's "end" event) still finds it.
    static Worker& Get()
    {
        static Worker* worker = new Worker;
        static StopAtExit stop { *worker };
        return *worker;
    }
    void Queue(std::shared_ptr<Request> request)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (!m_Stop) {
                if (!m_Thread.joinable())
                    m_Thread = std::thread([this] { Run(); });
                m_Queue.push_back(std::move(request));
                m_Wake.notify_one();
                return;
            }
        }
        // The process is ending and the worker stops: performed here, within
        // what is left of the grace.
        Complete(request, PastExitGrace() ? DWORD(ERROR_INTERNET_OPERATION_CANCELLED) : Perform(*request));
    }

private:
    struct StopAtExit {
        Worker& worker;
        ~StopAtExit() { worker.Stop(); }
    };
    Worker() = default;
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Stop = true;
            g_AbortAt = SteadyMilliseconds() + ExitGraceMilliseconds;
            m_Wake.notify_one();
        }
        if (m_Thread.joinable())
            m_Thread.join();
    }
    void Run()
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        for (;;) {
            m_Wake.wait(guard, [this] { return m_Stop || !m_Queue.empty(); });
            if (m_Queue.empty())
                return; // stopping, and nothing left to send
            std::shared_ptr<Request> request = std::move(m_Queue.front());
            m_Queue.pop_front();
            guard.unlock();
            Complete(request, PastExitGrace() ? DWORD(ERROR_INTERNET_OPERATION_CANCELLED) : Perform(*request));
            guard.lock();
        }
    }
    static void Complete(const std::shared_ptr<Request>& request, DWORD error)
    {
        {
            std::lock_guard<std::mutex> guard(g_HandlesLock);
            if (request->closed)
                return; // closed by its owner while under way: nobody to tell
        }
        if (!request->callback || request->callback == INTERNET_INVALID_STATUS_CALLBACK)
            return;
        INTERNET_ASYNC_RESULT result {};
        result.dwResult = error == ERROR_SUCCESS ? DWORD_PTR(request.get()) : 0;
        result.dwError = error;
        request->callback(
            request.get(), request->context, INTERNET_STATUS_REQUEST_COMPLETE, &result, DWORD(sizeof result));
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<std::shared_ptr<Request>> m_Queue;
    std::thread m_Thread;
    bool m_Stop = false;
};

} // namespace

namespace testing {

void SetCertificateAuthorities(const std::string& caFile)
{
    std::lock_guard<std::mutex> guard(g_CaLock);
    g_CaFile = caFile;
}

void SetLoopbackRedirect(unsigned short port)
{
    g_LoopbackPort = port;
}

} // namespace testing

} // namespace platform::wininet

using namespace platform::wininet;
using platform::kernel::SetLastErrorValue;

extern "C" HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD, LPCSTR, LPCSTR, DWORD dwFlags)
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) {
        SetLastErrorValue(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = lpszAgent ? lpszAgent : "";
    session->async = (dwFlags & INTERNET_FLAG_ASYNC) != 0;
    return Insert(session);
}

extern "C" INTERNET_STATUS_CALLBACK WINAPI InternetSetStatusCallbackA(
    HINTERNET hInternet, INTERNET_STATUS_CALLBACK lpfnInternetCallback)
{
    std::lock_guard<std::mutex> guard(g_HandlesLock);
    auto it = Handles().find(hInternet);
    if (it == Handles().end()) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    return std::exchange(it->second->callback, lpfnInternetCallback);
}

extern "C" HINTERNET WINAPI InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
    LPCSTR, LPCSTR, DWORD dwService, DWORD, DWORD_PTR dwContext)
{
    auto session = Lookup<Session>(hInternet, Kind::Session);
    if (!session)
        return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP) {
        SetLastErrorValue(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!lpszServerName || !*lpszServerName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->session = session;
    connection->host = lpszServerName;
    connection->port = nServerPort == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : nServerPort;
    connection->context = dwContext;
    {
        std::lock_guard<std::mutex> guard(g_HandlesLock);
        connection->callback = session->callback;
    }
    return Insert(connection);
}

extern "C" HINTERNET WINAPI HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR,
    LPCSTR lpszReferrer, LPCSTR*, DWORD dwFlags, DWORD_PTR dwContext)
{
    auto connection = Lookup<Connection>(hConnect, Kind::Connection);
    if (!connection)
        return nullptr;
    auto request = std::make_shared<Request>();
    request->connection = connection;
    request->verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
    request->path = lpszObjectName ? lpszObjectName : "/";
    request->referrer = lpszReferrer ? lpszReferrer : "";
    request->flags = dwFlags;
    request->context = dwContext;
    {
        std::lock_guard<std::mutex> guard(g_HandlesLock);
        request->callback = connection->callback;
    }
    return Insert(request);
}

extern "C" BOOL WINAPI HttpSendRequestA(
    HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional, DWORD dwOptionalLength)
{
    auto request = Lookup<Request>(hRequest, Kind::Request);
    if (!request)
        return FALSE;
    if (lpszHeaders)
        request->headers
            = dwHeadersLength == DWORD(-1) ? std::string(lpszHeaders) : std::string(lpszHeaders, dwHeadersLength);
    request->hasBody = lpOptional && dwOptionalLength > 0;
    if (request->hasBody)
        request->body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
    if (request->connection->session->async) {
        Worker::Get().Queue(request);
        SetLastErrorValue(ERROR_IO_PENDING);
        return FALSE;
    }
    const DWORD error = Perform(*request);
    if (error != ERROR_SUCCESS) {
        SetLastErrorValue(error);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI InternetCloseHandle(HINTERNET hInternet)
{
    std::shared_ptr<Object> object;
    {
        std::lock_guard<std::mutex> guard(g_HandlesLock);
        auto it = Handles().find(hInternet);
        if (it == Handles().end()) {
            SetLastErrorValue(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        Handles().erase(it);
        if (object->kind == Kind::Request)
            static_cast<Request&>(*object).closed = true;
    }
    // A queued or running request holds its own reference and ends quietly;
    // the objects go when the last reference does.
    return TRUE;
}

extern "C" HRESULT WINAPI ObtainUserAgentString(DWORD, LPSTR pcszUAOut, DWORD* cbSize)
{
    if (!pcszUAOut || !cbSize)
        return E_INVALIDARG;
    return E_FAIL;
}
