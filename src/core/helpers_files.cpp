/*
 * Looks up system folders, measures, lists, searches and deletes folder contents, and reads
 * shortcuts, version resources and icon indexes. The tree walks share one pattern: search for
 * "*.*", skip the dot entries, handle and report an entry, and enter subfolders that are not
 * links. FolderSize and EnumerateFolder recurse and check the stop flag around each entry, while
 * DeleteFolderTree keeps its own stack and takes no stop flag. Failed lookups come back as an
 * empty text, 0 or a default value.
 */
#include "core/helpers.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "core/settings.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// A search can return the folder itself and its parent under these names; walking into them would
// never end. Names that merely begin with a dot, such as ".git", are ordinary entries.
bool IsDots(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

bool Stopped(const StopFlag* stop) { return stop && stop->load(); }

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0 give 4294967296.
uint64_t EntrySize(const WIN32_FIND_DATAW& fd) {
    return (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}

// A junction or symbolic link to a folder is an entry of its own: walking into
// it would count (or delete) the target's contents and may loop forever.
bool IsLinkedFolder(const WIN32_FIND_DATAW& fd) {
    // Only the attribute is tested, not the kind of reparse point, so every folder that carries
    // one is treated as a link.
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// COM on this thread for as long as the object lives (if it was not on already).
class ComScope {
public:
    // A thread that already has COM in this mode gets S_FALSE, which is a success and must be
    // balanced too. A thread in the other mode gets a failure: COM stays usable there, and the
    // destructor must not uninitialise it.
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }

private:
    HRESULT hr_;
};

// A drive root loses its backslash as well: "C:\" becomes "C:". Callers that must keep roots
// intact test the length and use ExcludeTrailingBackslash instead.
std::wstring WithoutTrailingBackslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

// On success the call returns the length without the terminating zero; with too small a buffer it
// returns the size needed. A result of 261 or more therefore means that the buffer holds no usable
// path.
std::wstring WindowsFolder() {
    wchar_t buffer[261] = {};
    UINT n = ::GetWindowsDirectoryW(buffer, 261);
    return n > 0 && n < 261 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring SystemFolder() {
    wchar_t buffer[261] = {};
    UINT n = ::GetSystemDirectoryW(buffer, 261);
    return n > 0 && n < 261 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the size the buffer would have needed, not a length that was
    // written.
    if (n == 0 || n > MAX_PATH) return {};
    return WithoutTrailingBackslashes(std::wstring(buffer, n));
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

std::wstring DesktopFolder() { return WithoutTrailingBackslashes(SpecialFolder(CSIDL_DESKTOPDIRECTORY)); }

// The roots are joined without a separator. Each one is three characters long, so a caller can
// split the text in steps of three.
std::wstring LogicalDriveRoots() {
    wchar_t roots[512] = {};
    DWORD n = ::GetLogicalDriveStringsW(511, roots);
    std::wstring joined;
    for (DWORD i = 0; i < n && i < 511;) {
        size_t len = wcslen(roots + i);
        if (len == 0) break;
        joined.append(roots + i, len);
        i += static_cast<DWORD>(len) + 1;
    }
    return joined;
}

std::wstring BrowseForFolder(HWND owner, const std::wstring& title) {
    // Must be declared before the dialog is shown, so that COM stays on until the chosen item list
    // has been converted and freed.
    ComScope com;
    wchar_t display[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = display;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (!chosen) return {};
    wchar_t path[MAX_PATH] = {};
    // The item list belongs to this function once the dialog returns it, so it is freed whether or
    // not the conversion works.
    BOOL ok = ::SHGetPathFromIDListW(chosen, path);
    ::CoTaskMemFree(chosen);
    return ok ? std::wstring(path) : std::wstring();
}

// The size comes from the directory entry, so the file is never opened and one held by another
// program can still be measured. With a wildcard in the path, the first match counts.
uint64_t FileSizeOf(const std::wstring& path) {
    if (path.empty()) return 0;
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW(path.c_str(), &fd));
    return find ? EntrySize(fd) : 0;
}

// The conditions run in order, each using the result of the one before: find the file, shift its
// UTC time to local time, split it into fields. A failure at any step gives the current time.
double FileModifiedTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    FILETIME local{};
    SYSTEMTIME st{};
    if (path.empty() || !::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        !::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !::FileTimeToSystemTime(&local, &st))
        return DateTimeNow();
    return DateTimeFromSystemTime(st);
}

bool HasNoSubfolders(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((IncludeTrailingBackslash(folder) + L"*.*").c_str(), &fd));
    if (!find) return true;
    do {
        // A linked folder counts as a subfolder here, although the tree walks do not enter it.
        if (!IsDots(fd.cFileName) && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    } while (::FindNextFileW(find.get(), &fd));
    return true;
}

uint64_t FolderSize(const std::wstring& folder, const StopFlag* stop, bool recursive,
                    const WalkEntryCallback& onEntry) {
    // A folder with a 100-byte file and a subfolder holding 50 bytes gives 150 when recursive,
    // otherwise 100. A set stop flag leaves the total reached so far, and an unlistable subfolder
    // adds 0.
    if (folder.empty()) return 0;
    const std::wstring base = IncludeTrailingBackslash(folder);
    uint64_t total = 0;
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((base + L"*.*").c_str(), &fd));
    if (!find) return 0;
    do {
        if (Stopped(stop)) break;
        // In a do-while loop, continue jumps to the condition, so the search still moves on to the
        // next entry.
        if (IsDots(fd.cFileName)) continue;
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) total += EntrySize(fd);
        if (onEntry) onEntry(base + fd.cFileName);
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && recursive && !IsLinkedFolder(fd))
            total += FolderSize(base + fd.cFileName, stop, true, onEntry);
    } while (!Stopped(stop) && ::FindNextFileW(find.get(), &fd));
    return total;
}

uint64_t EnumerateFolder(const std::wstring& folder, std::vector<FolderEntry>& list, EnumerateMode mode,
                         bool recursive, const StopFlag* stop, const WalkEntryCallback& onEntry) {
    // To get a count for the top folder, the caller puts an entry for it last in the list before
    // the call; with an empty list, owner is -1 and the count is dropped. The list is only
    // appended to, so the index stays valid when the vector moves its storage, which a pointer or
    // reference would not.
    if (folder.empty()) return 0;
    const std::wstring base = IncludeTrailingBackslash(folder);
    // The entry that stands for this folder: the last one before the scan.
    const ptrdiff_t owner = static_cast<ptrdiff_t>(list.size()) - 1;
    uint64_t total = 0;
    uint64_t count = 0;
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((base + L"*.*").c_str(), &fd));
    if (find) {
        do {
            if (Stopped(stop)) break;
            if (IsDots(fd.cFileName)) continue;
            ++count;
            const std::wstring full = base + fd.cFileName;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (mode != EnumerateMode::FilesOnly) list.push_back({full, 0});
                if (onEntry) onEntry(full);
                // In the modes that list folders, the one just added is the last entry, so the
                // nested call takes it as its owner and writes the count there.
                if (recursive && !IsLinkedFolder(fd)) total += EnumerateFolder(full, list, mode, true, stop, onEntry);
            } else {
                const uint64_t size = EntrySize(fd);
                if (mode != EnumerateMode::FoldersOnly) list.push_back({full, size});
                total += size;
                if (onEntry) onEntry(full);
            }
        } while (!Stopped(stop) && ::FindNextFileW(find.get(), &fd));
    }
    // In FilesOnly mode the last entry may be a file from another folder, whose size must not be
    // overwritten. In FoldersOnly mode the count still includes files.
    if (mode != EnumerateMode::FilesOnly && owner >= 0) list[static_cast<size_t>(owner)].number = count;
    return total;
}

// Extension compares with what ExtractFileExt returns, so the text must have the same form. With
// Contains, an empty text matches the first entry that is not skipped. A stopped search gives the
// same empty result as one without a match.
std::wstring FindInFolder(const std::wstring& folder, const std::wstring& text, const StopFlag* stop,
                          FindMatch match, bool foldersAllowed) {
    const std::wstring base = IncludeTrailingBackslash(folder);
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((base + L"*.*").c_str(), &fd));
    if (!find) return {};
    const std::wstring upperText = UpperAscii(text);
    do {
        if (Stopped(stop)) break;
        if (IsDots(fd.cFileName)) continue;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !foldersAllowed) continue;
        const std::wstring name = fd.cFileName;
        bool hit = false;
        switch (match) {
            case FindMatch::Extension: hit = EqualsNoCase(ExtractFileExt(name), text); break;
            case FindMatch::ExactName: hit = EqualsNoCase(name, text); break;
            case FindMatch::Contains: hit = UpperAscii(name).find(upperText) != std::wstring::npos; break;
        }
        if (hit) return base + name;
    } while (::FindNextFileW(find.get(), &fd));
    return {};
}

bool IsFileLocked(const std::wstring& path) {
    if (!FileExists(path)) return false;
    // A read with no sharing conflicts with any other open handle, and it needs
    // neither write access nor a change of the file's attributes or times.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (file) return false;
    // Access denied and the like say nothing about another holder.
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool ShellRemove(const std::wstring& path, const std::wstring& destination, bool toRecycleBin) {
    if (path.empty()) return false;
    std::wstring from = path;
    // Together with the zero that c_str() supplies, the pushed one ends the list after a single
    // path.
    if (from.back() == L'\\') from.pop_back();
    from.push_back(L'\0');   // the shell wants a double-zero-terminated list
    std::wstring to = destination;
    to.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = toRecycleBin ? FO_DELETE : FO_MOVE;
    op.pFrom = from.c_str();
    op.pTo = toRecycleBin ? nullptr : to.c_str();
    // FOF_ALLOWUNDO is what sends a delete to the Recycle Bin; without it the files would be gone
    // for good. With error messages switched off, a failure shows only in the return value, and an
    // operation can return 0 yet have been aborted, so both are checked.
    op.fFlags = FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
    return ::SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

bool DeleteFolderTree(const std::wstring& folder, const WalkEntryCallback& onEntry) {
    // A folder that does not exist counts as deleted.
    if (!PathExists(folder)) return true;
    // A root such as "C:\" is three characters long and keeps its backslash, because "C:" alone
    // means the current folder on that drive.
    const std::wstring top = folder.size() > 3 ? ExcludeTrailingBackslash(folder) : folder;
    std::vector<std::wstring> folders{top};
    // Depth first: files are deleted when met, folders recorded top first.
    std::vector<std::wstring> pending{top};
    while (!pending.empty()) {
        std::wstring current = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW fd;
        UniqueFind find(::FindFirstFileW((IncludeTrailingBackslash(current) + L"*.*").c_str(), &fd));
        if (!find) continue;
        std::vector<std::wstring> children;
        do {
            if (IsDots(fd.cFileName)) continue;
            const std::wstring full = IncludeTrailingBackslash(current) + fd.cFileName;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A linked folder is removed as a link, never walked into.
                if (IsLinkedFolder(fd)) ::RemoveDirectoryW(full.c_str());
                else children.push_back(full);
            } else {
                ::DeleteFileW(full.c_str());
            }
            // Reported whether or not the deletion worked; failures show only in the final
            // existence check.
            if (onEntry) onEntry(full);
        } while (::FindNextFileW(find.get(), &fd));
        // The stack hands out its last element first, so pushing in reverse makes the walk follow
        // the listing order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        folders.insert(folders.end(), children.begin(), children.end());
    }
    // Parents are recorded before their children, so going backwards empties each folder before
    // its own turn, as RemoveDirectoryW needs. With A and B in T, and C in A, the list is T, A, B,
    // C and the removal runs C, B, A, T. One file that cannot be deleted keeps all its parent
    // folders.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::RemoveDirectoryW(it->c_str());
    return !PathExists(folder);
}

ShortcutTarget ResolveShortcut(const std::wstring& shortcutFile) {
    // The state starts at -1 and stays there if the shell link object cannot be created. If the
    // shortcut cannot be loaded, the target stays empty and the state becomes 2.
    ShortcutTarget result;
    ComScope com;
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return result;
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH + 1] = {};
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(shortcutFile.c_str(), STGM_READ))) {
            // Resolve without a window, without rewriting the user's shortcut
            // file, and without looking for a moved target: a search or the link
            // tracker could land on a copy elsewhere (inside a backup set, say),
            // and a broken shortcut must read as broken.
            link->Resolve(nullptr, SLR_NO_UI | SLR_NOSEARCH | SLR_NOTRACK | SLR_NOUPDATE);
            if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) target[0] = L'\0';
        }
        file->Release();
    }
    // Both interfaces are released here, before the later returns and before ComScope may switch
    // COM off.
    link->Release();

    result.target = target;
    if (result.target.empty() || result.target.find(L"//") != std::wstring::npos) {
        result.state = 2;
        return result;
    }
    std::wstring root;
    // GetDriveTypeW wants a root with its trailing backslash, so "D:\x\y.exe" is asked as "D:\".
    // On removable, network, CD and RAM drives the target is returned without touching the disk.
    if (result.target.size() >= 2 && result.target[1] == L':') root = result.target.substr(0, 2) + L"\\";
    else if (result.target.rfind(L"\\\\", 0) == 0) return result;   // a network path: not examined
    if (!root.empty()) {
        UINT type = ::GetDriveTypeW(root.c_str());
        if (type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM || type == DRIVE_RAMDISK)
            return result;
    }
    if (FileExists(result.target)) {
        result.state = 0;
    } else if (DirectoryExists(result.target)) {
        result.state = 1;
        // The length test keeps the backslash of a drive root.
        if (result.target.size() > 3) result.target = ExcludeTrailingBackslash(result.target);
    }
    return result;
}

bool ReadVersionInfo(const std::wstring& file, const std::wstring& extraKey, VersionInfo& info) {
    // Clearing first ensures that a caller reusing the structure never sees values of an earlier
    // file. True means that the version block was read; single texts may still be empty.
    info = VersionInfo{};
    if (!PathExists(file)) return false;
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                          &length) ||
        length < sizeof(Translation))
        return true;   // read, but with no string table to look in
    wchar_t prefix[64];
    // Only the first translation is used. Language 0409 and code page 04B0 give
    // "\StringFileInfo\040904B0\", to which each key is appended.
    swprintf(prefix, 64, L"\\StringFileInfo\\%04X%04X\\", translation->language, translation->codePage);
    auto text = [&](const std::wstring& key) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (!::VerQueryValueW(block.data(), (prefix + key).c_str(), reinterpret_cast<void**>(&value), &chars) ||
            !value)
            return std::wstring();
        // The value points into block, so it is copied. Its length normally includes the
        // terminating zero, which the loop removes: "1.0" arrives as 4 characters and leaves as 3.
        std::wstring s(value, chars);
        while (!s.empty() && s.back() == L'\0') s.pop_back();
        return s;
    };
    info.CompanyName = text(L"CompanyName");
    info.FileDescription = text(L"FileDescription");
    info.FileVersion = text(L"FileVersion");
    info.InternalName = text(L"InternalName");
    info.LegalCopyright = text(L"LegalCopyright");
    info.LegalTrademarks = text(L"LegalTrademarks");
    info.OriginalFileName = text(L"OriginalFileName");
    info.ProductName = text(L"ProductName");
    info.ProductVersion = text(L"ProductVersion");
    VS_FIXEDFILEINFO* fixed = nullptr;
    if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
        length >= sizeof(VS_FIXEDFILEINFO))
        info.Fixed = *fixed;
    if (!extraKey.empty()) info.Extra = text(extraKey);
    return true;
}

// The file must exist, since the shell is asked about the real item and not just its extension.
// The result is an index and not an icon handle, so there is nothing to destroy. The 0 given on
// failure is also a valid index.
int SystemIconIndex(const std::wstring& path) {
    SHFILEINFOW sfi{};
    if (!::SHGetFileInfoW(path.c_str(), 0, &sfi, sizeof sfi, SHGFI_SYSICONINDEX | SHGFI_TYPENAME)) return 0;
    return sfi.iIcon;
}

}  // namespace kestrel
