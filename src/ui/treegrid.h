#pragma once
// TreeGrid: the virtual tree grid behind every list and tree of the program.
//
// Rows are nodes in one contiguous pool (ids stay valid until the node is
// deleted); children can be created on demand when a node is first expanded
// (OnInitChildren); texts come from OnGetText or from texts stored per node.
// Columns have a header (resize, drag, click). Nodes may carry tri-state check
// boxes: checking a node checks its loaded descendants, and a parent shows the
// mixed state when its children differ. Only the rows in view are painted,
// into an off-screen bitmap. Also: single or multiple selection, keys,
// incremental search, sorting, hidden nodes, in-place editing, cell hints and
// dragging rows onto a tree grid.
//
// Geometry and painting are virtual (NodeHeight, CellRect, PaintNode,
// PaintCell, HitTestPoint), so a derived control can lay cells out differently.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/window.h"

namespace kestrel::ui {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

enum class CheckState : std::uint8_t { Unchecked, Checked, Mixed };

enum class HitPart : std::uint8_t {
    Nowhere,    // below the last row, or outside every column
    Indent,     // the indentation left of the expander
    Expander,   // the plus/minus button of a node with children
    CheckBox,
    Image,
    Label,      // the text of the cell
    CellRest,   // the rest of the cell right of the text
};

struct HitInfo {
    NodeId node = kNoNode;
    int column = -1;            // column index (not display position); -1 when none
    HitPart part = HitPart::Nowhere;
};

struct TreeGridColumn {
    std::wstring caption;
    int width = 100;
    int minWidth = 10;
    UINT align = DT_LEFT;       // DT_LEFT, DT_CENTER or DT_RIGHT for the default cell text
    int tag = 0;
};

struct TreeGridOptions {
    bool multiSelect = false;
    bool checkBoxes = false;        // every new node gets a check box
    bool showButtons = true;        // expander buttons on nodes with children
    bool showLines = false;         // dotted tree lines
    bool fullRowSelect = true;      // selection fills the whole row (else the label only)
    bool rightClickSelect = true;
    bool incrementalSearch = true;
    bool headerVisible = false;
    bool columnsResizable = true;
    bool columnsDraggable = true;
    bool gridLines = false;
    bool hotTrack = false;          // repaint the row under the mouse (HotNode)
    bool editable = false;          // F2 edits the focused cell's text in place
    bool dragRows = false;          // selected rows can be dragged onto a tree grid (this or another)
    int indent = 18;
    int defaultNodeHeight = 18;
    int headerHeight = 20;
    int searchColumn = 0;           // column the incremental search compares
    UINT searchTimeoutMs = 500;     // a longer pause starts a new search text
    int wheelStep = 0;              // pixels per wheel notch; 0 = three default rows
};

struct TreeGridColors {
    COLORREF back = ::GetSysColor(COLOR_WINDOW);
    COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
    COLORREF selectionBack = ::GetSysColor(COLOR_HIGHLIGHT);
    COLORREF selectionText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    COLORREF unfocusedSelectionBack = ::GetSysColor(COLOR_BTNFACE);
    COLORREF unfocusedSelectionText = ::GetSysColor(COLOR_WINDOWTEXT);
    COLORREF gridLine = ::GetSysColor(COLOR_BTNFACE);
    COLORREF treeLine = ::GetSysColor(COLOR_GRAYTEXT);
    COLORREF emptyText = ::GetSysColor(COLOR_GRAYTEXT);
    COLORREF sortedColumnBack = CLR_NONE;   // background of the sort column's cells, CLR_NONE = none
};

// What a cell painter gets. content is the cell less indent, buttons, check box
// and image (where the text goes); selected/focused describe the row.
struct CellPaint {
    HDC dc = nullptr;
    NodeId node = kNoNode;
    int column = 0;
    RECT cell{};
    RECT content{};
    bool selected = false;      // row selected
    bool focused = false;       // the focused cell (node and column)
    bool hasFocus = false;      // the control has the keyboard focus
};

// Standard system image lists (shared by the shell: never destroy them).
enum class SystemImageSize { Small, Large, ExtraLarge };
HIMAGELIST SystemImageList(SystemImageSize size);

class TreeGrid : public Window {
public:
    TreeGrid();
    ~TreeGrid() override;

    // Creates the control as a child of parent.
    bool CreateGrid(HWND parent, int x, int y, int width, int height, int id = 0,
                    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL,
                    DWORD exStyle = WS_EX_CLIENTEDGE);

    // ---- options, colours, images
    const TreeGridOptions& Options() const noexcept { return options_; }
    void SetOptions(const TreeGridOptions& options);
    const TreeGridColors& Colors() const noexcept { return colors_; }
    void SetColors(const TreeGridColors& colors);
    void SetImageList(HIMAGELIST images);   // not owned
    HIMAGELIST ImageList() const noexcept { return images_; }
    void SetEmptyText(const std::wstring& text);
    void SetGridFont(HFONT font);           // not owned; the default GUI font otherwise
    HFONT GridFont() const noexcept { return font_; }

    // ---- columns (index = order of adding; display order may differ after a drag)
    int AddColumn(const TreeGridColumn& column);
    void RemoveAllColumns();
    int ColumnCount() const noexcept { return static_cast<int>(columns_.size()); }
    const TreeGridColumn& Column(int index) const { return columns_[index]; }
    void SetColumnWidth(int index, int width);
    void SetColumnCaption(int index, const std::wstring& caption);
    std::vector<int> ColumnOrder() const { return order_; }   // display position -> index
    void SetColumnOrder(const std::vector<int>& order);
    int ColumnLeft(int index) const;         // in content coordinates (before scrolling)
    int TotalColumnWidth() const;
    void SetSortColumn(int index, bool ascending);   // sort glyph; -1 = none
    HWND Header() const noexcept { return header_; }

    // ---- nodes
    NodeId AddChild(NodeId parent = kNoNode);        // kNoNode = a root node
    NodeId InsertChild(NodeId parent, NodeId before);  // before = kNoNode: at the end
    void DeleteNode(NodeId node);
    void DeleteChildren(NodeId node);
    void Clear();
    bool IsValid(NodeId node) const noexcept;
    size_t NodeCount() const noexcept { return liveCount_; }
    NodeId Parent(NodeId node) const;
    NodeId FirstChild(NodeId node) const;            // kNoNode = first root
    NodeId LastChild(NodeId node) const;
    NodeId NextSibling(NodeId node) const;
    NodeId PrevSibling(NodeId node) const;
    unsigned ChildCount(NodeId node) const;          // loaded children
    int Level(NodeId node) const;                    // roots are 0
    NodeId First() const { return FirstChild(kNoNode); }
    NodeId Next(NodeId node) const;                  // pre-order, loaded nodes
    // Rows in view order (expanded parents only).
    size_t VisibleCount() const;
    NodeId VisibleNodeAt(size_t row) const;
    size_t VisibleIndexOf(NodeId node) const;        // SIZE_MAX when not visible

    void SetNodeData(NodeId node, std::uintptr_t data);
    std::uintptr_t NodeData(NodeId node) const;
    template <typename T> T* NodeDataAs(NodeId node) const { return reinterpret_cast<T*>(NodeData(node)); }
    void SetNodeText(NodeId node, int column, const std::wstring& text);   // stored texts
    std::wstring NodeText(NodeId node, int column) const;                  // OnGetText, else stored
    void SetNodeImage(NodeId node, int image);       // -1 = none
    int NodeImage(NodeId node, int column) const;    // OnGetImage, else stored (column 0)
    void SetNodeHeightOf(NodeId node, int height);   // 0 = the default height
    int NodeHeightOf(NodeId node) const;

    // Children on demand: a node marked HasChildren shows an expander; the first
    // expand calls OnInitChildren, which adds the children.
    void SetHasChildren(NodeId node, bool hasChildren);
    bool HasChildren(NodeId node) const;
    bool ChildrenInitialized(NodeId node) const;
    void Expand(NodeId node, bool expanded = true);
    bool Expanded(NodeId node) const;
    void FullExpand(NodeId node = kNoNode);

    // Hidden nodes (and everything below them) take no row; they keep their
    // place, checks and data.
    void SetNodeVisible(NodeId node, bool visible);
    bool NodeVisible(NodeId node) const;

    // Sorting: the children of parent (kNoNode = the roots), and with recursive
    // their loaded descendants, in the order of OnCompareNodes (default: the
    // column's texts, letter case ignored). Stable. SortTree also sets the
    // header's sort glyph.
    void SortChildren(NodeId parent, int column, bool ascending, bool recursive = false);
    void SortTree(int column, bool ascending);
    int SortColumn() const noexcept { return sortColumn_; }
    bool SortAscending() const noexcept { return sortAscending_; }

    // ---- check boxes
    void SetCheckable(NodeId node, bool checkable);
    bool Checkable(NodeId node) const;
    // Sets the state, checks or unchecks the loaded descendants and updates the
    // parents' states (mixed when their children differ). Fires OnChecked.
    void SetCheckState(NodeId node, CheckState state);
    CheckState GetCheckState(NodeId node) const;
    void ToggleCheck(NodeId node);

    // ---- selection and focus
    void Select(NodeId node, bool selected = true);
    bool Selected(NodeId node) const;
    void ClearSelection();
    void SelectRange(NodeId from, NodeId to, bool clearOthers = true);
    std::vector<NodeId> SelectedNodes() const;       // in view order
    size_t SelectedCount() const noexcept { return selectedCount_; }
    NodeId FocusedNode() const noexcept { return focused_; }
    int FocusedColumn() const noexcept { return focusedColumn_; }
    void SetFocusedNode(NodeId node, bool scrollIntoView = true);
    void SetFocusedColumn(int column);
    NodeId HotNode() const noexcept { return hot_; }

    // ---- scrolling and geometry (client coordinates)
    int OffsetX() const noexcept { return offsetX_; }
    int OffsetY() const noexcept { return offsetY_; }
    void SetOffsetX(int x);
    void SetOffsetY(int y);
    void ScrollIntoView(NodeId node, bool center = false);
    int RowTop(NodeId node) const;                   // content coordinates; -1 when not visible
    int ContentHeight() const;
    RECT RowsArea() const;                           // client area below the header
    RECT NodeRect(NodeId node) const;                // whole row, client coordinates
    HitInfo HitTest(POINT client) const { return HitTestPoint(client); }
    NodeId NodeAt(int clientY) const;

    // ---- updates
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const noexcept { return updateCount_ > 0; }
    void InvalidateNode(NodeId node);

    // Incremental search text being typed (empty when none).
    const std::wstring& SearchText() const noexcept { return searchText_; }

    // In-place editing of a cell's text: an edit field over the cell; Enter or
    // leaving it commits (OnEdited, or the stored text when there is no
    // handler), Esc cancels. False when OnEditing refuses or the cell is not in view.
    bool EditNode(NodeId node, int column = 0);
    void EndEditNode(bool commit);
    bool IsEditing() const noexcept { return editNode_ != kNoNode; }
    HWND Editor() const;

    // Hint timing (milliseconds before a hint shows, and how long it stays).
    void SetHintTimes(UINT initialMs, UINT visibleMs);
    HWND HintWindow() const noexcept { return tip_; }

    // ---- events (all on the GUI thread)
    std::function<std::wstring(NodeId, int column)> OnGetText;
    std::function<int(NodeId, int column)> OnGetImage;          // -1 = none
    std::function<void(NodeId)> OnInitChildren;                 // add the children of the node
    std::function<void(NodeId)> OnExpanded;
    std::function<void(NodeId)> OnCollapsed;
    std::function<void(NodeId)> OnFreeNode;                     // the node is being deleted
    std::function<bool(NodeId, CheckState)> OnChecking;         // false refuses the change
    std::function<void(NodeId)> OnChecked;
    std::function<void()> OnSelectionChanged;
    std::function<void(NodeId, int column)> OnFocusChanged;
    // Owner-draw of a cell: return true when the cell is fully painted (the
    // default painting is skipped). OnAfterCellPaint runs after either.
    std::function<bool(CellPaint&)> OnDrawCell;
    std::function<void(CellPaint&)> OnAfterCellPaint;
    std::function<void(HDC, const RECT& rowsArea)> OnAfterPaint;
    std::function<void(int column, int mouseButton)> OnHeaderClick;   // 0 left, 1 right
    std::function<void(int column)> OnColumnResized;
    std::function<void()> OnColumnsReordered;
    // Keys: the owner sees every key first; return true to swallow it.
    std::function<bool(UINT vk)> OnKeyDown;
    std::function<bool(wchar_t)> OnKeyPress;
    std::function<void(const HitInfo&, POINT client)> OnClick;
    std::function<void(const HitInfo&, POINT client)> OnDblClick;
    std::function<void(const HitInfo&, POINT screen)> OnContextMenu;
    std::function<void(const HitInfo&, POINT client)> OnMouseMove;
    // Incremental search match; default: the node's text in searchColumn and the
    // typed text agree over the shorter of the two lengths, ignoring case (so a
    // text typed past the end of a name still finds it); empty texts never match.
    std::function<bool(NodeId, const std::wstring& typed)> OnSearchMatch;
    // Sort order: negative, zero or positive as a sorts before, with or after b.
    std::function<int(NodeId a, NodeId b, int column)> OnCompareNodes;
    std::function<bool(NodeId, int column)> OnEditing;                          // false refuses
    // Hint (tooltip) of the cell under the mouse; empty = no hint. Lines may be
    // separated by CR LF.
    std::function<std::wstring(NodeId, int column)> OnGetHint;
    // Row drag and drop, as events of the grid under the mouse (the target): may
    // the rows of source be dropped at the hit (default: yes when OnDragDrop is
    // set), and the drop itself with the dragged rows (the source's selection).
    std::function<bool(TreeGrid& source, const HitInfo& target)> OnDragOver;
    std::function<void(TreeGrid& source, const std::vector<NodeId>& nodes, const HitInfo& target)> OnDragDrop;
    std::function<void(NodeId, int column, const std::wstring& text)> OnEdited;

protected:
    // ---- overridable layout and painting
    virtual int NodeHeight(NodeId node) const;
    // A cell in client coordinates (whole cell, without indent).
    virtual RECT CellRect(NodeId node, int column) const;
    virtual void PaintNode(HDC dc, NodeId node, const RECT& row, const RECT& clip);
    virtual void PaintCell(CellPaint& cell);
    virtual void PaintEmpty(HDC dc, const RECT& area);
    virtual HitInfo HitTestPoint(POINT client) const;
    // Main column: where indent, expander, check box and image end for the node.
    struct CellParts { RECT expander{}, check{}, image{}, label{}; };
    virtual CellParts LayoutCell(NodeId node, int column, const RECT& cell) const;
    // Painting helpers for derived controls.
    void PaintCheckBox(HDC dc, const RECT& box, CheckState state) const;
    void PaintExpander(HDC dc, const RECT& box, bool expanded) const;

    // Structure or heights changed: the row layout is rebuilt before the next use.
    void InvalidateLayout();
    void UpdateScrollBars();
    int MainColumn() const noexcept { return 0; }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnBound() override;

private:
    struct Node {
        NodeId parent = kNoNode, firstChild = kNoNode, lastChild = kNoNode;
        NodeId next = kNoNode, prev = kNoNode;
        std::uint32_t childCount = 0;
        std::uintptr_t data = 0;
        std::int32_t image = -1;
        std::uint16_t height = 0;
        std::uint16_t level = 0;
        CheckState check = CheckState::Unchecked;
        std::uint8_t flags = 0;
    };
    enum : std::uint8_t {
        kAlive = 1, kExpanded = 2, kHasChildren = 4, kInitialized = 8, kSelected = 16, kCheckable = 32, kHidden = 64,
    };

    Node& N(NodeId id) { return nodes_[id]; }
    const Node& N(NodeId id) const { return nodes_[id]; }
    NodeId Allocate();
    void FreeSubtree(NodeId node);
    void Unlink(NodeId node);
    void EnsureLayout() const;
    void SetCheckDown(NodeId node, CheckState state);
    void UpdateParentChecks(NodeId node);
    void SyncHeader();
    void ReadHeaderState();
    void PositionHeader();
    void MoveFocus(NodeId node, bool extend, bool toggle, bool keepSelection);
    size_t PageRows() const;
    void HandleSearchChar(wchar_t c);
    bool DefaultSearchMatch(NodeId node, const std::wstring& typed) const;
    void SelectionChanged();
    void OnPaint();
    void PaintTo(HDC dc, const RECT& dirty);   // the rows meeting dirty, through the off-screen bitmap
    void OnKey(UINT vk);

    // Message handlers (HandleMessage dispatches by table); nullopt passes the
    // message on to the window base.
    using MessageHandler = std::optional<LRESULT> (TreeGrid::*)(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnPaintMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnEraseMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnPrintClientMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnSizeMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnFocusMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnSetFontMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnGetFontMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnGetDlgCodeMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnScrollMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnWheelMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnKeyDownMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnCharMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnButtonDownMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnLeftButtonUpMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnCaptureChangedMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnContextMenuMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnMouseMoveMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnMouseLeaveMessage(UINT, WPARAM, LPARAM);
    std::optional<LRESULT> OnNotifyMessage(UINT, WPARAM, LPARAM);
    LRESULT OnHeaderNotify(NMHEADERW* notify);
    void OnMouseDown(int button, POINT pt, bool dbl);
    void ScrollBy(int dx, int dy);
    std::wstring StoredText(NodeId node, int column) const;

    TreeGridOptions options_;
    TreeGridColors colors_;
    HIMAGELIST images_ = nullptr;
    HFONT font_ = nullptr;
    std::wstring emptyText_;
    std::vector<TreeGridColumn> columns_;
    std::vector<int> order_;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    HWND header_ = nullptr;

    std::vector<Node> nodes_;
    std::vector<NodeId> freeList_;
    std::vector<std::vector<std::wstring>> texts_;   // by node id, only where texts were set
    NodeId firstRoot_ = kNoNode, lastRoot_ = kNoNode;
    size_t liveCount_ = 0;
    size_t selectedCount_ = 0;
    NodeId focused_ = kNoNode;
    NodeId anchor_ = kNoNode;
    NodeId hot_ = kNoNode;
    int focusedColumn_ = 0;

    mutable bool layoutDirty_ = true;
    mutable std::vector<NodeId> rows_;      // visible rows in order
    mutable std::vector<int> rowTops_;      // content y of each row; one extra = total height
    mutable std::vector<std::uint32_t> rowOf_;   // node id -> row + 1 (0 = not visible)

    int offsetX_ = 0, offsetY_ = 0;
    int updateCount_ = 0;
    bool selectionDirty_ = false;
    std::wstring searchText_;
    DWORD lastSearchTick_ = 0;
    HBITMAP buffer_ = nullptr;
    SIZE bufferSize_{};
    bool swallowSpace_ = false;   // the WM_CHAR of a Space that toggled a check box
    std::unique_ptr<Window> editor_;   // reused; hidden while not editing
    // Row dragging: the row pressed on, where, and whether the drag has begun.
    NodeId dragCandidate_ = kNoNode;
    POINT dragStart_{};
    bool dragging_ = false;
    NodeId pendingSelect_ = kNoNode;   // a press on a selected row selects it alone on release, unless dragged
    TreeGrid* DropTargetAt(POINT client, HitInfo& hit);
    void FinishDrag(POINT client, bool drop);
    NodeId editNode_ = kNoNode;
    HWND tip_ = nullptr;             // tooltip control, made when the first hint is asked for
    NodeId hintNode_ = kNoNode;
    int hintColumn_ = -1;
    std::wstring hintText_;
    UINT hintInitial_ = 500, hintVisible_ = 5000;
    void UpdateHint(const HitInfo& hit);
    int editColumn_ = 0;
};

}  // namespace kestrel::ui
