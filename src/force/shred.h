#pragma once
// The shredder: overwrites a file's bytes in place, pass by pass, each pass
// flushed to the disk before the next, then renames and deletes it.
//   Quick     one pass of zeros;
//   Safe      zeros, ones, then random bytes (BCryptGenRandom), read back;
//   Thorough  seven passes: zeros, ones, random, zeros, ones, random,
//             random, the last read back.
// Compressed and sparse files are decompressed first (an overwrite of a
// compressed file goes to new clusters and leaves the old ones unwritten);
// when that fails, and for encrypted files, the file is refused. Links are
// never overwritten: the shredder opens the file itself and skips links.
// What it cannot promise: on SSDs and other flash disks, in shadow copies,
// backups and the copies of sync clients the old data may survive.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/path_policy.h"
#include "force/force_report.h"

namespace kestrel {

enum class ShredLevel : int { Quick = 0, Safe = 1, Thorough = 2 };

inline constexpr const wchar_t* kShredCaveat =
    L"Shredding overwrites the file where it lies on the disk. It cannot reach copies kept elsewhere: on SSDs and "
    L"other flash disks the old data may survive in cells the disk has set aside, and shadow copies (System "
    L"Restore), backups and sync clients (OneDrive, Dropbox and the like) may still hold earlier versions.";

// The byte patterns of a level, in order; -1 stands for a random pass.
std::vector<int> ShredPasses(ShredLevel level);
// "quick", "safe", "thorough" (and back; false for another word).
const wchar_t* ShredLevelName(ShredLevel level);
bool ParseShredLevel(const std::wstring& word, ShredLevel& level);

struct ShredOptions {
    ShredLevel level = ShredLevel::Quick;
    const PathPolicy* policy = nullptr;   // null: the policy of this machine
    // Called after each item; false stops the run.
    std::function<bool(const ForceItem&)> onItem;
    // Called between the blocks of an overwrite (bytes written so far in
    // this file over all passes, bytes to write); false stops the run.
    std::function<bool(uint64_t written, uint64_t total)> onProgress;
    size_t blockSize = 1 << 20;
};

// Shreds one file. A missing file is reported missing; a link, a file in
// use or a compressed file that cannot be decompressed is kept.
ForceItem ShredFile(const std::wstring& path, const ShredOptions& options = {});

// Shreds files and everything below folders (links skipped, emptied folders
// removed). A drive root or protected folder is refused as a whole.
ForceReport ShredPaths(const std::vector<std::wstring>& paths, const ShredOptions& options = {});

}  // namespace kestrel
