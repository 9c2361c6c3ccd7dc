// kestrel-bench regexport: our registration-file export of a whole key against
// the registry editor's own export of the same key, measured side by side.
// Options: --runs N (default 3; the best run of each counts).
#include <windows.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "platform/files.h"
#include "scan/regfile.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// Exports one large key with ExportRegistry and again through a regedit process, one after the
// other in each run, and keeps the fastest time of each. RunRegedit waits for the process to end,
// so its time includes starting it; it returns the exit code, or -1 if the process cannot be
// started, and anything but 0 ends the benchmark. Both file sizes are read for the report before
// the files are deleted.
int RunRegedit(const std::wstring& file, const std::wstring& key) {
    // The file name is quoted because the temp path may contain spaces. CreateProcessW may write
    // to its command line, so it gets this string's own buffer.
    std::wstring cmd = L"regedit /e \"" + file + L"\" " + key;
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Gives 0 when the attributes cannot be read. The high half is widened before the shift, as
// shifting a 32-bit value by 32 is undefined; a high half of 1 and a low half of 0 make
// 4,294,967,296.
unsigned long long SizeOf(const std::wstring& file) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &d)) return 0;
    return (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

BenchRegistrar regexport(L"regexport", [](const std::vector<std::wstring>& args) {
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\Software\\Classes";
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring ours = std::wstring(temp) + L"kestrel-bench-ours.reg";
    const std::wstring theirs = std::wstring(temp) + L"kestrel-bench-regedit.reg";
    double best = 1e30, baseline = 1e30;
    for (long long i = 0; i < runs; ++i) {
        double t0 = NowSeconds();
        if (!ExportRegistry(ours, {RegExportEntry::WholeKey(key)})) {
            Print(L"export failed");
            return 1;
        }
        double t1 = NowSeconds();
        int rc = RunRegedit(theirs, key);
        double t2 = NowSeconds();
        if (rc != 0) {
            Print(L"regedit /e failed: " + std::to_wstring(rc));
            return 1;
        }
        best = std::min(best, t1 - t0);
        baseline = std::min(baseline, t2 - t1);
    }
    Print(L"key " + key + L", best of " + std::to_wstring(runs));
    Print(L"ours    " + std::to_wstring(best * 1000) + L" ms, " + std::to_wstring(SizeOf(ours)) + L" bytes");
    Print(L"regedit " + std::to_wstring(baseline * 1000) + L" ms, " + std::to_wstring(SizeOf(theirs)) + L" bytes");
    ::DeleteFileW(ours.c_str());
    ::DeleteFileW(theirs.c_str());
    Print(L"ratio " + std::to_wstring(baseline > 0 ? best / baseline : 0.0));
    return 0;
});

}  // namespace
