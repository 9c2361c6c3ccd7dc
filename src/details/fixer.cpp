#include "details/fixer.h"

#include "core/helpers.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel::details {

using inventory::ProgramList;
using inventory::tAG_UnInstData;

const wchar_t* FixReasonName(FixReason reason) {
    switch (reason) {
    case FixReason::NoUninstallCommand: return L"no-command";
    case FixReason::MissingUninstaller: return L"missing-uninstaller";
    case FixReason::InstallerProduct: return L"installer";
    }
    return L"";
}

namespace {

// "X:\..." with a drive letter: a path that can be judged on its own.
bool IsAbsolutePath(const std::wstring& path) {
    return path.size() > 3 && path[1] == L':' && path[2] == L'\\' && iswalpha(path[0]);
}

bool Missing(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;   // denied is not missing
}

}  // namespace

std::wstring MissingUninstallerFile(const std::wstring& uninstallCommand) {
    const std::wstring command = Trim(uninstallCommand);
    // The program's own file comes first: quoted, or up to its ".exe". A blank
    // after an existing folder ("C:\Program Files (x86)\...") would end the path
    // for the general command-path search, so these forms are judged whole.
    std::wstring program;
    if (!command.empty() && command[0] == L'"') {
        const size_t close = command.find(L'"', 1);
        if (close != std::wstring::npos) program = command.substr(1, close - 1);
    } else {
        const size_t exe = FindNoCase(command, L".exe");
        if (exe != std::wstring::npos && (exe + 4 == command.size() || command[exe + 4] == L' '))
            program = command.substr(0, exe + 4);
    }
    if (IsAbsolutePath(program)) return Missing(program) ? program : std::wstring();
    std::wstring text = command;
    const CommandPath found = FindCommandPath(text, true);
    if (!found.judged || !found.missing) return {};
    return found.Path(text);
}

std::vector<FixerRow> CollectInvalidEntries(const inventory::InventorySources& sources) {
    ProgramList list;
    inventory::BuildProgramList(list, sources);
    std::vector<FixerRow> rows;
    for (const auto& e : list) {
        const tAG_UnInstData& r = *e.Record;
        if (r.IsPatch) continue;
        if (Trim(r.UninstallString).empty()) {
            rows.push_back({e.Record, FixReason::NoUninstallCommand, {}});
        } else if (std::wstring missing = MissingUninstallerFile(r.UninstallString); !missing.empty()) {
            rows.push_back({e.Record, FixReason::MissingUninstaller, std::move(missing)});
        }
    }
    return rows;
}

std::vector<FixerRow> CollectSpecialEntries(const inventory::InventorySources& sources) {
    ProgramList list;
    inventory::CollectInstallerProducts(list, false, sources);
    std::vector<FixerRow> rows;
    for (const auto& e : list) rows.push_back({e.Record, FixReason::InstallerProduct, {}});
    return rows;
}

std::vector<FixerRow> CollectFixerPage(FixerPage page, const inventory::InventorySources& sources) {
    return page == FixerPage::Invalid ? CollectInvalidEntries(sources) : CollectSpecialEntries(sources);
}

FixRowResult FixEntry(tAG_UnInstData& record, const std::wstring& backupDir) {
    FixRowResult result;
    result.displayName = record.DisplayName;
    result.keyName = record.KeyName;
    record.Flag = 1;
    result.removal = DeleteProgramEntryWithBackup(record, backupDir);
    // A key that stayed proves the entry is still registered: only a full
    // removal counts, so the row is never dropped while something of it is left.
    result.fixed = result.removal.AllRemoved() && !result.removal.keys.empty();
    if (result.fixed) record.Flag = 0;
    return result;
}

std::vector<FixRowResult> FixEntries(const std::vector<std::shared_ptr<tAG_UnInstData>>& records,
                                     const std::wstring& backupDir, const std::function<bool(size_t)>& between) {
    std::vector<FixRowResult> results;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) continue;
        results.push_back(FixEntry(*records[i], backupDir));
        if (between && i + 1 < records.size() && !between(i)) break;
    }
    return results;
}

std::wstring DescribeLeftovers(const std::vector<FixRowResult>& results) {
    std::wstring text;
    for (const FixRowResult& r : results) {
        if (r.fixed) continue;
        text += (r.displayName.empty() ? r.keyName : r.displayName) + L":\r\n";
        if (r.removal.exportFailed) {
            text += L"  its registry keys could not be backed up, so none was deleted\r\n";
            continue;
        }
        for (const EntryKeyResult& k : r.removal.keys) {
            if (k.removed) continue;
            text += L"  " + k.key + L" is still there";
            if (k.error) text += L" (error " + std::to_wstring(k.error) + L")";
            text += L"\r\n";
        }
    }
    return text;
}

}  // namespace kestrel::details
