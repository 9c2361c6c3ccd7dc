#pragma once
// The system cleaner window: one page per cleaner scan (invalid registry
// entries, privacy traces, junk files). On each page the user picks the groups
// to scan, runs the scan, looks at the results group by group, unchecks what
// to keep and cleans the rest. The scans and the removal are the tasks'; the
// window drives the task of the page shown and tells honestly what came of a
// clean (what stayed, where the registry backup went).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/cleaner.h"
#include "skin/form.h"
#include "ui/treegrid.h"

namespace kestrel {

namespace skin {
class TMyFlatButton;
class TSkinGauge;
class TSkinPageControl;
}  // namespace skin
namespace ui {
class Label;
class LinkLabel;
class Panel;
class Splitter;
}  // namespace ui

struct SystemCleanerOptions {
    // Makes the task of each page; empty: the registry and privacy scans
    // (DefaultCleanerTaskFactory). A kind without a task shows its page greyed.
    CleanerTaskFactory factory;
    // Where registry cleans write their backup sets; empty: DefaultBackupSetFolder().
    std::wstring backupFolder;
    // Hooks for hosts and tests: called after the window's own handling of each
    // scan and delete notification, and after every page state change.
    std::function<void(TBasicScanTask&)> onScanNotify;
    std::function<void(TBasicScanTask&)> onDeleteNotify;
    std::function<void(int page, uint8_t state)> onStateChanged;

    static SystemCleanerOptions Default();
};

// The tasks the product's window uses: the registry scan and the privacy scan,
// both writing their backup sets to backupFolder, with Set.ini's exclusions.
// No junk task yet: that page stays greyed.
CleanerTaskFactory DefaultCleanerTaskFactory(const std::wstring& backupFolder);

inline constexpr const wchar_t* kSystemCleanerClass = L"Tfrm_SystemCleaner";

// Page states.
enum CleanerPageState : uint8_t {
    kPageScanStarting = 1,
    kPageScanning = 2,
    kPageResults = 3,
    kPageIdle = 4,
    kPageDeleting = 5,
    kPageDeleted = 6,
};

class Tfrm_SystemCleaner : public skin::TForm {
public:
    Tfrm_SystemCleaner();
    ~Tfrm_SystemCleaner() override;

    // The open window, while one exists.
    static Tfrm_SystemCleaner* Current();
    // Creates the one window when none exists (else brings the open one
    // forward) and shows it without blocking; closing frees it.
    static Tfrm_SystemCleaner* Open(HWND owner, const SystemCleanerOptions& options = SystemCleanerOptions::Default());

    // The user's actions, as the controls run them.
    void SelectPage(int page);       // a click on the page's tab
    void PressStart();               // btn_StartScan: "Scan Now", "Stop" or "Clean"
    void PressRescan();
    void PressAbort();               // the cleaning panel's "Abort"
    void RequestClose();             // "Return", the close image, the popup's "Close"

    // State, for hosts and tests.
    int ActivePage() const;
    uint8_t PageState(int page) const { return state_[page]; }
    TCleanerTask* Task(int page) const;
    ui::TreeGrid& GroupTree(int page) { return *pages_[page].groups; }
    ui::TreeGrid& ResultTree() { return *results_; }
    bool ResultTreeShown() const;
    bool GaugeShown() const;
    bool CleaningPanelShown() const;
    // The group a row of a page's tree stands for, -1 for the evidence tree's
    // root and section rows.
    int GroupOfRow(int page, ui::NodeId row) const;
    ui::NodeId RowOfGroup(int page, int group) const;
    // What the count column of a row shows now ("" when nothing) and its colour.
    std::wstring CountText(int page, ui::NodeId row, COLORREF* color = nullptr) const;
    std::wstring StartCaption() const;
    std::wstring StatusText() const;
    std::wstring HintText() const;
    std::wstring NoteText(int page) const;   // the line of a page without a task
    bool RescanEnabled() const;
    // What the last clean left: a line for the status bar (items removed, what
    // stayed, the registry backup set).
    const std::wstring& LastCleanSummary() const noexcept { return lastSummary_; }
    HWND StartButton() const;
    HWND ReturnButton() const;
    HWND AbortButton() const;

    static constexpr int kPageCount = 3;

private:
    struct PageControls {
        ui::TreeGrid* groups = nullptr;
        ui::Label* note = nullptr;
        HWND window = nullptr;
    };

    bool CreateCleaner(HWND owner, const SystemCleanerOptions& options);
    void BuildControls();
    void BuildGroupTree(int page);
    void BuildTraceTree(ui::TreeGrid& tree, const TCleanerTask* task);
    void LayoutPage(int page);
    void PageChanged(int page);
    void SetState(int page, uint8_t state);
    void SetStartCaption(const std::wstring& caption);
    void SetControlsEnabled(bool enabled);

    void Scan(int page);
    void Clean(int page);
    bool ScanNotification(TBasicScanTask& task);
    bool DeleteNotification(TBasicScanTask& task);
    void Summarize(int page, TCleanerTask& task, int checked);

    void GroupRowChecked(int page, ui::NodeId row);
    void ShowResults(int page);
    std::vector<int> GroupsAtOrBelow(int page, ui::NodeId row) const;
    void ResultRowChecked(ui::NodeId row);
    void PaintCount(int page, ui::CellPaint& cell);
    void Paint(HDC dc);

    SystemCleanerOptions options_;
    AOneKeyScanType kinds_;
    uint8_t state_[kPageCount] = {kPageIdle, kPageIdle, kPageIdle};
    PageControls pages_[kPageCount];
    skin::TSkinPageControl* pageControl_ = nullptr;
    ui::TreeGrid* results_ = nullptr;
    ui::Splitter* splitter_ = nullptr;
    skin::TSkinGauge* gauge_ = nullptr;
    ui::Label* hint_ = nullptr;
    ui::Label* status_ = nullptr;
    ui::LinkLabel* rescan_ = nullptr;
    skin::TMyFlatButton* start_ = nullptr;
    skin::TMyFlatButton* return_ = nullptr;
    ui::Panel* cleaning_ = nullptr;
    ui::Label* deletingLabel_ = nullptr;
    ui::Label* deletingItem_ = nullptr;
    skin::TSkinGauge* deleteGauge_ = nullptr;
    skin::TMyFlatButton* abort_ = nullptr;
    std::vector<int> shownGroups_;   // the groups whose items the result tree lists
    int splitPos_ = 0;               // the splitter's top in the page
    int deleteCounter_ = 0;
    int deleteTotal_ = 0;
    int deleteRemoved_ = 0;
    bool abortRequest_ = false;
    bool building_ = false;          // check marks set while building are not the user's
    int busy_ = 0;                   // inside a handler that runs a nested message loop
    std::wstring lastSummary_;
    HFONT titleFont_ = nullptr;
    HBRUSH backBrush_ = nullptr;
    HBRUSH panelBrush_ = nullptr;
};

}  // namespace kestrel
