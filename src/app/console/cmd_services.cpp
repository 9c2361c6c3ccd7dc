// kestrel services [--all] [--json]
// kestrel services start|stop|disable|delete <Name> [--yes] [--backup-dir <folder>]
// The service manager from the console. The list leaves out services whose
// program (or service DLL) is Microsoft's unless --all. A delete exports the
// service's key to a ".Reg" backup set first and deletes nothing when that
// fails. Exit codes: 0 done, 1 failed or not confirmed (the reason on stderr),
// 2 bad arguments.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "platform/text.h"
#include "scan/restore.h"
#include "services/services.h"

namespace {

using namespace kestrel;

// Lists the Windows services or carries out one action on a named service. The command's function
// decides by the number of words: none goes to List, otherwise it checks the verb and the name and
// calls Act. Act asks for confirmation unless --yes was given, runs the matching service action
// and prints its report. The checks on the words are made before Act, which relies on them.
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// "args" holds the free words in order: args[0] is the verb and args[1] the service name. An empty
// list means that the services are to be listed.
struct ServicesOptions {
    std::vector<std::string> args;
    bool all = false;
    bool json = false;
    bool yes = false;
    std::string backupDir;
};

// Only a first letter of y or Y agrees, so "Yes" passes while " y" and an empty line do not. End
// of input also counts as no, which keeps a script with no input from acting without --yes.
bool AskYes(const std::string& question) {
    console::Out(question + " [y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

nlohmann::ordered_json ServiceJson(const tAG_ServData& s) {
    nlohmann::ordered_json j;
    j["name"] = U8(s.ServiceName);
    j["displayName"] = U8(s.ServiceTitle);
    j["description"] = U8(s.ServiceDescription);
    j["state"] = U8(ServiceStateText(s.ServiceState));
    j["startType"] = U8(StartTypeText(s.StartType));
    j["user"] = U8(s.RunAs);
    j["imagePath"] = U8(s.ServiceImage);
    // Written only for services that have a DLL, so a reader of the JSON must allow for the
    // missing key.
    if (!s.ServiceDll.empty()) j["serviceDll"] = U8(s.ServiceDll);
    return j;
}

int List(const ServicesOptions& o) {
    std::vector<tAG_ServData> list;
    if (const DWORD error = EnumerateServices(list); error != ERROR_SUCCESS) {
        console::Err("kestrel services: the services cannot be listed: " + U8(ServiceErrorText(error)) + "\n");
        return 1;
    }
    // The rows are pointers to service records, so the list they were picked from must stay alive
    // and unsorted until the output is built.
    const auto rows = VisibleServices(list, o.all);
    if (o.json) {
        auto array = nlohmann::ordered_json::array();
        for (const tAG_ServData* s : rows) array.push_back(ServiceJson(*s));
        console::Out(array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        return 0;
    }
    std::wstring out;
    for (const tAG_ServData* s : rows) {
        std::wstring state = ServiceStateText(s->ServiceState);
        // Pads to at least 9 characters to line up the columns. The max keeps longer texts whole:
        // a 7-letter state gets 2 spaces, while one of 12 letters stays 12, where a plain resize
        // to 9 would cut it.
        state.resize(std::max<size_t>(state.size(), 9), L' ');
        std::wstring start = StartTypeText(s->StartType);
        start.resize(std::max<size_t>(start.size(), 9), L' ');
        out += state + L" " + start + L" " + s->ServiceName + L"  (" + s->ServiceTitle + L")  " + s->RunAs + L"\n";
    }
    out += std::to_wstring(rows.size()) + L" of " + std::to_wstring(list.size()) + L" services shown" +
           (o.all ? L"\n" : L" (--all shows Windows' own)\n");
    console::Out(U8(out));
    return 0;
}

// Expects two words in args with the verb already checked. The chain of questions ends in
// "disable" and the chain of calls ends in delete, so a new verb needs its own branch in both as
// well as in the check made by the caller.
int Act(const ServicesOptions& o) {
    const std::string& verb = o.args[0];
    const std::wstring name = Utf8ToWide(o.args[1]);
    if (!o.yes) {
        const std::string question = verb == "delete"
                                         ? "Delete the service \"" + o.args[1] + "\"? Its registry key is backed up first."
                                         : verb == "start" ? "Start the service \"" + o.args[1] + "\"?"
                                         : verb == "stop"  ? "Stop the service \"" + o.args[1] +
                                                                "\"? Services that depend on it may stop too."
                                                           : "Disable the service \"" + o.args[1] + "\"?";
        if (!AskYes(question)) {
            console::Err("kestrel services " + verb + ": not confirmed\n");
            return 1;
        }
    }
    ServiceActionReport r;
    if (verb == "start") r = StartServiceAction(name);
    else if (verb == "stop") r = StopServiceAction(name);
    else if (verb == "disable") r = DisableServiceAction(name);
    else r = DeleteServiceAction(name, o.backupDir.empty() ? DefaultBackupSetFolder() : Utf8ToWide(o.backupDir));
    // The JSON report is printed for failures too. A failed action then gives the object with "ok"
    // false on stdout and the message on stderr, and returns 1.
    if (o.json) {
        nlohmann::ordered_json j;
        j["service"] = o.args[1];
        j["action"] = verb;
        j["ok"] = r.ok;
        j["error"] = r.error;
        j["markedForDeletion"] = r.markedForDeletion;
        j["backupSet"] = U8(r.backupSet);
        j["message"] = U8(r.message);
        console::Out(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else if (r.ok) {
        console::Out(U8(r.message) + "\n");
    }
    if (!r.ok) {
        console::Err("kestrel services " + verb + ": " + U8(r.message) + "\n");
        return 1;
    }
    return 0;
}

console::CommandRegistrar servicesCommand("services", [](CLI::App& app) {
    auto options = std::make_shared<ServicesOptions>();
    auto* sub = app.add_subcommand("services", "List the services, or start, stop, disable or delete one");
    // Accepts up to two words, so "services stop" gets past the parser and is answered below with
    // a message that fits.
    sub->add_option("action", options->args, "start|stop|disable|delete <Name> (nothing: list)")->expected(0, 2);
    sub->add_flag("--all", options->all, "List Windows' own services too");
    sub->add_flag("--json", options->json, "Print JSON");
    sub->add_flag("--yes", options->yes, "Do not ask first");
    sub->add_option("--backup-dir", options->backupDir, "Where a delete writes its backup set (the product's backup folder by default)");
    return [options]() -> int {
        if (options->args.empty()) return List(*options);
        const std::string& verb = options->args[0];
        // The verb is checked before the name, so a mistyped verb on its own is reported as
        // unknown and not as lacking a service.
        if (verb != "start" && verb != "stop" && verb != "disable" && verb != "delete") {
            console::Err("kestrel services: unknown action \"" + verb + "\" (start, stop, disable or delete)\n");
            return 2;
        }
        // The size test must come first, as it guards the read of args[1]. An empty name, typed as
        // "", is refused as well.
        if (options->args.size() < 2 || options->args[1].empty()) {
            console::Err("kestrel services " + verb + ": name the service\n");
            return 2;
        }
        return Act(*options);
    };
});

}  // namespace
