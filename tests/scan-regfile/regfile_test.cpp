/*
 * Exercises the writing and reading of .reg text against the live registry, with fixed expected
 * text and with Wine's regedit as a second opinion. A round trip goes in a fixed order: Populate
 * fills a key, Take records it, the key is exported and deleted, an import rebuilds it, and Diff
 * compares a second Take with the first. The registry is state that outlives a test run, so each
 * test that writes there has a key name of its own under HKEY_CURRENT_USER and deletes that tree
 * at its start and at its end. The start matters because a failed ASSERT leaves a test before its
 * last line. Small builders supply raw bytes, so that sizes and terminators are exact and not
 * tidied by a string function.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::RunAndWait;
using kestrel::test::TempDir;
using kestrel::test::WriteTextFile;

namespace {

// Every value below a key, by upper-cased relative key path and value name.
using Snapshot = std::map<std::wstring, std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>>;

// Depth-first walk that reopens each subkey by its full path from `root`, while `rel` grows
// alongside as the map key. The top key has the relative path "", its child "Sub Key" becomes
// "\SUB KEY". Upper-casing makes two snapshots agree when only the case of a key name differs;
// value names are compared as they are.
void Capture(HKEY root, const std::wstring& path, const std::wstring& rel, Snapshot& out) {
    auto key = RegKey::Open(root, path, KEY_READ);
    // A key that will not open leaves no entry, so it shows up in Diff as a missing or extra key
    // and not as an error here.
    if (!key) return;
    // The lookup itself creates the entry, so a key without values is recorded too and its loss in
    // a round trip is noticed.
    auto& values = out[UpperAscii(rel)];
    for (const auto& v : key->Values()) values[v.name] = {v.type, v.data};
    for (const auto& sub : key->SubkeyNames()) Capture(root, path + L"\\" + sub, rel + L"\\" + sub, out);
}

// A missing key gives an empty map and no failure, so two snapshots of nothing are equal; a caller
// must know that its key was there.
Snapshot Take(HKEY root, const std::wstring& path) {
    Snapshot s;
    Capture(root, path, L"", s);
    return s;
}

std::string Hex(const std::vector<BYTE>& data) {
    std::string out;
    // Two hex digits, the space and the terminating zero fill the four bytes exactly.
    char buf[4];
    for (BYTE b : data) { snprintf(buf, sizeof buf, "%02x ", b); out += buf; }
    return out;
}

// Readable differences between two snapshots ("" when equal).
std::string Diff(const Snapshot& expected, const Snapshot& actual) {
    std::string out;
    // The first pass walks the expected side and finds what is lost or changed. A missing key is
    // reported once, without its values, since there is no actual key to compare them with.
    for (const auto& [key, values] : expected) {
        auto k = actual.find(key);
        if (k == actual.end()) { out += "missing key " + WideToUtf8(key) + "\n"; continue; }
        for (const auto& [name, v] : values) {
            auto a = k->second.find(name);
            if (a == k->second.end()) out += "missing value " + WideToUtf8(key + L"\\" + name) + "\n";
            else if (a->second != v)
                out += "value " + WideToUtf8(key + L"\\" + name) + ": type " + std::to_string(v.first) + " [" + Hex(v.second) +
                       "] became type " + std::to_string(a->second.first) + " [" + Hex(a->second.second) + "]\n";
        }
        // Values that only the actual key has cannot turn up in the loop above, so they need this
        // look in the other direction.
        for (const auto& [name, v] : k->second)
            if (!values.count(name)) out += "extra value " + WideToUtf8(key + L"\\" + name) + "\n";
    }
    // The same holds for whole keys: without this pass, a key that an import invented would go
    // unnoticed.
    for (const auto& [key, values] : actual)
        if (!expected.count(key)) out += "extra key " + WideToUtf8(key) + "\n";
    return out;
}

// Takes int so that literals such as 0xff or 'a' need no cast at the call; a brace list of bytes
// would reject a value that narrows. Only the low eight bits are kept.
std::vector<BYTE> B(std::initializer_list<int> bytes) {
    std::vector<BYTE> v;
    for (int b : bytes) v.push_back(static_cast<BYTE>(b));
    return v;
}

// The bytes of the UTF-16 text as the registry holds them, low byte first: W(L"x") is 78 00 00 00.
// The terminator is optional because registry text may be stored without one, and the export has
// to keep that difference.
std::vector<BYTE> W(const std::wstring& text, bool withZero = true) {
    std::vector<BYTE> v(reinterpret_cast<const BYTE*>(text.data()), reinterpret_cast<const BYTE*>(text.data() + text.size()));
    if (withZero) v.insert(v.end(), {0, 0});
    return v;
}

// A tree with every value type the product meets, odd sizes and awkward names.
void Populate(const std::wstring& path) {
    // GoogleTest's ASSERT macros return from the function they stand in, so this one has to be
    // void, and a failure here ends Populate but not the test that called it.
    auto k = RegKey::Create(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(k);
    auto raw = [&](const RegKey& key, const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
        // Raw writing stores type and size as given, which a typed setter could not do for a
        // three-byte REG_DWORD. The ASSERT leaves only this lambda, so the remaining values are
        // still written.
        ASSERT_EQ(key.WriteRaw(name, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS)
            << name;
    };
    raw(*k, L"", REG_SZ, W(L"default text"));
    raw(*k, L"Path", REG_SZ, W(L"C:\\Program Files\\Foo"));
    raw(*k, L"Quote \"name\" \\ back", REG_SZ, W(L"say \"hi\" \\\\server"));
    raw(*k, L"Unicode \x00E9\x4E2D", REG_SZ, W(L"\x00FC\x00F1\x00EF \x65E5\x672C"));
    // Not zero bytes but two: the empty text still has its terminator.
    raw(*k, L"Empty", REG_SZ, W(L""));
    raw(*k, L"NoTerminator", REG_SZ, W(L"abc", false));
    // Three bytes are one and a half UTF-16 characters, so no quoted text can stand for this
    // value.
    raw(*k, L"OddSize", REG_SZ, B({'a', 0, 'b'}));
    raw(*k, L"TwoLines", REG_SZ, W(L"first\r\nsecond"));
    raw(*k, L"Expand", REG_EXPAND_SZ, W(L"%SystemRoot%\\system32\\a very long expandable value that wraps"));
    raw(*k, L"Binary", REG_BINARY, B({0x00, 0x7f, 0x80, 0xff, 0x10}));
    raw(*k, L"EmptyBinary", REG_BINARY, {});
    raw(*k, L"OddBinary", REG_BINARY, B({1, 2, 3}));
    raw(*k, L"Dword", REG_DWORD, B({0xff, 0, 0, 0}));
    raw(*k, L"ShortDword", REG_DWORD, B({1, 2, 3}));
    // The explicit length 8 keeps the zeros inside the literal: "one", zero, "two", zero. W adds
    // the last zero that closes the list, which makes 9 characters or 18 bytes.
    raw(*k, L"Multi", REG_MULTI_SZ, W(std::wstring(L"one\0two\0", 8)));
    raw(*k, L"Qword", REG_QWORD, B({1, 2, 3, 4, 5, 6, 7, 8}));
    raw(*k, L"None", REG_NONE, B({9, 8}));
    std::vector<BYTE> big(1000);
    // The cast wraps modulo 256, so i = 37 gives 259 and is stored as 3. As 7 is odd, the 1000
    // bytes run through all 256 values, and the list is long enough to need many continuation
    // lines.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
    raw(*k, L"BigBinary", REG_BINARY, big);
    // One call makes both levels. "Sub Key" itself holds no values, which tests that a key in
    // between survives as well.
    auto sub = RegKey::Create(HKEY_CURRENT_USER, path + L"\\Sub Key\\Deeper \x00C5");
    ASSERT_TRUE(sub);
    raw(*sub, L"Inner", REG_DWORD, B({5, 0, 0, 0}));
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, path + L"\\EmptyChild"));
}

// Drops the two bytes of the byte order mark without looking at them, so a test that cares about
// the mark checks it separately. A missing file or one under two bytes gives "", and an odd byte
// at the end is cut by the division.
std::wstring ReadUtf16File(const std::wstring& path) {
    auto b = ReadFileBytes(path);
    if (!b || b->size() < 2) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(b->data() + 2), (b->size() - 2) / 2);
}

}  // namespace

TEST(RegValueText, TypesEscapesAndNumbers) {
    struct Case { const wchar_t* name; DWORD type; std::vector<BYTE> data; const wchar_t* text; };
    // A REG_DWORD of exactly four bytes is shown as a number, so ff 00 00 00 reads 000000ff; with
    // three bytes it falls back to hex(4). REG_BINARY has the bare form "hex:", other types name
    // their number in hexadecimal: REG_QWORD is 11 and so "b", type 0x10 is "10".
    const Case cases[] = {
        {L"Path", REG_SZ, W(L"C:\\Program Files\\Foo"), L"\"Path\"=\"C:\\\\Program Files\\\\Foo\""},
        {L"", REG_SZ, W(L"x"), L"@=\"x\""},
        {L"a\"b\\c", REG_SZ, W(L"q\""), L"\"a\\\"b\\\\c\"=\"q\\\"\""},
        {L"n", REG_DWORD, B({0xff, 0, 0, 0}), L"\"n\"=dword:000000ff"},
        {L"n", REG_DWORD, B({5, 0, 0, 0}), L"\"n\"=dword:00000005"},
        {L"n", REG_DWORD, B({1, 2, 3}), L"\"n\"=hex(4):01,02,03"},
        {L"b", REG_BINARY, {}, L"\"b\"=hex:"},
        {L"b", REG_BINARY, B({0xab, 0x01}), L"\"b\"=hex:ab,01"},
        {L"q", REG_QWORD, B({1, 0, 0, 0, 0, 0, 0, 0}), L"\"q\"=hex(b):01,00,00,00,00,00,00,00"},
        {L"t", 0x10, B({7}), L"\"t\"=hex(10):07"},
        // Text that the quoted form cannot carry exactly goes out as hex(1).
        {L"s", REG_SZ, W(L"ab", false), L"\"s\"=hex(1):61,00,62,00"},
        {L"s", REG_SZ, W(L"a\nb"), L"\"s\"=hex(1):61,00,0a,00,62,00,00,00"},
        {L"s", REG_SZ, {}, L"\"s\"=hex(1):"},
    };
    // For the empty cases data() may be null, so the formatter has to go by the size of 0 and not
    // touch the pointer.
    for (const auto& c : cases)
        EXPECT_EQ(FormatRegValue(c.name, c.type, c.data.data(), c.data.size()), c.text) << c.text;
}

TEST(RegValueText, ByteListsWrapAtColumn76) {
    std::vector<BYTE> data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
    std::wstring text = FormatRegValue(L"Path", REG_EXPAND_SZ, data.data(), data.size());
    auto lines = SplitLines(text);
    ASSERT_GE(lines.size(), 4u);
    // "Path" quoted (6) + "=hex(2):" (8) = 14; each byte adds 3; the break comes
    // when the count passes 76: 21 bytes on the first line, 25 on the next ones.
    EXPECT_EQ(lines[0].size(), 14u + 21 * 3 + 1);
    EXPECT_EQ(lines[0].substr(0, 14), L"\"Path\"=hex(2):");
    EXPECT_EQ(lines[0].back(), L'\\');
    // The last line is left out, as it is short and has no continuation mark. A full one is two
    // spaces and 25 bytes of three characters, 77 in all, then the backslash.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 2), L"  ");
        EXPECT_EQ(lines[i].size(), 2u + 25 * 3 + 1) << i;
        EXPECT_EQ(lines[i].substr(lines[i].size() - 2), L",\\");
    }
    // The first line holds 21 bytes and three full ones 75, together 96 or 0x60, so the last line
    // carries the four bytes 0x60 to 0x63, without a comma at the end.
    EXPECT_EQ(lines.back(), L"  60,61,62,63");
}

TEST(RegExport, FileLayoutAndListSemantics) {
    const std::wstring path = L"Software\\KestrelRegLayout";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    auto k = RegKey::Create(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(k);
    k->WriteString(L"A", L"1");
    k->WriteString(L"B", L"2");
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, path + L"\\Child"));
    TempDir dir;
    const std::wstring key = L"HKEY_CURRENT_USER\\" + path;
    // Neither folder exists yet, so the export has to create both.
    const std::wstring file = dir / L"new\\folder\\out.Reg";
    // Five entries give three blocks. The second differs from the first only in the case of its
    // key, so B joins A's block under the first spelling. The empty key is dropped, while a key
    // that does not exist still gets its key line. The repeated A is written again under a new key
    // line, because another key came in between.
    ASSERT_TRUE(ExportRegistry(file, {RegExportEntry::OneValue(key, L"A"), RegExportEntry::OneValue(UpperAscii(key), L"B"),
                                      RegExportEntry::WholeKey(L""), RegExportEntry::WholeKey(key + L"\\Missing"),
                                      RegExportEntry::OneValue(key, L"A")}));
    auto bytes = ReadFileBytes(file);
    ASSERT_TRUE(bytes && bytes->size() > 2);
    // The cast is needed because a plain char may be signed, and 0xFF would then compare as -1. FF
    // FE is the mark of little-endian UTF-16.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xFE);
    EXPECT_EQ(ReadUtf16File(file),
              L"Windows Registry Editor Version 5.00\r\n\r\n"
              L"[" + key + L"]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n\r\n"
              L"[" + key + L"\\Missing]\r\n\r\n"
              L"[" + key + L"]\r\n\"A\"=\"1\"\r\n\r\n");
    // A value after a whole key of the same key gets a key line of its own, so it
    // cannot land in the block of that key's last subkey.
    ASSERT_TRUE(ExportRegistry(file, {RegExportEntry::WholeKey(key), RegExportEntry::OneValue(key, L"B")}));
    EXPECT_EQ(ReadUtf16File(file),
              L"Windows Registry Editor Version 5.00\r\n\r\n"
              L"[" + key + L"]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n\r\n[" + key + L"\\Child]\r\n\r\n"
              L"[" + key + L"]\r\n\"B\"=\"2\"\r\n\r\n");
    // In the text form of an entry a zero character parts the key from the value name. It is added
    // as a one-character string because a zero inside a literal would end the text there.
    EXPECT_EQ(RegExportEntry::FromText(key + std::wstring(1, L'\0') + L"B", false).valueName, L"B");
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

TEST(RegExportImport, OurFileRestoresEveryValueExactly) {
    const std::wstring path = L"Software\\KestrelRegRoundTrip";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    Populate(path);
    Snapshot before = Take(HKEY_CURRENT_USER, path);
    // The top key, "Sub Key", the key below it and "EmptyChild" make four. Without this check a
    // failed Populate could leave two empty snapshots that compare as equal.
    ASSERT_EQ(before.size(), 4u);
    TempDir dir;
    ASSERT_TRUE(ExportRegistry(dir / L"rt.reg", {RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\" + path)}));
    // The key has to be gone before the import; otherwise values left from Populate would pass for
    // restored ones.
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, path));
    RegImportResult r = ImportRegistryFile(dir / L"rt.reg");
    EXPECT_TRUE(r.fileFound);
    EXPECT_EQ(r.writeFailures, 0u);
    EXPECT_EQ(r.malformedLines, 0u);
    EXPECT_EQ(Diff(before, Take(HKEY_CURRENT_USER, path)), "");
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// Wine's regedit pads hex(1) data of an odd size when it imports it (Windows
// stores the bytes as given), so that one value is compared on its text only.
TEST(RegExportImport, WineRegeditImportsOurFile) {
    const std::wstring path = L"Software\\KestrelRegToRegedit";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    Populate(path);
    Snapshot before = Take(HKEY_CURRENT_USER, path);
    TempDir dir;
    ASSERT_TRUE(ExportRegistry(dir / L"ours.reg", {RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\" + path)}));
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, path));
    ASSERT_EQ(RunAndWait(L"regedit /s \"" + (dir / L"ours.reg") + L"\""), 0);
    Snapshot after = Take(HKEY_CURRENT_USER, path);
    // A reference into the snapshot, which the assignment further down writes through. If the
    // value were missing, this lookup would add one of type 0, and the type check on the next line
    // would fail.
    auto& odd = after[L""][L"OddSize"];
    EXPECT_EQ(odd.first, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(RegBytesToString(odd.second), L"a");
    // Puts the original bytes into `after`, so that Diff passes over this one value and still
    // compares the rest exactly.
    odd = before[L""][L"OddSize"];
    EXPECT_EQ(Diff(before, after), "");
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// Wine's own export is lossy for two odd values (an odd-sized text is cut to its
// text, a 3-byte DWORD is widened to 4 bytes); our import must give exactly what
// Wine's regedit itself reads back from that file, and the original for the rest.
TEST(RegExportImport, WeImportWineRegeditsExport) {
    const std::wstring path = L"Software\\KestrelRegFromRegedit";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    Populate(path);
    Snapshot before = Take(HKEY_CURRENT_USER, path);
    TempDir dir;
    const std::wstring file = dir / L"theirs.reg";
    ASSERT_EQ(RunAndWait(L"regedit /e \"" + file + L"\" HKEY_CURRENT_USER\\" + path), 0);
    ASSERT_TRUE(FileExists(file));
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, path));
    // The regedit import comes first and is recorded as the reference, then the key is deleted
    // again, so that both readers start from the same file and an absent key.
    ASSERT_EQ(RunAndWait(L"regedit /s \"" + file + L"\""), 0);
    Snapshot reference = Take(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, path));

    RegImportResult r = ImportRegistryFile(file);
    EXPECT_EQ(r.writeFailures, 0u);
    EXPECT_EQ(r.malformedLines, 0u) << "the registry editor's own export is whole";
    Snapshot after = Take(HKEY_CURRENT_USER, path);
    EXPECT_EQ(Diff(reference, after), "");
    // These two were already changed in the file, so they are taken out of both sides, after the
    // comparison with the reference has covered them.
    for (const wchar_t* lossy : {L"OddSize", L"ShortDword"}) {
        before[L""].erase(lossy);
        after[L""].erase(lossy);
    }
    EXPECT_EQ(Diff(before, after), "");
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// The reader's rules, one small file each; the key is read back afterwards.
TEST(RegImport, LineRulesAndLimits) {
    const std::wstring path = L"Software\\KestrelRegRules";
    const std::wstring key = L"[HKEY_CURRENT_USER\\" + path + L"]\r\n";
    struct Case {
        const wchar_t* body;          // after the key line
        const wchar_t* name;          // value to look at
        // When false, type and data are not looked at.
        bool exists;
        DWORD type;
        std::vector<BYTE> data;
    };
    const Case cases[] = {
        {L"\"q\"=hex(b):01,02,03,04,05,06,07,08", L"q", true, REG_QWORD, B({1, 2, 3, 4, 5, 6, 7, 8})},
        {L"\"t\"=hex(10):aa", L"t", true, 0x10, B({0xaa})},
        {L"\"d\" = dword: 0000ff01", L"d", true, REG_DWORD, B({0x01, 0xff, 0, 0})},
        {L"\"d\"=dword:123456789", L"d", false, 0, {}},
        {L"\"h\"=hex(123456789):00", L"h", false, 0, {}},
        {L"\"c\"=hex:01,02\\\r\n  03,04", L"c", false, 0, {}},
        {L"\"c\"=hex:01,02,\\\r\n  03 , 04", L"c", true, REG_BINARY, B({1, 2, 3, 4})},
        {L"\"c\"=HEX:0A,0b,\\\r\n\r\n  ff", L"c", true, REG_BINARY, B({0x0a, 0x0b, 0xff})},
        {L"\"s\"=hex:0 1", L"s", false, 0, {}},
        {L"\"e\"=\"bad \\escape\"", L"e", false, 0, {}},
        {L"\"e\"=\"inner\"quote\"", L"e", false, 0, {}},
        {L"\"w\"=\"a\\r\\nb\"", L"w", true, REG_SZ, W(L"a\r\nb")},
        {L"\"x\"=-", L"x", false, 0, {}},
        {L"\"n\"\"=\"v\"", L"n", false, 0, {}},
        {L"@ = \"dflt\"", L"", true, REG_SZ, W(L"dflt")},
        {L"\"a\\\\b\\\"c\"=\"1\"", L"a\\b\"c", true, REG_SZ, W(L"1")},
        {L"\"p\"=hex(2):41,00,\\\r\n  00,00\r\n\"after\"=\"x\"", L"p", true, REG_EXPAND_SZ, W(L"A")},
    };
    TempDir dir;
    int index = 0;
    for (const auto& c : cases) {
        // Several cases share a value name, such as "c" or "e", so a value left by one case could
        // make a later one pass or fail wrongly.
        RegDeleteKeyTree(HKEY_CURRENT_USER, path);
        const std::wstring file = dir / (L"case" + std::to_wstring(index++) + L".reg");
        ASSERT_TRUE(WriteTextFile(file, L"Windows Registry Editor Version 5.00\r\n\r\n" + key + c.body + L"\r\n", true));
        ImportRegistryFile(file);
        auto k = RegKey::Open(HKEY_CURRENT_USER, path);
        // The key must exist even when its only value was refused, since the key line alone
        // creates it.
        ASSERT_TRUE(k) << c.body;
        auto v = k->ReadValue(c.name);
        EXPECT_EQ(v.has_value(), c.exists) << c.body;
        if (v && c.exists) {
            EXPECT_EQ(v->type, c.type) << c.body;
            EXPECT_EQ(v->data, c.data) << c.body;
        }
    }
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

TEST(RegImport, RemovalLinesAndUnknownRootsDisableValues) {
    const std::wstring path = L"Software\\KestrelRegRemoval";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    auto k = RegKey::Create(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(k);
    k->WriteString(L"keep", L"still here");
    TempDir dir;
    // Each of the first three key lines has to switch off the values below it. A removal line is
    // not carried out, a root name must match as a whole, so HKEY_CURRENT_USERX does not count as
    // HKEY_CURRENT_USER, and the case of a root does not matter. The last key line shows that
    // values are taken again afterwards.
    ASSERT_TRUE(WriteTextFile(dir / L"r.reg",
                              L"Windows Registry Editor Version 5.00\r\n\r\n"
                              L"[-HKEY_CURRENT_USER\\" + path + L"]\r\n\"ignored1\"=\"x\"\r\n\r\n"
                              L"[HKEY_NOWHERE\\" + path + L"]\r\n\"ignored2\"=\"x\"\r\n\r\n"
                              L"[HKEY_CURRENT_USERX\\" + path + L"]\r\n\"ignored3\"=\"x\"\r\n\r\n"
                              L"[hkey_current_user\\" + path + L"\\New]\r\n\"taken\"=\"y\"\r\n",
                              true));
    RegImportResult r = ImportRegistryFile(dir / L"r.reg");
    // The total also catches an ignored value that was written to some other key, which the look
    // at `k` below would not see.
    EXPECT_EQ(r.valuesWritten, 1u);
    EXPECT_EQ(k->ReadString(L"keep").value_or(L""), L"still here");
    for (const wchar_t* n : {L"ignored1", L"ignored2", L"ignored3"}) EXPECT_FALSE(k->HasValue(n)) << n;
    auto child = RegKey::Open(HKEY_CURRENT_USER, path + L"\\New");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->ReadString(L"taken").value_or(L""), L"y");
    EXPECT_FALSE(ImportRegistryFile(dir / L"missing.reg").fileFound);
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// The 8-bit form: no byte order mark, system code page text, and byte lists of
// text types that hold 8-bit characters.
TEST(RegImport, Regedit4EightBitFile) {
    const std::wstring path = L"Software\\KestrelRegedit4";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    TempDir dir;
    // The path is plain ASCII, so its UTF-8 bytes are the same in the system code page. Neither
    // "Missing" nor "Parents" exists before, and the "Num" line ends in a bare line feed to show
    // that this ending is accepted too.
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\" + WideToUtf8(path) +
                       "\\Missing\\Parents]\r\n\"Name\"=\"C:\\\\Tools\\\\x.exe\"\r\n"
                       "\"Exp\"=hex(2):25,54,45,4d,50,25,00\r\n\"Multi\"=hex(7):61,00,62,00,00\r\n"
                       "\"Num\"=dword:0000002a\n\"Bin\"=hex:de,ad\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / L"old.reg", text.data(), text.size()));
    RegImportResult r = ImportRegistryFile(dir / L"old.reg");
    EXPECT_EQ(r.valuesWritten, 5u);
    auto k = RegKey::Open(HKEY_CURRENT_USER, path + L"\\Missing\\Parents");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ReadString(L"Name").value_or(L""), L"C:\\Tools\\x.exe");
    auto exp = k->ReadValue(L"Exp");
    ASSERT_TRUE(exp);
    EXPECT_EQ(exp->type, static_cast<DWORD>(REG_EXPAND_SZ));
    // The file lists 7 single-byte characters with their zero; in the registry they are 14 bytes,
    // as each is widened to UTF-16.
    EXPECT_EQ(exp->data, W(L"%TEMP%"));
    EXPECT_EQ(k->ReadMultiString(L"Multi").value_or(std::vector<std::wstring>{}), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(k->ReadDword(L"Num").value_or(0), 42u);
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

TEST(RegImport, StopFlagIsClearedFirstAndEndsALongImport) {
    const std::wstring path = L"Software\\KestrelRegStop";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    std::wstring body = L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + path + L"]\r\n";
    // Large enough that the import calls the pump function before it reaches the end; with a short
    // file the stop could come too late to cut anything off.
    const int count = 20000;
    for (int i = 0; i < count; ++i) body += L"\"v" + std::to_wstring(i) + L"\"=\"" + std::wstring(40, L'x') + L"\"\r\n";
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"big.reg", body, true));

    std::atomic<bool> stop{true};   // left set by an earlier cancel: cleared by the import
    RegImportResult all = ImportRegistryFile(dir / L"big.reg", &stop);
    EXPECT_FALSE(all.stopped);
    EXPECT_EQ(all.valuesWritten, static_cast<size_t>(count));

    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    int pumps = 0;
    // The first import has left the flag cleared. It is raised only from inside the run, because a
    // flag raised beforehand would be reset at the start.
    RegImportResult part = ImportRegistryFile(dir / L"big.reg", &stop, [&] {
        ++pumps;
        stop = true;   // what the progress window's Cancel does
    });
    EXPECT_GE(pumps, 1);
    EXPECT_TRUE(part.stopped);
    EXPECT_GT(part.valuesWritten, 0u);
    EXPECT_LT(part.valuesWritten, static_cast<size_t>(count));
    auto k = RegKey::Open(HKEY_CURRENT_USER, path);
    ASSERT_TRUE(k);
    // The reported count has to agree with what really is in the key, also after an import that
    // was cut short.
    EXPECT_EQ(k->ValueNames().size(), part.valuesWritten);
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// Wine's regedit writes the same text format: a whole real key exported by both
// gives the same bytes (a fresh prefix's class registrations: text, expandable
// text, numbers, binary and multi-text values, deep trees).
TEST(RegExportImport, WholeKeyExportMatchesWineRegeditByteForByte) {
    TempDir dir;
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\Software\\Classes";
    int pumps = 0;
    ASSERT_TRUE(ExportRegistry(dir / L"ours.reg", {RegExportEntry::WholeKey(key)}, [&] { ++pumps; }));
    EXPECT_GT(pumps, 10) << "a long export lets the calling window pump its messages";
    ASSERT_EQ(RunAndWait(L"regedit /e \"" + (dir / L"theirs.reg") + L"\" " + key), 0);
    auto ours = ReadFileBytes(dir / L"ours.reg");
    auto theirs = ReadFileBytes(dir / L"theirs.reg");
    ASSERT_TRUE(ours && theirs);
    // Guards against two nearly empty files that match without proving anything.
    ASSERT_GT(theirs->size(), 100000u);
    if (*ours != *theirs) {
        // Becomes the first offset where the files differ, or the length of the shorter one if it
        // is the beginning of the other.
        size_t i = 0;
        while (i < ours->size() && i < theirs->size() && (*ours)[i] == (*theirs)[i]) ++i;
        auto around = [&](const std::vector<char>& b) {
            // Shows up to 200 bytes on either side. Clearing the lowest bit keeps both ends on
            // whole UTF-16 characters: for i = 1001 the range is 800 to 1200, which is 200
            // characters. The test for i > 200 keeps the unsigned subtraction from wrapping round.
            size_t from = i > 200 ? (i - 200) & ~size_t(1) : 0;
            size_t to = std::min(b.size(), i + 200) & ~size_t(1);
            return WideToUtf8(std::wstring(reinterpret_cast<const wchar_t*>(b.data() + from), (to - from) / 2));
        };
        FAIL() << "first difference at byte " << i << "\nours:\n" << around(*ours) << "\ntheirs:\n" << around(*theirs);
    }
}

namespace {

// Sets a DACL on a key that lets everyone change its security and delete it,
// and nothing else: the key exists but will not open for reading.
bool SetReadDenied(HKEY root, const std::wstring& path, bool denied) {
    // Asks for WRITE_DAC alone, the one right needed here. The restricted list grants it too, so a
    // second call with `denied` false can open the key and undo the first.
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    // More than enough: the list header takes 8 bytes and the single entry with its 12-byte SID
    // 20.
    std::vector<BYTE> aclBuffer(256);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    ::InitializeAcl(acl, static_cast<DWORD>(aclBuffer.size()), ACL_REVISION);
    ::AddAccessAllowedAce(acl, ACL_REVISION, WRITE_DAC | READ_CONTROL | DELETE, everyone);
    // This form of descriptor only points to the list, so `aclBuffer` has to live until the key's
    // security has been set.
    SECURITY_DESCRIPTOR sd;
    ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // Allowed again: no DACL at all, full access for everyone.
    ::SetSecurityDescriptorDacl(&sd, TRUE, denied ? acl : nullptr, FALSE);
    // Replaces the access list only; owner and group stay as they were.
    LONG rc = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    ::FreeSid(everyone);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace

// An entry whose key or subkey exists but cannot be read is reported, so a
// removal keeps it; entries that do not exist have nothing to lose.
TEST(RegExport, EntriesThatCannotBeReadWholeAreReported) {
    const std::wstring path = L"Software\\KestrelRegDenied";
    const std::wstring key = L"HKEY_CURRENT_USER\\" + path;
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    auto open = RegKey::Create(HKEY_CURRENT_USER, path + L"\\Open");
    ASSERT_TRUE(open);
    open->WriteString(L"v", L"readable");
    // The value is written before the access is taken away, since afterwards the key could not be
    // opened for this.
    auto locked = RegKey::Create(HKEY_CURRENT_USER, path + L"\\Parent\\Locked");
    ASSERT_TRUE(locked);
    locked->WriteString(L"secret", L"x");
    RegKey::Create(HKEY_CURRENT_USER, path + L"\\Parent")->WriteString(L"p", L"y");
    ASSERT_TRUE(SetReadDenied(HKEY_CURRENT_USER, path + L"\\Parent\\Locked", true));
    ASSERT_NE(RegKey::Open(HKEY_CURRENT_USER, path + L"\\Parent\\Locked").has_value(), true)
        << "the DACL must keep readers out for this test to mean anything";

    struct Case { RegExportEntry entry; bool incomplete; };
    // Only what exists but cannot be read counts as incomplete. An absent key or value does not,
    // and a lock anywhere below a whole key marks that entry. Here the entries 5 to 8 are
    // expected.
    const Case cases[] = {
        {RegExportEntry::WholeKey(key + L"\\Open"), false},
        {RegExportEntry::OneValue(key + L"\\Open", L"v"), false},
        {RegExportEntry::OneValue(key + L"\\Open", L"no such value"), false},
        {RegExportEntry::WholeKey(key + L"\\Missing"), false},
        {RegExportEntry::OneValue(key + L"\\Missing", L"v"), false},
        {RegExportEntry::WholeKey(key + L"\\Parent"), true},              // a subkey will not open
        {RegExportEntry::WholeKey(key + L"\\Parent\\Locked"), true},      // the key itself will not open
        {RegExportEntry::OneValue(key + L"\\Parent\\Locked", L"secret"), true},
        {RegExportEntry::WholeKey(key), true},                           // the lock is deep below
    };
    std::vector<RegExportEntry> entries;
    std::vector<size_t> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        entries.push_back(cases[i].entry);
        if (cases[i].incomplete) expected.push_back(i);
    }
    TempDir dir;
    RegExportResult r = ExportRegistry(dir / L"out.reg", entries);
    EXPECT_TRUE(r.written);
    // The result names entries by their position in the list passed in, in ascending order, which
    // is how `expected` was collected.
    EXPECT_EQ(r.incomplete, expected);
    // What could be read is still in the file.
    std::wstring text = ReadUtf16File(dir / L"out.reg");
    EXPECT_NE(text.find(L"\"p\"=\"y\""), std::wstring::npos);
    EXPECT_EQ(text.find(L"secret"), std::wstring::npos);
    // Full access comes back before the clean-up, so that the removal does not have to deal with a
    // key it cannot read.
    ASSERT_TRUE(SetReadDenied(HKEY_CURRENT_USER, path + L"\\Parent\\Locked", false));
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// A text value far longer than 64 KB of line comes back exactly, from our
// UTF-16 file and from an 8-bit file alike.
TEST(RegExportImport, LongTextValuesRoundTripInBothForms) {
    const std::wstring path = L"Software\\KestrelRegLong";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    std::wstring longText;
    for (size_t i = 0; i < 40000; ++i) longText.push_back(static_cast<wchar_t>(L'a' + i % 26));
    // The two characters that need a backslash in quoted text, placed inside the long value to
    // check that escapes are undone there as well.
    longText[100] = L'\\';
    longText[200] = L'"';
    TempDir dir;

    RegKey::Create(HKEY_CURRENT_USER, path)->WriteString(L"Long", longText);
    ASSERT_TRUE(ExportRegistry(dir / L"long16.reg", {RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\" + path)}));
    std::string eightBit = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\" + WideToUtf8(path) + "]\r\n\"Long\"=\"";
    // Escapes by hand what the export does for the other file. Narrowing to char loses nothing, as
    // the text holds only ASCII characters.
    for (wchar_t c : longText) {
        if (c == L'\\' || c == L'"') eightBit += '\\';
        eightBit += static_cast<char>(c);
    }
    eightBit += "\"\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / L"long8.reg", eightBit.data(), eightBit.size()));

    for (const wchar_t* file : {L"long16.reg", L"long8.reg"}) {
        SCOPED_TRACE(WideToUtf8(file));
        // Cleared for each file, so the second one cannot pass on the value that the first one
        // restored.
        RegDeleteKeyTree(HKEY_CURRENT_USER, path);
        RegImportResult r = ImportRegistryFile(dir / file);
        EXPECT_TRUE(r.Complete());
        EXPECT_EQ(r.valuesWritten, 1u);
        auto k = RegKey::Open(HKEY_CURRENT_USER, path);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->ReadString(L"Long").value_or(L""), longText);
    }
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}

// A dry run writes nothing and lists what an import would write; a filter
// keeps chosen values as the registry has them; damage is counted.
TEST(RegImport, DryRunFilterAndDamage) {
    const std::wstring path = L"Software\\KestrelRegDryRun";
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
    const std::wstring head = L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" + path + L"]\r\n";
    TempDir dir;
    // Three values on four lines: the byte list of "c" runs on to a second line and must come out
    // as the single value 01 02.
    ASSERT_TRUE(WriteTextFile(dir / L"good.reg", head + L"\"a\"=\"1\"\r\n\"b\"=dword:00000002\r\n\"c\"=hex:01,\\\r\n  02\r\n", true));
    std::vector<RegFileValue> values;
    RegImportResult dry = ReadRegistryFile(dir / L"good.reg", values);
    EXPECT_TRUE(dry.Complete());
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, path)) << "a dry run creates no key";
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].root, HKEY_CURRENT_USER);
    // The root is handed over as a key handle of its own, so the path starts below it.
    EXPECT_EQ(values[0].keyPath, path);
    EXPECT_EQ(values[2].name, L"c");
    EXPECT_EQ(values[2].type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(values[2].data, B({1, 2}));

    RegKey::Create(HKEY_CURRENT_USER, path)->WriteString(L"b", L"mine");
    // Stop flag and pump function are optional, here null and empty. The filter returns false for
    // "b", so the text "mine" stays although the file has a dword of that name. A value skipped
    // this way is counted but does not make the import incomplete.
    RegImportResult r = ImportRegistryFile(dir / L"good.reg", nullptr, {}, [](const RegFileValue& v) { return v.name != L"b"; });
    EXPECT_EQ(r.valuesWritten, 2u);
    EXPECT_EQ(r.valuesSkipped, 1u);
    EXPECT_TRUE(r.Complete());
    EXPECT_EQ(RegKey::Open(HKEY_CURRENT_USER, path)->ReadString(L"b").value_or(L""), L"mine");

    struct Case { const char* title; std::wstring text; bool utf16; };
    // Damage at the end of the file counts as well: text without its closing quote, and a byte
    // list whose last line promises another one. A missing header and a key line without its "]"
    // are the cases at the start and in the middle.
    const Case damaged[] = {
        {"cut inside a text value", head + L"\"a\"=\"1\"\r\n\"b\"=\"unfinish", true},
        {"cut inside a byte list", head + L"\"c\"=hex:01,02,\\\r\n", true},
        {"no header", L"[HKEY_CURRENT_USER\\" + path + L"]\r\n\"a\"=\"1\"\r\n", true},
        {"not a registration file", L"PK\x03\x04 garbage", false},
        {"a bad key line", head + L"[HKEY_CURRENT_USER\\" + path + L"\r\n\"a\"=\"1\"\r\n", true},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(WriteTextFile(dir / L"bad.reg", c.text, c.utf16));
        RegImportResult bad = ImportRegistryFile(dir / L"bad.reg");
        EXPECT_TRUE(bad.fileFound);
        // A lower bound, because one fault may spoil more than one line; what matters is that
        // Complete() turns false while the file still counts as found.
        EXPECT_GE(bad.malformedLines, 1u);
        EXPECT_FALSE(bad.Complete());
    }
    RegDeleteKeyTree(HKEY_CURRENT_USER, path);
}
