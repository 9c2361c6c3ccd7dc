#pragma once
// Answers the program's skinned message boxes from another thread, one after
// the other, by clicking the button with a given caption (blanks and case aside); records each box's
// caption and texts.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "skin/message_box.h"

namespace detailstest {

class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<std::wstring> buttons) : buttons_(std::move(buttons)), thread_([this] { Run(); }) {}
    ~BoxAnswerer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // "caption: text|text|..." per box answered.
    std::vector<std::wstring> Boxes() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return boxes_;
    }

private:
    void Run() {
        HWND last = nullptr;
        size_t answered = 0;
        for (int i = 0; i < 1500 && !stop_ && answered < buttons_.size(); ++i) {
            HWND box = FindWindowW(kestrel::skin::kMessageBoxClass, nullptr);
            if (!box || box == last || !IsWindowVisible(box)) {
                Sleep(20);
                continue;
            }
            Sleep(100);
            wchar_t caption[256] = {};
            GetWindowTextW(box, caption, 256);
            std::wstring record = std::wstring(caption) + L":";
            HWND target = nullptr;
            for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                wchar_t text[2048] = {};
                GetWindowTextW(c, text, 2048);
                record += std::wstring(L" ") + text + L"|";
                if (kestrel::EqualsNoCase(kestrel::Trim(text), buttons_[answered])) target = c;
            }
            boxes_.push_back(record);
            if (target) {
                PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                PostMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            } else {
                PostMessageW(box, WM_CLOSE, 0, 0);
            }
            last = box;
            ++answered;
            // Wait for the box to go before looking for the next one.
            for (int w = 0; w < 200 && IsWindow(box) && IsWindowVisible(box); ++w) Sleep(20);
            last = nullptr;
        }
    }
    std::vector<std::wstring> buttons_;
    std::vector<std::wstring> boxes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace detailstest
