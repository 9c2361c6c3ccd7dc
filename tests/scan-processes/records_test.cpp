// The process records: refreshes from the real process list, the processor
// arithmetic on samples with known times, the texts, icons and the list filter.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/text.h"
#include "running_helper.h"
#include "scan/processes.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

DWORD OwnSession() {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return session;
}

// Process ids that no process has (ids are multiples of 4): lookups of path and
// user fail, as for a process that cannot be opened.
constexpr DWORD kFakeA = 0x7FFFFF04, kFakeB = 0x7FFFFF08, kFakeC = 0x7FFFFF0C;

ProcessSample Sample(DWORD pid, const std::wstring& name, int64_t user, int64_t kernel, int64_t created = 1) {
    ProcessSample s;
    s.ProcessID = pid;
    s.Name = name;
    s.UserTime = user;
    s.KernelTime = kernel;
    s.CreateTime = created;
    return s;
}

std::vector<DWORD> Ids(const ProcessRecordList& list) {
    std::vector<DWORD> ids;
    for (const auto& r : list.Records) ids.push_back(r->ProcessID);
    return ids;
}

}  // namespace

TEST(ProcessorPercent, RoundsUpByAHalfWithHalvesToEvenAndNeverDividesByZero) {
    struct Case {
        double busy, elapsed;
        unsigned processors;
        int expected;
    };
    const Case cases[] = {
        {0, 1e7, 1, 0},          // no processor time: 0 (Round of 0.5)
        {2.5e6, 1e7, 1, 26},     // exactly 25 percent: Round of 25.5
        {2.4e6, 1e7, 1, 24},     // 24 percent: Round of 24.5
        {2.5e6, 1e7, 2, 13},     // 12.5 on two processors: Round of 13.0
        {1e7, 1e7, 1, 100},      // all of it: clamped at 100
        {-5e6, 1e7, 1, 0},       // never below 0
        {2.5e6, 0, 1, 0},        // no elapsed time (two refreshes at one instant)
        {2.5e6, 1e7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessorPercent(c.busy, c.elapsed, c.processors), c.expected)
            << c.busy << " / " << c.elapsed << " on " << c.processors;
}

TEST(MergeProcessSamples, CpuFromTwoRefreshesSystemTimesAppendAndFree) {
    ProcessRecordList list;
    const uint64_t t0 = 130000000000000000ull;
    // First refresh: no elapsed time yet, every CPU is 0; no idle process (as under Wine).
    MergeProcessSamples(list, {Sample(kFakeA, L"a.exe", 100, 100), Sample(kFakeB, L"b.exe", 0, 0)}, t0, 1, 1);
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{kFakeA, kFakeB}));
    for (const auto& r : list.Records) EXPECT_EQ(r->CPU, 0);
    TProcessInfo* a = list.Find(kFakeA);

    // One second later: a used a quarter second, b 0.24 s; c is new and is
    // appended; then b goes and is freed while a keeps its record.
    MergeProcessSamples(list,
                        {Sample(kFakeA, L"a.exe", 100 + 1500000, 100 + 1000000), Sample(kFakeB, L"b.exe", 2400000, 0),
                         Sample(kFakeC, L"c.exe", 0, 0)},
                        t0 + 10000000, 1, 2);
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{kFakeA, kFakeB, kFakeC}));
    EXPECT_EQ(list.Find(kFakeA)->CPU, 26);
    EXPECT_EQ(list.Find(kFakeB)->CPU, 24);
    EXPECT_EQ(list.Find(kFakeC)->CPU, 0);
    EXPECT_EQ(list.State.Elapsed, 1e7);

    // Same system time again: zero elapsed shows 0, not a division by zero.
    MergeProcessSamples(list, {Sample(kFakeA, L"a.exe", 5000000, 5000000), Sample(kFakeC, L"c.exe", 0, 0)},
                        t0 + 10000000, 1, 3);
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{kFakeA, kFakeC}));
    EXPECT_EQ(list.Find(kFakeA), a) << "a known process keeps its record";
    EXPECT_EQ(list.Find(kFakeA)->CPU, 0);

    // A process id taken over by a new process: nothing of the old one stays.
    list.Find(kFakeC)->User = L"VM/old";
    list.Find(kFakeC)->IconIndex = 5;
    MergeProcessSamples(list, {Sample(kFakeA, L"a.exe", 5000000, 5000000), Sample(kFakeC, L"new.exe", 1000000, 0, 2)},
                        t0 + 20000000, 1, 4);
    const TProcessInfo* c = list.Find(kFakeC);
    EXPECT_EQ(c->Name, L"new.exe");
    EXPECT_EQ(c->IconIndex, kProcessIconNotLookedUp);
    EXPECT_NE(c->User, L"VM/old");
    EXPECT_EQ(c->CPU, 10) << "its whole time counts (10 percent: Round of 10.5 is 10)";
}

// Windows lists an idle process 0 and system processes with ids below 10 and
// no name; Wine lists neither, so they are fed as samples here.
TEST(MergeProcessSamples, IdleAndSystemProcessesAsWindowsListsThem_NotListedByWine) {
    ProcessRecordList list;
    const uint64_t t0 = 130000000000000000ull;
    MergeProcessSamples(list, {Sample(0, L"", 0, 0), Sample(4, L"", 0, 0), Sample(kFakeA, L"a.exe", 0, 0)}, t0, 2, 1);
    EXPECT_EQ(list.Find(0)->Name, L"[System Idle Process]");
    EXPECT_EQ(list.Find(4)->Name, L"System");
    EXPECT_EQ(list.Find(0)->CPU, 0);
    // 1 s on two processors: the others used 0.5 s in all (25 percent), idle shows the rest.
    MergeProcessSamples(list,
                        {Sample(0, L"", 0, 15000000), Sample(4, L"", 0, 1000000), Sample(kFakeA, L"a.exe", 4000000, 0)},
                        t0 + 10000000, 2, 2);
    EXPECT_EQ(list.Find(4)->CPU, 6);     // 5 percent: Round of 5.5
    EXPECT_EQ(list.Find(kFakeA)->CPU, 20);   // Round of 20.5
    EXPECT_EQ(list.Find(0)->CPU, 76);    // Round of 100 - 25 + 0.5
}

TEST(RefreshProcessRecords, RealProcessesWithPathUserSessionMemoryAndCpu) {
    TempDir dir;
    const std::wstring exe = dir / L"Überall 程序\\sleeper.exe";
    ASSERT_TRUE(PlaceProgram(exe));
    ProcessRecordList list;
    ASSERT_TRUE(RefreshProcessRecords(list));
    const size_t before = list.Records.size();
    TProcessInfo* self = list.Find(::GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->Path, ExePath());
    for (const auto& r : list.Records) EXPECT_EQ(r->CPU, 0) << "the first refresh has no elapsed time";

    auto sleeper = std::make_unique<RunningProgram>(exe);
    ASSERT_TRUE(sleeper->Started());
    const DWORD sleeperPid = sleeper->Pid();
    // Keep one thread of this process busy between two refreshes.
    std::atomic<bool> stop{false};
    double spinTime = 0;   // the busy thread's own processor time
    std::thread spin([&] {
        volatile unsigned long long n = 0;
        while (!stop) n = n + 1;
        FILETIME created, exited, kernel, user;
        ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
        auto value = [](FILETIME f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime); };
        spinTime = value(kernel) + value(user);
    });
    ::Sleep(600);
    ASSERT_TRUE(RefreshProcessRecords(list));
    stop = true;
    spin.join();

    EXPECT_EQ(list.Find(::GetCurrentProcessId()), self) << "records are updated in place";
    const TProcessInfo* record = list.Find(sleeperPid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(list.Records.back().get(), record) << "a new process is appended";
    EXPECT_GE(list.Records.size(), before + 1);
    EXPECT_EQ(record->Name, L"sleeper.exe");
    EXPECT_EQ(record->Path, exe);
    EXPECT_EQ(ProcessCellText(*record, kColLocation), dir / L"Überall 程序");
    EXPECT_NE(record->User.find(L'/'), std::wstring::npos) << "domain/user: " << WideToUtf8(record->User);
    EXPECT_EQ(record->SessionId, OwnSession());
    EXPECT_GT(record->Memory.WorkingSetSize, 0u);
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    // This process used at least what its busy thread got (on a shared machine
    // that may be well below a whole processor).
    EXPECT_GT(self->CPU, 0);
    EXPECT_GE(self->CPU, ProcessorPercent(spinTime, list.State.Elapsed, system.dwNumberOfProcessors) - 1)
        << "busy thread " << spinTime << " of " << list.State.Elapsed;
    // Once started, a sleeping program uses nothing.
    ::Sleep(300);
    ASSERT_TRUE(RefreshProcessRecords(list));
    EXPECT_EQ(record->CPU, 0) << "a sleeping program";

    // The account as the token names it, also through ProcessUserName.
    std::optional<AccountName> account = ProcessUserName(::GetCurrentProcess());
    ASSERT_TRUE(account);
    EXPECT_EQ(self->User, account->domain + L"/" + account->user);

    sleeper.reset();   // ends it
    ASSERT_TRUE(RefreshProcessRecords(list));
    EXPECT_EQ(list.Find(sleeperPid), nullptr) << "an ended process loses its record";
    EXPECT_EQ(list.Find(::GetCurrentProcessId()), self);
}

TEST(ProcessTexts, KilobytesAndColumns) {
    struct Kilo {
        uint64_t n;
        const wchar_t* text;
    };
    const Kilo kilos[] = {{0, L"0 K"},           {999, L"999 K"},           {1000, L"1,000 K"},
                          {12345, L"12,345 K"},  {1234567 / 1024, L"1,205 K"}, {1234567890, L"1,234,567,890 K"}};
    for (const Kilo& k : kilos) EXPECT_EQ(FormatKilobytes(k.n), k.text) << k.n;

    TProcessInfo record;
    record.ProcessID = 4242;
    record.Name = L"app.exe";   // the system's name need not be the file's
    record.Path = L"C:\\Program Files\\Brindle Paint\\BrindlePaint-x64.exe";
    record.User = L"VM/root";
    record.CPU = 7;
    record.Memory.WorkingSetSize = 1234567;
    const wchar_t* expected[] = {L"app.exe", L"4242", L"root", L"7", L"1,205 K", L"C:\\Program Files\\Brindle Paint"};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(ProcessCellText(record, column), expected[column]) << column;

    struct Case {
        std::wstring path, user, location, userShown;
    };
    const Case cases[] = {
        {L"C:\\boot.exe", L"S-1-5-18", L"C:\\", L"S-1-5-18"},   // a root folder; a SID text has no "/"
        {L"", L"NT AUTHORITY/SYSTEM/x", L"", L"SYSTEM/x"},     // no path, no folder; after the first "/" only
    };
    for (const Case& c : cases) {
        record.Path = c.path;
        record.User = c.user;
        EXPECT_EQ(ProcessCellText(record, kColLocation), c.location);
        EXPECT_EQ(ProcessCellText(record, kColUserName), c.userShown);
    }
}

TEST(ProcessCellIcon, LooksUpOnceCorrectsThePathAndGivesSystemProcessesRundll32) {
    auto indexOf = [](const std::wstring& path) {
        SHFILEINFOW info{};
        return ::SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON)
                   ? info.iIcon
                   : -1;
    };
    const std::wstring payload = PayloadProgram();
    const std::wstring system = SystemFolder();

    TProcessInfo program;
    program.ProcessID = 5000;
    program.Name = L"KestrelEditor.exe";
    program.Path = payload;
    EXPECT_EQ(ProcessCellIcon(program), indexOf(payload));
    EXPECT_EQ(program.IconIndex, indexOf(payload));
    program.Path = system + L"\\notepad.exe";
    EXPECT_EQ(ProcessCellIcon(program), indexOf(payload)) << "looked up once";

    TProcessInfo systemProcess;
    systemProcess.ProcessID = 4;
    systemProcess.Name = L"System";
    EXPECT_EQ(ProcessCellIcon(systemProcess), indexOf(system + L"\\rundll32.exe"));

    // No path: the name in the system folder.
    TProcessInfo noPath;
    noPath.ProcessID = 6000;
    noPath.Name = L"notepad.exe";
    ProcessCellIcon(noPath);
    EXPECT_EQ(noPath.Path, system + L"\\notepad.exe");
    // A path given as a folder with a trailing "\": the name inside it.
    TProcessInfo folderPath;
    folderPath.ProcessID = 6004;
    folderPath.Name = L"KestrelEditor.exe";
    folderPath.Path = ExtractFileDir(payload) + L"\\";
    ProcessCellIcon(folderPath);
    EXPECT_EQ(folderPath.Path, payload);
}

TEST(FillProcessList, HidesWindowsOwnPublisherUnlessShowAllAndSelectsById) {
    const std::wstring system = SystemFolder();
    ProcessRecordList list;
    auto add = [&](DWORD pid, const std::wstring& path) {
        auto r = std::make_unique<TProcessInfo>();
        r->ProcessID = pid;
        r->Path = path;
        list.Records.push_back(std::move(r));
    };
    add(100, PayloadProgram());                  // "Kestrel Demo Software"
    add(104, system + L"\\kernel32.dll");        // Wine's libraries say "Microsoft Corporation"
    add(108, system + L"\\notepad.exe");         // Wine's notepad has no version information
    add(112, L"");                               // no path at all

    // The real version information of real files.
    ProcessListRows rows = FillProcessList(list, 108, false);
    std::vector<DWORD> shown;
    for (auto* r : rows.rows) shown.push_back(r->ProcessID);
    EXPECT_EQ(shown, (std::vector<DWORD>{100, 108, 112}));
    EXPECT_EQ(rows.selected, 1);

    rows = FillProcessList(list, 104, true);
    EXPECT_EQ(rows.rows.size(), 4u);
    EXPECT_EQ(rows.selected, 1);
    EXPECT_EQ(FillProcessList(list, 104, false).selected, -1) << "a hidden process is not selected";
    EXPECT_EQ(FillProcessList(list, kNoProcessSelected, true).selected, -1);

    // Letter case of the company name does not matter.
    const VersionInfoReader reader = [](const std::wstring& file, VersionInfo& info) {
        if (file.empty()) return false;
        info.CompanyName = ExtractFileName(file) == L"notepad.exe" ? L"MICROSOFT corporation" : L"Other Corp";
        return true;
    };
    shown.clear();
    for (auto* r : FillProcessList(list, kNoProcessSelected, false, reader).rows) shown.push_back(r->ProcessID);
    EXPECT_EQ(shown, (std::vector<DWORD>{100, 104, 112}));

    EXPECT_FALSE(ShowAllProcesses()) << "off at program start";
    SetShowAllProcesses(true);
    EXPECT_TRUE(ShowAllProcesses());
    SetShowAllProcesses(false);
}
