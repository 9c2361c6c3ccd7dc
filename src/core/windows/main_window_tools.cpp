// The tool rows of the main window's menu: which tool windows this build has,
// and opening them (each at most once, shown without blocking).
#include <memory>

#include "core/windows/main_window.h"
#include "core/windows/main_window_tools.h"

namespace kestrel {

namespace {

constexpr int kToolSystemCleaner = 0;
constexpr int kToolForcibleRemover = 1;
constexpr int kToolServiceManager = 2;
constexpr int kToolMalwareCleaner = 3;

void ShowExisting(HWND window) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

}  // namespace

bool Tfrm_KestrelUninstaller::ToolAvailable(int tool) {
    switch (tool) {
    case kToolSystemCleaner:
    case kToolForcibleRemover:
    case kToolServiceManager:
    case kToolMalwareCleaner:
        return true;
    default:
        return false;
    }
}

bool Tfrm_KestrelUninstaller::CloseToolWindows() {
    // A tool window refuses while it scans, deletes, asks or moves a program:
    // the main window (their owner) must not take it down in the middle.
    if (Tfrm_SystemCleaner* cleaner = Tfrm_SystemCleaner::Current()) {
        cleaner->RequestClose();
        if (IsWindowVisible(cleaner->hwnd())) return false;
    }
    if (Tfrm_ForcibleRemover* remover = Tfrm_ForcibleRemover::Current()) {
        SendMessageW(remover->hwnd(), WM_CLOSE, 0, 0);
        if (Tfrm_ForcibleRemover::Current()) return false;
    }
    if (Tfrm_ServiceManager* manager = Tfrm_ServiceManager::Current())
        if (!manager->RequestClose()) return false;
    if (malware::Tfrm_MalwareCleaner* cleaner = malware::Tfrm_MalwareCleaner::Current())
        SendMessageW(cleaner->hwnd(), WM_CLOSE, 0, 0);
    return true;
}

void Tfrm_KestrelUninstaller::OpenTool(int tool) {
    if (!toolWindows_) toolWindows_ = std::make_unique<MainToolWindows>();
    MainToolWindows& tools = *toolWindows_;
    switch (tool) {
    case kToolForcibleRemover: {
        if (Tfrm_ForcibleRemover* open = Tfrm_ForcibleRemover::Current()) {
            ShowExisting(open->hwnd());
            return;
        }
        tools.forcible.reset();
        tools.moverPage = std::make_unique<mover::TMoverPage>();
        tools.forcible = std::make_unique<Tfrm_ForcibleRemover>();
        tools.forcible->SetMoverPage(tools.moverPage.get());
        if (!options_.backupFolder.empty()) tools.forcible->BackupFolder = options_.backupFolder;
        if (!tools.forcible->CreateRemover(hwnd())) {
            tools.forcible.reset();
            tools.moverPage.reset();
            return;
        }
        ShowExisting(tools.forcible->hwnd());
        return;
    }
    case kToolSystemCleaner: {
        SystemCleanerOptions options = SystemCleanerOptions::Default();
        if (!options_.backupFolder.empty()) options.backupFolder = options_.backupFolder;
        Tfrm_SystemCleaner::Open(hwnd(), options);   // the open one is brought forward
        return;
    }
    case kToolServiceManager: {
        ServiceManagerOptions options;
        options.backupFolder = options_.backupFolder;
        Tfrm_ServiceManager::Open(hwnd(), options);   // the open one is brought forward
        return;
    }
    case kToolMalwareCleaner: {
        malware::MalwareCleanerOptions options = malware::MalwareCleanerOptions::Default();
        if (!options_.backupFolder.empty()) options.backupDir = options_.backupFolder;
        malware::Tfrm_MalwareCleaner::Open(hwnd(), options);   // the open one is brought forward
        return;
    }
    default:
        break;
    }
}

}  // namespace kestrel
