// kestrel force-delete <path>... [--backup-dir <folder>] [--yes] [--json]
// kestrel shred <path>... --level quick|safe|thorough [--yes] [--json]
// The forcible remover's two passes from the console. The forced deletion
// first moves every file into one backup set ("kestrel restore" puts it back)
// and prints that set; the shredder backs nothing up (overwriting beyond
// recovery is its purpose). Every item is reported: deleted, pending restart,
// missing, or kept and why. Exit codes: 0 everything gone, 1 something stayed
// (listed on stderr) or not confirmed, 2 bad arguments (among them a drive
// root or a protected folder).
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "core/path_policy.h"
#include "force/force_delete.h"
#include "force/shred.h"
#include "platform/text.h"

namespace {

using namespace kestrel;

// Runs forced deletion and shredding over the paths given on the command line. Both commands
// follow the same path: convert the arguments, let RefusedPaths veto the whole run, ask through
// AskYes unless --yes was given, call their own pass, and leave the report and exit code to
// Finish. They share one options type, but each command creates its own instance. With --json,
// notes and questions go to stderr so that stdout holds only the report.
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

struct ForceCommandOptions {
    std::vector<std::string> paths;
    std::string level;
    std::string backupDir;
    bool yes = false;
    bool json = false;
};

// Returns false when input ends or the line is empty, so the destructive pass needs an explicit y
// or Y. The json flag picks the stream of the question, not the form of the answer.
bool AskYes(const std::string& question, bool json) {
    (json ? console::Err : console::Out)(question + " [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// A drive root, a protected folder (or one that holds one) and the Windows
// tree are refused before anything is touched.
bool RefusedPaths(const char* command, const std::vector<std::wstring>& paths) {
    const PathPolicy& policy = PathPolicy::System();
    // The loop goes on after a refusal so that each bad path is named in one run. A single one is
    // enough to stop everything: with three paths and one refused, the callers return 2 and the
    // other two are not touched either.
    bool refused = false;
    for (const std::wstring& path : paths) {
        // The tests use the canonical form, while messages quote the path as typed. An empty
        // canonical form is refused here too, because the policy tests below would have nothing to
        // compare.
        const std::wstring canonical = CanonicalPath(path);
        if (canonical.empty() || IsDriveRoot(canonical)) {
            console::Err(std::string("kestrel ") + command + ": refused: " + U8(path) + " is a whole drive\n");
            refused = true;
        } else if (const ProtectedFolder* folder = policy.IsOrHolds(canonical)) {
            console::Err(std::string("kestrel ") + command + ": refused: " + U8(path) +
                         " is or holds a protected folder (" + U8(folder->path) + ")\n");
            refused = true;
        } else if (policy.InWindowsTree(canonical)) {
            console::Err(std::string("kestrel ") + command + ": refused: " + U8(path) + " belongs to Windows\n");
            refused = true;
        }
    }
    return refused;
}

// Turns a report into output and exit code for both commands. Kept and pending items are described
// on stderr first, in either mode; extra matters only for JSON, where it selects which closing key
// is written.
int Finish(const char* command, const ForceReport& report, bool json, const std::string& extra) {
    for (const ForceItem& item : report.items)
        if (item.outcome == ForceOutcome::Kept || item.outcome == ForceOutcome::PendingRestart)
            console::Err(U8(DescribeForceItem(item)) + "\n");
    const ForceTotals totals = report.Totals();
    if (json) {
        nlohmann::ordered_json j;
        j["totals"] = {{"deleted", totals.deleted},
                       {"pendingRestart", totals.pending},
                       {"missing", totals.missing},
                       {"kept", totals.kept}};
        auto items = nlohmann::ordered_json::array();
        // JSON lists each item, including deleted and missing ones, whereas the text form gives
        // only totals for those.
        for (const ForceItem& item : report.items) {
            nlohmann::ordered_json i;
            i["path"] = U8(item.path);
            i["folder"] = item.folder;
            i["link"] = item.link;
            i["status"] = U8(ForceOutcomeText(item.outcome));
            i["reason"] = U8(ForceKeptReasonText(item.reason));
            i["error"] = item.error;
            i["tookOwnership"] = item.tookOwnership;
            items.push_back(std::move(i));
        }
        j["items"] = items;
        // A non-empty extra means the shredder, which has no backup set to name. For a forced
        // deletion the key is always present, and null when no set was written.
        if (!extra.empty()) j["caveat"] = extra;
        else j["backupSet"] = report.backupSet.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(U8(report.backupSet));
        console::Out(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else {
        if (!report.backupSet.empty()) console::Out("Backup set: " + U8(report.backupSet) + "\n");
        console::Out("Deleted " + std::to_string(totals.deleted) + ", pending restart " +
                     std::to_string(totals.pending) + ", missing " + std::to_string(totals.missing) + ", kept " +
                     std::to_string(totals.kept) + "\n");
        if (totals.pending) console::Out("Items pending restart are removed when Windows starts next.\n");
    }
    // Missing items do not count as failure: 3 deleted and 2 missing gives 0, but 5 deleted and 1
    // pending gives 1, since that item is still on disk until the restart.
    if (totals.kept || totals.pending) {
        console::Err(std::string("kestrel ") + command + ": " + std::to_string(totals.kept) + " kept, " +
                     std::to_string(totals.pending) + " pending restart\n");
        return 1;
    }
    return 0;
}

std::vector<std::wstring> WidePaths(const std::vector<std::string>& paths) {
    std::vector<std::wstring> wide;
    for (const auto& p : paths) wide.push_back(Utf8ToWide(p));
    return wide;
}

console::CommandRegistrar forceCommand("force-delete", [](CLI::App& app) {
    auto options = std::make_shared<ForceCommandOptions>();
    auto* sub = app.add_subcommand("force-delete", "Delete files and folders that a plain delete leaves behind");
    sub->add_option("path", options->paths, "Files and folders to delete (with everything below them)")->required();
    sub->add_option("--backup-dir", options->backupDir,
                    "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    sub->add_flag("--yes", options->yes, "Do not ask first");
    sub->add_flag("--json", options->json, "Print the report as JSON");
    return [options]() -> int {
        // The same converted vector is checked and then handed to the pass, so what was vetted is
        // what gets deleted.
        const std::vector<std::wstring> paths = WidePaths(options->paths);
        // Comes before the question and does not look at --yes, so confirming in advance cannot
        // get round a refusal.
        if (RefusedPaths("force-delete", paths)) return 2;
        if (!options->yes &&
            !AskYes("Delete them forcibly, with everything below them? Every file is backed up first.", options->json)) {
            console::Err("kestrel force-delete: not confirmed\n");
            return 1;
        }
        ForceDeleteOptions force;
        // Without --backup-dir the value is passed on as it is; the default folder is not filled
        // in here, as it is for fix remove.
        force.backupDir = Utf8ToWide(options->backupDir);
        const ForceReport report = ForceDeletePaths(paths, force);
        return Finish("force-delete", report, options->json, {});
    };
});

console::CommandRegistrar shredCommand("shred", [](CLI::App& app) {
    auto options = std::make_shared<ForceCommandOptions>();
    auto* sub = app.add_subcommand("shred", "Overwrite files before deleting them");
    sub->add_option("path", options->paths, "Files and folders to shred (with everything below them)")->required();
    sub->add_option("--level", options->level, "quick (1 pass), safe (3 passes, read back), thorough (7 passes)")
        ->required();
    sub->add_flag("--yes", options->yes, "Do not ask first");
    sub->add_flag("--json", options->json, "Print the report as JSON");
    return [options]() -> int {
        // Only an initial value: if the level does not parse, the command returns before this is
        // used.
        ShredLevel level = ShredLevel::Quick;
        // The level is parsed before the paths are looked at, so a mistyped level ends with 2 and
        // no caveat or question appears.
        if (!ParseShredLevel(Utf8ToWide(options->level), level)) {
            console::Err("kestrel shred: --level must be quick, safe or thorough\n");
            return 2;
        }
        const std::vector<std::wstring> paths = WidePaths(options->paths);
        if (RefusedPaths("shred", paths)) return 2;
        // Said before anything is overwritten, to the stream people read.
        (options->json ? console::Err : console::Out)("Note: " + U8(kShredCaveat) + "\n");
        // The caveat above has been printed by now even with --yes; that option skips the question
        // alone.
        if (!options->yes && !AskYes("Shred them? They cannot be restored afterwards.", options->json)) {
            console::Err("kestrel shred: not confirmed\n");
            return 1;
        }
        ShredOptions shred;
        shred.level = level;
        const ForceReport report = ShredPaths(paths, shred);
        // Passes the caveat a second time so that it also ends up inside the JSON report; the text
        // form does not repeat it.
        return Finish("shred", report, options->json, U8(kShredCaveat));
    };
});

}  // namespace
