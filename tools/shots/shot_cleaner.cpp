// The system cleaner on the demo environment, one picture per page with what
// its scan found: system-cleaner-registry.png (invalid entries the scene makes
// under a key of its own, listed for the focused group),
// system-cleaner-evidence.png (a few traces written under a stand-in for the
// user's key, all groups listed from the root row) and system-cleaner-junk.png
// (the page as it is). The scene's keys go when it ends; nothing is cleaned.
#include <windows.h>

#include <string>
#include <vector>

#include "cleaner/evidence.h"
#include "cleaner/junk_scan.h"
#include "cleaner/reg_scan.h"
#include "cleaner/windows/system_cleaner.h"
#include "core/helpers.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "shots.h"

namespace kestrel::shots {
namespace {

const std::wstring kSceneKey = L"Software\\KestrelShotsCleaner";
const std::wstring kTraces = kSceneKey + L"\\User\\";
const std::wstring kExplorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";

struct SceneKeys {
    ~SceneKeys() {
        RegDeleteKeyTree(HKEY_CURRENT_USER, kSceneKey);
        for (const auto& path : extra) RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    }
    std::vector<std::wstring> extra;
};

void Write(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
    if (auto key = RegKey::Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS)) key->WriteString(name, value);
}

// Settings of programs long gone: values that name files which are not there.
void MakeInvalidEntries() {
    const std::wstring settings = kSceneKey + L"\\Settings\\";
    Write(settings + L"Kestrel Photo Studio", L"LastExport", L"C:\\Program Files\\Kestrel Photo Studio\\export.exe");
    Write(settings + L"Kestrel Photo Studio", L"Plugin", L"C:\\Program Files\\Kestrel Photo Studio\\plugins\\raw.dll");
    Write(settings + L"Kestrel Photo Studio", L"Theme", L"Dark");
    Write(settings + L"Old Media Player", L"Codec", L"C:\\Program Files\\Old Media Player\\codecs\\mp3dec.dll");
    Write(settings + L"Old Media Player\\Recent", L"1", L"C:\\Program Files\\Old Media Player\\skins\\blue.skn");
    const std::wstring shared = kSceneKey + L"\\Shared\\";
    Write(shared + L"Toolbars", L"Helper", L"C:\\Program Files\\Search Toolbar\\helper.dll");
    Write(shared + L"Toolbars", L"Updater", L"C:\\Program Files\\Search Toolbar\\update.exe");
}

void MakeTraces() {
    Write(kTraces + kExplorer + L"RunMRU", L"a", L"notepad\\1");
    Write(kTraces + kExplorer + L"RunMRU", L"b", L"regedit\\1");
    Write(kTraces + kExplorer + L"RunMRU", L"MRUList", L"ab");
    Write(kTraces + kExplorer + L"TypedPaths", L"url1", L"C:\\Users\\Public\\Documents");
    Write(kTraces + L"Software\\Microsoft\\Internet Explorer\\TypedURLs", L"url1", L"http://www.example.com/");
    Write(kTraces + L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit", L"LastKey",
          L"HKEY_CURRENT_USER\\Software\\Kestrel");
}

// Temporary files three days old (younger ones are never junk).
void MakeOldJunk(const std::wstring& folder) {
    CreateFolderTree(folder);
    SYSTEMTIME now{};
    GetSystemTime(&now);
    FILETIME stamp{};
    SystemTimeToFileTime(&now, &stamp);
    ULARGE_INTEGER t{{stamp.dwLowDateTime, stamp.dwHighDateTime}};
    t.QuadPart -= 3ULL * 24 * 3600 * 10000000ULL;
    stamp = FILETIME{t.LowPart, t.HighPart};
    for (const wchar_t* name : {L"setup-4711.tmp", L"~DF3A91.tmp", L"install.log", L"cab_2210_3\\data.cab"}) {
        const std::wstring path = folder + L"\\" + name;
        CreateFolderTree(ExtractFileDir(path));
        const std::string data(48 * 1024, 'j');
        WriteFileBytes(path, data.data(), data.size());
        HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            SetFileTime(h, &stamp, &stamp, &stamp);
            CloseHandle(h);
        }
    }
}

CleanerTaskFactory SceneFactory() {
    return [](ScanKind kind, HWND owner) -> std::unique_ptr<TCleanerTask> {
        if (kind == ScanKind::Registry) {
            auto task = std::make_unique<TRegScanTask>(owner);
            task->Estimates.key = L"HKEY_CURRENT_USER\\" + kSceneKey + L"\\EstimateProgress";
            const wchar_t* areas[] = {L"\\Settings\\", L"\\Shared\\", L"\\None\\"};
            for (int g = 0; g < 3; ++g) {
                task->Groups[g]->Root = HKEY_CURRENT_USER;
                task->Groups[g]->Keys = {kSceneKey + areas[g]};
            }
            return task;
        }
        if (kind == ScanKind::Evidence) {
            auto task = std::make_unique<TEvidenceScanTask>(owner);
            task->RegistryPrefix = kTraces;
            return task;
        }
        if (kind == ScanKind::Junk) return std::make_unique<TJunkScanTask>(owner);
        return nullptr;
    };
}

SceneRegistrar systemCleaner(L"system-cleaner", [](SceneContext& context) -> HWND {
    SelectProduct(kMainProductName);
    auto& keys = context.Make<SceneKeys>();
    (void)keys;
    RegDeleteKeyTree(HKEY_CURRENT_USER, kSceneKey);
    MakeInvalidEntries();
    MakeTraces();

    SystemCleanerOptions options;
    options.factory = SceneFactory();
    options.backupFolder = TempFolder() + L"\\kestrel-shots-cleaner";
    Tfrm_SystemCleaner* window = Tfrm_SystemCleaner::Open(nullptr, options);
    if (!window) {
        Print(L"system-cleaner: the window could not be created");
        return nullptr;
    }

    // Registry page: scanned, the first group focused.
    window->SelectPage(0);
    window->PressStart();
    window->GroupTree(0).SetFocusedNode(window->RowOfGroup(0, 0));
    Pump(300);
    if (!SaveWindowPng(window->hwnd(), context.PathOf(L"system-cleaner-registry.png")))
        Print(L"system-cleaner: the registry page could not be saved");

    // Evidence page: scanned, every group's traces listed from the root row.
    window->SelectPage(1);
    window->PressStart();
    window->GroupTree(1).SetFocusedNode(window->GroupTree(1).First());
    Pump(300);
    if (!SaveWindowPng(window->hwnd(), context.PathOf(L"system-cleaner-evidence.png")))
        Print(L"system-cleaner: the evidence page could not be saved");

    // Junk page: scanned, with a few old temporary files the scene leaves.
    const std::wstring junk = TempFolder() + L"\\kestrel-shot-junk";
    MakeOldJunk(junk);
    window->SelectPage(2);
    window->PressStart();
    window->GroupTree(2).SetFocusedNode(window->RowOfGroup(2, 1));
    Pump(300);
    if (!SaveWindowPng(window->hwnd(), context.PathOf(L"system-cleaner-junk.png")))
        Print(L"system-cleaner: the junk page could not be saved");

    window->SelectPage(0);
    window->RequestClose();
    Pump(100);
    DeleteFolderTree(junk);
    return nullptr;
});

}  // namespace
}  // namespace kestrel::shots
