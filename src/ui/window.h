#pragma once
// The window base every window and control of the program builds on.
//
// A Window owns one HWND. Windows of our own classes bind `this` on
// WM_NCCREATE; system controls (BUTTON, EDIT, ...) are bound by subclassing
// them at creation. Either way every message goes through HandleMessage, which
// looks the message up in a small table of handlers (one per message, set with
// On) and falls back to the default procedure. Derived classes may also
// override HandleMessage for messages they always process themselves and then
// call Window::HandleMessage for the rest.
//
// Child windows created with Add<T>() are owned by their parent object and are
// destroyed before it. No exception crosses the window procedure: a handler
// that throws is answered with the default procedure.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrel::ui {

// Results of modal windows (the usual dialog-box values).
enum ModalResultCode : int {
    kModalNone = 0, kModalOk = 1, kModalCancel = 2, kModalAbort = 3, kModalRetry = 4,
    kModalIgnore = 5, kModalYes = 6, kModalNo = 7,
};

// Registered message numbers used by the layer itself.
UINT PostedCallMessage();   // wParam unused, lParam = heap std::function<void()>*

struct WindowParams {
    std::wstring title;
    DWORD style = WS_OVERLAPPEDWINDOW;
    DWORD exStyle = 0;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    HWND parent = nullptr;          // parent (child windows) or owner (top-level windows)
    int id = 0;                     // control id of a child window
    // Class settings: they take effect when the class name is first registered
    // (the first Create with that name), so give each look its own class name.
    HCURSOR cursor = nullptr;       // class cursor; the arrow when null
    HBRUSH background = nullptr;    // class background; none (the window paints all) when null
    UINT classStyle = CS_DBLCLKS;
};

// Params of a child window of parent: its bounds, control id and (whole) style.
WindowParams ChildWindowParams(HWND parent, int x, int y, int width, int height, int id, DWORD style);

class Window {
public:
    using Handler = std::function<LRESULT(WPARAM, LPARAM)>;

    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates a window of our own class `className` (registered on first use).
    bool Create(const wchar_t* className, const WindowParams& params);
    // Creates a system control (e.g. L"BUTTON", WC_EDITW) and binds it.
    bool CreateControl(const wchar_t* systemClass, const WindowParams& params);
    // Destroys the HWND (and with it the child windows); the object stays.
    void Destroy();

    HWND hwnd() const noexcept { return hwnd_; }
    explicit operator bool() const noexcept { return hwnd_ != nullptr; }
    // The Window bound to hwnd, or null.
    static Window* FromHandle(HWND hwnd) noexcept;

    // One handler per message; setting a handler again replaces the previous one,
    // which is returned so that a caller can chain to it.
    Handler On(UINT message, Handler handler);
    bool HasHandler(UINT message) const { return handlers_.count(message) != 0; }
    // A bound system control (BUTTON, tab control, ...) rather than a window of our own class.
    bool IsSystemControl() const noexcept { return subclassed_; }
    // Event helpers for the children's notifications, routed by the parent to the
    // child object: WM_COMMAND codes and WM_NOTIFY codes.
    using CommandHandler = std::function<void(WORD code)>;
    using NotifyHandler = std::function<LRESULT(NMHDR*)>;
    void OnCommand(WORD code, CommandHandler handler);
    void OnNotify(UINT code, NotifyHandler handler);

    // The procedure that the window would have without us (DefWindowProc, or the
    // control's own procedure for subclassed system controls).
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

    // Owned child windows, destroyed before their parent.
    template <typename T, typename... Args>
    T& Add(Args&&... args) {
        auto child = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *child;
        children_.push_back(std::move(child));
        return ref;
    }
    // Takes ownership of an existing object (created by the caller).
    Window& Adopt(std::unique_ptr<Window> child);

    // Text, geometry, visibility.
    void SetText(const std::wstring& text);
    std::wstring Text() const;
    void SetBounds(int x, int y, int width, int height);
    RECT Bounds() const;            // in the parent's client coordinates (screen for top-level)
    RECT ClientRect() const;
    void Show(int command = SW_SHOW);
    void Hide() { Show(SW_HIDE); }
    bool Visible() const;
    void Enable(bool enabled);
    bool Enabled() const;
    void Invalidate(bool erase = false);
    void Focus();
    void SetFont(HFONT font, bool redraw = true);
    HFONT Font() const;
    int Id() const;

    // Centres the window on `owner` (its window rectangle), or on the work area of
    // the screen holding the window when owner is null or invisible.
    void CenterOn(HWND owner);

    // Modal show: disables the owner (the window's owner, or `owner` when given),
    // runs its own message loop until EndModal or the window is closed or
    // destroyed, hides the window, enables the owner again. Esc closes (result
    // kModalCancel unless the window chose another), Enter clicks DefaultButton.
    int ShowModal(HWND owner = nullptr);
    void EndModal(int result);
    bool InModal() const noexcept { return modal_; }
    int ModalResult() const noexcept { return modalResult_; }
    // The result a modal window gives when closed without EndModal (Esc, WM_CLOSE).
    void SetCancelResult(int result) { cancelResult_ = result; }
    void SetDefaultButton(HWND button) { defaultButton_ = button; }

    // Called by the message loops for every message meant for this window or
    // one of its descendants, before dispatching; true means handled (not dispatched).
    virtual bool PreTranslateMessage(MSG& msg);
    // Tab navigation among the descendants with WS_TABSTOP (part of PreTranslateMessage).
    bool HandleTabKey(MSG& msg);

    // Timers owned by the window: callback runs on WM_TIMER; ids are the caller's.
    void SetTimer(UINT_PTR id, UINT milliseconds, std::function<void()> callback);
    void KillTimer(UINT_PTR id);

    // Left-button drag moves the (top-level) window; also usable from a child's
    // handler: BeginDragMove() starts the system move loop at once.
    void EnableDragMove(bool enabled);
    void BeginDragMove();

    // Dropped files (from Explorer): the full paths and the drop point (client).
    void AcceptFiles(std::function<void(const std::vector<std::wstring>&, POINT)> handler);

    // The answer to WM_PAINT: paint between BeginPaint and EndPaint; returns 0.
    LRESULT PaintClient(const std::function<void(HDC)>& paint);

    // Runs fn on this window's thread, from the message queue. Safe from any thread;
    // returns false when the window is gone (fn is then dropped).
    bool PostCall(std::function<void()> fn);

protected:
    // Every message passes through here. Default: the handler table, then Default.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Called once the HWND exists and is bound (before WM_CREATE for own classes,
    // after creation for system controls).
    virtual void OnBound() {}

    // Windows that paint their whole client area themselves: WM_ERASEBKGND is
    // answered 1 (nothing erased), WM_PAINT calls paint between BeginPaint and
    // EndPaint and, with printClient, WM_PRINTCLIENT calls it with the given DC.
    void EnableCustomPaint(std::function<void(HDC)> paint, bool printClient = true);
    // Hover tracking: the first WM_MOUSEMOVE sets `hovering`, asks for
    // WM_MOUSELEAVE and calls enter; WM_MOUSELEAVE clears it and calls leave.
    void TrackHover(bool& hovering, std::function<void()> enter, std::function<void()> leave);
    // A font kept by the window itself: WM_SETFONT stores it in `font` (and, with
    // repaint, invalidates when the message asks for a redraw); WM_GETFONT answers it.
    void KeepFont(HFONT& font, bool repaint = true);

private:
    static LRESULT CALLBACK OwnClassProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    bool RouteToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void Unbind();

    HWND hwnd_ = nullptr;
    bool subclassed_ = false;
    bool modal_ = false;
    bool modalDone_ = false;
    bool dragMove_ = false;
    int modalResult_ = kModalNone;
    int cancelResult_ = kModalCancel;
    HWND defaultButton_ = nullptr;
    std::unordered_map<UINT, Handler> handlers_;
    std::unordered_map<WORD, CommandHandler> commandHandlers_;
    std::unordered_map<UINT, NotifyHandler> notifyHandlers_;
    std::unordered_map<UINT_PTR, std::function<void()>> timers_;
    std::function<void(const std::vector<std::wstring>&, POINT)> dropHandler_;
    std::vector<std::unique_ptr<Window>> children_;
};

// The application's message loop (until WM_QUIT); returns the quit code. Gives
// each message to PreTranslateMessage of the window's top-level Window first.
int RunMessageLoop();
// Dispatches what is waiting in the queue and returns (for long work on the GUI thread).
void PumpMessages();
// Pumps messages until done() is true or the time runs out; true when done() held.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// A timer that is not tied to a window (like a form's timer component): calls
// OnTimer every Interval milliseconds while enabled, on the creating thread's
// message loop.
class Timer {
public:
    Timer() = default;
    explicit Timer(UINT intervalMs, std::function<void()> onTimer = {});
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void SetInterval(UINT intervalMs);      // restarts a running timer
    UINT Interval() const noexcept { return interval_; }
    void SetEnabled(bool enabled);
    bool Enabled() const noexcept { return id_ != 0; }
    void Start() { SetEnabled(true); }
    void Stop() { SetEnabled(false); }
    std::function<void()> OnTimer;
    int Tag = 0;

private:
    static void CALLBACK Proc(HWND, UINT, UINT_PTR, DWORD);
    UINT interval_ = 1000;
    UINT_PTR id_ = 0;
};

// A worker thread that reports to a window by posted messages. The work function
// runs on its own thread and must test StopRequested() between items; it may
// call Post (a raw message) or PostCall (a function run on the window's thread).
// The destructor requests a stop and joins.
class Worker {
public:
    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool Start(HWND target, std::function<void(Worker&)> work);
    void RequestStop() noexcept { stop_ = true; }
    bool StopRequested() const noexcept { return stop_; }
    bool Running() const noexcept { return running_; }
    void Join();
    HWND Target() const noexcept { return target_; }

    bool Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    bool PostCall(std::function<void()> fn) const;

private:
    HWND target_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Clipboard text (CF_UNICODETEXT).
bool SetClipboardText(const std::wstring& text, HWND owner = nullptr);
std::optional<std::wstring> GetClipboardText(HWND owner = nullptr);

// Common dialogs. filter: pairs "Text files|*.txt|All Files(*.*)|*.*" separated by '|'.
// Empty result = cancelled.
std::vector<std::wstring> OpenFileDialog(HWND owner, const std::wstring& filter, int filterIndex = 1,
                                         bool multiSelect = false, const std::wstring& title = {},
                                         const std::wstring& initialDir = {});
std::optional<std::wstring> PickFolder(HWND owner, const std::wstring& title = {},
                                       const std::wstring& initialDir = {});

// The default GUI font (the system message font), shared; never delete it.
HFONT DefaultFont();
// Ensures the common controls (tabs, progress, header, links) are registered.
void InitCommonControlsOnce();

}  // namespace kestrel::ui
