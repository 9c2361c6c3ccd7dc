// kestrel-bench copytree: the mover's copy (list, copy, list again and compare
// every file's size) against a bare loop of CreateDirectoryW and CopyFileW
// over the same tree, side by side in one run.
// Options: --mib N (default 200), --files N (default 2000), --runs N (default 4; best run of each counts).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "mover/tree.h"
#include "platform/files.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// The baseline: what any copy has to do, nothing more.
bool BareCopy(const std::wstring& source, const std::wstring& destination, const std::vector<std::wstring>& folders,
              const std::vector<std::wstring>& files) {
    if (!::CreateDirectoryW(destination.c_str(), nullptr)) return false;
    for (const auto& f : folders)
        if (!::CreateDirectoryW((destination + L"\\" + f).c_str(), nullptr)) return false;
    for (const auto& f : files)
        if (!::CopyFileW((source + L"\\" + f).c_str(), (destination + L"\\" + f).c_str(), TRUE)) return false;
    return true;
}

BenchRegistrar copytree(L"copytree", [](const std::vector<std::wstring>& args) {
    const long long mib = std::max(1LL, ArgNumber(args, L"--mib", 200));
    const long long count = std::max(1LL, ArgNumber(args, L"--files", 2000));
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 4));
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"kestrel-bench-copytree";
    mover::DeleteTree(base);
    const std::wstring source = base + L"\\source";
    // Twenty folders of files, sizes spread around the mean.
    std::vector<std::wstring> folders, files;
    for (int i = 0; i < 20; ++i) folders.push_back(L"dir" + std::to_wstring(i));
    const size_t mean = static_cast<size_t>(mib * 1048576 / count);
    std::string data(mean * 2, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    if (!mover::MakeFolders(source)) {
        Print(L"cannot create " + source);
        return 1;
    }
    for (const auto& f : folders) ::CreateDirectoryW((source + L"\\" + f).c_str(), nullptr);
    for (long long i = 0; i < count; ++i) {
        const std::wstring name = folders[i % folders.size()] + L"\\file" + std::to_wstring(i) + L".bin";
        const size_t size = mean / 2 + static_cast<size_t>((i * 7919) % static_cast<long long>(mean + 1));
        if (!WriteFileBytes(source + L"\\" + name, data.data(), size)) {
            Print(L"cannot write " + name);
            return 1;
        }
        files.push_back(name);
    }
    double ours = 1e30, bare = 1e30;
    for (long long run = 0; run < runs; ++run) {
        const std::wstring a = base + L"\\ours", b = base + L"\\bare";
        // The two take turns at going first, so neither always meets the colder cache.
        mover::CopyOutcome out;
        bool bareOk = false;
        double oursTime = 0, bareTime = 0;
        auto timeOurs = [&] {
            const double t = NowSeconds();
            out = mover::CopyTreeVerified(source, a, nullptr);
            oursTime = NowSeconds() - t;
        };
        auto timeBare = [&] {
            const double t = NowSeconds();
            bareOk = BareCopy(source, b, folders, files);
            bareTime = NowSeconds() - t;
        };
        if (run % 2 == 0) {
            timeOurs();
            timeBare();
        } else {
            timeBare();
            timeOurs();
        }
        if (!out.ok() || !bareOk) {
            Print(L"copy failed at " + out.path);
            mover::DeleteTree(base);
            return 1;
        }
        ours = std::min(ours, oursTime);
        bare = std::min(bare, bareTime);
        mover::DeleteTree(a);
        mover::DeleteTree(b);
    }
    mover::DeleteTree(base);
    Print(L"tree: " + std::to_wstring(count) + L" files, " + std::to_wstring(mib) + L" MiB; best of " +
          std::to_wstring(runs));
    Print(L"verified copy " + std::to_wstring(ours * 1000) + L" ms");
    Print(L"CopyFileW loop " + std::to_wstring(bare * 1000) + L" ms");
    Print(L"ratio " + std::to_wstring(bare > 0 ? ours / bare : 0.0));
    return 0;
});

}  // namespace
