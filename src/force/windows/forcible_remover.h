#pragma once
// The forcible remover: a modeless tool window with three pages chosen by
// three tool buttons: "Forcible Deleter" (plain or forced deletion of the
// ticked files and folders), "FileShreder" (overwrite, then delete) and
// "Program Mover" (a page another window fills through IMoverPage). Items
// come from the Add button and from files dropped onto a list; each pass
// reports per row: deleted, pending restart, or kept and why.
#include <windows.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "force/force_report.h"
#include "force/shred.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "ui/controls.h"
#include "ui/treegrid.h"

namespace kestrel {

// The page of the program mover, hosted on the remover's third page.
class IMoverPage {
public:
    virtual ~IMoverPage() = default;
    // Creates the page's window as a child of parent and returns it.
    virtual HWND Create(HWND parent) = 0;
    // The page's area changed (client coordinates of the parent).
    virtual void Layout(RECT bounds) = 0;
    // A move runs: pages cannot switch and the window cannot close.
    virtual bool Moving() const = 0;
    // The "Move" button was pressed.
    virtual void StartMove() = 0;
};

enum ForcePage : int { kPageDeleter = 0, kPageShredder = 1, kPageMover = 2 };

inline constexpr const wchar_t* kForcibleRemoverClass = L"Tfrm_ForcibleRemover";
// The message the mover sends to the remover; forwarded to the mover's page.
inline constexpr UINT kMoverMessage = WM_USER + 4097;
inline constexpr const wchar_t* kWholeDiskRefusal =
    L"Can't delete the entire disk, please select another folder and try again.";
inline constexpr const wchar_t* kRemoverStatusLine =
    L"Use below utilities accordingly to forcibly and thoroughly remove file(s)  in your need.";

class Tfrm_ForcibleRemover : public skin::TForm {
public:
    Tfrm_ForcibleRemover();
    ~Tfrm_ForcibleRemover() override;

    bool CreateRemover(HWND owner = nullptr);
    // The open window, while one exists.
    static Tfrm_ForcibleRemover* Current();

    // The mover's page (not owned; it must outlive the window). Given before
    // CreateRemover, it is created with the window.
    void SetMoverPage(IMoverPage* page);
    // Shows the page of a tool button's tag; false (and nothing changes)
    // while a program move runs.
    bool ChoosePage(int tag);
    int Page() const { return page_; }

    // The list operations, on the list of a page (0 deleter, 1 shredder).
    bool AddPathToList(int list, const std::wstring& path);
    void DropErasedFiles(int list);
    void DroppedOnList(int list, const std::vector<std::wstring>& paths);
    void RemoveSelectedRows(int list);
    void CleanAll(int list);
    void RemoveDeletedRows(int list);

    // The passes over the ticked rows.
    ForceReport DeleteCheckedItems(bool force);
    ForceReport ShredCheckedItems(ShredLevel level);
    // The buttons' actions (prompts and questions included).
    void PressMainAction();
    void PressDelete();
    void PressAdd();

    ShredLevel SelectedShredLevel() const;
    void SelectShredLevel(ShredLevel level);

    // For hosts and tests.
    ui::TreeGrid& List(int list) { return *lists_[list]; }
    std::wstring RowStatus(int list, ui::NodeId node) const;
    std::wstring MainButtonCaption() const;
    HWND MainButton() const;
    HWND DeleteButton() const;
    HWND ReturnButton() const;
    HWND AddButton(int list) const;
    HWND ToolButton(int tag) const;
    HWND MoverPanel() const;
    bool DeleteButtonVisible() const;
    bool Busy() const { return busy_; }

    // Picks the files the Add button adds (default: the multi-select file
    // dialog); hosts and tests may replace it.
    std::function<std::vector<std::wstring>()> PickFiles;
    // Folder of the backup sets the forced deletion writes (empty: the
    // Restore Center's); hosts and tests may point it elsewhere.
    std::wstring BackupFolder;
    // The set the last forced deletion wrote (empty when none), also shown
    // in the status line.
    const std::wstring& LastBackupSet() const { return lastBackupSet_; }
    std::wstring StatusText() const;

private:
    std::wstring lastBackupSet_;
    void BuildControls();
    void BuildListPage(int list);
    skin::TMyFlatButton& MakeButton(HWND parent, const std::wstring& caption, int x, int y, int w, int h);
    void AttachList(int list);
    void AddHint(HWND control, const std::wstring& text);
    void LoadChildren(int list, ui::NodeId node);
    void RefreshErased(int list, const ForceReport& report);
    std::vector<std::wstring> CheckedTargets(int list);
    bool ConfirmPass(const std::wstring& question);
    void ShowListPrompts(int list, bool& proceed);
    void RequestClose();
    bool Moving() const { return mover_ && mover_->Moving(); }
    void PaintToolButtons();
    void HeaderMenu(POINT screen);

    int page_ = kPageDeleter;
    bool busy_ = false;
    IMoverPage* mover_ = nullptr;
    HWND moverWindow_ = nullptr;
    ui::TreeGrid* lists_[2] = {nullptr, nullptr};
    // Outcome of the last pass per path (upper-case canonical path), per list.
    std::unordered_map<std::wstring, ForceItem> outcomes_[2];
    std::vector<ui::Panel*> pages_;
    std::vector<skin::TMyFlatButton*> tools_;
    skin::TMyFlatButton* addButtons_[2] = {nullptr, nullptr};
    skin::TMyFlatButton* main_ = nullptr;
    skin::TMyFlatButton* delete_ = nullptr;
    skin::TMyFlatButton* return_ = nullptr;
    ui::ComboBox* level_ = nullptr;
    ui::Label* title_ = nullptr;
    ui::Label* status_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT titleFont_ = nullptr;
    HBRUSH backBrush_ = nullptr;
    HBRUSH headerBrush_ = nullptr;
    HWND hints_ = nullptr;   // tooltip window (owned by this window, destroyed with it)
};

}  // namespace kestrel
