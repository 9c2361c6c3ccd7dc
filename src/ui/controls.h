#pragma once
// Thin wrappers over the standard controls the windows use, each with the events
// those windows need. Create them with parent.Add<T>() and then Create(...): the
// parent object owns them, the parent HWND routes their notifications back.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "ui/window.h"

namespace kestrel::ui {

// Position and size of a child control in its parent's client area.
struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
};

class Button : public Window {
public:
    // extraStyle e.g. BS_DEFPUSHBUTTON.
    bool Create(HWND parent, const std::wstring& caption, Placement bounds, int id = 0, DWORD extraStyle = 0);
    void Click();   // as the user's click (BM_CLICK)
    std::function<void()> OnClick;

protected:
    bool CreateButton(HWND parent, const std::wstring& caption, Placement bounds, int id, DWORD style);
};

class CheckBox : public Button {
public:
    bool Create(HWND parent, const std::wstring& caption, Placement bounds, int id = 0, DWORD extraStyle = 0);
    bool Checked() const;
    void SetChecked(bool checked);   // no OnChange: only the user's changes notify
    std::function<void()> OnChange;
};

// Radio buttons of one group share a parent; the first of a group has newGroup set.
class RadioButton : public Button {
public:
    bool Create(HWND parent, const std::wstring& caption, Placement bounds, int id = 0, bool newGroup = false);
    bool Checked() const;
    void SetChecked(bool checked);   // unchecks the other buttons of the group
    std::function<void()> OnChange;  // this button became checked by the user
};

class Label : public Window {
public:
    // align: SS_LEFT, SS_CENTER or SS_RIGHT; extraStyle e.g. SS_ENDELLIPSIS.
    bool Create(HWND parent, const std::wstring& text, Placement bounds, int id = 0, DWORD align = SS_LEFT,
                DWORD extraStyle = 0);
    std::function<void()> OnClick;
};

class Edit : public Window {
public:
    // extraStyle e.g. ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, ES_PASSWORD, ES_READONLY.
    bool Create(HWND parent, const std::wstring& text, Placement bounds, int id = 0, DWORD extraStyle = 0);
    void SetReadOnly(bool readOnly);
    void SelectAll();
    std::function<void()> OnChange;
};

class ComboBox : public Window {
public:
    // editable: a drop-down with an edit field; else a drop-down list.
    bool Create(HWND parent, Placement bounds, int id = 0, bool editable = false, int dropHeight = 200);
    int AddItem(const std::wstring& text);
    void Clear();
    int Count() const;
    std::wstring ItemText(int index) const;
    int SelectedIndex() const;           // -1 when none
    void SetSelectedIndex(int index);    // no OnChange
    std::function<void()> OnChange;      // the user picked another item (or typed, when editable)
};

class ProgressBar : public Window {
public:
    bool Create(HWND parent, Placement bounds, int id = 0, int minimum = 0, int maximum = 100);
    void SetRange(int minimum, int maximum);
    void SetPosition(int position);
    int Position() const;
};

// A plain container: fills itself with a colour, optionally framed, and passes
// the notifications of controls it does not own a wrapper for on to its parent
// (so a window can put raw controls on a panel and still hear them).
class Panel : public Window {
public:
    bool Create(HWND parent, Placement bounds, int id = 0, COLORREF color = ::GetSysColor(COLOR_BTNFACE),
                COLORREF border = CLR_NONE);
    void SetColor(COLORREF color, COLORREF border = CLR_NONE);
    COLORREF Color() const noexcept { return color_; }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    COLORREF color_ = 0;
    COLORREF border_ = CLR_NONE;
};

// Tabs with one page window each. Pages are panels that the caller fills with
// controls; hidden pages have no tab.
class PageControl : public Window {
public:
    bool Create(HWND parent, Placement bounds, int id = 0);
    Panel& AddPage(const std::wstring& caption);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    Panel& Page(int index) { return *pages_[index].window; }
    void SetPageVisible(int index, bool visible);
    bool PageVisible(int index) const { return pages_[index].visible; }
    int ActivePage() const { return active_; }   // page index, -1 when none
    void SetActivePage(int index);               // no OnChange
    RECT PageArea() const;                       // page rectangle in the control's client area
    std::function<void()> OnChange;              // the user chose another tab

private:
    struct PageInfo {
        std::wstring caption;
        Panel* window = nullptr;
        bool visible = true;
    };
    void RebuildTabs();
    void LayoutPages();
    int PageOfTab(int tab) const;
    int TabOfPage(int page) const;
    std::vector<PageInfo> pages_;
    int active_ = -1;
};

// A picture painted by us: a bitmap (32-bit bitmaps with their alpha) or an icon,
// drawn at the top-left, centred or stretched.
class Image : public Window {
public:
    enum class Fit { TopLeft, Center, Stretch };
    bool Create(HWND parent, Placement bounds, int id = 0);
    void SetBitmap(HBITMAP bitmap);          // owned from now on
    void SetIcon(HICON icon, bool owned);
    // Loads a picture file (BMP, PNG, GIF, JPEG) through GDI+; false when it cannot.
    bool LoadFile(const std::wstring& path);
    void SetFit(Fit fit);
    void SetBackground(COLORREF color);      // CLR_NONE: the parent paints through
    HBITMAP Bitmap() const { return static_cast<HBITMAP>(bitmap_.get()); }
    std::function<void()> OnClick;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

private:
    void Paint(HDC dc);
    UniqueGdiObject bitmap_;
    HICON icon_ = nullptr;
    UniqueIcon ownedIcon_;
    Fit fit_ = Fit::TopLeft;
    COLORREF background_ = CLR_NONE;
    bool hovering_ = false;
    bool hasAlpha_ = false;
};

// A text that acts as a link: link colour, underlined, hand cursor, click event.
class LinkLabel : public Window {
public:
    bool Create(HWND parent, const std::wstring& text, Placement bounds, int id = 0);
    void SetColors(COLORREF link, COLORREF hover);
    std::function<void()> OnClick;

private:
    void Paint(HDC dc);
    HFONT UnderlinedFont();
    HFONT font_ = nullptr;
    UniqueGdiObject underlined_;
    HFONT underlinedFrom_ = nullptr;
    COLORREF link_ = RGB(0, 0, 238), hover_ = RGB(238, 0, 0);
    bool hovering_ = false;
    bool pressed_ = false;
};

// A bar between two panes that the user drags. Vertical splitters move along x,
// horizontal ones along y; OnMoved gets the new position (x or y in the parent).
class Splitter : public Window {
public:
    bool Create(HWND parent, Placement bounds, bool vertical, int id = 0);
    void SetLimits(int minimum, int maximum);    // allowed positions in the parent
    int Position() const;
    std::function<void(int position)> OnMoved;

private:
    bool vertical_ = true;
    int minimum_ = 0, maximum_ = INT_MAX;
    bool dragging_ = false;
    int grabOffset_ = 0;
};

}  // namespace kestrel::ui
