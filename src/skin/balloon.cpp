/*
 * Shows one balloon hint at a time in a layered popup that fades in, stays, fades out and destroys
 * itself. ShowBalloonHint creates or reuses the global balloon, sets its click routine and calls
 * Present, which starts a 100 ms timer; from there Tick drives the opacity by counting TicksLeft
 * down to zero. Clicks and two thread hooks end the hint early by shortening that count through
 * BeginFadeOut, so the window is still closed from the timer. The hooks live as long as the window
 * does.
 */
#include "skin/balloon.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/handle.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel::skin {

namespace {

// The object can outlive its window: after Close it stays here without a handle until the next
// ShowBalloonHint replaces it. Users of this pointer therefore test hwnd() as well.
std::unique_ptr<Tfrm_AlphaToolTips> g_balloon;
HHOOK g_messageHook = nullptr;
HHOOK g_callHook = nullptr;

// Any left press in the application starts the fade-out (a press on the
// balloon itself is handled by the balloon, which calls its routine first).
LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam) {
    // PM_REMOVE limits this to messages really taken from the queue; one that is merely peeked at
    // would otherwise be handled again on removal.
    if (code == HC_ACTION && wParam == PM_REMOVE && g_balloon && g_balloon->hwnd()) {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if ((msg->message == WM_LBUTTONDOWN || msg->message == WM_NCLBUTTONDOWN) && msg->hwnd != g_balloon->hwnd())
            g_balloon->BeginFadeOut();
    }
    return ::CallNextHookEx(g_messageHook, code, wParam, lParam);
}

// The application losing activation starts the fade-out as well.
LRESULT CALLBACK CallHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && g_balloon && g_balloon->hwnd()) {
        const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // WM_ACTIVATEAPP is sent, not posted, so the message queue hook doesn't see it and this
        // second hook is needed. A zero wParam means deactivation.
        if (call->message == WM_ACTIVATEAPP && !call->wParam) g_balloon->BeginFadeOut();
    }
    return ::CallNextHookEx(g_callHook, code, wParam, lParam);
}

// Clearing the handles makes a second call harmless, as happens when WM_DESTROY is followed by the
// destructor, and lets EnsureCreated install the hooks again.
void Unhook() {
    if (g_messageHook) ::UnhookWindowsHookEx(g_messageHook);
    if (g_callHook) ::UnhookWindowsHookEx(g_callHook);
    g_messageHook = g_callHook = nullptr;
}

}  // namespace

// Turns the target point into the window's screen position and the shapes inside it, in client
// coordinates. The height includes 21 rows for the arrow. For point (500, 400), height 100, width
// 240 and kArrowBelowRight, the anchor is (260, 280), the body covers rows 0 to 79, and the arrow
// runs (223, 79), (223, 100), (201, 79). Its tip lands at (483, 380) on screen, 20 pixels above
// the point.
BalloonGeometry ComputeBalloonGeometry(POINT point, int height, int width, int arrowKind) {
    BalloonGeometry g{};
    const bool above = arrowKind == kArrowBelowLeft || arrowKind == kArrowBelowRight;   // balloon above the point
    const bool right = arrowKind == kArrowBelowRight || arrowKind == kArrowAboveRight;
    g.anchor = point;
    if (above) g.anchor.y -= height + 20;
    if (right) g.anchor.x -= width;
    g.bodyTop = above ? 0 : 21;
    g.body = {0, g.bodyTop, width, g.bodyTop + height - 21};
    const int side = right ? width - 17 : 17;
    const int toward = right ? -1 : 1;   // the slanted side runs towards the middle
    if (above) {
        g.arrow[0] = {side, height - 21};
        g.arrow[1] = {side, height};
        g.arrow[2] = {side + toward * 22, height - 21};
    } else {
        g.arrow[0] = {side, 21};
        g.arrow[1] = {side, 0};
        g.arrow[2] = {side + toward * 21, 21};
    }
    return g;
}

Tfrm_AlphaToolTips::~Tfrm_AlphaToolTips() {
    Unhook();
}

bool Tfrm_AlphaToolTips::EnsureCreated() {
    if (hwnd()) return true;
    ui::WindowParams params;
    params.title = L"Tool Tips Hint Form";
    params.style = WS_POPUP;
    // Together with the MA_NOACTIVATE answer below, WS_EX_NOACTIVATE keeps a click on the hint
    // from taking the focus from the window the user works in.
    params.exStyle = WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    params.x = params.y = 0;
    params.width = params.height = 10;
    EnableCustomPaint([this](HDC dc) { Paint(dc); }, false);
    On(WM_MOUSEACTIVATE, [](WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATE; });
    On(WM_SETCURSOR, [this](WPARAM, LPARAM) -> LRESULT {
        ::SetCursor(::LoadCursorW(nullptr, ClickCallback ? IDC_HAND : IDC_ARROW));
        // TRUE stops further processing, which could set another cursor.
        return TRUE;
    });
    On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
        if (ClickCallback) {
            // Called through a copy because the routine may show another hint, which overwrites
            // ClickCallback while it is still running.
            auto routine = ClickCallback;
            routine(CallbackData);
        }
        BeginFadeOut();
        return 0;
    });
    On(WM_RBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
        BeginFadeOut();
        return 0;
    });
    On(WM_DESTROY, [](WPARAM, LPARAM) -> LRESULT {
        Unhook();
        return 0;
    });
    if (!Create(L"KestrelBalloonHint", params)) return false;
    // The hooks cover just the thread that creates the balloon, so presses in windows of other
    // threads don't dismiss it.
    const DWORD thread = ::GetCurrentThreadId();
    if (!g_messageHook) g_messageHook = ::SetWindowsHookExW(WH_GETMESSAGE, &MessageHook, nullptr, thread);
    if (!g_callHook) g_callHook = ::SetWindowsHookExW(WH_CALLWNDPROC, &CallHook, nullptr, thread);
    return true;
}

// White is the colour key, so white pixels are fully transparent at any opacity. Without LWA_ALPHA
// the rest is drawn opaque, which is the state between the two fades.
void Tfrm_AlphaToolTips::ApplyAlpha() {
    if (!hwnd()) return;
    ::SetLayeredWindowAttributes(hwnd(), RGB(255, 255, 255), alpha_, LWA_COLORKEY | (blending_ ? LWA_ALPHA : 0));
}

void Tfrm_AlphaToolTips::Present(POINT point, const std::wstring& title, const std::wstring& text, double seconds,
                                 int height, int width, int arrowKind) {
    Hide();
    KillTimer(kAlphaExitTimer);
    title_ = title;
    text_ = text;
    width_ = width;
    height_ = height;
    arrowKind_ = arrowKind;
    const BalloonGeometry geometry = ComputeBalloonGeometry(point, height, width, arrowKind);
    AnchorX = geometry.anchor.x;
    AnchorY = geometry.anchor.y;
    // Read from ClickCallback, so the routine must be set before Present. Clickable hints fade in
    // half the steps.
    FadeSteps = ClickCallback ? 2 : 4;
    // Ticks of 100 ms plus five extra for fading: 3 seconds gives 35.
    TotalTicks = TicksLeft = static_cast<int>(std::lround(seconds * 1000.0 / 100.0 + 5));

    // Opacity is set to zero before the window is shown, so it doesn't flash at the previous
    // hint's opacity.
    alpha_ = 0;
    blending_ = true;
    ApplyAlpha();
    SetTimer(kAlphaExitTimer, 100, [this] { Tick(); });
    ::SetWindowPos(hwnd(), HWND_TOPMOST, AnchorX, AnchorY, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ::InvalidateRect(hwnd(), nullptr, FALSE);
    ::UpdateWindow(hwnd());
}

void Tfrm_AlphaToolTips::BeginFadeOut() {
    // Only ever lowers the count, so repeated presses can't prolong a fade that is already
    // running.
    if (TicksLeft > FadeSteps) TicksLeft = FadeSteps;
}

void Tfrm_AlphaToolTips::Tick() {
    TicksLeft -= 1;
    if (TicksLeft <= 0) {
        Close();
        return;
    }
    // With 4 steps each is 60. Of 35 ticks, counts 34 to 31 raise alpha to 240, counts 30 to 5
    // show the hint opaque, counts 4 to 1 bring it back to 0, and count 0 closes it. The clamps
    // matter when a fade-out starts before the fade-in has finished.
    const int step = static_cast<int>(std::lround(240.0 / std::max(1, FadeSteps)));
    if (TicksLeft >= TotalTicks - FadeSteps && TicksLeft > FadeSteps) {
        alpha_ = static_cast<BYTE>(std::min(255, alpha_ + step));
        blending_ = true;
    } else if (TicksLeft <= FadeSteps) {
        alpha_ = static_cast<BYTE>(std::max(0, alpha_ - step));
        blending_ = true;
    } else {
        blending_ = false;
    }
    ApplyAlpha();
}

void Tfrm_AlphaToolTips::Close() {
    KillTimer(kAlphaExitTimer);
    // Closing frees the window; the next hint makes a new one.
    Destroy();
}

void Tfrm_AlphaToolTips::Paint(HDC target) {
    PaintBuffered(hwnd(), target, [this](HDC dc, const RECT& client) {
        FillSolid(dc, client, RGB(255, 255, 255));   // the transparent colour
        // Only the shapes are used here; they don't depend on the point, so passing the anchor
        // instead of the original target does no harm.
        const BalloonGeometry g = ComputeBalloonGeometry({AnchorX, AnchorY}, height_, width_, arrowKind_);
        UniqueGdiObject body(::CreateSolidBrush(kBalloonBody));
        UniqueGdiObject outline(::CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
        {
            // The inner scope puts the old brush and pen back before the new ones are deleted,
            // since a GDI object must not be deleted while selected.
            SelectGuard keepBrush(dc, body.get());
            SelectGuard keepPen(dc, outline.get());
            ::RoundRect(dc, g.body.left, g.body.top, g.body.right, g.body.bottom, 16, 16);
            ::Polygon(dc, g.arrow, 3);
        }
        // Open the outline where the arrow joins the body.
        const int joinRow = g.bodyTop == 0 ? g.body.bottom - 1 : g.body.top;
        // Leaves the arrow's two outer outline pixels in place: corners at 201 and 223 clear
        // columns 202 to 222, as the right edge is exclusive.
        const int from = std::min(g.arrow[0].x, g.arrow[2].x) + 1;
        const int to = std::max(g.arrow[0].x, g.arrow[2].x);
        FillSolid(dc, {from, joinRow, to, joinRow + 1}, kBalloonBody);

        const int top = g.bodyTop;
        ::DrawIconEx(dc, 12, top + 8, ::LoadIconW(nullptr, IDI_INFORMATION), 16, 16, 0, nullptr, DI_NORMAL);
        // Starts at 35 to clear the 16 pixel icon drawn at 12.
        DrawSmoothText(dc, SkinFont{L"Tahoma", 10, true}, {35, top + 8, client.right - 8, top + 30}, false, title_);
        DrawSmoothText(dc, SkinFont{L"Tahoma", 8}, {12, top + 32, client.right - 12, client.bottom}, true, text_);
    });
}

void ShowBalloonHint(POINT screenPoint, const std::wstring& title, const std::wstring& text, ui::Window* target,
                     BalloonClick clickRoutine, double seconds, int height, int width, int arrowKind) {
    // A fresh object also avoids registering the message handlers twice on the same one.
    if (g_balloon && !g_balloon->hwnd()) g_balloon.reset();   // freed: start over
    if (!g_balloon) g_balloon = std::make_unique<Tfrm_AlphaToolTips>();
    if (!g_balloon->EnsureCreated()) {
        g_balloon.reset();
        return;
    }
    g_balloon->ClickCallback = std::move(clickRoutine);
    g_balloon->CallbackData = target;
    g_balloon->Present(screenPoint, title, text, seconds, height, width, arrowKind);
}

Tfrm_AlphaToolTips* CurrentBalloon() { return g_balloon && g_balloon->hwnd() ? g_balloon.get() : nullptr; }

}  // namespace kestrel::skin
