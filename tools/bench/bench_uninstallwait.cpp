// kestrel-bench uninstallwait: the uninstall runner waiting for a process tree
// that lives 3 s (a parent that starts a child and exits at once, the child
// living on, as a relaunching uninstaller does) against a bare
// WaitForSingleObject on one process that lives 3 s, measured side by side.
// Prints both walls, the runner's own processor time as a share of its wall,
// and last "ratio <runner wall / bare wall>". Goals: ratio <= 1.05, share <= 1%.
// Options: --runs N (default 2; the best of each counts), --ms M (default 3000).
// The benchmark plays both programs itself: "--tree-parent M" and
// "--alone M" live M ms from their own start; "--until T" sleeps to a clock time.
#include <windows.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "inventory/uninstall_runner.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

ULONGLONG FileTimeValue(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// This process's creation time in 100 ns units of the system clock.
ULONGLONG CreatedAt() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return FileTimeValue(created);
}

void SleepUntil(ULONGLONG deadline) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const ULONGLONG n = FileTimeValue(now);
    if (deadline > n) ::Sleep(static_cast<DWORD>((deadline - n) / 10000));
}

std::wstring Self() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::wstring(path, n);
}

bool Start(const std::wstring& args, PROCESS_INFORMATION& pi) {
    std::wstring cmd = L"\"" + Self() + L"\" uninstallwait " + args;
    STARTUPINFOW si{sizeof si};
    return ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
}

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return static_cast<double>(FileTimeValue(kernel) + FileTimeValue(user)) / 1e7;
}

BenchRegistrar uninstallwait(L"uninstallwait", [](const std::vector<std::wstring>& args) {
    // The played parts.
    if (const long long until = ArgNumber(args, L"--until", 0)) {
        SleepUntil(static_cast<ULONGLONG>(until));
        return 0;
    }
    if (const long long ms = ArgNumber(args, L"--alone", 0)) {
        SleepUntil(CreatedAt() + static_cast<ULONGLONG>(ms) * 10000);
        return 0;
    }
    if (const long long ms = ArgNumber(args, L"--tree-parent", 0)) {
        PROCESS_INFORMATION pi{};
        if (!Start(L"--until " + std::to_wstring(CreatedAt() + static_cast<ULONGLONG>(ms) * 10000), pi)) return 1;
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        return 0;   // at once: the child lives on
    }

    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 2));
    const long long ms = std::max(100LL, ArgNumber(args, L"--ms", 3000));
    double bestRunner = 1e30, bestBare = 1e30, runnerCpuShare = 0, runnerCpu = 0;
    size_t waitedFor = 0;
    for (long long i = 0; i < runs; ++i) {
        inventory::UninstallRunOptions o;
        o.CommandLine = L"\"" + Self() + L"\" uninstallwait --tree-parent " + std::to_wstring(ms);
        o.Hidden = true;
        const double c0 = CpuSeconds();
        const double t0 = NowSeconds();
        const inventory::UninstallRunResult r = inventory::RunUninstaller(o);
        const double t1 = NowSeconds();
        const double c1 = CpuSeconds();
        if (r.Outcome != inventory::WaitOutcome::Finished) {
            Print(L"the runner did not finish: " + r.ErrorText);
            return 1;
        }
        if (t1 - t0 < bestRunner) {
            bestRunner = t1 - t0;
            runnerCpu = c1 - c0;
            runnerCpuShare = runnerCpu / (t1 - t0) * 100.0;
            waitedFor = r.Processes.size();
        }

        PROCESS_INFORMATION pi{};
        const double b0 = NowSeconds();
        if (!Start(L"--alone " + std::to_wstring(ms), pi)) {
            Print(L"the baseline process did not start");
            return 1;
        }
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        const double b1 = NowSeconds();
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        bestBare = std::min(bestBare, b1 - b0);
    }
    wchar_t line[256];
    swprintf(line, 256, L"runner: %.3f s for a tree of %zu processes living %lld ms (best of %lld)", bestRunner,
             waitedFor, ms, runs);
    Print(line);
    swprintf(line, 256, L"bare WaitForSingleObject on one process: %.3f s", bestBare);
    Print(line);
    // The processor clock may move in steps (10 ms under Wine): 0 means below one step.
    swprintf(line, 256, L"runner processor time: %.1f ms, %.3f%% of its wall time (goal <= 1%%)", runnerCpu * 1000.0,
             runnerCpuShare);
    Print(line);
    swprintf(line, 256, L"ratio %.3f", bestRunner / bestBare);
    Print(line);
    return 0;
});

}  // namespace
