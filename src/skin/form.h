#pragma once
// The skinned form: a top-level window that paints its own light-blue title
// band and frame, hit-tests its own caption buttons and pops up its own
// owner-drawn system menu. Tool windows derive from it.
#include <windows.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/handle.h"
#include "skin/menu.h"
#include "ui/window.h"

namespace kestrel::skin {

class TMyFlatButton;

enum class BorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

struct BorderIcons {
    bool systemMenu = true;
    bool minimize = true;
    bool maximize = true;
};

// Anything that can tell a flat button what colour its face inherits.
class ColorSource {
public:
    virtual ~ColorSource() = default;
    virtual COLORREF BackgroundColor() const = 0;
};

// Process-wide skin state (GUI thread only).
int CaptionHit();
void SetCaptionHit(int code);
int CaptionButtonState();              // 0 none, 1 hovered, 2 pressed
TMyFlatButton* CurrentFlatButton();
void SetCurrentFlatButton(TMyFlatButton* button);

// Tag value of a form created without a form resource: only such forms draw
// their three caption buttons.
inline constexpr int kFormWithoutResource = INT_MAX;   // 2147483647

struct SkinFormParams {
    std::wstring caption;
    HWND owner = nullptr;
    bool withoutResource = false;
    BorderStyle borderStyle = BorderStyle::bsSizeable;
    BorderIcons borderIcons;
    COLORREF color = RGB(0xF0, 0xF0, 0xF0);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    int width = 400, height = 300;       // window size
    HICON icon = nullptr;                // shown at the left of the title band
    const wchar_t* className = L"KestrelSkinForm";
};

// The skinned form (named as the product's code base has always named its form base).
class TForm : public ui::Window, public ColorSource {
public:
    TForm() = default;
    ~TForm() override;

    // Creates the window with the skin switched on: the form's Tag is
    // kFormWithoutResource when withoutResource is set, CaptionHit becomes 1
    // and the system menu is built.
    bool CreateSkinned(const SkinFormParams& params);

    BorderStyle borderStyle() const noexcept { return borderStyle_; }
    const BorderIcons& borderIcons() const noexcept { return borderIcons_; }
    void SetBorderIcons(const BorderIcons& icons);
    COLORREF Color() const noexcept { return color_; }
    void SetColor(COLORREF color);
    COLORREF BackgroundColor() const override { return color_; }
    int Tag = 0;
    HICON Icon() const noexcept { return icon_; }
    void SetIcon(HICON icon);
    // Fixed window size (minimum = maximum); 0 lifts the limit.
    void SetFixedSize(int width, int height);
    // The caption text as painted (cut with "..." when it does not fit).
    std::wstring CaptionTextShown() const;
    // Where the caption buttons are, in window coordinates.
    static RECT CloseButtonRect(int width) { return {width - 20, 6, width - 4, 22}; }
    static RECT MaximizeButtonRect(int width) { return {width - 38, 6, width - 22, 22}; }
    static RECT MinimizeButtonRect(int width) { return {width - 56, 6, width - 40, 22}; }
    bool DrawsCaptionButtons() const noexcept { return Tag == kFormWithoutResource; }
    bool IsDialogStyle() const noexcept { return borderStyle_ == BorderStyle::bsDialog; }
    // Items of the system menu as they would be shown now (for the menu and tests).
    struct SystemMenuItemState {
        bool visible;
        bool enabled;
    };
    SystemMenuItemState SystemMenuItem(int tag) const;
    // Pops up the system menu at a screen point and runs the chosen command.
    void PopupSystemMenu(POINT screen, bool selectFirst = false);
    // Paints the title band, frame and caption buttons now.
    void PaintFrame();
    // Skinned key handling: Esc closes, Enter / Space click CurrentFlatButton.
    bool PreTranslateMessage(MSG& msg) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool SkinActive() const noexcept { return skinned_ && borderStyle_ != BorderStyle::bsNone; }
    bool Sizeable() const noexcept {
        return borderStyle_ == BorderStyle::bsSizeable || borderStyle_ == BorderStyle::bsSizeToolWin;
    }
    LRESULT OnNcCalcSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcMouse(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    bool OnButtonUp();
    void UpdateRegion();
    int HitCaptionButtons(POINT window) const;
    bool ButtonAllowed(int hit) const;
    POINT ToWindow(LPARAM screenPoint) const;
    void RepaintCaptionButtons();
    void PaintFrameOn(HDC dc, int width, int height);

    bool skinned_ = false;
    BorderStyle borderStyle_ = BorderStyle::bsSizeable;
    BorderIcons borderIcons_;
    COLORREF color_ = RGB(0xF0, 0xF0, 0xF0);
    HICON icon_ = nullptr;
    int hoveredButton_ = 0;      // hit code of the caption button under the mouse, 0 none
    int pressedButton_ = 0;      // hit code of the caption button being pressed, 0 none
    int fixedWidth_ = 0, fixedHeight_ = 0;
    int dialogLeftFrame_ = -1;
    HFONT font_ = nullptr;       // the form's font (WM_SETFONT), which its controls take   // the system's left frame width for dialog style
    SkinMenu systemMenu_;
    UniqueGdiObject background_;
};

// Creates a form of class T (default-constructible, derived from TForm) with
// the skin switched on; null when the window cannot be created.
template <typename T>
std::unique_ptr<T> CreateSkinnedForm(const SkinFormParams& params) {
    auto form = std::make_unique<T>();
    if (!form->CreateSkinned(params)) return nullptr;
    return form;
}

// System menu commands by item tag (0..6); separator = 0.
UINT SystemMenuCommand(int tag);

}  // namespace kestrel::skin
