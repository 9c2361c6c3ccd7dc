#pragma once
// The shared progress window: a small borderless box with a title, a message
// line, a gauge and "Cancel", in which a work routine runs on the GUI thread.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/window.h"

namespace kestrel::skin {

class TSkinGauge;
class TMyFlatButton;
class Tfrm_DoPubPrgr;

// Sent to the progress window: wParam = percent (0..100) for the gauge,
// lParam = address of a zero-terminated text for the message line (or 0).
inline constexpr UINT kProgressMessage = WM_USER + 4131;   // 5155

// A work routine: called as an event of the progress window (the window, and
// the timer that called it). Contract: stop the timer at the first call, do the
// whole job, report with the progress message, test the stop byte between
// items, pump pending messages, and close the window when done.
using ProgressWork = std::function<void(Tfrm_DoPubPrgr& window, ui::Timer& sender)>;

class Tfrm_DoPubPrgr : public ui::Window {
public:
    static constexpr int kClientWidth = 550;
    static constexpr int kClientHeight = 208;

    Tfrm_DoPubPrgr();
    ~Tfrm_DoPubPrgr() override;

    bool Build(HWND owner, const std::wstring& sender, const std::wstring& title, const std::wstring& message);

    void* JobData = nullptr;
    BYTE JobKind = 0;
    BYTE* StopFlag = nullptr;

    std::wstring SenderText() const;
    std::wstring TitleText() const { return title_; }
    std::wstring MessageText() const;
    int Percent() const;
    HWND CancelButton() const;
    HWND MessageLabel() const { return message_; }
    // Ends the window (and RunWithProgress).
    void Close();

    // Sends the progress message to a progress window.
    static void Report(HWND window, int percent, const std::wstring& text);

private:
    void Paint(HDC dc);
    void Cancel();

    std::wstring sender_;
    HWND message_ = nullptr;
    HWND tooltip_ = nullptr;
    std::wstring title_;
    TSkinGauge* gauge_ = nullptr;
    TMyFlatButton* stop_ = nullptr;
    HBRUSH panelBrush_ = nullptr;
};

// Shows the progress window modally over `owner` and runs `work` from its
// 200-ms timer (whose Tag is -1 when it starts); returns when the window has
// closed. The stop byte is set to 0 first, and to 1 by "Cancel".
void RunWithProgress(HWND owner, void* jobData, BYTE jobKind, ProgressWork work, BYTE* stopFlag,
                     const std::wstring& senderText, const std::wstring& titleText, const std::wstring& messageText);

}  // namespace kestrel::skin
