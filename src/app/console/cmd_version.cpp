/*
 * Registers the version command, which prints a fixed version text and returns 0.
 */
#include "app/console/commands.h"

namespace {
kestrel::console::CommandRegistrar version("version", [](CLI::App& app) {
    app.add_subcommand("version", "Print the program's version");
    return [] {
        kestrel::console::Out("kestrel 2.0.0.1\n");
        return 0;
    };
});
}  // namespace
