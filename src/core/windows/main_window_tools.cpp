// The tool rows of the main window's menu: which tool windows this build has,
// and opening them (each at most once, shown without blocking).
#include "core/windows/main_window.h"

namespace kestrel {

bool Tfrm_KestrelUninstaller::ToolAvailable(int tool) {
    switch (tool) {
    default:
        return false;
    }
}

void Tfrm_KestrelUninstaller::OpenTool(int tool) {
    switch (tool) {
    default:
        break;
    }
}

}  // namespace kestrel
