// The helpers that show or paint windows, under Xvfb: backdrops and fades read
// back pixel by pixel, the folder picker cancelled by a real button message,
// and the registry editor driven to a key.
#include <gtest/gtest.h>

#include <thread>

#include "core/helpers.h"

#include <commctrl.h>

#include "platform/registry.h"
#include "test_support.h"

using namespace kestrel;

namespace {

struct Pixel {
    int r, g, b;
};

// A bitmap can be selected into only one device context at a time, so the old object is put back
// before the context goes. A point outside the bitmap yields CLR_INVALID, which would read as
// white.
Pixel PixelOf(HBITMAP bitmap, int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// The bitmap is made compatible with the screen because a fresh memory context holds a monochrome
// one, and a match for that would lose the colour. The caller owns the result and must delete it.
HBITMAP SolidBitmap(int w, int h, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT r{0, 0, w, h};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

// The tolerance of 3 per channel absorbs rounding in the blend.
void ExpectNear(Pixel p, int r, int g, int b) {
    EXPECT_NEAR(p.r, r, 3);
    EXPECT_NEAR(p.g, g, 3);
    EXPECT_NEAR(p.b, b, 3);
}

// Dispatches this thread's messages for roughly the given time, so that its windows can paint
// while the test waits.
void Pump(int ms) {
    DWORD end = GetTickCount() + ms;
    while (GetTickCount() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
}

}  // namespace

TEST(Graphics, FadeBlendsOverWhite) {
    struct Case {
        BYTE alpha;
        int r, g, b;
    };
    // Alpha is the weight of the bitmap's own colour against white. At 128, red is 255 - 55 * 128
    // / 255, about 227, green is 255 - 128 = 127, and blue is 255 - 215 * 128 / 255, about 147.
    for (const Case& c : {Case{0, 255, 255, 255}, Case{255, 200, 0, 40}, Case{128, 227, 127, 147}}) {
        HBITMAP bitmap = SolidBitmap(16, 8, RGB(200, 0, 40));
        ASSERT_TRUE(FadeBitmap(bitmap, c.alpha));
        ExpectNear(PixelOf(bitmap, 3, 3), c.r, c.g, c.b);
        // The last pixel of the 16 by 8 bitmap shows that the fade reaches the far corner.
        ExpectNear(PixelOf(bitmap, 15, 7), c.r, c.g, c.b);
        DeleteObject(bitmap);
    }
    EXPECT_FALSE(FadeBitmap(nullptr, 10));
}

TEST(Graphics, BackdropBlendsTheScreenUnderThePanel) {
    // A pure red window on the screen is what lies under the "panel".
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    // Once the class is registered the system owns this brush, so the test doesn't delete it. The
    // default window procedure erases with it, which paints the window red.
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    wc.lpszClassName = L"KestrelBackdropTest";
    RegisterClassW(&wc);
    // A popup without a border has a client area of the full 120 by 60, and topmost keeps other
    // windows from covering the pixels to be read.
    HWND panel = CreateWindowExW(WS_EX_TOPMOST, L"KestrelBackdropTest", L"", WS_POPUP | WS_VISIBLE, 100, 100, 120, 60,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(panel);
    UpdateWindow(panel);
    Pump(300);

    struct Case {
        BYTE alpha;
        int r, g, b;
    };
    // Here alpha weights the screen against the blue tint: 0 gives pure blue and 255 the pure red
    // beneath. At 128, red is 255 * 128 / 255 = 128 and blue takes the remaining 127.
    for (const Case& c : {Case{0, 0, 0, 255}, Case{255, 255, 0, 0}, Case{128, 128, 0, 127}}) {
        UniqueGdiObject bitmap;
        ASSERT_TRUE(PaintTranslucentBackdrop(bitmap, panel, c.alpha, RGB(0, 0, 255)));
        BITMAP info{};
        GetObjectW(bitmap.get(), sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 120);
        EXPECT_EQ(info.bmHeight, 60);
        ExpectNear(PixelOf(static_cast<HBITMAP>(bitmap.get()), 60, 30), c.r, c.g, c.b);
    }
    UniqueGdiObject none;
    EXPECT_FALSE(PaintTranslucentBackdrop(none, nullptr, 128, 0));
    EXPECT_FALSE(none);
    DestroyWindow(panel);
}

namespace {
// "#32770" is the window class of system dialogs. IDCANCEL with a zero high word reads as a click
// on Cancel, and posting leaves it to the dialog's own thread. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CancelDialog(HWND hwnd, LPARAM found) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(hwnd)) {
        PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
        *reinterpret_cast<bool*>(found) = true;
    }
    return TRUE;
}
}  // namespace

TEST(Dialogs, FolderPickerCancelledGivesEmpty) {
    // The starting text differs from empty, so the final check proves that the picker's result was
    // assigned.
    std::wstring chosen = L"untouched";
    DWORD threadId = 0;
    // The picker blocks until it is closed, so it runs on its own thread while this one looks for
    // its window, for about ten seconds at most.
    std::thread picker([&] {
        threadId = GetCurrentThreadId();
        chosen = BrowseForFolder(nullptr, L"Choose the program folder");
    });
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        Sleep(50);
        if (threadId) EnumThreadWindows(threadId, CancelDialog, reinterpret_cast<LPARAM>(&found));
    }
    // The result may be read only after the join, when the picker thread has finished writing it.
    picker.join();
    EXPECT_TRUE(found) << "the folder picker never showed";
    EXPECT_EQ(chosen, L"");
}

namespace {
// The editor is another process, so the text is requested with a timeout: a hung editor costs two
// seconds, not the whole run. Without a status bar or an answer the result is empty.
std::wstring StatusText(HWND editor) {
    HWND status = FindWindowExW(editor, nullptr, L"msctls_statusbar32", nullptr);
    wchar_t text[512] = {};
    if (status) SendMessageTimeoutW(status, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000, nullptr);
    return text;
}

// Polls for about three seconds and returns the last text seen, matching or not, so the caller
// must still check it and can print it on failure.
std::wstring WaitForStatus(HWND editor, const std::wstring& ending) {
    std::wstring status;
    for (int i = 0; i < 60; ++i) {
        status = StatusText(editor);
        if (status.size() >= ending.size() && status.compare(status.size() - ending.size(), ending.size(), ending) == 0)
            break;
        Sleep(50);
    }
    return status;
}

// The length is compared first because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool EndsWith(const std::wstring& text, const std::wstring& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

// Wine's tree view keeps one incremental-search text across the arrow key
// presses between path segments, so under Wine the
// editor reaches only the first level of a nested path: root keys are checked
// exactly, a nested key only up to its root.
TEST(Dialogs, RegistryEditorOpensAtRootKeysNestedKeysStopAtTheRootUnderWine) {
    OpenRegeditAt(L"HKEY_CURRENT_USER");
    HWND editor = FindWindowW(L"RegEdit_RegEdit", nullptr);
    ASSERT_TRUE(editor) << "the registry editor did not start";
    EXPECT_TRUE(IsWindowVisible(editor));
    std::wstring status = WaitForStatus(editor, L"\\HKEY_CURRENT_USER");
    EXPECT_TRUE(EndsWith(status, L"\\HKEY_CURRENT_USER")) << "status: " << status;
    HWND list = nullptr;
    // FindWindowExW searches direct children only, so each child of the editor is searched for the
    // list, and then the editor itself.
    for (HWND child = GetWindow(editor, GW_CHILD); child && !list; child = GetWindow(child, GW_HWNDNEXT))
        list = FindWindowExW(child, nullptr, L"SysListView32", nullptr);
    if (!list) list = FindWindowExW(editor, nullptr, L"SysListView32", nullptr);
    ASSERT_TRUE(list);
    // Starting from -1, the message returns the first selected row, or -1 if there is none. It
    // carries only numbers, so it works across processes.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), -1);   // no value asked for

    // The running editor is reused; the tree collapses and moves to the new root.
    OpenRegeditAt(L"HKEY_LOCAL_MACHINE", std::wstring());
    EXPECT_EQ(FindWindowW(L"RegEdit_RegEdit", nullptr), editor);
    EXPECT_TRUE(IsWindowVisible(editor));
    status = WaitForStatus(editor, L"\\HKEY_LOCAL_MACHINE");
    EXPECT_TRUE(EndsWith(status, L"\\HKEY_LOCAL_MACHINE")) << "status: " << status;
    // An empty value name selects the default value, the list's first row.
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 0);

    ASSERT_TRUE(RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelRegeditTarget\\Inner"));
    OpenRegeditAt(L"HKEY_CURRENT_USER\\Software\\KestrelRegeditTarget\\Inner");
    // No exact ending can be awaited for a nested key, so a fixed pause stands in for the polling.
    Sleep(300);
    status = StatusText(editor);
    EXPECT_NE(status.find(L"\\HKEY_CURRENT_USER"), std::wstring::npos) << "status: " << status;

    // The process id is taken before the close request, while the window handle is still valid.
    DWORD pid = 0;
    GetWindowThreadProcessId(editor, &pid);
    PostMessageW(editor, WM_CLOSE, 0, 0);
    UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    // An editor that ignores the close for five seconds is ended. If it had already gone, there
    // may be no handle to wait on.
    if (process && WaitForSingleObject(process.get(), 5000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 0);
    RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelRegeditTarget");
}
