// The two lists of the mover's page and the thread that measures the rows.
#include "mover/mover.h"
#include "mover/tree.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel::mover {

// A program recorded as moved goes under the drive that now holds it, one with a movable folder
// goes to Installed, and the rest are left out.
MoverLists FillMoverLists(const inventory::ProgramList& programs, const MovedAppList& record,
                          const std::vector<std::wstring>& driveRoots, const PathPolicy& policy) {
    MoverLists lists;
    for (const std::wstring& root : driveRoots) lists.Drives.push_back({IncludeTrailingBackslash(root), {}});
    // Adds a row for a drive missing from driveRoots, so a moved program still shows. The
    // reference lasts only until Drives grows again, so use it at once.
    auto driveRow = [&](const std::wstring& path) -> DriveRow& {
        for (DriveRow& d : lists.Drives)
            if (!path.empty() && UpperAscii(d.Root[0]) == UpperAscii(path[0])) return d;
        lists.Drives.push_back({path.substr(0, 2) + L"\\", {}});
        return lists.Drives.back();
    };
    const std::vector<std::wstring> listed = record.ListedNames();
    for (const auto& entry : programs) {
        const inventory::tAG_UnInstData& program = *entry.Record;
        // Three characters or fewer is at most a bare root such as "C:\", not a program folder.
        if (program.DisplayName.empty() || program.InstallLocation.size() <= 3) continue;
        tAG_MovedAppData row = RowFromInventory(program);
        bool isListed = false;
        for (const std::wstring& name : listed)
            if (EqualsNoCase(name, program.DisplayName)) isListed = true;
        if (isListed) {
            const auto moved = record.Find(program.DisplayName);
            // Only the program that was moved is shown as moved; another one of
            // the same name stays where it is (and a move of it is refused).
            if (moved && moved->Data.Moved && IsMovableLocation(row.SourcePath, policy) &&
                SamePath(moved->Data.SourcePath, row.SourcePath)) {
                row.Moved = true;
                row.ProgramSize = moved->Data.ProgramSize;
                row.MoveToPath = moved->Data.MoveToPath;
                if (!moved->Data.IconFile.empty()) row.IconFile = moved->Data.IconFile;
                row.MoveDateTime = moved->Data.MoveDateTime;
                driveRow(row.MoveToPath).Programs.push_back(std::move(row));
                continue;
            }
        }
        if (IsMovableFolder(row.SourcePath, policy)) lists.Installed.push_back(std::move(row));
    }
    return lists;
}

// A size of -1 means not measured yet. The thread starts last, once each slot holds that value.
MoverSizeThread::MoverSizeThread(std::vector<std::wstring> folders)
    : folders_(std::move(folders)), sizes_(new std::atomic<int64_t>[folders_.size() ? folders_.size() : 1]) {
    for (size_t i = 0; i < folders_.size(); ++i) sizes_[i] = -1;
    thread_ = std::thread([this] {
        for (size_t i = 0; i < folders_.size() && !stop_.load(); ++i) {
            const TreeListing t = ListTree(folders_[i], &stop_);
            // A listing cut short by Stop() is dropped, so its folder keeps -1 instead of a
            // partial sum.
            if (stop_.load()) break;
            // A folder that cannot be listed fully still shows what was seen.
            sizes_[i] = static_cast<int64_t>(t.totalBytes);
        }
        // Set after an early stop too, so it says that the thread is done, not that each folder
        // was measured.
        finished_ = true;
    });
}

// Stop() comes first, or Join() would wait for the remaining folders. The join is required:
// destroying a joinable std::thread ends the process.
MoverSizeThread::~MoverSizeThread() {
    Stop();
    Join();
}

void MoverSizeThread::Join() {
    if (thread_.joinable()) thread_.join();
}

int64_t MoverSizeThread::Size(size_t index) const { return index < folders_.size() ? sizes_[index].load() : -1; }

}  // namespace kestrel::mover
