// Uplift's windows and the settings window: the checking window while it
// checks and with the "Can't connect" result, the update list as offered, the
// list in mid-run (downloading, updated, failed, download error), and both
// pages of the settings window. No server is needed: the engine's context is
// filled by the scene and announced with message 5155 as the engine would.
#include <windows.h>

#include <memory>
#include <string>

#include "core/identity.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "settings/windows/settings_window.h"
#include "shots.h"
#include "ui/window.h"
#include "update/windows/uplift_windows.h"

namespace kestrel::shots {
namespace {

using namespace kestrel::update;

void Save(HWND window, SceneContext& context, const std::wstring& name) {
    const bool ok = SaveWindowPng(window, context.PathOf(name + L".png"));
    Print((ok ? L"saved " : L"could not save ") + name + L".png");
}

void AddItem(tAG_TotalUpdateInfo& c, const std::wstring& name, const std::wstring& local, const std::wstring& latest,
             const std::wstring& savePath = {}) {
    auto item = std::make_unique<tAG_UpdateData>();
    item->LocalVersion = local;
    item->Version = latest;
    item->SavePath = savePath;
    item->ItemSize = 1 << 20;
    c.Items.emplace_back(name, std::move(item));
}

HWND UpliftScene(SceneContext& context) {
    SelectProduct(kMainProductName);
    const std::wstring folder = TempFolder() + L"\\Kestrel Shot Uplift\\";
    CreateFolderTree(folder);

    // The checking window on its own, while it checks and then with the result.
    auto& idle = context.Make<Tfrm_Update>();
    auto& checking = context.Make<Tfrm_LiveUpdate>();
    if (!checking.CreateChecking(idle, L"KestrelUninstaller")) {
        Print(L"uplift: the checking window could not be created");
        return nullptr;
    }
    checking.Show();
    Pump(400);
    Save(checking.hwnd(), context, L"uplift-checking");
    checking.ShowResult(true, L"manifest download failed: receiving the response failed (12029)");
    Pump(300);
    Save(checking.hwnd(), context, L"uplift-cannot-connect");
    checking.CloseByUpdateWindow();

    // The update window: its own check fails at once (no key here, so its
    // checking window shows the result), then the scene offers four items.
    UpliftOptions options;
    options.productName = L"KestrelUninstaller";
    options.programFolder = folder;
    options.updateUrl = L"http://127.0.0.1:9/UpdateInfo.ini";
    options.quitOnClose = false;
    auto& window = context.Make<Tfrm_Update>();
    if (!window.CreateUpdate(options) || !window.hwnd()) {
        Print(L"uplift: the update window could not be created");
        return nullptr;
    }
    ui::PumpUntil([&] { return !window.Context()->WorkerRunning.load(); }, 10000);
    tAG_TotalUpdateInfo& c = *window.Context();
    c.Items.clear();
    AddItem(c, L"core", L"2.0.0.1", L"2.0.0.2", L"bin\\KestrelCore.dll");
    AddItem(c, L"help", L"1.4", L"1.5", L"help\\Kestrel.chm");
    AddItem(c, L"plugins", L"1.0", L"1.1");
    AddItem(c, L"languages", L"3.2", L"3.3", L"lang\\languages.zip");
    c.RunState = RunAvailable;
    SendMessageW(window.hwnd(), kUpdateNotifyMessage, RunAvailable, reinterpret_cast<LPARAM>(&c));
    window.List().SetCheckState(window.List().NodeCount() ? window.List().First() : ui::kNoNode,
                                ui::CheckState::Checked);
    Pump(300);
    Save(window.hwnd(), context, L"uplift-update-list");

    // In mid-run: one updated, one downloading, one failed, one that could not be fetched.
    c.RunState = RunUpdating;
    c.Items[0].second->State = StateUpdated;
    c.Items[1].second->State = StateDownloading;
    c.Items[1].second->Received = 700000;
    c.Items[2].second->State = StateUpdateFailed;
    c.Items[3].second->State = StateDownloadError;
    c.Items[3].second->Received = 1 << 19;
    window.AnimationTick();
    window.List().Invalidate();
    Pump(300);
    Save(window.hwnd(), context, L"uplift-running");
    c.RunState = RunFinished;
    SendMessageW(window.hwnd(), kUpdateNotifyMessage, RunFinished, reinterpret_cast<LPARAM>(&c));
    Pump(300);
    Save(window.hwnd(), context, L"uplift-finished");
    window.Hide();

    // The settings window, both pages.
    SettingsWindowOptions settings;
    settings.where.iniFile = folder + L"Set.ini";
    settings.where.runKey = L"Software\\Kestrel Shot Settings\\Run";
    settings.programFolder = folder;
    auto& form = context.Make<Tfrm_OUSettings>();
    if (!form.CreateSettings(nullptr, settings)) {
        Print(L"uplift: the settings window could not be created");
        return nullptr;
    }
    form.Show();
    Pump(300);
    Save(form.hwnd(), context, L"settings-general");
    form.Pages().SetActivePage(1);
    Pump(300);
    Save(form.hwnd(), context, L"settings-preferences");
    return nullptr;
}

SceneRegistrar uplift(L"uplift", UpliftScene);

}  // namespace
}  // namespace kestrel::shots
