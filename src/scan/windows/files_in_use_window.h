#pragma once
// The files-in-use warning of a removal: lists the files that are running or
// held open and lets the user either end the programs that run from them
// ("Close Open files && Continue") or go on anyway. The removal goes on in both
// cases; what stays locked is not deleted.
#include <windows.h>

#include <string>
#include <vector>

#include "scan/processes.h"
#include "skin/form.h"

namespace kestrel {

inline constexpr const wchar_t* kFilesInUseWindowClass = L"Tfrm_DelUsingFileWarn";

class Tfrm_DelUsingFileWarn : public skin::TForm {
public:
    static constexpr int kListId = 100;
    static constexpr int kCloseOpenFilesId = 101;
    static constexpr int kContinueAnywayId = 102;

    // Builds the window (hidden) over the paths, which it keeps by reference:
    // the list must outlive the window. Centred on `owner` (the screen when null).
    bool Build(HWND owner, const std::vector<std::wstring>& paths);
    // Modal; ui::kModalOk once the programs were ended, ui::kModalCancel for
    // "Continue Anyway" or Esc.
    int ShowFor(HWND owner);
    // What "Close Open files && Continue" ended, one report per row.
    const std::vector<TerminateReport>& Reports() const noexcept { return reports_; }
    HWND ListView() const noexcept { return list_; }

private:
    void FillList();
    void CloseOpenFiles();

    const std::vector<std::wstring>* paths_ = nullptr;
    std::vector<TerminateReport> reports_;
    HWND list_ = nullptr;
    UniqueGdiObject font_;
    UniqueGdiObject background_;
};

// Shows the warning modally over the paths and returns the result of the
// button that closed it (ui::kModalOk or ui::kModalCancel); reports (may be
// null) receives what was ended.
int ShowFilesInUseWarning(HWND owner, const std::vector<std::wstring>& paths,
                          std::vector<TerminateReport>* reports = nullptr);

}  // namespace kestrel
