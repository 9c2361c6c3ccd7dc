#pragma once
// The standard uninstall runner: starts a program's own uninstall command and
// waits for the whole uninstaller, not only the process it started. Real
// uninstallers copy themselves to %TEMP% and relaunch (an NSIS uninstaller's
// first process ends after ~0.1 s while its copy works on), so the wait covers
// every process of a job object the uninstaller was started in; where no job can
// be used, it follows the descendants by parent id and creation time.
//
// No window code: the host's questions and its message pump come in as
// callbacks (the window's pump dispatches messages, the console's does nothing).
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "inventory/inventory.h"

namespace kestrel::inventory {

// Why an uninstaller did not start. Only FileMissing means "it may already be
// gone"; the others keep the registration (the system's error text is shown).
enum class StartFailure { None, EmptyCommand, FileMissing, IsFolder, AccessDenied, ElevationRequired, BadCommand };

enum class WaitOutcome {
    StartFailed,   // nothing ran
    Finished,      // every process of the uninstall has ended
    Stopped,       // the stop flag was set ("Stop waiting", Abort, the window closing)
    TimedOut       // the time limit passed; the uninstaller runs on
};

enum class TrackingMode { Job, Descendants };

// One process that belonged to the uninstall.
struct WaitedProcess {
    DWORD ProcessId = 0;
    DWORD ParentId = 0;
    std::wstring ImagePath;     // full path when it could be read, else the image name or ""
    bool Counted = true;        // false: a desktop shell or browser the wait ignores
    double StartSeconds = 0;    // from the start of the run
    double EndSeconds = -1;     // from the start of the run; -1 while it still runs
    DWORD ExitCode = STILL_ACTIVE;
};

struct UninstallRunOptions {
    std::wstring CommandLine;           // as it will run (ExpandCommand already applied)
    bool Hidden = false;                // only quiet runs start hidden
    DWORD TimeoutMs = INFINITE;         // INFINITE: no limit
    const StopFlag* Stop = nullptr;     // set: stop waiting (the uninstaller is never ended)
    std::function<void()> OnWait;       // called about every PollMs while waiting
    DWORD PollMs = 50;
    bool UseJob = true;                 // false: follow descendants (as when no job can be used)
};

struct UninstallRunResult {
    WaitOutcome Outcome = WaitOutcome::StartFailed;
    StartFailure Failure = StartFailure::None;
    DWORD Error = ERROR_SUCCESS;        // the start's Win32 error
    std::wstring ErrorText;             // the system's text for Error (or ours for an empty command)
    TrackingMode Mode = TrackingMode::Job;
    DWORD ProcessId = 0;                // the started process
    std::optional<DWORD> ExitCode;      // the started process's, once it has ended
    double WaitedSeconds = 0;
    std::vector<WaitedProcess> Processes;   // in the order they were seen, the started one first
};

// Starts the command suspended (inside a job unless none can be used), resumes it
// and waits until no process of the uninstall is left, the stop flag is set or
// the time limit passes. Errors are values; nothing here throws.
UninstallRunResult RunUninstaller(const UninstallRunOptions& options);

// Processes whose presence in the job does not keep the wait going: the desktop
// shell (Wine may pull "explorer.exe /desktop" into a job) and web browsers an
// uninstaller opens at its end. Decided by the image's file name.
bool IsIgnoredByWait(const std::wstring& imagePath);

// %VAR% references expanded (unknown ones stay as written).
std::wstring ExpandCommand(const std::wstring& command);

// The command a record registered, read again from its first location in its own
// root and view: "UninstallString", or for quiet runs "QuietUninstallString" and,
// for an Installer product without one, "<systemDir>\msiexec.exe /x {code} /qn
// /norestart". Expanded. Empty: nothing to run (a quiet run is then refused).
std::wstring UninstallCommandOf(const tAG_UnInstData& record, bool quiet, const std::wstring& systemDir = {});

// The key of the record's first location still exists (its own root and view).
// A record without locations has no registration to check: false.
bool RegistrationExists(const tAG_UnInstData& record);

// Exit codes of a successful uninstall: 0, 3010 (reboot required), 1641 (reboot started).
bool IsSuccessExitCode(DWORD code) noexcept;
bool IsRebootExitCode(DWORD code) noexcept;

// ---------------------------------------------------------------- the window's command

// The texts of the Normal Uninstall questions.
std::wstring StartNoticeText(const std::wstring& displayName);          // caption "Notice"
std::wstring MissingUninstallerText(const std::wstring& displayName);   // caption "Notice", Yes/No
std::wstring TryCompleteUninstallCaption();
std::wstring TryCompleteUninstallText();

// What the host answers and does; every member may be empty (empty question: no).
struct UninstallHost {
    std::function<bool(const std::wstring& text)> ConfirmStart;             // OK: go on
    std::function<void()> OnWait;                                           // pump while waiting
    std::function<bool()> AdvancedWindowOpen;                               // checked after the wait
    std::function<bool(const std::wstring& text)> AskDeleteEntry;           // Yes: delete the registration
    std::function<void()> DeleteEntry;                                      // removes it (with its backup)
    std::function<void(const std::wstring& text)> ShowStartError;           // any other start failure
    std::function<bool(const std::wstring& caption, const std::wstring& text)> AskCompleteUninstall;   // OK
};

struct NormalUninstallResult {
    bool Refresh = false;               // the host should rebuild its list
    bool OpenAdvanced = false;          // hand AdvancedTarget to the advanced uninstaller
    std::wstring AdvancedTarget;        // the uninstaller's file, "" when none was located
    UninstallRunResult Run;
};

// The "Normal Uninstall" command on one record. The record is taken by shared
// pointer so that it outlives a refresh of the host's list during the wait.
NormalUninstallResult RunNormalUninstall(std::shared_ptr<const tAG_UnInstData> record, const UninstallHost& host,
                                         const StopFlag* stop);

}  // namespace kestrel::inventory
