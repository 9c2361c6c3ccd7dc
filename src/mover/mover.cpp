// Move to, move back and recovery.
#include "mover/mover.h"

#include "core/settings.h"
#include "mover/tree.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel::mover {

namespace {

constexpr int64_t kSpareBytes = 1048576;   // room left over on the target besides the program

std::wstring DriveRootOf(const std::wstring& path) { return path.size() >= 2 ? path.substr(0, 2) + L"\\" : path; }

// The result has the same parent as path, so a rename between the two stays on one volume. If
// "Foo.kestrel-moving" is taken, "Foo.kestrel-moving-2" is tried next.
std::wstring FreeSibling(const std::wstring& path, const std::wstring& suffix) {
    std::wstring candidate = path + suffix;
    for (int n = 2; PathPresent(candidate); ++n) candidate = path + suffix + L"-" + std::to_wstring(n);
    return candidate;
}

// Without the replace flag an existing folder at the new name makes this fail, so nothing is
// overwritten.
Win32Result RenameFolder(const std::wstring& from, const std::wstring& to) {
    // No copy allowed: within one folder this is a rename or nothing.
    if (!::MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(), 0)) return Win32Result::last();
    return {};
}

// A missing path, a plain folder and an unreadable link all answer false.
bool LinkPointsTo(LinkOps& links, const std::wstring& link, const std::wstring& target) {
    const auto at = links.ReadJunction(link);
    return at && SamePath(*at, target);
}

// States of a move that may still have work to do. kLinked belongs here because the original may
// still wait aside; kMoved is in neither group, so Recover() passes over it.
bool IsToState(const std::wstring& s) {
    return s == state::kCopying || s == state::kCopied || s == state::kAside || s == state::kLinked;
}
bool IsBackState(const std::wstring& s) {
    return s == state::kReturning || s == state::kReturnCopied || s == state::kReturned;
}

}  // namespace

const wchar_t* MoveStepName(MoveStep step) {
    switch (step) {
    case MoveStep::Recorded: return L"recorded";
    case MoveStep::Copied: return L"copied";
    case MoveStep::SourceAside: return L"source-aside";
    case MoveStep::Linked: return L"linked";
    case MoveStep::Completed: return L"completed";
    case MoveStep::BackRecorded: return L"back-recorded";
    case MoveStep::BackCopied: return L"back-copied";
    case MoveStep::LinkRemoved: return L"link-removed";
    case MoveStep::Swapped: return L"swapped";
    case MoveStep::BackCompleted: return L"back-completed";
    }
    return L"";
}

// Call this once per move and keep the answer in the record: a second call after the folder exists
// would give another name.
std::wstring AsidePathFor(const std::wstring& source) { return FreeSibling(source, L".kestrel-moving"); }
std::wstring ReturnPathFor(const std::wstring& source) { return FreeSibling(source, L".kestrel-returning"); }

// The initialisers read options_ because options has been moved from. Objects passed in by pointer
// must outlive the mover; a null pointer selects the shared default.
ProgramMover::ProgramMover(MoverOptions options)
    : options_(std::move(options)),
      list_(options_.recordFile),
      links_(options_.links ? options_.links : &RealLinkOps()),
      policy_(options_.policy ? options_.policy : &PathPolicy::System()),
      status_(options_.status ? options_.status : &SharedMoveStatus()) {}

// Path and code are stored before MoveState, so whoever waits for kMoveFinished finds them filled
// in. For the codes not named here the last shown path stays.
MoveResult ProgramMover::Fail(MoveResult r, int code, const std::wstring& path, DWORD error) {
    r.code = code;
    r.path = path;
    r.error = error;
    if (code == kErrFileInUse || code == kErrCreateFolder || code == kErrHoldsLink) status_->SetCurrentMovePath(path);
    status_->MoveErrorCode = code;
    status_->MoveState = kMoveFinished;
    return r;
}

// No hook means go on. A hook that answers false ends the move on the spot, with no rollback and
// no final status, leaving disk and record as Recover() would find them after a crash.
bool ProgramMover::Step(MoveStep step) { return !options_.stepHook || options_.stepHook(step); }

// Handed to the tree functions as their progress callback, which gives the caller's pump a turn
// during long listings and copies.
void ProgramMover::Progress(const std::wstring& path) {
    status_->SetCurrentMovePath(path);
    if (options_.pump) options_.pump();
}

// The order of steps protects the program: the record is written before the copy starts, the copy
// is verified before the original is renamed, and the link stands before the original is deleted.
// So a whole tree exists at each stop, and the record tells Recover() where to look. Keep that
// order when adding steps.
MoveResult ProgramMover::MoveProgramTo(tAG_MovedAppData row) {
    MoveResult r;
    const StopFlag* cancel = &status_->CancelRequested;
    const TreeProgress progress = [this](const std::wstring& p) { Progress(p); };
    status_->MoveBackFlag = false;
    status_->MoveErrorCode = kMoveOk;
    status_->MoveState = kMoveCopyingTo;

    const std::wstring source = CanonicalPath(row.SourcePath);
    if (!IsMovableFolder(source, *policy_)) return Fail(r, kErrNotMovable, row.SourcePath);
    // The display name is the key for SetState, Erase and Find, so a second program of the same
    // name would change the first one's entry.
    if (list_.Find(row.DisplayName)) return Fail(r, kErrNameRecorded, row.DisplayName);
    // A drive is a target only when it is another disk than the program's own.
    std::vector<std::wstring> drives;
    // Entries are cut to their root, and letters are compared without case: for a program on "C:",
    // "c:\x" is skipped and "D:\x" becomes "D:\".
    for (const std::wstring& drive : options_.targetDrives)
        if (drive.size() >= 2 && drive[1] == L':' && UpperAscii(drive[0]) != UpperAscii(source[0]))
            drives.push_back(IncludeTrailingBackslash(drive.substr(0, 2)));
    if (drives.empty()) return Fail(r, kErrNoNtfsDisk, L"");

    // What will be copied, measured now: the inventory's figure may be unknown or old.
    const TreeListing listing = ListTree(source, cancel, progress);
    if (!listing.listed)
        return Fail(r, listing.error == ERROR_CANCELLED ? kErrCancelled : kErrCopyFailed, source, listing.error);
    // Links inside the program are refused, not followed; the first one found is reported.
    if (!listing.links.empty()) return Fail(r, kErrHoldsLink, source + L"\\" + listing.links.front());
    row.ProgramSize = static_cast<int64_t>(listing.totalBytes);

    std::vector<std::wstring> roomy;
    for (const std::wstring& drive : drives) {
        // A negative figure means the free space is unknown, and the drive is passed over. A
        // program of 500,000,000 bytes needs 501,048,576 free.
        const int64_t free = DiskFreeBytes(drive);
        if (free >= 0 && free >= row.ProgramSize + kSpareBytes) roomy.push_back(drive);
    }
    if (roomy.empty()) return Fail(r, kErrNoSpace, L"");
    // The first roomy drive is only the fallback. With D: and E: roomy and the move folder present
    // on E: alone, E: wins, so moved programs stay together.
    std::wstring folder = roomy.front() + kMoveFolderName;
    for (const std::wstring& drive : roomy)
        if (IsPlainFolder(drive + kMoveFolderName)) {
            folder = drive + kMoveFolderName;
            break;
        }
    status_->SetCurrentMovePath(folder);
    if (!MakeFolders(folder)) return Fail(r, kErrCreateFolder, folder, ::GetLastError());

    // Runs before the record is written, so a file in use or a cancel needs no rollback.
    const std::wstring inUse = FindFileInUse(source, true, cancel, progress);
    // Asked before inUse, since a search cut short says nothing about the files it did not reach.
    if (cancel->load()) return Fail(r, kErrCancelled, source);
    if (!inUse.empty()) return Fail(r, kErrFileInUse, inUse);

    const std::wstring target = folder + L"\\" + ExtractFileName(source);
    // Never merge into or overwrite a folder that is somebody else's.
    if (PathPresent(target)) return Fail(r, kErrCreateFolder, target, ERROR_ALREADY_EXISTS);
    r.destination = target;

    MoveRecord record;
    record.Data = row;
    record.Data.SourcePath = source;
    record.Data.MoveToPath = target;
    // Zero means not linked yet; the real time is set with the link, here or in RecoverTo().
    record.Data.MoveDateTime = 0;
    record.State = state::kCopying;
    // Chosen and recorded before the rename happens, so that Recover() can find the original under
    // its new name.
    record.AsidePath = AsidePathFor(source);
    if (!list_.Write(record)) return Fail(r, kErrCopyFailed, list_.File());
    // The comma sets the stopped flag and then returns r; the later steps use the same form.
    if (!Step(MoveStep::Recorded)) return r.stopped = true, r;

    const CopyOutcome copy = CopyTreeVerified(source, target, cancel, progress);
    if (!copy.ok()) {
        status_->MoveState = kMoveRollingBack;
        list_.Erase(row.DisplayName);   // the copy removed its partial destination itself
        const int code = copy.status == CopyStatus::Cancelled  ? kErrCancelled
                         : copy.status == CopyStatus::HasLinks ? kErrHoldsLink
                                                               : kErrCopyFailed;
        return Fail(r, code, copy.path, copy.error);
    }
    list_.SetState(row.DisplayName, state::kCopied);
    if (!Step(MoveStep::Copied)) return r.stopped = true, r;

    // Windows refuses to rename a folder while files inside are held open, so this also catches a
    // program started during the copy. The original is untouched then, and the copy can go.
    if (const Win32Result moved = RenameFolder(source, record.AsidePath); !moved) {
        status_->MoveState = kMoveRollingBack;
        DeleteTree(target);
        list_.Erase(row.DisplayName);
        return Fail(r, kErrDeleteSource, source, moved.error);
    }
    list_.SetState(row.DisplayName, state::kAside);
    if (!Step(MoveStep::SourceAside)) return r.stopped = true, r;

    // The rename has freed the old path, which CreateJunction needs because it makes a new folder
    // there.
    if (const Win32Result linked = links_->CreateJunction(target, source); !linked) {
        status_->MoveState = kMoveRollingBack;
        // The copy and the record go only after the original is back in place.
        if (RenameFolder(record.AsidePath, source)) {
            DeleteTree(target);
            list_.Erase(row.DisplayName);
        }
        // Else the original stays aside and the copy stays too; the record
        // keeps both places for Recover().
        return Fail(r, kErrCreateLink, source, linked.error);
    }
    // The local record still says kCopying, as SetState changed only the stored entry. The whole
    // entry is written here because the listing flag and the time change along with the state.
    record.State = state::kLinked;
    record.Listed = true;
    record.Data.MoveDateTime = DateTimeNow();
    list_.Write(record);
    if (!Step(MoveStep::Linked)) return r.stopped = true, r;

    // The program already works through the link, so a failed delete does not fail the move. The
    // state then stays kLinked, which brings Recover() back to the aside folder.
    if (DeleteTree(record.AsidePath)) list_.SetState(row.DisplayName, state::kMoved);
    else r.leftover = record.AsidePath;   // Recover() deletes it later
    if (!Step(MoveStep::Completed)) return r.stopped = true, r;
    status_->MoveErrorCode = kMoveOk;
    status_->MoveState = kMoveFinished;
    return r;
}

// Takes only the name from row; the paths come from the record. The copy is built beside the link,
// the link is removed, the copy is renamed into its place, and the moved folder is deleted last.
MoveResult ProgramMover::MoveProgramBack(const tAG_MovedAppData& row) {
    MoveResult r;
    const StopFlag* cancel = &status_->CancelRequested;
    const TreeProgress progress = [this](const std::wstring& p) { Progress(p); };
    status_->MoveBackFlag = true;
    status_->MoveErrorCode = kMoveOk;
    status_->MoveState = kMoveCopyingBack;

    auto found = list_.Find(row.DisplayName);
    if (!found || !found->Data.Moved) return Fail(r, kErrCopyFailed, row.DisplayName);
    MoveRecord record = *found;
    // The names keep their meaning from the first move: source is the old place where the link
    // stands, target is where the files are now. Copying here runs from target to source.
    const std::wstring source = record.Data.SourcePath;
    const std::wstring target = record.Data.MoveToPath;
    r.destination = source;
    status_->SetCurrentMovePath(target);

    // Only the junction this move made is ever removed.
    if (!LinkPointsTo(*links_, source, target)) return Fail(r, kErrDeleteSource, source);
    // A disk that is gone or cannot be listed keeps the record and the link.
    const TreeListing listing = ListTree(target, cancel, progress);
    if (!listing.listed)
        return Fail(r, listing.error == ERROR_CANCELLED ? kErrCancelled : kErrCopyFailed, target, listing.error);
    if (!listing.links.empty()) return Fail(r, kErrHoldsLink, target + L"\\" + listing.links.front());
    // Space is needed on the program's old drive, for a second full copy while the moved one still
    // exists.
    const int64_t free = DiskFreeBytes(DriveRootOf(source));
    if (free < 0 || free < static_cast<int64_t>(listing.totalBytes) + kSpareBytes) return Fail(r, kErrNoSpace, L"");

    record.TempPath = ReturnPathFor(source);
    record.State = state::kReturning;
    if (!list_.Write(record)) return Fail(r, kErrCopyFailed, list_.File());
    if (!Step(MoveStep::BackRecorded)) return r.stopped = true, r;

    // The copy is built beside the link while the link still stands.
    const CopyOutcome copy = CopyTreeVerified(target, record.TempPath, cancel, progress);
    if (!copy.ok()) {
        status_->MoveState = kMoveRollingBack;
        // Back to the settled state. The whole entry is written because the temporary path must be
        // cleared too.
        record.State = state::kMoved;
        record.TempPath.clear();
        list_.Write(record);
        const int code = copy.status == CopyStatus::Cancelled  ? kErrCancelled
                         : copy.status == CopyStatus::HasLinks ? kErrHoldsLink
                                                               : kErrCopyFailed;
        return Fail(r, code, copy.path, copy.error);
    }
    // This state tells RecoverBack() that the temporary folder is a verified copy it may rename
    // into place; under kReturning the folder may be partial and is deleted.
    list_.SetState(row.DisplayName, state::kReturnCopied);
    if (!Step(MoveStep::BackCopied)) return r.stopped = true, r;

    // From here until the rename below nothing stands at the old path. The link has to go first,
    // because RenameFolder does not replace what exists.
    if (const Win32Result removed = links_->RemoveJunction(source); !removed) {
        status_->MoveState = kMoveRollingBack;
        DeleteTree(record.TempPath);
        record.State = state::kMoved;
        record.TempPath.clear();
        list_.Write(record);
        return Fail(r, kErrDeleteSource, source, removed.error);
    }
    // No state is written for this step; RecoverBack() recognises it by kReturnCopied with nothing
    // at the old path.
    if (!Step(MoveStep::LinkRemoved)) return r.stopped = true, r;

    if (const Win32Result swapped = RenameFolder(record.TempPath, source); !swapped) {
        status_->MoveState = kMoveRollingBack;
        // The program must stay reachable: the link comes back; the verified
        // copy is only dropped once it has.
        if (links_->CreateJunction(target, source)) {
            DeleteTree(record.TempPath);
            record.State = state::kMoved;
            record.TempPath.clear();
            list_.Write(record);
            return Fail(r, kErrDeleteSource, source, swapped.error);
        }
        // Neither the rename nor the new link worked, so the entry keeps kReturnCopied and the
        // temporary path, from which RecoverBack() can try the rename again.
        return Fail(r, kErrCreateLink, source, swapped.error);
    }
    list_.SetState(row.DisplayName, state::kReturned);
    if (!Step(MoveStep::Swapped)) return r.stopped = true, r;

    // The program is home already, so a target that cannot be deleted is only reported as
    // leftover; the entry is erased either way.
    if (!DeleteTree(target)) r.leftover = target;
    list_.Erase(row.DisplayName);
    if (!Step(MoveStep::BackCompleted)) return r.stopped = true, r;
    status_->MoveErrorCode = kMoveOk;
    status_->MoveState = kMoveFinished;
    return r;
}

std::vector<RecoveryOutcome> ProgramMover::Recover() {
    std::vector<RecoveryOutcome> out;
    for (const MoveRecord& record : list_.Records()) {
        if (IsToState(record.State)) out.push_back(RecoverTo(record));
        else if (IsBackState(record.State)) out.push_back(RecoverBack(record));
    }
    return out;
}

// Goes by what stands on the disk and uses the state only where the disk leaves doubt. A standing
// link means finish, an original waiting aside is put back, an original never moved loses its
// copy, and a lone verified copy is linked again.
RecoveryOutcome ProgramMover::RecoverTo(const MoveRecord& record) {
    RecoveryOutcome o;
    o.DisplayName = record.Data.DisplayName;
    const std::wstring& source = record.Data.SourcePath;
    const std::wstring& target = record.Data.MoveToPath;
    const std::wstring& aside = record.AsidePath;
    // Can be repeated: a time already set is kept and a missing aside folder is passed over. If
    // the delete fails, the entry stays kLinked and the next Recover() tries again.
    auto finish = [&]() {
        MoveRecord done = record;
        done.Listed = true;
        done.State = state::kLinked;
        if (done.Data.MoveDateTime == 0) done.Data.MoveDateTime = DateTimeNow();
        list_.Write(done);
        if (!aside.empty() && PathPresent(aside) && !DeleteTree(aside)) {
            o.kind = RecoveryOutcome::Finished;
            o.detail = L"moved; the original at " + aside + L" could not be deleted yet";
            return o;
        }
        list_.SetState(done.Data.DisplayName, state::kMoved);
        o.kind = RecoveryOutcome::Finished;
        o.detail = L"moved to " + target;
        return o;
    };
    auto unresolved = [&](const std::wstring& why) {
        o.kind = RecoveryOutcome::Unresolved;
        o.detail = why;
        return o;
    };

    // The link is made only after a verified copy, so finding it proves that the target is
    // complete.
    if (LinkPointsTo(*links_, source, target)) return finish();
    if (!aside.empty() && IsPlainFolder(aside)) {
        // The original waits aside and no link stands: put it back. A folder at
        // the old path can only be the empty one a failed link left.
        if (PathPresent(source)) ::RemoveDirectoryW(LongPath(source).c_str());
        // Still present means RemoveDirectoryW refused, as it does for a folder with contents;
        // then both folders are left alone.
        if (PathPresent(source)) return unresolved(L"both " + source + L" and " + aside + L" exist");
        if (!RenameFolder(aside, source)) return unresolved(L"cannot rename " + aside + L" back");
        DeleteTree(target);
        list_.Erase(record.Data.DisplayName);
        o.kind = RecoveryOutcome::RolledBack;
        o.detail = L"the original is back at " + source;
        return o;
    }
    if (IsPlainFolder(source)) {
        // Once the original has left, a folder at the old path is somebody
        // else's: then the copy may be the only one, and both stay.
        if (record.State != state::kCopying && record.State != state::kCopied)
            return unresolved(source + L" is a folder again while the program is at " + target);
        // The original never left; what is at the target is this move's copy
        // (a move never starts onto an existing folder).
        if (!DeleteTree(target)) return unresolved(L"cannot delete the partial copy " + target);
        list_.Erase(record.Data.DisplayName);
        o.kind = RecoveryOutcome::RolledBack;
        o.detail = L"the original stayed at " + source;
        return o;
    }
    // kCopying is left out because that copy may be partial and must not be linked as the program.
    if (record.State != state::kCopying && IsPlainFolder(target) && !PathPresent(source)) {
        // Only the verified copy is left: link it, so the program works again.
        if (links_->CreateJunction(target, source)) return finish();
        return unresolved(L"only the copy at " + target + L" is left and no link could be made");
    }
    return unresolved(L"neither " + source + L" nor " + aside + L" holds the program");
}

// The old path decides first: the link still there means the return is undone, a plain folder
// there means the swap took place and only the target remains. With nothing there, a verified
// temporary copy is renamed in, or else the link is made again.
RecoveryOutcome ProgramMover::RecoverBack(const MoveRecord& record) {
    RecoveryOutcome o;
    o.DisplayName = record.Data.DisplayName;
    const std::wstring& source = record.Data.SourcePath;
    const std::wstring& target = record.Data.MoveToPath;
    const std::wstring& temp = record.TempPath;
    auto keepMoved = [&](const std::wstring& detail) {
        MoveRecord moved = record;
        moved.State = state::kMoved;
        moved.TempPath.clear();
        moved.Listed = true;
        list_.Write(moved);
        o.kind = RecoveryOutcome::RolledBack;
        o.detail = detail;
        return o;
    };
    auto unresolved = [&](const std::wstring& why) {
        o.kind = RecoveryOutcome::Unresolved;
        o.detail = why;
        return o;
    };
    // A target that is already gone counts as deleted, so a stop between the delete and the erase
    // ends here as finished.
    auto finishBack = [&]() {
        // The other side goes only once this one matches it.
        if (PathPresent(target)) {
            if (!SameTree(ListTree(source), ListTree(target))) return unresolved(source + L" and " + target + L" differ");
            if (!DeleteTree(target)) return unresolved(L"cannot delete " + target);
        }
        list_.Erase(record.Data.DisplayName);
        o.kind = RecoveryOutcome::Finished;
        o.detail = L"moved back to " + source;
        return o;
    };

    // The link still stands, so the program runs from the target and the temporary copy, verified
    // or not, can be dropped.
    if (LinkPointsTo(*links_, source, target)) {
        if (!temp.empty() && PathPresent(temp) && !DeleteTree(temp)) return unresolved(L"cannot delete " + temp);
        return keepMoved(L"still moved to " + target);
    }
    if (IsPlainFolder(source)) return finishBack();
    if (PathPresent(source)) return unresolved(source + L" is neither the link nor the program");
    if (record.State != state::kReturning && !temp.empty() && IsPlainFolder(temp)) {
        // The copy back was verified before this state was written; a target
        // that cannot be listed now is no reason to drop it.
        const TreeListing there = ListTree(target);
        // A listed target must match the copy; if they differ, the copy is dropped below and the
        // link to the target is made again.
        if (!there.listed || SameTree(ListTree(temp), there)) {
            if (!RenameFolder(temp, source)) return unresolved(L"cannot rename " + temp);
            return finishBack();
        }
    }
    // What is left in the temporary folder now is either partial or different from the target.
    if (!temp.empty() && PathPresent(temp) && !DeleteTree(temp)) return unresolved(L"cannot delete " + temp);
    if (!IsPlainFolder(target)) return unresolved(L"the program's folder " + target + L" cannot be reached");
    if (!links_->CreateJunction(target, source)) return unresolved(L"the link to " + target + L" cannot be made again");
    return keepMoved(L"the link to " + target + L" stands again");
}

}  // namespace kestrel::mover
