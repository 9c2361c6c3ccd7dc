#pragma once
// The advanced uninstaller: a modal wizard that takes a program the user
// points at (a running process, a Start menu entry, a file or folder on disk,
// a dropped file, or a window caught with the cross-hair), optionally runs the
// program's own uninstaller, scans for its leftovers with TAIScanTask, lists
// them and removes them with a backup the Restore Center can put back.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "removal/advanced_target.h"
#include "scan/leftover.h"
#include "scan/processes.h"
#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "ui/controls.h"
#include "ui/treegrid.h"

namespace kestrel {

class TDiskBrowser;

struct AdvancedUninstallerOptions {
    std::wstring settingsFile;   // Set.ini: the scan level is remembered there
    std::wstring backupDir;      // the folder of the backup sets
    std::wstring ownExe;         // this program, never a target
    LeftoverPlaces places = LeftoverPlaces::System();
    // The program's record when the host has one (read before its uninstaller
    // runs): the advanced scan level looks for data named after it.
    LeftoverSeed seed;
    // Which of the listed processes show (null: all the list shows); tests
    // keep the list to the processes they drive.
    std::function<bool(const TProcessInfo&)> processFilter;
    static AdvancedUninstallerOptions Default();
};

enum AdvancedPage : int { kPageSelFile = 0, kPageConfirm, kPageProcess, kPageResult, kPageDeleteSettings, kPageReport };
enum SelectionPage : int { kSelProcessList = 0, kSelProgramGroup = 1, kSelDiskFiles = 2 };

inline constexpr const wchar_t* kAdvancedUninstallerClass = L"Tfrm_AdvancedUninstaller";
inline constexpr const wchar_t* kAdvancedRefusal =
    L"It's not recommended that you uninstall this program, select another\r\nprogram you want to uninstall and try "
    L"again.\r\n\r\n";
inline constexpr const wchar_t* kDropOneFileOnly = L"Please drag just one file only, folder is not allowed too.";
inline constexpr const wchar_t* kEmptyRegistryText = L"No related registry information found";

class Tfrm_AdvancedUninstaller : public skin::TForm {
public:
    Tfrm_AdvancedUninstaller();
    ~Tfrm_AdvancedUninstaller() override;

    bool CreateWizard(const AdvancedUninstallerOptions& options, HWND owner = nullptr);
    // The open window, while one exists.
    static Tfrm_AdvancedUninstaller* Current();

    // Opening with a preset: the Disk Files page at folder, file selected.
    void PresetDiskFiles(const std::wstring& folder, const std::wstring& file);
    void ChooseSelectionPage(int tag);

    // The wizard's operations.
    bool ValidateTarget(const std::wstring& path);
    void RefreshWizardButtons();
    void PressNext();
    void PressBack();
    // The cross-hair's release at a screen point: picks the process of the
    // window there (or of the taskbar button there); false when nothing was picked.
    bool PickWindowAt(POINT screen);
    void RefreshProcessList();

    // State, for the hosts and tests.
    int Page() const { return page_; }
    int SelectionPageIndex() const { return selPage_; }
    const AdvancedTarget& Target() const { return target_; }
    bool UseOwnUninstaller() const { return useOwnUninstaller_; }
    TAIScanTask& Task() { return *task_; }
    std::wstring TitleText() const;
    std::wstring SelectionTitle() const;
    std::wstring NextCaption() const;
    bool WaitPanelShown() const;
    std::vector<std::pair<std::wstring, std::wstring>> ReportRows() const;
    // The level the next scan runs at (the Confirm page's choice).
    ScanLevel ChosenScanLevel() const;
    std::wstring RegistryChildValue(ui::NodeId node) const;

    // The controls tests and hosts drive.
    HWND NextButton() const;
    HWND BackButton() const;
    HWND ReturnButton() const;
    HWND ChoiceButton(bool ownUninstaller) const;
    HWND SelectionButton(int tag) const;
    HWND AbortButton() const;
    HWND CrossButton() const;
    HWND ScanLevelButton(bool advanced) const;
    HWND BackupCheck(int index) const;   // 0 registry, 1 files, 2 compress
    std::wstring ChoiceCaption(bool ownUninstaller) const;
    TDiskBrowser& DiskFiles() { return *disk_; }
    ui::TreeGrid& ProcessList() { return *processList_; }
    ui::TreeGrid& GroupTree() { return *groupTree_; }
    ui::TreeGrid& GroupList() { return *groupList_; }
    ui::TreeGrid& FileResults() { return *fileList_; }
    ui::TreeGrid& RegistryResults() { return *regList_; }
    ui::TreeGrid& ReportTable() { return *report_; }

    bool PreTranslateMessage(MSG& msg) override;

    // A page was shown (after it painted); for hosts that follow the wizard.
    std::function<void(int page)> OnPageShown;

private:
    class InfoCard;

    void BuildControls();
    void BuildSelectPage(ui::Panel& page);
    void BuildConfirmPage(ui::Panel& page);
    void BuildProcessPage(ui::Panel& page);
    void BuildResultPage(ui::Panel& page);
    void BuildSettingsPage(ui::Panel& page);
    void BuildReportPage(ui::Panel& page);
    skin::TMyFlatButton& MakeButton(HWND parent, const std::wstring& caption, int x, int y, int w, int h);
    ui::Label& MakeLabel(HWND parent, const std::wstring& text, ui::Placement at, bool bold = false);
    void ShowPage(int page);

    std::wstring CurrentPick() const;
    void NextFromSelection();
    void NextFromConfirm();
    void FillConfirmPage();
    void RunLeftoverScan();
    void FillResultLists();
    void RemoveLeftovers();
    bool ScanEventHandler(TBasicScanTask& task);
    bool RemoveEventHandler(TBasicScanTask& task);
    bool AskSystemPick();
    void DroppedFiles(const std::vector<std::wstring>& files);
    void ProcessSelected();
    void BeginCapture();
    void CaptureMove(POINT screen);
    void EndCapture(bool leftButton, POINT screen);
    void SaveScanLevel(bool advanced);
    void RequestClose();

    AdvancedUninstallerOptions options_;
    std::unique_ptr<TAIScanTask> task_;
    AdvancedTarget target_;
    bool useOwnUninstaller_ = true;
    std::atomic<bool> abortWait_{false};
    DWORD selectedProcessId_ = kNoProcessSelected;
    ProcessRecordList records_;
    std::vector<TProcessInfo*> processes_;   // the listed records, in list order
    int page_ = kPageSelFile;
    int selPage_ = kSelProgramGroup;
    bool pickFromDisk_ = false;
    bool built_ = false;   // every control exists
    bool busy_ = false;
    bool ownUninstallerRan_ = false;   // the program's uninstaller ran during this preparation
    bool repreparing_ = false;         // the preparation after it: never run it twice
    bool closePending_ = false;
    int lastSizeShown_ = -1;
    std::wstring scanHint_;

    std::vector<ui::Panel*> pages_;
    std::vector<ui::Panel*> selPanels_;
    std::vector<skin::TMyFlatButton*> selButtons_;
    ui::Panel* arrow_ = nullptr;
    ui::Label* title_ = nullptr;
    ui::Label* selTitle_ = nullptr;
    ui::Label* subTitle_ = nullptr;
    skin::TMyFlatButton* cross_ = nullptr;
    skin::TMyFlatButton* next_ = nullptr;
    skin::TMyFlatButton* back_ = nullptr;
    skin::TMyFlatButton* return_ = nullptr;
    skin::TMyFlatButton* byKU_ = nullptr;
    skin::TMyFlatButton* byDefault_ = nullptr;
    ui::RadioButton* basic_ = nullptr;
    ui::RadioButton* advanced_ = nullptr;
    ui::Panel* waitPanel_ = nullptr;
    skin::TMyFlatButton* abort_ = nullptr;
    ui::Label* scanLabel_ = nullptr;
    ui::Label* resultNotice_ = nullptr;
    ui::Label* settingsTitle_ = nullptr;
    ui::Label* reportTitle_ = nullptr;
    std::vector<InfoCard*> cards_;
    skin::TSkinGauge* scanBar_ = nullptr;
    skin::TSkinGauge* stepBar_ = nullptr;
    skin::TSkinGauge* deleteBar_ = nullptr;
    std::vector<ui::CheckBox*> backupChecks_;
    ui::TreeGrid* processList_ = nullptr;
    ui::TreeGrid* groupTree_ = nullptr;
    ui::TreeGrid* groupList_ = nullptr;
    TDiskBrowser* disk_ = nullptr;
    ui::TreeGrid* fileList_ = nullptr;
    ui::TreeGrid* regList_ = nullptr;
    ui::TreeGrid* report_ = nullptr;
    std::unordered_map<ui::NodeId, std::wstring> regChildValues_;
    // The result rows and their items, for the check boxes.
    std::vector<std::pair<ui::NodeId, tAG_RegData*>> fileRows_, regRows_;
    UniqueIcon targetIcon_;
    HFONT boldFont_ = nullptr;
    HFONT titleFont_ = nullptr;
    HBRUSH backBrush_ = nullptr;
    HBRUSH waitBrush_ = nullptr;
    // cross-hair capture
    std::unique_ptr<ui::Window> overlay_;
    bool capturing_ = false;
    HWND lastFramed_ = nullptr;
    POINT lineStart_{}, lineEnd_{};
};

}  // namespace kestrel
