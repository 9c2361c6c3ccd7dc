/*
 * Lists, compares, copies and deletes whole folder trees, and looks for locked files, without ever
 * walking through a link. A verified copy lists the source, refuses it if it holds links or the
 * destination exists, copies folders before files, then lists the copy and compares the two
 * listings. If anything fails once copying has begun, the partial copy is deleted again. The walks
 * keep a stack of pending folders instead of recursing, so deep trees do not use up the call
 * stack. Nothing is kept between calls; stop flags and progress callbacks belong to the caller.
 */
#include "mover/tree.h"

#include <algorithm>
#include <map>

#include "mover/junction.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel::mover {

namespace {

// Matches exactly "." and "..", so real names such as ".git" are kept.
bool IsDots(const wchar_t* name) { return name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2])); }

// A null flag means the caller offers no way to stop.
bool Stopped(const StopFlag* flag) { return flag && flag->load(); }

// An empty side adds no separator, so joining a root with the relative path "" gives the root
// itself. A drive root keeps its single backslash: "D:\" and "a" give "D:\a".
std::wstring Join(const std::wstring& a, const std::wstring& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return (a.back() == L'\\' ? a : a + L"\\") + b;
}

}  // namespace

// The attributes are those of the entry itself, so a junction whose target is gone still counts as
// present.
bool PathPresent(const std::wstring& path) {
    return ::GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A junction has the directory bit as well as the reparse bit, so the directory bit alone would
// let it pass.
bool IsPlainFolder(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(LongPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The result is complete only when listed is true. On an error or a stop the entries found so far
// are still in it, so test listed before using them.
TreeListing ListTree(const std::wstring& root, const StopFlag* stop, const TreeProgress& progress) {
    TreeListing out;
    if (!IsPlainFolder(root)) {
        out.error = PathPresent(root) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        return out;
    }
    // Paths are kept relative to the root, with "" for the root itself, so that listings of two
    // different roots can be compared.
    std::vector<std::wstring> pending{L""};
    while (!pending.empty()) {
        const std::wstring relative = pending.back();
        pending.pop_back();
        const std::wstring folder = Join(root, relative);
        WIN32_FIND_DATAW fd;
        UniqueFind find(::FindFirstFileExW(LongPath(Join(folder, L"*")).c_str(), FindExInfoBasic, &fd,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            // A folder we cannot list means we do not know what it holds.
            out.error = ::GetLastError();
            return out;
        }
        std::vector<std::wstring> children;
        do {
            if (IsDots(fd.cFileName)) continue;
            const std::wstring rel = Join(relative, fd.cFileName);
            if (progress) progress(Join(root, rel));
            // Tested before the directory bit because a junction carries both; in the other order
            // the walk would go on into the link's target.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                out.links.push_back(rel);
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                out.folders.push_back(rel);
                children.push_back(rel);
            } else {
                // The size arrives in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
                const uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
                out.files.push_back({rel, size});
                out.totalBytes += size;
            }
            if (Stopped(stop)) {
                out.error = ERROR_CANCELLED;
                return out;
            }
        } while (::FindNextFileW(find.get(), &fd));
        // FindNextFileW returns false at the end and on an error alike, and only this code tells
        // them apart. It is read at once, before another call can replace it.
        const DWORD end = ::GetLastError();
        if (end != ERROR_NO_MORE_FILES) {
            out.error = end;
            return out;
        }
        // Pushed in reverse so that they are popped in the order found. A folder enters the list
        // before its own subfolders, which CopyTreeVerified needs when it creates them one by one.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    out.listed = true;
    return out;
}

// Compares names without case, kinds and file sizes, not contents. An unfinished listing equals
// nothing, and the difference is then an empty string.
bool SameTree(const TreeListing& a, const TreeListing& b, std::wstring* difference) {
    auto note = [&](const std::wstring& what) {
        if (difference) *difference = what;
        return false;
    };
    if (!a.listed || !b.listed) return note(L"");
    // Upper-cased relative path -> (size, original spelling); folders carry no size.
    auto index = [](const TreeListing& t) {
        std::map<std::wstring, std::pair<uint64_t, std::wstring>> m;
        for (const TreeFile& f : t.files) m[UpperAscii(f.relative)] = {f.size, f.relative};
        // A backslash cannot occur in a name, so the suffix keeps kinds apart: a file "bin" has
        // the key "BIN", a folder "bin" has "BIN\". The same name with another kind is thus
        // reported as a difference.
        for (const std::wstring& f : t.folders) m[UpperAscii(f) + L"\\"] = {UINT64_MAX, f};
        for (const std::wstring& f : t.links) m[UpperAscii(f) + L"\\>"] = {UINT64_MAX - 1, f};
        return m;
    };
    const auto left = index(a), right = index(b);
    for (const auto& [key, value] : left) {
        auto it = right.find(key);
        if (it == right.end() || it->second.first != value.first) return note(value.second);
    }
    // Sizes were compared above, so this pass only has to find entries that exist on the right
    // alone.
    for (const auto& [key, value] : right)
        if (!left.count(key)) return note(value.second);
    return true;
}

// Creates missing parents first. For "D:\A\B" it calls itself with "D:\A", which is created
// directly because its parent is the drive root, and then makes "D:\A\B". A drive root that is
// absent gives false.
bool MakeFolders(const std::wstring& path) {
    if (IsPlainFolder(path)) return true;
    if (path.size() <= 3) return false;
    const size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < 2) return false;
    if (cut > 2 && !MakeFolders(path.substr(0, cut))) return false;
    // An existing entry counts as success even if it is a file, so CopyTreeVerified checks the
    // result with IsPlainFolder.
    return ::CreateDirectoryW(LongPath(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

CopyOutcome CopyTreeVerified(const std::wstring& source, const std::wstring& destination, const StopFlag* cancel,
                             const TreeProgress& progress) {
    CopyOutcome out;
    const TreeListing from = ListTree(source, cancel);
    if (!from.listed) {
        out.status = from.error == ERROR_CANCELLED ? CopyStatus::Cancelled : CopyStatus::NotListed;
        out.error = from.error;
        out.path = source;
        return out;
    }
    if (!from.links.empty()) {
        // A link inside would be copied as its target's files, and deleting the
        // original afterwards could reach them: such a folder is not moved.
        out.status = CopyStatus::HasLinks;
        out.path = Join(source, from.links.front());
        return out;
    }
    // An existing destination has to be refused before fail() can run, because fail() deletes the
    // destination with everything in it.
    if (PathPresent(destination)) {
        out.status = CopyStatus::DestinationExists;
        out.path = destination;
        return out;
    }
    // The error is passed as an argument, so GetLastError() is read before DeleteTree can change
    // it. Parent folders that MakeFolders added above the destination remain.
    auto fail = [&](CopyStatus status, const std::wstring& path, DWORD error) {
        DeleteTree(destination);
        out.status = status;
        out.path = path;
        out.error = error;
        return out;
    };
    if (!MakeFolders(destination) || !IsPlainFolder(destination))
        return fail(CopyStatus::Failed, destination, ::GetLastError());
    for (const std::wstring& folder : from.folders) {
        const std::wstring to = Join(destination, folder);
        // Creates one level at a time, which works because the listing puts each parent before its
        // children.
        if (!::CreateDirectoryW(LongPath(to).c_str(), nullptr)) return fail(CopyStatus::Failed, to, ::GetLastError());
        if (Stopped(cancel)) return fail(CopyStatus::Cancelled, to, ERROR_CANCELLED);
    }
    for (const TreeFile& file : from.files) {
        const std::wstring src = Join(source, file.relative);
        if (progress) progress(src);
        if (Stopped(cancel)) return fail(CopyStatus::Cancelled, src, ERROR_CANCELLED);
        // TRUE makes the copy fail rather than overwrite a file that has appeared in the new
        // folder.
        if (!::CopyFileW(LongPath(src).c_str(), LongPath(Join(destination, file.relative)).c_str(), TRUE))
            return fail(CopyStatus::Failed, src, ::GetLastError());
        out.bytes += file.size;
    }
    // Folder attributes (hidden, system) matter to some programs; files carry theirs.
    for (const std::wstring& folder : from.folders) {
        const DWORD a = ::GetFileAttributesW(LongPath(Join(source, folder)).c_str());
        // The result of setting them is not checked and SameTree does not compare attributes, so a
        // failure here does not fail the copy.
        if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)))
            ::SetFileAttributesW(LongPath(Join(destination, folder)).c_str(), a & ~FILE_ATTRIBUTE_DIRECTORY);
    }
    // The copy is measured against the listing taken before copying. A file listed with 100 bytes
    // that had grown to 120 when it was copied therefore fails with ERROR_FILE_INVALID. If this
    // listing itself breaks off, its own error is reported, with the source folder as the path.
    const TreeListing to = ListTree(destination, cancel);
    std::wstring difference;
    if (!SameTree(from, to, &difference))
        return fail(Stopped(cancel) ? CopyStatus::Cancelled : CopyStatus::Failed, Join(source, difference),
                    to.listed ? ERROR_FILE_INVALID : to.error);
    out.status = CopyStatus::Copied;
    return out;
}

// The result says whether the root is gone, so a root that was never there counts as success and
// the call can be repeated. Single failures do not end the walk; what could not be removed keeps
// its parents in place, and the last test returns false.
bool DeleteTree(const std::wstring& root) {
    const DWORD top = ::GetFileAttributesW(LongPath(root).c_str());
    if (top == INVALID_FILE_ATTRIBUTES) return true;
    if (!(top & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetFileAttributesW(LongPath(root).c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(LongPath(root).c_str());
        return !PathPresent(root);
    }
    // Has to come before the walk, which would otherwise list and delete the files of the link's
    // target.
    if (top & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link at the root is removed as a link.
        ::RemoveDirectoryW(LongPath(root).c_str());
        return !PathPresent(root);
    }
    // One list is used up as folders are read; the other keeps every folder for removal once the
    // files are gone.
    std::vector<std::wstring> folders{root};
    std::vector<std::wstring> pending{root};
    while (!pending.empty()) {
        const std::wstring current = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW fd;
        UniqueFind find(::FindFirstFileExW(LongPath(Join(current, L"*")).c_str(), FindExInfoBasic, &fd,
                                           FindExSearchNameMatch, nullptr, 0));
        if (!find) continue;
        do {
            if (IsDots(fd.cFileName)) continue;
            const std::wstring full = LongPath(Join(current, fd.cFileName));
            // DeleteFileW refuses read-only files, so the attribute is cleared first.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                ::SetFileAttributesW(full.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ::RemoveDirectoryW(full.c_str());
                else {
                    folders.push_back(Join(current, fd.cFileName));
                    pending.push_back(Join(current, fd.cFileName));
                }
            } else {
                ::DeleteFileW(full.c_str());
            }
        } while (::FindNextFileW(find.get(), &fd));
    }
    // Deepest first: a folder comes after its parent in the list.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const std::wstring p = LongPath(*it);
        const DWORD a = ::GetFileAttributesW(p.c_str());
        // The walk clears the attribute on entries below the root but not on the root itself,
        // which needs it here.
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
            ::SetFileAttributesW(p.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
        ::RemoveDirectoryW(p.c_str());
    }
    return !PathPresent(root);
}

// Returns the first locked file. An empty string means either that none was found or that the
// search was cancelled, so the caller has to look at its flag to know which.
std::wstring FindFileInUse(const std::wstring& folder, bool recurse, const StopFlag* cancel,
                           const TreeProgress& progress) {
    std::vector<std::wstring> pending{folder};
    while (!pending.empty()) {
        const std::wstring current = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW fd;
        UniqueFind find(::FindFirstFileExW(LongPath(Join(current, L"*")).c_str(), FindExInfoBasic, &fd,
                                           FindExSearchNameMatch, nullptr, 0));
        // A folder that cannot be listed is passed over, and files in it are not reported.
        if (!find) continue;
        do {
            if (IsDots(fd.cFileName)) continue;
            const std::wstring full = Join(current, fd.cFileName);
            if (progress) progress(full);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Links are not entered, so a locked file behind a junction is not counted as the
                // program's own.
                if (recurse && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) pending.push_back(full);
            } else if (IsFileLocked(LongPath(full))) {
                return full;
            }
            if (Stopped(cancel)) return {};
        } while (::FindNextFileW(find.get(), &fd));
    }
    return {};
}

}  // namespace kestrel::mover
