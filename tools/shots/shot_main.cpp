// Scenes of the main window on the demo environment: the four views with one
// program selected and the details panel filled, the list's context menu, and a
// sent problem report counted down on "Special Uninstall" with the program's
// details window open.
#include <windows.h>

#include "core/identity.h"
#include "core/settings.h"
#include "core/windows/main_window.h"
#include "shots.h"

namespace kestrel::shots {
namespace {

// The first program that has a publisher (the panel then shows all its rows).
int ProgramToSelect(const Tfrm_KestrelUninstaller& window) {
    const auto& programs = window.Programs();
    for (size_t i = 0; i < programs.Count(); ++i)
        if (!programs.Record(i).Publisher.empty() && !programs.Record(i).UrlInfoAbout.empty())
            return static_cast<int>(i);
    for (size_t i = 0; i < programs.Count(); ++i)
        if (!programs.Record(i).Publisher.empty()) return static_cast<int>(i);
    return programs.Count() ? 0 : -1;
}

HWND MainScene(SceneContext& context, int mode, const std::wstring& specialState = L"") {
    SelectProduct(kMainProductName);
    auto& window = context.Make<Tfrm_KestrelUninstaller>();
    MainWindowOptions options = MainWindowOptions::Default();
    if (!specialState.empty()) options.specialUninstallIni = specialState;
    if (!window.CreateMain(options, true)) {
        Print(L"main window: creation failed");
        return nullptr;
    }
    window.SetDisplayMode(mode);
    Pump(300);
    const int index = ProgramToSelect(window);
    if (index >= 0) SendMessageW(window.hwnd(), kSelectItemMessage, 0, index);
    // Let the size thread measure the demo folders before the picture.
    for (int i = 0; i < 40 && !window.SizingFinished(); ++i) Pump(100);
    Pump(800);
    return window.hwnd();
}

SceneRegistrar titles(L"main-titles", [](SceneContext& c) { return MainScene(c, 0); });
SceneRegistrar icons(L"main-icons", [](SceneContext& c) { return MainScene(c, 1); });
SceneRegistrar list(L"main-list", [](SceneContext& c) { return MainScene(c, 2); });
SceneRegistrar details(L"main-details", [](SceneContext& c) { return MainScene(c, 3); });

// A report sent 12.5 hours ago: the button counts the rest of the 36 hours.
SceneRegistrar assistance(L"main-assistance", [](SceneContext& c) -> HWND {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring ini = std::wstring(temp) + L"kestrel-shot-special.ini";
    SpecialUninstallState state;
    state.Status = true;
    state.LastSendTime = DateTimeNow() - 12.5 / 24.0;
    state.ProgramName = L"Stubborn Toolbar";
    state.ProblemText = L"Its folder and service come back after every removal.";
    state.UserName = L"Ann Example";
    state.Email = L"ann@example.org";
    state.ProgramVersion = L"3.1";
    state.OSInfo = L"Windows 7";
    DeleteFileW(ini.c_str());
    SaveSpecialUninstallState(state, ini);
    HWND hwnd = MainScene(c, 3, ini);
    DeleteFileW(ini.c_str());
    if (!hwnd) return nullptr;
    SendMessageW(hwnd, WM_COMMAND, kCmdProperties, 0);
    Pump(500);
    return hwnd;
});

// The context menu runs its own modal loop: a timer inside it takes the picture
// and closes the menu.
std::wstring g_menuShot;
HWND g_menuWindow = nullptr;
bool g_menuSaved = false;

// What the screen shows inside the main window's rectangle (the menu included).
bool SaveWindowAreaOfScreen(HWND hwnd, const std::wstring& path) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    const bool ok = SaveBitmapPng(bitmap, path);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

void CALLBACK CaptureMenu(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_menuSaved = SaveWindowAreaOfScreen(g_menuWindow, g_menuShot);
    EndMenu();
}

SceneRegistrar contextMenu(L"main-context-menu", [](SceneContext& c) -> HWND {
    HWND hwnd = MainScene(c, 0);
    if (!hwnd) return nullptr;
    auto* window = static_cast<Tfrm_KestrelUninstaller*>(ui::Window::FromHandle(hwnd));
    RECT cell = window->List().ItemCellRect(window->List().SelectedRow(), window->List().SelectedIndex());
    POINT at{cell.left + 60, cell.top + 30};
    ClientToScreen(window->List().hwnd(), &at);
    g_menuShot = c.PathOf(L"main-context-menu.png");
    g_menuWindow = hwnd;
    SetTimer(nullptr, 0, 700, CaptureMenu);
    SendMessageW(window->List().hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window->List().hwnd()),
                 MAKELPARAM(at.x, at.y));
    Print(g_menuSaved ? L"main-context-menu.png" : L"main-context-menu: capture failed");
    return nullptr;
});

}  // namespace
}  // namespace kestrel::shots
