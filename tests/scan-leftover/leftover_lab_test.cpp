// The leftover scan on a real program: Leftover Lab installed by its real
// installer, first scanned while installed (its uninstall entry is found and
// offered), then after its careless uninstaller, when every trace it left must
// be listed.
#include <gtest/gtest.h>

#include <memory>

#include "lab_fixture.h"
#include "platform/text.h"
#include "scan/leftover.h"

using namespace kestrel;
namespace lab = kestrel::test::lab;

namespace {

// Check and Scan on one task with the program name given by the caller. Pass questions to learn
// how often the scan asked its host whether to go on; null skips the counting.
std::unique_ptr<TAIScanTask> RunScan(const std::wstring& path, const std::wstring& name, int* questions = nullptr) {
    auto task = std::make_unique<TAIScanTask>();
    task->TargetPath = path;
    task->ProgramName = name;
    TScanCallback goOn = [questions](TBasicScanTask& t) {
        // The callback is also used for other notices, so only calls whose Interaction is at most
        // kAIGoOn are counted.
        if (questions && t.Interaction <= kAIGoOn) ++*questions;
        return true;
    };
    task->Check(goOn);
    task->Scan(goOn);
    return task;
}

// Matches the first path of an item as a whole, ignoring case, and gives null when nothing fits.
// The result points at an item in the task's list, so it is to be used only while the task is
// there.
const tAG_RegData* FindFile(const TAIScanTask& task, const std::wstring& path) {
    for (const tAG_RegData* item : task.FileItems)
        if (EqualsNoCase(item->Paths.front(), path)) return item;
    return nullptr;
}

// A value of "-" asks for an item that takes the whole key; other texts ask for a single value of
// that name and don't match a whole-key entry. An item can have several entries, so each is tried
// with its own root, path and flag.
const tAG_RegData* FindRegistry(const TAIScanTask& task, HKEY root, const std::wstring& path, const std::wstring& value) {
    for (const tAG_RegData* item : task.RegistryItems)
        for (size_t i = 0; i < item->EntryCount(); ++i)
            if (item->Roots[i] == root && EqualsNoCase(item->Paths[i], path) &&
                (value == L"-" ? item->IsKey[i] : (!item->IsKey[i] && EqualsNoCase(item->ValueNames[i], value))))
                return item;
    return nullptr;
}

// The tests share one installation and build on each other: the first needs the program present,
// the second uninstalls it, and the later one works with what is left. Reordering them or running
// one alone changes what it sees.
class LeftoverLab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitPathTables();
        installed_ = lab::Install();
    }
    // Static because gtest makes a new fixture object for each test. A failed installation is only
    // remembered here, and each test asserts on it, so the failure is reported where it matters.
    static bool installed_;
};
bool LeftoverLab::installed_ = false;

}  // namespace

// Runs first (declaration order): the program is still installed.
TEST_F(LeftoverLab, WhileInstalledTheUninstallEntryIsFoundAndOfferedToTheHost) {
    ASSERT_TRUE(installed_) << "installing Leftover Lab failed (build kestrel_test_inputs)";
    std::wstring captionSeen;
    auto task = std::make_unique<TAIScanTask>();
    task->TargetPath = lab::Folder() + L"\\LeftoverLab.exe";
    task->ProgramName = L"LeftoverLab";
    ASSERT_TRUE(task->Check([&](TBasicScanTask& t) {
        // Keeps the text shown at the moment the uninstall entry is offered, as CurrentText may
        // change with later calls.
        if (t.Interaction == kAIUninstallEntry) captionSeen = t.CurrentText;
        return true;
    }));
    EXPECT_EQ(task->Classification, kAIUninstallEntry);
    // The command comes through with its quotes, as it stands in the registry.
    EXPECT_EQ(captionSeen, L"\"" + lab::Folder() + L"\\uninst.exe\"");
    EXPECT_EQ(task->UninstallEntryCount, 1);
    ASSERT_EQ(task->TargetLocations.size(), 1u);
    // The pick was the exe, but the target is the folder that holds it.
    EXPECT_EQ(task->TargetLocations[0], lab::Folder());
    // The picked exe lies directly in its target: listed by the target phase.
    task->Scan([](TBasicScanTask&) { return true; });
    ASSERT_FALSE(task->FileItems.empty());
    EXPECT_EQ(task->FileItems[0]->Paths[0], lab::Folder());
    EXPECT_EQ(task->FileItems[0]->Kind, L"Folder (Target location)");
    const tAG_RegData* exe = FindFile(*task, lab::Folder() + L"\\LeftoverLab.exe");
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(exe->Kind, L"Accessorial Document");
    // For a file, Size is its length in bytes on disk.
    EXPECT_EQ(static_cast<uint64_t>(exe->Size), FileSizeOf(lab::Folder() + L"\\LeftoverLab.exe"));
    const tAG_RegData* entry = FindRegistry(*task, HKEY_LOCAL_MACHINE, lab::kUninstallKey, L"-");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Kind, L"Uninstall Entry");
}

// Uninstalls the program for real, so the tests after this one find only the leftovers.
TEST_F(LeftoverLab, AfterItsUninstallerEveryTraceIsFound) {
    ASSERT_TRUE(installed_);
    ASSERT_TRUE(lab::Uninstall());
    int questions = 0;
    auto task = RunScan(lab::Folder(), L"Leftover Lab", &questions);
    // With the uninstall entry gone there is nothing to offer, and the plain question whether to
    // go on is put exactly once.
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(task->Classification, kAIGoOn);
    EXPECT_FALSE(task->Cancelled);

    const std::wstring dir = lab::Folder(), group = lab::Group();
    struct FileCase {
        std::wstring path;
        const wchar_t* kind;
    };
    // The kind tells which search listed the item. Here the program folder and its contents bear
    // "(Start Menu)", while in the other two tests the folder is a "Folder (Target location)" and
    // its files carry no suffix.
    const FileCase files[] = {
        {dir, L"Folder (Start Menu)"},
        {dir + L"\\lab.ini", L"Accessorial Document (Start Menu)"},
        {dir + L"\\bin", L"Folder (Start Menu)"},
        {dir + L"\\bin\\LabCore.dll", L"Accessorial Document (Start Menu)"},
        {dir + L"\\bin\\plugins\\LabPlugin.dll", L"Accessorial Document (Start Menu)"},
        {dir + L"\\service\\LabService.exe", L"Accessorial Document (Start Menu)"},
        {dir + L"\\data\\samples\\first.lablog", L"Accessorial Document (Start Menu)"},
        {dir + L"\\data\\samples\\second.lablog", L"Accessorial Document (Start Menu)"},
        {dir + L"\\data\\templates\\default.labtpl", L"Accessorial Document (Start Menu)"},
        {dir + L"\\help\\LeftoverLab.chm", L"Accessorial Document (Start Menu)"},
        // Shortcuts whose program the uninstaller already deleted, one into a subfolder.
        {group + L"\\Leftover Lab.lnk", L"Shortcut (Start Menu)"},
        {group + L"\\Uninstall Leftover Lab.lnk", L"Shortcut (Start Menu)"},
        {group + L"\\Lab Help.lnk", L"Shortcut (Start Menu)"},
        {group, L"Folder (Start Menu)"},
        {lab::DesktopShortcut(), L"Shortcut (All User's DeskTop)"},
    };
    for (const FileCase& c : files) {
        const tAG_RegData* item = FindFile(*task, c.path);
        ASSERT_NE(item, nullptr) << "not found: " << WideToUtf8(c.path);
        EXPECT_EQ(item->Kind, c.kind) << WideToUtf8(c.path);
        // Files share the item type with registry entries, so a file item has a single entry with
        // a null root and no key flag.
        EXPECT_EQ(item->EntryCount(), 1u);
        EXPECT_EQ(item->Roots[0], nullptr);
        EXPECT_FALSE(item->IsKey[0]);
    }
    EXPECT_EQ(FindFile(*task, dir + L"\\lab.ini")->Size, 26);
    // For a folder, Size counts its direct entries. LabPlugin.dll lies inside plugins and is not
    // counted.
    EXPECT_EQ(FindFile(*task, dir + L"\\bin")->Size, 2);   // LabCore.dll and plugins
    // The group folder comes after the shortcuts it holds.
    size_t groupAt = 0, shortcutAt = 0;
    for (size_t i = 0; i < task->FileItems.size(); ++i) {
        if (EqualsNoCase(task->FileItems[i]->Paths[0], group)) groupAt = i;
        if (EqualsNoCase(task->FileItems[i]->Paths[0], group + L"\\Lab Help.lnk")) shortcutAt = i;
    }
    // Whoever works through the list in order meets the shortcuts before the folder that holds
    // them.
    EXPECT_GT(groupAt, shortcutAt);
    // 16 for the program folder and all below it, 4 for the group with its three shortcuts, 1 for
    // the desktop shortcut. The table above names ten of the 16; the rest are the subfolders
    // plugins, service, data, samples, templates and help.
    EXPECT_EQ(task->FileItems.size(), 16u + 4u + 1u);

    const HKEY lm = HKEY_LOCAL_MACHINE, cu = HKEY_CURRENT_USER;
    const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    struct RegCase {
        const wchar_t* kind;
        HKEY root;
        std::wstring path;
        std::wstring value;   // "-" = the whole key
        // Empty for a whole key. For a single value it is the text that shows where the value
        // leads, such as the full command line of a Run entry.
        std::wstring caption;
    };
    const RegCase keys[] = {
        {L"Service / Driver", lm, L"SYSTEM\\CurrentControlSet\\Services\\LeftoverLabSvc", L"-", L""},
        {L"File Type", lm, L"SOFTWARE\\Classes\\.lablog", L"-", L""},
        {L"File Type", lm, L"SOFTWARE\\Classes\\LeftoverLab.Log", L"-", L""},
        // Found through its open command alone (it has no icon).
        {L"File Type", lm, L"SOFTWARE\\Classes\\.labtpl", L"-", L""},
        {L"File Type", lm, L"SOFTWARE\\Classes\\LeftoverLab.Template", L"-", L""},
        {L"Dll, Com/ActiveX ID", lm, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + lab::kClsid, L"-", L""},
        {L"Dll/Com/ActiveX ID", lm, std::wstring(L"SOFTWARE\\Classes\\TypeLib\\") + lab::kTypeLib, L"-", L""},
        {L"Help Entries", lm, L"SOFTWARE\\Microsoft\\Windows\\Help", L"LeftoverLab.chm", dir + L"\\help\\"},
        {L"Help Entries", lm, L"SOFTWARE\\Microsoft\\Windows\\Html Help", L"LeftoverLab.chm", dir + L"\\help\\LeftoverLab.chm"},
        {L"Dll Entry", lm, cv + L"\\SharedDLLs", dir + L"\\bin\\LabCore.dll", dir + L"\\bin\\LabCore.dll"},
        {L"Application Path", lm, cv + L"\\App Paths\\LeftoverLab.exe", L"-", L""},
        {L"Application Path", lm, L"Software\\classes\\Applications\\LeftoverLab.exe", L"-", L""},
        {L"Run Location", lm, cv + L"\\Run", L"Leftover Lab Agent", L"\"" + dir + L"\\LeftoverLab.exe\" /agent"},
        // Matched through its variable form.
        {L"Run Location", cu, cv + L"\\Run", L"LeftoverLabTray", L"%ProgramFiles%\\Leftover Lab\\LeftoverLab.exe /tray"},
        {L"Software Entry", cu, L"SOFTWARE\\Leftover Lab", L"-", L""},
        {L"Software Entry", lm, L"SOFTWARE\\Leftover Lab", L"-", L""},
    };
    for (const RegCase& c : keys) {
        const tAG_RegData* item = FindRegistry(*task, c.root, c.path, c.value);
        ASSERT_NE(item, nullptr) << "not found: " << WideToUtf8(c.path) << " [" << WideToUtf8(c.value) << "]";
        EXPECT_EQ(item->Kind, c.kind) << WideToUtf8(c.path);
        EXPECT_EQ(item->Caption, c.caption) << WideToUtf8(c.path);
    }
    // Makes the table complete in both directions: the loop finds missing items and this finds
    // extra ones. A new registry trace in the installer therefore needs a row here.
    EXPECT_EQ(task->RegistryItems.size(), std::size(keys));
    // The two items of one file type come in order: the extension, then its class.
    for (size_t i = 0; i + 1 < task->RegistryItems.size(); ++i)
        if (EqualsNoCase(task->RegistryItems[i]->Paths[0], L"SOFTWARE\\Classes\\.lablog"))
            EXPECT_TRUE(EqualsNoCase(task->RegistryItems[i + 1]->Paths[0], L"SOFTWARE\\Classes\\LeftoverLab.Log"));

    // The search keys of the one target: itself, its variable form, its short path.
    ASSERT_EQ(task->SearchKeys.size(), 3u);
    EXPECT_EQ(task->SearchKeys[0], dir);
    // This form is what finds the tray entry under HKEY_CURRENT_USER, whose command is written
    // with %ProgramFiles%.
    EXPECT_EQ(task->SearchKeys[1], L"%ProgramFiles%\\Leftover Lab");
    wchar_t shortPath[MAX_PATH] = {};
    // The call gives 0 for a path that doesn't exist, so this relies on the uninstaller having
    // left the folder behind.
    ASSERT_GT(::GetShortPathNameW(dir.c_str(), shortPath, MAX_PATH), 0u);
    EXPECT_EQ(task->SearchKeys[2], shortPath);
}

// Picking the program group instead: the group and the folder its shortcuts
// point into are the targets; the subfolder of the help shortcut is covered.
TEST_F(LeftoverLab, ThePickedProgramGroupLeadsToTheProgramFolder) {
    ASSERT_TRUE(installed_);
    auto task = RunScan(lab::Group(), L"Leftover Lab");
    ASSERT_EQ(task->TargetLocations.size(), 2u) << WideToUtf8(task->TargetLocations.back());
    EXPECT_EQ(task->TargetLocations[0], lab::Group());
    // The targets keep an order, with the pick first and the folders reached through shortcuts
    // after it.
    EXPECT_EQ(task->TargetLocations[1], lab::Folder());
    ASSERT_NE(FindFile(*task, lab::Group() + L"\\Lab Help.lnk"), nullptr);
    EXPECT_EQ(FindFile(*task, lab::Group() + L"\\Lab Help.lnk")->Kind, L"Shortcut (Start Menu)");
    // As a target of its own, the program folder is now listed by the target phase, so it and
    // lab.ini have other kinds than after the scan of the folder itself.
    EXPECT_EQ(FindFile(*task, lab::Folder())->Kind, L"Folder (Target location)");
    EXPECT_EQ(FindFile(*task, lab::Folder() + L"\\lab.ini")->Kind, L"Accessorial Document");
    // The registry is searched in this case too, although the pick was only a Start Menu group.
    EXPECT_NE(FindRegistry(*task, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Leftover Lab", L"-"), nullptr);
}
