// The skinned standard controls on a real form: gauge, edit box, page control,
// combo box and date-time picker, read back as pixels and state.
#include <gtest/gtest.h>

#include "gui.h"
#include "skin/controls.h"
#include "skin/form.h"
#include "skin/style.h"

using namespace kestrel::skin;
using skintest::CaptureClient;
using skintest::CaptureWindow;
using skintest::Hex;

namespace {

// All tests share one form, and the controls they add stay on it until the suite ends. Each
// control therefore gets its own place, so that none covers another.
class ControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SkinFormParams params;
        params.caption = L"Controls";
        params.withoutResource = true;
        params.color = RGB(0xF7, 0xFA, 0xFE);
        params.x = 100;
        params.y = 100;
        params.width = 600;
        params.height = 420;
        // The static pointer takes over ownership from the smart pointer; TearDownTestSuite
        // deletes the form.
        form_ = CreateSkinnedForm<TForm>(params).release();
        form_->Show();
    }
    static void TearDownTestSuite() {
        delete form_;
        form_ = nullptr;
    }
    static TForm* form_;
};
TForm* ControlsTest::form_ = nullptr;

TEST_F(ControlsTest, GaugeBarNeverReachesTheRightBorderColumn) {
    auto& gauge = form_->Add<TSkinGauge>();
    gauge.ForeColor = Rgb(0x6097F2);
    gauge.ShowText = false;
    ASSERT_TRUE(gauge.Create(form_->hwnd(), 10, 10, 200, 30));
    // Created 30 high, the gauge reduces itself to 19, and the row checks below rely on that.
    EXPECT_EQ(gauge.ClientRect().bottom, 19) << "at most 19 high";
    struct Case {
        int value, bar;
    };
    // At 200 pixels wide each percent is 2 pixels, so 50 gives 100 and 99 gives 198. 100 would
    // give 200 but is cut to 199, which leaves column 199 to the border; 150 ends at the same
    // limit.
    for (const Case& c : {Case{0, 0}, Case{50, 100}, Case{99, 198}, Case{100, 199}, Case{150, 199}}) {
        gauge.SetProgress(c.value);
        EXPECT_EQ(gauge.BarWidth(), c.bar) << c.value;
        auto shot = CaptureClient(gauge.hwnd());
        for (int row = 0; row < 19; ++row)
            ASSERT_EQ(Hex(shot->At(199, row)), Hex(Rgb(0x6097F2))) << "right border, row " << row << " at " << c.value;
        if (c.bar > 1) {
            // One colour per row, from the top, up to the bar's width.
            for (int row = 1; row <= 17; ++row)
                EXPECT_EQ(Hex(shot->At(c.bar - 1, row)), Hex(TSkinGauge::kRowColors[row - 1])) << row;
            // Only a bar that ends clearly before the border has a white column after it. At 99
            // and 100 percent the bar is 198 or 199 wide, so this check is left out.
            if (c.bar < 198) {
                EXPECT_EQ(Hex(shot->At(c.bar, 9)), Hex(RGB(255, 255, 255)));
            }
        } else {
            // Column 0 is skipped because an empty gauge still has its frame; column 1 is the
            // first one inside.
            EXPECT_EQ(Hex(shot->At(1, 9)), Hex(RGB(255, 255, 255)));
        }
    }
}

TEST_F(ControlsTest, GaugeShowsThePercentageInBlue) {
    auto& gauge = form_->Add<TSkinGauge>();
    ASSERT_TRUE(gauge.Create(form_->hwnd(), 10, 40, 200, 19));
    gauge.SetProgress(37);
    auto shot = CaptureClient(gauge.hwnd());
    // Each pixel of pure blue is counted in one of two sums, depending on whether it lies in
    // columns 95 to 139, where the text is expected. The border columns 0 and 199 are left out.
    int blue = 0, blueOutside = 0;
    for (int y = 0; y < 19; ++y)
        for (int x = 1; x < 199; ++x)
            ((x >= 95 && x < 140) ? blue : blueOutside) += shot->At(x, y) == RGB(0, 0, 255);
    // A low limit, because the number of pure blue pixels depends on font and smoothing.
    EXPECT_GT(blue, 5) << "\"37%\" in blue from the middle";
    EXPECT_EQ(blueOutside, 0);
    gauge.ShowText = false;
    gauge.Invalidate();
    auto plain = CaptureClient(gauge.hwnd());
    for (int x = 95; x < 140; ++x) ASSERT_NE(plain->At(x, 10), RGB(0, 0, 255)) << "no text when switched off";
}

TEST_F(ControlsTest, EditBoxHasAFlatBlueFrame) {
    auto& edit = form_->Add<TSkinEdit>();
    ASSERT_TRUE(edit.Create(form_->hwnd(), 10, 70, 200, 22));
    edit.SetText(L"typed text");
    EXPECT_EQ(edit.Text(), L"typed text");
    // The whole window is captured, not just the client area, so the frame is included and row 21
    // is the last of the 22.
    auto shot = CaptureWindow(edit.hwnd());
    EXPECT_EQ(Hex(shot->At(0, 10)), Hex(Rgb(0x468BE8)));
    EXPECT_EQ(Hex(shot->At(100, 21)), Hex(Rgb(0x468BE8)));
    EXPECT_EQ(Hex(shot->At(1, 10)), Hex(RGB(255, 255, 255))) << "background frame inside";
    EXPECT_FALSE(::GetWindowLongPtrW(edit.hwnd(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) << "no bevel";
}

TEST_F(ControlsTest, PageControlSwitchesPagesOnClickAndPaintsItsTabs) {
    auto& pages = form_->Add<TSkinPageControl>();
    ASSERT_TRUE(pages.Create(form_->hwnd(), 230, 10, 340, 200));
    HWND first = pages.AddPage(L"Registry");
    HWND second = pages.AddPage(L"Privacy traces");
    HWND third = pages.AddPage(L"Junk files");
    ASSERT_TRUE(first && second && third);
    // Starts at -1, which no page index can be, so a callback that never ran would be noticed.
    int changedTo = -1;
    pages.OnChange = [&](int index) { changedTo = index; };
    EXPECT_EQ(pages.ActivePage(), 0);
    EXPECT_TRUE(::IsWindowVisible(first));
    EXPECT_FALSE(::IsWindowVisible(second));

    const RECT tab = pages.TabRect(1);
    // A row of 8 pixels from the top lies within the tab strip, and the middle of the tab keeps
    // the click away from its neighbours.
    skintest::ClickClient(pages.hwnd(), (tab.left + tab.right) / 2, 8);
    EXPECT_EQ(pages.ActivePage(), 1);
    EXPECT_EQ(changedTo, 1);
    EXPECT_TRUE(::IsWindowVisible(second));
    EXPECT_FALSE(::IsWindowVisible(first));

    auto shot = CaptureClient(pages.hwnd());
    // Selected tab: its first row green, its bottom line joining the page.
    EXPECT_EQ(Hex(shot->At(tab.left + 3, tab.top + 1)), Hex(Rgb(0x3CA61A)));
    // The selected tab has no line at its bottom, so it opens into the page; the unselected tab
    // checked below keeps its line there.
    EXPECT_EQ(Hex(shot->At(tab.left + 3, tab.bottom - 1)), Hex(Rgb(0xF9FCFF)));
    EXPECT_EQ(Hex(shot->At(tab.left, tab.top + 10)), Hex(Rgb(0x0383CF)));
    const RECT other = pages.TabRect(0);
    EXPECT_EQ(Hex(shot->At(other.left + 3, other.top + 1)), Hex(Rgb(0xE9F4FE)));
    EXPECT_EQ(Hex(shot->At(other.left + 3, other.bottom - 1)), Hex(Rgb(0x0383CF)));
    // Column 339 is the last one of the 340 wide control.
    EXPECT_EQ(Hex(shot->At(339, 120)), Hex(Rgb(0x808080))) << "page border";

    // A disabled page cannot be chosen.
    pages.SetPageEnabled(2, false);
    const RECT last = pages.TabRect(2);
    skintest::ClickClient(pages.hwnd(), (last.left + last.right) / 2, 8);
    // Page 1 stays active from the earlier click, so the click on the disabled tab changed
    // nothing.
    EXPECT_EQ(pages.ActivePage(), 1);
}

TEST_F(ControlsTest, ComboBoxAndDatePickerAreFlat) {
    auto& combo = form_->Add<TSkinComboBox>();
    // For a drop-down combo box the height given here includes the list, so the height of the
    // closed field is taken from the captured picture instead.
    ASSERT_TRUE(combo.Create(form_->hwnd(), 10, 110, 200, 200));
    combo.AddItem(L"All registry groups");
    combo.AddItem(L"Selected groups only");
    combo.SetSelected(1);
    EXPECT_EQ(combo.Selected(), 1);
    auto shot = CaptureClient(combo.hwnd());
    const int h = shot->height();
    EXPECT_EQ(Hex(shot->At(0, h / 2)), Hex(Rgb(0x54A5D5)));
    EXPECT_EQ(Hex(shot->At(100, 0)), Hex(Rgb(0x54A5D5)));
    EXPECT_EQ(Hex(shot->At(2, h / 2)), Hex(RGB(255, 255, 255)));
    EXPECT_TRUE(shot->AnyInk({4, 3, 150, h - 2}, RGB(255, 255, 255))) << "the selected text";

    auto& tagged = form_->Add<TSkinComboBox>();
    // Apart from its position, only the last two arguments differ from the first combo box. This
    // one is expected to have the same frame as the date picker: one outer column and two inner
    // ones in another colour.
    ASSERT_TRUE(tagged.Create(form_->hwnd(), 10, 140, 200, 200, 0, -10));
    auto& picker = form_->Add<TSkinDateTimePicker>();
    ASSERT_TRUE(picker.Create(form_->hwnd(), 10, 170, 200, 22));
    for (HWND field : {tagged.hwnd(), picker.hwnd()}) {
        auto doubled = CaptureClient(field);
        const int fh = doubled->height();
        EXPECT_EQ(Hex(doubled->At(0, fh / 2)), Hex(Rgb(0x799ED7)));
        EXPECT_EQ(Hex(doubled->At(1, fh / 2)), Hex(Rgb(0x54A5D5)));
        EXPECT_EQ(Hex(doubled->At(2, fh / 2)), Hex(Rgb(0x54A5D5)));
    }
    auto date = CaptureClient(picker.hwnd());
    // The box starts at column 4 and row 3 so that the frame itself does not count as ink.
    EXPECT_TRUE(date->AnyInk({4, 3, 150, date->height() - 3}, RGB(255, 255, 255))) << "the date";
}

}  // namespace
