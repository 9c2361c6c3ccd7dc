// The report engine: which field the form refuses first, the waiting period's
// countdown, what an injected header becomes in the message, the stored login,
// and an abort that ends a session the server never answers.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <future>

#include "details/report_mail.h"
#include "platform/registry.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::details;

namespace {

// A form that passes every check, with no attachment. Each case spoils a copy of it, so a refusal
// can be traced to that one change.
ReportFields Complete() {
    ReportFields f;
    f.UserName = L"Ann Example";
    f.Email = L"ann@example.test";
    f.ProgramName = L"Stubborn Tool";
    f.Version = L"n";   // the form's "no version" answer
    f.OS = L"Windows 10";
    f.Detail = L"It stays.";
    return f;
}

}  // namespace

TEST(ReportFields, TheFirstRefusedFieldInFormOrder) {
    // The lambdas capture nothing and so convert to plain function pointers. A null text means
    // that only the refused field is checked, not the wording.
    struct Case { const char* what; void (*change)(ReportFields&); ReportField field; const wchar_t* text; };
    // Two cases break several fields to prove the order: with everything empty, or with a blank
    // name and no version, the name is reported. The blank name also shows that spaces count as
    // empty.
    const Case cases[] = {
        {"complete", [](ReportFields&) {}, ReportField::None, L""},
        {"all empty", [](ReportFields& f) { f = ReportFields{}; }, ReportField::UserName, L"Please enter your full name."},
        {"blank name only", [](ReportFields& f) { f.UserName = L"  "; f.Version.clear(); }, ReportField::UserName,
         L"Please enter your full name."},
        {"no email", [](ReportFields& f) { f.Email.clear(); }, ReportField::Email,
         L"Please enter your Email Address, to which we should reply."},
        {"no program", [](ReportFields& f) { f.ProgramName.clear(); }, ReportField::ProgramName,
         L"Please enter Name of your Program."},
        {"no version", [](ReportFields& f) { f.Version.clear(); }, ReportField::Version, nullptr},
        {"line break in name", [](ReportFields& f) { f.UserName = L"Ann\r\nBcc: all@example.test"; }, ReportField::UserName, nullptr},
        {"bracket in name", [](ReportFields& f) { f.UserName = L"Ann <x@example.test>"; }, ReportField::UserName, nullptr},
        {"second address", [](ReportFields& f) { f.Email = L"ann@example.test>, <b@example.test"; }, ReportField::Email, nullptr},
        {"line feed in email", [](ReportFields& f) { f.Email = L"ann@example.test\nBcc: b@example.test"; }, ReportField::Email, nullptr},
        {"no at sign", [](ReportFields& f) { f.Email = L"ann"; }, ReportField::Email, nullptr},
        {"missing attachment", [](ReportFields& f) { f.Attachment = L"C:\\no\\such\\file.txt"; }, ReportField::Attachment, nullptr},
    };
    for (const Case& c : cases) {
        ReportFields f = Complete();
        c.change(f);
        const ReportCheck check = CheckReportFields(f);
        EXPECT_EQ(check.field, c.field) << c.what;
        // The result converts to true only when no field was refused, so callers may test it
        // directly.
        EXPECT_EQ(bool(check), c.field == ReportField::None) << c.what;
        if (c.text) EXPECT_EQ(check.text, c.text) << c.what;
    }
    // The lambda is called on the spot to get a single result: the refusal of a missing version
    // carries its own size along with the text.
    const ReportCheck version = [] { ReportFields f = Complete(); f.Version.clear(); return CheckReportFields(f); }();
    EXPECT_EQ(version.height, 105);
    EXPECT_EQ(version.width, 250);
}

TEST(ReportFields, TheSystemListKnowsTodaysWindows) {
    const auto& os = ReportOsChoices();
    for (const wchar_t* name : {L"Windows 98", L"Vista", L"Windows 7", L"Windows 8", L"Windows 8.1", L"Windows 10",
                                L"Windows 11", L"Others"})
        EXPECT_NE(std::find(os.begin(), os.end(), name), os.end()) << testing::PrintToString(std::wstring(name));
    // The catch-all answer must stay last, so a new system has to be added before it.
    EXPECT_EQ(os.back(), L"Others");
}

TEST(ReportWait, CountdownOfTheThirtySixHours) {
    const double send = 45000.25;   // a day count
    // Times are fractions of a day, so the full period of 36 hours is 1.5.
    const double hour = 1.0 / 24;
    struct Case { double after; const wchar_t* shown; };
    // After 35.5 hours half an hour is left, shown as "0:30:0" without padding zeros; after 12
    // hours it is "24:0:0", as hours do not roll over into days. Exactly 36 hours and exactly 0
    // both give no countdown. The one-second case also needs care with rounding, because a
    // remainder a hair too small, if cut off, would show 35:59:58.
    for (const Case& c : {Case{35.5 * hour, L"0:30:0"}, Case{1.0 / 86400, L"35:59:59"}, Case{12 * hour, L"24:0:0"},
                          Case{36 * hour, nullptr}, Case{40 * hour, nullptr}, Case{0, nullptr},
                          Case{-2 * hour, nullptr}}) {   // a clock set back ends the period
        const auto left = WaitCountdown(send, send + c.after);
        if (c.shown) {
            ASSERT_TRUE(left) << c.after / hour;
            EXPECT_EQ(*left, c.shown) << c.after / hour;
        } else {
            EXPECT_FALSE(left) << c.after / hour;
        }
    }
}

// The program name is not refused for line breaks: it goes into the subject as
// an encoded word, so it cannot start a header of its own.
TEST(ReportMessage, HeadersComeOnlyFromUsAndNamesAreEncoded) {
    ReportFields f = Complete();
    f.ProgramName = L"Tool\r\nBcc: everyone@example.test";
    f.UserName = L"Zo\u00eb M\u00fcller";
    MailSettings s;
    s.supportMail = L"support@kestrel.test";
    const std::string m = BuildReportMessage(f, s, "Mon, 01 Jan 2024 00:00:00 +0000", "b0undary");
    // The cut falls after the line break of the last header, so the searches that end in a line
    // break also match whichever header comes last.
    const std::string headers = m.substr(0, m.find("\r\n\r\n") + 2);
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << headers;
    // This prefix marks a Base64 encoded word in UTF-8: the line break in the program name becomes
    // part of the encoded text and ends no header line.
    EXPECT_NE(headers.find("\r\nSubject: =?UTF-8?B?"), std::string::npos) << headers;
    EXPECT_NE(headers.find("From: =?UTF-8?B?"), std::string::npos) << headers;
    // The message is sent from the support address, while the user's own address appears in
    // Reply-To. Only the names are encoded; the addresses stay readable for mail servers.
    EXPECT_NE(headers.find(" <support@kestrel.test>\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Reply-To: =?UTF-8?B?"), std::string::npos) << headers;
    EXPECT_NE(headers.find(" <ann@example.test>\r\n"), std::string::npos) << headers;
    // The closing boundary is 14 characters long: two dashes, the eight of "b0undary", two dashes
    // and the line break. Nothing may follow it.
    EXPECT_EQ(m.compare(m.size() - 14, 14, "--b0undary--\r\n"), 0);
    // Dots are left to the session's stuffing, which doubles each leading one.
    EXPECT_EQ(SmtpDotStuff(".\r\n..x\nend\r.y"), "..\r\n...x\r\nend\r\n..y");
}

TEST(ReportLogin, StoredProtectedAndReadBack) {
    CredentialStore store;
    store.root = HKEY_CURRENT_USER;
    // The process id gives each run a key of its own, away from the login the program really uses.
    store.path = L"Software\\KestrelReportTest\\T" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring password = L"pa55-w\u00f6rd";
    ASSERT_EQ(SaveMailCredentials({L"reports@kestrel.test", password}, store), 0u);
    auto key = RegKey::Open(store.root, store.path, KEY_READ, RegView::View64);
    ASSERT_TRUE(key);
    auto raw = key->ReadValue(store.value);
    ASSERT_TRUE(raw);
    const std::string bytes(raw->data.begin(), raw->data.end());
    // The password's bytes as they lie in memory, two per character on Windows. This is the form a
    // plain registry string would have, so finding them would mean it was stored unprotected.
    const std::string wide(reinterpret_cast<const char*>(password.data()), password.size() * sizeof(wchar_t));
    EXPECT_EQ(bytes.find(wide), std::string::npos) << "the password is stored in the clear";
    const SmtpCredentials back = LoadMailCredentials(store);
    EXPECT_EQ(back.user, L"reports@kestrel.test");
    EXPECT_EQ(back.password, password);
    // Saving an empty login succeeds too, and what is loaded afterwards is empty, not the earlier
    // one.
    ASSERT_EQ(SaveMailCredentials({}, store), 0u);
    EXPECT_TRUE(LoadMailCredentials(store).Empty());
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelReportTest");
}

// A server that takes the connection and never says a word: Abort ends the
// session at once and joins the thread, which reports "aborted".
TEST(ReportSendThread, AbortEndsASilentSessionAndJoins) {
    // Winsock must be started before the first socket call, and it is shut down only after the
    // thread and the listener are gone.
    WSADATA wsa;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    // The port stays 0 from the initialiser, so the system picks a free one; getsockname reads it
    // back for the settings below.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept. The system completes the connection from the backlog by itself,
    // so the client gets through and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);
    int len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    MailSettings s;
    s.host = L"127.0.0.1";
    s.port = ntohs(addr.sin_port);
    s.supportMail = L"support@kestrel.test";
    // The callback holds this by reference, so it is declared before the thread and outlives it. A
    // promise takes one value only: a second report would throw.
    std::promise<std::wstring> result;
    auto thread = std::make_unique<TSendThread>(Complete(), s, SmtpCredentials{},
                                                [&](const ReportSendResult& r) { result.set_value(r.text); });
    auto done = result.get_future();
    // A timeout is the wanted outcome: after half a second the session must still be waiting, or
    // the abort below would prove nothing.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "it did not wait for the server";
    const auto t0 = std::chrono::steady_clock::now();
    thread->Abort();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(thread->Finished());
    // Waiting zero seconds is enough because Abort returns only after the join, by which time the
    // callback has run.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(done.get(), L"aborted");
    // The thread object goes first, while the listener and Winsock it worked with still exist.
    thread.reset();
    ::closesocket(listener);
    ::WSACleanup();
}
