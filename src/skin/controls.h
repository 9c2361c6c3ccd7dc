#pragma once
// The skinned standard controls: gauge, edit box, page control, and (for the
// updater) combo box and date-time picker.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "ui/window.h"

namespace kestrel::skin {

// An image that reports the mouse entering and leaving it. Shows a bitmap
// (stretched when Stretch is set) or an icon; it does not own either.
class TSkinImage : public ui::Window {
public:
    bool Create(HWND parent, int x, int y, int width, int height, int id = 0);
    void SetBitmap(HBITMAP bitmap);
    void SetIcon(HICON icon);
    bool Stretch = false;
    bool MouseInside() const noexcept { return inside_; }
    std::function<void(TSkinImage&)> OnMouseEnter, OnMouseLeave, OnClick;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HBITMAP bitmap_ = nullptr;
    HICON icon_ = nullptr;
    bool inside_ = false;
};

// A progress gauge: white field, 1-pixel border in ForeColor, a bar of 17
// light-blue rows, optionally the percentage in blue. At most 19 pixels high.
class TSkinGauge : public ui::Window {
public:
    bool Create(HWND parent, int x, int y, int width, int height, int id = 0);

    int MinValue = 0;
    int MaxValue = 100;
    COLORREF ForeColor = RGB(0, 0, 0);
    bool ShowText = true;
    int Progress() const noexcept { return progress_; }
    void SetProgress(int value);
    // The bar's width in pixels for the current value (never into the right border column).
    int BarWidth() const;

    static constexpr int kMaxHeight = 19;
    static const COLORREF kRowColors[17];

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint(HDC dc);
    int progress_ = 0;
    HFONT font_ = nullptr;
};

// An edit box with a single flat border: after every paint a #468BE8 frame on
// the outer edge and a frame in the background colour just inside it.
class TSkinEdit : public ui::Window {
public:
    bool Create(HWND parent, int x, int y, int width, int height, int id = 0, DWORD extraStyle = 0);
    COLORREF BackgroundColor = RGB(255, 255, 255);

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void PaintFrame();
};

// A page control drawn by the skin: tabs of 21 coloured rows with a #0383CF
// outline above a rounded #808080 page border. Each page is a child window
// shown while its tab is selected.
class TSkinPageControl : public ui::Window {
public:
    bool Create(HWND parent, int x, int y, int width, int height, int id = 0);
    // Adds a page; returns its window (the parent of the page's controls).
    HWND AddPage(const std::wstring& caption, int imageIndex = -1);
    int PageCount() const noexcept { return static_cast<int>(pages_.size()); }
    int ActivePage() const noexcept { return active_; }
    void SetActivePage(int index);
    void SetPageEnabled(int index, bool enabled);
    void SetPageVisible(int index, bool visible);
    void SetImageList(HIMAGELIST images) { images_ = images; Invalidate(); }
    // Where a tab is drawn (client coordinates); empty for a hidden page.
    RECT TabRect(int index) const;
    std::function<void(int)> OnChange;

    static constexpr int kTabHeight = 22;   // 21 coloured rows + the outline
    static const COLORREF kSelectedRows[21];
    static const COLORREF kNormalRows[21];

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Page {
        std::wstring caption;
        int image = -1;
        bool enabled = true;
        bool visible = true;
        std::unique_ptr<ui::Window> window;
    };
    void Paint(HDC dc);
    void LayoutPages();
    int TabWidth(HDC dc, const Page& page) const;
    std::vector<Page> pages_;
    int active_ = -1;
    HIMAGELIST images_ = nullptr;
    HFONT font_ = nullptr;
};

// Combo box (drop-down list) and date-time picker painted flat: a white field
// with a #54A5D5 frame and a white 18-pixel button with three dots at the right.
// With doubleFrame (combo boxes tagged -10, every date-time picker) a second
// #54A5D5 frame inside and a #799ED7 outline.
class TSkinComboBox : public ui::Window {
public:
    bool Create(HWND parent, int x, int y, int width, int height, int id = 0, int tag = 0);
    int Tag = 0;
    void AddItem(const std::wstring& text);
    void SetSelected(int index);
    int Selected() const;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class TSkinDateTimePicker : public ui::Window {
public:
    bool Create(HWND parent, int x, int y, int width, int height, int id = 0);

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Paints the flat field of the combo box and date-time picker skins.
void PaintFlatField(HDC dc, const RECT& client, const std::wstring& text, HFONT font, bool doubleFrame,
                    bool enabled);

}  // namespace kestrel::skin
