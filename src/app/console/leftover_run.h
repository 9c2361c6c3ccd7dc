#pragma once
// Shared by "kestrel scan" and "kestrel remove": the leftover scan of a picked
// path as the advanced uninstaller runs it, answering "go on" to its question.
#include <string>

#include "core/helpers.h"
#include "platform/text.h"
#include "platform/files.h"
#include "scan/leftover.h"

namespace kestrel::console {

// backupDir: the folder of the backup sets; it and the program's own folder
// are never targets of the scan.
inline void ScanPickedPath(TAIScanTask& task, const std::wstring& path, const std::string& nameUtf8,
                           const std::wstring& backupDir) {
    InitPathTables();
    task.NeverTargets = {ExeDirectory(), backupDir};
    task.BackupDir = IncludeTrailingBackslash(backupDir);
    task.TargetPath = path;
    task.ProgramName = nameUtf8.empty() ? ProgramNameOfPath(path) : Utf8ToWide(nameUtf8);
    const TScanCallback goOn = [](TBasicScanTask&) { return true; };
    task.Check(goOn);
    task.Scan(goOn);
}

}  // namespace kestrel::console
