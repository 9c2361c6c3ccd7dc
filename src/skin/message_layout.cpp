// The message box's button table and layout: pure computations, kept apart
// from the window so that they can be checked on their own.
#include "skin/message_box.h"

namespace kestrel::skin {

namespace {

// The position in this table is the bit number tested by MessageButtonsFor, so inserting or
// reordering entries changes what existing sets show.
const MessageButton kButtonTable[] = {
    {L"Yes", kResultYes},        {L"No", kResultNo},          {L"Ok ", kResultOk},
    {L"Cancel", kResultCancel},  {L"Abort", kResultAbort},    {L"Retry", kResultRetry},
    {L"Ignore", kResultIgnore},  {L"All", kResultAll},        {L"NoToAll", kResultNoToAll},
    {L"YesToAll", kResultYesToAll}, {L"None", kResultNone},
};

}  // namespace

std::vector<MessageButton> MessageButtonsFor(unsigned buttonSet) {
    std::vector<MessageButton> buttons;
    // Set 11 has bits 0, 1 and 3 and gives Yes, No, Cancel. Set 0 gives an empty vector.
    for (unsigned bit = 0; bit < sizeof(kButtonTable) / sizeof(kButtonTable[0]); ++bit)
        if (buttonSet & (1u << bit)) buttons.push_back(kButtonTable[bit]);
    return buttons;
}

MessageBoxLayout ComputeMessageBoxLayout(int textWidth, int textHeight, int buttonCount) {
    MessageBoxLayout layout;
    const int rowWidth = 81 * buttonCount - 6;
    int firstLeft;
    // Either the text or the button row decides the width. With text 300 wide and two buttons, 156
    // < 350, so the width is 388 and firstLeft is (388 - 156 - 8) / 2 = 112.
    if (rowWidth < textWidth + 50) {
        layout.width = textWidth + 88;
        firstLeft = (layout.width - rowWidth - 8) / 2;
    } else {
        layout.width = rowWidth + 38;
        firstLeft = 19;
    }
    layout.height = textHeight + 93;
    layout.buttonTop = textHeight + 30;
    for (int i = 0; i < buttonCount; ++i)
        layout.buttonLefts.push_back(firstLeft + i * (kMessageButtonWidth + 7));
    return layout;
}

}  // namespace kestrel::skin
