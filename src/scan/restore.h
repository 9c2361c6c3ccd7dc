#pragma once
// The Restore Center's engine: lists the backup sets that leftover removals left
// in the backup folder and puts a set back (its files and its registry data).
// No window code: the replace question, progress and message pumping come in
// as callbacks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan/restore_infolist.h"

namespace kestrel {

// Product default: exe folder + "BackUpDir\Zedur Edad\".
std::wstring DefaultBackupSetFolder();

struct BackupSetRow {
    std::wstring path;             // folder set: the set folder + "\"; file set: the folder holding the files + "\"
    std::wstring name;             // folder set: the folder's name; file set: the file's name with extension
    bool folderSet = false;
};

// Rows in the order the Restore Center shows them (descending by name); a set
// of a ".Reg" and a ".zip" gives one row named by the ".zip".
std::vector<BackupSetRow> BuildBackupSetList(const std::wstring& backupFolder);

// The program a row belongs to: name without extension, cut before its last "(".
std::wstring ProgramNameOfSet(const std::wstring& rowName);

enum class ReplaceAnswer { Yes, No, Cancel, YesToAll };

struct ReplaceQuestion {
    std::wstring restorePath;      // what is there now
    std::wstring storedPath;       // the backed-up item: a file of the set, or archive + "\\" + entry name
    std::wstring text;             // the full question as the window shows it
};

struct RestoreCallbacks {
    std::atomic<bool>* stop = nullptr;                                   // may be null
    std::function<ReplaceAnswer(const ReplaceQuestion&)> askReplace;     // null: keep existing items
    std::function<void(int percent, const std::wstring& text)> progress;
    std::function<void()> pump;                                          // process pending messages
};

struct RestoreOutcome {
    size_t restored = 0;           // items put back
    size_t declined = 0;           // items left in the set because the answer was No
    size_t failed = 0;             // items that could not be put back (they stay in the set)
    size_t dropped = 0;            // lines whose stored item no longer exists, or unreadable lines
    bool cancelled = false;        // Cancel in the replace question
    bool stopped = false;          // stop flag seen
    bool registryImported = false; // a registration file was found and read
    size_t registryFailures = 0;   // keys or values that could not be written (the file is kept)
    bool setRemoved = false;       // nothing of the set is left
    std::wstring error;            // a failure that ended the restore early
};

RestoreOutcome RestoreInfoList(const std::wstring& infoPath, const RestoreCallbacks& callbacks);
RestoreOutcome RestoreBackupSet(const BackupSetRow& row, const RestoreCallbacks& callbacks);

// Deletes a set (folder set: its folder tree; file set: its ".zip" and ".Reg").
// True when nothing of it is left.
bool RemoveBackupSet(const BackupSetRow& row);

// The replace question's text, as the Restore Center words it; sizes come
// from FileSizeOf (the item at the restore path) and storedSize.
std::wstring BuildReplaceQuestion(const std::wstring& restorePath, const std::wstring& storedPath, uint64_t storedSize);

}  // namespace kestrel
