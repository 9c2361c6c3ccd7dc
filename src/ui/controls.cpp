/*
 * Creates the native child controls and the self-painted ones, and turns their window messages
 * into callbacks that the owning window fills in. Creation follows one path: shared style and
 * position parameters are built, the HWND is made, and only then are the message handlers
 * attached. The handlers capture the wrapper's address and read its callback at the moment of the
 * event, so a callback may be set or replaced after creation, but the wrapper must stay at the
 * same address. Most setters and getters do nothing or return a neutral value while there is no
 * HWND. Picture, link and splitter keep their own mouse and paint state, and their setters ask for
 * a repaint.
 */
#include "ui/controls.h"

#include <objbase.h>
#include <gdiplus.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>

namespace kestrel::ui {

namespace {

// Adds WS_CHILD and WS_VISIBLE to whatever style the caller passes, so a control shows as soon as
// it is created; a control that should start hidden must be hidden afterwards, as AddPage does.
WindowParams ChildParams(HWND parent, const std::wstring& text, Placement bounds, int id, DWORD style) {
    WindowParams params =
        ChildWindowParams(parent, bounds.x, bounds.y, bounds.width, bounds.height, id, WS_CHILD | WS_VISIBLE | style);
    params.title = text;
    return params;
}

// The static initializer runs once, even with several threads calling, and its result is
// remembered: after a failed start each later call returns false without trying again.
bool EnsureGdiplus() {
    static bool started = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;   // kept for the life of the process
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return started;
}

// Used by RadioButton::SetChecked to pick out siblings. The class name is tested first because the
// low style bits mean something else in other window classes. Push buttons and check boxes share
// the "Button" class, so the type bits have to decide between them.
bool IsRadio(HWND hwnd) {
    wchar_t name[16] = {};
    ::GetClassNameW(hwnd, name, 16);
    if (_wcsicmp(name, L"Button") != 0) return false;
    LONG_PTR type = ::GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON;
}

}  // namespace

// ---------------------------------------------------------------------------
// Buttons

bool Button::CreateButton(HWND parent, const std::wstring& caption, Placement bounds, int id, DWORD style) {
    // A caller that passes BS_* type bits supplies the kind of button here; the tab stop is common
    // to all of them.
    if (!CreateControl(L"BUTTON", ChildParams(parent, caption, bounds, id, WS_TABSTOP | style))) return false;
    OnCommand(BN_CLICKED, [this](WORD) {
        if (OnClick) OnClick();
    });
    return true;
}

bool Button::Create(HWND parent, const std::wstring& caption, Placement bounds, int id, DWORD extraStyle) {
    return CreateButton(parent, caption, bounds, id, BS_PUSHBUTTON | extraStyle);
}

// SendMessage returns after the click has been handled, so OnClick has already run when this
// returns.
void Button::Click() {
    if (hwnd()) ::SendMessageW(hwnd(), BM_CLICK, 0, 0);
}

// With BS_AUTOCHECKBOX the control flips its own mark before it sends BN_CLICKED, so both
// callbacks already read the new state through Checked(). OnClick runs before OnChange.
bool CheckBox::Create(HWND parent, const std::wstring& caption, Placement bounds, int id, DWORD extraStyle) {
    if (!CreateButton(parent, caption, bounds, id, BS_AUTOCHECKBOX | extraStyle)) return false;
    OnCommand(BN_CLICKED, [this](WORD) {
        if (OnClick) OnClick();
        if (OnChange) OnChange();
    });
    return true;
}

// An indeterminate box, possible with a three-state style, counts as not checked.
bool CheckBox::Checked() const {
    return hwnd() && ::SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::SetChecked(bool checked) {
    if (hwnd()) ::SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool RadioButton::Create(HWND parent, const std::wstring& caption, Placement bounds, int id, bool newGroup) {
    // WS_GROUP marks where a group begins; SetChecked and the system's own automatic unchecking
    // both rely on it, so leaving it off the first button joins it to the group before.
    if (!CreateButton(parent, caption, bounds, id, BS_AUTORADIOBUTTON | (newGroup ? WS_GROUP : 0))) return false;
    OnCommand(BN_CLICKED, [this](WORD) {
        if (OnClick) OnClick();
        // The state is read after OnClick has run, so an OnClick that unchecks the button also
        // suppresses OnChange.
        if (Checked() && OnChange) OnChange();
    });
    return true;
}

bool RadioButton::Checked() const {
    return hwnd() && ::SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK changes one button only; the automatic unchecking of a group happens for user
// clicks. The siblings are therefore cleared here by hand. Passing false clears this button alone
// and may leave the group with none checked.
void RadioButton::SetChecked(bool checked) {
    if (!hwnd()) return;
    if (checked) {
        // The group runs from the nearest WS_GROUP at or before us to the next one.
        HWND first = hwnd();
        // Siblings are walked in z-order. With A (WS_GROUP), B, C, D (WS_GROUP) and a call on C,
        // the walk goes back from C over B and stops at A. If no sibling carries the style, the
        // first sibling serves as the start.
        while (!(::GetWindowLongPtrW(first, GWL_STYLE) & WS_GROUP)) {
            HWND prev = ::GetWindow(first, GW_HWNDPREV);
            if (!prev) break;
            first = prev;
        }
        // In the same example A and B are unchecked, C is skipped because it is set below, and D
        // ends the loop as the start of the next group. The h != first test keeps A's own WS_GROUP
        // from ending the loop at once.
        for (HWND h = first; h; h = ::GetWindow(h, GW_HWNDNEXT)) {
            if (h != first && (::GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) break;
            if (h != hwnd() && IsRadio(h)) ::SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
        }
    }
    ::SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// ---------------------------------------------------------------------------
// Label, edit, combo box, progress bar

bool Label::Create(HWND parent, const std::wstring& text, Placement bounds, int id, DWORD align, DWORD extraStyle) {
    // Without SS_NOTIFY a static control sends no STN_CLICKED and OnClick would never fire.
    // SS_NOPREFIX shows an ampersand in the text as it is, instead of underlining the next letter.
    if (!CreateControl(L"STATIC", ChildParams(parent, text, bounds, id, SS_NOTIFY | SS_NOPREFIX | align | extraStyle)))
        return false;
    OnCommand(STN_CLICKED, [this](WORD) {
        if (OnClick) OnClick();
    });
    return true;
}

bool Edit::Create(HWND parent, const std::wstring& text, Placement bounds, int id, DWORD extraStyle) {
    // ES_AUTOHSCROLL is set for multi-line edits too, and there it turns word wrap off, so long
    // lines scroll sideways.
    WindowParams params = ChildParams(parent, text, bounds, id, WS_TABSTOP | ES_AUTOHSCROLL | extraStyle);
    params.exStyle = WS_EX_CLIENTEDGE;
    if (!CreateControl(L"EDIT", params)) return false;
    // A single-line edit sends EN_CHANGE for text set by the program as well as for typing, so
    // OnChange can fire from code. The initial text does not reach it, because the handler is
    // attached after creation.
    OnCommand(EN_CHANGE, [this](WORD) {
        if (OnChange) OnChange();
    });
    return true;
}

void Edit::SetReadOnly(bool readOnly) {
    if (hwnd()) ::SendMessageW(hwnd(), EM_SETREADONLY, readOnly ? TRUE : FALSE, 0);
}

void Edit::SelectAll() {
    // Start 0 and end -1 is the edit control's way to say the whole text, whatever its length.
    if (hwnd()) ::SendMessageW(hwnd(), EM_SETSEL, 0, -1);
}

bool ComboBox::Create(HWND parent, Placement bounds, int id, bool editable, int dropHeight) {
    Placement dropped = bounds;
    // With bounds 24 high and the default drop height of 200, the control is created 224 high; the
    // extra part is seen only while the list is open.
    dropped.height += dropHeight;   // a combo box's height includes its list
    DWORD style = WS_TABSTOP | WS_VSCROLL | (editable ? CBS_DROPDOWN | CBS_AUTOHSCROLL : CBS_DROPDOWNLIST);
    if (!CreateControl(L"COMBOBOX", ChildParams(parent, L"", dropped, id, style))) return false;
    OnCommand(CBN_SELCHANGE, [this](WORD) {
        if (OnChange) OnChange();
    });
    // Typing in the edit field does not send CBN_SELCHANGE, so the editable form needs this second
    // notification to report it.
    if (editable)
        OnCommand(CBN_EDITCHANGE, [this](WORD) {
            if (OnChange) OnChange();
        });
    return true;
}

int ComboBox::AddItem(const std::wstring& text) {
    // No sort style is set at creation, so new items go to the end and the returned index is the
    // item's position. A negative value means the item was not added.
    return hwnd() ? static_cast<int>(::SendMessageW(hwnd(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())))
                  : -1;
}

void ComboBox::Clear() {
    if (hwnd()) ::SendMessageW(hwnd(), CB_RESETCONTENT, 0, 0);
}

int ComboBox::Count() const { return hwnd() ? static_cast<int>(::SendMessageW(hwnd(), CB_GETCOUNT, 0, 0)) : 0; }

// An index outside the list gives an empty string, the same result as an item with empty text.
std::wstring ComboBox::ItemText(int index) const {
    if (!hwnd()) return {};
    LRESULT length = ::SendMessageW(hwnd(), CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR) return {};
    // The reported length leaves out the terminator that CB_GETLBTEXT writes. For "Red" the length
    // is 3, the buffer holds 4, and the resize drops the terminator again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::SendMessageW(hwnd(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

int ComboBox::SelectedIndex() const {
    if (!hwnd()) return -1;
    LRESULT index = ::SendMessageW(hwnd(), CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

// An index of -1 clears the selection. CB_SETCURSEL sends no CBN_SELCHANGE, which is why OnChange
// stays silent here.
void ComboBox::SetSelectedIndex(int index) {
    if (hwnd()) ::SendMessageW(hwnd(), CB_SETCURSEL, index, 0);
}

bool ProgressBar::Create(HWND parent, Placement bounds, int id, int minimum, int maximum) {
    if (!CreateControl(PROGRESS_CLASSW, ChildParams(parent, L"", bounds, id, PBS_SMOOTH))) return false;
    SetRange(minimum, maximum);
    return true;
}

void ProgressBar::SetRange(int minimum, int maximum) {
    if (hwnd()) ::SendMessageW(hwnd(), PBM_SETRANGE32, minimum, maximum);
}

// The control limits a position to its current range, so the range must be set before positions
// that depend on it.
void ProgressBar::SetPosition(int position) {
    if (hwnd()) ::SendMessageW(hwnd(), PBM_SETPOS, position, 0);
}

int ProgressBar::Position() const { return hwnd() ? static_cast<int>(::SendMessageW(hwnd(), PBM_GETPOS, 0, 0)) : 0; }

// ---------------------------------------------------------------------------
// Panel

bool Panel::Create(HWND parent, Placement bounds, int id, COLORREF color, COLORREF border) {
    // Stored before the window exists, because it may be asked to erase its background while it is
    // being created.
    color_ = color;
    border_ = border;
    WindowParams params = ChildParams(parent, L"", bounds, id, WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    // Lets Tab and the arrow keys of dialog navigation reach the controls inside the panel instead
    // of treating it as one item.
    params.exStyle = WS_EX_CONTROLPARENT;
    return Window::Create(L"KestrelPanel", params);
}

void Panel::SetColor(COLORREF color, COLORREF border) {
    color_ = color;
    border_ = border;
    Invalidate(true);
}

// Does two jobs: it paints the background itself, and it decides for each control notification
// whether to handle it here or send it up to an ancestor window.
LRESULT Panel::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) {
        RECT client = ClientRect();
        HDC dc = reinterpret_cast<HDC>(wParam);
        HBRUSH brush = ::CreateSolidBrush(color_);
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
        // The frame is drawn over the fill and lies inside the client area, so children placed at
        // the very edge cover it.
        if (border_ != CLR_NONE) {
            HBRUSH frame = ::CreateSolidBrush(border_);
            ::FrameRect(dc, &client, frame);
            ::DeleteObject(frame);
        }
        // A nonzero answer tells the system that the background is done, so it is not erased
        // again.
        return 1;
    }
    bool notification = message == WM_COMMAND || message == WM_NOTIFY || message == WM_DRAWITEM ||
                        message == WM_MEASUREITEM || (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
    if (!notification) return Window::HandleMessage(message, wParam, lParam);
    // A wrapped child or a handler of ours answers first; the rest goes up.
    HWND from = message == WM_NOTIFY ? reinterpret_cast<NMHDR*>(lParam)->hwndFrom
                                     : (message == WM_COMMAND || message >= WM_CTLCOLORMSGBOX) ? reinterpret_cast<HWND>(lParam)
                                                                                             : nullptr;
    // WM_DRAWITEM and WM_MEASUREITEM carry a structure rather than a window handle in lParam, so
    // for them no sender is looked up and only HasHandler can keep them here.
    Window* child = FromHandle(from);
    if ((child && child != this) || HasHandler(message)) return Window::HandleMessage(message, wParam, lParam);
    // Up to the first window that is not a system control (a page's tab control is skipped).
    HWND parent = ::GetParent(hwnd());
    // For a panel used as a page, the parent is the tab control, which would not know these
    // notifications; the walk passes it and stops at the window holding the tab control.
    while (parent) {
        Window* owner = FromHandle(parent);
        if (!owner || !owner->IsSystemControl()) break;
        parent = ::GetParent(parent);
    }
    // The ancestor's result has to be returned to the control: for the WM_CTLCOLOR messages it is
    // the background brush, and for WM_NOTIFY it can change what the control does.
    return parent ? ::SendMessageW(parent, message, wParam, lParam) : Window::HandleMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Page control

bool PageControl::Create(HWND parent, Placement bounds, int id) {
    if (!CreateControl(WC_TABCONTROLW, ChildParams(parent, L"", bounds, id, WS_TABSTOP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS)))
        return false;
    OnNotify(TCN_SELCHANGE, [this](NMHDR*) -> LRESULT {
        // The control counts only visible tabs, while active_ and the public interface count all
        // pages, so the index is translated first.
        int page = PageOfTab(TabCtrl_GetCurSel(hwnd()));
        if (page >= 0 && page != active_) {
            // The page is switched before OnChange, so the callback already sees the new page as
            // active.
            SetActivePage(page);
            if (OnChange) OnChange();
        }
        return 0;
    });
    On(WM_SIZE, [this](WPARAM w, LPARAM l) {
        // The tab control has to take its new size first, since LayoutPages asks it for the
        // display area that results.
        LRESULT result = Default(WM_SIZE, w, l);
        LayoutPages();
        return result;
    });
    return true;
}

// The first page added becomes active; later ones stay hidden until chosen. The list stores a
// pointer to the panel, so its growth does not move the panel behind the returned reference.
Panel& PageControl::AddPage(const std::wstring& caption) {
    auto& page = Add<Panel>();
    RECT area = PageArea();
    // These bounds are provisional: the tab strip may take up room only once the new tab exists,
    // and RebuildTabs then lays out the pages again.
    page.Create(hwnd(), {area.left, area.top, area.right - area.left, area.bottom - area.top});
    page.Hide();
    pages_.push_back(PageInfo{caption, &page, true});
    RebuildTabs();
    if (active_ < 0) SetActivePage(static_cast<int>(pages_.size()) - 1);
    return page;
}

// With pages visible, hidden, visible, tab 1 gives page 2: the hidden page does not advance the
// count. A tab of -1, meaning no selection, matches nothing and gives -1.
int PageControl::PageOfTab(int tab) const {
    int seen = -1;
    for (int i = 0; i < PageCount(); ++i)
        if (pages_[i].visible && ++seen == tab) return i;
    return -1;
}

// The inverse of PageOfTab: with pages visible, hidden, visible, page 2 gives tab 1, and page 1
// gives -1 because it has no tab.
int PageControl::TabOfPage(int page) const {
    if (page < 0 || page >= PageCount() || !pages_[page].visible) return -1;
    int tab = 0;
    for (int i = 0; i < page; ++i)
        if (pages_[i].visible) ++tab;
    return tab;
}

void PageControl::RebuildTabs() {
    if (!hwnd()) return;
    TabCtrl_DeleteAllItems(hwnd());
    int tab = 0;
    for (auto& page : pages_) {
        if (!page.visible) continue;
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        // The structure wants a non-const pointer because it also serves for reading items back;
        // an insert only reads the text.
        item.pszText = const_cast<wchar_t*>(page.caption.c_str());
        ::SendMessageW(hwnd(), TCM_INSERTITEMW, tab++, reinterpret_cast<LPARAM>(&item));
    }
    // Deleting all the items also lost the selection, so it is set again from active_.
    if (active_ >= 0) TabCtrl_SetCurSel(hwnd(), TabOfPage(active_));
    LayoutPages();
}

void PageControl::SetPageVisible(int index, bool visible) {
    if (index < 0 || index >= PageCount() || pages_[index].visible == visible) return;
    pages_[index].visible = visible;
    // When the active page is hidden, the visible page with the lowest index takes over, or -1 if
    // none is left. active_ must be settled before RebuildTabs, which selects the tab from it.
    if (!visible && index == active_) {
        active_ = -1;
        for (int i = 0; i < PageCount(); ++i)
            if (pages_[i].visible) {
                active_ = i;
                break;
            }
    }
    RebuildTabs();
    SetActivePage(active_);
}

void PageControl::SetActivePage(int index) {
    // An index past the end or of a hidden page is ignored and the current page stays. A negative
    // index is accepted and hides all pages.
    if (index >= 0 && (index >= PageCount() || !pages_[index].visible)) return;
    active_ = index;
    for (int i = 0; i < PageCount(); ++i) pages_[i].window->Show(i == active_ ? SW_SHOW : SW_HIDE);
    if (hwnd()) TabCtrl_SetCurSel(hwnd(), TabOfPage(active_));
}

RECT PageControl::PageArea() const {
    RECT area = ClientRect();
    // FALSE asks for the conversion from the whole control's rectangle to the display area left
    // beside the tabs.
    if (hwnd()) TabCtrl_AdjustRect(hwnd(), FALSE, &area);
    return area;
}

void PageControl::LayoutPages() {
    RECT area = PageArea();
    // Hidden pages are sized too, so a page already fits when it is shown later.
    for (auto& page : pages_)
        page.window->SetBounds(area.left, area.top, area.right - area.left, area.bottom - area.top);
}

// ---------------------------------------------------------------------------
// Image

bool Image::Create(HWND parent, Placement bounds, int id) {
    if (!Window::Create(L"KestrelImage", ChildParams(parent, L"", bounds, id, 0))) return false;
    EnableCustomPaint([this](HDC dc) { Paint(dc); });
    TrackHover(
        hovering_, [this] { if (OnMouseEnter) OnMouseEnter(); }, [this] { if (OnMouseLeave) OnMouseLeave(); });
    // A release over the picture is enough for a click; where the button went down is not checked.
    On(WM_LBUTTONUP, [this](WPARAM, LPARAM) -> LRESULT {
        if (OnClick) OnClick();
        return 0;
    });
    return true;
}

void Image::SetBitmap(HBITMAP bitmap) {
    bitmap_.reset(bitmap);
    // Per-pixel alpha only for 32-bit DIB sections that carry some: a 32-bit
    // device bitmap has alpha 0 everywhere and would blend to nothing.
    hasAlpha_ = false;
    DIBSECTION dib{};
    // GetObject fills the full DIBSECTION only for a DIB section; for a device bitmap it returns
    // the smaller BITMAP size, so the comparison tells the two apart.
    if (bitmap && ::GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib && dib.dsBm.bmBitsPixel == 32 && dib.dsBm.bmBits) {
        const auto* pixels = static_cast<const BYTE*>(dib.dsBm.bmBits);
        // A 10 by 4 picture has 40 bytes per row, so 40 * 4 / 4 gives 40 pixels. The fourth byte
        // of each is its alpha, and the scan ends at the first one that is not 0.
        size_t count = static_cast<size_t>(dib.dsBm.bmWidthBytes) * std::abs(dib.dsBm.bmHeight) / 4;
        for (size_t i = 0; i < count && !hasAlpha_; ++i) hasAlpha_ = pixels[i * 4 + 3] != 0;
    }
    Invalidate();
}

// An icon that is not owned must stay alive as long as it is shown here. Paint prefers a bitmap,
// so the icon appears only while no bitmap is set.
void Image::SetIcon(HICON icon, bool owned) {
    ownedIcon_.reset(owned ? icon : nullptr);
    icon_ = icon;
    Invalidate();
}

bool Image::LoadFile(const std::wstring& path) {
    if (!EnsureGdiplus()) return false;
    std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(path.c_str()));
    // FromFile can return an object even when loading failed, so its status must be checked as
    // well. On each failure path the picture shown before stays in place.
    if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return false;
    HBITMAP bitmap = nullptr;
    // Transparent black: the 32-bit result carries premultiplied alpha for AlphaBlend.
    if (picture->GetHBITMAP(Gdiplus::Color(0, 0, 0, 0), &bitmap) != Gdiplus::Ok) return false;
    SetBitmap(bitmap);
    return true;
}

void Image::SetFit(Fit fit) {
    fit_ = fit;
    Invalidate();
}

void Image::SetBackground(COLORREF color) {
    background_ = color;
    Invalidate();
}

void Image::Paint(HDC dc) {
    RECT client = ClientRect();
    if (background_ != CLR_NONE) {
        HBRUSH brush = ::CreateSolidBrush(background_);
        ::FillRect(dc, &client, brush);
        ::DeleteObject(brush);
    } else {
        ::DrawThemeParentBackground(hwnd(), dc, &client);
    }
    int width = 0, height = 0;
    BITMAP info{};
    if (bitmap_ && ::GetObjectW(bitmap_.get(), sizeof info, &info)) {
        width = info.bmWidth;
        height = std::abs(info.bmHeight);
    } else if (icon_) {
        ICONINFO ii{};
        // GetIconInfo hands out copies of the icon's bitmaps that the caller must delete;
        // otherwise each paint would leak them.
        if (::GetIconInfo(icon_, &ii)) {
            BITMAP mask{};
            ::GetObjectW(ii.hbmMask, sizeof mask, &mask);
            width = mask.bmWidth;
            // An icon without a colour bitmap keeps two masks stacked in one, so a 32 by 32 icon
            // reports a height of 64 and half of it is the real height.
            height = ii.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
            if (ii.hbmColor) ::DeleteObject(ii.hbmColor);
            if (ii.hbmMask) ::DeleteObject(ii.hbmMask);
        }
    } else {
        return;
    }
    RECT target{0, 0, width, height};
    if (fit_ == Fit::Stretch) {
        target = client;
    } else if (fit_ == Fit::Center) {
        // A 32 by 32 picture in a 100 by 60 client starts at (34, 14). A picture larger than the
        // client gets a negative start and is cropped on both sides.
        target.left = (client.right - width) / 2;
        target.top = (client.bottom - height) / 2;
        target.right = target.left + width;
        target.bottom = target.top + height;
    }
    int tw = target.right - target.left, th = target.bottom - target.top;
    if (bitmap_) {
        HDC memory = ::CreateCompatibleDC(dc);
        // The previous object is put back before the DC is deleted, so that bitmap_ is free to be
        // deleted or selected again later.
        HGDIOBJ old = ::SelectObject(memory, bitmap_.get());
        if (hasAlpha_) {
            // The constant alpha of 255 leaves the blending to the pixels' own alpha. AlphaBlend
            // expects their colours to be premultiplied, which also holds for bitmaps given to
            // SetBitmap.
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            ::AlphaBlend(dc, target.left, target.top, tw, th, memory, 0, 0, width, height, blend);
        } else {
            ::SetStretchBltMode(dc, HALFTONE);
            ::StretchBlt(dc, target.left, target.top, tw, th, memory, 0, 0, width, height, SRCCOPY);
        }
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
    } else {
        ::DrawIconEx(dc, target.left, target.top, icon_, tw, th, 0, nullptr, DI_NORMAL);
    }
}

// ---------------------------------------------------------------------------
// Link label

bool LinkLabel::Create(HWND parent, const std::wstring& text, Placement bounds, int id) {
    WindowParams params = ChildParams(parent, text, bounds, id, 0);
    params.cursor = ::LoadCursorW(nullptr, IDC_HAND);
    if (!Window::Create(L"KestrelLinkLabel", params)) return false;
    font_ = DefaultFont();
    KeepFont(font_);
    EnableCustomPaint([this](HDC dc) { Paint(dc); });
    On(WM_SETTEXT, [this](WPARAM w, LPARAM l) -> LRESULT {
        // The default handling stores the text that Paint reads back, so it must come before the
        // repaint request.
        LRESULT result = Default(WM_SETTEXT, w, l);
        Invalidate();
        return result;
    });
    TrackHover(hovering_, [this] { Invalidate(); }, [this] { Invalidate(); });
    // Capturing the mouse makes the release arrive here even when the pointer has left the label.
    On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM) -> LRESULT {
        pressed_ = true;
        ::SetCapture(hwnd());
        return 0;
    });
    On(WM_LBUTTONUP, [this](WPARAM, LPARAM l) -> LRESULT {
        // The pressed state and the capture are both given up before OnClick, so a callback that
        // opens another window does not run with the mouse still held.
        bool wasPressed = pressed_;
        pressed_ = false;
        if (::GetCapture() == hwnd()) ::ReleaseCapture();
        // The signed macros matter under capture: a release 5 pixels left of the label is x = -5,
        // not 65531.
        POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        RECT client = ClientRect();
        if (wasPressed && ::PtInRect(&client, pt) && OnClick) OnClick();
        return 0;
    });
    return true;
}

void LinkLabel::SetColors(COLORREF link, COLORREF hover) {
    link_ = link;
    hover_ = hover;
    Invalidate();
}

HFONT LinkLabel::UnderlinedFont() {
    HFONT base = Font();
    if (!base) base = DefaultFont();
    // The underlined copy is cached and built again only when the base font handle changes, so
    // normal repaints create no fonts. Paint takes the font out of the DC when done, which lets
    // the old copy be deleted here.
    if (!underlined_ || underlinedFrom_ != base) {
        LOGFONTW lf{};
        ::GetObjectW(base, sizeof lf, &lf);
        lf.lfUnderline = TRUE;
        underlined_.reset(::CreateFontIndirectW(&lf));
        underlinedFrom_ = base;
    }
    return static_cast<HFONT>(underlined_.get());
}

void LinkLabel::Paint(HDC dc) {
    RECT client = ClientRect();
    ::DrawThemeParentBackground(hwnd(), dc, &client);
    std::wstring text = Text();
    HGDIOBJ old = ::SelectObject(dc, UnderlinedFont());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, hovering_ ? hover_ : link_);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    ::SelectObject(dc, old);
}

// ---------------------------------------------------------------------------
// Splitter

bool Splitter::Create(HWND parent, Placement bounds, bool vertical, int id) {
    vertical_ = vertical;
    WindowParams params = ChildParams(parent, L"", bounds, id, 0);
    params.cursor = ::LoadCursorW(nullptr, vertical ? IDC_SIZEWE : IDC_SIZENS);
    params.background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // In Win32 the cursor belongs to the window class, so the two directions need separate class
    // names.
    if (!Window::Create(vertical ? L"KestrelSplitterV" : L"KestrelSplitterH", params)) return false;
    On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        dragging_ = true;
        // Remembers where inside the bar it was grabbed, so the bar does not jump to put its edge
        // under the pointer.
        grabOffset_ = vertical_ ? GET_X_LPARAM(l) : GET_Y_LPARAM(l);
        ::SetCapture(hwnd());
        return 0;
    });
    On(WM_MOUSEMOVE, [this](WPARAM, LPARAM l) -> LRESULT {
        if (!dragging_) return 0;
        // The message gives the pointer relative to the bar, which itself moves, so it is mapped
        // to the parent first. A bar at 200 grabbed at offset 3, with the pointer now at 13, gives
        // 213 - 3 = 210.
        POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        HWND parent = ::GetParent(hwnd());
        ::MapWindowPoints(hwnd(), parent, &pt, 1);
        int position = std::clamp(static_cast<int>((vertical_ ? pt.x : pt.y) - grabOffset_), minimum_, maximum_);
        // At a limit the clamped value stops changing, so further movement causes no window move
        // and no OnMoved.
        if (position == Position()) return 0;
        RECT bounds = Bounds();
        if (vertical_)
            ::SetWindowPos(hwnd(), nullptr, position, bounds.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        else
            ::SetWindowPos(hwnd(), nullptr, bounds.left, position, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (OnMoved) OnMoved(position);
        return 0;
    });
    auto stop = [this](WPARAM, LPARAM) -> LRESULT {
        bool was = dragging_;
        dragging_ = false;
        // ReleaseCapture sends WM_CAPTURECHANGED before it returns; dragging_ is already false by
        // then.
        if (was && ::GetCapture() == hwnd()) ::ReleaseCapture();
        return 0;
    };
    On(WM_LBUTTONUP, stop);
    // Ends the drag when another window takes the capture, in which case no button release would
    // arrive here.
    On(WM_CAPTURECHANGED, [this](WPARAM, LPARAM) -> LRESULT {
        dragging_ = false;
        return 0;
    });
    return true;
}

void Splitter::SetLimits(int minimum, int maximum) {
    minimum_ = minimum;
    // Keeps the maximum from falling below the minimum, which std::clamp requires: limits of 100
    // and 50 become 100 and 100. The bar itself is not moved; new limits apply from the next drag
    // movement.
    maximum_ = std::max(minimum, maximum);
}

int Splitter::Position() const {
    RECT bounds = Bounds();
    return vertical_ ? bounds.left : bounds.top;
}

}  // namespace kestrel::ui
