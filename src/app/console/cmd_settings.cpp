// kestrel settings [get | set KEY=VALUE...]: the general settings of "Set.ini"
// and the autostart value, as the settings window shows and saves them.
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using kestrel::console::Err;
using kestrel::console::Out;

struct SettingsArgs {
    std::vector<std::string> assignments;
    std::string file;
};

// Ties a key to one member of AppSettings. isBool tells which pointer is set: flag when true,
// number when false. The other is null and must not be dereferenced.
struct Field {
    const char* key;
    bool isBool;
    int AppSettings::*number;
    bool AppSettings::*flag;
};

const Field kFields[] = {
    {"OuRmDispMode", false, &AppSettings::OuRmDispMode, nullptr},
    {"AutoChkUpdate", true, nullptr, &AppSettings::AutoChkUpdate},
    {"Themes", false, &AppSettings::Themes, nullptr},
    {"PlaySound", true, nullptr, &AppSettings::PlaySound},
    {"SoftUninstallHideUpdate", true, nullptr, &AppSettings::SoftUninstallHideUpdate},
    {"SoftUninstallHideBadItem", true, nullptr, &AppSettings::SoftUninstallHideBadItem},
    {"Autostart", true, nullptr, &AppSettings::Autostart},
};

// --file replaces the ini path alone; whatever else the default location holds stays in force.
SettingsLocation Where(const SettingsArgs& a) {
    SettingsLocation where = SettingsLocation::Default();
    if (!a.file.empty()) where.iniFile = Utf8ToWide(a.file);
    return where;
}

int Get(const SettingsArgs& a) {
    AppSettings s = LoadGeneralSettings(Where(a));
    for (const Field& f : kFields)
        Out(std::string(f.key) + "=" + (f.isBool ? ((s.*(f.flag)) ? "1" : "0") : std::to_string(s.*(f.number))) + "\n");
    return 0;
}

// Works on a loaded copy, so settings that are not named keep their values, and saves once after
// the last assignment. A bad assignment returns 2 with nothing written, even if earlier ones were
// good. A key given twice takes its last value.
int Set(const SettingsArgs& a) {
    SettingsLocation where = Where(a);
    AppSettings s = LoadGeneralSettings(where);
    for (const std::string& assignment : a.assignments) {
        size_t eq = assignment.find('=');
        const Field* field = nullptr;
        // Text without '=' skips the lookup, so field stays null and the assignment is refused
        // below, as an unknown key is.
        if (eq != std::string::npos)
            for (const Field& f : kFields)
                if (EqualsNoCase(Utf8ToWide(assignment.substr(0, eq)), Utf8ToWide(f.key))) field = &f;
        if (!field) {
            Err("kestrel: settings: not KEY=VALUE with a known key: " + assignment + "\n");
            return 2;
        }
        std::wstring text = Trim(Utf8ToWide(assignment.substr(eq + 1)));
        int value = 0;
        // The words count for bool keys alone; "Themes=true" goes on to ParseIntegerText.
        if (field->isBool && (EqualsNoCase(text, L"true") || EqualsNoCase(text, L"false")))
            value = EqualsNoCase(text, L"true");
        else if (!ParseIntegerText(text, value)) {
            Err("kestrel: settings: not a number: " + assignment + "\n");
            return 2;
        }
        // Any non-zero number turns a flag on: "PlaySound=5" is stored as true.
        if (field->isBool) s.*(field->flag) = value != 0;
        else s.*(field->number) = value;
    }
    if (!SaveGeneralSettings(s, where)) {
        Err("kestrel: settings: " + WideToUtf8(where.iniFile) + " could not be written\n");
        return 1;
    }
    return 0;
}

kestrel::console::CommandRegistrar settings("settings", [](CLI::App& app) {
    // CLI11 fills these members at parse time, after this setup has returned; the copy held by the
    // returned function keeps them alive until then.
    auto args = std::make_shared<SettingsArgs>();
    auto* sub = app.add_subcommand("settings", "Show or change the general settings (Set.ini)");
    sub->add_option("--file", args->file, "Settings file (default: Set.ini beside the program)");
    auto* get = sub->add_subcommand("get", "Print every general setting as KEY=VALUE");
    auto* set = sub->add_subcommand("set", "Change settings: KEY=VALUE...");
    set->add_option("assignments", args->assignments, "KEY=VALUE pairs")->required();
    (void)get;
    // No subcommand is required, so a bare "kestrel settings" does the same as get.
    return std::function<int()>([args, set] { return set->parsed() ? Set(*args) : Get(*args); });
});

}  // namespace
