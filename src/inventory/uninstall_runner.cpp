// The standard uninstall runner (see uninstall_runner.h).
#include "inventory/uninstall_runner.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/identity.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel::inventory {

namespace {

// Not in every header set: "The requested operation requires elevation."
constexpr DWORD kErrorElevationRequired = 740;

double FileTimeSeconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

double NowFileSeconds() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeSeconds(now);
}

std::wstring SystemErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? Trim(std::wstring(buffer, n)) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) text = L"Error " + std::to_wstring(error);
    return text;
}

// The parent's id through the native query (the documented calls give it only
// through a full snapshot); 0 when it cannot be read.
DWORD ParentProcessId(HANDLE process) {
    using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query || !process) return 0;
    PROCESS_BASIC_INFORMATION info{};
    if (query(process, ProcessBasicInformation, &info, sizeof info, nullptr) != 0) return 0;
    return static_cast<DWORD>(info.InheritedFromUniqueProcessId);
}

// What the wait knows of one process; the handle keeps its id from being reused.
struct Tracked {
    WaitedProcess info;
    UniqueKernelHandle handle;
    double createdAbsolute = 0;   // creation time, seconds of the system clock
};

class ProcessTracker {
public:
    explicit ProcessTracker(double runStart) : runStart_(runStart) {}

    bool Knows(DWORD pid) const { return index_.count(pid) != 0; }

    // Opens and describes a process once; later calls for the same id do nothing.
    void Discover(DWORD pid, HANDLE owned = nullptr, DWORD parentHint = 0) {
        if (pid == 0 || Knows(pid)) return;
        Tracked t;
        t.info.ProcessId = pid;
        if (owned) {
            HANDLE copy = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), owned, ::GetCurrentProcess(), &copy,
                                  PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, 0))
                t.handle.reset(copy);
        } else {
            t.handle.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
        }
        if (t.handle) {
            ReadImagePath(t);
            FILETIME created, exited, kernel, user;
            if (::GetProcessTimes(t.handle.get(), &created, &exited, &kernel, &user)) {
                t.createdAbsolute = FileTimeSeconds(created);
                t.info.StartSeconds = std::max(0.0, t.createdAbsolute - runStart_);
            }
            t.info.ParentId = ParentProcessId(t.handle.get());
        }
        if (!t.info.ParentId) t.info.ParentId = parentHint;
        t.info.Counted = !IsIgnoredByWait(t.info.ImagePath);
        index_[pid] = processes_.size();
        processes_.push_back(std::move(t));
    }

    // A process announced by the job may not have mapped its image yet (Wine
    // names it a moment later): asked again while it runs.
    static void ReadImagePath(Tracked& t) {
        wchar_t path[MAX_PATH * 4];
        DWORD size = static_cast<DWORD>(std::size(path));
        if (::QueryFullProcessImageNameW(t.handle.get(), 0, path, &size)) {
            t.info.ImagePath.assign(path, size);
            t.info.Counted = !IsIgnoredByWait(t.info.ImagePath);
        }
    }

    // A snapshot's image name where the process could not be opened.
    void NameIfUnknown(DWORD pid, const wchar_t* exeName) {
        auto it = index_.find(pid);
        if (it == index_.end()) return;
        Tracked& t = processes_[it->second];
        if (t.info.ImagePath.empty() && exeName && *exeName) {
            t.info.ImagePath = exeName;
            t.info.Counted = !IsIgnoredByWait(t.info.ImagePath);
        }
    }

    // Updates the end of every process that has ended; true when a counted one
    // still runs. A process without a handle counts as running while `listed`
    // (the job's own list) says so, else as ended.
    bool AnyCountedRunning(const std::vector<DWORD>* listed) {
        bool running = false;
        for (auto& t : processes_) {
            if (t.info.EndSeconds >= 0) continue;
            bool alive;
            if (t.handle) {
                if (t.info.ImagePath.empty()) ReadImagePath(t);
                alive = ::WaitForSingleObject(t.handle.get(), 0) == WAIT_TIMEOUT;
                if (!alive) {
                    FILETIME created, exited, kernel, user;
                    t.info.EndSeconds = ::GetProcessTimes(t.handle.get(), &created, &exited, &kernel, &user)
                                            ? std::max(0.0, FileTimeSeconds(exited) - runStart_)
                                            : NowFileSeconds() - runStart_;
                    DWORD code = STILL_ACTIVE;
                    if (::GetExitCodeProcess(t.handle.get(), &code)) t.info.ExitCode = code;
                }
            } else {
                alive = listed && std::find(listed->begin(), listed->end(), t.info.ProcessId) != listed->end();
                if (!alive) t.info.EndSeconds = NowFileSeconds() - runStart_;
            }
            if (alive && t.info.Counted) running = true;
        }
        return running;
    }

    // Descendant mode: adds every process whose parent is a known one and that was
    // created after it (an older process with a reused parent id is not its child).
    // Repeats over the snapshot so grandchildren listed before their parent join too.
    void FollowDescendants() {
        UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return;
        std::vector<PROCESSENTRY32W> entries;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL ok = ::Process32FirstW(snapshot.get(), &e); ok; ok = ::Process32NextW(snapshot.get(), &e))
            entries.push_back(e);
        for (bool added = true; added;) {
            added = false;
            for (const auto& entry : entries) {
                if (Knows(entry.th32ProcessID)) continue;
                auto parent = index_.find(entry.th32ParentProcessID);
                if (parent == index_.end()) continue;
                const double parentCreated = processes_[parent->second].createdAbsolute;
                UniqueKernelHandle probe(
                    ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID));
                if (probe) {
                    FILETIME created, exited, kernel, user;
                    if (::GetProcessTimes(probe.get(), &created, &exited, &kernel, &user) &&
                        FileTimeSeconds(created) < parentCreated)
                        continue;
                }
                Discover(entry.th32ProcessID, probe.get(), entry.th32ParentProcessID);
                NameIfUnknown(entry.th32ProcessID, entry.szExeFile);
                added = true;
            }
        }
    }

    // Handles of the counted processes not yet seen ending.
    std::vector<HANDLE> LiveHandles() const {
        std::vector<HANDLE> live;
        for (const auto& t : processes_)
            if (t.handle && t.info.Counted && t.info.EndSeconds < 0) live.push_back(t.handle.get());
        return live;
    }

    std::vector<WaitedProcess> Result() const {
        std::vector<WaitedProcess> out;
        for (const auto& t : processes_) out.push_back(t.info);
        return out;
    }

private:
    double runStart_;
    std::vector<Tracked> processes_;
    std::map<DWORD, size_t> index_;
};

// The ids of the processes in the job now; nullopt when the query fails.
std::optional<std::vector<DWORD>> JobProcessIds(HANDLE job) {
    std::vector<BYTE> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                        nullptr) ||
            ::GetLastError() == ERROR_MORE_DATA) {
            if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) {
                buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                              (list->NumberOfAssignedProcesses + 16) * sizeof(ULONG_PTR));
                continue;
            }
            std::vector<DWORD> ids;
            for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
                ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
            return ids;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

StartFailure ClassifyStartError(const std::wstring& command, DWORD error) {
    // Where the command names a drive path, what is there decides: a folder is a
    // malformed command, an existing file was refused for another reason.
    std::wstring text = command;
    const CommandPath located = FindCommandPath(text, false);
    const std::wstring path = located.Path(text);
    if (located.judged && DirectoryExists(path)) return StartFailure::IsFolder;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
            if (located.judged && FileExists(path)) return StartFailure::BadCommand;
            return StartFailure::FileMissing;
        case ERROR_ACCESS_DENIED:
            return StartFailure::AccessDenied;
        case kErrorElevationRequired:
            return StartFailure::ElevationRequired;
        default:
            return StartFailure::BadCommand;
    }
}

}  // namespace

bool IsIgnoredByWait(const std::wstring& imagePath) {
    // The shell's desktop and browsers outlive an uninstaller that opened a
    // "thank you" page; winebrowser is how Wine hands such a page to the host.
    static const std::array<const wchar_t*, 12> kIgnored = {
        L"explorer.exe", L"iexplore.exe", L"msedge.exe",  L"chrome.exe",  L"firefox.exe", L"opera.exe",
        L"brave.exe",    L"vivaldi.exe",  L"browser.exe", L"launcher.exe", L"winebrowser.exe", L"MicrosoftEdge.exe"};
    const std::wstring name = ExtractFileName(imagePath);
    if (name.empty()) return false;
    // "launcher.exe" alone is too common a name: only Opera's, in an Opera folder.
    if (EqualsNoCase(name, L"launcher.exe")) return FindNoCase(imagePath, L"\\Opera") != std::wstring::npos;
    return std::any_of(kIgnored.begin(), kIgnored.end(), [&](const wchar_t* n) { return EqualsNoCase(name, n); });
}

std::wstring ExpandCommand(const std::wstring& command) {
    if (command.find(L'%') == std::wstring::npos) return command;
    DWORD size = ::ExpandEnvironmentStringsW(command.c_str(), nullptr, 0);
    if (!size) return command;
    std::wstring out(size, L'\0');
    size = ::ExpandEnvironmentStringsW(command.c_str(), out.data(), size);
    if (!size) return command;
    out.resize(size - 1);
    return out;
}

std::wstring UninstallCommandOf(const tAG_UnInstData& record, bool quiet, const std::wstring& systemDir) {
    std::wstring command;
    if (record.LocationCount() > 0) {
        if (auto key = RegKey::Open(record.RegRoots[0], record.RegPaths[0], KEY_READ, record.RegViews[0]))
            command = Trim(key->ReadString(quiet ? L"QuietUninstallString" : L"UninstallString").value_or(L""));
    }
    // A key that cannot be read again, or an Installer product whose command
    // lives in another of its keys: what was listed runs.
    if (command.empty() && !quiet) command = record.UninstallString;
    if (command.empty() && quiet) {
        std::wstring code = record.ProductCode;
        if (code.empty() && IsGuidText(record.KeyName) && record.IsWindowsInstaller) code = record.KeyName;
        if (!code.empty() && record.IsWindowsInstaller) {
            const std::wstring dir = systemDir.empty() ? SystemFolder() : ExcludeTrailingBackslash(systemDir);
            return dir + L"\\msiexec.exe /x " + code + L" /qn /norestart";
        }
    }
    // Both REG_EXPAND_SZ and plain values are expanded: many installers write
    // %SystemRoot% into a REG_SZ value and the shell expands it all the same.
    return ExpandCommand(command);
}

bool RegistrationExists(const tAG_UnInstData& record) {
    if (record.LocationCount() == 0) return false;
    return RegKeyExists(record.RegRoots[0], record.RegPaths[0], record.RegViews[0]);
}

bool IsSuccessExitCode(DWORD code) noexcept { return code == 0 || IsRebootExitCode(code); }
bool IsRebootExitCode(DWORD code) noexcept { return code == 3010 || code == 1641; }

UninstallRunResult RunUninstaller(const UninstallRunOptions& options) {
    UninstallRunResult result;
    const std::wstring command = Trim(options.CommandLine);
    if (command.empty()) {
        result.Failure = StartFailure::EmptyCommand;
        result.Error = ERROR_INVALID_PARAMETER;
        result.ErrorText = L"The uninstall command is empty.";
        return result;
    }

    // A job without limits: no kill-on-close (closing the product never ends an
    // uninstaller) and no breakaway (its copies stay inside).
    UniqueKernelHandle job, port;
    if (options.UseJob) {
        job.reset(::CreateJobObjectW(nullptr, nullptr));
        if (job) port.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
        link.CompletionKey = job.get();
        link.CompletionPort = port.get();
        if (!port || !::SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &link,
                                                sizeof link)) {
            job.reset();
            port.reset();
        }
    }

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = options.Hidden ? SW_HIDE : SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    std::wstring line = command;
    const double runStart = NowFileSeconds();
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                          &pi)) {
        result.Error = ::GetLastError();
        result.Failure = ClassifyStartError(command, result.Error);
        result.ErrorText = SystemErrorText(result.Error);
        return result;
    }
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    result.ProcessId = pi.dwProcessId;
    // Already in a job that forbids nesting: follow the descendants instead.
    if (!job || !::AssignProcessToJobObject(job.get(), process.get())) {
        job.reset();
        port.reset();
        result.Mode = TrackingMode::Descendants;
    }
    ProcessTracker tracker(runStart);
    tracker.Discover(pi.dwProcessId, process.get(), ::GetCurrentProcessId());
    ::ResumeThread(thread.get());
    thread.reset();

    const ULONGLONG startTick = ::GetTickCount64();
    const DWORD poll = std::max<DWORD>(1, options.PollMs);
    for (;;) {
        if (options.Stop && options.Stop->load()) {
            result.Outcome = WaitOutcome::Stopped;
            break;
        }
        const ULONGLONG elapsed = ::GetTickCount64() - startTick;
        if (options.TimeoutMs != INFINITE && elapsed >= options.TimeoutMs) {
            result.Outcome = WaitOutcome::TimedOut;
            break;
        }
        DWORD slice = poll;
        if (options.TimeoutMs != INFINITE) slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, options.TimeoutMs - elapsed));

        bool finished = false;
        if (port) {
            // Sleep on the port until the job reports something or the poll slice ends.
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED data = nullptr;
            bool zero = false;
            bool gotOne = ::GetQueuedCompletionStatus(port.get(), &message, &key, &data, slice);
            // Known processes are judged BEFORE the queue is drained: a child started
            // by a process that ended since is then already in the queue.
            const auto listedBefore = JobProcessIds(job.get());
            const bool runningBefore = tracker.AnyCountedRunning(listedBefore ? &*listedBefore : nullptr);
            bool discovered = false;
            while (gotOne) {
                const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
                if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) zero = true;
                if (message == JOB_OBJECT_MSG_NEW_PROCESS && !tracker.Knows(pid)) {
                    tracker.Discover(pid);
                    discovered = true;
                }
                gotOne = ::GetQueuedCompletionStatus(port.get(), &message, &key, &data, 0);
            }
            if (const auto listed = JobProcessIds(job.get())) {
                for (DWORD pid : *listed)
                    if (!tracker.Knows(pid)) {
                        tracker.Discover(pid);
                        discovered = true;
                    }
            }
            finished = zero || (!runningBefore && !discovered);
        } else {
            // Sleeps until a followed process ends or the slice is over (an ended
            // one would return at once and spin).
            const std::vector<HANDLE> live = tracker.LiveHandles();
            if (live.empty())
                ::Sleep(0);
            else
                ::WaitForMultipleObjects(static_cast<DWORD>(std::min<size_t>(live.size(), MAXIMUM_WAIT_OBJECTS)),
                                         live.data(), FALSE, slice);
            const bool runningBefore = tracker.AnyCountedRunning(nullptr);
            tracker.FollowDescendants();
            finished = !runningBefore && !tracker.AnyCountedRunning(nullptr);
        }
        if (finished) {
            result.Outcome = WaitOutcome::Finished;
            break;
        }
        if (options.OnWait) options.OnWait();
    }
    tracker.AnyCountedRunning(nullptr);   // the last ends, for the record
    result.WaitedSeconds = static_cast<double>(::GetTickCount64() - startTick) / 1000.0;
    DWORD code = STILL_ACTIVE;
    if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.get(), &code))
        result.ExitCode = code;
    result.Processes = tracker.Result();
    return result;
}

// ---------------------------------------------------------------- the window's command

std::wstring StartNoticeText(const std::wstring& displayName) {
    return L"Notice: It is about to call the uninstaller of \"" + displayName + L"\" for it's uninstallation!\r\n\r\nContine?";
}

std::wstring MissingUninstallerText(const std::wstring& displayName) {
    return L"An error occurred while trying to remove " + displayName +
           L". It may has already been uninstalled.\r\n\r\nWould you like to remove the uninstalling information of " +
           displayName + L" from registry?";
}

std::wstring TryCompleteUninstallCaption() { return ActiveIdentity().ProductName + L" - Try a Complete Uninstall"; }

std::wstring TryCompleteUninstallText() {
    return L"It seems that you have aborted the uninstalling operation or it has failed to\r\ncompelete uninstall, "
           L"would you like to uninstall this program thoroughly in\r\ndeep level with " +
           ActiveIdentity().ProductName + L"?";
}

NormalUninstallResult RunNormalUninstall(std::shared_ptr<const tAG_UnInstData> record, const UninstallHost& host,
                                         const StopFlag* stop) {
    NormalUninstallResult result;
    if (!record) return result;
    if (!host.ConfirmStart || !host.ConfirmStart(StartNoticeText(record->DisplayName))) return result;

    UninstallRunOptions options;
    options.CommandLine = UninstallCommandOf(*record, false);
    options.Stop = stop;
    options.OnWait = host.OnWait;
    result.Run = RunUninstaller(options);

    if (host.AdvancedWindowOpen && host.AdvancedWindowOpen()) return result;

    if (result.Run.Outcome == WaitOutcome::StartFailed) {
        // Only a missing uninstaller file suggests the program is gone already.
        if (result.Run.Failure == StartFailure::FileMissing) {
            if (host.AskDeleteEntry && host.AskDeleteEntry(MissingUninstallerText(record->DisplayName)) &&
                host.DeleteEntry)
                host.DeleteEntry();
            result.Refresh = true;
        } else if (host.ShowStartError) {
            host.ShowStartError(result.Run.ErrorText);
        }
        return result;
    }

    if (record->LocationCount() == 0) return result;
    if (RegistrationExists(*record) &&
        !(host.AskCompleteUninstall && host.AskCompleteUninstall(TryCompleteUninstallCaption(), TryCompleteUninstallText())))
        return result;
    std::wstring text = record->UninstallString;
    const CommandPath located = FindCommandPath(text, false);
    result.AdvancedTarget = located.Path(text);
    result.OpenAdvanced = true;
    result.Refresh = true;
    return result;
}

}  // namespace kestrel::inventory
