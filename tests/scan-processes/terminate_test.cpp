// Ending the programs that run from a file, with real processes started from
// copies of a test program in temporary folders.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text.h"
#include "running_helper.h"
#include "scan/processes.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

bool Contains(const std::vector<DWORD>& pids, DWORD pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

}  // namespace

TEST(TerminateByImagePath, EndsTheProgramOfTheFileWithCode1AndSparesAnotherImage) {
    TempDir dir;
    const std::wstring target = dir / L"App\\editor.exe";
    const std::wstring other = dir / L"App\\other.exe";
    ASSERT_TRUE(PlaceProgram(target));
    ASSERT_TRUE(PlaceProgram(other));
    RunningProgram locked(target), bystander(other);
    ASSERT_TRUE(locked.Started() && bystander.Started());
    // Running, its file cannot be deleted.
    EXPECT_FALSE(::DeleteFileW(target.c_str()));

    const TerminateReport report = TerminateByImagePath(target);
    EXPECT_EQ(report.ended, std::vector<DWORD>{locked.Pid()});
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(locked.ExitCode(), 1u) << "ended with exit code 1, and gone when the call returns";
    EXPECT_TRUE(bystander.Running());
    // The file is free again for the removal that follows.
    EXPECT_TRUE(::DeleteFileW(target.c_str())) << ::GetLastError();
}

TEST(TerminateByImagePath, BothRunningCopiesEndedWhateverTheSpelling) {
    TempDir dir;
    // Non-ASCII folder: an 8-bit path query would lose these characters and match nothing.
    const std::wstring target = dir / L"Prüfung 写真 Ωmega\\Viewer.exe";
    ASSERT_TRUE(PlaceProgram(target));
    RunningProgram first(target), second(target);
    ASSERT_TRUE(first.Started() && second.Started());
    EXPECT_EQ(ProcessImagePath(first.Pid()), target);

    struct Case {
        const char* name;
        std::wstring spelling;
    };
    wchar_t shortBuf[MAX_PATH * 2] = {};
    ::GetShortPathNameW(target.c_str(), shortBuf, MAX_PATH * 2);
    std::wstring slashes = target;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    const Case spellings[] = {
        {"upper case", UpperAscii(target)},
        {"short name", shortBuf},
        {"forward slashes", slashes},
    };
    for (const Case& c : spellings) {
        // Another spelling of the same file is the same file; each spelling is
        // tried against fresh copies.
        RunningProgram a(target), b(target);
        ASSERT_TRUE(a.Running() && b.Running()) << c.name;
        const TerminateReport report = TerminateByImagePath(c.spelling);
        EXPECT_TRUE(Contains(report.ended, a.Pid()) && Contains(report.ended, b.Pid())) << c.name;
        EXPECT_EQ(a.ExitCode(), 1u) << c.name;
        EXPECT_EQ(b.ExitCode(), 1u) << c.name;
    }
    // The two started first went with the first spelling already.
    EXPECT_FALSE(first.Running());
    EXPECT_FALSE(second.Running());
}

TEST(TerminateByImagePath, ALockedDataFileOrTheCallersOwnFileEndsNothing) {
    TempDir dir;
    const std::wstring program = dir / L"tool.exe";
    const std::wstring data = dir / L"settings.dat";
    ASSERT_TRUE(PlaceProgram(program));
    ASSERT_TRUE(WriteBytes(data, "data"));
    RunningProgram running(program);
    ASSERT_TRUE(running.Started());
    UniqueFile held(::CreateFileW(data.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    const TerminateReport forData = TerminateByImagePath(data);
    EXPECT_TRUE(forData.ended.empty());
    EXPECT_TRUE(running.Running());

    // This test program's own file: it is never ended, however it is named.
    const TerminateReport forSelf = TerminateByImagePath(ExePath());
    EXPECT_TRUE(forSelf.ended.empty());
    EXPECT_TRUE(forSelf.failed.empty());
    EXPECT_TRUE(running.Running());

    EXPECT_TRUE(TerminateByImagePath(L"").ended.empty());
    EXPECT_TRUE(TerminateByImagePath(dir / L"missing.exe").ended.empty());
}

TEST(TerminateByImagePath, GoesOnPastAProcessItMayNotEnd) {
    TempDir dir;
    const std::wstring target = dir / L"guarded.exe";
    ASSERT_TRUE(PlaceProgram(target));
    // The first copy's security allows query and wait but not termination.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x101000;;;WD)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    SECURITY_ATTRIBUTES guardedSecurity{sizeof guardedSecurity, descriptor, FALSE};
    RunningProgram guarded(target, &guardedSecurity);
    ::LocalFree(descriptor);
    RunningProgram plain(target);
    ASSERT_TRUE(guarded.Started() && plain.Started());
    {
        UniqueKernelHandle probe(::OpenProcess(PROCESS_TERMINATE, FALSE, guarded.Pid()));
        ASSERT_FALSE(probe) << "the guarded copy cannot be opened for termination";
    }

    const TerminateReport report = TerminateByImagePath(target);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].first, guarded.Pid());
    EXPECT_EQ(report.failed[0].second, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(report.ended, std::vector<DWORD>{plain.Pid()});
    EXPECT_TRUE(guarded.Running());
    EXPECT_EQ(plain.ExitCode(), 1u);
}

// Wine runs every program in one session, so no process of another session
// exists here: the session filter is shown by asking for another session's
// processes, which must leave this session's copy alone.
TEST(TerminateByImagePath, SessionFilterLeavesOtherSessionsAlone_WineHasOneSession) {
    TempDir dir;
    const std::wstring target = dir / L"session.exe";
    ASSERT_TRUE(PlaceProgram(target));
    RunningProgram running(target);
    ASSERT_TRUE(running.Started());
    DWORD own = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &own));

    const TerminateReport other = TerminateByImagePath(target, own + 1);
    EXPECT_TRUE(other.ended.empty());
    EXPECT_EQ(other.otherSession, std::vector<DWORD>{running.Pid()});
    EXPECT_TRUE(running.Running());

    const TerminateReport same = TerminateByImagePath(target, own);
    EXPECT_EQ(same.ended, std::vector<DWORD>{running.Pid()});
}
