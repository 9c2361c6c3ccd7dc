// Texts and decisions of the main window that need no window: the copy and
// hint texts of a record, the details panel, the incremental search and the
// tool menu's hit maths.
#include <gtest/gtest.h>

#include "core/helpers.h"
#include "core/windows/main_window_model.h"

using namespace kestrel;

namespace {

// The blanks around DisplayName are deliberate: they show which texts are trimmed and which are
// passed on as they are. Size is in bytes, 5242880 = 5 * 1024 * 1024. UrlUpdateInfo stays empty,
// so a test that needs it sets it.
tAG_UnInstData FullRecord() {
    tAG_UnInstData r;
    r.DisplayName = L"  Mica Editor  ";
    r.InstallLocation = L"C:\\Program Files\\Mica\\";
    r.DisplayVersion = L"2.4.1";
    r.InstallDate = L"20240105";
    r.Size = 5242880;
    r.Publisher = L"Mica Labs";
    r.HelpLink = L"https://mica.example/help";
    r.UninstallString = L"\"C:\\Program Files\\Mica\\uninst.exe\"";
    r.UrlInfoAbout = L"https://mica.example";
    r.HelpTelephone = L"+1 555 0100";
    return r;
}

TEST(AllInfo, EveryFieldInOrderTrimmedAsAWhole) {
    tAG_UnInstData r = FullRecord();
    // Starts behind the leading blanks of the name, which the comparison adds back: one blank
    // belongs to the label and two to the name, three in all after the colon. No line break
    // follows the command line. The record's home page and telephone don't appear in this text.
    const std::wstring expected =
        L"Mica Editor  \r\n"
        L"Install Location : C:\\Program Files\\Mica\\\r\n"
        L"Version          : 2.4.1\r\n"
        L"Install Date     : 20240105\r\n"
        L"Estimated Size   : 5242880 (" + FormatSize(5242880.0) + L")\r\n"
        L"Publisher        : Mica Labs\r\n"
        L"Help Page        : https://mica.example/help\r\n"
        L"Command Line     : \"C:\\Program Files\\Mica\\uninst.exe\"";
    // Trimming the whole text leaves the blanks inside the first line alone.
    EXPECT_EQ(BuildAllInfoText(r), L"Display Name     :   " + expected);
}

TEST(AllInfo, EmptyFieldsAndNegativeSizeLeaveTheirLinesOut) {
    tAG_UnInstData r;
    r.DisplayName = L"Bare";
    // -1 stands for an unknown size and removes the line, while 0 is a real size and keeps it.
    r.Size = -1;
    r.UninstallString = L"x.exe";
    EXPECT_EQ(BuildAllInfoText(r), L"Display Name     : Bare\r\nCommand Line     : x.exe");
    r.Size = 0;
    EXPECT_EQ(BuildAllInfoText(r),
              L"Display Name     : Bare\r\nEstimated Size   : 0 (" + FormatSize(0.0) + L")\r\nCommand Line     : x.exe");
}

// The hint differs from the copied text in its labels and has no command line. Empty fields leave
// their line out here too.
TEST(ItemHint, LabelsKeepTheirBlanksAndSizeMinusOneIsLeftOut) {
    tAG_UnInstData r = FullRecord();
    r.Size = -1;
    r.InstallDate.clear();
    EXPECT_EQ(BuildItemHint(r),
              L"Display Name      -   Mica Editor  \r\n"
              L"Install Location   - C:\\Program Files\\Mica\\\r\n"
              L"Version               - 2.4.1\r\n"
              L"Publisher             - Mica Labs\r\n"
              L"Help Page           - https://mica.example/help");
}

TEST(CopyFields, EachItemCopiesItsField) {
    tAG_UnInstData r = FullRecord();
    // FullRecord() leaves this field empty, and an empty expected text would prove little.
    r.UrlUpdateInfo = L"https://mica.example/update";
    // The program name is expected with its outer blanks: single fields are copied as stored. The
    // AllInfo entry compares with BuildAllInfoText, whose layout has its own test.
    const std::vector<std::pair<CopyField, std::wstring>> cases{
        {CopyField::ProgramName, r.DisplayName},      {CopyField::Publisher, L"Mica Labs"},
        {CopyField::Version, L"2.4.1"},               {CopyField::HomePage, L"https://mica.example"},
        {CopyField::HelpPage, r.HelpLink},            {CopyField::UpdatePage, L"https://mica.example/update"},
        {CopyField::Telephone, L"+1 555 0100"},       {CopyField::CommandLine, r.UninstallString},
        {CopyField::Location, r.InstallLocation},     {CopyField::AllInfo, BuildAllInfoText(r)},
    };
    for (const auto& [field, text] : cases) EXPECT_EQ(CopyFieldText(r, field), text) << int(field);
    EXPECT_EQ(CopyFields().size(), 10u);
    EXPECT_STREQ(CopyFields().back().caption, L"All Info");
}

TEST(ItemCaption, TilesJoinNameSizeAndPublisherWithZeros) {
    tAG_UnInstData r = FullRecord();
    std::wstring tiles = ItemCaption(r, 0);
    // The parts are separated by zero characters, so the caption has to be handled with its
    // length: read as a C string it would end after the name. L'\0' is added as a character,
    // because the literal L"\0" would add nothing.
    EXPECT_EQ(tiles, r.DisplayName + L'\0' + FormatSize(5242880.0) + L'\0' + L"Mica Labs");
    for (int mode : {1, 2, 3}) EXPECT_EQ(ItemCaption(r, mode), r.DisplayName);
}

// A null record stands for "no selection" and gives the total and the instruction. With a record
// the instruction is empty and the rows are filled.
TEST(DetailsPanel, WithoutAndWithSelection) {
    DetailsPanelText none = BuildDetailsPanelText(nullptr, 17);
    EXPECT_EQ(none.title, L"Program Details");
    EXPECT_EQ(none.subtitle, L"Total Items - 17");
    EXPECT_EQ(none.instruction, kDetailsInstruction);
    EXPECT_TRUE(none.rows.empty());

    tAG_UnInstData r = FullRecord();
    // Unlike the copied text and the hint, the panel keeps the row of an empty field and shows
    // "N/A" in it.
    r.HelpTelephone.clear();
    DetailsPanelText some = BuildDetailsPanelText(&r, 17);
    // The title is trimmed, while ItemCaption keeps the blanks of the same name.
    EXPECT_EQ(some.title, L"Mica Editor");
    EXPECT_EQ(some.subtitle, L"Mica Labs");
    EXPECT_TRUE(some.instruction.empty());
    ASSERT_EQ(some.rows.size(), 6u);
    EXPECT_EQ(some.rows[0], (std::pair<std::wstring, std::wstring>{L"Version", L"2.4.1"}));
    EXPECT_EQ(some.rows[1].first, L"Installed Date");
    EXPECT_EQ(some.rows[2].second, FormatSize(5242880.0));
    EXPECT_EQ(some.rows[3].second, L"https://mica.example");
    EXPECT_EQ(some.rows[5], (std::pair<std::wstring, std::wstring>{L"Telephone", L"N/A"}));
}

TEST(ToolMenu, IndexFromClickHeight) {
    // Node 0 is 218 high, node 1 32, the four tools 48 each.
    const std::vector<std::pair<int, int>> cases{
        {0, -1}, {249, -1}, {250, 0}, {297, 0}, {298, 1}, {393, 2}, {394, 3}, {441, 3}, {442, -1}};
    // The first tool starts at 218 + 32 = 250 and the four end at 250 + 4 * 48 = 442, with the end
    // itself outside. Example: 393 - 250 = 143, and 143 / 48 gives index 2; one pixel further, 144
    // / 48 gives 3. Headings and the space below the tools give -1.
    for (auto [y, index] : cases) EXPECT_EQ(ToolIndexAtY(y), index) << y;
    EXPECT_EQ(LabelText(ToolAt(3).description), L"Scans & Cleans PC podential risks and threats.");
}

// The second argument is the time in milliseconds. The pause is measured from the previous key,
// not from the first: "c" comes 699 ms after "m" but 499 ms after "i" and is still appended.
// Exactly 500 ms starts a new text.
TEST(IncrementalSearch, QuickKeysAppendAPauseStartsOver) {
    IncrementalSearch s;
    EXPECT_EQ(s.Feed(L'm', 1000), L"m");
    EXPECT_EQ(s.Feed(L'i', 1200), L"mi");
    EXPECT_EQ(s.Feed(L'c', 1699), L"mic");
    EXPECT_EQ(s.Feed(L'x', 2199), L"x");      // 500 ms later: a new text
    s.Drop();
    // Only 1 ms after "x", so it is Drop() and not the pause that empties the text.
    EXPECT_EQ(s.Feed(L'a', 2200), L"a");
}

// Compares from the start of the name and ignores case. Only the shorter length counts, so the
// name "MI" matches "mic". By that rule an empty name would match everything, which is why it is
// refused.
TEST(IncrementalSearch, MatchComparesTheShorterLength) {
    EXPECT_TRUE(SearchMatches(L"Microsoft Edge", L"mic"));
    EXPECT_TRUE(SearchMatches(L"MI", L"mic"));           // only as many characters as the shorter
    EXPECT_FALSE(SearchMatches(L"Amicable", L"mic"));
    EXPECT_FALSE(SearchMatches(L"", L"mic"));
}

TEST(IncrementalSearch, StartsAfterTheCurrentCellAndWraps) {
    // Two rows of three and one of one, names by position.
    const std::vector<std::vector<std::wstring>> grid{
        {L"Mica", L"Alpha", L"Micro"}, {L"Beta", L"mictest", L"Gamma"}, {L"Mickey"}};
    std::vector<int> perRow{3, 3, 1};
    // Refers to grid instead of copying it. perRow has to give the true length of each row, or
    // this lookup would run past the end of one.
    auto name = [&](CellPos p) { return grid[p.row][p.item]; };
    // {-1, -1} means that there is no current cell, so the search begins with the very first one.
    EXPECT_EQ(FindNextMatch(perRow, {-1, -1}, L"mic", name), (CellPos{0, 0}));
    EXPECT_EQ(FindNextMatch(perRow, {0, 0}, L"mic", name), (CellPos{0, 2}));
    EXPECT_EQ(FindNextMatch(perRow, {0, 2}, L"mic", name), (CellPos{1, 1}));
    EXPECT_EQ(FindNextMatch(perRow, {2, 0}, L"mic", name), (CellPos{0, 0}));   // wraps to the first row
    EXPECT_EQ(FindNextMatch(perRow, {1, 0}, L"gam", name), (CellPos{1, 2}));
    // After one full round without a match the result is empty, not the current cell.
    EXPECT_FALSE(FindNextMatch(perRow, {0, 0}, L"zeta", name).has_value());
    // A growing search text keeps the current cell while it still matches.
    EXPECT_EQ(FindNextMatch(perRow, {0, 2}, L"mic", name, true), (CellPos{0, 2}));
    // With the last argument true the current cell is tried first. "Alpha" does not match, so the
    // search goes on to the next cell as usual.
    EXPECT_EQ(FindNextMatch(perRow, {0, 1}, L"mic", name, true), (CellPos{0, 2}));
    // Only the current cell matches: it stays selected.
    EXPECT_EQ(FindNextMatch(perRow, {1, 2}, L"gam", name), (CellPos{1, 2}));
}

}  // namespace

// Only web addresses reach the shell: every other registry text (a program
// path, a share, file:, script and mail addresses, half an address) is refused.
TEST(MainWindowModel, OnlyWellFormedWebAddressesAreOpened) {
    struct Case {
        const wchar_t* address;
        bool open;
    };
    // The scheme must be http or https in either case, followed by "//" and a host that is not
    // empty. A user part alone is not enough. After a colon a numeric port is needed: nothing,
    // "8o" and 99999 (above 65535) are refused. Blanks, quotes, "<" and backslashes are refused
    // wherever they stand, and outer blanks are not trimmed away first.
    const Case cases[] = {
        {L"http://example.com", true},
        {L"https://mica.example/help", true},
        {L"HTTPS://Mica.Example/help?topic=1&x=%20#top", true},
        {L"hTtP://host:8080/path", true},
        {L"http://user@host.example/", true},
        {L"http://[::1]:8080/", true},
        {L"https://\u4F8B\u3048.jp/", true},
        {L"http://example.com?q=1", true},
        {L"", false},
        {L"   ", false},
        {L"\t", false},
        {L"http://", false},
        {L"https://", false},
        {L"http:///path", false},
        {L"http://:80/", false},
        {L"http://user@/", false},
        {L"http://host:/", false},
        {L"http://host:99999/", false},
        {L"http://host:8o/", false},
        {L"http:example.com", false},
        {L"http//example.com", false},
        {L"http:\\\\example.com", false},
        {L"http://exa mple.com", false},
        {L"http://example.com/a b", false},
        {L" http://example.com", false},
        {L"http://example.com ", false},
        {L"http://example.com\\..\\x.exe", false},
        {L"http://\"example.com\"", false},
        {L"http://ex<ample.com", false},
        {L"C:\\Users\\Public\\x.exe", false},
        {L"C:\\x.exe?http://example.com", false},
        {L"\\\\server\\share\\x.exe", false},
        {L"//server/share/x.exe", false},
        {L"file:///C:/Users/Public/x.exe", false},
        {L"FILE://server/x.exe", false},
        {L"javascript:alert(1)", false},
        {L"mailto:help@mica.example", false},
        {L"ftp://example.com/", false},
        {L"shell:startup", false},
        {L"www.example.com", false},
        {L"httpx://example.com", false},
    };
    // The address is added to a failure message, because the cases share this one line.
    for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.address), c.open) << c.address;
}
