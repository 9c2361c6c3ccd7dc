/*
 * Collects a problem report, sends it in the background and shows the outcome on the same form.
 * PressSend checks and remembers the fields, covers the form with a panel and starts a
 * TSendThread. The thread's callback posts its result text to the window, and ShowResult turns
 * that into a status line, sent_ and finished_. thread_ stays set once a send has begun, so
 * thread_ and finished_ together separate three stages: not started, under way and answered. The
 * result string lives on the heap, and whoever takes the message from the queue must free it.
 */
#include "details/windows/report_form.h"

#include <commdlg.h>
#include <shellapi.h>

#include "core/helpers.h"
#include "core/identity.h"
#include "platform/text.h"
#include "skin/balloon.h"

namespace kestrel::details {

namespace {

constexpr int kWidth = 470, kHeight = 470;
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
// A COLORREF keeps red in its low byte and green in the next: 32768 is 0x8000, so green 128, and
// 255 is full red.
constexpr COLORREF kSentGreen = 32768, kUnsentRed = 255;
constexpr UINT_PTR kAnimationTimer = 1;
// Captions and pattern lists alternate, parted by bars; a pattern list parts its own entries with
// semicolons.
constexpr const wchar_t* kAttachmentFilter =
    L"Picture Files(*.jpg;*.jpeg;*.bmp)|*.jpg;*.jpeg;*.bmp|Document Files(*.txt;*.doc;*.rtf)|*.txt;*.doc;*.rtf|PDF "
    L"Files(*.pdf)|*.pdf|Compress Files(*.zip;*.rar)|*.zip;*.rar|All Supported "
    L"Files(*.jpg;*.jpeg;*.bmp;*.txt;*.doc;*.rtf;*.pdf;*.zip;*.rar)|*.jpg;*.jpeg;*.bmp;*.txt;*.doc;*.rtf;*.pdf;*.zip;*.rar";

}  // namespace

// The order matters: the thread stops first so that it can post nothing more, then the queue is
// emptied, then the window goes, and last the brush its handlers return.
Tfrm_MailAppInfo::~Tfrm_MailAppInfo() {
    thread_.reset();   // aborts and joins: the thread never outlives the form
    if (hwnd()) {
        // Windows drops the messages still queued for a destroyed window without freeing what
        // lParam points to, so an unread result string would leak.
        MSG left;
        while (PeekMessageW(&left, hwnd(), kSendResultMessage, kSendResultMessage, PM_REMOVE))
            delete reinterpret_cast<std::wstring*>(left.lParam);
    }
    Destroy();
    if (backBrush_) DeleteObject(backBrush_);
}

// Builds the fields, the buttons and the hidden sending panel, and fills in the prefill values. On
// false the control pointers are still null.
bool Tfrm_MailAppInfo::CreateReportForm(HWND owner, const ReportFields& prefill, const ReportFormOptions& options) {
    options_ = options;
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = L"Special Uninstall";
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsDialog;
    params.borderIcons = {true, false, false};
    params.color = kBack;
    params.width = kWidth;
    params.height = kHeight;
    params.className = kReportFormClass;
    if (!CreateSkinned(params)) return false;
    backBrush_ = CreateSolidBrush(kBack);
    On(WM_CTLCOLORSTATIC, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, kBack);
        if (status_ && reinterpret_cast<HWND>(lParam) == status_->hwnd()) SetTextColor(dc, statusColor_);
        return reinterpret_cast<LRESULT>(backBrush_);
    });
    // No closing while the report goes out; Abort is the way.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        // thread_ is not cleared after the result, so finished_ is what permits closing again. The
        // modal result tells a sent report from one that was not.
        if (!thread_ || finished_) EndModal(sent_ ? ui::kModalOk : ui::kModalCancel);
        return 0;
    });
    On(kSendResultMessage, [this](WPARAM, LPARAM lParam) -> LRESULT {
        // Takes ownership at once, so the string is freed however the handler ends.
        std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
        if (text) ShowResult(*text);
        return 0;
    });

    const RECT client = ClientRect();
    const int w = client.right - client.left;
    int y = 12;
    // Adds a caption, returns the place for its field and moves y down by the height plus 8. With
    // the default height the rows start at 12, 42, 72 and so on. A field spans from 115 to w - 12,
    // which matches the left margin of 12.
    auto row = [&](const wchar_t* caption, int height = 22) {
        auto& label = Add<ui::Label>();
        label.Create(hwnd(), caption, {12, y + 3, 100, 18});
        const ui::Placement at{115, y, w - 127, height};
        y += height + 8;
        return at;
    };
    name_ = &Add<ui::Edit>();
    name_->Create(hwnd(), prefill.UserName, row(L"Your Name"), 0, ES_AUTOHSCROLL | WS_TABSTOP);
    email_ = &Add<ui::Edit>();
    email_->Create(hwnd(), prefill.Email, row(L"Your Email"), 0, ES_AUTOHSCROLL | WS_TABSTOP);
    program_ = &Add<ui::Edit>();
    program_->Create(hwnd(), prefill.ProgramName, row(L"Program Name"), 0, ES_AUTOHSCROLL | WS_TABSTOP);
    version_ = &Add<ui::Edit>();
    // Version and OS share one row: the edit takes 120, the OS caption runs from 135 to 160, and
    // the combo box fills the rest from 165.
    const ui::Placement versionAt = row(L"Version");
    version_->Create(hwnd(), prefill.Version, {versionAt.x, versionAt.y, 120, versionAt.height}, 0, ES_AUTOHSCROLL | WS_TABSTOP);
    auto& osLabel = Add<ui::Label>();
    osLabel.Create(hwnd(), L"OS", {versionAt.x + 135, versionAt.y + 3, 25, 18});
    os_ = &Add<ui::ComboBox>();
    os_->Create(hwnd(), {versionAt.x + 165, versionAt.y, versionAt.width - 165, 22});
    for (const auto& name : ReportOsChoices()) os_->AddItem(name);
    // The last choice is the default and stands when prefill.OS matches none of the names exactly.
    os_->SetSelectedIndex(os_->Count() - 1);
    for (int i = 0; i < os_->Count(); ++i)
        if (os_->ItemText(i) == prefill.OS) os_->SetSelectedIndex(i);
    const ui::Placement attachAt = row(L"Attachment");
    attachment_ = &Add<ui::Edit>();
    // The edit gives up 32 on the right for the browse button, which is 28 wide and so leaves a
    // gap of 4.
    attachment_->Create(hwnd(), prefill.Attachment, {attachAt.x, attachAt.y, attachAt.width - 32, 22}, 0,
                        ES_AUTOHSCROLL | WS_TABSTOP);
    browse_ = &Add<skin::TMyFlatButton>();
    browse_->Create(hwnd(), L"...", attachAt.x + attachAt.width - 28, attachAt.y, 28, 22);
    browse_->OnClick = [this](skin::TMyFlatButton&) {
        const auto chosen = ui::OpenFileDialog(hwnd(), kAttachmentFilter, 2);
        // An empty result leaves the path already in the box alone. Only the first chosen file is
        // used, as the form carries one attachment.
        if (!chosen.empty()) attachment_->SetText(chosen.front());
    };
    detail_ = &Add<ui::Edit>();
    // The prefill is cut here because EM_LIMITTEXT below restricts what the user enters, not text
    // set by the program.
    detail_->Create(hwnd(), prefill.Detail.substr(0, kReportDetailLimit), row(L"Detail (2048)", 190), 0,
                    ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP);
    SendMessageW(detail_->hwnd(), EM_LIMITTEXT, kReportDetailLimit, 0);

    send_ = &Add<skin::TMyFlatButton>();
    send_->Create(hwnd(), L"Send", w - 190, client.bottom - 38, 85, 26);
    send_->showEffectMode = skin::ShowEffectMode::smVista;
    send_->OnClick = [this](skin::TMyFlatButton&) { PressSend(); };
    cancel_ = &Add<skin::TMyFlatButton>();
    cancel_->Create(hwnd(), L"Cancel", w - 97, client.bottom - 38, 85, 26);
    cancel_->showEffectMode = skin::ShowEffectMode::smVista;
    cancel_->OnClick = [this](skin::TMyFlatButton&) { EndModal(sent_ ? ui::kModalOk : ui::kModalCancel); };

    // The sending panel covers the whole form while the report goes out.
    panel_ = &Add<ui::Panel>();
    panel_->Create(hwnd(), {0, 0, w, client.bottom}, 0, RGB(0xF3, 0xF0, 0xF3));
    // Draws the backdrop bitmap while there is one and the plain form colour once StopAnimation
    // has released it. Returning 1 tells Windows that the background is done.
    panel_->On(WM_ERASEBKGND, [this](WPARAM wParam, LPARAM) -> LRESULT {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const RECT r = panel_->ClientRect();
        if (backdrop_) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, backdrop_.get());
            BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
            // The bitmap must be selected out before the memory DC is deleted, since backdrop_
            // goes on owning it for the next erase.
            SelectObject(memory, old);
            DeleteDC(memory);
        } else {
            FillRect(dc, &r, backBrush_);
        }
        return 1;
    });
    // The status label is a child of the panel, so its colour request comes here and not to the
    // form. The transparent mode and the null brush let the panel's background show behind the
    // text.
    panel_->On(WM_CTLCOLORSTATIC, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        if (status_ && reinterpret_cast<HWND>(lParam) == status_->hwnd()) SetTextColor(dc, statusColor_);
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    });
    gauge_ = &panel_->Add<skin::TSkinGauge>();
    gauge_->Create(panel_->hwnd(), 60, client.bottom / 2 - 30, w - 120, 19);
    gauge_->ShowText = false;
    status_ = &panel_->Add<ui::Label>();
    status_->Create(panel_->hwnd(), L"Sending...", {30, client.bottom / 2 - 4, w - 60, 44}, 0, SS_CENTER);
    panelButton_ = &panel_->Add<skin::TMyFlatButton>();
    panelButton_->Create(panel_->hwnd(), L"Abort", w / 2 - 45, client.bottom / 2 + 44, 90, 26);
    panelButton_->showEffectMode = skin::ShowEffectMode::smVista;
    panelButton_->OnClick = [this](skin::TMyFlatButton&) { PressAbort(); };
    outlook_ = &panel_->Add<ui::LinkLabel>();
    outlook_->Create(panel_->hwnd(), L"Click here to send via outlook", {w / 2 - 100, client.bottom / 2 + 82, 200, 18});
    outlook_->OnClick = [this] {
        // The link is enabled only by a failed send, and this check keeps it idle until then.
        if (!outlook_->Enabled()) return;
        // The active identity's address comes first; the one in the mail settings is used only
        // when that is empty.
        const std::wstring mail = ActiveIdentity().SupportMail.empty() ? options_.settings.supportMail
                                                                        : ActiveIdentity().SupportMail;
        ShellExecuteW(hwnd(), L"open", (L"mailto:" + mail).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        EndModal(sent_ ? ui::kModalOk : ui::kModalCancel);
    };
    outlook_->Enable(false);
    panel_->Hide();

    // Read back from the controls rather than copied from prefill, so it includes the shortened
    // details and the OS actually selected. SentFields() returns this if the user never sends.
    remembered_ = Fields();
    return true;
}

// Reads the controls as they are now, without trimming or checking. With no OS selected the OS
// field is empty.
ReportFields Tfrm_MailAppInfo::Fields() const {
    ReportFields f;
    f.UserName = name_->Text();
    f.Email = email_->Text();
    f.ProgramName = program_->Text();
    f.Version = version_->Text();
    const int os = os_->SelectedIndex();
    f.OS = os >= 0 ? os_->ItemText(os) : std::wstring();
    f.Attachment = attachment_->Text();
    f.Detail = detail_->Text();
    return f;
}

// Gives PressSend the window to point its balloon at; None has no window and yields null.
HWND Tfrm_MailAppInfo::FieldWindow(ReportField field) const {
    switch (field) {
    case ReportField::UserName: return name_->hwnd();
    case ReportField::Email: return email_->hwnd();
    case ReportField::ProgramName: return program_->hwnd();
    case ReportField::Version: return version_->hwnd();
    case ReportField::Attachment: return attachment_->hwnd();
    case ReportField::None: break;
    }
    return nullptr;
}

// These accessors need a successful CreateReportForm, because the control pointers are null before
// it.
HWND Tfrm_MailAppInfo::SendButton() const { return send_->hwnd(); }
HWND Tfrm_MailAppInfo::PanelButton() const { return panelButton_->hwnd(); }
std::wstring Tfrm_MailAppInfo::StatusText() const { return status_->Text(); }
bool Tfrm_MailAppInfo::PanelVisible() const { return panel_->Visible(); }
bool Tfrm_MailAppInfo::OutlookLinkEnabled() const { return outlook_->Enabled(); }
int Tfrm_MailAppInfo::GaugePosition() const { return gauge_->Progress(); }

// Starts at most one send per form: thread_ remains set after the result, so later calls return at
// once.
void Tfrm_MailAppInfo::PressSend() {
    if (thread_) return;
    const ReportFields fields = Fields();
    // A refused field ends the call before anything is changed, so remembered_ keeps its earlier
    // values and the user can correct the field and press Send again.
    if (const ReportCheck check = CheckReportFields(fields); !check) {
        HWND field = FieldWindow(check.field);
        RECT at{};
        GetWindowRect(field, &at);
        skin::ShowBalloonHint({at.left - 5, at.top + 15}, L"Warm Prompt", check.text, nullptr, {}, 10, check.height,
                              check.width, skin::kArrowBelowLeft);
        // Selects the whole text, so that typing replaces the refused value.
        SendMessageW(field, EM_SETSEL, 0, -1);
        SetFocus(field);
        return;
    }
    remembered_ = fields;
    // Done while the fields are still showing, before they are hidden below.
    PaintTranslucentBackdrop(backdrop_, panel_->hwnd(), 18, 15987699);
    statusColor_ = RGB(0, 0, 0);
    status_->SetText(L"Sending...");
    panelButton_->SetCaption(L"Abort");
    outlook_->Enable(false);
    gauge_->Show();
    gauge_->SetProgress(0);
    // The panel covers the form for good: the form closes after the result.
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (child != panel_->hwnd()) ShowWindow(child, SW_HIDE);
    panel_->Show();
    // Greys the system menu's Close to match the WM_CLOSE handler, which ignores closing during a
    // send. StopAnimation enables it again.
    EnableMenuItem(GetSystemMenu(hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // The gauge shows activity, not real progress. It goes 0, 5, up to 100, and then (100 + 5) %
    // 105 brings it back to 0: 21 steps of half a second, about 10.5 seconds a round.
    SetTimer(kAnimationTimer, 500, [this] { gauge_->SetProgress((gauge_->Progress() + 5) % 105); });
    finished_ = false;
    // A login given in the options wins; the stored one is loaded only without it.
    const SmtpCredentials login = options_.login ? *options_.login : LoadMailCredentials();
    // The callback captures the window handle and not the form, so it touches no members and hands
    // the result over only through the message queue.
    HWND self = hwnd();
    thread_ = std::make_unique<TSendThread>(fields, options_.settings, login, [self](const ReportSendResult& r) {
        auto* text = new std::wstring(r.text);
        // A posted string belongs to the receiver. If posting fails nobody will receive it, so it
        // is freed here.
        if (!PostMessageW(self, kSendResultMessage, 0, reinterpret_cast<LPARAM>(text))) delete text;
    });
}

// Undoes what PressSend set up for the wait. The panel stays visible, and the redraw replaces the
// released backdrop with the plain colour.
void Tfrm_MailAppInfo::StopAnimation() {
    KillTimer(kAnimationTimer);
    gauge_->Hide();
    backdrop_.reset();
    panel_->Invalidate(true);
    EnableMenuItem(GetSystemMenu(hwnd(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
}

// Ends the sending stage for both the posted result and an abort. Exactly "OK" means sent; any
// other text is shown as the reason for the failure.
void Tfrm_MailAppInfo::ShowResult(const std::wstring& text) {
    // Lets WM_CLOSE through again and turns the panel button from aborting into closing.
    finished_ = true;
    StopAnimation();
    if (text == L"OK") {
        sent_ = true;
        statusColor_ = kSentGreen;
        status_->SetText(L"Delivery Status: Mail Was Sent Successfully!");
        panelButton_->SetCaption(L"Done");
    } else {
        statusColor_ = kUnsentRed;
        status_->SetText(L"Delivery Status: Mail did not Send - " + text);
        panelButton_->SetCaption(L"Close");
        outlook_->Enable(true);
    }
    status_->Invalidate(true);
}

// Serves the panel button in all stages: it does nothing before a send, aborts during one and
// closes the form afterwards.
void Tfrm_MailAppInfo::PressAbort() {
    if (!thread_) return;
    if (!finished_) {
        panelButton_->SetCaption(L"Aborting...");
        // Gives the new caption a chance to be drawn before Abort blocks this thread.
        ui::PumpMessages();
        thread_->Abort();   // closes the connection and joins; the result message follows
        MSG result;
        // Takes the queued result directly, so the window's handler does not see it and the string
        // is freed here. A mail that got through just before the abort still shows as sent,
        // because its text is "OK".
        if (PeekMessageW(&result, hwnd(), kSendResultMessage, kSendResultMessage, PM_REMOVE)) {
            std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(result.lParam));
            ShowResult(text ? *text : std::wstring(L"aborted"));
        } else {
            ShowResult(L"aborted");
        }
        return;
    }
    EndModal(sent_ ? ui::kModalOk : ui::kModalCancel);
}

// On a failed creation fields stays untouched. Otherwise it is overwritten even after a cancel,
// with the values remembered by the form.
bool ShowReportForm(HWND owner, ReportFields& fields, const ReportFormOptions& options) {
    Tfrm_MailAppInfo form;
    if (!form.CreateReportForm(owner, fields, options)) return false;
    form.CenterOn(owner);
    form.ShowModal(owner);
    fields = form.SentFields();
    return form.Sent();
}

}  // namespace kestrel::details
