#pragma once
// The invalid-registry-entry scan: seventeen groups of registry areas, each
// walked read-only for entries that point at missing files, at classes found
// nowhere, or at nothing. Checked items are removed by Delete, which first
// exports every one of them (whole key or single value, in the view it was
// found in) to a registration-file backup set that the Restore Center lists.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/cleaner.h"

namespace kestrel {

class TRegScanTask;
struct tAG_ScanRegData;

// One result: a whole key or one value.
struct tAG_KeyData : CleanerItemHeader {
    uint8_t RootSelector = 255;        // 255 none, 0 classes root, 1 current user, 2 local machine, 3 users
    int32_t Size = 0;                  // a length; feeds FoundSize and CleanedSize only
    HKEY RootOverride = nullptr;
    tAG_ScanRegData* Group = nullptr;
    std::wstring Key;                  // relative to the root, as this process reaches it (32-bit view: its WOW6432Node path)
    std::wstring Name;                 // value items: the value's whole name; key items: a description (often empty)
    std::wstring Data;
};

using RegScanProc = void (TRegScanTask::*)(tAG_ScanRegData& group);

struct tAG_ScanRegData {
    uint8_t Index = 0;
    int32_t WorkCount = 0;
    int32_t EstimateCount = 0;
    int32_t DefaultEstimate = 0;
    HKEY Root = nullptr;
    uint8_t Selected = 0;
    uint8_t KeyItems = 0;
    std::wstring Caption;
    std::vector<std::wstring> Keys;    // relative to Root; a test may point a group at its own keys
    std::vector<std::unique_ptr<tAG_KeyData>> Items;
    RegScanProc ScanProc = nullptr;
};

constexpr int kRegGroupCount = 17;

// The result of removing one checked item.
struct RegCleanItemResult {
    std::wstring key;                  // root name + "\" + key path
    std::wstring valueName;            // value items only
    bool keyItem = true;
    bool removed = false;              // gone afterwards
    DWORD error = 0;                   // why it stayed
    uint8_t group = 0;
};

struct RegCleanReport {
    std::wstring backupSet;            // the ".Reg" written; empty when none was
    bool backupFailed = false;         // nothing was deleted
    std::vector<RegCleanItemResult> items;
    bool AllRemoved() const {
        if (backupFailed) return false;
        for (const auto& i : items)
            if (!i.removed) return false;
        return true;
    }
};

class TRegScanTask : public TCleanerTask {
public:
    explicit TRegScanTask(HWND owner = nullptr);
    ~TRegScanTask() override;

    std::vector<std::unique_ptr<tAG_ScanRegData>> Groups;   // RegScanNodeArr

    // Where Delete writes its backup sets (product: the Restore Center's folder).
    std::wstring BackupFolder;
    // Where the per-group counts are kept between scans.
    EstimateLocation Estimates = EstimateLocation::Default();
    CleanerExclusions Exclusions;
    // What the last Delete did.
    RegCleanReport LastReport;

    void Scan(TScanCallback callback) override;
    // Exports every checked item of the handled groups (all for -1), then
    // deletes them; when the export fails nothing is deleted and the items stay.
    void Delete(TScanCallback callback, int groupIndex) override;
    void ClearResult(int groupIndex) override;
    void DoTimer() override;

    ScanKind Kind() const override { return ScanKind::Registry; }
    int GroupCount() const override { return static_cast<int>(Groups.size()); }
    std::wstring GroupCaption(int group) const override;
    bool GroupSelected(int group) const override;
    void SelectGroup(int group, bool selected) override;
    std::vector<CleanerItemHeader*> GroupItems(int group) const override;
    CleanerItemText ItemText(const CleanerItemHeader& item) const override;

    // The root an item is deleted from (selector, override, group root).
    HKEY ItemRoot(const tAG_KeyData& item) const;
    // root name + "\" + Key.
    std::wstring ItemKeyText(const tAG_KeyData& item) const;

    // The scan procedures of the groups.
    void ScanLocalHostSetting(tAG_ScanRegData& group);
    void ScanVoidActiveX(tAG_ScanRegData& group);
    void ScanVoidShareDll(tAG_ScanRegData& group);
    void ScanVoidFileAssci(tAG_ScanRegData& group);
    void ScanVoidContextMenu(tAG_ScanRegData& group);
    void ScanStrtMenuStrtUpPrgr(tAG_ScanRegData& group);
    void ScanVoidHelpItem(tAG_ScanRegData& group);
    void ScanVoidFontEntry(tAG_ScanRegData& group);
    void ScanValidAppPath(tAG_ScanRegData& group);
    void ScanVoidProgrItem(tAG_ScanRegData& group);
    void ScanVoidInstInfo(tAG_ScanRegData& group);
    void ScanVoidSysService(tAG_ScanRegData& group);
    void ScanVoidHistoryLst(tAG_ScanRegData& group);
    void ScanVoidFileExt(tAG_ScanRegData& group);
    void ScanEmptyRegKey(tAG_ScanRegData& group);

    // Where classes are looked up: HKLM in both views and the user's own.
    std::wstring ClassesKey = L"SOFTWARE\\Classes\\";
    std::wstring UserClassesKey = L"Software\\Classes\\";
    // A class key (e.g. "CLSID\{...}", "TypeLib\{...}", a ProgID) exists in
    // either view of the machine's classes or in the user's.
    bool ClassExists(const std::wstring& subPath) const;

private:
    struct PlannedItem {
        tAG_ScanRegData* group;
        tAG_KeyData* item;
    };
    void RemovePlanned(const std::vector<PlannedItem>& plan, const std::vector<size_t>& incompleteIndices);
    bool Report(const std::wstring& text);
    void AddItem(tAG_ScanRegData& group, const std::wstring& key, const std::wstring& name, int64_t size,
                 HKEY rootOverride = nullptr, uint8_t rootSelector = 255);
    void WalkSettings(tAG_ScanRegData& group, HKEY key, const std::wstring& path, bool& stopWalk);
    bool WalkEmpty(tAG_ScanRegData& group, HKEY root, HKEY key, const std::wstring& path);
};

// The group captions in order (what --list-groups prints).
std::vector<std::wstring> RegScanGroupCaptions();

// A key that a registry cleaner never offers as "empty": anything in a
// classes hive, GUID-named keys, marker keys and shell-extension handler keys.
bool NeverEmptyKey(const std::wstring& keyPath);

}  // namespace kestrel
