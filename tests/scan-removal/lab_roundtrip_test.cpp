// Scan, remove and restore Leftover Lab after its careless uninstaller, once
// with a folder backup and once with a zip backup: the removal takes every
// trace, and the Restore Center's engine gives back every file byte for byte
// and every registry value.
#include <gtest/gtest.h>

#include "../scan-leftover/lab_fixture.h"
#include "removal_support.h"
#include "scan/restore.h"

using namespace kestrel;
using namespace kestrel::test;

// Installs and uninstalls the sample program once, then runs scan, removal and restore twice over
// what it left behind. The second pass scans what the first one restored, so the folder restore
// has to be good enough for the zip pass to find its items again. Within a pass one task object
// carries the item lists from the scan through the removal to both snapshots.
TEST(LabRoundTrip, ScanRemoveRestoreGivesEverythingBack) {
    InitPathTables();
    ASSERT_TRUE(lab::Install()) << "installing Leftover Lab failed (build kestrel_test_inputs)";
    ASSERT_TRUE(lab::Uninstall());
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip backup" : "folder backup");
        TempDir sets;
        TAIScanTask task;
        task.TargetPath = lab::Folder();
        task.ProgramName = L"Leftover Lab";
        const TScanCallback goOn = [](TBasicScanTask&) { return true; };
        ASSERT_TRUE(task.Check(goOn));
        task.Scan(goOn);
        // These minimums keep the later loops from passing on an empty or nearly empty scan.
        ASSERT_GE(task.FileItems.size(), 20u);
        ASSERT_GE(task.RegistryItems.size(), 16u);
        // Must be taken before Delete, while the items still exist; the same lists are read again
        // after the restore.
        const auto before = Snapshot(task);

        task.BackupDir = sets.path() + L"\\";
        task.ZipFiles = zip;
        task.Delete(ConsoleHost(), -1);
        EXPECT_TRUE(task.Report.AllRemoved()) << Describe(task);
        EXPECT_FALSE(task.Report.registryExportFailed);
        EXPECT_EQ(task.Report.setPath, task.BackupBase);
        for (const tAG_RegData* item : task.FileItems)
            EXPECT_FALSE(PathExists(item->Paths[0])) << "still there: " << Narrow(item->Paths[0]);
        for (const tAG_RegData* item : task.RegistryItems) {
            // A key item must vanish whole, whereas a value item loses just its value and its key
            // has to stay, since other data may live there.
            if (item->IsKey[0]) {
                EXPECT_FALSE(RegKeyExists(item->Roots[0], item->Paths[0])) << Narrow(item->Paths[0]);
            } else {
                auto key = RegKey::Open(item->Roots[0], item->Paths[0]);
                EXPECT_TRUE(key) << "the key of a value item stays: " << Narrow(item->Paths[0]);
                if (key) EXPECT_FALSE(key->HasValue(item->ValueNames[0])) << Narrow(item->ValueNames[0]);
            }
        }
        UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!zip) EXPECT_FALSE(UniqueServiceHandle(::OpenServiceW(scm.get(), L"LeftoverLabSvc", SERVICE_QUERY_STATUS)));
        EXPECT_TRUE(FileExists(task.BackupBase + (zip ? L".zip" : L".Info")));
        EXPECT_TRUE(FileExists(task.BackupBase + L".Reg"));

        // The backup folder is new in each pass, so exactly one set can be expected.
        const auto rows = BuildBackupSetList(sets.path());
        ASSERT_EQ(rows.size(), 1u);
        const RestoreOutcome restored = RestoreBackupSet(rows[0], RestoreCallbacks{});
        EXPECT_TRUE(restored.error.empty()) << Narrow(restored.error);
        EXPECT_TRUE(restored.registryImported);
        const auto after = Snapshot(task);
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [what, content] : before) {
            auto it = after.find(what);
            if (it == after.end()) ADD_FAILURE() << "not restored: " << Narrow(what);
            else EXPECT_EQ(it->second, content) << Narrow(what);
        }
    }
}
