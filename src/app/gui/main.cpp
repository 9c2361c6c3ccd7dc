// KestrelUninstaller.exe: selects the product identity, creates the main
// window and runs the message loop until it closes.
#include <windows.h>
#include <objbase.h>

#include "core/identity.h"
#include "core/windows/main_window.h"
#include "settings/windows/settings_window.h"
#include "ui/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    // Libraries load from System32 only (and by full path): a planted copy in the current folder never runs.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    kestrel::SelectProduct(kestrel::kMainProductName);   // the result does not matter here
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);   // shell icons and verbs want COM
    kestrel::ui::InitCommonControlsOnce();

    kestrel::MainWindowOptions options = kestrel::MainWindowOptions::Default();
    options.quitOnClose = true;
    kestrel::Tfrm_KestrelUninstaller window;
    if (!window.CreateMain(options, false)) return 1;
    window.Show(show == SW_HIDE ? SW_SHOWNORMAL : show);
    UpdateWindow(window.hwnd());
    window.List().Focus();
    // "AutoChkUpdate": at most one quiet check a day, Uplift showing itself only when there are updates.
    kestrel::StartAutomaticUpdateCheck();
    const int code = kestrel::ui::RunMessageLoop();
    CoUninitialize();
    return code;
}
