// The multi-view list control as a real window: rows, columns and header per
// style for 23 items, the cells' items, hit-testing by point and scrolling a
// cell into view.
#include <gtest/gtest.h>

#include "scan/windows/ext_virtual_tree.h"
#include "ui/window.h"

using namespace kestrel;

namespace {

// Runs the list control inside a plain popup host and checks the numbers it reports after a style
// change. SetViewStyle builds the columns and rows, and Fill then puts items in the cells. That
// order matters, because Fill reads the layout and row nodes SetViewStyle has just made. The extra
// width of the first column is set through a free function, not on the control, so it is state the
// tests share; the fixture puts it back to 10 before and after each test.
class ListControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::WindowParams params;
        params.title = L"host";
        params.style = WS_POPUP | WS_VISIBLE;
        params.x = 0;
        params.y = 0;
        params.width = 800;
        params.height = 600;
        ASSERT_TRUE(host_.Create(L"KestrelListControlTestHost", params));
        // No border and no scroll bars: the client area is exactly 700 x 100.
        ASSERT_TRUE(list_.CreateGrid(host_.hwnd(), 0, 0, 700, 100, 1, WS_CHILD | WS_VISIBLE, 0));
        SetFirstColumnExtraWidth(10);
    }
    void TearDown() override { SetFirstColumnExtraWidth(10); }

    // Fills the rows the way the main window does, items numbered by position.
    void Fill(ViewStyle style, int count) {
        const GridLayout& layout = list_.Layout();
        // Details has three columns, but only the first holds an item, so a row gets one entry
        // there.
        const int columns = style == ViewStyle::Details ? 1 : layout.columns;
        names_.clear();
        // All names are in place before any address is taken below; a later push_back could move
        // the strings and leave the data pointers dangling.
        for (int i = 0; i < count; ++i) names_.push_back(L"Item " + std::to_wstring(i));
        for (int r = 0; r < list_.ItemRowCount(); ++r) {
            std::vector<ListItem> items;
            for (int c = 0; c < columns; ++c) {
                int index = ItemIndexAt(style, layout, r, c, count);
                // A negative index means past the last item. The index grows with the column, so
                // the rest of the row is empty too.
                if (index < 0) break;
                items.push_back({names_[index], &names_[index]});
            }
            list_.SetRowItems(list_.ItemRowNode(r), std::move(items));
        }
    }

    // Members are destroyed in reverse order, so the list goes before the host window that
    // contains it.
    ui::Window host_;
    TVirtualStringTree list_;
    std::vector<std::wstring> names_;
};

TEST_F(ListControlTest, TwentyThreeItemsPerStyle) {
    list_.SetViewStyle(ViewStyle::Tiles, 23, 120);
    EXPECT_EQ(list_.ColumnCount(), 3);
    EXPECT_EQ(list_.Column(0).width, 228);
    EXPECT_EQ(list_.Column(1).width, 218);
    // Seven full rows of 3 take 21 items and the eighth holds the other 2.
    EXPECT_EQ(list_.ItemRowCount(), 8);
    EXPECT_EQ(list_.NodeCount(), 8u);
    EXPECT_FALSE(list_.Options().headerVisible);
    Fill(ViewStyle::Tiles, 23);
    EXPECT_EQ(list_.RowItems(list_.ItemRowNode(7)).size(), 2u);
    EXPECT_EQ(list_.NodeHeightOf(list_.ItemRowNode(0)), 56);

    SetFirstColumnExtraWidth(0);
    list_.SetViewStyle(ViewStyle::List, 23, 120);
    EXPECT_EQ(list_.ItemRowCount(), 5);     // 100 / 17
    EXPECT_EQ(list_.ColumnCount(), 5);
    EXPECT_EQ(list_.Column(0).width, 122);
    Fill(ViewStyle::List, 23);
    // Items run down first, then across: column 3 * 5 rows + row 2 = 17.
    EXPECT_EQ(*static_cast<std::wstring*>(list_.RowItems(list_.ItemRowNode(2))[3].data), L"Item 17");

    list_.SetViewStyle(ViewStyle::Details, 23, 120);
    EXPECT_EQ(list_.ColumnCount(), 3);
    EXPECT_EQ(list_.ItemRowCount(), 23);
    EXPECT_TRUE(list_.Options().headerVisible);

    SetFirstColumnExtraWidth(10);
    list_.SetViewStyle(ViewStyle::Icons, 23, 120);
    EXPECT_EQ(list_.ItemRowCount(), 3);     // 680 / 76 = 8 per row
    EXPECT_EQ(list_.NodeCount(), 5u);       // one empty row before, one after
    EXPECT_NE(list_.LeadingRow(), ui::kNoNode);
    EXPECT_EQ(list_.NodeHeightOf(list_.LeadingRow()), TVirtualStringTree::kIconsHeaderRowHeight);
    EXPECT_EQ(list_.FocusedColumn, -1);
    EXPECT_EQ(list_.FocusedNode, ui::kNoNode);
}

TEST_F(ListControlTest, ItemAtFindsIconsAndCaptionsOnly) {
    SetFirstColumnExtraWidth(0);
    list_.SetViewStyle(ViewStyle::Tiles, 23, 120);
    Fill(ViewStyle::Tiles, 23);
    UpdateWindow(list_.hwnd());
    const ui::NodeId row = list_.ItemRowNode(0);
    RECT cell = list_.ItemCellRect(row, 1);
    // A tile's 48 px icon starts 4 px inside the cell, so 20 px lands on it; the text starts at 57
    // px.
    auto onIcon = list_.ItemAt(POINT{cell.left + 20, cell.top + 20});
    ASSERT_TRUE(onIcon.has_value());
    EXPECT_EQ(onIcon->first, row);
    EXPECT_EQ(onIcon->second, 1);
    EXPECT_TRUE(list_.ItemAt(POINT{cell.left + 60, cell.top + 10}).has_value());   // the caption
    EXPECT_FALSE(list_.ItemAt(POINT{cell.right - 2, cell.top + 10}).has_value());  // past the text
    EXPECT_FALSE(list_.ItemAt(POINT{cell.left + 1, cell.top + 1}).has_value());    // the margin

    // Selecting a cell sets the focused cell; clearing resets it.
    list_.SelectCell(row, 1);
    EXPECT_EQ(list_.FocusedColumn, 1);
    EXPECT_EQ(list_.FocusedNode, row);
    EXPECT_EQ(list_.SelectedItem()->caption, L"Item 1");
    EXPECT_TRUE(list_.MoveSelectionInRow(+1));
    EXPECT_FALSE(list_.MoveSelectionInRow(+1));   // the row has three items
    EXPECT_EQ(list_.SelectedIndex(), 2);
    list_.ClearCellSelection();
    EXPECT_EQ(list_.SelectedItem(), nullptr);
    EXPECT_EQ(list_.FocusedColumn, -1);
}

TEST_F(ListControlTest, EnsureCellVisibleScrollsPerStyle) {
    SetFirstColumnExtraWidth(0);
    list_.SetViewStyle(ViewStyle::List, 60, 200);   // 5 rows, 13 columns of 202 px
    Fill(ViewStyle::List, 60);
    list_.SelectCell(list_.ItemRowNode(1), 6);       // item 31
    // Column 6 starts at 6 * 202 = 1212 px, beyond the 700 px view, and must end up at its left
    // edge.
    EXPECT_EQ(list_.OffsetX(), list_.ColumnLeft(6));
    list_.SetViewStyle(ViewStyle::Details, 60, 200);
    Fill(ViewStyle::Details, 60);
    // Row 40 ends at 41 * 17 = 697 px, far below the 100 px client area, so selecting it has to
    // scroll.
    list_.SelectCell(list_.ItemRowNode(40), 0);
    RECT row = list_.NodeRect(list_.ItemRowNode(40));
    RECT area = list_.RowsArea();
    EXPECT_LE(row.bottom, area.bottom);
    EXPECT_GE(row.top, area.top);
    list_.SelectCell(list_.ItemRowNode(0), 0);
    EXPECT_EQ(list_.OffsetY(), 0);
}

}  // namespace
