// kestrel devices [--all] [--json]
// kestrel devices enable|disable|eject <InstanceId> [--yes]
// The present devices, normal ones and those of hidden setup classes (whose
// drivers are left out when they are Microsoft's, unless --all), and enabling,
// disabling or ejecting one. Under Wine the three actions are refused (there
// they abort the program or do nothing). Exit codes: 0 done, 1 failed, refused
// or not confirmed (the reason on stderr), 2 bad arguments.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "platform/text.h"
#include "services/devices.h"

namespace {

using namespace kestrel;

// Lists devices in two groups, or runs one action on a device named by its instance id. The
// registered callback branches on the positional arguments: none leads to List, otherwise the
// first is the verb and the second the id. An action passes its checks in a fixed order,
// arguments, then backend availability, then the question, before the backend is asked to change
// anything. List and the actions share the system device backend and write results to stdout,
// errors to stderr.
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

struct DevicesOptions {
    std::vector<std::string> args;
    bool all = false;
    bool json = false;
    bool yes = false;
};

// The hidden flag comes from the caller because it depends on the group the device was sorted
// into. The keys are the same for each device, so a reader need not test for their presence.
nlohmann::ordered_json DeviceJson(const tAG_DeviceData& d, bool hidden) {
    nlohmann::ordered_json j;
    j["name"] = U8(d.DeviceName);
    j["instanceId"] = U8(d.InstanceId);
    j["class"] = U8(d.ClassName);
    j["service"] = U8(d.ServiceName);
    j["hiddenClass"] = hidden;
    // Null marks a status that could not be read, which a consumer could otherwise not tell from a
    // genuine 0.
    if (d.StatusKnown) {
        j["status"] = d.Status;
        j["problem"] = d.Problem;
    } else {
        j["status"] = nullptr;
        j["problem"] = nullptr;
    }
    return j;
}

int List(const DevicesOptions& o) {
    std::vector<tAG_DeviceData> list;
    if (const DWORD error = EnumerateDevices(list, SystemDeviceBackend()); error != ERROR_SUCCESS) {
        console::Err("kestrel devices: the devices cannot be listed (error " + std::to_string(error) + ")\n");
        return 1;
    }
    // The rows carry pointers instead of copies, so keep list alive and unchanged until both
    // groups are printed.
    const DeviceListRows rows = VisibleDevices(list, o.all);
    if (o.json) {
        auto array = nlohmann::ordered_json::array();
        for (const tAG_DeviceData* d : rows.normal) array.push_back(DeviceJson(*d, false));
        for (const tAG_DeviceData* d : rows.hidden) array.push_back(DeviceJson(*d, true));
        console::Out(array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        return 0;
    }
    // The headings count the rows left after filtering, so they agree with the lines below them
    // and can add up to less than the number enumerated.
    std::wstring out = NormalGroupText(rows.normal.size()) + L"\n";
    for (const tAG_DeviceData* d : rows.normal) out += L"  " + d->DeviceName + L"  [" + d->InstanceId + L"]\n";
    out += HiddenGroupText(rows.hidden.size()) + L"\n";
    for (const tAG_DeviceData* d : rows.hidden) out += L"  " + d->DeviceName + L"  [" + d->InstanceId + L"]\n";
    console::Out(U8(out));
    return 0;
}

console::CommandRegistrar devicesCommand("devices", [](CLI::App& app) {
    auto options = std::make_shared<DevicesOptions>();
    auto* sub = app.add_subcommand("devices", "List the devices, or enable, disable or eject one");
    // Both positionals share one vector. A verb without an id still passes the parser and is
    // caught by the size test in the callback.
    sub->add_option("action", options->args, "enable|disable|eject <InstanceId> (nothing: list)")->expected(0, 2);
    sub->add_flag("--all", options->all, "List the hidden drivers of Windows too");
    sub->add_flag("--json", options->json, "Print JSON");
    sub->add_flag("--yes", options->yes, "Do not ask first");
    return [options]() -> int {
        if (options->args.empty()) return List(*options);
        const std::string& verb = options->args[0];
        // Later code relies on this test: once eject and enable are ruled out, the verb can only
        // be disable.
        if (verb != "enable" && verb != "disable" && verb != "eject") {
            console::Err("kestrel devices: unknown action \"" + verb + "\" (enable, disable or eject)\n");
            return 2;
        }
        // The size is tested first, so args[1] is read only when it exists; an id given as an
        // empty argument is refused as well.
        if (options->args.size() < 2 || options->args[1].empty()) {
            console::Err("kestrel devices " + verb + ": name the device by its instance id\n");
            return 2;
        }
        DeviceBackend& backend = SystemDeviceBackend();
        // Said before any question: nothing could be done anyway.
        if (std::wstring reason; !backend.Available(reason)) {
            console::Err("kestrel devices " + verb + ": " + U8(reason) + "\n");
            return 1;
        }
        if (!options->yes) {
            console::Out(verb == "disable" ? "Disable this device? Network, USB or sound may stop working. [y/N] "
                                           : "Really " + verb + " this device? [y/N] ");
            std::string answer;
            // End of input and an empty line count as no, so a script with closed stdin changes
            // nothing unless it passes --yes. Only the first character is examined: "y", "Yes" and
            // "yellow" all confirm.
            if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
                console::Err("kestrel devices " + verb + ": not confirmed\n");
                return 1;
            }
        }
        const std::wstring id = Utf8ToWide(options->args[1]);
        // The last argument is true for enable and false for disable, the only two verbs that
        // reach this branch.
        const DeviceActionReport r = verb == "eject" ? EjectDeviceAction(backend, id)
                                                     : ChangeDeviceStateAction(backend, id, verb == "enable");
        if (!r.ok) {
            console::Err("kestrel devices " + verb + ": " + U8(r.message) + "\n");
            return 1;
        }
        console::Out(U8(r.message) + "\n");
        return 0;
    };
});

}  // namespace
