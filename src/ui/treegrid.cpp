/*
 * Shows a tree as rows and columns in a Win32 window, keeping the nodes itself and asking optional
 * callbacks for text, images, children and consent. Nodes sit in nodes_ and link to each other by
 * id. Changes to the tree mark the layout dirty, and EnsureLayout later flattens the shown part
 * into rows_, rowTops_ and rowOf_, on which painting, hit-testing, scrolling and keys work. Window
 * messages enter through HandleMessage, whose handlers turn them into calls such as MoveFocus,
 * Expand or SetOffsetY. While updateCount_ is above zero, scroll bar updates and selection notices
 * wait until it returns to zero.
 */
#include "ui/treegrid.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <unordered_map>

#include "platform/text.h"

namespace kestrel::ui {

namespace {

const wchar_t kTreeGridClass[] = L"KestrelTreeGrid";

// GetKeyState gives the key state that belongs to the message being handled, and the high bit of
// its result means held down. Shift and Ctrl therefore fit the click or key press in hand.
bool KeyDown(int vk) { return (::GetKeyState(vk) & 0x8000) != 0; }

// IntersectRect empties r when the two do not overlap, so the caller tests right > left and bottom
// > top instead of a return value.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{};
    ::IntersectRect(&r, &a, &b);
    return r;
}

}  // namespace

// Asks the shell once per size and remembers the answer, including a null after a failure. The
// list is shared by the system, so a caller must not destroy it. The enum value serves as the
// array index and has to lie in 0 to 2.
HIMAGELIST SystemImageList(SystemImageSize size) {
    static HIMAGELIST lists[3] = {};
    static bool tried[3] = {};
    int index = static_cast<int>(size);
    if (tried[index]) return lists[index];
    tried[index] = true;
    wchar_t windows[MAX_PATH] = L"C:\\";
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    SHFILEINFOW info{};
    if (size == SystemImageSize::Small) {
        // With SHGFI_SYSICONINDEX the return value is the handle of the system image list itself;
        // the icon index that lands in info is not needed.
        lists[index] = reinterpret_cast<HIMAGELIST>(
            ::SHGetFileInfoW(windows, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    } else if (size == SystemImageSize::Large) {
        lists[index] = reinterpret_cast<HIMAGELIST>(
            ::SHGetFileInfoW(windows, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_LARGEICON));
    } else {
        // The image-list interface pointer doubles as an HIMAGELIST.
        static const GUID kImageListIid = {0x46eb5926, 0x582e, 0x4017, {0x9f, 0xdf, 0xe8, 0x99, 0x8d, 0xaa, 0x09, 0x50}};
        void* list = nullptr;
        if (SUCCEEDED(::SHGetImageList(SHIL_EXTRALARGE, kImageListIid, &list))) lists[index] = static_cast<HIMAGELIST>(list);
    }
    return lists[index];
}

TreeGrid::TreeGrid() = default;

// OnFreeNode gets each slot that still has kAlive, in id order and not in tree order, so that the
// owner can release what it attached. The callback is copied first: a handler that reassigns
// OnFreeNode then does not destroy the function it is running in.
TreeGrid::~TreeGrid() {
    if (OnFreeNode) {
        auto onFree = OnFreeNode;
        for (NodeId id = 0; id < nodes_.size(); ++id)
            if (nodes_[id].flags & kAlive) onFree(id);
    }
    if (buffer_) ::DeleteObject(buffer_);
}

// Creates the grid window and then the header as its child. WS_CLIPCHILDREN keeps the grid's
// painting off the header and the edit field. The header starts without WS_VISIBLE, because
// SyncHeader shows or hides it after filling it with the columns added so far. Only a failed grid
// window gives false; with a null header_ the header methods return early and RowsArea reserves no
// space.
bool TreeGrid::CreateGrid(HWND parent, int x, int y, int width, int height, int id, DWORD style, DWORD exStyle) {
    InitCommonControlsOnce();
    WindowParams params = ChildWindowParams(parent, x, y, width, height, id, style | WS_CLIPCHILDREN);
    params.exStyle = exStyle;
    if (!Create(kTreeGridClass, params)) return false;
    header_ = ::CreateWindowExW(0, WC_HEADERW, L"",
                                WS_CHILD | HDS_HORZ | HDS_BUTTONS | HDS_FULLDRAG |
                                    (options_.columnsDraggable ? HDS_DRAGDROP : 0),
                                0, 0, width, options_.headerHeight, hwnd(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(header_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SyncHeader();
    UpdateScrollBars();
    return true;
}

void TreeGrid::OnBound() { font_ = DefaultFont(); }

// ---------------------------------------------------------------------------
// Options

void TreeGrid::SetOptions(const TreeGridOptions& options) {
    // The comparison needs the old options_, so it has to come before the assignment.
    bool headerChanged = options.headerVisible != options_.headerVisible ||
                         options.headerHeight != options_.headerHeight ||
                         options.columnsDraggable != options_.columnsDraggable;
    options_ = options;
    if (header_ && headerChanged) {
        LONG_PTR style = ::GetWindowLongPtrW(header_, GWL_STYLE);
        style = options_.columnsDraggable ? (style | HDS_DRAGDROP) : (style & ~static_cast<LONG_PTR>(HDS_DRAGDROP));
        ::SetWindowLongPtrW(header_, GWL_STYLE, style);
        ::ShowWindow(header_, options_.headerVisible ? SW_SHOWNA : SW_HIDE);
        PositionHeader();
    }
    // Rows without a height of their own use options_.defaultNodeHeight, so the row tops are
    // rebuilt even if the header stayed the same.
    InvalidateLayout();
}

void TreeGrid::SetColors(const TreeGridColors& colors) {
    colors_ = colors;
    Invalidate();
}

void TreeGrid::SetImageList(HIMAGELIST images) {
    images_ = images;
    Invalidate();
}

void TreeGrid::SetEmptyText(const std::wstring& text) {
    emptyText_ = text;
    Invalidate();
}

// The grid does not delete font_, so the font must stay alive as long as it is set here. Null goes
// back to DefaultFont.
void TreeGrid::SetGridFont(HFONT font) {
    font_ = font ? font : DefaultFont();
    if (header_) ::SendMessageW(header_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    Invalidate();
}

// ---------------------------------------------------------------------------
// Columns

int TreeGrid::AddColumn(const TreeGridColumn& column) {
    columns_.push_back(column);
    int index = static_cast<int>(columns_.size()) - 1;
    // order_ stays a permutation of the column indices: the position in it is the place on screen,
    // the value is the index in columns_. A new column therefore appears last, however the others
    // are arranged.
    order_.push_back(index);
    SyncHeader();
    InvalidateLayout();
    return index;
}

void TreeGrid::RemoveAllColumns() {
    columns_.clear();
    order_.clear();
    // Indices of the removed columns must not linger. With -1 no column gets a sort arrow, and 0
    // is also the index used for the single implied column of a grid without columns.
    sortColumn_ = -1;
    focusedColumn_ = 0;
    offsetX_ = 0;
    SyncHeader();
    InvalidateLayout();
}

void TreeGrid::SetColumnWidth(int index, int width) {
    if (index < 0 || index >= ColumnCount()) return;
    // With a minWidth of 40, a request for 25 stores 40.
    columns_[index].width = std::max(width, columns_[index].minWidth);
    SyncHeader();
    InvalidateLayout();
}

void TreeGrid::SetColumnCaption(int index, const std::wstring& caption) {
    if (index < 0 || index >= ColumnCount()) return;
    columns_[index].caption = caption;
    SyncHeader();
}

// Accepts only a permutation of the column indices, tested by sorting a copy and comparing it with
// 0, 1, 2 and so on. For three columns {2, 0, 1} passes, while {1, 1, 2} already differs at the
// first entry and is ignored. Painting and hit-testing index columns_ with these values, so a
// wrong one would read outside it.
void TreeGrid::SetColumnOrder(const std::vector<int>& order) {
    if (order.size() != columns_.size()) return;
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != static_cast<int>(i)) return;
    order_ = order;
    SyncHeader();
    InvalidateLayout();
}

// Adds up the widths that come earlier in display order, in content pixels before scrolling. With
// widths 100, 50 and 30 and order_ {2, 0, 1}, column 0 starts at 30 and column 1 at 130. An index
// that is not in order_ yields the full width.
int TreeGrid::ColumnLeft(int index) const {
    int left = 0;
    for (int column : order_) {
        if (column == index) return left;
        left += columns_[column].width;
    }
    return columns_.empty() ? 0 : left;
}

// Without columns the grid acts as one column as wide as the client area, so the result follows
// the window size.
int TreeGrid::TotalColumnWidth() const {
    if (columns_.empty()) {
        RECT client = ClientRect();
        return client.right - client.left;
    }
    int total = 0;
    for (const auto& column : columns_) total += column.width;
    return total;
}

// Records the column and shows its arrow in the header, but moves no rows; SortTree does both. An
// index that matches no column, such as -1, removes the arrow.
void TreeGrid::SetSortColumn(int index, bool ascending) {
    sortColumn_ = index;
    sortAscending_ = ascending;
    SyncHeader();
}

// Rebuilds the header control from columns_. Items are inserted by column index, so that an item's
// index equals its column index, on which ReadHeaderState and OnHeaderNotify rely. The order on
// screen is sent separately with HDM_SETORDERARRAY.
void TreeGrid::SyncHeader() {
    if (!header_) return;
    while (::SendMessageW(header_, HDM_GETITEMCOUNT, 0, 0) > 0) ::SendMessageW(header_, HDM_DELETEITEM, 0, 0);
    for (int i = 0; i < ColumnCount(); ++i) {
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
        item.pszText = const_cast<wchar_t*>(columns_[i].caption.c_str());
        item.cxy = columns_[i].width;
        item.fmt = HDF_STRING | (columns_[i].align == DT_RIGHT ? HDF_RIGHT : columns_[i].align == DT_CENTER ? HDF_CENTER : HDF_LEFT);
        if (i == sortColumn_) item.fmt |= sortAscending_ ? HDF_SORTUP : HDF_SORTDOWN;
        item.lParam = i;
        ::SendMessageW(header_, HDM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    if (!order_.empty())
        ::SendMessageW(header_, HDM_SETORDERARRAY, order_.size(), reinterpret_cast<LPARAM>(order_.data()));
    ::ShowWindow(header_, options_.headerVisible ? SW_SHOWNA : SW_HIDE);
    PositionHeader();
}

// Copies widths and order from the header back into the grid, the reverse of SyncHeader. If the
// item counts differ, the two are out of step and nothing is taken over. The order goes into a
// temporary first, so order_ keeps its value when the message fails.
void TreeGrid::ReadHeaderState() {
    if (!header_) return;
    int count = static_cast<int>(::SendMessageW(header_, HDM_GETITEMCOUNT, 0, 0));
    if (count != ColumnCount()) return;
    for (int i = 0; i < count; ++i) {
        HDITEMW item{};
        item.mask = HDI_WIDTH;
        if (::SendMessageW(header_, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&item)))
            columns_[i].width = std::max(static_cast<int>(item.cxy), columns_[i].minWidth);
    }
    std::vector<int> order(count);
    if (count && ::SendMessageW(header_, HDM_GETORDERARRAY, count, reinterpret_cast<LPARAM>(order.data())))
        order_ = order;
}

// Scrolls the header by moving the whole control left and widening it by the same amount, so that
// its right end still covers the client area. With a client width of 300, columns totalling 400
// and offsetX_ 50, it sits at -50 with width 452 and ends at 402.
void TreeGrid::PositionHeader() {
    if (!header_ || !hwnd()) return;
    RECT client = ClientRect();
    int width = std::max(TotalColumnWidth(), static_cast<int>(client.right)) + offsetX_ + 2;
    ::SetWindowPos(header_, nullptr, -offsetX_, 0, width, options_.headerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------------------
// Nodes

NodeId TreeGrid::Allocate() {
    NodeId id;
    // Ids of deleted nodes are handed out again, the last freed first. An id kept after its node
    // was deleted may thus name another node later.
    if (!freeList_.empty()) {
        id = freeList_.back();
        freeList_.pop_back();
        nodes_[id] = Node{};
    } else {
        id = static_cast<NodeId>(nodes_.size());
        nodes_.emplace_back();
    }
    // options_.checkBoxes counts only at this moment; nodes that exist already keep their own
    // kCheckable flag.
    nodes_[id].flags = kAlive | (options_.checkBoxes ? kCheckable : 0);
    ++liveCount_;
    return id;
}

// Freed slots remain in nodes_ without kAlive, so an id inside the range is not enough.
bool TreeGrid::IsValid(NodeId node) const noexcept {
    return node < nodes_.size() && (nodes_[node].flags & kAlive);
}

NodeId TreeGrid::AddChild(NodeId parent) { return InsertChild(parent, kNoNode); }

// Links a new node in front of before, or at the end if before is kNoNode, dead or a child of
// another parent. A dead parent gives kNoNode and changes nothing. For a root, firstRoot_ and
// lastRoot_ take the place of the parent's firstChild and lastChild.
NodeId TreeGrid::InsertChild(NodeId parent, NodeId before) {
    if (parent != kNoNode && !IsValid(parent)) return kNoNode;
    if (before != kNoNode && (!IsValid(before) || N(before).parent != parent)) before = kNoNode;
    // Allocate can grow nodes_ and move its elements, so the references below are taken only after
    // it.
    NodeId id = Allocate();
    Node& node = N(id);
    node.parent = parent;
    NodeId& first = parent == kNoNode ? firstRoot_ : N(parent).firstChild;
    NodeId& last = parent == kNoNode ? lastRoot_ : N(parent).lastChild;
    if (before == kNoNode) {
        node.prev = last;
        if (last != kNoNode) N(last).next = id; else first = id;
        last = id;
    } else {
        node.next = before;
        node.prev = N(before).prev;
        if (node.prev != kNoNode) N(node.prev).next = id; else first = id;
        N(before).prev = id;
    }
    if (parent != kNoNode) {
        Node& p = N(parent);
        node.level = static_cast<std::uint16_t>(p.level + 1);
        ++p.childCount;
        // kInitialized tells Expand that the children are already there, so OnInitChildren is not
        // called for this parent.
        p.flags |= kHasChildren | kInitialized;
        // New children follow a parent that is fully checked or unchecked.
        if ((node.flags & kCheckable) && (p.flags & kCheckable) && p.check != CheckState::Mixed) node.check = p.check;
        // Rows change only below an expanded parent. Under a collapsed one at most the expander
        // appears and the layout stays valid; the new id may then lie past the end of rowOf_,
        // which VisibleIndexOf allows for.
        if (p.flags & kExpanded)
            InvalidateLayout();
        else
            InvalidateNode(parent);
    } else {
        InvalidateLayout();
    }
    return id;
}

// Takes the node out of its sibling chain but leaves its parent field and its own children in
// place, so that FreeSubtree can still walk down from it. A parent that loses its last child also
// loses kHasChildren and kExpanded, while kInitialized remains.
void TreeGrid::Unlink(NodeId id) {
    Node& node = N(id);
    NodeId& first = node.parent == kNoNode ? firstRoot_ : N(node.parent).firstChild;
    NodeId& last = node.parent == kNoNode ? lastRoot_ : N(node.parent).lastChild;
    if (node.prev != kNoNode) N(node.prev).next = node.next; else first = node.next;
    if (node.next != kNoNode) N(node.next).prev = node.prev; else last = node.prev;
    if (node.parent != kNoNode) {
        Node& p = N(node.parent);
        --p.childCount;
        if (p.childCount == 0) p.flags &= static_cast<std::uint8_t>(~(kHasChildren | kExpanded));
    }
    node.next = node.prev = kNoNode;
}

// Frees a node and all below it, parents before children, with a stack of its own so that a deep
// tree does not use up the call stack. The caller must unlink root first, since nothing here mends
// sibling links. A lost selection is reported once, after the last node is gone.
void TreeGrid::FreeSubtree(NodeId root) {
    std::vector<NodeId> stack{root};
    bool selectionLost = false;
    while (!stack.empty()) {
        NodeId id = stack.back();
        stack.pop_back();
        // The children are noted before Node{} wipes the links, and OnFreeNode runs while the
        // node's data can still be read. The reference is taken only after the callback, which
        // might add nodes and so move nodes_.
        for (NodeId c = N(id).firstChild; c != kNoNode; c = N(c).next) stack.push_back(c);
        if (OnFreeNode) OnFreeNode(id);
        Node& node = N(id);
        if (node.flags & kSelected) {
            --selectedCount_;
            selectionLost = true;
        }
        // The id goes back to freeList_ and will be reused, so whatever remembers it here is reset
        // and its text is cleared. The focus goes without a call to OnFocusChanged.
        if (id == focused_) focused_ = kNoNode;
        if (id == anchor_) anchor_ = kNoNode;
        if (id == hot_) hot_ = kNoNode;
        if (id < texts_.size()) texts_[id].clear();
        node = Node{};
        freeList_.push_back(id);
        --liveCount_;
    }
    if (selectionLost) SelectionChanged();
}

void TreeGrid::DeleteNode(NodeId node) {
    if (!IsValid(node)) return;
    // FreeSubtree resets the node, so the parent has to be read beforehand for the check state
    // update.
    NodeId parent = N(node).parent;
    Unlink(node);
    FreeSubtree(node);
    if (parent != kNoNode) UpdateParentChecks(parent);
    InvalidateLayout();
}

void TreeGrid::DeleteChildren(NodeId node) {
    if (!IsValid(node)) return;
    // firstChild is read anew in each round, because Unlink moves it on to the next sibling.
    while (N(node).firstChild != kNoNode) {
        NodeId child = N(node).firstChild;
        Unlink(child);
        FreeSubtree(child);
    }
    // Without kInitialized the next expansion asks OnInitChildren again. If children were removed,
    // Unlink has already cleared kHasChildren, so a caller that wants them reloaded on demand has
    // to call SetHasChildren first.
    N(node).flags &= static_cast<std::uint8_t>(~(kInitialized | kExpanded));
    InvalidateLayout();
}

// Drops all nodes at once instead of walking the tree, and ids start again at 0. The selection
// notice goes out last, so its handler sees the empty grid.
void TreeGrid::Clear() {
    bool hadSelection = selectedCount_ > 0;
    if (OnFreeNode) {
        auto onFree = OnFreeNode;
        for (NodeId id = 0; id < nodes_.size(); ++id)
            if (nodes_[id].flags & kAlive) onFree(id);
    }
    nodes_.clear();
    freeList_.clear();
    texts_.clear();
    firstRoot_ = lastRoot_ = kNoNode;
    liveCount_ = selectedCount_ = 0;
    focused_ = anchor_ = hot_ = kNoNode;
    offsetX_ = offsetY_ = 0;
    searchText_.clear();
    InvalidateLayout();
    if (hadSelection) SelectionChanged();
}

NodeId TreeGrid::Parent(NodeId node) const { return IsValid(node) ? N(node).parent : kNoNode; }
NodeId TreeGrid::FirstChild(NodeId node) const {
    if (node == kNoNode) return firstRoot_;
    return IsValid(node) ? N(node).firstChild : kNoNode;
}
NodeId TreeGrid::LastChild(NodeId node) const {
    if (node == kNoNode) return lastRoot_;
    return IsValid(node) ? N(node).lastChild : kNoNode;
}
NodeId TreeGrid::NextSibling(NodeId node) const { return IsValid(node) ? N(node).next : kNoNode; }
NodeId TreeGrid::PrevSibling(NodeId node) const { return IsValid(node) ? N(node).prev : kNoNode; }
unsigned TreeGrid::ChildCount(NodeId node) const {
    if (node == kNoNode) {
        // Roots have no parent that could keep a childCount, so the chain is walked.
        unsigned count = 0;
        for (NodeId n = firstRoot_; n != kNoNode; n = N(n).next) ++count;
        return count;
    }
    return IsValid(node) ? N(node).childCount : 0;
}
int TreeGrid::Level(NodeId node) const { return IsValid(node) ? N(node).level : -1; }

// Steps through the whole tree in pre-order, collapsed and hidden parts included: first child,
// else next sibling, else the next sibling of the nearest ancestor that has one. For roots A and C
// with B under A the order is A, B, C and then kNoNode.
NodeId TreeGrid::Next(NodeId node) const {
    if (!IsValid(node)) return kNoNode;
    if (N(node).firstChild != kNoNode) return N(node).firstChild;
    while (node != kNoNode && N(node).next == kNoNode) node = N(node).parent;
    return node == kNoNode ? kNoNode : N(node).next;
}

size_t TreeGrid::VisibleCount() const {
    EnsureLayout();
    return rows_.size();
}

NodeId TreeGrid::VisibleNodeAt(size_t row) const {
    EnsureLayout();
    return row < rows_.size() ? rows_[row] : kNoNode;
}

// rowOf_ stores row + 1, so that 0 can stand for no row: the node in the first row has 1 there and
// yields 0 here. SIZE_MAX comes back for dead nodes, hidden ones and those below a collapsed
// parent.
size_t TreeGrid::VisibleIndexOf(NodeId node) const {
    EnsureLayout();
    if (!IsValid(node) || node >= rowOf_.size() || rowOf_[node] == 0) return SIZE_MAX;
    return rowOf_[node] - 1;
}

void TreeGrid::SetNodeData(NodeId node, std::uintptr_t data) {
    if (IsValid(node)) N(node).data = data;
}
std::uintptr_t TreeGrid::NodeData(NodeId node) const { return IsValid(node) ? N(node).data : 0; }

// Both levels of texts_ grow only as far as needed, and StoredText treats a missing entry as
// empty. While OnGetText is set, NodeText asks only the callback and the text stored here does not
// show.
void TreeGrid::SetNodeText(NodeId node, int column, const std::wstring& text) {
    if (!IsValid(node) || column < 0) return;
    if (texts_.size() <= node) texts_.resize(node + 1);
    auto& texts = texts_[node];
    if (texts.size() <= static_cast<size_t>(column)) texts.resize(column + 1);
    texts[column] = text;
    InvalidateNode(node);
}

std::wstring TreeGrid::StoredText(NodeId node, int column) const {
    if (node >= texts_.size() || column < 0 || static_cast<size_t>(column) >= texts_[node].size()) return {};
    return texts_[node][column];
}

std::wstring TreeGrid::NodeText(NodeId node, int column) const {
    if (!IsValid(node)) return {};
    if (OnGetText) return OnGetText(node, column);
    return StoredText(node, column);
}

void TreeGrid::SetNodeImage(NodeId node, int image) {
    if (!IsValid(node)) return;
    N(node).image = image;
    InvalidateNode(node);
}

// OnGetImage, when set, decides for each column; otherwise only the main column has the stored
// image. A negative result means no image, and LayoutCell then reserves no space.
int TreeGrid::NodeImage(NodeId node, int column) const {
    if (!IsValid(node)) return -1;
    if (OnGetImage) return OnGetImage(node, column);
    return column == MainColumn() ? N(node).image : -1;
}

void TreeGrid::SetNodeHeightOf(NodeId node, int height) {
    if (!IsValid(node)) return;
    // The field has 16 bits, so 70000 becomes 65535. A stored 0, also the result of a negative
    // height, makes NodeHeight fall back to options_.defaultNodeHeight.
    N(node).height = static_cast<std::uint16_t>(std::clamp(height, 0, 65535));
    InvalidateLayout();
}

int TreeGrid::NodeHeightOf(NodeId node) const { return IsValid(node) ? NodeHeight(node) : 0; }

int TreeGrid::NodeHeight(NodeId node) const {
    int height = N(node).height;
    return height ? height : options_.defaultNodeHeight;
}

// Gives a node an expander before it has children, for trees that are filled on demand. Passing
// false leaves the flag set while children exist.
void TreeGrid::SetHasChildren(NodeId node, bool hasChildren) {
    if (!IsValid(node)) return;
    if (hasChildren)
        N(node).flags |= kHasChildren;
    else if (N(node).childCount == 0)
        N(node).flags &= static_cast<std::uint8_t>(~(kHasChildren | kExpanded));
    InvalidateNode(node);
}

bool TreeGrid::HasChildren(NodeId node) const { return IsValid(node) && (N(node).flags & kHasChildren); }
bool TreeGrid::ChildrenInitialized(NodeId node) const { return IsValid(node) && (N(node).flags & kInitialized); }
bool TreeGrid::Expanded(NodeId node) const { return IsValid(node) && (N(node).flags & kExpanded); }

// The first expansion of a node whose children were not added yet calls OnInitChildren. If there
// are still none, the expander is removed and OnExpanded is not called. Collapsing leaves the
// flags of the descendants alone, so reopening shows them as they were.
void TreeGrid::Expand(NodeId node, bool expanded) {
    if (!IsValid(node)) return;
    if (expanded) {
        if ((N(node).flags & kExpanded) || !(N(node).flags & kHasChildren)) return;
        if (!(N(node).flags & kInitialized)) {
            // Set before the callback, so that an OnInitChildren which expands the same node is
            // not called a second time from within itself.
            N(node).flags |= kInitialized;
            if (OnInitChildren) OnInitChildren(node);
            // The callback may have deleted the node. For a similar reason N(node) is looked up
            // each time and not kept as a reference: adding children can move nodes_.
            if (!IsValid(node)) return;
        }
        if (N(node).childCount == 0) {
            N(node).flags &= static_cast<std::uint8_t>(~kHasChildren);
            InvalidateNode(node);
            return;
        }
        N(node).flags |= kExpanded;
        InvalidateLayout();
        if (OnExpanded) OnExpanded(node);
    } else {
        if (!(N(node).flags & kExpanded)) return;
        // Focus inside the collapsed part moves up to the node itself.
        for (NodeId n = focused_; n != kNoNode; n = N(n).parent) {
            if (N(n).parent == node) {
                SetFocusedNode(node, false);
                break;
            }
        }
        N(node).flags &= static_cast<std::uint8_t>(~kExpanded);
        InvalidateLayout();
        if (OnCollapsed) OnCollapsed(node);
    }
}

// Expands node and everything below it, or the whole tree for kNoNode. Children are read after
// Expand, so those that OnInitChildren has just added are opened too: a tree filled on demand is
// loaded in full and must therefore be finite. The update bracket moves the scroll bar work to the
// end.
void TreeGrid::FullExpand(NodeId node) {
    BeginUpdate();
    std::vector<NodeId> stack;
    if (node == kNoNode)
        for (NodeId n = firstRoot_; n != kNoNode; n = N(n).next) stack.push_back(n);
    else
        stack.push_back(node);
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        Expand(n, true);
        for (NodeId c = FirstChild(n); c != kNoNode; c = N(c).next) stack.push_back(c);
    }
    EndUpdate();
}

// kHidden takes the row and all rows below it out of the layout, while the nodes stay in the tree
// and keep their selection and check states.
void TreeGrid::SetNodeVisible(NodeId node, bool visible) {
    if (!IsValid(node) || NodeVisible(node) == visible) return;
    if (visible) {
        N(node).flags &= static_cast<std::uint8_t>(~kHidden);
    } else {
        N(node).flags |= kHidden;
        // The focus cannot stay on a row that is gone.
        for (NodeId n = focused_; n != kNoNode; n = N(n).parent)
            if (n == node) {
                SetFocusedNode(kNoNode, false);
                break;
            }
    }
    InvalidateLayout();
}

bool TreeGrid::NodeVisible(NodeId node) const { return IsValid(node) && !(N(node).flags & kHidden); }

// Sorts each group of siblings by itself: the ids are collected, sorted and linked anew, so ids
// and node data do not move. Descending tests order > 0 instead of reversing the result, which
// keeps rows with equal keys in their old order both ways. OnCompareNodes returns a negative, zero
// or positive number and must be consistent, as std::stable_sort requires.
void TreeGrid::SortChildren(NodeId parent, int column, bool ascending, bool recursive) {
    if (parent != kNoNode && !IsValid(parent)) return;
    auto compare = [&](NodeId a, NodeId b) {
        int order;
        if (OnCompareNodes) {
            order = OnCompareNodes(a, b, column);
        } else {
            std::wstring ta = UpperAscii(NodeText(a, column)), tb = UpperAscii(NodeText(b, column));
            order = ta.compare(tb);
        }
        return ascending ? order < 0 : order > 0;
    };
    // Stands in for recursion: parents found while linking are pushed here and sorted in a later
    // round. kNoNode denotes the chain of roots.
    std::vector<NodeId> parents{parent};
    while (!parents.empty()) {
        NodeId p = parents.back();
        parents.pop_back();
        std::vector<NodeId> children;
        for (NodeId c = FirstChild(p); c != kNoNode; c = N(c).next) children.push_back(c);
        std::stable_sort(children.begin(), children.end(), compare);
        NodeId previous = kNoNode;
        for (NodeId c : children) {
            N(c).prev = previous;
            N(c).next = kNoNode;
            if (previous != kNoNode) N(previous).next = c;
            previous = c;
            if (recursive && N(c).firstChild != kNoNode) parents.push_back(c);
        }
        NodeId first = children.empty() ? kNoNode : children.front();
        NodeId last = children.empty() ? kNoNode : children.back();
        if (p == kNoNode) {
            firstRoot_ = first;
            lastRoot_ = last;
        } else {
            N(p).firstChild = first;
            N(p).lastChild = last;
        }
    }
    layoutDirty_ = false;   // force the repaint request below
    InvalidateLayout();
}

void TreeGrid::SortTree(int column, bool ascending) {
    SetSortColumn(column, ascending);
    SortChildren(kNoNode, column, ascending, true);
}

// ---------------------------------------------------------------------------
// Check boxes

void TreeGrid::SetCheckable(NodeId node, bool checkable) {
    if (!IsValid(node)) return;
    if (checkable) N(node).flags |= kCheckable; else N(node).flags &= static_cast<std::uint8_t>(~kCheckable);
    InvalidateNode(node);
}

bool TreeGrid::Checkable(NodeId node) const { return IsValid(node) && (N(node).flags & kCheckable); }
CheckState TreeGrid::GetCheckState(NodeId node) const { return IsValid(node) ? N(node).check : CheckState::Unchecked; }

// A node that is not checkable keeps its state but does not shield its descendants, which are
// visited all the same.
void TreeGrid::SetCheckDown(NodeId root, CheckState state) {
    std::vector<NodeId> stack{root};
    while (!stack.empty()) {
        NodeId id = stack.back();
        stack.pop_back();
        if (N(id).flags & kCheckable) N(id).check = state;
        for (NodeId c = N(id).firstChild; c != kNoNode; c = N(c).next) stack.push_back(c);
    }
}

// Derives each ancestor's state from its checkable children, from the bottom up. One Checked and
// one Unchecked child give Mixed, and a single Mixed child makes its parent Mixed too. The climb
// ends at a parent that is not checkable, has no checkable child or keeps its state, since nothing
// above it can then change.
void TreeGrid::UpdateParentChecks(NodeId parent) {
    for (NodeId p = parent; p != kNoNode; p = N(p).parent) {
        if (!(N(p).flags & kCheckable)) break;
        bool anyChecked = false, anyUnchecked = false, mixed = false, anyCheckable = false;
        for (NodeId c = N(p).firstChild; c != kNoNode; c = N(c).next) {
            if (!(N(c).flags & kCheckable)) continue;
            anyCheckable = true;
            switch (N(c).check) {
            case CheckState::Checked: anyChecked = true; break;
            case CheckState::Unchecked: anyUnchecked = true; break;
            case CheckState::Mixed: mixed = true; break;
            }
        }
        if (!anyCheckable) break;
        CheckState state = (mixed || (anyChecked && anyUnchecked)) ? CheckState::Mixed
                           : anyChecked                           ? CheckState::Checked
                                                                  : CheckState::Unchecked;
        if (N(p).check == state) break;
        N(p).check = state;
    }
}

// OnChecking can refuse the change. Checked and Unchecked spread over the whole subtree, whereas
// Mixed marks just the node. OnChecked is called once for the node itself, not for descendants or
// ancestors that changed along with it.
void TreeGrid::SetCheckState(NodeId node, CheckState state) {
    if (!IsValid(node)) return;
    if (OnChecking && !OnChecking(node, state)) return;
    if (state == CheckState::Mixed)
        N(node).check = state;
    else
        SetCheckDown(node, state);
    UpdateParentChecks(N(node).parent);
    Invalidate();
    if (OnChecked) OnChecked(node);
}

// A Mixed node becomes Checked, just like an unchecked one.
void TreeGrid::ToggleCheck(NodeId node) {
    if (!Checkable(node)) return;
    SetCheckState(node, N(node).check == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked);
}

// ---------------------------------------------------------------------------
// Selection and focus

void TreeGrid::SelectionChanged() {
    // Inside an update the notice is only remembered in selectionDirty_, and the code that brings
    // updateCount_ back to zero sends it. Several changes thus reach the owner as one call.
    if (updateCount_ > 0) {
        selectionDirty_ = true;
        return;
    }
    selectionDirty_ = false;
    if (OnSelectionChanged) OnSelectionChanged();
}

void TreeGrid::Select(NodeId node, bool selected) {
    if (!IsValid(node)) return;
    bool now = (N(node).flags & kSelected) != 0;
    // Without this test a repeated call would count the node twice; selectedCount_ has to equal
    // the number of kSelected flags.
    if (now == selected) return;
    ++updateCount_;   // one notification for the whole change
    if (selected && !options_.multiSelect) ClearSelection();
    if (selected) {
        N(node).flags |= kSelected;
        ++selectedCount_;
    } else {
        N(node).flags &= static_cast<std::uint8_t>(~kSelected);
        --selectedCount_;
    }
    --updateCount_;
    InvalidateNode(node);
    // The count is down again here, so this call also settles the selectionDirty_ that
    // ClearSelection may have left behind.
    SelectionChanged();
}

bool TreeGrid::Selected(NodeId node) const { return IsValid(node) && (N(node).flags & kSelected); }

void TreeGrid::ClearSelection() {
    if (selectedCount_ == 0) return;
    for (auto& node : nodes_) node.flags &= static_cast<std::uint8_t>(~kSelected);
    selectedCount_ = 0;
    Invalidate();
    SelectionChanged();
}

// Selects the rows between two visible nodes, in either direction and with both ends. Without
// multiSelect the range shrinks to the row of to. If one end has no row, nothing changes. rows_
// can be read directly, since VisibleIndexOf has brought the layout up to date.
void TreeGrid::SelectRange(NodeId from, NodeId to, bool clearOthers) {
    size_t a = VisibleIndexOf(from), b = VisibleIndexOf(to);
    if (a == SIZE_MAX || b == SIZE_MAX) return;
    if (a > b) std::swap(a, b);
    ++updateCount_;
    if (clearOthers) ClearSelection();
    if (!options_.multiSelect) a = b = VisibleIndexOf(to);
    for (size_t r = a; r <= b; ++r) {
        Node& node = N(rows_[r]);
        if (!(node.flags & kSelected)) {
            node.flags |= kSelected;
            ++selectedCount_;
        }
    }
    --updateCount_;
    Invalidate();
    SelectionChanged();
}

// The result is in tree order, not in the order of selecting, and includes nodes in collapsed or
// hidden parts.
std::vector<NodeId> TreeGrid::SelectedNodes() const {
    std::vector<NodeId> result;
    if (selectedCount_ == 0) return result;
    for (NodeId n = firstRoot_; n != kNoNode; n = Next(n))
        if (N(n).flags & kSelected) result.push_back(n);
    return result;
}

// Moves the focus without touching the selection; MoveFocus deals with both. kNoNode removes the
// focus. OnFocusChanged is called only if the node differs, and by then focused_ has its new
// value.
void TreeGrid::SetFocusedNode(NodeId node, bool scrollIntoView) {
    if (node != kNoNode && !IsValid(node)) return;
    NodeId old = focused_;
    focused_ = node;
    if (old != kNoNode) InvalidateNode(old);
    if (node != kNoNode) {
        InvalidateNode(node);
        if (scrollIntoView) ScrollIntoView(node);
    }
    if (old != node && OnFocusChanged) OnFocusChanged(node, focusedColumn_);
}

void TreeGrid::SetFocusedColumn(int column) {
    if (column == focusedColumn_) return;
    focusedColumn_ = column;
    Invalidate();
    if (OnFocusChanged) OnFocusChanged(focused_, focusedColumn_);
}

// Applies one click or key press to selection and focus. extend selects from anchor_ to node and
// leaves anchor_ alone, so that repeated Shift moves grow or shrink the same range; together with
// toggle the range is added to the selection. toggle by itself flips one row, and a plain move
// selects only node. With keepSelection and multiSelect, but no extend, just the focus moves.
void TreeGrid::MoveFocus(NodeId node, bool extend, bool toggle, bool keepSelection) {
    if (!IsValid(node)) return;
    ++updateCount_;
    if (options_.multiSelect && extend && IsValid(anchor_)) {
        SelectRange(anchor_, node, !toggle);
    } else if (options_.multiSelect && toggle && !keepSelection) {
        Select(node, !Selected(node));
        anchor_ = node;
    } else if (!keepSelection || !options_.multiSelect) {
        ClearSelection();
        Select(node, true);
        anchor_ = node;
    }
    // Lowered before SetFocusedNode, because SetOffsetY moves the scroll bar and repaints only
    // while updateCount_ is 0.
    --updateCount_;
    SetFocusedNode(node, true);
    if (selectionDirty_) SelectionChanged();
}

// ---------------------------------------------------------------------------
// Layout and scrolling

void TreeGrid::InvalidateLayout() {
    // Already dirty means already invalidated (or inside an update, whose end
    // repaints): adding many rows costs one repaint request, not one each.
    if (layoutDirty_) return;
    layoutDirty_ = true;
    if (updateCount_ == 0 && hwnd()) ::InvalidateRect(hwnd(), nullptr, FALSE);
}

// Flattens the shown part of the tree into rows_ in pre-order, leaving out hidden subtrees and the
// children of collapsed nodes. rowTops_ gets one entry more than rows_, the total height: rows of
// 20, 20 and 30 give {0, 20, 40, 70}. That entry supplies the bottom of the last row, and it lets
// ContentHeight call back() even when there are no rows.
void TreeGrid::EnsureLayout() const {
    if (!layoutDirty_) return;
    layoutDirty_ = false;
    rows_.clear();
    rowTops_.clear();
    rowOf_.assign(nodes_.size(), 0);
    int y = 0;
    NodeId n = firstRoot_;
    while (n != kNoNode) {
        if (N(n).flags & kHidden) {   // skip the node and its subtree
            while (n != kNoNode && N(n).next == kNoNode) n = N(n).parent;
            if (n != kNoNode) n = N(n).next;
            continue;
        }
        rows_.push_back(n);
        rowTops_.push_back(y);
        rowOf_[n] = static_cast<std::uint32_t>(rows_.size());
        y += NodeHeight(n);
        const Node& node = N(n);
        if ((node.flags & kExpanded) && node.firstChild != kNoNode) {
            n = node.firstChild;
            continue;
        }
        while (n != kNoNode && N(n).next == kNoNode) n = N(n).parent;
        if (n != kNoNode) n = N(n).next;
    }
    rowTops_.push_back(y);
}

int TreeGrid::ContentHeight() const {
    EnsureLayout();
    return rowTops_.back();
}

// The client area below the header. Capping at area.bottom keeps the height from going negative in
// a window lower than its header.
RECT TreeGrid::RowsArea() const {
    RECT area = ClientRect();
    if (options_.headerVisible && header_) area.top = std::min<LONG>(area.bottom, options_.headerHeight);
    return area;
}

// Counted from the top of the content, not of the window; -1 means that the node has no row.
int TreeGrid::RowTop(NodeId node) const {
    size_t row = VisibleIndexOf(node);
    return row == SIZE_MAX ? -1 : rowTops_[row];
}

// Gives the row in client coordinates after scrolling, so it may lie outside the window. A node
// without a row gives an empty rectangle, which callers recognise by its equal top and bottom.
RECT TreeGrid::NodeRect(NodeId node) const {
    RECT rect{};
    int top = RowTop(node);
    if (top < 0) return rect;
    RECT area = RowsArea();
    rect.left = area.left - offsetX_;
    rect.right = std::max<LONG>(rect.left + TotalColumnWidth(), area.right);
    rect.top = area.top + top - offsetY_;
    rect.bottom = rect.top + NodeHeight(node);
    return rect;
}

RECT TreeGrid::CellRect(NodeId node, int column) const {
    RECT rect = NodeRect(node);
    if (rect.bottom == rect.top) return rect;
    RECT area = RowsArea();
    if (columns_.empty()) {
        rect.left = area.left - offsetX_;
        rect.right = rect.left + (area.right - area.left);
        return rect;
    }
    if (column < 0 || column >= ColumnCount()) return RECT{};
    rect.left = area.left - offsetX_ + ColumnLeft(column);
    rect.right = rect.left + columns_[column].width;
    return rect;
}

NodeId TreeGrid::NodeAt(int clientY) const {
    EnsureLayout();
    RECT area = RowsArea();
    if (clientY < area.top || clientY >= area.bottom) return kNoNode;
    int y = clientY - area.top + offsetY_;
    // Finds the first top greater than y, so the wanted row is the one before it. With tops {0,
    // 20, 40, 70}, y 25 stops at 40 and gives row 1; y 70 runs to the end and gives index 3, which
    // is past the three rows.
    auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), y);
    if (it == rowTops_.begin()) return kNoNode;
    size_t row = static_cast<size_t>(it - rowTops_.begin()) - 1;
    return row < rows_.size() ? rows_[row] : kNoNode;
}

// Counts in rows of the default height, whatever the actual rows measure. The minimum of 1 makes
// the page keys move even in a very low window.
size_t TreeGrid::PageRows() const {
    RECT area = RowsArea();
    int rows = (area.bottom - area.top) / std::max(1, options_.defaultNodeHeight);
    return static_cast<size_t>(std::max(1, rows));
}

// With 500 pixels of content in a view of 200, the offset is held within 0 to 300; content that
// fits gives 0. During an update only the value is stored, and EndUpdate brings the scroll bar in
// line.
void TreeGrid::SetOffsetY(int y) {
    RECT area = RowsArea();
    int maxY = std::max(0, ContentHeight() - static_cast<int>(area.bottom - area.top));
    y = std::clamp(y, 0, maxY);
    if (y == offsetY_) return;
    offsetY_ = y;
    if (hwnd() && updateCount_ == 0) {
        ::SetScrollPos(hwnd(), SB_VERT, offsetY_, TRUE);
        Invalidate();
    }
}

void TreeGrid::SetOffsetX(int x) {
    RECT area = RowsArea();
    int maxX = std::max(0, TotalColumnWidth() - static_cast<int>(area.right - area.left));
    x = std::clamp(x, 0, maxX);
    if (x == offsetX_) return;
    offsetX_ = x;
    if (hwnd() && updateCount_ == 0) {
        ::SetScrollPos(hwnd(), SB_HORZ, offsetX_, TRUE);
        PositionHeader();
        Invalidate();
    }
}

void TreeGrid::ScrollBy(int dx, int dy) {
    if (dx) SetOffsetX(offsetX_ + dx);
    if (dy) SetOffsetY(offsetY_ + dy);
}

// Opens collapsed ancestors, then scrolls just far enough to show the row, or puts it in the
// middle with center. In a view of 200 at offset 0, a row at 190 with height 20 leads to offset
// 10; centred, a row at 500 leads to 500 + 10 - 100 = 410. SetOffsetY clamps the result.
void TreeGrid::ScrollIntoView(NodeId node, bool center) {
    if (!IsValid(node)) return;
    for (NodeId p = N(node).parent; p != kNoNode; p = N(p).parent)
        if (!(N(p).flags & kExpanded)) Expand(p, true);
    int top = RowTop(node);
    if (top < 0) return;
    int height = NodeHeight(node);
    RECT area = RowsArea();
    int view = area.bottom - area.top;
    if (center)
        SetOffsetY(top + height / 2 - view / 2);
    else if (top < offsetY_)
        SetOffsetY(top);
    else if (top + height > offsetY_ + view)
        SetOffsetY(top + height - view);
}

// Sets both scroll bars from the content size and pulls the offsets back into range. ContentHeight
// rebuilds a dirty layout on the way.
void TreeGrid::UpdateScrollBars() {
    if (!hwnd() || updateCount_ > 0) return;
    static thread_local int depth = 0;   // showing a bar resizes the client area
    // SetScrollInfo can show or hide a bar, which sends WM_SIZE and re-enters this method through
    // OnSizeMessage. Three nested runs are let through; beyond that, bars that keep switching each
    // other on and off cannot recurse without end.
    if (depth > 2) return;
    ++depth;
    RECT area = RowsArea();
    SCROLLINFO info{sizeof info};
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // nMax is inclusive and the bar takes the page off its range: 500 pixels with a page of 200
    // give nMax 499 and a last position of 499 - 200 + 1 = 300, the same as maxY.
    info.nMax = std::max(0, ContentHeight() - 1);
    info.nPage = static_cast<UINT>(std::max<LONG>(0, area.bottom - area.top));
    int maxY = std::max(0, ContentHeight() - static_cast<int>(info.nPage));
    offsetY_ = std::clamp(offsetY_, 0, maxY);
    info.nPos = offsetY_;
    ::SetScrollInfo(hwnd(), SB_VERT, &info, TRUE);
    // Read again, since the vertical bar may just have changed the client width.
    area = RowsArea();
    int total = columns_.empty() ? 0 : TotalColumnWidth();
    info.nMax = std::max(0, total - 1);
    info.nPage = static_cast<UINT>(std::max<LONG>(0, area.right - area.left));
    int maxX = std::max(0, total - static_cast<int>(info.nPage));
    offsetX_ = std::clamp(offsetX_, 0, maxX);
    info.nPos = offsetX_;
    ::SetScrollInfo(hwnd(), SB_HORZ, &info, TRUE);
    PositionHeader();
    --depth;
}

void TreeGrid::BeginUpdate() { ++updateCount_; }

// Only the outermost call does the work, and a surplus one is ignored.
void TreeGrid::EndUpdate() {
    if (updateCount_ == 0) return;
    if (--updateCount_ > 0) return;
    // The layout is marked stale without asking what changed, so each finished update costs one
    // rebuild.
    layoutDirty_ = true;
    UpdateScrollBars();
    Invalidate();
    if (selectionDirty_) SelectionChanged();
}

// Repaints a single row if its place is known. With a stale layout the rectangle could be wrong,
// so the whole window is repainted instead. During an update nothing is requested, because
// EndUpdate repaints everything.
void TreeGrid::InvalidateNode(NodeId node) {
    if (!hwnd() || updateCount_ > 0 || layoutDirty_) {
        if (hwnd() && updateCount_ == 0) Invalidate();
        return;
    }
    RECT rect = NodeRect(node);
    if (rect.bottom > rect.top) ::InvalidateRect(hwnd(), &rect, FALSE);
}

// ---------------------------------------------------------------------------
// Painting

TreeGrid::CellParts TreeGrid::LayoutCell(NodeId node, int column, const RECT& cell) const {
    // Places the parts from left to right. Painting, hit-testing and the edit field share this
    // result, so that clicks match what is drawn. For level 2, an indent of 16 and a cell starting
    // at 0, the expander takes 32 to 48, the check box 50 to 64, a 16-pixel image 67 to 83, and
    // the label starts at 85.
    CellParts parts;
    int x = cell.left;
    int middle = (cell.top + cell.bottom) / 2;
    if (column == MainColumn()) {
        x += N(node).level * options_.indent;
        // The slot is reserved whether or not the node has children, so that siblings line up.
        if (options_.showButtons) {
            parts.expander = RECT{x, cell.top, x + options_.indent, cell.bottom};
            x += options_.indent;
        }
        if (N(node).flags & kCheckable) {
            parts.check = RECT{x + 2, middle - 7, x + 16, middle + 7};
            x += 18;
        }
    }
    if (images_ && NodeImage(node, column) >= 0) {
        int w = 16, h = 16;
        ::ImageList_GetIconSize(images_, &w, &h);
        parts.image = RECT{x + 1, middle - h / 2, x + 1 + w, middle - h / 2 + h};
        x += w + 3;
    }
    // Deep indentation can push x beyond the cell; the label then has zero width instead of a
    // negative one.
    parts.label = RECT{std::min<LONG>(x, cell.right), cell.top, cell.right, cell.bottom};
    return parts;
}

void TreeGrid::PaintCheckBox(HDC dc, const RECT& box, CheckState state) const {
    RECT r = box;
    UINT flags = DFCS_BUTTONCHECK | DFCS_FLAT;
    if (state == CheckState::Checked) flags |= DFCS_CHECKED;
    ::DrawFrameControl(dc, &r, DFC_BUTTON, flags);
    if (state == CheckState::Mixed) {
        // A filled square reads as "some" on every theme, including Wine's.
        RECT inner{box.left + 4, box.top + 4, box.right - 4, box.bottom - 4};
        HBRUSH brush = ::CreateSolidBrush(RGB(64, 64, 64));
        ::FillRect(dc, &inner, brush);
        ::DeleteObject(brush);
    }
}

// Rectangle leaves out its right and bottom edges and LineTo its last point, hence the uneven
// numbers: the box covers cx - 4 to cx + 4 and the sign cx - 2 to cx + 2, both centred. A
// collapsed node gets a second stroke that turns the minus into a plus.
void TreeGrid::PaintExpander(HDC dc, const RECT& area, bool expanded) const {
    int cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
    RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
    HPEN pen = ::CreatePen(PS_SOLID, 1, colors_.treeLine);
    HGDIOBJ oldPen = ::SelectObject(dc, pen);
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
    ::Rectangle(dc, box.left, box.top, box.right, box.bottom);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(pen);
    // The first pen was deselected before its deletion, since a pen must not be deleted while a DC
    // holds it; sign is treated the same way below.
    HPEN sign = ::CreatePen(PS_SOLID, 1, colors_.text);
    oldPen = ::SelectObject(dc, sign);
    ::MoveToEx(dc, cx - 2, cy, nullptr);
    ::LineTo(dc, cx + 3, cy);
    if (!expanded) {
        ::MoveToEx(dc, cx, cy - 2, nullptr);
        ::LineTo(dc, cx, cy + 3);
    }
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldBrush);
    ::DeleteObject(sign);
}

// Draws the standard content of a cell over the background that PaintNode has filled. Only without
// fullRowSelect does it draw the selection colour itself, behind the main column's text.
void TreeGrid::PaintCell(CellPaint& cell) {
    CellParts parts = LayoutCell(cell.node, cell.column, cell.cell);
    const Node& node = N(cell.node);
    if (cell.column == MainColumn()) {
        // The lines run through the middle of the expander slot, so they need showButtons as well.
        // The vertical one begins at mid height for the first root and ends there for a last
        // sibling.
        if (options_.showLines && options_.showButtons) {
            HPEN pen = ::CreatePen(PS_DOT, 1, colors_.treeLine);
            HGDIOBJ old = ::SelectObject(cell.dc, pen);
            int cx = (parts.expander.left + parts.expander.right) / 2, cy = (cell.cell.top + cell.cell.bottom) / 2;
            ::MoveToEx(cell.dc, cx, node.prev != kNoNode || node.parent != kNoNode ? cell.cell.top : cy, nullptr);
            ::LineTo(cell.dc, cx, node.next != kNoNode ? cell.cell.bottom : cy);
            ::MoveToEx(cell.dc, cx, cy, nullptr);
            ::LineTo(cell.dc, parts.expander.right, cy);
            // Lines of the ancestors that have later siblings.
            int x = cx - options_.indent;
            // x moves left by one indent per level and so stays in the column of p: with an indent
            // of 16, a node whose centre is at 40 has its parent's line at 24 and its
            // grandparent's at 8.
            for (NodeId p = node.parent; p != kNoNode; p = N(p).parent, x -= options_.indent)
                if (N(p).next != kNoNode) {
                    ::MoveToEx(cell.dc, x, cell.cell.top, nullptr);
                    ::LineTo(cell.dc, x, cell.cell.bottom);
                }
            ::SelectObject(cell.dc, old);
            ::DeleteObject(pen);
        }
        if (options_.showButtons && (node.flags & kHasChildren))
            PaintExpander(cell.dc, parts.expander, (node.flags & kExpanded) != 0);
        if (node.flags & kCheckable) PaintCheckBox(cell.dc, parts.check, node.check);
    }
    int image = images_ ? NodeImage(cell.node, cell.column) : -1;
    if (image >= 0)
        ::ImageList_Draw(images_, image, cell.dc, parts.image.left, parts.image.top, ILD_TRANSPARENT);
    std::wstring text = NodeText(cell.node, cell.column);
    COLORREF color = cell.selected ? (cell.hasFocus ? colors_.selectionText : colors_.unfocusedSelectionText) : colors_.text;
    RECT label = parts.label;
    label.left += 2;
    label.right -= 2;
    if (cell.selected && !options_.fullRowSelect && cell.column == MainColumn()) {
        SIZE extent{};
        ::GetTextExtentPoint32W(cell.dc, text.c_str(), static_cast<int>(text.size()), &extent);
        // The 4 extra pixels are the text margins of 2 on each side. HitTestPoint uses the same
        // width to tell Label from CellRest.
        RECT back{parts.label.left, cell.cell.top + 1, std::min<LONG>(parts.label.left + extent.cx + 4, cell.cell.right),
                  cell.cell.bottom - 1};
        HBRUSH brush = ::CreateSolidBrush(cell.hasFocus ? colors_.selectionBack : colors_.unfocusedSelectionBack);
        ::FillRect(cell.dc, &back, brush);
        ::DeleteObject(brush);
    }
    if (!text.empty() && label.right > label.left) {
        UINT align = columns_.empty() ? DT_LEFT : columns_[cell.column].align;
        ::SetTextColor(cell.dc, color);
        ::DrawTextW(cell.dc, text.c_str(), static_cast<int>(text.size()), &label,
                    align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

// Paints a row in layers: full-row highlight, the cells that meet clip in display order, their
// grid lines, and finally the focus frame.
void TreeGrid::PaintNode(HDC dc, NodeId node, const RECT& row, const RECT& clip) {
    bool selected = (N(node).flags & kSelected) != 0;
    bool hasFocus = ::GetFocus() == hwnd();
    if (selected && options_.fullRowSelect) {
        RECT back = row;
        // The highlight ends with the last column, even where the row itself reaches on to the
        // right edge of the area.
        back.right = back.left + TotalColumnWidth();
        HBRUSH brush = ::CreateSolidBrush(hasFocus ? colors_.selectionBack : colors_.unfocusedSelectionBack);
        ::FillRect(dc, &back, brush);
        ::DeleteObject(brush);
    }
    int count = columns_.empty() ? 1 : ColumnCount();
    for (int position = 0; position < count; ++position) {
        int column = columns_.empty() ? 0 : order_[position];
        RECT cellRect = CellRect(node, column);
        if (cellRect.right <= clip.left || cellRect.left >= clip.right) continue;
        CellPaint cell;
        cell.dc = dc;
        cell.node = node;
        cell.column = column;
        cell.cell = cellRect;
        cell.content = LayoutCell(node, column, cellRect).label;
        cell.selected = selected;
        cell.focused = node == focused_ && column == focusedColumn_;
        cell.hasFocus = hasFocus;
        HRGN region = ::CreateRectRgnIndirect(&cellRect);
        // The clip keeps PaintCell and an owner's handler from drawing into the neighbouring
        // cells. RestoreDC removes it and also undoes pens, colours or fonts that a handler left
        // selected. The DC works with a copy of the region, so the handle can be deleted at once.
        int saved = ::SaveDC(dc);
        ::ExtSelectClipRgn(dc, region, RGN_AND);
        ::DeleteObject(region);
        // This fill would cover the full-row highlight painted earlier, so a selected row goes
        // without it.
        if (column == sortColumn_ && colors_.sortedColumnBack != CLR_NONE && !(selected && options_.fullRowSelect)) {
            HBRUSH brush = ::CreateSolidBrush(colors_.sortedColumnBack);
            ::FillRect(dc, &cellRect, brush);
            ::DeleteObject(brush);
        }
        // A handler that returns true has drawn the cell itself; OnAfterCellPaint follows in both
        // cases.
        if (!(OnDrawCell && OnDrawCell(cell))) PaintCell(cell);
        if (OnAfterCellPaint) OnAfterCellPaint(cell);
        ::RestoreDC(dc, saved);
        if (options_.gridLines) {
            HPEN pen = ::CreatePen(PS_SOLID, 1, colors_.gridLine);
            HGDIOBJ old = ::SelectObject(dc, pen);
            ::MoveToEx(dc, cellRect.right - 1, cellRect.top, nullptr);
            ::LineTo(dc, cellRect.right - 1, cellRect.bottom);
            ::MoveToEx(dc, cellRect.left, cellRect.bottom - 1, nullptr);
            ::LineTo(dc, cellRect.right, cellRect.bottom - 1);
            ::SelectObject(dc, old);
            ::DeleteObject(pen);
        }
    }
    if (node == focused_ && hasFocus) {
        RECT focus = row;
        focus.right = focus.left + TotalColumnWidth();
        // Without fullRowSelect the frame surrounds only the label of the main column.
        if (!options_.fullRowSelect) focus = LayoutCell(node, MainColumn(), CellRect(node, MainColumn())).label;
        ::SetTextColor(dc, colors_.text);
        ::SetBkColor(dc, colors_.back);
        ::DrawFocusRect(dc, &focus);
    }
}

void TreeGrid::PaintEmpty(HDC dc, const RECT& area) {
    if (emptyText_.empty()) return;
    RECT rect = area;
    ::InflateRect(&rect, -8, -8);
    ::SetTextColor(dc, colors_.emptyText);
    ::DrawTextW(dc, emptyText_.c_str(), static_cast<int>(emptyText_.size()), &rect,
                DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
}

void TreeGrid::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd(), &ps);
    PaintTo(dc, ps.rcPaint);
    ::EndPaint(hwnd(), &ps);
}

// Draws into a memory bitmap and copies the finished part, which avoids flicker. Only the overlap
// of dirty with the rows area is drawn and copied, so the header strip is left alone.
void TreeGrid::PaintTo(HDC dc, const RECT& dirty) {
    EnsureLayout();
    RECT client = ClientRect();
    int width = std::max<LONG>(1, client.right), height = std::max<LONG>(1, client.bottom);
    // The bitmap only grows: after 800 by 600, a client area of 600 by 700 makes it 800 by 700.
    // Shrinking the window needs no new one.
    if (!buffer_ || bufferSize_.cx < width || bufferSize_.cy < height) {
        if (buffer_) ::DeleteObject(buffer_);
        bufferSize_ = SIZE{std::max<LONG>(width, bufferSize_.cx), std::max<LONG>(height, bufferSize_.cy)};
        // Made from dc and not from the memory DC, which starts out with a monochrome bitmap and
        // would pass that format on.
        buffer_ = ::CreateCompatibleBitmap(dc, bufferSize_.cx, bufferSize_.cy);
    }
    HDC memory = ::CreateCompatibleDC(dc);
    HGDIOBJ oldBitmap = ::SelectObject(memory, buffer_);
    HGDIOBJ oldFont = ::SelectObject(memory, font_ ? font_ : DefaultFont());
    ::SetBkMode(memory, TRANSPARENT);
    RECT area = RowsArea();
    RECT clip = Intersect(dirty, area);
    if (clip.right > clip.left && clip.bottom > clip.top) {
        ::IntersectClipRect(memory, clip.left, clip.top, clip.right, clip.bottom);
        HBRUSH back = ::CreateSolidBrush(colors_.back);
        ::FillRect(memory, &clip, back);
        ::DeleteObject(back);
        if (rows_.empty()) {
            PaintEmpty(memory, area);
        } else {
            // Only the rows that meet the dirty rectangle.
            int top = clip.top - area.top + offsetY_, bottom = clip.bottom - area.top + offsetY_;
            // As in NodeAt, the row that contains top is the one before the first greater top. The
            // loop ends at the first row that starts at or below bottom, and rowTops_[row + 1]
            // exists for the last row too, thanks to the closing entry.
            auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), top);
            size_t row = it == rowTops_.begin() ? 0 : static_cast<size_t>(it - rowTops_.begin()) - 1;
            for (; row < rows_.size() && rowTops_[row] < bottom; ++row) {
                NodeId node = rows_[row];
                RECT rect{area.left - offsetX_, area.top + rowTops_[row] - offsetY_, 0, 0};
                rect.right = std::max<LONG>(rect.left + TotalColumnWidth(), area.right);
                rect.bottom = area.top + rowTops_[row + 1] - offsetY_;
                PaintNode(memory, node, rect, clip);
            }
        }
        if (OnAfterPaint) OnAfterPaint(memory, area);
        ::BitBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, memory, clip.left, clip.top,
                 SRCCOPY);
    }
    ::SelectObject(memory, oldFont);
    ::SelectObject(memory, oldBitmap);
    ::DeleteDC(memory);
}

// ---------------------------------------------------------------------------
// Hit-testing

HitInfo TreeGrid::HitTestPoint(POINT pt) const {
    // Finds the row, then the column, then the part inside the cell. A point outside the rows
    // area, below the last row or beyond the last column returns early with what is known by then.
    HitInfo hit;
    RECT area = RowsArea();
    if (!::PtInRect(&area, pt)) return hit;
    hit.node = NodeAt(pt.y);
    if (hit.node == kNoNode) return hit;
    // Adding offsetX_ undoes the scrolling, so x can be compared with widths summed from 0 in
    // display order.
    int x = pt.x - area.left + offsetX_;
    if (columns_.empty()) {
        hit.column = x < area.right - area.left ? 0 : -1;
    } else {
        int left = 0;
        for (int column : order_) {
            if (x >= left && x < left + columns_[column].width) {
                hit.column = column;
                break;
            }
            left += columns_[column].width;
        }
    }
    if (hit.column < 0) return hit;
    RECT cell = CellRect(hit.node, hit.column);
    CellParts parts = LayoutCell(hit.node, hit.column, cell);
    const Node& node = N(hit.node);
    // The tests run from the most specific part to the rest. An expander slot without children
    // falls through to Indent. The check box answers over the full row height and 2 pixels to
    // either side, as only pt.x is compared.
    if (hit.column == MainColumn() && options_.showButtons && (node.flags & kHasChildren) && ::PtInRect(&parts.expander, pt))
        hit.part = HitPart::Expander;
    else if (hit.column == MainColumn() && (node.flags & kCheckable) && pt.x >= parts.check.left - 2 &&
             pt.x < parts.check.right + 2)
        hit.part = HitPart::CheckBox;
    else if (parts.image.right > parts.image.left && pt.x >= parts.image.left && pt.x < parts.image.right)
        hit.part = HitPart::Image;
    else if (pt.x < parts.label.left)
        hit.part = HitPart::Indent;
    else {
        // The text is measured with the painting font, because a DC from GetDC starts with the
        // system font and would give another width.
        std::wstring text = NodeText(hit.node, hit.column);
        HDC dc = ::GetDC(hwnd());
        HGDIOBJ old = ::SelectObject(dc, font_ ? font_ : DefaultFont());
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        ::SelectObject(dc, old);
        ::ReleaseDC(hwnd(), dc);
        hit.part = pt.x < std::min<LONG>(parts.label.left + extent.cx + 4, cell.right) ? HitPart::Label : HitPart::CellRest;
    }
    return hit;
}

// ---------------------------------------------------------------------------
// Hints

void TreeGrid::SetHintTimes(UINT initialMs, UINT visibleMs) {
    hintInitial_ = initialMs;
    hintVisible_ = visibleMs;
    // The delay travels in the low word of lParam and is held to 32767, the largest signed 16-bit
    // value. Before the tooltip exists the times are merely kept, and UpdateHint applies them on
    // creating it.
    if (tip_) {
        ::SendMessageW(tip_, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(std::min<UINT>(initialMs, 32767), 0));
        ::SendMessageW(tip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(std::min<UINT>(visibleMs, 32767), 0));
    }
}

// Keeps the tooltip in step with the cell under the mouse. The control is created on first need,
// and only for a grid with OnGetHint. The same cell again changes nothing; a new one stores its
// text in hintText_, from which OnNotifyMessage answers the tooltip.
void TreeGrid::UpdateHint(const HitInfo& hit) {
    if (!OnGetHint) return;
    if (!tip_) {
        tip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0,
                                 0, 0, hwnd(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!tip_) return;
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // The whole grid window is one tool. TTF_SUBCLASS lets the tooltip watch the mouse
        // messages by itself, and LPSTR_TEXTCALLBACKW makes it ask for the text with
        // TTN_GETDISPINFOW.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = hwnd();
        tool.uId = reinterpret_cast<UINT_PTR>(hwnd());
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        ::SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, 600);   // CR LF breaks lines
        SetHintTimes(hintInitial_, hintVisible_);
    }
    NodeId node = hit.part == HitPart::Nowhere ? kNoNode : hit.node;
    if (node == hintNode_ && hit.column == hintColumn_) return;
    hintNode_ = node;
    hintColumn_ = hit.column;
    hintText_ = node != kNoNode ? OnGetHint(node, hit.column) : std::wstring();
    // Another cell: the shown hint goes, and the next one waits its delay.
    ::SendMessageW(tip_, TTM_POP, 0, 0);
    ::SendMessageW(tip_, TTM_ACTIVATE, hintText_.empty() ? FALSE : TRUE, 0);
}

// ---------------------------------------------------------------------------
// In-place editing

HWND TreeGrid::Editor() const { return editor_ ? editor_->hwnd() : nullptr; }

// Opens the edit field over the label of a cell, after committing an edit that is still running.
// It gives false for a dead node, a column that does not exist, a refusal by OnEditing, a cell
// without a rectangle or a failed edit control. Column 0 is allowed without columns.
bool TreeGrid::EditNode(NodeId node, int column) {
    if (!IsValid(node) || !hwnd()) return false;
    if (IsEditing()) EndEditNode(true);
    if (column < 0 || (column > 0 && column >= ColumnCount())) return false;
    if (OnEditing && !OnEditing(node, column)) return false;
    ScrollIntoView(node);
    RECT cell = CellRect(node, column);
    // ScrollIntoView opens collapsed ancestors but cannot bring up a hidden node, which still has
    // no rectangle here.
    if (cell.bottom <= cell.top) return false;
    RECT label = LayoutCell(node, column, cell).label;
    // Created once and then reused, as EndEditNode just hides it. The handlers name no node of
    // their own; they go through editNode_ and editColumn_ and so fit whichever cell is being
    // edited.
    if (!editor_) {
        editor_ = std::make_unique<Window>();
        WindowParams params;
        params.style = WS_CHILD | WS_BORDER | ES_AUTOHSCROLL;
        params.parent = hwnd();
        params.width = 10;
        params.height = 10;
        if (!editor_->CreateControl(L"EDIT", params)) {
            editor_.reset();
            return false;
        }
        // Enter and Esc belong to the edit field, not to a dialog around the grid.
        editor_->On(WM_GETDLGCODE, [this](WPARAM w, LPARAM l) -> LRESULT {
            return editor_->Default(WM_GETDLGCODE, w, l) | DLGC_WANTALLKEYS;
        });
        editor_->On(WM_KEYDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
            if (w == VK_RETURN || w == VK_ESCAPE) {
                EndEditNode(w == VK_RETURN);
                return 0;
            }
            return editor_->Default(WM_KEYDOWN, w, l);
        });
        editor_->On(WM_CHAR, [this](WPARAM w, LPARAM l) -> LRESULT {
            if (w == L'\r' || w == 27) return 0;   // no beep for the keys handled above
            return editor_->Default(WM_CHAR, w, l);
        });
        // Losing the focus commits the text. After Enter or Esc the edit has already ended when
        // this arrives, so nothing is committed twice.
        editor_->On(WM_KILLFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
            LRESULT result = editor_->Default(WM_KILLFOCUS, w, l);
            if (IsEditing()) EndEditNode(true);
            return result;
        });
    }
    editNode_ = node;
    editColumn_ = column;
    int height = std::max<LONG>(label.bottom - label.top, options_.defaultNodeHeight);
    editor_->SetFont(font_ ? font_ : DefaultFont(), false);
    editor_->SetText(NodeText(node, column));
    ::SetWindowPos(editor_->hwnd(), HWND_TOP, label.left, label.top, std::max<LONG>(label.right - label.left, 40), height,
                   SWP_SHOWWINDOW);
    ::SendMessageW(editor_->hwnd(), EM_SETSEL, 0, -1);
    ::SetFocus(editor_->hwnd());
    return true;
}

void TreeGrid::EndEditNode(bool commit) {
    if (!IsEditing()) return;
    NodeId node = editNode_;
    int column = editColumn_;
    editNode_ = kNoNode;   // first: the focus change below ends no edit twice
    std::wstring text = editor_->Text();
    editor_->Hide();
    // The focus returns to the grid if the field has it or no window does; another window that
    // holds it keeps it.
    if (::GetFocus() == editor_->hwnd() || ::GetFocus() == nullptr) ::SetFocus(hwnd());
    if (!commit || !IsValid(node)) return;
    // With OnEdited set, the owner has to store the text, because the grid does not do it then.
    if (OnEdited)
        OnEdited(node, column, text);
    else
        SetNodeText(node, column, text);
    InvalidateNode(node);
}

// ---------------------------------------------------------------------------
// Input

bool TreeGrid::DefaultSearchMatch(NodeId node, const std::wstring& typed) const {
    // The text and the typed text agree over the shorter of the two lengths; a
    // row without text matches nothing.
    std::wstring text = NodeText(node, options_.searchColumn);
    // For the typed text abc, a row Ab matches over its 2 characters, while Abx fails at the
    // third.
    size_t length = std::min(text.size(), typed.size());
    return length > 0 && EqualsNoCase(std::wstring_view(text).substr(0, length), std::wstring_view(typed).substr(0, length));
}

// Collects typed characters and moves the focus to the next matching row, going round past the
// end. The collected text is dropped after a pause longer than searchTimeoutMs and also after a
// search without a match, so the next key starts afresh.
void TreeGrid::HandleSearchChar(wchar_t c) {
    DWORD now = ::GetTickCount();
    if (now - lastSearchTick_ > options_.searchTimeoutMs) searchText_.clear();
    lastSearchTick_ = now;
    bool continuing = !searchText_.empty();
    searchText_ += c;
    EnsureLayout();
    size_t count = rows_.size();
    if (count == 0) {
        searchText_.clear();
        return;
    }
    size_t current = VisibleIndexOf(focused_);
    // A growing text may still match the current row; a new one starts after it.
    size_t start = current == SIZE_MAX ? 0 : (continuing ? current : current + 1);
    // Each row is tried once. With 5 rows and the focus on row 3, a new text tests 4, 0, 1, 2 and
    // 3, so the current row comes last; a continued one begins with 3.
    for (size_t i = 0; i < count; ++i) {
        NodeId node = rows_[(start + i) % count];
        bool match = OnSearchMatch ? OnSearchMatch(node, searchText_) : DefaultSearchMatch(node, searchText_);
        if (match) {
            MoveFocus(node, false, false, false);
            return;
        }
    }
    searchText_.clear();
}

// Turns navigation keys into row moves. Shift extends from the anchor; Ctrl without Shift moves
// the focus and keeps the selection. If the focus has no row, Up, Down and the page keys go to the
// first row.
void TreeGrid::OnKey(UINT vk) {
    EnsureLayout();
    bool shift = KeyDown(VK_SHIFT), control = KeyDown(VK_CONTROL);
    size_t count = rows_.size();
    size_t current = VisibleIndexOf(focused_);
    auto go = [&](size_t row) {
        if (count == 0) return;
        // Lets the cases below overshoot: Down on the last of 10 rows asks for row 10 and gets row
        // 9.
        row = std::min(row, count - 1);
        MoveFocus(rows_[row], shift, false, control && !shift);
    };
    switch (vk) {
    case VK_UP:
        go(current == SIZE_MAX ? 0 : (current == 0 ? 0 : current - 1));
        break;
    case VK_DOWN:
        go(current == SIZE_MAX ? 0 : current + 1);
        break;
    case VK_HOME:
        go(0);
        break;
    case VK_END:
        go(count ? count - 1 : 0);
        break;
    case VK_PRIOR:
        // The comparison guards the unsigned subtraction: with pages of 10 rows, row 7 goes to 0
        // and row 25 to 15.
        go(current == SIZE_MAX ? 0 : (current > PageRows() ? current - PageRows() : 0));
        break;
    case VK_NEXT:
        go(current == SIZE_MAX ? 0 : current + PageRows());
        break;
    case VK_LEFT:
        // Left closes an open node, goes from a closed one to its parent, and scrolls sideways on
        // a closed root. Right mirrors this: open, go to the first child, or scroll.
        if (focused_ != kNoNode && Expanded(focused_))
            Expand(focused_, false);
        else if (focused_ != kNoNode && N(focused_).parent != kNoNode)
            MoveFocus(N(focused_).parent, false, false, false);
        else
            ScrollBy(-16, 0);
        break;
    case VK_RIGHT:
        if (focused_ != kNoNode && HasChildren(focused_) && !Expanded(focused_))
            Expand(focused_, true);
        else if (focused_ != kNoNode && Expanded(focused_) && N(focused_).firstChild != kNoNode)
            MoveFocus(N(focused_).firstChild, false, false, false);
        else
            ScrollBy(16, 0);
        break;
    case VK_F2:
        if (options_.editable && focused_ != kNoNode) EditNode(focused_, columns_.empty() ? 0 : focusedColumn_);
        break;
    case VK_ADD:
        if (focused_ != kNoNode) Expand(focused_, true);
        break;
    case VK_SUBTRACT:
        if (focused_ != kNoNode) Expand(focused_, false);
        break;
    case 'A':
        if (control && options_.multiSelect && count) {
            ++updateCount_;
            SelectRange(rows_.front(), rows_.back(), true);
            --updateCount_;
            Invalidate();
            SelectionChanged();
        }
        break;
    default:
        break;
    }
}

// Climbs from the window at the point through its parents, because the point may lie on a child
// such as a header. The grid found may be this one. It fills hit in its own terms and decides
// through OnDragOver; without that handler, having OnDragDrop is enough to accept.
TreeGrid* TreeGrid::DropTargetAt(POINT client, HitInfo& hit) {
    POINT screen = client;
    ::ClientToScreen(hwnd(), &screen);
    for (HWND h = ::WindowFromPoint(screen); h; h = ::GetParent(h)) {
        if (auto* grid = dynamic_cast<TreeGrid*>(Window::FromHandle(h))) {
            POINT local = screen;
            ::ScreenToClient(grid->hwnd(), &local);
            hit = grid->HitTestPoint(local);
            bool accepts = grid->OnDragOver ? grid->OnDragOver(*this, hit) : static_cast<bool>(grid->OnDragDrop);
            return accepts ? grid : nullptr;
        }
        // For a popup GetParent would return the owner, so the climb stops at the first window
        // that is not a child.
        if (!(::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return nullptr;
}

void TreeGrid::FinishDrag(POINT client, bool drop) {
    bool was = dragging_;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; its handler would
    // otherwise still see a running drag and call this method again.
    dragging_ = false;
    dragCandidate_ = kNoNode;
    if (::GetCapture() == hwnd()) ::ReleaseCapture();
    if (!was || !drop) return;
    HitInfo hit;
    TreeGrid* target = DropTargetAt(client, hit);
    std::vector<NodeId> nodes = SelectedNodes();
    if (target && target->OnDragDrop && !nodes.empty()) target->OnDragDrop(*this, nodes, hit);
}

// Handles a press or double click, with button 0 for left and 1 for right. An expander or check
// box takes the click without changing the selection, a row passes it to MoveFocus, and a plain
// click on empty space clears the selection. OnClick and OnDblClick come last, when the grid has
// already changed.
void TreeGrid::OnMouseDown(int button, POINT pt, bool dbl) {
    if (IsEditing()) EndEditNode(true);
    pendingSelect_ = kNoNode;
    if (::GetFocus() != hwnd()) ::SetFocus(hwnd());
    HitInfo hit = HitTestPoint(pt);
    bool shift = KeyDown(VK_SHIFT), control = KeyDown(VK_CONTROL);
    if (button == 0) {
        if (hit.part == HitPart::Expander) {
            Expand(hit.node, !Expanded(hit.node));
        } else if (hit.part == HitPart::CheckBox) {
            ToggleCheck(hit.node);
        } else if (hit.node != kNoNode) {
            if (hit.column >= 0) focusedColumn_ = hit.column;
            if (options_.dragRows && !dbl) {
                // The press only marks a possible drag; OnMouseMoveMessage starts it once the
                // mouse has moved far enough.
                dragCandidate_ = hit.node;
                dragStart_ = pt;
            }
            if (options_.dragRows && !dbl && !shift && !control && Selected(hit.node)) {
                // Keep a multi-selection so that it can be dragged as a whole.
                pendingSelect_ = hit.node;
                SetFocusedNode(hit.node, true);
            } else {
                MoveFocus(hit.node, shift, control, false);
            }
            // A double click beyond the text does not open or close the node.
            if (dbl && hit.part != HitPart::CellRest && HasChildren(hit.node)) Expand(hit.node, !Expanded(hit.node));
        } else if (!shift && !control) {
            ClearSelection();
        }
        if (dbl) {
            if (OnDblClick) OnDblClick(hit, pt);
        } else if (OnClick) {
            OnClick(hit, pt);
        }
    } else if (button == 1 && hit.node != kNoNode && options_.rightClickSelect) {
        if (hit.column >= 0) focusedColumn_ = hit.column;
        // A right click inside the selection keeps it, so that a context menu can act on all
        // selected rows; elsewhere it selects the clicked row alone.
        if (Selected(hit.node))
            SetFocusedNode(hit.node, true);
        else
            MoveFocus(hit.node, false, false, false);
    }
}

// One small handler per message; a handler that answers nullopt lets the
// message go on to the window base (the owner's handlers, then the default).
LRESULT TreeGrid::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Built once and shared by all grids, since it holds member pointers and no state of an
    // object.
    static const std::unordered_map<UINT, MessageHandler> handlers = {
        {WM_PAINT, &TreeGrid::OnPaintMessage},
        {WM_ERASEBKGND, &TreeGrid::OnEraseMessage},
        {WM_PRINTCLIENT, &TreeGrid::OnPrintClientMessage},
        {WM_SIZE, &TreeGrid::OnSizeMessage},
        {WM_SETFOCUS, &TreeGrid::OnFocusMessage},
        {WM_KILLFOCUS, &TreeGrid::OnFocusMessage},
        {WM_SETFONT, &TreeGrid::OnSetFontMessage},
        {WM_GETFONT, &TreeGrid::OnGetFontMessage},
        {WM_GETDLGCODE, &TreeGrid::OnGetDlgCodeMessage},
        {WM_VSCROLL, &TreeGrid::OnScrollMessage},
        {WM_HSCROLL, &TreeGrid::OnScrollMessage},
        {WM_MOUSEWHEEL, &TreeGrid::OnWheelMessage},
        {WM_KEYDOWN, &TreeGrid::OnKeyDownMessage},
        {WM_CHAR, &TreeGrid::OnCharMessage},
        {WM_LBUTTONDOWN, &TreeGrid::OnButtonDownMessage},
        {WM_LBUTTONDBLCLK, &TreeGrid::OnButtonDownMessage},
        {WM_RBUTTONDOWN, &TreeGrid::OnButtonDownMessage},
        {WM_LBUTTONUP, &TreeGrid::OnLeftButtonUpMessage},
        {WM_CAPTURECHANGED, &TreeGrid::OnCaptureChangedMessage},
        {WM_CONTEXTMENU, &TreeGrid::OnContextMenuMessage},
        {WM_MOUSEMOVE, &TreeGrid::OnMouseMoveMessage},
        {WM_MOUSELEAVE, &TreeGrid::OnMouseLeaveMessage},
        {WM_NOTIFY, &TreeGrid::OnNotifyMessage},
    };
    auto it = handlers.find(message);
    // What counts is whether a result is present, so a handler that returns 0 has answered the
    // message.
    if (it != handlers.end())
        if (std::optional<LRESULT> result = (this->*(it->second))(message, wParam, lParam)) return *result;
    return Window::HandleMessage(message, wParam, lParam);
}

std::optional<LRESULT> TreeGrid::OnPaintMessage(UINT, WPARAM, LPARAM) {
    // A stale layout may mean a different content height. Scroll range and offsets are put right
    // before BeginPaint, so the rows are drawn at an offset that still exists.
    if (layoutDirty_) UpdateScrollBars();
    OnPaint();
    return 0;
}

std::optional<LRESULT> TreeGrid::OnEraseMessage(UINT, WPARAM, LPARAM) { return 1; }   // all painted in WM_PAINT

std::optional<LRESULT> TreeGrid::OnPrintClientMessage(UINT, WPARAM wParam, LPARAM) {
    PaintTo(reinterpret_cast<HDC>(wParam), ClientRect());
    return 0;
}

std::optional<LRESULT> TreeGrid::OnSizeMessage(UINT, WPARAM, LPARAM) {
    UpdateScrollBars();
    // UpdateScrollBars returns early during an update or when nested too deeply; these calls clamp
    // the offsets to the new size in those cases too.
    SetOffsetX(offsetX_);
    SetOffsetY(offsetY_);
    Invalidate();
    return std::nullopt;
}

std::optional<LRESULT> TreeGrid::OnFocusMessage(UINT, WPARAM, LPARAM) {
    Invalidate();   // the selection colours depend on the focus
    return std::nullopt;
}

std::optional<LRESULT> TreeGrid::OnSetFontMessage(UINT, WPARAM wParam, LPARAM) {
    SetGridFont(reinterpret_cast<HFONT>(wParam));
    return 0;
}

std::optional<LRESULT> TreeGrid::OnGetFontMessage(UINT, WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(font_); }

std::optional<LRESULT> TreeGrid::OnGetDlgCodeMessage(UINT, WPARAM, LPARAM) { return DLGC_WANTARROWS | DLGC_WANTCHARS; }

std::optional<LRESULT> TreeGrid::OnScrollMessage(UINT message, WPARAM wParam, LPARAM) {
    if (IsEditing()) EndEditNode(true);
    bool vertical = message == WM_VSCROLL;
    int line = vertical ? options_.defaultNodeHeight : 16;
    RECT area = RowsArea();
    int page = vertical ? area.bottom - area.top : area.right - area.left;
    int pos = vertical ? offsetY_ : offsetX_;
    switch (LOWORD(wParam)) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_TOP: pos = 0; break;
    // Far beyond the content; the clamp in SetOffsetY or SetOffsetX turns it into the last
    // position.
    case SB_BOTTOM: pos = INT_MAX / 2; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        // The position in wParam has only 16 bits, so the full track position is fetched from the
        // bar.
        SCROLLINFO info{sizeof info, SIF_TRACKPOS};
        ::GetScrollInfo(hwnd(), vertical ? SB_VERT : SB_HORZ, &info);
        pos = info.nTrackPos;
        break;
    }
    default: break;
    }
    if (vertical) SetOffsetY(pos); else SetOffsetX(pos);
    return 0;
}

std::optional<LRESULT> TreeGrid::OnWheelMessage(UINT, WPARAM wParam, LPARAM) {
    if (IsEditing()) EndEditNode(true);
    int step = options_.wheelStep ? options_.wheelStep : 3 * options_.defaultNodeHeight;
    // One wheel notch is 120, and a positive delta scrolls up. With rows of 20 and no wheelStep
    // the step is 60: a delta of -120 moves 60 pixels down, and a finer wheel that reports -40
    // moves 20.
    SetOffsetY(offsetY_ - GET_WHEEL_DELTA_WPARAM(wParam) * step / WHEEL_DELTA);
    return 0;
}

std::optional<LRESULT> TreeGrid::OnKeyDownMessage(UINT, WPARAM wParam, LPARAM) {
    // Esc ends a drag before OnKeyDown is asked, so the owner's handler cannot hold up the cancel.
    // For other keys the owner comes first, and returning true keeps them from the grid.
    if (dragging_ && wParam == VK_ESCAPE) {
        FinishDrag(POINT{}, false);
        return 0;
    }
    if (OnKeyDown && OnKeyDown(static_cast<UINT>(wParam))) return 0;
    if (wParam == VK_SPACE && Checkable(focused_)) {
        // The same key press also brings a WM_CHAR with a space. The flag makes OnCharMessage drop
        // it, so that toggling a check box does not start a search.
        swallowSpace_ = true;
        ToggleCheck(focused_);
        return 0;
    }
    OnKey(static_cast<UINT>(wParam));
    return 0;
}

std::optional<LRESULT> TreeGrid::OnCharMessage(UINT, WPARAM wParam, LPARAM) {
    wchar_t c = static_cast<wchar_t>(wParam);
    bool swallow = c == L' ' && swallowSpace_;
    // Reset by the next character whatever it is, so the flag affects one character at most.
    swallowSpace_ = false;
    if (swallow) return 0;
    if (OnKeyPress && OnKeyPress(c)) return 0;
    // Codes below the space are control characters such as Enter, Esc and Backspace, and 127 is
    // DEL; none of them belongs in a search text.
    if (options_.incrementalSearch && c >= L' ' && c != 127 && !KeyDown(VK_CONTROL)) HandleSearchChar(c);
    return 0;
}

std::optional<LRESULT> TreeGrid::OnButtonDownMessage(UINT message, WPARAM, LPARAM lParam) {
    OnMouseDown(message == WM_RBUTTONDOWN ? 1 : 0, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                message == WM_LBUTTONDBLCLK);
    return 0;
}

std::optional<LRESULT> TreeGrid::OnLeftButtonUpMessage(UINT, WPARAM, LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (dragging_) {
        FinishDrag(pt, true);
        return 0;
    }
    dragCandidate_ = kNoNode;
    // The press on a selected row did not become a drag, so it counts as a plain click after all
    // and leaves only that row selected.
    if (pendingSelect_ != kNoNode) {
        NodeId node = pendingSelect_;
        pendingSelect_ = kNoNode;
        MoveFocus(node, false, false, false);
    }
    return std::nullopt;
}

std::optional<LRESULT> TreeGrid::OnCaptureChangedMessage(UINT, WPARAM, LPARAM lParam) {
    // lParam names the window that gains the capture. If it is another one, or none, the release
    // of the button may not arrive here, so the drag ends without a drop.
    if (dragging_ && reinterpret_cast<HWND>(lParam) != hwnd()) FinishDrag(POINT{}, false);
    return std::nullopt;
}

std::optional<LRESULT> TreeGrid::OnContextMenuMessage(UINT, WPARAM, LPARAM lParam) {
    if (!OnContextMenu) return std::nullopt;   // the parent may want it
    POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    HitInfo hit;
    if (lParam == -1) {   // from the keyboard: at the focused row
        hit.node = focused_;
        hit.column = focusedColumn_;
        RECT rect = focused_ != kNoNode ? NodeRect(focused_) : RowsArea();
        screen = POINT{rect.left + 8, rect.bottom};
        ::ClientToScreen(hwnd(), &screen);
    } else {
        POINT client = screen;
        ::ScreenToClient(hwnd(), &client);
        hit = HitTestPoint(client);
    }
    OnContextMenu(hit, screen);
    return 0;
}

std::optional<LRESULT> TreeGrid::OnMouseMoveMessage(UINT, WPARAM wParam, LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (dragCandidate_ != kNoNode && (wParam & MK_LBUTTON)) {
        // Movement within the system's drag distance still counts as a click.
        if (!dragging_ && (std::abs(pt.x - dragStart_.x) > ::GetSystemMetrics(SM_CXDRAG) ||
                           std::abs(pt.y - dragStart_.y) > ::GetSystemMetrics(SM_CYDRAG))) {
            dragging_ = true;
            // A drag carries the whole selection, so releasing the button must not reduce it to
            // one row. FinishDrag hands over SelectedNodes, and therefore a row that is not
            // selected yet gets selected first.
            pendingSelect_ = kNoNode;
            if (!Selected(dragCandidate_)) MoveFocus(dragCandidate_, false, false, false);
            ::SetCapture(hwnd());
        }
        if (dragging_) {
            HitInfo hit;
            ::SetCursor(::LoadCursorW(nullptr, DropTargetAt(pt, hit) ? IDC_ARROW : IDC_NO));
            return 0;
        }
    }
    NodeId hot = NodeAt(pt.y);
    if (hot != hot_) {
        NodeId old = hot_;
        hot_ = hot;
        if (options_.hotTrack) {
            if (old != kNoNode) InvalidateNode(old);
            if (hot != kNoNode) InvalidateNode(hot);
        }
        // A TME_LEAVE request is used up by one WM_MOUSELEAVE, so it is made again whenever the
        // row under the mouse changes.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd(), 0};
        ::TrackMouseEvent(&track);
    }
    if (OnMouseMove || OnGetHint) {
        HitInfo hit = HitTestPoint(pt);
        UpdateHint(hit);
        if (OnMouseMove) OnMouseMove(hit, pt);
    }
    return std::nullopt;
}

std::optional<LRESULT> TreeGrid::OnMouseLeaveMessage(UINT, WPARAM, LPARAM) {
    // Forgetting the cell makes UpdateHint ask for the hint anew when the mouse comes back to the
    // same place.
    hintNode_ = kNoNode;
    hintColumn_ = -1;
    if (hot_ != kNoNode) {
        NodeId old = hot_;
        hot_ = kNoNode;
        if (options_.hotTrack) InvalidateNode(old);
    }
    return std::nullopt;
}

std::optional<LRESULT> TreeGrid::OnNotifyMessage(UINT, WPARAM, LPARAM lParam) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) return std::nullopt;
    if (tip_ && header->hwndFrom == tip_ && header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        // The tooltip gets a pointer into hintText_ and no copy, so the string has to stay
        // unchanged while the request is served.
        info->lpszText = const_cast<wchar_t*>(hintText_.c_str());
        info->hinst = nullptr;
        return 0;
    }
    if (header_ && header->hwndFrom == header_) return OnHeaderNotify(reinterpret_cast<NMHEADERW*>(lParam));
    return std::nullopt;
}

// Turns header notifications into grid state and callbacks. Both the A and the W codes are listed,
// because the header settles on one kind when it is created; the numeric fields used here are laid
// out alike in both.
LRESULT TreeGrid::OnHeaderNotify(NMHEADERW* nm) {
    bool validItem = nm->iItem >= 0 && nm->iItem < ColumnCount();
    switch (nm->hdr.code) {
    case HDN_BEGINTRACKW:
    case HDN_BEGINTRACKA:
        // TRUE forbids the header to start moving the divider.
        return options_.columnsResizable ? FALSE : TRUE;
    case HDN_ITEMCHANGINGW:
    case HDN_ITEMCHANGINGA:
        // A nonzero answer refuses the change, so a divider cannot be pulled below minWidth: with
        // 40 as the minimum, 39 is refused and 40 allowed.
        return nm->pitem && (nm->pitem->mask & HDI_WIDTH) && validItem && nm->pitem->cxy < columns_[nm->iItem].minWidth;
    case HDN_ITEMCHANGEDW:
    case HDN_ITEMCHANGEDA:
        if (nm->pitem && (nm->pitem->mask & HDI_WIDTH) && validItem) {
            // The width is stored directly. SetColumnWidth would delete and rebuild all header
            // items through SyncHeader while the user is still dragging one of them.
            columns_[nm->iItem].width = std::max<int>(nm->pitem->cxy, columns_[nm->iItem].minWidth);
            UpdateScrollBars();
            Invalidate();
            if (OnColumnResized) OnColumnResized(nm->iItem);
        }
        return 0;
    case HDN_ENDDRAG:
        // The header applies the new order after this notification.
        PostCall([this] {
            ReadHeaderState();
            Invalidate();
            if (OnColumnsReordered) OnColumnsReordered();
        });
        // FALSE lets the header put the item in its new place by itself.
        return FALSE;
    case HDN_ITEMCLICKW:
    case HDN_ITEMCLICKA:
        if (OnHeaderClick) OnHeaderClick(nm->iItem, nm->iButton == 1 ? 1 : 0);
        return 0;
    case NM_RCLICK: {
        POINT pt;
        ::GetCursorPos(&pt);
        ::ScreenToClient(header_, &pt);
        HDHITTESTINFO info{};
        info.pt = pt;
        // The item is looked up under the cursor; a click beyond the last one gives -1 and calls
        // nothing.
        int item = static_cast<int>(::SendMessageW(header_, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
        if (item >= 0 && OnHeaderClick) OnHeaderClick(item, 1);
        return 0;
    }
    default:
        return 0;
    }
}

}  // namespace kestrel::ui
