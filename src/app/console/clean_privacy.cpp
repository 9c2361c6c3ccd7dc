// kestrel clean privacy: the privacy traces scan from the console. A dry run
// lists; with --yes the checked items go, each after its backup: registry
// items into a ".Reg" set, files into a folder set (both printed); the
// Recycle Bin's own items and what goes to the Recycle Bin need none. Browser profiles whose browser is running are
// reported as skipped.
#include "app/console/clean_privacy.h"

#include <nlohmann/json.hpp>

#include "app/console/commands.h"
#include "cleaner/evidence.h"
#include "core/settings.h"
#include "platform/text.h"

namespace kestrel {

using json = nlohmann::ordered_json;

// Runs one privacy scan and reports it in two stages. Group choice, exclusions and the backup
// folder go onto the task first; then Scan fills its groups, which are copied into JSON rows that
// feed both the text listing and the JSON document. Only after that may Delete run, and its
// outcome is read from the task's LastReport. With json set, standard output carries just the
// final document, and listing, progress and errors go to the error stream. The caller must pass at
// least one flag per group, since selected is indexed up to GroupCount.
int RunPrivacyClean(const PrivacyCleanArgs& o) {
    TEvidenceScanTask task;
    const std::vector<bool>& selected = o.selected;
    auto say = [&](const std::string& text) { (o.json ? console::Err : console::Out)(text); };
    for (int g = 0; g < task.GroupCount(); ++g) task.SelectGroup(g, selected[g]);
    task.Exclusions = CleanerExclusions::Load(DefaultSettingsFile());
    for (const std::string& pattern : o.excludes) task.Exclusions.patterns.push_back(Utf8ToWide(pattern));
    if (!o.backupDir.empty()) task.BackupFolder = Utf8ToWide(o.backupDir);
    task.Scan({});
    // The row is a copy taken before Delete, so Checked and Removed under Groups show the state
    // after the scan; what the deletion did to an item stands under Cleaned instead.
    auto itemJson = [](const tAG_SubData& i) {
        json companions = json::array();
        for (const auto& c : i.Companions) companions.push_back(WideToUtf8(c));
        return json{{"Checked", i.Checked}, {"Removed", i.Removed}, {"GroupIndex", i.GroupIndex},
                    {"Size", i.Size}, {"LocationIndex", i.LocationIndex}, {"Subject", WideToUtf8(i.Subject)},
                    {"Detail", WideToUtf8(i.Detail)}, {"Companions", std::move(companions)}};
    };
    json groups = json::array(), skipped = json::array();
    for (int g = 0; g < task.GroupCount(); ++g) {
        if (!task.GroupSelected(g)) continue;
        json row{{"Index", g}, {"Caption", WideToUtf8(task.GroupCaption(g))}, {"Items", json::array()}};
        for (const auto& item : task.Groups[g]->Items) row["Items"].push_back(itemJson(*item));
        groups.push_back(std::move(row));
    }
    for (const BrowserProfile& p : task.SkippedProfiles)
        skipped.push_back({{"Browser", WideToUtf8(p.browser)}, {"Profile", WideToUtf8(p.folder)}});
    // Both totals are saved before Delete. ItemCount is read again at the end as Remaining, so
    // reading it late for ItemCount too would make the two figures the same number.
    const int32_t found = task.ItemCount;
    const int64_t foundSize = task.FoundSize;
    if (!o.json) {
        for (const json& row : groups) {
            say("[" + std::to_string(row["Index"].get<int>()) + "] " + row["Caption"].get<std::string>() + ": " +
                std::to_string(row["Items"].size()) + " item(s)\n");
            for (const json& item : row["Items"])
                say(std::string(item["Checked"].get<int>() ? "  " : "  (unchecked) ") + item["Subject"].get<std::string>() +
                    "  " + item["Detail"].get<std::string>() + "\n");
        }
        for (const json& p : skipped)
            say("skipped (browser running): " + p["Browser"].get<std::string>() + " " + p["Profile"].get<std::string>() + "\n");
        say("Found " + std::to_string(found) + " item(s)\n");
    }
    int exitCode = 0;
    json cleaned = json::array();
    // The test is on checked items, not on found ones: a scan that lists three unchecked items and
    // no checked one skips Delete even with --yes. Cleaned then stays an empty array and the exit
    // code 0.
    if (o.yes && task.CheckedCount() > 0) {
        task.Delete({}, -1);
        const EvidenceCleanReport& r = task.LastReport;
        if (!r.backupSet.empty()) say("Backup set: " + WideToUtf8(r.backupSet) + "\n");
        if (!r.fileBackupSet.empty()) say("Backup set: " + WideToUtf8(r.fileBackupSet) + "\n");
        if (r.backupFailed) {
            console::Err("kestrel clean: the registry items could not be backed up; nothing was deleted\n");
            exitCode = 1;
        }
        for (const EvidenceCleanItemResult& i : r.items) {
            cleaned.push_back({{"GroupIndex", i.group}, {"Target", WideToUtf8(i.target)}, {"Removed", i.removed ? 1 : 0},
                               {"Recycled", i.recycled}, {"BackupFailed", i.backupFailed}, {"Error", i.error}});
            // When the registry backup failed as a whole, the message above already covers the
            // items, so they are not named one by one. Otherwise a single item that stayed is
            // enough to turn the exit code to 1.
            if (!i.removed && !r.backupFailed) {
                console::Err("kept: " + WideToUtf8(i.target) + " (" + (i.backupFailed ? "backup failed, " : "") + "error " +
                             std::to_string(i.error) + ")\n");
                exitCode = 1;
            }
        }
        if (!o.json) say("Removed " + std::to_string(r.items.size()) + " item(s)\n");
    }
    if (o.json) {
        // DryRun mirrors the flag, not the work done: --yes with nothing checked still gives
        // false.
        json j{{"Kind", "privacy"},
               {"DryRun", !o.yes},
               {"BackupSet", task.LastReport.backupSet.empty() ? json(nullptr) : json(WideToUtf8(task.LastReport.backupSet))},
               {"BackupFailed", task.LastReport.backupFailed},
               {"FileBackupSet",
                task.LastReport.fileBackupSet.empty() ? json(nullptr) : json(WideToUtf8(task.LastReport.fileBackupSet))},
               {"Groups", std::move(groups)},
               {"SkippedProfiles", std::move(skipped)},
               {"Cleaned", std::move(cleaned)},
               {"Totals", {{"ItemCount", found}, {"FoundSize", foundSize}, {"CleanedSize", task.CleanedSize},
                           {"Remaining", task.ItemCount}}}};
        // The replace handler puts U+FFFD where a string is not valid UTF-8; the library's default
        // handler would throw and the whole result would be lost.
        console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    }
    return exitCode;
}

}  // namespace kestrel
