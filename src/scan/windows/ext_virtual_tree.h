#pragma once
// The multi-view list control: the tree grid laid out as a grid of cells, like
// a file browser, in four styles (tiles, icons, list, details). Each row node
// holds several items (one in details style); what an item is, its caption and
// its icon are the owner's business. The control keeps the selected cell (row
// node and item index), paints cells, hit-tests them and scrolls them into view.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/windows/multi_view_layout.h"
#include "scan/windows/multi_view_paint.h"
#include "ui/treegrid.h"

namespace kestrel {

// By how much the first column is wider than the others (its cells shift right
// by the same amount). Process-wide, as the list owners set it before
// SetViewStyle; 10 at start.
int FirstColumnExtraWidth() noexcept;
void SetFirstColumnExtraWidth(int pixels) noexcept;

struct ListItem {
    std::wstring caption;     // parts separated by zero characters
    void* data = nullptr;     // the owner's record
};

class TVirtualStringTree : public ui::TreeGrid {
public:
    TVirtualStringTree();

    // Rebuilds rows and columns for a style, an item count and an item width.
    void SetViewStyle(ViewStyle style, int itemCount, int itemWidth);
    ViewStyle GetViewStyle() const noexcept { return viewStyle_; }
    ViewStyle CaptionStyle() const noexcept { return captionStyle_; }
    const GridLayout& Layout() const noexcept { return layout_; }

    // Rows that hold items, in order (icons style has an empty row before and after).
    int ItemRowCount() const noexcept { return static_cast<int>(itemRows_.size()); }
    ui::NodeId ItemRowNode(int row) const;
    int ItemRowIndex(ui::NodeId node) const;          // -1 for the empty rows
    ui::NodeId LeadingRow() const noexcept { return leadingRow_; }
    void SetRowItems(ui::NodeId node, std::vector<ListItem> items);
    const std::vector<ListItem>& RowItems(ui::NodeId node) const;
    std::vector<int> ItemsPerRow() const;

    // The selected cell: row node and item index within the row (-1 = none).
    ui::NodeId SelectedRow() const noexcept { return selectedRow_; }
    int SelectedIndex() const noexcept { return selectedIndex_; }
    const ListItem* SelectedItem() const;
    void SelectCell(ui::NodeId node, int item, bool scrollIntoView = true);
    void ClearCellSelection();
    // Left/Right within the row; false when there is no item that way.
    bool MoveSelectionInRow(int delta);

    // The item whose icon or caption lies under the point (client), if any.
    std::optional<std::pair<ui::NodeId, int>> ItemAt(POINT client) const;

    // Geometry and drawing routines (also used by the owner's handlers).
    bool HitTestCell(const RECT& cell, POINT point, const std::wstring& caption, bool firstColumn) const;
    void EnsureCellVisible(ViewStyle mode, ui::NodeId node, int column);
    RECT ItemCellRect(ui::NodeId node, int item) const;

    void SetCellColors(const CellColors& focused, const CellColors& unfocused);
    HIMAGELIST StyleImages() const;

    // Owner callbacks.
    std::function<int(const ListItem&)> OnItemImage;                      // image index, -1 = none
    std::function<std::wstring(const ListItem&, int column)> OnItemColumnText;   // details columns 1, 2
    std::function<void(HDC, const RECT& row)> OnPaintLeadingRow;          // icons style header row
    std::function<void()> OnCellSelectionChanged;
    std::function<void(ui::NodeId, int item)> OnItemDblClick;

    // Icons style: height of the empty row before the items.
    static constexpr int kIconsHeaderRowHeight = 45;

protected:
    int NodeHeight(ui::NodeId node) const override;
    void PaintNode(HDC dc, ui::NodeId node, const RECT& row, const RECT& clip) override;
    void PaintCell(ui::CellPaint& cell) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void AfterPaint(HDC dc, const RECT& area);
    void FocusChangedByGrid(ui::NodeId node);
    LRESULT OnLeftButton(UINT message, WPARAM wParam, LPARAM lParam);
    int CellColumnOfItem(int item) const { return viewStyle_ == ViewStyle::Details ? 0 : item; }

    ViewStyle viewStyle_ = ViewStyle::Tiles;
    ViewStyle captionStyle_ = ViewStyle::Icons;   // the style PaintFocusedCaption uses
    GridLayout layout_;
    std::vector<ui::NodeId> itemRows_;
    ui::NodeId leadingRow_ = ui::kNoNode;
    ui::NodeId trailingRow_ = ui::kNoNode;
    std::vector<std::vector<ListItem>> rowItems_;   // by node id
    ui::NodeId selectedRow_ = ui::kNoNode;
    int selectedIndex_ = -1;
    CellColors focusedColors_;
    CellColors unfocusedColors_;
    bool mouseSelecting_ = false;

public:
    // The cell with the keyboard focus (the selected cell); -1 / none without one.
    int FocusedColumn = -1;
    ui::NodeId FocusedNode = ui::kNoNode;
};

}  // namespace kestrel
