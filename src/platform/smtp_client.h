#pragma once
// A small SMTP submission client over Winsock with Schannel TLS: STARTTLS or
// implicit TLS, AUTH (PLAIN or LOGIN) only inside TLS, one message per session.
// The server's certificate is checked here (chain trust and host name), since
// Schannel in manual-validation mode checks nothing by itself.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

enum class SmtpTls { StartTls, Implicit };

struct SmtpServer {
    std::wstring host;
    uint16_t port = 587;
    SmtpTls tls = SmtpTls::StartTls;
    unsigned timeoutMs = 30000;   // per receive
};

struct SmtpCredentials {
    std::wstring user;
    std::wstring password;
    bool Empty() const noexcept { return user.empty() && password.empty(); }
};

// The envelope and the message as it goes after DATA (CR LF lines, not yet
// dot-stuffed: the client does that).
struct SmtpMessage {
    std::string from;               // envelope sender, an address without brackets
    std::vector<std::string> to;
    std::string data;
};

struct SmtpResult {
    bool ok = false;
    std::wstring error;             // the failed step, in words; empty when ok
    bool tlsUsed = false;
    bool authSent = false;          // an AUTH command went to the server
    bool dataSent = false;          // the message went to the server
};

class SmtpClient {
public:
    SmtpClient();
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Connects, sends the message and quits. Credentials empty: no AUTH.
    SmtpResult Send(const SmtpServer& server, const SmtpCredentials& credentials, const SmtpMessage& message);
    // From another thread: ends the session at once (the socket is shut down, so
    // a blocked receive returns); Send then reports "aborted".
    void Abort() noexcept;

private:
    struct Session;
    std::atomic<bool> aborted_{false};
    std::atomic<uintptr_t> socket_;
};

// Each line that starts with "." gets a second one; line ends become CR LF.
std::string SmtpDotStuff(std::string_view data);
std::string Base64Encode(std::string_view bytes);

}  // namespace kestrel
