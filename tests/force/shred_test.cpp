// The shredder on real files in the test's Wine prefix: what a second name of
// the file (a hard link) shows afterwards, how many passes reach the file,
// files in use, folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "force/shred.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "test_support.h"

namespace kestrel {
namespace {

using test::FileBytes;
using test::TempDir;
using test::WriteBytes;

// SecretContent repeats this with a blank, a period of 22 bytes, so a surviving run of 28 bytes or
// more holds a whole "KESTREL", the part the tests search for.
const std::string kMarker = "KESTREL-SECRET-MARKER";

// Builds whole copies first and then cuts to the exact size: 100 bytes come from five copies (110
// bytes) cut by 10. A size of 0 gives an empty string.
std::string SecretContent(size_t size) {
    std::string data;
    while (data.size() < size) data += kMarker + " ";
    data.resize(size);
    return data;
}

TEST(Shred, EveryLevelOverwritesInPlaceWithItsPassesAndTheSecondNameSeesOnlyThePattern) {
    struct Case {
        ShredLevel level;
        size_t passes;
        bool lastPassRandom;
    } cases[] = {
        {ShredLevel::Quick, 1, false},
        {ShredLevel::Safe, 3, true},
        {ShredLevel::Thorough, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShredLevelName(c.level));
        TempDir dir;
        const std::wstring file = dir / L"secret.doc";
        const std::wstring second = dir / L"second-name.doc";
        // Not a multiple of the block: the tail must be overwritten too.
        const size_t size = 300 * 1024 + 77;
        // The hard link made next is a second name for the same file data. It outlives the
        // deletion of the first name, so it shows what was really written over the old bytes; a
        // shredder that wrote its passes to a new file would leave the marker readable there.
        ASSERT_TRUE(WriteBytes(file, SecretContent(size)));
        if (!CreateHardLinkW(second.c_str(), file.c_str(), nullptr))
            GTEST_SKIP() << "no hard links here (error " << GetLastError() << ")";

        ShredOptions options;
        options.level = c.level;
        // With 64 KB blocks the 307,277 bytes make four full blocks and a tail of 45,133 bytes.
        options.blockSize = 64 * 1024;
        uint64_t lastWritten = 0, lastTotal = 0;
        options.onProgress = [&](uint64_t written, uint64_t total) {
            lastWritten = written;
            lastTotal = total;
            return true;
        };
        const ForceItem item = ShredFile(file, options);
        EXPECT_EQ(item.outcome, ForceOutcome::Deleted) << DescribeForceItem(item);
        EXPECT_FALSE(PathExists(file));
        // The total handed to the progress callback covers all passes together, not one: at Safe
        // it is 307,277 * 3 = 921,831 bytes.
        EXPECT_EQ(lastTotal, size * c.passes);
        EXPECT_EQ(lastWritten, lastTotal);

        // The same data under its other name: the pattern only, same length.
        const std::string after = FileBytes(second);
        ASSERT_EQ(after.size(), size);
        EXPECT_EQ(after.find("KESTREL"), std::string::npos);
        // Quick has to end on zeros. The other levels end on random bytes, and over 300 KB of
        // those cannot all be zero by any realistic chance.
        const bool allZero = std::all_of(after.begin(), after.end(), [](char b) { return b == 0; });
        EXPECT_EQ(allZero, !c.lastPassRandom);
        // No leftover file under another name in the folder.
        std::vector<FolderEntry> left;
        EnumerateFolder(dir.path() + L"\\", left, EnumerateMode::All, false, nullptr);
        // The one entry left is the second name. A file that was renamed but not deleted would
        // make it two.
        EXPECT_EQ(left.size(), 1u);
    }
}

TEST(Shred, AFileInUseIsKeptWhole) {
    TempDir dir;
    const std::wstring file = dir / L"open.doc";
    ASSERT_TRUE(WriteBytes(file, SecretContent(5000)));
    // Sharing only reading denies every other open that asks for write or delete access as long as
    // this handle lives, which is what makes the file count as in use.
    UniqueFile holder(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    const ForceItem item = ShredFile(file, {});
    EXPECT_EQ(item.outcome, ForceOutcome::Kept);
    EXPECT_EQ(item.reason, ForceKeptReason::InUse);
    holder.reset();
    // The comparison covers all 5000 bytes, so even a partly written first block would show.
    EXPECT_EQ(FileBytes(file), SecretContent(5000));
}

TEST(Shred, AFolderIsShreddedFileByFileAndItsEmptiedFoldersRemoved) {
    TempDir dir;
    const std::wstring top = dir / L"papers";
    ASSERT_TRUE(WriteBytes(top + L"\\a.txt", SecretContent(100)));
    // An empty file has nothing to overwrite but still has to be deleted and counted.
    ASSERT_TRUE(WriteBytes(top + L"\\sub\\b.txt", SecretContent(0)));
    ASSERT_TRUE(WriteBytes(top + L"\\sub\\deep\\c.txt", SecretContent(1000)));
    // Windows refuses to open a read-only file for writing or to delete it, so the shredder has to
    // get past the attribute before its first pass.
    ASSERT_TRUE(SetFileAttributesW((top + L"\\sub\\deep\\c.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ShredOptions options;
    options.level = ShredLevel::Safe;
    const ForceReport report = ShredPaths({top}, options);
    EXPECT_TRUE(report.AllGone());
    // The folders are papers, sub and deep; the top folder itself counts as well.
    EXPECT_EQ(report.Totals().deleted, 6u);   // three files, three folders
    EXPECT_FALSE(PathExists(top));
}

TEST(Shred, ProtectedPathsAreRefusedWhole) {
    // These are real paths of the system the test runs on. Each gets its own item in the report,
    // and the last check makes sure that win.ini is still there.
    const ForceReport report = ShredPaths({L"C:\\", L"C:\\windows\\win.ini"});
    ASSERT_EQ(report.items.size(), 2u);
    for (const ForceItem& item : report.items) EXPECT_EQ(item.reason, ForceKeptReason::Protected) << item.path;
    EXPECT_TRUE(FileExists(L"C:\\windows\\win.ini"));
}

TEST(Shred, LevelWordsRoundTrip) {
    for (ShredLevel level : {ShredLevel::Quick, ShredLevel::Safe, ShredLevel::Thorough}) {
        ShredLevel parsed = ShredLevel::Quick;
        ASSERT_TRUE(ParseShredLevel(ShredLevelName(level), parsed));
        EXPECT_EQ(parsed, level);
    }
    ShredLevel parsed = ShredLevel::Safe;
    EXPECT_FALSE(ParseShredLevel(L"dod", parsed));
}

}  // namespace
}  // namespace kestrel
