// kestrel remove: scans a picked file, folder or shortcut for leftovers and
// removes everything found, with the chosen backup, as the advanced
// uninstaller's "Uninstall" does; prints where the backup set is.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/console/commands.h"
#include "app/console/leftover_run.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace {

std::string U8(const std::wstring& text) { return kestrel::WideToUtf8(text); }

struct RemoveOptions {
    std::string path;
    std::string name;
    std::string backupDir;
    bool noRegistryBackup = false;
    bool noFileBackup = false;
    bool zip = false;
    bool yes = false;
};

int Fail(const std::string& reason) {
    kestrel::console::Err("kestrel remove: " + reason + "\n");
    return 1;
}

bool AskYes(const std::string& question) {
    kestrel::console::Out(question + " [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

kestrel::console::CommandRegistrar removeCommand("remove", [](CLI::App& app) {
    auto options = std::make_shared<RemoveOptions>();
    auto* sub = app.add_subcommand("remove", "Scan for a program's leftovers and remove them with a backup");
    sub->add_option("path", options->path, "The program's file, folder or shortcut")->required();
    sub->add_option("--name", options->name, "Program name (default: the folder's or file's name)");
    sub->add_option("--backup-dir", options->backupDir,
                    "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    sub->add_flag("--no-registry-backup", options->noRegistryBackup, "Do not export the registry items first");
    sub->add_flag("--no-file-backup", options->noFileBackup, "Do not keep a copy of the removed files");
    sub->add_flag("--zip", options->zip, "Pack the removed files into one zip archive");
    sub->add_flag("--yes", options->yes, "Do not ask before removing");
    return [options]() -> int {
        const std::wstring path = kestrel::NormalizeSelection(kestrel::Utf8ToWide(options->path));
        if (!kestrel::PathExists(path)) return Fail("no such file or folder: " + options->path);
        kestrel::TAIScanTask task;
        kestrel::console::ScanPickedPath(
            task, path, options->name,
            options->backupDir.empty() ? kestrel::DefaultBackupSetFolder() : kestrel::Utf8ToWide(options->backupDir));
        if (task.SelectionRefused)
            return Fail("refused: " + options->path + " is or holds a protected folder (" +
                        U8(kestrel::ClassificationText(task.Classification)) + ")");
        if (task.FileItems.empty() && task.RegistryItems.empty())
            return Fail("nothing found to remove for " + options->path);

        kestrel::console::Out("Found " + std::to_string(task.FileItems.size()) + " file items and " +
                              std::to_string(task.RegistryItems.size()) + " registry items for " +
                              U8(task.ProgramName) + "\n");
        if (!options->yes && !AskYes("Remove them all?")) return Fail("not confirmed");

        task.BackupRegistry = !options->noRegistryBackup;
        task.BackupFiles = !options->noFileBackup;
        task.ZipFiles = options->zip;
        task.BackupDir = kestrel::IncludeTrailingBackslash(
            options->backupDir.empty() ? kestrel::DefaultBackupSetFolder() : kestrel::Utf8ToWide(options->backupDir));
        task.Delete(
            [](kestrel::TBasicScanTask& base) {
                auto& t = static_cast<kestrel::TAIScanTask&>(base);
                if (t.Interaction == kestrel::kAIFilesInUse) {
                    for (const auto& p : kestrel::SplitPathList(t.CurrentText))
                        kestrel::console::Err("in use: " + U8(p) + "\n");
                    return true;
                }
                kestrel::RemoveWithBackup(t);
                return true;
            },
            -1);

        if (task.BackupFolderFailed) return Fail("the backup folder " + U8(task.BackupDir) + " cannot be created; nothing removed");
        if (task.BackupFiles && !task.ZipFiles && kestrel::FileExists(task.BackupBase + L".Info"))
            kestrel::WriteBackupRecord(kestrel::BackupRecordFolderFor(task.BackupDir), task.BackupBase);
        for (const auto& kept : task.KeptFiles)
            kestrel::console::Err(std::string(kept.backupFailed ? "kept (backup failed): " : "kept (in use or protected): ") +
                                  U8(kept.path) + "\n");
        const bool anyBackup = task.BackupRegistry || task.BackupFiles;
        kestrel::console::Out("Backup set: " + (anyBackup ? U8(task.BackupBase) : std::string("none")) + "\n");
        if (task.RegistryExportFailed) return Fail("the registry export failed; no registry item was removed");
        if (!task.KeptFiles.empty()) return Fail(std::to_string(task.KeptFiles.size()) + " files could not be removed");
        return 0;
    };
});

}  // namespace
