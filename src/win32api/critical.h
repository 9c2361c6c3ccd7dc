#pragma once
// Which processes must never be ended: ending one of these stops Windows at
// once with all unsaved work lost. Shared by the process-ending library and the
// service manager's engine, so both refuse the same processes. Header only: the
// library links nothing of the product.
#include <windows.h>

#include <wchar.h>

namespace kestrel {

// Process ids up to 9 are the idle and System processes.
inline constexpr DWORD kHighestSystemProcessId = 9;

// True for the image names of Windows' critical processes.
inline bool IsCriticalImageName(const wchar_t* name) {
    static const wchar_t* const critical[] = {L"csrss.exe",    L"wininit.exe", L"lsass.exe", L"smss.exe",
                                              L"services.exe", L"winlogon.exe", L"lsaiso.exe"};
    for (const wchar_t* c : critical)
        if (_wcsicmp(name, c) == 0) return true;
    return false;
}

// True when `imagePath` is one of the critical programs in the system folder
// (a program of the same name elsewhere is an ordinary program).
inline bool IsCriticalImagePath(const wchar_t* imagePath) {
    const wchar_t* slash = wcsrchr(imagePath, L'\\');
    if (!slash) return false;
    if (!IsCriticalImageName(slash + 1)) return false;
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (!n || n >= MAX_PATH) return true;   // cannot tell: treat as critical
    return static_cast<size_t>(slash - imagePath) == n && _wcsnicmp(imagePath, system, n) == 0;
}

}  // namespace kestrel
