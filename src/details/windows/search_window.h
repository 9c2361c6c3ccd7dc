#pragma once
// The program search window: a text, the fields to look in, and the results;
// choosing a result selects that program in the main window (message 2063,
// program index as lParam).
#include <windows.h>

#include <string>
#include <vector>

#include "details/search.h"
#include "skin/form.h"
#include "ui/controls.h"

namespace kestrel::details {

inline constexpr UINT kSelectItemMessage = 2063;
inline constexpr const wchar_t* kSearchClass = L"TFrm_FindDllProc";
inline constexpr const wchar_t* kSearchCaption = L"Find any info in installed programs";
// The criterion boxes in window order.
inline constexpr const wchar_t* kCriterionCaptions[7] = {L"Program Name", L"Company",      L"Version Info",
                                                         L"Description",  L"Link Info",    L"Install Date",
                                                         L"Command Line"};

class TFrm_FindDllProc : public skin::TForm {
public:
    ~TFrm_FindDllProc() override;
    bool CreateSearch(HWND mainWindow);
    void SetList(const inventory::ProgramList* list) { list_ = list; }

    void Search();                         // the "Search(&S)" button
    void ClearResults();                   // the main window's list was rebuilt
    void ChooseResult(int row);            // selects the row (as a click does)
    bool Closed() const noexcept { return closed_; }

    // For hosts and tests.
    HWND TextBox() const;
    HWND SearchButton() const;
    HWND ResultList() const noexcept { return results_; }
    ui::CheckBox& Criterion(int index) { return *criteria_[index]; }
    ui::CheckBox& WildcardBox() { return *wildcard_; }
    int ResultCount() const;
    std::wstring ResultText(int row, int column) const;
    const std::vector<SearchResult>& Results() const noexcept { return found_; }

    bool PreTranslateMessage(MSG& msg) override;

private:
    uint32_t CheckedCriteria() const;
    void UpdateSearchButton();

    HWND main_ = nullptr;
    const inventory::ProgramList* list_ = nullptr;
    std::wstring lastText_;
    std::vector<SearchResult> found_;
    bool closed_ = false;
    ui::Edit* text_ = nullptr;
    ui::Button* search_ = nullptr;
    ui::CheckBox* criteria_[7] = {};
    ui::CheckBox* wildcard_ = nullptr;
    HWND results_ = nullptr;
    HBRUSH backBrush_ = nullptr;
};

// Creates the search window if needed (owned by the main window), hands it the
// list and shows it without blocking.
TFrm_FindDllProc* OpenProgramSearch(const inventory::ProgramList* list, HWND mainWindow);
// The open search window, or null.
TFrm_FindDllProc* CurrentProgramSearch();
// The main window's list was rebuilt: the indices of the results no longer fit.
void ClearProgramSearchResults();
// Frees the search window (the main window calls it before it goes).
void CloseProgramSearch();

}  // namespace kestrel::details
