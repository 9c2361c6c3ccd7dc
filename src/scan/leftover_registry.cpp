// The leftover scan's registry side: the texts that identify the program, its
// uninstall entry among the installed programs, and the seven registry searches.
#include <shlobj.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/leftover.h"

namespace kestrel {

namespace {

// The value's raw data as text up to the first zero, whatever its type; empty
// when the value is missing.
std::wstring RawText(HKEY key, const wchar_t* name) {
    wchar_t small[260];
    DWORD type = 0, size = sizeof small;
    LONG r = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(small), &size);
    if (r == ERROR_SUCCESS) {
        size_t n = size / sizeof(wchar_t);
        return std::wstring(small, std::find(small, small + n, L'\0'));
    }
    if (r != ERROR_MORE_DATA) return {};
    std::vector<BYTE> data(size + sizeof(wchar_t));
    size = static_cast<DWORD>(data.size());
    if (::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
    data.resize(size);
    return RegBytesToString(data);
}

std::wstring RawText(HKEY root, const std::wstring& path, const wchar_t* name, bool* opened = nullptr) {
    auto key = RegKey::Open(root, path, KEY_QUERY_VALUE);
    if (opened) *opened = key.has_value();
    return key ? RawText(key->get(), name) : std::wstring();
}


}  // namespace

tAG_RegData* TAIScanTask::AddRegistryItem(const std::wstring& kind, HKEY root, const std::wstring& path,
                                          const std::wstring& valueName, bool isKey, const std::wstring& caption,
                                          RegView view) {
    // Two searches may meet one key (a type library two classes share): it is listed once.
    std::wstring id = RootKeyName(root) + L"\\" + UpperAscii(path) + (isKey ? L"" : L"\n" + UpperAscii(valueName));
    if (!listedEntries_.insert(std::move(id)).second) return nullptr;
    auto* item = new tAG_RegData;
    item->Kind = kind;
    item->Caption = caption;
    item->AddEntry(root, path, isKey ? L"" : valueName, isKey, view);
    RegistryItems.push_back(item);
    return item;
}

bool EndsPathAt(const std::wstring& text, size_t at, bool file) {
    // A blank, comma, semicolon or apostrophe may go on a folder's name
    // ("C:\Apps\Foo Pro", "C:\Apps\Foo;x"): a folder ends only where a
    // separator or a closing quote follows. After a file's name a blank,
    // quote, comma or slash starts its arguments or icon index.
    if (at >= text.size() || text[at] == L'\0') return true;
    const wchar_t c = text[at];
    if (c == L'\\' || c == L'"') return true;
    if (!file) return c == L'/';
    return c == L' ' || c == L'\t' || c == L',' || c == L'/';
}

bool TAIScanTask::Matches(const std::wstring& data) const {
    if (data.empty() || upperKeys_.empty()) return false;
    const std::wstring upper = UpperAscii(data);
    for (const SearchKey& key : upperKeys_) {
        // A target inside Windows' own folders (a system program picked with
        // force) takes its files only: the services, file types, classes, run
        // entries and registrations that name it are Windows' own.
        if (key.inWindows) continue;
        for (size_t at = upper.find(key.upper); at != std::wstring::npos; at = upper.find(key.upper, at + 1))
            if (EndsPathAt(upper, at + key.upper.size(), key.file)) return true;
    }
    return false;
}

void TAIScanTask::BuildSearchKeys() {
    SearchKeys.clear();
    upperKeys_.clear();
    const std::pair<int, const wchar_t*> kVariables[] = {
        {CSIDL_WINDOWS, L"%SystemRoot%"},
        {CSIDL_APPDATA, L"%APPDATA%"},
        {CSIDL_PROFILE, L"%USERPROFILE%"},
        {CSIDL_PROGRAM_FILES, L"%ProgramFiles%"},
    };
    auto addKey = [this](const std::wstring& key, bool file, bool inWindows) {
        SearchKeys.push_back(key);
        if (key.empty()) return;
        std::wstring upper = UpperAscii(key);
        if (std::none_of(upperKeys_.begin(), upperKeys_.end(), [&](const SearchKey& k) { return k.upper == upper; }))
            upperKeys_.push_back({std::move(upper), file, inWindows});
    };
    for (const std::wstring& target : TargetLocations) {
        const bool file = FileExists(target);
        const bool inWindows = policy_.InWindowsTree(CanonicalPath(target));
        addKey(target, file, inWindows);
        for (const auto& [csidl, variable] : kVariables) {
            const std::wstring folder = CanonicalPath(Folder(csidl));
            if (folder.empty() || folder.size() >= target.size() || !CanonicalWithin(folder, target)) continue;
            addKey(variable + target.substr(folder.size(), 255), file, inWindows);
            break;
        }
        wchar_t shortPath[MAX_PATH + 1] = {};
        DWORD n = ::GetShortPathNameW(target.c_str(), shortPath, MAX_PATH);
        addKey(n > 0 && n <= MAX_PATH ? std::wstring(shortPath, n) : std::wstring(), file, inWindows);
    }
}

void TAIScanTask::FindUninstallEntry() {
    if (upperKeys_.empty()) return;
    inventory::ProgramList list;
    inventory::BuildProgramList(list, places_.Inventory);
    for (const auto& entry : list) {
        const inventory::tAG_UnInstData& program = *entry.Record;
        // Windows' own programs (msiexec.exe) are every Windows Installer
        // product's uninstaller, never one program's: Matches skips them.
        if (program.UninstallString.empty() || !Matches(program.UninstallString)) continue;
        auto* item = new tAG_RegData;
        item->Kind = L"Uninstall Entry";
        item->Caption = program.UninstallString;
        for (size_t i = 0; i < program.LocationCount(); ++i)
            item->AddEntry(program.RegRoots[i], PathInOwnView(program.RegRoots[i], program.RegPaths[i], program.RegViews[i]),
                           L"", true, program.RegViews[i]);
        RegistryItems.push_back(item);
        // The advanced level looks for data named after the entry's program.
        if (Seed.DisplayName.empty() && Seed.KeyName.empty()) Seed = LeftoverSeed::FromRecord(program);
        return;
    }
}

// One pass of the registry searches: the machine's keys in one view, or the
// per-user classes (classes only).
struct TAIScanTask::RegistryArea {
    RegView view = RegView::Default;
    bool services = false;
    HKEY classesRoot = HKEY_LOCAL_MACHINE;
    std::wstring classesKey;            // empty: no classes searched
    bool machineKeys = false;           // help, shared DLLs, application paths, run entries
    std::wstring helpKey, htmlHelpKey, sharedDllsKey, appPathsKey, applicationsKey, runBaseKey;
    std::vector<HKEY> runRoots;
    // The 32-bit pass: a key both views share was met in the first pass
    // already and is listed once.
    bool skipSharedTwins = false;
};

void TAIScanTask::ScanRegistry() {
    const LeftoverPlaces& p = places_;
    RegistryArea own;
    own.services = true;
    own.classesKey = p.ClassesKey;
    own.machineKeys = true;
    own.helpKey = p.HelpKey;
    own.htmlHelpKey = p.HtmlHelpKey;
    own.sharedDllsKey = p.SharedDllsKey;
    own.appPathsKey = p.AppPathsKey;
    own.applicationsKey = p.ApplicationsKey;
    own.runBaseKey = p.RunBaseKey;
    own.runRoots = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
    if (!upperKeys_.empty()) ScanRegistryArea(own);

    if (Level == ScanLevel::Advanced && !upperKeys_.empty()) {
        const HKEY machine = HKEY_LOCAL_MACHINE;
        if (p.BothViews) {
            RegistryArea wow;
            wow.view = RegView::View32;
            wow.classesKey = Wow32Path(machine, p.ClassesKey);
            wow.machineKeys = true;
            wow.helpKey = Wow32Path(machine, p.HelpKey);
            wow.htmlHelpKey = Wow32Path(machine, p.HtmlHelpKey);
            wow.sharedDllsKey = Wow32Path(machine, p.SharedDllsKey);
            wow.appPathsKey = Wow32Path(machine, p.AppPathsKey);
            wow.applicationsKey = Wow32Path(machine, p.ApplicationsKey);
            wow.runBaseKey = Wow32Path(machine, p.RunBaseKey);
            wow.runRoots = {machine};   // the user's run keys are one for both views
            wow.skipSharedTwins = true;
            ScanRegistryArea(wow);
        }
        RegistryArea user;
        user.classesRoot = HKEY_CURRENT_USER;
        user.classesKey = p.UserClassesKey;
        ScanRegistryArea(user);
        if (p.BothViews) {
            user.view = RegView::View32;
            user.classesKey = Wow32Path(HKEY_CURRENT_USER, p.UserClassesKey);
            user.skipSharedTwins = true;
            ScanRegistryArea(user);
        }
    }

    // 7. The program's own software key, found by its name.
    if (!ProgramName.empty() && !IsSharedSoftwareKeyName(ProgramName)) {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            const std::wstring key = p.SoftwareKey + L"\\" + ProgramName;
            if (RegKeyExists(root, key)) AddRegistryItem(L"Software Entry", root, key, L"", true, L"");
        }
    }
    if (Level == ScanLevel::Advanced) ScanAdvanced();
}

void TAIScanTask::ScanRegistryArea(const RegistryArea& a) {
    const HKEY machine = HKEY_LOCAL_MACHINE;
    const RegView view = a.view;
    // In the 32-bit pass a key both views share (this system reflects some,
    // such as file types and application paths) was met in the first pass: the
    // same key is the one with the same last write and the same contents.
    auto sameKey = [](HKEY root, const std::wstring& a, const std::wstring& b) {
        auto info = [root](const std::wstring& path, FILETIME& written, DWORD& subkeys, DWORD& values) {
            auto key = RegKey::Open(root, path, KEY_QUERY_VALUE);
            return key && ::RegQueryInfoKeyW(key->get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                             nullptr, nullptr, nullptr, &written) == ERROR_SUCCESS;
        };
        FILETIME wa{}, wb{};
        DWORD sa = 0, va = 0, sb = 0, vb = 0;
        return info(a, wa, sa, va) && info(b, wb, sb, vb) && CompareFileTime(&wa, &wb) == 0 && sa == sb && va == vb;
    };
    auto add = [&](const wchar_t* kind, HKEY root, const std::wstring& path, const std::wstring& valueName, bool isKey,
                   const std::wstring& caption) {
        if (a.skipSharedTwins) {
            const size_t at = FindNoCase(path, L"Wow6432Node\\");
            if (at != std::wstring::npos) {
                const std::wstring twin = path.substr(0, at) + path.substr(at + 12);
                const std::wstring id = RootKeyName(root) + L"\\" + UpperAscii(twin) + (isKey ? L"" : L"\n" + UpperAscii(valueName));
                if (listedEntries_.count(id) && sameKey(root, path, twin)) return;
            }
        }
        AddRegistryItem(kind, root, path, valueName, isKey, caption, view);
    };
    auto addShared = [&](const wchar_t* kind, HKEY root, const std::wstring& path) { add(kind, root, path, L"", true, L""); };

    // 1. Services whose image lies in a target.
    if (a.services) {
        const std::wstring& servicesKey = places_.ServicesKey;
        if (auto services = RegKey::Open(machine, servicesKey, KEY_READ)) {
            for (const std::wstring& name : services->SubkeyNames()) {
                try {
                    std::wstring image = RawText(machine, servicesKey + L"\\" + name, L"ImagePath");
                    if (image.empty()) continue;
                    FindCommandPath(image, false);
                    if (Matches(image)) AddRegistryItem(L"Service / Driver", machine, servicesKey + L"\\" + name, L"", true, L"");
                } catch (...) {
                    // One unreadable service does not end the search.
                }
            }
        }
    }

    const HKEY classesRoot = a.classesRoot;
    if (!a.classesKey.empty()) {
        // 2. File types whose icon or open command lies in a target.
        if (auto classes = RegKey::Open(classesRoot, a.classesKey, KEY_READ)) {
            for (const std::wstring& ext : classes->SubkeyNames()) {
                if (ext.empty() || ext[0] != L'.') continue;
                try {
                    const std::wstring className = Trim(RawText(classesRoot, a.classesKey + L"\\" + ext, L""));
                    // An empty or path-like class name would name the classes key itself.
                    if (className.empty() || className.find(L'\\') != std::wstring::npos) continue;
                    const std::wstring classKey = a.classesKey + L"\\" + className;
                    if (!RegKeyExists(classesRoot, classKey)) continue;
                    for (const wchar_t* sub : {L"DefaultIcon", L"Shell\\Open\\Command"}) {
                        const std::wstring data = RawText(classesRoot, classKey + L"\\" + sub, L"");
                        if (data.empty() || !Matches(data)) continue;
                        addShared(L"File Type", classesRoot, a.classesKey + L"\\" + ext);
                        addShared(L"File Type", classesRoot, classKey);
                        break;
                    }
                } catch (...) {
                }
            }
        }

        // 3. COM classes served from a target, with their type libraries.
        const std::wstring clsidKey = a.classesKey + L"\\CLSID";
        if (auto classIds = RegKey::Open(classesRoot, clsidKey, KEY_READ)) {
            for (const std::wstring& id : classIds->SubkeyNames()) {
                const std::wstring idKey = clsidKey + L"\\" + id;
                if (!Matches(RawText(classesRoot, idKey + L"\\InprocServer32", L""))) continue;
                addShared(L"Dll, Com/ActiveX ID", classesRoot, idKey);
                const std::wstring typeLib = Trim(RawText(classesRoot, idKey + L"\\TypeLib", L""));
                if (typeLib.empty() || typeLib.find(L'\\') != std::wstring::npos) continue;
                const std::wstring typeLibKey = a.classesKey + L"\\TypeLib\\" + typeLib;
                if (RegKeyExists(classesRoot, typeLibKey)) addShared(L"Dll/Com/ActiveX ID", classesRoot, typeLibKey);
            }
        }
    }
    if (!a.machineKeys) return;

    // 4. Help files and shared DLL counts.
    const std::pair<const std::wstring*, const wchar_t*> valueKeys[] = {
        {&a.helpKey, L"Help Entries"}, {&a.htmlHelpKey, L"Help Entries"}, {&a.sharedDllsKey, L"Dll Entry"}};
    for (const auto& [key, kind] : valueKeys) {
        if (key->empty()) continue;
        auto opened = RegKey::Open(machine, *key, KEY_READ);
        if (!opened) continue;
        const bool byName = key == &a.sharedDllsKey;
        for (const RegValue& v : opened->Values()) {
            const std::wstring data = byName ? v.name : RegBytesToString(v.data);
            if (Matches(data)) add(kind, machine, *key, v.name, false, data);
        }
    }

    // 5. Application paths.
    if (!a.appPathsKey.empty()) {
        if (auto appPaths = RegKey::Open(machine, a.appPathsKey, KEY_READ)) {
            for (const std::wstring& name : appPaths->SubkeyNames()) {
                const std::wstring sub = a.appPathsKey + L"\\" + name;
                std::wstring data = RawText(machine, sub, L"");
                if (Trim(data).empty()) data = RawText(machine, sub, L"Path");
                if (Matches(data)) addShared(L"Application Path", machine, sub);
            }
        }
    }
    if (!a.applicationsKey.empty()) {
        if (auto applications = RegKey::Open(machine, a.applicationsKey, KEY_READ)) {
            for (const std::wstring& name : applications->SubkeyNames()) {
                const std::wstring sub = a.applicationsKey + L"\\" + name;
                if (Matches(RawText(machine, sub + L"\\Shell\\Open\\Command", L"")))
                    addShared(L"Application Path", machine, sub);
            }
        }
    }

    // 6. Run entries.
    if (a.runBaseKey.empty()) return;
    for (HKEY root : a.runRoots) {
        for (const wchar_t* run : {L"Run", L"RunOnce", L"RunOnceEx"}) {
            const std::wstring key = a.runBaseKey + L"\\" + run;
            auto opened = RegKey::Open(root, key, KEY_READ);
            if (!opened) continue;
            for (const RegValue& v : opened->Values()) {
                const std::wstring data = RegBytesToString(v.data);
                if (Matches(data)) add(L"Run Location", root, key, v.name, false, data);
            }
        }
    }
}

}  // namespace kestrel
