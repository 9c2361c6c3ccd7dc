// A console removal killed halfway (its process terminated while it packs files
// into the set's archive): the set is still listed by the Restore Center and
// brings back every file, including those already deleted.
#include <gtest/gtest.h>

#include "removal_support.h"
#include "scan/restore.h"

using namespace kestrel;
using namespace kestrel::test;

// Runs the real kestrel.exe against a generated folder tree, ends the process once enough files
// have vanished, then restores in this process from whatever lies in the backup folder. Snapshots
// of the tree taken before the launch and after the restore are compared path by path. The kill
// depends on polling, so the test first proves that it struck midway: some files gone, but not
// all.
TEST(KilledRemoval, AZipSetOfAKilledRemovalRestoresEveryFile) {
    InitPathTables();
    const std::wstring kestrelExe = BinaryDir() + L"\\bin\\kestrel.exe";
    ASSERT_TRUE(FileExists(kestrelExe)) << "build kestrel";
    TempDir dir;
    const std::wstring prog = dir / L"Killed App";
    const int files = 1200;
    // A hundred files go into each folder, and each file has its own length: file 300 lands in
    // part3 with 2300 bytes, so contents swapped between files would show.
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(WriteBytes(prog + L"\\part" + std::to_wstring(i / 100) + L"\\f" + std::to_wstring(i) + L".bin",
                               std::string(2000 + i, static_cast<char>(i))));
    std::map<std::wstring, std::string> before;
    SnapshotFiles(prog, before);
    const std::wstring sets = dir / L"sets";

    std::wstring cmd = L"\"" + kestrelExe + L"\" remove \"" + prog + L"\" --zip --yes --backup-dir \"" + sets + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);

    // Wait until some files are gone (the first folder is emptied first), then
    // end the process the hard way.
    auto filesLeftIn = [](const std::wstring& folder) {
        std::vector<FolderEntry> entries;
        EnumerateFolder(folder, entries, EnumerateMode::FilesOnly, false, nullptr);
        return entries.size();
    };
    bool killedHalfway = false;
    for (int i = 0; i < 1200 && !killedHalfway; ++i) {
        if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) break;
        // part0 starts with 100 files, so fewer than 60 left means at least 41 are gone, enough
        // for the check for 40 below. If the process exits first, the flag stays false and the
        // assertion after the loop stops the test.
        if (filesLeftIn(prog + L"\\part0") < 60) killedHalfway = ::TerminateProcess(process.get(), 9) != FALSE;
        ::Sleep(25);
    }
    ::WaitForSingleObject(process.get(), 10000);
    ASSERT_TRUE(killedHalfway) << "the removal ended before it could be killed";
    size_t missing = 0;
    for (const auto& [path, content] : before)
        if (content != "<dir>" && !PathExists(path)) ++missing;
    EXPECT_GE(missing, 40u);
    EXPECT_LT(missing, static_cast<size_t>(files)) << "not halfway: every file is gone";

    const auto rows = BuildBackupSetList(sets);
    ASSERT_EQ(rows.size(), 1u);
    const RestoreOutcome restored = RestoreBackupSet(rows[0], RestoreCallbacks{});
    EXPECT_TRUE(restored.error.empty()) << Narrow(restored.error);
    EXPECT_GE(restored.restored, missing);
    std::map<std::wstring, std::string> after;
    SnapshotFiles(prog, after);
    // Equal counts, together with finding each old path below, also rule out extra files left
    // behind by the restore.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [path, content] : before) {
        auto it = after.find(path);
        if (it == after.end()) ADD_FAILURE() << "not back: " << Narrow(path);
        else EXPECT_EQ(it->second, content) << Narrow(path);
    }
}
