// Windows Installer registrations (products, patches, features under the three
// Installer bases) and their merge with the Uninstall entries, on real keys.
#include <gtest/gtest.h>
#include <aclapi.h>

#include "core/helpers.h"
#include "inventory/inventory.h"
#include "inventory_keys.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::inventory;
using kestrel::test::InventoryKeys;

namespace {

// In the packed form the first group of eight hex digits and the next two groups of four are each
// reversed, and in the rest the two digits of each pair are swapped. So 01234567 unpacks to
// 76543210, 89AB to BA98, and the second 0123 to 1032. kMergedCode must stay the exact unpacking
// of this value, because the tests expect the two to meet in one entry.
const std::wstring kMerged = L"0123456789ABCDEF0123456789ABCDEF";     // has an Uninstall subkey
const std::wstring kMergedCode = L"{76543210-BA98-FEDC-1032-547698BADCFE}";
const std::wstring kAlone = L"FEDCBA9876543210FEDCBA9876543210";      // Installer data only
const std::wstring kAdvertised = L"00112233445566778899AABBCCDDEEFF";  // only a classes-root product key
const std::wstring kMergedPatch = L"AAAABBBBCCCCDDDDEEEEFFFF00001111";
const std::wstring kAlonePatch = L"11112222333344445555666677778888";

// Registers four programs on real keys: one known to Uninstall and Installer alike, one with
// Installer data and a patch, one with only a classes-root key, and one with only an Uninstall
// subkey. The keys go away with the InventoryKeys member, so a test has to read the registry while
// its fixture is alive.
struct Installed {
    InventoryKeys keys;
    std::wstring userProducts;   // UserData\S-1-5-18\Products

    Installed() {
        // Relative to the UserData base, so it can be passed to keys.Installer as it is. S-1-5-18
        // is the LocalSystem account, under which Windows Installer records per-machine products.
        userProducts = L"S-1-5-18\\Products";
        const auto& ud = keys.sources.InstallerUserData;
        const auto& cu = keys.sources.InstallerCurrentUser;
        const auto& cr = keys.sources.InstallerClasses;
        {
            RegKey p = keys.Installer(ud, userProducts + L"\\" + kMerged + L"\\InstallProperties");
            // The product's name is spelled differently in each of its locations, so a check on
            // DisplayName also tells which location the name was taken from.
            p.WriteString(L"DisplayName", L"Merged App (Installer)");
            p.WriteString(L"Publisher", L"Installer Publisher");
            p.WriteDword(L"WindowsInstaller", 1);
            // Kilobytes: the first test expects 10 * 1024 = 10240 bytes in the record.
            p.WriteDword(L"EstimatedSize", 10);
            p.WriteString(L"InstallLocation", L"C:\\Merged App\\");
            p.WriteString(L"DisplayVersion", L"2.0");
            p.WriteString(L"UninstallString", L"MsiExec.exe /X" + kMergedCode);
        }
        // The returned key handle is dropped at once. The subkey stays behind without values, and
        // its presence alone registers the patch.
        keys.Installer(ud, userProducts + L"\\" + kMerged + L"\\Patches\\" + kMergedPatch);
        keys.Installer(cu, L"Patches\\" + kMergedPatch);
        keys.Installer(cu, L"Products\\" + kMerged).WriteString(L"ProductName", L"Merged App (user)");
        keys.Installer(cr, L"Products\\" + kMerged).WriteString(L"ProductName", L"Merged App (classes)");
        keys.Installer(cr, L"Features\\" + kMerged).WriteString(L"Complete", L"");
        {
            // This subkey has a name and an uninstall command but no publisher, size, folder or
            // version. Whatever the merged entry shows for those can only have come from
            // InstallProperties.
            RegKey u = keys.Uninstall(kMergedCode);
            u.WriteString(L"DisplayName", L"Merged App");
            u.WriteString(L"UninstallString", L"MsiExec.exe /X" + kMergedCode);
        }

        {
            RegKey p = keys.Installer(ud, userProducts + L"\\" + kAlone + L"\\InstallProperties");
            p.WriteString(L"DisplayName", L"Installer Only");
            p.WriteDword(L"WindowsInstaller", 1);
            // The command names the product code, but no Uninstall subkey of that name is created,
            // so this product has nothing to merge with.
            p.WriteString(L"UninstallString", L"MsiExec.exe /X" + ProductCodeFromPacked(kAlone));
        }
        // Unlike kMergedPatch, this patch gets no key under the current user's base, which is why
        // its entry is later expected to have a single location.
        keys.Installer(ud, userProducts + L"\\" + kAlone + L"\\Patches\\" + kAlonePatch);
        keys.Installer(cr, L"Products\\" + kAdvertised).WriteString(L"ProductName", L"Advertised Only");

        keys.Uninstall(L"Plain").WriteString(L"DisplayName", L"Plain Program");
    }
    // Gives the full path below the root, the form in which a record stores its locations. `rest`
    // starts with a packed product code and may go on into subkeys such as Patches.
    std::wstring UserDataPath(const std::wstring& rest) const {
        return keys.sources.InstallerUserData.Path + L"\\" + userProducts + L"\\" + rest;
    }
};

// Keeps list order and repeated keys, so comparing the result checks order, count and names in one
// step.
std::vector<std::wstring> Keys(const ProgramList& list) {
    std::vector<std::wstring> keys;
    for (const auto& e : list) keys.push_back(e.Key);
    return keys;
}

}  // namespace

// Runs the whole collection once and then looks at each kind of entry it should give. The exact
// key list comes first, because it also proves that neither kMerged nor kMergedPatch is left over
// as an entry of its own.
TEST(InstallerMerge, ProductWithUninstallSubkeyBecomesOneEntryWithAllLocations) {
    Installed fx;
    ProgramList list;
    GetInstalledPrograms(list, false, fx.keys.sources);

    // Uninstall entries first in enumeration order (sorted by name here), then the
    // Installer-only entries (walked from the last Installer entry to the first).
    EXPECT_EQ(Keys(list), (std::vector<std::wstring>{L"Plain", kMergedCode, kAdvertised, kAlonePatch, kAlone}));

    // The merged entry is filed under the braced code, the name of its Uninstall subkey, and not
    // under the packed code.
    const tAG_UnInstData* merged = list.Find(kMergedCode);
    ASSERT_NE(merged, nullptr);
    EXPECT_TRUE(merged->IsWindowsInstaller);
    EXPECT_FALSE(merged->IsPatch);
    EXPECT_EQ(merged->DisplayName, L"Merged App");                  // the Uninstall key's own value stays
    EXPECT_EQ(merged->Publisher, L"Installer Publisher");           // empty fields come from the Installer
    EXPECT_EQ(merged->Size.get(), 10 * 1024);
    EXPECT_EQ(merged->InstallLocation, L"C:\\Merged App\\");
    EXPECT_EQ(merged->DisplayVersion, L"2.0");
    EXPECT_EQ(merged->KeyName, kMergedCode);

    const auto& cu = fx.keys.sources.InstallerCurrentUser;
    const auto& cr = fx.keys.sources.InstallerClasses;
    struct Loc { HKEY root; std::wstring path; RegView view; };
    // The second location is the product key itself, not its InstallProperties subkey. The current
    // user's base is opened with RegView::Default in InventoryKeys, yet its locations are recorded
    // as View64, so the expected values say View64 as well.
    const std::vector<Loc> expected = {
        {HKEY_LOCAL_MACHINE, fx.keys.UninstallPath(kMergedCode), RegView::View64},
        {HKEY_LOCAL_MACHINE, fx.UserDataPath(kMerged), RegView::View64},
        {HKEY_CURRENT_USER, cu.Path + L"\\Products\\" + kMerged, RegView::View64},
        {HKEY_LOCAL_MACHINE, cr.Path + L"\\Products\\" + kMerged, RegView::View64},
        {HKEY_LOCAL_MACHINE, cr.Path + L"\\Features\\" + kMerged, RegView::View64},
        {HKEY_LOCAL_MACHINE, fx.UserDataPath(kMerged + L"\\Patches\\" + kMergedPatch), RegView::View64},
        {HKEY_CURRENT_USER, cu.Path + L"\\Patches\\" + kMergedPatch, RegView::View64},
    };
    // Roots, paths and views are parallel lists that share one index, so their lengths must agree.
    // Seven different expected locations together with a count of seven also rule out any extra
    // one.
    ASSERT_EQ(merged->LocationCount(), expected.size());
    ASSERT_EQ(merged->RegRoots.size(), expected.size());
    ASSERT_EQ(merged->RegViews.size(), expected.size());
    for (const auto& loc : expected) {
        EXPECT_TRUE(merged->HasLocation(loc.root, loc.path, loc.view)) << loc.path;
        // A recorded location has to lead to a real key, since an entry is deleted through the
        // root, path and view it stores.
        EXPECT_TRUE(RegKeyExists(loc.root, loc.path, loc.view)) << loc.path;
    }
    // The Uninstall key comes first; the Installer's locations are added behind it.
    EXPECT_EQ(merged->RegPaths[0], fx.keys.UninstallPath(kMergedCode));

    const tAG_UnInstData* alone = list.Find(kAlone);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->DisplayName, L"Installer Only");
    // ProductCode holds the braced form although the entry's own key is packed: FEDCBA98...
    // becomes {89ABCDEF-4567-0123-EFCD-AB8967452301}.
    EXPECT_EQ(alone->ProductCode, ProductCodeFromPacked(kAlone));
    EXPECT_TRUE(alone->IsWindowsInstaller);
    EXPECT_FALSE(alone->IsPatch);

    // The patch of a product without Uninstall subkey is its own entry, named by
    // its product code, with no uninstall command...
    const tAG_UnInstData* patch = list.Find(kAlonePatch);
    ASSERT_NE(patch, nullptr);
    EXPECT_TRUE(patch->IsPatch);
    // The list key is the patch code, while KeyName holds the packed code of the product the patch
    // belongs to.
    EXPECT_EQ(patch->KeyName, kAlone);
    EXPECT_EQ(patch->DisplayName, ProductCodeFromPacked(kAlone));
    // The product has an uninstall command in its InstallProperties, but it must not be passed on
    // to the patch, where it would remove the whole product.
    EXPECT_EQ(patch->UninstallString, L"");
    ASSERT_EQ(patch->LocationCount(), 1u);
    EXPECT_EQ(patch->RegPaths[0], fx.UserDataPath(kAlone + L"\\Patches\\" + kAlonePatch));

    // A product known only to the classes root is named from its own key.
    EXPECT_EQ(list.Find(kAdvertised)->DisplayName, L"Advertised Only");

    // ...so it goes while "SoftUninstallHideBadItem" is on.
    HideEntries(list, true, true);
    // Looked up anew, because `patch` points to a record that HideEntries has just taken out of
    // the list.
    EXPECT_EQ(list.Find(kAlonePatch), nullptr);
    // The product has an uninstall command of its own, so hiding its patch must not take it along.
    EXPECT_NE(list.Find(kAlone), nullptr);
}

// An Installer product's icon is the program the Installer keeps in the folder
// named by its product code; without one it is the local package.
TEST(InstallerMerge, ProductIconComesFromItsInstallerFolder) {
    Installed fx;
    // Has to come before WindowsDir, just as Sys() in the program files tests calls it before
    // SystemDir.
    InitPathTables();
    // This folder lies in the real Windows directory, outside the keys the fixture removes, so the
    // test has to delete it itself.
    const std::wstring folder = WindowsDir() + L"\\Installer\\" + ProductCodeFromPacked(kAlone);
    // A file that is not a program, there to show that the search does not simply take whatever
    // the folder holds.
    ASSERT_TRUE(kestrel::test::WriteTextFile(folder + L"\\readme.txt", L"x"));
    ASSERT_TRUE(kestrel::test::WriteTextFile(folder + L"\\ProductIcon.exe", L"MZ"));
    // kMerged gets a local package but no folder named by its product code, so it takes the second
    // way to an icon.
    fx.keys.Installer(fx.keys.sources.InstallerUserData, fx.userProducts + L"\\" + kMerged + L"\\InstallProperties")
        .WriteString(L"LocalPackage", L"C:\\windows\\Installer\\merged.msi");
    ProgramList list;
    // The files must still exist while the icons are looked up. They are deleted before the first
    // expectation, so a failed check leaves nothing behind, and before their folder, because
    // RemoveDirectoryW removes only empty ones.
    CollectInstallerEntries(list, true, fx.keys.sources);
    ::DeleteFileW((folder + L"\\readme.txt").c_str());
    ::DeleteFileW((folder + L"\\ProductIcon.exe").c_str());
    ::RemoveDirectoryW(folder.c_str());
    EXPECT_TRUE(EqualsNoCase(list.Find(kAlone)->IconFile, folder + L"\\ProductIcon.exe")) << list.Find(kAlone)->IconFile;
    EXPECT_EQ(list.Find(kMerged)->IconFile, L"C:\\windows\\Installer\\merged.msi");
}

// The same keys collected with `true`: patches no longer show up as entries, and their keys become
// further locations of their product.
TEST(InstallerMerge, MergedPatchesJoinTheirProduct) {
    Installed fx;
    ProgramList list;
    CollectInstallerEntries(list, true, fx.keys.sources);
    // No Uninstall entries are read here, so the merged product keeps its packed code as key. The
    // product known only to the classes root comes after those found under UserData.
    EXPECT_EQ(Keys(list), (std::vector<std::wstring>{kMerged, kAlone, kAdvertised}));
    const tAG_UnInstData* alone = list.Find(kAlone);
    ASSERT_NE(alone, nullptr);
    EXPECT_FALSE(alone->IsPatch);
    EXPECT_TRUE(alone->HasLocation(HKEY_LOCAL_MACHINE, fx.UserDataPath(kAlone + L"\\Patches\\" + kAlonePatch),
                                   RegView::View64));
    // Paths compare ignoring case: the same location is never listed twice.
    const tAG_UnInstData* merged = list.Find(kMerged);
    // Counted before the attempt, so that a rejected duplicate can be told from one that was added
    // all the same.
    const size_t before = merged->LocationCount();
    // AddLocation reports false when root, path and view are already present. The upper-case path
    // names the same registry key, because key names ignore case.
    EXPECT_FALSE(list.Find(kMerged)->AddLocation(HKEY_LOCAL_MACHINE, UpperAscii(fx.UserDataPath(kMerged)),
                                                 RegView::View64));
    EXPECT_EQ(merged->LocationCount(), before);
}

// With `false` each patch is an entry right behind its product. The product looks up its own
// Uninstall subkey by the unpacked code but stays listed under the packed one.
TEST(InstallerMerge, InstallerProductsTakeTheirUninstallKey) {
    Installed fx;
    ProgramList list;
    CollectInstallerProducts(list, false, fx.keys.sources);
    EXPECT_EQ(Keys(list), (std::vector<std::wstring>{kMerged, kMergedPatch, kAlone, kAlonePatch, kAdvertised}));
    const tAG_UnInstData* merged = list.Find(kMerged);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->DisplayName, L"Merged App");   // read with overwrite from the Uninstall key
    EXPECT_TRUE(merged->HasLocation(HKEY_LOCAL_MACHINE, fx.keys.UninstallPath(kMergedCode), RegView::View64));
    // The Uninstall key belongs to the product alone. If the patch listed it too, deleting the
    // patch by its locations would take the product's key with it.
    EXPECT_FALSE(list.Find(kMergedPatch)->HasLocation(HKEY_LOCAL_MACHINE, fx.keys.UninstallPath(kMergedCode),
                                                     RegView::View64));
    // Just the UserData key: there is no Uninstall subkey for its code, and its patch is a
    // separate entry here.
    EXPECT_EQ(list.Find(kAlone)->LocationCount(), 1u);
}

// The package of the fixtures slice installed by the prefix's own msiexec: what
// Windows Installer really writes comes out as one merged entry.
TEST(InstallerMerge, RealMsiPackageIsOneMergedEntry) {
    const std::wstring msi = kestrel::test::FixtureDir() + L"\\demo-data-service.msi";
    ASSERT_NE(::GetFileAttributesW(msi.c_str()), INVALID_FILE_ATTRIBUTES) << "fixture missing: build kestrel_fixtures";
    // Waits for the silent installation to end, since the keys are read right afterwards. Any exit
    // code but 0 stops the test, even 3010, which means installed with a restart pending.
    ASSERT_EQ(kestrel::test::RunAndWait(L"msiexec /i \"" + msi + L"\" /qn"), 0);

    // Both forms are written out rather than computed, so an error in ProductCodeFromPacked cannot
    // hide itself here.
    const std::wstring code = L"{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}";
    const std::wstring packed = L"D1C2A6F348B795E40A2CD5E9F8B1A736";
    ProgramList list;
    BuildProgramList(list, InventorySources::System());
    // The list covers the whole machine, so its total says nothing. Counting by either form of the
    // code or by the name gives 2 if the Uninstall and Installer registrations stay apart.
    int matches = 0;
    for (const auto& e : list)
        if (e.Key == code || e.Key == packed || e.Record->DisplayName == L"Demo Data Service") ++matches;
    EXPECT_EQ(matches, 1);
    const tAG_UnInstData* r = list.Find(code);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsWindowsInstaller);
    EXPECT_EQ(r->DisplayName, L"Demo Data Service");
    EXPECT_EQ(r->Publisher, L"Demo Data Corp");
    EXPECT_EQ(r->DisplayVersion, L"1.5.0");
    EXPECT_EQ(r->HelpLink, L"https://data-service.demo.example/help");
    // Only a lower bound, because Windows Installer decides how many keys it writes for the
    // package.
    ASSERT_GE(r->LocationCount(), 2u);
    EXPECT_EQ(r->RegRoots[0], HKEY_LOCAL_MACHINE);
    EXPECT_EQ(r->RegPaths[0], std::wstring(kUninstallKeyPath) + L"\\" + code);
    EXPECT_TRUE(r->HasLocation(
        HKEY_LOCAL_MACHINE,
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" + packed,
        RegView::View64));
    // The system sources reach the classes registration through HKEY_CLASSES_ROOT, whereas the
    // private test keys place it under HKEY_LOCAL_MACHINE.
    EXPECT_TRUE(r->HasLocation(HKEY_CLASSES_ROOT, L"Installer\\Products\\" + packed, RegView::View64));
    for (size_t i = 0; i < r->LocationCount(); ++i)
        EXPECT_TRUE(RegKeyExists(r->RegRoots[i], r->RegPaths[i], r->RegViews[i])) << r->RegPaths[i];
    // The Installer's uninstall command names no file: the icon falls back to msiexec.
    EXPECT_EQ(r->UninstallString, L"MsiExec.exe /I" + code);

    // Removes the product with Windows Installer itself. A list built afresh must then hold
    // neither form of the code, which also shows that nothing is carried over from the first
    // build.
    ASSERT_EQ(kestrel::test::RunAndWait(L"msiexec /x " + code + L" /qn"), 0);
    ProgramList after;
    BuildProgramList(after, InventorySources::System());
    EXPECT_EQ(after.Find(code), nullptr);
    EXPECT_EQ(after.Find(packed), nullptr);
}

namespace {

// Gives a key a DACL that lets everyone read it and nobody change it.
bool MakeReadOnly(HKEY root, const std::wstring& path, RegView view) {
    // WRITE_DAC is the only right needed to replace the DACL, and the handle opened here keeps it
    // even after the new DACL denies changes to others.
    auto key = RegKey::Open(root, path, WRITE_DAC, view);
    if (!key) return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
    EXPLICIT_ACCESSW ea{};
    // KEY_READ covers querying values and listing subkeys, but neither setting values nor creating
    // subkeys. The key's owner can still rewrite the DACL, which lets MakeWritable undo this.
    ea.grfAccessPermissions = KEY_READ;
    ea.grfAccessMode = SET_ACCESS;
    // The entry covers this key alone, so a caller has to treat each subkey it wants read-only
    // separately.
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID and not a name, hence the cast.
    ea.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    // Stays null if SetEntriesInAclW fails; LocalFree accepts null, so both outcomes share the
    // same cleanup.
    PACL acl = nullptr;
    DWORD rc = ::SetEntriesInAclW(1, &ea, nullptr, &acl);
    // The protected flag keeps entries of the parent key from being inherited. Without it an
    // inherited full-access entry could still allow writing.
    if (rc == ERROR_SUCCESS)
        rc = ::SetSecurityInfo(key->get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    ::FreeSid(everyone);
    return rc == ERROR_SUCCESS;
}

// Sets a null DACL, which grants everyone full access, unlike an empty one, which grants nothing.
// It does not bring back the former DACL, but it is enough for the fixture to delete its keys. A
// key that cannot be opened is passed over silently.
void MakeWritable(HKEY root, const std::wstring& path, RegView view) {
    if (auto key = RegKey::Open(root, path, WRITE_DAC, view))
        ::SetSecurityInfo(key->get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Reading the Installer's registrations needs no write access: a product whose
// keys this user may read but not change is still listed (as it is for every
// user without administrator rights).
TEST(InstallerMerge, ReadOnlyInstallerKeysAreStillListed) {
    Installed fx;
    const std::wstring product = fx.UserDataPath(kAlone);
    const std::wstring props = product + L"\\InstallProperties";
    // Both keys are restricted, because the product key and its InstallProperties are opened
    // separately and either could ask for too much access.
    ASSERT_TRUE(MakeReadOnly(HKEY_LOCAL_MACHINE, props, RegView::View64));
    ASSERT_TRUE(MakeReadOnly(HKEY_LOCAL_MACHINE, product, RegView::View64));
    // Tries a real open for writing, since a registry that ignores the DACL would let the test
    // pass without showing anything. The result is checked last, so the other checks are reported
    // either way.
    const bool enforced = !RegKey::Open(HKEY_LOCAL_MACHINE, product, KEY_ALL_ACCESS, RegView::View64).has_value();

    ProgramList list;
    GetInstalledPrograms(list, false, fx.keys.sources);
    // Access is given back before any check that can end the test, so the fixture's destructor can
    // always remove the keys.
    MakeWritable(HKEY_LOCAL_MACHINE, product, RegView::View64);
    MakeWritable(HKEY_LOCAL_MACHINE, props, RegView::View64);

    const tAG_UnInstData* alone = list.Find(kAlone);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->DisplayName, L"Installer Only");
    EXPECT_TRUE(enforced) << "the registry let a read-only key be opened for writing; the case is not shown";
}
