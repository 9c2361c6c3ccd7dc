// The skinned form, as a real window under Xvfb: client area, painted frame,
// hit codes, caption buttons, keys and the system menu.
#include <gtest/gtest.h>

#include "gui.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "skin/paint.h"
#include "skin/style.h"

using namespace kestrel::skin;
using skintest::CaptureWindow;
using skintest::Hex;
using skintest::ScreenPoint;

namespace {

// Opens real skinned forms, sends or posts them messages, and checks the hit codes, client area,
// pixels, system commands and menus that result. MakeForm shows a form of this fixed size, and
// places on it are given in window coordinates, often as kW or kH less an offset from the right or
// bottom edge. CaptionHit and CaptionButtonState take no form and report what the latest hit test
// or press left behind, so the order of those calls matters. A menu runs its own message loop
// inside the call that opens it, so those tests start a timer first, which inspects the menu and
// ends it.
constexpr int kW = 400, kH = 300;

// Returns null if the form could not be created, so callers that go on to use it assert first.
// Empty icons mean the defaults of BorderIcons, with which a sizeable form shows its full system
// menu.
std::unique_ptr<TForm> MakeForm(BorderStyle style = BorderStyle::bsSizeable, BorderIcons icons = {},
                                bool withoutResource = true, const std::wstring& caption = L"Skinned",
                                HICON icon = nullptr) {
    SkinFormParams params;
    params.caption = caption;
    params.withoutResource = withoutResource;
    params.borderStyle = style;
    params.borderIcons = icons;
    params.color = RGB(0xF5, 0xF8, 0xFC);
    // Away from the screen's corner, window and screen coordinates differ, so mixing them up makes
    // a test fail.
    params.x = 120;
    params.y = 80;
    params.width = kW;
    params.height = kH;
    params.icon = icon;
    auto form = CreateSkinnedForm<TForm>(params);
    if (form) {
        form->Show(SW_SHOWNORMAL);
        ::UpdateWindow(form->hwnd());
        // Pumped so that messages posted while the window was being shown are handled before the
        // test sends its own.
        kestrel::ui::PumpMessages();
    }
    return form;
}

// More than a query: the hit test also updates the stored hit code and the hover look of the
// caption buttons. Tests call it just to move the mouse.
int HitAt(TForm& form, int x, int y) {
    return static_cast<int>(::SendMessageW(form.hwnd(), WM_NCHITTEST, 0, ScreenPoint(form.hwnd(), x, y)));
}

// Presses a caption button the way the system reports it: hit test, then the
// non-client press, then the release (captured, so it arrives as a client message).
void PressCaptionButton(TForm& form, int x, int y) {
    // The press carries this code, as the system's would. The release is in client coordinates,
    // which start 2 right of and 28 below the window's corner: window point (388, 14) becomes
    // (386, -14).
    const int hit = HitAt(form, x, y);
    ::SendMessageW(form.hwnd(), WM_NCLBUTTONDOWN, hit, ScreenPoint(form.hwnd(), x, y));
    ::SendMessageW(form.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x - 2, y - 28));
    // Lets messages posted by the press or the release run before the caller looks at the result.
    kestrel::ui::PumpMessages();
}

TEST(SkinnedForm, ClientAreaSitsBelowTheBandInsideTheFrame) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    RECT client{};
    ::GetClientRect(form->hwnd(), &client);
    // The frame takes 2 pixels on each side, 400 - 4 = 396. In height, 28 go to the top and 2 to
    // the bottom, 300 - 30 = 270.
    EXPECT_EQ(client.right, kW - 4);
    EXPECT_EQ(client.bottom, kH - 30);
    POINT origin{0, 0};
    ::ClientToScreen(form->hwnd(), &origin);
    RECT window{};
    ::GetWindowRect(form->hwnd(), &window);
    EXPECT_EQ(origin.x - window.left, 2);
    EXPECT_EQ(origin.y - window.top, 28);

    // Dialog style keeps the system's left frame width.
    auto dialog = MakeForm(BorderStyle::bsDialog, {false, false, false});
    // Growing an empty rectangle by the frame leaves just the frame's own extents. The left one
    // comes out negative, hence the minus sign in the comparison below.
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, WS_POPUP | DS_MODALFRAME, FALSE, WS_EX_DLGMODALFRAME);
    POINT dialogOrigin{0, 0};
    ::ClientToScreen(dialog->hwnd(), &dialogOrigin);
    ::GetWindowRect(dialog->hwnd(), &window);
    EXPECT_EQ(dialogOrigin.x - window.left, -frame.left);
    EXPECT_EQ(dialogOrigin.y - window.top, 28);
}

TEST(SkinnedForm, PaintsTheGradientBandAndTheFrame) {
    // With no caption text and no caption buttons, nothing is drawn over the band where its pixels
    // are read.
    auto form = MakeForm(BorderStyle::bsSizeable, {}, false, L"");
    ASSERT_TRUE(form);
    auto shot = CaptureWindow(form->hwnd());
    const COLORREF frame = Rgb(0x4E82B3);
    struct Pixel {
        int x, y;
        COLORREF color;
    };
    // In the first gradient row y has the weight y / 15, so row 8 gives 8/15. The second counts
    // from row 14: row 20 gives (20 - 14) / 16 = 6/16, and row 29 gives 15/16. Row 30 is then the
    // inner frame.
    const Pixel pixels[] = {
        {200, 0, frame},                                             // outer frame, top
        {0, 150, frame},                                             // outer frame, left
        {kW - 1, 150, frame},                                        // outer frame, right
        {200, kH - 1, frame},                                        // outer frame, bottom
        {200, 1, BlendColor(Rgb(0xB2CEEE), Rgb(0xA3C0E0), 1 / 15.0)},   // first band row
        {200, 8, BlendColor(Rgb(0xB2CEEE), Rgb(0xA3C0E0), 8 / 15.0)},
        {200, 20, BlendColor(Rgb(0xA3C0E0), Rgb(0x9BB7D7), 6 / 16.0)},  // second gradient
        {200, 29, BlendColor(Rgb(0xA3C0E0), Rgb(0x9BB7D7), 15 / 16.0)},
        {200, 30, frame},                                            // inner frame under the band
        {1, 150, frame},                                             // inner frame, left
        {kW - 2, 150, frame},                                        // inner frame, right
        {200, kH - 2, frame},                                        // inner frame, bottom
        {2, 150, form->Color()},                                     // the form-coloured rectangle
        {200, 31, form->Color()},
    };
    for (const Pixel& p : pixels) EXPECT_EQ(Hex(shot->At(p.x, p.y)), Hex(p.color)) << p.x << "," << p.y;
}

TEST(SkinnedForm, HitTestCodesAndSizingEdges) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    struct Case {
        int x, y, code;
    };
    // Corners reach further along an edge than into the form: (20, 2) is still the top left
    // corner, while (10, 10) is already the icon. Along the bottom, x = 30 is past the corner. The
    // point at kW - 57 lies one column left of the minimize button and counts as caption.
    const Case cases[] = {
        {kW - 12, 14, kHitClose},      {kW - 30, 14, kHitMaximize}, {kW - 48, 14, kHitMinimize},
        {10, 10, kHitIcon},            {100, 10, kHitCaption},      {kW - 57, 26, kHitCaption},
        {200, 150, kHitClient},        {1, 150, HTLEFT},            {kW - 2, 150, HTRIGHT},
        {150, 1, HTTOP},               {150, kH - 1, HTBOTTOM},     {1, 1, HTTOPLEFT},
        {20, 2, HTTOPLEFT},            {kW - 2, 10, HTTOPRIGHT},    {2, kH - 20, HTBOTTOMLEFT},
        {kW - 1, kH - 1, HTBOTTOMRIGHT}, {30, kH - 2, HTBOTTOM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HitAt(*form, c.x, c.y), c.code) << c.x << "," << c.y;
        // The hit test remembers its result, which later presses and menus can then refer to.
        EXPECT_EQ(CaptionHit(), c.code);
        // Hovering a button sets the state to 1. The cases run in order, so the icon case, coming
        // right after a button, also proves that leaving a button puts the state back to 0.
        const bool overButton = c.code == kHitClose || c.code == kHitMaximize || c.code == kHitMinimize;
        EXPECT_EQ(CaptionButtonState(), overButton ? 1 : 0);
    }

    // A fixed border has no sizing edges; a form from a resource draws no
    // caption buttons and so has none to hit.
    auto single = MakeForm(BorderStyle::bsSingle, {}, false);
    // The same point gave HTLEFT on the sizeable form.
    EXPECT_EQ(HitAt(*single, 1, 150), kHitClient);
    EXPECT_EQ(HitAt(*single, kW - 12, 14), kHitClient);
    // A dialog draws only the close button.
    auto dialog = MakeForm(BorderStyle::bsDialog, {false, false, false});
    EXPECT_EQ(HitAt(*dialog, kW - 12, 14), kHitClose);
    EXPECT_EQ(HitAt(*dialog, kW - 48, 14), kHitClient);
}

TEST(SkinnedForm, CaptionButtonsActOnlyWhenTheWindowAllowsThem) {
    struct Case {
        const char* name;
        BorderStyle style;
        BorderIcons icons;
        int x;
        UINT command;   // 0: nothing may be sent
    };
    // In the icons, the second flag stands for minimize and the third for maximize. The close
    // button works in every case here, whatever those two flags say.
    const Case cases[] = {
        {"minimize allowed", BorderStyle::bsSizeable, {true, true, true}, kW - 48, SC_MINIMIZE},
        {"minimize not allowed", BorderStyle::bsSizeable, {true, false, true}, kW - 48, 0},
        {"maximize allowed", BorderStyle::bsSizeable, {true, true, true}, kW - 30, SC_MAXIMIZE},
        {"maximize not allowed", BorderStyle::bsSizeable, {true, true, false}, kW - 30, 0},
        {"close", BorderStyle::bsSizeable, {true, false, false}, kW - 12, SC_CLOSE},
        {"dialog close", BorderStyle::bsDialog, {false, false, false}, kW - 12, SC_CLOSE},
    };
    for (const Case& c : cases) {
        auto form = MakeForm(c.style, c.icons);
        ASSERT_TRUE(form) << c.name;
        // Declared anew for each case, so commands from an earlier form cannot be counted.
        std::vector<UINT> sent;
        form->On(WM_SYSCOMMAND, [&](WPARAM w, LPARAM l) -> LRESULT {
            // The system uses the low four bits of the command for itself, so they are masked off
            // before comparing.
            sent.push_back(static_cast<UINT>(w & 0xFFF0));
            // Close is recorded but not carried out, because the checks below still need the
            // window. Other commands go on to the default handling, so that minimize really takes
            // effect.
            return w == SC_CLOSE ? 0 : form->Default(WM_SYSCOMMAND, w, l);
        });
        PressCaptionButton(*form, c.x, 14);
        // (Wine, lacking a window manager, answers a maximize with a restore of
        // its own: only the first command is ours.)
        if (c.command) {
            ASSERT_FALSE(sent.empty()) << c.name;
            EXPECT_EQ(sent.front(), c.command) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        EXPECT_NE(::GetCapture(), form->hwnd()) << c.name << ": the press must not keep the mouse";
        // After a command the state is 1, the hover value, since the mouse is still over the
        // button. After a press that was refused it is 0.
        EXPECT_EQ(CaptionButtonState(), c.command ? 1 : 0) << c.name;
        if (c.command == SC_MINIMIZE) {
            EXPECT_TRUE(::IsIconic(form->hwnd())) << c.name;
        }
        // A refused press must leave the window in its normal state as well as send nothing.
        if (!c.command) {
            EXPECT_FALSE(::IsIconic(form->hwnd()) || ::IsZoomed(form->hwnd())) << c.name;
        }
    }
    // On a maximized window the maximize button restores. (Wine without a
    // window manager does not maximize, so the state is set by hand here.)
    auto form = MakeForm();
    std::vector<UINT> sent;
    // This handler answers 0 to every command, so the window keeps its state and only the record
    // shows what was asked for.
    form->On(WM_SYSCOMMAND, [&](WPARAM w, LPARAM l) -> LRESULT {
        sent.push_back(static_cast<UINT>(w & 0xFFF0));
        return 0;
    });
    ::ShowWindow(form->hwnd(), SW_MINIMIZE);
    ::SetWindowPos(form->hwnd(), nullptr, 120, 80, kW, kH, SWP_NOZORDER | SWP_NOACTIVATE);
    // The check runs on a minimized window, and only if the window is in fact iconic here.
    // Pressing the maximize button must then send SC_RESTORE and nothing else.
    if (::IsIconic(form->hwnd())) {
        // The code is passed straight to the press, with no hit test before it.
        const int hit = kHitMaximize;
        ::SendMessageW(form->hwnd(), WM_NCLBUTTONDOWN, hit, ScreenPoint(form->hwnd(), kW - 30, 14));
        ::SendMessageW(form->hwnd(), WM_LBUTTONUP, 0, 0);
        EXPECT_EQ(sent, std::vector<UINT>{SC_RESTORE});
    }
}

TEST(SkinnedForm, CaptionButtonColoursFollowTheMouse) {
    // The window has close and maximize but no minimize, so one form shows both the hover colour
    // of a working button and that of one it lacks.
    auto form = MakeForm(BorderStyle::bsSizeable, {true, false, true});
    ASSERT_TRUE(form);
    // Captures again on each call and reads row 6 of the given column, which is the left outline
    // of a button.
    auto outline = [&](int left) { return Hex(CaptureWindow(form->hwnd())->At(left, 6)); };
    // The buttons start 18 pixels apart, at 344, 362 and 380. The points used for the mouse, 352
    // and 388, lie 8 pixels inside the first and the last.
    const int closeLeft = kW - 20, minLeft = kW - 56;
    EXPECT_EQ(outline(closeLeft), Hex(RGB(255, 255, 255)));
    HitAt(*form, kW - 12, 14);
    EXPECT_EQ(outline(closeLeft), Hex(Rgb(0xFF0080))) << "hovered";
    ::SendMessageW(form->hwnd(), WM_NCLBUTTONDOWN, kHitClose, ScreenPoint(form->hwnd(), kW - 12, 14));
    EXPECT_EQ(CaptionButtonState(), 2);
    EXPECT_EQ(outline(closeLeft), Hex(Rgb(0xFFFF00))) << "pressed";
    ::ReleaseCapture();   // the press is abandoned: nothing happens, the look resets
    // Releasing the capture tells the window that it has lost the mouse, and the form has to take
    // that as the end of the press without closing.
    kestrel::ui::PumpMessages();
    EXPECT_TRUE(::IsWindow(form->hwnd()));
    HitAt(*form, kW - 48, 14);
    EXPECT_EQ(outline(minLeft), Hex(Rgb(0xC0C0C0))) << "a minimize button the window lacks";
    // A point in the client area ends the hover, so the minimize outline goes back to white.
    HitAt(*form, 200, 150);
    EXPECT_EQ(outline(minLeft), Hex(RGB(255, 255, 255)));
}

TEST(SkinnedForm, LongCaptionEndsInDotsClearOfTheCaptionButtons) {
    // Eighty wide letters cannot fit in a 400 pixel window, so the caption has to be cut.
    const std::wstring title(80, L'W');
    for (bool withIcon : {false, true}) {
        auto form = MakeForm(BorderStyle::bsSizeable, {}, true, title + L" tail",
                             withIcon ? ::LoadIconW(nullptr, IDI_APPLICATION) : nullptr);
        ASSERT_TRUE(form);
        const std::wstring shown = form->CaptionTextShown();
        // At least one letter and the three dots. A shorter text would also make the position in
        // the next line wrap round and substr throw.
        ASSERT_GE(shown.size(), 4u);
        EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
        EXPECT_EQ(shown.substr(0, shown.size() - 3), title.substr(0, shown.size() - 3));

        // The caption is white on the band: between the end of the text and the
        // minimize button no white pixel may show.
        const int textLeft = withIcon ? 50 : 10;
        HDC dc = ::GetWindowDC(form->hwnd());
        // The same face, size and weight as the caption, so that the measured width matches what
        // the form has drawn.
        auto font = CreateSkinFont(dc, SkinFont{kCaptionFace, kCaptionFontPoints, true});
        int textWidth = 0;
        {
            // The block ends the guard before the DC is released, so the font is no longer
            // selected at that point.
            SelectGuard keep(dc, font.get());
            textWidth = MeasureText(dc, shown).cx;
        }
        ::ReleaseDC(form->hwnd(), dc);
        EXPECT_LE(textLeft + textWidth, kW - 55) << "the text room ends before the buttons";
        auto shot = CaptureWindow(form->hwnd());
        const COLORREF white = RGB(255, 255, 255);
        int whiteInText = 0;
        for (int y = 7; y < 27; ++y)
            for (int x = textLeft; x < textLeft + textWidth; ++x) whiteInText += shot->At(x, y) == white;
        // Only pure white is counted. Smoothed edges of the letters have mixed colours and do not
        // add to the sum.
        EXPECT_GT(whiteInText, 20) << "the caption is drawn";
        // Starts one column past the measured end of the text and stops before column kW - 56,
        // where the white outline of the minimize button begins.
        for (int y = 2; y < 28; ++y)
            for (int x = textLeft + textWidth + 1; x < kW - 56; ++x)
                ASSERT_NE(shot->At(x, y), white) << "caption ink at " << x << "," << y;
    }
}

TEST(SkinnedForm, EscClosesAndEnterClicksTheCurrentButtonOfThisFormOnly) {
    auto first = MakeForm();
    auto second = MakeForm();
    ASSERT_TRUE(first && second);
    auto& button = first->Add<TMyFlatButton>();
    ASSERT_TRUE(button.Create(first->hwnd(), L"Go", 10, 10, 75, 21));
    int clicks = 0;
    button.OnClick = [&](TMyFlatButton&) { ++clicks; };
    // The click counts once and also makes this the current button, which the keys below depend
    // on.
    skintest::ClickClient(button.hwnd(), 5, 5);
    ASSERT_EQ(clicks, 1);
    ASSERT_EQ(CurrentFlatButton(), &button);

    ::PostMessageW(second->hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    kestrel::ui::PumpMessages();
    // The current button is known across forms, so each form must check that it is its own before
    // it passes on Enter.
    EXPECT_EQ(clicks, 1) << "Enter in another window leaves this form's button alone";
    ::PostMessageW(first->hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    kestrel::ui::PumpMessages();
    EXPECT_EQ(clicks, 2);
    ::PostMessageW(first->hwnd(), WM_KEYUP, VK_SPACE, 0);
    kestrel::ui::PumpMessages();
    // Space acts when the key is released, whereas Enter acts when it is pressed.
    EXPECT_EQ(clicks, 3);

    ::PostMessageW(second->hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    kestrel::ui::PumpMessages();
    // The window is gone and its handle cleared, but the TForm object itself lives on until the
    // end of the test.
    EXPECT_FALSE(second->hwnd()) << "Esc closes the form";
    EXPECT_TRUE(first->hwnd());
}

TEST(SkinnedForm, SystemMenuItemsFollowStyleIconsAndState) {
    struct Case {
        const char* name;
        BorderStyle style;
        BorderIcons icons;
        bool visible[7];
    };
    // Taking away maximize hides items 0, 1 and 4. The dialog style leaves just items 2 and 6,
    // although its icons are the defaults.
    const Case cases[] = {
        {"sizeable", BorderStyle::bsSizeable, {}, {true, true, true, true, true, true, true}},
        {"no maximize", BorderStyle::bsSizeable, {true, true, false}, {false, false, true, true, false, true, true}},
        {"dialog", BorderStyle::bsDialog, {}, {false, false, true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        auto form = MakeForm(c.style, c.icons);
        for (int tag = 0; tag < 7; ++tag)
            EXPECT_EQ(form->SystemMenuItem(tag).visible, c.visible[tag]) << c.name << " item " << tag;
    }
    auto form = MakeForm();
    // Normal: Restore off, Size, Move, Minimize, Maximize on.
    const bool normal[7] = {false, true, true, true, true, true, true};
    for (int tag = 0; tag < 7; ++tag) EXPECT_EQ(form->SystemMenuItem(tag).enabled, normal[tag]) << tag;
    ::ShowWindow(form->hwnd(), SW_MAXIMIZE);
    // On the maximized window item 0 turns on and items 1, 2 and 4 turn off; items 3, 5 and 6 stay
    // as they were.
    const bool zoomed[7] = {true, false, false, true, false, true, true};
    for (int tag = 0; tag < 7; ++tag) EXPECT_EQ(form->SystemMenuItem(tag).enabled, zoomed[tag]) << tag;
    auto single = MakeForm(BorderStyle::bsSingle);
    EXPECT_FALSE(single->SystemMenuItem(1).enabled) << "a fixed border cannot be sized";
}

TEST(SkinnedForm, IconClickOpensTheOwnerDrawnSystemMenu) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    // These are filled in by the timer while the press below is still waiting inside the menu's
    // loop.
    HWND popup = nullptr;
    RECT popupRect{};
    bool regionCut = false;
    COLORREF frameColor = CLR_INVALID;
    // While the menu runs its own loop: look at it, then choose "Minimize(&N)".
    skintest::Later later(300, [&] {
        // #32768 is the system's window class for popup menus.
        popup = ::FindWindowW(L"#32768", nullptr);
        if (!popup) return;
        ::GetWindowRect(popup, &popupRect);
        // GetWindowRgn copies into a region that must already exist, and answers ERROR if the
        // window has none.
        HRGN region = ::CreateRectRgn(0, 0, 0, 0);
        if (::GetWindowRgn(popup, region) != ERROR) {
            RECT box{};
            ::GetRgnBox(region, &box);
            // The region is in the popup's own coordinates and leaves 3 pixels off each side: a
            // popup 100 wide must give a box from 3 to 97.
            regionCut = box.left == 3 && box.top == 3 && box.right == popupRect.right - popupRect.left - 3 &&
                        box.bottom == popupRect.bottom - popupRect.top - 3;
        }
        ::DeleteObject(region);
        HDC dc = ::GetWindowDC(popup);
        frameColor = ::GetPixel(dc, 3, 10);   // the first column the region leaves
        ::ReleaseDC(popup, dc);
        ::PostMessageW(popup, WM_CHAR, L'n', 0);
    });
    // If the letter does not close the menu, this ends it after 3 seconds, so that the press
    // returns and the test can fail instead of hanging.
    skintest::Later safety(3000, [] { ::EndMenu(); });
    RECT window{};
    ::GetWindowRect(form->hwnd(), &window);
    ::SendMessageW(form->hwnd(), WM_NCLBUTTONDOWN, kHitIcon, ScreenPoint(form->hwnd(), 10, 10));
    // Reached only once the menu has closed, as the press does not return before that.
    ASSERT_TRUE(popup) << "the menu popped up";
    EXPECT_EQ(popupRect.left, window.left);
    EXPECT_EQ(popupRect.top, window.top + 25);
    EXPECT_TRUE(regionCut) << "the system's menu border is cut away";
    EXPECT_EQ(Hex(frameColor), Hex(Rgb(0x666666)));
    kestrel::ui::PumpMessages();
    EXPECT_TRUE(::IsIconic(form->hwnd())) << "Minimize(&N) was chosen";
}

TEST(SkinnedForm, RightClickOnTheCaptionShowsTheSkinMenu) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    int menusSeen = 0;
    bool ownerDrawn = false;
    auto closeMenu = [&] {
        HWND popup = ::FindWindowW(L"#32768", nullptr);
        if (!popup || !::IsWindowVisible(popup)) return;
        ++menusSeen;
        // Asks the popup for its menu handle, as the window is all that can be found from outside.
        HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_DATA;
        // TRUE means that 0 is a position, so this reads the first item whatever its command
        // number.
        if (menu && ::GetMenuItemInfoW(menu, 0, TRUE, &info)) {
            auto* item = reinterpret_cast<const SkinMenuItem*>(info.dwItemData);
            // The order counts: the data is taken as a pointer only for an owner-drawn item, and
            // is tested for null before the mark is read.
            ownerDrawn = (info.fType & MFT_OWNERDRAW) && item && item->magic == SkinMenuItem::kMagic;
        }
        ::EndMenu();
    };
    {
        // Must be started before the press, which does not return until the menu ends.
        skintest::Later first(300, closeMenu);
        ::SendMessageW(form->hwnd(), WM_NCRBUTTONDOWN, kHitCaption, ScreenPoint(form->hwnd(), 100, 10));
    }
    EXPECT_EQ(menusSeen, 1);
    EXPECT_TRUE(ownerDrawn) << "the skin's own menu";
}

TEST(SkinnedForm, AltKeyOpensTheSystemMenuAndTheRegionIsTheFullRectangle) {
    auto form = MakeForm();
    ASSERT_TRUE(form);
    bool menuShown = false;
    int hitWhileShown = 0;
    skintest::Later look(300, [&] {
        HWND popup = ::FindWindowW(L"#32768", nullptr);
        menuShown = popup && ::IsWindowVisible(popup);
        // Read while the menu is open. No mouse was moved, so the form itself must have set the
        // icon code.
        hitWhileShown = CaptionHit();
        ::EndMenu();
    });
    ::PostMessageW(form->hwnd(), WM_SYSCHAR, L'q', 1 << 29);
    // Longer than the 300 ms delay, so the timer has gone off and the menu is closed before the
    // checks.
    skintest::PumpFor(600);
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(hitWhileShown, kHitIcon);

    struct Case {
        BorderStyle style;
        bool region;
    };
    for (const Case& c : {Case{BorderStyle::bsSizeable, true}, Case{BorderStyle::bsDialog, true},
                          Case{BorderStyle::bsToolWindow, false}}) {
        auto other = MakeForm(c.style);
        ::SetWindowPos(other->hwnd(), nullptr, 0, 0, 333, 222, SWP_NOMOVE | SWP_NOZORDER);
        HRGN region = ::CreateRectRgn(0, 0, 0, 0);
        // Asked after the resize to 333 x 222: a region left from the creation would still measure
        // 400 x 300.
        const int kind = ::GetWindowRgn(other->hwnd(), region);
        RECT box{};
        ::GetRgnBox(region, &box);
        ::DeleteObject(region);
        if (c.region) {
            // SIMPLEREGION means a single rectangle, so its box describes the whole shape.
            EXPECT_EQ(kind, SIMPLEREGION);
            EXPECT_EQ(box.right, 333);
            EXPECT_EQ(box.bottom, 222);
        } else {
            EXPECT_EQ(kind, ERROR) << "a tool window keeps no region";
        }
    }
}

}  // namespace
