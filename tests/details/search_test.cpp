// The program search and the details rows over a list of records: which field
// gives the one result per program, plain and wildcard matching, the result
// text, and the twelve facts with "N/A" for empty ones.
#include <gtest/gtest.h>

#include <memory>

#include "details/search.h"

using namespace kestrel::details;
using kestrel::inventory::ProgramList;
using kestrel::inventory::tAG_UnInstData;

namespace {

ProgramList SampleList() {
    ProgramList list;
    auto add = [&](const wchar_t* name, const wchar_t* publisher, const wchar_t* command, const wchar_t* phone) {
        auto r = std::make_shared<tAG_UnInstData>();
        r->DisplayName = name;
        r->Publisher = publisher;
        r->UninstallString = command;
        r->HelpTelephone = phone;
        r->InstallLocation = L"C:\\Program Files\\Tools\\";
        list.Add(name, r);
    };
    add(L"Microsoft Office", L"Microsoft Corporation", L"C:\\Office\\setup.exe /x", L"");
    add(L"MICRO Tools", L"Tiny Ltd", L"C:\\Micro\\unins000.exe", L"555-0100");
    add(L"xabcx", L"Alphabet", L"C:\\abc\\uninstall.exe", L"");
    add(L"Notes", L"Micro Soft Works", L"", L"+1 micro");
    return list;
}

std::vector<std::pair<size_t, SearchField>> Pairs(const std::vector<SearchResult>& results) {
    std::vector<std::pair<size_t, SearchField>> out;
    for (const auto& r : results) out.emplace_back(r.index, r.kind);
    return out;
}

}  // namespace

TEST(ProgramSearch, OneResultPerProgramFromTheFirstTickedFieldThatMatches) {
    const ProgramList list = SampleList();
    using P = std::vector<std::pair<size_t, SearchField>>;
    struct Case { const wchar_t* text; uint32_t criteria; bool wildcard; P expected; };
    for (const auto& c : {
             // Names only: case is ignored.
             Case{L"micro", kCriterionProgramName, false, P{{0, SearchField::DisplayName}, {1, SearchField::DisplayName}}},
             // Name and publisher both match: one result, of the name.
             Case{L"micro", kCriterionProgramName | kCriterionCompany, false,
                  P{{0, SearchField::DisplayName}, {1, SearchField::DisplayName}, {3, SearchField::Publisher}}},
             // Link info covers the help telephone.
             Case{L"micro", kCriterionLinkInfo, false, P{{3, SearchField::HelpTelephone}}},
             // Command line covers the uninstall command, then the location.
             Case{L"unins", kCriterionCommandLine, false, P{{1, SearchField::CommandLine}, {2, SearchField::CommandLine}}},
             Case{L"program files", kCriterionCommandLine, false,
                  P{{0, SearchField::Location}, {1, SearchField::Location}, {2, SearchField::Location}, {3, SearchField::Location}}},
             // Wildcards: a?c between two asterisks finds xabcx; without them "?" is a plain character.
             Case{L"a?c", kCriterionProgramName, true, P{{2, SearchField::DisplayName}}},
             Case{L"a?c", kCriterionProgramName, false, P{}},
             Case{L"m*t", kCriterionProgramName, true, P{{0, SearchField::DisplayName}, {1, SearchField::DisplayName}}},
             // A blank text finds nothing; no criterion finds nothing.
             Case{L"  ", kCriterionAll, false, P{}},
             Case{L"micro", 0, false, P{}},
         }) {
        EXPECT_EQ(Pairs(SearchPrograms(list, c.text, c.criteria, c.wildcard)), c.expected)
            << "text '" << testing::PrintToString(std::wstring(c.text)) << "' wildcard " << c.wildcard;
    }
}

TEST(ProgramSearch, ResultTextNamesTheFieldAndItsValue) {
    const ProgramList list = SampleList();
    const auto results = SearchPrograms(list, L"micro", kCriterionCompany, false);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(SearchResultText(list, results[0], L"micro"),
              L"Found text \"micro\" in program's Publisher: Microsoft Corporation");
    // An index that no longer fits the list gives nothing to paint.
    EXPECT_EQ(SearchResultText(list, SearchResult{list.Count(), SearchField::DisplayName}, L"micro"), L"");
}

TEST(ProgramDetails, TwelveRowsInPageOrderWithNAForEmptyValues) {
    tAG_UnInstData r;
    r.Publisher = L"Tiny Ltd";
    r.UninstallString = L"C:\\Micro\\unins000.exe";
    r.DisplayVersion = L"2.1";
    r.InstallDate = L"20240102";
    r.Size = 4096;
    r.UrlInfoAbout = L"https://tiny.example";
    r.RegRoots = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    r.RegPaths = {L"SOFTWARE\\Uninstall\\Micro", L"Software\\Other"};
    r.RegViews = {kestrel::RegView::View32, kestrel::RegView::View64};
    const auto rows = ProgramDetailRows(r);
    const std::vector<DetailRow> expected = {
        {L"Publisher", L"Tiny Ltd"},
        {L"CommandLine", L"C:\\Micro\\unins000.exe"},
        {L"Version  :  Install Date", L"2.1 - 20240102"},
        {L"Size", L"4096"},
        {L"Home Page", L"https://tiny.example"},
        {L"Help Link", L"N/A"},
        {L"Update Link", L"N/A"},
        {L"Help Telephone", L"N/A"},
        {L"Registry Path", L"SOFTWARE\\Uninstall\\Micro"},
        {L"Location", L"N/A"},
        {L"Description", L"N/A"},
        {L"Installed Type", L"Normally Installed"},
    };
    EXPECT_EQ(rows, expected);
    r.UninstallString.clear();
    EXPECT_EQ(ProgramDetailRows(r)[11].second, L"Invalid Uninstall Entry");
}
