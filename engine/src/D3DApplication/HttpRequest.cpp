// Fire-and-forget HTTP requests through WinInet in asynchronous mode.
#include <Engine/GoogleAnalytics4.h>

#include <cstdio>
#include <cstring>

namespace {

// Handed to WinInet as the request's context; the status callback frees it.
struct RequestRecord {
    // Kept in the record because the callback gets only the context and needs the handle to close
    // it.
    HINTERNET request = nullptr;
    // A copy owned by the record, since WinInet may still be reading the body after Send has
    // returned. Null when there is none.
    char* body = nullptr;
};

char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

} // namespace

// Opens nothing yet: the session and the connection are made by the first Send.
HttpRequest::HttpRequest(bool secure, const char* host, const char* headers, const std::string& userAgent)
    : m_bSecure(secure)
    , m_strUserAgent(userAgent)
{
    SetHost(host);
    SetHeaders(headers);
}

HttpRequest::~HttpRequest()
{
    // The latest request belongs to its record and is closed on completion.
    if (m_hConnection)
        InternetCloseHandle(m_hConnection);
    if (m_hSession)
        InternetCloseHandle(m_hSession);
}

void HttpRequest::SetHost(const char* host)
{
    // Remembers a null host apart from an empty one; Send turns null into "localhost".
    m_bHasHost = host != nullptr;
    m_strHost = host ? host : "";
}

void HttpRequest::SetHeaders(const char* headers)
{
    m_strHeaders = headers ? headers : "";
}

// True means the request finished at once. The usual asynchronous start returns false with
// m_dwLastError set to ERROR_IO_PENDING, so a caller must look at both to tell it from a failure.
bool HttpRequest::Send(const char* verb, const char* path, const char* body, const char* referrer)
{
    if (!m_hSession)
        m_hSession = InternetOpenA(
            m_strUserAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    if (!m_hSession) {
        m_dwLastError = GetLastError();
        return false;
    }
    // Handles opened from the session inherit its callback, so it has to be in place before the
    // connection and the request are made.
    InternetSetStatusCallbackA(m_hSession, &HttpRequest::StatusCallback);

    // The connection is kept for later calls, so a SetHost after this point changes nothing, while
    // new headers apply from the next Send.
    if (!m_hConnection) {
        const INTERNET_PORT port = m_nPort ? m_nPort
            : m_bSecure                    ? INTERNET_PORT(INTERNET_DEFAULT_HTTPS_PORT)
                                           : INTERNET_PORT(INTERNET_DEFAULT_HTTP_PORT);
        m_hConnection = InternetConnectA(m_hSession, m_bHasHost ? m_strHost.c_str() : "localhost", port, nullptr,
            nullptr, INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    if (!m_hConnection) {
        m_dwLastError = GetLastError();
        return false;
    }

    auto* record = new RequestRecord;
    record->body = CopyText(body);

    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (m_bSecure)
        flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
    const char* acceptTypes[] = { nullptr };
    m_hRequest = HttpOpenRequestA(
        m_hConnection, verb, path, nullptr, referrer, acceptTypes, flags, reinterpret_cast<DWORD_PTR>(record));
    record->request = m_hRequest;
    // No request exists that could complete, so the record is freed here and not in the callback.
    if (!m_hRequest) {
        m_dwLastError = GetLastError();
        delete[] record->body;
        delete record;
        return false;
    }

    // An empty body, such as Post passes, is sent as a null pointer with length zero.
    const DWORD bodyLength = record->body ? DWORD(std::strlen(record->body)) : 0;
    if (HttpSendRequestA(m_hRequest, m_strHeaders.c_str(), DWORD(-1), bodyLength ? record->body : nullptr, bodyLength))
        return true;
    m_dwLastError = GetLastError();
    if (m_dwLastError == ERROR_IO_PENDING)
        return false; // under way: the callback finishes it
    // On outright failure the handle and record are let go on the spot. The error code was read
    // first because these calls may change it.
    InternetCloseHandle(m_hRequest);
    m_hRequest = nullptr;
    delete[] record->body;
    delete record;
    return false;
}

bool HttpRequest::Get(const char* path, const char* referrer)
{
    return Send("GET", path, nullptr, referrer);
}

bool HttpRequest::Post(const char* path)
{
    return Send("POST", path, "", "Application");
}

bool HttpRequest::Head(const char* path, const char* referrer)
{
    return Send("HEAD", path, nullptr, referrer);
}

// Runs on a thread of WinInet's choosing while other requests may be starting, so it works from
// the record alone and touches no HttpRequest member.
void CALLBACK HttpRequest::StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD)
{
    switch (status) {
    case INTERNET_STATUS_REQUEST_COMPLETE: {
        auto* record = reinterpret_cast<RequestRecord*>(context);
        if (!record)
            return;
        InternetCloseHandle(record->request);
        std::printf("Status: Request complete: %s\n", record->body ? record->body : "");
        std::fflush(stdout);
        delete[] record->body;
        delete record;
        break;
    }
    case INTERNET_STATUS_COOKIE_HISTORY: {
        // Four flags: accepted, leashed, downgraded, rejected.
        const auto* flags = static_cast<const BOOL*>(information);
        if (!flags)
            return;
        static const char* const lines[] = { "Cookie Accepted\n", "Cookie Leashed\n", "Cookie Downgraded\n",
            "Cookie Rejected\n" };
        // The position of a flag picks the line to print, so the table must keep the order of the
        // flags.
        for (int i = 0; i < 4; ++i)
            if (flags[i])
                std::fputs(lines[i], stdout);
        break;
    }
    default:
        break;
    }
}
