// kestrel update check|run: the updater's engine from the console. "check"
// fetches the signed manifest and prints what would be updated; "run" also
// downloads, verifies and places the items (--only NAME limits it to some).
// Exit 0 when everything asked for reached its final state, 1 for an
// unverified manifest or any item short of it, 2 for bad arguments.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/console/commands.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/text.h"
#include "update/engine.h"
#include "update/update_key.h"

namespace {

using namespace kestrel;
using namespace kestrel::update;
using kestrel::console::Err;
using kestrel::console::Out;
using Json = nlohmann::ordered_json;

struct UpdateArgs {
    std::string url;
    std::string folder;
    // Empty means every item.
    std::vector<std::string> only;
    bool json = false;
};

std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// load() takes plain values out of the atomic members, which the JSON type can store.
Json ItemJson(const std::wstring& name, const tAG_UpdateData& item) {
    Json j;
    j["Name"] = U8(name);
    j["State"] = item.State.load();
    j["StateText"] = U8(ItemStateText(item.State.load()));
    j["Excluded"] = item.Excluded.load();
    j["ItemType"] = item.ItemType;
    j["Packed"] = item.Packed;
    j["NeedExecute"] = item.NeedExecute;
    j["Version"] = U8(item.Version);
    j["LocalVersion"] = U8(item.LocalVersion);
    j["ItemPath"] = U8(item.ItemPath);
    j["SavePath"] = U8(item.SavePath);
    j["TargetPath"] = U8(item.TargetPath);
    j["CommandLine"] = U8(item.CommandLine);
    j["ExtInfo"] = U8(item.ExtInfo);
    j["Md5"] = U8(item.Md5);
    j["Crc32"] = item.Crc32;
    j["SHA256"] = U8(item.Sha256);
    j["ItemSize"] = item.ItemSize.load();
    j["Received"] = item.Received.load();
    j["Description"] = U8(item.Description);
    j["Reason"] = U8(item.Reason);
    return j;
}

// Used for a refused manifest as well as for the final result. The three lists are created as
// arrays first, so an empty one prints as [] rather than being absent.
Json ContextJson(const tAG_TotalUpdateInfo& c) {
    Json j;
    j["RunState"] = c.RunState.load();
    j["TotalVersion"] = U8(c.TotalVersion);
    j["LocalTotalVersion"] = U8(c.LocalTotalVersion);
    j["ErrorCode"] = c.ErrorCode;
    j["Verified"] = c.Verified;
    j["Verification"] = U8(c.Verification);
    j["UpdateUrls"] = Json::array();
    for (auto& u : c.UpdateUrls) j["UpdateUrls"].push_back(U8(u));
    j["Descriptions"] = Json::array();
    for (auto& d : c.Descriptions) j["Descriptions"].push_back(U8(d));
    j["Items"] = Json::array();
    for (auto& [name, item] : c.Items) j["Items"].push_back(ItemJson(name, *item));
    return j;
}

// Run() calls this only with a verified context, after the items have reached their last state, so
// each line shows the outcome and not just the offer.
void PrintText(const tAG_TotalUpdateInfo& c) {
    Out("manifest: " + U8(c.Verification) + "\n");
    if (!c.Verified) return;
    Out("package: remote " + U8(c.TotalVersion) + ", local " +
        (c.LocalTotalVersion.empty() ? std::string("none") : U8(c.LocalTotalVersion)) + "\n");
    if (c.Items.empty()) Out("There are no updates available at this moment.\n");
    for (auto& [name, item] : c.Items) {
        std::string line = U8(name) + "  " + U8(item->LocalVersion) + " -> " + U8(item->Version) + "  " +
                           U8(ItemStateText(item->State.load()));
        if (item->Excluded) line += " (not selected)";
        if (!item->Reason.empty()) line += "  " + U8(item->Reason);
        Out(line + "\n");
    }
}

int Run(const UpdateArgs& a, bool apply) {
    UpdateEnvironment env;
    // The folder must end in a backslash, because the manifest's name is appended to it directly
    // below.
    env.programFolder = a.folder.empty() ? ExeDirectory() : IncludeTrailingBackslash(Utf8ToWide(a.folder));
    env.publicKeyPem = BuildUpdatePublicKey();
    // Has to come before both reads of ActiveIdentity(), which supply the site and the default
    // manifest address.
    SelectProduct(kMainProductName);
    env.siteUrl = ActiveIdentity().SiteUrl;
    std::wstring url = a.url.empty() ? ActiveIdentity().UpdateInfoUrl : Utf8ToWide(a.url);
    // Built before env is moved into the context; afterwards env.programFolder can no longer be
    // relied on.
    std::wstring localManifest = env.programFolder + L"UpdateInfo.ini";

    auto context = InitUpdateContext(std::move(env));
    CheckForUpdates(*context, localManifest, url);
    // Without a verified manifest nothing further happens: no item is chosen, downloaded or
    // placed, and the exit code is 1.
    if (!context->Verified) {
        // By default dump() throws on invalid UTF-8; with replace, a bad byte in a text becomes a
        // replacement character and the output still appears.
        if (a.json) Out(ContextJson(*context).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        else Err("kestrel: update: manifest not trusted: " + U8(context->Verification) + "\n");
        return 1;
    }
    // Must run before RunUpdates(), which is to see the choice. Names match in any case: with
    // items A and B, --only a leaves A in and sets Excluded to 1 on B. Only "run" has --only, so
    // "check" keeps all of them.
    for (auto& [name, item] : context->Items) {
        bool chosen = a.only.empty();
        for (auto& n : a.only) chosen = chosen || EqualsNoCase(Utf8ToWide(n), name);
        item->Excluded = chosen ? 0 : 1;
    }
    bool complete = true;
    // Nothing is run unless the check ended in RunAvailable; the loop below still judges the items
    // by their state.
    if (apply && context->RunState == RunAvailable) RunUpdates(*context, localManifest);
    for (auto& [name, item] : context->Items) {
        if (item->Excluded) continue;
        // "run" asks for StateUpdated on each item not excluded. "check" fails only on
        // StateUpdateFailed, so an update that is merely available still gives exit 0.
        if (apply ? item->State != StateUpdated : item->State == StateUpdateFailed) complete = false;
    }
    if (a.json) Out(ContextJson(*context).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    else PrintText(*context);
    return complete ? 0 : 1;
}

kestrel::console::CommandRegistrar update("update", [](CLI::App& app) {
    auto args = std::make_shared<UpdateArgs>();
    auto* sub = app.add_subcommand("update", "Check for updates of the program folder and install them");
    // Exactly one of check and run must be given, so in the function below a run that was not
    // parsed means check. A bare "kestrel update" is a parse error.
    sub->require_subcommand(1);
    // Both subcommands bind to the same args, which is no conflict as only one of them can be
    // given.
    auto addCommon = [args](CLI::App* c) {
        c->add_option("--url", args->url, "Address of the update manifest (default: the product's)");
        c->add_option("--folder", args->folder, "Program folder to update (default: this program's folder)");
        c->add_flag("--json", args->json, "Print the update context and its items as JSON");
    };
    auto* check = sub->add_subcommand("check", "Fetch and verify the manifest; list the needed items");
    addCommon(check);
    auto* run = sub->add_subcommand("run", "Download, verify and place the needed items");
    addCommon(run);
    run->add_option("--only", args->only, "Update only the named items (repeatable)");
    return std::function<int()>([args, run] { return Run(*args, run->parsed()); });
});

}  // namespace
