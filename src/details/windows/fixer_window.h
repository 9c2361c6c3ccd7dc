#pragma once
// The uninstall problem fixer window: two pages of check lists (entries that
// can no longer be uninstalled; Windows Installer registrations), "Fix Now"
// removes the ticked rows after backing each up, "Return" closes.
#include <windows.h>

#include <string>
#include <vector>

#include "details/fixer.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "ui/controls.h"

namespace kestrel::details {

struct FixerOptions {
    inventory::InventorySources sources = inventory::InventorySources::System();
    std::wstring backupDir;      // the Restore Center's folder of backup sets
    DWORD pauseMs = 500;         // between two removed rows, pumping
};

inline constexpr const wchar_t* kFixerClass = L"Tfrm_FixUninstallProblem";
inline constexpr const wchar_t* kFixerCaption = L"Fixs Uninstall Problems";
inline constexpr const wchar_t* kFixerPageCaptions[2] = {L"Fixs Invalid Uninstall Problems", L"Fixs Special Problems"};

class Tfrm_FixUninstallProblem : public skin::TForm {
public:
    ~Tfrm_FixUninstallProblem() override;
    bool CreateFixer(HWND owner, const FixerOptions& options);

    void ShowPage(int page);   // clears and refills the page's list
    int Page() const noexcept { return page_; }
    void SelectAll(bool checked);
    void FixNow();             // the "Fix Now" button
    bool Changed() const noexcept { return changed_; }

    // For hosts and tests.
    HWND List() const noexcept { return list_; }
    int RowCount() const;
    std::wstring RowText(int row, int column) const;
    bool RowChecked(int row) const;
    void SetRowChecked(int row, bool checked);
    HWND FixButton() const;
    HWND ReturnButton() const;
    HWND PageButton(int page) const;
    std::wstring Explanation() const;
    const std::vector<FixerRow>& Rows() const noexcept { return rows_; }

private:
    void FillList();
    void PopupMenu(POINT screen);
    void SetBusy(bool busy);

    FixerOptions options_;
    int page_ = 0;
    bool changed_ = false;
    bool busy_ = false;
    std::vector<FixerRow> rows_;
    HWND list_ = nullptr;
    ui::Label* explanation_ = nullptr;
    skin::TMyFlatButton* pages_[2] = {nullptr, nullptr};
    skin::TMyFlatButton* fix_ = nullptr;
    skin::TMyFlatButton* return_ = nullptr;
    HBRUSH backBrush_ = nullptr;
};

// Shows the fixer modally; true when something was removed (the caller's
// program list must be rebuilt).
bool ShowFixer(HWND owner, const FixerOptions& options);

}  // namespace kestrel::details
