#pragma once
// The about window: product name, version, site and support mail links.
#include <windows.h>

#include "ui/window.h"

namespace kestrel {

class Tfrm_About : public ui::Window {
public:
    Tfrm_About() = default;
    ~Tfrm_About() override;
    // Creates the window owned by `owner` without showing it.
    bool CreateAbout(HWND owner);
    // Modal: returns when the window is closed.
    int ShowFor(HWND owner);

private:
    LRESULT OnPaint();
    LRESULT OnClick(LPARAM lParam);
    LRESULT OnMove(LPARAM lParam);
    RECT LinkRect(int index) const;   // 0 home page, 1 mail

    HFONT titleFont_ = nullptr;
    HFONT linkFont_ = nullptr;
};

inline constexpr const wchar_t* kAboutWindowClass = L"Tfrm_About";

}  // namespace kestrel
