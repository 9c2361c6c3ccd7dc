/*
 * Builds and runs a tool window with three pages (devices, services, processes), each a check box
 * above a grid, with one shared row of buttons below. Choosing a page fills its grid from the
 * matching engine calls, and a grid row holds just an index or a process ID that leads back to the
 * stored record. A selection change recomputes the captions and enabled state of the two action
 * buttons, and a press asks for confirmation, calls the engine, reports and refreshes. A shared
 * busy flag stays set through that sequence and holds off closing, page changes, timer refreshes
 * and further button presses.
 */
#include "services/windows/service_manager.h"

#include <shellapi.h>
#include <windowsx.h>

#include "core/helpers.h"
#include "core/identity.h"
#include "platform/text.h"
#include "scan/restore.h"
#include "services/process_end.h"
#include "skin/menu.h"
#include "skin/message_box.h"
#include "skin/paint.h"

namespace kestrel {

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 590;
constexpr int kHeaderHeight = 104;
constexpr int kToolWidth = 130;
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
constexpr COLORREF kHeaderBack = RGB(0xE4, 0xEE, 0xFA);
constexpr COLORREF kDownBlue = RGB(0x00, 0x3C, 0xC8);
constexpr UINT_PTR kProcessTimer = 1;
// Marks group heading rows in the device grid, counting down from the largest value: heading 0
// stores ~0 and heading 1 stores ~0 - 1. Real rows store small indexes into devices_, so a bounds
// check tells the two kinds apart.
constexpr std::uintptr_t kGroupRow = ~std::uintptr_t(0);
constexpr UINT kMenuFirst = 1, kMenuSecond = 2, kMenuDisable = 3, kMenuLookup = 4, kMenuRefresh = 5;
constexpr UINT kMenuClose = 11, kMenuMinimize = 12;

// Points at the manager whose window exists. CreateManager sets it, and WM_DESTROY or the
// destructor clears it; it owns nothing.
Tfrm_ServiceManager* g_current = nullptr;
// Owns the object made by Open. A closed manager stays here, without a window, until the next Open
// replaces it.
std::unique_ptr<Tfrm_ServiceManager> g_owned;

// This table and the two after it are indexed by page number, so their order must match the page
// constants: devices, services, processes.
const wchar_t* const kPageCaptions[] = {L"PC Devices", L"System Services", L"Process Manager"};
const wchar_t* const kShowAllCaptions[] = {L"Show All Drivers(Including system drivers)",
                                           L"Show All Servies(Including system services)",
                                           L"Show All Progresses(Including system progresses)"};
const wchar_t* const kLookupCaptions[] = {L"Device Info in google", L"Service Info in google",
                                          L"Process Info in google"};
// A static control takes a single "&" as a shortcut mark, so "&&" is what shows one ampersand.
const wchar_t* const kNote =
    L"Use below utilities to manage the PC device drivers, system services && processes.\n\nNotes: These settings are "
    L"critical parts of the OS, any changes of them might be risky, please manage them under expert guidance or you "
    L"are familiar with them!";
const wchar_t* const kTerminateWarning =
    L"WARNING: Terminating a process can cause undesired\n\rresults including loss of data and system instability. "
    L"The\n\rprocess will not be given the chance to save its state or\n\rdata before it is terminated. Are you sure "
    L"you want to\n\rterminate the process?";

// The negative height asks for a character height in pixels instead of a cell height. The caller
// owns the font; the destructor deletes both that are made here.
HFONT MakeFont(int pixelHeight, bool bold) {
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, skin::ResolveFace(L"Tahoma").c_str());
}

// Static and button controls ask their parent for colours, so the handlers go on the parent
// window. The brush is captured by value and handed back on each paint: it must exist before this
// call and outlive the window's controls.
void PaintChildrenOn(ui::Window& window, HBRUSH brush, COLORREF color) {
    auto handler = [brush, color](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), color);
        // Without this the text would be drawn on its own filled box instead of on the brush's
        // background.
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(brush);
    };
    window.On(WM_CTLCOLORSTATIC, handler);
    window.On(WM_CTLCOLORBTN, handler);
}


}  // namespace

// Fills the two hooks through which this code shows message boxes and opens addresses. Assigning
// other functions to them lets the actions run without a box or a browser.
Tfrm_ServiceManager::Tfrm_ServiceManager() {
    Ask = [](const std::wstring& text, const std::wstring& caption, unsigned buttons) {
        return skin::ShowSkinnedMessage(text, caption, buttons);
    };
    OpenAddress = [](const std::wstring& address) {
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
}

Tfrm_ServiceManager::~Tfrm_ServiceManager() {
    if (g_current == this) g_current = nullptr;
    // The window goes first, because its controls still use the fonts and brushes deleted below.
    Destroy();
    for (HFONT font : {boldFont_, titleFont_})
        if (font) DeleteObject(font);
    for (HBRUSH brush : {backBrush_, headerBrush_})
        if (brush) DeleteObject(brush);
}

Tfrm_ServiceManager* Tfrm_ServiceManager::Current() { return g_current; }

// One manager window at a time: an open one is restored and brought forward, and the options
// passed in are then ignored. Otherwise a new manager is created, and nullptr means its window
// could not be made.
Tfrm_ServiceManager* Tfrm_ServiceManager::Open(HWND owner, const ServiceManagerOptions& options) {
    if (g_current) {
        ShowWindow(g_current->hwnd(), SW_SHOWNORMAL);
        SetForegroundWindow(g_current->hwnd());
        return g_current;
    }
    // The assignment destroys the previously closed manager, if there is one. Its destructor
    // compares g_current with itself before clearing it, so it cannot wipe another manager's
    // entry.
    g_owned = std::make_unique<Tfrm_ServiceManager>();
    if (!g_owned->CreateManager(owner, options)) {
        g_owned.reset();
        return nullptr;
    }
    g_owned->Show();
    return g_owned.get();
}

// Order matters here: options are completed first, then the window, then fonts and brushes, then
// the controls that use them, and last the page choice, which touches every one of those controls.
bool Tfrm_ServiceManager::CreateManager(HWND owner, const ServiceManagerOptions& options) {
    options_ = options;
    if (options_.backupFolder.empty()) options_.backupFolder = DefaultBackupSetFolder();
    // Just the pointer is kept, so a backend passed in by the caller must live as long as this
    // manager.
    if (!options_.devices) options_.devices = &SystemDeviceBackend();
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = L"System Service/Driver  Manger";
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsSingle;
    params.borderIcons = {true, true, false};
    params.color = kBack;
    params.width = kWindowWidth;
    params.height = kWindowHeight;
    params.className = kServiceManagerClass;
    if (!CreateSkinned(params)) return false;
    // Set after the window exists, so a failed creation leaves Current() null and the next Open
    // tries again.
    g_current = this;
    // Rounded corners, as the other tool windows.
    SetWindowRgn(hwnd(), CreateRoundRectRgn(0, 0, kWindowWidth + 1, kWindowHeight + 1, 13, 13), TRUE);
    InitPathTables(hwnd());
    // Lets the process open processes of other accounts, which the process page works on. The
    // result is not checked: the window opens without the right too.
    EnablePrivilege(L"SeDebugPrivilege");
    boldFont_ = MakeFont(12, true);
    titleFont_ = MakeFont(17, true);
    backBrush_ = CreateSolidBrush(kBack);
    PaintChildrenOn(*this, backBrush_, kBack);
    // Closing through the system goes the same way as the Close button, so a running action can
    // refuse it.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        RequestClose();
        return 0;
    });
    // Covers destruction that did not come through RequestClose, for instance when the owner
    // window is destroyed.
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        KillTimer(kProcessTimer);
        if (g_current == this) g_current = nullptr;
        return 0;
    });
    BuildControls();
    ChoosePage(options_.page);
    CenterOn(owner);
    return true;
}

// Returns false, and changes nothing, while an action or its message box is up. Otherwise the
// window is destroyed but the object is not, so the button or menu handler that called this
// returns into an existing object.
bool Tfrm_ServiceManager::RequestClose() {
    if (busy_) return false;   // an action runs: the window stays
    KillTimer(kProcessTimer);
    Destroy();
    return true;
}

namespace {

// The parent must be the handle of a ui::Window, since the lookup result is used unchecked. The
// button is added to that window; callers keep its address and do not delete it.
skin::TMyFlatButton& MakeFlat(HWND parent, const std::wstring& caption, int x, int y, int w, int h) {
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

// Busy while a box is up or an action runs: the window refuses to close.
struct BusyScope {
    // The destructor sets the flag to false instead of restoring its earlier value, so scopes must
    // not be nested: the inner one would end the busy state of the outer one.
    bool& flag;
    explicit BusyScope(bool& f) : flag(f) { flag = true; }
    ~BusyScope() { flag = false; }
};

}  // namespace

// Lays out the header, the page buttons on the left, the three page panels and the bottom row.
// Captions left empty here are filled in by ChoosePage and UpdateButtons.
void Tfrm_ServiceManager::BuildControls() {
    const RECT client = ClientRect();
    const int cw = client.right, ch = client.bottom;

    auto& header = Add<ui::Panel>();
    header.Create(hwnd(), {0, 0, cw, kHeaderHeight}, 0, kHeaderBack);
    headerBrush_ = CreateSolidBrush(kHeaderBack);
    PaintChildrenOn(header, headerBrush_, kHeaderBack);
    auto& title = header.Add<ui::Label>();
    // SS_NOTIFY makes the label receive mouse messages itself; a plain static control lets them
    // through to its parent. The drag and menu handlers below depend on it.
    title.Create(header.hwnd(), L"Device, Services && Process Manager", {16, 6, cw - 32, 22}, 0, SS_LEFT | SS_NOTIFY);
    title.SetFont(titleFont_);
    auto& note = header.Add<ui::Label>();
    note.Create(header.hwnd(), kNote, {16, 30, cw - 32, 72}, 0, SS_LEFT | SS_NOTIFY);
    note.SetFont(ui::DefaultFont());
    // The labels cover much of the header, so they need the same handlers as the panel for
    // dragging to work wherever it is pressed.
    for (ui::Window* part : {static_cast<ui::Window*>(&header), static_cast<ui::Window*>(&title),
                             static_cast<ui::Window*>(&note)}) {
        part->On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
            BeginDragMove();
            return 0;
        });
        part->On(WM_RBUTTONUP, [this, part](WPARAM, LPARAM lParam) -> LRESULT {
            // The position is relative to the part that was clicked, hence the conversion with
            // that part's handle. The signed macros keep negative coordinates intact.
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(part->hwnd(), &at);
            skin::SkinMenu menu;
            menu.Append(kMenuClose, L"&Close");
            menu.Append(kMenuMinimize, L"Minimize");
            const UINT chosen = menu.Popup(hwnd(), at);
            if (chosen == kMenuClose) RequestClose();
            if (chosen == kMenuMinimize) ShowWindow(hwnd(), SW_MINIMIZE);
            return 0;
        });
    }

    for (int page = 0; page < 3; ++page) {
        // The buttons are 58 high in steps of 70, which leaves 12 pixels between them: their tops
        // are at 118, 188 and 258.
        auto& tool = MakeFlat(hwnd(), kPageCaptions[page], 8, kHeaderHeight + 14 + page * 70, kToolWidth, 58);
        tool.GroupIndex = 1;
        tool.OnClick = [this, page](skin::TMyFlatButton&) { ChoosePage(page); };
        tools_.push_back(&tool);
    }
    // The panel starts 16 pixels right of the tool width and ends at cw - 8. Its bottom is at ch -
    // 50, 10 pixels above the button row at ch - 40.
    const ui::Placement area{kToolWidth + 16, kHeaderHeight + 10, cw - kToolWidth - 24, ch - kHeaderHeight - 60};
    for (int page = 0; page < 3; ++page) {
        auto& panel = Add<ui::Panel>();
        panel.Create(hwnd(), area, 0, kBack);
        PaintChildrenOn(panel, backBrush_, kBack);
        panel.Hide();
        // Must come before BuildPage, which finds its panel through pages_[page].
        pages_.push_back(&panel);
        BuildPage(page);
    }
    close_ = &MakeFlat(hwnd(), L"Close", 8, ch - 40, 90, 30);
    close_->OnClick = [this](skin::TMyFlatButton&) { RequestClose(); };
    lookup_ = &MakeFlat(hwnd(), L"", kToolWidth + 16, ch - 40, 170, 30);
    lookup_->OnClick = [this](skin::TMyFlatButton&) { PressWebLookup(); };
    // The three buttons on the right are 130 wide in steps of 138. With cw = 800 they start at
    // 378, 516 and 654, clear of the lookup button, which ends at 316.
    refresh_ = &MakeFlat(hwnd(), L"Refresh", cw - 8 - 3 * 138, ch - 40, 130, 30);
    refresh_->OnClick = [this](skin::TMyFlatButton&) { Refresh(); };
    first_ = &MakeFlat(hwnd(), L"", cw - 8 - 2 * 138, ch - 40, 130, 30);
    first_->OnClick = [this](skin::TMyFlatButton&) { PressFirstAction(); };
    second_ = &MakeFlat(hwnd(), L"", cw - 8 - 138, ch - 40, 130, 30);
    second_->OnClick = [this](skin::TMyFlatButton&) { PressSecondAction(); };
    SendMessageW(second_->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), TRUE);
}

// Creates one page's caption, check box and grid, and connects the grid to the stored records. The
// grid keeps no texts: the callbacks look them up by the node's data when asked.
void Tfrm_ServiceManager::BuildPage(int page) {
    ui::Panel& panel = *pages_[page];
    const RECT area = panel.ClientRect();
    const int pw = area.right, ph = area.bottom;
    auto& caption = panel.Add<ui::Label>();
    caption.Create(panel.hwnd(), kPageCaptions[page], {0, 0, 200, 18});
    caption.SetFont(boldFont_);
    auto& box = panel.Add<ui::CheckBox>();
    box.Create(panel.hwnd(), kShowAllCaptions[page], {pw - 330, 0, 330, 18});
    // The state is set before OnChange is attached, so this cannot start a refresh while the
    // buttons are still unbuilt.
    box.SetChecked(page == kPageDevices ? ShowAllDrivers() : page == kPageServices ? ShowAllServices() : ShowAllProcesses());
    // Capturing box by reference is fine after this function returns: it refers to the control
    // added to the panel, not to a local variable. The setting is shared by the program and
    // outlasts this window.
    box.OnChange = [this, page, &box] {
        if (page == kPageDevices) SetShowAllDrivers(box.Checked());
        else if (page == kPageServices) SetShowAllServices(box.Checked());
        else SetShowAllProcesses(box.Checked());
        // The other pages need no refresh now, as ChoosePage reads their list again when they are
        // shown.
        if (page == page_) Refresh();
    };
    showAll_[page] = &box;

    auto& grid = panel.Add<ui::TreeGrid>();
    grid.CreateGrid(panel.hwnd(), 0, 22, pw, ph - 22);
    lists_[page] = &grid;
    ui::TreeGridOptions options = grid.Options();
    options.headerVisible = true;
    options.showButtons = page == kPageDevices;
    grid.SetOptions(options);
    if (page == kPageDevices) {
        grid.AddColumn({L"Driver Name", pw - 24 - 2 * 120});
        grid.AddColumn({L"Description", 120});
        grid.AddColumn({L"Comments", 120});
        grid.SetEmptyText(L"Could not initialize SetupAPI, Devices List can not be populated.");
        // A node's data is either an index into devices_ or a heading mark. With 40 devices, 39 is
        // a device, while ~0 - 1 fails the bounds check and kGroupRow - data gives heading 1.
        // Anything else yields empty text.
        grid.OnGetText = [this, &grid](ui::NodeId node, int column) -> std::wstring {
            const std::uintptr_t data = grid.NodeData(node);
            if (column != 0) return {};
            if (data < devices_.size()) return devices_[data].DeviceName;
            const std::uintptr_t group = kGroupRow - data;
            return group < 2 ? deviceGroups_[group] : std::wstring();
        };
    } else if (page == kPageServices) {
        grid.AddColumn({L"Dispaly Name", 190});
        grid.AddColumn({L"Service Name", 120});
        grid.AddColumn({L"Description", pw - 24 - 190 - 120 - 70 - 100});
        grid.AddColumn({L"Type", 70});
        grid.AddColumn({L"User", 100});
        grid.OnGetText = [this, &grid](ui::NodeId node, int column) -> std::wstring {
            // The index points into the full services_ list, not into the visible rows, and is
            // checked because the grid may ask while the list is being replaced.
            const std::uintptr_t i = grid.NodeData(node);
            if (i >= services_.size()) return {};
            const tAG_ServData& s = services_[i];
            switch (column) {
                case 0: return s.ServiceTitle;
                case 1: return s.ServiceName;
                case 2: return s.ServiceDescription;
                case 3: return StartTypeText(s.StartType);
                case 4: return s.RunAs;
                default: return {};
            }
        };
    } else {
        grid.AddColumn({L"Image Name", 150});
        grid.AddColumn({L"Process ID", 70, 10, DT_RIGHT});
        grid.AddColumn({L"User Name", 110});
        grid.AddColumn({L"CPU", 40, 10, DT_RIGHT});
        grid.AddColumn({L"Mem Usage", 80, 10, DT_RIGHT});
        grid.AddColumn({L"Location", pw - 24 - 150 - 70 - 110 - 40 - 80});
        grid.SetImageList(ui::SystemImageList(ui::SystemImageSize::Small));
        // Process rows hold the process ID instead of an index, so a row stays tied to its process
        // when the records are read again. An ID no longer found gives an empty cell.
        grid.OnGetText = [this, &grid](ui::NodeId node, int column) -> std::wstring {
            const TProcessInfo* r = processes_.Find(static_cast<DWORD>(grid.NodeData(node)));
            return r ? ProcessCellText(*r, column) : std::wstring();
        };
        grid.OnGetImage = [this, &grid](ui::NodeId node, int column) -> int {
            TProcessInfo* r = column == 0 ? processes_.Find(static_cast<DWORD>(grid.NodeData(node))) : nullptr;
            return r ? ProcessCellIcon(*r) : -1;
        };
    }
    grid.OnSelectionChanged = [this] { UpdateButtons(); };
    // On the device page a double click equals the first button, question included. On a heading
    // it does nothing, because SelectedDevice returns null there.
    grid.OnDblClick = [this, page](const ui::HitInfo& hit, POINT) {
        if (page == kPageDevices && hit.node != ui::kNoNode) PressFirstAction();
    };
    grid.OnContextMenu = [this, page](const ui::HitInfo&, POINT screen) { RowMenu(page, screen); };
}

// Returns false for a page outside 0 to 2 or while busy, leaving the current page as it is.
// Choosing the page already shown is allowed and simply reads it again.
bool Tfrm_ServiceManager::ChoosePage(int page) {
    if (page < 0 || page > 2 || busy_) return false;
    page_ = page;
    for (int i = 0; i < 3; ++i) {
        pages_[i]->Show(i == page ? SW_SHOW : SW_HIDE);
        tools_[i]->SetDown(i == page);
        tools_[i]->FontColor = i == page ? kDownBlue : RGB(0, 0, 0);
        SendMessageW(tools_[i]->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(i == page ? boldFont_ : ui::DefaultFont()), TRUE);
        tools_[i]->Invalidate();
    }
    lookup_->SetCaption(kLookupCaptions[page]);
    // Just the process page refreshes itself, every 1500 ms; going to another page stops the
    // timer.
    if (page == kPageProcesses)
        SetTimer(kProcessTimer, 1500, [this] {
            // Ticks that arrive while a question is open are skipped, so the list is not rebuilt
            // under it. A box open for 5 seconds drops three ticks.
            if (page_ == kPageProcesses && !busy_) RefreshProcesses();
        });
    else
        KillTimer(kProcessTimer);
    Refresh();
    return true;
}

void Tfrm_ServiceManager::Refresh() {
    if (page_ == kPageDevices) RefreshDevices();
    else if (page_ == kPageServices) RefreshServices();
    else RefreshProcesses();
    // Comes after the refill, since captions and enabled state depend on the selection and on
    // records that were just replaced.
    UpdateButtons();
}

// Reads the new list into a local vector first, then swaps it in while rebuilding the rows.
// Selection and scroll position are carried over.
void Tfrm_ServiceManager::RefreshServices() {
    std::vector<tAG_ServData> fresh;
    const DWORD error = EnumerateServices(fresh);
    ui::TreeGrid& grid = *lists_[kPageServices];
    // The name has to be copied before Clear and the move below: SelectedService needs both the
    // old rows and the old records. A name is kept instead of an index because indexes shift when
    // services come or go.
    const std::wstring selected = SelectedService() ? SelectedService()->ServiceName : std::wstring();
    const int offset = grid.OffsetY();
    grid.BeginUpdate();
    grid.Clear();
    services_ = std::move(fresh);
    for (const tAG_ServData* s : VisibleServices(services_, ShowAllServices())) {
        const ui::NodeId node = grid.AddChild();
        // VisibleServices returns pointers into services_, so the subtraction gives the position
        // in the full list. Of five services with the second and fourth filtered out, the rows
        // store 0, 2 and 4.
        grid.SetNodeData(node, static_cast<std::uintptr_t>(s - services_.data()));
        if (s->ServiceName == selected) grid.Select(node);
    }
    grid.EndUpdate();
    // Restored once the rows are back; the emptied grid had nothing to scroll.
    grid.SetOffsetY(offset);
    // A missing right is said once, not shown as an empty page.
    grid.SetEmptyText(error == ERROR_SUCCESS ? std::wstring() : L"The services cannot be listed: " + ServiceErrorText(error));
}

// Rebuilds the rows from the updated records. The selection comes from lastSelectedProcess_, the
// ID that UpdateButtons remembered, not from the grid.
void Tfrm_ServiceManager::RefreshProcesses() {
    RefreshProcessRecords(processes_);
    const ProcessListRows rows = FillProcessList(processes_, lastSelectedProcess_, ShowAllProcesses());
    ui::TreeGrid& grid = *lists_[kPageProcesses];
    const int offset = grid.OffsetY();
    grid.BeginUpdate();
    grid.Clear();
    for (size_t i = 0; i < rows.rows.size(); ++i) {
        const ui::NodeId node = grid.AddChild();
        grid.SetNodeData(node, rows.rows[i]->ProcessID);
        // A negative rows.selected matches no row, which leaves the list without a selection.
        if (static_cast<int>(i) == rows.selected) grid.Select(node);
    }
    grid.EndUpdate();
    grid.SetOffsetY(offset);
    grid.SetColumnCaption(0, L"Image Name  (" + std::to_wstring(rows.rows.size()) + L")");
}

// Rebuilds the device tree with up to two headings. The scroll position is kept, but no row is
// selected again, so the action buttons go off until a device is picked.
void Tfrm_ServiceManager::RefreshDevices() {
    ui::TreeGrid& grid = *lists_[kPageDevices];
    const int offset = grid.OffsetY();
    grid.BeginUpdate();
    grid.Clear();
    // The assignment destroys the previous image object, so the grid is given the new list right
    // after, before any row uses it.
    classImages_ = std::make_unique<DeviceClassImages>();
    grid.SetImageList(classImages_->images());
    devices_.clear();
    EnumerateDevices(devices_, *options_.devices, classImages_.get());
    const DeviceListRows rows = VisibleDevices(devices_, ShowAllDrivers());
    // Adds one heading with its devices. The text is stored even for an empty group, but that
    // group gets no row.
    auto group = [&](int index, const std::wstring& text, const std::vector<const tAG_DeviceData*>& members, bool expanded) {
        deviceGroups_[index] = text;
        if (members.empty()) return;
        const ui::NodeId head = grid.AddChild();
        // The grid callback reverses this subtraction to find the text in deviceGroups_.
        grid.SetNodeData(head, kGroupRow - index);
        for (const tAG_DeviceData* d : members) {
            const ui::NodeId node = grid.AddChild(head);
            grid.SetNodeData(node, static_cast<std::uintptr_t>(d - devices_.data()));
            grid.SetNodeImage(node, d->ClassImage);
        }
        grid.Expand(head, expanded);
    };
    group(0, NormalGroupText(rows.normal.size()), rows.normal, false);
    group(1, HiddenGroupText(rows.hidden.size()), rows.hidden, true);
    grid.EndUpdate();
    grid.SetOffsetY(offset);
}

// Returns the record of the first selected row, or null. The pointer leads into services_ and is
// valid until the next RefreshServices, so callers copy what they need before an action.
const tAG_ServData* Tfrm_ServiceManager::SelectedService() const {
    const auto nodes = lists_[kPageServices]->SelectedNodes();
    if (nodes.empty()) return nullptr;
    const std::uintptr_t i = lists_[kPageServices]->NodeData(nodes.front());
    return i < services_.size() ? &services_[i] : nullptr;
}

// As with services, the pointer lasts until the next refresh. Heading marks are far above
// devices_.size() and so give null.
const tAG_DeviceData* Tfrm_ServiceManager::SelectedDevice() const {
    const auto nodes = lists_[kPageDevices]->SelectedNodes();
    if (nodes.empty()) return nullptr;
    const std::uintptr_t i = lists_[kPageDevices]->NodeData(nodes.front());
    return i < devices_.size() ? &devices_[i] : nullptr;   // group rows enable nothing
}

DWORD Tfrm_ServiceManager::SelectedProcess() const {
    const auto nodes = lists_[kPageProcesses]->SelectedNodes();
    return nodes.empty() ? kNoProcessSelected : static_cast<DWORD>(lists_[kPageProcesses]->NodeData(nodes.front()));
}

std::wstring Tfrm_ServiceManager::FirstCaption() const { return first_->Caption(); }

// Single place that decides what the two buttons say and whether they work, for the current page
// and selection. RowMenu reads its entries from the buttons, so a change here changes the menu
// too.
void Tfrm_ServiceManager::UpdateButtons() {
    bool firstOn = false, secondOn = false;
    std::wstring firstText, secondText;
    if (page_ == kPageDevices) {
        firstText = L" - ";
        secondText = L"Uninstall Device";
        // A device without a known status keeps both buttons off and the \" - \" caption.
        if (const tAG_DeviceData* d = SelectedDevice(); d && d->StatusKnown) {
            const DeviceCommands c = EvaluateDevice(d->Status, d->Problem);
            firstText = c.enableCaption;
            firstOn = c.enableEnabled;
            secondOn = c.deleteEnabled;
        }
    } else if (page_ == kPageServices) {
        const tAG_ServData* s = SelectedService();
        // Every state other than stopped, paused and pending ones included, offers \"Stop
        // Service\". With no selection the caption is \"Start Service\" and the button is off.
        const bool stopped = !s || s->ServiceState == SERVICE_STOPPED;
        firstText = stopped ? L"Start Service" : L"Stop Service";
        secondText = L"Uninstall Service";
        firstOn = secondOn = s != nullptr;
    } else {
        const DWORD pid = SelectedProcess();
        // An empty selection does not overwrite the remembered ID, so clearing the grid during a
        // refresh does not lose the user's choice.
        if (pid != kNoProcessSelected) lastSelectedProcess_ = pid;
        firstText = L"Close Process";
        secondText = L"Force Kill Process";
        // IDs 0 to 9 are kept out of reach; Windows uses 0 for the idle process and 4 for System.
        // ProcessAction repeats this test, so change both together.
        firstOn = secondOn = pid != kNoProcessSelected && pid > 9;
    }
    first_->SetCaption(firstText);
    second_->SetCaption(secondText);
    // Both buttons are off during an action, whatever the selection allows.
    first_->SetEnabled(firstOn && !busy_);
    second_->SetEnabled(secondOn && !busy_);
}

void Tfrm_ServiceManager::PressFirstAction() {
    // Messages are still handled while a box is up, so a press can arrive during an action; it is
    // dropped here.
    if (busy_) return;
    if (page_ == kPageDevices) DeviceAction(false);
    else if (page_ == kPageServices) ServiceAction(false);
    else ProcessAction(false);
    // A declined or refused action leaves the row as it was: its buttons come back.
    UpdateButtons();
}

void Tfrm_ServiceManager::PressSecondAction() {
    if (busy_) return;
    if (page_ == kPageDevices) DeviceAction(true);
    else if (page_ == kPageServices) ServiceAction(true);
    else ProcessAction(true);
    // A declined or refused action leaves the row as it was: its buttons come back.
    UpdateButtons();
}

// For a service this is the display title, not the key name the actions use. Empty when nothing
// usable is selected, which also drops the lookup entry from the menu.
std::wstring Tfrm_ServiceManager::SelectedName() const {
    if (page_ == kPageDevices) return SelectedDevice() ? SelectedDevice()->DeviceName : std::wstring();
    if (page_ == kPageServices) return SelectedService() ? SelectedService()->ServiceTitle : std::wstring();
    const TProcessInfo* r = processes_.Find(SelectedProcess());
    return r ? r->Name : std::wstring();
}

void Tfrm_ServiceManager::PressWebLookup() {
    const std::wstring name = SelectedName();
    // The name is encoded before it is appended: an \"&\" in it becomes \"%26\" instead of
    // starting another parameter.
    if (!name.empty()) OpenAddress(SearchAddressFor(WebSearchAddress(), name));
}

// Deletes when second is true, otherwise starts or stops depending on the state at the last
// refresh. Declining the question returns early, without a refresh.
void Tfrm_ServiceManager::ServiceAction(bool second) {
    const tAG_ServData* s = SelectedService();
    if (!s) return;
    // Copied because s points into services_, which a refresh replaces.
    const std::wstring name = s->ServiceName;
    const bool stopped = s->ServiceState == SERVICE_STOPPED;
    {
        BusyScope busy(busy_);
        // Called right after busy_ is set, so that both buttons are drawn disabled before the
        // question appears.
        UpdateButtons();
        if (second) {
            if (Ask(L"Caution: Start to delete this service? This may cause to loss\r\ndata you're working with and system "
                    L"instability.\r\n\r\nSure you want to continue?",
                    L"Confirm Service Delete", skin::kMsgSetYesNo) != skin::kResultYes)
                return;
            // A delete reports its result either way, while start and stop below speak up just on
            // failure and let the refreshed row show success.
            const ServiceActionReport r = DeleteServiceAction(name, options_.backupFolder);
            Ask(r.message, r.ok ? L"Service Deleted" : L"Error Delete Service", skin::kMsgSetOk);
        } else if (stopped) {
            if (Ask(L"Sure you want to enable this Service?", L"Start Service", skin::kMsgSetOkCancel) != skin::kResultOk)
                return;
            const ServiceActionReport r = StartServiceAction(name);
            if (!r.ok)
                Ask(L"Failed to start service, please retry later.\r\n\r\n" + r.message, L"Error Start Service", skin::kMsgSetOk);
        } else {
            if (Ask(L"Sure you want to disable this Service? It's recommended that you\r\nsave all your work carried out "
                    L"by this service before disabling it.\r\n\r\nThis may close all services depend on it. ",
                    L" Stop Service", skin::kMsgSetOkCancel) != skin::kResultOk)
                return;
            const ServiceActionReport r = StopServiceAction(name);
            if (!r.ok)
                Ask(L"Failed to stop service, some errors occurred during stopping it,\r\nplease retry later.\r\n\r\n" +
                        r.message,
                    L"Error Stop Service", skin::kMsgSetOk);
        }
    }
    // Runs after the scope above has cleared busy_; inside it, UpdateButtons would leave both
    // buttons disabled. A failed action refreshes too, since the state may have changed anyway.
    Refresh();
}

void Tfrm_ServiceManager::ProcessAction(bool force) {
    const DWORD pid = SelectedProcess();
    // The check is made again at the time of the press, because the selected process may have left
    // the list since the buttons were set.
    if (pid == kNoProcessSelected || pid <= 9) return;
    {
        BusyScope busy(busy_);
        UpdateButtons();
        std::wstring warning = kTerminateWarning;
        if (force) warning += L"\r\n\r\nThis will forcibly kill the process from kernel mode.";
        if (Ask(warning, ActiveIdentity().ProductName.empty() ? L"Kestrel Uninstaller" : ActiveIdentity().ProductName, skin::kMsgSetYesNo) != skin::kResultYes) return;
        const EndProcessReport r = force ? ForceEndProcess(pid, options_.killLibraryFolder) : EndProcessGently(pid);
        // A refusal carries its own message. After a forced end, both Ended and NotFound count as
        // done, since the process is gone; after a gentle one just Failed is reported. The list is
        // refreshed in each case.
        if (r.outcome == EndOutcome::Refused)
            Ask(r.message, force ? L"Error Forcibly Kill Process" : L"Error Terminate Process", skin::kMsgSetOk);
        else if (force && r.outcome != EndOutcome::Ended && r.outcome != EndOutcome::NotFound)
            Ask(L"The operation could not be completed.\r\n\r\nCould not load driver model.", L"Error Forcibly Kill Process",
                skin::kMsgSetOk);
        else if (!force && r.outcome == EndOutcome::Failed)
            Ask(L"The operation could not be completed.\r\n\r\nAccess is denied.", L"Error Terminate Process", skin::kMsgSetOk);
    }
    Refresh();
}

void Tfrm_ServiceManager::DeviceAction(bool second) {
    const tAG_DeviceData* d = SelectedDevice();
    if (!d || !d->StatusKnown) return;
    // The ID and the evaluated commands are copies, so nothing below depends on d while boxes are
    // open.
    const std::wstring id = d->InstanceId;
    const DeviceCommands c = EvaluateDevice(d->Status, d->Problem);
    // A double click comes here without going through the button's enabled state, so the
    // permission is tested again.
    if (second ? !c.deleteEnabled : !c.enableEnabled) return;
    // Declared outside the block because the refresh decision is made after busy_ has been
    // cleared.
    DeviceActionReport r;
    {
        BusyScope busy(busy_);
        UpdateButtons();
        // Where the calls cannot be made, said before anything is asked.
        if (std::wstring reason; !options_.devices->Available(reason)) {
            Ask(reason, second ? L"Confirm Device Removal" : c.enables ? L"Start Device" : L"Disable Device", skin::kMsgSetOk);
            return;
        }
        if (second) {
            if (Ask(L"Start to remove this Device? This may uninstall all related devices\r\nand unload all drivers of it, "
                    L"and the operation is high risky.\r\n\r\nSure you really want to continue?",
                    L"Confirm Device Removal", skin::kMsgSetOkCancel) != skin::kResultOk)
                return;
            r = EjectDeviceAction(*options_.devices, id);
        } else if (c.enables) {
            if (Ask(L"Sure you want to enable this device?", L"Start Device", skin::kMsgSetOkCancel) != skin::kResultOk) return;
            r = ChangeDeviceStateAction(*options_.devices, id, true);
        } else {
            if (Ask(L"Caution: Start to disable this device? It's too risky to stop a device, \r\nand it may cause to fail to "
                    L"access network or fail to use the USB,\r\nsound devices or other critical devices etc.\r\n\r\nSure you "
                    L"want to continue?",
                    L"Disable Device", skin::kMsgSetOkCancel) != skin::kResultOk)
                return;
            r = ChangeDeviceStateAction(*options_.devices, id, false);
        }
        // A plain success stays silent; a success that needs a restart is still announced.
        if (!r.ok || r.restartNeeded) Ask(r.message, r.caption, skin::kMsgSetOk);
    }
    // After a failure the list and its selection stay, ready for another try; the caller sets the
    // buttons again.
    if (r.ok) Refresh();
}

// Builds the menu from the buttons' present state, then runs the choice through the same methods
// as the buttons. Refresh is offered even with nothing selected.
void Tfrm_ServiceManager::RowMenu(int page, POINT screen) {
    skin::SkinMenu menu;
    // The entries below copy captions and enabled state from the buttons, so these must be current
    // first.
    UpdateButtons();
    if (IsWindowEnabled(first_->hwnd())) menu.Append(kMenuFirst, first_->Caption());
    if (page == kPageServices && SelectedService()) menu.Append(kMenuDisable, L"Disable Service");
    if (IsWindowEnabled(second_->hwnd())) menu.Append(kMenuSecond, second_->Caption());
    if (!SelectedName().empty()) menu.Append(kMenuLookup, kLookupCaptions[page]);
    menu.Append(kMenuRefresh, L"Refresh");
    switch (menu.Popup(hwnd(), screen)) {
        case kMenuFirst: PressFirstAction(); break;
        case kMenuSecond: PressSecondAction(); break;
        case kMenuLookup: PressWebLookup(); break;
        case kMenuRefresh: Refresh(); break;
        case kMenuDisable:
            // Looked up again after the menu closes, as the selection or the list may have changed
            // while it was open.
            if (const tAG_ServData* s = SelectedService()) {
                const std::wstring name = s->ServiceName;
                {
                    BusyScope busy(busy_);
                    // Disabling asks no question first, and its result is shown on success as
                    // well: a running service keeps running, so the state alone would not reveal
                    // the change.
                    const ServiceActionReport r = DisableServiceAction(name);
                    Ask(r.message, r.ok ? L"Disable Service" : L"Error Disable Service", skin::kMsgSetOk);
                }
                Refresh();
            }
            break;
        default: break;
    }
}

}  // namespace kestrel
