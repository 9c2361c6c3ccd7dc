/*
 * Turns a filled-in problem report into one MIME mail and sends it, keeps the mail login encrypted
 * in the registry, and computes how much of the waiting period is left. CheckReportFields is meant
 * to run first: SendReport and BuildReportMessage do not repeat its checks, yet they write the
 * reply address into a header unencoded. SendReport builds the message in memory, with a fresh
 * date and boundary, and passes it to the SMTP client on the calling thread. TSendThread runs that
 * same call on a worker thread and shares its client with Abort, which can therefore interrupt a
 * send from outside.
 */
#include "details/report_mail.h"

#include <wincrypt.h>

#include <cmath>
#include <cstdio>

#include "kestrel/build_config.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel::details {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::wstring>& ReportOsChoices() {
    static const std::vector<std::wstring> choices = {
        L"Windows 98", L"Windows Me",   L"Windows 2000", L"Windows 2003", L"Windows XP",  L"Vista",
        L"Windows 7",  L"Windows 2008", L"Windows 8",    L"Windows 8.1",  L"Windows 10", L"Windows 11",
        L"Others"};
    return choices;
}

namespace {

// Finds CR and LF, which end a header line, and the angle brackets, which delimit the address in a
// mailbox.
bool HasHeaderBreakers(const std::wstring& text) {
    return text.find_first_of(L"\r\n<>") != std::wstring::npos;
}

// RFC 2047 encoded word for a header text that is not plain printable ASCII.
std::string EncodeHeaderText(const std::wstring& text) {
    // The quote, '=' and '?' also force encoding. A quote would end the quoted name that Mailbox
    // writes, and without '=' a plain result can never begin with "=?", the mark by which Mailbox
    // recognises an encoded word. Control characters such as line breaks are encoded too, so they
    // cannot split a header.
    bool plain = true;
    for (wchar_t c : text)
        if (c < 0x20 || c > 0x7E || c == L'"' || c == L'=' || c == L'?') plain = false;
    if (plain) return WideToUtf8(text);
    std::string word = "=?UTF-8?B?";
    word += Base64Encode(WideToUtf8(text));
    word += "?=";
    return word;
}

// Gives "A, B" <address> for a plain name and =?UTF-8?B?...?= <address> for an encoded one. The
// encoded word stays outside quotes because mail readers do not decode it inside a quoted string.
// An empty name leaves just the bracketed address. The address itself is copied as it is.
std::string Mailbox(const std::wstring& name, const std::wstring& address) {
    std::string box;
    if (!name.empty()) {
        const std::string encoded = EncodeHeaderText(name);
        // A plain name goes in quotes so that commas and dots need no thought.
        const bool isWord = encoded.rfind("=?", 0) == 0;
        if (!isWord) box += '"';
        box += encoded;
        if (!isWord) box += '"';
        box += ' ';
    }
    box += '<';
    box += WideToUtf8(address);
    box += ">";
    return box;
}

// Quoted-printable of UTF-8 text with CR LF line ends; dots stay as they are
// (the session's dot-stuffing is what keeps a "." line inside the message).
std::string QuotedPrintable(const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    std::string out, line;
    // A hard break ends a line of the text; a soft one ("=" before the CR LF) only folds the
    // encoded form and vanishes on decoding.
    auto flushLine = [&](bool hard) {
        out += line;
        out += hard ? "\r\n" : "=\r\n";
        line.clear();
    };
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break; a lone CR or LF is also written as CR LF.
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            // A blank right before a line break may be stripped in transport, so it is written as
            // an escape: "a " becomes "a=20".
            if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                const char last = line.back();
                line.pop_back();
                line += '=';
                line += hex[uint8_t(last) >> 4];
                line += hex[uint8_t(last) & 15];
            }
            flushLine(true);
            continue;
        }
        std::string piece;
        // Works on UTF-8 bytes, not characters: U+00E9 is the bytes C3 A9 and becomes "=C3=A9".
        // '=' itself becomes "=3D", since it introduces every escape.
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
            piece.assign(1, static_cast<char>(c));
        } else {
            piece = {'=', hex[c >> 4], hex[c & 15]};
        }
        // The limit of 75 leaves room for the "=" of a soft break, which makes 76. A piece is
        // added whole, so a fold never falls inside an escape.
        if (line.size() + piece.size() > 75) flushLine(false);
        line += piece;
    }
    // Text without a final line break still ends in CR LF here; the boundary line that follows in
    // the message has to start on a line of its own.
    if (!line.empty()) {
        if (line.back() == ' ' || line.back() == '\t') line += "=";   // keep the blank, end softly
        flushLine(true);
    }
    return out;
}

// 76 Base64 characters carry 57 bytes, so 58 bytes give one line of 76 and one of 4. Each line,
// the last included, ends in CR LF; empty data gives no line at all.
std::string Base64Lines(const std::string& data) {
    const std::string b64 = Base64Encode(data);
    std::string out;
    for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
}

// A MIME parameter: name="value", or name*=UTF-8''percent-encoded for other text.
std::string MimeParameter(const std::string& name, const std::wstring& value) {
    bool plain = true;
    for (wchar_t c : value)
        if (c < 0x20 || c > 0x7E || c == L'"' || c == L'\\') plain = false;
    if (plain) return name + "=\"" + WideToUtf8(value) + "\"";
    std::string out = name + "*=UTF-8''";
    static const char hex[] = "0123456789ABCDEF";
    // The loop variable is unsigned because isalnum needs a non-negative value and the hex lookup
    // shifts the byte; a signed char above 0x7F would break both.
    for (unsigned char c : WideToUtf8(value)) {
        if (isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

}  // namespace

// Blank fields are reported first, in the order name, address, program, version, and only then
// malformed values. The result converts to true when nothing was refused. The program name needs
// no check for line breaks, because the subject encodes them.
ReportCheck CheckReportFields(const ReportFields& f) {
    if (Trim(f.UserName).empty()) return {ReportField::UserName, L"Please enter your full name.", 75, 165};
    if (Trim(f.Email).empty())
        return {ReportField::Email, L"Please enter your Email Address, to which we should reply.", 90, 190};
    if (Trim(f.ProgramName).empty()) return {ReportField::ProgramName, L"Please enter Name of your Program.", 75, 210};
    if (Trim(f.Version).empty())
        return {ReportField::Version,
                L"Please enter version of the program, if these is no version information for the program, just type in "
                L"letter \"n\".",
                105, 250};
    // Both go into mail headers: a line break or a bracket could add a header or an address.
    if (HasHeaderBreakers(f.UserName))
        return {ReportField::UserName, L"Line breaks and angle brackets (< >) are not allowed in your name.", 75, 210};
    // Blanks, commas, semicolons and quotes are refused so that the reply header holds a single
    // address. The value is not trimmed, so a leading or trailing space is refused as well.
    if (HasHeaderBreakers(f.Email) || f.Email.find(L'@') == std::wstring::npos ||
        f.Email.find_first_of(L" \t,;\"") != std::wstring::npos)
        return {ReportField::Email, L"Please enter one plain Email Address, such as name@example.com.", 75, 210};
    if (!f.Attachment.empty() && !FileExists(f.Attachment))
        return {ReportField::Attachment, L"The attached file does not exist.", 75, 165};
    return {};
}

MailSettings MailSettings::Build() {
    MailSettings s;
    s.host = KESTREL_SMTP_HOST;
    s.port = static_cast<uint16_t>(KESTREL_SMTP_PORT);
    // Port 465 expects TLS from the first byte; on any other port the connection starts in clear
    // text and is upgraded with STARTTLS.
    s.tls = s.port == 465 ? SmtpTls::Implicit : SmtpTls::StartTls;
    s.supportMail = KESTREL_SUPPORT_MAIL;
    return s;
}

// Stores user and password as one encrypted value. Saving and loading must name the same registry
// view, since a 32-bit and a 64-bit process otherwise see different keys under SOFTWARE.
DWORD SaveMailCredentials(const SmtpCredentials& credentials, const CredentialStore& store) {
    if (credentials.Empty()) {
        auto key = RegKey::Open(store.root, store.path, KEY_SET_VALUE, RegView::View64);
        if (!key) return ERROR_SUCCESS;
        const LONG rc = key->DeleteValue(store.value);
        // A value that was not there counts as removed.
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
    }
    // The NUL separates the two parts, and loading splits at the first one, so the user name must
    // not contain a NUL. A user of 5 characters and a password of 2 give 8 wide characters, 16
    // bytes; no terminator is stored.
    std::wstring joined = credentials.user + L'\0' + credentials.password;
    DATA_BLOB in{static_cast<DWORD>(joined.size() * sizeof(wchar_t)), reinterpret_cast<BYTE*>(joined.data())};
    DATA_BLOB out{};
    // The machine flag binds the blob to this computer instead of the saving account, so the login
    // can be read when the program runs under another account. The UI flag makes the call fail
    // rather than show a prompt.
    const BOOL ok = ::CryptProtectData(&in, L"Kestrel report mail", nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out);
    // SecureZeroMemory is used because an ordinary fill of a buffer about to be freed may be
    // optimised away. It runs before the result is tested, so the failure path is covered too.
    SecureZeroMemory(joined.data(), joined.size() * sizeof(wchar_t));
    if (!ok) return ::GetLastError();
    LONG error = 0;
    auto key = RegKey::Create(store.root, store.path, KEY_SET_VALUE, RegView::View64, &error);
    LONG rc = key ? key->WriteRaw(store.value, REG_BINARY, out.pbData, out.cbData) : error;
    ::LocalFree(out.pbData);
    return static_cast<DWORD>(rc);
}

// Each failure (no key, a value of another type, no data, a blob that does not decrypt) gives the
// same empty login, so the caller cannot tell them apart.
SmtpCredentials LoadMailCredentials(const CredentialStore& store) {
    SmtpCredentials c;
    auto key = RegKey::Open(store.root, store.path, KEY_QUERY_VALUE, RegView::View64);
    if (!key) return c;
    auto value = key->ReadValue(store.value);
    if (!value || value->type != REG_BINARY || value->data.empty()) return c;
    DATA_BLOB in{static_cast<DWORD>(value->data.size()), value->data.data()};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return c;
    std::wstring joined(reinterpret_cast<wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
    SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    const size_t zero = joined.find(L'\0');
    // Without a separator both parts stay empty. A separator at the very end gives an empty
    // password, as substr accepts a start equal to the length.
    if (zero != std::wstring::npos) {
        c.user = joined.substr(0, zero);
        c.password = joined.substr(zero + 1);
    }
    SecureZeroMemory(joined.data(), joined.size() * sizeof(wchar_t));
    return c;
}

std::wstring ReportSubject(const ReportFields& fields) {
    return fields.ProgramName + L": Completely Remove Help Requests";
}

// Joins headers, text part and optional attachment part, with CR LF throughout. The boundary must
// not occur in either body; date and boundary are parameters, so the same input gives the same
// message.
std::string BuildReportMessage(const ReportFields& f, const MailSettings& settings, const std::string& date,
                               const std::string& boundary) {
    std::string m;
    m += "From: " + Mailbox(f.UserName, settings.supportMail) + "\r\n";
    m += "Reply-To: " + Mailbox(f.UserName, f.Email) + "\r\n";
    m += "To: <" + WideToUtf8(settings.supportMail) + ">\r\n";
    m += "Subject: " + EncodeHeaderText(ReportSubject(f)) + "\r\n";
    m += "Date: " + date + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    // The detail text is cut to 2048 UTF-16 units, counted before encoding, so the encoded part
    // may be longer.
    std::wstring text = L"Program: " + f.ProgramName + L"\r\nVersion: " + f.Version + L"\r\nOS: " + f.OS +
                        L"\r\nName: " + f.UserName + L"\r\nEmail: " + f.Email + L"\r\n\r\n" +
                        f.Detail.substr(0, kReportDetailLimit);
    m += QuotedPrintable(text);
    // The file may have vanished since the fields were checked. If it is missing or unreadable,
    // the report still goes out, without the attachment part.
    if (!f.Attachment.empty() && FileExists(f.Attachment)) {
        if (auto bytes = ReadFileBytes(f.Attachment)) {
            const std::wstring name = ExtractFileName(f.Attachment);
            m += "--" + boundary + "\r\n";
            m += "Content-Type: application/octet-stream; " + MimeParameter("name", name) + "\r\n";
            m += "Content-Transfer-Encoding: base64\r\n";
            m += "Content-Disposition: attachment; " + MimeParameter("filename", name) + "\r\n\r\n";
            m += Base64Lines(std::string(bytes->begin(), bytes->end()));
        }
    }
    // The two extra dashes mark the end of the multipart body.
    m += "--" + boundary + "--\r\n";
    return m;
}

namespace {

// Uses UTC, which is why the offset is fixed at +0000. The names come from tables because mail
// dates are English whatever the locale.
std::string RfcDateNow() {
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // wMonth counts from 1: January gives (1 + 11) % 12 = 0 and December (12 + 11) % 12 = 11. The
    // remainders also keep both table indexes in range.
    std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u +0000", days[st.wDayOfWeek % 7], st.wDay,
                  months[(st.wMonth + 11) % 12], st.wYear, st.wHour, st.wMinute, st.wSecond);
    return text;
}

// Process id and performance counter make the text differ between sends. "=_" cannot occur in the
// encoded bodies: in quoted-printable a hex digit or a line break follows "=", and Base64 has no
// underscore.
std::string NewBoundary() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return "=_kestrel_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(counter.QuadPart);
}

}  // namespace

// Blocks until the client is done. The support mailbox is both envelope sender and recipient; the
// user's address appears only inside the message.
ReportSendResult SendReport(const ReportFields& fields, const MailSettings& settings, const SmtpCredentials& login,
                            SmtpClient& client) {
    ReportSendResult r;
    SmtpServer server{settings.host, settings.port, settings.tls};
    SmtpMessage message;
    message.from = WideToUtf8(settings.supportMail);
    message.to = {WideToUtf8(settings.supportMail)};
    message.data = BuildReportMessage(fields, settings, RfcDateNow(), NewBoundary());
    r.smtp = client.Send(server, login, message);
    r.text = r.smtp.ok ? std::wstring(L"OK") : r.smtp.error;
    return r;
}

// The thread starts inside the initializer and uses client_ and finished_ at once, so thread_ must
// remain the last member: members are initialised in declaration order. The lambda owns its copies
// of the arguments and is mutable so that it can wipe the password.
TSendThread::TSendThread(ReportFields fields, MailSettings settings, SmtpCredentials login, Done onDone)
    : thread_([this, fields = std::move(fields), settings = std::move(settings), login = std::move(login),
               onDone = std::move(onDone)]() mutable {
          ReportSendResult r = SendReport(fields, settings, login, client_);
          // Clears the thread's own copy of the password before the callback runs.
          SecureZeroMemory(login.password.data(), login.password.size() * sizeof(wchar_t));
          if (onDone) onDone(r);
          // Set after the callback, so Finished() being true means that onDone has already
          // returned.
          finished_.store(true);
      }) {}

// Destroying a std::thread that is still joinable ends the process, so the join in Abort has to
// come first.
TSendThread::~TSendThread() { Abort(); }

// Aborting the client first lets a blocked send return, so that the join does not wait for the
// whole transfer. Do not call this from onDone: that runs on the worker, and a thread cannot join
// itself. A second call finds nothing left to join.
void TSendThread::Abort() {
    client_.Abort();
    if (thread_.joinable()) thread_.join();
}

// Times are in days: a difference of 1.25 is 30 hours, which leaves 6 and gives "6:0:0". Numbers
// are not padded with zeros. Exactly 36 hours already counts as over, and so does a clock equal to
// the send time.
std::optional<std::wstring> WaitCountdown(double sendTime, double now) {
    const double hours = std::fabs(now - sendTime) * 24.0;
    if (!(now > sendTime) || hours >= kWaitHours) return std::nullopt;
    const double remaining = kWaitHours - hours;
    const long h = static_cast<long>(std::floor(remaining));
    const double minutes = (remaining - h) * 60.0;
    long m = static_cast<long>(std::floor(minutes));
    long s = std::lround((minutes - m) * 60.0);
    // With 23.9999 hours left, h is 23 and m is 59, and the seconds round from 59.64 to 60. The
    // two carries turn that into "24:0:0" instead of "23:59:60".
    if (s == 60) {   // rounding up the seconds carries into the minutes
        s = 0;
        ++m;
    }
    long hh = h;
    if (m == 60) {
        m = 0;
        ++hh;
    }
    return std::to_wstring(hh) + L":" + std::to_wstring(m) + L":" + std::to_wstring(s);
}

}  // namespace kestrel::details
