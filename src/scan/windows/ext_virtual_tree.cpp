#include "scan/windows/ext_virtual_tree.h"

#include <windowsx.h>

#include <algorithm>
#include <atomic>

namespace kestrel {

namespace {

std::atomic<int> g_firstColumnExtra{10};

const std::vector<ListItem>& NoItems() {
    static const std::vector<ListItem> none;
    return none;
}

// A screen-compatible DC with the control's font, for measuring outside paint.
class MeasureDc {
public:
    explicit MeasureDc(HFONT font) : dc_(CreateCompatibleDC(nullptr)) {
        old_ = SelectObject(dc_, font ? font : ui::DefaultFont());
    }
    ~MeasureDc() {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    HDC get() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace

int FirstColumnExtraWidth() noexcept { return g_firstColumnExtra.load(); }
void SetFirstColumnExtraWidth(int pixels) noexcept { g_firstColumnExtra.store(pixels); }

TVirtualStringTree::TVirtualStringTree() {
    // The owner sees keys, menus and mouse moves through the grid's own events;
    // focus changes and the after-paint pass belong to the cell logic here.
    TreeGrid::OnFocusChanged = [this](ui::NodeId node, int) {
        if (!mouseSelecting_) FocusChangedByGrid(node);
    };
    TreeGrid::OnAfterPaint = [this](HDC dc, const RECT& area) { AfterPaint(dc, area); };
    focusedColors_.text = RGB(63, 63, 63);
    focusedColors_.selectionFill = RGB(0, 0, 255);
    focusedColors_.selectionText = RGB(255, 255, 255);
    unfocusedColors_ = focusedColors_;
    unfocusedColors_.selectionFill = GetSysColor(COLOR_BTNFACE);
    unfocusedColors_.selectionText = focusedColors_.text;
}

HIMAGELIST TVirtualStringTree::StyleImages() const {
    return GetSystemImageLists().For(MetricsFor(viewStyle_).images);
}

void TVirtualStringTree::SetCellColors(const CellColors& focused, const CellColors& unfocused) {
    focusedColors_ = focused;
    unfocusedColors_ = unfocused;
    Invalidate();
}

void TVirtualStringTree::SetViewStyle(ViewStyle style, int itemCount, int itemWidth) {
    BeginUpdate();
    Clear();
    RemoveAllColumns();
    rowItems_.clear();
    itemRows_.clear();
    leadingRow_ = trailingRow_ = ui::kNoNode;
    selectedRow_ = ui::kNoNode;
    selectedIndex_ = -1;

    viewStyle_ = style;
    captionStyle_ = style;
    const StyleMetrics metrics = MetricsFor(style, itemWidth);
    const RECT bounds = Bounds();
    const RECT client = RowsArea();
    layout_ = ComputeGridLayout(style, itemCount, itemWidth, bounds.right - bounds.left, client.bottom - client.top,
                                FirstColumnExtraWidth());

    ui::TreeGridOptions options = Options();
    options.defaultNodeHeight = metrics.rowHeight;
    options.headerVisible = layout_.headerVisible;
    options.columnsResizable = style == ViewStyle::Details;
    options.columnsDraggable = style == ViewStyle::Details;
    options.multiSelect = false;
    options.checkBoxes = false;
    options.showButtons = false;
    options.showLines = false;
    options.fullRowSelect = false;
    options.rightClickSelect = false;
    options.incrementalSearch = false;   // the owner searches the items itself
    options.indent = 0;
    // The wheel moves a third of the usual three rows in the cell styles.
    options.wheelStep = style == ViewStyle::Details ? 0 : metrics.rowHeight;
    SetOptions(options);
    SetImageList(GetSystemImageLists().For(metrics.images));

    for (int c = 0; c < layout_.columns; ++c) {
        ui::TreeGridColumn column;
        column.width = c == 0 ? layout_.firstColumnWidth : layout_.columnWidth;
        column.minWidth = 10;
        AddColumn(column);
    }
    if (style == ViewStyle::Icons) leadingRow_ = AddChild();
    itemRows_.reserve(layout_.rows);
    for (int r = 0; r < layout_.rows; ++r) itemRows_.push_back(AddChild());
    if (style == ViewStyle::Icons) trailingRow_ = AddChild();
    FocusedColumn = -1;
    FocusedNode = ui::kNoNode;
    SetOffsetX(0);
    SetOffsetY(0);
    EndUpdate();
    Invalidate();
}

ui::NodeId TVirtualStringTree::ItemRowNode(int row) const {
    if (row < 0 || row >= static_cast<int>(itemRows_.size())) return ui::kNoNode;
    return itemRows_[row];
}

int TVirtualStringTree::ItemRowIndex(ui::NodeId node) const {
    if (node == ui::kNoNode) return -1;
    // Rows are created in order, so their ids ascend: a binary search finds them.
    auto it = std::lower_bound(itemRows_.begin(), itemRows_.end(), node);
    if (it != itemRows_.end() && *it == node) return static_cast<int>(it - itemRows_.begin());
    auto linear = std::find(itemRows_.begin(), itemRows_.end(), node);
    return linear == itemRows_.end() ? -1 : static_cast<int>(linear - itemRows_.begin());
}

void TVirtualStringTree::SetRowItems(ui::NodeId node, std::vector<ListItem> items) {
    if (!IsValid(node)) return;
    if (rowItems_.size() <= node) rowItems_.resize(node + 1);
    rowItems_[node] = std::move(items);
    InvalidateNode(node);
}

const std::vector<ListItem>& TVirtualStringTree::RowItems(ui::NodeId node) const {
    if (node == ui::kNoNode || node >= rowItems_.size()) return NoItems();
    return rowItems_[node];
}

std::vector<int> TVirtualStringTree::ItemsPerRow() const {
    std::vector<int> counts;
    counts.reserve(itemRows_.size());
    for (ui::NodeId node : itemRows_) counts.push_back(static_cast<int>(RowItems(node).size()));
    return counts;
}

const ListItem* TVirtualStringTree::SelectedItem() const {
    const auto& items = RowItems(selectedRow_);
    if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(items.size())) return nullptr;
    return &items[selectedIndex_];
}

void TVirtualStringTree::SelectCell(ui::NodeId node, int item, bool scrollIntoView) {
    const auto& items = RowItems(node);
    if (item < 0 || item >= static_cast<int>(items.size())) {
        ClearCellSelection();
        return;
    }
    const bool changed = node != selectedRow_ || item != selectedIndex_;
    if (selectedRow_ != ui::kNoNode && IsValid(selectedRow_)) InvalidateNode(selectedRow_);
    selectedRow_ = node;
    selectedIndex_ = item;
    FocusedNode = node;
    FocusedColumn = CellColumnOfItem(item);
    mouseSelecting_ = true;   // keep our own handler out of the grid's focus change
    SetFocusedNode(node, false);
    mouseSelecting_ = false;
    if (scrollIntoView) EnsureCellVisible(viewStyle_, node, FocusedColumn);
    Invalidate();
    if (changed && OnCellSelectionChanged) OnCellSelectionChanged();
}

void TVirtualStringTree::ClearCellSelection() {
    const bool changed = selectedRow_ != ui::kNoNode;
    selectedRow_ = ui::kNoNode;
    selectedIndex_ = -1;
    FocusedNode = ui::kNoNode;
    FocusedColumn = -1;
    Invalidate();
    if (changed && OnCellSelectionChanged) OnCellSelectionChanged();
}

bool TVirtualStringTree::MoveSelectionInRow(int delta) {
    if (selectedRow_ == ui::kNoNode || viewStyle_ == ViewStyle::Details) return false;
    const int target = selectedIndex_ + delta;
    if (target < 0 || target >= static_cast<int>(RowItems(selectedRow_).size())) return false;
    SelectCell(selectedRow_, target);
    return true;
}

void TVirtualStringTree::FocusChangedByGrid(ui::NodeId node) {
    // Up/Down moved the grid's focused row: keep the item index where the new
    // row has an item there, else take its last item.
    const auto& items = RowItems(node);
    if (items.empty()) {
        // An empty row of icons style: keep the selection where it was.
        if (selectedRow_ != ui::kNoNode) {
            mouseSelecting_ = true;
            SetFocusedNode(selectedRow_, true);
            mouseSelecting_ = false;
        }
        return;
    }
    int index = selectedIndex_ < 0 ? 0 : selectedIndex_;
    if (index >= static_cast<int>(items.size())) index = static_cast<int>(items.size()) - 1;
    SelectCell(node, index);
}

RECT TVirtualStringTree::ItemCellRect(ui::NodeId node, int item) const {
    return CellRect(node, CellColumnOfItem(item));
}

bool TVirtualStringTree::HitTestCell(const RECT& cell, POINT point, const std::wstring& caption,
                                     bool firstColumn) const {
    MeasureDc dc(GridFont());
    CellGeometry g = kestrel::LayoutCell(viewStyle_, cell, firstColumn, FirstColumnExtraWidth(), false, caption,
                                DcMeasure(dc.get()), DcLineHeight(dc.get()));
    return HitTestCellGeometry(viewStyle_, g, point);
}

std::optional<std::pair<ui::NodeId, int>> TVirtualStringTree::ItemAt(POINT client) const {
    ui::HitInfo hit = HitTestPoint(client);
    if (hit.node == ui::kNoNode) return std::nullopt;
    const auto& items = RowItems(hit.node);
    if (items.empty()) return std::nullopt;
    if (viewStyle_ == ViewStyle::Details) {
        // Anywhere in the row.
        if (hit.column < 0) return std::nullopt;
        return std::make_pair(hit.node, 0);
    }
    if (hit.column < 0 || hit.column >= static_cast<int>(items.size())) return std::nullopt;
    RECT cell = CellRect(hit.node, hit.column);
    if (!HitTestCell(cell, client, items[hit.column].caption, hit.column == 0)) return std::nullopt;
    return std::make_pair(hit.node, hit.column);
}

void TVirtualStringTree::EnsureCellVisible(ViewStyle mode, ui::NodeId node, int column) {
    if (node == ui::kNoNode) return;
    if (mode == ViewStyle::List) {
        SetOffsetX(column > 0 ? ColumnLeft(column) : 0);
        return;
    }
    const RECT area = RowsArea();
    const RECT row = NodeRect(node);
    if (row.bottom > area.bottom) {
        SetOffsetY(OffsetY() + (row.bottom - area.bottom));
    } else if (row.top < area.top) {
        ScrollIntoView(node);
    }
}

int TVirtualStringTree::NodeHeight(ui::NodeId node) const {
    if (viewStyle_ == ViewStyle::Icons && node == leadingRow_ && node != ui::kNoNode) return kIconsHeaderRowHeight;
    return TreeGrid::NodeHeight(node);
}

void TVirtualStringTree::PaintNode(HDC dc, ui::NodeId node, const RECT& row, const RECT& clip) {
    HBRUSH back = CreateSolidBrush(Colors().back);
    FillRect(dc, &row, back);
    DeleteObject(back);
    if (node != ui::kNoNode && (node == leadingRow_ || node == trailingRow_)) {
        if (node == leadingRow_ && OnPaintLeadingRow) OnPaintLeadingRow(dc, row);
        return;
    }
    // Cells only: the selection is a cell of ours, not the grid's row (no row
    // highlight, no focus rectangle).
    const bool hasFocus = GetFocus() == hwnd();
    for (int column : ColumnOrder()) {
        RECT cellRect = CellRect(node, column);
        if (cellRect.right <= clip.left || cellRect.left >= clip.right) continue;
        ui::CellPaint cell;
        cell.dc = dc;
        cell.node = node;
        cell.column = column;
        cell.cell = cellRect;
        cell.content = cellRect;
        cell.hasFocus = hasFocus;
        HRGN region = CreateRectRgnIndirect(&cellRect);
        const int saved = SaveDC(dc);
        ExtSelectClipRgn(dc, region, RGN_AND);
        DeleteObject(region);
        PaintCell(cell);
        RestoreDC(dc, saved);
    }
}

void TVirtualStringTree::PaintCell(ui::CellPaint& cell) {
    const auto& items = RowItems(cell.node);
    const bool details = viewStyle_ == ViewStyle::Details;
    const int item = details ? 0 : cell.column;
    if (item < 0 || item >= static_cast<int>(items.size())) return;
    const ListItem& it = items[item];
    const bool selected = cell.node == selectedRow_ && item == selectedIndex_;
    const bool hasFocus = GetFocus() == hwnd();
    const CellColors& colors = hasFocus ? focusedColors_ : unfocusedColors_;
    HGDIOBJ oldFont = SelectObject(cell.dc, GridFont() ? GridFont() : ui::DefaultFont());
    if (details && cell.column > 0) {
        std::wstring text = OnItemColumnText ? OnItemColumnText(it, cell.column) : std::wstring();
        kestrel::PaintCell(cell.dc, viewStyle_, selected, text, nullptr, -1, cell.cell, false, 0, true, colors);
    } else {
        const int image = OnItemImage ? OnItemImage(it) : -1;
        kestrel::PaintCell(cell.dc, viewStyle_, selected, it.caption, StyleImages(), image, cell.cell,
                           cell.column == 0, FirstColumnExtraWidth(), false, colors);
    }
    SelectObject(cell.dc, oldFont);
}

void TVirtualStringTree::AfterPaint(HDC dc, const RECT& area) {
    if (captionStyle_ != ViewStyle::Icons || viewStyle_ != ViewStyle::Icons) return;
    const ListItem* item = SelectedItem();
    if (!item || FocusedNode == ui::kNoNode) return;
    RECT cell = CellRect(FocusedNode, FocusedColumn);
    if (cell.bottom < area.top || cell.top > area.bottom) return;
    MeasureDc measure(GridFont());
    CellGeometry g = kestrel::LayoutCell(ViewStyle::Icons, cell, FocusedColumn == 0, FirstColumnExtraWidth(), false,
                                item->caption, DcMeasure(measure.get()), DcLineHeight(measure.get()));
    HGDIOBJ oldFont = SelectObject(dc, GridFont() ? GridFont() : ui::DefaultFont());
    PaintFocusedCaption(dc, item->caption, g.caption, GetFocus() == hwnd());
    SelectObject(dc, oldFont);
}

LRESULT TVirtualStringTree::OnLeftButton(UINT message, WPARAM wParam, LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    auto hit = ItemAt(pt);
    mouseSelecting_ = true;
    LRESULT result = TreeGrid::HandleMessage(message, wParam, lParam);
    mouseSelecting_ = false;
    if (hit) SelectCell(hit->first, hit->second, false);
    else ClearCellSelection();
    if (message == WM_LBUTTONDBLCLK && hit && OnItemDblClick) OnItemDblClick(hit->first, hit->second);
    return result;
}

LRESULT TVirtualStringTree::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return OnLeftButton(message, wParam, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        LRESULT result = TreeGrid::HandleMessage(message, wParam, lParam);
        Invalidate();   // selection colours depend on the focus
        return result;
    }
    default:
        return TreeGrid::HandleMessage(message, wParam, lParam);
    }
}

}  // namespace kestrel
