// kestrel restore: the Restore Center from the console. "--list" prints the sets
// as the Restore Center lists them, one name per line; a set name restores that
// set. Every replace question is answered before anything changes: by
// --replace-all or --keep-existing, or (without either) the restore stops with
// nothing changed and names what exists again. Exit 0 when everything came back
// (items kept by --keep-existing aside), 1 when something did not (the set is
// kept), 2 for bad arguments. Also the small "zip" tool over the backup archive
// format (hidden from the help), for administrators and for checking archives
// against other zip tools.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/console/commands.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "scan/backup_sets.h"
#include "scan/restore.h"

namespace {

using namespace kestrel;
using kestrel::console::Err;
using kestrel::console::Out;
using Json = nlohmann::ordered_json;

// Turns the parsed flags of two console commands into calls on the backup-set and archive code,
// and the outcome into text or JSON plus an exit code. For restore, RunRestore first lets
// UsageProblem refuse contradictory flags, then takes one of four ways: restore an info list,
// print the sets, remove a set or restore a set. Both kinds of restore get their answers from
// ConsoleCallbacks, which notes a conflict in a string owned by RunRestore, and both end in
// Report. The zip command has its own argument struct and failure helper and picks its work by the
// subcommand that was parsed.
int Fail(const std::string& what, const std::wstring& detail = {}) {
    Err("kestrel: restore: " + what + WideToUtf8(detail) + "\n");
    return 1;
}

// Returns 2 where Fail returns 1, so a script can tell a wrong command line from a restore that
// went wrong.
int Usage(const std::string& what) {
    Err("kestrel: restore: " + what + "\n");
    return 2;
}

// Adds a plain "s" for every count but 1: 0 gives "0 existing items", 1 gives "1 existing item".
// Words with an irregular plural do not fit here.
std::string Plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The replace handler puts a substitute character where a string is not valid UTF-8. With the
// library's default handler dump would throw, and one odd file name would cost the whole report.
std::string Dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// Filled by the command line parser and read by RunRestore. An empty string means the option was
// not given, and UsageProblem and RunRestore both rely on that.
struct RestoreArgs {
    bool list = false;
    bool json = false;
    bool replaceAll = false;
    bool keepExisting = false;
    bool remove = false;
    std::string setName;
    std::string infoFile;
    std::string backupDir;
};

// The answer a console run gives to every replace question (files and
// registry values alike): what the flags say, or (without either flag) Cancel,
// which ends the restore before anything changed, naming the first conflict.
RestoreCallbacks ConsoleCallbacks(const RestoreArgs& a, std::wstring& conflict) {
    RestoreCallbacks cb;
    // Both captures are references, so the arguments and the conflict string must outlive the
    // callbacks. RunRestore keeps both alive until Report has returned.
    cb.askReplace = [&a, &conflict](const ReplaceQuestion& q) {
        // YesToAll covers the questions that follow as well, while No below answers just the one
        // asked, so with --keep-existing the callback may run once for each conflict.
        if (a.replaceAll) return ReplaceAnswer::YesToAll;
        if (a.keepExisting) return ReplaceAnswer::No;
        // Noted before the cancel, because Report needs the path for its message and for the
        // "conflict" field.
        conflict = q.restorePath;
        return ReplaceAnswer::Cancel;
    };
    return cb;
}

// These words are part of the JSON output as well as the text report, so changing one changes what
// scripts read. A value outside the three cases falls through to "failed".
const char* StateName(RestoreItemState s) {
    switch (s) {
        case RestoreItemState::Missing: return "missing";
        case RestoreItemState::Failed: return "failed";
        case RestoreItemState::Declined: return "declined";
    }
    return "failed";
}

std::string Counts(const RestoreOutcome& out) {
    return std::to_string(out.restored) + " restored, " + std::to_string(out.missing) + " missing, " +
           std::to_string(out.failed) + " failed, " + std::to_string(out.declined) + " declined";
}

// Used for the JSON report. The text report returns its codes directly, after the same test of
// Complete().
int ExitCode(const RestoreOutcome& out) { return out.Complete() ? 0 : 1; }

// Reports one finished restore and returns the exit code. JSON puts every outcome, errors and
// cancels included, into one object on stdout. Text sorts them in order: an error first, then a
// cancel, then an incomplete restore, all three on stderr with exit 1, and last the success line
// on stdout. The conflict string means something only when the outcome is marked cancelled.
int Report(const std::wstring& name, const RestoreOutcome& out, const std::wstring& conflict, const std::wstring& setPath,
           bool json) {
    if (json) {
        Json j;
        j["name"] = WideToUtf8(name);
        j["restored"] = out.restored;
        j["missing"] = out.missing;
        j["failed"] = out.failed;
        j["declined"] = out.declined;
        j["registryImported"] = out.registryImported;
        j["setKept"] = out.setKept;
        j["cancelled"] = out.cancelled;
        j["stopped"] = out.stopped;
        // "conflict" and "error" are present only when they apply, so a reader of the JSON must
        // test for the keys. The other fields are written every time.
        if (out.cancelled) j["conflict"] = WideToUtf8(conflict);
        if (!out.error.empty()) j["error"] = WideToUtf8(out.error);
        auto items = Json::array();
        for (const auto& item : out.notRestored)
            items.push_back({{"target", WideToUtf8(item.target)}, {"stored", WideToUtf8(item.stored)},
                             {"state", StateName(item.state)}, {"reason", WideToUtf8(item.reason)}});
        j["notRestored"] = std::move(items);
        Out(Dump(j));
        return ExitCode(out);
    }
    // Tested before the counts, so a restore that ended with an error text shows that text and not
    // a list of items.
    if (!out.error.empty()) return Fail("", out.error);
    if (out.cancelled)
        return Fail("", conflict + L" already exists; nothing was changed; use --replace-all or --keep-existing");
    const std::string quoted = "\"" + WideToUtf8(name) + "\"";
    if (!out.Complete()) {
        std::string text = "kestrel: restore: " + quoted + " did not come back whole: " + Counts(out) + "\n";
        for (const auto& item : out.notRestored) {
            // Declined items were kept on request, so they are left out of the list of problems.
            // They still show in the "declined" number of the first line.
            if (item.state == RestoreItemState::Declined) continue;
            text += "  " + std::string(StateName(item.state)) + ": " + WideToUtf8(item.target) + " (" +
                    WideToUtf8(item.reason) + ")\n";
        }
        if (out.stopped) text += "  the restore was stopped\n";
        text += out.setKept ? "  the backup set was kept: " + WideToUtf8(setPath) + "\n" : "  nothing of the backup set is left\n";
        Err(text);
        return 1;
    }
    // With 5 restored and 2 declined, the line for a set named App reads: restored "App": 5
    // restored, 0 missing, 0 failed, 2 declined; 2 existing items kept as they are.
    std::string line = "restored " + quoted + ": " + Counts(out);
    if (out.registryImported) line += "; registry data imported";
    if (out.declined) line += "; " + Plural(out.declined, "existing item") + " kept as they are";
    Out(line + "\n");
    return 0;
}

// Flags that cannot go together, and a command that names nothing to do.
std::optional<std::string> UsageProblem(const RestoreArgs& a) {
    // "answer" stands for either replace flag, so the tests below can treat the two as one choice.
    const bool set = !a.setName.empty(), info = !a.infoFile.empty(), answer = a.replaceAll || a.keepExisting;
    if (a.replaceAll && a.keepExisting) return "--replace-all and --keep-existing exclude each other";
    // Each test returns at once, so the user hears of the first clash only. --json and
    // --backup-dir are not in this test because both go with --list.
    if (a.list && (set || info || a.remove || answer)) return "--list takes no set name, --info, --remove or replace choice";
    if (info && (set || a.remove)) return "--info restores a list on its own: no set name or --remove with it";
    if (a.remove && answer) return "--remove deletes a set: --replace-all and --keep-existing do not apply";
    if (a.remove && a.json) return "--remove has no --json output";
    // Comes last, when the clashes are ruled out: a set name must be there unless --list or --info
    // gives the command something to do. --remove or a replace flag alone also ends here.
    if (!a.list && !set && !info) return "name a backup set, or use --list or --info";
    return std::nullopt;
}

// Runs the command in the order usage check, info list, listing, set lookup, remove or restore.
// Each way returns by itself, so the code after the lookup can count on a found row and on neither
// --list nor --info being given.
int RunRestore(const RestoreArgs& a) {
    if (auto problem = UsageProblem(a)) return Usage(*problem);
    std::wstring folder = a.backupDir.empty() ? DefaultBackupSetFolder() : Utf8ToWide(a.backupDir);
    // Written by the replace callback while the restore runs. Report takes it by const reference,
    // so it sees the final text even though the restore is itself an argument of the same call. A
    // by-value parameter could be copied before the restore had run.
    std::wstring conflict;
    // An info list stands on its own, so this way returns before the backup folder is listed.
    if (!a.infoFile.empty()) {
        std::wstring info = Utf8ToWide(a.infoFile);
        if (!FileExists(info)) return Fail("no such list: ", info);
        return Report(ExtractFileName(info), RestoreInfoList(info, ConsoleCallbacks(a, conflict)), conflict, info, a.json);
    }
    // The same rows serve the listing and the lookup by name, so a name printed by --list can be
    // typed back as the set name.
    auto rows = BuildBackupSetList(folder);
    if (a.list) {
        if (a.json) {
            auto array = Json::array();
            for (const auto& r : rows) {
                const BackupSetDetails details = DescribeBackupSet(r);
                // Whatever is neither a folder nor a zip is shown as "registry". A new kind of set
                // would need its own word here.
                const char* kind = details.kind == BackupSetKind::Folder ? "folder"
                                   : details.kind == BackupSetKind::Zip  ? "zip"
                                                                         : "registry";
                array.push_back({{"name", WideToUtf8(r.name)},
                                 {"kind", kind},
                                 {"path", WideToUtf8(r.folderSet ? ExcludeTrailingBackslash(r.path) : r.path + r.name)},
                                 {"size", details.bytes},
                                 {"date", WideToUtf8(BackupSetDateText(details.lastWrite))}});
            }
            Out(Dump(array));
        } else {
            for (const auto& r : rows) Out(WideToUtf8(r.name) + "\n");
        }
        return 0;
    }
    std::wstring name = Utf8ToWide(a.setName);
    // Points into rows, so rows must stay unchanged while it is in use. Null means that no name
    // matched.
    const BackupSetRow* row = nullptr;
    for (const auto& r : rows)
        if (EqualsNoCase(r.name, name)) row = &r;
    if (!row) return Fail("no backup set named \"" + a.setName + "\" in ", folder);
    if (a.remove) {
        if (!RemoveBackupSet(*row)) return Fail("the backup set \"" + a.setName + "\" could not be removed completely");
        // Prints the name as the row spells it, which may differ in case from what was typed.
        Out("removed \"" + WideToUtf8(row->name) + "\"\n");
        return 0;
    }
    // Built the same way as the "path" field of --list --json, so both outputs name a set alike.
    // Report prints it when the set was kept.
    const std::wstring setPath = row->folderSet ? ExcludeTrailingBackslash(row->path) : row->path + row->name;
    return Report(row->name, RestoreBackupSet(*row, ConsoleCallbacks(a, conflict)), conflict, setPath, a.json);
}

// Defined at namespace scope, so the command is registered during static initialisation. The
// lambda declares the options and returns the function that does the work.
kestrel::console::CommandRegistrar restore("restore", [](CLI::App& app) {
    // The parser writes into these fields after this lambda has returned. The shared pointer
    // captured by the returned function keeps them alive until then; a local struct would leave
    // the options bound to dead memory.
    auto args = std::make_shared<RestoreArgs>();
    auto* sub = app.add_subcommand("restore", "List or restore the backup sets of leftover removals");
    sub->add_flag("--list", args->list, "Print the backup sets, one name per line");
    // Not marked as required, since --list and --info work without a set name. UsageProblem
    // catches the case where nothing was named.
    sub->add_option("set", args->setName, "The backup set to restore (a name from --list)");
    sub->add_flag("--replace-all", args->replaceAll, "Replace files, folders and registry values that exist again");
    sub->add_flag("--keep-existing", args->keepExisting, "Keep files, folders and registry values that exist again");
    sub->add_flag("--remove", args->remove, "Delete the named backup set instead of restoring it");
    sub->add_option("--info", args->infoFile, "Restore the files of this .Info list");
    sub->add_option("--backup-dir", args->backupDir, "Folder of the backup sets (default: BackUpDir\\Zedur Edad\\ beside the program)");
    sub->add_flag("--json", args->json, "Print the list or the restore's report as JSON");
    return [args] { return RunRestore(*args); };
});

// One struct serves all four subcommands. "archive" is bound in each of them, and "items" holds
// paths to add for "add" but entry names for "extract". Sharing works because one subcommand is
// parsed per run.
struct ZipArgs {
    std::string archive;
    std::vector<std::string> items;
    std::string root;
    std::string listFile;
    bool zip64 = false;
};

int ZipFail(const std::string& what, const std::wstring& detail = {}) {
    Err("kestrel: zip: " + what + WideToUtf8(detail) + "\n");
    return 1;
}

kestrel::console::CommandRegistrar zip("zip", [](CLI::App& app) {
    auto args = std::make_shared<ZipArgs>();
    auto* sub = app.add_subcommand("zip", "Backup archives: add files, list, extract");
    sub->group("");   // an administrator's tool, kept out of the help
    // Makes the parser insist on exactly one subcommand, which the chain of parsed() tests below
    // depends on.
    sub->require_subcommand(1);
    auto* add = sub->add_subcommand("add", "Add files and folders under their drive-rooted names");
    add->add_option("archive", args->archive)->required();
    // Optional because the paths may all come from --list-file. Having neither is caught once both
    // sources are read.
    add->add_option("files", args->items);
    // Paths as UTF-8 lines in a file: command lines can lose non-ASCII characters.
    add->add_option("--list-file", args->listFile, "Also add the paths listed in this UTF-8 file");
    add->add_flag("--zip64", args->zip64, "Always write Zip64 records");
    auto* list = sub->add_subcommand("list", "Print the entry names, one per line");
    list->add_option("archive", args->archive)->required();
    auto* test = sub->add_subcommand("test", "Check every entry's data against its size and CRC");
    test->add_option("archive", args->archive)->required();
    auto* extract = sub->add_subcommand("extract", "Extract entries (all when none is named) below a folder");
    extract->add_option("archive", args->archive)->required();
    extract->add_option("root", args->root)->required();
    extract->add_option("entries", args->items);
    // The subcommand pointers are captured by value, so the function can ask each one whether it
    // was parsed. Adding writes an archive and is handled first; the other three share one opened
    // reader.
    return [args, add, list, test, extract]() -> int {
        std::wstring archive = Utf8ToWide(args->archive);
        if (add->parsed()) {
            ZipWriter w;
            ZipWriteOptions o;
            o.forceZip64 = args->zip64;
            if (ZipResult r = w.Open(archive, o); !r) return ZipFail("", r.error);
            // Collects the command line paths first and those of the list file after them, and
            // files are added in that order.
            std::vector<std::wstring> paths;
            for (const auto& item : args->items) paths.push_back(Utf8ToWide(item));
            if (!args->listFile.empty()) {
                auto bytes = ReadFileBytes(Utf8ToWide(args->listFile));
                if (!bytes) return ZipFail("cannot read ", Utf8ToWide(args->listFile));
                // Blank lines are skipped and spaces around a path are dropped, so "
                // C:\Data\a.txt " adds C:\Data\a.txt.
                for (auto& line : SplitLines(Utf8ToWide(std::string_view(bytes->data(), bytes->size()))))
                    if (!Trim(line).empty()) paths.push_back(Trim(line));
            }
            if (paths.empty()) return ZipFail("nothing to add");
            for (const auto& path : paths) {
                std::string item = WideToUtf8(path);
                std::wstring name = BackupEntryName(path);
                // An empty entry name means the path cannot be stored under a drive-rooted name,
                // as with "docs\a.txt". The run stops there, before Close and without trying the
                // later paths.
                if (name.empty()) return ZipFail("not a full path with a drive: ", path);
                if (ZipResult r = w.AddFile(path, name); !r) return ZipFail(item + ": ", r.error);
            }
            // Close can fail too, so success is reported only after it, not after the last
            // AddFile.
            if (ZipResult r = w.Close(); !r) return ZipFail("", r.error);
            return 0;
        }
        ZipReader reader;
        if (ZipResult r = reader.Open(archive); !r) return ZipFail(args->archive + ": ", r.error);
        if (list->parsed()) {
            for (const auto& e : reader.Entries()) Out(WideToUtf8(e.name) + "\n");
            return 0;
        }
        if (test->parsed()) {
            for (const auto& e : reader.Entries())
                if (ZipResult r = reader.Verify(e); !r) return ZipFail(WideToUtf8(e.name) + ": ", r.error);
            // An archive of 3 entries gives "3 entries ok", with " (recovered)" added when the
            // reader says it had to recover the archive.
            Out(std::to_string(reader.Entries().size()) + " entries ok" + (reader.Recovered() ? " (recovered)" : "") + "\n");
            return 0;
        }
        if (extract->parsed()) {
            std::vector<std::wstring> names;
            for (const auto& i : args->items) names.push_back(Utf8ToWide(i));
            // Without named entries every entry is extracted. The names are copied as strings
            // because the reader that holds the entries is replaced just below.
            if (names.empty())
                for (const auto& e : reader.Entries()) names.push_back(e.name);
            // Drops the opened archive before extraction, since ExtractFromZip works from the
            // archive's path and not from this reader. It must stay after the loop that copies the
            // names.
            reader = ZipReader();
            // Entries are extracted one call at a time, and the first failure ends the run with
            // the name of that entry.
            for (const auto& n : names)
                if (ZipResult r = ExtractFromZip(archive, n, Utf8ToWide(args->root)); !r) return ZipFail(WideToUtf8(n) + ": ", r.error);
            return 0;
        }
        // A fallback the parser should not let happen, as it demands one of the four subcommands.
        // It returns the code for bad arguments.
        return 2;
    };
});

}  // namespace
