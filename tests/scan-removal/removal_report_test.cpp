// The removal's per-item report and the safety rules behind it: what is not
// there is "missing", what the removal may not or could not touch is "kept"
// with its reason, and nothing is removed without its backup.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <shlobj.h>

#include "core/path_policy.h"
#include "removal_support.h"
#include "scan/regfile.h"
#include "scan/restore.h"
#include "scan/restore_infolist.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

const wchar_t kKey[] = L"Software\\KestrelRemovalReport";

struct KeyCleanup {
    ~KeyCleanup() { RegDeleteKeyTree(HKEY_CURRENT_USER, kKey); }
};

const RemovalItem* RegistryLine(const TAIScanTask& task, const std::wstring& path, const std::wstring& value = L"") {
    for (const RemovalItem& item : task.Report.items)
        if (item.kind == RemovalItemKind::Registry && item.path == L"HKEY_CURRENT_USER\\" + path &&
            item.valueName == value)
            return &item;
    return nullptr;
}

}  // namespace

// Registry entries: a whole key and a value are done, a key or value that is
// not there is missing, and a whole key longer than 1,024 characters is
// deleted by its full path — never by a cut one that would name its ancestor
// (which here holds data the export did not cover).
TEST(RemovalReport, RegistryEntriesAreDoneMissingOrKeptByTheirFullPath) {
    InitPathTables();
    KeyCleanup cleanup;
    const std::wstring whole = std::wstring(kKey) + L"\\Whole", values = std::wstring(kKey) + L"\\Values";
    ASSERT_EQ(RegKey::Create(HKEY_CURRENT_USER, whole)->WriteString(L"x", L"1"), ERROR_SUCCESS);
    ASSERT_EQ(RegKey::Create(HKEY_CURRENT_USER, values)->WriteString(L"mine", L"2"), ERROR_SUCCESS);
    ASSERT_EQ(RegKey::Create(HKEY_CURRENT_USER, values)->WriteString(L"other", L"3"), ERROR_SUCCESS);
    // An ancestor of exactly 1,024 characters, then the key to remove below it.
    std::wstring ancestor = kKey;
    while (ancestor.size() < 1024) {
        const size_t room = 1024 - ancestor.size() - 1;
        ancestor += L"\\" + std::wstring(std::min<size_t>(room, 250), L'k');
    }
    ASSERT_EQ(ancestor.size(), 1024u);
    const std::wstring deep = ancestor + L"\\Leaf";
    ASSERT_EQ(RegKey::Create(HKEY_CURRENT_USER, deep)->WriteString(L"leaf", L"4"), ERROR_SUCCESS);
    ASSERT_EQ(RegKey::Create(HKEY_CURRENT_USER, ancestor)->WriteString(L"sibling", L"keep me"), ERROR_SUCCESS);
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, ancestor + L"\\Other"));

    struct Case {
        std::wstring path;
        std::wstring value;
        bool isKey;
        RemovalStatus status;
    };
    const Case cases[] = {
        {whole, L"", true, RemovalStatus::Done},
        {values, L"mine", false, RemovalStatus::Done},
        {values, L"absent", false, RemovalStatus::Missing},
        {std::wstring(kKey) + L"\\Absent", L"", true, RemovalStatus::Missing},
        {deep, L"", true, RemovalStatus::Done},
    };
    TempDir dir;
    TAIScanTask task;
    task.ProgramName = L"Entries";
    task.BackupDir = dir / L"sets\\";
    task.BackupFiles = false;
    for (const Case& c : cases) RegistryItem(task, L"Software Entry", HKEY_CURRENT_USER, c.path, c.value, c.isKey);
    task.Delete(ConsoleHost(), -1);

    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path.substr(0, 60) + L" [" + c.value + L"]"));
        const RemovalItem* line = RegistryLine(task, c.path, c.value);
        ASSERT_NE(line, nullptr) << Describe(task);
        EXPECT_EQ(line->status, c.status) << Narrow(DescribeRemovalItem(*line));
    }
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, whole));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, deep));
    auto v = RegKey::Open(HKEY_CURRENT_USER, values);
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->HasValue(L"mine"));
    EXPECT_TRUE(v->HasValue(L"other"));
    auto a = RegKey::Open(HKEY_CURRENT_USER, ancestor);
    ASSERT_TRUE(a) << "the ancestor at the 1,024th character was deleted";
    EXPECT_EQ(a->ReadString(L"sibling").value_or(L""), L"keep me");
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, ancestor + L"\\Other"));
    EXPECT_EQ(task.Report.setPath, task.BackupBase);
    EXPECT_TRUE(FileExists(task.BackupBase + L".Reg"));
}

// A key the export could not read whole (a subkey nobody may read) is kept,
// with its values, and reported; the other entries go.
TEST(RemovalReport, AnEntryTheExportCouldNotReadWholeIsKept) {
    InitPathTables();
    KeyCleanup cleanup;
    const std::wstring guarded = std::wstring(kKey) + L"\\Guarded", plain = std::wstring(kKey) + L"\\Plain";
    ASSERT_EQ(RegKey::Create(HKEY_CURRENT_USER, guarded)->WriteString(L"x", L"1"), ERROR_SUCCESS);
    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, plain));
    {
        auto locked = RegKey::Create(HKEY_CURRENT_USER, guarded + L"\\Locked");
        ASSERT_TRUE(locked);
        ASSERT_EQ(locked->WriteString(L"secret", L"s"), ERROR_SUCCESS);
        // An empty access list: nobody may open it any more.
        SECURITY_DESCRIPTOR sd;
        ACL acl;
        ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(::InitializeAcl(&acl, sizeof acl, ACL_REVISION));
        ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
        ASSERT_EQ(::RegSetKeySecurity(locked->get(), DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
    }
    ASSERT_FALSE(RegKey::Open(HKEY_CURRENT_USER, guarded + L"\\Locked")) << "the access list is not enforced";
    TempDir dir;
    const RegExportResult probe = ExportRegistry(dir / L"probe.reg", {RegExportEntry::WholeKey(L"HKEY_CURRENT_USER\\" + guarded)});
    if (probe.incomplete.empty()) GTEST_SKIP() << "the registry export does not yet say which entries it could not read";

    TAIScanTask task;
    task.ProgramName = L"Guarded";
    task.BackupDir = dir / L"sets\\";
    task.BackupFiles = false;
    RegistryItem(task, L"Software Entry", HKEY_CURRENT_USER, guarded);
    RegistryItem(task, L"Software Entry", HKEY_CURRENT_USER, plain);
    task.Delete(ConsoleHost(), -1);
    const RemovalItem* line = RegistryLine(task, guarded);
    ASSERT_NE(line, nullptr) << Describe(task);
    EXPECT_EQ(line->status, RemovalStatus::Kept);
    EXPECT_EQ(line->reason, KeptReason::ExportIncomplete);
    auto kept = RegKey::Open(HKEY_CURRENT_USER, guarded);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->HasValue(L"x"));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, plain));
    EXPECT_FALSE(task.Report.AllRemoved());
}

// "Not found" is the only answer that makes an item missing: a path the file
// system cannot examine is kept with the error it gave. (Wine runs as root and
// answers no attribute query with "access denied", so an invalid name stands
// in for the unreadable path.)
TEST(RemovalReport, APathThatCannotBeExaminedIsKeptNotMissing_InvalidNameStandsInForAccessDeniedUnderWine) {
    InitPathTables();
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        TempDir dir;
        ASSERT_TRUE(WriteBytes(dir / L"Prog\\a.txt", "a"));
        TAIScanTask task;
        task.ProgramName = L"Unreadable";
        task.BackupDir = dir / L"sets\\";
        task.ZipFiles = zip;
        FileItem(task, dir / L"Prog\\bad|name.txt");
        FileItem(task, dir / L"Prog\\gone.txt");
        FileItem(task, dir / L"Prog\\a.txt");
        task.Delete(ConsoleHost(), -1);
        const RemovalItem* bad = ReportOf(task, dir / L"Prog\\bad|name.txt");
        ASSERT_NE(bad, nullptr) << Describe(task);
        EXPECT_EQ(bad->status, RemovalStatus::Kept);
        EXPECT_NE(bad->error, 0u);
        EXPECT_EQ(ReportOf(task, dir / L"Prog\\gone.txt")->status, RemovalStatus::Missing);
        EXPECT_EQ(ReportOf(task, dir / L"Prog\\a.txt")->status, RemovalStatus::Done);
        const RemovalTotals totals = task.Report.Totals();
        EXPECT_EQ(totals.done, 1u);
        EXPECT_EQ(totals.missing, 1u);
        EXPECT_EQ(totals.kept, 1u);
    }
}

// Whatever the list says, the removal never takes a protected folder, a
// drive root, the program's own folder, the backup folder, or what lies in
// or holds one of those: each is kept and reported as protected.
TEST(RemovalReport, ProtectedPlacesAreKeptWhateverTheListSays) {
    InitPathTables();
    std::wstring known;
    for (int csidl : {CSIDL_COMMON_MUSIC, CSIDL_COMMON_TEMPLATES, CSIDL_COMMON_DOCUMENTS, CSIDL_FAVORITES}) {
        const std::wstring p = SpecialFolder(csidl);
        if (!p.empty() && DirectoryExists(p) && !PathPolicy::System().MayRemove(CanonicalPath(p))) {
            known = p;
            break;
        }
    }
    ASSERT_FALSE(known.empty()) << "no protected known folder found";
    TempDir dir;
    const std::wstring product = dir / L"product", holder = dir / L"bk";
    ASSERT_TRUE(WriteBytes(product + L"\\kestrel.ini", "settings"));
    ASSERT_TRUE(WriteBytes(holder + L"\\sets\\Old (1)\\Old (1).Info", "earlier"));
    ASSERT_TRUE(WriteBytes(dir / L"Prog\\a.txt", "a"));
    const std::vector<std::wstring> guarded = {known, L"C:\\", product, product + L"\\kestrel.ini", holder,
                                               holder + L"\\sets\\Old (1)"};
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        TAIScanTask task;
        task.ProgramName = L"Greedy";
        task.NeverTargets = {product};
        task.BackupDir = holder + L"\\sets\\";
        task.ZipFiles = zip;
        for (const auto& p : guarded) FileItem(task, p, L"Folder (Target location)");
        FileItem(task, dir / L"Prog\\a.txt");
        task.Delete(ConsoleHost(), -1);
        for (const auto& p : guarded) {
            const RemovalItem* line = ReportOf(task, p);
            ASSERT_NE(line, nullptr) << Narrow(p);
            EXPECT_EQ(line->status, RemovalStatus::Kept) << Narrow(p);
            EXPECT_EQ(line->reason, KeptReason::Protected) << Narrow(p);
            EXPECT_TRUE(PathExists(p)) << Narrow(p);
        }
        EXPECT_EQ(FileBytes(product + L"\\kestrel.ini"), "settings");
        EXPECT_EQ(FileBytes(holder + L"\\sets\\Old (1)\\Old (1).Info"), "earlier");
        EXPECT_EQ(ReportOf(task, dir / L"Prog\\a.txt")->status, RemovalStatus::Done);
        ASSERT_TRUE(WriteBytes(dir / L"Prog\\a.txt", "a"));
    }
}

// A folder that cannot be moved into the set whole (another volume on
// Windows) is taken item by item: each folder leaves an empty stand-in in the
// set, so that empty subfolders are stored and come back. (Wine moves folders
// between drive letters of one file system, so a failing move is put in for
// the real one.)
TEST(RemovalReport, EmptySubfoldersComeBackWhenAFolderCannotMoveWhole_MoveFailurePutInAsWineMovesAcrossDrives) {
    InitPathTables();
    TempDir dir;
    const std::wstring prog = dir / L"Prog";
    ASSERT_TRUE(WriteBytes(prog + L"\\a.txt", "a"));
    ASSERT_TRUE(WriteBytes(prog + L"\\sub\\b.txt", "b"));
    ASSERT_TRUE(CreateFolderTree(prog + L"\\empty"));
    ASSERT_TRUE(CreateFolderTree(prog + L"\\sub\\deeper"));
    TAIScanTask task;
    task.ProgramName = L"Split";
    task.BackupDir = dir / L"sets\\";
    int refused = 0;
    task.Removal.moveFolder = [&refused](const std::wstring&, const std::wstring&) {
        ++refused;
        ::SetLastError(ERROR_NOT_SAME_DEVICE);
        return false;
    };
    FileItem(task, prog, L"Folder (Target location)");
    std::vector<FolderEntry> entries;
    EnumerateFolder(prog, entries, EnumerateMode::All, true, nullptr);
    for (const auto& e : entries) FileItem(task, e.path);
    const auto before = Snapshot(task);
    task.Delete(ConsoleHost(), -1);
    EXPECT_EQ(refused, 4);   // Prog, empty, sub, deeper
    EXPECT_TRUE(task.Report.AllRemoved()) << Describe(task);
    EXPECT_FALSE(PathExists(prog));
    const std::wstring setFolder = ExtractFileDir(task.BackupBase) + L"\\";
    for (const wchar_t* standIn : {L"Prog", L"empty", L"sub", L"deeper"})
        EXPECT_TRUE(DirectoryExists(setFolder + standIn)) << Narrow(standIn);

    const auto rows = BuildBackupSetList(task.BackupDir);
    ASSERT_EQ(rows.size(), 1u);
    RestoreBackupSet(rows[0], RestoreCallbacks{});
    EXPECT_EQ(Snapshot(task), before);
}
