// The advanced uninstaller driven by real messages in the test's prefix: a
// real program (Leftover Lab, installed by its NSIS installer) picked through
// the Disk Files page and by a dropped file, scanned, removed with a backup and
// reported; the refused picks; the question before a Windows file; the drop
// notice.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <thread>
#include <atomic>
#include <tlhelp32.h>

#include "../scan-leftover/lab_fixture.h"
#include "core/identity.h"
#include "core/path_policy.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "platform/files.h"
#include "platform/text.h"
#include "removal/windows/advanced_uninstaller.h"
#include "removal/windows/disk_browser.h"
#include "scan/restore.h"
#include "scan/windows/files_in_use_window.h"
#include "test_support.h"
#include "wizard_driver.h"

using namespace kestrel;
using namespace advtest;
using kestrel::test::TempDir;
namespace lab = kestrel::test::lab;

namespace {

// Test messages are narrow streams, so wide text is turned into UTF-8 before it's printed.
std::string N(const std::wstring& text) { return WideToUtf8(text); }

// Gives each test a fresh window whose settings file and backups lie in a temporary folder, so
// runs don't touch the user's own or see each other's. Open() creates and shows the window, and
// the test then works through its pages by clicking.
class AdvancedUninstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectProduct(kMainProductName);
        InitPathTables();
        options_ = AdvancedUninstallerOptions::Default();
        options_.settingsFile = temp_ / L"Set.ini";
        options_.backupDir = temp_ / L"Backups";
    }
    // Destroys the window while the temporary folder that holds its settings and backups still
    // exists.
    void TearDown() override { window_.reset(); }

    // The reference is good until window_ is reset or Open() is called again. The new window is
    // built before the assignment destroys the old one, so tests that open several reset window_
    // first to avoid having two at once.
    Tfrm_AdvancedUninstaller& Open() {
        window_ = std::make_unique<Tfrm_AdvancedUninstaller>();
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(window_->CreateWizard(options_));
        window_->Show();
        ui::PumpMessages();
        return *window_;
    }

    // Confirm with "Kestrel Uninstaller", check the lists, remove, and check
    // what is gone, the backup set and the report.
    void ScanAndRemoveLab(Tfrm_AdvancedUninstaller& w) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its cleanup.
        ASSERT_EQ(w.Page(), kPageConfirm);
        EXPECT_EQ(w.Target().TargetName, L"LeftoverLab");
        EXPECT_EQ(w.ChoiceCaption(false), L"Uninstall \"LeftoverLab\" by");
        EXPECT_EQ(w.ChoiceCaption(true), L"Uninstall \"LeftoverLab\" by");
        // The false button means removal by Kestrel alone, and true means running the program's
        // own uninstaller first.
        Click(w.ChoiceButton(false));
        ASSERT_EQ(w.Page(), kPageResult);
        EXPECT_FALSE(w.UseOwnUninstaller());

        // The file list holds the program folder; the registry list its
        // Uninstall key with the RootKey and RegPath lines.
        const ui::NodeId folder = FindRow(w.FileResults(), lab::Folder());
        EXPECT_NE(folder, ui::kNoNode) << "program folder not listed";
        const ui::NodeId key = FindRow(w.RegistryResults(), lab::kUninstallKey);
        ASSERT_NE(key, ui::kNoNode) << "Uninstall key not listed";
        // The lines below a key row come in a fixed order: RootKey is the first child and RegPath
        // its next sibling.
        const ui::NodeId rootLine = w.RegistryResults().FirstChild(key);
        ASSERT_NE(rootLine, ui::kNoNode);
        EXPECT_EQ(w.RegistryResults().NodeText(rootLine, 0), L"RootKey");
        EXPECT_EQ(w.RegistryChildValue(rootLine), L"HKEY_LOCAL_MACHINE");
        const ui::NodeId pathLine = w.RegistryResults().NextSibling(rootLine);
        EXPECT_EQ(w.RegistryResults().NodeText(pathLine, 0), L"RegPath");
        EXPECT_EQ(w.RegistryChildValue(pathLine), lab::kUninstallKey);
        // Counted before the removal, because the report is later checked against these same
        // numbers.
        const size_t files = w.Task().FileItems.size(), keys = w.Task().RegistryItems.size();
        EXPECT_EQ(w.FileResults().Column(0).caption, L"Files  -  " + std::to_wstring(files) + L" items");
        EXPECT_EQ(w.RegistryResults().Column(0).caption, L"Registry entries  -  " + std::to_wstring(keys) + L" items");

        // The first click only leads to the settings page. The second one, on the button now
        // called Uninstall, does the removal.
        Click(w.NextButton());
        ASSERT_EQ(w.Page(), kPageDeleteSettings);
        EXPECT_EQ(w.TitleText(), L"Start uninstall program \"LeftoverLab\"");
        EXPECT_EQ(w.NextCaption(), L"Uninstall");
        Click(w.NextButton());
        ASSERT_EQ(w.Page(), kPageReport);
        EXPECT_EQ(w.NextCaption(), L"Finish");
        EXPECT_EQ(w.TitleText(), L"Removed done for \"LeftoverLab\".");

        EXPECT_FALSE(PathExists(lab::Folder()));
        EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, lab::kUninstallKey));
        // One removal has to make exactly one set. That holds only if the backup folder was empty
        // before, so the calling test clears it after each round.
        const auto sets = BuildBackupSetList(options_.backupDir);
        ASSERT_EQ(sets.size(), 1u) << "one backup set in " << N(options_.backupDir);
        EXPECT_TRUE(sets[0].folderSet);
        EXPECT_TRUE(FileExists(w.Task().BackupBase + L".Reg"));

        // The rows are compared by position, so their order is part of what is checked. The
        // held-file test below relies on it too when it reads rows 4 and 6 by index.
        const std::vector<std::pair<std::wstring, std::wstring>> expected{
            {L"Program Name", L"LeftoverLab"},
            {L"Program Location", lab::Folder()},
            {L"Total Cleaned Size", FormatSize(static_cast<double>(w.Task().FoundSize))},
            {L"Registry Items Cleaned", std::to_wstring(keys)},
            {L"Files Cleaned", std::to_wstring(files)},
            {L"Uninstall Type", L"Uninstalled by Kestrel Uninstaller"},
            {L"Status", L"Successfully"},
        };
        const auto rows = w.ReportRows();
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].first, expected[i].first);
            // SamePath accepts another spelling of the same location, which the Program Location
            // row may have; the other rows pass by being equal as text.
            EXPECT_TRUE(SamePath(rows[i].second, expected[i].second) || rows[i].second == expected[i].second)
                << N(rows[i].first) << ": " << N(rows[i].second);
        }
        // Finish doesn't close the window but leads back to the first page.
        Click(w.NextButton());   // Finish
        EXPECT_EQ(w.Page(), kPageSelFile);
    }

    // Declared first, so it's destroyed last, after the window that uses the folder.
    TempDir temp_;
    AdvancedUninstallerOptions options_;
    std::unique_ptr<Tfrm_AdvancedUninstaller> window_;
};

// Both ways of picking a program have to end on the same confirm page, so one helper checks the
// rest for both.
TEST_F(AdvancedUninstallerTest, LabPickedOnDiskFilesOrDroppedIsScannedRemovedAndReported) {
    enum class Route { DiskFiles, Drop };
    for (Route route : {Route::DiskFiles, Route::Drop}) {
        SCOPED_TRACE(route == Route::DiskFiles ? "Disk Files page" : "dropped file");
        // Installed again in each round, because the round before has removed it.
        ASSERT_TRUE(lab::Install()) << "installing Leftover Lab failed (build kestrel_test_inputs)";
        const std::wstring exe = lab::Folder() + L"\\LeftoverLab.exe";
        Tfrm_AdvancedUninstaller& w = Open();
        if (route == Route::DiskFiles) {
            Click(w.SelectionButton(kSelDiskFiles));
            ASSERT_EQ(w.SelectionPageIndex(), kSelDiskFiles);
            EXPECT_EQ(w.SelectionTitle(), L"Select program from your computer");
            TypeAndEnter(w.DiskFiles().LookIn(), lab::Folder());
            EXPECT_TRUE(SamePath(w.DiskFiles().CurrentFolder(), lab::Folder())) << N(w.DiskFiles().CurrentFolder());
            // Next stays disabled until a row is picked; opening the folder alone isn't enough.
            EXPECT_FALSE(IsWindowEnabled(w.NextButton())) << "nothing picked yet";
            const ui::NodeId row = FindRow(w.DiskFiles().List(), L"LeftoverLab.exe");
            ASSERT_NE(row, ui::kNoNode);
            ClickRow(w.DiskFiles().List(), row);
            EXPECT_TRUE(IsWindowEnabled(w.NextButton()));
            Click(w.NextButton());
        } else {
            // SendMessageW returns only after the window has handled the drop, so the results can
            // be checked at once. No click on Next follows: the drop itself has to lead to the
            // confirm page, which the helper checks first.
            SendMessageW(w.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({exe})), 0);
            EXPECT_EQ(w.SelectionPageIndex(), kSelDiskFiles);
            EXPECT_TRUE(SamePath(w.DiskFiles().SelectedPath(), exe));
            EXPECT_EQ(w.DiskFiles().FilterIndex(), kAllFilesFilter);
        }
        ScanAndRemoveLab(w);
        window_.reset();
        // Without this the second round would find two backup sets where the helper expects one.
        for (const auto& set : BuildBackupSetList(options_.backupDir)) RemoveBackupSet(set);
    }
}

TEST_F(AdvancedUninstallerTest, ProtectedAndOwnExecutablesAreRefusedInAnySpelling) {
    Tfrm_AdvancedUninstaller& w = Open();
    const std::wstring system = SystemFolder();
    const std::wstring upper = UpperAscii(system) + L"\\SVCHOST.EXE";
    // Leaves the system folder and enters it again, as in
    // C:\Windows\System32\..\System32\svchost.exe. A plain text comparison would miss that it's
    // the same file.
    const std::wstring dotted = system + L"\\..\\" + ExtractFileName(system) + L"\\svchost.exe";
    // Besides the system files the list holds the running test program itself, which must be
    // refused as the tool's own executable.
    for (const std::wstring& path : {system + L"\\svchost.exe", upper, dotted, ExePath(), WindowsFolder() + L"\\explorer.exe"}) {
        SCOPED_TRACE(N(path));
        // Has to exist before the call, because ValidateTarget doesn't return until its message
        // box is closed.
        BoxAnswer box(BoxAnswer::How::Close);
        EXPECT_FALSE(w.ValidateTarget(path));
        const std::wstring texts = box.Texts();
        // The message shows the path as it was given, not a cleaned-up form.
        EXPECT_NE(texts.find(std::wstring(kAdvancedRefusal) + path), std::wstring::npos) << N(texts);
        EXPECT_NE(texts.find(L"caption:" + ActiveIdentity().ProductName), std::wstring::npos) << N(texts);
        // A refusal leaves no trace: no target is set and the page doesn't change.
        EXPECT_TRUE(w.Target().TargetPath.empty());
        EXPECT_EQ(w.Page(), kPageSelFile);
    }
    // Through the Disk Files page and Next, as a user picks it.
    w.PresetDiskFiles(system, system + L"\\svchost.exe");
    // Next is enabled even for a protected file; the refusal comes only with the click.
    ASSERT_TRUE(IsWindowEnabled(w.NextButton()));
    BoxAnswer box(BoxAnswer::How::Close);
    Click(w.NextButton());
    EXPECT_NE(box.Texts().find(L"It's not recommended"), std::wstring::npos);
    EXPECT_EQ(w.Page(), kPageSelFile);
}

TEST_F(AdvancedUninstallerTest, DroppingTwoFilesOrAFolderShowsTheNoticeAndPicksNothing) {
    Tfrm_AdvancedUninstaller& w = Open();
    const std::wstring one = temp_ / L"one.exe", two = temp_ / L"two.exe";
    ASSERT_TRUE(test::WriteTextFile(one, L"1"));
    ASSERT_TRUE(test::WriteTextFile(two, L"2"));
    for (const auto& how : {BoxAnswer::How::Close, BoxAnswer::How::Enter}) {
        // The second list holds just the temporary folder: a single item, but no file. With two
        // ways to dismiss the notice this makes four runs, and none may leave a target behind.
        for (const std::vector<std::wstring>& files : {std::vector<std::wstring>{one, two}, {temp_.path()}}) {
            BoxAnswer box(how);
            SendMessageW(w.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(files)), 0);
            const std::wstring texts = box.Texts();
            EXPECT_NE(texts.find(kDropOneFileOnly), std::wstring::npos) << N(texts);
            EXPECT_NE(texts.find(L"caption:Notice"), std::wstring::npos) << N(texts);
            EXPECT_EQ(w.Page(), kPageSelFile);
            EXPECT_TRUE(w.Target().TargetPath.empty());
        }
    }
}

TEST_F(AdvancedUninstallerTest, NotepadIsAcceptedButAsksFirstWithNoAsTheDefault) {
    Tfrm_AdvancedUninstaller& w = Open();
    const std::wstring notepad = WindowsFolder() + L"\\notepad.exe";
    ASSERT_TRUE(FileExists(notepad));
    w.PresetDiskFiles(WindowsFolder(), notepad);
    Click(w.NextButton());
    ASSERT_EQ(w.Page(), kPageConfirm) << "notepad.exe is accepted";
    // The target's name is the file name without its extension.
    EXPECT_EQ(w.Target().TargetName, L"notepad");
    {
        // Enter takes the default button: No, so nothing is scanned.
        BoxAnswer box(BoxAnswer::How::Enter);
        Click(w.ChoiceButton(false));
        const std::wstring texts = box.Texts();
        EXPECT_NE(texts.find(L"\"notepad\""), std::wstring::npos) << N(texts);
        EXPECT_EQ(w.Page(), kPageConfirm);
        // No clears the target although the page stays. That's why the test goes back and picks
        // the file again before it answers Yes.
        EXPECT_TRUE(w.Target().TargetPath.empty());
        EXPECT_TRUE(w.Task().FileItems.empty());
    }
    Click(w.BackButton());
    w.PresetDiskFiles(WindowsFolder(), notepad);
    Click(w.NextButton());
    ASSERT_EQ(w.Page(), kPageConfirm);
    BoxAnswer yes(BoxAnswer::How::Yes);
    Click(w.ChoiceButton(false));
    EXPECT_FALSE(yes.Texts().empty()) << "the question came again";
    EXPECT_EQ(w.Page(), kPageResult) << "Yes goes on to the scan";
    // Only the scan has run at this point. The test ends without clicking Next, so nothing is
    // removed.
    EXPECT_TRUE(PathExists(notepad));
}

// The processes running an image of this name (letter case ignored).
std::vector<DWORD> ProcessesNamed(const std::wstring& name) {
    // Takes one snapshot of the running processes, so a process started later isn't found. The
    // result is empty if none matches.
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // The first member is the structure's size; Process32FirstW fails if it isn't set.
    PROCESSENTRY32W entry{sizeof(entry)};
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

void EndProcesses(const std::vector<DWORD>& ids) {
    for (DWORD id : ids) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        // A process that has already ended, or can't be opened, is skipped.
        if (!process) continue;
        TerminateProcess(process, 1);
        // TerminateProcess returns before the process is really gone, and its program file stays
        // locked until then. The wait is limited to 5 seconds for each process.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

TEST_F(AdvancedUninstallerTest, OwnUninstallerRunsOnlyWhenChosenAndAbortEndsTheWait) {
    // The "uninstaller" is a copy of notepad: it never ends by itself.
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Kestrel Wait Tool";
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelWaitTool";
    // This file holds only text. It's there to be picked and is never started.
    ASSERT_TRUE(test::WriteTextFile(folder + L"\\WaitTool.exe", L"tool"));
    ASSERT_TRUE(CopyFileW((WindowsFolder() + L"\\notepad.exe").c_str(), (folder + L"\\uninst.exe").c_str(), FALSE));
    {
        auto entry = RegKey::Create(HKEY_LOCAL_MACHINE, key);
        ASSERT_TRUE(entry);
        entry->WriteString(L"DisplayName", L"Kestrel Wait Tool");
        entry->WriteString(L"InstallLocation", folder);
        // The path contains spaces, so it's quoted to keep the command line from being split at
        // them.
        entry->WriteString(L"UninstallString", L"\"" + folder + L"\\uninst.exe\"");
    }
    // The same steps run with both choices, and the two flags set below have to come out equal to
    // the choice.
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own uninstaller and Kestrel" : "Kestrel only");
        Tfrm_AdvancedUninstaller& w = Open();
        w.PresetDiskFiles(folder, folder + L"\\WaitTool.exe");
        Click(w.NextButton());
        ASSERT_EQ(w.Page(), kPageConfirm);
        bool panelShown = false, started = false;
        // Set up before the click, because with the own uninstaller chosen that click returns only
        // after the wait has ended. The flags are captured by reference and read after the click.
        // In the round without it they stay false, whether or not the callback gets to run.
        Later abort(2500, [&] {
            panelShown = w.WaitPanelShown();
            started = !ProcessesNamed(L"uninst.exe").empty();
            Click(w.AbortButton());
        });
        Click(w.ChoiceButton(own));
        EXPECT_EQ(w.Page(), kPageResult);
        EXPECT_EQ(w.UseOwnUninstaller(), own);
        EXPECT_EQ(w.Task().Classification, kAIUninstallEntry);
        EXPECT_EQ(panelShown, own);
        EXPECT_EQ(started, own) << "the program's uninstaller runs only when chosen";
        EXPECT_FALSE(w.WaitPanelShown());
        // Ends the notepad copy if it's still running. A running program file can't be deleted, so
        // it would get in the way of removing the folder at the end.
        EndProcesses(ProcessesNamed(L"uninst.exe"));
        window_.reset();
    }
    // Closing the window during the wait ends the wait too; the window closes
    // once the work on its stack has returned, and the scan does not run.
    Tfrm_AdvancedUninstaller& w = Open();
    w.PresetDiskFiles(folder, folder + L"\\WaitTool.exe");
    Click(w.NextButton());
    // Posted rather than sent, so the message waits in the queue and is handled by the window's
    // own message loop during the wait.
    Later close(2000, [&] { PostMessageW(w.hwnd(), WM_CLOSE, 0, 0); });
    Click(w.ChoiceButton(true));
    // Also false for a handle whose window is gone. The object itself is still held by window_, so
    // its page and task can be read below.
    EXPECT_FALSE(IsWindowVisible(w.hwnd()));
    EXPECT_NE(w.Page(), kPageResult);
    EXPECT_TRUE(w.Task().FileItems.empty());
    EndProcesses(ProcessesNamed(L"uninst.exe"));
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
    DeleteFolderTree(folder);
}

// A file held open with no sharing cannot be read into a zip backup, so it
// stays; the report says what was kept instead of "Successfully".
// At the advanced level (the default) the result lists show each item's
// confidence and registry view; a Likely item comes unchecked and stays, the
// Sure ones go, the 32-bit key from its own view.
TEST_F(AdvancedUninstallerTest, AdvancedLevelShowsConfidenceAndViewAndKeepsUncheckedLikelyItems) {
    // Three places with different ties to the program: its own folder, a data folder of exactly
    // the same name, and a folder whose name only begins with it. The last one is what should be
    // rated Likely.
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILESX86) + L"\\KTGui Journal";
    const std::wstring data = SpecialFolder(CSIDL_APPDATA) + L"\\KTGui Journal";
    const std::wstring cache = SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\KTGui Journal Cache";
    ASSERT_TRUE(test::WriteTextFile(folder + L"\\Journal.exe", L"tool"));
    ASSERT_TRUE(test::WriteTextFile(data + L"\\journal.ini", L"[view]"));
    ASSERT_TRUE(test::WriteTextFile(cache + L"\\pages.bin", L"pages"));
    {
        // Written in the 32-bit view, so the key list shows it under WOW6432Node while the check
        // at the end finds it by its plain path in that view.
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTGui Journal", KEY_ALL_ACCESS, RegView::View32);
        ASSERT_TRUE(key);
        ASSERT_EQ(key->WriteString(L"Pages", L"12"), ERROR_SUCCESS);
    }
    Tfrm_AdvancedUninstaller& w = Open();
    w.PresetDiskFiles(folder, folder + L"\\Journal.exe");
    Click(w.NextButton());
    // No level was chosen, so this confirms the default before the extra columns are checked.
    ASSERT_EQ(w.ChosenScanLevel(), ScanLevel::Advanced);
    Click(w.ChoiceButton(false));
    ASSERT_EQ(w.Page(), kPageResult);
    ui::TreeGrid& files = w.FileResults();
    ASSERT_EQ(files.ColumnCount(), 4);
    EXPECT_EQ(files.Column(3).caption, L"Confidence");
    const ui::NodeId dataRow = FindRow(files, data), cacheRow = FindRow(files, cache);
    ASSERT_NE(dataRow, ui::kNoNode);
    ASSERT_NE(cacheRow, ui::kNoNode);
    // Confidence decides the first check state: Sure rows start checked and Likely rows unchecked.
    EXPECT_EQ(files.NodeText(dataRow, 3), L"Sure");
    EXPECT_EQ(files.GetCheckState(dataRow), ui::CheckState::Checked);
    EXPECT_EQ(files.NodeText(cacheRow, 3), L"Likely");
    EXPECT_EQ(files.GetCheckState(cacheRow), ui::CheckState::Unchecked);
    ui::TreeGrid& keys = w.RegistryResults();
    ASSERT_EQ(keys.ColumnCount(), 4);
    EXPECT_EQ(keys.Column(2).caption, L"View");
    const ui::NodeId keyRow = FindRow(keys, L"SOFTWARE\\WOW6432Node\\KTGui Journal");
    ASSERT_NE(keyRow, ui::kNoNode);
    EXPECT_EQ(keys.NodeText(keyRow, 2), L"32-bit");
    EXPECT_EQ(keys.NodeText(keyRow, 3), L"Sure");

    // The check marks are left as the scan set them, so what remains afterwards follows from the
    // confidence alone.
    Click(w.NextButton());
    Click(w.NextButton());   // Uninstall
    ASSERT_EQ(w.Page(), kPageReport);
    EXPECT_FALSE(PathExists(folder));
    EXPECT_FALSE(PathExists(data));
    EXPECT_TRUE(FileExists(cache + L"\\pages.bin")) << "an unchecked Likely item stays";
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KTGui Journal", RegView::View32));
    // The cache was kept on purpose and has to be removed by the test itself.
    DeleteFolderTree(cache);
}

TEST_F(AdvancedUninstallerTest, HeldFileIsKeptFromAZipBackupAndTheReportDoesNotSaySuccessfully) {
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Kestrel Locked Tool";
    const std::wstring locked = folder + L"\\notes.txt";
    ASSERT_TRUE(test::WriteTextFile(folder + L"\\LockedTool.exe", L"tool"));
    ASSERT_TRUE(test::WriteTextFile(locked, L"notes"));
    // A share mode of 0 makes other attempts to open the file for reading fail until the handle is
    // closed, so a backup can't read it.
    HANDLE held = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Tfrm_AdvancedUninstaller& w = Open();
    w.PresetDiskFiles(folder, folder + L"\\LockedTool.exe");
    Click(w.NextButton());
    Click(w.ChoiceButton(false));
    ASSERT_EQ(w.Page(), kPageResult);
    // The test wrote no registry key for this program, so an empty list and a count of 0 are right
    // here.
    EXPECT_EQ(w.RegistryResults().NodeCount(), 0u);
    EXPECT_EQ(w.RegistryResults().Column(0).caption, L"Registry entries  -  0 items");
    // The folder is listed as a whole, and the held file lies inside it.
    EXPECT_NE(FindRow(w.FileResults(), folder), ui::kNoNode);
    Click(w.NextButton());
    SendMessageW(w.BackupCheck(2), BM_CLICK, 0, 0);   // "Compress backup files"
    // Waits for the files-in-use window by its class. It has to be ready before the click, which
    // returns only when the removal is over.
    BoxAnswer warning(BoxAnswer::How::Close, kFilesInUseWindowClass);   // Esc: Continue Anyway
    Click(w.NextButton());
    EXPECT_NE(warning.Texts().find(L"notes.txt"), std::wstring::npos) << "the files-in-use window lists the file";
    ASSERT_EQ(w.Page(), kPageReport);
    EXPECT_TRUE(w.Task().ZipFiles);
    // Closed before the checks and the cleanup, since DeleteFolderTree couldn't delete a file that
    // is held without sharing.
    CloseHandle(held);
    EXPECT_TRUE(FileExists(locked)) << "a file whose backup failed is never deleted";
    const auto rows = w.ReportRows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[6].first, L"Status");
    EXPECT_NE(rows[6].second, L"Successfully");
    EXPECT_NE(rows[6].second.find(L"kept"), std::wstring::npos) << N(rows[6].second);
    EXPECT_EQ(rows[4].first, L"Files Cleaned");
    // At least one found item was kept, so the number cleaned has to be lower than the number
    // found.
    EXPECT_LT(std::stoul(rows[4].second), w.Task().FileItems.size());
    DeleteFolderTree(folder);
}

// Presses the default button (Uninstall, then Close) of every visible dialog
// whose caption holds `title`, as a user would, until stopped.
class DialogClicker {
public:
    // The thread starts while the object is still being built. It's declared as the last member,
    // so the title, flag and counter it uses are ready by then.
    explicit DialogClicker(std::wstring title) : title_(std::move(title)), thread_([this] { Run(); }) {}
    // Waits for the current pass to end, which can take the 300 ms pause and up to 2 seconds for a
    // dialog that doesn't answer. Without the join, destroying a running thread would end the
    // program.
    ~DialogClicker() {
        stop_ = true;
        thread_.join();
    }
    // May be read while the thread is still clicking, so it's a count up to now.
    int Clicks() const { return clicks_; }

private:
    void Run() {
        while (!stop_) {
            // EnumWindows takes a plain function pointer, so the lambda captures nothing and gets
            // the object through the LPARAM. Returning TRUE moves on to the next window, which is
            // why windows that don't match return it too.
            EnumWindows(
                [](HWND window, LPARAM self) -> BOOL {
                    auto* me = reinterpret_cast<DialogClicker*>(self);
                    // Never our own windows: their thread may be waiting for this one.
                    DWORD pid = 0;
                    GetWindowThreadProcessId(window, &pid);
                    if (pid == GetCurrentProcessId()) return TRUE;
                    wchar_t caption[256] = {};
                    // Reads the caption without sending a message, so a window that hangs can't
                    // block this thread. Longer captions are cut at 255 characters.
                    InternalGetWindowText(window, caption, 256);
                    if (!IsWindowVisible(window) || !wcsstr(caption, me->title_.c_str())) return TRUE;
                    HWND button = GetDlgItem(window, IDOK);
                    // A button that is hidden or disabled is left for a later pass, when the
                    // dialog may be ready.
                    if (button && IsWindowEnabled(button) && IsWindowVisible(button)) {
                        // The time limit keeps a hanging dialog from blocking the destructor's
                        // join. The click is counted even if the call timed out.
                        SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
                        ++me->clicks_;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            Sleep(300);
        }
    }
    std::wstring title_;
    // The test's thread writes this flag and the clicking thread reads it; clicks_ goes the other
    // way. Both are atomic for that reason.
    std::atomic<bool> stop_{false};
    std::atomic<int> clicks_{0};
    std::thread thread_;
};

// A real NSIS uninstaller relaunches itself from %TEMP% and its copy sleeps
// before it removes the program: the scan may start only once the copy ended.
TEST_F(AdvancedUninstallerTest, ScanStartsOnlyAfterTheRelaunchedUninstallerEnded) {
    const std::wstring setup = test::FixtureDir() + L"\\runner-slow-setup.exe";
    ASSERT_TRUE(FileExists(setup)) << "build kestrel_test_inputs";
    // /S runs the NSIS installer silently, so no one has to answer its dialogs.
    ASSERT_EQ(test::RunAndWait(L"\"" + setup + L"\" /S"), 0);
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RunnerLab-slow";
    const std::wstring folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Runner Lab slow";
    const std::wstring done = SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\Runner Lab\\slow.done";
    // The key has to exist first, or its absence at the end would prove nothing.
    ASSERT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, key));
    Tfrm_AdvancedUninstaller& w = Open();
    w.PresetDiskFiles(folder, folder + L"\\RunnerLab.exe");
    Click(w.NextButton());
    ASSERT_EQ(w.Page(), kPageConfirm);
    {
        // Lives only for this block, so the thread is stopped before the later checks run.
        DialogClicker user(L"Runner Lab slow");
        // Returns after the uninstaller's dialogs, the wait and the scan are all over. The dialogs
        // belong to another process, so a second thread has to press their buttons meanwhile.
        Click(w.ChoiceButton(true));
        EXPECT_GE(user.Clicks(), 2) << "Uninstall and Close were pressed";
    }
    // The copy sleeps 3 s before it removes the registration; a scan that had
    // not waited for it would be over by now and would have listed the key.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key));
    EXPECT_TRUE(FileExists(done)) << "the uninstaller's last step ran before the scan";
    // The key being gone from the registry isn't enough: a scan that ran too early would still
    // have it in this list.
    EXPECT_EQ(FindRow(w.RegistryResults(), key), ui::kNoNode) << "the scan saw the registration still there";
    EXPECT_EQ(w.Page(), kPageResult);
    EXPECT_TRUE(w.UseOwnUninstaller());
}

}  // namespace
