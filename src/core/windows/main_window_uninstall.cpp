// The main window's program commands: "Normal Uninstall" (also "Uninstall" of
// the context menu, a double click and the Delete key), "Delete Entry" and
// "Restore".
#include "core/windows/main_window.h"

#include "core/helpers.h"
#include "core/identity.h"
#include "inventory/uninstall_runner.h"
#include "platform/files.h"
#include "removal/windows/advanced_uninstaller.h"
#include "scan/entry_removal.h"
#include "scan/restore.h"
#include "scan/windows/restore_center.h"
#include "skin/message_box.h"
#include "ui/window.h"

namespace kestrel {

namespace {

std::wstring DeleteEntryWarning(const std::wstring& name) {
    return L"Warning: It is about to delete the Uninstalling information of \"" + name + L"\" from\r\nregistry! After "
           L"removing, you won ' t be able to " + std::wstring(L" uninstall this program through\r\n") +
           L"\"Add or Remove Programs\" in the Control Panel of your system." + L"\r\r" + L"Continue?" + L"\r\r" +
           L"Suggestion: Please try Uninstalling Operation before carrying out this operation!";
}

// Deletes the record's registration after its backup set; says what stayed.
// True when anything was deleted (the list is then rebuilt).
bool DeleteWithBackup(const tAG_UnInstData& record, const std::wstring& backupFolder) {
    const EntryRemovalResult r =
        DeleteProgramEntryWithBackup(record, backupFolder.empty() ? DefaultBackupSetFolder() : backupFolder);
    if (r.exportFailed) {
        skin::ShowSkinnedMessage(L"The registration of \"" + record.DisplayName +
                                     L"\" could not be backed up, so nothing was deleted.",
                                 L"Notice", skin::kMsgSetOk);
        return false;
    }
    std::wstring kept;
    bool any = false;
    for (const EntryKeyResult& k : r.keys) {
        if (k.removed) any = true;
        else kept += L"\r\n" + k.key;
    }
    if (!kept.empty())
        skin::ShowSkinnedMessage(L"These registry keys of \"" + record.DisplayName + L"\" could not be deleted:" + kept,
                                 L"Notice", skin::kMsgSetOk);
    return any;
}

}  // namespace

std::shared_ptr<const tAG_UnInstData> Tfrm_KestrelUninstaller::SelectedRecord() const {
    const tAG_UnInstData* selected = SelectedProgram();
    if (!selected) return nullptr;
    for (const auto& entry : inventory_.List())
        if (entry.Record.get() == selected) return entry.Record;
    return nullptr;
}

bool Tfrm_KestrelUninstaller::RefusedWhileUninstalling(int command) {
    if (!uninstalling_) return false;
    switch (command) {
    case kCmdRefresh:
    case kCmdNormalUninstall:
    case kCmdUninstall:
    case kCmdDeleteEntry:
    case kCmdAdvancedUninstall:
    case kCmdHideUpdates:
    case kCmdHideInvalid:
    case kCmdRestore:
    case kCmdFixProblems:
        SetStatus(L"Waiting for the uninstaller of " + uninstallingName_ + L" to finish.", false);
        return true;
    default:
        return false;
    }
}

void Tfrm_KestrelUninstaller::NormalUninstall() {
    std::shared_ptr<const tAG_UnInstData> record = SelectedRecord();
    if (!record) return;
    inventory::UninstallHost host;
    host.ConfirmStart = [this](const std::wstring& text) {
        return ::MessageBoxW(hwnd(), text.c_str(), L"Notice", MB_OKCANCEL) == IDOK;
    };
    host.OnWait = [] { ui::PumpMessages(); };
    host.AdvancedWindowOpen = [] { return Tfrm_AdvancedUninstaller::Current() != nullptr; };
    host.AskDeleteEntry = [](const std::wstring& text) {
        return skin::ShowSkinnedMessage(text, L"Notice", skin::kMsgSetYesNo) == skin::kResultYes;
    };
    host.DeleteEntry = [record, folder = options_.backupFolder] { DeleteWithBackup(*record, folder); };
    host.ShowStartError = [](const std::wstring& text) { skin::ShowSkinnedMessage(text, L"Notice", skin::kMsgSetOk); };
    host.AskCompleteUninstall = [](const std::wstring& caption, const std::wstring& text) {
        return skin::ShowSkinnedMessage(text, caption, skin::kMsgSetOkCancel) == skin::kResultOk;
    };

    uninstalling_ = true;
    uninstallStop_ = false;
    uninstallingName_ = record->DisplayName;
    SetStatus(L"Waiting for the uninstaller of " + uninstallingName_ + L" to finish.", false);
    const inventory::NormalUninstallResult result = inventory::RunNormalUninstall(record, host, &uninstallStop_);
    uninstalling_ = false;
    SetStatus(L"", false);
    if (closePending_) {
        closePending_ = false;
        PostMessageW(hwnd(), WM_CLOSE, 0, 0);
        return;
    }
    if (result.OpenAdvanced) {
        const std::wstring& target = result.AdvancedTarget;
        // The record read before its uninstaller ran seeds the advanced level.
        AdvancedUninstall(target.empty() ? std::wstring() : ExtractFileDir(target), target, record.get());   // rebuilds the list
    } else if (result.Refresh) {
        RefreshList(true);
    }
}

void Tfrm_KestrelUninstaller::AdvancedUninstall(const std::wstring& folder, const std::wstring& file,
                                                const tAG_UnInstData* record) {
    AdvancedUninstallerOptions options = AdvancedUninstallerOptions::Default();
    if (record) options.seed = LeftoverSeed::FromRecord(*record);
    if (!options_.settings.iniFile.empty()) options.settingsFile = options_.settings.iniFile;
    if (!options_.backupFolder.empty()) options.backupDir = IncludeTrailingBackslash(options_.backupFolder);
    {
        Tfrm_AdvancedUninstaller window;
        if (!window.CreateWizard(options, hwnd())) return;
        if (!folder.empty() && DirectoryExists(folder)) window.PresetDiskFiles(folder, file);
        window.ShowModal(hwnd());
    }
    RefreshList(true);
}

void Tfrm_KestrelUninstaller::DeleteEntry() {
    std::shared_ptr<const tAG_UnInstData> record = SelectedRecord();
    if (!record) return;
    if (skin::ShowSkinnedMessage(DeleteEntryWarning(record->DisplayName), L"Warning", skin::kMsgSetOkCancel) !=
        skin::kResultOk)
        return;
    if (DeleteWithBackup(*record, options_.backupFolder)) RefreshList(true);
}

void Tfrm_KestrelUninstaller::OpenRestoreCenter() {
    RestoreCenterOptions options = RestoreCenterOptions::Default();
    if (!options_.backupFolder.empty()) options.backupFolder = options_.backupFolder;
    Tfrm_ScanCleanBkup::Open(hwnd(), options);
    // A restore may have brought programs back.
    RefreshList(true);
}

}  // namespace kestrel
