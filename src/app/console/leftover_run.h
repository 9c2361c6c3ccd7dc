#pragma once
// Shared by "kestrel scan" and "kestrel remove": the leftover scan of a picked
// path as the advanced uninstaller runs it, answering "go on" to its question.
#include <shlobj.h>

#include <memory>
#include <string>

#include "core/helpers.h"
#include "platform/text.h"
#include "platform/files.h"
#include "core/path_policy.h"
#include "app/console/program_lookup.h"
#include "inventory/inventory.h"
#include "scan/leftover.h"

namespace kestrel::console {

// backupDir: the folder of the backup sets; it and the program's own folder
// are never targets of the scan.
// level: Advanced also searches the data folders and keys named after the
// program; seed: the program's record, read before its uninstaller ran.
inline void ScanPickedPath(TAIScanTask& task, const std::wstring& path, const std::string& nameUtf8,
                           const std::wstring& backupDir, ScanLevel level = ScanLevel::Basic,
                           const LeftoverSeed* seed = nullptr) {
    InitPathTables();
    task.Level = level;
    if (seed) task.Seed = *seed;
    task.NeverTargets = {ExeDirectory(), backupDir};
    task.BackupDir = IncludeTrailingBackslash(backupDir);
    task.TargetPath = path;
    task.ProgramName = nameUtf8.empty() ? ProgramNameOfPath(path) : Utf8ToWide(nameUtf8);
    const TScanCallback goOn = [](TBasicScanTask&) { return true; };
    task.Check(goOn);
    task.Scan(goOn);
}

// "basic" or "advanced" (any case); false for anything else.
inline bool ParseScanLevel(const std::string& text, ScanLevel& level) {
    if (EqualsNoCase(Utf8ToWide(text), L"basic")) level = ScanLevel::Basic;
    else if (EqualsNoCase(Utf8ToWide(text), L"advanced")) level = ScanLevel::Advanced;
    else return false;
    return true;
}

// The folder a record's program lives in: its install location, or the folder
// of its uninstaller when that is no system program.
inline std::wstring ProgramFolderOf(const inventory::tAG_UnInstData& record) {
    std::wstring folder = ExcludeTrailingBackslash(Trim(record.InstallLocation));
    if (!folder.empty()) return folder;
    std::wstring command = record.UninstallString;
    const std::wstring file = FindCommandPath(command, false).Path(command);
    if (file.empty()) return {};
    folder = ExtractFileDir(file);
    const std::wstring windows = ExcludeTrailingBackslash(SpecialFolder(CSIDL_WINDOWS));
    return windows.empty() || PathWithin(windows, folder) ? std::wstring() : folder;
}

// The folder and the seed of an installed program named by KeyName,
// ProductCode or DisplayName; false with the reason when there is none.
inline bool ResolveEntry(const std::string& entryUtf8, std::wstring& folder, LeftoverSeed& seed, std::string& error) {
    inventory::ProgramList list;
    inventory::BuildProgramList(list, inventory::InventorySources::System());
    const auto matches = FindPrograms(list, Utf8ToWide(entryUtf8), "");
    const std::shared_ptr<inventory::tAG_UnInstData> found = matches.empty() ? nullptr : matches.front();
    if (!found) {
        error = "no installed program named " + entryUtf8;
        return false;
    }
    seed = LeftoverSeed::FromRecord(*found);
    folder = ProgramFolderOf(*found);
    if (folder.empty()) {
        error = entryUtf8 + " names no folder of its own";
        return false;
    }
    folder = NormalizeSelection(folder);
    return true;
}

}  // namespace kestrel::console
