/*
 * Delivers one mail message over SMTP, in plain text or over TLS through Schannel. Send drives the
 * dialogue and keeps its connection in a Session, whose destructor releases the socket and the TLS
 * handles on each way out. Commands go down through Write and SendRaw; answers come up through
 * ReceiveRaw into raw, through ReadMore into plain, and are cut into replies by Reply. The first
 * error recorded in the session becomes the result's text. Another thread can end a transfer with
 * Abort, which works through an atomic flag and the published socket value.
 */
#include "platform/smtp_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <cstring>
#include <optional>

#include "platform/text.h"

namespace kestrel {

namespace {

// Winsock's invalid value in the integer type used for the shared socket field, where it means
// that there is no connection to shut down.
constexpr uintptr_t kNoSocket = static_cast<uintptr_t>(INVALID_SOCKET);

std::wstring ErrorText(const std::wstring& step, DWORD code) {
    return step + L" (error " + std::to_wstring(code) + L")";
}

// Makes a server reply fit on one line of an error message. Line ends at the tail are dropped and
// inner ones become spaces, so a multi-line reply stays readable.
std::wstring ReplyText(const std::string& reply) {
    std::string flat = reply;
    while (!flat.empty() && (flat.back() == '\r' || flat.back() == '\n')) flat.pop_back();
    for (char& c : flat)
        if (c == '\r' || c == '\n') c = ' ';
    return Utf8ToWide(flat);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three input bytes become four characters, with a started group rounded up: 4 bytes need (4 +
    // 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter because char may be signed: a byte such as 0xE9 would otherwise be
        // sign-extended and spoil the other bits. The 24 bits are then cut into four groups of
        // six.
        const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left. Missing bytes count as zero bits and missing characters become
    // "=": "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A line holding a single dot ends an SMTP message, so a dot at the start of a line is doubled and
// the server removes it again. Line ends are made CRLF on the way: ".a", LF, ".b" becomes "..a",
// CRLF, "..b".
std::string SmtpDotStuff(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 32 + 2);
    // The first character of the data also starts a line, so a leading dot there is doubled too.
    bool lineStart = true;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            // A CR followed by LF is taken as one line end. A CR or LF alone becomes a full CRLF,
            // which keeps the server's view of line starts equal to this one.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

// One connection: the socket, the TLS context once it is up, and buffers.
struct SmtpClient::Session {
    // Gives access to the abort flag and to the published socket, both of which another thread may
    // use while the session runs.
    SmtpClient& owner;
    SOCKET sock = INVALID_SOCKET;
    bool tls = false;
    CredHandle cred{};
    // These flags tell the destructor which handles were really obtained; the zeroed structures
    // alone do not show it.
    bool haveCred = false;
    CtxtHandle ctx{};
    bool haveCtx = false;
    SecPkgContext_StreamSizes sizes{};
    std::string raw;        // received, not yet decrypted (TLS) or not yet consumed
    std::string plain;      // decrypted, not yet consumed
    // Holds the first failure only; see Fail.
    std::wstring error;

    explicit Session(SmtpClient& o) : owner(o) {}
    // The TLS context goes before the credentials it was made from. The published socket is
    // withdrawn before closing, so that a later Abort finds nothing to shut down.
    ~Session() {
        if (haveCtx) ::DeleteSecurityContext(&ctx);
        if (haveCred) ::FreeCredentialsHandle(&cred);
        if (sock != INVALID_SOCKET) {
            owner.socket_.store(kNoSocket);
            ::closesocket(sock);
        }
    }

    // Default for one wait; Connect replaces it with the server's setting before the first use.
    unsigned timeoutMs = 30000;

    // Waits until the socket can be read (or written), in short slices so that an
    // abort from another thread is seen at once: a blocked receive is not ended
    // by closing or shutting down the socket everywhere. False on time-out or abort.
    bool Wait(SOCKET s, bool forWrite) {
        // Counts slices of 100 ms, so 30000 allows 300 of them and an abort is noticed after about
        // a tenth of a second.
        for (unsigned waited = 0; waited < timeoutMs; waited += 100) {
            if (owner.aborted_.load()) return false;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            // Winsock reports a failed non-blocking connect in the exception set, not in the write
            // set. Without it a refused connection would be waited for until the time limit.
            fd_set failed;
            FD_ZERO(&failed);
            FD_SET(s, &failed);
            timeval slice{0, 100000};
            const int n = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, forWrite ? &failed : nullptr, &slice);
            if (n < 0) return false;
            // Ready does not mean connected: the failure set also counts. Connect therefore asks
            // for SO_ERROR afterwards.
            if (n > 0) return true;
        }
        ::WSASetLastError(WSAETIMEDOUT);
        return false;
    }

    // Keeps the first message, since later failures are usually consequences of it. After an abort
    // the text is "aborted", whatever the interrupted call reported. Returning false lets callers
    // fail and leave in one statement.
    bool Fail(const std::wstring& text) {
        if (error.empty()) error = owner.aborted_.load() ? std::wstring(L"aborted") : text;
        return false;
    }

    bool Connect(const SmtpServer& server) {
        // AF_UNSPEC asks for IPv4 and IPv6 addresses alike; the loop below tries them in the order
        // the resolver gives.
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        ADDRINFOW* found = nullptr;
        const std::wstring port = std::to_wstring(server.port);
        if (int rc = ::GetAddrInfoW(server.host.c_str(), port.c_str(), &hints, &found); rc != 0)
            return Fail(ErrorText(L"Could not find the mail server " + server.host, static_cast<DWORD>(rc)));
        DWORD last = 0;
        timeoutMs = server.timeoutMs;
        // Goes on to the next address until one connects. If none does, the message carries the
        // error of the last failed attempt.
        for (ADDRINFOW* a = found; a && sock == INVALID_SOCKET; a = a->ai_next) {
            SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            // Published before connecting, so that Abort can reach the socket during this phase as
            // well.
            owner.socket_.store(static_cast<uintptr_t>(s));
            // Connect without blocking so that an abort or the time limit ends the wait.
            u_long nonBlocking = 1;
            ::ioctlsocket(s, FIONBIO, &nonBlocking);
            bool connected = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
            // WSAEWOULDBLOCK is the normal answer of a non-blocking connect and means that it is
            // under way; the outcome is known after the wait.
            if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) connected = Wait(s, true);
            int soError = 0, soLen = sizeof soError;
            // Fetches the real result of the connect. The code is put back as the last error so
            // that the failure branch below reports it.
            if (connected && ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLen) == 0 && soError) {
                connected = false;
                ::WSASetLastError(soError);
            }
            if (!connected) {
                // Saved before closesocket, which could replace the last error.
                last = ::WSAGetLastError();
                owner.socket_.store(kNoSocket);
                ::closesocket(s);
                if (owner.aborted_.load()) break;
                continue;
            }
            // Back to blocking mode, because SendRaw counts on send to wait. Its limit is the send
            // timeout set below, while receiving is limited by Wait.
            nonBlocking = 0;
            ::ioctlsocket(s, FIONBIO, &nonBlocking);
            DWORD timeout = server.timeoutMs;
            ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
            // From here on the destructor owns the socket; this also ends the loop.
            sock = s;
        }
        ::FreeAddrInfoW(found);
        if (sock == INVALID_SOCKET)
            return Fail(ErrorText(L"Could not connect to " + server.host + L":" + port, last));
        return true;
    }

    bool SendRaw(const char* data, size_t size) {
        // One send may accept only part of the data, so the rest is offered again until nothing is
        // left.
        while (size) {
            // The length parameter is an int, so a piece is limited to 1 MiB.
            const int n = ::send(sock, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
            if (n <= 0 || owner.aborted_.load()) return Fail(ErrorText(L"The connection was lost while sending", ::WSAGetLastError()));
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Appends what has arrived to raw without interpreting it. The abort flag is checked on both
    // sides of recv, because a shutdown from Abort otherwise looks like the server closing the
    // connection.
    bool ReceiveRaw() {
        char buffer[16384];
        if (!Wait(sock, false)) {
            if (owner.aborted_.load()) return Fail(L"aborted");
            return Fail(ErrorText(L"No answer from the mail server", ::WSAGetLastError()));
        }
        const int n = ::recv(sock, buffer, sizeof buffer, 0);
        if (owner.aborted_.load()) return Fail(L"aborted");
        // Zero bytes is an orderly close by the server. Since this is called only when more data
        // is needed, it counts as an error.
        if (n == 0) return Fail(L"The mail server closed the connection");
        if (n < 0) return Fail(ErrorText(L"No answer from the mail server", ::WSAGetLastError()));
        raw.append(buffer, static_cast<size_t>(n));
        return true;
    }

    bool Write(const std::string& data) {
        if (!tls) return SendRaw(data.data(), data.size());
        size_t done = 0;
        std::string packet;
        while (done < data.size()) {
            // A TLS record holds a limited amount of data, so longer text is split and each piece
            // is encrypted and sent alone.
            const size_t chunk = std::min<size_t>(data.size() - done, sizes.cbMaximumMessage);
            // Header, data and trailer lie next to each other because EncryptMessage works in
            // place. The finished record can then be sent as one block.
            packet.assign(sizes.cbHeader + chunk + sizes.cbTrailer, '\0');
            std::memcpy(&packet[sizes.cbHeader], data.data() + done, chunk);
            SecBuffer buffers[4] = {
                {sizes.cbHeader, SECBUFFER_STREAM_HEADER, &packet[0]},
                {static_cast<unsigned long>(chunk), SECBUFFER_DATA, &packet[sizes.cbHeader]},
                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &packet[sizes.cbHeader + chunk]},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS st = ::EncryptMessage(&ctx, 0, &desc, 0);
            if (st != SEC_E_OK) return Fail(ErrorText(L"Could not encrypt the message", static_cast<DWORD>(st)));
            // The sizes are taken from the buffers after encryption, since the trailer may turn
            // out shorter than the maximum reserved for it.
            if (!SendRaw(packet.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) return false;
            done += chunk;
        }
        return true;
    }

    // More plain text into `plain`.
    bool ReadMore() {
        if (!tls) {
            if (raw.empty() && !ReceiveRaw()) return false;
            plain += raw;
            raw.clear();
            return true;
        }
        for (;;) {
            // Bytes left from an earlier receive are tried first. They may already hold a whole
            // record, and waiting for more could then last until the time limit.
            if (!raw.empty()) {
                SecBuffer buffers[4] = {{static_cast<unsigned long>(raw.size()), SECBUFFER_DATA, &raw[0]},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr},
                                        {0, SECBUFFER_EMPTY, nullptr}};
                SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
                const SECURITY_STATUS st = ::DecryptMessage(&ctx, &desc, 0, nullptr);
                if (st == SEC_E_OK) {
                    std::string extra;
                    for (const SecBuffer& b : buffers) {
                        // The decrypted text lies inside raw, so it is copied out before raw is
                        // replaced.
                        if (b.BufferType == SECBUFFER_DATA) plain.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
                        // Extra bytes belong to the next record and sit at the end of raw. With
                        // 100 bytes received and 30 extra, they start at offset 70.
                        if (b.BufferType == SECBUFFER_EXTRA)
                            extra.assign(raw.data() + raw.size() - b.cbBuffer, b.cbBuffer);
                    }
                    raw = std::move(extra);
                    return true;
                }
                if (st == SEC_I_CONTEXT_EXPIRED) return Fail(L"The mail server closed the secure connection");
                // An incomplete record is not an error: raw stays as it is and the loop receives
                // more.
                if (st != SEC_E_INCOMPLETE_MESSAGE)
                    return Fail(ErrorText(L"Could not decrypt the server's answer", static_cast<DWORD>(st)));
            }
            if (!ReceiveRaw()) return false;
        }
    }

    // One whole reply (every line of a multi-line one); its code, or nullopt.
    std::optional<int> Reply(std::string& text) {
        text.clear();
        for (;;) {
            const size_t end = plain.find("\r\n");
            if (end == std::string::npos) {
                // Limits how much is collected while waiting for a line end, so an endless line
                // cannot fill the memory.
                if (plain.size() > 65536) {
                    Fail(L"The mail server's answer is not SMTP");
                    return std::nullopt;
                }
                if (!ReadMore()) return std::nullopt;
                continue;
            }
            const std::string line = plain.substr(0, end);
            // Removes only this line. What follows stays in plain for the next line or the next
            // reply.
            plain.erase(0, end + 2);
            text += line + "\r\n";
            if (line.size() < 3 || !isdigit(uint8_t(line[0])) || !isdigit(uint8_t(line[1])) || !isdigit(uint8_t(line[2]))) {
                Fail(L"The mail server's answer is not SMTP: " + ReplyText(line));
                return std::nullopt;
            }
            // A space after the code, or nothing, marks the last line; a hyphen announces another.
            // "250-SIZE" goes on, "250 OK" ends the reply with 250.
            if (line.size() == 3 || line[3] == ' ') return std::stoi(line.substr(0, 3));
        }
    }

    // Sends a command (may be empty: only read) and expects a reply of class `want` (2, 3).
    bool Command(const std::string& command, int want, const std::wstring& step, std::string* replyOut = nullptr) {
        // The CRLF is added here, so commands are passed without it. An empty command sends
        // nothing, as needed for the greeting.
        if (!command.empty() && !Write(command + "\r\n")) return false;
        std::string text;
        const auto code = Reply(text);
        if (!code) return false;
        // Only the first digit decides: 250 / 100 is 2, while 535 / 100 is 5 and fails with the
        // server's own words attached.
        if (*code / 100 != want) return Fail(step + L": " + ReplyText(text));
        if (replyOut) *replyOut = std::move(text);
        return true;
    }

    bool StartTls(const std::wstring& host) {
        SCHANNEL_CRED sc{};
        sc.dwVersion = SCHANNEL_CRED_VERSION;
        // Manual validation means Schannel does not judge the server's certificate, so
        // CheckCertificate has to do it. The other flag keeps Windows from choosing a client
        // certificate by itself.
        sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        TimeStamp expiry;
        SECURITY_STATUS st = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                         nullptr, &sc, nullptr, nullptr, &cred, &expiry);
        if (st != SEC_E_OK) return Fail(ErrorText(L"TLS is not available", static_cast<DWORD>(st)));
        haveCred = true;
        // ISC_REQ_ALLOCATE_MEMORY lets Schannel allocate the outgoing tokens, which is why they
        // are released with FreeContextBuffer below.
        const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;
        std::wstring target = host;
        std::string in = std::move(raw);   // anything already received belongs to the handshake
        raw.clear();
        bool first = true;
        for (;;) {
            SecBuffer inBuffers[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.empty() ? nullptr : &in[0]},
                                      {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
            SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
            DWORD got = 0;
            // The first call has no context and no input and produces the opening message. Later
            // calls pass the context back with what the server sent.
            st = ::InitializeSecurityContextW(&cred, first ? nullptr : &ctx, target.data(), want, 0, 0,
                                              first ? nullptr : &inDesc, 0, first ? &ctx : nullptr, &outDesc, &got, &expiry);
            // Recorded as soon as the context exists, so that the destructor deletes it even when
            // the handshake fails later.
            if (first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) haveCtx = true;
            first = false;
            // Only part of a message has arrived. The new bytes are added to the old ones and the
            // same input is offered again.
            if (st == SEC_E_INCOMPLETE_MESSAGE) {
                if (!ReceiveRaw()) return false;
                in += raw;
                raw.clear();
                continue;
            }
            // Sent before the status is judged, because a failed handshake can also produce a
            // token, an alert that tells the server why.
            if (outBuffer.cbBuffer && outBuffer.pvBuffer) {
                const bool sent = SendRaw(static_cast<char*>(outBuffer.pvBuffer), outBuffer.cbBuffer);
                ::FreeContextBuffer(outBuffer.pvBuffer);
                if (!sent) return false;
            }
            if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED)
                return Fail(ErrorText(L"The secure connection could not be set up", static_cast<DWORD>(st)));
            // Bytes that Schannel did not use are at the end of the input. They are either the
            // next handshake message or, once finished, encrypted data for ReadMore.
            std::string extra;
            if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer)
                extra.assign(in.data() + in.size() - inBuffers[1].cbBuffer, inBuffers[1].cbBuffer);
            if (st == SEC_E_OK) {
                raw = std::move(extra);   // application data that came with the last handshake message
                break;
            }
            in = std::move(extra);
            // A receive is needed only when nothing is left over; otherwise the loop goes on with
            // the remaining bytes.
            if (in.empty()) {
                if (!ReceiveRaw()) return false;
                in = std::move(raw);
                raw.clear();
            }
        }
        // Write needs these sizes to lay out its records, so they are fetched before TLS counts as
        // ready.
        st = ::QueryContextAttributesW(&ctx, SECPKG_ATTR_STREAM_SIZES, &sizes);
        if (st != SEC_E_OK) return Fail(ErrorText(L"The secure connection could not be set up", static_cast<DWORD>(st)));
        // The certificate must pass before tls is set, so no command or password is sent over a
        // connection to an unverified server.
        if (!CheckCertificate(host)) return false;
        tls = true;
        return true;
    }

    // Checks two things after the handshake: that the chain leads to a trusted root for server
    // use, and that the certificate was issued for this host name. Both must hold.
    bool CheckCertificate(const std::wstring& host) {
        PCCERT_CONTEXT cert = nullptr;
        if (::QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
            return Fail(L"The mail server showed no certificate");
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
        LPSTR usages[] = {serverAuth};
        // The chain must permit server authentication, so a certificate issued for another purpose
        // is not accepted.
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // The store that came with the certificate is searched as well, so intermediate
        // certificates sent by the server can complete the chain.
        const BOOL built = ::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain);
        ::CertFreeCertificateContext(cert);
        if (!built || !chain) return Fail(ErrorText(L"The mail server's certificate could not be checked", ::GetLastError()));
        // Revocation lists may be out of reach; everything else must hold.
        const DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
        // Copied out here because the chain is freed before the result is judged.
        const DWORD chainStatus = chain->TrustStatus.dwErrorStatus & ~ignored;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = 0x00000080 /* SECURITY_FLAG_IGNORE_REVOCATION */;
        // The structure wants a writable pointer, so a local copy is used; it must live until the
        // policy call is done.
        std::wstring name = host;
        ssl.pwszServerName = name.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // The return value only says whether the check could be carried out. The verdict is in
        // status.dwError, so both are tested below.
        const BOOL checked = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
        ::CertFreeCertificateChain(chain);
        if (chainStatus) return Fail(ErrorText(L"The mail server's certificate is not trusted", chainStatus));
        if (!checked || status.dwError)
            return Fail(ErrorText(L"The mail server's certificate does not belong to " + host, status.dwError));
        return true;
    }
};

// Winsock counts its startups, and the destructor gives this one back. The object must therefore
// outlive the sockets it uses.
SmtpClient::SmtpClient() : socket_(kNoSocket) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

SmtpClient::~SmtpClient() { ::WSACleanup(); }

// May be called from another thread. The flag is set before the shutdown, so a call woken by the
// shutdown already finds it and reports an abort. Send does not clear it, so a later Send on the
// same object ends at once.
void SmtpClient::Abort() noexcept {
    aborted_.store(true);
    const uintptr_t s = socket_.load();
    if (s != kNoSocket) ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

SmtpResult SmtpClient::Send(const SmtpServer& server, const SmtpCredentials& credentials, const SmtpMessage& message) {
    SmtpResult result;
    Session s(*this);
    // Copies the session's error into the result. The flags set on the way, such as authSent, stay
    // as they are and show how far the dialogue came.
    auto done = [&]() {
        result.error = s.error.empty() ? std::wstring(L"failed") : s.error;
        return result;
    };
    if (aborted_.load()) {
        s.Fail(L"aborted");
        return done();
    }
    if (!s.Connect(server)) return done();
    // With implicit TLS the handshake comes before the first SMTP line, so even the greeting is
    // encrypted.
    if (server.tls == SmtpTls::Implicit) {
        if (!s.StartTls(server.host)) return done();
        result.tlsUsed = true;
    }
    // The server speaks first; the empty command only reads its greeting.
    if (!s.Command("", 2, L"The mail server refused the connection")) return done();
    const std::string hello = "EHLO kestrel.local";
    std::string capabilities;
    if (!s.Command(hello, 2, L"The mail server refused EHLO", &capabilities)) return done();
    // Looks for a capability directly after the code at the start of a line. The line end put in
    // front lets the first line match too, and both separators are tried because the last line has
    // a space: "250-STARTTLS" or "250 STARTTLS".
    auto offered = [&](const std::string& word) {
        const std::wstring caps = L"\r\n" + Utf8ToWide(capabilities);
        return FindNoCase(caps, L"\r\n250-" + Utf8ToWide(word)) != std::wstring::npos ||
               FindNoCase(caps, L"\r\n250 " + Utf8ToWide(word)) != std::wstring::npos;
    };
    if (server.tls == SmtpTls::StartTls) {
        // Nothing goes to a server that cannot encrypt: not the password, not the report.
        if (!offered("STARTTLS")) {
            s.Fail(L"The mail server offers no encryption (STARTTLS); nothing was sent");
            s.Write("QUIT\r\n");
            return done();
        }
        if (!s.Command("STARTTLS", 2, L"The mail server refused STARTTLS")) return done();
        // Text buffered behind the STARTTLS reply arrived unencrypted. Reply would later read it
        // as if it had come through TLS, so the dialogue ends here.
        if (!s.plain.empty()) {
            s.Fail(L"The mail server sent data before the secure connection was set up");
            return done();
        }
        if (!s.StartTls(server.host)) return done();
        result.tlsUsed = true;
        // The first answer came in plain text and does not count any more. Servers often offer
        // logins only under TLS, so the capabilities are asked for again and replaced.
        if (!s.Command(hello, 2, L"The mail server refused EHLO", &capabilities)) return done();
    }
    if (!credentials.Empty()) {
        const std::string user = WideToUtf8(credentials.user), password = WideToUtf8(credentials.password);
        const std::wstring caps = UpperAscii(Utf8ToWide(capabilities));
        // The leading space makes the method a word of its own, as in "250-AUTH LOGIN PLAIN".
        // Upper case makes the search independent of the server's spelling.
        const bool plainAuth = caps.find(L"AUTH") != std::wstring::npos && caps.find(L" PLAIN") != std::wstring::npos;
        const bool loginAuth = caps.find(L"AUTH") != std::wstring::npos && caps.find(L" LOGIN") != std::wstring::npos;
        if (plainAuth) {
            // Set before sending, so it stays true when the server refuses the login or the
            // connection breaks meanwhile.
            result.authSent = true;
            // PLAIN is a zero, the user, a zero and the password in one string. The explicit
            // length of 1 is needed because a literal read up to its first zero would be empty.
            if (!s.Command("AUTH PLAIN " + Base64Encode(std::string("\0", 1) + user + std::string("\0", 1) + password), 2,
                           L"The mail server refused the login"))
                return done();
        } else if (loginAuth) {
            result.authSent = true;
            // LOGIN asks in steps: the server answers the command and the user name with 3xx
            // prompts, and only the password is followed by a final 2xx.
            if (!s.Command("AUTH LOGIN", 3, L"The mail server refused the login") ||
                !s.Command(Base64Encode(user), 3, L"The mail server refused the login") ||
                !s.Command(Base64Encode(password), 2, L"The mail server refused the login"))
                return done();
        } else {
            s.Fail(L"The mail server offers no login method this program uses (PLAIN or LOGIN)");
            return done();
        }
    }
    if (!s.Command("MAIL FROM:<" + message.from + ">", 2, L"The mail server refused the sender")) return done();
    // One refused recipient ends the whole attempt. DATA has not been sent yet, so nobody receives
    // the message in that case.
    for (const std::string& to : message.to)
        if (!s.Command("RCPT TO:<" + to + ">", 2, L"The mail server refused the recipient " + Utf8ToWide(to)))
            return done();
    if (!s.Command("DATA", 3, L"The mail server refused the message")) return done();
    std::string body = SmtpDotStuff(message.data);
    // The closing dot must stand on a line of its own, so the text has to end with a line end
    // first.
    if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
    body += ".\r\n";
    // Set before the message goes out. If the reply is then lost, the caller can tell that the
    // server may already have accepted it and that sending again could deliver it twice.
    result.dataSent = true;
    // Command adds a CRLF itself, so the one after the dot is cut off here.
    if (!s.Command(body.substr(0, body.size() - 2), 2, L"The mail server refused the message")) return done();
    s.Command("QUIT", 2, L"QUIT");   // the message is accepted; a rude goodbye changes nothing
    result.ok = true;
    return result;
}

}  // namespace kestrel
