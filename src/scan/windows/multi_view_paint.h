#pragma once
// Drawing of the multi-view list's cells and the system icon lists they use.
// The list control calls these from its paint code; they only need a DC.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "scan/windows/multi_view_layout.h"

namespace kestrel {

// The shell's system image lists (shared by the whole process: never destroyed
// by us). extraLarge is null where the platform has none.
struct SystemImageLists {
    HIMAGELIST small = nullptr;        // 16 x 16
    HIMAGELIST large = nullptr;        // 32 x 32
    HIMAGELIST extraLarge = nullptr;   // 48 x 48
    HIMAGELIST For(ImageListSize size) const noexcept;
};
// Queried once per process, on first use.
const SystemImageLists& GetSystemImageLists();

// Colours the caller chooses for one cell.
struct CellColors {
    COLORREF text = RGB(63, 63, 63);
    COLORREF selectionFill = RGB(0, 0, 255);
    COLORREF selectionText = RGB(255, 255, 255);
};
inline constexpr COLORREF kCellDetailGrey = RGB(128, 128, 128);

// Draws one cell (icon, then the caption lines) with the DC's current font.
// imageIndex < 0 or a null image list draws no icon.
void PaintCell(HDC dc, ViewStyle style, bool selected, const std::wstring& caption, HIMAGELIST images,
               int imageIndex, const RECT& cell, bool firstColumn, int firstColumnExtra, bool secondaryColumn,
               const CellColors& colors);

// Icons style: the focused cell's whole caption word-wrapped below its icon,
// on blue with white text when the control has the focus, else on the button
// face in black. May extend below the cell.
void PaintFocusedCaption(HDC dc, const std::wstring& caption, const RECT& captionRect, bool controlFocused);

// A measuring function over the DC's current font.
MeasureText DcMeasure(HDC dc);
int DcLineHeight(HDC dc);   // height of "A"

}  // namespace kestrel
