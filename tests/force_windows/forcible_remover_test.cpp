// The forcible remover driven by real messages under Xvfb: drops, the Add
// button, the tool buttons, the Warm Prompt balloons, the question boxes and
// the passes on real files (a folder holding host-made links into a precious
// folder included).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../removal_windows/wizard_driver.h"
#include "core/helpers.h"
#include "core/identity.h"
#include "force/windows/forcible_remover.h"
#include "platform/files.h"
#include "platform/text.h"
#include "removal/windows/folder_tree.h"
#include "skin/balloon.h"
#include "test_support.h"

namespace kestrel {
namespace {

using advtest::BoxAnswer;
using advtest::Click;
using test::FileBytes;
using test::TempDir;
using test::WriteBytes;

// A link made by the host's own ln (Wine runs Unix programs), as a user's
// system would have one; on Windows a symbolic link.
bool MakeHostLink(const std::wstring& target, const std::wstring& link, bool folder) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    // Only Wine's kernel32 exports this function, so a null result means real Windows, where the
    // system call makes the link. That call takes the link first and the target second, the
    // reverse of this helper's order.
    auto unixName = reinterpret_cast<UnixName>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name"));
    if (!unixName)
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) != FALSE;
    char* t = unixName(target.c_str());
    char* l = unixName(link.c_str());
    if (!t || !l) return false;
    // The temporary folders have no blanks: no quoting to get past two parsers.
    std::wstring command = L"/bin/ln -s " + Utf8ToWide(t) + L" " + Utf8ToWide(l);
    // Wine allocates both names on the process heap, so they are freed there, and only after the
    // command line has taken its own copy of them.
    HeapFree(GetProcessHeap(), 0, t);
    HeapFree(GetProcessHeap(), 0, l);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // Wine's Z: drive stands for the Unix root, which is how ln is reached. CreateProcessW may
    // write into the command line, so it gets the string's own buffer and not a constant.
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot run ln: error " << GetLastError();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine hands a Unix program over and reports its end (with code 1) at
    // once: the link itself tells when it is done.
    for (int i = 0; i < 250; ++i) {
        WIN32_FIND_DATAW data;
        // FindFirstFileW reads the folder's entry for the link and does not have to open what the
        // link points to, so it can tell as soon as the name exists.
        HANDLE found = FindFirstFileW(link.c_str(), &data);
        if (found != INVALID_HANDLE_VALUE) {
            FindClose(found);
            return true;
        }
        // 250 rounds of 20 ms give ln about five seconds before the helper reports a failure.
        Sleep(20);
    }
    ADD_FAILURE() << "ln made no link: " << WideToUtf8(command);
    return false;
}

// Gives each test a new, shown remover window with its own backup folder. Tests act on it through
// real messages, which are handled on the test's own thread, so by the time a sent message returns
// its effects can be checked. A message box opened on the way holds up that return, so the
// BoxAnswer that will close it has to exist before the click or drop.
class ForcibleRemoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectProduct(kMainProductName);
        // The backup folder is set before the window is created, so no pass of a test can run
        // without it.
        w.BackupFolder = sets.path();
        ASSERT_TRUE(w.CreateRemover());
        w.Show();
        ui::PumpMessages();
    }
    void TearDown() override {
        // The balloon is looked up through a global function and not through the window, so one
        // left standing could be taken for a balloon of the next test.
        if (auto* balloon = skin::CurrentBalloon()) balloon->BeginFadeOut();
        ui::PumpMessages();
    }
    // Walks only the siblings on the top level, where kNoNode stands for the parent of the first
    // row. Rows of opened folders are left out, so the result is what was added, in row order.
    std::vector<std::wstring> TopPaths(int list) {
        std::vector<std::wstring> paths;
        ui::TreeGrid& grid = w.List(list);
        for (ui::NodeId n = grid.FirstChild(ui::kNoNode); n != ui::kNoNode; n = grid.NextSibling(n))
            paths.push_back(FolderRecord(grid, n)->ItemPath);
        return paths;
    }
    void Drop(int list, const std::vector<std::wstring>& files) {
        // SendMessageW returns only after the window has dealt with the drop, including any notice
        // box it shows, so callers can read the list right afterwards.
        SendMessageW(w.List(list).hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(advtest::MakeDrop(files)), 0);
    }
    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the folder must outlast the window that has its path.
    TempDir sets;   // the backup sets of the test's passes, never beside the test program
    Tfrm_ForcibleRemover w;
};

TEST_F(ForcibleRemoverTest, ToolButtonsSwitchPagesAndTheActionButtons) {
    EXPECT_EQ(w.Page(), kPageDeleter);
    EXPECT_EQ(w.MainButtonCaption(), L"Force Delete");
    EXPECT_TRUE(w.DeleteButtonVisible());
    struct Step {
        int tag;
        const wchar_t* caption;
        bool deleteVisible;
    } steps[] = {{kPageShredder, L"Shred", false}, {kPageMover, L"Move", false}, {kPageDeleter, L"Force Delete", true}};
    // The last step goes back to the deleter page, so the delete button is seen to come back as
    // well as to go. The mover page has a panel of its own in place of a list, hence the choice in
    // the visibility check.
    for (const Step& s : steps) {
        Click(w.ToolButton(s.tag));
        EXPECT_EQ(w.Page(), s.tag);
        EXPECT_EQ(w.MainButtonCaption(), s.caption);
        EXPECT_EQ(w.DeleteButtonVisible(), s.deleteVisible);
        EXPECT_TRUE(IsWindowVisible(s.tag == kPageMover ? w.MoverPanel() : w.List(s.tag).hwnd()));
    }
}

// A mover page that says a move runs: switching pages and closing are refused.
class BusyMover : public IMoverPage {
public:
    // A plain child window is enough for the page. Its parent is the panel the remover passes in,
    // which the test checks with GetParent.
    HWND Create(HWND parent) override {
        page = CreateWindowExW(0, L"STATIC", L"mover", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr, nullptr,
                               nullptr);
        return page;
    }
    void Layout(RECT bounds) override { laidOut = bounds; }
    // The test sets this flag by hand, so it decides when the remover believes a move is running
    // without moving a file.
    bool Moving() const override { return moving; }
    void StartMove() override { ++starts; }
    HWND page = nullptr;
    RECT laidOut{};
    bool moving = false;
    int starts = 0;
};

TEST_F(ForcibleRemoverTest, WhileAMoveRunsPagesStayAndTheWindowDoesNotClose) {
    BusyMover mover;
    // Setting the page has to create its window and lay it out at once: both are checked before
    // the page is ever switched to.
    w.SetMoverPage(&mover);
    EXPECT_EQ(GetParent(mover.page), w.MoverPanel());
    EXPECT_GT(mover.laidOut.right, 0);
    Click(w.ToolButton(kPageMover));
    Click(w.MainButton());
    // On the mover page the main button calls StartMove, and exactly once for one click.
    EXPECT_EQ(mover.starts, 1);
    // The mover's message reaches its page.
    std::atomic<int> seen{0};
    // The window procedure below must be a lambda without captures to become a plain function
    // pointer, so it finds the counter through the window's user data. That is set first, before
    // the procedure can receive a message.
    SetWindowLongPtrW(mover.page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
    static WNDPROC old = nullptr;
    // The old procedure is kept in a static, which a lambda can use without capturing it. Messages
    // other than the mover's go on to it, so the STATIC control keeps working.
    old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        mover.page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == kMoverMessage) {
                reinterpret_cast<std::atomic<int>*>(GetWindowLongPtrW(h, GWLP_USERDATA))->store(static_cast<int>(wp));
                return 7;
            }
            return CallWindowProcW(old, h, m, wp, lp);
        })));
    // The message goes to the main window, not to the page. The 42 shows that wParam was passed on
    // unchanged, and the 7 that the page's own result came back to the sender.
    EXPECT_EQ(SendMessageW(w.hwnd(), kMoverMessage, 42, 0), 7);
    EXPECT_EQ(seen.load(), 42);

    mover.moving = true;
    Click(w.ToolButton(kPageDeleter));
    EXPECT_EQ(w.Page(), kPageMover);
    // WM_CLOSE is sent and not posted, so the refusal has already happened when IsWindow asks.
    SendMessageW(w.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(w.hwnd()));
    mover.moving = false;
    // The same click that was refused above now works, which ties the refusal to the Moving flag
    // alone.
    Click(w.ToolButton(kPageDeleter));
    EXPECT_EQ(w.Page(), kPageDeleter);
}

TEST_F(ForcibleRemoverTest, DroppingADriveRootShowsTheNoticeAndAddsOnlyTheOtherPathsOnce) {
    TempDir dir;
    const std::wstring folder = dir / L"Dropped";
    ASSERT_TRUE(CreateFolderTree(folder));
    // Must exist before the drop, because the drop does not return while the notice is open. Its
    // Texts hold the box's caption too, marked with "caption:".
    BoxAnswer answer(BoxAnswer::How::Enter);
    Drop(kPageDeleter, {L"C:\\", folder});
    const std::wstring texts = answer.Texts();
    EXPECT_NE(texts.find(kWholeDiskRefusal), std::wstring::npos) << texts;
    EXPECT_NE(texts.find(L"caption:Notice"), std::wstring::npos) << texts;
    // The refused root does not spoil the rest of the drop: the folder named after it is still
    // added.
    EXPECT_EQ(TopPaths(kPageDeleter), std::vector<std::wstring>{folder});
    // The same path again, in other letters: still one row.
    std::wstring upper = folder;
    for (auto& c : upper) c = towupper(c);
    Drop(kPageDeleter, {upper});
    EXPECT_EQ(TopPaths(kPageDeleter).size(), 1u);
    // Each page keeps its own list, so what is dropped on the deleter must not show on the
    // shredder.
    EXPECT_TRUE(TopPaths(kPageShredder).empty());
}

TEST_F(ForcibleRemoverTest, ForceDeleteOnAnEmptyListShowsTheWarmPromptWhoseClickPressesAdd) {
    TempDir dir;
    const std::wstring file = dir / L"picked.txt";
    ASSERT_TRUE(WriteBytes(file, "x"));
    int picks = 0;
    // Takes the place of the file dialog, so that pressing Add returns a known file at once and
    // can be counted.
    w.PickFiles = [&] {
        ++picks;
        return std::vector<std::wstring>{file};
    };
    // No BoxAnswer is set up in this test: with nothing to delete, both presses of the main button
    // have to end in a balloon and never reach the question box.
    Click(w.MainButton());
    skin::Tfrm_AlphaToolTips* balloon = skin::CurrentBalloon();
    ASSERT_NE(balloon, nullptr);
    EXPECT_EQ(balloon->Title(), L"Warm Prompt");
    EXPECT_EQ(balloon->Body(),
              L"You haven't added any files or folders to be deleted, please use the below button that says \"Add\" "
              L"to add files and folders you want to delete and try again.");
    RECT add{};
    GetWindowRect(w.AddButton(kPageDeleter), &add);
    EXPECT_EQ(balloon->AnchorX, add.left);
    // The balloon is placed from the Add button's top left corner in screen coordinates.
    // Vertically that is 110 pixels higher: a button at 500 gives 500 + 15 - 125 = 390.
    EXPECT_EQ(balloon->AnchorY, add.top + 15 - (105 + 20));
    Click(balloon->hwnd());
    // A click on the balloon has to do what the Add button does: one pick, and the picked file in
    // the list.
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(TopPaths(kPageDeleter), std::vector<std::wstring>{file});

    // Nothing ticked: the second prompt, at the list.
    w.List(kPageDeleter).SetCheckState(w.List(kPageDeleter).First(), ui::CheckState::Unchecked);
    Click(w.MainButton());
    balloon = skin::CurrentBalloon();
    ASSERT_NE(balloon, nullptr);
    EXPECT_EQ(balloon->Body(),
              L"Before delete can be carried out, you need to check some files or folders you wish to delete from "
              L"below list.");
    EXPECT_TRUE(FileExists(file));
}

TEST_F(ForcibleRemoverTest, ForceDeleteEmptiesANestedFolderAndLeavesThePreciousFilesBehindItsLinks) {
    TempDir dir;
    // Lies beside the victim folder and not in it, so the only way to it from there is through the
    // two links made below, one to the folder and one to a file.
    const std::wstring precious = dir / L"Precious";
    ASSERT_TRUE(WriteBytes(precious + L"\\keep.txt", "precious"));
    ASSERT_TRUE(WriteBytes(precious + L"\\inner\\deep.txt", "deep"));
    const std::wstring victim = dir / L"Victim";
    ASSERT_TRUE(WriteBytes(victim + L"\\a.txt", "a"));
    ASSERT_TRUE(WriteBytes(victim + L"\\one\\two\\three\\b.txt", "b"));
    ASSERT_TRUE(WriteBytes(victim + L"\\one\\ro.txt", "ro"));
    // A read-only file cannot be deleted until the attribute is cleared, so this checks that the
    // pass does so below the top folder too.
    ASSERT_TRUE(SetFileAttributesW((victim + L"\\one\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MakeHostLink(precious, victim + L"\\one\\dirlink", true));
    ASSERT_TRUE(MakeHostLink(precious + L"\\keep.txt", victim + L"\\filelink.txt", false));

    ASSERT_TRUE(w.AddPathToList(kPageDeleter, victim));
    ui::TreeGrid& list = w.List(kPageDeleter);
    // The folder opens; its link child never does.
    const ui::NodeId top = list.First();
    list.Expand(top, true);
    const ui::NodeId one = advtest::FindRow(list, L"one");
    ASSERT_NE(one, ui::kNoNode);
    list.Expand(one, true);
    const ui::NodeId link = advtest::FindRow(list, L"dirlink");
    ASSERT_NE(link, ui::kNoNode);
    EXPECT_FALSE(list.HasChildren(link));
    // Asks for the opening even though the row claims no children, so that a list which would read
    // the link's target on demand is caught as well.
    list.Expand(link, true);
    EXPECT_EQ(list.ChildCount(link), 0u);

    BoxAnswer yes(BoxAnswer::How::Yes);
    Click(w.MainButton());
    const std::wstring texts = yes.Texts();
    EXPECT_NE(texts.find(L"Sure you want to delete all selected files, folders(including all their subfiles) forcibly?"),
              std::wstring::npos)
        << texts;

    // A pass that followed the folder link would have emptied Precious. The contents are compared,
    // not just the names, so a file that was cut short would show too.
    EXPECT_EQ(FileBytes(precious + L"\\keep.txt"), "precious");
    EXPECT_EQ(FileBytes(precious + L"\\inner\\deep.txt"), "deep");
    EXPECT_FALSE(PathExists(victim + L"\\a.txt"));
    EXPECT_FALSE(PathExists(victim + L"\\one\\two"));
    EXPECT_FALSE(PathExists(victim + L"\\one\\ro.txt"));
    // Where the system cannot remove a link without reaching its target
    // (Wine), the link stays and its row says why; elsewhere it goes.
    const bool linkStayed = GetFileAttributesW((victim + L"\\one\\dirlink").c_str()) != INVALID_FILE_ATTRIBUTES;
    // The row is fetched anew after the pass. It is there in both outcomes, since a deleted item
    // keeps its row, with its result, until something is added.
    const ui::NodeId topAfter = list.First();
    if (linkStayed) {
        EXPECT_TRUE(PathExists(victim));
        // One kept link is enough to keep the whole chain above it: dirlink keeps one, and one
        // keeps Victim, since a folder goes only when it is empty.
        EXPECT_EQ(w.RowStatus(kPageDeleter, topAfter), L"Kept: still holds kept items");
        list.Expand(topAfter, true);
        const ui::NodeId fileLink = advtest::FindRow(list, L"filelink.txt");
        ASSERT_NE(fileLink, ui::kNoNode) << "what stayed shows below the folder";
        EXPECT_EQ(w.RowStatus(kPageDeleter, fileLink), L"Kept: a link");
        // The reopened folder must show what is on the disk now, so the deleted file has no row
        // any more.
        EXPECT_EQ(advtest::FindRow(list, L"a.txt"), ui::kNoNode);
    } else {
        EXPECT_FALSE(PathExists(victim));
        EXPECT_EQ(w.RowStatus(kPageDeleter, topAfter), L"Deleted");
    }
}

// A held file that can be read is copied into the set and goes at the next
// start; one that shares nothing cannot be backed up and stays, and says so.
TEST_F(ForcibleRemoverTest, AHeldFileIsPendingRestartOnlyWhenBackedUpAndADeletedFileRowGoesWithTheNextAdd) {
    TempDir dir;
    const std::wstring held = dir / L"held.dat";
    const std::wstring unshared = dir / L"unshared.dat";
    const std::wstring free = dir / L"free.dat";
    ASSERT_TRUE(WriteBytes(held, "held"));
    ASSERT_TRUE(WriteBytes(unshared, "unshared"));
    ASSERT_TRUE(WriteBytes(free, "free"));
    // Sharing reading lets the backup copy the file, while deleting it is refused as long as the
    // handle is open.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Sharing nothing makes every further open for reading fail, so no backup copy can be made and
    // the file must not be touched.
    HANDLE jealous = CreateFileW(unshared.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(jealous, INVALID_HANDLE_VALUE);
    w.AddPathToList(kPageDeleter, held);
    w.AddPathToList(kPageDeleter, unshared);
    w.AddPathToList(kPageDeleter, free);
    const ForceReport report = w.DeleteCheckedItems(true);
    // Both handles stay open through the whole pass and are closed before the checks: FileBytes
    // could not read the unshared file otherwise.
    CloseHandle(holder);
    CloseHandle(jealous);
    ui::TreeGrid& list = w.List(kPageDeleter);
    // The rows stand in the order in which the paths were added.
    const ui::NodeId heldRow = list.First(), unsharedRow = list.NextSibling(heldRow),
                     freeRow = list.NextSibling(unsharedRow);
    EXPECT_EQ(w.RowStatus(kPageDeleter, heldRow), L"Pending restart");
    // Pending is not erased: the file is still on the disk, so its row must survive the next add,
    // unlike that of the deleted file.
    EXPECT_FALSE(FolderRecord(list, heldRow)->Erased);
    EXPECT_EQ(w.RowStatus(kPageDeleter, unsharedRow), L"Kept: backup failed");
    EXPECT_EQ(FileBytes(unshared), "unshared");
    EXPECT_EQ(w.RowStatus(kPageDeleter, freeRow), L"Deleted");
    EXPECT_EQ(report.Totals().pending, 1u);
    ASSERT_FALSE(w.LastBackupSet().empty());
    EXPECT_EQ(FileBytes(w.LastBackupSet() + L"\\held.dat"), "held");
    // The file that could be deleted at once was copied into the set too: the backup is not only
    // for files in use.
    EXPECT_EQ(FileBytes(w.LastBackupSet() + L"\\free.dat"), "free");
    EXPECT_EQ(w.StatusText(), L"Backup set: " + w.LastBackupSet());

    // This path was never created, and it still gets a row. Adding it drops the row of the deleted
    // file and leaves the two others in their order.
    w.AddPathToList(kPageDeleter, dir / L"another");
    EXPECT_EQ(TopPaths(kPageDeleter), (std::vector<std::wstring>{held, unshared, dir / L"another"}));
}

TEST_F(ForcibleRemoverTest, ShredPageOverwritesTheTickedFilesAtTheChosenLevel) {
    TempDir dir;
    const std::wstring file = dir / L"secret.txt";
    const std::wstring second = dir / L"second.txt";
    ASSERT_TRUE(WriteBytes(file, std::string(5000, 'S')));
    // The second name keeps the data reachable after the shredder has deleted the first, so the
    // overwriting itself can be checked.
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), file.c_str(), nullptr));
    Click(w.ToolButton(kPageShredder));
    Drop(kPageShredder, {file});
    // Quick leaves a result that can be foretold, nothing but zeros, so the second name can be
    // compared byte for byte.
    w.SelectShredLevel(ShredLevel::Quick);
    BoxAnswer yes(BoxAnswer::How::Yes);
    Click(w.MainButton());
    EXPECT_NE(yes.Texts().find(L"Sure you want to shred all selected files"), std::wstring::npos);
    EXPECT_FALSE(PathExists(file));
    EXPECT_EQ(FileBytes(second), std::string(5000, '\0'));
    EXPECT_EQ(w.RowStatus(kPageShredder, w.List(kPageShredder).First()), L"Deleted");
}

}  // namespace
}  // namespace kestrel
