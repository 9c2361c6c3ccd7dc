#pragma once
// The balloon hint: a yellow rounded note with an arrow, on top of all
// windows, that fades in, stays for a given time and fades out.
#include <windows.h>

#include <functional>
#include <string>

#include "ui/window.h"

namespace kestrel::skin {

// The routine called with the target object when the user clicks the balloon.
using BalloonClick = std::function<void(ui::Window* target)>;

enum BalloonArrow : int {
    kArrowBelowLeft = 0,    // balloon above the point, arrow at its lower left
    kArrowBelowRight = 1,   // above, arrow at its lower right
    kArrowAboveLeft = 2,    // balloon below the point, arrow at its upper left
    kArrowAboveRight = 3,   // below, arrow at its upper right
};

// Where the balloon goes and how its parts lie (window coordinates).
struct BalloonGeometry {
    POINT anchor;     // the window's top-left corner on the screen
    int bodyTop;      // T: 0 with the arrow below, 21 with it above
    RECT body;        // the rounded body
    POINT arrow[3];   // right-angle corner, tip, end of the slanted side
};
BalloonGeometry ComputeBalloonGeometry(POINT point, int height, int width, int arrowKind);

class Tfrm_AlphaToolTips : public ui::Window {
public:
    static constexpr UINT_PTR kAlphaExitTimer = 1;   // tmr_AlphaExit, 100 ms

    int AnchorX = 0, AnchorY = 0;
    BalloonClick ClickCallback;
    ui::Window* CallbackData = nullptr;
    int FadeSteps = 4;
    int TotalTicks = 0;
    int TicksLeft = 0;
    BYTE Alpha() const noexcept { return alpha_; }
    bool Blending() const noexcept { return blending_; }
    std::wstring Title() const { return title_; }
    std::wstring Body() const { return text_; }

    // Starts the fade-out now (a click, a press elsewhere, deactivation).
    void BeginFadeOut();
    ~Tfrm_AlphaToolTips() override;

private:
    friend void ShowBalloonHint(POINT, const std::wstring&, const std::wstring&, ui::Window*, BalloonClick, double,
                                int, int, int);
    bool EnsureCreated();
    void Present(POINT point, const std::wstring& title, const std::wstring& text, double seconds, int height,
                 int width, int arrowKind);
    void Tick();
    void Paint(HDC dc);
    void ApplyAlpha();
    void Close();

    std::wstring title_, text_;
    int width_ = 0, height_ = 0, arrowKind_ = 0;
    BYTE alpha_ = 0;
    bool blending_ = true;
};

// Shows the balloon (replacing one on screen) and returns at once.
void ShowBalloonHint(POINT screenPoint, const std::wstring& title, const std::wstring& text, ui::Window* target,
                     BalloonClick clickRoutine, double seconds, int height, int width, int arrowKind);

// The balloon window while one exists, else null.
Tfrm_AlphaToolTips* CurrentBalloon();

}  // namespace kestrel::skin
