#pragma once
// The program's own message box: a skinned, flat, light-blue dialog with up to
// eleven flat buttons chosen by a bit set.
#include <windows.h>

#include <string>
#include <vector>

namespace kestrel::skin {

// Bits of the button set (bit number = index into the button table).
enum MessageButtonBit : unsigned {
    kMsgYes = 1u << 0,
    kMsgNo = 1u << 1,
    kMsgOk = 1u << 2,
    kMsgCancel = 1u << 3,
    kMsgAbort = 1u << 4,
    kMsgRetry = 1u << 5,
    kMsgIgnore = 1u << 6,
    kMsgAll = 1u << 7,
    kMsgNoToAll = 1u << 8,
    kMsgYesToAll = 1u << 9,
    kMsgHelp = 1u << 10,
};
// The sets the program uses.
inline constexpr unsigned kMsgSetOk = kMsgOk;                                   // 4
inline constexpr unsigned kMsgSetOkCancel = kMsgOk | kMsgCancel;                // 12
inline constexpr unsigned kMsgSetYesNo = kMsgYes | kMsgNo;                      // 3
inline constexpr unsigned kMsgSetYesNoCancel = kMsgYes | kMsgNo | kMsgCancel;   // 11
inline constexpr unsigned kMsgSetYesNoCancelYesToAll = kMsgSetYesNoCancel | kMsgYesToAll;  // 523

// Results (the IDYES... values, plus the "to all" ones).
enum MessageResult : int {
    kResultNone = 0,
    kResultOk = 1,
    kResultCancel = 2,
    kResultAbort = 3,
    kResultRetry = 4,
    kResultIgnore = 5,
    kResultYes = 6,
    kResultNo = 7,
    kResultAll = 8,
    kResultNoToAll = 9,
    kResultYesToAll = 10,
};

// One button of a box: its caption and the result a click gives.
struct MessageButton {
    std::wstring caption;
    int result;
};

// The buttons of a set, in bit order (bits above 10 are ignored).
std::vector<MessageButton> MessageButtonsFor(unsigned buttonSet);

// Where everything goes for a text of the given size and that many buttons.
// Width and height are the box's window size; button positions are client
// coordinates.
struct MessageBoxLayout {
    int width = 0;
    int height = 0;
    int buttonTop = 0;
    std::vector<int> buttonLefts;
};
inline constexpr int kMessageButtonWidth = 75;
inline constexpr int kMessageButtonHeight = 21;
inline constexpr POINT kMessageIconPos{11, 12};
inline constexpr POINT kMessageTextPos{61, 12};
MessageBoxLayout ComputeMessageBoxLayout(int textWidth, int textHeight, int buttonCount);

// The size of a text as the box's label shows it (Tahoma 8 pt, lines split at
// line breaks, no wrapping).
SIZE MeasureMessageText(const std::wstring& text);

// Shows the box modally (owner: the active window of this thread) and returns
// the result of the button pressed; 2 when it is closed by Esc, Alt+F4 or its
// close button, or when it cannot be built. An empty caption shows "MessageBox".
int ShowSkinnedMessage(const std::wstring& text, const std::wstring& caption, unsigned buttonSet);
// The same with buttons of the caller's own captions (mnemonics with "&"), in order.
int ShowSkinnedMessage(const std::wstring& text, const std::wstring& caption, const std::vector<MessageButton>& buttons);

// The window class name of the box (for tests and automation that look for it).
inline constexpr const wchar_t* kMessageBoxClass = L"KestrelSkinMessageBox";

}  // namespace kestrel::skin
