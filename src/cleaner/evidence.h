#pragma once
// The privacy traces scan: fifty groups of traces of the user's activity
// (browser cache and cookies, today's browsers' history, cookies and caches,
// address-bar and dialog histories, recent-file lists, Explorer's traces,
// Favorites, Send To, Recent and the Recycle Bin) found in the current user's
// registry and folders. Delete removes the checked items: registry items are
// exported to a "Registry Cleaner" backup set first (nothing goes when that
// fails), the user's own Favorites and Send To entries go to the Recycle Bin,
// other files are deleted by handle after checking the handle's final path.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/browsers.h"
#include "cleaner/cleaner.h"
#include "scan/regfile.h"

namespace kestrel {

class TEvidenceScanTask;
struct tAG_EvdcData;

// One trace: a registry value or key, a file (with its companions), a cache
// entry or the Recycle Bin.
struct tAG_SubData : CleanerItemHeader {
    int64_t Size = 0;
    int32_t LocationIndex = 0;         // index into the group's Locations
    tAG_EvdcData* Group = nullptr;
    std::wstring Detail;               // registry: the value's text; file: its name; cache: the URL
    std::wstring Subject;              // registry: the value or subkey name; file: its folder + "\"; cache: the local file
    std::vector<std::wstring> Companions;   // database companions (names in Subject's folder) removed with the file
};

using EvidenceScanProc = void (TEvidenceScanTask::*)(tAG_EvdcData& group);

// How a group's items are found and removed.
enum class EvidenceKind : uint8_t {
    Cache,        // the URL cache (content or cookies)
    RegValue,     // values of the locations
    RegSubKey,    // subkeys of the locations, each removed whole
    DiskFile,     // files of the locations
    RecycleBin,   // the Recycle Bin, through the shell
    Browser,      // today's browsers' profile files
};

struct tAG_EvdcData {
    int32_t Index = 0;
    HKEY Root = HKEY_CURRENT_USER;
    uint8_t Selected = 1;
    std::vector<std::unique_ptr<tAG_SubData>> Items;
    std::vector<std::wstring> Locations;
    std::wstring StageName;
    std::wstring Caption;
    std::vector<std::wstring> ExcludeNames;
    std::vector<std::wstring> IncludeNames;
    EvidenceScanProc ScanProc = nullptr;
    EvidenceKind Kind = EvidenceKind::RegValue;
    uint8_t CheckedAtStart = 1;        // 0 for the user's own things (Favorites, Send To)
    bool ToRecycleBin = false;         // removed to the Recycle Bin, not deleted
};

constexpr int kEvidenceGroupCount = 50;

// Group indices that other code refers to.
namespace evidence_group {
constexpr int InternetCache = 0, InternetCookies = 2, Favorites = 3, SendTo = 26, RecentFiles = 27, Regedit = 33,
              UserAssistClicks = 34, UserAssistOrder = 35, TrayNotify = 36, MuiCache = 38, RecycleBin = 39,
              FirefoxHistory = 44, FirefoxCookies = 45, FirefoxCache = 46, ChromiumHistory = 47,
              ChromiumCookies = 48, ChromiumCache = 49;
}

// The folders the file groups read (the product asks the shell; a test
// points them at its own).
struct EvidencePlaces {
    std::wstring favorites;
    std::wstring sendTo;
    std::wstring recent;
    BrowserPlaces browsers;
    static EvidencePlaces ForCurrentUser();
};

// The result of removing one checked item.
struct EvidenceCleanItemResult {
    uint8_t group = 0;
    std::wstring subject;
    std::wstring detail;
    std::wstring target;               // what was removed: a file path, "root\key" or "root\key" + " [value]"
    bool removed = false;              // gone afterwards
    bool recycled = false;             // went to the Recycle Bin
    DWORD error = 0;                   // why it stayed
    bool backupFailed = false;         // it stayed because it could not be put into the files' backup set
};

// The name a privacy clean's file backup set starts with ("Evidence Cleaner (<stamp>)").
inline constexpr const wchar_t* kEvidenceBackupSetBase = L"Evidence Cleaner";

struct EvidenceCleanReport {
    std::wstring backupSet;            // the registry backup ".Reg"; empty when no registry item was handled
    bool backupFailed = false;         // nothing was deleted
    std::wstring fileBackupSet;        // the folder set the deleted files went into; empty when none
    std::vector<EvidenceCleanItemResult> items;
    bool AllRemoved() const {
        if (backupFailed) return false;
        for (const auto& i : items)
            if (!i.removed) return false;
        return true;
    }
};

class TEvidenceScanTask : public TCleanerTask {
public:
    explicit TEvidenceScanTask(HWND owner = nullptr);
    ~TEvidenceScanTask() override;

    std::vector<std::unique_ptr<tAG_EvdcData>> Groups;   // HistNodeArr

    // A key below the user's root that stands in for it (a test's own tree,
    // with a trailing backslash); empty in the product.
    std::wstring RegistryPrefix;
    EvidencePlaces Places = EvidencePlaces::ForCurrentUser();
    // Where Delete writes the registry backup sets and the set of the files it
    // deletes (the Restore Center's folder). Files that go to the Recycle Bin
    // need none.
    std::wstring BackupFolder;
    CleanerExclusions Exclusions;
    // Browser profiles left out of the last scan because their browser was running.
    std::vector<BrowserProfile> SkippedProfiles;
    EvidenceCleanReport LastReport;

    void Scan(TScanCallback callback) override;
    // Removes the checked items of one group (all for -1). Registry items are
    // exported first; when that fails nothing at all is removed.
    void Delete(TScanCallback callback, int groupIndex) override;
    void ClearResult(int groupIndex) override;

    ScanKind Kind() const override { return ScanKind::Evidence; }
    int GroupCount() const override { return static_cast<int>(Groups.size()); }
    std::wstring GroupCaption(int group) const override;
    bool GroupSelected(int group) const override;
    void SelectGroup(int group, bool selected) override;
    std::vector<CleanerItemHeader*> GroupItems(int group) const override;
    CleanerItemText ItemText(const CleanerItemHeader& item) const override;

    // The registry key (relative to the user's root) of a registry item, and
    // the same with the root's name in front, as backups name it.
    std::wstring ItemKey(const tAG_SubData& item) const;
    std::wstring ItemKeyText(const tAG_SubData& item) const;
    // A file item's full path.
    static std::wstring ItemPath(const tAG_SubData& item);

    // The scan procedures of the groups.
    void Scan_Cache_Cookies(tAG_EvdcData& group);
    void ScanEvdInRegValue(tAG_EvdcData& group);
    void ScanEvdInSubKeyRegValue(tAG_EvdcData& group);
    void ScanEvdInDiskFile(tAG_EvdcData& group);
    void ScanRecycleBin(tAG_EvdcData& group);
    void ScanEvdInIEChache(tAG_EvdcData& group);

    // The URL-cache patterns a cache group enumerates, in order: the cookie
    // group asks with "cookie:" (Windows lists cookies only so) and then
    // without a pattern (where some systems list them instead).
    static std::vector<const wchar_t*> CachePatterns(int group);

private:
    void BuildGroups();
    bool Report(const std::wstring& text);
    tAG_SubData& AddItem(tAG_EvdcData& group, const std::wstring& subject, const std::wstring& detail, int64_t size,
                         int32_t locationIndex = 0);
    bool Excluded(const std::wstring& text) const;
    std::vector<BrowserProfile> profiles_;
    bool profilesFound_ = false;
};


// The group captions in order (what --list-groups prints).
std::vector<std::wstring> EvidenceGroupCaptions();

// A Send To entry that Windows itself puts there (mail and fax recipients,
// the desktop, documents, compressed folders, Bluetooth): never listed.
bool IsWindowsSendToEntry(const std::wstring& path);

// The name of a UserAssist counter as Windows stores it (ROT13) made readable.
std::wstring Rot13(const std::wstring& text);

}  // namespace kestrel
