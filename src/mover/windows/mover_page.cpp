/*
 * Shows two lists, the programs on the system disk and the target drives with the programs moved
 * to them, and starts moves between them. Refill loads the rows into two vectors, BuildLists makes
 * one node per row, and a node finds its row through its node data, the row index plus one.
 * BeginMove moves nothing itself: it puts the shared status into a waiting state and opens the
 * moving window, which posts kMoveRequestMessage back. HandleMoveRequest then runs the selected
 * rows on this same thread, or ends the run and enables the lists again. Rows, nodes and the size
 * thread share one order, so they have to be rebuilt together.
 */
#include "mover/windows/mover_page.h"

#include <commctrl.h>

#include "core/helpers.h"
#include "platform/files.h"
#include "skin/message_box.h"

namespace kestrel::mover {

namespace {

constexpr COLORREF kPageBack = RGB(0xFF, 0xFF, 0xFF);
constexpr UINT_PTR kSizeTimer = 1;
constexpr int kNoticeHeight = 44, kHeaderHeight = 20, kMiddleWidth = 44, kGap = 6;

// Gives the system's text for an error code without its trailing line breaks. Where the system has
// no text for code 12345, the result is "Error 12345".
std::wstring SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function writes a pointer to its own buffer into text, hence the
    // cast of the pointer's address and the LocalFree below.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out = n && text ? std::wstring(text, n) : L"Error " + std::to_wstring(error);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
    return out;
}

// The moved list passes true, for the expand buttons and wider indent of its drive and program
// levels; the installed list is flat and passes false.
ui::TreeGridOptions ListOptions(bool buttons) {
    ui::TreeGridOptions o;
    o.multiSelect = true;
    o.showButtons = buttons;
    o.headerVisible = false;
    o.dragRows = true;
    o.incrementalSearch = true;
    o.defaultNodeHeight = TMoverPage::kRowHeight;
    o.indent = buttons ? 18 : 4;
    return o;
}

}  // namespace

// status_ is read from setup_, not from the moved-from parameter, and so relies on setup_ being
// declared before it in the class.
TMoverPage::TMoverPage(MoverPageSetup setup)
    : setup_(std::move(setup)), status_(setup_.status ? setup_.status : &SharedMoveStatus()) {}

// The size thread and the moving window go first, while the rest of the page still exists. The
// bold font was created by the page, so it is deleted here.
TMoverPage::~TMoverPage() {
    sizes_.reset();
    moving_.reset();
    if (bold_) ::DeleteObject(bold_);
}

// Built afresh for each mover, so the target drives are asked for again each time. The pump lets
// the moving window's timer and buttons work while a move occupies this thread.
MoverOptions TMoverPage::EngineOptions() {
    MoverOptions o;
    o.recordFile = setup_.recordFile;
    o.targetDrives = setup_.targetDrives ? setup_.targetDrives() : std::vector<std::wstring>{};
    o.links = setup_.links;
    o.status = status_;
    o.pump = [] { ui::PumpMessages(); };
    return o;
}

// Builds the page and returns its window, or null when that can't be created. The order matters:
// the fonts and lists must exist before Refill fills them, and the final Layout needs every
// control.
HWND TMoverPage::Create(HWND parent) {
    ui::WindowParams p = ui::ChildWindowParams(parent, 0, 0, 640, 420, 0,
                                               WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    if (!ui::Window::Create(L"KestrelMoverPage", p)) return nullptr;
    EnableCustomPaint([this](HDC dc) {
        RECT r = ClientRect();
        ::SetDCBrushColor(dc, kPageBack);
        ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    });
    // The labels get the page's own background. The brush is a stock object, so nobody has to free
    // it.
    On(WM_CTLCOLORSTATIC, [](WPARAM w, LPARAM) -> LRESULT {
        ::SetBkColor(reinterpret_cast<HDC>(w), kPageBack);
        ::SetDCBrushColor(reinterpret_cast<HDC>(w), kPageBack);
        return reinterpret_cast<LRESULT>(::GetStockObject(DC_BRUSH));
    });
    LOGFONTW lf{};
    ::GetObjectW(ui::DefaultFont(), sizeof lf, &lf);
    // Same face and size as the default font, only heavier; PaintRow uses it for the first line of
    // program rows.
    lf.lfWeight = FW_BOLD;
    bold_ = ::CreateFontIndirectW(&lf);

    remover_ = setup_.remover ? setup_.remover : ::GetAncestor(parent, GA_ROOT);
    // A handler the host already has is left alone; that host must pass the request on to
    // HandleMoveRequest itself.
    if (ui::Window* host = ui::Window::FromHandle(remover_); host && !host->HasHandler(kMoveRequestMessage))
        host->On(kMoveRequestMessage, [this](WPARAM w, LPARAM l) { return HandleMoveRequest(w, l); });
    // The forcible remover passes the request on to its page's own window.
    On(kMoveRequestMessage, [this](WPARAM w, LPARAM l) { return HandleMoveRequest(w, l); });

    notice_ = &Add<ui::Label>();
    notice_->Create(hwnd(), kMoverNotice, {}, 0, SS_LEFT, SS_NOPREFIX);
    installedHeader_ = &Add<ui::Label>();
    installedHeader_->Create(hwnd(), L"Program(s) installed on (C:) disk", {});
    movedHeader_ = &Add<ui::Label>();
    movedHeader_->Create(hwnd(), L"Disk(s) that contain program(s) moved from (C:) disk", {});
    leftArrow_ = &Add<ui::Label>();
    leftArrow_->Create(hwnd(), L"<---", {}, 0, SS_CENTER);
    rightArrow_ = &Add<ui::Label>();
    rightArrow_->Create(hwnd(), L"--->", {}, 0, SS_CENTER);
    for (ui::Label* l : {notice_, installedHeader_, movedHeader_, leftArrow_, rightArrow_})
        ::SendMessageW(l->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), TRUE);

    installed_ = &Add<ui::TreeGrid>();
    moved_ = &Add<ui::TreeGrid>();
    installed_->CreateGrid(hwnd(), 0, 0, 100, 100, 201);
    moved_->CreateGrid(hwnd(), 0, 0, 100, 100, 202);
    // Both lists are wired alike; comparing with moved_ picks out the one that gets buttons.
    for (ui::TreeGrid* list : {installed_, moved_}) {
        list->SetOptions(ListOptions(list == moved_));
        list->AddColumn({L"Program", 300});
        list->OnDrawCell = [this, list](ui::CellPaint& cell) { return PaintRow(*list, cell); };
        list->OnSelectionChanged = [this, list] { UpdateHeights(*list); };
        list->OnContextMenu = [this](const ui::HitInfo&, POINT screen) { ShowContextMenu(screen); };
    }
    // Focusing one list clears the other's selection.
    installed_->OnClick = [this](const ui::HitInfo&, POINT) { moved_->ClearSelection(); };
    moved_->OnClick = [this](const ui::HitInfo&, POINT) { installed_->ClearSelection(); };
    // Each list accepts only rows dragged from the other one, so dropping a row on its own list
    // does nothing.
    moved_->OnDragOver = [this](ui::TreeGrid& source, const ui::HitInfo&) { return &source == installed_; };
    // The dragged nodes are not passed on, because RunMoves reads the selection itself once the
    // user has pressed Continue.
    moved_->OnDragDrop = [this](ui::TreeGrid& source, const std::vector<ui::NodeId>&, const ui::HitInfo&) {
        if (&source == installed_) BeginMove(false);
    };
    installed_->OnDragOver = [this](ui::TreeGrid& source, const ui::HitInfo&) { return &source == moved_; };
    installed_->OnDragDrop = [this](ui::TreeGrid& source, const std::vector<ui::NodeId>& nodes, const ui::HitInfo&) {
        if (&source != moved_) return;
        // Drive rows can be dragged along with programs but can't be moved, so they are deselected
        // first. If only drive rows were dragged, nothing stays selected and no move begins.
        for (ui::NodeId n : nodes)
            if (IsDriveRow(n)) moved_->Select(n, false);
        if (!moved_->SelectedNodes().empty()) BeginMove(true);
    };

    // A move that was cut short (a crash, a power cut) is settled before anything is shown.
    recovered_ = ProgramMover(EngineOptions()).Recover();
    Refill();
    // Takes over sizes from the thread as they become known. Index i means the same program on
    // both sides because StartSizeThread adds one folder per row in row order. A negative size is
    // not measured yet, and the list is repainted only when a size has changed.
    SetTimer(kSizeTimer, 250, [this] {
        if (!sizes_) return;
        bool changed = false;
        for (size_t i = 0; i < installedRows_.size() && i < sizes_->Count(); ++i) {
            const int64_t size = sizes_->Size(i);
            if (size >= 0 && installedRows_[i].ProgramSize != size) {
                installedRows_[i].ProgramSize = size;
                changed = true;
            }
        }
        if (changed) installed_->Invalidate();
    });
    // The page first fills its parent's client area; later calls of Layout may give it other
    // bounds.
    RECT r;
    ::GetClientRect(parent, &r);
    Layout(r);
    return hwnd();
}

// Splits the width into two equal lists with the arrows between them. At 640 by 420 each list is
// (640 - 44 - 12) / 2 = 292 wide and starts at y = 70 with a height of 420 - 70 - 6 = 344; the
// left one spans x 6 to 298 and the right one 342 to 634. The minimums keep the list sizes
// positive in a very small window.
void TMoverPage::Layout(RECT b) {
    SetBounds(b.left, b.top, b.right - b.left, b.bottom - b.top);
    const int width = b.right - b.left, height = b.bottom - b.top;
    const int listTop = kNoticeHeight + kHeaderHeight + kGap;
    const int listWidth = std::max(60, (width - kMiddleWidth - 2 * kGap) / 2);
    const int listHeight = std::max(40, height - listTop - kGap);
    notice_->SetBounds(kGap, 4, width - 2 * kGap, kNoticeHeight - 6);
    installedHeader_->SetBounds(kGap, kNoticeHeight, listWidth, kHeaderHeight);
    movedHeader_->SetBounds(kGap + listWidth + kMiddleWidth, kNoticeHeight, listWidth, kHeaderHeight);
    installed_->SetBounds(kGap, listTop, listWidth, listHeight);
    moved_->SetBounds(kGap + listWidth + kMiddleWidth, listTop, listWidth, listHeight);
    leftArrow_->SetBounds(kGap + listWidth, listTop + listHeight / 2 - 22, kMiddleWidth, 18);
    rightArrow_->SetBounds(kGap + listWidth, listTop + listHeight / 2 + 4, kMiddleWidth, 18);
    // The single column follows the width of the rows area, so it must be set after the list's own
    // bounds.
    for (ui::TreeGrid* list : {installed_, moved_}) {
        const RECT area = list->RowsArea();
        list->SetColumnWidth(0, std::max<int>(100, area.right - area.left));
    }
}

// running_ covers the run itself; the status also covers the time before it, while the window
// waits for Continue, and after it, while the result is still on show.
bool TMoverPage::Moving() const { return running_ || status_->MoveState != kMoveIdle; }

// Replaces both row vectors, so pointers from RowOf don't outlive this call. BuildLists must
// follow before a node is used again, and the size thread starts last, on the new rows.
void TMoverPage::Refill() {
    sizes_.reset();   // stops and joins: the old rows are never measured into the new ones
    inventory::ProgramList programs;
    if (setup_.loadPrograms) setup_.loadPrograms(programs);
    else {
        inventory::BuildProgramList(programs, inventory::InventorySources::System());
        inventory::HideEntries(programs, true, true);
    }
    const MoverLists lists = FillMoverLists(programs, MovedAppList(setup_.recordFile),
                                            setup_.targetDrives ? setup_.targetDrives() : std::vector<std::wstring>{});
    installedRows_ = lists.Installed;
    // The tree is kept flat: each drive row is followed directly by its programs. BuildLists
    // relies on this order to find the parent of a program. A drive row carries only its root, in
    // MoveToPath.
    movedRows_.clear();
    for (const DriveRow& d : lists.Drives) {
        MovedRow drive;
        drive.drive = true;
        drive.data.MoveToPath = d.Root;
        movedRows_.push_back(drive);
        for (const auto& p : d.Programs) movedRows_.push_back({p, false});
    }
    BuildLists();
    StartSizeThread();
}

// Rebuilds the nodes from the row vectors and keeps the scroll positions. The offsets and the
// expanded state are read before Clear, which drops the nodes they belong to.
void TMoverPage::BuildLists() {
    const int installedOffset = installed_->OffsetY(), movedOffset = moved_->OffsetY();
    const ui::NodeId oldFirst = moved_->First();
    // The first drive that has programs is expanded on the first fill, when the list was empty, or
    // when its first row was expanded before. If the user had collapsed that row, the refilled
    // list stays collapsed.
    const bool expandFirst = !filledOnce_ || oldFirst == ui::kNoNode || moved_->Expanded(oldFirst);
    installed_->BeginUpdate();
    installed_->Clear();
    // Node data is the row index plus one, so that 0 can mean "no row": the first program gets 1.
    for (size_t i = 0; i < installedRows_.size(); ++i) installed_->SetNodeData(installed_->AddChild(), i + 1);
    installed_->EndUpdate();
    moved_->BeginUpdate();
    moved_->Clear();
    // The latest drive node is the parent of the program rows after it. Refill puts a drive row
    // before any program, so it is set by the time it is needed.
    ui::NodeId drive = ui::kNoNode;
    for (size_t i = 0; i < movedRows_.size(); ++i) {
        const ui::NodeId node = movedRows_[i].drive ? moved_->AddChild() : moved_->AddChild(drive);
        if (movedRows_[i].drive) drive = node;
        moved_->SetNodeData(node, i + 1);
    }
    if (expandFirst)
        for (ui::NodeId n = moved_->First(); n != ui::kNoNode; n = moved_->NextSibling(n))
            if (moved_->ChildCount(n)) {
                moved_->Expand(n);
                break;
            }
    moved_->EndUpdate();
    installed_->SetOffsetY(installedOffset);
    moved_->SetOffsetY(movedOffset);
    filledOnce_ = true;
}

// Marks every installed row as unmeasured and starts measuring its folder. The thread knows the
// rows only by index, so a change to the order or number of installedRows_ needs a new thread.
void TMoverPage::StartSizeThread() {
    std::vector<std::wstring> folders;
    for (auto& row : installedRows_) {
        row.ProgramSize = -1;   // "Reading Size..." until measured
        folders.push_back(row.SourcePath);
    }
    sizes_ = std::make_unique<MoverSizeThread>(std::move(folders));
}

// Turns node data back into a row: 3 is the element at index 2. An invalid node, data 0 or an
// index past the end gives null. The pointer refers into the row vector and is good only until the
// next Refill.
const tAG_MovedAppData* TMoverPage::RowOf(const ui::TreeGrid& list, ui::NodeId node) const {
    if (node == ui::kNoNode || !list.IsValid(node)) return nullptr;
    const size_t index = list.NodeData(node);
    if (&list == installed_) return index && index <= installedRows_.size() ? &installedRows_[index - 1] : nullptr;
    return index && index <= movedRows_.size() ? &movedRows_[index - 1].data : nullptr;
}

// Looks the node up in the moved list alone. Code that handles either list has to compare the list
// with moved_ first, as RowText and PaintRow do.
bool TMoverPage::IsDriveRow(ui::NodeId node) const {
    if (!moved_->IsValid(node)) return false;
    const size_t index = moved_->NodeData(node);
    return index && index <= movedRows_.size() && movedRows_[index - 1].drive;
}

// A program row is just its name unless it is the only one selected; then size, path, publisher
// and install date follow on lines of their own. PaintRow splits the text at the first line break,
// so the name has to stay first.
std::wstring TMoverPage::RowText(const ui::TreeGrid& list, ui::NodeId node) const {
    const tAG_MovedAppData* row = RowOf(list, node);
    if (!row) return {};
    if (&list == moved_ && IsDriveRow(node))
        return L"Program(s) moved to: " + row->MoveToPath + kMoveFolderName;
    std::wstring text = row->DisplayName;
    if (list.Selected(node) && list.SelectedCount() == 1) {
        text += L"\n" + (row->ProgramSize < 0 ? std::wstring(L"Reading Size...")
                                              : FormatSize(static_cast<double>(row->ProgramSize)));
        text += L"\n" + row->SourcePath;
        if (row->Moved) text += L" -> " + row->MoveToPath;
        text += L"\n" + row->Publisher + L"\n" + row->InstallDate;
    }
    return text;
}

// Only a single selected program row becomes tall, the same condition under which RowText adds its
// details. With two rows selected, both go back to the normal height.
void TMoverPage::UpdateHeights(ui::TreeGrid& list) {
    const bool single = list.SelectedCount() == 1;
    for (ui::NodeId n = list.First(); n != ui::kNoNode; n = list.Next(n)) {
        const bool tall = single && list.Selected(n) && !(&list == moved_ && IsDriveRow(n));
        list.SetNodeHeightOf(n, tall ? kSelectedRowHeight : kRowHeight);
    }
    list.Invalidate();
}

// Draws the icon, then the name, then the detail lines in a tall row. Returns false without
// drawing when the node has no row.
bool TMoverPage::PaintRow(ui::TreeGrid& list, ui::CellPaint& cell) {
    const tAG_MovedAppData* row = RowOf(list, cell.node);
    if (!row) return false;
    const bool drive = &list == moved_ && IsDriveRow(cell.node);
    // The layout follows the height set by UpdateHeights, not the selection, so the drawing always
    // fits the space the row has.
    const bool tall = list.NodeHeightOf(cell.node) >= kSelectedRowHeight;
    HDC dc = cell.dc;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, !cell.selected ? list.Colors().text
                       : cell.hasFocus ? list.Colors().selectionText
                                       : list.Colors().unfocusedSelectionText);
    RECT r = cell.content;
    r.left = std::max(r.left, cell.cell.left + 2);
    // The program's icon: its own file when it exists, else the installer's.
    std::wstring iconFile = drive ? row->MoveToPath : row->IconFile;
    if (!drive && (iconFile.empty() || !FileExists(iconFile))) iconFile = SystemFolder() + L"\\MsiExec.exe";
    // The icon index is looked up on the first paint and kept in the row; a negative value means
    // not known yet. The cast is permitted because the row lives in one of the page's own
    // non-const vectors.
    auto& mutableRow = const_cast<tAG_MovedAppData&>(*row);
    if (mutableRow.IconIndex < 0) mutableRow.IconIndex = SystemIconIndex(iconFile);
    const int iconSize = tall ? 48 : 16;
    HIMAGELIST images = ui::SystemImageList(tall ? ui::SystemImageSize::ExtraLarge : ui::SystemImageSize::Small);
    if (images)
        ::ImageList_Draw(images, mutableRow.IconIndex, dc, r.left + 2, r.top + (tall ? 6 : (r.bottom - r.top - 16) / 2),
                         ILD_TRANSPARENT);
    r.left += iconSize + 8;
    const std::wstring text = RowText(list, cell.node);
    // Without a line break cut is npos, and substr(0, npos) below yields the whole text.
    const size_t cut = text.find(L'\n');
    // Program names are bold, drive rows use the grid's font. The font found in the DC is kept in
    // old and put back at the end.
    HGDIOBJ old = ::SelectObject(dc, bold_ && !drive ? bold_ : list.GridFont() ? list.GridFont() : ui::DefaultFont());
    RECT first = r;
    // In a tall row the name takes the top 20 pixels and the details start right below them.
    if (tall) first.bottom = first.top + 20;
    ::DrawTextW(dc, text.substr(0, cut).c_str(), -1, &first,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | (tall ? DT_TOP : 0));
    ::SelectObject(dc, list.GridFont() ? list.GridFont() : ui::DefaultFont());
    if (tall && cut != std::wstring::npos) {
        RECT rest = r;
        rest.top += 20;
        ::DrawTextW(dc, text.substr(cut + 1).c_str(), -1, &rest, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    ::SelectObject(dc, old);
    return true;
}

// The lists stay disabled from BeginMove until the run ends, so the user can't change the
// selection before RunMoves reads it.
void TMoverPage::SetControlsEnabled(bool enabled) {
    installed_->Enable(enabled);
    moved_->Enable(enabled);
}

void TMoverPage::Message(const std::wstring& text, const std::wstring& caption) {
    if (setup_.showMessage) setup_.showMessage(text, caption);
    else skin::ShowSkinnedMessage(text, caption, MB_OK);
}

// With rows selected in both lists the focused list decides. If neither has the focus, the
// installed list goes first. Drive rows don't count as a selection.
void TMoverPage::StartMove() {
    if (Moving()) return;
    HWND focus = ::GetFocus();
    const bool installedSelected = installed_->SelectedCount() > 0;
    bool movedSelected = false;
    for (ui::NodeId n : moved_->SelectedNodes()) movedSelected = movedSelected || !IsDriveRow(n);
    if (focus == installed_->hwnd() && installedSelected) BeginMove(false);
    else if (focus == moved_->hwnd() && movedSelected) BeginMove(true);
    else if (installedSelected) BeginMove(false);
    else if (movedSelected) BeginMove(true);
    else Message(kNothingSelected, L"Error Start Move");
}

// The status must be complete before the window is created, because Create shows the state and
// direction at once. Does nothing while an earlier move is still open.
void TMoverPage::BeginMove(bool back) {
    if (Moving()) return;
    SetControlsEnabled(false);
    status_->Reset();
    status_->MoveBackFlag = back;
    status_->MoveState = back ? kMoveWaitBack : kMoveWaitTo;
    moving_ = std::make_unique<Tfrm_ProgramMoving>(*status_);
    moving_->Create(remover_);
    ::SetWindowPos(moving_->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// While a run pumps messages a second request can arrive; running_ keeps it from starting a nested
// run. Any other lParam than 0 closes the run: the request was posted, so the button handler that
// sent it has returned before its window object is deleted here.
LRESULT TMoverPage::HandleMoveRequest(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0) {
        if (!running_) RunMoves(wParam != 0);
        return 0;
    }
    status_->MoveState = kMoveIdle;
    moving_.reset();
    SetControlsEnabled(true);
    return 0;
}

void TMoverPage::RunMoves(bool back) {
    running_ = true;
    // The rows are copied because Refill replaces the vectors that RowOf points into.
    std::vector<tAG_MovedAppData> rows;
    if (back) {
        for (ui::NodeId n : moved_->SelectedNodes())
            if (!IsDriveRow(n))
                if (const tAG_MovedAppData* row = RowOf(*moved_, n)) rows.push_back(*row);
    } else {
        for (ui::NodeId n : installed_->SelectedNodes())
            if (const tAG_MovedAppData* row = RowOf(*installed_, n)) rows.push_back(*row);
    }
    sizes_.reset();   // the rows' folders are about to move
    ProgramMover mover(EngineOptions());
    for (const tAG_MovedAppData& row : rows) {
        const MoveResult r = back ? mover.MoveProgramBack(row) : mover.MoveProgramTo(row);
        // Only a failed link with a system error gets its own message here; the moving window
        // reports results by error code.
        if (r.code == kErrCreateLink && r.error) Message(SystemMessage(r.error), L"Error");
    }
    // Moving() remains true after this as long as the status isn't idle, so no new move begins
    // while the result is shown.
    running_ = false;
    // Needed after a failure too: it reads the record again and restarts the size thread stopped
    // above.
    Refill();
}

// The order must match MenuCommand, because both the menu ids and RunMenuCommand count through
// this list.
std::vector<std::pair<std::wstring, bool>> TMoverPage::MenuItems() const {
    bool movedSelected = false;
    for (ui::NodeId n : moved_->SelectedNodes()) movedSelected = movedSelected || !IsDriveRow(n);
    return {{L"Move To...", installed_->SelectedCount() > 0 && !Moving()},
            {L"Move Back", movedSelected && !Moving()},
            {L"Properties", false}};
}

// Command 2, kCmdMoveBack, is checked against items[1]. The range test comes first so that 0 or a
// large id never indexes the list, and Properties is refused because it is never enabled.
bool TMoverPage::RunMenuCommand(UINT command) {
    const auto items = MenuItems();
    if (command < kCmdMoveTo || command > kCmdProperties || !items[command - 1].second) return false;
    BeginMove(command == kCmdMoveBack);
    return true;
}

void TMoverPage::ShowContextMenu(POINT screen) {
    HMENU menu = ::CreatePopupMenu();
    // Ids start at 1, so the 0 that TrackPopupMenu returns for a dismissed menu can't be mistaken
    // for an item.
    UINT id = kCmdMoveTo;
    for (const auto& [caption, enabled] : MenuItems())
        ::AppendMenuW(menu, MF_STRING | (enabled ? 0 : MF_GRAYED), id++, caption.c_str());
    const UINT chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, screen.x, screen.y, 0, hwnd(), nullptr);
    ::DestroyMenu(menu);
    if (chosen) RunMenuCommand(chosen);
}

}  // namespace kestrel::mover
