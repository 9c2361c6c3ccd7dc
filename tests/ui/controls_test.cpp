// The standard-control wrappers driven by real messages: their events fire for
// the user's actions and read back what the user changed.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "ui/controls.h"

using namespace kestrel::ui;

namespace {

// All tests of the suite share one host window, created before the first and deleted after the
// last. Controls made with Make are added to that host and nothing here removes them between
// tests, so each test uses its own control IDs.
class ControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new Window;
        WindowParams params;
        params.title = L"controls host";
        // The host has to be visible, because a child only counts as visible on screen when its
        // parent is.
        params.style = WS_POPUP | WS_VISIBLE;
        params.x = 600;
        params.y = 20;
        params.width = 500;
        params.height = 400;
        // Windows accepts a system colour index plus one in place of a real brush for a window
        // background, so there is nothing to delete.
        params.background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        ASSERT_TRUE(host_->Create(L"KestrelControlsTestHost", params));
        ::SetForegroundWindow(host_->hwnd());
    }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }
    template <typename T>
    T& Make() {
        return host_->Add<T>();
    }
    static HWND Host() { return host_->hwnd(); }
    static Window* host_;
};

Window* ControlsTest::host_ = nullptr;

// Covers who gets told about a change: clicks notify, whether they come from Click or from a
// BM_CLICK message, while SetChecked changes the state silently.
TEST_F(ControlsTest, ButtonsReportClicksAndCheckStates) {
    auto& button = Make<Button>();
    ASSERT_TRUE(button.Create(Host(), L"Scan", {10, 10, 80, 25}, 1));
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };
    button.Click();
    ::SendMessageW(button.hwnd(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(button.Text(), L"Scan");

    auto& check = Make<CheckBox>();
    ASSERT_TRUE(check.Create(Host(), L"Backup", {10, 40, 120, 20}, 2));
    int changes = 0;
    check.OnChange = [&] { ++changes; };
    check.Click();
    EXPECT_TRUE(check.Checked());
    check.Click();
    EXPECT_FALSE(check.Checked());
    EXPECT_EQ(changes, 2);
    check.SetChecked(true);   // a program change does not notify
    EXPECT_TRUE(check.Checked());
    EXPECT_EQ(changes, 2);

    // Two groups of radios: choosing in one leaves the other alone.
    RadioButton* radios[4];
    for (int i = 0; i < 4; ++i) {
        radios[i] = &Make<RadioButton>();
        // The last argument is true for 0 and 2 and starts a new group there, giving the groups 0,
        // 1 and 2, 3. The buttons sit 22 pixels apart, with tops at 10, 32, 54 and 76.
        ASSERT_TRUE(radios[i]->Create(Host(), L"r" + std::to_wstring(i), {150, 10 + 22 * i, 80, 20}, 10 + i, i % 2 == 0));
    }
    std::vector<int> chosen;
    // The index is captured by value because i changes and goes out of scope; the vector is shared
    // by reference so all four write to one list.
    for (int i = 0; i < 4; ++i) radios[i]->OnChange = [&chosen, i] { chosen.push_back(i); };
    radios[0]->SetChecked(true);
    radios[2]->SetChecked(true);
    radios[1]->Click();
    EXPECT_FALSE(radios[0]->Checked());
    EXPECT_TRUE(radios[1]->Checked());
    EXPECT_TRUE(radios[2]->Checked());
    // Setting a radio from the program also clears the other one in its group, here 2, and leaves
    // the first group as it was.
    radios[3]->SetChecked(true);
    EXPECT_FALSE(radios[2]->Checked());
    EXPECT_TRUE(radios[1]->Checked());
    // Only the click is recorded. Neither the three SetChecked calls nor radio 0 losing its mark
    // adds an entry.
    EXPECT_EQ(chosen, std::vector<int>{1});
}

TEST_F(ControlsTest, EditAndComboReportTheUsersChanges) {
    auto& edit = Make<Edit>();
    ASSERT_TRUE(edit.Create(Host(), L"", {10, 100, 200, 22}, 20));
    int changes = 0;
    edit.OnChange = [&] { ++changes; };
    ::SetFocus(edit.hwnd());
    // Each character arrives as its own message and changes the text once, hence four
    // notifications for four letters.
    for (wchar_t c : std::wstring(L"Tern")) ::SendMessageW(edit.hwnd(), WM_CHAR, c, 1);
    EXPECT_EQ(edit.Text(), L"Tern");
    EXPECT_EQ(changes, 4);

    auto& combo = Make<ComboBox>();
    ASSERT_TRUE(combo.Create(Host(), {10, 130, 200, 24}, 21));
    for (auto* item : {L"Titles", L"Icons", L"List", L"Details"}) combo.AddItem(item);
    // Selected before OnChange is attached, so the count below can only come from the key. Down
    // then moves from index 1 to 2, which is "List".
    combo.SetSelectedIndex(1);
    int comboChanges = 0;
    combo.OnChange = [&] { ++comboChanges; };
    ::SetFocus(combo.hwnd());
    ::SendMessageW(combo.hwnd(), WM_KEYDOWN, VK_DOWN, 1);   // the user steps to the next item
    EXPECT_EQ(combo.SelectedIndex(), 2);
    EXPECT_EQ(comboChanges, 1);
    EXPECT_EQ(combo.ItemText(combo.SelectedIndex()), L"List");
    EXPECT_EQ(combo.Count(), 4);
}

TEST_F(ControlsTest, PageControlShowsOnePageAndHidesTabsOfHiddenPages) {
    auto& pages = Make<PageControl>();
    ASSERT_TRUE(pages.Create(Host(), {240, 100, 250, 200}, 30));
    Window& first = pages.AddPage(L"Files");
    Window& second = pages.AddPage(L"Registry");
    Window& third = pages.AddPage(L"Restore");
    // The first page added becomes the active one without a call to select it.
    EXPECT_EQ(pages.ActivePage(), 0);
    EXPECT_TRUE(first.Visible());
    EXPECT_FALSE(second.Visible());
    int changes = 0;
    pages.OnChange = [&] { ++changes; };

    // A click on the second tab.
    RECT tab{};
    ASSERT_TRUE(TabCtrl_GetItemRect(pages.hwnd(), 1, &tab));
    // The middle of the tab in client coordinates of the tab control, taken from the control
    // itself because tab widths depend on the font.
    LPARAM at = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
    ::SendMessageW(pages.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(pages.hwnd(), WM_LBUTTONUP, 0, at);
    EXPECT_EQ(pages.ActivePage(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(second.Visible());
    EXPECT_FALSE(first.Visible());
    // The page fills the area below the tabs.
    RECT area = pages.PageArea(), bounds = second.Bounds();
    EXPECT_EQ(bounds.top, area.top);
    EXPECT_EQ(bounds.right - bounds.left, area.right - area.left);

    // Only the last page left, as the restore window shows it.
    pages.SetPageVisible(0, false);
    // Page 1 is active at this point, so hiding it must also move the selection to a page that is
    // still shown.
    pages.SetPageVisible(1, false);
    EXPECT_EQ(TabCtrl_GetItemCount(pages.hwnd()), 1);
    // Page numbers count hidden pages too: one tab is left, at tab position 0, yet the active page
    // is still number 2.
    EXPECT_EQ(pages.ActivePage(), 2);
    EXPECT_TRUE(third.Visible());
    EXPECT_FALSE(second.Visible());
}

TEST_F(ControlsTest, LinkAndImageClickAndPaint) {
    auto& link = Make<LinkLabel>();
    ASSERT_TRUE(link.Create(Host(), L"www.kestrel-uninstaller.example", {10, 170, 200, 18}, 40));
    int clicks = 0;
    link.OnClick = [&] { ++clicks; };
    ::SendMessageW(link.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(link.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // Pressed on it but released elsewhere: no click.
    ::SendMessageW(link.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(link.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(5, 300));
    // Two presses but one click, because the second release at y 300 lies outside the label, which
    // is 18 pixels high.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(::GetClassLongPtrW(link.hwnd(), GCLP_HCURSOR), reinterpret_cast<LONG_PTR>(::LoadCursorW(nullptr, IDC_HAND)));

    // A 2 x 2 red bitmap stretched over a 20 x 20 image: every pixel red.
    auto& image = Make<Image>();
    ASSERT_TRUE(image.Create(Host(), {220, 170, 20, 20}, 41));
    HDC screen = ::GetDC(nullptr);
    // Made from the screen and not from the memory context, which starts out with a monochrome
    // bitmap and would yield one without colour.
    HBITMAP red = ::CreateCompatibleBitmap(screen, 2, 2);
    HDC memory = ::CreateCompatibleDC(screen);
    HGDIOBJ old = ::SelectObject(memory, red);
    RECT all{0, 0, 2, 2};
    HBRUSH brush = ::CreateSolidBrush(RGB(255, 0, 0));
    ::FillRect(memory, &all, brush);
    ::DeleteObject(brush);
    ::SelectObject(memory, old);
    // The bitmap was taken out of the memory context just before this, as a bitmap can be selected
    // into only one context at a time and the image needs it for drawing.
    image.SetBitmap(red);
    image.SetFit(Image::Fit::Stretch);
    HBITMAP canvas = ::CreateCompatibleBitmap(screen, 20, 20);
    // From here the memory context draws into the 20 x 20 canvas. WM_PRINTCLIENT asks the control
    // to paint into that context, so the result does not depend on what covers the window on
    // screen.
    old = ::SelectObject(memory, canvas);
    ::SendMessageW(image.hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    // Opposite corners are enough: unstretched, a 2 x 2 picture could not cover both.
    EXPECT_EQ(::GetPixel(memory, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(::GetPixel(memory, 19, 19), RGB(255, 0, 0));
    ::SelectObject(memory, old);
    ::DeleteObject(canvas);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    EXPECT_FALSE(image.LoadFile(L"C:\\no such picture.png"));
    EXPECT_EQ(image.Bitmap(), red);   // a failed load keeps the picture
}

TEST_F(ControlsTest, SplitterFollowsTheDragWithinItsLimits) {
    auto& splitter = Make<Splitter>();
    ASSERT_TRUE(splitter.Create(Host(), {100, 200, 4, 150}, true, 50));
    // The splitter starts at x 100. Mouse positions are relative to it, so going from 2 to 42 is a
    // move of 40 and gives 140, while a move of 500 is held at the upper limit of 300.
    splitter.SetLimits(50, 300);
    std::vector<int> moves;
    splitter.OnMoved = [&](int position) { moves.push_back(position); };
    ::SendMessageW(splitter.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 10));
    ::SendMessageW(splitter.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(42, 10));     // +40
    EXPECT_EQ(splitter.Position(), 140);
    ::SendMessageW(splitter.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(2 + 500, 10));   // beyond the limit
    EXPECT_EQ(splitter.Position(), 300);
    ::SendMessageW(splitter.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(2, 10));
    ::SendMessageW(splitter.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(-100, 10));   // not dragging any more
    EXPECT_EQ(splitter.Position(), 300);
    // One report for each move of the drag, carrying the limited position. The release and the
    // later move without a drag add nothing.
    EXPECT_EQ(moves, (std::vector<int>{140, 300}));
}

TEST_F(ControlsTest, ProgressBarKeepsItsPosition) {
    auto& bar = Make<ProgressBar>();
    ASSERT_TRUE(bar.Create(Host(), {10, 360, 300, 19}, 60));
    bar.SetPosition(42);
    EXPECT_EQ(bar.Position(), 42);
    // The usual range of a progress bar ends at 100 and positions beyond the range are cut back,
    // so the range must be widened before 999 can be set.
    bar.SetRange(0, 1000);
    bar.SetPosition(999);
    EXPECT_EQ(bar.Position(), 999);
}

// Separates two kinds of children. A plain window's WM_COMMAND has to travel up to the host, while
// a wrapped control's notification ends at its own event and must not show up there as well.
TEST_F(ControlsTest, PanelsPassRawControlNotificationsUpAndKeepWrappedOnes) {
    std::vector<int> hostCommands;
    // On hands back the handler it replaces. It is restored at the end because the host outlives
    // this test and the lambda refers to a local vector.
    auto previous = host_->On(WM_COMMAND, [&](WPARAM w, LPARAM) {
        hostCommands.push_back(LOWORD(w));
        return 0;
    });
    auto& panel = Make<Panel>();
    ASSERT_TRUE(panel.Create(Host(), {10, 200, 200, 100}, 70, RGB(250, 250, 250), RGB(0x60, 0x97, 0xF2)));
    // Created directly through the API, so no wrapper knows it. For a child window the menu
    // argument carries the control ID, 71, which is what the host reads from the low word.
    HWND raw = ::CreateWindowExW(0, L"BUTTON", L"raw", WS_CHILD | WS_VISIBLE, 5, 5, 60, 22, panel.hwnd(),
                                 reinterpret_cast<HMENU>(71), nullptr, nullptr);
    auto& wrapped = panel.Add<Button>();
    ASSERT_TRUE(wrapped.Create(panel.hwnd(), L"wrapped", {70, 5, 60, 22}, 72));
    int wrappedClicks = 0;
    wrapped.OnClick = [&] { ++wrappedClicks; };
    ::SendMessageW(raw, BM_CLICK, 0, 0);
    wrapped.Click();
    // 71 alone: the click on the wrapped button, ID 72, did not reach the host.
    EXPECT_EQ(hostCommands, std::vector<int>{71});
    EXPECT_EQ(wrappedClicks, 1);

    // The same through a page of a page control (past the tab control itself).
    auto& pages = Make<PageControl>();
    ASSERT_TRUE(pages.Create(Host(), {220, 200, 200, 150}, 73));
    // A page is a panel too, but its messages have one more window to pass, the tab control
    // between page and host.
    Panel& page = pages.AddPage(L"One");
    HWND onPage = ::CreateWindowExW(0, L"BUTTON", L"raw", WS_CHILD | WS_VISIBLE, 5, 5, 60, 22, page.hwnd(),
                                    reinterpret_cast<HMENU>(74), nullptr, nullptr);
    ::SendMessageW(onPage, BM_CLICK, 0, 0);
    EXPECT_EQ(hostCommands, (std::vector<int>{71, 74}));
    host_->On(WM_COMMAND, previous);
}

}  // namespace
