// Every page of the advanced uninstaller on a sample program the scene makes
// itself (so the demo programs stay for the other scenes): the three
// selection pages, the Confirm page, the wait for the program's own
// uninstaller, the scan, the result lists, the removal settings and the report.
#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>

#include "core/helpers.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "removal/windows/advanced_uninstaller.h"
#include "removal/windows/disk_browser.h"
#include "scan/processes.h"
#include "shots.h"
#include "ui/window.h"

namespace kestrel::shots {
namespace {

constexpr const wchar_t* kSampleKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelShotSample";
constexpr const wchar_t* kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A small program with an Uninstall entry whose "uninstaller" is a copy of
// notepad (it waits until told to stop), and enough files that the scan takes
// a moment.
std::wstring MakeSample() {
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Sample Notes";
    CreateFolderTree(folder + L"\\data");
    const std::wstring notepad = WindowsFolder() + L"\\notepad.exe";
    CopyFileW(notepad.c_str(), (folder + L"\\SampleNotes.exe").c_str(), FALSE);
    CopyFileW(notepad.c_str(), (folder + L"\\uninst.exe").c_str(), FALSE);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = "note " + std::to_string(i) + "\r\n";
        WriteFileBytes(folder + L"\\data\\note" + std::to_wstring(i) + L".txt", text.data(), text.size());
    }
    if (auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kSampleKey)) {
        key->WriteString(L"DisplayName", L"Sample Notes");
        key->WriteString(L"Publisher", L"Sample Works");
        key->WriteString(L"InstallLocation", folder);
        key->WriteString(L"UninstallString", L"\"" + folder + L"\\uninst.exe\"");
    }
    if (auto key = RegKey::Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sample Notes")) key->WriteString(L"Version", L"1.0");
    // What the advanced scan level finds besides: data folders, the
    // publisher's user key, 32-bit keys, and a loosely named folder (Likely).
    for (const std::wstring& file :
         {SpecialFolder(CSIDL_APPDATA) + L"\\Sample Notes\\settings.ini",
          SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\Sample Works\\Sample Notes\\index.dat",
          SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\Sample Notes Backup\\notes.bak"}) {
        CreateFolderTree(ExtractFileDir(file));
        WriteFileBytes(file, "sample", 6);
    }
    if (auto key = RegKey::Create(HKEY_CURRENT_USER, L"Software\\Sample Works\\Sample Notes")) key->WriteString(L"Zoom", L"2");
    if (auto key = RegKey::Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sample Notes", KEY_ALL_ACCESS, RegView::View32))
        key->WriteString(L"Path", folder);
    if (auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS, RegView::View32))
        key->WriteString(L"Sample Notes", L"\"" + folder + L"\\SampleNotes.exe\" /tray");
    return folder;
}

void RemoveSampleTraces() {
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kSampleKey);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sample Notes");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sample Notes", RegView::View32);
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Sample Works");
    if (auto key = RegKey::Open(HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS, RegView::View32)) key->DeleteValue(L"Sample Notes");
    for (const std::wstring& folder : {SpecialFolder(CSIDL_APPDATA) + L"\\Sample Notes",
                                       SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\Sample Works",
                                       SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\Sample Notes Backup"})
        DeleteFolderTree(folder);
}

void Save(HWND window, SceneContext& context, const std::wstring& name) {
    const bool ok = SaveWindowPng(window, context.PathOf(name + L".png"));
    Print((ok ? L"saved " : L"could not save ") + name + L".png");
}

void ClickButton(HWND button) {
    RECT r{};
    GetClientRect(button, &r);
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(button, WM_LBUTTONUP, 0, at);
}

HWND AdvancedScene(SceneContext& context) {
    SelectProduct(kMainProductName);
    InitPathTables();
    const std::wstring folder = MakeSample();
    AdvancedUninstallerOptions options = AdvancedUninstallerOptions::Default();
    options.backupDir = TempFolder() + L"\\Kestrel Shot Backups";
    options.settingsFile = TempFolder() + L"\\Kestrel Shot Set.ini";
    auto& w = context.Make<Tfrm_AdvancedUninstaller>();
    if (!w.CreateWizard(options)) {
        Print(L"advanced: the window could not be created");
        return nullptr;
    }
    w.Show();
    Pump(500);
    Save(w.hwnd(), context, L"advanced-0-select-group");
    ClickButton(w.SelectionButton(kSelProcessList));
    Pump(600);
    Save(w.hwnd(), context, L"advanced-0-select-process");
    w.PresetDiskFiles(folder, folder + L"\\SampleNotes.exe");
    Pump(400);
    Save(w.hwnd(), context, L"advanced-0-select");

    ClickButton(w.NextButton());
    Pump(400);
    Save(w.hwnd(), context, L"advanced-1-confirm");

    // The wait (from the wizard's own pumping), then the scanning page as it shows.
    w.OnPageShown = [&](int page) {
        if (page == kPageProcess) Save(w.hwnd(), context, L"advanced-2-scan");
    };
    ui::Timer waitShot(2000);
    waitShot.OnTimer = [&] {
        waitShot.Stop();
        Save(w.hwnd(), context, L"advanced-1-wait");
        ClickButton(w.AbortButton());
        TerminateByImagePath(folder + L"\\uninst.exe");
    };
    waitShot.Start();
    ClickButton(w.ChoiceButton(true));
    Pump(600);
    Save(w.hwnd(), context, L"advanced-3-result");
    // The advanced level's rows: the data folders and the 32-bit keys, with
    // their confidence and view, scrolled into sight.
    for (ui::TreeGrid* grid : {&w.FileResults(), &w.RegistryResults()}) {
        ui::NodeId last = ui::kNoNode;
        for (ui::NodeId n = grid->FirstChild(ui::kNoNode); n != ui::kNoNode; n = grid->NextSibling(n)) last = n;
        if (last != ui::kNoNode) grid->ScrollIntoView(last);
    }
    Pump(400);
    Save(w.hwnd(), context, L"advanced-3-result-levels");

    ClickButton(w.NextButton());
    Pump(300);
    Save(w.hwnd(), context, L"advanced-4-settings");
    ClickButton(w.NextButton());
    Pump(400);
    Save(w.hwnd(), context, L"advanced-5-report");
    RemoveSampleTraces();
    DeleteFolderTree(options.backupDir);   // the demo keeps no sets of its own making
    return nullptr;
}

SceneRegistrar advanced(L"advanced", AdvancedScene);

}  // namespace
}  // namespace kestrel::shots
