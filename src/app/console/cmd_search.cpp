// kestrel search: finds installed programs by text in chosen fields, as the
// search window does (one result per program, the first field that matches).
// Exit codes: 0 something found, 1 nothing found, 2 bad arguments.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "details/search.h"
#include "inventory/inventory.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using json = nlohmann::ordered_json;

// Turns the chosen field words into a bit mask, builds the list of installed programs, searches it
// and prints the matches as text or JSON. The options struct is filled by the parser and read
// later by the returned function. Results refer to programs by index, so the list has to stay
// alive and unchanged until printing is done.
struct SearchOptions {
    std::string text;
    std::vector<std::string> in;
    bool wildcard = false;
    bool json = false;
};

kestrel::console::CommandRegistrar searchCommand("search", [](CLI::App& app) {
    auto o = std::make_shared<SearchOptions>();
    auto* sub = app.add_subcommand("search", "Find installed programs by text");
    sub->add_option("text", o->text, "The text to find")->required();
    // The comma delimiter lets "--in name,version" count as two words. IsMember then checks each
    // word, so an unknown field is refused while parsing.
    sub->add_option("--in", o->in, "Fields: name (default), publisher, version, description, link, date, command, all")
        ->delimiter(',')
        ->check(CLI::IsMember({"name", "publisher", "version", "description", "link", "date", "command", "all"}));
    sub->add_flag("--wildcard", o->wildcard, "? and * in the text match one and any characters");
    sub->add_flag("--json", o->json, "The results as JSON");
    return [o]() -> int {
        uint32_t criteria = 0;
        // Each word adds its bits, so "name,publisher" searches both fields and a repeated word
        // changes nothing.
        for (const auto& word : o->in) criteria |= details::CriterionFromWord(Utf8ToWide(word));
        // Without --in the mask is still 0, and the search falls back to the program name.
        if (!criteria) criteria = details::kCriterionProgramName;
        const std::wstring text = Utf8ToWide(o->text);
        // Trimming serves this test alone. The search gets the text as typed, spaces around it
        // included.
        if (Trim(text).empty()) {
            console::Err("kestrel search: the text is blank\n");
            return 2;
        }
        inventory::ProgramList list;
        inventory::BuildProgramList(list, inventory::InventorySources::System());
        const auto results = details::SearchPrograms(list, text, criteria, o->wildcard);
        if (o->json) {
            json all = json::array();
            for (const auto& r : results) {
                const auto& record = list.Record(r.index);
                all.push_back({{"KeyName", WideToUtf8(record.KeyName)},
                               {"DisplayName", WideToUtf8(record.DisplayName)},
                               {"field", WideToUtf8(details::SearchFieldName(r.kind))},
                               {"value", WideToUtf8(details::SearchFieldText(record, r.kind))}});
            }
            // With no match this prints an empty array, so JSON output stays parseable while the
            // exit code is 1.
            console::Out(all.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        } else {
            for (const auto& r : results)
                console::Out(WideToUtf8(list.Record(r.index).DisplayName) + "\t" +
                             WideToUtf8(details::SearchResultText(list, r, text)) + "\n");
        }
        return results.empty() ? 1 : 0;
    };
});

}  // namespace
