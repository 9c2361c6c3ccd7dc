// Which folders a pick leads to: targets, the protected-location refusals, the
// shortcut rules, and a cancelled scan. Real folders and shortcuts in the
// test's prefix.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <memory>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "shortcuts.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::MakeShortcut;

namespace {

bool Touch(const std::wstring& path, const std::string& text = "x") {
    CreateFolderTree(ExtractFileDir(path));
    return WriteFileBytes(path, text.data(), text.size());
}

std::unique_ptr<TAIScanTask> RunScan(const std::wstring& path, TScanCallback callback = {}) {
    auto task = std::make_unique<TAIScanTask>();
    task->TargetPath = path;
    task->ProgramName = ProgramNameOfPath(path);
    if (!callback) callback = [](TBasicScanTask&) { return true; };
    task->Check(callback);
    task->Scan(callback);
    return task;
}

bool Listed(const TAIScanTask& task, const std::wstring& path) {
    for (const tAG_RegData* item : task.FileItems)
        if (EqualsNoCase(item->Paths[0], path)) return true;
    return false;
}

class Targets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        InitPathTables();
    }
    void SetUp() override {
        programFiles_ = SpecialFolder(CSIDL_PROGRAM_FILES);
        foo_ = programFiles_ + L"\\KTFoo";
        ASSERT_TRUE(Touch(foo_ + L"\\foo.exe"));
        ASSERT_TRUE(Touch(foo_ + L"\\Help\\manual.txt"));
        ASSERT_TRUE(Touch(foo_ + L"\\data\\a.dat", "abc"));
    }
    void TearDown() override {
        DeleteFolderTree(foo_);
        for (const auto& p : cleanup_) {
            if (DirectoryExists(p)) DeleteFolderTree(p);
            else ::DeleteFileW(p.c_str());
        }
    }
    std::wstring programFiles_, foo_;
    std::vector<std::wstring> cleanup_;
};

}  // namespace

TEST_F(Targets, APickedFileLeadsToItsFolderAndThePickedFolderIsListedFirst) {
    auto byFile = RunScan(foo_ + L"\\foo.exe");
    ASSERT_EQ(byFile->TargetLocations, std::vector<std::wstring>{foo_});
    ASSERT_FALSE(byFile->FileItems.empty());
    EXPECT_EQ(byFile->FileItems[0]->Paths[0], foo_);
    EXPECT_EQ(byFile->FileItems[0]->Kind, L"Folder (Target location)");
    EXPECT_EQ(byFile->FileItems[0]->Size, 0);
    for (const tAG_RegData* item : byFile->FileItems) {
        EXPECT_EQ(item->Kind.find(L"(Start Menu)"), std::wstring::npos) << WideToUtf8(item->Paths[0]);
    }
    EXPECT_TRUE(Listed(*byFile, foo_ + L"\\foo.exe"));
    // Bytes of the three files plus, as the folder listing counts them, the one
    // entry each of the two subfolders holds.
    EXPECT_EQ(byFile->FoundSize, 1 + 1 + 3 + 1 + 1);

    auto byFolder = RunScan(foo_);
    ASSERT_EQ(byFolder->TargetLocations, std::vector<std::wstring>{foo_});
    EXPECT_EQ(byFolder->FileItems[0]->Paths[0], foo_);
    EXPECT_EQ(byFolder->FileItems[0]->Kind, L"Folder (Start Menu)");
    for (const tAG_RegData* item : byFolder->FileItems)
        EXPECT_NE(item->Kind, L"Folder (Target location)");
    EXPECT_EQ(byFolder->FileItems.size(), 6u);   // the folder, foo.exe, Help, manual.txt, data, a.dat

    // A trailing separator names the same folder: the same six items, each once.
    auto withSeparator = RunScan(foo_ + L"\\");
    EXPECT_EQ(withSeparator->TargetLocations, std::vector<std::wstring>{foo_});
    EXPECT_EQ(withSeparator->FileItems.size(), 6u);
}

// A pick that is, or holds, a protected folder or a whole drive finds nothing at
// all; not even a shortcut inside it leads anywhere.
TEST_F(Targets, ProtectedPicksAreRefusedAndFindNothing) {
    const std::wstring desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
    const std::wstring onDesktop = desktop + L"\\KTFoo.lnk";
    ASSERT_TRUE(MakeShortcut(onDesktop, foo_ + L"\\foo.exe"));
    cleanup_.push_back(onDesktop);
    const std::wstring profile = SpecialFolder(CSIDL_PROFILE);
    struct Case {
        std::wstring path;
        uint8_t code;
    };
    const Case cases[] = {
        {L"C:\\", kAISystemFolder},
        {WindowsFolder(), kAISystemFolder},
        {SystemFolder(), kAISystemFolder},
        {programFiles_, kAISpecialFolder},
        {SpecialFolder(CSIDL_PROGRAM_FILESX86), kAISpecialFolder},
        {profile, kAISpecialFolder},
        {ExtractFileDir(profile), kAISpecialFolder},
        {SpecialFolder(CSIDL_APPDATA), kAISpecialFolder},
        {SpecialFolder(CSIDL_COMMON_PROGRAMS), kAISpecialFolder},
        {desktop, kAIDataFolder},
        {SpecialFolder(CSIDL_PERSONAL), kAIDataFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        ASSERT_TRUE(DirectoryExists(c.path));
        auto task = RunScan(c.path);
        EXPECT_EQ(task->Classification, c.code);
        EXPECT_TRUE(task->SelectionRefused);
        EXPECT_TRUE(task->TargetLocations.empty());
        EXPECT_TRUE(task->FileItems.empty());
        EXPECT_TRUE(task->RegistryItems.empty());
        // Nothing to delete: no backup folder appears either.
        test::TempDir backup;
        task->BackupDir = backup.path() + L"\\sets\\";
        task->Delete([](TBasicScanTask&) { return true; }, -1);
        EXPECT_FALSE(DirectoryExists(backup.path() + L"\\sets"));
    }
    EXPECT_TRUE(FileExists(onDesktop));
    EXPECT_TRUE(FileExists(foo_ + L"\\foo.exe"));
}

// A file in the Windows folder is its own target; the Start Menu search is
// skipped, so a shortcut to it elsewhere stays out of the list.
TEST_F(Targets, AFileInTheWindowsFolderIsItsOwnTarget) {
    const std::wstring notepad = WindowsFolder() + L"\\notepad.exe";
    ASSERT_TRUE(FileExists(notepad));
    const std::wstring lnk = SpecialFolder(CSIDL_PROGRAMS) + L"\\KT Notepad.lnk";
    ASSERT_TRUE(MakeShortcut(lnk, notepad));
    cleanup_.push_back(lnk);
    auto task = RunScan(notepad);
    EXPECT_EQ(task->Classification, kAISystemFolder);
    EXPECT_FALSE(task->SelectionRefused);
    EXPECT_EQ(task->TargetLocations, std::vector<std::wstring>{notepad});
    ASSERT_EQ(task->FileItems.size(), 1u);
    EXPECT_EQ(task->FileItems[0]->Paths[0], notepad);
    EXPECT_FALSE(Listed(*task, lnk));

    // A file at a drive's root is its own target too, not the drive.
    const std::wstring atRoot = L"C:\\kt-setup.exe";
    ASSERT_TRUE(Touch(atRoot));
    cleanup_.push_back(atRoot);
    auto root = RunScan(atRoot);
    EXPECT_EQ(root->TargetLocations, std::vector<std::wstring>{atRoot});
    ASSERT_EQ(root->FileItems.size(), 1u);
    EXPECT_EQ(root->FileItems[0]->Paths[0], atRoot);
}

// A program group: its shortcuts lead to their folders (covered by prefix),
// but never into a protected folder, onto a network drive or to an address.
TEST_F(Targets, ProgramGroupShortcutsChooseTheTargets) {
    const std::wstring group = SpecialFolder(CSIDL_PROGRAMS) + L"\\KT Group";
    cleanup_.push_back(group);
    ASSERT_TRUE(MakeShortcut(group + L"\\Foo.lnk", foo_ + L"\\foo.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Manual.lnk", foo_ + L"\\Help\\manual.txt"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Uninstall.lnk", SystemFolder() + L"\\msiexec.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Share.lnk", L"\\\\server\\share\\tool.exe"));
    auto task = RunScan(group);
    EXPECT_FALSE(task->SelectionRefused);
    ASSERT_EQ(task->TargetLocations.size(), 2u);
    EXPECT_EQ(task->TargetLocations[0], group);
    EXPECT_EQ(task->TargetLocations[1], foo_);
    // The msiexec shortcut counts as a system hit but makes nothing a target.
    EXPECT_EQ(task->Classification, kAISystemFolder);
    EXPECT_FALSE(Listed(*task, SystemFolder() + L"\\msiexec.exe"));
    EXPECT_TRUE(Listed(*task, group + L"\\Share.lnk"));   // listed as part of the picked group
    EXPECT_TRUE(Listed(*task, foo_ + L"\\data\\a.dat"));
}

// The Start Menu phase of a picked exe finds the group's shortcuts into its
// folder, also into a subfolder, and the group itself when nothing else is in it.
TEST_F(Targets, StartMenuShortcutsOfAPickedFileAndTheirGroup) {
    const std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KT Foo";
    const std::wstring mixed = SpecialFolder(CSIDL_PROGRAMS) + L"\\KT Mixed";
    cleanup_.push_back(group);
    cleanup_.push_back(mixed);
    ASSERT_TRUE(MakeShortcut(group + L"\\Foo.lnk", foo_ + L"\\foo.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Manual.lnk", foo_ + L"\\Help\\manual.txt"));
    ASSERT_TRUE(MakeShortcut(mixed + L"\\Foo.lnk", foo_ + L"\\foo.exe"));
    ASSERT_TRUE(MakeShortcut(mixed + L"\\Other.lnk", WindowsFolder() + L"\\notepad.exe"));
    const std::wstring desktopLnk = SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\KT Foo.lnk";
    ASSERT_TRUE(MakeShortcut(desktopLnk, foo_ + L"\\foo.exe"));
    cleanup_.push_back(desktopLnk);

    auto task = RunScan(foo_ + L"\\foo.exe");
    EXPECT_TRUE(Listed(*task, group + L"\\Foo.lnk"));
    EXPECT_TRUE(Listed(*task, group + L"\\Manual.lnk"));
    EXPECT_TRUE(Listed(*task, group));
    EXPECT_TRUE(Listed(*task, mixed + L"\\Foo.lnk"));
    EXPECT_FALSE(Listed(*task, mixed));                     // holds another program's shortcut
    EXPECT_FALSE(Listed(*task, mixed + L"\\Other.lnk"));
    bool desktopFound = false;
    for (const tAG_RegData* item : task->FileItems)
        if (EqualsNoCase(item->Paths[0], desktopLnk)) {
            desktopFound = true;
            EXPECT_EQ(item->Kind, L"Shortcut (DeskTop)");
            EXPECT_EQ(item->Size, 0);
        }
    EXPECT_TRUE(desktopFound);
}

TEST_F(Targets, CancellingInTheTargetPhaseLeavesNoResults) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Touch(foo_ + L"\\many\\f" + std::to_wstring(i) + L".txt"));
    const uint32_t saved = ScanReportInterval;
    ScanReportInterval = 0;   // every report reaches the callback
    int reportsInTarget = 0;
    auto task = RunScan(foo_ + L"\\foo.exe", [&](TBasicScanTask& t) {
        if (t.Interaction == kAIScanItem && t.CurrentText && StartsWithNoCase(t.CurrentText, foo_ + L"\\many\\")) {
            if (++reportsInTarget == 5) t.Cancelled = true;
        }
        return true;
    });
    ScanReportInterval = saved;
    EXPECT_EQ(reportsInTarget, 6);   // the cancel shows at the next report, which ends the scan
    EXPECT_TRUE(task->Cancelled);
    EXPECT_TRUE(task->FileItems.empty());
    EXPECT_TRUE(task->RegistryItems.empty());
    EXPECT_FALSE(task->Running);
    EXPECT_FALSE(task->Busy);
}

TEST_F(Targets, AHostThatSaysStopGetsNoScan) {
    int finals = 0;
    auto task = std::make_unique<TAIScanTask>();
    task->TargetPath = foo_;
    task->ProgramName = L"KTFoo";
    EXPECT_FALSE(task->Check([](TBasicScanTask&) { return false; }));
    EXPECT_EQ(task->Interaction, kAIStop);
    task->Scan([&](TBasicScanTask& t) {
        if (t.Interaction == kAIScanDone) ++finals;
        return false;
    });
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(task->FileItems.empty());
    EXPECT_FALSE(task->Busy);
}
