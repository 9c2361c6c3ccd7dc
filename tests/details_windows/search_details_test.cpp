// The search and details windows driven by real messages: typing enables the
// search button, Enter searches, choosing a result sends message 2063 with the
// program index to the main window; the details window shows the chosen page,
// keeps it while following the selection, and shows "N/A" for empty values.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>

#include "details/windows/details_window.h"
#include "details/windows/search_window.h"
#include "ui/window.h"

using namespace kestrel;
using namespace kestrel::details;
using kestrel::inventory::ProgramList;
using kestrel::inventory::tAG_UnInstData;

namespace {

void Click(HWND window) {
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

std::shared_ptr<tAG_UnInstData> Record(const wchar_t* name, const wchar_t* publisher, const wchar_t* phone) {
    auto r = std::make_shared<tAG_UnInstData>();
    r->DisplayName = name;
    r->Publisher = publisher;
    r->HelpTelephone = phone;
    r->UninstallString = L"C:\\Tools\\unins000.exe";
    r->RegRoots = {HKEY_LOCAL_MACHINE};
    r->RegPaths = {std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + name};
    r->RegViews = {RegView::View64};
    return r;
}

// Stands in for the main window: records the select-item messages.
struct MainStandIn : ui::Window {
    std::vector<LPARAM> selected;
    MainStandIn() {
        ui::WindowParams p;
        p.title = L"main";
        p.width = 300;
        p.height = 200;
        Create(L"KestrelDetailsTestMain", p);
        On(kSelectItemMessage, [this](WPARAM, LPARAM index) -> LRESULT {
            selected.push_back(index);
            return 0;
        });
    }
};

}  // namespace

TEST(SearchWindow, TypeEnterChooseSendsTheProgramIndex) {
    ProgramList list;
    list.Add(L"a", Record(L"Notes", L"Micro Soft Works", L""));
    list.Add(L"b", Record(L"Microsoft Office", L"Microsoft", L""));
    list.Add(L"c", Record(L"MICRO Tools", L"Tiny", L""));
    MainStandIn main;
    TFrm_FindDllProc* search = OpenProgramSearch(&list, main.hwnd());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->Text(), L"Find any info in installed programs");
    EXPECT_FALSE(IsWindowEnabled(search->SearchButton()));
    EXPECT_TRUE(search->Criterion(0).Checked());
    SetWindowTextW(search->TextBox(), L"  ");
    EXPECT_FALSE(IsWindowEnabled(search->SearchButton())) << "a blank text enabled the search";
    SetWindowTextW(search->TextBox(), L"micro");
    EXPECT_TRUE(IsWindowEnabled(search->SearchButton()));
    PostMessageW(search->TextBox(), WM_KEYDOWN, VK_RETURN, 0);
    ui::PumpMessages();
    ASSERT_EQ(search->ResultCount(), 2);   // names only: Notes is found by its publisher alone
    EXPECT_EQ(search->ResultText(0, 0), L"Microsoft Office");
    EXPECT_EQ(search->ResultText(0, 1), L"Found text \"micro\" in program's Display Name: Microsoft Office");
    EXPECT_EQ(search->ResultText(1, 0), L"MICRO Tools");

    // Company ticked too: Notes comes first, by its publisher.
    Click(search->Criterion(1).hwnd());
    ASSERT_TRUE(search->Criterion(1).Checked());
    Click(search->SearchButton());
    ASSERT_EQ(search->ResultCount(), 3);
    EXPECT_EQ(search->ResultText(0, 1), L"Found text \"micro\" in program's Publisher: Micro Soft Works");

    ListView_SetItemState(search->ResultList(), 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ASSERT_EQ(main.selected.size(), 1u);
    EXPECT_EQ(main.selected[0], 2);   // MICRO Tools is program 2 of the list

    // The main window's list was rebuilt: the results go.
    ClearProgramSearchResults();
    EXPECT_EQ(search->ResultCount(), 0);
    // Closing frees it; the next request makes a fresh one.
    SendMessageW(search->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(CurrentProgramSearch(), nullptr);
    TFrm_FindDllProc* again = OpenProgramSearch(&list, main.hwnd());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetWindowTextLengthW(again->TextBox()), 0);
    SendMessageW(again->hwnd(), WM_CLOSE, 0, 0);
}

TEST(DetailsWindow, PagesValuesAndFollowingTheSelection) {
    auto first = Record(L"First Program", L"First Corp", L"");
    first->DisplayVersion = L"1.2";
    first->InstallDate = L"20240301";
    auto second = Record(L"Second Program", L"", L"555-0199");
    EXPECT_EQ(ShowProgramDetails(nullptr, nullptr), nullptr);   // no selection: nothing
    EXPECT_EQ(CurrentProgramDetails(), nullptr);

    Tfrm_AppProperties* details = ShowProgramDetails(nullptr, first.get());
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->Visible());
    EXPECT_TRUE(GetWindowLongW(details->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT box{};
    EXPECT_NE(GetWindowRgnBox(details->hwnd(), &box), ERROR) << "not clipped to its rounded shape";
    auto rows = details->ShownRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (DetailRow{L"Publisher", L"First Corp"}));
    EXPECT_EQ(rows[2], (DetailRow{L"Version  :  Install Date", L"1.2 - 20240301"}));

    Click(details->PageButton(1));
    EXPECT_EQ(details->Page(), 1);
    EXPECT_EQ(details->ShownRows()[3], (DetailRow{L"Help Telephone", L"N/A"}));
    // Another selection: its values, the page stays.
    FollowProgramSelection(second.get());
    EXPECT_EQ(details->Page(), 1);
    EXPECT_EQ(details->ProgramName(), L"Second Program");
    EXPECT_EQ(details->ShownRows()[3], (DetailRow{L"Help Telephone", L"555-0199"}));
    Click(details->PageButton(2));
    EXPECT_EQ(details->ShownRows()[0].second,
              L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Second Program");
    EXPECT_EQ(details->ShownRows()[3], (DetailRow{L"Installed Type", L"Normally Installed"}));

    Click(details->CloseButton());
    ui::PumpMessages();
    EXPECT_EQ(CurrentProgramDetails(), nullptr);
    FollowProgramSelection(first.get());   // closed: following opens nothing
    EXPECT_EQ(CurrentProgramDetails(), nullptr);
    Tfrm_AppProperties* reopened = ShowProgramDetails(nullptr, first.get());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Page(), 0);
    SendMessageW(reopened->hwnd(), WM_CLOSE, 0, 0);
}
