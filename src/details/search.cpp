/*
 * Searches the installed-program list for a text and prepares a program's data for display. The
 * criteria bits are first translated into field kinds; each record's fields are then tried in enum
 * order, and a hit is kept as a record index plus the kind that matched. SearchResultText later
 * turns such a hit into a sentence by reading the list again, so it needs the same list, unchanged
 * since the search. The lookup functions at the top tie each kind to its label, criterion bit and
 * record member, and a new kind has to be added to all of them.
 */
#include "details/search.h"

#include "core/helpers.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel::details {

using inventory::tAG_UnInstData;

// The labels stand in the order of the enum, whose value is the index. A value outside the range
// gives an empty label.
const wchar_t* SearchFieldName(SearchField kind) {
    static const wchar_t* const names[kSearchFieldCount] = {
        L"Display Name", L"Publisher",      L"Version Info", L"Description", L"Home Page",    L"Help Page",
        L"Update Page",  L"Help Telephone", L"Install Date", L"Command Line", L"Location"};
    const int i = static_cast<int>(kind);
    return i >= 0 && i < kSearchFieldCount ? names[i] : L"";
}

// Several kinds may share one bit: the three page links and the telephone all belong to Link Info.
// An unknown kind gives 0, which no criteria mask can select.
uint32_t SearchFieldCriterion(SearchField kind) {
    switch (kind) {
    case SearchField::DisplayName: return kCriterionProgramName;
    case SearchField::Publisher: return kCriterionCompany;
    case SearchField::VersionInfo: return kCriterionVersionInfo;
    case SearchField::Description: return kCriterionDescription;
    case SearchField::HomePage:
    case SearchField::HelpPage:
    case SearchField::UpdatePage:
    case SearchField::HelpTelephone: return kCriterionLinkInfo;
    case SearchField::InstallDate: return kCriterionInstallDate;
    case SearchField::CommandLine:
    case SearchField::Location: return kCriterionCommandLine;
    }
    return 0;
}

// Returns a reference into the record, valid only as long as the record itself. For an unknown
// kind it refers to a static empty string, because a local one would be gone on return.
const std::wstring& SearchFieldText(const tAG_UnInstData& r, SearchField kind) {
    switch (kind) {
    case SearchField::DisplayName: return r.DisplayName;
    case SearchField::Publisher: return r.Publisher;
    case SearchField::VersionInfo: return r.DisplayVersion;
    case SearchField::Description: return r.ProgramDescription;
    case SearchField::HomePage: return r.UrlInfoAbout;
    case SearchField::HelpPage: return r.HelpLink;
    case SearchField::UpdatePage: return r.UrlUpdateInfo;
    case SearchField::HelpTelephone: return r.HelpTelephone;
    case SearchField::InstallDate: return r.InstallDate;
    case SearchField::CommandLine: return r.UninstallString;
    case SearchField::Location: return r.InstallLocation;
    }
    static const std::wstring none;
    return none;
}

// Upper and lower case are treated alike, and "all" selects every criterion. 0 is free to mean
// "unknown" because no listed word maps to it.
uint32_t CriterionFromWord(const std::wstring& word) {
    static const std::pair<const wchar_t*, uint32_t> words[] = {
        {L"name", kCriterionProgramName},   {L"publisher", kCriterionCompany}, {L"version", kCriterionVersionInfo},
        {L"description", kCriterionDescription}, {L"link", kCriterionLinkInfo}, {L"date", kCriterionInstallDate},
        {L"command", kCriterionCommandLine}, {L"all", kCriterionAll}};
    for (const auto& [w, c] : words)
        if (EqualsNoCase(word, w)) return c;
    return 0;
}

// Results come in list order. The text is tested for being blank but not trimmed, so spaces around
// it take part in the match.
std::vector<SearchResult> SearchPrograms(const inventory::ProgramList& list, const std::wstring& text,
                                         uint32_t criteria, bool wildcard) {
    std::vector<SearchResult> results;
    if (Trim(text).empty()) return results;
    const std::wstring pattern = L"*" + text + L"*";
    // The kinds are picked once, before the records are visited. Program Name with Link Info gives
    // 0, 4, 5, 6, 7; this ascending order decides which field is reported when several match.
    // Criteria of 0 leave the list empty, and nothing is found.
    int kinds[kSearchFieldCount];
    int kindCount = 0;
    for (int k = 0; k < kSearchFieldCount; ++k)
        if (criteria & SearchFieldCriterion(static_cast<SearchField>(k))) kinds[kindCount++] = k;
    for (size_t i = 0; i < list.Count(); ++i) {
        const tAG_UnInstData& r = list.Record(i);
        for (int n = 0; n < kindCount; ++n) {
            const SearchField kind = static_cast<SearchField>(kinds[n]);
            const std::wstring& field = SearchFieldText(r, kind);
            // A field shorter than the text cannot contain it. This does not hold for wildcards,
            // where a star may stand for nothing: "a*b" has three characters but fits "ab".
            if (field.size() < text.size() && !wildcard) continue;
            const bool hit = wildcard ? WildcardMatch(field, pattern) : FindNoCase(field, text) != std::wstring::npos;
            if (hit) {
                results.push_back({i, kind});
                break;   // one result per program: the first kind that matches
            }
        }
    }
    return results;
}

std::wstring SearchResultText(const inventory::ProgramList& list, const SearchResult& result,
                              const std::wstring& text) {
    // The index may come from an earlier state of the list, so one past the end gives an empty
    // text. An index still in range but now naming another program is not noticed.
    if (result.index >= list.Count()) return {};
    return L"Found text \"" + text + L"\" in program's " + SearchFieldName(result.kind) + L": " +
           SearchFieldText(list.Record(result.index), result.kind);
}

// The order matters: the details window cuts these rows into pages of four by position, so
// inserting or moving a row shifts the later ones to other places or pages.
std::vector<DetailRow> ProgramDetailRows(const tAG_UnInstData& r) {
    auto value = [](const std::wstring& v) { return v.empty() ? std::wstring(L"N/A") : v; };
    // Only the first registry path is shown; the test is needed because front() on an empty vector
    // is undefined.
    const std::wstring firstPath = r.RegPaths.empty() ? std::wstring() : r.RegPaths.front();
    std::wstring versionDate = r.DisplayVersion + L" - " + r.InstallDate;
    return {
        {L"Publisher", value(r.Publisher)},
        {L"CommandLine", value(r.UninstallString)},
        {L"Version  :  Install Date", versionDate},
        {L"Size", std::to_wstring(r.Size.get())},
        {L"Home Page", value(r.UrlInfoAbout)},
        {L"Help Link", value(r.HelpLink)},
        {L"Update Link", value(r.UrlUpdateInfo)},
        {L"Help Telephone", value(r.HelpTelephone)},
        {L"Registry Path", value(firstPath)},
        {L"Location", value(r.InstallLocation)},
        {L"Description", value(r.IconFile)},
        {L"Installed Type", inventory::ProgramCategory(r)},
    };
}

}  // namespace kestrel::details
