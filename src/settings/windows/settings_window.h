#pragma once
// The settings window Tfrm_OUSettings: the general settings of "Set.ini" and
// the autostart value on two pages, and the button that starts Uplift.exe.
// Also the automatic update check the main program makes at start.
#include <windows.h>

#include <functional>
#include <string>

#include "core/settings.h"
#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "ui/controls.h"

namespace kestrel {

inline constexpr const wchar_t* kSettingsCaption = L"Kestrel Uninstaller Settings";
inline constexpr const wchar_t* kSettingsHeading = L"Personal settings for kestrel uninstaller.";
inline constexpr const wchar_t* kSettingsClass = L"Tfrm_OUSettings";

// Starts a program: full path, parameters, folder, and whether to ask for
// elevation ("runas"). True when it started.
using ProgramStarter = std::function<bool(const std::wstring& program, const std::wstring& parameters,
                                          const std::wstring& folder, bool elevated)>;
// The shell's start (ShellExecuteExW with "open" or "runas", a normal window).
bool ShellStartProgram(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                       bool elevated);

struct SettingsWindowOptions {
    SettingsLocation where = SettingsLocation::Default();
    std::wstring programFolder;              // where Uplift.exe lives; empty: this program's folder
    std::wstring productName;                // empty: the active identity's
    ProgramStarter startProgram = ShellStartProgram;
    // Shows the one message of a failed save; default: the skinned message box.
    std::function<void(const std::wstring& text)> showMessage;
};

// A folder this process can create files in (Uplift must write there).
bool FolderWritable(const std::wstring& folder);

// Starts Uplift.exe from the program folder by its full path (never by bare
// name: the current folder may hold another), elevated when the folder is not
// writable. extraParameters follow " /ProgramName=NAME".
bool StartUplift(const std::wstring& programFolder, const std::wstring& productName, const ProgramStarter& start,
                 const std::wstring& extraParameters = {});

class Tfrm_OUSettings : public skin::TForm {
public:
    bool CreateSettings(HWND owner, const SettingsWindowOptions& options);
    // Loads Set.ini and the Run key into the controls (what opening does).
    void LoadControls();
    // "&Ok": the controls into the settings and the save; false (and the
    // window stays open) when the save failed.
    bool PressOk();
    void PressCheckForUpdate();

    skin::TSkinPageControl& Pages() { return *pages_; }
    ui::ComboBox& DisplayMode() { return *displayMode_; }
    ui::ComboBox& Theme() { return *theme_; }
    ui::CheckBox& Autostart() { return *autostart_; }
    ui::CheckBox& AutoCheck() { return *autoCheck_; }
    ui::CheckBox& PlaySound() { return *playSound_; }
    HWND OkButton() const { return ok_->hwnd(); }
    HWND CancelButton() const { return cancel_->hwnd(); }
    HWND CheckButton() const { return check_->hwnd(); }

private:
    SettingsWindowOptions options_;
    AppSettings loaded_;
    skin::TSkinPageControl* pages_ = nullptr;
    ui::ComboBox* displayMode_ = nullptr;
    ui::ComboBox* theme_ = nullptr;
    ui::CheckBox* autostart_ = nullptr;
    ui::CheckBox* autoCheck_ = nullptr;
    ui::CheckBox* playSound_ = nullptr;
    ui::Button* check_ = nullptr;
    ui::Button* ok_ = nullptr;
    ui::Button* cancel_ = nullptr;
};

// Shows the settings window modally over owner; true when it closed with
// "&Ok" (the settings were saved: the main window applies the display mode
// and rebuilds its list).
bool ShowSettings(HWND owner, const SettingsWindowOptions& options = {});

// "AutoChkUpdate": at most one quiet check a day. When the setting is on and
// no check was made today (key "LastUpdateCheck" of "General" in Set.ini),
// records today and starts Uplift with "/Quiet" (it shows itself only when
// updates exist). True when Uplift was started.
bool StartAutomaticUpdateCheck(const SettingsWindowOptions& options = {});

}  // namespace kestrel
