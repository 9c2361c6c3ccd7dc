#pragma once
// The Restore Center: lists the backup sets that leftover removals left in the
// backup folder, puts a chosen set back (files and registry data) inside the
// progress window, restores the files of any ".Info" list the user picks, and
// removes sets that are no longer wanted. The work is the restore engine's;
// this window asks the questions and shows what came of it.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan/backup_sets.h"
#include "scan/restore.h"
#include "skin/form.h"
#include "skin/menu.h"
#include "ui/treegrid.h"

namespace kestrel {

namespace skin {
class TMyFlatButton;
class TSkinPageControl;
}  // namespace skin
namespace ui {
class LinkLabel;
}

struct RestoreCenterOptions {
    std::wstring backupFolder;     // empty: DefaultBackupSetFolder()
    // Opens the Recycle Bin (the shell's own folder window when empty).
    std::function<void()> openRecycleBin;

    static RestoreCenterOptions Default();
};

// Commands of the buttons, the link label and the context menu.
enum RestoreCenterCommand : int {
    kRcReturn = 3101,
    kRcSpecifiedRestore,
    kRcRestore,
    kRcRemove,
    kRcMenuRestore = 3201,
    kRcMenuRemove,
};

inline constexpr const wchar_t* kRestoreCenterClass = L"Tfrm_ScanCleanBkup";

class Tfrm_ScanCleanBkup : public skin::TForm {
public:
    Tfrm_ScanCleanBkup();
    ~Tfrm_ScanCleanBkup() override;

    // Creates the window (hidden) owned by `owner`; the list is built on show.
    bool CreateCenter(HWND owner, const RestoreCenterOptions& options);
    // The opener's way: create, show modally (the list is built first), free.
    static int Open(HWND owner, const RestoreCenterOptions& options = RestoreCenterOptions::Default());
    // Shows the window without a modal loop (tests and screenshots).
    void ShowModeless();

    // Rebuilds the set list from the backup folder.
    void BuildList();
    // The actions, as the buttons, the link label and the menu run them.
    void RestoreSelected();
    void SpecifiedRestore();
    void RemoveSelected();
    void RunCommand(int command);

    ui::TreeGrid& List() noexcept { return *list_; }
    const std::vector<BackupSetRow>& Rows() const noexcept { return rows_; }
    // The row shown by a node of the list, or null.
    const BackupSetRow* RowOf(ui::NodeId node) const;
    const BackupSetRow* SelectedRow() const;
    bool SelectRowNamed(const std::wstring& name);
    HWND CommandButton(int command) const;
    // The context menu as it would open now.
    std::unique_ptr<skin::SkinMenu> BuildContextMenu() const;
    // What the last restore of this window reported (Restore or Specified Restore).
    const RestoreOutcome& LastOutcome() const noexcept { return lastOutcome_; }
    const std::wstring& BackupFolder() const noexcept { return backupFolder_; }

    static constexpr int kClientWidth = 790;
    static constexpr int kClientHeight = 452;

private:
    void BuildControls();
    void ListContextMenu(POINT screen);
    void Paint(HDC dc);
    // Runs a restore in the progress window; outcome in lastOutcome_.
    void RunRestore(const std::wstring& sender, const std::wstring& title, const std::wstring& message,
                    std::function<RestoreOutcome(const RestoreCallbacks&)> restore);
    // One message when the restore left something behind; nothing when all is back.
    void ReportOutcome(const std::wstring& what);
    // False (after saying so and rebuilding the list) when the set is gone from disk.
    bool SetStillThere(const BackupSetRow& row);

    RestoreCenterOptions options_;
    std::wstring backupFolder_;
    std::vector<BackupSetRow> rows_;
    ui::TreeGrid* list_ = nullptr;
    skin::TSkinPageControl* page_ = nullptr;
    skin::TMyFlatButton* returnButton_ = nullptr;
    skin::TMyFlatButton* specifiedButton_ = nullptr;
    skin::TMyFlatButton* restoreButton_ = nullptr;
    ui::LinkLabel* removeLink_ = nullptr;
    HIMAGELIST images_ = nullptr;
    HFONT headingFont_ = nullptr;
    HFONT subFont_ = nullptr;
    BYTE stopByte_ = 0;
    RestoreOutcome lastOutcome_;
    bool busy_ = false;
};

}  // namespace kestrel
