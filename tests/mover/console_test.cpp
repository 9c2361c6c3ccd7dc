// kestrel move from the console: a program registered in the prefix's real
// Uninstall key, a drive of the test's own, kestrel.exe copied beside the
// record it writes. Wine cannot make the junction, so "move to" must end in
// a clean rollback; "move recover" resolves a move stopped halfway.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/helpers.h"
#include "fixture.h"
#include "host.h"
#include "mover/mover.h"
#include "platform/registry.h"
#include "test_support.h"

namespace {

using namespace kestrel;
using namespace kestrel::mover;
using kestrel::test::Snapshot;

// Members initialise in declaration order, so `temp` must stay first: `exe` and `program` are
// paths inside it. The process id in `name` and `key` keeps two test processes running at once
// from sharing one Uninstall entry.
struct ConsoleRig {
    test::TempDir temp;
    test::TestDrive drive;
    std::wstring exe = temp / L"kestrel.exe";
    std::wstring name = L"Kestrel Move Demo " + std::to_wstring(::GetCurrentProcessId());
    std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestrelMoveDemo") +
                       std::to_wstring(::GetCurrentProcessId());
    std::wstring program = temp / L"Demo Editor";

    ConsoleRig() {
        ::CopyFileW((test::BinaryDir() + L"\\bin\\kestrel.exe").c_str(), exe.c_str(), FALSE);
        test::BuildProgram(program);
        auto k = RegKey::Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, RegView::View64);
        if (k) {
            k->WriteString(L"DisplayName", name);
            // The registered location ends in a backslash and `program` does not, so the listing
            // test compares through SamePath, not as strings.
            k->WriteString(L"InstallLocation", program + L"\\");
            k->WriteString(L"UninstallString", L"\"" + program + L"\\editor.exe\" /uninstall");
        }
    }
    ~ConsoleRig() { RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key, RegView::View64); }

    struct Run {
        int code;
        std::string out;
    };
    // One run: standard output into a file, the exit code from the process.
    Run Kestrel(const std::wstring& args) {
        // A file per run: a helper process of Wine may still hold the last one open.
        static int runs = 0;
        const std::wstring outFile = temp / (L"out" + std::to_wstring(++runs) + L".txt");
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        // A code of -1 with empty output is what the caller gets when the process cannot be
        // started.
        Run result{-1, ""};
        {
            // The write handle shares reading only, so this block closes it before FileBytes opens
            // the file. Both handles are inheritable through `sa`, which the child needs to use
            // them as its standard streams.
            UniqueFile out(::CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr));
            UniqueFile in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
            STARTUPINFOW si{sizeof si};
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdOutput = out.get();
            si.hStdError = out.get();
            si.hStdInput = in.get();
            PROCESS_INFORMATION pi{};
            // CreateProcessW may write into its command line, so this is a modifiable string of
            // our own; the quotes keep a path with spaces as one argument.
            std::wstring cmd = L"\"" + exe + L"\" " + args;
            if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
                return result;
            ::WaitForSingleObject(pi.hProcess, 120000);
            // If the wait ran out after two minutes, the code read here is STILL_ACTIVE (259),
            // which no test expects.
            DWORD code = 0;
            ::GetExitCodeProcess(pi.hProcess, &code);
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            result.code = static_cast<int>(code);
        }
        result.out = test::FileBytes(outFile);
        return result;
    }
};

TEST(MoveConsole, ListsTheProgramAndRefusesDrivesItMayNotUse) {
    ConsoleRig rig;
    ASSERT_FALSE(rig.drive.root().empty());
    const auto list = rig.Kestrel(L"move list --json");
    ASSERT_EQ(list.code, 0);
    const auto j = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << list.out;
    // Stays false both when no row has this name and when the row has another source folder; other
    // installed programs are passed over.
    bool listed = false;
    for (const auto& row : j["installed"])
        if (row["name"] == WideToUtf8(rig.name)) listed = SamePath(Utf8ToWide(row["source"].get<std::string>()), rig.program);
    EXPECT_TRUE(listed) << list.out;
    EXPECT_TRUE(j["drives"].is_array());
    // Shows that the drive rules accept the test's own drive, so the refusals below do not come
    // from a rule that turns down everything.
    EXPECT_TRUE(IsTargetDrive(rig.drive.root()));

    // A refused drive exits with 2, while moving back a program that has no record exits with 1.
    for (const wchar_t* bad : {L"C:", L"Q:", L"not-a-drive"})
        EXPECT_EQ(rig.Kestrel(L"move to \"" + rig.name + L"\" --drive " + bad + L" --yes").code, 2) << WideToUtf8(bad);
    EXPECT_EQ(rig.Kestrel(L"move back \"" + rig.name + L"\" --yes").code, 1);   // never moved
}

TEST(MoveConsole, MoveToRollsBackAtTheJunctionUnderWine_SourceByteIdentical) {
    if (!test::UnderWine()) GTEST_SKIP() << "on Windows the junction is made; this checks Wine's refusal";
    ConsoleRig rig;
    ASSERT_FALSE(rig.drive.root().empty());
    const auto before = Snapshot(rig.program);
    const std::wstring drive = rig.drive.root().substr(0, 2);
    const auto r = rig.Kestrel(L"move to \"" + rig.name + L"\" --drive " + drive + L" --yes");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Snapshot(rig.program), before);
    EXPECT_FALSE(PathPresent(rig.drive.root() + kMoveFolderName + L"\\Demo Editor"));
    // kestrel.exe runs from `temp`, so its record is there; no row may remain once the rollback is
    // done.
    EXPECT_FALSE(MovedAppList(rig.temp / L"MovedAppList").Find(rig.name).has_value());
}

TEST(MoveConsole, RecoverPutsBackAMoveStoppedWithTheOriginalAside) {
    ConsoleRig rig;
    ASSERT_FALSE(rig.drive.root().empty());
    const auto before = Snapshot(rig.program);
    test::SeamLinks seam;
    MoveStatus status;
    MoverOptions o;
    // Must be the file the copied kestrel.exe uses, or the console runs below would know nothing
    // of this move.
    o.recordFile = rig.temp / L"MovedAppList";
    o.targetDrives = {rig.drive.root()};
    o.links = &seam;
    o.status = &status;
    // Returning false stops the mover once the original is set aside and before a link is made, so
    // nothing stands at the old path.
    o.stepHook = [](MoveStep s) { return s != MoveStep::SourceAside; };
    tAG_MovedAppData row;
    row.DisplayName = rig.name;
    row.SourcePath = rig.program;
    ASSERT_TRUE(ProgramMover(o).MoveProgramTo(row).stopped);
    ASSERT_FALSE(PathPresent(rig.program));

    const auto listed = rig.Kestrel(L"move list --json");
    EXPECT_NE(listed.out.find("\"state\": \"aside\""), std::string::npos) << listed.out;
    // The console's own link calls find no link at the old path: the original comes back.
    const auto r = rig.Kestrel(L"move recover");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("rolled back"), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(rig.program), before);
    EXPECT_FALSE(PathPresent(rig.drive.root() + kMoveFolderName + L"\\Demo Editor"));
    EXPECT_FALSE(MovedAppList(o.recordFile).Find(rig.name).has_value());
}

}  // namespace
