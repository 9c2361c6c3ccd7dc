/*
 * Shows a folder browser: a folder tree over the desktop, a list of the current folder's contents,
 * place buttons and boxes for typed paths. The tree is the model of navigation even while it is
 * hidden: a button, a typed path or a double-click ends in selecting a tree node. FolderSelected
 * then records the visit, refills the list and updates the controls. Places are remembered as
 * caption chains such as "Desktop\My Computer\C:\Data", because node ids do not survive a rebuild.
 * Tree nodes and list rows carry indexes into folders_ and items_, so those vectors and the grids
 * must be refilled together.
 */
#include "removal/windows/disk_browser.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "removal/advanced_target.h"
#include "skin/menu.h"

namespace kestrel {

namespace {

constexpr int kRowHeight = 22;
// The place bar widens and the list narrows by the same amount when the
// folder tree is shown (the tree lives in the place bar's column).
constexpr int kPlaceWidth = 85;
constexpr int kPlaceWidthWithTree = 155;
// 85 + 395 and 155 + 325 both make 480, so the list's right edge stays put when the tree is
// toggled.
constexpr int kListWidth = 395;
constexpr int kListWidthWithTree = 325;
constexpr int kPlaceHeight = 50;
constexpr int kTreeWidth = kPlaceWidthWithTree;
constexpr int kLargeRowHeight = 36;
constexpr const wchar_t* kRootPropertiesProgram = L"rundll32.exe";
constexpr const wchar_t* kRootPropertiesParameters = L"shell32.dll,Control_RunDLL desk.cpl";
constexpr const wchar_t* kControlPanelName = L"::{21EC2020-3AEA-1069-A2DD-08002B30309D}";
constexpr const wchar_t* kComputerName = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr int kBottomHeight = 58;
constexpr const wchar_t* kDesktopCaption = L"Desktop";
constexpr const wchar_t* kDocumentsCaption = L"My Documents";
constexpr const wchar_t* kComputerCaption = L"My Computer";

// The ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is
// dismissed.
enum PlaceCommand : UINT { kPlaceProgramFiles = 1, kPlacePersonal, kPlaceQuickLaunch };

// Compares ordinally without case, as Windows does for file names, so the result does not depend
// on the user's locale.
bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool NameLess(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// Cuts a chain at its backslashes and drops empty parts, so doubled or trailing backslashes do no
// harm: "Desktop\My Computer\C:\" gives "Desktop", "My Computer" and "C:". An empty chain gives an
// empty vector, which callers must check before reading the first part.
std::vector<std::wstring> SplitChain(const std::wstring& chain) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= chain.size()) {
        const size_t end = chain.find(L'\\', start);
        const std::wstring part = chain.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return parts;
}

// Reads one folder and sorts the entries by bare name, ignoring case. An empty path, as My
// Computer has, gives an empty result without touching the disk.
std::vector<FolderEntry> Entries(const std::wstring& folder, EnumerateMode mode) {
    std::vector<FolderEntry> entries;
    if (!folder.empty()) EnumerateFolder(IncludeTrailingBackslash(folder), entries, mode, false, nullptr);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return NameLess(ExtractFileName(a.path), ExtractFileName(b.path)); });
    return entries;
}

bool StartsWithText(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The chain itself or one below it (not a sibling that merely starts alike).
bool InChain(const std::wstring& entry, const std::wstring& chain) {
    // An empty chain would be a prefix of any text, so it is refused first. For the chain
    // "Desktop\Foo", the entry "Desktop\Foo\Bar" has a backslash at the cut and matches, while
    // "Desktop\Foobar" has a "b" there and does not.
    if (chain.empty() || !StartsWithText(entry, chain)) return false;
    return entry.size() == chain.size() || entry[chain.size()] == L'\\';
}

// A backslash or slash in the name would make a rename move the folder elsewhere, and "." and ".."
// name existing folders, so these are refused along with the other characters Windows forbids in
// names.
bool ValidFolderName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

HWND MakeLabel(HWND parent, const wchar_t* text) {
    // With its "&" shown as the underlined access key.
    HWND label = CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE, 0, 0, 10, 10,
                                 parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The 10 by 10 size above is a placeholder; LayoutParts gives the label its real bounds.
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), FALSE);
    return label;
}

}  // namespace

// Chooses among three launches. The root runs a program with parameters and no verb. An empty
// path, or one at or below the Control Panel name, gives an empty launch, which greys out the
// Properties command. Other folders are launched themselves with the "properties" verb.
DiskPropertiesLaunch DiskPropertiesFor(bool isRoot, const std::wstring& folderPath) {
    if (isRoot) return {kRootPropertiesProgram, kRootPropertiesParameters, L""};
    if (folderPath.empty() || InChain(folderPath, kControlPanelName)) return {};
    return {folderPath, L"", L"properties"};
}

// Rewrites the visited chains after a rename so that Back still finds them. With oldChain
// "Desktop\My Computer\C:\Old" and newCaption "New", the entry "Desktop\My Computer\C:\Old\Sub"
// keeps its tail "\Sub" and becomes "Desktop\My Computer\C:\New\Sub". Entries outside the renamed
// branch are copied unchanged, in the same order.
std::vector<std::wstring> RenameInHistory(const std::vector<std::wstring>& history, const std::wstring& oldChain,
                                          const std::wstring& newCaption) {
    const size_t cut = oldChain.rfind(L'\\');
    // The parent part is kept with its backslash; a chain without a backslash has no parent and is
    // replaced whole.
    const std::wstring newChain = (cut == std::wstring::npos ? std::wstring() : oldChain.substr(0, cut + 1)) + newCaption;
    std::vector<std::wstring> result;
    result.reserve(history.size());
    for (const std::wstring& entry : history)
        result.push_back(InChain(entry, oldChain) ? newChain + entry.substr(oldChain.size()) : entry);
    return result;
}

// What a tree node stands for. The path is empty for My Computer, which has no folder on disk, so
// code using it must allow for that.
struct TDiskBrowser::FolderNode {
    Kind kind;
    std::wstring caption;
    std::wstring path;
    // -2 means the icon has not been looked up yet; -1 is what the image callbacks return for no
    // icon.
    int icon = -2;
};

// One row of the list. The size is filled in for files and stays 0 for the other kinds.
struct TDiskBrowser::Item {
    Kind kind;
    std::wstring name;
    std::wstring path;
    uint64_t size = 0;
    int icon = -2;
    bool Folder() const { return kind != Kind::File; }
};

TDiskBrowser::TDiskBrowser() = default;
TDiskBrowser::~TDiskBrowser() = default;

// Creates the parts with placeholder sizes, wires their callbacks and then opens the desktop.
// Returns false before making any child when the panel itself cannot be created. The last three
// calls come at the end because they use the list, the filter and the buttons made above them.
bool TDiskBrowser::CreateBrowser(HWND parent, ui::Placement bounds, COLORREF color) {
    if (!Create(parent, bounds, 0, color)) return false;
    width_ = bounds.width;
    height_ = bounds.height;

    labels_.push_back(MakeLabel(hwnd(), L"Look &in:  "));
    lookIn_ = &Add<ui::ComboBox>();
    lookIn_->Create(hwnd(), {0, 0, 10, 200}, 0, true);
    auto makeButton = [this](const std::wstring& caption) {
        auto& button = Add<skin::TMyFlatButton>();
        button.Create(hwnd(), caption, 0, 0, 10, 10);
        button.ColorBorder = RGB(0x9C, 0xB8, 0xDA);
        button.WordBreak = true;
        return &button;
    };
    back_ = makeButton(L"Back");
    up_ = makeButton(L"Up");
    treeToggle_ = makeButton(L"Folders");
    back_->OnClick = [this](skin::TMyFlatButton&) { GoBack(); };
    up_->OnClick = [this](skin::TMyFlatButton&) { GoUp(); };
    treeToggle_->OnClick = [this](skin::TMyFlatButton&) { ShowTree(!treeShown_); };
    view_ = makeButton(L"View");
    view_->OnClick = [this](skin::TMyFlatButton&) { ViewMenu(); };
    for (const wchar_t* caption : {L"My Recent\nDocuments", L"Desktop", L"My Documents", L"My Computer"})
        places_.push_back(makeButton(caption));
    // The recent documents folder has no fixed node near the root, so it is reached by its disk
    // path, through My Computer and its drive. The other three places are fixed nodes and are
    // walked to by caption.
    places_[0]->OnClick = [this](skin::TMyFlatButton&) { NavigateTo(SpecialFolder(CSIDL_RECENT)); };
    places_[1]->OnClick = [this](skin::TMyFlatButton&) { WalkChain(kDesktopCaption); };
    places_[2]->OnClick = [this](skin::TMyFlatButton&) {
        WalkChain(std::wstring(kDesktopCaption) + L"\\" + kDocumentsCaption);
    };
    places_[3]->OnClick = [this](skin::TMyFlatButton&) {
        WalkChain(std::wstring(kDesktopCaption) + L"\\" + kComputerCaption);
    };
    placeMore_ = makeButton(L"More...");
    placeMore_->OnClick = [this](skin::TMyFlatButton&) { PlaceMenu(); };

    tree_ = &Add<ui::TreeGrid>();
    tree_->CreateGrid(hwnd(), 0, 0, 10, 10);
    tree_->AddColumn({L"Folders", kTreeWidth - 4});
    tree_->SetImageList(ui::SystemImageList(ui::SystemImageSize::Small));
    tree_->OnGetText = [this](ui::NodeId node, int column) -> std::wstring {
        const FolderNode* folder = NodeOf(node);
        return folder && column == 0 ? folder->caption : std::wstring();
    };
    tree_->OnGetImage = [this](ui::NodeId node, int column) -> int {
        FolderNode* folder = NodeOf(node);
        if (!folder || column != 0 || folder->path.empty()) return -1;
        // Icons are looked up when a row is first drawn and kept in the node, so opening a large
        // folder does not query the shell for each entry up front.
        if (folder->icon == -2) folder->icon = SystemIconIndex(folder->path);
        return folder->icon;
    };
    // Subfolders are read when a node first needs its children, not when the tree is built.
    tree_->OnInitChildren = [this](ui::NodeId node) { AddFolderChildren(node); };
    // Code that selects a node also calls FolderSelected itself; the second call finds the node
    // already current and returns.
    tree_->OnSelectionChanged = [this] { FolderSelected(); };
    ui::TreeGridOptions treeOptions = tree_->Options();
    treeOptions.editable = true;
    tree_->SetOptions(treeOptions);
    // Limits renaming to real folders. The desktop, the documents node, My Computer and the drives
    // have captions that are not their names on disk or cannot be renamed by moving a folder.
    tree_->OnEditing = [this](ui::NodeId node, int column) {
        const FolderNode* folder = NodeOf(node);
        return column == 0 && folder && folder->kind == Kind::Folder;
    };
    // A refused rename leaves the node's caption as it was, and OnGetText goes on returning that
    // old caption.
    tree_->OnEdited = [this](ui::NodeId node, int, const std::wstring& text) { RenameFolder(node, text); };
    // Backspace means the same in the tree and in the list, so both handlers fall back to this one
    // after their own keys. The result tells whether the key was used.
    auto keys = [this](UINT vk) {
        if (vk == VK_BACK) { GoUp(); return true; }
        return false;
    };
    tree_->OnKeyDown = [this, keys](UINT vk) {
        if (vk == VK_F5) { RefreshAll(); return true; }
        return keys(vk);
    };
    tree_->Hide();

    list_ = &Add<ui::TreeGrid>();
    list_->CreateGrid(hwnd(), 0, 0, 10, 10);
    ui::TreeGridOptions options = list_->Options();
    options.headerVisible = true;
    options.showButtons = false;
    list_->SetOptions(options);
    list_->OnGetText = [this](ui::NodeId node, int column) -> std::wstring {
        const size_t index = list_->NodeData(node);
        // RefreshList replaces items_ before it clears the rows, so for a moment an old row can
        // hold an index past the end.
        if (index >= items_.size()) return {};
        const Item& item = items_[index];
        switch (column) {
        case 0: return item.name;
        case 1: return item.kind == Kind::File ? FormatSize(static_cast<double>(item.size)) : std::wstring();
        default:
            if (item.kind == Kind::File) {
                const std::wstring ext = ExtractFileExt(item.name);
                // "setup.exe" gives ".exe" and then "EXE File"; a name without an extension, or
                // ending in a dot, is just "File". CharUpperW works in place on the temporary
                // string, which lives until the end of the full expression, so the returned
                // pointer is still good when it is joined.
                return ext.size() > 1 ? CharUpperW(std::wstring(ext.substr(1)).data()) + std::wstring(L" File") : L"File";
            }
            return item.kind == Kind::Drive ? L"Local Disk" : item.kind == Kind::Computer ? L"System Folder" : L"File Folder";
        }
    };
    list_->OnGetImage = [this](ui::NodeId node, int column) -> int {
        const size_t index = list_->NodeData(node);
        if (column != 0 || index >= items_.size() || items_[index].path.empty()) return -1;
        Item& item = items_[index];
        if (item.icon == -2) item.icon = SystemIconIndex(item.path);
        return item.icon;
    };
    list_->OnSelectionChanged = [this] {
        const std::wstring path = SelectedPath();
        // Choosing a folder or a drive leaves the name box alone, so it keeps the last file name
        // or the typed text.
        if (!path.empty() && FileExists(path)) fileName_->SetText(ExtractFileName(path));
        if (OnSelectionChanged) OnSelectionChanged();
    };
    list_->OnDblClick = [this](const ui::HitInfo& hit, POINT) { ListDoubleClick(hit); };
    list_->OnContextMenu = [this](const ui::HitInfo&, POINT screen) { ListContextMenu(screen); };
    list_->OnKeyDown = [this, keys](UINT vk) {
        if (vk == VK_F5) { RefreshList(); return true; }
        if (vk == VK_RETURN) {
            const auto selected = list_->SelectedNodes();
            // Enter acts as a double-click on the first selected row: it opens a folder or chooses
            // a file.
            if (!selected.empty()) ListDoubleClick({selected.front(), 0, ui::HitPart::Label});
            return true;
        }
        return keys(vk);
    };

    labels_.push_back(MakeLabel(hwnd(), L"File &name:"));
    fileName_ = &Add<ui::Edit>();
    fileName_->Create(hwnd(), L"", {0, 0, 10, 10});
    labels_.push_back(MakeLabel(hwnd(), L"Files of &type:"));
    filter_ = &Add<ui::ComboBox>();
    filter_->Create(hwnd(), {0, 0, 10, 200});
    for (const auto& f : DiskTypeFilters()) filter_->AddItem(f.caption);
    // RefreshList filters files by this selection, so it has to be set before BuildTree makes the
    // first listing.
    filter_->SetSelectedIndex(kDefaultTypeFilter);
    filter_->OnChange = [this] { RefreshList(); };

    // The list has to get its columns here before LayoutParts, which sizes the column of the List
    // view.
    SetViewStyle(viewStyle_);
    LayoutParts();
    BuildTree();
    return true;
}

int TDiskBrowser::PlaceBarWidth() const { return treeShown_ ? kPlaceWidthWithTree : kPlaceWidth; }
int TDiskBrowser::ListWidth() const { return treeShown_ ? kListWidthWithTree : kListWidth; }

// Places the parts from width_ and height_. The body starts at 22 + 6 = 28 and the place buttons
// step by 54, so "More..." sits at 28 + 4 * 54 = 244 and the tree at 268. The body is h - 86 high,
// which puts the name row at h - 52 and the type row at h - 26, inside the 58 pixels kept at the
// bottom.
void TDiskBrowser::LayoutParts() {
    const int w = width_, h = height_;
    constexpr int kButtons = 4;
    SetWindowPos(labels_[0], nullptr, 0, 0, 62, kRowHeight, SWP_NOZORDER);
    // The box ends at 64 + (w - 298) = w - 234, two pixels before the first of the four buttons at
    // w - 232.
    lookIn_->SetBounds(64, 0, w - 64 - kButtons * 58 - 2, 200);
    skin::TMyFlatButton* buttons[kButtons] = {back_, up_, treeToggle_, view_};
    for (int i = 0; i < kButtons; ++i) buttons[i]->SetBounds(w - (kButtons - i) * 58, 0, 54, kRowHeight);
    const int top = kRowHeight + 6;
    const int place = PlaceBarWidth();
    for (size_t i = 0; i < places_.size(); ++i)
        places_[i]->SetBounds(0, top + static_cast<int>(i) * (kPlaceHeight + 4), place, kPlaceHeight);
    const int moreTop = top + static_cast<int>(places_.size()) * (kPlaceHeight + 4);
    placeMore_->SetBounds(0, moreTop, place, 20);
    const int bodyHeight = h - top - kBottomHeight;
    const int treeTop = moreTop + 24;
    // In a low window the space under the place buttons can be used up; the height then stops at 0
    // instead of going negative.
    tree_->SetBounds(0, treeTop, place, std::max(0, top + bodyHeight - treeTop));
    const int listLeft = place + 4;
    list_->SetBounds(listLeft, top, ListWidth(), bodyHeight);
    const int bottom = top + bodyHeight + 6;
    SetWindowPos(labels_[1], nullptr, listLeft, bottom, 90, kRowHeight, SWP_NOZORDER);
    fileName_->SetBounds(listLeft + 92, bottom, std::max(40, w - listLeft - 92), kRowHeight);
    SetWindowPos(labels_[2], nullptr, listLeft, bottom + kRowHeight + 4, 90, kRowHeight, SWP_NOZORDER);
    filter_->SetBounds(listLeft + 92, bottom + kRowHeight + 4, std::max(40, w - listLeft - 92), 200);
    // The single column follows the list's width: 391 without the tree, 321 with it.
    if (viewStyle_ == DiskViewStyle::List && list_->ColumnCount() == 1) list_->SetColumnWidth(0, ListWidth() - 4);
}

// Changes the layout but not the place: the current folder and the history stay the same, since
// navigation uses the tree's nodes whether or not it shows.
void TDiskBrowser::ShowTree(bool visible) {
    treeShown_ = visible;
    tree_->Show(visible ? SW_SHOW : SW_HIDE);
    treeToggle_->SetDown(visible);
    LayoutParts();
}

// Gives null for an invalid node or an index out of range, so callers can pass kNoNode freely. The
// entries are held by pointer, so a result stays usable while folders_ grows, until BuildTree
// clears it.
TDiskBrowser::FolderNode* TDiskBrowser::NodeOf(ui::NodeId node) const {
    if (!tree_->IsValid(node)) return nullptr;
    const size_t index = tree_->NodeData(node);
    return index < folders_.size() ? folders_[index].get() : nullptr;
}

// Starts over with the desktop as the one root and selects it. Old node ids and FolderNode
// pointers are invalid afterwards; a caller that wants to keep the place must save its chain
// first, as RefreshAll does.
void TDiskBrowser::BuildTree() {
    tree_->Clear();
    folders_.clear();
    folders_.push_back(std::make_unique<FolderNode>(FolderNode{Kind::Desktop, kDesktopCaption, DesktopFolder()}));
    root_ = tree_->AddChild(ui::kNoNode);
    tree_->SetNodeData(root_, 0);
    tree_->SetHasChildren(root_, true);
    tree_->Expand(root_, true);
    // With no current node, FolderSelected neither takes the new root for the old place nor adds a
    // history entry for a node that is gone.
    current_ = ui::kNoNode;
    tree_->Select(root_, true);
    tree_->SetFocusedNode(root_);
    FolderSelected();
}

// Fills in the children of one node when the tree asks for them. The desktop gets My Documents and
// My Computer first and then its real folders; My Computer gets the drives and nothing else; other
// nodes get their subfolders.
void TDiskBrowser::AddFolderChildren(ui::NodeId node) {
    const FolderNode* folder = NodeOf(node);
    if (!folder) return;
    const Kind kind = folder->kind;
    const std::wstring path = folder->path;   // folders_ may grow below
    auto add = [this, node](Kind k, const std::wstring& caption, const std::wstring& p, bool children) {
        // Entries are appended and not removed one by one, because nodes refer to them by index.
        // Those of deleted nodes stay unused until BuildTree clears the vector.
        folders_.push_back(std::make_unique<FolderNode>(FolderNode{k, caption, p}));
        const ui::NodeId child = tree_->AddChild(node);
        tree_->SetNodeData(child, folders_.size() - 1);
        tree_->SetHasChildren(child, children);
    };
    if (kind == Kind::Desktop) {
        const std::wstring documents = SpecialFolder(CSIDL_PERSONAL);
        if (!documents.empty()) add(Kind::Documents, kDocumentsCaption, documents, !HasNoSubfolders(documents));
        add(Kind::Computer, kComputerCaption, L"", true);
    }
    if (kind == Kind::Computer) {
        const std::wstring roots = LogicalDriveRoots();
        // The roots come as one string of three-character pieces: "C:\D:\" gives caption "C:" with
        // path "C:\" at 0, then "D:" with "D:\" at 3. Drives are marked as having children without
        // being read.
        for (size_t i = 0; i + 3 <= roots.size(); i += 3) add(Kind::Drive, roots.substr(i, 2), roots.substr(i, 3), true);
        return;
    }
    for (const auto& entry : Entries(path, EnumerateMode::FoldersOnly))
        add(Kind::Folder, ExtractFileName(entry.path), entry.path, !HasNoSubfolders(entry.path));
}

// Looks for a direct child by caption, ignoring case. The parent is expanded first because that is
// what loads its children; without it, a folder not opened before would seem empty.
ui::NodeId TDiskBrowser::FindChild(ui::NodeId parent, const std::wstring& caption) {
    tree_->Expand(parent, true);
    for (ui::NodeId child = tree_->FirstChild(parent); child != ui::kNoNode; child = tree_->NextSibling(child))
        if (const FolderNode* folder = NodeOf(child); folder && SameText(folder->caption, caption)) return child;
    return ui::kNoNode;
}

// Climbs from the node to the root and puts each caption in front: "C:", then "My Computer\C:",
// then "Desktop\My Computer\C:". WalkChain reads the same form back.
std::wstring TDiskBrowser::ChainOf(ui::NodeId node) const {
    std::wstring chain;
    for (ui::NodeId n = node; n != ui::kNoNode; n = tree_->Parent(n)) {
        const FolderNode* folder = NodeOf(n);
        chain = (folder ? folder->caption : std::wstring()) + (chain.empty() ? L"" : L"\\" + chain);
    }
    return chain;
}

// Goes to a place given as captions. If a folder on the way no longer exists, it stops at the
// deepest one found, selects that and returns false. A chain that does not begin with the desktop
// returns false and moves nothing.
bool TDiskBrowser::WalkChain(const std::wstring& chain) {
    const std::vector<std::wstring> parts = SplitChain(chain);
    if (parts.empty() || !SameText(parts[0], kDesktopCaption)) return false;
    ui::NodeId node = root_;
    bool whole = true;
    for (size_t i = 1; i < parts.size(); ++i) {
        const ui::NodeId child = FindChild(node, parts[i]);
        if (child == ui::kNoNode) {
            whole = false;
            break;
        }
        node = child;
    }
    // FolderSelected takes the first selected node, so the old selection must go first. It ignores
    // an empty selection, so the moment in between does no harm.
    tree_->ClearSelection();
    tree_->Select(node, true);
    tree_->SetFocusedNode(node);
    FolderSelected();
    return whole;
}

// Turns a disk path into a chain and walks it: "C:\Windows" becomes "Desktop\My
// Computer\C:\Windows". Returns false without moving for an empty path, a missing folder, or a
// path with no drive letter, such as a network share, which has no node in this tree.
bool TDiskBrowser::NavigateTo(const std::wstring& folderPath) {
    std::wstring text = folderPath;
    // On Windows a bare "C:" means the current directory of that drive, so a backslash is added to
    // mean its root.
    if (text.size() <= 2 && text.find(L'\\') == std::wstring::npos && !text.empty() && text.back() == L':') text += L"\\";
    if (text.empty() || !DirectoryExists(text)) return false;
    const std::wstring canonical = CanonicalPath(text);
    if (canonical.size() < 3 || canonical[1] != L':') return false;
    std::wstring chain = std::wstring(kDesktopCaption) + L"\\" + kComputerCaption + L"\\" + canonical.substr(0, 2);
    if (canonical.size() > 3) chain += canonical.substr(2);
    return WalkChain(chain);
}

// The common end of navigation: notes the folder being left, makes the selected node current and
// refreshes what depends on it. Does nothing when the node is already current, which keeps
// repeated calls for one selection out of the history.
void TDiskBrowser::FolderSelected() {
    const auto selected = tree_->SelectedNodes();
    if (selected.empty() || selected.front() == current_) return;
    // The chain is stored, not the node id, so the entry outlives a rebuild of the tree.
    // walkingBack_ suppresses it for moves that are not visits of their own: Back, a full refresh
    // and a rename.
    if (!walkingBack_ && current_ != ui::kNoNode && tree_->IsValid(current_)) history_.push_back(currentChain_);
    current_ = selected.front();
    currentChain_ = ChainOf(current_);
    RefreshList();
    UpdateLookIn();
    UpdateButtons();
}

// Reads the current folder again into items_ and makes one row per item. The desktop shows My
// Documents and My Computer before its real folders, My Computer shows the drives, and files must
// pass the chosen type filter. Without a valid current node the list ends up empty.
void TDiskBrowser::RefreshList() {
    items_.clear();
    const FolderNode* folder = NodeOf(current_);
    if (folder) {
        if (folder->kind == Kind::Desktop) {
            const std::wstring documents = SpecialFolder(CSIDL_PERSONAL);
            if (!documents.empty()) items_.push_back({Kind::Documents, kDocumentsCaption, documents});
            items_.push_back({Kind::Computer, kComputerCaption, L""});
        }
        if (folder->kind == Kind::Computer) {
            const std::wstring roots = LogicalDriveRoots();
            for (size_t i = 0; i + 3 <= roots.size(); i += 3)
                items_.push_back({Kind::Drive, roots.substr(i, 2), roots.substr(i, 3)});
        } else {
            for (const auto& entry : Entries(folder->path, EnumerateMode::FoldersOnly))
                items_.push_back({Kind::Folder, ExtractFileName(entry.path), entry.path});
            const int filter = FilterIndex();
            for (const auto& entry : Entries(folder->path, EnumerateMode::FilesOnly)) {
                const std::wstring name = ExtractFileName(entry.path);
                if (FilterShowsFile(filter, name)) items_.push_back({Kind::File, name, entry.path, entry.number});
            }
        }
    }
    list_->BeginUpdate();
    list_->Clear();
    // The row's data is the item's index; OnGetText, SelectedPath and the double-click find the
    // item through it.
    for (size_t i = 0; i < items_.size(); ++i) list_->SetNodeData(list_->AddChild(ui::kNoNode), i);
    list_->EndUpdate();
    // The old rows took their selection with them, so the host is told to look again.
    if (OnSelectionChanged) OnSelectionChanged();
}

void TDiskBrowser::RefreshAll() {
    // A copy is needed because BuildTree selects the desktop and so overwrites currentChain_.
    const std::wstring chain = currentChain_;
    walkingBack_ = true;   // a refresh is no visit of its own
    BuildTree();
    WalkChain(chain);
    walkingBack_ = false;
}

void TDiskBrowser::UpdateLookIn() {
    const FolderNode* folder = NodeOf(current_);
    // My Computer has no path, so its caption is shown instead.
    const std::wstring text = folder ? (folder->path.empty() ? folder->caption : folder->path) : std::wstring();
    lookIn_->Clear();
    lookIn_->AddItem(text);
    lookIn_->SetSelectedIndex(0);
    lookIn_->SetText(text);
}

void TDiskBrowser::UpdateButtons() {
    back_->SetEnabled(CanGoBack());
    up_->SetEnabled(CanGoUp());
}

bool TDiskBrowser::CanGoUp() const { return current_ != ui::kNoNode && current_ != root_; }

// Going up counts as a visit: the folder being left goes into the history, so Back returns to it.
void TDiskBrowser::GoUp() {
    if (!CanGoUp()) return;
    const ui::NodeId parent = tree_->Parent(current_);
    tree_->ClearSelection();
    tree_->Select(parent, true);
    tree_->SetFocusedNode(parent);
    FolderSelected();
}

// Returns to the last chain in the history. It is popped before the walk, and walkingBack_ keeps
// the folder being left from being pushed, or Back would swing between two folders.
void TDiskBrowser::GoBack() {
    if (history_.empty()) return;
    const std::wstring chain = history_.back();
    history_.pop_back();
    walkingBack_ = true;
    WalkChain(chain);
    walkingBack_ = false;
    // FolderSelected returns early when the walk ends where it began, for example when the
    // remembered subfolder was deleted and its parent is current. The button must still follow the
    // shorter history.
    UpdateButtons();
}

void TDiskBrowser::SetFilterIndex(int index) {
    filter_->SetSelectedIndex(index);
    RefreshList();
}

int TDiskBrowser::FilterIndex() const { return filter_->SelectedIndex(); }

// Gives the path of the first selected row, which may be a folder or a drive, so a caller that
// wants a file has to check. Empty when nothing is selected or the row is My Computer.
std::wstring TDiskBrowser::SelectedPath() const {
    const auto selected = list_->SelectedNodes();
    if (selected.empty()) return {};
    const size_t index = list_->NodeData(selected.front());
    return index < items_.size() ? items_[index].path : std::wstring();
}

std::wstring TDiskBrowser::CurrentChain() const { return currentChain_; }

std::wstring TDiskBrowser::CurrentFolder() const {
    const FolderNode* folder = NodeOf(current_);
    return folder ? folder->path : std::wstring();
}

std::vector<std::wstring> TDiskBrowser::ListedNames() const {
    std::vector<std::wstring> names;
    for (ui::NodeId n = list_->First(); n != ui::kNoNode; n = list_->NextSibling(n))
        if (list_->NodeData(n) < items_.size()) names.push_back(items_[list_->NodeData(n)].name);
    return names;
}

// Searches the listed rows, so a file hidden by the type filter is not found and the result is
// false. Rows without a path are skipped so that an empty argument cannot match My Computer.
bool TDiskBrowser::SelectItem(const std::wstring& path) {
    for (ui::NodeId n = list_->First(); n != ui::kNoNode; n = list_->NextSibling(n)) {
        const size_t index = list_->NodeData(n);
        if (index < items_.size() && !items_[index].path.empty() && SameText(items_[index].path, path)) {
            list_->ClearSelection();
            list_->Select(n, true);
            list_->SetFocusedNode(n, true);
            list_->ScrollIntoView(n);
            return true;
        }
    }
    return false;
}

void TDiskBrowser::ListDoubleClick(const ui::HitInfo& hit) {
    // SIZE_MAX stands for a click outside the rows and fails the range check below.
    const size_t index = list_->IsValid(hit.node) ? list_->NodeData(hit.node) : SIZE_MAX;
    if (index >= items_.size()) return;
    // Copied, because opening a folder runs RefreshList, which clears items_.
    const Item item = items_[index];
    if (item.kind == Kind::File) {
        if (FileExists(item.path) && OnFileChosen) OnFileChosen();
        return;
    }
    // Rows and tree nodes use the same captions, so the row's name finds its node under the
    // current one.
    const ui::NodeId child = FindChild(current_, item.name);
    if (child == ui::kNoNode) return;
    tree_->ClearSelection();
    tree_->Select(child, true);
    tree_->SetFocusedNode(child);
    FolderSelected();
}

HWND TDiskBrowser::ViewButton() const { return view_->hwnd(); }
HWND TDiskBrowser::LookIn() const { return lookIn_->hwnd(); }
HWND TDiskBrowser::FileNameBox() const { return fileName_->hwnd(); }
HWND TDiskBrowser::BackButton() const { return back_->hwnd(); }
HWND TDiskBrowser::UpButton() const { return up_->hwnd(); }

// Opens what was typed in one of the boxes. In "C:\Data", "a.txt" becomes "C:\Data\a.txt", while a
// text with a colon second is taken as a full path. A file opens its folder and is selected there,
// which fails if the filter hides it; anything else must be a folder.
bool TDiskBrowser::OpenTyped(const std::wstring& typed) {
    std::wstring text = typed;
    if (text.size() <= 2 && text.find(L'\\') == std::wstring::npos && !text.empty() && text.back() == L':') text += L"\\";
    if (text.empty()) return false;
    std::wstring full = text;
    if (!(text.size() > 1 && text[1] == L':') && !CurrentFolder().empty())
        full = IncludeTrailingBackslash(CurrentFolder()) + text;
    if (FileExists(full)) {
        if (!NavigateTo(ExtractFileDir(CanonicalPath(full)))) return false;
        return SelectItem(CanonicalPath(full));
    }
    return NavigateTo(full);
}

// Takes Enter in the two text boxes. It returns true even when the typed path could not be opened,
// so the key is not handled a second time elsewhere.
bool TDiskBrowser::HandleKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) return false;
    if (msg.hwnd == fileName_->hwnd()) {
        OpenTyped(fileName_->Text());
        return true;
    }
    // The focus may be in the combo box's inner edit window, whose parent is the combo box.
    if (msg.hwnd == lookIn_->hwnd() || GetParent(msg.hwnd) == lookIn_->hwnd()) {
        OpenTyped(lookIn_->Text());
        return true;
    }
    return false;
}

void TDiskBrowser::PlaceMenu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, L"More Places");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kPlaceProgramFiles, L"Program Files");
    AppendMenuW(menu, MF_STRING, kPlacePersonal, L"Personal Settings");
    AppendMenuW(menu, MF_STRING, kPlaceQuickLaunch, L"Quick Luanch");
    RECT r = placeMore_->Bounds();
    POINT at{r.left, r.bottom};
    // The button's bounds are relative to this panel, while the menu wants screen coordinates.
    ClientToScreen(hwnd(), &at);
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, hwnd(), nullptr);
    DestroyMenu(menu);
    switch (chosen) {
    case kPlaceProgramFiles: NavigateTo(SpecialFolder(CSIDL_PROGRAM_FILES)); break;
    case kPlacePersonal: NavigateTo(SpecialFolder(CSIDL_PROFILE)); break;
    case kPlaceQuickLaunch:
        NavigateTo(SpecialFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch");
        break;
    default: break;
    }
}

// Rebuilds the columns, row height and image list for a style. The columns are removed first
// because their number differs: three in Details, one in the others.
void TDiskBrowser::SetViewStyle(DiskViewStyle style) {
    viewStyle_ = style;
    // The grid has no icon view of its own: Icons shows large icons in tall
    // rows, List the names only, Details the names with size and type.
    list_->BeginUpdate();
    list_->RemoveAllColumns();
    ui::TreeGridOptions options = list_->Options();
    options.headerVisible = style == DiskViewStyle::Details;
    options.showButtons = false;
    options.defaultNodeHeight = style == DiskViewStyle::Icons ? kLargeRowHeight : 18;
    list_->SetOptions(options);
    if (style == DiskViewStyle::Details) {
        list_->AddColumn({L"Name", 230});
        list_->AddColumn({L"Size", 80, 10, DT_RIGHT});
        list_->AddColumn({L"Type", 130});
    } else {
        list_->AddColumn({L"Name", ListWidth() - 4});
    }
    list_->SetImageList(ui::SystemImageList(style == DiskViewStyle::Icons ? ui::SystemImageSize::Large
                                                                          : ui::SystemImageSize::Small));
    list_->EndUpdate();
    // Rows made before keep their height: rebuild them in the new one.
    if (!items_.empty() || current_ != ui::kNoNode) RefreshList();
}

void TDiskBrowser::BuildViewMenu(skin::SkinMenu& menu) const {
    // Thumbnails and Titles are kept out: the list has no such views.
    menu.Append(kCmdViewIcons, L"Ico&ns", true, viewStyle_ == DiskViewStyle::Icons, false, true);
    menu.Append(kCmdViewList, L"L&ist", true, viewStyle_ == DiskViewStyle::List, false, true);
    menu.Append(kCmdViewDetails, L"&Details", true, viewStyle_ == DiskViewStyle::Details, false, true);
}

// The caller supplies both menus, because the submenu must still exist when the caller pops up the
// menu after this returns.
void TDiskBrowser::BuildContextMenu(skin::SkinMenu& menu, skin::SkinMenu& view) const {
    menu.Append(kCmdRefresh, L"R&efresh");
    BuildViewMenu(view);
    menu.AppendSubmenu(view, L"&View");
    menu.Append(0, L"-");
    menu.Append(kCmdProperties, L"P&roperties", !PropertiesLaunch().Empty());
}

void TDiskBrowser::ViewMenu() {
    skin::SkinMenu menu;
    BuildViewMenu(menu);
    const RECT r = view_->Bounds();
    POINT at{r.left, r.bottom};
    ClientToScreen(hwnd(), &at);
    // A dismissed menu gives 0, and no command runs.
    if (const UINT command = menu.Popup(hwnd(), at)) RunMenuCommand(command);
}

void TDiskBrowser::ListContextMenu(POINT screen) {
    skin::SkinMenu menu;
    skin::SkinMenu view;
    BuildContextMenu(menu, view);
    if (const UINT command = menu.Popup(hwnd(), screen, TPM_RIGHTBUTTON)) RunMenuCommand(command);
}

// Describes the properties of the current folder, not of the selected row. My Computer's empty
// path is replaced by its shell name; otherwise DiskPropertiesFor would return an empty launch.
DiskPropertiesLaunch TDiskBrowser::PropertiesLaunch() const {
    const FolderNode* folder = NodeOf(current_);
    if (!folder) return {};
    const std::wstring path = folder->kind == Kind::Computer ? std::wstring(kComputerName) : folder->path;
    return DiskPropertiesFor(current_ == root_, path);
}

// Runs a command from either menu and tells whether it was carried out. An unknown command, an
// empty launch or a failed start gives false.
bool TDiskBrowser::RunMenuCommand(UINT command) {
    switch (command) {
    case kCmdRefresh: RefreshList(); return true;
    case kCmdViewIcons: SetViewStyle(DiskViewStyle::Icons); return true;
    case kCmdViewList: SetViewStyle(DiskViewStyle::List); return true;
    case kCmdViewDetails: SetViewStyle(DiskViewStyle::Details); return true;
    case kCmdProperties: {
        const DiskPropertiesLaunch launch = PropertiesLaunch();
        if (launch.Empty()) return false;
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.hwnd = hwnd();
        info.nShow = SW_SHOWNORMAL;
        // The structure points into launch's strings, so launch must live until ShellExecuteExW
        // returns.
        info.lpFile = launch.file.c_str();
        if (!launch.parameters.empty()) info.lpParameters = launch.parameters.c_str();
        if (!launch.verb.empty()) {
            info.lpVerb = launch.verb.c_str();
            info.fMask = SEE_MASK_INVOKEIDLIST;   // the verb comes from the item's context menu
        }
        return ShellExecuteExW(&info) != FALSE;
    }
    default: return false;
    }
}

// Finds the node of a chain without selecting it, though it expands the folders on the way. Unlike
// WalkChain it needs the whole chain: a missing part gives kNoNode.
ui::NodeId TDiskBrowser::NodeOfChain(const std::wstring& chain) {
    const std::vector<std::wstring> parts = SplitChain(chain);
    if (parts.empty() || !SameText(parts[0], kDesktopCaption)) return ui::kNoNode;
    ui::NodeId node = root_;
    for (size_t i = 1; i < parts.size() && node != ui::kNoNode; ++i) node = FindChild(node, parts[i]);
    return node;
}

// Renames the folder on disk first and then brings the node, the history and the current place in
// line. Until the move has succeeded nothing here is changed, so a failure needs no undoing.
bool TDiskBrowser::RenameFolder(ui::NodeId node, const std::wstring& newName) {
    FolderNode* folder = NodeOf(node);
    if (!folder || folder->kind != Kind::Folder || !ValidFolderName(newName)) return false;
    // The comparison is exact, so a change of case alone, "data" to "Data", still goes to the
    // disk.
    if (newName == folder->caption) return true;
    const std::wstring target = IncludeTrailingBackslash(ExtractFileDir(folder->path)) + newName;
    // Without flags the move fails if the target name exists, so another folder is not replaced.
    if (!MoveFileExW(folder->path.c_str(), target.c_str(), 0)) return false;
    // Must be taken before the caption changes, or the history would be searched for the new name.
    const std::wstring oldChain = ChainOf(node);
    folder->caption = newName;
    folder->path = target;
    folder->icon = -2;
    history_ = RenameInHistory(history_, oldChain, newName);
    // The children were read under the old path: read them again when needed.
    const bool wasExpanded = tree_->Expanded(node);
    const bool currentBelow = InChain(currentChain_, oldChain);
    // The current place is rewritten by the same rule as the history, so a folder inside the
    // renamed one can be found again after its node is gone.
    const std::wstring currentChain = RenameInHistory({currentChain_}, oldChain, newName).front();
    if (currentBelow && current_ != node) current_ = ui::kNoNode;   // deleted with the children
    tree_->DeleteChildren(node);
    tree_->SetHasChildren(node, !HasNoSubfolders(target));
    if (wasExpanded) tree_->Expand(node, true);
    // If the current folder lay below the renamed one, its node went with the children and is
    // found again by its new chain. Otherwise the node is still good, but its chain, rows and path
    // box may show the old name and are refreshed.
    if (current_ == ui::kNoNode) {
        walkingBack_ = true;   // the same folder under its new name, no new visit
        WalkChain(currentChain);
        walkingBack_ = false;
    } else {
        currentChain_ = ChainOf(current_);
        RefreshList();
        UpdateLookIn();
    }
    UpdateButtons();
    return true;
}

}  // namespace kestrel
