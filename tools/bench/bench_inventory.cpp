// kestrel-bench inventory [--entries N] [--products M] [--rounds R] [--parts 1]
// Builds the program list over N synthetic Uninstall entries (spread over HKLM's
// 64-bit view, its 32-bit view and HKCU) and M synthetic Windows Installer
// products (UserData product with InstallProperties, classes-root product and
// feature keys; each also has its Uninstall entry, so the merge runs), all in the
// registry of the prefix it runs in and removed afterwards. Entries that are not
// Installer products get a real install folder with their uninstaller and icon.
// Baseline: opening each of the keys the list build reads and reading all their
// values once. Prints "ratio <build / baseline>" (medians of R alternating rounds);
// --parts 1 first times the pieces of the build one by one.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "inventory/inventory.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

using namespace kestrel;
using namespace kestrel::inventory;

// Measures BuildProgramList against Baseline on a registry filled with made-up programs and prints
// the ratio of the median times. Create writes the keys and files and notes what it made in a
// Synthetic, whose destructor takes it away again when the benchmark returns, even after a
// half-finished Create. Product i and Uninstall entry i share one product code, which gives the
// list build pairs to merge. Baseline and BuildProgramList are handed the same InventorySources,
// and each runs once untimed before the rounds so that neither is charged for cold caches.
const std::wstring kUserData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
// The SID of the LocalSystem account, under which Windows Installer keeps the products installed
// for the whole machine.
const std::wstring kSystemUser = L"S-1-5-18";

// Pads to at least the given number of digits and lets larger values grow: Hex(10, 4) is 000A and
// Hex(65536, 4) is 10000. A 32-bit value has at most eight hex digits, so the buffer holds every
// result for the widths 4 and 8 used here.
std::wstring Hex(unsigned value, int digits) {
    wchar_t buf[16];
    swprintf(buf, 16, L"%0*X", digits, value);
    return buf;
}

// A packed code unique to this benchmark: "BE7C" + 28 hex digits of the index.
std::wstring PackedCode(unsigned i) { return L"BE7C0000" + Hex(i, 8) + L"0000000000000000"; }

// The destructor removes just what is recorded here, so anything new that Create writes outside
// folder needs an entry in one of these fields too.
struct Synthetic {
    std::vector<RegLocation> uninstallKeys;   // every key created under an Uninstall key
    // Each code goes in before its keys are made, so a product that fails halfway is still
    // removed.
    std::vector<std::wstring> packed;
    std::wstring folder;                      // install folders live below it
    std::vector<std::wstring> files;          // other files made (the Installer's local packages)
    std::wstring madeInstallerFolder;         // the Installer folder, when this run made it

    ~Synthetic() {
        for (const auto& k : uninstallKeys) RegDeleteKeyTree(k.Root, k.Path, k.View);
        for (const auto& p : packed) {
            // Deletes the product key as a whole, which takes the InstallProperties key below it
            // along.
            RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUserData + L"\\" + kSystemUser + L"\\Products\\" + p, RegView::View64);
            RegDeleteKeyTree(HKEY_CLASSES_ROOT, L"Installer\\Products\\" + p, RegView::View64);
            RegDeleteKeyTree(HKEY_CLASSES_ROOT, L"Installer\\Features\\" + p, RegView::View64);
        }
        if (!folder.empty()) DeleteFolderTree(folder);
        for (const auto& f : files) ::DeleteFileW(f.c_str());
        // RemoveDirectoryW removes nothing but an empty folder, so the packages have to go first.
        // If something else has been put there meanwhile, the folder stays.
        if (!madeInstallerFolder.empty()) ::RemoveDirectoryW(madeInstallerFolder.c_str());
    }
};

// Needs products <= entries, which the caller checks, since a product beyond the last entry would
// get no Uninstall key to be merged with. Returns false at the first checked step that fails and
// leaves the clean-up to s.
bool Create(Synthetic& s, long long entries, long long products) {
    const InventorySources sources = InventorySources::System();
    s.folder = GetEnv(L"ProgramFiles") + L"\\Kestrel Bench Programs";
    if (GetEnv(L"ProgramFiles").empty() || !CreateFolderTree(s.folder)) return false;
    const std::wstring installerFolder = WindowsDir() + L"\\Installer";
    // A folder that exists already is not recorded, so the destructor leaves it in place.
    if (!DirectoryExists(installerFolder)) {
        if (!CreateFolderTree(installerFolder)) return false;
        s.madeInstallerFolder = installerFolder;
    }
    for (long long i = 0; i < products; ++i) {
        const std::wstring packed = PackedCode(static_cast<unsigned>(i));
        // The Installer keys are named by the packed form, the Uninstall key by the product code.
        // The second loop derives the same code from the same i, and that is what ties the two
        // together.
        const std::wstring code = ProductCodeFromPacked(packed);
        s.packed.push_back(packed);
        auto props = RegKey::Create(HKEY_LOCAL_MACHINE,
                                    kUserData + L"\\" + kSystemUser + L"\\Products\\" + packed + L"\\InstallProperties",
                                    KEY_ALL_ACCESS, RegView::View64);
        if (!props) return false;
        const std::wstring name = L"Bench Package " + std::to_wstring(i);
        props->WriteString(L"DisplayName", name);
        props->WriteString(L"DisplayVersion", L"1." + std::to_wstring(i % 10) + L".0");
        props->WriteString(L"Publisher", L"Bench Packages Inc.");
        props->WriteString(L"InstallDate", L"20240101");
        props->WriteString(L"InstallLocation", L"");
        props->WriteString(L"InstallSource", L"C:\\Bench\\Media\\");
        const std::wstring package = WindowsDir() + L"\\Installer\\kbench" + Hex(static_cast<unsigned>(i), 4) + L".msi";
        // Two bytes are enough for the path in LocalPackage to exist. Index 10 gives
        // kbench000A.msi.
        if (!WriteFileBytes(package, "\xD0\xCF", 2)) return false;
        s.files.push_back(package);
        props->WriteString(L"LocalPackage", package);
        props->WriteString(L"UninstallString", L"MsiExec.exe /X" + code, REG_EXPAND_SZ);
        props->WriteString(L"ModifyPath", L"MsiExec.exe /I" + code, REG_EXPAND_SZ);
        props->WriteString(L"HelpLink", L"https://packages.example/help");
        props->WriteString(L"URLInfoAbout", L"https://packages.example/");
        props->WriteDword(L"EstimatedSize", 1024);
        props->WriteDword(L"Language", 1033);
        props->WriteDword(L"Version", 0x01000000);
        props->WriteDword(L"VersionMajor", 1);
        props->WriteDword(L"VersionMinor", 0);
        props->WriteDword(L"WindowsInstaller", 1);
        auto cls = RegKey::Create(HKEY_CLASSES_ROOT, L"Installer\\Products\\" + packed, KEY_ALL_ACCESS, RegView::View64);
        if (!cls) return false;
        cls->WriteString(L"ProductName", name);
        cls->WriteString(L"PackageCode", L"0123456789ABCDEF0123456789ABCDEF");
        cls->WriteDword(L"Language", 1033);
        cls->WriteDword(L"Version", 0x01000000);
        cls->WriteDword(L"AdvertiseFlags", 0x184);
        auto features = RegKey::Create(HKEY_CLASSES_ROOT, L"Installer\\Features\\" + packed, KEY_ALL_ACCESS,
                                       RegView::View64);
        if (!features) return false;
        features->WriteString(L"Complete", L"");
    }
    for (long long i = 0; i < entries; ++i) {
        // 70% machine 64-bit, 20% machine 32-bit, 10% current user.
        const int which = (i % 10) < 7 ? 0 : (i % 10) < 9 ? 1 : 2;
        // Relies on sources.Uninstall listing the 64-bit, 32-bit and user locations in that order.
        // The index is held to the last location present: entry 8 asks for index 1, but goes to
        // index 0 if there is a single location.
        const RegLocation& u = sources.Uninstall.at(std::min<size_t>(which, sources.Uninstall.size() - 1));
        // The first entries belong to the products: with the defaults, 0 to 299 are Installer
        // entries and 300 to 1999 are ordinary programs with folders.
        const bool msi = i < products;
        const std::wstring keyName = msi ? ProductCodeFromPacked(PackedCode(static_cast<unsigned>(i)))
                                         : L"KestrelBench App " + std::to_wstring(i);
        RegLocation where{u.Root, u.Path + L"\\" + keyName, u.View};
        auto key = RegKey::Create(where.Root, where.Path, KEY_ALL_ACCESS, where.View);
        if (!key) return false;
        // Recorded as soon as the key exists, because making the folder and files further down can
        // still fail.
        s.uninstallKeys.push_back(where);
        if (msi) {
            const std::wstring code = keyName;
            key->WriteString(L"DisplayName", L"Bench Package " + std::to_wstring(i));
            key->WriteString(L"UninstallString", L"MsiExec.exe /X" + code, REG_EXPAND_SZ);
            key->WriteString(L"ModifyPath", L"MsiExec.exe /I" + code, REG_EXPAND_SZ);
            key->WriteDword(L"WindowsInstaller", 1);
            key->WriteDword(L"NoRepair", 1);
            continue;
        }
        // Fifty vendors' folders, as a Program Files folder has them.
        const std::wstring dir =
            s.folder + L"\\Bench Vendor " + std::to_wstring(i % 50) + L"\\App " + std::to_wstring(i);
        if (!CreateFolderTree(dir) || !WriteFileBytes(dir + L"\\uninst.exe", "MZ", 2) ||
            !WriteFileBytes(dir + L"\\app.exe", "MZ", 2))
            return false;
        key->WriteString(L"DisplayName", L"Bench App " + std::to_wstring(i));
        key->WriteString(L"DisplayVersion", std::to_wstring(i % 7) + L"." + std::to_wstring(i % 13) + L".1");
        key->WriteString(L"Publisher", L"Bench Vendor " + std::to_wstring(i % 50));
        key->WriteString(L"UninstallString", L"\"" + dir + L"\\uninst.exe\" /S");
        key->WriteString(L"QuietUninstallString", L"\"" + dir + L"\\uninst.exe\" /S /quiet");
        key->WriteString(L"InstallLocation", dir);
        // Odd entries give the icon as a bare path and even ones add an index, so the list build
        // meets both spellings.
        key->WriteString(L"DisplayIcon", dir + (i % 2 ? L"\\app.exe" : L"\\app.exe,0"));
        key->WriteString(L"InstallDate", L"20230615");
        key->WriteString(L"URLInfoAbout", L"https://vendor.example/app" + std::to_wstring(i));
        key->WriteDword(L"EstimatedSize", static_cast<DWORD>(1000 + i));
        key->WriteDword(L"NoModify", 1);
        key->WriteDword(L"NoRepair", 1);
    }
    return true;
}

// Opens a key (below an open parent) and reads every value of it once: the floor
// any inventory pays.
size_t ReadKeyOnce(HKEY parent, const std::wstring& name, RegView view) {
    auto key = RegKey::Open(parent, name, KEY_READ, view);
    if (!key) return 0;
    DWORD maxName = 0, maxData = 0;
    ::RegQueryInfoKeyW(key->get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                       nullptr, nullptr);
    // The reported longest name leaves out the terminating null, for which RegEnumValueW needs
    // room. The spare bytes also keep the data buffer from being empty when the key has no values.
    std::wstring valueName(maxName + 2, L'\0');
    std::vector<BYTE> data(maxData + 2);
    size_t bytes = 0;
    for (DWORD i = 0;; ++i) {
        // RegEnumValueW replaces both lengths with those of the value it returned, so they are set
        // back to the full buffer sizes each time. Without that, a long value after a short one
        // would not fit and would end the loop early.
        DWORD nameLen = static_cast<DWORD>(valueName.size()), dataLen = static_cast<DWORD>(data.size()), type = 0;
        if (::RegEnumValueW(key->get(), i, valueName.data(), &nameLen, nullptr, &type, data.data(), &dataLen) !=
            ERROR_SUCCESS)
            break;
        bytes += dataLen;
    }
    // The extra 1 tells a key that was opened but has no data from one that could not be opened,
    // which counts 0.
    return bytes + 1;
}

// Every subkey of a key, each opened below it and read once.
size_t ReadChildrenOnce(HKEY root, const std::wstring& path, RegView view, const std::wstring& suffix = L"") {
    auto parent = RegKey::Open(root, path, KEY_READ, view);
    if (!parent) return 0;
    size_t n = 0;
    // The suffix is joined directly to the name and so brings its own backslash. Child and suffix
    // are opened in one step, and a child without that subkey adds 0.
    for (const auto& name : parent->SubkeyNames()) n += ReadKeyOnce(parent->get(), name + suffix, view);
    return n;
}

size_t Baseline(const InventorySources& sources) {
    size_t n = 0;
    for (const auto& u : sources.Uninstall) n += ReadChildrenOnce(u.Root, u.Path, u.View);
    const auto& ud = sources.InstallerUserData;
    // The user data has one key per user with Products below it, hence the extra level here. A
    // user without Products adds nothing.
    if (auto users = RegKey::Open(ud.Root, ud.Path, KEY_READ, ud.View))
        for (const auto& user : users->SubkeyNames())
            n += ReadChildrenOnce(ud.Root, ud.Path + L"\\" + user + L"\\Products", ud.View, L"\\InstallProperties");
    for (const RegLocation* base : {&sources.InstallerCurrentUser, &sources.InstallerClasses})
        for (const wchar_t* part : {L"\\Products", L"\\Features"})
            n += ReadChildrenOnce(base->Root, base->Path + part, base->View);
    return n;
}

// Sorts its own copy, so the caller's times keep their order. Seven times give index 3, the
// middle; four give index 2, the upper of the two middle values and not their mean.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Returns 2 for arguments out of range, 1 when the synthetic entries cannot be made and 0 after a
// finished run.
kestrel::bench::BenchRegistrar inventoryBench(L"inventory", [](const std::vector<std::wstring>& args) -> int {
    using kestrel::bench::Print;
    const long long entries = kestrel::bench::ArgNumber(args, L"--entries", 2000);
    const long long products = kestrel::bench::ArgNumber(args, L"--products", 300);
    const long long rounds = std::max<long long>(1, kestrel::bench::ArgNumber(args, L"--rounds", 7));
    // Checked before anything is written. The upper limit also keeps i well within the 32-bit
    // types that Create casts it to.
    if (entries < 0 || products < 0 || products > entries || entries > 1000000) {
        Print(L"inventory: need 0 <= --products <= --entries <= 1000000");
        return 2;
    }
    InitPathTables();
    const InventorySources sources = InventorySources::System();
    // Declared before Create is called, so the failure return below runs the destructor as well
    // and a partial setup is removed.
    Synthetic synthetic;
    double t0 = kestrel::bench::NowSeconds();
    if (!Create(synthetic, entries, products)) {
        Print(L"inventory: could not create the synthetic entries");
        return 1;
    }
    Print(L"created " + std::to_wstring(entries) + L" Uninstall entries and " + std::to_wstring(products) +
          L" Installer products in " + std::to_wstring(kestrel::bench::NowSeconds() - t0) + L" s");

    if (kestrel::bench::ArgNumber(args, L"--parts", 0)) {
        // The clock is read after fn has returned, so the figure includes destroying the list that
        // a lambda makes.
        auto time = [](const wchar_t* what, auto fn) {
            double a = kestrel::bench::NowSeconds();
            fn();
            Print(std::wstring(what) + L": " + std::to_wstring((kestrel::bench::NowSeconds() - a) * 1000) + L" ms");
        };
        time(L"baseline", [&] { Baseline(sources); });
        // Each piece fills a list of its own, so none starts from entries that an earlier one
        // collected.
        time(L"uninstall", [&] { ProgramList l; CollectUninstallEntries(l, sources); });
        time(L"installer", [&] { ProgramList l; CollectInstallerEntries(l, false, sources); });
        time(L"get", [&] { ProgramList l; GetInstalledPrograms(l, false, sources); });
        time(L"build", [&] { ProgramList l; BuildProgramList(l, sources); });
    }
    // One warm-up of each, then alternating timed rounds.
    Baseline(sources);
    { ProgramList warm; BuildProgramList(warm, sources); }
    std::vector<double> base, build;
    size_t listed = 0;
    // Alternate which goes first so that a slow spell of the machine falls on both.
    for (long long r = 0; r < rounds; ++r) {
        auto timeBaseline = [&] {
            double a = kestrel::bench::NowSeconds();
            // A write to a volatile is a visible effect, so the compiler has to keep the result of
            // the walk.
            volatile size_t sink = Baseline(sources);
            (void)sink;
            base.push_back(kestrel::bench::NowSeconds() - a);
        };
        auto timeBuild = [&] {
            double a = kestrel::bench::NowSeconds();
            ProgramList list;
            BuildProgramList(list, sources);
            // Read while the list is still alive, so destroying it is not part of the timed build,
            // unlike in the parts above.
            build.push_back(kestrel::bench::NowSeconds() - a);
            listed = list.Count();
        };
        // Round 0 starts with the baseline and round 1 with the build. Of the default seven rounds
        // the baseline leads four and the build three.
        if (r % 2) { timeBuild(); timeBaseline(); } else { timeBaseline(); timeBuild(); }
    }
    const double mb = Median(base), ml = Median(build);
    Print(L"listed " + std::to_wstring(listed) + L" programs");
    Print(L"baseline (open and read each key once): " + std::to_wstring(mb * 1000) + L" ms");
    Print(L"BuildProgramList: " + std::to_wstring(ml * 1000) + L" ms");
    wchar_t ratio[64];
    // A build median of 12 ms over a baseline median of 8 ms prints "ratio 1.500". A baseline
    // median of zero prints 0.000 instead of dividing by it.
    swprintf(ratio, 64, L"ratio %.3f", mb > 0 ? ml / mb : 0.0);
    Print(ratio);
    return 0;
});

}  // namespace
