// The crash report mail: a MIME message with the program log and the crash
// report file as base64 attachments, delivered to a mail exchanger over SMTP.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Standard base64 (A-Z, a-z, 0-9, +, /, "=" padding), no line breaks.
std::string Base64Encode(const void* data, size_t size);

// The name an attachment goes out under: the file name after the last
// backslash, with a ".log" extension (exact case) sent as ".txt".
std::string ReportAttachmentName(const std::string& path);

// Where the report goes: the maker's settings with their defaults.
struct ErrorReportMailSettings {
    std::string supportAddress; // recipient and envelope sender
    std::string senderName; // display name of the From line
    std::string exchanger; // host name of the mail exchanger
};
ErrorReportMailSettings ReadErrorReportMailSettings();

// The From address: the display name with blanks as underscores, an at sign
// and the mail domain of the support address.
std::string ReportSenderAddress(const std::string& senderName, const std::string& supportAddress);

class SmtpMail {
public:
    SmtpMail() = default;
    SmtpMail(const SmtpMail&) = delete;
    SmtpMail& operator=(const SmtpMail&) = delete;
    ~SmtpMail();

    void SetRecipient(const std::string& address);
    void SetSender(const std::string& address, const std::string& displayName);
    void SetSubject(const std::string& text);
    // Reads and encodes one file; a file that cannot be opened adds nothing,
    // and so does (with a log line) a link, a FIFO, a device or a file of more
    // than Storage::kMaxReportFileBytes.
    void AddAttachment(const std::string& path, const std::string& name);
    void BuildMessage();
    // libcurl's read callback: hands over the next line, never more than the
    // buffer holds (a longer line goes out in pieces).
    static size_t ReadLine(char* buffer, size_t size, size_t count, void* mail);
    // The mail exchanger: port 25 unless a test names another.
    void SetExchanger(const std::string& host, unsigned port = 25);
    // How long the exchanger may keep an answer or its taking of the message
    // waiting before the delivery is given up (30 seconds unless a test
    // names another).
    void SetStallLimit(long seconds) { m_nStallSeconds = seconds; }
    // How long the look-up of the exchanger's name and the connection to it
    // may take (30 seconds unless a test names another).
    void SetConnectLimit(long seconds) { m_nConnectSeconds = seconds; }
    // How long the whole delivery may take (kDeliverySeconds unless a test
    // names another).
    void SetDeliveryLimit(long seconds) { m_nDeliverySeconds = seconds; }
    // The largest report (two attachments of Storage::kMaxReportFileBytes,
    // 46 MB encoded) goes out over a 256 kbit/s uplink in about 24 minutes.
    static constexpr long kDeliverySeconds = 60 * 60;
    // Delivers the message; STARTTLS with a verified certificate when the
    // exchanger offers it. Returns whether libcurl reported success.
    bool Send();

    // The whole message as the exchanger receives it (builds it).
    std::string Text();
    const std::vector<std::string>& Lines() const { return m_Lines; }

private:
    struct Attachment {
        std::string name;
        std::string text; // its lines, each ended by CRLF
    };
    void* m_pCurl = nullptr;
    std::string m_strRecipient;
    std::vector<std::string> m_Lines;
    std::vector<Attachment> m_Attachments;
    size_t m_nNextLine = 0;
    size_t m_nLineOffset = 0;
    bool m_bBuilt = false;
    std::string m_strExchanger;
    unsigned m_nPort = 25;
    long m_nStallSeconds = 30;
    long m_nConnectSeconds = 30;
    long m_nDeliverySeconds = kDeliverySeconds;
};
