#pragma once
// HTTP(S) GET through WinHTTP: whole bodies into memory, and files with resume.
// Errors are values. Addresses are cracked by WinHttpCrackUrl, so "https://"
// means port 443 unless the address names one; TLS 1.2 or later is requested
// and a redirect from https to http is refused.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

struct HttpOptions {
    std::wstring userAgent = L"Kestrel Uplift";
    DWORD connectTimeoutMs = 15000;
    DWORD receiveTimeoutMs = 15000;         // a stalled read ends after this long
    size_t maxMemoryBody = 16u << 20;       // larger bodies into memory are refused
    const std::atomic<bool>* stop = nullptr;   // checked between chunks
};

struct HttpResult {
    bool ok = false;
    DWORD error = 0;             // Win32/WinHTTP error when the transfer failed
    int status = 0;              // HTTP status of the last response
    std::wstring message;        // short English reason when not ok
    uint64_t bytes = 0;          // body bytes received in this call
    bool resumed = false;        // the file download continued a partial file
    bool stopped = false;        // ended by the stop flag
};

struct HttpUrlParts {
    bool https = false;
    std::wstring host;
    WORD port = 0;
    std::wstring pathAndQuery;   // "/" when the address has none
};
// False for anything but an absolute http(s) address.
bool CrackHttpUrl(const std::wstring& url, HttpUrlParts& parts);

HttpResult HttpGetToMemory(const std::wstring& url, std::vector<char>& body, const HttpOptions& options = {});

// Progress: (total size, bytes present so far); total 0 when unknown.
using HttpProgress = std::function<void(uint64_t total, uint64_t done)>;

// Sees the complete file's bytes as the download writes them, so that a check
// can run alongside the transfer instead of reading the file again afterwards:
// `begin` each time a body starts, with the number of bytes of the partial file
// it continues (0 when the file starts over), then `data` with each piece
// written after them.
struct HttpFileWatcher {
    std::function<void(const std::wstring& partialFile, uint64_t kept)> begin;
    std::function<void(const char* data, size_t size)> data;
};

// Downloads into `partialFile`, continuing it when `validatorFile` holds the
// validator (ETag or Last-Modified) the server gave for it: the request then
// carries Range and If-Range. A 206 is taken only when it starts at the partial
// file's size; a 200 starts the file over. The validator of the response is
// kept in `validatorFile` while the file is incomplete and deleted when it is
// complete. A body shorter than announced is an error and the partial file
// stays for the next attempt. On success the complete file is `partialFile`.
HttpResult HttpDownloadToFile(const std::wstring& url, const std::wstring& partialFile,
                              const std::wstring& validatorFile, const HttpOptions& options = {},
                              const HttpProgress& progress = {}, const HttpFileWatcher* watcher = nullptr);

}  // namespace kestrel
