/*
 * Runs the updater's two windows, a small check window with an endless progress strip and the main
 * list window, over an engine that works on its own thread. The main window builds its controls,
 * creates the engine context and starts the check; the engine reports run states back as window
 * messages, while a timer polls the items' atomic fields to animate rows and gauges. Grid rows
 * hold an index into the context's Items, so painting, ticking and status text look up the item
 * afresh. Closing either window ends in the main window's WM_DESTROY handler, which frees the
 * context while still pumping messages.
 */
#include "update/windows/uplift_windows.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "core/helpers.h"
#include "core/identity.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "skin/balloon.h"

namespace kestrel::update {

namespace {

constexpr UINT_PTR kStripTimer = 1;       // 64 ms: the endless progress strip
constexpr UINT_PTR kAnimationTimer = 2;   // 400 ms: rows and gauges
constexpr int kStripWidth = 64;           // the strip picture repeats every 64 px
constexpr int kPictureWidth = 25;

// The check window now open, or null. Set once its window has been created and cleared on close or
// destruction, in both cases only if it still points at that same object.
Tfrm_LiveUpdate* g_checking = nullptr;

// Text colours as plain COLORREF numbers, where red is the low byte and blue the third: 255 is
// pure red, 16711680 (0xFF0000) pure blue and 32768 (0x8000) a mid green.
COLORREF StatusColor(uint8_t state) {
    switch (state) {
    case StateDownloading: case StateUpdating: return 30444;
    case StateDownloadError: case StateUpdateFailed: return 255;
    case StateDownloaded: return 16711680;
    case StateUpdated: return 32768;
    default: return 0;
    }
}

// A small picture per item state (drawn, so no bitmaps ship with Uplift).
void PaintStatePicture(HDC dc, RECT box, uint8_t state, bool ticked, int frame) {
    auto fill = [&](RECT r, COLORREF c) {
        HBRUSH b = CreateSolidBrush(c);
        FillRect(dc, &r, b);
        DeleteObject(b);
    };
    // The picture is 16 px square, 4 px in from the left and centred in height: in a row 25 px
    // high it starts (25 - 16) / 2 = 4 px below the top.
    const int x = box.left + 4, y = box.top + (box.bottom - box.top - 16) / 2;
    RECT frameRect{x, y, x + 16, y + 16};
    switch (state) {
    case StateNotUpdated:
        fill(frameRect, RGB(0x80, 0x80, 0x80));
        fill({x + 1, y + 1, x + 15, y + 15}, RGB(255, 255, 255));
        if (ticked) fill({x + 4, y + 4, x + 12, y + 12}, RGB(0x20, 0x60, 0xC0));
        break;
    case StateDownloading:   // an arrow moving down, four frames
        // Frames 0 to 3 move the arrow 2 px each, so at frame 3 it ends at y + 14, still inside
        // the 16 px square. A frame count above 4 would push it out.
        fill({x + 6, y + frame * 2, x + 10, y + 8 + frame * 2}, RGB(0x00, 0x76, 0xEC));
        fill({x + 2, y + 8 + frame * 2 - 2, x + 14, y + 10 + frame * 2 - 2}, RGB(0x00, 0x76, 0xEC));
        break;
    case StateUpdating:      // a computer with a blinking disk, four frames
        fill({x, y + 1, x + 16, y + 11}, RGB(0x40, 0x40, 0x40));
        fill({x + 2, y + 3, x + 14, y + 9}, RGB(0xA0, 0xD0, 0xFF));
        fill({x + 4, y + 12, x + 12, y + 15}, RGB(0x40, 0x40, 0x40));
        fill({x + 2 + frame * 3, y + 12, x + 4 + frame * 3, y + 14}, RGB(0x00, 0xC0, 0x00));
        break;
    case StateDownloaded:
        fill({x + 2, y + 10, x + 14, y + 14}, RGB(0, 0, 0xFF));
        break;
    case StateDownloadError: case StateUpdateFailed: {
        HPEN pen = CreatePen(PS_SOLID, 3, RGB(0xE0, 0, 0));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x + 3, y + 3, nullptr); LineTo(dc, x + 13, y + 13);
        MoveToEx(dc, x + 13, y + 3, nullptr); LineTo(dc, x + 3, y + 13);
        // The old pen must go back into the DC before the new one is deleted, because GDI does not
        // delete an object that is still selected.
        SelectObject(dc, old);
        DeleteObject(pen);
        break;
    }
    case StateUpdated: {
        HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0x80, 0));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x + 2, y + 8, nullptr); LineTo(dc, x + 6, y + 12); LineTo(dc, x + 14, y + 3);
        SelectObject(dc, old);
        DeleteObject(pen);
        break;
    }
    }
}

// Digits are cut off, not rounded: 5 of 12 gives 41.6666666666667 and shows "41.66%", while 12 of
// 12 shows "100%". A size of 0, the value an item starts with, is replaced by 1 to avoid dividing
// by zero, so nothing received reads "0%".
std::wstring PercentText(int received, int size) {
    double percent = static_cast<double>(received) * 100.0 / (size == 0 ? 1 : size);
    wchar_t text[64];
    swprintf(text, 64, L"%.15g", percent);
    return std::wstring(text).substr(0, 5) + L"%";
}

// Gives labels and buttons the background of the window they sit on. Windows sends the colour
// messages to the direct parent, so each parent needs its own call. Both handlers share ownership
// of the brush, which has to outlive every paint that uses the returned handle.
void PaintChildrenOn(ui::Window& window, COLORREF color) {
    auto brush = std::make_shared<UniqueGdiObject>(CreateSolidBrush(color));
    auto handler = [brush, color](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), color);
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(brush->get());
    };
    window.On(WM_CTLCOLORSTATIC, handler);
    window.On(WM_CTLCOLORBTN, handler);
}

}  // namespace

// ------------------------------------------------------------------ Tfrm_LiveUpdate

Tfrm_LiveUpdate::~Tfrm_LiveUpdate() {
    if (g_checking == this) g_checking = nullptr;
}

Tfrm_LiveUpdate* Tfrm_LiveUpdate::Current() { return g_checking; }

// Builds the check window with two faces: the message and strip shown first, and a hidden result
// panel that ShowResult swaps in. The owner is kept as a plain pointer, so it must outlive this
// window. The caption must stay in step with the title RunUplift searches for.
bool Tfrm_LiveUpdate::CreateChecking(Tfrm_Update& owner, const std::wstring& productName) {
    owner_ = &owner;
    skin::SkinFormParams params;
    params.caption = productName + L" Live Update";
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsDialog;
    params.borderIcons = {true, false, false};
    params.color = RGB(0xF4, 0xF8, 0xFD);
    params.width = 380;
    params.height = 170;
    params.icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    params.className = L"Tfrm_LiveUpdate";
    if (!CreateSkinned(params)) return false;
    g_checking = this;
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const RECT client = ClientRect();
    const int cw = client.right;

    message_ = &Add<ui::Label>();
    message_->Create(hwnd(), kCheckingText, {16, 14, cw - 32, 20});
    message_->SetFont(ui::DefaultFont());
    strip_ = &Add<ui::Panel>();
    strip_->Create(hwnd(), {16, 42, cw - 32, 14}, 0, RGB(255, 255, 255), RGB(0x7F, 0xA7, 0xD9));
    // Claiming the background as erased avoids flicker; PaintStrip fills the whole area itself.
    strip_->On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    strip_->On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        return strip_->PaintClient([this](HDC dc) { PaintStrip(dc, strip_->ClientRect()); });
    });
    SetTimer(kStripTimer, 64, [this] {
        // The strip moves 5 px per tick and wraps at 64, for example 60 to 1. Blocks repeat every
        // 32 px, so the wrap causes no visible jump.
        offset_ = (offset_ + 5) % kStripWidth;
        if (strip_) strip_->Invalidate();
    });

    result_ = &Add<ui::Panel>();
    // The panel covers the full client area and carries its own labels and button, so showing or
    // hiding it switches them together.
    result_->Create(hwnd(), {0, 0, cw, client.bottom}, 0, Color());
    PaintChildrenOn(*this, Color());
    PaintChildrenOn(*result_, Color());
    errorPicture_ = &result_->Add<ui::Image>();
    errorPicture_->Create(result_->hwnd(), {16, 16, 32, 32});
    errorPicture_->SetIcon(LoadIconW(nullptr, IDI_ERROR), false);
    resultText_ = &result_->Add<ui::Label>();
    resultText_->Create(result_->hwnd(), L"", {56, 12, cw - 72, 72});
    resultText_->SetFont(ui::DefaultFont());
    detail_ = &result_->Add<ui::Label>();
    detail_->Create(result_->hwnd(), L"", {56, 84, cw - 72, 18}, 0, SS_LEFT, SS_ENDELLIPSIS);
    detail_->SetFont(ui::DefaultFont());
    ok_ = &result_->Add<ui::Button>();
    ok_->Create(result_->hwnd(), L"OK", {cw - 96, client.bottom - 36, 80, 26}, IDOK, BS_DEFPUSHBUTTON);
    ok_->SetFont(ui::DefaultFont());
    ok_->OnClick = [this] { EndProgram(); };
    result_->Hide();

    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        // Closing this window by hand ends the whole updater through the owner. Returning 0
        // without the default handling keeps the window alive until the owner destroys it, and the
        // flag stops a second request once closing has begun.
        if (!closingByOwner_) EndProgram();
        return 0;
    });
    CenterOn(nullptr);
    return true;
}

void Tfrm_LiveUpdate::PaintStrip(HDC dc, const RECT& area) {
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &area, white);
    DeleteObject(white);
    const int half = (area.bottom - area.top) / 2;
    // Two rows of blue blocks: the upper runs right, its mirror below runs left.
    for (int row = 0; row < 2; ++row) {
        int shift = row == 0 ? offset_ : kStripWidth - offset_;
        // Starting up to one full period left of the edge keeps the left side filled at any shift.
        // With offset_ 10 the upper row starts at -54, -22, 10 and the lower, shifted by 54, at
        // -10, 22, 54; each block is 16 px wide with a 16 px gap.
        for (int x = -kStripWidth + shift; x < area.right; x += kStripWidth / 2) {
            RECT block{x, area.top + row * half + 2, x + kStripWidth / 4, area.top + (row + 1) * half - 1};
            HBRUSH b = CreateSolidBrush(row == 0 ? RGB(0x46, 0x8B, 0xE8) : RGB(0x9C, 0xC4, 0xF4));
            FillRect(dc, &block, b);
            DeleteObject(b);
        }
    }
    HBRUSH frame = CreateSolidBrush(RGB(0x7F, 0xA7, 0xD9));
    FrameRect(dc, &area, frame);
    DeleteObject(frame);
}

// Swaps the running strip for the outcome. The strip's timer is stopped first, since the strip is
// hidden from here on. The error icon appears only for a failed connection; `detail` goes on the
// line beneath the text in either case.
void Tfrm_LiveUpdate::ShowResult(bool connectionFailed, const std::wstring& detail) {
    failed_ = connectionFailed;
    KillTimer(kStripTimer);
    resultText_->SetText(connectionFailed ? kCannotConnectText : kUpToDateText);
    detail_->SetText(detail);
    if (connectionFailed) errorPicture_->Show();
    else errorPicture_->Hide();
    message_->Hide();
    strip_->Hide();
    result_->Show();
    resultShown_ = true;
    Show();
    SetForegroundWindow(hwnd());
}

std::wstring Tfrm_LiveUpdate::ResultText() const { return resultText_ ? resultText_->Text() : L""; }

// Called by the main window when updates were found or when it is being destroyed itself. The flag
// is set before Destroy so that a WM_CLOSE arriving meanwhile cannot call back into the owner.
// Only the window goes; the object stays until its owner releases it.
void Tfrm_LiveUpdate::CloseByUpdateWindow() {
    closingByOwner_ = true;
    KillTimer(kStripTimer);
    Destroy();
    if (g_checking == this) g_checking = nullptr;
}

// Leaves through the main window, whose WM_DESTROY handler then closes this one. Destroying only
// this window would leave the hidden main window, and with it the message loop, running.
void Tfrm_LiveUpdate::EndProgram() {
    closingByOwner_ = true;
    if (owner_) owner_->PressClose();
}

// ------------------------------------------------------------------ Tfrm_Update

Tfrm_Update::~Tfrm_Update() {
    if (context_) FreeUpdateContext(context_, 0, [] { ui::PumpMessages(); });
}

// Order matters here: the controls and message handlers come first, then the context that is given
// this window's handle, and last the check, whose messages touch those controls. The window itself
// stays hidden until updates are available. False means that the window could not be created.
bool Tfrm_Update::CreateUpdate(const UpliftOptions& options) {
    ui::InitCommonControlsOnce();
    options_ = options;
    // The backslash is needed because file names are appended directly: "C:\App" becomes
    // "C:\App\", and the manifest path "C:\App\UpdateInfo.ini".
    options_.programFolder = IncludeTrailingBackslash(options_.programFolder);
    localManifest_ = options_.programFolder + L"UpdateInfo.ini";
    ui::WindowParams params;
    params.title = Trim(options_.productName) + L" Update";
    params.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    params.width = 480;
    params.height = 430;
    params.background = GetSysColorBrush(COLOR_BTNFACE);
    if (!Create(L"Tfrm_Update", params)) return false;
    const RECT client = ClientRect();
    const int cw = client.right, ch = client.bottom;

    title_ = &Add<ui::Label>();
    title_->Create(hwnd(), L"Update List", {8, 8, cw - 16, 18});
    list_ = &Add<ui::TreeGrid>();
    list_->CreateGrid(hwnd(), 8, 30, cw - 16, 210);
    ui::TreeGridOptions gridOptions = list_->Options();
    gridOptions.checkBoxes = true;
    gridOptions.headerVisible = true;
    gridOptions.showButtons = false;
    gridOptions.defaultNodeHeight = 25;
    list_->SetOptions(gridOptions);
    list_->AddColumn({L"Name", 130});
    list_->AddColumn({L"Local Ver", 93});
    list_->AddColumn({L"Latest Ver", 93});
    list_->AddColumn({L"Status", 115});
    list_->OnGetText = [this](ui::NodeId node, int column) -> std::wstring {
        tAG_UpdateData* item = ItemOf(node);
        if (!item) return {};
        switch (column) {
        case 0: {
            // An item without a save path shows its section name from the manifest, otherwise the
            // file name part of that path.
            const std::wstring& name = context_->Items[list_->NodeData(node)].first;
            return item->SavePath.empty() ? name : ExtractFileName(item->SavePath);
        }
        case 1: return item->LocalVersion;
        case 2: return item->Version;
        default: return StatusText(node);
        }
    };
    list_->OnDrawCell = [this](ui::CellPaint& cell) { return PaintCell(cell); };
    // Ticks are frozen while a run is updating and after it has finished, because Excluded decides
    // which items PressUpdate counts and which ones FinishRun judges.
    list_->OnChecking = [this](ui::NodeId, ui::CheckState) {
        uint8_t run = context_ ? context_->RunState.load() : static_cast<uint8_t>(RunIdle);
        return run != RunUpdating && run != RunFinished;
    };
    list_->OnChecked = [this](ui::NodeId node) {
        if (tAG_UpdateData* item = ItemOf(node))
            item->Excluded = list_->GetCheckState(node) == ui::CheckState::Unchecked ? 1 : 0;
    };

    status_ = &Add<ui::Label>();
    status_->Create(hwnd(), L"Ready", {8, 248, cw - 16, 18});
    progress_ = &Add<ui::Label>();
    progress_->Create(hwnd(), L"", {8, 268, cw - 16, 32});
    itemGauge_ = &Add<skin::TSkinGauge>();
    itemGauge_->Create(hwnd(), 8, 304, cw - 16, 19);
    total_ = &Add<skin::TSkinGauge>();
    total_->Create(hwnd(), 8, 328, cw - 16, 19);
    update_ = &Add<ui::Button>();
    update_->Create(hwnd(), L"Update", {cw - 184, ch - 36, 84, 28}, 1, BS_DEFPUSHBUTTON);
    update_->OnClick = [this] { PressUpdate(); };
    close_ = &Add<ui::Button>();
    close_->Create(hwnd(), L"Close", {cw - 92, ch - 36, 84, 28}, 2);
    close_->OnClick = [this] { PressClose(); };
    for (ui::Window* w : std::initializer_list<ui::Window*>{title_, status_, progress_, update_, close_})
        w->SetFont(ui::DefaultFont());

    On(kUpdateNotifyMessage, [this](WPARAM w, LPARAM l) { return OnEngineMessage(w, l); });
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        PressClose();
        return 0;
    });
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        // Freeing the context pumps messages, so handlers can run in the middle of it. Hiding the
        // list and stopping the timer first keeps row painting and AnimationTick from reading
        // items that are going away.
        list_->Hide();
        KillTimer(kAnimationTimer);
        // The worker may be sending us 5155 right now: keep pumping until it ends.
        FreeUpdateContext(context_, 50, [] { ui::PumpMessages(); });
        // The object is deliberately not reset here: this call may have started in that window's
        // own OK button, whose handler is then still on the stack.
        if (checking_) {
            checking_->CloseByUpdateWindow();
        }
        if (options_.quitOnClose) PostQuitMessage(0);
        return 0;
    });
    CenterOn(nullptr);

    UpdateEnvironment env = options_.environment;
    env.programFolder = options_.programFolder;
    // Created even when the product name turns out to be empty, because PressClose leads to the
    // WM_DESTROY handler, which hands context_ to FreeUpdateContext without a check.
    context_ = InitUpdateContext(env, hwnd());
    if (Trim(options_.productName).empty()) {
        PressClose();   // nothing to update without a product
        return true;
    }
    // In quiet mode there is no check window, so a check that finds nothing goes to the branch of
    // OnEngineMessage that closes the hidden main window.
    if (!options_.quiet) {
        checking_ = std::make_unique<Tfrm_LiveUpdate>();
        if (checking_->CreateChecking(*this, Trim(options_.productName))) checking_->Show();
    }
    StartUpdateCheck(*context_, localManifest_, options_.updateUrl);
    return true;
}

// Turns a grid row into its item, or null when there is no context, the node is invalid or the
// index is out of range. The rows rely on Items keeping its order after Fill; reordering it would
// pair rows with the wrong items.
tAG_UpdateData* Tfrm_Update::ItemOf(ui::NodeId node) const {
    if (!context_ || !list_->IsValid(node)) return nullptr;
    size_t index = list_->NodeData(node);
    return index < context_->Items.size() ? context_->Items[index].second.get() : nullptr;
}

LRESULT Tfrm_Update::OnEngineMessage(WPARAM state, LPARAM) {
    if (!context_) return 0;
    switch (state) {
    case RunAvailable: {
        // The check window goes before the list appears. From then on checking_ is null, which is
        // how a later RunStopped message is told apart from the end of the check.
        if (checking_) {
            checking_->CloseByUpdateWindow();
            checking_.reset();
        }
        std::wstring ver = ini::ReadString(localManifest_, L"Version", L"Ver", L"4.1.0.1");
        title_->SetText(L"Update List  (Common Control: " + ver + L")");
        // Every item starts out ticked. This has to come before Fill, which sets the check boxes
        // from Excluded.
        for (auto& [name, item] : context_->Items) item->Excluded = 0;
        Fill();
        SetTimer(kAnimationTimer, 400, [this] { AnimationTick(); });
        Show();
        SetForegroundWindow(hwnd());
        break;
    }
    case RunStopped:
        // The state is read again from the context, so no result is shown if the run has moved on
        // since the message. Without a check window, a hidden main window closes, while a visible
        // one stays open, as after the user pressed Stop.
        if (context_->RunState == RunStopped && checking_ && checking_->hwnd()) {
            std::wstring detail = context_->Verification;
            checking_->ShowResult(context_->ErrorCode != 0, detail);
        } else if (!checking_ || !checking_->hwnd()) {
            if (!Visible()) PressClose();
        }
        break;
    case RunFinished:
        FinishRun();
        break;
    }
    return 0;
}

// Rebuilds the rows and the per-row animation memory. The three vectors are sized together and
// indexed by the row's item index, so AnimationTick needs to check just one of them. The gauge
// maximum is at least 1 to avoid an empty range.
void Tfrm_Update::Fill() {
    list_->BeginUpdate();
    list_->Clear();
    total_->MaxValue = std::max<int>(1, static_cast<int>(context_->Items.size()));
    frames_.assign(context_->Items.size(), 0);
    lastReceived_.assign(context_->Items.size(), 0);
    lastState_.assign(context_->Items.size(), StateNotUpdated);
    for (size_t i = 0; i < context_->Items.size(); ++i) {
        ui::NodeId node = list_->AddChild();
        list_->SetNodeData(node, i);
        list_->SetCheckState(node, context_->Items[i].second->Excluded ? ui::CheckState::Unchecked
                                                                       : ui::CheckState::Checked);
    }
    list_->EndUpdate();
}

std::wstring Tfrm_Update::StatusText(ui::NodeId node) const {
    tAG_UpdateData* item = ItemOf(node);
    if (!item) return {};
    uint8_t state = item->State.load();
    if (state == StateDownloading || state == StateDownloadError) {
        // Once the run has stopped, a partly fetched item no longer claims to be downloading: it
        // reads "Downloaded  41.66%", the share it reached.
        std::wstring word = context_->RunState == RunStopped ? L"Downloaded" : ItemStateText(state);
        return word + L"  " + PercentText(item->Received.load(), item->ItemSize.load());
    }
    return ItemStateText(state);
}

// Returns true when the cell was drawn here and false to leave it to the grid. Before a run the
// first column is left to the grid for its check box; during and after a run a state picture takes
// that place.
bool Tfrm_Update::PaintCell(ui::CellPaint& cell) {
    tAG_UpdateData* item = ItemOf(cell.node);
    if (!item) return false;
    HDC dc = cell.dc;
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, list_->GridFont() ? list_->GridFont() : ui::DefaultFont());
    RECT text = cell.content;
    uint8_t state = item->State.load();
    uint8_t run = context_->RunState.load();
    if (cell.column == 0 && (run == RunUpdating || run == RunFinished)) {
        size_t index = list_->NodeData(cell.node);
        RECT picture{cell.cell.left, cell.cell.top, cell.cell.left + kPictureWidth, cell.cell.bottom};
        PaintStatePicture(dc, picture, state, !item->Excluded, index < frames_.size() ? frames_[index] : 0);
        text.left = cell.cell.left + kPictureWidth;
    } else if (cell.column != 0) {
        text = cell.cell;
        text.left += 4;
    } else {
        // The font is put back before leaving, since the grid goes on drawing with the same DC.
        return (SelectObject(dc, oldFont), false);   // the default cell with its check box
    }
    text.right = std::min(text.right, cell.cell.right - 8);
    COLORREF colour = cell.column == 3 ? StatusColor(state) : list_->Colors().text;
    if (cell.selected) colour = list_->Colors().selectionText;
    SetTextColor(dc, colour);
    std::wstring value = list_->NodeText(cell.node, cell.column);
    // DT_NOPREFIX shows an "&" in a name as it is, instead of turning it into an underline.
    // DT_VCENTER takes effect only together with DT_SINGLELINE.
    DrawTextW(dc, value.c_str(), static_cast<int>(value.size()), &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    return true;
}

// Polls the items and repaints just the rows that changed; rows being downloaded or updated count
// as changed on each tick because their picture moves. The item gauge follows the downloading item
// whose byte count moved, the last such row winning if there are several.
void Tfrm_Update::AnimationTick() {
    if (!context_) return;
    int done = 0;
    for (ui::NodeId node = list_->First(); node != ui::kNoNode; node = list_->NextSibling(node)) {
        size_t index = list_->NodeData(node);
        tAG_UpdateData* item = ItemOf(node);
        if (!item || index >= frames_.size()) continue;
        uint8_t state = item->State.load();
        bool changed = state != lastState_[index];
        if (state == StateDownloading || state == StateUpdating) {
            frames_[index] = (frames_[index] + 1) % 4;
            changed = true;
        }
        if (state == StateDownloading && item->Received.load() != lastReceived_[index]) {
            int size = item->ItemSize.load();
            itemGauge_->MaxValue = size <= 0 ? 1 : size;
            itemGauge_->SetProgress(item->Received.load());
            lastReceived_[index] = item->Received.load();
            changed = true;
        }
        lastState_[index] = state;
        if (changed) list_->InvalidateNode(node);
        // Counts items whose download is over, well or badly, including those now being put in
        // place. With states Updated, Updating, Downloading and NotUpdated the total is 2.
        if (state == StateDownloadError || state == StateUpdating || state == StateUpdateFailed ||
            state == StateUpdated)
            ++done;
    }
    total_->SetProgress(done);
}

// One button both starts and stops. During a check or a run it cancels and disables itself;
// otherwise it starts a run, provided something is ticked and the engine has updates available.
void Tfrm_Update::PressUpdate() {
    if (!context_) return;
    uint8_t run = context_->RunState.load();
    if (run == RunChecking || run == RunUpdating) {
        status_->SetText(L"Update Canceled");
        progress_->SetText(kCanceledText);
        update_->Enable(false);
        StopUpdate(*context_, 0);
        return;
    }
    int ticked = 0;
    for (auto& [name, item] : context_->Items)
        if (!item->Excluded) ++ticked;
    // Narrows the total gauge from all items, as set by Fill, to the ticked ones: with 3 of 5
    // ticked, three completed items fill it.
    total_->MaxValue = std::max(ticked, 1);
    if (ticked == 0) {
        RECT r;
        GetWindowRect(list_->hwnd(), &r);
        skin::ShowBalloonHint({r.left - 1, r.bottom - 15}, L"Warm Prompt", kNothingTickedText, list_, {}, 10, 90, 356,
                              skin::kArrowAboveLeft);
        return;
    }
    if (run != RunAvailable) return;
    progress_->SetText(L"Downloading and updating files...");
    status_->SetText(L"Updating");
    update_->SetText(L"Stop");
    StartUpdateRun(*context_, localManifest_);
    // The first column depends on the run state, so the rows are repainted to change from check
    // boxes to state pictures.
    list_->Invalidate();
}

void Tfrm_Update::FinishRun() {
    KillTimer(kAnimationTimer);
    // One last tick by hand brings the rows to their final states, since the timer is already
    // stopped. It also sets the total gauge, so the reset to 0 has to follow it.
    AnimationTick();
    list_->Invalidate();
    itemGauge_->SetProgress(0);
    total_->SetProgress(0);
    update_->Enable(false);
    update_->SetText(L"Update");
    status_->SetText(L"Finished");
    // Unticked items do not count against success; a single ticked item in any state but
    // StateUpdated switches to the partly-updated text.
    bool all = true;
    for (auto& [name, item] : context_->Items)
        if (!item->Excluded && item->State != StateUpdated) all = false;
    progress_->SetText(all ? kAllUpdatedText : kPartlyUpdatedText);
}

// Destroying the window runs the WM_DESTROY handler before this returns, so callers must not use
// the context afterwards. With no window left it does nothing.
void Tfrm_Update::PressClose() {
    if (hwnd()) Destroy();
}

// ------------------------------------------------------------------ start

std::wstring ProductNameFromArgument(const std::wstring& argument) {
    // Takes what follows the first "=": "name=a=b" gives "a=b". Without a "=" the result is empty,
    // and an empty product name makes CreateUpdate close straight away.
    size_t eq = argument.find(L'=');
    return eq == std::wstring::npos ? std::wstring() : argument.substr(eq + 1);
}

int RunUplift(const UpliftOptions& options) {
    UniqueKernelHandle mutex(CreateMutexW(nullptr, TRUE, L"BRINDLE_UPDATE"));
    // The last error must be read before another Win32 call can overwrite it. If the mutex could
    // not be created at all, the updater runs without the single-instance guard.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        std::wstring name = Trim(options.productName);
        // The check window is tried first: the main window already exists, hidden, during the
        // check, and finding that one would bring up an empty list.
        HWND other = FindWindowW(nullptr, (name + L" Live Update").c_str());
        if (!other) other = FindWindowW(nullptr, (name + L" Update").c_str());
        if (other) {
            ShowWindow(other, SW_SHOW);
            SetForegroundWindow(other);
        }
        return 0;
    }
    int code = 0;
    {
        // The inner scope destroys the window object, and any context it still holds, before the
        // mutex is released.
        Tfrm_Update window;
        // The loop runs while the window exists: a quit message posted while
        // the window's children unbind can be taken off the queue by them
        // under Wine, so the window itself is what ends the program.
        if (!window.CreateUpdate(options)) code = 1;
        else ui::PumpUntil([&window] { return window.hwnd() == nullptr; }, INFINITE);
    }
    if (mutex) ReleaseMutex(mutex.get());
    return code;
}

}  // namespace kestrel::update
