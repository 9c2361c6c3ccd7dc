// kestrel report send | status | set-credentials: the problem report by mail.
// "send" mails a report to the support mailbox over TLS (STARTTLS or implicit)
// and starts the waiting period; "status" shows the waiting period;
// "set-credentials" stores the mail login for this machine (DPAPI), read from
// standard input so that it never appears in a command line or a log.
// Exit codes: 0 done, 1 failed (nothing sent), 2 bad arguments.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "app/console/commands.h"
#include "core/settings.h"
#include "details/report_mail.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using json = nlohmann::ordered_json;

// The starting values "n" and "Others" are what a report carries when --version and --os are not
// given. An empty server, tls, user or ini means that the built-in choice applies.
struct ReportOptions {
    std::string name, email, program, version = "n", os = "Others", detailFile, attach, server, tls, user, ini;
    bool passwordStdin = false;
    bool json = false;
};

// UTF-8 (with or without BOM) or UTF-16 LE with BOM.
std::wstring ReadTextFile(const std::wstring& path, bool& ok) {
    // ok is false only when the file cannot be read. An empty file is a success with empty text,
    // and the caller must not take the empty string for an error.
    auto bytes = ReadFileBytes(path);
    ok = bool(bytes);
    if (!bytes) return {};
    std::string data(bytes->begin(), bytes->end());
    // The casts are needed because char is signed here: a plain 0xFF byte would compare as -1 and
    // not match. The bytes FF FE 41 00 have size 4, so (4 - 2) / 2 gives one character, "A".
    if (data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(data.data() + 2), (data.size() - 2) / 2);
    // The mark is dropped before the conversion; otherwise it would become an invisible first
    // character of the text.
    if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
    return Utf8ToWide(data);
}

// Sending writes the waiting state and "status" reads it, so both take the path from here. A
// report sent with --ini shows as waiting only when "status" is given the same file.
std::wstring IniFile(const ReportOptions& o) {
    return o.ini.empty() ? DefaultSettingsFile() : Utf8ToWide(o.ini);
}

// Everything the user typed is checked before the connection: unreadable or refused input ends
// with 2, while a failed delivery ends with 1.
int RunSend(const ReportOptions& o) {
    details::ReportFields f;
    f.UserName = Utf8ToWide(o.name);
    f.Email = Utf8ToWide(o.email);
    f.ProgramName = Utf8ToWide(o.program);
    f.Version = Utf8ToWide(o.version);
    f.OS = Utf8ToWide(o.os);
    f.Attachment = Utf8ToWide(o.attach);
    // Starts as true so that the test below fails only after a real attempt to read a file.
    bool read = true;
    if (!o.detailFile.empty()) f.Detail = ReadTextFile(Utf8ToWide(o.detailFile), read);
    if (!read) {
        console::Err("kestrel report send: cannot read " + o.detailFile + "\n");
        return 2;
    }
    if (const details::ReportCheck check = details::CheckReportFields(f); !check) {
        console::Err("kestrel report send: " + WideToUtf8(check.text) + "\n");
        return 2;
    }
    // The build's settings come first and are then overridden field by field, so a part that is
    // not given keeps its built-in value.
    details::MailSettings settings = details::MailSettings::Build();
    if (!o.server.empty()) {
        // Split at the last colon: "mail:465" gives host "mail" and port 465. Without a colon,
        // substr takes the whole text as the host and the port stays the build's.
        const size_t colon = o.server.rfind(':');
        settings.host = Utf8ToWide(o.server.substr(0, colon));
        if (colon != std::string::npos) {
            try {
                // stoi throws when no number follows the colon, as in "mail:" or "mail:x"; the
                // handler turns that into a bad argument.
                settings.port = static_cast<uint16_t>(std::stoi(o.server.substr(colon + 1)));
            } catch (...) {
                console::Err("kestrel report send: --server wants HOST:PORT\n");
                return 2;
            }
        }
        // Naming a server also picks the TLS mode from the port: 465 means implicit, any other
        // port such as 587 means STARTTLS. It comes before the two --tls lines so that an explicit
        // choice wins.
        settings.tls = settings.port == 465 ? SmtpTls::Implicit : SmtpTls::StartTls;
    }
    if (o.tls == "implicit") settings.tls = SmtpTls::Implicit;
    if (o.tls == "starttls") settings.tls = SmtpTls::StartTls;

    SmtpClient client;
    const details::ReportSendResult r = details::SendReport(f, settings, details::LoadMailCredentials(), client);
    // The state is stored only after a successful delivery, so a failed attempt starts no waiting
    // period and the user can send again. It is loaded first and then changed, which keeps the
    // fields not set here.
    if (r.Ok()) {
        SpecialUninstallState state = LoadSpecialUninstallState(IniFile(o));
        state.ProgramName = f.ProgramName;
        state.ProblemText = f.Detail;
        state.Email = f.Email;
        state.UserName = f.UserName;
        state.ProgramVersion = f.Version;
        state.OSInfo = f.OS;
        state.LastSendTime = DateTimeNow();
        // Status and LastSendTime work as a pair: RunStatus computes a countdown from the time
        // only while Status is set.
        state.Status = true;
        SaveSpecialUninstallState(state, IniFile(o));
    }
    if (o.json) {
        json j;
        j["result"] = WideToUtf8(r.text);
        j["sent"] = r.Ok();
        j["tls"] = r.smtp.tlsUsed;
        j["auth"] = r.smtp.authSent;
        j["server"] = WideToUtf8(settings.host) + ":" + std::to_string(settings.port);
        console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    } else {
        console::Out(r.Ok() ? "Delivery Status: Mail Was Sent Successfully!\n"
                            : "Delivery Status: Mail did not Send - " + WideToUtf8(r.text) + "\n");
    }
    return r.Ok() ? 0 : 1;
}

int RunStatus(const ReportOptions& o) {
    const SpecialUninstallState state = LoadSpecialUninstallState(IniFile(o));
    // There is no value when no report is pending or when WaitCountdown returns none; both cases
    // are shown as not waiting.
    const auto left = state.Status ? details::WaitCountdown(state.LastSendTime, DateTimeNow()) : std::nullopt;
    if (o.json) {
        json j;
        j["waiting"] = bool(left);
        // null when nothing is waiting, so the field is present in either case.
        j["left"] = left ? json(WideToUtf8(*left)) : json(nullptr);
        j["program"] = WideToUtf8(state.ProgramName);
        j["email"] = WideToUtf8(state.Email);
        j["sendTime"] = state.LastSendTime;
        console::Out(j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    } else if (left) {
        console::Out("In Assistance... " + WideToUtf8(*left) + " left for " + WideToUtf8(state.ProgramName) + "\n");
    } else {
        console::Out("No report is waiting for an answer.\n");
    }
    return 0;
}

int RunSetCredentials(const ReportOptions& o) {
    // The flag is demanded before anything is read, so a user who forgets it gets a message and
    // not a silent wait for input.
    if (!o.passwordStdin) {
        console::Err("kestrel report set-credentials: give the password on standard input with --password-stdin\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
    SmtpCredentials c;
    c.password = Utf8ToWide(password);
    // With neither a password nor --user both fields stay empty, which is the request to remove
    // the login. A password without --user is stored under the support mailbox's name.
    c.user = o.user.empty() ? (c.password.empty() ? std::wstring() : details::MailSettings::Build().supportMail)
                            : Utf8ToWide(o.user);
    std::fill(password.begin(), password.end(), '\0');
    const DWORD rc = details::SaveMailCredentials(c);
    // Comes after the login was saved, which needs the password, and before the result is tested,
    // so the copy is wiped on failure as well. SecureZeroMemory is used because the compiler may
    // not drop it as a dead write.
    SecureZeroMemory(c.password.data(), c.password.size() * sizeof(wchar_t));
    if (rc) {
        console::Err("kestrel report set-credentials: could not store the login (error " + std::to_string(rc) +
                     "; an administrator may store it)\n");
        return 1;
    }
    // Only the password was wiped; the user name is still intact and tells a removal from a
    // storing.
    console::Out(c.user.empty() ? "The mail login was removed.\n" : "The mail login was stored for this machine.\n");
    return 0;
}

kestrel::console::CommandRegistrar reportCommand("report", [](CLI::App& app) {
    auto o = std::make_shared<ReportOptions>();
    auto* sub = app.add_subcommand("report", "Send a removal problem to the support mailbox");
    // One subcommand has to be chosen, so the closing return 2 of the action is only a fallback.
    sub->require_subcommand(1);
    auto* send = sub->add_subcommand("send", "Mail a problem report (always over TLS)");
    send->add_option("--name", o->name, "Your name")->required();
    send->add_option("--email", o->email, "Your mail address, for the answer")->required();
    send->add_option("--program", o->program, "The program that cannot be removed")->required();
    send->add_option("--version", o->version, "Its version (\"n\" when it has none)");
    // The accepted names come from ReportOsChoices when the command is set up, so the parser and
    // the rest of the program share one list and a new choice needs no change here.
    send->add_option("--os", o->os, "The system")->check(CLI::IsMember([] {
        std::vector<std::string> names;
        for (const auto& w : details::ReportOsChoices()) names.push_back(WideToUtf8(w));
        return names;
    }()));
    send->add_option("--detail-file", o->detailFile, "A text file with the problem's details")->required();
    send->add_option("--attach", o->attach, "A file to attach");
    send->add_option("--server", o->server, "HOST:PORT of the mail server (default: the build's)");
    // Left empty when not given, which matches neither comparison in RunSend and so leaves the
    // mode chosen by the port or the build.
    send->add_option("--tls", o->tls, "starttls or implicit (default: implicit on port 465)")
        ->check(CLI::IsMember({"starttls", "implicit"}));
    send->add_flag("--json", o->json, "The result as JSON");
    auto* status = sub->add_subcommand("status", "Whether a sent report is waiting for an answer");
    status->add_flag("--json", o->json, "The state as JSON");
    // Only these two touch the waiting state; "set-credentials" does not use the settings file and
    // so does not get the option.
    for (auto* s : {send, status}) s->add_option("--ini", o->ini, "The settings file (default: Set.ini beside kestrel.exe)");
    auto* creds = sub->add_subcommand("set-credentials", "Store the mail login for this machine (administrators)");
    creds->add_flag("--password-stdin", o->passwordStdin, "Read the password from standard input (empty: remove)");
    creds->add_option("--user", o->user, "The login name (default: the support mailbox)");
    // The shared pointer is captured by value because the parser fills the options after this
    // setup has returned; the subcommand pointers are needed to ask which one was parsed.
    return [o, send, status, creds]() -> int {
        if (send->parsed()) return RunSend(*o);
        if (status->parsed()) return RunStatus(*o);
        if (creds->parsed()) return RunSetCredentials(*o);
        return 2;
    };
});

}  // namespace
