/*
 * Finds leftover files on the machine by group and later removes the checked ones, keeping a
 * backup of the files it deletes. Scan empties all groups, estimates the work, reads the pending
 * renames and then runs the procedure of each selected group; most of these set folders and name
 * filters and let WalkFolders feed matching files to AddItem, which decides what is listed. Delete
 * works on the lists the last Scan left, so it must follow one. Both paths open files without
 * following links and compare the path behind the handle with the listed one. ItemCount and
 * FoundSize are kept in step with the lists throughout.
 */
#include "cleaner/junk_scan.h"

#include <shellapi.h>
#include <shlobj.h>

#include "cleaner/path_judge.h"
#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace kestrel {

namespace {

// Fixed description of one group; the constructor copies it into the group object, which then
// holds the state that changes during a scan.
struct JunkRow {
    const wchar_t* caption;
    const wchar_t* stage;
    JunkScanProc proc;
    // Feeds the progress total and nothing else. It does not limit what a group may list.
    int64_t estimateMiB;
};

// A row's position becomes the group's Index. Other code here tests for 1 (the minimum age), 8
// (emptying the bin) and 10 (the shortcut progress estimate), so rows cannot be reordered without
// changing those tests.
const JunkRow kRows[kJunkGroupCount] = {
    {L"Internet Cache", L"Scanning internet explorer cache...", &TJunkScanTask::ScanIECacheJunk, 2048},
    {L"Windows Temp Files", L"Scanning junk files in Windows temporary folders...", &TJunkScanTask::ScanTempJunk, 2048},
    {L"Memory Dump Files", L"Scanning for Windows memory dump files...", &TJunkScanTask::ScanMemDumpJunk, 2048},
    {L"BMC Files", L"Scanning temporary files for Terminal Services...", &TJunkScanTask::ScanBmcFileJunk, 512},
    {L"Log Files", L"Scanning log files for Windows update...", &TJunkScanTask::ScanLogFileJunk, 4},
    {L"Prefetch Files", L"Scanning system prefetch files...", &TJunkScanTask::ScanPrefechJunk, 1024},
    {L"Windows Update backup", L"Scanning backups for Windows Update...", &TJunkScanTask::ScanWinUpdateJunk, 2048},
    {L"More Junk Files", L"Scanning for uncommon temporary files...", &TJunkScanTask::ScanOtherJunk, 0},
    {L"Recycle Files", L"Scanning files in Recycle Bin...", &TJunkScanTask::ScanRecycleJunk, 1024},
    {L"Restore Points", L"Scanning system backup files in Restore Point locations...", &TJunkScanTask::ScanSysResPntJunk,
     2048},
    {L"Invalid Shortcut", L"Start scanning for invalid shortcuts...", &TJunkScanTask::ScanVoidShrtCut, 0},
    {L"Disk Junk Files", L"Start scanning junk files in PC disks...", &TJunkScanTask::ScanDiskJunk, 0},
};

// Stops at three characters so that a drive root keeps its backslash: "C:\Temp\" becomes
// "C:\Temp", but "C:\" stays, since "C:" alone would mean the current folder of that drive.
std::wstring NoSlash(std::wstring path) {
    while (path.size() > 3 && !path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

bool FixedDrive(wchar_t letter) {
    const wchar_t root[] = {letter, L':', L'\\', 0};
    return ::GetDriveTypeW(root) == DRIVE_FIXED;
}

// Gives 0 when the drive cannot be queried, which merely leaves the progress total smaller.
int64_t UsedBytes(wchar_t letter) {
    const wchar_t root[] = {letter, L':', L'\\', 0};
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW(root, &avail, &total, &free)) return 0;
    return static_cast<int64_t>(total.QuadPart - free.QuadPart);
}

// "\??\C:\x" or "C:\x" as an upper-cased full path.
std::wstring PendingPath(std::wstring text) {
    if (StartsWithNoCase(text, L"\\??\\")) text.erase(0, 4);
    if (!text.empty() && text[0] == L'!') text.erase(0, 1);
    // The set of pending sources is searched by exact text, so this must fold case the same way as
    // the lookup in AddItem.
    return UpperAscii(text);
}

bool HasAppDataComponent(const std::wstring& relative) {
    // The added backslashes make the search match whole components, also at either end:
    // "x\AppData" is found, "MyAppData" is not.
    const std::wstring text = L"\\" + UpperAscii(relative) + L"\\";
    return text.find(L"\\APPDATA\\") != std::wstring::npos || text.find(L"\\APPLICATION DATA\\") != std::wstring::npos;
}

// The path names the file itself: opening it (without following a link) gives
// no link, no folder, and a handle whose final path is this path. A Unix link
// under Wine may not show as a reparse point in a listing; this finds it.
bool IsPlainFileAt(const std::wstring& path, const UniqueFile& file) {
    // Asks the open handle rather than the path, so the answer concerns the very object the caller
    // holds and may go on to delete.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
    wchar_t buffer[1024];
    std::wstring final;
    // On success the returned length excludes the terminating null; when the buffer is too small
    // it is the size needed. The two cases are therefore told apart by comparing with the buffer
    // size.
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer, static_cast<DWORD>(std::size(buffer)), VOLUME_NAME_DOS);
    if (n > 0 && n < std::size(buffer)) {
        final.assign(buffer, n);
    } else if (n >= std::size(buffer)) {
        final.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
        if (n == 0 || n >= final.size()) return false;
        final.resize(n);
    } else {
        return false;
    }
    // The walk builds long-form paths: most compare equal as they are.
    std::wstring_view plain = final;
    // The final path comes back as "\\?\C:\x", so the prefix is cut off for a quick comparison.
    // The costlier canonical comparison runs just for paths that still differ, such as those with
    // short 8.3 names.
    if (plain.substr(0, 4) == L"\\\\?\\") plain.remove_prefix(4);
    if (EqualsNoCase(plain, path)) return true;
    return CanonicalEquals(CanonicalPath(final), CanonicalPath(path));
}

// The scan's cheaper form of the same check for a name the listing showed as
// a plain file: the handle's path on its volume (no drive) must be the listed
// one. The delete checks attributes and the full final path again.
bool LooksLikeFileAt(const std::wstring& path, const UniqueFile& file) {
    // The listing has shown it as a plain file already; what it can hide is
    // where the name leads.
    alignas(FILE_NAME_INFO) BYTE buffer[sizeof(FILE_NAME_INFO) + 2048 * sizeof(wchar_t)];
    // The name comes back without a drive and without a terminating null, and its length is in
    // bytes. For "C:\Temp\a.tmp" it is "\Temp\a.tmp", which is what remains of the path after its
    // first two characters.
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    // Fails, among other cases, when the name does not fit the buffer; the full check then
    // decides, so a long path is not dropped for its length.
    if (!::GetFileInformationByHandleEx(file.get(), FileNameInfo, name, sizeof buffer)) return IsPlainFileAt(path, file);
    const std::wstring_view onVolume(name->FileName, name->FileNameLength / sizeof(wchar_t));
    if (path.size() > 2 && path[1] == L':' && EqualsNoCase(onVolume, std::wstring_view(path).substr(2))) return true;
    return IsPlainFileAt(path, file);
}

// The reparse flag opens a link itself instead of its target, and backup semantics let a folder
// open too, so that IsPlainFileAt can recognise both by their attributes and refuse them. Full
// sharing keeps this open from disturbing other programs.
UniqueFile OpenWithoutFollowing(const std::wstring& path, DWORD access) {
    return UniqueFile(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

// Folders are stored without a trailing backslash because the scan procedures append parts such as
// "\Minidump" to them.
JunkPlaces JunkPlaces::System() {
    JunkPlaces p;
    p.windowsDir = NoSlash(WindowsFolder());
    p.systemDir = NoSlash(SystemFolder());
    p.tempDir = NoSlash(TempFolder());
    p.internetCache = NoSlash(SpecialFolder(CSIDL_INTERNET_CACHE));
    p.localAppData = NoSlash(SpecialFolder(CSIDL_LOCAL_APPDATA));
    // Walked in this order: all users' desktop, desktop, all users' start menu,
    // start menu, recent documents.
    for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU,
                      CSIDL_RECENT}) {
        const std::wstring f = NoSlash(SpecialFolder(csidl));
        // A folder the shell does not report is left out, so the shortcut scan never starts from
        // an empty path.
        if (!f.empty()) p.shortcutFolders.push_back(f);
    }
    return p;
}

std::vector<std::wstring> JunkScanGroupCaptions() {
    std::vector<std::wstring> list;
    for (const JunkRow& row : kRows) list.emplace_back(row.caption);
    return list;
}

// Answers true just for a full path on a fixed drive that the file system reports as not found.
// Whatever cannot be decided gives false, and the shortcut is then not listed as invalid.
bool ShortcutTargetBroken(const std::wstring& rawTarget) {
    std::wstring target = Trim(rawTarget);
    if (target.empty() || target.find(L"//") != std::wstring::npos) return false;
    if (target.find(L'%') != std::wstring::npos) {
        wchar_t expanded[4096];
        const DWORD n = ::ExpandEnvironmentStringsW(target.c_str(), expanded, static_cast<DWORD>(std::size(expanded)));
        // The count includes the terminating null, and a count above the buffer size means the
        // text did not fit. A cut-off path would look missing, so it is not judged.
        if (n == 0 || n > std::size(expanded)) return false;
        target = expanded;
        if (target.find(L'%') != std::wstring::npos) return false;   // a variable this machine lacks
    }
    if (target.size() < 3 || target[1] != L':' || target[2] != L'\\') return false;   // network and relative paths
    // A target on a removable or network drive may be missing just because the drive is not
    // connected.
    if (!FixedDrive(target[0])) return false;
    return ReportedNotFound(target);
}

TJunkScanTask::TJunkScanTask(HWND owner) : TCleanerTask(owner) {
    // 255 stands for no group running; Scan sets it again before its general stages.
    GroupIndex = 255;
    for (int i = 0; i < kJunkGroupCount; ++i) {
        auto g = std::make_unique<tAG_ScanJunkData>();
        g->Index = static_cast<uint8_t>(i);
        g->Caption = kRows[i].caption;
        g->StageText = kRows[i].stage;
        g->ScanProc = kRows[i].proc;
        g->EstimateMiB = kRows[i].estimateMiB;
        Groups.push_back(std::move(g));
    }
}

TJunkScanTask::~TJunkScanTask() = default;

std::wstring TJunkScanTask::GroupCaption(int group) const {
    return group >= 0 && group < GroupCount() ? Groups[group]->Caption : std::wstring();
}
bool TJunkScanTask::GroupSelected(int group) const {
    return group >= 0 && group < GroupCount() && Groups[group]->Selected != 0;
}
void TJunkScanTask::SelectGroup(int group, bool selected) {
    if (group >= 0 && group < GroupCount()) Groups[group]->Selected = selected ? 1 : 0;
}
// The pointers are borrowed from the group and become invalid once Scan, ClearResult or Delete
// removes the items.
std::vector<CleanerItemHeader*> TJunkScanTask::GroupItems(int group) const {
    std::vector<CleanerItemHeader*> items;
    if (group < 0 || group >= GroupCount()) return items;
    for (const auto& item : Groups[group]->Items) items.push_back(item.get());
    return items;
}
CleanerItemText TJunkScanTask::ItemText(const CleanerItemHeader& header) const {
    // The header must come from this task's own lists, as the cast is not checked. The Recycle Bin
    // item has an empty folder text.
    const auto& item = static_cast<const tAG_FileRec&>(header);
    return {item.FileName, item.Folder};
}

// Clears all groups whatever index is passed, filters included.
void TJunkScanTask::ClearResult(int /*groupIndex*/) {
    TBasicScanTask::ClearResult(-1);
    for (auto& g : Groups) {
        g->IncludeMasks.clear();
        g->Extensions.clear();
        g->ExcludedFolders.clear();
        g->ExcludeMasks.clear();
        // ScanTempJunk appends to this list instead of replacing it, so folders left from an
        // earlier scan would be walked twice and their files listed twice.
        g->Folders.clear();
        g->Items.clear();
    }
}

// Returns true when the router asks to stop, as the callers' breaks show.
bool TJunkScanTask::ReportStage(const std::wstring& text) {
    LastReportTick = 0;
    const std::wstring line = L"\r\n\r\n\r\n" + text;
    return ScanInterActRouter(line.c_str(), false);
}

void TJunkScanTask::Scan(TScanCallback callback) {
    TBasicScanTask::Scan(std::move(callback));
    ClearResult(-1);
    ProgressTotal = 0;
    // Shortcuts may lie in any folder walked, so this group is estimated with the used space of
    // the Windows drive instead of a table value.
    if (Groups[10]->Selected && !Places.windowsDir.empty()) ProgressTotal += UsedBytes(Places.windowsDir[0]);
    // Selected is 1 or 0 and works as a factor: a selected group of 4 MiB adds 4194304 bytes, an
    // unselected one adds nothing.
    for (int g = 0; g <= 9; ++g) ProgressTotal += Groups[g]->Selected * Groups[g]->EstimateMiB * 1048576LL;
    GroupIndex = 255;

    // What a pending rename will still move or delete is not ours to take.
    pendingSources_.clear();
    if (auto key = RegKey::Open(HKEY_LOCAL_MACHINE, Places.pendingRenameKey, KEY_QUERY_VALUE)) {
        // The value holds pairs of source and target, where an empty target means delete. Stepping
        // by two picks the sources: in {a, "", b, c} these are a and b, at positions 0 and 2.
        if (auto list = key->ReadMultiString(L"PendingFileRenameOperations"))
            for (size_t i = 0; i < list->size(); i += 2)
                if (!(*list)[i].empty()) pendingSources_.insert(PendingPath((*list)[i]));
    }

    for (const wchar_t* stage : {L"Start junk files scan", L"Collecting & analysing Scan Settings...",
                                 L"Reading system information...", L"..."})
        ReportStage(stage);
    for (auto& g : Groups) {
        if (!g->Selected) continue;
        GroupIndex = g->Index;
        // A stop request ends the remaining groups but not the function: EndTask below still runs,
        // and items found so far stay listed.
        if (ReportStage(g->StageText)) break;
        g->Items.clear();
        StageText = g->Caption;
        try {
            (this->*g->ScanProc)(*g);
        } catch (...) {
            // One group's failure ends that group only.
        }
        if (Cancelled) break;
    }
    EndTask(Callback);
}

void TJunkScanTask::WalkFolders(tAG_ScanJunkData& group, bool recursive) {
    for (const std::wstring& folder : group.Folders) {
        if (Cancelled) return;
        // The same root goes down through the whole recursion, so that AddItem can tell the part
        // of a path below the starting folder from the starting folder itself.
        const std::wstring root = IncludeTrailingBackslash(folder);
        WalkFolder(group, root, root, recursive);
    }
}

// False when the router asked to stop this folder.
bool TJunkScanTask::WalkFolder(tAG_ScanJunkData& group, const std::wstring& root, const std::wstring& folder,
                               bool recursive) {
    // Calls itself for a subfolder as soon as the listing shows one, so a search handle stays open
    // for each level. A false result passes up through all levels and ends this starting folder;
    // WalkFolders goes on to the next one unless the task is cancelled.
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    // A folder that is missing or may not be listed counts as empty, so the rest of the walk
    // continues.
    if (!find) return true;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        // A junction or symbolic link leads elsewhere: neither walked nor listed.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!recursive) continue;
            const std::wstring sub = folder + name + L"\\";
            bool excluded = false;
            for (const std::wstring& e : group.ExcludedFolders) excluded = excluded || SamePath(e, sub);
            if (!excluded && !WalkFolder(group, root, sub, true)) return false;
            continue;
        }
        const int64_t size = (static_cast<int64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        // Counts files that will not match as well, so progress also moves through folders without
        // any junk.
        ProgressDone += size;
        const std::wstring full = folder + name;
        if (ScanInterActRouter(full.c_str(), false)) return false;
        bool pass = true;
        // Without extensions any name passes. Otherwise a name needs one of the extensions or one
        // of the include masks.
        if (!group.Extensions.empty()) {
            const std::wstring ext = ExtractFileExt(name);
            pass = false;
            for (const std::wstring& e : group.Extensions) pass = pass || EqualsNoCase(e, ext);
            pass = pass || MatchesAnyPattern(name, group.IncludeMasks);
        }
        // The exclude masks have the last word, also over a name that matched an extension.
        if (pass && MatchesAnyPattern(name, group.ExcludeMasks)) pass = false;
        if (pass) AddItem(group, root, folder, name, size, fd.ftLastWriteTime);
    } while (::FindNextFileW(find.get(), &fd));
    return true;
}

// Drops files that must stay, with the tests that need no file access first and the open last.
// Application data is looked for just below the starting folder: with the root
// "C:\Users\x\AppData\Local\Temp\" the root's own AppData does not count, but a file in
// "AppData\y\" inside it is left out.
void TJunkScanTask::AddItem(tAG_ScanJunkData& group, const std::wstring& root, const std::wstring& folder,
                            const std::wstring& name, int64_t size, const FILETIME& written) {
    const std::wstring full = folder + name;
    // Application data on the Windows drive is the programs' own, also inside a walked folder.
    if (!Places.windowsDir.empty() && !folder.empty() && UpperAscii(folder[0]) == UpperAscii(Places.windowsDir[0]) &&
        HasAppDataComponent(folder.substr(std::min(root.size(), folder.size()))))
        return;
    if (!pendingSources_.empty() && pendingSources_.count(UpperAscii(full))) return;
    // File times count units of 100 nanoseconds, so an hour is 36000000000. With a minimum of 24
    // hours a file written 23 hours ago is skipped and one written exactly 24 hours ago is kept. A
    // time in the future also counts as too young.
    if (group.Index == 1 && TempMinimumAgeHours > 0) {
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        const uint64_t n = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        const uint64_t w = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
        if (w + static_cast<uint64_t>(TempMinimumAgeHours) * 36000000000ULL > n) return;
    }
    if (Exclusions.Excludes(full)) return;
    {
        // One exclusive open tells "in use" (a sharing violation) and gives the
        // handle that shows whether the path is the file itself or a link.
        UniqueFile self(::CreateFileW(full.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // Errors other than "in use", such as denied read access, do not rule the file out. The
        // second open asks for attributes alone, which is enough for the check of where the name
        // leads.
        if (!self) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return;
            self = OpenWithoutFollowing(full, FILE_READ_ATTRIBUTES);
        }
        if (!self || !LooksLikeFileAt(full, self)) return;   // a link, or gone already
    }
    auto item = std::make_unique<tAG_FileRec>();
    item->GroupIndex = group.Index;
    item->Size = size;
    // Groups are held by pointer and not moved, so this address stays good as long as the task
    // keeps its groups.
    item->Group = &group;
    item->FileName = name;
    item->Folder = folder;
    // The two totals go up together with the list; code that removes an item must take both back
    // down.
    ++ItemCount;
    FoundSize += size;
    group.Items.push_back(std::move(item));
}

void TJunkScanTask::ScanIECacheJunk(tAG_ScanJunkData& group) {
    // These two describe the cache folders and their contents rather than being cached pages, so
    // they are not offered.
    group.ExcludeMasks = {L"desktop.ini", L"index.dat"};
    if (!Places.internetCache.empty()) group.Folders = {Places.internetCache};
    WalkFolders(group, true);
}

void TJunkScanTask::ScanTempJunk(tAG_ScanJunkData& group) {
    if (!Places.tempDir.empty()) group.Folders.push_back(IncludeTrailingBackslash(Places.tempDir));
    if (!Places.windowsDir.empty()) group.Folders.push_back(Places.windowsDir + L"\\Temp\\");
    WalkFolders(group, true);
}

void TJunkScanTask::ScanMemDumpJunk(tAG_ScanJunkData& group) {
    // Applies to files directly in the Minidump folder; subfolders are not entered.
    group.Extensions = {L".swp", L".dmp", L".hdmp"};
    group.Folders = {Places.windowsDir + L"\\Minidump"};
    WalkFolders(group, false);
}

void TJunkScanTask::ScanBmcFileJunk(tAG_ScanJunkData& group) {
    // Today's bitmap cache holds "bcache*.bmc" and "Cache*.bin" files.
    group.Extensions = {L".bmc", L".bin"};
    // Without a known local folder the list stays empty, as ClearResult left it, and nothing is
    // walked.
    if (!Places.localAppData.empty()) group.Folders = {Places.localAppData + L"\\Microsoft\\Terminal Server Client\\Cache"};
    WalkFolders(group, false);
}

void TJunkScanTask::ScanLogFileJunk(tAG_ScanJunkData& group) {
    group.Extensions = {L".log"};
    const std::wstring places[] = {Places.systemDir + L"\\wbem\\logs\\", Places.windowsDir + L"\\security\\logs\\",
                                   Places.windowsDir + L"\\Debug\\", Places.windowsDir + L"\\"};
    // The list of folders is replaced on each pass, so a folder is walked once, and a cancel is
    // noticed between two folders.
    for (int i = 0; i < 4 && !Cancelled; ++i) {
        if (i == 3)
            group.IncludeMasks = {L"kb*.log",      L"FaxSetup.log",  L"updspapi.log", L"Windows Update.log",
                                  L"WindowsUpdate.log", L"svcpack.log", L"spupdsvc.log", L"DtcInstall.log",
                                  L"iis6.log",     L"iis7.log",      L"tsoc.log",     L"setupapi.log", L"setupact.log"};
        group.Folders = {places[i]};
        WalkFolders(group, false);
    }
}

void TJunkScanTask::ScanPrefechJunk(tAG_ScanJunkData& group) {
    group.Extensions = {L".pf"};
    group.Folders = {Places.windowsDir + L"\\Prefetch\\"};
    WalkFolders(group, false);
}

void TJunkScanTask::ScanWinUpdateJunk(tAG_ScanJunkData& group) {
    group.Folders = {Places.windowsDir + L"\\SoftwareDistribution\\Download\\"};
    // Takes the files lying directly in the download folder; its subfolders and their contents are
    // left alone.
    WalkFolders(group, false);
}

// Which uncommon temporary files to take is not settled: no drive-wide sweep.
void TJunkScanTask::ScanOtherJunk(tAG_ScanJunkData& /*group*/) {}

// Every drive's bin, as the shell counts them, as one item (the shell may keep
// one bin for several drives; asking per drive would count it twice).
void TJunkScanTask::ScanRecycleJunk(tAG_ScanJunkData& group) {
    if (ScanInterActRouter(L"Recycle Bin", false)) return;
    // The shell requires the structure's size to be filled in before the call.
    SHQUERYRBINFO info{sizeof info};
    if (FAILED(::SHQueryRecycleBinW(nullptr, &info)) || info.i64NumItems <= 0) return;
    if (Exclusions.Excludes(L"Recycle Bin")) return;
    // Built here and not through AddItem, since there is no file to open or compare. Delete
    // recognises the item by its group index, and its folder stays empty.
    auto item = std::make_unique<tAG_FileRec>();
    item->GroupIndex = group.Index;
    item->Size = info.i64Size;
    item->Group = &group;
    item->FileName = L"Recycle Bin";
    ++ItemCount;
    FoundSize += item->Size;
    group.Items.push_back(std::move(item));
}

// System Volume Information holds shadow copies and other system data: never junk.
void TJunkScanTask::ScanSysResPntJunk(tAG_ScanJunkData& /*group*/) {}

// Works in two steps: the walk first collects all shortcuts through the usual filters, then the
// loop below resolves them and drops those whose target is not broken.
void TJunkScanTask::ScanVoidShrtCut(tAG_ScanJunkData& group) {
    group.Extensions = {L".lnk"};
    for (const std::wstring& folder : Places.shortcutFolders) {
        if (Cancelled) break;
        group.Folders = {folder};
        const std::wstring last = folder.substr(folder.rfind(L'\\') + 1);
        // Shortens the folder for display: "C:\Users\Public\Desktop" is shown as "C:\...Desktop".
        if (ReportStage(L"Scanning invalid shortcuts in: " + folder.substr(0, 3) + L"..." + last)) break;
        WalkFolders(group, true);
    }
    // Keep only the shortcuts whose target is broken.
    for (size_t i = group.Items.size(); i-- > 0;) {
        // Runs from the last item to the first, so that erasing one does not shift those still to
        // be tested.
        tAG_FileRec& item = *group.Items[i];
        const std::wstring text = L"Shortcut - " + item.Folder + item.FileName;
        if (ScanInterActRouter(text.c_str(), false)) {
            // Items 0 to i have not been tested yet and must not be offered as invalid. If the
            // stop comes at i = 4 of ten items, 0 to 4 go with their share of the totals, while
            // those kept from 5 to 9 were found broken and stay.
            for (size_t j = 0; j <= i; ++j) {
                FoundSize -= group.Items[j]->Size;
                --ItemCount;
            }
            group.Items.erase(group.Items.begin(), group.Items.begin() + static_cast<ptrdiff_t>(i + 1));
            return;
        }
        // A shortcut that yields no target text is not judged broken, so it is dropped from the
        // list below.
        if (ShortcutTargetBroken(ResolveShortcut(item.Folder + item.FileName).target)) continue;
        FoundSize -= item.Size;
        --ItemCount;
        group.Items.erase(group.Items.begin() + static_cast<ptrdiff_t>(i));
    }
}

// Which folders to sweep is not settled: no drive-wide "*.tmp"/"*.log" sweep.
void TJunkScanTask::ScanDiskJunk(tAG_ScanJunkData& group) {
    // Sets the filter but walks no folder, so this group stays empty.
    group.ExcludeMasks = {L"info2", L"desktop.ini"};
}

namespace {

// Deletes the file only when the handle opened is the listed file itself.
DWORD DeleteListedFile(const std::wstring& path) {
    // Check and delete use one handle, so a name redirected between the two steps cannot turn the
    // delete to another file.
    UniqueFile file = OpenWithoutFollowing(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!file) return ::GetLastError();
    if (!IsPlainFileAt(path, file)) return ERROR_CANT_ACCESS_FILE;
    FILE_DISPOSITION_INFO dispose{TRUE};
    // This marks the file; it disappears once the handles to it are closed, ours on return.
    // Success here is thus no proof that it is gone, and Delete asks the file system afterwards.
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose)) return ::GetLastError();
    return ERROR_SUCCESS;
}

// Backs the listed file up into the run's set, then deletes it. Only the
// listed file itself is touched, and only one that a plain delete may remove
// (not held, not read-only): the clean never forces, and never backs up what
// it would then leave.
DWORD BackUpAndDeleteListedFile(FileBackupSet& backup, const std::wstring& path, bool& backupFailed) {
    backupFailed = false;
    {
        // A trial open with the rights a delete needs. The block closes the handle again before
        // Store works on the file.
        UniqueFile file = OpenWithoutFollowing(path, DELETE | FILE_READ_ATTRIBUTES);
        if (!file) return ::GetLastError();
        if (!IsPlainFileAt(path, file)) return ERROR_CANT_ACCESS_FILE;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file.get(), &info)) return ::GetLastError();
        // Windows refuses to mark a read-only file for deletion, so it is turned away before a
        // backup is made.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    }
    bool moved = false;
    DWORD error = 0;
    // When the backup fails the file stays where it is. The fallback code below keeps a failure
    // without an error number from being returned as success.
    if (!backup.Store(path, moved, error)) {
        backupFailed = true;
        return error ? error : ERROR_WRITE_FAULT;
    }
    // Store has already taken the file from its place, so there is nothing left to delete.
    if (moved) return ERROR_SUCCESS;
    // Opens and checks the file anew, as the path may have changed while the backup was made. If
    // the delete fails, the entry just added is dropped, so that the set does not list a file that
    // stayed.
    error = DeleteListedFile(path);
    if (error != ERROR_SUCCESS) backup.DropLast();
    return error;
}

}  // namespace

void TJunkScanTask::Delete(TScanCallback callback, int groupIndex) {
    TBasicScanTask::Delete(std::move(callback), groupIndex);
    LastReport.clear();
    LastBackupSet.clear();
    // One set serves the whole run, whichever groups are cleaned.
    FileBackupSet backup(BackupFolder.empty() ? DefaultBackupSetFolder() : BackupFolder, kJunkBackupSetBase);
    try {
        for (auto& g : Groups) {
            if (groupIndex != -1 && g->Index != groupIndex) continue;
            // Goes backwards because handled items are erased on the way.
            for (size_t i = g->Items.size(); i-- > 0;) {
                tAG_FileRec* item = g->Items[i].get();
                if (!item->Checked) continue;
                JunkCleanItemResult r{item->Folder + item->FileName, false, 0, g->Index};
                if (g->Index == 8) {
                    const HRESULT hr =
                        ::SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
                    SHQUERYRBINFO info{sizeof info};
                    // The bin's item count afterwards decides, not the result of the emptying
                    // call, which can report an error for a bin that was already empty.
                    r.removed = SUCCEEDED(::SHQueryRecycleBinW(nullptr, &info)) && info.i64NumItems == 0;
                    if (!r.removed) r.error = FAILED(hr) ? static_cast<DWORD>(hr) : ERROR_DIR_NOT_EMPTY;
                } else {
                    r.error = BackUpAndDeleteListedFile(backup, r.path, r.backupFailed);
                    // The file system has the last word here too. A file that vanished before the
                    // clean failed to open, yet it counts as removed and its error is cleared.
                    r.removed = ReportedNotFound(r.path);
                    if (r.removed) r.error = 0;
                    else if (r.error == 0) r.error = ERROR_ACCESS_DENIED;   // marked, but still there
                }
                item->Removed = r.removed ? 1 : 0;
                // The item leaves the list and the found totals whether or not it was removed;
                // LastReport keeps the outcome and the reason.
                --ItemCount;
                FoundSize -= item->Size;
                CleanedSize += item->Size;
                // Copied because the erase below destroys the item, while the router is called
                // after it.
                const uint8_t removed = item->Removed;
                const std::wstring folder = item->Folder;
                LastReport.push_back(std::move(r));
                g->Items.erase(g->Items.begin() + static_cast<ptrdiff_t>(i));
                // A stop request ends the run after the current item. The set is closed on this
                // path as well, so the files already taken stay recorded under LastBackupSet.
                if (DeleteInterActRouter(removed, folder.c_str(), false)) {
                    backup.Close();
                    LastBackupSet = backup.Folder();
                    return;
                }
            }
        }
    } catch (...) {
        // The run ends; what was reported stays reported.
    }
    // Reached after a normal end and after an exception, so a run cut short still closes its set
    // and reports the folder.
    backup.Close();
    LastBackupSet = backup.Folder();
}

}  // namespace kestrel
