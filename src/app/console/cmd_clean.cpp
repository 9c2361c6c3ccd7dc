// kestrel clean registry|privacy|junk: runs a cleaner scan and, with --yes,
// cleans what it found. Without --yes it is a dry run that only lists. Every
// deletion is backed up first to a set that "kestrel restore" lists (registry
// items to a ".Reg", files into a folder set), and the run prints that set. Exit codes: 0 every checked item is gone (or a dry
// run), 1 the backup failed (nothing deleted) or items stayed (named), 2 bad
// arguments (an unknown kind or group among them).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/console/clean_privacy.h"
#include "app/console/commands.h"
#include "cleaner/cleaner.h"
#include "cleaner/evidence.h"
#include "cleaner/junk_scan.h"
#include "cleaner/path_judge.h"
#include "cleaner/reg_scan.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/restore.h"

namespace {

using namespace kestrel;
using json = nlohmann::ordered_json;

// Turns "kestrel clean" options into a scan task and runs it. The handler at the end maps the kind
// word to a ScanKind, MakeTask builds the matching task, and ParseGroupList produces one flag per
// group. RunRegistry and RunJunk then follow the same path: set up the task, Scan, copy the items
// into JSON rows, list them, Delete with --yes, and write the outcome back into those rows before
// they are printed as JSON. Privacy scans go to RunPrivacyClean. Setup has to be finished before
// Scan, and totals are saved before Delete.
struct CleanOptions {
    std::string kind;
    std::string groups;
    std::vector<std::string> excludes;
    bool listGroups = false;
    bool yes = false;
    std::string backupDir;
    bool json = false;
};

// The concrete type made here must stay matched with the static_casts at the end of the command
// handler, which rely on it. A kind without a task gives null, which the caller reports with code
// 2.
std::unique_ptr<TCleanerTask> MakeTask(ScanKind kind) {
    if (kind == ScanKind::Registry) return std::make_unique<TRegScanTask>();
    if (kind == ScanKind::Junk) return std::make_unique<TJunkScanTask>();
    if (kind == ScanKind::Evidence) return std::make_unique<TEvidenceScanTask>();
    return nullptr;
}

// "0-2,5,16": group indices and ranges. False for anything else.
bool ParseGroupList(const std::string& text, int count, std::vector<bool>& selected) {
    // Starts from all false, overriding the all-true default the caller passes in. On failure the
    // flags may be partly set, so they are of use only when true is returned.
    selected.assign(count, false);
    size_t start = 0;
    // The bound is <= so that a trailing comma is noticed. For "0," the second round starts at 2,
    // equal to the size, finds an empty part and returns false; with < the loop would end and
    // accept the text.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string part = text.substr(start, comma - start);
        start = comma + 1;
        if (part.empty()) return false;
        const size_t dash = part.find('-');
        int from = 0, to = 0;
        // stoi throws when there are no digits or the number overflows, and both end as false.
        // "-1" has its dash at position 0, so the text before it is empty and stoi throws.
        try {
            size_t used = 0;
            from = std::stoi(part.substr(0, dash), &used);
            // stoi stops at the first character it cannot use, so the count it reports must cover
            // the whole piece. Without this "2x" would pass as 2.
            if (used != (dash == std::string::npos ? part.size() : dash)) return false;
            to = from;
            if (dash != std::string::npos) {
                const std::string rest = part.substr(dash + 1);
                to = std::stoi(rest, &used);
                if (used != rest.size()) return false;
            }
        } catch (...) {
            return false;
        }
        // Checked before the loop writes, which keeps the index inside selected. With 17 groups
        // "0-2,5,16" sets flags 0, 1, 2, 5 and 16, while "17" and "3-1" fail here, as does "1--2",
        // whose end parses as -2.
        if (from < 0 || to >= count || from > to) return false;
        for (int i = from; i <= to; ++i) selected[i] = true;
        if (comma == text.size()) break;
    }
    return true;
}

// Root comes from the task, since the item itself holds only a RootSelector. View is worked out
// from the key path alone, so it is 32 or 64 for current-user keys as well.
json RegItemJson(const TRegScanTask& task, const tAG_KeyData& item) {
    const HKEY root = task.ItemRoot(item);
    return {{"Checked", item.Checked},
            {"Removed", item.Removed},
            {"GroupIndex", item.GroupIndex},
            {"RootSelector", item.RootSelector},
            {"Size", item.Size},
            {"Key", WideToUtf8(item.Key)},
            {"Name", WideToUtf8(item.Name)},
            {"Data", WideToUtf8(item.Data)},
            {"Root", WideToUtf8(RootKeyName(root))},
            {"View", IsWow6432Path(item.Key) ? 32 : 64}};
}

// Expects a flag for each group and a task that has not been scanned yet. The return value is 1 if
// the backup failed or an item stayed, else 0.
int RunRegistry(const CleanOptions& o, TRegScanTask& task, const std::vector<bool>& selected) {
    auto say = [&](const std::string& text) { (o.json ? console::Err : console::Out)(text); };
    for (int g = 0; g < task.GroupCount(); ++g) task.SelectGroup(g, selected[g]);
    task.Exclusions = CleanerExclusions::Load(DefaultSettingsFile());
    for (const std::string& pattern : o.excludes) task.Exclusions.patterns.push_back(Utf8ToWide(pattern));
    if (!o.backupDir.empty()) task.BackupFolder = Utf8ToWide(o.backupDir);
    task.Scan({});

    // What was found, kept by key so the delete results can be put beside it.
    json groups = json::array();
    // Maps an item's identity to its JSON object inside groups. The pointers hold only while the
    // Items arrays are neither resized nor moved away, which is why filling comes before this and
    // the move into the document after the last lookup.
    std::map<std::wstring, json*> byItem;
    for (int g = 0; g < task.GroupCount(); ++g) {
        if (!task.GroupSelected(g)) continue;
        json row{{"Index", g}, {"Caption", WideToUtf8(task.GroupCaption(g))}, {"Items", json::array()}};
        for (const auto& item : task.Groups[g]->Items) row["Items"].push_back(RegItemJson(task, *item));
        groups.push_back(std::move(row));
    }
    for (json& row : groups)
        for (json& item : row["Items"]) {
            const auto& groupRow = *task.Groups[item["GroupIndex"].get<int>()];
            std::wstring id = Utf8ToWide(item["Root"].get<std::string>()) + L"\\" + Utf8ToWide(item["Key"].get<std::string>());
            // In a group of values the name follows a NUL, which keeps key and name apart: key "A"
            // with value "BC" cannot be mistaken for key "AB" with value "C". An unnamed value
            // still ends in the NUL, so it differs from an item that is the key itself.
            if (!groupRow.KeyItems) id += L'\0' + Utf8ToWide(item["Name"].get<std::string>());
            byItem[id] = &item;
        }
    // Taken before Delete, because the document gives these figures as what the scan found and
    // reads ItemCount again for Remaining.
    const int32_t found = task.ItemCount;
    const int64_t foundSize = task.FoundSize;

    if (!o.json) {
        for (const json& row : groups) {
            say("[" + std::to_string(row["Index"].get<int>()) + "] " + row["Caption"].get<std::string>() + ": " +
                std::to_string(row["Items"].size()) + " item(s)\n");
            for (const json& item : row["Items"]) {
                std::string line = "  " + item["Root"].get<std::string>() + "\\" + item["Key"].get<std::string>();
                if (!item["Name"].get<std::string>().empty()) line += "  [" + item["Name"].get<std::string>() + "]";
                say(line + "\n");
            }
        }
        say("Found " + std::to_string(found) + " item(s)\n");
    }

    int exitCode = 0;
    json cleaned = nullptr;
    if (o.yes && found > 0) {
        task.Delete({}, -1);
        const RegCleanReport& r = task.LastReport;
        if (!r.backupSet.empty()) say("Backup set: " + WideToUtf8(r.backupSet) + "\n");
        if (r.backupFailed) {
            console::Err("kestrel clean: the registry items could not be backed up; nothing was deleted\n");
            exitCode = 1;
        }
        cleaned = json::array();
        for (const RegCleanItemResult& i : r.items) {
            // Must be built the same way as the map key above, root name, backslash, key and, for
            // a value, NUL and name. A result that matches no row leaves the listing as it was and
            // is still reported if it stayed.
            std::wstring id = i.key;
            if (!i.keyItem) id += L'\0' + i.valueName;
            if (auto it = byItem.find(id); it != byItem.end()) (*it->second)["Removed"] = i.removed ? 1 : 0;
            // A failed backup has already been reported for the whole run, so the single items are
            // named only when the backup worked.
            if (!i.removed && !r.backupFailed) {
                console::Err("kept: " + WideToUtf8(i.key) + (i.keyItem ? "" : " [" + WideToUtf8(i.valueName) + "]") +
                             " (error " + std::to_string(i.error) + ")\n");
                exitCode = 1;
            }
        }
        if (!o.json) say("Removed " + std::to_string(r.items.size()) + " item(s)\n");
    }
    if (o.json) {
        // Moving groups empties it and ends the use of the pointers in byItem, so this has to stay
        // behind the loop that sets Removed.
        json j{{"Kind", "registry"},
               {"DryRun", !o.yes},
               {"BackupSet", task.LastReport.backupSet.empty() ? json(nullptr) : json(WideToUtf8(task.LastReport.backupSet))},
               {"BackupFailed", task.LastReport.backupFailed},
               {"Groups", std::move(groups)},
               {"Totals", {{"ItemCount", found}, {"FoundSize", foundSize}, {"CleanedSize", task.CleanedSize},
                           {"Remaining", task.ItemCount}}}};
        console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    }
    return exitCode;
}

// Differs from the registry run in its age limit, in matching results by path, and in having no
// failure flag for the whole run: a failed backup is reported per file.
int RunJunk(const CleanOptions& o, TJunkScanTask& task, const std::vector<bool>& selected) {
    auto say = [&](const std::string& text) { (o.json ? console::Err : console::Out)(text); };
    for (int g = 0; g < task.GroupCount(); ++g) task.SelectGroup(g, selected[g]);
    const std::wstring ini = DefaultSettingsFile();
    task.Exclusions = CleanerExclusions::Load(ini);
    for (const std::string& pattern : o.excludes) task.Exclusions.patterns.push_back(Utf8ToWide(pattern));
    // The limit is 24 when the setting is absent. Negative values are raised to 0 before the cast;
    // without that, -5 would become 4294967291 hours as an unsigned number.
    task.TempMinimumAgeHours = static_cast<uint32_t>(std::max(0, ini::ReadInteger(ini, L"Cleaner", L"TempMinimumAgeHours", 24)));
    task.Scan({});

    json groups = json::array();
    std::map<std::wstring, json*> byPath;
    for (int g = 0; g < task.GroupCount(); ++g) {
        if (!task.GroupSelected(g)) continue;
        json row{{"Index", g}, {"Caption", WideToUtf8(task.GroupCaption(g))}, {"Items", json::array()}};
        for (const auto& item : task.Groups[g]->Items)
            row["Items"].push_back({{"Checked", item->Checked},
                                    {"Removed", item->Removed},
                                    {"GroupIndex", item->GroupIndex},
                                    {"Size", item->Size},
                                    {"FileName", WideToUtf8(item->FileName)},
                                    {"Folder", WideToUtf8(item->Folder)}});
        groups.push_back(std::move(row));
    }
    // Folder and FileName are joined without a separator, so Folder has to bring its own trailing
    // backslash for the key to equal the path in the delete report. The addresses are taken only
    // now, when the arrays have stopped growing.
    for (json& row : groups)
        for (json& item : row["Items"])
            byPath[Utf8ToWide(item["Folder"].get<std::string>() + item["FileName"].get<std::string>())] = &item;
    const int32_t found = task.ItemCount;
    const int64_t foundSize = task.FoundSize;
    if (!o.json) {
        for (const json& row : groups) {
            say("[" + std::to_string(row["Index"].get<int>()) + "] " + row["Caption"].get<std::string>() + ": " +
                std::to_string(row["Items"].size()) + " item(s)\n");
            for (const json& item : row["Items"])
                say("  " + item["Folder"].get<std::string>() + item["FileName"].get<std::string>() + "  (" +
                    std::to_string(item["Size"].get<int64_t>()) + " bytes)\n");
        }
        say("Found " + std::to_string(found) + " item(s), " + std::to_string(foundSize) + " bytes\n");
    }
    int exitCode = 0;
    if (o.yes && found > 0) {
        // The folder matters only for Delete, so it is set here; without --backup-dir the task
        // keeps its own default.
        if (!o.backupDir.empty()) task.BackupFolder = Utf8ToWide(o.backupDir);
        task.Delete({}, -1);
        if (!task.LastBackupSet.empty()) say("Backup set: " + WideToUtf8(task.LastBackupSet) + "\n");
        for (const JunkCleanItemResult& r : task.LastReport) {
            // Updates the row that the JSON document prints later, so Removed there shows the
            // outcome and not the state after the scan.
            if (auto it = byPath.find(r.path); it != byPath.end()) (*it->second)["Removed"] = r.removed ? 1 : 0;
            if (!r.removed) {
                console::Err("kept: " + WideToUtf8(r.path) + " (" + (r.backupFailed ? "backup failed, " : "") + "error " +
                             std::to_string(r.error) + ")\n");
                exitCode = 1;
            }
        }
        if (!o.json) say("Removed " + std::to_string(task.LastReport.size()) + " item(s)\n");
    }
    if (o.json) {
        json j{{"Kind", "junk"},
               {"DryRun", !o.yes},
               {"BackupSet", task.LastBackupSet.empty() ? json(nullptr) : json(WideToUtf8(task.LastBackupSet))},
               {"Groups", std::move(groups)},
               {"Totals", {{"ItemCount", found}, {"FoundSize", foundSize}, {"CleanedSize", task.CleanedSize},
                           {"Remaining", task.ItemCount}}}};
        console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    }
    return exitCode;
}

// Registers the command and returns the handler that runs after parsing. The options are shared
// because the parser writes to them once this function has returned, and the handler's copy keeps
// them alive.
kestrel::console::CommandRegistrar cleanCommand("clean", [](CLI::App& app) {
    auto o = std::make_shared<CleanOptions>();
    auto* sub = app.add_subcommand("clean", "Find (and with --yes remove) invalid registry entries, privacy traces or junk");
    sub->add_option("kind", o->kind, "registry, privacy or junk")->required();
    sub->add_option("--groups", o->groups, "Group indices to scan, e.g. 0-2,5 (default: all)");
    // The policy set last applies, so patterns from repeated --exclude options add up instead of
    // replacing one another.
    sub->add_option("--exclude", o->excludes, "Leave out what matches this pattern (* and ?), besides Set.ini's list")
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub->add_flag("--list-groups", o->listGroups, "List the groups and their indices");
    sub->add_flag("--yes", o->yes, "Remove what was found (without it nothing changes)");
    sub->add_option("--backup-dir", o->backupDir,
                    "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    sub->add_flag("--json", o->json, "The result as JSON");
    return [o]() -> int {
        const auto kind = ScanKindFromWord(Utf8ToWide(o->kind));
        if (!kind) {
            console::Err("kestrel clean: unknown kind " + o->kind + " (registry, privacy or junk)\n");
            return 2;
        }
        // The task is made before the groups are read, because both --list-groups and the range
        // check need its group count.
        std::unique_ptr<TCleanerTask> task = MakeTask(*kind);
        if (!task) {
            console::Err("kestrel clean: the " + o->kind + " scan is not available in this build\n");
            return 2;
        }
        // Answers without scanning. It comes before the --groups check, so a wrong group list does
        // not get in the way of asking for the right indices.
        if (o->listGroups) {
            if (o->json) {
                json rows = json::array();
                for (int g = 0; g < task->GroupCount(); ++g)
                    rows.push_back({{"Index", g}, {"Caption", WideToUtf8(task->GroupCaption(g))}});
                console::Out(rows.dump(2) + "\n");
            } else {
                for (int g = 0; g < task->GroupCount(); ++g)
                    console::Out(std::to_string(g) + "\t" + WideToUtf8(task->GroupCaption(g)) + "\n");
            }
            return 0;
        }
        // An absent --groups leaves every flag true. The empty text must not reach ParseGroupList,
        // which would reject it.
        std::vector<bool> selected(task->GroupCount(), true);
        if (!o->groups.empty() && !ParseGroupList(o->groups, task->GroupCount(), selected)) {
            console::Err("kestrel clean: --groups wants indices 0-" + std::to_string(task->GroupCount() - 1) +
                         " such as 0-2,5\n");
            return 2;
        }
        if (*kind == ScanKind::Junk) return RunJunk(*o, static_cast<TJunkScanTask&>(*task), selected);
        // The braces fill PrivacyCleanArgs by position, so they must follow its field order.
        // Swapping the two bool fields there would still compile and would turn --json into --yes.
        if (*kind == ScanKind::Evidence)
            return RunPrivacyClean({selected, o->excludes, o->yes, o->backupDir, o->json});
        return RunRegistry(*o, static_cast<TRegScanTask&>(*task), selected);
    };
});

}  // namespace
