// The main window's commands that open the program windows: "Properties" (the
// details window, which follows the selection while open), "Search" (also F3
// and Ctrl+F), "Fix Problems", and "Special Uninstall" with its 36-hour
// waiting period counted down on the button.
#include "core/windows/main_window.h"
#include "settings/windows/settings_window.h"

#include <commctrl.h>

#include "core/windows/main_window_model.h"
#include "details/report_mail.h"
#include "details/windows/details_window.h"
#include "details/windows/fixer_window.h"
#include "details/windows/report_form.h"
#include "details/windows/search_window.h"
#include "skin/flat_button.h"
#include "skin/message_box.h"

namespace kestrel {

namespace {

// SetTimer and KillTimer in ShowSpecialUninstallStatus both name the timer by this id, so it must
// differ from the id of any other timer on the same window.
constexpr UINT_PTR kWaitStatusTimer = 2;   // tmr_WaitStatus

constexpr const wchar_t* kSpecialCaption = L"Special Uninstall";
constexpr const wchar_t* kAssistanceCaption = L"In Assistance...";
constexpr const wchar_t* kSolvedLine = L"Problems Solved";

constexpr const wchar_t* kIdleHint =
    L"If you can not remove a program completely by kestrel Uninstaller or other\r\n"
    L"uninstall tools as you requested, sending us the details of the program.\r\n"
    L"We guarantee that you can expect to get our solutions within 36 hours.";
constexpr const wchar_t* kSolvedHint =
    L"Your last sent problem has been solved & your program has been removed.\r\n"
    L"If you still have other problems on removing a stubborn program that can\r\n"
    L"not be removed by kestrel uninstaller or other uninstall tools as you requested,\r\n"
    L"sending us the details of the program.";
// Ends in two line breaks so that a blank line separates it from the program name, send time and
// problem text that ShowSpecialUninstallStatus appends.
constexpr const wchar_t* kWaitingHint =
    L"You have sent out your problems to us and we've been working on that\r\n"
    L"for you, you can expect to get an effective solution from us to fully\r\n"
    L"remove your program as you requested within 36 hours since you sent\r\n"
    L"out the details(you can click on the button again for further options): \r\n\r\n";
constexpr const wchar_t* kRemovedQuestion =
    L"We are working on your last sent problem for full program removal,\r\n"
    L"but if you have successfully removed your program, click on \"YES\"\r\n"
    L"to cancel && stop the supports. If you wish to resend details of\r\n"
    L"your problems to us, click on \"NO\" and we may rework on that.";

// The send time as the system writes a date and time for the user.
std::wstring FormatSendTime(DateTime value) {
    const SYSTEMTIME st = SystemTimeFromDateTime(value);
    // Both buffers start zeroed, so a formatting call that fails leaves an empty string and the
    // result just lacks that part.
    wchar_t date[128] = {}, time[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128);
    return std::wstring(date) + L" " + time;
}

// Seeds the report form with the last answers, so a resend starts from them. The attachment comes
// in separately because it is kept in the window and not in the saved state.
details::ReportFields FieldsFromState(const SpecialUninstallState& state, const std::wstring& attachment) {
    details::ReportFields fields;
    fields.UserName = state.UserName;
    fields.Email = state.Email;
    fields.ProgramName = state.ProgramName;
    fields.Version = state.ProgramVersion;
    fields.OS = state.OSInfo;
    fields.Detail = state.ProblemText;
    fields.Attachment = attachment;
    return fields;
}

// The way back from FieldsFromState, without the attachment. Status and LastSendTime are left
// alone, so copying the answers neither starts nor ends a waiting period.
void CopyFieldsToState(const details::ReportFields& fields, SpecialUninstallState& state) {
    state.ProgramName = fields.ProgramName;
    state.ProblemText = fields.Detail;
    state.Email = fields.Email;
    state.UserName = fields.UserName;
    state.ProgramVersion = fields.Version;
    state.OSInfo = fields.OS;
}

}  // namespace

// ------------------------------------------------------------------ details and search

void Tfrm_KestrelUninstaller::ShowProperties() {
    details::ShowProgramDetails(hwnd(), SelectedProgram());
}

void Tfrm_KestrelUninstaller::OpenSearch() {
    // Passes the address of the inventory's own list, not a copy, so inventory_ has to stay alive
    // for as long as the search window uses it.
    details::OpenProgramSearch(&inventory_.List(), hwnd());
}

void Tfrm_KestrelUninstaller::CloseCommandWindows() {
    // Both windows are owned by this one and must not outlive it.
    details::CloseProgramDetails();
    details::CloseProgramSearch();
}

// ------------------------------------------------------------------ fixer

void Tfrm_KestrelUninstaller::FixProblems() {
    details::FixerOptions options;
    options.sources = options_.sources;
    options.backupDir = options_.backupFolder;   // empty: the product's folder
    // A true result rebuilds the list from a new inventory; otherwise the current rows and
    // selection stay as they are.
    if (details::ShowFixer(hwnd(), options)) RefreshList(true);
}

// ------------------------------------------------------------------ special uninstall

std::wstring Tfrm_KestrelUninstaller::SpecialUninstallSecondLine() const {
    return specialButton_ ? specialButton_->SecondLine() : std::wstring();
}

// The tooltip control finds the entry by the pair of owner window and uId, so the button must have
// been registered with its handle as uId under this window. The message only reads the text, which
// is why the const_cast is acceptable.
void Tfrm_KestrelUninstaller::SetButtonHint(HWND button, const std::wstring& text) {
    if (!tooltip_ || !button) return;
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.hwnd = hwnd();
    info.uId = reinterpret_cast<UINT_PTR>(button);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

// Switches the button between waiting and idle. It changes only the display and the timer; callers
// set special_ and problemSolved_ first, because the texts are built from them.
void Tfrm_KestrelUninstaller::ShowSpecialUninstallStatus(bool status) {
    if (!specialButton_) return;
    if (status) {
        specialHint_ = std::wstring(kWaitingHint) + L"Program To Be Removed: " + special_.ProgramName + L"\r\n" +
                       L"Submitted Time: " + FormatSendTime(special_.LastSendTime) + L"\r\n" +
                       L"Problem Description: " + special_.ProblemText;
        // The timer is started before the immediate tick on purpose. If that tick finds the period
        // already over, it calls back here with false and kills the timer; in the reverse order
        // the timer would be started after that and keep running.
        SetTimer(kWaitStatusTimer, 1000, [this] { WaitStatusTick(); });
        // The countdown shows at once, not a second later.
        WaitStatusTick();
    } else {
        KillTimer(kWaitStatusTimer);
        specialButton_->SetCaption(kSpecialCaption);
        // No countdown left over from the period that just ended.
        specialButton_->SetSecondLine(problemSolved_ ? kSolvedLine : L"");
        specialHint_ = problemSolved_ ? kSolvedHint : kIdleHint;
    }
    // When the tick above ended the period, the nested call has already replaced specialHint_, so
    // this sends the idle or solved text again and not the waiting one.
    SetButtonHint(specialButton_->hwnd(), specialHint_);
}

void Tfrm_KestrelUninstaller::WaitStatusTick() {
    if (!special_.Status || !specialButton_) return;
    if (std::optional<std::wstring> left = details::WaitCountdown(special_.LastSendTime, DateTimeNow())) {
        specialButton_->SetCaption(kAssistanceCaption);
        specialButton_->SetSecondLine(*left);
        return;
    }
    // The period is over, or the clock was set back before the send time.
    special_.Status = false;
    // The state is cleared before the button is redrawn and saved, so the file records the ended
    // period and not the old send time.
    special_.LastSendTime = 0;
    ShowSpecialUninstallStatus(false);
    SaveSpecialState();
}

// Only special_ is written; problemSolved_ and reportAttachment_ are not passed on and so last no
// longer than the window.
void Tfrm_KestrelUninstaller::SaveSpecialState() {
    SaveSpecialUninstallState(special_, options_.specialUninstallIni);
}

// During a waiting period the user is asked first: Yes ends the wait, No goes on to the form with
// the earlier answers, and anything else changes nothing. Outside a waiting period the form opens
// directly.
void Tfrm_KestrelUninstaller::SpecialUninstall() {
    if (special_.Status) {
        // The message box shows its text as is; the stored "&&" is one "&" on screen.
        const int answer =
            skin::ShowSkinnedMessage(LabelText(kRemovedQuestion), L"Confirm program Removed", skin::kMsgSetYesNoCancel);
        if (answer == skin::kResultYes) {
            // Must be set before ShowSpecialUninstallStatus(false), which picks the solved line
            // and hint by it.
            problemSolved_ = true;
            special_.LastSendTime = 0;
            special_.Status = false;
            SaveSpecialState();
            ShowSpecialUninstallStatus(false);
            return;
        }
        if (answer != skin::kResultNo) return;   // Cancel, or the box closed
    }
    details::ReportFields fields = FieldsFromState(special_, reportAttachment_);
    details::ReportFormOptions report;
    if (options_.reportMail) report.settings = *options_.reportMail;
    const bool sent = details::ShowReportForm(hwnd(), fields, report);
    // The form edits fields in place, and they are copied back even when nothing was sent, so a
    // draft is there the next time.
    CopyFieldsToState(fields, special_);
    reportAttachment_ = fields.Attachment;
    if (sent) {
        // Sending again restarts the countdown from now. If the form is left unsent, neither the
        // send time nor the status is touched here.
        special_.LastSendTime = DateTimeNow();
        special_.Status = true;
    }
    SaveSpecialState();
    ShowSpecialUninstallStatus(special_.Status);
}

void Tfrm_KestrelUninstaller::OpenSettings() {
    SettingsWindowOptions options;
    // The window gets the same location that is read again below, so the display mode applied is
    // the one just stored.
    options.where = options_.settings;
    if (!ShowSettings(hwnd(), options)) return;
    // Saved: the display mode as stored, and the list rebuilt.
    SetDisplayMode(LoadGeneralSettings(options_.settings).OuRmDispMode);
}

}  // namespace kestrel
