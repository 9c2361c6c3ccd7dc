#pragma once
// The one place that decides whether a path lies inside another and whether a
// path may be touched at all. Every tool that scans, deletes or restores asks
// here instead of comparing text prefixes of its own:
//   - CanonicalPath turns any spelling (\\?\ and \\.\ prefixes, 8.3 short
//     names, "." and "..", trailing dots and blanks, "/" separators, stream
//     suffixes) into one full long form;
//   - PathWithin compares whole components ("C:\Foo" holds "C:\Foo\a", never
//     "C:\Foobar");
//   - PathPolicy knows the protected folders (Windows, system, program and
//     user-data folders of today's Windows) and answers what may be touched.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The full long form of a path: prefixes dropped, separators made "\",
// relative parts resolved against the current folder, "." and ".." resolved,
// trailing dots and blanks of every component removed, 8.3 names expanded on
// the longest existing part, a stream suffix (":name" after the drive)
// dropped, the drive letter upper-cased, no trailing separator except on a
// drive root ("C:\"). Empty for an empty path.
std::wstring CanonicalPath(const std::wstring& path);

// Component-wise containment of two paths already in canonical form: child is
// parent itself or lies below it. Letter case is ignored as the file system
// ignores it. No file-system calls: for loops over many paths.
bool CanonicalWithin(std::wstring_view parent, std::wstring_view child) noexcept;
bool CanonicalEquals(std::wstring_view a, std::wstring_view b) noexcept;

// The same for paths in any spelling (both are made canonical first).
bool PathWithin(const std::wstring& parent, const std::wstring& child);
bool SamePath(const std::wstring& a, const std::wstring& b);

// "X:\" alone (a canonical path of three characters).
bool IsDriveRoot(std::wstring_view canonical) noexcept;

// A full path on a drive ("X:\..."), with no "." or ".." component, no
// device, stream or UNC form: the only kind of path a backup list may name.
bool IsAbsoluteDrivePath(std::wstring_view path) noexcept;

// What a protected folder holds.
enum class FolderClass : uint8_t {
    System = 0,    // Windows itself: the Windows, system and 32-bit system folders
    Special = 1,   // programs, program data, profiles, start menus, application data roots
    Data = 2,      // the user's own things: desktop, documents, downloads, pictures...
};

struct ProtectedFolder {
    std::wstring path;   // canonical
    FolderClass cls = FolderClass::Special;
};

// The protected folders of this machine and user, from the shell's known
// folders; canonical, each once, missing ones left out.
std::vector<ProtectedFolder> KnownProtectedFolders();

class PathPolicy {
public:
    PathPolicy() = default;
    // The folders are made canonical; empty ones are dropped.
    explicit PathPolicy(const std::vector<ProtectedFolder>& folders);

    // The policy of this machine (KnownProtectedFolders), built once.
    static const PathPolicy& System();

    void Add(const std::wstring& path, FolderClass cls);
    const std::vector<ProtectedFolder>& Folders() const noexcept { return folders_; }

    // All queries take canonical paths.
    // The first protected folder that the path is, or holds (the path is an
    // ancestor of it); null when none. A drive root holds everything.
    const ProtectedFolder* IsOrHolds(std::wstring_view canonical) const;
    // The deepest protected folder that the path is, or lies inside; null when none.
    const ProtectedFolder* Containing(std::wstring_view canonical) const;
    // The path lies inside (or is) a folder of Windows itself.
    bool InWindowsTree(std::wstring_view canonical) const;
    // The path lies inside (or is) a folder of the user's own data.
    bool InDataFolder(std::wstring_view canonical) const;
    // A path that may be removed as a whole: not a drive root, not a protected
    // folder, not an ancestor of one.
    bool MayRemove(std::wstring_view canonical) const { return !IsDriveRoot(canonical) && !IsOrHolds(canonical); }

private:
    std::vector<ProtectedFolder> folders_;
};

}  // namespace kestrel
