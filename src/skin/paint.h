#pragma once
// Painting helpers shared by the skinned frame, the menus, the balloon and the
// tool windows: gradients, text cut to a width, and anti-aliased text.
#include <windows.h>

#include <functional>
#include <string>

#include "platform/handle.h"

namespace kestrel::ui {
class Window;
}

namespace kestrel::skin {

// Linear blend of two colours, each channel rounded; fraction is clamped to [0, 1].
COLORREF BlendColor(COLORREF from, COLORREF to, double fraction);

// One horizontal line per row, rows top + 1 to bottom - 1 (inclusive), each row
// in the colour at (row - top) / (bottom - top); oddRowsOnly skips even rows.
void FillGradientV(HDC dc, COLORREF from, COLORREF to, bool oddRowsOnly, const RECT& rect);
// One vertical line per column from left up to right - 2 (right - 1 with
// includeLastColumn), each in the colour at (column - left - 1) / (right - left).
void FillGradientH(HDC dc, COLORREF from, COLORREF to, bool includeLastColumn, const RECT& rect);
// One pixel per coordinate from start to end (inclusive) along row `fixed`
// (horizontal) or column `fixed`, the colour at (c - start) / (end - start).
void DrawGradientLine(HDC dc, COLORREF from, COLORREF to, bool horizontal, int fixed, int end, int start);

// Text that fits `room` pixels in the DC's current font: the text itself when
// it fits, else the longest prefix that fits with "..." after it; empty when
// even "..." does not fit or room <= 0.
std::wstring FitTextWithEllipsis(HDC dc, const std::wstring& text, int room);

// A font as the painters describe it.
struct SkinFont {
    std::wstring face = L"Tahoma";
    int pointSize = 8;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    COLORREF color = RGB(0, 0, 0);
};

// True when a font family of that name is installed.
bool FontFamilyExists(const std::wstring& face);
// The face itself when it exists, else the skin's fallback face.
std::wstring ResolveFace(const std::wstring& face);
// A GDI font for `font` at the DC's resolution (the face resolved as above).
UniqueGdiObject CreateSkinFont(HDC dc, const SkinFont& font);

// Draws text through GDI+ (ClearType grid fitting, solid brush of the font's
// colour), laid out from the rectangle's top-left corner, on one line unless
// wrap is set. A face that does not exist falls back to an installed family.
// Returns false when GDI+ could not draw.
bool DrawSmoothText(HDC dc, const SkinFont& font, const RECT& rect, bool wrap, const std::wstring& text);

// Small GDI conveniences used by every painter.
void FillSolid(HDC dc, const RECT& rect, COLORREF color);
void FrameSolid(HDC dc, const RECT& rect, COLORREF color);      // 1-pixel outline inside rect
void LineSolid(HDC dc, int x1, int y1, int x2, int y2, COLORREF color);  // end point excluded
SIZE MeasureText(HDC dc, const std::wstring& text);

// The font a window answers to WM_GETFONT, or the default GUI font when it has none.
HFONT FontOf(HWND hwnd);
// Paints the client area of hwnd into a memory bitmap and copies it to target in
// one go, so that repaints never flicker; nothing when the client area is empty.
// The memory DC starts with the window's font and a transparent background mode.
void PaintBuffered(HWND hwnd, HDC target, const std::function<void(HDC, const RECT&)>& paint);
// The answer to WM_PAINT of a window painted that way; returns 0.
LRESULT PaintClientBuffered(ui::Window& window, const std::function<void(HDC, const RECT&)>& paint);

// Selects an object into a DC and puts the previous one back on scope exit.
class SelectGuard {
public:
    SelectGuard(HDC dc, HGDIOBJ object) : dc_(dc), old_(object ? ::SelectObject(dc, object) : nullptr) {}
    ~SelectGuard() { if (old_) ::SelectObject(dc_, old_); }
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace kestrel::skin

namespace kestrel::skin {
// The program's own icon (its first icon resource), or the system's
// application icon; shared, never destroy it.
HICON ApplicationIcon(bool small);
}  // namespace kestrel::skin
