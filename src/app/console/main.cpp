// kestrel.exe: the console front end over the engine, for administrators, scripts
// and end-to-end tests. Output is UTF-8; bad arguments give one line and exit 2.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <map>
#include <vector>

#include "app/console/commands.h"
#include "platform/text.h"

namespace kestrel::console {

namespace {
std::map<std::string, CommandSetup>& Registry() {
    static std::map<std::string, CommandSetup> commands;
    return commands;
}

void Write(FILE* stream, const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}
}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, CommandSetup setup) { Registry()[name] = std::move(setup); }

void Out(const std::string& utf8) { Write(stdout, utf8); }
void Err(const std::string& utf8) { Write(stderr, utf8); }

}  // namespace kestrel::console

int wmain(int argc, wchar_t** argv) {
    using namespace kestrel;
    using namespace kestrel::console;
    // Libraries load from System32 only (and by full path): a planted copy in the current folder never runs.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    _setmode(_fileno(stdout), _O_BINARY);   // we write UTF-8 bytes ourselves
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);

    std::vector<std::string> args;
    for (int i = argc - 1; i > 0; --i) args.push_back(WideToUtf8(argv[i]));   // CLI11 wants them reversed

    CLI::App app{"Kestrel Uninstaller console"};
    app.name("kestrel");
    app.require_subcommand(1);
    std::vector<std::pair<CLI::App*, std::function<int()>>> runs;
    for (auto& [name, setup] : Registry()) {
        size_t before = app.get_subcommands({}).size();
        auto run = setup(app);
        auto subs = app.get_subcommands({});
        if (subs.size() > before) runs.emplace_back(subs.back(), std::move(run));
    }
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        Out(app.help());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        Err("kestrel: " + (what.empty() ? std::string("bad arguments") : what) + "\n");
        return 2;
    }
    for (auto& [sub, run] : runs)
        if (sub->parsed()) {
            try {
                return run();
            } catch (const std::exception& e) {
                Err(std::string("kestrel: ") + e.what() + "\n");
                return 1;
            }
        }
    return 2;
}
