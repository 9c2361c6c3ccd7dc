// Ending processes: real fixture programs ended through our own
// "Win32API.dll" (built beside this test program), critical processes refused,
// a missing or planted library, programs asked to close first, and trees.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "../scan-processes/running_helper.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "scan/processes.h"
#include "services/process_end.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::RunningProgram;
using kestrel::test::TempDir;

namespace {

DWORD PidOf(const wchar_t* imageName) {
    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        if (_wcsicmp(entry.szExeFile, imageName) == 0) return entry.th32ProcessID;
    return 0;
}

bool Alive(DWORD pid) {
    UniqueKernelHandle p(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return p && ::WaitForSingleObject(p.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

TEST(ForceEnd, OurLibraryEndsAFixtureProgramWithExitCodeOne) {
    ASSERT_TRUE(FileExists(KillLibraryPath(ExeDirectory()))) << "Win32API.dll is built beside the programs";
    RunningProgram program(test::PayloadProgram());
    ASSERT_TRUE(program.Started());
    const EndProcessReport r = ForceEndProcess(program.Pid());
    EXPECT_EQ(EndOutcome::Ended, r.outcome) << r.message;
    EXPECT_EQ(1u, program.ExitCode(5000));
    EXPECT_EQ(1u, r.exitCode);
    EXPECT_EQ(L"KestrelEditor.exe", r.name);
}

TEST(ForceEnd, LibraryRefusesSystemOwnAndCriticalProcesses) {
    UniqueModule library(::LoadLibraryExW(KillLibraryPath(ExeDirectory()).c_str(), nullptr,
                                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    ASSERT_TRUE(library);
    auto fkill = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(reinterpret_cast<void*>(::GetProcAddress(library.get(), "FKillPro")));
    ASSERT_NE(nullptr, fkill);
    // Wine runs its own services.exe from the system folder, as Windows does.
    const DWORD services = PidOf(L"services.exe");
    ASSERT_NE(0u, services);
    for (DWORD pid : std::vector<DWORD>{0, 4, 9, ::GetCurrentProcessId(), services}) {
        EXPECT_FALSE(fkill(pid)) << pid;
    }
    EXPECT_TRUE(Alive(services));
    // The engine refuses the same ones before loading anything, with a reason.
    EXPECT_EQ(EndOutcome::Refused, ForceEndProcess(services).outcome);
    EXPECT_NE(std::wstring::npos, RefusalReason(services).find(L"critical")) << RefusalReason(services);
    EXPECT_EQ(EndOutcome::Refused, EndProcessGently(4).outcome);
    EXPECT_TRUE(Alive(services));
}

TEST(ForceEnd, MissingLibraryIsReportedAndNothingIsEnded) {
    TempDir empty;
    RunningProgram program(test::PayloadProgram());
    ASSERT_TRUE(program.Started());
    const EndProcessReport r = ForceEndProcess(program.Pid(), empty.path());
    EXPECT_EQ(EndOutcome::LibraryMissing, r.outcome);
    EXPECT_NE(std::wstring::npos, r.message.find(L"Could not load driver model.")) << r.message;
    EXPECT_TRUE(program.Running());
}

// A planted "Win32API.dll" in the current folder writes a marker when loaded.
// The console, run from that folder without the real library beside it, must
// report the library missing and never load the planted one.
TEST(ForceEnd, PlantedLibraryInTheCurrentFolderNeverLoads) {
    TempDir planted, programDir;
    ASSERT_TRUE(::CopyFileW((test::BinaryDir() + L"\\fixtures\\decoy\\Win32API.dll").c_str(),
                            (planted / L"Win32API.dll").c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW((test::BinaryDir() + L"\\bin\\kestrel.exe").c_str(), (programDir / L"kestrel.exe").c_str(), FALSE));
    RunningProgram program(test::PayloadProgram());
    ASSERT_TRUE(program.Started());

    std::wstring cmd = L"\"" + (programDir / L"kestrel.exe") + L"\" kill " + std::to_wstring(program.Pid()) + L" --force --yes";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 planted.path().c_str(), &si, &pi));
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(pi.hProcess, 60000));
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(1u, code);
    EXPECT_FALSE(FileExists(planted / L"decoy-loaded.txt"));
    EXPECT_TRUE(program.Running());

    // The planted library does leave its marker when something loads it.
    TempDir check;
    ASSERT_TRUE(::CopyFileW((planted / L"Win32API.dll").c_str(), (check / L"decoy-check.dll").c_str(), FALSE));
    UniqueModule loaded(::LoadLibraryExW((check / L"decoy-check.dll").c_str(), nullptr, 0));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(FileExists(check / L"decoy-loaded.txt"));
}

TEST(GentleEnd, WindowlessProgramIsTerminatedWithExitCodeOne) {
    RunningProgram program(test::PayloadProgram());
    ASSERT_TRUE(program.Started());
    const EndProcessReport r = EndProcessGently(program.Pid(), 500);
    EXPECT_EQ(EndOutcome::Ended, r.outcome) << r.message;
    EXPECT_FALSE(r.closedOnRequest);
    EXPECT_EQ(1u, program.ExitCode(5000));
}

TEST(GentleEnd, ProgramWithAWindowClosesWhenAsked) {
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"notepad.exe";
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    ::WaitForInputIdle(pi.hProcess, 10000);
    const EndProcessReport r = EndProcessGently(pi.dwProcessId, 10000);
    EXPECT_EQ(EndOutcome::Ended, r.outcome) << r.message;
    EXPECT_TRUE(r.closedOnRequest);
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_NE(1u, code) << "closed by itself, not terminated";
}

TEST(ProcessTrees, ChildrenAreFoundAndEndedWithTheRoot) {
    // cmd waits for the program it starts: a tree of two.
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"cmd.exe /c \"\"" + test::PayloadProgram() + L"\" /stay\"";
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    auto payloadIn = [](const std::vector<DWORD>& t) {
        return std::find_if(t.begin(), t.end(), [](DWORD pid) {
            return ExtractFileName(ProcessImagePath(pid)) == L"KestrelEditor.exe";
        });
    };
    std::vector<DWORD> tree;
    for (int i = 0; i < 100; ++i) {
        tree = ProcessTree(pi.dwProcessId);
        if (payloadIn(tree) != tree.end()) break;
        ::Sleep(100);
    }
    EXPECT_EQ(pi.dwProcessId, tree[0]);
    const auto payload = payloadIn(tree);
    ASSERT_NE(tree.end(), payload);
    const DWORD child = *payload;
    // (Wine's cmd may start a console host as a second child.)
    // Unrelated processes are not in it.
    EXPECT_EQ(tree.end(), std::find(tree.begin(), tree.end(), PidOf(L"services.exe")));
    for (DWORD pid : tree) EXPECT_EQ(EndOutcome::Ended, EndProcessGently(pid, 200).outcome);
    EXPECT_FALSE(Alive(child));
}
