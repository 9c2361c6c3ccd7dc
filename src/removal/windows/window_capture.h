#pragma once
// The cross-hair capture's system side: the taskbar toolbars, the window
// behind a taskbar button (read out of Explorer's memory) and the frame drawn
// around the window under the cursor.
#include <windows.h>

namespace kestrel {

// The taskbar's task-button toolbar or the notification area's toolbar when
// window is one of them; null otherwise.
HWND FindTaskbarToolbar(HWND window);

// The window behind the toolbar button under a screen point, asked from the
// toolbar's own process with the button-record layout of that process's
// bitness. Only a button index above 0 is used; any failure gives null.
HWND WindowOfTaskbarButton(HWND toolbar, POINT screen);

// Inverts a frame around the whole window rectangle (drawn twice, it is gone).
void InvertWindowFrame(HWND window);

}  // namespace kestrel
