#include "force/windows/forcible_remover.h"

#include <commdlg.h>
#include <commctrl.h>
#include <windowsx.h>
#include <shellapi.h>

#include "core/helpers.h"
#include "core/identity.h"
#include "core/path_policy.h"
#include "force/force_delete.h"
#include "platform/files.h"
#include "platform/text.h"
#include "removal/windows/folder_tree.h"
#include "skin/balloon.h"
#include "skin/message_box.h"
#include "skin/paint.h"

namespace kestrel {

namespace {

constexpr int kWindowWidth = 780;
constexpr int kWindowHeight = 560;
constexpr int kHeaderHeight = 52;
constexpr int kToolWidth = 130;
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
constexpr COLORREF kHeaderBack = RGB(0xE4, 0xEE, 0xFA);
constexpr COLORREF kAccent = RGB(0x1E, 0x64, 0xC8);
constexpr COLORREF kDownBlue = RGB(0x00, 0x3C, 0xC8);
constexpr COLORREF kDeletedGrey = RGB(128, 128, 128);
constexpr COLORREF kKeptRed = RGB(0xB4, 0x28, 0x1E);
constexpr COLORREF kPendingAmber = RGB(0xA0, 0x64, 0x00);
constexpr int kStatusColumn = 2;
constexpr UINT kMenuClose = 1, kMenuMinimize = 2;
constexpr UINT kMenuRemoveItem = 11, kMenuCleanAll = 12, kMenuRemoveDeleted = 13;

Tfrm_ForcibleRemover* g_current = nullptr;

// Indexed by page: 0 deleter, 1 shredder.
const wchar_t* const kPastVerb[] = {L"deleted", L"shreded"};
const wchar_t* const kPresentVerb[] = {L"delete", L"shred"};
const wchar_t* const kMainCaptions[] = {L"Force Delete", L"Shred", L"Move"};
const wchar_t* const kLevelCaptions[] = {L"Quick(1 overwrite pass)", L"Safe(DOD 5220.22-M: 3 overwrite passes)",
                                         L"Thorough(7 overwrite passes)"};

HFONT MakeFont(int pixelHeight, bool bold) {
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, skin::ResolveFace(L"Tahoma").c_str());
}

void PaintChildrenOn(ui::Window& window, HBRUSH brush, COLORREF color) {
    auto handler = [brush, color](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), color);
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(brush);
    };
    window.On(WM_CTLCOLORSTATIC, handler);
    window.On(WM_CTLCOLORBTN, handler);
}

std::wstring OutcomeKey(const std::wstring& path) { return UpperAscii(CanonicalPath(path)); }

// No file or folder is there (access denied is never "not there").
bool Gone(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring ProductCaption() {
    const std::wstring& name = ActiveIdentity().ProductName;
    return name.empty() ? L"Kestrel Uninstaller" : name;
}

std::vector<std::wstring> FileDialogPick(HWND owner) {
    std::vector<wchar_t> buffer(64 * 1024, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"All Files(*.*)\0*.*\0";
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NODEREFERENCELINKS | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) return {};
    // One file: its full path. Several: the folder, then the names.
    std::vector<std::wstring> parts;
    for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
    if (parts.size() <= 1) return parts;
    std::vector<std::wstring> files;
    for (size_t i = 1; i < parts.size(); ++i) files.push_back(IncludeTrailingBackslash(parts[0]) + parts[i]);
    return files;
}

}  // namespace

Tfrm_ForcibleRemover::Tfrm_ForcibleRemover() {
    PickFiles = [this] { return FileDialogPick(hwnd()); };
}

Tfrm_ForcibleRemover::~Tfrm_ForcibleRemover() {
    if (g_current == this) g_current = nullptr;
    Destroy();
    for (HFONT font : {boldFont_, titleFont_})
        if (font) DeleteObject(font);
    for (HBRUSH brush : {backBrush_, headerBrush_})
        if (brush) DeleteObject(brush);
}

Tfrm_ForcibleRemover* Tfrm_ForcibleRemover::Current() { return g_current; }

bool Tfrm_ForcibleRemover::CreateRemover(HWND owner) {
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = L"Forcible Remover";
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsSingle;
    params.borderIcons = {true, true, false};
    params.color = kBack;
    params.width = kWindowWidth;
    params.height = kWindowHeight;
    params.className = kForcibleRemoverClass;
    if (!CreateSkinned(params)) return false;
    g_current = this;
    boldFont_ = MakeFont(12, true);
    titleFont_ = MakeFont(17, true);
    backBrush_ = CreateSolidBrush(kBack);
    PaintChildrenOn(*this, backBrush_, kBack);
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        RequestClose();
        return 0;
    });
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        if (g_current == this) g_current = nullptr;
        return 0;
    });
    On(kMoverMessage, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        return moverWindow_ ? SendMessageW(moverWindow_, kMoverMessage, wParam, lParam) : 0;
    });
    BuildControls();
    if (mover_) SetMoverPage(mover_);   // handed over before the window existed
    ChoosePage(kPageDeleter);
    CenterOn(owner);
    return true;
}

skin::TMyFlatButton& Tfrm_ForcibleRemover::MakeButton(HWND parent, const std::wstring& caption, int x, int y, int w,
                                                      int h) {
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

void Tfrm_ForcibleRemover::BuildControls() {
    const RECT client = ClientRect();
    const int cw = client.right, ch = client.bottom;

    // The header: title and status line; a press on it moves the window,
    // its context menu offers Close and Minimize.
    auto& header = Add<ui::Panel>();
    header.Create(hwnd(), {0, 0, cw, kHeaderHeight}, 0, kHeaderBack);
    headerBrush_ = CreateSolidBrush(kHeaderBack);
    PaintChildrenOn(header, headerBrush_, kHeaderBack);
    title_ = &header.Add<ui::Label>();
    title_->Create(header.hwnd(), L"Forcible & Full Delete", {16, 6, cw - 32, 22}, 0, SS_LEFT | SS_NOTIFY);
    title_->SetFont(titleFont_);
    status_ = &header.Add<ui::Label>();
    status_->Create(header.hwnd(), kRemoverStatusLine, {16, 30, cw - 32, 18}, 0, SS_LEFT | SS_NOTIFY);
    status_->SetFont(ui::DefaultFont());
    for (ui::Window* part : {static_cast<ui::Window*>(&header), static_cast<ui::Window*>(title_),
                             static_cast<ui::Window*>(status_)}) {
        part->On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
            BeginDragMove();
            return 0;
        });
        part->On(WM_CONTEXTMENU, [this](WPARAM, LPARAM lParam) -> LRESULT {
            HeaderMenu({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        });
    }
    // The labels pass clicks to the header with SS_NOTIFY; the menu comes from a right click.
    for (ui::Window* part : {static_cast<ui::Window*>(title_), static_cast<ui::Window*>(status_)})
        part->On(WM_RBUTTONUP, [this, part](WPARAM, LPARAM lParam) -> LRESULT {
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(part->hwnd(), &at);
            HeaderMenu(at);
            return 0;
        });

    const wchar_t* toolCaptions[] = {L"Strong Remover", L"File Shred", L"Program Mover\nin debugging..."};
    for (int tag = 0; tag < 3; ++tag) {
        auto& tool = MakeButton(hwnd(), toolCaptions[tag], 8, kHeaderHeight + 14 + tag * 76, kToolWidth, 64);
        tool.GroupIndex = 1;
        tool.OnClick = [this, tag](skin::TMyFlatButton&) { ChoosePage(tag); };
        tools_.push_back(&tool);
    }

    const ui::Placement pageArea{kToolWidth + 16, kHeaderHeight + 10, cw - kToolWidth - 24, ch - kHeaderHeight - 60};
    for (int i = 0; i < 3; ++i) {
        auto& page = Add<ui::Panel>();
        page.Create(hwnd(), pageArea, 0, kBack);
        PaintChildrenOn(page, backBrush_, kBack);
        page.Hide();
        pages_.push_back(&page);
    }
    BuildListPage(kPageDeleter);
    BuildListPage(kPageShredder);

    return_ = &MakeButton(hwnd(), L"Return", 8, ch - 40, 90, 30);
    return_->OnClick = [this](skin::TMyFlatButton&) { RequestClose(); };
    delete_ = &MakeButton(hwnd(), L"Delete", cw - 8 - 2 * 130 - 8, ch - 40, 130, 30);
    delete_->OnClick = [this](skin::TMyFlatButton&) { PressDelete(); };
    main_ = &MakeButton(hwnd(), kMainCaptions[0], cw - 8 - 130, ch - 40, 130, 30);
    main_->OnClick = [this](skin::TMyFlatButton&) { PressMainAction(); };
    SendMessageW(main_->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), TRUE);
}

void Tfrm_ForcibleRemover::BuildListPage(int list) {
    ui::Panel& page = *pages_[list];
    const RECT area = page.ClientRect();
    const int pw = area.right, ph = area.bottom;
    auto& caption = page.Add<ui::Label>();
    caption.Create(page.hwnd(), list == kPageDeleter ? L"Forcible Deleter" : L"FileShreder", {0, 0, 300, 18});
    caption.SetFont(boldFont_);

    const int bottomRows = list == kPageShredder ? 104 : 40;
    auto& grid = page.Add<ui::TreeGrid>();
    grid.CreateGrid(page.hwnd(), 0, 22, pw, ph - 22 - bottomRows);
    lists_[list] = &grid;
    ui::TreeGridOptions options = grid.Options();
    options.checkBoxes = true;
    options.multiSelect = true;
    options.headerVisible = true;
    options.showButtons = list == kPageDeleter;   // only the deleter list expands folders
    grid.SetOptions(options);
    grid.AddColumn({L"File / Folder", pw - 24 - 80 - 150});
    grid.AddColumn({L"Size", 80, 10, DT_RIGHT});
    grid.AddColumn({L"Status", 150});
    AttachList(list);

    const int rowY = ph - bottomRows + 8;
    addButtons_[list] = &MakeButton(page.hwnd(), L"Add", 0, rowY, 90, 26);
    addButtons_[list]->OnClick = [this](skin::TMyFlatButton&) { PressAdd(); };
    auto& removeLink = page.Add<ui::LinkLabel>();
    removeLink.Create(page.hwnd(), L"Delete Selection", {110, rowY + 5, 100, 18});
    removeLink.OnClick = [this, list] { RemoveSelectedRows(list); };
    auto& cleanLink = page.Add<ui::LinkLabel>();
    cleanLink.Create(page.hwnd(), L"Clean All", {220, rowY + 5, 70, 18});
    cleanLink.OnClick = [this, list] { CleanAll(list); };
    AddHint(removeLink.hwnd(), L"Removes selected items form above list");
    AddHint(cleanLink.hwnd(), L"Removes all item(s) in above list");
    if (list == kPageShredder) {
        auto& levelLabel = page.Add<ui::Label>();
        levelLabel.Create(page.hwnd(), L"Shred Level", {310, rowY + 5, 80, 18});
        levelLabel.SetFont(ui::DefaultFont());
        level_ = &page.Add<ui::ComboBox>();
        level_->Create(page.hwnd(), {392, rowY + 2, pw - 392, 24});
        for (const wchar_t* caption : kLevelCaptions) level_->AddItem(caption);
        level_->SetSelectedIndex(0);
        // What no overwrite can reach, said where the user chooses.
        auto& caveat = page.Add<ui::Label>();
        caveat.Create(page.hwnd(), kShredCaveat, {0, rowY + 34, pw, 60});
        caveat.SetFont(ui::DefaultFont());
    }
    grid.AcceptFiles([this, list](const std::vector<std::wstring>& files, POINT) { DroppedOnList(list, files); });
    grid.OnContextMenu = [this, list](const ui::HitInfo&, POINT screen) {
        skin::SkinMenu menu;
        menu.Append(kMenuRemoveItem, L"Remove Item out of List");
        menu.Append(kMenuCleanAll, L"Clean all Items out of List");
        menu.Append(kMenuRemoveDeleted, L"Remove all deleted items");
        switch (menu.Popup(hwnd(), screen)) {
            case kMenuRemoveItem: RemoveSelectedRows(list); break;
            case kMenuCleanAll: CleanAll(list); break;
            case kMenuRemoveDeleted: RemoveDeletedRows(list); break;
            default: break;
        }
    };
}

void Tfrm_ForcibleRemover::AddHint(HWND control, const std::wstring& text) {
    if (!hints_) {
        hints_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd(),
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!hints_) return;
    }
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Tfrm_ForcibleRemover::AttachList(int list) {
    ui::TreeGrid& grid = *lists_[list];
    AttachFolderTree(grid, true);
    grid.OnGetText = [this, list, &grid](ui::NodeId node, int column) -> std::wstring {
        const FolderNodeData* record = FolderRecord(grid, node);
        if (!record) return {};
        switch (column) {
            case 0: return grid.Level(node) == 0 ? record->ItemPath : ExtractFileName(record->ItemPath);
            case 1: return record->IsFile ? FormatSize(static_cast<double>(record->ItemSize)) : std::wstring();
            case kStatusColumn: return RowStatus(list, node);
            default: return {};
        }
    };
    grid.OnInitChildren = [this, list](ui::NodeId node) { LoadChildren(list, node); };
    grid.OnDrawCell = [this, list, &grid](ui::CellPaint& cell) -> bool {
        if (cell.column != kStatusColumn) return false;
        const std::wstring text = RowStatus(list, cell.node);
        const ui::TreeGridColors& colors = grid.Colors();
        HBRUSH back = CreateSolidBrush(cell.selected ? (cell.hasFocus ? colors.selectionBack : colors.unfocusedSelectionBack)
                                                     : colors.back);
        FillRect(cell.dc, &cell.cell, back);
        DeleteObject(back);
        COLORREF color = kKeptRed;
        if (text == L"Deleted") color = kDeletedGrey;
        else if (text == L"Pending restart") color = kPendingAmber;
        if (cell.selected && cell.hasFocus) color = colors.selectionText;
        SetTextColor(cell.dc, color);
        SetBkMode(cell.dc, TRANSPARENT);
        RECT r = cell.content;
        r.left += 2;
        DrawTextW(cell.dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        return true;
    };
}

// The entries of a folder row, every one visible and ticked as the row is;
// a link is never expanded, and a child that is a link is not expandable.
void Tfrm_ForcibleRemover::LoadChildren(int list, ui::NodeId node) {
    ui::TreeGrid& grid = *lists_[list];
    const FolderNodeData* record = FolderRecord(grid, node);
    if (!record || record->IsFile || IsLinkPath(record->ItemPath)) {
        grid.SetHasChildren(node, false);
        return;
    }
    std::vector<FolderEntry> entries;
    EnumerateFolder(IncludeTrailingBackslash(record->ItemPath), entries, EnumerateMode::All, false, nullptr);
    AddFolderEntries(grid, node, entries, L"", true);
    const ui::CheckState state = grid.GetCheckState(node);
    for (ui::NodeId child = grid.FirstChild(node); child != ui::kNoNode; child = grid.NextSibling(child)) {
        const FolderNodeData* data = FolderRecord(grid, child);
        if (data && !data->IsFile && grid.HasChildren(child) && IsLinkPath(data->ItemPath))
            grid.SetHasChildren(child, false);
        grid.SetCheckState(child, state == ui::CheckState::Unchecked ? ui::CheckState::Unchecked
                                                                     : ui::CheckState::Checked);
    }
    if (grid.ChildCount(node) == 0) grid.SetHasChildren(node, false);
}

void Tfrm_ForcibleRemover::SetMoverPage(IMoverPage* page) {
    mover_ = page;
    moverWindow_ = nullptr;
    if (!mover_ || pages_.size() <= kPageMover) return;
    moverWindow_ = mover_->Create(pages_[kPageMover]->hwnd());
    mover_->Layout(pages_[kPageMover]->ClientRect());
}

bool Tfrm_ForcibleRemover::ChoosePage(int tag) {
    if (tag < 0 || tag > 2) return false;
    if (Moving() || busy_) {
        PaintToolButtons();   // the pressed button goes back up
        return false;
    }
    page_ = tag;
    for (int i = 0; i < 3; ++i) pages_[i]->Show(i == tag ? SW_SHOW : SW_HIDE);
    main_->SetCaption(kMainCaptions[tag]);
    delete_->Show(tag == kPageDeleter ? SW_SHOW : SW_HIDE);
    main_->SetEnabled(tag != kPageMover || mover_ != nullptr);
    PaintToolButtons();
    return true;
}

void Tfrm_ForcibleRemover::PaintToolButtons() {
    for (int i = 0; i < static_cast<int>(tools_.size()); ++i) {
        const bool down = i == page_;
        tools_[i]->SetDown(down);
        tools_[i]->FontColor = down ? kDownBlue : RGB(0, 0, 0);
        SendMessageW(tools_[i]->hwnd(), WM_SETFONT,
                     reinterpret_cast<WPARAM>(down ? boldFont_ : ui::DefaultFont()), TRUE);
        tools_[i]->Invalidate();
    }
}

void Tfrm_ForcibleRemover::HeaderMenu(POINT screen) {
    skin::SkinMenu menu;
    menu.Append(kMenuClose, L"Close");
    menu.Append(kMenuMinimize, L"Minimize");
    switch (menu.Popup(hwnd(), screen)) {
        case kMenuClose: RequestClose(); break;
        case kMenuMinimize: ShowWindow(hwnd(), SW_MINIMIZE); break;
        default: break;
    }
}

void Tfrm_ForcibleRemover::RequestClose() {
    if (Moving() || busy_) return;   // a move or pass runs: the window stays
    Destroy();
}

// ---------------------------------------------------------------- the lists

bool Tfrm_ForcibleRemover::AddPathToList(int list, const std::wstring& path) {
    if (list < 0 || list > 1 || path.empty()) return false;
    DropErasedFiles(list);
    ui::TreeGrid& grid = *lists_[list];
    const std::wstring given = ExcludeTrailingBackslash(path);
    for (ui::NodeId n = grid.FirstChild(ui::kNoNode); n != ui::kNoNode; n = grid.NextSibling(n)) {
        const FolderNodeData* record = FolderRecord(grid, n);
        if (record && EqualsNoCase(record->ItemPath, given)) return false;
    }
    auto* record = new FolderNodeData;
    record->ItemPath = given;
    record->IsFile = FileExists(given);
    record->ItemSize = static_cast<uint32_t>(FileSizeOf(given));
    if (!record->IsFile) record->ItemSize = 0;
    const ui::NodeId node = grid.AddChild(ui::kNoNode);
    grid.SetNodeData(node, reinterpret_cast<std::uintptr_t>(record));
    grid.SetCheckState(node, ui::CheckState::Checked);
    // A folder opens on demand in the deleter list; a link never opens.
    if (list == kPageDeleter && !record->IsFile && DirectoryExists(given) && !IsLinkPath(given))
        grid.SetHasChildren(node, true);
    return true;
}

void Tfrm_ForcibleRemover::DropErasedFiles(int list) {
    ui::TreeGrid& grid = *lists_[list];
    std::vector<ui::NodeId> doomed;
    for (ui::NodeId n = grid.First(); n != ui::kNoNode; n = grid.Next(n)) {
        const FolderNodeData* record = FolderRecord(grid, n);
        if (record && record->IsFile && record->Erased) doomed.push_back(n);
    }
    grid.BeginUpdate();
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        if (grid.IsValid(*it)) grid.DeleteNode(*it);
    grid.EndUpdate();
}

void Tfrm_ForcibleRemover::DroppedOnList(int list, const std::vector<std::wstring>& paths) {
    bool refused = false;
    for (const std::wstring& path : paths) {
        // A drive root ("C:\\" or shorter): refused once, the other paths still come in.
        if (path.size() <= 3) {
            refused = true;
            continue;
        }
        AddPathToList(list, path);
    }
    if (refused) skin::ShowSkinnedMessage(kWholeDiskRefusal, L"Notice", skin::kMsgSetOk);
}

void Tfrm_ForcibleRemover::RemoveSelectedRows(int list) {
    ui::TreeGrid& grid = *lists_[list];
    const std::vector<ui::NodeId> selected = grid.SelectedNodes();
    grid.BeginUpdate();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        if (grid.IsValid(*it) && grid.ChildCount(*it) == 0) grid.DeleteNode(*it);
    grid.EndUpdate();
}

void Tfrm_ForcibleRemover::CleanAll(int list) {
    lists_[list]->Clear();
    outcomes_[list].clear();
}

void Tfrm_ForcibleRemover::RemoveDeletedRows(int list) {
    ui::TreeGrid& grid = *lists_[list];
    std::vector<ui::NodeId> doomed;
    for (ui::NodeId n = grid.First(); n != ui::kNoNode; n = grid.Next(n)) {
        const FolderNodeData* record = FolderRecord(grid, n);
        if (record && record->Erased && grid.ChildCount(n) == 0) doomed.push_back(n);
    }
    grid.BeginUpdate();
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        if (grid.IsValid(*it)) grid.DeleteNode(*it);
    grid.EndUpdate();
}

std::wstring Tfrm_ForcibleRemover::RowStatus(int list, ui::NodeId node) const {
    const FolderNodeData* record = FolderRecord(*lists_[list], node);
    if (!record) return {};
    if (record->Erased) return L"Deleted";
    const auto it = outcomes_[list].find(OutcomeKey(record->ItemPath));
    if (it == outcomes_[list].end()) return {};
    const ForceItem& item = it->second;
    if (item.outcome == ForceOutcome::PendingRestart) return L"Pending restart";
    if (item.outcome == ForceOutcome::Kept) return std::wstring(L"Kept: ") + ForceKeptReasonText(item.reason);
    return {};
}

std::wstring Tfrm_ForcibleRemover::StatusText() const { return status_ ? status_->Text() : std::wstring(); }

// ---------------------------------------------------------------- the passes

// The paths of the ticked rows, top-most first: a fully ticked row stands for
// everything below it; a mixed row is looked into.
std::vector<std::wstring> Tfrm_ForcibleRemover::CheckedTargets(int list) {
    ui::TreeGrid& grid = *lists_[list];
    std::vector<std::wstring> targets;
    std::function<void(ui::NodeId)> visit = [&](ui::NodeId parent) {
        for (ui::NodeId n = grid.FirstChild(parent); n != ui::kNoNode; n = grid.NextSibling(n)) {
            const FolderNodeData* record = FolderRecord(grid, n);
            if (!record) continue;
            const ui::CheckState state = grid.GetCheckState(n);
            if (state == ui::CheckState::Checked) targets.push_back(record->ItemPath);
            else if (state == ui::CheckState::Mixed) visit(n);
        }
    };
    visit(ui::kNoNode);
    return targets;
}

void Tfrm_ForcibleRemover::RefreshErased(int list, const ForceReport& report) {
    for (const ForceItem& item : report.items) outcomes_[list][UpperAscii(item.path)] = item;
    ui::TreeGrid& grid = *lists_[list];
    grid.BeginUpdate();
    std::vector<ui::NodeId> reload;
    for (ui::NodeId n = grid.First(); n != ui::kNoNode; n = grid.Next(n)) {
        FolderNodeData* record = FolderRecord(grid, n);
        if (!record) continue;
        record->Erased = Gone(record->ItemPath);
        // A folder that stayed shows what stayed in it, when it is opened.
        if (!record->Erased && !record->IsFile && list == kPageDeleter && grid.ChildCount(n) > 0) reload.push_back(n);
    }
    for (ui::NodeId n : reload) {
        if (!grid.IsValid(n)) continue;
        const bool open = grid.Expanded(n);
        grid.DeleteChildren(n);
        grid.SetHasChildren(n, true);
        if (open) grid.Expand(n, true);
    }
    grid.EndUpdate();
    grid.Invalidate();
}

ForceReport Tfrm_ForcibleRemover::DeleteCheckedItems(bool force) {
    ForceDeleteOptions options;
    options.force = force;
    size_t count = 0;
    // The pass runs here on the GUI thread; the window stays responsive.
    options.onItem = [&count](const ForceItem&) {
        if (++count % 64 == 0) ui::PumpMessages();
        return true;
    };
    options.backupDir = BackupFolder;
    busy_ = true;
    const ForceReport report = ForceDeletePaths(CheckedTargets(kPageDeleter), options);
    busy_ = false;
    lastBackupSet_ = report.backupSet;
    // Where the deleted files went, so that the user can find them in the Restore Center.
    if (status_ && !lastBackupSet_.empty()) status_->SetText(L"Backup set: " + lastBackupSet_);
    RefreshErased(kPageDeleter, report);
    return report;
}

ForceReport Tfrm_ForcibleRemover::ShredCheckedItems(ShredLevel level) {
    ShredOptions options;
    options.level = level;
    size_t blocks = 0;
    options.onProgress = [&blocks](uint64_t, uint64_t) {
        if (++blocks % 16 == 0) ui::PumpMessages();
        return true;
    };
    options.onItem = [](const ForceItem&) {
        ui::PumpMessages();
        return true;
    };
    busy_ = true;
    const ForceReport report = ShredPaths(CheckedTargets(kPageShredder), options);
    busy_ = false;
    RefreshErased(kPageShredder, report);
    return report;
}

ShredLevel Tfrm_ForcibleRemover::SelectedShredLevel() const {
    const int index = level_ ? level_->SelectedIndex() : 0;
    return index == 1 ? ShredLevel::Safe : index == 2 ? ShredLevel::Thorough : ShredLevel::Quick;
}

void Tfrm_ForcibleRemover::SelectShredLevel(ShredLevel level) {
    if (level_) level_->SetSelectedIndex(static_cast<int>(level));
}

// The two balloons before a pass: an empty list, or nothing ticked.
void Tfrm_ForcibleRemover::ShowListPrompts(int list, bool& proceed) {
    proceed = false;
    ui::TreeGrid& grid = *lists_[list];
    if (grid.ChildCount(ui::kNoNode) == 0) {
        RECT add{};
        GetWindowRect(addButtons_[list]->hwnd(), &add);
        skin::ShowBalloonHint({add.left, add.top + 15}, L"Warm Prompt",
                              std::wstring(L"You haven't added any files or folders to be ") + kPastVerb[list] +
                                  L", please use the below button " + L"that says \"Add\" to add files and folders "
                                  L"you want to " + kPresentVerb[list] + L" and try again.",
                              addButtons_[list], [this](ui::Window*) { PressAdd(); }, 10, 105, 350,
                              skin::kArrowBelowLeft);
        return;
    }
    if (CheckedTargets(list).empty()) {
        RECT at{};
        GetWindowRect(grid.hwnd(), &at);
        skin::ShowBalloonHint({at.left, at.top}, L"Warm Prompt",
                              std::wstring(L"Before ") + kPresentVerb[list] + L" can be carried out, you need to check some " +
                                  L"files or folders you wish to " + kPresentVerb[list] + L" from below list.",
                              &grid, nullptr, 10, 95, 350, skin::kArrowBelowLeft);
        return;
    }
    proceed = true;
}

bool Tfrm_ForcibleRemover::ConfirmPass(const std::wstring& question) {
    return skin::ShowSkinnedMessage(question, L"Notice", skin::kMsgSetYesNo) == skin::kResultYes;
}

void Tfrm_ForcibleRemover::PressMainAction() {
    if (busy_) return;
    if (page_ == kPageMover) {
        if (mover_ && !mover_->Moving()) mover_->StartMove();
        return;
    }
    bool proceed = false;
    ShowListPrompts(page_, proceed);
    if (!proceed) return;
    return_->SetEnabled(false);
    if (page_ == kPageDeleter) {
        const std::wstring question =
            std::wstring(L"Sure you want to ") + L"delete" +
            L" all selected files, folders(including all their subfiles) forcibly?\r\n\r\n" +
            L"Notes: The operation of focibly deleting file from kernel mode is sensitive and might\r\n" +
            L"be blocked by anti-virus software, in this case, please allow all operations of " + ProductCaption() +
            L"\r\n" + L"or it may fail to delete files in force mode.";
        if (ConfirmPass(question)) DeleteCheckedItems(true);
    } else {
        const std::wstring question =
            std::wstring(L"Sure you want to ") + L"shred" +
            L" all selected files, folders(including all their subfiles) forcibly?\r\n\r\n" +
            L"Notes: Start shreding all selected files, after shreding, it won't be able to restore.\r\n\r\n" +
            kShredCaveat;
        if (ConfirmPass(question)) ShredCheckedItems(SelectedShredLevel());
    }
    if (IsWindow(hwnd())) return_->SetEnabled(true);
}

void Tfrm_ForcibleRemover::PressDelete() {
    if (busy_ || page_ != kPageDeleter) return;
    bool proceed = false;
    ShowListPrompts(kPageDeleter, proceed);
    if (!proceed) return;
    return_->SetEnabled(false);
    if (ConfirmPass(std::wstring(L"Sure you want to ") + L"delete" +
                    L" all selected files, folders(including all their subfiles)?"))
        DeleteCheckedItems(false);
    if (IsWindow(hwnd())) return_->SetEnabled(true);
}

void Tfrm_ForcibleRemover::PressAdd() {
    if (page_ > kPageShredder || !PickFiles) return;
    for (const std::wstring& path : PickFiles()) AddPathToList(page_, path);
}

// ---------------------------------------------------------------- accessors

std::wstring Tfrm_ForcibleRemover::MainButtonCaption() const { return main_->Caption(); }
HWND Tfrm_ForcibleRemover::MainButton() const { return main_->hwnd(); }
HWND Tfrm_ForcibleRemover::DeleteButton() const { return delete_->hwnd(); }
HWND Tfrm_ForcibleRemover::ReturnButton() const { return return_->hwnd(); }
HWND Tfrm_ForcibleRemover::AddButton(int list) const { return addButtons_[list]->hwnd(); }
HWND Tfrm_ForcibleRemover::ToolButton(int tag) const { return tools_[tag]->hwnd(); }
HWND Tfrm_ForcibleRemover::MoverPanel() const { return pages_[kPageMover]->hwnd(); }
bool Tfrm_ForcibleRemover::DeleteButtonVisible() const { return IsWindowVisible(delete_->hwnd()) != FALSE; }

}  // namespace kestrel
