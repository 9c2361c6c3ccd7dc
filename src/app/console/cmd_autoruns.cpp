// kestrel autoruns: what the malware cleaner lists (start-up entries, scheduled
// tasks, browser objects, system objects), each with an id and, for registry
// items, the registry view it lives in. "delete <id>..." removes items after
// writing one backup set (printed; "kestrel restore" puts it back);
// "disable <id>" / "enable <id>" switch a start-up entry off and on the way
// Task Manager does, leaving the entry in place. Exit codes: 0 done, 1 when
// anything stayed (listed), 2 for bad arguments (also an unknown id).
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "core/helpers.h"
#include "malware/cleaner.h"
#include "platform/text.h"
#include "scan/restore.h"

namespace {

using namespace kestrel;
using namespace kestrel::malware;
using Json = nlohmann::ordered_json;

// Loads a fresh AutorunCatalog on each run and lists it, removes items from it or switches a
// start-up entry. The link between runs is the id: the listing prints ItemId for an item, and a
// later delete, disable or enable looks that id up in a newly loaded catalog. The helpers down to
// PrintText turn catalog records into JSON or text, Delete and Switch change the system, and the
// registrar at the end binds the options and picks the path. A deletion resolves its ids, asks,
// removes and then reports, in that order.
std::string U(const std::wstring& s) { return WideToUtf8(s); }

// Gives a JSON value of one of three types: null without a root, the string "shared" under
// HKEY_CURRENT_USER, and the number 32 or 64 elsewhere. The root is tested before the view, so a
// current-user item reads "shared" whatever its view field holds. Readers of the value have to
// check its type first, as ViewText does.
Json ViewOf(HKEY root, RegView view) {
    if (!root) return nullptr;
    if (root == HKEY_CURRENT_USER) return "shared";
    return view == RegView::View32 ? 32 : 64;
}

// Root and view are null unless IsRegistry is set, so neither field is read for an entry that does
// not live in the registry. The explicit Json(...) wrappers give both arms of the conditional one
// type, without which it would not compile.
Json StartupJson(const StartUpData& e) {
    return {{"id", U(ItemId(e))},
            {"IsRegistry", e.IsRegistry},
            {"Root", e.IsRegistry ? Json(U(RootKeyName(e.Root))) : Json(nullptr)},
            {"view", e.IsRegistry ? ViewOf(e.Root, e.View) : Json(nullptr)},
            {"Incidence", U(e.Incidence)},
            {"Location", U(e.Location)},
            {"EntryName", U(e.EntryName)},
            {"CommandLine", U(e.CommandLine)},
            {"ProgramPath", U(e.ProgramPath)},
            {"Publisher", U(e.Publisher)},
            {"Description", U(e.Description)},
            {"ProductName", U(e.ProductName)},
            {"FileVersion", U(e.FileVersion)},
            {"Comments", U(e.Comments)},
            {"disabled", e.Disabled}};
}

Json TaskJson(const TaskRecord& t) {
    return {{"id", U(ItemId(t))},         {"Path", U(t.Path)},
            {"FileName", U(t.FileName)},  {"Command", U(t.Command)},
            {"Arguments", U(t.Arguments)}, {"Registered", t.Registered},
            {"IsJob", t.IsJob},           {"Hidden", t.Hidden},
            {"Enabled", t.Enabled},       {"Author", U(t.Author)},
            {"ProgramPath", U(t.ProgramPath)}, {"Publisher", U(t.Publisher)}};
}

// Root is used here without a null test, unlike in SystemJson, so a browser object is taken to
// have a registry root. PathInOwnView gets the same root and view that the view field reports,
// which keeps the two in step.
Json BrowserJson(const tAG_IeExtBarData& b) {
    return {{"id", U(ItemId(b))},
            {"category", U(BrowserCategoryCaption(b.Category))},
            {"Kind", b.Kind},
            {"Root", U(RootKeyName(b.Root))},
            {"view", ViewOf(b.Root, b.View)},
            {"KeyPath", U(PathInOwnView(b.Root, b.KeyPath, b.View))},
            {"ClassId", U(b.ClassId)},
            {"Name", U(b.Name)},
            {"ValueName", U(b.ValueName)},
            {"Path", U(b.Path)}};
}

// A system object may have no registry root. Root and view are then null and KeyPath is written as
// it is stored, because PathInOwnView is called only with a root.
Json SystemJson(const tAG_ExpObjData& o) {
    return {{"id", U(ItemId(o))},
            {"category", U(SystemCategoryCaption(o.Category))},
            {"Root", o.Root ? Json(U(RootKeyName(o.Root))) : Json(nullptr)},
            {"view", ViewOf(o.Root, o.View)},
            {"Name", U(o.Name)},
            {"ClassId", U(o.ClassId)},
            {"HandlerKind", U(o.HandlerKind)},
            {"KeyPath", o.Root ? Json(U(PathInOwnView(o.Root, o.KeyPath, o.View))) : Json(U(o.KeyPath))},
            {"Target", U(o.Target)}};
}

// The registry fields mean something only for a Forced extension; for others view and ValueName
// are null, so a reader can tell "does not apply" from an empty name. Note that "id" is the id
// used on the command line, while "Id" is the extension's own field.
Json ExtensionJson(const BrowserExtension& x) {
    return {{"id", U(ItemId(x))},         {"Browser", U(x.Browser)},
            {"Profile", U(x.Profile)},    {"Id", U(x.Id)},
            {"Name", U(x.Name)},          {"Version", U(x.Version)},
            {"Path", U(x.Path)},          {"Forced", x.Forced},
            {"view", x.Forced ? ViewOf(x.Root, x.View) : Json(nullptr)},
            {"ValueName", x.Forced ? Json(U(x.ValueName)) : Json(nullptr)}};
}

// Builds on ViewOf so that text and JSON agree: null becomes an empty string, "shared" becomes "
// (shared)" and 32 becomes " (32-bit)". The leading space is part of the result, so callers append
// it directly.
std::string ViewText(HKEY root, RegView view) {
    Json v = ViewOf(root, view);
    return v.is_null() ? "" : v.is_string() ? " (" + v.get<std::string>() + ")" : " (" + std::to_string(v.get<int>()) + "-bit)";
}

// Collects the listing in one string and writes it with a single call. The id comes first on an
// item's line, ready to be copied into delete, disable or enable.
void PrintText(const AutorunCatalog& c) {
    std::string out = "Startup Programs List\n";
    // Passing a null root for an entry outside the registry makes ViewText return nothing, the
    // same choice StartupJson makes with its null view.
    for (const auto& e : c.startup)
        out += "  " + U(ItemId(e)) + "  " + U(e.EntryName) + (e.Disabled ? " [disabled]" : "") + "  " + U(e.Location) +
               ViewText(e.IsRegistry ? e.Root : nullptr, e.View) + "\n      " + U(e.CommandLine) +
               (e.Publisher.empty() ? "" : "  (" + U(e.Publisher) + ")") + "\n";
    out += "scheduling Tasks\n";
    for (const auto& t : c.tasks)
        out += "  " + U(ItemId(t)) + "  " + U(t.Path) + (t.Registered ? "" : " [not registered]") +
               (t.Hidden ? " [hidden]" : "") + "\n      " + U(t.Command) + (t.Arguments.empty() ? "" : " " + U(t.Arguments)) +
               "\n";
    out += "Browser objects\n";
    // An object without a file path is shown by its registry location instead, root name and key
    // path joined by a backslash.
    for (const auto& b : c.browser)
        out += "  " + U(ItemId(b)) + "  " + U(BrowserCategoryCaption(b.Category)) + ": " + U(b.Name) + "  " +
               U(b.Path.empty() ? RootKeyName(b.Root) + L"\\" + PathInOwnView(b.Root, b.KeyPath, b.View) : b.Path) +
               ViewText(b.Root, b.View) + "\n";
    out += "System objects\n";
    for (const auto& o : c.system)
        out += "  " + U(ItemId(o)) + "  " + U(SystemCategoryCaption(o.Category)) + ": " + U(o.Name) + "  " + U(o.Target) +
               ViewText(o.Root, o.View) + "\n";
    out += "Browser extensions (only those a policy installs can be deleted)\n";
    for (const auto& x : c.extensions)
        out += "  " + U(ItemId(x)) + "  " + U(x.Browser) + (x.Profile.empty() ? "" : " (" + U(x.Profile) + ")") + ": " +
               U(x.Name) + (x.Version.empty() ? "" : " " + U(x.Version)) + "  " + U(x.Path) + "\n";
    console::Out(out);
}

// One set of values serves the list and its three subcommands: ids belongs to delete, id to
// disable and enable, and json to both the list and delete.
struct AutorunArgs {
    bool json = false;
    bool yes = false;
    std::vector<std::string> ids;
    std::string id;
    std::string backupDir;
};

// Returns 2 before anything is touched when an id is unknown, 1 when the user does not confirm,
// and otherwise 0 or 1 by the report's AllRemoved.
int Delete(const AutorunArgs& a) {
    AutorunCatalog catalog = AutorunCatalog::Load(AutorunLocations::System());
    std::vector<std::wstring> ids, unknown;
    for (const auto& id : a.ids) ids.push_back(Utf8ToWide(id));
    // The ids are resolved together before the prompt, and one unknown id stops the run: with two
    // good ids and one mistyped, nothing is deleted. An item that has gone since the listing
    // counts as unknown too.
    std::vector<RemovalTarget> targets = TargetsById(catalog, ids, &unknown);
    if (!unknown.empty()) {
        for (const auto& id : unknown)
            console::Err("kestrel autoruns: no item with id " + U(id) + " that can be deleted\n");
        return 2;
    }
    // In JSON mode the target list and the prompt go to the error stream, so a program reading
    // standard output gets nothing but the document.
    auto say = [&](const std::string& text) { (a.json ? console::Err : console::Out)(text); };
    for (const auto& t : targets) say("  " + U(t.id) + "  " + U(t.label) + "\n");
    if (!a.yes) {
        say("Delete these items (a backup set is written first)? [y/N] ");
        std::string answer;
        // Only the first character counts, so "y" and "Yes" confirm while an empty line or a
        // leading space does not. End of input makes getline fail, so a script without --yes and
        // without input ends here with nothing deleted.
        if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
            console::Err("kestrel autoruns: not confirmed\n");
            return 1;
        }
    }
    const std::wstring backupDir = a.backupDir.empty() ? DefaultBackupSetFolder() : Utf8ToWide(a.backupDir);
    CleanerReport report = RemoveAutoruns(targets, backupDir);
    if (a.json) {
        Json j;
        j["backupSet"] = report.setPath.empty() ? Json(nullptr) : Json(U(report.setPath));
        j["backupFailed"] = report.backupFailed;
        Json items = Json::array();
        // reason is filled only for a Kept item. unregistered is false when the follow-up step
        // failed and null otherwise; it is never true, so null must not be read as a success
        // message.
        for (const auto& r : report.items)
            items.push_back({{"id", U(r.id)},
                             {"item", U(r.label)},
                             {"status", U(RemovalStatusText(r.status))},
                             {"reason", r.status == RemovalStatus::Kept ? Json(U(KeptReasonText(r.reason))) : Json(nullptr)},
                             {"error", r.error},
                             {"note", U(r.note)},
                             {"unregistered", r.followUpFailed ? Json(false) : Json(nullptr)}});
        j["items"] = std::move(items);
        console::Out(j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    } else {
        if (!report.setPath.empty()) console::Out("Backup set: " + U(report.setPath) + "\n");
        for (const auto& r : report.items) {
            console::Out(std::string(U(RemovalStatusText(r.status))) + ": " + U(r.label) + "\n");
            if (!r.note.empty()) console::Out("  " + U(r.note) + "\n");
        }
    }
    // Runs after both output forms, so problems reach the error stream in JSON mode as well. An
    // item can get both lines, since a failed follow-up and a Kept status are tested apart. The
    // error number is left out when it is 0.
    for (const auto& r : report.items) {
        if (r.followUpFailed) console::Err("still registered: " + U(r.label) + ": " + U(r.note) + "\n");
        if (r.status == RemovalStatus::Kept)
            console::Err("kept (" + U(KeptReasonText(r.reason)) + (r.error ? ", error " + std::to_string(r.error) : "") +
                         "): " + U(r.label) + "\n");
    }
    return report.AllRemoved() ? 0 : 1;
}

// Handles both directions. Only catalog.startup is searched, so the id of a task, browser or
// system object ends in the "no start-up entry" message with code 2. The comparison ignores case,
// and the first match decides the result.
int Switch(const AutorunArgs& a, bool enabled) {
    AutorunCatalog catalog = AutorunCatalog::Load(AutorunLocations::System());
    const std::wstring id = Utf8ToWide(a.id);
    for (const StartUpData& e : catalog.startup) {
        if (!EqualsNoCase(ItemId(e), id)) continue;
        ApprovalSlot slot;
        // This has to succeed before the write: an entry without an approval slot cannot be
        // switched and counts as a bad argument, not as a failed write. The slot filled in here
        // also supplies the location printed on success.
        if (!ApprovalSlotOf(e, slot)) {
            console::Err("kestrel autoruns: " + a.id + " is a Run Once entry; Windows has no switch for it\n");
            return 2;
        }
        LONG error = SetEntryEnabled(e, enabled);
        if (error != ERROR_SUCCESS) {
            console::Err("kestrel autoruns: the switch could not be written (error " + std::to_string(error) + ")\n");
            return 1;
        }
        console::Out(std::string(enabled ? "enabled: " : "disabled: ") + U(e.EntryName) + "  " + U(RootKeyName(slot.root)) +
                     "\\" + U(slot.key) + " [" + U(slot.valueName) + "]\n");
        return 0;
    }
    console::Err("kestrel autoruns: no start-up entry with id " + a.id + "\n");
    return 2;
}

// The options live in a shared_ptr because the parser stores values into them after this setup
// function has returned; the handler's copy keeps them alive until it runs. The subcommand
// pointers belong to the CLI app.
kestrel::console::CommandRegistrar autorunsCommand("autoruns", [](CLI::App& app) {
    auto a = std::make_shared<AutorunArgs>();
    auto* sub = app.add_subcommand("autoruns", "List start-up entries, scheduled tasks, browser and system objects");
    sub->add_flag("--json", a->json, "As JSON");
    auto* del = sub->add_subcommand("delete", "Delete items by id, backed up first");
    del->add_option("ids", a->ids, "Ids as listed")->required();
    del->add_flag("--yes", a->yes, "Do not ask first");
    // Bound to the same field as the flag on the parent command, so --json works before or after
    // the word delete.
    del->add_flag("--json", a->json, "The result as JSON");
    del->add_option("--backup-dir", a->backupDir, "Folder of the backup sets (default: BackUpDir\\Zedur Edad beside kestrel.exe)");
    auto* disable = sub->add_subcommand("disable", "Switch a start-up entry off (it stays in place)");
    disable->add_option("id", a->id, "Id as listed")->required();
    auto* enable = sub->add_subcommand("enable", "Switch a start-up entry on again");
    enable->add_option("id", a->id, "Id as listed")->required();
    // No subcommand is required, so when none of the three was parsed the handler falls through to
    // the listing.
    return [a, del, disable, enable]() -> int {
        if (del->parsed()) return Delete(*a);
        if (disable->parsed()) return Switch(*a, false);
        if (enable->parsed()) return Switch(*a, true);
        AutorunCatalog c = AutorunCatalog::Load(AutorunLocations::System());
        if (!a->json) {
            PrintText(c);
            return 0;
        }
        // Each section is created as an array before its loop, so an empty category appears as []
        // and the five names are present in every document.
        Json j;
        j["startup"] = Json::array();
        for (const auto& e : c.startup) j["startup"].push_back(StartupJson(e));
        j["tasks"] = Json::array();
        for (const auto& t : c.tasks) j["tasks"].push_back(TaskJson(t));
        j["browser"] = Json::array();
        for (const auto& b : c.browser) j["browser"].push_back(BrowserJson(b));
        j["system"] = Json::array();
        for (const auto& o : c.system) j["system"].push_back(SystemJson(o));
        j["extensions"] = Json::array();
        for (const auto& x : c.extensions) j["extensions"].push_back(ExtensionJson(x));
        console::Out(j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        return 0;
    };
});

}  // namespace
