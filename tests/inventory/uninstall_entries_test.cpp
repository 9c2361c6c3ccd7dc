// The Uninstall side of the inventory on real keys of the prefix: roots and
// views, the fields of an entry, and values that are odd, wrong or hostile.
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

// Reads the Uninstall keys alone, without the Installer merge or any correction of icons and
// folders, so the tests see the fields as they were collected.
ProgramList Collect(const InventorySources& sources) {
    ProgramList list;
    CollectUninstallEntries(list, sources);
    return list;
}

}  // namespace

// The first pair traced: D1C2A6F3 reversed is 3F6A2C1D, 48B7 becomes 7B84 and 95E4 becomes 4E59;
// after that the digits swap in pairs, so 0A2C gives A0C2. Any length other than 32 gives an empty
// string instead of a partial code.
TEST(ProductCode, PackedToBraced) {
    struct Case { const wchar_t* packed; const wchar_t* braced; };
    for (const auto& c : {
             Case{L"D1C2A6F348B795E40A2CD5E9F8B1A736", L"{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}"},
             Case{L"00000000000000000000000000000000", L"{00000000-0000-0000-0000-000000000000}"},
             Case{L"0123456789ABCDEF0123456789ABCDEF", L"{76543210-BA98-FEDC-1032-547698BADCFE}"},
             Case{L"", L""},
             Case{L"D1C2A6F348B795E40A2CD5E9F8B1A73", L""},      // 31 characters
             Case{L"D1C2A6F348B795E40A2CD5E9F8B1A7361", L""},    // 33 characters
         }) {
        EXPECT_EQ(ProductCodeFromPacked(c.packed), c.braced) << c.packed;
    }
}

// The three Uninstall keys are read in order, each record knows the root and view
// it came from, and deleting by that location removes exactly its key.
TEST(UninstallEntries, BothMachineViewsAndTheUserAreReadAndLocatedExactly) {
    InventoryKeys keys;
    // The same subkey name goes into all three sources. Both machine views use the same path, yet
    // the registry keeps their keys apart, so only the view tells them from each other.
    keys.Uninstall(L"Shared", 0).WriteString(L"DisplayName", L"Shared 64");
    keys.Uninstall(L"Only64", 0).WriteString(L"DisplayName", L"Only 64");
    keys.Uninstall(L"Shared", 1).WriteString(L"DisplayName", L"Shared 32");
    keys.Uninstall(L"Shared", 2).WriteString(L"DisplayName", L"Shared user");

    ProgramList list = Collect(keys.sources);
    ASSERT_EQ(list.Count(), 4u);
    // Compared by display name, because three of the four entries have the same key and only the
    // names show which source each came from.
    std::vector<std::wstring> names;
    for (const auto& e : list) names.push_back(e.Record->DisplayName);
    // Enumeration order within a key is the registry's (alphabetical here).
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Only 64", L"Shared 64", L"Shared 32", L"Shared user"}));

    // Index 0 is "Only 64", so the three "Shared" entries are at 1 to 3. The user's source is
    // given with RegView::Default but recorded as View64.
    struct Expect { size_t index; HKEY root; RegView view; };
    for (const auto& x : {Expect{1, HKEY_LOCAL_MACHINE, RegView::View64}, Expect{2, HKEY_LOCAL_MACHINE, RegView::View32},
                          Expect{3, HKEY_CURRENT_USER, RegView::View64}}) {
        const tAG_UnInstData& r = list.Record(x.index);
        ASSERT_EQ(r.LocationCount(), 1u) << r.DisplayName;
        EXPECT_EQ(r.KeyName, L"Shared");
        // The list allows repeated keys, so Find cannot single out one of these entries; they are
        // reached by index instead.
        EXPECT_EQ(list.Key(x.index), L"Shared");
        EXPECT_EQ(r.RegRoots[0], x.root) << r.DisplayName;
        EXPECT_EQ(r.RegViews[0], x.view) << r.DisplayName;
        // The path is the same for all three. Dropping the root or the view on deletion would hit
        // a different program's key.
        EXPECT_EQ(r.RegPaths[0], keys.UninstallPath(L"Shared"));
    }

    // Delete the 32-bit entry through its own location: the other two stay.
    const tAG_UnInstData& r32 = list.Record(2);
    ASSERT_TRUE(RegDeleteKeyTree(r32.RegRoots[0], r32.RegPaths[0], r32.RegViews[0]));
    // Collected again from the registry, because deleting a key does not change a list that was
    // built earlier.
    ProgramList after = Collect(keys.sources);
    names.clear();
    for (const auto& e : after) names.push_back(e.Record->DisplayName);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Only 64", L"Shared 64", L"Shared user"}));
}

// Checks the sources used on a real machine, first by their values and then with a probe key in
// the 32-bit view.
TEST(UninstallEntries, TheMachineSourcesAreTheTwoViewsThenTheUser) {
    const InventorySources s = InventorySources::System();
    ASSERT_EQ(s.Uninstall.size(), 3u);
    EXPECT_EQ(s.Uninstall[0].Root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(s.Uninstall[0].View, RegView::View64);
    EXPECT_EQ(s.Uninstall[1].Root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(s.Uninstall[1].View, RegView::View32);
    EXPECT_EQ(s.Uninstall[2].Root, HKEY_CURRENT_USER);
    for (const auto& u : s.Uninstall) EXPECT_EQ(u.Path, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

    // A 32-bit program's registration (WOW6432Node) is found by the product's own sources.
    const std::wstring name = L"KestrelInventoryProbe32";
    {
        // Written below the machine's real Uninstall path, which no fixture cleans up. The
        // deletion at the end of the test is therefore both a check and the cleanup.
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKeyPath) + L"\\" + name, KEY_ALL_ACCESS,
                                  RegView::View32);
        ASSERT_TRUE(key);
        key->WriteString(L"DisplayName", L"Probe 32");
        key->WriteString(L"UninstallString", L"C:\\probe\\uninst.exe");
    }
    ProgramList list;
    // Other programs may be registered on this machine, so the probe is looked up by name and the
    // length of the list is not checked.
    GetInstalledPrograms(list, false, s);
    const tAG_UnInstData* probe = list.Find(name);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->DisplayName, L"Probe 32");
    EXPECT_EQ(probe->RegViews.at(0), RegView::View32);
    // Uses the path and view from the record, which shows that what was collected is enough to
    // find the 32-bit key again.
    EXPECT_TRUE(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, probe->RegPaths[0], probe->RegViews[0]));
}

// One full entry covers the plain copying of values; the small ones each isolate a fallback or an
// order of preference.
TEST(UninstallEntries, FieldsFollowTheValues) {
    InventoryKeys keys;
    {
        RegKey k = keys.Uninstall(L"Full");
        // Both names are present so that the order shows: ProductName wins over DisplayName.
        k.WriteString(L"ProductName", L"From ProductName");
        k.WriteString(L"DisplayName", L"From DisplayName");
        k.WriteDword(L"EstimatedSize", 2048);   // kilobytes
        k.WriteString(L"Publisher", L"Pub");
        // Blanks, tabs and line ends are trimmed at both ends, while the quotes and the argument
        // inside have to stay.
        k.WriteString(L"UninstallString", L"  \t\"C:\\App\\uninst.exe\" /S  \r\n");
        k.WriteString(L"HelpLink", L"help");
        k.WriteString(L"URLUpdateInfo", L"update");
        k.WriteString(L"URLInfoAbout", L"about");
        k.WriteString(L"HelpTelephone", L"555");
        k.WriteString(L"InstallDate", L"20240131");
        k.WriteString(L"InstallLocation", L"%ProgramFiles%\\App", REG_EXPAND_SZ);
        k.WriteString(L"DisplayIcon", L"C:\\App\\app.exe,0");
        k.WriteString(L"DisplayVersion", L"1.2.3");
    }
    // Each call opens the same subkey again and adds one value. Major 3 and minor 1 give "3.1.0",
    // while a major number alone gives no version.
    keys.Uninstall(L"VersionParts").WriteDword(L"VersionMajor", 3);
    keys.Uninstall(L"VersionParts").WriteDword(L"VersionMinor", 1);
    keys.Uninstall(L"MajorOnly").WriteDword(L"VersionMajor", 3);
    keys.Uninstall(L"NoName").WriteString(L"Publisher", L"Nobody");
    // Three candidates for one field: the local package must win, even though it is written last.
    keys.Uninstall(L"IconOrder").WriteString(L"ProductIcon", L"product.ico");
    keys.Uninstall(L"IconOrder").WriteString(L"DisplayIcon", L"display.ico");
    keys.Uninstall(L"IconOrder").WriteString(L"LocalPackage", L"C:\\windows\\Installer\\x.msi");
    keys.Uninstall(L"MsiFlag").WriteDword(L"WindowsInstaller", 1);
    // A program in the Installer folder itself belongs to no entry in particular.
    InitPathTables();
    const std::wstring stray = WindowsDir() + L"\\Installer\\stray.exe";
    // A collector that took any program from the Installer folder would give this one to MsiFlag,
    // whose icon is expected to stay empty.
    ASSERT_TRUE(kestrel::test::WriteTextFile(stray, L"MZ"));

    ProgramList list = Collect(keys.sources);
    ::DeleteFileW(stray.c_str());
    const tAG_UnInstData* full = list.Find(L"Full");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->DisplayName, L"From ProductName");
    // 2048 kilobytes are stored as 2048 * 1024 = 2097152 bytes.
    EXPECT_EQ(full->Size.get(), 2048 * 1024);
    EXPECT_EQ(full->UninstallString, L"\"C:\\App\\uninst.exe\" /S");
    EXPECT_EQ(full->Publisher, L"Pub");
    EXPECT_EQ(full->HelpLink, L"help");
    EXPECT_EQ(full->UrlUpdateInfo, L"update");
    EXPECT_EQ(full->UrlInfoAbout, L"about");
    EXPECT_EQ(full->HelpTelephone, L"555");
    EXPECT_EQ(full->InstallDate, L"20240131");
    EXPECT_EQ(full->InstallLocation, L"%ProgramFiles%\\App");   // as stored, not expanded
    EXPECT_EQ(full->IconFile, L"C:\\App\\app.exe,0");
    EXPECT_EQ(full->DisplayVersion, L"1.2.3");
    // The ",0" stays part of IconFile at this stage; the index is not split off, and the field
    // keeps -1.
    EXPECT_EQ(full->IconIndex, -1);
    EXPECT_EQ(full->ProductCode, L"");
    EXPECT_FALSE(full->IsWindowsInstaller);
    EXPECT_EQ(ProgramCategory(*full), L"Normally Installed");

    EXPECT_EQ(list.Find(L"VersionParts")->DisplayVersion, L"3.1.0");
    EXPECT_EQ(list.Find(L"MajorOnly")->DisplayVersion, L"");
    // Without any name value the subkey's own name is shown, so an entry is never nameless.
    EXPECT_EQ(list.Find(L"NoName")->DisplayName, L"NoName");
    EXPECT_EQ(ProgramCategory(*list.Find(L"NoName")), L"Invalid Uninstall Entry");
    EXPECT_EQ(list.Find(L"IconOrder")->IconFile, L"C:\\windows\\Installer\\x.msi");
    EXPECT_TRUE(list.Find(L"MsiFlag")->IsWindowsInstaller);
    EXPECT_EQ(list.Find(L"MsiFlag")->IconFile, L"");
}

// The parent name has to match one of the two known names as a whole, ignoring case. Longer and
// shorter variants are ordinary programs.
TEST(UninstallEntries, ParentKeyNameMarksUpdatesByWholeName) {
    struct Case { const wchar_t* parent; bool update; };
    // The last case joins both names with a control character. It would pass if the value were
    // merely searched for inside a joined list of names.
    const Case cases[] = {{L"OperatingSystem", true}, {L"operatingsystem", true}, {L"IE7HOTFIX", true},
                          {L"ie7Hotfix", true}, {L"OperatingSystem2", false}, {L"Operating", false},
                          {L"", false}, {L"ie7Hotfix\x0001OperatingSystem", false}};
    InventoryKeys keys;
    for (size_t i = 0; i < std::size(cases); ++i) {
        RegKey k = keys.Uninstall(L"P" + std::to_wstring(i));
        k.WriteString(L"ParentKeyName", cases[i].parent);
        // Gives every entry an uninstall command, so one that is not an update falls into
        // "Normally Installed" and not among the invalid ones.
        k.WriteString(L"UninstallString", L"x");
    }
    ProgramList list = Collect(keys.sources);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const tAG_UnInstData* r = list.Find(L"P" + std::to_wstring(i));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->IsUpdate, cases[i].update) << cases[i].parent;
        EXPECT_EQ(ProgramCategory(*r), cases[i].update ? L"Windows Updates" : L"Normally Installed");
    }
}

// Values of the wrong type, empty, huge or without terminating zero, and names in
// any script: defaults, no crash, nothing cut short.
TEST(UninstallEntries, OddValuesGiveDocumentedDefaultsAndKeepEveryCharacter) {
    InventoryKeys keys;
    // The emoji is a surrogate pair, two units for one character, so code that drops or converts
    // single units would damage it.
    const std::wstring cjk = L"\x5199\x771F\x7BA1\x7406 \x00C9\x00E8 \xD83D\xDE00";   // CJK, accents, an emoji
    // 600000 bytes of text, which a reader with a fixed buffer would cut short.
    const std::wstring huge(300000, L'\x4E2D');
    {
        RegKey k = keys.Uninstall(L"WrongTypes");
        k.WriteDword(L"DisplayName", 5);                       // number where text belongs
        // Text is not converted to a number: the size is expected to be 0, not 102400.
        k.WriteString(L"EstimatedSize", L"100");               // text where a number belongs
        k.WriteString(L"WindowsInstaller", L"1");
        k.WriteRaw(L"Publisher", REG_BINARY, "abc", 3);
        k.WriteMultiString(L"UninstallString", {L"a", L"b"});
        // With the major number stored as text, the valid minor number alone must not produce a
        // version.
        k.WriteString(L"VersionMajor", L"3");
        k.WriteDword(L"VersionMinor", 1);
    }
    {
        RegKey k = keys.Uninstall(L"NoZero");
        const wchar_t name[] = {L'N', L'o', L' ', L'z', L'e', L'r', L'o'};
        // sizeof covers exactly the seven characters, 14 bytes, so the stored value has no
        // terminator. The reader has to go by the length and must neither lose the last letter nor
        // read past it.
        k.WriteRaw(L"DisplayName", REG_SZ, name, sizeof name);
        // The literal brings its own terminator, which makes three bytes: one whole UTF-16
        // character, the P, and half of another that must be ignored.
        k.WriteRaw(L"Publisher", REG_SZ, "P\0", 3);             // odd byte count
        k.WriteRaw(L"DisplayVersion", REG_SZ, nullptr, 0);      // empty, no zero at all
        k.WriteRaw(L"EstimatedSize", REG_DWORD, "\x01\x02", 2); // too short for a DWORD
    }
    {
        // An empty display name counts as missing and gives way to the subkey name, and a command
        // of blanks alone ends up empty after trimming.
        RegKey k = keys.Uninstall(L"Empty");
        k.WriteString(L"DisplayName", L"");
        k.WriteString(L"UninstallString", L"   ");
    }
    {
        RegKey k = keys.Uninstall(L"\x30B5\x30AF\x30E9");   // the subkey name itself in Katakana
        k.WriteString(L"DisplayName", cjk);
        k.WriteString(L"Publisher", huge);
        // A 64-bit number is accepted like a 32-bit one, so 5 kilobytes become 5120 bytes.
        k.WriteQword(L"EstimatedSize", 5);
    }
    keys.Uninstall(L"NoValues");

    ProgramList list = Collect(keys.sources);
    // No odd value may cost an entry its place, not even a subkey without any values.
    ASSERT_EQ(list.Count(), 5u);

    const tAG_UnInstData* wrong = list.Find(L"WrongTypes");
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong->DisplayName, L"WrongTypes");
    EXPECT_EQ(wrong->Size.get(), 0);
    EXPECT_FALSE(wrong->IsWindowsInstaller);
    EXPECT_EQ(wrong->Publisher, L"");
    EXPECT_EQ(wrong->UninstallString, L"");
    EXPECT_EQ(wrong->DisplayVersion, L"");

    const tAG_UnInstData* noZero = list.Find(L"NoZero");
    ASSERT_NE(noZero, nullptr);
    EXPECT_EQ(noZero->DisplayName, L"No zero");
    EXPECT_EQ(noZero->Publisher, L"P");
    EXPECT_EQ(noZero->DisplayVersion, L"");
    EXPECT_EQ(noZero->Size.get(), 0);

    const tAG_UnInstData* empty = list.Find(L"Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->DisplayName, L"Empty");
    EXPECT_EQ(empty->UninstallString, L"");

    const tAG_UnInstData* sakura = list.Find(L"\x30B5\x30AF\x30E9");
    ASSERT_NE(sakura, nullptr);
    EXPECT_EQ(sakura->DisplayName, cjk);
    EXPECT_EQ(sakura->Publisher, huge);
    EXPECT_EQ(sakura->Size.get(), 5 * 1024);
    EXPECT_EQ(sakura->KeyName, L"\x30B5\x30AF\x30E9");

    EXPECT_EQ(list.Find(L"NoValues")->DisplayName, L"NoValues");
}

// A subkey the process may not open is dropped; the rest of the list stays.
TEST(UninstallEntries, SubkeyThatCannotBeOpenedIsDropped) {
    InventoryKeys keys;
    keys.Uninstall(L"Readable").WriteString(L"DisplayName", L"Readable");
    {
        // The scope closes this handle before the list is read. Access is checked when a key is
        // opened, so the handle itself goes on working after the lock.
        RegKey locked = keys.Uninstall(L"Locked");
        locked.WriteString(L"DisplayName", L"Locked");
        // An empty DACL grants nobody anything.
        ACL acl;
        // The ACL consists of its header only and has no entries. That differs from a null DACL,
        // which would let everyone in.
        ASSERT_TRUE(::InitializeAcl(&acl, sizeof acl, ACL_REVISION));
        ASSERT_EQ(::SetSecurityInfo(locked.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                    nullptr),
                  ERROR_SUCCESS);
    }
    // A fresh open shows whether the lock takes effect here; without that the missing entry could
    // not be expected.
    const bool lockHolds =
        !RegKey::Open(HKEY_LOCAL_MACHINE, keys.UninstallPath(L"Locked"), KEY_READ, RegView::View64).has_value();
    ProgramList list = Collect(keys.sources);
    // Holds whether or not the lock works, so it is checked before the test may be skipped.
    ASSERT_NE(list.Find(L"Readable"), nullptr);
    if (!lockHolds) {
        // Let the test clean up; say what could not be shown.
        GTEST_SKIP() << "this registry does not enforce an empty DACL on keys, so no unopenable key can be made";
    }
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Find(L"Locked"), nullptr);
    // Unlock so the key can be removed with the others.
    auto owner = RegKey::Open(HKEY_LOCAL_MACHINE, keys.UninstallPath(L"Locked"), WRITE_DAC, RegView::View64);
    // An owner may rewrite the DACL even when it grants nothing, which is why the key could be
    // reopened. The null DACL then lets the fixture's destructor delete it.
    if (owner) ::SetSecurityInfo(owner->get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                 nullptr);
}

// An absent path and a null root are both passed over without an error, and the Installer bases
// that are not set here add nothing either.
TEST(UninstallEntries, MissingSourcesGiveAnEmptyList) {
    InventorySources nowhere;
    nowhere.Uninstall = {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\KestrelInventoryTest\\Absent\\Uninstall", RegView::View64},
                         {nullptr, L"", RegView::Default}};
    nowhere.InstallerUserData = {HKEY_LOCAL_MACHINE, L"SOFTWARE\\KestrelInventoryTest\\Absent\\UserData",
                                 RegView::View64};
    ProgramList list;
    GetInstalledPrograms(list, false, nowhere);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(HideEntries, UpdatesAndEntriesWithoutUninstallerFollowTheTwoSettings) {
    // Builds records in memory, since hiding depends only on their fields and needs no registry.
    auto make = [](const wchar_t* key, bool update, const wchar_t* uninstall) {
        auto r = std::make_shared<tAG_UnInstData>();
        r->KeyName = key;
        r->IsUpdate = update;
        r->UninstallString = uninstall;
        return r;
    };
    auto fill = [&](ProgramList& list) {
        list.Add(L"App", make(L"App", false, L"u.exe"));
        list.Add(L"Update", make(L"Update", true, L"u.exe"));
        list.Add(L"BadUpdate", make(L"BadUpdate", true, L""));
        // A single blank counts as no uninstall command, the same as the empty string of
        // BadUpdate.
        list.Add(L"Bad", make(L"Bad", false, L" "));
    };
    struct Case { bool hideUpdates, hideBad; std::vector<std::wstring> kept; };
    // An update without an uninstall command is treated as a bad entry and not as an update. So
    // hiding only updates keeps BadUpdate, and hiding only bad entries removes it together with
    // Bad.
    for (const auto& c : {Case{true, true, {L"App"}}, Case{true, false, {L"App", L"BadUpdate", L"Bad"}},
                          Case{false, true, {L"App", L"Update"}},
                          Case{false, false, {L"App", L"Update", L"BadUpdate", L"Bad"}}}) {
        // HideEntries removes entries from the list it is given, so each case needs a newly filled
        // one.
        ProgramList list;
        fill(list);
        HideEntries(list, c.hideUpdates, c.hideBad);
        std::vector<std::wstring> kept;
        for (const auto& e : list) kept.push_back(e.Key);
        // On failure the two settings are printed as digits, for example 10 for hiding updates
        // only.
        EXPECT_EQ(kept, c.kept) << c.hideUpdates << c.hideBad;
    }
}
