// kestrel-bench processes: one refresh of a new process record list (names,
// paths, users, times, memory) with --helpers running helper processes (default
// 70), against a bare process snapshot plus one image-path query per process,
// side by side. Options: --helpers N, --runs N (default 5; the best run counts).
// The helpers are copies of this program started with "--helper", which only sleep.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "scan/processes.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// The bare way: snapshot, then open each process and ask for its image path.
size_t BareSnapshotWithPaths() {
    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    size_t withPath = 0;
    wchar_t path[1024];
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        DWORD size = 1024;
        if (process && ::QueryFullProcessImageNameW(process.get(), 0, path, &size)) ++withPath;
    }
    return withPath;
}

BenchRegistrar processes(L"processes", [](const std::vector<std::wstring>& args) {
    if (std::find(args.begin(), args.end(), L"--helper") != args.end()) {
        ::Sleep(INFINITE);   // a helper: runs until the benchmark ends it
        return 0;
    }
    const long long helpers = std::clamp(ArgNumber(args, L"--helpers", 70), 0LL, 500LL);
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 5));

    std::vector<UniqueKernelHandle> started;
    for (long long i = 0; i < helpers; ++i) {
        std::wstring cmd = L"\"" + ExePath() + L"\" processes --helper";
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                              &pi)) {
            Print(L"cannot start helper " + std::to_wstring(i) + L": error " + std::to_wstring(::GetLastError()));
            break;
        }
        ::CloseHandle(pi.hThread);
        started.emplace_back(pi.hProcess);
    }
    auto endHelpers = [&] {
        for (auto& h : started) ::TerminateProcess(h.get(), 0);
        for (auto& h : started) ::WaitForSingleObject(h.get(), 5000);
    };
    if (static_cast<long long>(started.size()) != helpers) {
        endHelpers();
        return 1;
    }
    ::Sleep(500);   // let every helper finish starting

    double ours = 1e30, steady = 1e30, baseline = 1e30;
    size_t records = 0, bareWithPath = 0;
    for (long long i = 0; i < runs; ++i) {
        ProcessRecordList list;
        const double t0 = NowSeconds();
        const bool ok = RefreshProcessRecords(list);
        const double t1 = NowSeconds();
        bareWithPath = BareSnapshotWithPaths();
        const double t2 = NowSeconds();
        RefreshProcessRecords(list);   // a later refresh reuses the records
        const double t3 = NowSeconds();
        if (!ok) {
            Print(L"the process list cannot be read");
            endHelpers();
            return 1;
        }
        records = list.Records.size();
        ours = std::min(ours, t1 - t0);
        baseline = std::min(baseline, t2 - t1);
        steady = std::min(steady, t3 - t2);
    }
    endHelpers();

    Print(std::to_wstring(helpers) + L" helpers running, " + std::to_wstring(records) + L" processes listed, best of " +
          std::to_wstring(runs));
    Print(L"first refresh (new list)      " + std::to_wstring(ours * 1000) + L" ms");
    Print(L"later refresh (records kept)  " + std::to_wstring(steady * 1000) + L" ms");
    Print(L"snapshot + image paths (bare) " + std::to_wstring(baseline * 1000) + L" ms, " +
          std::to_wstring(bareWithPath) + L" paths");
    Print(L"ratio " + std::to_wstring(baseline > 0 ? ours / baseline : 0.0));
    return 0;
});

}  // namespace
