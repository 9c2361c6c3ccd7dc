/*
 * Draws and runs a set of flat-styled child windows: an image, a gauge, an edit box, a tabbed page
 * control, a combo box and a date picker. The image, gauge and page control paint themselves
 * through a memory buffer, while the other three wrap system controls and replace or overdraw
 * their look. Each Create builds the window, and the text-bearing controls then take over the
 * parent's font, so the parent needs its font first. State changes store a value and invalidate,
 * and the next WM_PAINT reads that state. Notifications from controls on a page are passed up to
 * the window that holds the page control.
 */
#include "skin/controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "skin/form.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel::skin {

namespace {

// Walks up the parents and takes the colour of the nearest one that is a ColorSource. A window
// without WS_CHILD is still asked, but the walk ends there, because GetParent on a popup returns
// its owner, whose colour has nothing to do with this control.
COLORREF InheritedColor(HWND hwnd) {
    for (HWND parent = ::GetParent(hwnd); parent; parent = ::GetParent(parent)) {
        if (auto* source = dynamic_cast<ColorSource*>(ui::Window::FromHandle(parent))) return source->BackgroundColor();
        if (!(::GetWindowLongPtrW(parent, GWL_STYLE) & WS_CHILD)) break;
    }
    return ::GetSysColor(COLOR_BTNFACE);
}

// A page of the page control: a plain child window in the inherited colour.
class SkinPage : public ui::Window {
public:
    bool Create(HWND parent, const RECT& bounds) {
        // WS_VISIBLE is left out on purpose: a page stays hidden until SetActivePage shows it, so
        // adding a page never covers the current one.
        const ui::WindowParams params =
            ui::ChildWindowParams(parent, bounds.left, bounds.top, bounds.right - bounds.left,
                                  bounds.bottom - bounds.top, 0, WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
        // The handlers are set before the window is created, so they are in place for messages
        // that arrive during creation.
        On(WM_ERASEBKGND, [this](WPARAM wParam, LPARAM) -> LRESULT {
            FillSolid(reinterpret_cast<HDC>(wParam), ClientRect(), InheritedColor(hwnd()));
            return 1;
        });
        KeepFont(font_, false);
        // Notifications of the page's controls go to the window that holds the page control.
        On(WM_COMMAND, [this](WPARAM w, LPARAM l) -> LRESULT { return Forward(WM_COMMAND, w, l); });
        On(WM_NOTIFY, [this](WPARAM w, LPARAM l) -> LRESULT { return Forward(WM_NOTIFY, w, l); });
        return ui::Window::Create(L"KestrelSkinPage", params);
    }

private:
    // The page's parent is the page control and the parent of that is the receiver, so the message
    // skips the page control's own handler. The receiver's result is handed back because some
    // WM_NOTIFY codes use it as an answer; with no receiver the result is 0.
    LRESULT Forward(UINT message, WPARAM w, LPARAM l) {
        HWND control = ::GetParent(hwnd());
        HWND target = control ? ::GetParent(control) : nullptr;
        return target ? ::SendMessageW(target, message, w, l) : 0;
    }
    HFONT font_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Image

bool TSkinImage::Create(HWND parent, int x, int y, int width, int height, int id) {
    const ui::WindowParams params = ui::ChildWindowParams(parent, x, y, width, height, id, WS_CHILD | WS_VISIBLE);
    // The lambdas look at OnMouseEnter and OnMouseLeave when the event happens, so these can be
    // assigned or changed after Create.
    TrackHover(
        inside_, [this] { if (OnMouseEnter) OnMouseEnter(*this); }, [this] { if (OnMouseLeave) OnMouseLeave(*this); });
    return ui::Window::Create(L"KestrelSkinImage", params);
}

// Only the handle is kept, so the caller must keep the bitmap alive while it is set here. A bitmap
// wins over an icon in WM_PAINT; pass null to let the icon show.
void TSkinImage::SetBitmap(HBITMAP bitmap) {
    bitmap_ = bitmap;
    Invalidate();
}

void TSkinImage::SetIcon(HICON icon) {
    icon_ = icon;
    Invalidate();
}

LRESULT TSkinImage::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // Reporting the background as erased avoids flicker, since WM_PAINT fills the whole client
    // area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
        return PaintClientBuffered(*this, [this](HDC memory, const RECT& client) {
            // The fill comes first because an unstretched image may leave part of the area
            // uncovered and an icon may have transparent parts. Without Stretch the icon is drawn
            // with size 0, which DrawIconEx takes as the icon's own size.
            FillSolid(memory, client, InheritedColor(hwnd()));
            if (bitmap_) {
                BITMAP info{};
                ::GetObjectW(bitmap_, sizeof info, &info);
                HDC source = ::CreateCompatibleDC(memory);
                {
                    // The inner block ends before DeleteDC, so the guard puts the old bitmap back
                    // while the DC still exists.
                    SelectGuard keep(source, bitmap_);
                    if (Stretch)
                        ::StretchBlt(memory, 0, 0, client.right, client.bottom, source, 0, 0, info.bmWidth,
                                     info.bmHeight, SRCCOPY);
                    else
                        ::BitBlt(memory, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
                }
                ::DeleteDC(source);
            } else if (icon_) {
                ::DrawIconEx(memory, 0, 0, icon_, Stretch ? client.right : 0, Stretch ? client.bottom : 0, 0,
                             nullptr, DI_NORMAL);
            }
        });
    case WM_LBUTTONUP:
        if (OnClick) {
            // Calling a copy keeps the callable alive if the handler assigns a new OnClick while
            // it runs.
            auto handler = OnClick;
            handler(*this);
        }
        return 0;
    }
    return ui::Window::HandleMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Gauge

const COLORREF TSkinGauge::kRowColors[17] = {
    Rgb(0xA7BFD9), Rgb(0xB0C8E2), Rgb(0xB4CCE7), Rgb(0xB2CCE9), Rgb(0xB2CCE9), Rgb(0x9CBDDF),
    Rgb(0x8AB0D8), Rgb(0x8CB5DF), Rgb(0x98BBE3), Rgb(0x9EC1E9), Rgb(0xA7CAF1), Rgb(0xB1D5F9),
    Rgb(0xBBE0FD), Rgb(0xC4EAFE), Rgb(0xCAF1FF), Rgb(0xD2F5FE), Rgb(0xCCF8FF),
};

bool TSkinGauge::Create(HWND parent, int x, int y, int width, int height, int id) {
    // The height limit of 19 is the 17 colour rows plus the top and bottom border rows; a taller
    // gauge would have rows without a colour.
    const ui::WindowParams params =
        ui::ChildWindowParams(parent, x, y, width, std::min(height, kMaxHeight), id,
                              WS_CHILD | WS_VISIBLE);
    KeepFont(font_);
    if (!ui::Window::Create(L"KestrelSkinGauge", params)) return false;
    SetFont(FontOf(parent), false);
    return true;
}

void TSkinGauge::SetProgress(int value) {
    // std::clamp needs its lower bound not to exceed the upper one, hence the inner max: with
    // MinValue 10 and MaxValue 5 the value becomes 10.
    value = std::clamp(value, MinValue, std::max(MinValue, MaxValue));
    if (value == progress_) return;
    progress_ = value;
    Invalidate();
    // Paints at once instead of waiting for the message loop, so the bar also moves while the
    // caller is busy in a long loop on this thread.
    if (hwnd()) ::UpdateWindow(hwnd());
}

int TSkinGauge::BarWidth() const {
    const int width = ClientRect().right;
    const int span = MaxValue - MinValue;
    // An empty range would divide by zero, and a zero width would give the clamp below an upper
    // bound of -1.
    if (span <= 0 || width <= 0) return 0;
    // With a range of 0 to 100 and a width of 200, progress 50 gives 100, and progress 100 gives
    // 200, which the clamp cuts to 199.
    const int bar = static_cast<int>(std::lround(double(progress_ - MinValue) / span * width));
    return std::clamp(bar, 0, width - 1);
}

void TSkinGauge::Paint(HDC dc) {
    const RECT client = ClientRect();
    const int width = client.right, height = client.bottom;
    FillSolid(dc, client, RGB(255, 255, 255));
    FrameSolid(dc, client, ForeColor);
    // The bar runs from column 1 up to (not including) its width, so even a
    // full bar leaves the right border column alone.
    const int bar = BarWidth();
    // The second test keeps the index inside the 17 colours. A lower gauge shows just the first
    // rows of the table: at height 10 these are rows 1 to 8. A bar of 0 or 1 has no column to
    // fill, as column 0 is the border.
    for (int row = 1; row <= height - 2 && row - 1 < 17; ++row)
        if (bar > 1) FillSolid(dc, {1, row, bar, row + 1}, kRowColors[row - 1]);
    if (ShowText) {
        const int span = MaxValue - MinValue;
        // The percentage comes from the value, not from the bar's pixels, so the width does not
        // affect it: 100 in a range of 0 to 300 shows 33%.
        const long percent = span > 0 ? std::lround(double(progress_ - MinValue) * 100.0 / span) : 0;
        const std::wstring text = std::to_wstring(percent) + L"%";
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(0, 0, 255));
        ::TextOutW(dc, width / 2 - 5, 0, text.c_str(), static_cast<int>(text.size()));
    }
}

LRESULT TSkinGauge::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
        return PaintClientBuffered(*this, [this](HDC memory, const RECT&) { Paint(memory); });
    }
    return ui::Window::HandleMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Edit box

bool TSkinEdit::Create(HWND parent, int x, int y, int width, int height, int id, DWORD extraStyle) {
    // WS_BORDER reserves the one-pixel edge outside the client area that PaintFrame then draws
    // over.
    const ui::WindowParams params =
        ui::ChildWindowParams(parent, x, y, width, height, id,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | extraStyle);
    if (!CreateControl(L"EDIT", params)) return false;
    SetFont(FontOf(parent), false);
    return true;
}

void TSkinEdit::PaintFrame() {
    if (!hwnd()) return;
    RECT window{};
    ::GetWindowRect(hwnd(), &window);
    // The window DC has its origin at the window's own corner, border included, so the screen
    // rectangle is moved to 0,0. A window from 100,50 to 220,71 gives 0,0,120,21, and the inner
    // frame is 1,1,119,20.
    const RECT outer{0, 0, window.right - window.left, window.bottom - window.top};
    HDC dc = ::GetWindowDC(hwnd());
    FrameSolid(dc, outer, kEditFrame);
    FrameSolid(dc, {1, 1, outer.right - 1, outer.bottom - 1}, BackgroundColor);
    ::ReleaseDC(hwnd(), dc);
}

LRESULT TSkinEdit::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The system control handles the message first, because its own drawing would otherwise cover
    // the frame. The messages below are those after which its edge may have been redrawn.
    const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
    case WM_NCPAINT:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        PaintFrame();
        break;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Page control

const COLORREF TSkinPageControl::kSelectedRows[21] = {
    Rgb(0x3CA61A), Rgb(0x73D056), Rgb(0xBCE0F6), Rgb(0xC0E2F7), Rgb(0xC5E4F8), Rgb(0xCAE7F8), Rgb(0xD0E9F9),
    Rgb(0xD5ECFA), Rgb(0xDBEEFB), Rgb(0xE0F0FC), Rgb(0xE5F3FC), Rgb(0xEAF5FD), Rgb(0xF6FAFF), Rgb(0xF8FBFF),
    Rgb(0xF8FBFF), Rgb(0xF8FBFF), Rgb(0xF8FBFF), Rgb(0xF8FBFF), Rgb(0xF8FBFF), Rgb(0xF8FBFF), Rgb(0xF9FCFF),
};
// In both row tables entry 0 lies just under the tab's top outline and entry 20 just above its
// bottom line. With the tab's top at 2, the rows take y 3 to 23 and the bottom line is y 24.
const COLORREF TSkinPageControl::kNormalRows[21] = {
    Rgb(0xE9F4FE), Rgb(0xE8F4FD), Rgb(0xE7F3FD), Rgb(0xE5F2FD), Rgb(0xE4F1FC), Rgb(0xE2F0FC), Rgb(0xE1EFFC),
    Rgb(0xDFEEFB), Rgb(0xDEEDFB), Rgb(0xDCECFA), Rgb(0xD3E5F6), Rgb(0xD3E5F6), Rgb(0xD3E5F6), Rgb(0xD3E5F6),
    Rgb(0xD3E5F6), Rgb(0xD3E5F6), Rgb(0xD3E5F6), Rgb(0xD3E5F6), Rgb(0xD3E5F6), Rgb(0xD1E4F6), Rgb(0xD1E4F6),
};

bool TSkinPageControl::Create(HWND parent, int x, int y, int width, int height, int id) {
    // WS_CLIPCHILDREN keeps the control's own painting off the page windows.
    const ui::WindowParams params =
        ui::ChildWindowParams(parent, x, y, width, height, id,
                              WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN);
    KeepFont(font_);
    if (!ui::Window::Create(L"KestrelSkinPageControl", params)) return false;
    SetFont(FontOf(parent), false);
    return true;
}

// The caption is measured in the font dc holds, so TabRect selects the control's font before
// calling. A caption 50 pixels wide gives a tab of 70, or 91 with an image; an image index outside
// the list counts as no image.
int TSkinPageControl::TabWidth(HDC dc, const Page& page) const {
    const bool image = images_ && page.image >= 0 && page.image < ImageList_GetImageCount(images_);
    return MeasureText(dc, page.caption).cx + 20 + (image ? 21 : 0);
}

// Repeats the layout of Paint: start at 2, skip hidden pages, leave a gap of 2. The two must
// change together, or clicks will miss the drawn tabs. Tabs 70 and 91 wide lie at 2 to 72 and 74
// to 165.
RECT TSkinPageControl::TabRect(int index) const {
    if (index < 0 || index >= PageCount() || !pages_[index].visible || !hwnd()) return {};
    HDC dc = ::GetDC(hwnd());
    int left = 2;
    RECT rect{};
    {
        SelectGuard keep(dc, FontOf(hwnd()));
        for (int i = 0; i <= index; ++i) {
            if (!pages_[i].visible) continue;
            const int width = TabWidth(dc, pages_[i]);
            if (i == index) rect = {left, 2, left + width, 2 + kTabHeight + 1};
            left += width + 2;
        }
    }
    ::ReleaseDC(hwnd(), dc);
    return rect;
}

HWND TSkinPageControl::AddPage(const std::wstring& caption, int imageIndex) {
    Page page;
    page.caption = caption;
    page.image = imageIndex;
    auto window = std::make_unique<SkinPage>();
    const RECT client = ClientRect();
    const int top = 2 + kTabHeight + 2;
    // For a client area of 300 by 200 the page is 2,26,298,198. The max calls keep the size from
    // going negative in a very small control. If creation fails, nothing has been added to the
    // list.
    if (!window->Create(hwnd(), {2, top, std::max(2L, client.right - 2), std::max<LONG>(top, client.bottom - 2)}))
        return nullptr;
    window->SetFont(FontOf(hwnd()), false);
    // The handle is read before the move, which leaves the local pointer empty. The page object
    // belongs to pages_, so the caller gets a handle it must not destroy.
    HWND pageWindow = window->hwnd();
    page.window = std::move(window);
    pages_.push_back(std::move(page));
    // The page must already be in the list, since SetActivePage checks the index against
    // PageCount. The first page is thus selected by itself, and OnChange is called for it if set.
    if (active_ < 0) SetActivePage(0);
    Invalidate();
    return pageWindow;
}

void TSkinPageControl::SetActivePage(int index) {
    // Choosing the current page again does nothing, so OnChange reports real changes only. The
    // enabled flag is not looked at here but in the click handler, so code can select a page the
    // user cannot.
    if (index < 0 || index >= PageCount() || index == active_) return;
    // Set before the callback, so ActivePage() already gives the new index inside OnChange.
    active_ = index;
    for (int i = 0; i < PageCount(); ++i) pages_[i].window->Show(i == active_ ? SW_SHOW : SW_HIDE);
    Invalidate();
    if (OnChange) OnChange(active_);
}

void TSkinPageControl::SetPageEnabled(int index, bool enabled) {
    if (index < 0 || index >= PageCount()) return;
    // Greys the caption and makes the tab ignore clicks; the page window and its controls are not
    // touched.
    pages_[index].enabled = enabled;
    Invalidate();
}

void TSkinPageControl::SetPageVisible(int index, bool visible) {
    if (index < 0 || index >= PageCount()) return;
    // Affects the tab strip: later tabs move left to close the gap, while page indexes stay the
    // same.
    pages_[index].visible = visible;
    Invalidate();
}

void TSkinPageControl::LayoutPages() {
    const RECT client = ClientRect();
    const int top = 2 + kTabHeight + 2;
    // Hidden pages are resized too, so SetActivePage needs no layout step. SetBounds takes a width
    // and height: 300 by 200 gives 296 by 172, the same area AddPage computes.
    for (auto& page : pages_)
        page.window->SetBounds(2, top, std::max(0L, client.right - 4), std::max<LONG>(0, client.bottom - top - 2));
}

void TSkinPageControl::Paint(HDC dc) {
    const RECT client = ClientRect();
    FillSolid(dc, client, InheritedColor(hwnd()));
    const int tabBottom = 2 + kTabHeight;
    {
        // The pen is declared before its guard, so it is deselected before it is deleted. The null
        // brush stops RoundRect from filling the page area.
        UniqueGdiObject pen(::CreatePen(PS_SOLID, 1, kPageBorder));
        SelectGuard keepPen(dc, pen.get());
        SelectGuard keepBrush(dc, ::GetStockObject(NULL_BRUSH));
        ::RoundRect(dc, 0, tabBottom, client.right, client.bottom, 6, 6);
    }
    int left = 2;
    for (int i = 0; i < PageCount(); ++i) {
        const Page& page = pages_[i];
        if (!page.visible) continue;
        const int width = TabWidth(dc, page);
        const RECT tab{left, 2, left + width, tabBottom + 1};
        left += width + 2;
        const bool selected = i == active_;
        const COLORREF* rows = selected ? kSelectedRows : kNormalRows;
        for (int row = 0; row < 21; ++row)
            FillSolid(dc, {tab.left + 1, tab.top + 1 + row, tab.right - 1, tab.top + 2 + row}, rows[row]);
        FillSolid(dc, {tab.left, tab.top, tab.right, tab.top + 1}, kTabOutline);
        FillSolid(dc, {tab.left, tab.top, tab.left + 1, tab.bottom}, kTabOutline);
        FillSolid(dc, {tab.right - 1, tab.top, tab.right, tab.bottom}, kTabOutline);
        // Lies on the same row as the top of the page border drawn earlier. The selected tab
        // paints it in its last row colour, which opens the border so that tab and page look
        // joined; the inset of 1 keeps the side outlines whole.
        FillSolid(dc, {tab.left + (selected ? 1 : 0), tab.bottom - 1, tab.right - (selected ? 1 : 0), tab.bottom},
                  selected ? Rgb(0xF9FCFF) : kTabOutline);
        int textLeft = tab.left + 5;
        // TabWidth allows 20 pixels beside the caption and 10 are taken here, so a 50-pixel
        // caption has 60 to fit in, with or without an image.
        int room = width - 10;
        if (images_ && page.image >= 0 && page.image < ImageList_GetImageCount(images_)) {
            // These sizes stand if the list cannot report its own. A 16-pixel image is drawn 4
            // pixels below the tab's top. The shift of 21 is fixed and must match the one in
            // TabWidth.
            int cx = 16, cy = 16;
            ImageList_GetIconSize(images_, &cx, &cy);
            ImageList_Draw(images_, page.image, dc, tab.left + 5, tab.top + (kTabHeight - cy) / 2 + 1, ILD_TRANSPARENT);
            textLeft += 21;
            room -= 21;
        }
        const std::wstring caption = FitTextWithEllipsis(dc, page.caption, room);
        ::SetTextColor(dc, page.enabled ? RGB(0, 0, 0) : kPageBorder);
        RECT text{textLeft, tab.top + 1, textLeft + std::max(0, room), tab.bottom - 1};
        ::DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

LRESULT TSkinPageControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
        return PaintClientBuffered(*this, [this](HDC memory, const RECT&) { Paint(memory); });
    case WM_SIZE:
        LayoutPages();
        Invalidate();
        break;
    case WM_LBUTTONDOWN: {
        // The casts keep the sign, as mouse coordinates can be negative.
        const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        for (int i = 0; i < PageCount(); ++i) {
            RECT tab = TabRect(i);
            // A hidden page has an empty rectangle, which contains no point, so it needs no test
            // of its own.
            if (pages_[i].enabled && ::PtInRect(&tab, point)) {
                SetActivePage(i);
                break;
            }
        }
        return 0;
    }
    // Notifications of the pages' controls reach the page control's parent.
    case WM_COMMAND:
    case WM_NOTIFY:
        if (HWND parent = ::GetParent(hwnd())) return ::SendMessageW(parent, message, wParam, lParam);
        break;
    }
    return ui::Window::HandleMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Combo box and date-time picker

void PaintFlatField(HDC dc, const RECT& client, const std::wstring& text, HFONT font, bool doubleFrame,
                    bool enabled) {
    FillSolid(dc, client, RGB(255, 255, 255));
    // Shrinks with each ring, so afterwards it marks the innermost frame. A double frame has three
    // rings in all: the outline and two in the frame colour.
    RECT frame = client;
    if (doubleFrame) {
        FrameSolid(dc, frame, kComboOutline);
        ::InflateRect(&frame, -1, -1);
        FrameSolid(dc, frame, kComboFrame);
        ::InflateRect(&frame, -1, -1);
        FrameSolid(dc, frame, kComboFrame);
    } else {
        FrameSolid(dc, frame, kComboFrame);
    }
    // The button: white, 18 pixels wide at the right edge, three small dots.
    const RECT button{client.right - 18, client.top + 1, client.right - 1, client.bottom - 1};
    // Stays clear of the frame on the right. For a client width of 100 the button is 82 to 99;
    // with a double frame the innermost ring is column 97, so the fill stops before it.
    FillSolid(dc, {button.left, frame.top + 1, button.right - (doubleFrame ? 2 : 0), frame.bottom - 1},
              RGB(255, 255, 255));
    FillSolid(dc, {button.left, frame.top + 1, button.left + 1, frame.bottom - 1}, kComboFrame);
    const int middle = (client.top + client.bottom) / 2;
    // Each dot is 2 by 2 pixels with a gap of 1; for a button starting at 82 they begin at 87, 90
    // and 93.
    for (int i = 0; i < 3; ++i)
        FillSolid(dc, {button.left + 5 + i * 3, middle, button.left + 7 + i * 3, middle + 2}, RGB(0x40, 0x40, 0x40));
    SelectGuard keep(dc, font);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, enabled ? RGB(0, 0, 0) : kDisabledText);
    // The text ends 2 pixels before the button and is cut with an ellipsis if longer; DT_NOPREFIX
    // shows an ampersand as it is.
    RECT textRect{4, 3, button.left - 2, client.bottom};
    ::DrawTextW(dc, text.c_str(), -1, &textRect, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

bool TSkinComboBox::Create(HWND parent, int x, int y, int width, int height, int id, int tag) {
    Tag = tag;
    // For a combo box the height includes the opened list, not just the closed field.
    // CBS_DROPDOWNLIST has no edit child, so WM_PAINT can draw the whole field.
    const ui::WindowParams params =
        ui::ChildWindowParams(parent, x, y, width, height, id,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
    if (!CreateControl(L"COMBOBOX", params)) return false;
    SetFont(FontOf(parent), false);
    return true;
}

void TSkinComboBox::AddItem(const std::wstring& text) {
    ::SendMessageW(hwnd(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
void TSkinComboBox::SetSelected(int index) {
    ::SendMessageW(hwnd(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Invalidate();
}
// Gives -1 (CB_ERR) when nothing is selected.
int TSkinComboBox::Selected() const { return static_cast<int>(::SendMessageW(hwnd(), CB_GETCURSEL, 0, 0)); }

LRESULT TSkinComboBox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) return PaintClient([this](HDC dc) {
        std::wstring text;
        const int selected = Selected();
        if (selected >= 0) {
            const LRESULT length = ::SendMessageW(hwnd(), CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0);
            if (length > 0) {
                // The reported length leaves out the terminating null that CB_GETLBTEXT writes, so
                // the buffer is one longer and then cut back: 3, 4, 3 for a three-letter item. An
                // error code is negative and leaves the text empty.
                text.resize(static_cast<size_t>(length) + 1);
                ::SendMessageW(hwnd(), CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
                text.resize(static_cast<size_t>(length));
            }
        }
        const bool doubleFrame = Tag == -10;
        const bool enabled = Enabled();
        PaintBuffered(hwnd(), dc, [&](HDC memory, const RECT& client) {
            PaintFlatField(memory, client, text, FontOf(hwnd()), doubleFrame, enabled);
        });
    });
    if (message == WM_ERASEBKGND) return 1;
    const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
    // Asks for a repaint after the system control has handled the message, so the flat field
    // replaces what it may have drawn itself and shows the new selection.
    if (message == CB_SETCURSEL || message == WM_SETFOCUS || message == WM_KILLFOCUS) Invalidate();
    return result;
}

bool TSkinDateTimePicker::Create(HWND parent, int x, int y, int width, int height, int id) {
    const ui::WindowParams params =
        ui::ChildWindowParams(parent, x, y, width, height, id,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | DTS_SHORTDATEFORMAT);
    if (!CreateControl(DATETIMEPICK_CLASSW, params)) return false;
    SetFont(FontOf(parent), false);
    return true;
}

LRESULT TSkinDateTimePicker::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) return PaintClient([this](HDC dc) {
        SYSTEMTIME time{};
        std::wstring text;
        // A picker that holds no date answers differently, and the field is then drawn with empty
        // text.
        if (::SendMessageW(hwnd(), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time)) == GDT_VALID) {
            wchar_t buffer[128] = {};
            // The count of 128 includes the terminating null; a result of 0 means failure and
            // leaves the text empty.
            if (::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, 128)) text = buffer;
        }
        const bool enabled = Enabled();
        PaintBuffered(hwnd(), dc, [&](HDC memory, const RECT& client) {
            PaintFlatField(memory, client, text, FontOf(hwnd()), true, enabled);
        });
    });
    if (message == WM_ERASEBKGND) return 1;
    const LRESULT result = ui::Window::HandleMessage(message, wParam, lParam);
    // As in the combo box, the repaint is requested after the control has taken over the new date
    // or focus.
    if (message == DTM_SETSYSTEMTIME || message == WM_SETFOCUS || message == WM_KILLFOCUS) Invalidate();
    return result;
}

}  // namespace kestrel::skin
