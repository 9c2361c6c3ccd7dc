// The files-in-use warning as a real window under Xvfb: its texts, columns and
// rows, and its two buttons clicked inside its modal loop with real programs
// running from the listed files.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>

#include "../scan-processes/running_helper.h"
#include "../skin/gui.h"
#include "core/helpers.h"
#include "scan/windows/files_in_use_window.h"
#include "skin/style.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Exercises the files-in-use warning in two ways. The first test builds the window without its
// modal loop, pumps the pending messages and reads texts, list columns and geometry back from the
// window. The others go through ShowAndDrive, which blocks in the modal loop, so the click or key
// press is scheduled beforehand and finds the window by its class name. The modal result, the
// termination reports and the state of real helper processes then show what the chosen action did.
std::wstring TextOf(HWND hwnd) {
    wchar_t text[512] = {};
    ::GetWindowTextW(hwnd, text, 512);
    return text;
}

std::wstring ChildClass(HWND hwnd) {
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring CellText(HWND list, int row, int column) {
    wchar_t text[512] = {};
    ListView_GetItemText(list, row, column, text, 512);
    return text;
}

HWND Child(HWND window, int id) { return ::GetDlgItem(window, id); }

// Shows the warning over `paths`; `drive` runs inside its modal loop once it is
// up. A safety timer closes a window the drive failed to end.
int ShowAndDrive(const std::vector<std::wstring>& paths, std::function<void(HWND)> drive,
                 std::vector<TerminateReport>* reports = nullptr) {
    // The warning call below blocks until the window closes, so the action is scheduled first, 250
    // ms ahead. The window does not exist yet at this point, hence the lookup by class when the
    // action runs.
    skintest::Later act(250, [drive] { drive(::FindWindowW(kFilesInUseWindowClass, nullptr)); });
    skintest::Later safety(15000, [] {
        if (HWND w = ::FindWindowW(kFilesInUseWindowClass, nullptr)) ::PostMessageW(w, WM_CLOSE, 0, 0);
    });
    return ShowFilesInUseWarning(nullptr, paths, reports);
}

}  // namespace

TEST(FilesInUseWindow, TextsColumnsRowsAndNoCloseButton) {
    TempDir dir;
    const std::wstring program = dir / L"Prüfung\\tool.exe";
    const std::wstring data = dir / L"notes.txt";
    ASSERT_TRUE(PlaceProgram(program));
    ASSERT_TRUE(WriteBytes(data, std::string(1234, 'x')));
    const std::vector<std::wstring> paths{program, data};

    ui::WindowParams ownerParams;
    ownerParams.title = L"owner";
    ownerParams.style = WS_POPUP | WS_VISIBLE;
    ownerParams.x = 100;
    ownerParams.y = 80;
    ownerParams.width = 900;
    ownerParams.height = 700;
    ui::Window owner;
    ASSERT_TRUE(owner.Create(L"KestrelFilesInUseOwner", ownerParams));

    Tfrm_DelUsingFileWarn window;
    ASSERT_TRUE(window.Build(owner.hwnd(), paths));
    window.Show(SW_SHOWNORMAL);
    ::UpdateWindow(window.hwnd());
    ui::PumpMessages();
    HWND w = window.hwnd();

    EXPECT_EQ(TextOf(w), L"Warning: Files are in use");
    std::vector<std::wstring> statics;
    // Collects the labels in sibling order, so the comparison also fixes which of the two texts
    // comes first.
    for (HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (ChildClass(c) == L"Static") statics.push_back(TextOf(c));
    EXPECT_EQ(statics, (std::vector<std::wstring>{
                           L"Files below are running or in use, would you like to shut them down(including all "
                           L"programs using them) during removing?",
                           L"Notes: Be sure that you've saved all data of the relative programs you're woking with."}));
    // A button shows a doubled ampersand as one; GetWindowText returns both.
    EXPECT_EQ(TextOf(Child(w, Tfrm_DelUsingFileWarn::kCloseOpenFilesId)), L"Close Open files && Continue");
    EXPECT_EQ(TextOf(Child(w, Tfrm_DelUsingFileWarn::kContinueAnywayId)), L"Continue Anyway");

    HWND list = window.ListView();
    const std::pair<const wchar_t*, int> columns[] = {{L"Item", 290}, {L"Size", 70}, {L"Date", 115}};
    for (int i = 0; i < 3; ++i) {
        wchar_t title[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        // ListView_GetColumn copies the title into the caller's buffer, so both the pointer and
        // its size must be set before the call.
        column.pszText = title;
        column.cchTextMax = 64;
        ASSERT_TRUE(ListView_GetColumn(list, i, &column)) << i;
        EXPECT_STREQ(title, columns[i].first);
        EXPECT_EQ(column.cx, columns[i].second);
    }
    ASSERT_EQ(ListView_GetItemCount(list), 2);
    EXPECT_EQ(CellText(list, 0, 0), program);
    EXPECT_EQ(CellText(list, 0, 1), std::to_wstring(FileSizeOf(program)));
    EXPECT_EQ(CellText(list, 1, 0), data);
    EXPECT_EQ(CellText(list, 1, 1), L"1234");
    EXPECT_EQ(CellText(list, 1, 2), L"");
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = 0;
    ASSERT_TRUE(ListView_GetItem(list, &item));
    EXPECT_EQ(item.iImage, SystemIconIndex(program));

    // No close button in the title band; centred on its owner.
    RECT frame{};
    ::GetWindowRect(w, &frame);
    // WM_NCHITTEST takes screen coordinates, so the point comes from the window rectangle: 12 px
    // from the right edge and 14 px below the top.
    const LPARAM closeSpot = MAKELPARAM(frame.right - 12, frame.top + 14);
    EXPECT_NE(::SendMessageW(w, WM_NCHITTEST, 0, closeSpot), skin::kHitClose);
    // The owner is 900 x 700 at (100, 80), so its centre is (550, 430); 2 px allow for rounding
    // when halving.
    EXPECT_NEAR((frame.left + frame.right) / 2, 100 + 450, 2);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, 80 + 350, 2);
    // Everything fits inside the client area.
    RECT client{}, buttonRect{};
    ::GetClientRect(w, &client);
    ::GetWindowRect(Child(w, Tfrm_DelUsingFileWarn::kContinueAnywayId), &buttonRect);
    ::MapWindowPoints(HWND_DESKTOP, w, reinterpret_cast<POINT*>(&buttonRect), 2);
    // The button's rectangle was mapped from screen to client coordinates as two points, so both
    // rectangles now share the client origin.
    EXPECT_LE(buttonRect.right, client.right);
    EXPECT_LE(buttonRect.bottom, client.bottom);
}

TEST(FilesInUseWindow, CloseOpenFilesEndsTheProgramsOfTheRowsAndReturnsOk) {
    // Declared first and so destroyed last, after the programs and the file handle below that use
    // the folder.
    TempDir dir;
    const std::wstring program = dir / L"App\\editor.exe";
    const std::wstring bystanderFile = dir / L"App\\other.exe";
    const std::wstring data = dir / L"App\\document.kdoc";
    ASSERT_TRUE(PlaceProgram(program));
    ASSERT_TRUE(PlaceProgram(bystanderFile));
    ASSERT_TRUE(WriteBytes(data, "held"));
    // Two instances run from the listed program and one from an unlisted neighbour, so ending by
    // folder instead of by file would show up.
    RunningProgram first(program), second(program), bystander(bystanderFile);
    ASSERT_TRUE(first.Started() && second.Started() && bystander.Started());
    // Share mode 0 keeps others from opening the file while this handle lives, so it still counts
    // as locked after the warning.
    UniqueFile held(::CreateFileW(data.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    std::vector<TerminateReport> reports;
    const int result = ShowAndDrive(
        {program, data},
        [](HWND w) { skintest::ClickClient(Child(w, Tfrm_DelUsingFileWarn::kCloseOpenFilesId), 20, 10); }, &reports);
    EXPECT_EQ(result, ui::kModalOk);
    EXPECT_EQ(first.ExitCode(), 1u);
    EXPECT_EQ(second.ExitCode(), 1u);
    EXPECT_TRUE(bystander.Running());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].ended.size(), 2u);
    EXPECT_TRUE(reports[1].ended.empty()) << "a data file ends no program";
    EXPECT_TRUE(IsFileLocked(data));
    // Windows refuses to delete the file of a running program, so success means neither instance
    // still holds it.
    EXPECT_TRUE(::DeleteFileW(program.c_str())) << "the program's file is free";
}

TEST(FilesInUseWindow, ContinueAnywayEscAndEnterEndNothing) {
    TempDir dir;
    const std::wstring program = dir / L"busy.exe";
    ASSERT_TRUE(PlaceProgram(program));
    RunningProgram running(program);
    ASSERT_TRUE(running.Started());

    struct Case {
        const char* name;
        std::function<void(HWND)> drive;
    };
    // Keys are posted, not sent, so the modal loop fetches them from the queue like real typing.
    const Case cases[] = {
        {"Continue Anyway",
         [](HWND w) { skintest::ClickClient(Child(w, Tfrm_DelUsingFileWarn::kContinueAnywayId), 20, 10); }},
        {"Esc", [](HWND w) { ::PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"Enter (the default is to go on)", [](HWND w) { ::PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0); }},
    };
    for (const Case& c : cases) {
        std::vector<TerminateReport> reports;
        // The same program serves all three cases, which works because none may end it; the check
        // after each one shows which case did.
        EXPECT_EQ(ShowAndDrive({program}, c.drive, &reports), ui::kModalCancel) << c.name;
        EXPECT_TRUE(reports.empty()) << c.name;
        EXPECT_TRUE(running.Running()) << c.name;
    }
}
