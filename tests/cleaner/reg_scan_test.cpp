// The invalid-registry-entry scan on real keys of the test prefix: what each
// rule offers and what it must leave alone (32-bit view readings, classes
// found in another view or the user's classes, extensions without a default,
// keys that are never "empty"), and the delete: a backup set first, whole value
// names, honest results, nothing deleted when the backup cannot be written, and
// a restore that gives every value back.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cleaner/path_judge.h"
#include "cleaner/reg_scan.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "scan/restore.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

// Given without a root, so the same text serves every helper call. The keys exist separately in
// the 64-bit and the 32-bit view of HKEY_LOCAL_MACHINE, which is why clean-up has to name both
// views.
const std::wstring kLab = L"SOFTWARE\\KestrelCleanerLab";
// Must not exist on the test machine, and neither may its folder. It lies on C: because a path on
// an absent drive is not judged at all, as the Q: row of the path table shows.
const std::wstring kMissing = L"C:\\KestrelNowhere\\gone.exe";

// Creates the key with its parents and writes one value; an empty name writes the key's default
// value. The ASSERT macros leave only this helper, so after a failure the calling test still runs
// on, with the failure recorded.
void SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
               RegView view = RegView::Default, DWORD type = REG_SZ) {
    auto key = RegKey::Create(root, path, KEY_ALL_ACCESS, view);
    ASSERT_TRUE(key) << WideToUtf8(path);
    ASSERT_EQ(key->WriteString(name, value, type), ERROR_SUCCESS) << WideToUtf8(path + L" " + name);
}

// Makes a key without values. A key made here stays free of subkeys too unless a test adds them,
// which is what the rules for empty keys look at.
void MakeKey(HKEY root, const std::wstring& path, RegView view = RegView::Default) {
    ASSERT_TRUE(RegKey::Create(root, path, KEY_ALL_ACCESS, view)) << WideToUtf8(path);
}

// The scan with only the given groups selected, its estimates kept apart.
struct LabScan {
    // Public on purpose: tests replace the keys, root, exclusions or backup folder of the task
    // between construction and Run, and read its counters and report afterwards.
    TRegScanTask task;
    explicit LabScan(std::initializer_list<int> groups) {
        // A scan stores its work counts for the next one. Sending them below the test's own key
        // keeps the stored counts of an installed program unchanged, and lets the fixture wipe
        // them, so a test starts without estimates.
        task.Estimates.key = L"HKEY_CURRENT_USER\\Software\\KestrelCleanerTest\\EstimateProgress";
        for (int g : groups) task.SelectGroup(g, true);
    }
    void Run() { task.Scan({}); }
    // "ROOT\key" or "ROOT\key [value]" of every item of a group.
    std::vector<std::wstring> Found(int group) const {
        std::vector<std::wstring> out;
        for (const auto& item : task.Groups[group]->Items) {
            std::wstring text = task.ItemKeyText(*item);
            // Groups whose items are whole keys are named by the key alone. In the other groups
            // one key can hold several items, so the value name is added in brackets to tell them
            // apart.
            if (!task.Groups[group]->KeyItems) text += L" [" + item->Name + L"]";
            out.push_back(text);
        }
        return out;
    }
    bool Has(int group, const std::wstring& text) const {
        const auto all = Found(group);
        // Registry names ignore case, and so does this comparison. Tests that compare the whole
        // vector from Found are stricter: there both case and order count.
        return std::any_of(all.begin(), all.end(), [&](const std::wstring& t) { return EqualsNoCase(t, text); });
    }
};

// A DLL that a 32-bit program finds in System32, which for it is SysWOW64.
std::wstring Wow64OnlyDll() {
    wchar_t wow[MAX_PATH];
    // The call returns 0 where Windows has no 32-bit system folder. The empty result lets the
    // caller stop with an assertion instead of judging a meaningless path.
    if (!::GetSystemWow64DirectoryW(wow, MAX_PATH)) return {};
    CreateFolderTree(wow);
    const std::wstring file = std::wstring(wow) + L"\\kestrel-lab32.dll";
    if (!test::WriteBytes(file, "MZ")) return {};
    // The file was written to SysWOW64 but the returned text says System32. A 64-bit reading of
    // that text therefore finds nothing, while a 32-bit reading finds the file, so one text gives
    // opposite verdicts in the two views.
    return SystemFolder() + L"\\kestrel-lab32.dll";   // as the 32-bit program wrote it
}

std::wstring LongName() {
    // Starts with 9 characters and grows by 10 until it has at least 400: at 399 it grows once
    // more, so the result has 409. That is beyond MAX_PATH (260) but allowed for a registry value
    // name, so a buffer sized for paths would cut it.
    std::wstring name = L"LongName-";
    while (name.size() < 400) name += L"abcdefghij";
    return name;
}

TEST(PathJudge, MissingOnlyWhenNotFoundAndBothReadingsOfA32BitTextAreGone) {
    // This test calls the judge directly and runs no scan, so it sets up the path tables itself
    // before the first judgement.
    InitPathTables();
    const std::wstring sys32Name = Wow64OnlyDll();
    ASSERT_FALSE(sys32Name.empty());
    // Precondition for the rows below: if System32 really held a file of this name, the 64-bit
    // reading would find it and the two views would no longer differ.
    ASSERT_FALSE(FileExists(sys32Name));
    TempDir dir;
    const std::wstring here = dir / L"here.exe";
    ASSERT_TRUE(test::WriteBytes(here, "x"));
    // The file is put only below the 32-bit program folder. The text
    // %ProgramFiles%\KestrelLab32\app.exe then exists when read for a 32-bit program and is
    // missing when read for a 64-bit one.
    CreateFolderTree(GetEnv(L"ProgramFiles(x86)") + L"\\KestrelLab32");
    ASSERT_TRUE(test::WriteBytes(GetEnv(L"ProgramFiles(x86)") + L"\\KestrelLab32\\app.exe", "x"));
    struct Case {
        std::wstring text;
        bool view32;
        // True when the text yields exactly one path that can be judged. Quotes, arguments and one
        // trailing semicolon are tolerated; a list of two paths, plain words and a path on an
        // absent drive give false.
        bool found;
        // Only true together with found in this table: text that yields no path is never reported
        // as missing, so values the judge cannot read are left alone.
        bool missing;
    } cases[] = {
        {kMissing, false, true, true},
        {L"\"" + kMissing + L"\" /uninstall", false, true, true},
        {here, false, true, false},
        {L"\"" + here + L"\" --flag", false, true, false},
        {sys32Name, false, true, true},
        {sys32Name, true, true, false},
        {L"%SystemRoot%\\System32\\kestrel-lab32.dll", true, true, false},
        {L"%ProgramFiles%\\KestrelLab32\\app.exe", true, true, false},
        {L"%ProgramFiles%\\KestrelLab32\\app.exe", false, true, true},
        {L"C:\\KestrelNowhere\\a;", false, true, true},
        {dir.path() + L";", false, true, false},
        {L"C:\\KestrelNowhere\\a;C:\\KestrelNowhere\\b", false, false, false},
        {L"just words", false, false, false},
        {L"Q:\\no-such-drive\\x.exe", false, false, false},
    };
    // Only "not found" is missing: an answer of another kind (here an invalid
    // name; on Windows also "access denied") never is.
    EXPECT_TRUE(ReportedNotFound(kMissing));
    // Here only the last part of the path is absent, while for kMissing the folder is absent as
    // well. Windows reports these as two different errors, and both have to count as not found.
    EXPECT_TRUE(ReportedNotFound(L"C:\\KestrelNowhere"));
    EXPECT_FALSE(ReportedNotFound(L"C:\\Kestrel<bad>name.exe"));
    EXPECT_FALSE(ReportedNotFound(here));
    // The second argument asks for the 32-bit reading. The same name is present with it and absent
    // without it, which the next line checks.
    EXPECT_FALSE(ReportedNotFound(sys32Name, true));
    EXPECT_TRUE(ReportedNotFound(sys32Name, false));
    for (const Case& c : cases) {
        const PathJudgement j = JudgePathText(c.text, c.view32);
        EXPECT_EQ(j.found, c.found) << WideToUtf8(c.text) << " view32=" << c.view32;
        EXPECT_EQ(j.missing, c.missing) << WideToUtf8(c.text) << " view32=" << c.view32;
    }
}

// The paths are written without a root; those starting with S-1-5 are laid out as below
// HKEY_USERS, the others as below a machine or user root. The first two rows are the
// counter-examples: an ordinary vendor key may be offered as empty. The other rows are keys whose
// mere presence can carry meaning, or whole hives, and must be refused even without content.
TEST(NeverEmpty, ClassesMarkersGuidsAndHandlerKeysAreNeverEmptyKeys) {
    struct Case {
        const wchar_t* path;
        bool never;
    } cases[] = {
        {L"S-1-5-21-1\\Software\\Vendor\\Old", false},
        {L"Software\\Vendor\\Old", false},
        {L"S-1-5-21-1_Classes\\.foo", true},
        {L"S-1-5-21-1\\Software\\Classes\\.foo", true},
        {L"SOFTWARE\\WOW6432Node\\Classes\\Foo", true},
        {L"Software\\Vendor\\{12345678-1234-1234-1234-123456789ABC}", true},
        {L"Software\\Vendor\\Obj\\Implemented Categories", true},
        {L"Software\\Vendor\\Obj\\Programmable", true},
        {L"Software\\Vendor\\Obj\\Control", true},
        {L"Software\\Vendor\\x\\shellex\\ContextMenuHandlers\\Lab", true},
        {L"Software\\Vendor\\x\\ShellEx\\PropertySheetHandlers", true},
        {L"Software\\Policies\\Vendor", true},
        {L"S-1-5-21-1\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true},
        {L"S-1-5-21-1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(NeverEmptyKey(c.path), c.never) << WideToUtf8(c.path);
}

// Cleaning before each test as well as after it removes what an interrupted run left behind, which
// would otherwise turn up as extra items. Tests that write outside these four trees, for example
// below Classes or Uninstall, remove those keys themselves at their end.
class RegistryLab : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kLab, RegView::View64);
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kLab, RegView::View32);
        // One call is enough for the user's keys, because Windows does not split
        // HKEY_CURRENT_USER\Software into two views as it does the machine's SOFTWARE key.
        RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelCleanerTest");
        RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelLab16");
    }
};

TEST_F(RegistryLab, SettingsWalkOffersMissingPathsInBothViewsAndReadsThe32BitViewAs32Bit) {
    const std::wstring sys32Name = Wow64OnlyDll();
    ASSERT_FALSE(sys32Name.empty());
    TempDir dir;
    const std::wstring here = dir / L"here.exe";
    ASSERT_TRUE(test::WriteBytes(here, "x"));
    // The 32-bit lab key as seen from the 64-bit view. Items found there are reported with this
    // spelling, so the expected texts use it too.
    const std::wstring lab32 = L"SOFTWARE\\WOW6432Node\\KestrelCleanerLab";
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Gone", kMissing);
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Here", here);
    // The folder behind %SystemRoot% exists but the rest does not, so the value is only offered if
    // the variable is expanded before the path is judged.
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Expanded", L"%SystemRoot%\\KestrelNowhere\\x.dll", RegView::Default, REG_EXPAND_SZ);
    SetString(HKEY_LOCAL_MACHINE, kLab, LongName(), kMissing);
    // The data is empty and the path stands in the value's name. It must still be offered, since
    // some keys list files by name.
    SetString(HKEY_LOCAL_MACHINE, kLab, L"C:\\KestrelNowhere\\named.dll", L"");
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Sys32", sys32Name);
    auto multi = RegKey::Create(HKEY_LOCAL_MACHINE, kLab);
    ASSERT_TRUE(multi);
    multi->WriteMultiString(L"MultiOne", {kMissing});
    // Two strings in one value: although the first is missing, the value is left alone, because
    // deleting it would also lose the second. MultiOne, with a single string, is judged like
    // ordinary text.
    multi->WriteMultiString(L"MultiTwo", {kMissing, L"other"});
    // The path ends like the Explorer key for shell folders but lies below the lab key. A missing
    // folder there is no reason to delete the entry, so nothing from it may be listed.
    SetString(HKEY_LOCAL_MACHINE, kLab + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", L"Lab",
              kMissing);
    // The same name and data as in the 64-bit view. Only the view differs, so the pair of checks
    // on Sys32 below proves that the view decides how System32 is read.
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Sys32", sys32Name, RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Gone32", kMissing, RegView::View32);

    LabScan scan({2});
    // Replaces the group's own start keys, so the walk stays within the two lab keys and the
    // counts further down do not depend on the machine.
    scan.task.Groups[2]->Keys = {kLab + L"\\", lab32 + L"\\"};
    scan.Run();
    const std::wstring m = L"HKEY_LOCAL_MACHINE\\" + kLab, w = L"HKEY_LOCAL_MACHINE\\" + lab32;
    EXPECT_TRUE(scan.Has(2, m + L" [Gone]"));
    EXPECT_TRUE(scan.Has(2, m + L" [Expanded]"));
    EXPECT_TRUE(scan.Has(2, m + L" [" + LongName() + L"]")) << "the whole long name";
    EXPECT_TRUE(scan.Has(2, m + L" [C:\\KestrelNowhere\\named.dll]"));
    EXPECT_TRUE(scan.Has(2, m + L" [MultiOne]"));
    EXPECT_TRUE(scan.Has(2, m + L" [Sys32]")) << "a 64-bit reading of System32";
    EXPECT_TRUE(scan.Has(2, w + L" [Gone32]"));
    EXPECT_FALSE(scan.Has(2, w + L" [Sys32]")) << "the 32-bit reading finds it in SysWOW64";
    EXPECT_FALSE(scan.Has(2, m + L" [Here]"));
    EXPECT_FALSE(scan.Has(2, m + L" [MultiTwo]"));
    for (const auto& t : scan.Found(2)) EXPECT_EQ(t.find(L"Shell Folders"), std::wstring::npos) << WideToUtf8(t);
    EXPECT_EQ(scan.task.ItemCount, static_cast<int32_t>(scan.Found(2).size()));
    // Seven items are offered here, yet the count exceeds 10: it measures the entries examined,
    // not the ones found, and so can serve as the estimate for the next scan.
    EXPECT_GT(scan.task.Groups[2]->WorkCount, 10);

    // The count of this group is stored for the next scan; the others keep theirs.
    TRegScanTask next;
    next.Estimates = scan.task.Estimates;
    std::vector<EstimateEntry> entries;
    // Each entry pairs a group's caption with a pointer to its counter. Loading writes through
    // these pointers, so the task must outlive the entries.
    for (auto& g : next.Groups) entries.push_back({g->Caption, &g->WorkCount});
    ASSERT_TRUE(LoadEstimateProgress(entries, next.Estimates));
    EXPECT_EQ(next.Groups[2]->WorkCount, scan.task.Groups[2]->WorkCount);
    EXPECT_EQ(next.Groups[0]->WorkCount, 0) << "a group not scanned keeps its previous (here: no) count";
}

// The group keeps its own start keys here, so the walk covers the machine's real software keys and
// may find other things. For that reason the test counts only texts with its own names and never
// compares the whole list.
TEST_F(RegistryLab, TheWholeSoftwareWalkReadsThe32BitClassesOnceAndLeavesEveryViewsUninstallEntriesToTheirGroup) {
    // The 32-bit classes can be reached as SOFTWARE\Classes\Wow6432Node and as
    // SOFTWARE\WOW6432Node\Classes. Walking both would list this value twice, and deleting the
    // second copy would then fail.
    const std::wstring classes = L"SOFTWARE\\Classes\\KestrelLab.Dup";
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelLabDup";
    SetString(HKEY_LOCAL_MACHINE, classes, L"Cmd", kMissing, RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, uninstall, L"UninstallString", kMissing, RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Gone", kMissing, RegView::View32);

    LabScan scan({2});
    scan.Run();
    int dup = 0, labHits = 0;
    for (const auto& t : scan.Found(2)) {
        if (t.find(L"KestrelLab.Dup") != std::wstring::npos) ++dup;
        // Uninstall entries belong to group 12. If this group judged them as well, the same fault
        // would be offered in two places.
        if (t.find(L"KestrelLabDup") != std::wstring::npos) ADD_FAILURE() << "judged twice: " << WideToUtf8(t);
        if (t.find(L"KestrelCleanerLab") != std::wstring::npos) ++labHits;
    }
    EXPECT_EQ(dup, 1) << "the 32-bit classes are reached by two paths; one is walked";
    EXPECT_EQ(labHits, 1);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, classes, RegView::View32);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, uninstall, RegView::View32);
}

TEST_F(RegistryLab, WithNoStoredEstimatesTheProgressTotalIsTheDefaultTimesOnePointTwo) {
    LabScan scan({0});
    // The key is never created, so group 0 has nothing to examine. Its real count is 0, and
    // whatever total is planned comes from the built-in estimates alone.
    scan.task.Groups[0]->Keys = {L"Software\\KestrelCleanerTest\\Empty"};
    int64_t planned = -1;
    scan.task.Scan([&](TBasicScanTask& t) {
        // Only the first report is kept, since it shows the total as planned before any work was
        // counted. 24614 x 1.2 is 29536.8, which rounds to 29537.
        if (planned < 0) planned = t.ProgressTotal;
        return false;
    });
    EXPECT_EQ(planned, 29537) << "24614 x 1.2, rounded";
    EXPECT_GE(scan.task.ProgressDone, 29537) << "the progress reaches the planned end";

    // A stopped scan stores the estimates it started with for the unfinished groups.
    TRegScanTask probe;
    probe.Estimates = scan.task.Estimates;
    std::vector<EstimateEntry> entries;
    for (auto& g : probe.Groups) entries.push_back({g->Caption, &g->WorkCount});
    ASSERT_TRUE(LoadEstimateProgress(entries, probe.Estimates));
    EXPECT_EQ(probe.Groups[0]->WorkCount, 0) << "group 0's real count";

    // Removes the counts stored by the first scan, so that the second one starts from the built-in
    // estimates again and the figures below can be worked out from them.
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelCleanerTest");
    LabScan stopped({3, 4, 5});
    stopped.task.Estimates = scan.task.Estimates;
    // This is a global setting, so it is put back right after the scan; otherwise later tests
    // would run with a callback for every entry.
    ScanReportInterval = 0;   // every examined entry reaches the callback
    stopped.task.Scan([](TBasicScanTask& t) {
        // The callback returns false throughout; the stop is requested through Abort. It comes
        // during group 3, the first one selected, so that group stays unfinished and groups 4 and
        // 5 never start.
        if (t.GroupIndex == 3 && t.Running) t.Abort();
        return false;
    });
    ScanReportInterval = kDefaultScanReportInterval;
    EXPECT_TRUE(stopped.task.Cancelled);
    // The value -1 cannot be mistaken for a stored count, so the checks below prove that the
    // numbers were really loaded again.
    for (auto& g : probe.Groups) g->WorkCount = -1;
    ASSERT_TRUE(LoadEstimateProgress(entries, probe.Estimates));
    // Rounding goes to the nearest whole number: 8769.6 becomes 8770, while 470.4 and 4003.2 go
    // down to 470 and 4003.
    EXPECT_EQ(probe.Groups[3]->WorkCount, 8770) << "7308 x 1.2";
    EXPECT_EQ(probe.Groups[4]->WorkCount, 470) << "392 x 1.2";
    EXPECT_EQ(probe.Groups[5]->WorkCount, 4003) << "3336 x 1.2";
}

// An extension's default value names a class. The extension is only at fault if that class is
// absent from the 64-bit view, the 32-bit view and the user's classes alike; judging by one of
// them would offer working file types for deletion.
TEST_F(RegistryLab, ExtensionsAndClassesAreJudgedAgainstBothViewsAndTheUsersClasses) {
    const std::wstring c = L"SOFTWARE\\Classes\\";
    MakeKey(HKEY_LOCAL_MACHINE, c + L".kestrellabempty");
    // This extension has content but no default value. It must stay, in contrast to
    // .kestrellabempty above, which has neither values nor subkeys.
    SetString(HKEY_LOCAL_MACHINE, c + L".kestrellabnodefault\\OpenWithProgids", L"KestrelLab.Any", L"");
    SetString(HKEY_LOCAL_MACHINE, c + L".kestrellabdangling", L"", L"KestrelLab.NoSuchClass");
    SetString(HKEY_LOCAL_MACHINE, c + L".kestrellab32", L"", L"KestrelLab.Class32");
    SetString(HKEY_LOCAL_MACHINE, c + L"KestrelLab.Class32", L"", L"32-bit class", RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, c + L".kestrellabuser", L"", L"KestrelLab.UserClass");
    SetString(HKEY_CURRENT_USER, L"Software\\Classes\\KestrelLab.UserClass", L"", L"user class");
    // The command holds a quoted program followed by an argument. Only the program counts, and the
    // item offered is the Command key itself, not the class above it.
    SetString(HKEY_LOCAL_MACHINE, c + L"KestrelLab.Verb\\Shell\\open\\Command", L"", L"\"" + kMissing + L"\" \"%1\"");
    SetString(HKEY_LOCAL_MACHINE, c + L"KestrelLab.VerbOk\\Shell\\open\\Command", L"", L"\"" + SystemFolder() + L"\\cmd.exe\" /c");

    LabScan scan({5});
    scan.Run();
    const std::wstring m = L"HKEY_LOCAL_MACHINE\\" + c;
    EXPECT_TRUE(scan.Has(5, m + L".kestrellabempty"));
    EXPECT_TRUE(scan.Has(5, m + L".kestrellabdangling"));
    EXPECT_TRUE(scan.Has(5, m + L"KestrelLab.Verb\\Shell\\open\\Command"));
    EXPECT_FALSE(scan.Has(5, m + L".kestrellabnodefault")) << "no default value is no fault";
    EXPECT_FALSE(scan.Has(5, m + L".kestrellab32")) << "its class lives in the 32-bit view";
    EXPECT_FALSE(scan.Has(5, m + L".kestrellabuser")) << "its class is the user's";
    EXPECT_FALSE(scan.Has(5, m + L"KestrelLab.VerbOk\\Shell\\open\\Command"));

    // These keys lie below the machine's real Classes key, outside the trees the fixture cleans.
    // They are removed one by one, each in the view it was written to.
    for (const wchar_t* k : {L".kestrellabempty", L".kestrellabnodefault", L".kestrellabdangling", L".kestrellab32",
                             L".kestrellabuser", L"KestrelLab.Verb", L"KestrelLab.VerbOk"})
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, c + k);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, c + L"KestrelLab.Class32", RegView::View32);
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Classes\\KestrelLab.UserClass");
}

TEST_F(RegistryLab, ClassRegistrationsOfThe32BitViewFindTheirTypeLibraryInEitherView) {
    const std::wstring guid32 = L"{6B2C3D4E-0001-4A5B-8C9D-0E1F2A3B4C5D}";
    const std::wstring guid64 = L"{6B2C3D4E-0002-4A5B-8C9D-0E1F2A3B4C5D}";
    const std::wstring lib = L"{6B2C3D4E-00FF-4A5B-8C9D-0E1F2A3B4C5D}";
    const std::wstring clsid = L"SOFTWARE\\Classes\\CLSID\\";
    const std::wstring sys32Name = Wow64OnlyDll();
    SetString(HKEY_LOCAL_MACHINE, clsid + guid32 + L"\\InprocServer32", L"", sys32Name, RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, clsid + guid32 + L"\\TypeLib", L"", lib, RegView::View32);
    // The library is registered in the 32-bit view only. The 32-bit class that refers to it must
    // therefore not be offered.
    MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\TypeLib\\" + lib + L"\\1.0", RegView::View32);
    // No key is ever made for this library, so the reference leads nowhere in both views and the
    // TypeLib key is offered.
    SetString(HKEY_LOCAL_MACHINE, clsid + guid64 + L"\\TypeLib", L"", L"{6B2C3D4E-DEAD-4A5B-8C9D-0E1F2A3B4C5D}");
    // A server entry of blanks only names no program. It is offered, unlike ordinary text without
    // a path, because this key has no other purpose than to name one.
    SetString(HKEY_LOCAL_MACHINE, clsid + guid64 + L"\\LocalServer32", L"", L"  ");

    LabScan scan({3});
    scan.Run();
    const std::wstring m64 = L"HKEY_LOCAL_MACHINE\\" + clsid + guid64;
    const std::wstring m32 = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Wow6432Node\\CLSID\\" + guid32;
    EXPECT_TRUE(scan.Has(3, m64 + L"\\TypeLib"));
    EXPECT_TRUE(scan.Has(3, m64 + L"\\LocalServer32"));
    EXPECT_FALSE(scan.Has(3, m32 + L"\\TypeLib"));
    EXPECT_FALSE(scan.Has(3, m32 + L"\\InprocServer32"));

    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, clsid + guid32, RegView::View32);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, clsid + guid64);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\TypeLib\\" + lib, RegView::View32);
}

TEST_F(RegistryLab, AppPathsAndUninstallEntriesAreJudgedForTheMachineThe32BitViewAndTheUser) {
    const std::wstring sys32Name = Wow64OnlyDll();
    const std::wstring appPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    SetString(HKEY_LOCAL_MACHINE, appPaths + L"kestrellab64.exe", L"", kMissing, RegView::View64);
    SetString(HKEY_LOCAL_MACHINE, appPaths + L"kestrellab32.exe", L"", kMissing, RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, appPaths + L"kestrellabwow.exe", L"", sys32Name, RegView::View32);
    SetString(HKEY_CURRENT_USER, appPaths + L"kestrellabuser.exe", L"", kMissing);
    // The quoted path is followed by a switch, so the entry is only recognised as missing if the
    // judge separates the program from its arguments.
    SetString(HKEY_LOCAL_MACHINE, uninstall + L"KestrelLab64", L"UninstallString", L"\"" + kMissing + L"\" /S", RegView::View64);
    SetString(HKEY_LOCAL_MACHINE, uninstall + L"KestrelLab32", L"UninstallString", L"\"" + kMissing + L"\" /S", RegView::View32);
    SetString(HKEY_LOCAL_MACHINE, uninstall + L"KestrelLabWow", L"UninstallString", sys32Name, RegView::View32);
    SetString(HKEY_CURRENT_USER, uninstall + L"KestrelLabUser", L"UninstallString", kMissing);

    LabScan scan({10, 12});
    scan.Run();
    const std::wstring hklm = L"HKEY_LOCAL_MACHINE\\", hkcu = L"HKEY_CURRENT_USER\\";
    // Turns a path and a view into the full spelling that items are reported with. The trailing
    // backslash has to survive, as the key names are appended directly.
    const std::wstring appPaths32 = PathInOwnView(HKEY_LOCAL_MACHINE, appPaths, RegView::View32);
    const std::wstring uninstall32 = PathInOwnView(HKEY_LOCAL_MACHINE, uninstall, RegView::View32);
    EXPECT_TRUE(scan.Has(10, hklm + appPaths + L"kestrellab64.exe"));
    EXPECT_TRUE(scan.Has(10, hklm + appPaths32 + L"kestrellab32.exe"));
    EXPECT_TRUE(scan.Has(10, hkcu + appPaths + L"kestrellabuser.exe"));
    EXPECT_FALSE(scan.Has(10, hklm + appPaths32 + L"kestrellabwow.exe"));
    EXPECT_TRUE(scan.Has(12, hklm + uninstall + L"KestrelLab64"));
    EXPECT_TRUE(scan.Has(12, hklm + uninstall32 + L"KestrelLab32"));
    EXPECT_TRUE(scan.Has(12, hkcu + uninstall + L"KestrelLabUser"));
    EXPECT_FALSE(scan.Has(12, hklm + uninstall32 + L"KestrelLabWow"));

    // The user's entries are deleted from the user's hive.
    scan.task.CheckAll(false);
    // Everything was unchecked first, because this scan also covers the machine's real entries and
    // Delete acts on checked items. Checking just this one key keeps the deletion to what the test
    // made.
    for (auto* header : scan.task.GroupItems(10)) {
        auto* item = static_cast<tAG_KeyData*>(header);
        if (EndsWithNoCase(item->Key, L"kestrellabuser.exe")) item->Checked = 1;
    }
    TempDir sets;
    scan.task.BackupFolder = sets.path();
    scan.task.Delete({}, -1);
    // Exactly one item may have been handled; a larger number would mean that unchecked entries
    // were deleted too.
    ASSERT_EQ(scan.task.LastReport.items.size(), 1u);
    EXPECT_TRUE(scan.task.LastReport.items[0].removed);
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, appPaths + L"kestrellabuser.exe"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, appPaths + L"kestrellab64.exe"));

    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, appPaths + L"kestrellab64.exe", RegView::View64);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, appPaths + L"kestrellab32.exe", RegView::View32);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, appPaths + L"kestrellabwow.exe", RegView::View32);
    for (const wchar_t* k : {L"KestrelLab64", L"KestrelLab32", L"KestrelLabWow"}) {
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, uninstall + k, RegView::View64);
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, uninstall + k, RegView::View32);
    }
    RegDeleteKeyTree(HKEY_CURRENT_USER, uninstall + L"KestrelLabUser");
}

// The lab tree holds one plain empty key beside keys that have no content but are protected by
// their name or place, and one key with a value.
TEST_F(RegistryLab, EmptyKeyWalkOffersPlainEmptyKeysOnly) {
    const std::wstring lab = L"Software\\KestrelLab16\\";
    MakeKey(HKEY_CURRENT_USER, lab + L"Empty");
    MakeKey(HKEY_CURRENT_USER, lab + L"{6B2C3D4E-0003-4A5B-8C9D-0E1F2A3B4C5D}");
    MakeKey(HKEY_CURRENT_USER, lab + L"Obj\\Implemented Categories");
    MakeKey(HKEY_CURRENT_USER, lab + L"Obj\\Programmable");
    MakeKey(HKEY_CURRENT_USER, lab + L"Obj\\shellex\\ContextMenuHandlers\\Lab");
    MakeKey(HKEY_CURRENT_USER, lab + L"Software\\Microsoft\\Vendor\\Empty");   // below Windows' own key: still offered
    MakeKey(HKEY_CURRENT_USER, lab + L"Software\\Policies\\Vendor\\Empty");
    SetString(HKEY_CURRENT_USER, lab + L"Full", L"v", L"1");
    // Given as a start key of its own below, so the rule for classes must also hold for the key
    // where a walk begins, not just for keys met on the way.
    MakeKey(HKEY_CURRENT_USER, L"Software\\Classes\\KestrelLabClassesEmpty");

    LabScan scan({16});
    scan.task.Groups[16]->Root = HKEY_CURRENT_USER;
    scan.task.Groups[16]->Keys = {L"Software\\KestrelLab16", L"Software\\Classes\\KestrelLabClassesEmpty"};
    scan.Run();
    // The whole list is compared, so anything extra fails the test. Obj and the parents of the
    // second hit are absent as well: a key with subkeys is not empty, even if all of those are.
    EXPECT_EQ(scan.Found(16), (std::vector<std::wstring>{
                                  L"HKEY_CURRENT_USER\\Software\\KestrelLab16\\Empty",
                                  L"HKEY_CURRENT_USER\\Software\\KestrelLab16\\Software\\Microsoft\\Vendor\\Empty"}));
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Classes\\KestrelLabClassesEmpty");
}

TEST_F(RegistryLab, SharedDllCountsAndContextMenuHandlers) {
    const std::wstring sys32Name = Wow64OnlyDll();
    TempDir dir;
    const std::wstring here = dir / L"shared.dll";
    ASSERT_TRUE(test::WriteBytes(here, "MZ"));
    const std::wstring shared = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
    auto k64 = RegKey::Create(HKEY_LOCAL_MACHINE, shared, KEY_ALL_ACCESS, RegView::View64);
    auto k32 = RegKey::Create(HKEY_LOCAL_MACHINE, shared, KEY_ALL_ACCESS, RegView::View32);
    ASSERT_TRUE(k64 && k32);
    // The file exists, but a use count of 0 says that no program needs the entry any longer, so it
    // is offered all the same.
    k64->WriteDword(here, 0);
    k64->WriteDword(dir / L"gone.dll", 1);
    // Missing and counted just like gone.dll, yet left alone because of its .sys extension. The
    // capitals check that the extension is compared without regard to case.
    k64->WriteDword(dir / L"gone.SYS", 1);
    // The count is stored as text instead of a number. It must not be taken for 0, or this entry,
    // whose file exists, would be offered.
    k64->WriteString(dir / L"counted.dll", L"2");
    ASSERT_TRUE(test::WriteBytes(dir / L"counted.dll", "MZ"));
    k32->WriteDword(sys32Name, 1);

    const std::wstring classes = L"SOFTWARE\\Classes\\";
    const std::wstring handlers = classes + L"*\\shellex\\ContextMenuHandlers\\";
    const std::wstring guid = L"{6B2C3D4E-0004-4A5B-8C9D-0E1F2A3B4C5D}";
    SetString(HKEY_LOCAL_MACHINE, handlers + L"KestrelLabBad", L"", L"not a class");
    SetString(HKEY_LOCAL_MACHINE, handlers + L"KestrelLabGood", L"", guid);
    // The handler's class is registered in the 32-bit view alone. That is enough to keep the
    // handler, as a 32-bit program may still load it.
    MakeKey(HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + guid, RegView::View32);

    LabScan scan({4, 6});
    scan.Run();
    const std::wstring s64 = L"HKEY_LOCAL_MACHINE\\" + shared;
    const std::wstring s32 = L"HKEY_LOCAL_MACHINE\\" + PathInOwnView(HKEY_LOCAL_MACHINE, shared, RegView::View32);
    EXPECT_TRUE(scan.Has(4, s64 + L" [" + here + L"]")) << "count 0";
    EXPECT_TRUE(scan.Has(4, s64 + L" [" + dir / L"gone.dll" + L"]"));
    EXPECT_FALSE(scan.Has(4, s64 + L" [" + dir / L"gone.SYS" + L"]"));
    EXPECT_FALSE(scan.Has(4, s64 + L" [" + dir / L"counted.dll" + L"]"));
    EXPECT_FALSE(scan.Has(4, s32 + L" [" + sys32Name + L"]"));
    EXPECT_TRUE(scan.Has(6, L"HKEY_LOCAL_MACHINE\\" + handlers + L"KestrelLabBad"));
    EXPECT_FALSE(scan.Has(6, L"HKEY_LOCAL_MACHINE\\" + handlers + L"KestrelLabGood")) << "its class is in the 32-bit view";

    // The SharedDlls key belongs to the machine and can hold entries of other programs, so only
    // the test's own values are removed, never the key.
    for (const std::wstring& name : {here, dir / L"gone.dll", dir / L"gone.SYS", dir / L"counted.dll"}) k64->DeleteValue(name);
    k32->DeleteValue(sys32Name);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, handlers + L"KestrelLabBad");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, handlers + L"KestrelLabGood");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + guid, RegView::View32);
}

// Every value of a key as name -> (type, bytes).
std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> ValuesOf(HKEY root, const std::wstring& path) {
    // Reads the key's own values and not those of its subkeys. A key that cannot be opened gives
    // an empty map. With type and bytes both kept, comparing two maps also shows a value that came
    // back with another type.
    std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>> out;
    if (auto key = RegKey::Open(root, path))
        for (auto& v : key->Values()) out[v.name] = {v.type, v.data};
    return out;
}

TEST_F(RegistryLab, DeleteBacksUpFirstRemovesWholeNamesHonestlyAndRestoresExactly) {
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Gone", kMissing);
    SetString(HKEY_LOCAL_MACHINE, kLab, LongName(), kMissing);
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Unchecked", kMissing);
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Kept", L"plain text");
    SetString(HKEY_LOCAL_MACHINE, kLab + L"\\Locked", L"Gone", kMissing);
    // Values of this key may be read but not changed.
    {
        // Asks only for the rights to read and change the key's security, which the entries set
        // below still grant, so the lock can be lifted later the same way.
        auto locked = RegKey::Open(HKEY_LOCAL_MACHINE, kLab + L"\\Locked", READ_CONTROL | WRITE_DAC);
        ASSERT_TRUE(locked);
        PSECURITY_DESCRIPTOR sd = nullptr;
        // The first entry denies everyone the right 0x0002 (KEY_SET_VALUE), which deleting a value
        // needs; the second allows everything else. The deny entry must come first, as entries are
        // checked in order. The P keeps inherited entries out. Windows allocates the descriptor,
        // so LocalFree has to release it.
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x0002;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                           &sd, nullptr));
        ASSERT_EQ(::RegSetKeySecurity(locked->get(), DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
        ::LocalFree(sd);
    }
    const auto before = ValuesOf(HKEY_LOCAL_MACHINE, kLab);

    LabScan scan({2});
    scan.task.Groups[2]->Keys = {kLab + L"\\"};
    scan.Run();
    // The four are Gone, the long name, Unchecked and the value in the Locked subkey. Kept holds
    // plain text without a path and is not offered.
    ASSERT_EQ(scan.Found(2).size(), 4u);
    for (const auto& item : scan.task.Groups[2]->Items)
        if (item->Name == L"Unchecked") item->Checked = 0;

    TempDir sets;
    // This subfolder does not exist yet, so Delete has to create it before it can write the set.
    scan.task.BackupFolder = sets / L"sets";
    std::vector<std::pair<int, std::wstring>> reported;
    scan.task.Delete(
        [&](TBasicScanTask& t) {
            // CurrentText may be null, and building a string from a null pointer is undefined, so
            // an empty text stands in for it.
            reported.emplace_back(t.Interaction, t.CurrentText ? t.CurrentText : L"");
            return false;
        },
        -1);
    const RegCleanReport& r = scan.task.LastReport;
    ASSERT_FALSE(r.backupFailed);
    ASSERT_FALSE(r.backupSet.empty());
    EXPECT_TRUE(StartsWithNoCase(ExtractFileName(r.backupSet), L"Registry Cleaner ("));
    EXPECT_TRUE(EndsWithNoCase(r.backupSet, L").Reg"));
    // The failed item counts too: the report has one entry for each checked item, with removed
    // telling whether it really went.
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(reported.size(), 3u);
    std::map<std::wstring, bool> removed;
    // Shortens each entry to the last part of its key plus the value name, such as Locked/Gone.
    // Without the key part, the two values named Gone would overwrite each other in the map.
    for (const auto& i : r.items) removed[i.key.substr(i.key.rfind(L'\\') + 1) + L"/" + i.valueName] = i.removed;
    EXPECT_TRUE(removed[L"KestrelCleanerLab/Gone"]);
    EXPECT_TRUE(removed[L"KestrelCleanerLab/" + LongName()]);
    EXPECT_FALSE(removed[L"Locked/Gone"]) << "the value could not be deleted";
    const auto after = ValuesOf(HKEY_LOCAL_MACHINE, kLab);
    EXPECT_FALSE(after.count(L"Gone"));
    EXPECT_FALSE(after.count(LongName()));
    EXPECT_TRUE(after.count(L"Unchecked"));
    EXPECT_TRUE(after.count(L"Kept"));
    EXPECT_TRUE(ValuesOf(HKEY_LOCAL_MACHINE, kLab + L"\\Locked").count(L"Gone"));
    // The unchecked item stays listed; the handled ones leave the list.
    EXPECT_EQ(scan.Found(2), std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE\\" + kLab + L" [Unchecked]"});

    // The set holds the values whole, is listed, and puts them back exactly.
    std::vector<RegFileValue> inFile;
    // Reads the set back with the program's own reader. The name of 409 characters must be found
    // whole, since a shortened one would restore a different value.
    ASSERT_TRUE(ReadRegistryFile(r.backupSet, inFile).Complete());
    EXPECT_TRUE(std::any_of(inFile.begin(), inFile.end(), [](const RegFileValue& v) { return v.name == LongName(); }));
    const auto rows = BuildBackupSetList(sets / L"sets");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, ExtractFileName(r.backupSet));
    // The value that stayed is in the set too; an administrator lifts the lock first.
    {
        auto locked = RegKey::Open(HKEY_LOCAL_MACHINE, kLab + L"\\Locked", READ_CONTROL | WRITE_DAC);
        ASSERT_TRUE(locked);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
        // Without this step the restore could not write the value in Locked, because the deny
        // entry blocks setting values as well as deleting them.
        ASSERT_EQ(::RegSetKeySecurity(locked->get(), DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
        ::LocalFree(sd);
    }
    const RestoreOutcome restored = RestoreBackupSet(rows[0], RestoreCallbacks{});
    EXPECT_TRUE(restored.Complete()) << WideToUtf8(restored.error);
    for (const auto& n : restored.notRestored) ADD_FAILURE() << WideToUtf8(n.target + L": " + n.reason);
    // The snapshot was taken before the scan, so equality means that both deleted values are back
    // with their type and bytes, and that Unchecked and Kept did not change.
    EXPECT_EQ(ValuesOf(HKEY_LOCAL_MACHINE, kLab), before);
}

TEST_F(RegistryLab, AFailedBackupDeletesNothingAndKeepsTheItems) {
    SetString(HKEY_LOCAL_MACHINE, kLab, L"Gone", kMissing);
    SetString(HKEY_LOCAL_MACHINE, kLab + L"\\Sub", L"Gone", kMissing);
    LabScan scan({2});
    scan.task.Groups[2]->Keys = {kLab + L"\\"};
    scan.Run();
    ASSERT_EQ(scan.Found(2).size(), 2u);
    TempDir dir;
    ASSERT_TRUE(test::WriteBytes(dir / L"file", "not a folder"));
    // The parent is a file, so the folder for the set cannot be created and the backup fails
    // before any value is touched.
    scan.task.BackupFolder = dir / L"file\\sets";
    scan.task.Delete({}, -1);
    EXPECT_TRUE(scan.task.LastReport.backupFailed);
    EXPECT_TRUE(scan.task.LastReport.backupSet.empty());
    EXPECT_FALSE(scan.task.LastReport.AllRemoved());
    // Both items appear in the report although nothing was attempted on them, so a caller can show
    // what is still there.
    EXPECT_EQ(scan.task.LastReport.items.size(), 2u);
    EXPECT_TRUE(ValuesOf(HKEY_LOCAL_MACHINE, kLab).count(L"Gone"));
    EXPECT_TRUE(ValuesOf(HKEY_LOCAL_MACHINE, kLab + L"\\Sub").count(L"Gone"));
    // After a failed backup the items stay listed and the user can try again. This differs from a
    // single value that could not be deleted, which leaves the list once the report has named it.
    EXPECT_EQ(scan.Found(2).size(), 2u);
    EXPECT_EQ(scan.task.ItemCount, 2);
}

TEST_F(RegistryLab, ExcludedKeysAreNotListed) {
    SetString(HKEY_LOCAL_MACHINE, kLab + L"\\Mine", L"Gone", kMissing);
    SetString(HKEY_LOCAL_MACHINE, kLab + L"\\Other", L"Gone", kMissing);
    LabScan scan({2});
    scan.task.Groups[2]->Keys = {kLab + L"\\"};
    // The pattern is matched against the full key text with the root's long name. The part Mi*
    // covers the key Mine but not its neighbour Other, which proves that the exclusion does not
    // spread to the whole lab.
    scan.task.Exclusions.patterns = {L"HKEY_LOCAL_MACHINE\\" + kLab + L"\\Mi*"};
    scan.Run();
    EXPECT_EQ(scan.Found(2), std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE\\" + kLab + L"\\Other [Gone]"});
}

}  // namespace
