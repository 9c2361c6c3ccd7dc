// kestrel-bench regclean: the registry scan's settings walks (groups 0 to 2)
// over a made tree of --keys keys (default 40,000) with three values each (a
// third of them path-like, one in ten of those missing), against a bare walk of
// the same tree that enumerates every key and value and asks one attribute
// query per path-like value. Options: --keys N, --runs N (best run counts).
#include <windows.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "cleaner/reg_scan.h"
#include "core/helpers.h"
#include "platform/registry.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// Fills subtrees A, B and C below one key, points groups 0 to 2 of a TRegScanTask at them, and
// times the scan against BareWalk over the same subtrees. BuildTree has to run first, since both
// sides read what it wrote and its pattern of missing paths fixes how many findings are expected.
// Each run takes a new task and zeroed counts, and the fastest time of each side is kept. The last
// run's findings must match the expected number before a ratio is printed.
const std::wstring kRoot = L"Software\\KestrelBenchRegClean";

// Three subtrees (one per group), each a two-level tree of keys with three values.
bool BuildTree(long long keys, long long& paths) {
    RegDeleteKeyTree(HKEY_CURRENT_USER, kRoot);
    const wchar_t* existing[] = {L"C:\\windows\\system32\\kernel32.dll", L"C:\\windows\\system32\\user32.dll",
                                 L"C:\\windows\\notepad.exe", L"C:\\windows\\system32\\cmd.exe"};
    long long made = 0;
    paths = 0;
    for (int part = 0; part < 3 && made < keys; ++part) {
        const std::wstring sub = kRoot + L"\\" + std::wstring(1, static_cast<wchar_t>(L'A' + part));
        // Divides the keys still to make by the parts still to fill, rounding up, so no key is
        // lost: 40,000 gives 13,334, then 13,333 and 13,333.
        const long long share = (keys - made + (2 - part)) / (3 - part);
        // i restarts in each part and names the branch and leaf, while made runs on through all
        // three, so the pattern of targets continues across the parts.
        for (long long i = 0; i < share; ++i, ++made) {
            const std::wstring path = sub + L"\\Branch" + std::to_wstring(i / 100) + L"\\Leaf" + std::to_wstring(i);
            auto key = RegKey::Create(HKEY_CURRENT_USER, path);
            if (!key) return false;
            // Keys 0, 10, 20 and so on get a missing file; the others cycle through the four
            // existing ones, so key 7 takes entry 3, cmd.exe.
            const std::wstring target = made % 10 == 0 ? L"C:\\KestrelBenchNowhere\\app" + std::to_wstring(made) + L".exe"
                                                       : std::wstring(existing[made % 4]);
            key->WriteString(L"Path", target);
            key->WriteString(L"Title", L"Bench program " + std::to_wstring(made));
            key->WriteDword(L"Flags", static_cast<DWORD>(made));
            ++paths;
        }
    }
    return true;
}

struct BareCounts {
    long long keys = 0, values = 0, queries = 0;
};

// Depth first, adding to the caller's counts. The caller keeps ownership of the handle it passes;
// a key is counted even if its details cannot be queried.
void BareWalk(HKEY key, BareCounts& c) {
    ++c.keys;
    DWORD subkeys = 0, values = 0, maxName = 0, maxData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &maxName, &maxData, nullptr,
                           nullptr) != ERROR_SUCCESS)
        return;
    // The reported longest name leaves out the terminating null, which RegEnumValueW needs room
    // for. Sizing both buffers once per key avoids growing them per value.
    std::wstring name(maxName + 2, L'\0');
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0; i < values; ++i) {
        // Both lengths are in and out parameters, so they are set to the full buffer sizes again
        // for each value.
        DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size()), type = 0;
        if (::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen) != ERROR_SUCCESS) continue;
        ++c.values;
        if (type != REG_SZ) continue;
        const std::wstring text = RegBytesToString(std::vector<BYTE>(data.begin(), data.begin() + dataLen));
        // Keeps the attribute queries to path-like text: a Title such as "Bench program 12" stops
        // here, a Path goes on.
        if (text.find(L":\\") == std::wstring::npos) continue;
        ::GetFileAttributesW(text.c_str());
        ++c.queries;
    }
    // A registry key name has at most 255 characters, so this holds the longest one with its null.
    wchar_t sub[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = 256;
        if (::RegEnumKeyExW(key, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child = nullptr;
        if (::RegOpenKeyExW(key, sub, 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &child) != ERROR_SUCCESS) continue;
        BareWalk(child, c);
        ::RegCloseKey(child);
    }
}

BenchRegistrar regclean(L"regclean", [](const std::vector<std::wstring>& args) {
    const long long keys = std::max(30LL, ArgNumber(args, L"--keys", 40000));
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    long long paths = 0;
    const double b0 = NowSeconds();
    if (!BuildTree(keys, paths)) {
        Print(L"could not build the tree");
        return 1;
    }
    Print(L"tree: " + std::to_wstring(keys) + L" keys, " + std::to_wstring(keys * 3) + L" values, " +
          std::to_wstring(paths) + L" path-like (built in " + std::to_wstring(NowSeconds() - b0) + L" s)");
    InitPathTables();
    double best = 1e30, baseline = 1e30;
    size_t found = 0;
    BareCounts counts;
    for (long long r = 0; r < runs; ++r) {
        TRegScanTask task;
        // A sibling of the tree, not a key inside it, so neither walk meets it; that is why it
        // gets its own delete at the end.
        task.Estimates.key = L"HKEY_CURRENT_USER\\" + kRoot + L"Estimates";
        for (int g = 0; g < 3; ++g) {
            task.SelectGroup(g, true);
            // Replaces the group's root and keys so that group 0 covers only A, group 1 only B and
            // group 2 only C.
            task.Groups[g]->Root = HKEY_CURRENT_USER;
            task.Groups[g]->Keys = {kRoot + L"\\" + std::wstring(1, static_cast<wchar_t>(L'A' + g))};
        }
        double t0 = NowSeconds();
        task.Scan({});
        double t1 = NowSeconds();
        found = static_cast<size_t>(task.ItemCount);
        // Without the reset the counts would add up over the runs. The default tree gives 40,405
        // keys per walk: 40,000 leaves, 402 branches and the three subtree roots.
        counts = {};
        for (int g = 0; g < 3; ++g) {
            HKEY key = nullptr;
            const std::wstring sub = kRoot + L"\\" + std::wstring(1, static_cast<wchar_t>(L'A' + g));
            if (::RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
            BareWalk(key, counts);
            ::RegCloseKey(key);
        }
        double t2 = NowSeconds();
        best = std::min(best, t1 - t0);
        baseline = std::min(baseline, t2 - t1);
    }
    Print(L"scan     " + std::to_wstring(best * 1000) + L" ms, " + std::to_wstring(found) + L" invalid values found");
    Print(L"baseline " + std::to_wstring(baseline * 1000) + L" ms, " + std::to_wstring(counts.keys) + L" keys, " +
          std::to_wstring(counts.values) + L" values, " + std::to_wstring(counts.queries) + L" attribute queries");
    RegDeleteKeyTree(HKEY_CURRENT_USER, kRoot);
    RegDeleteKeyTree(HKEY_CURRENT_USER, kRoot + L"Estimates");
    // Rounds up because key 0 is already a missing one: 41 keys hold five (0, 10, 20, 30 and 40),
    // and the default 40,000 hold 4,000.
    if (found != static_cast<size_t>((keys + 9) / 10)) {
        Print(L"the scan found " + std::to_wstring(found) + L", the tree holds " + std::to_wstring((keys + 9) / 10) +
              L" missing paths");
        return 1;
    }
    Print(L"ratio " + std::to_wstring(baseline > 0 ? best / baseline : 0.0));
    return 0;
});

}  // namespace
