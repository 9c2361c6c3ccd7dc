/*
 * Gives tests a drawing surface whose pixels can be compared as COLORREF values. The constructor
 * selects a top-down DIB section into a memory DC and fills it; code under test draws through
 * dc(), and At and the ink counters read the same memory directly. GDI may batch its drawing, so
 * GdiFlush has to come before each direct access. Coordinates are not checked and must lie inside
 * the bitmap.
 */
#pragma once
// A 32-bit memory bitmap to paint on and read back pixel by pixel.
#include <windows.h>

#include <string>

namespace skintest {

class Canvas {
public:
    Canvas(int width, int height, COLORREF background = RGB(255, 255, 255))
        : width_(width), height_(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height puts row 0 at the top, so y * width_ + x finds the pixel.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = ::CreateCompatibleDC(nullptr);
        bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = ::SelectObject(dc_, bitmap_);
        Fill(background);
    }
    ~Canvas() {
        ::SelectObject(dc_, old_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    // A copy would release the same DC and bitmap twice.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void Fill(COLORREF color) {
        ::GdiFlush();
        for (int i = 0; i < width_ * height_; ++i)
            static_cast<DWORD*>(bits_)[i] = (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    }
    COLORREF At(int x, int y) const {
        ::GdiFlush();
        const DWORD v = static_cast<const DWORD*>(bits_)[y * width_ + x];
        // The DIB stores red in bits 16 to 23, COLORREF in the lowest byte, so the channels are
        // swapped here.
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    // Rows (or columns) that hold any pixel different from `background` inside a box.
    int CountRowsWithInk(const RECT& box, COLORREF background) const {
        int rows = 0;
        for (int y = box.top; y < box.bottom; ++y) {
            bool ink = false;
            for (int x = box.left; x < box.right && !ink; ++x) ink = At(x, y) != background;
            rows += ink;
        }
        return rows;
    }
    bool AnyInk(const RECT& box, COLORREF background) const { return CountRowsWithInk(box, background) > 0; }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

inline std::string Hex(COLORREF c) {
    char text[16];
    snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

}  // namespace skintest
