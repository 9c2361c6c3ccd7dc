// kestrel kill <pid> [--tree] [--force] [--yes] [--json]
// Ends a process (with --tree, the processes it started too). A program is
// first asked to close (WM_CLOSE to its windows) and then terminated with exit
// code 1; --force goes straight to FKillPro of "Win32API.dll" beside this
// program. Ids up to 9, this program and Windows' critical processes are
// refused. Exit codes: 0 all ended, 1 something refused, failed or not
// confirmed (the reason on stderr), 2 bad arguments.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "app/console/commands.h"
#include "core/helpers.h"
#include "platform/text.h"
#include "services/process_end.h"

namespace {

using namespace kestrel;

std::string U8(const std::wstring& text) { return WideToUtf8(text); }

struct KillOptions {
    long long pid = -1;
    bool tree = false;
    bool force = false;
    bool yes = false;
    bool json = false;
};

const char* OutcomeText(EndOutcome o) {
    switch (o) {
        case EndOutcome::Ended: return "ended";
        case EndOutcome::Refused: return "refused";
        case EndOutcome::NotFound: return "not found";
        case EndOutcome::LibraryMissing: return "library missing";
        default: return "failed";
    }
}

console::CommandRegistrar killCommand("kill", [](CLI::App& app) {
    auto options = std::make_shared<KillOptions>();
    auto* sub = app.add_subcommand("kill", "End a process (asked to close first, then terminated with exit code 1)");
    sub->add_option("pid", options->pid, "The process id")->required()->check(CLI::Range(0LL, 0xFFFFFFFFLL));
    sub->add_flag("--tree", options->tree, "End the processes it started too");
    sub->add_flag("--force", options->force, "End it at once through Win32API.dll's FKillPro");
    sub->add_flag("--yes", options->yes, "Do not ask first");
    sub->add_flag("--json", options->json, "Print the report as JSON");
    return [options]() -> int {
        const DWORD pid = static_cast<DWORD>(options->pid);
        // Refused before anything is asked or ended.
        if (const std::wstring why = RefusalReason(pid); !why.empty()) {
            console::Err("kestrel kill: refused: " + U8(why) + "\n");
            return 1;
        }
        const std::vector<DWORD> targets = options->tree ? ProcessTree(pid) : std::vector<DWORD>{pid};
        if (!options->yes) {
            (options->json ? console::Err : console::Out)(
                "End process " + std::to_string(pid) +
                (targets.size() > 1 ? " and the " + std::to_string(targets.size() - 1) + " processes it started" : "") +
                "? Unsaved work in it is lost. [y/N] ");
            std::string answer;
            if (!std::getline(std::cin, answer) || answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) {
                console::Err("kestrel kill: not confirmed\n");
                return 1;
            }
        }
        int failures = 0;
        auto items = nlohmann::ordered_json::array();
        for (DWORD target : targets) {
            const EndProcessReport r = options->force ? ForceEndProcess(target) : EndProcessGently(target);
            // A child that ended with its parent is no failure.
            if (target != pid && r.outcome == EndOutcome::NotFound) continue;
            if (r.outcome != EndOutcome::Ended) {
                ++failures;
                console::Err("kestrel kill: " + std::to_string(target) + " " + U8(r.name) + ": " +
                             U8(ReplaceChar(ReplaceChar(r.message, L'\r', L' '), L'\n', L' ')) + "\n");
            }
            if (options->json) {
                items.push_back({{"pid", target},
                                 {"name", U8(r.name)},
                                 {"status", OutcomeText(r.outcome)},
                                 {"closedOnRequest", r.closedOnRequest},
                                 {"exitCode", r.exitCode},
                                 {"message", U8(r.message)}});
            } else if (r.outcome == EndOutcome::Ended) {
                console::Out("Ended " + std::to_string(target) + " " + U8(r.name) +
                             (r.closedOnRequest ? " (it closed when asked)" : "") + "\n");
            }
        }
        if (options->json) console::Out(items.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        return failures ? 1 : 0;
    };
});

}  // namespace
