/*
 * Draws the gradients, texts, fonts, lines and icons that the skin's windows are made of. The
 * gradient fills get each colour from BlendColor and draw it with LineSolid, one line at a time.
 * Plain GDI text uses fonts from CreateSkinFont, while DrawSmoothText goes through GDI+, which is
 * started on first use. PaintBuffered hands a painter a memory DC and copies the finished picture
 * to the target. Font lookups, application icons and the GDI+ start are kept in static storage for
 * the life of the process.
 */
#include "skin/paint.h"

#include <shellapi.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "skin/style.h"
#include "ui/window.h"

namespace kestrel::skin {

namespace {

// Rounds to the nearest level, halves away from zero: from 0 to 255 at 0.5 is 127.5 and gives 128.
// It works for falling channels too, as to - from may be negative.
int Channel(int from, int to, double fraction) {
    const long value = std::lround(from + (to - from) * fraction);
    return static_cast<int>(std::clamp(value, 0L, 255L));
}

// GDI+ is started once for the process and left running: windows paint with it
// until the very end, and shutting it down from a static destructor is unsafe.
bool EnsureGdiplus() {
    static std::once_flag once;
    static bool started = false;
    // Runs once even when several threads paint first at the same time. A failed start is
    // remembered as well, so later calls return false without trying again. The token is dropped
    // because nothing shuts GDI+ down.
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    });
    return started;
}

// GDI+ knows fewer families than GDI (under Wine only the host's fontconfig
// fonts), so the fallback chain ends with any family it does know.
std::unique_ptr<Gdiplus::FontFamily> OpenFamily(const std::wstring& face) {
    // The requested face comes first, then the substitutes in order of preference. A family
    // without a regular style is passed over.
    for (const wchar_t* name : {face.c_str(), kFallbackFace, L"Microsoft Sans Serif", L"Arial", L"DejaVu Sans"}) {
        auto family = std::make_unique<Gdiplus::FontFamily>(name);
        if (family->GetLastStatus() == Gdiplus::Ok && family->IsStyleAvailable(Gdiplus::FontStyleRegular))
            return family;
    }
    Gdiplus::InstalledFontCollection installed;
    const INT count = installed.GetFamilyCount();
    if (count <= 0) return nullptr;
    std::vector<Gdiplus::FontFamily> families(static_cast<size_t>(count));
    INT found = 0;
    if (installed.GetFamilies(count, families.data(), &found) != Gdiplus::Ok || found <= 0) return nullptr;
    WCHAR name[LF_FACESIZE] = {};
    if (families[0].GetFamilyName(name) != Gdiplus::Ok) return nullptr;
    // The family is opened again by name because the array entry dies with the vector, while the
    // caller needs an object of its own.
    auto family = std::make_unique<Gdiplus::FontFamily>(name);
    return family->GetLastStatus() == Gdiplus::Ok ? std::move(family) : nullptr;
}

int CALLBACK FamilyFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Zero stops the enumeration, since one match already proves that the family exists.
    return 0;
}

}  // namespace

COLORREF BlendColor(COLORREF from, COLORREF to, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    return RGB(Channel(GetRValue(from), GetRValue(to), fraction),
               Channel(GetGValue(from), GetGValue(to), fraction),
               Channel(GetBValue(from), GetBValue(to), fraction));
}

void FillGradientV(HDC dc, COLORREF from, COLORREF to, bool oddRowsOnly, const RECT& rect) {
    const int span = rect.bottom - rect.top;
    if (span <= 0 || rect.right <= rect.left) return;
    // For rows 0 to 10 this draws rows 1 to 9 at fractions 0.1 to 0.9, so neither end colour
    // appears unmixed. Callers that need the first row filled pass a top one less. The odd-row
    // test uses the DC coordinate, not the distance from the top.
    for (int row = rect.top + 1; row <= rect.bottom - 1; ++row) {
        if (oddRowsOnly && row % 2 == 0) continue;
        const COLORREF color = BlendColor(from, to, double(row - rect.top) / span);
        LineSolid(dc, rect.left, row, rect.right, row, color);
    }
}

void FillGradientH(HDC dc, COLORREF from, COLORREF to, bool includeLastColumn, const RECT& rect) {
    const int span = rect.right - rect.left;
    if (span <= 0 || rect.bottom <= rect.top) return;
    const int last = includeLastColumn ? rect.right - 1 : rect.right - 2;
    for (int column = rect.left; column <= last; ++column) {
        // The first column gives a negative fraction, which BlendColor clamps to 0, so the first
        // two columns both get the from colour.
        const COLORREF color = BlendColor(from, to, double(column - rect.left - 1) / span);
        LineSolid(dc, column, rect.top, column, rect.bottom, color);
    }
}

void DrawGradientLine(HDC dc, COLORREF from, COLORREF to, bool horizontal, int fixed, int end, int start) {
    const int span = end - start;
    const int step = span >= 0 ? 1 : -1;
    // The loop has no condition because the end pixel is included and the line may run either way.
    // From start 5 to end 2 it sets 5, 4, 3, 2 at fractions 0, 1/3, 2/3, 1, as both differences
    // are negative. With start equal to end it sets one pixel in the from colour.
    for (int c = start;; c += step) {
        const double fraction = span == 0 ? 0.0 : double(c - start) / span;
        const COLORREF color = BlendColor(from, to, fraction);
        if (horizontal)
            ::SetPixelV(dc, c, fixed, color);
        else
            ::SetPixelV(dc, fixed, c, color);
        if (c == end) break;
    }
}

SIZE MeasureText(HDC dc, const std::wstring& text) {
    SIZE size{0, 0};
    if (!text.empty()) ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    else {
        // Empty text has no width but still reports the height of a line in the current font.
        TEXTMETRICW tm{};
        ::GetTextMetricsW(dc, &tm);
        size.cy = tm.tmHeight;
    }
    return size;
}

std::wstring FitTextWithEllipsis(HDC dc, const std::wstring& text, int room) {
    if (text.empty() || room <= 0) return {};
    if (MeasureText(dc, text).cx <= room) return text;
    const std::wstring dots = L"...";
    const int dotsWidth = MeasureText(dc, dots).cx;
    if (dotsWidth >= room) return {};
    // Longest prefix (shorter than the whole text) that fits beside the dots;
    // the empty prefix always fits because the dots alone do.
    size_t low = 0, high = text.size() - 1;
    while (low < high) {
        // Rounding up guarantees progress. With low 3 and high 4 the middle is 4, so either branch
        // ends the search; rounding down would give 3 and could leave low unchanged forever.
        const size_t middle = (low + high + 1) / 2;
        if (MeasureText(dc, text.substr(0, middle)).cx + dotsWidth <= room)
            low = middle;
        else
            high = middle - 1;
    }
    return text.substr(0, low) + dots;
}

bool FontFamilyExists(const std::wstring& face) {
    if (face.empty() || face.size() >= LF_FACESIZE) return false;
    // Frames and menus ask on every paint: remember the answers.
    static std::mutex guard;
    static std::map<std::wstring, bool> known;
    {
        std::lock_guard<std::mutex> lock(guard);
        auto it = known.find(face);
        if (it != known.end()) return it->second;
    }
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    // copy writes no terminator. The zeroed structure supplies it, and the length check above
    // leaves room for it.
    face.copy(query.lfFaceName, face.size());
    bool found = false;
    HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(screen, &query, FamilyFound, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    // The lock is not held during the enumeration, so two threads may look up the same face and
    // store their answers in turn. Entries are never dropped: a font installed after its name was
    // first asked for stays unknown until the process ends.
    std::lock_guard<std::mutex> lock(guard);
    known[face] = found;
    return found;
}

std::wstring ResolveFace(const std::wstring& face) {
    return FontFamilyExists(face) ? face : std::wstring(kFallbackFace);
}

UniqueGdiObject CreateSkinFont(HDC dc, const SkinFont& font) {
    LOGFONTW lf{};
    // Without a DC the size is computed for 96 dpi, so 8 points give -MulDiv(8, 96, 72) = -11. The
    // negative sign asks GDI for the character height without internal leading, which is what a
    // point size means.
    const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
    lf.lfHeight = -::MulDiv(font.pointSize, dpi, 72);
    lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = font.italic;
    lf.lfUnderline = font.underline;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    const std::wstring face = ResolveFace(font.face);
    face.copy(lf.lfFaceName, std::min<size_t>(face.size(), LF_FACESIZE - 1));
    return UniqueGdiObject(::CreateFontIndirectW(&lf));
}

bool DrawSmoothText(HDC dc, const SkinFont& font, const RECT& rect, bool wrap, const std::wstring& text) {
    // Nothing to draw counts as success, so callers do not mistake it for a GDI+ failure.
    if (text.empty()) return true;
    if (!EnsureGdiplus()) return false;
    Gdiplus::Graphics graphics(dc);
    if (graphics.GetLastStatus() != Gdiplus::Ok) return false;
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);

    // A family that does not exist makes GDI+ refuse to draw at all: fall back.
    std::unique_ptr<Gdiplus::FontFamily> family = OpenFamily(font.face);
    if (!family) return false;
    INT style = Gdiplus::FontStyleRegular;
    if (font.bold) style |= Gdiplus::FontStyleBold;
    if (font.italic) style |= Gdiplus::FontStyleItalic;
    if (font.underline) style |= Gdiplus::FontStyleUnderline;
    Gdiplus::Font gdipFont(family.get(), static_cast<Gdiplus::REAL>(font.pointSize), style, Gdiplus::UnitPoint);
    // OpenFamily checks only the regular style, so a family lacking the requested bold or italic
    // is caught here.
    if (gdipFont.GetLastStatus() != Gdiplus::Ok) return false;

    Gdiplus::SolidBrush brush(Gdiplus::Color(255, GetRValue(font.color), GetGValue(font.color), GetBValue(font.color)));
    Gdiplus::StringFormat format;
    if (!wrap) format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rect.left), static_cast<Gdiplus::REAL>(rect.top),
                                static_cast<Gdiplus::REAL>(std::max<LONG>(0, rect.right - rect.left)),
                                static_cast<Gdiplus::REAL>(std::max<LONG>(0, rect.bottom - rect.top)));
    return graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), &gdipFont, layout, &format, &brush) ==
           Gdiplus::Ok;
}

HFONT FontOf(HWND hwnd) {
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0));
    return font ? font : ui::DefaultFont();
}

void PaintBuffered(HWND hwnd, HDC target, const std::function<void(HDC, const RECT&)>& paint) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    if (client.right <= 0 || client.bottom <= 0) return;
    HDC dc = ::CreateCompatibleDC(target);
    // Made from target, not from dc: a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with it would lose all colour.
    UniqueGdiObject bitmap(::CreateCompatibleBitmap(target, client.right, client.bottom));
    {
        // Both guards end with this scope, before DeleteDC. The bitmap must be out of the DC by
        // the time its owner deletes it.
        SelectGuard keepBitmap(dc, bitmap.get());
        SelectGuard keepFont(dc, FontOf(hwnd));
        ::SetBkMode(dc, TRANSPARENT);
        paint(dc, client);
        ::BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    }
    ::DeleteDC(dc);
}

LRESULT PaintClientBuffered(ui::Window& window, const std::function<void(HDC, const RECT&)>& paint) {
    return window.PaintClient([&](HDC dc) { PaintBuffered(window.hwnd(), dc, paint); });
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
    // An opaque text call with no characters fills the rectangle in the background colour, so no
    // brush is created. The DC's previous background colour is put back afterwards.
    const COLORREF old = ::SetBkColor(dc, color);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    ::SetBkColor(dc, old);
}

void FrameSolid(HDC dc, const RECT& rect, COLORREF color) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    FillSolid(dc, {rect.left, rect.top, rect.right, rect.top + 1}, color);
    // Right and bottom lie just outside the rectangle, so the last row is bottom - 1 and the last
    // column right - 1.
    FillSolid(dc, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
    FillSolid(dc, {rect.left, rect.top, rect.left + 1, rect.bottom}, color);
    FillSolid(dc, {rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

void LineSolid(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
    // The pen is declared before the guard, so the guard goes first and puts the old pen back
    // before this one is deleted.
    UniqueGdiObject pen(::CreatePen(PS_SOLID, 1, color));
    SelectGuard keep(dc, pen.get());
    ::MoveToEx(dc, x1, y1, nullptr);
    ::LineTo(dc, x2, y2);
}

}  // namespace kestrel::skin

namespace kestrel::skin {

HICON ApplicationIcon(bool small) {
    static HICON icons[2] = {nullptr, nullptr};
    HICON& icon = icons[small ? 1 : 0];
    if (!icon) {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        HICON large = nullptr, little = nullptr;
        // Both sizes are extracted in one call. The one asked for is cached and the other
        // destroyed, since nothing else would own it. If the icon is still null, the system icon
        // is cached instead.
        if (::ExtractIconExW(path, 0, &large, &little, 1) > 0) {
            if (small) {
                icon = little;
                if (large) ::DestroyIcon(large);
            } else {
                icon = large;
                if (little) ::DestroyIcon(little);
            }
        }
        if (!icon) icon = ::LoadIconW(nullptr, IDI_APPLICATION);
    }
    return icon;
}

}  // namespace kestrel::skin
