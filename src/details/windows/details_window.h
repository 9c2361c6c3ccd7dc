#pragma once
// The program details window: twelve facts of the selected program on three
// pages of four rows; borderless, always on top, rounded, moved by dragging
// anywhere on it; it follows the main window's selection while it is open.
#include <windows.h>

#include <string>
#include <vector>

#include "details/search.h"
#include "skin/flat_button.h"
#include "ui/window.h"

namespace kestrel::details {

inline constexpr const wchar_t* kDetailsClass = L"Tfrm_AppProperties";

class Tfrm_AppProperties : public ui::Window {
public:
    ~Tfrm_AppProperties() override;
    bool CreateDetails(HWND owner);

    // Fills the twelve values from the record and repaints; the page stays.
    void Fill(const inventory::tAG_UnInstData& record);
    void ShowPage(int page);
    int Page() const noexcept { return page_; }
    bool Closed() const noexcept { return closed_; }

    // For hosts and tests: the four rows shown now.
    std::vector<DetailRow> ShownRows() const;
    HWND PageButton(int page) const;
    HWND CloseButton() const;
    std::wstring ProgramName() const { return name_; }

private:
    void Paint(HDC dc);

    int page_ = 0;
    bool closed_ = false;
    std::wstring name_;
    std::vector<DetailRow> rows_;
    skin::TMyFlatButton* pages_[3] = {};
    skin::TMyFlatButton* close_ = nullptr;
    HFONT font_ = nullptr;
    HFONT bold_ = nullptr;
};

// "Properties": creates the window if none is open, shows it and fills it from
// the record; a null record (no selection) does nothing.
Tfrm_AppProperties* ShowProgramDetails(HWND owner, const inventory::tAG_UnInstData* record);
// After a selection change: refills the open window; nothing when none is open.
void FollowProgramSelection(const inventory::tAG_UnInstData* record);
// The open details window, or null.
Tfrm_AppProperties* CurrentProgramDetails();
// Frees the details window (the main window calls it before it goes).
void CloseProgramDetails();

}  // namespace kestrel::details
