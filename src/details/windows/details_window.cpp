/*
 * Shows the facts of one program in a small borderless window with three page buttons. A single
 * instance is held in g_details: ShowProgramDetails creates or reuses it, FollowProgramSelection
 * refills it, and CloseProgramDetails deletes it. Fill copies the record's values into rows_,
 * ShowPage picks the page, and both request a repaint, in which Paint draws the rows that
 * ShownRows selects. Closing only hides the window and marks it closed; the object is freed later,
 * from outside its own message handlers.
 */
#include "details/windows/details_window.h"

#include <memory>

#include "skin/paint.h"

namespace kestrel::details {

namespace {

// The row height is kTableHeight / 4 = 25, so the four rows run from y = 52 to 152, below the
// buttons and inside the height of 175.
constexpr int kWidth = 460, kHeight = 175;
constexpr int kTableTop = 52, kTableHeight = 103, kLabelWidth = 170;
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
constexpr COLORREF kFrame = RGB(0x54, 0xA5, 0xD5);
constexpr COLORREF kLabelBack = RGB(0xE4, 0xEE, 0xFA);
// Freed on the next request after it closed, or by CloseProgramDetails; never by the
// exit-time destructors, which run after the owner window is gone.
Tfrm_AppProperties* g_details = nullptr;

// The negative height asks for a character height of 12 rather than a cell height. The caller owns
// the font and must delete it.
HFONT MakeFont(bool bold) {
    return CreateFontW(-12, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, skin::ResolveFace(L"Tahoma").c_str());
}

}  // namespace

// The window goes first, because it uses the fonts and its handlers refer to this object; only
// then are the fonts deleted.
Tfrm_AppProperties::~Tfrm_AppProperties() {
    Destroy();
    if (font_) DeleteObject(font_);
    if (bold_) DeleteObject(bold_);
}

// When the window cannot be created, this returns before making fonts or buttons, and the
// destructor copes with the null handles.
bool Tfrm_AppProperties::CreateDetails(HWND owner) {
    ui::WindowParams params;
    params.title = L"Properties";
    // WS_CLIPCHILDREN keeps Paint's background fill from drawing over the buttons.
    params.style = WS_POPUP | WS_CLIPCHILDREN;
    params.exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    params.width = kWidth;
    params.height = kHeight;
    params.parent = owner;
    if (!Create(kDetailsClass, params)) return false;
    font_ = MakeFont(false);
    bold_ = MakeFont(true);
    SetFont(font_, false);
    // The region excludes its right and bottom edge, hence the + 1. After a successful call the
    // system owns it, so it is not deleted here.
    SetWindowRgn(hwnd(), CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 10, 10), TRUE);
    EnableDragMove(true);
    EnableCustomPaint([this](HDC dc) { Paint(dc); });
    // The handler does not destroy the window, as that would free the object whose handler is
    // still running. ShowProgramDetails sees the flag and replaces the form on the next request.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        closed_ = true;
        Hide();
        return 0;
    });
    for (int p = 0; p < 3; ++p) {
        // The buttons start at x = 10, 140 and 270 and are 125 wide; the last ends at 395, left of
        // the close button at 426.
        auto& b = Add<skin::TMyFlatButton>();
        b.Create(hwnd(), kDetailPageNames[p], 10 + p * 130, 16, 125, 26);
        b.showEffectMode = skin::ShowEffectMode::smVista;
        b.SetColor(kBack);
        b.OnClick = [this, p](skin::TMyFlatButton&) { ShowPage(p); };
        pages_[p] = &b;
    }
    close_ = &Add<skin::TMyFlatButton>();
    close_->Create(hwnd(), L"X", kWidth - 34, 16, 24, 24);
    close_->SetColor(kBack);
    // Posted, not sent, so the button's click handling finishes before the window reacts.
    close_->OnClick = [this](skin::TMyFlatButton&) { PostMessageW(hwnd(), WM_CLOSE, 0, 0); };
    ShowPage(0);
    return true;
}

// Keeps copies and no pointer to the record, so the list may change or be freed afterwards.
void Tfrm_AppProperties::Fill(const inventory::tAG_UnInstData& record) {
    name_ = record.DisplayName;
    rows_ = ProgramDetailRows(record);
    Invalidate(true);
}

// A page outside 0 to 2 falls back to the first. Exactly one button is left pressed.
void Tfrm_AppProperties::ShowPage(int page) {
    page_ = page < 0 || page > 2 ? 0 : page;
    for (int p = 0; p < 3; ++p)
        if (pages_[p]) pages_[p]->SetDown(p == page_);
    Invalidate(true);
}

std::vector<DetailRow> Tfrm_AppProperties::ShownRows() const {
    std::vector<DetailRow> shown;
    // Page 1 covers rows 4 to 7. The second bound gives an empty result while nothing has been
    // filled in.
    for (size_t i = page_ * 4u; i < page_ * 4u + 4 && i < rows_.size(); ++i) shown.push_back(rows_[i]);
    return shown;
}

// Both need a successful CreateDetails, and page must be 0 to 2; neither is checked.
HWND Tfrm_AppProperties::PageButton(int page) const { return pages_[page]->hwnd(); }
HWND Tfrm_AppProperties::CloseButton() const { return close_->hwnd(); }

void Tfrm_AppProperties::Paint(HDC dc) {
    const RECT client = ClientRect();
    HBRUSH back = CreateSolidBrush(kBack);
    FillRect(dc, &client, back);
    DeleteObject(back);
    HBRUSH frame = CreateSolidBrush(kFrame);
    HRGN outline = CreateRoundRectRgn(0, 0, client.right, client.bottom, 10, 10);
    FrameRgn(dc, outline, frame, 1, 1);
    DeleteObject(outline);
    SetBkMode(dc, TRANSPARENT);
    const auto shown = ShownRows();
    const int rowHeight = kTableHeight / 4;
    HBRUSH labelBack = CreateSolidBrush(kLabelBack);
    for (int i = 0; i < 4; ++i) {
        // The extra pixel makes neighbours overlap: row 0 covers y = 52 to 77 and row 1 starts at
        // 77, so their frames share one line instead of doubling it.
        RECT row{10, kTableTop + i * rowHeight, client.right - 10, kTableTop + (i + 1) * rowHeight + 1};
        RECT label{row.left, row.top, row.left + kLabelWidth, row.bottom};
        FillRect(dc, &label, labelBack);
        FrameRect(dc, &row, frame);
        FrameRect(dc, &label, frame);
        // Comes after the frames, so the grid is complete even when there are fewer than four
        // rows.
        if (i >= static_cast<int>(shown.size())) continue;
        RECT labelText{label.left + 6, label.top, label.right - 4, label.bottom};
        SelectObject(dc, bold_);
        DrawTextW(dc, shown[i].first.c_str(), -1, &labelText, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        RECT valueText{label.right + 6, row.top, row.right - 4, row.bottom};
        SelectObject(dc, font_);
        // Long paths are shortened in the middle so that the file name stays visible, and
        // DT_NOPREFIX prints an "&" in a value instead of underlining the next letter.
        DrawTextW(dc, shown[i].second.c_str(), -1, &valueText,
                  DT_SINGLELINE | DT_VCENTER | DT_PATH_ELLIPSIS | DT_NOPREFIX);
    }
    DeleteObject(labelBack);
    DeleteObject(frame);
}

// The owner matters only when a window is created; a reused one keeps its first owner. The
// returned pointer is not the caller's to delete and is invalid after CloseProgramDetails.
Tfrm_AppProperties* ShowProgramDetails(HWND owner, const inventory::tAG_UnInstData* record) {
    if (!record) return nullptr;
    if (g_details && g_details->Closed()) CloseProgramDetails();
    if (!g_details) {
        // The unique_ptr frees a half-made form when creation fails; g_details is set only once
        // the window is complete.
        auto form = std::make_unique<Tfrm_AppProperties>();
        if (!form->CreateDetails(owner)) return nullptr;
        form->CenterOn(owner);
        g_details = form.release();
    }
    g_details->Fill(*record);
    // Shown without activation, so the keyboard focus stays where it was and the user can go on
    // selecting programs.
    if (!g_details->Visible()) g_details->Show(SW_SHOWNOACTIVATE);
    return g_details;
}

// A window that is closed but not yet freed is left alone, as is an open one when nothing is
// selected.
void FollowProgramSelection(const inventory::tAG_UnInstData* record) {
    if (record && CurrentProgramDetails()) g_details->Fill(*record);
}

Tfrm_AppProperties* CurrentProgramDetails() { return g_details && !g_details->Closed() ? g_details : nullptr; }

// May be called with no window, since deleting null does nothing. Call it on the thread that
// created the window, as Windows lets no other thread destroy it, and not from the form's own
// handlers.
void CloseProgramDetails() {
    delete g_details;
    g_details = nullptr;
}

}  // namespace kestrel::details
