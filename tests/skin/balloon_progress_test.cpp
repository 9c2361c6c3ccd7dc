// The balloon hint and the progress window as real windows.
#include <gtest/gtest.h>

#include "gui.h"
#include "skin/balloon.h"
#include "skin/progress.h"
#include "skin/style.h"

using namespace kestrel::skin;
using skintest::Hex;

namespace {

// Sends the timer message directly, so the countdown moves by an exact number of ticks without
// waiting. Windows hands out real timer messages only when the queue is read, so tests that do not
// pump can compare exact counts. The loop stops once the window is gone.
void Tick(Tfrm_AlphaToolTips& balloon, int times = 1) {
    for (int i = 0; i < times && balloon.hwnd(); ++i)
        ::SendMessageW(balloon.hwnd(), WM_TIMER, Tfrm_AlphaToolTips::kAlphaExitTimer, 0);
}

TEST(BalloonHint, GeometryOfTheFourArrowKinds) {
    const POINT at{400, 300};
    const int h = 90, w = 356;
    struct Case {
        int kind;
        POINT anchor, tip;
    };
    // Kinds 0 and 1 lie above the point, 2 and 3 below; odd kinds extend to the left. For kind 1
    // the window starts at x = 400 - 356 = 44 and y = 300 - 90 - 20 = 190, with the tip at 383,
    // 280.
    const Case cases[] = {
        {0, {400, 300 - h - 20}, {417, 280}},
        {1, {400 - w, 300 - h - 20}, {400 - 17, 280}},
        {2, {400, 300}, {417, 300}},
        {3, {400 - w, 300}, {400 - 17, 300}},
    };
    for (const Case& c : cases) {
        const BalloonGeometry g = ComputeBalloonGeometry(at, h, w, c.kind);
        EXPECT_EQ(g.anchor.x, c.anchor.x) << c.kind;
        EXPECT_EQ(g.anchor.y, c.anchor.y) << c.kind;
        // The arrow points are relative to the window, so the anchor is added to get screen
        // positions. Index 1 is the tip, 0 and 2 are the ends at the body.
        EXPECT_EQ(g.anchor.x + g.arrow[1].x, c.tip.x) << c.kind;
        EXPECT_EQ(g.anchor.y + g.arrow[1].y, c.tip.y) << c.kind;
        EXPECT_EQ(std::abs(g.arrow[1].y - g.arrow[0].y), 21) << "21 pixels high";
        // The arrow is one pixel wider at its base for the kinds above the point (0 and 1) than
        // for those below.
        EXPECT_EQ(std::abs(g.arrow[2].x - g.arrow[0].x), c.kind < 2 ? 22 : 21);
        // The slanted side runs towards the middle.
        EXPECT_LT(std::abs(g.arrow[2].x - w / 2), std::abs(g.arrow[0].x - w / 2)) << c.kind;
    }
}

TEST(BalloonHint, KindZeroShowsAboveThePointWithItsArrowTipAtXPlus17YMinus20) {
    const POINT at{300, 400};
    ShowBalloonHint(at, L"Warm Prompt", L"Please select some items you wish to update from above list and try again!",
                    nullptr, nullptr, 10, 90, 356, 0);
    Tfrm_AlphaToolTips* balloon = CurrentBalloon();
    ASSERT_TRUE(balloon);
    RECT window{};
    ::GetWindowRect(balloon->hwnd(), &window);
    EXPECT_EQ(window.left, 300);
    // 400 - 90 - 20 = 290; with a height of 90 the bottom edge is then at 380.
    EXPECT_EQ(window.top, 400 - 90 - 20);
    EXPECT_EQ(window.right - window.left, 356);
    EXPECT_EQ(window.bottom, 380) << "the tip row ends at y - 20";
    EXPECT_TRUE(::GetWindowLongPtrW(balloon->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_NE(::GetForegroundWindow(), balloon->hwnd()) << "shown without activation";

    auto shot = skintest::CaptureClient(balloon->hwnd());
    const COLORREF white = RGB(255, 255, 255), body = Rgb(0xFFFFB0), black = RGB(0, 0, 0);
    // The arrow's vertical side stands at x = 17 down to the last row; right of
    // the slanted side and left of the vertical one is transparent white.
    EXPECT_EQ(Hex(shot->At(17, 85)), Hex(black));
    // Four rows above the bottom edge the arrow is only a few pixels wide, so x = 19 is still
    // inside it while x = 36 is well outside.
    EXPECT_EQ(Hex(shot->At(19, 86)), Hex(body)) << "inside the arrow";
    EXPECT_EQ(Hex(shot->At(16, 85)), Hex(white));
    EXPECT_EQ(Hex(shot->At(36, 86)), Hex(white)) << "beyond the slanted side";
    // The outline is opened where the arrow joins the body.
    EXPECT_EQ(Hex(shot->At(25, 90 - 22)), Hex(body));
    // Row 68 is the lower outline of the body. It is interrupted only over the arrow's base, which
    // starts at x = 17 and is 22 wide, so x = 25 shows the body colour and x = 100 the line.
    EXPECT_EQ(Hex(shot->At(100, 90 - 22)), Hex(black)) << "body outline elsewhere";
    EXPECT_EQ(Hex(shot->At(350, 40)), Hex(body));
    // AnyInk only proves that something other than the background was drawn in the box; wording
    // and font are not checked.
    EXPECT_TRUE(shot->AnyInk({35, 8, 200, 28}, body)) << "the title";
    EXPECT_TRUE(shot->AnyInk({12, 32, 344, 68}, body)) << "the text";
}

TEST(BalloonHint, TenSecondsLive105TicksWithFourStepFades) {
    ShowBalloonHint({200, 300}, L"Warm Prompt", L"text", nullptr, nullptr, 10, 90, 300, 2);
    Tfrm_AlphaToolTips* balloon = CurrentBalloon();
    ASSERT_TRUE(balloon);
    // Ten ticks for each second and five more: 10 * 10 + 5 = 105. The three second hint further
    // down gets 35 by the same rule.
    EXPECT_EQ(balloon->TotalTicks, 105);
    EXPECT_EQ(balloon->TicksLeft, 105);
    EXPECT_EQ(balloon->FadeSteps, 4);
    EXPECT_EQ(balloon->Alpha(), 0);
    // Trace of the countdown: 4 ticks leave 101 at alpha 240, the fifth leaves 100 and turns
    // blending off, 96 more leave 4 at alpha 180 (240 - 60), three more leave 1 at alpha 0, and
    // the last one closes the window.
    Tick(*balloon, 4);
    EXPECT_EQ(balloon->Alpha(), 240) << "four steps of 60";
    EXPECT_TRUE(balloon->Blending());
    Tick(*balloon);
    EXPECT_FALSE(balloon->Blending()) << "opaque in between";
    Tick(*balloon, 96);   // 101 ticks gone, 4 left
    ASSERT_EQ(CurrentBalloon(), balloon);
    EXPECT_EQ(balloon->TicksLeft, 4);
    EXPECT_EQ(balloon->Alpha(), 180) << "the first of four fade-out steps";
    Tick(*balloon, 3);
    EXPECT_EQ(balloon->Alpha(), 0);
    // Alpha 0 is not yet the end: with one tick left the window still exists and counts as
    // visible.
    EXPECT_TRUE(::IsWindowVisible(balloon->hwnd()));
    Tick(*balloon);
    EXPECT_EQ(CurrentBalloon(), nullptr) << "closed after 105 ticks";
}

TEST(BalloonHint, ClickCallsTheRoutineWithItsTargetAndFadesInTwoSteps) {
    // Never created as a real window; only its address matters, to show that the routine gets the
    // target passed in.
    kestrel::ui::Window target;
    kestrel::ui::Window* seen = nullptr;
    ShowBalloonHint({300, 500}, L"Warm Prompt", L"click me", &target, [&](kestrel::ui::Window* t) { seen = t; }, 10,
                    90, 300, 1);
    Tfrm_AlphaToolTips* balloon = CurrentBalloon();
    ASSERT_TRUE(balloon);
    // With a routine and a target the fade takes 2 steps, not the 4 of the plain hint above, so
    // each step is 240 / 2 = 120.
    EXPECT_EQ(balloon->FadeSteps, 2);
    Tick(*balloon, 2);
    EXPECT_EQ(balloon->Alpha(), 240) << "two steps of 120";
    skintest::ClickClient(balloon->hwnd(), 100, 30);
    EXPECT_EQ(seen, &target);
    // The click cuts the countdown from 103 to the length of the fade-out, so two more ticks close
    // the hint.
    EXPECT_EQ(balloon->TicksLeft, 2) << "the fade-out starts";
    Tick(*balloon, 2);
    EXPECT_EQ(CurrentBalloon(), nullptr);
}

TEST(BalloonHint, PressElsewhereEndsItAndANewHintReplacesTheOld) {
    ShowBalloonHint({300, 500}, L"First", L"one", nullptr, nullptr, 10, 90, 300, 0);
    Tfrm_AlphaToolTips* first = CurrentBalloon();
    ASSERT_TRUE(first);
    // Brings the first countdown down to 99, so a second hint that carried on with the old count
    // would not show 35.
    Tick(*first, 6);
    ShowBalloonHint({310, 510}, L"Second", L"two", nullptr, nullptr, 3, 80, 250, 0);
    Tfrm_AlphaToolTips* second = CurrentBalloon();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Title(), L"Second");
    EXPECT_EQ(second->TotalTicks, 35);
    EXPECT_EQ(second->TicksLeft, 35) << "starts over";

    // A left press in another window of the application.
    kestrel::ui::Window other;
    kestrel::ui::WindowParams params;
    params.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    params.x = params.y = 10;
    params.width = params.height = 100;
    ASSERT_TRUE(other.Create(L"BalloonTestOther", params));
    ::PostMessageW(other.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // Delivers the posted press. Real timer messages may arrive in the same pass, which is why the
    // next check allows fewer ticks than FadeSteps.
    kestrel::ui::PumpMessages();
    EXPECT_LE(second->TicksLeft, second->FadeSteps);
    // Four is an upper bound; the loop in Tick ends earlier if the window closes first.
    Tick(*second, 4);
    EXPECT_EQ(CurrentBalloon(), nullptr);
}

TEST(ProgressWindow, RunsTheWorkReportsAndCloses) {
    // Starts at a value other than 0, so the check after the run proves that RunWithProgress
    // cleared it.
    BYTE stop = 7;
    int calls = 0, timerTag = 0, jobKind = 0;
    std::wstring sender, title, message, reported;
    int percentSeen = -1;
    RECT client{};
    int job = 42;
    void* jobData = nullptr;
    RunWithProgress(nullptr, &job, 3,
                    [&](Tfrm_DoPubPrgr& window, kestrel::ui::Timer& timer) {
                        ++calls;
                        timerTag = timer.Tag;
                        // The work is started by this timer and pumps messages itself. Without the
                        // stop, a further tick could start it a second time inside the loop; calls
                        // == 1 checks that.
                        timer.Stop();
                        jobKind = window.JobKind;
                        jobData = window.JobData;
                        sender = window.SenderText();
                        title = window.TitleText();
                        message = window.MessageText();
                        // Copied into locals because the window is no longer there to ask once
                        // RunWithProgress has returned.
                        client = window.ClientRect();
                        for (int i = 1; i <= 4; ++i) {
                            Tfrm_DoPubPrgr::Report(window.hwnd(), i * 25,
                                                   L"Restoring item " + std::to_wstring(i));
                            // Lets the window take in each report before the next one; the last
                            // leaves 4 * 25 = 100 percent and "Restoring item 4".
                            kestrel::ui::PumpMessages();
                        }
                        reported = window.MessageText();
                        percentSeen = window.Percent();
                        // The work has to close the window itself, as RunWithProgress does not
                        // return before that.
                        window.Close();
                    },
                    &stop, L"Restore Center", L"Restoring the backup", L"Please wait...");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timerTag, -1);
    EXPECT_EQ(stop, 0) << "the stop byte is cleared first";
    EXPECT_EQ(jobKind, 3);
    EXPECT_EQ(jobData, &job);
    EXPECT_EQ(sender, L"Restore Center");
    EXPECT_EQ(title, L"Restoring the backup");
    EXPECT_EQ(message, L"Please wait...");
    EXPECT_EQ(reported, L"Restoring item 4");
    EXPECT_EQ(percentSeen, 100);
    EXPECT_EQ(client.right, 550);
    EXPECT_EQ(client.bottom, 208);
    EXPECT_EQ(kProgressMessage, 5155u);
}

TEST(ProgressWindow, CancelSetsTheStopByteAndTheWorkSeesIt) {
    BYTE stop = 0;
    int itemsDone = 0;
    RunWithProgress(nullptr, nullptr, 0,
                    [&](Tfrm_DoPubPrgr& window, kestrel::ui::Timer& timer) {
                        timer.Stop();
                        HWND cancel = window.CancelButton();
                        // The limit of 100 ends the loop even if the click never reaches the stop
                        // byte, so a broken Cancel shows up as a wrong count and not as a hang.
                        for (int i = 0; i < 100 && !stop; ++i) {
                            ++itemsDone;
                            // Clicked in the sixth pass, after itemsDone was raised. The byte is
                            // set by the time the loop condition is tested again, so the count
                            // stays at 6.
                            if (i == 5) skintest::ClickClient(cancel, 10, 10);   // the user cancels
                            kestrel::ui::PumpMessages();
                        }
                        window.Close();
                    },
                    &stop, L"Sender", L"Title", L"Message");
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(itemsDone, 6);
}

}  // namespace
