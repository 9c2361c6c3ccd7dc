// kestrel delete-entry: removes a program's registration ("Delete Entry") after
// exporting every location of it to a backup set that "kestrel restore" lists.
// Exit codes: 0 every location removed, 1 something kept or no such program,
// 2 bad arguments (also a name that matches several programs).
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "app/console/commands.h"
#include "app/console/program_lookup.h"
#include "core/helpers.h"
#include "platform/text.h"
#include "scan/entry_removal.h"
#include "scan/restore.h"

namespace {

using namespace kestrel;
using json = nlohmann::ordered_json;

// Finds one installed program in a freshly built list, shows its registry locations, asks, and
// hands the record to DeleteProgramEntryWithBackup. The handler goes on only when the name matches
// exactly one program; no match, several matches or a missing confirmation end it before anything
// is written. The result is printed first, as JSON or as the backup set's path, and the exit code
// is decided afterwards, so a failed export still gives a JSON caller its document.
struct DeleteEntryOptions {
    std::string name;
    std::string view;
    std::string backupDir;
    bool yes = false;
    bool json = false;
};

kestrel::console::CommandRegistrar deleteEntryCommand("delete-entry", [](CLI::App& app) {
    auto o = std::make_shared<DeleteEntryOptions>();
    auto* sub = app.add_subcommand("delete-entry", "Remove a program's registration, backed up first");
    sub->add_option("name", o->name, "KeyName, ProductCode or DisplayName of the program")->required();
    // The parser refuses other words before the handler runs. Without the option view stays empty,
    // and the lookup gets that empty text.
    sub->add_option("--view", o->view, "Only the machine's 32-bit or 64-bit entries, or the user's")
        ->check(CLI::IsMember({"32", "64", "user"}));
    sub->add_option("--backup-dir", o->backupDir,
                    "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    sub->add_flag("--yes", o->yes, "Do not ask first");
    sub->add_flag("--json", o->json, "The result as JSON");
    return [o]() -> int {
        auto say = [&](const std::string& text) { (o->json ? console::Err : console::Out)(text); };
        // The record used below is reached through a pointer from the lookup, so the list is kept
        // in this scope until the deletion is done.
        inventory::ProgramList list;
        inventory::BuildProgramList(list, inventory::InventorySources::System());
        const auto found = console::FindPrograms(list, Utf8ToWide(o->name), o->view);
        if (found.empty()) {
            console::Err("kestrel delete-entry: no installed program named " + o->name + "\n");
            return 1;
        }
        if (found.size() > 1) {
            console::Err("kestrel delete-entry: " + o->name + " names " + std::to_string(found.size()) +
                         " programs; give its KeyName or --view\n");
            return 2;
        }
        const inventory::tAG_UnInstData& record = *found.front();
        say("Program: " + WideToUtf8(record.DisplayName) + "\n");
        // RegRoots, RegPaths and RegViews are parallel: the same index in all three describes one
        // location. Printing each of them shows the user the full extent before the question.
        for (size_t i = 0; i < record.LocationCount(); ++i)
            say("  " + WideToUtf8(RootKeyName(record.RegRoots[i])) + "\\" + WideToUtf8(record.RegPaths[i]) + " (" +
                std::to_string(ViewBits(record.RegViews[i])) + "-bit view)\n");
        if (!o->yes) {
            say("Delete this registration (a backup set is written first)? [y/N] ");
            std::string answer;
            // End of input counts as a refusal, as does anything that does not begin with y or Y.
            // A script therefore has to pass --yes or supply the answer.
            if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
                console::Err("kestrel delete-entry: not confirmed\n");
                return 1;
            }
        }
        const std::wstring backupDir = o->backupDir.empty() ? DefaultBackupSetFolder() : Utf8ToWide(o->backupDir);
        const EntryRemovalResult r = DeleteProgramEntryWithBackup(record, backupDir);
        if (o->json) {
            json j;
            j["program"] = WideToUtf8(record.DisplayName);
            j["backupSet"] = r.setPath.empty() ? json(nullptr) : json(WideToUtf8(r.setPath));
            j["exportFailed"] = r.exportFailed;
            auto keys = json::array();
            for (const auto& k : r.keys) keys.push_back({{"key", WideToUtf8(k.key)}, {"removed", k.removed}, {"error", k.error}});
            j["keys"] = std::move(keys);
            console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        } else if (!r.setPath.empty()) {
            console::Out("Backup set: " + WideToUtf8(r.setPath) + "\n");
        }
        // Tested after the output and before the per-key messages: when the export failed, this
        // one line replaces a list of kept keys.
        if (r.exportFailed) {
            console::Err("kestrel delete-entry: the registration could not be backed up; nothing was deleted\n");
            return 1;
        }
        // Names what stayed on the error stream in both output modes; the error number of a key
        // appears only in the JSON.
        for (const auto& k : r.keys)
            if (!k.removed) console::Err("kept: " + WideToUtf8(k.key) + "\n");
        return r.AllRemoved() ? 0 : 1;
    };
});

}  // namespace
