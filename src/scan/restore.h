#pragma once
// The Restore Center's engine: lists the backup sets that leftover removals left
// in the backup folder and puts a set back (its files and its registry data).
// No window code: the replace question, progress and message pumping come in
// as callbacks.
#include <atomic>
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
    std::wstring storedPath;       // the backed-up item (a set file, or "archive|entry" for zip sets)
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
    size_t kept = 0;               // items left in the set (answered No, failed, or not reached)
    size_t dropped = 0;            // lines whose stored item no longer exists, or unreadable lines
    bool cancelled = false;        // Cancel in the replace question
    bool stopped = false;          // stop flag seen
    bool registryImported = false;
    bool setRemoved = false;       // nothing of the set is left
    std::wstring error;            // a failure that ended the restore early
};

RestoreOutcome RestoreInfoList(const std::wstring& infoPath, const RestoreCallbacks& callbacks);
RestoreOutcome RestoreBackupSet(const BackupSetRow& row, const RestoreCallbacks& callbacks);

// Deletes a set (folder set: its folder tree; file set: its ".zip" and ".Reg").
// True when nothing of it is left.
bool RemoveBackupSet(const BackupSetRow& row);

// The replace question's text, as the Restore Center words it.
std::wstring BuildReplaceQuestion(const std::wstring& restorePath, const std::wstring& storedPath);
// Sizes as the product shows them: "0 Byte", "1.5 KB", "5 MB", "1.5 GB".
std::wstring FormatSizeText(double bytes);

}  // namespace kestrel
