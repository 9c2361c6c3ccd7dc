// "MovedAppList", the messages of the moving window, and what may be moved.
#include <cwchar>

#include "core/settings.h"
#include "mover/mover.h"
#include "mover/tree.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel::mover {

namespace {

// Besides the word "true", a value counts when it parses as a number other than 0: the "1" that
// Write stores reads as true, "0" as false.
bool TrueText(const std::wstring& value) {
    const std::wstring v = Trim(value);
    if (EqualsNoCase(v, L"true")) return true;
    int n = 0;
    return ParseIntegerText(v, n) && n != 0;
}

// The text must be a number to its last character, so "4096" gives 4096 while "12 MB" gives -1
// rather than 12. An empty value is also -1, the mark for an unknown size, and a stored "-1" comes
// back unchanged.
int64_t SizeText(const std::wstring& value) {
    const std::wstring v = Trim(value);
    if (v.empty()) return -1;
    wchar_t* end = nullptr;
    const long long n = std::wcstoll(v.c_str(), &end, 10);
    return end && *end == 0 ? static_cast<int64_t>(n) : -1;
}

// Replaces the first match only and does not search again, so a path that happens to contain "%S"
// is inserted as it is. Text without a match is returned unchanged.
std::wstring Replace(std::wstring text, const std::wstring& what, const std::wstring& with) {
    const size_t at = text.find(what);
    if (at != std::wstring::npos) text.replace(at, what.size(), with);
    return text;
}

}  // namespace

// The object is built on the first call, which the language makes thread-safe, and later calls
// return the same one.
MoveStatus& SharedMoveStatus() {
    static MoveStatus status;
    return status;
}

tAG_MovedAppData RowFromInventory(const inventory::tAG_UnInstData& record) {
    tAG_MovedAppData row;
    row.DisplayName = record.DisplayName;
    row.UninstallString = record.UninstallString;
    row.IconFile = record.IconFile;
    row.Publisher = record.Publisher;
    row.InstallDate = record.InstallDate;
    // A drive root keeps its backslash, because "C:" alone means the current folder of that drive.
    // With more than three characters it goes: "C:\Foo\" becomes "C:\Foo".
    row.SourcePath = record.InstallLocation.size() > 3 ? ExcludeTrailingBackslash(record.InstallLocation)
                                                       : record.InstallLocation;
    // A size of 0 is treated like a missing one and becomes -1, so a row never claims that a
    // program takes no space.
    const int64_t size = record.Size.get();
    row.ProgramSize = size > 0 ? size : -1;
    return row;
}

// The path is used only by the four messages that hold "%S"; the others ignore it. The back flag
// changes the wording for kErrCopyFailed and kErrDeleteSource alone. A code without a case,
// kMoveOk among them, gives an empty string.
std::wstring MoveErrorText(int code, bool back, const std::wstring& path) {
    switch (code) {
    case kErrNoNtfsDisk:
        return L"There are no disks with Ntfs Filesystem format on your PC. To successfully move your program from "
               L"(C:) disk to another disk, you\r\nmust specify one destination disk which's Filesystem is "
               L"Ntfs.\r\n\r\nWould you like to start changing the filesystem of your disks into Ntfs now?";
    case kErrNoSpace:
        return L"There are no disks with sufficient space to move this program to.\r\nTry to free some disk space "
               L"and try again.";
    case kErrFileInUse:
        return Replace(L"Can not move your program, because some files in the program path are in use: "
                       L"\r\n\r\n\"%S\".",
                       L"%S", path);
    case kErrCopyFailed:
        return back ? L"Can not move program back: Some errors have occurred during moving."
                    : L"Failed to move your program, maybe some files are protected by anti-virus software.\r\nPlease "
                      L"close your anti-virus software and try again.";
    case kErrDeleteSource:
        return back ? L"Can not move program back: can not delete the source link folder."
                    : L"Can not start creating link folder, deleting program source path failed.";
    case kErrCreateFolder:
        return Replace(L"Can not move program to: \"%S\"\r\nCan not create destination folder", L"%S", path);
    case kErrCreateLink:
        return L"Create Link Folder failed, please reboot your PC and try again later.";
    case kErrCancelled:
        return L"Operation was canceled by user.";
    case kErrHoldsLink:
        return Replace(L"Can not move your program, because its folder holds a link to another place: "
                       L"\r\n\r\n\"%S\".",
                       L"%S", path);
    case kErrNameRecorded:
        return L"Can not move your program, because another program of the same name is already moved.";
    case kErrNotMovable:
        return Replace(L"Can not move your program, because \"%S\" is a system or protected folder.", L"%S", path);
    default:
        return {};
    }
}

// Keep the cases in step with MoveErrorText. kErrCancelled has a text there but no case here, so
// its title is empty.
std::wstring MoveErrorTitle(int code, bool back) {
    switch (code) {
    case kErrNoNtfsDisk: return L"Ntfs FileSystem Required";
    case kErrNoSpace: return L"Sufficient Disk Space Required";
    case kErrFileInUse: return L"File In Use";
    case kErrCopyFailed: return back ? L"Move Back Error" : L"Moved Program Failed";
    case kErrDeleteSource: return back ? L"Move Back Error" : L"Deleted Source Path Failed";
    case kErrCreateFolder: return L"Create Folder Failed";
    case kErrCreateLink: return L"Create Link Folder Failed";
    case kErrHoldsLink: return L"Link In Program Folder";
    case kErrNameRecorded: return L"Program Already Moved";
    case kErrNotMovable: return L"Protected Folder";
    default: return {};
    }
}

// ------------------------------------------------------------ what may be moved

bool IsMovableLocation(const std::wstring& path, const PathPolicy& policy) {
    const std::wstring canonical = CanonicalPath(path);
    // Refuses drive roots, and an empty result too, which the canonical[0] below depends on.
    if (canonical.size() <= 3 || !IsAbsoluteDrivePath(canonical)) return false;
    const std::wstring windows = CanonicalPath(WindowsFolder());
    // When the Windows folder cannot be determined nothing is movable, as the tests below could
    // not be made. With Windows in "C:\Windows", "D:\Games" is refused for its drive letter.
    if (windows.empty() || UpperAscii(canonical[0]) != UpperAscii(windows[0])) return false;
    // The second test uses the real Windows folder whatever policy the caller passed in, so a
    // custom policy cannot open that tree to a move.
    if (policy.InWindowsTree(canonical) || CanonicalWithin(canonical, windows)) return false;
    // A null result means the folder neither is a protected folder nor contains one. The second
    // half matters because moving a parent would carry the protected folder along.
    return policy.IsOrHolds(canonical) == nullptr;
}

// IsPlainFolder refuses a missing path, a file and a link. The last covers the junction that a
// finished move leaves at the old path, so a moved program is not taken for a movable folder.
bool IsMovableFolder(const std::wstring& path, const PathPolicy& policy) {
    return IsMovableLocation(path, policy) && IsPlainFolder(CanonicalPath(path));
}

bool IsTargetDrive(const std::wstring& root) {
    // Only the exact form "D:\" passes. The length test comes first so that the two indexes after
    // it stay in range.
    if (root.size() != 3 || root[1] != L':' || root[2] != L'\\') return false;
    const std::wstring windows = WindowsFolder();
    if (windows.empty() || UpperAscii(windows[0]) == UpperAscii(root[0])) return false;
    if (::GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return false;
    wchar_t fs[MAX_PATH + 1] = {};
    // A drive whose volume cannot be read, an unformatted one for example, is no target.
    if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH)) return false;
    return EqualsNoCase(fs, L"NTFS");
}

std::vector<std::wstring> NtfsDriveRoots() {
    std::vector<std::wstring> roots;
    // Bit 0 stands for A:, bit 1 for B: and so on, so a mask of binary 1100 means C: and D:. On
    // failure the mask is 0 and the list comes out empty.
    const DWORD mask = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":\\";
        if (IsTargetDrive(root)) roots.push_back(root);
    }
    return roots;
}

int64_t DiskFreeBytes(const std::wstring& root) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return -1;
    // The unsigned count is capped before the cast, so a huge value cannot turn negative and be
    // mistaken for the -1 that reports a failure.
    return static_cast<int64_t>(available.QuadPart > INT64_MAX ? INT64_MAX : available.QuadPart);
}

// ------------------------------------------------------------ the record

std::wstring DefaultMovedAppListFile() { return ExeDirectory() + L"MovedAppList"; }

// The keys are display names. A key whose value is not true stays in the file but is left out
// here.
std::vector<std::wstring> MovedAppList::ListedNames() const {
    std::vector<std::wstring> names;
    for (const auto& [key, value] : ini::ReadSection(file_, kMovedListSection))
        if (TrueText(value)) names.push_back(key);
    return names;
}

std::optional<MoveRecord> MovedAppList::Find(const std::wstring& displayName) const {
    bool found = false;
    for (const std::wstring& section : ini::SectionNames(file_))
        if (EqualsNoCase(section, displayName)) found = true;
    // The section has to exist by name, compared without case, so an unrecorded program gives
    // nullopt instead of a record full of defaults. The list section holds flags, not a program,
    // and is never returned as one.
    if (!found || EqualsNoCase(displayName, kMovedListSection)) return std::nullopt;
    MoveRecord r;
    r.Data.DisplayName = displayName;
    // Unknown keys are skipped and absent ones leave the defaults: size -1, empty paths, empty
    // State.
    for (const auto& [key, value] : ini::ReadSection(file_, displayName)) {
        if (EqualsNoCase(key, L"Program Name")) r.Data.DisplayName = value.empty() ? displayName : value;
        else if (EqualsNoCase(key, L"Program Size")) r.Data.ProgramSize = SizeText(value);
        else if (EqualsNoCase(key, L"SourcePath")) r.Data.SourcePath = value;
        else if (EqualsNoCase(key, L"MoveToPath")) r.Data.MoveToPath = value;
        else if (EqualsNoCase(key, L"ImagePath")) r.Data.IconFile = value;
        else if (EqualsNoCase(key, L"State")) r.State = value;
        else if (EqualsNoCase(key, L"AsidePath")) r.AsidePath = value;
        else if (EqualsNoCase(key, L"TempPath")) r.TempPath = value;
    }
    r.Data.MoveDateTime = ini::ReadFloat(file_, displayName, L"MoveDateTime", 0);
    for (const std::wstring& name : ListedNames())
        if (EqualsNoCase(name, displayName)) r.Listed = true;
    // Both conditions are needed. A listed record in state "returning" is not Moved, and neither
    // is one in state "moved" without its flag. An empty State counts as finished, which covers
    // sections that have no such key.
    r.Data.Moved = r.Listed && (r.State.empty() || r.State == state::kMoved);
    return r;
}

// Finished and unfinished records are returned alike, in section order; State and Listed tell them
// apart.
std::vector<MoveRecord> MovedAppList::Records() const {
    std::vector<MoveRecord> out;
    for (const std::wstring& section : ini::SectionNames(file_)) {
        if (EqualsNoCase(section, kMovedListSection)) continue;
        if (auto r = Find(section)) out.push_back(std::move(*r));
    }
    return out;
}

// The display name is the section name, so a second record of the same name overwrites the first.
// Once a write fails the later ones are skipped, and the listed flag is written last, so it is not
// set for a record whose fields could not be stored.
bool MovedAppList::Write(const MoveRecord& r) const {
    const std::wstring& s = r.Data.DisplayName;
    bool ok = ini::WriteString(file_, s, L"Program Name", s);
    // The full 64-bit count: an older reader that wants a 32-bit number falls
    // back to "unknown" rather than reading a wrapped one.
    ok = ok && ini::WriteString(file_, s, L"Program Size", std::to_wstring(r.Data.ProgramSize));
    ok = ok && ini::WriteString(file_, s, L"SourcePath", r.Data.SourcePath);
    ok = ok && ini::WriteString(file_, s, L"MoveToPath", r.Data.MoveToPath);
    ok = ok && ini::WriteString(file_, s, L"ImagePath", r.Data.IconFile);
    // A date of 0 means none is known; a date already in the section then stays as it is.
    if (r.Data.MoveDateTime != 0) ok = ok && ini::WriteFloat(file_, s, L"MoveDateTime", r.Data.MoveDateTime);
    ok = ok && ini::WriteString(file_, s, L"State", r.State);
    ok = ok && ini::WriteString(file_, s, L"AsidePath", r.AsidePath);
    ok = ok && ini::WriteString(file_, s, L"TempPath", r.TempPath);
    if (r.Listed) ok = ok && ini::WriteString(file_, kMovedListSection, s, L"1");
    else ini::DeleteKey(file_, kMovedListSection, s);
    return ok;
}

// Touches State alone, yet that changes what Find reports: for a listed record "returning" turns
// Moved off and "moved" turns it on again.
bool MovedAppList::SetState(const std::wstring& displayName, const std::wstring& value) const {
    return ini::WriteString(file_, displayName, L"State", value);
}

// Success is judged by looking the record up again, not by the results of the two calls, so
// erasing a program that was never recorded also returns true.
bool MovedAppList::Erase(const std::wstring& displayName) const {
    ini::DeleteKey(file_, kMovedListSection, displayName);
    ini::EraseSection(file_, displayName);
    return !Find(displayName).has_value();
}

}  // namespace kestrel::mover
