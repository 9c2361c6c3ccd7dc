#pragma once
// Uplift's windows: the checking window Tfrm_LiveUpdate (skinned, always on
// top, an endless progress strip, then the result when nothing is to be had)
// and the update window Tfrm_Update (the list of needed items with check
// boxes, status per item, two gauges, "Update"/"Stop" and "Close"). The update
// window owns the engine's context and hears it through message 5155.
#include <windows.h>

#include <memory>
#include <string>

#include "skin/controls.h"
#include "skin/form.h"
#include "ui/controls.h"
#include "ui/treegrid.h"
#include "update/engine.h"

namespace kestrel::update {

inline constexpr const wchar_t* kCheckingText = L"Checking the latest version, please wait...";
inline constexpr const wchar_t* kUpToDateText =
    L"There are no updates available at this moment.\rYour product is up-to-date.";
inline constexpr const wchar_t* kCannotConnectText =
    L"Can't connect to server: \r\n\r\nThe server may be busy or in adjustment, or\r\nyour network is not connected properly!";
inline constexpr const wchar_t* kAllUpdatedText = L"All selected items have been updated.";
inline constexpr const wchar_t* kPartlyUpdatedText =
    L"Update finished, parts of the selected updates may need to try again at next time.";
inline constexpr const wchar_t* kCanceledText = L"Update was canceled, you can recheck updates next time!";
inline constexpr const wchar_t* kNothingTickedText =
    L"Please select some items you wish to update from above list and try again!";

// What the update window works on; Uplift passes the real values, tests their own.
struct UpliftOptions {
    std::wstring productName;        // from "/ProgramName="
    std::wstring programFolder;      // with trailing "\"
    std::wstring updateUrl;          // the manifest's address
    UpdateEnvironment environment;   // key, site address, HTTP settings (folder filled from programFolder)
    bool quitOnClose = true;         // closing the update window ends the message loop
    bool quiet = false;              // "/Quiet": no checking window; ends silently when nothing is new
};

class Tfrm_Update;

class Tfrm_LiveUpdate : public skin::TForm {
public:
    ~Tfrm_LiveUpdate() override;
    bool CreateChecking(Tfrm_Update& owner, const std::wstring& productName);
    // The one checking window while it exists.
    static Tfrm_LiveUpdate* Current();
    // State 5 arrived: the result panel with the up-to-date or the error text.
    void ShowResult(bool connectionFailed, const std::wstring& detail);
    // Closed by the update window (the program goes on) or by the user (it ends).
    void CloseByUpdateWindow();
    bool ResultShown() const { return resultShown_; }
    std::wstring ResultText() const;
    HWND OkButton() const { return ok_ ? ok_->hwnd() : nullptr; }
    int StripOffset() const { return offset_; }

private:
    void PaintStrip(HDC dc, const RECT& area);
    void EndProgram();
    Tfrm_Update* owner_ = nullptr;
    ui::Label* message_ = nullptr;
    ui::Panel* strip_ = nullptr;
    ui::Panel* result_ = nullptr;
    ui::Label* resultText_ = nullptr;
    ui::Label* detail_ = nullptr;
    ui::Image* errorPicture_ = nullptr;
    ui::Button* ok_ = nullptr;
    int offset_ = 0;
    bool resultShown_ = false;
    bool closingByOwner_ = false;
    bool failed_ = false;
};

class Tfrm_Update : public ui::Window {
public:
    ~Tfrm_Update() override;
    // Creates the (hidden) update window, the checking window, and starts the check.
    bool CreateUpdate(const UpliftOptions& options);

    // The buttons, as the user presses them.
    void PressUpdate();
    void PressClose();

    tAG_TotalUpdateInfo* Context() { return context_.get(); }
    ui::TreeGrid& List() { return *list_; }
    std::wstring ListTitle() const { return title_->Text(); }
    std::wstring StatusCaption() const { return status_->Text(); }
    std::wstring ProgressText() const { return progress_->Text(); }
    std::wstring UpdateButtonCaption() const { return update_->Text(); }
    HWND UpdateButton() const { return update_->hwnd(); }
    HWND CloseButton() const { return close_->hwnd(); }
    // The Status column's text of a row, as painted.
    std::wstring StatusText(ui::NodeId node) const;
    int TotalGaugeProgress() const { return total_->Progress(); }
    const std::wstring& LocalManifest() const { return localManifest_; }
    // Refreshes rows and gauges from the items (what the 400 ms timer does).
    void AnimationTick();

private:
    LRESULT OnEngineMessage(WPARAM state, LPARAM);
    void Fill();
    bool PaintCell(ui::CellPaint& cell);
    tAG_UpdateData* ItemOf(ui::NodeId node) const;
    void FinishRun();

    UpliftOptions options_;
    std::wstring localManifest_;
    std::unique_ptr<tAG_TotalUpdateInfo> context_;
    std::unique_ptr<Tfrm_LiveUpdate> checking_;
    ui::Label* title_ = nullptr;
    ui::TreeGrid* list_ = nullptr;
    ui::Label* status_ = nullptr;
    ui::Label* progress_ = nullptr;
    skin::TSkinGauge* itemGauge_ = nullptr;
    skin::TSkinGauge* total_ = nullptr;
    ui::Button* update_ = nullptr;
    ui::Button* close_ = nullptr;
    std::vector<int> frames_;
    std::vector<int> lastReceived_;
    std::vector<uint8_t> lastState_;
    bool customChecks_ = false;
};

// Uplift's start: the single-instance mutex "BRINDLE_UPDATE" (a second start
// brings the first one's window forward and ends), the update window, the loop.
int RunUplift(const UpliftOptions& options);

// The product name of "/ProgramName=NAME" (the text after the first "=").
std::wstring ProductNameFromArgument(const std::wstring& argument);

}  // namespace kestrel::update
