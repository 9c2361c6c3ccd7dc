#pragma once
// The "Program Mover" page of the forcible remover: installed programs that
// may be moved on the left, the other NTFS disks with the programs moved to
// them on the right, and the run of a move through Tfrm_ProgramMoving.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "force/windows/forcible_remover.h"
#include "mover/mover.h"
#include "mover/windows/moving_window.h"
#include "ui/controls.h"
#include "ui/treegrid.h"
#include "ui/window.h"

namespace kestrel::mover {

// What a page of the forcible remover offers its window.
using IMoverPage = kestrel::IMoverPage;

// Where the page reads and writes; the product's defaults, a test's own.
struct MoverPageSetup {
    std::wstring recordFile = DefaultMovedAppListFile();
    std::function<std::vector<std::wstring>()> targetDrives = NtfsDriveRoots;
    LinkOps* links = nullptr;                                  // null: the file system's
    MoveStatus* status = nullptr;                              // null: SharedMoveStatus()
    // Fills the inventory; empty: the machine's programs without updates and bad entries.
    std::function<void(inventory::ProgramList&)> loadPrograms;
    // The window the moving window reports to (kMoveRequestMessage); null: the
    // page's top-level window, which must pass the message to HandleMoveRequest
    // (a window of ours without a handler for it gets one from the page).
    HWND remover = nullptr;
    // Shows a message (text, caption); empty: the skinned message box.
    std::function<void(const std::wstring&, const std::wstring&)> showMessage;
};

inline constexpr wchar_t kMoverNotice[] =
    L"Do you install various program(s) on C: disk, and always run your PC out of disk space on C: disk? Do you want "
    L"to regain more space on C: disk by moving program(s) to another disk? Just select program(s) in C: disk from "
    L"below left list then click Move.";
inline constexpr wchar_t kNothingSelected[] =
    L"You haven't slected any program(s) from C: disk you want to move, or program(s)\r\nyou want to move back from "
    L"another disk(s)";

class TMoverPage : public ui::Window, public IMoverPage {
public:
    static constexpr int kRowHeight = 27;
    static constexpr int kSelectedRowHeight = 80;
    enum MenuCommand : UINT { kCmdMoveTo = 1, kCmdMoveBack, kCmdProperties };

    explicit TMoverPage(MoverPageSetup setup = {});
    ~TMoverPage() override;

    HWND Create(HWND parent) override;
    void Layout(RECT bounds) override;
    bool Moving() const override;
    void StartMove() override;

    // The remover's answer to kMoveRequestMessage: lParam 0 runs the move of
    // every selected row (wParam: back), lParam 1 ends the run.
    LRESULT HandleMoveRequest(WPARAM wParam, LPARAM lParam);
    // Starts a move to (or back) of the selected rows, as the menu and drags do.
    void BeginMove(bool back);
    // Reads the record and the inventory again and fills both lists.
    void Refill();

    ui::TreeGrid& InstalledList() { return *installed_; }
    ui::TreeGrid& MovedList() { return *moved_; }
    Tfrm_ProgramMoving* MovingWindow() { return moving_.get(); }
    MoveStatus& Status() { return *status_; }
    const std::vector<RecoveryOutcome>& Recovered() const { return recovered_; }
    // The row a node shows (null for none); drive rows have Moved false and MoveToPath the root.
    const tAG_MovedAppData* RowOf(const ui::TreeGrid& list, ui::NodeId node) const;
    bool IsDriveRow(ui::NodeId movedNode) const;
    // What a row shows (its lines, "\n" separated), as painted.
    std::wstring RowText(const ui::TreeGrid& list, ui::NodeId node) const;
    std::wstring InstalledHeader() const { return installedHeader_->Text(); }
    std::wstring MovedHeader() const { return movedHeader_->Text(); }
    // The context menu's items as they would be offered now: caption and enabled.
    std::vector<std::pair<std::wstring, bool>> MenuItems() const;
    bool RunMenuCommand(UINT command);

private:
    struct MovedRow {
        tAG_MovedAppData data;
        bool drive = false;
    };
    void BuildLists();
    void StartSizeThread();
    void UpdateHeights(ui::TreeGrid& list);
    bool PaintRow(ui::TreeGrid& list, ui::CellPaint& cell);
    void SetControlsEnabled(bool enabled);
    void RunMoves(bool back);
    void Message(const std::wstring& text, const std::wstring& caption);
    void ShowContextMenu(POINT screen);
    MoverOptions EngineOptions();

    MoverPageSetup setup_;
    MoveStatus* status_;
    HWND remover_ = nullptr;
    ui::Label* notice_ = nullptr;
    ui::Label* installedHeader_ = nullptr;
    ui::Label* movedHeader_ = nullptr;
    ui::Label* leftArrow_ = nullptr;
    ui::Label* rightArrow_ = nullptr;
    ui::TreeGrid* installed_ = nullptr;
    ui::TreeGrid* moved_ = nullptr;
    std::vector<tAG_MovedAppData> installedRows_;
    std::vector<MovedRow> movedRows_;
    std::unique_ptr<MoverSizeThread> sizes_;
    std::unique_ptr<Tfrm_ProgramMoving> moving_;
    std::vector<RecoveryOutcome> recovered_;
    HFONT bold_ = nullptr;
    bool running_ = false;
    bool filledOnce_ = false;
};

}  // namespace kestrel::mover
