#pragma once
// Removal with backup: the host's half of TAIScanTask::Delete (the task deletes
// the registry entries and services itself and hands every file and folder to
// the host, which backs it up and deletes it), and the backup record.
//
// A backup set in the backup folder (BackupDir):
//   S = program name + " (" + FileStampNow() + ")"
//   folder backup: S\S.Reg, S\S.Info and the moved items in folder S
//   zip backup:    S.Reg and S.zip
//   no file backup: S.Reg only
#include <string>
#include <vector>

#include "scan/leftover.h"

namespace kestrel {

// The three texts of a Delete item notification (Interaction 255).
struct RemovalNotice {
    std::wstring path;         // the file or folder to remove
    std::wstring archive;      // BackupDir + P + ".zip"
    std::wstring moveTarget;   // BackupDir + S + "\" + stored name
};
RemovalNotice SplitRemovalNotice(const wchar_t* text);
// The paths of a files-in-use notification (Interaction 6 during Delete).
std::vector<std::wstring> SplitPathList(const wchar_t* text);

enum class RemoveOutcome {
    Removed,         // backed up as asked and gone
    Gone,            // nothing was there any more (a folder moved before it, say)
    FolderDeferred,  // a folder still holding items: removed once empty at the end
    BackupFailed,    // left in place: its backup could not be made
    DeleteFailed,    // backed up, but could not be deleted
};

// Backs up and deletes the item of the current notification, as the task's
// BackupFiles and ZipFiles say. Never deletes a file whose backup failed; such
// files (and those that would not go) are added to the task's KeptFiles.
RemoveOutcome RemoveWithBackup(TAIScanTask& task);

// The record of a removal with uncompressed file backup: section "Smart Deleted
// File", key backupBase + ".Info", value "1", in recordFolder + "BackupRecord.ini"
// (a UTF-16 file, so non-ASCII paths survive). False when nothing was written.
bool WriteBackupRecord(const std::wstring& recordFolder, const std::wstring& backupBase);
// The record folder that belongs to a backup folder: "...\BackUpDir\Zedur Edad\"
// gives "...\BackUpDir\FileDelBk\"; any other folder F gives F + "FileDelBk\".
std::wstring BackupRecordFolderFor(const std::wstring& backupDir);

}  // namespace kestrel
