// Removal with backup on items made by hand: the order of the steps, the
// layout of a backup set, no deletion without its backup, a removal that dies
// halfway, services, and round trips through the Restore Center's engine.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/zip.h"
#include "removal_support.h"
#include "scan/restore.h"
#include "scan/restore_infolist.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

const wchar_t kTestKey[] = L"Software\\KestrelRemovalTest";

struct RegistryCleanup {
    ~RegistryCleanup() { RegDeleteKeyTree(HKEY_CURRENT_USER, kTestKey); }
};

std::vector<InfoLine> InfoLines(const std::wstring& infoPath) {
    std::vector<std::wstring> lines;
    std::vector<InfoLine> parsed;
    if (!ReadInfoList(infoPath, lines)) return parsed;
    for (const auto& l : lines) {
        InfoLine p;
        if (ParseInfoLine(l, p)) parsed.push_back(p);
    }
    return parsed;
}

RestoreOutcome RestoreOnlySet(const std::wstring& backupDir) {
    auto rows = BuildBackupSetList(backupDir);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return {};
    return RestoreBackupSet(rows[0], RestoreCallbacks{});
}

}  // namespace

// The steps in order: files in use announced first; the registry exported and
// deleted (a value item takes only its value) before the first file is handed
// over; each file's list line on disk before it moves; a file whose backup
// fails stays; same names get numbered stored names; then everything comes back.
TEST(Removal, FolderBackupStepsInOrderAndBackAgain) {
    InitPathTables();
    TempDir dir;
    RegistryCleanup cleanup;
    const std::wstring prog = dir / L"Prog";
    ASSERT_TRUE(WriteBytes(prog + L"\\readme.txt", "first readme"));
    ASSERT_TRUE(WriteBytes(prog + L"\\docs\\readme.txt", "second readme"));
    ASSERT_TRUE(WriteBytes(prog + L"\\locked.bin", "held open"));
    ASSERT_TRUE(WriteBytes(prog + L"\\a.txt", "aaa"));
    const std::wstring whole = std::wstring(kTestKey) + L"\\Whole", run = std::wstring(kTestKey) + L"\\Run";
    {
        auto k = RegKey::Create(HKEY_CURRENT_USER, whole);
        ASSERT_TRUE(k);
        k->WriteString(L"x", L"1");
        RegKey::Create(HKEY_CURRENT_USER, whole + L"\\Sub")->WriteDword(L"y", 7);
        auto r = RegKey::Create(HKEY_CURRENT_USER, run);
        r->WriteString(L"Mine", prog + L"\\a.txt /tray");
        r->WriteString(L"Other", L"keep me");
    }

    TAIScanTask task;
    task.ProgramName = L"KTProg";
    task.BackupDir = dir / L"sets\\";
    RegistryItem(task, L"Software Entry", HKEY_CURRENT_USER, whole);
    RegistryItem(task, L"Run Location", HKEY_CURRENT_USER, run, L"Mine", false);
    const std::vector<std::wstring> paths = {prog + L"\\readme.txt", prog + L"\\docs\\readme.txt", prog + L"\\locked.bin",
                                             prog + L"\\a.txt"};
    for (const auto& p : paths) FileItem(task, p);
    const auto before = Snapshot(task);

    UniqueFile lock(::CreateFileW(paths[2].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);

    struct Event {
        uint8_t interaction;
        std::vector<std::wstring> texts;
    };
    std::vector<Event> events;
    auto host = ConsoleHost();
    task.Delete(
        [&](TBasicScanTask& base) {
            auto& t = static_cast<TAIScanTask&>(base);
            if (t.Interaction == kAIFilesInUse) {
                events.push_back({t.Interaction, SplitPathList(t.CurrentText)});
                return true;
            }
            const RemovalNotice n = SplitRemovalNotice(t.CurrentText);
            events.push_back({t.Interaction, {n.path, n.archive, n.moveTarget}});
            if (events.size() == 2) {
                // The first file: the registry part is done already.
                EXPECT_TRUE(FileExists(t.BackupBase + L".Reg"));
                EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, whole));
                auto r = RegKey::Open(HKEY_CURRENT_USER, run);
                EXPECT_TRUE(r && r->HasValue(L"Other") && !r->HasValue(L"Mine"));
                EXPECT_EQ(t.DeleteDone, 3);   // two registry entries and this file
                EXPECT_EQ(t.DeleteTotal, 6);
            }
            // A file still in use is never handed over: its turn comes with no path.
            if (n.path.empty()) return host(t);
            // The list names this file before it is moved.
            const auto lines = InfoLines(t.BackupBase + L".Info");
            EXPECT_FALSE(lines.empty());
            if (!lines.empty()) EXPECT_EQ(lines.back().restorePath, n.path);
            EXPECT_TRUE(FileExists(n.path));
            return host(t);
        },
        -1);

    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].interaction, kAIFilesInUse);
    EXPECT_EQ(events[0].texts, std::vector<std::wstring>{paths[2]});
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(events[i + 1].interaction, kAIRemoveItem);
        EXPECT_EQ(events[i + 1].texts[0], i == 2 ? std::wstring() : paths[i]);
    }
    const std::wstring setName = ExtractFileName(task.BackupBase);
    EXPECT_EQ(task.BackupBase, task.BackupDir + setName + L"\\" + setName);
    EXPECT_EQ(setName.rfind(L"KTProg (", 0), 0u);
    EXPECT_EQ(events[1].texts[1], task.BackupBase + L".zip");
    EXPECT_EQ(events[1].texts[2], task.BackupDir + setName + L"\\readme.txt");
    EXPECT_EQ(events[2].texts[2], task.BackupDir + setName + L"\\readme.txt_1");
    EXPECT_FALSE(task.Running);

    const auto lines = InfoLines(task.BackupBase + L".Info");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].storedName, L"readme.txt");
    EXPECT_EQ(lines[0].restorePath, paths[0]);
    EXPECT_EQ(lines[1].storedName, L"readme.txt_1");
    EXPECT_EQ(lines[1].restorePath, paths[1]);
    EXPECT_EQ(FileBytes(task.BackupDir + setName + L"\\readme.txt_1"), "second readme");

    // The file still in use after the announcement stays with its holder,
    // untouched, and said so; everything else is reported done.
    EXPECT_TRUE(FileExists(paths[2]));
    const auto kept = KeptItems(task);
    ASSERT_EQ(kept.size(), 1u) << Describe(task);
    EXPECT_EQ(kept[0].path, paths[2]);
    EXPECT_EQ(kept[0].reason, KeptReason::InUse);
    EXPECT_EQ(task.Report.Totals().done, 5u) << Describe(task);
    EXPECT_EQ(task.Report.setPath, task.BackupBase);
    EXPECT_FALSE(PathExists(task.BackupDir + setName + L"\\locked.bin"));
    for (size_t i : {0u, 1u, 3u}) EXPECT_FALSE(PathExists(paths[i]));
    lock.reset();
    EXPECT_EQ(FileBytes(paths[2]), "held open");

    const RestoreOutcome restored = RestoreOnlySet(task.BackupDir);
    EXPECT_TRUE(restored.error.empty()) << Narrow(restored.error);
    EXPECT_TRUE(restored.registryImported);
    EXPECT_EQ(Snapshot(task), before);
}

// Zip and folder backups of non-ASCII names: the archive entries and the list
// keep every character, and the restore puts back every byte.
TEST(Removal, NonAsciiPathsSurviveZipAndFolderSets) {
    InitPathTables();
    for (bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        TempDir dir;
        const std::wstring prog = dir / L"Programme \u00e9t\u00e9";
        const std::wstring names[] = {prog + L"\\\u65e5\u672c\u8a9e\\\u30c7\u30fc\u30bf.txt", prog + L"\\caf\u00e9.ini",
                                      prog + L"\\\u0416\u0443\u043a.dll"};
        for (size_t i = 0; i < std::size(names); ++i)
            ASSERT_TRUE(WriteBytes(names[i], "payload " + std::to_string(i) + std::string(300 * i, 'z')));
        TAIScanTask task;
        task.ProgramName = L"Programme \u00e9t\u00e9";
        task.BackupDir = dir / L"sets\\";
        task.ZipFiles = zip;
        FileItem(task, prog, L"Folder (Start Menu)");
        FileItem(task, prog + L"\\\u65e5\u672c\u8a9e", L"Folder (Start Menu)");
        for (const auto& n : names) FileItem(task, n);
        const auto before = Snapshot(task);
        task.Delete(ConsoleHost(), -1);
        EXPECT_TRUE(task.Report.AllRemoved()) << Describe(task);
        EXPECT_FALSE(PathExists(prog)) << "the emptied folders go too";

        if (zip) {
            ZipReader reader;
            ASSERT_TRUE(reader.Open(task.BackupBase + L".zip"));
            for (const auto& n : names) EXPECT_NE(reader.Find(BackupEntryName(n)), nullptr) << Narrow(n);
            EXPECT_NE(reader.Find(BackupEntryName(prog) + L"/"), nullptr);
            EXPECT_FALSE(FileExists(task.BackupBase + L".Info"));
        } else {
            const auto lines = InfoLines(task.BackupBase + L".Info");
            ASSERT_EQ(lines.size(), 1u);   // the whole folder moved in one step
            EXPECT_EQ(lines[0].restorePath, prog);
            EXPECT_EQ(lines[0].storedName, L"Programme \u00e9t\u00e9");
        }
        const RestoreOutcome restored = RestoreOnlySet(task.BackupDir);
        EXPECT_TRUE(restored.error.empty()) << Narrow(restored.error);
        EXPECT_EQ(Snapshot(task), before);
    }
}

// A host that dies on the fourth file: the list on disk still names the three
// files moved so far, the Restore Center lists the set and brings them back.
TEST(Removal, ARemovalThatDiesHalfwayLeavesARestorableSet) {
    InitPathTables();
    TempDir dir;
    const std::wstring prog = dir / L"Prog";
    TAIScanTask task;
    task.ProgramName = L"Halfway";
    task.BackupDir = dir / L"sets\\";
    for (int i = 0; i < 10; ++i) {
        const std::wstring path = prog + L"\\file" + std::to_wstring(i) + L".dat";
        ASSERT_TRUE(WriteBytes(path, std::string(100 + i, static_cast<char>('a' + i))));
        FileItem(task, path);
    }
    const auto before = Snapshot(task);
    int handed = 0;
    auto host = ConsoleHost();
    EXPECT_THROW(task.Delete(
                     [&](TBasicScanTask& t) {
                         if (++handed == 4) throw std::runtime_error("host died");
                         return host(t);
                     },
                     -1),
                 std::runtime_error);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(FileExists(prog + L"\\file" + std::to_wstring(i) + L".dat"));
    EXPECT_TRUE(FileExists(prog + L"\\file3.dat"));

    const auto rows = BuildBackupSetList(task.BackupDir);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].folderSet);
    const RestoreOutcome restored = RestoreBackupSet(rows[0], RestoreCallbacks{});
    EXPECT_EQ(restored.restored, 3u);
    EXPECT_EQ(Snapshot(task), before);
}

// The host stops the removal after two files: the rest stays, the list names
// the two, and the run is over.
TEST(Removal, CancellingStopsBeforeTheNextFile) {
    InitPathTables();
    TempDir dir;
    TAIScanTask task;
    task.ProgramName = L"Stopped";
    task.BackupDir = dir / L"sets\\";
    std::vector<std::wstring> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir / (L"Prog\\f" + std::to_wstring(i) + L".txt"));
        ASSERT_TRUE(WriteBytes(paths.back(), "f"));
        FileItem(task, paths.back());
    }
    int handed = 0;
    auto host = ConsoleHost();
    task.Delete(
        [&](TBasicScanTask& t) {
            host(t);
            if (++handed == 2) t.Cancelled = true;
            return true;
        },
        -1);
    // The cancel shows at the next report (that file is still handed over), and
    // the loop ends there.
    EXPECT_EQ(handed, 3);
    EXPECT_FALSE(task.Running);
    EXPECT_FALSE(FileExists(paths[0]));
    EXPECT_FALSE(FileExists(paths[1]));
    for (int i = 3; i < 5; ++i) EXPECT_TRUE(FileExists(paths[i]));
    const auto lines = InfoLines(task.BackupBase + L".Info");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].restorePath, paths[0]);
    EXPECT_EQ(lines[1].restorePath, paths[1]);
}

// No deletion without its backup: a set that cannot be made (the backup
// folder is a file) keeps every registry entry and every file, in each mode.
TEST(Removal, ASetThatCannotBeMadeKeepsEverything) {
    InitPathTables();
    RegistryCleanup cleanup;
    const std::wstring key = std::wstring(kTestKey) + L"\\Keep";
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, key));
    for (bool backupFiles : {false, true}) {
        SCOPED_TRACE(backupFiles ? "folder backup" : "registry backup only");
        TempDir dir;
        const std::wstring file = dir / L"Prog\\a.txt";
        ASSERT_TRUE(WriteBytes(file, "a"));
        ASSERT_TRUE(WriteBytes(dir / L"notafolder", "x"));
        TAIScanTask task;
        task.ProgramName = L"Blocked";
        task.BackupDir = dir / L"notafolder\\";
        task.BackupFiles = backupFiles;
        RegistryItem(task, L"Software Entry", HKEY_CURRENT_USER, key);
        FileItem(task, file);
        task.Delete(ConsoleHost(), -1);
        EXPECT_TRUE(task.Report.backupFolderFailed);
        EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, key));
        EXPECT_TRUE(FileExists(file));
        EXPECT_EQ(task.Report.Totals().kept, 2u) << Describe(task);
        EXPECT_TRUE(task.Report.setPath.empty());
        EXPECT_FALSE(task.Running);
    }
}

// A file whose backup cannot be made (held open without sharing: no move, no
// copy, no read into the archive) is left in place and reported, in both modes.
TEST(Removal, AFileWithoutBackupIsKeptInZipAndFolderMode) {
    InitPathTables();
    for (bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        TempDir dir;
        const std::wstring held = dir / L"Prog\\held.dat", free = dir / L"Prog\\free.dat";
        ASSERT_TRUE(WriteBytes(held, "held"));
        ASSERT_TRUE(WriteBytes(free, "free"));
        TAIScanTask task;
        task.ProgramName = L"Held";
        task.BackupDir = dir / L"sets\\";
        task.ZipFiles = zip;
        FileItem(task, held);
        FileItem(task, free);
        UniqueFile lock(::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(lock);
        std::vector<std::wstring> inUse;
        task.Delete(ConsoleHost(&inUse), -1);
        lock.reset();
        EXPECT_EQ(inUse, std::vector<std::wstring>{held});
        EXPECT_EQ(FileBytes(held), "held");
        EXPECT_FALSE(FileExists(free));
        const auto kept = KeptItems(task);
        ASSERT_EQ(kept.size(), 1u) << Describe(task);
        EXPECT_EQ(kept[0].path, held);
        EXPECT_EQ(kept[0].reason, KeptReason::InUse);
        ASSERT_NE(ReportOf(task, free), nullptr);
        EXPECT_EQ(ReportOf(task, free)->status, RemovalStatus::Done);
    }
}

// A program name becomes a set name Windows takes as it is: one name inside
// the backup folder (no separators, no stream colon, no device name), which
// the Restore Center lists and gives back as the program's name.
TEST(Removal, SetNamesAreCleanedOfWhatAFileNameMayNotHold) {
    InitPathTables();
    struct Case {
        const wchar_t* program;
        const wchar_t* setProgram;   // the name the list gives back
    };
    const Case cases[] = {
        {L"..\\..\\escaped/name", L".._.._escaped_name"},
        {L"Foo: Bar", L"Foo_ Bar"},
        {L"a<b>c\"d|e?f*g", L"a_b_c_d_e_f_g"},
        {L"tab\there", L"tab_here"},
        {L"Trailing. . ", L"Trailing"},
        {L"CON", L"_CON"},
        {L"nul.txt", L"_nul.txt"},
        {L"Lpt9", L"_Lpt9"},
        {L"COM10", L"COM10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.program));
        for (bool folder : {true, false}) {
            TempDir dir;
            ASSERT_TRUE(WriteBytes(dir / L"Prog\\a.txt", "a"));
            TAIScanTask task;
            task.ProgramName = c.program;
            task.BackupDir = dir / L"deep\\sets\\";
            task.ZipFiles = !folder;
            FileItem(task, dir / L"Prog\\a.txt");
            task.Delete(ConsoleHost(), -1);
            ASSERT_TRUE(task.Report.AllRemoved()) << Describe(task);
            const std::wstring setName = ExtractFileName(task.BackupBase);
            EXPECT_EQ(setName.rfind(std::wstring(c.setProgram) + L" (", 0), 0u) << Narrow(setName);
            EXPECT_EQ(ExtractFileDir(folder ? ExtractFileDir(task.BackupBase) : task.BackupBase) + L"\\", task.BackupDir);
            const auto rows = BuildBackupSetList(task.BackupDir);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(ProgramNameOfSet(rows[0].name), c.setProgram);
            EXPECT_EQ(CleanSetName(c.program), c.setProgram);
        }
    }
}

// A new set never takes a name in use: two removals of one program in one
// second each keep their own registration file, and a set name already taken
// by a folder, a ".Reg", a ".zip" or a ".Info" gets a number inside the
// parentheses (so the list still names the program).
TEST(Removal, BackupSetsNeverCollide) {
    InitPathTables();
    RegistryCleanup cleanup;
    const std::wstring first = std::wstring(kTestKey) + L"\\First", second = std::wstring(kTestKey) + L"\\Second";
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, first)->WriteString(L"v", L"one") == ERROR_SUCCESS);
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, second)->WriteString(L"v", L"two") == ERROR_SUCCESS);
    TempDir dir;
    const std::wstring sets = dir / L"sets\\";
    // Start right after a second begins, so that both runs share the stamp.
    for (const std::wstring start = FileStampNow(); FileStampNow() == start;) ::Sleep(5);
    std::vector<std::wstring> bases;
    for (const std::wstring& key : {first, second}) {
        TAIScanTask task;
        task.ProgramName = L"Twin";
        task.BackupDir = sets;
        task.BackupFiles = false;
        RegistryItem(task, L"Software Entry", HKEY_CURRENT_USER, key);
        task.Delete(ConsoleHost(), -1);
        ASSERT_TRUE(task.Report.AllRemoved()) << Describe(task);
        bases.push_back(task.BackupBase);
    }
    ASSERT_NE(bases[0], bases[1]);
    auto regText = [](const std::wstring& file) {
        const std::string bytes = FileBytes(file);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    };
    EXPECT_NE(regText(bases[0] + L".Reg").find(L"\\First]"), std::wstring::npos);
    EXPECT_NE(regText(bases[1] + L".Reg").find(L"\\Second]"), std::wstring::npos);
    EXPECT_EQ(BuildBackupSetList(sets).size(), 2u);

    for (const wchar_t* taker : {L"", L".Reg", L".zip", L".Info"}) {
        SCOPED_TRACE(Narrow(taker[0] ? taker : L"folder"));
        TempDir here;
        ASSERT_TRUE(WriteBytes(here / L"Prog\\a.txt", "a"));
        TAIScanTask task;
        task.ProgramName = L"Taken";
        task.BackupDir = here / L"sets\\";
        FileItem(task, here / L"Prog\\a.txt");
        std::wstring base;
        for (int tries = 0; tries < 3; ++tries) {
            // The stamp may turn between the plan made here and the removal's own.
            base = PlanRemoval(task).setBase;
            const std::wstring takenPath = task.BackupDir + base + taker;
            if (taker[0]) ASSERT_TRUE(WriteBytes(takenPath, "earlier set"));
            else ASSERT_TRUE(CreateFolderTree(takenPath));
            if (PlanRemoval(task).setBase == base) break;
        }
        task.Delete(ConsoleHost(), -1);
        ASSERT_TRUE(task.Report.AllRemoved()) << Describe(task);
        const std::wstring setName = ExtractFileName(task.BackupBase);
        EXPECT_EQ(setName, base.substr(0, base.size() - 1) + L" 2)");
        EXPECT_EQ(ProgramNameOfSet(setName), L"Taken");
        if (taker[0]) EXPECT_EQ(FileBytes(task.BackupDir + base + taker), "earlier set");
        EXPECT_EQ(FileBytes(ExtractFileDir(task.BackupBase) + L"\\a.txt"), "a");
    }
}

// Without backups nothing is written; with no items not even a folder.
TEST(Removal, WithoutBackupsOrItemsNoSetIsMade) {
    InitPathTables();
    TempDir dir;
    {
        TAIScanTask empty;
        empty.ProgramName = L"Nothing";
        empty.BackupDir = dir / L"sets\\";
        empty.Delete(ConsoleHost(), -1);
        EXPECT_FALSE(PathExists(dir / L"sets"));
        EXPECT_FALSE(empty.Running);
    }
    TAIScanTask task;
    task.ProgramName = L"NoBackup";
    task.BackupDir = dir / L"sets\\";
    task.BackupFiles = task.BackupRegistry = false;
    ASSERT_TRUE(WriteBytes(dir / L"Prog\\x.txt", "x"));
    FileItem(task, dir / L"Prog", L"Folder (Start Menu)");
    FileItem(task, dir / L"Prog\\x.txt");
    task.Delete(ConsoleHost(), -1);
    EXPECT_FALSE(PathExists(dir / L"Prog"));
    EXPECT_FALSE(PathExists(dir / L"sets"));
    EXPECT_TRUE(task.Report.AllRemoved()) << Describe(task);
    EXPECT_TRUE(task.Report.setPath.empty()) << "no set was written";
}

// A "Service / Driver" item: the service is stopped, its key exported and
// deleted, and the service removed from the service control manager.
TEST(Removal, AServiceItemIsStoppedExportedAndRemoved) {
    InitPathTables();
    const std::wstring exe = FixtureDir() + L"\\payload\\LabService.exe";
    ASSERT_TRUE(FileExists(exe)) << "build kestrel_test_inputs";
    const std::wstring name = L"KestrelRemovalSvc";
    {
        UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(scm);
        UniqueServiceHandle svc(::CreateServiceW(scm.get(), name.c_str(), L"Kestrel removal test", SERVICE_ALL_ACCESS,
                                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                 (L"\"" + exe + L"\"").c_str(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr));
        ASSERT_TRUE(svc);
    }
    ASSERT_TRUE(StartServiceByName(name));
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    ASSERT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, key));

    auto state = [&name] {
        UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        UniqueServiceHandle svc(::OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
        SERVICE_STATUS status{};
        return svc && ::QueryServiceStatus(svc.get(), &status) ? status.dwCurrentState : 0;
    };
    for (int i = 0; i < 40 && state() != SERVICE_RUNNING; ++i) ::Sleep(100);
    ASSERT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));

    TempDir dir;
    {
        // A removal that cannot make its set leaves the service alone.
        ASSERT_TRUE(WriteBytes(dir / L"notafolder", "x"));
        TAIScanTask failing;
        failing.ProgramName = L"Service";
        failing.BackupDir = dir / L"notafolder\\";
        RegistryItem(failing, L"Service / Driver", HKEY_LOCAL_MACHINE, key);
        failing.Delete(ConsoleHost(), -1);
        EXPECT_TRUE(failing.Report.backupFolderFailed);
        EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, key));
    }
    {
        // A service that does not reach the stopped state in the time given
        // (none here: the service is still stopping when it is asked) is
        // reported, and neither it nor its key is deleted.
        TAIScanTask hurried;
        hurried.ProgramName = L"Hurried";
        hurried.BackupDir = dir / L"sets\\";
        hurried.BackupFiles = false;
        hurried.Removal.serviceStopTimeoutMs = 0;
        RegistryItem(hurried, L"Service / Driver", HKEY_LOCAL_MACHINE, key);
        hurried.Delete(ConsoleHost(), -1);
        const RemovalItem* svc = ReportOf(hurried, name, RemovalItemKind::Service);
        ASSERT_NE(svc, nullptr) << Describe(hurried);
        EXPECT_EQ(svc->status, RemovalStatus::Kept);
        EXPECT_EQ(svc->reason, KeptReason::NotStopped);
        EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, key));
        const RemovalItem* keyLine = ReportOf(hurried, L"HKEY_LOCAL_MACHINE\\" + key, RemovalItemKind::Registry);
        ASSERT_NE(keyLine, nullptr);
        EXPECT_EQ(keyLine->status, RemovalStatus::Kept);
        // Let it finish stopping, and start it again for the real removal.
        for (int i = 0; i < 50 && state() != SERVICE_STOPPED; ++i) ::Sleep(100);
        ASSERT_TRUE(StartServiceByName(name));
        for (int i = 0; i < 40 && state() != SERVICE_RUNNING; ++i) ::Sleep(100);
        ASSERT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
    }
    TAIScanTask task;
    task.ProgramName = L"ServiceProg";
    task.BackupDir = dir / L"sets2\\";
    task.BackupFiles = false;
    RegistryItem(task, L"Service / Driver", HKEY_LOCAL_MACHINE, key);
    task.Delete(ConsoleHost(), -1);
    EXPECT_TRUE(task.Report.AllRemoved()) << Describe(task);
    const RemovalItem* line = ReportOf(task, name, RemovalItemKind::Service);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->status, RemovalStatus::Done);

    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key));
    UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    UniqueServiceHandle svc(::OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (svc) {
        // Still open elsewhere: then it must at least be stopped and marked for deletion.
        SERVICE_STATUS status{};
        ::QueryServiceStatus(svc.get(), &status);
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    }
    // Registry backup without file backup: the set is one registration file
    // named by the program and the time, directly in the backup folder.
    std::vector<FolderEntry> inSets;
    EnumerateFolder(task.BackupDir, inSets, EnumerateMode::All, true, nullptr);
    ASSERT_EQ(inSets.size(), 1u);
    EXPECT_EQ(inSets[0].path, task.BackupBase + L".Reg");
    EXPECT_EQ(ExtractFileName(task.BackupBase).rfind(L"ServiceProg (", 0), 0u);
    EXPECT_EQ(task.BackupBase.back(), L')');
    const std::string reg = FileBytes(task.BackupBase + L".Reg");
    const std::wstring text(reinterpret_cast<const wchar_t*>(reg.data()), reg.size() / 2);
    EXPECT_NE(text.find(L"[HKEY_LOCAL_MACHINE\\" + key + L"]"), std::wstring::npos);
    EXPECT_NE(text.find(L"LabService.exe"), std::wstring::npos);
}

TEST(Removal, TheBackupRecordKeepsNonAsciiSetPaths) {
    TempDir dir;
    const std::wstring sets = dir / L"BackUpDir\\Zedur Edad\\";
    const std::wstring base = sets + L"\u30c6\u30b9\u30c8 (1-2-2026 1-02-03 PM)\\\u30c6\u30b9\u30c8 (1-2-2026 1-02-03 PM)";
    EXPECT_EQ(BackupRecordFolderFor(sets), dir / L"BackUpDir\\FileDelBk\\");
    EXPECT_EQ(BackupRecordFolderFor(dir / L"elsewhere"), dir / L"elsewhere\\FileDelBk\\");
    ASSERT_TRUE(WriteBackupRecord(BackupRecordFolderFor(sets), base));
    ASSERT_TRUE(WriteBackupRecord(BackupRecordFolderFor(sets), base + L"2"));
    const std::wstring ini = dir / L"BackUpDir\\FileDelBk\\BackupRecord.ini";
    wchar_t value[16] = {};
    ::GetPrivateProfileStringW(L"Smart Deleted File", (base + L".Info").c_str(), L"", value, 16, ini.c_str());
    EXPECT_STREQ(value, L"1");
    ::GetPrivateProfileStringW(L"Smart Deleted File", (base + L"2.Info").c_str(), L"", value, 16, ini.c_str());
    EXPECT_STREQ(value, L"1");
}
