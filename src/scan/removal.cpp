// Removal with backup: the plan, the executor behind TAIScanTask::Delete
// (registry export and deletion, services, the hand-over of every file), the
// host's RemoveWithBackup and the report texts.
#include "scan/removal.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/processes.h"
#include "scan/restore_infolist.h"

namespace kestrel {

namespace {

// Stands for "no attributes known"; every test of a flag bit must rule it out first, because the
// constant has all bits set and would pass as a reparse point or a folder.
constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// A path without a backslash comes back whole. A service key such as
// SYSTEM\CurrentControlSet\Services\Foo gives Foo, the name under which the service manager knows
// the service.
std::wstring LastComponent(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A zero-separated list ending with two zeros.
std::wstring JoinWithZeros(const std::vector<std::wstring>& parts) {
    // The zeros are part of the string, so its size counts them and c_str() hands over the whole
    // list. {"a", "b"} becomes a 0 b 0 0. An empty part is kept as a lone zero: removal notices
    // use this to send an empty path in first place, while a plain path list would seem to end
    // there.
    std::wstring text;
    for (const auto& part : parts) {
        text += part;
        text.push_back(L'\0');
    }
    text.push_back(L'\0');
    return text;
}

bool IsNotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The item's own attributes (a link is not followed). False with the error
// when the file system would not say; only "not found" errors mean it is gone.
bool ItemAttributes(const std::wstring& path, DWORD& attributes, DWORD& error) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        attributes = data.dwFileAttributes;
        error = 0;
        return true;
    }
    attributes = kNoAttributes;
    error = ::GetLastError();
    // A failure must never carry error 0: callers test IsNotFound on it, and the report prints an
    // error only when it is not zero. The substitute is not a "not found" code, so the item counts
    // as still there.
    if (error == 0) error = ERROR_GEN_FAILURE;
    return false;
}

// Status, reason and error are set together, here and in Done, so a later verdict replaces an
// earlier one whole. A folder first kept as "delete failed" and removed at the end has no stale
// error left.
void Keep(RemovalItem& item, KeptReason reason, DWORD error = 0) {
    item.status = RemovalStatus::Kept;
    item.reason = reason;
    item.error = error;
}

void Done(RemovalItem& item, RemovalStatus status = RemovalStatus::Done) {
    item.status = status;
    item.reason = KeptReason::None;
    item.error = 0;
}

// A failed open, move or delete: another holder is "in use", the rest is the
// reason given.
void KeepFor(RemovalItem& item, KeptReason reason, DWORD error) {
    // The error code itself is kept, only the reason changes: a failed backup with
    // ERROR_SHARING_VIOLATION (32) is reported as "in use, error 32" and not as "backup failed,
    // error 32".
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) reason = KeptReason::InUse;
    Keep(item, reason, error);
}

// Expects the name up to its first dot, because Windows reserves device names with an extension
// too. Trailing spaces are dropped first, so "CON " in "CON .txt" is recognised.
bool IsReservedDeviceName(std::wstring stem) {
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    const std::wstring upper = UpperAscii(stem);
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
    // COM1 to COM9 and LPT1 to LPT9 match; COM0 fails the digit test and COM10 the length test.
    // The length is checked first, which makes reading upper[3] valid.
    return upper.size() == 4 && (upper.rfind(L"COM", 0) == 0 || upper.rfind(L"LPT", 0) == 0) && upper[3] >= L'1' &&
           upper[3] <= L'9';
}

// Deletes a whole key (the full path as exported) or one value. Registry
// errors come back as they are; "not found" before anything was done is missing.
void DeleteRegistryEntry(const PlannedRegistryEntry& e, RemovalItem& item) {
    HKEY opened = nullptr;
    // All rights needed to empty and delete the key are asked for at the open, so a key that
    // denies one of them is kept before anything below it was touched. A single value needs less,
    // so it can go from a key that may not itself be deleted.
    const REGSAM access = e.wholeKey ? (KEY_READ | KEY_SET_VALUE | DELETE) : KEY_SET_VALUE | KEY_QUERY_VALUE;
    LONG status = ::RegOpenKeyExW(e.root, e.keyPath.c_str(), 0, access, &opened);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return Done(item, RemovalStatus::Missing);
    if (status != ERROR_SUCCESS) return Keep(item, KeptReason::DeleteFailed, static_cast<DWORD>(status));
    UniqueHandle<RegKeyTraits> key(opened);
    if (e.wholeKey && e.onlyIfEmpty) {
        // Another program of the vendor may keep its settings in it.
        DWORD subkeys = 0, values = 0;
        status = ::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                    nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) return Keep(item, KeptReason::DeleteFailed, static_cast<DWORD>(status));
        // The file system's "directory not empty" code is borrowed here so that the report can
        // tell a key still in use by others from one that refused deletion. The check must come
        // before RegDeleteTreeW, which would take the contents along.
        if (subkeys != 0 || values != 0) return Keep(item, KeptReason::DeleteFailed, ERROR_DIR_NOT_EMPTY);
    }
    if (e.wholeKey) {
        // With no subkey name this empties the key but leaves the key itself, hence the separate
        // RegDeleteKeyExW below, which works only on a key without subkeys.
        status = ::RegDeleteTreeW(key.get(), nullptr);
        // The handle has to be closed before the key is deleted: a key with an open handle is only
        // marked for deletion and lingers until the last handle goes.
        key.reset();
        if (status == ERROR_SUCCESS) status = ::RegDeleteKeyExW(e.root, e.keyPath.c_str(), 0, 0);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;   // taken with its service
    } else {
        // An empty name addresses the key's default value. The key stays, even when this was its
        // last value.
        status = ::RegDeleteValueW(key.get(), e.valueName.c_str());
        if (status == ERROR_FILE_NOT_FOUND) return Done(item, RemovalStatus::Missing);
    }
    if (status != ERROR_SUCCESS) return Keep(item, KeptReason::DeleteFailed, static_cast<DWORD>(status));
    Done(item);
}

// A key that will not open for querying counts as not existing, whatever the error was, so false
// does not prove that the entry is gone.
bool RegistryEntryExists(const PlannedRegistryEntry& e) {
    auto key = RegKey::Open(e.root, e.keyPath, KEY_QUERY_VALUE);
    return key && (e.wholeKey || key->HasValue(e.valueName));
}

// The path as the file system resolves it (canonical); empty when it will not open.
std::wstring FinalPath(const std::wstring& path) {
    // Opened for attributes only and with full sharing, so that a file held by another program can
    // still be resolved. Backup semantics are required to open a folder at all. The reparse flag
    // opens a link itself instead of its target, while links in the folders above are still
    // followed, and it is those that the resolved path reveals.
    UniqueFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return {};
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // On success the call returns the length without the terminating zero; for a buffer that is
    // too small it returns the size needed with it. A result of at least the buffer size therefore
    // means "too small". With 260 characters a path of 259 fits, and one of 300 leads to a second
    // call.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    return CanonicalPath(buffer);
}

// Whether an item (canonical path) is a link or is reached through one inside
// the removal's own tree (from the folder that holds its highest listed
// ancestor down).
// The attribute flag shows links on Windows; some systems show a file link
// as a plain file whose resolved path lies elsewhere, so both are asked.
class LinkCheck {
public:
    // Needs the complete item list up front: the highest listed ancestor of a path can only be
    // found once every item is known. Names are stored in upper case to match the lookups below.
    explicit LinkCheck(const std::vector<std::wstring>& canonicalItems) {
        for (const auto& p : canonicalItems) items_.insert(UpperAscii(p));
    }
    // Asks in three steps, cheapest first: the item's own flag, the flags of the folders between
    // it and the top of its listed tree, then a comparison of resolved paths. When a path cannot
    // be resolved, the answer rests on the flags alone.
    bool IsOrThroughLink(const std::wstring& path) {
        const DWORD own = ::GetFileAttributesW(path.c_str());
        if (own != kNoAttributes && (own & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
        std::vector<std::wstring> ancestors;
        std::wstring top = path;
        // Climbs towards the root and leaves in top the highest listed ancestor, or the item
        // itself if none is listed. For C:\A\B\f.txt with C:\A and C:\A\B listed, the ancestors
        // are C:\A\B and C:\A, and top ends as C:\A. The length test stops before the drive root,
        // the equality tests at a path that has no parent.
        for (std::wstring a = ExtractFileDir(path); a.size() > 3 && a != path; a = ExtractFileDir(a)) {
            ancestors.push_back(a);
            if (items_.count(UpperAscii(a))) top = a;
            if (ExtractFileDir(a) == a) break;
        }
        for (const std::wstring& a : ancestors) {
            // The ancestors are ordered deepest first, so each is shorter than the one before; one
            // shorter than top lies above the removal's tree, and a link there is no concern of
            // this removal.
            if (a.size() < top.size()) break;
            if (Flagged(a)) return true;
        }
        const std::wstring base = ExcludeTrailingBackslash(ExtractFileDir(top));
        // A bare "C:" means the current folder of that drive, so the root gets its backslash back
        // before it is opened. The folder above top is resolved too: a link higher up then changes
        // both sides of the comparison alike and does not count.
        const std::wstring resolvedBase = Final(base.size() == 2 ? base + L"\\" : base), resolved = FinalPath(path);
        if (resolvedBase.empty() || resolved.empty() || path.size() <= base.size()) return false;
        // Rebuilds where the item should be if nothing inside the tree were a link. With top C:\A
        // the base is C:, and for C:\A\B\f.txt the part A\B\f.txt is appended to the resolved C:\.
        // Any difference other than letter case means that a link lies in between.
        return !EqualsNoCase(resolved, IncludeTrailingBackslash(resolvedBase) + path.substr(base.size() + 1));
    }

private:
    bool Flagged(const std::wstring& folder) {
        // Each folder is asked about once per plan, since many items share the same ancestors. A
        // link made after the first question is therefore not noticed here; RemoveItem tests the
        // item's own flag again just before it acts.
        auto [it, fresh] = flagged_.try_emplace(UpperAscii(folder), false);
        if (fresh) {
            DWORD a = ::GetFileAttributesW(folder.c_str());
            it->second = a != kNoAttributes && (a & FILE_ATTRIBUTE_REPARSE_POINT);
        }
        return it->second;
    }
    // Returns a reference into the map, which stays valid when later entries are added. An empty
    // string is cached too, so a folder that would not open is not tried again.
    const std::wstring& Final(const std::wstring& folder) {
        auto [it, fresh] = final_.try_emplace(UpperAscii(folder));
        if (fresh) it->second = FinalPath(folder);
        return it->second;
    }
    std::unordered_set<std::wstring> items_;
    std::unordered_map<std::wstring, bool> flagged_;
    std::unordered_map<std::wstring, std::wstring> final_;
};

}  // namespace

// ---------------------------------------------------------------- report texts

RemovalTotals RemovalReport::Totals() const {
    // Whatever is neither done nor missing counts as kept, so the three numbers always add up to
    // the number of items.
    RemovalTotals t;
    for (const RemovalItem& item : items) {
        if (item.status == RemovalStatus::Done) ++t.done;
        else if (item.status == RemovalStatus::Missing) ++t.missing;
        else ++t.kept;
    }
    return t;
}

const wchar_t* RemovalStatusText(RemovalStatus status) {
    switch (status) {
        case RemovalStatus::Done: return L"done";
        case RemovalStatus::Missing: return L"missing";
        case RemovalStatus::Kept: return L"kept";
    }
    return L"kept";
}

const wchar_t* KeptReasonText(KeptReason reason) {
    switch (reason) {
        case KeptReason::None: return L"";
        case KeptReason::BackupFailed: return L"backup failed";
        case KeptReason::ExportIncomplete: return L"export incomplete";
        case KeptReason::DeleteFailed: return L"delete failed";
        case KeptReason::NotStopped: return L"not stopped";
        case KeptReason::InUse: return L"in use";
        case KeptReason::Protected: return L"protected";
        case KeptReason::Link: return L"a link";
        case KeptReason::Cancelled: return L"cancelled";
        case KeptReason::NotHandled: return L"not handled";
    }
    return L"";
}

const wchar_t* RemovalItemKindText(RemovalItemKind kind) {
    switch (kind) {
        case RemovalItemKind::Registry: return L"registry";
        case RemovalItemKind::Service: return L"service";
        case RemovalItemKind::File: return L"file";
    }
    return L"file";
}

// Gives texts such as "kept (in use, error 32): C:\App\a.dll" or "done:
// HKEY_CURRENT_USER\Software\Foo [Bar]". The brackets mark a single value, so a default value ends
// in "[]" and remains distinct from its whole key.
std::wstring DescribeRemovalItem(const RemovalItem& item) {
    std::wstring text = RemovalStatusText(item.status);
    if (item.status == RemovalStatus::Kept) {
        text += L" (";
        text += KeptReasonText(item.reason);
        if (item.error) text += L", error " + std::to_wstring(item.error);
        text += L")";
    }
    text += L": ";
    text += item.kind == RemovalItemKind::Service ? L"service " + item.path : item.path;
    if (item.kind == RemovalItemKind::Registry && !item.wholeKey) text += L" [" + item.valueName + L"]";
    return text;
}

// ---------------------------------------------------------------- notices

RemovalNotice SplitRemovalNotice(const wchar_t* text) {
    RemovalNotice notice;
    if (!text) return notice;
    // The counterpart of JoinWithZeros for exactly three strings: path, archive, move target. All
    // three terminators must be present even for empty strings, because each step jumps over one
    // without looking whether more text follows. Null gives three empty strings.
    notice.path = text;
    text += notice.path.size() + 1;
    notice.archive = text;
    text += notice.archive.size() + 1;
    notice.moveTarget = text;
    return notice;
}

std::vector<std::wstring> SplitPathList(const wchar_t* text) {
    std::vector<std::wstring> paths;
    // Stops at the first empty string, which is the second of the two closing zeros. The text must
    // end that way, or the walk runs past it; null gives an empty list.
    while (text && *text) {
        paths.emplace_back(text);
        text += paths.back().size() + 1;
    }
    return paths;
}

// ---------------------------------------------------------------- set names

std::wstring CleanSetName(const std::wstring& name) {
    // Makes a name the file system accepts: "A/B: C." becomes "A_B_ C", and "con.x" becomes
    // "_con.x". Trailing dots and spaces must go because Windows drops them when it creates the
    // item, and the set would then not be found under the name recorded for it.
    std::wstring clean = name;
    for (wchar_t& c : clean)
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) c = L'_';
    while (!clean.empty() && (clean.back() == L'.' || clean.back() == L' ')) clean.pop_back();
    if (clean.empty()) return L"_";
    if (IsReservedDeviceName(clean.substr(0, clean.find(L'.')))) clean.insert(0, 1, L'_');
    return clean;
}

// Finds a free set name and claims it by creating something on disk, so that two runs cannot
// choose the same one. Folder mode claims the folder, otherwise empty .Reg and .zip files are made
// as wanted. With neither mode nor file wanted, the name is free but not claimed. An empty result
// means that nothing could be created or that all 9999 names were taken.
std::wstring ReserveBackupSet(const std::wstring& backupDir, const std::wstring& base, bool folderMode, bool withReg,
                              bool withZip) {
    const std::wstring dir = IncludeTrailingBackslash(backupDir);
    auto taken = [](const std::wstring& path) {
        DWORD attributes = 0, error = 0;
        // Only "not found" makes a name free: what cannot be examined is taken.
        return ItemAttributes(path, attributes, error) || !IsNotFound(error);
    };
    for (unsigned n = 1; n < 10000; ++n) {
        std::wstring name = base;
        if (n > 1) {
            // The number goes inside the parentheses: the Restore Center takes the
            // program's name from before the last "(".
            if (!name.empty() && name.back() == L')') name.pop_back();
            // For base "Foo (x)" the second try drops the last parenthesis and appends " 2" and
            // ")" again, giving "Foo (x 2)". A base without parentheses, "Foo", gives "Foo 2". The
            // test looks at base because name has already lost its parenthesis.
            name += L" " + std::to_wstring(n) + (base.empty() || base.back() != L')' ? L"" : L")");
        }
        const std::wstring s = dir + name;
        // All four forms are tested whatever the mode, since sets of every kind lie side by side
        // in the backup folder and a folder set must not share its name with a file set.
        if (taken(s) || taken(s + L".Reg") || taken(s + L".zip") || taken(s + L".Info")) continue;
        if (folderMode) {
            if (::CreateDirectoryW(s.c_str(), nullptr)) return name;
            // Someone took the name between the test and the creation, so the next number is
            // tried. Another error would repeat for every number, so it ends the search.
            if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return {};
        }
        std::vector<std::wstring> claimed;
        bool retry = false, failed = false;
        for (const auto& [wanted, ext] : {std::pair{withReg, L".Reg"}, std::pair{withZip, L".zip"}}) {
            if (!wanted) continue;
            // CREATE_NEW fails if the file exists, which makes test and claim one step. An
            // existing file leads to the next number, any other error to giving up.
            UniqueFile file(::CreateFileW((s + ext).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
            if (!file) {
                (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS ? retry : failed) = true;
                break;
            }
            claimed.push_back(s + ext);
        }
        if (!retry && !failed) return name;
        // A name is claimed completely or not at all: a .Reg already created must go if the .zip
        // fails, or it would stay behind as an empty set.
        for (const auto& f : claimed) ::DeleteFileW(f.c_str());
        if (failed) return {};
    }
    return {};
}

// ---------------------------------------------------------------- storing files

std::wstring UniqueStoredName(const std::wstring& setFolder, const std::wstring& name,
                              std::unordered_set<std::wstring>& used) {
    // Two files called a.dll from different folders are stored as a.dll and a.dll_1. Names are
    // compared in upper case because the file system ignores case. setFolder must end with a
    // backslash, as it is put directly in front of the name; when it is empty only the names
    // already given out count.
    std::wstring stored = name;
    auto taken = [&] { return used.count(UpperAscii(stored)) || (!setFolder.empty() && PathExists(setFolder + stored)); };
    for (unsigned long k = 1; taken(); ++k) stored = name + L"_" + std::to_wstring(k);
    used.insert(UpperAscii(stored));
    return stored;
}

bool StoreFileInSet(const std::wstring& path, const std::wstring& target, bool& moved, DWORD& error) {
    moved = false;
    error = 0;
    // Without flags the move neither replaces an existing target nor crosses volumes. On success
    // the original is gone; after the copy further down it is still there with moved false, and
    // the caller has to delete it.
    if (::MoveFileExW(path.c_str(), target.c_str(), 0)) {
        moved = true;
        return true;
    }
    const DWORD moveError = ::GetLastError();
    // A copy reads through a link: a link that will not move stays.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = moveError;
        return false;
    }
    // Another volume, or a holder that lets it be read but not moved: copy,
    // never over an existing file.
    if (::CopyFileW(path.c_str(), target.c_str(), TRUE)) return true;
    const DWORD copyError = ::GetLastError();
    // When another program's hold stopped the move, that error is the useful one, even if the copy
    // then failed differently: KeepFor turns it into "in use". Otherwise the copy's error tells
    // why the last attempt failed.
    error = moveError == ERROR_SHARING_VIOLATION || moveError == ERROR_LOCK_VIOLATION ? moveError : copyError;
    if (error == 0) error = ERROR_GEN_FAILURE;
    return false;
}

FileBackupSet::FileBackupSet(std::wstring backupDir, std::wstring base)
    : backupDir_(IncludeTrailingBackslash(backupDir)), base_(std::move(base)) {}

FileBackupSet::~FileBackupSet() { Close(); }

// Creates the set only when the first file needs it; later calls return at once while the list
// file is open. Each storing method calls this first.
bool FileBackupSet::Open(DWORD& error) {
    if (info_) return true;
    if (failed_) {
        error = openError_;
        return false;
    }
    // Once failed, failed for the run: every later file is kept for the same reason.
    failed_ = true;
    openError_ = ERROR_CANNOT_MAKE;
    if (!CreateFolderTree(ExcludeTrailingBackslash(backupDir_))) {
        openError_ = ::GetLastError() ? ::GetLastError() : ERROR_CANNOT_MAKE;
        error = openError_;
        return false;
    }
    const std::wstring name =
        ReserveBackupSet(backupDir_, CleanSetName(base_) + L" (" + CleanSetName(FileStampNow()) + L")", true, false, false);
    if (name.empty()) {
        openError_ = ::GetLastError() ? ::GetLastError() : ERROR_CANNOT_MAKE;
        error = openError_;
        return false;
    }
    const std::wstring folder = backupDir_ + name;
    // Kept open for the run: a line per file, written before the file moves,
    // reaches the system at once (a run that dies halfway leaves its list).
    info_.reset(::CreateFileW((folder + L"\\" + name + L".Info").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    static const char kMark[] = "\xEF\xBB\xBF";
    DWORD written = 0;
    if (!info_ || !::WriteFile(info_.get(), kMark, 3, &written, nullptr) || written != 3) {
        openError_ = ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
        error = openError_;
        // The handle was opened without sharing deletion, so it must be closed before the list can
        // be deleted, and the list must be gone before the folder can be removed. The error is
        // read first because these calls may replace it.
        info_.reset();
        ::DeleteFileW((folder + L"\\" + name + L".Info").c_str());
        ::RemoveDirectoryW(folder.c_str());
        return false;
    }
    failed_ = false;
    folder_ = folder;
    name_ = name;
    // The first line starts right after the three bytes of the mark, so cutting the list back to
    // this point still leaves the mark in place.
    lastLineAt_.QuadPart = 3;
    return true;
}

bool FileBackupSet::AppendLine(const std::wstring& stored, const std::wstring& path) {
    LARGE_INTEGER zero{};
    // Moves to the end and notes that position as the start of the new line. DropLastLine cuts
    // there, so only the newest line can be taken back, and that must happen before another one is
    // appended.
    if (!::SetFilePointerEx(info_.get(), zero, &lastLineAt_, FILE_END)) return false;
    const std::string line = WideToUtf8(FormatInfoLine(stored, path)) + "\r\n";
    DWORD written = 0;
    return ::WriteFile(info_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
}

void FileBackupSet::DropLastLine() {
    // The file did not get into the set: its line would send a restore looking for it.
    if (::SetFilePointerEx(info_.get(), lastLineAt_, nullptr, FILE_BEGIN)) ::SetEndOfFile(info_.get());
}

// The order is name, line, file: the line is written first and taken back if the file does not
// arrive. When moved comes back false although the call succeeded, the set holds a copy and the
// original is still in place.
bool FileBackupSet::Store(const std::wstring& path, bool& moved, DWORD& error) {
    moved = false;
    error = 0;
    if (!Open(error)) return false;
    const std::wstring stored = UniqueStoredName({}, ExtractFileName(path), used_);
    if (!AppendLine(stored, path)) {
        error = ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
        return false;
    }
    if (!StoreFileInSet(path, folder_ + L"\\" + stored, moved, error)) {
        DropLastLine();
        return false;
    }
    ++count_;
    // Remembered only for a copy. After a move the stored file is the sole one left, and the empty
    // string keeps DropLast from deleting it.
    lastStored_ = moved ? std::wstring() : folder_ + L"\\" + stored;
    return true;
}

bool FileBackupSet::StoreMoved(const std::wstring& path, DWORD& error) {
    error = 0;
    if (!Open(error)) return false;
    const std::wstring stored = UniqueStoredName({}, ExtractFileName(path), used_);
    if (!AppendLine(stored, path)) {
        error = ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
        return false;
    }
    // Does without the copy that Store falls back on: either the original itself goes into the set
    // or nothing does. A file on another volume therefore fails here and stays where it is.
    if (!::MoveFileExW(path.c_str(), (folder_ + L"\\" + stored).c_str(), 0)) {
        error = ::GetLastError();
        DropLastLine();
        return false;
    }
    lastStored_.clear();
    ++count_;
    return true;
}

void FileBackupSet::DropLast() {
    // Takes back the copy just stored, for a caller that could not remove the original after all.
    // The stored file goes before its line, so the list never lacks a file that is still in the
    // set.
    if (!info_ || lastStored_.empty()) return;
    if (!::DeleteFileW(lastStored_.c_str())) return;   // still there: its line stays with it
    DropLastLine();
    lastStored_.clear();
    --count_;
}

bool FileBackupSet::StoreFolder(const std::wstring& path, DWORD& error) {
    error = 0;
    if (!Open(error)) return false;
    const std::wstring stored = UniqueStoredName({}, ExtractFileName(path), used_);
    if (!AppendLine(stored, path)) {
        error = ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
        return false;
    }
    // Only an empty folder is made under the stored name and the original is left alone; its line
    // lets a restore bring back even a folder without contents.
    if (!::CreateDirectoryW((folder_ + L"\\" + stored).c_str(), nullptr)) {
        error = ::GetLastError();
        DropLastLine();
        return false;
    }
    lastStored_.clear();
    ++count_;
    return true;
}

void FileBackupSet::Close() {
    if (!info_) return;
    info_.reset();
    // A set that received nothing is removed again, list first, since RemoveDirectoryW takes only
    // an empty folder. Clearing the names tells callers that there is no set. A second call
    // returns at the top, which is why the destructor may call this too.
    if (count_ != 0) return;
    ::DeleteFileW((folder_ + L"\\" + name_ + L".Info").c_str());
    ::RemoveDirectoryW(folder_.c_str());
    folder_.clear();
    name_.clear();
}

// ---------------------------------------------------------------- the plan

bool RemovalPlan::BacksUpFiles() const {
    if (!folderMode && !zipMode) return false;
    // A list in which every file is to be kept needs no backup of files, so no folder or archive
    // gets claimed for it.
    return std::any_of(files.begin(), files.end(), [](const PlannedFile& f) { return f.action != FileAction::Keep; });
}

RemovalPlan PlanRemoval(const TAIScanTask& task) {
    RemovalPlan plan;
    // The two modes exclude each other, and with BackupFiles off both are false and files are
    // deleted directly. RemoveItem reads the same task settings again at its turn, so they must
    // not change between planning and execution.
    plan.folderMode = task.BackupFiles && !task.ZipFiles;
    plan.zipMode = task.BackupFiles && task.ZipFiles;
    plan.exportRegistry = task.BackupRegistry;
    plan.setBase = CleanSetName(task.ProgramName) + L" (" + CleanSetName(FileStampNow()) + L")";

    for (const tAG_RegData* item : task.RegistryItems) {
        for (size_t i = 0; i < item->EntryCount(); ++i) {
            PlannedRegistryEntry e;
            e.root = item->Roots[i];
            e.keyPath = item->Paths[i];
            e.valueName = item->ValueNames[i];
            e.wholeKey = item->IsKey[i];
            e.onlyIfEmpty = item->OnlyIfEmpty;
            // Only a service whose key still exists is stopped and deleted as one; for others
            // service stays empty and the entry is treated as a plain key. The program file has to
            // be looked up now, while the key that names it is still there.
            if (item->Kind == L"Service / Driver" && e.wholeKey && RegKeyExists(e.root, e.keyPath)) {
                e.service = LastComponent(e.keyPath);
                e.servicePath = ServiceProgramFile(e.service);
            }
            const std::wstring keyText = RootKeyName(e.root) + L"\\" + e.keyPath;
            // exportList and registry grow in step, one element each per entry. The export reports
            // incomplete entries by index, and ExecuteRemoval uses those indices for registry, so
            // neither list may be filtered or sorted alone.
            plan.exportList.push_back(e.wholeKey ? RegExportEntry::WholeKey(keyText)
                                                 : RegExportEntry::OneValue(keyText, e.valueName));
            plan.registry.push_back(std::move(e));
        }
    }

    // What the removal may never touch: the protected folders (and what holds
    // them), drive roots, the never-targets and the backup folder, and what
    // lies inside or holds either of those.
    const PathPolicy& policy = PathPolicy::System();
    std::vector<std::wstring> fenced;
    for (const std::wstring& p : task.NeverTargets)
        if (!p.empty()) fenced.push_back(CanonicalPath(p));
    if (!task.BackupDir.empty()) fenced.push_back(CanonicalPath(task.BackupDir));
    std::vector<std::wstring> paths;
    std::vector<bool> onlyIfEmpty;
    for (const tAG_RegData* item : task.FileItems)
        for (const std::wstring& path : item->Paths) {
            paths.push_back(path);
            onlyIfEmpty.push_back(item->OnlyIfEmpty);
        }
    std::vector<std::wstring> canonicals;
    canonicals.reserve(paths.size());
    for (const std::wstring& path : paths) canonicals.push_back(CanonicalPath(path));
    LinkCheck links(canonicals);
    // Files still in use after the host's answer stay with their holders.
    std::unordered_set<std::wstring> inUse;
    // By now Delete has reduced this list to the files still held after the host's answer, so
    // planning must come after that pass. The match uses the path as listed, not the canonical
    // form, on both sides.
    for (const std::wstring& path : task.Report.filesInUse) inUse.insert(UpperAscii(path));
    // What happens to each file unless one of the checks below turns it into Keep.
    const FileAction backup = plan.zipMode ? FileAction::Zip : plan.folderMode ? FileAction::Move : FileAction::Delete;
    for (size_t i = 0; i < paths.size(); ++i) {
        PlannedFile f{paths[i], backup, KeptReason::None};
        // A vendor's folder never moves whole: it goes once its children went
        // and nothing else is left in it.
        if (onlyIfEmpty[i]) f.moveWhole = false;
        const std::wstring& canonical = canonicals[i];
        // A path that has no canonical form cannot be compared with anything, so it is treated as
        // protected.
        bool guarded = canonical.empty() || !policy.MayRemove(canonical);
        for (const std::wstring& fence : fenced)
            guarded = guarded || CanonicalWithin(fence, canonical) || CanonicalWithin(canonical, fence);
        // The first check that applies gives the reason: protected, then link, then in use. For a
        // backup folder C:\Data\Bak the item C:\Data\Bak\x is refused because it lies inside, and
        // C:\Data because removing it would take the backup along.
        if (guarded) {
            f.action = FileAction::Keep;
            f.keepReason = KeptReason::Protected;
        } else if (links.IsOrThroughLink(canonical)) {
            f.action = FileAction::Keep;
            f.keepReason = KeptReason::Link;
        } else if (inUse.count(UpperAscii(paths[i]))) {
            f.action = FileAction::Keep;
            f.keepReason = KeptReason::InUse;
        }
        plan.files.push_back(std::move(f));
    }
    // A folder holding a link is taken item by item: moved whole, the link
    // would travel into the set, where removing the set could reach its target.
    // So is one holding a file in use: the running program keeps its file.
    for (size_t i = 0; i < plan.files.size(); ++i) {
        if (plan.files[i].keepReason != KeptReason::Link && plan.files[i].keepReason != KeptReason::InUse) continue;
        // Every listed folder above the kept item is marked, not just its parent. If
        // C:\App\bin\a.exe is in use, both C:\App and C:\App\bin are taken item by item; moving
        // either whole would carry the file away from its program.
        for (size_t j = 0; j < plan.files.size(); ++j)
            if (j != i && CanonicalWithin(canonicals[j], canonicals[i])) plan.files[j].moveWhole = false;
    }
    return plan;
}

// ---------------------------------------------------------------- the executor

RemovalRun::RemovalRun(TAIScanTask& t, const RemovalPlan& p) : task(t), plan(p) { task.ActiveRemoval = this; }

RemovalRun::~RemovalRun() {
    CloseArchive();
    task.ActiveRemoval = nullptr;
}

// One archive serves the whole run: it is opened at the first request and returned again for the
// same path in any letter case. After a failed open each further request gets null, so the
// remaining files are kept instead of being deleted without a backup.
ZipWriter* RemovalRun::Archive(const std::wstring& path) {
    if (zipOpen_ && EqualsNoCase(path, zipPath_)) return &zip_;
    if (zipOpen_ || zipFailed_) return nullptr;
    if (!zip_.Open(path)) {
        zipFailed_ = true;
        return nullptr;
    }
    zipOpen_ = true;
    zipPath_ = path;
    return &zip_;
}

ZipResult RemovalRun::CloseArchive() {
    if (!zipOpen_) return {};
    zipOpen_ = false;
    return zip_.Close();
}

namespace {

void KeepAllRegistry(TAIScanTask& task, const RemovalPlan& plan, KeptReason reason, DWORD error = 0) {
    for (const PlannedRegistryEntry& e : plan.registry) {
        // A service has two lines in the report, its own and its key's. The kept service line also
        // matters later: ExecuteRemoval looks for it to spare the service's program file.
        if (!e.service.empty()) {
            RemovalItem s{RemovalItemKind::Service, e.service};
            Keep(s, reason, error);
            task.Report.items.push_back(std::move(s));
        }
        RemovalItem r{RemovalItemKind::Registry, RootKeyName(e.root) + L"\\" + e.keyPath, e.valueName, e.wholeKey};
        Keep(r, reason, error);
        task.Report.items.push_back(std::move(r));
    }
}

void RemoveRegistry(TAIScanTask& task, const RemovalPlan& plan, const std::vector<bool>& incomplete) {
    std::vector<RemovalItem> keys;
    // Services first: stopped (waiting for the stopped state), then deleted;
    // one that will not go keeps its key.
    for (size_t i = 0; i < plan.registry.size(); ++i) {
        const PlannedRegistryEntry& e = plan.registry[i];
        RemovalItem key{RemovalItemKind::Registry, RootKeyName(e.root) + L"\\" + e.keyPath, e.valueName, e.wholeKey};
        // Marking the key here is enough to save it: the second loop deletes only keys whose
        // reason is still None.
        if (incomplete[i]) Keep(key, KeptReason::ExportIncomplete);
        if (!e.service.empty()) {
            RemovalItem s{RemovalItemKind::Service, e.service};
            if (incomplete[i]) {
                Keep(s, KeptReason::ExportIncomplete);
            } else if (ServiceResult stopped = StopServiceAndWait(e.service, task.Removal.serviceStopTimeoutMs); !stopped) {
                // A service that is already gone does not stop the removal: its key keeps the
                // reason None and is deleted in the second loop. With any other error service and
                // key stay together, so no service is left without its settings.
                if (stopped.error == ERROR_SERVICE_DOES_NOT_EXIST) {
                    Done(s, RemovalStatus::Missing);
                } else {
                    Keep(s, KeptReason::NotStopped, stopped.error);
                    Keep(key, KeptReason::NotStopped, stopped.error);
                }
            } else if (ServiceResult deleted = DeleteServiceByName(e.service); !deleted) {
                if (deleted.error == ERROR_SERVICE_DOES_NOT_EXIST) {
                    Done(s, RemovalStatus::Missing);
                } else {
                    Keep(s, KeptReason::DeleteFailed, deleted.error);
                    Keep(key, KeptReason::DeleteFailed, deleted.error);
                }
            } else {
                Done(s);
            }
            task.Report.items.push_back(std::move(s));
        }
        keys.push_back(std::move(key));
    }
    for (size_t i = 0; i < plan.registry.size(); ++i) {
        RemovalItem& key = keys[i];
        if (key.reason == KeptReason::None) {
            const bool existed = RegistryEntryExists(plan.registry[i]);
            DeleteRegistryEntry(plan.registry[i], key);
            // A service's key may have gone with the service already.
            if (existed && key.status == RemovalStatus::Missing) Done(key);
        }
        // Kept entries are counted as well, since this number measures progress through the list
        // and not success.
        ++task.DeleteDone;
        task.Report.items.push_back(std::move(key));
    }
}

}  // namespace

void ExecuteRemoval(TAIScanTask& task, const RemovalPlan& plan) {
    RemovalReport& report = task.Report;
    const bool withReg = plan.exportRegistry && !plan.registry.empty();
    const bool withFiles = plan.BacksUpFiles();
    std::wstring setName;
    if (plan.NeedsSet()) {
        const bool folderSet = plan.folderMode && withFiles;
        // In folder mode the new folder already claims the name and the .Reg goes inside it, so no
        // separate .Reg is reserved beside it. setName stays empty if the backup folder cannot be
        // made, which leads to the same refusal as a failed reservation.
        if (CreateFolderTree(ExcludeTrailingBackslash(task.BackupDir)))
            setName = ReserveBackupSet(task.BackupDir, plan.setBase, folderSet, withReg && !folderSet,
                                       plan.zipMode && withFiles);
        if (setName.empty()) {
            // No backup, no removal.
            report.backupFolderFailed = true;
            const DWORD error = ::GetLastError();
            KeepAllRegistry(task, plan, KeptReason::BackupFailed, error);
            for (const PlannedFile& f : plan.files) {
                RemovalItem item{RemovalItemKind::File, f.path};
                Keep(item, KeptReason::BackupFailed, error);
                report.items.push_back(std::move(item));
            }
            return;
        }
        // A set with files in a folder lives in folder S; otherwise beside the others.
        task.BackupBase = task.BackupDir + (folderSet ? setName + L"\\" + setName : setName);
    }
    const bool folderSet = plan.folderMode && withFiles;
    const std::wstring setFolder = task.BackupDir + setName + L"\\";

    // The registry: nothing goes without its backup.
    bool anythingWritten = false;
    // Stays all false when no registry backup was asked for, so RemoveRegistry then deletes
    // without one.
    std::vector<bool> incomplete(plan.registry.size(), false);
    if (withReg) {
        const RegExportResult exported = ExportRegistry(task.BackupBase + L".Reg", plan.exportList);
        if (!exported) {
            report.registryExportFailed = true;
            ::DeleteFileW((task.BackupBase + L".Reg").c_str());
            KeepAllRegistry(task, plan, KeptReason::BackupFailed);
            task.DeleteDone += static_cast<int32_t>(plan.registry.size());
        } else {
            anythingWritten = true;
            for (size_t index : exported.incomplete)
                if (index < incomplete.size()) incomplete[index] = true;
        }
    }
    // A failed export spares the whole registry part, but the files below are still processed. The
    // services reported as kept then protect their program files in the next step.
    if (!report.registryExportFailed) RemoveRegistry(task, plan, incomplete);

    // A service that stays keeps its program file: it may be running it.
    std::vector<std::wstring> keptPrograms;
    {
        for (const RemovalItem& item : report.items) {
            if (item.kind != RemovalItemKind::Service || item.status != RemovalStatus::Kept) continue;
            for (const PlannedRegistryEntry& e : plan.registry)
                if (e.service == item.path && !e.servicePath.empty()) keptPrograms.push_back(e.servicePath);
        }
    }

    // The files, one by one through the host.
    RemovalRun run(task, plan);
    const std::wstring infoPath = task.BackupBase + L".Info";
    const std::wstring archive = task.BackupBase + L".zip";
    std::unordered_set<std::wstring> usedNames;
    bool infoWritten = false, cancelled = false;
    for (const PlannedFile& f : plan.files) {
        RemovalItem item{RemovalItemKind::File, f.path};
        if (cancelled) {
            Keep(item, KeptReason::Cancelled);
            report.items.push_back(std::move(item));
            continue;
        }
        ++task.DeleteDone;
        KeptReason keep = f.keepReason;
        if (f.action != FileAction::Keep)
            for (const std::wstring& program : keptPrograms)
                if (SamePath(program, f.path)) keep = KeptReason::InUse;
        std::wstring stored = ExtractFileName(f.path);
        DWORD attributes = 0, error = 0;
        const bool exists = keep == KeptReason::None && ItemAttributes(f.path, attributes, error);
        if (folderSet && exists) {
            // The name is settled before the host is called, because the line and the move target
            // must agree on it. If the line cannot be written the item is kept: a file in the set
            // without a line could not be put back.
            stored = UniqueStoredName(setFolder, stored, usedNames);
            // The line is on disk before the item moves: a removal that dies
            // halfway still leaves a list of everything it moved.
            if (AppendInfoListLine(infoPath, stored, f.path)) infoWritten = anythingWritten = true;
            else keep = KeptReason::BackupFailed;
        }
        const std::wstring moveTarget = (folderSet ? setFolder : task.BackupDir) + stored;
        if (keep != KeptReason::None) Keep(item, keep);
        report.items.push_back(std::move(item));
        // The item is already in the report when the host is called, and RemoveWithBackup writes
        // its result into it through this index. An index remains valid if the host's work makes
        // the vector grow, which a reference would not.
        run.current = report.items.size() - 1;
        // The position follows from the address, so f has to remain a reference to the plan's
        // element; a copy would give a meaningless number. RemoveItem uses it to look up
        // moveWhole.
        run.currentFile = static_cast<size_t>(&f - plan.files.data());
        // True from the start for kept items, so RemoveWithBackup returns without touching them
        // and the verdict set above stands.
        run.handled = keep != KeptReason::None;
        // Kept items are still reported (progress), as nothing to remove.
        const std::wstring notice = JoinWithZeros({keep == KeptReason::None ? f.path : std::wstring(), archive, moveTarget});
        // A true answer ends the removal after this item: its own result still counts, and the
        // files after it are reported as cancelled without further notices.
        cancelled = task.ScanInterActRouter(notice.c_str(), false);
        RemovalItem& handedOver = report.items[run.current];
        // The host never called RemoveWithBackup for this item, so the disk decides: still there
        // means not handled, gone means done if it existed before the notice and missing if not.
        // An unclear error counts as still there.
        if (!run.handled) {
            // The host dealt with it in its own way (or not at all).
            DWORD a = 0, e = 0;
            if (ItemAttributes(f.path, a, e)) Keep(handedOver, KeptReason::NotHandled);
            else if (!IsNotFound(e)) Keep(handedOver, KeptReason::NotHandled, e);
            else Done(handedOver, exists ? RemovalStatus::Done : RemovalStatus::Missing);
        }
        // No valid index, so a call to RemoveWithBackup outside a notice finds no tracked item and
        // adds a line of its own.
        run.current = SIZE_MAX;
    }

    // Folders of the list come before their contents, so at their turn they
    // were not empty yet: remove those that are empty now, deepest first.
    for (size_t n = run.deferred.size(); n-- > 0;) {
        RemovalItem& folder = report.items[run.deferred[n]];
        DWORD attributes = 0, error = 0;
        if (!ItemAttributes(folder.path, attributes, error)) {
            if (IsNotFound(error)) Done(folder);
            continue;
        }
        if (::RemoveDirectoryW(folder.path.c_str())) Done(folder);
        else Keep(folder, KeptReason::DeleteFailed, ::GetLastError());
    }
    if (plan.zipMode && withFiles) {
        const bool empty = run.ArchiveEntries() == 0;
        run.CloseArchive();
        // The reservation already created this file, so it has to be deleted when no entry was
        // added, or an empty archive would look like a backup.
        if (empty) ::DeleteFileW(archive.c_str());
        else anythingWritten = true;
    }
    if (folderSet && !infoWritten && anythingWritten) {
        // A folder set is listed by its ".Info": an empty one keeps a set that
        // holds only the registry export visible.
        WriteInfoList(infoPath, {});
    }
    // Removes the reserved folder when nothing was put on record. The call fails harmlessly on a
    // folder that is not empty.
    if (folderSet && !anythingWritten) ::RemoveDirectoryW(ExcludeTrailingBackslash(setFolder).c_str());
    // Both places must agree: setPath names a set only if something was written, and an empty
    // BackupBase makes WriteBackupRecord refuse to list a set that does not exist.
    if (anythingWritten) report.setPath = task.BackupBase;
    else task.BackupBase.clear();
}

void TAIScanTask::Delete(TScanCallback callback, int groupIndex) {
    TBasicScanTask::Delete(std::move(callback), groupIndex);
    Interaction = kAIRemoveItem;
    DeleteDone = 0;
    // With nothing to remove the task ends at once, without asking about files in use or reserving
    // a set.
    DeleteTotal = static_cast<int32_t>(RegistryItems.size() + FileItems.size());
    Report = RemovalReport{};
    BackupBase.clear();
    if (DeleteTotal == 0) {
        EndTask(nullptr);
        return;
    }

    // Files in use are announced: the host may end the programs that hold
    // them. What is still in use afterwards is kept and reported, never
    // deleted under its holder (Wine would even report such a delete done).
    std::unordered_set<std::wstring> running;
    for (const std::wstring& image : RunningImagePaths()) running.insert(UpperAscii(image));
    // Two tests are joined because either can miss a case: the file is locked, or a running
    // program was started from it. The lambda sees running by reference, so refilling the set
    // further down also renews its answers.
    auto inUse = [&running](const std::wstring& path) {
        return IsFileLocked(path) || (!running.empty() && running.count(UpperAscii(CanonicalPath(path))) != 0);
    };
    for (const tAG_RegData* item : FileItems)
        for (const std::wstring& path : item->Paths)
            if (inUse(path)) Report.filesInUse.push_back(path);
    if (!Report.filesInUse.empty()) {
        const std::wstring list = JoinWithZeros(Report.filesInUse);
        Interaction = kAIFilesInUse;
        // The answer is not used; what counts is whether the files are free afterwards. The host
        // finds the list of paths in the text and may end programs before it returns, so the
        // process list has to be read again.
        ScanInterActRouter(list.c_str(), true);
        Interaction = kAIRemoveItem;
        running.clear();
        for (const std::wstring& image : RunningImagePaths()) running.insert(UpperAscii(image));
        std::vector<std::wstring> still;
        for (const std::wstring& path : Report.filesInUse)
            if (inUse(path)) still.push_back(path);
        Report.filesInUse = std::move(still);
    }

    const RemovalPlan plan = PlanRemoval(*this);
    ExecuteRemoval(*this, plan);
    EndTask(nullptr);
}

// ---------------------------------------------------------------- the host's half

namespace {

// The folders must be canonical already; only the path is converted here.
bool IsWithinAny(const std::vector<std::wstring>& folders, const std::wstring& path) {
    if (folders.empty()) return false;
    const std::wstring canonical = CanonicalPath(path);
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::wstring& f) { return CanonicalWithin(f, canonical); });
}

// Why a file could not be read into the archive: the open's own error.
DWORD OpenError(const std::wstring& path) {
    // Tries the same kind of read again only to learn the reason. It returns 0 if the file opens
    // by now, and the item is then kept as "backup failed" without a number.
    UniqueFile probe(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return probe ? 0 : ::GetLastError();
}

RemoveOutcome RemoveItem(TAIScanTask& task, RemovalRun* run, const RemovalNotice& notice, RemovalItem& item) {
    const std::wstring& path = notice.path;
    DWORD attributes = 0, error = 0;
    if (!ItemAttributes(path, attributes, error)) {
        if (!IsNotFound(error)) {
            Keep(item, KeptReason::BackupFailed, error);
            return RemoveOutcome::Kept;
        }
        // Gone: a folder moved whole into the set took it along.
        Done(item, run && IsWithinAny(run->movedWhole, path) ? RemovalStatus::Done : RemovalStatus::Missing);
        return RemoveOutcome::Gone;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Never read through, moved with or deleted through: some systems
        // delete a link's target when asked to delete the link.
        Keep(item, KeptReason::Link);
        return RemoveOutcome::Kept;
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;

    if (task.BackupFiles) {
        if (task.ZipFiles) {
            const std::wstring entry = BackupEntryName(path);
            ZipWriter* zip = run ? run->Archive(notice.archive) : nullptr;
            std::unique_ptr<ZipWriter> own;
            // Outside a run there is no shared archive, so this call opens one for its single
            // item.
            if (!run) {
                own = std::make_unique<ZipWriter>();
                zip = own->Open(notice.archive) ? own.get() : nullptr;
            }
            if (!zip || entry.empty()) {
                Keep(item, KeptReason::BackupFailed);
                return RemoveOutcome::Kept;
            }
            if (!zip->AddFile(path, entry)) {
                KeepFor(item, KeptReason::BackupFailed, OpenError(path));
                return RemoveOutcome::Kept;
            }
        } else if (isFolder) {
            // Moving whole is the default; only the plan can forbid it, and without a run there is
            // no plan to ask.
            const bool whole = !run || run->currentFile >= run->plan.files.size() ||
                               run->plan.files[run->currentFile].moveWhole;
            const bool moved = !whole ? false
                               : run && task.Removal.moveFolder
                                   ? task.Removal.moveFolder(path, notice.moveTarget)
                                   : ::MoveFileExW(path.c_str(), notice.moveTarget.c_str(), 0) != FALSE;
            if (moved) {
                // Recorded so that the folder's contents, which follow it in the list, are later
                // recognised as moved along with it.
                if (run) run->movedWhole.push_back(CanonicalPath(path));
                Done(item);
                return RemoveOutcome::Removed;
            }
            // Taken item by item (another volume, say): an empty stand-in keeps
            // the folder in the set, so that even an empty one comes back.
            if (!::CreateDirectoryW(notice.moveTarget.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                Keep(item, KeptReason::BackupFailed, ::GetLastError());
                return RemoveOutcome::Kept;
            }
        } else {
            bool moved = false;
            DWORD storeError = 0;
            if (!StoreFileInSet(path, notice.moveTarget, moved, storeError)) {
                KeepFor(item, KeptReason::BackupFailed, storeError);
                return RemoveOutcome::Kept;
            }
            if (moved) {
                Done(item);
                return RemoveOutcome::Removed;
            }
        }
    }

    if (isFolder) {
        if (::RemoveDirectoryW(path.c_str())) {
            Done(item);
            return RemoveOutcome::Removed;
        }
        const DWORD removeError = ::GetLastError();
        if (removeError == ERROR_DIR_NOT_EMPTY && run) {
            // The folder comes before its contents in the list, so "not empty" is expected here
            // and the verdict is provisional: ExecuteRemoval tries again once all files had their
            // turn. Without a run nobody would try again, so the folder is kept for good.
            Keep(item, KeptReason::DeleteFailed, removeError);   // until the end shows it empty
            run->deferred.push_back(run->current);
            return RemoveOutcome::FolderDeferred;
        }
        KeepFor(item, KeptReason::DeleteFailed, removeError);
        return RemoveOutcome::Kept;
    }
    if (!::DeleteFileW(path.c_str())) {
        DWORD deleteError = ::GetLastError();
        // Windows refuses to delete a read-only file with "access denied". Only in that case is
        // the flag removed and the deletion tried once more; the second attempt's result replaces
        // the first error.
        if (deleteError == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) &&
            ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (::DeleteFileW(path.c_str())) deleteError = 0;
            else deleteError = ::GetLastError();
        }
        if (deleteError) {
            KeepFor(item, KeptReason::DeleteFailed, deleteError);
            return RemoveOutcome::Kept;
        }
    }
    Done(item);
    return RemoveOutcome::Removed;
}

}  // namespace

RemoveOutcome RemoveWithBackup(TAIScanTask& task) {
    const RemovalNotice notice = SplitRemovalNotice(task.CurrentText);
    RemovalRun* run = task.ActiveRemoval;
    // Also true once an item has been dealt with, so a second call for the same notice changes
    // nothing.
    if (run && run->handled) return RemoveOutcome::Kept;   // decided by the plan
    if (notice.path.empty()) return RemoveOutcome::Gone;
    RemovalItem spare{RemovalItemKind::File, notice.path};
    const bool tracked = run && run->current < task.Report.items.size();
    // During a run the result goes into the line ExecuteRemoval has prepared. Otherwise the spare
    // collects it and is added to the report afterwards, so that a host calling on its own still
    // gets a record.
    RemovalItem& item = tracked ? task.Report.items[run->current] : spare;
    // Set before the work starts, so that ExecuteRemoval takes over this verdict and does not
    // judge the item by what is left on disk.
    if (run) run->handled = true;
    const RemoveOutcome outcome = RemoveItem(task, run, notice, item);
    if (!tracked) task.Report.items.push_back(std::move(spare));
    return outcome;
}

// ---------------------------------------------------------------- the record

std::wstring BackupRecordFolderFor(const std::wstring& backupDir) {
    // The trailing backslash must go first, or the last component would be empty and the
    // comparison below could not match. For D:\Bak the result is D:\Bak\FileDelBk\, always with a
    // backslash at the end.
    const std::wstring sets = ExcludeTrailingBackslash(backupDir);
    // The product's layout keeps the record beside the sets folder; any other
    // backup folder keeps it inside, never at a drive root.
    if (EqualsNoCase(ExtractFileName(sets), L"Zedur Edad"))
        return IncludeTrailingBackslash(ExtractFileDir(sets)) + L"FileDelBk\\";
    return IncludeTrailingBackslash(sets) + L"FileDelBk\\";
}

bool WriteBackupRecord(const std::wstring& recordFolder, const std::wstring& backupBase) {
    // An empty base means that the removal left no set, so there is nothing to record and no
    // folder is created.
    if (backupBase.empty() || !CreateFolderTree(ExcludeTrailingBackslash(recordFolder))) return false;
    const std::wstring file = IncludeTrailingBackslash(recordFolder) + L"BackupRecord.ini";
    if (!PathExists(file)) {
        // A UTF-16 file from the start: the profile calls then keep every character.
        static const unsigned char bom[] = {0xFF, 0xFE};
        if (!WriteFileBytes(file, bom, sizeof bom)) return false;
    }
    // The path of the set's .Info is the key and "1" its value, so recording the same set again
    // overwrites its entry and does not add a second one.
    return ::WritePrivateProfileStringW(L"Smart Deleted File", (backupBase + L".Info").c_str(), L"1", file.c_str()) !=
           FALSE;
}

}  // namespace kestrel
