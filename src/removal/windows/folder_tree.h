#pragma once
// The program-group folder tree and its companion list: a tree of folders
// (files kept as hidden children) and a list of the selected folder's
// entries, both on FolderNodeData records. Shared by the advanced uninstaller
// and the forcible remover.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "ui/treegrid.h"

namespace kestrel {

#pragma pack(push, 1)
// One entry of the tree or the list; the list holds copies of the tree's records.
struct FolderNodeData {
    int32_t ImageIndex = -1;   // system icon index of ItemPath; -1 until first drawn
    bool Erased = false;       // gone after a delete or shred pass of the forcible remover
    uint32_t ItemSize = 0;     // size in bytes as the folder listing reported it
    bool IsFile = false;
    std::wstring ItemPath;
};
#pragma pack(pop)

// The record of a node (null for a node without one).
FolderNodeData* FolderRecord(const ui::TreeGrid& grid, ui::NodeId node);

// Prepares a grid for FolderNodeData nodes: captions are the file names,
// icons are looked up once when first drawn, hints show path and size, records
// are freed with their nodes. For the tree, expanding a node fills it with
// AddFolderEntries(..., "desktop.ini", filesVisible).
void AttachFolderTree(ui::TreeGrid& tree, bool filesVisible);
void AttachFolderList(ui::TreeGrid& list);

// Builds the root (the common Programs folder when it exists, else the user's)
// below parent (kNoNode: a top node) and its first level from both Programs
// folders, selects it and shows its entries in the list.
ui::NodeId FillProgramGroupTree(ui::TreeGrid& tree, ui::TreeGrid& list, ui::NodeId parent = ui::kNoNode);

// One child per entry (none named skipName), only when the parent has no
// children yet; files are hidden unless filesVisible; folders with subfolders
// are expandable.
void AddFolderEntries(ui::TreeGrid& tree, ui::NodeId parent, const std::vector<FolderEntry>& entries,
                      const std::wstring& skipName, bool filesVisible);

// Fills the node's children if needed, then lists every child (files too) in list.
void ShowFolderContents(ui::TreeGrid& tree, ui::TreeGrid& list, ui::NodeId node);

// What a double click in the list means.
enum class ListPick { None, FileChosen, FolderOpened };
// On a left-button double click on a list entry: a file is chosen; a folder is
// looked up among the children of the tree's selected node and selected there
// (its entries then show in the list).
ListPick SelectFolderFromList(ui::TreeGrid& tree, ui::TreeGrid& list, const ui::HitInfo& hit, int mouseButton);

}  // namespace kestrel
