/*
 * Exports the usable registry locations of a record into one .Reg file, then deletes them key by
 * key. Two lists built in step carry the work: the export reports incomplete entries by index, and
 * that index picks the location to keep. No key is touched until the export has succeeded.
 */
#include "scan/entry_removal.h"

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "scan/regfile.h"
#include "scan/removal.h"

namespace kestrel {

EntryRemovalResult DeleteProgramEntryWithBackup(const inventory::tAG_UnInstData& record, const std::wstring& backupDir) {
    EntryRemovalResult result;
    struct Location {
        HKEY root;
        std::wstring path;   // as this process reaches it in the record's view
    };
    std::vector<Location> locations;
    std::vector<RegExportEntry> exportList;
    for (size_t i = 0; i < record.LocationCount(); ++i) {
        Location l{record.RegRoots[i], PathInOwnView(record.RegRoots[i], record.RegPaths[i], record.RegViews[i])};
        // A skipped location is neither exported nor deleted, and gets no line in the result.
        if (l.path.empty() || RootKeyName(l.root).empty()) continue;
        exportList.push_back(RegExportEntry::WholeKey(RootKeyName(l.root) + L"\\" + l.path));
        locations.push_back(std::move(l));
    }
    // Here keys is empty and exportFailed false, so AllRemoved() answers true.
    if (locations.empty()) return result;

    const std::wstring folder = IncludeTrailingBackslash(backupDir);
    const std::wstring name = record.DisplayName.empty() ? record.KeyName : record.DisplayName;
    // Stays empty when the folder cannot be made, which skips the export below.
    const std::wstring set =
        CreateFolderTree(ExcludeTrailingBackslash(folder))
            ? ReserveBackupSet(folder, CleanSetName(name) + L" (" + FileStampNow() + L")", false, true, false)
            : std::wstring();
    const RegExportResult exported = set.empty() ? RegExportResult{} : ExportRegistry(folder + set + L".Reg", exportList);
    if (!exported) {
        // Drops what a failed export may have left; without a set name there is no file to drop.
        if (!set.empty()) ::DeleteFileW((folder + set + L".Reg").c_str());
        result.exportFailed = true;
        for (const Location& l : locations) result.keys.push_back({RootKeyName(l.root) + L"\\" + l.path, false, 0});
        return result;
    }
    result.setPath = folder + set + L".Reg";
    // With three locations and incomplete = {1}, keys 0 and 2 are tried and key 1 stays.
    std::vector<bool> incomplete(locations.size(), false);
    for (size_t index : exported.incomplete)
        if (index < incomplete.size()) incomplete[index] = true;
    for (size_t i = 0; i < locations.size(); ++i) {
        const Location& l = locations[i];
        EntryKeyResult key{RootKeyName(l.root) + L"\\" + l.path, false, 0};
        if (incomplete[i]) {
            key.error = ERROR_ACCESS_DENIED;   // its backup is not whole: it stays
        } else if (RegDeleteKeyTree(l.root, l.path)) {
            key.removed = true;
        } else {
            key.error = ERROR_ACCESS_DENIED;   // it exists still: not ours to delete
        }
        result.keys.push_back(std::move(key));
    }
    return result;
}

}  // namespace kestrel
