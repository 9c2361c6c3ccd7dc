#pragma once
// Driving the advanced uninstaller with real messages: clicks on its flat
// buttons and grid rows, Enter in its boxes, dropped files, and a watcher that
// answers the program's message box from another thread.
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "removal/windows/advanced_uninstaller.h"
#include "skin/message_box.h"
#include "ui/treegrid.h"
#include "ui/window.h"

namespace advtest {

// A left click in the middle of a window, as the system delivers it.
inline void Click(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    SendMessageW(window, WM_MOUSEMOVE, 0, at);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
}

inline void ClickRow(kestrel::ui::TreeGrid& grid, kestrel::ui::NodeId node, bool doubleClick = false) {
    grid.ScrollIntoView(node);
    const RECT row = grid.NodeRect(node);
    const LPARAM at = MAKELPARAM(row.left + 40, (row.top + row.bottom) / 2);
    SendMessageW(grid.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(grid.hwnd(), WM_LBUTTONUP, 0, at);
    if (doubleClick) {
        SendMessageW(grid.hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(grid.hwnd(), WM_LBUTTONUP, 0, at);
    }
}

// The first node (top level, or anywhere with deep) whose column-0 text is text.
inline kestrel::ui::NodeId FindRow(const kestrel::ui::TreeGrid& grid, const std::wstring& text) {
    for (kestrel::ui::NodeId n = grid.First(); n != kestrel::ui::kNoNode; n = grid.Next(n))
        if (CompareStringOrdinal(grid.NodeText(n, 0).c_str(), -1, text.c_str(), -1, TRUE) == CSTR_EQUAL) return n;
    return kestrel::ui::kNoNode;
}

// Types text into an edit field (or a combo box's edit) and presses Enter
// through the message loop, as a user does.
inline void TypeAndEnter(HWND box, const std::wstring& text) {
    HWND edit = FindWindowExW(box, nullptr, L"Edit", nullptr);
    if (!edit) edit = box;
    SetWindowTextW(edit, text.c_str());
    PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    kestrel::ui::PumpMessages();
}

inline HDROP MakeDrop(const std::vector<std::wstring>& files) {
    size_t chars = 1;
    for (const auto& f : files) chars += f.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* out = reinterpret_cast<wchar_t*>(drop + 1);
    for (const auto& f : files) {
        memcpy(out, f.c_str(), f.size() * sizeof(wchar_t));
        out += f.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// Runs an action once from whatever message loop runs delayMs from now (the
// wizard pumps while it waits, scans and removes).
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

// Waits on its own thread for the program's message box, records its texts
// and answers it: WM_CLOSE, Enter (the default button) or a click on the
// button with a given result.
class BoxAnswer {
public:
    enum class How { Close, Enter, Yes };
    explicit BoxAnswer(How how, const wchar_t* className = kestrel::skin::kMessageBoxClass)
        : how_(how), className_(className), thread_([this] { Run(); }) {}
    ~BoxAnswer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Texts of the box's children, "|"-separated, then "caption:" + caption;
    // empty when no box came.
    std::wstring Texts() {
        if (thread_.joinable()) thread_.join();
        return texts_;
    }

private:
    void Run() {
        for (int i = 0; i < 1500 && !stop_; ++i) {
            HWND box = FindWindowW(className_, nullptr);
            if (box && IsWindowVisible(box)) {
                Sleep(150);   // let the box finish showing
                for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                    wchar_t text[1024] = {};
                    GetWindowTextW(c, text, 1024);
                    texts_ += std::wstring(text) + L"|";
                    // A list view's rows, as the user reads them.
                    wchar_t cls[32] = {};
                    GetClassNameW(c, cls, 32);
                    if (std::wstring(cls) == L"SysListView32") {
                        const int rows = static_cast<int>(SendMessageW(c, LVM_GETITEMCOUNT, 0, 0));
                        for (int r = 0; r < rows; ++r) {
                            wchar_t cell[1024] = {};
                            LVITEMW item{};
                            item.pszText = cell;
                            item.cchTextMax = 1024;
                            SendMessageW(c, LVM_GETITEMTEXTW, r, reinterpret_cast<LPARAM>(&item));
                            texts_ += std::wstring(L"row:") + cell + L"|";
                        }
                    }
                }
                wchar_t caption[256] = {};
                GetWindowTextW(box, caption, 256);
                texts_ += L"caption:" + std::wstring(caption);
                Answer(box);
                return;
            }
            Sleep(20);
        }
    }
    void Answer(HWND box) {
        switch (how_) {
        case How::Close: PostMessageW(box, WM_CLOSE, 0, 0); break;
        case How::Enter: PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0); break;
        case How::Yes:
            for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                wchar_t text[64] = {};
                GetWindowTextW(c, text, 64);
                if (std::wstring(text) == L"Yes") {
                    PostMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                    PostMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                }
            }
            break;
        }
    }
    How how_;
    const wchar_t* className_;
    std::atomic<bool> stop_{false};
    std::wstring texts_;
    std::thread thread_;
};

}  // namespace advtest
