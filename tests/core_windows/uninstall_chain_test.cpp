// The whole uninstall as a user runs it from the main window: a real NSIS
// program whose uninstaller relaunches itself from %TEMP% is removed with
// "Normal Uninstall", the advanced uninstaller that follows scans only after
// the relaunched copy ended and removes the leftovers with a zip backup, and
// the backup set puts every file (byte for byte) and registry value back.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "../removal_windows/wizard_driver.h"
#include "core/helpers.h"
#include "core/identity.h"
#include "core/windows/main_window.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "removal/windows/advanced_uninstaller.h"
#include "removal/windows/disk_browser.h"
#include "scan/restore.h"
#include "skin/message_box.h"
#include "test_support.h"
#include "ui/window.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

const wchar_t kProgram[] = L"Runner Lab slow";
const std::wstring kUninstallRoot = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kRegistration = kUninstallRoot + L"\\RunnerLab-slow";
// The program's own settings and its tray starter, which its uninstaller
// leaves behind; the program (RunnerLab.exe) keeps them under its file name.
const std::wstring kSettingsKey = L"Software\\RunnerLab";
const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"RunnerLab tray";

std::wstring Special(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Bytes of every value 0..255, so a text-mode or truncating copy shows.
std::string BinaryPayload(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return data;
}

// The user at the keyboard, on its own thread while the window thread is in
// the uninstall wait and the wizard: answers our "Notice" question with OK,
// presses the default button ("Uninstall", then "Close") of the NSIS
// uninstaller's window, and closes any box nobody expected, recording its text.
// After the deadline it closes the wizard, so the test cannot hang.
class User {
public:
    // whileWaiting runs once, on this thread, when the uninstaller's window
    // first shows (the window thread is then in the uninstall wait).
    explicit User(std::function<void()> whileWaiting = {})
        : whileWaiting_(std::move(whileWaiting)), thread_([this] { Run(); }) {}
    ~User() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::wstring NoticeTexts() { return notice_; }
    std::wstring UnexpectedTexts() { return unexpected_; }
    int UninstallerClicks() const { return clicks_; }
    bool TimedOut() const { return timedOut_; }

private:
    static std::wstring ChildTexts(HWND box) {
        std::wstring texts;
        for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            wchar_t text[1024] = {};
            GetWindowTextW(c, text, 1024);
            texts += std::wstring(text) + L"|";
        }
        return texts;
    }
    void Run() {
        const ULONGLONG deadline = GetTickCount64() + 300000;
        while (!stop_) {
            if (GetTickCount64() > deadline && !timedOut_) {
                timedOut_ = true;
                if (HWND wizard = FindWindowW(kAdvancedUninstallerClass, nullptr)) PostMessageW(wizard, WM_CLOSE, 0, 0);
            }
            EnumWindows(
                [](HWND window, LPARAM param) -> BOOL {
                    auto* me = reinterpret_cast<User*>(param);
                    if (!IsWindowVisible(window)) return TRUE;
                    DWORD pid = 0;
                    GetWindowThreadProcessId(window, &pid);
                    wchar_t cls[64] = {}, caption[256] = {};
                    GetClassNameW(window, cls, 64);
                    InternalGetWindowText(window, caption, 256);
                    if (pid == GetCurrentProcessId()) {
                        if (std::wstring(cls) == L"#32770" && std::wstring(caption) == L"Notice" && !me->noticeSeen_) {
                            me->noticeSeen_ = true;
                            Sleep(150);   // let the box finish showing
                            me->notice_ = ChildTexts(window);
                            PostMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
                        } else if (std::wstring(cls) == skin::kMessageBoxClass || std::wstring(cls) == L"#32770") {
                            me->unexpected_ += caption + std::wstring(L": ") + ChildTexts(window);
                            PostMessageW(window, WM_CLOSE, 0, 0);
                        }
                        return TRUE;
                    }
                    // The NSIS uninstaller (the relaunched copy owns the window).
                    if (!wcsstr(caption, kProgram)) return TRUE;
                    if (me->whileWaiting_) {
                        auto once = std::move(me->whileWaiting_);
                        me->whileWaiting_ = nullptr;
                        once();
                    }
                    HWND button = GetDlgItem(window, IDOK);
                    if (button && IsWindowEnabled(button) && IsWindowVisible(button)) {
                        SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
                        ++me->clicks_;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            Sleep(200);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> timedOut_{false};
    bool noticeSeen_ = false;
    std::wstring notice_, unexpected_;
    std::atomic<int> clicks_{0};
    std::function<void()> whileWaiting_;
    std::thread thread_;
};

// What the wizard showed while it was driven.
struct WizardSeen {
    bool opened = false;
    bool markerAtOpen = false;         // the relaunched copy's last step had run
    bool registrationAtOpen = true;    // the registration was still there
    std::wstring pickAtOpen;           // the Disk Files page's selection as it opened
    std::wstring targetName;
    bool folderListed = false;
    bool settingsKeyListed = false;
    bool registrationListed = false;
    bool runValueListed = false;
    std::wstring registryRows, fileRows;   // the result lists, for the messages
    bool zipChecked = false;
    std::vector<std::pair<std::wstring, std::wstring>> report;
    std::wstring failure;
};

class UninstallChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectProduct(kMainProductName);
        InitPathTables();
        folder_ = Special(CSIDL_PROGRAM_FILES) + L"\\" + kProgram;
        marker_ = Special(CSIDL_COMMON_APPDATA) + L"\\Runner Lab\\slow.done";
        options_.sources.Uninstall = {{HKEY_LOCAL_MACHINE, kUninstallRoot, RegView::View64}};
        const inventory::RegLocation none{HKEY_LOCAL_MACHINE, L"Software\\KestrelChainTest\\NoInstaller", RegView::View64};
        options_.sources.InstallerUserData = none;
        options_.sources.InstallerCurrentUser = none;
        options_.sources.InstallerClasses = none;
        options_.settings.iniFile = temp_ / L"Set.ini";
        options_.settings.runRoot = HKEY_CURRENT_USER;
        options_.settings.runKey = L"Software\\KestrelChainTest\\Run";
        options_.settings.exePath = L"C:\\KestrelUninst.exe";
        options_.specialUninstallIni = options_.settings.iniFile;
        options_.measureSizes = false;
        options_.backupFolder = temp_ / L"sets";
        ASSERT_TRUE(test::WriteTextFile(options_.settings.iniFile, L"[General]\r\nOuRmDispMode=0\r\n"));
    }
    void TearDown() override {
        window_.reset();
        RegDeleteKeyTree(HKEY_CURRENT_USER, kSettingsKey);
        if (auto run = RegKey::Open(HKEY_CURRENT_USER, kRunKey, KEY_ALL_ACCESS)) RegDeleteValueW(run->get(), kRunValue);
        RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelChainTest");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kRegistration);
    }

    int IndexOf(const std::wstring& name) const {
        const auto& programs = window_->Programs();
        for (size_t i = 0; i < programs.Count(); ++i)
            if (programs.Record(i).DisplayName == name) return static_cast<int>(i);
        return -1;
    }

    // Runs on the window thread from the wizard's own message loop: every
    // click is delivered synchronously, so each page is checked as it shows.
    void DriveWizard(Tfrm_AdvancedUninstaller& w, WizardSeen& seen) {
        using advtest::Click;
        using advtest::FindRow;
        auto at = [&](int page, const wchar_t* name) {
            if (w.Page() == page) return true;
            seen.failure = std::wstring(L"expected page ") + name + L", on page " + std::to_wstring(w.Page());
            return false;
        };
        seen.opened = true;
        // Nothing of the scan has run yet: this is the moment it may start.
        seen.markerAtOpen = FileExists(marker_);
        seen.registrationAtOpen = RegKeyExists(HKEY_LOCAL_MACHINE, kRegistration, RegView::View64);
        if (!at(kPageSelFile, L"select")) return;
        seen.pickAtOpen = w.DiskFiles().SelectedPath();
        if (!IsWindowEnabled(w.NextButton())) {
            // The preset names the uninstaller's own file, which it deleted:
            // as a user, pick what is left in the program's folder.
            const ui::NodeId row = FindRow(w.DiskFiles().List(), L"RunnerLab.ini");
            if (row == ui::kNoNode) {
                seen.failure = L"the data file is not listed in " + w.DiskFiles().CurrentFolder();
                return;
            }
            advtest::ClickRow(w.DiskFiles().List(), row);
        }
        const std::wstring pick = w.DiskFiles().SelectedPath();
        Click(w.NextButton());
        if (!at(kPageConfirm, L"confirm")) {
            seen.failure += L" (picked \"" + pick + L"\", first \"" + seen.pickAtOpen + L"\", in " +
                            w.DiskFiles().CurrentFolder() + L")";
            return;
        }
        seen.targetName = w.Target().TargetName;
        Click(w.ChoiceButton(false));   // "Kestrel Uninstaller": the leftover scan
        if (!at(kPageResult, L"result")) return;
        seen.folderListed = FindRow(w.FileResults(), folder_) != ui::kNoNode;
        seen.settingsKeyListed = FindRow(w.RegistryResults(), kSettingsKey) != ui::kNoNode;
        seen.runValueListed = FindRow(w.RegistryResults(), kRunKey) != ui::kNoNode;
        seen.registrationListed = FindRow(w.RegistryResults(), kRegistration) != ui::kNoNode;
        for (ui::NodeId n = w.RegistryResults().First(); n != ui::kNoNode; n = w.RegistryResults().Next(n))
            seen.registryRows += w.RegistryResults().NodeText(n, 0) + L"|";
        for (ui::NodeId n = w.FileResults().First(); n != ui::kNoNode; n = w.FileResults().Next(n))
            seen.fileRows += w.FileResults().NodeText(n, 0) + L"|";
        Click(w.NextButton());
        if (!at(kPageDeleteSettings, L"settings")) return;
        if (SendMessageW(w.BackupCheck(2), BM_GETCHECK, 0, 0) != BST_CHECKED)
            SendMessageW(w.BackupCheck(2), BM_CLICK, 0, 0);   // "Compress backup files"
        seen.zipChecked = SendMessageW(w.BackupCheck(2), BM_GETCHECK, 0, 0) == BST_CHECKED;
        Click(w.NextButton());   // "Uninstall"
        if (!at(kPageReport, L"report")) return;
        seen.report = w.ReportRows();
        Click(w.NextButton());   // "Finish"
        at(kPageSelFile, L"finished");
    }

    TempDir temp_;
    std::wstring folder_, marker_;
    MainWindowOptions options_;
    std::unique_ptr<Tfrm_KestrelUninstaller> window_;
};

TEST_F(UninstallChainTest, NormalUninstallOfARelaunchingNsisProgramThenZipBackedRemovalThenRestore) {
    const std::wstring setup = test::FixtureDir() + L"\\runner-slow-setup.exe";
    ASSERT_TRUE(FileExists(setup)) << "build kestrel_test_inputs";
    ASSERT_EQ(test::RunAndWait(L"\"" + setup + L"\" /S"), 0);
    ASSERT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kRegistration, RegView::View64));
    ASSERT_TRUE(FileExists(folder_ + L"\\RunnerLab.exe"));
    DeleteFileW(marker_.c_str());   // the marker must come from this uninstall

    // What the program made while it was used, and its uninstaller leaves.
    const std::vector<std::pair<std::wstring, std::string>> dataFiles{
        {folder_ + L"\\RunnerLab.ini", "[Window]\r\nLeft=10\r\nTop=20\r\n"},
        {folder_ + L"\\workspace.dat", BinaryPayload(70000, 7)},
        {folder_ + L"\\profiles\\default\\state.bin", BinaryPayload(4099, 200)},
        {folder_ + L"\\profiles\\notes.txt", std::string("line one\r\nline two\n\x00tail", 20)},
    };
    for (const auto& [path, bytes] : dataFiles) ASSERT_TRUE(test::WriteBytes(path, bytes));
    const std::wstring runCommand = L"\"" + folder_ + L"\\RunnerLab.exe\" /tray";
    {
        auto key = RegKey::Create(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS);
        ASSERT_TRUE(key);
        ASSERT_EQ(key->WriteString(L"Workspace", folder_ + L"\\workspace.dat"), ERROR_SUCCESS);
        ASSERT_EQ(key->WriteDword(L"Runs", 42), ERROR_SUCCESS);
        auto run = RegKey::Create(HKEY_CURRENT_USER, kRunKey, KEY_ALL_ACCESS);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->WriteString(kRunValue, runCommand), ERROR_SUCCESS);
    }

    window_ = std::make_unique<Tfrm_KestrelUninstaller>();
    ASSERT_TRUE(window_->CreateMain(options_, true));
    SetForegroundWindow(window_->hwnd());
    ui::PumpMessages();
    const int index = IndexOf(kProgram);
    ASSERT_GE(index, 0) << "the program is not in the list";
    SendMessageW(window_->hwnd(), kSelectItemMessage, 0, index);
    ASSERT_NE(window_->SelectedProgram(), nullptr);
    ASSERT_EQ(window_->SelectedProgram()->DisplayName, kProgram);

    // The wizard is modal on this thread: a timer in its message loop drives it.
    WizardSeen seen;
    bool driving = false;
    ui::Timer poll(200);
    poll.OnTimer = [&] {
        Tfrm_AdvancedUninstaller* w = Tfrm_AdvancedUninstaller::Current();
        if (driving || seen.opened || !w || !IsWindowVisible(w->hwnd())) return;
        driving = true;
        poll.Stop();
        DriveWizard(*w, seen);
        // Always leave the modal loop, whatever happened above.
        PostMessageW(w->hwnd(), WM_CLOSE, 0, 0);
    };
    poll.Start();
    // While the uninstaller runs, commands that would change or drop the list
    // are refused: Refresh rebuilds nothing, Delete Entry asks nothing (a box
    // would show up among the unexpected ones).
    int refreshesBefore = -1, refreshesAfter = -1;
    std::wstring statusWhileWaiting;
    const HWND main = window_->hwnd();
    User user([&] {
        refreshesBefore = window_->RefreshCount();
        SendMessageTimeoutW(main, WM_COMMAND, kCmdRefresh, 0, SMTO_NORMAL, 5000, nullptr);
        SendMessageTimeoutW(main, WM_COMMAND, kCmdDeleteEntry, 0, SMTO_NORMAL, 5000, nullptr);
        refreshesAfter = window_->RefreshCount();
        statusWhileWaiting = window_->StatusText();
    });
    SendMessageW(window_->hwnd(), WM_COMMAND, kCmdNormalUninstall, 0);
    poll.Stop();
    user.Stop();

    EXPECT_FALSE(user.TimedOut());
    EXPECT_NE(user.NoticeTexts().find(L"Notice: It is about to call the uninstaller of \"Runner Lab slow\""),
              std::wstring::npos)
        << WideToUtf8(user.NoticeTexts());
    EXPECT_GE(user.UninstallerClicks(), 2) << "Uninstall and Close in the NSIS window";
    ASSERT_GE(refreshesBefore, 0) << "the uninstaller's window was never seen";
    EXPECT_EQ(refreshesAfter, refreshesBefore) << "the list was rebuilt during the wait";
    EXPECT_NE(statusWhileWaiting.find(L"Waiting for the uninstaller of Runner Lab slow"), std::wstring::npos)
        << WideToUtf8(statusWhileWaiting);
    EXPECT_EQ(user.UnexpectedTexts(), L"") << WideToUtf8(user.UnexpectedTexts());

    // The wait: the first process ends after ~0.1 s, its copy sleeps 3 s and
    // only then removes the registration and writes the marker.
    ASSERT_TRUE(seen.opened) << "the advanced uninstaller did not open after the uninstall";
    EXPECT_TRUE(seen.markerAtOpen) << "the wizard opened before the relaunched copy had finished";
    EXPECT_FALSE(seen.registrationAtOpen) << "the registration was still there when the wizard opened";
    EXPECT_EQ(seen.failure, L"") << WideToUtf8(seen.failure);
    EXPECT_EQ(seen.targetName, L"RunnerLab");
    EXPECT_TRUE(seen.folderListed) << "the program folder with its data is a leftover: " << WideToUtf8(seen.fileRows);
    EXPECT_TRUE(seen.settingsKeyListed) << "the program's settings key is a leftover: " << WideToUtf8(seen.registryRows);
    EXPECT_TRUE(seen.runValueListed) << "the tray starter is a leftover: " << WideToUtf8(seen.registryRows);
    EXPECT_FALSE(seen.registrationListed) << "the scan saw the registration the copy removes";
    EXPECT_TRUE(seen.zipChecked);
    const auto status = std::find_if(seen.report.begin(), seen.report.end(),
                                     [](const auto& row) { return row.first == L"Status"; });
    ASSERT_NE(status, seen.report.end());
    EXPECT_EQ(status->second, L"Successfully");

    // The leftovers are gone, into one zip set.
    EXPECT_FALSE(PathExists(folder_));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, kSettingsKey));
    EXPECT_FALSE(RegKey::Open(HKEY_CURRENT_USER, kRunKey)->ReadString(kRunValue).has_value());
    EXPECT_EQ(IndexOf(kProgram), -1);
    const auto sets = BuildBackupSetList(options_.backupFolder);
    ASSERT_EQ(sets.size(), 1u) << "one backup set in " << WideToUtf8(options_.backupFolder);
    EXPECT_FALSE(sets[0].folderSet);
    EXPECT_TRUE(EndsWithNoCase(sets[0].name, L".zip")) << WideToUtf8(sets[0].name);

    // The set puts it all back.
    const RestoreOutcome back = RestoreBackupSet(sets[0], {});
    EXPECT_TRUE(back.Complete()) << WideToUtf8(back.error);
    EXPECT_EQ(back.failed + back.missing, 0u);
    for (const auto& [path, bytes] : dataFiles) EXPECT_EQ(test::FileBytes(path), bytes) << WideToUtf8(path);
    auto key = RegKey::Open(HKEY_CURRENT_USER, kSettingsKey);
    ASSERT_TRUE(key) << "the settings key is not back";
    EXPECT_EQ(key->ReadString(L"Workspace").value_or(L"<none>"), folder_ + L"\\workspace.dat");
    EXPECT_EQ(key->ReadDword(L"Runs").value_or(0), 42u);
    EXPECT_EQ(RegKey::Open(HKEY_CURRENT_USER, kRunKey)->ReadString(kRunValue).value_or(L"<none>"), runCommand);
}

}  // namespace
