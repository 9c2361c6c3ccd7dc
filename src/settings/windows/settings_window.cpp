/*
 * Runs a modal settings dialog and starts a separate updater program. ShowSettings builds the
 * window through CreateSettings, which ends by calling LoadControls to copy the stored settings
 * into the controls; PressOk copies them back over the loaded set and saves it. The loaded set is
 * kept between the two, so values the controls can't express survive a save. The check button and
 * the once-a-day automatic check both go through StartUplift, which probes the program folder to
 * decide on elevation and then calls the starter function held in the options.
 */
#include "settings/windows/settings_window.h"

#include <shellapi.h>

#include <cmath>
#include <memory>

#include "core/identity.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "skin/message_box.h"

namespace kestrel {

namespace {

constexpr COLORREF kFormColor = RGB(0xF4, 0xF8, 0xFD);
// The position in this array is the number stored in OuRmDispMode, so reordering the entries would
// change what saved settings mean. LoadControls repeats the count as 4.
const wchar_t* const kDisplayModes[] = {L"Titles", L"Icons", L"List", L"Details"};

// The result ends in a backslash in both cases, so a file name can be appended directly.
std::wstring ProgramFolderOf(const SettingsWindowOptions& o) {
    return IncludeTrailingBackslash(o.programFolder.empty() ? ExeDirectory() : o.programFolder);
}
std::wstring ProductNameOf(const SettingsWindowOptions& o) {
    return o.productName.empty() ? ActiveIdentity().ProductName : o.productName;
}

// Labels and check boxes take the colour of what they sit on, not the
// system's button face.
void PaintChildrenOn(HWND parent, COLORREF color) {
    // The control colour messages go to a control's parent, so the handlers sit on the parent and
    // each page needs its own call. A handle with no ui::Window behind it is left unpainted.
    ui::Window* window = ui::Window::FromHandle(parent);
    if (!window) return;
    // Windows doesn't free a brush returned from these messages, and it must outlive every
    // repaint. Both handlers share ownership, so it is deleted when the last of them goes.
    auto brush = std::make_shared<UniqueGdiObject>(CreateSolidBrush(color));
    auto handler = [brush, color](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), color);
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(brush->get());
    };
    window->On(WM_CTLCOLORSTATIC, handler);
    window->On(WM_CTLCOLORBTN, handler);
}

}  // namespace

bool ShellStartProgram(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                       bool elevated) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Makes the call finish its work before returning, which matters if the calling thread ends
    // soon afterwards or runs no message loop.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = elevated ? L"runas" : L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    // FALSE also covers a user who declines the elevation prompt.
    return ShellExecuteExW(&info) != FALSE;
}

// Tests by really creating a file, so permissions, read-only media and a missing folder all count.
// The process id keeps two running instances from colliding on the name. CREATE_NEW refuses an
// existing file, so a leftover of the same name gives false. The probe disappears when the handle
// closes on return.
bool FolderWritable(const std::wstring& folder) {
    std::wstring probe = IncludeTrailingBackslash(folder) + L"~write-test-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    UniqueFile file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.valid();
}

bool StartUplift(const std::wstring& programFolder, const std::wstring& productName, const ProgramStarter& start,
                 const std::wstring& extraParameters) {
    std::wstring folder = IncludeTrailingBackslash(programFolder);
    // Extra parameters must bring their own leading space: product "Demo" with L" /Quiet" gives "
    // /ProgramName=Demo /Quiet".
    std::wstring parameters = L" /ProgramName=" + productName + extraParameters;
    // An empty starter gives false before the folder is probed.
    return start && start(folder + L"Uplift.exe", parameters, folder, !FolderWritable(folder));
}

// Creates the form, then the controls, and fills them last, because LoadControls dereferences the
// control pointers set here. The same holds for PressOk and the accessors, so they need a
// successful call first. False means the form itself couldn't be created.
bool Tfrm_OUSettings::CreateSettings(HWND owner, const SettingsWindowOptions& options) {
    ui::InitCommonControlsOnce();
    options_ = options;
    skin::SkinFormParams params;
    params.caption = kSettingsCaption;
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsDialog;
    params.borderIcons = {true, false, false};
    params.color = kFormColor;
    params.width = 430;
    params.height = 330;
    params.className = kSettingsClass;
    if (!CreateSkinned(params)) return false;
    const RECT client = ClientRect();
    const int cw = client.right, ch = client.bottom;

    auto& heading = Add<ui::Label>();
    heading.Create(hwnd(), kSettingsHeading, {14, 10, cw - 28, 18});
    heading.SetFont(ui::DefaultFont());
    pages_ = &Add<skin::TSkinPageControl>();
    // Leaves 48 pixels at the bottom for the buttons, which start at ch - 38, 10 pixels below the
    // pages.
    pages_->Create(hwnd(), 10, 34, cw - 20, ch - 34 - 48);
    pages_->SetFont(ui::DefaultFont(), false);
    HWND general = pages_->AddPage(L"General Settings");
    HWND preferences = pages_->AddPage(L"Preferences");
    PaintChildrenOn(hwnd(), kFormColor);
    for (HWND page : {general, preferences}) PaintChildrenOn(page, kFormColor);   // pages take the form's colour

    auto label = [this](HWND parent, const wchar_t* text, ui::Placement at) {
        auto& l = Add<ui::Label>();
        l.Create(parent, text, at);
        l.SetFont(ui::DefaultFont());
    };
    auto check = [this](HWND parent, const wchar_t* text, ui::Placement at) {
        auto& c = Add<ui::CheckBox>();
        c.Create(parent, text, at);
        c.SetFont(ui::DefaultFont());
        return &c;
    };
    label(general, L"List display mode in osprey uninstaller tab", {14, 16, 260, 18});
    displayMode_ = &Add<ui::ComboBox>();
    displayMode_->Create(general, {14, 36, 180, 24});
    displayMode_->SetFont(ui::DefaultFont());
    for (const wchar_t* mode : kDisplayModes) displayMode_->AddItem(mode);
    autostart_ = check(general, L"Start automatically with Windows", {14, 74, 300, 20});
    autoCheck_ = check(general, L"Check for updates automatically", {14, 100, 300, 20});
    check_ = &Add<ui::Button>();
    check_->Create(general, L"Check for update", {14, 134, 130, 26});
    check_->SetFont(ui::DefaultFont());
    check_->OnClick = [this] { PressCheckForUpdate(); };

    label(preferences, L"Favourite themes", {14, 16, 260, 18});
    theme_ = &Add<ui::ComboBox>();
    theme_->Create(preferences, {14, 36, 180, 24});
    theme_->SetFont(ui::DefaultFont());
    theme_->AddItem(L"Default theme");
    playSound_ = check(preferences, L"Plays sound while clicking on mainmenu item", {14, 74, 320, 20});

    ok_ = &Add<ui::Button>();
    // Laid out from the right edge: Ok spans cw - 190 to cw - 106, then an 8 pixel gap, then
    // Cancel from cw - 98 to cw - 14.
    ok_->Create(hwnd(), L"&Ok", {cw - 190, ch - 38, 84, 28}, IDOK, BS_DEFPUSHBUTTON);
    ok_->SetFont(ui::DefaultFont());
    ok_->OnClick = [this] {
        // A failed save leaves the dialog open with the user's choices still in the controls.
        if (PressOk()) EndModal(ui::kModalOk);
    };
    cancel_ = &Add<ui::Button>();
    cancel_->Create(hwnd(), L"&Cancel", {cw - 98, ch - 38, 84, 28}, IDCANCEL);
    cancel_->SetFont(ui::DefaultFont());
    cancel_->OnClick = [this] { EndModal(ui::kModalCancel); };
    SetDefaultButton(ok_->hwnd());
    SetCancelResult(ui::kModalCancel);

    LoadControls();
    pages_->SetActivePage(0);
    CenterOn(owner);
    return true;
}

void Tfrm_OUSettings::LoadControls() {
    loaded_ = LoadGeneralSettings(options_.where);
    int mode = loaded_.OuRmDispMode;
    // A stored number outside the list selects nothing instead of a wrong entry. With 7 stored,
    // the index is -1, PressOk skips the field, and 7 is written back unchanged.
    displayMode_->SetSelectedIndex(mode >= 0 && mode < 4 ? mode : -1);
    autostart_->SetChecked(loaded_.Autostart);
    autoCheck_->SetChecked(loaded_.AutoChkUpdate);
    // The list holds one theme, so another stored number shows as no selection and is likewise
    // kept on save.
    theme_->SetSelectedIndex(loaded_.Themes == 0 ? 0 : -1);
    playSound_->SetChecked(loaded_.PlaySound);
}

bool Tfrm_OUSettings::PressOk() {
    AppSettings s = loaded_;   // the keys this window does not show keep their values
    if (displayMode_->SelectedIndex() >= 0) s.OuRmDispMode = displayMode_->SelectedIndex();
    if (theme_->SelectedIndex() >= 0) s.Themes = theme_->SelectedIndex();
    s.Autostart = autostart_->Checked();
    s.AutoChkUpdate = autoCheck_->Checked();
    s.PlaySound = playSound_->Checked();
    // loaded_ isn't updated after a save; a later PressOk without a new LoadControls still starts
    // from the values loaded earlier.
    if (SaveGeneralSettings(s, options_.where)) return true;
    std::wstring text = L"The settings could not be saved to " + options_.where.iniFile +
                        L".\r\nThe folder may be read-only for this user.";
    if (options_.showMessage) options_.showMessage(text);
    else skin::ShowSkinnedMessage(text, ActiveIdentity().ProductName, skin::kMsgSetOk);
    return false;
}

void Tfrm_OUSettings::PressCheckForUpdate() {
    // Uses the options captured at creation, not unsaved edits in the controls, and drops the
    // result, so a failed start shows nothing here.
    StartUplift(ProgramFolderOf(options_), ProductNameOf(options_), options_.startProgram);
}

bool ShowSettings(HWND owner, const SettingsWindowOptions& options) {
    Tfrm_OUSettings window;
    if (!window.CreateSettings(owner, options)) return false;
    return window.ShowModal(owner) == ui::kModalOk;
}

bool StartAutomaticUpdateCheck(const SettingsWindowOptions& options) {
    AppSettings s = LoadGeneralSettings(options.where);
    if (!s.AutoChkUpdate) return false;
    // Whole parts are compared, so the limit is per calendar day, not per 24 hours: a last check
    // at 100.9 allows a new one at 101.1. A missing key reads as 0 and lets the first check
    // through.
    double today = std::floor(DateTimeNow());
    double last = ini::ReadFloat(options.where.iniFile, L"General", L"LastUpdateCheck", 0);
    if (std::floor(last) >= today) return false;
    // Recorded before the start, so an updater that fails to start isn't tried again until the
    // next day.
    ini::WriteFloat(options.where.iniFile, L"General", L"LastUpdateCheck", DateTimeNow());
    return StartUplift(ProgramFolderOf(options), ProductNameOf(options), options.startProgram, L" /Quiet");
}

}  // namespace kestrel
