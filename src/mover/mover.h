#pragma once
// The program mover: moves an installed program's folder to another NTFS disk
// and leaves a junction at the old path, so the program keeps working under
// its registered path; and moves it back.
//
// The order makes sure one side is always whole: the copy is verified (every
// file with its size) before the original is touched; the original is renamed
// aside in its own folder (atomic) rather than deleted; the junction is made;
// the move is recorded; only then the renamed original is deleted. Every step
// is recorded in "MovedAppList" first, with a "State" key older readers ignore,
// so an interrupted move is found and finished or rolled back by Recover().
//
// Everything the engine touches is a parameter: the record file, the target
// drives, the link calls (a test stands in where the file system cannot make
// junctions), the protected folders, and a hook called after each step.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "inventory/inventory.h"
#include "mover/junction.h"

namespace kestrel::mover {

// One row of either list of the mover's page.
struct tAG_MovedAppData {
    bool Moved = false;
    int64_t ProgramSize = -1;   // bytes; -1 unknown
    int32_t IconIndex = -1;
    std::wstring DisplayName;
    std::wstring UninstallString;
    std::wstring IconFile;
    std::wstring Publisher;
    std::wstring SourcePath;    // no trailing "\"
    std::wstring MoveToPath;    // a moved program's folder on the other disk; a drive row's root "X:\"
    std::wstring InstallDate;
    double MoveDateTime = 0;
};

// Row of a program in the inventory (size from the inventory, folder without "\").
tAG_MovedAppData RowFromInventory(const inventory::tAG_UnInstData& record);

enum MoveStateValue : uint8_t {
    kMoveIdle = 0,
    kMoveWaitTo = 1,
    kMoveWaitBack = 2,
    kMoveCopyingTo = 3,
    kMoveCopyingBack = 4,
    kMoveRollingBack = 5,
    kMoveFinished = 6,
};

enum MoveErrorCodeValue : int {
    kMoveOk = 0,
    kErrNoNtfsDisk = 1,
    kErrNoSpace = 3,
    kErrFileInUse = 4,
    kErrCopyFailed = 5,
    kErrDeleteSource = 6,
    kErrCreateFolder = 7,
    kErrCreateLink = 8,
    kErrCancelled = 9,
    kErrHoldsLink = 10,      // the program's folder holds a link: never copied through
    kErrNameRecorded = 11,   // another program of that name is recorded as moved
    kErrNotMovable = 12,     // a protected folder, or one that holds one
};

// The message of a code ("%S" replaced by path) and its short title.
std::wstring MoveErrorText(int code, bool back, const std::wstring& path);
std::wstring MoveErrorTitle(int code, bool back);

// What the moving window shows: written by the engine, read by the window's
// timer. The cancel request is the one input the engine polls.
class MoveStatus {
public:
    std::atomic<uint8_t> MoveState{kMoveIdle};
    std::atomic<int> MoveErrorCode{kMoveOk};
    std::atomic<bool> MoveBackFlag{false};
    StopFlag CancelRequested{false};

    void SetCurrentMovePath(const std::wstring& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    std::wstring CurrentMovePath() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }
    void Reset() {
        MoveState = kMoveIdle;
        MoveErrorCode = kMoveOk;
        CancelRequested = false;
        SetCurrentMovePath(L"");
    }

private:
    mutable std::mutex mutex_;
    std::wstring path_;
};

// The process's one status, shared by the remover's page and the moving window.
MoveStatus& SharedMoveStatus();

// ------------------------------------------------------------ what may be moved

// The location alone: a full path longer than a drive root, on the Windows
// folder's drive, not inside Windows, and neither a protected folder (program
// folders, Common Files, ProgramData, Users, a profile, any known folder) nor
// one that holds one.
bool IsMovableLocation(const std::wstring& path, const PathPolicy& policy = PathPolicy::System());
// A movable location that is an existing folder and not itself a link.
bool IsMovableFolder(const std::wstring& path, const PathPolicy& policy = PathPolicy::System());

// "X:\" of every fixed drive whose file system is NTFS, in drive order, except
// the Windows folder's drive: what the product offers as targets.
std::vector<std::wstring> NtfsDriveRoots();
// "X:\" is a fixed NTFS drive other than the Windows folder's.
bool IsTargetDrive(const std::wstring& root);
// Free bytes available to the caller on the drive; -1 when they cannot be read.
int64_t DiskFreeBytes(const std::wstring& root);

// ------------------------------------------------------------ the record

inline constexpr wchar_t kMovedListSection[] = L"AppMovedList";
inline constexpr wchar_t kMoveFolderName[] = L"RUzuvaziraro Programs";

std::wstring DefaultMovedAppListFile();   // "MovedAppList" beside the executable

// One program's section. State: "" or "moved" for a finished move; the others
// name the step an unfinished move or move back reached.
struct MoveRecord {
    tAG_MovedAppData Data;
    bool Listed = false;        // "AppMovedList" holds true for it
    std::wstring State;
    std::wstring AsidePath;     // where the original waits during a move
    std::wstring TempPath;      // where the copy back is built during a move back
};

namespace state {
inline constexpr wchar_t kCopying[] = L"copying";
inline constexpr wchar_t kCopied[] = L"copied";
inline constexpr wchar_t kAside[] = L"aside";
inline constexpr wchar_t kLinked[] = L"linked";
inline constexpr wchar_t kMoved[] = L"moved";
inline constexpr wchar_t kReturning[] = L"returning";
inline constexpr wchar_t kReturnCopied[] = L"return-copied";
inline constexpr wchar_t kReturned[] = L"returned";
}  // namespace state

class MovedAppList {
public:
    explicit MovedAppList(std::wstring file = DefaultMovedAppListFile()) : file_(std::move(file)) {}
    const std::wstring& File() const noexcept { return file_; }

    std::vector<std::wstring> ListedNames() const;          // keys of "AppMovedList" that are true
    std::vector<MoveRecord> Records() const;                 // every program section
    std::optional<MoveRecord> Find(const std::wstring& displayName) const;
    bool Write(const MoveRecord& record) const;              // the section and the listed flag
    bool SetState(const std::wstring& displayName, const std::wstring& state) const;
    bool Erase(const std::wstring& displayName) const;       // section and key

private:
    std::wstring file_;
};

// ------------------------------------------------------------ moving

enum class MoveStep {
    Recorded,        // the record of the move is written
    Copied,          // the copy exists and is verified
    SourceAside,     // the original is renamed aside
    Linked,          // the junction stands and the move is recorded as done
    Completed,       // the renamed original is deleted
    BackRecorded,
    BackCopied,      // the copy back exists (temporary folder) and is verified
    LinkRemoved,
    Swapped,         // the copy back has the program's own name
    BackCompleted,
};
const wchar_t* MoveStepName(MoveStep step);

struct MoveResult {
    int code = kMoveOk;
    std::wstring path;       // the file or folder the code speaks of
    DWORD error = 0;         // the system's error, where one caused it
    bool stopped = false;    // the step hook stopped the run
    std::wstring leftover;   // a finished move whose renamed original could not be deleted yet
    std::wstring destination;
    bool ok() const noexcept { return code == kMoveOk && !stopped; }
};

struct MoverOptions {
    std::wstring recordFile = DefaultMovedAppListFile();
    std::vector<std::wstring> targetDrives;     // "X:\" roots to choose from
    LinkOps* links = nullptr;                   // null: the file system's own
    const PathPolicy* policy = nullptr;         // null: PathPolicy::System()
    MoveStatus* status = nullptr;               // null: SharedMoveStatus()
    // Called after each step; false stops the run right there, as a crash
    // would (no rollback), so a test can check what Recover() makes of it.
    std::function<bool(MoveStep)> stepHook;
    // Called between entries of the long walks (a window pumps its messages here).
    std::function<void()> pump;
};

struct RecoveryOutcome {
    enum Kind { Finished, RolledBack, Unresolved };
    std::wstring DisplayName;
    Kind kind = Unresolved;
    std::wstring detail;
};

class ProgramMover {
public:
    explicit ProgramMover(MoverOptions options);

    MoveResult MoveProgramTo(tAG_MovedAppData row);
    MoveResult MoveProgramBack(const tAG_MovedAppData& row);
    // Finishes or rolls back every move or move back the record shows unfinished.
    std::vector<RecoveryOutcome> Recover();

    const MovedAppList& Record() const noexcept { return list_; }
    MoveStatus& Status() const noexcept { return *status_; }
    LinkOps& Links() const noexcept { return *links_; }

private:
    MoveResult Fail(MoveResult r, int code, const std::wstring& path, DWORD error = 0);
    bool Step(MoveStep step);
    void Progress(const std::wstring& path);
    RecoveryOutcome RecoverTo(const MoveRecord& record);
    RecoveryOutcome RecoverBack(const MoveRecord& record);

    MoverOptions options_;
    MovedAppList list_;
    LinkOps* links_;
    const PathPolicy* policy_;
    MoveStatus* status_;
};

// Where a folder goes while a move is under way, beside it in its own folder.
std::wstring AsidePathFor(const std::wstring& source);
std::wstring ReturnPathFor(const std::wstring& source);

// ------------------------------------------------------------ the page's lists

struct DriveRow {
    std::wstring Root;                          // "X:\"
    std::vector<tAG_MovedAppData> Programs;
};

struct MoverLists {
    std::vector<tAG_MovedAppData> Installed;
    std::vector<DriveRow> Drives;
};

// Installed rows: programs whose folder is a movable folder and which are not
// recorded as moved. Moved rows: programs recorded as moved from exactly their
// install folder, under the drive row of their new place (drive rows for
// every target drive first, then any other drive a move went to).
MoverLists FillMoverLists(const inventory::ProgramList& programs, const MovedAppList& record,
                          const std::vector<std::wstring>& driveRoots, const PathPolicy& policy = PathPolicy::System());

// Measures each folder in order, off the calling thread; each run has its own
// sizes (-1 until measured), so a refill never replaces them under it.
class MoverSizeThread {
public:
    explicit MoverSizeThread(std::vector<std::wstring> folders);
    ~MoverSizeThread();
    MoverSizeThread(const MoverSizeThread&) = delete;
    MoverSizeThread& operator=(const MoverSizeThread&) = delete;

    int64_t Size(size_t index) const;
    size_t Count() const noexcept { return folders_.size(); }
    void Stop() noexcept { stop_ = true; }
    void Join();
    bool Finished() const noexcept { return finished_.load(); }

private:
    std::vector<std::wstring> folders_;
    std::unique_ptr<std::atomic<int64_t>[]> sizes_;
    StopFlag stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace kestrel::mover
