/*
 * Turns a picked path into the record and text the wizard shows, decides which files a type filter
 * lists, decodes toolbar button bytes, runs a program's own uninstaller and words the outcome of a
 * removal. The functions hold no changing state: they work from their arguments and read the disk
 * or registry at the moment of the call. For the report, KeptOf first gathers what the removal
 * kept, in the same normal form that the found items are then compared in. A found item counts as
 * cleaned when none of its paths or entries meets a kept one.
 */
#include "removal/advanced_target.h"

#include <algorithm>
#include <cwctype>

#include "core/path_policy.h"
#include "inventory/uninstall_runner.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/removal_report.h"

namespace kestrel {

namespace {

// Works on one wchar_t at a time, so the length never changes. Both sides of an extension
// comparison must pass through here.
std::wstring Upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Strips spaces and tabs only; line breaks stay. For "  .TXT " first is 2 and last is 5, so four
// characters from index 2 are returned.
std::wstring Trim(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    // Blank or empty text ends here, because substr with npos as its start would throw.
    if (first == std::wstring::npos) return {};
    const size_t last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

// A missing key, a missing default value and an empty default value all come back as empty text,
// so callers test for empty alone. The guard on an empty name matters because opening an empty
// subkey yields HKEY_CLASSES_ROOT itself.
std::wstring DefaultValueOf(const std::wstring& key) {
    if (key.empty()) return {};
    auto opened = RegKey::Open(HKEY_CLASSES_ROOT, key, KEY_READ);
    if (!opened) return {};
    return opened->ReadString(L"").value_or(L"");
}


}  // namespace

bool IsRefusedTarget(const std::wstring& path, const std::wstring& ownExe) {
    // An empty path is not refused here; ReadTarget turns it down with nullopt instead.
    if (path.empty()) return false;
    // ownExe may be empty; the loop below skips empty entries, so the list needs no special case
    // for it.
    std::vector<std::wstring> refused{ownExe, WindowsFolder() + L"\\explorer.exe"};
    for (const wchar_t* name : {L"\\smss.exe", L"\\csrss.exe", L"\\lsass.exe", L"\\svchost.exe", L"\\services.exe",
                                L"\\winlogon.exe"})
        refused.push_back(SystemFolder() + name);
    const std::wstring canonical = CanonicalPath(path);
    for (const auto& r : refused)
        if (!r.empty() && CanonicalEquals(canonical, CanonicalPath(r))) return true;
    return false;
}

std::optional<AdvancedTarget> ReadTarget(const std::wstring& path) {
    if (path.empty() || !PathExists(path)) return std::nullopt;
    AdvancedTarget target;
    // ResolvedTarget starts as the pick itself, so it is filled even when no shortcut is involved
    // or the link leads nowhere.
    target.TargetPath = path;
    target.ResolvedTarget = path;
    target.TargetName = ProgramNameOfPath(path);
    // The FileExists test keeps a folder whose name ends in ".lnk" from being resolved as a
    // shortcut.
    if (FileExists(path) && Upper(ExtractFileExt(path)) == L".LNK") {
        const ShortcutTarget link = ResolveShortcut(path);
        // Wine's resolver says yes to missing targets: only an existing one counts.
        if (link.state != -1 && !link.target.empty() && PathExists(link.target)) target.ResolvedTarget = link.target;
    }
    return target;
}

std::wstring DescribeTarget(const std::wstring& path) {
    std::wstring text;
    VersionInfo info;
    // ReadVersionInfo is reached for existing files only, and info may be used only while
    // hasVersion is true.
    const bool hasVersion = FileExists(path) && ReadVersionInfo(path, L"", info);
    if (hasVersion && !info.CompanyName.empty())
        text = L"Publisher: " + info.CompanyName;
    else if (hasVersion && !info.ProductName.empty())
        text = L"Product Name: " + info.ProductName;
    // Without a publisher or product name the type is looked up in two steps: the extension's key
    // names a type key, whose default value is the friendly name. When either step comes back
    // empty, text is still ".TXT " and becomes "TXT File" below. A file without an extension gives
    // a single space, which the blank test further down turns into empty text.
    if (text.empty() && FileExists(path)) {
        const std::wstring ext = Upper(ExtractFileExt(path));
        text = ext + L" ";
        const std::wstring typeKey = DefaultValueOf(Trim(text));
        if (!typeKey.empty()) {
            const std::wstring friendly = DefaultValueOf(typeKey);
            if (!friendly.empty()) text = friendly;
        }
        if (text.size() > 1 && text.find(L' ') != std::wstring::npos && text == ext + L" ")
            text = (ext.size() > 1 ? ext.substr(1) : std::wstring()) + L" File";
    }
    if (Trim(text).empty()) text = DirectoryExists(path) ? L"Target Location" : L"";
    if (hasVersion && !info.FileVersion.empty()) text += L"\r\nVersion: " + info.FileVersion;
    return text;
}

// The position in this list is the filter index, so kDefaultTypeFilter (2) and kAllFilesFilter (3)
// must be changed along with the order.
const std::vector<TypeFilter>& DiskTypeFilters() {
    static const std::vector<TypeFilter> filters{
        {L"Shortcuts(*.lnk)", L"*.lnk"},
        {L"Executable Files, Dll Files(*.exe; *.dll; *.ocx)", L"*.exe; *.dll; *.ocx"},
        {L"All Supported Files(*.lnk;*.exe; *.dll; *.ocx)", L"*.lnk; *.exe; *.dll; *.ocx"},
        {L"All Files(*.*)", nullptr},
    };
    return filters;
}

bool FilterShowsFile(int filterIndex, const std::wstring& fileName) {
    const auto& filters = DiskTypeFilters();
    // An index outside the list falls back to "All Files", so no file is hidden by a bad value.
    if (filterIndex < 0 || filterIndex >= static_cast<int>(filters.size())) filterIndex = kAllFilesFilter;
    const wchar_t* pattern = filters[filterIndex].patternText;
    if (!pattern) return true;
    const std::wstring ext = ExtractFileExt(fileName);
    // A bare "." is no extension; neither is a name that is all extension.
    if (ext.size() < 2 || ext.size() == fileName.size()) return false;
    // The extension must end at a separator of the pattern, so ".ex" is no match.
    const std::wstring hay = Upper(pattern), needle = Upper(ext);
    // In "*.LNK; *.EXE; *.DLL; *.OCX" the needle ".EX" is found at 8 and ends at 11, on an "E", so
    // it fails; ".EXE" ends at 12, on ";", and matches. The search goes on after a failed hit
    // because a full match may follow.
    for (size_t at = hay.find(needle); at != std::wstring::npos; at = hay.find(needle, at + 1)) {
        const size_t end = at + needle.size();
        if (end == hay.size() || hay[end] == L';' || hay[end] == L' ') return true;
    }
    return false;
}

// On 64-bit 4+4+1+1+6 puts dwData at 16, and two 8-byte fields end the record at 32. On 32-bit
// 4+4+1+1+2 gives 12, and two 4-byte fields give 20.
ButtonRecordLayout ButtonLayoutFor(bool process64) {
    // TBBUTTON: iBitmap, idCommand, fsState, fsStyle, reserved (6 bytes on
    // 64-bit, 2 on 32-bit), dwData, iString.
    return process64 ? ButtonRecordLayout{32, 16, 8} : ButtonRecordLayout{20, 12, 4};
}

uint64_t ButtonDataPointer(const std::vector<BYTE>& record, const ButtonRecordLayout& layout) {
    if (record.size() < layout.dataOffset + layout.pointerSize) return 0;
    // Zeroed first because a 32-bit layout copies just four bytes, which on little-endian Windows
    // fill the low half.
    uint64_t value = 0;
    memcpy(&value, record.data() + layout.dataOffset, layout.pointerSize);
    return value;
}

HWND WindowFromButtonData(const std::vector<BYTE>& data, const ButtonRecordLayout& layout) {
    if (data.size() < layout.pointerSize) return nullptr;
    uint64_t value = 0;
    memcpy(&value, data.data(), layout.pointerSize);
    // Window handles are 32-bit values in either bitness.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

// False means an empty command or a failed start. A wait ended through abort still returns true,
// so the result says nothing about whether the program was really uninstalled.
bool RunOwnUninstaller(const std::wstring& command, const StopFlag* abort) {
    if (command.empty()) return false;
    // Started visible (its questions must show) in a job, and waited for until
    // every process of it ended: uninstallers that relaunch from %TEMP% included.
    inventory::UninstallRunOptions options;
    options.CommandLine = inventory::ExpandCommand(command);
    options.Hidden = false;
    options.Stop = abort;
    // Pumping messages here lets the wizard's Abort button be clicked while this call is still on
    // the stack.
    options.OnWait = [] { PumpPendingMessages(); };
    const inventory::UninstallRunResult run = inventory::RunUninstaller(options);
    return run.Outcome != inventory::WaitOutcome::StartFailed;
}

namespace {

// The "|" keeps path and value name apart; without it path "A" with value "BC" and path "AB" with
// value "C" would give the same key.
std::wstring EntryKey(const std::wstring& path, const std::wstring& valueName) {
    return UpperAscii(path) + L"|" + UpperAscii(valueName);
}

// What the removal's report says was kept: registry entries by path and value,
// files by canonical path.
struct KeptItems {
    std::vector<std::wstring> registry;
    std::vector<std::wstring> files;
};

KeptItems KeptOf(const RemovalReport& report) {
    KeptItems kept;
    for (const RemovalItem& item : report.items) {
        if (item.status != RemovalStatus::Kept) continue;
        if (item.kind == RemovalItemKind::File) kept.files.push_back(CanonicalPath(item.path));
        else if (item.kind == RemovalItemKind::Registry) kept.registry.push_back(EntryKey(item.path, item.valueName));
    }
    return kept;
}

// One kept path that matches makes the whole item uncleaned; an item without paths counts as
// cleaned.
bool FileItemCleaned(const tAG_RegData& item, const KeptItems& kept) {
    for (const auto& p : item.Paths) {
        const std::wstring canonical = CanonicalPath(p);
        for (const auto& k : kept.files)
            if (CanonicalWithin(canonical, k)) return false;
    }
    return true;
}

bool RegistryItemCleaned(const tAG_RegData& item, const KeptItems& kept) {
    for (size_t i = 0; i < item.EntryCount(); ++i) {
        // Roots, Paths and ValueNames are parallel arrays read at the same index. The joined form
        // must equal the one KeptOf makes from the report, or a kept entry would be counted as
        // cleaned.
        const std::wstring key = EntryKey(RootKeyName(item.Roots[i]) + L"\\" + item.Paths[i], item.ValueNames[i]);
        for (const auto& k : kept.registry)
            if (k == key) return false;
    }
    return true;
}

}  // namespace

std::wstring RemovalStatusText(const TAIScanTask& task) {
    const RemovalReport& report = task.Report;
    if (report.backupFolderFailed) return L"Not removed: the backup folder could not be created";
    if (report.AllRemoved() && !report.registryExportFailed) return L"Successfully";
    std::vector<std::wstring> reasons;
    for (const RemovalItem& item : report.items) {
        if (item.status != RemovalStatus::Kept) continue;
        const std::wstring reason = KeptReasonText(item.reason);
        // Each reason is listed once, in the order first met: three kept items with reasons A, B,
        // A read "3 items kept (A, B)".
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    }
    std::wstring text = task.Cancelled ? L"Stopped: " : L"Partly removed: ";
    text += std::to_wstring(report.Totals().kept) + L" items kept";
    for (size_t i = 0; i < reasons.size(); ++i) text += (i ? L", " : L" (") + reasons[i];
    if (!reasons.empty()) text += L")";
    if (report.registryExportFailed) text += L"; the registry backup failed";
    return text;
}

std::vector<RemovalReportRow> BuildRemovalReport(const TAIScanTask& task, const AdvancedTarget& target,
                                                 bool usedOwnUninstaller) {
    const KeptItems kept = KeptOf(task.Report);
    size_t filesCleaned = 0, registryCleaned = 0;
    for (const auto* item : task.FileItems)
        if (FileItemCleaned(*item, kept)) ++filesCleaned;
    for (const auto* item : task.RegistryItems)
        if (RegistryItemCleaned(*item, kept)) ++registryCleaned;
    // What is still there was not cleaned: its size comes off the found size.
    int64_t cleaned = task.FoundSize;
    for (const auto& path : kept.files)
        if (FileExists(path)) cleaned -= static_cast<int64_t>(FileSizeOf(path));
    if (task.Report.backupFolderFailed) cleaned = 0;
    return {
        {L"Program Name", target.TargetName},
        {L"Program Location", ExtractFileDir(target.ResolvedTarget)},
        {L"Total Cleaned Size", FormatSize(static_cast<double>(std::max<int64_t>(cleaned, 0)))},
        {L"Registry Items Cleaned", std::to_wstring(registryCleaned)},
        {L"Files Cleaned", std::to_wstring(filesCleaned)},
        {L"Uninstall Type", usedOwnUninstaller ? L"Uninstalled by Default and Kestrel Uninstaller"
                                               : L"Uninstalled by Kestrel Uninstaller"},
        {L"Status", RemovalStatusText(task)},
    };
}

}  // namespace kestrel
