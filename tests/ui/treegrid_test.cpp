// The tree grid driven by real mouse and key messages under Xvfb.
#include <windows.h>

#include <gtest/gtest.h>

#include "ui/treegrid.h"

using namespace kestrel::ui;

namespace {

// Packs x into the low word and y into the high word, the layout mouse messages use for client
// coordinates: At(20, 5) gives 0x00050014. Each half keeps 16 bits.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// Holds a key down in this thread's keyboard state (what GetKeyState reads).
class HeldKey {
public:
    // The high bit, 0x80, is what GetKeyState reports as "down". The key stays down until the
    // object leaves scope, so the message that depends on it must be sent inside that scope.
    explicit HeldKey(int vk) : vk_(vk) { Set(0x80); }
    ~HeldKey() { Set(0); }

private:
    void Set(BYTE value) {
        // SetKeyboardState replaces the state of all 256 keys at once, so the table is read first
        // and one entry changed. The other keys keep their state.
        BYTE keys[256];
        ::GetKeyboardState(keys);
        keys[vk_] = value;
        ::SetKeyboardState(keys);
    }
    int vk_;
};

// Each test gets a fresh grid inside a host window that the whole suite shares. A test must
// therefore leave the host as it found it, while changes to the grid end with the grid.
class TreeGridTest : public ::testing::Test {
protected:
    // One visible host for the whole suite: mapping and unmapping windows under
    // Xvfb without a window manager is slow.
    static void SetUpTestSuite() {
        host_ = new Window;
        WindowParams params;
        params.title = L"grid host";
        params.style = WS_POPUP | WS_VISIBLE;
        params.x = 20;
        params.y = 20;
        params.width = 520;
        params.height = 420;
        // A system colour index plus one, cast to a brush, is the Win32 convention for a class
        // background. The added one keeps index 0 from looking like a null brush.
        params.background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        ASSERT_TRUE(host_->Create(L"KestrelGridTestHost", params));
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }

    // The options are set before the window is created, so every test starts with check boxes,
    // multi-selection and a header. A test that needs another option copies Options(), changes the
    // field and calls SetOptions again.
    void SetUp() override {
        grid_ = std::make_unique<TreeGrid>();
        TreeGridOptions options;
        options.checkBoxes = true;
        options.multiSelect = true;
        options.headerVisible = true;
        grid_->SetOptions(options);
        // At 500 pixels the grid is wider than the three standard columns together (370), so a
        // test that wants horizontal scrolling has to widen a column first.
        ASSERT_TRUE(grid_->CreateGrid(host_->hwnd(), 0, 0, 500, 400, 100, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0));
        ::SetForegroundWindow(host_->hwnd());
        ::SetFocus(grid_->hwnd());
    }
    // Runs after the test body has returned, when the locals its handlers captured by reference
    // are gone. Resetting a pointer that a test has already reset does nothing.
    void TearDown() override { grid_.reset(); }

    // The left edges come out at 0, 150 and 250 and the last column ends at 370. Many x values in
    // the tests are worked out from these numbers, so changing a width means changing them too.
    void AddColumns() {
        grid_->AddColumn({L"Name", 150});
        grid_->AddColumn({L"Size", 100});
        grid_->AddColumn({L"Publisher", 120});
    }
    // n root rows with texts "<prefix><i>" in column 0.
    std::vector<NodeId> AddRows(int n, const std::wstring& prefix = L"Row ") {
        std::vector<NodeId> rows;
        // The inserts are bracketed as one update. The ids are returned in creation order, so
        // rows[i] is also visible row i until something is sorted, hidden, expanded or inserted in
        // between.
        grid_->BeginUpdate();
        for (int i = 0; i < n; ++i) {
            NodeId node = grid_->AddChild();
            grid_->SetNodeText(node, 0, prefix + std::to_wstring(i));
            rows.push_back(node);
        }
        grid_->EndUpdate();
        return rows;
    }
    // Sends the key straight to the grid's window procedure and returns once it is handled, so
    // results can be checked on the next line. No message loop runs, so no WM_CHAR follows; a test
    // that needs the character sends it itself.
    void Key(UINT vk) { ::SendMessageW(grid_->hwnd(), WM_KEYDOWN, vk, 1); }
    void Type(const std::wstring& text) {
        for (wchar_t c : text) ::SendMessageW(grid_->hwnd(), WM_CHAR, c, 1);
    }
    // Presses and releases at the same point, so it never counts as a drag. The press carries the
    // matching button flag, and the release carries 0 because the button is no longer down.
    void Click(int x, int y, UINT down = WM_LBUTTONDOWN, UINT up = WM_LBUTTONUP) {
        ::SendMessageW(grid_->hwnd(), down, down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON, At(x, y));
        ::SendMessageW(grid_->hwnd(), up, 0, At(x, y));
    }
    // The centre of a row, x at `x` (client coordinates).
    POINT RowPoint(NodeId node, int x) {
        // The rectangle is read at the time of the call. A point kept across scrolling, expanding
        // or sorting may lie on another row, so ask again after such a change.
        RECT r = grid_->NodeRect(node);
        return POINT{x, (r.top + r.bottom) / 2};
    }
    // Finds the x of the row's check box by hit-testing across it.
    int CheckBoxX(NodeId node) {
        // Tries x from 0 to 199 at the row's middle height and returns a point 3 pixels inside the
        // first hit, clear of the box's edge. The result is -1 if nothing is found, which callers
        // must rule out before clicking.
        POINT p = RowPoint(node, 0);
        for (int x = 0; x < 200; ++x) {
            p.x = x;
            HitInfo hit = grid_->HitTest(p);
            if (hit.node == node && hit.part == HitPart::CheckBox) return x + 3;
        }
        return -1;
    }
    // Same scan as CheckBoxX, but it tests the part alone, since y already fixes the row. A node
    // without an expander gives -1.
    int ExpanderX(NodeId node) {
        POINT p = RowPoint(node, 0);
        for (int x = 0; x < 200; ++x) {
            p.x = x;
            if (grid_->HitTest(p).part == HitPart::Expander) return x + 3;
        }
        return -1;
    }

    // Static because SetUpTestSuite and TearDownTestSuite run without a test object. It outlives
    // each grid_, whose window is its child.
    static Window* host_;
    std::unique_ptr<TreeGrid> grid_;
};

Window* TreeGridTest::host_ = nullptr;

TEST_F(TreeGridTest, CheckingAParentChecksLoadedChildrenAndADifferingChildMixesIt) {
    AddColumns();
    NodeId root = grid_->AddChild();
    // The tree is root with children a and b, and b with the single child grand. That gives one
    // branch where a child alone decides its parent's state and one level where two siblings can
    // differ.
    NodeId a = grid_->AddChild(root), b = grid_->AddChild(root);
    NodeId grand = grid_->AddChild(b);
    grid_->Expand(root);
    grid_->Expand(b);
    std::vector<NodeId> checkedEvents;
    grid_->OnChecked = [&](NodeId n) { checkedEvents.push_back(n); };

    // A click on the parent's check box checks the whole loaded subtree.
    int x = CheckBoxX(root);
    ASSERT_GE(x, 0);
    Click(x, RowPoint(root, x).y);
    for (NodeId n : {root, a, b, grand}) EXPECT_EQ(grid_->GetCheckState(n), CheckState::Checked) << n;
    // Four nodes changed state but the event came once, for the clicked node. Handlers that need
    // the descendants must walk the subtree themselves.
    EXPECT_EQ(checkedEvents, std::vector<NodeId>{root});

    // Unchecking one grandchild mixes every ancestor; its sibling stays checked.
    x = CheckBoxX(grand);
    ASSERT_GE(x, 0);
    Click(x, RowPoint(grand, x).y);
    EXPECT_EQ(grid_->GetCheckState(grand), CheckState::Unchecked);
    EXPECT_EQ(grid_->GetCheckState(b), CheckState::Unchecked);   // its only child is unchecked
    EXPECT_EQ(grid_->GetCheckState(a), CheckState::Checked);
    // The change climbs level by level: b takes the state of its only child, then root sees a
    // checked and b unchecked, which makes it mixed.
    EXPECT_EQ(grid_->GetCheckState(root), CheckState::Mixed);

    // Space on the focused node toggles it; all children checked again un-mixes the parent.
    grid_->SetFocusedNode(b);
    // The toggle works in both directions from b: down to grand, and up to root, whose children a
    // and b are now both checked.
    Key(VK_SPACE);
    ::SendMessageW(grid_->hwnd(), WM_CHAR, L' ', 1);   // the Space's character does not search
    EXPECT_EQ(grid_->GetCheckState(b), CheckState::Checked);
    EXPECT_EQ(grid_->GetCheckState(grand), CheckState::Checked);
    EXPECT_EQ(grid_->GetCheckState(root), CheckState::Checked);
    EXPECT_TRUE(grid_->SearchText().empty());

    // A refusal from OnChecking leaves everything as it was.
    grid_->OnChecking = [](NodeId, CheckState) { return false; };
    // Without the refusal this would uncheck root, which is checked at this point.
    grid_->ToggleCheck(root);
    EXPECT_EQ(grid_->GetCheckState(root), CheckState::Checked);
}

TEST_F(TreeGridTest, ChildrenAreCreatedOnFirstExpandAndFollowTheParentsCheck) {
    AddColumns();
    NodeId folder = grid_->AddChild();
    NodeId empty = grid_->AddChild();
    // Promises children without creating them: the node gets an expander, but the visible count
    // stays at 2 until the first expansion asks OnInitChildren for them.
    grid_->SetHasChildren(folder, true);
    grid_->SetHasChildren(empty, true);
    int initCalls = 0;
    // Children are added from inside the callback. It returns without adding any for the second
    // node, which is how the test reaches the case of a load that finds nothing.
    grid_->OnInitChildren = [&](NodeId node) {
        ++initCalls;
        if (node != folder) return;
        for (int i = 0; i < 3; ++i) grid_->SetNodeText(grid_->AddChild(node), 0, L"child " + std::to_wstring(i));
    };
    // Checked while it has no children yet, so the later assertions show that nodes created by the
    // load take over the parent's state.
    grid_->SetCheckState(folder, CheckState::Checked);
    EXPECT_EQ(grid_->VisibleCount(), 2u);
    EXPECT_FALSE(grid_->ChildrenInitialized(folder));

    int x = ExpanderX(folder);
    ASSERT_GE(x, 0);
    Click(x, RowPoint(folder, x).y);
    EXPECT_EQ(initCalls, 1);
    EXPECT_TRUE(grid_->Expanded(folder));
    // Two root rows plus three loaded children make five: the folder at index 0, its children at 1
    // to 3 and the other root pushed down to 4.
    ASSERT_EQ(grid_->VisibleCount(), 5u);
    EXPECT_EQ(grid_->VisibleNodeAt(1), grid_->FirstChild(folder));
    EXPECT_EQ(grid_->VisibleNodeAt(4), empty);
    for (NodeId c = grid_->FirstChild(folder); c != kNoNode; c = grid_->NextSibling(c))
        EXPECT_EQ(grid_->GetCheckState(c), CheckState::Checked);

    // Collapse with the left key, expand again: no second load.
    grid_->SetFocusedNode(folder);
    Key(VK_LEFT);
    EXPECT_FALSE(grid_->Expanded(folder));
    EXPECT_EQ(grid_->VisibleCount(), 2u);
    Key(VK_RIGHT);
    EXPECT_TRUE(grid_->Expanded(folder));
    EXPECT_EQ(initCalls, 1);

    // A node whose load adds nothing loses its expander.
    grid_->Expand(empty);
    // One call for the folder and one for this node. Reopening the folder added none, because its
    // children were already loaded.
    EXPECT_EQ(initCalls, 2);
    EXPECT_FALSE(grid_->HasChildren(empty));
    EXPECT_FALSE(grid_->Expanded(empty));
}

TEST_F(TreeGridTest, IncrementalSearchSelectsByTypedPrefixAndRestartsAfterAPause) {
    AddColumns();
    const wchar_t* names[] = {L"Alpha", L"Beta", L"bravo", L"Charlie", L"Bravado"};
    std::vector<NodeId> rows;
    for (auto* name : names) {
        rows.push_back(grid_->AddChild());
        grid_->SetNodeText(rows.back(), 0, name);
    }
    grid_->SetFocusedNode(rows[0]);

    // Each typed character extends the search text. "b" finds Beta; "br" rules Beta out and
    // reaches bravo; bravo still fits "bra" and "brav", and "brava" is the first text that only
    // Bravado matches.
    Type(L"b");
    EXPECT_EQ(grid_->FocusedNode(), rows[1]);   // first "b" after the current row
    Type(L"r");
    EXPECT_EQ(grid_->FocusedNode(), rows[2]);   // "br", case ignored
    Type(L"ava");
    EXPECT_EQ(grid_->FocusedNode(), rows[4]);   // "brava": Bravado
    EXPECT_TRUE(grid_->Selected(rows[4]));
    EXPECT_EQ(grid_->SelectedCount(), 1u);

    ::Sleep(grid_->Options().searchTimeoutMs + 150);
    // The pause above exceeds the search timeout by 150 ms, so this "a" starts a new text. Without
    // it the letter would extend "brava" to "bravaa", which matches no name.
    Type(L"a");
    EXPECT_EQ(grid_->FocusedNode(), rows[0]);   // a new text, wrapping round to Alpha
    EXPECT_EQ(grid_->SearchText(), L"a");

    Type(L"z");                                  // "az" matches nothing: dropped
    EXPECT_EQ(grid_->FocusedNode(), rows[0]);
    EXPECT_TRUE(grid_->SearchText().empty());

    // Typed past the end of a name: compared over the name's length.
    ::Sleep(grid_->Options().searchTimeoutMs + 150);
    grid_->SetFocusedNode(rows[3]);
    // The text is longer than the name, so only the first four letters count: "beta" against
    // "Beta". The search starts at Charlie and has to wrap round to get there.
    Type(L"betamax");
    EXPECT_EQ(grid_->FocusedNode(), rows[1]);
}

TEST_F(TreeGridTest, SystemImageListsHaveTheirIconSizes) {
    struct Case { SystemImageSize size; int pixels; };
    for (const auto& c : {Case{SystemImageSize::Small, 16}, Case{SystemImageSize::Large, 32},
                          Case{SystemImageSize::ExtraLarge, 48}}) {
        HIMAGELIST list = SystemImageList(c.size);
        ASSERT_NE(list, nullptr) << c.pixels;
        int cx = 0, cy = 0;
        ASSERT_TRUE(::ImageList_GetIconSize(list, &cx, &cy));
        EXPECT_EQ(cx, c.pixels);
        EXPECT_EQ(cy, c.pixels);
        EXPECT_GT(::ImageList_GetImageCount(list), 0);
        // The second call must return the same handle. Since the list is shared, the test does not
        // destroy it.
        EXPECT_EQ(SystemImageList(c.size), list);   // one shared list, asked for once
    }
}

TEST_F(TreeGridTest, KeysMoveTheSelectionAndShiftExtendsARange) {
    AddColumns();
    auto rows = AddRows(60);
    POINT p = RowPoint(rows[3], 40);
    Click(p.x, p.y);
    EXPECT_EQ(grid_->FocusedNode(), rows[3]);
    EXPECT_EQ(grid_->FocusedColumn(), 0);

    // The steps build on each other: each starts from the focus and selection the previous one
    // left, beginning with the click on row 3. The selected range includes both ends. Inserting or
    // reordering a step changes what the later ones should expect.
    struct Step { UINT vk; bool shift; size_t focused; size_t firstSelected, lastSelected; };
    // The number of whole rows that fit; the division drops a partly visible one. An area of 370
    // pixels with rows of 20 would give 18. The table needs a page shorter than the 60 rows.
    const size_t page = (grid_->RowsArea().bottom - grid_->RowsArea().top) / grid_->Options().defaultNodeHeight;
    // A move without Shift sets the anchor and a move with Shift keeps it. From row 3, Shift with
    // Down, Down, Up selects 3-4, 3-5 and 3-4 again. The last step selects 0-59 because the plain
    // moves before it left the anchor on row 0.
    const Step steps[] = {
        {VK_DOWN, false, 4, 4, 4},
        {VK_UP, false, 3, 3, 3},
        {VK_DOWN, true, 4, 3, 4},
        {VK_DOWN, true, 5, 3, 5},
        {VK_UP, true, 4, 3, 4},
        {VK_END, false, 59, 59, 59},
        {VK_HOME, false, 0, 0, 0},
        {VK_NEXT, false, page, page, page},
        {VK_PRIOR, false, 0, 0, 0},
        {VK_UP, false, 0, 0, 0},       // stays on the first row
        {VK_END, true, 59, 0, 59},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "vk " << s.vk << " shift " << s.shift);
        if (s.shift) {
            // The braces limit how long Shift is held: it is released at the end of this branch,
            // before the next step runs.
            HeldKey shift(VK_SHIFT);
            Key(s.vk);
        } else {
            Key(s.vk);
        }
        EXPECT_EQ(grid_->FocusedNode(), rows[s.focused]);
        auto selected = grid_->SelectedNodes();
        ASSERT_EQ(selected.size(), s.lastSelected - s.firstSelected + 1);
        // Comparing the first and last entries relies on SelectedNodes returning row order, even
        // when the range was extended upwards.
        EXPECT_EQ(selected.front(), rows[s.firstSelected]);
        EXPECT_EQ(selected.back(), rows[s.lastSelected]);
    }
}

TEST_F(TreeGridTest, RightClickSelectsTheRowUnlessItIsAlreadySelected) {
    AddColumns();
    auto rows = AddRows(10);
    std::vector<NodeId> menuNodes;
    grid_->OnContextMenu = [&](const HitInfo& hit, POINT) { menuNodes.push_back(hit.node); };

    POINT p = RowPoint(rows[5], 60);
    Click(p.x, p.y, WM_RBUTTONDOWN, WM_RBUTTONUP);
    EXPECT_EQ(grid_->FocusedNode(), rows[5]);
    EXPECT_EQ(grid_->SelectedNodes(), std::vector<NodeId>{rows[5]});
    ASSERT_EQ(menuNodes.size(), 1u);   // the context menu event follows the button going up
    EXPECT_EQ(menuNodes[0], rows[5]);

    // The range includes both ends, so three rows are selected. The click lands on the middle one
    // and moves the focus without touching the selection.
    grid_->SelectRange(rows[1], rows[3]);
    p = RowPoint(rows[2], 60);
    Click(p.x, p.y, WM_RBUTTONDOWN, WM_RBUTTONUP);
    EXPECT_EQ(grid_->FocusedNode(), rows[2]);
    EXPECT_EQ(grid_->SelectedCount(), 3u);   // a multi-selection survives a right click on it
}

TEST_F(TreeGridTest, HitTestingFindsCellsAcrossDraggedColumnsAndScrolling) {
    AddColumns();   // widths 150, 100, 120
    auto rows = AddRows(30);
    grid_->SetColumnWidth(0, 150);
    RECT area = grid_->RowsArea();
    int y = RowPoint(rows[2], 0).y;
    struct Probe { int x; int column; };
    // Probes different x positions on one fixed row. The node is checked as well, because it must
    // be found even where no column is.
    auto check = [&](const std::vector<Probe>& probes) {
        for (const auto& probe : probes) {
            HitInfo hit = grid_->HitTest(POINT{probe.x, y});
            EXPECT_EQ(hit.column, probe.column) << "x " << probe.x;
            EXPECT_EQ(hit.node, rows[2]) << "x " << probe.x;
        }
    };
    // A column includes its left edge but not its right one: 149 is still column 0 and 150 is
    // column 1. The columns end at 370, so 371 gives -1 while the row is still hit.
    check({{5, 0}, {149, 0}, {150, 1}, {249, 1}, {250, 2}, {369, 2}, {371, -1}});
    // The list gives column indexes by display position. Column 2 now covers 0-119, column 0
    // covers 120-269 and column 1 starts at 270. Hits still report the column's own index, not its
    // position.
    grid_->SetColumnOrder({2, 0, 1});   // as a header drag leaves it
    check({{5, 2}, {119, 2}, {120, 0}, {269, 0}, {270, 1}});
    grid_->SetColumnOrder({0, 1, 2});

    // The label part ends with the text, the rest of the cell after it.
    grid_->SetNodeText(rows[2], 1, L"12 MB");
    EXPECT_EQ(grid_->HitTest(POINT{155, y}).part, HitPart::Label);
    EXPECT_EQ(grid_->HitTest(POINT{245, y}).part, HitPart::CellRest);

    // Below the last row, and above the rows (the header): no node.
    EXPECT_EQ(grid_->HitTest(POINT{10, static_cast<int>(area.top) - 2}).node, kNoNode);
    grid_->SetOffsetY(0);
    // One pixel below the last of the 30 rows. The vertical offset is set to 0 first so that the
    // position follows from the row count alone.
    EXPECT_EQ(grid_->NodeAt(area.top + 30 * grid_->Options().defaultNodeHeight + 1), kNoNode);

    // Scrolled horizontally by 60 pixels (the host is narrower than the columns).
    grid_->SetColumnWidth(2, 400);
    grid_->SetOffsetX(60);
    // Confirms the offset was taken in full; the column checks below add exactly 60 to x. 85
    // becomes 145, still left of the edge at 150.
    ASSERT_EQ(grid_->OffsetX(), 60);
    EXPECT_EQ(grid_->HitTest(POINT{95, y}).column, 1);   // content x 155
    EXPECT_EQ(grid_->HitTest(POINT{85, y}).column, 0);
}

TEST_F(TreeGridTest, FocusMovesKeepTheFocusedRowInView) {
    AddColumns();
    auto rows = AddRows(1000);
    RECT area = grid_->RowsArea();
    // Asks for the whole row: one that is cut off at the top or bottom counts as out of view.
    auto inView = [&](NodeId node) {
        RECT r = grid_->NodeRect(node);
        return r.top >= area.top && r.bottom <= area.bottom;
    };
    grid_->SetFocusedNode(rows[0]);
    Key(VK_END);
    EXPECT_TRUE(inView(rows[999]));
    // At the end, the last row sits flush with the bottom edge: the offset is the content height
    // less the height of the rows area.
    EXPECT_EQ(grid_->OffsetY(), grid_->ContentHeight() - (area.bottom - area.top));
    Key(VK_PRIOR);
    EXPECT_TRUE(inView(grid_->FocusedNode()));
    Key(VK_HOME);
    EXPECT_EQ(grid_->OffsetY(), 0);
    grid_->SetFocusedNode(rows[500]);
    EXPECT_TRUE(inView(rows[500]));
    // Scrolling alone (wheel) does not move the focus.
    ::SendMessageW(grid_->hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), At(100, 100));
    EXPECT_EQ(grid_->FocusedNode(), rows[500]);
    EXPECT_GT(grid_->OffsetY(), 0);
    // A child revealed by focus: its parents are expanded.
    NodeId parent = rows[10];
    // The parent was never expanded, so the child has no row yet. Focusing it must open the parent
    // first and then scroll back up from around row 500.
    NodeId child = grid_->AddChild(parent);
    grid_->SetFocusedNode(child);
    EXPECT_TRUE(grid_->Expanded(parent));
    EXPECT_TRUE(inView(child));
}

TEST_F(TreeGridTest, PaintingAskOnlyForTheRowsInView) {
    AddColumns();
    const int kRows = 100000;
    grid_->BeginUpdate();
    for (int i = 0; i < kRows; ++i) grid_->AddChild();
    grid_->EndUpdate();
    size_t textCalls = 0;
    // Supplies the text on demand instead of storing it per node, so the number of calls shows how
    // many cells a paint touched.
    grid_->OnGetText = [&](NodeId node, int column) {
        ++textCalls;
        return L"row " + std::to_wstring(node);
    };
    // Starts in the middle, so a painter that walked from the first row down to the visible ones
    // would exceed the limit.
    grid_->SetOffsetY(grid_->ContentHeight() / 2);
    grid_->Invalidate();
    ::UpdateWindow(grid_->hwnd());
    RECT area = grid_->RowsArea();
    // The extra two allow for rows cut off at the top and bottom. An area of 360 pixels with rows
    // of 20 gives 18 + 2 = 20 rows, so at most 60 calls for three columns.
    size_t visibleRows = (area.bottom - area.top) / grid_->Options().defaultNodeHeight + 2;
    EXPECT_GT(textCalls, 0u);
    EXPECT_LE(textCalls, visibleRows * 3);
}

TEST_F(TreeGridTest, HeaderResizeAndClickReachTheGrid) {
    AddColumns();
    AddRows(3);
    int resized = -1, clicked = -1;
    grid_->OnColumnResized = [&](int column) { resized = column; };
    // Packs both values into one number: column 2 with button 0 gives 20. The initial -1 cannot
    // result from a real column and button.
    grid_->OnHeaderClick = [&](int column, int button) { clicked = column * 10 + button; };
    HDITEMW item{};
    // Only the width is marked as valid, so the header leaves its other item fields alone. The
    // width is changed on the header control itself, and the grid has to pick it up from there.
    item.mask = HDI_WIDTH;
    item.cxy = 222;
    ::SendMessageW(grid_->Header(), HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(grid_->Column(1).width, 222);
    EXPECT_EQ(grid_->ColumnLeft(2), 150 + 222);

    // A click in the middle of the third header item.
    int x = 150 + 222 + 60, y = 8;
    ::SendMessageW(grid_->Header(), WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    ::SendMessageW(grid_->Header(), WM_LBUTTONUP, 0, At(x, y));
    // The click was at x 432: column 2 starts at 372 after the resize, and 60 more is the middle
    // of its 120 pixels.
    EXPECT_EQ(clicked, 20);
}

TEST_F(TreeGridTest, DeletingANodeFreesItsSubtreeAndFixesTheParent) {
    AddColumns();
    NodeId root = grid_->AddChild();
    NodeId a = grid_->AddChild(root), b = grid_->AddChild(root);
    NodeId a1 = grid_->AddChild(a);
    grid_->FullExpand();
    grid_->SetCheckState(b, CheckState::Checked);
    EXPECT_EQ(grid_->GetCheckState(root), CheckState::Mixed);
    grid_->SetFocusedNode(a1);
    // Focus and selection both sit on a1, a descendant of the node deleted below, so the deletion
    // has to clear them for the whole subtree and not just for the node named.
    grid_->Select(a1);
    std::vector<NodeId> freed;
    grid_->OnFreeNode = [&](NodeId n) { freed.push_back(n); };
    int selectionEvents = 0;
    grid_->OnSelectionChanged = [&] { ++selectionEvents; };

    grid_->DeleteNode(a);
    // Sorted because the order in which the subtree is released does not matter here. The ids
    // compare correctly either way.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<NodeId>{a, a1}));
    EXPECT_FALSE(grid_->IsValid(a1));
    EXPECT_EQ(grid_->FocusedNode(), kNoNode);
    EXPECT_EQ(grid_->SelectedCount(), 0u);
    // Two nodes went away, but the selection changed once and is reported once.
    EXPECT_EQ(selectionEvents, 1);
    EXPECT_EQ(grid_->ChildCount(root), 1u);
    EXPECT_EQ(grid_->GetCheckState(root), CheckState::Checked);   // only b is left, and it is checked
    EXPECT_EQ(grid_->VisibleCount(), 2u);
    // A freed slot is reused by the next node.
    NodeId again = grid_->AddChild();
    // An id kept after deletion may therefore name a different node later, and IsValid alone
    // cannot tell the two apart.
    EXPECT_TRUE(again == a || again == a1);
    EXPECT_EQ(grid_->NodeText(again, 0), L"");
    // The grid frees its remaining nodes through the event when it goes away.
    freed.clear();
    // Done here and not left to TearDown, because OnFreeNode captured the local vector, which
    // would be gone by then. The three nodes are root, b and the newly added one.
    grid_.reset();
    EXPECT_EQ(freed.size(), 3u);
}

TEST_F(TreeGridTest, SortingOrdersSiblingsAndShowsTheGlyph) {
    AddColumns();
    const wchar_t* names[] = {L"delta", L"Alpha", L"charlie", L"Bravo"};
    std::vector<NodeId> rows;
    for (auto* name : names) {
        rows.push_back(grid_->AddChild());
        grid_->SetNodeText(rows.back(), 0, name);
        grid_->SetNodeText(rows.back(), 1, std::to_wstring(std::wcslen(name)));
    }
    // Children of "delta" are sorted too, and stay below their parent.
    NodeId z = grid_->AddChild(rows[0]), y = grid_->AddChild(rows[0]);
    grid_->SetNodeText(z, 0, L"zulu");
    grid_->SetNodeText(y, 0, L"yankee");
    grid_->Expand(rows[0]);
    // Reads column 0 from top to bottom of the visible rows, so the children of an expanded node
    // appear right after it.
    auto order = [&] {
        std::vector<std::wstring> texts;
        for (size_t r = 0; r < grid_->VisibleCount(); ++r) texts.push_back(grid_->NodeText(grid_->VisibleNodeAt(r), 0));
        return texts;
    };
    grid_->SortTree(0, true);
    EXPECT_EQ(order(), (std::vector<std::wstring>{L"Alpha", L"Bravo", L"charlie", L"delta", L"yankee", L"zulu"}));
    HDITEMW item{};
    // The mask asks the header for its format flags, which hold the sort arrow. The same structure
    // serves for the second query below.
    item.mask = HDI_FORMAT;
    ::SendMessageW(grid_->Header(), HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_TRUE(item.fmt & HDF_SORTUP);

    grid_->SortTree(0, false);
    // Descending order applies on each level separately: delta comes first with its children zulu
    // and yankee directly below it.
    EXPECT_EQ(order(), (std::vector<std::wstring>{L"delta", L"zulu", L"yankee", L"charlie", L"Bravo", L"Alpha"}));
    ::SendMessageW(grid_->Header(), HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_TRUE(item.fmt & HDF_SORTDOWN);

    // A custom order (by length), stable for equal keys: Alpha and Bravo keep their order.
    grid_->OnCompareNodes = [&](NodeId a, NodeId b, int) {
        return static_cast<int>(grid_->NodeText(a, 0).size()) - static_cast<int>(grid_->NodeText(b, 0).size());
    };
    // kNoNode stands for the root level. The roots start as delta, charlie, Bravo, Alpha with
    // lengths 5, 7, 5, 5, so only charlie moves, to the end.
    grid_->SortChildren(kNoNode, 1, true);
    EXPECT_EQ(order(), (std::vector<std::wstring>{L"delta", L"zulu", L"yankee", L"Bravo", L"Alpha", L"charlie"}));
    // The sibling links must agree with the new order, not just the visible rows: charlie is last
    // and Alpha is before it.
    EXPECT_EQ(grid_->LastChild(kNoNode), rows[2]);
    EXPECT_EQ(grid_->PrevSibling(rows[2]), rows[1]);
}

TEST_F(TreeGridTest, HiddenNodesTakeNoRowAndKeysSkipThem) {
    AddColumns();
    auto rows = AddRows(5);
    NodeId child = grid_->AddChild(rows[1]);
    grid_->Expand(rows[1]);
    EXPECT_EQ(grid_->VisibleCount(), 6u);
    grid_->SetNodeVisible(rows[1], false);   // the child goes with it
    grid_->SetNodeVisible(rows[3], false);
    // Six rows less rows[1], its child and rows[3].
    EXPECT_EQ(grid_->VisibleCount(), 3u);
    EXPECT_EQ(grid_->VisibleIndexOf(child), SIZE_MAX);
    grid_->SetFocusedNode(rows[0]);
    Key(VK_DOWN);
    EXPECT_EQ(grid_->FocusedNode(), rows[2]);
    Key(VK_DOWN);
    EXPECT_EQ(grid_->FocusedNode(), rows[4]);
    grid_->SetNodeVisible(rows[4], false);   // hiding the focused row drops the focus
    EXPECT_EQ(grid_->FocusedNode(), kNoNode);
    grid_->SetNodeVisible(rows[1], true);
    // Index 2 follows rows[0] and rows[1]: the node was still expanded when it was shown again.
    EXPECT_EQ(grid_->VisibleNodeAt(2), child);
}

TEST_F(TreeGridTest, InPlaceEditingCommitsWithEnterOrLeavingAndCancelsWithEsc) {
    AddColumns();
    auto rows = AddRows(5);
    TreeGridOptions options = grid_->Options();
    options.editable = true;
    grid_->SetOptions(options);
    std::vector<std::wstring> edits;
    // The handler writes the text into the node itself. The log entry "node:column:text" lets one
    // comparison check all three arguments.
    grid_->OnEdited = [&](NodeId node, int column, const std::wstring& text) {
        edits.push_back(std::to_wstring(node) + L":" + std::to_wstring(column) + L":" + text);
        grid_->SetNodeText(node, column, text);
    };
    // Sends to the edit control, unlike Type, which sends to the grid and would start a search.
    auto typeInEditor = [&](const std::wstring& text) {
        for (wchar_t c : text) ::SendMessageW(grid_->Editor(), WM_CHAR, c, 1);
    };

    grid_->SetFocusedNode(rows[1]);
    Key(VK_F2);
    ASSERT_TRUE(grid_->IsEditing());
    ASSERT_TRUE(::IsWindowVisible(grid_->Editor()));
    RECT editor{}, row = grid_->NodeRect(rows[1]);
    ::GetWindowRect(grid_->Editor(), &editor);
    ::MapWindowPoints(HWND_DESKTOP, grid_->hwnd(), reinterpret_cast<POINT*>(&editor), 2);
    // The editor's rectangle is converted from screen to grid client coordinates first, since
    // NodeRect uses those. The two points converted are the corners of the RECT.
    EXPECT_EQ(editor.top, row.top);   // over the row being edited
    typeInEditor(L"Renamed");         // replaces the selected old text
    ::SendMessageW(grid_->Editor(), WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_FALSE(grid_->IsEditing());
    EXPECT_FALSE(::IsWindowVisible(grid_->Editor()));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0], std::to_wstring(rows[1]) + L":0:Renamed");
    EXPECT_EQ(grid_->NodeText(rows[1], 0), L"Renamed");

    ASSERT_TRUE(grid_->EditNode(rows[2], 1));
    typeInEditor(L"dropped");
    ::SendMessageW(grid_->Editor(), WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_FALSE(grid_->IsEditing());
    // The count is unchanged: cancelling closes the editor without raising the event.
    EXPECT_EQ(edits.size(), 1u);
    EXPECT_EQ(grid_->NodeText(rows[2], 1), L"");

    // A click elsewhere in the grid commits.
    ASSERT_TRUE(grid_->EditNode(rows[3], 0));
    typeInEditor(L"Clicked away");
    POINT p = RowPoint(rows[0], 60);
    Click(p.x, p.y);
    EXPECT_FALSE(grid_->IsEditing());
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(grid_->NodeText(rows[3], 0), L"Clicked away");

    grid_->OnEditing = [](NodeId, int) { return false; };
    EXPECT_FALSE(grid_->EditNode(rows[4], 0));
}

TEST(TreeGridModal, EnterInTheEditorDoesNotCloseTheDialog) {
    Window box;
    WindowParams params;
    params.style = WS_POPUP | WS_CAPTION;
    params.x = 100;
    params.y = 100;
    params.width = 400;
    params.height = 300;
    ASSERT_TRUE(box.Create(L"KestrelGridModalBox", params));
    auto& grid = box.Add<TreeGrid>();
    ASSERT_TRUE(grid.CreateGrid(box.hwnd(), 0, 0, 380, 200));
    NodeId node = grid.AddChild();
    grid.SetNodeText(node, 0, L"old");
    auto& ok = box.Add<Window>();
    WindowParams button;
    button.title = L"OK";
    button.style = WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON;
    button.x = 10;
    button.y = 220;
    button.width = 80;
    button.height = 25;
    button.parent = box.hwnd();
    button.id = 1;
    ASSERT_TRUE(ok.CreateControl(L"BUTTON", button));
    // This is the wrong way out of the dialog: if Enter got past the editor to the default button,
    // ShowModal would return kModalOk and not 7.
    ok.OnCommand(BN_CLICKED, [&](WORD) { box.EndModal(kModalOk); });
    box.SetDefaultButton(ok.hwnd());
    std::wstring committed;
    // Posts the message that closes the box instead of closing it directly. The loop first
    // finishes with the Enter key, so a key press that leaked to the default button would still
    // show.
    grid.OnEdited = [&](NodeId, int, const std::wstring& text) {
        committed = text;
        ::PostMessageW(box.hwnd(), WM_APP + 9, 0, 0);
    };
    box.On(WM_APP + 9, [&](WPARAM, LPARAM) {
        box.EndModal(7);
        return 0;
    });
    // The timer fires once ShowModal is dispatching messages, and is stopped at once so the edit
    // starts a single time. The keys are then posted, not sent, so that they pass through the
    // modal loop's own key handling.
    box.SetTimer(1, 10, [&] {
        box.KillTimer(1);
        ASSERT_TRUE(grid.EditNode(node, 0));
        ::PostMessageW(grid.Editor(), WM_CHAR, L'x', 1);
        ::PostMessageW(grid.Editor(), WM_KEYDOWN, VK_RETURN, 1);
    });
    EXPECT_EQ(box.ShowModal(), 7);
    EXPECT_EQ(committed, L"x");
}

TEST_F(TreeGridTest, DraggedRowsDropOntoAnotherGrid) {
    // Leaves room in the shared host for the second grid, which covers x 260 to 500 beside this
    // one.
    grid_->SetBounds(0, 0, 240, 400);
    auto rows = AddRows(6);
    TreeGridOptions options = grid_->Options();
    options.dragRows = true;
    grid_->SetOptions(options);
    TreeGrid target;
    ASSERT_TRUE(target.CreateGrid(host_->hwnd(), 260, 0, 240, 400, 101, WS_CHILD | WS_VISIBLE, 0));
    NodeId targetRow = target.AddChild();
    target.AddChild();
    struct Drop { TreeGrid* source; std::vector<NodeId> nodes; NodeId at; };
    std::vector<Drop> drops;
    target.OnDragDrop = [&](TreeGrid& source, const std::vector<NodeId>& nodes, const HitInfo& hit) {
        drops.push_back({&source, nodes, hit.node});
    };
    grid_->SelectRange(rows[1], rows[2]);
    // Press on a selected row and release without moving: it becomes the only selection.
    POINT p = RowPoint(rows[2], 40);
    Click(p.x, p.y);
    EXPECT_EQ(grid_->SelectedNodes(), std::vector<NodeId>{rows[2]});

    // Press on a selected row of a multi-selection, move onto the other grid's first row, release.
    grid_->SelectRange(rows[1], rows[2]);
    RECT targetRowRect = target.NodeRect(targetRow);
    // Messages keep going to the source grid during a drag, so the target is given in its
    // coordinates. Both grids start at y 0 in the host and the source at x 0, so adding the
    // target's left edge of 260 is enough.
    POINT over{260 + 40, (targetRowRect.top + targetRowRect.bottom) / 2};   // in grid_'s client coordinates
    ::SendMessageW(grid_->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, At(p.x, p.y));
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, At(p.x + 20, p.y));
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, At(over.x, over.y));
    ::SendMessageW(grid_->hwnd(), WM_LBUTTONUP, 0, At(over.x, over.y));
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].source, grid_.get());
    // The press on an already selected row kept both rows selected, unlike the plain click above,
    // which reduced the selection on release.
    EXPECT_EQ(drops[0].nodes, (std::vector<NodeId>{rows[1], rows[2]}));
    EXPECT_EQ(drops[0].at, targetRow);

    // Esc during the drag drops nothing; a target that refuses gets nothing either.
    ::SendMessageW(grid_->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, At(p.x, p.y));
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, At(over.x, over.y));
    Key(VK_ESCAPE);
    ::SendMessageW(grid_->hwnd(), WM_LBUTTONUP, 0, At(over.x, over.y));
    target.OnDragOver = [](TreeGrid&, const HitInfo&) { return false; };
    ::SendMessageW(grid_->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, At(p.x, p.y));
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, At(over.x, over.y));
    ::SendMessageW(grid_->hwnd(), WM_LBUTTONUP, 0, At(over.x, over.y));
    // Still the one drop from the first drag; neither the cancelled nor the refused one was
    // recorded.
    EXPECT_EQ(drops.size(), 1u);
}

TEST_F(TreeGridTest, HintsFollowTheCellUnderTheMouse) {
    AddColumns();
    auto rows = AddRows(4);
    int asked = 0;
    // Counts how often a hint is requested. An empty string means the cell has none.
    grid_->OnGetHint = [&](NodeId node, int column) {
        ++asked;
        if (node == rows[3]) return std::wstring();
        return L"Path: " + grid_->NodeText(node, 0) + L"\r\n\r\nColumn: " + std::to_wstring(column);
    };
    grid_->SetHintTimes(50, 40000);
    // Reads the text the tooltip currently holds, without waiting for it to appear. The tool is
    // looked up by window and id together, and here the id is the grid's own window handle.
    auto tipText = [&] {
        wchar_t buffer[256] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = grid_->hwnd();
        tool.uId = reinterpret_cast<UINT_PTR>(grid_->hwnd());
        tool.lpszText = buffer;
        ::SendMessageW(grid_->HintWindow(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
        return std::wstring(buffer);
    };
    POINT p = RowPoint(rows[1], 160);   // column 1
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, 0, At(p.x, p.y));
    ASSERT_NE(grid_->HintWindow(), nullptr);
    EXPECT_EQ(tipText(), L"Path: Row 1\r\n\r\nColumn: 1");
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, 0, At(p.x + 3, p.y));   // same cell: not asked again
    EXPECT_EQ(asked, 1);
    p = RowPoint(rows[2], 10);
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, 0, At(p.x, p.y));
    EXPECT_EQ(tipText(), L"Path: Row 2\r\n\r\nColumn: 0");
    // The 40000 ms requested above does not fit: tooltip delays are limited to a signed 16-bit
    // value, so the time is held at 32767.
    EXPECT_EQ(::SendMessageW(grid_->HintWindow(), TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 32767);
    p = RowPoint(rows[3], 10);
    ::SendMessageW(grid_->hwnd(), WM_MOUSEMOVE, 0, At(p.x, p.y));
    EXPECT_EQ(tipText(), L"");
}

// Renders the grid's client area as WM_PRINTCLIENT does and reads pixels back.
class Snapshot {
public:
    // The picture is taken once, here. Later changes to the grid need a new Snapshot.
    explicit Snapshot(HWND hwnd) {
        RECT client{};
        ::GetClientRect(hwnd, &client);
        HDC screen = ::GetDC(nullptr);
        dc_ = ::CreateCompatibleDC(screen);
        // Made from the screen's device context, because a new memory context holds a monochrome
        // bitmap and a bitmap compatible with that would have no colours.
        bitmap_ = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
        ::ReleaseDC(nullptr, screen);
        // The original bitmap is kept because ours must be selected out of the context before it
        // can be deleted.
        old_ = ::SelectObject(dc_, bitmap_);
        ::SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT);
    }
    ~Snapshot() {
        ::SelectObject(dc_, old_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    COLORREF At(int x, int y) const { return ::GetPixel(dc_, x, y); }
    // Counts exact matches, with the right and bottom edges excluded. Blended shades at the edges
    // of smoothed text do not count, so text checks use a minimum and not an exact number.
    int Count(const RECT& r, COLORREF color) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += At(x, y) == color;
        return n;
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

TEST_F(TreeGridTest, OwnerDrawnCellsAfterPaintAndTheEmptyText) {
    AddColumns();
    TreeGridColors colors = grid_->Colors();
    colors.back = RGB(255, 255, 255);
    colors.emptyText = RGB(0, 0, 255);
    grid_->SetColors(colors);
    grid_->SetEmptyText(L"No related registry information found");
    RECT area = grid_->RowsArea();
    {
        Snapshot empty(grid_->hwnd());
        RECT textBand{area.left, area.top, area.right, area.top + 30};
        EXPECT_GT(empty.Count(textBand, RGB(0, 0, 255)), 20);   // the empty text is there
    }
    auto rows = AddRows(3);
    int afterCells = 0, afterPaints = 0;
    // Returning true tells the grid that the cell is finished; false leaves it to the default
    // painting.
    grid_->OnDrawCell = [](CellPaint& cell) {
        if (cell.column != 1) return false;   // the default painting for the others
        HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
        ::FillRect(cell.dc, &cell.cell, red);
        ::DeleteObject(red);
        return true;
    };
    grid_->OnAfterCellPaint = [&](CellPaint&) { ++afterCells; };
    grid_->OnAfterPaint = [&](HDC dc, const RECT& rowsArea) {
        ++afterPaints;
        ::SetPixel(dc, rowsArea.right - 2, rowsArea.bottom - 2, RGB(0, 255, 0));
    };
    Snapshot shot(grid_->hwnd());
    RECT row = grid_->NodeRect(rows[1]);
    int y = (row.top + row.bottom) / 2;
    EXPECT_EQ(shot.At(grid_->ColumnLeft(1) + 5, y), RGB(255, 0, 0));    // owner-drawn cell
    // Column 2 has no text in these rows, so 60 pixels in shows the plain background set above.
    EXPECT_EQ(shot.At(grid_->ColumnLeft(2) + 60, y), RGB(255, 255, 255));   // default cell, past its text
    EXPECT_EQ(shot.At(area.right - 2, area.bottom - 2), RGB(0, 255, 0));
    RECT textBand{area.left, area.top, area.right, area.top + 30};
    EXPECT_EQ(shot.Count(textBand, RGB(0, 0, 255)), 0);   // no empty text with rows
    // Three rows by three columns. The owner-drawn cells are included, so the event follows a cell
    // whichever way it was painted.
    EXPECT_EQ(afterCells, 3 * 3);
    EXPECT_EQ(afterPaints, 1);
}

}  // namespace
