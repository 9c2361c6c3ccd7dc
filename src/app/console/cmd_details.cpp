// kestrel details: the twelve facts the details window shows for one program.
// Exit codes: 0 shown, 1 no such program, 2 bad arguments (also a name of several).
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/console/commands.h"
#include "app/console/program_lookup.h"
#include "details/search.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using json = nlohmann::ordered_json;

// Looks up one installed program by name and prints its detail rows, as paged text or as one JSON
// object. Parsing fills an options object shared with the callback returned to the registrar; the
// callback builds the program list afresh and searches it. The rows are computed only when exactly
// one program matches; no match or several end earlier with a message on stderr, so stdout carries
// results alone.
struct DetailsOptions {
    std::string name;
    std::string view;
    bool json = false;
};

kestrel::console::CommandRegistrar detailsCommand("details", [](CLI::App& app) {
    // The parser writes into this object by reference and the callback runs after this lambda has
    // returned, so both captures hold a shared_ptr, not a local.
    auto o = std::make_shared<DetailsOptions>();
    auto* sub = app.add_subcommand("details", "A program's details, as its Properties window shows them");
    sub->add_option("name", o->name, "KeyName, ProductCode or DisplayName of the program")->required();
    sub->add_option("--view", o->view, "Only the machine's 32-bit or 64-bit entries, or the user's")
        ->check(CLI::IsMember({"32", "64", "user"}));
    sub->add_flag("--json", o->json, "The details as JSON");
    return [o]() -> int {
        inventory::ProgramList list;
        inventory::BuildProgramList(list, inventory::InventorySources::System());
        const auto found = console::FindPrograms(list, Utf8ToWide(o->name), o->view);
        if (found.empty()) {
            console::Err("kestrel details: no installed program named " + o->name + "\n");
            return 1;
        }
        if (found.size() > 1) {
            console::Err("kestrel details: " + o->name + " names " + std::to_string(found.size()) +
                         " programs; give its KeyName or --view\n");
            return 2;
        }
        const auto rows = details::ProgramDetailRows(*found.front());
        if (o->json) {
            // Ordered JSON keeps DisplayName first and the rows in window order; a row with a
            // repeated label would overwrite the earlier value.
            json j;
            j["DisplayName"] = WideToUtf8(found.front()->DisplayName);
            for (const auto& [label, value] : rows) j[WideToUtf8(label)] = WideToUtf8(value);
            console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        } else {
            console::Out(WideToUtf8(found.front()->DisplayName) + "\n");
            for (size_t i = 0; i < rows.size(); ++i) {
                // Rows are grouped in fours: i = 0, 4 and 8 print page names 0, 1 and 2, so four
                // more rows would need another page name.
                if (i % 4 == 0) console::Out(std::string("[") + WideToUtf8(details::kDetailPageNames[i / 4]) + "]\n");
                console::Out("  " + WideToUtf8(rows[i].first) + ": " + WideToUtf8(rows[i].second) + "\n");
            }
        }
        return 0;
    };
});

}  // namespace
