// The junk-file scan on real files in the test prefix: what the temporary,
// log and shortcut groups list and what they leave alone (young, held,
// pending-rename and application-data files; working shortcuts and targets off
// fixed drives), the Recycle Bin through the shell, and a delete that reports
// honestly and never follows a swapped path.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cleaner/junk_scan.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/restore.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

// Moves the file's last write time back by the given hours, which is how the tests make a file old
// enough for the temporary group.
void Age(const std::wstring& path, int hours) {
    UniqueFile f(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr));
    ASSERT_TRUE(f);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    // File times count in units of 100 nanoseconds, 36,000,000,000 to the hour, so 48 hours take
    // off 1,728,000,000,000.
    t.QuadPart -= static_cast<uint64_t>(hours) * 36000000000ULL;
    FILETIME old{t.LowPart, t.HighPart};
    // The two null pointers leave the creation and access times unchanged.
    ASSERT_TRUE(::SetFileTime(f.get(), nullptr, nullptr, &old));
}

// An age of 0 keeps the time of writing, which makes a young file. The default content is 4 bytes
// long, and the size total in the first test counts on that.
void MakeFile(const std::wstring& path, int ageHours, const std::string& bytes = "junk") {
    ASSERT_TRUE(test::WriteBytes(path, bytes));
    if (ageHours) Age(path, ageHours);
}

// Points the scan at folders inside a temporary directory of its own, so each test starts with
// empty places and no group selected by the test yet.
struct Lab {
    TempDir dir;
    TJunkScanTask task;
    Lab() {
        // Replaces whatever places the task came with before the lab paths are filled in, so none
        // of them carries over into a test.
        task.Places = JunkPlaces{};
        task.Places.windowsDir = dir / L"windows";
        task.Places.systemDir = dir / L"windows\\system32";
        task.Places.tempDir = dir / L"temp";
        task.Places.pendingRenameKey = L"SOFTWARE\\KestrelJunkLab\\Session Manager";
        task.BackupFolder = dir / L"sets";
        CreateFolderTree(task.Places.tempDir);
    }
    // Sorted, so that tests can compare whole lists without depending on the order in which the
    // scan met the files. Folder is joined directly to the name and so must end in a backslash.
    std::vector<std::wstring> Found(int group) const {
        std::vector<std::wstring> out;
        for (const auto& item : task.Groups[group]->Items) out.push_back(item->Folder + item->FileName);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(JunkScan, TempGroupLeavesYoungHeldPendingAndApplicationDataFilesAlone) {
    Lab lab;
    const std::wstring t = lab.task.Places.tempDir + L"\\";
    MakeFile(t + L"old.tmp", 48, std::string(3000, 'x'));
    MakeFile(t + L"young.tmp", 0);
    MakeFile(t + L"held.tmp", 48);
    MakeFile(t + L"pending.tmp", 48);
    MakeFile(t + L"sub\\deeper.tmp", 30);
    // This file and the next are old enough to be listed; the application-data folder in their
    // path, in its newer or older spelling, is what keeps them out.
    MakeFile(t + L"profile\\AppData\\Roaming\\settings.dat", 48);
    MakeFile(t + L"profile\\Application Data\\old.dat", 48);
    MakeFile(lab.task.Places.windowsDir + L"\\Temp\\wintemp.log", 48);
    // A share mode of 0 refuses every other open while this handle lives, and it stays open
    // through both scans.
    UniqueFile held(::CreateFileW((t + L"held.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    // The task is given the key path without a root; the scan looks for it under
    // HKEY_LOCAL_MACHINE, so the account running the test needs the right to write there.
    auto session = RegKey::Create(HKEY_LOCAL_MACHINE, lab.task.Places.pendingRenameKey);
    ASSERT_TRUE(session);
    session->WriteMultiString(L"PendingFileRenameOperations", {L"\\??\\" + t + L"pending.tmp", L""});

    lab.task.SelectGroup(1, true);
    lab.task.Scan({});
    const bool windowsDriveIsLabDrive = UpperAscii(lab.dir.path()[0]) == UpperAscii(WindowsFolder()[0]);
    ASSERT_TRUE(windowsDriveIsLabDrive);
    std::vector<std::wstring> want{lab.task.Places.windowsDir + L"\\Temp\\wintemp.log", t + L"old.tmp",
                                   t + L"sub\\deeper.tmp"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lab.Found(1), want);
    // The 3000 bytes are old.tmp; deeper.tmp and wintemp.log add 4 bytes each.
    EXPECT_EQ(lab.task.FoundSize, 3000 + 4 + 4);

    // The age is a setting: with none, the young file is junk too.
    lab.task.TempMinimumAgeHours = 0;
    lab.task.Scan({});
    // The three files from before plus young.tmp. The held, pending and application-data files
    // stay out whatever the age setting is.
    EXPECT_EQ(lab.Found(1).size(), 4u);
    // This key lies outside the temporary directory, so removing that directory would not clear
    // it.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KestrelJunkLab");
}

TEST(JunkScan, LogGroupTakesLogFilesInAnyLetterCaseOnlyAndMissingFoldersFindNothing) {
    Lab lab;
    // Written just now and still expected in the list, so the minimum age of the temporary group
    // does not apply to logs.
    MakeFile(lab.task.Places.windowsDir + L"\\Debug\\trace.LOG", 0);
    MakeFile(lab.task.Places.windowsDir + L"\\Debug\\notes.txt", 0);
    // Not expected in the result: the log group takes files directly in Debug and does not go down
    // into its subfolders.
    MakeFile(lab.task.Places.windowsDir + L"\\Debug\\deeper\\sub.log", 0);
    MakeFile(lab.task.Places.windowsDir + L"\\setupact.log", 0);
    lab.task.SelectGroup(2, true);   // no Minidump folder here
    lab.task.SelectGroup(4, true);
    lab.task.Scan({});
    EXPECT_TRUE(lab.Found(2).empty());
    EXPECT_EQ(lab.Found(4), (std::vector<std::wstring>{lab.task.Places.windowsDir + L"\\Debug\\trace.LOG",
                                                       lab.task.Places.windowsDir + L"\\setupact.log"}));
}

// Needs COM initialised on the calling thread. Returns false when the link object cannot be made
// or the file cannot be saved.
bool SaveShortcut(const std::wstring& file, const std::wstring& target) {
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(target.c_str());
    IPersistFile* persist = nullptr;
    // If the interface is not available, the second half is skipped, so Save is not called through
    // a null pointer.
    bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
              SUCCEEDED(persist->Save(file.c_str(), TRUE));
    // QueryInterface added a reference of its own, so both pointers have to be released, whether
    // or not the save worked.
    if (persist) persist->Release();
    link->Release();
    return ok;
}

TEST(JunkScan, ShortcutsAreListedOnlyWhenTheirTargetIsGoneFromAPresentFixedDrive) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Lab lab;
    const std::wstring desk = lab.dir / L"desktop";
    CreateFolderTree(desk + L"\\sub");
    MakeFile(lab.dir / L"target.exe", 0);
    // The test relies on C: being a fixed drive without a KestrelNowhere folder, and on Q: not
    // being one.
    ASSERT_TRUE(SaveShortcut(desk + L"\\broken.lnk", L"C:\\KestrelNowhere\\gone.exe"));
    ASSERT_TRUE(SaveShortcut(desk + L"\\sub\\broken2.lnk", L"C:\\KestrelNowhere\\gone2.exe"));
    ASSERT_TRUE(SaveShortcut(desk + L"\\working.lnk", lab.dir / L"target.exe"));
    ASSERT_TRUE(SaveShortcut(desk + L"\\nodrive.lnk", L"Q:\\KestrelNowhere\\gone.exe"));
    lab.task.Places.shortcutFolders = {desk};
    lab.task.SelectGroup(10, true);
    lab.task.Scan({});
    // broken2.lnk shows that subfolders are searched too. The link to Q: is left out because a
    // target on an absent drive may come back with the drive.
    EXPECT_EQ(lab.Found(10), (std::vector<std::wstring>{desk + L"\\broken.lnk", desk + L"\\sub\\broken2.lnk"}));
    EXPECT_EQ(lab.task.ItemCount, 2);

    // The target rule itself (Wine's shell links keep no %VAR% targets, so
    // expanded targets are judged here directly).
    struct Case {
        std::wstring target;
        bool broken;
    } cases[] = {
        {L"%windir%\\KestrelNowhere.exe", true},
        {L"%windir%", false},
        {L"%KESTREL_NO_SUCH_VARIABLE%\\x.exe", false},
        {L"\\\\server\\share\\gone.exe", false},
        {L"http://example.invalid//x", false},
        {L"", false},
        {L"Q:\\gone.exe", false},
        {L"C:\\KestrelNowhere\\gone.exe", true},
    };
    // A target counts as broken only if it is certainly gone: an unknown variable, a network path,
    // a web address and an empty target all come out as not broken, while %windir% expands to a
    // folder that exists.
    for (const Case& c : cases) EXPECT_EQ(ShortcutTargetBroken(c.target), c.broken) << WideToUtf8(c.target);
    ::CoUninitialize();
}

TEST(JunkScan, DeleteReportsHonestlyAndNeverDeletesWhatIsNoLongerTheListedFile) {
    Lab lab;
    const std::wstring t = lab.task.Places.tempDir + L"\\";
    MakeFile(t + L"a.tmp", 48);
    MakeFile(t + L"readonly.tmp", 48);
    MakeFile(t + L"swapped.tmp", 48);
    MakeFile(t + L"later-held.tmp", 48);
    MakeFile(t + L"unchecked.tmp", 48);
    lab.task.SelectGroup(1, true);
    lab.task.Scan({});
    // All five files must be listed before the changes below, since the test is about what happens
    // between a scan and its delete.
    ASSERT_EQ(lab.Found(1).size(), 5u);
    for (auto& item : lab.task.Groups[1]->Items)
        if (item->FileName == L"unchecked.tmp") item->Checked = 0;
    ASSERT_TRUE(::SetFileAttributesW((t + L"readonly.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    // Between the scan and the delete the listed file became a folder.
    ASSERT_TRUE(::DeleteFileW((t + L"swapped.tmp").c_str()));
    // The path is still the listed one but now names a folder, so the delete must look at what is
    // there and not trust the name.
    ASSERT_TRUE(::CreateDirectoryW((t + L"swapped.tmp").c_str(), nullptr));
    MakeFile(t + L"swapped.tmp\\inside.txt", 0);
    // Opened after the scan, because a file held during the scan would not have been listed at
    // all.
    UniqueFile held(::CreateFileW((t + L"later-held.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    lab.task.Delete({}, -1);
    std::vector<std::pair<std::wstring, bool>> results;
    for (const auto& r : lab.task.LastReport) results.emplace_back(ExtractFileName(r.path), r.removed);
    std::sort(results.begin(), results.end());
    // unchecked.tmp has no entry: the report covers the items that were tried, including those
    // that failed.
    EXPECT_EQ(results, (std::vector<std::pair<std::wstring, bool>>{
                           {L"a.tmp", true}, {L"later-held.tmp", false}, {L"readonly.tmp", false}, {L"swapped.tmp", false}}));
    EXPECT_FALSE(FileExists(t + L"a.tmp"));
    EXPECT_TRUE(FileExists(t + L"readonly.tmp"));
    EXPECT_TRUE(FileExists(t + L"swapped.tmp\\inside.txt"));
    EXPECT_TRUE(FileExists(t + L"unchecked.tmp"));
    // Items that were tried leave the list even when their file could not be removed; the
    // unchecked one stays.
    EXPECT_EQ(lab.Found(1), std::vector<std::wstring>{t + L"unchecked.tmp"});
    // Only what went is in the set: what stayed was not backed up to clash with itself.
    ASSERT_FALSE(lab.task.LastBackupSet.empty());
    std::vector<FolderEntry> stored;
    EnumerateFolder(lab.task.LastBackupSet + L"\\", stored, EnumerateMode::FilesOnly, false, nullptr);
    std::vector<std::wstring> names;
    for (const auto& e : stored) names.push_back(ExtractFileName(e.path));
    // Besides the stored files a set holds one description file, named after the set's own folder
    // with .Info added.
    std::vector<std::wstring> want{L"a.tmp", ExtractFileName(lab.task.LastBackupSet) + L".Info"};
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // The handle must be closed before the check, because a file marked for deletion disappears
    // when its last handle closes.
    held.reset();
    EXPECT_TRUE(FileExists(t + L"later-held.tmp")) << "a held file is not marked for deletion behind its holder";
    ::SetFileAttributesW((t + L"readonly.tmp").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The clean moves each file into one set of its own first: restoring it puts
// every cleaned file back byte for byte (clashing names and non-ASCII ones too).
TEST(JunkScan, TheCleansBackupSetRestoresEveryCleanedFileByteForByte) {
    Lab lab;
    const std::wstring t = lab.task.Places.tempDir + L"\\";
    // Two files share the name a.tmp, so the set has to keep them apart. The explicit length 8 is
    // needed because "second" is followed by a null byte, where a plain literal would end.
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {t + L"a.tmp", "first"},
        {t + L"sub\\a.tmp", std::string("second\0\xff", 8)},
        {t + L"sub\\deeper\\caf\u00e9 \u65e5.tmp", "third"},
    };
    for (const auto& [path, data] : files) MakeFile(path, 48, data);
    lab.task.SelectGroup(1, true);
    lab.task.Scan({});
    ASSERT_EQ(lab.Found(1).size(), files.size());
    lab.task.Delete({}, -1);
    for (const auto& r : lab.task.LastReport) EXPECT_TRUE(r.removed) << r.path << " error " << r.error;
    for (const auto& [path, data] : files) EXPECT_FALSE(PathExists(path)) << path;
    ASSERT_FALSE(lab.task.LastBackupSet.empty());
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(ExtractFileName(lab.task.LastBackupSet).rfind(std::wstring(kJunkBackupSetBase) + L" (", 0), 0u);
    const std::vector<BackupSetRow> rows = BuildBackupSetList(lab.dir / L"sets");
    ASSERT_EQ(rows.size(), 1u) << "one set per clean, listed by the Restore Center";

    const RestoreOutcome restored = RestoreBackupSet(rows[0], RestoreCallbacks{});
    // Shows the reason for the first file not restored, or the general error when there is no such
    // file, which avoids reading from an empty list.
    EXPECT_TRUE(restored.Complete()) << (restored.notRestored.empty() ? restored.error : restored.notRestored[0].reason);
    for (const auto& [path, data] : files) EXPECT_EQ(test::FileBytes(path), data) << path;
}

// No set, no clean: with a file where the backup folder should be, every
// file stays and its result says the backup failed.
TEST(JunkScan, AFileWhoseBackupCannotBeWrittenIsKeptAndSaysWhy) {
    Lab lab;
    const std::wstring t = lab.task.Places.tempDir + L"\\";
    MakeFile(t + L"one.tmp", 48, "one");
    MakeFile(t + L"two.tmp", 48, "two");
    // Lab sets this path as BackupFolder but does not create it, so a file can take its place.
    ASSERT_TRUE(test::WriteBytes(lab.dir / L"sets", "a file in the backup folder's place"));
    lab.task.SelectGroup(1, true);
    lab.task.Scan({});
    lab.task.Delete({}, -1);
    // A failed backup still gives one result for each file, so nothing is passed over in silence.
    ASSERT_EQ(lab.task.LastReport.size(), 2u);
    for (const auto& r : lab.task.LastReport) {
        EXPECT_FALSE(r.removed) << r.path;
        EXPECT_TRUE(r.backupFailed) << r.path;
        EXPECT_NE(r.error, 0u) << r.path;
    }
    EXPECT_TRUE(lab.task.LastBackupSet.empty());
    EXPECT_EQ(test::FileBytes(t + L"one.tmp"), "one");
    EXPECT_EQ(test::FileBytes(t + L"two.tmp"), "two");
}

TEST(JunkScan, TheRecycleBinIsCountedAndEmptiedThroughTheShell) {
    // No lab folder can stand in for the Recycle Bin, so this test works on the bin of the account
    // that runs it, and empties it.
    TempDir dir;
    const std::wstring file = dir / L"binned.txt";
    ASSERT_TRUE(test::WriteBytes(file, std::string(5000, 'b')));
    ASSERT_TRUE(ShellRemove(file, L"", true));
    ASSERT_FALSE(FileExists(file));

    TJunkScanTask task;
    task.SelectGroup(8, true);
    task.Scan({});
    std::vector<tAG_FileRec*> bins;
    for (auto* header : task.GroupItems(8)) bins.push_back(static_cast<tAG_FileRec*>(header));
    // The whole bin is one item, however many files lie in it.
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_EQ(bins[0]->FileName, L"Recycle Bin");
    // A lower bound, because the bin may hold other files besides the 5000 bytes put there above.
    EXPECT_GE(bins[0]->Size, 5000);
    task.Delete({}, -1);
    ASSERT_EQ(task.LastReport.size(), 1u);
    EXPECT_TRUE(task.LastReport[0].removed);
    // The shell requires the structure's size in its first field before the call; the other fields
    // start at zero.
    SHQUERYRBINFO info{sizeof info};
    // A null path asks for the bins of all drives together.
    ASSERT_TRUE(SUCCEEDED(::SHQueryRecycleBinW(nullptr, &info)));
    EXPECT_EQ(info.i64NumItems, 0);
}

}  // namespace
