#pragma once
// Leftover Lab, the fixture program that spreads traces everywhere the leftover
// scan looks: installed with its real NSIS installer in the test's prefix, and
// (when asked) uninstalled by its real, careless uninstaller.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "test_support.h"

namespace kestrel::test::lab {

inline const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Leftover Lab";
inline const wchar_t kClsid[] = L"{6E3F1C52-8A4B-4D1E-9F07-2B5C8D9A4E11}";
inline const wchar_t kTypeLib[] = L"{A1C4E7B2-3D5F-4A68-8B9C-0D1E2F3A4B5C}";

inline std::wstring Folder() { return SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Leftover Lab"; }
inline std::wstring Group() { return SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Leftover Lab"; }
inline std::wstring DesktopShortcut() { return SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Leftover Lab.lnk"; }

// Runs the real installer silently; true when its Uninstall entry exists.
inline bool Install() {
    const std::wstring setup = FixtureDir() + L"\\leftover-lab-setup.exe";
    if (!FileExists(setup)) return false;
    if (RunAndWait(L"\"" + setup + L"\" /S") != 0) return false;
    return RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey);
}

// Runs the real uninstaller; it returns at once and finishes from a copy of
// itself, so wait until its Uninstall entry is gone.
inline bool Uninstall() {
    RunAndWait(L"\"" + Folder() + L"\\uninst.exe\" /S");
    for (int i = 0; i < 240; ++i) {
        if (!RegKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey) && !FileExists(Folder() + L"\\uninst.exe")) {
            ::Sleep(500);   // the copy in %TEMP% may still be ending
            return true;
        }
        ::Sleep(250);
    }
    return false;
}

}  // namespace kestrel::test::lab
