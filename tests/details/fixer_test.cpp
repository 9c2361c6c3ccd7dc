// The uninstall problem fixer's engine on real keys of the prefix: which entries
// each page offers, removal per root and view with the backup first, honesty
// about what stayed, and a real Windows Installer package.
#include <gtest/gtest.h>
#include <aclapi.h>

#include <algorithm>

#include "../inventory/inventory_keys.h"
#include "core/helpers.h"
#include "details/fixer.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::details;
using namespace kestrel::inventory;
using kestrel::test::InventoryKeys;
using kestrel::test::TempDir;

namespace {

const FixerRow* FindRow(const std::vector<FixerRow>& rows, const std::wstring& displayName) {
    for (const auto& row : rows)
        if (row.record->DisplayName == displayName) return &row;
    return nullptr;
}

// Nobody may open the key: an empty DACL.
bool MakeUnreadable(HKEY root, const std::wstring& path, RegView view) {
    auto key = RegKey::Open(root, path, WRITE_DAC, view);
    if (!key) return false;
    ACL acl{};
    if (!::InitializeAcl(&acl, sizeof acl, ACL_REVISION)) return false;
    return ::SetSecurityInfo(key->get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, &acl, nullptr) == ERROR_SUCCESS;
}

void MakeWritable(HKEY root, const std::wstring& path, RegView view) {
    if (auto key = RegKey::Open(root, path, WRITE_DAC, view))
        ::SetSecurityInfo(key->get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
}

struct Scene {
    InventoryKeys keys;
    TempDir dir;
    std::wstring liveUninstaller;

    Scene() {
        liveUninstaller = dir / L"live\\uninst.exe";
        kestrel::test::WriteBytes(liveUninstaller, "MZ");
        // A dead 32-bit entry and a live 64-bit program of the same key name.
        keys.Uninstall(L"Namesake", 1).WriteString(L"DisplayName", L"Namesake 32");
        RegKey live = keys.Uninstall(L"Namesake", 0);
        live.WriteString(L"DisplayName", L"Namesake 64");
        live.WriteString(L"UninstallString", L"\"" + liveUninstaller + L"\" /S");
        // An uninstaller that is gone: the entry promises "bad paths".
        keys.Uninstall(L"GoneUninstaller", 0).WriteString(L"DisplayName", L"Gone Uninstaller");
        keys.Uninstall(L"GoneUninstaller", 0)
            .WriteString(L"UninstallString", L"\"" + (dir / L"gone\\uninst.exe") + L"\" /S");
        // Quoted, below a folder whose name has blanks and brackets, beside a
        // folder named by its first words (as "Program Files" is on Windows).
        CreateDirectoryW((dir / L"Program Files").c_str(), nullptr);
        CreateDirectoryW((dir / L"Program Files (x86)").c_str(), nullptr);
        RegKey spaced = keys.Uninstall(L"GoneSpaced", 1);
        spaced.WriteString(L"DisplayName", L"Gone Spaced");
        spaced.WriteString(L"UninstallString", L"\"" + (dir / L"Program Files (x86)\\Old Viewer\\uninst.exe") + L"\" /S");
        RegKey spacedLive = keys.Uninstall(L"LiveSpaced", 1);
        spacedLive.WriteString(L"DisplayName", L"Live Spaced");
        spacedLive.WriteString(L"UninstallString", liveUninstaller + L" /S");
        // A blank command, per user.
        RegKey user = keys.Uninstall(L"UserDead", 2);
        user.WriteString(L"DisplayName", L"User Dead");
        user.WriteString(L"UninstallString", L"   ");
        // The Installer's own command names no file: never offered as dead.
        keys.Uninstall(L"MsiLike", 0).WriteString(L"DisplayName", L"Msi Like");
        keys.Uninstall(L"MsiLike", 0).WriteString(L"UninstallString", L"MsiExec.exe /X{00000000-1111-2222-3333-444444444444}");
        // A patch listed on its own (its product has no Uninstall key).
        const auto& ud = keys.sources.InstallerUserData;
        RegKey p = keys.Installer(ud, L"S-1-5-18\\Products\\FEDCBA9876543210FEDCBA9876543210\\InstallProperties");
        p.WriteString(L"DisplayName", L"Patched Product");
        p.WriteString(L"UninstallString", L"MsiExec.exe /X{89ABCDEF-4567-0123-0123-456789ABCDEF}");
        keys.Installer(ud, L"S-1-5-18\\Products\\FEDCBA9876543210FEDCBA9876543210\\Patches\\11112222333344445555666677778888");
    }
};

}  // namespace

TEST(FixerPages, InvalidPageOffersDeadEntriesNeverPatchesOrLivePrograms) {
    Scene s;
    const auto rows = CollectInvalidEntries(s.keys.sources);
    struct Case { const wchar_t* name; bool offered; FixReason reason; HKEY root; RegView view; };
    for (const auto& c : {
             Case{L"Namesake 32", true, FixReason::NoUninstallCommand, HKEY_LOCAL_MACHINE, RegView::View32},
             Case{L"Gone Uninstaller", true, FixReason::MissingUninstaller, HKEY_LOCAL_MACHINE, RegView::View64},
             Case{L"Gone Spaced", true, FixReason::MissingUninstaller, HKEY_LOCAL_MACHINE, RegView::View32},
             Case{L"Live Spaced", false, {}, nullptr, {}},
             Case{L"User Dead", true, FixReason::NoUninstallCommand, HKEY_CURRENT_USER, RegView::View64},
             Case{L"Namesake 64", false, {}, nullptr, {}},
             Case{L"Msi Like", false, {}, nullptr, {}},
             Case{L"Patched Product", false, {}, nullptr, {}},
         }) {
        const FixerRow* row = FindRow(rows, c.name);
        EXPECT_EQ(row != nullptr, c.offered) << c.name;
        if (!row || !c.offered) continue;
        EXPECT_EQ(row->reason, c.reason) << c.name;
        ASSERT_EQ(row->record->LocationCount(), 1u) << c.name;
        EXPECT_EQ(row->record->RegRoots[0], c.root) << c.name;
        EXPECT_EQ(row->record->RegViews[0], c.view) << c.name;
    }
    for (const auto& row : rows) EXPECT_FALSE(row.record->IsPatch) << row.record->DisplayName;
    const FixerRow* gone = FindRow(rows, L"Gone Uninstaller");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(EqualsNoCase(gone->missingFile, s.dir / L"gone\\uninst.exe")) << gone->missingFile;

    // The special page lists the Installer registrations, the patch on its own.
    const auto special = CollectSpecialEntries(s.keys.sources);
    EXPECT_NE(FindRow(special, L"Patched Product"), nullptr);
    EXPECT_TRUE(std::any_of(special.begin(), special.end(), [](const FixerRow& r) { return r.record->IsPatch; }));
}

// The dead 32-bit entry goes from its own view, backed up first; the live 64-bit
// namesake stays; the per-user entry goes from HKCU; the set puts both back.
TEST(FixerRemoval, DeadEntriesGoFromTheirOwnRootAndViewAfterTheirBackup) {
    Scene s;
    TempDir sets;
    const auto rows = CollectInvalidEntries(s.keys.sources);
    const FixerRow* dead32 = FindRow(rows, L"Namesake 32");
    const FixerRow* user = FindRow(rows, L"User Dead");
    ASSERT_TRUE(dead32 && user);
    size_t betweenCalls = 0;
    const auto results = FixEntries({dead32->record, user->record}, sets.path(), [&](size_t) {
        ++betweenCalls;
        return true;
    });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(betweenCalls, 1u);
    for (const auto& r : results) {
        EXPECT_TRUE(r.fixed) << r.displayName;
        EXPECT_TRUE(FileExists(r.removal.setPath)) << r.displayName;
    }
    EXPECT_EQ(dead32->record->Flag, 0);
    EXPECT_EQ(DescribeLeftovers(results), L"");
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), RegView::View32));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, s.keys.UninstallPath(L"UserDead")));
    auto live = RegKey::Open(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), KEY_READ, RegView::View64);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->ReadString(L"DisplayName").value_or(L""), L"Namesake 64");

    for (const auto& r : results) EXPECT_TRUE(ImportRegistryFile(r.removal.setPath).Complete()) << r.removal.setPath;
    auto back = RegKey::Open(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), KEY_READ, RegView::View32);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ReadString(L"DisplayName").value_or(L""), L"Namesake 32");
    EXPECT_EQ(RegKey::Open(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), KEY_READ, RegView::View64)
                  ->ReadString(L"DisplayName").value_or(L""),
              L"Namesake 64");
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, s.keys.UninstallPath(L"UserDead")));
}

// A row is fixed only when every key is gone: a key whose backup cannot be whole
// (a subkey nobody may read) stays, the row keeps its Flag, and the one message of
// what is left names the key in its 32-bit place.
TEST(FixerRemoval, AKeyThatStaysKeepsTheRowAndIsNamed) {
    Scene s;
    TempDir sets;
    const std::wstring locked = s.keys.UninstallPath(L"Namesake") + L"\\Locked";
    RegKey::Create(HKEY_LOCAL_MACHINE, locked, KEY_ALL_ACCESS, RegView::View32);
    ASSERT_TRUE(MakeUnreadable(HKEY_LOCAL_MACHINE, locked, RegView::View32));
    if (RegKey::Open(HKEY_LOCAL_MACHINE, locked, KEY_READ, RegView::View32)) {
        MakeWritable(HKEY_LOCAL_MACHINE, locked, RegView::View32);
        GTEST_SKIP() << "this registry does not enforce the key's DACL";
    }
    const auto rows = CollectInvalidEntries(s.keys.sources);
    const FixerRow* dead32 = FindRow(rows, L"Namesake 32");
    ASSERT_NE(dead32, nullptr);
    const FixRowResult r = FixEntry(*dead32->record, sets.path());
    MakeWritable(HKEY_LOCAL_MACHINE, locked, RegView::View32);
    EXPECT_FALSE(r.fixed);
    EXPECT_EQ(dead32->record->Flag, 1);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), RegView::View32));
    const std::wstring left = DescribeLeftovers({r});
    EXPECT_NE(left.find(L"Namesake 32"), std::wstring::npos) << left;
    EXPECT_NE(FindNoCase(left, L"WOW6432Node"), std::wstring::npos) << left;
}

// Nothing is deleted when the backup cannot be written.
TEST(FixerRemoval, AFailedBackupDeletesNothing) {
    Scene s;
    TempDir sets;
    ASSERT_TRUE(kestrel::test::WriteBytes(sets / L"file", "x"));
    const auto rows = CollectInvalidEntries(s.keys.sources);
    const FixerRow* dead32 = FindRow(rows, L"Namesake 32");
    ASSERT_NE(dead32, nullptr);
    const FixRowResult r = FixEntry(*dead32->record, sets / L"file\\below");   // a folder under a file
    EXPECT_FALSE(r.fixed);
    EXPECT_TRUE(r.removal.exportFailed);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), RegView::View32));
    EXPECT_NE(DescribeLeftovers({r}).find(L"could not be backed up"), std::wstring::npos);
}

// A real package installed by the prefix's msiexec: the invalid page leaves it
// alone; removed from the special page it is unknown to msiexec (1605); its
// backup set brings it back so that msiexec can uninstall it again.
TEST(FixerRemoval, RealMsiProductGoesOnlyWhenChosenAndComesBackFromItsSet) {
    const std::wstring msi = kestrel::test::FixtureDir() + L"\\demo-data-service.msi";
    ASSERT_NE(::GetFileAttributesW(msi.c_str()), INVALID_FILE_ATTRIBUTES) << "fixture missing: build kestrel_fixtures";
    ASSERT_EQ(kestrel::test::RunAndWait(L"msiexec /i \"" + msi + L"\" /qn"), 0);
    const std::wstring code = L"{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}";
    const InventorySources sources = InventorySources::System();

    for (const auto& row : CollectInvalidEntries(sources))
        EXPECT_NE(row.record->ProductCode, code) << "the installed package was offered as dead";

    std::shared_ptr<tAG_UnInstData> product;
    for (const auto& row : CollectSpecialEntries(sources))
        if (EqualsNoCase(row.record->ProductCode, code) && !row.record->IsPatch) product = row.record;
    ASSERT_TRUE(product);
    TempDir sets;
    const FixRowResult r = FixEntry(*product, sets.path());
    ASSERT_TRUE(r.fixed) << DescribeLeftovers({r});
    EXPECT_EQ(kestrel::test::RunAndWait(L"msiexec /x " + code + L" /qn"), 1605);

    ASSERT_TRUE(ImportRegistryFile(r.removal.setPath).Complete());
    EXPECT_EQ(kestrel::test::RunAndWait(L"msiexec /x " + code + L" /qn"), 0);
}
