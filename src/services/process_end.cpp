/*
 * Ends a process in one of two ways and lists the processes below one. EndProcessGently asks the
 * windows to close and terminates the process only if that does not help; ForceEndProcess leaves
 * the ending to a function of a separate library. Both start a report and ask RefusalReason before
 * they touch the process, while ProcessTree only collects ids and makes no such check.
 */
#include "services/process_end.h"

#include <tlhelp32.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/handle.h"
#include "scan/processes.h"
#include "win32api/critical.h"

namespace kestrel {

namespace {

// Joins the two halves into one count of 100-nanosecond steps, so that times can be compared as
// numbers; 0 means the time could not be read.
int64_t CreationTime(DWORD pid) {
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 0;
    return (static_cast<int64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring NameOf(DWORD pid) {
    const std::wstring path = ProcessImagePath(pid);
    return path.empty() ? std::wstring() : ExtractFileName(path);
}

struct CloseTarget {
    DWORD pid;
    int windows = 0;
};

BOOL CALLBACK PostClose(HWND window, LPARAM param) {
    auto* target = reinterpret_cast<CloseTarget*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Only visible windows without an owner are asked, since owned dialogs go with their owner.
    // The message is posted, not sent, so a hung program cannot hold up this call.
    if (owner == target->pid && ::IsWindowVisible(window) && !::GetWindow(window, GW_OWNER)) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        ++target->windows;
    }
    return TRUE;
}

// The name is looked up first because the path can no longer be read once the process is gone.
EndProcessReport Start(DWORD pid) {
    EndProcessReport r;
    r.pid = pid;
    r.name = NameOf(pid);
    return r;
}

}  // namespace

std::wstring RefusalReason(DWORD pid) {
    if (pid <= kHighestSystemProcessId) return L"it is a system process (id " + std::to_wstring(pid) + L")";
    if (pid == ::GetCurrentProcessId()) return L"it is this program itself";
    const std::wstring path = ProcessImagePath(pid);
    if (!path.empty() && IsCriticalImagePath(path.c_str()))
        return L"it is a critical Windows process (" + ExtractFileName(path) +
               L"): ending it stops Windows at once with all unsaved work lost";
    return {};
}

std::vector<DWORD> ProcessTree(DWORD root) {
    std::vector<DWORD> tree{root};
    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return tree;
    std::vector<std::pair<DWORD, DWORD>> links;   // child, parent
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID != entry.th32ParentProcessID) links.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    // The list is also the queue: children are added at its end and visited in turn, so with 100
    // starting 200 and 200 starting 300 it grows to 100, 200, 300. An index is used because
    // push_back can move the elements.
    for (size_t i = 0; i < tree.size(); ++i) {
        const int64_t parentCreated = CreationTime(tree[i]);
        for (const auto& [child, parent] : links) {
            // An id already in the list is not added again, so the walk ends even if reused ids
            // form a circle.
            if (parent != tree[i] || std::find(tree.begin(), tree.end(), child) != tree.end()) continue;
            // A child older than its parent belongs to an earlier owner of the id.
            const int64_t childCreated = CreationTime(child);
            if (parentCreated && childCreated && childCreated < parentCreated) continue;
            tree.push_back(child);
        }
    }
    return tree;
}

EndProcessReport EndProcessGently(DWORD pid, DWORD closeWaitMs) {
    EndProcessReport r = Start(pid);
    if (const std::wstring why = RefusalReason(pid); !why.empty()) {
        r.outcome = EndOutcome::Refused;
        r.message = L"Refused: " + why + L".";
        return r;
    }
    // The open handle keeps the id from being reused while the function waits and terminates.
    UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        const DWORD error = ::GetLastError();
        r.outcome = error == ERROR_INVALID_PARAMETER ? EndOutcome::NotFound : EndOutcome::Failed;
        r.message = error == ERROR_INVALID_PARAMETER ? L"There is no process with this id."
                                                     : L"The process cannot be opened (error " + std::to_wstring(error) + L").";
        return r;
    }
    CloseTarget target{pid};
    ::EnumWindows(PostClose, reinterpret_cast<LPARAM>(&target));
    // A process without a suitable window has nothing to answer with, so the wait is skipped and
    // it is terminated at once.
    if (target.windows && ::WaitForSingleObject(process.get(), closeWaitMs) == WAIT_OBJECT_0) {
        r.closedOnRequest = true;
    } else {
        // Terminating can fail because the process is already gone; the wait of 0 ms checks for
        // that before failure is reported.
        if (!::TerminateProcess(process.get(), 1) && ::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
            r.outcome = EndOutcome::Failed;
            r.message = L"The operation could not be completed. Access is denied.";
            return r;
        }
        // TerminateProcess returns before the process has gone, hence this further wait.
        if (::WaitForSingleObject(process.get(), 5000) != WAIT_OBJECT_0) {
            r.outcome = EndOutcome::Failed;
            r.message = L"The process did not end within 5 seconds.";
            return r;
        }
    }
    ::GetExitCodeProcess(process.get(), &r.exitCode);
    r.outcome = EndOutcome::Ended;
    r.message = r.closedOnRequest ? L"Closed when asked to." : L"Ended.";
    return r;
}

std::wstring KillLibraryPath(const std::wstring& libraryFolder) {
    return IncludeTrailingBackslash(libraryFolder.empty() ? ExeDirectory() : libraryFolder) + L"Win32API.dll";
}

EndProcessReport ForceEndProcess(DWORD pid, const std::wstring& libraryFolder) {
    EndProcessReport r = Start(pid);
    if (const std::wstring why = RefusalReason(pid); !why.empty()) {
        r.outcome = EndOutcome::Refused;
        r.message = L"Refused: " + why + L".";
        return r;
    }
    // Opened before the process is ended, so that its exit code can be read afterwards. A null
    // handle is no failure here; exitCode then stays 0.
    UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // By full path only: a copy planted in the current folder must never run.
    const std::wstring library = KillLibraryPath(libraryFolder);
    // The flags limit the search for the library's own dependencies to its folder and System32.
    UniqueModule module(::LoadLibraryExW(library.c_str(), nullptr,
                                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    using FKillProFn = BOOL(WINAPI*)(DWORD);
    auto fkill = module ? reinterpret_cast<FKillProFn>(reinterpret_cast<void*>(::GetProcAddress(module.get(), "FKillPro")))
                        : nullptr;
    if (!fkill) {
        r.outcome = EndOutcome::LibraryMissing;
        r.message = L"The operation could not be completed.\r\n\r\nCould not load driver model.";
        return r;
    }
    if (!fkill(pid)) {
        r.outcome = EndOutcome::Failed;
        r.message = L"The operation could not be completed. The process was not ended within 5 seconds.";
        return r;
    }
    if (process) ::GetExitCodeProcess(process.get(), &r.exitCode);
    r.outcome = EndOutcome::Ended;
    r.message = L"Ended.";
    return r;
}

}  // namespace kestrel
