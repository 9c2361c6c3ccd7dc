// The window base driven by real messages under Xvfb: modal results, timers,
// worker reports, clipboard, dropped files, handler routing.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.h"
#include "ui/window.h"

using namespace kestrel::ui;

namespace {

// All windows from MakeTopLevel share this class name, so Create is called with it many times
// within one process.
const wchar_t kHostClass[] = L"KestrelTestHost";

// Callers own the returned window, and letting the pointer go destroys it. The default style lacks
// WS_VISIBLE, so tests that need a shown window pass their own style. A failed Create is recorded
// with EXPECT_TRUE, since the ASSERT macros work only in functions returning void; the caller then
// still gets a window object, but one without a usable handle.
std::unique_ptr<Window> MakeTopLevel(int x, int y, int width, int height, HWND owner = nullptr,
                                     DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU) {
    auto window = std::make_unique<Window>();
    WindowParams params;
    params.title = L"host";
    params.style = style;
    params.x = x;
    params.y = y;
    params.width = width;
    params.height = height;
    params.parent = owner;
    // Win32 takes a system colour index plus one in place of a brush handle; the added one keeps
    // index 0 from looking like a null brush.
    params.background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    EXPECT_TRUE(window->Create(kHostClass, params));
    return window;
}

// The parent owns the button through Add, so the returned reference is good only while the parent
// object lives. The id also sets the row: id 1 gives y = 40, and with a height of 25 a button with
// the next id starts 5 pixels below it.
Window& AddButton(Window& parent, int id, const std::wstring& caption) {
    auto& button = parent.Add<Window>();
    WindowParams params;
    params.title = caption;
    params.style = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;
    params.x = 10;
    params.y = 10 + id * 30;
    params.width = 80;
    params.height = 25;
    params.parent = parent.hwnd();
    params.id = id;
    EXPECT_TRUE(button.CreateControl(L"BUTTON", params));
    return button;
}

}  // namespace

// How a modal window ends and what it answers; the owner is disabled meanwhile.
TEST(WindowModal, EndsWithTheResultOfEscEnterCloseOrEndModal) {
    // Each case opens a fresh box over the same owner and lets a timer inject one message once the
    // modal loop is running. The value ShowModal returns is then compared with the expected one,
    // along with the state both windows are left in.
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        bool postToChild;     // the key goes to a focused child, as typing does
        bool withDefault;     // a default button whose click ends with kModalOk
        int expected;
    };
    const Case cases[] = {
        {"Esc", WM_KEYDOWN, VK_ESCAPE, false, true, kModalCancel},
        {"Esc in a child", WM_KEYDOWN, VK_ESCAPE, true, true, kModalCancel},
        {"Enter clicks the default button", WM_KEYDOWN, VK_RETURN, true, true, kModalOk},
        {"close", WM_CLOSE, 0, false, true, kModalCancel},
        {"EndModal", WM_APP + 7, 0, false, false, 7},
    };
    // One owner serves every case, so it has to come out of each modal run enabled for the next
    // case to start from the same state.
    auto owner = MakeTopLevel(50, 50, 400, 300, nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = MakeTopLevel(100, 100, 300, 200, owner->hwnd());
        Window& ok = AddButton(*box, 1, L"OK");
        Window& edit = box->Add<Window>();
        WindowParams params;
        params.style = WS_CHILD | WS_VISIBLE | WS_BORDER;
        params.x = 100;
        params.y = 10;
        params.width = 100;
        params.height = 22;
        params.parent = box->hwnd();
        params.id = 2;
        ASSERT_TRUE(edit.CreateControl(L"EDIT", params));
        int clicks = 0;
        ok.OnCommand(BN_CLICKED, [&](WORD) {
            ++clicks;
            box->EndModal(kModalOk);
        });
        if (c.withDefault) box->SetDefaultButton(ok.hwnd());
        // Here the end comes from an ordinary message handler running inside the modal loop, with
        // neither a key nor a close involved, and the 7 passed to EndModal must come back from
        // ShowModal unchanged.
        box->On(WM_APP + 7, [&](WPARAM, LPARAM) {
            box->EndModal(7);
            return 0;
        });
        bool ownerDisabledDuringModal = false;
        // The timer is set before ShowModal because that call blocks; its ticks are handled by the
        // modal loop. The owner's state has to be sampled in the callback, since the owner is
        // enabled again by the time ShowModal returns.
        box->SetTimer(1, 10, [&] {
            ownerDisabledDuringModal = !::IsWindowEnabled(owner->hwnd());
            // Stopping first means the message is posted once and not every 10 ms. The callback
            // goes on using its captures after removing its own timer, so the window must keep a
            // running callback alive even when KillTimer drops it. The message is posted, not
            // sent, so that the modal loop takes it from the queue as it would take typed input.
            box->KillTimer(1);
            ::PostMessageW(c.postToChild ? edit.hwnd() : box->hwnd(), c.message, c.wParam, 0);
        });
        int result = box->ShowModal();
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(ownerDisabledDuringModal);
        EXPECT_TRUE(::IsWindowEnabled(owner->hwnd()));
        EXPECT_FALSE(box->Visible());
        EXPECT_TRUE(::IsWindow(box->hwnd()));   // hidden, not destroyed: the caller frees it
        // Only the Enter case expects kModalOk, and it must get there through exactly one click;
        // Esc, close and EndModal must end the box without touching the button.
        EXPECT_EQ(clicks, c.expected == kModalOk ? 1 : 0);
    }
}

TEST(WindowModal, DestroyedWindowEndsTheLoopWithTheCancelResult) {
    auto box = MakeTopLevel(100, 100, 300, 200);
    // A value other than kModalCancel, which the boxes above return when no cancel result is set,
    // shows that the configured result is used when the window vanishes.
    box->SetCancelResult(kModalNo);
    // The window is destroyed from its own timer callback while ShowModal is still on the stack,
    // so the loop has to notice the loss and return without relying on the handle.
    box->SetTimer(1, 10, [&] { box->Destroy(); });
    EXPECT_EQ(box->ShowModal(), kModalNo);
    EXPECT_EQ(box->hwnd(), nullptr);
}

// Compares the two kinds of timer: one belongs to a window and is named by an id, the other is a
// separate object that is given no window. Both deliver ticks through the message queue, so
// nothing fires unless the test pumps.
TEST(WindowTimers, WindowAndFreeTimersFireUntilStopped) {
    auto window = MakeTopLevel(0, 0, 100, 100);
    int windowTicks = 0, freeTicks = 0;
    window->SetTimer(5, 15, [&] { ++windowTicks; });
    Timer timer(15, [&] { ++freeTicks; });
    timer.Start();
    EXPECT_TRUE(PumpUntil([&] { return windowTicks >= 3 && freeTicks >= 3; }, 5000));
    window->KillTimer(5);
    timer.Stop();
    // No messages are pumped between the stops and these copies, so the counts are exactly those
    // at the moment of stopping.
    int windowAfterStop = windowTicks, freeAfterStop = freeTicks;
    // The condition is never true, so this pumps for the full 120 ms. That is about eight
    // intervals of 15 ms, enough for a timer that was still running to show itself.
    PumpUntil([] { return false; }, 120);
    EXPECT_EQ(windowTicks, windowAfterStop);
    EXPECT_EQ(freeTicks, freeAfterStop);
    // A new interval on a running timer restarts it with that interval.
    timer.SetInterval(10);
    timer.Start();
    // Waiting for two more than the count taken after Stop makes sure that new ticks are seen and
    // not the earlier ones.
    EXPECT_TRUE(PumpUntil([&] { return freeTicks >= freeAfterStop + 2; }, 5000));
}

TEST(WindowWorker, ReportsByPostedMessagesOnTheWindowThreadAndStopsOnRequest) {
    auto window = MakeTopLevel(0, 0, 100, 100);
    const UINT kProgress = WM_APP + 20;
    const DWORD guiThread = ::GetCurrentThreadId();
    // Filled by the message handler and read by the test on the same thread, so it needs no lock,
    // provided the reports really arrive on the window's thread.
    std::vector<WPARAM> received;
    bool allOnGuiThread = true;
    window->On(kProgress, [&](WPARAM w, LPARAM) {
        received.push_back(w);
        allOnGuiThread = allOnGuiThread && ::GetCurrentThreadId() == guiThread;
        return 0;
    });
    std::wstring finalText;
    DWORD workerThread = 0;
    {
        // The worker lives in an inner scope and is declared after the variables its function
        // captures, so it is gone before any of them.
        Worker worker;
        ASSERT_TRUE(worker.Start(window->hwnd(), [&](Worker& self) {
            workerThread = ::GetCurrentThreadId();
            // Ten numbered reports go out ahead of the call that sets finalText. The test pumps
            // only until that text appears, so the check for ten entries in order relies on the
            // call being handled after all the reports.
            for (WPARAM i = 0; i < 10; ++i) self.Post(kProgress, i);
            self.PostCall([&finalText, &allOnGuiThread, guiThread] {
                finalText = L"done";
                allOnGuiThread = allOnGuiThread && ::GetCurrentThreadId() == guiThread;
            });
            while (!self.StopRequested()) ::Sleep(5);
        }));
        EXPECT_TRUE(PumpUntil([&] { return finalText == L"done"; }, 5000));
        // The worker has sent everything by now but loops until a stop is requested, so Running
        // must still be true here.
        EXPECT_TRUE(worker.Running());
        worker.RequestStop();
        // The thread has ended once Join returns, which is why workerThread, written by the
        // worker, can be read below without further locking.
        worker.Join();
        EXPECT_FALSE(worker.Running());
    }
    EXPECT_NE(workerThread, guiThread);
    ASSERT_EQ(received.size(), 10u);
    for (WPARAM i = 0; i < 10; ++i) EXPECT_EQ(received[i], i);
    EXPECT_TRUE(allOnGuiThread);
}

TEST(WindowWorker, CallsPostedToADestroyedWindowAreDropped) {
    auto window = MakeTopLevel(0, 0, 100, 100);
    auto shared = std::make_shared<int>(0);
    std::weak_ptr<int> watch = shared;
    // Moving the pointer into the call leaves the call as its only owner, so the weak pointer
    // expires exactly when the call is freed. Nothing is pumped before Destroy, so the call is
    // still pending at that point.
    EXPECT_TRUE(window->PostCall([keep = std::move(shared)] { ++*keep; }));
    window->Destroy();   // the pending call is freed with the window
    EXPECT_TRUE(watch.expired());
    // With the window gone, posting must report failure to the caller instead of accepting a call
    // that can never run.
    EXPECT_FALSE(window->PostCall([] {}));
}

TEST(Clipboard, TextRoundTripKeepsEveryCharacter) {
    auto window = MakeTopLevel(0, 0, 100, 100);
    // Mixes a Latin letter with an umlaut, a symbol, Chinese characters and a CR LF pair, so a
    // detour through a one-byte code page or a change of line ends would show.
    const std::wstring text = L"Kestrel \u00fcbersicht \u2713 \u4e2d\u6587\r\nsecond line";
    ASSERT_TRUE(SetClipboardText(text, window->hwnd()));
    auto back = GetClipboardText(window->hwnd());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
    ASSERT_TRUE(SetClipboardText(L"", window->hwnd()));
    // The "?" stands in for an absent text, so this tells an empty string on the clipboard apart
    // from no text at all.
    EXPECT_EQ(GetClipboardText(window->hwnd()).value_or(L"?"), L"");
}

TEST(WindowBase, CentresOnTheOwnerWindow) {
    auto owner = MakeTopLevel(100, 80, 500, 400, nullptr, WS_POPUP | WS_VISIBLE);
    auto child = MakeTopLevel(0, 0, 200, 100, owner->hwnd());
    child->CenterOn(owner->hwnd());
    RECT r = child->Bounds();
    // Works out to left = 250 and, below, top = 230: half of the spare width and height is added
    // to the owner's corner.
    EXPECT_EQ(r.left, 100 + (500 - 200) / 2);
    EXPECT_EQ(r.top, 80 + (400 - 100) / 2);
    // Without a visible owner: the work area of the screen.
    owner->Hide();
    child->CenterOn(owner->hwnd());
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    r = child->Bounds();
    // The left and top of the work area count too, because a taskbar docked there moves them away
    // from 0.
    EXPECT_EQ(r.left, work.left + (work.right - work.left - 200) / 2);
    EXPECT_EQ(r.top, work.top + (work.bottom - work.top - 100) / 2);
}

TEST(WindowBase, HandlersChainAndThrowingHandlersDoNotEscape) {
    auto window = MakeTopLevel(0, 0, 100, 100);
    const UINT kAsk = WM_APP + 3;
    window->On(kAsk, [](WPARAM w, LPARAM) { return static_cast<LRESULT>(w * 2); });
    // Setting a null handler removes the current one and hands it back, which lets a new handler
    // wrap the old one.
    auto previous = window->On(kAsk, nullptr);
    ASSERT_TRUE(previous);
    window->On(kAsk, [previous](WPARAM w, LPARAM l) { return previous(w, l) + 1; });
    // The old handler doubles 20 to 40 and the wrapper adds 1.
    EXPECT_EQ(::SendMessageW(window->hwnd(), kAsk, 20, 0), 41);
    // The system calls the window procedure, so an exception must be caught before it leaves that
    // procedure; the message is then answered as if no handler had taken it.
    window->On(kAsk, [](WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("boom"); });
    EXPECT_EQ(::SendMessageW(window->hwnd(), kAsk, 20, 0), 0);   // the default procedure's answer
    EXPECT_TRUE(::IsWindow(window->hwnd()));
}

TEST(WindowBase, DroppedFilesReachTheHandlerWithTheirFullNames) {
    auto window = MakeTopLevel(0, 0, 200, 200, nullptr, WS_POPUP | WS_VISIBLE);
    std::vector<std::wstring> got;
    POINT where{};
    window->AcceptFiles([&](const std::vector<std::wstring>& files, POINT pt) {
        got = files;
        where = pt;
    });
    EXPECT_TRUE(::GetWindowLongPtrW(window->hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // A drop as Explorer builds it: DROPFILES followed by NUL-separated names.
    const std::wstring names[] = {L"C:\\Program Files\\App\\a.exe", L"C:\\users\\\u00e9t\u00e9.txt"};
    std::wstring packed;
    // Each name gets its own NUL and one more NUL closes the list; the reader finds the end by
    // that empty name.
    for (const auto& n : names) packed += n + L'\0';
    packed += L'\0';
    SIZE_T bytes = sizeof(DROPFILES) + packed.size() * sizeof(wchar_t);
    // Zeroed memory leaves fNC false, which marks the drop point as client coordinates, so 12, 34
    // should reach the handler unchanged.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    // The offset of the first name counted from the start of the block, here right behind the
    // header.
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = POINT{12, 34};
    drop->fWide = TRUE;
    memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), packed.data(), packed.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::SendMessageW(window->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);   // the handler frees it
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], names[0]);
    EXPECT_EQ(got[1], names[1]);
    EXPECT_EQ(where.x, 12);
    EXPECT_EQ(where.y, 34);
}

TEST(WindowBase, DestroyingTheParentObjectDestroysOwnedChildren) {
    // Plain handles are kept because the window objects are gone when the checks after the scope
    // run.
    HWND childHwnd = nullptr, parentHwnd = nullptr;
    {
        auto parent = MakeTopLevel(0, 0, 200, 200);
        Window& button = AddButton(*parent, 1, L"x");
        childHwnd = button.hwnd();
        parentHwnd = parent->hwnd();
        EXPECT_EQ(Window::FromHandle(childHwnd), &button);
        EXPECT_EQ(Window::FromHandle(parentHwnd), parent.get());
    }
    EXPECT_FALSE(::IsWindow(childHwnd));
    EXPECT_FALSE(::IsWindow(parentHwnd));
}

namespace {

// The common dialog box that this thread shows (class "#32770"), or null.
HWND FindThreadDialog() {
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM data) -> BOOL {
            // Sixteen characters hold the wanted name with room to spare; a longer class name is
            // cut but still cannot compare equal.
            wchar_t name[16] = {};
            ::GetClassNameW(hwnd, name, 16);
            if (wcscmp(name, L"#32770") == 0 && ::IsWindowVisible(hwnd)) {
                *reinterpret_cast<HWND*>(data) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

// The real open-file dialog, answered as a user would: names typed, OK pressed.
TEST(CommonDialogs, OpenFileDialogReturnsFullPathsOfOneOrSeveralFiles) {
    kestrel::test::TempDir dir;
    ASSERT_TRUE(kestrel::test::WriteTextFile(dir / L"first.txt", L"1"));
    ASSERT_TRUE(kestrel::test::WriteTextFile(dir / L"second file.txt", L"2"));
    auto owner = MakeTopLevel(0, 0, 200, 200, nullptr, WS_POPUP | WS_VISIBLE);
    struct Case { bool multi; std::wstring typed; std::vector<std::wstring> expected; };
    const Case cases[] = {
        {false, L"first.txt", {dir / L"first.txt"}},
        {true, L"\"first.txt\" \"second file.txt\"", {dir / L"first.txt", dir / L"second file.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.multi ? "several" : "one");
        // OpenFileDialog blocks this thread, so the answer must come from a timer that the
        // dialog's own message loop keeps serving.
        Timer answer(50);
        int attempts = 0;
        answer.OnTimer = [&] {
            HWND dialog = FindThreadDialog();
            if (!dialog) {
                // Gives up looking after about 200 ticks of 50 ms, roughly 10 seconds.
                if (++attempts > 200) answer.Stop();
                return;
            }
            // Stopped before answering, so that a later tick cannot type and press OK a second
            // time.
            answer.Stop();
            // The file-name field: edt1 in the old style, cmb13 in the Explorer style.
            if (!::SetDlgItemTextW(dialog, 0x480, c.typed.c_str())) ::SetDlgItemTextW(dialog, 0x47C, c.typed.c_str());
            ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        };
        answer.Start();
        // The typed names carry no folder, so the full paths expected below come from the start
        // folder passed as the last argument.
        auto files = OpenFileDialog(owner->hwnd(), L"Text files|*.txt|All Files(*.*)|*.*", 1, c.multi, L"Pick",
                                    dir.path());
        EXPECT_EQ(files, c.expected);
    }
    // Cancelled: nothing.
    Timer cancel(50);
    cancel.OnTimer = [&] {
        if (HWND dialog = FindThreadDialog()) {
            cancel.Stop();
            ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    };
    cancel.Start();
    EXPECT_TRUE(OpenFileDialog(owner->hwnd(), L"All Files(*.*)|*.*", 1, false, L"", dir.path()).empty());
}

TEST(CommonDialogs, FolderPickerStartsAtTheGivenFolder) {
    // Not below the temp folder: Wine's folder tree lists no hidden folders
    // (AppData), so it could not select a folder inside one.
    const std::wstring folderPath = L"C:\\Kestrel pick " + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(folderPath.c_str(), nullptr));
    // Removes the folder on every way out of the test, including the early return of a failed
    // ASSERT.
    struct Remove {
        std::wstring path;
        ~Remove() { ::RemoveDirectoryW(path.c_str()); }
    } remove{folderPath};
    auto owner = MakeTopLevel(0, 0, 200, 200, nullptr, WS_POPUP | WS_VISIBLE);
    Timer answer(100);
    int attempts = 0;
    answer.OnTimer = [&] {
        HWND dialog = FindThreadDialog();
        if (!dialog) {
            if (++attempts > 100) answer.Stop();
            return;
        }
        answer.Stop();
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    };
    answer.Start();
    // OK is pressed without choosing anything, so the answer is the folder the dialog had selected
    // at the start.
    auto folder = PickFolder(owner->hwnd(), L"Choose a folder", folderPath);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(_wcsicmp(folder->c_str(), folderPath.c_str()), 0) << *folder;
}

TEST(WindowBase, TabAndShiftTabMoveTheFocusBetweenTabStops) {
    auto window = MakeTopLevel(300, 300, 300, 200, nullptr, WS_POPUP | WS_VISIBLE);
    ::SetForegroundWindow(window->hwnd());
    std::vector<Window*> fields;
    for (int i = 0; i < 3; ++i) {
        auto& edit = window->Add<Window>();
        WindowParams params;
        // The middle field is a multi-line edit, the one kind here that takes the Tab key for
        // itself.
        params.style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | (i == 1 ? ES_MULTILINE | ES_WANTRETURN : 0);
        params.x = 10;
        params.y = 10 + 30 * i;
        params.width = 100;
        params.height = 22;
        params.parent = window->hwnd();
        params.id = 10 + i;
        ASSERT_TRUE(edit.CreateControl(L"EDIT", params));
        fields.push_back(&edit);
    }
    // Posts a Tab to the focused field with Shift faked in this thread's key state. The high bit,
    // 0x80, marks a key as down. The state is reset only after pumping, because Shift is looked up
    // while the Tab is being handled.
    auto pressTab = [&](bool shift) {
        BYTE keys[256];
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(keys);
        ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 1);
        PumpMessages();
        keys[VK_SHIFT] = 0;
        ::SetKeyboardState(keys);
    };
    ::SetFocus(fields[2]->hwnd());
    pressTab(false);
    EXPECT_EQ(::GetFocus(), fields[0]->hwnd());   // wraps round
    pressTab(false);
    EXPECT_EQ(::GetFocus(), fields[1]->hwnd());
    pressTab(false);                              // a multi-line edit keeps its Tab
    EXPECT_EQ(::GetFocus(), fields[1]->hwnd());
    ::SetFocus(fields[0]->hwnd());
    // Going backwards from the first field must wrap to the last one.
    pressTab(true);
    EXPECT_EQ(::GetFocus(), fields[2]->hwnd());
}

// The system move loop itself needs a real mouse; what we check is that a press
// starts it for the top-level window, from the window and from a child.
TEST(WindowBase, DragMoveAsksTheTopLevelWindowForACaptionMove) {
    auto window = MakeTopLevel(0, 0, 200, 200, nullptr, WS_POPUP | WS_VISIBLE);
    std::vector<WPARAM> commands;
    window->On(WM_SYSCOMMAND, [&](WPARAM w, LPARAM) {
        commands.push_back(w);
        return 0;   // not into the move loop
    });
    ::SendMessageW(window->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(commands.empty());   // off by default
    window->EnableDragMove(true);
    ::SendMessageW(window->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    Window& child = AddButton(*window, 1, L"header");
    // The button handles the press itself and asks for the move; the command is nevertheless
    // expected at the top-level window, whose handler records it.
    child.On(WM_LBUTTONDOWN, [&](WPARAM, LPARAM) {
        child.BeginDragMove();
        return 0;
    });
    ::SendMessageW(child.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    // One entry from the press on the window and one from the press on the child. No messages are
    // pumped in this test, so both commands must arrive while the presses are being handled.
    EXPECT_EQ(commands, (std::vector<WPARAM>{SC_MOVE | HTCAPTION, SC_MOVE | HTCAPTION}));
}
