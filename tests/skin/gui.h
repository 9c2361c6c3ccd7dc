#pragma once
// Helpers for driving real windows in the skin tests.
#include <windows.h>

#include <functional>
#include <memory>

#include "canvas.h"
#include "ui/window.h"

namespace skintest {

// Copies what a window shows (frame included) into a canvas.
inline std::unique_ptr<Canvas> CaptureWindow(HWND hwnd) {
    ::UpdateWindow(hwnd);
    kestrel::ui::PumpMessages();
    RECT rect{};
    ::GetWindowRect(hwnd, &rect);
    auto canvas = std::make_unique<Canvas>(rect.right - rect.left, rect.bottom - rect.top);
    HDC dc = ::GetWindowDC(hwnd);
    ::BitBlt(canvas->dc(), 0, 0, canvas->width(), canvas->height(), dc, 0, 0, SRCCOPY);
    ::ReleaseDC(hwnd, dc);
    return canvas;
}

inline std::unique_ptr<Canvas> CaptureClient(HWND hwnd) {
    ::UpdateWindow(hwnd);
    kestrel::ui::PumpMessages();
    RECT rect{};
    ::GetClientRect(hwnd, &rect);
    auto canvas = std::make_unique<Canvas>(rect.right, rect.bottom);
    HDC dc = ::GetDC(hwnd);
    ::BitBlt(canvas->dc(), 0, 0, canvas->width(), canvas->height(), dc, 0, 0, SRCCOPY);
    ::ReleaseDC(hwnd, dc);
    return canvas;
}

// A point given in window coordinates, as the screen coordinates a message carries.
inline LPARAM ScreenPoint(HWND hwnd, int x, int y) {
    RECT rect{};
    ::GetWindowRect(hwnd, &rect);
    return MAKELPARAM(rect.left + x, rect.top + y);
}

inline void PumpFor(DWORD ms) {
    kestrel::ui::PumpUntil([] { return false; }, ms);
}

// Runs `action` from the message loop that is running `delayMs` from now (a
// modal loop, a menu loop...), once.
class Later {
public:
    Later(UINT delayMs, std::function<void()> action) : timer_(delayMs) {
        timer_.OnTimer = [this, action = std::move(action)] {
            timer_.Stop();
            action();
        };
        timer_.Start();
    }

private:
    kestrel::ui::Timer timer_;
};

// A left click at a client point, as the system delivers it.
inline void ClickClient(HWND hwnd, int x, int y) {
    ::SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    ::SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

}  // namespace skintest
