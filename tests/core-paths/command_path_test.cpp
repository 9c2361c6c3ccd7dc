// FindCommandPath over real files and folders: a program folder under the
// prefix's Program Files and one in a temp folder whose names have blanks.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;
using kestrel::test::WriteTextFile;

namespace {

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

class CommandPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = ProgramFiles() + L"\\KestrelCmdTest";
        ASSERT_TRUE(WriteTextFile(app + L"\\unins000.exe", L"MZ"));
        ASSERT_TRUE(WriteTextFile(app + L"\\sub dir\\tool.exe", L"MZ"));
        ASSERT_TRUE(WriteTextFile(temp / L"My App\\setup.exe", L"MZ"));
        ASSERT_TRUE(CreateFolderTree(temp / L"Only Folder"));
    }
    void TearDown() override { DeleteFolderTree(app); }

    std::wstring app;
    TempDir temp;
};

}  // namespace

TEST_F(CommandPathTest, TableOfCommandTexts) {
    struct Case {
        std::wstring text;
        bool allowSeveral;
        bool judged;
        bool missing;
        std::wstring path;   // expected path (when judged)
    };
    const std::wstring t = temp.path();
    const Case cases[] = {
        // An uninstaller with an argument: the path ends just before the blank.
        {app + L"\\unins000.exe /SILENT", false, true, false, app + L"\\unins000.exe"},
        // Drive letters count in either case.
        {UpperAscii(app) + L"\\UNINS000.EXE /x", false, true, false, UpperAscii(app) + L"\\UNINS000.EXE"},
        {L"c" + app.substr(1) + L"\\unins000.exe -x", false, true, false, L"c" + app.substr(1) + L"\\unins000.exe"},
        // Quoted: the closing quote ends the path.
        {L"\"" + app + L"\\unins000.exe\" /S", false, true, false, app + L"\\unins000.exe"},
        // A folder that does not exist: missing, ends just before the separator after it.
        {L"\"C:\\KestrelGone\\setup.exe\" /uninstall", false, true, true, L"C:\\KestrelGone"},
        // A missing file in an existing folder, at the end of the text.
        {app + L"\\gone.exe", false, true, true, app + L"\\gone.exe"},
        // No drive path and no variable: not judged.
        {L"MsiExec.exe /X{12345678-9ABC-DEF0-1234-56789ABCDEF0}", false, false, false, L""},
        {L"unins000.exe /S", false, false, false, L""},
        // Two drive paths: judged only when several are allowed.
        {L"\"" + app + L"\\unins000.exe\" \"C:\\other\\log.txt\"", false, false, false, L""},
        {L"\"" + app + L"\\unins000.exe\" \"C:\\other\\log.txt\"", true, true, false, app + L"\\unins000.exe"},
        // The whole text exists: trailing separators are cut off.
        {app + L"\\", false, true, false, app},
        {app + L"\\unins000.exe", false, true, false, app + L"\\unins000.exe"},
        // Without its extension: name + ".Exe" exists, before a blank or a slash.
        {app + L"\\unins000 /S", false, true, false, app + L"\\unins000"},
        {app + L"\\unins000/S", false, true, false, app + L"\\unins000"},
        // Blanks inside folder names and a comma after the file (icon index form).
        {app + L"\\sub dir\\tool.exe,1", false, true, false, app + L"\\sub dir\\tool.exe"},
        {t + L"\\My App\\setup.exe /remove", false, true, false, t + L"\\My App\\setup.exe"},
        {t + L"\\Only Folder /x", false, true, false, t + L"\\Only Folder"},
        // A parent step stays a parent step and the path is found.
        {app + L"\\sub dir\\..\\unins000.exe /S", false, true, false, app + L"\\sub dir\\..\\unins000.exe"},
        // Wildcard: the path ends before it; the folder exists.
        {app + L"\\*.tmp", false, true, false, app + L"\\"},
        // Unknown drive letter, ":\" at the start, unknown or misplaced variable.
        {L"Q:\\nowhere\\x.exe", false, false, false, L""},
        {L":\\x.exe", false, false, false, L""},
        {L"%KestrelNoSuchVar%\\x.exe", false, false, false, L""},
        {L"rundll32 %WinDir%\\x.dll", false, false, false, L""},
    };
    ASSERT_EQ(DriveLetters().find(L'Q'), std::wstring::npos) << "the test needs Q: to be absent";
    for (const Case& c : cases) {
        std::wstring text = c.text;
        CommandPath r = FindCommandPath(text, c.allowSeveral);
        EXPECT_EQ(r.judged, c.judged) << c.text;
        EXPECT_EQ(r.missing, c.missing) << c.text;
        if (c.judged) EXPECT_EQ(r.Path(text), c.path) << c.text;
        else EXPECT_EQ(text, c.text) << "unjudged texts stay as they were";
    }
}

TEST_F(CommandPathTest, FolderVariablesAreReplacedBeforeTesting) {
    std::wstring text = L"%ProgramFiles%\\KestrelCmdTest\\unins000.exe /S";
    CommandPath r = FindCommandPath(text, false);
    ASSERT_TRUE(r.judged);
    EXPECT_FALSE(r.missing);
    EXPECT_EQ(text, app + L"\\unins000.exe /S");
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.Path(text), app + L"\\unins000.exe");

    // Any letter case; the whole text exists once replaced.
    text = L"%windir%\\system32";
    r = FindCommandPath(text, false);
    ASSERT_TRUE(r.judged);
    EXPECT_FALSE(r.missing);
    EXPECT_TRUE(EqualsNoCase(r.Path(text), SystemDir())) << text;

    text = L"%APPDATA%\\KestrelNoSuchFolder\\x.exe";
    r = FindCommandPath(text, false);
    ASSERT_TRUE(r.judged);
    EXPECT_TRUE(r.missing);
    EXPECT_EQ(r.Path(text), FolderVariables()[1].second + L"\\KestrelNoSuchFolder");
}

TEST_F(CommandPathTest, MissingFileFollowedByArgumentsAndOverlongPaths) {
    // A missing file inside an existing folder with an argument after it: the
    // scan runs past the blank and judges the path missing.
    std::wstring text = app + L"\\gone.exe /S";
    CommandPath r = FindCommandPath(text, false);
    ASSERT_TRUE(r.judged);
    EXPECT_TRUE(r.missing);
    EXPECT_EQ(r.start, 0u);
    EXPECT_TRUE(r.Path(text).rfind(app + L"\\gone.exe", 0) == 0) << r.Path(text);

    // The scan stops 260 characters into a path that goes on and on.
    text = L"C:\\" + std::wstring(400, L'a') + L"\\x.exe";
    r = FindCommandPath(text, false);
    ASSERT_TRUE(r.judged);
    EXPECT_TRUE(r.missing);
    EXPECT_LE(r.end - r.start + 1, 261u);

    // Mid-text anchor: the drive letter before ":\" starts the path.
    text = L"\"" + app + L"\\unins000.exe\"";
    r = FindCommandPath(text, false);
    EXPECT_EQ(r.start, 1u);
    EXPECT_EQ(r.end, text.size() - 2);
}

TEST(PathTables, DrivesFoldersAndSystemDirs) {
    InitPathTables();
    InitPathTables();   // later calls change nothing
    const std::wstring& letters = DriveLetters();
    EXPECT_NE(letters.find(L'C'), std::wstring::npos);
    EXPECT_NE(letters.find(L'c'), std::wstring::npos);
    const std::wstring roots = LogicalDriveRoots();
    ASSERT_EQ(roots.size() % 3, 0u);
    for (size_t i = 0; i < roots.size(); i += 3) {
        EXPECT_EQ(roots.substr(i + 1, 2), L":\\") << roots;
        EXPECT_NE(letters.find(roots[i]), std::wstring::npos) << roots;
    }
    EXPECT_EQ(letters.size(), roots.size() / 3 * 2);

    const auto& vars = FolderVariables();
    ASSERT_EQ(vars.size(), 5u);
    const wchar_t* names[] = {L"%SystemRoot%", L"%APPDATA%", L"%USERPROFILE%", L"%ProgramFiles%", L"%WinDir%"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(vars[i].first, names[i]);
        EXPECT_TRUE(DirectoryExists(vars[i].second)) << vars[i].second;
        EXPECT_NE(vars[i].second.back(), L'\\');
    }
    EXPECT_EQ(vars[3].second, ProgramFiles());
    EXPECT_TRUE(EqualsNoCase(vars[0].second, WindowsFolder()));
    EXPECT_TRUE(EqualsNoCase(SystemDir(), SystemFolder()));
    EXPECT_TRUE(EqualsNoCase(WindowsDir(), WindowsFolder()));
    EXPECT_TRUE(FileExists(SystemDir() + L"\\MsiExec.exe"));

    const std::wstring temp = TempFolder();
    EXPECT_TRUE(DirectoryExists(temp));
    EXPECT_NE(temp.back(), L'\\');
    EXPECT_TRUE(DirectoryExists(DesktopFolder())) << DesktopFolder();
    EXPECT_EQ(SpecialFolder(CSIDL_PROGRAM_FILES), ProgramFiles());
    EXPECT_EQ(SpecialFolder(0x7FFF), L"");
}
