// kestrel list as a program: the table, the JSON record layout (every field and
// the located registry keys), awkward text through the JSON unchanged, and bad
// arguments refused with one line and exit code 2. Runs the built kestrel.exe.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>

#include "inventory/inventory.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;

namespace {

// The exit code stays at -1 when the pipes or the process could not be made. The tests expect 0 or
// 2, so such a run never passes for a real one.
struct CommandRun {
    int exitCode = -1;
    std::string out, err;
};

// Reads until the pipe ends: ReadFile waits while a write end is open somewhere and fails once the
// last one is closed. The caller therefore has to close its own write ends first.
std::string Drain(HANDLE pipe) {
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got) data.append(buf, got);
    return data;
}

// Runs the built program with its output and error text caught in two pipes, and returns when it
// has ended. The steps depend on their order: start the program, close the write ends here, empty
// both pipes, then wait for the exit code.
CommandRun Kestrel(const std::wstring& args) {
    CommandRun run;
    // TRUE makes all four pipe ends inheritable. The read ends are taken out again below, so the
    // program gets only the ends it writes to.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!::CreatePipe(&outRead, &outWrite, &sa, 0) || !::CreatePipe(&errRead, &errWrite, &sa, 0)) return run;
    // From here on the guards own the handles, so an early return closes them too.
    UniqueKernelHandle outR(outRead), outW(outWrite), errR(errRead), errW(errWrite);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    // The quotes keep a path with blanks in one piece. The string is not const because
    // CreateProcessW may write into it.
    std::wstring cmd = L"\"" + test::BinaryDir() + L"\\bin\\kestrel.exe\" " + args;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return run;
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    // The program has its own copies of the write ends by now. If these stayed open, the pipes
    // would never end and Drain would wait for ever.
    outW.reset();
    errW.reset();
    // Both pipes are emptied at the same time. Reading one after the other could lock up: the
    // program would stop on a full error pipe while the test waits for the end of its output.
    std::thread errReader([&] { run.err = Drain(errRead); });
    run.out = Drain(outRead);
    // The thread writes into run.err, so it must have ended before run is read or returned.
    errReader.join();
    ::WaitForSingleObject(pi.hProcess, 120000);
    // A program still running after the two minutes reports STILL_ACTIVE (259), which none of the
    // tests accepts.
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    return run;
}

// Splits at line feeds and takes off one carriage return, so "a\r\nb\n" gives "a" and "b". A final
// line feed adds no empty line, which the tests rely on when they count lines; empty lines in
// between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // When the last line has no line feed, end is the text's size, and the step past it ends
        // the loop.
        start = end + 1;
    }
    return lines;
}

// The literal is cut into pieces because a hex escape takes in every hex digit that follows:
// without the break, "\xAF" and the letter c would be read as one escape.
const char kPublisherUtf8[] =
    "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE2\x80\x94 \xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE";
const std::wstring kUninstall = kestrel::inventory::kUninstallKeyPath;

// Entries with awkward text in the product's real Uninstall keys, removed afterwards.
class AwkwardEntries : public ::testing::Test {
protected:
    void SetUp() override {
        auto quotes = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\Awkward Quotes", KEY_ALL_ACCESS,
                                     RegView::View64);
        ASSERT_TRUE(quotes);
        // Quotes, a backslash and a tab must all be escaped in JSON, and the tab would also upset
        // the columns of the table.
        quotes->WriteString(L"DisplayName", L"Say \"hi\" \\ back\tslash");
        quotes->WriteString(L"Publisher", Utf8ToWide(kPublisherUtf8));
        quotes->WriteString(L"UninstallString", L"\"C:\\Awkward\\uninst.exe\" /S");
        quotes->WriteString(L"DisplayVersion", L"7.0");
        quotes->WriteDword(L"EstimatedSize", 3);
        // Goes into the 32-bit view while the entry above uses the 64-bit one, so that the view
        // reported in Locations can be checked both ways.
        auto emoji = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\Emoji Tool", KEY_ALL_ACCESS, RegView::View32);
        ASSERT_TRUE(emoji);
        // The two units are a surrogate pair for one character, which has to come out as a single
        // four-byte UTF-8 sequence.
        emoji->WriteString(L"DisplayName", L"Emoji \xD83D\xDE00 Tool");
        emoji->WriteString(L"UninstallString", L"C:\\Emoji\\u.exe");
        auto lone = RegKey::Create(HKEY_CURRENT_USER, kUninstall + L"\\Lone Half");
        ASSERT_TRUE(lone);
        lone->WriteString(L"DisplayName", L"Lone \xD800 Half");
        lone->WriteString(L"UninstallString", L"C:\\Lone\\u.exe");
        auto update = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\KB100", KEY_ALL_ACCESS, RegView::View64);
        ASSERT_TRUE(update);
        update->WriteString(L"DisplayName", L"Hidden Update");
        // The parent is what the test relies on to have the entry listed as an update and hidden
        // without --all.
        update->WriteString(L"ParentKeyName", L"OperatingSystem");
        update->WriteString(L"UninstallString", L"C:\\u.exe");
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion, so no entry outlives
    // its test. Each key is deleted in the view it was created in; in the other view the path
    // names a different key.
    void TearDown() override {
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\Awkward Quotes", RegView::View64);
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\Emoji Tool", RegView::View32);
        RegDeleteKeyTree(HKEY_CURRENT_USER, kUninstall + L"\\Lone Half");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\KB100", RegView::View64);
    }

    // Returns a pointer into the list, so the list must outlive it, or null when no entry has the
    // key. The search goes on after a hit in order to report a key that is listed twice.
    static const nlohmann::json* ByKey(const nlohmann::json& list, const std::string& key) {
        const nlohmann::json* found = nullptr;
        for (const auto& e : list)
            if (e.at("KeyName") == key) {
                EXPECT_EQ(found, nullptr) << "two entries for " << key;
                found = &e;
            }
        return found;
    }
};

}  // namespace

TEST_F(AwkwardEntries, JsonCarriesEveryFieldAndEveryCharacter) {
    CommandRun run = Kestrel(L"list --all --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    nlohmann::json list;
    ASSERT_NO_THROW(list = nlohmann::json::parse(run.out)) << run.out;   // the parser insists on valid UTF-8
    ASSERT_TRUE(list.is_array());

    const std::vector<std::string> fields = {
        "Flag", "Size", "IconIndex", "IsUpdate", "IsPatch", "IsWindowsInstaller", "DisplayName", "IconFile",
        "KeyName", "ProductCode", "Publisher", "UninstallString", "HelpLink", "UrlUpdateInfo", "UrlInfoAbout",
        "HelpTelephone", "InstallDate", "DisplayVersion", "InstallLocation", "ProgramDescription", "Locations"};
    // Field order as the record declares it: parse again keeping the order.
    auto ordered = nlohmann::ordered_json::parse(run.out);
    // The plain json type sorts an object's keys by name, so only the ordered one can show the
    // order in which they were written. The check runs over every listed entry, not just those
    // made by SetUp.
    for (const auto& e : ordered) {
        std::vector<std::string> keys;
        for (const auto& item : e.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, fields);
        for (const auto& loc : e.at("Locations")) {
            EXPECT_EQ(loc.size(), 3u);
            EXPECT_TRUE(loc.at("view") == 32 || loc.at("view") == 64) << loc.dump();
            EXPECT_TRUE(loc.at("root") == "HKEY_LOCAL_MACHINE" || loc.at("root") == "HKEY_CURRENT_USER" ||
                        loc.at("root") == "HKEY_CLASSES_ROOT")
                << loc.dump();
        }
    }

    // The path in a location leaves out the root, which has a field of its own, and is written
    // without regard to the view.
    const std::string un = WideToUtf8(kUninstall) + "\\";
    const nlohmann::json* quotes = ByKey(list, "Awkward Quotes");
    ASSERT_NE(quotes, nullptr);
    EXPECT_EQ(quotes->at("DisplayName"), "Say \"hi\" \\ back\tslash");
    EXPECT_EQ(quotes->at("Publisher"), std::string(kPublisherUtf8));
    // EstimatedSize is in kilobytes and the record in bytes: 3 becomes 3072.
    EXPECT_EQ(quotes->at("Size"), 3 * 1024);
    EXPECT_EQ(quotes->at("IsUpdate"), false);
    EXPECT_EQ(quotes->at("IconIndex"), -1);
    EXPECT_EQ(quotes->at("IconFile"), "MsiExec.exe");   // nothing it names exists
    EXPECT_EQ(quotes->at("InstallLocation"), "");
    // Comparing the whole array also proves that there is just one location: an entry found in
    // both views would fail here.
    EXPECT_EQ(quotes->at("Locations"),
              nlohmann::json::array({{{"root", "HKEY_LOCAL_MACHINE"}, {"path", un + "Awkward Quotes"}, {"view", 64}}}));

    const nlohmann::json* emoji = ByKey(list, "Emoji Tool");
    ASSERT_NE(emoji, nullptr);
    EXPECT_EQ(emoji->at("DisplayName"), "Emoji \xF0\x9F\x98\x80 Tool");
    EXPECT_EQ(emoji->at("Locations"),
              nlohmann::json::array({{{"root", "HKEY_LOCAL_MACHINE"}, {"path", un + "Emoji Tool"}, {"view", 32}}}));

    // A lone surrogate has no UTF-8 form: it becomes U+FFFD, the rest stays.
    const nlohmann::json* lone = ByKey(list, "Lone Half");
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->at("DisplayName"), "Lone \xEF\xBF\xBD Half");
    EXPECT_EQ(lone->at("Locations")[0].at("root"), "HKEY_CURRENT_USER");

    const nlohmann::json* update = ByKey(list, "KB100");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->at("IsUpdate"), true);

    // Without --all the update is hidden and nothing else goes.
    CommandRun filtered = Kestrel(L"list --json");
    ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
    auto shown = nlohmann::json::parse(filtered.out);
    // Exactly one entry fewer, so this holds only while KB100 is the sole update registered on the
    // test's system.
    EXPECT_EQ(shown.size() + 1, list.size());
    for (const auto& e : shown) EXPECT_NE(e.at("KeyName"), "KB100");
}

TEST_F(AwkwardEntries, TableShowsNameVersionPublisherAndSize) {
    CommandRun run = Kestrel(L"list --all");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The JSON of the same entries supplies the expected number of rows, so the test does not
    // depend on what else is installed.
    CommandRun json = Kestrel(L"list --all --json");
    const size_t count = nlohmann::json::parse(json.out).size();
    const auto lines = Lines(run.out);
    // Three lines come on top of the rows, among them the headings first and the total last: 4
    // entries would make 7 lines ending in "4 programs".
    ASSERT_EQ(lines.size(), count + 3) << run.out;
    EXPECT_EQ(lines[0].substr(0, 4), "Name");
    for (const char* column : {"Version", "Publisher", "Size"})
        EXPECT_NE(lines[0].find(column), std::string::npos) << column;
    EXPECT_EQ(lines.back(), std::to_string(count) + " programs");
    int rows = 0;
    for (const auto& line : lines)
        if (line.rfind("Say \"hi\"", 0) == 0) {
            ++rows;
            EXPECT_NE(line.find("7.0"), std::string::npos) << line;
            // These are the last four characters of the publisher, three bytes each, so a name cut
            // short or split within a character would be noticed.
            EXPECT_NE(line.find("\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE"), std::string::npos) << line;
            EXPECT_NE(line.find("3 KB"), std::string::npos) << line;
            EXPECT_EQ(line.find('\t'), std::string::npos) << "a tab breaks the table: " << line;
        }
    EXPECT_EQ(rows, 1);
}

// --sizes waits for the size thread: the registered size gives way to the
// measured one (0 without an install folder).
TEST_F(AwkwardEntries, SizesOptionMeasuresInstallFolders) {
    test::TempDir dir;
    // 5000 plain letters take one byte each in the file, which gives the 5000 bytes expected
    // below.
    ASSERT_TRUE(test::WriteTextFile(dir / L"payload.bin", std::wstring(5000, L'x')));
    auto measured = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\Measured", KEY_ALL_ACCESS, RegView::View64);
    ASSERT_TRUE(measured);
    measured->WriteString(L"InstallLocation", dir.path());
    // No DisplayName is written, and the entry must still be listed, since the test finds it by
    // its key name.
    measured->WriteString(L"UninstallString", L"C:\\Measured\\u.exe");
    // Chosen far from the real size: 99 KB is 101,376 bytes, so the registered and the measured
    // value cannot be confused.
    measured->WriteDword(L"EstimatedSize", 99);

    CommandRun registered = Kestrel(L"list --json");
    CommandRun sized = Kestrel(L"list --json --sizes");
    // The key is removed before the first assertion, because a failed one leaves the test at once
    // and TearDown does not know this key.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\Measured", RegView::View64);
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    ASSERT_EQ(sized.exitCode, 0) << sized.err;
    auto before = nlohmann::json::parse(registered.out), after = nlohmann::json::parse(sized.out);
    EXPECT_EQ(ByKey(before, "Measured")->at("Size"), 99 * 1024);
    EXPECT_EQ(ByKey(after, "Measured")->at("Size"), 5000);
    EXPECT_EQ(ByKey(before, "Awkward Quotes")->at("Size"), 3 * 1024);
    EXPECT_EQ(ByKey(after, "Awkward Quotes")->at("Size"), 0);
}

TEST(ListCommand, BadArgumentsGiveOneLineAndExitCodeTwo) {
    // One case for each kind of mistake: an unknown option, a word too many, and a value given to
    // an option that takes none.
    for (const wchar_t* args : {L"list --bogus", L"list --json extra", L"list --all=maybe"}) {
        CommandRun run = Kestrel(args);
        EXPECT_EQ(run.exitCode, 2) << args;
        // Nothing may reach the standard output, so a caller that reads the list from there never
        // takes an error text for data.
        EXPECT_EQ(run.out, "") << args;
        EXPECT_EQ(Lines(run.err).size(), 1u) << args << ": " << run.err;
    }
}
