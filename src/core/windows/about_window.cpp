/*
 * Shows a modal box with the product's name, version, site and two links, all taken from
 * ActiveIdentity. ShowFor builds the window when there is none and runs it until OK or another
 * close ends it. Everything but the OK button is painted by hand, so the links are plain text with
 * no window of their own. LinkRect ties them together: painting, the hand cursor and clicks all
 * ask it for the same rectangles.
 */
#include "core/windows/about_window.h"

#include <shellapi.h>
#include <windowsx.h>

#include "core/identity.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel {

namespace {
constexpr int kWidth = 380;
constexpr int kHeight = 230;
constexpr int kOkId = 1;
constexpr int kLinkTop = 118;
constexpr int kLinkStep = 22;
}  // namespace

// Only the two fonts made in CreateAbout are owned here. They are null when the window was never
// created, and ui::DefaultFont() is not deleted because it is only borrowed.
Tfrm_About::~Tfrm_About() {
    if (titleFont_) DeleteObject(titleFont_);
    if (linkFont_) DeleteObject(linkFont_);
}

bool Tfrm_About::CreateAbout(HWND owner) {
    ui::WindowParams params;
    params.title = L"About " + ActiveIdentity().ProductName;
    params.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    params.exStyle = WS_EX_DLGMODALFRAME;
    params.width = kWidth;
    params.height = kHeight;
    params.parent = owner;
    if (!Create(kAboutWindowClass, params)) return false;
    // A negative height asks for characters 20 pixels high, without the font's internal leading.
    titleFont_ = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                             skin::ResolveFace(L"Tahoma").c_str());
    linkFont_ = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, TRUE, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                            skin::ResolveFace(L"Tahoma").c_str());
    On(WM_PAINT, [this](WPARAM, LPARAM) { return OnPaint(); });
    // Returning 1 tells Windows the background is done. OnPaint fills the whole client area
    // itself, so erasing first would only add flicker.
    On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    On(WM_LBUTTONUP, [this](WPARAM, LPARAM l) { return OnClick(l); });
    On(WM_MOUSEMOVE, [this](WPARAM, LPARAM l) { return OnMove(l); });
    On(WM_COMMAND, [this](WPARAM w, LPARAM) -> LRESULT {
        if (LOWORD(w) == kOkId) EndModal(ui::kModalOk);
        return 0;
    });
    // The button is placed from the lower right corner of the client area: 78 wide from right - 90
    // leaves 12 pixels beside it, and 26 high from bottom - 36 leaves 10 below.
    RECT client = ClientRect();
    HWND ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              client.right - 90, client.bottom - 36, 78, 26, hwnd(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkId)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), FALSE);
    SetDefaultButton(ok);
    CenterOn(owner);
    return true;
}

int Tfrm_About::ShowFor(HWND owner) {
    // An existing window is used again, so fonts, handlers and button are not made twice. A failed
    // creation looks like a cancelled box to the caller.
    if (!hwnd() && !CreateAbout(owner)) return ui::kModalCancel;
    return ShowModal(owner);
}

// Measures the text in the link font, so the active area is as wide as the words. Index 0 starts
// at 118 and index 1 at 118 + 22 = 140. An empty text gives zero width, which PtInRect never hits.
RECT Tfrm_About::LinkRect(int index) const {
    const tAG_ProductData& id = ActiveIdentity();
    const std::wstring& text = index == 0 ? id.HomeUrl : id.AboutMail;
    HDC dc = GetDC(hwnd());
    HGDIOBJ old = SelectObject(dc, linkFont_);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The old font goes back before the DC is released, so that linkFont_ is not left selected in
    // it and can be deleted later.
    SelectObject(dc, old);
    ReleaseDC(hwnd(), dc);
    const int top = kLinkTop + index * kLinkStep;
    return RECT{110, top, 110 + size.cx, top + size.cy};
}

LRESULT Tfrm_About::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    RECT client = ClientRect();
    skin::FillSolid(dc, client, RGB(0xFD, 0xFD, 0xFD));
    skin::FillGradientV(dc, skin::kBandTop, skin::kBandBottom, false, RECT{0, 0, client.right, 56});
    const tAG_ProductData& id = ActiveIdentity();
    // Without this, each text would be drawn on a box of the background colour, which would show
    // on the gradient band.
    SetBkMode(dc, TRANSPARENT);
    {
        skin::SelectGuard font(dc, titleFont_);
        SetTextColor(dc, RGB(255, 255, 255));
        std::wstring title = id.ProductName + L" V" + id.ShortVersion;
        TextOutW(dc, 16, 16, title.c_str(), static_cast<int>(title.size()));
    }
    DrawIconEx(dc, 20, 72, LoadIconW(nullptr, IDI_APPLICATION), 48, 48, 0, nullptr, DI_NORMAL);
    skin::SelectGuard font(dc, ui::DefaultFont());
    SetTextColor(dc, RGB(0, 0, 0));
    const std::wstring lines[] = {L"Version " + id.Version, id.SiteDomain};
    for (int i = 0; i < 2; ++i)
        TextOutW(dc, 110, 70 + i * 20, lines[i].c_str(), static_cast<int>(lines[i].size()));
    skin::SelectGuard link(dc, linkFont_);
    SetTextColor(dc, RGB(0x00, 0x33, 0xCC));
    const std::wstring links[] = {id.HomeUrl, id.AboutMail};
    for (int i = 0; i < 2; ++i) {
        // Takes the position from LinkRect so that the drawn text and the area that reacts to the
        // mouse cannot drift apart.
        RECT r = LinkRect(i);
        TextOutW(dc, r.left, r.top, links[i].c_str(), static_cast<int>(links[i].size()));
    }
    EndPaint(hwnd(), &ps);
    return 0;
}

LRESULT Tfrm_About::OnMove(LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    for (int i = 0; i < 2; ++i) {
        RECT r = LinkRect(i);
        if (PtInRect(&r, pt)) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            break;
        }
    }
    return 0;
}

LRESULT Tfrm_About::OnClick(LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const tAG_ProductData& id = ActiveIdentity();
    RECT home = LinkRect(0), mail = LinkRect(1);
    if (PtInRect(&home, pt) && !id.HomeUrl.empty())
        ShellExecuteW(hwnd(), L"open", id.HomeUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else if (PtInRect(&mail, pt) && !id.SupportMail.empty())
        ShellExecuteW(hwnd(), L"open", (L"mailto:" + id.SupportMail).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return 0;
}

}  // namespace kestrel
