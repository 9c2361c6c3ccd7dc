// The files-in-use warning over files of the demo environment (the demo
// editor's program and readme, the leftover lab's program, and a system file).
#include <windows.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "platform/files.h"
#include "scan/windows/files_in_use_window.h"
#include "shots.h"

namespace kestrel::shots {
namespace {

HWND FilesInUseScene(SceneContext& context) {
    const std::wstring programs = SpecialFolder(0x0026 /* CSIDL_PROGRAM_FILES */);
    const std::wstring candidates[] = {
        programs + L"\\Kestrel Demo Editor\\KestrelEditor.exe",
        programs + L"\\Kestrel Demo Editor\\readme.txt",
        programs + L"\\Leftover Lab\\LeftoverLab.exe",
        SystemFolder() + L"\\notepad.exe",
    };
    auto& paths = context.Make<std::vector<std::wstring>>();
    for (const std::wstring& path : candidates)
        if (FileExists(path)) paths.push_back(path);
    if (paths.empty()) paths.push_back(ExePath());

    auto& window = context.Make<Tfrm_DelUsingFileWarn>();
    if (!window.Build(nullptr, paths)) {
        Print(L"files-in-use: the window could not be built");
        return nullptr;
    }
    window.Show(SW_SHOWNORMAL);
    Pump(400);
    return window.hwnd();
}

SceneRegistrar filesInUse(L"files-in-use", FilesInUseScene);

}  // namespace
}  // namespace kestrel::shots
