#pragma once
// What the main window shows and decides, apart from the window itself: the
// texts built from a program record (hint, "All Info", copy fields, details
// panel), the incremental search over the list's cells and the tool-menu hit
// maths. The window calls these; tests check them without a window.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/inventory.h"

namespace kestrel {

using inventory::tAG_UnInstData;

// Items of the "Copy..." submenu, in menu order.
enum class CopyField : int {
    ProgramName, Publisher, Version, HomePage, HelpPage, UpdatePage, Telephone, CommandLine, Location, AllInfo
};
struct CopyFieldInfo {
    CopyField field;
    const wchar_t* caption;
};
const std::vector<CopyFieldInfo>& CopyFields();
// The text "Copy..." puts on the clipboard for a field.
std::wstring CopyFieldText(const tAG_UnInstData& record, CopyField field);

// The hover hint of a list item (lines only for fields that are set).
std::wstring BuildItemHint(const tAG_UnInstData& record);
// The "All Info" text: lines joined by CR LF, trimmed as a whole.
std::wstring BuildAllInfoText(const tAG_UnInstData& record);

// The caption a list cell shows: the name, or in tiles mode name, size and
// publisher joined by zero characters.
std::wstring ItemCaption(const tAG_UnInstData& record, int displayMode);

// Texts of the details panel (tool menu node 0).
struct DetailsPanelText {
    std::wstring title;
    std::wstring subtitle;
    std::wstring instruction;                       // only without a selection
    std::vector<std::pair<std::wstring, std::wstring>> rows;   // label, value; only with a selection
};
DetailsPanelText BuildDetailsPanelText(const tAG_UnInstData* selected, size_t listedCount);
inline constexpr const wchar_t* kDetailsInstruction =
    L"Select a program from right list,\r\nthen click on:\r\n\r\nNormal Uninstall,\r\nor Advanced Uninstall,\r\n"
    L"or Special Uninstall according to\r\nyour request to\r\nremove it.";

// Tool menu: node heights and the tool under a point.
inline constexpr int kMenuDetailsHeight = 218;
inline constexpr int kMenuHeadingHeight = 32;
inline constexpr int kMenuToolHeight = 48;
inline constexpr int kToolCount = 4;
// Tool index 0..3 for a y offset from the menu's top, or -1.
int ToolIndexAtY(int yFromMenuTop) noexcept;

struct ToolInfo {
    const wchar_t* caption;
    const wchar_t* description;   // stored with doubled ampersands, as the label shows them
};
const ToolInfo& ToolAt(int index);
// "&&" shown as "&".
std::wstring LabelText(const std::wstring& stored);

// Incremental search: characters typed less than 500 ms apart build one text.
class IncrementalSearch {
public:
    static constexpr DWORD kPauseMs = 500;
    // Adds a character typed at tick `now`; returns the text to search for.
    const std::wstring& Feed(wchar_t ch, DWORD now);
    void Drop() { text_.clear(); }
    const std::wstring& Text() const noexcept { return text_; }

private:
    std::wstring text_;
    DWORD last_ = 0;
    bool any_ = false;
};

// True when name begins with text, ignoring ASCII case and comparing as many
// characters as the shorter of the two. An empty name never matches.
bool SearchMatches(const std::wstring& name, const std::wstring& text);

// A cell position of the list: row and item within the row.
struct CellPos {
    int row = -1;
    int item = -1;
    bool operator==(const CellPos&) const = default;
};
// Visits the cells row by row starting after `current` (or at the first cell when
// there is none), wrapping around, the current cell last; returns the first whose
// name matches. itemsPerRow[r] is how many items row r holds; nameAt gives a name.
// includeCurrent starts at the current cell itself: a search text that grows by
// a typed character keeps the item it already found while that still matches.
template <typename NameAt>
std::optional<CellPos> FindNextMatch(const std::vector<int>& itemsPerRow, CellPos current, const std::wstring& text,
                                     NameAt nameAt, bool includeCurrent = false) {
    std::vector<CellPos> order;
    for (int r = 0; r < static_cast<int>(itemsPerRow.size()); ++r)
        for (int i = 0; i < itemsPerRow[r]; ++i) order.push_back({r, i});
    if (order.empty()) return std::nullopt;
    size_t start = 0;
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k] == current) { start = includeCurrent ? k : k + 1; break; }
    for (size_t n = 0; n < order.size(); ++n) {
        const CellPos& pos = order[(start + n) % order.size()];
        if (SearchMatches(nameAt(pos), text)) return pos;
    }
    return std::nullopt;
}

// Whether the window may hand an address (a program's home, help or update
// page, the product's own pages) to the shell to open: only a well-formed
// http: or https: address (scheme in any case, "//", a host, an optional port,
// no blanks, controls, quotes or backslashes). Those texts come from the
// registry, which any user may write, and the shell would run a program path
// or a file: address in the elevated uninstaller.
bool IsWebAddress(const std::wstring& address);

// Tool windows of the tool menu, and the fixed texts of the window.
inline constexpr const wchar_t* kDropNotice = L"Please drag just one file only, folder is not allowed too.";
inline constexpr UINT kSelectItemMessage = 2063;

}  // namespace kestrel
