// kestrel-shots.exe <outdir> [scene...]: runs the named scenes (all when none is
// named) and writes one PNG per captured scene into outdir.
#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include <cstdio>
#include <map>

#include "platform/text.h"
#include "shots.h"

namespace kestrel::shots {

// Built on first use, because registrars in other source files may run before this file's own
// statics are set up. The map's sorted keys also fix the order when all scenes are run.
static std::map<std::wstring, SceneFn>& Scenes() {
    static std::map<std::wstring, SceneFn> scenes;
    return scenes;
}

SceneRegistrar::SceneRegistrar(const wchar_t* name, SceneFn scene) { Scenes()[name] = std::move(scene); }

void Print(const std::wstring& line) {
    std::string utf8 = WideToUtf8(line) + "\n";
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

// Keeps this thread's windows alive while waiting: messages are dispatched until the time is up,
// and at least one full drain of the queue happens even for 0.
void Pump(DWORD milliseconds) {
    DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is
        // still 32 ms.
        DWORD elapsed = ::GetTickCount() - start;
        // Past this return elapsed is smaller than milliseconds, so the timeout of the wait below
        // cannot underflow.
        if (elapsed >= milliseconds) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

static bool PngEncoder(CLSID& clsid) {
    UINT count = 0, bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
    // Sized by the byte count GDI+ reports, not by count entries, since the strings that the
    // entries point to lie in the same block. They are valid only while buffer lives; the class id
    // is copied out.
    std::vector<BYTE> buffer(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, bytes, encoders) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (encoders[i].MimeType && wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

// GDI+ must be running. The bitmap stays the caller's to delete, and the GDI+ image made from it
// is gone before this returns.
bool SaveBitmapPng(HBITMAP bitmap, const std::wstring& path) {
    CLSID png{};
    if (!bitmap || !PngEncoder(png)) return false;
    std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromHBITMAP(bitmap, nullptr));
    return image && image->Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
}

// Copies what the screen shows, so anything lying over the rectangle ends up in the picture.
static bool SaveScreenRect(const RECT& rect, const std::wstring& path) {
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    // The old object goes back in before saving: GDI+ must not be handed a bitmap that is still
    // selected into a device context, nor can such a bitmap be deleted.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::SelectObject(memory, old);
    bool ok = SaveBitmapPng(bitmap, path);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

// The window is raised to topmost without taking the focus, because the capture reads screen
// pixels and would otherwise include windows covering it.
bool SaveWindowPng(HWND hwnd, const std::wstring& path) {
    if (!::IsWindow(hwnd)) return false;
    ::ShowWindow(hwnd, SW_SHOWNA);
    ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Lets messages caused by showing, raising and repainting be handled before the pixels are
    // read.
    Pump(300);
    RECT rect{};
    ::GetWindowRect(hwnd, &rect);
    return SaveScreenRect(rect, path);
}

// These metrics cover the primary monitor only.
bool SaveScreenPng(const std::wstring& path) {
    RECT rect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    return SaveScreenRect(rect, path);
}

}  // namespace kestrel::shots

int wmain(int argc, wchar_t** argv) {
    using namespace kestrel::shots;
    if (argc < 2) {
        std::wstring names;
        for (auto& [name, scene] : Scenes()) names += L" " + name;
        Print(L"usage: kestrel-shots <outdir> [scene...]; scenes:" + names);
        return 2;
    }
    // Trailing separators are cut down to a length of three, so "C:\shots\" loses its backslash
    // while the root "C:\" keeps it.
    std::wstring outDir = argv[1];
    while (outDir.size() > 3 && (outDir.back() == L'\\' || outDir.back() == L'/')) outDir.pop_back();
    ::CreateDirectoryW(outDir.c_str(), nullptr);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        Print(L"GDI+ did not start");
        return 1;
    }
    std::vector<std::wstring> wanted(argv + 2, argv + argc);
    if (wanted.empty())
        for (auto& [name, scene] : Scenes()) wanted.push_back(name);
    int failures = 0;
    for (const auto& name : wanted) {
        auto it = Scenes().find(name);
        if (it == Scenes().end()) {
            Print(L"unknown scene: " + name);
            ++failures;
            continue;
        }
        // The inner block destroys the context before Pump(50), so messages left by its
        // destruction are dispatched before the next scene starts.
        bool ok = true;
        {
            SceneContext context(outDir);
            HWND window = nullptr;
            // A throwing scene counts as one failure and the remaining scenes still run.
            try {
                window = it->second(context);
            } catch (...) {
                Print(L"scene failed: " + name);
                ok = false;
            }
            // A null window without an exception is no failure; there is simply nothing to capture
            // here.
            if (window) {
                Pump(500);
                std::wstring path = context.PathOf(name + L".png");
                ok = SaveWindowPng(window, path);
                Print((ok ? L"saved " : L"could not save ") + path);
            }
        }
        Pump(50);
        if (!ok) ++failures;
    }
    // Must follow the last save, as no GDI+ object may outlive the shutdown.
    Gdiplus::GdiplusShutdown(token);
    ::CoUninitialize();
    return failures ? 1 : 0;
}
