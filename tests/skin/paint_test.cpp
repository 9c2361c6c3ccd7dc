// The painting helpers, drawn into a real memory bitmap and read back.
#include <gtest/gtest.h>

#include "canvas.h"
#include "skin/message_box.h"
#include "skin/paint.h"
#include "skin/style.h"

using namespace kestrel::skin;
using skintest::Canvas;
using skintest::Hex;

namespace {

// The untouched canvas is white, so a pixel that still equals kWhite was not painted.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kFrom = Rgb(0xB2CEEE);
constexpr COLORREF kTo = Rgb(0x9BB7D7);

// The rectangle is 15 rows high and row y gets the blend y / 15, so row 7 is 7/15 of the way from
// kFrom to kTo. Row 0 would be pure kFrom but is not drawn, and kTo itself is never reached
// because row 14 is the last.
TEST(Gradient, VerticalPaintsRowsTopPlusOneToBottomMinusOne) {
    Canvas canvas(8, 20);
    FillGradientV(canvas.dc(), kFrom, kTo, false, {0, 0, 8, 15});
    EXPECT_EQ(Hex(canvas.At(3, 0)), Hex(kWhite)) << "row top is left alone";
    EXPECT_EQ(Hex(canvas.At(3, 1)), Hex(BlendColor(kFrom, kTo, 1.0 / 15)));
    EXPECT_EQ(Hex(canvas.At(3, 7)), Hex(BlendColor(kFrom, kTo, 7.0 / 15)));
    EXPECT_EQ(Hex(canvas.At(7, 14)), Hex(BlendColor(kFrom, kTo, 14.0 / 15)));
    EXPECT_EQ(Hex(canvas.At(3, 15)), Hex(kWhite)) << "nothing below the rectangle";
    // Each row is one colour across the whole width.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(canvas.At(x, 9), canvas.At(0, 9));
}

// With the flag set, even rows keep what was there before. The blend still counts every row, so in
// this rectangle of 10 rows row 3 gets 3/10, the same as without the flag.
TEST(Gradient, VerticalOddRowsOnlySkipsEvenRows) {
    Canvas canvas(4, 12);
    FillGradientV(canvas.dc(), kFrom, kTo, true, {0, 0, 4, 10});
    for (int row = 1; row <= 9; ++row) {
        // Dividing by 10.0 keeps the fraction; integer division would give 0 for all nine rows.
        if (row % 2) EXPECT_EQ(Hex(canvas.At(1, row)), Hex(BlendColor(kFrom, kTo, row / 10.0))) << row;
        else EXPECT_EQ(Hex(canvas.At(1, row)), Hex(kWhite)) << row;
    }
}

// Unlike the vertical gradient, this one paints its first column, and the blend lags one column
// behind: column 5 of 10 gets 4/10. The optional last column, 9, gets 8/10, which still differs
// from the white background and so can be told from an unpainted one.
TEST(Gradient, HorizontalStopsBeforeTheLastColumnUnlessAsked) {
    for (bool includeLast : {false, true}) {
        // A fresh canvas for each pass, or column 9 could show paint from the other setting.
        Canvas canvas(12, 4);
        const COLORREF from = Rgb(0x209CDF);
        FillGradientH(canvas.dc(), from, kWhite, includeLast, {0, 0, 10, 4});
        EXPECT_EQ(Hex(canvas.At(0, 0)), Hex(from)) << "first column starts at the from colour";
        EXPECT_EQ(Hex(canvas.At(5, 3)), Hex(BlendColor(from, kWhite, 4 / 10.0)));
        EXPECT_EQ(Hex(canvas.At(8, 2)), Hex(BlendColor(from, kWhite, 7 / 10.0)));
        if (includeLast) EXPECT_EQ(Hex(canvas.At(9, 1)), Hex(BlendColor(from, kWhite, 8 / 10.0)));
        else EXPECT_EQ(Hex(canvas.At(9, 1)), Hex(kWhite));
        EXPECT_EQ(Hex(canvas.At(10, 1)), Hex(kWhite));
    }
}

// After the direction flag come the fixed coordinate, the end and then the start. The first line
// lies in row 3 and runs from x 4 to 14, so x 9 is exactly halfway: (9 - 4) / 10 of 200, 100, 50
// gives 100, 50, 25. The second has its start below its end and must run upwards.
TEST(Gradient, LineRunsFromStartToEndInclusiveInBothDirections) {
    Canvas canvas(20, 20);
    const COLORREF from = RGB(0, 0, 0), to = RGB(200, 100, 50);
    DrawGradientLine(canvas.dc(), from, to, true, 3, 14, 4);    // row 3, x 4..14
    EXPECT_EQ(Hex(canvas.At(4, 3)), Hex(from));
    EXPECT_EQ(Hex(canvas.At(9, 3)), Hex(RGB(100, 50, 25)));
    EXPECT_EQ(Hex(canvas.At(14, 3)), Hex(to));
    EXPECT_EQ(Hex(canvas.At(15, 3)), Hex(kWhite));
    EXPECT_EQ(Hex(canvas.At(3, 3)), Hex(kWhite));
    DrawGradientLine(canvas.dc(), from, to, false, 10, 5, 15);  // column 10, y 15 down to 5
    EXPECT_EQ(Hex(canvas.At(10, 15)), Hex(from));
    EXPECT_EQ(Hex(canvas.At(10, 5)), Hex(to));
}

// Keeps one font selected in the canvas for the whole test, so that Width and FitTextWithEllipsis
// measure with the same font on the same device context.
class EllipsisTest : public ::testing::Test {
protected:
    void SetUp() override {
        font_ = CreateSkinFont(canvas_.dc(), SkinFont{L"Tahoma", 8});
        old_ = SelectObject(canvas_.dc(), font_.get());
    }
    // The old font goes back in before font_ is destroyed with the fixture, because a GDI font
    // should not be deleted while it is selected into a device context.
    void TearDown() override { SelectObject(canvas_.dc(), old_); }
    int Width(const std::wstring& s) { return MeasureText(canvas_.dc(), s).cx; }

    // Declared before font_ and therefore destroyed after it.
    Canvas canvas_{10, 10};
    kestrel::UniqueGdiObject font_;
    HGDIOBJ old_ = nullptr;
};

TEST_F(EllipsisTest, CutsToTheLongestPrefixThatFitsWithDots) {
    const std::wstring text = L"Kestrel Uninstaller - a rather long window title";
    const int full = Width(text);
    // From a text that misses by a single pixel down to room for hardly more than the dots. The
    // last value needs its + 1 because room equal to the width of the dots gives an empty string,
    // as EdgeCases checks.
    for (int room : {full - 1, full / 2, Width(L"K...") + 1, Width(L"...") + 1}) {
        const std::wstring cut = FitTextWithEllipsis(canvas_.dc(), text, room);
        // Guards the size() - 3 below, which would wrap around for a shorter string and make
        // substr throw.
        ASSERT_GE(cut.size(), 3u) << room;
        EXPECT_EQ(cut.substr(cut.size() - 3), L"...") << room;
        const std::wstring prefix = cut.substr(0, cut.size() - 3);
        EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << "a prefix of the text";
        EXPECT_LE(Width(cut), room);
        // Together with the check above this pins the cut from both sides: the result fits, and a
        // prefix longer by one letter does not.
        EXPECT_GT(Width(text.substr(0, prefix.size() + 1) + L"..."), room) << "one more letter would not fit";
    }
}

// The two limits differ. The full text may be exactly as wide as the room, but the dots must be
// strictly narrower than it, otherwise nothing is shown. Zero and negative room also give an empty
// string.
TEST_F(EllipsisTest, EdgeCases) {
    const std::wstring text = L"Processing";
    EXPECT_EQ(FitTextWithEllipsis(canvas_.dc(), text, Width(text)), text) << "a text that fits is kept";
    EXPECT_EQ(FitTextWithEllipsis(canvas_.dc(), text, Width(L"...")), L"") << "dots alone not narrower";
    EXPECT_EQ(FitTextWithEllipsis(canvas_.dc(), text, 0), L"");
    EXPECT_EQ(FitTextWithEllipsis(canvas_.dc(), text, -5), L"");
    EXPECT_EQ(FitTextWithEllipsis(canvas_.dc(), L"", 100), L"");
}

TEST(SmoothText, DrawsWithAFaceThatDoesNotExist) {
    // "Tohoma" is the caption face's name; GDI+ refuses unknown families (under
    // Wine it may know no Tahoma either), so the helper has to fall back to a
    // family that exists and still draw.
    EXPECT_FALSE(FontFamilyExists(L"Tohoma"));
    for (const wchar_t* face : {L"Tahoma", L"Tohoma", L"No Such Family At All"}) {
        Canvas canvas(200, 40);
        SkinFont font{face, 10, true};
        // Any colour other than the white background will do, since ink is looked for as pixels
        // that differ from white.
        font.color = RGB(200, 0, 0);
        ASSERT_TRUE(DrawSmoothText(canvas.dc(), font, {10, 5, 190, 35}, false, L"Warm Prompt")) << face;
        EXPECT_TRUE(canvas.AnyInk({10, 5, 190, 35}, kWhite)) << face;
        EXPECT_FALSE(canvas.AnyInk({0, 0, 200, 5}, kWhite)) << "laid out from the rectangle's top";
        EXPECT_FALSE(canvas.AnyInk({0, 0, 10, 40}, kWhite)) << "laid out from the rectangle's left";
    }
}

// Both canvases get the same text, font and rectangle, so the wrap flag alone accounts for the
// difference. The rectangle is 116 pixels wide, far too narrow for the sentence in one line.
TEST(SmoothText, WrapsOnlyWhenAsked) {
    const std::wstring text = L"Please select some items you wish to update from above list and try again!";
    const RECT box{4, 4, 120, 120};
    Canvas oneLine(200, 130), wrapped(200, 130);
    SkinFont font{L"Tahoma", 8};
    ASSERT_TRUE(DrawSmoothText(oneLine.dc(), font, box, false, text));
    ASSERT_TRUE(DrawSmoothText(wrapped.dc(), font, box, true, text));
    // Serves as the yardstick for the wrapped text, so no exact line height has to be assumed.
    const int lineRows = oneLine.CountRowsWithInk({0, 0, 200, 130}, kWhite);
    EXPECT_GT(lineRows, 0);
    EXPECT_LT(lineRows, 16) << "one line of 8-pt text";
    EXPECT_GT(wrapped.CountRowsWithInk({0, 0, 200, 130}, kWhite), 2 * lineRows) << "several lines";
    EXPECT_FALSE(wrapped.AnyInk({121, 0, 200, 130}, kWhite)) << "wrapped text stays inside the rectangle";
}

// Uses literal results where the message box test uses the named constants, so a changed constant
// shows up here. 0x7F0 sets bits 4 to 10; with the sets above it, all eleven bits of the table are
// covered.
TEST(MessageLayout, ButtonTableAndSets) {
    struct Case {
        unsigned set;
        std::vector<std::wstring> captions;
        std::vector<int> results;
    };
    const Case cases[] = {
        {kMsgSetOk, {L"Ok "}, {1}},
        {kMsgSetOkCancel, {L"Ok ", L"Cancel"}, {1, 2}},
        {kMsgSetYesNo, {L"Yes", L"No"}, {6, 7}},
        {kMsgSetYesNoCancel, {L"Yes", L"No", L"Cancel"}, {6, 7, 2}},
        {523, {L"Yes", L"No", L"Cancel", L"YesToAll"}, {6, 7, 2, 10}},
        {0x7F0, {L"Abort", L"Retry", L"Ignore", L"All", L"NoToAll", L"YesToAll", L"None"}, {3, 4, 5, 8, 9, 10, 0}},
    };
    for (const Case& c : cases) {
        const auto buttons = MessageButtonsFor(c.set);
        ASSERT_EQ(buttons.size(), c.captions.size()) << c.set;
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].caption, c.captions[i]) << c.set;
            EXPECT_EQ(buttons[i].result, c.results[i]) << c.set;
        }
    }
    EXPECT_TRUE(MessageButtonsFor(1u << 11).empty()) << "bits beyond the table are ignored";
}

// The figures fit a row of n buttons with R = 75n + 6(n - 1), and a width of 38 plus the larger of
// R and text + 50. Four buttons give R = 318 and width 356; a text of 300 gives 350 + 38 = 388.
// Height is text + 93 and the button top is text + 30. Neighbouring buttons start 82 apart.
TEST(MessageLayout, WidthHeightAndButtonPositions) {
    struct Case {
        int textWidth, textHeight, buttons;
        int width, height, top;
        std::vector<int> lefts;
    };
    const Case cases[] = {
        // Text wider than the row: the box follows the text and centres the row.
        {300, 13, 1, 388, 106, 43, {152}},
        {300, 26, 2, 388, 119, 56, {112, 194}},
        // Row wider than the text: the box follows the row, buttons from 19.
        {100, 13, 4, 356, 106, 43, {19, 101, 183, 265}},
        // Exactly at the boundary (R == text + 50) the row decides.
        {106, 13, 2, 194, 106, 43, {19, 101}},
    };
    for (const Case& c : cases) {
        const MessageBoxLayout layout = ComputeMessageBoxLayout(c.textWidth, c.textHeight, c.buttons);
        EXPECT_EQ(layout.width, c.width) << c.textWidth << "/" << c.buttons;
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.buttonTop, c.top);
        EXPECT_EQ(layout.buttonLefts, c.lefts);
    }
}

}  // namespace
