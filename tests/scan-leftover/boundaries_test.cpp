// What the leftover scan must never take: programs with lookalike names, the
// protected folders in any spelling, Windows' own registrations when a system
// program is picked, the user's data folders around a picked file, and the
// product's own folders. Real keys, files and shortcuts in the test's prefix.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <memory>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "shortcuts.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::MakeShortcut;

namespace {

const std::wstring kCv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Registry data a test puts in place, taken back when the object leaves scope, which also covers a
// test that stops early at a failed ASSERT. Keys in made go with everything below them, while
// values holds single values written into keys the test shares with Windows.
struct Keys {
    std::vector<std::pair<HKEY, std::wstring>> made;
    std::vector<std::tuple<HKEY, std::wstring, std::wstring>> values;
    // Pass ownKey = false for a shared key such as CurrentVersion\Run or SharedDLLs. With the
    // default the destructor deletes the key at path as a tree, which would take the other
    // programs' values with it.
    bool Value(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& data,
               bool ownKey = true) {
        auto k = RegKey::Create(root, path);
        if (!k) return false;
        // Recorded before the write, so a key that was created but whose value could not be
        // written is still removed.
        if (ownKey) made.push_back({root, path});
        else values.emplace_back(root, path, name);
        return k->WriteString(name, data) == ERROR_SUCCESS;
    }
    ~Keys() {
        for (const auto& [root, path, name] : values)
            if (auto k = RegKey::Open(root, path, KEY_SET_VALUE)) k->DeleteValue(name);
        // Goes backwards, so what was made last is removed first. A path can be listed twice, as
        // the Uninstall keys are after DisplayName and UninstallString; the second deletion then
        // has nothing left to do and its result is ignored.
        for (auto it = made.rbegin(); it != made.rend(); ++it) RegDeleteKeyTree(it->first, it->second);
    }
};

// Files and folders to remove at scope exit. Tests list the paths before they create them, so a
// test that fails halfway still clears what it had made by then.
struct Cleanup {
    std::vector<std::wstring> paths;
    ~Cleanup() {
        for (const auto& p : paths) {
            // Whether a path is a folder or a file is asked only now, because it may not have
            // existed when it was listed. A path that was never created ends in DeleteFileW, whose
            // failure is ignored.
            if (DirectoryExists(p)) DeleteFolderTree(p);
            else ::DeleteFileW(p.c_str());
        }
    }
};

// Makes a one-byte file, with its parent folders first. The result of CreateFolderTree is not
// looked at: the caller learns only whether the write worked.
bool Touch(const std::wstring& path) {
    CreateFolderTree(ExtractFileDir(path));
    return WriteFileBytes(path, "x", 1);
}

// Gives an empty string when Windows can't supply the folder, so callers assert on that before
// building paths from it.
std::wstring Known(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::wstring path;
    // KF_FLAG_CREATE makes the folder if it is missing, so a fresh prefix without a Downloads
    // folder still gives a usable path. The buffer has to be freed whether or not the call
    // succeeded, and CoTaskMemFree accepts null.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw)) && raw) path = raw;
    ::CoTaskMemFree(raw);
    return path;
}

// Runs both phases on one task: the inputs are set first, then Check settles the classification
// and the targets, then Scan fills the item lists. Scan runs even when Check has refused the pick,
// so the tests that expect empty lists also prove that Scan adds nothing after a refusal.
std::unique_ptr<TAIScanTask> RunScan(const std::wstring& path, std::vector<std::wstring> neverTargets = {}) {
    auto task = std::make_unique<TAIScanTask>();
    task->NeverTargets = std::move(neverTargets);
    task->TargetPath = path;
    task->ProgramName = ProgramNameOfPath(path);
    // Answers true to each call, so neither phase is stopped by its host.
    const TScanCallback goOn = [](TBasicScanTask&) { return true; };
    task->Check(goOn);
    task->Scan(goOn);
    return task;
}

// Every text of every item, for "is anything of X here" questions.
std::vector<std::wstring> AllTexts(const TAIScanTask& task) {
    std::vector<std::wstring> texts;
    for (const auto* list : {&task.FileItems, &task.RegistryItems})
        for (const tAG_RegData* item : *list) {
            texts.push_back(item->Caption);
            // The bar marks where the path ends. A search for "notes.txt|" therefore hits an entry
            // for that very file, but not a caption that mentions it in passing.
            for (size_t i = 0; i < item->EntryCount(); ++i) texts.push_back(item->Paths[i] + L"|" + item->ValueNames[i]);
        }
    return texts;
}

// Counts items, not their entries, and looks through both lists, because some kinds such as the
// shortcuts are file items and others such as "Uninstall Entry" are registry items.
size_t CountKind(const TAIScanTask& task, const std::wstring& kind) {
    size_t n = 0;
    for (const tAG_RegData* item : task.RegistryItems) n += item->Kind == kind;
    for (const tAG_RegData* item : task.FileItems) n += item->Kind == kind;
    return n;
}

class Boundaries : public ::testing::Test {
protected:
    // Runs once, before the first Boundaries test asks for a SpecialFolder or makes a shortcut.
    static void SetUpTestSuite() {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        InitPathTables();
    }
};

}  // namespace

// A plain TEST: it works on strings alone and needs neither COM nor the path tables.
TEST(EndsPathAt, FoldersEndAtSeparatorsFilesAlsoAtArguments) {
    struct Case {
        const wchar_t* text;
        // Index of the first character after the path, with an opening quote counted. C:\Foo has 6
        // characters, so at is 6, and 7 when the text starts with a quote.
        size_t at;
        bool file;
        bool ends;
    };
    // The same character can decide differently for the two kinds. The blank at 6 in "C:\Foo
    // Pro\a.exe" belongs to a longer folder name, so the folder doesn't end there, but the blank
    // at 12 in "C:\Foo\a.exe /x" starts the arguments. A comma ends a file, as before an icon
    // index, but not a folder; a semicolon ends neither.
    const Case cases[] = {
        {L"C:\\Foo", 6, false, true},
        {L"C:\\Foo\\a.exe", 6, false, true},
        {L"\"C:\\Foo\" /x", 7, false, true},
        {L"C:\\Foo/x", 6, false, true},
        {L"C:\\Foo Pro\\a.exe", 6, false, false},
        {L"C:\\Foo,1", 6, false, false},
        {L"C:\\Foo;x", 6, false, false},
        {L"C:\\Foo'x", 6, false, false},
        {L"C:\\Foobar", 6, false, false},
        {L"C:\\Foo2", 6, false, false},
        {L"C:\\Foo.old", 6, false, false},
        {L"C:\\Foo\\a.exe", 12, true, true},
        {L"C:\\Foo\\a.exe /x", 12, true, true},
        {L"C:\\Foo\\a.exe,0", 12, true, true},
        {L"\"C:\\Foo\\a.exe\" %1", 13, true, true},
        {L"C:\\Foo\\a.exe/x", 12, true, true},
        {L"C:\\Foo\\a.exe.old", 12, true, false},
        {L"C:\\Foo\\a.exe;x", 12, true, false},
        {L"C:\\Foo\\a.exe2", 12, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndsPathAt(c.text, c.at, c.file), c.ends) << WideToUtf8(c.text) << " at " << c.at;
}

// A program named like Foo with a blank, comma, semicolon, apostrophe, digit,
// letter or extension after it keeps every trace of its own: not one registry
// search and not one shortcut search of Foo's scan takes them. Foo's own
// traces, made the same way, are all found.
TEST_F(Boundaries, LookalikeNamesKeepTheirTraces) {
    const std::wstring base = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KTLook";
    // Foo has to stay at index 0: the checks below look for KTLook0 as its mark and treat the
    // indexes from 1 upwards as strangers. The index, not the folder name, goes into the key
    // names, so a wrongly taken key shows whose it is.
    const std::vector<std::wstring> names = {L"Foo",    L"Foo Pro", L"Foo,x",   L"Foo;x",
                                             L"Foo'x", L"Foo2",    L"Foo.old", L"Foox"};
    // Two roots cover all program folders and Start Menu links; the desktop links have no folder
    // of their own and are added one by one in the loop.
    Cleanup cleanup{{base, SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTLook"}};
    Keys keys;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::wstring n = std::to_wstring(i), folder = base + L"\\" + names[i], exe = folder + L"\\app.exe";
        ASSERT_TRUE(Touch(exe));
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, kCv + L"\\Uninstall\\KTLook" + n, L"DisplayName", L"KTLook " + n));
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, kCv + L"\\Uninstall\\KTLook" + n, L"UninstallString",
                               exe + L" /uninstall"));
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KTLookSvc" + n, L"ImagePath",
                               exe + L" -service"));
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, kCv + L"\\App Paths\\KTLook" + n + L".exe", L"", exe));
        // The extension names a class, and the class's open command names the program. A scan has
        // to follow that link to find the extension key, which doesn't mention the folder itself.
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.ktlook" + n, L"", L"KTLook" + n + L".File"));
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\KTLook" + n + L".File\\shell\\open\\command",
                               L"", exe + L" %1"));
        // The index is the eighth hex digit of the first group, so index 0 gives {6A1D7E00-...}.
        // More than ten names would make the group too long for a CLSID.
        const std::wstring clsid = L"{6A1D7E0" + n + L"-2B3C-4D5E-8F90-A1B2C3D4E5F6}";
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\" + clsid + L"\\InprocServer32", L"",
                               folder + L"\\server.dll"));
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Applications\\ktlook" + n +
                                                       L".exe\\shell\\open\\command",
                               L"", exe + L" \"%1\""));
        // Here the path is the value's name and the data is empty, so a search of the data alone
        // would miss it. The key is shared, hence the false.
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, kCv + L"\\SharedDLLs", folder + L"\\lib.dll", L"", false));
        // The file name is the value's name and the folder is the data, without a closing
        // backslash, so the folder has to be recognised at the very end of the text.
        ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\Help", L"ktlook" + n + L".hlp",
                               folder, false));
        ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, kCv + L"\\Run", L"KTLook" + n, exe + L" /tray", false));
        const std::wstring desktopLink = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\KTLook" + n + L".lnk";
        ASSERT_TRUE(MakeShortcut(desktopLink, exe));
        cleanup.paths.push_back(desktopLink);
        // The links share the name app.lnk, so each gets a numbered subfolder.
        ASSERT_TRUE(MakeShortcut(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTLook\\" + n + L"\\app.lnk", exe));
    }

    auto task = RunScan(base + L"\\Foo");
    // Checked first, because the searches for lookalikes below would also pass on a scan that had
    // found nothing.
    ASSERT_EQ(task->Classification, kAIUninstallEntry);
    for (const std::wstring& text : AllTexts(*task))
        for (size_t i = 1; i < names.size(); ++i)
            EXPECT_EQ(FindNoCase(text, L"\\" + names[i] + L"\\"), std::wstring::npos)
                << "Foo's scan took " << WideToUtf8(text);
    // Every key and value taken is Foo's (index 0): the lookalikes' keys are
    // named by their own index.
    for (const tAG_RegData* item : task->RegistryItems)
        for (size_t i = 0; i < item->EntryCount(); ++i) {
            // What identifies an entry depends on its form: the path for a whole key, the value's
            // name for a single value. The path of a Run or SharedDLLs value would only name the
            // shared key and say nothing about the owner.
            const std::wstring& own = item->IsKey[i] ? item->Paths[i] : item->ValueNames[i];
            EXPECT_TRUE(FindNoCase(own, L"KTLook0") != std::wstring::npos ||
                        FindNoCase(own, L"KTLookSvc0") != std::wstring::npos ||
                        FindNoCase(own, L"{6A1D7E00-") != std::wstring::npos ||
                        FindNoCase(own, L"\\Foo\\") != std::wstring::npos)
                << WideToUtf8(item->Kind) << ": " << WideToUtf8(item->Paths[i]) << " [" << WideToUtf8(item->ValueNames[i])
                << "]";
        }

    // Foo's own trace of every kind is there.
    EXPECT_EQ(CountKind(*task, L"Uninstall Entry"), 1u);
    EXPECT_EQ(CountKind(*task, L"Service / Driver"), 1u);
    // Two items for one file type: the .ktlook0 extension and the KTLook0.File class.
    EXPECT_EQ(CountKind(*task, L"File Type"), 2u);
    EXPECT_EQ(CountKind(*task, L"Dll, Com/ActiveX ID"), 1u);
    // One from App Paths and one from Classes\Applications, which share this kind.
    EXPECT_EQ(CountKind(*task, L"Application Path"), 2u);
    EXPECT_EQ(CountKind(*task, L"Dll Entry"), 1u);
    EXPECT_EQ(CountKind(*task, L"Help Entries"), 1u);
    EXPECT_EQ(CountKind(*task, L"Run Location"), 1u);
    EXPECT_EQ(CountKind(*task, L"Shortcut (All User's DeskTop)"), 1u);
    EXPECT_EQ(CountKind(*task, L"Shortcut (Start Menu)"), 1u);
}

// Every spelling of a protected folder is the folder: refused, nothing found.
TEST_F(Boundaries, ProtectedFoldersAreRefusedInEverySpelling) {
    // Falls back to the long path when there is no short one to be had. A result of MAX_PATH or
    // more means the buffer was too small and holds no usable name.
    auto shortName = [](const std::wstring& path) {
        wchar_t buffer[MAX_PATH] = {};
        DWORD n = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
        return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : path;
    };
    const std::wstring folders[] = {
        SpecialFolder(CSIDL_PROGRAM_FILES), SpecialFolder(CSIDL_PROGRAM_FILESX86), SpecialFolder(CSIDL_COMMON_APPDATA),
        SpecialFolder(CSIDL_PROGRAM_FILES_COMMON), WindowsFolder(), SystemFolder(), Known(FOLDERID_Downloads),
        Known(FOLDERID_Pictures), SpecialFolder(CSIDL_PROFILE), Known(FOLDERID_Public)};
    for (const std::wstring& folder : folders) {
        // An empty folder would turn the spellings into bare prefixes and dots, which would test
        // nothing about protection.
        ASSERT_FALSE(folder.empty());
        const std::wstring parent = ExtractFileDir(folder), name = ExtractFileName(folder);
        // For C:\A\B this gives, among others, \\?\C:\A\B, C:\A\B\Sub\.. and C:\A\.\B. Sub need
        // not exist, since the step back is resolved in the text of the path.
        const std::wstring spellings[] = {
            L"\\\\?\\" + folder,
            L"\\\\.\\" + folder + L"\\",
            shortName(folder),
            L"\\\\?\\" + shortName(folder),
            folder + L"\\.",
            folder + L".",
            folder + L" ",
            folder + L"\\Sub\\..",
            parent + L"\\.\\" + name,
            ReplaceChar(folder, L'\\', L'/'),
            UpperAscii(folder),
        };
        for (const std::wstring& spelling : spellings) {
            auto task = RunScan(spelling);
            // A refusal has to show in all the results: the flag, a classification other than
            // kAIGoOn, no targets and two empty lists. A host that looks at just one of them must
            // not be led to go on.
            EXPECT_TRUE(task->SelectionRefused) << WideToUtf8(spelling);
            EXPECT_NE(task->Classification, kAIGoOn) << WideToUtf8(spelling);
            EXPECT_TRUE(task->TargetLocations.empty()) << WideToUtf8(spelling);
            EXPECT_TRUE(task->FileItems.empty()) << WideToUtf8(spelling);
            EXPECT_TRUE(task->RegistryItems.empty()) << WideToUtf8(spelling);
        }
    }
}

// A system program picked on purpose is its file alone: the services that
// share svchost.exe and the file types notepad.exe opens are Windows' own.
TEST_F(Boundaries, SystemProgramsNeverTakeWhatWindowsUses) {
    Keys keys;
    // Written with %SystemRoot% left unexpanded, the way service paths commonly appear, so both
    // the plain and the variable form of the system folder are put to the test.
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KTSharedHost", L"ImagePath",
                           L"%SystemRoot%\\system32\\svchost.exe -k ktgroup"));
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.kttxt", L"", L"KTTxtFile"));
    ASSERT_TRUE(keys.Value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\KTTxtFile\\shell\\open\\command", L"",
                           WindowsFolder() + L"\\notepad.exe %1"));
    ASSERT_TRUE(keys.Value(HKEY_CURRENT_USER, kCv + L"\\Run", L"KTNotes", WindowsFolder() + L"\\notepad.exe", false));
    Cleanup cleanup{{SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTSys"}};
    // Leads to regedit.exe, which is not scanned here. It would turn up only if a scan widened
    // from the picked program to the Windows folder around it.
    ASSERT_TRUE(MakeShortcut(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTSys\\Registry.lnk", WindowsFolder() + L"\\regedit.exe"));

    for (const std::wstring& program : {SystemFolder() + L"\\svchost.exe", WindowsFolder() + L"\\notepad.exe"}) {
        auto task = RunScan(program);
        // The folder itself is refused, but a single file in it may be picked, and the target must
        // then be that file and not its folder.
        ASSERT_FALSE(task->SelectionRefused) << WideToUtf8(program);
        EXPECT_EQ(task->Classification, kAISystemFolder) << WideToUtf8(program);
        ASSERT_EQ(task->TargetLocations.size(), 1u);
        EXPECT_TRUE(SamePath(task->TargetLocations[0], program));
        EXPECT_TRUE(task->RegistryItems.empty()) << WideToUtf8(program) << " took "
                                                 << (task->RegistryItems.empty() ? "" : WideToUtf8(task->RegistryItems[0]->Kind));
        for (const tAG_RegData* item : task->FileItems)
            EXPECT_TRUE(SamePath(item->Paths[0], program)) << WideToUtf8(item->Paths[0]);
    }
}

// A file picked in (or anywhere below) a folder of the user's data is taken
// alone; a shortcut into a data folder never makes a target.
TEST_F(Boundaries, PicksInUserDataFoldersTakeOnlyThePickedItem) {
    const std::wstring downloads = Known(FOLDERID_Downloads), documents = SpecialFolder(CSIDL_PERSONAL);
    ASSERT_FALSE(downloads.empty());
    Cleanup cleanup{{downloads + L"\\ktsetup.exe", downloads + L"\\ktother.txt", downloads + L"\\KTSub",
                     documents + L"\\KTNotes", SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTGroup",
                     SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KTGroupApp"}};
    ASSERT_TRUE(Touch(downloads + L"\\ktsetup.exe"));
    ASSERT_TRUE(Touch(downloads + L"\\ktother.txt"));
    // Two levels down, so looking only at the direct parent of the pick would not recognise
    // Downloads.
    ASSERT_TRUE(Touch(downloads + L"\\KTSub\\deep\\ktsetup2.exe"));
    ASSERT_TRUE(Touch(downloads + L"\\KTSub\\deep\\keep.txt"));

    for (const std::wstring& pick : {downloads + L"\\ktsetup.exe", downloads + L"\\KTSub\\deep\\ktsetup2.exe"}) {
        auto task = RunScan(pick);
        EXPECT_EQ(task->Classification, kAIDataFolder) << WideToUtf8(pick);
        ASSERT_EQ(task->TargetLocations.size(), 1u) << WideToUtf8(pick);
        EXPECT_TRUE(SamePath(task->TargetLocations[0], pick));
        // Catches the neighbours: ktother.txt beside the first pick and keep.txt beside the
        // second.
        for (const tAG_RegData* item : task->FileItems)
            EXPECT_TRUE(SamePath(item->Paths[0], pick)) << "took " << WideToUtf8(item->Paths[0]);
    }

    // A program group whose shortcuts lead to the program and to a note in Documents.
    const std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTGroup";
    const std::wstring app = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\KTGroupApp";
    ASSERT_TRUE(Touch(app + L"\\app.exe"));
    ASSERT_TRUE(Touch(documents + L"\\KTNotes\\notes.txt"));
    ASSERT_TRUE(MakeShortcut(group + L"\\App.lnk", app + L"\\app.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Notes.lnk", documents + L"\\KTNotes\\notes.txt"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Folder.lnk", documents + L"\\KTNotes"));
    auto task = RunScan(group);
    // The group and the program's folder. Notes.lnk and Folder.lnk both lead into Documents and
    // must add nothing, or there would be more than two.
    ASSERT_EQ(task->TargetLocations.size(), 2u);
    EXPECT_TRUE(SamePath(task->TargetLocations[0], group));
    EXPECT_TRUE(SamePath(task->TargetLocations[1], app));
    // Looks for the note as an item's own path; the closing bar lets a caption that names it pass.
    for (const std::wstring& text : AllTexts(*task))
        EXPECT_EQ(FindNoCase(text, L"KTNotes\\notes.txt|"), std::wstring::npos) << WideToUtf8(text);
}

// A file lying directly in a protected folder stands for itself in the Start
// Menu search too: the folder's other programs keep their shortcuts.
TEST_F(Boundaries, AFileInAProtectedFolderFindsOnlyItsOwnShortcuts) {
    const std::wstring data = SpecialFolder(CSIDL_COMMON_APPDATA), group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTData";
    Cleanup cleanup{{data + L"\\kttool.exe", data + L"\\ktother.exe", group}};
    ASSERT_TRUE(Touch(data + L"\\kttool.exe"));
    ASSERT_TRUE(Touch(data + L"\\ktother.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Tool.lnk", data + L"\\kttool.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\Other.lnk", data + L"\\ktother.exe"));
    auto task = RunScan(data + L"\\kttool.exe");
    EXPECT_EQ(task->Classification, kAISpecialFolder);
    std::vector<std::wstring> shortcuts;
    for (const tAG_RegData* item : task->FileItems)
        if (item->Kind == L"Shortcut (Start Menu)") shortcuts.push_back(item->Paths[0]);
    // With ProgramData as the search text, Other.lnk would match as well and there would be two.
    // Searching for the file itself leaves only Tool.lnk.
    ASSERT_EQ(shortcuts.size(), 1u);
    EXPECT_TRUE(SamePath(shortcuts[0], group + L"\\Tool.lnk"));
    for (const tAG_RegData* item : task->FileItems)
        EXPECT_FALSE(SamePath(item->Paths[0], data) || SamePath(item->Paths[0], data + L"\\ktother.exe"))
            << WideToUtf8(item->Paths[0]);
}

// The backup folder and the product's folder are never targets: not picked,
// not holding the pick, not reached through a shortcut.
TEST_F(Boundaries, TheBackupFolderAndTheProductFolderAreNeverTargets) {
    // Lies at the root of the drive, outside the protected folders. The scan of C:\KTOther below
    // shows that such a place is not refused by itself, so the refusals here come from
    // NeverTargets.
    const std::wstring home = L"C:\\KTHome", backups = home + L"\\Backups";
    Cleanup cleanup{{home, L"C:\\KTOther"}};
    ASSERT_TRUE(Touch(backups + L"\\Old (1)\\Old (1).Info"));
    ASSERT_TRUE(Touch(home + L"\\tool.exe"));
    ASSERT_TRUE(Touch(L"C:\\KTOther\\other.exe"));
    ASSERT_TRUE(MakeShortcut(L"C:\\KTOther\\sets.lnk", backups + L"\\Old (1)\\Old (1).Info"));
    ASSERT_TRUE(MakeShortcut(L"C:\\KTOther\\home.lnk", home + L"\\tool.exe"));

    for (const std::wstring& pick : {home, backups, backups + L"\\Old (1)", home + L"\\tool.exe"}) {
        // The folders are passed with a closing backslash here and without one in the scan of
        // C:\KTOther, as both forms have to work.
        auto task = RunScan(pick, {L"C:\\KTHome\\", backups + L"\\"});
        EXPECT_TRUE(task->SelectionRefused) << WideToUtf8(pick);
        EXPECT_TRUE(task->FileItems.empty()) << WideToUtf8(pick);
    }
    auto other = RunScan(L"C:\\KTOther", {home, backups});
    EXPECT_FALSE(other->SelectionRefused);
    // Both shortcuts lead into never-targets, so the picked folder stays the only target.
    ASSERT_EQ(other->TargetLocations.size(), 1u);
    EXPECT_TRUE(SamePath(other->TargetLocations[0], L"C:\\KTOther"));
    // Stricter than a check of the paths: captions are searched too, so not even a text about a
    // link may name the home folder.
    for (const std::wstring& text : AllTexts(*other)) EXPECT_EQ(FindNoCase(text, L"KTHome"), std::wstring::npos);
}

// Targets are compared by whole names: C:\...\KTTool does not cover KTTools.
TEST_F(Boundaries, TargetsThatShareAPrefixAreBothKept) {
    const std::wstring pf = SpecialFolder(CSIDL_PROGRAM_FILES), group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\KTPair";
    Cleanup cleanup{{pf + L"\\KTTool", pf + L"\\KTTools", group}};
    ASSERT_TRUE(Touch(pf + L"\\KTTool\\a.exe"));
    ASSERT_TRUE(Touch(pf + L"\\KTTools\\b.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\A.lnk", pf + L"\\KTTool\\a.exe"));
    ASSERT_TRUE(MakeShortcut(group + L"\\B.lnk", pf + L"\\KTTools\\b.exe"));
    auto task = RunScan(group);
    // The group plus both program folders. Comparing by leading characters would take KTTools for
    // a part of KTTool, because one name begins with the other, and would leave two.
    ASSERT_EQ(task->TargetLocations.size(), 3u);
    EXPECT_TRUE(SamePath(task->TargetLocations[1], pf + L"\\KTTool"));
    EXPECT_TRUE(SamePath(task->TargetLocations[2], pf + L"\\KTTools"));
}
