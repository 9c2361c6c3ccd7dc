// kestrel processes as a program: a running program in a non-ASCII folder
// appears with its fields in the JSON and in the table; bad arguments give 2.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/helpers.h"
#include "platform/text.h"
#include "running_helper.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Runs the built kestrel.exe as a child process and judges it by its exit code and output alone.
// Kestrel() captures the output and reads the code through a process handle of its own. The JSON
// and table test starts a worker program first and keeps it running through both calls, so that
// its known pid, path and session can be compared with what is printed.
struct CommandRun {
    // Stays in place when no code could be read, so such a run equals neither 0 nor 2 and fails
    // the tests.
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
};

CommandRun Kestrel(const std::wstring& args) {
    CommandRun run;
    // Opened while it runs, so its exit code can be read after the output ends.
    UniqueKernelHandle process;
    CapturedRun captured = RunAndCapture(L"\"" + BinaryDir() + L"\\bin\\kestrel.exe\" " + args, nullptr, [&](DWORD pid) {
        // Waiting needs SYNCHRONIZE, and reading the exit code needs the limited query right.
        process.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    });
    run.out = captured.raw;
    // Before the process has ended, GetExitCodeProcess would report STILL_ACTIVE, so the code is
    // read only after a successful wait of at most ten seconds.
    if (process && ::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process.get(), &run.exitCode);
    return run;
}

}  // namespace

TEST(ProcessesCommand, JsonAndTableNameARunningProgram) {
    TempDir dir;
    const std::wstring exe = dir / L"Grüße 工具\\worker.exe";
    ASSERT_TRUE(PlaceProgram(exe));
    RunningProgram worker(exe);
    ASSERT_TRUE(worker.Started()) << worker.StartError();
    DWORD session = 0;
    ::ProcessIdToSessionId(worker.Pid(), &session);

    const CommandRun json = Kestrel(L"processes --json --interval 100");
    ASSERT_EQ(json.exitCode, 0u) << json.out;
    const size_t start = json.out.find('[');
    ASSERT_NE(start, std::string::npos) << json.out;
    // Text before the first bracket is tolerated, but anything other than white space after the
    // list makes the parser throw.
    const auto list = nlohmann::json::parse(json.out.substr(start));
    const nlohmann::json* entry = nullptr;
    for (const auto& e : list)
        if (e.at("pid") == worker.Pid()) entry = &e;
    ASSERT_NE(entry, nullptr) << "the running program is listed";
    EXPECT_EQ(Utf8ToWide(entry->at("name").get<std::string>()), L"worker.exe");
    EXPECT_EQ(Utf8ToWide(entry->at("path").get<std::string>()), exe);
    EXPECT_NE(entry->at("user").get<std::string>().find('/'), std::string::npos);
    EXPECT_EQ(entry->at("session"), session);
    EXPECT_GT(entry->at("workingSet").get<uint64_t>(), 0u);
    EXPECT_EQ(entry->at("cpu"), 0);

    const CommandRun table = Kestrel(L"processes --interval 0");
    ASSERT_EQ(table.exitCode, 0u);
    const std::wstring text = Utf8ToWide(table.out);
    bool found = false;
    // The pid must be the first thing on the line after its padding, so the same digits further
    // along, as in a path, do not count.
    for (const std::wstring& line : SplitLines(text))
        if (line.find(L" worker.exe ") != std::wstring::npos && line.find(exe) != std::wstring::npos &&
            line.find(std::to_wstring(worker.Pid())) == line.find_first_not_of(L' '))
            found = true;
    EXPECT_TRUE(found) << table.out;
    EXPECT_NE(text.find(L"PID  Image Name"), std::wstring::npos);
}

TEST(ProcessesCommand, BadArgumentsGive2) {
    // An unknown option, a negative interval, a non-number and a stray argument; an interval of 0
    // is valid, as the table run above shows.
    const wchar_t* cases[] = {L"processes --bogus", L"processes --interval -5", L"processes --interval x",
                              L"processes extra"};
    for (const wchar_t* args : cases) EXPECT_EQ(Kestrel(args).exitCode, 2u) << WideToUtf8(args);
}
