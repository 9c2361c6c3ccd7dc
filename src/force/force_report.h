#pragma once
// What the forced deletion and the shredder did with each file, folder and
// link they met: deleted, pending restart (renamed aside and scheduled for
// the next start), missing, or kept and why. Windows show it, the console
// prints it, tests assert it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

enum class ForceOutcome : uint8_t {
    Deleted,          // gone now
    PendingRestart,   // held by a running program: goes at the next start of Windows
    Missing,          // not there when its turn came
    Kept,             // still there; `reason` says why
};

enum class ForceKeptReason : uint8_t {
    None,
    Protected,     // a drive root, a protected folder or one that holds one
    Link,          // a link whose removal could reach its target: left alone
    AccessDenied,  // denied even after taking ownership (or force was off)
    InUse,         // held by another program and could not be scheduled
    NotEmpty,      // a folder that still holds kept items
    Compressed,    // compressed, sparse or encrypted: an overwrite would not reach the old clusters
    VerifyFailed,  // the read-back of an overwrite pass differed
    Failed,        // another error (see `error`)
    Stopped,       // the run was stopped before its turn
    BackupFailed,  // it could not be put into the run's backup set, so it stays
};

struct ForceItem {
    std::wstring path;
    bool folder = false;
    bool link = false;
    ForceOutcome outcome = ForceOutcome::Kept;
    ForceKeptReason reason = ForceKeptReason::None;
    DWORD error = 0;             // the Win32 error behind a failure, 0 when none
    bool tookOwnership = false;  // access was denied and ownership was taken
};

struct ForceTotals {
    size_t deleted = 0, pending = 0, missing = 0, kept = 0;
};

struct ForceReport {
    std::vector<ForceItem> items;   // in the order handled (a folder after its contents)
    bool stopped = false;
    // The folder of the backup set the run wrote (its last component is the
    // name "kestrel restore" takes); empty when nothing was backed up.
    std::wstring backupSet;

    ForceTotals Totals() const;
    // Nothing kept and nothing left for a restart.
    bool AllGone() const {
        const ForceTotals t = Totals();
        return t.kept == 0 && t.pending == 0;
    }
};

const wchar_t* ForceOutcomeText(ForceOutcome outcome);     // "deleted", "pending restart", "missing", "kept"
const wchar_t* ForceKeptReasonText(ForceKeptReason reason); // "access denied", "in use", ...
// One line for people: "kept (in use, error 32): C:\x\a.dll".
std::wstring DescribeForceItem(const ForceItem& item);

}  // namespace kestrel
