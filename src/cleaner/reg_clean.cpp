// The removal of checked registry items: every one exported first to a
// registration-file backup set, nothing deleted when that export fails, and
// each result read back from the registry afterwards.
#include "cleaner/reg_scan.h"

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "scan/regfile.h"
#include "scan/removal.h"

namespace kestrel {

namespace {
using KeyHandle = UniqueHandle<RegKeyTraits>;
}  // namespace

void TRegScanTask::Delete(TScanCallback callback, int groupIndex) {
    TBasicScanTask::Delete(std::move(callback), groupIndex);
    LastReport = RegCleanReport{};
    std::vector<PlannedItem> plan;
    std::vector<RegExportEntry> exportList;
    for (auto& g : Groups) {
        if (groupIndex != -1 && g->Index != groupIndex) continue;
        for (size_t i = g->Items.size(); i-- > 0;) {
            tAG_KeyData* item = g->Items[i].get();
            if (!item->Checked) continue;
            plan.push_back({g.get(), item});
            const std::wstring keyText = ItemKeyText(*item);
            exportList.push_back(g->KeyItems ? RegExportEntry::WholeKey(keyText) : RegExportEntry::OneValue(keyText, item->Name));
        }
    }
    if (plan.empty()) {
        Running = false;
        return;
    }

    // Every deletion is backed up first; without a whole backup nothing goes.
    const CleanerRegistryBackup backup = BackupRegistryBeforeClean(BackupFolder, exportList);
    if (backup.failed) {
        LastReport.backupFailed = true;
        for (const PlannedItem& p : plan)
            LastReport.items.push_back({ItemKeyText(*p.item), p.group->KeyItems ? L"" : p.item->Name, p.group->KeyItems != 0,
                                        false, ERROR_WRITE_FAULT, p.group->Index});
        Running = false;
        return;
    }
    LastReport.backupSet = backup.file;
    try {
        RemovePlanned(plan, backup.incomplete);
    } catch (...) {
        // The run ends; what was reported stays reported.
    }
    Running = false;
}

void TRegScanTask::RemovePlanned(const std::vector<PlannedItem>& plan, const std::vector<size_t>& incompleteIndices) {
    std::vector<bool> incomplete(plan.size(), false);
    for (size_t index : incompleteIndices)
        if (index < incomplete.size()) incomplete[index] = true;

    for (size_t i = 0; i < plan.size(); ++i) {
        tAG_ScanRegData& g = *plan[i].group;
        tAG_KeyData* item = plan[i].item;
        const HKEY root = ItemRoot(*item);
        RegCleanItemResult r{ItemKeyText(*item), g.KeyItems ? L"" : item->Name, g.KeyItems != 0, false, 0, g.Index};
        if (incomplete[i]) {
            r.error = ERROR_READ_FAULT;   // its backup is not whole: it stays
        } else if (g.KeyItems) {
            r.removed = RegDeleteKeyTree(root, item->Key);
            if (!r.removed) r.error = ERROR_ACCESS_DENIED;
        } else {
            KeyHandle key;
            const LONG open = ::RegOpenKeyExW(root, item->Key.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.put());
            if (open == ERROR_SUCCESS) {
                const LONG del = ::RegDeleteValueW(key.get(), item->Name.c_str());
                const LONG after = ::RegQueryValueExW(key.get(), item->Name.c_str(), nullptr, nullptr, nullptr, nullptr);
                r.removed = after == ERROR_FILE_NOT_FOUND;
                if (!r.removed) r.error = del != ERROR_SUCCESS ? static_cast<DWORD>(del) : static_cast<DWORD>(after);
            } else if (open == ERROR_FILE_NOT_FOUND) {
                r.removed = true;   // its key is gone, and the value with it (a refused open is no proof of that)
            } else {
                r.error = static_cast<DWORD>(open);
            }
        }
        item->Removed = r.removed ? 1 : 0;
        --ItemCount;
        FoundSize -= item->Size;
        CleanedSize += item->Size;
        const uint8_t removed = item->Removed;
        const std::wstring text = r.key;
        LastReport.items.push_back(std::move(r));
        for (auto it = g.Items.begin(); it != g.Items.end(); ++it)
            if (it->get() == item) {
                g.Items.erase(it);
                break;
            }
        if (DeleteInterActRouter(removed, text.c_str(), false)) break;
    }
}
}  // namespace kestrel
