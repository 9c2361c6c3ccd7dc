// Geometry of the multi-view list: grid sizes per style, caption breaking, cell
// placement and hit areas, checked against the style table.
#include <gtest/gtest.h>

#include "scan/windows/multi_view_layout.h"

using namespace kestrel;

namespace {

// Every character 7 pixels wide: widths are easy to reason about.
int FixedWidth(std::wstring_view text) { return static_cast<int>(text.size()) * 7; }

struct GridCase {
    const char* name;
    ViewStyle style;
    int count, itemWidth, controlWidth, clientHeight, extra;
    int columns, rows, columnWidth, firstColumnWidth, totalRows;
    bool header;
};

class GridLayoutTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridLayoutTest, MatchesTheStyleTable) {
    const GridCase& c = GetParam();
    GridLayout g = ComputeGridLayout(c.style, c.count, c.itemWidth, c.controlWidth, c.clientHeight, c.extra);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.rows, c.rows);
    EXPECT_EQ(g.columnWidth, c.columnWidth);
    EXPECT_EQ(g.firstColumnWidth, c.firstColumnWidth);
    EXPECT_EQ(g.totalRows(), c.totalRows);
    EXPECT_EQ(g.headerVisible, c.header);
}

INSTANTIATE_TEST_SUITE_P(
    TwentyThreeItems, GridLayoutTest,
    ::testing::Values(
        // 3 columns of 218 (+10 for the first), 8 rows, the last with 2 cells
        GridCase{"tiles", ViewStyle::Tiles, 23, 120, 700, 400, 10, 3, 8, 218, 228, 8, false},
        GridCase{"icons", ViewStyle::Icons, 23, 120, 700, 400, 10, 8, 3, 76, 86, 5, false},
        // client height 100: 5 rows of 17, items flow down then across: 5 columns
        GridCase{"list", ViewStyle::List, 23, 120, 700, 100, 0, 5, 5, 122, 122, 5, false},
        GridCase{"details", ViewStyle::Details, 23, 120, 700, 100, 0, 3, 23, 122, 122, 23, true},
        // degenerate sizes must not divide by zero
        GridCase{"narrow_tiles", ViewStyle::Tiles, 23, 120, 100, 100, 0, 1, 23, 218, 218, 23, false},
        GridCase{"flat_list", ViewStyle::List, 23, 120, 700, 10, 0, 24, 1, 122, 122, 1, false},
        GridCase{"empty_tiles", ViewStyle::Tiles, 0, 120, 700, 400, 10, 3, 0, 218, 228, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridLayout, TilesLastRowHoldsTheRemainder) {
    GridLayout g = ComputeGridLayout(ViewStyle::Tiles, 23, 0, 700, 400, 10);
    int lastRowCells = 0;
    for (int col = 0; col < g.columns; ++col)
        if (ItemIndexAt(ViewStyle::Tiles, g, g.rows - 1, col, 23) >= 0) ++lastRowCells;
    EXPECT_EQ(lastRowCells, 2);
}

TEST(GridLayout, ItemOrderPerStyleCoversEveryItemOnce) {
    for (ViewStyle style : {ViewStyle::Tiles, ViewStyle::Icons, ViewStyle::List, ViewStyle::Details}) {
        GridLayout g = ComputeGridLayout(style, 23, 100, 700, 100, 10);
        std::vector<int> seen(23, 0);
        const int columns = style == ViewStyle::Details ? 1 : g.columns;
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < columns; ++c) {
                int i = ItemIndexAt(style, g, r, c, 23);
                if (i >= 0) ++seen[i];
            }
        for (int i = 0; i < 23; ++i) EXPECT_EQ(seen[i], 1) << "style " << int(style) << " item " << i;
    }
    // list: item j of row r is item column * rows + r
    GridLayout list = ComputeGridLayout(ViewStyle::List, 23, 100, 700, 100, 0);
    EXPECT_EQ(ItemIndexAt(ViewStyle::List, list, 2, 3, 23), 3 * 5 + 2);
    EXPECT_EQ(ItemIndexAt(ViewStyle::List, list, 3, 4, 23), -1);   // 23 is past the end
}

TEST(FitText, BreaksAfterTheLastCandidateThatFits) {
    // "Alpha Beta Gamma": prefixes ending at candidates are "Alpha " (42 px),
    // "Alpha Beta " (77 px) and the whole text (112 px).
    EXPECT_EQ(FitText(L"Alpha Beta Gamma", 80, FixedWidth), L"Alpha Beta ");
    EXPECT_EQ(FitText(L"Alpha Beta Gamma", 76, FixedWidth), L"Alpha ");
    EXPECT_EQ(FitText(L"Alpha Beta Gamma", 200, FixedWidth), L"Alpha Beta Gamma");
    // Not even the first candidate fits: the whole text.
    EXPECT_EQ(FitText(L"Alpha Beta Gamma", 20, FixedWidth), L"Alpha Beta Gamma");
    // A character of 128 or above is a candidate, too.
    EXPECT_EQ(FitText(L"Caf\u00e9Mondial", 30, FixedWidth), L"Caf\u00e9");
    EXPECT_EQ(FitText(L"", 74, FixedWidth), L"");
}

TEST(SplitCaption, LinesPerStyle) {
    const std::wstring tile = std::wstring(L"Name") + L'\0' + L"1.5 MB" + L'\0' + L"Publisher";
    EXPECT_EQ(SplitCaption(ViewStyle::Tiles, tile, FixedWidth),
              (std::vector<std::wstring>{L"Name", L"1.5 MB", L"Publisher"}));
    EXPECT_EQ(SplitCaption(ViewStyle::List, tile, FixedWidth), (std::vector<std::wstring>{L"Name"}));
    EXPECT_EQ(SplitCaption(ViewStyle::Details, tile, FixedWidth), (std::vector<std::wstring>{L"Name"}));
    // Three words wider than 74 px: two lines, the first ending after word two.
    EXPECT_EQ(SplitCaption(ViewStyle::Icons, L"Mega Tool Suite", FixedWidth),
              (std::vector<std::wstring>{L"Mega Tool ", L"Suite"}));
    EXPECT_EQ(SplitCaption(ViewStyle::Icons, L"Short", FixedWidth), (std::vector<std::wstring>{L"Short"}));
}

TEST(LayoutCell, FirstColumnShiftsEveryRectangle) {
    RECT cell{0, 56, 228, 112};
    CellGeometry first = LayoutCell(ViewStyle::Tiles, cell, true, 10, false, L"Name", FixedWidth, 13);
    EXPECT_EQ(first.icon.left, 14);
    EXPECT_EQ(first.icon.top, 60);
    EXPECT_EQ(first.selection.left, 12);
    EXPECT_EQ(first.caption.left, 67);
    RECT other{228, 0, 446, 56};
    CellGeometry second = LayoutCell(ViewStyle::Tiles, other, false, 10, false, L"Name", FixedWidth, 13);
    EXPECT_EQ(second.icon.left, 232);
    EXPECT_EQ(second.caption.right, 228 + 215);
}

TEST(LayoutCell, TextBlockPerStyle) {
    const std::wstring tile = std::wstring(L"Name") + L'\0' + L"12 MB" + L'\0' + L"Some Publisher";
    // Tiles: left-aligned, a third of the caption height per line.
    CellGeometry t = LayoutCell(ViewStyle::Tiles, RECT{0, 0, 218, 56}, false, 0, false, tile, FixedWidth, 13);
    EXPECT_EQ(t.textBlock.left, 57);
    EXPECT_EQ(t.textBlock.right, 57 + 14 * 7);
    EXPECT_EQ(t.textBlock.bottom - t.textBlock.top, 39);   // 3 * (39 / 3)
    // Icons: centred, half the caption height per line.
    CellGeometry i = LayoutCell(ViewStyle::Icons, RECT{0, 76, 76, 152}, false, 0, false, L"Name", FixedWidth, 13);
    EXPECT_EQ(i.textBlock.left, (74 - 28) / 2);
    EXPECT_EQ(i.textBlock.top, 76 + 40);
    EXPECT_EQ(i.textBlock.bottom - i.textBlock.top, 14);
    // A long name never makes the block wider than the caption rectangle.
    CellGeometry wide = LayoutCell(ViewStyle::Icons, RECT{0, 0, 76, 76}, false, 0, false,
                                   L"Averyveryverylongname", FixedWidth, 13);
    EXPECT_EQ(wide.textBlock.left, 0);
    EXPECT_EQ(wide.textBlock.right, 74);
    // List: caption ends 8 px before the cell's right edge.
    CellGeometry l = LayoutCell(ViewStyle::List, RECT{0, 17, 122, 34}, false, 0, false, L"Name", FixedWidth, 13);
    EXPECT_EQ(l.caption.right, 114);
    EXPECT_EQ(l.selection.right, 114);
    EXPECT_EQ(l.textBlock.left, 18);
    // Details: the block is the cell width - 16; a secondary column has no icon
    // and starts at the cell's left edge.
    CellGeometry d = LayoutCell(ViewStyle::Details, RECT{0, 0, 252, 17}, false, 0, false, L"Name", FixedWidth, 13);
    EXPECT_EQ(d.textBlock.right - d.textBlock.left, 236);
    EXPECT_TRUE(d.drawIcon);
    CellGeometry d2 = LayoutCell(ViewStyle::Details, RECT{252, 0, 327, 17}, false, 0, true, L"12 MB", FixedWidth, 13);
    EXPECT_FALSE(d2.drawIcon);
    EXPECT_EQ(d2.textBlock.left, 252);
}

struct HitCase {
    const char* name;
    ViewStyle style;
    POINT point;
    bool hit;
};

class HitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTest, OnIconOrTextOnly) {
    const HitCase& c = GetParam();
    RECT cell = c.style == ViewStyle::Tiles ? RECT{0, 0, 218, 56}
                : c.style == ViewStyle::Icons ? RECT{0, 0, 76, 76}
                                               : RECT{0, 0, 202, 17};
    // "Name" is 28 px wide in the fixed font.
    CellGeometry g = LayoutCell(c.style, cell, false, 0, false, L"Name", FixedWidth, 13);
    EXPECT_EQ(HitTestCellGeometry(c.style, g, c.point), c.hit);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, HitTest,
    ::testing::Values(
        HitCase{"tiles_icon", ViewStyle::Tiles, {10, 20}, true},
        HitCase{"tiles_text", ViewStyle::Tiles, {70, 10}, true},
        HitCase{"tiles_past_text", ViewStyle::Tiles, {150, 20}, false},   // text block ends at 57 + 28
        HitCase{"tiles_margin", ViewStyle::Tiles, {1, 20}, false},
        HitCase{"icons_text", ViewStyle::Icons, {37, 45}, true},
        HitCase{"icons_widened_icon", ViewStyle::Icons, {13, 10}, true},   // 21 - 10 .. 53 + 10
        HitCase{"icons_left_of_icon", ViewStyle::Icons, {5, 10}, false},
        HitCase{"icons_beside_text", ViewStyle::Icons, {3, 50}, false},
        HitCase{"list_icon", ViewStyle::List, {5, 8}, true},
        HitCase{"list_text", ViewStyle::List, {40, 8}, true},
        HitCase{"list_past_text", ViewStyle::List, {60, 8}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewStyleFromIndex, OutOfRangeFallsBackToTiles) {
    EXPECT_EQ(ViewStyleFromIndex(3), ViewStyle::Details);
    EXPECT_EQ(ViewStyleFromIndex(7), ViewStyle::Tiles);
    EXPECT_EQ(ViewStyleFromIndex(-1), ViewStyle::Tiles);
}

}  // namespace
