// kestrel scan: the leftover scan of a picked file, folder or shortcut (or of an
// installed program's folder, --entry), as the advanced uninstaller runs it
// (answering "go on"), printed as a list or (--json) as an object of the
// classification, the file items and the registry items.
#include <nlohmann/json.hpp>

#include <memory>

#include "app/console/commands.h"
#include "app/console/leftover_run.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "scan/restore.h"

namespace {

// Works out what to scan, runs one leftover scan and prints the filled task. The command's
// function reads the level, gets a path and perhaps a seed from either an installed program's
// record or the typed path, and hands both to ScanPickedPath. That call fills a TAIScanTask, which
// ResultJson or ResultText then turns into output without changing it. Wide strings inside the
// task become UTF-8 on the way out.
std::string U8(const std::wstring& text) { return kestrel::WideToUtf8(text); }

// An empty string means the option was not given. "level" stays as typed text until the command
// runs, so a wrong word gets this command's own message and exit code.
struct ScanOptions {
    std::string path;
    std::string entry;
    std::string name;
    std::string publisher;
    std::string level = "basic";
    bool json = false;
};

// Builds the object in the order the keys appear here, because ordered_json keeps insertion order.
// The nested arrays are filled first and then moved in, which saves a copy of long lists.
nlohmann::ordered_json ResultJson(const kestrel::TAIScanTask& task) {
    nlohmann::ordered_json j;
    j["classification"] = task.Classification;
    j["refused"] = task.SelectionRefused;
    j["programName"] = U8(task.ProgramName);
    // Two words are possible: whatever is not Advanced prints as "basic". They match the words
    // that --level documents.
    j["level"] = task.Level == kestrel::ScanLevel::Advanced ? "advanced" : "basic";
    auto targets = nlohmann::ordered_json::array();
    for (const auto& t : task.TargetLocations) targets.push_back(U8(t));
    j["targets"] = std::move(targets);
    auto files = nlohmann::ordered_json::array();
    for (const kestrel::tAG_RegData* item : task.FileItems) {
        nlohmann::ordered_json f;
        // A file item is expected to carry at least one path, since front() on an empty list is
        // undefined. ResultText leans on the same rule.
        f["path"] = U8(item->Paths.front());
        f["kind"] = U8(item->Kind);
        f["size"] = item->Size;
        f["confidence"] = U8(item->Confidence);
        files.push_back(std::move(f));
    }
    j["files"] = std::move(files);
    auto registry = nlohmann::ordered_json::array();
    for (const kestrel::tAG_RegData* item : task.RegistryItems) {
        nlohmann::ordered_json r;
        r["kind"] = U8(item->Kind);
        r["caption"] = U8(item->Caption);
        r["confidence"] = U8(item->Confidence);
        auto entries = nlohmann::ordered_json::array();
        // Roots, Paths, ValueNames and IsKey run in parallel: index i in each describes the same
        // registry entry, and EntryCount() bounds them all.
        for (size_t i = 0; i < item->EntryCount(); ++i) {
            nlohmann::ordered_json e;
            e["root"] = U8(kestrel::RootKeyName(item->Roots[i]));
            e["path"] = U8(item->Paths[i]);
            e["value"] = U8(item->ValueNames[i]);
            // The cast makes the field a JSON true or false whatever element type IsKey stores.
            e["isKey"] = static_cast<bool>(item->IsKey[i]);
            // Views may be shorter than the other lists. With two entries and one view, entry 0
            // uses Views[0] and entry 1 falls back to the default view.
            e["view"] = kestrel::ViewBits(i < item->Views.size() ? item->Views[i] : kestrel::RegView::Default);
            entries.push_back(std::move(e));
        }
        r["entries"] = std::move(entries);
        registry.push_back(std::move(r));
    }
    j["registry"] = std::move(registry);
    return j;
}

// Writes the same findings as ResultJson for reading on screen, with tabs between the columns of
// an item. The number in each heading is the count of items, and a registry item may be followed
// by several entry lines.
std::wstring ResultText(const kestrel::TAIScanTask& task) {
    std::wstring out = L"Classification: " + std::to_wstring(task.Classification) + L" (" +
                       kestrel::ClassificationText(task.Classification) + L")\n";
    if (task.SelectionRefused) out += L"Refused: the selection is or holds a protected folder or a drive\n";
    for (const auto& t : task.TargetLocations) out += L"Target: " + t + L"\n";
    out += L"Files (" + std::to_wstring(task.FileItems.size()) + L"):\n";
    for (const kestrel::tAG_RegData* item : task.FileItems)
        out += L"  " + item->Confidence + L"\t" + item->Kind + L"\t" + std::to_wstring(item->Size) + L"\t" +
               item->Paths.front() + L"\n";
    out += L"Registry (" + std::to_wstring(task.RegistryItems.size()) + L"):\n";
    for (const kestrel::tAG_RegData* item : task.RegistryItems) {
        // The caption column, with its tab, is left out when the caption is empty, so such a line
        // has two columns and not three.
        out += L"  " + item->Confidence + L"\t" + item->Kind + (item->Caption.empty() ? L"" : L"\t" + item->Caption) +
               L"\n";
        for (size_t i = 0; i < item->EntryCount(); ++i) {
            const kestrel::RegView view = i < item->Views.size() ? item->Views[i] : kestrel::RegView::Default;
            out += L"    (" + std::to_wstring(kestrel::ViewBits(view)) + L"-bit) " + kestrel::RootKeyName(item->Roots[i]) +
                   L"\\" + item->Paths[i];
            // Only a value gets the bracketed name; a key's line ends with its path. A value Run
            // under Software\App ends in "Software\App  [Run]", and a value with an empty name
            // shows as "[]".
            if (!item->IsKey[i]) out += L"  [" + item->ValueNames[i] + L"]";
            out += L"\n";
        }
    }
    return out;
}

kestrel::console::CommandRegistrar scanCommand("scan", [](CLI::App& app) {
    // Shared with the returned function, because the parser fills the fields after this lambda has
    // ended.
    auto options = std::make_shared<ScanOptions>();
    auto* sub = app.add_subcommand("scan", "Scan for what a program left behind (files, shortcuts, registry)");
    sub->add_option("path", options->path, "The program's file, folder or shortcut");
    sub->add_option("--entry", options->entry,
                    "Instead of a path: an installed program (KeyName, ProductCode or DisplayName); its record seeds "
                    "the advanced level");
    sub->add_option("--name", options->name, "Program name (default: the folder's or file's name)");
    sub->add_option("--publisher", options->publisher, "The program's publisher (advanced level; default: the record's)");
    sub->add_option("--level", options->level, "basic (the program's folder and what names it) or advanced "
                                               "(also its data folders and keys, both registry views)");
    sub->add_flag("--json", options->json, "The classification, file items and registry items as JSON");
    return [options]() -> int {
        kestrel::LeftoverSeed seed;
        kestrel::ScanLevel level = kestrel::ScanLevel::Basic;
        // Checked before anything is looked up, so a mistyped level ends with 2 at once. On
        // success the parsed level is in the variable passed by reference.
        if (!kestrel::console::ParseScanLevel(options->level, level)) {
            kestrel::console::Err("kestrel scan: --level is basic or advanced, not " + options->level + "\n");
            return 2;
        }
        std::wstring path;
        // --entry wins when a path is given as well; the typed path is then not looked at.
        // ResolveEntry fills both the path and the seed.
        if (!options->entry.empty()) {
            std::string error;
            if (!kestrel::console::ResolveEntry(options->entry, path, seed, error)) {
                kestrel::console::Err("kestrel scan: " + error + "\n");
                // Returns 1, not 2: the command line was well formed, but the program could not be
                // resolved.
                return 1;
            }
        } else if (options->path.empty()) {
            kestrel::console::Err("kestrel scan: a path or --entry is needed\n");
            return 2;
        } else {
            // Normalised first, so the existence test and the scan see the same path. The error
            // message below still shows the text as it was typed.
            path = kestrel::NormalizeSelection(kestrel::Utf8ToWide(options->path));
            // After the program's own uninstaller its folder may be gone while
            // its data and keys stay: the advanced level still looks for them.
            if (!kestrel::PathExists(path) && level == kestrel::ScanLevel::Basic) {
                kestrel::console::Err("kestrel scan: no such file or folder: " + options->path + "\n");
                return 1;
            }
        }
        // Must come after ResolveEntry, so that a typed publisher replaces the one from the
        // program's record.
        if (!options->publisher.empty()) seed.Publisher = kestrel::Utf8ToWide(options->publisher);
        kestrel::TAIScanTask task;
        // The seed is passed in every case. Without --entry it holds nothing but the typed
        // publisher, if there was one.
        kestrel::console::ScanPickedPath(task, path, options->name, kestrel::DefaultBackupSetFolder(), level, &seed);
        if (options->json)
            kestrel::console::Out(
                ResultJson(task).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        else
            kestrel::console::Out(U8(ResultText(task)));
        // A finished scan returns 0 whatever it found, even when the selection was refused. A
        // script has to read "refused" in the JSON or the "Refused:" line in the text.
        return 0;
    };
});

}  // namespace
