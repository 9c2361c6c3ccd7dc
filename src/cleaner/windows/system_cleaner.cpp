/*
 * Runs the System Cleaners window: three pages (registry, evidence, junk) that share one result
 * tree, splitter and gauge, moved to whichever page is active. A page number doubles as a ScanKind
 * value, and Task maps it to the cleaner that does the work. A page goes from idle through
 * scanning to results, then back to idle by Rescan or through deleting. The start button's caption
 * decides what a press does, so caption and page state must change together. Scans and deletions
 * run on this thread and pump messages, so handlers can be entered in the middle of a run; busy_
 * and building_ guard against that.
 */
#include "cleaner/windows/system_cleaner.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cleaner/evidence.h"
#include "cleaner/junk_scan.h"
#include "cleaner/reg_scan.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "scan/restore.h"
#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/message_box.h"
#include "skin/paint.h"
#include "skin/style.h"
#include "ui/controls.h"

namespace kestrel {

namespace {

constexpr COLORREF kFormColor = RGB(0xF7, 0xFA, 0xFE);
constexpr COLORREF kTitleText = RGB(0x1F, 0x3F, 0x6F);
constexpr COLORREF kSubTitleText = RGB(0x50, 0x60, 0x78);
constexpr COLORREF kCountBeyond = RGB(0xC0, 0xC0, 0xC0);   // silver
// The blue, red and green shades are picked in CountText: blue for the registry group being
// scanned, red for a sum above zero, green for a sum of zero.
constexpr COLORREF kCountCurrent = RGB(0x00, 0x00, 0xFF);
constexpr COLORREF kCountFound = RGB(0xFF, 0x00, 0x00);
constexpr COLORREF kCountNone = RGB(0x00, 0x80, 0x00);
constexpr COLORREF kGreyText = RGB(0x80, 0x80, 0x80);
constexpr int kWindowWidth = 720;
constexpr int kWindowHeight = 560;
constexpr int kHeadingHeight = 58;
constexpr int kNodeHeight = 20;
constexpr int kCountWidth = 70;
constexpr int kSplitterHeight = 5;
constexpr int kGaugeHeight = 19;
constexpr int kNoteHeight = 18;
// Minimum gap between repaints of the group tree during a scan; ScanNotification may be called far
// more often than that.
constexpr uint32_t kRepaintMs = 150;

// Indexed by page, so the order has to match the ScanKind values, as do kPageHints and
// kResultColumns.
const wchar_t* const kPageCaptions[Tfrm_SystemCleaner::kPageCount] = {L"Registry Cleaner", L"Evidence Cleaner",
                                                                      L"Junk Files Cleaner"};
const wchar_t* const kPageHints[Tfrm_SystemCleaner::kPageCount] = {
    L"Scans and Cleans up 1500 or more PC errors from your registry in 15s.",
    L"Cleans dozens of PC histories, keeps sensitive information secure!",
    L"Cleans junk data such as: various backup files, crashing files, a bunch of temporary files to provide more "
    L"free disk space!"};
// These captions are also compared in PressStart and PageChanged, so the text on the button works
// as a mode switch. Put them on the button only through these constants, or a press takes the
// wrong branch.
const wchar_t kScanNow[] = L"Scan Now";
const wchar_t kStop[] = L"Stop";
const wchar_t kClean[] = L"Clean";
const wchar_t kStartStatus[] = L"Click on Scan Now to start scan...";
const wchar_t kCleanStatus[] =
    L"Click on Clean to get rid of all selected scanned file(s) in above list, or click on Rescan to run a new scan.";
const wchar_t kNoTaskNote[] = L"This cleaner is not available in this version: its groups cannot be scanned.";

// The trace tree's sections: caption and first group (the last ends at the group count).
struct Section {
    const wchar_t* caption;
    int first;
};
// The first values must ascend, because a section ends where the next begins: groups 0 to 8, 9 to
// 24, 25 to 39, and 40 up to the task's group count. Inserting a group in the middle of the
// evidence task means shifting the later starts here.
constexpr Section kSections[] = {
    {L"Internet Explorer", 0}, {L"Windows Software", 9}, {L"Winows System", 25}, {L"Internet Software", 40}};

// The junk groups' captions, shown (greyed) while there is no junk task.
const wchar_t* const kJunkCaptions[] = {
    L"Internet Cache",    L"Windows Temp Files", L"Memory Dump Files",     L"BMC Files",
    L"Log Files",         L"Prefetch Files",     L"Windows Update backup", L"More Junk Files",
    L"Recycle Files",     L"Restore Points",     L"Invalid Shortcut",      L"Disk Junk Files"};

// The result columns of each page.
const wchar_t* const kResultColumns[Tfrm_SystemCleaner::kPageCount][2] = {
    {L"Key", L"Name"}, {L"Detail", L"Subject"}, {L"FileName", L"Folder"}};

// Set by CreateCleaner and cleared on WM_DESTROY or in the destructor. It owns nothing; ownership
// is in OwnedWindow, and a window made by calling CreateCleaner directly is current without being
// owned there.
Tfrm_SystemCleaner* g_current = nullptr;
std::unique_ptr<Tfrm_SystemCleaner>& OwnedWindow() {
    static std::unique_ptr<Tfrm_SystemCleaner> owned;
    return owned;
}

// Frees the closed window from the message loop, outside its own window
// procedure (a thread timer is dispatched without a window).
ui::Timer& FreeTimer() {
    static ui::Timer timer(1);
    return timer;
}

// A one-shot: the handler stops the timer first, then frees the window unless it has been shown
// again in the meantime. Open reuses a hidden window that still has its handle, which is why
// visibility is tested and not mere existence.
void ScheduleFree() {
    ui::Timer& timer = FreeTimer();
    timer.OnTimer = [] {
        FreeTimer().Stop();
        if (g_current && g_current->hwnd() && ::IsWindowVisible(g_current->hwnd())) return;   // opened again
        OwnedWindow().reset();
    };
    timer.Start();
}

// Node data is the group number plus one, so that zero can mean a row without a group: group 0 is
// stored as 1, and GroupOfRow turns 0 into -1.
std::uintptr_t GroupData(int group) { return static_cast<std::uintptr_t>(group) + 1; }

skin::TMyFlatButton& MakeButton(ui::Window& owner, HWND parent, const std::wstring& caption, int x, int y, int w,
                                int h) {
    auto& button = owner.Add<skin::TMyFlatButton>();
    button.Create(parent, caption, x, y, w, h);
    button.ColorBorder = RGB(0x7F, 0xA7, 0xD9);
    button.ColorFocused = RGB(0xE3, 0xEE, 0xFB);
    button.ColorDown = RGB(0xC9, 0xDD, 0xF6);
    button.ColorHighLight = button.ColorShadow = button.ColorBorder;
    ::SendMessageW(button.hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), TRUE);
    return button;
}

// SS_NOPREFIX keeps an ampersand in a file name from turning into an underline, and SS_ENDELLIPSIS
// shortens paths that are too long for the label.
ui::Label& MakeLabel(ui::Window& owner, HWND parent, const std::wstring& text, ui::Placement at) {
    auto& label = owner.Add<ui::Label>();
    label.Create(parent, text, at, 0, SS_LEFT, SS_NOPREFIX | SS_ENDELLIPSIS);
    label.SetFont(ui::DefaultFont());
    return label;
}

// Static controls ask their parent for colours with this message. The brush is captured, not
// owned, so it must outlive the window, and it must have the same colour as the text background or
// the label shows patches.
void ColorStaticsOn(ui::Window& window, HBRUSH brush, COLORREF color) {
    window.On(WM_CTLCOLORSTATIC, [brush, color](WPARAM wParam, LPARAM) -> LRESULT {
        ::SetBkColor(reinterpret_cast<HDC>(wParam), color);
        ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(brush);
    });
}

std::wstring Number(int64_t value) { return std::to_wstring(value); }

}  // namespace

SystemCleanerOptions SystemCleanerOptions::Default() { return SystemCleanerOptions{}; }

CleanerTaskFactory DefaultCleanerTaskFactory(const std::wstring& backupFolder) {
    // The folder is captured by value because the factory outlives this call. The default folder
    // and the exclusions are looked up when a task is made, so a change in the settings file
    // reaches the next window, not one that is already open.
    return [backupFolder](ScanKind kind, HWND owner) -> std::unique_ptr<TCleanerTask> {
        const std::wstring folder = backupFolder.empty() ? DefaultBackupSetFolder() : backupFolder;
        switch (kind) {
            case ScanKind::Registry: {
                auto task = std::make_unique<TRegScanTask>(owner);
                task->BackupFolder = folder;
                task->Exclusions = CleanerExclusions::Load(DefaultSettingsFile());
                return task;
            }
            case ScanKind::Evidence: {
                auto task = std::make_unique<TEvidenceScanTask>(owner);
                task->BackupFolder = folder;
                task->Exclusions = CleanerExclusions::Load(DefaultSettingsFile());
                return task;
            }
            case ScanKind::Junk: {
                auto task = std::make_unique<TJunkScanTask>(owner);
                task->BackupFolder = folder;
                const std::wstring ini = DefaultSettingsFile();
                task->Exclusions = CleanerExclusions::Load(ini);
                // The setting is clamped before the cast: a value of -1 becomes 0 hours, where a
                // direct cast to unsigned would give 4294967295. Without an entry the age is 24
                // hours.
                task->TempMinimumAgeHours =
                    static_cast<uint32_t>(std::max(0, ini::ReadInteger(ini, L"Cleaner", L"TempMinimumAgeHours", 24)));
                return task;
            }
        }
        // A kind without a cleaner gives null. A page whose Task is null is drawn greyed, with a
        // note and a disabled start button.
        return nullptr;
    };
}

Tfrm_SystemCleaner::Tfrm_SystemCleaner() = default;

// The window is destroyed first, while the members its message handlers use are still alive. The
// font and brushes go last because the handlers hand them out for painting. FreeScanKinds may
// already have run in WM_DESTROY; the call here covers an object whose window was never created.
Tfrm_SystemCleaner::~Tfrm_SystemCleaner() {
    Destroy();
    FreeScanKinds(kinds_);
    if (g_current == this) g_current = nullptr;
    if (titleFont_) ::DeleteObject(titleFont_);
    for (HBRUSH brush : {backBrush_, panelBrush_})
        if (brush) ::DeleteObject(brush);
}

Tfrm_SystemCleaner* Tfrm_SystemCleaner::Current() { return g_current; }

// At most one window is reused: if the current one still has a handle, even hidden after a close,
// it is restored and brought forward, and the options passed in are ignored. Returns null when
// creation fails or throws.
Tfrm_SystemCleaner* Tfrm_SystemCleaner::Open(HWND owner, const SystemCleanerOptions& options) {
    if (g_current && g_current->hwnd()) {
        if (::IsIconic(g_current->hwnd())) ::ShowWindow(g_current->hwnd(), SW_RESTORE);
        g_current->Show();
        ::SetForegroundWindow(g_current->hwnd());
        return g_current;
    }
    try {
        // Held by a local pointer until creation has succeeded. On failure the destructor runs at
        // once and takes the half-built window out of g_current.
        auto window = std::make_unique<Tfrm_SystemCleaner>();
        if (!window->CreateCleaner(owner, options)) return nullptr;
        OwnedWindow() = std::move(window);   // a closed window waiting to be freed goes now
        Tfrm_SystemCleaner* shown = OwnedWindow().get();
        shown->Show();
        // Called after Show so that the first page gets its columns, captions and layout;
        // BuildControls creates the controls with placeholder sizes only.
        shown->SelectPage(0);
        ::UpdateWindow(shown->hwnd());
        return shown;
    } catch (...) {
        return nullptr;
    }
}

bool Tfrm_SystemCleaner::CreateCleaner(HWND owner, const SystemCleanerOptions& options) {
    options_ = options;
    // The folder is settled before the factory, because the default factory is built from it. A
    // factory supplied by the caller is kept and has to deal with the folder itself.
    if (options_.backupFolder.empty()) options_.backupFolder = DefaultBackupSetFolder();
    if (!options_.factory) options_.factory = DefaultCleanerTaskFactory(options_.backupFolder);
    ui::InitCommonControlsOnce();

    skin::SkinFormParams params;
    params.caption = L"System Cleaners";
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsSingle;
    params.borderIcons = {true, true, false};
    params.color = kFormColor;
    params.width = kWindowWidth;
    params.height = kWindowHeight;
    params.className = kSystemCleanerClass;
    if (!CreateSkinned(params)) return false;
    // Set as soon as the window exists. Should a later step throw, the destructor clears it again.
    g_current = this;

    titleFont_ = static_cast<HFONT>(skin::CreateSkinFont(nullptr, skin::SkinFont{L"Tahoma", 14, true}).release());
    backBrush_ = ::CreateSolidBrush(kFormColor);
    panelBrush_ = ::CreateSolidBrush(skin::kProgressPanel);
    ColorStaticsOn(*this, backBrush_, kFormColor);
    On(WM_PAINT, [this](WPARAM, LPARAM) { return PaintClient([this](HDC dc) { Paint(dc); }); });
    // Also what a link label asks for when it paints the parent's background under it.
    On(WM_ERASEBKGND, [this](WPARAM wParam, LPARAM) -> LRESULT {
        skin::FillSolid(reinterpret_cast<HDC>(wParam), ClientRect(), kFormColor);
        return 1;
    });
    // Draws the same content as WM_PAINT, into a device context supplied by the sender.
    On(WM_PRINTCLIENT, [this](WPARAM wParam, LPARAM) -> LRESULT {
        Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    });
    // Returning 0 keeps the default handling from destroying the window; RequestClose decides
    // whether it may go, and then only hides it.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        RequestClose();
        return 0;
    });
    // Also reached when the system destroys this window along with its owner. The tasks were made
    // with this window's handle, so they are released here, and clearing g_current makes the next
    // Open build a new window.
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        FreeScanKinds(kinds_);
        if (g_current == this) g_current = nullptr;
        return 0;
    });
    // Dragging the window by its background or heading.
    On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
        BeginDragMove();
        return 0;
    });

    // Needs the window handle and must come before BuildControls, which asks the tasks for their
    // group names and counts.
    CreateScanKinds(hwnd(), kinds_, kHighestScanKind, options_.factory);
    for (auto& entry : kinds_) {
        if (!entry || !entry->Task) continue;
        // The tasks pump this thread's messages, so Stop and Abort work during a run.
        entry->Task->Pump = [](uint32_t) { ui::PumpMessages(); };
    }
    BuildControls();
    CenterOn(owner);
    return true;
}

// Creates the child controls once. The pages come first, since the shared result controls and the
// group trees are placed inside them; sizes of 10 are placeholders until LayoutPage runs.
void Tfrm_SystemCleaner::BuildControls() {
    const RECT client = ClientRect();
    const int cw = client.right, ch = client.bottom;

    pageControl_ = &Add<skin::TSkinPageControl>();
    // Leaves 74 pixels at the bottom for the hint, the status line and the row of buttons.
    pageControl_->Create(hwnd(), 8, kHeadingHeight, cw - 16, ch - kHeadingHeight - 74);
    for (int page = 0; page < kPageCount; ++page) pages_[page].window = pageControl_->AddPage(kPageCaptions[page]);

    // One result tree, splitter and gauge travel with the active page.
    results_ = &Add<ui::TreeGrid>();
    results_->CreateGrid(pages_[0].window, 0, 0, 10, 10);
    ui::TreeGridOptions resultOptions = results_->Options();
    resultOptions.checkBoxes = true;
    resultOptions.headerVisible = true;
    resultOptions.showButtons = false;
    resultOptions.defaultNodeHeight = kNodeHeight;
    results_->SetOptions(resultOptions);
    results_->OnChecked = [this](ui::NodeId row) { ResultRowChecked(row); };
    results_->Hide();
    splitter_ = &Add<ui::Splitter>();
    splitter_->Create(pages_[0].window, {0, 0, 10, kSplitterHeight}, false);
    // The wanted position is stored unchecked; LayoutPage clamps it and moves the trees on both
    // sides.
    splitter_->OnMoved = [this](int position) {
        splitPos_ = position;
        LayoutPage(ActivePage());
    };
    splitter_->Hide();
    gauge_ = &Add<skin::TSkinGauge>();
    gauge_->Create(pages_[0].window, 0, 0, 10, kGaugeHeight);
    gauge_->MaxValue = 100;
    gauge_->Hide();

    for (int page = 0; page < kPageCount; ++page) BuildGroupTree(page);

    hint_ = &MakeLabel(*this, hwnd(), kPageHints[0], {16, ch - 64, cw - 32, 16});
    status_ = &MakeLabel(*this, hwnd(), kStartStatus, {16, ch - 44, cw - 32, 16});
    return_ = &MakeButton(*this, hwnd(), L"Return", 16, ch - 26 - 2, 90, 24);
    return_->OnClick = [this](skin::TMyFlatButton&) { RequestClose(); };
    start_ = &MakeButton(*this, hwnd(), kScanNow, cw - 16 - 120, ch - 26 - 2, 120, 24);
    start_->OnClick = [this](skin::TMyFlatButton&) { PressStart(); };
    rescan_ = &Add<ui::LinkLabel>();
    rescan_->Create(hwnd(), L"Rescan", {cw - 16 - 120 - 70, ch - 24, 56, 18});
    rescan_->SetFont(ui::DefaultFont());
    rescan_->OnClick = [this] {
        if (RescanEnabled()) PressRescan();
    };
    rescan_->Enable(false);

    // The cleaning panel, over the page while a delete run goes on.
    const int pw = 440, ph = 132;
    // A child of the form and not of the page control, so Abort can still be clicked while
    // SetControlsEnabled has switched the pages off.
    cleaning_ = &Add<ui::Panel>();
    cleaning_->Create(hwnd(), {(cw - pw) / 2, kHeadingHeight + 80, pw, ph}, 0, skin::kProgressPanel,
                      skin::kProgressGaugeBorder);
    ColorStaticsOn(*cleaning_, panelBrush_, skin::kProgressPanel);
    auto& header = MakeLabel(*cleaning_, cleaning_->hwnd(), L"Cleaning scanned file(s), please wait...",
                             {14, 12, pw - 28, 16});
    header.SetFont(ui::DefaultFont());
    deletingLabel_ = &MakeLabel(*cleaning_, cleaning_->hwnd(), L"Deleting:", {14, 38, 60, 16});
    deletingItem_ = &MakeLabel(*cleaning_, cleaning_->hwnd(), L"", {76, 38, pw - 90, 16});
    deleteGauge_ = &cleaning_->Add<skin::TSkinGauge>();
    deleteGauge_->Create(cleaning_->hwnd(), 14, 62, pw - 28, kGaugeHeight);
    abort_ = &MakeButton(*cleaning_, cleaning_->hwnd(), L"Abort", pw - 14 - 90, ph - 12 - 24, 90, 24);
    abort_->OnClick = [this](skin::TMyFlatButton&) { PressAbort(); };
    cleaning_->Hide();

    // Attached last, because PageChanged uses the result tree, the buttons and the labels created
    // above.
    pageControl_->OnChange = [this](int page) { PageChanged(page); };
}

// Fills a page's group tree from its task: a flat list for registry and junk, nested sections for
// evidence. Without a task the junk page lists its fixed captions, the other two stay empty, and
// the handlers are never attached.
void Tfrm_SystemCleaner::BuildGroupTree(int page) {
    PageControls& pc = pages_[page];
    ui::Window* pageWindow = ui::Window::FromHandle(pc.window);
    // Controls are added to the page's own window object when the handle has one; otherwise the
    // form takes them.
    ui::Window& owner = pageWindow ? *pageWindow : static_cast<ui::Window&>(*this);
    TCleanerTask* task = Task(page);
    if (!task) pc.note = &MakeLabel(owner, pc.window, kNoTaskNote, {6, 6, 200, kNoteHeight});

    pc.groups = &owner.Add<ui::TreeGrid>();
    pc.groups->CreateGrid(pc.window, 0, 0, 10, 10);
    ui::TreeGridOptions options = pc.groups->Options();
    options.checkBoxes = true;
    options.headerVisible = false;
    options.showButtons = page == static_cast<int>(ScanKind::Evidence);
    options.defaultNodeHeight = kNodeHeight;
    options.incrementalSearch = false;
    pc.groups->SetOptions(options);
    pc.groups->AddColumn({L"Group", 300});
    pc.groups->AddColumn({L"Items", kCountWidth, 10, DT_RIGHT});

    building_ = true;
    pc.groups->BeginUpdate();
    if (page == static_cast<int>(ScanKind::Evidence) && task) {
        BuildTraceTree(*pc.groups, task);
    } else {
        // The 12 is the length of kJunkCaptions, which is indexed by g below; change both
        // together.
        const int count = task ? task->GroupCount() : (page == static_cast<int>(ScanKind::Junk) ? 12 : 0);
        for (int g = 0; g < count; ++g) {
            const ui::NodeId row = pc.groups->AddChild();
            pc.groups->SetNodeData(row, GroupData(g));
            pc.groups->SetNodeText(row, 0, task ? task->GroupCaption(g) : std::wstring(kJunkCaptions[g]));
            pc.groups->SetNodeImage(row, g);
            pc.groups->SetCheckState(row, ui::CheckState::Checked);
        }
    }
    pc.groups->EndUpdate();
    building_ = false;

    if (!task) {
        // Shown as it would be, but greyed and out of reach.
        ui::TreeGridColors colors = pc.groups->Colors();
        colors.text = kGreyText;
        pc.groups->SetColors(colors);
        pc.groups->Enable(false);
        return;
    }
    // Every row starts checked: each group's Selected follows from the start.
    for (ui::NodeId row = pc.groups->First(); row != ui::kNoNode; row = pc.groups->Next(row))
        if (GroupOfRow(page, row) >= 0)
            task->SelectGroup(GroupOfRow(page, row), pc.groups->GetCheckState(row) == ui::CheckState::Checked);
    pc.groups->OnChecked = [this, page](ui::NodeId row) { GroupRowChecked(page, row); };
    pc.groups->OnFocusChanged = [this, page](ui::NodeId, int) { ShowResults(page); };
    // Returning false leaves the caption column to the grid's own drawing; true tells it that the
    // count cell has been painted here.
    pc.groups->OnDrawCell = [this, page](ui::CellPaint& cell) {
        if (cell.column != 1) return false;
        PaintCount(page, cell);
        return true;
    };
}

// Builds one root, the sections below it and the group rows below those. The root and section rows
// get no group number, so they stand for the groups beneath them. Only the first section starts
// expanded.
void Tfrm_SystemCleaner::BuildTraceTree(ui::TreeGrid& tree, const TCleanerTask* task) {
    const int groups = task->GroupCount();
    const ui::NodeId root = tree.AddChild();
    tree.SetNodeText(root, 0, L"My Computer");
    tree.SetNodeImage(root, 0);
    tree.SetCheckState(root, ui::CheckState::Checked);
    const int sections = static_cast<int>(std::size(kSections));
    for (int s = 0; s < sections; ++s) {
        const int first = kSections[s].first;
        const int end = s + 1 < sections ? kSections[s + 1].first : groups;
        const ui::NodeId section = tree.AddChild(root);
        tree.SetNodeText(section, 0, kSections[s].caption);
        // Pictures are numbered in tree order, the root being 0. Section 0 takes 1 and its groups
        // 0 to 8 take 2 to 10; section 1 then takes 1 + 9 + 1 = 11 and its first group 12.
        tree.SetNodeImage(section, s + first + 1);
        for (int g = first; g < end && g < groups; ++g) {
            const ui::NodeId row = tree.AddChild(section);
            tree.SetNodeData(row, GroupData(g));
            tree.SetNodeText(row, 0, task->GroupCaption(g));
            tree.SetNodeImage(row, s + first + (g - first) + 2);
        }
        tree.SetCheckState(section, ui::CheckState::Checked);
        if (s == 0) tree.Expand(section);
    }
    tree.Expand(root);
}

// Null for a page out of range, a missing kind or a kind without a task. Callers must test for
// null, except Scan and Clean, which PressStart calls after testing.
TCleanerTask* Tfrm_SystemCleaner::Task(int page) const {
    if (page < 0 || page >= static_cast<int>(kinds_.size()) || !kinds_[page]) return nullptr;
    return kinds_[page]->Task.get();
}

// Never negative, since callers use the result directly as an index into state_ and pages_.
int Tfrm_SystemCleaner::ActivePage() const { return pageControl_ ? std::max(0, pageControl_->ActivePage()) : 0; }

// Places a page's controls from the outside in: note at the top, gauge at the bottom, and the
// trees in what remains. It reads the visibility of the gauge and the result tree, so show or hide
// those first and call this afterwards.
void Tfrm_SystemCleaner::LayoutPage(int page) {
    PageControls& pc = pages_[page];
    RECT area{};
    ::GetClientRect(pc.window, &area);
    const int width = area.right - 12;
    int top = 6, bottom = area.bottom - 6;
    if (pc.note) {
        pc.note->SetBounds(6, top, width, kNoteHeight);
        top += kNoteHeight + 4;
    }
    // The gauge and result tree sit on one page at a time; for any other page the group tree takes
    // the whole area.
    const bool onThisPage = ::GetParent(results_->hwnd()) == pc.window;
    if (onThisPage && gauge_->Visible()) {
        gauge_->SetBounds(6, bottom - kGaugeHeight, width, kGaugeHeight);
        bottom -= kGaugeHeight + 6;
    }
    if (onThisPage && results_->Visible()) {
        // At least three rows stay free on either side of the splitter. On a page 400 high without
        // note or gauge, top is 6 and bottom 394, so the limits are 66 and 329 and the first
        // position is 6 + 388 * 2 / 5 = 161. The result tree then starts at 166 and is 228 high.
        const int lowest = top + 3 * kNodeHeight, highest = bottom - 3 * kNodeHeight - kSplitterHeight;
        if (splitPos_ <= 0) splitPos_ = top + (bottom - top) * 2 / 5;
        // std::clamp needs a lower limit no greater than the upper one; on a very low page highest
        // can fall below lowest, hence the max. The position is shared by the pages and survives
        // switching between them.
        splitPos_ = std::clamp(splitPos_, lowest, std::max(lowest, highest));
        splitter_->SetLimits(lowest, std::max(lowest, highest));
        pc.groups->SetBounds(6, top, width, splitPos_ - top);
        splitter_->SetBounds(6, splitPos_, width, kSplitterHeight);
        splitter_->Show();
        results_->SetBounds(6, splitPos_ + kSplitterHeight, width, bottom - splitPos_ - kSplitterHeight);
    } else {
        if (onThisPage) splitter_->Hide();
        pc.groups->SetBounds(6, top, width, bottom - top);
    }
    pc.groups->SetColumnWidth(0, std::max(100, width - kCountWidth - 24));
    const int half = std::max(100, (width - 30) / 2);
    // Holds once PageChanged has added the two columns; before that there is nothing to size.
    if (results_->ColumnCount() == 2) {
        results_->SetColumnWidth(0, half + 60);
        results_->SetColumnWidth(1, half - 60);
    }
}

void Tfrm_SystemCleaner::SelectPage(int page) {
    if (page < 0 || page >= kPageCount) return;
    // Setting the page that is already active may bring no change event, so the refresh is called
    // directly in that case.
    if (pageControl_->ActivePage() == page)
        PageChanged(page);
    else
        pageControl_->SetActivePage(page);   // runs PageChanged
}

// Brings the shared controls over to the page and rebuilds what they show from state_[page], since
// the columns, captions and rows belonged to the page left behind. A cleaning summary in the
// status line is replaced by the standard text.
void Tfrm_SystemCleaner::PageChanged(int page) {
    if (page < 0 || page >= kPageCount) return;
    PageControls& pc = pages_[page];
    for (ui::Window* moved : {static_cast<ui::Window*>(results_), static_cast<ui::Window*>(splitter_),
                              static_cast<ui::Window*>(gauge_)})
        if (::GetParent(moved->hwnd()) != pc.window) ::SetParent(moved->hwnd(), pc.window);
    results_->RemoveAllColumns();
    results_->AddColumn({kResultColumns[page][0], 300});
    results_->AddColumn({kResultColumns[page][1], 200});

    const uint8_t state = state_[page];
    const bool running = state == kPageScanStarting || state == kPageScanning;
    SetStartCaption(running ? kStop : state == kPageResults ? kClean : kScanNow);
    start_->SetEnabled(Task(page) != nullptr && state != kPageDeleting);
    pc.groups->Invalidate();
    rescan_->Enable(state == kPageResults);
    hint_->SetText(kPageHints[page]);
    status_->SetText(StartCaption() == kClean ? kCleanStatus : kStartStatus);
    ShowResults(page);
}

// The state is stored before the host is told, so a callback that looks at the window sees the new
// state.
void Tfrm_SystemCleaner::SetState(int page, uint8_t state) {
    state_[page] = state;
    if (options_.onStateChanged) options_.onStateChanged(page, state);
}

void Tfrm_SystemCleaner::SetStartCaption(const std::wstring& caption) { start_->SetCaption(caption); }

// Leaves the start button alone: during a scan it is the Stop button and must stay clickable.
// Clean disables it separately.
void Tfrm_SystemCleaner::SetControlsEnabled(bool enabled) {
    pageControl_->Enable(enabled);
    return_->SetEnabled(enabled);
}

// ---------------------------------------------------------------- start button

void Tfrm_SystemCleaner::PressStart() {
    const int page = ActivePage();
    if (!Task(page)) return;
    const std::wstring caption = StartCaption();
    if (caption == kStop) {
        // Arrives through the message pump while Scan is still on the stack. It only asks the task
        // to stop; Scan does the tidying up once the task returns.
        Task(page)->Abort();
    } else if (caption == kClean) {
        Clean(page);
    } else if (state_[page] == kPageIdle || state_[page] == kPageDeleted) {
        Scan(page);
    }
}

// Runs a whole scan before returning, with the pages locked and closing blocked. A stopped or
// failed scan ends the same way as a complete one: the page goes to its results state with
// whatever items the task holds.
void Tfrm_SystemCleaner::Scan(int page) {
    TCleanerTask& task = *Task(page);
    ++busy_;
    rescan_->Enable(false);
    SetControlsEnabled(false);
    gauge_->SetProgress(0);
    gauge_->Show();
    // The rows hold raw pointers to the task's items, so they are dropped before ClearResult
    // clears those items.
    results_->Clear();
    results_->Hide();
    shownGroups_.clear();
    LayoutPage(page);
    SetState(page, kPageScanStarting);
    SetState(page, kPageScanning);
    task.ClearResult(-1);
    // Each group's Selected follows its row's check box.
    ui::TreeGrid& tree = *pages_[page].groups;
    for (ui::NodeId row = tree.First(); row != ui::kNoNode; row = tree.Next(row)) {
        const int group = GroupOfRow(page, row);
        if (group >= 0) task.SelectGroup(group, tree.GetCheckState(row) == ui::CheckState::Checked);
    }
    SetStartCaption(kStop);
    try {
        task.Scan([this](TBasicScanTask& t) { return ScanNotification(t); });
    } catch (...) {
        // A failed scan still gives the page back (below).
    }
    status_->SetText(kCleanStatus);
    SetStartCaption(kClean);
    SetControlsEnabled(true);
    rescan_->Enable(true);
    gauge_->Hide();
    // Must precede the focus change and ShowResults below, as ShowResults lists items only in the
    // results state.
    SetState(page, kPageResults);
    --busy_;
    if (tree.FocusedNode() == ui::kNoNode && tree.First() != ui::kNoNode)
        tree.SetFocusedNode(tree.First());   // shows its results
    else
        ShowResults(page);
    tree.Invalidate();
}

// Called by the task during a scan to update the status line, gauge and counts. Returning true
// lets it carry on; stopping goes through Abort instead.
bool Tfrm_SystemCleaner::ScanNotification(TBasicScanTask& task) {
    status_->SetText(std::wstring(L"Scanning for: ") + (task.CurrentText ? task.CurrentText : L""));
    if (task.ProgressTotal != 0) {
        // With 50 of 200 done the part is 0.25 and the gauge goes to 25 of 100. The min keeps it
        // in range when a task reports more than its total.
        const double part = static_cast<double>(task.ProgressDone) / static_cast<double>(task.ProgressTotal);
        gauge_->SetProgress(std::min(gauge_->MaxValue, static_cast<int>(std::lround(part * gauge_->MaxValue))));
    }
    const uint32_t now = ::GetTickCount();
    // StartTick is reused as the time of the last repaint. The unsigned difference stays right
    // when the tick count wraps: from 4294967196 to 100 gives 200, which is above 150, so the tree
    // is painted.
    if (static_cast<uint32_t>(now - task.StartTick) > kRepaintMs) {
        // The per-group counts grow while the scan runs.
        const int page = ActivePage();
        pages_[page].groups->Invalidate();
        ::UpdateWindow(pages_[page].groups->hwnd());
        task.StartTick = now;
    }
    if (options_.onScanNotify) options_.onScanNotify(task);
    return true;
}

// Asks first, then has the task delete the checked items of its groups, and finally reports. Like
// Scan it returns only after the run, and an exception from the task still leads through the steps
// that unlock the page.
void Tfrm_SystemCleaner::Clean(int page) {
    TCleanerTask& task = *Task(page);
    const int checked = task.CheckedCount();
    const std::wstring question = std::wstring(L"Sure you want to remove all files scanned by ") + kPageCaptions[page] +
                                  L"?\r\n\r\nItem(s) found: " + Number(task.ItemCount) + L"\r\n\r\n" +
                                  L"Item(s) selected for removal: " + Number(checked) + L"\r\n\r\n" +
                                  L"Total Size: " + FormatSize(static_cast<double>(task.FoundSize));
    // The message box handles messages while it is open, so busy_ keeps a close request from
    // freeing the window and task under this function.
    ++busy_;
    const int answer = skin::ShowSkinnedMessage(question, L"Notice", skin::kMsgSetOkCancel);
    --busy_;
    if (answer != skin::kResultOk) return;

    ++busy_;
    cleaning_->Show();
    ::SetWindowPos(cleaning_->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    deleteGauge_->SetProgress(0);
    deletingItem_->SetText(L"");
    // Deleting may release the items the rows point to, so the rows are removed first.
    results_->Clear();
    results_->Hide();
    shownGroups_.clear();
    LayoutPage(page);
    rescan_->Enable(false);
    start_->SetEnabled(false);
    SetControlsEnabled(false);
    // The counters and the abort flag are reset before the run, or an earlier Abort would cancel
    // this one at its first notification.
    deleteCounter_ = 0;
    deleteRemoved_ = 0;
    abortRequest_ = false;
    SetState(page, kPageDeleting);
    deleteTotal_ = checked;
    try {
        task.Delete([this](TBasicScanTask& t) { return DeleteNotification(t); }, -1);
    } catch (...) {
        // The page is given back below; the summary says what was done.
    }
    cleaning_->Hide();
    SetControlsEnabled(true);
    start_->SetEnabled(true);
    SetStartCaption(kScanNow);
    results_->Hide();
    LayoutPage(page);
    // The deleted state lasts only for the host's callback; the page is idle again at once and
    // ready for a new scan.
    SetState(page, kPageDeleted);
    SetState(page, kPageIdle);
    pages_[page].groups->Invalidate();
    --busy_;
    Summarize(page, task, checked);
}

bool Tfrm_SystemCleaner::DeleteNotification(TBasicScanTask& task) {
    // Passes the Abort button's request to the task. PressAbort sets only the flag, so the request
    // takes effect at the next notification.
    task.Cancelled = abortRequest_;
    if (deleteTotal_ > 0)
        deleteGauge_->SetProgress(std::min(
            deleteGauge_->MaxValue,
            static_cast<int>(std::lround(static_cast<double>(deleteCounter_) / deleteTotal_ * deleteGauge_->MaxValue))));
    // Raised after the gauge is set, so the gauge reflects earlier notifications: the third of
    // four sets it to half. With no checked items the gauge is left alone, which avoids dividing
    // by zero.
    ++deleteCounter_;
    if (task.Interaction) ++deleteRemoved_;   // the item's result: gone afterwards
    deletingLabel_->SetText(L"Deleting: ");
    deletingItem_->SetText(task.CurrentText ? task.CurrentText : L"");
    if (options_.onDeleteNotify) options_.onDeleteNotify(task);
    return true;
}

// Names what stayed from the task's own report, but takes the counts from the notifications. The
// report's type differs by cleaner, hence the casts; a task of another type still gets the counts,
// without names or backup paths.
void Tfrm_SystemCleaner::Summarize(int page, TCleanerTask& task, int checked) {
    std::wstring backupSet, fileBackupSet;
    bool backupFailed = false;
    std::vector<std::wstring> stayed;
    if (auto* reg = dynamic_cast<TRegScanTask*>(&task)) {
        backupSet = reg->LastReport.backupSet;
        backupFailed = reg->LastReport.backupFailed;
        for (const auto& item : reg->LastReport.items)
            if (!item.removed) stayed.push_back(item.valueName.empty() ? item.key : item.key + L" [" + item.valueName + L"]");
    } else if (auto* evidence = dynamic_cast<TEvidenceScanTask*>(&task)) {
        backupSet = evidence->LastReport.backupSet;
        fileBackupSet = evidence->LastReport.fileBackupSet;
        backupFailed = evidence->LastReport.backupFailed;
        for (const auto& item : evidence->LastReport.items)
            if (!item.removed)
                stayed.push_back((item.target.empty() ? item.subject + item.detail : item.target) +
                                 (item.backupFailed ? L" (backup failed)" : L""));
    } else if (auto* junk = dynamic_cast<TJunkScanTask*>(&task)) {
        fileBackupSet = junk->LastBackupSet;
        for (const auto& item : junk->LastReport)
            if (!item.removed) stayed.push_back(item.path + (item.backupFailed ? L" (backup failed)" : L""));
    }
    const int handled = deleteCounter_;
    // With 10 checked, 7 notified and 6 removed, the text says 6 cleaned, 1 could not be removed
    // and 3 not handled.
    const int kept = handled - deleteRemoved_;
    if (backupFailed) {
        lastSummary_ = L"The registry backup could not be written, so nothing was deleted.";
    } else {
        lastSummary_ = L"Cleaned " + Number(deleteRemoved_) + L" item(s)";
        if (kept > 0) lastSummary_ += L"; " + Number(kept) + L" could not be removed";
        if (handled < checked) lastSummary_ += L"; " + Number(checked - handled) + L" not handled (stopped)";
        if (!backupSet.empty()) lastSummary_ += L". Registry backup: " + backupSet;
        if (!fileBackupSet.empty()) lastSummary_ += L". File backup: " + fileBackupSet;
    }
    status_->SetText(lastSummary_);
    // A run that was merely stopped gets no message box; the status line already gives the number
    // not handled.
    if (!backupFailed && kept <= 0) return;
    // What stayed is said plainly, never counted as cleaned.
    std::wstring text = lastSummary_;
    // Names at most 12 so that the box stays readable: with 15 left over it lists 12 and adds "...
    // and 3 more".
    const size_t named = std::min<size_t>(stayed.size(), 12);
    if (named) text += L"\r\n\r\nStill there:";
    for (size_t i = 0; i < named; ++i) text += L"\r\n    " + stayed[i];
    if (stayed.size() > named) text += L"\r\n    ... and " + Number(static_cast<int64_t>(stayed.size() - named)) + L" more";
    ++busy_;
    skin::ShowSkinnedMessage(text, L"Notice", skin::kMsgSetOk);
    --busy_;
}

// Starts no scan itself; it returns the page to idle so that groups can be ticked again before
// Scan Now is pressed. The old items are only hidden, and Scan clears them.
void Tfrm_SystemCleaner::PressRescan() {
    const int page = ActivePage();
    SetState(page, kPageIdle);
    SetStartCaption(kScanNow);
    pages_[page].groups->Invalidate();
    rescan_->Enable(false);
    results_->Hide();
    status_->SetText(kStartStatus);
    LayoutPage(page);
}

void Tfrm_SystemCleaner::PressAbort() { abortRequest_ = true; }

// Reached from both the Return button and WM_CLOSE. The window is hidden and freed later, because
// destroying it here would pull it away from the handler that is still running.
void Tfrm_SystemCleaner::RequestClose() {
    const uint8_t state = state_[ActivePage()];
    const bool allowed = state == kPageResults || state == kPageIdle || state == kPageDeleted;
    if (!allowed || busy_ > 0) return;   // a scan, a delete run or a question is under way
    Hide();
    ScheduleFree();
}

// ---------------------------------------------------------------- check marks and results

std::vector<int> Tfrm_SystemCleaner::GroupsAtOrBelow(int page, ui::NodeId row) const {
    std::vector<int> groups;
    const ui::TreeGrid& tree = *pages_[page].groups;
    if (!tree.IsValid(row)) return groups;
    // The walk uses its own stack. Children are pushed last to first, so they are popped first to
    // last and the groups come out in tree order. A row for a group yields just that group; the
    // evidence root yields them all.
    std::vector<ui::NodeId> stack{row};
    while (!stack.empty()) {
        const ui::NodeId node = stack.back();
        stack.pop_back();
        const int group = GroupOfRow(page, node);
        if (group >= 0) groups.push_back(group);
        for (ui::NodeId c = tree.LastChild(node); c != ui::kNoNode; c = tree.PrevSibling(c)) stack.push_back(c);
    }
    return groups;
}

void Tfrm_SystemCleaner::GroupRowChecked(int page, ui::NodeId row) {
    if (building_) return;
    TCleanerTask* task = Task(page);
    if (!task) return;
    ui::TreeGrid& tree = *pages_[page].groups;
    const std::vector<int> groups = GroupsAtOrBelow(page, row);
    // A tick means different things by state: with results on show it marks the found items for
    // removal, while idle it chooses which groups to scan. In other states the task is left
    // untouched, and the next Scan reads the marks from the rows.
    if (state_[page] == kPageResults) {
        // The marks go to the items of the row that was toggled (and of the
        // groups below it), whatever row has the focus.
        for (int g : groups) task->CheckGroup(g, tree.GetCheckState(RowOfGroup(page, g)) == ui::CheckState::Checked);
        // Keeps the SetCheckState calls below from being taken for user clicks by
        // ResultRowChecked.
        building_ = true;
        for (ui::NodeId r = results_->First(); r != ui::kNoNode; r = results_->NextSibling(r)) {
            const auto* item = results_->NodeDataAs<CleanerItemHeader>(r);
            if (item && std::find(groups.begin(), groups.end(), item->GroupIndex) != groups.end())
                results_->SetCheckState(r, item->Checked ? ui::CheckState::Checked : ui::CheckState::Unchecked);
        }
        building_ = false;
    } else if (state_[page] == kPageIdle || state_[page] == kPageDeleted) {
        for (int g : groups) task->SelectGroup(g, tree.GetCheckState(RowOfGroup(page, g)) == ui::CheckState::Checked);
    }
    tree.Invalidate();
}

// The mark is stored in the item itself, so it survives when the rows are rebuilt for another
// group.
void Tfrm_SystemCleaner::ResultRowChecked(ui::NodeId row) {
    if (building_) return;
    if (auto* item = results_->NodeDataAs<CleanerItemHeader>(row))
        item->Checked = results_->GetCheckState(row) == ui::CheckState::Checked ? 1 : 0;
}

// Rebuilds the result rows for the focused group row and the groups below it. Outside the results
// state, or with nothing focused, the list ends up empty and hidden.
void Tfrm_SystemCleaner::ShowResults(int page) {
    ui::TreeGrid& tree = *pages_[page].groups;
    const ui::NodeId focused = tree.FocusedNode();
    TCleanerTask* task = Task(page);
    building_ = true;
    results_->BeginUpdate();
    results_->Clear();
    shownGroups_.clear();
    if (task && focused != ui::kNoNode && state_[page] == kPageResults) {
        shownGroups_ = GroupsAtOrBelow(page, focused);
        for (int g : shownGroups_) {
            std::vector<CleanerTreeNode> nodes;
            FillScanRetToTreeList(nodes, task->GroupItems(g));
            for (const CleanerTreeNode& n : nodes) {
                const ui::NodeId row = results_->AddChild();
                // The row borrows the item from the task. Whoever frees or replaces the items has
                // to clear this tree first.
                results_->SetNodeData(row, reinterpret_cast<std::uintptr_t>(n.item));
                const CleanerItemText text = task->ItemText(*n.item);
                results_->SetNodeText(row, 0, text.first);
                results_->SetNodeText(row, 1, text.second);
                results_->SetCheckState(row, n.checked ? ui::CheckState::Checked : ui::CheckState::Unchecked);
            }
        }
    }
    results_->EndUpdate();
    building_ = false;
    const bool show = results_->NodeCount() > 0 && state_[page] == kPageResults;
    results_->Show(show ? SW_SHOW : SW_HIDE);
    LayoutPage(page);
}

int Tfrm_SystemCleaner::GroupOfRow(int page, ui::NodeId row) const {
    const ui::TreeGrid& tree = *pages_[page].groups;
    if (!tree.IsValid(row)) return -1;
    return static_cast<int>(tree.NodeData(row)) - 1;
}

// Searches the whole tree in order and gives kNoNode when no row carries the group.
ui::NodeId Tfrm_SystemCleaner::RowOfGroup(int page, int group) const {
    const ui::TreeGrid& tree = *pages_[page].groups;
    for (ui::NodeId row = tree.First(); row != ui::kNoNode; row = tree.Next(row))
        if (GroupOfRow(page, row) == group) return row;
    return ui::kNoNode;
}

// Works out the count cell's text and, if asked, its colour. Outside scanning, results and
// deleting the text is empty; a row with no selected group shows a dash. For a section the items
// of its selected groups are added up.
std::wstring Tfrm_SystemCleaner::CountText(int page, ui::NodeId row, COLORREF* color) const {
    if (page < 0 || page >= kPageCount) return {};
    const TCleanerTask* task = Task(page);
    const uint8_t state = state_[page];
    COLORREF shade = kCountNone;
    auto out = [&](std::wstring text, COLORREF c) {
        if (color) *color = c;
        return text;
    };
    if (!task || !(state == kPageScanStarting || state == kPageScanning || state == kPageResults ||
                   state == kPageDeleting))
        return out(L"", shade);
    const bool scanning = state == kPageScanStarting || state == kPageScanning;
    const std::vector<int> groups = GroupsAtOrBelow(page, row);
    int64_t sum = 0;
    bool anySelected = false;
    for (int g : groups) {
        if (!task->GroupSelected(g)) continue;
        anySelected = true;
        sum += static_cast<int64_t>(task->GroupItems(g).size());
    }
    if (!anySelected) return out(L"-", kCountBeyond);
    if (page == static_cast<int>(ScanKind::Registry) && scanning && groups.size() == 1) {
        const int g = groups[0];
        // 255 stands for no group yet and becomes -1, so every group counts as still to come. With
        // group 3 running, group 5 shows a silver 0, group 3 its growing count in blue, and group
        // 1 falls through to the red or green of a finished group.
        const int current = task->GroupIndex == 255 ? -1 : task->GroupIndex;
        if (g > current) return out(L"0", kCountBeyond);
        if (g == current) return out(Number(sum), kCountCurrent);
    }
    return out(Number(sum), sum > 0 ? kCountFound : kCountNone);
}

void Tfrm_SystemCleaner::PaintCount(int page, ui::CellPaint& cell) {
    COLORREF color = kCountNone;
    const std::wstring text = CountText(page, cell.node, &color);
    // An empty text means that the page has no counts to show, so the cell stays blank.
    if (text.empty()) return;
    ::SetBkMode(cell.dc, TRANSPARENT);
    ::SetTextColor(cell.dc, color);
    RECT box = cell.content;
    box.right -= 6;
    ::DrawTextW(cell.dc, text.c_str(), -1, &box, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void Tfrm_SystemCleaner::Paint(HDC dc) {
    const RECT client = ClientRect();
    skin::FillSolid(dc, client, kFormColor);
    ::SetBkMode(dc, TRANSPARENT);
    {
        // The inner block ends before the next font is chosen, so the title font is deselected
        // first. If it could not be created, the default font serves instead.
        skin::SelectGuard font(dc, titleFont_ ? titleFont_ : ui::DefaultFont());
        ::SetTextColor(dc, kTitleText);
        RECT title{16, 8, client.right - 16, 32};
        ::DrawTextW(dc, L"System Cleaners", -1, &title, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    }
    skin::SelectGuard font(dc, ui::DefaultFont());
    ::SetTextColor(dc, kSubTitleText);
    RECT subtitle{18, 34, client.right - 16, 52};
    ::DrawTextW(dc, L"make your PC healthy, clear and fast easily", -1, &subtitle, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
}

// ---------------------------------------------------------------- state for hosts and tests

bool Tfrm_SystemCleaner::ResultTreeShown() const { return results_ && results_->Visible(); }
bool Tfrm_SystemCleaner::GaugeShown() const { return gauge_ && gauge_->Visible(); }
bool Tfrm_SystemCleaner::CleaningPanelShown() const { return cleaning_ && cleaning_->Visible(); }
// Read back by PressStart and PageChanged to choose a branch, so it is more than a display helper.
// Like its neighbours it gives an empty value before the controls exist.
std::wstring Tfrm_SystemCleaner::StartCaption() const { return start_ ? start_->Caption() : std::wstring(); }
std::wstring Tfrm_SystemCleaner::StatusText() const { return status_ ? status_->Text() : std::wstring(); }
std::wstring Tfrm_SystemCleaner::HintText() const { return hint_ ? hint_->Text() : std::wstring(); }
std::wstring Tfrm_SystemCleaner::NoteText(int page) const {
    // The range is tested before the index is used; a page that has a task has no note and gives
    // an empty string.
    return page >= 0 && page < kPageCount && pages_[page].note ? pages_[page].note->Text() : std::wstring();
}
// Also consulted by the link's click handler, so a click on the disabled link does nothing.
bool Tfrm_SystemCleaner::RescanEnabled() const { return rescan_ && rescan_->Enabled(); }
HWND Tfrm_SystemCleaner::StartButton() const { return start_ ? start_->hwnd() : nullptr; }
HWND Tfrm_SystemCleaner::ReturnButton() const { return return_ ? return_->hwnd() : nullptr; }
HWND Tfrm_SystemCleaner::AbortButton() const { return abort_ ? abort_->hwnd() : nullptr; }

}  // namespace kestrel
