#pragma once
// The program search, without its window: finds programs of the list by text in
// chosen fields, one result per program (the first field that matches), and the
// twelve facts the details window shows.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inventory/inventory.h"

namespace kestrel::details {

// Field kinds in search order.
enum class SearchField : int {
    DisplayName = 0, Publisher, VersionInfo, Description, HomePage, HelpPage, UpdatePage, HelpTelephone,
    InstallDate, CommandLine, Location,
};
inline constexpr int kSearchFieldCount = 11;

// The criterion boxes of the search window; each ticks one or more kinds.
enum SearchCriterion : uint32_t {
    kCriterionProgramName = 1u << 0,   // "Program Name" (the default)
    kCriterionCompany = 1u << 1,       // "Company"
    kCriterionVersionInfo = 1u << 2,   // "Version Info"
    kCriterionDescription = 1u << 3,   // "Description"
    kCriterionLinkInfo = 1u << 4,      // "Link Info": home, help and update pages, help telephone
    kCriterionInstallDate = 1u << 5,   // "Install Date"
    kCriterionCommandLine = 1u << 6,   // "Command Line": uninstall command and location
    kCriterionAll = (1u << 7) - 1,
};

const wchar_t* SearchFieldName(SearchField kind);        // "Display Name", "Publisher", ...
uint32_t SearchFieldCriterion(SearchField kind);
const std::wstring& SearchFieldText(const inventory::tAG_UnInstData& record, SearchField kind);
// "name", "publisher", "version", "description", "link", "date", "command": the
// criterion of a console word, 0 when unknown.
uint32_t CriterionFromWord(const std::wstring& word);

struct SearchResult {
    size_t index = 0;          // in the searched list
    SearchField kind = SearchField::DisplayName;
};

// Without wildcards a field matches when it contains the text ignoring case; with
// them when WildcardMatch holds against "*" + text + "*". A blank text finds nothing.
std::vector<SearchResult> SearchPrograms(const inventory::ProgramList& list, const std::wstring& text,
                                         uint32_t criteria, bool wildcard);

// "Found text "<text>" in program's <kind>: <value>"
std::wstring SearchResultText(const inventory::ProgramList& list, const SearchResult& result,
                              const std::wstring& text);

// The details window's twelve rows, three pages of four: (label, value), an
// empty value shown as "N/A".
using DetailRow = std::pair<std::wstring, std::wstring>;
std::vector<DetailRow> ProgramDetailRows(const inventory::tAG_UnInstData& record);
inline constexpr const wchar_t* kDetailPageNames[3] = {L"Basic Properties", L"Website Link Info", L"More Information"};

}  // namespace kestrel::details
