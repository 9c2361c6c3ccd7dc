// The advanced level of the leftover scan in the test's prefix: a program whose
// uninstaller left data under AppData and ProgramData, keys in both registry
// views and per-user classes, next to two installed decoys (a second program
// of the same publisher and one with a similar name). The scan must find every
// trace with the right confidence and view and nothing of the decoys; the
// removal must round-trip through restore into the same view, and a vendor's
// folder or key goes only when nothing else is left in it.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>

#include "../scan-removal/removal_support.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "scan/removal.h"
#include "scan/restore.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kClsid32[] = L"{5B1D0C44-7A1E-4F0B-9C3A-1E2D3F4A5B60}";
const wchar_t kUserClsid[] = L"{5B1D0C44-7A1E-4F0B-9C3A-1E2D3F4A5B61}";

std::wstring AppData() { return SpecialFolder(CSIDL_APPDATA); }
std::wstring LocalData() { return SpecialFolder(CSIDL_LOCAL_APPDATA); }
std::wstring ProgramData() { return SpecialFolder(CSIDL_COMMON_APPDATA); }
std::wstring InstallDir() { return SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\KTAdv Notes"; }

bool Put(const std::wstring& path, const std::string& bytes = "data") {
    CreateFolderTree(ExtractFileDir(path));
    return WriteBytes(path, bytes);
}

// KTAdv Notes after its own uninstaller: its folder is gone, its traces stay.
// Decoys: KTAdv Sketch (same publisher, installed) and KTAdv Notes Pro
// (similar name, installed).
struct AdvancedLab {
    std::vector<std::wstring> folders;
    std::vector<std::pair<HKEY, std::wstring>> keys;

    bool Value(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& data,
               RegView view = RegView::Default) {
        auto k = RegKey::Create(root, path, KEY_ALL_ACCESS, view);
        if (!k) return false;
        keys.push_back({root, PathInOwnView(root, path, view)});
        return k->WriteString(name, data) == ERROR_SUCCESS;
    }
    bool Entry(const std::wstring& key, const std::wstring& name, const std::wstring& publisher, const std::wstring& dir) {
        return Value(HKEY_LOCAL_MACHINE, kUninstall + key, L"DisplayName", name) &&
               Value(HKEY_LOCAL_MACHINE, kUninstall + key, L"Publisher", publisher) &&
               Value(HKEY_LOCAL_MACHINE, kUninstall + key, L"InstallLocation", dir) &&
               Value(HKEY_LOCAL_MACHINE, kUninstall + key, L"UninstallString", L"\"" + dir + L"\\uninst.exe\"");
    }

    // The 32-bit run key is shared with the prefix: only the value is ours.
    static bool RunValue(const std::wstring& command) {
        auto k = RegKey::Create(HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS, RegView::View32);
        return k && k->WriteString(L"KTAdv Notes", command) == ERROR_SUCCESS;
    }

    bool Make() {
        const std::wstring exe = InstallDir() + L"\\notes.exe";
        for (const std::wstring& f :
             {AppData() + L"\\KTAdv Notes", LocalData() + L"\\KTAdv Works", ProgramData() + L"\\KTAdv Notes",
              ProgramData() + L"\\KTAdv Notes Backup", ProgramData() + L"\\KTAdv Works", AppData() + L"\\KTAdv Notes Pro",
              std::wstring(L"C:\\KTAdvSketch"), SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KTAdv Notes Pro"})
            folders.push_back(f);
        return
            // Ours.
            Put(AppData() + L"\\KTAdv Notes\\settings.ini", "[ui]\r\nzoom=2\r\n") &&
            Put(AppData() + L"\\KTAdv Notes\\profiles\\default.json", "{}") &&
            Put(LocalData() + L"\\KTAdv Works\\KTAdv Notes\\cache.bin", std::string(3000, '\x7f')) &&
            Put(ProgramData() + L"\\KTAdv Notes\\license.dat", "L") &&
            Put(ProgramData() + L"\\KTAdv Notes Backup\\notes.bak", "B") &&
            Value(HKEY_CURRENT_USER, L"Software\\KTAdv Works\\KTAdv Notes", L"Zoom", L"2") &&
            Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTAdv Notes", L"Path", InstallDir(), RegView::View32) &&
            RunValue(L"\"" + exe + L"\" /tray") &&
            Value(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid32 + L"\\InprocServer32", L"",
                  InstallDir() + L"\\notesext.dll", RegView::View32) &&
            Value(HKEY_CURRENT_USER, std::wstring(L"Software\\Classes\\CLSID\\") + kUserClsid + L"\\InprocServer32", L"",
                  InstallDir() + L"\\notesuser.dll") &&
            // The second program of the publisher, installed: its data is in the
            // vendor's folder and key, which therefore stay.
            Entry(L"KTAdvSketch", L"KTAdv Sketch", L"KTAdv Works, Inc.", L"C:\\KTAdvSketch") &&
            Put(L"C:\\KTAdvSketch\\sketch.exe") && Put(ProgramData() + L"\\KTAdv Works\\KTAdv Sketch\\brushes.dat") &&
            Put(ProgramData() + L"\\KTAdv Works\\KTAdv Notes\\shared.dat") &&
            Value(HKEY_CURRENT_USER, L"Software\\KTAdv Works\\KTAdv Sketch", L"Brush", L"round") &&
            // A similarly named program, installed.
            Entry(L"KTAdvNotesPro", L"KTAdv Notes Pro 3.1", L"Other Vendor Ltd",
                  SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KTAdv Notes Pro") &&
            Put(SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KTAdv Notes Pro\\pro.exe") &&
            Put(AppData() + L"\\KTAdv Notes Pro\\pro.ini") &&
            Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTAdv Notes Pro", L"Path", L"x");
    }
    ~AdvancedLab() {
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) RegDeleteKeyTree(it->first, it->second);
        if (auto run = RegKey::Open(HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS, RegView::View32))
            run->DeleteValue(L"KTAdv Notes");
        for (const char* vendorKey : {"Software\\KTAdv Works"}) RegDeleteKeyTree(HKEY_CURRENT_USER, Utf8ToWide(vendorKey));
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Classes\\CLSID\\" + std::wstring(kClsid32));
        RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + std::wstring(kUserClsid));
        for (const std::wstring& f : folders) DeleteFolderTree(f);
    }
};

LeftoverSeed NotesSeed() {
    LeftoverSeed seed;
    seed.DisplayName = L"KTAdv Notes 2.4 (x64)";
    seed.Publisher = L"KTAdv Works, Inc.";
    seed.InstallLocation = InstallDir() + L"\\";
    seed.KeyName = L"KTAdvNotes";
    return seed;
}

std::unique_ptr<TAIScanTask> Scan(ScanLevel level, const std::wstring& pick = InstallDir()) {
    auto task = std::make_unique<TAIScanTask>();
    task->TargetPath = pick;
    task->ProgramName = ProgramNameOfPath(pick);
    task->Level = level;
    task->Seed = NotesSeed();
    const TScanCallback goOn = [](TBasicScanTask&) { return true; };
    task->Check(goOn);
    task->Scan(goOn);
    return task;
}

// "path" -> item, for files; "ROOT\path[value]" -> item, for registry entries.
std::map<std::wstring, const tAG_RegData*> Index(const TAIScanTask& task) {
    std::map<std::wstring, const tAG_RegData*> out;
    for (const tAG_RegData* item : task.FileItems) out[UpperAscii(item->Paths[0])] = item;
    for (const tAG_RegData* item : task.RegistryItems)
        for (size_t i = 0; i < item->EntryCount(); ++i)
            out[UpperAscii(RootKeyName(item->Roots[i]) + L"\\" + item->Paths[i] +
                           (item->IsKey[i] ? L"" : L"[" + item->ValueNames[i] + L"]"))] = item;
    return out;
}

}  // namespace

TEST(LeftoverAdvancedNames, CleanedNamesAndTheirLimits) {
    const std::pair<const wchar_t*, const wchar_t*> displayNames[] = {
        {L"KTAdv Notes 2.4 (x64)", L"KTAdv Notes"}, {L"Foo 64-bit", L"Foo"},       {L"Foo v3.2.1", L"Foo"},
        {L"Foo (32 bit)", L"Foo"},                  {L"Foo - 1.0b", L"Foo"},       {L"Foo 2000 Editor", L"Foo 2000 Editor"},
        {L"7-Zip 23.01 (x64)", L"7-Zip"},           {L"Notepad++ (64-bit x64)", L"Notepad++"}, {L"1.0", L"1.0"}};
    for (const auto& [in, out] : displayNames) EXPECT_EQ(NameWithoutVersion(in), out) << Narrow(in);
    const std::pair<const wchar_t*, const wchar_t*> publishers[] = {
        {L"KTAdv Works, Inc.", L"KTAdv Works"}, {L"Foo Software GmbH", L"Foo Software"}, {L"Bar Co., Ltd.", L"Bar"},
        {L"Inc", L"Inc"},                       {L"Acme Corporation", L"Acme"}};
    for (const auto& [in, out] : publishers) EXPECT_EQ(PublisherWithoutSuffix(in), out) << Narrow(in);
    for (const wchar_t* generic : {L"Common", L"shared", L"DATA", L"Temp", L"Cache", L"Update", L"Updater", L"Microsoft",
                                   L"Windows", L"Foo", L"ab", L"  x  "})
        EXPECT_TRUE(IsGenericName(generic)) << Narrow(generic);
    for (const wchar_t* own : {L"KTAdv Notes", L"Leftover Lab", L"Updater Pro"}) EXPECT_FALSE(IsGenericName(own));
    const std::tuple<HKEY, const wchar_t*, const wchar_t*> views[] = {
        {HKEY_LOCAL_MACHINE, L"SOFTWARE", L"SOFTWARE\\WOW6432Node"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes", L"SOFTWARE\\WOW6432Node\\Classes"},
        {HKEY_LOCAL_MACHINE, L"Software\\classes\\Applications", L"Software\\WOW6432Node\\classes\\Applications"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\X", L""},
        {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", L""},
        {HKEY_CURRENT_USER, L"Software\\Classes", L"Software\\Classes\\Wow6432Node"},
        {HKEY_CURRENT_USER, L"Software\\Foo", L""},   // the user's software key is one for both views
    };
    for (const auto& [root, in, out] : views) EXPECT_EQ(Wow32Path(root, in), out) << Narrow(in);
}

// After the uninstaller: every trace found, rated and placed in its view;
// nothing of the decoys; Basic stays blind to the data folders and the 32-bit view.
TEST(LeftoverAdvanced, FindsDataAndBothViewsButNothingOfOtherPrograms) {
    InitPathTables();
    AdvancedLab lab;
    ASSERT_TRUE(lab.Make());
    ASSERT_FALSE(PathExists(InstallDir()));

    const auto task = Scan(ScanLevel::Advanced);
    const auto items = Index(*task);
    struct Expected {
        std::wstring key;
        const wchar_t* confidence;
        RegView view;
    };
    const std::wstring hklm32 = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\";
    const Expected expected[] = {
        {AppData() + L"\\KTAdv Notes", kConfidenceSure, RegView::Default},
        {AppData() + L"\\KTAdv Notes\\profiles\\default.json", kConfidenceSure, RegView::Default},
        {LocalData() + L"\\KTAdv Works\\KTAdv Notes\\cache.bin", kConfidenceSure, RegView::Default},
        {LocalData() + L"\\KTAdv Works", kConfidenceLikely, RegView::Default},   // nothing else in it
        {ProgramData() + L"\\KTAdv Notes\\license.dat", kConfidenceSure, RegView::Default},
        {ProgramData() + L"\\KTAdv Works\\KTAdv Notes\\shared.dat", kConfidenceSure, RegView::Default},
        {ProgramData() + L"\\KTAdv Notes Backup", kConfidenceLikely, RegView::Default},
        {L"HKEY_CURRENT_USER\\Software\\KTAdv Works\\KTAdv Notes", kConfidenceSure, RegView::Default},
        {hklm32 + L"KTAdv Notes", kConfidenceSure, RegView::View32},
        {hklm32 + L"Microsoft\\Windows\\CurrentVersion\\Run[KTAdv Notes]", kConfidenceSure, RegView::View32},
        {hklm32 + L"Classes\\CLSID\\" + kClsid32, kConfidenceSure, RegView::View32},
        {std::wstring(L"HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + kUserClsid, kConfidenceSure, RegView::Default},
    };
    for (const Expected& e : expected) {
        const auto it = items.find(UpperAscii(e.key));
        if (it == items.end()) {
            ADD_FAILURE() << "not found: " << Narrow(e.key);
            continue;
        }
        EXPECT_EQ(it->second->Confidence, e.confidence) << Narrow(e.key);
        EXPECT_EQ(it->second->Checked, it->second->Sure()) << Narrow(e.key);
        EXPECT_EQ(it->second->Views.front(), e.view) << Narrow(e.key);
    }
    // The decoys, and the vendor's folder and key they share.
    for (const auto& [key, item] : items) {
        for (const wchar_t* decoy : {L"KTADV SKETCH", L"KTADVSKETCH", L"KTADV NOTES PRO"})
            EXPECT_EQ(key.find(decoy), std::wstring::npos) << "a decoy's: " << Narrow(key);
        EXPECT_NE(key, UpperAscii(ProgramData() + L"\\KTAdv Works")) << "the vendor's folder holds another program";
        EXPECT_NE(key, L"HKEY_CURRENT_USER\\SOFTWARE\\KTADV WORKS") << "the vendor's key holds another program";
    }

    const auto basic = Scan(ScanLevel::Basic);
    for (const tAG_RegData* item : basic->FileItems) {
        EXPECT_EQ(item->Confidence, kConfidenceSure);
        EXPECT_FALSE(CanonicalWithin(CanonicalPath(AppData()), CanonicalPath(item->Paths[0]))) << Narrow(item->Paths[0]);
    }
    for (const tAG_RegData* item : basic->RegistryItems)
        EXPECT_EQ(FindNoCase(item->Paths[0], L"WOW6432Node"), std::wstring::npos) << Narrow(item->Paths[0]);
}

// The Sure items go and come back through restore, byte for byte and value for
// value, in the 32-bit view where they were; the Likely ones and the decoys stay.
TEST(LeftoverAdvanced, RemovalOfSureItemsRoundTripsInItsView) {
    InitPathTables();
    AdvancedLab lab;
    ASSERT_TRUE(lab.Make());
    auto task = Scan(ScanLevel::Advanced);
    task->KeepOnlyChecked();
    ASSERT_FALSE(task->FileItems.empty());
    for (const tAG_RegData* item : task->FileItems) ASSERT_TRUE(item->Sure());
    const auto before = Snapshot(*task);

    TempDir sets;
    task->BackupDir = sets.path() + L"\\";
    task->Delete(ConsoleHost(), -1);
    EXPECT_TRUE(task->Report.AllRemoved()) << Narrow(task->Report.setPath);
    EXPECT_FALSE(PathExists(AppData() + L"\\KTAdv Notes"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTAdv Notes", RegView::View32));
    auto run32 = RegKey::Open(HKEY_LOCAL_MACHINE, kRun, KEY_READ, RegView::View32);
    ASSERT_TRUE(run32);
    EXPECT_FALSE(run32->HasValue(L"KTAdv Notes"));
    // Left: the Likely folder, the decoys, the vendor's shared folder and the other program's key.
    EXPECT_TRUE(FileExists(ProgramData() + L"\\KTAdv Notes Backup\\notes.bak"));
    EXPECT_TRUE(FileExists(ProgramData() + L"\\KTAdv Works\\KTAdv Sketch\\brushes.dat"));
    EXPECT_TRUE(FileExists(AppData() + L"\\KTAdv Notes Pro\\pro.ini"));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, L"Software\\KTAdv Works\\KTAdv Sketch"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTAdv Notes Pro"));

    const auto rows = BuildBackupSetList(sets.path());
    ASSERT_EQ(rows.size(), 1u);
    const RestoreOutcome restored = RestoreBackupSet(rows[0], RestoreCallbacks{});
    EXPECT_TRUE(restored.error.empty()) << Narrow(restored.error);
    EXPECT_EQ(Snapshot(*task), before);
    // Read back through the 32-bit view itself, not through its path in ours.
    auto key32 = RegKey::Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTAdv Notes", KEY_READ, RegView::View32);
    ASSERT_TRUE(key32);
    EXPECT_EQ(key32->ReadString(L"Path").value_or(L""), InstallDir());
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTAdv Notes", RegView::View64));
}

// A vendor's folder and key offered as Likely go only when empty: with the
// program's own child unchecked, both stay with everything in them.
TEST(LeftoverAdvanced, VendorFolderAndKeyGoOnlyWhenEmpty) {
    InitPathTables();
    AdvancedLab lab;
    ASSERT_TRUE(lab.Make());
    // Without the second program the vendor's key holds only ours.
    ASSERT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KTAdv Works\\KTAdv Sketch"));
    for (bool childChecked : {false, true}) {
        SCOPED_TRACE(childChecked ? "child checked" : "child unchecked");
        auto task = Scan(ScanLevel::Advanced);
        const std::wstring vendorFolder = LocalData() + L"\\KTAdv Works";
        const std::wstring vendorKey = L"Software\\KTAdv Works";
        bool sawFolder = false, sawKey = false;
        for (auto* list : {&task->FileItems, &task->RegistryItems})
            for (tAG_RegData* item : *list) {
                const bool isVendor = (list == &task->FileItems && EqualsNoCase(item->Paths[0], vendorFolder)) ||
                                      (list == &task->RegistryItems && item->Roots[0] == HKEY_CURRENT_USER &&
                                       EqualsNoCase(item->Paths[0], vendorKey));
                const bool isChild = StartsWithNoCase(item->Paths[0], vendorFolder + L"\\") ||
                                     EqualsNoCase(item->Paths[0], vendorKey + L"\\KTAdv Notes");
                if (isVendor) {
                    EXPECT_EQ(item->Confidence, kConfidenceLikely);
                    EXPECT_TRUE(item->OnlyIfEmpty);
                    (list == &task->FileItems ? sawFolder : sawKey) = true;
                }
                item->Checked = isVendor || (isChild && childChecked);
            }
        ASSERT_TRUE(sawFolder);
        ASSERT_TRUE(sawKey);
        task->KeepOnlyChecked();
        TempDir sets;
        task->BackupDir = sets.path() + L"\\";
        task->Delete(ConsoleHost(), -1);
        EXPECT_EQ(PathExists(vendorFolder), !childChecked);
        EXPECT_EQ(RegKeyExists(HKEY_CURRENT_USER, vendorKey), !childChecked);
        if (!childChecked) {
            EXPECT_TRUE(FileExists(vendorFolder + L"\\KTAdv Notes\\cache.bin"));
            EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, vendorKey + L"\\KTAdv Notes"));
            EXPECT_FALSE(task->Report.AllRemoved());
        } else {
            EXPECT_TRUE(task->Report.AllRemoved());
        }
    }
}

// A file the user leaves unchecked stays, also when its folder is chosen: the
// folder then goes only if nothing is left in it (it never moves whole).
TEST(LeftoverAdvanced, UncheckedItemStaysInsideAChosenFolder) {
    InitPathTables();
    AdvancedLab lab;
    ASSERT_TRUE(lab.Make());
    auto task = Scan(ScanLevel::Advanced);
    const std::wstring folder = AppData() + L"\\KTAdv Notes";
    bool sawFile = false;
    for (tAG_RegData* item : task->FileItems)
        if (EqualsNoCase(item->Paths[0], folder + L"\\settings.ini")) {
            item->Checked = false;
            sawFile = true;
        }
    ASSERT_TRUE(sawFile);
    task->KeepOnlyChecked();
    TempDir sets;
    task->BackupDir = sets.path() + L"\\";
    task->Delete(ConsoleHost(), -1);
    EXPECT_EQ(FileBytes(folder + L"\\settings.ini"), "[ui]\r\nzoom=2\r\n");
    EXPECT_FALSE(PathExists(folder + L"\\profiles")) << "the checked subfolder goes";
    EXPECT_FALSE(PathExists(ProgramData() + L"\\KTAdv Notes")) << "other chosen folders go as before";
}
