// The path policy: every spelling of a path comes to one canonical form,
// containment is by whole components, and the protected folders of today's
// Windows (and what holds them) may never be removed.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;

namespace {

// The API returns the length without the terminator on success, the size it needs when the buffer
// is too small, and 0 on failure. The last two both come back as an empty string, so callers must
// check for empty before building on the result.
std::wstring ShortName(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// The shell allocates the string and the caller frees it, so the text is copied into the result
// first. A folder that can't be resolved gives an empty string.
std::wstring Known(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::wstring path;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw) path = raw;
    ::CoTaskMemFree(raw);
    return path;
}

}  // namespace

// Every spelling of a protected folder names the folder itself.
TEST(PathPolicy, EverySpellingOfAFolderHasOneCanonicalForm) {
    const std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    const std::wstring programData = SpecialFolder(CSIDL_COMMON_APPDATA);
    ASSERT_FALSE(programFiles.empty());
    const std::wstring shortProgramFiles = ShortName(programFiles), shortProgramData = ShortName(programData);
    // Wine hashes short names: ask for them instead of guessing.
    ASSERT_FALSE(shortProgramFiles.empty());
    // On a volume without short names the API may hand back the long path. The short-name cases
    // below would then pass without any expansion taking place.
    ASSERT_NE(UpperAscii(shortProgramFiles), UpperAscii(programFiles));

    struct Case {
        std::wstring spelling;
        std::wstring expected;
    };
    // Trailing dots and spaces are dropped by Win32, and "::$INDEX_ALLOCATION" is NTFS's explicit
    // name for a directory's own stream, so those rows still mean the folder. "nothing here"
    // doesn't exist, so ".." has to fold by text alone. In the "Not There Yet" row only the short
    // first part exists on disk: it must be expanded while the missing tail is kept as written.
    const Case cases[] = {
        {programFiles, programFiles},
        {L"\\\\?\\" + programFiles, programFiles},
        {L"\\\\.\\" + programFiles, programFiles},
        {L"\\??\\" + programFiles, programFiles},
        {programFiles + L"\\", programFiles},
        {programFiles + L"\\\\", programFiles},
        {programFiles + L".", programFiles},
        {programFiles + L". .", programFiles},
        {programFiles + L"\\.", programFiles},
        {programFiles + L"\\Common Files\\..", programFiles},
        {programFiles + L"\\nothing here\\..\\.\\", programFiles},
        {ReplaceChar(programFiles, L'\\', L'/'), programFiles},
        {UpperAscii(programFiles), programFiles},
        {programFiles + L"::$INDEX_ALLOCATION", programFiles},
        {shortProgramFiles, programFiles},
        {L"\\\\?\\" + shortProgramFiles + L"\\", programFiles},
        {shortProgramData, programData},
        {shortProgramFiles + L"\\Not There Yet\\x.exe", programFiles + L"\\Not There Yet\\x.exe"},
        {L"c:\\", L"C:\\"},
        {L"C:", L"C:\\"},
        {L"\\\\?\\C:\\", L"C:\\"},
    };
    for (const Case& c : cases) {
        // The upper-cased and "c:\" rows pass only because the comparison ignores case; the
        // canonical form itself need not match the expected letters.
        const std::wstring canonical = CanonicalPath(c.spelling);
        EXPECT_TRUE(CanonicalEquals(canonical, c.expected))
            << WideToUtf8(c.spelling) << " -> " << WideToUtf8(canonical);
        // A backup list records the long name, with the drive letter upper-cased.
        if (c.expected.size() > 3) EXPECT_EQ(canonical.find(L'~'), std::wstring::npos) << WideToUtf8(canonical);
        // "C:\" is exactly three characters and must keep its separator, since "C:" alone means
        // the current folder on that drive. The length test exempts the drive roots.
        if (c.expected.size() > 3) EXPECT_NE(canonical.back(), L'\\') << WideToUtf8(canonical) << " keeps a separator";
    }
    // Relative paths are resolved against the current folder.
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    // "sub" need not exist: it folds away against "..", leaving file.txt directly in the current
    // folder.
    EXPECT_TRUE(CanonicalEquals(CanonicalPath(L"sub\\..\\file.txt"), IncludeTrailingBackslash(current) + L"file.txt"));
}

TEST(PathPolicy, ContainmentIsByWholeComponents) {
    struct Case {
        const wchar_t* parent;
        const wchar_t* child;
        bool within;
    };
    // A bare prefix test would accept "C:\Apps\Foobar" for "C:\Apps\Foo"; what follows the parent
    // must be a separator or the end of the path. A folder counts as within itself. "C:\" already
    // ends in its separator, so it must not be asked for a second one.
    const Case cases[] = {
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo", true},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo\\a.exe", true},
        {L"C:\\Apps\\Foo\\", L"C:\\apps\\foo\\Sub\\b", true},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foobar", false},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo Pro\\a.exe", false},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo;x", false},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo.old", false},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo2", false},
        {L"C:\\Apps\\Foo", L"C:\\Apps", false},
        {L"C:\\", L"C:\\Apps", true},
        {L"C:\\", L"D:\\Apps", false},
        {L"\\\\?\\C:\\Apps\\Foo", L"C:/Apps/Foo/x", true},
        {L"C:\\Apps\\Foo\\..\\Bar", L"C:\\Apps\\Bar\\x", true},
        {L"C:\\Apps\\Foo", L"C:\\Apps\\Foo\\..\\Bar", false},
    };
    // Both arguments go in as spelled, so PathWithin has to normalise them itself. The last row
    // begins with the parent's text but resolves to "C:\Apps\Bar", which lies outside.
    for (const Case& c : cases)
        EXPECT_EQ(PathWithin(c.parent, c.child), c.within) << WideToUtf8(c.parent) << " / " << WideToUtf8(c.child);
}

TEST(PathPolicy, OnlyFullDrivePathsPassAsRestorePaths) {
    struct Case {
        const wchar_t* path;
        bool ok;
    };
    // Here the spelling itself is judged, not what it resolves to: "C:/Foo/a.txt" fails although
    // the containment test accepts forward slashes. "\Foo\a.txt" depends on the current drive and
    // "C:Foo\a.txt" on that drive's current folder, so neither is complete. A colon after the
    // drive's own would name a stream, and an empty component fails like a dotted one.
    const Case cases[] = {
        {L"C:\\Program Files\\Foo\\a.txt", true},
        {L"D:\\x", true},
        {L"C:\\", true},
        {L"a.txt", false},
        {L"Foo\\a.txt", false},
        {L"\\Foo\\a.txt", false},
        {L"C:Foo\\a.txt", false},
        {L"C:\\Foo\\..\\..\\Windows\\x", false},
        {L"C:\\Foo\\.\\x", false},
        {L"\\\\server\\share\\x", false},
        {L"\\\\?\\C:\\x", false},
        {L"C:\\Foo\\a.txt:stream", false},
        {L"C:\\Foo\\\\a.txt", false},
        {L"C:/Foo/a.txt", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAbsoluteDrivePath(c.path), c.ok) << WideToUtf8(c.path);
}

// The folders of today's Windows that hold the system or the user's data, in
// any spelling, and everything that holds them, are never removable; their
// programs' subfolders are.
TEST(PathPolicy, TodaysKnownFoldersAreProtected) {
    const PathPolicy& policy = PathPolicy::System();
    struct Case {
        std::wstring path;
        FolderClass cls;
    };
    // The class is the one expected of the entry found for the folder itself. The parent of the
    // profile is listed too, because it holds the other users' profiles.
    std::vector<Case> cases = {
        {WindowsFolder(), FolderClass::System},
        {SystemFolder(), FolderClass::System},
        {SpecialFolder(CSIDL_PROGRAM_FILES), FolderClass::Special},
        {SpecialFolder(CSIDL_PROGRAM_FILESX86), FolderClass::Special},
        {SpecialFolder(CSIDL_PROGRAM_FILES_COMMON), FolderClass::Special},
        {SpecialFolder(CSIDL_COMMON_APPDATA), FolderClass::Special},
        {SpecialFolder(CSIDL_PROFILE), FolderClass::Special},
        {ExtractFileDir(SpecialFolder(CSIDL_PROFILE)), FolderClass::Special},
        {SpecialFolder(CSIDL_APPDATA), FolderClass::Special},
        {SpecialFolder(CSIDL_LOCAL_APPDATA), FolderClass::Special},
        {SpecialFolder(CSIDL_COMMON_STARTMENU), FolderClass::Special},
        {Known(FOLDERID_Downloads), FolderClass::Data},
        {Known(FOLDERID_Pictures), FolderClass::Data},
        {Known(FOLDERID_Music), FolderClass::Data},
        {Known(FOLDERID_Videos), FolderClass::Data},
        {Known(FOLDERID_Favorites), FolderClass::Data},
        {Known(FOLDERID_Templates), FolderClass::Data},
        {Known(FOLDERID_PublicDocuments), FolderClass::Data},
        {SpecialFolder(CSIDL_DESKTOPDIRECTORY), FolderClass::Data},
        {SpecialFolder(CSIDL_PERSONAL), FolderClass::Data},
    };
    for (const Case& c : cases) {
        // An unresolved folder would turn the checks below into checks of a bare prefix, so it
        // stops the test.
        ASSERT_FALSE(c.path.empty());
        const std::wstring canonical = CanonicalPath(c.path);
        // IsOrHolds looks downwards, for a protected folder at or below the path. Containing, used
        // further on, looks upwards for the one the path lies in. For a protected folder itself
        // both must find something.
        const ProtectedFolder* hit = policy.IsOrHolds(canonical);
        ASSERT_NE(hit, nullptr) << WideToUtf8(c.path);
        EXPECT_FALSE(policy.MayRemove(canonical)) << WideToUtf8(c.path);
        // A device prefix and a trailing separator must not make a protected folder removable.
        EXPECT_FALSE(policy.MayRemove(CanonicalPath(L"\\\\?\\" + c.path + L"\\"))) << WideToUtf8(c.path);
        const ProtectedFolder* own = policy.Containing(canonical);
        ASSERT_NE(own, nullptr) << WideToUtf8(c.path);
        // Downloads normally lies inside the profile, which is Special, yet Data is expected.
        // Containing must therefore answer with the folder's own entry and not that of a protected
        // folder further out.
        EXPECT_EQ(own->cls, c.cls) << WideToUtf8(c.path);
        // Anything above a protected folder holds it; a drive root holds all.
        EXPECT_FALSE(policy.MayRemove(CanonicalPath(c.path.substr(0, 3)))) << WideToUtf8(c.path);
    }
    // This path lies in a protected folder but neither is one nor holds one, which is what makes
    // it removable. It need not exist.
    const std::wstring program = CanonicalPath(SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Some Program");
    EXPECT_TRUE(policy.MayRemove(program));
    EXPECT_FALSE(policy.InWindowsTree(program));
    EXPECT_TRUE(policy.InWindowsTree(CanonicalPath(SystemFolder() + L"\\drivers\\x.sys")));
    // Data folders cover their contents at depth, here three levels down, while Program Files,
    // being Special, doesn't make its contents data.
    EXPECT_TRUE(policy.InDataFolder(CanonicalPath(Known(FOLDERID_Downloads) + L"\\a\\b\\setup.exe")));
    EXPECT_FALSE(policy.InDataFolder(program));
}
