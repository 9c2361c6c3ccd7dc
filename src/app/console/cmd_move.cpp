// kestrel move: the program mover from the console.
//   move list [--json]                          movable and moved programs
//   move to <DisplayName> --drive D: [--yes]    move a program to another NTFS disk
//   move back <DisplayName> [--yes]             move it back to its old place
//   move recover                                finish or roll back interrupted moves
// Exit codes: 0 done, 1 failed or refused, 2 bad arguments.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "app/console/commands.h"
#include "app/console/program_lookup.h"
#include "mover/mover.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using namespace kestrel::mover;
using json = nlohmann::ordered_json;

// One instance is shared by the four subcommands. An option that a subcommand does not register
// keeps its default here, so "list" runs with an empty name and drive.
struct MoveOptions {
    std::string name;
    std::string drive;
    std::string record;
    bool yes = false;
    bool json = false;
};

// Each subcommand takes its record path from here. They have to agree on the file: a move written
// to one record would not be found by "move back" reading another.
std::wstring RecordFile(const MoveOptions& o) {
    return o.record.empty() ? DefaultMovedAppListFile() : Utf8ToWide(o.record);
}

// Only the first character of the line counts, so "yes" and "Y" agree while " y" with a leading
// space does not. An empty line or the end of input counts as no, which means a run without a
// console to answer needs --yes.
bool Confirm(const std::string& question) {
    console::Out(question + " [y/N] ");
    std::string answer;
    return std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// "back" only picks the wording of the message for the direction of the move. The system error and
// the path get lines of their own, and only when the result carries them: a zero error or an empty
// path prints nothing.
void PrintFailure(const MoveResult& r, bool back) {
    std::string text = WideToUtf8(MoveErrorText(r.code, back, r.path));
    console::Err("kestrel move: " + text + "\n");
    if (r.error) console::Err("  system error " + std::to_string(r.error) + "\n");
    if (!r.path.empty()) console::Err("  at " + WideToUtf8(r.path) + "\n");
}

// "target" is written for moved rows only, so a reader of the JSON can tell the two kinds apart by
// the presence of that key.
json RowJson(const tAG_MovedAppData& row) {
    json j;
    j["name"] = WideToUtf8(row.DisplayName);
    j["source"] = WideToUtf8(row.SourcePath);
    if (row.Moved) j["target"] = WideToUtf8(row.MoveToPath);
    j["size"] = row.ProgramSize;
    return j;
}

int RunList(const MoveOptions& o) {
    inventory::ProgramList programs;
    inventory::BuildProgramList(programs, inventory::InventorySources::System());
    // The record is read once and used twice: for the installed and moved lists, and again for the
    // unfinished entries. Both parts of the output therefore describe the same state of the file.
    const MovedAppList record(RecordFile(o));
    const MoverLists lists = FillMoverLists(programs, record, NtfsDriveRoots());
    if (o.json) {
        json j;
        j["installed"] = json::array();
        for (const auto& row : lists.Installed) j["installed"].push_back(RowJson(row));
        j["drives"] = json::array();
        for (const auto& drive : lists.Drives) {
            json d;
            d["root"] = WideToUtf8(drive.Root);
            d["programs"] = json::array();
            for (const auto& row : drive.Programs) d["programs"].push_back(RowJson(row));
            // The finished object is moved into the array, which spares a copy of its nested
            // program list; d must not be read after this.
            j["drives"].push_back(std::move(d));
        }
        j["unfinished"] = json::array();
        // Records with an empty state or with kMoved are skipped. Any other state means a move
        // stopped between its steps, and it is listed with that state as it stands in the record.
        for (const auto& r : record.Records())
            if (!r.State.empty() && r.State != state::kMoved)
                j["unfinished"].push_back({{"name", WideToUtf8(r.Data.DisplayName)}, {"state", WideToUtf8(r.State)}});
        // By default dump throws on a string that is not valid UTF-8. The replace handler writes a
        // replacement character instead, so one odd program name cannot lose the whole list.
        console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        return 0;
    }
    console::Out("Program(s) installed on (C:) disk\n");
    for (const auto& row : lists.Installed)
        console::Out("  " + WideToUtf8(row.DisplayName) + "  " + WideToUtf8(row.SourcePath) + "\n");
    console::Out("Disk(s) that contain program(s) moved from (C:) disk\n");
    for (const auto& drive : lists.Drives) {
        console::Out("  " + WideToUtf8(drive.Root) + "\n");
        for (const auto& row : drive.Programs)
            console::Out("    " + WideToUtf8(row.DisplayName) + "  " + WideToUtf8(row.SourcePath) + " -> " +
                         WideToUtf8(row.MoveToPath) + "\n");
    }
    // The same test as in the JSON branch. The two must stay alike, or the text and JSON forms
    // would disagree on what is unfinished.
    for (const auto& r : record.Records())
        if (!r.State.empty() && r.State != state::kMoved)
            console::Out("Unfinished: " + WideToUtf8(r.Data.DisplayName) + " (" + WideToUtf8(r.State) +
                         "); run \"kestrel move recover\"\n");
    return 0;
}

// "D", "D:" or "D:\" as "D:\"; empty when it is not a drive letter.
std::wstring DriveRoot(const std::string& text) {
    std::wstring t = Utf8ToWide(text);
    // Three characters is the longest accepted form, so "D:\Apps" is refused here by its length
    // and is not cut down to its drive.
    if (t.empty() || t.size() > 3) return {};
    // Raised to upper case before the range test, so "d" gives "D:\" just as "D" does.
    const wchar_t letter = UpperAscii(t[0]);
    if (letter < L'A' || letter > L'Z') return {};
    // The second character, when there is one, must be a colon and the third a backslash: "DE" and
    // "D:/" both come back empty.
    if ((t.size() >= 2 && t[1] != L':') || (t.size() == 3 && t[2] != L'\\')) return {};
    return std::wstring(1, letter) + L":\\";
}

// The drive is checked before the inventory is built, so a bad --drive ends with code 2 without
// the cost of listing the programs. Nothing on disk is touched until the single match is shown and
// confirmed.
int RunTo(const MoveOptions& o) {
    const std::wstring root = DriveRoot(o.drive);
    if (root.empty()) {
        console::Err("kestrel move to: --drive wants a drive letter such as D:\n");
        return 2;
    }
    if (!IsTargetDrive(root)) {
        console::Err("kestrel move to: " + WideToUtf8(root) +
                     " is not a fixed NTFS disk other than the Windows disk\n");
        return 2;
    }
    inventory::ProgramList programs;
    inventory::BuildProgramList(programs, inventory::InventorySources::System());
    const auto found = console::FindPrograms(programs, Utf8ToWide(o.name), "");
    if (found.empty()) {
        console::Err("kestrel move to: no installed program named " + o.name + "\n");
        return 1;
    }
    // Two programs can carry the same name. The command refuses instead of taking the first match,
    // since moving the wrong folder would be costly; this is code 2, while no match at all is code
    // 1.
    if (found.size() > 1) {
        console::Err("kestrel move to: " + o.name + " names " + std::to_string(found.size()) + " programs\n");
        return 2;
    }
    const tAG_MovedAppData row = RowFromInventory(*found.front());
    console::Out("Program: " + WideToUtf8(row.DisplayName) + "\nFolder:  " + WideToUtf8(row.SourcePath) + "\n");
    // With --yes the right side is not evaluated, so nothing is read from standard input.
    if (!o.yes && !Confirm("Move it to " + WideToUtf8(root) + " and leave a link in its place?")) {
        console::Err("kestrel move to: not confirmed\n");
        return 1;
    }
    // The mover gets only the address of this object, so it is declared before the mover and has
    // to outlive the call.
    MoveStatus status;
    MoverOptions options;
    options.recordFile = RecordFile(o);
    // The list holds just the one root that passed IsTargetDrive above.
    options.targetDrives = {root};
    options.status = &status;
    const MoveResult r = ProgramMover(options).MoveProgramTo(row);
    if (!r.ok()) {
        PrintFailure(r, false);
        return 1;
    }
    console::Out("Moved to " + WideToUtf8(r.destination) + "\n");
    // A leftover does not make the move fail: the program is at its new place, so the code stays 0
    // and the user is told how to retry the deletion.
    if (!r.leftover.empty())
        console::Out("The original at " + WideToUtf8(r.leftover) + " could not be deleted yet; \"kestrel move recover\" "
                     "tries again\n");
    return 0;
}

// Works from the record alone and does not build the inventory. The paths shown and handed to the
// mover are the recorded ones, so the record file must be the one that the move was written to.
int RunBack(const MoveOptions& o) {
    const MovedAppList record(RecordFile(o));
    const auto found = record.Find(Utf8ToWide(o.name));
    // Being in the record is not enough: an entry whose Moved flag is not set is refused as well.
    if (!found || !found->Data.Moved) {
        console::Err("kestrel move back: " + o.name + " is not recorded as moved\n");
        return 1;
    }
    console::Out("Program: " + WideToUtf8(found->Data.DisplayName) + "\nFrom:    " +
                 WideToUtf8(found->Data.MoveToPath) + "\nTo:      " + WideToUtf8(found->Data.SourcePath) + "\n");
    if (!o.yes && !Confirm("Move it back?")) {
        console::Err("kestrel move back: not confirmed\n");
        return 1;
    }
    MoveStatus status;
    MoverOptions options;
    options.recordFile = RecordFile(o);
    options.status = &status;
    const MoveResult r = ProgramMover(options).MoveProgramBack(found->Data);
    if (!r.ok()) {
        PrintFailure(r, true);
        return 1;
    }
    console::Out("Moved back to " + WideToUtf8(found->Data.SourcePath) + "\n");
    return 0;
}

// One unresolved move is enough for code 1, even if others were finished or rolled back. With no
// outcomes the loop does not run, the count stays 0 and the code is 0.
int RunRecover(const MoveOptions& o) {
    MoveStatus status;
    MoverOptions options;
    options.recordFile = RecordFile(o);
    options.status = &status;
    const auto outcomes = ProgramMover(options).Recover();
    int unresolved = 0;
    for (const auto& out : outcomes) {
        const char* kind = out.kind == RecoveryOutcome::Finished     ? "finished"
                           : out.kind == RecoveryOutcome::RolledBack ? "rolled back"
                                                                     : "unresolved";
        console::Out(WideToUtf8(out.DisplayName) + ": " + kind + " (" + WideToUtf8(out.detail) + ")\n");
        if (out.kind == RecoveryOutcome::Unresolved) ++unresolved;
    }
    if (outcomes.empty()) console::Out("No unfinished moves.\n");
    return unresolved ? 1 : 0;
}

// The lambda only declares the options and returns the action to run once the command line has
// been parsed, so the option values must not be read while it runs.
kestrel::console::CommandRegistrar moveCommand("move", [](CLI::App& app) {
    auto o = std::make_shared<MoveOptions>();
    auto* sub = app.add_subcommand("move", "Move installed programs to another NTFS disk and back");
    // Exactly one subcommand has to be given; a bare "move" is rejected by the parser.
    sub->require_subcommand(1);
    // Declared on "move" itself and not on a subcommand, so one definition serves all four.
    sub->add_option("--record", o->record, "The record of moved programs (default: MovedAppList beside kestrel.exe)");
    auto* list = sub->add_subcommand("list", "Movable and moved programs");
    list->add_flag("--json", o->json, "The lists as JSON");
    auto* to = sub->add_subcommand("to", "Move a program to another disk, leaving a junction at its folder");
    to->add_option("name", o->name, "DisplayName of the program")->required();
    to->add_option("--drive", o->drive, "Target drive, e.g. D:")->required();
    to->add_flag("--yes", o->yes, "Do not ask first");
    auto* back = sub->add_subcommand("back", "Move a moved program back to its folder");
    back->add_option("name", o->name, "DisplayName of the program")->required();
    back->add_flag("--yes", o->yes, "Do not ask first");
    auto* recover = sub->add_subcommand("recover", "Finish or roll back moves that were interrupted");
    // CLI11 keeps references to the fields of o and writes them during parsing, after this builder
    // has returned. Capturing the shared pointer by value keeps the options alive until then and
    // through the run.
    return [o, list, to, back, recover]() -> int {
        if (list->parsed()) return RunList(*o);
        if (to->parsed()) return RunTo(*o);
        if (back->parsed()) return RunBack(*o);
        if (recover->parsed()) return RunRecover(*o);
        return 2;
    };
});

}  // namespace
