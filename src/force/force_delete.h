#pragma once
// Forced deletion: removes files and folder trees that a plain delete leaves
// behind, in user mode and honestly.
//   - read-only, hidden and system attributes are cleared first;
//   - on access denied (with force): ownership is taken, delete access is
//     granted, and the delete is tried again;
//   - a file held by a running program (with force) is renamed aside in its
//     folder and scheduled for deletion at the next start: "pending restart",
//     never "deleted";
//   - links are never followed: a junction or symbolic link is removed as a
//     link only where the system shows the link itself; where removing it
//     could reach its target (a link that opens as its target), it is kept.
//   - every file is first moved (or, where it will not move, copied) into one
//     backup set of the run, which the Restore Center puts back; a file whose
//     backup fails is kept ("backup failed"), and a file in use is left for
//     the next start only once its copy is in the set. What stops a plain
//     delete (attributes, ownership) is fixed before the backup. An emptied
//     folder leaves an empty stand-in in the set; a link is removed as a link,
//     never backed up through (a copy would read its target).
// Every item is reported.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/path_policy.h"
#include "force/force_report.h"

namespace kestrel {

struct ForceDeleteOptions {
    bool force = true;    // ownership, grants and rename-aside; off: a plain delete
    // Which paths may be deleted as a whole (null: the policy of this machine).
    const PathPolicy* policy = nullptr;
    // Folder of the backup sets (the Restore Center's); empty: the product's.
    std::wstring backupDir;
    // Called after each item; false stops the run (the rest is not touched).
    std::function<bool(const ForceItem&)> onItem;
};

// Deletes each path (a file, a link, or a folder with everything below it).
// A drive root or a protected folder is refused as a whole (kept, Protected).
ForceReport ForceDeletePaths(const std::vector<std::wstring>& paths, const ForceDeleteOptions& options = {});

// One file or link, as the window's pass calls it for a file that survived a
// plain delete (backed up into a set of its own in the product's folder).
// True when it is gone or scheduled.
bool ForceDeleteFile(const std::wstring& path);

// The path is a link (junction, symbolic link), whether the system shows it
// as one or opens it as its target. A folder view never expands such a row.
bool IsLinkPath(const std::wstring& path);

// Takes ownership of path for the current user and gives the user full
// access to it (and delete-child access on its folder). Exposed for tests.
DWORD TakeOwnershipAndGrantDelete(const std::wstring& path, bool folder);

// The name a forced deletion's backup set starts with ("Forcible Deleter (<stamp>)").
inline constexpr const wchar_t* kForceBackupSetBase = L"Forcible Deleter";

// The suffix of a file renamed aside for deletion at the next start.
inline constexpr const wchar_t* kAsideSuffix = L".kestrel-delete";

}  // namespace kestrel
