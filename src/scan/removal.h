#pragma once
// Removal with backup, in three steps: PlanRemoval says what will be exported,
// which services stopped and deleted, which registry entries deleted and which
// files moved, zipped or deleted, and the set's name; ExecuteRemoval carries the
// plan out (TAIScanTask::Delete runs both) and fills the task's Report item by
// item. The files go through the host: the task reports each with Interaction
// 255 and the host's callback calls RemoveWithBackup.
//
// A backup set in the backup folder (BackupDir):
//   S = program name + " (" + FileStampNow() + ")", cleaned of what a file
//       name may not hold; a name already taken gets " 2", " 3"... before ")"
//   folder backup: S\S.Reg, S\S.Info and the moved items in folder S
//   zip backup:    S.Reg and S.zip
//   no file backup: S.Reg only
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/zip.h"
#include "scan/leftover.h"
#include "scan/regfile.h"
#include "scan/removal_report.h"

namespace kestrel {

// The three texts of a Delete item notification (Interaction 255).
struct RemovalNotice {
    std::wstring path;         // the file or folder to remove (empty: nothing to do, progress only)
    std::wstring archive;      // BackupDir + P + ".zip"
    std::wstring moveTarget;   // BackupDir + S + "\" + stored name
};
RemovalNotice SplitRemovalNotice(const wchar_t* text);
// The paths of a files-in-use notification (Interaction 6 during Delete).
std::vector<std::wstring> SplitPathList(const wchar_t* text);

// A name that Windows takes as a file name as it is: each of <>:"/\|?* and
// control characters becomes "_", trailing dots and blanks go, a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also before an extension)
// gets a leading "_". Never empty ("_").
std::wstring CleanSetName(const std::wstring& name);

// Takes the first free set name from base ("Foo (stamp)"), then "Foo (stamp 2)",
// "Foo (stamp 3)"...: free means no folder S and no S.Reg, S.zip or S.Info in
// backupDir. The name is claimed atomically: in folder mode by creating folder
// S, otherwise by creating the files the set will write (S.Reg, S.zip) only
// if they do not exist. Empty when no name could be claimed.
std::wstring ReserveBackupSet(const std::wstring& backupDir, const std::wstring& base, bool folderMode, bool withReg,
                              bool withZip);

enum class FileAction : uint8_t { Move, Zip, Delete, Keep };

struct PlannedRegistryEntry {
    HKEY root = nullptr;
    std::wstring keyPath;
    std::wstring valueName;
    bool wholeKey = true;
    std::wstring service;      // a "Service / Driver" key: the service to stop and delete first
    std::wstring servicePath;  // that service's program file, when known
    bool onlyIfEmpty = false;  // a key a vendor's programs share: deleted only when nothing is left in it
};

struct PlannedFile {
    std::wstring path;
    FileAction action = FileAction::Delete;
    KeptReason keepReason = KeptReason::None;   // why, for Keep
    bool moveWhole = true;     // a folder with no link among its items may move into the set in one step
};

struct RemovalPlan {
    std::wstring setBase;      // "<cleaned name> (<stamp>)"; the set takes it or a numbered form
    bool folderMode = false;   // files move into folder S (set path S\S)
    bool zipMode = false;      // files go into S.zip
    bool exportRegistry = false;
    std::vector<PlannedRegistryEntry> registry;
    std::vector<RegExportEntry> exportList;   // one per registry entry, same order
    std::vector<PlannedFile> files;

    bool BacksUpFiles() const;
    bool NeedsSet() const { return (exportRegistry && !registry.empty()) || BacksUpFiles(); }
};

// Reads the task's items and options; changes nothing.
RemovalPlan PlanRemoval(const TAIScanTask& task);

// The state of a running removal, reached by RemoveWithBackup through the
// task's ActiveRemoval: the set's archive (opened once, closed at the end) and
// the report line of the file being handed over.
class RemovalRun {
public:
    RemovalRun(TAIScanTask& task, const RemovalPlan& plan);
    ~RemovalRun();
    RemovalRun(const RemovalRun&) = delete;
    RemovalRun& operator=(const RemovalRun&) = delete;

    // The archive of the set, opened on first use; null when it cannot be opened.
    ZipWriter* Archive(const std::wstring& path);
    ZipResult CloseArchive();
    size_t ArchiveEntries() const { return zipOpen_ ? zip_.EntryCount() : 0; }

    TAIScanTask& task;
    const RemovalPlan& plan;
    size_t current = SIZE_MAX;      // index in task.Report.items of the file handed over
    bool handled = false;           // RemoveWithBackup has dealt with it
    size_t currentFile = SIZE_MAX;  // index in plan.files of that file
    std::vector<size_t> deferred;   // folders still holding items at their turn
    std::vector<std::wstring> movedWhole;   // canonical paths of folders moved into the set in one step

private:
    ZipWriter zip_;
    std::wstring zipPath_;
    bool zipOpen_ = false;
    bool zipFailed_ = false;
};

// Carries the plan out and fills task.Report (and BackupBase, DeleteDone).
void ExecuteRemoval(TAIScanTask& task, const RemovalPlan& plan);

enum class RemoveOutcome {
    Removed,         // backed up as asked and gone
    Gone,            // nothing was there (or a folder moved whole took it already)
    FolderDeferred,  // a folder still holding items: removed once empty at the end
    Kept,            // left in place; the report line says why
};

// Backs up and deletes the item of the current notification, as the task's
// BackupFiles and ZipFiles say, and fills its report line. Never deletes a file
// whose backup failed; never follows a link; "access denied" is never "gone".
RemoveOutcome RemoveWithBackup(TAIScanTask& task);

// The record of a removal with uncompressed file backup: section "Smart Deleted
// File", key backupBase + ".Info", value "1", in recordFolder + "BackupRecord.ini"
// (a UTF-16 file, so non-ASCII paths survive). False when nothing was written.
bool WriteBackupRecord(const std::wstring& recordFolder, const std::wstring& backupBase);
// The record folder that belongs to a backup folder: "...\BackUpDir\Zedur Edad\"
// gives "...\BackUpDir\FileDelBk\"; any other folder F gives F + "FileDelBk\".
std::wstring BackupRecordFolderFor(const std::wstring& backupDir);

}  // namespace kestrel
