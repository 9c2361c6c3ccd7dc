/*
 * Fills a folder tree and a companion list from the disk, with both grids drawing from heap
 * records hung on their nodes. The attach functions install the handlers that free the records and
 * supply captions, icons and hints, so a grid needs them before it shows or frees a node. A
 * folder's entries are read into the tree when it is expanded or shown, and the list is then
 * refilled with copies of the child records. A double click in the list leads back to the matching
 * tree node.
 */
#include "removal/windows/folder_tree.h"

#include <shlobj.h>

#include "core/path_policy.h"
#include "platform/files.h"

namespace kestrel {

namespace {

constexpr const wchar_t* kSkipName = L"desktop.ini";

// The node gets its own heap copy of the record, so tree and list never share one. The grid needs
// the OnFreeNode handler of AttachCommon, since nothing else here deletes the copy.
ui::NodeId AddRecordNode(ui::TreeGrid& grid, ui::NodeId parent, const FolderNodeData& record) {
    const ui::NodeId node = grid.AddChild(parent);
    grid.SetNodeData(node, reinterpret_cast<std::uintptr_t>(new FolderNodeData(record)));
    return node;
}

void AttachCommon(ui::TreeGrid& grid) {
    grid.OnFreeNode = [&grid](ui::NodeId node) {
        delete grid.NodeDataAs<FolderNodeData>(node);
        // Clearing the data after the delete leaves a later FolderRecord call on this node with
        // null instead of a freed pointer.
        grid.SetNodeData(node, 0);
    };
    grid.OnGetText = [&grid](ui::NodeId node, int column) -> std::wstring {
        const FolderNodeData* record = FolderRecord(grid, node);
        if (!record || column != 0) return {};
        return record->ItemPath.size() <= 3 ? record->ItemPath : ExtractFileName(record->ItemPath);
    };
    grid.OnGetImage = [&grid](ui::NodeId node, int column) -> int {
        FolderNodeData* record = FolderRecord(grid, node);
        if (!record || column != 0) return -1;
        if (record->ImageIndex < 0) record->ImageIndex = SystemIconIndex(record->ItemPath);
        return record->ImageIndex;
    };
    grid.OnGetHint = [&grid](ui::NodeId node, int) -> std::wstring {
        const FolderNodeData* record = FolderRecord(grid, node);
        if (!record) return {};
        return L"Path: " + record->ItemPath + L"\r\n\r\nSize: " + FormatSize(record->ItemSize);
    };
    grid.SetImageList(ui::SystemImageList(ui::SystemImageSize::Small));
}

std::vector<FolderEntry> ListFolder(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    if (!folder.empty()) EnumerateFolder(IncludeTrailingBackslash(folder), entries, EnumerateMode::All, false, nullptr);
    return entries;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

FolderNodeData* FolderRecord(const ui::TreeGrid& grid, ui::NodeId node) {
    return grid.IsValid(node) ? grid.NodeDataAs<FolderNodeData>(node) : nullptr;
}

void AttachFolderTree(ui::TreeGrid& tree, bool filesVisible) {
    AttachCommon(tree);
    tree.OnInitChildren = [&tree, filesVisible](ui::NodeId node) {
        const FolderNodeData* record = FolderRecord(tree, node);
        if (!record) return;
        AddFolderEntries(tree, node, ListFolder(record->ItemPath), kSkipName, filesVisible);
    };
}

void AttachFolderList(ui::TreeGrid& list) { AttachCommon(list); }

void AddFolderEntries(ui::TreeGrid& tree, ui::NodeId parent, const std::vector<FolderEntry>& entries,
                      const std::wstring& skipName, bool filesVisible) {
    // Children already present are kept, so a second expand adds no duplicates. Leaving before
    // BeginUpdate keeps the update pair balanced.
    if (tree.ChildCount(parent) > 0) return;
    tree.BeginUpdate();
    for (const auto& entry : entries) {
        if (SameText(ExtractFileName(entry.path), skipName)) continue;
        FolderNodeData record;
        record.ItemSize = static_cast<uint32_t>(entry.number);
        record.ItemPath = entry.path;
        record.IsFile = FileExists(entry.path);
        const ui::NodeId child = AddRecordNode(tree, parent, record);
        if (record.IsFile && !filesVisible) tree.SetNodeVisible(child, false);
        if (!record.IsFile && !HasNoSubfolders(entry.path)) tree.SetHasChildren(child, true);
    }
    tree.EndUpdate();
}

ui::NodeId FillProgramGroupTree(ui::TreeGrid& tree, ui::TreeGrid& list, ui::NodeId parent) {
    const std::wstring user = SpecialFolder(CSIDL_PROGRAMS);
    const std::wstring common = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    FolderNodeData root;
    root.ItemPath = !common.empty() && DirectoryExists(common) ? common : user;
    const ui::NodeId node = AddRecordNode(tree, parent, root);
    std::vector<FolderEntry> entries = ListFolder(user);
    // With equal paths a second listing would add the same entries twice. Different folders are
    // joined without merging names: a group present in both gives two nodes with different paths.
    if (!common.empty() && !SamePath(common, user)) {
        const std::vector<FolderEntry> more = ListFolder(common);
        entries.insert(entries.end(), more.begin(), more.end());
    }
    AddFolderEntries(tree, node, entries, kSkipName, false);
    // Filled here: the first expand must not list the root's folder again.
    tree.SetHasChildren(node, tree.ChildCount(node) > 0);
    tree.Expand(node, true);
    tree.ClearSelection();
    tree.Select(node, true);
    tree.SetFocusedNode(node);
    ShowFolderContents(tree, list, node);
    return node;
}

void ShowFolderContents(ui::TreeGrid& tree, ui::TreeGrid& list, ui::NodeId node) {
    const FolderNodeData* record = FolderRecord(tree, node);
    if (!record) return;
    if (tree.ChildCount(node) == 0) {
        // Files too, so the list has them; the tree keeps them hidden.
        AddFolderEntries(tree, node, ListFolder(record->ItemPath), kSkipName, false);
        if (tree.ChildCount(node) == 0) tree.SetHasChildren(node, false);
    }
    // Clearing frees only the list's own copies; the tree's records stay valid as the source. A
    // folder with 3 subfolders and 2 files shows 3 nodes in the tree and 5 rows here.
    list.BeginUpdate();
    list.Clear();
    for (ui::NodeId child = tree.FirstChild(node); child != ui::kNoNode; child = tree.NextSibling(child))
        if (const FolderNodeData* data = FolderRecord(tree, child)) AddRecordNode(list, ui::kNoNode, *data);
    list.EndUpdate();
}

ListPick SelectFolderFromList(ui::TreeGrid& tree, ui::TreeGrid& list, const ui::HitInfo& hit, int mouseButton) {
    if (mouseButton != 0) return ListPick::None;
    const FolderNodeData* picked = FolderRecord(list, hit.node);
    if (!picked) return ListPick::None;
    if (picked->IsFile) return ListPick::FileChosen;
    const std::vector<ui::NodeId> selected = tree.SelectedNodes();
    // The list shows the children of the selected tree node, so the search starts there, with the
    // focused node standing in when nothing is selected.
    const ui::NodeId parent = selected.empty() ? tree.FocusedNode() : selected.front();
    const std::wstring path = picked->ItemPath;   // the list is refilled below
    for (ui::NodeId child = tree.FirstChild(parent); child != ui::kNoNode; child = tree.NextSibling(child)) {
        const FolderNodeData* data = FolderRecord(tree, child);
        // Full paths are compared, since two groups from the user's and the common folder can
        // share a name.
        if (!data || !SameText(data->ItemPath, path)) continue;
        tree.Expand(parent, true);
        tree.ScrollIntoView(child);
        // The old selection goes first: the next double click takes the front selected node as its
        // parent, which must be this child.
        tree.ClearSelection();
        tree.Select(child, true);
        tree.SetFocusedNode(child);
        ShowFolderContents(tree, list, child);
        return ListPick::FolderOpened;
    }
    return ListPick::None;
}

}  // namespace kestrel
