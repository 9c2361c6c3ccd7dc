/*
 * Shows a modal message box and returns the result value of the button that ended it.
 * ShowSkinnedMessage turns a bit set into a list of buttons, creates the form and calls Build,
 * then Run. Build measures the text before anything else is placed, because the label size, the
 * button positions and the window size all follow from it. Run starts a fade driven by a timer and
 * then enters the modal loop. The free MeasureMessageText shares the form's measuring code, so
 * both report the same size.
 */
#include "skin/message_box.h"

#include <memory>

#include "platform/handle.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel::skin {

namespace {

constexpr UINT_PTR kFadeTimer = 1;
constexpr BYTE kFadeStart = 55;

class MessageBoxForm : public TForm {
public:
    bool Build(const std::wstring& text, const std::wstring& caption, const std::vector<MessageButton>& buttons) {

        SkinFormParams params;
        params.caption = caption.empty() ? L"MessageBox" : caption;
        // Read before CreateSkinned, so that the owner is the window active at the call and not
        // this box.
        params.owner = ::GetActiveWindow();
        params.withoutResource = true;
        params.borderStyle = BorderStyle::bsDialog;
        params.borderIcons = BorderIcons{false, false, false};
        params.color = kMessageBoxColor;
        params.className = kMessageBoxClass;
        params.x = params.y = 0;
        if (!CreateSkinned(params)) return false;

        font_ = CreateSkinFont(nullptr, SkinFont{L"Tahoma", 8});
        SetFont(static_cast<HFONT>(font_.get()), false);
        background_.reset(::CreateSolidBrush(kMessageBoxColor));

        // The label is created at exactly this size, so the text is measured with the font the
        // label gets and with "&" taken literally, as SS_NOPREFIX shows it.
        const SIZE textSize = MeasureMessageText(static_cast<HFONT>(font_.get()), text);
        const MessageBoxLayout layout =
            ComputeMessageBoxLayout(textSize.cx, textSize.cy, static_cast<int>(buttons.size()));

        label_ = ::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_LEFT,
                                   kMessageTextPos.x, kMessageTextPos.y, textSize.cx, textSize.cy, hwnd(), nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        if (!label_) return false;
        ::SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        // A static control asks its parent for colours through this message. The returned brush
        // fills behind the text and must stay alive afterwards, so the form holds it in
        // background_.
        On(WM_CTLCOLORSTATIC, [this](WPARAM wParam, LPARAM) -> LRESULT {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), kMessageBoxColor);
            ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
            return reinterpret_cast<LRESULT>(background_.get());
        });
        On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd(), &ps);
            ::DrawIconEx(dc, kMessageIconPos.x, kMessageIconPos.y, ApplicationIcon(false), 32, 32, 0, nullptr,
                         DI_NORMAL);
            ::EndPaint(hwnd(), &ps);
            return 0;
        });

        // The layout was computed from buttons.size(), so buttonLefts has an entry for each index
        // used here.
        for (size_t i = 0; i < buttons.size(); ++i) {
            auto& button = Add<TMyFlatButton>();
            if (!button.Create(hwnd(), buttons[i].caption, layout.buttonLefts[i], layout.buttonTop,
                               kMessageButtonWidth, kMessageButtonHeight, 100 + static_cast<int>(i)))
                return false;
            button.ModalResult = buttons[i].result;
            button.GroupIndex = 1;
            button.ColorHighLight = button.ColorBorder;
            button.ColorShadow = button.ColorBorder;
            button.showEffectMode = ShowEffectMode::smNone;
            button.transparentMode = TransparentMode::tmNone;
            if (i == 0) SetCurrentFlatButton(&button);
        }

        // Centring follows sizing, since the position depends on the final width and height.
        SetFixedSize(layout.width, layout.height);
        CenterOn(nullptr);
        return true;
    }

    int Run() {
        // Fade in: 55, 155, 255, then opaque.
        LONG_PTR ex = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
        ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, ex | WS_EX_LAYERED);
        alpha_ = kFadeStart;
        ::SetLayeredWindowAttributes(hwnd(), 0, alpha_, LWA_ALPHA);
        SetTimer(kFadeTimer, 100, [this] {
            // Ticks go 55 to 155, then 155 to 255, and the third tick ends the fade. The limit of
            // 156 also keeps the sum within a BYTE: 155 + 100 is exactly 255.
            if (alpha_ < 156) {
                alpha_ = static_cast<BYTE>(alpha_ + 100);
                ::SetLayeredWindowAttributes(hwnd(), 0, alpha_, LWA_ALPHA);
                return;
            }
            KillTimer(kFadeTimer);
            // Layering is needed only during the fade. Clearing just this bit keeps the other
            // extended styles, and the frame and children are then redrawn without it.
            LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
            ::SetWindowLongPtrW(hwnd(), GWL_EXSTYLE, style & ~WS_EX_LAYERED);
            ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE);
        });
        return ShowModal();
    }

    static SIZE MeasureMessageText(HFONT font, const std::wstring& text) {
        HDC dc = ::GetDC(nullptr);
        RECT rect{0, 0, 0, 0};
        {
            // The inner scope puts the old font back before the DC is released. Empty text is
            // measured as one space, so the label still gets the height of a line.
            SelectGuard keep(dc, font);
            ::DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &rect, DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
        }
        ::ReleaseDC(nullptr, dc);
        return {rect.right - rect.left, rect.bottom - rect.top};
    }

private:
    // WM_SETFONT does not copy the font, so the handle has to outlive Build.
    UniqueGdiObject font_;
    UniqueGdiObject background_;
    HWND label_ = nullptr;
    BYTE alpha_ = kFadeStart;
};

}  // namespace

// Uses the same face and size as Build, so the result matches the label without creating a window.
SIZE MeasureMessageText(const std::wstring& text) {
    UniqueGdiObject font = CreateSkinFont(nullptr, SkinFont{L"Tahoma", 8});
    return MessageBoxForm::MeasureMessageText(static_cast<HFONT>(font.get()), text);
}

int ShowSkinnedMessage(const std::wstring& text, const std::wstring& caption, unsigned buttonSet) {
    return ShowSkinnedMessage(text, caption, MessageButtonsFor(buttonSet));
}

int ShowSkinnedMessage(const std::wstring& text, const std::wstring& caption, const std::vector<MessageButton>& buttons) {
    try {
        auto box = std::make_unique<MessageBoxForm>();
        if (!box->Build(text, caption, buttons)) return kResultCancel;
        const int result = box->Run();
        return result;
    } catch (...) {
        // An exception gives the same result as a box that could not be built, so callers cannot
        // tell either from a cancel.
        return kResultCancel;
    }
}

}  // namespace kestrel::skin
