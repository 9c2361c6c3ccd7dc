#pragma once
// What the three cleaner scans share: the table of scan kinds and the array
// that owns one task per kind, the common header of every result item, the
// window-free task interface a page (or the console) drives, the data a
// check-box tree is filled from, the stored per-group progress estimates, and
// the user's exclusion list.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/regfile.h"
#include "scan/scan_task.h"

namespace kestrel {

// The kind index is also the page index of the cleaner window.
enum class ScanKind : uint8_t { Registry = 0, Evidence = 1, Junk = 2 };
constexpr int kHighestScanKind = 2;

// The console's word for a kind ("registry", "privacy", "junk"); nullopt for others.
std::optional<ScanKind> ScanKindFromWord(const std::wstring& word);
const wchar_t* ScanKindWord(ScanKind kind);

// Every item record of the three tasks starts with these three bytes.
struct CleanerItemHeader {
    uint8_t Checked = 1;       // 1 = selected for deletion
    uint8_t Removed = 0;       // written by Delete: 1 = gone afterwards
    uint8_t GroupIndex = 0;
};

// The columns a result row shows; what an item is differs per kind.
struct CleanerItemText {
    std::wstring first;        // the key or file
    std::wstring second;       // the value name or detail
};

// The window-free side of a cleaner task: groups with captions, a selected
// flag and their items. A page fills its group rows and result trees from it;
// the console lists and selects groups by it.
class TCleanerTask : public TBasicScanTask {
public:
    using TBasicScanTask::TBasicScanTask;

    virtual ScanKind Kind() const = 0;
    virtual int GroupCount() const = 0;
    virtual std::wstring GroupCaption(int group) const = 0;
    virtual bool GroupSelected(int group) const = 0;
    virtual void SelectGroup(int group, bool selected) = 0;
    // The group's items in list order (owned by the task; valid until the next
    // scan, delete or ClearResult).
    virtual std::vector<CleanerItemHeader*> GroupItems(int group) const = 0;
    virtual CleanerItemText ItemText(const CleanerItemHeader& item) const = 0;

    // Sum of the Checked bytes of every item of every group.
    int CheckedCount() override;
    // Writes the value into the Checked byte of every item of every group.
    void CheckAll(bool value) override;
    // Writes the value into the Checked byte of every item of one group (the
    // group row that was toggled, whatever group has the focus).
    void CheckGroup(int group, bool value);
};

// One entry of the kind array; Task is empty when creating the task failed.
struct OneKeyScanData {
    std::unique_ptr<TCleanerTask> Task;
};
using AOneKeyScanType = std::vector<std::unique_ptr<OneKeyScanData>>;

// Makes the task of one kind; may return null or throw (the kind stays empty).
using CleanerTaskFactory = std::function<std::unique_ptr<TCleanerTask>(ScanKind kind, HWND owner)>;

// Sets the array to highest + 1 entries and creates each kind's task; a
// factory that throws or returns null leaves that entry's Task empty.
void CreateScanKinds(HWND owner, AOneKeyScanType& kinds, int highest, const CleanerTaskFactory& factory);
// Frees the tasks in index order, then empties the array.
void FreeScanKinds(AOneKeyScanType& kinds);

// A row of a check-box tree: the item it stands for and its box.
struct CleanerTreeNode {
    CleanerItemHeader* item = nullptr;
    bool checked = false;
};
// Appends one node per item in list order after the nodes already there.
void FillScanRetToTreeList(std::vector<CleanerTreeNode>& tree, const std::vector<CleanerItemHeader*>& items);

// ---------------------------------------------------------------- stored progress estimates

// Where the estimates live: a key given as root name + path (the product's is
// its registry key + "\EstimateProgress").
struct EstimateLocation {
    std::wstring key;
    std::wstring valueName = L"RegScanProgressEstimate";
    static EstimateLocation Default();
};

// One group's line: its caption and its count (read and written in place).
struct EstimateEntry {
    std::wstring caption;
    int32_t* count = nullptr;
};

// The stored value's bytes for these groups.
std::vector<BYTE> BuildEstimateValue(const std::vector<EstimateEntry>& groups);
// Applies a stored value to the groups; false (nothing changed) when it is
// damaged, truncated or foreign.
bool ApplyEstimateValue(const std::vector<BYTE>& value, const std::vector<EstimateEntry>& groups);
bool LoadEstimateProgress(const std::vector<EstimateEntry>& groups, const EstimateLocation& where = EstimateLocation::Default());
// Creates the key when missing; silently does nothing when it cannot.
void SaveEstimateProgress(const std::vector<EstimateEntry>& groups, const EstimateLocation& where = EstimateLocation::Default());

// ---------------------------------------------------------------- exclusions

// Patterns ("*" and "?") of things no cleaner scan lists, matched against an
// item's full text (a registry item: root name + "\" + key, and that + "\" +
// value name for a value; a file: its path). Read from Set.ini, section
// "Cleaner Exclusions", every value of the section one pattern.
struct CleanerExclusions {
    std::vector<std::wstring> patterns;
    bool Excludes(const std::wstring& text) const;
    static CleanerExclusions Load(const std::wstring& iniFile);
};
constexpr const wchar_t* kExclusionSection = L"Cleaner Exclusions";

// Exports the registry items a clean is about to delete to a new
// "Registry Cleaner (<stamp>).Reg" set in backupFolder, the kind of set the
// Restore Center lists and imports. failed: no whole file was written (and
// none is left behind); incomplete: indices of entries whose backup is not
// whole, which must stay.
struct CleanerRegistryBackup {
    std::wstring file;
    bool failed = false;
    std::vector<size_t> incomplete;
};
CleanerRegistryBackup BackupRegistryBeforeClean(const std::wstring& backupFolder, const std::vector<RegExportEntry>& entries);

}  // namespace kestrel
