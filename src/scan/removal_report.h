#pragma once
// What a removal did with each item it was given (done, missing, kept and why),
// and the settings it runs with. TAIScanTask::Delete fills the report; the
// console prints it, windows show it, tests assert it.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

class RemovalRun;   // the executor of a running removal (removal.h)

enum class RemovalItemKind : uint8_t { Registry, Service, File };

enum class RemovalStatus : uint8_t {
    Done,      // backed up as asked and removed
    Missing,   // the system said "not found" before anything was done
    Kept,      // still there; `reason` says why
};

enum class KeptReason : uint8_t {
    None,
    BackupFailed,       // its backup could not be made (or the item could not be examined)
    ExportIncomplete,   // the registry export could not read it whole
    DeleteFailed,       // backed up, but the delete failed
    NotStopped,         // a service that did not reach the stopped state in time
    InUse,              // another process holds it
    Protected,          // a protected folder, one that holds one, a drive root, a never-target or the backup folder
    Link,               // a link (reparse point) or reached through one: never followed
    Cancelled,          // the removal was stopped before its turn
    NotHandled,         // the host did not hand it to RemoveWithBackup
};

struct RemovalItem {
    RemovalItemKind kind = RemovalItemKind::File;
    std::wstring path;        // registry: root name + "\" + key path; service: its name; file: the full path
    std::wstring valueName;   // registry one-value entries
    bool wholeKey = false;    // registry: the entry is a whole key
    RemovalStatus status = RemovalStatus::Kept;
    KeptReason reason = KeptReason::None;
    DWORD error = 0;          // the Win32 error behind a failure, 0 when there is none
};

struct RemovalTotals {
    size_t done = 0;
    size_t missing = 0;
    size_t kept = 0;
};

struct RemovalReport {
    std::vector<RemovalItem> items;       // registry entries, services, files, in the order handled
    std::wstring setPath;                 // BackupDir + set path (no extension) when a set was written
    bool backupFolderFailed = false;      // the set could not be made: nothing was removed
    bool registryExportFailed = false;    // the export file could not be written: no registry entry was removed
    std::vector<std::wstring> filesInUse; // still in use after the host answered the announcement (code 6): kept

    RemovalTotals Totals() const;
    // Nothing kept (missing items count as removed).
    bool AllRemoved() const { return Totals().kept == 0 && !backupFolderFailed; }
};

const wchar_t* RemovalStatusText(RemovalStatus status);   // "done", "missing", "kept"
const wchar_t* KeptReasonText(KeptReason reason);         // "backup failed", "in use", ...
const wchar_t* RemovalItemKindText(RemovalItemKind kind); // "registry", "service", "file"
// One line for people: "kept (delete failed, error 5): HKEY_...\Key [Value]".
std::wstring DescribeRemovalItem(const RemovalItem& item);

// How a removal goes about its work; the product keeps the defaults.
struct RemovalOptions {
    // How long a service is given to reach the stopped state.
    DWORD serviceStopTimeoutMs = 5000;
    // Moves a whole folder into the set in one step; null: a rename on the same
    // volume. A folder that does not move whole is taken item by item.
    std::function<bool(const std::wstring& from, const std::wstring& to)> moveFolder;
};

}  // namespace kestrel
