/*
 * Brings differently written paths to one canonical spelling and decides from it whether a path
 * is, holds or lies in a protected folder. CanonicalPath strips prefixes, makes the path absolute,
 * resolves its components and expands short names; the comparisons after that work on text alone.
 * PathPolicy stores canonical folders with a class, and its queries expect canonical input too.
 * PathWithin and SamePath canonicalise their arguments themselves.
 */
#include "core/path_policy.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

namespace kestrel {

namespace {

bool IsDriveLetter(wchar_t c) noexcept { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Letter case as the file system folds it (not only ASCII).
bool EqualFold(std::wstring_view a, std::wstring_view b) noexcept {
    // Ordinal folding maps each character to one character, so strings of different length can't
    // be equal.
    if (a.size() != b.size()) return false;
    // An empty view may carry a null pointer, which CompareStringOrdinal rejects as an error.
    if (a.empty()) return true;
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// "\\?\C:\x", "\\.\C:\x" and "\??\C:\x" name "C:\x"; "\\?\UNC\s\x" names "\\s\x".
std::wstring WithoutPrefix(std::wstring path) {
    // Slashes are turned first so that //?/C:/x is recognised as well.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    // Repeats because prefixes can be stacked: \\?\\\?\C:\x loses four characters twice. Each pass
    // shortens the path, so the loop ends.
    for (;;) {
        // Has to come before the shorter test, which would turn \\?\UNC\s\x into the relative path
        // UNC\s\x.
        if (path.size() >= 8 && EqualFold(std::wstring_view(path).substr(0, 8), L"\\\\?\\UNC\\")) {
            path = L"\\\\" + path.substr(8);
            continue;
        }
        if (path.size() >= 4 && (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0 ||
                                 path.compare(0, 4, L"\\??\\") == 0)) {
            path.erase(0, 4);
            continue;
        }
        return path;
    }
}

// Splits at "\" and rebuilds with "." and ".." resolved and trailing dots and
// blanks of every component removed (Win32 drops them when it opens a path).
std::wstring ResolveComponents(const std::wstring& full) {
    size_t rootLength = 0;
    // The root is set apart so that ".." can't remove it and the drive colon isn't taken for a
    // stream suffix. Its length is 3 for "C:\", 2 for "C:" or a leading "\\", and 0 otherwise.
    if (full.size() >= 2 && full[1] == L':') rootLength = full.size() >= 3 && full[2] == L'\\' ? 3 : 2;
    else if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') rootLength = 2;
    std::wstring root = full.substr(0, rootLength);
    if (root.size() == 2 && root[1] == L':') root += L'\\';
    std::vector<std::wstring> parts;
    size_t at = rootLength;
    while (at <= full.size()) {
        size_t next = full.find(L'\\', at);
        if (next == std::wstring::npos) next = full.size();
        std::wstring part = full.substr(at, next - at);
        // A stream suffix ("name:stream", "name::$DATA") names the same file
        // or folder for what we compare.
        if (size_t colon = part.find(L':'); colon != std::wstring::npos) part.erase(colon);
        // "." and ".." are spared here; trimmed, ".." would become empty and be skipped instead of
        // removing its parent.
        if (part != L"." && part != L"..")
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
        // With nothing left to remove, ".." is ignored. C:\a\.\b.\..\c collects a, then b, drops b
        // and adds c, giving C:\a\c.
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(std::move(part));
        }
        at = next + 1;
    }
    std::wstring out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        // A root such as "C:\" already ends in a backslash, so the first part after it gets no
        // separator.
        if (i > 0 || (!out.empty() && out.back() != L'\\')) out += L'\\';
        out += parts[i];
    }
    return out;
}

// 8.3 names expanded on the longest part of the path that exists.
std::wstring ExpandShortNames(const std::wstring& path) {
    // Generated short names contain "~", so other paths skip the disk lookup.
    if (path.find(L'~') == std::wstring::npos) return path;
    std::wstring head = path, tail;
    // GetLongPathNameW works only on paths that exist, so components move from head to tail until
    // it succeeds. For C:\PROGRA~1\gone\x.txt, with gone missing, only C:\PROGRA~1 is expanded and
    // \gone\x.txt is put back unchanged. If nothing can be expanded, the input is returned.
    while (head.size() > 3) {
        DWORD n = ::GetLongPathNameW(head.c_str(), nullptr, 0);
        if (n > 0) {
            std::wstring buffer(n, L'\0');
            n = ::GetLongPathNameW(head.c_str(), buffer.data(), n);
            // The measuring call counts the terminator and this one doesn't, so a result that fits
            // is smaller than the buffer.
            if (n > 0 && n < buffer.size()) {
                buffer.resize(n);
                return buffer + tail;
            }
        }
        const size_t slash = head.find_last_of(L'\\');
        // Stops at the leading "\\" of a network path.
        if (slash == std::wstring::npos || slash < 2) break;
        tail = head.substr(slash) + tail;
        head.erase(slash);
    }
    return path;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::wstring path;
    // KF_FLAG_DONT_VERIFY yields the path even if the folder doesn't exist at present. The
    // returned string has to be freed by the caller.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw)) && raw) path = raw;
    if (raw) ::CoTaskMemFree(raw);
    return path;
}

// An empty result means that the folder is unknown here; PathPolicy::Add skips it.
std::wstring CsidlFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

}  // namespace

// The result can depend on the current directory, for relative input, and on the disk, for short
// names. A path that doesn't exist still gets a canonical form, and empty input stays empty.
std::wstring CanonicalPath(const std::wstring& path) {
    if (path.empty()) return {};
    std::wstring plain = WithoutPrefix(path);
    DWORD n = ::GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
    if (n > 0) {
        std::wstring full(n, L'\0');
        n = ::GetFullPathNameW(plain.c_str(), n, full.data(), nullptr);
        if (n > 0 && n < full.size()) {
            full.resize(n);
            // GetFullPathNameW can itself add a prefix, as in \\.\NUL for NUL, so the prefixes are
            // stripped a second time.
            plain = WithoutPrefix(full);
        }
    }
    // Components are resolved first, so the disk is asked about a path without ".." or trailing
    // dots.
    std::wstring resolved = ExpandShortNames(ResolveComponents(plain));
    if (resolved.size() >= 2 && resolved[1] == L':' && IsDriveLetter(resolved[0]))
        resolved[0] = static_cast<wchar_t>(::towupper(resolved[0]));
    if (resolved.size() > 3 && resolved.back() == L'\\') resolved.pop_back();
    return resolved;
}

bool CanonicalEquals(std::wstring_view a, std::wstring_view b) noexcept { return EqualFold(a, b); }

// Both arguments must be canonical; equal paths count as within. The character after the shared
// prefix must be a backslash: C:\Win doesn't hold C:\Windows, because "d" follows at index 6. A
// parent such as "C:\" brings its own backslash. An empty parent holds nothing.
bool CanonicalWithin(std::wstring_view parent, std::wstring_view child) noexcept {
    if (parent.empty() || child.size() < parent.size()) return false;
    if (!EqualFold(child.substr(0, parent.size()), parent)) return false;
    return child.size() == parent.size() || parent.back() == L'\\' || child[parent.size()] == L'\\';
}

// Canonicalises both sides on each call, which may touch the disk; for many comparisons,
// canonicalise once and use CanonicalWithin.
bool PathWithin(const std::wstring& parent, const std::wstring& child) {
    return CanonicalWithin(CanonicalPath(parent), CanonicalPath(child));
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return EqualFold(CanonicalPath(a), CanonicalPath(b)); }

bool IsDriveRoot(std::wstring_view canonical) noexcept {
    return canonical.size() == 3 && IsDriveLetter(canonical[0]) && canonical[1] == L':' && canonical[2] == L'\\';
}

bool IsAbsoluteDrivePath(std::wstring_view path) noexcept {
    if (path.size() < 3 || !IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\') return false;
    // The search starts at index 2 to pass over the drive colon, so another colon is refused.
    if (path.find_first_of(L"/:*?\"<>|", 2) != std::wstring_view::npos) return false;
    size_t at = 3;
    while (at < path.size()) {
        size_t next = path.find(L'\\', at);
        if (next == std::wstring_view::npos) next = path.size();
        const std::wstring_view part = path.substr(at, next - at);
        if (part.empty() && next != path.size()) return false;   // "\\" inside
        if (part == L"." || part == L"..") return false;
        for (wchar_t c : part)
            if (c < 0x20) return false;
        at = next + 1;
    }
    return true;
}

std::vector<ProtectedFolder> KnownProtectedFolders() {
    struct Known {
        const KNOWNFOLDERID* id;
        FolderClass cls;
    };
    static const Known kKnown[] = {
        {&FOLDERID_Windows, FolderClass::System},
        {&FOLDERID_System, FolderClass::System},
        {&FOLDERID_SystemX86, FolderClass::System},
        {&FOLDERID_Fonts, FolderClass::System},
        {&FOLDERID_ProgramFiles, FolderClass::Special},
        {&FOLDERID_ProgramFilesX86, FolderClass::Special},
        {&FOLDERID_ProgramFilesX64, FolderClass::Special},
        {&FOLDERID_ProgramFilesCommon, FolderClass::Special},
        {&FOLDERID_ProgramFilesCommonX86, FolderClass::Special},
        {&FOLDERID_ProgramFilesCommonX64, FolderClass::Special},
        {&FOLDERID_ProgramData, FolderClass::Special},
        {&FOLDERID_UserProfiles, FolderClass::Special},
        {&FOLDERID_Profile, FolderClass::Special},
        {&FOLDERID_Public, FolderClass::Special},
        {&FOLDERID_RoamingAppData, FolderClass::Special},
        {&FOLDERID_LocalAppData, FolderClass::Special},
        {&FOLDERID_LocalAppDataLow, FolderClass::Special},
        {&FOLDERID_UserProgramFiles, FolderClass::Special},
        {&FOLDERID_UserProgramFilesCommon, FolderClass::Special},
        {&FOLDERID_StartMenu, FolderClass::Special},
        {&FOLDERID_CommonStartMenu, FolderClass::Special},
        {&FOLDERID_Programs, FolderClass::Special},
        {&FOLDERID_CommonPrograms, FolderClass::Special},
        {&FOLDERID_Desktop, FolderClass::Data},
        {&FOLDERID_PublicDesktop, FolderClass::Data},
        {&FOLDERID_Documents, FolderClass::Data},
        {&FOLDERID_PublicDocuments, FolderClass::Data},
        {&FOLDERID_Downloads, FolderClass::Data},
        {&FOLDERID_PublicDownloads, FolderClass::Data},
        {&FOLDERID_Music, FolderClass::Data},
        {&FOLDERID_PublicMusic, FolderClass::Data},
        {&FOLDERID_Pictures, FolderClass::Data},
        {&FOLDERID_PublicPictures, FolderClass::Data},
        {&FOLDERID_Videos, FolderClass::Data},
        {&FOLDERID_PublicVideos, FolderClass::Data},
        {&FOLDERID_SavedGames, FolderClass::Data},
        {&FOLDERID_Favorites, FolderClass::Data},
        {&FOLDERID_Links, FolderClass::Data},
        {&FOLDERID_Contacts, FolderClass::Data},
        {&FOLDERID_SavedSearches, FolderClass::Data},
        {&FOLDERID_SkyDrive, FolderClass::Data},
        {&FOLDERID_Templates, FolderClass::Data},
        {&FOLDERID_CommonTemplates, FolderClass::Data},
        {&FOLDERID_Startup, FolderClass::Data},
        {&FOLDERID_CommonStartup, FolderClass::Data},
        {&FOLDERID_SendTo, FolderClass::Data},
        {&FOLDERID_Recent, FolderClass::Data},
        {&FOLDERID_NetHood, FolderClass::Data},
        {&FOLDERID_PrintHood, FolderClass::Data},
    };
    // Serves here as a collector: Add canonicalises, skips folders that couldn't be found and
    // merges repeats. On 64-bit Windows, for example, several Program Files entries name the same
    // folder and leave one row.
    PathPolicy policy;
    for (const Known& k : kKnown) policy.Add(KnownFolder(*k.id), k.cls);
    // The CSIDL forms too: where the two disagree (a redirected folder, an
    // older system), both are protected.
    policy.Add(CsidlFolder(CSIDL_WINDOWS), FolderClass::System);
    policy.Add(CsidlFolder(CSIDL_SYSTEM), FolderClass::System);
    policy.Add(CsidlFolder(CSIDL_PROGRAM_FILES), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_PROGRAM_FILESX86), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_PROGRAM_FILES_COMMON), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_COMMON_APPDATA), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_APPDATA), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_LOCAL_APPDATA), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_PROFILE), FolderClass::Special);
    policy.Add(CsidlFolder(CSIDL_DESKTOPDIRECTORY), FolderClass::Data);
    policy.Add(CsidlFolder(CSIDL_COMMON_DESKTOPDIRECTORY), FolderClass::Data);
    policy.Add(CsidlFolder(CSIDL_PERSONAL), FolderClass::Data);
    return policy.Folders();
}

PathPolicy::PathPolicy(const std::vector<ProtectedFolder>& folders) {
    for (const ProtectedFolder& f : folders) Add(f.path, f.cls);
}

// Built on the first call and kept for the life of the process, so folders redirected later aren't
// noticed. KnownProtectedFolders must not call this, as it runs during the initialisation.
const PathPolicy& PathPolicy::System() {
    static const PathPolicy policy(KnownProtectedFolders());
    return policy;
}

// Only equal paths are merged; a folder inside another keeps its own entry, which Containing
// relies on. The class test compares enum values, so the order of FolderClass matters: a folder
// added as Data and later as System becomes System.
void PathPolicy::Add(const std::wstring& path, FolderClass cls) {
    std::wstring canonical = CanonicalPath(path);
    if (canonical.empty()) return;
    for (ProtectedFolder& f : folders_) {
        if (!CanonicalEquals(f.path, canonical)) continue;
        // One folder in two roles keeps the stricter one (system before special before data).
        if (static_cast<int>(cls) < static_cast<int>(f.cls)) f.cls = cls;
        return;
    }
    folders_.push_back({std::move(canonical), cls});
}

// Finds a protected folder that is the given path or lies beneath it, so that acting on the path
// would affect that folder. The first in insertion order is returned. The pointer refers into
// folders_ and may dangle after a later Add.
const ProtectedFolder* PathPolicy::IsOrHolds(std::wstring_view canonical) const {
    for (const ProtectedFolder& f : folders_)
        if (CanonicalWithin(canonical, f.path)) return &f;
    return nullptr;
}

// Returns the deepest match: for a file in C:\Users\Public\Documents, that folder wins over
// C:\Users\Public and C:\Users if all three are listed. The matches are all ancestors of one path,
// so the longer text is the deeper folder.
const ProtectedFolder* PathPolicy::Containing(std::wstring_view canonical) const {
    const ProtectedFolder* best = nullptr;
    for (const ProtectedFolder& f : folders_)
        if (CanonicalWithin(f.path, canonical) && (!best || f.path.size() > best->path.size())) best = &f;
    return best;
}

// Covers each folder of class System, not just the Windows folder, and counts the folder itself as
// inside.
bool PathPolicy::InWindowsTree(std::wstring_view canonical) const {
    return std::any_of(folders_.begin(), folders_.end(), [&](const ProtectedFolder& f) {
        return f.cls == FolderClass::System && CanonicalWithin(f.path, canonical);
    });
}

// True if a Data folder lies anywhere above the path, even when Containing would return a deeper
// folder of another class.
bool PathPolicy::InDataFolder(std::wstring_view canonical) const {
    return std::any_of(folders_.begin(), folders_.end(), [&](const ProtectedFolder& f) {
        return f.cls == FolderClass::Data && CanonicalWithin(f.path, canonical);
    });
}

}  // namespace kestrel
