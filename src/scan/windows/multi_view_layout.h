#pragma once
// Geometry of the multi-view program list: the per-style cell table, how many
// rows and columns a style needs, caption line breaking, where a cell's text
// block goes and what counts as a hit. Pure maths over a text-measuring
// function, so it can be checked without a window.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

enum class ViewStyle : uint8_t { Tiles = 0, Icons = 1, List = 2, Details = 3 };

// Clamps any number to a valid style (Tiles for out-of-range values).
ViewStyle ViewStyleFromIndex(int index) noexcept;

// A coordinate in the style table meaning "the cell's right edge".
inline constexpr int kToCellRightEdge = 65535;
inline constexpr int kListRowHeight = 17;
inline constexpr int kIconsCaptionWidth = 74;

enum class ImageListSize : uint8_t { Small, Large, ExtraLarge };

struct StyleMetrics {
    int cellWidth = 0;       // tiles/icons: fixed; list/details: item width + 2
    int rowHeight = 0;
    RECT selection{};        // relative to the cell's top-left corner
    RECT icon{};
    RECT caption{};
    ImageListSize images = ImageListSize::Small;
};

StyleMetrics MetricsFor(ViewStyle style, int itemWidth = 0) noexcept;

// What SetViewStyle builds: the grid of columns and rows.
struct GridLayout {
    int columns = 0;
    int rows = 0;              // item rows, without the empty rows of icons style
    int columnWidth = 0;       // every column but the first
    int firstColumnWidth = 0;  // column width + the first-column extra width
    int rowHeight = 0;
    bool headerVisible = false;
    int leadingEmptyRows = 0;  // icons style: one empty row before the items
    int trailingEmptyRows = 0; // and one after them
    int totalRows() const noexcept { return leadingEmptyRows + rows + trailingEmptyRows; }
};

GridLayout ComputeGridLayout(ViewStyle style, int itemCount, int itemWidth, int controlWidth,
                             int clientHeight, int firstColumnExtra) noexcept;

// Item index shown in cell (row, column) of an item grid, or -1 for an empty cell.
// Tiles and icons fill row by row, list column by column, details one per row.
int ItemIndexAt(ViewStyle style, const GridLayout& layout, int itemRow, int column, int itemCount) noexcept;

using MeasureText = std::function<int(std::wstring_view)>;

// Longest prefix that ends at a break candidate (a blank, a character >= 128, the
// last character) and fits into width; the whole text when not even the first
// candidate's prefix fits.
std::wstring FitText(std::wstring_view text, int width, const MeasureText& measure);

// Caption parts are separated by zero characters; part one is the name.
std::vector<std::wstring> SplitCaptionParts(std::wstring_view caption);
std::vector<std::wstring> SplitCaption(ViewStyle style, std::wstring_view caption, const MeasureText& measure);

// A cell's rectangles in control coordinates.
struct CellGeometry {
    RECT cell{};
    RECT selection{};
    RECT icon{};
    RECT caption{};
    RECT textBlock{};        // where the caption lines are drawn
    bool drawIcon = true;
    std::vector<std::wstring> lines;
    int lineHeight = 0;      // height of one text line ("A")
};

// cell: the cell's rectangle; firstColumn: the cell is in column 0 (its
// rectangles move right by firstColumnExtra); secondaryColumn: a details column
// other than the first (no icon, text from the cell's left edge).
CellGeometry LayoutCell(ViewStyle style, const RECT& cell, bool firstColumn, int firstColumnExtra,
                        bool secondaryColumn, std::wstring_view caption, const MeasureText& measure,
                        int lineHeight);

bool HitTestCellGeometry(ViewStyle style, const CellGeometry& geometry, POINT point) noexcept;

}  // namespace kestrel
