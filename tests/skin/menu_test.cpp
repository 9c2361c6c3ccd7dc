// The owner-drawn menu painter on real menu items, and the image's mouse events.
#include <gtest/gtest.h>

#include <cmath>

#include "gui.h"
#include "skin/controls.h"
#include "skin/menu.h"
#include "skin/paint.h"
#include "skin/style.h"

using namespace kestrel::skin;
using skintest::Canvas;
using skintest::Hex;

namespace {

// Hands the menu painter measure and draw structures filled in by hand, as the system would send
// them, and checks the sizes and pixels it gives back; a last test covers the image control's
// enter and leave events. The painter knows an item by the data word stored in the menu, which
// DataOf reads by position, counting separators too. CaptionWidth supplies the expected text
// widths, and drawing goes to an off-screen canvas, so no menu has to be opened.
ULONG_PTR DataOf(HMENU menu, int position) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    ::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
    return info.dwItemData;
}

int CaptionWidth(const std::wstring& caption, bool bold) {
    // Starts from the description of the default font, so that the bold variant differs from it in
    // weight alone.
    LOGFONTW lf{};
    ::GetObjectW(kestrel::ui::DefaultFont(), sizeof lf, &lf);
    if (bold) lf.lfWeight = FW_BOLD;
    kestrel::UniqueGdiObject font(::CreateFontIndirectW(&lf));
    HDC dc = ::GetDC(nullptr);
    // DT_CALCRECT draws nothing and only stretches this rectangle. Its left side stays 0, so the
    // right side is the width.
    RECT rect{0, 0, 0, 0};
    {
        SelectGuard keep(dc, font.get());
        ::DrawTextW(dc, caption.c_str(), -1, &rect, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
    }
    ::ReleaseDC(nullptr, dc);
    return rect.right;
}

TEST(SkinMenuPainter, MeasuresItemsSeparatorsAndSubmenus) {
    SkinMenu menu, sub;
    ASSERT_TRUE(menu.Append(1, L"Restore(&R)"));
    ASSERT_TRUE(menu.Append(2, L"-"));
    ASSERT_TRUE(menu.Append(3, L"Close(&C)       ALT+F4", true, false, true));
    sub.Append(10, L"Details");
    ASSERT_TRUE(menu.AppendSubmenu(sub, L"View"));
    struct Case {
        int position;
        UINT height, width;
    };
    // Rounded to the nearest pixel: a default height of 19 gives 22.8 and so 23.
    const UINT itemHeight = static_cast<UINT>(std::lround(DefaultMenuItemHeight() * 1.2));
    // A plain item is its text plus 15, a separator has no text and keeps the 15, and a submenu
    // item gets 10 more. Position 2 is measured in bold.
    const Case cases[] = {
        {0, itemHeight, static_cast<UINT>(CaptionWidth(L"Restore(&R)", false) + 15)},
        {1, 10, 15},
        {2, itemHeight, static_cast<UINT>(CaptionWidth(L"Close(&C)       ALT+F4", true) + 15)},
        {3, itemHeight, static_cast<UINT>(CaptionWidth(L"View", false) + 25)},
    };
    for (const Case& c : cases) {
        MEASUREITEMSTRUCT measure{};
        measure.CtlType = ODT_MENU;
        measure.itemData = DataOf(menu.handle(), c.position);
        ASSERT_TRUE(MeasureSkinMenuItem(nullptr, measure)) << c.position;
        EXPECT_EQ(measure.itemHeight, c.height) << c.position;
        EXPECT_EQ(measure.itemWidth, c.width) << c.position;
    }
    MEASUREITEMSTRUCT foreign{};
    foreign.CtlType = ODT_MENU;
    int other = 0;
    foreign.itemData = reinterpret_cast<ULONG_PTR>(&other);
    EXPECT_FALSE(MeasureSkinMenuItem(nullptr, foreign)) << "other owner-drawn data is left alone";
}

TEST(SkinMenuPainter, DrawsSelectionDisabledSeparatorAndCheckMarks) {
    SkinMenu menu;
    menu.Append(1, L"Open");
    menu.Append(2, L"-");
    menu.Append(3, L"Large icons", true, true);
    const int w = 160, rowH = 24;
    // The ground is a colour that no check expects, so a pixel the painter left out cannot match
    // by chance.
    Canvas canvas(w, 3 * rowH, RGB(1, 2, 3));
    auto draw = [&](int position, int top, int height, UINT state) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemData = DataOf(menu.handle(), position);
        item.hDC = canvas.dc();
        item.rcItem = {0, top, w, top + height};
        item.itemState = state;
        return DrawSkinMenuItem(item);
    };
    ASSERT_TRUE(draw(0, 0, rowH, ODS_SELECTED));
    // The frame on the clip area, the item 1 pixel inside it.
    EXPECT_EQ(Hex(canvas.At(0, 10)), Hex(Rgb(0x666666)));
    EXPECT_EQ(Hex(canvas.At(50, 0)), Hex(Rgb(0x666666)));
    EXPECT_EQ(Hex(canvas.At(1, 10)), Hex(Rgb(0x209CDF))) << "selection gradient starts blue";
    // With w = 160 this is column 157 and the weight is 155 / 158, so the gradient has nearly
    // reached white.
    EXPECT_EQ(Hex(canvas.At(w - 3, 10)), Hex(BlendColor(Rgb(0x209CDF), RGB(255, 255, 255), (w - 3 - 1 - 1) / double(w - 2))));
    bool whiteText = false;
    // In columns 20 to 59 the gradient is well short of white, so a white pixel here can only come
    // from the caption.
    for (int x = 20; x < 60; ++x)
        for (int y = 5; y < 20; ++y) whiteText |= canvas.At(x, y) == RGB(255, 255, 255);
    EXPECT_TRUE(whiteText) << "selected caption in white";

    ASSERT_TRUE(draw(1, rowH, 10, 0));
    // The row begins at 24, so the line is at 26, and at 29 the ground is white again.
    EXPECT_EQ(Hex(canvas.At(10, rowH + 2)), Hex(Rgb(0xACA899))) << "separator 2 pixels below the top";
    EXPECT_EQ(Hex(canvas.At(10, rowH + 5)), Hex(RGB(255, 255, 255)));

    ASSERT_TRUE(draw(2, 2 * rowH, rowH, ODS_CHECKED | ODS_GRAYED));
    bool grey = false, mark = false;
    // Rows 49 to 70: the first and last row of the item are left out, to keep clear of the frame.
    for (int y = 2 * rowH + 1; y < 3 * rowH - 1; ++y) {
        for (int x = 20; x < 100; ++x) grey |= canvas.At(x, y) == Rgb(0xC0C0C0);
        // Columns 5 to 17 lie left of where the caption is searched, so anything not white there
        // is taken as the mark.
        for (int x = 5; x < 18; ++x) mark |= canvas.At(x, y) != RGB(255, 255, 255) && x > 1;
    }
    EXPECT_TRUE(grey) << "disabled caption in grey";
    EXPECT_TRUE(mark) << "check mark at the left";
}

TEST(SkinImage, ReportsTheMouseEnteringAndLeaving) {
    // A plain window is enough as parent; the image does not need a skinned form.
    kestrel::ui::Window host;
    kestrel::ui::WindowParams params;
    params.style = WS_POPUP | WS_VISIBLE;
    params.x = params.y = 50;
    params.width = params.height = 100;
    ASSERT_TRUE(host.Create(L"SkinImageHost", params));
    auto& image = host.Add<TSkinImage>();
    ASSERT_TRUE(image.Create(host.hwnd(), 10, 10, 39, 38));
    image.SetIcon(::LoadIconW(nullptr, IDI_APPLICATION));
    int entered = 0, left = 0;
    image.OnMouseEnter = [&](TSkinImage&) { ++entered; };
    image.OnMouseLeave = [&](TSkinImage&) { ++left; };
    ::SendMessageW(image.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ::SendMessageW(image.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
    // No messages are pumped between the moves, so a leave posted by the system cannot slip in and
    // cause a second enter.
    EXPECT_EQ(entered, 1) << "once per visit";
    EXPECT_TRUE(image.MouseInside());
    ::SendMessageW(image.hwnd(), WM_MOUSELEAVE, 0, 0);
    // The leave message is sent by hand, so the result does not depend on where the real pointer
    // is.
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(image.MouseInside());
}

}  // namespace
