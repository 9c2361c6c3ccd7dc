/*
 * Draws the cells of a multi-view list onto a caller's DC and looks up the shell icon lists the
 * list uses. PaintCell gets its geometry from LayoutCell, handing it a measuring function over the
 * same DC, so the font selected beforehand decides both the wrapping and the drawing.
 * PaintFocusedCaption measures and draws one wrapped caption on its own. The icon lists are
 * fetched once and shared by the process.
 */
#include "scan/windows/multi_view_paint.h"

#include <shellapi.h>

#include <algorithm>
#include <mutex>

namespace kestrel {

// Without an extra-large list the large one is returned, so the images can be smaller than the
// size asked for. A value outside the enum gets the small list.
HIMAGELIST SystemImageLists::For(ImageListSize size) const noexcept {
    switch (size) {
    case ImageListSize::Small: return small;
    case ImageListSize::Large: return large;
    case ImageListSize::ExtraLarge: return extraLarge ? extraLarge : large;
    }
    return small;
}

namespace {

// IID of the shell's image-list interface.
const GUID kIidImageList = {0x46EB5926, 0x582E, 0x4017, {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};
constexpr int kShilExtraLarge = 2;

HIMAGELIST QueryExtraLarge() {
    OSVERSIONINFOW version{sizeof(version)};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return nullptr;
#pragma GCC diagnostic pop
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    if (!shell) return nullptr;
    using GetImageListFn = HRESULT(WINAPI*)(int, REFIID, void**);
    // Looked up by ordinal at run time: a shell without this entry leads to a null list and the
    // large-icon fallback in For.
    auto fn = reinterpret_cast<GetImageListFn>(
        reinterpret_cast<void*>(GetProcAddress(shell, MAKEINTRESOURCEA(727))));
    if (!fn) return nullptr;
    void* list = nullptr;
    if (FAILED(fn(kShilExtraLarge, kIidImageList, &list))) return nullptr;
    // The interface pointer is the image list handle; the shell keeps it alive.
    return static_cast<HIMAGELIST>(list);
}

HIMAGELIST QuerySystemList(UINT sizeFlag) {
    SHFILEINFOW info{};
    // With SHGFI_SYSICONINDEX the return value is the system image list itself. The index written
    // to info is not needed here.
    return reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(L"C:\\", 0, &info, sizeof(info), SHGFI_SYSICONINDEX | sizeFlag));
}

}  // namespace

const SystemImageLists& GetSystemImageLists() {
    static SystemImageLists lists;
    static std::once_flag once;
    std::call_once(once, [] {
        lists.small = QuerySystemList(SHGFI_SMALLICON);
        lists.large = QuerySystemList(SHGFI_LARGEICON);
        lists.extraLarge = QueryExtraLarge();
    });
    return lists;
}

MeasureText DcMeasure(HDC dc) {
    // Captures the DC, not its font: the function measures with whatever font is selected when it
    // runs, and must not outlive the DC.
    return [dc](std::wstring_view text) {
        SIZE size{};
        if (text.empty()) return 0;
        GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
}

int DcLineHeight(HDC dc) {
    SIZE size{};
    GetTextExtentPoint32W(dc, L"A", 1, &size);
    return size.cy;
}

void PaintCell(HDC dc, ViewStyle style, bool selected, const std::wstring& caption, HIMAGELIST images,
               int imageIndex, const RECT& cell, bool firstColumn, int firstColumnExtra, bool secondaryColumn,
               const CellColors& colors) {
    const int lineHeight = DcLineHeight(dc);
    CellGeometry g = LayoutCell(style, cell, firstColumn, firstColumnExtra, secondaryColumn, caption,
                                DcMeasure(dc), lineHeight);
    if (g.drawIcon && images && imageIndex >= 0)
        ImageList_Draw(images, imageIndex, dc, g.icon.left, g.icon.top, ILD_TRANSPARENT);

    // The Icons style shows no selection here: neither the fill nor the selection text colour is
    // used for it.
    if (selected && style != ViewStyle::Icons) {
        HBRUSH brush = CreateSolidBrush(colors.selectionFill);
        FillRect(dc, &g.textBlock, brush);
        DeleteObject(brush);
    }
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = GetTextColor(dc);
    const bool singleRowStyle = style == ViewStyle::List || style == ViewStyle::Details;
    int top = g.textBlock.top;
    for (size_t i = 0; i < g.lines.size(); ++i) {
        COLORREF color = selected && style != ViewStyle::Icons ? colors.selectionText : colors.text;
        // In a tile the first line keeps the normal colour and the later ones turn grey, unless
        // the cell is selected.
        if (style == ViewStyle::Tiles && !selected && i > 0) color = kCellDetailGrey;
        SetTextColor(dc, color);
        RECT line{g.textBlock.left, top, g.textBlock.right, top + lineHeight};
        UINT format = DT_NOPREFIX | DT_SINGLELINE | DT_END_ELLIPSIS;
        if (style == ViewStyle::Icons) format |= DT_CENTER;
        if (singleRowStyle) {
            // DT_VCENTER centres within the rectangle, so the line gets the whole block: a
            // 14-pixel line in a 20-pixel block starts 3 pixels down.
            line.bottom = g.textBlock.bottom;
            format |= DT_VCENTER;
        }
        std::wstring text = g.lines[i];
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &line, format);
        top += lineHeight;
    }
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

void PaintFocusedCaption(HDC dc, const std::wstring& caption, const RECT& captionRect, bool controlFocused) {
    const std::wstring name = SplitCaptionParts(caption).front();
    RECT need{0, 0, captionRect.right - captionRect.left, 0};
    // DT_CALCRECT draws nothing. It wraps within the given width and sets need.bottom, but a
    // single long word can widen need, hence the min below.
    DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &need,
              DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    const int width = std::min<int>(need.right - need.left, captionRect.right - captionRect.left);
    // Centres the box on the caption: a 60-pixel text in a 100-pixel caption starts 20 pixels in.
    RECT box{captionRect.left + ((captionRect.right - captionRect.left) - width) / 2, captionRect.top, 0, 0};
    box.right = box.left + width;
    box.bottom = box.top + (need.bottom - need.top);
    HBRUSH brush = CreateSolidBrush(controlFocused ? RGB(0, 0, 255) : GetSysColor(COLOR_BTNFACE));
    FillRect(dc, &box, brush);
    DeleteObject(brush);
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = SetTextColor(dc, controlFocused ? RGB(255, 255, 255) : RGB(0, 0, 0));
    DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &box, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

}  // namespace kestrel
