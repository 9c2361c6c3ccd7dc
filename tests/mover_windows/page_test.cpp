// The mover's page and moving window hosted in a plain window of the test's
// own, driven with real messages (button clicks, the posted move request),
// on real files, a real record and a drive of the test's own. The junction
// goes through the stand-in except where Wine's refusal is the point.
#include <gtest/gtest.h>

#include "../mover/fixture.h"
#include "../mover/host.h"
#include "mover/windows/mover_page.h"
#include "test_support.h"
#include "ui/window.h"

namespace {

using namespace kestrel;
using namespace kestrel::mover;
using kestrel::test::Snapshot;

// Hosts a page in a real window and feeds it from the rig's own lists. Programs are added first
// and Open comes next; tests then select rows, start a move and pass through Continue and Finish.
// The page's callbacks point back into the rig, so the page must not outlive it.
struct PageRig {
    test::TempDir temp;
    test::TestDrive drive;
    test::SeamLinks seam;
    MoveStatus status;
    ui::Window host;
    std::unique_ptr<TMoverPage> page;
    // Text and caption of what would have been message boxes. A real box would wait for a user and
    // hang the test.
    std::vector<std::pair<std::wstring, std::wstring>> messages;
    std::vector<std::pair<std::wstring, std::wstring>> programs;   // name, folder

    // The host must be visible: IsWindowVisible on a child is true only when its parents are
    // visible too. Its size also sets the limits that the drag test runs into.
    PageRig() {
        ui::WindowParams p;
        p.title = L"Mover page test";
        p.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN;
        p.x = 0;
        p.y = 0;
        p.width = 900;
        p.height = 620;
        host.Create(L"KestrelMoverTestHost", p);
    }
    // The page goes before its host. Destroying a parent window destroys its children as well, so
    // in the other order the page would be torn down with its windows already gone.
    ~PageRig() {
        page.reset();
        host.Destroy();
    }
    // Puts the files on disk and notes the program for loadPrograms. It has to be called before
    // Open for the page to list the program when it opens.
    void AddProgram(const std::wstring& name) {
        programs.push_back({name, temp / name});
        test::BuildProgram(temp / name, WideToUtf8(name));
    }
    // Returns void because ASSERT_NE needs that. Passing null for links selects the real junction
    // call, as in the mover's own tests.
    void Open(LinkOps* links) {
        MoverPageSetup s;
        s.recordFile = temp / L"MovedAppList";
        const std::wstring root = drive.root();
        s.targetDrives = [root] { return std::vector<std::wstring>{root}; };
        s.links = links;
        s.status = &status;
        // Reads the rig's list at the time of the call, so whenever the page asks again it gets
        // the same installed programs. Whether one of them shows as installed or moved is for the
        // page to work out from the record.
        s.loadPrograms = [this](inventory::ProgramList& list) {
            for (const auto& [name, folder] : programs) {
                auto r = std::make_shared<inventory::tAG_UnInstData>();
                r->DisplayName = name;
                r->InstallLocation = folder + L"\\";
                r->Publisher = L"Kestrel Test";
                list.Add(name, r);
            }
            // Added to every page as a program that must not be offered; tests that count the
            // installed rows rely on it being left out.
            auto windows = std::make_shared<inventory::tAG_UnInstData>();
            windows->DisplayName = L"Inside Windows";
            windows->InstallLocation = WindowsFolder();
            list.Add(L"w", windows);
        };
        s.showMessage = [this](const std::wstring& text, const std::wstring& caption) {
            messages.push_back({text, caption});
        };
        page = std::make_unique<TMoverPage>(s);
        ASSERT_NE(page->Create(host.hwnd()), nullptr);
        page->Layout(host.ClientRect());
    }
    // Searches anew on each call, because the rows change when a move ends. kNoNode for a missing
    // program is a proper answer that tests use to show it has left the list.
    ui::NodeId InstalledNode(const std::wstring& name) {
        auto& list = page->InstalledList();
        for (ui::NodeId n = list.First(); n != ui::kNoNode; n = list.Next(n))
            if (page->RowOf(list, n)->DisplayName == name) return n;
        return ui::kNoNode;
    }
    // Drive rows stand in the same list and are not programs, so IsDriveRow has to be asked before
    // RowOf is used.
    ui::NodeId MovedNode(const std::wstring& name) {
        auto& list = page->MovedList();
        for (ui::NodeId n = list.First(); n != ui::kNoNode; n = list.Next(n))
            if (!page->IsDriveRow(n) && page->RowOf(list, n)->DisplayName == name) return n;
        return ui::kNoNode;
    }
    // Pumps messages while it waits, since the click, the posted move request and the window's
    // timers are handled on this thread. Sleeping here would keep the move from starting.
    bool WaitState(uint8_t state) {
        return ui::PumpUntil([&] { return status.MoveState.load() == state; }, 20000);
    }
    // Presses the first button of the waiting window and returns once the move has ended, whether
    // well or not; callers look at MoveErrorCode for that. The button's text is checked first, as
    // the same button later reads Cancel, Finish or Exit.
    void Continue() {
        ASSERT_NE(page->MovingWindow(), nullptr);
        EXPECT_EQ(page->MovingWindow()->FirstButton().Text(), L"Continue");
        page->MovingWindow()->FirstButton().Click();
        ASSERT_TRUE(WaitState(kMoveFinished));
        // The condition is never met, so this pumps for the full time. The window shows the final
        // text on its timer, and a test reading it straight after the state change could still see
        // the old one.
        ui::PumpUntil([] { return false; }, 150);   // one timer round
    }
    // Closes the window after a move; the caption is Finish after success and Exit after an error.
    // In both cases the status must be idle again and the page usable, or a second move could not
    // start.
    void Finish(const std::wstring& caption) {
        ASSERT_NE(page->MovingWindow(), nullptr);
        EXPECT_EQ(page->MovingWindow()->FirstButton().Text(), caption);
        page->MovingWindow()->FirstButton().Click();
        ASSERT_TRUE(ui::PumpUntil([&] { return page->MovingWindow() == nullptr; }, 5000));
        EXPECT_EQ(status.MoveState.load(), kMoveIdle);
        EXPECT_TRUE(page->InstalledList().Enabled());
    }
};

#define REQUIRE_DRIVE(rig) \
    if ((rig).drive.root().empty()) GTEST_SKIP() << "a test drive can only be made under Wine"

TEST(MoverPage, ListsMovableProgramsWithSizesAndTheDriveRows) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    rig.AddProgram(L"Demo Viewer");
    rig.Open(&rig.seam);
    TMoverPage& page = *rig.page;
    EXPECT_EQ(page.InstalledHeader(), L"Program(s) installed on (C:) disk");
    EXPECT_EQ(page.MovedHeader(), L"Disk(s) that contain program(s) moved from (C:) disk");
    // Three programs were loaded, the two added here and the one in the Windows folder.
    EXPECT_EQ(page.InstalledList().NodeCount(), 2u);   // the Windows folder's program is not offered
    // The drive has its row although nothing has been moved to it yet.
    const ui::NodeId drive = page.MovedList().First();
    ASSERT_NE(drive, ui::kNoNode);
    EXPECT_EQ(page.RowText(page.MovedList(), drive), L"Program(s) moved to: " + rig.drive.root() + kMoveFolderName);

    const ui::NodeId editor = rig.InstalledNode(L"Demo Editor");
    page.InstalledList().Select(editor);
    // A single selected row grows to make room for its details.
    EXPECT_EQ(page.InstalledList().NodeHeightOf(editor), TMoverPage::kSelectedRowHeight);
    // Sizes are measured in the background and the row shows a placeholder until then, so the test
    // pumps until the placeholder has gone before it reads the text.
    ASSERT_TRUE(ui::PumpUntil([&] { return page.RowText(page.InstalledList(), editor).find(L"Reading Size...") ==
                                               std::wstring::npos; },
                              10000));
    const std::wstring text = page.RowText(page.InstalledList(), editor);
    EXPECT_NE(text.find(FormatSize(static_cast<double>(ListTree(rig.temp / L"Demo Editor").totalBytes))),
              std::wstring::npos)
        << WideToUtf8(text);
    EXPECT_NE(text.find(L"Kestrel Test"), std::wstring::npos);
    // Two selected: both rows back to the plain height.
    page.InstalledList().Select(rig.InstalledNode(L"Demo Viewer"));
    EXPECT_EQ(page.InstalledList().NodeHeightOf(editor), TMoverPage::kRowHeight);
}

// StartMove has to stop at the message: no moving window, and the first two menu entries switched
// off, so the menu does not offer what would be refused.
TEST(MoverPage, MoveWithNothingSelectedSaysSoAndOpensNoWindow) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    rig.Open(&rig.seam);
    rig.page->StartMove();
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].first, kNothingSelected);
    EXPECT_EQ(rig.messages[0].second, L"Error Start Move");
    EXPECT_EQ(rig.page->MovingWindow(), nullptr);
    auto items = rig.page->MenuItems();
    EXPECT_FALSE(items[0].second);
    EXPECT_FALSE(items[1].second);
}

// The whole path a user takes, there and back, with the files compared at both ends.
TEST(MoverPage, MovesToTheTestDriveAndBackThroughTheMovingWindow) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    rig.Open(&rig.seam);
    TMoverPage& page = *rig.page;
    const auto before = Snapshot(rig.temp / L"Demo Editor");

    page.InstalledList().Select(rig.InstalledNode(L"Demo Editor"));
    page.StartMove();
    // Good only while the window is open. Finish closes it, so later steps ask the page for the
    // current one.
    Tfrm_ProgramMoving* moving = page.MovingWindow();
    ASSERT_NE(moving, nullptr);
    // A child of the host window, at (180, 200), above the page.
    EXPECT_EQ(::GetParent(moving->hwnd()), rig.host.hwnd());
    // GW_CHILD gives the child at the top of the Z order, which shows that the window lies above
    // the page and not behind it.
    EXPECT_EQ(::GetWindow(rig.host.hwnd(), GW_CHILD), moving->hwnd());
    EXPECT_EQ(moving->Bounds().left, 180);
    EXPECT_EQ(moving->Bounds().top, 200);
    EXPECT_TRUE(::IsWindowVisible(moving->hwnd()));
    EXPECT_EQ(moving->Header(), L"Move Programs");
    // Opening the window does not move anything yet; it waits for Continue, and until then Cancel
    // is on offer.
    EXPECT_EQ(moving->Message(), MovingStateText(kMoveWaitTo, false, 0, L""));
    EXPECT_TRUE(moving->CancelButton().Enabled());
    // The lists are locked while the window is open, so the selection cannot change under a move.
    EXPECT_FALSE(page.InstalledList().Enabled());
    EXPECT_TRUE(page.Moving());
    rig.Continue();
    EXPECT_EQ(rig.status.MoveErrorCode.load(), kMoveOk);
    EXPECT_EQ(page.MovingWindow()->Message(), L"Gratulations: Program(s) have been successfully moved!");
    // Once the move has ended there is nothing left to cancel.
    EXPECT_FALSE(page.MovingWindow()->CancelButton().Enabled());
    rig.Finish(L"Finish");

    // The program must have changed sides, found in the moved list and missing from the installed
    // one.
    const ui::NodeId moved = rig.MovedNode(L"Demo Editor");
    ASSERT_NE(moved, ui::kNoNode);
    EXPECT_EQ(rig.InstalledNode(L"Demo Editor"), ui::kNoNode);
    const std::wstring target = rig.drive.root() + kMoveFolderName + L"\\Demo Editor";
    EXPECT_EQ(Snapshot(target), before);
    EXPECT_TRUE(rig.seam.ReadJunction(rig.temp / L"Demo Editor").has_value());

    page.MovedList().Select(moved);
    ASSERT_TRUE(page.RunMenuCommand(TMoverPage::kCmdMoveBack));
    // The leading spaces belong to the header's text, and the comparison is exact.
    EXPECT_EQ(page.MovingWindow()->Header(), L"   Moving back programs");
    rig.Continue();
    EXPECT_EQ(page.MovingWindow()->Message(), L"Gratulations: program(s) selected have been successfully moved back!");
    rig.Finish(L"Finish");
    EXPECT_TRUE(IsPlainFolder(rig.temp / L"Demo Editor"));
    EXPECT_EQ(Snapshot(rig.temp / L"Demo Editor"), before);
    EXPECT_FALSE(PathPresent(target));
    EXPECT_NE(rig.InstalledNode(L"Demo Editor"), ui::kNoNode);
}

// Cancels before Continue is pressed, so no move has begun. The window must close by itself and
// unlock the page, and the count of created links shows that nothing ran.
TEST(MoverPage, CancelWhileWaitingClosesTheWindowAndFreesThePage) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    rig.Open(&rig.seam);
    rig.page->InstalledList().Select(rig.InstalledNode(L"Demo Editor"));
    // Goes through the menu instead of StartMove, so this route to the window is covered as well.
    ASSERT_TRUE(rig.page->RunMenuCommand(TMoverPage::kCmdMoveTo));
    rig.page->MovingWindow()->CancelButton().Click();
    ASSERT_TRUE(ui::PumpUntil([&] { return rig.page->MovingWindow() == nullptr; }, 5000));
    EXPECT_FALSE(rig.page->Moving());
    EXPECT_TRUE(rig.page->InstalledList().Enabled());
    EXPECT_TRUE(IsPlainFolder(rig.temp / L"Demo Editor"));
    EXPECT_EQ(rig.seam.created, 0);
}

TEST(MoverPage, CancelDuringTheCopyFromTheMovingWindowKeepsTheSourceAndSaysSo) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Big Editor");
    // Enough files that the copy outlasts a few of the window's timer rounds.
    const std::string block(64 * 1024, 'k');
    // 400 files of 64 KiB, 25 MiB in all. They are written before the page opens and before the
    // snapshot, so both see the finished folder.
    for (int i = 0; i < 400; ++i) test::PutFile(rig.temp / (L"Big Editor\\data\\part" + std::to_wstring(i)), block);
    rig.Open(&rig.seam);
    const auto before = Snapshot(rig.temp / L"Big Editor");
    rig.page->InstalledList().Select(rig.InstalledNode(L"Big Editor"));
    rig.page->StartMove();
    // The user's press of the first button ("Cancel") once the copy runs.
    bool pressed = false;
    // Continue() below does not return until the move has ended, so the press has to come from a
    // timer that fires while messages are pumped during the copy.
    ui::Timer presser(10, [&] {
        Tfrm_ProgramMoving* w = rig.page->MovingWindow();
        // The button is shared by several states, so state, enabled flag and text must all fit
        // before it is pressed, and pressed makes sure that happens once.
        if (!pressed && w && rig.status.MoveState == kMoveCopyingTo && w->FirstButton().Enabled() &&
            w->FirstButton().Text() == L"Cancel") {
            pressed = true;
            w->FirstButton().Click();
        }
    });
    presser.Start();
    rig.Continue();
    presser.Stop();
    // If the copy ended before the timer found its moment, the test fails here with a clear cause
    // instead of at the error code.
    ASSERT_TRUE(pressed);
    EXPECT_EQ(rig.status.MoveErrorCode.load(), kErrCancelled);
    // The whole text is compared: the general line for a failed move followed by the reason, here
    // the one for a cancel.
    EXPECT_EQ(rig.page->MovingWindow()->Message(),
              L"Error moved to, you can retry later!\r\n\r\nError Messages: \r\n\r\nOperation was canceled by user.");
    rig.Finish(L"Exit");
    EXPECT_EQ(Snapshot(rig.temp / L"Big Editor"), before);
    EXPECT_FALSE(PathPresent(rig.drive.root() + kMoveFolderName + L"\\Big Editor"));
    EXPECT_EQ(rig.seam.created, 0);
}

// Drives the drag with the real cursor and posted mouse messages, far enough that the window would
// leave its host if nothing held it.
TEST(MoverPage, MovingWindowFollowsAHeaderDragAndStaysInsideTheRemover) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    rig.Open(&rig.seam);
    rig.page->InstalledList().Select(rig.InstalledNode(L"Demo Editor"));
    rig.page->StartMove();
    Tfrm_ProgramMoving* w = rig.page->MovingWindow();
    ASSERT_NE(w, nullptr);
    // The drag follows the cursor on screen: the posted messages carry the same point (20, 10)
    // throughout, and it is the cursor that moves.
    ASSERT_TRUE(::SetCursorPos(300, 300));
    // Press on the header, then (from inside the drag's own loop) move far
    // right and down, and let go.
    ::PostMessageW(w->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 10));
    int step = 0;
    // The drag keeps its own message loop until the button is released, so the test cannot act
    // from outside; the timer's messages still arrive in it. Round 0 moves the cursor, round 1
    // lets go, and waiting for step > 2 gives the release one more round to be handled.
    ui::Timer mouse(20, [&] {
        if (step == 0) {
            ::SetCursorPos(1200, 1000);
            ::PostMessageW(w->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 10));
        } else if (step == 1) {
            ::PostMessageW(w->hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(20, 10));
        }
        ++step;
    });
    mouse.Start();
    ASSERT_TRUE(ui::PumpUntil([&] { return step > 2; }, 5000));
    mouse.Stop();
    const RECT host = rig.host.ClientRect();
    const RECT at = w->Bounds();
    // The cursor goes from (300, 300) to (1200, 1000), which would take the window from (180, 200)
    // to (1080, 900). The host is 900 by 620, so the window has to stop with its right and bottom
    // edges on the client area's.
    EXPECT_EQ(at.left, host.right - Tfrm_ProgramMoving::kWidth);
    EXPECT_EQ(at.top, host.bottom - Tfrm_ProgramMoving::kHeight);
    // A press below the header starts no drag.
    ::PostMessageW(w->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 100));
    // Pumps for the full time so that the posted press is really handled; checking at once would
    // pass without it.
    ui::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(w->Bounds().left, at.left);
    w->CancelButton().Click();
    ASSERT_TRUE(ui::PumpUntil([&] { return rig.page->MovingWindow() == nullptr; }, 5000));
}

// The failed junction as the user sees it: the window gives the mover's reason, a message shows
// the system's, and the program stays in the installed list.
TEST(MoverPage, RealJunctionRefusedUnderWine_ErrorStateSystemMessageAndSourceIntact) {
    if (!test::UnderWine()) GTEST_SKIP() << "on Windows the junction is made; this checks Wine's refusal";
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    // Null takes the real junction call instead of the seam, so this refusal comes from Wine
    // itself.
    rig.Open(nullptr);
    const auto before = Snapshot(rig.temp / L"Demo Editor");
    rig.page->InstalledList().Select(rig.InstalledNode(L"Demo Editor"));
    rig.page->StartMove();
    rig.Continue();
    EXPECT_EQ(rig.status.MoveErrorCode.load(), kErrCreateLink);
    EXPECT_EQ(rig.page->MovingWindow()->Message(),
              L"Error moved to, you can retry later!\r\n\r\nError Messages: \r\n\r\n" +
                  MoveErrorText(kErrCreateLink, false, L""));
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].second, L"Error");
    // Checked just for being there, because the wording is the system's and can vary with its
    // language.
    EXPECT_FALSE(rig.messages[0].first.empty());
    rig.Finish(L"Exit");
    EXPECT_EQ(Snapshot(rig.temp / L"Demo Editor"), before);
    EXPECT_NE(rig.InstalledNode(L"Demo Editor"), ui::kNoNode);
}

// Opening the page runs the recovery before the lists are shown, so a move that was cut short does
// not need the user to do anything.
TEST(MoverPage, AMoveCutShortIsSettledWhenThePageOpens) {
    PageRig rig;
    REQUIRE_DRIVE(rig);
    rig.AddProgram(L"Demo Editor");
    const auto before = Snapshot(rig.temp / L"Demo Editor");
    MoverOptions o;
    // Must be the same file that Open gives to the page, or the page would find nothing to
    // recover.
    o.recordFile = rig.temp / L"MovedAppList";
    o.targetDrives = {rig.drive.root()};
    o.links = &rig.seam;
    o.status = &rig.status;
    // Stops with a full copy on the target drive and the source still in its place. Recovery then
    // has to delete the copy, which is the rolled-back outcome checked below.
    o.stepHook = [](MoveStep s) { return s != MoveStep::Copied; };
    tAG_MovedAppData row;
    row.DisplayName = L"Demo Editor";
    row.SourcePath = rig.temp / L"Demo Editor";
    ASSERT_TRUE(ProgramMover(o).MoveProgramTo(row).stopped);
    // The page uses this same status object, and the stopped move has left its state in it.
    // Without the reset the page would start from what looks like a running move.
    rig.status.Reset();
    rig.Open(&rig.seam);
    ASSERT_EQ(rig.page->Recovered().size(), 1u);
    EXPECT_EQ(rig.page->Recovered()[0].kind, RecoveryOutcome::RolledBack);
    EXPECT_EQ(Snapshot(rig.temp / L"Demo Editor"), before);
    EXPECT_FALSE(PathPresent(rig.drive.root() + kMoveFolderName + L"\\Demo Editor"));
    EXPECT_NE(rig.InstalledNode(L"Demo Editor"), ui::kNoNode);
}

}  // namespace
