/*
 * Searches the registry for entries that name missing files or classes, or that hold nothing, and
 * gathers them as items that can be checked and removed. The constructor turns the rows of
 * GroupTable into Groups, numbered by position, and several rules test those numbers. Scan runs
 * the ScanProc of the selected groups one after another; these open keys through OpenKey, list
 * values and subkeys, and hand their finds to AddItem, which applies the exclusions and raises
 * ItemCount and FoundSize. Report tells the callback where the scan is, and its true result means
 * stop. The WorkCount figures gathered on the way are saved as the next run's progress estimate.
 */
#include "cleaner/reg_scan.h"

#include <shlobj.h>

#include <cmath>
#include <set>

#include "cleaner/path_judge.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace kestrel {

namespace {

using KeyHandle = UniqueHandle<RegKeyTraits>;

struct GroupRow {
    const wchar_t* caption;
    HKEY root;
    std::vector<std::wstring> keys;
    RegScanProc proc;
    // True when an item of the group stands for a whole key, which RemovePlanned deletes with
    // everything below it; false when it stands for one named value in a key that stays.
    bool keyItems;
    // Work units to expect when no saved count can be loaded. A unit is a subkey or value counted
    // by the scanning method, so the figure must follow what that method adds to WorkCount.
    int32_t estimate;
};

const std::wstring kExplorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

// The order of the rows matters: the constructor numbers them from 0, and AddItem and WalkSettings
// treat 0, 1 and 2 as the broad settings groups, so a row put in before those changes their rules.
// Some rows are built from kExplorer, so this must not be called before this file's static objects
// are initialised.
std::vector<GroupRow> GroupTable() {
    return {
        {L"User Settings", HKEY_CURRENT_USER, {L""}, &TRegScanTask::ScanLocalHostSetting, false, 24614},
        {L"All Users Settings", HKEY_USERS, {L""}, &TRegScanTask::ScanLocalHostSetting, false, 45399},
        {L"System Settings", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\"}, &TRegScanTask::ScanLocalHostSetting, false, 61874},
        {L"ActiveX,OLE/COM", HKEY_LOCAL_MACHINE,
         {L"SOFTWARE\\Classes\\CLSID\\", L"SOFTWARE\\Classes\\TypeLib\\", L"SOFTWARE\\Classes\\Interface\\"},
         &TRegScanTask::ScanVoidActiveX, true, 7308},
        {L"Shared Dll's", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls\\"},
         &TRegScanTask::ScanVoidShareDll, false, 392},
        {L"Files Associations", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\Classes\\"}, &TRegScanTask::ScanVoidFileAssci, true, 3336},
        {L"Context Menu", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\Classes\\"}, &TRegScanTask::ScanVoidContextMenu, true, 0},
        {L"Startup Items", HKEY_CURRENT_USER,
         {kExplorer + L"MenuOrder\\Start Menu2\\Programs\\", kExplorer + L"MenuOrder\\Start Menu\\Programs"},
         &TRegScanTask::ScanStrtMenuStrtUpPrgr, true, 30},
        {L"Help Sections", HKEY_LOCAL_MACHINE, {L"Software\\Microsoft\\Windows\\"}, &TRegScanTask::ScanVoidHelpItem, false, 225},
        {L"Invalid Fonts Sections", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\"},
         &TRegScanTask::ScanVoidFontEntry, false, 156},
        {L"Application Paths", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"},
         &TRegScanTask::ScanValidAppPath, true, 64},
        {L"Invalid Software", HKEY_LOCAL_MACHINE, {L"SoftWare\\"}, &TRegScanTask::ScanVoidProgrItem, true, 86},
        {L"Uninstall Sections", HKEY_LOCAL_MACHINE, {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"},
         &TRegScanTask::ScanVoidInstInfo, true, 96},
        {L"Servies Sections", HKEY_LOCAL_MACHINE, {L"SYSTEM\\ControlSet001\\Services\\"}, &TRegScanTask::ScanVoidSysService,
         false, 100},
        {L"History/MRU Lists", HKEY_CURRENT_USER, {kExplorer}, &TRegScanTask::ScanVoidHistoryLst, false, 42},
        {L"File Extensions", HKEY_CURRENT_USER, {kExplorer + L"FileExts\\"}, &TRegScanTask::ScanVoidFileExt, true, 169},
        {L"Empty Registry Keys", HKEY_USERS, {L""}, &TRegScanTask::ScanEmptyRegKey, true, 5626},
    };
}

// Gives an empty handle on any failure, so a key that is missing and one that is refused look the
// same and callers pass over both. The root may be any open key, which lets a walk open children
// by name alone; an empty path goes in as null and opens the root itself.
KeyHandle OpenKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ) {
    KeyHandle key;
    if (::RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, access, key.put()) != ERROR_SUCCESS)
        return KeyHandle();
    return key;
}

// A snapshot that another program can outdate at once. maxName is in characters without the
// terminating zero, maxData is in bytes.
struct KeyCounts {
    DWORD subkeys = 0, values = 0, maxName = 0, maxData = 0;
};

// Needs a handle with KEY_QUERY_VALUE. On failure the figures must not be used.
bool QueryCounts(HKEY key, KeyCounts& c) {
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &c.subkeys, nullptr, nullptr, &c.values, &c.maxName,
                              &c.maxData, nullptr, nullptr) == ERROR_SUCCESS;
}

struct ValueRead {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads value `index` whole (name and data), growing the buffers when the key
// changed since it was counted. False when there is no such value or it fails.
bool ReadValueAt(HKEY key, DWORD index, KeyCounts& counts, ValueRead& out, bool& noMore) {
    noMore = false;
    // The limit on attempts keeps a value that grows between each count and read from holding the
    // scan here.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The longest name is counted without its terminating zero, so the spare places make room
        // for it: 10 characters give a buffer of 12. The spare data bytes keep that buffer from
        // being empty. A success cuts both buffers to the real lengths, so they have to be widened
        // again at each call.
        if (out.name.size() < counts.maxName + 2) out.name.resize(counts.maxName + 2);
        if (out.data.size() < counts.maxData + 2) out.data.resize(counts.maxData + 2);
        DWORD nameLen = static_cast<DWORD>(out.name.size());
        DWORD dataLen = static_cast<DWORD>(out.data.size());
        const LONG rc = ::RegEnumValueW(key, index, out.name.data(), &nameLen, nullptr, &out.type, out.data.data(), &dataLen);
        if (rc == ERROR_SUCCESS) {
            out.name.resize(nameLen);
            out.data.resize(dataLen);
            return true;
        }
        if (rc == ERROR_NO_MORE_ITEMS) {
            noMore = true;
            return false;
        }
        // Only a buffer that was too small is worth another attempt, and then only with fresh
        // figures. Any other error leaves noMore false, which tells ForEachValue to pass over this
        // value and go on.
        if (rc != ERROR_MORE_DATA || !QueryCounts(key, counts)) return false;
        // 16383 characters is the registry's limit for a value name, so after this only the data
        // can still be too long. For the data the larger of the new count and the length left by
        // the failed call is taken.
        counts.maxName = std::max<DWORD>(counts.maxName, 16383);
        counts.maxData = std::max<DWORD>(counts.maxData, dataLen);
    }
    return false;
}

// counts: the key's figures when the caller has just read them.
template <typename F>
void ForEachValue(HKEY key, F&& visit, const KeyCounts* known = nullptr) {
    KeyCounts counts;
    // The caller's figures are copied, since ReadValueAt may raise them while it retries.
    if (known) counts = *known;
    else if (!QueryCounts(key, counts)) return;
    // One pair of buffers serves the whole walk. The visitor sees a reference that the next read
    // overwrites, so it must copy whatever it wants to keep.
    ValueRead v;
    // The 64 extra indexes catch values added since the count: a key counted with 10 values is
    // tried from 0 to 73. The normal end is the noMore return; the limit is there for a key where
    // each read fails with some other error.
    for (DWORD i = 0; i < counts.values + 64; ++i) {
        bool noMore = false;
        if (!ReadValueAt(key, i, counts, v, noMore)) {
            if (noMore) return;
            continue;   // errors while reading a value skip that value
        }
        if (!visit(v)) return;
    }
}

// Collects the names before the caller opens any of them, so the enumeration is finished when a
// walk goes deeper. Needs KEY_ENUMERATE_SUB_KEYS; a failure part way returns the names read so
// far, and an empty list can therefore also mean a refused key.
std::vector<std::wstring> SubkeyList(HKEY key) {
    std::vector<std::wstring> names;
    // Registry key names have at most 255 characters, so this holds one with its terminating zero.
    wchar_t name[512];
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(std::size(name));
        const LONG rc = ::RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS) names.emplace_back(name, len);
        else if (rc != ERROR_MORE_DATA) break;
    }
    return names;
}

// A value's text when it is a string, an expandable string or a multi-string
// of exactly one string.
bool ValueText(const ValueRead& v, std::wstring& text) {
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        text = RegBytesToString(v.data);
        return true;
    }
    if (v.type != REG_MULTI_SZ) return false;
    const size_t count = v.data.size() / sizeof(wchar_t);
    const wchar_t* chars = reinterpret_cast<const wchar_t*>(v.data.data());
    size_t end = 0;
    while (end < count && chars[end]) ++end;
    // Text after the first zero means a second string, and then the value has no single text. The
    // characters a,0,0 give "a", while a,0,b,0,0 stop at b and return false with text left
    // unchanged.
    for (size_t i = end; i < count; ++i)
        if (chars[i]) return false;
    // An odd byte count leaves one byte beyond the last whole character, and it has to be zero
    // too.
    for (size_t i = count * sizeof(wchar_t); i < v.data.size(); ++i)
        if (v.data[i]) return false;
    text.assign(chars, end);
    return true;
}

// Raw data up to its first zero character.
std::wstring ReadAsText(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    // A null name reads the default value. The type is fetched but not tested, so binary data is
    // read as text as well; a missing value, a failed read and an empty text all come back as an
    // empty string.
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    // The first call only asks for the size. The two extra bytes give the second call a real
    // buffer even for empty data, but they are not offered to it: a value that has grown in
    // between fails and reads as empty.
    std::vector<BYTE> data(size + 2);
    if (::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
    data.resize(size);
    return RegBytesToString(data);
}

// The default value when it is a string or expandable string.
std::optional<std::wstring> DefaultString(HKEY key, DWORD* dataSize = nullptr) {
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // No result means that there is no default value, that it has another type, or that the read
    // failed. An empty string means that it is there and blank, and ScanVoidActiveX depends on the
    // difference: it offers the blank one and passes over the other.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::vector<BYTE> data(size + 2);
    if (::RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    // Set only on success, in bytes as stored, so a stored terminating zero is included.
    if (dataSize) *dataSize = size;
    return RegBytesToString(data);
}

// Sum over the key's values of name length plus data size.
int64_t OwnSize(HKEY key) {
    int64_t size = 0;
    ForEachValue(key, [&](const ValueRead& v) {
        // Names count in characters and data in bytes, so a 4-character name with 10 bytes of data
        // adds 14. Subkeys are not entered, which makes this a rough figure for the key's own
        // content only.
        size += static_cast<int64_t>(v.name.size() + v.data.size());
        return true;
    });
    return size;
}

std::wstring NoTrailingSlash(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// An empty path stays empty, so that a name appended to it is still relative to the root and does
// not begin with a backslash. Several trailing backslashes become one.
std::wstring WithSlash(const std::wstring& path) { return path.empty() ? path : NoTrailingSlash(path) + L"\\"; }

std::wstring Join(const std::wstring& path, const std::wstring& name) {
    return path.empty() ? name : NoTrailingSlash(path) + L"\\" + name;
}

std::wstring LastComponent(const std::wstring& path) {
    const std::wstring trimmed = NoTrailingSlash(path);
    const size_t slash = trimmed.rfind(L'\\');
    return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

// The path with its WOW6432Node components left out, so that the rules see
// the 32-bit view's keys as the 64-bit ones they mirror.
std::wstring LookThrough(const std::wstring& path) {
    // The added backslashes at both ends let the first and last components be matched like the
    // others. Software\Wow6432Node\Microsoft becomes \SOFTWARE\MICROSOFT\.
    std::wstring text = L"\\" + UpperAscii(path) + L"\\";
    // The text searched for has 13 characters and 12 are erased: the closing backslash stays to
    // separate the neighbours, and the search starts again until no such component is left.
    for (size_t at; (at = text.find(L"\\WOW6432NODE\\")) != std::wstring::npos;) text.erase(at, 12);
    return text;
}

// Expects the result of LookThrough. The backslashes around the part make it match whole
// components, so Software\Microsoft is not found in Software\Microsoft Games; a match may lie
// anywhere in the path, so keys below the named one count too.
bool Contains(const std::wstring& lookedThrough, const wchar_t* part) {
    return lookedThrough.find(UpperAscii(std::wstring(L"\\") + part + L"\\")) != std::wstring::npos;
}

bool OneOf(const std::wstring& name, std::initializer_list<const wchar_t*> list) {
    for (const wchar_t* item : list)
        if (EqualsNoCase(name, item)) return true;
    return false;
}

// The locations a group reads: the key as given, the same key in the 32-bit
// view (when it is a different key there) and, for per-user areas, the user's.
struct Location {
    HKEY root;
    std::wstring path;
    // Handed to the file checks, so that a path found in the 32-bit part of the registry is also
    // judged as a 32-bit program would read it.
    bool view32;
};

std::vector<Location> BothViews(HKEY root, const std::wstring& path) {
    std::vector<Location> list{{root, path, IsWow6432Path(path)}};
    const std::wstring other = PathInOwnView(root, path, RegView::View32);
    // Without this comparison a path that is the same in both views would be scanned twice and its
    // entries listed twice.
    if (!EqualsNoCase(other, path)) list.push_back({root, other, true});
    return list;
}

// These numbers must agree with the switch in ItemRoot, which turns them back into roots. 255
// stands for no selector and makes ItemRoot look at the override and the group instead.
uint8_t SelectorOf(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return 0;
    if (root == HKEY_CURRENT_USER) return 1;
    if (root == HKEY_LOCAL_MACHINE) return 2;
    if (root == HKEY_USERS) return 3;
    return 255;
}

// A file named in the registry is missing: on a fixed drive, not found in
// this reading nor (32-bit view) in the 32-bit one.
bool FileMissing(const std::wstring& text, bool view32) {
    std::wstring path = Trim(text);
    if (path.find(L'%') != std::wstring::npos) {
        wchar_t expanded[2048];
        const DWORD n = ::ExpandEnvironmentStringsW(path.c_str(), expanded, static_cast<DWORD>(std::size(expanded)));
        // The returned length includes the terminating zero, and one larger than the buffer means
        // that the text did not fit. In that case, or on failure, the unexpanded text is kept.
        if (n > 0 && n <= std::size(expanded)) path = expanded;
    }
    // Only a full path with a drive letter can be judged here. Bare names, relative paths and
    // network paths count as not missing, so they give no reason to offer an entry.
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
    wchar_t root[] = {path[0], L':', L'\\', 0};
    // A file on a removable or network drive may only be out of reach for now, so its absence
    // there proves nothing.
    if (::GetDriveTypeW(root) != DRIVE_FIXED) return false;
    return ReportedNotFound(path, view32);
}

}  // namespace

std::vector<std::wstring> RegScanGroupCaptions() {
    std::vector<std::wstring> captions;
    for (const GroupRow& row : GroupTable()) captions.emplace_back(row.caption);
    return captions;
}

namespace {

std::vector<std::wstring> KeyParts(const std::wstring& keyPath) {
    std::vector<std::wstring> parts;
    for (size_t start = 0; start <= keyPath.size();) {
        size_t slash = keyPath.find(L'\\', start);
        if (slash == std::wstring::npos) slash = keyPath.size();
        if (slash > start) parts.push_back(keyPath.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Areas where no key is ever offered as empty: classes hives, shell-extension
// keys and policies.
bool InNeverEmptyArea(const std::vector<std::wstring>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::wstring& p = parts[i];
        // Windows loads a user's classes hive under HKEY_USERS as the user's SID followed by
        // _Classes, so the ending is tested and not the whole name. Since each component is looked
        // at, everything below such a key is covered as well.
        if (EndsWithNoCase(p, L"_Classes")) return true;
        if (i > 0 && EqualsNoCase(p, L"Classes") && EqualsNoCase(parts[i - 1], L"Software")) return true;
        if (i > 1 && EqualsNoCase(p, L"Classes") && EqualsNoCase(parts[i - 1], L"WOW6432Node") &&
            EqualsNoCase(parts[i - 2], L"Software"))
            return true;
        if (EqualsNoCase(p, L"shellex") || EndsWithNoCase(p, L"Handlers") || EndsWithNoCase(p, L"Handler")) return true;
        if (i > 0 && EqualsNoCase(p, L"Policies") && EqualsNoCase(parts[i - 1], L"Software")) return true;
    }
    return false;
}

}  // namespace

// Decides by the path alone and never opens the key; true means that it must not be offered even
// when it is empty. The path is relative to its root and must not begin with the root's name,
// because the number of parts is significant.
bool NeverEmptyKey(const std::wstring& keyPath) {
    const std::vector<std::wstring> parts = KeyParts(keyPath);
    // This also guarantees the two parts that the parent lookup further down needs.
    if (parts.size() <= 1) return true;   // a root's own children: hives, SIDs, SOFTWARE...
    if (InNeverEmptyArea(parts)) return true;
    const std::wstring& last = parts.back();
    if (IsGuidText(last)) return true;
    // Windows' own containers: autostart lists and the top-level keys that
    // Windows creates empty and reads by name.
    if (OneOf(last, {L"Run", L"RunOnce", L"RunOnceEx", L"RunServices", L"RunServicesOnce"})) return true;
    const std::wstring& parent = parts[parts.size() - 2];
    if ((EqualsNoCase(parent, L"Software") || EqualsNoCase(parent, L"WOW6432Node")) &&
        OneOf(last, {L"Clients", L"Microsoft", L"ODBC", L"RegisteredApplications", L"Registered Applications"}))
        return true;
    // Some of these, such as Programmable, Control and Insertable, are COM markers that say
    // something just by being present, so being empty does not make them useless.
    return OneOf(last, {L"Implemented Categories", L"Required Categories", L"Programmable", L"Control", L"Insertable",
                        L"WOW6432Node", L"Classes"});
}

TRegScanTask::TRegScanTask(HWND owner) : TCleanerTask(owner) {
    GroupIndex = 255;
    BackupFolder = DefaultBackupSetFolder();
    uint8_t index = 0;
    for (GroupRow& row : GroupTable()) {
        // Each group lives in its own allocation, so the Group pointer kept in its items stays
        // valid while the Groups vector grows.
        auto g = std::make_unique<tAG_ScanRegData>();
        g->Index = index++;
        g->Caption = row.caption;
        g->Root = row.root;
        g->Keys = std::move(row.keys);
        g->ScanProc = row.proc;
        g->KeyItems = row.keyItems ? 1 : 0;
        g->DefaultEstimate = row.estimate;
        Groups.push_back(std::move(g));
    }
}

TRegScanTask::~TRegScanTask() = default;

// An index out of range is allowed here and in the three methods below: it gives an empty caption,
// false, no change or an empty list.
std::wstring TRegScanTask::GroupCaption(int group) const {
    return group >= 0 && group < GroupCount() ? Groups[group]->Caption : std::wstring();
}
bool TRegScanTask::GroupSelected(int group) const {
    return group >= 0 && group < GroupCount() && Groups[group]->Selected != 0;
}
void TRegScanTask::SelectGroup(int group, bool selected) {
    if (group >= 0 && group < GroupCount()) Groups[group]->Selected = selected ? 1 : 0;
}
// The pointers are borrowed. They end with the items, which ClearResult, a new Scan and
// RemovePlanned destroy, so a caller must fetch the list again after any of these.
std::vector<CleanerItemHeader*> TRegScanTask::GroupItems(int group) const {
    std::vector<CleanerItemHeader*> items;
    if (group < 0 || group >= GroupCount()) return items;
    for (const auto& item : Groups[group]->Items) items.push_back(item.get());
    return items;
}
CleanerItemText TRegScanTask::ItemText(const CleanerItemHeader& header) const {
    // The cast is unchecked, so the header must be one of this task's own items, as handed out by
    // GroupItems.
    const auto& item = static_cast<const tAG_KeyData&>(header);
    return {ItemKeyText(item), item.Name};
}

// The selector is tried first, then the override, then the root of the item's group. Most scanning
// methods leave selector and override at their defaults; those that also search another root must
// pass it on, or the item would be looked up and deleted under the group's root.
HKEY TRegScanTask::ItemRoot(const tAG_KeyData& item) const {
    switch (item.RootSelector) {
        case 0: return HKEY_CLASSES_ROOT;
        case 1: return HKEY_CURRENT_USER;
        case 2: return HKEY_LOCAL_MACHINE;
        case 3: return HKEY_USERS;
        default: break;
    }
    if (item.RootOverride) return item.RootOverride;
    return item.Group ? item.Group->Root : nullptr;
}

std::wstring TRegScanTask::ItemKeyText(const tAG_KeyData& item) const {
    return RootKeyName(ItemRoot(item)) + L"\\" + NoTrailingSlash(item.Key);
}

// One hit in the machine's 64-bit view, its 32-bit view or the user's classes is enough. A class
// registered in only one of them therefore keeps the entries that refer to it in the others.
bool TRegScanTask::ClassExists(const std::wstring& subPath) const {
    if (subPath.empty()) return false;
    const std::wstring machine = WithSlash(ClassesKey) + subPath;
    return RegKeyExists(HKEY_LOCAL_MACHINE, machine, RegView::View64) ||
           RegKeyExists(HKEY_LOCAL_MACHINE, machine, RegView::View32) ||
           RegKeyExists(HKEY_CURRENT_USER, WithSlash(UserClassesKey) + subPath);
}

// The index is ignored: the results of all groups go, including those of groups that the coming
// scan will not run.
void TRegScanTask::ClearResult(int /*groupIndex*/) {
    TBasicScanTask::ClearResult(-1);
    for (auto& g : Groups) g->Items.clear();
}

void TRegScanTask::DoTimer() { TBasicScanTask::DoTimer(); }

// True asks the scan to stop. Methods that call it inside a ForEachValue visitor can only end that
// loop by returning false, so they carry the wish out in a flag when more work would follow.
bool TRegScanTask::Report(const std::wstring& text) { return ScanInterActRouter(text.c_str(), false); }

// Builds an item and either stores it in the group or drops it without a word. Callers have
// already judged the entry; what is left here are the rules that depend on the place and on the
// exclusions.
void TRegScanTask::AddItem(tAG_ScanRegData& group, const std::wstring& key, const std::wstring& name, int64_t size,
                           HKEY rootOverride, uint8_t rootSelector) {
    // The first three groups walk wide trees and would meet places that have their own group or
    // must stay. Only the key that directly holds the value is tested, after the 32-bit component
    // is taken out, so the same rule serves both views and the users' hives.
    if (group.Index <= 2 && !group.KeyItems) {
        const std::wstring seen = LookThrough(key);
        const std::wstring last = LastComponent(key);
        if (OneOf(last, {L"Shell Folders", L"User Shell Folders"}) &&
            Contains(seen, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"))
            return;
        // Areas that other groups judge with their own rules, in every view and hive.
        if (OneOf(last, {L"Help", L"HTML Help"}) && Contains(seen, L"SOFTWARE\\Microsoft\\Windows")) return;
        if (OneOf(last, {L"Uninstall", L"App Paths", L"SharedDlls"}) &&
            Contains(seen, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion"))
            return;
        if (EqualsNoCase(last, L"Fonts") && Contains(seen, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")) return;
    }
    auto item = std::make_unique<tAG_KeyData>();
    item->GroupIndex = group.Index;
    item->RootSelector = rootSelector;
    // The field has 32 bits, so a larger sum is cut to its maximum. FoundSize is raised by this
    // stored figure, and RemovePlanned takes off the same one, which keeps the total in step.
    item->Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    item->RootOverride = rootOverride;
    // Must be set before ItemKeyText is called below, since an item without selector or override
    // takes its root from the group.
    item->Group = &group;
    item->Key = NoTrailingSlash(key);
    item->Name = name;
    const std::wstring keyText = ItemKeyText(*item);
    // An exclusion can match the key or, for value items, the key with the value's name added. The
    // item is dropped before it is counted, so excluded entries do not show up in ItemCount or
    // FoundSize.
    if (Exclusions.Excludes(keyText) || (!group.KeyItems && Exclusions.Excludes(keyText + L"\\" + name))) return;
    ++ItemCount;
    FoundSize += item->Size;
    group.Items.push_back(std::move(item));
}

// ---------------------------------------------------------------- scan

void TRegScanTask::Scan(TScanCallback callback) {
    TBasicScanTask::Scan(std::move(callback));
    ClearResult(-1);
    std::vector<EstimateEntry> entries;
    // Each entry points at the group's own WorkCount: loading writes there and saving reads from
    // there, so one list serves both ends of the run.
    for (auto& g : Groups) entries.push_back({g->Caption, &g->WorkCount});
    const bool loaded = LoadEstimateProgress(entries, Estimates);
    for (auto& g : Groups) {
        // Has to be taken before WorkCount is set to 0 below, because loading has put the saved
        // figure there. Without saved figures the built-in one is raised by a fifth, so 7308
        // becomes 8770.
        g->EstimateCount = loaded ? g->WorkCount
                                  : static_cast<int32_t>(std::nearbyint(static_cast<double>(g->DefaultEstimate) * 1.2));
        // Only a selected group starts counting from 0. The others keep their loaded count, so
        // saving at the end does not lose it.
        if (g->Selected) {
            ProgressTotal += g->EstimateCount;
            g->WorkCount = 0;
        }
    }
    GroupIndex = 255;
    InitPathTables(OwnerHandle);
    for (size_t i = 0; i < Groups.size(); ++i) {
        tAG_ScanRegData& g = *Groups[i];
        if (!g.Selected) continue;
        StageText = g.Caption;
        GroupIndex = g.Index;
        g.Items.clear();
        try {
            if (g.ScanProc) (this->*g.ScanProc)(g);
        } catch (...) {
            // One group's failure ends that group only.
        }
        if (Cancelled) {
            // A partial count would spoil the next estimate: keep the old ones.
            for (size_t j = i; j < Groups.size(); ++j) Groups[j]->WorkCount = Groups[j]->EstimateCount;
            break;
        }
    }
    SaveEstimateProgress(entries, Estimates);
    EndTask(Callback);
}

// Groups 0 to 2: every value of the tree whose name or text names a missing file.
void TRegScanTask::ScanLocalHostSetting(tAG_ScanRegData& group) {
    for (const std::wstring& k : group.Keys) {
        KeyHandle key = OpenKey(group.Root, NoTrailingSlash(k));
        if (!key) continue;
        bool stop = false;
        WalkSettings(group, key.get(), NoTrailingSlash(k), stop);
        if (stop) return;
    }
}

// Handles the values of one key first and then each subkey by recursion, with one open handle per
// level. The path is used for messages, rules and items only; children are opened from the
// parent's handle.
void TRegScanTask::WalkSettings(tAG_ScanRegData& group, HKEY key, const std::wstring& path, bool& stopWalk) {
    KeyCounts counts;
    if (!QueryCounts(key, counts)) return;
    group.WorkCount += static_cast<int32_t>(counts.subkeys + counts.values);
    const bool view32 = IsWow6432Path(path);
    std::wstring text;
    ForEachValue(key, [&](const ValueRead& v) {
        if (Report(path + L": " + v.name)) {
            stopWalk = true;
            return false;
        }
        // The name is judged first and the text only if the name gives no reason, so one value
        // makes at most one item. The sizes differ: a 20-character name counts 60, while a
        // 20-character text stored in 42 bytes counts 82.
        if (JudgePathText(v.name, view32).missing) {
            AddItem(group, path, v.name, 3 * static_cast<int64_t>(v.name.size()));
        } else if (ValueText(v, text) && JudgePathText(text, view32).missing) {
            AddItem(group, path, v.name, 2 * static_cast<int64_t>(text.size()) + static_cast<int64_t>(v.data.size()));
        }
        return true;
    }, &counts);
    if (stopWalk) return;

    const std::wstring parent = LookThrough(path);
    const bool explorer = Contains(parent, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer");
    const bool internetExplorer = Contains(parent, L"Software\\Microsoft\\Internet Explorer");
    const bool currentVersion = Contains(parent, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    const bool classes = Contains(parent, L"SOFTWARE\\Classes");
    const bool underWow = EqualsNoCase(LastComponent(path), L"WOW6432Node");
    // Decides whether the Explorer history lists and TypedURLs are left out. Group 0 always leaves
    // them out, group 1 only when group 0 is not selected, and group 2 never does.
    const bool privacySkips = group.Index == 0 || (group.Index == 1 && !Groups[0]->Selected);
    for (const std::wstring& name : SubkeyList(key)) {
        const std::wstring child = Join(path, name);
        if (Report(child)) return;
        if (privacySkips && explorer &&
            OneOf(name, {L"FileExts", L"RecentDocs", L"Doc Find Spec MRU", L"FindComputerMRU", L"ComDlg32", L"RunMRU",
                         L"StreamMRU"}))
            continue;
        if (privacySkips && internetExplorer && EqualsNoCase(name, L"TypedURLs")) continue;
        if (currentVersion && EqualsNoCase(name, L"Uninstall")) continue;
        // Group 3 judges these three with rules of its own, so the machine walk stays out of them.
        if (group.Index == 2 && classes && OneOf(name, {L"CLSID", L"Interface", L"TypeLib"})) continue;
        // "WOW6432Node\Classes" is the 32-bit classes key again, reached as "Classes\Wow6432Node".
        if (underWow && EqualsNoCase(name, L"Classes")) continue;
        // A subkey that cannot be opened is passed over with everything below it, and the walk
        // goes on with the next one.
        KeyHandle sub = OpenKey(key, name, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
        if (!sub) continue;
        WalkSettings(group, sub.get(), child, stopWalk);
        if (stopWalk) return;
    }
}

// Group 3: class registrations whose server entry is empty or names a type
// library found nowhere; empty type-library help folders; interfaces whose type
// library is found nowhere.
void TRegScanTask::ScanVoidActiveX(tAG_ScanRegData& group) {
    // The three keys are used by position: classes, type libraries, interfaces.
    if (group.Keys.size() < 3) return;
    for (int view = 0; view < 2; ++view) {
        const RegView v = view == 0 ? RegView::View64 : RegView::View32;
        const std::wstring k1 = WithSlash(PathInOwnView(group.Root, group.Keys[0], v));
        const std::wstring k2 = WithSlash(PathInOwnView(group.Root, group.Keys[1], v));
        const std::wstring k3 = WithSlash(PathInOwnView(group.Root, group.Keys[2], v));
        if (view == 1 && EqualsNoCase(k1, WithSlash(group.Keys[0]))) break;   // one view only here
        if (KeyHandle classes = OpenKey(group.Root, k1)) {
            const auto names = SubkeyList(classes.get());
            group.WorkCount += static_cast<int32_t>(names.size());
            for (const std::wstring& c : names) {
                if (Report(k1 + c)) return;
                // Only a blank entry or an unknown type library is a reason here; a server path is
                // not checked against the disk.
                for (const wchar_t* server : {L"InprocServer", L"LocalServer32", L"InprocServer32", L"TypeLib"}) {
                    KeyHandle s = OpenKey(classes.get(), c + L"\\" + server, KEY_QUERY_VALUE);
                    if (!s) continue;
                    DWORD size = 0;
                    const auto value = DefaultString(s.get(), &size);
                    if (!value) continue;
                    const std::wstring t = Trim(*value);
                    const bool invalid = t.empty() || (EqualsNoCase(server, L"TypeLib") && !ClassExists(L"TypeLib\\" + t));
                    // The item is the server subkey, not the class above it. Since this group
                    // removes whole keys, the name passed here is only text to show.
                    if (invalid) AddItem(group, k1 + c + L"\\" + server, t, size);
                }
            }
        }
        if (KeyHandle libraries = OpenKey(group.Root, k2)) {
            const auto names = SubkeyList(libraries.get());
            group.WorkCount += static_cast<int32_t>(names.size());
            for (const std::wstring& l : names) {
                if (Report(k2 + l)) return;
                KeyHandle lib = OpenKey(libraries.get(), l);
                if (!lib) continue;
                for (const std::wstring& ver : SubkeyList(lib.get())) {
                    KeyHandle help = OpenKey(lib.get(), ver + L"\\HELPDIR", KEY_QUERY_VALUE);
                    if (!help) continue;
                    DWORD type = 0;
                    // Asks only whether a default value exists. The text alone could not tell,
                    // because it is also absent for a value of another type, and such a folder
                    // must not be offered as empty.
                    const LONG rc = ::RegQueryValueExW(help.get(), nullptr, nullptr, &type, nullptr, nullptr);
                    const auto text = DefaultString(help.get());
                    if (rc == ERROR_FILE_NOT_FOUND || (text && Trim(*text).empty()))
                        AddItem(group, k2 + l + L"\\" + ver + L"\\HELPDIR", L"", 14);
                }
            }
        }
        if (KeyHandle interfaces = OpenKey(group.Root, k3)) {
            const auto names = SubkeyList(interfaces.get());
            group.WorkCount += static_cast<int32_t>(names.size());
            for (const std::wstring& i : names) {
                if (Report(k3 + i)) return;
                KeyHandle lib = OpenKey(interfaces.get(), i + L"\\TypeLib", KEY_QUERY_VALUE);
                if (!lib) continue;
                const auto t = DefaultString(lib.get());
                if (t && !ClassExists(L"TypeLib\\" + *t))
                    AddItem(group, k3 + i + L"\\TypeLib", L"", static_cast<int64_t>(t->size()));
            }
        }
    }
}

// Group 4: shared-DLL counts of files that are gone, or counted down to 0.
void TRegScanTask::ScanVoidShareDll(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    for (const Location& at : BothViews(group.Root, group.Keys[0])) {
        KeyHandle key = OpenKey(at.root, NoTrailingSlash(at.path), KEY_QUERY_VALUE);
        if (!key) continue;
        KeyCounts counts;
        if (QueryCounts(key.get(), counts)) group.WorkCount += static_cast<int32_t>(counts.values);
        bool stop = false;
        ForEachValue(key.get(), [&](const ValueRead& v) {
            if (Report(WithSlash(at.path) + L" :" + v.name)) {
                stop = true;
                return false;
            }
            // Stays -1 when the data cannot be read as a number, and then only a missing file can
            // make the entry an item.
            int64_t count = -1;
            if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
                int parsed = 0;
                if (ParseIntegerText(Trim(RegBytesToString(v.data)), parsed)) count = parsed;
            } else if ((v.type == REG_DWORD || v.type == REG_BINARY) && v.data.size() >= 4) {
                // Takes the first four bytes as a signed number, so the bytes 01 00 00 00 are 1.
                // The length test before it keeps the read inside the data; further bytes of a
                // binary value are ignored.
                count = *reinterpret_cast<const int32_t*>(v.data.data());
            }
            const std::wstring ext = UpperAscii(ExtractFileExt(v.name));
            // Entries for drivers and for names with these two texts are kept whatever their count
            // or file says.
            if (ext == L".SYS" || ext == L".VXD" || FindNoCase(v.name, L"ITUNES") != std::wstring::npos ||
                FindNoCase(v.name, L"MSOE.DLL") != std::wstring::npos)
                return true;
            // A count of 0 is enough by itself, even when the file is still there. The value's
            // name is the path of the file, and only this value becomes an item.
            if (count == 0 || FileMissing(v.name, at.view32))
                AddItem(group, at.path, v.name, 2 * static_cast<int64_t>(v.name.size()) + v.data.size());
            return true;
        });
        if (stop) return;
    }
}

// Group 5: extensions that are empty or name a class found nowhere; classes
// whose only subkey names a missing class identifier; verbs whose command
// names a missing file.
void TRegScanTask::ScanVoidFileAssci(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    for (const Location& at : BothViews(group.Root, group.Keys[0])) {
        const std::wstring k = WithSlash(at.path);
        KeyHandle classes = OpenKey(at.root, k);
        if (!classes) continue;
        const auto names = SubkeyList(classes.get());
        group.WorkCount += static_cast<int32_t>(names.size());
        for (const std::wstring& e : names) {
            if (Report(k + e)) return;
            KeyHandle key = OpenKey(classes.get(), e, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
            if (!key) continue;
            if (!e.empty() && e[0] == L'.') {
                KeyCounts counts;
                if (!QueryCounts(key.get(), counts)) continue;
                const std::wstring d = Trim(ReadAsText(key.get(), nullptr));
                // Today's Windows registers many extensions with no default value:
                // only an empty key or a class found nowhere is invalid.
                const bool empty = counts.subkeys == 0 && counts.values == 0;
                // The default value of an extension names its class, so it is looked up directly
                // under the classes keys. Either reason offers the whole extension key.
                if (empty || (!d.empty() && !ClassExists(d)))
                    AddItem(group, k + e, L"", 2 * static_cast<int64_t>(e.size()) + OwnSize(key.get()));
                continue;
            }
            // These hold registrations and not file classes, so looking for verbs in them would
            // make no sense.
            if (OneOf(e, {L"CLSID", L"Interface", L"TypeLib", L"Wow6432Node", L"AppID", L"Installer"})) continue;
            const auto subkeys = SubkeyList(key.get());
            if (subkeys.size() == 1 && EqualsNoCase(subkeys[0], L"CLSID")) {
                KeyHandle clsid = OpenKey(key.get(), L"CLSID", KEY_QUERY_VALUE);
                const std::wstring id = clsid ? Trim(ReadAsText(clsid.get(), nullptr)) : std::wstring();
                // An identifier in braces has 32 digits, 4 hyphens and 2 braces, 38 characters in
                // all, with hyphens at 9, 14, 19 and 24. The length is tested first, which keeps
                // the indexes in range; text of another shape gives no reason to offer the class.
                const bool guidShaped = id.size() == 38 && id.front() == L'{' && id.back() == L'}' && id[9] == L'-' &&
                                        id[14] == L'-' && id[19] == L'-' && id[24] == L'-';
                if (guidShaped && !ClassExists(L"CLSID\\" + id))
                    AddItem(group, k + e, L"", 2 * static_cast<int64_t>(e.size()) + OwnSize(key.get()));
                continue;
            }
            KeyHandle shell = OpenKey(key.get(), L"Shell");
            if (!shell) continue;
            for (const std::wstring& verb : SubkeyList(shell.get())) {
                KeyHandle command = OpenKey(shell.get(), verb + L"\\Command", KEY_QUERY_VALUE);
                if (!command) continue;
                const std::wstring line = Trim(ReadAsText(command.get(), nullptr));
                // Only the Command key is offered, so the verb and its class stay.
                if (JudgePathText(line, at.view32).missing)
                    AddItem(group, k + e + L"\\Shell\\" + verb + L"\\Command", L"", 2 * static_cast<int64_t>(line.size()));
            }
        }
    }
}

// Group 6: context-menu handlers whose class is found nowhere.
void TRegScanTask::ScanVoidContextMenu(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    for (const Location& at : BothViews(group.Root, group.Keys[0])) {
        const std::wstring k = WithSlash(at.path);
        for (const wchar_t* x : {L"*", L"Directory", L"Drive", L"Folder"}) {
            if (Report(k + x)) return;
            const std::wstring handlers = k + x + L"\\shellex\\ContextMenuHandlers";
            KeyHandle list = OpenKey(at.root, handlers);
            if (!list) continue;
            for (const std::wstring& h : SubkeyList(list.get())) {
                KeyHandle handler = OpenKey(list.get(), h, KEY_QUERY_VALUE);
                if (!handler) continue;
                const std::wstring d = Trim(ReadAsText(handler.get(), nullptr));
                // A handler key either carries the class identifier as its own name or has a
                // friendly name and the identifier as its default value. The name is preferred,
                // and a handler with neither is offered as well.
                const std::wstring id = IsGuidText(h) ? h : IsGuidText(d) ? d : std::wstring();
                if (!id.empty() && ClassExists(L"CLSID\\" + id)) continue;
                AddItem(group, handlers + L"\\" + h, L"", 2 * static_cast<int64_t>(h.size()) + OwnSize(handler.get()));
            }
        }
    }
}

// Group 7: start-menu order entries for folders that no start menu holds.
void TRegScanTask::ScanStrtMenuStrtUpPrgr(tAG_ScanRegData& group) {
    std::vector<std::wstring> folders;
    for (int csidl : {CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
        const std::wstring f = SpecialFolder(csidl);
        if (!f.empty()) folders.push_back(ExcludeTrailingBackslash(f));
    }
    // With no folder to compare against, nowhere would stay true below and each entry would be
    // offered.
    if (folders.empty()) return;
    for (const std::wstring& k : group.Keys) {
        KeyHandle key = OpenKey(group.Root, NoTrailingSlash(k));
        if (!key) continue;
        const auto names = SubkeyList(key.get());
        group.WorkCount += static_cast<int32_t>(names.size());
        for (const std::wstring& s : names) {
            const std::wstring path = Join(k, s);
            if (Report(path)) return;
            bool nowhere = true;
            // One start-menu folder that may still hold the entry is enough to keep it, and the
            // remaining folders are then not asked.
            for (const std::wstring& f : folders) nowhere = nowhere && ReportedNotFound(f + L"\\" + s);
            if (!nowhere) continue;
            KeyHandle sub = OpenKey(key.get(), s, KEY_QUERY_VALUE);
            AddItem(group, path, L"", 2 * static_cast<int64_t>(s.size()) + (sub ? OwnSize(sub.get()) : 0));
        }
    }
}

// Group 8: help-file entries whose file is gone.
void TRegScanTask::ScanVoidHelpItem(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    for (const Location& at : BothViews(group.Root, group.Keys[0])) {
        for (const wchar_t* x : {L"Help", L"HTML Help"}) {
            const std::wstring path = WithSlash(at.path) + x;
            KeyHandle key = OpenKey(at.root, path, KEY_QUERY_VALUE);
            if (!key) continue;
            KeyCounts counts;
            if (QueryCounts(key.get(), counts)) group.WorkCount += static_cast<int32_t>(counts.values);
            bool stop = false;
            std::wstring text;
            ForEachValue(key.get(), [&](const ValueRead& v) {
                if (Report(path + L"\\" + v.name)) {
                    stop = true;
                    return false;
                }
                if (!ValueText(v, text)) return true;
                const std::wstring folder = ExcludeTrailingBackslash(Trim(text));
                if (FileMissing(folder + L"\\" + v.name, at.view32))
                    AddItem(group, path, v.name, static_cast<int64_t>(v.name.size() + 1 + folder.size()));
                return true;
            });
            if (stop) return;
        }
    }
}

// Group 9: font entries whose file is gone.
void TRegScanTask::ScanVoidFontEntry(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    const std::wstring k = NoTrailingSlash(group.Keys[0]);
    KeyHandle key = OpenKey(group.Root, k, KEY_QUERY_VALUE);
    if (!key) return;
    KeyCounts counts;
    if (QueryCounts(key.get(), counts)) group.WorkCount += static_cast<int32_t>(counts.values);
    std::wstring text;
    ForEachValue(key.get(), [&](const ValueRead& v) {
        if (Report(k + L": " + v.name)) return false;
        if (!ValueText(v, text)) return true;
        const PathJudgement j = JudgePathText(text, false);
        // Font entries often hold a bare file name, which belongs to the Fonts folder: arial.ttf
        // is looked for there. When a path was found in the text, its own judgement is used.
        const bool missing = j.found ? j.missing : FileMissing(WindowsFolder() + L"\\Fonts\\" + Trim(text), false);
        if (missing) AddItem(group, k, v.name, static_cast<int64_t>(v.name.size() + v.data.size()));
        return true;
    });
}

// Group 10: application paths whose program is gone (machine, 32-bit view and user).
void TRegScanTask::ScanValidAppPath(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    std::vector<Location> places = BothViews(group.Root, group.Keys[0]);
    places.push_back({HKEY_CURRENT_USER, group.Keys[0], false});
    for (const Location& at : places) {
        const std::wstring k = WithSlash(at.path);
        KeyHandle list = OpenKey(at.root, k);
        if (!list) continue;
        const auto names = SubkeyList(list.get());
        group.WorkCount += static_cast<int32_t>(names.size());
        for (const std::wstring& a : names) {
            if (Report(k + a)) return;
            KeyHandle app = OpenKey(list.get(), a, KEY_QUERY_VALUE);
            if (!app) continue;
            std::wstring target = Trim(ReadAsText(app.get(), nullptr));
            if (target.empty()) {
                // Without a default value the program's folder is judged in its place; the added
                // backslash marks it as a folder. An entry with neither is left alone.
                target = Trim(ReadAsText(app.get(), L"Path"));
                if (!target.empty()) target += L"\\";
            }
            if (target.empty() || !JudgePathText(target, at.view32).missing) continue;
            // An item under the group's own root needs no root of its own. The user's entries do,
            // or they would be shown and deleted under the machine's root.
            AddItem(group, k + a, L"", static_cast<int64_t>(a.size()) + OwnSize(app.get()),
                    at.root == group.Root ? nullptr : at.root, at.root == group.Root ? 255 : SelectorOf(at.root));
        }
    }
}

// Group 11: empty keys directly under the machine's and the user's software keys.
void TRegScanTask::ScanVoidProgrItem(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    std::vector<Location> places = BothViews(HKEY_LOCAL_MACHINE, group.Keys[0]);
    places.push_back({HKEY_CURRENT_USER, group.Keys[0], false});
    for (const Location& at : places) {
        const std::wstring k = WithSlash(at.path);
        KeyHandle list = OpenKey(at.root, k);
        if (!list) continue;
        const auto names = SubkeyList(list.get());
        group.WorkCount += static_cast<int32_t>(names.size());
        for (const std::wstring& s : names) {
            if (Report(k + s)) return;
            KeyHandle sub = OpenKey(list.get(), s, KEY_QUERY_VALUE);
            KeyCounts counts;
            // A key that cannot be opened or counted is not known to be empty, so it is passed
            // over like one with content.
            if (!sub || !QueryCounts(sub.get(), counts) || counts.subkeys || counts.values) continue;
            if (NeverEmptyKey(k + s)) continue;
            AddItem(group, k + s, L"", 2 * static_cast<int64_t>(s.size()), at.root, SelectorOf(at.root));
        }
    }
}

// Group 12: uninstall entries whose uninstaller is gone (machine, 32-bit view
// and user), and program-size cache entries of programs no longer registered.
void TRegScanTask::ScanVoidInstInfo(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    std::vector<Location> places = BothViews(group.Root, group.Keys[0]);
    places.push_back({HKEY_CURRENT_USER, group.Keys[0], false});
    std::set<std::wstring> remembered;
    const std::wstring arp = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Management\\ARPCache\\";
    if (KeyHandle cache = OpenKey(group.Root, arp)) {
        for (const std::wstring& a : SubkeyList(cache.get())) {
            // Cache entries named by an identifier are treated as registered without a lookup and
            // so are never offered. Others need a matching uninstall key in at least one of the
            // places.
            bool registered = IsGuidText(a);
            for (const Location& at : places) registered = registered || RegKeyExists(at.root, WithSlash(at.path) + a);
            if (registered) continue;
            KeyHandle sub = OpenKey(cache.get(), a, KEY_QUERY_VALUE);
            AddItem(group, arp + a, L"", 2 * static_cast<int64_t>(a.size()) + (sub ? OwnSize(sub.get()) : 0));
            remembered.insert(UpperAscii(a));
        }
    }
    for (const Location& at : places) {
        const std::wstring k = WithSlash(at.path);
        KeyHandle list = OpenKey(at.root, k);
        if (!list) continue;
        const auto names = SubkeyList(list.get());
        group.WorkCount += static_cast<int32_t>(names.size());
        for (const std::wstring& u : names) {
            if (remembered.count(UpperAscii(u))) continue;
            if (Report(k + u)) return;
            KeyHandle entry = OpenKey(list.get(), u, KEY_QUERY_VALUE);
            if (!entry) continue;
            const std::wstring command = ReadAsText(entry.get(), L"UninstallString");
            // An entry without an uninstall command gives nothing to judge and stays. In this
            // group a missing uninstaller offers the whole uninstall key, although the item is
            // shown with the value's name.
            if (command.empty() || !JudgePathText(command, at.view32).missing) continue;
            AddItem(group, k + u, L"UninstallString", static_cast<int64_t>(u.size()) + OwnSize(entry.get()),
                    at.root == group.Root ? nullptr : at.root, at.root == group.Root ? 255 : SelectorOf(at.root));
        }
    }
}

// Group 13: which service entries to judge is not settled; it finds nothing.
void TRegScanTask::ScanVoidSysService(tAG_ScanRegData& /*group*/) {}

// Group 14: every entry of Explorer's most-recently-used lists.
void TRegScanTask::ScanVoidHistoryLst(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    const std::wstring k = WithSlash(group.Keys[0]);
    for (const wchar_t* x : {L"RecentDocs", L"Doc Find Spec Mru", L"FindComputerMru", L"ComDlg32\\LastVisitedMRU",
                             L"ComDlg32\\OpenSaveMRU", L"StreamMRU", L"RunMru"}) {
        const std::wstring path = k + x;
        KeyHandle key = OpenKey(group.Root, path);
        if (!key) continue;
        KeyCounts counts;
        if (QueryCounts(key.get(), counts)) group.WorkCount += static_cast<int32_t>(counts.values);
        bool stop = false;
        ForEachValue(key.get(), [&](const ValueRead& v) {
            if (Report(path + L": " + v.name)) {
                stop = true;
                return false;
            }
            // Nothing is judged here: being in one of these lists is reason enough. The keys
            // themselves stay, as the group's items are single values.
            AddItem(group, path, v.name, 2 * static_cast<int64_t>(v.name.size()) + v.data.size());
            return true;
        });
        if (stop) return;
        const auto names = SubkeyList(key.get());
        group.WorkCount += static_cast<int32_t>(names.size());
        for (const std::wstring& s : names) {
            const std::wstring subPath = path + L"\\" + s;
            if (Report(subPath)) return;
            KeyHandle sub = OpenKey(key.get(), s, KEY_QUERY_VALUE);
            if (!sub) continue;
            // Goes one level down and no further. The callback is asked once per subkey, not for
            // each value in it.
            ForEachValue(sub.get(), [&](const ValueRead& v) {
                AddItem(group, subPath, v.name, 2 * static_cast<int64_t>(v.name.size()) + v.data.size());
                return true;
            });
        }
    }
}

// Group 15: per-user extension keys whose "open with" list is empty.
void TRegScanTask::ScanVoidFileExt(tAG_ScanRegData& group) {
    if (group.Keys.empty()) return;
    const std::wstring k = WithSlash(group.Keys[0]);
    KeyHandle list = OpenKey(group.Root, k);
    if (!list) return;
    const auto names = SubkeyList(list.get());
    group.WorkCount += static_cast<int32_t>(names.size());
    for (const std::wstring& e : names) {
        if (Report(k + e)) return;
        KeyHandle ext = OpenKey(list.get(), e, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
        if (!ext) continue;
        KeyHandle openWith = OpenKey(ext.get(), L"OpenWithList", KEY_QUERY_VALUE);
        KeyCounts own, listCounts;
        // Only the list's values are counted. If it is missing or cannot be read, the extension is
        // left as it is.
        if (!openWith || !QueryCounts(openWith.get(), listCounts) || listCounts.values) continue;
        AddItem(group, k + e + L"\\OpenWithList", L"", 24);
        // The list was just opened as a subkey, so no values and exactly one subkey mean that the
        // extension holds nothing else. Then the extension's own key is offered as a second item.
        if (QueryCounts(ext.get(), own) && own.values == 0 && own.subkeys == 1)
            AddItem(group, k + e, L"", 2 * static_cast<int64_t>(e.size()));
    }
}

// Group 16: keys with neither values nor subkeys anywhere under the users' hives.
void TRegScanTask::ScanEmptyRegKey(tAG_ScanRegData& group) {
    for (const std::wstring& k : group.Keys) {
        KeyHandle key = OpenKey(group.Root, NoTrailingSlash(k));
        if (!key) continue;
        if (WalkEmpty(group, group.Root, key.get(), NoTrailingSlash(k))) return;
    }
}

// Goes depth first and returns true only when the scan is to stop, a result that each level passes
// straight up. False means that this branch is done, whether or not something was found.
bool TRegScanTask::WalkEmpty(tAG_ScanRegData& group, HKEY root, HKEY key, const std::wstring& path) {
    if (Report(path)) return true;
    const std::wstring upper = UpperAscii(path);
    for (const wchar_t* never : {L"S-1-5-20\\SOFTWARE\\CLASSES", L"S-1-5-19_CLASSES", L"S-1-5-19\\SOFTWARE\\CLASSES",
                                 L"S-1-5-20_CLASSES"})
        if (upper == never) return false;
    // Nothing in a classes hive, below a shell-extension key or in policies is
    // ever offered: no need to walk there.
    if (InNeverEmptyArea(KeyParts(path))) return false;
    KeyCounts counts;
    if (!QueryCounts(key, counts)) return false;
    group.WorkCount += static_cast<int32_t>(counts.subkeys);
    if (counts.subkeys == 0 && counts.values == 0) {
        // Only a key that is empty right now is offered. A parent holding nothing but empty
        // subkeys still counts as filled and can turn up in a later scan, once those are gone. An
        // empty path is the root itself and is never offered.
        if (!path.empty() && !NeverEmptyKey(path))
            AddItem(group, path, L"", 2 * static_cast<int64_t>(path.size()), root == group.Root ? nullptr : root);
        return false;
    }
    for (const std::wstring& name : SubkeyList(key)) {
        KeyHandle sub = OpenKey(key, name, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
        if (!sub) continue;
        if (WalkEmpty(group, root, sub.get(), Join(path, name))) return true;
    }
    return false;
}

}  // namespace kestrel
