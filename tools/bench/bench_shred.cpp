// kestrel-bench shred [--mib N] [--rounds R]
// Shreds a file of N MiB (default 256) at the Quick level with ShredFile
// (exclusive open, one pass, flush, rename, delete). In the same run the same
// file, made again, goes through a bare baseline: one overwrite in 1 MiB
// blocks followed by FlushFileBuffers and DeleteFileW. Prints the ratio of the
// best rounds (goal <= 1.3) as "ratio <n>".
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "force/shred.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

using namespace kestrel;
using kestrel::bench::NowSeconds;
using kestrel::bench::Print;

std::wstring BenchFile() { return TempFolder() + L"\\Kestrel Bench Shred.dat"; }

bool MakeFile(long long mib) {
    UniqueFile file(CreateFileW(BenchFile().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    std::vector<char> block(1 << 20, 'm');
    for (long long i = 0; i < mib; ++i)
        if (!WriteAll(file.get(), block.data(), block.size())) return false;
    return FlushFileBuffers(file.get()) != FALSE;
}

bool BareOverwrite() {
    {
        UniqueFile file(CreateFileW(BenchFile().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return false;
        LARGE_INTEGER size{};
        GetFileSizeEx(file.get(), &size);
        std::vector<char> block(1 << 20, 0);
        for (long long left = size.QuadPart; left > 0; left -= static_cast<long long>(block.size()))
            if (!WriteAll(file.get(), block.data(), static_cast<size_t>(std::min<long long>(left, block.size()))))
                return false;
        if (!FlushFileBuffers(file.get())) return false;
    }
    return DeleteFileW(BenchFile().c_str()) != FALSE;
}

kestrel::bench::BenchRegistrar shred(L"shred", [](const std::vector<std::wstring>& args) {
    const long long mib = kestrel::bench::ArgNumber(args, L"--mib", 256);
    const long long rounds = kestrel::bench::ArgNumber(args, L"--rounds", 3);
    double best = 1e9, bareBest = 1e9;
    for (long long r = 0; r < rounds; ++r) {
        if (!MakeFile(mib)) {
            Print(L"shred bench: could not make the file");
            return 1;
        }
        ShredOptions options;
        options.level = ShredLevel::Quick;
        const double t0 = NowSeconds();
        const ForceItem item = ShredFile(BenchFile(), options);
        best = std::min(best, NowSeconds() - t0);
        if (item.outcome != ForceOutcome::Deleted) {
            Print(L"shred bench: " + DescribeForceItem(item));
            return 1;
        }
        if (!MakeFile(mib)) {
            Print(L"shred bench: could not make the file");
            return 1;
        }
        const double t1 = NowSeconds();
        if (!BareOverwrite()) {
            Print(L"shred bench: the bare overwrite failed");
            return 1;
        }
        bareBest = std::min(bareBest, NowSeconds() - t1);
    }
    const double ratio = bareBest > 0 ? best / bareBest : 0.0;
    Print(L"file: " + std::to_wstring(mib) + L" MiB, rounds: " + std::to_wstring(rounds));
    Print(L"quick shred: " + std::to_wstring(best * 1000) + L" ms");
    Print(L"baseline (1 MiB overwrite, flush, delete): " + std::to_wstring(bareBest * 1000) + L" ms");
    Print(L"ratio " + std::to_wstring(ratio) + L" (goal <= 1.3)");
    return 0;
});

}  // namespace
