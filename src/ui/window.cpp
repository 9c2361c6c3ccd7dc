/*
 * Binds C++ objects to native window handles and routes messages to per-object handlers, with
 * modal loops, timers, a worker thread, clipboard text and file dialogs built around that. A
 * handle is bound at WM_NCCREATE for classes registered here, or by subclassing for system
 * controls; messages then pass through Dispatch to HandleMessage, and WM_NCDESTROY unbinds.
 * HandleMessage tries posted calls, timers, the handlers of the notifying child, the window's own
 * handlers and the built-in cases, in that order, before Default. The message loops first offer a
 * message to PreTranslateMessage of its top-level window, where Tab, Esc and Enter are treated.
 * Posted calls are heap-allocated functions owned by their message until they are run or dropped.
 */
#include "ui/window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <unordered_set>

namespace kestrel::ui {

namespace {

const wchar_t kBindingProp[] = L"Kestrel.Window";

// One map per thread, because a timer without a window ticks on the thread that started it. A
// Timer must therefore be enabled, disabled and destroyed on the same thread.
std::unordered_map<UINT_PTR, Timer*>& ThreadTimers() {
    thread_local std::unordered_map<UINT_PTR, Timer*> timers;
    return timers;
}

// The first successful call for a name fixes the class style, cursor and background; later calls
// with the same name return early and their class settings have no effect.
bool RegisterOwnClass(const wchar_t* name, const WindowParams& params, WNDPROC proc) {
    static std::unordered_set<std::wstring> registered;
    if (registered.count(name)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = params.classStyle;
    wc.lpfnWndProc = proc;
    // Room for one pointer at offset 0, where OwnClassProc keeps the Window bound to the handle.
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = params.cursor ? params.cursor : ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = params.background;
    wc.lpszClassName = name;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    registered.insert(name);
    return true;
}

// Gives a message to PreTranslateMessage of its top-level Window.
bool PreTranslate(MSG& msg) {
    // Thread messages, such as the ticks of a Timer, have no window and so no root to ask.
    if (!msg.hwnd) return false;
    HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
    Window* window = root ? Window::FromHandle(root) : nullptr;
    return window && window->PreTranslateMessage(msg);
}

// Deletes, without running them, the calls still queued for the window; the system would discard
// the messages but not the functions they own. PeekMessage reads the calling thread's queue, so
// this must run on the window's own thread.
void DropPendingCalls(HWND hwnd) {
    MSG msg;
    UINT call = PostedCallMessage();
    while (::PeekMessageW(&msg, hwnd, call, call, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
}

}  // namespace

// A registered message number cannot collide with the WM_USER or WM_APP numbers that a subclassed
// control may use for itself.
UINT PostedCallMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"Kestrel.PostedCall");
    return message;
}

// Made once and shared by the controls that CreateControl sets up, so no caller may delete the
// handle.
HFONT DefaultFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            return ::CreateFontIndirectW(&metrics.lfMessageFont);
        return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }();
    return font;
}

void InitCommonControlsOnce() {
    static bool done = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                                 ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS};
        return ::InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)done;
}

// ---------------------------------------------------------------------------
// Window

Window::~Window() {
    // Children first, without running their handlers (they may refer to parts of
    // a derived object that is already gone), then our own HWND.
    children_.clear();
    if (hwnd_) {
        HWND hwnd = hwnd_;
        if (modal_) modalDone_ = true;
        // Unbinding before DestroyWindow keeps the destruction messages away from this object,
        // whose derived part no longer exists; they go to the default procedure.
        Unbind();
        ::DestroyWindow(hwnd);
    }
}

Window* Window::FromHandle(HWND hwnd) noexcept {
    return hwnd ? static_cast<Window*>(::GetPropW(hwnd, kBindingProp)) : nullptr;
}

// Passes this as the creation parameter, and OwnClassProc binds it at WM_NCCREATE. OnBound has
// therefore already run, and handlers set there see WM_CREATE, before CreateWindowExW returns.
bool Window::Create(const wchar_t* className, const WindowParams& params) {
    if (hwnd_) return false;
    if (!RegisterOwnClass(className, params, &Window::OwnClassProc)) return false;
    // For a child window the menu argument carries the control id. A top-level window would take
    // it for a menu handle, so the id is left out there.
    HWND hwnd = ::CreateWindowExW(params.exStyle, className, params.title.c_str(), params.style, params.x,
                                  params.y, params.width, params.height, params.parent,
                                  (params.style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(params.id))
                                                            : nullptr,
                                  ::GetModuleHandleW(nullptr), this);
    // hwnd_ was set during the call above; the comparison fails if the window was not bound or was
    // unbound again during creation.
    return hwnd != nullptr && hwnd_ == hwnd;
}

// Binds only after the control exists, so unlike with Create, the messages sent during creation
// never reach HandleMessage.
bool Window::CreateControl(const wchar_t* systemClass, const WindowParams& params) {
    if (hwnd_) return false;
    InitCommonControlsOnce();
    HWND hwnd = ::CreateWindowExW(params.exStyle, systemClass, params.title.c_str(), params.style, params.x,
                                  params.y, params.width, params.height, params.parent,
                                  (params.style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(params.id))
                                                            : nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return false;
    // The procedure and the id 1 together identify this subclass, and Unbind removes it by the
    // same pair. Until hwnd_ is set below, SubclassProc passes messages straight on.
    if (!::SetWindowSubclass(hwnd, &Window::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this))) {
        ::DestroyWindow(hwnd);
        return false;
    }
    hwnd_ = hwnd;
    subclassed_ = true;
    ::SetPropW(hwnd, kBindingProp, this);
    ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont()), FALSE);
    // Comes last, so that OnBound finds the handle, the property and the default font in place.
    OnBound();
    return true;
}

// hwnd_ is cleared by Dispatch during WM_NCDESTROY, not here. The C++ object survives and may
// create a window again.
void Window::Destroy() {
    if (hwnd_) ::DestroyWindow(hwnd_);
}

// Reached from the destructor and from WM_NCDESTROY; a second call does nothing. Pending calls go
// first because finding them needs the handle. The handler maps are kept, so they still apply if
// the object creates another window.
void Window::Unbind() {
    if (!hwnd_) return;
    DropPendingCalls(hwnd_);
    if (subclassed_)
        ::RemoveWindowSubclass(hwnd_, &Window::SubclassProc, 1);
    else
        ::SetWindowLongPtrW(hwnd_, 0, 0);
    ::RemovePropW(hwnd_, kBindingProp);
    timers_.clear();
    hwnd_ = nullptr;
    subclassed_ = false;
}

// Messages that arrive before WM_NCCREATE or after Unbind find a null pointer in the window bytes
// and get default processing.
LRESULT CALLBACK Window::OwnClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, 0));
    if (!self && message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<Window*>(cs->lpCreateParams);
        if (self) {
            ::SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(self));
            ::SetPropW(hwnd, kBindingProp, self);
            self->hwnd_ = hwnd;
            // The window is still being created here, so OnBound can register handlers but cannot
            // rely on a final size or on child windows. The same WM_NCCREATE is then dispatched to
            // the object.
            self->OnBound();
        }
    }
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Dispatch(message, wParam, lParam);
}

LRESULT CALLBACK Window::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR data) {
    auto* self = reinterpret_cast<Window*>(data);
    if (!self || self->hwnd_ != hwnd) return ::DefSubclassProc(hwnd, message, wParam, lParam);
    return self->Dispatch(message, wParam, lParam);
}

// Both window procedures end here. A message whose handler throws gets default processing, unless
// the window was unbound meanwhile. Members are read after HandleMessage returns, so a handler
// must not delete its own Window.
LRESULT Window::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    try {
        result = HandleMessage(message, wParam, lParam);
    } catch (...) {
        // Nothing may escape into the system's window procedure.
        result = hwnd_ ? Default(message, wParam, lParam) : 0;
    }
    // WM_NCDESTROY is the last message of a window, so handlers could still use the handle until
    // now. A window destroyed while modal ends its loop with cancelResult_, unless EndModal had
    // already set a result.
    if (message == WM_NCDESTROY && hwnd_) {
        if (modal_ && !modalDone_) {
            modalDone_ = true;
            modalResult_ = cancelResult_;
        }
        Unbind();
    }
    return result;
}

LRESULT Window::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd_) return 0;
    if (subclassed_) return ::DefSubclassProc(hwnd_, message, wParam, lParam);
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

WindowParams ChildWindowParams(HWND parent, int x, int y, int width, int height, int id, DWORD style) {
    WindowParams params;
    params.style = style;
    params.x = x;
    params.y = y;
    params.width = width;
    params.height = height;
    params.parent = parent;
    params.id = id;
    return params;
}

// Claims the erase and paint messages, replacing earlier handlers for them. Erasing is reported as
// done without drawing, which avoids flicker but obliges paint to cover the whole area itself.
// With printClient, paint also draws into a DC supplied by the sender.
void Window::EnableCustomPaint(std::function<void(HDC)> paint, bool printClient) {
    On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    On(WM_PAINT, [this, paint](WPARAM, LPARAM) -> LRESULT { return PaintClient(paint); });
    if (printClient)
        On(WM_PRINTCLIENT, [paint](WPARAM w, LPARAM) -> LRESULT {
            paint(reinterpret_cast<HDC>(w));
            return 0;
        });
}

// BeginPaint marks the update region as valid; without it the system would keep sending WM_PAINT.
LRESULT Window::PaintClient(const std::function<void(HDC)>& paint) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd_, &ps);
    paint(dc);
    ::EndPaint(hwnd_, &ps);
    return 0;
}

// The first move calls enter and later ones do not, until WM_MOUSELEAVE resets the flag. Leave
// tracking is one-shot, so each new entry must request it again. hovering is captured by reference
// and must outlive the handlers.
void Window::TrackHover(bool& hovering, std::function<void()> enter, std::function<void()> leave) {
    On(WM_MOUSEMOVE, [this, &hovering, enter](WPARAM, LPARAM) -> LRESULT {
        if (!hovering) {
            hovering = true;
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
            ::TrackMouseEvent(&track);
            enter();
        }
        return 0;
    });
    On(WM_MOUSELEAVE, [&hovering, leave](WPARAM, LPARAM) -> LRESULT {
        hovering = false;
        leave();
        return 0;
    });
}

// The default window procedure does not remember a font, so this stores the handle and answers
// WM_GETFONT, on which Font() depends. The font is not owned, and the variable behind the
// reference must outlive the handlers.
void Window::KeepFont(HFONT& font, bool repaint) {
    On(WM_SETFONT, [this, &font, repaint](WPARAM w, LPARAM l) -> LRESULT {
        font = reinterpret_cast<HFONT>(w);
        if (repaint && LOWORD(l)) Invalidate();
        return 0;
    });
    On(WM_GETFONT, [&font](WPARAM, LPARAM) -> LRESULT { return reinterpret_cast<LRESULT>(font); });
}

// Holds one handler per message. The previous one is returned so that the caller can chain to it
// or restore it; an empty handler removes the entry.
Window::Handler Window::On(UINT message, Handler handler) {
    Handler previous = std::move(handlers_[message]);
    if (handler)
        handlers_[message] = std::move(handler);
    else
        handlers_.erase(message);
    return previous;
}

// Register these on the control itself, not on its parent: when the control notifies a parent that
// is also a Window, RouteToChild looks in the control's own maps.
void Window::OnCommand(WORD code, CommandHandler handler) { commandHandlers_[code] = std::move(handler); }
void Window::OnNotify(UINT code, NotifyHandler handler) { notifyHandlers_[code] = std::move(handler); }

// Runs in the parent, which is where controls send WM_COMMAND and WM_NOTIFY. A WM_COMMAND with a
// null lParam comes from a menu or an accelerator and is not routed. False leaves the message to
// this window's own handlers.
bool Window::RouteToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_COMMAND && lParam) {
        Window* child = FromHandle(reinterpret_cast<HWND>(lParam));
        if (child && child != this) {
            auto it = child->commandHandlers_.find(HIWORD(wParam));
            if (it != child->commandHandlers_.end() && it->second) {
                auto handler = it->second;   // the handler may replace itself
                handler(HIWORD(wParam));
                result = 0;
                return true;
            }
        }
    } else if (message == WM_NOTIFY && lParam) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        Window* child = FromHandle(header->hwndFrom);
        if (child && child != this) {
            auto it = child->notifyHandlers_.find(header->code);
            if (it != child->notifyHandlers_.end() && it->second) {
                auto handler = it->second;
                // The control may act on the value returned for a notification, as with custom
                // drawing, so the handler's result is handed back instead of a fixed 0.
                result = handler(header);
                return true;
            }
        }
    }
    return false;
}

// A handler set with On takes the message over completely: the cases below do not run, and the
// handler must call Default itself to keep the standard behaviour. An On handler for WM_CLOSE, for
// example, also replaces the modal closing.
LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PostedCallMessage()) {
        // Takes ownership before the call, so the function is freed even when it throws.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
        if (fn && *fn) (*fn)();
        return 0;
    }
    if (message == WM_TIMER) {
        auto it = timers_.find(wParam);
        // Ids not found here go on to Default, which keeps a system control's own timers working.
        if (it != timers_.end()) {
            auto callback = it->second;   // the callback may kill its own timer
            if (callback) callback();
            return 0;
        }
    }
    LRESULT routed = 0;
    if (RouteToChild(message, wParam, lParam, routed)) return routed;

    auto it = handlers_.find(message);
    if (it != handlers_.end() && it->second) {
        auto handler = it->second;   // keep it alive even if it replaces itself
        return handler(wParam, lParam);
    }

    switch (message) {
    case WM_DROPFILES:
        if (dropHandler_) {
            auto drop = reinterpret_cast<HDROP>(wParam);
            std::vector<std::wstring> files;
            // The index 0xFFFFFFFF asks for the number of files instead of a name.
            UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                // The length excludes the terminator that the copy writes. A path of 8 characters
                // needs a buffer of 9, which is then trimmed back to 8.
                UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
                std::wstring name(length + 1, L'\0');
                ::DragQueryFileW(drop, i, name.data(), length + 1);
                name.resize(length);
                files.push_back(std::move(name));
            }
            POINT point{};
            ::DragQueryPoint(drop, &point);
            ::DragFinish(drop);
            // Names and point were copied out and the drop handle released above, so nothing leaks
            // if the handler throws. The local copy lets the handler replace itself through
            // AcceptFiles.
            auto handler = dropHandler_;
            handler(files, point);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        if (dragMove_) {
            BeginDragMove();
            return 0;
        }
        break;
    case WM_CLOSE:
        // A modal window only ends its loop here instead of being destroyed, so its controls can
        // still be read after ShowModal returns.
        if (modal_) {
            EndModal(cancelResult_);
            return 0;
        }
        break;
    default:
        break;
    }
    return Default(message, wParam, lParam);
}

// The reference stays valid when children_ grows, because the vector moves the pointers and not
// the windows.
Window& Window::Adopt(std::unique_ptr<Window> child) {
    Window& ref = *child;
    children_.push_back(std::move(child));
    return ref;
}

void Window::SetText(const std::wstring& text) {
    if (hwnd_) ::SetWindowTextW(hwnd_, text.c_str());
}

// The reported length can exceed the real one, so the result is cut to the number of characters
// actually copied.
std::wstring Window::Text() const {
    if (!hwnd_) return {};
    int length = ::GetWindowTextLengthW(hwnd_);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int copied = ::GetWindowTextW(hwnd_, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

void Window::SetBounds(int x, int y, int width, int height) {
    if (hwnd_) ::SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT Window::Bounds() const {
    RECT rect{};
    if (!hwnd_) return rect;
    ::GetWindowRect(hwnd_, &rect);
    // Child windows are reported in the parent's client coordinates, the ones SetBounds takes;
    // others stay in screen coordinates. The style is tested first because GetParent returns the
    // owner of a popup.
    HWND parent = (::GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD) ? ::GetParent(hwnd_) : nullptr;
    if (parent) ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

RECT Window::ClientRect() const {
    RECT rect{};
    if (hwnd_) ::GetClientRect(hwnd_, &rect);
    return rect;
}

void Window::Show(int command) {
    if (hwnd_) ::ShowWindow(hwnd_, command);
}
bool Window::Visible() const { return hwnd_ && ::IsWindowVisible(hwnd_); }
void Window::Enable(bool enabled) {
    if (hwnd_) ::EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}
bool Window::Enabled() const { return hwnd_ && ::IsWindowEnabled(hwnd_); }
void Window::Invalidate(bool erase) {
    if (hwnd_) ::InvalidateRect(hwnd_, nullptr, erase ? TRUE : FALSE);
}
void Window::Focus() {
    if (hwnd_) ::SetFocus(hwnd_);
}
void Window::SetFont(HFONT font, bool redraw) {
    if (hwnd_) ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}
HFONT Window::Font() const {
    return hwnd_ ? reinterpret_cast<HFONT>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0)) : nullptr;
}
int Window::Id() const { return hwnd_ ? ::GetDlgCtrlID(hwnd_) : 0; }

void Window::CenterOn(HWND owner) {
    if (!hwnd_) return;
    RECT self{};
    ::GetWindowRect(hwnd_, &self);
    int width = self.right - self.left, height = self.bottom - self.top;
    RECT area{};
    // A hidden or minimised owner has no useful position, so the work area of its monitor is used
    // instead.
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    } else {
        MONITORINFO info{sizeof info};
        HMONITOR monitor = ::MonitorFromWindow(owner ? owner : hwnd_, MONITOR_DEFAULTTOPRIMARY);
        if (::GetMonitorInfoW(monitor, &info))
            area = info.rcWork;
        else
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    // For an area from 0 to 1920 and a width of 400, x is (1920 - 400) / 2 = 760. A window wider
    // than the area sticks out equally on both sides.
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    ::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs a nested message loop until EndModal is called or the window is destroyed, with the owner
// disabled meanwhile. The window is hidden at the end, not destroyed. Without a handle, or when
// already modal, it returns kModalCancel at once.
int Window::ShowModal(HWND owner) {
    if (!hwnd_ || modal_) return kModalCancel;
    HWND ownerWindow = owner ? owner : ::GetWindow(hwnd_, GW_OWNER);
    // Remembered so that an owner already disabled, for instance by another modal window, is not
    // enabled too early.
    bool ownerWasEnabled = ownerWindow && ::IsWindowEnabled(ownerWindow);
    if (ownerWasEnabled) ::EnableWindow(ownerWindow, FALSE);
    modal_ = true;
    modalDone_ = false;
    modalResult_ = kModalNone;
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetActiveWindow(hwnd_);

    bool quit = false;
    WPARAM quitCode = 0;
    while (!modalDone_ && hwnd_) {
        MSG msg;
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // This loop has consumed WM_QUIT, so it is posted again after the clean-up for the
            // loop outside to end as well.
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        if (got == -1) break;
        if (PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (!modalDone_) modalResult_ = cancelResult_;
    modal_ = false;
    // Enable the owner before hiding, so that activation returns to it.
    if (ownerWasEnabled && ::IsWindow(ownerWindow)) ::EnableWindow(ownerWindow, TRUE);
    if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
    if (ownerWasEnabled && ::IsWindow(ownerWindow)) ::SetActiveWindow(ownerWindow);
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    return modalResult_;
}

// Only records the result; ShowModal notices it after the current message, then hides the window
// and returns.
void Window::EndModal(int result) {
    modalResult_ = result;
    modalDone_ = true;
    // Wake the modal loop when called from outside a dispatched message.
    if (hwnd_) ::PostMessageW(hwnd_, WM_NULL, 0, 0);
}

bool Window::HandleTabKey(MSG& msg) {
    if (::GetKeyState(VK_CONTROL) & 0x8000) return false;
    if (msg.hwnd == hwnd_ || !::IsChild(hwnd_, msg.hwnd)) return false;
    // The focused control is asked first and is given the message itself, so it can decide by key.
    // One that wants Tab, such as a multi-line editor, keeps it.
    LRESULT code = ::SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
    if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
    bool backwards = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    HWND next = ::GetNextDlgTabItem(hwnd_, msg.hwnd, backwards ? TRUE : FALSE);
    if (!next || next == msg.hwnd) return false;
    ::SetFocus(next);
    // Selects the whole text of an edit field reached by Tab, as dialog boxes do.
    if (::SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessageW(next, EM_SETSEL, 0, -1);
    return true;
}

// Called on the top-level window for messages of its descendants too, before they are dispatched;
// true means the message is used up. Tab works in any window, Esc and Enter only in a modal one.
bool Window::PreTranslateMessage(MSG& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    // Tab and Shift+Tab move between the controls that have WS_TABSTOP.
    if (msg.wParam == VK_TAB) return HandleTabKey(msg);
    if (!modal_) return false;
    if (msg.wParam != VK_ESCAPE && msg.wParam != VK_RETURN) return false;
    // A control that asks for every key (an in-place editor, a multi-line edit)
    // gets Esc and Enter itself, as in a dialog box.
    if (msg.hwnd != hwnd_) {
        LRESULT code = ::SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
        if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;
    }
    // Sent as WM_CLOSE so that Esc takes the same path as the window's close button, including a
    // handler set with On.
    if (msg.wParam == VK_ESCAPE) {
        ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
        return true;
    }
    if (msg.wParam == VK_RETURN && defaultButton_ && ::IsWindowEnabled(defaultButton_) &&
        ::IsWindowVisible(defaultButton_)) {
        ::SendMessageW(defaultButton_, BM_CLICK, 0, 0);
        return true;
    }
    return false;
}

// Using an id again replaces its callback and restarts the interval. On a subclassed control the
// ids are shared with the control's own timers, so a clash would replace one of those.
void Window::SetTimer(UINT_PTR id, UINT milliseconds, std::function<void()> callback) {
    if (!hwnd_) return;
    timers_[id] = std::move(callback);
    ::SetTimer(hwnd_, id, milliseconds, nullptr);
}

void Window::KillTimer(UINT_PTR id) {
    if (hwnd_) ::KillTimer(hwnd_, id);
    timers_.erase(id);
}

void Window::EnableDragMove(bool enabled) { dragMove_ = enabled; }

// Moves the top-level window even when called on a child. Capture is released first because the
// system's move loop needs the mouse. The command is 0xF010 | 2 = 0xF012, and the call returns
// only when the drag ends.
void Window::BeginDragMove() {
    if (!hwnd_) return;
    HWND root = ::GetAncestor(hwnd_, GA_ROOT);
    ::ReleaseCapture();
    // SC_MOVE with the caption hit code: the system's move loop, as a caption drag.
    ::SendMessageW(root, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

// Dropping is switched on for an existing handle only, so call this after the window is created.
// An empty handler switches it off again.
void Window::AcceptFiles(std::function<void(const std::vector<std::wstring>&, POINT)> handler) {
    dropHandler_ = std::move(handler);
    if (hwnd_) ::DragAcceptFiles(hwnd_, dropHandler_ ? TRUE : FALSE);
}

// Queues fn to run later on the window's thread. False means that it was not queued and never will
// run; after true, it is still dropped if the window is unbound first.
bool Window::PostCall(std::function<void()> fn) {
    if (!hwnd_) return false;
    auto* heap = new std::function<void()>(std::move(fn));
    if (!::PostMessageW(hwnd_, PostedCallMessage(), 0, reinterpret_cast<LPARAM>(heap))) {
        delete heap;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Message loops

int RunMessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        // GetMessage returns -1 on an error, which a plain truth test would take for a message and
        // dispatch.
        if (got == -1) return -1;
        if (PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessage delivers WM_QUIT like any other message, so it is posted again for the main
        // loop and pumping stops.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Pumps before testing done, so both happen at least once even with a timeout of 0. Waits last at
// most 20 ms, because done may depend on something that sends no message.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        PumpMessages();
        if (done()) return true;
        // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10
        // it gives 0x20, which is 32 ms.
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(timeoutMs - elapsed, 20), QS_ALLINPUT);
    }
}

// ---------------------------------------------------------------------------
// Timer

Timer::Timer(UINT intervalMs, std::function<void()> onTimer) : OnTimer(std::move(onTimer)), interval_(intervalMs) {}

Timer::~Timer() { SetEnabled(false); }

// A running timer is restarted, so the new interval counts from now; a stopped one only stores the
// value.
void Timer::SetInterval(UINT intervalMs) {
    interval_ = intervalMs;
    if (id_) {
        SetEnabled(false);
        SetEnabled(true);
    }
}

// A nonzero id_ is the running state. The system chooses the id because there is no window, and if
// it refuses, id_ stays 0 and the timer counts as off. The thread must pump messages for ticks to
// arrive.
void Timer::SetEnabled(bool enabled) {
    if (enabled == (id_ != 0)) return;
    if (enabled) {
        id_ = ::SetTimer(nullptr, 0, interval_ ? interval_ : 1, &Timer::Proc);
        if (id_) ThreadTimers()[id_] = this;
    } else {
        ::KillTimer(nullptr, id_);
        ThreadTimers().erase(id_);
        id_ = 0;
    }
}

void CALLBACK Timer::Proc(HWND, UINT, UINT_PTR id, DWORD) {
    auto& timers = ThreadTimers();
    auto it = timers.find(id);
    // A tick already queued when the timer was stopped can still arrive; it finds no entry and is
    // ignored.
    if (it == timers.end()) return;
    Timer* timer = it->second;
    try {
        if (timer->OnTimer) {
            auto callback = timer->OnTimer;   // the callback may destroy the timer
            callback();
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Worker

Worker::~Worker() {
    // The thread uses this object, so it must end before the members go. Work that ignores the
    // stop request holds up the destructor until it finishes.
    RequestStop();
    Join();
}

bool Worker::Start(HWND target, std::function<void(Worker&)> work) {
    if (running_) return false;
    // Collects the previous, finished thread; assigning to a std::thread that is still joinable
    // would terminate the program.
    Join();
    target_ = target;
    stop_ = false;
    // Set before the thread starts; set afterwards, it could overwrite the false stored by work
    // that finishes at once.
    running_ = true;
    try {
        thread_ = std::thread([this, work = std::move(work)] {
            try {
                work(*this);
            } catch (...) {
            }
            running_ = false;
        });
    } catch (...) {
        running_ = false;
        return false;
    }
    return true;
}

// A thread cannot wait for itself, so a call from inside the work returns without joining.
void Worker::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Worker::Post(UINT message, WPARAM wParam, LPARAM lParam) const {
    return target_ && ::PostMessageW(target_, message, wParam, lParam);
}

// The target must be a handle bound to a Window, since HandleMessage is what runs and frees the
// function.
bool Worker::PostCall(std::function<void()> fn) const {
    if (!target_) return false;
    auto* heap = new std::function<void()>(std::move(fn));
    if (!::PostMessageW(target_, PostedCallMessage(), 0, reinterpret_cast<LPARAM>(heap))) {
        delete heap;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Clipboard

namespace {
// Tries 20 times, 10 ms apart, so it can block the caller for about 200 ms before giving up.
bool OpenClipboardPatiently(HWND owner) {
    // Another program may hold the clipboard for a moment.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::OpenClipboard(owner)) return true;
        ::Sleep(10);
    }
    return false;
}
}  // namespace

bool SetClipboardText(const std::wstring& text, HWND owner) {
    if (!OpenClipboardPatiently(owner)) return false;
    bool ok = false;
    if (::EmptyClipboard()) {
        // Counts the terminator: "abc" takes (3 + 1) * 2 = 8 bytes.
        size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (memory) {
            if (void* target = ::GlobalLock(memory)) {
                memcpy(target, text.c_str(), bytes);
                ::GlobalUnlock(memory);
                ok = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            }
            if (!ok) ::GlobalFree(memory);   // owned by the clipboard only on success
        }
    }
    ::CloseClipboard();
    return ok;
}

// Returns nullopt when there is no text or the clipboard cannot be read, as distinct from an empty
// string. The data stays the clipboard's property, so it is copied before closing and not freed.
std::optional<std::wstring> GetClipboardText(HWND owner) {
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    if (!OpenClipboardPatiently(owner)) return std::nullopt;
    std::optional<std::wstring> result;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
            // The block comes from another program and may lack a terminator, so the scan also
            // stops at its size: 8 bytes allow at most 4 characters.
            size_t limit = ::GlobalSize(data) / sizeof(wchar_t);
            size_t length = 0;
            while (length < limit && text[length]) ++length;
            result = std::wstring(text, length);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return result;
}

// ---------------------------------------------------------------------------
// Common dialogs

std::vector<std::wstring> OpenFileDialog(HWND owner, const std::wstring& filter, int filterIndex, bool multiSelect,
                                         const std::wstring& title, const std::wstring& initialDir) {
    // The dialog wants pairs separated by NULs with an empty string at the end, so "Text|*.txt"
    // becomes Text, NUL, *.txt, NUL, NUL.
    std::wstring filterBuffer = filter;
    for (auto& c : filterBuffer)
        if (c == L'|') c = L'\0';
    filterBuffer.append(2, L'\0');
    std::vector<wchar_t> buffer(multiSelect ? 65536 : MAX_PATH * 4, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.empty() ? nullptr : filterBuffer.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(filterIndex);
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                (multiSelect ? OFN_ALLOWMULTISELECT : 0);
    std::vector<std::wstring> files;
    // Cancelling and failing look the same to the caller: an empty list.
    if (!::GetOpenFileNameW(&ofn)) return files;
    // Several files: folder, NUL, names..., NUL NUL. One file: its full path.
    std::vector<std::wstring> parts;
    for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
    if (parts.size() <= 1) return parts;
    std::wstring folder = parts[0];
    // The root of a drive already ends in a backslash, other folders do not: "C:\docs" and "a.txt"
    // give "C:\docs\a.txt".
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    for (size_t i = 1; i < parts.size(); ++i) files.push_back(folder + parts[i]);
    return files;
}

namespace {
// The starting folder can only be selected once the dialog exists. TRUE tells it that data is a
// path and not an item list.
int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED && data) ::SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}
}  // namespace

std::optional<std::wstring> PickFolder(HWND owner, const std::wstring& title, const std::wstring& initialDir) {
    // The new dialog style needs COM initialised on this thread.
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title.empty() ? nullptr : title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = &BrowseCallback;
    info.lParam = initialDir.empty() ? 0 : reinterpret_cast<LPARAM>(initialDir.c_str());
    std::optional<std::wstring> result;
    if (PIDLIST_ABSOLUTE pidl = ::SHBrowseForFolderW(&info)) {
        wchar_t path[MAX_PATH * 2] = {};
        if (::SHGetPathFromIDListW(pidl, path)) result = std::wstring(path);
        ::CoTaskMemFree(pidl);
    }
    // Success includes the case where COM was already initialised, which must be balanced too. A
    // failed call, as in a thread with another threading model, must not be.
    if (SUCCEEDED(init)) ::CoUninitialize();
    return result;
}

}  // namespace kestrel::ui
