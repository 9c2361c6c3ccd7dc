/*
 * Win32 helpers for dealing with other programs: pumping window messages, running a console
 * command and collecting its output, controlling services, and steering the registry editor to a
 * key. Work is done on the calling thread, and waits are polling loops with short sleeps. The
 * service routines come in two styles: one opens with full access and reports a plain bool, the
 * other asks for just the rights it needs and keeps the Windows error code for a ServiceResult.
 */
#include "core/helpers.h"

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <vector>

#include <shellapi.h>
#include "platform/text.h"

namespace kestrel {

// ---------------------------------------------------------------- messages

bool PumpPendingMessages(HWND window) {
    MSG msg;
    bool quit = false;
    WPARAM quitCode = 0;
    while (::PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to act on: taken off here, handed back to the main loop below.
            quit = true;
            quitCode = msg.wParam;
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // Posted only after the loop: posted inside it, the next peek could fetch the quit message
    // again and the loop would not end.
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    return !quit;
}

// Messages wait for the whole sleep and are handled afterwards. The pump's result can be dropped,
// since a quit message it met has been posted again.
void SleepAndPump(HWND window, DWORD milliseconds) {
    ::Sleep(milliseconds);
    PumpPendingMessages(window);
}

// ---------------------------------------------------------------- processes

namespace {

// The first call measures, the second converts. The byte count is passed explicitly, so n includes
// no terminator. Empty input returns early because the API treats a length of 0 as an error.
std::wstring DecodeConsoleBytes(const std::string& raw) {
    if (raw.empty()) return {};
    UINT codePage = ::GetOEMCP();
    int n = ::MultiByteToWideChar(codePage, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, raw.data(), static_cast<int>(raw.size()), text.data(), n);
    return text;
}

}  // namespace

// Polls the pipe instead of blocking in a read, so that a stop request is noticed and onWait can
// run, on this thread, while the child is silent. If the pipe or the process can't be created, run
// comes back with no output. A stop request returns what has been read so far and does not end the
// child.
CapturedRun RunAndCapture(const std::wstring& commandLine, const StopFlag* stop,
                          const std::function<void(DWORD)>& onStarted, const std::function<void()>& onWait) {
    CapturedRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueKernelHandle readEnd, writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0)) return run;
    // Only the write end goes to the child.
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    // The whole command is passed: a shortened one would run something else.
    std::wstring command = commandLine;
    // CreateProcessW may write into the command line buffer, hence the local copy. Handle
    // inheritance has to be on for the child to receive the write end of the pipe.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return run;
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    run.processId = pi.dwProcessId;
    if (onStarted) onStarted(pi.dwProcessId);
    // As long as this process holds a write end, the pipe doesn't count as broken, and the peek
    // below would not fail once the child has gone.
    writeEnd.reset();

    char buffer[512];
    bool ended = false;
    while (!(stop && stop->load())) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &waiting, nullptr)) break;   // all writers gone
        if (waiting > 0) {
            DWORD got = 0;
            // This doesn't wait, as the peek has just seen bytes. If 1200 bytes are waiting, they
            // arrive as 512, 512 and 176.
            if (!::ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            run.raw.append(buffer, got);
            continue;
        }
        // This also ends the loop when a process started by the child still holds the write end
        // open.
        if (ended) break;   // the process had ended and the pipe has been drained since
        if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
            // Its last writes may have landed after the peek above: look once more.
            ended = true;
            continue;
        }
        if (onWait) onWait();
        ::Sleep(1);
    }
    // Decoded in one piece at the end, because a multi-byte character may be split between two
    // reads.
    run.output = DecodeConsoleBytes(run.raw);
    return run;
}

// ---------------------------------------------------------------- privileges and services

bool EnablePrivilege(const std::wstring& privilegeName) {
    UniqueKernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, privilegeName.c_str(), &privileges.Privileges[0].Luid)) return false;
    ::SetLastError(ERROR_SUCCESS);
    ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr);
    // AdjustTokenPrivileges can return success without granting the privilege and then sets
    // ERROR_NOT_ALL_ASSIGNED, so the last error is the real test. The change applies to the whole
    // process and outlasts the token handle.
    return ::GetLastError() == ERROR_SUCCESS;
}

namespace {

// service is declared last and so destroyed first, before the manager it was opened through.
struct OpenedService {
    UniqueServiceHandle manager;
    UniqueServiceHandle service;
};

// Full rights are requested on both handles, so a caller without administrator rights normally
// gets false even for a service that exists.
bool OpenNamedService(const std::wstring& name, OpenedService& opened) {
    opened.manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!opened.manager) return false;
    opened.service.reset(::OpenServiceW(opened.manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    return opened.service.valid();
}

}  // namespace

// True means that the start request was accepted, not that the service has reached its running
// state.
bool StartServiceByName(const std::wstring& serviceName) {
    OpenedService s;
    if (!OpenNamedService(serviceName, s)) return false;
    SERVICE_STATUS status{};
    ::QueryServiceStatus(s.service.get(), &status);
    if (!::StartServiceW(s.service.get(), 0, nullptr)) return false;
    ::ControlService(s.service.get(), SERVICE_CONTROL_CONTINUE, &status);
    return true;
}

// Returns as soon as the stop request is accepted, when the service may still be shutting down;
// StopServiceAndWait is the variant that waits.
bool StopServiceByName(const std::wstring& serviceName) {
    OpenedService s;
    if (!OpenNamedService(serviceName, s)) return false;
    SERVICE_STATUS status{};
    ::QueryServiceStatus(s.service.get(), &status);
    return ::ControlService(s.service.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
}

// DeleteService only marks the service; it disappears once it has stopped and the open handles to
// it are closed. The stop is a best effort, and the result depends on the delete alone.
bool RemoveService(const std::wstring& serviceName) {
    OpenedService s;
    if (!OpenNamedService(serviceName, s)) return false;
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(s.service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED)
        ::ControlService(s.service.get(), SERVICE_CONTROL_STOP, &status);
    return ::DeleteService(s.service.get()) != FALSE;
}

namespace {

ServiceResult ServiceFailure(DWORD error) { return {false, error}; }

// error is written only on failure, and is read at once, before another API call can replace it.
bool OpenServiceFor(const std::wstring& name, DWORD access, OpenedService& opened, DWORD& error) {
    opened.manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!opened.manager) {
        error = ::GetLastError();
        return false;
    }
    opened.service.reset(::OpenServiceW(opened.manager.get(), name.c_str(), access));
    if (!opened.service) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

}  // namespace

ServiceResult StopServiceAndWait(const std::wstring& serviceName, DWORD timeoutMs) {
    OpenedService s;
    DWORD error = 0;
    if (!OpenServiceFor(serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS, s, error)) return ServiceFailure(error);
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(s.service.get(), &status)) return ServiceFailure(::GetLastError());
    if (status.dwCurrentState == SERVICE_STOPPED) return {true, 0};
    // A service that is already stopping gets no second stop request, which would be refused; the
    // loop below just waits for it.
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !::ControlService(s.service.get(), SERVICE_CONTROL_STOP, &status)) {
        error = ::GetLastError();
        // It may have stopped between the query and the control.
        if (error == ERROR_SERVICE_NOT_ACTIVE) return {true, 0};
        return ServiceFailure(error);
    }
    const ULONGLONG start = ::GetTickCount64();
    while (status.dwCurrentState != SERVICE_STOPPED) {
        const ULONGLONG waited = ::GetTickCount64() - start;
        // Tested before the subtraction below, which therefore can't wrap. With timeoutMs at 120
        // the sleeps are about 50, 50 and 20 ms, and then the call reports a timeout.
        if (waited >= timeoutMs) return ServiceFailure(ERROR_SERVICE_REQUEST_TIMEOUT);
        ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(50, timeoutMs - waited)));
        if (!::QueryServiceStatus(s.service.get(), &status)) return ServiceFailure(::GetLastError());
    }
    return {true, 0};
}

ServiceResult DeleteServiceByName(const std::wstring& serviceName) {
    OpenedService s;
    DWORD error = 0;
    if (!OpenServiceFor(serviceName, DELETE, s, error)) return ServiceFailure(error);
    if (::DeleteService(s.service.get())) return {true, 0};
    error = ::GetLastError();
    // An earlier delete is still waiting for the service to stop or for handles to close, so this
    // counts as success.
    if (error == ERROR_SERVICE_MARKED_FOR_DELETE) return {true, 0};
    return ServiceFailure(error);
}

std::wstring ServiceProgramFile(const std::wstring& serviceName) {
    OpenedService s;
    DWORD error = 0;
    if (!OpenServiceFor(serviceName, SERVICE_QUERY_CONFIG, s, error)) return {};
    DWORD needed = 0;
    ::QueryServiceConfigW(s.service.get(), nullptr, 0, &needed);
    // The call without a buffer is expected to fail and report the size; 0 means it failed for
    // some other reason.
    if (needed == 0) return {};
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(s.service.get(), config, needed, &needed) || !config->lpBinaryPathName) return {};
    std::wstring command = config->lpBinaryPathName;
    std::wstring file;
    if (!command.empty() && command[0] == L'"') {
        size_t close = command.find(L'"', 1);
        // In "C:\App\svc.exe" -k the closing quote is at index 15, so 14 characters are taken. If
        // it is missing, the rest of the command is used.
        file = command.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    } else {
        // Unquoted: the path ends at the first ".exe" (blanks may belong to the path).
        std::wstring upper = command;
        for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
        size_t exe = upper.find(L".EXE");
        // For C:\My App\svc.exe -k the match is at 13, and 17 characters are kept. Without ".exe"
        // the first blank ends the path. Upper-casing goes character by character, so the index
        // also fits command.
        file = exe == std::wstring::npos ? command.substr(0, command.find(L' ')) : command.substr(0, exe + 4);
    }
    // Drivers name "\SystemRoot\..." or "system32\..." paths; only full drive paths are files we can name.
    wchar_t expanded[MAX_PATH * 2] = {};
    if (::ExpandEnvironmentStringsW(file.c_str(), expanded, static_cast<DWORD>(std::size(expanded)))) file = expanded;
    if (file.size() < 3 || file[1] != L':' || file[2] != L'\\') return {};
    return file;
}

// ---------------------------------------------------------------- registry editor

namespace {

// SendMessageW returns only after the control has handled the key, which keeps the keystrokes in
// order. The key-up value has bits 30 and 31 set, as for a real release, and a repeat count of 1.
void PressKey(HWND control, WPARAM key) {
    ::SendMessageW(control, WM_KEYDOWN, key, 1);
    ::SendMessageW(control, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

void TypeChar(HWND control, wchar_t c) { ::SendMessageW(control, WM_CHAR, c, 1); }

HWND FindRegedit() { return ::FindWindowW(L"RegEdit_RegEdit", nullptr); }

// The editor's tree and list sit directly in its main window on Windows and one
// level deeper in other builds of the editor: look through every descendant.
struct DescendantSearch {
    const wchar_t* className;
    HWND found;
};

// Returning FALSE stops the enumeration, so the first match wins. Class names are compared without
// regard to case.
BOOL CALLBACK MatchDescendant(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<DescendantSearch*>(data);
    wchar_t name[64] = {};
    ::GetClassNameW(child, name, 64);
    if (::lstrcmpiW(name, search->className) != 0) return TRUE;
    search->found = child;
    return FALSE;
}

HWND FindDescendant(HWND parent, const wchar_t* className) {
    DescendantSearch search{className, nullptr};
    ::EnumChildWindows(parent, MatchDescendant, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

// Moves an already open editor, or starts one, and then walks to the key with simulated
// keystrokes. Without valueName the focus stays in the tree; with it, the value is also looked up
// in the list.
void OpenRegeditAt(const std::wstring& keyPath, const std::optional<std::wstring>& valueName) {
    try {
        HWND editor = FindRegedit();
        if (!editor) {
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
            info.lpVerb = L"Open";
            info.lpFile = L"Regedit.Exe";
            info.nShow = SW_SHOWNORMAL;
            if (!::ShellExecuteExW(&info)) return;
            UniqueKernelHandle process(info.hProcess);
            if (process) ::WaitForInputIdle(process.get(), 200);
            editor = FindRegedit();
            // A cold start can take longer than the idle wait: give the window a
            // little more time to appear before giving up.
            for (int tries = 0; !editor && tries < 40; ++tries) {
                ::Sleep(50);
                editor = FindRegedit();
            }
            ::Sleep(25);
        }
        if (!editor) return;

        ::ShowWindow(editor, SW_HIDE);
        HWND tree = FindDescendant(editor, L"SysTreeView32");
        if (!tree) {
            ::ShowWindow(editor, SW_SHOW);
            return;
        }
        ::SetForegroundWindow(tree);
        HWND last = tree;
        // Left collapses an open node or moves to its parent, so the repeated presses climb from
        // the previous selection towards the root, which the Right below opens.
        for (int i = 0; i < 30; ++i) PressKey(tree, VK_LEFT);
        ::Sleep(5);
        PressKey(tree, VK_RIGHT);
        ::Sleep(5);
        // Typed characters select a node by the tree's incremental search, and a backslash opens
        // it so that the next name is found among its children. HKEY_CURRENT_USER\Software selects
        // the hive, opens it, then selects Software, which is left unopened.
        for (wchar_t c : keyPath) {
            if (c == L'\\') {
                PressKey(tree, VK_RIGHT);
                ::Sleep(5);
            } else {
                TypeChar(tree, c);
            }
        }
        if (valueName) {
            HWND list = FindDescendant(editor, L"SysListView32");
            if (list) {
                // An empty name stands for the key's default value. The list shows that one in
                // brackets, so "(" is typed to reach it.
                const std::wstring name = valueName->empty() ? std::wstring(L"(") : *valueName;
                ::Sleep(50);
                for (wchar_t c : name) TypeChar(list, c);
                last = list;
            }
        }
        ::SetForegroundWindow(last);
        ::ShowWindow(editor, SW_SHOW);
    } catch (...) {
        // Showing the editor is a convenience; nothing to report.
    }
}

}  // namespace kestrel
