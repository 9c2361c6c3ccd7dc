// The program mover on real files, a real record file and drives of the
// test's own. The junction itself: the file system's call where the test is
// about its failure (Wine refuses it), the stand-in where a link must stand.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <memory>

#include "core/settings.h"
#include "fixture.h"
#include "host.h"
#include "mover/mover.h"
#include "test_support.h"

namespace {

using namespace kestrel;
using namespace kestrel::mover;
using kestrel::test::Snapshot;

// Shared set-up for the mover tests: the temp folder holds the source programs and the record, the
// drive is where they move to. Members are made in the order written, so temp must stay above
// record, whose initialiser reads it. The seam and the status belong to the rig rather than to a
// mover, so they outlive a ProgramMover that a test stops and replaces by a fresh one.
struct MoverRig {
    test::TempDir temp;
    // Held by pointer so that a test can take the disk away in mid-test with reset(). After that,
    // Options, TargetOf and REQUIRE_DRIVE would go through a null pointer and must not be used.
    std::unique_ptr<test::TestDrive> drive = std::make_unique<test::TestDrive>();
    test::SeamLinks seam;
    MoveStatus status;
    std::wstring record = temp / L"MovedAppList";

    MoverOptions Options(LinkOps* links) {
        MoverOptions o;
        o.recordFile = record;
        o.targetDrives = {drive->root()};
        o.links = links;
        o.status = &status;
        return o;
    }
    // Builds the program's folder on disk and returns a row with just the name and the source path
    // set. The row has no MoveToPath; a move back therefore takes its data from the record and not
    // from this row.
    tAG_MovedAppData Program(const std::wstring& name, const std::string& flavour = "") {
        tAG_MovedAppData row;
        row.DisplayName = name;
        row.SourcePath = temp / name;
        test::BuildProgram(row.SourcePath, flavour);
        return row;
    }
    // The place a move is expected to choose. The root must end in a backslash, since none is
    // added between it and the folder name. Display name and source folder name are the same for
    // programs made by Program(), so one name serves for both.
    std::wstring TargetOf(const std::wstring& name) const { return drive->root() + kMoveFolderName + L"\\" + name; }
};

// Has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, and from a helper
// they would leave the helper while the test ran on without a drive. Under Wine a missing drive
// fails the test, elsewhere it skips it.
#define REQUIRE_DRIVE(rig)                                                                     \
    if ((rig).drive->root().empty()) {                                                          \
        if (test::UnderWine()) FAIL() << "could not make a test drive in the prefix";          \
        GTEST_SKIP() << "a test drive can only be made under Wine";                             \
    }

// The copy and the renaming of the source have to be undone when the last part, the link, cannot
// be made. The checks cover the four places a failed move could leave traces: the old path, the
// target, the folder set aside and the record.
TEST(ProgramMover, RealJunctionCallFailsUnderWine_RollbackLeavesSourceByteIdentical) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    if (!test::UnderWine()) GTEST_SKIP() << "on Windows the junction is made; this checks Wine's refusal";
    const tAG_MovedAppData row = rig.Program(L"Demo Editor");
    const auto before = Snapshot(row.SourcePath);
    ProgramMover mover(rig.Options(nullptr));
    const MoveResult r = mover.MoveProgramTo(row);
    // Two separate numbers: code is the mover's own reason, error the Windows error beneath it.
    EXPECT_EQ(r.code, kErrCreateLink);
    EXPECT_EQ(r.error, 50u);   // ERROR_NOT_SUPPORTED from FSCTL_SET_REPARSE_POINT
    EXPECT_EQ(Snapshot(row.SourcePath), before);
    EXPECT_TRUE(IsPlainFolder(row.SourcePath));
    EXPECT_FALSE(PathPresent(rig.TargetOf(L"Demo Editor")));
    EXPECT_FALSE(PathPresent(row.SourcePath + L".kestrel-moving"));
    EXPECT_FALSE(mover.Record().Find(L"Demo Editor").has_value());
    // The state says finished after a failure too. Whoever watches the status has to read
    // MoveErrorCode to tell success from failure.
    EXPECT_EQ(rig.status.MoveState.load(), kMoveFinished);
    EXPECT_EQ(rig.status.MoveErrorCode.load(), kErrCreateLink);
}

// A full round trip, with the same snapshot taken before compared against the target after the
// move and against the old path after the move back.
TEST(ProgramMover, ThroughLinkSeam_MovesAndMovesBackKeepingEveryByte) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Demo Editor");
    const auto before = Snapshot(row.SourcePath);
    const std::wstring target = rig.TargetOf(L"Demo Editor");

    ProgramMover mover(rig.Options(&rig.seam));
    const MoveResult to = mover.MoveProgramTo(row);
    ASSERT_TRUE(to.ok()) << to.code << " " << WideToUtf8(to.path);
    EXPECT_EQ(to.destination, target);
    // Compared as an optional, so a path that holds no link (an empty result) fails here instead
    // of being dereferenced.
    EXPECT_EQ(rig.seam.ReadJunction(row.SourcePath), std::optional<std::wstring>(target));
    EXPECT_EQ(Snapshot(target), before);
    EXPECT_FALSE(PathPresent(row.SourcePath + L".kestrel-moving"));
    const auto rec = mover.Record().Find(L"Demo Editor");
    ASSERT_TRUE(rec.has_value());
    EXPECT_TRUE(rec->Data.Moved);
    EXPECT_EQ(rec->State, state::kMoved);
    EXPECT_EQ(rec->Data.MoveToPath, target);
    EXPECT_EQ(rec->Data.ProgramSize, static_cast<int64_t>(ListTree(target).totalBytes));
    // Just a lower bound, as the moment of the move is not known to the test; a date left at zero
    // would fail.
    EXPECT_GT(rec->Data.MoveDateTime, 40000.0);

    // Takes the recorded data, because the row made by Program() lacks the MoveToPath that says
    // where the copy is.
    const MoveResult back = mover.MoveProgramBack(rec->Data);
    ASSERT_TRUE(back.ok()) << back.code << " " << WideToUtf8(back.path);
    EXPECT_TRUE(IsPlainFolder(row.SourcePath));
    EXPECT_EQ(Snapshot(row.SourcePath), before);
    EXPECT_FALSE(PathPresent(target));
    EXPECT_FALSE(PathPresent(row.SourcePath + L".kestrel-returning"));
    EXPECT_FALSE(mover.Record().Find(L"Demo Editor").has_value());
    // The link was taken away through the seam, and once; a move back that deleted the folder by
    // some other route would leave the count at 0.
    EXPECT_EQ(rig.seam.removed, 1);
}

// Where the program is after a stop and a recovery: whole at its old path, or
// whole at its new place behind the link, never both halves, never neither.
void ExpectWholeSomewhere(MoverRig& rig, const tAG_MovedAppData& row, const std::map<std::wstring, std::string>& before,
                          const std::vector<RecoveryOutcome>& outcomes) {
    // Callers pass the outcomes of a recovery that is expected to settle the matter, so Unresolved
    // is a failure here, shown with its detail.
    for (const RecoveryOutcome& o : outcomes) EXPECT_NE(o.kind, RecoveryOutcome::Unresolved) << WideToUtf8(o.detail);
    const std::wstring target = rig.TargetOf(row.DisplayName);
    // Read from the file again rather than asked of a mover, so the check sees what really reached
    // the disk.
    const auto rec = MovedAppList(rig.record).Find(row.DisplayName);
    // The record picks the side to check. With Moved set, the link must lead to the target and the
    // target must hold the bytes; otherwise the old path must be a plain folder with those bytes
    // and the target must be gone.
    if (rec && rec->Data.Moved) {
        EXPECT_EQ(rec->State, state::kMoved);
        EXPECT_EQ(rig.seam.ReadJunction(row.SourcePath), std::optional<std::wstring>(target));
        EXPECT_EQ(Snapshot(target), before);
    } else {
        // A record that exists but is not moved is a failure as well: it would be an unfinished
        // move that recovery left lying. Its state is printed to show how far it got.
        EXPECT_FALSE(rec.has_value()) << WideToUtf8(rec ? rec->State : L"");
        EXPECT_TRUE(IsPlainFolder(row.SourcePath));
        EXPECT_EQ(Snapshot(row.SourcePath), before);
        EXPECT_FALSE(PathPresent(target));
    }
    // Checked on both sides: neither of the mover's working folders may survive, whichever way the
    // recovery went.
    EXPECT_FALSE(PathPresent(row.SourcePath + L".kestrel-moving"));
    EXPECT_FALSE(PathPresent(row.SourcePath + L".kestrel-returning"));
}

// Stops a move at a given step as if the process had ended there, then lets a new mover recover
// from the record and the disk alone. One rig serves all five rounds.
TEST(ProgramMover, StoppedAfterAnyStepOfAMove_AFreshEngineFinishesOrRollsBack) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const MoveStep steps[] = {MoveStep::Recorded, MoveStep::Copied, MoveStep::SourceAside, MoveStep::Linked,
                              MoveStep::Completed};
    int n = 0;
    for (MoveStep stop : steps) {
        SCOPED_TRACE(WideToUtf8(MoveStepName(stop)));
        // A new name in each round, "Editor 0" to "Editor 4". With a single name, the round after
        // a finished move would meet its record and be refused with kErrNameRecorded.
        const tAG_MovedAppData row = rig.Program(L"Editor " + std::to_wstring(n), std::to_string(n));
        ++n;
        const auto before = Snapshot(row.SourcePath);
        MoverOptions first = rig.Options(&rig.seam);
        // The hook returns true to go on. False at the chosen step makes MoveProgramTo return at
        // once with stopped set and without cleaning up, which is the state a crash would leave.
        first.stepHook = [stop](MoveStep s) { return s != stop; };
        EXPECT_TRUE(ProgramMover(first).MoveProgramTo(row).stopped);
        // Shares nothing with the stopped mover but the options' record file, the status and the
        // seam. The seam must be the same one, because it stands for links on disk, which outlast
        // a process.
        ProgramMover fresh(rig.Options(&rig.seam));
        const auto outcomes = fresh.Recover();
        ExpectWholeSomewhere(rig, row, before, outcomes);
        // Past the point of no return the move is finished, before it rolled back.
        const bool moved = stop == MoveStep::Linked || stop == MoveStep::Completed;
        const auto rec = fresh.Record().Find(row.DisplayName);
        // A stop at SourceAside gives moved == false, and an absent record makes the left side
        // false without reading Data. A stop at Linked gives true, and the record must then be
        // there with Moved set.
        EXPECT_EQ(rec.has_value() && rec->Data.Moved, moved);
    }
}

// The point between two steps that the hook cannot reach: the source is already aside and the link
// call has made its folder but not yet turned it into a link.
TEST(ProgramMover, CrashInsideTheLinkCallLeavesAnEmptyFolder_RecoveryPutsTheOriginalBack) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Half Linked");
    const auto before = Snapshot(row.SourcePath);
    MoverOptions first = rig.Options(&rig.seam);
    // After this step the old path is free, which the CreateDirectoryW below relies on: it fails
    // if the folder still exists.
    first.stepHook = [](MoveStep s) { return s != MoveStep::SourceAside; };
    ASSERT_TRUE(ProgramMover(first).MoveProgramTo(row).stopped);
    // The link call makes its folder before it sets the reparse data.
    ASSERT_TRUE(::CreateDirectoryW(row.SourcePath.c_str(), nullptr));
    // Recovery now finds a real but empty folder where a link was due. It has to see this as its
    // own half-made link and bring the original back, not as somebody else's folder, which would
    // end as Unresolved.
    const auto outcomes = ProgramMover(rig.Options(&rig.seam)).Recover();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::RolledBack) << WideToUtf8(outcomes[0].detail);
    ExpectWholeSomewhere(rig, row, before, outcomes);
}

// The opposite of the empty folder: here the old path holds a stranger's file and the original set
// aside is gone, so the copy on the target drive is the last one. Neither rolling back nor
// finishing is possible without loss.
TEST(ProgramMover, RecoveryNeverDeletesTheOnlyCopyWhenTheOldPathIsAFolderAgain) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Replaced Editor");
    const auto before = Snapshot(row.SourcePath);
    MoverOptions first = rig.Options(&rig.seam);
    // Stops after the link is made but before completion, while the record still counts as
    // unfinished and recovery has work to do.
    first.stepHook = [](MoveStep s) { return s != MoveStep::Linked; };
    ASSERT_TRUE(ProgramMover(first).MoveProgramTo(row).stopped);
    // The original aside is gone, and something else took the old path's place.
    ASSERT_TRUE(DeleteTree(row.SourcePath + L".kestrel-moving"));
    // The link has to go first, so that PutFile below makes a plain folder at the old path.
    ASSERT_EQ(rig.seam.RemoveJunction(row.SourcePath).error, 0u);
    ASSERT_TRUE(test::PutFile(row.SourcePath + L"\\someone-else.txt", "theirs"));
    const auto outcomes = ProgramMover(rig.Options(&rig.seam)).Recover();
    ASSERT_EQ(outcomes.size(), 1u);
    // Unresolved means hands off: the copy, the stranger's file and the record all stay, and the
    // record is what still tells where the copy is.
    EXPECT_EQ(outcomes[0].kind, RecoveryOutcome::Unresolved);
    EXPECT_EQ(Snapshot(rig.TargetOf(L"Replaced Editor")), before);
    EXPECT_EQ(test::FileBytes(row.SourcePath + L"\\someone-else.txt"), "theirs");
    EXPECT_TRUE(MovedAppList(rig.record).Find(L"Replaced Editor").has_value());
}

// The mirror of the test for the move: each round first moves a program completely, then stops the
// move back at one step and recovers.
TEST(ProgramMover, StoppedAfterAnyStepOfAMoveBack_AFreshEngineFinishesOrRollsBack) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const MoveStep steps[] = {MoveStep::BackRecorded, MoveStep::BackCopied, MoveStep::LinkRemoved, MoveStep::Swapped,
                              MoveStep::BackCompleted};
    int n = 0;
    for (MoveStep stop : steps) {
        SCOPED_TRACE(WideToUtf8(MoveStepName(stop)));
        const tAG_MovedAppData row = rig.Program(L"Viewer " + std::to_wstring(n), std::to_string(n));
        ++n;
        const auto before = Snapshot(row.SourcePath);
        // Must succeed in full, or the move back would start from a state that does not belong to
        // this test.
        ASSERT_TRUE(ProgramMover(rig.Options(&rig.seam)).MoveProgramTo(row).ok());
        MoverOptions first = rig.Options(&rig.seam);
        first.stepHook = [stop](MoveStep s) { return s != stop; };
        // Fetched before the move back starts, since its Data carries the MoveToPath that
        // MoveProgramBack needs.
        const auto rec = MovedAppList(rig.record).Find(row.DisplayName);
        ASSERT_TRUE(rec.has_value());
        EXPECT_TRUE(ProgramMover(first).MoveProgramBack(rec->Data).stopped);
        const auto outcomes = ProgramMover(rig.Options(&rig.seam)).Recover();
        ExpectWholeSomewhere(rig, row, before, outcomes);
        // Removing the link is the turning point. A stop at BackRecorded or BackCopied returns to
        // the moved state and keeps the record; from LinkRemoved on the program ends at its old
        // path and the record goes.
        const bool back = stop == MoveStep::LinkRemoved || stop == MoveStep::Swapped || stop == MoveStep::BackCompleted;
        const auto after = MovedAppList(rig.record).Find(row.DisplayName);
        // For a stop at BackCopied, back is false and the record must remain; ExpectWholeSomewhere
        // has then taken its moved branch and also seen that no .kestrel-returning copy is left.
        EXPECT_EQ(!after.has_value(), back);
    }
}

// The mover has to find the busy file up front. A failure halfway through would have to be undone,
// so the test asks for no target folder, no record and no link.
TEST(ProgramMover, FileHeldOpenStopsTheMoveNamingItBeforeAnythingIsCopied) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Busy Editor");
    const std::wstring held = row.SourcePath + L"\\lang\\de.txt";
    // Share mode 0 refuses every other open of the file while this handle lives. The lock is
    // declared after the rig, so it is closed before the temp folder is destroyed.
    UniqueFile lock(::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock.valid());
    ProgramMover mover(rig.Options(&rig.seam));
    const MoveResult r = mover.MoveProgramTo(row);
    EXPECT_EQ(r.code, kErrFileInUse);
    EXPECT_TRUE(SamePath(r.path, held)) << WideToUtf8(r.path);
    // The text is built from the path kept in the status, so the status must still name the file
    // after the move has given up.
    EXPECT_NE(MoveErrorText(r.code, false, rig.status.CurrentMovePath()).find(held), std::wstring::npos);
    EXPECT_FALSE(PathPresent(rig.TargetOf(L"Busy Editor")));
    EXPECT_FALSE(mover.Record().Find(L"Busy Editor").has_value());
    EXPECT_EQ(rig.seam.created, 0);
}

// Copying through a link would duplicate files that are not the program's, and deleting through it
// could destroy them. The linked folder lies outside the program's folder, so its file shows
// whether anything followed the link.
TEST(ProgramMover, ProgramFolderHoldingALinkIsRefusedAndTheLinkedFilesStay) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Linked Editor");
    ASSERT_TRUE(test::PutFile(rig.temp / L"precious\\only-copy.txt", "precious"));
    // A host symbolic link shows here as a folder with a reparse point.
    ASSERT_EQ(test::HostRun({"/bin/ln", "-s", test::UnixPathOf(rig.temp / L"precious"),
                             test::UnixPathOf(row.SourcePath) + "/data"}),
              0);
    ProgramMover mover(rig.Options(&rig.seam));
    const MoveResult r = mover.MoveProgramTo(row);
    EXPECT_EQ(r.code, kErrHoldsLink);
    // The path names the link itself and not a file beneath it, so the check stopped at the link
    // without going in.
    EXPECT_TRUE(EndsWithNoCase(r.path, L"\\data")) << WideToUtf8(r.path);
    EXPECT_EQ(test::FileBytes(rig.temp / L"precious\\only-copy.txt"), "precious");
    EXPECT_FALSE(PathPresent(rig.TargetOf(L"Linked Editor")));
    EXPECT_FALSE(mover.Record().Find(L"Linked Editor").has_value());
}

// First which of two usable drives is chosen, then three drive lists with which a move must be
// refused.
TEST(ProgramMover, TargetDrivesDecideWhereAndWhetherItMoves) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    test::TestDrive second;
    ASSERT_FALSE(second.root().empty());
    // Only the second drive already has the programs folder: it is the one used.
    ASSERT_TRUE(MakeFolders(second.root() + kMoveFolderName));
    const tAG_MovedAppData row = rig.Program(L"Picky Editor");
    MoverOptions both = rig.Options(&rig.seam);
    // The drive without the programs folder comes first on purpose: a mover that simply took the
    // first entry would fail the destination check.
    both.targetDrives = {rig.drive->root(), second.root()};
    const MoveResult r = ProgramMover(both).MoveProgramTo(row);
    ASSERT_TRUE(r.ok()) << r.code;
    EXPECT_TRUE(SamePath(r.destination, second.root() + kMoveFolderName + L"\\Picky Editor"));

    struct Case {
        std::vector<std::wstring> drives;
        int code;
    } cases[] = {
        {{}, kErrNoNtfsDisk},
        {{L"C:\\"}, kErrNoNtfsDisk},   // the program's own disk is no target
        {{L"Q:\\"}, kErrNoSpace},   // free space that cannot be read counts as too little
    };
    // A second program is needed, because the first one is recorded as moved by now.
    const tAG_MovedAppData other = rig.Program(L"Stay Editor");
    const auto before = Snapshot(other.SourcePath);
    // The order of the checks shows in the codes: an empty list and a list with just the program's
    // own disk both count as having no disk, while a drive that passes that test can still fail on
    // space.
    for (const Case& c : cases) {
        MoverOptions o = rig.Options(&rig.seam);
        o.targetDrives = c.drives;
        EXPECT_EQ(ProgramMover(o).MoveProgramTo(other).code, c.code);
        EXPECT_EQ(Snapshot(other.SourcePath), before);
    }
}

// Cancels while the partial copy exists, which is the case where something has to be cleaned up.
TEST(ProgramMover, CancelDuringTheCopyDeletesThePartialCopyAndKeepsTheSource) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Cancelled Editor");
    const auto before = Snapshot(row.SourcePath);
    const std::wstring target = rig.TargetOf(L"Cancelled Editor");
    MoverOptions o = rig.Options(&rig.seam);
    bool sawCopy = false;
    // The mover calls this while it works. Watching for the target folder ties the cancel to the
    // copy instead of to a time, so the test does not depend on the speed of the disk.
    o.pump = [&] {
        if (PathPresent(target)) {   // only while the copy is being made
            sawCopy = true;
            rig.status.CancelRequested = true;
        }
    };
    const MoveResult r = ProgramMover(o).MoveProgramTo(row);
    // Tells the two failures apart: a pump that did not run during the copy, and a cancel that was
    // requested but ignored.
    EXPECT_TRUE(sawCopy);
    EXPECT_EQ(r.code, kErrCancelled);
    EXPECT_EQ(MoveErrorText(r.code, false, L""), L"Operation was canceled by user.");
    EXPECT_FALSE(PathPresent(target));
    EXPECT_EQ(Snapshot(row.SourcePath), before);
    EXPECT_FALSE(MovedAppList(rig.record).Find(L"Cancelled Editor").has_value());
}

// With the target disk gone there is nothing to copy back, so the link and the record must stay as
// they are: they are what makes the program work again once the disk returns.
TEST(ProgramMover, MoveBackFromAMissingDiskFailsAndKeepsRecordAndLink) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    const tAG_MovedAppData row = rig.Program(L"Away Editor");
    ProgramMover mover(rig.Options(&rig.seam));
    ASSERT_TRUE(mover.MoveProgramTo(row).ok());
    const auto rec = mover.Record().Find(L"Away Editor");
    ASSERT_TRUE(rec.has_value());
    rig.drive.reset();   // the disk is gone
    // Makes sure the drive has really gone; otherwise the move back could succeed and the test
    // would say nothing.
    ASSERT_FALSE(PathPresent(rec->Data.MoveToPath));
    const MoveResult r = mover.MoveProgramBack(rec->Data);
    EXPECT_EQ(r.code, kErrCopyFailed);
    const auto after = mover.Record().Find(L"Away Editor");
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->Data.Moved);
    // The state has to return to kMoved after the failed attempt. Left at a step of the move back,
    // it would look like an unfinished move to the next recovery.
    EXPECT_EQ(after->State, state::kMoved);
    EXPECT_TRUE(rig.seam.ReadJunction(row.SourcePath).has_value());
    EXPECT_FALSE(PathPresent(row.SourcePath + L".kestrel-returning"));
}

// The record is keyed by display name, so a second program of that name would overwrite the entry
// that says where the first one went.
TEST(ProgramMover, SecondProgramOfAMovedNameIsRefusedAndTheFirstRecordKept) {
    MoverRig rig;
    REQUIRE_DRIVE(rig);
    tAG_MovedAppData first = rig.Program(L"Twin");
    ProgramMover mover(rig.Options(&rig.seam));
    ASSERT_TRUE(mover.MoveProgramTo(first).ok());
    const auto recorded = mover.Record().Find(L"Twin");
    tAG_MovedAppData second;
    // Differs in case alone, so the refusal also shows that names are compared without regard to
    // case. The source folder is a different one, so the clash can come from nothing but the name.
    second.DisplayName = L"twin";
    second.SourcePath = rig.temp / L"Other Twin";
    test::BuildProgram(second.SourcePath, "other");
    EXPECT_EQ(mover.MoveProgramTo(second).code, kErrNameRecorded);
    const auto still = mover.Record().Find(L"Twin");
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->Data.SourcePath, recorded->Data.SourcePath);
    EXPECT_TRUE(IsPlainFolder(second.SourcePath));
}

// Protection covers a folder itself and its parents, not everything below it: Program Files is
// refused while a program inside it may move.
TEST(MovableFolders, ProtectedFoldersAndTheirParentsAreNeverMoved) {
    test::TempDir temp;
    ASSERT_TRUE(MakeFolders(temp / L"Some Program"));
    const std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    // The folder must exist, since a missing one is refused as well; it is removed again after the
    // loop.
    ASSERT_TRUE(MakeFolders(programFiles + L"\\Kestrel Movable Test"));
    struct Case {
        std::wstring path;
        bool movable;
    } cases[] = {
        {temp / L"Some Program", true},
        {programFiles + L"\\Kestrel Movable Test", true},
        {temp / L"Missing Program", false},
        {L"C:\\", false},
        {programFiles, false},
        {SpecialFolder(CSIDL_PROGRAM_FILESX86), false},
        {SpecialFolder(CSIDL_PROGRAM_FILES_COMMON), false},
        {SpecialFolder(CSIDL_PROGRAM_FILES_COMMONX86), false},
        {SpecialFolder(CSIDL_COMMON_APPDATA), false},
        {ExtractFileDir(SpecialFolder(CSIDL_PROFILE)), false},   // the Users folder
        {SpecialFolder(CSIDL_PROFILE), false},
        {SpecialFolder(CSIDL_PERSONAL), false},
        {SpecialFolder(CSIDL_APPDATA), false},
        {WindowsFolder(), false},
        {WindowsFolder() + L"\\Fonts", false},
        {SystemFolder(), false},
        {L"Z:\\tmp", false},   // not the Windows folder's drive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        // A lookup that returned nothing would also be refused and so pass for a protected folder;
        // this makes it fail instead.
        ASSERT_FALSE(c.path.empty());
        EXPECT_EQ(IsMovableFolder(c.path), c.movable);
    }
    ::RemoveDirectoryW((programFiles + L"\\Kestrel Movable Test").c_str());
}

// Writes one full record and one in the older form into the same file, then checks how Moved is
// worked out from the state and the listing.
TEST(MovedAppListFile, KeepsSizesPastTwoGiBAndReadsOlderSectionsWithoutState) {
    test::TempDir temp;
    const MovedAppList list(temp / L"MovedAppList");
    MoveRecord r;
    r.Data.DisplayName = L"Big \u00e9diteur";
    // 5368709127 bytes, more than 32 bits can hold. Cut to 32 bits it would read back as
    // 1073741831, so the comparison catches a narrowing anywhere on the way to the file and back.
    r.Data.ProgramSize = 5LL * 1024 * 1024 * 1024 + 7;
    r.Data.SourcePath = L"C:\\Apps\\Big";
    r.Data.MoveToPath = L"D:\\RUzuvaziraro Programs\\Big";
    r.Data.MoveDateTime = 46000.5;
    r.State = state::kMoved;
    r.Listed = true;
    ASSERT_TRUE(list.Write(r));
    const auto back = list.Find(L"Big \u00e9diteur");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Data.ProgramSize, r.Data.ProgramSize);
    EXPECT_TRUE(back->Data.Moved);
    EXPECT_DOUBLE_EQ(back->Data.MoveDateTime, 46000.5);

    // A section written before the state key existed: moved when listed.
    ini::WriteString(list.File(), L"Old Tool", L"Program Name", L"Old Tool");
    ini::WriteString(list.File(), L"Old Tool", L"Program Size", L"123456");
    // This entry in the list section, and not the program's own section, is what makes a record
    // without a state count as moved.
    ini::WriteString(list.File(), kMovedListSection, L"Old Tool", L"1");
    const auto old = list.Find(L"Old Tool");
    ASSERT_TRUE(old.has_value());
    EXPECT_TRUE(old->Data.Moved);
    EXPECT_EQ(old->Data.ProgramSize, 123456);
    // Unfinished moves are not shown as moved.
    r.State = state::kAside;
    // Writing under the same name replaces the earlier record. Listed is still true here, so a
    // false Moved shows that the state, when there is one, outweighs the listing.
    list.Write(r);
    EXPECT_FALSE(list.Find(L"Big \u00e9diteur")->Data.Moved);
}

// Five installed entries and one moved record go in; two installed rows and two drives must come
// out.
TEST(MoverLists, SplitsInstalledAndMovedAndKeepsANamesakeInstalled) {
    test::TempDir temp;
    const MovedAppList list(temp / L"MovedAppList");
    for (const wchar_t* f : {L"Plain", L"Moved", L"Namesake"}) ASSERT_TRUE(MakeFolders(temp / f));
    auto add = [](inventory::ProgramList& programs, const std::wstring& name, const std::wstring& folder) {
        auto r = std::make_shared<inventory::tAG_UnInstData>();
        r->DisplayName = name;
        r->InstallLocation = folder;
        r->Size = 4096;
        programs.Add(name, r);
    };
    inventory::ProgramList programs;
    // The trailing backslash is deliberate: the row must still match the folder's path without it.
    add(programs, L"Plain Tool", temp / L"Plain\\");
    add(programs, L"Moved Tool", temp / L"Moved");
    // Same display name as the moved program but another folder. Matching by name alone would hide
    // this one too.
    add(programs, L"Moved Tool", temp / L"Namesake");
    // A drive root and the Windows folder cannot be moved, so neither may be offered.
    add(programs, L"Root Tool", L"C:\\");
    add(programs, L"Windows Tool", WindowsFolder());
    MoveRecord moved;
    moved.Data.DisplayName = L"Moved Tool";
    moved.Data.SourcePath = CanonicalPath(temp / L"Moved");
    moved.Data.MoveToPath = L"N:\\RUzuvaziraro Programs\\Moved";
    // 6442450944 bytes, again past 32 bits, so the drive row has to carry the full size.
    moved.Data.ProgramSize = 3LL << 31;
    moved.State = state::kMoved;
    moved.Listed = true;
    ASSERT_TRUE(list.Write(moved));

    // M: is passed in as a target, while N: is known through the moved record alone. Both get a
    // row: M: with no programs, N: so that its program can be moved back even though the drive is
    // not among the targets.
    const MoverLists lists = FillMoverLists(programs, list, {L"M:\\"});
    std::vector<std::wstring> installed;
    for (const auto& row : lists.Installed) installed.push_back(row.SourcePath);
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_TRUE(SamePath(installed[0], temp / L"Plain"));
    EXPECT_TRUE(SamePath(installed[1], temp / L"Namesake"));
    ASSERT_EQ(lists.Drives.size(), 2u);
    EXPECT_EQ(lists.Drives[0].Root, L"M:\\");
    EXPECT_TRUE(lists.Drives[0].Programs.empty());
    EXPECT_EQ(lists.Drives[1].Root, L"N:\\");
    ASSERT_EQ(lists.Drives[1].Programs.size(), 1u);
    EXPECT_EQ(lists.Drives[1].Programs[0].ProgramSize, 3LL << 31);
    EXPECT_TRUE(lists.Drives[1].Programs[0].Moved);
}

TEST(MoverSizeThread, MeasuresEachFolderInOrder) {
    test::TempDir temp;
    test::BuildProgram(temp / L"A");
    ASSERT_TRUE(test::PutFile(temp / L"B\\one.bin", std::string(300, 'b')));
    // Results are read by position in this list. The missing folder comes last and must yield 0
    // without keeping the thread from finishing.
    MoverSizeThread sizes({temp / L"A", temp / L"B", temp / L"Missing"});
    // Waits for the thread, so the sizes below are final and not read while they are still being
    // measured.
    sizes.Join();
    EXPECT_TRUE(sizes.Finished());
    EXPECT_EQ(sizes.Size(0), static_cast<int64_t>(ListTree(temp / L"A").totalBytes));
    // Guards the comparison above, which would also hold if both sides were 0.
    EXPECT_GT(sizes.Size(0), 70000);
    EXPECT_EQ(sizes.Size(1), 300);
    EXPECT_EQ(sizes.Size(2), 0);
}

}  // namespace
