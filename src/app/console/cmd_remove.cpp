// kestrel remove: scans a picked file, folder or shortcut for leftovers and
// removes everything found, with the chosen backup, as the advanced
// uninstaller's "Uninstall" does; prints what happened to each item.
// Exit codes: 0 everything removed, 1 something kept or the removal refused,
// 2 bad arguments.
#include <nlohmann/json.hpp>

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
#include "scan/processes.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace {

std::string U8(const std::wstring& text) { return kestrel::WideToUtf8(text); }

// The defaults are the cautious ones: both backups on, the basic level, only Sure items, a
// question before removing, and running programs left alone. Each flag loosens or changes one of
// these.
struct RemoveOptions {
    std::string path;
    std::string entry;
    std::string name;
    std::string backupDir;
    bool noRegistryBackup = false;
    bool noFileBackup = false;
    bool zip = false;
    bool yes = false;
    bool force = false;
    bool json = false;
    bool closeRunning = false;
    std::string level = "basic";
    std::string publisher;
    bool includeLikely = false;
};

// Returns 1 so that a caller can print and leave in one statement. Bad arguments do not go through
// here, because they have to end with 2.
int Fail(const std::string& reason) {
    kestrel::console::Err("kestrel remove: " + reason + "\n");
    return 1;
}

// The end of input counts as no, so an unattended run without --yes removes nothing.
bool AskYes(const std::string& question, bool json) {
    // With --json standard output holds the report alone.
    (json ? kestrel::console::Err : kestrel::console::Out)(question + " [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Reads the task after Delete has run, since the totals and item states come from its Report.
nlohmann::ordered_json ReportJson(const kestrel::TAIScanTask& task) {
    const kestrel::RemovalReport& report = task.Report;
    nlohmann::ordered_json j;
    j["classification"] = task.Classification;
    j["classificationText"] = U8(kestrel::ClassificationText(task.Classification));
    // An empty path becomes null, not an empty string, so a reader can test for a backup set
    // directly. Both arms are built as JSON values to give the conditional one type.
    j["setPath"] = report.setPath.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(U8(report.setPath));
    const kestrel::RemovalTotals totals = report.Totals();
    j["totals"] = {{"done", totals.done}, {"missing", totals.missing}, {"kept", totals.kept}};
    j["backupFolderFailed"] = report.backupFolderFailed;
    j["registryExportFailed"] = report.registryExportFailed;
    auto inUse = nlohmann::ordered_json::array();
    for (const auto& p : report.filesInUse) inUse.push_back(U8(p));
    j["filesInUse"] = inUse;
    auto items = nlohmann::ordered_json::array();
    for (const kestrel::RemovalItem& item : report.items) {
        nlohmann::ordered_json i;
        i["kind"] = U8(kestrel::RemovalItemKindText(item.kind));
        i["path"] = U8(item.path);
        // Only registry items have a value name and the key flag; file items leave both fields
        // out.
        if (item.kind == kestrel::RemovalItemKind::Registry) {
            i["value"] = U8(item.valueName);
            i["isKey"] = item.wholeKey;
        }
        i["status"] = U8(kestrel::RemovalStatusText(item.status));
        i["reason"] = U8(kestrel::KeptReasonText(item.reason));
        i["error"] = item.error;
        items.push_back(std::move(i));
    }
    j["items"] = items;
    return j;
}

kestrel::console::CommandRegistrar removeCommand("remove", [](CLI::App& app) {
    auto options = std::make_shared<RemoveOptions>();
    auto* sub = app.add_subcommand("remove", "Scan for a program's leftovers and remove them with a backup");
    // Not marked as required, because --entry can stand in for it. The action checks that at least
    // one of the two was given.
    sub->add_option("path", options->path, "The program's file, folder or shortcut");
    sub->add_option("--entry", options->entry,
                    "Instead of a path: an installed program (KeyName, ProductCode or DisplayName); its record seeds "
                    "the advanced level");
    sub->add_option("--name", options->name, "Program name (default: the folder's or file's name)");
    sub->add_option("--backup-dir", options->backupDir,
                    "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    sub->add_flag("--no-registry-backup", options->noRegistryBackup, "Do not export the registry items first");
    sub->add_flag("--no-file-backup", options->noFileBackup, "Do not keep a copy of the removed files");
    sub->add_flag("--zip", options->zip, "Pack the removed files into one zip archive");
    sub->add_flag("--yes", options->yes, "Do not ask before removing");
    sub->add_flag("--force", options->force,
                  "Remove although the scan found an uninstall entry or a protected folder near the path");
    sub->add_flag("--json", options->json, "Print the removal's report as JSON");
    sub->add_option("--level", options->level, "basic (the program's folder and what names it) or advanced "
                                               "(also its data folders and keys, both registry views)");
    sub->add_option("--publisher", options->publisher, "The program's publisher (advanced level)");
    sub->add_flag("--include-likely", options->includeLikely,
                  "Also remove the items the scan is not sure of (otherwise only the Sure ones go)");
    sub->add_flag("--close-running", options->closeRunning,
                  "End the programs that run from files being removed (otherwise files in use are kept)");
    return [options]() -> int {
        kestrel::ScanLevel level = kestrel::ScanLevel::Basic;
        // Checked before anything is scanned, so a mistyped level ends at once with code 2.
        if (!kestrel::console::ParseScanLevel(options->level, level)) {
            kestrel::console::Err("kestrel remove: --level is basic or advanced, not " + options->level + "\n");
            return 2;
        }
        kestrel::LeftoverSeed seed;
        std::wstring path;
        // When both are given, --entry wins and the path argument is ignored. ResolveEntry
        // supplies the path and the seed together; if it fails, its own error text is shown.
        if (!options->entry.empty()) {
            std::string error;
            if (!kestrel::console::ResolveEntry(options->entry, path, seed, error)) return Fail(error);
        } else if (options->path.empty()) {
            kestrel::console::Err("kestrel remove: a path or --entry is needed\n");
            return 2;
        } else {
            path = kestrel::NormalizeSelection(kestrel::Utf8ToWide(options->path));
        }
        // After the program's own uninstaller its folder may be gone while its
        // data and keys stay: the advanced level still looks for them.
        if (!kestrel::PathExists(path) && level == kestrel::ScanLevel::Basic) {
            kestrel::console::Err("kestrel remove: no such file or folder: " + options->path + "\n");
            return 2;
        }
        // Progress lines go to standard error under --json, for the same reason as the question in
        // AskYes: a script can then parse standard output as one document.
        const auto info = [&](const std::string& text) { (options->json ? kestrel::console::Err : kestrel::console::Out)(text); };
        const std::wstring backupDir =
            options->backupDir.empty() ? kestrel::DefaultBackupSetFolder() : kestrel::Utf8ToWide(options->backupDir);
        kestrel::TAIScanTask task;
        // Set after ResolveEntry, so a publisher given on the command line replaces the one the
        // entry's record may have put in the seed.
        if (!options->publisher.empty()) seed.Publisher = kestrel::Utf8ToWide(options->publisher);
        kestrel::console::ScanPickedPath(task, path, options->name, backupDir, level, &seed);
        const std::string classification = "classification " + std::to_string(task.Classification) + " (" +
                                           U8(kestrel::ClassificationText(task.Classification)) + ")";
        info("Classification: " + std::to_string(task.Classification) + " (" +
             U8(kestrel::ClassificationText(task.Classification)) + ")\n");
        // A protected folder (or one that holds one) is never removed, forced or not.
        if (task.SelectionRefused)
            return Fail("refused: " + U8(path) + " is or holds a protected folder (" + classification + ")");
        // --force passes this test only; the refusal of a protected selection above has already
        // returned. The order matters, for the other way round a forced run would have to repeat
        // that test.
        if (task.Classification != kestrel::kAIGoOn && !options->force) {
            if (task.Classification == kestrel::kAIUninstallEntry) {
                // For this classification the first registry item's caption is shown as the
                // uninstall command. The list may be empty, in which case the message simply
                // leaves the command out.
                const std::wstring command = task.RegistryItems.empty() ? std::wstring() : task.RegistryItems[0]->Caption;
                return Fail("refused: the program is still installed; run its own uninstaller first" +
                            (command.empty() ? std::string() : ": " + U8(command)) + " (or use --force)");
            }
            return Fail("refused: " + classification + "; use --force to remove anyway");
        }
        // Counted whether or not the items are kept, but reported only when they are left in
        // place.
        size_t likely = 0;
        // Marks both lists by one rule: Sure items are checked, the others only with
        // --include-likely. With 5 items of which 2 are not Sure and no flag, likely becomes 2 and
        // 3 items stay checked.
        for (auto* list : {&task.FileItems, &task.RegistryItems})
            for (kestrel::tAG_RegData* item : *list) {
                if (!item->Sure()) ++likely;
                item->Checked = item->Sure() || options->includeLikely;
            }
        // Must follow the marking loop. From here on the lists hold only what will be removed, so
        // the counts shown in the question match what Delete is given.
        task.KeepOnlyChecked();
        if (likely && !options->includeLikely)
            info("Left " + std::to_string(likely) + " Likely items in place (--include-likely removes them too)\n");
        // Also reached when the scan found only Likely items and they were not asked for; the line
        // printed just before then tells why nothing is left.
        if (task.FileItems.empty() && task.RegistryItems.empty())
            return Fail("nothing found to remove for " + U8(path));

        info("Found " + std::to_string(task.FileItems.size()) + " file items and " +
             std::to_string(task.RegistryItems.size()) + " registry items for " + U8(task.ProgramName) + "\n");
        if (!options->yes && !AskYes("Remove them all?", options->json)) return Fail("not confirmed");

        // The backup choices have to be set before Delete, because the removal is started from its
        // callback and works on this same task.
        task.BackupRegistry = !options->noRegistryBackup;
        task.BackupFiles = !options->noFileBackup;
        task.ZipFiles = options->zip;
        // The same folder that was given to the scan, now with a closing backslash.
        task.BackupDir = kestrel::IncludeTrailingBackslash(backupDir);
        const bool closeRunning = options->closeRunning;
        // The callback serves two purposes, told apart by Interaction: a report of files in use,
        // or the removal itself. Both branches return true, so files in use do not stop the run.
        task.Delete(
            [closeRunning](kestrel::TBasicScanTask& base) {
                // Delete hands over the base type. The cast holds because the object is the
                // TAIScanTask declared above.
                auto& t = static_cast<kestrel::TAIScanTask&>(base);
                if (t.Interaction == kestrel::kAIFilesInUse) {
                    // As "Close Open files && Continue" does: the programs that run
                    // from these files are ended; without the flag nothing is touched
                    // and the files are kept.
                    for (const auto& p : kestrel::SplitPathList(t.CurrentText)) {
                        // Each path is reported even when nothing will be ended, so the user can
                        // see which files are going to be kept.
                        kestrel::console::Err("in use: " + U8(p) + "\n");
                        if (!closeRunning) continue;
                        const kestrel::TerminateReport ended = kestrel::TerminateByImagePath(p);
                        for (DWORD pid : ended.ended)
                            kestrel::console::Err("ended process " + std::to_string(pid) + " of " + U8(p) + "\n");
                    }
                    return true;
                }
                // The actual removal. Its outcome is read from task.Report once Delete returns.
                kestrel::RemoveWithBackup(t);
                return true;
            },
            -1);

        const kestrel::RemovalReport& report = task.Report;
        // A backup record is written only for an unzipped file backup whose .Info file is really
        // there. Without that test a run that copied no files could leave a record pointing at a
        // set that does not exist.
        if (task.BackupFiles && !task.ZipFiles && kestrel::FileExists(task.BackupBase + L".Info"))
            kestrel::WriteBackupRecord(kestrel::BackupRecordFolderFor(task.BackupDir), task.BackupBase);
        // Kept items go to standard error in both output forms, so they stay visible when the JSON
        // is redirected to a file.
        for (const kestrel::RemovalItem& item : report.items)
            if (item.status == kestrel::RemovalStatus::Kept)
                kestrel::console::Err(U8(kestrel::DescribeRemovalItem(item)) + "\n");
        // The report is printed before the failure checks below, so a run that ends with code 1
        // still delivers its full account.
        if (options->json) {
            kestrel::console::Out(
                ReportJson(task).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        } else {
            const kestrel::RemovalTotals totals = report.Totals();
            kestrel::console::Out("Removed " + std::to_string(totals.done) + ", missing " +
                                  std::to_string(totals.missing) + ", kept " + std::to_string(totals.kept) + "\n");
            if (!report.setPath.empty()) kestrel::console::Out("Backup set: " + U8(report.setPath) + "\n");
        }
        // Ordered from the widest failure to the narrowest: no backup set means nothing was
        // removed, a failed export means the registry items stayed, and after those only single
        // kept items remain to be named. Only the first that applies is printed.
        if (report.backupFolderFailed)
            return Fail("the backup set in " + U8(task.BackupDir) + " cannot be made; nothing removed");
        if (report.registryExportFailed) return Fail("the registry export failed; no registry item was removed");
        if (!report.AllRemoved()) return Fail(std::to_string(report.Totals().kept) + " items were kept");
        return 0;
    };
});

}  // namespace
