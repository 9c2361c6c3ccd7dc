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
#include <unordered_set>
#include <vector>

#include "platform/handle.h"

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

// The stored name of a file in a folder set: its own name, or that name + "_1",
// "_2"... so that nothing in setFolder (with trailing "\\") or among used
// (upper-cased names already given out) has it; an empty setFolder consults
// only used (a set folder made for this run). The name is added to used.
std::wstring UniqueStoredName(const std::wstring& setFolder, const std::wstring& name,
                              std::unordered_set<std::wstring>& used);

// Puts one file into a set under target: moved (cheap within a volume), or
// copied, never over an existing file, when it will not move. moved tells
// whether the original is gone already. False with the error (a sharing
// violation of the move wins over the copy's error) when it is in the set by
// neither; a link is never copied (that would read its target).
bool StoreFileInSet(const std::wstring& path, const std::wstring& target, bool& moved, DWORD& error);

// A folder backup set that a tool fills file by file before it deletes them,
// in the layout of a removal's folder set (folder S, its list S\S.Info, the
// files beside it), so that the Restore Center and "kestrel restore" put them
// back. Nothing is written until the first Store; the set is named
// base + " (" + FileStampNow() + ")" (cleaned), numbered when taken.
class FileBackupSet {
public:
    FileBackupSet(std::wstring backupDir, std::wstring base);
    ~FileBackupSet();
    FileBackupSet(const FileBackupSet&) = delete;
    FileBackupSet& operator=(const FileBackupSet&) = delete;

    // Moves (or copies) the file into the set, its ".Info" line written
    // first. False with the error when the file has no backup: the caller
    // keeps it. moved: the original is gone already.
    bool Store(const std::wstring& path, bool& moved, DWORD& error);
    // The set folder (backupDir + S); empty while nothing was stored.
    // Moves a whole folder (or file) into the set in one step, never copied:
    // cheap within a volume. False with the error when it did not move.
    bool StoreMoved(const std::wstring& path, DWORD& error);
    // Takes the last stored file out of the set again (its copy and its
    // line), for a copy whose original then would not go.
    void DropLast();
    // An empty stand-in for a folder that is about to go, so that even an
    // empty folder comes back (a restore merges it into one made again).
    bool StoreFolder(const std::wstring& path, DWORD& error);
    const std::wstring& Folder() const { return folder_; }
    // The name "kestrel restore" takes (S); empty while nothing was stored.
    const std::wstring& Name() const { return name_; }
    size_t Count() const { return count_; }
    // Closes the list; a set that holds nothing is removed again.
    void Close();

private:
    bool Open(DWORD& error);
    bool AppendLine(const std::wstring& stored, const std::wstring& path);
    void DropLastLine();
    std::wstring backupDir_, base_, folder_, name_;
    UniqueFile info_;
    std::unordered_set<std::wstring> used_;
    size_t count_ = 0;
    bool failed_ = false;
    DWORD openError_ = 0;
    LARGE_INTEGER lastLineAt_{};
    std::wstring lastStored_;   // the set's copy of the last file stored
};

// The record of a removal with uncompressed file backup: section "Smart Deleted
// File", key backupBase + ".Info", value "1", in recordFolder + "BackupRecord.ini"
// (a UTF-16 file, so non-ASCII paths survive). False when nothing was written.
bool WriteBackupRecord(const std::wstring& recordFolder, const std::wstring& backupBase);
// The record folder that belongs to a backup folder: "...\BackUpDir\Zedur Edad\"
// gives "...\BackUpDir\FileDelBk\"; any other folder F gives F + "FileDelBk\".
std::wstring BackupRecordFolderFor(const std::wstring& backupDir);

}  // namespace kestrel
