// kestrel fix list | remove: the uninstall problem fixer from the console. "list"
// shows the registrations the fixer offers; "remove" deletes the named ones
// (each backed up first to a set that "kestrel restore" lists).
// Exit codes: 0 done, 1 a key was left or a name is not offered, 2 bad arguments.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "app/console/program_lookup.h"
#include "core/helpers.h"
#include "details/fixer.h"
#include "platform/text.h"
#include "scan/restore.h"

namespace {

using namespace kestrel;
using json = nlohmann::ordered_json;

// Lists the registrations the fixer offers, or removes the named ones after a question. Both
// subcommands fill the same options object, collect the same page of rows through PageOf and
// filter them by view, so a name printed by list is found by remove when the same --special and
// --view are given. RunRemove works in stages: match names to records, show them, confirm, hand
// them to FixEntries, then report. With --json, stdout is kept for the JSON and the conversation
// moves to stderr.
struct FixOptions {
    std::vector<std::string> names;
    std::string view;
    std::string backupDir;
    bool special = false;
    bool yes = false;
    bool json = false;
};

json RowJson(const details::FixerRow& row) {
    const auto& r = *row.record;
    json j;
    j["KeyName"] = WideToUtf8(r.KeyName);
    j["DisplayName"] = WideToUtf8(r.DisplayName);
    j["Publisher"] = WideToUtf8(r.Publisher);
    j["InstallDate"] = WideToUtf8(r.InstallDate);
    j["reason"] = WideToUtf8(details::FixReasonName(row.reason));
    // The key is left out altogether when no file is missing, unlike backupSet in the removal
    // report, which is null when empty.
    if (!row.missingFile.empty()) j["missingFile"] = WideToUtf8(row.missingFile);
    j["IsPatch"] = r.IsPatch;
    auto keys = json::array();
    // RegRoots, RegPaths and RegViews are parallel: index i in all three describes one registry
    // key, so they must be kept the same length.
    for (size_t i = 0; i < r.LocationCount(); ++i)
        keys.push_back({{"root", WideToUtf8(RootKeyName(r.RegRoots[i]))},
                        {"path", WideToUtf8(r.RegPaths[i])},
                        {"view", ViewBits(r.RegViews[i])}});
    j["keys"] = std::move(keys);
    return j;
}

// The two pages are never merged: a registration of the Special page is unknown to remove unless
// --special is given there too.
details::FixerPage PageOf(const FixOptions& o) {
    return o.special ? details::FixerPage::Special : details::FixerPage::Invalid;
}

int RunList(const FixOptions& o) {
    const auto rows = details::CollectFixerPage(PageOf(o), inventory::InventorySources::System());
    if (o.json) {
        json all = json::array();
        for (const auto& row : rows)
            if (console::InView(*row.record, o.view)) all.push_back(RowJson(row));
        console::Out(all.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        return 0;
    }
    for (const auto& row : rows) {
        if (!console::InView(*row.record, o.view)) continue;
        const auto& r = *row.record;
        // Columns are separated by tabs with the KeyName first, the value that remove accepts as a
        // name.
        std::string line = WideToUtf8(r.KeyName) + "\t" + WideToUtf8(r.DisplayName) + "\t" +
                           WideToUtf8(details::FixReasonName(row.reason));
        if (!row.missingFile.empty()) line += " (" + WideToUtf8(row.missingFile) + ")";
        // Only the first location is printed here, and none for a record without locations; the
        // JSON form carries them all.
        if (r.LocationCount())
            line += "\t" + WideToUtf8(RootKeyName(r.RegRoots[0])) + " " + std::to_string(ViewBits(r.RegViews[0])) + "-bit";
        console::Out(line + "\n");
    }
    return 0;
}

int RunRemove(const FixOptions& o) {
    // The page is collected again at removal time, so only what the fixer offers now can be
    // chosen, whatever an earlier list showed.
    const auto rows = details::CollectFixerPage(PageOf(o), inventory::InventorySources::System());
    std::vector<std::shared_ptr<inventory::tAG_UnInstData>> chosen;
    // An unknown name does not stop the others from being removed, but it does turn the final exit
    // code into 1.
    int unknown = 0;
    for (const std::string& name : o.names) {
        const std::wstring wide = Utf8ToWide(name);
        // The size before the scan shows afterwards whether this name matched: with 2 records
        // chosen earlier and still 2 after the loop, it is reported as not offered.
        size_t before = chosen.size();
        for (const auto& row : rows) {
            const auto& r = *row.record;
            if (!console::InView(r, o.view)) continue;
            // One name may choose several rows, for instance the same KeyName in both views, which
            // --view can narrow down. Without the empty test, an empty name would match every
            // record that has no ProductCode.
            if (EqualsNoCase(r.KeyName, wide) || (!r.ProductCode.empty() && EqualsNoCase(r.ProductCode, wide)))
                chosen.push_back(row.record);
        }
        if (chosen.size() == before) {
            console::Err("kestrel fix remove: " + name + " is not offered by the fixer\n");
            ++unknown;
        }
    }
    // Each name has already been reported on stderr by now, so there is nothing left to say or
    // ask.
    if (chosen.empty()) return 1;
    auto say = [&](const std::string& text) { (o.json ? console::Err : console::Out)(text); };
    for (const auto& r : chosen) {
        // The keys are shown even with --yes, so the output tells which registrations were about
        // to be removed.
        say("Program: " + WideToUtf8(r->DisplayName) + "\n");
        for (size_t i = 0; i < r->LocationCount(); ++i)
            say("  " + WideToUtf8(RootKeyName(r->RegRoots[i])) + "\\" + WideToUtf8(r->RegPaths[i]) + " (" +
                std::to_string(ViewBits(r->RegViews[i])) + "-bit view)\n");
    }
    if (!o.yes) {
        say("Remove these registrations (a backup set is written first)? [y/N] ");
        std::string answer;
        // A failed read, an empty line or anything not starting with y or Y leaves the registry
        // untouched.
        if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
            console::Err("kestrel fix remove: not confirmed\n");
            return 1;
        }
    }
    const std::wstring backupDir = o.backupDir.empty() ? DefaultBackupSetFolder() : Utf8ToWide(o.backupDir);
    const auto results = details::FixEntries(chosen, backupDir);
    // Starts false when a name was unknown and can never turn true again: with two names, one
    // removed and one not offered, the exit code is 1.
    bool allFixed = unknown == 0;
    json out = json::array();
    for (const auto& r : results) {
        allFixed = allFixed && r.fixed;
        json keys = json::array();
        for (const auto& k : r.removal.keys)
            keys.push_back({{"key", WideToUtf8(k.key)}, {"removed", k.removed}, {"error", k.error}});
        // backupSet is null when no set was written, so a reader can tell that from a path without
        // comparing strings.
        out.push_back({{"KeyName", WideToUtf8(r.keyName)},
                       {"DisplayName", WideToUtf8(r.displayName)},
                       {"fixed", r.fixed},
                       {"backupSet", r.removal.setPath.empty() ? json(nullptr) : json(WideToUtf8(r.removal.setPath))},
                       {"exportFailed", r.removal.exportFailed},
                       {"keys", std::move(keys)}});
        if (!o.json && !r.removal.setPath.empty()) console::Out("Backup set: " + WideToUtf8(r.removal.setPath) + "\n");
    }
    if (o.json) console::Out(out.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    // Leftovers go to stderr in both modes, after the JSON, so stdout still parses when some keys
    // stay.
    const std::wstring left = details::DescribeLeftovers(results);
    if (!left.empty()) console::Err("kestrel fix remove: left in place:\n" + WideToUtf8(left));
    return allFixed ? 0 : 1;
}

kestrel::console::CommandRegistrar fixCommand("fix", [](CLI::App& app) {
    auto o = std::make_shared<FixOptions>();
    auto* sub = app.add_subcommand("fix", "List or remove dead program registrations");
    // Exactly one of list and remove must be given, which is what lets them bind to the same
    // fields without one overwriting the other.
    sub->require_subcommand(1);
    auto* list = sub->add_subcommand("list", "The registrations the fixer offers");
    auto* remove = sub->add_subcommand("remove", "Remove registrations the fixer offers, backed up first");
    for (auto* s : {list, remove}) {
        s->add_flag("--special", o->special, "The Windows Installer registrations instead of the invalid entries");
        s->add_option("--view", o->view, "Only the machine's 32-bit or 64-bit entries, or the user's")
            ->check(CLI::IsMember({"32", "64", "user"}));
        s->add_flag("--json", o->json, "The result as JSON");
    }
    remove->add_option("names", o->names, "KeyName or ProductCode of each registration")->required();
    remove->add_option("--backup-dir", o->backupDir,
                       "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    remove->add_flag("--yes", o->yes, "Do not ask first");
    // The subcommand pointers belong to the app, which therefore has to outlive this callback;
    // parsed() tells which of the two was chosen.
    return [o, list, remove]() -> int {
        if (list->parsed()) return RunList(*o);
        if (remove->parsed()) return RunRemove(*o);
        return 2;
    };
});

}  // namespace
