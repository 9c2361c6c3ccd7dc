// The privacy traces scan on real keys of the test prefix (a lab tree under the
// user's root stands in for it): today's keys are read, only each group's own
// values are listed (Regedit's LastKey and not the user's regedit favourites,
// TrayNotify's two streams, MUICache without LangID), and the delete backs
// every registry item up first, removes it honestly, deletes nothing when the
// backup cannot be written, and the backup gives every value back.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cleaner/evidence.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

// SetUp and TearDown delete this whole tree, so it must name a key that nothing else uses.
const std::wstring kLabKey = L"Software\\KestrelPrivacyLab";
// The trailing backslash lets key paths be appended directly, as in kLab + v.key.
const std::wstring kLab = kLabKey + L"\\";
const std::wstring kExplorer = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
const std::wstring kLocalSettings = L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\";
const std::wstring kRegedit = L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";

// One row serves three ends: SetUp writes it, the scan test compares the listed items with it, and
// the delete tests read it back.
struct LabValue {
    int group;
    std::wstring key;      // below the lab
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    // This also decides the delete check: afterwards a value must be gone exactly when its row is
    // listed.
    bool listed;
    std::wstring detail;   // the listed item's Detail
};

// The terminating null is part of the data, as REG_SZ values normally store it: "Old A" gives (5 +
// 1) * 2 = 12 bytes.
std::vector<BYTE> Text(const std::wstring& s) {
    const BYTE* p = reinterpret_cast<const BYTE*>(s.c_str());
    return std::vector<BYTE>(p, p + (s.size() + 1) * sizeof(wchar_t));
}
std::vector<BYTE> Binary() { return {1, 0, 0, 0, 9, 0, 0, 0}; }
std::vector<BYTE> Dword(DWORD v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    return std::vector<BYTE>(p, p + 4);
}

// Unlisted rows sit beside or below a listed one on purpose, so that a scan taking a whole key
// would be caught. Adding a row to a group also changes the fixed item counts in the tests below.
std::vector<LabValue> LabValues() {
    const std::wstring assist = kExplorer + L"UserAssist\\{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}\\Count";
    return {
        {1, L"Software\\Microsoft\\Internet Explorer\\TypedURLs", L"url1", REG_SZ, Text(L"http://example.test/"), true,
         L"http://example.test/"},
        {1, kExplorer + L"TypedPaths", L"url1", REG_SZ, Text(L"C:\\Secret Plans"), true, L"C:\\Secret Plans"},
        {33, kRegedit, L"LastKey", REG_SZ, Text(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wine"), true,
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wine"},
        {33, kRegedit, L"View", REG_DWORD, Dword(1), false, L""},
        {33, kRegedit + L"\\Favorites", L"My Wine key", REG_SZ, Text(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wine"), false, L""},
        // Counters are named by their ROT13 program path; shown readable.
        {34, assist, Rot13(L"C:\\Tools\\kestrel-lab.exe"), REG_BINARY, Binary(), true, L"C:\\Tools\\kestrel-lab.exe"},
        {36, kLocalSettings + L"CurrentVersion\\TrayNotify", L"IconStreams", REG_BINARY, Binary(), true, L"IconStreams"},
        {36, kExplorer + L"TrayNotify", L"PasticonsStream", REG_BINARY, Binary(), true, L"PasticonsStream"},
        {36, kLocalSettings + L"CurrentVersion\\TrayNotify", L"UserStartTime", REG_BINARY, Binary(), false, L""},
        {38, L"Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache", L"LangID", REG_BINARY, Binary(), false, L""},
        {38, L"Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache", L"C:\\Old\\a.exe", REG_SZ, Text(L"Old A"), true,
         L"Old A"},
        {38, kLocalSettings + L"Shell\\MuiCache", L"C:\\New\\b.exe.FriendlyAppName", REG_SZ, Text(L"New B"), true,
         L"New B"},
    };
}

class PrivacyRegistryLab : public ::testing::Test {
protected:
    TempDir dir;
    TEvidenceScanTask task;

    void SetUp() override {
        // A run that was broken off never reached TearDown, so leftovers are cleared before
        // anything is written.
        RegDeleteKeyTree(HKEY_CURRENT_USER, kLabKey);
        task.RegistryPrefix = kLab;
        task.BackupFolder = dir / L"sets";
        task.Places = EvidencePlaces{dir / L"fav", dir / L"sendto", dir / L"recent", {dir / L"roam", dir / L"local"}};
        // Every group starts switched off, so a test scans just the groups it selects itself.
        for (int g = 0; g < task.GroupCount(); ++g) task.SelectGroup(g, false);
        for (const LabValue& v : LabValues()) Write(v);
        // A telnet host is a whole subkey.
        auto host = RegKey::Create(HKEY_CURRENT_USER, kLab + L"Software\\Microsoft\\Telnet\\lab-host");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-built lab.
        ASSERT_TRUE(host);
        ASSERT_EQ(host->WriteString(L"Port", L"23"), ERROR_SUCCESS);
    }
    void TearDown() override { RegDeleteKeyTree(HKEY_CURRENT_USER, kLabKey); }

    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failure here leaves Write but not the loop in SetUp.
    static void Write(const LabValue& v) {
        auto key = RegKey::Create(HKEY_CURRENT_USER, kLab + v.key);
        ASSERT_TRUE(key) << WideToUtf8(v.key);
        ASSERT_EQ(key->WriteRaw(v.name, v.type, v.data.data(), static_cast<DWORD>(v.data.size())), ERROR_SUCCESS);
    }
    // A missing key gives nullopt just as a missing value should, so callers need not care whether
    // the delete took the value alone or its key as well.
    static std::optional<RegValue> Read(const LabValue& v) {
        auto key = RegKey::Open(HKEY_CURRENT_USER, kLab + v.key, KEY_QUERY_VALUE);
        if (!key) return std::nullopt;
        return key->ReadValue(v.name);
    }
    // Returns the first item whose Subject matches exactly, letter case included, or null. The
    // item stays owned by the group, so the pointer must not be kept across a Delete or a new
    // Scan.
    const tAG_SubData* Find(int group, const std::wstring& subject) const {
        for (const auto& item : task.Groups[group]->Items)
            if (item->Subject == subject) return item.get();
        return nullptr;
    }
    void SelectLabGroups() {
        // Group 28 has no row in LabValues: its item is the Telnet subkey that SetUp makes
        // separately.
        for (int g : {1, 28, 33, 34, 36, 38}) task.SelectGroup(g, true);
    }
};

TEST_F(PrivacyRegistryLab, TodaysKeysAreReadAndOnlyEachGroupsOwnValuesAreListed) {
    SelectLabGroups();
    task.Scan({});
    for (const LabValue& v : LabValues()) {
        SCOPED_TRACE(WideToUtf8(v.key + L" [" + v.name + L"]"));
        // A name may be listed by another row's key of the same group: match the location too.
        const tAG_SubData* found = nullptr;
        // Group 1 has two rows named url1, one under TypedURLs and one under TypedPaths, so
        // Subject alone could pick the wrong one. Key paths are compared without regard to case,
        // as the registry treats them.
        for (const auto& item : task.Groups[v.group]->Items)
            if (item->Subject == v.name && EqualsNoCase(task.ItemKey(*item), kLab + v.key)) found = item.get();
        // Checks both directions: a listed row that was not found fails, and so does an unlisted
        // row that was.
        ASSERT_EQ(found != nullptr, v.listed);
        if (!found) continue;
        EXPECT_EQ(found->Detail, v.detail);
        EXPECT_EQ(found->Checked, 1);
        // Size adds the data in bytes to the name in characters. For TypedPaths, "C:\Secret Plans"
        // takes 16 * 2 = 32 bytes and "url1" has 4 characters, which makes 36.
        EXPECT_EQ(found->Size, static_cast<int64_t>(v.data.size() + v.name.size()));
    }
    const tAG_SubData* host = Find(28, L"lab-host");
    ASSERT_TRUE(host);
    // For a subkey item the key text ends in the subkey itself, with the root key's name written
    // out in front.
    EXPECT_EQ(task.ItemKeyText(*host), L"HKEY_CURRENT_USER\\" + kLab + L"Software\\Microsoft\\Telnet\\lab-host");
    EXPECT_EQ(task.Groups[33]->Items.size(), 1u) << "the regedit trace is its LastKey value alone";
}

TEST_F(PrivacyRegistryLab, DeleteBacksUpFirstRemovesWhatWasListedAndTheBackupGivesItBack) {
    SelectLabGroups();
    task.Scan({});
    // Taken before the delete, because ItemCount drops to 0 once the items are removed.
    const int listed = task.ItemCount;
    ASSERT_GT(listed, 0);
    task.Delete({}, -1);
    const EvidenceCleanReport& report = task.LastReport;
    ASSERT_FALSE(report.backupFailed);
    ASSERT_FALSE(report.backupSet.empty());
    EXPECT_TRUE(StartsWithNoCase(ExtractFileName(report.backupSet), L"Registry Cleaner ("));
    EXPECT_TRUE(FileExists(report.backupSet));
    // The Telnet host counts as one item, although removing it takes a key together with its Port
    // value.
    EXPECT_EQ(report.items.size(), static_cast<size_t>(listed));
    EXPECT_TRUE(report.AllRemoved());
    EXPECT_EQ(task.ItemCount, 0);

    for (const LabValue& v : LabValues()) {
        SCOPED_TRACE(WideToUtf8(v.key + L" [" + v.name + L"]"));
        EXPECT_EQ(Read(v).has_value(), !v.listed);
    }
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, kLab + L"Software\\Microsoft\\Telnet\\lab-host"));
    // The user's regedit favourites were never touched.
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, kLab + kRegedit + L"\\Favorites"));

    // The saved set names full key paths, lab prefix included, so importing it writes back into
    // the lab.
    const RegImportResult imported = ImportRegistryFile(report.backupSet);
    EXPECT_TRUE(imported.Complete());
    // All rows are checked, not just the deleted ones: the import must leave the unlisted values
    // as they were too.
    for (const LabValue& v : LabValues()) {
        SCOPED_TRACE(WideToUtf8(v.key + L" [" + v.name + L"]"));
        auto back = Read(v);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type, v.type);
        EXPECT_EQ(back->data, v.data);
    }
    auto host = RegKey::Open(HKEY_CURRENT_USER, kLab + L"Software\\Microsoft\\Telnet\\lab-host", KEY_QUERY_VALUE);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->ReadString(L"Port").value_or(L""), L"23");
}

TEST_F(PrivacyRegistryLab, AFailedBackupRemovesNothingAtAllFilesIncluded) {
    SelectLabGroups();
    // This group lists files, not registry values, which lets the test show that a failed registry
    // backup holds back the file deletes as well.
    task.SelectGroup(evidence_group::RecentFiles, true);
    ASSERT_TRUE(test::WriteBytes(dir / L"recent\\report.docx.lnk", "link"));
    // A file where the backup folder should be: no set can be written.
    ASSERT_TRUE(test::WriteBytes(dir / L"not-a-folder", "x"));
    // A folder cannot be created below a plain file, so making "sets" here has to fail.
    task.BackupFolder = dir / L"not-a-folder\\sets";
    task.Scan({});
    // Without a listed file, finding the shortcut still on disk at the end would prove nothing.
    ASSERT_EQ(task.Groups[evidence_group::RecentFiles]->Items.size(), 1u);
    task.Delete({}, -1);
    EXPECT_TRUE(task.LastReport.backupFailed);
    EXPECT_TRUE(task.LastReport.backupSet.empty());
    EXPECT_FALSE(task.LastReport.AllRemoved());
    for (const LabValue& v : LabValues()) EXPECT_TRUE(Read(v).has_value()) << WideToUtf8(v.name);
    EXPECT_TRUE(FileExists(dir / L"recent\\report.docx.lnk"));
    EXPECT_GT(task.ItemCount, 0) << "the items stay listed";
}

TEST_F(PrivacyRegistryLab, StoppingAScanEndsEachRemainingGroupAtItsFirstReportAndKeepsWhatWasFound) {
    SelectLabGroups();
    // The interval is shared by all scans in the process, so it is saved here and put back right
    // after the scan.
    const uint32_t interval = ScanReportInterval;
    ScanReportInterval = 0;   // every report reaches the callback
    task.Scan([](TBasicScanTask& t) {
        // CurrentText may be null, and a wstring must not be built from a null pointer, so the
        // null test comes first. Abort is what stops the scan; the callback itself returns false
        // each time.
        if (t.CurrentText && std::wstring(t.CurrentText) == L"LastKey") t.Abort();
        return false;
    });
    ScanReportInterval = interval;
    EXPECT_EQ(task.Groups[1]->Items.size(), 2u);
    EXPECT_EQ(task.Groups[28]->Items.size(), 1u);
    EXPECT_EQ(task.Groups[33]->Items.size(), 1u) << "the item reported as the stop came is still taken";
    // These groups come after 33 and each has at least one value to find, so their empty lists
    // show that the stop took effect.
    for (int g : {34, 36, 38}) EXPECT_TRUE(task.Groups[g]->Items.empty()) << g;
    // Two url1 values, the Telnet host and LastKey: 2 + 1 + 1 = 4.
    EXPECT_EQ(task.ItemCount, 4);
}

TEST_F(PrivacyRegistryLab, ExcludedKeysAndValuesAreNotListed) {
    SelectLabGroups();
    // The first pattern names a key and covers the url1 value below it. In the second, the star
    // spans several components, from Software\KestrelPrivacyLab down to ShellNoRoam, and the
    // value's name follows the key like a further path part.
    task.Exclusions.patterns = {L"HKEY_CURRENT_USER\\" + kLab + kExplorer + L"TypedPaths",
                                L"HKEY_CURRENT_USER\\*\\MUICache\\C:\\Old\\a.exe"};
    task.Scan({});
    for (const auto& item : task.Groups[1]->Items)
        EXPECT_FALSE(EndsWithNoCase(task.ItemKey(*item), L"TypedPaths")) << WideToUtf8(item->Detail);
    // Of the two url1 items, the one under TypedURLs is left.
    EXPECT_EQ(task.Groups[1]->Items.size(), 1u);
    EXPECT_FALSE(Find(38, L"C:\\Old\\a.exe"));
    EXPECT_TRUE(Find(38, L"C:\\New\\b.exe.FriendlyAppName"));
}

}  // namespace
