// The update engine's own side: the manifest reader, the needed-item choice
// against real files, the paths of an item and the folder they must stay in,
// the signature check with manifests signed by openssl, and placing with
// rollback on real files (a locked file, a folder in the way, a damaged or
// escaping archive).
#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "test_support.h"
#include "update/engine.h"
#include "update/manifest.h"

using namespace kestrel;
using namespace kestrel::update;
using kestrel::test::FileBytes;
using kestrel::test::TempDir;
using kestrel::test::WriteBytes;

namespace {

// Test keys and signed manifests are read from the source tree, so these tests need the sources at
// run time.
std::string ReadSource(const std::wstring& relative) {
    return FileBytes(kestrel::test::SourceDir() + L"\\" + relative);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Packs the awkward inputs into one text: a key before any header, blanks around values, indented
// headers, a listed name in another case than its section, a section the list does not name, an
// unreadable size, and repeated sections with other values that must not win.
const wchar_t* kManifest =
    L"junk before any header=1\n"
    L"[Common Version]\n"
    L"TotalVersion = 4.2 \n"
    L"[UpdateUrl]\n"
    L"u=http://a.example/base/\n"
    L"u2=http://b.example/\n"
    L"  [Description]\n"
    L"1=first line\n"
    L"\t[UpdateItems]\n"
    L"1=core\n"
    L"2=Tool\n"
    L"[core]\n"
    L"Version=1.5\n"
    L"ItemPath=bin/core.dll\n"
    L"ItemType=dllobjtype\n"
    L"Packed=True\n"
    L"NeedExecute=0\n"
    L"CRC32=$FF\n"
    L"ItemSize=oops\n"
    L"SHA256=abc=def\n"
    L"[unlisted]\n"
    L"Version=9\n"
    L"[tool]\n"
    L"Version=2.0\n"
    L"[CORE]\n"
    L"Version=7.7\n"
    L"[Common Version]\n"
    L"TotalVersion=9.9\n";

// Puts the given ending in place of each line feed, so one manifest text can be tried with several
// conventions.
std::wstring WithLineEnds(std::wstring text, const std::wstring& ending) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n') out += ending;
        else out += c;
    }
    return out;
}

}  // namespace

TEST(UpdateManifest, ParsesTheSameWithAnyLineEndsAndKeepsFirstSections) {
    // The last ending doubles CR LF and so adds an empty line after every line, which must make no
    // difference to the result.
    for (const wchar_t* ending : {L"\n", L"\r\n", L"\r", L"\r\n\r\n"}) {
        SCOPED_TRACE(testing::Message() << "ending " << WideToUtf8(ending).size());
        ManifestContent m;
        ParseManifestText(WithLineEnds(kManifest, ending), m);
        EXPECT_EQ(m.TotalVersion, L"4.2");   // the second [Common Version] is ignored
        ASSERT_EQ(m.UpdateUrls.size(), 2u);
        EXPECT_EQ(m.UpdateUrls[0], L"http://a.example/base/");
        EXPECT_EQ(m.Descriptions, std::vector<std::wstring>{L"first line"});
        ASSERT_EQ(m.Items.size(), 2u);          // "unlisted" dropped, order of appearance kept
        EXPECT_EQ(m.Items[0].first, L"core");
        // The list says "Tool" and the section is [tool], so the two are matched without regard to
        // case.
        EXPECT_EQ(m.Items[1].first, L"tool");
        const tAG_UpdateData& core = *m.Items[0].second;
        EXPECT_EQ(core.Version, L"1.5");        // the duplicate [CORE] section changed nothing
        // The repeated section leaves this mark on the item even though its Version of 7.7 is
        // ignored.
        EXPECT_TRUE(core.Duplicate);
        EXPECT_EQ(core.ItemType, TypeComponent);
        EXPECT_TRUE(core.Packed);
        EXPECT_FALSE(core.NeedExecute);
        // The leading $ marks a hexadecimal number, so $FF is 255.
        EXPECT_EQ(core.Crc32, 255);
        EXPECT_EQ(core.ItemSize.load(), 0);     // unparsable: default
        EXPECT_EQ(core.Sha256, L"abc=def");     // further "=" belong to the value
    }
}

TEST(UpdateManifest, DecodesUtf8AndUtf16Bytes) {
    // Starts with the UTF-8 byte order mark. It stands directly before the first header, so
    // finding TotalVersion also shows that the mark is taken off.
    std::string utf8 = "\xEF\xBB\xBF[Common Version]\r\nTotalVersion=\xC3\xA9t\xC3\xA9\r\n";
    ManifestContent a;
    ParseManifestText(DecodeManifestBytes(std::vector<char>(utf8.begin(), utf8.end())), a);
    EXPECT_EQ(a.TotalVersion, L"\u00e9t\u00e9");
    std::wstring wide = L"\uFEFF[Common Version]\r\nTotalVersion=2\r\n";
    // Reinterprets the wide string as raw bytes. On Windows wchar_t is a 16-bit little-endian
    // unit, so this is what a UTF-16 file with a byte order mark holds.
    std::vector<char> bytes(reinterpret_cast<const char*>(wide.data()),
                            reinterpret_cast<const char*>(wide.data() + wide.size()));
    ManifestContent b;
    ParseManifestText(DecodeManifestBytes(bytes), b);
    EXPECT_EQ(b.TotalVersion, L"2");
}

TEST(UpdateManifest, VersionComparisons) {
    // Items compare as text (2.0.0.10 is not newer than 2.0.0.9); the package
    // version compares numbers so that 1.10 after 1.9 is not taken for a downgrade.
    EXPECT_FALSE(VersionTextGreater(L"2.0.0.10", L"2.0.0.9"));
    EXPECT_TRUE(VersionTextGreater(L"b", L"A"));
    // Part by part, 10 is above 9; compared as text, "1.10" would sort before "1.9".
    EXPECT_TRUE(PackageVersionGreater(L"1.10", L"1.9"));
    EXPECT_TRUE(PackageVersionGreater(L"5.0", L"4.9"));
    // Versions of different length that agree in their common parts do not count as newer.
    EXPECT_FALSE(PackageVersionGreater(L"1.0", L"1.0.0"));
    EXPECT_FALSE(PackageVersionGreater(L"1.0", L"1.1"));
}

// Covers how one ItemPath yields three things: the address to fetch, the path below the program
// folder and the command line. A quote ends the path and starts the command line, an empty path
// falls back to the section name, a full address replaces the base, and a query stays in the
// address but not in the file name. SavePath changes only the target.
TEST(UpdateManifest, AddressAndTargetOfAnItem) {
    struct Case {
        const wchar_t* itemPath;
        const wchar_t* savePath;
        const wchar_t* url;
        const wchar_t* relative;
        const wchar_t* commandLine;
    } cases[] = {
        {L"bin/tool.exe\"-silent", L"", L"http://base.example/dl/bin/tool.exe", L"bin/tool.exe", L"-silent"},
        {L"", L"", L"http://base.example/dl/sect", L"sect", L""},
        {L"http://other.example/x/y.dat", L"", L"http://other.example/x/y.dat", L"x/y.dat", L""},
        {L"https://other.example:8443/z.dat?v=2", L"", L"https://other.example:8443/z.dat?v=2", L"z.dat", L""},
        {L"a.dat", L"sub\\b.dat", L"http://base.example/dl/a.dat", L"sub\\b.dat", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.itemPath));
        tAG_UpdateData item;
        item.ItemPath = c.itemPath;
        item.SavePath = c.savePath;
        // The base address has no slash at its end, so the join has to supply one.
        EXPECT_EQ(ItemDownloadUrl(item, L"sect", {L"http://base.example/dl"}), c.url);
        EXPECT_EQ(ItemRelativePath(item, L"sect"), c.relative);
        // The test never sets CommandLine itself; the calls above fill it in from ItemPath, so
        // this check has to follow them.
        EXPECT_EQ(item.CommandLine, c.commandLine);
    }
}

TEST(UpdateManifest, TargetsStayInsideTheProgramFolder) {
    TempDir dir;
    // The folder sits one level below the temporary one, so a path that climbs out of App would
    // still land inside the test's own area.
    std::wstring folder = dir.path() + L"\\App\\";
    CreateFolderTree(folder);
    struct Case {
        const wchar_t* relative;
        // Climbing is judged by where the path ends, not by the presence of "..": a\..\b.txt
        // resolves to App\b.txt and is accepted, while bin\..\..\evil.txt ends beside App and is
        // refused. Absolute and network paths, streams, device names, wildcards and names meaning
        // the folder itself are refused as well.
        bool inside;
    } cases[] = {
        {L"bin\\a.exe", true},
        {L"a\\..\\b.txt", true},
        {L"bin/sub/c.dll", true},
        {L"..\\evil.txt", false},
        {L"bin\\..\\..\\evil.txt", false},
        {L"a/../../evil.txt", false},
        {L"..\\App2\\x.txt", false},          // a sibling sharing the name's start
        {L"C:\\windows\\evil.dll", false},
        {L"\\\\server\\share\\x", false},
        {L"//server/share/x", false},
        {L"\\\\?\\C:\\x", false},
        {L"a.txt:stream", false},
        {L"CON", false},
        {L"sub\\nul.txt", false},
        {L"com1", false},
        {L"LPT9.log", false},
        {L".", false},
        {L"", false},
        {L"a*b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.relative));
        std::wstring why;
        auto full = ResolveInsideFolder(folder, c.relative, &why);
        EXPECT_EQ(full.has_value(), c.inside) << WideToUtf8(why);
        // Each refusal must come with a reason.
        if (!c.inside) EXPECT_FALSE(why.empty());
    }
}

TEST(UpdateManifest, NeedsUpdateFromTheLocalManifestAndTheFile) {
    TempDir dir;
    std::wstring local = dir / L"UpdateInfo.ini";
    std::wstring target = dir / L"core.dat";
    ASSERT_TRUE(WriteBytes(target, "core bytes"));
    ini::WriteString(local, L"core", L"Version", L"2.0.0.9");
    ini::WriteString(local, L"reg", L"ItemPath", L"settings-v2.reg");

    uint32_t crc = *Crc32File(target);
    std::wstring md5 = HashFileHex(HashKind::Md5, target);
    struct Case {
        const wchar_t* section;
        const wchar_t* version;
        // Zero means that the manifest gives no checksum, just as an empty md5 does; the decision
        // then rests on the version and on whether the file is there.
        int32_t crc;
        std::wstring md5;
        uint8_t type;
        const wchar_t* itemPath;
        bool packed;
        const wchar_t* targetName;
        // An item whose version is not newer is still needed when its checksum differs from the
        // file or the file is missing. A registry item goes by its ItemPath against the local
        // manifest, without regard to case: SETTINGS-V2.REG counts as settings-v2.reg, but
        // settings-v3.reg does not.
        bool needed;
    } cases[] = {
        {L"core", L"2.0.0.10", 0, L"", TypeFile, L"", false, L"core.dat", false},         // text comparison
        {L"core", L"2.0.0.9a", 0, L"", TypeFile, L"", false, L"core.dat", true},
        {L"core", L"2.0.0.10", static_cast<int32_t>(crc), L"", TypeFile, L"", false, L"core.dat", false},
        {L"core", L"2.0.0.10", static_cast<int32_t>(crc ^ 1), L"", TypeFile, L"", false, L"core.dat", true},
        {L"core", L"2.0.0.10", 0, md5, TypeFile, L"", false, L"core.dat", false},
        {L"core", L"2.0.0.10", 0, UpperAscii(md5), TypeFile, L"", false, L"core.dat", true},   // exact comparison
        {L"core", L"2.0.0.10", 0, L"", TypeFile, L"", false, L"missing.dat", true},
        {L"core", L"2.0.0.10", 0, L"", TypeFile, L"", true, L"missing.zip", false},   // archives go after unpacking
        {L"reg", L"1", 0, L"", TypeRegistry, L"SETTINGS-V2.REG", false, L"x", false},
        {L"reg", L"1", 0, L"", TypeRegistry, L"settings-v3.reg", false, L"x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << WideToUtf8(c.version) << " " << c.crc << " " << WideToUtf8(c.md5) << " "
                                        << WideToUtf8(c.itemPath) << " " << WideToUtf8(c.targetName));
        tAG_UpdateData item;
        item.Version = c.version;
        item.Crc32 = c.crc;
        item.Md5 = c.md5;
        item.ItemType = c.type;
        item.ItemPath = c.itemPath;
        item.Packed = c.packed;
        item.TargetPath = dir / c.targetName;
        EXPECT_EQ(NeedsUpdate(item, c.section, local), c.needed);
    }
}

TEST(UpdateSignature, ManifestsSignedByOpenssl) {
    std::string key = ReadSource(L"tests\\update\\keys\\test_public.pem");
    std::string other = ReadSource(L"tests\\update\\keys\\other_public.pem");
    std::string manifest = ReadSource(L"tests\\update\\fixtures\\signed.ini");
    std::string sig = ReadSource(L"tests\\update\\fixtures\\signed.ini.sig");
    std::string sig32 = ReadSource(L"tests\\update\\fixtures\\signed.ini.sig-32byte-r");
    std::string foreign = ReadSource(L"tests\\update\\fixtures\\signed.ini.sig-other");
    // In this DER form 0x30 opens the sequence, 0x46 is its length of 70, and 0x02 0x21 announces
    // an r of 33 bytes. The check makes sure the fixture really has the form this test is about.
    ASSERT_EQ(sig.substr(0, 4), std::string("\x30\x46\x02\x21", 4));   // r with its sign byte
    // The same field with 0x20, an r of 32 bytes that needs no sign byte. Having both fixtures
    // shows that r is accepted in either length.
    ASSERT_EQ(sig32.substr(2, 2), std::string("\x02\x20", 2));
    std::string flipped = manifest;
    // Changes a single bit in the middle of the text.
    flipped[flipped.size() / 2] ^= 0x01;
    std::string garbledKey = key;
    // Position 40 is past the 27 characters of the PEM header line and so falls in the base64
    // body. The choice between A and B guarantees that the character really changes.
    garbledKey[40] = garbledKey[40] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        // A reference member, so the long strings are not copied. For a literal such as "" the
        // temporary string lives as long as the array, because brace initialization of an
        // aggregate extends it; giving Case a constructor would end that.
        const std::string& key;
        const std::string& data;
        std::string signature;
        SignatureCheck expected;
    } cases[] = {
        {"valid", key, manifest, sig, SignatureCheck::Valid},
        {"valid, 32-byte r", key, manifest, sig32, SignatureCheck::Valid},
        {"flipped byte", key, flipped, sig, SignatureCheck::BadSignature},
        {"other key's signature", key, manifest, foreign, SignatureCheck::BadSignature},
        {"checked with the other key", other, manifest, sig, SignatureCheck::BadSignature},
        {"no signature", key, manifest, "", SignatureCheck::BadSignature},
        {"truncated signature", key, manifest, sig.substr(0, sig.size() - 1), SignatureCheck::BadSignature},
        {"trailing byte", key, manifest, sig + "x", SignatureCheck::BadSignature},
        {"no key", "", manifest, sig, SignatureCheck::NoKey},
        {"garbled key", garbledKey, manifest, sig, SignatureCheck::BadKey},
        {"not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", manifest, sig, SignatureCheck::BadKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer must also name the right cause: a missing key, an unreadable key and a
        // signature that does not match are three different results.
        EXPECT_EQ(VerifyEcdsaP256Sha256(c.key, c.data.data(), c.data.size(), Bytes(c.signature)), c.expected);
    }
}

namespace {

// A program folder with a packed item whose archive is at T + ".hlf".
struct PackedFixture {
    TempDir dir;
    std::wstring folder = dir.path() + L"\\App\\";
    std::unique_ptr<tAG_TotalUpdateInfo> context;
    tAG_UpdateData item;

    PackedFixture() {
        UpdateEnvironment env;
        env.programFolder = folder;
        // Keeps ApplyItem from starting programs during the test.
        env.runPrograms = false;
        context = InitUpdateContext(env);
        item.Packed = true;
        item.TargetPath = folder + L"plugins.zip";
        CreateFolderTree(folder + L"plugins");
    }
    // Writes the archive where ApplyItem looks for a finished download. The ASSERT macros return
    // from this helper only, so after a failure the calling test runs on and fails in its own
    // checks.
    void Archive(const std::vector<std::pair<std::wstring, std::string>>& entries) {
        ZipWriter writer;
        ASSERT_TRUE(writer.Open(item.TargetPath + L".hlf"));
        for (auto& [name, data] : entries) ASSERT_TRUE(writer.AddBytes(name, data.data(), data.size()));
        ASSERT_TRUE(writer.Close());
    }
};

}  // namespace

// One entry replaces an existing file and the other needs a folder that does not exist yet. The
// replaced file must survive under the .oldbak name, and the downloaded archive must be gone once
// its contents are in place.
TEST(UpdatePlacing, PackedItemGoesInWholeWithOldCopiesKept) {
    PackedFixture f;
    WriteBytes(f.folder + L"plugins\\a.txt", "old a");
    f.Archive({{L"plugins/a.txt", "new a"}, {L"plugins/deep/b.txt", "new b"}});
    ASSERT_TRUE(ApplyItem(*f.context, f.item)) << WideToUtf8(f.item.Reason);
    EXPECT_EQ(FileBytes(f.folder + L"plugins\\a.txt"), "new a");
    EXPECT_EQ(FileBytes(f.folder + L"plugins\\a.txt.oldbak"), "old a");
    EXPECT_EQ(FileBytes(f.folder + L"plugins\\deep\\b.txt"), "new b");
    EXPECT_FALSE(PathExists(f.item.TargetPath + L".hlf"));
}

// Each fault is met with three entries to place, so files handled before the failing one have to
// be put back as well. The same checks run for all four faults.
TEST(UpdatePlacing, AnyFailureBringsEveryFileOfTheItemBack) {
    enum Fault { LockedFile, FolderInTheWay, DamagedArchive, EscapingEntry };
    for (Fault fault : {LockedFile, FolderInTheWay, DamagedArchive, EscapingEntry}) {
        SCOPED_TRACE(static_cast<int>(fault));
        PackedFixture f;
        WriteBytes(f.folder + L"plugins\\a.txt", "old a");
        WriteBytes(f.folder + L"plugins\\b.txt", "old b");
        std::vector<std::pair<std::wstring, std::string>> entries{{L"plugins/a.txt", "new a"},
                                                                   {L"plugins/b.txt", "new b"},
                                                                   {L"plugins/c.txt", "new c"}};
        // From App\plugins two steps up lead to the temporary folder, so an extraction that
        // followed this name would create the outside.txt looked for below.
        if (fault == EscapingEntry) entries.push_back({L"plugins/../../outside.txt", "x"});
        f.Archive(entries);
        UniqueFile lock;
        // A share mode of 0 keeps others from opening, renaming or deleting b.txt while the handle
        // is open.
        if (fault == LockedFile)
            lock.reset(CreateFileW((f.folder + L"plugins\\b.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
        // A folder already has the name of the third file, so that file cannot be placed even
        // though a.txt and b.txt can.
        if (fault == FolderInTheWay) CreateFolderTree(f.folder + L"plugins\\c.txt");
        if (fault == DamagedArchive) {
            std::string bytes = FileBytes(f.item.TargetPath + L".hlf");
            // Twenty bytes are less than a zip's end record takes, so the archive has no readable
            // directory.
            WriteBytes(f.item.TargetPath + L".hlf", bytes.substr(0, 20));
        }

        EXPECT_FALSE(ApplyItem(*f.context, f.item));
        EXPECT_FALSE(f.item.Reason.empty());
        // Released before the checks, because b.txt could not be read while it is held without
        // sharing.
        lock.reset();
        EXPECT_EQ(FileBytes(f.folder + L"plugins\\a.txt"), "old a");
        EXPECT_EQ(FileBytes(f.folder + L"plugins\\b.txt"), "old b");
        // FileExists and not PathExists, since in the FolderInTheWay case the test itself put a
        // folder of that name there.
        EXPECT_FALSE(FileExists(f.folder + L"plugins\\c.txt"));
        EXPECT_FALSE(PathExists(f.folder + L"plugins\\a.txt.oldbak"));
        EXPECT_FALSE(PathExists(f.dir.path() + L"\\outside.txt"));
        WIN32_FIND_DATAW data;
        // Looks for any leftover .stage entry in the program folder; no match gives an invalid
        // handle.
        UniqueFind stage(FindFirstFileW((f.folder + L"*.stage").c_str(), &data));
        EXPECT_FALSE(stage.valid()) << "staging folder left behind";
    }
}

TEST(UpdatePlacing, SingleFileReplacedWithOldCopyOrLeftAloneWhenLocked) {
    TempDir dir;
    UpdateEnvironment env;
    env.programFolder = dir.path();
    env.runPrograms = false;
    auto context = InitUpdateContext(env);
    tAG_UpdateData item;
    item.TargetPath = dir / L"tool.exe";
    WriteBytes(item.TargetPath, "old");
    WriteBytes(item.TargetPath + L".hlf", "new");
    {
        // Held open without sharing: the old copy cannot be moved aside.
        UniqueFile lock(CreateFileW(item.TargetPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // Without the lock the refusal below would prove nothing, so the test stops here if the
        // file could not be held.
        ASSERT_TRUE(lock.valid());
        EXPECT_FALSE(ApplyItem(*context, item));
    }
    EXPECT_EQ(FileBytes(item.TargetPath), "old");
    // The download has to survive the failed attempt, because the second ApplyItem below places
    // that same file without fetching it again.
    EXPECT_EQ(FileBytes(item.TargetPath + L".hlf"), "new");
    EXPECT_TRUE(ApplyItem(*context, item)) << WideToUtf8(item.Reason);
    EXPECT_EQ(FileBytes(item.TargetPath), "new");
    EXPECT_EQ(FileBytes(item.TargetPath + L".oldbak"), "old");
}

// Selection keeps unacceptable items in the list, marked as failed with a reason, so the user can
// see them, while an acceptable item beside them stays on offer.
TEST(UpdateSelection, RefusedAndUnhashedItemsAreShownFailedAndNeverRun) {
    TempDir dir;
    UpdateEnvironment env;
    env.programFolder = dir.path() + L"\\App";
    CreateFolderTree(env.programFolder);
    auto context = InitUpdateContext(env);
    ManifestContent m;
    // Three items, one per outcome: escape has a hash but a target outside the folder, nohash has
    // a normal path but no SHA256, and ok has both in order. The hashes are 64 repeated letters,
    // the length of a SHA-256 in hex; nothing is downloaded to compare them with.
    ParseManifestText(L"[Common Version]\nTotalVersion=1.1\n[UpdateItems]\n1=escape\n2=nohash\n3=ok\n"
                      L"[escape]\nVersion=2\nItemPath=a.txt\nSavePath=..\\..\\evil.txt\nSHA256=" +
                          std::wstring(64, L'a') +
                          L"\n[nohash]\nVersion=2\nItemPath=b.txt\n[ok]\nVersion=2\nItemPath=c.txt\nSHA256=" +
                          std::wstring(64, L'b') + L"\n",
                      m);
    context->TotalVersion = m.TotalVersion;
    context->Items = std::move(m.Items);
    context->UpdateUrls = {L"http://127.0.0.1:9/"};
    std::wstring local = dir / L"App\\UpdateInfo.ini";
    SelectNeededItems(*context, local);
    ASSERT_EQ(context->Items.size(), 3u);
    // The slash at the end is trimmed.
    EXPECT_EQ(context->UpdateUrls[0], L"http://127.0.0.1:9");
    EXPECT_EQ(context->Items[0].second->State.load(), StateUpdateFailed);
    EXPECT_NE(context->Items[0].second->Reason.find(L"outside the program folder"), std::wstring::npos);
    // A refused item gets no target path at all, so later steps have no place to write to.
    EXPECT_TRUE(context->Items[0].second->TargetPath.empty());
    EXPECT_EQ(context->Items[1].second->State.load(), StateUpdateFailed);
    EXPECT_NE(context->Items[1].second->Reason.find(L"SHA256"), std::wstring::npos);
    EXPECT_EQ(context->Items[2].second->State.load(), StateNotUpdated);
    // One acceptable item is enough for the run to offer an update.
    EXPECT_EQ(context->RunState.load(), RunAvailable);

    // An older manifest offers nothing to a newer package.
    ini::WriteString(local, L"Common Version", L"TotalVersion", L"1.10");
    ParseManifestText(L"[Common Version]\nTotalVersion=1.9\n[UpdateItems]\n1=ok\n[ok]\nVersion=2\nItemPath=c.txt\n", m);
    context->TotalVersion = m.TotalVersion;
    // The old list, including the two failed items, is replaced, so the empty list below comes
    // from this second selection.
    context->Items = std::move(m.Items);
    SelectNeededItems(*context, local);
    // 1.9 is older than the installed 1.10 when compared by number, so the item is dropped from
    // the list entirely and not shown as failed.
    EXPECT_TRUE(context->Items.empty());
    EXPECT_EQ(context->RunState.load(), RunStopped);
}

TEST(UpdateCheck, NoKeyFetchesNothingAndSaysSo) {
    UpdateEnvironment env;
    env.programFolder = L"C:\\nowhere\\";
    auto context = InitUpdateContext(env);
    std::vector<uint8_t> states;
    // Records each state the check reports, so the test can insist on exactly one notification.
    context->Notify = [&](uint8_t s) { states.push_back(s); };
    // Port 9 on loopback has no server: a fetch would fail with 1024 instead.
    CheckForUpdates(*context, L"C:\\nowhere\\UpdateInfo.ini", L"http://127.0.0.1:9/UpdateInfo.ini");
    EXPECT_EQ(context->ErrorCode, kErrorManifestUnverified);
    EXPECT_FALSE(context->Verified);
    EXPECT_EQ(context->Verification, L"no update key in this build");
    EXPECT_EQ(states, std::vector<uint8_t>{RunStopped});

    // The same call with a key set gets as far as the download and fails there, which shows that
    // the first answer came from the missing key and not from the dead address.
    context->Environment.publicKeyPem = ReadSource(L"tests\\update\\keys\\test_public.pem");
    CheckForUpdates(*context, L"C:\\nowhere\\UpdateInfo.ini", L"http://127.0.0.1:9/UpdateInfo.ini");
    EXPECT_EQ(context->ErrorCode, kErrorManifestDownload);
}

// The download's SHA-256 is taken on a thread of its own from the pieces as
// they are written, with the kept part of a resumed file read back from disk.
// Whatever the pieces, restarts and kept parts, the digest must be the one of
// the bytes the file ends up with, and a kept part that cannot be read fails.
TEST(UpdateHashing, BackgroundDigestEqualsTheDigestOfTheFinalBytes) {
    TempDir dir;
    // The odd length ends in the middle of a hash block, so the final partial block is covered
    // too.
    std::string whole(3 * 1024 * 1024 + 12345, '\0');
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>((i * 2654435761u) >> 11);
    const std::wstring kept = dir / L"kept.hlf";
    const size_t keptSize = 1500000;
    WriteBytes(kept, whole.substr(0, keptSize));
    // The reference is computed in one call over the whole buffer, without the background thread.
    const std::wstring expected = HexLower(HashBytes(HashKind::Sha256, whole.data(), whole.size()));

    struct Case {
        const char* name;
        std::vector<size_t> pieces;     // sizes fed after the kept part, cycled until the end
        size_t keptBytes;               // read back from kept.hlf first
        bool restartFirst;              // a wrong start fed, then Restart
    };
    const Case cases[] = {
        {"one byte then large pieces", {1, 300000, 1 << 20}, 0, false},
        {"odd small pieces", {4095, 17, 65536}, 0, false},
        {"resumed after a kept part", {262144}, keptSize, false},
        {"a restart drops what came before", {100000}, 0, true},
        {"a restart then a resume", {777777}, keptSize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundHasher hasher(HashKind::Sha256);
        if (c.restartFirst) {
            // Forty bytes and then 1,000 from the file form the false start. Restart must drop
            // both, including work the hashing thread may not have reached yet.
            hasher.Feed("bytes of an answer that was started over", 40);
            hasher.FeedFilePrefix(kept, 1000);
            hasher.Restart();
        }
        // With keptBytes at 0 this call must change nothing, so the cases without a kept part
        // share the same path.
        hasher.FeedFilePrefix(kept, c.keptBytes);
        size_t at = c.keptBytes;
        // Cycles through the sizes until the end. The first case feeds 1, 300,000 and 1,048,576
        // bytes, then starts again with 1; its ninth and last piece is cut by the min to the
        // remaining 160,918 bytes.
        for (size_t i = 0; at < whole.size(); ++i) {
            size_t n = std::min(c.pieces[i % c.pieces.size()], whole.size() - at);
            hasher.Feed(whole.data() + at, n);
            at += n;
        }
        // Finish has to wait for the hashing thread to work through everything fed so far before
        // it can give the digest.
        EXPECT_EQ(HexLower(hasher.Finish()), expected);
    }

    // A kept part changed on disk after it was written shows in the digest.
    std::string altered = whole.substr(0, keptSize);
    // One flipped bit in the middle of the kept part, while all the bytes fed from memory are the
    // right ones.
    altered[keptSize / 2] ^= 1;
    WriteBytes(dir / L"altered.hlf", altered);
    BackgroundHasher changed(HashKind::Sha256);
    changed.FeedFilePrefix(dir / L"altered.hlf", keptSize);
    changed.Feed(whole.data() + keptSize, whole.size() - keptSize);
    EXPECT_NE(HexLower(changed.Finish()), expected);

    // A kept part shorter than said, or missing, gives no digest at all.
    BackgroundHasher shorter(HashKind::Sha256);
    // Asks for a single byte more than the file has.
    shorter.FeedFilePrefix(kept, keptSize + 1);
    EXPECT_TRUE(shorter.Finish().empty());
    BackgroundHasher missing(HashKind::Sha256);
    missing.FeedFilePrefix(dir / L"none.hlf", 10);
    // Data fed after the failed read must not cover it up; an empty digest still has to come out.
    missing.Feed("x", 1);
    EXPECT_TRUE(missing.Finish().empty());
}
