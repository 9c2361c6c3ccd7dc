/*
 * Tests how backup sets left by a removal are listed, restored and deleted, using real files under
 * a TempDir and real keys under HKEY_CURRENT_USER. A typical test creates data, lets SetMaker move
 * it into a set, finds the set with BuildBackupSetList, runs RestoreBackupSet on the row, and
 * compares disk, registry and the RestoreOutcome counters. Setup order matters: the registry is
 * exported before its key is deleted, and a conflict is created only after the original has gone
 * into the set. The damage tests write or edit the set's bytes directly. Registry keys have fixed
 * names shared by the whole user hive, so tests that use the same key must not run at the same
 * time.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "scan/regfile.h"
#include "scan/restore.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::FileBytes;
using kestrel::test::TempDir;
using kestrel::test::WriteBytes;

namespace {

// Fills a buffer with bytes that depend on position and seed, so lost, shifted or swapped content
// shows up in a comparison. The i >> 9 term stops each 512-byte block from repeating the one
// before it: with seed 1, byte 0 is 101, while byte 512 is 102, because 512 * 13 is a multiple of
// 256. Size 0 gives an empty string.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 13 + seed * 101 + (i >> 9)) & 0xFF);
    return s;
}

// Enumerates the folder and stops at the first entry other than "." and "..". A folder that cannot
// be enumerated, such as a missing one, gives false, so a wrong path cannot pass as an empty
// folder.
bool IsEmptyFolder(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &fd));
    if (!find) return false;
    do {
        if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) return false;
    } while (::FindNextFileW(find.get(), &fd));
    return true;
}

// Keeps the row order, so comparing the result also checks how the list is sorted.
std::vector<std::wstring> RowNames(const std::vector<BackupSetRow>& rows) {
    std::vector<std::wstring> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

// What the removal leaves behind, written the way the removal writes it: the
// registry entries exported and deleted, each file or folder moved into the set
// folder under a unique stored name with its ".Info" line written first (folder
// mode), or added to the set's archive and deleted (zip mode).
struct SetMaker {
    // Must end with a backslash, because the methods append the set name to it directly.
    std::wstring backupDir;
    // The set's name without an extension. It serves both as the folder name and as the stem of
    // the .Reg, .Info and .zip files.
    std::wstring set;

    // Writes the .Reg file inside the set's own folder, which is the folder mode layout; the zip
    // test exports next to the archive itself. The ASSERT macros here and in the other helpers
    // only leave the helper: the calling test records the failure and runs on.
    void Registry(const std::vector<RegExportEntry>& entries) {
        ASSERT_TRUE(ExportRegistry(backupDir + set + L"\\" + set + L".Reg", entries));
        for (const auto& e : entries) {
            std::wstring path;
            // Drops the root name: "HKEY_CURRENT_USER\Software\X" becomes "Software\X". The
            // deletion below is fixed to HKEY_CURRENT_USER and takes the whole tree, so pass only
            // whole keys under that root.
            std::wstring rest = e.key.substr(e.key.find(L'\\') + 1);
            ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, rest));
        }
    }
    void Folder(const std::vector<std::wstring>& paths) {
        const std::wstring folder = backupDir + set + L"\\";
        CreateFolderTree(folder);
        for (const auto& p : paths) {
            // Two items with the same file name from different folders would collide in the flat
            // set folder, so the stored name is made unique there and the .Info line links it to
            // the original path.
            std::wstring stored = UniqueName(folder, ExtractFileName(p), L"_");
            // The line goes in before the move. If the process ended between the two steps, the
            // list would name an item that is still in its old place, and no stored item would
            // lack its restore path.
            ASSERT_TRUE(AppendInfoListLine(folder + set + L".Info", stored, p));
            // MOVEFILE_COPY_ALLOWED lets a file cross to another volume by copy and delete. It
            // does not do that for a folder, so folders need the set on the same volume.
            ASSERT_TRUE(::MoveFileExW(p.c_str(), (folder + stored).c_str(), MOVEFILE_COPY_ALLOWED)) << p;
        }
    }
    // Archives each path and deletes it straight afterwards, so the order of the paths is also the
    // order of the archive's entries.
    void Zip(const std::vector<std::wstring>& paths) {
        for (const auto& p : paths) {
            ASSERT_TRUE(AddFileToZip(p, backupDir + set + L".zip")) << p;
            // RemoveDirectoryW only removes an empty folder, and its result is ignored on purpose
            // of the order used here: a folder listed before its files is still full at this point
            // and stays until the caller removes it.
            if (DirectoryExists(p)) ::RemoveDirectoryW(p.c_str());
            else ASSERT_TRUE(::DeleteFileW(p.c_str())) << p;
        }
    }
};

// A program's leftovers: a few files with awkward names and a registry key.
struct Leftovers {
    std::wstring root;
    // Full path to expected content. The map is sorted by path, which fixes the order that Paths()
    // returns.
    std::map<std::wstring, std::string> files;
    // Relative to HKEY_CURRENT_USER; RegEntries puts the root name in front for the export.
    std::wstring regPath = L"Software\\KestrelRestoreApp";

    // Creates the files and keys at once, so a test can start removing as soon as the object
    // exists. What is written here must match the values that ExpectBack checks.
    explicit Leftovers(const std::wstring& base) : root(base + L"\\Program Files\\App") {
        files[root + L"\\app.exe"] = Pattern(300000, 1);
        files[root + L"\\readme.txt"] = "read me first\r\n";
        // Has the same file name as the readme one level up but different content, so mixing up
        // the two on restore would show.
        files[root + L"\\docs\\readme.txt"] = "second readme\r\n";
        // Accented Latin and Japanese characters in one name, so a conversion through a single
        // 8-bit Western or Japanese code page could not carry it whole.
        files[root + L"\\\x00E9t\x00E9 \x65E5\x672C.dat"] = Pattern(5000, 2);
        files[root + L"\\data.cab"] = Pattern(7000, 3);
        // A zero-length file: it has to come back as an existing empty file.
        files[root + L"\\empty.ini"] = "";
        for (const auto& [p, d] : files) WriteBytes(p, d);
        auto k = RegKey::Create(HKEY_CURRENT_USER, regPath + L"\\Settings");
        k->WriteString(L"Path", root);
        k->WriteDword(L"Runs", 7);
        // The length is given as 3, which leaves out the terminating zero of the literal.
        k->WriteRaw(L"Blob", REG_BINARY, "\x01\x02\x03", 3);
        // This key lies outside regPath, so RegEntries does not export it and SetMaker does not
        // delete it. Only the destructor removes it.
        auto run = RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRun");
        run->WriteString(L"App", root + L"\\app.exe");
        run->WriteString(L"Other", L"stays");
    }
    // Returns files only, in map order. The docs folder itself is not among them, so tests that
    // want it as an item add it by hand.
    std::vector<std::wstring> Paths() const {
        std::vector<std::wstring> out;
        for (const auto& [p, d] : files) out.push_back(p);
        return out;
    }
    // Naming the parent key is enough, since the Settings subkey and its values belong to the same
    // tree.
    std::vector<RegExportEntry> RegEntries() const {
        return {RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\" + regPath)};
    }
    // Compares everything with what the constructor wrote. Defaults such as 0 or an empty string
    // differ from the written values, so a missing value fails the comparison. ASSERT_TRUE is used
    // where the next lines dereference the result.
    void ExpectBack() const {
        for (const auto& [p, d] : files) EXPECT_EQ(FileBytes(p), d) << p;
        auto k = RegKey::Open(HKEY_CURRENT_USER, regPath + L"\\Settings");
        ASSERT_TRUE(k);
        EXPECT_EQ(k->ReadString(L"Path").value_or(L""), root);
        EXPECT_EQ(k->ReadDword(L"Runs").value_or(0), 7u);
        auto blob = k->ReadValue(L"Blob");
        ASSERT_TRUE(blob);
        // Type and bytes are checked separately, because the right bytes under another registry
        // type would still be a wrong restore.
        EXPECT_EQ(blob->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(blob->data, (std::vector<BYTE>{1, 2, 3}));
    }
    // The keys live in the user's real hive, outside the temporary folder. Doing this in the
    // destructor also clears them when an ASSERT ends the test early.
    ~Leftovers() {
        RegDeleteKeyTree(HKEY_CURRENT_USER, regPath);
        RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRun");
    }
};

}  // namespace

// Lays out a folder with each kind of entry and checks which become rows and in what order: here
// archives first, then the folder set, then the registration file that has no archive beside it.
TEST(RestoreSetList, RowsAsTheRestoreCenterListsThem) {
    TempDir dir;
    const std::wstring b = dir.path() + L"\\";
    // An archive and a .Reg with the same stem form one set, so these two files give a single row
    // named after the archive.
    WriteBytes(b + L"Foo (1-2-2011 10-00-00 AM).zip", "z");
    WriteBytes(b + L"Foo (1-2-2011 10-00-00 AM).Reg", "r");
    WriteBytes(b + L"Alpha (3-3-2012 9-00-00 AM).Reg", "r");
    // An empty .Info file is enough to make a folder a set. What counts is that it exists and
    // carries the folder's name; the NoInfo folder below has no such file and gives no row.
    WriteBytes(b + L"Beta (3-3-2012 9-00-00 AM)\\Beta (3-3-2012 9-00-00 AM).Info", "");
    WriteBytes(b + L"NoInfo (1-1-2011)\\something.txt", "x");
    WriteBytes(b + L"Other.txt", "x");
    // The pair differs in case in both stem and extension. It must still be joined into one row,
    // which keeps the spelling of the archive's name.
    WriteBytes(b + L"Gamma.ZIP", "z");
    WriteBytes(b + L"gamma.reg", "r");
    auto rows = BuildBackupSetList(dir.path());
    EXPECT_EQ(RowNames(rows), (std::vector<std::wstring>{L"Gamma.ZIP", L"Foo (1-2-2011 10-00-00 AM).zip",
                                                         L"Beta (3-3-2012 9-00-00 AM)", L"Alpha (3-3-2012 9-00-00 AM).Reg"}));
    // Fatal, because the lines below index into rows and would read past the end of a shorter
    // list.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[1].folderSet);
    // For an archive, path is the folder that holds it; for a folder set it is the set's own
    // folder. Both end with a backslash, although the list was built from a path without one.
    EXPECT_EQ(rows[1].path, b);
    EXPECT_TRUE(rows[2].folderSet);
    EXPECT_EQ(rows[2].path, b + L"Beta (3-3-2012 9-00-00 AM)\\");
    EXPECT_TRUE(BuildBackupSetList(dir / L"missing").empty());

    struct Case { const wchar_t* row; const wchar_t* program; };
    // Only the last bracketed part is cut off, so "A (x) (05.04.2011 12-30-00).zip" gives "A (x)".
    // A dot inside the name is not taken for an extension: "App 2.5 (3-3-2012)" keeps its "2.5".
    for (const auto& c : {Case{L"Foo (1-2-2011 10-00-00 AM).zip", L"Foo"}, Case{L"Beta (3-3-2012)", L"Beta"},
                          Case{L"App 2.5 (3-3-2012)", L"App 2.5"}, Case{L"Plain.Reg", L"Plain"},
                          Case{L"A (x) (05.04.2011 12-30-00).zip", L"A (x)"}})
        EXPECT_EQ(ProgramNameOfSet(c.row), c.program) << c.row;
}

// Checks the parser on single lines first, then writing and reading whole lists, including one in
// an 8-bit encoding.
TEST(InfoList, LinesParseAndSurviveNonAscii) {
    struct Case { const wchar_t* line; bool ok; const wchar_t* stored; const wchar_t* path; };
    // Spaces are trimmed both outside and inside the quotes. The refused lines lack the equals
    // sign, the closing quote, the quotes altogether, or a stored name.
    for (const auto& c : {Case{L"\"a.txt\"=\"C:\\x\\a.txt\"", true, L"a.txt", L"C:\\x\\a.txt"},
                          Case{L"  \" a.txt_1 \" = \" C:\\y\\a.txt \"  ", true, L"a.txt_1", L"C:\\y\\a.txt"},
                          Case{L"\"a.txt\"\"C:\\x\"", false, L"", L""},
                          Case{L"\"a.txt\"=\"C:\\x\\a.t", false, L"", L""},
                          Case{L"a.txt=C:\\x", false, L"", L""},
                          Case{L"\"\"=\"C:\\x\"", false, L"", L""}}) {
        InfoLine parsed;
        EXPECT_EQ(ParseInfoLine(c.line, parsed), c.ok) << c.line;
        // The output is only compared for accepted lines; what a refused line leaves in parsed is
        // not part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(parsed.storedName, c.stored);
            EXPECT_EQ(parsed.restorePath, c.path);
        }
    }
    TempDir dir;
    const std::wstring info = dir / L"set.Info";
    ASSERT_TRUE(AppendInfoListLine(info, L"\x65E5\x672C.txt", L"C:\\\x00E9t\x00E9\\\x65E5\x672C.txt"));
    ASSERT_TRUE(AppendInfoListLine(info, L"b.txt", L"C:\\b.txt"));
    std::vector<std::wstring> lines;
    ASSERT_TRUE(ReadInfoList(info, lines));
    // Lines come back in the order they were appended, without line ends or an encoding mark.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"\"\x65E5\x672C.txt\"=\"C:\\\x00E9t\x00E9\\\x65E5\x672C.txt\"",
                                                L"\"b.txt\"=\"C:\\b.txt\""}));
    // The 8-bit form (system code page, no mark) still reads, and an append
    // converts it rather than mixing encodings.
    const std::string old = "\"caf\xE9.txt\"=\"C:\\caf\xE9.txt\"\r\n";
    WriteBytes(dir / L"old.Info", old);
    ASSERT_TRUE(ReadInfoList(dir / L"old.Info", lines));
    // This relies on the system code page mapping byte 0xE9 to U+00E9, as Windows-1252 does.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"\"caf\x00E9.txt\"=\"C:\\caf\x00E9.txt\""}));
    // The new name has a character that a Western 8-bit list cannot hold. The checks below make
    // sure the older line still reads the same after this append.
    ASSERT_TRUE(AppendInfoListLine(dir / L"old.Info", L"\x65E5.txt", L"C:\\\x65E5.txt"));
    ASSERT_TRUE(ReadInfoList(dir / L"old.Info", lines));
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"\"caf\x00E9.txt\"=\"C:\\caf\x00E9.txt\"");
}

// Moves a complete set of leftovers into a folder set and expects files, registry values and types
// back as they were, with nothing of the set left over.
TEST(RestoreRoundTrip, FolderSetComesBackByteIdentical) {
    TempDir dir;
    Leftovers app(dir.path());
    SetMaker maker{dir.path() + L"\\BackUpDir\\Zedur Edad\\", L"App (1-2-2011 10-00-00 AM)"};
    maker.Registry(app.RegEntries());
    // The whole docs folder goes in one move, then its content finds nothing.
    std::vector<std::wstring> order = {app.root + L"\\docs"};
    for (const auto& p : app.Paths())
        if (p.find(L"\\docs\\") == std::wstring::npos) order.push_back(p);
    // Six items go in: the docs folder with its readme inside, and the five files outside it. The
    // restored count checked later is therefore six lines of the list, not six files.
    maker.Folder(order);
    // Shows that the originals are really gone, so finding them later can only be the work of the
    // restore.
    for (const auto& p : app.Paths()) ASSERT_FALSE(PathExists(p));
    ASSERT_FALSE(RegKeyExists(HKEY_CURRENT_USER, app.regPath));

    auto rows = BuildBackupSetList(maker.backupDir);
    ASSERT_EQ(RowNames(rows), std::vector<std::wstring>{maker.set});
    std::vector<int> percents;
    RestoreCallbacks cb;
    cb.progress = [&](int p, const std::wstring&) { percents.push_back(p); };
    RestoreOutcome out = RestoreBackupSet(rows[0], cb);
    EXPECT_EQ(out.restored, order.size());
    // Added together, the three counters are zero only if each of them is, since they are counts
    // and cannot cancel out.
    EXPECT_EQ(out.failed + out.declined + out.missing, 0u);
    EXPECT_TRUE(out.notRestored.empty());
    EXPECT_TRUE(out.registryImported);
    EXPECT_FALSE(out.setKept);
    app.ExpectBack();
    // A set that came back whole is used up: its folder is deleted, and the list built from the
    // same backup folder no longer has a row for it.
    EXPECT_FALSE(PathExists(maker.backupDir + maker.set));
    EXPECT_TRUE(BuildBackupSetList(maker.backupDir).empty());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 100) << "lines are taken from the last, so the gauge runs down";
}

// The same trip through an archive. An archive set has no folder of its own, so the .Reg file
// stands next to the .zip under the same stem.
TEST(RestoreRoundTrip, ZipSetComesBackByteIdentical) {
    TempDir dir;
    Leftovers app(dir.path());
    const std::wstring backup = dir.path() + L"\\BackUpDir\\Zedur Edad\\";
    const std::wstring set = L"App (1-2-2011 10-00-00 AM)";
    // Written directly and not through SetMaker::Registry, which would put the file into a
    // subfolder where it would not pair with the archive.
    ASSERT_TRUE(ExportRegistry(backup + set + L".Reg", app.RegEntries()));
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, app.regPath));
    SetMaker maker{backup, set};
    std::vector<std::wstring> order = {app.root + L"\\docs"};
    // Here docs and the readme inside it are both listed, which makes seven entries: one folder
    // and six files. That is the count expected in out.restored.
    for (const auto& p : app.Paths()) order.push_back(p);
    maker.Zip(order);
    ::RemoveDirectoryW((app.root + L"\\docs").c_str());
    for (const auto& p : app.Paths()) ASSERT_FALSE(PathExists(p));

    auto rows = BuildBackupSetList(backup);
    ASSERT_EQ(RowNames(rows), std::vector<std::wstring>{set + L".zip"});
    // Empty callbacks mean nobody can be asked. That is enough here, as none of the targets exists
    // any more and no conflict arises.
    RestoreOutcome out = RestoreBackupSet(rows[0], {});
    EXPECT_EQ(out.restored, order.size());
    EXPECT_EQ(out.failed, 0u);
    EXPECT_FALSE(out.setKept);
    app.ExpectBack();
    EXPECT_FALSE(PathExists(backup + set + L".zip"));
    EXPECT_FALSE(PathExists(backup + set + L".Reg"));
}

// A lone .Reg file is a set by itself. Only one value of a key is exported and deleted, so the
// test can see that the import adds to the key and leaves the rest of it alone.
TEST(RestoreRoundTrip, RegistryOnlySetIsImportedAndDeleted) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\";
    auto k = RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRun");
    k->WriteString(L"App", L"C:\\x\\app.exe");
    k->WriteString(L"Other", L"stays");
    ASSERT_TRUE(ExportRegistry(backup + L"Foo (5-4-2011 12-30-00 PM).Reg",
                               {RegExportEntry::OneValue(L"HKEY_CURRENT_USER\\Software\\KestrelRestoreRun", L"App")}));
    ASSERT_EQ(k->DeleteValue(L"App"), ERROR_SUCCESS);
    auto rows = BuildBackupSetList(backup);
    ASSERT_EQ(RowNames(rows), std::vector<std::wstring>{L"Foo (5-4-2011 12-30-00 PM).Reg"});
    RestoreOutcome out = RestoreBackupSet(rows[0], {});
    EXPECT_TRUE(out.registryImported);
    EXPECT_FALSE(out.setKept);
    EXPECT_EQ(k->ReadString(L"App").value_or(L""), L"C:\\x\\app.exe");
    // This value was neither exported nor deleted. It would be lost if the import replaced the key
    // instead of merging into it.
    EXPECT_EQ(k->ReadString(L"Other").value_or(L""), L"stays");
    EXPECT_TRUE(BuildBackupSetList(backup).empty());
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRun");
}

// Three files already back in place when the set is restored; the answers decide.
TEST(RestoreReplace, AnswersDecideWhatIsReplacedAndWhatStays) {
    struct Case {
        const char* title;
        std::vector<ReplaceAnswer> answers;   // in the order asked (last line first)
        size_t asked;
        std::vector<bool> replaced;           // per file a, b, c
        // Also stands for the cancelled case as a whole: it decides whether the key must still be
        // absent and the .Reg file still present.
        bool infoUnchanged;
        // Zero means that the .Info file itself must be gone, not that it is left empty.
        size_t linesLeft;
    };
    // Questions come for c, b, a, while replaced is written as a, b, c. In "no for one" the
    // answers are Yes for c, No for b and Yes for a, giving {true, false, true} and one line left
    // for b.
    const Case cases[] = {
        {"all yes", {ReplaceAnswer::Yes, ReplaceAnswer::Yes, ReplaceAnswer::Yes}, 3, {true, true, true}, false, 0},
        {"no for one", {ReplaceAnswer::Yes, ReplaceAnswer::No, ReplaceAnswer::Yes}, 3, {true, false, true}, false, 1},
        {"yes to all once", {ReplaceAnswer::YesToAll}, 1, {true, true, true}, false, 0},
        // Every question comes before any change: Cancel leaves files and registry as they were.
        {"cancel at the second", {ReplaceAnswer::Yes, ReplaceAnswer::Cancel}, 2, {false, false, false}, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::wstring backup = dir.path() + L"\\sets\\";
        const std::wstring set = L"Rep (1-1-2011)";
        const std::wstring names[] = {L"a.txt", L"b.txt", L"c.txt"};
        std::vector<std::wstring> paths;
        for (const auto& n : names) {
            paths.push_back(dir.path() + L"\\app\\" + n);
            // "backed up " plus a five-letter name makes 15 bytes, and "newer" makes 5. These are
            // the two sizes in the expected question text, so changing either content means
            // changing that text too.
            WriteBytes(paths.back(), "backed up " + WideToUtf8(n));
        }
        auto reg = RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRep");
        reg->WriteString(L"v", L"1");
        SetMaker maker{backup, set};
        maker.Registry({RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\Software\\KestrelRestoreRep")});
        maker.Folder(paths);
        // Only now do the conflicts arise: the originals have been moved into the set and other
        // files take their places.
        for (const auto& p : paths) WriteBytes(p, "newer");
        const std::wstring info = backup + set + L"\\" + set + L".Info";
        const std::string infoBefore = FileBytes(info);

        size_t asked = 0;
        std::wstring firstQuestion;
        RestoreCallbacks cb;
        cb.askReplace = [&](const ReplaceQuestion& q) {
            if (asked == 0) firstQuestion = q.text;
            // Questions beyond the scripted answers are still counted and get No. An extra
            // question after YesToAll would therefore raise asked from 1 to 2 and fail the check
            // instead of reading past the vector.
            return asked < c.answers.size() ? c.answers[asked++] : (++asked, ReplaceAnswer::No);
        };
        auto rows = BuildBackupSetList(backup);
        ASSERT_EQ(rows.size(), 1u);
        RestoreOutcome out = RestoreBackupSet(rows[0], cb);
        EXPECT_EQ(asked, c.asked);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(FileBytes(paths[i]), c.replaced[i] ? "backed up " + WideToUtf8(names[i]) : std::string("newer")) << i;
        if (c.infoUnchanged) {
            EXPECT_TRUE(out.cancelled);
            // Compares raw bytes, so even rewriting the list with the same lines in another
            // encoding would be noticed.
            EXPECT_EQ(FileBytes(info), infoBefore);
        }
        std::vector<std::wstring> left;
        if (c.linesLeft) {
            ASSERT_TRUE(ReadInfoList(info, left));
            // The set stays listed while lines are left.
            EXPECT_EQ(BuildBackupSetList(backup).size(), 1u);
        } else {
            EXPECT_FALSE(PathExists(info));
        }
        EXPECT_EQ(left.size(), c.linesLeft);
        // The registry data comes back whatever the file answers were, and its
        // file goes; after a Cancel neither happened.
        auto back = RegKey::Open(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRep");
        EXPECT_EQ(back.has_value(), !c.infoUnchanged);
        if (back) EXPECT_EQ(back->ReadString(L"v").value_or(L""), L"1");
        EXPECT_EQ(PathExists(backup + set + L"\\" + set + L".Reg"), c.infoUnchanged);
        // The question names the file, the place and both sizes.
        const std::wstring expected =
            L"The destination folder already contains a file(folder) named \"c.txt\".\r\r\r"
            L"would you like to replace the existing file(folder): \"" + paths[2] + L"\"\rSize: " +
            FormatSize(5) + L"\r\rwith this one?\r\r\"" + backup + set + L"\\c.txt\"\rSize: " + FormatSize(15) + L"\r";
        EXPECT_EQ(firstQuestion, expected);
        // The next case creates the same key again and must start without it.
        RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRestoreRep");
    }
}

// A removal that died halfway: lines written for items that were never moved,
// a last line cut short, and an 8-bit list from an older version. What was
// moved comes back; the rest is reported and its lines stay with the set.
TEST(RestorePartialSet, WhatWasMovedComesBackTheRestIsReportedAndKept) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\sets\\";
    const std::wstring set = L"Half (1-1-2011)";
    const std::wstring folder = backup + set + L"\\";
    WriteBytes(folder + L"moved.txt", "moved content");
    WriteBytes(folder + L"caf\x00E9.txt", "accented");
    std::string info = "\"moved.txt\"=\"" + WideToUtf8(dir.path()) + "\\app\\moved.txt\"\r\n";
    // 8-bit (code page) name, as an older list holds it.
    std::string accented = "\"caf\xE9.txt\"=\"" + WideToUtf8(dir.path()) + "\\app\\caf\xE9.txt\"\r\n";
    // The byte 0xE9 followed by a dot is not valid UTF-8, and the file has no mark, so the list
    // has to be read through the system code page. The other lines are plain ASCII as long as the
    // temporary path is.
    info += accented;
    info += "\"never-moved.txt\"=\"" + WideToUtf8(dir.path()) + "\\app\\never-moved.txt\"\r\n";
    // Ends inside the path, with neither closing quote nor line end, so it cannot be parsed.
    info += "\"torn.txt\"=\"C:\\app\\to";
    WriteBytes(folder + set + L".Info", info);
    // The file is still at its target and nothing is stored for it. That must count as missing and
    // raise no replace question, since there is nothing to replace it with.
    WriteBytes(dir.path() + L"\\app\\never-moved.txt", "still in place");

    auto rows = BuildBackupSetList(backup);
    ASSERT_EQ(rows.size(), 1u);
    RestoreOutcome out = RestoreBackupSet(rows[0], {});
    // Four lines, four results: two restored, one missing, and the torn one failed.
    EXPECT_EQ(out.restored, 2u);
    EXPECT_EQ(out.missing, 1u);
    EXPECT_EQ(out.failed, 1u);
    EXPECT_FALSE(out.Complete());
    EXPECT_EQ(FileBytes(dir.path() + L"\\app\\moved.txt"), "moved content");
    EXPECT_EQ(FileBytes(dir.path() + L"\\app\\caf\x00E9.txt"), "accented");
    EXPECT_EQ(FileBytes(dir.path() + L"\\app\\never-moved.txt"), "still in place");
    ASSERT_EQ(out.notRestored.size(), 2u);
    EXPECT_EQ(out.notRestored[0].state, RestoreItemState::Failed);   // the torn last line, met first
    EXPECT_EQ(out.notRestored[1].state, RestoreItemState::Missing);
    EXPECT_EQ(out.notRestored[1].target, dir.path() + L"\\app\\never-moved.txt");
    EXPECT_TRUE(out.setKept);
    std::vector<std::wstring> left;
    ASSERT_TRUE(ReadInfoList(folder + set + L".Info", left));
    // The remaining lines keep their order from the list, although they were worked through from
    // the last. The torn line is kept as it was, so nothing that was in the list is lost.
    EXPECT_EQ(left, (std::vector<std::wstring>{L"\"never-moved.txt\"=\"" + dir.path() + L"\\app\\never-moved.txt\"",
                                               L"\"torn.txt\"=\"C:\\app\\to"}));
    EXPECT_EQ(BuildBackupSetList(backup).size(), 1u);
}

// One entry of the archive can be extracted and the other cannot. The good one must come back, and
// the archive must survive for the sake of the other.
TEST(RestorePartialSet, EntriesThatCannotComeBackKeepTheArchive) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\sets\\";
    WriteBytes(dir.path() + L"\\app\\good.txt", "good");
    WriteBytes(dir.path() + L"\\app\\blocked.txt", "blocked");
    SetMaker maker{backup, L"Z (1-1-2011)"};
    maker.Zip({dir.path() + L"\\app\\good.txt", dir.path() + L"\\app\\blocked.txt"});
    // A folder now stands where the file was: that entry cannot be extracted.
    CreateFolderTree(dir.path() + L"\\app\\blocked.txt");
    auto rows = BuildBackupSetList(backup);
    ASSERT_EQ(rows.size(), 1u);
    RestoreCallbacks cb;
    // Answering Yes makes sure that the blocked entry ends as failed and is not merely declined.
    cb.askReplace = [](const ReplaceQuestion&) { return ReplaceAnswer::Yes; };
    RestoreOutcome out = RestoreBackupSet(rows[0], cb);
    EXPECT_EQ(out.restored, 1u);
    EXPECT_EQ(out.failed, 1u);
    EXPECT_EQ(FileBytes(dir.path() + L"\\app\\good.txt"), "good");
    EXPECT_TRUE(FileExists(backup + L"Z (1-1-2011).zip")) << "the archive still holds the file that did not come back";
    EXPECT_EQ(BuildBackupSetList(backup).size(), 1u);
}

// The removal died while it appended the third file: the archive has lost its
// directory, the third file was never deleted. The two files before it come
// back; what the lost directory held cannot be told, so the archive stays.
TEST(RestorePartialSet, ArchiveCutShortDuringAnAppendRestoresWhatItCanAndStays) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\sets\\";
    const std::wstring app = dir.path() + L"\\app\\";
    WriteBytes(app + L"one.txt", Pattern(20000, 1));
    WriteBytes(app + L"two.bin", Pattern(30000, 2));
    WriteBytes(app + L"three.txt", Pattern(40000, 3));
    const std::wstring archive = backup + L"Cut (1-1-2011).zip";
    // Adds without deleting, unlike SetMaker::Zip, because the third file has to stay in place as
    // in an interrupted append.
    for (const wchar_t* n : {L"one.txt", L"two.bin", L"three.txt"}) ASSERT_TRUE(AddFileToZip(app + n, archive));
    uint64_t third = 0;
    {
        // The inner block closes the reader before the archive is rewritten below.
        ZipReader r;
        ASSERT_TRUE(r.Open(archive).ok);
        // Entries appear in the order they were added, so index 2 is three.txt.
        third = r.Entries()[2].localHeaderOffset;
    }
    auto bytes = *ReadFileBytes(archive);
    // Keeps the first two entries whole plus 200 bytes of the third: its local header, its name
    // and the beginning of its data. The central directory at the end of the file is cut off with
    // the rest.
    bytes.resize(static_cast<size_t>(third) + 200);
    // In a ZIP local header, bytes 14 to 17 hold the CRC, 18 to 21 the compressed size and 22 to
    // 25 the uncompressed size.
    for (size_t i = 14; i < 26; ++i) bytes[third + i] = 0;   // its sizes were not filled in yet
    ASSERT_TRUE(WriteFileBytes(archive, bytes.data(), bytes.size()));
    ASSERT_TRUE(::DeleteFileW((app + L"one.txt").c_str()));
    ASSERT_TRUE(::DeleteFileW((app + L"two.bin").c_str()));

    auto rows = BuildBackupSetList(backup);
    ASSERT_EQ(rows.size(), 1u);
    RestoreOutcome out = RestoreBackupSet(rows[0], {});
    EXPECT_EQ(out.restored, 2u);
    EXPECT_EQ(out.failed, 1u);
    ASSERT_EQ(out.notRestored.size(), 1u);
    // The failure is reported for the archive as a whole and not for three.txt, because without
    // the directory there is no complete list of entries to hold it against.
    EXPECT_EQ(out.notRestored[0].target, archive);
    EXPECT_EQ(FileBytes(app + L"one.txt"), Pattern(20000, 1));
    EXPECT_EQ(FileBytes(app + L"two.bin"), Pattern(30000, 2));
    // Still the original, which was never deleted; the restore must not overwrite it with the
    // fragment.
    EXPECT_EQ(FileBytes(app + L"three.txt"), Pattern(40000, 3));
    EXPECT_TRUE(out.setKept);
    EXPECT_TRUE(FileExists(archive));
}

// A file with the right name but no ZIP content gives a failure for the archive, while the
// registry part of the set is still carried out.
TEST(RestorePartialSet, AnArchiveThatIsNotOneKeepsBothFiles) {
    TempDir dir;
    const std::wstring b = dir.path() + L"\\";
    auto k = RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelRestoreBadZip");
    k->WriteString(L"v", L"x");
    ASSERT_TRUE(ExportRegistry(b + L"Bad (1).Reg", {RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\Software\\KestrelRestoreBadZip")}));
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRestoreBadZip"));
    WriteBytes(b + L"Bad (1).zip", "not an archive at all");
    auto rows = BuildBackupSetList(b);
    ASSERT_EQ(rows.size(), 1u);
    RestoreOutcome out = RestoreBackupSet(rows[0], {});
    EXPECT_EQ(out.failed, 1u);
    ASSERT_EQ(out.notRestored.size(), 1u);
    EXPECT_EQ(out.notRestored[0].target, b + L"Bad (1).zip");
    EXPECT_TRUE(out.setKept);
    EXPECT_TRUE(out.registryImported);
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, L"Software\\KestrelRestoreBadZip"));
    EXPECT_TRUE(FileExists(b + L"Bad (1).zip"));
    // The .Reg file stays even though its import succeeded, so the pair remains complete as long
    // as the archive could not be restored.
    EXPECT_TRUE(FileExists(b + L"Bad (1).Reg"));
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRestoreBadZip");
}

// A stop ends the file part; the list keeps the lines of what is still in the
// set (and only those: a restored line left behind would read as missing).
TEST(RestoreStop, StopFlagEndsTheFilePartAndKeepsTheRestOfTheList) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\sets\\";
    std::vector<std::wstring> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.path() + L"\\app\\f" + std::to_wstring(i) + L".txt");
        WriteBytes(paths.back(), std::to_string(i));
    }
    SetMaker maker{backup, L"S (1-1-2011)"};
    maker.Folder(paths);
    const std::wstring info = backup + maker.set + L"\\" + maker.set + L".Info";
    std::vector<std::wstring> before;
    ASSERT_TRUE(ReadInfoList(info, before));
    // Shared with the restore through a pointer, so it has to outlive the call below.
    std::atomic<bool> stop{false};
    RestoreCallbacks cb;
    cb.stop = &stop;
    // Raises the flag at the first progress report. The item being handled is still finished,
    // which is why exactly one is restored.
    cb.progress = [&](int, const std::wstring&) { stop = true; };
    // Calls the list part directly, so no registry step and no set lookup are involved.
    RestoreOutcome out = RestoreInfoList(info, cb);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.restored, 1u);
    EXPECT_TRUE(out.setKept);
    std::vector<std::wstring> left;
    ASSERT_TRUE(ReadInfoList(info, left));
    before.pop_back();   // the last line is restored first
    // Exactly the one finished line is gone: f3.txt was last in the list and is back on disk,
    // while f0.txt is still in the set.
    EXPECT_EQ(left, before);
    EXPECT_TRUE(FileExists(paths[3]));
    EXPECT_FALSE(FileExists(paths[0]));
}

// Removing a folder set deletes the folder with its content; removing an archive set also takes
// the .Reg file of the same stem.
TEST(RestoreRemove, BothKindsOfSetAreDeleted) {
    TempDir dir;
    const std::wstring b = dir.path() + L"\\";
    WriteBytes(b + L"F (1)\\F (1).Info", "\"x\"=\"C:\\x\"\r\n");
    WriteBytes(b + L"F (1)\\x", "x");
    WriteBytes(b + L"Z (1).zip", "z");
    WriteBytes(b + L"Z (1).Reg", "r");
    auto rows = BuildBackupSetList(b);
    // Two rows for three parts: the folder, and the archive together with its registration file.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) EXPECT_TRUE(RemoveBackupSet(r)) << r.name;
    EXPECT_FALSE(PathExists(b + L"F (1)"));
    EXPECT_FALSE(PathExists(b + L"Z (1).zip"));
    EXPECT_FALSE(PathExists(b + L"Z (1).Reg"));
    EXPECT_TRUE(BuildBackupSetList(b).empty());
}

// A registry value that exists again with other data is a conflict like a
// file: asked before anything changes, kept on No, replaced on Yes; Cancel
// leaves the files and the registry as they were.
TEST(RestoreReplace, RegistryValuesThatExistAgainAreAskedFirst) {
    struct Case {
        const char* title;
        ReplaceAnswer fileAnswer;      // through askReplace (no registry callback)
        bool registryCallback;         // answer the value through askRegistryReplace instead
        // Without the registry callback this repeats fileAnswer, because the value is then asked
        // about through askReplace. The checks on cancelling and declining below read this field
        // in both kinds of case.
        ReplaceAnswer valueAnswer;
        const wchar_t* valueAfter;
        bool fileBack;
        // Concerns the value "other", which was not written anew and so has no conflict. It comes
        // back even when "v" is kept, and stays away only after a Cancel.
        bool otherBack;
        // A declined value leaves the .Reg file in the set, since it still holds data that was not
        // put back.
        bool regFileLeft;
    };
    const Case cases[] = {
        {"keep existing", ReplaceAnswer::No, false, ReplaceAnswer::No, L"changed", true, true, true},
        {"replace all", ReplaceAnswer::YesToAll, false, ReplaceAnswer::YesToAll, L"backed up", true, true, false},
        {"cancel", ReplaceAnswer::Cancel, false, ReplaceAnswer::Cancel, L"changed", false, false, true},
        {"registry callback says no", ReplaceAnswer::Yes, true, ReplaceAnswer::No, L"changed", true, true, true},
        {"registry callback cancels", ReplaceAnswer::Yes, true, ReplaceAnswer::Cancel, L"changed", false, false, true},
    };
    const std::wstring regPath = L"Software\\KestrelRestoreRegConflict";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::wstring backup = dir.path() + L"\\sets\\";
        const std::wstring file = dir.path() + L"\\app\\a.txt";
        WriteBytes(file, "backed up");
        auto k = RegKey::Create(HKEY_CURRENT_USER, regPath);
        k->WriteString(L"v", L"backed up");
        k->WriteString(L"other", L"also backed up");
        SetMaker maker{backup, L"R (1-1-2011)"};
        maker.Registry({RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\" + regPath)});
        // The file is not created again afterwards, so the registry value is the only conflict in
        // this test.
        maker.Folder({file});
        // The program came back meanwhile and wrote one value anew.
        RegKey::Create(HKEY_CURRENT_USER, regPath)->WriteString(L"v", L"changed");

        std::vector<std::wstring> asked;
        RestoreCallbacks cb;
        cb.askReplace = [&](const ReplaceQuestion& q) {
            asked.push_back(q.restorePath);
            return c.fileAnswer;
        };
        RegistryReplaceQuestion regQuestion;
        // The callback is set only in some cases. When it is absent, the question has to arrive
        // through askReplace, which the other branch of the checks confirms.
        if (c.registryCallback)
            cb.askRegistryReplace = [&](const RegistryReplaceQuestion& q) {
                regQuestion = q;
                return c.valueAnswer;
            };
        auto rows = BuildBackupSetList(backup);
        ASSERT_EQ(rows.size(), 1u);
        RestoreOutcome out = RestoreBackupSet(rows[0], cb);
        if (c.registryCallback) {
            EXPECT_TRUE(asked.empty()) << "the file needed no question";
            EXPECT_EQ(regQuestion.key, L"HKEY_CURRENT_USER\\" + regPath);
            EXPECT_EQ(regQuestion.valueName, L"v");
            // Both sides are shown as lines in registration file syntax, with name and data
            // quoted, and not as the bare data.
            EXPECT_EQ(regQuestion.current, L"\"v\"=\"changed\"");
            EXPECT_EQ(regQuestion.stored, L"\"v\"=\"backed up\"");
        } else {
            // Through the file callback, a value is named by its key and value name joined with a
            // backslash.
            EXPECT_EQ(asked, std::vector<std::wstring>{L"HKEY_CURRENT_USER\\" + regPath + L"\\v"});
        }
        EXPECT_EQ(out.cancelled, c.valueAnswer == ReplaceAnswer::Cancel);
        auto after = RegKey::Open(HKEY_CURRENT_USER, regPath);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->ReadString(L"v").value_or(L""), c.valueAfter);
        EXPECT_EQ(after->ReadString(L"other").has_value(), c.otherBack);
        EXPECT_EQ(FileExists(file), c.fileBack);
        EXPECT_EQ(FileExists(backup + maker.set + L"\\" + maker.set + L".Reg"), c.regFileLeft);
        if (c.valueAnswer == ReplaceAnswer::No) {
            EXPECT_EQ(out.declined, 1u);
            EXPECT_TRUE(out.Complete()) << "a value kept by choice is no failure";
            EXPECT_EQ(BuildBackupSetList(backup).size(), 1u) << "the set stays listed while its registration file is left";
        }
        RegDeleteKeyTree(HKEY_CURRENT_USER, regPath);
    }
}

// Restore paths in a list must be full drive paths without ".."; anything
// else is refused and reported, never resolved against the current folder.
TEST(RestoreRefuses, RestorePathsThatAreNotFullDrivePaths) {
    TempDir dir;
    const std::wstring set = L"P (1-1-2011)";
    const std::wstring folder = dir.path() + L"\\sets\\" + set + L"\\";
    const std::wstring cwd = dir.path() + L"\\cwd";
    CreateFolderTree(cwd);
    // Covers relative paths, ".." inside a full path, a drive letter without a root, a network
    // share, the "\\?\" prefix, and a path rooted on the current drive.
    const std::wstring bad[] = {L"relative.txt", L"sub\\relative.txt", L"..\\up.txt", L"C:\\a\\..\\b.txt",
                                L"C:drive-relative.txt", L"\\\\server\\share\\x.txt", L"\\\\?\\C:\\x.txt", L"\\rooted.txt"};
    // The UTF-8 mark at the start settles the encoding of the list.
    std::string info = "\xEF\xBB\xBF";
    int n = 0;
    for (const auto& path : bad) {
        const std::wstring stored = L"s" + std::to_wstring(n++) + L".txt";
        WriteBytes(folder + stored, "x");
        info += WideToUtf8(FormatInfoLine(stored, path)) + "\r\n";
    }
    WriteBytes(folder + L"good.txt", "good");
    // The one acceptable line. It stands last and so is taken first; the refusals after it must
    // not undo it or change its count.
    info += WideToUtf8(FormatInfoLine(L"good.txt", dir.path() + L"\\out\\good.txt")) + "\r\n";
    WriteBytes(folder + set + L".Info", info);

    // The current folder belongs to the whole process, so it is put back right after the call and
    // before any check can end the test.
    wchar_t saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(cwd.c_str()));
    RestoreOutcome out = RestoreInfoList(folder + set + L".Info", {});
    ::SetCurrentDirectoryW(saved);
    EXPECT_EQ(out.restored, 1u);
    EXPECT_EQ(out.failed, std::size(bad));
    EXPECT_EQ(FileBytes(dir.path() + L"\\out\\good.txt"), "good");
    for (const auto& path : bad) {
        bool reported = false;
        // Looks for the path exactly as it was listed, so a report that had already turned it into
        // a full path would not count.
        for (const auto& item : out.notRestored) reported |= item.target == path && item.state == RestoreItemState::Failed;
        EXPECT_TRUE(reported) << WideToUtf8(path);
    }
    EXPECT_TRUE(IsEmptyFolder(cwd)) << "nothing lands in the current folder";
    EXPECT_FALSE(PathExists(dir.path() + L"\\up.txt"));
    std::vector<std::wstring> left;
    ASSERT_TRUE(ReadInfoList(folder + set + L".Info", left));
    // The refused lines all stay in the list, and with them the set.
    EXPECT_EQ(left.size(), std::size(bad));
    EXPECT_TRUE(out.setKept);
}

// Replacing an item that cannot be set aside (held open without sharing)
// fails without losing anything: what is there stays, the stored item stays
// in the set, and no temporary names are left behind.
TEST(RestoreReplace, AFailedSwapPutsEverythingBack) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\sets\\";
    const std::wstring file = dir.path() + L"\\app\\held.txt";
    WriteBytes(file, "backed up");
    SetMaker maker{backup, L"H (1-1-2011)"};
    maker.Folder({file});
    WriteBytes(file, "in use now");
    RestoreOutcome out;
    {
        // A share mode of 0 makes other attempts to open, rename or delete the file fail, even
        // from this process, for as long as the handle is open.
        UniqueFile held(::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        RestoreCallbacks cb;
        cb.askReplace = [](const ReplaceQuestion&) { return ReplaceAnswer::Yes; };
        // The temporary list lives until the call has returned, so passing one of its rows by
        // reference is valid. With no set found, at(0) throws and the test fails.
        out = RestoreBackupSet(BuildBackupSetList(backup).at(0), cb);
    }
    EXPECT_EQ(out.failed, 1u);
    EXPECT_EQ(out.restored, 0u);
    // The block above has closed the handle; reading the file while it was held would have failed.
    EXPECT_EQ(FileBytes(file), "in use now");
    EXPECT_EQ(FileBytes(backup + maker.set + L"\\held.txt"), "backed up");
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((dir.path() + L"\\app\\*").c_str(), &fd));
    std::vector<std::wstring> names;
    if (find) do {
        if (fd.cFileName[0] != L'.') names.emplace_back(fd.cFileName);
    } while (::FindNextFileW(find.get(), &fd));
    // The target folder holds the one file under its own name, so neither a half-finished copy nor
    // a renamed original is left over.
    EXPECT_EQ(names, std::vector<std::wstring>{L"held.txt"});
    EXPECT_TRUE(out.setKept);
}

// A folder the removal could not move whole is stored as an empty stand-in
// with its content listed after it; the content comes back first and the
// stand-in merges into the folder it recreated, or into one that is there again.
TEST(RestoreRoundTrip, EmptyStandInFoldersMergeIntoExistingFolders) {
    for (bool folderThereAlready : {false, true}) {
        SCOPED_TRACE(folderThereAlready ? "folder there already" : "folder recreated by its content");
        TempDir dir;
        const std::wstring set = L"M (1-1-2011)";
        const std::wstring folder = dir.path() + L"\\sets\\" + set + L"\\";
        const std::wstring docs = dir.path() + L"\\app\\docs";
        CreateFolderTree(folder + L"docs");
        WriteBytes(folder + L"a.txt", "a");
        CreateFolderTree(folder + L"deep");
        WriteBytes(folder + L"b.txt", "b");
        // Worked from the last line up: b.txt recreates docs\deep, the empty "deep" merges into
        // it, a.txt goes into docs, and finally the empty "docs" merges. All four lines count as
        // restored.
        std::string info = "\xEF\xBB\xBF" + WideToUtf8(FormatInfoLine(L"docs", docs)) + "\r\n" +
                           WideToUtf8(FormatInfoLine(L"a.txt", docs + L"\\a.txt")) + "\r\n" +
                           WideToUtf8(FormatInfoLine(L"deep", docs + L"\\deep")) + "\r\n" +
                           WideToUtf8(FormatInfoLine(L"b.txt", docs + L"\\deep\\b.txt")) + "\r\n";
        WriteBytes(folder + set + L".Info", info);
        if (folderThereAlready) CreateFolderTree(docs);
        size_t asked = 0;
        RestoreCallbacks cb;
        cb.askReplace = [&](const ReplaceQuestion&) {
            ++asked;
            return ReplaceAnswer::Yes;   // a replace here would throw the restored content away
        };
        RestoreOutcome out = RestoreBackupSet(BuildBackupSetList(dir.path() + L"\\sets").at(0), cb);
        EXPECT_EQ(asked, 0u);
        EXPECT_EQ(out.restored, 4u);
        EXPECT_TRUE(out.Complete());
        EXPECT_EQ(FileBytes(docs + L"\\a.txt"), "a");
        EXPECT_EQ(FileBytes(docs + L"\\deep\\b.txt"), "b");
        EXPECT_FALSE(out.setKept);
        EXPECT_FALSE(PathExists(folder));
    }
}

// Damage that keeps something from coming back keeps the set: an entry whose
// data no longer matches its checksum, a registration file cut short.
TEST(RestorePartialSet, DamagedEntriesAndRegistrationFilesKeepTheSet) {
    TempDir dir;
    const std::wstring backup = dir.path() + L"\\sets\\";
    const std::wstring app = dir.path() + L"\\app\\";
    WriteBytes(app + L"ok.txt", "fine");
    WriteBytes(app + L"bad.bin", Pattern(5000, 7));
    const std::wstring archive = backup + L"D (1-1-2011).zip";
    ASSERT_TRUE(AddFileToZip(app + L"ok.txt", archive));
    ASSERT_TRUE(AddFileToZip(app + L"bad.bin", archive));
    uint64_t offset = 0;
    {
        ZipReader r;
        ASSERT_TRUE(r.Open(archive).ok);
        // Index 1 is bad.bin, the second file added.
        offset = r.Entries()[1].localHeaderOffset;
    }
    auto bytes = *ReadFileBytes(archive);
    const size_t header = static_cast<size_t>(offset);
    // Reads a little-endian 16-bit number. The casts to unsigned char keep bytes of 0x80 and above
    // from turning negative.
    auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)); };
    // A ZIP local header has 30 fixed bytes, with the name length at offset 26 and the extra field
    // length at 28. A 7-byte name and no extra field would put the data 37 bytes after the
    // header's start.
    const size_t dataStart = header + 30 + u16(header + 26) + u16(header + 28);
    // XOR with a value other than zero always changes the byte. The file must be large enough for
    // offset 100 to lie inside the stored data; otherwise the damage would hit the directory and
    // test something else.
    bytes[dataStart + 100] ^= 0x5A;   // inside the entry's data
    ASSERT_TRUE(WriteFileBytes(archive, bytes.data(), bytes.size()));
    ::DeleteFileW((app + L"ok.txt").c_str());
    ::DeleteFileW((app + L"bad.bin").c_str());

    RestoreOutcome zipOut = RestoreBackupSet(BuildBackupSetList(backup).at(0), {});
    EXPECT_EQ(zipOut.restored, 1u);
    EXPECT_EQ(zipOut.failed, 1u);
    EXPECT_EQ(FileBytes(app + L"ok.txt"), "fine");
    EXPECT_FALSE(PathExists(app + L"bad.bin")) << "damaged data is never written in place";
    EXPECT_TRUE(FileExists(archive));
    EXPECT_TRUE(zipOut.setKept);

    // A folder set whose registration file was cut inside a value.
    const std::wstring set = L"G (1-1-2011)";
    auto k = RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelRestoreCut");
    k->WriteString(L"first", L"1");
    k->WriteString(L"second", L"a longer value that will be cut");
    // Uses a separate backup folder, because the damaged archive is still listed in the first one
    // and at(0) has to pick this set.
    SetMaker maker{dir.path() + L"\\folder-sets\\", set};
    WriteBytes(app + L"c.txt", "c");
    maker.Registry({RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\Software\\KestrelRestoreCut")});
    maker.Folder({app + L"c.txt"});
    const std::wstring reg = maker.backupDir + set + L"\\" + set + L".Reg";
    auto regBytes = *ReadFileBytes(reg);
    // Takes off the end of the export, so the file still begins like a proper registration file
    // and the damage only shows further in.
    regBytes.resize(regBytes.size() - 20);
    ASSERT_TRUE(WriteFileBytes(reg, regBytes.data(), regBytes.size()));
    RestoreOutcome out = RestoreBackupSet(BuildBackupSetList(maker.backupDir).at(0), {});
    // The file part is not held back by the damaged registry part: c.txt returns, and the .Reg
    // file counts as the one failure.
    EXPECT_EQ(out.restored, 1u);
    EXPECT_EQ(out.failed, 1u);
    EXPECT_FALSE(out.registryImported);
    ASSERT_EQ(out.notRestored.size(), 1u);
    EXPECT_EQ(out.notRestored[0].target, reg);
    EXPECT_TRUE(FileExists(reg));
    EXPECT_EQ(BuildBackupSetList(maker.backupDir).size(), 1u) << "the set stays listed by its (empty) list";
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRestoreCut");
}
