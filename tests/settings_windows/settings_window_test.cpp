// The settings window with real controls and keys: what opening shows, what
// "&Ok" saves (Run value included), Esc from the combo box saving nothing, a
// save that fails saying so once, and Uplift started from the program folder
// by its full path, elevated only where the folder is not writable; the
// real start brings up a real Uplift (not the one planted in the current
// folder); the daily automatic check.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "settings/windows/settings_window.h"
#include "test_support.h"
#include "ui/window.h"

namespace kestrel {
namespace {

using test::FileBytes;
using test::TempDir;
using test::WriteBytes;

// One recorded call of options.startProgram. The lambda in SetUp fills it by position, so the
// order program, parameters, folder, elevated has to match there.
struct Started {
    std::wstring program, parameters, folder;
    bool elevated = false;
};

// Each test works on its own ini file and a registry branch used only here, and the two callbacks
// record instead of acting. A test changes options before CreateSettings if it needs another
// folder or the real start.
class SettingsWindow : public testing::Test {
protected:
    TempDir dir;
    SettingsWindowOptions options;
    std::vector<Started> started;
    std::vector<std::wstring> messages;
    const std::wstring runKey = L"Software\\KestrelSettingsTest\\Run";

    void SetUp() override {
        // Clears what an interrupted run may have left, since TearDown does not run when the
        // process dies. The result is ignored because a missing key is the normal case.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KestrelSettingsTest");
        HKEY key = nullptr;
        // Creates the missing parent key as well. An ASSERT that fails in SetUp keeps the test
        // body from running.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, runKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        options.where.iniFile = dir / L"Set.ini";
        options.where.runKey = runKey;
        options.where.exePath = dir / L"KestrelUninst.exe";
        options.programFolder = dir / L"Program";
        // The folder has to exist and be writable, because the first case of the update check test
        // expects a start without elevation from it.
        CreateFolderTree(options.programFolder);
        options.productName = L"KestrelUninstaller";
        // Returning true reports a successful start to the window while nothing is launched.
        options.startProgram = [this](const std::wstring& p, const std::wstring& a, const std::wstring& f, bool e) {
            started.push_back({p, a, f, e});
            return true;
        };
        options.showMessage = [this](const std::wstring& text) { messages.push_back(text); };
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KestrelSettingsTest"); }

    std::wstring RunValue() {
        wchar_t data[1024] = {};
        DWORD size = sizeof(data);
        if (RegGetValueW(HKEY_CURRENT_USER, runKey.c_str(), L"OUStart", RRF_RT_REG_SZ, nullptr, data, &size) !=
            ERROR_SUCCESS)
            return L"<none>";
        return data;
    }
};

TEST_F(SettingsWindow, OpeningShowsWhatIsStoredAndOkSavesTheControls) {
    ini::WriteString(options.where.iniFile, L"General", L"OuRmDispMode", L"3");
    ini::WriteString(options.where.iniFile, L"General", L"AutoChkUpdate", L"1");
    ini::WriteString(options.where.iniFile, L"General", L"PlaySound", L"0");
    ini::WriteString(options.where.iniFile, L"General", L"SoftUninstallHideUpdate", L"0");
    // Upper-cased, quoted and followed by a switch, so the text differs from exePath; the
    // autostart box is still expected to be checked.
    std::wstring quoted = L"\"" + UpperAscii(options.where.exePath) + L"\" /min";
    // The size is in bytes and counts the terminating null, hence the + 1 before the
    // multiplication.
    RegSetKeyValueW(HKEY_CURRENT_USER, runKey.c_str(), L"OUStart", REG_SZ, quoted.c_str(),
                    static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t)));

    Tfrm_OUSettings window;
    ASSERT_TRUE(window.CreateSettings(nullptr, options));
    EXPECT_EQ(window.Text(), kSettingsCaption);
    EXPECT_EQ(window.DisplayMode().SelectedIndex(), 3);
    EXPECT_EQ(window.DisplayMode().ItemText(3), L"Details");
    EXPECT_TRUE(window.Autostart().Checked());
    EXPECT_TRUE(window.AutoCheck().Checked());
    EXPECT_FALSE(window.PlaySound().Checked());
    EXPECT_EQ(window.Theme().ItemText(0), L"Default theme");
    EXPECT_EQ(window.Pages().PageCount(), 2);

    // One change in each direction: mode 3 to 0, autostart on to off, sound off to on. The
    // automatic check is left alone and must still be on after saving.
    window.DisplayMode().SetSelectedIndex(0);
    window.Autostart().SetChecked(false);
    window.PlaySound().SetChecked(true);
    ASSERT_TRUE(window.PressOk());
    // Read back from the ini file and registry, not from the controls, so a save that only updated
    // the window would fail here.
    AppSettings saved = LoadGeneralSettings(options.where);
    EXPECT_EQ(saved.OuRmDispMode, 0);
    EXPECT_TRUE(saved.PlaySound);
    EXPECT_TRUE(saved.AutoChkUpdate);
    EXPECT_FALSE(saved.SoftUninstallHideUpdate) << "a key the window does not show keeps its value";
    EXPECT_EQ(RunValue(), L"<none>") << "switching autostart off deletes the value";
    EXPECT_TRUE(messages.empty());
}

TEST_F(SettingsWindow, EscInTheComboBoxClosesWithoutSaving) {
    ini::WriteString(options.where.iniFile, L"General", L"OuRmDispMode", L"2");
    // Comparing the whole file as bytes also catches a save that writes the same values again in
    // another layout.
    std::string before = FileBytes(options.where.iniFile);
    Tfrm_OUSettings window;
    ASSERT_TRUE(window.CreateSettings(nullptr, options));
    window.DisplayMode().SetSelectedIndex(3);
    window.DisplayMode().Focus();
    // Posted before ShowModal because that call blocks; the key waits in the thread's queue until
    // the modal loop fetches it. It goes to the combo box itself, where a real Esc would arrive
    // with the focus there.
    PostMessageW(window.DisplayMode().hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(window.ShowModal(nullptr), ui::kModalCancel);
    EXPECT_EQ(FileBytes(options.where.iniFile), before);
}

TEST_F(SettingsWindow, AFailedSaveSaysSoOnceAndStaysOpen) {
    options.where.iniFile = dir / L"SetFolder";   // a folder where the file should be
    CreateFolderTree(options.where.iniFile);
    Tfrm_OUSettings window;
    ASSERT_TRUE(window.CreateSettings(nullptr, options));
    // Both clicks are queued before the loop starts and handled in order. If the failed OK closed
    // the window, the result would not be kModalCancel; the second click ends the loop, so the
    // test does not hang.
    PostMessageW(window.OkButton(), BM_CLICK, 0, 0);
    PostMessageW(window.CancelButton(), BM_CLICK, 0, 0);
    EXPECT_EQ(window.ShowModal(nullptr), ui::kModalCancel) << "the OK that failed did not close the window";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(L"could not be saved"), std::wstring::npos);
}

TEST_F(SettingsWindow, CheckForUpdateStartsUpliftByFullPathElevatedOnlyWhenNeeded) {
    struct Case {
        const char* name;
        std::wstring folder;
        bool elevated;
    } cases[] = {
        {"writable program folder", options.programFolder, false},
        {"folder that cannot be written", dir / L"Missing\\Program", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        options.programFolder = c.folder;
        Tfrm_OUSettings window;
        ASSERT_TRUE(window.CreateSettings(nullptr, options));
        // SendMessageW returns after the click has been handled, so started is already filled on
        // the next line.
        SendMessageW(window.CheckButton(), BM_CLICK, 0, 0);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].program, IncludeTrailingBackslash(c.folder) + L"Uplift.exe");
        EXPECT_EQ(started[0].parameters, L" /ProgramName=KestrelUninstaller");
        EXPECT_EQ(started[0].elevated, c.elevated);
        EXPECT_TRUE(IsWindow(window.hwnd())) << "the window stays open";
    }
}

TEST_F(SettingsWindow, RealStartRunsTheProgramFoldersUpliftNotThePlantedOne) {
    std::wstring built = test::BinaryDir() + L"\\bin\\Uplift.exe";
    ASSERT_TRUE(CopyFileW(built.c_str(), (options.programFolder + L"\\Uplift.exe").c_str(), FALSE));
    std::wstring planted = dir / L"Elsewhere";
    CreateFolderTree(planted);
    // Both copies come from the same binary and behave alike; the image path of the running
    // process is what tells them apart.
    ASSERT_TRUE(CopyFileW(built.c_str(), (planted + L"\\Uplift.exe").c_str(), FALSE));
    SetCurrentDirectoryW(planted.c_str());   // as a file dialog may leave it

    // Replaces the recording callback, so this test launches a process that it has to end itself.
    options.startProgram = ShellStartProgram;
    Tfrm_OUSettings window;
    ASSERT_TRUE(window.CreateSettings(nullptr, options));
    SendMessageW(window.CheckButton(), BM_CLICK, 0, 0);
    HWND checking = nullptr;
    // The condition assigns and tests in one step: checking holds the window when the wait
    // succeeds and null when it runs out.
    ui::PumpUntil([&] { return (checking = FindWindowW(nullptr, L"KestrelUninstaller Live Update")) != nullptr; }, 20000);
    ASSERT_NE(checking, nullptr) << "Uplift did not show its checking window";
    DWORD pid = 0;
    GetWindowThreadProcessId(checking, &pid);
    // The query right is for reading the image path, the terminate right for ending the process
    // below.
    UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(process.valid());
    wchar_t image[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.get(), 0, image, &size));
    EXPECT_TRUE(EqualsNoCase(image, options.programFolder + L"\\Uplift.exe")) << WideToUtf8(image);
    // TerminateProcess only starts the ending, so the wait follows. Until the process is gone its
    // exe file stays locked in the temporary folder.
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
    SetCurrentDirectoryW(dir.path().c_str());
}

TEST_F(SettingsWindow, AutomaticCheckAtMostOnceADayAndOnlyWhenChosen) {
    // Without an AutoChkUpdate key the check counts as switched off.
    EXPECT_FALSE(StartAutomaticUpdateCheck(options));
    EXPECT_TRUE(started.empty());
    ini::WriteString(options.where.iniFile, L"General", L"AutoChkUpdate", L"1");
    EXPECT_TRUE(StartAutomaticUpdateCheck(options));
    // Refused because the start just before stored its time; the single entry in started confirms
    // it.
    EXPECT_FALSE(StartAutomaticUpdateCheck(options));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].parameters, L" /ProgramName=KestrelUninstaller /Quiet");
    // Times count in days, so this moves the last check back by one full day and the next call is
    // due again.
    ini::WriteFloat(options.where.iniFile, L"General", L"LastUpdateCheck", DateTimeNow() - 1.0);
    EXPECT_TRUE(StartAutomaticUpdateCheck(options));
    EXPECT_EQ(started.size(), 2u);
}

}  // namespace
}  // namespace kestrel
