// The skinned message box, shown modally for real and driven from a timer that
// runs inside its modal loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gui.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "skin/message_box.h"

using namespace kestrel::skin;

namespace {

// One skinned button as it stood while the box was open. The values are copies, so they can still
// be checked after the button window is gone.
struct ButtonSeen {
    HWND hwnd;
    std::wstring caption;
    RECT bounds;   // client coordinates of the box
};

// A snapshot of the whole box. The hwnd stays null when no box was found, and the buttons run from
// left to right once LookAtTheBox has sorted them.
struct BoxSeen {
    HWND hwnd = nullptr;
    std::wstring title;
    RECT window{};
    std::vector<ButtonSeen> buttons;
};

// EnumChildWindows callback; data is the BoxSeen being filled. Its hwnd must be set before the
// enumeration, because the screen rectangle of each button is mapped into that window's client
// area, treating the RECT as two points.
BOOL CALLBACK CollectButton(HWND child, LPARAM data) {
    wchar_t cls[64] = {};
    ::GetClassNameW(child, cls, 64);
    // Children of another class are skipped, but TRUE is still returned because FALSE would end
    // the enumeration before the remaining buttons were seen.
    if (std::wstring(cls) != L"KestrelFlatButton") return TRUE;
    auto* seen = reinterpret_cast<BoxSeen*>(data);
    ButtonSeen button{child, {}, {}};
    wchar_t text[64] = {};
    ::GetWindowTextW(child, text, 64);
    button.caption = text;
    ::GetWindowRect(child, &button.bounds);
    ::MapWindowPoints(HWND_DESKTOP, seen->hwnd, reinterpret_cast<POINT*>(&button.bounds), 2);
    seen->buttons.push_back(button);
    return TRUE;
}

// Finds the box by class alone, whatever its title, so it works for every caption a test uses. It
// must run while the modal loop is up; without a box it returns an empty snapshot.
BoxSeen LookAtTheBox() {
    BoxSeen seen;
    seen.hwnd = ::FindWindowW(kMessageBoxClass, nullptr);
    if (!seen.hwnd) return seen;
    wchar_t title[256] = {};
    ::GetWindowTextW(seen.hwnd, title, 256);
    seen.title = title;
    ::GetWindowRect(seen.hwnd, &seen.window);
    ::EnumChildWindows(seen.hwnd, &CollectButton, reinterpret_cast<LPARAM>(&seen));
    // Child enumeration follows the z-order, not the position. Sorting by left edge lets the tests
    // use buttons[0] for the leftmost one and compare captions in reading order.
    std::sort(seen.buttons.begin(), seen.buttons.end(),
              [](const ButtonSeen& a, const ButtonSeen& b) { return a.bounds.left < b.bounds.left; });
    return seen;
}

// Shows a box; `drive` runs inside its modal loop once it is up. A safety
// timer closes a box that the drive failed to end, so a failing test cannot hang.
int ShowAndDrive(const std::wstring& text, const std::wstring& caption, unsigned set,
                 std::function<void(const BoxSeen&)> drive) {
    // Both Later objects are locals of this function, so they stay in scope for as long as
    // ShowSkinnedMessage blocks. The drive is captured by copy and gets a snapshot taken when the
    // timer fires, not when the box was requested.
    skintest::Later act(250, [drive] { drive(LookAtTheBox()); });
    skintest::Later safety(5000, [] {
        if (HWND box = ::FindWindowW(kMessageBoxClass, nullptr)) ::PostMessageW(box, WM_CLOSE, 0, 0);
    });
    return ShowSkinnedMessage(text, caption, set);
}

// Checks the mapping from bit mask to buttons without opening a window. Buttons come out from the
// lowest bit upwards, whatever order the flags were combined in, and an empty mask gives no
// buttons.
TEST(SkinMessageBox, ButtonTableGivesCaptionsAndResultsInBitOrder) {
    struct Case {
        unsigned set;
        std::vector<MessageButton> expected;
    };
    const Case cases[] = {
        {0, {}},
        {kMsgSetOk, {{L"Ok ", kResultOk}}},   // the caption keeps its trailing blank
        {kMsgSetYesNoCancelYesToAll,
         {{L"Yes", kResultYes}, {L"No", kResultNo}, {L"Cancel", kResultCancel}, {L"YesToAll", kResultYesToAll}}},
        {kMsgAbort | kMsgRetry | kMsgIgnore, {{L"Abort", kResultAbort}, {L"Retry", kResultRetry}, {L"Ignore", kResultIgnore}}},
        {kMsgAll | kMsgNoToAll | kMsgHelp, {{L"All", kResultAll}, {L"NoToAll", kResultNoToAll}, {L"None", kResultNone}}},
        {kMsgNo | (1u << 11) | (1u << 20), {{L"No", kResultNo}}},   // bits above 10 mean nothing
    };
    for (const Case& c : cases) {
        const std::vector<MessageButton> got = MessageButtonsFor(c.set);
        // The sizes must agree before the loop indexes both vectors with the same i; ASSERT leaves
        // the test here instead of reading past the end.
        ASSERT_EQ(got.size(), c.expected.size()) << c.set;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].caption, c.expected[i].caption) << c.set;
            EXPECT_EQ(got[i].result, c.expected[i].result) << c.set;
        }
    }
}

// 523 is 512 + 8 + 2 + 1, so bits 0, 1, 3 and 9 are set: Yes, No, Cancel and YesToAll in that
// order.
TEST(SkinMessageBox, Set523ShowsItsFourButtonsInOrderAndYesToAllReturns10) {
    const std::wstring text = L"The destination folder already contains a file named \"a.txt\".\r\n\r\nReplace it?";
    BoxSeen seen;
    const int result = ShowAndDrive(text, L"Notice", 523, [&](const BoxSeen& box) {
        // The snapshot is kept for the checks below, which run after the modal call has returned.
        // With an unexpected number of buttons nothing is clicked and the safety timer ends the
        // box.
        seen = box;
        if (box.buttons.size() == 4) skintest::ClickClient(box.buttons[3].hwnd, 10, 10);
    });
    ASSERT_TRUE(seen.hwnd) << "the box was shown";
    EXPECT_EQ(seen.title, L"Notice");
    std::vector<std::wstring> captions;
    for (const auto& b : seen.buttons) captions.push_back(b.caption);
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"Yes", L"No", L"Cancel", L"YesToAll"}));
    EXPECT_EQ(result, 10);

    // Geometry as the layout gives it for this text.
    const SIZE textSize = MeasureMessageText(text);
    // The expected geometry is computed from the measured text instead of fixed numbers, since
    // text size depends on the fonts present. Width and height are those of the whole window,
    // while the button positions are client coordinates.
    const MessageBoxLayout layout = ComputeMessageBoxLayout(textSize.cx, textSize.cy, 4);
    EXPECT_EQ(seen.window.right - seen.window.left, layout.width);
    EXPECT_EQ(seen.window.bottom - seen.window.top, layout.height);
    ASSERT_EQ(seen.buttons.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen.buttons[i].bounds.left, layout.buttonLefts[i]) << i;
        EXPECT_EQ(seen.buttons[i].bounds.top, layout.buttonTop) << i;
        EXPECT_EQ(seen.buttons[i].bounds.right - seen.buttons[i].bounds.left, 75);
        EXPECT_EQ(seen.buttons[i].bounds.bottom - seen.buttons[i].bounds.top, 21);
    }
    // Centred on the screen.
    const int screenW = ::GetSystemMetrics(SM_CXSCREEN);
    // Halving whole pixels can round both centres, hence the small tolerance.
    EXPECT_NEAR((seen.window.left + seen.window.right) / 2, screenW / 2, 2);
}

// Each case opens its own box and ends it in a different way. Keys are posted, not sent, so they
// reach the box through the message queue after the drive has returned.
TEST(SkinMessageBox, KeysAndClosingGiveTheirResults) {
    struct Case {
        const char* name;
        unsigned set;
        std::function<void(const BoxSeen&)> drive;
        int result;
    };
    // Set 12 is 4 + 8, Ok and Cancel, and set 3 is Yes and No. Esc and Alt+F4 give 2, the Cancel
    // result, even for set 3, which has no Cancel button. Bit 29 in the Alt+F4 message marks Alt
    // as held down.
    const Case cases[] = {
        {"Enter clicks the first button", 523,
         [](const BoxSeen& b) { ::PostMessageW(b.hwnd, WM_KEYDOWN, VK_RETURN, 0); }, 6},
        {"Enter on OK/Cancel", 12, [](const BoxSeen& b) { ::PostMessageW(b.hwnd, WM_KEYDOWN, VK_RETURN, 0); }, 1},
        {"Esc", 3, [](const BoxSeen& b) { ::PostMessageW(b.hwnd, WM_KEYDOWN, VK_ESCAPE, 0); }, 2},
        {"Alt+F4", 3,
         [](const BoxSeen& b) { ::PostMessageW(b.hwnd, WM_SYSKEYDOWN, VK_F4, 1 << 29); }, 2},
        {"close button", 11,
         [](const BoxSeen& b) {
             RECT w{};
             ::GetWindowRect(b.hwnd, &w);
             // Hit testing takes screen coordinates, so the point is counted from the window's top
             // right corner: 12 pixels in and 14 down.
             const LPARAM at = MAKELPARAM(w.right - 12, w.top + 14);
             // The box itself says what lies at that point, and its answer is passed on with the
             // press, as Windows does for a real mouse.
             const LRESULT hit = ::SendMessageW(b.hwnd, WM_NCHITTEST, 0, at);
             ::SendMessageW(b.hwnd, WM_NCLBUTTONDOWN, hit, at);
             ::SendMessageW(b.hwnd, WM_LBUTTONUP, 0, 0);
         },
         2},
        {"No", 11, [](const BoxSeen& b) { skintest::ClickClient(b.buttons.at(1).hwnd, 5, 5); }, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(ShowAndDrive(L"Continue?", L"Warning", c.set, c.drive), c.result) << c.name;
}

TEST(SkinMessageBox, EmptyCaptionHelpButtonAndTheFadeIn) {
    BoxSeen seen;
    bool stillOpenAfterHelp = false;
    BYTE firstAlpha = 0;
    DWORD flags = 0;
    // The starting values are the failing ones: if the drive returns early, the checks on the open
    // box and on the finished fade fail instead of passing unnoticed.
    bool layeredAtTheEnd = true;
    // Right after showing: alpha 55. Then: "None" does not close; later the box
    // is opaque (no longer layered); Esc ends it.
    skintest::Later early(20, [&] {
        if (HWND box = ::FindWindowW(kMessageBoxClass, nullptr))
            ::GetLayeredWindowAttributes(box, nullptr, &firstAlpha, &flags);
    });
    // The early timer is set before this call blocks and has the shorter delay, 20 against 250, so
    // alpha is read before the drive runs.
    const int result = ShowAndDrive(L"Help?", L"", kMsgOk | kMsgHelp, [&](const BoxSeen& box) {
        seen = box;
        if (box.buttons.size() != 2) return;
        skintest::ClickClient(box.buttons[1].hwnd, 5, 5);
        stillOpenAfterHelp = ::IsWindowVisible(box.hwnd) != FALSE;
        skintest::PumpFor(400);
        // The style has to be read before Esc is handled, because afterwards there is no window to
        // ask.
        layeredAtTheEnd = (::GetWindowLongPtrW(box.hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
        ::PostMessageW(box.hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    // An empty caption is replaced by a default title.
    EXPECT_EQ(seen.title, L"MessageBox");
    ASSERT_EQ(seen.buttons.size(), 2u);
    EXPECT_EQ(seen.buttons[0].caption, L"Ok ");
    EXPECT_EQ(seen.buttons[1].caption, L"None");
    EXPECT_TRUE(stillOpenAfterHelp);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(firstAlpha, 55);
    EXPECT_TRUE(flags & LWA_ALPHA);
    EXPECT_FALSE(layeredAtTheEnd) << "the fade ends opaque";
}

TEST(SkinMessageBox, FirstButtonBecomesCurrentAndIsForgottenWithTheBox) {
    TMyFlatButton* currentWhileShown = nullptr;
    std::wstring currentCaption;
    ShowAndDrive(L"Question", L"Notice", 11, [&](const BoxSeen& box) {
        // The current button can only be observed from inside the modal loop. Its caption is
        // copied at once, since the pointer must not be used after the box has destroyed its
        // buttons.
        currentWhileShown = CurrentFlatButton();
        if (currentWhileShown) currentCaption = currentWhileShown->Caption();
        ::PostMessageW(box.hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(currentCaption, L"Yes");
    EXPECT_EQ(CurrentFlatButton(), nullptr) << "cleared when its button was destroyed";
}

}  // namespace
