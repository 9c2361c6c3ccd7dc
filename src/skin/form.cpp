/*
 * Draws a window's caption, border and caption buttons in place of the system and handles the
 * input that belongs to them. While the skin is active, HandleMessage answers the non-client
 * messages: the hit test sorts the cursor position and updates hover, OnNcMouse starts a press,
 * and OnButtonUp turns it into a WM_SYSCOMMAND. State changes are shown by PaintFrame, which
 * redraws the complete frame. The last hit code, the caption button state and the current flat
 * button are shared by all forms, while the pressed and hovered buttons belong to each form.
 * PreTranslateMessage sees keys before dispatch and passes Enter, Space and accelerators to flat
 * buttons.
 */
#include "skin/form.h"

#include <algorithm>
#include <cwctype>

#include "skin/flat_button.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel::skin {

namespace {

int g_captionHit = kHitClient;
// 0 when no caption button is involved, 1 with the mouse over one, 2 while one is pressed.
int g_captionButtonState = 0;
// The flat button last pressed with the mouse, not owned. The button clears it when its window or
// object goes.
TMyFlatButton* g_currentFlatButton = nullptr;

// Undocumented messages with which themed Windows repaints a caption and frame.
constexpr UINT kNcUahDrawCaption = 0x00AE;
constexpr UINT kNcUahDrawFrame = 0x00AF;

// Indexed by menu tag, in step with the captions below and the cases in SystemMenuItem. The 0 at
// tag 5 is the separator.
constexpr UINT kSystemMenuCommands[] = {SC_RESTORE, SC_SIZE, SC_MOVE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE};
const wchar_t* const kSystemMenuCaptions[] = {
    L"Restore(&R)", L"Size(&S)", L"Move(&M)", L"Minimize(&N)", L"Maximize(&X)", L"-",
    L"Close(&C)       ALT+F4",
};

// Right and bottom are excluded, so touching rectangles do not both claim a point: x = 26 belongs
// to the caption, not to the icon that ends there.
bool PointIn(const RECT& rect, POINT point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

// Whether the focused control wants a key for itself (an edit box wants its
// characters and, when multi-line, Enter; a dropped-down combo box wants Esc).
bool FocusWants(const MSG& msg, UINT dialogCodeBits) {
    HWND focus = ::GetFocus();
    if (!focus) return false;
    // The control receives a pointer to the message it is asked about; with a copy it cannot
    // change the one being translated.
    MSG copy = msg;
    const LRESULT code = ::SendMessageW(focus, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&copy));
    // One of the requested bits is enough.
    return (code & dialogCodeBits) != 0;
}

struct FindAccelerator {
    wchar_t key;
    TMyFlatButton* found = nullptr;
};

// Finds buttons at any depth below the form, skipping hidden and disabled ones. Returning FALSE
// ends the enumeration at the first match.
BOOL CALLBACK FindAcceleratorProc(HWND child, LPARAM data) {
    auto* find = reinterpret_cast<FindAccelerator*>(data);
    auto* button = dynamic_cast<TMyFlatButton*>(ui::Window::FromHandle(child));
    if (button && ::IsWindowVisible(child) && ::IsWindowEnabled(child) &&
        std::towupper(button->Accelerator()) == std::towupper(find->key)) {
        find->found = button;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int CaptionHit() { return g_captionHit; }
void SetCaptionHit(int code) { g_captionHit = code; }
int CaptionButtonState() { return g_captionButtonState; }
TMyFlatButton* CurrentFlatButton() { return g_currentFlatButton; }
void SetCurrentFlatButton(TMyFlatButton* button) { g_currentFlatButton = button; }

// Gives 0 for the separator and for tags outside 0 to 6, which callers take as nothing to send.
UINT SystemMenuCommand(int tag) { return tag >= 0 && tag < 7 ? kSystemMenuCommands[tag] : 0; }

TForm::~TForm() = default;

// The fields and the erase handler are set before Create, because Windows already sends messages
// such as WM_NCCALCSIZE during creation and HandleMessage answers them from these members.
bool TForm::CreateSkinned(const SkinFormParams& params) {
    borderStyle_ = params.borderStyle;
    borderIcons_ = params.borderIcons;
    color_ = params.color;
    icon_ = params.icon;
    Tag = params.withoutResource ? kFormWithoutResource : 0;
    skinned_ = true;

    // Keeps the background fill from painting over child windows.
    DWORD style = WS_CLIPCHILDREN;
    DWORD exStyle = 0;
    switch (borderStyle_) {
    case BorderStyle::bsNone: style |= WS_POPUP; break;
    case BorderStyle::bsSingle: style |= WS_CAPTION; break;
    case BorderStyle::bsSizeable: style |= WS_CAPTION | WS_THICKFRAME; break;
    case BorderStyle::bsDialog:
        style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        exStyle |= WS_EX_DLGMODALFRAME;
        break;
    case BorderStyle::bsToolWindow:
        style |= WS_CAPTION;
        exStyle |= WS_EX_TOOLWINDOW;
        break;
    case BorderStyle::bsSizeToolWin:
        style |= WS_CAPTION | WS_THICKFRAME;
        exStyle |= WS_EX_TOOLWINDOW;
        break;
    }
    if (borderStyle_ != BorderStyle::bsNone) {
        if (borderIcons_.systemMenu) style |= WS_SYSMENU;
        // Dialogs get neither minimize nor maximize, whatever the icons ask for; PaintFrameOn and
        // HitCaptionButtons leave them out too.
        if (borderIcons_.minimize && borderStyle_ != BorderStyle::bsDialog) style |= WS_MINIMIZEBOX;
        if (borderIcons_.maximize && borderStyle_ != BorderStyle::bsDialog) style |= WS_MAXIMIZEBOX;
    }
    if (borderStyle_ == BorderStyle::bsDialog) {
        RECT frame{0, 0, 0, 0};
        ::AdjustWindowRectEx(&frame, style & ~WS_CAPTION, FALSE, exStyle);
        // Adjusting an empty rectangle moves its left edge out by the frame width, so a left of -3
        // means a frame of 3. OnNcCalcSize uses this as the dialog's left border.
        dialogLeftFrame_ = -frame.left;
    }

    // The background: the form's colour, unless a derived window erases itself.
    On(WM_ERASEBKGND, [this](WPARAM wParam, LPARAM) -> LRESULT {
        RECT client = ClientRect();
        FillSolid(reinterpret_cast<HDC>(wParam), client, color_);
        return 1;
    });

    ui::WindowParams window;
    window.title = params.caption;
    window.style = style;
    window.exStyle = exStyle;
    window.x = params.x;
    window.y = params.y;
    window.width = params.width;
    window.height = params.height;
    window.parent = params.owner;
    if (!Create(params.className, window)) return false;
    SetCaptionHit(kHitClient);
    UpdateRegion();
    return true;
}

void TForm::SetBorderIcons(const BorderIcons& icons) {
    borderIcons_ = icons;
    if (!hwnd()) return;
    LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_STYLE);
    // Only these three bits are rebuilt; the other style bits keep their values.
    style &= ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU);
    if (borderStyle_ != BorderStyle::bsNone) {
        if (icons.systemMenu) style |= WS_SYSMENU;
        if (icons.minimize && !IsDialogStyle()) style |= WS_MINIMIZEBOX;
        if (icons.maximize && !IsDialogStyle()) style |= WS_MAXIMIZEBOX;
    }
    ::SetWindowLongPtrW(hwnd(), GWL_STYLE, style);
    PaintFrame();
}

void TForm::SetColor(COLORREF color) {
    color_ = color;
    Invalidate(true);
    // The innermost frame line is drawn in the form's colour, so the frame must be redrawn along
    // with the client area.
    PaintFrame();
}

void TForm::SetIcon(HICON icon) {
    icon_ = icon;
    PaintFrame();
}

void TForm::SetFixedSize(int width, int height) {
    // Stored before the resize, since SetWindowPos can bring a WM_GETMINMAXINFO that must already
    // report the new limits. A width of zero or less lifts the limit.
    fixedWidth_ = width;
    fixedHeight_ = height;
    if (hwnd() && width > 0 && height > 0)
        ::SetWindowPos(hwnd(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Tells whether an item is shown and whether it can be chosen, from the border style and the
// window's present state. On a maximized form Restore is enabled while Size, Move and Maximize are
// grey.
TForm::SystemMenuItemState TForm::SystemMenuItem(int tag) const {
    const bool framed = borderStyle_ != BorderStyle::bsNone && borderStyle_ != BorderStyle::bsDialog;
    const bool iconic = hwnd() && ::IsIconic(hwnd());
    const bool zoomed = hwnd() && ::IsZoomed(hwnd());
    const bool normal = !iconic && !zoomed;
    switch (tag) {
    case 0: return {framed && borderIcons_.maximize, !normal};
    case 1:
        return {framed && borderIcons_.maximize,
                borderStyle_ != BorderStyle::bsSingle && borderStyle_ != BorderStyle::bsToolWindow && normal};
    case 2: return {true, normal};
    case 3: return {!IsDialogStyle(), !iconic};
    case 4: return {framed && borderIcons_.maximize, !zoomed};
    case 5: return {framed, true};
    case 6: return {true, true};
    default: return {false, false};
    }
}

void TForm::PopupSystemMenu(POINT screen, bool selectFirst) {
    if (!hwnd()) return;
    // Rebuilt for each opening, because the item states depend on whether the window is minimized
    // or maximized.
    systemMenu_.Clear();
    for (int tag = 0; tag < 7; ++tag) {
        const SystemMenuItemState state = SystemMenuItem(tag);
        if (!state.visible) continue;
        // Ids start at 1, because a result of 0 from the popup means that nothing was chosen; the
        // 1 is taken off again below.
        systemMenu_.Append(static_cast<UINT>(tag + 1), kSystemMenuCaptions[tag], state.enabled, false, tag == 6);
    }
    if (selectFirst) {
        // The Down key, queued before the menu opens, highlights its first item.
        INPUT keys[2] = {};
        keys[0].type = keys[1].type = INPUT_KEYBOARD;
        keys[0].ki.wVk = keys[1].ki.wVk = VK_DOWN;
        keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
        ::SendInput(2, keys, sizeof(INPUT));
    }
    const UINT chosen = systemMenu_.Popup(hwnd(), screen);
    // Messages are dispatched while the menu is open, so the window may be gone by the time it
    // closes.
    if (chosen == 0 || !hwnd()) return;
    const UINT command = SystemMenuCommand(static_cast<int>(chosen) - 1);
    // Sent as a system command, so that a menu choice takes the same route as a caption button.
    if (command) ::SendMessageW(hwnd(), WM_SYSCOMMAND, command, 0);
}

// Measures with the same font, icon test and room as PaintFrameOn, so the result is the text that
// is drawn, ellipsis included.
std::wstring TForm::CaptionTextShown() const {
    if (!hwnd()) return {};
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    const int width = window.right - window.left;
    const bool hasIcon = icon_ && borderIcons_.systemMenu;
    HDC dc = ::GetWindowDC(hwnd());
    UniqueGdiObject font = CreateSkinFont(dc, SkinFont{kCaptionFace, kCaptionFontPoints, true});
    std::wstring shown;
    {
        // The guard's scope closes before ReleaseDC, while the DC is still valid.
        SelectGuard keep(dc, font.get());
        shown = FitTextWithEllipsis(dc, Text(), width - (hasIcon ? kCaptionRoomWithIcon : kCaptionRoomWithoutIcon));
    }
    ::ReleaseDC(hwnd(), dc);
    return shown;
}

void TForm::PaintFrame() {
    if (!hwnd() || !SkinActive()) return;
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    // A window DC covers the non-client area too and starts at the window's top left corner, so
    // all frame coordinates are relative to the window, not the client area.
    HDC dc = ::GetWindowDC(hwnd());
    if (!dc) return;
    PaintFrameOn(dc, window.right - window.left, window.bottom - window.top);
    ::ReleaseDC(hwnd(), dc);
}

// Paints from back to front: band, frame lines, icon, text, buttons. The size is passed in and
// nothing is read from the window's rectangle.
void TForm::PaintFrameOn(HDC dc, int width, int height) {
    FillGradientV(dc, kBandTop, kBandMiddle, false, {0, 0, width, 15});
    // Starts at row 14 while the first gradient ends at 15; the shared row leaves no gap between
    // the two halves.
    FillGradientV(dc, kBandMiddle, kBandBottom, false, {0, 14, width, kBandHeight});
    FrameSolid(dc, {0, 0, width, height}, kFrame);
    FrameSolid(dc, {1, 30, width - 1, height - 1}, kFrame);
    FrameSolid(dc, {2, 31, width - 2, height - 2}, color_);

    // The icon needs both a handle and the system menu. Without it the text starts further left
    // and has different room.
    const bool hasIcon = icon_ && borderIcons_.systemMenu;
    if (hasIcon) ::DrawIconEx(dc, 5, (kBandHeight - 16) / 2, icon_, 16, 16, 0, nullptr, DI_NORMAL);

    UniqueGdiObject font = CreateSkinFont(dc, SkinFont{kCaptionFace, kCaptionFontPoints, true});
    {
        SelectGuard keep(dc, font.get());
        const std::wstring text =
            FitTextWithEllipsis(dc, Text(), width - (hasIcon ? kCaptionRoomWithIcon : kCaptionRoomWithoutIcon));
        // Text mode and colour are put back afterwards because the DC belongs to the caller.
        const int oldMode = ::SetBkMode(dc, TRANSPARENT);
        const COLORREF oldColor = ::SetTextColor(dc, kCaptionText);
        ::TextOutW(dc, hasIcon ? kCaptionTextLeftWithIcon : kCaptionTextLeft, kCaptionTextTop, text.c_str(),
                   static_cast<int>(text.size()));
        ::SetTextColor(dc, oldColor);
        ::SetBkMode(dc, oldMode);
    }

    if (!DrawsCaptionButtons()) return;
    struct Button {
        int hit;
        RECT rect;
    };
    const Button buttons[] = {
        {kHitClose, CloseButtonRect(width)},
        {kHitMaximize, MaximizeButtonRect(width)},
        {kHitMinimize, MinimizeButtonRect(width)},
    };
    const COLORREF white = RGB(255, 255, 255);
    for (const Button& button : buttons) {
        if (button.hit != kHitClose && IsDialogStyle()) continue;
        const RECT& r = button.rect;
        // A pressed button outranks a hovered one. Minimize and maximize are drawn even when the
        // form does not offer them, and then show the not-allowed colour under the mouse.
        COLORREF outline = white;
        if (pressedButton_ == button.hit)
            outline = kCaptionButtonPressed;
        else if (hoveredButton_ == button.hit)
            outline = ButtonAllowed(button.hit) ? kCaptionButtonHot : kCaptionButtonNotAllowed;
        // Clear the inside to the band so that a changed state leaves no trace.
        FillGradientV(dc, kBandTop, kBandMiddle, false, {r.left + 1, 0, r.right - 1, 15});
        FillGradientV(dc, kBandMiddle, kBandBottom, false, {r.left + 1, 14, r.right - 1, kBandHeight});
        FrameSolid(dc, r, outline);
        switch (button.hit) {
        case kHitClose:
            LineSolid(dc, r.left + 4, r.top + 4, r.right - 4, r.bottom - 4, white);
            LineSolid(dc, r.right - 5, r.top + 4, r.left + 3, r.bottom - 4, white);
            break;
        case kHitMaximize:
            FrameSolid(dc, {r.left + 4, r.top + 4, r.right - 4, r.bottom - 4}, white);
            FillSolid(dc, {r.left + 4, r.top + 4, r.right - 4, r.top + 6}, white);
            break;
        case kHitMinimize:
            FillSolid(dc, {r.left + 4, r.bottom - 6, r.right - 4, r.bottom - 4}, white);
            break;
        }
    }
}

void TForm::RepaintCaptionButtons() { PaintFrame(); }

// Gives the window a plain rectangular region of its present size. A region does not grow with the
// window, so it has to be set again after each resize or the new area would be clipped.
void TForm::UpdateRegion() {
    if (!hwnd() || !skinned_) return;
    if (borderStyle_ == BorderStyle::bsNone || borderStyle_ == BorderStyle::bsToolWindow) return;
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    HRGN region = ::CreateRectRgn(0, 0, window.right - window.left, window.bottom - window.top);
    // After a successful call the system owns the region; it may be deleted here only if the call
    // failed.
    if (!::SetWindowRgn(hwnd(), region, TRUE)) ::DeleteObject(region);
}

// Turns packed screen coordinates into window coordinates. The signed casts matter on monitors
// left of or above the primary one: screen x -10 in a window starting at -50 gives 40.
POINT TForm::ToWindow(LPARAM screenPoint) const {
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    return {static_cast<short>(LOWORD(screenPoint)) - window.left, static_cast<short>(HIWORD(screenPoint)) - window.top};
}

// Close is allowed on every form; the other two follow the border icons.
bool TForm::ButtonAllowed(int hit) const {
    if (hit == kHitMaximize) return borderIcons_.maximize;
    if (hit == kHitMinimize) return borderIcons_.minimize;
    return true;
}

// Tests the same rectangles that PaintFrameOn draws, so a change to the button layout reaches
// both. Returns 0 when no button is hit.
int TForm::HitCaptionButtons(POINT point) const {
    if (!DrawsCaptionButtons()) return 0;
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    const int width = window.right - window.left;
    if (PointIn(CloseButtonRect(width), point)) return kHitClose;
    if (IsDialogStyle()) return 0;
    if (PointIn(MaximizeButtonRect(width), point)) return kHitMaximize;
    if (PointIn(MinimizeButtonRect(width), point)) return kHitMinimize;
    return 0;
}

LRESULT TForm::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
    // With wParam set, lParam points to a larger structure whose first rectangle is the one to
    // change; otherwise it is a plain RECT. It holds the window's rectangle on entry and the
    // client's on return.
    RECT* rect = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
    rect->top += kCaptionHeight;
    rect->left += IsDialogStyle() && dialogLeftFrame_ >= 0 ? dialogLeftFrame_ : kBorderWidth;
    rect->right -= kBorderWidth;
    rect->bottom -= kBorderWidth;
    // A very small window would otherwise get a client area with its edges swapped.
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;
    return 0;
}

// Besides returning the code, this keeps the shared hit state and the hovered button up to date,
// so moving the mouse over the caption is enough to light the buttons.
LRESULT TForm::OnNcHitTest(WPARAM wParam, LPARAM lParam) {
    Default(WM_NCHITTEST, wParam, lParam);   // computed first, as the system would
    if (pressedButton_) return g_captionHit;  // captured: the press decides
    const POINT point = ToWindow(lParam);
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    const int width = window.right - window.left, height = window.bottom - window.top;

    int code = HitCaptionButtons(point);
    if (!code) {
        // The buttons were tried first, so the icon and caption rectangles count only where no
        // button was hit. Both start at row 4, leaving the rows above for resizing.
        if (PointIn({4, 4, 26, 27}, point))
            code = kHitIcon;
        else if (PointIn({26, 4, width - 56, 27}, point))
            code = kHitCaption;
        else
            code = kHitClient;
    }
    const bool overButton = code == kHitClose || code == kHitMaximize || code == kHitMinimize;
    g_captionButtonState = overButton ? 1 : 0;
    // Resizing is considered only where nothing else was hit, and not on a maximized window.
    if (code == kHitClient && Sizeable() && !::IsZoomed(hwnd())) {
        // An edge is 4 pixels thick, but within 27 pixels of a corner it resizes diagonally. In a
        // window 300 wide, row 2 gives HTTOPLEFT at x = 20 and HTTOP at x = 150.
        constexpr int edge = 4, corner = 27;
        const bool left = point.x < edge, right = point.x >= width - edge;
        const bool top = point.y < edge, bottom = point.y >= height - edge;
        if ((top && point.x < corner) || (left && point.y < corner))
            code = HTTOPLEFT;
        else if ((top && point.x >= width - corner) || (right && point.y < corner))
            code = HTTOPRIGHT;
        else if ((bottom && point.x < corner) || (left && point.y >= height - corner))
            code = HTBOTTOMLEFT;
        else if ((bottom && point.x >= width - corner) || (right && point.y >= height - corner))
            code = HTBOTTOMRIGHT;
        else if (left)
            code = HTLEFT;
        else if (right)
            code = HTRIGHT;
        else if (top)
            code = HTTOP;
        else if (bottom)
            code = HTBOTTOM;
    }
    g_captionHit = code;
    const int hovered = overButton ? code : 0;
    // Repaints only when the hovered button changes, not on each mouse move.
    if (hovered != hoveredButton_) {
        hoveredButton_ = hovered;
        if (hovered) {
            // WM_NCMOUSELEAVE arrives only on request and the request is used up by one message,
            // so it is renewed for each newly hovered button.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, hwnd(), 0};
            ::TrackMouseEvent(&track);
        }
        RepaintCaptionButtons();
    }
    return code;
}

// Returns true if a caption button press was in progress, which means that the release has been
// used up.
bool TForm::OnButtonUp() {
    const int hit = pressedButton_;
    if (!hit) return false;
    // Cleared before the capture is released, so that WM_CAPTURECHANGED does not take the release
    // for a lost press.
    pressedButton_ = 0;
    if (!ButtonAllowed(hit)) {
        // A button the window does not offer does nothing; the press just ends.
        g_captionButtonState = 0;
        if (::GetCapture() == hwnd()) ::ReleaseCapture();
        RepaintCaptionButtons();
        return true;
    }
    g_captionButtonState = 1;
    RepaintCaptionButtons();
    // The capture is given up before the command runs, and the command comes last: closing can
    // destroy the window, and no member is used after it.
    if (::GetCapture() == hwnd()) ::ReleaseCapture();
    switch (hit) {
    case kHitClose: ::SendMessageW(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case kHitMaximize:
        // The maximize button doubles as restore when the window is maximized or minimized.
        if (!IsDialogStyle())
            ::SendMessageW(hwnd(), WM_SYSCOMMAND, (::IsZoomed(hwnd()) || ::IsIconic(hwnd())) ? SC_RESTORE : SC_MAXIMIZE, 0);
        break;
    case kHitMinimize:
        // There is no hidden application window here: the form itself minimizes.
        if (!IsDialogStyle()) ::SendMessageW(hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        break;
    }
    return true;
}

// The hit code in wParam comes from OnNcHitTest. Cases that return leave handled true; those that
// break reach the end, where it becomes false and the message goes on to the base class.
LRESULT TForm::OnNcMouse(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    const int hit = static_cast<int>(wParam);
    const bool onButton = hit == kHitClose || hit == kHitMaximize || hit == kHitMinimize;
    switch (message) {
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        if (onButton) {
            // A double-click counts as a press too, so fast clicks are not lost. The capture then
            // brings the release here wherever the mouse is.
            pressedButton_ = hit;
            g_captionHit = hit;
            g_captionButtonState = 2;
            RepaintCaptionButtons();
            ::SetCapture(hwnd());
            return 0;
        }
        if (hit == kHitIcon) {
            // Double-clicking the icon closes the form; a single click opens the menu below it.
            if (message == WM_NCLBUTTONDBLCLK) {
                ::SendMessageW(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
            } else {
                RECT window{};
                ::GetWindowRect(hwnd(), &window);
                // If the window hangs over the left edge, at -40 for instance, the menu opens at x
                // = 0.
                PopupSystemMenu({std::max<LONG>(0, window.left), window.top + 25});
            }
            return 0;
        }
        // A maximized window cannot be dragged by its caption. The double-click is let through, so
        // the system can still restore the window.
        if (hit == kHitCaption && message == WM_NCLBUTTONDOWN && ::IsZoomed(hwnd())) return 0;
        break;
    case WM_NCLBUTTONUP:
        if (OnButtonUp()) return 0;
        break;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
        if (hit == kHitIcon || hit == kHitCaption) {
            PopupSystemMenu({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}, true);
            return 0;
        }
        break;
    case WM_NCMOUSEMOVE:
    case WM_NCMOUSEHOVER:
        // The system must not track (or draw) its own buttons under ours.
        if (onButton || hit == kHitIcon) return 0;
        break;
    case WM_NCRBUTTONUP:
        // The system would follow with its own, unskinned window menu.
        if (hit == kHitIcon || hit == kHitCaption) return 0;
        break;
    case WM_NCMOUSELEAVE:
        // During a press the capture decides, so leaving the caption does not clear the state.
        if (hoveredButton_ && !pressedButton_) {
            hoveredButton_ = 0;
            g_captionButtonState = 0;
            RepaintCaptionButtons();
        }
        break;
    }
    handled = false;
    return 0;
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Without the skin the system draws its own frame; only the font and the fixed size are still
    // handled here.
    if (!SkinActive()) {
        if (message == WM_SETFONT) {
            // A plain window class keeps no font of its own, so the handle is remembered for
            // WM_GETFONT.
            font_ = reinterpret_cast<HFONT>(wParam);
            return 0;
        }
        if (message == WM_GETFONT) return reinterpret_cast<LRESULT>(font_);
        if (message == WM_GETMINMAXINFO && fixedWidth_ > 0) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = info->ptMaxTrackSize = {fixedWidth_, fixedHeight_};
            return 0;
        }
        return ui::Window::HandleMessage(message, wParam, lParam);
    }
    switch (message) {
    case WM_NCCALCSIZE: return OnNcCalcSize(wParam, lParam);
    case WM_SETFONT:
        font_ = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam)) Invalidate(true);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
    case WM_NCHITTEST: return OnNcHitTest(wParam, lParam);
    case WM_NCPAINT: PaintFrame(); return 0;
    case kNcUahDrawCaption:
    case kNcUahDrawFrame:
        // Themed Windows draws its own caption and frame on these; ours stand.
        return 0;
    // The default handling would draw the system's caption. TRUE lets the change of activation go
    // ahead.
    case WM_NCACTIVATE: PaintFrame(); return TRUE;
    case WM_PAINT: {
        const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
        PaintFrame();
        return result;
    }
    case WM_SETTEXT:
    case WM_SETICON: {
        // The default handling stores the new text or icon but may also draw the system's caption,
        // so the frame is painted after it.
        const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
        PaintFrame();
        return result;
    }
    case WM_SIZE: {
        const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
        UpdateRegion();
        return result;
    }
    case WM_EXITSIZEMOVE: UpdateRegion(); break;
    case WM_SHOWWINDOW:
        if (wParam) SetCaptionHit(kHitClient);
        break;
    case WM_GETMINMAXINFO:
        if (fixedWidth_ > 0 && fixedHeight_ > 0) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // Equal minimum and maximum sizes keep the user from resizing the form.
            info->ptMinTrackSize = info->ptMaxTrackSize = {fixedWidth_, fixedHeight_};
            return 0;
        }
        break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCRBUTTONUP:
    case WM_NCMOUSEMOVE:
    case WM_NCMOUSEHOVER:
    case WM_NCMOUSELEAVE: {
        bool handled = false;
        const LRESULT result = OnNcMouse(message, wParam, lParam, handled);
        // Unhandled messages leave the switch and reach the base class at the end.
        if (handled) return result;
        break;
    }
    case WM_LBUTTONUP:
        // While the mouse is captured, the release of a caption button arrives as a client message
        // and not as WM_NCLBUTTONUP.
        if (OnButtonUp()) return 0;
        break;
    case WM_CAPTURECHANGED:
        // Another window took the capture, so the press ends without a command. OnButtonUp has
        // already cleared pressedButton_ when it releases the capture itself.
        if (pressedButton_ && reinterpret_cast<HWND>(lParam) != hwnd()) {
            pressedButton_ = 0;
            g_captionButtonState = 0;
            RepaintCaptionButtons();
        }
        break;
    case WM_SYSCHAR: {
        // Any Alt+key that reaches the form opens the system menu, as a click on the icon.
        g_captionHit = kHitIcon;
        RECT window{};
        ::GetWindowRect(hwnd(), &window);
        ::SendMessageW(hwnd(), WM_NCLBUTTONDOWN, kHitIcon, MAKELPARAM(window.left + 5, window.top + 5));
        return 0;
    }
    case WM_SYSCOMMAND:
        // The system's own (unskinned) window menu never shows.
        if ((wParam & 0xFFF0) == SC_KEYMENU || (wParam & 0xFFF0) == SC_MOUSEMENU) return 0;
        break;
    case WM_MEASUREITEM:
        // A false result means that the item is not a skin menu item, and the message takes the
        // normal route.
        if (MeasureSkinMenuItem(hwnd(), *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) return TRUE;
        break;
    case WM_DRAWITEM:
        if (DrawSkinMenuItem(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam))) return TRUE;
        break;
    }
    return ui::Window::HandleMessage(message, wParam, lParam);
}

// Returning true consumes the message, so it is not dispatched to the focused control.
bool TForm::PreTranslateMessage(MSG& msg) {
    HWND self = hwnd();
    if (self && (msg.hwnd == self || ::IsChild(self, msg.hwnd))) {
        TMyFlatButton* current = CurrentFlatButton();
        // The current button is shared by all forms, so it must be a child of this one, and it may
        // have been disabled or hidden since it was pressed.
        const bool currentHere = current && current->hwnd() && ::IsChild(self, current->hwnd()) &&
                                 current->Enabled() && current->Visible();
        switch (msg.message) {
        case WM_KEYDOWN:
            // Esc closes the form through WM_CLOSE, so a close handler still has its say.
            if (msg.wParam == VK_ESCAPE && !FocusWants(msg, DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) {
                ::SendMessageW(self, WM_CLOSE, 0, 0);
                return true;
            }
            if (msg.wParam == VK_RETURN && currentHere && !FocusWants(msg, DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) {
                current->Click();
                return true;
            }
            break;
        case WM_KEYUP:
            // Space clicks on release and Enter on key down, as with standard buttons. A control
            // that takes characters keeps its spaces.
            if (msg.wParam == VK_SPACE && currentHere && !FocusWants(msg, DLGC_WANTCHARS | DLGC_WANTALLKEYS)) {
                current->Click();
                return true;
            }
            break;
        case WM_SYSCHAR:
        case WM_CHAR: {
            // A plain letter works as an accelerator only if the focused control does not want
            // characters, so typing into an edit box clicks nothing. Alt+letter arrives as
            // WM_SYSCHAR and skips this test.
            if (msg.message == WM_CHAR && FocusWants(msg, DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
            FindAccelerator find{static_cast<wchar_t>(msg.wParam)};
            ::EnumChildWindows(self, &FindAcceleratorProc, reinterpret_cast<LPARAM>(&find));
            // With no match the key is passed on; an Alt+key that then reaches the form's own
            // window opens the system menu in HandleMessage.
            if (find.found) {
                find.found->Click();
                return true;
            }
            break;
        }
        }
    }
    return ui::Window::PreTranslateMessage(msg);
}

}  // namespace kestrel::skin
