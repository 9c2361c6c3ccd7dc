/*
 * Draws a clickable child window as a check box, a radio button or a flat face, chosen by
 * showEffectMode. Messages enter at HandleMessage, which changes pressed_, buttonState_ and down_
 * and invalidates; the next WM_PAINT draws that state off-screen and copies it over. A press that
 * is released inside runs through OnLeftUp to Click, which the form's keyboard handling calls too.
 * Hover is tracked for one button at a time through a shared timer and pointer without locks, so
 * the buttons belong on one UI thread. Group and radio exclusivity comes from enumerating sibling
 * windows, not from stored lists.
 */
#include "skin/flat_button.h"

#include <algorithm>
#include <memory>

#include "platform/handle.h"
#include "skin/form.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel::skin {

namespace {

// One hover timer for all flat buttons: created with the first button, freed
// with the last; it watches the button the mouse last moved over.
int g_buttonCount = 0;
std::unique_ptr<ui::Timer> g_hoverTimer;
// Not owned. The destructor and WM_NCDESTROY clear it, so that a tick does not reach a button that
// is gone.
TMyFlatButton* g_watched = nullptr;

// Ends a hover by polling: while the cursor is still on the watched button the tick returns early
// and the timer keeps running.
void HoverTick() {
    if (g_watched) {
        TMyFlatButton* watched = g_watched;
        POINT cursor{};
        ::GetCursorPos(&cursor);
        RECT rect{};
        ::GetWindowRect(watched->hwnd(), &rect);
        // The rectangle alone is not enough, because another window may cover the button at that
        // point.
        if (::PtInRect(&rect, cursor) && ::WindowFromPoint(cursor) == watched->hwnd()) return;
        g_watched = nullptr;
        watched->LeaveHover();
    }
    // Reached when nothing is watched or the hover has just ended; the next WM_MOUSEMOVE on an
    // unwatched button starts the timer again.
    if (g_hoverTimer) g_hoverTimer->Stop();
}

// Moves each channel by a percentage of its distance to 255, in whole numbers: 200 at 10 percent
// gives 200 + 55 * 10 / 100 = 205. White stays white.
COLORREF Lighten(COLORREF c, int percent) {
    auto up = [percent](int v) { return std::clamp(v + (255 - v) * percent / 100, 0, 255); };
    return RGB(up(GetRValue(c)), up(GetGValue(c)), up(GetBValue(c)));
}
// Scales each channel towards 0: 240 at 10 percent gives 216. The clamp catches percentages above
// 100, which would turn a channel negative.
COLORREF Darken(COLORREF c, int percent) {
    auto down = [percent](int v) { return std::clamp(v * (100 - percent) / 100, 0, 255); };
    return RGB(down(GetRValue(c)), down(GetGValue(c)), down(GetBValue(c)));
}

// Asks the nearest ancestor that is a ColorSource and falls back to the system button face if
// there is none.
COLORREF ParentColor(HWND hwnd) {
    for (HWND parent = ::GetParent(hwnd); parent; parent = ::GetParent(parent)) {
        if (auto* source = dynamic_cast<ColorSource*>(ui::Window::FromHandle(parent))) return source->BackgroundColor();
        // A window without WS_CHILD is the last one asked: GetParent would return its owner next,
        // and an owner does not lie behind the button.
        if (!(::GetWindowLongPtrW(parent, GWL_STYLE) & WS_CHILD)) break;
    }
    return ::GetSysColor(COLOR_BTNFACE);
}

// Travels through the LPARAM of EnumChildWindows. It can live on SetDown's stack because the
// enumeration finishes before that call returns.
struct GroupScan {
    TMyFlatButton* self;
    bool allowAllUp;
};

// EnumChildWindows also visits nested children, so the parents are compared to keep to real
// siblings. SetDown(false) starts no scan of its own, so this does not recurse.
BOOL CALLBACK RaiseGroup(HWND child, LPARAM data) {
    auto* scan = reinterpret_cast<GroupScan*>(data);
    auto* other = dynamic_cast<TMyFlatButton*>(ui::Window::FromHandle(child));
    if (other && other != scan->self && ::GetParent(child) == ::GetParent(scan->self->hwnd()) &&
        other->GroupIndex == scan->self->GroupIndex) {
        // The whole group takes over the setting of the button that was just lowered.
        other->AllowAllUp = scan->allowAllUp;
        if (other->Down()) other->SetDown(false);
    }
    return TRUE;
}

// All radio buttons under one parent form a single set; GroupIndex plays no part here.
// SetChecked(false) does not enumerate again.
BOOL CALLBACK UncheckRadios(HWND child, LPARAM data) {
    auto* self = reinterpret_cast<TMyFlatButton*>(data);
    auto* other = dynamic_cast<TMyFlatButton*>(ui::Window::FromHandle(child));
    if (other && other != self && ::GetParent(child) == ::GetParent(self->hwnd()) &&
        other->showEffectMode == ShowEffectMode::smRadioCheck && other->Checked())
        other->SetChecked(false);
    return TRUE;
}

}  // namespace

TMyFlatButton::TMyFlatButton() {
    // Objects are counted, not windows, so the timer exists from the first constructor to the last
    // destructor whether or not Create was called.
    if (g_buttonCount++ == 0) g_hoverTimer = std::make_unique<ui::Timer>(kFlatHoverTimerMs, &HoverTick);
}

TMyFlatButton::~TMyFlatButton() {
    // The form's key handling dereferences the current button, so the pointer must be dropped
    // before the object goes.
    if (CurrentFlatButton() == this) SetCurrentFlatButton(nullptr);
    if (g_watched == this) g_watched = nullptr;
    if (--g_buttonCount == 0) g_hoverTimer.reset();
}

bool TMyFlatButton::Create(HWND parent, const std::wstring& caption, int x, int y, int width, int height, int id) {
    ui::WindowParams params =
        ui::ChildWindowParams(parent, x, y, width, height, id,
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    params.title = caption;
    // Without this class style Windows sends no WM_LBUTTONDBLCLK and OnDblClick would never fire.
    params.classStyle = CS_DBLCLKS;
    KeepFont(font_);
    if (!ui::Window::Create(L"KestrelFlatButton", params)) return false;
    SetFont(FontOf(parent), false);
    return true;
}

// The parent is asked on each call and its colour is not stored, so a change there shows at the
// next paint. Before the window exists there is no parent to ask and color_ is returned.
COLORREF TMyFlatButton::Color() const { return colorSet_ || !hwnd() ? color_ : ParentColor(hwnd()); }

void TMyFlatButton::SetColor(COLORREF color) {
    color_ = color;
    colorSet_ = true;
    Invalidate();
}

// The derived colours follow Color(), and so the parent. With the default percentages a face
// channel of 240 gives 241 when hovered, 216 when down and 120 for the border.
COLORREF TMyFlatButton::EffectiveFocused() const { return UseAdvColors ? Lighten(Color(), AdvColorFocused) : ColorFocused; }
COLORREF TMyFlatButton::EffectiveDown() const { return UseAdvColors ? Darken(Color(), AdvColorDown) : ColorDown; }
COLORREF TMyFlatButton::EffectiveBorder() const { return UseAdvColors ? Darken(Color(), AdvColorBorder) : ColorBorder; }

// Lowering a button raises its group, but raising one picks no replacement. The AllowAllUp rule is
// applied in OnLeftUp only, so code can leave a whole group up.
void TMyFlatButton::SetDown(bool down) {
    if (down == down_) return;
    down_ = down;
    if (down && GroupIndex != 0 && hwnd()) {
        GroupScan scan{this, AllowAllUp};
        ::EnumChildWindows(::GetParent(hwnd()), &RaiseGroup, reinterpret_cast<LPARAM>(&scan));
    }
    Invalidate();
}

void TMyFlatButton::SetChecked(bool checked) {
    checked_ = checked;
    if (checked && showEffectMode == ShowEffectMode::smRadioCheck && hwnd())
        ::EnumChildWindows(::GetParent(hwnd()), &UncheckRadios, reinterpret_cast<LPARAM>(this));
    Invalidate();
}

// Frames are taken as square, so their number is width divided by height: 64 x 16 gives 4. A strip
// of 24 x 16 (not a multiple) or 80 x 16 (5 frames) counts as one frame.
void TMyFlatButton::SetGlyph(HBITMAP strip) {
    glyph_ = strip;
    numGlyphs_ = 1;
    BITMAP info{};
    if (strip && ::GetObjectW(strip, sizeof info, &info) && info.bmHeight > 0 && info.bmWidth % info.bmHeight == 0) {
        const int frames = info.bmWidth / info.bmHeight;
        if (frames >= 1 && frames <= 4) numGlyphs_ = frames;
    }
    Invalidate();
}

void TMyFlatButton::SetEnabled(bool enabled) {
    // Hover ends first, so that the button does not come back with a hovered look when it is
    // enabled again.
    if (!enabled) LeaveHover();
    Enable(enabled);
    Invalidate();
}

void TMyFlatButton::SetCaption(const std::wstring& caption) {
    SetText(caption);
    Invalidate();
}

void TMyFlatButton::SetSecondLine(const std::wstring& text) {
    // Text that is set repeatedly without a change costs no repaint.
    if (text == secondLine_) return;
    secondLine_ = text;
    Invalidate();
}

// "&&" stands for a literal ampersand and is skipped as a pair, so "Save && E&xit" yields 'x'. The
// loop stops one short of the end, so a trailing "&" yields nothing. The letter's case is kept;
// the form's search folds it.
wchar_t TMyFlatButton::Accelerator() const {
    const std::wstring caption = Text();
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != L'&') continue;
        if (caption[i + 1] == L'&') {
            ++i;
            continue;
        }
        return caption[i + 1];
    }
    return 0;
}

// Does not test Enabled itself, so a caller must. The check state changes before OnClick, so the
// handler reads the new value.
void TMyFlatButton::Click() {
    if (ModalResult != 0 && hwnd()) {
        // The form may be several parents up, hence the root window; the result is passed on only
        // while that form runs modally.
        if (ui::Window* form = ui::Window::FromHandle(::GetAncestor(hwnd(), GA_ROOT)); form && form->InModal())
            form->EndModal(ModalResult);
    }
    // A click can only turn a radio button on. In the other modes, plain flat buttons included, it
    // toggles checked_.
    if (showEffectMode == ShowEffectMode::smRadioCheck)
        SetChecked(true);
    else
        SetChecked(!checked_);
    if (OnClick) {
        auto handler = OnClick;   // the handler may destroy this button
        handler(*this);
    }
}

bool TMyFlatButton::MouseInside() const {
    if (!hwnd()) return false;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    RECT rect{};
    ::GetWindowRect(hwnd(), &rect);
    return ::PtInRect(&rect, cursor) != FALSE;
}

void TMyFlatButton::EnterHover() {
    // A pressed button (2) keeps its state while the mouse is held, so hover does not replace the
    // pressed look.
    if (buttonState_ == 0) buttonState_ = 1;
    Invalidate();
    if (OnMouseEnter) OnMouseEnter(*this);
}

void TMyFlatButton::LeaveHover() {
    if (g_watched == this) g_watched = nullptr;
    // Only a hovered state is reset; a button still held down stays pressed when the cursor is
    // dragged off it.
    if (buttonState_ == 1) {
        buttonState_ = 0;
        Invalidate();
    }
    if (OnMouseLeave) OnMouseLeave(*this);
}

void TMyFlatButton::OnLeftDown() {
    // From now on Enter and Space in the form act on this button, although it does not hold the
    // focus.
    SetCurrentFlatButton(this);
    pressed_ = true;
    // A lowered group button keeps its state, as it already has the down look.
    if (!down_) buttonState_ = 2;
    Invalidate();
    // The capture taken next brings the release here even when the cursor has left the button,
    // which lets OnLeftUp tell a click from a cancelled press.
    if (HWND parent = ::GetParent(hwnd())) ::SetFocus(parent);
    ::SetCapture(hwnd());
}

void TMyFlatButton::OnLeftUp(POINT point) {
    // Must come before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that handler would
    // otherwise see a press being lost.
    pressed_ = false;
    if (::GetCapture() == hwnd()) ::ReleaseCapture();
    RECT client = ClientRect();
    const bool inside = ::PtInRect(&client, point) != FALSE;
    if (GroupIndex == 0) {
        buttonState_ = 0;
    } else {
        buttonState_ = 0;
        // A release on a raised group button lowers it. On a lowered one it raises it only with
        // AllowAllUp; otherwise the group keeps its selection.
        if (inside) {
            if (!down_)
                SetDown(true);
            else if (AllowAllUp)
                SetDown(false);
        }
    }
    Invalidate();
    // A release outside cancels the click and ends the hover at once, without waiting for the
    // timer.
    if (inside)
        Click();
    else
        LeaveHover();
}

LRESULT TMyFlatButton::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The casts keep the sign: with the mouse captured, positions left of or above the button are
    // negative.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    // Reports the background as erased; each paint covers the whole client area anyway.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintClient([this](HDC dc) { Paint(dc); });
    case WM_MOUSEMOVE:
        if (g_watched != this) {
            // The previous button leaves its hover now, not at the next tick, so two buttons are
            // not lit together.
            if (g_watched) g_watched->LeaveHover();
            g_watched = this;
            if (g_hoverTimer) {
                g_hoverTimer->Stop();
                g_hoverTimer->Start();
            }
            EnterHover();
        }
        if (OnMouseMove) OnMouseMove(*this, message, point);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!Enabled()) return 0;
        // On a lowered button the double-click handler replaces the second press, and the release
        // that follows finds pressed_ false and is ignored. In other cases a double-click counts
        // as another press, so fast clicking loses none.
        if (message == WM_LBUTTONDBLCLK && down_ && OnDblClick) {
            auto handler = OnDblClick;
            handler(*this);
            return 0;
        }
        OnLeftDown();
        if (OnMouseDown) OnMouseDown(*this, message, point);
        return 0;
    case WM_LBUTTONUP:
        if (pressed_) {
            auto mouseUp = OnMouseUp;
            OnLeftUp(point);   // may end in a click that destroys this button
            if (mouseUp) mouseUp(*this, message, point);
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture, so the press is dropped without a click.
        if (pressed_ && reinterpret_cast<HWND>(lParam) != hwnd()) {
            pressed_ = false;
            buttonState_ = 0;
            Invalidate();
        }
        return 0;
    case WM_ENABLE:
        // Covers callers that use EnableWindow directly and not SetEnabled.
        if (!wParam) LeaveHover();
        Invalidate();
        return 0;
    case WM_SETTEXT: {
        // The base class stores the new text first, so that the repaint reads it.
        const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
        Invalidate();
        return result;
    }
    case WM_NCDESTROY:
        // The window can go before the object does, so the shared pointers are dropped here as
        // well as in the destructor.
        if (CurrentFlatButton() == this) SetCurrentFlatButton(nullptr);
        if (g_watched == this) g_watched = nullptr;
        break;
    }
    return ui::Window::HandleMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Painting

void TMyFlatButton::Paint(HDC target) {
    // Off-screen first, so that hover changes never flicker.
    PaintBuffered(hwnd(), target, [this](HDC dc, const RECT& client) {
        switch (showEffectMode) {
        case ShowEffectMode::smCheckBox: PaintCheckBox(dc, client); break;
        case ShowEffectMode::smRadioCheck: PaintRadio(dc, client); break;
        default: PaintFlat(dc, client); break;
        }
    });
}

// Uses only the enabled and checked states; hover and press do not change the look in this mode.
void TMyFlatButton::PaintCheckBox(HDC dc, const RECT& client) {
    // The parent's colour behind everything, the face colour unless transparent.
    FillSolid(dc, client, transparentMode == TransparentMode::tmAlways ? ParentColor(hwnd()) : Color());
    const bool enabled = Enabled();
    FrameSolid(dc, {2, 4, 15, 13}, enabled ? kCheckBoxFrame : kDisabledGrey);
    if (checked_) {
        // Top rows of seven columns, each one pixel wide and two high, starting at x = 4: the tick
        // falls to row 10 at x = 6 and climbs to row 6 at x = 10.
        const int starts[] = {8, 9, 10, 9, 8, 7, 6};
        for (int i = 0; i < 7; ++i) FillSolid(dc, {4 + i, starts[i], 5 + i, starts[i] + 2}, kCheckTick);
    }
    ::SetTextColor(dc, enabled ? FontColor : kDisabledText);
    // DT_NOPREFIX is not passed, so DrawText shows "&x" as an underlined x, in step with
    // Accelerator().
    const std::wstring caption = Text();
    RECT text{18, 3, client.right, client.bottom};
    ::DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_NOCLIP);
}

void TMyFlatButton::PaintRadio(HDC dc, const RECT& client) {
    FillSolid(dc, client, transparentMode == TransparentMode::tmAlways ? ParentColor(hwnd()) : Color());
    const bool enabled = Enabled();
    {
        // The guards are declared after the pen and so end before it; a GDI object must not be
        // deleted while it is selected into a DC.
        UniqueGdiObject pen(::CreatePen(PS_SOLID, 1, enabled ? kRadioCircle : kDisabledGrey));
        SelectGuard keepPen(dc, pen.get());
        SelectGuard keepBrush(dc, ::GetStockObject(NULL_BRUSH));
        ::Ellipse(dc, 3, 3, 17, 17);
    }
    // The dot spans 7 to 13 inside a circle spanning 3 to 17, so both are centred on 10.
    if (checked_) {
        UniqueGdiObject brush(::CreateSolidBrush(RGB(0, 0, 255)));
        UniqueGdiObject pen(::CreatePen(PS_SOLID, 1, RGB(0, 0, 255)));
        SelectGuard keepPen(dc, pen.get());
        SelectGuard keepBrush(dc, brush.get());
        ::Ellipse(dc, 7, 7, 13, 13);
    }
    ::SetTextColor(dc, enabled ? FontColor : kDisabledText);
    const std::wstring caption = Text();
    RECT text{22, 3, client.right, client.bottom};
    ::DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_NOCLIP);
}

void TMyFlatButton::PaintFlat(HDC dc, const RECT& client) {
    const bool enabled = Enabled();
    const bool hovered = enabled && buttonState_ == 1;
    // Hover wins over a lowered button for face and frame, so pressedLook leaves out state 1.
    // downLook ignores hover and keeps the contents shifted.
    const bool pressedLook = enabled && (buttonState_ == 2 || (down_ && buttonState_ != 1));
    const bool downLook = enabled && (buttonState_ == 2 || down_);

    // 1. Face.
    bool fill = true;
    if (transparentMode == TransparentMode::tmAlways) fill = false;
    // In this mode the button's own face shows only under the mouse; otherwise the parent's colour
    // shows through.
    if (transparentMode == TransparentMode::tmNotFocused) fill = hovered;
    COLORREF face = Color();
    if (hovered)
        face = EffectiveFocused();
    else if (pressedLook)
        face = EffectiveDown();
    FillSolid(dc, client, fill ? face : ParentColor(hwnd()));
    if (ColorView) {
        // A strip of 56 rows sweeping the hues, squeezed into the face.
        const int rows = 56;
        for (int row = 0; row < rows; ++row) {
            // The hue runs from 0 to just under 6, and its whole part picks the sector. Row 14
            // gives 1.5: sector 1 with rise 127, so r = 128, g = 255, b = 0.
            const double hue = row * 6.0 / rows;
            const int sector = static_cast<int>(hue);
            const int rise = static_cast<int>((hue - sector) * 255);
            int r = 0, g = 0, b = 0;
            switch (sector) {
            case 0: r = 255; g = rise; break;
            case 1: r = 255 - rise; g = 255; break;
            case 2: g = 255; b = rise; break;
            case 3: g = 255 - rise; b = 255; break;
            case 4: r = rise; b = 255; break;
            default: r = 255; b = 255 - rise; break;
            }
            // Each row ends where the next begins, so scaling leaves no gaps. At a height of 25,
            // rows 0 and 1 come out empty and are skipped, and row 2 fills the first pixel line.
            const int top = client.bottom * row / rows, bottom = client.bottom * (row + 1) / rows;
            if (bottom > top) FillSolid(dc, {2, top, client.right - 2, bottom}, RGB(r, g, b));
        }
    }

    // 2. Frame, its corners cut by Diff pixels.
    COLORREF topLeft = EffectiveBorder(), bottomRight = EffectiveBorder();
    // Highlight at the top left looks raised, and the swapped pair looks sunken. A disabled button
    // keeps the plain border on all sides.
    if (hovered) {
        topLeft = ColorHighLight;
        bottomRight = ColorShadow;
    } else if (pressedLook || (enabled && down_)) {
        topLeft = ColorShadow;
        bottomRight = ColorHighLight;
    }
    // With Diff 3 and a width of 25 the top edge runs from 3 to 22. A negative Diff counts as 0.
    const int w = client.right, h = client.bottom, d = std::max(0, Diff);
    FillSolid(dc, {d, 0, w - d, 1}, topLeft);
    FillSolid(dc, {0, d, 1, h - d}, topLeft);
    FillSolid(dc, {d, h - 1, w - d, h}, bottomRight);
    FillSolid(dc, {w - 1, d, w, h - d}, bottomRight);

    // 3. Picture and 4. caption, placed together.
    // The second line joins the caption as its own centred line.
    const std::wstring caption = secondLine_.empty() ? Text() : Text() + L"\n" + secondLine_;
    SIZE textSize{0, 0};
    // Used for both measuring and drawing, so that the lines break alike. DT_SINGLELINE would
    // ignore the line break before the second line, so it is used only without one.
    const UINT lineFlags = WordBreak ? (DT_WORDBREAK | DT_CENTER) : secondLine_.empty() ? DT_SINGLELINE : DT_CENTER;
    if (!caption.empty()) {
        RECT measure{0, 0, WordBreak ? std::max(1, w - 6) : 0, 0};
        ::DrawTextW(dc, caption.c_str(), -1, &measure, DT_CALCRECT | lineFlags);
        textSize = {measure.right, measure.bottom};
    }
    SIZE glyphSize{0, 0};
    BITMAP info{};
    if (glyph_ && ::GetObjectW(glyph_, sizeof info, &info)) glyphSize = {info.bmWidth / numGlyphs_, info.bmHeight};
    const bool both = glyphSize.cx > 0 && textSize.cx > 0;
    // The gap counts only when there are both a picture and a text, otherwise a lone item would
    // sit off centre.
    const int spacing = both ? Spacing : 0;
    const bool vertical = Layout == ButtonLayout::blGlyphTop || Layout == ButtonLayout::blGlyphBottom;
    const int totalW = vertical ? std::max(glyphSize.cx, textSize.cx) : glyphSize.cx + spacing + textSize.cx;
    const int totalH = vertical ? glyphSize.cy + spacing + textSize.cy : std::max(glyphSize.cy, textSize.cy);
    // A Margin of 0 or more fixes the start along the layout's direction; -1 centres. The other
    // direction is centred in both cases: a 16 pixel picture alone in a width of 25 starts at 4.
    int left = Margin >= 0 && !vertical ? Margin : (w - totalW) / 2;
    int top = Margin >= 0 && vertical ? Margin : (h - totalH) / 2;
    const int shift = downLook ? 1 : 0;
    left += shift;
    top += shift;
    POINT glyphAt{}, textAt{};
    // Picture and text form one block at left, top, with the smaller one centred across it. For
    // blGlyphTop with a 16 x 16 picture, a 30 x 13 text and spacing 4, the picture sits at left +
    // 7 and the text at top + 20.
    switch (Layout) {
    case ButtonLayout::blGlyphLeft:
        glyphAt = {left, top + (totalH - glyphSize.cy) / 2};
        textAt = {left + glyphSize.cx + spacing, top + (totalH - textSize.cy) / 2};
        break;
    case ButtonLayout::blGlyphRight:
        textAt = {left, top + (totalH - textSize.cy) / 2};
        glyphAt = {left + textSize.cx + spacing, top + (totalH - glyphSize.cy) / 2};
        break;
    case ButtonLayout::blGlyphTop:
        glyphAt = {left + (totalW - glyphSize.cx) / 2, top};
        textAt = {left + (totalW - textSize.cx) / 2, top + glyphSize.cy + spacing};
        break;
    case ButtonLayout::blGlyphBottom:
        textAt = {left + (totalW - textSize.cx) / 2, top};
        glyphAt = {left + (totalW - glyphSize.cx) / 2, top + textSize.cy + spacing};
        break;
    }

    if (glyphSize.cx > 0) {
        int frame = 0;
        if (!enabled) frame = 1;
        else if (buttonState_ == 2) frame = 2;
        else if (down_) frame = 3;
        // A strip without the wanted frame falls back to the normal one, except that three frames
        // reuse the pressed picture for a lowered button.
        if (frame >= numGlyphs_) frame = (frame == 3 && numGlyphs_ == 3) ? 2 : 0;
        HDC source = ::CreateCompatibleDC(dc);
        {
            SelectGuard keep(source, glyph_);
            // The bottom left pixel of each frame names its transparent colour, so the artwork
            // must keep background there.
            const COLORREF transparent = ::GetPixel(source, frame * glyphSize.cx, glyphSize.cy - 1);
            ::TransparentBlt(dc, glyphAt.x, glyphAt.y, glyphSize.cx, glyphSize.cy, source, frame * glyphSize.cx, 0,
                             glyphSize.cx, glyphSize.cy, transparent);
        }
        ::DeleteDC(source);
    }
    if (!caption.empty()) {
        auto draw = [&](int dx, int dy, COLORREF color) {
            ::SetTextColor(dc, color);
            RECT r{textAt.x + dx, textAt.y + dy, textAt.x + dx + textSize.cx, textAt.y + dy + textSize.cy};
            ::DrawTextW(dc, caption.c_str(), -1, &r, lineFlags | DT_NOCLIP);
        };
        if (!enabled) {
            // A light copy one pixel down and right under the grey text gives the engraved look of
            // a disabled caption.
            draw(1, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
            draw(0, 0, ::GetSysColor(COLOR_BTNSHADOW));
        } else {
            const COLORREF back = FontBkColor == CLR_INVALID ? FontColor : FontBkColor;
            // Each nonzero offset adds a copy behind the text, giving an outline or a shadow. The
            // caption itself is drawn last so that it stays on top.
            if (FontBkLeft) draw(-FontBkLeft, 0, back);
            if (FontBkTop) draw(0, -FontBkTop, back);
            if (FontBkRight) draw(FontBkRight, 0, back);
            if (FontBkBottom) draw(0, FontBkBottom, back);
            draw(0, 0, FontColor);
        }
    }
}

}  // namespace kestrel::skin
