/*
 * Checks that zip archives survive the trip from writer to reader, and that broken or hostile ones
 * do no damage. Each archive test builds its files in a temporary folder, writes an archive with
 * ZipWriter or AddFileToZip, then opens it with ZipReader or ExtractFromZip and compares names,
 * header fields and bytes. Writers are closed before a reader opens the result, since the entry
 * list has to be complete on disk by then. Expected binary content isn't kept in files but
 * computed again from a size and a seed. The name mapping between Windows paths and entry names is
 * tested first, because the round trip relies on it in both directions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/zip.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::FileBytes;
using kestrel::test::TempDir;
using kestrel::test::WriteBytes;

namespace {

// Gives the same bytes for the same size and seed, so a test can call it again to get the expected
// content. The i * 31 part alone would repeat every 256 bytes; i >> 7 shifts each repeat by 2.
// With seed 3, byte 0 is 21 and byte 256 is 23.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 7)) & 0xFF);
    return s;
}

// Keeps the reader's entry order, so comparing the result with a list checks the order as well as
// the names.
std::vector<std::wstring> Names(const ZipReader& r) {
    std::vector<std::wstring> out;
    for (const auto& e : r.Entries()) out.push_back(e.name);
    return out;
}

}  // namespace

// An empty result means the name was refused in both tables below, which is how callers tell that
// a path can't be mapped.
TEST(ZipNames, BackupEntryNamesKeepDriveAndFolders) {
    struct Case { const wchar_t* path; const wchar_t* entry; };
    for (const auto& c : {Case{L"C:\\Program Files\\App\\a.txt", L"C/Program Files/App/a.txt"},
                          Case{L"d:\\x\\", L"D/x"},
                          Case{L"\\\\?\\C:\\long\\b.bin", L"C/long/b.bin"},
                          Case{L"\\\\server\\share\\f.txt", L""},
                          Case{L"C:\\", L""},
                          Case{L"relative\\f.txt", L""}}) {
        EXPECT_EQ(BackupEntryName(c.path), c.entry) << c.path;
    }
    struct Back { const wchar_t* entry; const wchar_t* target; };
    // The way back accepts the drive with or without a colon. Anything that would climb above the
    // drive is refused: in C/a/../../b the first .. cancels a and the second would cancel the
    // drive itself. A first part that is no drive letter is refused too.
    for (const auto& c : {Back{L"C/Program Files/App/a.txt", L"C:\\Program Files\\App\\a.txt"},
                          Back{L"C:/old/style.txt", L"C:\\old\\style.txt"},
                          Back{L"C/dir/", L"C:\\dir"},
                          Back{L"C/../../windows/x.dll", L""},
                          Back{L"C/a/../../b", L""},
                          Back{L"/abs/path", L""},
                          Back{L"Program Files/a.txt", L""},
                          Back{L"C/", L""}}) {
        EXPECT_EQ(BackupEntryTarget(c.entry), c.target) << c.entry;
    }
    EXPECT_TRUE(IsAlreadyCompressedType(L"C:\\x\\setup.CAB"));
    EXPECT_TRUE(IsAlreadyCompressedType(L"a.tar.gz"));
    EXPECT_TRUE(IsAlreadyCompressedType(L"a.z"));
    // Shows that the whole extension has to match: zipx begins with zip, yet doesn't count as
    // compressed.
    EXPECT_FALSE(IsAlreadyCompressedType(L"a.zipx"));
    EXPECT_FALSE(IsAlreadyCompressedType(L"a.txt"));
}

// Files of every kind in one archive: compressible text deflated, an archive type
// stored, an empty file, a non-ASCII name with the UTF-8 flag, a folder entry.
TEST(ZipWriterReader, RoundTripOfMixedEntries) {
    TempDir dir;
    // 50,003 bytes that are almost all one letter, so deflate has to get well below the one-tenth
    // limit checked later.
    const std::string text = std::string(50000, 'k') + "end";
    const std::string packed = Pattern(70000, 3);
    const std::string unicode = "\xE4\xB8\xAD\xE6\x96\x87 data";
    WriteBytes(dir / L"src\\readme.txt", text);
    WriteBytes(dir / L"src\\bundle.CAB", packed);
    WriteBytes(dir / L"src\\empty.dat", "");
    WriteBytes(dir / L"src\\\x4E2D\x6587-\x00E9t\x00E9.txt", unicode);
    CreateFolderTree(dir / L"src\\emptyfolder");
    ::SetFileAttributesW((dir / L"src\\readme.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    ::SetFileAttributesW((dir / L"src\\empty.dat").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    // The test never creates the out folder, so the first add has to work without it.
    const std::wstring archive = dir / L"out\\set.zip";
    // The calls all name the same archive: the first one creates it and the other four append to
    // it, each rewriting the directory at its end.
    for (const wchar_t* name : {L"readme.txt", L"bundle.CAB", L"empty.dat", L"\x4E2D\x6587-\x00E9t\x00E9.txt", L"emptyfolder"})
        ASSERT_TRUE(AddFileToZip(dir / (std::wstring(L"src\\") + name), archive)) << name;

    ZipReader reader;
    ASSERT_TRUE(reader.Open(archive).ok);
    EXPECT_FALSE(reader.Recovered());
    ASSERT_EQ(reader.Entries().size(), 5u);
    // The entries are named after the full source path, so the expected names start with the
    // temporary folder in its entry form.
    const std::wstring base = BackupEntryName(dir.path() + L"\\src");
    EXPECT_EQ(Names(reader), (std::vector<std::wstring>{base + L"/readme.txt", base + L"/bundle.CAB", base + L"/empty.dat",
                                                        base + L"/\x4E2D\x6587-\x00E9t\x00E9.txt", base + L"/emptyfolder/"}));
    // Indexes follow the order of adding: 0 is the text, 1 the CAB, 2 the empty file, 3 the
    // non-ASCII name and 4 the folder.
    const auto& e = reader.Entries();
    // In the zip format method 8 is deflate and 0 is stored. A stored entry takes exactly as many
    // bytes as its source, as checked for the CAB.
    EXPECT_EQ(e[0].method, 8);
    EXPECT_LT(e[0].compressedSize, e[0].size / 10);
    EXPECT_EQ(e[1].method, 0);
    EXPECT_EQ(e[1].compressedSize, packed.size());
    EXPECT_EQ(e[2].size, 0u);
    EXPECT_EQ(e[3].flags & 0x0800, 0x0800) << "non-ASCII names carry the UTF-8 flag";
    EXPECT_EQ(e[0].flags & 0x0800, 0) << "plain names do not";
    EXPECT_TRUE(e[4].isFolder);
    EXPECT_TRUE(e[0].externalAttributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(e[2].externalAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
        << "hidden and system files are backed up too";

    const std::string expected[] = {text, packed, "", unicode};
    // Stops at 4 because the fifth entry is a folder and has no bytes to compare.
    for (int i = 0; i < 4; ++i) {
        std::vector<char> data;
        ASSERT_TRUE(reader.ReadBytes(e[i], data).ok);
        EXPECT_EQ(std::string(data.begin(), data.end()), expected[i]) << e[i].name;
    }

    // Extract everything back to the original places after the originals are gone.
    ::SetFileAttributesW((dir / L"src\\readme.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesW((dir / L"src\\empty.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
    // DeleteFileW fails on a read-only file, which is why the attributes were reset just above.
    for (const wchar_t* name : {L"readme.txt", L"bundle.CAB", L"empty.dat", L"\x4E2D\x6587-\x00E9t\x00E9.txt"})
        ASSERT_TRUE(::DeleteFileW((dir / (std::wstring(L"src\\") + name)).c_str()));
    ASSERT_TRUE(::RemoveDirectoryW((dir / L"src\\emptyfolder").c_str()));
    for (const auto& entry : reader.Entries()) {
        // An empty target would mean the entry's name can't be mapped back, so the test stops
        // before it extracts to nowhere.
        std::wstring target = BackupEntryTarget(entry.name);
        ASSERT_FALSE(target.empty()) << entry.name;
        ZipResult r = reader.ExtractTo(entry, target, false);
        EXPECT_TRUE(r.ok) << entry.name << L": " << r.error;
    }
    EXPECT_EQ(FileBytes(dir / L"src\\readme.txt"), text);
    EXPECT_EQ(FileBytes(dir / L"src\\bundle.CAB"), packed);
    EXPECT_EQ(FileBytes(dir / L"src\\empty.dat"), "");
    EXPECT_EQ(FileBytes(dir / L"src\\\x4E2D\x6587-\x00E9t\x00E9.txt"), unicode);
    EXPECT_TRUE(DirectoryExists(dir / L"src\\emptyfolder"));
    // The attributes have to come back along with the contents. Read-only is cleared again
    // afterwards because it would block deleting the file.
    EXPECT_TRUE(::GetFileAttributesW((dir / L"src\\readme.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(::GetFileAttributesW((dir / L"src\\empty.dat").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW((dir / L"src\\readme.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Covers both reasons for Zip64 records: the option that forces them on a tiny archive, and an
// entry count too large for the classic format.
TEST(ZipWriterReader, ForcedAndCountDrivenZip64) {
    TempDir dir;
    {
        // The inner block ends the writer's life before the reader opens the same file.
        ZipWriter w;
        ZipWriteOptions o;
        o.forceZip64 = true;
        ASSERT_TRUE(w.Open(dir / L"forced.zip", o).ok);
        ASSERT_TRUE(w.AddBytes(L"a.txt", "hello hello hello", 17).ok);
        WriteBytes(dir / L"b.bin", Pattern(3000, 1));
        ASSERT_TRUE(w.AddFile(dir / L"b.bin", L"sub/b.bin").ok);
        ASSERT_TRUE(w.Close().ok);
    }
    ZipReader r;
    ASSERT_TRUE(r.Open(dir / L"forced.zip").ok);
    ASSERT_EQ(r.Entries().size(), 2u);
    std::vector<char> data;
    ASSERT_TRUE(r.ReadBytes(r.Entries()[1], data).ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), Pattern(3000, 1));

    // More than 65,535 entries need the Zip64 end records.
    const size_t count = 65600;
    {
        ZipWriter w;
        ASSERT_TRUE(w.Open(dir / L"many.zip").ok);
        for (size_t i = 0; i < count; ++i) {
            std::string body = std::to_string(i);
            ASSERT_TRUE(w.AddBytes(L"f/" + std::to_wstring(i), body.data(), body.size(), false).ok);
        }
        ASSERT_TRUE(w.Close().ok);
    }
    ZipReader many;
    ASSERT_TRUE(many.Open(dir / L"many.zip").ok);
    ASSERT_EQ(many.Entries().size(), count);
    // Recovery could also find the entries, so this makes sure that the list came from an intact
    // directory.
    EXPECT_FALSE(many.Recovered());
    ASSERT_TRUE(many.ReadBytes(many.Entries()[count - 1], data).ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), std::to_string(count - 1));
}

// A file that is no archive must be left byte for byte as it was, whatever its extension says;
// opening it or a missing file must fail.
TEST(ZipWriterReader, RefusesToAppendToSomethingElse) {
    TempDir dir;
    const std::string notZip = "this is a text file, not an archive\r\n";
    WriteBytes(dir / L"notes.zip", notZip);
    WriteBytes(dir / L"a.txt", "a");
    EXPECT_FALSE(AddFileToZip(dir / L"a.txt", dir / L"notes.zip"));
    EXPECT_EQ(FileBytes(dir / L"notes.zip"), notZip);
    ZipReader r;
    EXPECT_FALSE(r.Open(dir / L"notes.zip").ok);
    EXPECT_FALSE(r.Open(dir / L"missing.zip").ok);
}

// An append that dies halfway overwrites the old directory; the entries before
// it must still be readable, and the next append repairs the archive.
TEST(ZipWriterReader, CutShortAppendIsRecoveredAndRepaired) {
    TempDir dir;
    WriteBytes(dir / L"one.txt", std::string(4000, '1'));
    WriteBytes(dir / L"two.txt", Pattern(5000, 2));
    // The third entry has to hold more than 100 bytes of compressed data, or the cut below
    // wouldn't fall inside it.
    WriteBytes(dir / L"three.txt", Pattern(90000, 9));
    WriteBytes(dir / L"four.txt", "four");
    const std::wstring archive = dir / L"set.zip";
    for (const wchar_t* n : {L"one.txt", L"two.txt", L"three.txt"}) ASSERT_TRUE(AddFileToZip(dir / n, archive));
    ZipReader full;
    ASSERT_TRUE(full.Open(archive).ok);
    ASSERT_EQ(full.Entries().size(), 3u);
    // Cut inside the third entry's data: what a crash during its append leaves
    // (its header's sizes were still zero then).
    auto bytes = *ReadFileBytes(archive);
    uint64_t third = full.Entries()[2].localHeaderOffset;
    // Keeps the 30 fixed bytes of the third local header, its name and 100 bytes more. All that
    // followed is lost, the directory included.
    std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<long>(third + 30 + full.Entries()[2].name.size() + 100));
    // Bytes 14 to 25 of a local header are the CRC-32 and the two sizes, four bytes each.
    for (size_t i = 14; i < 26; ++i) cut[third + i] = 0;
    // Lets go of the archive before the file is overwritten; the offset and name length needed for
    // the cut were read earlier.
    full = ZipReader();
    ASSERT_TRUE(WriteFileBytes(archive, cut.data(), cut.size()));

    ZipReader recovered;
    ASSERT_TRUE(recovered.Open(archive).ok);
    EXPECT_TRUE(recovered.Recovered());
    // Only the two complete entries are listed; the cut one must not show up with partial data.
    ASSERT_EQ(recovered.Entries().size(), 2u);
    std::vector<char> data;
    ASSERT_TRUE(recovered.ReadBytes(recovered.Entries()[1], data).ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), Pattern(5000, 2));
    recovered = ZipReader();

    ASSERT_TRUE(AddFileToZip(dir / L"four.txt", archive));
    ZipReader repaired;
    ASSERT_TRUE(repaired.Open(archive).ok);
    EXPECT_FALSE(repaired.Recovered());
    // Two recovered entries plus the new one make three, so four.txt stands at index 2, where the
    // lost entry was.
    ASSERT_EQ(repaired.Entries().size(), 3u);
    ASSERT_TRUE(repaired.ReadBytes(repaired.Entries()[2], data).ok);
    EXPECT_EQ(std::string(data.begin(), data.end()), "four");
}

TEST(ZipExtract, DamagedDataNeverReplacesTheExistingFile) {
    TempDir dir;
    WriteBytes(dir / L"a.txt", std::string(20000, 'a'));
    ZipWriter w;
    ASSERT_TRUE(w.Open(dir / L"x.zip").ok);
    ASSERT_TRUE(w.AddFile(dir / L"a.txt", L"a.txt").ok);
    ASSERT_TRUE(w.Close().ok);
    auto bytes = *ReadFileBytes(dir / L"x.zip");
    // Offset 45: 30 header bytes, 5 for the name a.txt, then 10 into the data. XOR with a nonzero
    // value is sure to change the byte.
    bytes[30 + 5 + 10] ^= 0x55;   // inside the deflated data
    ASSERT_TRUE(WriteFileBytes(dir / L"x.zip", bytes.data(), bytes.size()));
    WriteBytes(dir / L"out\\a.txt", "precious");
    ZipResult r = ExtractFromZip(dir / L"x.zip", L"a.txt", dir / L"out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(FileBytes(dir / L"out\\a.txt"), "precious");
    // A failed extraction must not leave its partial file next to the target either.
    EXPECT_FALSE(PathExists(dir / L"out\\a.txt.kestrel-part"));
}

TEST(ZipExtract, BelowRootWithFoldersAndNoEscape) {
    TempDir dir;
    {
        ZipWriter w;
        ASSERT_TRUE(w.Open(dir / L"x.zip").ok);
        ASSERT_TRUE(w.AddBytes(L"deep/er/file.txt", "inside", 6).ok);
        // The writer takes this name and the next one as they are; it's the extraction that has to
        // refuse them.
        ASSERT_TRUE(w.AddBytes(L"../escape.txt", "bad", 3).ok);
        ASSERT_TRUE(w.AddBytes(L"C:/windows/evil.txt", "bad", 3).ok);
        ASSERT_TRUE(w.Close().ok);
    }
    ASSERT_TRUE(ExtractFromZip(dir / L"x.zip", L"deep/er/file.txt", dir / L"root").ok);
    EXPECT_EQ(FileBytes(dir / L"root\\deep\\er\\file.txt"), "inside");
    EXPECT_FALSE(ExtractFromZip(dir / L"x.zip", L"../escape.txt", dir / L"root").ok);
    // This is where root\..\escape.txt would have landed.
    EXPECT_FALSE(PathExists(dir / L"escape.txt"));
    EXPECT_FALSE(ExtractFromZip(dir / L"x.zip", L"C:/windows/evil.txt", dir / L"root").ok);
    EXPECT_FALSE(ExtractFromZip(dir / L"x.zip", L"no/such", dir / L"root").ok);
    // Without overwrite an existing file stays.
    EXPECT_FALSE(ExtractFromZip(dir / L"x.zip", L"deep/er/file.txt", dir / L"root", false).ok);
}
