// kestrel uninstall: runs programs' own uninstallers one after another and waits
// for each whole uninstaller (its relaunched copies included); with --then-remove
// the leftover scan and the removal with backup follow on the program's folder.
#include <nlohmann/json.hpp>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "app/console/leftover_run.h"
#include "app/console/program_lookup.h"
#include "core/helpers.h"
#include "inventory/inventory.h"
#include "inventory/uninstall_runner.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace {

using namespace kestrel;
using namespace kestrel::inventory;
using json = nlohmann::ordered_json;

std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// Filled by CLI11 during parsing and read by the command's function afterwards. An empty view puts
// no limit on the lookup, and a timeout of 0 means no time limit.
struct UninstallOptions {
    std::vector<std::string> names;
    std::string view;
    bool quiet = false;
    std::string args;
    int timeout = 0;
    bool thenRemove = false;
    bool zip = false;
    bool yes = false;
    bool json = false;
};

// Ctrl+C stops the wait (the uninstaller runs on), as "Stop waiting" does.
std::atomic<bool> g_stopWaiting{false};
// Windows calls this on a thread of its own, hence the atomic flag. TRUE marks the event as
// handled, so the default handler does not end the process; other events, such as closing the
// console, get FALSE and pass on to the next handler.
BOOL WINAPI OnConsoleBreak(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    g_stopWaiting.store(true);
    return TRUE;
}

json RecordJson(const tAG_UnInstData& r) {
    json j;
    j["DisplayName"] = U8(r.DisplayName);
    j["KeyName"] = U8(r.KeyName);
    j["ProductCode"] = U8(r.ProductCode);
    j["Publisher"] = U8(r.Publisher);
    j["DisplayVersion"] = U8(r.DisplayVersion);
    j["IsWindowsInstaller"] = r.IsWindowsInstaller;
    j["UninstallString"] = U8(r.UninstallString);
    j["InstallLocation"] = U8(r.InstallLocation);
    auto locations = json::array();
    // RegRoots, RegPaths and RegViews run in parallel: index i in all three describes one registry
    // location.
    for (size_t i = 0; i < r.LocationCount(); ++i)
        locations.push_back({{"root", U8(RootKeyName(r.RegRoots[i]))}, {"path", U8(r.RegPaths[i])},
                             {"view", ViewBits(r.RegViews[i])}});
    j["Locations"] = std::move(locations);
    return j;
}

const char* OutcomeName(WaitOutcome o) {
    switch (o) {
        case WaitOutcome::StartFailed: return "start failed";
        case WaitOutcome::Finished: return "finished";
        case WaitOutcome::Stopped: return "stopped waiting";
        case WaitOutcome::TimedOut: return "timed out";
    }
    return "";
}

const char* FailureName(StartFailure f) {
    switch (f) {
        case StartFailure::None: return "";
        case StartFailure::EmptyCommand: return "empty command";
        case StartFailure::FileMissing: return "file missing";
        case StartFailure::IsFolder: return "command names a folder";
        case StartFailure::AccessDenied: return "access denied";
        case StartFailure::ElevationRequired: return "elevation required";
        case StartFailure::BadCommand: return "malformed command";
    }
    return "";
}

// The leftover scan and the removal with backup on the program's folder, as
// "kestrel remove" does them; kept in one place on purpose.
// The advanced level, seeded by the record read before the uninstaller ran,
// finds the data and keys left outside the folder too; only Sure items go.
json RemoveLeftovers(const tAG_UnInstData& record, bool zip, bool& ok) {
    // Sets ok on each path out: true when there was nothing to remove or all of it went, false
    // when the folder was refused or something was kept. A "skipped" member marks the early
    // returns, which carry no "kept" or "backupSet"; the caller tests for that.
    json j;
    const std::wstring target = NormalizeSelection(console::ProgramFolderOf(record));
    j["folder"] = U8(target);
    if (target.empty()) {
        j["skipped"] = "the program has no folder of its own";
        ok = true;
        return j;
    }
    TAIScanTask task;
    const std::wstring backupDir = DefaultBackupSetFolder();
    const LeftoverSeed seed = LeftoverSeed::FromRecord(record);
    console::ScanPickedPath(task, target, U8(record.DisplayName), backupDir, ScanLevel::Advanced, &seed);
    // Has to come before the counts and the emptiness test, so that both see just the items that
    // will be removed.
    task.KeepOnlyChecked();
    j["fileItems"] = task.FileItems.size();
    j["registryItems"] = task.RegistryItems.size();
    // A refused folder and an empty result both end here, but only the refusal counts as a
    // failure.
    if (task.SelectionRefused || (task.FileItems.empty() && task.RegistryItems.empty())) {
        j["skipped"] = task.SelectionRefused ? "the folder is or holds a protected folder" : "nothing found";
        ok = !task.SelectionRefused;
        return j;
    }
    // Both backups are switched on before Delete() runs, as its callback does the removal with
    // backup.
    task.BackupRegistry = true;
    task.BackupFiles = true;
    task.ZipFiles = zip;
    task.BackupDir = IncludeTrailingBackslash(backupDir);
    task.Delete(
        [](TBasicScanTask& base) {
            // The callback is handed the base type; the task passed through is the TAIScanTask
            // above, which makes the downcast valid.
            auto& t = static_cast<TAIScanTask&>(base);
            if (t.Interaction != kAIFilesInUse) RemoveWithBackup(t);
            return true;   // files in use are kept and reported
        },
        -1);
    const RemovalReport& report = task.Report;
    // The backup record is written only for a set kept as a folder whose .Info file exists; a zip
    // run or a failed backup folder gets none.
    if (!report.backupFolderFailed && !zip && FileExists(task.BackupBase + L".Info"))
        WriteBackupRecord(BackupRecordFolderFor(task.BackupDir), task.BackupBase);
    auto kept = json::array();
    for (const RemovalItem& item : report.items)
        if (item.status == RemovalStatus::Kept)
            kept.push_back(json{{"kind", U8(RemovalItemKindText(item.kind))},
                                {"path", U8(item.path)},
                                {"value", U8(item.valueName)},
                                {"reason", U8(KeptReasonText(item.reason))},
                                {"error", item.error}});
    j["kept"] = std::move(kept);
    // An empty set path becomes null, so a reader of the JSON can tell "no backup set" from a
    // path.
    j["backupSet"] = report.setPath.empty() ? json(nullptr) : json(U8(report.setPath));
    ok = report.AllRemoved();
    return j;
}

// Only the first character counts: "y" and "Yes" agree, while an empty line or " y" declines. End
// of input declines too, so a script without input has to pass --yes.
bool AskYes(const std::string& question) {
    console::Out(question + " [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// One requested name after the lookup. The record is null when no program or several matched, so
// refusal must be tested before the record is used. A refusal may also come with a record, when
// the program was found but has no usable command.
struct Planned {
    std::string name;
    std::shared_ptr<tAG_UnInstData> record;
    std::wstring command;
    std::string refusal;   // non-empty: nothing runs for this name
};

kestrel::console::CommandRegistrar uninstallCommand("uninstall", [](CLI::App& app) {
    // Shared with the returned function, because the options are filled after this setup has
    // returned.
    auto o = std::make_shared<UninstallOptions>();
    auto* sub = app.add_subcommand("uninstall", "Run programs' own uninstallers and wait for each to finish");
    sub->add_option("names", o->names, "KeyName, ProductCode or DisplayName of each program")->required();
    sub->add_option("--view", o->view, "Only the entries of this registry view")
        ->check(CLI::IsMember({"32", "64", "user"}));
    sub->add_flag("--quiet", o->quiet,
                  "Run hidden with QuietUninstallString (or msiexec /x /qn for a Windows Installer product)");
    sub->add_option("--args", o->args, "Text appended to the uninstall command");
    sub->add_option("--timeout", o->timeout, "Stop waiting after this many seconds (the uninstaller runs on)")
        ->check(CLI::PositiveNumber);
    auto* thenRemove = sub->add_flag("--then-remove", o->thenRemove,
                                     "Afterwards remove the program's leftovers, with a backup");
    sub->add_flag("--zip", o->zip, "With --then-remove: pack the removed files into one zip archive")
        ->needs(thenRemove);
    sub->add_flag("--yes", o->yes, "Do not ask before starting");
    sub->add_flag("--json", o->json, "Print the results as JSON");
    return [o]() -> int {
        // Works in two passes: each name is first resolved against one reading of the inventory,
        // then the commands run. The question can thus show the full list before anything starts,
        // and an uninstaller that changes the registry does not alter the lookup of later names.
        ProgramList list;
        BuildProgramList(list, InventorySources::System());

        std::vector<Planned> plan;
        for (const auto& n : o->names) {
            Planned p{n, nullptr, {}, {}};
            const auto found = console::FindPrograms(list, Utf8ToWide(n), o->view);
            // Exactly one match is required. With two programs of the same DisplayName nothing is
            // picked; the user has to narrow it with --view or the KeyName.
            if (found.empty()) {
                p.refusal = "no installed program is named " + n;
            } else if (found.size() > 1) {
                p.refusal = std::to_string(found.size()) + " programs are named " + n + "; pick one with --view or its KeyName";
            } else {
                // A copy: the record read before the uninstall seeds the leftover scan.
                p.record = std::make_shared<tAG_UnInstData>(*found[0]);
                p.command = UninstallCommandOf(*p.record, o->quiet);
                // The emptiness test comes before --args is appended: with the text added first,
                // an empty command would become " /S" for --args "/S" and pass as a command.
                if (p.command.empty())
                    p.refusal = o->quiet ? n + " has no QuietUninstallString and is no Windows Installer product; "
                                               "refusing to guess its silent switches"
                                         : n + " has no uninstall command";
                else if (!o->args.empty())
                    p.command += L" " + Utf8ToWide(o->args);
            }
            plan.push_back(std::move(p));
        }

        // Refused names are not listed here, and when all are refused no question is asked.
        // Declining returns before the first uninstaller starts.
        if (!o->yes) {
            bool any = false;
            for (const auto& p : plan)
                if (p.refusal.empty()) {
                    console::Out("Will run for " + U8(p.record->DisplayName) + ": " + U8(p.command) + "\n");
                    any = true;
                }
            if (any && !AskYes(o->thenRemove ? "Start these uninstallers and then remove the leftovers?"
                                             : "Start these uninstallers?")) {
                console::Err("kestrel uninstall: not confirmed; nothing started\n");
                return 1;
            }
        }

        ::SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
        bool allOk = true;
        json results = json::array();
        // A refusal or a failed uninstall does not end the loop; it clears allOk, and the next
        // program still gets its turn.
        for (const auto& p : plan) {
            json j;
            j["name"] = p.name;
            if (!p.refusal.empty()) {
                allOk = false;
                j["error"] = p.refusal;
                if (!o->json) console::Err("kestrel uninstall: " + p.refusal + "\n");
                results.push_back(std::move(j));
                continue;
            }
            j["record"] = RecordJson(*p.record);
            j["command"] = U8(p.command);
            if (!o->json) console::Out("Uninstalling " + U8(p.record->DisplayName) + ": " + U8(p.command) + "\n");

            // Cleared for each program, so Ctrl+C gives up the current wait only and the next
            // uninstaller is waited for as usual.
            g_stopWaiting.store(false);
            UninstallRunOptions run;
            run.CommandLine = p.command;
            run.Hidden = o->quiet;
            // Seconds to milliseconds: --timeout 90 gives 90000, and without the option the wait
            // has no limit.
            run.TimeoutMs = o->timeout > 0 ? static_cast<DWORD>(o->timeout) * 1000 : INFINITE;
            run.Stop = &g_stopWaiting;
            run.PollMs = 100;
            const UninstallRunResult r = RunUninstaller(run);

            // A record without any registry location cannot show that its registration went away,
            // so it counts as not gone.
            const bool gone = p.record->LocationCount() > 0 && !RegistrationExists(*p.record);
            const bool reboot = r.ExitCode && IsRebootExitCode(*r.ExitCode);
            // All four must hold. An uninstaller that exits with a success code but leaves its
            // registration, as when the user cancels in its window, is no success; nor is one
            // still running when the wait was stopped or timed out.
            const bool ok = r.Outcome == WaitOutcome::Finished && r.ExitCode && IsSuccessExitCode(*r.ExitCode) && gone;
            j["outcome"] = OutcomeName(r.Outcome);
            if (r.Outcome == WaitOutcome::StartFailed) {
                j["startFailure"] = FailureName(r.Failure);
                j["error"] = U8(r.ErrorText);
            }
            // ExitCode is optional; null in the JSON keeps a missing code apart from exit code 0.
            j["exitCode"] = r.ExitCode ? json(*r.ExitCode) : json(nullptr);
            j["tracking"] = r.Mode == TrackingMode::Job ? "job" : "descendants";
            auto procs = json::array();
            // A negative EndSeconds means no end was seen for the process, so its end and exit
            // code are both written as null.
            for (const auto& w : r.Processes)
                procs.push_back({{"pid", w.ProcessId}, {"parent", w.ParentId}, {"image", U8(w.ImagePath)},
                                 {"counted", w.Counted}, {"start", w.StartSeconds},
                                 {"end", w.EndSeconds >= 0 ? json(w.EndSeconds) : json(nullptr)},
                                 {"exitCode", w.EndSeconds >= 0 ? json(w.ExitCode) : json(nullptr)}});
            j["processes"] = std::move(procs);
            j["waitedSeconds"] = r.WaitedSeconds;
            j["registrationGone"] = gone;
            j["rebootRequired"] = reboot;
            j["success"] = ok;
            // Present in each result that got as far as a run; replaced below once a removal has
            // made a set.
            j["backupSet"] = nullptr;

            if (!o->json) {
                if (r.Outcome == WaitOutcome::StartFailed) {
                    std::string why = U8(r.ErrorText);
                    if (r.Failure == StartFailure::ElevationRequired || r.Failure == StartFailure::AccessDenied)
                        why = "administrator rights are needed to start it (" + why + ")";
                    else if (r.Failure == StartFailure::FileMissing)
                        why = "its uninstaller's file is missing; it may have been uninstalled already (" + why + ")";
                    console::Err("kestrel uninstall: " + p.name + " did not start: " + why + "\n");
                } else {
                    console::Out("Waited " + std::to_string(r.WaitedSeconds) + " s for " +
                                 std::to_string(r.Processes.size()) + " process(es); " + OutcomeName(r.Outcome) +
                                 "; exit code " + (r.ExitCode ? std::to_string(*r.ExitCode) : std::string("none")) +
                                 "; registration " + (gone ? "removed" : "still present") +
                                 (reboot ? "; a restart is required" : "") + "\n");
                }
            }

            // Starts as true so that a run without --then-remove is judged by the uninstall alone.
            bool removeOk = true;
            // Leftovers are removed only after a proven uninstall; otherwise the files of a
            // program that is still installed would be taken away.
            if (o->thenRemove && ok) {
                json removal = RemoveLeftovers(*p.record, o->zip, removeOk);
                // A skipped removal has no "backupSet", hence the test before the read.
                j["backupSet"] = removal.contains("backupSet") ? removal["backupSet"] : json(nullptr);
                if (!o->json) {
                    if (removal.contains("skipped"))
                        console::Out("Leftovers: " + removal["skipped"].get<std::string>() + "\n");
                    else
                        console::Out("Backup set: " + (removal["backupSet"].is_string()
                                                           ? removal["backupSet"].get<std::string>()
                                                           : std::string("none")) + "\n");
                    // For a skipped removal, operator[] adds "kept" as null, and a loop over null
                    // runs zero times.
                    for (const auto& k : removal["kept"]) console::Err("kept: " + k["path"].get<std::string>() + "\n");
                }
                // Moved last, since the lines above still read from removal.
                j["removal"] = std::move(removal);
            }
            if (!ok || !removeOk) allOk = false;
            // A failed start has already been reported with its cause, so it gets no second
            // message.
            if (!ok && !o->json && r.Outcome != WaitOutcome::StartFailed)
                console::Err("kestrel uninstall: " + p.name + " was not uninstalled\n");
            results.push_back(std::move(j));
        }
        ::SetConsoleCtrlHandler(OnConsoleBreak, FALSE);
        // With --json the results, refusals included, are printed as one array after the last
        // program.
        if (o->json) console::Out(results.dump(2) + "\n");
        return allOk ? 0 : 1;
    };
});

}  // namespace
