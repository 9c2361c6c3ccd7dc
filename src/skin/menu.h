#pragma once
// Owner-drawn popup menus in the skin's look: white items, a blue gradient for
// the selected one, a grey frame, and no system border.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrel::ui {
class Window;
}

namespace kestrel::skin {

// What an owner-drawn item carries (its itemData points at one of these).
struct SkinMenuItem {
    unsigned magic = kMagic;   // tells our items from other owner-drawn data
    std::wstring caption;      // "-" for a separator; "\t" or blanks may separate a shortcut
    bool bold = false;         // the item whose shortcut is Alt+F4
    bool radio = false;        // a checked radio item shows a dot instead of a tick
    bool hasSubmenu = false;
    static constexpr unsigned kMagic = 0x4B534D49;   // "KSMI"
};

// A popup menu that owns its item data.
class SkinMenu {
public:
    SkinMenu();
    ~SkinMenu();
    SkinMenu(const SkinMenu&) = delete;
    SkinMenu& operator=(const SkinMenu&) = delete;

    HMENU handle() const noexcept { return menu_; }
    // Appends an item (caption "-" makes a separator). Returns false on failure.
    bool Append(UINT id, const std::wstring& caption, bool enabled = true, bool checked = false,
                bool bold = false, bool radio = false);
    bool AppendSubmenu(SkinMenu& submenu, const std::wstring& caption);
    void Clear();
    int Count() const;
    // Shows the menu at a screen point and returns the chosen command (0 = none).
    UINT Popup(HWND owner, POINT screen, UINT extraFlags = 0);

private:
    HMENU menu_ = nullptr;
    std::vector<std::unique_ptr<SkinMenuItem>> items_;
};

// WM_MEASUREITEM for a skin menu item: height = default height x 1.2 (rounded),
// width = caption width + 15 (+ 10 with a submenu); a separator is 10 high.
// Returns false when the item is not one of ours.
bool MeasureSkinMenuItem(HWND owner, MEASUREITEMSTRUCT& item);
// WM_DRAWITEM for a skin menu item. Returns false when the item is not ours.
bool DrawSkinMenuItem(const DRAWITEMSTRUCT& item);
// WM_MENUCHAR for menus of skin items: the item whose caption has `key` after
// "&" is chosen (MNC_EXECUTE), else the key is ignored.
LRESULT SkinMenuChar(wchar_t key, HMENU menu);
// The default item height the measure step starts from.
int DefaultMenuItemHeight();

// Routes WM_MEASUREITEM / WM_DRAWITEM of skin menu items that `window` receives
// to the painters above (chaining to any handlers it already had).
void AttachSkinMenuPainter(ui::Window& window);

}  // namespace kestrel::skin
