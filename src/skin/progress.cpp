/*
 * Runs a piece of work behind a modal progress window with a message, a gauge and a Cancel button.
 * RunWithProgress builds the window, starts a timer that calls the work with the window and the
 * timer, and stays in the modal loop until the window closes. Progress arrives through Report,
 * which sends a message that updates the label and the gauge. Cancelling sets the caller's stop
 * flag and closes the window, while Close alone leaves the flag as it is.
 */
#include "skin/progress.h"

#include <commctrl.h>

#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel::skin {

namespace {

HWND MakeLabel(HWND parent, const std::wstring& text, int x, int y, int w, int h, DWORD style, HFONT font) {
    HWND label = ::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, x, y, w, h,
                                   parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // WM_SETFONT passes only the handle, so the caller must keep the font alive as long as the
    // label.
    if (label) ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return label;
}

std::wstring TextOf(HWND hwnd) {
    if (!hwnd) return {};
    const int length = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    // The reported length can be larger than the real one, so the string is cut to the number of
    // characters actually copied. The extra element leaves room for the terminator.
    text.resize(static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), length + 1)));
    return text;
}

}  // namespace

Tfrm_DoPubPrgr::Tfrm_DoPubPrgr() = default;

Tfrm_DoPubPrgr::~Tfrm_DoPubPrgr() {
    // The tooltip and the brush are raw handles that this class has to free itself.
    if (tooltip_) ::DestroyWindow(tooltip_);
    if (panelBrush_) ::DeleteObject(panelBrush_);
}

bool Tfrm_DoPubPrgr::Build(HWND owner, const std::wstring& sender, const std::wstring& title,
                           const std::wstring& message) {
    panelBrush_ = ::CreateSolidBrush(kProgressPanel);
    title_ = title;
    // Starts as the wanted client size and is grown by the border for the same style the window is
    // created with, so the fixed child positions fit the client area.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    const DWORD style = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN;
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);

    // The handlers are registered before Create, so messages sent during creation already reach
    // them. That is also why the progress handler tests message_ and gauge_, which are set later.
    On(WM_ERASEBKGND, [this](WPARAM wParam, LPARAM) -> LRESULT {
        FillSolid(reinterpret_cast<HDC>(wParam), ClientRect(), kProgressPanel);
        // Nonzero tells Windows that the background has been erased.
        return 1;
    });
    On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT { return PaintClient([this](HDC dc) { Paint(dc); }); });
    On(WM_NCPAINT, [this](WPARAM, LPARAM) -> LRESULT {
        // The 1-pixel frame in grey.
        RECT window{};
        ::GetWindowRect(hwnd(), &window);
        HDC dc = ::GetWindowDC(hwnd());
        // A window DC has its origin at the window's corner, so the screen rectangle is shifted to
        // start at 0, 0.
        FrameSolid(dc, {0, 0, window.right - window.left, window.bottom - window.top}, RGB(0x80, 0x80, 0x80));
        ::ReleaseDC(hwnd(), dc);
        return 0;
    });
    // Redraws the grey frame on activation changes, with 1 standing for the whole frame, and does
    // not let the default handling paint its own. TRUE lets the change go ahead.
    On(WM_NCACTIVATE, [this](WPARAM, LPARAM) -> LRESULT {
        ::SendMessageW(hwnd(), WM_NCPAINT, 1, 0);
        return TRUE;
    });
    On(WM_CTLCOLORSTATIC, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::SetBkColor(dc, kProgressPanel);
        return reinterpret_cast<LRESULT>(panelBrush_);
    });
    // wParam is the percentage and lParam a pointer to the new text. A null pointer keeps the old
    // text; an empty string clears it.
    On(kProgressMessage, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (lParam && message_) {
            ::SetWindowTextW(message_, reinterpret_cast<const wchar_t*>(lParam));
            ::InvalidateRect(message_, nullptr, TRUE);
        }
        if (gauge_) gauge_->SetProgress(static_cast<int>(wParam));
        return 0;
    });
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        // However the window is closed, the work is asked to stop.
        Cancel();
        return 0;
    });
    EnableDragMove(true);

    ui::WindowParams params;
    params.title = L"Processing";
    params.style = style;
    params.x = params.y = 0;
    params.width = frame.right - frame.left;
    params.height = frame.bottom - frame.top;
    params.parent = owner;
    if (!Create(L"KestrelProgressWindow", params)) return false;
    CenterOn(owner);

    const HFONT font = ui::DefaultFont();
    SetFont(font, false);
    sender_ = sender;
    message_ = MakeLabel(hwnd(), message, 18, 115, 515, 30, SS_LEFT | SS_EDITCONTROL, font);

    gauge_ = &Add<TSkinGauge>();
    gauge_->ForeColor = kProgressGaugeBorder;
    gauge_->ShowText = true;
    if (!gauge_->Create(hwnd(), 18, 172, 356, 19)) return false;

    stop_ = &Add<TMyFlatButton>();
    if (!stop_->Create(hwnd(), L"Cancel", 389, 155, 144, 39)) return false;
    stop_->ColorHighLight = stop_->ColorShadow = stop_->ColorBorder = kProgressGaugeBorder;
    stop_->OnClick = [this](TMyFlatButton&) { Cancel(); };

    tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                                 hwnd(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // The tooltip is optional: Build still succeeds without it.
    if (tooltip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // The tool is identified by the button's window handle, and the tooltip subclasses that
        // button to see its mouse messages, so nothing has to be relayed here.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd();
        tool.uId = reinterpret_cast<UINT_PTR>(stop_->hwnd());
        wchar_t hint[] = L"click to abort process!";
        tool.lpszText = hint;
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return true;
}

void Tfrm_DoPubPrgr::Paint(HDC dc) {
    const RECT client = ClientRect();
    FillSolid(dc, client, kProgressPanel);
    // The top strip (Image1): the skin's band, 27 pixels high.
    FillGradientV(dc, kBandTop, kBandMiddle, false, {0, -1, client.right, 14});
    // FillGradientV starts one row below the given top. The call above therefore covers rows 0 to
    // 13 and this one rows 14 to 26, which makes 27 rows without a gap.
    FillGradientV(dc, kBandMiddle, kBandBottom, false, {0, 13, client.right, 27});
    ::DrawIconEx(dc, 18, 6, ApplicationIcon(true), 16, 16, 0, nullptr, DI_NORMAL);   // Image2
    {
        // lb_Sender, on the strip.
        SelectGuard keep(dc, ui::DefaultFont());
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(0x1F, 0x3F, 0x6F));
        RECT text{43, 6, client.right - 8, 24};
        ::DrawTextW(dc, sender_.c_str(), -1, &text, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    ::DrawIconEx(dc, 18 + (39 - 32) / 2, 48 + (38 - 32) / 2, ApplicationIcon(false), 32, 32, 0, nullptr,
                 DI_NORMAL);   // img_Doing
    // lb_Title: its hint, on one line.
    DrawSmoothText(dc, SkinFont{L"Tahoma", 12, true, false, false, RGB(0x1F, 0x3F, 0x6F)}, {72, 50, 72 + 461, 100},
                   false, title_);
}

void Tfrm_DoPubPrgr::Cancel() {
    // The flag is set before the window closes, so it already reads 1 when RunWithProgress
    // returns. A null flag means that nobody is told about the cancel.
    if (StopFlag) *StopFlag = 1;
    Close();
}

void Tfrm_DoPubPrgr::Close() {
    // Ending the modal loop is what lets RunWithProgress continue. Outside a modal loop there is
    // nothing to end, so the window is only hidden.
    if (InModal())
        EndModal(ui::kModalCancel);
    else
        Hide();
}

std::wstring Tfrm_DoPubPrgr::SenderText() const { return sender_; }
std::wstring Tfrm_DoPubPrgr::MessageText() const { return TextOf(message_); }
int Tfrm_DoPubPrgr::Percent() const { return gauge_ ? gauge_->Progress() : 0; }
HWND Tfrm_DoPubPrgr::CancelButton() const { return stop_ ? stop_->hwnd() : nullptr; }

// SendMessage returns only after the handler has run, so the text pointer stays valid throughout.
// A posted message could arrive after the string is gone.
void Tfrm_DoPubPrgr::Report(HWND window, int percent, const std::wstring& text) {
    ::SendMessageW(window, kProgressMessage, static_cast<WPARAM>(percent), reinterpret_cast<LPARAM>(text.c_str()));
}

void RunWithProgress(HWND owner, void* jobData, BYTE jobKind, ProgressWork work, BYTE* stopFlag,
                     const std::wstring& senderText, const std::wstring& titleText, const std::wstring& messageText) {
    auto window = std::make_unique<Tfrm_DoPubPrgr>();
    window->JobData = jobData;
    window->JobKind = jobKind;
    window->StopFlag = stopFlag;
    // Cleared before the window exists, so a value left from an earlier run does not look like a
    // cancel.
    if (stopFlag) *stopFlag = 0;
    // If the window cannot be built, the work is never called and the flag stays 0.
    if (!window->Build(owner, senderText, titleText, messageText)) return;
    auto timer = std::make_unique<ui::Timer>(200);
    Tfrm_DoPubPrgr* self = window.get();
    ui::Timer* sender = timer.get();
    // The callback holds plain pointers to the window and the timer. Both stay valid because the
    // timer is destroyed first.
    timer->OnTimer = [self, sender, work] {
        if (work) work(*self, *sender);
    };
    timer->Tag = -1;
    timer->Start();
    window->ShowModal(owner);
    // The timer goes before the window, so no tick can reach a destroyed window.
    timer.reset();
    window.reset();
}

}  // namespace kestrel::skin
