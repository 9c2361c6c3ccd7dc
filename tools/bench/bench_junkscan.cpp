// kestrel-bench junkscan: the junk scan's temporary-files group over a made
// folder tree of --files files (default 100,000, all old enough to be junk),
// against a bare FindFirstFileExW walk of the same tree that opens each file
// once. Options: --files N, --runs N (best run counts).
#include <windows.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "cleaner/junk_scan.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// Starts from a deleted tree, so files left by an earlier run with a larger count can't raise the
// number the scan finds.
bool BuildTree(const std::wstring& root, long long files) {
    DeleteFolderTree(root);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts 100 ns units, so 36000000000 is one hour and the files are dated three days
    // back. The sum is done on the 64-bit QuadPart because a borrow has to carry from the low half
    // into the high one.
    t.QuadPart -= 72ULL * 36000000000ULL;
    const FILETIME old{t.LowPart, t.HighPart};
    for (long long i = 0; i < files; ++i) {
        // A thousand files go in each folder: file 2500 is d2\f2500.tmp. The folder is made only
        // when i is a multiple of 1000, before its first file.
        const std::wstring folder = root + L"\\d" + std::to_wstring(i / 1000);
        if (i % 1000 == 0 && !CreateFolderTree(folder)) return false;
        UniqueFile f(::CreateFileW((folder + L"\\f" + std::to_wstring(i) + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr));
        if (!f) return false;
        // The old time has to be set after the write, because writing would move the last-write
        // time to now.
        DWORD written = 0;
        ::WriteFile(f.get(), "junk", 4, &written, nullptr);
        ::SetFileTime(f.get(), nullptr, nullptr, &old);
    }
    return true;
}

// Adds to the caller's counter and doesn't reset it, which lets the recursion share one total.
// Files that can't be opened are not counted.
void BareWalk(const std::wstring& folder, long long& files) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return;
    do {
        const std::wstring name = fd.cFileName;
        // Following these two entries would recurse without end. In a do-while loop, continue
        // still runs FindNextFileW, so the walk moves on.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            BareWalk(path, files);
            continue;
        }
        UniqueFile f(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        if (f) ++files;
    } while (::FindNextFileW(find.get(), &fd));
}

BenchRegistrar junkscan(L"junkscan", [](const std::vector<std::wstring>& args) {
    const long long files = std::max(1LL, ArgNumber(args, L"--files", 100000));
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    const std::wstring root = TempFolder() + L"\\kestrel-bench-junk";
    const double b0 = NowSeconds();
    if (!BuildTree(root, files)) {
        Print(L"could not build the tree");
        return 1;
    }
    Print(L"tree: " + std::to_wstring(files) + L" files (built in " + std::to_wstring(NowSeconds() - b0) + L" s)");
    double best = 1e30, baseline = 1e30;
    long long found = 0, opened = 0;
    for (long long r = 0; r < runs; ++r) {
        // A new task per run keeps one run's results out of the next. BuildTree makes no folder
        // called no-windows, so that path gives the scan nothing to list.
        TJunkScanTask task;
        task.Places = JunkPlaces{};
        task.Places.tempDir = root;
        task.Places.windowsDir = root + L"\\no-windows";
        task.SelectGroup(1, true);
        double t0 = NowSeconds();
        task.Scan({});
        double t1 = NowSeconds();
        found = task.ItemCount;
        // BareWalk only adds, so without this reset the second run would report double the count.
        opened = 0;
        BareWalk(root, opened);
        double t2 = NowSeconds();
        best = std::min(best, t1 - t0);
        baseline = std::min(baseline, t2 - t1);
    }
    DeleteFolderTree(root);
    Print(L"scan     " + std::to_wstring(best * 1000) + L" ms, " + std::to_wstring(found) + L" files listed");
    Print(L"baseline " + std::to_wstring(baseline * 1000) + L" ms, " + std::to_wstring(opened) + L" files opened");
    // A time for a partial listing can't be compared with the full walk, so a wrong count fails
    // the run before a ratio is printed.
    if (found != files) {
        Print(L"the scan listed " + std::to_wstring(found) + L" of " + std::to_wstring(files) + L" junk files");
        return 1;
    }
    Print(L"ratio " + std::to_wstring(baseline > 0 ? best / baseline : 0.0));
    return 0;
});

}  // namespace
