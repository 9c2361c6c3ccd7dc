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
#include "test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using test::WriteBytes;

std::map<std::wstring, ForceItem> ByPath(const ForceReport& report) {
    std::map<std::wstring, ForceItem> items;
    for (const ForceItem& item : report.items) items[item.path] = item;
    return items;
}

// The long canonical form the engine reports.
std::wstring Canon(const std::wstring& path) { return CanonicalPath(path); }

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

    const ForceReport report = ForceDeletePaths({top});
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

TEST(ForceDelete, AFileHeldOpenWithoutSharingIsPendingRestartNeverDeleted) {
    TempDir dir;
    const std::wstring folder = dir / L"busy";
    const std::wstring held = folder + L"\\held.dll";
    ASSERT_TRUE(WriteBytes(held, "in use"));
    ASSERT_TRUE(WriteBytes(folder + L"\\free.txt", "free"));
    UniqueFile holder(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());

    // Without force it is kept as in use and nothing is scheduled.
    const ForceReport plain = ForceDeletePaths({held}, ForceDeleteOptions{false});
    ASSERT_EQ(plain.items.size(), 1u);
    EXPECT_EQ(plain.items[0].outcome, ForceOutcome::Kept);
    EXPECT_EQ(plain.items[0].reason, ForceKeptReason::InUse);

    const ForceReport report = ForceDeletePaths({folder});
    auto items = ByPath(report);
    const ForceItem& item = items[Canon(held)];
    EXPECT_EQ(item.outcome, ForceOutcome::PendingRestart) << DescribeForceItem(item);
    EXPECT_EQ(items[Canon(folder) + L"\\free.txt"].outcome, ForceOutcome::Deleted);
    // The folder goes after its file at the next start, and says so.
    EXPECT_EQ(items[Canon(folder)].outcome, ForceOutcome::PendingRestart);
    EXPECT_TRUE(FileExists(held) || FileExists(held + kAsideSuffix)) << "the held file is still there until then";

    auto key = RegKey::Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_QUERY_VALUE);
    ASSERT_TRUE(key);
    std::vector<BYTE> raw(64 * 1024);
    DWORD size = static_cast<DWORD>(raw.size()), type = 0;
    ASSERT_EQ(RegQueryValueExW(key->get(), L"PendingFileRenameOperations", nullptr, &type, raw.data(), &size),
              ERROR_SUCCESS);
    const std::wstring pending(reinterpret_cast<const wchar_t*>(raw.data()), size / sizeof(wchar_t));
    EXPECT_NE(pending.find(L"held.dll"), std::wstring::npos) << "the held file is scheduled";
}

// Gives a path a DACL that denies everyone delete (and the folder
// delete-child), the way a locked-down file arrives.
bool DenyDelete(const std::wstring& path, const wchar_t* sddl) {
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

    UniqueFile probe(CreateFileW(file.c_str(), DELETE, 7, nullptr, OPEN_EXISTING, 0, nullptr));
    const bool enforced = !probe.valid() && GetLastError() == ERROR_ACCESS_DENIED;
    probe.reset();
    if (enforced) {
        const ForceReport plain = ForceDeletePaths({file}, ForceDeleteOptions{false});
        ASSERT_EQ(plain.items.size(), 1u);
        EXPECT_EQ(plain.items[0].reason, ForceKeptReason::AccessDenied) << "access denied is never missing";
        EXPECT_TRUE(FileExists(file));
        const ForceReport forced = ForceDeletePaths({file});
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
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE rawToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken));
    UniqueKernelHandle token(rawToken);
    BYTE userBuffer[256];
    DWORD userSize = sizeof userBuffer;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, userBuffer, userSize, &userSize));
    const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    EXPECT_TRUE(EqualSid(owner, user)) << "the user owns the file";
    ASSERT_NE(dacl, nullptr);
    bool denies = false, grantsDelete = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) denies = true;
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            if ((allowed->Mask & DELETE) && EqualSid(&allowed->SidStart, user)) grantsDelete = true;
        }
    }
    LocalFree(sd);
    EXPECT_FALSE(denies) << "no deny entry is left to win over the grant";
    EXPECT_TRUE(grantsDelete);
    const ForceReport forced = ForceDeletePaths({file});
    ASSERT_EQ(forced.items.size(), 1u);
    EXPECT_EQ(forced.items[0].outcome, ForceOutcome::Deleted) << DescribeForceItem(forced.items[0]);
}

TEST(ForceDelete, DriveRootsProtectedFoldersAndTheWindowsTreeAreRefusedWhole) {
    TempDir dir;
    const std::wstring guarded = dir / L"guarded";
    ASSERT_TRUE(WriteBytes(guarded + L"\\keep.txt", "keep"));
    ASSERT_TRUE(WriteBytes(dir / L"outside.txt", "keep too"));
    PathPolicy policy = PathPolicy::System();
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
    EXPECT_TRUE(FileExists(dir / L"outside.txt"));
    EXPECT_TRUE(FileExists(inWindows));
}

TEST(ForceDelete, StoppingLeavesTheRestUntouchedAndReportsItStopped) {
    TempDir dir;
    const std::wstring top = dir / L"many";
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(WriteBytes(top + L"\\f" + std::to_wstring(i) + L".txt", "x"));
    ForceDeleteOptions options;
    int seen = 0;
    options.onItem = [&](const ForceItem&) { return ++seen < 3; };
    const ForceReport report = ForceDeletePaths({top, dir / L"other"}, options);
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
    const ForceReport report = ForceDeletePaths({dir / L"never-was.txt"});
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0].outcome, ForceOutcome::Missing);
    EXPECT_TRUE(report.AllGone());
}

}  // namespace
}  // namespace kestrel
