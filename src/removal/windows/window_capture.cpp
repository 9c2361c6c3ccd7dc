/*
 * Finds the window behind a taskbar button and marks a window with an inverted frame. A button's
 * record lives in the process that owns the toolbar, so the lookup allocates memory there, has the
 * toolbar fill it by message, and copies the bytes back. The record leads to a data block from
 * which the window handle is taken.
 */
#include "removal/windows/window_capture.h"

#include <commctrl.h>

#include <vector>

#include "platform/handle.h"
#include "removal/advanced_target.h"

namespace kestrel {

namespace {

// A null parent must stop here: FindWindowExW would take it as the desktop and search the
// top-level windows. This lets nested calls pass a missing level on as null.
HWND Child(HWND parent, const wchar_t* className) {
    return parent ? FindWindowExW(parent, nullptr, className, nullptr) : nullptr;
}

// Memory in another process, freed on every return path.
class RemoteBlock {
public:
    RemoteBlock(HANDLE process, size_t size)
        : process_(process), address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
    ~RemoteBlock() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    void* get() const { return address_; }

private:
    // Not owned: the handle must stay open until the destructor has freed the block, so declare
    // the block after the handle's owner.
    HANDLE process_;
    void* address_;
};

bool ReadRemote(HANDLE process, uint64_t address, std::vector<BYTE>& out, size_t size) {
    out.assign(size, 0);
    SIZE_T read = 0;
    return address && ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                                        out.data(), size, &read) &&
           read == size;
}

bool ProcessIs64Bit(HANDLE process) {
#if defined(_WIN64)
    BOOL wow = FALSE;
    // A 32-bit process on 64-bit Windows runs under WOW64; every other one is 64-bit.
    return IsWow64Process(process, &wow) && !wow;
#else
    (void)process;
    return false;
#endif
}

}  // namespace

HWND FindTaskbarToolbar(HWND window) {
    if (!window) return nullptr;
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!tray) return nullptr;
    HWND tasks = Child(Child(Child(tray, L"ReBarWindow32"), L"MSTaskSwWClass"), L"ToolbarWindow32");
    HWND notify = Child(Child(Child(tray, L"TrayNotifyWnd"), L"SysPager"), L"ToolbarWindow32");
    if (window == tasks || window == notify) return window;
    return nullptr;
}

HWND WindowOfTaskbarButton(HWND toolbar, POINT screen) {
    DWORD pid = 0;
    if (!toolbar || !GetWindowThreadProcessId(toolbar, &pid) || !pid) return nullptr;
    UniqueHandle<KernelHandleTraits> process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_LIMITED_INFORMATION,
                    FALSE, pid));
    if (!process) return nullptr;
    const ButtonRecordLayout layout = ButtonLayoutFor(ProcessIs64Bit(process.get()));

    POINT client = screen;
    if (!ScreenToClient(toolbar, &client)) return nullptr;
    RemoteBlock pointBlock(process.get(), sizeof(POINT));
    if (!pointBlock.get()) return nullptr;
    SIZE_T written = 0;
    if (!WriteProcessMemory(process.get(), pointBlock.get(), &client, sizeof(POINT), &written) ||
        written != sizeof(POINT))
        return nullptr;
    // The system does not marshal toolbar messages between processes, so the pointer must be valid
    // in the toolbar's process. A point off the buttons gives a negative index.
    const LRESULT index = SendMessageW(toolbar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(pointBlock.get()));
    if (index <= 0) return nullptr;

    RemoteBlock recordBlock(process.get(), 4096);
    if (!recordBlock.get()) return nullptr;
    if (!SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(recordBlock.get())))
        return nullptr;
    std::vector<BYTE> record, data;
    if (!ReadRemote(process.get(), reinterpret_cast<uintptr_t>(recordBlock.get()), record, layout.recordSize))
        return nullptr;
    if (!ReadRemote(process.get(), ButtonDataPointer(record, layout), data, 8)) return nullptr;
    return WindowFromButtonData(data, layout);
}

void InvertWindowFrame(HWND window) {
    if (!IsWindow(window)) return;
    RECT rect{};
    GetWindowRect(window, &rect);
    // A window DC has its origin at the window's corner: a window spanning x 300 to 700 is drawn
    // from 0 to 400.
    OffsetRect(&rect, -rect.left, -rect.top);
    HDC dc = GetWindowDC(window);
    if (!dc) return;
    const int width = GetSystemMetrics(SM_CXBORDER) * 2;
    HPEN pen = CreatePen(PS_INSIDEFRAME, width, RGB(0, 0, 0));
    // R2_NOT inverts the pixels under the pen, so the pen's black has no effect; the null brush
    // leaves the interior alone.
    const int oldRop = SetROP2(dc, R2_NOT);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    // The pen must be out of the DC before DeleteObject can free it.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    SetROP2(dc, oldRop);
    DeleteObject(pen);
    ReleaseDC(window, dc);
}

}  // namespace kestrel
