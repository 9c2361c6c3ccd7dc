// Product identity and the Set.ini / Run-key settings, on real files in the
// prefix's temp folder and real keys of the prefix's registry.
#include <gtest/gtest.h>

#include <kestrel/build_config.h>

#include "core/identity.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;
using kestrel::test::WriteTextFile;

namespace {

// Decodes by byte order mark: FF FE means UTF-16, anything else is taken as UTF-8. A file that
// can't be read and one shorter than two bytes both give an empty text, so a failing find() on the
// result may also mean that no file was written.
std::wstring ReadWholeText(const std::wstring& path) {
    auto bytes = ReadFileBytes(path);
    if (!bytes || bytes->size() < 2) return {};
    // The casts matter where char is signed: a stored 0xFF would then read as -1 and never equal
    // 0xFF. The two mark bytes are skipped, and the division by two drops an odd byte at the end.
    if (static_cast<unsigned char>((*bytes)[0]) == 0xFF && static_cast<unsigned char>((*bytes)[1]) == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes->data() + 2), (bytes->size() - 2) / 2);
    return Utf8ToWide(std::string(bytes->data(), bytes->size()));
}

// A Run key of the test's own, so the user's real autostart entries stay untouched.
struct TestRunKey {
    // Must stay below Software\KestrelCoreTest, the tree that the destructor deletes.
    std::wstring path = L"Software\\KestrelCoreTest\\Run";
    TestRunKey() { RegKey::Create(HKEY_CURRENT_USER, path); }
    // Deletes the parent tree, not just Run, so other keys a test leaves under KestrelCoreTest go
    // as well, even after a failed ASSERT.
    ~TestRunKey() { RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelCoreTest"); }
};

// Leaves runRoot and runValue at the defaults of SettingsLocation. The autostart test relies on
// these being HKEY_CURRENT_USER and OUStart, because it reads and writes that value directly. The
// program path contains blanks on purpose, which makes the quoting of the Run value matter.
SettingsLocation Location(const TempDir& dir, const std::wstring& runKey) {
    SettingsLocation where;
    where.iniFile = dir / L"Set.ini";
    where.runKey = runKey;
    where.exePath = L"C:\\Program Files\\Kestrel Uninstaller\\KestrelUninst.exe";
    return where;
}

}  // namespace

TEST(Identity, SelectProductIgnoresCaseAndKeepsIdentityOnMiss) {
    // Selecting changes the identity that ActiveIdentity() returns for the whole process. An
    // ASSERT is used since each comparison below reads that identity.
    ASSERT_TRUE(SelectProduct(L"kestreluninstaller"));
    const tAG_ProductData& id = ActiveIdentity();
    EXPECT_EQ(id.ProductName, L"KestrelUninstaller");
    EXPECT_EQ(id.Version, L"2.0.0.1");
    EXPECT_EQ(id.ShortVersion, L"2.0");
    EXPECT_EQ(id.ExeName, L"KestrelUninst.exe");
    EXPECT_EQ(id.Description, L"Removes any programs unwanted completely!");
    EXPECT_EQ(id.RegistryKey, L"HKEY_CURRENT_USER\\Software\\KestrelUninstaller");
    // The expected addresses are put together from the build configuration, so a build with
    // another site address needs no change here.
    EXPECT_EQ(id.UpdateInfoUrl, std::wstring(KESTREL_SITE_URL) + L"/UpdateInfo.html");
    EXPECT_EQ(id.DownloadUrl, std::wstring(KESTREL_SITE_URL) + L"/download");
    EXPECT_EQ(id.HelpUrl, std::wstring(KESTREL_SITE_URL) + L"/help.php");
    EXPECT_EQ(id.SiteUrl, KESTREL_SITE_URL);
    EXPECT_EQ(id.Company, KESTREL_SITE_DOMAIN);
    EXPECT_EQ(id.SupportMail, KESTREL_SUPPORT_MAIL);
    EXPECT_EQ(id.AboutMail, KESTREL_SUPPORT_MAIL);

    // The caption with a blank in it is no product name: letter case is ignored in the match,
    // blanks are not.
    EXPECT_FALSE(SelectProduct(L"Kestrel Uninstaller"));
    EXPECT_FALSE(SelectProduct(L""));
    EXPECT_EQ(ActiveIdentity().ProductName, L"KestrelUninstaller");   // unchanged by the misses
    EXPECT_TRUE(SelectProduct(kMainProductName));
}

// The first half loads where no file exists and expects the defaults. The second half saves values
// that differ from them and loads again.
TEST(GeneralSettings, MissingFileGivesDefaultsAndRoundTrips) {
    TempDir dir;
    TestRunKey run;
    SettingsLocation where = Location(dir, run.path);
    AppSettings loaded = LoadGeneralSettings(where);
    EXPECT_EQ(loaded.OuRmDispMode, 1);
    EXPECT_FALSE(loaded.AutoChkUpdate);
    EXPECT_EQ(loaded.Themes, 0);
    EXPECT_FALSE(loaded.PlaySound);
    EXPECT_TRUE(loaded.SoftUninstallHideUpdate);
    EXPECT_TRUE(loaded.SoftUninstallHideBadItem);
    EXPECT_FALSE(loaded.Autostart);
    EXPECT_FALSE(PathExists(where.iniFile));   // loading creates nothing

    // Apart from Themes, each field set here differs from its default (mode 3 against 1, the
    // switches inverted), so a field lost in saving or loading would show up as its default.
    AppSettings changed;
    changed.OuRmDispMode = 3;
    changed.AutoChkUpdate = true;
    changed.Themes = 0;
    changed.PlaySound = true;
    changed.SoftUninstallHideUpdate = false;
    changed.SoftUninstallHideBadItem = false;
    ASSERT_TRUE(SaveGeneralSettings(changed, where));
    const std::wstring text = ReadWholeText(where.iniFile);
    // Looks at the raw text too. A round trip alone would still pass if saving and loading shared
    // the same wrong section or key name.
    EXPECT_NE(text.find(L"[General]"), std::wstring::npos);
    EXPECT_NE(text.find(L"SoftUninstallHideUpdate=0"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"AutoChkUpdate=1"), std::wstring::npos) << text;
    AppSettings back = LoadGeneralSettings(where);
    EXPECT_EQ(back.OuRmDispMode, 3);
    EXPECT_TRUE(back.AutoChkUpdate);
    EXPECT_TRUE(back.PlaySound);
    EXPECT_FALSE(back.SoftUninstallHideUpdate);
    EXPECT_FALSE(back.SoftUninstallHideBadItem);
}

TEST(GeneralSettings, GarbageValuesGiveDefaults) {
    // One file text and the four settings expected from it. The defaults are mode 1, true, true
    // and false, so a value equal to its default means that the text was refused or absent.
    struct Case {
        const wchar_t* file;
        int mode;
        bool hideUpdate;
        bool hideBad;
        bool autoCheck;
    };
    // Text that is no whole number ("banana", "yes", "1x", nothing) gives the default, and so does
    // 99999999999, which overflows 32 bits. Blanks around a number are dropped, and the forms 0x0
    // and $10 are read as numbers. For a switch zero is false and another number true, hence -1
    // and $10 turn AutoChkUpdate on. Of two sections with the same name the first one counts,
    // which gives mode 3 and not 0.
    const Case cases[] = {
        {L"[General]\r\nOuRmDispMode=banana\r\nSoftUninstallHideUpdate=yes\r\nSoftUninstallHideBadItem=\r\n"
         L"AutoChkUpdate=1x\r\n",
         1, true, true, false},
        {L"[General]\r\nOuRmDispMode=99999999999\r\nSoftUninstallHideUpdate=0\r\nAutoChkUpdate=-1\r\n", 1, false,
         true, true},
        {L"[General]\r\nOuRmDispMode= 2 \r\nSoftUninstallHideBadItem=0x0\r\nAutoChkUpdate=$10\r\n", 2, true, false,
         true},
        {L"\x00FF\xFFFE garbage with no sections \x0001\r\n=\r\n[[General\r\n", 1, true, true, false},
        {L"[General]\r\nOuRmDispMode=3\r\n[General]\r\nOuRmDispMode=0\r\n", 3, true, true, false},
        // Indexes outside the four display modes are as unusable as garbage.
        {L"[General]\r\nOuRmDispMode=4\r\nThemes=7\r\n", 1, true, true, false},
        {L"[General]\r\nOuRmDispMode=-1\r\nThemes=-3\r\n", 1, true, true, false},
        {L"[General]\r\nOuRmDispMode=0\r\nThemes=0\r\n", 0, true, true, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no Set.ini of an earlier case can supply a value.
        TempDir dir;
        // This Run key does not exist, and loading has to take that as autostart off.
        SettingsLocation where = Location(dir, L"Software\\KestrelCoreTest\\NoSuchRun");
        ASSERT_TRUE(WriteTextFile(where.iniFile, c.file));
        AppSettings s = LoadGeneralSettings(where);
        EXPECT_EQ(s.OuRmDispMode, c.mode) << c.file;
        EXPECT_EQ(s.SoftUninstallHideUpdate, c.hideUpdate) << c.file;
        EXPECT_EQ(s.SoftUninstallHideBadItem, c.hideBad) << c.file;
        EXPECT_EQ(s.AutoChkUpdate, c.autoCheck) << c.file;
        // Holds for the cases with Themes=7 and Themes=-3 as well: an index out of range falls
        // back to 0.
        EXPECT_EQ(s.Themes, 0) << c.file;
        EXPECT_FALSE(s.Autostart);
    }
}

TEST(GeneralSettings, AutostartFollowsTheRunValue) {
    TempDir dir;
    TestRunKey run;
    SettingsLocation where = Location(dir, run.path);
    // The key exists already through TestRunKey. The test holds its own handle to plant values and
    // to see what saving really wrote, independent of LoadGeneralSettings.
    auto key = RegKey::Open(HKEY_CURRENT_USER, run.path, KEY_ALL_ACCESS);
    ASSERT_TRUE(key);

    // Other letter case, quoted, with an argument: still ours.
    key->WriteString(L"OUStart", L"\"c:\\PROGRAM FILES\\kestrel uninstaller\\kestreluninst.EXE\" /min");
    EXPECT_TRUE(LoadGeneralSettings(where).Autostart);
    // The value is present under the right name but starts another program. Autostart therefore
    // depends on the path in the value, not on the value being there.
    key->WriteString(L"OUStart", L"C:\\Program Files\\Other\\Other.exe");
    EXPECT_FALSE(LoadGeneralSettings(where).Autostart);

    AppSettings s;
    s.Autostart = true;
    ASSERT_TRUE(SaveGeneralSettings(s, where));
    // The path is stored in quotes because it contains blanks; without them Windows could take
    // "C:\Program" as the command. value_or turns a missing value into a plain mismatch.
    EXPECT_EQ(key->ReadString(L"OUStart").value_or(L""), L"\"" + where.exePath + L"\"");
    EXPECT_TRUE(LoadGeneralSettings(where).Autostart);

    // Off deletes the value rather than writing an empty one.
    s.Autostart = false;
    ASSERT_TRUE(SaveGeneralSettings(s, where));
    // HasValue tells a deleted value from an empty one, which ReadString with a fallback of L""
    // could not do.
    EXPECT_FALSE(key->HasValue(L"OUStart"));
    EXPECT_FALSE(LoadGeneralSettings(where).Autostart);
}

// Saving with autostart on must not create the Run key: where the key is absent, the wish for
// autostart is dropped.
TEST(GeneralSettings, MissingRunKeyIsNeverCreated) {
    TempDir dir;
    const std::wstring runKey = L"Software\\KestrelCoreTest\\AbsentRun";
    // Clears what an interrupted earlier run may have left, since the test means nothing if the
    // key is there already.
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelCoreTest");
    SettingsLocation where = Location(dir, runKey);
    AppSettings s;
    s.Autostart = true;
    // The result is true although autostart was not stored, so a caller can't learn from it
    // whether the Run value was written.
    EXPECT_TRUE(SaveGeneralSettings(s, where));   // the file part succeeds
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, runKey));
    EXPECT_FALSE(LoadGeneralSettings(where).Autostart);
}

TEST(GeneralSettings, DefaultLocationIsBesideTheProgram) {
    SettingsLocation where = SettingsLocation::Default();
    // The name is appended without a separator, so ExeDirectory() has to end in a backslash.
    EXPECT_EQ(where.iniFile, ExeDirectory() + L"Set.ini");
    EXPECT_EQ(where.exePath, ExePath());
    EXPECT_EQ(where.runKey, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(where.runValue, L"OUStart");
    EXPECT_EQ(where.runRoot, HKEY_CURRENT_USER);
}

// Saves a state with awkward texts, checks the file itself, loads it, saves the loaded state again
// and finally saves a shorter problem text over it.
TEST(SpecialUninstall, ProblemLinesRoundTripAndRewriteTheSameSection) {
    TempDir dir;
    const std::wstring file = dir / L"Set.ini";
    SpecialUninstallState s;
    // Days with a fraction. The tolerance of 1e-9 days used below is about 0.09 milliseconds, so
    // the file has to keep nearly the full precision of the double.
    s.LastSendTime = 46007.5123456789;
    s.Status = true;
    s.ProgramName = L"  Acme Tool \x00E9\x4E2D ";
    s.Email = L" user@example.org ";
    s.UserName = L"J\x00F6rg \x0416";
    s.ProgramVersion = L"1.2.3";
    s.OSInfo = L"Windows 7";
    s.ProblemText = L"  first line  \r\nsecond \x4E2D\x6587 line\r\n\"quoted\"";
    ASSERT_TRUE(SaveSpecialUninstallState(s, file));

    // A new file is UTF-16 with a BOM so every script survives.
    auto bytes = ReadFileBytes(file);
    ASSERT_TRUE(bytes && bytes->size() > 2);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xFE);

    auto section = ini::ReadSection(file, L"Special Uninstall Problem");
    // One key for each line of the problem text, numbered from Line0 in the order of the text; the
    // line breaks themselves are not stored.
    ASSERT_EQ(section.size(), 3u);
    EXPECT_EQ(section[0].first, L"Line0");
    EXPECT_EQ(section[0].second, L"first line");
    EXPECT_EQ(section[1].first, L"Line1");
    EXPECT_EQ(section[2].first, L"Line2");

    SpecialUninstallState back = LoadSpecialUninstallState(file);
    EXPECT_NEAR(back.LastSendTime, s.LastSendTime, 1e-9);
    EXPECT_TRUE(back.Status);
    EXPECT_EQ(back.ProgramName, L"Acme Tool \x00E9\x4E2D");
    EXPECT_EQ(back.Email, L"user@example.org");
    EXPECT_EQ(back.UserName, L"J\x00F6rg \x0416");
    EXPECT_EQ(back.ProgramVersion, L"1.2.3");
    EXPECT_EQ(back.OSInfo, L"Windows 7");
    // Each line has lost its outer blanks, while the quotes around the last one are kept. The
    // Windows profile functions would strip such a pair when reading a value.
    EXPECT_EQ(back.ProblemText, L"first line\r\nsecond \x4E2D\x6587 line\r\n\"quoted\"");

    // The first save got texts with outer blanks, this one gets the trimmed texts. Equal files
    // show that saving trims too and that loading and saving again changes nothing.
    const std::wstring before = ReadWholeText(file);
    ASSERT_TRUE(SaveSpecialUninstallState(back, file));
    EXPECT_EQ(ReadWholeText(file), before);

    // A shorter text leaves no stale lines behind.
    back.ProblemText = L"only one";
    back.Status = false;
    back.LastSendTime = 0;
    ASSERT_TRUE(SaveSpecialUninstallState(back, file));
    SpecialUninstallState again = LoadSpecialUninstallState(file);
    EXPECT_EQ(again.ProblemText, L"only one");
    // Line1 and Line2 of the longer text must be gone, or the next load would append them to "only
    // one".
    EXPECT_EQ(ini::ReadSection(file, L"Special Uninstall Problem").size(), 1u);
    EXPECT_FALSE(again.Status);
    EXPECT_EQ(again.LastSendTime, 0.0);
}

TEST(SpecialUninstall, EightBitFilesReadAndNonAsciiSurvivesLaterSaves) {
    TempDir dir;
    const std::wstring file = dir / L"Set.ini";
    // An older 8-bit file, comma as decimal separator, garbage status.
    const char legacy[] =
        "[General]\r\nOuRmDispMode=2\r\n[Special Uninstall]\r\nLastSendTime=45000,25\r\nStatus=maybe\r\n"
        "Program Name=Old Tool\r\nEmail=a@b.c\r\n[Special Uninstall Problem]\r\nLine0=one\r\nLine1=two\r\n";
    // The size without the terminating zero, which would otherwise become part of the file.
    ASSERT_TRUE(WriteFileBytes(file, legacy, sizeof legacy - 1));
    SpecialUninstallState s = LoadSpecialUninstallState(file);
    // The comma is accepted as decimal separator whatever the locale. 45000.25 is exact in binary,
    // so no tolerance is needed.
    EXPECT_DOUBLE_EQ(s.LastSendTime, 45000.25);
    EXPECT_FALSE(s.Status);
    EXPECT_EQ(s.ProgramName, L"Old Tool");
    EXPECT_EQ(s.Email, L"a@b.c");
    EXPECT_EQ(s.ProblemText, L"one\r\ntwo");

    // Cyrillic, Chinese and an accented Latin letter, put into a file that began as 8-bit text.
    // They must come back unchanged from the same file.
    s.UserName = L"\x0418\x0432\x0430\x043D \x674E";
    s.ProgramName = L"\x00C9diteur";
    ASSERT_TRUE(SaveSpecialUninstallState(s, file));
    SpecialUninstallState back = LoadSpecialUninstallState(file);
    EXPECT_EQ(back.UserName, s.UserName);
    EXPECT_EQ(back.ProgramName, s.ProgramName);
    EXPECT_EQ(back.ProblemText, L"one\r\ntwo");
    // The other sections of the old file are kept.
    EXPECT_EQ(LoadGeneralSettings(Location(dir, L"Software\\KestrelCoreTest\\NoSuchRun")).OuRmDispMode, 2);
}

TEST(SpecialUninstall, GarbageAndMissingFileGiveDefaults) {
    TempDir dir;
    // Loading from a path with no file behind it gives an empty state and no error.
    SpecialUninstallState none = LoadSpecialUninstallState(dir / L"absent.ini");
    EXPECT_EQ(none.LastSendTime, 0.0);
    EXPECT_FALSE(none.Status);
    EXPECT_TRUE(none.ProgramName.empty());
    EXPECT_TRUE(none.ProblemText.empty());

    const std::wstring file = dir / L"Set.ini";
    // 1e999 is beyond the range of a double and has to end as 0, not as infinity. "tomorrow" in
    // the repeated section is no number either.
    ASSERT_TRUE(WriteTextFile(file, L"[Special Uninstall]\r\nLastSendTime=1e999\r\nStatus=\r\n"
                                    L"[Special Uninstall]\r\nLastSendTime=tomorrow\r\n"));
    SpecialUninstallState s = LoadSpecialUninstallState(file);
    EXPECT_EQ(s.LastSendTime, 0.0);
    EXPECT_FALSE(s.Status);
}

TEST(SpecialUninstall, DateTimeCountsDaysSince1899) {
    // Zeroed first, so the minutes, seconds and milliseconds add nothing to the fraction.
    SYSTEMTIME st{};
    st.wYear = 2000;
    st.wMonth = 1;
    st.wDay = 1;
    st.wHour = 18;
    // 1 January 2000 is day 36526 when 30 December 1899 is day 0, and 18 of 24 hours are 0.75.
    EXPECT_DOUBLE_EQ(DateTimeFromSystemTime(st), 36526.75);
    SYSTEMTIME back = SystemTimeFromDateTime(36526.75);
    EXPECT_EQ(back.wYear, 2000);
    EXPECT_EQ(back.wMonth, 1);
    EXPECT_EQ(back.wDay, 1);
    EXPECT_EQ(back.wHour, 18);
    // Day 45000 is 15 March 2023, so the check also needs a machine whose clock is past that day.
    EXPECT_GT(DateTimeNow(), 45000.0);   // after 2023
}
