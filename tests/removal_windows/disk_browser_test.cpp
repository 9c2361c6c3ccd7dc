// The Disk Files browser's menus, Properties, the folder rename in the tree and
// the layout that follows the folder tree, with real windows and folders.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "core/identity.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/text.h"
#include "removal/windows/advanced_uninstaller.h"
#include "removal/windows/disk_browser.h"
#include "skin/menu.h"
#include "test_support.h"
#include "wizard_driver.h"

using namespace kestrel;
using namespace advtest;
using kestrel::test::TempDir;

namespace {

// Narrow UTF-8 text for the trace and failure messages below, which would otherwise have to stream
// wide strings.
std::string N(const std::wstring& text) { return WideToUtf8(text); }

// A copy of what one menu item shows and does, so that the checks can index items by position and
// compare plain values.
struct MenuEntry {
    UINT id;
    std::wstring caption;
    bool enabled;
    bool checked;
    bool submenu;
};

// Walks the menu by position and returns one entry per item it can read. An item whose information
// cannot be read is skipped, so the number of entries has to be checked before an index is taken
// as a menu position.
std::vector<MenuEntry> ReadMenu(HMENU menu) {
    std::vector<MenuEntry> entries;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        MENUITEMINFOW info{};
        // GetMenuItemInfoW looks at cbSize to know which structure it was given, so it is set
        // before the call.
        info.cbSize = sizeof(info);
        info.fMask = MIIM_DATA | MIIM_STATE | MIIM_ID | MIIM_SUBMENU;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        // The caption is taken from the SkinMenuItem that the item data points to, not from the
        // menu's own text. An item without data becomes "?", which no expected caption matches.
        const auto* item = reinterpret_cast<const skin::SkinMenuItem*>(info.dwItemData);
        entries.push_back({info.wID, item ? item->caption : L"?", !(info.fState & MFS_DISABLED),
                           (info.fState & MFS_CHECKED) != 0, info.hSubMenu != nullptr});
    }
    return entries;
}

// Gives a child's rectangle in its parent's client coordinates, the system in which the place bar,
// tree and list can be compared. GetWindowRect answers in screen coordinates; passing 2 to
// MapWindowPoints converts the RECT as two corner points.
RECT ChildRect(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Opens the real wizard on its Disk Files page for each test. Settings and backups go below the
// test's own temporary folder, so the tests neither read nor change those of the user.
class DiskBrowserTest : public ::testing::Test {
protected:
    // The options have to be complete before CreateWizard receives them, and the window is shown
    // and its messages pumped before the button is clicked. If the wizard cannot be created, the
    // ASSERT ends SetUp and gtest skips the test body.
    void SetUp() override {
        SelectProduct(kMainProductName);
        InitPathTables();
        options_ = AdvancedUninstallerOptions::Default();
        options_.settingsFile = temp_ / L"Set.ini";
        options_.backupDir = temp_ / L"Backups";
        window_ = std::make_unique<Tfrm_AdvancedUninstaller>();
        ASSERT_TRUE(window_->CreateWizard(options_));
        window_->Show();
        ui::PumpMessages();
        Click(window_->SelectionButton(kSelDiskFiles));
    }
    TDiskBrowser& Disk() { return window_->DiskFiles(); }
    // Members are destroyed in reverse order, so the window goes first, while the options and the
    // temporary folder still exist.
    TempDir temp_;
    AdvancedUninstallerOptions options_;
    std::unique_ptr<Tfrm_AdvancedUninstaller> window_;
};

// RenameInHistory needs no window, so it is checked on plain lists. A match ignores letter case
// but must end at a whole folder name: a bare prefix test would turn Tools2 into Gear2. The
// matched part is written anew from the old chain and only the rest is kept, so "desktop\my
// computer\c:\TOOLS\bin" becomes "Desktop\My Computer\C:\Gear\bin". The order and number of
// entries stay the same.
TEST(DiskBrowserHistory, RenameRewritesTheFolderAndWhatLiesBelowItOnly) {
    const std::wstring old = L"Desktop\\My Computer\\C:\\Tools";
    const std::vector<std::wstring> history = {
        L"Desktop\\My Computer\\C:\\Tools",          // the folder itself
        L"desktop\\my computer\\c:\\TOOLS\\bin",     // below it, other letter case
        L"Desktop\\My Computer\\C:\\Tools2",         // a sibling that merely starts alike
        L"Desktop\\My Computer\\C:",                 // above it
        L"Desktop\\My Computer\\D:\\Tools",          // the same name elsewhere
    };
    const std::vector<std::wstring> expected = {
        L"Desktop\\My Computer\\C:\\Gear",
        L"Desktop\\My Computer\\C:\\Gear\\bin",
        L"Desktop\\My Computer\\C:\\Tools2",
        L"Desktop\\My Computer\\C:",
        L"Desktop\\My Computer\\D:\\Tools",
    };
    EXPECT_EQ(RenameInHistory(history, old, L"Gear"), expected);
}

TEST(DiskBrowserProperties, RootGivesDisplaySettingsFoldersTheShellVerbControlPanelNothing) {
    struct Case {
        bool root;
        std::wstring path;
        DiskPropertiesLaunch launch;
    };
    // The root flag decides before the path does: the first case has an ordinary folder path and
    // still gets the display settings. The fifth case shows that the Control Panel is recognised
    // in lower case and also as the start of a longer path. An empty launch means there is nothing
    // to open.
    const Case cases[] = {
        {true, L"C:\\users\\me\\Desktop", {L"rundll32.exe", L"shell32.dll,Control_RunDLL desk.cpl", L""}},
        {false, L"C:\\Tools", {L"C:\\Tools", L"", L"properties"}},
        {false, L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
         {L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", L"", L"properties"}},
        {false, L"::{21EC2020-3AEA-1069-A2DD-08002B30309D}", {}},
        {false, L"::{21ec2020-3aea-1069-a2dd-08002b30309d}\\Fonts", {}},
        {false, L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.path));
        const DiskPropertiesLaunch got = DiskPropertiesFor(c.root, c.path);
        EXPECT_EQ(got.file, c.launch.file);
        EXPECT_EQ(got.parameters, c.launch.parameters);
        EXPECT_EQ(got.verb, c.launch.verb);
    }
}

// Starts on the desktop, goes to the temporary folder, takes the list through List, Icons and back
// to Details, and ends at My Computer. The steps build on each other, so their order matters.
TEST_F(DiskBrowserTest, MenusOfferTheViewStylesAndTheirCommandsChangeTheList) {
    TDiskBrowser& disk = Disk();
    skin::SkinMenu menu, view;
    disk.BuildContextMenu(menu, view);
    const std::vector<MenuEntry> entries = ReadMenu(menu.handle());
    // A fatal check, because the lines below index four entries.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].caption, L"R&efresh");
    EXPECT_EQ(entries[1].caption, L"&View");
    EXPECT_TRUE(entries[1].submenu);
    EXPECT_EQ(entries[2].caption, L"-");
    EXPECT_EQ(entries[3].caption, L"P&roperties");
    EXPECT_TRUE(entries[3].enabled) << "the desktop has display settings";

    const std::vector<MenuEntry> styles = ReadMenu(view.handle());
    ASSERT_EQ(styles.size(), 3u) << "no Thumbnails, no Titles";
    EXPECT_EQ(styles[0].caption, L"Ico&ns");
    EXPECT_EQ(styles[1].caption, L"L&ist");
    EXPECT_EQ(styles[2].caption, L"&Details");
    EXPECT_TRUE(styles[2].checked) << "the list starts in Details";

    // Written before the folder is opened, so that the first listing already holds it.
    ASSERT_TRUE(test::WriteTextFile(temp_ / L"app.exe", L"x"));
    TypeAndEnter(disk.LookIn(), temp_.path());
    ASSERT_TRUE(SamePath(disk.CurrentFolder(), temp_.path()));
    // The listing in Details, kept for comparison: a change of view may alter columns and row
    // heights but not the items or their order.
    const std::vector<std::wstring> names = disk.ListedNames();

    ASSERT_TRUE(disk.RunMenuCommand(TDiskBrowser::kCmdViewList));
    EXPECT_EQ(disk.ViewStyle(), DiskViewStyle::List);
    EXPECT_EQ(disk.List().ColumnCount(), 1);
    EXPECT_FALSE(disk.List().Options().headerVisible);
    EXPECT_EQ(disk.ListedNames(), names) << "a new view lists the same items";

    ASSERT_TRUE(disk.RunMenuCommand(TDiskBrowser::kCmdViewIcons));
    EXPECT_EQ(disk.List().ImageList(), ui::SystemImageList(ui::SystemImageSize::Large));
    const ui::NodeId app = FindRow(disk.List(), L"app.exe");
    ASSERT_NE(app, ui::kNoNode);
    EXPECT_GT(disk.List().NodeHeightOf(app), 30) << "large icons need tall rows";

    ASSERT_TRUE(disk.RunMenuCommand(TDiskBrowser::kCmdViewDetails));
    EXPECT_EQ(disk.List().ColumnCount(), 3);
    EXPECT_TRUE(disk.List().Options().headerVisible);
    EXPECT_EQ(disk.List().NodeText(FindRow(disk.List(), L"app.exe"), 2), L"EXE File");
    // The menu is built afresh because the first one dates from before the view changes. After the
    // detour through List and Icons the mark must be back on Details alone of the two items
    // checked.
    skin::SkinMenu again;
    disk.BuildViewMenu(again);
    EXPECT_TRUE(ReadMenu(again.handle())[2].checked);
    EXPECT_FALSE(ReadMenu(again.handle())[0].checked);

    // Refresh shows a file made after the folder was listed.
    ASSERT_TRUE(test::WriteTextFile(temp_ / L"late.exe", L"x"));
    // The file must be absent here, or finding it after the command would not prove that Refresh
    // read the folder again.
    EXPECT_EQ(FindRow(disk.List(), L"late.exe"), ui::kNoNode);
    ASSERT_TRUE(disk.RunMenuCommand(TDiskBrowser::kCmdRefresh));
    EXPECT_NE(FindRow(disk.List(), L"late.exe"), ui::kNoNode);

    // Properties follows the selected folder.
    const DiskPropertiesLaunch launch = disk.PropertiesLaunch();
    EXPECT_TRUE(SamePath(launch.file, temp_.path())) << N(launch.file);
    EXPECT_EQ(launch.verb, L"properties");
    // Going to the drive and then Up reaches My Computer. It has no file system path, so
    // Properties gets its shell name, the "::{...}" form, instead.
    TypeAndEnter(disk.FileNameBox(), L"C:");
    Click(disk.UpButton());
    EXPECT_EQ(disk.CurrentChain(), L"Desktop\\My Computer");
    EXPECT_EQ(disk.PropertiesLaunch().file, L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
}

// The place bar and the list share a fixed width of 480: 155 + 325 with the tree and 85 + 395
// without it. With the gap of 4 the list starts at 159 or 89 and ends at 484 both times, so only
// the border between the two moves.
TEST_F(DiskBrowserTest, FolderTreeWidensThePlaceBarAndNarrowsTheList) {
    TDiskBrowser& disk = Disk();
    struct Case {
        bool tree;
        int place;
        int list;
    };
    // Showing comes before hiding, so the second pass also proves that the narrow layout is
    // restored.
    for (const Case& c : {Case{true, 155, 325}, Case{false, 85, 395}}) {
        SCOPED_TRACE(c.tree);
        disk.ShowTree(c.tree);
        const RECT list = ChildRect(disk.List().hwnd());
        EXPECT_EQ(list.right - list.left, c.list);
        EXPECT_EQ(list.left, c.place + 4) << "the list moves with the place bar";
        EXPECT_EQ(disk.PlaceBarWidth(), c.place);
        EXPECT_EQ(IsWindowVisible(disk.Tree().hwnd()) != FALSE, c.tree);
        if (c.tree) {
            const RECT tree = ChildRect(disk.Tree().hwnd());
            EXPECT_EQ(tree.right - tree.left, c.place);
            EXPECT_LE(tree.right, list.left) << "the tree does not cover the list";
        }
    }
}

// Tools2 is there to catch a rename that goes by the start of the name, and bin to catch one that
// forgets the folders below.
TEST_F(DiskBrowserTest, RenamingAFolderInTheTreeRenamesItOnDiskAndRewritesTheHistory) {
    ASSERT_TRUE(test::WriteTextFile(temp_ / L"Tools\\bin\\run.exe", L"x"));
    ASSERT_TRUE(CreateFolderTree(temp_ / L"Tools2"));
    TDiskBrowser& disk = Disk();
    disk.ShowTree(true);
    ui::PumpMessages();
    // The visits go to bin, then Tools2, then Tools. The history holds the places left behind, not
    // the current one, so it ends in bin, Tools2 while Tools is the selected folder that gets
    // renamed.
    TypeAndEnter(disk.LookIn(), temp_ / L"Tools\\bin");
    const std::wstring binChain = disk.CurrentChain();
    TypeAndEnter(disk.LookIn(), temp_ / L"Tools2");
    const std::wstring siblingChain = disk.CurrentChain();
    TypeAndEnter(disk.LookIn(), temp_ / L"Tools");
    const std::wstring toolsChain = disk.CurrentChain();
    ASSERT_TRUE(SamePath(disk.CurrentFolder(), temp_ / L"Tools"));

    // F2 on the selected folder, a new name, Enter: as the user renames it.
    const ui::NodeId tools = disk.NodeOfChain(toolsChain);
    ASSERT_NE(tools, ui::kNoNode);
    disk.Tree().ScrollIntoView(tools);
    // Sent straight to the tree's window, so the test does not depend on which window has the
    // keyboard focus.
    SendMessageW(disk.Tree().hwnd(), WM_KEYDOWN, VK_F2, 0);
    ASSERT_TRUE(disk.Tree().IsEditing());
    SetWindowTextW(disk.Tree().Editor(), L"Gear");
    SendMessageW(disk.Tree().Editor(), WM_KEYDOWN, VK_RETURN, 0);
    ui::PumpMessages();
    EXPECT_FALSE(disk.Tree().IsEditing());

    EXPECT_TRUE(DirectoryExists(temp_ / L"Gear\\bin"));
    EXPECT_FALSE(DirectoryExists(temp_ / L"Tools"));
    EXPECT_TRUE(SamePath(disk.CurrentFolder(), temp_ / L"Gear")) << N(disk.CurrentFolder());
    // Keeps the last backslash, so a new name can be appended directly: "...\Temp\Tools" gives
    // "...\Temp\".
    const std::wstring parent = toolsChain.substr(0, toolsChain.rfind(L'\\') + 1);
    EXPECT_EQ(disk.CurrentChain(), parent + L"Gear");
    const std::vector<std::wstring>& history = disk.History();
    // Must hold before size() - 2 is used as an index, since the unsigned subtraction would wrap
    // around on a shorter history.
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], parent + L"Gear\\bin");
    EXPECT_EQ(history.back(), siblingChain) << "Tools2 only starts like Tools";

    // Back walks to the renamed folders, whose files are read again under the new name.
    Click(disk.BackButton());
    EXPECT_EQ(disk.CurrentChain(), siblingChain);
    Click(disk.BackButton());
    EXPECT_TRUE(SamePath(disk.CurrentFolder(), temp_ / L"Gear\\bin")) << N(disk.CurrentFolder());
    EXPECT_NE(FindRow(disk.List(), L"run.exe"), ui::kNoNode);

    // A drive cannot be renamed, nor a folder given a name with a path in it.
    const ui::NodeId drive = disk.NodeOfChain(L"Desktop\\My Computer\\C:");
    // Both refusals are reported by the return value alone. The folder must still be there under
    // its name afterwards.
    EXPECT_FALSE(disk.RenameFolder(drive, L"X"));
    EXPECT_FALSE(disk.RenameFolder(disk.NodeOfChain(parent + L"Gear"), L"a\\b"));
    EXPECT_TRUE(DirectoryExists(temp_ / L"Gear"));
}

}  // namespace
