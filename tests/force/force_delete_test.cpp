// Forced deletion on real files in the test's Wine prefix: attributes,
// denied access, files held open, protected paths, stopping.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <map>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "force/force_delete.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "scan/restore.h"
#include "test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using test::WriteBytes;

// Later items overwrite earlier ones with the same path. The tests read the map with operator[],
// which makes a default item for an unknown path, so keys have to be spelled as the engine reports
// them, through Canon; the tree test asserts count() first for that reason.
std::map<std::wstring, ForceItem> ByPath(const ForceReport& report) {
    std::map<std::wstring, ForceItem> items;
    for (const ForceItem& item : report.items) items[item.path] = item;
    return items;
}

// The long canonical form the engine reports.
std::wstring Canon(const std::wstring& path) { return CanonicalPath(path); }

// Every run backs up into the test's own folder, never beside the test program.
ForceDeleteOptions InDir(const TempDir& dir, bool force = true) {
    // The set folder lies inside the test's temporary directory, next to the victims, and is not
    // created here. With force false the same options give the plain run that the forced one is
    // compared with.
    ForceDeleteOptions options;
    options.force = force;
    options.backupDir = dir / L"sets";
    return options;
}

// Puts a forced deletion's set back as "kestrel restore" does.
RestoreOutcome RestoreSet(const ForceReport& report) {
    // Builds the row for one set by hand: its folder with a trailing backslash, and the last part
    // of the path as its name. The callbacks are left at their defaults.
    BackupSetRow row{IncludeTrailingBackslash(report.backupSet), ExtractFileName(report.backupSet), true};
    RestoreCallbacks callbacks;
    return RestoreBackupSet(row, callbacks);
}

// The tree mixes attributes, depths and an empty branch because each can stop a simple delete:
// DeleteFileW refuses a read-only file, and RemoveDirectoryW refuses a folder that still holds
// something.
TEST(ForceDelete, EmptiesANestedTreeWhateverTheAttributesAndRemovesItsFolders) {
    TempDir dir;
    const std::wstring top = dir / L"victim";
    struct Case {
        const wchar_t* name;
        DWORD attributes;
    } cases[] = {
        {L"plain.txt", FILE_ATTRIBUTE_NORMAL},
        {L"a\\readonly.txt", FILE_ATTRIBUTE_READONLY},
        {L"a\\b\\hidden.txt", FILE_ATTRIBUTE_HIDDEN},
        {L"a\\b\\c\\system.dll", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteBytes(top + L"\\" + c.name, "data"));
        ASSERT_TRUE(SetFileAttributesW((top + L"\\" + c.name).c_str(), c.attributes));
    }
    ASSERT_TRUE(CreateFolderTree(top + L"\\empty\\deeper"));
    ASSERT_TRUE(SetFileAttributesW((top + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY));

    const ForceReport report = ForceDeletePaths({top}, InDir(dir));
    EXPECT_FALSE(PathExists(top));
    EXPECT_TRUE(report.AllGone());
    auto items = ByPath(report);
    for (const Case& c : cases) {
        const std::wstring path = Canon(top) + L"\\" + c.name;
        ASSERT_TRUE(items.count(path)) << path;
        EXPECT_EQ(items[path].outcome, ForceOutcome::Deleted) << DescribeForceItem(items[path]);
    }
    ASSERT_TRUE(items.count(Canon(top)));
    EXPECT_TRUE(items[Canon(top)].folder);
    // A folder is reported after everything below it.
    EXPECT_EQ(report.items.back().path, Canon(top));
}

// A held file goes at the next start only once its copy is in the set: a
// holder that lets it be read gives a copy; one that shares nothing keeps it.
TEST(ForceDelete, AHeldFileIsPendingRestartOnlyWithItsCopyInTheSetElseKeptBackupFailed) {
    struct Case {
        const wchar_t* name;
        DWORD share;
        ForceOutcome file, folder;
        ForceKeptReason reason;
    } cases[] = {
        {L"readable", FILE_SHARE_READ, ForceOutcome::PendingRestart, ForceOutcome::PendingRestart, ForceKeptReason::None},
        {L"unshared", 0, ForceOutcome::Kept, ForceOutcome::Kept, ForceKeptReason::BackupFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::wstring folder = dir / L"busy";
        const std::wstring held = folder + L"\\" + c.name + L".dll";
        ASSERT_TRUE(WriteBytes(held, "in use"));
        ASSERT_TRUE(WriteBytes(folder + L"\\free.txt", "free"));
        // Neither share mode contains FILE_SHARE_DELETE, so a direct delete fails in both cases
        // while this handle is open. holder is declared after dir, so it closes before dir is
        // destroyed at the end of each pass.
        UniqueFile holder(CreateFileW(held.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder.valid());

        // Without force it is kept as in use and nothing is scheduled.
        const ForceReport plain = ForceDeletePaths({held}, InDir(dir, false));
        ASSERT_EQ(plain.items.size(), 1u);
        EXPECT_EQ(plain.items[0].outcome, ForceOutcome::Kept);
        EXPECT_EQ(plain.items[0].reason, ForceKeptReason::InUse);

        const ForceReport report = ForceDeletePaths({folder}, InDir(dir));
        auto items = ByPath(report);
        const ForceItem& item = items[Canon(held)];
        EXPECT_EQ(item.outcome, c.file) << DescribeForceItem(item);
        EXPECT_EQ(item.reason, c.reason) << DescribeForceItem(item);
        EXPECT_EQ(items[Canon(folder) + L"\\free.txt"].outcome, ForceOutcome::Deleted);
        // The folder goes after its file at the next start, and says so; or stays with it.
        EXPECT_EQ(items[Canon(folder)].outcome, c.folder) << DescribeForceItem(items[Canon(folder)]);
        EXPECT_TRUE(FileExists(held) || FileExists(held + kAsideSuffix)) << "the held file is still there until then";
        ASSERT_FALSE(report.backupSet.empty()) << "free.txt went into a set";
        EXPECT_EQ(test::FileBytes(report.backupSet + L"\\free.txt"), "free");
        if (c.file == ForceOutcome::PendingRestart)
            EXPECT_EQ(test::FileBytes(report.backupSet + L"\\" + c.name + L".dll"), "in use");
        else
            EXPECT_FALSE(PathExists(report.backupSet + L"\\" + c.name + L".dll"));

        auto key = RegKey::Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_QUERY_VALUE);
        ASSERT_TRUE(key);
        // The value is a list of strings with zero characters between them, so it is copied by
        // length: size counts bytes, and dividing by sizeof(wchar_t) gives characters. That lets
        // find look past the first zero. An absent value leaves pending empty, which reads as
        // nothing scheduled.
        std::vector<BYTE> raw(64 * 1024);
        DWORD size = static_cast<DWORD>(raw.size()), type = 0;
        std::wstring pending;
        if (RegQueryValueExW(key->get(), L"PendingFileRenameOperations", nullptr, &type, raw.data(), &size) == ERROR_SUCCESS)
            pending.assign(reinterpret_cast<const wchar_t*>(raw.data()), size / sizeof(wchar_t));
        // Compares two truth values, so it fails both when readable.dll is not scheduled and when
        // unshared.dll is. The cases need different names because the registry value outlives a
        // pass: an entry from the first must not count for the second.
        EXPECT_EQ(pending.find(std::wstring(c.name) + L".dll") != std::wstring::npos,
                  c.file == ForceOutcome::PendingRestart)
            << "scheduled exactly when backed up";
    }
}

// After a forced deletion the set puts every file back byte for byte, with
// its attributes' tree, non-ASCII and clashing names, and even empty folders.
TEST(ForceDelete, TheRunsBackupSetRestoresEveryFileByteForByte) {
    TempDir dir;
    const std::wstring top = dir / L"victim";
    // The binary entry needs its explicit length of 10: the three bytes 00 01 FF, a space and the
    // six letters of "binary". Built from the literal alone, the string would end at the leading
    // zero and be empty. Two files share the name readme.txt, so one copy overwriting the other in
    // the set would show up as wrong contents.
    const std::map<std::wstring, std::string> files = {
        {L"readme.txt", "top readme"},
        {L"a\\readme.txt", "second readme, same name"},
        {L"a\\b\\r\u00e9sum\u00e9 \u65e5\u672c.bin", std::string("\0\x01\xff binary", 10)},
        {L"a\\b\\c\\locked-down.dll", "read-only, hidden, system"},
    };
    for (const auto& [name, data] : files) ASSERT_TRUE(WriteBytes(top + L"\\" + name, data));
    ASSERT_TRUE(SetFileAttributesW((top + L"\\a\\b\\c\\locked-down.dll").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(CreateFolderTree(top + L"\\empty\\deeper"));

    const ForceReport report = ForceDeletePaths({top}, InDir(dir));
    ASSERT_TRUE(report.AllGone());
    ASSERT_FALSE(PathExists(top));
    ASSERT_FALSE(report.backupSet.empty());
    EXPECT_TRUE(SamePath(ExtractFileDir(report.backupSet), dir / L"sets")) << report.backupSet;
    EXPECT_EQ(ExtractFileName(report.backupSet).rfind(std::wstring(kForceBackupSetBase) + L" (", 0), 0u);
    EXPECT_EQ(BuildBackupSetList(dir / L"sets").size(), 1u) << "the Restore Center lists it";

    // A folder of plain files went into the set in one step, under its own name.
    EXPECT_TRUE(DirectoryExists(report.backupSet + L"\\victim\\a\\b\\c"));

    // The tree was asserted gone above, so whatever is read from it after this call came out of
    // the set.
    const RestoreOutcome restored = RestoreSet(report);
    EXPECT_TRUE(restored.Complete()) << (restored.notRestored.empty() ? restored.error : restored.notRestored[0].reason);
    for (const auto& [name, data] : files) EXPECT_EQ(test::FileBytes(top + L"\\" + name), data) << name;
    EXPECT_TRUE(DirectoryExists(top + L"\\empty\\deeper"));
}

// A set that cannot be written keeps every file, each named with the reason;
// nothing is deleted, nothing scheduled.
TEST(ForceDelete, WhenTheSetCannotBeWrittenEveryFileIsKeptAndNamed) {
    TempDir dir;
    const std::wstring top = dir / L"victim";
    ASSERT_TRUE(WriteBytes(top + L"\\one.txt", "one"));
    ASSERT_TRUE(WriteBytes(top + L"\\sub\\two.txt", "two"));
    // A plain file takes the name the backup folder would need, so that folder cannot be created
    // and the run cannot make its set.
    ASSERT_TRUE(WriteBytes(dir / L"sets", "a file where the backup folder should be"));

    const ForceReport report = ForceDeletePaths({top}, InDir(dir));
    EXPECT_TRUE(report.backupSet.empty());
    auto items = ByPath(report);
    for (const wchar_t* name : {L"\\one.txt", L"\\sub\\two.txt"}) {
        const ForceItem& item = items[Canon(top) + name];
        EXPECT_EQ(item.outcome, ForceOutcome::Kept) << DescribeForceItem(item);
        EXPECT_EQ(item.reason, ForceKeptReason::BackupFailed) << DescribeForceItem(item);
        EXPECT_NE(DescribeForceItem(item).find(L"backup failed"), std::wstring::npos);
    }
    EXPECT_EQ(test::FileBytes(top + L"\\one.txt"), "one");
    EXPECT_EQ(test::FileBytes(top + L"\\sub\\two.txt"), "two");
    EXPECT_EQ(items[Canon(top)].outcome, ForceOutcome::Kept);
}

// Gives a path a DACL that denies everyone delete (and the folder
// delete-child), the way a locked-down file arrives.
bool DenyDelete(const std::wstring& path, const wchar_t* sddl) {
    // The DACL pointer refers into sd, so sd may be freed only after SetNamedSecurityInfoW has
    // used it. The protected flag keeps entries inherited from the parent folder out, so the path
    // ends up with just the entries of sddl. target is a copy because the call takes a non-const
    // string.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring target = path;
    const DWORD status = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    return status == ERROR_SUCCESS;
}

// Wine does not refuse a delete that a deny-delete DACL forbids, so there the
// test checks our side: the file's owner and DACL after the take-over. Where
// the system does refuse (Windows), the whole forced path is checked too.
TEST(ForceDelete, AclDeniedFileIsTakenOverThenDeleted_WineIgnoresDenyDeleteSoOwnerAndDaclAreChecked) {
    TempDir dir;
    const std::wstring folder = dir / L"locked";
    const std::wstring file = folder + L"\\locked.txt";
    ASSERT_TRUE(WriteBytes(file, "locked"));
    // Everyone: no delete; the folder grants listing but no delete-child.
    ASSERT_TRUE(DenyDelete(file, L"D:P(D;;SD;;;WD)(A;;FR;;;WD)"));
    ASSERT_TRUE(DenyDelete(folder, L"D:P(D;;DC;;;WD)(A;;FRFX;;;WD)"));

    // Asks for DELETE access alone to learn whether the system enforces the denial. Share mode 7
    // is read, write and delete together, so the probe does not shut out other openers.
    // GetLastError is read right after the open, before another call can change it, and the handle
    // is closed before the deletions start.
    UniqueFile probe(CreateFileW(file.c_str(), DELETE, 7, nullptr, OPEN_EXISTING, 0, nullptr));
    const bool enforced = !probe.valid() && GetLastError() == ERROR_ACCESS_DENIED;
    probe.reset();
    if (enforced) {
        const ForceReport plain = ForceDeletePaths({file}, InDir(dir, false));
        ASSERT_EQ(plain.items.size(), 1u);
        EXPECT_EQ(plain.items[0].reason, ForceKeptReason::AccessDenied) << "access denied is never missing";
        EXPECT_TRUE(FileExists(file));
        const ForceReport forced = ForceDeletePaths({file}, InDir(dir));
        ASSERT_EQ(forced.items.size(), 1u);
        EXPECT_EQ(forced.items[0].outcome, ForceOutcome::Deleted) << DescribeForceItem(forced.items[0]);
        EXPECT_TRUE(forced.items[0].tookOwnership);
        EXPECT_FALSE(FileExists(file));
        return;
    }

    ASSERT_EQ(TakeOwnershipAndGrantDelete(file, false), static_cast<DWORD>(ERROR_SUCCESS));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // owner and dacl point into sd, so sd has to live until the owner comparison and the entry
    // loop are done.
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE rawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken));
    UniqueKernelHandle token(rawToken);
    // 256 bytes are enough: a SID takes at most 8 + 15 * 4 = 68 bytes, after a small TOKEN_USER
    // header. The SID pointer taken from it below points into this same buffer.
    BYTE userBuffer[256];
    DWORD userSize = sizeof userBuffer;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, userBuffer, userSize, &userSize));
    const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    EXPECT_TRUE(EqualSid(owner, user)) << "the user owns the file";
    // A null DACL means no access control at all, so it would prove no grant, and the loop below
    // reads AceCount through this pointer.
    ASSERT_NE(dacl, nullptr);
    bool denies = false, grantsDelete = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) denies = true;
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            // The SID is stored in the entry itself from SidStart on, so that member's address
            // serves as the SID pointer. A grant counts only if it holds the DELETE bit and names
            // the current user.
            if ((allowed->Mask & DELETE) && EqualSid(&allowed->SidStart, user)) grantsDelete = true;
        }
    }
    LocalFree(sd);
    EXPECT_FALSE(denies) << "no deny entry is left to win over the grant";
    EXPECT_TRUE(grantsDelete);
    const ForceReport forced = ForceDeletePaths({file}, InDir(dir));
    ASSERT_EQ(forced.items.size(), 1u);
    EXPECT_EQ(forced.items[0].outcome, ForceOutcome::Deleted) << DescribeForceItem(forced.items[0]);
}

TEST(ForceDelete, DriveRootsProtectedFoldersAndTheWindowsTreeAreRefusedWhole) {
    TempDir dir;
    const std::wstring guarded = dir / L"guarded";
    ASSERT_TRUE(WriteBytes(guarded + L"\\keep.txt", "keep"));
    ASSERT_TRUE(WriteBytes(dir / L"outside.txt", "keep too"));
    PathPolicy policy = PathPolicy::System();
    // Adds the test folder to the system policy, which is expected to cover the drive root and the
    // Windows tree already. options holds only a pointer, so policy has to outlive the run.
    policy.Add(guarded, FolderClass::Data);
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring inWindows = std::wstring(windows) + L"\\win.ini";

    const std::vector<std::wstring> refused = {L"C:\\", guarded, dir.path() /* holds guarded */, inWindows};
    ForceDeleteOptions options;
    options.policy = &policy;
    const ForceReport report = ForceDeletePaths(refused, options);
    ASSERT_EQ(report.items.size(), refused.size());
    for (const ForceItem& item : report.items) {
        EXPECT_EQ(item.outcome, ForceOutcome::Kept) << item.path;
        EXPECT_EQ(item.reason, ForceKeptReason::Protected) << item.path;
    }
    EXPECT_TRUE(FileExists(guarded + L"\\keep.txt"));
    // outside.txt is not protected itself; it survives because its folder holds guarded and is
    // refused as a whole.
    EXPECT_TRUE(FileExists(dir / L"outside.txt"));
    EXPECT_TRUE(FileExists(inWindows));
}

TEST(ForceDelete, StoppingLeavesTheRestUntouchedAndReportsItStopped) {
    TempDir dir;
    const std::wstring top = dir / L"many";
    // Ten items of the run (a folder of plain files would go into the set in one step).
    std::vector<std::wstring> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(top + L"\\f" + std::to_wstring(i) + L".txt");
        ASSERT_TRUE(WriteBytes(paths.back(), "x"));
    }
    // Never created, and last in the order: since the run stops before reaching it, it is reported
    // as Stopped and not as Missing.
    paths.push_back(dir / L"other");
    ForceDeleteOptions options = InDir(dir);
    int seen = 0;
    // Returns true for items 1 and 2 and false for item 3, which is already deleted when the
    // callback sees it. So three are deleted and 10 - 3 = 7 files are left.
    options.onItem = [&](const ForceItem&) { return ++seen < 3; };
    const ForceReport report = ForceDeletePaths(paths, options);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.Totals().deleted, 3u);
    std::vector<FolderEntry> left;
    EnumerateFolder(top + L"\\", left, EnumerateMode::FilesOnly, false, nullptr);
    EXPECT_EQ(left.size(), 7u);
    EXPECT_EQ(report.items.back().reason, ForceKeptReason::Stopped);
    EXPECT_FALSE(report.AllGone());
}

TEST(ForceDelete, AMissingPathIsMissingNotDeleted) {
    TempDir dir;
    const ForceReport report = ForceDeletePaths({dir / L"never-was.txt"}, InDir(dir));
    ASSERT_EQ(report.items.size(), 1u);
    // Missing is a separate outcome from Deleted, yet AllGone() accepts it, since nothing is left
    // at the path.
    EXPECT_EQ(report.items[0].outcome, ForceOutcome::Missing);
    EXPECT_TRUE(report.AllGone());
}

}  // namespace
}  // namespace kestrel
