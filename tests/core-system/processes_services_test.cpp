// Output capture from real child processes, real services of the prefix's
// service manager, privileges, and the message pump.
#include <gtest/gtest.h>


#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;
using kestrel::test::WriteTextFile;

namespace {

bool ProcessRunning(DWORD pid) {
    UniqueKernelHandle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return p && WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD pid) {
    UniqueKernelHandle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!p) return;
    TerminateProcess(p.get(), 1);
    WaitForSingleObject(p.get(), 5000);
}

DWORD ServiceState(const wchar_t* name) {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

bool WaitForState(const wchar_t* name, DWORD state) {
    for (int i = 0; i < 200; ++i) {
        if (ServiceState(name) == state) return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

TEST(RunAndCapture, CollectsOutputAndErrorsOfTheChild) {
    DWORD reported = 0;
    CapturedRun run = RunAndCapture(L"cmd.exe /c echo hello from child& echo to stderr 1>&2", nullptr,
                                    [&](DWORD pid) { reported = pid; });
    EXPECT_NE(run.processId, 0u);
    EXPECT_EQ(reported, run.processId);
    EXPECT_NE(run.output.find(L"hello from child"), std::wstring::npos) << run.output;
    EXPECT_NE(run.output.find(L"to stderr"), std::wstring::npos) << run.output;
}

TEST(RunAndCapture, LongOutputArrivesWhole) {
    // Far more than the pipe holds and than one read takes: every line must
    // arrive, also the last ones written just before the child ends.
    TempDir dir;
    std::wstring text;
    for (int i = 0; i < 6000; ++i) text += L"line " + std::to_wstring(i) + L" of the captured output\r\n";
    const std::wstring file = dir / L"big.txt";
    ASSERT_TRUE(WriteTextFile(file, text));
    CapturedRun run = RunAndCapture(L"cmd.exe /c type \"" + file + L"\"", nullptr);
    ASSERT_NE(run.processId, 0u);
    EXPECT_EQ(run.raw.size(), WideToUtf8(text).size());
    EXPECT_EQ(run.output, text);
}

TEST(RunAndCapture, FailureAndStopFlag) {
    CapturedRun none = RunAndCapture(L"C:\\KestrelNoSuchProgram\\x.exe", nullptr);
    EXPECT_EQ(none.processId, 0u);
    EXPECT_TRUE(none.output.empty());

    // The stop flag ends the wait; the child goes on running.
    StopFlag stop{false};
    CapturedRun run = RunAndCapture(L"notepad.exe", &stop, [&](DWORD) { stop = true; });
    ASSERT_NE(run.processId, 0u);
    EXPECT_TRUE(ProcessRunning(run.processId));
    EndProcess(run.processId);
}

// Capturing output is engine work: while it waits it calls the host's onWait
// (a window pumps there, and may set the stop flag on an "abort" click) and
// leaves the caller's message queue alone.
TEST(RunAndCapture, WaitsThroughTheHostsCallbackAndLeavesTheQueueAlone) {
    constexpr UINT kProbe = WM_APP + 23;
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kProbe, 9, 0));
    StopFlag stop{false};
    int waits = 0;
    CapturedRun run = RunAndCapture(L"notepad.exe", &stop, {}, [&] {
        if (++waits == 3) stop = true;
    });
    ASSERT_NE(run.processId, 0u);
    EXPECT_EQ(waits, 3);
    MSG msg{};
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, kProbe, kProbe, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 9u);
    EndProcess(run.processId);
}

TEST(Services, StartAndStopARealService) {
    // The prefix's print spooler is a demand-start service that really runs.
    ASSERT_EQ(ServiceState(L"Spooler"), DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(StartServiceByName(L"Spooler"));
    EXPECT_TRUE(WaitForState(L"Spooler", SERVICE_RUNNING));
    EXPECT_FALSE(StartServiceByName(L"Spooler"));   // already running: the start fails
    EXPECT_TRUE(StopServiceByName(L"Spooler"));
    EXPECT_TRUE(WaitForState(L"Spooler", SERVICE_STOPPED));
    EXPECT_FALSE(StopServiceByName(L"Spooler"));    // not running: the control fails

    EXPECT_FALSE(StartServiceByName(L"KestrelNoSuchService"));
    EXPECT_FALSE(StopServiceByName(L"KestrelNoSuchService"));
    EXPECT_FALSE(RemoveService(L"KestrelNoSuchService"));
}

TEST(Services, RemoveDeletesTheService) {
    {
        UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager);
        UniqueServiceHandle created(CreateServiceW(
            manager.get(), L"KestrelHelperTestSvc", L"Kestrel helper test", SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
            (SystemFolder() + L"\\spoolsv.exe").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(created);
    }
    EXPECT_EQ(ServiceState(L"KestrelHelperTestSvc"), DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(RemoveService(L"KestrelHelperTestSvc"));
    EXPECT_EQ(ServiceState(L"KestrelHelperTestSvc"), 0u);
    EXPECT_FALSE(RemoveService(L"KestrelHelperTestSvc"));
}

TEST(Privileges, EnableKnownRefuseUnknown) {
    EXPECT_TRUE(EnablePrivilege(L"SeDebugPrivilege"));
    EXPECT_TRUE(EnablePrivilege(L"SeBackupPrivilege"));
    EXPECT_FALSE(EnablePrivilege(L"SeKestrelNoSuchPrivilege"));
}

namespace {
int g_received = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP + 7) ++g_received;
    return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

TEST(MessagePump, DispatchesAndHandsQuitBack) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KestrelPumpTest";
    RegisterClassW(&wc);
    HWND a = CreateWindowW(L"KestrelPumpTest", L"a", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    HWND b = CreateWindowW(L"KestrelPumpTest", L"b", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(a && b);

    g_received = 0;
    PostMessageW(a, WM_APP + 7, 0, 0);
    PostMessageW(a, WM_APP + 7, 0, 0);
    PostMessageW(b, WM_APP + 7, 0, 0);
    SleepAndPump(a, 1);   // only a's messages
    EXPECT_EQ(g_received, 2);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_NOREMOVE));
    SleepAndPump(nullptr, 1);   // every window of the thread
    EXPECT_EQ(g_received, 3);

    // A quit message is not dispatched, but the main loop still gets it.
    PostMessageW(a, WM_APP + 7, 0, 0);
    PostQuitMessage(42);
    EXPECT_FALSE(PumpPendingMessages());
    EXPECT_EQ(g_received, 4);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 42u);
    EXPECT_TRUE(PumpPendingMessages());

    DestroyWindow(a);
    DestroyWindow(b);
}
