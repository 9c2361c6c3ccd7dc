// The advanced uninstaller's pickers with real messages: the Disk Files
// browser (type filter, Enter in its boxes, Back, Up, Backspace), the program
// group tree on FolderNodeData, the window behind a toolbar button read out of
// the toolbar's process, and the cross-hair's pick of a window's process.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "core/identity.h"
#include "core/path_policy.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "removal/advanced_target.h"
#include "removal/windows/advanced_uninstaller.h"
#include "removal/windows/disk_browser.h"
#include "removal/windows/folder_tree.h"
#include "removal/windows/window_capture.h"
#include "scan/processes.h"
#include "test_support.h"
#include "wizard_driver.h"

using namespace kestrel;
using namespace advtest;
using kestrel::test::TempDir;

namespace {

std::string N(const std::wstring& text) { return WideToUtf8(text); }

// SetUp only prepares the options and leaves the window to Open, so that a test can first create
// files or change the options the wizard is given.
class PickersTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectProduct(kMainProductName);
        InitPathTables();
        options_ = AdvancedUninstallerOptions::Default();
        options_.settingsFile = temp_ / L"Set.ini";
        options_.backupDir = temp_ / L"Backups";
    }
    // Builds and shows a wizard from the current options_. It uses EXPECT because gtest's ASSERT
    // macros return without a value and cannot stand in a function that returns a reference. The
    // reference holds until window_ is reset or Open is called again.
    Tfrm_AdvancedUninstaller& Open() {
        window_ = std::make_unique<Tfrm_AdvancedUninstaller>();
        EXPECT_TRUE(window_->CreateWizard(options_));
        window_->Show();
        ui::PumpMessages();
        return *window_;
    }
    TempDir temp_;
    AdvancedUninstallerOptions options_;
    std::unique_ptr<Tfrm_AdvancedUninstaller> window_;
};

// The names cover the edges of matching by extension: c.DLL needs a comparison that ignores case,
// f.ex is only the start of an extension, g.exe.old has a known one that is not the last, and
// noext has none. The last three may appear under filter 3 alone.
TEST_F(PickersTest, DiskFilesFilterListsFoldersAndTheMatchingFilesOnly) {
    for (const wchar_t* name : {L"a.lnk", L"b.exe", L"c.DLL", L"d.ocx", L"e.txt", L"noext", L"f.ex", L"g.exe.old"})
        ASSERT_TRUE(test::WriteTextFile(temp_ / name, L"x"));
    ASSERT_TRUE(CreateFolderTree(temp_ / L"sub"));
    Tfrm_AdvancedUninstaller& w = Open();
    Click(w.SelectionButton(kSelDiskFiles));
    TypeAndEnter(w.DiskFiles().LookIn(), temp_.path());
    ASSERT_TRUE(SamePath(w.DiskFiles().CurrentFolder(), temp_.path()));
    // Read before the loop, which changes the filter.
    EXPECT_EQ(w.DiskFiles().FilterIndex(), kDefaultTypeFilter);
    struct Case {
        int filter;
        std::vector<std::wstring> names;
    };
    // Whole lists are compared, so order counts too: the folder comes first under each filter,
    // then the files by name. Filter 2 is the union of filters 0 and 1.
    const Case cases[] = {
        {0, {L"sub", L"a.lnk"}},
        {1, {L"sub", L"b.exe", L"c.DLL", L"d.ocx"}},
        {2, {L"sub", L"a.lnk", L"b.exe", L"c.DLL", L"d.ocx"}},
        {3, {L"sub", L"a.lnk", L"b.exe", L"c.DLL", L"d.ocx", L"e.txt", L"f.ex", L"g.exe.old", L"noext"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        w.DiskFiles().SetFilterIndex(c.filter);
        EXPECT_EQ(w.DiskFiles().ListedNames(), c.names);
    }
}

// Follows one path through the different ways to move about, with the folder checked after each
// step so that a failure shows which one went wrong.
TEST_F(PickersTest, DiskFilesEnterBackUpAndBackspaceWalkTheFolders) {
    ASSERT_TRUE(test::WriteTextFile(temp_ / L"sub\\inner\\tool.exe", L"x"));
    Tfrm_AdvancedUninstaller& w = Open();
    Click(w.SelectionButton(kSelDiskFiles));
    TDiskBrowser& disk = w.DiskFiles();
    EXPECT_FALSE(IsWindowEnabled(disk.UpButton())) << "the desktop is the root";

    // The bare drive name has to mean the root of the drive: the folder becomes "C:\", while the
    // chain keeps "C:" without the backslash.
    TypeAndEnter(disk.FileNameBox(), L"C:");
    EXPECT_EQ(disk.CurrentFolder(), L"C:\\");
    EXPECT_EQ(disk.CurrentChain(), L"Desktop\\My Computer\\C:");

    TypeAndEnter(disk.LookIn(), temp_.path());
    ASSERT_TRUE(SamePath(disk.CurrentFolder(), temp_.path()));
    const ui::NodeId sub = FindRow(disk.List(), L"sub");
    ASSERT_NE(sub, ui::kNoNode);
    ClickRow(disk.List(), sub, true);   // a double click opens a folder
    ASSERT_TRUE(SamePath(disk.CurrentFolder(), temp_ / L"sub"));
    SendMessageW(disk.List().hwnd(), WM_KEYDOWN, VK_BACK, 0);   // Backspace is Up
    EXPECT_TRUE(SamePath(disk.CurrentFolder(), temp_.path()));
    // Going up is itself a step in the history. The double click led to sub and Backspace to its
    // parent, so Back returns to sub rather than to the place before the first visit. Up then
    // leads to the parent again.
    Click(disk.BackButton());
    EXPECT_TRUE(SamePath(disk.CurrentFolder(), temp_ / L"sub")) << N(disk.CurrentFolder());
    Click(disk.UpButton());
    EXPECT_TRUE(SamePath(disk.CurrentFolder(), temp_.path()));

    // A file typed into the name box is selected in its folder, and Next comes alive.
    TypeAndEnter(disk.FileNameBox(), temp_ / L"sub\\inner\\tool.exe");
    EXPECT_TRUE(SamePath(disk.SelectedPath(), temp_ / L"sub\\inner\\tool.exe")) << N(disk.SelectedPath());
    EXPECT_TRUE(IsWindowEnabled(w.NextButton()));
}

// Uses the real Programs folder shared by all users, since that is where the tree has its root;
// writing there normally needs administrator rights.
TEST_F(PickersTest, ProgramGroupTreeShowsFoldersListsEntriesAndPicksAFile) {
    const std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Kestrel Group Test";
    ASSERT_TRUE(test::WriteTextFile(group + L"\\Tools\\Broken Tool.lnk", L"not a shortcut"));
    ASSERT_TRUE(test::WriteTextFile(group + L"\\readme.txt", L"x"));
    // Present on disk but expected in neither the list below nor its count: of the folder's three
    // entries only Tools and readme.txt are shown.
    ASSERT_TRUE(test::WriteTextFile(group + L"\\desktop.ini", L"[.ShellClassInfo]"));
    Tfrm_AdvancedUninstaller& w = Open();
    ui::TreeGrid& tree = w.GroupTree();
    ui::TreeGrid& list = w.GroupList();
    EXPECT_EQ(w.SelectionPageIndex(), kSelProgramGroup);
    EXPECT_EQ(w.SelectionTitle(), L"Select program that may locate in program group(in start menu)");

    const ui::NodeId root = tree.First();
    ASSERT_NE(root, ui::kNoNode);
    EXPECT_TRUE(SamePath(FolderRecord(tree, root)->ItemPath, SpecialFolder(CSIDL_COMMON_PROGRAMS)));
    ui::NodeId node = ui::kNoNode;
    // Other programs have groups here as well, so the test's own one is searched for by name among
    // the children of the root.
    for (ui::NodeId c = tree.FirstChild(root); c != ui::kNoNode; c = tree.NextSibling(c))
        if (tree.NodeText(c, 0) == L"Kestrel Group Test") node = c;
    ASSERT_NE(node, ui::kNoNode);
    EXPECT_TRUE(tree.HasChildren(node)) << "a folder with a subfolder is expandable";
    ClickRow(tree, node);
    std::vector<std::wstring> listed;
    for (ui::NodeId n = list.First(); n != ui::kNoNode; n = list.NextSibling(n)) listed.push_back(list.NodeText(n, 0));
    // Sorted because only the contents matter here. Plain wide string order puts capitals first,
    // 'T' (84) before 'r' (114), hence Tools before readme.txt.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"Tools", L"readme.txt"}));
    // Files have nodes in the tree too, but hidden ones: a node is visible exactly when its record
    // is not a file. Code that walks the children must therefore expect both kinds.
    for (ui::NodeId c = tree.FirstChild(node); c != ui::kNoNode; c = tree.NextSibling(c))
        EXPECT_EQ(tree.NodeVisible(c), !FolderRecord(tree, c)->IsFile) << N(tree.NodeText(c, 0));

    ClickRow(list, FindRow(list, L"Tools"), true);   // opens the folder in the tree
    const auto selected = tree.SelectedNodes();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(tree.NodeText(selected[0], 0), L"Tools");
    const ui::NodeId link = FindRow(list, L"Broken Tool.lnk");
    ASSERT_NE(link, ui::kNoNode);
    // The same double click that opened a folder now chooses the file and moves the wizard to the
    // confirm page, with the name taken without ".lnk".
    ClickRow(list, link, true);   // a file is the pick: Next
    ASSERT_EQ(w.Page(), kPageConfirm);
    EXPECT_EQ(w.Target().TargetName, L"Broken Tool");
    EXPECT_TRUE(SamePath(w.Target().ResolvedTarget, group + L"\\Tools\\Broken Tool.lnk"))
        << "an unresolvable shortcut stays the target";
    DeleteFolderTree(group);
}

// A toolbar in this (64-bit) process stands in for Explorer's: the window
// handle comes out of the button record through the remote-memory path.
TEST_F(PickersTest, ToolbarButtonGivesItsWindowThroughThe64BitRecordLayout) {
    // The toolbar's window class has to be registered before CreateWindowExW can use it.
    ui::InitCommonControlsOnce();
    ui::Window host;
    ui::WindowParams params;
    params.style = WS_POPUP | WS_VISIBLE;
    params.x = 100, params.y = 100, params.width = 400, params.height = 60;
    ASSERT_TRUE(host.Create(L"KestrelToolbarHost", params));
    HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | TBSTYLE_LIST, 0, 0, 400, 40,
                                   host.hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(toolbar);
    // Tells the toolbar which size of TBBUTTON the caller was built with; it has to come before
    // buttons are added.
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The record each button points to, with the window handle as its first field, which is where
    // the lookup expects it.
    struct TaskRecord {
        HWND window;
        void* rest;
    };
    // The first record holds a value other than null, so the null expected for button 0 cannot
    // come from an empty record.
    TaskRecord first{reinterpret_cast<HWND>(0x1234), nullptr}, second{host.hwnd(), nullptr};
    TBBUTTON buttons[2] = {};
    for (int i = 0; i < 2; ++i) {
        buttons[i].iBitmap = I_IMAGENONE;
        buttons[i].idCommand = 100 + i;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = BTNS_BUTTON | BTNS_SHOWTEXT;
        buttons[i].iString = reinterpret_cast<INT_PTR>(i ? L"Second" : L"First");
    }
    // The toolbar keeps just the address, so both records must stay alive until the last lookup;
    // as locals of the test they do.
    buttons[0].dwData = reinterpret_cast<DWORD_PTR>(&first);
    buttons[1].dwData = reinterpret_cast<DWORD_PTR>(&second);
    ASSERT_TRUE(SendMessageW(toolbar, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons)));
    ui::PumpMessages();
    // TB_GETITEMRECT answers in the toolbar's client coordinates, but the lookup takes a screen
    // point like the mouse position, hence the conversion.
    auto centre = [toolbar](int index) {
        RECT r{};
        SendMessageW(toolbar, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(toolbar, &p);
        return p;
    };
    EXPECT_EQ(WindowOfTaskbarButton(toolbar, centre(1)), host.hwnd());
    EXPECT_EQ(WindowOfTaskbarButton(toolbar, centre(0)), nullptr) << "index 0 is never used";
    // Far to the right of the last button, where the point hits none.
    POINT outside{centre(1).x + 300, centre(1).y};
    EXPECT_EQ(WindowOfTaskbarButton(toolbar, outside), nullptr);
    EXPECT_EQ(FindTaskbarToolbar(toolbar), nullptr) << "not the taskbar's toolbar";
}

// A 32-bit Explorer's records cannot be made here (no 32-bit code runs): only
// our reading of the 20-byte layout is checked.
TEST_F(PickersTest, ButtonRecordOf32BitExplorerIsReadAtOffset12OurSideOnly) {
    // False asks for the 32-bit layout. There two 4-byte integers, two state bytes and two
    // reserved bytes come before the data pointer, 4 + 4 + 2 + 2 = 12, and the pointer and the
    // string field fill the record up to 20 bytes.
    const ButtonRecordLayout layout = ButtonLayoutFor(false);
    // Filled with 0xEE so that a wrong offset or width shows: reading eight bytes at offset 12
    // would give 0xEEEEEEEE00ABCDEF instead of 0x00ABCDEF.
    std::vector<BYTE> record(20, 0xEE);
    const uint32_t pointer = 0x00ABCDEF;
    memcpy(record.data() + 12, &pointer, 4);
    EXPECT_EQ(ButtonDataPointer(record, layout), pointer);
    // The pointer takes bytes 12 to 15, so a record needs at least 16 bytes; 15 is one too few and
    // gives 0.
    EXPECT_EQ(ButtonDataPointer(std::vector<BYTE>(15, 0), layout), 0u) << "short record";
    std::vector<BYTE> data(8, 0);
    const uint32_t handle = 0x00020ABC;
    memcpy(data.data(), &handle, 4);
    // The 32-bit handle is widened without a sign to the size of a pointer here.
    EXPECT_EQ(WindowFromButtonData(data, layout), reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)));
}

// Runs the same release of the cross-hair twice, once with this process filtered out of the list
// and once with it as the sole entry.
TEST_F(PickersTest, CrossHairPicksOnlyTheProcessOfAListedWindow) {
    const DWORD self = GetCurrentProcessId();
    // This process left out of the list: a release over its window picks nothing.
    options_.processFilter = [self](const TProcessInfo& p) { return p.ProcessID != self; };
    {
        Tfrm_AdvancedUninstaller& w = Open();
        RECT r{};
        GetWindowRect(w.hwnd(), &r);
        // A screen point 40 pixels in from the left and 20 up from the bottom of the wizard's own
        // window. The refused pick must leave both the page and the selection page as they were.
        EXPECT_FALSE(w.PickWindowAt({r.left + 40, r.bottom - 20}));
        EXPECT_EQ(w.Page(), kPageSelFile);
        EXPECT_EQ(w.SelectionPageIndex(), kSelProgramGroup);
        // Ends the first wizard before the options change. Otherwise Open would construct the
        // second one while the first still existed.
        window_.reset();
    }
    // Listed (and not refused as the program's own exe here): the window's
    // process is chosen on the Process List page and Next is pressed.
    options_.processFilter = [self](const TProcessInfo& p) { return p.ProcessID == self; };
    options_.ownExe = temp_ / L"kestrel.exe";
    Tfrm_AdvancedUninstaller& w = Open();
    Click(w.SelectionButton(kSelProcessList));
    EXPECT_EQ(w.SelectionTitle(),
              L"Select program you wish to uninstall from running process list(if it is running)");
    // The count in the caption confirms that the filter left one process, so the first row below
    // has to be this one.
    ASSERT_EQ(w.ProcessList().Column(0).caption, L"Image Name  (1)");
    const ui::NodeId row = w.ProcessList().First();
    // The location column holds the folder without the file name, so the expected path is cut in
    // the same way.
    EXPECT_TRUE(SamePath(w.ProcessList().NodeText(row, kColLocation), ExtractFileDir(ExePath())));
    EXPECT_EQ(w.ProcessList().NodeText(row, kColProcessId), std::to_wstring(self));
    RECT r{};
    GetWindowRect(w.hwnd(), &r);
    EXPECT_TRUE(w.PickWindowAt({r.left + 40, r.bottom - 20}));
    EXPECT_EQ(w.Page(), kPageConfirm);
    EXPECT_EQ(w.SelectionPageIndex(), kSelProcessList);
    EXPECT_TRUE(SamePath(w.Target().TargetPath, ExePath()));
}
// Two wizards in turn share one settings file: the first saves the choice, the second has to start
// with it.
TEST_F(PickersTest, ScanLevelChoiceIsRememberedInSetIni) {
    {
        Tfrm_AdvancedUninstaller& w = Open();
        EXPECT_EQ(SendMessageW(w.ScanLevelButton(true), BM_GETCHECK, 0, 0), BST_CHECKED) << "Advanced at first";
        EXPECT_EQ(w.ChosenScanLevel(), ScanLevel::Advanced);
        SendMessageW(w.ScanLevelButton(false), BM_CLICK, 0, 0);
        // Read while the first window is still open, so the click itself must have saved the
        // level. Basic is stored as 0; the default of -1 tells a missing entry from it.
        EXPECT_EQ(ini::ReadInteger(options_.settingsFile, L"AdvancedUninstaller", L"ScanLevel", -1), 0);
        window_.reset();
    }
    Tfrm_AdvancedUninstaller& w = Open();
    EXPECT_EQ(SendMessageW(w.ScanLevelButton(false), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(w.ScanLevelButton(true), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(w.ChosenScanLevel(), ScanLevel::Basic);
}

}  // namespace
