#pragma once
// The privacy kind of "kestrel clean" (see cmd_clean.cpp for the command).
#include <string>
#include <vector>

namespace kestrel {

struct PrivacyCleanArgs {
    std::vector<bool> selected;        // one flag per group
    std::vector<std::string> excludes; // patterns besides Set.ini's list
    bool yes = false;
    std::string backupDir;
    bool json = false;
};

// Scans, lists and (with yes) cleans; the exit code of "kestrel clean".
int RunPrivacyClean(const PrivacyCleanArgs& args);

}  // namespace kestrel
