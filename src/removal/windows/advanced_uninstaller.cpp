/*
 * Drives a six-page wizard window: the pick becomes target_, the confirm page prepares and runs a
 * TAIScanTask, its findings fill the result lists, and the rows left checked are removed and
 * reported. PressNext leads through these steps, and busy_ keeps another from starting while one
 * is on the stack. The long task calls report back through ScanEventHandler and
 * RemoveEventHandler, which update bars and cards and do part of the work themselves. Closing or
 * stopping midway only sets flags (abortWait_, closePending_, task_->Cancelled); the window goes
 * away once the running step has returned.
 */
#include "removal/windows/advanced_uninstaller.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>

#include "core/helpers.h"
#include "core/identity.h"
#include "core/settings.h"
#include "platform/files.h"
#include "removal/windows/disk_browser.h"
#include "removal/windows/folder_tree.h"
#include "removal/windows/window_capture.h"
#include "scan/windows/files_in_use_window.h"
#include "core/path_policy.h"
#include "scan/removal.h"
#include "scan/restore.h"
#include "skin/balloon.h"
#include "skin/message_box.h"
#include "skin/paint.h"

namespace kestrel {

namespace {

constexpr int kWindowWidth = 790;
constexpr int kWindowHeight = 590;
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
constexpr COLORREF kAccent = RGB(0x1E, 0x64, 0xC8);
constexpr COLORREF kGreyText = RGB(100, 100, 100);
constexpr COLORREF kWaitBack = RGB(0xFF, 0xF8, 0xE1);
constexpr UINT_PTR kProcessTimer = 1;
constexpr UINT kProcessTimerMs = 1500;
constexpr const wchar_t* kScanLevelSection = L"AdvancedUninstaller";
constexpr const wchar_t* kScanLevelKey = L"ScanLevel";

// The open wizard, not owned. Set once the window exists and cleared on WM_DESTROY or in the
// destructor, so Current() may return null.
Tfrm_AdvancedUninstaller* g_current = nullptr;

// Indexed by the selection tag, so the order must follow the kSel constants and the three side
// buttons.
const wchar_t* const kSelectionTitles[] = {
    L"Select program you wish to uninstall from running process list(if it is running)",
    L"Select program that may locate in program group(in start menu)",
    L"Select program from your computer",
};
// Indexed by page number, one entry for each of the six pages. "Stop" stands where PressNext
// cancels a running task; RemoveLeftovers later replaces it with "Finish" on the report page.
const wchar_t* const kNextCaptions[] = {L"Next -->", L"Kestrel Scan", L"Stop", L"Next -->", L"Uninstall", L"Stop"};

// A negative height asks CreateFontW for that character height rather than the cell height. The
// caller owns the font; the wizard's destructor deletes the two it makes.
HFONT MakeFont(int pixelHeight, bool bold) {
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, skin::ResolveFace(L"Tahoma").c_str());
}

std::wstring Quoted(const std::wstring& name) { return L"\"" + name + L"\""; }

// Width in pixels. The font has to be selected into the DC first, since a fresh DC measures with
// its own default font.
int TextWidth(HWND window, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size.cx;
}

// Returns an icon the caller must destroy; FillConfirmPage hands it to targetIcon_. Falls back to
// the Large list, and to null when neither list is there.
HICON ExtraLargeIcon(const std::wstring& path) {
    const int index = SystemIconIndex(path);
    HIMAGELIST list = ui::SystemImageList(ui::SystemImageSize::ExtraLarge);
    if (!list) list = ui::SystemImageList(ui::SystemImageSize::Large);
    return list ? ImageList_GetIcon(list, index, ILD_NORMAL) : nullptr;
}

// Statics and buttons of a panel paint on the window's colour.
void PaintChildrenOn(ui::Window& window, HBRUSH brush) {
    // The brush is captured by value but not owned, so it must outlive every window that uses this
    // handler. That is why the destructor deletes brushes after Destroy().
    auto handler = [brush](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), kBack);
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(brush);
    };
    window.On(WM_CTLCOLORSTATIC, handler);
    window.On(WM_CTLCOLORBTN, handler);
}

// The question before a system pick is scanned; No is the default button, so
// Enter (or Esc) keeps Windows' own files out of the removal.
HHOOK g_questionHook = nullptr;
LRESULT CALLBACK NoByDefaultHook(int code, WPARAM wParam, LPARAM lParam) {
    // HCBT_ACTIVATE arrives when a window is about to become active, with its handle in wParam, so
    // the No button is made current before the user can press a key.
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t className[64] = {};
        GetClassNameW(box, className, 64);
        // Other windows of the thread may be activated while the hook is in place; the class name
        // keeps them untouched.
        if (std::wstring(className) == skin::kMessageBoxClass) {
            for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                // The cast gives null for children that are not flat buttons, which are then
                // skipped.
                auto* button = dynamic_cast<skin::TMyFlatButton*>(ui::Window::FromHandle(child));
                if (button && button->ModalResult == skin::kResultNo) skin::SetCurrentFlatButton(button);
            }
        }
    }
    return CallNextHookEx(g_questionHook, code, wParam, lParam);
}

// The hook covers this thread only and lives just as long as the question. If it cannot be
// installed the question is still asked, merely without No preselected.
int AskWithNoDefault(const std::wstring& text, const std::wstring& caption) {
    g_questionHook = SetWindowsHookExW(WH_CBT, NoByDefaultHook, nullptr, GetCurrentThreadId());
    const int answer = skin::ShowSkinnedMessage(text, caption, skin::kMsgSetYesNo);
    if (g_questionHook) UnhookWindowsHookEx(g_questionHook);
    g_questionHook = nullptr;
    return answer;
}

std::wstring ProductCaption() {
    const std::wstring& name = ActiveIdentity().ProductName;
    return name.empty() ? L"Kestrel Uninstaller" : name;
}

}  // namespace

// The target's icon with its name in bold and notes below (the wizard's
// information button).
class Tfrm_AdvancedUninstaller::InfoCard : public ui::Window {
public:
    // The bold font is borrowed from the wizard and must stay alive as long as the card.
    bool CreateCard(HWND parent, ui::Placement at, HFONT bold) {
        bold_ = bold;
        ui::WindowParams params = ui::ChildWindowParams(parent, at.x, at.y, at.width, at.height, 0, WS_CHILD | WS_VISIBLE);
        if (!Create(L"KestrelAdvancedInfoCard", params)) return false;
        EnableCustomPaint([this](HDC dc) { Paint(dc); });
        return true;
    }
    // The icon is not copied or owned here. Whoever replaces it must call Set again, as
    // FillConfirmPage does for all cards.
    void Set(HICON icon, const std::wstring& caption, const std::wstring& notes) {
        icon_ = icon;
        caption_ = caption;
        notes_ = notes;
        Invalidate();
    }
    void SetNotes(const std::wstring& notes) {
        notes_ = notes;
        Invalidate();
        // Paints at once instead of waiting for the message loop, because notes change from inside
        // the callbacks of a running scan or removal.
        UpdateWindow(hwnd());
    }
    const std::wstring& Notes() const { return notes_; }

private:
    void Paint(HDC dc) {
        RECT client = ClientRect();
        HBRUSH back = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
        FillRect(dc, &client, back);
        DeleteObject(back);
        HBRUSH frame = CreateSolidBrush(RGB(0xB4, 0xCD, 0xEA));
        FrameRect(dc, &client, frame);
        DeleteObject(frame);
        // The 48-pixel icon ends at x 58, which leaves 12 pixels before the text column at 70.
        if (icon_) DrawIconEx(dc, 10, 10, icon_, 48, 48, 0, nullptr, DI_NORMAL);
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = SelectObject(dc, bold_);
        RECT text{70, 8, client.right - 8, 26};
        SetTextColor(dc, kAccent);
        DrawTextW(dc, caption_.c_str(), -1, &text, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        SelectObject(dc, ui::DefaultFont());
        SetTextColor(dc, RGB(0x30, 0x30, 0x30));
        RECT notes{70, 28, client.right - 8, client.bottom - 4};
        DrawTextW(dc, notes_.c_str(), -1, &notes, DT_WORDBREAK | DT_PATH_ELLIPSIS | DT_NOPREFIX);
        // old is the font the DC had before the bold one went in, so this one call undoes both
        // selections.
        SelectObject(dc, old);
    }
    HFONT bold_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring caption_, notes_;
};

// Fills just the three paths; the other options keep their initial values.
AdvancedUninstallerOptions AdvancedUninstallerOptions::Default() {
    AdvancedUninstallerOptions options;
    options.settingsFile = DefaultSettingsFile();
    options.backupDir = DefaultBackupSetFolder();
    options.ownExe = ExePath();
    return options;
}

Tfrm_AdvancedUninstaller::Tfrm_AdvancedUninstaller() = default;

Tfrm_AdvancedUninstaller::~Tfrm_AdvancedUninstaller() {
    // Set first so that a wait for a program's uninstaller does not go on for a wizard that is
    // being destroyed.
    abortWait_ = true;
    if (g_current == this) g_current = nullptr;
    // The windows must be gone before fonts and brushes are deleted, since the child controls
    // still paint with them.
    Destroy();
    for (HFONT font : {boldFont_, titleFont_})
        if (font) DeleteObject(font);
    for (HBRUSH brush : {backBrush_, waitBrush_})
        if (brush) DeleteObject(brush);
}

Tfrm_AdvancedUninstaller* Tfrm_AdvancedUninstaller::Current() { return g_current; }

// The order matters: the window must exist before the task, which takes its handle, and fonts and
// brush before BuildControls, which hands them to the controls. False means the window could not
// be created, and then g_current is left as it was.
bool Tfrm_AdvancedUninstaller::CreateWizard(const AdvancedUninstallerOptions& options, HWND owner) {
    options_ = options;
    // An empty backup folder is replaced here, because later steps use it both as the place for
    // backups and as a folder the removal must never target.
    if (options_.backupDir.empty()) options_.backupDir = DefaultBackupSetFolder();
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = L"Advanced Uninstaller";
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsDialog;
    params.borderIcons = {true, false, false};
    params.color = kBack;
    params.width = kWindowWidth;
    params.height = kWindowHeight;
    params.className = kAdvancedUninstallerClass;
    if (!CreateSkinned(params)) return false;
    g_current = this;
    boldFont_ = MakeFont(12, true);
    titleFont_ = MakeFont(14, true);
    backBrush_ = CreateSolidBrush(kBack);
    PaintChildrenOn(*this, backBrush_);
    // Handled here so that the default action, destroying the window, does not happen in the
    // middle of a step; RequestClose decides when to close.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        RequestClose();
        return 0;
    });
    // The window can also be destroyed without RequestClose, so the wait is ended and Current()
    // cleared here too.
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        abortWait_ = true;
        if (g_current == this) g_current = nullptr;
        return 0;
    });

    task_ = std::make_unique<TAIScanTask>(hwnd(), options_.places);
    InitPathTables(hwnd());
    // The results are not looked at: the wizard opens whether or not the privileges were granted.
    EnablePrivilege(L"SeDebugPrivilege");
    EnablePrivilege(L"SeSecurityPrivilege");
    BuildControls();
    AcceptFiles([this](const std::vector<std::wstring>& files, POINT) { DroppedFiles(files); });
    // The selection page needs its panel chosen before it is shown. Program Group is the starting
    // choice.
    ChooseSelectionPage(kSelProgramGroup);
    ShowPage(kPageSelFile);
    RefreshProcessList();
    CenterOn(owner);
    return true;
}

// parent must be the handle of a ui::Window, because the looked-up owner is used without a null
// test. The button is added to that owner, and the wizard keeps plain pointers to it.
skin::TMyFlatButton& Tfrm_AdvancedUninstaller::MakeButton(HWND parent, const std::wstring& caption, int x, int y,
                                                          int w, int h) {
    ui::Window* owner = ui::Window::FromHandle(parent);
    auto& button = owner->Add<skin::TMyFlatButton>();
    button.Create(parent, caption, x, y, w, h);
    button.ColorBorder = RGB(0x7F, 0xA7, 0xD9);
    button.ColorFocused = RGB(0xE3, 0xEE, 0xFB);
    button.ColorDown = RGB(0xC9, 0xDD, 0xF6);
    button.WordBreak = true;
    SendMessageW(button.hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), TRUE);
    return button;
}

// Like MakeButton, it needs a ui::Window as parent. Bold labels use boldFont_, so that font must
// exist by then.
ui::Label& Tfrm_AdvancedUninstaller::MakeLabel(HWND parent, const std::wstring& text, ui::Placement at, bool bold) {
    ui::Window* owner = ui::Window::FromHandle(parent);
    auto& label = owner->Add<ui::Label>();
    label.Create(parent, text, at);
    label.SetFont(bold ? boldFont_ : ui::DefaultFont());
    return label;
}

void Tfrm_AdvancedUninstaller::BuildControls() {
    const RECT client = ClientRect();
    const int cw = client.right, ch = client.bottom;
    // The lowest 46 pixels stay free for the button row: the buttons start at ch - 38, 8 pixels
    // under the page, and end 10 pixels above the window's edge.
    const ui::Placement pageArea{8, 6, cw - 16, ch - 6 - 46};
    // Pages are created in number order, so pages_[page] is the right panel for each page
    // constant. All start hidden until ShowPage picks one.
    for (int i = 0; i < 6; ++i) {
        auto& page = Add<ui::Panel>();
        page.Create(hwnd(), pageArea, 0, kBack);
        PaintChildrenOn(page, backBrush_);
        page.Hide();
        pages_.push_back(&page);
    }
    return_ = &MakeButton(hwnd(), L"Return", 16, ch - 38, 90, 28);
    // Back runs from cw - 256 to cw - 140 and Next starts at cw - 132, which leaves a gap of 8.
    back_ = &MakeButton(hwnd(), L"<-- Back", cw - 16 - 2 * 116 - 8, ch - 38, 116, 28);
    next_ = &MakeButton(hwnd(), kNextCaptions[0], cw - 16 - 116, ch - 38, 116, 28);
    return_->OnClick = [this](skin::TMyFlatButton&) { RequestClose(); };
    back_->OnClick = [this](skin::TMyFlatButton&) { PressBack(); };
    next_->OnClick = [this](skin::TMyFlatButton&) { PressNext(); };

    BuildSelectPage(*pages_[kPageSelFile]);
    BuildConfirmPage(*pages_[kPageConfirm]);
    BuildProcessPage(*pages_[kPageProcess]);
    BuildResultPage(*pages_[kPageResult]);
    BuildSettingsPage(*pages_[kPageDeleteSettings]);
    BuildReportPage(*pages_[kPageReport]);
    // Set last: callbacks fired while the pages are being built may reach RefreshWizardButtons,
    // which must not touch controls that do not exist yet.
    built_ = true;
}

void Tfrm_AdvancedUninstaller::BuildSelectPage(ui::Panel& page) {
    const RECT area = page.ClientRect();
    const int pw = area.right, ph = area.bottom;
    const wchar_t* captions[] = {L"Process List\nRunning Programs", L"Program Group", L"Disk Files"};
    // The tag ties button, panel and title together by index. It is captured by value, since the
    // loop variable is gone when the click comes.
    for (int tag = 0; tag < 3; ++tag) {
        auto& button = MakeButton(page.hwnd(), captions[tag], 0, 50 + tag * 70, 118, 58);
        button.GroupIndex = 1;
        button.OnClick = [this, tag](skin::TMyFlatButton&) { ChooseSelectionPage(tag); };
        selButtons_.push_back(&button);
    }
    arrow_ = &page.Add<ui::Panel>();
    arrow_->Create(page.hwnd(), {122, 0, 8, 14}, 0, kAccent);
    selTitle_ = &MakeLabel(page.hwnd(), L"", {136, 0, pw - 136, 18}, true);
    // The note is two labels with the cross between them, so nothing overlaps.
    const std::wstring before = L"Note: You can drag file to this window or drag this cross";
    // Measured rather than fixed, so the cross and the rest of the sentence follow the text
    // whatever width the font gives it.
    const int beforeWidth = TextWidth(page.hwnd(), ui::DefaultFont(), before) + 4;
    subTitle_ = &MakeLabel(page.hwnd(), before, {136, 22, beforeWidth, 18});
    cross_ = &MakeButton(page.hwnd(), L"+", 136 + beforeWidth + 4, 19, 20, 20);
    MakeLabel(page.hwnd(), L"to capture open program", {136 + beforeWidth + 30, 22, 200, 18});
    cross_->FontColor = kAccent;
    cross_->OnMouseDown = [this](skin::TMyFlatButton&, UINT message, POINT) {
        if (message == WM_LBUTTONDOWN) BeginCapture();
    };
    // The point passed in is ignored; the cursor position is read again because CaptureMove needs
    // screen coordinates.
    cross_->OnMouseMove = [this](skin::TMyFlatButton&, UINT, POINT) {
        POINT at{};
        GetCursorPos(&at);
        if (capturing_) CaptureMove(at);
    };
    // Releasing any button ends a running capture, but only the left one makes a pick.
    cross_->OnMouseUp = [this](skin::TMyFlatButton&, UINT message, POINT) {
        POINT at{};
        GetCursorPos(&at);
        if (capturing_) EndCapture(message == WM_LBUTTONUP, at);
    };

    const ui::Placement selArea{136, 46, pw - 136, ph - 46};
    for (int i = 0; i < 3; ++i) {
        auto& panel = page.Add<ui::Panel>();
        panel.Create(page.hwnd(), selArea, 0, kBack);
        PaintChildrenOn(panel, backBrush_);
        panel.Hide();
        selPanels_.push_back(&panel);
    }

    // Process List
    processList_ = &selPanels_[kSelProcessList]->Add<ui::TreeGrid>();
    processList_->CreateGrid(selPanels_[kSelProcessList]->hwnd(), 0, 0, selArea.width, selArea.height);
    ui::TreeGridOptions options = processList_->Options();
    options.headerVisible = true;
    options.showButtons = false;
    processList_->SetOptions(options);
    processList_->AddColumn({L"Image Name", 140});
    processList_->AddColumn({L"Process ID", 70, 10, DT_RIGHT});
    processList_->AddColumn({L"User Name", 100});
    processList_->AddColumn({L"CPU", 40, 10, DT_RIGHT});
    processList_->AddColumn({L"Mem Usage", 80, 10, DT_RIGHT});
    processList_->AddColumn({L"Location", 220});
    processList_->SetImageList(ui::SystemImageList(ui::SystemImageSize::Small));
    // The index is checked because RefreshProcessList replaces processes_ before it clears the
    // grid, so a node may briefly point past the end of a shorter list.
    processList_->OnGetText = [this](ui::NodeId node, int column) -> std::wstring {
        const size_t i = processList_->NodeData(node);
        return i < processes_.size() ? ProcessCellText(*processes_[i], column) : std::wstring();
    };
    // Only the first column has an icon; -1 stands for none.
    processList_->OnGetImage = [this](ui::NodeId node, int column) -> int {
        const size_t i = processList_->NodeData(node);
        return column == 0 && i < processes_.size() ? ProcessCellIcon(*processes_[i]) : -1;
    };
    processList_->OnSelectionChanged = [this] { ProcessSelected(); };
    // A double click counts as Next only on a row that is really selected, not on empty space.
    processList_->OnDblClick = [this](const ui::HitInfo& hit, POINT) {
        if (hit.node != ui::kNoNode && processList_->Selected(hit.node)) PressNext();
    };

    // Program Group
    ui::Panel& group = *selPanels_[kSelProgramGroup];
    groupTree_ = &group.Add<ui::TreeGrid>();
    groupTree_->CreateGrid(group.hwnd(), 0, 0, 220, selArea.height);
    groupTree_->AddColumn({L"", 600});
    groupList_ = &group.Add<ui::TreeGrid>();
    groupList_->CreateGrid(group.hwnd(), 224, 0, selArea.width - 224, selArea.height);
    groupList_->AddColumn({L"", selArea.width - 250});
    ui::TreeGridOptions listOptions = groupList_->Options();
    listOptions.showButtons = false;
    groupList_->SetOptions(listOptions);
    AttachFolderTree(*groupTree_, false);
    AttachFolderList(*groupList_);
    // Selecting a folder in the tree fills the list beside it; the buttons are refreshed
    // afterwards because they depend on the focus in both.
    groupTree_->OnSelectionChanged = [this] {
        const auto selected = groupTree_->SelectedNodes();
        if (!selected.empty()) ShowFolderContents(*groupTree_, *groupList_, selected.front());
        RefreshWizardButtons();
    };
    // A double click goes on only for an entry with nothing below it, so that it can still open
    // and close folders. Both tests are needed to cover children announced and children already
    // added.
    groupTree_->OnDblClick = [this](const ui::HitInfo& hit, POINT) {
        if (hit.node != ui::kNoNode && !groupTree_->HasChildren(hit.node) && groupTree_->ChildCount(hit.node) == 0)
            PressNext();
    };
    groupList_->OnSelectionChanged = [this] { RefreshWizardButtons(); };
    // Only a chosen file moves the wizard on; other results of the double click leave the page
    // open.
    groupList_->OnDblClick = [this](const ui::HitInfo& hit, POINT) {
        if (SelectFolderFromList(*groupTree_, *groupList_, hit, 0) == ListPick::FileChosen) PressNext();
    };
    FillProgramGroupTree(*groupTree_, *groupList_);
    // Emptied again so that the page starts without a list entry, which would take precedence over
    // the tree in CurrentPick.
    groupList_->Clear();

    // Disk Files
    ui::Panel& diskPanel = *selPanels_[kSelDiskFiles];
    disk_ = &diskPanel.Add<TDiskBrowser>();
    disk_->CreateBrowser(diskPanel.hwnd(), {0, 0, selArea.width, selArea.height}, kBack);
    PaintChildrenOn(*disk_, backBrush_);
    disk_->OnSelectionChanged = [this] { RefreshWizardButtons(); };
    disk_->OnFileChosen = [this] { PressNext(); };
}

void Tfrm_AdvancedUninstaller::BuildConfirmPage(ui::Panel& page) {
    const int pw = page.ClientRect().right;
    auto& card = page.Add<InfoCard>();
    card.CreateCard(page.hwnd(), {16, 8, pw - 32, 86}, titleFont_);
    // The build order fixes the index of each card: confirm 0, process 1, settings 2, report 3.
    // Other methods address cards_[1] and cards_[3] directly, so a new card must not shift them.
    cards_.push_back(&card);
    MakeLabel(page.hwnd(),
              L"How would you like KU to uninstall the program? choose an option(click on a button below) to get "
              L"started.",
              {16, 104, pw - 32, 32});
    // Two equal columns with three margins of 16 pixels: left, between and right.
    const int bw = (pw - 48) / 2;
    byDefault_ = &MakeButton(page.hwnd(), L"", 16, 140, bw, 76);
    byKU_ = &MakeButton(page.hwnd(), L"", 32 + bw, 140, bw, 76);
    // The choice is stored before PressNext because ScanEventHandler reads it during that same
    // call, and the report page reads it once more at the end.
    byDefault_->OnClick = [this](skin::TMyFlatButton&) {
        useOwnUninstaller_ = true;
        PressNext();
    };
    byKU_->OnClick = [this](skin::TMyFlatButton&) {
        useOwnUninstaller_ = false;
        PressNext();
    };
    HWND group = CreateWindowExW(0, L"BUTTON", L"KU Scan Level Settings", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 16,
                                 228, 330, 56, page.hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(group, WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), FALSE);
    basic_ = &page.Add<ui::RadioButton>();
    basic_->Create(page.hwnd(), L"Basic(Fast)", {30, 252, 130, 20}, 0, true);
    advanced_ = &page.Add<ui::RadioButton>();
    advanced_->Create(page.hwnd(), L"Advanced(Completely)", {170, 252, 170, 20});
    for (ui::RadioButton* radio : {basic_, advanced_}) radio->SetFont(ui::DefaultFont());
    // Advanced unless the user chose Basic before.
    const bool advancedLevel = ini::ReadInteger(options_.settingsFile, kScanLevelSection, kScanLevelKey, 1) != 0;
    (advancedLevel ? advanced_ : basic_)->SetChecked(true);
    // Attached after the stored level has been applied, so that restoring the setting does not
    // write it back to the file.
    basic_->OnChange = [this] { SaveScanLevel(false); };
    advanced_->OnChange = [this] { SaveScanLevel(true); };

    waitPanel_ = &page.Add<ui::Panel>();
    waitPanel_->Create(page.hwnd(), {16, 296, pw - 32, 96}, 0, kWaitBack, RGB(0xE0, 0xC0, 0x60));
    waitBrush_ = CreateSolidBrush(kWaitBack);
    // Labels on this panel need its own yellow brush instead of the window's colour. The brush is
    // kept in waitBrush_ and deleted by the destructor.
    waitPanel_->On(WM_CTLCOLORSTATIC, [this](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), kWaitBack);
        return reinterpret_cast<LRESULT>(waitBrush_);
    });
    MakeLabel(waitPanel_->hwnd(), L"Waiting for program's uninstaller to complete", {10, 8, pw - 60, 18}, true);
    MakeLabel(waitPanel_->hwnd(),
              L"If you want to start uninstallation with KU without completion of the program's uninstaller, please "
              L"click Abort to run scan by KU Now:",
              {10, 30, pw - 170, 48});
    abort_ = &MakeButton(waitPanel_->hwnd(), L"Abort", pw - 32 - 110, 34, 96, 28);
    // Ends only the wait: RunOwnUninstaller watches this flag, returns, and NextFromConfirm
    // carries on with a fresh preparation and the scan.
    abort_->OnClick = [this](skin::TMyFlatButton&) {
        abortWait_ = true;
        waitPanel_->Hide();
    };
    waitPanel_->Hide();
}

// Its card becomes cards_[1], which ScanEventHandler updates with the size found so far.
void Tfrm_AdvancedUninstaller::BuildProcessPage(ui::Panel& page) {
    const int pw = page.ClientRect().right;
    scanLabel_ = &MakeLabel(page.hwnd(), L"", {16, 10, pw - 32, 20}, true);
    auto& card = page.Add<InfoCard>();
    card.CreateCard(page.hwnd(), {16, 40, pw - 32, 86}, titleFont_);
    cards_.push_back(&card);
    scanBar_ = &page.Add<skin::TSkinGauge>();
    scanBar_->Create(page.hwnd(), 16, 150, pw - 32, 19);
    stepBar_ = &page.Add<skin::TSkinGauge>();
    stepBar_->Create(page.hwnd(), 16, 180, pw - 32, 19);
}

void Tfrm_AdvancedUninstaller::BuildResultPage(ui::Panel& page) {
    const RECT area = page.ClientRect();
    const int pw = area.right, ph = area.bottom;
    resultNotice_ = &MakeLabel(page.hwnd(), L"", {0, 4, pw - 120, 20}, true);
    auto& link = page.Add<ui::LinkLabel>();
    link.Create(page.hwnd(), L"Next", {0, 4, 34, 20});
    link.SetFont(boldFont_);
    link.OnClick = [this] { PressNext(); };
    auto& tail = MakeLabel(page.hwnd(), L" to start removing.", {0, 4, 160, 20}, true);
    // The sentence is made of three controls, so each new notice text lays them out again. With a
    // notice 200 wide and a link width of 30, the link starts at 202 and the tail at 232. The
    // default handling runs first, so the label has its new text before it is resized.
    resultNotice_->On(WM_SETTEXT, [this, &link, &tail](WPARAM w, LPARAM l) -> LRESULT {
        const LRESULT done = resultNotice_->Default(WM_SETTEXT, w, l);
        const int width = TextWidth(resultNotice_->hwnd(), boldFont_, reinterpret_cast<const wchar_t*>(l));
        const int linkWidth = TextWidth(resultNotice_->hwnd(), boldFont_, L"Next") + 2;
        resultNotice_->SetBounds(0, 4, width + 2, 20);
        link.SetBounds(width + 2, 4, linkWidth, 20);
        tail.SetBounds(width + 2 + linkWidth, 4, 200, 20);
        return done;
    });
    // Both lists share the height below the notice with a gap of 8. For ph 500 each is 231 high:
    // the first covers 30 to 261 and the second 269 to 500.
    const int listHeight = (ph - 30) / 2 - 4;
    fileList_ = &page.Add<ui::TreeGrid>();
    fileList_->CreateGrid(page.hwnd(), 0, 30, pw, listHeight);
    regList_ = &page.Add<ui::TreeGrid>();
    regList_->CreateGrid(page.hwnd(), 0, 30 + listHeight + 8, pw, listHeight);
    for (ui::TreeGrid* grid : {fileList_, regList_}) {
        ui::TreeGridOptions options = grid->Options();
        options.headerVisible = true;
        grid->SetOptions(options);
        grid->SetImageList(ui::SystemImageList(ui::SystemImageSize::Small));
    }
    // The first column takes what the fixed ones leave: 100 + 170 + 80 is 350, so 22 pixels of the
    // width stay free. The registry list below keeps the same margin.
    fileList_->AddColumn({L"Files  -  0 items", pw - 372});
    fileList_->AddColumn({L"Size  -  0 Byte", 100, 10, DT_RIGHT});
    fileList_->AddColumn({L"Type", 170});
    fileList_->AddColumn({L"Confidence", 80});
    regList_->AddColumn({L"Registry entries  -  0 items", pw - 322});
    regList_->AddColumn({L"Type", 170});
    regList_->AddColumn({L"View", 50});
    regList_->AddColumn({L"Confidence", 80});
    ui::TreeGridColors colors = regList_->Colors();
    colors.emptyText = kGreyText;
    regList_->SetColors(colors);
    regList_->SetEmptyText(kEmptyRegistryText);
    // The RootKey and RegPath lines hold only their label as node text; the value comes from
    // regChildValues_ and is painted 80 pixels further right. Nodes without an entry in the map
    // are left as they are.
    regList_->OnAfterCellPaint = [this](ui::CellPaint& cell) {
        if (cell.column != 0) return;
        auto it = regChildValues_.find(cell.node);
        if (it == regChildValues_.end()) return;
        RECT r = cell.content;
        r.left += 80;
        SetBkMode(cell.dc, TRANSPARENT);
        SetTextColor(cell.dc, cell.selected ? regList_->Colors().selectionText : RGB(0x33, 0x33, 0x99));
        DrawTextW(cell.dc, it->second.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    };
}

void Tfrm_AdvancedUninstaller::BuildSettingsPage(ui::Panel& page) {
    const int pw = page.ClientRect().right;
    auto& card = page.Add<InfoCard>();
    card.CreateCard(page.hwnd(), {16, 8, pw - 32, 70}, titleFont_);
    cards_.push_back(&card);
    settingsTitle_ = &MakeLabel(page.hwnd(), L"", {16, 90, pw - 32, 20}, true);
    const wchar_t* captions[] = {
        L"Back up registry settings  (You can restore registry information of the program after removing.)",
        L"Back up all related files  (You can restore all files of the program after removing.)",
        L"Compress backup files (This can save disk space but may take minutes to complete.)",
    };
    // RemoveLeftovers reads these boxes by index: 0 registry backup, 1 file backup, 2 compression.
    // The first two start checked, compression does not.
    for (int i = 0; i < 3; ++i) {
        auto& box = page.Add<ui::CheckBox>();
        box.Create(page.hwnd(), captions[i], {24, 126 + i * 30, pw - 48, 22});
        box.SetFont(ui::DefaultFont());
        box.SetChecked(i < 2);
        backupChecks_.push_back(&box);
    }
}

void Tfrm_AdvancedUninstaller::BuildReportPage(ui::Panel& page) {
    const RECT area = page.ClientRect();
    const int pw = area.right, ph = area.bottom;
    reportTitle_ = &MakeLabel(page.hwnd(), L"", {16, 8, pw - 32, 20}, true);
    auto& card = page.Add<InfoCard>();
    card.CreateCard(page.hwnd(), {16, 36, pw - 32, 76}, titleFont_);
    cards_.push_back(&card);
    deleteBar_ = &page.Add<skin::TSkinGauge>();
    deleteBar_->Create(page.hwnd(), 16, 122, pw - 32, 19);
    report_ = &page.Add<ui::TreeGrid>();
    // Seven rows of 24 plus 6 make 174 pixels, enough for the rows of BuildRemovalReport; a lower
    // page limits it to ph - 160. The row height must match defaultNodeHeight below.
    report_->CreateGrid(page.hwnd(), 16, 152, pw - 32, std::min(ph - 160, 7 * 24 + 6));
    ui::TreeGridOptions options = report_->Options();
    options.showButtons = false;
    options.gridLines = true;
    options.defaultNodeHeight = 24;
    report_->SetOptions(options);
    report_->AddColumn({L"", 190});
    report_->AddColumn({L"", pw - 32 - 196});
}

// ---------------------------------------------------------------- pages and buttons

void Tfrm_AdvancedUninstaller::ShowPage(int page) {
    page_ = page;
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i) pages_[i]->Show(i == page ? SW_SHOW : SW_HIDE);
    next_->SetCaption(kNextCaptions[page]);
    RefreshWizardButtons();
    // Painted at once because a scan or removal often starts right after and holds the thread.
    UpdateWindow(hwnd());
    // Called last, so a listener finds page, caption and buttons already in place.
    if (OnPageShown) OnPageShown(page);
}

void Tfrm_AdvancedUninstaller::ChooseSelectionPage(int tag) {
    // A tag outside 0 to 2 is ignored and the current choice stays.
    if (tag < 0 || tag > 2) return;
    selPage_ = tag;
    for (int i = 0; i < 3; ++i) {
        selPanels_[i]->Show(i == tag ? SW_SHOW : SW_HIDE);
        selButtons_[i]->SetDown(i == tag);
    }
    selTitle_->SetText(kSelectionTitles[tag]);
    const RECT button = selButtons_[tag]->Bounds();
    // Centres the arrow on the button: 58 minus 14 leaves 44, so it starts 22 below the top.
    arrow_->SetBounds(button.right + 4, button.top + 22, 8, 14);
    // The disk and process lists are read again when their page opens, since files and processes
    // may have changed meanwhile.
    if (tag == kSelDiskFiles) disk_->RefreshList();
    if (tag == kSelProcessList) RefreshProcessList();
    RefreshWizardButtons();
}

// Derives the state of all buttons from page_, selPage_, busy_ and the current selection. Call it
// after changing any of these; nothing else here keeps the buttons in step.
void Tfrm_AdvancedUninstaller::RefreshWizardButtons() {
    if (!built_) return;
    // The confirm page goes on through its two choice buttons, so Next is hidden there;
    // NextFromConfirm shows it again for its use as Stop.
    next_->Show(page_ == kPageConfirm ? SW_HIDE : SW_SHOW);
    back_->Show(page_ > kPageSelFile ? SW_SHOW : SW_HIDE);
    back_->SetEnabled(!busy_ && page_ != kPageReport);
    return_->SetEnabled(!busy_);
    if (!busy_) waitPanel_->Hide();
    bool nextEnabled = true;
    if (page_ == kPageSelFile) {
        switch (selPage_) {
        case kSelProcessList: nextEnabled = !processList_->SelectedNodes().empty(); break;
        case kSelProgramGroup: {
            const ui::NodeId focused = groupTree_->FocusedNode();
            // A list entry is enough, or a tree folder below the top level. A root alone does not
            // enable Next, as it stands for the whole program group.
            nextEnabled = groupList_->FocusedNode() != ui::kNoNode ||
                          (focused != ui::kNoNode && groupTree_->Parent(focused) != ui::kNoNode);
            break;
        }
        default: {
            const std::wstring path = disk_->SelectedPath();
            // A folder selected in the disk browser does not count; it must be an existing file.
            nextEnabled = !path.empty() && FileExists(path);
        }
        }
    }
    // busy_ plays no part here, because Next has to stay clickable as the Stop button during a
    // scan or removal.
    next_->SetEnabled(nextEnabled);
    // The process list refreshes itself only while it is on view; leaving the page stops the
    // timer.
    if (page_ == kPageSelFile && selPage_ == kSelProcessList)
        SetTimer(kProcessTimer, kProcessTimerMs, [this] { RefreshProcessList(); });
    else
        KillTimer(kProcessTimer);
}

// Returns empty text when nothing usable is selected, also for a process whose path is not known.
// ValidateTarget then ends the step without a message.
std::wstring Tfrm_AdvancedUninstaller::CurrentPick() const {
    switch (selPage_) {
    case kSelProcessList: {
        const auto selected = processList_->SelectedNodes();
        if (selected.empty()) return {};
        const size_t i = processList_->NodeData(selected.front());
        return i < processes_.size() ? processes_[i]->Path : std::wstring();
    }
    case kSelProgramGroup: {
        // The list beside the tree wins when it has a focused entry; the tree's folder is used
        // only if the list gives no record.
        if (groupList_->FocusedNode() != ui::kNoNode) {
            const auto selected = groupList_->SelectedNodes();
            const ui::NodeId node = selected.empty() ? groupList_->FocusedNode() : selected.front();
            if (const FolderNodeData* record = FolderRecord(*groupList_, node)) return record->ItemPath;
        }
        const auto selected = groupTree_->SelectedNodes();
        if (!selected.empty())
            if (const FolderNodeData* record = FolderRecord(*groupTree_, selected.front())) return record->ItemPath;
        return {};
    }
    default: return disk_->SelectedPath();
    }
}

void Tfrm_AdvancedUninstaller::PressNext() {
    // A click while the scan or the removal runs is the Stop button.
    if (busy_) {
        // Only the flag is set here; the running task has to notice it, and the call further down
        // the stack finishes the step. On the other pages a click during a step does nothing.
        if ((page_ == kPageProcess || page_ == kPageReport) && task_->Running) task_->Cancelled = true;
        return;
    }
    // Raised before the step runs, because steps pump messages and a second click could otherwise
    // start another one inside it.
    busy_ = true;
    back_->SetEnabled(false);
    return_->SetEnabled(false);
    try {
        switch (page_) {
        case kPageSelFile: NextFromSelection(); break;
        case kPageConfirm: NextFromConfirm(); break;
        case kPageResult: ShowPage(kPageDeleteSettings); break;
        case kPageDeleteSettings: RemoveLeftovers(); break;
        case kPageReport: {
            // PressBack returns at once while busy_ is set, so it is lowered first.
            busy_ = false;
            PressBack();
            break;
        }
        default: break;
        }
    } catch (...) {
        // A failed step ends quietly; the buttons come back below.
    }
    // Placed after the try block so that it also runs when a step threw; otherwise the wizard
    // would stay locked.
    busy_ = false;
    RefreshWizardButtons();
    // A close requested during the step was only noted. Now that busy_ is down, RequestClose can
    // carry it out.
    if (closePending_) RequestClose();
}

void Tfrm_AdvancedUninstaller::PressBack() {
    if (busy_) return;
    // The rows point at items of the task, so rows and grids are emptied before ClearResult drops
    // the results. target_ is reset too, so the next pick starts from nothing.
    fileRows_.clear();
    regRows_.clear();
    fileList_->Clear();
    regList_->Clear();
    regChildValues_.clear();
    target_ = {};
    task_->ClearResult(-1);
    ShowPage(kPageSelFile);
}

void Tfrm_AdvancedUninstaller::RequestClose() {
    // Set in every case, so that a wait for a program's own uninstaller ends as well.
    abortWait_ = true;
    if (busy_) {
        // The scan, removal or wait on the stack ends first; then the window closes.
        closePending_ = true;
        if (task_->Running) task_->Cancelled = true;
        return;
    }
    closePending_ = false;
    KillTimer(kProcessTimer);
    // A modal wizard ends its loop with cancel; otherwise the window is only hidden and not
    // destroyed.
    if (InModal()) EndModal(ui::kModalCancel);
    else Hide();
}

// target_ is emptied first, so after a false result no earlier pick remains in it. A refused path
// is named in a message; an empty or missing one fails silently.
bool Tfrm_AdvancedUninstaller::ValidateTarget(const std::wstring& path) {
    target_ = {};
    if (IsRefusedTarget(path, options_.ownExe)) {
        skin::ShowSkinnedMessage(kAdvancedRefusal + path, ProductCaption(), skin::kMsgSetOk);
        return false;
    }
    std::optional<AdvancedTarget> read = ReadTarget(path);
    if (!read) return false;
    target_ = *read;
    return true;
}

void Tfrm_AdvancedUninstaller::NextFromSelection() {
    const std::wstring pick = CurrentPick();
    if (!ValidateTarget(pick)) return;
    // Remembered for RemoveLeftovers, which reloads the disk browser only when the pick came from
    // it.
    pickFromDisk_ = selPage_ == kSelDiskFiles;
    FillConfirmPage();
    ShowPage(kPageConfirm);
}

// Prepares the texts of several pages at once from target_, so it must run after ValidateTarget
// and before the confirm page is shown.
void Tfrm_AdvancedUninstaller::FillConfirmPage() {
    const std::wstring caption = L"Uninstall " + Quoted(target_.TargetName) + L" by";
    byKU_->SetCaption(caption + L"\nKestrel Uninstaller");
    // The doubled ampersand shows as a single one on a button. The line break matters as well:
    // ChoiceCaption returns only what stands before it.
    byDefault_->SetCaption(caption + L"\nIt's Default Uninstaller && Kestrel Uninstaller");
    // Icon and description come from the resolved program, while the name stays that of the picked
    // item. The cards borrow the icon, so each is set again below after the old one is gone.
    targetIcon_.reset(ExtraLargeIcon(target_.ResolvedTarget));
    scanHint_ = DescribeTarget(target_.ResolvedTarget);
    settingsTitle_->SetText(L"Start uninstall program " + Quoted(target_.TargetName));
    for (InfoCard* card : cards_) card->Set(targetIcon_.get(), target_.TargetName, scanHint_ + L"\r\n" + target_.ResolvedTarget);
}

std::wstring Tfrm_AdvancedUninstaller::ChoiceCaption(bool ownUninstaller) const {
    const std::wstring text = (ownUninstaller ? byDefault_ : byKU_)->Caption();
    // Without a line break find returns npos and the whole caption is returned.
    return text.substr(0, text.find(L'\n'));
}

bool Tfrm_AdvancedUninstaller::AskSystemPick() {
    const std::wstring text = Quoted(target_.TargetName) +
                              L" is part of Windows or lies in a Windows folder.\r\nRemoving what the scan finds "
                              L"for it can damage Windows.\r\n\r\nScan it anyway?";
    // Anything but an explicit Yes, closing the box included, counts as a refusal.
    return AskWithNoDefault(text, ProductCaption()) == skin::kResultYes;
}

// Sets the task up and runs its preparation, during which ScanEventHandler may start the program's
// own uninstaller, and then goes straight on to the scan. It all happens inside one PressNext, so
// busy_ is set throughout.
void Tfrm_AdvancedUninstaller::NextFromConfirm() {
    next_->Show();
    task_->ProgramName = target_.TargetName;
    task_->TargetPath = NormalizeSelection(target_.TargetPath);
    // Keeps this program's own folder and the backups out of what the scan may target.
    task_->NeverTargets = {ExeDirectory(), options_.backupDir};
    task_->BackupDir = IncludeTrailingBackslash(options_.backupDir);
    task_->Level = ChosenScanLevel();
    // The host's record seeds the scan of its own program only; for any other
    // pick the preparation seeds it from the uninstall entry it finds.
    const std::wstring seedFolder = ExcludeTrailingBackslash(options_.seed.InstallLocation);
    // The host's record needs a display name and must fit by folder; one without an install
    // location is accepted for any pick. Otherwise an empty seed is passed on, so nothing from
    // another program leaks into this scan.
    const bool seedFits = !options_.seed.DisplayName.empty() &&
                          (seedFolder.empty() || PathWithin(seedFolder, task_->TargetPath));
    task_->Seed = seedFits ? options_.seed : LeftoverSeed{};
    ownUninstallerRan_ = false;
    bool ok = task_->Check([this](TBasicScanTask& t) { return ScanEventHandler(t); });
    if (ok && ownUninstallerRan_ && !closePending_) {
        // The uninstaller has removed things the preparation found (its own
        // registration first of all): prepare again on what is left.
        repreparing_ = true;
        task_->Busy = false;
        ok = task_->Check([this](TBasicScanTask& t) { return ScanEventHandler(t); });
        repreparing_ = false;
    }
    waitPanel_->Hide();
    // A failed preparation or a close requested meanwhile stops here; the scan is not started and
    // the page does not change.
    if (!ok || closePending_) {
        target_.TargetPath.clear();
        return;
    }
    RunLeftoverScan();
}

// Called by the task on this thread during Check and Scan. The answer to the question about a
// system folder is the only one that can be false; every other event returns true.
bool Tfrm_AdvancedUninstaller::ScanEventHandler(TBasicScanTask& base) {
    auto& task = static_cast<TAIScanTask&>(base);
    switch (task.Interaction) {
    case kAIUninstallEntry: {
        if (!useOwnUninstaller_ || repreparing_) break;
        // Cleared before each run, since a flag left over from an earlier Abort would end the new
        // wait at once.
        abortWait_ = false;
        waitPanel_->Show();
        // The panel is painted before the call that blocks until the uninstaller has ended.
        UpdateWindow(hwnd());
        const std::wstring command = task.CurrentText ? task.CurrentText : L"";
        ownUninstallerRan_ = RunOwnUninstaller(command, &abortWait_);
        waitPanel_->Hide();
        break;
    }
    case kAISystemFolder:
        return AskSystemPick();
    case kAIGoOn:
        // Changes a value shared beyond this window, so it is put back on kAIScanDone and once
        // more after Scan returns.
        ScanReportInterval = 15;
        break;
    case kAIScanItem: {
        // This bar shows only that work goes on: it grows by a random 0 to 4 at each event and
        // stops at 100. stepBar_ carries the measured progress, for example 30 of 120 as 25.
        scanBar_->SetProgress(std::min(100, scanBar_->Progress() + std::rand() % 5));
        if (task.ProgressTotal > 0)
            stepBar_->SetProgress(static_cast<int>(std::min<int64_t>(100, task.ProgressDone * 100 / task.ProgressTotal)));
        if (task.FoundSize != lastSizeShown_) {
            lastSizeShown_ = static_cast<int>(task.FoundSize);
            cards_[1]->SetNotes(scanHint_ + L"\r\nSize: " + FormatSize(static_cast<double>(task.FoundSize)));
        }
        break;
    }
    case kAIScanDone:
        ScanReportInterval = kDefaultScanReportInterval;
        break;
    default:
        break;
    }
    // The caption follows the page, so it reads as Stop while the process page is on view.
    next_->SetCaption(kNextCaptions[page_]);
    return true;
}

// Runs the scan on this thread and returns only when it has ended. A scan stopped by the user also
// gets here, and what it had found by then is listed.
void Tfrm_AdvancedUninstaller::RunLeftoverScan() {
    scanLabel_->SetText(L"Scanning for " + Quoted(target_.TargetName) + L", please wait...");
    cards_[1]->Set(targetIcon_.get(), target_.TargetName, scanHint_);
    scanBar_->SetProgress(0);
    stepBar_->SetProgress(0);
    ShowPage(kPageProcess);
    // No size equals -1, so the first report is shown even when it is 0.
    lastSizeShown_ = -1;
    fileRows_.clear();
    regRows_.clear();
    fileList_->Clear();
    regList_->Clear();
    regChildValues_.clear();
    task_->TargetPath = NormalizeSelection(target_.TargetPath);
    task_->ProgramName = target_.TargetName;
    busy_ = true;
    RefreshWizardButtons();
    task_->Scan([this](TBasicScanTask& t) { return ScanEventHandler(t); });
    // Restored here as well, in case the scan ended without sending kAIScanDone.
    ScanReportInterval = kDefaultScanReportInterval;
    scanBar_->SetProgress(100);
    stepBar_->SetProgress(100);
    FillResultLists();
    // The window is about to close, so neither the balloon nor the result page is brought up.
    if (closePending_) return;

    RECT button{};
    GetWindowRect(next_->hwnd(), &button);
    skin::ShowBalloonHint({button.left + 109, button.top + 16}, L"Warm Prompt",
                          L"Finished scan for " + Quoted(target_.TargetName) + L". All it's related files " +
                              L"and registry information are being listed as both above lists. Click Uninstall to "
                              L"thoroughly remove them from " +
                              L"your PC.",
                          this, nullptr, 25, 110, 320, skin::kArrowBelowRight);
    ShowPage(kPageResult);
    // Setting the text runs the WM_SETTEXT handler of BuildResultPage, which places the link and
    // the rest of the sentence behind it.
    resultNotice_->SetText(L" Finishing scan for " + target_.TargetName + L".  Click ");
}

// Rebuilds both lists from the task's items. Each row pairs a node with a pointer to its item,
// which the task still owns, so the rows must be dropped before the task changes its lists.
void Tfrm_AdvancedUninstaller::FillResultLists() {
    fileList_->BeginUpdate();
    fileList_->Clear();
    int64_t total = 0;
    fileRows_.clear();
    regRows_.clear();
    // Every item has a check box: Sure ones checked, Likely ones for the user to choose.
    auto checkable = [](ui::TreeGrid& grid, ui::NodeId node, const tAG_RegData* item) {
        grid.SetCheckable(node, true);
        grid.SetCheckState(node, item->Checked ? ui::CheckState::Checked : ui::CheckState::Unchecked);
    };
    for (tAG_RegData* item : task_->FileItems) {
        const ui::NodeId node = fileList_->AddChild(ui::kNoNode);
        fileRows_.push_back({node, item});
        const std::wstring path = item->Paths.empty() ? std::wstring() : item->Paths.front();
        fileList_->SetNodeText(node, 0, path);
        // A folder item carries its entry count, not a size: no size is shown for it.
        const bool folder = DirectoryExists(path);
        if (!folder) {
            // Read as unsigned, so a negative 32-bit value counts as 2 GB or more instead of
            // lowering the total.
            fileList_->SetNodeText(node, 1, FormatSize(static_cast<double>(static_cast<uint32_t>(item->Size))));
            total += static_cast<uint32_t>(item->Size);
        }
        fileList_->SetNodeText(node, 2, item->Kind);
        fileList_->SetNodeText(node, 3, item->Confidence);
        fileList_->SetNodeImage(node, SystemIconIndex(path));
        checkable(*fileList_, node, item);
    }
    fileList_->EndUpdate();
    fileList_->SetColumnCaption(0, L"Files  -  " + std::to_wstring(task_->FileItems.size()) + L" items");
    fileList_->SetColumnCaption(1, L"Size  -  " + FormatSize(static_cast<double>(total)));

    regList_->BeginUpdate();
    regList_->Clear();
    regChildValues_.clear();
    // Looked up once, because all registry rows share the same icon.
    const int regeditIcon = SystemIconIndex(WindowsFolder() + L"\\RegEdit.exe");
    for (tAG_RegData* item : task_->RegistryItems) {
        // The lines below take the last path and root of the item, so one without paths cannot be
        // shown.
        if (item->Paths.empty()) continue;
        const ui::NodeId node = regList_->AddChild(ui::kNoNode);
        regRows_.push_back({node, item});
        // An item may hold several entries; the row, its view and its child lines all describe the
        // last one.
        const std::wstring& last = item->Paths.back();
        regList_->SetNodeText(node, 0, last);
        regList_->SetNodeText(node, 1, item->Kind);
        const RegView view = item->Views.empty() ? RegView::Default : item->Views.back();
        regList_->SetNodeText(node, 2, std::to_wstring(ViewBits(view)) + L"-bit");
        regList_->SetNodeText(node, 3, item->Confidence);
        regList_->SetNodeImage(node, regeditIcon);
        const ui::NodeId rootLine = regList_->AddChild(node);
        regList_->SetNodeText(rootLine, 0, L"RootKey");
        // Kept in the map and not as node text, because the after-paint handler draws it next to
        // the label.
        regChildValues_[rootLine] = RootKeyName(item->Roots.back());
        const ui::NodeId pathLine = regList_->AddChild(node);
        regList_->SetNodeText(pathLine, 0, L"RegPath");
        regChildValues_[pathLine] = last;
        checkable(*regList_, node, item);
        // Items are removed or kept as a whole, so only the parent row carries a check box.
        regList_->SetCheckable(rootLine, false);
        regList_->SetCheckable(pathLine, false);
        regList_->Expand(node, true);
    }
    regList_->EndUpdate();
    regList_->SetColumnCaption(0, L"Registry entries  -  " + std::to_wstring(task_->RegistryItems.size()) + L" items");
}

// Takes the check marks over into the items, removes what remains and fills the report. The marks
// must be read before the grids are cleared, and the rows dropped before KeepOnlyChecked changes
// the lists they point into.
void Tfrm_AdvancedUninstaller::RemoveLeftovers() {
    // What the user unchecked stays where it is.
    for (const auto* rows : {&fileRows_, &regRows_})
        for (const auto& [node, item] : *rows)
            item->Checked = (rows == &fileRows_ ? fileList_ : regList_)->GetCheckState(node) == ui::CheckState::Checked;
    fileRows_.clear();
    regRows_.clear();
    task_->KeepOnlyChecked();
    fileList_->Clear();
    regList_->Clear();
    regChildValues_.clear();
    report_->Clear();
    reportTitle_->SetText(L"Removing for " + Quoted(target_.TargetName) + L", please wait...");
    cards_[3]->Set(targetIcon_.get(), target_.TargetName, L"");
    deleteBar_->SetProgress(0);
    // Shown before the removal starts, since PressNext accepts a Stop only while page_ is the
    // report page.
    ShowPage(kPageReport);
    task_->BackupRegistry = backupChecks_[0]->Checked();
    task_->BackupFiles = backupChecks_[1]->Checked();
    task_->ZipFiles = backupChecks_[2]->Checked();
    task_->BackupDir = IncludeTrailingBackslash(options_.backupDir);
    RefreshWizardButtons();
    // Returns when the removal has ended or was stopped; the report below is built in either case
    // and tells the two apart.
    task_->Delete([this](TBasicScanTask& t) { return RemoveEventHandler(t); }, -1);

    // A record is written only for an uncompressed file backup that has a base name and whose
    // .Info file really exists.
    if (task_->BackupFiles && !task_->ZipFiles && !task_->BackupBase.empty() &&
        FileExists(task_->BackupBase + L".Info"))
        WriteBackupRecord(BackupRecordFolderFor(task_->BackupDir), task_->BackupBase);
    // Removed files may still be listed in the browser the pick came from, so it is read again.
    if (pickFromDisk_) disk_->RefreshAll();

    // The task is done, so the same button now leads back to the selection page through PressNext.
    next_->SetCaption(L"Finish");
    reportTitle_->SetText(L"Removed done for " + Quoted(target_.TargetName) + L".");
    cards_[3]->SetNotes(L"");
    deleteBar_->SetProgress(100);
    report_->BeginUpdate();
    report_->Clear();
    for (const RemovalReportRow& row : BuildRemovalReport(*task_, target_, useOwnUninstaller_)) {
        const ui::NodeId node = report_->AddChild(ui::kNoNode);
        report_->SetNodeText(node, 0, row.label);
        report_->SetNodeText(node, 1, row.value);
    }
    report_->EndUpdate();
}

// Called for each step of the removal, and does the removing itself through RemoveWithBackup;
// without that call the bar would move but nothing would go. A files-in-use event returns before
// it, as it only informs the user.
bool Tfrm_AdvancedUninstaller::RemoveEventHandler(TBasicScanTask& base) {
    auto& task = static_cast<TAIScanTask&>(base);
    if (task.Interaction == kAIFilesInUse) {
        // The user may end the programs that hold them; what stays locked is kept.
        const std::vector<std::wstring> paths = SplitPathList(task.CurrentText);
        ShowFilesInUseWarning(hwnd(), paths);
        return true;
    }
    // Adding 0.5 rounds to the nearest percent: 2 of 3 gives 66.67 and shows 67. The test before
    // it avoids a division by zero.
    if (task.DeleteTotal > 0)
        deleteBar_->SetProgress(static_cast<int>((task.DeleteDone * 100.0) / task.DeleteTotal + 0.5));
    const RemovalNotice notice = SplitRemovalNotice(task.CurrentText);
    cards_[3]->SetNotes(L"Removing: " + notice.path);
    RemoveWithBackup(task);
    return true;
}

ScanLevel Tfrm_AdvancedUninstaller::ChosenScanLevel() const {
    // Basic is also the answer while the radio button has not been created.
    return advanced_ && advanced_->Checked() ? ScanLevel::Advanced : ScanLevel::Basic;
}

void Tfrm_AdvancedUninstaller::SaveScanLevel(bool advanced) {
    // Without a settings file the choice is not stored, but it still holds for this window because
    // ChosenScanLevel reads the radio button.
    if (!options_.settingsFile.empty()) ini::WriteInteger(options_.settingsFile, kScanLevelSection, kScanLevelKey, advanced ? 1 : 0);
}

bool Tfrm_AdvancedUninstaller::PreTranslateMessage(MSG& msg) {
    // The disk browser sees keys first, but only while its page is on view; disk_ is tested
    // because messages can arrive before the pages are built.
    if (disk_ && page_ == kPageSelFile && selPage_ == kSelDiskFiles && disk_->HandleKey(msg)) return true;
    return TForm::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------- state for hosts and tests

std::wstring Tfrm_AdvancedUninstaller::TitleText() const {
    // Reads the title from the label of the current page. The confirm page has none and gives
    // empty text.
    switch (page_) {
    case kPageSelFile: return selTitle_->Text();
    case kPageProcess: return scanLabel_->Text();
    case kPageResult: return resultNotice_->Text();
    case kPageDeleteSettings: return settingsTitle_->Text();
    case kPageReport: return reportTitle_->Text();
    default: return {};
    }
}
std::wstring Tfrm_AdvancedUninstaller::SelectionTitle() const { return selTitle_->Text(); }
std::wstring Tfrm_AdvancedUninstaller::NextCaption() const { return next_->Caption(); }
bool Tfrm_AdvancedUninstaller::WaitPanelShown() const { return waitPanel_->Visible(); }

// Read back from the grid, so it returns what the user sees: empty before a removal, and the old
// rows until the next one clears them.
std::vector<std::pair<std::wstring, std::wstring>> Tfrm_AdvancedUninstaller::ReportRows() const {
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    for (ui::NodeId n = report_->First(); n != ui::kNoNode; n = report_->NextSibling(n))
        rows.emplace_back(report_->NodeText(n, 0), report_->NodeText(n, 1));
    return rows;
}

// Returns empty text for any node other than a RootKey or RegPath line.
std::wstring Tfrm_AdvancedUninstaller::RegistryChildValue(ui::NodeId node) const {
    auto it = regChildValues_.find(node);
    return it == regChildValues_.end() ? std::wstring() : it->second;
}

// This and the accessors below need a wizard whose controls are built, since they follow the
// pointers without a test.
HWND Tfrm_AdvancedUninstaller::NextButton() const { return next_->hwnd(); }
HWND Tfrm_AdvancedUninstaller::BackButton() const { return back_->hwnd(); }
HWND Tfrm_AdvancedUninstaller::ReturnButton() const { return return_->hwnd(); }
HWND Tfrm_AdvancedUninstaller::ChoiceButton(bool ownUninstaller) const {
    return (ownUninstaller ? byDefault_ : byKU_)->hwnd();
}
// The tag is used as an index unchecked, unlike in ChooseSelectionPage, so it must be 0 to 2.
HWND Tfrm_AdvancedUninstaller::SelectionButton(int tag) const { return selButtons_[tag]->hwnd(); }
HWND Tfrm_AdvancedUninstaller::AbortButton() const { return abort_->hwnd(); }
HWND Tfrm_AdvancedUninstaller::CrossButton() const { return cross_->hwnd(); }
HWND Tfrm_AdvancedUninstaller::ScanLevelButton(bool advanced) const { return (advanced ? advanced_ : basic_)->hwnd(); }
// Takes 0 for registry, 1 for files and 2 for compression, the order BuildSettingsPage creates
// them in; the index is not checked.
HWND Tfrm_AdvancedUninstaller::BackupCheck(int index) const { return backupChecks_[index]->hwnd(); }

}  // namespace kestrel
