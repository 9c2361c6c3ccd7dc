#pragma once
// Running processes: the per-process records a process list shows, their
// refresh from the system's process information (processor use, user, memory),
// the texts and icons of a process list, which records it shows, and ending
// the programs that run from a given file (the files-in-use step of a removal).
// No window code: the process pages and the files-in-use window call this.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/helpers.h"

namespace kestrel {

// Icon index values of a record that are not image-list indexes.
inline constexpr int kProcessIconNotLookedUp = 2147483647;
inline constexpr int kProcessIconNone = 2147483646;

// One running process.
struct TProcessInfo {
    DWORD ProcessID = 0;
    std::wstring Name;          // image name; "[System Idle Process]" / "System" when the system gives none
    std::wstring Path;          // full path of the executable (empty when it cannot be read)
    std::wstring User;          // "domain/user", "user", or the account's SID text
    DWORD Stamp = 0;            // the refresh that last saw the process
    int IconIndex = kProcessIconNotLookedUp;
    int CPU = 0;                // percent since the previous refresh
    int64_t UserTime = 0;       // 100-ns units, at this refresh
    int64_t KernelTime = 0;
    VM_COUNTERS Memory{};       // WorkingSetSize is what a list shows
    DWORD SessionId = 0;
    int64_t CreateTime = 0;     // tells a reused process id from the process seen before
    // The executable's company name, read once for the list filter.
    std::optional<std::wstring> CompanyName;
};

// What a refresh remembers for the next one (one set per record list).
struct ProcessRefreshState {
    uint64_t PreviousSystemTime = 0;   // 100-ns units; 0 before the first refresh
    double Elapsed = 0;                // system time between the last two refreshes
    double PreviousSum = 0;            // processor times of all processes at the last refresh
};

// A host-owned record list: records keep their address for their process's
// lifetime (list rows point at them), in the order processes were first seen.
struct ProcessRecordList {
    std::vector<std::unique_ptr<TProcessInfo>> Records;
    ProcessRefreshState State;
    // Account names by SID text: one lookup per account, not per process and refresh.
    std::vector<std::pair<std::wstring, std::wstring>> AccountCache;

    TProcessInfo* Find(DWORD processId) const;
};

// One entry of the system's process information.
struct ProcessSample {
    DWORD ProcessID = 0;
    std::wstring Name;
    int64_t UserTime = 0;
    int64_t KernelTime = 0;
    int64_t CreateTime = 0;
    VM_COUNTERS Memory{};
    DWORD SessionId = 0;
};

// Every running process, from one query of the system's process information;
// nullopt when the query fails.
std::optional<std::vector<ProcessSample>> SampleProcesses();

// The executables of every running process that can be queried, canonical
// (each once). A running program's file counts as in use even where the file
// system lets it be opened (Wine lets a running image be opened and moved).
std::vector<std::wstring> RunningImagePaths();

// Processor use in percent of all processors as the list shows it:
// Round(busy / elapsed * 100 / processors + 0.5), halves to the even integer,
// clamped to 0..100. A zero elapsed time (or no processors) gives 0.
int ProcessorPercent(double busy, double elapsed, unsigned processors);

// Brings the list up to date with the samples taken at systemTime: known
// processes are updated in place, new ones appended (path and user looked up
// once), gone ones freed. The elapsed time is the difference of the system
// times of two refreshes (the first refresh shows 0 everywhere).
void MergeProcessSamples(ProcessRecordList& list, const std::vector<ProcessSample>& samples, uint64_t systemTime,
                         unsigned processors, DWORD stamp);

// One refresh from the system; a failed query leaves the list as it was (false).
bool RefreshProcessRecords(ProcessRecordList& list);

// Full path of a process's executable (QueryFullProcessImageNameW with
// limited-query rights: works for protected processes and any characters);
// empty when the process cannot be opened or queried.
std::wstring ProcessImagePath(DWORD processId);
std::wstring ProcessImagePath(HANDLE process);

struct AccountName {
    std::wstring user;
    std::wstring domain;   // empty when only the SID text could be given
};
// The account of a process's token; nullopt when the token cannot be read.
std::optional<AccountName> ProcessUserName(HANDLE process);

// "12,345 K": the digits of n grouped by threes, then " K".
std::wstring FormatKilobytes(uint64_t n);

// The columns of a process list, in order: "Image Name", "Process ID",
// "User Name", "CPU", "Mem Usage", "Location".
enum ProcessColumn : int { kColImageName = 0, kColProcessId, kColUserName, kColCpu, kColMemUsage, kColLocation };
std::wstring ProcessCellText(const TProcessInfo& record, int column);
// The image index of the first column; looks the icon up once (correcting the
// record's path on the way). 0 when the process has no icon. GUI thread.
int ProcessCellIcon(TProcessInfo& record);

// Whether process lists show the processes of Windows' own publisher too
// (false at start; the service manager's check box changes it). GUI thread.
bool ShowAllProcesses();
void SetShowAllProcesses(bool showAll);

// Reads the version information of a file (ReadVersionInfo by default).
using VersionInfoReader = std::function<bool(const std::wstring& file, VersionInfo& info)>;

// The rows of a process list: every record in order, unless showAll is off,
// when records whose executable says company "Microsoft Corporation" (any
// letter case) are left out; `selected` is the row of selectId, or -1.
struct ProcessListRows {
    std::vector<TProcessInfo*> rows;
    int selected = -1;
};
ProcessListRows FillProcessList(ProcessRecordList& list, DWORD selectId, bool showAll,
                                const VersionInfoReader& reader = {});
inline constexpr DWORD kNoProcessSelected = static_cast<DWORD>(-1);

// What TerminateByImagePath did, per process whose executable is the file.
struct TerminateReport {
    std::vector<DWORD> ended;                        // ended and gone
    std::vector<std::pair<DWORD, DWORD>> failed;     // process id, Win32 error
    std::vector<DWORD> otherSession;                 // running the file in another session: left alone
    bool snapshotFailed = false;
};
// Ends (exit code 1) every process of the session whose executable is `path`
// (any spelling of it), waiting until each is gone so the file is released;
// goes on past a process it cannot end. Never ends the calling process.
// session: whose processes may be ended; the caller's session by default.
TerminateReport TerminateByImagePath(const std::wstring& path, std::optional<DWORD> session = std::nullopt);

}  // namespace kestrel
