// Icon and install-folder corrections, the built list, and the size thread, with
// real files in a temporary folder and real keys in the prefix.
#include <gtest/gtest.h>

#include <thread>

#include "core/helpers.h"
#include "inventory/inventory.h"
#include "inventory_keys.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::inventory;
using kestrel::test::InventoryKeys;
using kestrel::test::TempDir;
using kestrel::test::WriteTextFile;

namespace {

// Initialises the path tables on each call, so a test can use the system folder without depending
// on what ran before it.
std::wstring Sys() {
    InitPathTables();
    return SystemDir();
}

}  // namespace

// Goes through the fallbacks of both modes, from the given path over the uninstall command to the
// last resort. For an icon that last resort is the bare name MsiExec.exe; for a folder it is an
// empty string.
TEST(ResolveProgramFile, IconAndFolderCorrections) {
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"app.exe", L"x"));
    ASSERT_TRUE(WriteTextFile(dir / L"uninst.exe", L"x"));
    // The blank matters: cut there, the unquoted path ends in "My", and My.exe beside the folder
    // would be taken for the program. Both files have to exist for the case to mean anything.
    ASSERT_TRUE(WriteTextFile(dir / L"My App\\app.exe", L"x"));
    ASSERT_TRUE(WriteTextFile(dir / L"My.exe", L"x"));   // a program named like the folder's first word
    const std::wstring quotedUninstaller = L"\"" + (dir / L"uninst.exe") + L"\" /S";
    const std::wstring msiCommand = L"MsiExec.exe /X{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}";
    const std::wstring sys = Sys();
    // With an empty system folder the expected paths below would shrink to names such as
    // "\rundll32.exe" and the mismatches would mislead.
    ASSERT_FALSE(sys.empty());

    struct Case { ResolveMode mode; std::wstring path, command, expected; };
    const Case cases[] = {
        // Icon: the given file (an icon index after a comma is cut off)...
        {ResolveMode::Icon, (dir / L"app.exe") + L",0", quotedUninstaller, dir / L"app.exe"},
        {ResolveMode::Icon, (dir / L"app.exe") + L",-101", L"", dir / L"app.exe"},
        {ResolveMode::Icon, dir / L"app.exe", L"", dir / L"app.exe"},
        // An existing icon file wins over a shorter program at a blank in its path.
        {ResolveMode::Icon, (dir / L"My App\\app.exe") + L",0", L"", dir / L"My App\\app.exe"},
        {ResolveMode::Icon, L"\"" + (dir / L"My App\\app.exe") + L"\"", L"", dir / L"My App\\app.exe"},
        // ...else the uninstall command's file...
        {ResolveMode::Icon, dir / L"missing.ico", quotedUninstaller, dir / L"uninst.exe"},
        // ...else a system file the command names...
        {ResolveMode::Icon, L"C:\\Gone\\app.ico",
         L"RunDll32 advpack.dll,LaunchINFSection C:\\Gone\\app.inf,DefaultUninstall", sys + L"\\rundll32.exe"},
        {ResolveMode::Icon, L"", L"regsvr32 /u C:\\Gone\\plugin.dll", sys + L"\\shell32.dll"},
        {ResolveMode::Icon, L"", msiCommand, sys + L"\\MsiExec.exe"},
        // ...else msiexec by name.
        {ResolveMode::Icon, L"C:\\Gone\\app.ico", L"\"C:\\Gone\\uninst.exe\" /S", L"MsiExec.exe"},
        {ResolveMode::Icon, L"", L"", L"MsiExec.exe"},
        // Folder: an existing folder stays as given...
        {ResolveMode::Folder, dir.path(), quotedUninstaller, dir.path()},
        // ...else the uninstall command's folder with a trailing "\"...
        {ResolveMode::Folder, L"C:\\Gone", quotedUninstaller, dir.path() + L"\\"},
        {ResolveMode::Folder, L"", quotedUninstaller, dir.path() + L"\\"},
        // ...else nothing.
        {ResolveMode::Folder, L"", L"\"C:\\Gone\\uninst.exe\" /S", L""},
        {ResolveMode::Folder, L"", msiCommand, L""},
    };
    // Compared without regard to case, because a command may write RunDll32 where the expected
    // path says rundll32.exe. The calls in the message run only when a check fails.
    for (const auto& c : cases) {
        EXPECT_TRUE(EqualsNoCase(ResolveProgramFile(c.mode, c.path, c.command), c.expected))
            << "path " << c.path << " command " << c.command << " gave "
            << ResolveProgramFile(c.mode, c.path, c.command);
    }
}

// Four entries each lack or misstate something different, so one build shows the folder and icon
// corrections working together on real registrations.
TEST(BuildProgramList, CorrectsEveryEntryAndPumpsBeforeEach) {
    InventoryKeys keys;
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"bin\\uninstall.exe", L"x"));
    {
        RegKey k = keys.Uninstall(L"InfProgram");
        // Neither the .inf nor the icon exists, which leaves rundll32.exe, found in the system
        // folder, as the only file to take an icon from.
        k.WriteString(L"UninstallString", L"RunDll32 advpack.dll,LaunchINFSection C:\\Gone\\x.inf,Uninstall");
        k.WriteString(L"DisplayIcon", L"C:\\Gone\\x.ico");
    }
    {
        RegKey k = keys.Uninstall(L"Derived");
        // No icon and no folder are registered, so both have to be worked out from this command.
        k.WriteString(L"UninstallString", L"\"" + (dir / L"bin\\uninstall.exe") + L"\" /remove");
    }
    {
        RegKey k = keys.Uninstall(L"Located");
        k.WriteString(L"InstallLocation", dir / L"bin");
        k.WriteString(L"DisplayIcon", (dir / L"bin\\uninstall.exe") + L",0");
    }
    {
        // "bi" is only the start of the icon's folder name, not a folder.
        RegKey k = keys.Uninstall(L"Misplaced");
        // There is no uninstall command to fall back on, so once "bi" is rejected the folder must
        // end up empty. A plain prefix comparison with the icon's path would wrongly accept it.
        k.WriteString(L"InstallLocation", dir / L"bi");
        k.WriteString(L"DisplayIcon", dir / L"bin\\uninstall.exe");
    }
    ProgramList list;
    int pumps = 0;
    BuildProgramList(list, keys.sources, [&] { ++pumps; });
    ASSERT_EQ(list.Count(), 4u);
    // One call per entry, so the caller can keep its messages moving during a long build.
    EXPECT_EQ(pumps, 4);
    // A registered folder that exists is left exactly as written, without a trailing backslash;
    // the folder derived from a command further down does get one.
    EXPECT_EQ(list.Find(L"Located")->InstallLocation, dir / L"bin");
    EXPECT_TRUE(EqualsNoCase(list.Find(L"Located")->IconFile, dir / L"bin\\uninstall.exe"));
    EXPECT_EQ(list.Find(L"Misplaced")->InstallLocation, L"");
    EXPECT_TRUE(EqualsNoCase(list.Find(L"Misplaced")->IconFile, dir / L"bin\\uninstall.exe"));
    const tAG_UnInstData* inf = list.Find(L"InfProgram");
    ASSERT_NE(inf, nullptr);
    EXPECT_TRUE(EqualsNoCase(inf->IconFile, Sys() + L"\\rundll32.exe")) << inf->IconFile;
    // The command does lead to a file in the system folder, but that is not where the program
    // lives. Taking it would make the size thread measure the system folder.
    EXPECT_EQ(inf->InstallLocation, L"");
    const tAG_UnInstData* derived = list.Find(L"Derived");
    ASSERT_NE(derived, nullptr);
    EXPECT_TRUE(EqualsNoCase(derived->InstallLocation, (dir / L"bin") + L"\\")) << derived->InstallLocation;
    EXPECT_TRUE(EqualsNoCase(derived->IconFile, dir / L"bin\\uninstall.exe")) << derived->IconFile;
}

// The three records start with sizes that cannot be their results, so each expected value proves
// that the thread really wrote it.
TEST(SizeThread, MeasuresInstallFoldersAndZeroesEntriesWithoutOne) {
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir / L"a.bin", std::wstring(1000, L'a')));
    ASSERT_TRUE(WriteTextFile(dir / L"sub\\b.bin", std::wstring(234, L'b')));
    ProgramList list;
    // The list shares these records with the test, so what the thread stores can be read through
    // the pointers kept here.
    auto measured = std::make_shared<tAG_UnInstData>();
    measured->InstallLocation = dir.path() + L"\\";
    measured->Size = 999;
    auto none = std::make_shared<tAG_UnInstData>();
    none->Size = 4096;   // seeded from "EstimatedSize"
    auto gone = std::make_shared<tAG_UnInstData>();
    // A registered folder that no longer exists is treated like none at all, and the old 8192 must
    // not survive.
    gone->InstallLocation = L"C:\\Gone\\Nowhere\\";
    gone->Size = 8192;
    list.Add(L"measured", measured);
    list.Add(L"none", none);
    list.Add(L"gone", gone);

    // Measuring begins with construction; there is no separate start call. Join waits for the last
    // record, so the sizes are final when read.
    TGetProgramSize sizer(list);
    sizer.Join();
    EXPECT_TRUE(sizer.Finished());
    // 1000 bytes at the top plus 234 in the subfolder, so subfolders are included.
    EXPECT_EQ(measured->Size.get(), 1234);
    EXPECT_EQ(none->Size.get(), 0);
    EXPECT_EQ(gone->Size.get(), 0);
}

// Stopping means joined: once the owner is gone no record changes any more, and
// a refresh can free the old records at once.
TEST(SizeThread, StoppedThreadNoLongerTouchesRecords) {
    TempDir dir;
    // 200 files of 5 bytes spread over ten subfolders, so a complete measurement is 1000 bytes.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(WriteTextFile(dir / (L"d" + std::to_wstring(i % 10) + L"\\f" +
                                                                   std::to_wstring(i) + L".bin"), L"12345"));
    ProgramList list;
    for (int i = 0; i < 300; ++i) {
        auto r = std::make_shared<tAG_UnInstData>();
        r->InstallLocation = dir.path();
        // No real sum can be -1, so a record the thread has not finished is easy to recognise
        // later.
        r->Size = -1;
        list.Add(L"e" + std::to_wstring(i), r);
    }
    {
        // 300 records over the same 200 files mean 60000 file visits, far more than the short
        // sleep is meant to allow. The thread is therefore stopped in the middle of its work.
        TGetProgramSize sizer(list);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }   // destroyed: stopped and joined
    // Taken after the owner is gone. From here on a changed value can only come from a thread that
    // is still running.
    std::vector<int64_t> before;
    for (const auto& e : list) before.push_back(e.Record->Size);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t measured = 0;
    for (size_t i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Record(i).Size.get(), before[i]) << i;
        // Only two values are allowed: 1000 for a finished folder and -1 for an untouched record.
        // Anything between would be a partial sum stored on stopping.
        if (before[i] == 1000) ++measured;
        else EXPECT_EQ(before[i], -1) << "a stopped measurement stored a partial sum at " << i;
    }
    // If every record had been measured, the thread would have ended by itself and stopping it
    // would not have been tested.
    EXPECT_LT(measured, list.Count());
}

TEST(ProgramInventory, RefreshReplacesTheListWhileTheOldThreadRuns) {
    InventoryKeys keys;
    TempDir dir;
    // 50 files of 4 bytes make 200, the size every entry has to reach in the end.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(WriteTextFile(dir / (L"f" + std::to_wstring(i) + L".bin"), L"1234"));
    for (int i = 0; i < 40; ++i) {
        RegKey k = keys.Uninstall(L"App" + std::to_wstring(i));
        k.WriteString(L"InstallLocation", dir.path());
        k.WriteString(L"UninstallString", L"u.exe");
        // Seeds each record with 1024 bytes, which cannot be confused with the measured 200.
        k.WriteDword(L"EstimatedSize", 1);
    }
    // Counts as an update because of its parent name and has no uninstall command, so it appears
    // only when nothing is hidden: 40 entries with hiding, 41 without.
    keys.Uninstall(L"Hidden").WriteString(L"ParentKeyName", L"OperatingSystem");

    ProgramInventory inventory;
    for (int round = 0; round < 3; ++round) {
        // From the second round on, the sizing thread of the previous list may still be running.
        // Refresh has to stop it before the old records go away.
        ASSERT_TRUE(inventory.Refresh(keys.sources, true, true));
        EXPECT_EQ(inventory.List().Count(), 40u);
    }
    // A refresh asked for from inside the pump of a running one is refused.
    bool nested = true;
    // The inner call comes from the pump, while the outer one is still building the list. `nested`
    // starts as true, so a pump that is never called fails the check too.
    ASSERT_TRUE(inventory.Refresh(keys.sources, false, false,
                                  [&] { nested = inventory.Refresh(keys.sources, false, false); }));
    EXPECT_FALSE(nested);
    EXPECT_EQ(inventory.List().Count(), 41u);
    inventory.StopSizing();
    EXPECT_TRUE(inventory.SizingFinished());

    // StopSizing is not final: the next refresh starts a new measurement, and its sizes are read
    // only once it reports that it has finished.
    ASSERT_TRUE(inventory.Refresh(keys.sources, true, true));
    while (!inventory.SizingFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const auto& e : inventory.List()) EXPECT_EQ(e.Record->Size.get(), 200) << e.Key;
}
