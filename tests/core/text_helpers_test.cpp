// The text and name helpers: size texts, patterns, GUID texts, root-key names.
#include <gtest/gtest.h>

#include "core/helpers.h"
#include "platform/files.h"
#include "test_support.h"

using namespace kestrel;

// The number is cut to five characters, the separator included: 1100 / 1024 = 1.07421875 gives
// "1.074". Zeros at the end remain only where the cut leaves them, so 1536 gives "1.5" while 1025
// gives "1.000".
TEST(FormatSize, CutsToFiveCharactersWithoutRounding) {
    struct Case {
        double bytes;
        wchar_t separator;
        const wchar_t* text;
    };
    // The limits differ: 1024 is still shown in bytes and KB starts at 1025, while 1048576 is
    // already 1 MB. GB is the largest unit, so 1099511627776 reads 1024 GB.
    const Case cases[] = {
        {0, L'.', L"0 Byte"},
        {512, L'.', L"512 Byte"},
        {1024, L'.', L"1024 Byte"},
        {1025, L'.', L"1.000 KB"},          // 1.0009765625 cut, not rounded
        {1100, L'.', L"1.074 KB"},
        {1536, L'.', L"1.5 KB"},
        {1048575, L'.', L"1023. KB"},       // the separator as fifth character
        {1048575, L',', L"1023, KB"},
        {1048576, L'.', L"1 MB"},
        {5242880, L'.', L"5 MB"},
        {1073741823, L'.', L"1023. MB"},
        {1610612736, L'.', L"1.5 GB"},
        {1610612736, L',', L"1,5 GB"},
        {1099511627776.0, L'.', L"1024 GB"},
        {1099511627776.0 * 1024, L'.', L"10485 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes, c.separator), c.text) << c.bytes;
    // The locale form uses the locale's separator.
    wchar_t sep[8] = {};
    ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8);
    // Without a separator argument the user's locale decides, so the expected text is built from
    // the first character of LOCALE_SDECIMAL.
    EXPECT_EQ(FormatSize(1536), std::wstring(L"1") + sep[0] + L"5 KB");
}

TEST(Patterns, WildcardsAnyPatternAndGuids) {
    struct Wild {
        const wchar_t* text;
        const wchar_t* pattern;
        bool match;
    };
    // A pattern has to cover the whole text, so "setup" does not match "setup.exe". "?" takes
    // exactly one character: it fails on an empty text, and three of them fail on the two digits
    // of "unins00.dat". "*abd" on "abcabd" needs the star to try again further on, after "ab" is
    // followed by "c" at the first attempt.
    const Wild wild[] = {
        {L"setup.exe", L"*.EXE", true},     {L"setup.exe", L"s?tup.*", true},  {L"setup.exe", L"*", true},
        {L"", L"*", true},                  {L"", L"?", false},                {L"setup.exe", L"setup", false},
        {L"a.b.c", L"*.c", true},           {L"abc", L"a*b*c*", true},         {L"abcabd", L"*abd", true},
        {L"abcab", L"*abd", false},         {L"UNINS000.DAT", L"unins???.dat", true},
        {L"unins00.dat", L"unins???.dat", false},
    };
    for (const Wild& w : wild) EXPECT_EQ(WildcardMatch(w.text, w.pattern), w.match) << w.text << L" ~ " << w.pattern;

    EXPECT_TRUE(MatchesAnyPattern(L"trace.LOG", {L"*.tmp", L"*.log"}));
    EXPECT_FALSE(MatchesAnyPattern(L"trace.txt", {L"*.tmp", L"*.log"}));
    // An empty list matches nothing; it does not mean "no restriction".
    EXPECT_FALSE(MatchesAnyPattern(L"trace.txt", {}));

    struct Guid {
        const wchar_t* text;
        bool valid;
    };
    // A valid text has 38 characters, braces at both ends and dashes at the four places. The other
    // places take hex digits in either case, or a dash. In "{123456789-ABC-..." a digit stands
    // where the first dash belongs.
    const Guid guids[] = {
        {L"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", true},
        {L"{12345678-9abc-def0-1234-56789abcdef0}", true},
        {L"12345678-9ABC-DEF0-1234-56789ABCDEF0", false},     // no braces
        {L"{--------------------------------------}", false},  // 40: wrong length
        {L"{------------------------------------}", true},     // only the four marked places count
        {L"{12345678-9ABC-DEF0-1234-56789ABCDEFG}", false},
        {L"{123456789-ABC-DEF0-1234-56789ABCDEF0}", false},
        {L"[12345678-9ABC-DEF0-1234-56789ABCDEF0]", false},
    };
    for (const Guid& g : guids) EXPECT_EQ(IsGuidText(g.text), g.valid) << g.text;

    // 5 is 101 in binary: it shares a bit with 4 (100) and none with 2 (010).
    EXPECT_TRUE(BitsOverlap(0x5, 0x4));
    EXPECT_FALSE(BitsOverlap(0x5, 0x2));
    // Two zeros count as overlapping although they share no bit, so a plain test of a & b would
    // not do.
    EXPECT_TRUE(BitsOverlap(0, 0));
    EXPECT_EQ(ReplaceChar(L"a/b/c", L'/', L'\\'), L"a\\b\\c");
}

TEST(Names, UniqueNameSkipsFilesAndFolders) {
    kestrel::test::TempDir dir;
    const std::wstring prefix = dir.path() + L"\\";
    // The result is the name alone; the caller has to put the prefix in front again. It returns
    // the name unchanged while it is free, then tries the separator with 1, 2 and so on.
    EXPECT_EQ(UniqueName(prefix, L"Backup", L"_"), L"Backup");
    ASSERT_TRUE(CreateDirectoryW((prefix + L"Backup").c_str(), nullptr));
    EXPECT_EQ(UniqueName(prefix, L"Backup", L"_"), L"Backup_1");
    ASSERT_TRUE(kestrel::test::WriteTextFile(prefix + L"Backup_1", L"x"));
    EXPECT_EQ(UniqueName(prefix, L"Backup", L"_"), L"Backup_2");
    // The prefix is joined as given: "Back" + "up" is the existing folder, and
    // "Back" + "up1" is free even though "Backup_1" is taken.
    EXPECT_EQ(UniqueName(prefix + L"Back", L"up", L""), L"up1");

    std::wstring stamp = FileStampNow();
    // Checked first, since an empty stamp would pass the next check.
    EXPECT_FALSE(stamp.empty());
    // Slashes and colons are usual in date and time texts, but Windows does not allow them in file
    // names.
    EXPECT_EQ(stamp.find_first_of(L"/:"), std::wstring::npos) << stamp;
    // Usable as a file name.
    EXPECT_TRUE(kestrel::test::WriteTextFile(prefix + stamp + L".txt", L"x")) << stamp;
}

TEST(Registry, RootKeyNamesBothWays) {
    struct Case {
        const wchar_t* name;
        HKEY key;
    };
    // Full names are accepted in either letter case. The short form HKLM, a name with a subkey
    // behind it and the performance key give nullptr.
    const Case cases[] = {
        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {L"hkey_local_machine", HKEY_LOCAL_MACHINE},
        {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {L"Hkey_Users", HKEY_USERS},
        {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {L"HKEY_PERFORMANCE_DATA", nullptr},         {L"HKLM", nullptr},
        {L"", nullptr},                              {L"HKEY_LOCAL_MACHINE\\Software", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(RootKeyFromName(c.name), c.key) << c.name;
    EXPECT_EQ(RootKeyName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(RootKeyName(HKEY_CLASSES_ROOT), L"HKEY_CLASSES_ROOT");
    EXPECT_EQ(RootKeyName(HKEY_CURRENT_CONFIG), L"HKEY_CURRENT_CONFIG");
    // One-sided: RootKeyFromName accepts HKEY_DYN_DATA, but the way back gives an empty text, as
    // it does for the performance key and nullptr.
    EXPECT_EQ(RootKeyName(HKEY_DYN_DATA), L"");
    EXPECT_EQ(RootKeyName(HKEY_PERFORMANCE_DATA), L"");
    EXPECT_EQ(RootKeyName(nullptr), L"");
}
