// kestrel-bench search: --queries queries (default 200) over --records made
// program records (default 5,000) with every criterion ticked, plain and with
// wildcards, against a bare scan that upper-cases each field and the query and
// looks for the one in the other (first matching field per program, as the
// search). Prints both ratios; the last line is the plain one, or the wildcard
// one with --wildcard. Options: --records N, --queries N, --runs N (best counts).
#include <algorithm>
#include <memory>
#include <string>

#include "bench.h"
#include "details/search.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;
using inventory::ProgramList;

// MakeList and MakeQueries index this array with a literal % 15, so it must keep at least 15
// entries; entries beyond that would go unused.
const wchar_t* const kWords[] = {L"Studio", L"Player", L"Tools", L"Runtime", L"Update", L"Driver", L"Office",
                                 L"Viewer", L"Editor", L"Backup", L"Cloud", L"Sync", L"Photo", L"Audio", L"Video"};
// Tied in the same way to the literal % 8 in MakeList.
const wchar_t* const kCompanies[] = {L"Northwind Traders", L"Contoso Ltd", L"Fabrikam Inc", L"Tailspin Toys",
                                     L"Adventure Works", L"Litware", L"Proseware", L"Wingtip"};

// Every field is computed from i alone, so equal counts give equal lists and separate runs can be
// compared. Record 17 becomes "Tools Player 17" by Contoso Ltd, version 8.0.17, installed
// 20241227.
ProgramList MakeList(long long count) {
    ProgramList list;
    for (long long i = 0; i < count; ++i) {
        auto r = std::make_shared<inventory::tAG_UnInstData>();
        const std::wstring n = std::to_wstring(i);
        // The second word moves on once per 15 records, so word pairs repeat after 225; the number
        // at the end keeps the names distinct.
        r->DisplayName = std::wstring(kWords[i % 15]) + L" " + kWords[(i / 15) % 15] + L" " + n;
        r->Publisher = kCompanies[i % 8];
        r->DisplayVersion = std::to_wstring(i % 9) + L"." + std::to_wstring(i % 17) + L"." + n;
        r->UrlInfoAbout = L"https://www." + std::wstring(kWords[i % 15]) + L".example/" + n;
        r->HelpLink = r->UrlInfoAbout + L"/help";
        r->UrlUpdateInfo = r->UrlInfoAbout + L"/update";
        r->HelpTelephone = L"+1 555 01" + std::to_wstring(i % 100);
        // Months run from 10 to 12 and days from 10 to 28, so the date has eight digits without
        // padding and exists in the calendar.
        r->InstallDate = L"2024" + std::to_wstring(10 + i % 3) + std::to_wstring(10 + i % 19);
        r->UninstallString = L"\"C:\\Program Files\\" + std::wstring(kCompanies[i % 8]) + L"\\" + n + L"\\unins000.exe\"";
        r->InstallLocation = L"C:\\Program Files\\" + std::wstring(kCompanies[i % 8]) + L"\\" + n + L"\\";
        list.Add(n, r);
    }
    return list;
}

// The four kinds take turns; the first four queries are "Stud", "zzq1", "unins0" and "1021". None
// may contain * or ?, because the benchmark expects the plain and the wildcard search to find the
// same programs.
std::vector<std::wstring> MakeQueries(long long count) {
    std::vector<std::wstring> q;
    for (long long i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0: q.push_back(std::wstring(kWords[i % 15]).substr(0, 4)); break;             // common
        case 1: q.push_back(L"zzq" + std::to_wstring(i)); break;                           // absent
        case 2: q.push_back(L"unins0"); break;                                              // deep field
        default: q.push_back(std::to_wstring(1000 + i * 7)); break;                         // a number
        }
    }
    return q;
}

// Fields are upper-cased anew on each call and nothing is kept between queries; that repeated work
// is the yardstick for the real search.
size_t BareScan(const ProgramList& list, const std::wstring& query) {
    const std::wstring upperQuery = UpperAscii(query);
    size_t found = 0;
    for (size_t i = 0; i < list.Count(); ++i) {
        for (int k = 0; k < details::kSearchFieldCount; ++k) {
            // The cast needs SearchField to number its fields from 0 to kSearchFieldCount - 1
            // without gaps.
            const std::wstring upper = UpperAscii(details::SearchFieldText(list.Record(i), static_cast<details::SearchField>(k)));
            if (upper.find(upperQuery) != std::wstring::npos) {
                ++found;
                // A program counts once however many fields match, as "Stud" does in both name and
                // web address; otherwise the total could not equal the number of search results.
                break;
            }
        }
    }
    return found;
}

BenchRegistrar search(L"search", [](const std::vector<std::wstring>& args) {
    const long long records = std::max(10LL, ArgNumber(args, L"--records", 5000));
    // Four is the smallest count that includes each kind of query. ArgNumber turns non-numeric
    // text into 0, which these lower bounds also catch.
    const long long queryCount = std::max(4LL, ArgNumber(args, L"--queries", 200));
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    const bool wildcardLast = std::find(args.begin(), args.end(), L"--wildcard") != args.end();
    const ProgramList list = MakeList(records);
    const std::vector<std::wstring> queries = MakeQueries(queryCount);
    double plain = 1e30, wild = 1e30, bare = 1e30;
    size_t plainHits = 0, wildHits = 0, bareHits = 0;
    for (long long r = 0; r < runs; ++r) {
        // Reset per run, so the totals describe one pass over the queries and not the sum of all
        // runs.
        plainHits = wildHits = bareHits = 0;
        double t0 = NowSeconds();
        for (const auto& q : queries) plainHits += details::SearchPrograms(list, q, details::kCriterionAll, false).size();
        double t1 = NowSeconds();
        for (const auto& q : queries) wildHits += details::SearchPrograms(list, q, details::kCriterionAll, true).size();
        double t2 = NowSeconds();
        for (const auto& q : queries) bareHits += BareScan(list, q);
        double t3 = NowSeconds();
        // Each minimum is taken on its own, so a ratio may pair the best search time of one run
        // with the best scan time of another.
        plain = std::min(plain, t1 - t0);
        wild = std::min(wild, t2 - t1);
        bare = std::min(bare, t3 - t2);
    }
    Print(L"records " + std::to_wstring(records) + L", queries " + std::to_wstring(queryCount) + L", results " +
          std::to_wstring(plainHits));
    Print(L"plain    " + std::to_wstring(plain * 1000) + L" ms");
    Print(L"wildcard " + std::to_wstring(wild * 1000) + L" ms");
    Print(L"baseline " + std::to_wstring(bare * 1000) + L" ms");
    // Timings mean nothing if the results differ, so a mismatch in the last run's totals ends with
    // exit code 1 before a ratio is printed.
    if (plainHits != bareHits || wildHits != bareHits) {
        Print(L"the searches disagree with the bare scan: " + std::to_wstring(plainHits) + L" / " +
              std::to_wstring(wildHits) + L" / " + std::to_wstring(bareHits));
        return 1;
    }
    // Below 1 the search beats the scan: 20 ms against 100 ms gives 0.2. A scan time of zero
    // yields 0 instead of a division by zero.
    const double plainRatio = bare > 0 ? plain / bare : 0.0, wildRatio = bare > 0 ? wild / bare : 0.0;
    Print(L"ratio-wildcard " + std::to_wstring(wildRatio));
    Print(L"ratio-plain " + std::to_wstring(plainRatio));
    Print(L"ratio " + std::to_wstring(wildcardLast ? wildRatio : plainRatio));
    return 0;
});

}  // namespace
