#pragma once
// Each command of kestrel.exe lives in its own cmd_*.cpp file and registers itself
// here at start-up, so commands are added without touching main.cpp.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace kestrel::console {

// Called once with the top-level app; returns the work to run when the
// subcommand was chosen (an exit code: 0 success, 2 bad arguments, 1 failure).
using CommandSetup = std::function<std::function<int()>(CLI::App& app)>;

struct CommandRegistrar {
    CommandRegistrar(const char* name, CommandSetup setup);
};

// Writes UTF-8 text to standard output / error (console or pipe alike).
void Out(const std::string& utf8);
void Err(const std::string& utf8);

}  // namespace kestrel::console
