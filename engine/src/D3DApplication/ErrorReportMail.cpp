// The crash report mail, assembled line by line and delivered with libcurl.
#include <Engine/ErrorReportMail.h>
#include <Engine/Storage.h>
#include <Engine/WinHelpers.h>

#include <curl/curl.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const char* const BoundaryDigits = "5c0f8a3e91d24b7a86e3f0c2d9b41a67";
const size_t Base64LineLength = 72;

std::string MakerSetting(const char* name, const char* fallback)
{
    std::string text;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", name, text, true)) || text.empty())
        return fallback;
    return text;
}

} // namespace

namespace {

// Appends the bytes in base64.
void AppendBase64(std::string& out, const void* data, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (size - i == 1) {
        const unsigned v = unsigned(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        const unsigned v = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
}

} // namespace

std::string Base64Encode(const void* data, size_t size)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    AppendBase64(out, data, size);
    return out;
}

std::string ReportAttachmentName(const std::string& path)
{
    const size_t slash = path.rfind('\\');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0)
        name = name.substr(0, dot) + ".txt";
    return name;
}

ErrorReportMailSettings ReadErrorReportMailSettings()
{
    return { MakerSetting("ErrorReportAddress", "support@quorvex.example"),
        MakerSetting("ErrorReportSenderName", "Quorvex Crash Report"),
        MakerSetting("ErrorReportMailExchanger", "mail.quorvex.example") };
}

std::string ReportSenderAddress(const std::string& senderName, const std::string& supportAddress)
{
    std::string local = senderName;
    std::replace(local.begin(), local.end(), ' ', '_');
    const size_t at = supportAddress.rfind('@');
    return local + "@" + (at == std::string::npos ? std::string() : supportAddress.substr(at + 1));
}

SmtpMail::~SmtpMail()
{
    if (m_pCurl)
        curl_easy_cleanup(static_cast<CURL*>(m_pCurl));
}

void SmtpMail::SetRecipient(const std::string& address)
{
    m_Lines.push_back("To: <" + address + ">\r\n");
    m_strRecipient = address;
}

void SmtpMail::SetSender(const std::string& address, const std::string& displayName)
{
    m_Lines.push_back("From: " + displayName + " <" + address + ">\r\n");
}

void SmtpMail::SetSubject(const std::string& text)
{
    m_Lines.push_back("Subject: " + text + "\r\n");
}

void SmtpMail::AddAttachment(const std::string& path, const std::string& name)
{
    if (path.empty())
        return;
    // Only the file itself is sent: a link planted at the name (to another
    // of the user's files, to a device) is refused, and so is anything but a
    // regular file of a report's size.
    std::vector<uint8_t> bytes;
    if (!Storage::ReadWholeFile(
            path.c_str(), Storage::kMaxReportFileBytes, "crash report", bytes, FILE_FLAG_OPEN_REPARSE_POINT))
        return;
    Attachment attachment;
    attachment.name
        = name.empty() ? path.substr(path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1) : name;
    // Encoded a line at a time into one text: a report of megabytes held as
    // a string a line, and copied into the message, took five times its size.
    constexpr size_t kLineBytes = Base64LineLength / 4 * 3;
    const size_t lines = (bytes.size() + kLineBytes - 1) / kLineBytes;
    attachment.text.reserve(lines * (Base64LineLength + 2));
    for (size_t at = 0; at < bytes.size(); at += kLineBytes) {
        AppendBase64(attachment.text, bytes.data() + at, std::min(kLineBytes, bytes.size() - at));
        attachment.text += "\r\n";
    }
    m_Attachments.push_back(std::move(attachment));
}

void SmtpMail::BuildMessage()
{
    if (m_bBuilt)
        return;
    m_bBuilt = true;
    const size_t n = m_Attachments.size();
    const std::string boundary = std::string("==") + BoundaryDigits + "==";
    if (n >= 2) {
        m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
        m_Lines.push_back("\r\n");
    }
    for (Attachment& attachment : m_Attachments) {
        if (n >= 2)
            m_Lines.push_back("--" + boundary + "\r\n");
        m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.name + "\"\r\n");
        m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
        m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.name + "\"\r\n\r\n");
        m_Lines.push_back(std::move(attachment.text));
        m_Lines.push_back("\r\n\r\n");
    }
    if (n >= 2)
        m_Lines.push_back("--" + boundary + "--\r\n");
}

size_t SmtpMail::ReadLine(char* buffer, size_t size, size_t count, void* data)
{
    auto* mail = static_cast<SmtpMail*>(data);
    if (size == 0 || count == 0)
        return 0;
    if (!mail->m_bBuilt)
        mail->BuildMessage();
    // Fill all the room the transfer offers: a line a call would send a
    // large attachment in as many small writes as it has lines.
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && mail->m_nNextLine < mail->m_Lines.size()) {
        const std::string& line = mail->m_Lines[mail->m_nNextLine];
        const size_t length = std::min(room - written, line.size() - mail->m_nLineOffset);
        memcpy(buffer + written, line.data() + mail->m_nLineOffset, length);
        written += length;
        mail->m_nLineOffset += length;
        if (mail->m_nLineOffset >= line.size()) {
            mail->m_nLineOffset = 0;
            ++mail->m_nNextLine;
        }
    }
    return written;
}

void SmtpMail::SetExchanger(const std::string& host, unsigned port)
{
    m_strExchanger = host;
    m_nPort = port;
}

std::string SmtpMail::Text()
{
    BuildMessage();
    std::string text;
    for (const std::string& line : m_Lines)
        text += line;
    return text;
}

bool SmtpMail::Send()
{
    if (!m_pCurl)
        m_pCurl = curl_easy_init();
    CURL* curl = static_cast<CURL*>(m_pCurl);
    if (!curl)
        return false;
    const std::string url = "smtp://" + m_strExchanger + ":" + std::to_string(m_nPort);
    const std::string envelope = "<" + m_strRecipient + ">";
    curl_slist* recipients = curl_slist_append(nullptr, envelope.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, envelope.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &SmtpMail::ReadLine);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    // The log and the report leave the machine encrypted whenever the
    // exchanger can: STARTTLS when offered, its certificate and host name
    // verified.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_nConnectSeconds);
    // A look-up the name servers never answer is left to itself at the
    // connect limit rather than waited for.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // An exchanger that keeps taking the message a little at a time, never
    // slowly enough for the check below, still ends the delivery at the
    // limit of the whole.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_nDeliverySeconds);
    // An exchanger that stops answering, or stops taking the message, ends
    // the delivery rather than holding it for good.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_nStallSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_nStallSeconds);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    m_pCurl = nullptr;
    return result == CURLE_OK;
}
