#pragma once
// TMyFlatButton: the product's flat button, used as push button, check box,
// radio button and caption button. A small child window that never keeps the
// focus (a press hands it to the parent), paints itself and captures the mouse
// while a button is held down.
#include <windows.h>

#include <functional>
#include <string>

#include "ui/window.h"

namespace kestrel::skin {

enum class ShowEffectMode { smVista, smDlmMode, smApple, smCheckBox, smRadioCheck, smSkey, smSkeyEx, sBlue, sBlueEx, smNone };
enum class TransparentMode { tmAlways, tmNotFocused, tmNone };
enum class ButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

inline constexpr int kFlatButtonDefaultSize = 25;
inline constexpr UINT kFlatHoverTimerMs = 100;

class TMyFlatButton : public ui::Window {
public:
    TMyFlatButton();
    ~TMyFlatButton() override;

    // Creates the button as a child of `parent` (25 x 25 unless told); it takes
    // the parent's font and, unless Color is set, the parent's colour.
    bool Create(HWND parent, const std::wstring& caption, int x, int y, int width = kFlatButtonDefaultSize,
                int height = kFlatButtonDefaultSize, int id = 0);

    // Properties (repaint the button when changed through the setters).
    ShowEffectMode showEffectMode = ShowEffectMode::smNone;
    TransparentMode transparentMode = TransparentMode::tmNone;
    COLORREF ColorFocused = RGB(0xEB, 0xEA, 0xE1);
    COLORREF ColorDown = RGB(0xD9, 0xD6, 0xC5);
    COLORREF ColorBorder = RGB(0xA0, 0x96, 0x83);
    COLORREF ColorHighLight = RGB(255, 255, 255);
    COLORREF ColorShadow = RGB(0, 0, 0);
    int AdvColorFocused = 10, AdvColorDown = 10, AdvColorBorder = 50;
    bool UseAdvColors = false;
    int GroupIndex = 0;
    bool AllowAllUp = false;
    int ModalResult = 0;
    ButtonLayout Layout = ButtonLayout::blGlyphTop;
    int Margin = -1, Spacing = 4, Radius = 6;
    int FontBkLeft = 0, FontBkTop = 0, FontBkRight = 0, FontBkBottom = 0;
    COLORREF FontBkColor = CLR_INVALID;   // CLR_INVALID: the font's colour
    int Diff = 0;
    bool Reversed = false, WordBreak = false, ColorView = false;
    COLORREF FontColor = RGB(0, 0, 0);

    // The face colour: set explicitly, or the parent's colour while unset.
    COLORREF Color() const;
    void SetColor(COLORREF color);
    void SetParentColor() { colorSet_ = false; Invalidate(); }
    bool Down() const noexcept { return down_; }
    void SetDown(bool down);
    bool Checked() const noexcept { return checked_; }
    void SetChecked(bool checked);
    int ButtonState() const noexcept { return buttonState_; }
    // Picture strip of 1 to 4 frames (normal, disabled, pressed, down); the
    // button does not own the bitmap.
    void SetGlyph(HBITMAP strip);
    int NumGlyphs() const noexcept { return numGlyphs_; }
    void SetEnabled(bool enabled);
    std::wstring Caption() const { return Text(); }
    void SetCaption(const std::wstring& caption);
    // A second text line centred under the caption (a countdown, a state); empty: none.
    const std::wstring& SecondLine() const noexcept { return secondLine_; }
    void SetSecondLine(const std::wstring& text);
    // The accelerator character (the letter after "&"), or 0.
    wchar_t Accelerator() const;

    // Fires the click: parent form's modal result, check state, then OnClick.
    void Click();

    std::function<void(TMyFlatButton&)> OnClick, OnDblClick, OnMouseEnter, OnMouseLeave;
    std::function<void(TMyFlatButton&, UINT message, POINT)> OnMouseDown, OnMouseMove, OnMouseUp;

    // The face colours derived from Color when UseAdvColors is on.
    COLORREF EffectiveFocused() const;
    COLORREF EffectiveDown() const;
    COLORREF EffectiveBorder() const;
    // Leaves the hover state (used by the shared hover timer).
    void LeaveHover();

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint(HDC dc);
    void PaintCheckBox(HDC dc, const RECT& client);
    void PaintRadio(HDC dc, const RECT& client);
    void PaintFlat(HDC dc, const RECT& client);
    bool MouseInside() const;
    void EnterHover();
    void OnLeftDown();
    void OnLeftUp(POINT point);

    bool colorSet_ = false;
    COLORREF color_ = RGB(0xF0, 0xF0, 0xF0);
    bool down_ = false;
    bool checked_ = false;
    bool pressed_ = false;     // left button went down on us and is still held
    int buttonState_ = 0;      // 0 normal, 1 hovered, 2 pressed
    HBITMAP glyph_ = nullptr;
    int numGlyphs_ = 1;
    HFONT font_ = nullptr;
    std::wstring secondLine_;
};

}  // namespace kestrel::skin
