// Folder walks, file queries, deletion, shortcuts and version resources on real
// files in the prefix.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "core/helpers.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;
using kestrel::test::WriteTextFile;

namespace {

bool WriteSized(const std::wstring& path, size_t size) {
    CreateFolderTree(ExtractFileDir(path));
    std::string data(size, 'x');
    return WriteFileBytes(path, data.data(), data.size());
}

// root\a.txt (10), root\sub\b.txt (20), root\sub\deeper\c.bin (30), empty folder root\empty
struct SmallTree {
    TempDir dir;
    std::wstring root = dir / L"tree";
    SmallTree() {
        WriteSized(root + L"\\a.txt", 10);
        WriteSized(root + L"\\sub\\b.txt", 20);
        WriteSized(root + L"\\sub\\deeper\\c.bin", 30);
        CreateFolderTree(root + L"\\empty");
    }
};

std::map<std::wstring, uint64_t> AsMap(const std::vector<FolderEntry>& list) {
    std::map<std::wstring, uint64_t> m;
    for (const auto& e : list) m[e.path] = e.number;
    return m;
}

bool MakeShortcut(const std::wstring& link, const std::wstring& target) {
    IShellLinkW* shell = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shell))))
        return false;
    shell->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    bool ok = SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
              SUCCEEDED(file->Save(link.c_str(), TRUE));
    if (file) file->Release();
    shell->Release();
    return ok;
}

}  // namespace

TEST(FolderWalks, SizesAndStopFlag) {
    SmallTree t;
    EXPECT_EQ(FolderSize(t.root, nullptr, true), 60u);
    EXPECT_EQ(FolderSize(t.root + L"\\", nullptr, true), 60u);
    EXPECT_EQ(FolderSize(t.root, nullptr, false), 10u);
    EXPECT_EQ(FolderSize(L"", nullptr, true), 0u);
    EXPECT_EQ(FolderSize(t.root + L"\\absent", nullptr, true), 0u);
    StopFlag stop{true};
    EXPECT_EQ(FolderSize(t.root, &stop, true), 0u);
    EXPECT_FALSE(HasNoSubfolders(t.root));
    EXPECT_TRUE(HasNoSubfolders(t.root + L"\\empty"));
    EXPECT_TRUE(HasNoSubfolders(t.root + L"\\sub\\deeper"));
    EXPECT_TRUE(HasNoSubfolders(t.root + L"\\absent"));
}

TEST(FolderWalks, EnumerateModesAndAttachedCounts) {
    SmallTree t;
    const std::wstring r = t.root;
    {
        std::vector<FolderEntry> list{{r, 0}};
        EXPECT_EQ(EnumerateFolder(r, list, EnumerateMode::All, true, nullptr), 60u);
        const std::map<std::wstring, uint64_t> expected{
            {r, 3},                            // a.txt, sub, empty
            {r + L"\\a.txt", 10},
            {r + L"\\sub", 2},                 // b.txt, deeper
            {r + L"\\sub\\b.txt", 20},
            {r + L"\\sub\\deeper", 1},
            {r + L"\\sub\\deeper\\c.bin", 30},
            {r + L"\\empty", 0},
        };
        EXPECT_EQ(AsMap(list), expected);
        EXPECT_EQ(list.size(), expected.size());
    }
    {
        std::vector<FolderEntry> list{{r, 0}};
        EXPECT_EQ(EnumerateFolder(r, list, EnumerateMode::FoldersOnly, true, nullptr), 60u);
        const std::map<std::wstring, uint64_t> expected{
            {r, 3}, {r + L"\\sub", 2}, {r + L"\\sub\\deeper", 1}, {r + L"\\empty", 0}};
        EXPECT_EQ(AsMap(list), expected);
    }
    {
        // Files only: the caller's entry gets no count.
        std::vector<FolderEntry> list{{L"caller", 77}};
        EXPECT_EQ(EnumerateFolder(r, list, EnumerateMode::FilesOnly, true, nullptr), 60u);
        const std::map<std::wstring, uint64_t> expected{{L"caller", 77},
                                                        {r + L"\\a.txt", 10},
                                                        {r + L"\\sub\\b.txt", 20},
                                                        {r + L"\\sub\\deeper\\c.bin", 30}};
        EXPECT_EQ(AsMap(list), expected);
    }
    {
        // Not recursive, empty list to start with.
        std::vector<FolderEntry> list;
        EXPECT_EQ(EnumerateFolder(r, list, EnumerateMode::All, false, nullptr), 10u);
        EXPECT_EQ(list.size(), 3u);
        StopFlag stop{true};
        std::vector<FolderEntry> none;
        EXPECT_EQ(EnumerateFolder(r, none, EnumerateMode::All, true, &stop), 0u);
        EXPECT_TRUE(none.empty());
    }
}

// The walks are engine code: they report each entry to the host's callback and
// never take the host's window messages off its queue (the size thread runs them
// off the GUI thread, and a window decides itself when to pump).
TEST(FolderWalks, ReportEveryEntryAndLeaveTheThreadsMessagesQueued) {
    struct Walk {
        const char* name;
        std::function<void(const std::wstring& root, const WalkEntryCallback&)> run;
    };
    const Walk walks[] = {
        {"FolderSize", [](const std::wstring& r, const WalkEntryCallback& cb) { FolderSize(r, nullptr, true, cb); }},
        {"EnumerateFolder",
         [](const std::wstring& r, const WalkEntryCallback& cb) {
             std::vector<FolderEntry> list;
             EnumerateFolder(r, list, EnumerateMode::All, true, nullptr, cb);
         }},
        {"DeleteFolderTree", [](const std::wstring& r, const WalkEntryCallback& cb) { DeleteFolderTree(r, cb); }},
    };
    constexpr UINT kProbe = WM_APP + 41;
    for (const Walk& walk : walks) {
        SmallTree t;
        const std::wstring& r = t.root;
        const std::multiset<std::wstring> expected{r + L"\\a.txt",          r + L"\\sub",
                                                   r + L"\\sub\\b.txt",      r + L"\\sub\\deeper",
                                                   r + L"\\sub\\deeper\\c.bin", r + L"\\empty"};
        ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), kProbe, 7, 0)) << walk.name;
        std::multiset<std::wstring> seen;
        walk.run(r, [&](const std::wstring& entry) { seen.insert(entry); });
        EXPECT_EQ(seen, expected) << walk.name;
        MSG msg{};
        EXPECT_TRUE(::PeekMessageW(&msg, nullptr, kProbe, kProbe, PM_REMOVE)) << walk.name << " pumped the queue";
        EXPECT_EQ(msg.wParam, 7u) << walk.name;
    }
    // A host that stops the walk from its callback (an "abort" click) ends it at once.
    SmallTree t;
    StopFlag stop{false};
    int calls = 0;
    std::vector<FolderEntry> list;
    EnumerateFolder(t.root, list, EnumerateMode::All, true, &stop, [&](const std::wstring&) {
        ++calls;
        stop = true;
    });
    EXPECT_EQ(calls, 1);
}

TEST(FolderWalks, FindInFolderMatchModes) {
    SmallTree t;
    WriteSized(t.root + L"\\Setup.EXE", 1);
    struct Case {
        const wchar_t* text;
        FindMatch match;
        bool folders;
        const wchar_t* found;   // name below root, or "" for none
    };
    const Case cases[] = {
        {L".exe", FindMatch::Extension, false, L"Setup.EXE"},
        {L".bin", FindMatch::Extension, false, L""},          // only in a subfolder
        {L"SETUP.exe", FindMatch::ExactName, false, L"Setup.EXE"},
        {L"SUB", FindMatch::ExactName, true, L"sub"},
        {L"SUB", FindMatch::ExactName, false, L""},
        {L"mpt", FindMatch::Contains, true, L"empty"},
        {L"mpt", FindMatch::Contains, false, L""},
        {L"c.bin", FindMatch::ExactName, true, L""},
    };
    for (const Case& c : cases) {
        std::wstring expected = *c.found ? t.root + L"\\" + c.found : L"";
        EXPECT_EQ(FindInFolder(t.root, c.text, nullptr, c.match, c.folders), expected) << c.text;
    }
    StopFlag stop{true};
    EXPECT_EQ(FindInFolder(t.root, L".exe", &stop, FindMatch::Extension, false), L"");
}

TEST(Files, SizesTimesAndLocks) {
    TempDir dir;
    const std::wstring file = dir / L"data.bin";
    ASSERT_TRUE(WriteSized(file, 1234));
    EXPECT_EQ(FileSizeOf(file), 1234u);
    EXPECT_EQ(FileSizeOf(L""), 0u);
    EXPECT_EQ(FileSizeOf(dir / L"absent"), 0u);

    // A known write time comes back in local time.
    SYSTEMTIME utc{2021, 3, 0, 14, 12, 30, 0, 0};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
    {
        UniqueFile h(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        ASSERT_TRUE(h);
        ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &ft));
    }
    FILETIME local{};
    SYSTEMTIME localSt{};
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, &localSt);
    EXPECT_NEAR(FileModifiedTime(file), DateTimeFromSystemTime(localSt), 1e-6);
    EXPECT_NEAR(FileModifiedTime(dir / L"absent"), DateTimeNow(), 1.0 / 24 / 60);
}

// The lock test only looks: the attributes and the change time of the file stay
// as they were (a crash between clearing and restoring flags would lose them),
// and only another holder makes a file "locked". (A file we may not write was
// "locked" too before; Wine running as root enforces no such DACL, so that case
// cannot be shown here.)
TEST(Files, IsFileLockedOnlyLooks) {
    TempDir dir;
    enum Kind { Missing, Folder, File };
    struct Case {
        const char* name;
        Kind kind;
        std::wstring path;
        DWORD attributes;          // set before the test; 0: leave as created
        DWORD holdShare;           // share mode of a handle the test holds, or ~0u for none
        bool locked;
    };
    const Case cases[] = {
        {"missing", Missing, dir / L"absent.txt", 0, ~0u, false},
        {"folder", Folder, dir / L"folder", 0, ~0u, false},
        {"plain", File, dir / L"plain.txt", 0, ~0u, false},
        {"read-only hidden system", File, dir / L"flags.txt",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, ~0u, false},
        {"held with share mode 0", File, dir / L"held0.txt", 0, 0, true},
        {"held, others may read", File, dir / L"heldr.txt", 0, FILE_SHARE_READ, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Folder) ASSERT_TRUE(CreateFolderTree(c.path));
        if (c.kind == File) ASSERT_TRUE(WriteSized(c.path, 16));
        if (c.attributes) ASSERT_TRUE(SetFileAttributesW(c.path.c_str(), c.attributes));
        UniqueFile held;
        if (c.holdShare != ~0u) {
            held.reset(CreateFileW(c.path.c_str(), GENERIC_READ, c.holdShare, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
        }
        const DWORD attributesBefore = GetFileAttributesW(c.path.c_str());
        FILE_BASIC_INFO before{}, after{};
        auto changeTime = [&](FILE_BASIC_INFO& info) {
            UniqueFile h(CreateFileW(c.path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (h) GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info);
        };
        changeTime(before);
        Sleep(30);   // past the file system's time granularity, so a change would show

        EXPECT_EQ(IsFileLocked(c.path), c.locked);

        changeTime(after);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), attributesBefore);
        EXPECT_EQ(after.ChangeTime.QuadPart, before.ChangeTime.QuadPart);
        EXPECT_EQ(after.LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
        held.reset();
        if (c.attributes) SetFileAttributesW(c.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(Files, DeleteFolderTreeAndShellRemove) {
    SmallTree t;
    EXPECT_TRUE(DeleteFolderTree(t.root + L"\\"));
    EXPECT_FALSE(PathExists(t.root));
    EXPECT_TRUE(DeleteFolderTree(t.root));   // already gone
    EXPECT_TRUE(PathExists(t.dir.path()));

    // A file in use keeps its folder: reported as not deleted.
    SmallTree held;
    {
        UniqueFile h(CreateFileW((held.root + L"\\sub\\b.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
        ASSERT_TRUE(h);
        EXPECT_FALSE(DeleteFolderTree(held.root));
        EXPECT_TRUE(FileExists(held.root + L"\\sub\\b.txt"));
        EXPECT_FALSE(FileExists(held.root + L"\\a.txt"));
    }

    TempDir dir;
    const std::wstring a = dir / L"move me.txt";
    ASSERT_TRUE(WriteTextFile(a, L"content"));
    ASSERT_TRUE(CreateFolderTree(dir / L"target"));
    EXPECT_TRUE(ShellRemove(a, dir / L"target", false));
    EXPECT_FALSE(PathExists(a));
    EXPECT_TRUE(FileExists(dir / L"target\\move me.txt"));
    EXPECT_TRUE(ShellRemove(dir / L"target\\", L"", true));   // to the Recycle Bin
    EXPECT_FALSE(PathExists(dir / L"target"));
    EXPECT_FALSE(ShellRemove(L"", L"", true));
}

TEST(Files, ShortcutStates) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    TempDir dir;
    const std::wstring target = dir / L"prog\\app.exe";
    ASSERT_TRUE(WriteTextFile(target, L"MZ"));
    struct Case {
        std::wstring target;
        int state;
        std::wstring resolved;
    };
    const Case cases[] = {
        {target, 0, target},
        {dir / L"prog", 1, dir / L"prog"},
        {dir / L"prog\\gone.exe", -1, dir / L"prog\\gone.exe"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring link = dir / (L"case" + std::to_wstring(n++) + L".lnk");
        ASSERT_TRUE(MakeShortcut(link, c.target)) << c.target;
        ShortcutTarget r = ResolveShortcut(link);
        EXPECT_EQ(r.state, c.state) << c.target;
        EXPECT_TRUE(EqualsNoCase(r.target, c.resolved)) << r.target;
    }
    // Not a shortcut at all: nothing to resolve.
    ShortcutTarget none = ResolveShortcut(target);
    EXPECT_EQ(none.state, 2);
    EXPECT_TRUE(none.target.empty());
    CoUninitialize();
}

// A shortcut whose target moved (here into a backup set) stays broken: the
// resolve neither searches for the file nor rewrites the shortcut. Wine never
// searches or tracks links at all, so here this shows the result and the
// untouched file, not the flags that keep Windows from searching.
TEST(Files, MovedTargetStaysBrokenAndShortcutUntouched_WineNeverSearches) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        TempDir dir;
        const std::wstring target = dir / L"prog\\app.exe";
        const std::wstring moved = dir / L"Backups\\set 1\\prog\\app.exe";
        const std::wstring link = dir / L"App.lnk";
        ASSERT_TRUE(WriteTextFile(target, L"MZ"));
        ASSERT_TRUE(MakeShortcut(link, target));
        ASSERT_TRUE(CreateFolderTree(ExtractFileDir(moved)));
        ASSERT_TRUE(MoveFileW(target.c_str(), moved.c_str()));
        const auto before = ReadFileBytes(link);
        ASSERT_TRUE(before);

        const ShortcutTarget r = ResolveShortcut(link);
        EXPECT_EQ(r.state, -1);
        EXPECT_TRUE(EqualsNoCase(r.target, target)) << r.target;
        const auto after = ReadFileBytes(link);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, *before);
    }
    CoUninitialize();
}

TEST(Files, VersionResourcesOfWineDlls) {
    VersionInfo info;
    const std::wstring dll = SystemFolder() + L"\\kernel32.dll";
    ASSERT_TRUE(ReadVersionInfo(dll, L"CompanyName", info));
    EXPECT_EQ(info.CompanyName, L"Microsoft Corporation");
    EXPECT_EQ(info.Extra, info.CompanyName);
    EXPECT_FALSE(info.FileVersion.empty());
    EXPECT_FALSE(info.ProductName.empty());
    EXPECT_EQ(info.Fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_NE(info.Fixed.dwFileVersionMS, 0u);

    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"plain.txt", L"no resource"));
    EXPECT_FALSE(ReadVersionInfo(dir / L"plain.txt", L"", info));
    EXPECT_FALSE(ReadVersionInfo(dir / L"absent.dll", L"", info));
    EXPECT_TRUE(info.CompanyName.empty());
}

TEST(Files, SystemIconIndexOfAFolderAndAFile) {
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"x.kestrelunknown", L"x"));
    int folder = SystemIconIndex(dir.path());
    int file = SystemIconIndex(dir / L"x.kestrelunknown");
    EXPECT_GE(folder, 0);
    EXPECT_GE(file, 0);
    EXPECT_NE(folder, file);   // folders and unknown files have different icons
}
