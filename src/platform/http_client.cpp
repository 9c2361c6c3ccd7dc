// WinHTTP under both programs. Closing a request from another thread does not
// end a blocked read (Wine), so stopping relies on the stop flag between chunks
// and the receive timeout.
#include "platform/http_client.h"

#include <winhttp.h>

#include <algorithm>
#include <optional>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// WinHTTP reports failure with a null handle, not INVALID_HANDLE_VALUE, so null is the value that
// means "nothing to close".
struct InternetTraits {
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = UniqueHandle<InternetTraits>;

// Leaves ok false. A status of 0 tells the caller that the failure came before, or apart from, an
// HTTP answer.
HttpResult Fail(DWORD error, std::wstring message, int status = 0) {
    HttpResult r;
    r.error = error;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// Must be called directly after the failing call. The error code is read first because building
// the message can itself change the thread's last error. The step "WinHttpOpen" with error 5 gives
// "WinHttpOpen failed (5)".
HttpResult FailLast(const wchar_t* step) {
    DWORD error = GetLastError();
    return Fail(error, std::wstring(step) + L" failed (" + std::to_wstring(error) + L")");
}

// Members are destroyed in reverse order, so the request closes before the connection and the
// connection before the session. Keep the declaration order: child handles depend on their
// parents.
struct Connection {
    UniqueInternet session, connect, request;
    HttpUrlParts url;
};

// Gives a response header as text, or an empty string when the header is absent or cannot be read.
// Callers treat both cases as "not sent".
std::wstring QueryText(HINTERNET request, DWORD info) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    // The call without a buffer is meant to fail and report the size in bytes. Another error, such
    // as a missing header, ends here.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    // After the successful call size is the text length in bytes without the terminator, so this
    // cuts off the spare zeros from the allocation.
    text.resize(size / sizeof(wchar_t));
    return text;
}

// Strict decimal parser: no sign, no inner spaces, no empty text. The output is written only on
// success, so callers keep their default otherwise.
bool ParseUnsigned(const std::wstring& text, uint64_t& value) {
    std::wstring t = Trim(text);
    // Nineteen digits is the longest length that cannot overflow: 9999999999999999999 is below
    // 2^64, which has twenty digits.
    if (t.empty() || t.size() > 19) return false;
    uint64_t v = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    value = v;
    return true;
}

// Opens the session, connects and sends a GET with the extra headers; on
// return the response headers are in.
HttpResult Send(Connection& c, const std::wstring& address, const std::wstring& headers, const HttpOptions& o) {
    // The address is cracked before a handle is opened, so a bad one fails without network
    // activity. Each later step stores its handle in the connection, which cleans up on an early
    // return.
    if (!CrackHttpUrl(address, c.url)) return Fail(ERROR_INVALID_PARAMETER, L"not an http or https address");
    c.session.reset(WinHttpOpen(o.userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!c.session) return FailLast(L"WinHttpOpen");
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(c.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        // Systems without TLS 1.3 refuse the flag: 1.2 alone is still acceptable.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(c.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)))
            return FailLast(L"requesting TLS 1.2");
    }
    int timeout = static_cast<int>(o.receiveTimeoutMs), connect = static_cast<int>(o.connectTimeoutMs);
    // The four values are resolve, connect, send and receive, in that order. The connect limit
    // therefore covers name resolution too, and the receive limit covers sending.
    WinHttpSetTimeouts(c.session.get(), connect, connect, timeout, timeout);
    c.connect.reset(WinHttpConnect(c.session.get(), c.url.host.c_str(), c.url.port, 0));
    if (!c.connect) return FailLast(L"WinHttpConnect");
    // WinHTTP reads this array until the null entry.
    const wchar_t* accept[] = {L"*/*", nullptr};
    c.request.reset(WinHttpOpenRequest(c.connect.get(), L"GET", c.url.pathAndQuery.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, accept, c.url.https ? WINHTTP_FLAG_SECURE : 0));
    if (!c.request) return FailLast(L"WinHttpOpenRequest");
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(c.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    // A length of -1 makes WinHTTP measure the zero-terminated header text itself; without extra
    // headers the length has to be 0.
    if (!WinHttpSendRequest(c.request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return FailLast(L"sending the request");
    if (!WinHttpReceiveResponse(c.request.get(), nullptr)) return FailLast(L"receiving the response");
    if (c.url.https) {
        // Whatever the redirect policy did, the body must come over https.
        DWORD size = 0;
        // This first query only fetches the size in bytes. The buffer gets one character extra,
        // and the zeros left at its end do not matter to the prefix test.
        WinHttpQueryOption(c.request.get(), WINHTTP_OPTION_URL, nullptr, &size);
        std::wstring finalUrl(size / sizeof(wchar_t) + 1, L'\0');
        if (WinHttpQueryOption(c.request.get(), WINHTTP_OPTION_URL, finalUrl.data(), &size) &&
            !StartsWithNoCase(finalUrl, L"https://"))
            return Fail(ERROR_ACCESS_DENIED, L"redirected from https to http");
    }
    // With the number flag WinHTTP writes a DWORD instead of digits as text, so the buffer is
    // exactly that size.
    DWORD status = 0, size = sizeof(status);
    if (!WinHttpQueryHeaders(c.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return FailLast(L"reading the status");
    HttpResult r;
    // Here ok means only that a response arrived. A 404 also comes back as ok, so callers have to
    // look at the status themselves.
    r.ok = true;
    r.status = static_cast<int>(status);
    return r;
}

// A null pointer means the caller offers no way to stop. The flag is owned by the caller and must
// outlive the transfer.
bool Stopped(const HttpOptions& o) { return o.stop && o.stop->load(); }

// Reads the body, handing each chunk to `sink`; ok with r.bytes when the
// server's end was reached.
template <typename Sink>
HttpResult ReadBody(HINTERNET request, const HttpOptions& o, Sink&& sink) {
    HttpResult r;
    // Upper limit for one chunk, 256 KiB. It also bounds how much is handled between two looks at
    // the stop flag.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        // Checked before each wait. A stop raised while WinHTTP is waiting takes effect once that
        // wait returns, at the latest after the receive timeout.
        if (Stopped(o)) {
            r = Fail(ERROR_CANCELLED, L"stopped");
            r.stopped = true;
            return r;
        }
        // Read what has arrived, so that bytes received before a stall are
        // kept (a read for more would wait and lose them with the timeout).
        DWORD available = 0, got = 0;
        // The query waits until something has arrived. When it reports 0 the read is skipped,
        // which leaves got at 0 and ends the loop below.
        if (!WinHttpQueryDataAvailable(request, &available) ||
            (available > 0 &&
             !WinHttpReadData(request, buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())),
                              &got))) {
            HttpResult f = FailLast(L"reading the body");
            // The count is carried into the failure, so the caller still learns how much was
            // handed to the sink before the error.
            f.bytes = r.bytes;
            return f;
        }
        // A connection that was cut can look the same as a proper end here. Callers therefore
        // compare the byte count with the announced length.
        if (available == 0 || got == 0) break;
        // The sink refuses a chunk by returning false. That chunk is not counted, so r.bytes
        // covers accepted data only.
        if (!sink(buffer.data(), got)) {
            HttpResult f = Fail(ERROR_WRITE_FAULT, L"the body could not be stored");
            f.bytes = r.bytes;
            return f;
        }
        r.bytes += got;
    }
    r.ok = true;
    return r;
}

// "bytes 4000-9999/10000" -> first 4000, total 10000.
bool ParseContentRange(const std::wstring& text, uint64_t& first, uint64_t& total) {
    std::wstring t = Trim(text);
    if (!StartsWithNoCase(t, L"bytes ")) return false;
    // Skips the six characters of "bytes ", leaving "4000-9999/10000" in the example.
    t = Trim(t.substr(6));
    size_t dash = t.find(L'-'), slash = t.find(L'/');
    if (dash == std::wstring::npos || slash == std::wstring::npos || slash < dash) return false;
    // The last position is inclusive, so it must stay below the total: 9999 < 10000 holds. An
    // unknown total written as "*" fails the digit test. The outputs are meaningful only when the
    // result is true, since first may already be set when a later part fails.
    uint64_t last = 0;
    return ParseUnsigned(t.substr(0, dash), first) && ParseUnsigned(t.substr(dash + 1, slash - dash - 1), last) &&
           ParseUnsigned(t.substr(slash + 1), total) && last >= first && last < total;
}

// Asks for the attributes by path, without opening the file. A missing file and a directory both
// give nullopt.
std::optional<uint64_t> FileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    // The size comes in two 32-bit halves; high 1 and low 0 make 4294967296. The cast must come
    // before the shift, or the high half would be lost.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Only the first line counts, trimmed of the line end that the download writes. An empty result
// means the partial file cannot be continued.
std::wstring ReadValidator(const std::wstring& validatorFile) {
    auto bytes = ReadFileBytes(validatorFile);
    if (!bytes) return {};
    std::wstring text = Utf8ToWide(std::string_view(bytes->data(), bytes->size()));
    auto lines = SplitLines(text);
    return lines.empty() ? std::wstring() : Trim(lines.front());
}

}  // namespace

// The output is changed only after the scheme and host have passed, so a false return leaves it as
// it was.
bool CrackHttpUrl(const std::wstring& url, HttpUrlParts& parts) {
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof(c);
    // Lengths of -1 with null pointers make WinHttpCrackUrl return pointers into the address
    // instead of copying. The pieces are not zero-terminated, which is why they are assigned with
    // their lengths below.
    c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) return false;
    if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (!c.lpszHostName || c.dwHostNameLength == 0) return false;
    parts.https = c.nScheme == INTERNET_SCHEME_HTTPS;
    parts.host.assign(c.lpszHostName, c.dwHostNameLength);
    parts.port = c.nPort;
    parts.pathAndQuery.clear();
    if (c.lpszUrlPath) parts.pathAndQuery.assign(c.lpszUrlPath, c.dwUrlPathLength);
    if (c.lpszExtraInfo) parts.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    if (parts.pathAndQuery.empty()) parts.pathAndQuery = L"/";
    return true;
}

// On failure the body may hold the part that had arrived, so it is usable only when the result is
// ok.
HttpResult HttpGetToMemory(const std::wstring& url, std::vector<char>& body, const HttpOptions& options) {
    body.clear();
    Connection c;
    HttpResult r = Send(c, url, L"", options);
    if (!r.ok) return r;
    if (r.status != 200) return Fail(ERROR_NOT_FOUND, L"the server answered " + std::to_wstring(r.status), r.status);
    uint64_t announced = 0;
    bool known = ParseUnsigned(QueryText(c.request.get(), WINHTTP_QUERY_CONTENT_LENGTH), announced);
    // An announced length over the limit is refused before the body is read. A length that is
    // missing or unreadable passes, and the sink enforces the limit instead.
    if (known && announced > options.maxMemoryBody) return Fail(ERROR_FILE_TOO_LARGE, L"the body is too large", 200);
    HttpResult read = ReadBody(c.request.get(), options, [&](const char* data, DWORD size) {
        // Tested before inserting, so the vector never grows past the limit; a body of exactly
        // that size is accepted.
        if (body.size() + size > options.maxMemoryBody) return false;
        body.insert(body.end(), data, data + size);
        return true;
    });
    // ReadBody does not know the status, so it is filled in for success and failure alike.
    read.status = 200;
    if (!read.ok) return read;
    if (known && read.bytes != announced)
        return Fail(ERROR_HANDLE_EOF, L"the body ended after " + std::to_wstring(read.bytes) + L" of " +
                                          std::to_wstring(announced) + L" bytes", 200);
    return read;
}

HttpResult HttpDownloadToFile(const std::wstring& url, const std::wstring& partialFile,
                              const std::wstring& validatorFile, const HttpOptions& options,
                              const HttpProgress& progress, const HttpFileWatcher* watcher) {
    // The second round is for a server that answers with an unusable range. Both local files are
    // deleted before it, so it asks for the whole body.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint64_t present = 0;
        std::wstring validator;
        if (auto size = FileSizeOf(partialFile); size && *size > 0) {
            // A partial file without a validator is not continued, since nothing would show
            // whether the server still has the same content. It leaves present at 0 and the file
            // starts over.
            validator = ReadValidator(validatorFile);
            if (!validator.empty()) present = *size;
        }
        std::wstring headers;
        // With 4000 bytes on disk this asks for "bytes=4000-". If-Range makes the server send the
        // whole body with 200 when its content no longer matches the validator.
        if (present > 0)
            headers = L"Range: bytes=" + std::to_wstring(present) + L"-\r\nIf-Range: " + validator + L"\r\n";

        Connection c;
        HttpResult r = Send(c, url, headers, options);
        if (!r.ok) return r;
        uint64_t total = 0, announced = 0;
        bool known = ParseUnsigned(QueryText(c.request.get(), WINHTTP_QUERY_CONTENT_LENGTH), announced);
        bool append = false;
        if (r.status == 206) {
            uint64_t first = 0;
            // A 206 is also refused when no range was requested. The position must equal the local
            // size, or the appended bytes would leave a gap or an overlap.
            if (present == 0 ||
                !ParseContentRange(QueryText(c.request.get(), WINHTTP_QUERY_CONTENT_RANGE), first, total) ||
                first != present) {
                // A range we did not ask for: the partial file cannot be trusted to fit it.
                DeleteFileW(partialFile.c_str());
                DeleteFileW(validatorFile.c_str());
                continue;
            }
            append = true;
            if (!known) {
                // Without Content-Length the expected size of this body follows from the range:
                // 10000 - 4000 = 6000. It counts the bytes still to come, not the whole file.
                announced = total - first;
                known = true;
            }
        } else if (r.status == 200) {
            // The server sends everything, so the bytes on disk no longer count and progress
            // starts from zero.
            present = 0;
            total = known ? announced : 0;
        } else {
            // Other answers end here, before this attempt changes the local files.
            return Fail(ERROR_NOT_FOUND, L"the server answered " + std::to_wstring(r.status), r.status);
        }

        // The validator of this response decides whether a later attempt may continue.
        std::wstring newValidator = Trim(QueryText(c.request.get(), WINHTTP_QUERY_ETAG));
        // If-Range needs a strong validator. A weak ETag, marked "W/", does not promise identical
        // bytes, so Last-Modified takes its place.
        if (newValidator.empty() || StartsWithNoCase(newValidator, L"W/"))
            newValidator = Trim(QueryText(c.request.get(), WINHTTP_QUERY_LAST_MODIFIED));
        if (newValidator.empty()) {
            // Without a validator an old one must not stay behind, or a later attempt would pair
            // it with the wrong content.
            DeleteFileW(validatorFile.c_str());
        } else if (!append || newValidator != validator) {
            // Stored before the body is read, so an interrupted transfer leaves behind what the
            // next one needs to continue.
            std::string line = WideToUtf8(newValidator) + "\r\n";
            if (!WriteFileBytes(validatorFile, line.data(), line.size()))
                return Fail(GetLastError(), L"the validator file could not be written");
        }

        // OPEN_EXISTING keeps the bytes to be continued, while CREATE_ALWAYS empties an old file.
        // Others may read the file during the download but not write to it.
        UniqueFile file(CreateFileW(partialFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    append ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return FailLast(L"opening the partial file");
        uint64_t kept = 0;
        if (append) {
            LARGE_INTEGER zero{}, end{};
            // A newly opened handle stands at offset 0, so without this seek the new bytes would
            // overwrite the start of the file.
            if (!SetFilePointerEx(file.get(), zero, &end, FILE_END)) return FailLast(L"seeking the partial file");
            kept = static_cast<uint64_t>(end.QuadPart);
        }
        uint64_t done = present;
        // Reported once before the first chunk, so a continued download shows its starting point
        // at once.
        if (progress) progress(total, done);
        if (watcher && watcher->begin) watcher->begin(partialFile, kept);
        HttpResult read = ReadBody(c.request.get(), options, [&](const char* data, DWORD size) {
            // The write comes first, so the watcher and the progress callback hear only of bytes
            // that were written successfully.
            if (!WriteAll(file.get(), data, size)) return false;
            if (watcher && watcher->data) watcher->data(data, size);
            done += size;
            if (progress) progress(total, done);
            return true;
        });
        read.status = r.status;
        read.resumed = append;
        // The validator file is left in place along with the bytes written so far, so a later call
        // can continue from here.
        if (!read.ok) return read;
        if (known && read.bytes != announced) {
            // WinHTTP reports a cut connection as a clean end; the length tells.
            HttpResult f = Fail(ERROR_HANDLE_EOF, L"the body ended after " + std::to_wstring(read.bytes) +
                                                      L" of " + std::to_wstring(announced) + L" bytes",
                                r.status);
            f.bytes = read.bytes;
            f.resumed = append;
            return f;
        }
        // Closed before returning, so the caller can open or move the finished file without
        // meeting this write handle.
        file.reset();
        // A leftover validator would make the next call treat the complete file as a partial one.
        DeleteFileW(validatorFile.c_str());
        return read;
    }
    // Reached only when both rounds got a 206 that could not be used.
    return Fail(ERROR_INVALID_DATA, L"the server sent a range that does not continue the partial file");
}

}  // namespace kestrel
