#pragma once
// Folder trees as the mover needs them: listed without following links, copied
// and then verified (every file present with its size), deleted without ever
// walking into a link. Paths are full drive paths; the calls use the "\\?\"
// forms underneath so that trees deeper than MAX_PATH work.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/helpers.h"

namespace kestrel::mover {

// Called with each entry's full path as it is reached; a stop flag set there
// ends the walk at once.
using TreeProgress = std::function<void(const std::wstring& path)>;

struct TreeFile {
    std::wstring relative;   // below the root, "\"-separated
    uint64_t size = 0;
};

struct TreeListing {
    bool listed = false;            // the root could be opened and walked
    DWORD error = 0;                // why not
    std::vector<std::wstring> folders;   // relative, parents before children
    std::vector<TreeFile> files;
    std::vector<std::wstring> links;     // relative paths of reparse points met (not walked into)
    uint64_t totalBytes = 0;
};

TreeListing ListTree(const std::wstring& root, const StopFlag* stop = nullptr, const TreeProgress& progress = {});

// The same folders and files, each file of the same size (names compared
// ignoring case). Where they differ, `difference` names the first relative path.
bool SameTree(const TreeListing& a, const TreeListing& b, std::wstring* difference = nullptr);

enum class CopyStatus { Copied, Cancelled, Failed, NotListed, HasLinks, DestinationExists };
struct CopyOutcome {
    CopyStatus status = CopyStatus::Failed;
    std::wstring path;   // the entry that failed, the link met, or the difference found
    DWORD error = 0;
    uint64_t bytes = 0;
    bool ok() const noexcept { return status == CopyStatus::Copied; }
};

// Copies source into destination, which must not exist yet (it is created
// with its parents), then lists both and compares them. A source holding a
// link is refused before anything is copied. On any failure or a cancel the
// partial destination is deleted again; the source is only ever read.
CopyOutcome CopyTreeVerified(const std::wstring& source, const std::wstring& destination, const StopFlag* cancel,
                             const TreeProgress& progress = {});

// Deletes the tree depth first: read-only attributes cleared, links removed as
// links (never walked into). True when nothing is left at root.
bool DeleteTree(const std::wstring& root);

// The first file below folder that another program holds open without
// sharing (IsFileLocked), or "". Links are not walked into.
std::wstring FindFileInUse(const std::wstring& folder, bool recurse, const StopFlag* cancel,
                           const TreeProgress& progress = {});

// The folder (or file) exists and is not itself a reparse point.
bool IsPlainFolder(const std::wstring& path);
bool PathPresent(const std::wstring& path);   // anything at all there, links included
// Creates the folder and its missing parents (long paths too); true when it is a folder afterwards.
bool MakeFolders(const std::wstring& path);

}  // namespace kestrel::mover
