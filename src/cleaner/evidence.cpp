/*
 * Finds and removes traces of the current user's activity: registry values and subkeys, URL-cache
 * entries, files in shell folders, browser files and the recycle bin. GroupTable supplies
 * captions, places and name filters; BuildGroups copies them into Groups and derives a kind and a
 * scan procedure from each group's index. Scan runs the procedures of the selected groups, and
 * their finds all go through AddItem, which keeps the item count and total size in step. Delete
 * gathers the checked items into a plan, backs up the registry ones, then removes item by item
 * according to kind and records each outcome in LastReport. A group's index is its row position,
 * and an item finds its registry key through an index into its group's Locations, so neither list
 * may be reordered on its own.
 */
#include "cleaner/evidence.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>

#include <set>

#include "cleaner/evidence_files.h"
#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace kestrel {

namespace {

using KeyHandle = UniqueHandle<RegKeyTraits>;

// One row of the static table. Its position becomes the group's index, which KindOf, TraceOf and
// several special cases test.
struct GroupRow {
    const wchar_t* caption;
    // Registry paths below the group's root. Empty for the kinds that find their places during the
    // scan, which append folders themselves or need none.
    std::vector<std::wstring> locations;
    // Names to take; an empty list lets every name through. Registry scans compare whole names,
    // file scans treat the entries as patterns.
    std::vector<std::wstring> include;
    // Names to pass over, applied after the include list. The file patterns are in upper case
    // because the scan matches them against an upper-cased file name.
    std::vector<std::wstring> exclude;
    // The text shown while the group is scanned, which can differ from the caption: "Internet
    // Cache" is announced as "IE Cache".
    const wchar_t* stage;
};

// Ends in a backslash, as kLocalSettings does, so a subkey name can be appended directly. No root
// name belongs here: BuildGroups sets the root separately.
const std::wstring kExplorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
// Since Windows 7 the per-user shell caches live in the user's classes hive,
// which the user's root shows under Software\Classes.
const std::wstring kLocalSettings = L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\";

// Builds 17 keys: three dialog names, each combined with the four entries of x, make 12, and five
// fixed FrontPage keys join them. Keys that don't exist cost nothing, since the value scan passes
// over a location it cannot open.
std::vector<std::wstring> OfficeFrontPageKeys() {
    const std::vector<std::wstring> x{L"9.0", L"Access", L"Outlook", L"Word"};
    auto office = [&](const std::wstring& tail) {
        std::vector<std::wstring> keys;
        for (const auto& v : x)
            keys.push_back(L"Software\\Microsoft\\Office\\" + v + L"\\Common\\Open Find\\Microsoft FrontPage\\Settings\\" +
                           tail + L"\\File Name MRU");
        return keys;
    };
    std::vector<std::wstring> keys = office(L"Open File");
    keys.push_back(L"Software\\Microsoft\\FrontPage\\Explorer\\FrontPage Explorer\\Recent Web List");
    keys.push_back(L"Software\\Microsoft\\FrontPage\\Explorer\\FrontPage Explorer\\Recent File List");
    keys.push_back(L"Software\\Microsoft\\FrontPage\\Editor\\Recently Used URLs");
    for (auto& k : office(L"Open Web")) keys.push_back(k);
    for (auto& k : office(L"Save As")) keys.push_back(k);
    keys.push_back(L"Software\\Microsoft\\FrontPage\\Editor\\Insert Hyperlink\\Recently Used URLs");
    keys.push_back(L"Software\\Microsoft\\FrontPage\\Editor\\Insert Image\\Recently Used URLs");
    return keys;
}

// Returns a fresh copy on each call, so BuildGroups may move the lists out of it. Row order is a
// contract: rows 28, 29 and 37 are addressed by number in KindOf, and the six browser rows must
// stay last. A row inserted higher up shifts those behind it.
std::vector<GroupRow> GroupTable() {
    const std::wstring ie = L"Software\\Microsoft\\Internet Explorer";
    const std::wstring access = L"Software\\Microsoft\\Office\\9.0\\Access\\Settings\\";
    const std::wstring userAssist = kExplorer + L"UserAssist\\";
    // Ten keys, MRUFlags5 to MRUFlags1 and MRU5 to MRU1, all below the Access settings key.
    std::vector<std::wstring> office;
    for (const wchar_t* n : {L"MRUFlags5", L"MRUFlags4", L"MRUFlags3", L"MRUFlags2", L"MRUFlags1", L"MRU5", L"MRU4",
                             L"MRU3", L"MRU2", L"MRU1"})
        office.push_back(access + n);
    // The order within a row is caption, locations, include names, exclude names, stage text.
    // Include names matter where a key holds more than the trace: without one, the row for the
    // browser's Main key would list all the settings stored there.
    return {
        {L"Internet Cache", {}, {}, {}, L"IE Cache"},
        // Explorer's own address bar keeps its typed paths beside the browser's.
        {L"Address Bar History", {ie + L"\\TypedURLs", kExplorer + L"TypedPaths"}, {}, {}, L"IE Address Bar History"},
        {L"Internet Cookies", {}, {}, {}, L"IE Cookies"},
        {L"Favorites", {}, {}, {L"DESKTOP.INI"}, L"Favorites"},
        {L"Favorites Export File", {ie + L"\\Main"}, {L"FavoritesExportFile"}, {}, L"FavoritesExportFile"},
        {L"Favorites Import Folder", {ie + L"\\Main"}, {L"FavoritesImportFolder"}, {}, L"FavoritesImportFolder"},
        {L"AutoCompleteData", {ie + L"\\IntelliForms"}, {}, {}, L"AutoComplete Form Data"},
        {L"Download Directory", {ie}, {L"Download Directory"}, {}, L"Download Directory"},
        {L"Save Directory", {ie + L"\\Main"}, {L"Save Directory"}, {}, L"Save Directory"},
        {L"Paint", {L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Paint\\Recent File List"}, {}, {},
         L"Windows Paint History"},
        {L"WordPad", {L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Wordpad\\Recent File List"}, {}, {},
         L"WordPad"},
        {L"Media Player History_List", {L"Software\\Microsoft\\MediaPlayer\\Player\\RecentFileList"}, {}, {},
         L"Media Player History_List"},
        {L"Microsoft Frontpage Express", {L"Software\\Microsoft\\FrontPad\\FrontPage Editor\\Recent File List"}, {}, {},
         L"Microsoft Frontpage Express"},
        {L"Microsoft Help Workshop", {L"Software\\Microsoft\\Microsoft Help Workshop\\Recent File List"}, {}, {},
         L"Microsoft Help Workshop"},
        {L"Microsoft Office", office, {}, {}, L"Microsoft Office"},
        {L"Microsoft Publisher",
         {L"Software\\Microsoft\\Office\\9.0\\Publisher\\Recent File List",
          L"Software\\Microsoft\\Office\\Access\\Publisher\\Recent File List",
          L"Software\\Microsoft\\Office\\Outlook\\Publisher\\Recent File List",
          L"Software\\Microsoft\\Office\\Word\\Publisher\\Recent File List"},
         {}, {}, L"Microsoft Publisher"},
        {L"Microsoft FrontPage", OfficeFrontPageKeys(), {}, {}, L"Microsoft FrontPage"},
        {L"Microsoft Netmeeting", {L"UNICODE Program Groups"}, {}, {}, L"Microsoft Netmeeting"},
        {L"Microsoft MSN_Messenger", {L"Software\\Microsoft\\MessengerService\\PhoneMRU"}, {}, {},
         L"Microsoft MSN_Messenger"},
        {L"MSDN Project MRU_List", {L"Software\\Microsoft\\MSDN"}, {}, {}, L"MSDN Project MRU_List"},
        {L"WinRAR History", {L"Software\\WinRAR\\ArcHistory", L"Software\\WinRAR\\DialogEditHistory\\ExtrPath"}, {}, {},
         L"WinRAR History"},
        {L"WinZip History",
         {L"Software\\Nico Mak Computing\\WinZip\\Extract", L"Software\\Nico Mak Computing\\WinZip\\FileMenu",
          L"Software\\Nico Mak Computing\\WinZip\\Directories"},
         {}, {}, L"WinZip History"},
        {L"ZipMagic History",
         {L"Software\\Mijenix\\ZipMagic\\CurrentVersion\\Recent",
          L"Software\\Mijenix\\ZipMagic\\CurrentVersion\\Archive Manager\\UnZip To",
          L"Software\\Mijenix\\ZipMagic\\CurrentVersion\\Zip To"},
         {}, {}, L"ZipMagic History"},
        {L"AsPack History", {L"Software\\ASPack\\Options"}, {}, {}, L"ASPack History"},
        {L"ACDSee History", {L"Software\\ACD Systems\\ACDSee\\LastFolder", L"Software\\ACD Systems\\ACDSee\\OpenFolder"},
         {}, {}, L"ACDSee History"},
        {L"Run History", {kExplorer + L"RunMRU"}, {}, {}, L"Run History"},
        {L"Windows Send To", {}, {}, {L"*.DESKLINK", L"*.MAPIMAIL", L"*.MYDOCS", L"*.ZFSENDTOTARGET", L"DESKTOP.INI"},
         L"Windows Send To"},
        {L"Recent Files", {}, {}, {L"DESKTOP.INI"}, L"Recent Files"},
        {L"Telnet Menu History", {L"Software\\Microsoft\\Telnet"}, {}, {}, L"Telnet Menu History"},
        {L"My Network Places", {L"Software\\Microsoft\\Telnet\\LastMachine"}, {}, {}, L"My Network Places"},
        {L"Map Network Drive History", {kExplorer + L"Map Network Drive MRU"}, {}, {}, L"Map Network Drive History"},
        // The common dialogs' last folders per program are today's form of this list.
        {L"Windows Explorer Open With History",
         {kExplorer + L"otherFolder", kExplorer + L"ComDlg32\\LastVisitedPidlMRU", kExplorer + L"ComDlg32\\LastVisitedMRU"},
         {}, {}, L"Windows Explorer Open With History"},
        {L"Microsoft Management Console MRU List", {L"Software\\Microsoft\\Microsoft Management Console\\Recent File List"},
         {}, {}, L"Microsoft Management Console MRU List"},
        // The registry editor's trace is the key it shows next time; its
        // Favorites subkey is the user's own list and stays.
        {L"Regedit32 History", {L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit"}, {L"LastKey"}, {},
         L"Regedit32 History"},
        // Since Windows 7 the counters are kept under these two GUIDs (programs, shortcuts).
        {L"Start Menu Click History",
         {userAssist + L"{75048700-EF1F-11D0-9888-006097DEACF9}\\Count",
          userAssist + L"{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count"},
         {}, {}, L"Start Menu Click History"},
        {L"Start Menu Order History",
         {userAssist + L"{5E6AB780-7743-11CF-A12B-00AA004AE837}\\Count",
          userAssist + L"{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}\\Count"},
         {}, {}, L"Start Menu Order History"},
        {L"TrayNotify", {kExplorer + L"TrayNotify", kLocalSettings + L"CurrentVersion\\TrayNotify"},
         {L"IconStreams", L"PasticonsStream"}, {}, L"TrayNotify"},
        {L"ShareFolder", {kExplorer + L"WorkgroupCrawler\\Shares"}, {}, {}, L"ShareFolder"},
        {L"Exe MUICache", {L"Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache", kLocalSettings + L"Shell\\MuiCache"}, {},
         {L"LangID"}, L"Exe MUICache"},
        {L"RecycleBin", {}, {}, {}, L"RecycleBin"},
        {L"Real DownLoad", {L"Software\\RealNetworks\\RealDownload", L".Default\\Software\\RealNetworks\\RealDownload"}, {},
         {}, L"Real DownLoad"},
        {L"GetRight", {L"Software\\Headlight\\GetRight\\MRU", L"Software\\Headlight\\GetRight\\TypedURLs"}, {}, {},
         L"GetRight"},
        {L"DownloadAccelerator",
         {L"Software\\SpeedBit\\Download Accelerator\\FileList", L"Software\\SpeedBit\\Download Accelerator\\HistoryCombo"},
         {}, {}, L"DownloadAccelerator"},
        {L"KazaaHistory",
         {L"Software\\Kazaa\\Kazaa Lite\\Recent File List", L"Software\\Kazaa\\KaZaA Media Desktop\\Recent File List"}, {},
         {}, L"KazaaHistory"},
        {L"FireFoxHistory", {}, {}, {}, L"FireFoxHistory"},
        {L"FireFoxCookies", {}, {}, {}, L"FireFox Cookies"},
        {L"FireFoxCache", {}, {}, {}, L"FireFoxCache"},
        // Netscape is long gone; these three rows hold today's Chromium-family
        // browsers (Chrome, Edge, Brave, Vivaldi).
        {L"ChromiumHistory", {}, {}, {}, L"Chromium History"},
        {L"ChromiumCookies", {}, {}, {}, L"Chromium Cookies"},
        {L"ChromiumCache", {}, {}, {}, L"Chromium Cache"},
    };
}

// Derives how a group is scanned and deleted from its index alone. Examples: 3 (Favorites) is a
// disk-file group, 28 a subkey group, 16 (FrontPage) falls through to registry values, and 47
// (ChromiumHistory) is a browser group.
EvidenceKind KindOf(int index) {
    using namespace evidence_group;
    switch (index) {
        case InternetCache: case InternetCookies: return EvidenceKind::Cache;
        case Favorites: case SendTo: case RecentFiles: return EvidenceKind::DiskFile;
        // The table positions of Telnet Menu History, My Network Places and ShareFolder. In these
        // groups a whole subkey is the trace, not a value.
        case 28: case 29: case 37: return EvidenceKind::RegSubKey;
        case RecycleBin: return EvidenceKind::RecycleBin;
        default: break;
    }
    // Everything from FirefoxHistory onwards counts as a browser group, so a row of another kind
    // appended at the table's end would need its own case above.
    return index >= FirefoxHistory ? EvidenceKind::Browser : EvidenceKind::RegValue;
}

// Maps each kind to the member function Scan calls through a pointer. Delete has its own switch
// over the same kinds, so a new kind needs an entry in both.
EvidenceScanProc ProcOf(EvidenceKind kind) {
    switch (kind) {
        case EvidenceKind::Cache: return &TEvidenceScanTask::Scan_Cache_Cookies;
        case EvidenceKind::RegValue: return &TEvidenceScanTask::ScanEvdInRegValue;
        case EvidenceKind::RegSubKey: return &TEvidenceScanTask::ScanEvdInSubKeyRegValue;
        case EvidenceKind::DiskFile: return &TEvidenceScanTask::ScanEvdInDiskFile;
        case EvidenceKind::RecycleBin: return &TEvidenceScanTask::ScanRecycleBin;
        case EvidenceKind::Browser: return &TEvidenceScanTask::ScanEvdInIEChache;
    }
    // Reached only by a value that matches no case. Scan skips a group whose procedure is null.
    return nullptr;
}

// Compares whole names without regard to case; wildcards have no meaning here. An empty list
// yields false, so the caller must test an include list for emptiness first.
bool InNames(const std::vector<std::wstring>& names, const std::wstring& name) {
    for (const auto& n : names)
        if (EqualsNoCase(n, name)) return true;
    return false;
}

// A value's data as text: strings as they are, numbers in decimal; other
// types have no text.
std::wstring ValueText(const RegValue& v) {
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return RegBytesToString(v.data);
        // Joins the strings of the list with "; ". The characters a, 0, b, 0, 0 give n = 5: "a" is
        // read at 0, "b" at 2, and the empty string at 4 ends the loop with "a; b".
        case REG_MULTI_SZ: {
            std::wstring all;
            const wchar_t* p = reinterpret_cast<const wchar_t*>(v.data.data());
            // Counts whole characters, so an odd trailing byte is ignored. Registry data need not
            // end in a null, hence the bounded wcsnlen below.
            const size_t n = v.data.size() / sizeof(wchar_t);
            for (size_t i = 0; i < n;) {
                const std::wstring part(p + i, wcsnlen(p + i, n - i));
                if (part.empty()) break;
                if (!all.empty()) all += L"; ";
                all += part;
                // The extra one steps over the string's null terminator.
                i += part.size() + 1;
            }
            return all;
        }
        case REG_DWORD:
            // Data shorter than four bytes is not read as a number and gives no text.
            if (v.data.size() >= 4) return std::to_wstring(*reinterpret_cast<const DWORD*>(v.data.data()));
            return {};
        default: return {};
    }
}

// Relies on the browser rows lying in two triples of history, cookies, cache. ChromiumCookies is
// offset 4 from FirefoxHistory and gives Cookies; offsets 2 and 5 fall to the default.
BrowserTrace TraceOf(int index) {
    switch (index - evidence_group::FirefoxHistory) {
        case 0: case 3: return BrowserTrace::History;
        case 1: case 4: return BrowserTrace::Cookies;
        default: return BrowserTrace::Cache;
    }
}

// Meaningful only for browser rows, since any index below ChromiumHistory gives Firefox.
BrowserFamily FamilyOf(int index) {
    return index < evidence_group::ChromiumHistory ? BrowserFamily::Firefox : BrowserFamily::Chromium;
}

// The URL-cache entry of a URL exists no more.
bool CacheEntryGone(const std::wstring& url) {
    // Probes without a buffer: an entry that exists makes the call fail for lack of room, so only
    // ERROR_FILE_NOT_FOUND counts as gone. Other errors leave the question open and return false.
    DWORD size = 0;
    if (::GetUrlCacheEntryInfoW(url.c_str(), nullptr, &size)) return false;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::wstring Rot13(const std::wstring& text) {
    // Shifts the ASCII letters by 13 places and leaves digits, braces and backslashes alone.
    // "Pnyp" becomes "Calc", and a second pass restores the input, because 13 + 13 = 26.
    std::wstring out = text;
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z') c = L'a' + (c - L'a' + 13) % 26;
        else if (c >= L'A' && c <= L'Z') c = L'A' + (c - L'A' + 13) % 26;
    }
    return out;
}

// Tells the Send To entries that Windows itself put there from those the user added. The disk-file
// scan leaves out entries for which this is true; whatever cannot be decided returns false and is
// listed.
bool IsWindowsSendToEntry(const std::wstring& path) {
    const std::wstring name = ExtractFileName(path);
    // In upper case to suit the upper-cased name it is matched against. The Send To row of
    // GroupTable excludes the same patterns, so a change belongs in both places.
    static const std::vector<std::wstring> own{L"*.DESKLINK", L"*.MAPIMAIL", L"*.MYDOCS", L"*.ZFSENDTOTARGET",
                                               L"DESKTOP.INI"};
    if (MatchesAnyPattern(UpperAscii(name), own)) return true;
    // Fax Recipient, Bluetooth File Transfer and the like: shortcuts to
    // programs of Windows itself.
    if (!EndsWithNoCase(name, L".lnk")) return false;
    const ShortcutTarget target = ResolveShortcut(path);
    // A shortcut without a file target can't be placed in the Windows tree, so it is treated as
    // the user's.
    if (target.target.empty()) return false;
    std::wstring expanded(MAX_PATH * 2, L'\0');
    const DWORD n = ::ExpandEnvironmentStringsW(target.target.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    // The call returns the length including the null, or a larger needed size when the buffer is
    // too small. A result of 20 keeps 19 characters; one above the buffer's 520 or a failure
    // leaves nothing, and the unexpanded target is used instead.
    expanded.resize(n > 0 && n <= expanded.size() ? n - 1 : 0);
    if (expanded.empty()) expanded = target.target;
    // The target's place decides, not the shortcut's name.
    return PathPolicy::System().InWindowsTree(CanonicalPath(expanded));
}

// Collects the folders the disk-file and browser scans start from. A folder left empty here makes
// the disk-file scan find nothing for that group.
EvidencePlaces EvidencePlaces::ForCurrentUser() {
    EvidencePlaces p;
    p.favorites = SpecialFolder(CSIDL_FAVORITES);
    p.sendTo = SpecialFolder(CSIDL_SENDTO);
    p.recent = SpecialFolder(CSIDL_RECENT);
    p.browsers = BrowserPlaces::ForCurrentUser();
    return p;
}

// Captions in index order, so a position in the result is a group index.
std::vector<std::wstring> EvidenceGroupCaptions() {
    std::vector<std::wstring> captions;
    for (const GroupRow& row : GroupTable()) captions.push_back(row.caption);
    return captions;
}

// A null pattern is a real entry that lists the whole cache, not an end mark. Cookies take two
// passes, first "cookie:" and then everything, to catch those the narrower pattern misses; the
// scan drops the repeats.
std::vector<const wchar_t*> TEvidenceScanTask::CachePatterns(int group) {
    if (group == evidence_group::InternetCookies) return {L"cookie:", nullptr};
    return {nullptr};
}

// ---------------------------------------------------------------- the task

TEvidenceScanTask::TEvidenceScanTask(HWND owner) : TCleanerTask(owner) {
    // 255 stands for no group running. Group indices are stored in a byte, so the table must stay
    // below that number.
    GroupIndex = 255;
    BackupFolder = DefaultBackupSetFolder();
    // Done here so that captions and selection flags can be read before the first scan.
    BuildGroups();
}

TEvidenceScanTask::~TEvidenceScanTask() = default;

// Brings the groups back to their starting state. The group objects are made once and then reused,
// so the user's selection survives a rebuild and the Group pointers in items stay good.
void TEvidenceScanTask::BuildGroups() {
    try {
        // The items have to go before the lists are replaced, because their LocationIndex points
        // into Locations. During construction Groups is still empty and this clears no group.
        ClearResult(-1);
        std::vector<GroupRow> table = GroupTable();
        if (Groups.empty()) {
            for (size_t i = 0; i < table.size(); ++i) {
                auto g = std::make_unique<tAG_EvdcData>();
                g->Index = static_cast<int32_t>(i);
                g->Caption = table[i].caption;
                Groups.push_back(std::move(g));
            }
        }
        for (size_t i = 0; i < Groups.size() && i < table.size(); ++i) {
            tAG_EvdcData& g = *Groups[i];
            g.Root = HKEY_CURRENT_USER;
            // This replaces the whole list, so folders that an earlier scan appended don't pile
            // up.
            g.Locations = std::move(table[i].locations);
            g.IncludeNames = std::move(table[i].include);
            g.ExcludeNames = std::move(table[i].exclude);
            g.StageName = table[i].stage;
            g.Kind = KindOf(g.Index);
            // Must follow the line above, which sets the kind it reads.
            g.ScanProc = ProcOf(g.Kind);
            // The user's own collections are never offered for removal by default.
            const bool own = g.Index == evidence_group::Favorites || g.Index == evidence_group::SendTo;
            g.CheckedAtStart = own ? 0 : 1;
            // Delete sends the files of these two groups to the Recycle Bin; other file groups go
            // through the run's backup set.
            g.ToRecycleBin = own;
        }
    } catch (...) {
        // A group left half-built scans nothing.
    }
}

// Clears one group, or all of them for -1. Locations and name filters are emptied along with the
// items, so a cleared group has no registry places to scan until BuildGroups fills it again, as
// Scan does at its start.
void TEvidenceScanTask::ClearResult(int groupIndex) {
    TBasicScanTask::ClearResult(groupIndex);
    for (auto& g : Groups) {
        if (groupIndex != -1 && g->Index != groupIndex) continue;
        g->Items.clear();
        g->Locations.clear();
        g->ExcludeNames.clear();
        g->IncludeNames.clear();
    }
}

// An index outside the table gives an empty caption; the other group accessors likewise return
// false or an empty list, or do nothing.
std::wstring TEvidenceScanTask::GroupCaption(int group) const {
    return group >= 0 && group < GroupCount() ? Groups[group]->Caption : std::wstring();
}
bool TEvidenceScanTask::GroupSelected(int group) const {
    return group >= 0 && group < GroupCount() && Groups[group]->Selected != 0;
}
void TEvidenceScanTask::SelectGroup(int group, bool selected) {
    if (group >= 0 && group < GroupCount()) Groups[group]->Selected = selected ? 1 : 0;
}
std::vector<CleanerItemHeader*> TEvidenceScanTask::GroupItems(int group) const {
    std::vector<CleanerItemHeader*> items;
    if (group < 0 || group >= GroupCount()) return items;
    for (const auto& item : Groups[group]->Items) items.push_back(item.get());
    return items;
}
CleanerItemText TEvidenceScanTask::ItemText(const CleanerItemHeader& header) const {
    // Valid because the headers GroupItems hands out are the base part of tAG_SubData records. A
    // header from another task must not be passed in.
    const auto& item = static_cast<const tAG_SubData&>(header);
    // Detail comes first because it is the readable part: a value's text, a file's name or a URL.
    // Subject then shows the value name, folder or local cache file. For a subkey item Detail is
    // empty and its name is in the second column.
    return {item.Detail, item.Subject};
}

// Rebuilds the key, relative to the group's root, from the item's LocationIndex. The prefix and
// trimming must match the paths the registry scans opened, or Delete would look elsewhere. A value
// item of group 20 with index 1 gives the prefix plus
// "Software\WinRAR\DialogEditHistory\ExtrPath"; a subkey item adds its own name. An index outside
// the list gives an empty string.
std::wstring TEvidenceScanTask::ItemKey(const tAG_SubData& item) const {
    const tAG_EvdcData& g = *item.Group;
    if (item.LocationIndex < 0 || static_cast<size_t>(item.LocationIndex) >= g.Locations.size()) return {};
    std::wstring key = RegistryPrefix + Trim(g.Locations[item.LocationIndex]);
    if (g.Kind == EvidenceKind::RegSubKey) key += L"\\" + item.Subject;
    return key;
}

// The same key with the root's name in front, the form the backup entries and the report use.
std::wstring TEvidenceScanTask::ItemKeyText(const tAG_SubData& item) const {
    return RootKeyName(item.Group->Root) + L"\\" + ItemKey(item);
}

// Joins without a separator, since a file item's Subject is the folder exactly as the scan joined
// it to the name.
std::wstring TEvidenceScanTask::ItemPath(const tAG_SubData& item) {
    return item.Subject + item.Detail;
}

// Passes the text on as progress; true means the run is to stop. The scans ask before they add an
// entry, so the one at which the user stops is not listed.
bool TEvidenceScanTask::Report(const std::wstring& text) { return ScanInterActRouter(text.c_str(), false); }

bool TEvidenceScanTask::Excluded(const std::wstring& text) const { return Exclusions.Excludes(text); }

// The one place where items are made. It copies the group's default check state and raises
// ItemCount and FoundSize, which Delete lowers again. The returned reference stays good while the
// list grows, because each item has its own heap allocation.
tAG_SubData& TEvidenceScanTask::AddItem(tAG_EvdcData& group, const std::wstring& subject, const std::wstring& detail,
                                        int64_t size, int32_t locationIndex) {
    auto item = std::make_unique<tAG_SubData>();
    item->Checked = group.CheckedAtStart;
    item->Removed = 0;
    item->GroupIndex = static_cast<uint8_t>(group.Index);
    item->Size = size;
    item->LocationIndex = locationIndex;
    // A plain back pointer: the group owns the item, and Groups holds its entries by unique_ptr,
    // so the address doesn't move.
    item->Group = &group;
    item->Subject = subject;
    item->Detail = detail;
    group.Items.push_back(std::move(item));
    ++ItemCount;
    FoundSize += size;
    return *group.Items.back();
}

// Runs the selected groups in table order. Each run starts from rebuilt groups, so earlier results
// and the folders added to Locations are gone before the first procedure starts.
void TEvidenceScanTask::Scan(TScanCallback callback) {
    TBasicScanTask::Scan(std::move(callback));
    BuildGroups();
    SkippedProfiles.clear();
    profiles_.clear();
    // The browser profiles are looked up once per run; resetting the flag makes the first browser
    // group search again.
    profilesFound_ = false;
    // A fixed figure, not a number of items. ProgressDone is set to elapsed ticks at the end.
    ProgressTotal = 25000;
    GroupIndex = 255;
    for (auto& g : Groups) {
        // A group passed over here stays empty, since BuildGroups has already dropped its old
        // items.
        if (!g->Selected || !g->ScanProc) continue;
        // Index and stage text are set before the procedure runs, so that progress reports made
        // from inside it belong to this group.
        GroupIndex = static_cast<uint8_t>(g->Index);
        StageText = g->StageName;
        try {
            (this->*g->ScanProc)(*g);
        } catch (...) {
            // One group's failure ends that group only.
        }
    }
    ProgressDone = static_cast<int64_t>(Ticks() - StartTick);
    EndTask(Callback);
}

// ---------------------------------------------------------------- scan procedures

void TEvidenceScanTask::Scan_Cache_Cookies(tAG_EvdcData& group) {
    // Both cache groups run through this procedure and see the same entries; comparing isCookie
    // with this flag puts an entry in one of the two, never both.
    const bool cookies = group.Index == evidence_group::InternetCookies;
    // Upper-cased URLs taken so far. It outlives the pattern loop because the second cookie pass
    // meets the entries of the first again.
    std::set<std::wstring> seen;
    // The group's very first entry is not reported. Later ones are, including those the filters
    // then drop.
    bool first = true;
    for (const wchar_t* pattern : CachePatterns(group.Index)) {
        std::vector<BYTE> buffer(4096);
        DWORD size = static_cast<DWORD>(buffer.size());
        HANDLE find = ::FindFirstUrlCacheEntryW(pattern, reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data()), &size);
        // On this error the call has written the needed byte count into size, so one retry with a
        // grown buffer is enough. Any other failure gives no handle, and the pattern is skipped.
        if (!find && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size);
            find = ::FindFirstUrlCacheEntryW(pattern, reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data()), &size);
        }
        if (!find) continue;
        bool stop = false;
        for (;;) {
            const auto* entry = reinterpret_cast<const INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
            // Copied out because the next find call overwrites the buffer that entry points into.
            const std::wstring url = entry->lpszSourceUrlName ? entry->lpszSourceUrlName : L"";
            if (!first && Report(url)) {
                stop = true;
                break;
            }
            first = false;
            // Some systems mark cookie entries as cookies alone, not also as normal entries.
            const bool isCookie =
                (entry->CacheEntryType & COOKIE_CACHE_ENTRY) || FindNoCase(url, L"cookie:") != std::wstring::npos;
            // Entries that are neither normal nor cookies, such as visited-page records, are left
            // out of both groups.
            const bool normal = (entry->CacheEntryType & NORMAL_CACHE_ENTRY) || isCookie;
            // The insert stands last so that only entries of the wanted sort are remembered. It
            // fails for a URL already seen, whatever the case of its ASCII letters.
            if (normal && isCookie == cookies && !url.empty() &&
                seen.insert(UpperAscii(url)).second) {
                const std::wstring local = entry->lpszLocalFileName ? entry->lpszLocalFileName : L"";
                // An entry without a local file is still listed. Where there is one, a locked file
                // or an exclusion matching either the URL or the path keeps the entry out.
                if ((local.empty() || !IsFileLocked(local)) && !Excluded(url) && (local.empty() || !Excluded(local))) {
                    // The high half is widened before the shift, since shifting a 32-bit value by
                    // 32 is undefined. High 1 and low 0 give 4294967296 bytes.
                    const int64_t bytes = static_cast<int64_t>((static_cast<uint64_t>(entry->dwSizeHigh) << 32) | entry->dwSizeLow);
                    // The URL goes into Detail, where Delete reads it as the cache key; the local
                    // path in Subject may be empty.
                    AddItem(group, local, url, bytes);
                }
            }
            // The call changes size, so the buffer's full length must be set again each time
            // round.
            size = static_cast<DWORD>(buffer.size());
            if (!::FindNextUrlCacheEntryW(find, reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data()), &size)) {
                // Other errors, the normal end of the cache among them, finish this pattern.
                if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
                // Growing can move the buffer, which is why entry is worked out afresh at the top
                // of the loop.
                buffer.resize(size);
                if (!::FindNextUrlCacheEntryW(find, reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data()), &size))
                    break;
            }
        }
        ::FindCloseUrlCache(find);
        // A stop ends the remaining pattern as well, but only after the search handle is closed.
        if (stop) return;
    }
}

// Lists each value that passes the name filters and exclusions, location by location. The key path
// is formed as in ItemKey, which Delete uses to find the value again.
void TEvidenceScanTask::ScanEvdInRegValue(tAG_EvdcData& group) {
    // In these groups the value's name is shown in place of its data; the UserAssist names are
    // also ROT13-encoded and are decoded for display.
    const bool nameIsText = group.Index == evidence_group::UserAssistClicks ||
                            group.Index == evidence_group::UserAssistOrder || group.Index == evidence_group::TrayNotify;
    const bool rot13 = group.Index == evidence_group::UserAssistClicks || group.Index == evidence_group::UserAssistOrder;
    for (size_t loc = 0; loc < group.Locations.size(); ++loc) {
        const std::wstring path = RegistryPrefix + Trim(group.Locations[loc]);
        auto key = RegKey::Open(group.Root, path, KEY_QUERY_VALUE);
        if (!key) continue;   // missing keys still count for LocationIndex
        const std::wstring keyText = RootKeyName(group.Root) + L"\\" + path;
        for (const RegValue& v : key->Values()) {
            if (!group.IncludeNames.empty() && !InNames(group.IncludeNames, v.name)) continue;
            if (InNames(group.ExcludeNames, v.name)) continue;
            // Asked only after the name filters, so values the group ignores cause no progress
            // report.
            if (Report(v.name)) return;
            if (Excluded(keyText + L"\\" + v.name)) continue;
            std::wstring text = nameIsText ? (rot13 ? Rot13(v.name) : v.name) : ValueText(v);
            // Subject keeps the raw name, since Delete needs it as stored. The size adds data
            // bytes and name characters: a DWORD named "MRU1" counts 4 + 4 = 8.
            AddItem(group, v.name, text, static_cast<int64_t>(v.data.size() + v.name.size()), static_cast<int32_t>(loc));
        }
    }
}

// Lists whole subkeys, one item each, for groups where the subkey itself is the trace.
void TEvidenceScanTask::ScanEvdInSubKeyRegValue(tAG_EvdcData& group) {
    for (size_t loc = 0; loc < group.Locations.size(); ++loc) {
        const std::wstring path = RegistryPrefix + Trim(group.Locations[loc]);
        // KEY_READ, unlike the value scan's narrower right, also allows the subkeys to be
        // enumerated.
        auto key = RegKey::Open(group.Root, path, KEY_READ);
        if (!key) continue;
        const std::wstring keyText = RootKeyName(group.Root) + L"\\" + path;
        const std::vector<std::wstring> names = key->SubkeyNames();
        // Runs from last to first. Delete walks the items backwards too, so it takes the subkeys
        // in their enumerated order.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (Report(*it)) break;
            if (Excluded(keyText + L"\\" + *it)) continue;
            // Two bytes per character of the key name, plus the subkey's own values; deeper keys
            // aren't counted. "srv1" with a 10-byte value named "Path" gives 8 + 10 + 4 = 22. If
            // the subkey can't be opened, the name alone counts.
            int64_t size = 2 * static_cast<int64_t>(it->size());
            if (auto sub = RegKey::Open(key->get(), *it, KEY_QUERY_VALUE))
                for (const RegValue& v : sub->Values()) size += static_cast<int64_t>(v.data.size() + v.name.size());
            // Subject is the name ItemKey appends to the location to reach this subkey.
            AddItem(group, *it, L"", size, static_cast<int32_t>(loc));
        }
    }
}

void TEvidenceScanTask::ScanEvdInDiskFile(tAG_EvdcData& group) {
    std::wstring folder;
    if (group.Index == evidence_group::Favorites) folder = Places.favorites;
    else if (group.Index == evidence_group::SendTo) folder = Places.sendTo;
    else if (group.Index == evidence_group::RecentFiles) folder = Places.recent;
    // The table has no locations for these groups, so the folder found at run time becomes
    // location 0.
    if (!folder.empty()) group.Locations.push_back(folder);
    // Only Favorites is searched below its top folder; Send To and Recent are read at one level.
    const bool recursive = group.Index == evidence_group::Favorites;
    for (size_t loc = 0; loc < group.Locations.size(); ++loc) {
        WalkTraceFiles(group.Locations[loc], recursive, [&](const WalkedFile& f) {
            const std::wstring path = f.folder + f.name;
            // False ends the walk; the later returns of true merely pass over one file.
            if (Report(path)) return false;
            const std::wstring upper = UpperAscii(f.name);
            if (!group.IncludeNames.empty() && !MatchesAnyPattern(upper, group.IncludeNames)) return true;
            if (MatchesAnyPattern(upper, group.ExcludeNames)) return true;
            if (group.Index == evidence_group::SendTo && IsWindowsSendToEntry(path)) return true;
            if (Excluded(path) || IsFileLocked(path)) return true;
            AddItem(group, f.folder, f.name, f.size, static_cast<int32_t>(loc));
            return true;
        });
        // The callback's return value ends a walk; this flag ends the loop over locations.
        if (Cancelled) return;
    }
}

void TEvidenceScanTask::ScanRecycleBin(tAG_EvdcData& group) {
    // The shell knows where every drive keeps its bin and in which format;
    // the bin is taken as one whole.
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    // Null asks for the bins of all drives together. A failed query and an empty bin both leave
    // the group without an item.
    if (FAILED(::SHQueryRecycleBinW(nullptr, &info)) || info.i64NumItems <= 0) return;
    if (Report(group.Caption)) return;
    // One item stands for the whole bin, so its check box is all or nothing. Subject is empty and
    // Detail carries the count.
    AddItem(group, L"", std::to_wstring(info.i64NumItems) + L" item(s)", info.i64Size);
}

// Lists the files of one trace type for one browser family, both worked out from the group's
// index. The profile search is shared by the six browser groups.
void TEvidenceScanTask::ScanEvdInIEChache(tAG_EvdcData& group) {
    // A flag rather than a test for an empty list, because finding no profiles is a valid result.
    // It is set before the search, so a search that throws isn't repeated by the next group.
    if (!profilesFound_) {
        profilesFound_ = true;
        for (BrowserProfile& p : FindBrowserProfiles(Places.browsers)) {
            // Locked profiles are only recorded for the caller to show; none of their files is
            // listed.
            if (p.locked) SkippedProfiles.push_back(p);
            else profiles_.push_back(std::move(p));
        }
    }
    const BrowserFamily family = FamilyOf(group.Index);
    const BrowserTrace trace = TraceOf(group.Index);
    for (const BrowserProfile& p : profiles_) {
        if (p.family != family) continue;
        group.Locations.push_back(p.folder);
        // Taken right after the append, so it is the index of this profile's folder.
        const int32_t loc = static_cast<int32_t>(group.Locations.size() - 1);
        const bool going = ListBrowserTraces(p, trace, [&](const BrowserTraceFile& f) {
            const std::wstring path = f.folder + f.name;
            if (Report(path)) return false;
            if (Excluded(path)) return true;
            // A database in use is its browser's; its companions go only with it.
            if (IsFileLocked(path)) return true;
            // The companions are names relative to the same folder; Delete joins them to Subject.
            AddItem(group, f.folder, f.name, f.size, loc).Companions = f.companions;
            return true;
        });
        if (!going) return;
    }
}

// ---------------------------------------------------------------- delete


namespace {

// Backs one trace file up into the run's set, then deletes it. Only the
// listed file itself is touched (never through a link), and only one the
// delete may remove (a read-only or held file stays as it would without a
// backup, and no copy of it is left in the set).
TraceDeleteResult BackUpAndDeleteTrace(FileBackupSet& backup, const std::wstring& path, DWORD& error, bool& backupFailed) {
    error = 0;
    backupFailed = false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read before TraceGone runs, whose own system calls could replace the error.
        error = ::GetLastError();
        // A file that has vanished since the scan counts as Missing, which Delete treats as
        // removed.
        return TraceGone(path) ? TraceDeleteResult::Missing : TraceDeleteResult::Failed;
    }
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) || !ResolvesToItself(path))
        return TraceDeleteResult::NotTheFile;
    // Tested before Store, so no copy is made of a file that will stay.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        error = ERROR_ACCESS_DENIED;
        return TraceDeleteResult::Failed;
    }
    bool moved = false;
    if (!backup.Store(path, moved, error)) {
        backupFailed = true;
        // A failed backup must not reach the report with error 0, which there means success.
        if (error == 0) error = ERROR_WRITE_FAULT;
        return TraceDeleteResult::Failed;
    }
    // Store may have moved the file into the set instead of copying it; then nothing is left to
    // delete.
    if (moved) return TraceDeleteResult::Deleted;
    const TraceDeleteResult result = DeleteTraceFile(path, &error);
    // Takes back the copy of a file that stayed. It has to come before any further Store, since it
    // drops the latest entry. If the file vanished in the meantime, the copy is kept.
    if (result != TraceDeleteResult::Deleted && result != TraceDeleteResult::Missing) backup.DropLast();
    return result;
}

}  // namespace

// Works in three steps: collect the checked items, back up all registry items together, then
// remove one by one. The plan is needed because removal erases from the group lists; its pointers
// stay good until their own item is erased. A groupIndex of -1 takes all groups.
void TEvidenceScanTask::Delete(TScanCallback callback, int groupIndex) {
    TBasicScanTask::Delete(std::move(callback), groupIndex);
    LastReport = EvidenceCleanReport{};
    std::vector<tAG_SubData*> plan;
    std::vector<RegExportEntry> exportList;
    std::vector<size_t> exportIndex;   // plan index of each export entry
    for (auto& g : Groups) {
        if (groupIndex != -1 && g->Index != groupIndex) continue;
        // Counts down without going below zero in an unsigned type: three items are visited as 2,
        // 1, 0.
        for (size_t i = g->Items.size(); i-- > 0;) {
            tAG_SubData* item = g->Items[i].get();
            if (!item->Checked) continue;
            if (g->Kind == EvidenceKind::RegValue) {
                exportList.push_back(RegExportEntry::OneValue(ItemKeyText(*item), item->Subject));
                // Recorded before the item joins the plan, so plan.size() is the position it is
                // about to get.
                exportIndex.push_back(plan.size());
            } else if (g->Kind == EvidenceKind::RegSubKey) {
                exportList.push_back(RegExportEntry::WholeKey(ItemKeyText(*item)));
                exportIndex.push_back(plan.size());
            }
            plan.push_back(item);
        }
    }
    // Nothing checked: the run ends with an empty report and without making a backup set.
    if (plan.empty()) {
        Running = false;
        return;
    }

    // Registry items go into the same kind of backup set as the registry
    // scan's, which the Restore Center lists; without it nothing is removed.
    std::vector<bool> incomplete(plan.size(), false);
    if (!exportList.empty()) {
        const CleanerRegistryBackup backup = BackupRegistryBeforeClean(BackupFolder, exportList);
        // A failed registry backup stops the whole run, cache entries and files included. Each
        // planned item is reported as not removed and keeps its place in its group.
        if (backup.failed) {
            LastReport.backupFailed = true;
            for (tAG_SubData* item : plan)
                LastReport.items.push_back({static_cast<uint8_t>(item->Group->Index), item->Subject, item->Detail, L"",
                                            false, false, ERROR_WRITE_FAULT});
            Running = false;
            return;
        }
        LastReport.backupSet = backup.file;
        // Translates export positions into plan positions. If the exports came from plan items 0,
        // 2 and 5, an incomplete index of 1 marks item 2.
        for (size_t index : backup.incomplete)
            if (index < exportIndex.size()) incomplete[exportIndex[index]] = true;
    }

    // The files go into one folder set of the run, made with the first of them.
    FileBackupSet files(BackupFolder.empty() ? DefaultBackupSetFolder() : BackupFolder, kEvidenceBackupSetBase);
    for (size_t i = 0; i < plan.size(); ++i) {
        tAG_SubData* item = plan[i];
        tAG_EvdcData& g = *item->Group;
        // Holds copies of the texts, because the item is destroyed before the report is read.
        EvidenceCleanItemResult r{static_cast<uint8_t>(g.Index), item->Subject, item->Detail, L"", false, false, 0};
        try {
            switch (g.Kind) {
                case EvidenceKind::Cache:
                    r.target = item->Detail;
                    // An entry that is already gone counts as removed, even though the delete call
                    // fails for it.
                    r.removed = ::DeleteUrlCacheEntryW(item->Detail.c_str()) || CacheEntryGone(item->Detail);
                    if (!r.removed) r.error = ::GetLastError();
                    break;
                case EvidenceKind::RegValue: {
                    r.target = ItemKeyText(*item) + L" [" + item->Subject + L"]";
                    if (incomplete[i]) {
                        r.error = ERROR_READ_FAULT;   // its backup is not whole: it stays
                        break;
                    }
                    KeyHandle key;
                    // Setting is needed to delete the value, querying to check afterwards that it
                    // is gone.
                    const LONG open = ::RegOpenKeyExW(g.Root, ItemKey(*item).c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                                                      key.put());
                    if (open == ERROR_SUCCESS) {
                        const LONG del = ::RegDeleteValueW(key.get(), item->Subject.c_str());
                        const LONG after = ::RegQueryValueExW(key.get(), item->Subject.c_str(), nullptr, nullptr, nullptr, nullptr);
                        // The check decides, not the delete's return code, so a value that had
                        // already vanished counts as removed.
                        r.removed = after == ERROR_FILE_NOT_FOUND;
                        if (!r.removed) r.error = del != ERROR_SUCCESS ? static_cast<DWORD>(del) : static_cast<DWORD>(after);
                    } else if (!RegKeyExists(g.Root, ItemKey(*item))) {
                        r.removed = true;   // its key is gone, and the value with it
                    } else {
                        r.error = static_cast<DWORD>(open);
                    }
                    break;
                }
                case EvidenceKind::RegSubKey:
                    r.target = ItemKeyText(*item);
                    if (incomplete[i]) {
                        r.error = ERROR_READ_FAULT;
                        break;
                    }
                    r.removed = RegDeleteKeyTree(g.Root, ItemKey(*item));
                    // The tree delete gives just true or false, so a fixed code stands for any
                    // failure.
                    if (!r.removed) r.error = ERROR_ACCESS_DENIED;
                    break;
                case EvidenceKind::RecycleBin: {
                    r.target = g.Caption;
                    ::SHEmptyRecycleBinW(OwnerHandle, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
                    SHQUERYRBINFO info{};
                    info.cbSize = sizeof info;
                    // The outcome is judged by counting again, not by the result of the emptying
                    // call.
                    r.removed = SUCCEEDED(::SHQueryRecycleBinW(nullptr, &info)) && info.i64NumItems == 0;
                    if (!r.removed) r.error = ERROR_ACCESS_DENIED;
                    break;
                }
                case EvidenceKind::DiskFile:
                case EvidenceKind::Browser: {
                    const std::wstring path = ItemPath(*item);
                    r.target = path;
                    if (g.ToRecycleBin) {
                        // The user's own things: only the listed file itself goes, and it can be taken back.
                        if (IsReparsePoint(path) || !ResolvesToItself(path)) {
                            r.error = ERROR_REPARSE_TAG_MISMATCH;
                            break;
                        }
                        r.recycled = ShellRemove(path, L"", true);
                        // Whether the path still exists decides; the shell's answer only picks the
                        // error code below.
                        r.removed = TraceGone(path);
                        if (!r.removed) r.error = r.recycled ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED;
                        break;
                    }
                    DWORD error = 0;
                    const TraceDeleteResult result = BackUpAndDeleteTrace(files, path, error, r.backupFailed);
                    r.removed = result == TraceDeleteResult::Deleted || result == TraceDeleteResult::Missing;
                    // No system error belongs to this refusal, so the report gets the same code as
                    // a link in the Recycle Bin branch.
                    if (result == TraceDeleteResult::NotTheFile) error = ERROR_REPARSE_TAG_MISMATCH;
                    r.error = r.removed ? 0 : error;
                    // A database's companions go only after it, never alone.
                    if (r.removed)
                        for (const std::wstring& companion : item->Companions) {
                            DWORD companionError = 0;
                            bool companionBackupFailed = false;
                            const TraceDeleteResult c =
                                BackUpAndDeleteTrace(files, item->Subject + companion, companionError, companionBackupFailed);
                            // A companion left behind makes the whole item count as not removed,
                            // although the database itself is already gone. The loop goes on, so
                            // the last failing companion supplies the error.
                            if (c != TraceDeleteResult::Deleted && c != TraceDeleteResult::Missing) {
                                r.removed = false;
                                r.backupFailed = companionBackupFailed;
                                r.error = c == TraceDeleteResult::NotTheFile ? ERROR_REPARSE_TAG_MISMATCH : companionError;
                            }
                        }
                    break;
                }
            }
        } catch (...) {
            r.removed = false;   // this item stays; the run goes on
        }
        item->Removed = r.removed ? 1 : 0;
        --ItemCount;
        FoundSize -= item->Size;
        CleanedSize += item->Size;
        // Flag and text are copied because the erase below frees the item while the callback still
        // needs them.
        const uint8_t removed = item->Removed;
        const std::wstring text = item->Subject;
        LastReport.items.push_back(std::move(r));
        for (auto it = g.Items.begin(); it != g.Items.end(); ++it)
            if (it->get() == item) {
                g.Items.erase(it);
                break;
            }
        // Called once the item is out of its group, so the callback sees the updated lists. True
        // stops the run; the rest of the plan stays listed and checked.
        if (DeleteInterActRouter(removed, text.c_str(), false)) break;
    }
    // Reached after a stop as well, so the files already backed up still end in a closed set whose
    // folder the report names.
    files.Close();
    LastReport.fileBackupSet = files.Folder();
    Running = false;
}

}  // namespace kestrel
