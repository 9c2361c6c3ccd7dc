// "Win32API.dll": the process-ending library the service manager loads from
// its own folder. One entry, FKillPro. It ends a process the ordinary way
// (no driver, no code injection, no closing of other processes' handles), with
// the debug privilege so that processes of other accounts can be opened.
#include <windows.h>

#include "win32api/critical.h"

namespace {

void EnableDebugPrivilege() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
}

// Windows 8.1 and later mark critical processes; older systems (and Wine) lack the call.
bool MarkedCritical(HANDLE process) {
    using IsProcessCriticalFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto fn = kernel ? reinterpret_cast<IsProcessCriticalFn>(
                           reinterpret_cast<void*>(::GetProcAddress(kernel, "IsProcessCritical")))
                     : nullptr;
    BOOL critical = FALSE;
    return fn && fn(process, &critical) && critical;
}

}  // namespace

// TRUE only when the process is gone within 5 seconds. It is ended with exit
// code 1: a parent waiting for it must not read success.
extern "C" BOOL WINAPI FKillPro(DWORD pid) {
    if (pid <= kestrel::kHighestSystemProcessId || pid == ::GetCurrentProcessId()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    EnableDebugPrivilege();
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return FALSE;
    wchar_t image[32768];
    DWORD size = sizeof image / sizeof image[0];
    // A process whose image cannot be named cannot be shown not to be critical.
    if (!::QueryFullProcessImageNameW(process, 0, image, &size) || kestrel::IsCriticalImagePath(image) ||
        MarkedCritical(process)) {
        ::CloseHandle(process);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    BOOL gone = FALSE;
    if (::TerminateProcess(process, 1) || ::GetLastError() == ERROR_ACCESS_DENIED)
        gone = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return gone;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
