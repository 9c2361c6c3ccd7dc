/*
 * Shows the progress of a move in a child window of the remover and turns its two buttons into
 * requests. The window does no moving: a timer calls Tick, which reads the shared status and sets
 * texts and buttons to match. Continue and the closing buttons post kMoveRequestMessage to the
 * remover, with the direction in wParam and 0 for run or 1 for end in lParam. A cancel during a
 * copy is only a flag in the status, which the running move has to notice.
 */
#include "mover/windows/moving_window.h"

#include <windowsx.h>

#include <algorithm>

namespace kestrel::mover {

namespace {
constexpr COLORREF kBody = RGB(0xFA, 0xFA, 0xFA);
constexpr COLORREF kHeaderBand = RGB(0x4E, 0x82, 0xB3);
constexpr int kHeaderHeight = 26;
constexpr int kFirstId = 101, kCancelId = 102;
}  // namespace

std::wstring MovingHeaderText(bool back) { return back ? L"   Moving back programs" : L"Move Programs"; }

// Chooses the text from the state alone, apart from the finished state, where the error code
// separates success from failure. Only rolling back and a failed finish add the error messages; an
// unlisted state such as idle gives an empty text.
std::wstring MovingStateText(uint8_t state, bool back, int errorCode, const std::wstring& currentPath) {
    const std::wstring errors = L"\r\n\r\nError Messages: \r\n\r\n" + MoveErrorText(errorCode, back, currentPath);
    switch (state) {
    case kMoveWaitTo:
        return L"Start moving program from (C:) to specified disk: \r\n\r\n. Please close all related programs and "
               L"anti-virus software running;\r\n. Stop any operations before moving.\r\n\r\nAnti-virus programs are "
               L"not recommended to move!";
    case kMoveWaitBack:
        return L"Start moving program back to (C:) disk: \r\n\r\n. Make sure all software related to the program are "
               L"not working;\r\n\r\nIt's not recommended to move a program back to (C:) disk for safety purpose in "
               L"case of system crash.";
    case kMoveCopyingTo: return L"Moving file: \r\n\r\n" + currentPath;
    case kMoveCopyingBack: return L"Moving file back: \r\n\r\n" + currentPath;
    case kMoveRollingBack:
        return (back ? L"Failed to move program(s) back to (C:) disk, errors occurred during move,\r\nRooling back "
                       L"previous operations..."
                     : L"Failed to move program(s) to specified disk, errors occurred during move,\r\nRooling back "
                       L"previous operations...") +
               errors;
    case kMoveFinished:
        if (errorCode == kMoveOk)
            return back ? L"Gratulations: program(s) selected have been successfully moved back!"
                        : L"Gratulations: Program(s) have been successfully moved!";
        return (back ? L"Error moved back, you can retry later!" : L"Error moved to, you can retry later!") + errors;
    default: return {};
    }
}

// The captions have to agree with FirstPressed, which chooses its action by the same states.
// Rolling back falls under the default, but Tick disables the button then.
std::wstring MovingFirstButtonCaption(uint8_t state, int errorCode) {
    switch (state) {
    case kMoveWaitTo:
    case kMoveWaitBack: return L"Continue";
    case kMoveCopyingTo:
    case kMoveCopyingBack: return L"Cancel";
    case kMoveFinished: return errorCode == kMoveOk ? L"Finish" : L"Exit";
    default: return L"Exit";
    }
}

Tfrm_ProgramMoving::Tfrm_ProgramMoving(MoveStatus& status) : status_(status) {}

// The remover is both the parent window and the receiver of the requests. The status must already
// hold the state and direction, since the header and the first Tick read them here.
bool Tfrm_ProgramMoving::Create(HWND remover) {
    remover_ = remover;
    ui::WindowParams p = ui::ChildWindowParams(remover, kLeft, kTop, kWidth, kHeight, 0,
                                               WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_BORDER);
    if (!ui::Window::Create(L"KestrelProgramMoving", p)) return false;
    EnableCustomPaint([this](HDC dc) { Paint(dc); });
    header_ = &Add<ui::Label>();
    header_->Create(hwnd(), MovingHeaderText(status_.MoveBackFlag), {8, 5, kWidth - 16, 18});
    // Makes the label invisible to the mouse, so that a press on the header text reaches this
    // window and starts a drag.
    header_->On(WM_NCHITTEST, [](WPARAM, LPARAM) -> LRESULT { return HTTRANSPARENT; });
    text_ = &Add<ui::Label>();
    text_->Create(hwnd(), L"", {12, kHeaderHeight + 10, kWidth - 24, kHeight - kHeaderHeight - 60}, 0, SS_LEFT,
                  SS_NOPREFIX);
    first_ = &Add<ui::Button>();
    first_->Create(hwnd(), L"Continue", {kWidth - 190, kHeight - 38, 85, 25}, kFirstId);
    first_->OnClick = [this] { FirstPressed(); };
    cancel_ = &Add<ui::Button>();
    cancel_->Create(hwnd(), L"Cancel", {kWidth - 97, kHeight - 38, 85, 25}, kCancelId);
    cancel_->OnClick = [this] { CancelPressed(); };
    for (HWND h : {header_->hwnd(), text_->hwnd(), first_->hwnd(), cancel_->hwnd()})
        ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), TRUE);
    On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        // The y position is relative to the client area: 25 is still in the header, 26 is not.
        if (GET_Y_LPARAM(l) < kHeaderHeight) DragHeader();
        return 0;
    });
    On(WM_CTLCOLORSTATIC, [this](WPARAM w, LPARAM l) -> LRESULT {
        HDC dc = reinterpret_cast<HDC>(w);
        // One handler serves both labels, and the label's handle tells them apart: white on the
        // band for the header, black on the body for the text.
        const bool header = reinterpret_cast<HWND>(l) == header_->hwnd();
        ::SetTextColor(dc, header ? RGB(255, 255, 255) : RGB(0, 0, 0));
        ::SetBkColor(dc, header ? kHeaderBand : kBody);
        ::SetDCBrushColor(dc, header ? kHeaderBand : kBody);
        return reinterpret_cast<LRESULT>(::GetStockObject(DC_BRUSH));
    });
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        KillTimer(kTimerId);
        status_.MoveState = kMoveIdle;
        Destroy();
        return 0;
    });
    // Also stops the timer when the window is destroyed without a WM_CLOSE, for example together
    // with its parent.
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        KillTimer(kTimerId);
        return 0;
    });
    // The direct call fills in the texts without waiting for the first 100 ms. Both need the four
    // controls, so they come last.
    SetTimer(kTimerId, 100, [this] { Tick(); });
    Tick();
    return true;
}

void Tfrm_ProgramMoving::Paint(HDC dc) {
    RECT r = ClientRect();
    ::SetDCBrushColor(dc, kBody);
    ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    // Drawn over the body fill, so it has to come second.
    RECT band{0, 0, r.right, kHeaderHeight};
    ::SetDCBrushColor(dc, kHeaderBand);
    ::FillRect(dc, &band, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
}

// Copies the state, code and direction once, so that text and captions in one pass agree even if
// the status changes meanwhile. A control's text is set only when it differs, which spares a
// repaint ten times a second.
void Tfrm_ProgramMoving::Tick() {
    const uint8_t state = status_.MoveState;
    const int code = status_.MoveErrorCode;
    const bool back = status_.MoveBackFlag;
    const std::wstring text = MovingStateText(state, back, code, status_.CurrentMovePath());
    if (text != shown_) {
        text_->SetText(text);
        shown_ = text;
    }
    const std::wstring header = MovingHeaderText(back);
    if (header_->Text() != header) header_->SetText(header);
    const std::wstring caption = MovingFirstButtonCaption(state, code);
    if (first_->Text() != caption) first_->SetText(caption);
    // A cancel asked for during a copy keeps the button off until the run ends.
    const bool cancelAsked = (state == kMoveCopyingTo || state == kMoveCopyingBack) && status_.CancelRequested;
    first_->Enable(state != kMoveRollingBack && !cancelAsked);
    // This button works only before the move starts; during a copy the first button takes over as
    // Cancel.
    cancel_->Enable(state == kMoveWaitTo || state == kMoveWaitBack);
}

// One button with three meanings: start the run, cancel the copy, or leave. The run is requested
// by a posted message, so this handler returns before the long work begins.
void Tfrm_ProgramMoving::FirstPressed() {
    const uint8_t state = status_.MoveState;
    if (state == kMoveWaitTo || state == kMoveWaitBack) {
        ::PostMessageW(remover_, kMoveRequestMessage, status_.MoveBackFlag ? 1 : 0, 0);
        first_->Enable(false);
        cancel_->Enable(false);
    } else if (state == kMoveCopyingTo || state == kMoveCopyingBack) {
        // Nothing is stopped here. The press arrives while the move pumps messages, and the move
        // ends only once it sees the flag; Tick keeps the button off until then.
        status_.CancelRequested = true;
        status_.MoveErrorCode = kErrCancelled;
        first_->Enable(false);
    } else {
        ::PostMessageW(remover_, kMoveRequestMessage, status_.MoveBackFlag ? 1 : 0, 1);
        Close();
    }
}

// Ends the run before anything was moved, since the button is enabled only in the two waiting
// states.
void Tfrm_ProgramMoving::CancelPressed() {
    ::PostMessageW(remover_, kMoveRequestMessage, status_.MoveBackFlag ? 1 : 0, 1);
    Close();
}

// The timer stops first, because a Tick in the idle state would blank the text while the window is
// still visible.
void Tfrm_ProgramMoving::Close() {
    KillTimer(kTimerId);
    status_.MoveState = kMoveIdle;
    // The window goes once the button's own message has returned.
    ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
}

// Runs its own message loop until the button is released or the capture is lost. Other messages
// are still dispatched, so the timer goes on working during a drag.
void Tfrm_ProgramMoving::DragHeader() {
    // Follows the mouse while the button is held, kept inside the remover.
    POINT start;
    ::GetCursorPos(&start);
    // Each position is worked out from this starting point and the total mouse movement, so
    // clamped moves don't add up to an offset.
    const RECT origin = Bounds();
    ::SetCapture(hwnd());
    MSG msg;
    while (::GetCapture() == hwnd() && ::GetMessageW(&msg, nullptr, 0, 0)) {
        if (msg.message == WM_LBUTTONUP) break;
        if (msg.message == WM_MOUSEMOVE) {
            POINT now;
            ::GetCursorPos(&now);
            RECT parent;
            ::GetClientRect(remover_, &parent);
            // With origin.left 40 and the mouse moved from 300 to 250, x would be -10 and becomes
            // 0. The inner max keeps the upper limit from falling below 0, which std::clamp
            // doesn't allow, when the remover is smaller than this window.
            const int x = std::clamp<int>(origin.left + now.x - start.x, 0, std::max<int>(0, parent.right - kWidth));
            const int y = std::clamp<int>(origin.top + now.y - start.y, 0, std::max<int>(0, parent.bottom - kHeight));
            ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    ::ReleaseCapture();
}

}  // namespace kestrel::mover
