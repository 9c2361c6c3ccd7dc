#pragma once
// kestrel-shots.exe: each scene lives in its own tools/shots/shot_*.cpp file and
// registers itself by name. A scene builds its windows and returns the window to
// capture (the frame shows it on top, pumps messages and saves
// "<outdir>\<name>.png"), or saves its own pictures and returns nullptr.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::shots {

class SceneContext {
public:
    explicit SceneContext(std::wstring outDir) : outDir_(std::move(outDir)) {}
    const std::wstring& OutDir() const { return outDir_; }
    // outDir + "\" + fileName
    std::wstring PathOf(const std::wstring& fileName) const { return outDir_ + L"\\" + fileName; }
    // Keeps an object (a window and what it shows) alive until the scene is captured.
    template <typename T>
    T& Keep(std::unique_ptr<T> object) {
        T& ref = *object;
        kept_.push_back(std::shared_ptr<void>(std::move(object)));
        return ref;
    }
    template <typename T, typename... Args>
    T& Make(Args&&... args) {
        return Keep(std::make_unique<T>(std::forward<Args>(args)...));
    }
    ~SceneContext() {
        // Last kept first: windows before the data they show.
        while (!kept_.empty()) kept_.pop_back();
    }

private:
    std::wstring outDir_;
    std::vector<std::shared_ptr<void>> kept_;
};

// Returns the window to capture as "<name>.png", or nullptr when the scene saved
// its pictures itself (or failed: then it should print why).
using SceneFn = std::function<HWND(SceneContext&)>;

struct SceneRegistrar {
    SceneRegistrar(const wchar_t* name, SceneFn scene);
};

// Dispatches messages for about `milliseconds`, so windows paint and timers run.
void Pump(DWORD milliseconds);
// Saves what the screen shows of a window (brought to the top first), of the
// whole screen, or of a bitmap as a PNG file (GDI+). False on failure.
bool SaveWindowPng(HWND hwnd, const std::wstring& path);
bool SaveScreenPng(const std::wstring& path);
bool SaveBitmapPng(HBITMAP bitmap, const std::wstring& path);
// One line, UTF-8, to standard output.
void Print(const std::wstring& line);

}  // namespace kestrel::shots
