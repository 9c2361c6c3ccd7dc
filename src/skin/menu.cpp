/*
 * Gives popup menus a custom look by adding their entries as owner-drawn items and answering the
 * measure, draw and mnemonic messages here. SkinMenu keeps a heap record for an entry and passes
 * its address to Windows as item data; that address comes back with the messages, where the
 * record's magic number is checked before use. Popup shows the menu through a hidden per-thread
 * host window, whose handlers AttachSkinMenuPainter installs. A record therefore has to outlive
 * the menu entry that points at it.
 */
#include "skin/menu.h"

#include <cmath>
#include <cwctype>

#include "skin/paint.h"
#include "skin/style.h"
#include "ui/window.h"

namespace kestrel::skin {

namespace {

// Non-null data is dereferenced to read the magic number, so it must point at readable memory.
// Null or a mismatch gives nullptr, which callers take as "not ours".
const SkinMenuItem* ItemOf(ULONG_PTR data) {
    auto* item = reinterpret_cast<const SkinMenuItem*>(data);
    return item && item->magic == SkinMenuItem::kMagic ? item : nullptr;
}

bool IsSeparator(const SkinMenuItem& item) { return item.caption == L"-"; }

// Copies the default UI font and changes at most its weight. A new GDI font is made per call and
// belongs to the caller.
UniqueGdiObject MenuFont(bool bold) {
    LOGFONTW lf{};
    ::GetObjectW(ui::DefaultFont(), sizeof lf, &lf);
    if (bold) lf.lfWeight = FW_BOLD;
    return UniqueGdiObject(::CreateFontIndirectW(&lf));
}

// The hidden window that owns popped-up skin menus, so that any caller can show
// one without routing the owner-draw messages itself.
class MenuHost : public ui::Window {
public:
    MenuHost() {
        ui::WindowParams params;
        params.style = WS_POPUP;
        params.exStyle = WS_EX_TOOLWINDOW;
        params.x = params.y = 0;
        params.width = params.height = 0;
        // The window has to exist before the painter is attached, because the attach step copies
        // its handle.
        Create(L"KestrelSkinMenuHost", params);
        AttachSkinMenuPainter(*this);
    }
};

MenuHost& Host() {
    // Windows delivers a window's messages to the thread that created it, so a thread gets its own
    // host, created on first use.
    thread_local MenuHost host;
    return host;
}

}  // namespace

// Walks the items in menu order, so when two enabled items share a mnemonic the first one wins.
LRESULT SkinMenuChar(wchar_t key, HMENU menu) {
    // Owner-drawn items have no text of their own, so the system cannot find
    // their mnemonics: look them up in the captions we keep.
    const int count = ::GetMenuItemCount(menu);
    for (int index = 0; index < count; ++index) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA | MIIM_STATE;
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &info)) continue;
        const SkinMenuItem* item = ItemOf(info.dwItemData);
        if (!item || (info.fState & MFS_DISABLED)) continue;
        const std::wstring& caption = item->caption;
        // Testing i + 1 keeps an empty caption from wrapping around and ignores a trailing "&".
        for (size_t i = 0; i + 1 < caption.size(); ++i) {
            if (caption[i] != L'&') continue;
            // "&&" is a literal ampersand, so both characters are skipped: in "A && &B" the
            // mnemonic is B.
            if (caption[i + 1] == L'&') {
                ++i;
                continue;
            }
            if (std::towupper(caption[i + 1]) == std::towupper(key))
                return MAKELRESULT(index, MNC_EXECUTE);
            break;
        }
    }
    return MAKELRESULT(0, MNC_IGNORE);
}

int DefaultMenuItemHeight() { return ::GetSystemMetrics(SM_CYMENU); }

bool MeasureSkinMenuItem(HWND owner, MEASUREITEMSTRUCT& measure) {
    if (measure.CtlType != ODT_MENU) return false;
    const SkinMenuItem* item = ItemOf(measure.itemData);
    if (!item) return false;
    if (IsSeparator(*item)) {
        measure.itemHeight = 10;
        measure.itemWidth = 15;
        return true;
    }
    // A default height of 19 gives 22.8, rounded to 23.
    measure.itemHeight = static_cast<UINT>(std::lround(DefaultMenuItemHeight() * 1.2));
    HDC dc = ::GetDC(owner);
    UniqueGdiObject font = MenuFont(item->bold);
    int width = 0;
    {
        // The block ends the guard's life before the DC is released, while the font, declared
        // outside it, outlives the guard.
        SelectGuard keep(dc, font.get());
        RECT rect{0, 0, 0, 0};
        ::DrawTextW(dc, item->caption.c_str(), -1, &rect, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
        width = rect.right - rect.left;
    }
    ::ReleaseDC(owner, dc);
    // A caption 80 pixels wide yields 95, or 105 with a submenu.
    measure.itemWidth = static_cast<UINT>(width + 15 + (item->hasSubmenu ? 10 : 0));
    return true;
}

bool DrawSkinMenuItem(const DRAWITEMSTRUCT& draw) {
    if (draw.CtlType != ODT_MENU) return false;
    const SkinMenuItem* item = ItemOf(draw.itemData);
    if (!item) return false;
    HDC dc = draw.hDC;

    RECT clip{};
    ::GetClipBox(dc, &clip);
    // The clip box stays as the frame when the DC has no window or its origin can't be read.
    RECT frame = clip;
    // Cut the system's 3-pixel menu border away once per popup window, and put
    // the grey frame on the edge of what remains (the DC may be the window's or
    // the client area's, depending on the system: its origin tells).
    if (HWND popup = ::WindowFromDC(dc)) {
        RECT window{};
        ::GetWindowRect(popup, &window);
        // GetWindowRgn needs an existing region to copy into; ERROR means the popup has none yet,
        // so this is its first drawn item.
        HRGN existing = ::CreateRectRgn(0, 0, 0, 0);
        const bool hasRegion = ::GetWindowRgn(popup, existing) != ERROR;
        ::DeleteObject(existing);
        if (!hasRegion) {
            // A 200 x 100 popup keeps (3, 3) to (197, 97).
            HRGN region = ::CreateRectRgn(3, 3, window.right - window.left - 3, window.bottom - window.top - 3);
            // After a successful call the system owns the region, so it is deleted here just on
            // failure.
            if (!::SetWindowRgn(popup, region, FALSE)) ::DeleteObject(region);
        }
        POINT origin{};
        // With the window at x = 500, a DC origin of 500 puts the frame's left at 3, and an origin
        // of 503 puts it at 0.
        if (::GetDCOrgEx(dc, &origin))
            frame = {window.left + 3 - origin.x, window.top + 3 - origin.y, window.right - 3 - origin.x,
                     window.bottom - 3 - origin.y};
    }
    FrameSolid(dc, frame, kMenuFrame);

    RECT rect = draw.rcItem;
    rect.left += 1;
    rect.right -= 1;
    // An item touching the clip's top or bottom edge gives up one pixel there, so its fill does
    // not cover the frame line.
    if (rect.top == clip.top) rect.top += 1;
    if (rect.bottom == clip.bottom) rect.bottom -= 1;

    const bool selected = (draw.itemState & ODS_SELECTED) != 0;
    const bool disabled = (draw.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;

    if (IsSeparator(*item)) {
        FillSolid(dc, rect, RGB(255, 255, 255));
        LineSolid(dc, 2, draw.rcItem.top + 2, rect.right, draw.rcItem.top + 2, kMenuSeparator);
        return true;
    }
    if (selected)
        FillGradientH(dc, kMenuSelected, RGB(255, 255, 255), false, rect);
    else
        FillSolid(dc, rect, RGB(255, 255, 255));

    COLORREF color = RGB(0, 0, 0);
    if (disabled)
        color = kDisabledGrey;
    else if (selected)
        color = RGB(255, 255, 255);
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = ::SetTextColor(dc, color);
    {
        UniqueGdiObject font = MenuFont(item->bold);
        SelectGuard keep(dc, font.get());
        // Text starts 20 pixels in, leaving room for the check mark drawn at 5.
        RECT textRect{draw.rcItem.left + 20, draw.rcItem.top + 5, draw.rcItem.right, draw.rcItem.bottom};
        UINT flags = DT_SINGLELINE | DT_EXPANDTABS | DT_NOCLIP;
        // The system sets ODS_NOACCEL while mnemonic underlines should stay hidden.
        if (draw.itemState & ODS_NOACCEL) flags |= DT_HIDEPREFIX;
        ::DrawTextW(dc, item->caption.c_str(), -1, &textRect, flags);
    }
    if (draw.itemState & ODS_CHECKED) {
        const int middle = (draw.rcItem.top + draw.rcItem.bottom) / 2;
        const int left = draw.rcItem.left + 5;
        // Static, so the font lookup runs once and not on each checked item.
        static const bool hasMarlett = FontFamilyExists(L"Marlett");
        if (hasMarlett) {
            LOGFONTW lf{};
            lf.lfHeight = -8;
            lf.lfCharSet = SYMBOL_CHARSET;
            wcscpy(lf.lfFaceName, L"Marlett");
            UniqueGdiObject marlett(::CreateFontIndirectW(&lf));
            SelectGuard keep(dc, marlett.get());
            const wchar_t mark = item->radio ? L'h' : L'a';
            ::TextOutW(dc, left, middle - 4, &mark, 1);
        } else if (item->radio) {
            // Without Marlett (a bare Wine prefix) the same marks, drawn by hand.
            FillSolid(dc, {left + 2, middle - 2, left + 6, middle + 2}, color);
            // This wider, flatter bar over the 4 x 4 square rounds it into a dot.
            FillSolid(dc, {left + 1, middle - 1, left + 7, middle + 1}, color);
        } else {
            // Vertical offsets of seven columns, one pixel wide and two high: down for three, then
            // up to -2, forming a tick.
            const int starts[] = {0, 1, 2, 1, 0, -1, -2};
            for (int i = 0; i < 7; ++i)
                FillSolid(dc, {left + i, middle + starts[i], left + i + 1, middle + starts[i] + 2}, color);
        }
    }
    ::SetTextColor(dc, oldColor);
    ::SetBkMode(dc, oldMode);
    return true;
}

// The window must already be created and must outlive its handlers, which hold it by reference.
// On() returns the old handler after the new lambda is built, so the lambda captures a shared slot
// that is filled by the assignment.
void AttachSkinMenuPainter(ui::Window& window) {
    HWND hwnd = window.hwnd();
    auto previousMeasure = std::make_shared<ui::Window::Handler>();
    auto previousDraw = std::make_shared<ui::Window::Handler>();
    *previousMeasure = window.On(WM_MEASUREITEM, [&window, previousMeasure, hwnd](WPARAM w, LPARAM l) -> LRESULT {
        if (MeasureSkinMenuItem(hwnd, *reinterpret_cast<MEASUREITEMSTRUCT*>(l))) return TRUE;
        return *previousMeasure ? (*previousMeasure)(w, l) : window.Default(WM_MEASUREITEM, w, l);
    });
    auto previousChar = std::make_shared<ui::Window::Handler>();
    *previousChar = window.On(WM_MENUCHAR, [&window, previousChar](WPARAM w, LPARAM l) -> LRESULT {
        const LRESULT found = SkinMenuChar(static_cast<wchar_t>(LOWORD(w)), reinterpret_cast<HMENU>(l));
        // A key without a match goes on to the earlier handler or the default, instead of being
        // ignored here.
        if (HIWORD(found) == MNC_EXECUTE) return found;
        return *previousChar ? (*previousChar)(w, l) : window.Default(WM_MENUCHAR, w, l);
    });
    *previousDraw = window.On(WM_DRAWITEM, [&window, previousDraw](WPARAM w, LPARAM l) -> LRESULT {
        if (DrawSkinMenuItem(*reinterpret_cast<DRAWITEMSTRUCT*>(l))) return TRUE;
        return *previousDraw ? (*previousDraw)(w, l) : window.Default(WM_DRAWITEM, w, l);
    });
}

// ---------------------------------------------------------------------------

SkinMenu::SkinMenu() : menu_(::CreatePopupMenu()) {}

SkinMenu::~SkinMenu() {
    // Runs before items_ is destroyed, so the menu goes before the records it points at.
    if (menu_) ::DestroyMenu(menu_);
}

bool SkinMenu::Append(UINT id, const std::wstring& caption, bool enabled, bool checked, bool bold, bool radio) {
    if (!menu_) return false;
    auto item = std::make_unique<SkinMenuItem>();
    item->caption = caption;
    item->bold = bold;
    item->radio = radio;
    UINT flags = MF_OWNERDRAW | (enabled ? MF_ENABLED : MF_GRAYED) | (checked ? MF_CHECKED : 0);
    if (caption == L"-") flags |= MF_SEPARATOR;
    // The menu stores the bare pointer. The record is on the heap, so growth of items_ does not
    // move it; if appending fails, the unique_ptr frees it.
    if (!::AppendMenuW(menu_, flags, id, reinterpret_cast<LPCWSTR>(item.get()))) return false;
    items_.push_back(std::move(item));
    return true;
}

// The submenu keeps its own handle and records, so it must stay alive while this menu can show it.
bool SkinMenu::AppendSubmenu(SkinMenu& submenu, const std::wstring& caption) {
    if (!menu_ || !submenu.menu_) return false;
    auto item = std::make_unique<SkinMenuItem>();
    item->caption = caption;
    item->hasSubmenu = true;
    if (!::AppendMenuW(menu_, MF_OWNERDRAW | MF_POPUP, reinterpret_cast<UINT_PTR>(submenu.menu_),
                       reinterpret_cast<LPCWSTR>(item.get())))
        return false;
    items_.push_back(std::move(item));
    return true;
}

// RemoveMenu detaches a submenu without destroying it, leaving the handle to its own SkinMenu.
// Entries go first, since they point into the records freed afterwards.
void SkinMenu::Clear() {
    if (!menu_) return;
    while (::GetMenuItemCount(menu_) > 0) ::RemoveMenu(menu_, 0, MF_BYPOSITION);
    items_.clear();
}

int SkinMenu::Count() const { return menu_ ? ::GetMenuItemCount(menu_) : 0; }

// TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND. Zero also means
// dismissed, so a command needs a nonzero id.
UINT SkinMenu::Popup(HWND owner, POINT screen, UINT extraFlags) {
    if (!menu_) return 0;
    HWND host = Host().hwnd();
    // With the owner as fallback, the owner itself receives the owner-draw messages and needs the
    // painter attached.
    if (!host) host = owner;
    const BOOL chosen = ::TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | extraFlags,
                                         screen.x, screen.y, 0, host, nullptr);
    return static_cast<UINT>(chosen);
}

}  // namespace kestrel::skin
