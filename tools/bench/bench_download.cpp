// kestrel-bench download [--mib N] [--rounds R]
// One update item of N MiB (default 64) served from a loopback server inside
// this process goes through the updater's whole path: resumable download into
// the partial file, size and SHA-256 check, placing with the old copy kept as
// ".oldbak" and the local manifest written. In the same run the same bytes
// come through a bare WinHTTP read-to-file loop. Prints the ratio of the best
// rounds (goal <= 1.2) as "ratio <n>", and before it what a SHA-256 of the
// finished file alone costs through CNG: the time the updater saves by hashing
// the bytes on a second thread while they arrive.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "update/engine.h"

namespace {

using namespace kestrel;
using kestrel::bench::NowSeconds;
using kestrel::bench::Print;

// A minimal HTTP/1.1 server on 127.0.0.1 that answers every GET with the whole body.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::vector<char>& body) : body_(body) {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 4) != 0)
            return;
        int length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        closesocket(listener_);
        if (thread_.joinable()) thread_.join();
        WSACleanup();
    }
    int port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = recv(client, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                request.append(buffer, got);
            }
            std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nLast-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\nConnection: close\r\n\r\n";
            send(client, header.data(), static_cast<int>(header.size()), 0);
            for (size_t sent = 0; sent < body_.size();) {
                int piece = static_cast<int>(std::min<size_t>(body_.size() - sent, 1 << 20));
                int n = send(client, body_.data() + sent, piece, 0);
                if (n <= 0) break;
                sent += n;
            }
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }
    const std::vector<char>& body_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct InternetTraits {
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { WinHttpCloseHandle(h); }
};
using UniqueInternet = UniqueHandle<InternetTraits>;

// The baseline: WinHTTP straight into a file, nothing checked.
bool BareDownload(int port, const std::wstring& file) {
    UniqueInternet session(WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    UniqueInternet connect(session ? WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0)
                                   : nullptr);
    UniqueInternet request(connect ? WinHttpOpenRequest(connect.get(), L"GET", L"/item.bin", nullptr, nullptr, nullptr, 0)
                                   : nullptr);
    if (!request || !WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return false;
    UniqueFile out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!out) return false;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return false;
        if (got == 0) return true;
        if (!WriteAll(out.get(), buffer.data(), got)) return false;
    }
}

kestrel::bench::BenchRegistrar download(L"download", [](const std::vector<std::wstring>& args) {
    const long long mib = kestrel::bench::ArgNumber(args, L"--mib", 64);
    const long long rounds = kestrel::bench::ArgNumber(args, L"--rounds", 3);
    std::vector<char> body(static_cast<size_t>(mib) << 20);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::wstring sha = HexLower(HashBytes(HashKind::Sha256, body.data(), body.size()));
    LoopbackServer server(body);
    if (!server.port()) {
        Print(L"download bench: the loopback server could not start");
        return 1;
    }
    const std::wstring folder = TempFolder() + L"\\Kestrel Bench Download\\";
    CreateFolderTree(folder);
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/item.bin";

    double best = 1e9, bareBest = 1e9;
    for (long long r = 0; r < rounds; ++r) {
        WriteFileBytes(folder + L"item.bin", "old", 3);
        update::UpdateEnvironment env;
        env.programFolder = folder;
        env.runPrograms = false;
        auto context = update::InitUpdateContext(env);
        auto item = std::make_unique<update::tAG_UpdateData>();
        item->ItemPath = url;
        item->Version = L"1.1";
        item->Sha256 = sha;
        item->DeclaredSize = static_cast<int64_t>(body.size());
        item->TargetPath = folder + L"item.bin";
        update::tAG_UpdateData& ref = *item;
        context->Items.emplace_back(L"item", std::move(item));
        context->RunState = update::RunAvailable;
        const double t0 = NowSeconds();
        update::RunUpdates(*context, folder + L"UpdateInfo.ini");
        best = std::min(best, NowSeconds() - t0);
        if (ref.State != update::StateUpdated) {
            Print(L"download bench: the item ended as " + std::wstring(update::ItemStateText(ref.State)) + L": " +
                  ref.Reason);
            return 1;
        }
        const double t1 = NowSeconds();
        if (!BareDownload(server.port(), folder + L"bare.bin")) {
            Print(L"download bench: the bare download failed");
            return 1;
        }
        bareBest = std::min(bareBest, NowSeconds() - t1);
    }
    // What reading the file again for the check would cost here.
    double hashBest = 1e9;
    for (long long r = 0; r < rounds; ++r) {
        const double t2 = NowSeconds();
        HashFile(HashKind::Sha256, folder + L"bare.bin");
        hashBest = std::min(hashBest, NowSeconds() - t2);
    }
    Print(L"SHA-256 of the same file through CNG alone: " + std::to_wstring(hashBest) + L" s");
    DeleteFolderTree(folder);
    const double ratio = bareBest > 0 ? best / bareBest : 0.0;
    Print(L"download " + std::to_wstring(mib) + L" MiB: updater " + std::to_wstring(best) + L" s, bare WinHTTP " +
          std::to_wstring(bareBest) + L" s");
    Print(L"ratio " + std::to_wstring(ratio));
    return 0;
});

}  // namespace
