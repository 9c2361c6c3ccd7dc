#pragma once
// Tfrm_ProgramMoving: the small borderless child window of the forcible
// remover that runs a move. A 100 ms timer shows the move's state and sets its
// two buttons; the buttons answer through the move request message posted to
// the remover (wParam: move back; lParam 0 start the run, 1 the run is over).
#include <windows.h>

#include <string>

#include "mover/mover.h"
#include "ui/controls.h"
#include "ui/window.h"

namespace kestrel::mover {

// MoveRequestMessage: WM_USER + 4097, the value 5121.
inline constexpr UINT kMoveRequestMessage = WM_USER + 4097;
static_assert(kMoveRequestMessage == 5121);

// What the window shows for a state (the move's texts, "\r\n" line breaks).
std::wstring MovingStateText(uint8_t state, bool back, int errorCode, const std::wstring& currentPath);
std::wstring MovingHeaderText(bool back);
// The first button's caption and whether the buttons are enabled in a state.
std::wstring MovingFirstButtonCaption(uint8_t state, int errorCode);

class Tfrm_ProgramMoving : public ui::Window {
public:
    static constexpr int kLeft = 180, kTop = 200, kWidth = 440, kHeight = 250;
    static constexpr UINT_PTR kTimerId = 1;

    explicit Tfrm_ProgramMoving(MoveStatus& status);
    // A child of the remover at (180, 200).
    bool Create(HWND remover);
    // The timer's work: texts and buttons from the state (also called at once).
    void Tick();

    ui::Button& FirstButton() { return *first_; }
    ui::Button& CancelButton() { return *cancel_; }
    std::wstring Header() const { return header_->Text(); }
    std::wstring Message() const { return text_->Text(); }

private:
    void FirstPressed();
    void CancelPressed();
    void Close();
    void Paint(HDC dc);
    void DragHeader();

    MoveStatus& status_;
    HWND remover_ = nullptr;
    ui::Label* header_ = nullptr;
    ui::Label* text_ = nullptr;
    ui::Button* first_ = nullptr;
    ui::Button* cancel_ = nullptr;
    std::wstring shown_;
};

}  // namespace kestrel::mover
