// The demo editor, installed by its real NSIS installer into Program Files of
// the test prefix and found through the real inventory, moved to a drive of
// the test's own: Wine's refused junction rolls back cleanly; through the link
// stand-in the move completes, survives a stop after every step, and moves back.
#include <gtest/gtest.h>

#include "fixture.h"
#include "host.h"
#include "mover/mover.h"
#include "test_support.h"

namespace {

using namespace kestrel;
using namespace kestrel::mover;
using kestrel::test::Snapshot;

// Matches the display name exactly and takes the first hit; nullopt means no such program is
// registered. The row is returned by value because `programs` ends with this call.
std::optional<tAG_MovedAppData> InstalledDemoEditor() {
    inventory::ProgramList programs;
    inventory::BuildProgramList(programs, inventory::InventorySources::System());
    for (const auto& e : programs)
        if (e.Record->DisplayName == L"Kestrel Demo Editor") return RowFromInventory(*e.Record);
    return std::nullopt;
}

TEST(DemoEditorMove, RollsBackAtTheJunctionUnderWineThenMovesThroughTheSeamSurvivingEveryStop) {
    const std::wstring setup = test::FixtureDir() + L"\\kestrel-demo-editor-setup.exe";
    ASSERT_TRUE(FileExists(setup)) << "build the target kestrel_test_inputs first";
    ASSERT_EQ(test::RunAndWait(L"\"" + setup + L"\" /S"), 0);
    const auto found = InstalledDemoEditor();
    ASSERT_TRUE(found.has_value());
    const tAG_MovedAppData editor = *found;
    ASSERT_TRUE(IsMovableFolder(editor.SourcePath)) << WideToUtf8(editor.SourcePath);
    const auto before = Snapshot(editor.SourcePath);
    // A tree that cannot be listed gives a Snapshot of one `<unlisted>` entry, and two of those
    // compare equal; asking for more than two entries keeps the later comparisons meaningful.
    ASSERT_GT(before.size(), 2u);

    test::TempDir temp;
    test::TestDrive drive;
    ASSERT_FALSE(drive.root().empty());
    MoveStatus status;
    test::SeamLinks seam;
    // Every mover made from these options shares one record file, drive and set of links, so a new
    // one can pick up what a stopped one left. Null `links` leaves the mover to its own link
    // calls.
    auto options = [&](LinkOps* links) {
        MoverOptions o;
        o.recordFile = temp / L"MovedAppList";
        o.targetDrives = {drive.root()};
        o.links = links;
        o.status = &status;
        return o;
    };
    const std::wstring target = drive.root() + kMoveFolderName + L"\\Kestrel Demo Editor";

    if (test::UnderWine()) {
        const MoveResult refused = ProgramMover(options(nullptr)).MoveProgramTo(editor);
        EXPECT_EQ(refused.code, kErrCreateLink);
        EXPECT_EQ(Snapshot(editor.SourcePath), before);
        EXPECT_FALSE(PathPresent(target));
        EXPECT_FALSE(MovedAppList(temp / L"MovedAppList").Find(editor.DisplayName).has_value());
    }

    const MoveStep steps[] = {MoveStep::Recorded,     MoveStep::Copied,     MoveStep::SourceAside,
                              MoveStep::Linked,       MoveStep::Completed,  MoveStep::BackRecorded,
                              MoveStep::BackCopied,   MoveStep::LinkRemoved, MoveStep::Swapped,
                              MoveStep::BackCompleted};
    for (MoveStep stop : steps) {
        SCOPED_TRACE(WideToUtf8(MoveStepName(stop)));
        // Relies on MoveStep's order: the steps of a move back compare at or above BackRecorded.
        // SourceAside gives false and stops a move out; LinkRemoved gives true and stops a move
        // back.
        const bool backStep = stop >= MoveStep::BackRecorded;
        MoverOptions stopping = options(&seam);
        stopping.stepHook = [stop](MoveStep s) { return s != stop; };
        if (backStep) {
            ASSERT_TRUE(ProgramMover(options(&seam)).MoveProgramTo(editor).ok());
            const auto rec = MovedAppList(temp / L"MovedAppList").Find(editor.DisplayName);
            ASSERT_TRUE(rec.has_value());
            EXPECT_TRUE(ProgramMover(stopping).MoveProgramBack(rec->Data).stopped);
        } else {
            EXPECT_TRUE(ProgramMover(stopping).MoveProgramTo(editor).stopped);
        }
        // Stands for the program's next start: it has the record, the disk and the shared `seam`,
        // whose map still knows the links.
        ProgramMover fresh(options(&seam));
        for (const auto& o : fresh.Recover()) EXPECT_NE(o.kind, RecoveryOutcome::Unresolved) << WideToUtf8(o.detail);
        const auto rec = fresh.Record().Find(editor.DisplayName);
        // Recovery may undo the move or finish it. A finished one is compared at the target and
        // then moved back, so the next round starts from the same installed editor.
        if (rec && rec->Data.Moved) {
            EXPECT_EQ(Snapshot(target), before);
            ASSERT_TRUE(fresh.MoveProgramBack(rec->Data).ok());
        }
        // Whole again at its registered place, nothing left on the other disk.
        EXPECT_TRUE(IsPlainFolder(editor.SourcePath));
        EXPECT_EQ(Snapshot(editor.SourcePath), before);
        EXPECT_FALSE(PathPresent(target));
        EXPECT_FALSE(fresh.Record().Find(editor.DisplayName).has_value());
    }
}

}  // namespace
