// The report form driven by real clicks: the first refused field gets the
// Warm Prompt balloon and the focus (and nothing is sent), "n" is a version;
// while a report goes out to a server that never answers, the sending panel
// covers the form, the gauge moves and closing is refused; Abort ends it with
// the failure shown in red and the mail-client link offered.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "details/windows/report_form.h"
#include "skin/balloon.h"
#include "ui/window.h"

using namespace kestrel;
using namespace kestrel::details;

namespace {

void Click(HWND window) {
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

ReportFields Prefill() {
    ReportFields f;
    f.UserName = L"Ann Example";
    f.Email = L"ann@example.test";
    f.ProgramName = L"Stubborn Tool";
    f.Version = L"n";
    f.OS = L"Windows 8.1";
    f.Detail = L"It stays.";
    return f;
}

// A server that takes connections and never answers.
struct SilentServer {
    SOCKET listener = INVALID_SOCKET;
    uint16_t port = 0;
    SilentServer() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener, 4);
        int len = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() {
        closesocket(listener);
        WSACleanup();
    }
};

}  // namespace

TEST(ReportForm, TheFirstRefusedFieldGetsTheBalloonAndNothingIsSent) {
    ReportFields f = Prefill();
    f.UserName.clear();
    f.Version.clear();   // refused too, but only the name is reported first
    Tfrm_MailAppInfo form;
    ASSERT_TRUE(form.CreateReportForm(nullptr, f, {}));
    form.Show();
    Click(form.SendButton());
    ASSERT_NE(skin::CurrentBalloon(), nullptr);
    EXPECT_EQ(skin::CurrentBalloon()->Title(), L"Warm Prompt");
    EXPECT_EQ(skin::CurrentBalloon()->Body(), L"Please enter your full name.");
    EXPECT_EQ(GetFocus(), form.FieldWindow(ReportField::UserName));
    EXPECT_FALSE(form.Sending());
    EXPECT_FALSE(form.PanelVisible());

    SetWindowTextW(form.FieldWindow(ReportField::UserName), L"Ann <ann@evil.test>");
    SetWindowTextW(form.FieldWindow(ReportField::Version), L"n");
    Click(form.SendButton());
    ASSERT_NE(skin::CurrentBalloon(), nullptr);
    EXPECT_NE(skin::CurrentBalloon()->Body().find(L"angle brackets"), std::wstring::npos);
    EXPECT_FALSE(form.Sending());
    EXPECT_EQ(form.Fields().OS, L"Windows 8.1");
}

TEST(ReportForm, SendingPanelThenAbortShowsTheFailureAndTheMailLink) {
    SilentServer server;
    ReportFormOptions options;
    options.settings.host = L"127.0.0.1";
    options.settings.port = server.port;
    options.settings.supportMail = L"support@kestrel.test";
    options.login = SmtpCredentials{};
    Tfrm_MailAppInfo form;
    ASSERT_TRUE(form.CreateReportForm(nullptr, Prefill(), options));
    form.Show();
    Click(form.SendButton());
    ASSERT_TRUE(form.Sending());
    EXPECT_TRUE(form.PanelVisible());
    EXPECT_EQ(form.SentFields().ProgramName, L"Stubborn Tool");
    ui::PumpUntil([&] { return form.GaugePosition() >= 10; }, 3000);
    EXPECT_GE(form.GaugePosition(), 10) << "the progress animation did not run";
    SendMessageW(form.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(form.hwnd()));
    EXPECT_TRUE(form.Sending()) << "closing was not refused while sending";

    Click(form.PanelButton());   // Abort
    EXPECT_EQ(form.StatusText(), L"Delivery Status: Mail did not Send - aborted");
    EXPECT_EQ(form.StatusColor(), RGB(255, 0, 0));
    EXPECT_TRUE(form.OutlookLinkEnabled());
    EXPECT_FALSE(form.Sent());
    wchar_t caption[32] = {};
    GetWindowTextW(form.PanelButton(), caption, 32);
    EXPECT_STREQ(caption, L"Close");
}
