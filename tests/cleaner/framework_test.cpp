// The shared parts of the cleaner: the stored progress estimates (in a real
// registry key of the test prefix), the tree-fill data, the kind array, check
// marks per group and the exclusion list.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleaner/cleaner.h"
#include "cleaner/reg_scan.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;

namespace {

// Lies inside the tree that the EstimateStore fixture deletes before and after each test. The root
// is left out because RegKey takes it as a separate argument.
const wchar_t* kEstimateKey = L"Software\\KestrelCleanerTest\\EstimateProgress";

// An EstimateLocation carries the root's name inside the key text, unlike the RegKey calls, so it
// is put in front here.
EstimateLocation TestLocation() {
    EstimateLocation where;
    where.key = std::wstring(L"HKEY_CURRENT_USER\\") + kEstimateKey;
    return where;
}

// A stored value made by hand from a text, with a correct checksum.
std::vector<BYTE> RawValue(const std::string& text) {
    // The layout is a 4-byte mark, a 4-byte total length, the text, a null byte and a 4-byte
    // CRC-32.
    std::string buffer = "$#@3";
    // Holds the place of the length, which is not known until the text is in.
    buffer.append(4, '\0');
    buffer += text;
    buffer.push_back('\0');
    // The extra 4 counts the checksum that is not appended yet. A text of 10 characters gives 4 +
    // 4 + 10 + 1 = 19, and with the checksum 23.
    const int32_t total = static_cast<int32_t>(buffer.size() + 4);
    std::memcpy(buffer.data() + 4, &total, 4);
    // Must run after the length is written, since the checksum covers that field and everything
    // else in front of it.
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(buffer.data()), buffer.size()));
    buffer.append(reinterpret_cast<const char*>(&crc), 4);
    return {buffer.begin(), buffer.end()};
}

// The two vectors run in parallel, one count per caption. captions has to be declared first,
// because values takes its size from it.
struct Counts {
    std::vector<std::wstring> captions = RegScanGroupCaptions();
    std::vector<int32_t> values = std::vector<int32_t>(captions.size(), 0);
    // Each entry points into values, so a load writes its numbers straight into this object. The
    // entries are valid while the object lives and values is not resized.
    std::vector<EstimateEntry> Entries() {
        std::vector<EstimateEntry> list;
        for (size_t i = 0; i < captions.size(); ++i) list.push_back({captions[i], &values[i]});
        return list;
    }
};

class EstimateStore : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelCleanerTest"); }
    void TearDown() override { RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelCleanerTest"); }
};

TEST_F(EstimateStore, SeventeenGroupsWithCountZeroRoundTripThroughTheRegistry) {
    Counts saved;
    SaveEstimateProgress(saved.Entries(), TestLocation());
    auto key = RegKey::Open(HKEY_CURRENT_USER, kEstimateKey);
    ASSERT_TRUE(key);
    auto value = key->ReadValue(L"RegScanProgressEstimate");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_BINARY));
    const std::vector<BYTE>& bytes = value->data;
    // Mark, length, null byte and checksum take 4 + 4 + 1 + 4 = 13 bytes, so anything above that
    // is text.
    ASSERT_GT(bytes.size(), 13u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "$#@3");
    int32_t total = 0;
    std::memcpy(&total, bytes.data() + 4, 4);
    EXPECT_EQ(static_cast<size_t>(total), bytes.size());
    // Building the string from a pointer stops at the first null. The size check that follows
    // therefore proves that one null and the checksum are all that comes after the text.
    const std::string text(reinterpret_cast<const char*>(bytes.data() + 8));
    EXPECT_EQ(bytes.size(), 13 + text.size());
    EXPECT_EQ(bytes[8 + text.size()], 0);
    const auto lines = SplitLines(Utf8ToWide(text));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines.front(), L"User Settings=0");
    EXPECT_EQ(lines.back(), L"Empty Registry Keys=0");
    // Line breaks separate the lines but do not end the last one.
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");

    Counts loaded;
    // The saved counts are all 0, so the targets start at another value; otherwise a load that
    // wrote nothing would pass.
    for (auto& v : loaded.values) v = 77;
    EXPECT_TRUE(LoadEstimateProgress(loaded.Entries(), TestLocation()));
    EXPECT_EQ(loaded.values, saved.values);
}

TEST_F(EstimateStore, AnySingleChangedByteFailsTheLoadAndChangesNoCount) {
    Counts saved;
    for (size_t i = 0; i < saved.values.size(); ++i) saved.values[i] = static_cast<int32_t>(1000 + i);
    const std::vector<BYTE> good = BuildEstimateValue(saved.Entries());
    for (size_t at = 0; at < good.size(); ++at) {
        std::vector<BYTE> bad = good;
        // Flipping this bit turns a letter into its other case, such as U (0x55) into u (0x75).
        // Captions match in any case, so such a change would go unnoticed without the checksum.
        bad[at] ^= 0x20;
        Counts loaded;
        for (auto& v : loaded.values) v = 5;
        EXPECT_FALSE(ApplyEstimateValue(bad, loaded.Entries())) << "byte " << at;
        // The bytes have to be checked in full before the first count is written, or a bad value
        // would leave some counts changed.
        EXPECT_EQ(loaded.values, std::vector<int32_t>(loaded.values.size(), 5)) << "byte " << at;
    }
    // Truncated, too short, and of the wrong registry type.
    Counts loaded;
    EXPECT_FALSE(ApplyEstimateValue(std::vector<BYTE>(good.begin(), good.end() - 1), loaded.Entries()));
    // Eight bytes hold just the mark and the length, less than the 13 that even an empty text
    // needs.
    EXPECT_FALSE(ApplyEstimateValue(std::vector<BYTE>(good.begin(), good.begin() + 8), loaded.Entries()));
    auto key = RegKey::Create(HKEY_CURRENT_USER, kEstimateKey);
    ASSERT_TRUE(key);
    // The same good bytes are stored twice, first as REG_NONE and then as REG_BINARY, so the type
    // alone makes the first load fail.
    key->WriteRaw(L"RegScanProgressEstimate", REG_NONE, good.data(), static_cast<DWORD>(good.size()));
    EXPECT_FALSE(LoadEstimateProgress(loaded.Entries(), TestLocation()));
    key->WriteRaw(L"RegScanProgressEstimate", REG_BINARY, good.data(), static_cast<DWORD>(good.size()));
    EXPECT_TRUE(LoadEstimateProgress(loaded.Entries(), TestLocation()));
    EXPECT_EQ(loaded.values, saved.values);
}

TEST_F(EstimateStore, MissingLinesKeepTheirCountAndLinesThatAreNoNumberAreSkipped) {
    Counts loaded;
    for (auto& v : loaded.values) v = 9;
    // No line for "User Settings", a word for "Context Menu", a caption in
    // other letter case, and a repeated caption whose first line wins.
    const std::string text =
        "all users settings=12\r\nContext Menu=abc\r\nSystem Settings=34\r\nSystem Settings=56\r\nShared Dll's=";
    // Lines that cannot be used do not fail the load: it still returns true and applies the rest.
    ASSERT_TRUE(ApplyEstimateValue(RawValue(text), loaded.Entries()));
    EXPECT_EQ(loaded.values[0], 9);
    EXPECT_EQ(loaded.values[1], 12);
    // The first of the two lines gives 34; the later 56 is ignored.
    EXPECT_EQ(loaded.values[2], 34);
    EXPECT_EQ(loaded.values[4], 9);
    EXPECT_EQ(loaded.values[6], 9);
}

TEST(TreeFill, AppendsOneNodePerItemInOrderAfterTheNodesThere) {
    // The tree nodes hold plain pointers to these items, so the items must outlive the tree.
    CleanerItemHeader a, b, c, earlier;
    a.Checked = 1;
    b.Checked = 0;
    c.Checked = 1;
    std::vector<CleanerTreeNode> tree{{&earlier, false}};
    FillScanRetToTreeList(tree, {&a, &b, &c});
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].item, &earlier);
    EXPECT_EQ(tree[1].item, &a);
    EXPECT_TRUE(tree[1].checked);
    EXPECT_EQ(tree[2].item, &b);
    EXPECT_FALSE(tree[2].checked);
    EXPECT_EQ(tree[3].item, &c);
    EXPECT_TRUE(tree[3].checked);
    FillScanRetToTreeList(tree, {});
    EXPECT_EQ(tree.size(), 4u);
}

TEST(ScanKinds, AKindWhoseTaskFailsStaysEmptyAndTheOthersAreMade) {
    AOneKeyScanType kinds;
    std::vector<int> asked;
    // The factory shows all three outcomes: it throws for Evidence, returns null for Junk and
    // makes a real task for Registry. The exception must not leave CreateScanKinds or stop the
    // kinds after it.
    CreateScanKinds(nullptr, kinds, kHighestScanKind, [&](ScanKind kind, HWND) -> std::unique_ptr<TCleanerTask> {
        asked.push_back(static_cast<int>(kind));
        if (kind == ScanKind::Evidence) throw std::runtime_error("no task");
        if (kind == ScanKind::Junk) return nullptr;
        return std::make_unique<TRegScanTask>();
    });
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    // A failed kind keeps its place in the array with an empty Task, so positions still match the
    // kind numbers and callers must test Task before using it.
    ASSERT_EQ(kinds.size(), 3u);
    ASSERT_TRUE(kinds[0]->Task);
    EXPECT_EQ(kinds[0]->Task->Kind(), ScanKind::Registry);
    EXPECT_EQ(kinds[0]->Task->GroupCount(), 17);
    EXPECT_FALSE(kinds[1]->Task);
    EXPECT_FALSE(kinds[2]->Task);
    FreeScanKinds(kinds);
    EXPECT_TRUE(kinds.empty());

    EXPECT_EQ(ScanKindFromWord(L"Registry"), ScanKind::Registry);
    EXPECT_EQ(ScanKindFromWord(L"privacy"), ScanKind::Evidence);
    EXPECT_EQ(ScanKindFromWord(L"junk"), ScanKind::Junk);
    // The word for ScanKind::Evidence is "privacy"; the enumerator's own name is not accepted.
    EXPECT_FALSE(ScanKindFromWord(L"evidence"));
}

TEST(CheckMarks, ToggleTheNamedGroupOnlyAndCountEveryGroup) {
    TRegScanTask task;
    for (int g : {3, 7}) {
        for (int i = 0; i < 2; ++i) {
            auto item = std::make_unique<tAG_KeyData>();
            // The items are put in by hand instead of by a scan, so the group number has to be set
            // here to match the list they go into.
            item->GroupIndex = static_cast<uint8_t>(g);
            task.Groups[g]->Items.push_back(std::move(item));
        }
    }
    // Nothing has set Checked yet, so this also shows that a new item starts out checked.
    EXPECT_EQ(task.CheckedCount(), 4);
    task.CheckGroup(7, false);
    EXPECT_EQ(task.CheckedCount(), 2);
    for (auto* item : task.GroupItems(3)) EXPECT_EQ(item->Checked, 1);
    for (auto* item : task.GroupItems(7)) EXPECT_EQ(item->Checked, 0);
    task.CheckAll(false);
    EXPECT_EQ(task.CheckedCount(), 0);
    task.CheckAll(true);
    EXPECT_EQ(task.CheckedCount(), 4);
}

TEST(Exclusions, ReadFromTheSettingsFileAndCoverWhatLiesBelowByWholeComponents) {
    test::TempDir dir;
    const std::wstring ini = dir / L"Set.ini";
    ASSERT_TRUE(ini::WriteString(ini, kExclusionSection, L"1", L"HKEY_CURRENT_USER\\Software\\Keep"));
    ASSERT_TRUE(ini::WriteString(ini, kExclusionSection, L"2", L"C:\\Data\\*.log"));
    const CleanerExclusions list = CleanerExclusions::Load(ini);
    ASSERT_EQ(list.patterns.size(), 2u);
    struct Case {
        const wchar_t* text;
        bool excluded;
    } cases[] = {
        {L"HKEY_CURRENT_USER\\Software\\Keep", true},
        {L"hkey_current_user\\software\\keep\\Sub\\Value", true},
        {L"HKEY_CURRENT_USER\\Software\\Keeper", false},
        {L"HKEY_CURRENT_USER\\Software", false},
        {L"C:\\Data\\old.log", true},
        {L"C:\\Data\\old.txt", false},
    };
    // Keeper begins with the same letters as Keep but is a different component, so it is not
    // covered. The parent key Software is not covered either, because a pattern reaches downwards
    // only.
    for (const Case& c : cases) EXPECT_EQ(list.Excludes(c.text), c.excluded) << WideToUtf8(c.text);
    // A missing settings file means no exclusions, not an error.
    EXPECT_TRUE(CleanerExclusions::Load(dir / L"none.ini").patterns.empty());
}

}  // namespace
