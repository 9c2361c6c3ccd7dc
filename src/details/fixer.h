#pragma once
// The uninstall problem fixer, without its window: the two lists of dead or
// troublesome registrations and their removal, each entry exported to a
// registration-file backup set (its own root and view) before anything goes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "scan/entry_removal.h"

namespace kestrel::details {

enum class FixerPage { Invalid = 0, Special = 1 };

// Why a row is on the first page (the second page lists Installer products).
enum class FixReason {
    NoUninstallCommand,   // the entry's uninstall command is blank
    MissingUninstaller,   // the command names a file that is not there
    InstallerProduct,     // an Installer registration (second page)
};
const wchar_t* FixReasonName(FixReason reason);   // "no-command", "missing-uninstaller", "installer"

struct FixerRow {
    std::shared_ptr<inventory::tAG_UnInstData> record;
    FixReason reason = FixReason::NoUninstallCommand;
    std::wstring missingFile;   // MissingUninstaller: the file the command names
};

// First page: entries without an uninstall command and entries whose uninstaller
// file is missing. Installer patches are never offered here: they have no command
// of their own, and deleting their keys damages the product they patch.
std::vector<FixerRow> CollectInvalidEntries(const inventory::InventorySources& sources);
// Second page: every Installer registration, patches on their own.
std::vector<FixerRow> CollectSpecialEntries(const inventory::InventorySources& sources);
std::vector<FixerRow> CollectFixerPage(FixerPage page, const inventory::InventorySources& sources);

// The file an uninstall command names when that file is missing; "" otherwise
// (also when the command names no path that can be judged).
std::wstring MissingUninstallerFile(const std::wstring& uninstallCommand);

struct FixRowResult {
    std::wstring displayName;
    std::wstring keyName;
    EntryRemovalResult removal;
    bool fixed = false;   // every key of the entry is gone
};

// Removes one entry (backup first). The record's Flag is set while it is worked
// on and cleared only when every key is gone; an entry whose export failed keeps
// every key.
FixRowResult FixEntry(inventory::tAG_UnInstData& record, const std::wstring& backupDir);

// Removes the entries in order. between(i) runs after entry i (the window waits
// and pumps there); it returns false to stop before the next one.
std::vector<FixRowResult> FixEntries(const std::vector<std::shared_ptr<inventory::tAG_UnInstData>>& records,
                                     const std::wstring& backupDir,
                                     const std::function<bool(size_t)>& between = {});

// One message of what stayed: each entry not fixed with the keys left and why;
// "" when everything was fixed.
std::wstring DescribeLeftovers(const std::vector<FixRowResult>& results);

}  // namespace kestrel::details
