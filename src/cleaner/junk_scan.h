#pragma once
// The junk-file scan: twelve groups of places where Windows and programs leave
// files behind. Walks never descend into links and never list one; a file in
// use, one that a pending rename still needs, a temporary file younger than
// the set age and application data on the Windows drive are left out. The
// Recycle Bin is read and emptied through the shell. Delete checks by a
// handle that each file is still the listed one, moves it into one backup set
// of the run (a file whose backup fails stays) and deletes what was copied.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cleaner/cleaner.h"

namespace kestrel {

class TJunkScanTask;
struct tAG_ScanJunkData;

struct tAG_FileRec : CleanerItemHeader {
    int64_t Size = 0;                  // bytes
    tAG_ScanJunkData* Group = nullptr;
    std::wstring FileName;             // the Recycle Bin group: "Recycle Bin"
    std::wstring Folder;               // with its trailing backslash (the bin: empty)
};

using JunkScanProc = void (TJunkScanTask::*)(tAG_ScanJunkData& group);

struct tAG_ScanJunkData {
    uint8_t Index = 0;
    uint8_t Selected = 0;
    uint8_t AddSpecialFolders = 255;
    std::vector<std::wstring> Folders;
    std::wstring Caption;
    std::wstring StageText;
    std::vector<std::wstring> Extensions;
    std::vector<std::wstring> IncludeMasks;
    std::vector<std::wstring> ExcludeMasks;
    std::vector<std::wstring> ExcludedFolders;
    std::vector<std::unique_ptr<tAG_FileRec>> Items;
    JunkScanProc ScanProc = nullptr;
    int64_t EstimateMiB = 0;
};

constexpr int kJunkGroupCount = 12;

// The folders the scan looks in; the product's are the machine's, a test
// points them at its own.
struct JunkPlaces {
    std::wstring windowsDir;           // no trailing "\"
    std::wstring systemDir;
    std::wstring tempDir;
    std::wstring internetCache;
    std::wstring localAppData;
    std::vector<std::wstring> shortcutFolders;   // walk order
    std::wstring pendingRenameKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    static JunkPlaces System();
};

struct JunkCleanItemResult {
    std::wstring path;
    bool removed = false;
    DWORD error = 0;
    uint8_t group = 0;
    bool backupFailed = false;         // kept: it could not be put into the run's backup set
};

// The name a junk clean's backup set starts with ("Junk Files Cleaner (<stamp>)").
inline constexpr const wchar_t* kJunkBackupSetBase = L"Junk Files Cleaner";

// A shortcut's target is broken: expanded, on a present fixed drive, and not
// found there. Empty targets, addresses ("//"), network paths and targets on
// removable, CD or network drives are never broken.
bool ShortcutTargetBroken(const std::wstring& rawTarget);

class TJunkScanTask : public TCleanerTask {
public:
    explicit TJunkScanTask(HWND owner = nullptr);
    ~TJunkScanTask() override;

    std::vector<std::unique_ptr<tAG_ScanJunkData>> Groups;   // JunkScanNodeArr
    JunkPlaces Places = JunkPlaces::System();
    // Temporary files younger than this are in use more often than not
    // (Set.ini "Cleaner", "TempMinimumAgeHours").
    uint32_t TempMinimumAgeHours = 24;
    CleanerExclusions Exclusions;
    std::vector<JunkCleanItemResult> LastReport;
    // Where Delete backs the files up first (the Restore Center's folder), and
    // the folder set the last Delete wrote (empty when none).
    std::wstring BackupFolder;
    std::wstring LastBackupSet;

    void Scan(TScanCallback callback) override;
    void Delete(TScanCallback callback, int groupIndex) override;
    void ClearResult(int groupIndex) override;

    ScanKind Kind() const override { return ScanKind::Junk; }
    int GroupCount() const override { return static_cast<int>(Groups.size()); }
    std::wstring GroupCaption(int group) const override;
    bool GroupSelected(int group) const override;
    void SelectGroup(int group, bool selected) override;
    std::vector<CleanerItemHeader*> GroupItems(int group) const override;
    CleanerItemText ItemText(const CleanerItemHeader& item) const override;

    void ScanIECacheJunk(tAG_ScanJunkData& group);
    void ScanTempJunk(tAG_ScanJunkData& group);
    void ScanMemDumpJunk(tAG_ScanJunkData& group);
    void ScanBmcFileJunk(tAG_ScanJunkData& group);
    void ScanLogFileJunk(tAG_ScanJunkData& group);
    void ScanPrefechJunk(tAG_ScanJunkData& group);
    void ScanWinUpdateJunk(tAG_ScanJunkData& group);
    void ScanOtherJunk(tAG_ScanJunkData& group);
    void ScanRecycleJunk(tAG_ScanJunkData& group);
    void ScanSysResPntJunk(tAG_ScanJunkData& group);
    void ScanVoidShrtCut(tAG_ScanJunkData& group);
    void ScanDiskJunk(tAG_ScanJunkData& group);

private:
    bool ReportStage(const std::wstring& text);
    void WalkFolders(tAG_ScanJunkData& group, bool recursive);
    bool WalkFolder(tAG_ScanJunkData& group, const std::wstring& root, const std::wstring& folder, bool recursive);
    void AddItem(tAG_ScanJunkData& group, const std::wstring& root, const std::wstring& folder, const std::wstring& name,
                 int64_t size, const FILETIME& written);
    std::set<std::wstring> pendingSources_;   // upper-cased full paths
};

std::vector<std::wstring> JunkScanGroupCaptions();

}  // namespace kestrel
