/*
 * Turns a view style, an item count and pixel sizes into a grid, and one cell's rectangle and
 * caption into the places where its icon and text go. MetricsFor holds the numbers that both
 * ComputeGridLayout and LayoutCell read, so the grid and its cells agree. LayoutCell breaks the
 * caption through SplitCaption, and its result feeds HitTestCellGeometry. No state is kept between
 * calls, so painting and hit-testing match only when given the same input.
 */
#include "scan/windows/multi_view_layout.h"

#include <algorithm>

namespace kestrel {

// The check comes before the cast because the enum holds one byte: 259 would wrap to 3 and pass
// for Details.
ViewStyle ViewStyleFromIndex(int index) noexcept {
    if (index < 0 || index > 3) return ViewStyle::Tiles;
    return static_cast<ViewStyle>(index);
}

StyleMetrics MetricsFor(ViewStyle style, int itemWidth) noexcept {
    StyleMetrics m;
    switch (style) {
    case ViewStyle::Tiles:
        m.cellWidth = 218;
        m.rowHeight = 56;
        m.selection = {2, 2, 217, 55};
        m.icon = {4, 4, 52, 52};
        m.caption = {57, 7, 215, 46};
        m.images = ImageListSize::ExtraLarge;
        break;
    case ViewStyle::Icons:
        m.cellWidth = 76;
        m.rowHeight = 76;
        m.selection = {0, 0, 74, 74};
        m.icon = {21, 4, 53, 36};
        // The width of 74 has to equal kIconsCaptionWidth, against which SplitCaption breaks the
        // name; the height of 28 holds two lines of 14.
        m.caption = {0, 40, 74, 68};
        m.images = ImageListSize::Large;
        break;
    case ViewStyle::List:
    case ViewStyle::Details:
        m.cellWidth = itemWidth + 2;
        m.rowHeight = kListRowHeight;
        m.selection = {0, 0, kToCellRightEdge, 17};
        m.icon = {0, 0, 16, 16};
        m.caption = {18, 0, kToCellRightEdge, 17};
        m.images = ImageListSize::Small;
        break;
    }
    return m;
}

// Tiles example: a control 700 wide gives (700 - 20) / 218 = 3 columns, and 10 items take 3 full
// rows plus 1 for the remainder.
GridLayout ComputeGridLayout(ViewStyle style, int itemCount, int itemWidth, int controlWidth,
                             int clientHeight, int firstColumnExtra) noexcept {
    GridLayout g;
    const StyleMetrics m = MetricsFor(style, itemWidth);
    const int count = std::max(itemCount, 0);
    g.rowHeight = m.rowHeight;
    switch (style) {
    case ViewStyle::Tiles:
    case ViewStyle::Icons:
        // A control narrower than one cell still shows one column (the plain
        // division would give none and the row count would divide by zero).
        g.columns = std::max(1, (controlWidth - 20) / m.cellWidth);
        g.rows = count / g.columns + (count % g.columns ? 1 : 0);
        g.columnWidth = m.cellWidth;
        if (style == ViewStyle::Icons) {
            g.leadingEmptyRows = 1;
            g.trailingEmptyRows = 1;
        }
        break;
    case ViewStyle::List:
        g.columnWidth = itemWidth + 2;
        g.rows = std::max(1, clientHeight / kListRowHeight);
        // A client height of 170 gives 10 rows, so 25 items take 25 / 10 + 1 = 3 columns; an empty
        // list still has one.
        g.columns = count / g.rows + 1;
        break;
    case ViewStyle::Details:
        g.columnWidth = itemWidth + 2;
        g.columns = 3;
        g.rows = count;
        g.headerVisible = true;
        break;
    }
    g.firstColumnWidth = g.columnWidth + firstColumnExtra;
    return g;
}

// itemRow doesn't count the empty row above the icons. List example with 10 rows and 25 items:
// column 2, row 4 is item 24, while row 5 would be 25 and gives -1.
int ItemIndexAt(ViewStyle style, const GridLayout& layout, int itemRow, int column, int itemCount) noexcept {
    if (itemRow < 0 || column < 0 || itemRow >= layout.rows || column >= layout.columns) return -1;
    long long index = -1;
    switch (style) {
    case ViewStyle::Tiles:
    case ViewStyle::Icons:
        index = static_cast<long long>(itemRow) * layout.columns + column;
        break;
    case ViewStyle::List:
        index = static_cast<long long>(column) * layout.rows + itemRow;
        break;
    case ViewStyle::Details:
        index = itemRow;
        break;
    }
    return index < itemCount ? static_cast<int>(index) : -1;
}

// At 10 pixels per character and a width of 74, "Photo Viewer Plus" gives "Photo " (60): the next
// candidate, "Photo Viewer ", measures 130. The blank stays at the end of the prefix.
std::wstring FitText(std::wstring_view text, int width, const MeasureText& measure) {
    std::wstring_view best;
    bool found = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool candidate = c == L' ' || c >= 128 || i + 1 == text.size();
        if (!candidate) continue;
        std::wstring_view prefix = text.substr(0, i + 1);
        if (measure(prefix) > width) break;   // longer prefixes are no narrower
        best = prefix;
        found = true;
    }
    if (!found) return std::wstring(text);
    return std::wstring(best);
}

// An empty caption gives one empty part, so the result is never empty and SplitCaption may call
// front() without a check.
std::vector<std::wstring> SplitCaptionParts(std::wstring_view caption) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t zero = caption.find(L'\0', start);
        if (zero == std::wstring_view::npos) {
            parts.emplace_back(caption.substr(start));
            break;
        }
        parts.emplace_back(caption.substr(start, zero - start));
        start = zero + 1;
    }
    return parts;
}

std::vector<std::wstring> SplitCaption(ViewStyle style, std::wstring_view caption, const MeasureText& measure) {
    std::vector<std::wstring> parts = SplitCaptionParts(caption);
    switch (style) {
    case ViewStyle::Tiles:
        return parts;
    case ViewStyle::Icons: {
        const std::wstring& name = parts.front();
        std::wstring first = FitText(name, kIconsCaptionWidth, measure);
        std::vector<std::wstring> lines{first};
        // The whole rest goes to line two unmeasured, so it can be wider than the caption box.
        if (first.size() < name.size()) lines.push_back(name.substr(first.size()));
        return lines;
    }
    case ViewStyle::List:
    case ViewStyle::Details:
        break;
    }
    return {parts.front()};
}

namespace {

// Only a right edge given as kToCellRightEdge follows the cell and takes the inset. For a list
// cell from 0 to 212 shifted by 10, the selection runs from 10 to 212 - 8 = 204.
RECT Resolve(const RECT& rel, const RECT& cell, int originX, int rightInset) {
    RECT r;
    r.left = originX + rel.left;
    r.top = cell.top + rel.top;
    r.right = rel.right == kToCellRightEdge ? cell.right - rightInset : originX + rel.right;
    r.bottom = cell.top + rel.bottom;
    return r;
}

bool Inside(const RECT& r, POINT p) noexcept {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

CellGeometry LayoutCell(ViewStyle style, const RECT& cell, bool firstColumn, int firstColumnExtra,
                        bool secondaryColumn, std::wstring_view caption, const MeasureText& measure,
                        int lineHeight) {
    CellGeometry g;
    g.cell = cell;
    g.lineHeight = lineHeight;
    const StyleMetrics m = MetricsFor(style, cell.right - cell.left);
    const int originX = cell.left + (firstColumn ? firstColumnExtra : 0);
    const int rightInset = style == ViewStyle::List ? 8 : 0;
    g.selection = Resolve(m.selection, cell, originX, rightInset);
    g.icon = Resolve(m.icon, cell, originX, 0);
    g.caption = Resolve(m.caption, cell, originX, rightInset);
    g.lines = SplitCaption(style, caption, measure);

    const int captionWidth = std::max(0L, g.caption.right - g.caption.left);
    const int captionHeight = std::max(0L, g.caption.bottom - g.caption.top);
    int width = 0;
    for (const auto& line : g.lines) width = std::max(width, measure(line));
    width = std::min(width, captionWidth);
    int perLine = captionHeight;
    // The height per line comes from the caption box, not from lineHeight: 39 / 3 = 13 for tiles,
    // so two parts are 26 high and more than three stay at 39.
    if (style == ViewStyle::Tiles) perLine = captionHeight / 3;
    else if (style == ViewStyle::Icons) perLine = captionHeight / 2;
    int height = std::min(captionHeight, perLine * static_cast<int>(g.lines.size()));
    if (style == ViewStyle::Details) width = std::max(0L, cell.right - cell.left - 16);

    int left = g.caption.left;
    if (style == ViewStyle::Icons) left = g.caption.left + (captionWidth - width) / 2;
    if (style == ViewStyle::Details && secondaryColumn) {
        left = cell.left;
        g.drawIcon = false;
    }
    g.textBlock = {left, g.caption.top, left + width, g.caption.top + height};
    return g;
}

bool HitTestCellGeometry(ViewStyle style, const CellGeometry& g, POINT p) noexcept {
    switch (style) {
    case ViewStyle::Icons: {
        if (Inside(g.textBlock, p)) return true;
        // For a cell at 0,0 this area spans x 11 to 63 and y 2 to 40, the top of the text, which
        // closes the gap between icon and caption.
        RECT icon{g.icon.left - 10, g.icon.top - 2, g.icon.right + 10, g.textBlock.top};
        return Inside(icon, p);
    }
    case ViewStyle::Tiles:
    case ViewStyle::List:
    case ViewStyle::Details:
        break;
    }
    // The area ends with the text block, so in tiles and list a point to the right of a short
    // caption misses although it lies inside the selection. Details has a block width that doesn't
    // depend on the text.
    RECT r{g.selection.left, g.selection.top, g.textBlock.right, g.selection.bottom};
    return Inside(r, p);
}

}  // namespace kestrel
