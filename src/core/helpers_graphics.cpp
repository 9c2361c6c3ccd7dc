/*
 * Builds GDI bitmaps through off-screen device contexts: one routine makes a tinted picture of the
 * screen area under a panel, the other fades a bitmap towards white in place. Both fill a target
 * with a plain colour and alpha-blend the picture over it, so alpha is the share of the picture
 * that stays visible. Small wrappers release the contexts and bitmaps when a step fails and the
 * routine returns early.
 */
#include "core/helpers.h"

namespace kestrel {

namespace {

class MemoryDc {
public:
    explicit MemoryDc(HDC compatible) : dc_(::CreateCompatibleDC(compatible)) {}
    ~MemoryDc() {
        if (old_) ::SelectObject(dc_, old_);
        if (dc_) ::DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC get() const { return dc_; }
    // Only the first displaced object, the context's own default, is kept for the destructor to
    // put back. A bitmap that stays selected in a context can't be deleted or selected into
    // another one.
    bool Select(HGDIOBJ object) {
        HGDIOBJ previous = ::SelectObject(dc_, object);
        if (!previous || previous == HGDI_ERROR) return false;
        if (!old_) old_ = previous;
        return true;
    }

private:
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};

class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

void Fill(HDC dc, int width, int height, COLORREF colour) {
    RECT area{0, 0, width, height};
    UniqueGdiObject brush(::CreateSolidBrush(colour));
    ::FillRect(dc, &area, static_cast<HBRUSH>(brush.get()));
}

}  // namespace

bool PaintTranslucentBackdrop(UniqueGdiObject& bitmap, HWND panel, BYTE alpha, COLORREF colour) {
    RECT client{};
    if (!panel || !::GetClientRect(panel, &client)) return false;
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return false;
    POINT origin{0, 0};
    ::ClientToScreen(panel, &origin);

    ScreenDc screen;
    if (!screen.get()) return false;
    UniqueGdiObject result(::CreateCompatibleBitmap(screen.get(), width, height));
    UniqueGdiObject under(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!result || !under) return false;
    {
        // These contexts end with the inner scope, so result is no longer selected anywhere when
        // it is handed to the caller.
        MemoryDc target(screen.get()), source(screen.get());
        if (!target.Select(result.get()) || !source.Select(under.get())) return false;
        Fill(target.get(), width, height, colour);
        if (!::BitBlt(source.get(), 0, 0, width, height, screen.get(), origin.x, origin.y, SRCCOPY | CAPTUREBLT))
            return false;
        // With alpha 64, a black screen pixel over a white fill ends up near 255 * 191 / 255 =
        // 191.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, 0};
        if (!::AlphaBlend(target.get(), 0, 0, width, height, source.get(), 0, 0, width, height, blend)) return false;
    }
    bitmap = std::move(result);
    return true;
}

bool FadeBitmap(HBITMAP bitmap, BYTE alpha) {
    BITMAP info{};
    if (!bitmap || !::GetObjectW(bitmap, sizeof info, &info)) return false;
    const int width = info.bmWidth, height = info.bmHeight;
    ScreenDc screen;
    UniqueGdiObject copy(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!copy) return false;
    // Declared after copy and so destroyed before it: both bitmaps are deselected before copy is
    // deleted.
    MemoryDc original(screen.get()), duplicate(screen.get());
    if (!original.Select(bitmap) || !duplicate.Select(copy.get())) return false;
    // The pixels have to be saved first, because the fill below wipes them.
    if (!::BitBlt(duplicate.get(), 0, 0, width, height, original.get(), 0, 0, SRCCOPY)) return false;
    Fill(original.get(), width, height, RGB(255, 255, 255));
    BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, 0};
    return ::AlphaBlend(original.get(), 0, 0, width, height, duplicate.get(), 0, 0, width, height, blend) != FALSE;
}

}  // namespace kestrel
