// kestrel-bench mainwindow [--count N] [--runs R]: with N synthetic programs in
// the Uninstall key, how long the main window takes to appear fully painted
// (list build, layout and paint) against the list build alone. The size thread
// must not hold the window up: it fills the sizes afterwards.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "core/helpers.h"
#include "core/identity.h"
#include "core/windows/main_window.h"
#include "inventory/inventory.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "ui/window.h"

namespace kestrel::bench {
namespace {

const std::wstring kPrefix = L"KestrelBenchMainWindow-";

// Creates the entries and removes them again, whatever happens in between.
class SyntheticPrograms {
public:
    explicit SyntheticPrograms(int count) {
        Remove();
        for (int i = 0; i < count; ++i) {
            wchar_t number[16];
            swprintf(number, 16, L"%05d", i);
            const std::wstring name = kPrefix + number;
            auto key = RegKey::Create(HKEY_LOCAL_MACHINE, std::wstring(inventory::kUninstallKeyPath) + L"\\" + name,
                                      KEY_ALL_ACCESS, RegView::View64);
            if (!key) continue;
            key->WriteString(L"DisplayName", L"Bench Program " + std::wstring(number) + L" Professional Edition");
            key->WriteString(L"Publisher", L"Bench Publisher " + std::to_wstring(i % 37));
            key->WriteString(L"DisplayVersion", L"1." + std::to_wstring(i % 10) + L".0");
            key->WriteString(L"UninstallString", L"\"C:\\Program Files\\Bench\\" + name + L"\\uninst.exe\" /S");
            key->WriteString(L"InstallLocation", L"C:\\Program Files\\Bench\\" + name);
            key->WriteString(L"DisplayIcon", L"C:\\Program Files\\Bench\\" + name + L"\\app.exe,0");
            key->WriteDword(L"EstimatedSize", 1024 + i);
            ++created_;
        }
    }
    ~SyntheticPrograms() { Remove(); }
    int Created() const { return created_; }

private:
    static void Remove() {
        auto uninstall = RegKey::Open(HKEY_LOCAL_MACHINE, inventory::kUninstallKeyPath, KEY_READ, RegView::View64);
        if (!uninstall) return;
        for (const std::wstring& name : uninstall->SubkeyNames())
            if (name.rfind(kPrefix, 0) == 0)
                RegDeleteKeyTree(HKEY_LOCAL_MACHINE, std::wstring(inventory::kUninstallKeyPath) + L"\\" + name,
                                 RegView::View64);
    }
    int created_ = 0;
};

void PaintEverything(HWND hwnd) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    GdiFlush();
}

int Run(const std::vector<std::wstring>& args) {
    const int count = static_cast<int>(ArgNumber(args, L"--count", 2000));
    const int runs = std::max<int>(1, static_cast<int>(ArgNumber(args, L"--runs", 3)));
    SelectProduct(kMainProductName);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ui::InitCommonControlsOnce();
    InitPathTables();

    SyntheticPrograms programs(count);
    Print(L"synthetic programs: " + std::to_wstring(programs.Created()));

    MainWindowOptions options = MainWindowOptions::Default();
    // Defaults for the display (no Set.ini of the bench's own folder).
    options.settings.iniFile = ExeDirectory() + L"bench-mainwindow-none.ini";
    options.specialUninstallIni = options.settings.iniFile;
    const AppSettings settings = LoadGeneralSettings(options.settings);

    // Baseline: the list build alone, as the window does it.
    double build = 1e9;
    size_t listed = 0;
    for (int r = 0; r < runs + 1; ++r) {   // the first run warms the registry and file caches
        inventory::ProgramList list;
        const double start = NowSeconds();
        inventory::BuildProgramList(list, options.sources, [] { ui::PumpMessages(); });
        inventory::HideEntries(list, settings.SoftUninstallHideUpdate, settings.SoftUninstallHideBadItem);
        const double took = NowSeconds() - start;
        if (r > 0) build = std::min(build, took);
        listed = list.Count();
    }
    Print(L"listed programs: " + std::to_wstring(listed));
    Print(L"list build: " + std::to_wstring(build * 1000.0) + L" ms (best of " + std::to_wstring(runs) + L")");

    double shown = 1e9;
    double sizesAfter = 0;
    for (int r = 0; r < runs; ++r) {
        Tfrm_KestrelUninstaller window;
        const double start = NowSeconds();
        if (!window.CreateMain(options, true)) {
            Print(L"main window could not be created");
            return 1;
        }
        PaintEverything(window.hwnd());
        const double took = NowSeconds() - start;
        shown = std::min(shown, took);
        if (window.Programs().Count() != listed)
            Print(L"warning: the window lists " + std::to_wstring(window.Programs().Count()) + L" programs");
        // The size thread works on while the window keeps answering messages.
        const double sizingStart = NowSeconds();
        ui::PumpUntil([&] { return window.SizingFinished(); }, 60000);
        sizesAfter = NowSeconds() - sizingStart;
        window.Destroy();
        ui::PumpMessages();
    }
    Print(L"window shown and painted: " + std::to_wstring(shown * 1000.0) + L" ms (best of " +
          std::to_wstring(runs) + L")");
    Print(L"sizes filled " + std::to_wstring(sizesAfter * 1000.0) + L" ms after the window was shown");
    Print(L"goal: at most 1.5 times the list build");
    const double ratio = build > 0 ? shown / build : 0;
    wchar_t text[64];
    swprintf(text, 64, L"ratio %.3f", ratio);
    Print(text);
    CoUninitialize();
    return 0;
}

BenchRegistrar registrar(L"mainwindow", Run);

}  // namespace
}  // namespace kestrel::bench
