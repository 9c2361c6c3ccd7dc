// The flat button on a real skinned form: hover, press, groups, check box and
// radio modes, accelerators, and how each state looks.
#include <gtest/gtest.h>

#include <vector>

#include "gui.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "skin/paint.h"
#include "skin/style.h"

using namespace kestrel::skin;
using skintest::CaptureClient;
using skintest::Hex;

namespace {

// Puts flat buttons on one shown form, drives them with mouse and key messages, and checks both
// their state and the pixels they paint. The form is shared by the whole suite, so buttons added
// to it stay on from test to test and each test uses its own spot. Buttons made by Make report
// their clicks in clicked_, which starts empty because the framework builds a new fixture object
// for each test. Pixels are read from a capture that first updates the window and pumps messages,
// so a pending repaint is finished before a colour is compared.
class FlatButtonTest : public ::testing::Test {
protected:
    // Runs once, before the first test. release() hands the form to the raw static pointer, so
    // from here on TearDownTestSuite has to delete it.
    static void SetUpTestSuite() {
        SkinFormParams params;
        params.caption = L"Buttons";
        params.withoutResource = true;
        params.color = RGB(0xFD, 0xFD, 0xFD);
        params.x = 200;
        params.y = 150;
        params.width = 420;
        params.height = 260;
        form_ = CreateSkinnedForm<TForm>(params).release();
        form_->Show();
    }
    static void TearDownTestSuite() {
        delete form_;
        form_ = nullptr;
    }

    TMyFlatButton& Make(const std::wstring& caption, int x, int y, int w = 75, int h = 21) {
        auto& button = form_->Add<TMyFlatButton>();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a reference.
        EXPECT_TRUE(button.Create(form_->hwnd(), caption, x, y, w, h));
        button.OnClick = [this](TMyFlatButton& b) { clicked_.push_back(&b); };
        return button;
    }
    // Takes a fresh capture on each call, so it shows the state at that moment, but it also pumps
    // messages as a side effect.
    COLORREF Pixel(TMyFlatButton& button, int x, int y) { return CaptureClient(button.hwnd())->At(x, y); }

    static TForm* form_;
    std::vector<TMyFlatButton*> clicked_;
};
TForm* FlatButtonTest::form_ = nullptr;

TEST_F(FlatButtonTest, NewButtonIs25SquareAndTakesTheParentsColourAndFont) {
    kestrel::UniqueGdiObject font(CreateSkinFont(nullptr, SkinFont{L"Tahoma", 9, true}));
    // Set before the button is created, since the button is expected to take over the font its
    // parent has at that time.
    form_->SetFont(static_cast<HFONT>(font.get()), false);
    auto& button = form_->Add<TMyFlatButton>();
    ASSERT_TRUE(button.Create(form_->hwnd(), L"", 5, 5));
    RECT client = button.ClientRect();
    EXPECT_EQ(client.right, 25);
    EXPECT_EQ(client.bottom, 25);
    EXPECT_EQ(button.Color(), form_->Color());
    EXPECT_EQ(button.Font(), static_cast<HFONT>(font.get()));
    // The form outlives this test and the local font does not, so the form must let go of the font
    // before it is destroyed.
    form_->SetFont(nullptr, false);
    EXPECT_EQ(Hex(Pixel(button, 12, 12)), Hex(form_->Color()));
    EXPECT_EQ(Hex(Pixel(button, 0, 12)), Hex(Rgb(0xA09683))) << "border";
}

TEST_F(FlatButtonTest, HoverPressAndReleaseStatesAndColours) {
    auto& button = Make(L"Go", 20, 40);
    const int x = 40, y = 4;   // a face pixel clear of the caption
    EXPECT_EQ(button.ButtonState(), 0);
    ::SendMessageW(button.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(button.ButtonState(), 1);
    EXPECT_EQ(Hex(Pixel(button, x, y)), Hex(Rgb(0xEBEAE1)));
    EXPECT_EQ(Hex(Pixel(button, 0, 10)), Hex(RGB(255, 255, 255))) << "light edge left when hovered";
    // The button is 75 wide, so column 74 is its last one.
    EXPECT_EQ(Hex(Pixel(button, 74, 10)), Hex(RGB(0, 0, 0))) << "dark edge right when hovered";

    ::SendMessageW(button.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_EQ(button.ButtonState(), 2);
    // Without the capture, the release at x = 200 below would go to another window in real use and
    // the button would stay pressed.
    EXPECT_EQ(::GetCapture(), button.hwnd()) << "the mouse is held while pressed";
    EXPECT_EQ(CurrentFlatButton(), &button);
    EXPECT_EQ(::GetFocus(), form_->hwnd()) << "the focus goes to the parent";
    EXPECT_EQ(Hex(Pixel(button, x, y)), Hex(Rgb(0xD9D6C5)));
    EXPECT_EQ(Hex(Pixel(button, 0, 10)), Hex(RGB(0, 0, 0))) << "edges reversed when pressed";

    // Released outside: no click, hover ends.
    ::SendMessageW(button.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(200, 10));
    EXPECT_TRUE(clicked_.empty());
    EXPECT_EQ(button.ButtonState(), 0);
    EXPECT_NE(::GetCapture(), button.hwnd());
    // Released inside: one click.
    skintest::ClickClient(button.hwnd(), 10, 10);
    ASSERT_EQ(clicked_.size(), 1u);
    // Disabled: no clicks, border colour all round.
    button.SetEnabled(false);
    // A message sent directly reaches a window even when it is disabled, so the button itself has
    // to ignore the click.
    skintest::ClickClient(button.hwnd(), 10, 10);
    EXPECT_EQ(clicked_.size(), 1u);
    EXPECT_EQ(Hex(Pixel(button, 0, 10)), Hex(Rgb(0xA09683)));
}

TEST_F(FlatButtonTest, GroupButtonsStayDownAndRaiseEachOther) {
    auto& a = Make(L"A", 20, 80);
    auto& b = Make(L"B", 100, 80);
    a.GroupIndex = b.GroupIndex = 7;
    skintest::ClickClient(a.hwnd(), 5, 5);
    EXPECT_TRUE(a.Down());
    skintest::ClickClient(a.hwnd(), 5, 5);
    EXPECT_TRUE(a.Down()) << "a down button of a group cannot be raised without AllowAllUp";
    skintest::ClickClient(b.hwnd(), 5, 5);
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down()) << "going down raises the other";
    // Set on b alone, and b is the button that is down, so the next click may raise it and leave
    // the group with none down.
    b.AllowAllUp = true;
    skintest::ClickClient(b.hwnd(), 5, 5);
    EXPECT_FALSE(b.Down());
    // Two clicks on each button make four: the second click on a changed nothing, yet it still
    // reported a click.
    EXPECT_EQ(clicked_.size(), 4u);
}

TEST_F(FlatButtonTest, CheckBoxTogglesAndDrawsItsTick) {
    auto& box = Make(L"Remember", 20, 120, 120, 18);
    box.showEffectMode = ShowEffectMode::smCheckBox;
    // Asks for a repaint in the new mode. The capture calls UpdateWindow, which paints only what
    // has been marked invalid.
    box.Invalidate();
    EXPECT_EQ(Hex(Pixel(box, 2, 8)), Hex(Rgb(0x001358))) << "box frame";
    // This is the first pixel of the tick (x = 4, y = 8), so it must not have the tick's colour
    // before the box is checked.
    EXPECT_NE(Hex(Pixel(box, 4, 8)), Hex(Rgb(0x008804)));
    skintest::ClickClient(box.hwnd(), 5, 5);
    EXPECT_TRUE(box.Checked());
    // The tick: seven strokes, 2 pixels tall, from y = 8, 9, 10, 9, 8, 7, 6.
    const int starts[] = {8, 9, 10, 9, 8, 7, 6};
    auto shot = CaptureClient(box.hwnd());
    // For i = 2 the stroke is at x = 6: rows 10 and 11 carry the tick's colour and row 12 does
    // not. One capture serves all the reads.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Hex(shot->At(4 + i, starts[i])), Hex(Rgb(0x008804))) << i;
        EXPECT_EQ(Hex(shot->At(4 + i, starts[i] + 1)), Hex(Rgb(0x008804))) << i;
        EXPECT_NE(Hex(shot->At(4 + i, starts[i] + 2)), Hex(Rgb(0x008804))) << i;
    }
    skintest::ClickClient(box.hwnd(), 5, 5);
    EXPECT_FALSE(box.Checked());
    box.SetEnabled(false);
    EXPECT_EQ(Hex(Pixel(box, 2, 8)), Hex(Rgb(0xC0C0C0)));
}

TEST_F(FlatButtonTest, RadioButtonsOfOneParentExcludeEachOther) {
    auto& one = Make(L"One", 20, 150, 80, 20);
    auto& two = Make(L"Two", 110, 150, 80, 20);
    // No GroupIndex is set, so the exclusion tested here comes from the radio mode and the common
    // parent.
    for (auto* r : {&one, &two}) r->showEffectMode = ShowEffectMode::smRadioCheck;
    skintest::ClickClient(one.hwnd(), 5, 5);
    skintest::ClickClient(one.hwnd(), 5, 5);
    EXPECT_TRUE(one.Checked()) << "a radio is only ever set by a click";
    skintest::ClickClient(two.hwnd(), 5, 5);
    EXPECT_TRUE(two.Checked());
    EXPECT_FALSE(one.Checked());
    EXPECT_EQ(Hex(Pixel(two, 10, 10)), Hex(RGB(0, 0, 255))) << "the dot";
    EXPECT_NE(Hex(Pixel(one, 10, 10)), Hex(RGB(0, 0, 255)));
}

TEST_F(FlatButtonTest, WordBreakWrapsTheCaptionAndColorViewShowsTheStrip) {
    auto& wrapped = Make(L"Remove the selected entries now", 200, 40, 90, 50);
    auto& single = Make(L"Remove the selected entries now", 200, 100, 90, 50);
    wrapped.WordBreak = true;
    wrapped.Invalidate();
    const COLORREF face = form_->Color();
    // Leaves out the outer 2 pixels of the 90 x 50 button, because the side borders would put ink
    // in every row.
    auto rowsOf = [&](TMyFlatButton& b) { return CaptureClient(b.hwnd())->CountRowsWithInk({2, 2, 88, 48}, face); };
    EXPECT_GT(rowsOf(wrapped), rowsOf(single) + 5) << "two lines instead of one";

    auto& strip = Make(L"", 300, 40, 40, 56);
    strip.ColorView = true;
    strip.Invalidate();
    auto shot = CaptureClient(strip.hwnd());
    EXPECT_EQ(GetRValue(shot->At(20, 1)), 255) << "the strip starts red";
    EXPECT_EQ(GetBValue(shot->At(20, 1)), 0);
    EXPECT_NE(shot->At(20, 20), shot->At(20, 40)) << "and changes down the rows";
}

TEST_F(FlatButtonTest, AcceleratorClicksThroughTheForm) {
    auto& apply = Make(L"&Apply", 20, 180);
    // The accelerator is kept in upper case while the message below carries a small a, so the
    // match must ignore case. Bit 29 of the message says that Alt is held.
    EXPECT_EQ(apply.Accelerator(), L'A');
    ::PostMessageW(form_->hwnd(), WM_SYSCHAR, L'a', 1 << 29);
    kestrel::ui::PumpMessages();
    ASSERT_EQ(clicked_.size(), 1u);
    EXPECT_EQ(clicked_[0], &apply);
}

TEST_F(FlatButtonTest, DestroyedButtonIsNoLongerCurrent) {
    // Made with new instead of Add, so that the test owns the button and can delete it while the
    // form lives on.
    auto* button = new TMyFlatButton;
    ASSERT_TRUE(button->Create(form_->hwnd(), L"Temp", 300, 10, 60, 21));
    ::SendMessageW(button->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // The press alone makes the button current; no release is needed.
    ASSERT_EQ(CurrentFlatButton(), button);
    delete button;
    EXPECT_EQ(CurrentFlatButton(), nullptr);
    ::PostMessageW(form_->hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    kestrel::ui::PumpMessages();   // Enter with no current button: nothing happens
    EXPECT_TRUE(clicked_.empty());
}

// A strip of `frames` 16 x 16 pictures, each a solid square of its colour on a
// magenta ground (the lower-left pixel, so the ground is transparent).
HBITMAP MakeStrip(const std::vector<COLORREF>& colors, int extraWidth = 0) {
    const int frames = static_cast<int>(colors.size());
    HDC screen = ::GetDC(nullptr);
    HBITMAP strip = ::CreateCompatibleBitmap(screen, 16 * frames + extraWidth, 16);
    HDC dc = ::CreateCompatibleDC(screen);
    // The old bitmap must go back before the DC is deleted, because a bitmap still selected into a
    // DC cannot be used freely elsewhere.
    HGDIOBJ old = ::SelectObject(dc, strip);
    FillSolid(dc, {0, 0, 16 * frames + extraWidth, 16}, RGB(255, 0, 255));
    // Frame 1 covers columns 16 to 31, and its square columns 20 to 27.
    for (int i = 0; i < frames; ++i) FillSolid(dc, {16 * i + 4, 4, 16 * i + 12, 12}, colors[i]);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    // The caller owns the bitmap and has to delete it.
    return strip;
}

TEST_F(FlatButtonTest, GlyphFrameFollowsTheState) {
    const COLORREF normal = RGB(200, 0, 0), disabled = RGB(0, 160, 0), pressed = RGB(0, 0, 200),
                   down = RGB(220, 200, 0);
    HBITMAP four = MakeStrip({normal, disabled, pressed, down});
    HBITMAP three = MakeStrip({normal, disabled, pressed});
    // 2 frames and 5 more columns make 37 x 16, and 37 is no multiple of 16. The other strips are
    // 64 and 48 wide, which gives 4 and 3 pictures.
    HBITMAP uneven = MakeStrip({normal, disabled}, 5);

    auto& button = Make(L"", 360, 100, 40, 40);
    button.SetGlyph(four);
    EXPECT_EQ(button.NumGlyphs(), 4);
    // The glyph is centred: its middle at the button's middle (+1 while pressed or down).
    auto centre = [&](int shift) { return Hex(Pixel(button, 20 + shift, 20 + shift)); };
    // A 16 pixel glyph centred in 40 starts at 12, so 13 is the frame's pixel 1, outside the
    // square that begins at pixel 4. The middle, 20, is the frame's pixel 8, inside it.
    auto corner = [&] { return Hex(Pixel(button, 13, 13)); };   // inside the glyph's transparent ground
    EXPECT_EQ(centre(0), Hex(normal));
    EXPECT_EQ(corner(), Hex(form_->Color())) << "the ground is transparent";
    ::SendMessageW(button.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(centre(1), Hex(pressed));
    ::SendMessageW(button.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    button.GroupIndex = 3;
    button.SetDown(true);
    EXPECT_EQ(centre(1), Hex(down));
    // Raised first, so that the disabled picture is looked for without the shift by 1.
    button.SetDown(false);
    button.SetEnabled(false);
    EXPECT_EQ(centre(0), Hex(disabled));

    button.SetEnabled(true);
    button.SetGlyph(three);
    EXPECT_EQ(button.NumGlyphs(), 3);
    button.SetDown(true);
    EXPECT_EQ(centre(1), Hex(pressed)) << "three frames: down uses the pressed picture";

    button.SetDown(false);
    button.SetGlyph(uneven);
    EXPECT_EQ(button.NumGlyphs(), 1) << "a strip that does not divide evenly is one picture";
    for (HBITMAP b : {four, three, uneven}) ::DeleteObject(b);
}

}  // namespace
