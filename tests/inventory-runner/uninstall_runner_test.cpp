// The uninstall runner with real makensis-built uninstallers installed silently
// in the test's prefix (tools/fixtures/nsis/runner-lab.nsi): it returns only
// after the relaunched copy in %TEMP% has ended and the registration is gone
// (with a run in place as the control), honours the stop flag and a time limit
// without ending the uninstaller, classifies start failures, expands
// REG_EXPAND_SZ commands, and drives the Normal Uninstall questions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/helpers.h"
#include "core/identity.h"
#include "inventory/inventory.h"
#include "inventory/uninstall_runner.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::inventory;

namespace {

std::wstring KeyPath(const std::wstring& kind) { return std::wstring(kUninstallKeyPath) + L"\\RunnerLab-" + kind; }
std::wstring InstallDir(const std::wstring& kind) { return L"C:\\Program Files\\Runner Lab " + kind; }
std::wstring Uninstaller(const std::wstring& kind) { return InstallDir(kind) + L"\\uninst.exe"; }
std::wstring Marker(const std::wstring& kind) { return L"C:\\ProgramData\\Runner Lab\\" + kind + L".done"; }

// Installs one Runner Lab kind with its real installer; fails the test if it did not register.
void Install(const std::wstring& kind) {
    const int code = test::RunAndWait(L"\"" + test::FixtureDir() + L"\\runner-" + kind + L"-setup.exe\" /S");
    ASSERT_EQ(code, 0) << "installer of " << WideToUtf8(kind);
    ASSERT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, KeyPath(kind), RegView::View64));
    ::DeleteFileW(Marker(kind).c_str());
}

// The record the inventory builds for a Runner Lab kind (a copy).
std::shared_ptr<tAG_UnInstData> RecordOf(const std::wstring& kind) {
    ProgramList list;
    BuildProgramList(list, InventorySources::System());
    tAG_UnInstData* found = list.Find(L"RunnerLab-" + kind);
    return found ? std::make_shared<tAG_UnInstData>(*found) : nullptr;
}

bool StillRunning(DWORD pid) {
    UniqueKernelHandle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

void EndProcesses(const UninstallRunResult& r) {
    for (const auto& p : r.Processes) {
        UniqueKernelHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.ProcessId));
        if (h) {
            ::TerminateProcess(h.get(), 1);
            ::WaitForSingleObject(h.get(), 5000);
        }
    }
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { SelectProduct(kMainProductName); }
};

// ---------------------------------------------------------------- the whole uninstaller

struct WaitCase {
    const char* name;
    bool inPlace;    // "_?=<dir>": the uninstaller works in its own process
    bool useJob;
};

class WholeUninstallerTest : public RunnerTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WholeUninstallerTest, ReturnsOnlyAfterTheUninstallerEndedAndItsRegistrationIsGone) {
    const WaitCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Install(L"slow"));
    UninstallRunOptions o;
    o.CommandLine = L"\"" + Uninstaller(L"slow") + L"\" /S" + (c.inPlace ? L" _?=" + InstallDir(L"slow") : L"");
    o.Hidden = true;
    o.UseJob = c.useJob;
    int pumps = 0;
    o.OnWait = [&] { ++pumps; };
    const UninstallRunResult r = RunUninstaller(o);

    ASSERT_EQ(r.Outcome, WaitOutcome::Finished);
    EXPECT_EQ(r.Mode, c.useJob ? TrackingMode::Job : TrackingMode::Descendants);
    // The uninstall section sleeps 3 s, then removes the key and writes the marker last.
    EXPECT_TRUE(FileExists(Marker(L"slow"))) << "returned before the uninstaller finished";
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, KeyPath(L"slow"), RegView::View64));
    ASSERT_TRUE(r.ExitCode.has_value());
    EXPECT_EQ(*r.ExitCode, 0u);
    EXPECT_GT(pumps, 0) << "the host's callback was never called during a 3 s wait";
    ASSERT_FALSE(r.Processes.empty());
    EXPECT_EQ(r.Processes.front().ProcessId, r.ProcessId);
    for (const auto& p : r.Processes)
        if (p.Counted) {
            EXPECT_GE(p.EndSeconds, 0) << "a counted process still ran: " << WideToUtf8(p.ImagePath);
        }

    if (c.inPlace) {
        EXPECT_EQ(r.Processes.size(), 1u) << "a run in place is one process";
    } else {
        // The fault this guards against: the started process ends at once and a
        // copy outside the program's folder does the work.
        ASSERT_GE(r.Processes.size(), 2u);
        const WaitedProcess& first = r.Processes.front();
        const WaitedProcess& copy = r.Processes[1];
        EXPECT_EQ(copy.ParentId, first.ProcessId);
        EXPECT_TRUE(EndsWithNoCase(copy.ImagePath, L".exe")) << WideToUtf8(copy.ImagePath);
        EXPECT_EQ(FindNoCase(copy.ImagePath, InstallDir(L"slow")), std::wstring::npos) << WideToUtf8(copy.ImagePath);
        EXPECT_LT(first.EndSeconds, copy.EndSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, WholeUninstallerTest,
                         ::testing::Values(WaitCase{"RelaunchedCopyInJob", false, true},
                                           WaitCase{"InPlaceControlInJob", true, true},
                                           WaitCase{"RelaunchedCopyFollowedByParentId", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A process the uninstaller leaves running that is no part of it (here a desktop
// shell, as Wine may pull "explorer.exe /desktop" into the job) ends no wait.
TEST_F(RunnerTest, ADesktopShellLeftInTheJobDoesNotKeepTheWaitGoing) {
    UninstallRunOptions o;
    o.CommandLine = L"cmd.exe /c start \"\" explorer.exe /desktop=RunnerLabDesk,320x200";
    o.Hidden = true;
    o.TimeoutMs = 15000;
    const UninstallRunResult r = RunUninstaller(o);
    EXPECT_EQ(r.Outcome, WaitOutcome::Finished);
    bool sawShell = false;
    for (const auto& p : r.Processes)
        if (EqualsNoCase(ExtractFileName(p.ImagePath), L"explorer.exe")) {
            sawShell = true;
            EXPECT_FALSE(p.Counted);
        }
    EXPECT_TRUE(sawShell) << "the desktop shell did not join the job; the case is not shown";
    EndProcesses(r);
}

// kestrel.exe itself started inside a job that allows no breakaway (as a
// scheduler or a remote shell starts programs): the runner's own job nests where
// the system allows it and follows descendants where it does not; either way it
// returns only after the relaunched copy has finished.
TEST_F(RunnerTest, RunsInsideAJobThatAllowsNoBreakaway) {
    ASSERT_NO_FATAL_FAILURE(Install(L"slow"));
    UniqueKernelHandle job(::CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job);
    test::TempDir tmp;
    const std::wstring out = tmp / L"out.json";
    std::wstring cmd = L"cmd.exe /c \"\"" + test::BinaryDir() + L"\\bin\\kestrel.exe\" uninstall RunnerLab-slow --quiet "
                       L"--yes --json > \"" + out + L"\" 2>nul\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi));
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    ASSERT_TRUE(::AssignProcessToJobObject(job.get(), process.get()));
    ::ResumeThread(thread.get());
    ASSERT_EQ(::WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u) << test::FileBytes(out);
    EXPECT_TRUE(FileExists(Marker(L"slow"))) << "returned before the relaunched copy finished";
    const std::string json = test::FileBytes(out);
    const bool nested = json.find("\"tracking\": \"job\"") != std::string::npos;
    const bool followed = json.find("\"tracking\": \"descendants\"") != std::string::npos;
    EXPECT_TRUE(nested || followed) << json;
    std::printf("inside a job the runner used: %s\n", nested ? "its own nested job" : "descendant following");
}

// ---------------------------------------------------------------- show state

struct ShowCase {
    const char* name;
    bool nsis;        // the Runner Lab uninstaller without /S, else Wine's notepad
    bool hidden;
};

class ShowStateTest : public RunnerTest, public ::testing::WithParamInterface<ShowCase> {};

// An interactive uninstaller working in one process must not be started hidden:
// its question would stay invisible for ever. Only quiet runs start hidden.
// (NSIS shows its dialog whatever the start says; notepad follows the start's
// show state as a program built around SW_SHOWDEFAULT does.)
TEST_P(ShowStateTest, InteractiveStartsAreVisibleQuietOnesHidden) {
    const ShowCase c = GetParam();
    if (c.nsis) {
        ASSERT_NO_FATAL_FAILURE(Install(L"slow"));
    }
    const std::wstring title = c.nsis ? L"Runner Lab slow" : L"Notepad";
    std::atomic<bool> stop{false};
    int seen = -1;   // -1 no window yet, 0 hidden, 1 visible
    int after = 0;
    UninstallRunOptions o;
    o.CommandLine = c.nsis ? L"\"" + Uninstaller(L"slow") + L"\" _?=" + InstallDir(L"slow")   // no /S: it asks
                           : L"notepad.exe";
    o.Hidden = c.hidden;
    o.Stop = &stop;
    o.TimeoutMs = 30000;
    o.OnWait = [&] {
        struct Find { const std::wstring* title; int* seen; } find{&title, &seen};
        ::EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* f = reinterpret_cast<Find*>(p);
                wchar_t text[256] = {};
                ::GetWindowTextW(w, text, 256);
                if (std::wstring(text).find(*f->title) == std::wstring::npos) return TRUE;
                *f->seen = ::IsWindowVisible(w) ? 1 : 0;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&find));
        // Half a second after the window appeared, so its first show has happened.
        if (seen >= 0 && ++after > 10) stop.store(true);
    };
    const UninstallRunResult r = RunUninstaller(o);
    EndProcesses(r);
    ASSERT_EQ(r.Outcome, WaitOutcome::Stopped) << "the program's window never appeared";
    EXPECT_EQ(seen, c.hidden ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Starts, ShowStateTest,
                         ::testing::Values(ShowCase{"InteractiveNsisInPlace", true, false},
                                           ShowCase{"InteractiveNotepad", false, false},
                                           ShowCase{"QuietNotepad", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- stop and time limit

struct StopCase {
    const char* name;
    bool byFlag;
};

class EndlessTest : public RunnerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(EndlessTest, StopsWaitingWithoutEndingTheUninstaller) {
    ASSERT_NO_FATAL_FAILURE(Install(L"endless"));
    std::atomic<bool> stop{false};
    int pumps = 0;
    UninstallRunOptions o;
    o.CommandLine = L"\"" + Uninstaller(L"endless") + L"\" /S";
    o.Hidden = true;
    if (GetParam().byFlag) {
        o.Stop = &stop;
        o.OnWait = [&] { if (++pumps == 20) stop.store(true); };   // "Stop waiting" pressed during the wait
    } else {
        o.TimeoutMs = 1500;
    }
    const UninstallRunResult r = RunUninstaller(o);
    EXPECT_EQ(r.Outcome, GetParam().byFlag ? WaitOutcome::Stopped : WaitOutcome::TimedOut);
    bool anyRunning = false;
    for (const auto& p : r.Processes)
        if (p.Counted && StillRunning(p.ProcessId)) anyRunning = true;
    EXPECT_TRUE(anyRunning) << "the runner ended the uninstaller";
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, KeyPath(L"endless"), RegView::View64));
    EndProcesses(r);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndlessTest,
                         ::testing::Values(StopCase{"StopFlag", true}, StopCase{"TimeLimit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- commands from the registration

TEST_F(RunnerTest, ExpandSzCommandIsExpandedAndRuns) {
    ASSERT_NO_FATAL_FAILURE(Install(L"expand"));
    auto record = RecordOf(L"expand");
    ASSERT_TRUE(record);
    // The inventory keeps the value as written; the runner expands it.
    EXPECT_NE(record->UninstallString.find(L"%ProgramFiles%"), std::wstring::npos);
    const std::wstring command = UninstallCommandOf(*record, true);
    EXPECT_EQ(command, L"\"" + Uninstaller(L"expand") + L"\" /S");
    UninstallRunOptions o;
    o.CommandLine = command;
    o.Hidden = true;
    const UninstallRunResult r = RunUninstaller(o);
    EXPECT_EQ(r.Outcome, WaitOutcome::Finished);
    EXPECT_TRUE(FileExists(Marker(L"expand")));
    EXPECT_FALSE(RegistrationExists(*record));
}

TEST_F(RunnerTest, NonZeroExitIsReportedAndTheRegistrationStays) {
    ASSERT_NO_FATAL_FAILURE(Install(L"failing"));
    auto record = RecordOf(L"failing");
    ASSERT_TRUE(record);
    UninstallRunOptions o;
    o.CommandLine = UninstallCommandOf(*record, true);
    o.Hidden = true;
    const UninstallRunResult r = RunUninstaller(o);
    EXPECT_EQ(r.Outcome, WaitOutcome::Finished);
    ASSERT_TRUE(r.ExitCode.has_value());
    EXPECT_EQ(*r.ExitCode, 2u);
    EXPECT_FALSE(IsSuccessExitCode(*r.ExitCode));
    EXPECT_TRUE(RegistrationExists(*record));
}

// The check and the quiet command use the record's own root and view: a
// 32-bit-view entry is not confused with a 64-bit one of the same name.
TEST_F(RunnerTest, RegistrationIsReadInTheRecordsOwnView) {
    const std::wstring path = std::wstring(kUninstallKeyPath) + L"\\RunnerLab-view32";
    auto key = RegKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, RegView::View32);
    ASSERT_TRUE(key);
    key->WriteString(L"DisplayName", L"Runner Lab view32");
    key->WriteString(L"QuietUninstallString", L"%SystemRoot%\\system32\\cmd.exe /c exit 0", REG_EXPAND_SZ);
    tAG_UnInstData record;
    record.AddLocation(HKEY_LOCAL_MACHINE, path, RegView::View32);
    EXPECT_TRUE(RegistrationExists(record));
    EXPECT_EQ(UninstallCommandOf(record, true), WindowsFolder() + L"\\system32\\cmd.exe /c exit 0");
    // No UninstallString in this key (an Installer product keeps it elsewhere): the listed one runs.
    record.UninstallString = L"MsiExec.exe /X{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}";
    EXPECT_EQ(UninstallCommandOf(record, false), record.UninstallString);
    tAG_UnInstData other;
    other.AddLocation(HKEY_LOCAL_MACHINE, path, RegView::View64);
    EXPECT_FALSE(RegistrationExists(other));
    EXPECT_EQ(UninstallCommandOf(other, true), L"");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, path, RegView::View32);
}

TEST_F(RunnerTest, QuietCommandOfAnInstallerProductWithoutOneIsMsiexec) {
    tAG_UnInstData record;
    record.IsWindowsInstaller = true;
    record.ProductCode = L"{3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63}";
    EXPECT_EQ(UninstallCommandOf(record, true, L"C:\\windows\\system32"),
              L"C:\\windows\\system32\\msiexec.exe /x {3F6A2C1D-7B84-4E59-A0C2-5D9E8F1B7A63} /qn /norestart");
    record.IsWindowsInstaller = false;
    EXPECT_EQ(UninstallCommandOf(record, true, L"C:\\windows\\system32"), L"") << "switches must not be guessed";
}

// ---------------------------------------------------------------- start failures

struct StartCase {
    const char* name;
    std::wstring command;   // "<tmp>" is replaced by the test's folder
    StartFailure failure;
};

class StartFailureTest : public RunnerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFailureTest, IsClassifiedAndNothingRuns) {
    test::TempDir tmp;
    ASSERT_TRUE(test::WriteTextFile(tmp / L"notes.txt", L"not a program"));
    std::wstring command = GetParam().command;
    if (auto at = command.find(L"<tmp>"); at != std::wstring::npos) command.replace(at, 5, tmp.path());
    UninstallRunOptions o;
    o.CommandLine = command;
    const UninstallRunResult r = RunUninstaller(o);
    EXPECT_EQ(r.Outcome, WaitOutcome::StartFailed);
    EXPECT_EQ(r.Failure, GetParam().failure) << "error " << r.Error;
    EXPECT_FALSE(r.ErrorText.empty());
    EXPECT_TRUE(r.Processes.empty());
    EXPECT_EQ(r.ProcessId, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StartFailureTest,
    ::testing::Values(StartCase{"MissingFileQuoted", L"\"C:\\Program Files\\Nowhere Lab\\uninst.exe\" /S", StartFailure::FileMissing},
                      StartCase{"MissingFileUnquotedWithBlanks", L"C:\\Program Files\\Nowhere Lab\\uninst.exe /S", StartFailure::FileMissing},
                      StartCase{"Folder", L"\"C:\\windows\"", StartFailure::IsFolder},
                      StartCase{"NotAProgram", L"\"<tmp>\\notes.txt\"", StartFailure::BadCommand},
                      StartCase{"Blank", L"   ", StartFailure::EmptyCommand}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Normal Uninstall

struct HostLog {
    int confirms = 0, askDelete = 0, deletes = 0, errors = 0, askComplete = 0;
    std::wstring lastText, lastCaption;
};

UninstallHost MakeHost(HostLog& log, bool confirm, bool answer) {
    UninstallHost h;
    h.ConfirmStart = [&log, confirm](const std::wstring& t) { ++log.confirms; log.lastText = t; return confirm; };
    h.AskDeleteEntry = [&log, answer](const std::wstring& t) { ++log.askDelete; log.lastText = t; return answer; };
    h.DeleteEntry = [&log] { ++log.deletes; };
    h.ShowStartError = [&log](const std::wstring& t) { ++log.errors; log.lastText = t; };
    h.AskCompleteUninstall = [&log, answer](const std::wstring& c, const std::wstring& t) {
        ++log.askComplete;
        log.lastCaption = c;
        log.lastText = t;
        return answer;
    };
    return h;
}

// A registration written by the test: its own key, its own command.
std::shared_ptr<tAG_UnInstData> Registration(const std::wstring& name, const std::wstring& command) {
    const std::wstring path = std::wstring(kUninstallKeyPath) + L"\\" + name;
    auto key = RegKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, RegView::View64);
    if (!key) return nullptr;
    key->WriteString(L"DisplayName", name);
    key->WriteString(L"UninstallString", command);
    auto record = std::make_shared<tAG_UnInstData>();
    record->DisplayName = name;
    record->KeyName = name;
    record->UninstallString = command;
    record->AddLocation(HKEY_LOCAL_MACHINE, path, RegView::View64);
    return record;
}

TEST_F(RunnerTest, NormalUninstallOfARelaunchingUninstallerHandsItsFileOnAfterTheCopyEnded) {
    ASSERT_NO_FATAL_FAILURE(Install(L"slow"));
    // Silent, so the test needs no clicks; the record is the inventory's own.
    auto key = RegKey::Open(HKEY_LOCAL_MACHINE, KeyPath(L"slow"), KEY_ALL_ACCESS, RegView::View64);
    ASSERT_TRUE(key);
    key->WriteString(L"UninstallString", L"\"" + Uninstaller(L"slow") + L"\" /S");
    auto record = RecordOf(L"slow");
    ASSERT_TRUE(record);
    HostLog log;
    bool markerAtHandOver = false;
    UninstallHost host = MakeHost(log, true, true);
    host.AdvancedWindowOpen = [&] { markerAtHandOver = FileExists(Marker(L"slow")); return false; };
    const NormalUninstallResult r = RunNormalUninstall(record, host, nullptr);
    EXPECT_EQ(log.confirms, 1);
    EXPECT_TRUE(markerAtHandOver) << "the leftover scan would start while the uninstaller still works";
    EXPECT_EQ(log.askComplete, 0) << "the registration is gone: no question";
    EXPECT_TRUE(r.Refresh);
    EXPECT_TRUE(r.OpenAdvanced);
    // The uninstaller took its own file away: what is left of its path is its folder.
    EXPECT_TRUE(StartsWithNoCase(r.AdvancedTarget, InstallDir(L"slow"))) << WideToUtf8(r.AdvancedTarget);
}

TEST_F(RunnerTest, NormalUninstallCancelledStartsNothing) {
    ASSERT_NO_FATAL_FAILURE(Install(L"expand"));
    auto record = RecordOf(L"expand");
    ASSERT_TRUE(record);
    HostLog log;
    const NormalUninstallResult r = RunNormalUninstall(record, MakeHost(log, false, true), nullptr);
    EXPECT_EQ(log.lastText, L"Notice: It is about to call the uninstaller of \"Runner Lab expand\" for it's "
                            L"uninstallation!\r\n\r\nContine?");
    EXPECT_FALSE(r.Refresh);
    EXPECT_EQ(r.Run.ProcessId, 0u);
    EXPECT_TRUE(RegistrationExists(*record));
    EXPECT_TRUE(FileExists(Uninstaller(L"expand")));
}

TEST_F(RunnerTest, NormalUninstallThatFailsAsksForACompleteUninstallInTheProductsName) {
    ASSERT_NO_FATAL_FAILURE(Install(L"failing"));
    auto record = Registration(L"RunnerLab-failing", L"\"" + Uninstaller(L"failing") + L"\" /S _?=" + InstallDir(L"failing"));
    ASSERT_TRUE(record);
    HostLog log;
    const NormalUninstallResult r = RunNormalUninstall(record, MakeHost(log, true, false), nullptr);
    EXPECT_EQ(log.askComplete, 1);
    EXPECT_EQ(log.lastCaption, ActiveIdentity().ProductName + L" - Try a Complete Uninstall");
    EXPECT_EQ(log.lastText, L"It seems that you have aborted the uninstalling operation or it has failed to\r\n"
                            L"compelete uninstall, would you like to uninstall this program thoroughly in\r\n"
                            L"deep level with " + ActiveIdentity().ProductName + L"?");
    EXPECT_FALSE(ActiveIdentity().ProductName.empty());
    EXPECT_FALSE(r.Refresh) << "Cancel leaves everything as it was";
    EXPECT_FALSE(r.OpenAdvanced);
    EXPECT_TRUE(RegistrationExists(*record));
}

struct FailureFlowCase {
    const char* name;
    std::wstring command;
    bool offersDeletion;
};

class NormalUninstallStartFailureTest : public RunnerTest, public ::testing::WithParamInterface<FailureFlowCase> {};

// Only a missing uninstaller may lead to deleting the registration; any other
// failure shows the system's text and deletes nothing.
TEST_P(NormalUninstallStartFailureTest, OffersDeletionOnlyForAMissingFile) {
    const FailureFlowCase c = GetParam();
    auto record = Registration(L"RunnerLab-" + Utf8ToWide(c.name), c.command);
    ASSERT_TRUE(record);
    HostLog log;
    const NormalUninstallResult r = RunNormalUninstall(record, MakeHost(log, true, true), nullptr);
    EXPECT_EQ(r.Run.Outcome, WaitOutcome::StartFailed);
    if (c.offersDeletion) {
        EXPECT_EQ(log.askDelete, 1);
        EXPECT_EQ(log.deletes, 1);
        EXPECT_EQ(log.lastText, MissingUninstallerText(record->DisplayName));
        EXPECT_NE(log.lastText.find(L"It may has already been uninstalled."), std::wstring::npos);
        EXPECT_TRUE(r.Refresh);
    } else {
        EXPECT_EQ(log.askDelete, 0);
        EXPECT_EQ(log.deletes, 0);
        EXPECT_EQ(log.errors, 1);
        EXPECT_EQ(log.lastText, r.Run.ErrorText);
        EXPECT_FALSE(r.Refresh);
    }
    EXPECT_TRUE(RegistrationExists(*record)) << "the runner itself never deletes";
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, record->RegPaths[0], RegView::View64);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NormalUninstallStartFailureTest,
    ::testing::Values(FailureFlowCase{"Missing", L"\"C:\\Program Files\\Gone Lab\\uninst.exe\"", true},
                      FailureFlowCase{"Folder", L"C:\\windows\\system32", false},
                      FailureFlowCase{"Empty", L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
