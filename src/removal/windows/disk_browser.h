#pragma once
// The Disk Files page: a small file browser over the file system made of our
// own controls (no shell browser exists here): a look-in box, Back and Up, a
// place bar, a folder tree rooted at the desktop (hidden until asked for), a
// file list with the type filter, and a file-name box.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/flat_button.h"
#include "ui/controls.h"
#include "ui/treegrid.h"

namespace kestrel {

namespace skin {
class SkinMenu;
}

// How the file list shows its items.
enum class DiskViewStyle { Icons, List, Details };

// What Properties starts for a folder: a program with parameters, or a shell
// verb on a path. Empty when nothing is to happen.
struct DiskPropertiesLaunch {
    std::wstring file;
    std::wstring parameters;
    std::wstring verb;
    bool Empty() const { return file.empty(); }
};

// The Properties action for a folder of the browser, given whether it is the
// root and its path (a file-system path or a "::{...}" shell name).
DiskPropertiesLaunch DiskPropertiesFor(bool isRoot, const std::wstring& folderPath);

// The history after a folder's rename: every entry equal to the old caption
// chain, or below it, gets the new caption in its place (any letter case).
std::vector<std::wstring> RenameInHistory(const std::vector<std::wstring>& history, const std::wstring& oldChain,
                                          const std::wstring& newCaption);

class TDiskBrowser : public ui::Panel {
public:
    TDiskBrowser();
    ~TDiskBrowser() override;

    bool CreateBrowser(HWND parent, ui::Placement bounds, COLORREF color);

    // Selects the folder in the tree (expanding on the way) and lists it; true
    // when found. "C:" is taken as "C:\".
    bool NavigateTo(const std::wstring& folderPath);
    // Selects and shows the list item with this full path (any letter case).
    bool SelectItem(const std::wstring& path);
    // Up: the parent of the selected folder. Back: the folder visited before.
    void GoUp();
    void GoBack();
    bool CanGoBack() const { return !history_.empty(); }
    bool CanGoUp() const;
    // Re-reads the tree from its root (keeping the selected folder) and the list.
    void RefreshAll();
    void RefreshList();
    void ShowTree(bool visible);
    bool TreeShown() const { return treeShown_; }

    void SetFilterIndex(int index);   // refreshes the list
    int FilterIndex() const;

    // The list's selected item: its full path ("" for none or a virtual item).
    std::wstring SelectedPath() const;
    // The selected folder's caption chain ("Desktop\My Computer\C:\windows").
    std::wstring CurrentChain() const;
    std::wstring CurrentFolder() const;   // "" for a virtual folder
    const std::vector<std::wstring>& History() const { return history_; }
    // Visible list items' names, in list order (for tests and the window).
    std::vector<std::wstring> ListedNames() const;

    ui::TreeGrid& Tree() { return *tree_; }
    ui::TreeGrid& List() { return *list_; }
    HWND LookIn() const;
    HWND FileNameBox() const;
    HWND BackButton() const;
    HWND UpButton() const;

    // Handles Enter in the look-in and file-name boxes; true when taken.
    bool HandleKey(const MSG& msg);

    // The list's view style (Details at first); the view-style menu and the
    // context menu's View offer Icons, List and Details.
    void SetViewStyle(DiskViewStyle style);
    DiskViewStyle ViewStyle() const { return viewStyle_; }
    HWND ViewButton() const;

    // Menu commands of the view-style and context menus.
    enum MenuCommand : UINT {
        kCmdRefresh = 100,
        kCmdViewIcons,
        kCmdViewList,
        kCmdViewDetails,
        kCmdProperties,
    };
    void BuildViewMenu(skin::SkinMenu& menu) const;
    // The list's context menu; `view` becomes its View submenu.
    void BuildContextMenu(skin::SkinMenu& menu, skin::SkinMenu& view) const;
    // Runs a chosen command; false when it failed or was unknown.
    bool RunMenuCommand(UINT command);
    // What Properties would start for the selected folder.
    DiskPropertiesLaunch PropertiesLaunch() const;

    // Renames the folder of a tree node on disk (as editing its caption does),
    // rewriting the history; false when the node is no plain folder or the
    // rename failed.
    bool RenameFolder(ui::NodeId node, const std::wstring& newName);
    // The tree node of a caption chain, expanding on the way (kNoNode if absent).
    ui::NodeId NodeOfChain(const std::wstring& chain);

    // Widths of the place bar and the list (they follow the folder tree).
    int PlaceBarWidth() const;
    int ListWidth() const;

    std::function<void()> OnSelectionChanged;   // the list's selection changed
    std::function<void()> OnFileChosen;         // a double click on an existing file

private:
    struct FolderNode;
    struct Item;
    enum class Kind { Desktop, Documents, Computer, Drive, Folder, File };

    void BuildTree();
    void AddFolderChildren(ui::NodeId node);
    FolderNode* NodeOf(ui::NodeId node) const;
    ui::NodeId FindChild(ui::NodeId parent, const std::wstring& caption);
    bool WalkChain(const std::wstring& chain);
    std::wstring ChainOf(ui::NodeId node) const;
    void FolderSelected();
    void ListDoubleClick(const ui::HitInfo& hit);
    void UpdateLookIn();
    void UpdateButtons();
    void LayoutParts();
    void PlaceMenu();
    void ViewMenu();
    void ListContextMenu(POINT screen);
    bool OpenTyped(const std::wstring& text);

    ui::TreeGrid* tree_ = nullptr;
    ui::TreeGrid* list_ = nullptr;
    ui::ComboBox* lookIn_ = nullptr;
    ui::ComboBox* filter_ = nullptr;
    ui::Edit* fileName_ = nullptr;
    skin::TMyFlatButton* back_ = nullptr;
    skin::TMyFlatButton* up_ = nullptr;
    skin::TMyFlatButton* treeToggle_ = nullptr;
    skin::TMyFlatButton* placeMore_ = nullptr;
    skin::TMyFlatButton* view_ = nullptr;
    std::vector<skin::TMyFlatButton*> places_;
    std::vector<HWND> labels_;
    std::vector<std::unique_ptr<FolderNode>> folders_;
    std::vector<Item> items_;
    std::vector<std::wstring> history_;
    ui::NodeId root_ = ui::kNoNode;
    ui::NodeId current_ = ui::kNoNode;
    std::wstring currentChain_;
    bool walkingBack_ = false;
    bool treeShown_ = false;
    DiskViewStyle viewStyle_ = DiskViewStyle::Details;
    int width_ = 0, height_ = 0;
};

}  // namespace kestrel
