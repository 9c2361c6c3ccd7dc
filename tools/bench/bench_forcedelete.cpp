// kestrel-bench forcedelete [--files N] [--rounds R]
// Makes a tree of N files (default 20,000; 100 per folder, ten folders per
// part) and deletes it through ForceDeletePaths, which opens every item
// itself to make sure it is not a link before it deletes it. In the same run
// the same tree, made again, goes through a bare baseline: a FindFirstFileW
// walk with DeleteFileW per file and RemoveDirectoryW per folder. Prints the
// ratio of the best rounds (goal <= 2.0) as "ratio <n>".
#include <windows.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "core/helpers.h"
#include "force/force_delete.h"
#include "platform/files.h"

namespace {

using namespace kestrel;
using kestrel::bench::NowSeconds;
using kestrel::bench::Print;

std::wstring TreeFolder() { return TempFolder() + L"\\Kestrel Bench Force Delete"; }

bool MakeTree(long long files) {
    const std::wstring top = TreeFolder();
    for (long long i = 0; i < files; ++i) {
        const std::wstring sub = top + L"\\part" + std::to_wstring(i / 1000) + L"\\set" + std::to_wstring(i / 100);
        if (i % 100 == 0 && !CreateFolderTree(sub)) return false;
        const std::string data = "force bench " + std::to_string(i);
        if (!WriteFileBytes(sub + L"\\file" + std::to_wstring(i) + L".dat", data.data(), data.size())) return false;
    }
    return true;
}

void BareDelete(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) BareDelete(path);
            else DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

kestrel::bench::BenchRegistrar forcedelete(L"forcedelete", [](const std::vector<std::wstring>& args) {
    const long long files = kestrel::bench::ArgNumber(args, L"--files", 20000);
    const long long rounds = kestrel::bench::ArgNumber(args, L"--rounds", 3);
    double best = 1e9, bareBest = 1e9;
    size_t items = 0;
    for (long long r = 0; r < rounds; ++r) {
        DeleteFolderTree(TreeFolder());
        if (!MakeTree(files)) {
            Print(L"forcedelete bench: could not make the tree");
            return 1;
        }
        const double t0 = NowSeconds();
        const ForceReport report = ForceDeletePaths({TreeFolder()});
        best = std::min(best, NowSeconds() - t0);
        items = report.items.size();
        if (!report.AllGone() || PathExists(TreeFolder())) {
            Print(L"forcedelete bench: the forced delete left items behind");
            return 1;
        }
        if (!MakeTree(files)) {
            Print(L"forcedelete bench: could not make the tree");
            return 1;
        }
        const double t1 = NowSeconds();
        BareDelete(TreeFolder());
        bareBest = std::min(bareBest, NowSeconds() - t1);
        if (PathExists(TreeFolder())) {
            Print(L"forcedelete bench: the bare walk left items behind");
            return 1;
        }
    }
    const double ratio = bareBest > 0 ? best / bareBest : 0.0;
    Print(L"files: " + std::to_wstring(files) + L", rounds: " + std::to_wstring(rounds) + L", items reported: " +
          std::to_wstring(items));
    Print(L"forced delete: " + std::to_wstring(best * 1000) + L" ms");
    Print(L"baseline (FindFirstFileW walk, DeleteFileW, RemoveDirectoryW): " + std::to_wstring(bareBest * 1000) + L" ms");
    Print(L"ratio " + std::to_wstring(ratio) + L" (goal <= 2.0)");
    return 0;
});

}  // namespace
