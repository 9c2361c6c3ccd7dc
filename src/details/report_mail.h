#pragma once
// The problem report by mail, without its form: the fields and their checks,
// the message (MIME, encoded names, the attachment in base64), the mail settings
// with the machine's stored login, the send thread, and the waiting period's
// countdown.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/smtp_client.h"

namespace kestrel::details {

// The report form's operating-system list, today's Windows included.
const std::vector<std::wstring>& ReportOsChoices();

struct ReportFields {
    std::wstring UserName;     // "Your Name"
    std::wstring Email;        // "Your Email"
    std::wstring ProgramName;  // "Program Name"
    std::wstring Version;      // "Version"
    std::wstring OS;           // "OS"
    std::wstring Attachment;   // a file path, may be empty
    std::wstring Detail;       // "Detail (2048)"
};
inline constexpr size_t kReportDetailLimit = 2048;

enum class ReportField { None, UserName, Email, ProgramName, Version, Attachment };

// The first field the form must refuse, with the balloon's text and size
// (height x width); Field None when every field may go.
struct ReportCheck {
    ReportField field = ReportField::None;
    std::wstring text;
    int height = 0;
    int width = 0;
    explicit operator bool() const noexcept { return field == ReportField::None; }
};
ReportCheck CheckReportFields(const ReportFields& fields);

struct MailSettings {
    std::wstring host;
    uint16_t port = 587;
    SmtpTls tls = SmtpTls::StartTls;
    std::wstring supportMail;   // recipient, envelope sender and From
    // The build's values (server, port, support mailbox); port 465 means implicit TLS.
    static MailSettings Build();
};

// Where the login lives: a DPAPI blob (machine scope) in a registry value.
struct CredentialStore {
    HKEY root = HKEY_LOCAL_MACHINE;
    std::wstring path = L"SOFTWARE\\KestrelUninstaller\\Mail";
    std::wstring value = L"Credentials";
};
// Empty user and password remove the stored login. Win32 error or 0.
DWORD SaveMailCredentials(const SmtpCredentials& credentials, const CredentialStore& store = {});
// The stored login; empty when none (or when it does not decrypt).
SmtpCredentials LoadMailCredentials(const CredentialStore& store = {});

// The whole message after DATA: From and the envelope sender are the support
// mailbox, Reply-To the user; names and subject encoded; a text part and the
// attachment (when the file exists) in base64. date: an RFC 5322 date text.
std::string BuildReportMessage(const ReportFields& fields, const MailSettings& settings, const std::string& date,
                               const std::string& boundary);
// "<program>: Completely Remove Help Requests"
std::wstring ReportSubject(const ReportFields& fields);

// Connects, sends and quits on the calling thread; "OK" or the failed step.
struct ReportSendResult {
    std::wstring text;          // "OK" or the error message
    SmtpResult smtp;
    bool Ok() const { return smtp.ok; }
};
ReportSendResult SendReport(const ReportFields& fields, const MailSettings& settings, const SmtpCredentials& login,
                            SmtpClient& client);

// The sending thread: runs SendReport and hands the result to onDone (on the
// thread; the form posts it to itself). Abort closes the connection and joins;
// no thread is ever terminated.
class TSendThread {
public:
    using Done = std::function<void(const ReportSendResult&)>;
    TSendThread(ReportFields fields, MailSettings settings, SmtpCredentials login, Done onDone);
    ~TSendThread();
    TSendThread(const TSendThread&) = delete;
    TSendThread& operator=(const TSendThread&) = delete;
    void Abort();
    bool Finished() const noexcept { return finished_.load(); }

private:
    SmtpClient client_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The waiting period: 36 hours from the send time (day counts, local time).
inline constexpr double kWaitHours = 36.0;
// "H:M:S" left while now is after the send time and inside the period; nullopt
// when the period is over (or the clock is before the send time).
std::optional<std::wstring> WaitCountdown(double sendTime, double now);

}  // namespace kestrel::details
