#pragma once
// The problem report form: the user's name and address, the program, its
// version and system, an attachment and the details; "Send" checks the fields
// (a balloon on the first one refused), covers the form with the sending panel
// and mails the report on TSendThread; the result comes back as message 5719.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "details/report_mail.h"
#include "platform/handle.h"
#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "ui/controls.h"

namespace kestrel::details {

inline constexpr UINT kSendResultMessage = 5719;   // lParam: heap std::wstring* ("OK" or the error), owned by the form
inline constexpr const wchar_t* kReportFormClass = L"Tfrm_MailAppInfo";

struct ReportFormOptions {
    MailSettings settings = MailSettings::Build();
    std::optional<SmtpCredentials> login;   // empty: the machine's stored login
};

class Tfrm_MailAppInfo : public skin::TForm {
public:
    ~Tfrm_MailAppInfo() override;
    bool CreateReportForm(HWND owner, const ReportFields& prefill, const ReportFormOptions& options);

    void PressSend();
    void PressAbort();          // the sending panel's button: Abort, then closes
    ReportFields Fields() const;         // as the form shows them now
    const ReportFields& SentFields() const noexcept { return remembered_; }   // as at the last "Send" (or the opening)
    bool Sent() const noexcept { return sent_; }
    bool Sending() const noexcept { return bool(thread_); }

    // For hosts and tests.
    HWND FieldWindow(ReportField field) const;
    HWND SendButton() const;
    HWND PanelButton() const;
    std::wstring StatusText() const;
    COLORREF StatusColor() const noexcept { return statusColor_; }
    bool PanelVisible() const;
    bool OutlookLinkEnabled() const;
    int GaugePosition() const;

private:
    void SetField(ReportField field, const std::wstring& text);
    void ShowResult(const std::wstring& text);
    void StopAnimation();

    ReportFormOptions options_;
    ReportFields remembered_;
    bool sent_ = false;
    bool finished_ = false;
    std::unique_ptr<TSendThread> thread_;
    ui::Edit* name_ = nullptr;
    ui::Edit* email_ = nullptr;
    ui::Edit* program_ = nullptr;
    ui::Edit* version_ = nullptr;
    ui::ComboBox* os_ = nullptr;
    ui::Edit* attachment_ = nullptr;
    ui::Edit* detail_ = nullptr;
    skin::TMyFlatButton* browse_ = nullptr;
    skin::TMyFlatButton* send_ = nullptr;
    skin::TMyFlatButton* cancel_ = nullptr;
    ui::Panel* panel_ = nullptr;
    skin::TSkinGauge* gauge_ = nullptr;
    ui::Label* status_ = nullptr;
    skin::TMyFlatButton* panelButton_ = nullptr;
    ui::LinkLabel* outlook_ = nullptr;
    COLORREF statusColor_ = RGB(0, 0, 0);
    UniqueGdiObject backdrop_;
    HBRUSH backBrush_ = nullptr;
};

// Shows the form modally, prefilled; afterwards `fields` holds the values as at
// the last "Send" (or as they were shown at the opening). True when a report
// was sent (the caller starts the waiting period).
bool ShowReportForm(HWND owner, ReportFields& fields, const ReportFormOptions& options = {});

}  // namespace kestrel::details
