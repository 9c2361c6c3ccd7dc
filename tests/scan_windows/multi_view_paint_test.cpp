// Cell painting on a real memory DC: colours of the caption lines and of the
// selection, and the system image lists the styles draw from.
#include <gtest/gtest.h>

#include <set>

#include "scan/windows/multi_view_paint.h"

using namespace kestrel;

namespace {

// Paints single cells and captions into an off-screen bitmap and judges the result by the colours
// found in chosen rectangles. The canvas sets up a white bitmap with a fixed font, a test passes
// its DC to the paint function, and Colours then returns the set of non-white colours in an area.
// An empty set therefore means that nothing but white is there. One further test needs no canvas
// and checks the icon sizes of the system image lists.
class MemoryCanvas {
public:
    MemoryCanvas(int width, int height) : width_(width), height_(height) {
        screen_ = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen_);
        // Made from the screen DC, because a new memory DC holds a monochrome bitmap and would
        // pass that format on.
        bitmap_ = CreateCompatibleBitmap(screen_, width, height);
        oldBitmap_ = SelectObject(dc_, bitmap_);
        // Without antialiasing each glyph pixel has exactly the text colour, which the exact
        // colour sets below rely on. The negative height asks for a character height of 13, not a
        // cell height.
        font_ = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0,
                            L"Tahoma");
        oldFont_ = SelectObject(dc_, font_);
        RECT all{0, 0, width, height};
        FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~MemoryCanvas() {
        // GDI objects must be out of the DC before they are deleted, so the old font and bitmap go
        // back first.
        SelectObject(dc_, oldFont_);
        SelectObject(dc_, oldBitmap_);
        DeleteObject(font_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
        ReleaseDC(nullptr, screen_);
    }
    HDC dc() const { return dc_; }
    // Distinct non-white colours in a rectangle.
    std::set<COLORREF> Colours(RECT r) const {
        std::set<COLORREF> out;
        // Clipped to the bitmap: GetPixel returns CLR_INVALID outside it, which would count as a
        // colour.
        for (int y = std::max(0L, r.top); y < std::min<long>(r.bottom, height_); ++y)
            for (int x = std::max(0L, r.left); x < std::min<long>(r.right, width_); ++x) {
                COLORREF c = GetPixel(dc_, x, y);
                if (c != RGB(255, 255, 255)) out.insert(c);
            }
        return out;
    }

private:
    int width_, height_;
    HDC screen_, dc_;
    HBITMAP bitmap_;
    HGDIOBJ oldBitmap_, oldFont_;
    HFONT font_;
};

// The NULs that separate the three lines are appended as single characters, since a literal
// holding them would be cut at the first one.
const std::wstring kTileCaption = std::wstring(L"Name") + L'\0' + L"12 MB" + L'\0' + L"Publisher";

TEST(PaintCell, TilesDrawDetailLinesGreyUnlessSelected) {
    CellColors colors;
    colors.text = RGB(63, 63, 63);
    MemoryCanvas canvas(218, 56);
    PaintCell(canvas.dc(), ViewStyle::Tiles, false, kTileCaption, nullptr, -1, RECT{0, 0, 218, 56}, false, 0, false,
              colors);
    // Read from the DC so that the strips follow the font actually selected.
    const int lineHeight = DcLineHeight(canvas.dc());
    // Line one starts at the caption top (7), the next ones one text height lower.
    auto first = canvas.Colours(RECT{57, 7, 215, 7 + lineHeight});
    auto second = canvas.Colours(RECT{57, 7 + lineHeight, 215, 7 + 2 * lineHeight});
    auto third = canvas.Colours(RECT{57, 7 + 2 * lineHeight, 215, 7 + 3 * lineHeight});
    EXPECT_EQ(first, (std::set<COLORREF>{RGB(63, 63, 63)}));
    EXPECT_EQ(second, (std::set<COLORREF>{kCellDetailGrey}));
    EXPECT_EQ(third, (std::set<COLORREF>{kCellDetailGrey}));
    // Nothing is drawn outside the caption when there is no icon.
    EXPECT_TRUE(canvas.Colours(RECT{0, 0, 56, 56}).empty());
}

TEST(PaintCell, SelectedTileFillsTheTextBlockAndUsesTheSelectionText) {
    CellColors colors;
    colors.selectionFill = RGB(0, 0, 255);
    colors.selectionText = RGB(255, 255, 255);
    MemoryCanvas canvas(218, 56);
    PaintCell(canvas.dc(), ViewStyle::Tiles, true, kTileCaption, nullptr, -1, RECT{0, 0, 218, 56}, false, 0, false,
              colors);
    // Inside the block: blue and white (and blends of them), no grey detail line.
    auto inside = canvas.Colours(RECT{57, 7, 60, 46});
    EXPECT_TRUE(inside.count(RGB(0, 0, 255)));
    // White selection text is invisible to Colours, so the test looks for the absence of grey over
    // the whole caption instead.
    EXPECT_FALSE(canvas.Colours(RECT{57, 7, 215, 46}).count(kCellDetailGrey));
}

TEST(PaintCell, DetailsSecondaryColumnHasNoIcon) {
    const SystemImageLists& lists = GetSystemImageLists();
    ASSERT_NE(lists.small, nullptr);
    MemoryCanvas canvas(100, 17);
    PaintCell(canvas.dc(), ViewStyle::Details, false, L"", lists.small, 0, RECT{0, 0, 100, 17}, false, 0, true,
              CellColors{});
    EXPECT_TRUE(canvas.Colours(RECT{0, 0, 16, 16}).empty());
    // Same call with only the secondary flag changed: it proves that image 0 has visible pixels,
    // so the blank area above comes from the flag.
    MemoryCanvas withIcon(100, 17);
    PaintCell(withIcon.dc(), ViewStyle::Details, false, L"", lists.small, 0, RECT{0, 0, 100, 17}, false, 0, false,
              CellColors{});
    EXPECT_FALSE(withIcon.Colours(RECT{0, 0, 16, 16}).empty());
}

TEST(PaintCell, SelectedDetailsColumnsAllShowTheSelection) {
    CellColors colors;
    colors.selectionFill = RGB(0, 0, 255);
    for (bool secondary : {false, true}) {
        MemoryCanvas canvas(100, 17);
        PaintCell(canvas.dc(), ViewStyle::Details, true, L"112.1 KB", nullptr, -1, RECT{0, 0, 75, 17}, false, 0,
                  secondary, colors);
        EXPECT_TRUE(canvas.Colours(RECT{0, 0, 75, 17}).count(RGB(0, 0, 255))) << secondary;
    }
}

TEST(SystemImageLists, SizesPerStyle) {
    const SystemImageLists& lists = GetSystemImageLists();
    const std::pair<ViewStyle, int> cases[] = {
        {ViewStyle::Tiles, 48}, {ViewStyle::Icons, 32}, {ViewStyle::List, 16}, {ViewStyle::Details, 16}};
    for (auto [style, size] : cases) {
        HIMAGELIST list = lists.For(MetricsFor(style).images);
        ASSERT_NE(list, nullptr) << int(style);
        int cx = 0, cy = 0;
        ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
        EXPECT_EQ(cx, size) << int(style);
        EXPECT_EQ(cy, size) << int(style);
    }
}

TEST(PaintFocusedCaption, WrapsTheWholeNameOnBlueWhenFocused) {
    // The canvas is far taller than the caption rectangle, which ends at 68, so painting that runs
    // past it stays visible to Colours.
    MemoryCanvas canvas(76, 120);
    PaintFocusedCaption(canvas.dc(), L"Averyveryvery long program name", RECT{0, 40, 74, 68}, true);
    auto colours = canvas.Colours(RECT{0, 40, 76, 120});
    EXPECT_TRUE(colours.count(RGB(0, 0, 255)));
    // The wrapped caption needs more than the two lines of the cell: it extends below 68.
    EXPECT_TRUE(canvas.Colours(RECT{0, 70, 76, 120}).count(RGB(0, 0, 255)));
    MemoryCanvas unfocused(76, 120);
    PaintFocusedCaption(unfocused.dc(), L"Name", RECT{0, 40, 74, 68}, false);
    // The button-face colour depends on the system's settings, so it is queried, not written as a
    // number.
    EXPECT_TRUE(unfocused.Colours(RECT{0, 40, 76, 68}).count(GetSysColor(COLOR_BTNFACE)));
}

}  // namespace
