// The registry side of the leftover scan on keys made for each case in the
// test's prefix: search keys, matching through short paths and variables, the
// uninstall entry among several programs (also in the 32-bit view), and the
// keys that must never become items.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <memory>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "scan/removal.h"
#include "shortcuts.h"
#include "test_support.h"

using namespace kestrel;

namespace {

// Each test builds real folders and registry keys, runs a scan over them and looks at the items it
// produced. Keys writes the values and remembers every path, so that its destructor deletes the
// trees even when an ASSERT leaves the test early. RunScan takes a task through Check and then
// Scan, and OfKind picks out of the result the items of one kind. Writing below HKEY_LOCAL_MACHINE
// and Program Files needs administrator rights. InitPathTables runs at the start of each test,
// before any scan.
struct Keys {
    std::vector<std::pair<HKEY, std::wstring>> made;
    // The path is remembered before the value is written, so a key whose write fails is still
    // removed. The destructor deletes the whole tree under each path, so pass only keys that
    // belong to the test. Two values in one key record it twice; the second deletion finds nothing
    // and its result is ignored.
    bool Value(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& data) {
        auto k = RegKey::Create(root, path);
        if (!k) return false;
        made.push_back({root, path});
        return k->WriteString(name, data) == ERROR_SUCCESS;
    }
    ~Keys() {
        // Reverse order removes subkeys before the keys they were made under, for instance
        // InprocServer32 before its class id.
        for (auto it = made.rbegin(); it != made.rend(); ++it) RegDeleteKeyTree(it->first, it->second);
    }
};

// The result is that of the write alone; a folder that could not be made shows up as a failed
// write.
bool Touch(const std::wstring& path) {
    CreateFolderTree(ExtractFileDir(path));
    return WriteFileBytes(path, "x", 1);
}

// The default places are the machine's real ones, so a test that must not meet installed programs
// or real Run values passes its own.
std::unique_ptr<TAIScanTask> RunScan(const std::wstring& path, const std::wstring& name,
                                     LeftoverPlaces places = LeftoverPlaces::System()) {
    auto task = std::make_unique<TAIScanTask>(nullptr, std::move(places));
    task->TargetPath = path;
    task->ProgramName = name;
    // Answering true lets both phases go on; a false answer to Check would stop the task.
    const TScanCallback goOn = [](TBasicScanTask&) { return true; };
    // Check has to come first: it is the phase that looks for the uninstall entry, and it can add
    // that item before Scan runs.
    task->Check(goOn);
    task->Scan(goOn);
    return task;
}

// The comparison is exact, including letter case and punctuation, and the order of the task's list
// is kept, which tests rely on when they index the result. Only pointers are copied, so the task
// must stay alive while they are used.
std::vector<const tAG_RegData*> OfKind(const TAIScanTask& task, const std::wstring& kind) {
    std::vector<const tAG_RegData*> items;
    for (const tAG_RegData* item : task.RegistryItems)
        if (item->Kind == kind) items.push_back(item);
    return items;
}

// Declared before the files are made, so that a failed assertion also removes the folder.
struct FolderCleanup {
    std::wstring path;
    ~FolderCleanup() { DeleteFolderTree(path); }
};

}  // namespace

// A target whose short path is itself gives two equal keys, and a service in it
// still gives one item; a class id served through the short path of another
// target is found, and without a type library it gives one item only.
TEST(LeftoverRegistry, ShortPathsAndEqualKeys) {
    InitPathTables();
    // Seven letters without a space or an extension already fit the 8.3 form, so the short path is
    // the same as the long one.
    FolderCleanup tools{L"C:\\KTTools"};
    ASSERT_TRUE(Touch(L"C:\\KTTools\\tool.exe"));
    Keys keys;
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KTToolsSvc", L"ImagePath",
                           L"C:\\KTTools\\tool.exe -service"));
    auto task = RunScan(L"C:\\KTTools\\tool.exe", L"tool");
    // Two keys here against three for the Program Files target below, which also gets a spelling
    // with a variable.
    ASSERT_EQ(task->SearchKeys.size(), 2u);
    EXPECT_TRUE(EqualsNoCase(task->SearchKeys[0], task->SearchKeys[1]));
    const auto services = OfKind(*task, L"Service / Driver");
    ASSERT_EQ(services.size(), 1u);
    // Index 0 of Paths, Roots and IsKey together describes one location, here the whole service
    // key.
    EXPECT_EQ(services[0]->Paths[0], L"SYSTEM\\CurrentControlSet\\Services\\KTToolsSvc");
    EXPECT_EQ(services[0]->Roots[0], HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(services[0]->IsKey[0]);

    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KT Short Path Program";
    FolderCleanup cleanup{folder};
    ASSERT_TRUE(Touch(folder + L"\\server.dll"));
    wchar_t shortPath[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(folder.c_str(), shortPath, MAX_PATH), 0u);
    // On a volume without short names the call hands back the long path, and the rest would then
    // prove nothing about short paths, so the test stops here.
    ASSERT_NE(std::wstring(shortPath), folder);
    const std::wstring clsid = L"SOFTWARE\\Classes\\CLSID\\{7D1A2B3C-4E5F-4061-8273-94A5B6C7D8E9}";
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, clsid, L"", L"KT short path object"));
    // The server is registered only in its short spelling, so of the three search keys just the
    // last can match it.
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, clsid + L"\\InprocServer32", L"", std::wstring(shortPath) + L"\\server.dll"));
    auto com = RunScan(folder + L"\\server.dll", L"server");
    ASSERT_EQ(com->SearchKeys.size(), 3u);
    EXPECT_EQ(com->SearchKeys[1], L"%ProgramFiles%\\KT Short Path Program");
    EXPECT_EQ(com->SearchKeys[2], shortPath);
    const auto classes = OfKind(*com, L"Dll, Com/ActiveX ID");
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0]->Paths[0], clsid);
    // This kind differs from the one above only in a slash for the comma and space, so keep both
    // strings exactly as they are.
    EXPECT_TRUE(OfKind(*com, L"Dll/Com/ActiveX ID").empty());
}

// Only the first program in inventory order whose uninstall command names the
// target becomes the uninstall entry, with all its registry locations.
TEST(LeftoverRegistry, TheFirstMatchingProgramIsTheUninstallEntry) {
    InitPathTables();
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KT Twice";
    FolderCleanup cleanup{folder};
    ASSERT_TRUE(Touch(folder + L"\\app.exe"));
    Keys keys;
    const std::wstring base = L"Software\\KestrelLeftoverInventory";
    // The parent key is recorded first and therefore deleted last, after its subkeys.
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base, L"", L""));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base + L"\\A First", L"DisplayName", L"First"));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base + L"\\A First", L"UninstallString", L"\"" + folder + L"\\uninst.exe\""));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base + L"\\B Second", L"DisplayName", L"Second"));
    // This command also lies in the target's folder, so both programs match and only their order
    // decides. The two differ in quoting and arguments, while the third points elsewhere and must
    // not match.
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base + L"\\B Second", L"UninstallString", folder + L"\\remove.exe /x"));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base + L"\\C Other", L"DisplayName", L"Other"));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, base + L"\\C Other", L"UninstallString", L"C:\\Elsewhere\\u.exe"));
    LeftoverPlaces places = LeftoverPlaces::System();
    // Clearing the inventory keeps the machine's installed programs out, so the order of the three
    // test programs is the only one that counts.
    places.Inventory = {};
    places.Inventory.Uninstall.push_back({HKEY_CURRENT_USER, base, RegView::Default});
    // The installer places point at a key the test never creates, so they add no programs.
    places.Inventory.InstallerUserData = {HKEY_CURRENT_USER, base + L"\\none", RegView::Default};
    places.Inventory.InstallerCurrentUser = {HKEY_CURRENT_USER, base + L"\\none", RegView::Default};
    places.Inventory.InstallerClasses = {HKEY_CURRENT_USER, base + L"\\none", RegView::Default};

    int questions = 0;
    std::wstring offered;
    // Check is called directly instead of through RunScan, because the test has to count the
    // questions and see the offered text.
    auto task = std::make_unique<TAIScanTask>(nullptr, places);
    task->TargetPath = folder + L"\\app.exe";
    task->ProgramName = L"app";
    task->Check([&](TBasicScanTask& t) {
        ++questions;
        // Copied during the callback, so the later comparison does not depend on how long the task
        // keeps the text.
        offered = t.CurrentText;
        return true;
    });
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(task->Classification, kAIUninstallEntry);
    // The command is offered as it stands in the registry, with its quotes.
    EXPECT_EQ(offered, L"\"" + folder + L"\\uninst.exe\"");
    const auto entries = OfKind(*task, L"Uninstall Entry");
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0]->EntryCount(), 1u);
    EXPECT_EQ(entries[0]->Paths[0], base + L"\\A First");
    EXPECT_EQ(entries[0]->Roots[0], HKEY_CURRENT_USER);
    EXPECT_EQ(entries[0]->Caption, offered);
}

// Names and values that must never turn into items: an empty program name, a
// program named like a shared key, an extension without a class name (which
// would name the classes key itself).
TEST(LeftoverRegistry, SharedKeysAreNeverItems) {
    InitPathTables();
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KT Shared Names";
    FolderCleanup cleanup{folder};
    ASSERT_TRUE(Touch(folder + L"\\tool.exe"));
    Keys keys;
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.ktnoclass", L"", L""));
    // With no class name the class key would be the classes key itself.
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\DefaultIcon", L"", folder + L"\\tool.exe"));
    // The counterpart that must be found: the extension names a class, and that class's open
    // command names the target.
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.ktdoc", L"", L"KT.Doc"));
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\KT.Doc\\shell\\open\\command", L"",
                           L"\"" + folder + L"\\tool.exe\" \"%1\""));
    for (const wchar_t* name : {L"Microsoft", L""}) {
        SCOPED_TRACE(WideToUtf8(name));
        auto task = RunScan(folder, name);
        EXPECT_TRUE(OfKind(*task, L"Software Entry").empty());
        const auto types = OfKind(*task, L"File Type");
        // Extension and class are separate items, in that order. The extension key holds no path
        // itself and is reached only through its class.
        ASSERT_EQ(types.size(), 2u);
        EXPECT_EQ(types[0]->Paths[0], L"SOFTWARE\\Classes\\.ktdoc");
        EXPECT_EQ(types[1]->Paths[0], L"SOFTWARE\\Classes\\KT.Doc");
        // The prefix with its last separator is 17 characters long, so an item for the classes key
        // itself, at 16 or 17 characters, would fail here.
        for (const tAG_RegData* item : task->RegistryItems)
            EXPECT_GT(item->Paths[0].size(), std::wstring(L"SOFTWARE\\Classes\\").size()) << WideToUtf8(item->Paths[0]);
    }
    // Letter case does not matter, and a name that steps to a parent counts as shared too, since
    // joined to a key path it could lead out of it.
    EXPECT_TRUE(IsSharedSoftwareKeyName(L"microsoft"));
    EXPECT_TRUE(IsSharedSoftwareKeyName(L"..\\Foo"));
    EXPECT_FALSE(IsSharedSoftwareKeyName(L"Leftover Lab"));
}

// A program that registered itself in the 32-bit view: its uninstall entry is
// the key it really lives in, and removing it deletes that key.
TEST(LeftoverRegistry, AnUninstallEntryOfThe32BitViewIsRemovedWhereItLives) {
    InitPathTables();
    const std::wstring setup = test::FixtureDir() + L"\\legacy-viewer32-setup.exe";
    ASSERT_TRUE(FileExists(setup)) << "build kestrel_test_inputs";
    ASSERT_EQ(test::RunAndWait(L"\"" + setup + L"\" /S"), 0);
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Legacy Viewer 32";
    // Proves that the installer really wrote to the 32-bit view; otherwise the checks below would
    // test an ordinary entry.
    ASSERT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, uninstall, RegView::View32));
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\Oldtown\\Legacy Viewer 32";
    ASSERT_TRUE(DirectoryExists(folder));

    auto task = RunScan(folder, L"Legacy Viewer 32");
    const auto entries = OfKind(*task, L"Uninstall Entry");
    ASSERT_EQ(entries.size(), 1u);
    // No view is passed, so the item's path must lead to the entry by itself, which is why it has
    // to contain WOW6432Node.
    EXPECT_TRUE(RegKeyExists(entries[0]->Roots[0], entries[0]->Paths[0]));
    EXPECT_NE(FindNoCase(entries[0]->Paths[0], L"WOW6432Node"), std::wstring::npos);

    test::TempDir sets;
    task->BackupDir = sets.path() + L"\\";
    task->Delete(
        [](TBasicScanTask& t) {
            // Delete reports its steps through this callback, and the removal is called from here
            // for remove steps only. The cast holds because the task handed in is the TAIScanTask
            // that Delete was called on.
            if (t.Interaction == kAIRemoveItem) RemoveWithBackup(static_cast<TAIScanTask&>(t));
            return true;
        },
        -1);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, uninstall, RegView::View32));
    EXPECT_FALSE(DirectoryExists(folder));
    auto reg = ReadFileBytes(task->BackupBase + L".Reg");
    ASSERT_TRUE(reg);
    // The backup is read as UTF-16, two bytes to a character, hence half the byte count.
    const std::wstring text(reinterpret_cast<const wchar_t*>(reg->data()), reg->size() / 2);
    // The closing bracket ends a section name in a .reg file, so a subkey's section alone would
    // not satisfy this.
    EXPECT_NE(FindNoCase(text, L"WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Legacy Viewer 32]"),
              std::wstring::npos);
}

// "C:\...\KT Foo" is not a prefix of another program's "C:\...\KT Foobar": its
// Run value, uninstall entry and desktop shortcut stay out of the list.
TEST(LeftoverRegistry, AFolderNameThatContinuesIsAnotherProgram) {
    InitPathTables();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring programs = SpecialFolder(CSIDL_PROGRAM_FILES);
    const std::wstring foo = programs + L"\\KT Foo", foobar = programs + L"\\KT Foobar";
    FolderCleanup cleanFoo{foo}, cleanFoobar{foobar};
    ASSERT_TRUE(Touch(foo + L"\\foo.exe"));
    ASSERT_TRUE(Touch(foobar + L"\\bar.exe"));
    Keys keys;
    const std::wstring run = L"Software\\KestrelLeftoverRun";
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KT Foobar";
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, uninstall, L"DisplayName", L"KT Foobar"));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, uninstall, L"UninstallString", foobar + L"\\unins.exe"));
    LeftoverPlaces places = LeftoverPlaces::System();
    // Only the Run location is redirected, so real autostart values stay out of the count. The
    // uninstall entry above sits in the user's real key, because the inventory is still the
    // system's.
    places.RunBaseKey = run;
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, run + L"\\Run", L"Foobar", foobar + L"\\bar.exe /tray"));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, run + L"\\Run", L"Foo", L"\"" + foo + L"\\foo.exe\" /tray"));

    const std::wstring desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
    ASSERT_TRUE(test::MakeShortcut(desktop + L"\\KT Foobar.lnk", foobar + L"\\bar.exe"));
    ASSERT_TRUE(test::MakeShortcut(desktop + L"\\KT Foo.lnk", foo + L"\\foo.exe"));
    struct Links {
        std::wstring desktop;
        ~Links() {
            ::DeleteFileW((desktop + L"\\KT Foobar.lnk").c_str());
            ::DeleteFileW((desktop + L"\\KT Foo.lnk").c_str());
        }
    } links{desktop};

    auto task = RunScan(foo + L"\\foo.exe", L"foo", places);
    bool fooLink = false;
    // Finding Foo's own shortcut shows that the desktop was searched, so the absence of Foobar's
    // below means something.
    for (const tAG_RegData* item : task->FileItems) fooLink |= EqualsNoCase(item->Paths[0], desktop + L"\\KT Foo.lnk");
    EXPECT_TRUE(fooLink);
    EXPECT_NE(task->Classification, kAIUninstallEntry);
    EXPECT_TRUE(OfKind(*task, L"Uninstall Entry").empty());
    const auto runs = OfKind(*task, L"Run Location");
    // Both values begin with the text of Foo's folder, apart from the quote, yet only Foo's own
    // may count.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->ValueNames[0], L"Foo");
    for (const tAG_RegData* item : task->FileItems)
        EXPECT_EQ(FindNoCase(item->Paths[0], L"KT Foobar"), std::wstring::npos) << WideToUtf8(item->Paths[0]);

    // The number is the index just past the matched path. C:\\Foo has six characters, so index 6
    // is the end of the text here and a backslash in the next case; both end the path.
    EXPECT_TRUE(EndsPathAt(L"C:\\Foo", 6));
    EXPECT_TRUE(EndsPathAt(L"C:\\Foo\\a.exe", 6));
    // The opening quote shifts everything by one, so index 7 is the closing quote.
    EXPECT_TRUE(EndsPathAt(L"\"C:\\Foo\" /x", 7));
    // Index 12 is the comma before an icon number, which ends the path only when the last argument
    // is true. Without it, as in the next case, the comma may belong to a longer folder name.
    EXPECT_TRUE(EndsPathAt(L"C:\\Foo\\a.exe,1", 12, true));
    EXPECT_FALSE(EndsPathAt(L"C:\\Foo,1", 6));
    // Index 6 is a "b" here and a dot in the next case; either can continue the name of a
    // different folder.
    EXPECT_FALSE(EndsPathAt(L"C:\\Foobar", 6));
    EXPECT_FALSE(EndsPathAt(L"C:\\Foo.old", 6));
}
