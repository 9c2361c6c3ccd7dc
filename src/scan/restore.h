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

// A registry value of the set's registration file that exists again with
// other data than the file holds.
struct RegistryReplaceQuestion {
    std::wstring key;              // root name + "\" + key path
    std::wstring valueName;        // "" = the default value
    std::wstring current;          // the registry's value as a registration file would write it
    std::wstring stored;           // the file's value, written the same way
    std::wstring regFile;
};

// Every question is asked before anything is changed; Cancel ends the restore
// with nothing changed. "Yes to All" answers every later question of the
// restore, files and registry values alike.
struct RestoreCallbacks {
    std::atomic<bool>* stop = nullptr;                                   // may be null
    std::function<ReplaceAnswer(const ReplaceQuestion&)> askReplace;     // null: keep existing items
    // null: the file policy answers (askReplace with the value's path as the
    // restore path and the registration file as the stored item).
    std::function<ReplaceAnswer(const RegistryReplaceQuestion&)> askRegistryReplace;
    std::function<void(int percent, const std::wstring& text)> progress;
    std::function<void()> pump;                                          // process pending messages
};

enum class RestoreItemState {
    Missing,   // the stored item is gone from the set
    Failed,    // could not be put back (or the line, entry or file is damaged)
    Declined,  // exists again and the answer was to keep it
};

// One thing that did not come back (a file or folder, an archive entry, a
// registry value, or a set's archive or registration file as a whole).
struct RestoreItem {
    std::wstring target;           // where it belongs: a path, "HKEY_...\key\value", or the set file itself
    std::wstring stored;           // where the set keeps it
    RestoreItemState state = RestoreItemState::Failed;
    std::wstring reason;           // short, for people
};

struct RestoreOutcome {
    size_t restored = 0;           // items put back
    size_t missing = 0;            // lines whose stored item is gone (the line stays in the list)
    size_t failed = 0;             // items that could not be put back (they stay in the set)
    size_t declined = 0;           // items and values kept as they are because the answer was No
    bool cancelled = false;        // Cancel in a replace question: nothing was changed
    bool stopped = false;          // stop flag seen
    bool registryImported = false; // a registration file was imported completely (values kept by choice aside)
    bool setKept = false;          // something of the set is left (its list, archive or registration file)
    std::vector<RestoreItem> notRestored;   // every missing, failed and declined item, in the order met
    std::wstring error;            // a failure that ended the restore before it began

    // Everything the set held is back (declined items were kept on purpose).
    bool Complete() const { return error.empty() && !cancelled && !stopped && missing == 0 && failed == 0; }
};

RestoreOutcome RestoreInfoList(const std::wstring& infoPath, const RestoreCallbacks& callbacks);
RestoreOutcome RestoreBackupSet(const BackupSetRow& row, const RestoreCallbacks& callbacks);

// Registers a scheduled task from its saved definition (XML text) under its
// path ("\Folder\Name"), with the account and logon kind the definition
// names. The Win32 error (or the HRESULT) when it fails, ERROR_SUCCESS when
// registered; ERROR_ALREADY_EXISTS when a task of that path exists.
unsigned long RegisterTaskDefinition(const std::wstring& taskPath, const std::wstring& xml);

// Deletes a set (folder set: its folder tree; file set: its ".zip" and ".Reg").
// True when nothing of it is left.
bool RemoveBackupSet(const BackupSetRow& row);

// The replace question's text, as the Restore Center words it; sizes come
// from FileSizeOf (the item at the restore path) and storedSize.
std::wstring BuildReplaceQuestion(const std::wstring& restorePath, const std::wstring& storedPath, uint64_t storedSize);

}  // namespace kestrel
