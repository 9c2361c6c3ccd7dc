// kestrel-bench regbackup: the registry cleaner's backup of --values single
// values (default 5,000, spread over keys of 50 values, each exported as one
// value the way a clean exports them) against reading the same values.
// Options: --values N, --runs N (best run counts).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "platform/registry.h"
#include "scan/regfile.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// Builds a scratch key tree under HKEY_CURRENT_USER, then times ExportRegistry writing one entry
// per value against opening the key and querying each of the same values. The list gathered while
// building drives both sides, so they cover the same values in the same order. After the timed
// runs the exported file is read back and its values counted, and the ratio is printed only when
// that check passes.
const std::wstring kRoot = L"Software\\KestrelBenchRegBackup";

BenchRegistrar regbackup(L"regbackup", [](const std::vector<std::wstring>& args) {
    const long long count = std::max(1LL, ArgNumber(args, L"--values", 5000));
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    RegDeleteKeyTree(HKEY_CURRENT_USER, kRoot);
    struct Entry {
        std::wstring key, name;
    };
    std::vector<Entry> entries;
    for (long long i = 0; i < count; ++i) {
        // Integer division puts 50 consecutive values in one key: 0 to 49 go to Key0, 50 to 99 to
        // Key1, and the default 5,000 fill Key0 to Key99.
        const std::wstring key = kRoot + L"\\Key" + std::to_wstring(i / 50);
        auto k = RegKey::Create(HKEY_CURRENT_USER, key);
        if (!k) {
            Print(L"could not build the keys");
            return 1;
        }
        const std::wstring name = L"Value " + std::to_wstring(i);
        // The remainder picks the type, so strings, DWORDs and multi-strings alternate and the
        // export has to format all three.
        if (i % 3 == 0) k->WriteString(name, L"C:\\KestrelBenchNowhere\\program" + std::to_wstring(i) + L".exe");
        else if (i % 3 == 1) k->WriteDword(name, static_cast<DWORD>(i));
        else k->WriteMultiString(name, {L"first " + std::to_wstring(i), L"second"});
        entries.push_back({key, name});
    }
    std::vector<RegExportEntry> list;
    for (const Entry& e : entries) list.push_back(RegExportEntry::OneValue(L"HKEY_CURRENT_USER\\" + e.key, e.name));
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"kestrel-bench-regbackup.reg";

    double best = 1e30, baseline = 1e30;
    long long read = 0;
    for (long long r = 0; r < runs; ++r) {
        double t0 = NowSeconds();
        const RegExportResult exported = ExportRegistry(file, list);
        double t1 = NowSeconds();
        if (!exported || !exported.incomplete.empty()) {
            Print(L"export failed");
            return 1;
        }
        read = 0;
        std::vector<BYTE> data(4096);
        for (const Entry& e : entries) {
            auto key = RegKey::Open(HKEY_CURRENT_USER, e.key, KEY_QUERY_VALUE);
            // RegQueryValueExW overwrites size with the length it returned, so it is set back to
            // the whole buffer for each value.
            DWORD size = static_cast<DWORD>(data.size()), type = 0;
            if (key && ::RegQueryValueExW(key->get(), e.name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
                ++read;
        }
        double t2 = NowSeconds();
        // The two minimums are kept apart and may come from different runs.
        best = std::min(best, t1 - t0);
        baseline = std::min(baseline, t2 - t1);
    }
    std::vector<RegFileValue> back;
    // Untimed, and it has to come before the file is deleted.
    const bool complete = ReadRegistryFile(file, back).Complete() && back.size() == entries.size();
    ::DeleteFileW(file.c_str());
    RegDeleteKeyTree(HKEY_CURRENT_USER, kRoot);
    Print(L"export  " + std::to_wstring(best * 1000) + L" ms for " + std::to_wstring(count) + L" values");
    Print(L"reading " + std::to_wstring(baseline * 1000) + L" ms, " + std::to_wstring(read) + L" values read");
    if (!complete) {
        Print(L"the backup does not hold every value");
        return 1;
    }
    Print(L"ratio " + std::to_wstring(baseline > 0 ? best / baseline : 0.0));
    return 0;
});

}  // namespace
