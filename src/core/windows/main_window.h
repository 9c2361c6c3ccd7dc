#pragma once
// The main window: the installed programs in the multi-view list, the details
// panel and tool menu on the left, the commands that act on the selected
// program, and the list's context menu. It owns the program list (and its size
// thread) and rebuilds it on every refresh.
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/settings.h"
#include "core/windows/main_window_model.h"
#include "details/report_mail.h"
#include "inventory/inventory.h"
#include "scan/windows/ext_virtual_tree.h"
#include "skin/menu.h"
#include "ui/treegrid.h"
#include "ui/window.h"

namespace kestrel {

namespace skin {
class TMyFlatButton;
}

// Where the window reads: the inventory's registry keys and the settings file.
// Default() gives the product's real locations; tests pass their own.
struct MainWindowOptions {
    inventory::InventorySources sources;
    SettingsLocation settings;
    std::wstring specialUninstallIni;    // "Set.ini" for the special-uninstall state
    bool measureSizes = true;            // start the size thread after each build
    bool quitOnClose = false;            // the application's main window: closing ends the loop
    std::wstring backupFolder;           // backup sets ("Delete Entry", the Restore Center); empty: the product's
    std::optional<details::MailSettings> reportMail;   // where "Special Uninstall" mails; empty: the build's

    static MainWindowOptions Default();
};

// Command and menu identifiers (WM_COMMAND ids of the buttons and menu items).
enum MainCommand : int {
    kCmdNormalUninstall = 1001,
    kCmdAdvancedUninstall,
    kCmdSpecialUninstall,
    kCmdFixProblems,
    kCmdSearch,
    kCmdRestore,
    kCmdHelp,
    kCmdSettings,
    kCmdAbout,
    kCmdMinimize,
    kCmdClose,
    // context menu
    kCmdUninstall = 1101,
    kCmdDeleteEntry,
    kCmdProperties,
    kCmdRefresh,
    kCmdCopyFirst = 1200,                    // + CopyField
    kCmdGotoLocation = 1300,
    kCmdGotoRegistry,
    kCmdGotoPublisherUrl,
    kCmdGotoSupportUrl,
    kCmdViewStyleFirst = 1400,               // + display mode 0..3
    kCmdHideUpdates = 1500,
    kCmdHideInvalid,
};

// Caption of the window (also its class's lookup name for other windows).
inline constexpr const wchar_t* kMainWindowClass = L"Tfrm_KestrelUninstaller";
inline constexpr const wchar_t* kMainWindowTitle = L"Kestrel Uninstaller";
// Hint of a command whose window is not part of this build.
inline constexpr const wchar_t* kNotAvailableHint = L"Not available in this version.";

// The list's context menu (owner-drawn skin menus); submenus go before the root.
struct MainContextMenu {
    skin::SkinMenu root;
    std::vector<std::unique_ptr<skin::SkinMenu>> subs;
};

struct MainToolWindows;   // main_window_tools.h

class Tfrm_KestrelUninstaller : public ui::Window {
public:
    Tfrm_KestrelUninstaller();
    ~Tfrm_KestrelUninstaller() override;

    // The tool windows of the menu rows (system cleaner, forcible remover, ...):
    // each exists at most once and is shown without blocking.
    static bool ToolAvailable(int tool);
    void OpenTool(int tool);
    // Closes the open tool windows; false when one of them is busy and stays.
    bool CloseToolWindows();

    // Creates the window (loads the settings, builds the list); shown when show is set.
    bool CreateMain(const MainWindowOptions& options, bool show = true);

    // Rebuild: new inventory; otherwise only the list control is laid out anew.
    void RefreshList(bool rebuild);
    void SetDisplayMode(int mode);                 // as "View Style" does
    int DisplayMode() const noexcept { return settings_.OuRmDispMode; }
    const AppSettings& Settings() const noexcept { return settings_; }

    TVirtualStringTree& List() noexcept { return *list_; }
    ui::TreeGrid& ToolMenu() noexcept { return *menu_; }
    const inventory::ProgramList& Programs() const noexcept { return inventory_.List(); }
    tAG_UnInstData* SelectedProgram() const;
    int RefreshCount() const noexcept { return refreshCount_; }
    bool StopFlag() const noexcept { return stop_; }
    bool SizingFinished() const noexcept { return inventory_.SizingFinished(); }

    // What the details panel shows now.
    DetailsPanelText CurrentDetailsText() const;
    // The status line's text.
    std::wstring StatusText() const;
    // The hover hint the list shows now (empty away from the items).
    const std::wstring& ListHintText() const noexcept { return tooltipText_; }
    // The version label ("V" + the short version).
    const std::wstring& VersionText() const noexcept { return versionText_; }
    // The list's context menu as it would open now (visible items only).
    std::unique_ptr<MainContextMenu> BuildContextMenu() const;
    // Selects program `index` of the program list (what message 2063 does).
    bool SelectProgram(int index);
    // Whether a command is available in this build (unavailable ones are disabled).
    static bool CommandAvailable(int command);
    HWND CommandButton(int command) const;

    // Special uninstall: the state as last saved, whether the user declared the
    // last problem solved (until the program ends), and the button's hint and
    // second text line as shown now.
    const SpecialUninstallState& SpecialState() const noexcept { return special_; }
    bool ProblemSolved() const noexcept { return problemSolved_; }
    const std::wstring& SpecialUninstallHint() const noexcept { return specialHint_; }
    std::wstring SpecialUninstallSecondLine() const;

    bool PreTranslateMessage(MSG& msg) override;

private:
    void BuildControls();
    void LayoutControls();
    void FillRows();
    int MeasureItemWidth() const;
    void SelectionChanged();
    void UpdateSizes();
    void SetStatus(const std::wstring& text, bool link);

    // message handlers
    LRESULT OnPaint();
    LRESULT OnCommandMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectItem(LPARAM index);
    LRESULT OnCloseMessage();
    LRESULT OnMouseDownInHeader(LPARAM lParam);
    LRESULT OnControlColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnStatusClick();

    // list events
    bool ListKeyDown(UINT vk);
    bool ListKeyPress(wchar_t ch);
    void ListContextMenu(POINT screen);
    void ListMouseMove(POINT client);
    void ListDroppedFiles(const std::vector<std::wstring>& files);
    int ItemImage(const ListItem& item);
    std::wstring ItemColumnText(const ListItem& item, int column) const;
    void PaintLeadingRow(HDC dc, const RECT& row);

    // tool menu
    bool PaintMenuNode(ui::CellPaint& cell);
    void PaintDetailsPanel(HDC dc, const RECT& rect);
    void MenuMouseMove(POINT client);
    void MenuClick(POINT client);
    int DetailsLinkAt(POINT client) const;   // 0 home page, 1 help page, -1 none

    // commands
    // The program commands (main_window_uninstall.cpp): "Normal Uninstall" runs
    // the program's own uninstaller and waits for all of it; "Delete Entry"
    // removes its registration after a backup set; "Restore" opens the
    // Restore Center. While an uninstaller is waited for, commands that would
    // change or drop the list are refused.
    void NormalUninstall();
    // Opens the advanced uninstaller modally, on the Disk Files page at folder
    // with file selected when they are given; the list is rebuilt afterwards.
    // record: the program the pick belongs to (seeds the advanced scan level), or null.
    void AdvancedUninstall(const std::wstring& folder, const std::wstring& file,
                           const tAG_UnInstData* record = nullptr);
    void DeleteEntry();
    void OpenRestoreCenter();
    bool RefusedWhileUninstalling(int command);
    std::shared_ptr<const tAG_UnInstData> SelectedRecord() const;
    void CopyToClipboard(CopyField field);
    void Goto(int command);
    void ShowAbout();
    // main_window_commands.cpp: "Properties", "Search" (F3, Ctrl+F), "Fix
    // Problems" and "Special Uninstall" with its waiting period.
    void ShowProperties();
    void OpenSearch();
    void FixProblems();
    void OpenSettings();
    void SpecialUninstall();
    void ShowSpecialUninstallStatus(bool status);
    void WaitStatusTick();
    void SaveSpecialState();
    void SetButtonHint(HWND button, const std::wstring& text);
    void CloseCommandWindows();
    void OpenAddress(const std::wstring& address) const;

    MainWindowOptions options_;
    AppSettings settings_;
    SpecialUninstallState special_;
    bool problemSolved_ = false;             // "Yes" to the question; selects the solved hint
    std::wstring specialHint_;
    std::wstring reportAttachment_;          // kept between two report forms, never saved
    skin::TMyFlatButton* specialButton_ = nullptr;
    inventory::ProgramInventory inventory_;
    std::vector<CellPos> programCells_;        // program index -> cell
    std::unordered_map<std::wstring, int> iconIndexes_;   // upper-cased icon file -> system image index
    TVirtualStringTree* list_ = nullptr;
    ui::TreeGrid* menu_ = nullptr;
    std::vector<HWND> buttons_;
    HWND status_ = nullptr;
    std::wstring versionText_;
    HWND tooltip_ = nullptr;
    std::wstring tooltipText_;
    const void* hintItem_ = nullptr;
    std::wstring statusText_;
    bool statusIsLink_ = false;
    int hotTool_ = -1;
    std::unique_ptr<MainToolWindows> toolWindows_;   // the tool windows opened from the menu
    int hotLink_ = -1;
    IncrementalSearch search_;
    bool refreshing_ = false;
    bool closePending_ = false;
    bool stop_ = false;
    bool uninstalling_ = false;
    std::atomic<bool> uninstallStop_{false};
    std::wstring uninstallingName_;
    int refreshCount_ = 0;
    HFONT titleFont_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT smallFont_ = nullptr;
    HFONT listFont_ = nullptr;
    HBRUSH statusBrush_ = nullptr;
};

}  // namespace kestrel
