#pragma once
// "Delete Entry": removes a program's registration (every registry location
// of its record, each in its own root and view) after exporting them all to a
// registration-file backup set that the Restore Center lists and restores.
#include <string>
#include <vector>

#include "inventory/inventory.h"

namespace kestrel {

struct EntryKeyResult {
    std::wstring key;          // root name + "\" + the path as reached from this process
    bool removed = false;      // gone afterwards (or was not there)
    DWORD error = 0;           // why it stayed
};

struct EntryRemovalResult {
    std::wstring setPath;      // the ".Reg" written; empty when none was
    bool exportFailed = false; // no set could be written: nothing was deleted
    std::vector<EntryKeyResult> keys;
    bool AllRemoved() const {
        if (exportFailed) return false;
        for (const auto& k : keys)
            if (!k.removed) return false;
        return true;
    }
};

// Exports every location of the record to backupDir + "<DisplayName> (<stamp>).Reg"
// (a name never used before), then deletes them; a location the export could
// not read whole is kept. Nothing is deleted when the export fails.
EntryRemovalResult DeleteProgramEntryWithBackup(const inventory::tAG_UnInstData& record, const std::wstring& backupDir);

}  // namespace kestrel
