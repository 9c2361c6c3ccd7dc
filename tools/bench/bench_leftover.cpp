// kestrel-bench leftover [--files N] [--rounds R] [--level basic|advanced]
// Makes a program of N files (default 5,000) in nested folders of its own
// folder below Program Files, with registry traces in every area the leftover
// scan searches (service, file type, COM class and type library, help and
// shared DLL values, App Paths, Run value, software key, uninstall entry) and
// Start Menu and desktop shortcuts, all in the prefix it runs in and removed
// afterwards. Measures the leftover scan of the folder (Check and Scan) against
// a baseline of one bare walk of the same folders plus one bare enumeration of
// the searched registry areas (listing each area and reading the one value the
// scan reads per key). Prints "ratio <scan / baseline>" (minimums of R
// alternating rounds).
//
// --level advanced: also makes 3,000 synthetic folders (vendors with products,
// two levels deep) across the data and program folders and 20,000 synthetic
// keys the same way across the user's and the machine's software keys in both
// views, and the program's own data there (a roaming folder, a folder below its
// publisher's in ProgramData, its publisher's user key, 32-bit key, run value
// and COM class). The advanced scan is measured against the baseline above plus
// a bare walk of those folders and keys to depth 2 and of the 32-bit areas.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "scan/leftover.h"

namespace {

using namespace kestrel;

// Names the program folder, Start Menu group, desktop shortcut, software key and Run values alike.
// The destructors remove the Run values by this same name, so creation and cleanup must keep using
// one constant.
const wchar_t kName[] = L"Kestrel Bench Leftovers";
const wchar_t kClsid[] = L"{0B3C5E77-1D2A-4F60-9E8B-7C6D5A4B3C21}";
const wchar_t kTypeLib[] = L"{0B3C5E78-1D2A-4F60-9E8B-7C6D5A4B3C21}";
const std::wstring kCv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Records what Make creates and removes it in the destructor. Make fills it step by step, so a
// return halfway through still cleans up what was made until then.
struct Traces {
    std::wstring folder, group, desktopLink;
    std::vector<std::pair<HKEY, std::wstring>> keys;
    std::vector<std::pair<std::wstring, std::wstring>> values;   // HKLM key, value name
    std::wstring runValue;

    ~Traces() {
        // Deleted in list order, which is why Make arranges the list with children ahead of their
        // parents.
        for (const auto& [root, path] : keys) RegDeleteKeyTree(root, path);
        for (const auto& [key, name] : values)
            if (auto k = RegKey::Open(HKEY_LOCAL_MACHINE, key, KEY_SET_VALUE)) k->DeleteValue(name);
        // The values list covers HKEY_LOCAL_MACHINE only, so the per-user Run value is deleted
        // separately.
        if (auto run = RegKey::Open(HKEY_CURRENT_USER, kCv + L"\\Run", KEY_SET_VALUE)) run->DeleteValue(kName);
        if (!folder.empty()) DeleteFolderTree(folder);
        if (!group.empty()) DeleteFolderTree(group);
        if (!desktopLink.empty()) ::DeleteFileW(desktopLink.c_str());
    }
};

// Needs COM initialized on the calling thread, which the benchmark does before it calls Make. The
// target's path is only stored in the link.
bool Shortcut(const std::wstring& lnk, const std::wstring& target) {
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    // If QueryInterface fails, the && skips Save and file stays null, hence the check before its
    // Release. The link itself is released on both outcomes.
    bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
              SUCCEEDED(file->Save(lnk.c_str(), TRUE));
    if (file) file->Release();
    link->Release();
    return ok;
}

// Paths are stored in t before the things they name are created, so the destructor knows them even
// if creation fails partway.
bool Make(Traces& t, long long files) {
    t.folder = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\" + kName;
    const std::wstring exe = t.folder + L"\\app.exe";
    const long long perFolder = 100;
    for (long long i = 0; i < files; ++i) {
        // A set holds 100 files and a part holds ten sets: file 2345 goes to
        // part2\set23\file2345.dat. The set number keeps counting across parts and doesn't restart
        // at 0.
        const std::wstring sub = t.folder + L"\\part" + std::to_wstring(i / perFolder / 10) + L"\\set" +
                                 std::to_wstring(i / perFolder);
        if (i % perFolder == 0 && !CreateFolderTree(sub)) return false;
        // File 0 becomes app.exe in the program's top folder, the target of the shortcuts and of
        // most registry traces. Its content is plain text like the others, as it is only pointed
        // to and never started here.
        const std::wstring path = i == 0 ? exe : sub + L"\\file" + std::to_wstring(i) + L".dat";
        const std::string data = "bench data " + std::to_string(i);
        if (!WriteFileBytes(path, data.data(), data.size())) return false;
    }
    t.group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\" + kName;
    t.desktopLink = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\" + kName + L".lnk";
    if (!CreateFolderTree(t.group) || !Shortcut(t.group + L"\\App.lnk", exe) || !Shortcut(t.desktopLink, exe)) return false;

    // Creates a key with one value. The path is recorded before the write, so a key whose value
    // could not be written is still removed. Only the deepest key is recorded, not the parents
    // that come into being on the way.
    auto key = [&](HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& data) {
        auto k = RegKey::Create(root, path);
        if (!k) return false;
        t.keys.push_back({root, path});
        return k->WriteString(name, data) == ERROR_SUCCESS;
    };
    const std::wstring quoted = L"\"" + exe + L"\"";
    // The chain stops at the first failure, but ok is tested only after the cleanup list is
    // complete. The Uninstall key is made by two calls, one per value, and so appears twice in
    // that list.
    bool ok = key(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KestrelBenchSvc", L"ImagePath", quoted) &&
              key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.kbenchdoc", L"", L"KestrelBench.Doc") &&
              key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\KestrelBench.Doc\\shell\\open\\command", L"", quoted + L" \"%1\"") &&
              key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid + L"\\InprocServer32", L"",
                  t.folder + L"\\part0\\set0\\file1.dat") &&
              key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid + L"\\TypeLib", L"", kTypeLib) &&
              key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\TypeLib\\") + kTypeLib, L"", L"Bench") &&
              key(HKEY_LOCAL_MACHINE, kCv + L"\\App Paths\\kbench.exe", L"", exe) &&
              key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kName, L"InstallDir", t.folder) &&
              key(HKEY_LOCAL_MACHINE, kCv + L"\\Uninstall\\KestrelBenchLeftovers", L"UninstallString", quoted + L" /uninstall") &&
              key(HKEY_LOCAL_MACHINE, kCv + L"\\Uninstall\\KestrelBenchLeftovers", L"DisplayName", kName);
    // Keys whose cleanup must come after their children's.
    std::reverse(t.keys.begin(), t.keys.end());
    // The lambda recorded only the command key at the end of shell\open\command. Its ancestor
    // KestrelBench.Doc is added here, or it would stay behind with shell and open below it.
    t.keys.push_back({HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\KestrelBench.Doc"});
    // The same holds for the class: InprocServer32 and TypeLib were recorded, but not the CLSID
    // key that contains them. Both additions come after the reversal so that they are deleted
    // last.
    t.keys.push_back({HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid});
    if (!ok) return false;
    // For keys shared with other programs, such as SharedDLLs and Run. Only the value's name is
    // recorded for removal, since deleting the key would take other programs' values with it.
    auto value = [&](const std::wstring& path, const std::wstring& name, const std::wstring& data) {
        auto k = RegKey::Create(HKEY_LOCAL_MACHINE, path);
        if (!k || k->WriteString(name, data) != ERROR_SUCCESS) return false;
        t.values.push_back({path, name});
        return true;
    };
    // The traces differ in where the path sits: SharedDLLs has it in the value's name, while Help
    // and Run have it in the data.
    ok = value(kCv + L"\\SharedDLLs", t.folder + L"\\part0\\set0\\file2.dat", L"1") &&
         value(L"SOFTWARE\\Microsoft\\Windows\\Help", L"kbench.hlp", t.folder + L"\\") &&
         value(kCv + L"\\Run", kName, quoted + L" /agent");
    auto run = RegKey::Create(HKEY_CURRENT_USER, kCv + L"\\Run");
    return ok && run && run->WriteString(kName, quoted + L" /tray") == ERROR_SUCCESS;
}

// ---------------------------------------------------------------- the advanced level's surroundings

const wchar_t kPublisher[] = L"Kestrel Bench Works";
const wchar_t kClsid32[] = L"{0B3C5E79-1D2A-4F60-9E8B-7C6D5A4B3C21}";

// The order matters: MakeSurroundings puts synthetic folders in the first five roots only, while
// AdvancedBaseline walks all eight. LocalLow is built from its sibling, so AppData\Local gives
// AppData\LocalLow.
std::vector<std::wstring> AdvancedFolderRoots() {
    const std::wstring local = SpecialFolder(CSIDL_LOCAL_APPDATA);
    return {SpecialFolder(CSIDL_APPDATA),       local, ExtractFileDir(local) + L"\\LocalLow",
            SpecialFolder(CSIDL_COMMON_APPDATA), SpecialFolder(CSIDL_PROGRAM_FILES), SpecialFolder(CSIDL_PROGRAM_FILESX86),
            SpecialFolder(CSIDL_PROGRAM_FILES_COMMON), SpecialFolder(CSIDL_PROGRAM_FILES_COMMONX86)};
}

struct KeyRoot {
    HKEY root;
    std::wstring path;
};
// MakeSurroundings fills the first three and AdvancedBaseline lists all five, so a new root
// belongs at the end unless it should get synthetic keys too.
std::vector<KeyRoot> AdvancedKeyRoots() {
    return {{HKEY_CURRENT_USER, L"Software"},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE"},
            {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node"},
            {HKEY_CURRENT_USER, L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE"},
            {HKEY_CURRENT_USER, L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node"}};
}

// Does for the advanced level what Traces does for the basic one. At the basic level both lists
// stay empty.
struct Surroundings {
    std::vector<std::wstring> folders;                  // removed whole
    std::vector<std::pair<HKEY, std::wstring>> keys;    // removed whole
    std::wstring runValue32;
    ~Surroundings() {
        for (const auto& [root, path] : keys) RegDeleteKeyTree(root, path);
        // Opened in the 32-bit view because MakeSurroundings wrote the value there. Only the value
        // goes, as the Run key is shared.
        if (auto run = RegKey::Open(HKEY_LOCAL_MACHINE, kCv + L"\\Run", KEY_SET_VALUE, RegView::View32)) run->DeleteValue(kName);
        for (const std::wstring& f : folders) DeleteFolderTree(f);
    }
};

// Vendors of ten products each: folders over the first five roots, keys over
// the first three software keys.
bool MakeSurroundings(Surroundings& s, long long folders, long long keys) {
    const auto roots = AdvancedFolderRoots();
    for (long long i = 0; i < folders; ++i) {
        // Ten products share a vendor folder, and each vendor number is used once in each of the
        // five roots. For i = 127 the root is 12 % 5 = 2 (LocalLow), the vendor 127 / 50 = 2 and
        // the product 7. 3,000 products thus need 300 vendor folders.
        const std::wstring vendor = roots[static_cast<size_t>(i / 10 % 5)] + L"\\KBench Vendor " + std::to_wstring(i / 50);
        // Recorded at a vendor's first product and before the folder is made, so a failure partway
        // leaves nothing unrecorded.
        if (i % 10 == 0) s.folders.push_back(vendor);
        if (!CreateFolderTree(vendor + L"\\Product " + std::to_wstring(i % 10))) return false;
    }
    const auto keyRoots = AdvancedKeyRoots();
    for (long long i = 0; i < keys; ++i) {
        // The same scheme over three roots: i = 47 gives root 4 % 3 = 1 (the machine's SOFTWARE
        // key), vendor 47 / 30 = 1 and product 7.
        const KeyRoot& r = keyRoots[static_cast<size_t>(i / 10 % 3)];
        const std::wstring vendor = r.path + L"\\KBench Vendor " + std::to_wstring(i / 30);
        if (i % 10 == 0) s.keys.push_back({r.root, vendor});
        auto k = RegKey::Create(r.root, vendor + L"\\Product " + std::to_wstring(i % 10));
        if (!k || k->WriteString(L"Version", L"1.0") != ERROR_SUCCESS) return false;
    }
    // The program's own traces at this level.
    const std::wstring roaming = SpecialFolder(CSIDL_APPDATA) + L"\\" + kName;
    // The program's data lies one level further down, in a folder named after the program. Cleanup
    // takes the publisher's folder whole.
    const std::wstring shared = SpecialFolder(CSIDL_COMMON_APPDATA) + L"\\" + kPublisher;
    s.folders.push_back(roaming);
    s.folders.push_back(shared);
    for (int i = 0; i < 20; ++i) {
        const std::string data = "setting " + std::to_string(i);
        if (!CreateFolderTree(roaming + L"\\profile") ||
            !WriteFileBytes(roaming + L"\\profile\\s" + std::to_wstring(i) + L".ini", data.data(), data.size()) ||
            !CreateFolderTree(shared + L"\\" + kName) ||
            !WriteFileBytes(shared + L"\\" + kName + L"\\d" + std::to_wstring(i) + L".dat", data.data(), data.size()))
            return false;
    }
    const std::wstring exe = SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\" + kName + L"\\app.exe";
    // Unlike the lambda in Make, this one records nothing. The keys to delete are listed just
    // below, before the first is created.
    auto key = [&](HKEY root, const std::wstring& path, RegView view, const std::wstring& name, const std::wstring& data) {
        auto k = RegKey::Create(root, path, KEY_ALL_ACCESS, view);
        return k && k->WriteString(name, data) == ERROR_SUCCESS;
    };
    s.keys.push_back({HKEY_CURRENT_USER, std::wstring(L"Software\\") + kPublisher});
    // The keys are created through the 32-bit view without WOW6432Node in the path, and deleted by
    // the spelled-out path. On 64-bit Windows both lead to the same place, so a change to one path
    // has to be made in the other.
    s.keys.push_back({HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kName});
    s.keys.push_back({HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\Classes\\CLSID\\") + kClsid32});
    return key(HKEY_CURRENT_USER, std::wstring(L"Software\\") + kPublisher + L"\\" + kName, RegView::Default, L"Zoom", L"1") &&
           key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kName, RegView::View32, L"Path", exe) &&
           key(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kClsid32 + L"\\InprocServer32",
               RegView::View32, L"", exe) &&
           key(HKEY_LOCAL_MACHINE, kCv + L"\\Run", RegView::View32, kName, L"\"" + exe + L"\" /tray");
}

// ---------------------------------------------------------------- baseline

size_t Walk(const std::wstring& folder, bool recursive) {
    // Counts files and folders alike. A folder that is missing or can't be listed adds 0 and
    // doesn't stop the baseline.
    size_t n = 0;
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW((folder + L"\\*.*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        // Skips exactly "." and "..". Names that merely begin with a dot, such as ".git" or "..x",
        // pass the test and are counted.
        if (fd.cFileName[0] == L'.' && (!fd.cFileName[1] || (fd.cFileName[1] == L'.' && !fd.cFileName[2]))) continue;
        ++n;
        if (recursive && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            n += Walk(folder + L"\\" + fd.cFileName, true);
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    return n;
}

// Reads whichever value is named; an empty name means the key's default value. Returns 1 if the
// read succeeds and 0 if the key or value is missing.
size_t ReadDefault(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    wchar_t data[512];
    // The size is in bytes, here 1024. Longer data makes the query fail, so that value adds
    // nothing to the count although its key was opened.
    DWORD size = sizeof data;
    const bool ok = ::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return ok ? 1 : 0;
}

// Each subkey of an area with the one value the scan reads from it.
size_t ListArea(HKEY root, const std::wstring& area, const std::wstring& suffix, const wchar_t* name) {
    size_t n = 0;
    auto key = RegKey::Open(root, area);
    if (!key) return 0;
    // Each subkey counts 1, plus 1 if its value could be read: three subkeys of which two have the
    // value give 5. The suffix reaches a key below the subkey, such as InprocServer32 under a
    // class.
    for (const std::wstring& sub : key->SubkeyNames()) n += 1 + ReadDefault(root, area + L"\\" + sub + suffix, name);
    return n;
}

size_t ListValues(HKEY root, const std::wstring& path) {
    auto key = RegKey::Open(root, path);
    return key ? key->Values().size() : 0;
}

// The total shows how much was listed, not how many different things exist: an entry reached from
// two roots counts twice. The caller does the timing.
size_t Baseline(const Traces& t) {
    size_t n = Walk(t.folder, true);
    n += Walk(SpecialFolder(CSIDL_PROGRAMS), true) + Walk(SpecialFolder(CSIDL_COMMON_PROGRAMS), true);
    // These folders are listed one level deep, unlike the two Programs menus above, which are
    // walked whole.
    for (int csidl : {CSIDL_STARTUP, CSIDL_COMMON_STARTUP, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOP, CSIDL_STARTMENU,
                      CSIDL_COMMON_STARTMENU})
        n += Walk(SpecialFolder(csidl), false);
    const HKEY lm = HKEY_LOCAL_MACHINE;
    n += ListArea(lm, L"SYSTEM\\CurrentControlSet\\Services", L"", L"ImagePath");
    n += ListArea(lm, L"SOFTWARE\\Classes", L"", L"");
    n += ListArea(lm, L"SOFTWARE\\Classes\\CLSID", L"\\InprocServer32", L"");
    n += ListArea(lm, kCv + L"\\App Paths", L"", L"");
    n += ListArea(lm, L"Software\\classes\\Applications", L"\\Shell\\Open\\Command", L"");
    n += ListArea(lm, kCv + L"\\Uninstall", L"", L"UninstallString");
    n += ListArea(HKEY_CURRENT_USER, kCv + L"\\Uninstall", L"", L"UninstallString");
    for (const wchar_t* k : {L"SOFTWARE\\Microsoft\\Windows\\Help", L"SOFTWARE\\Microsoft\\Windows\\Html Help"})
        n += ListValues(lm, k);
    n += ListValues(lm, kCv + L"\\SharedDLLs");
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const wchar_t* run : {L"\\Run", L"\\RunOnce", L"\\RunOnceEx"}) n += ListValues(root, kCv + run);
    return n;
}

// Counts the entries of the folder and those directly inside its subfolders, then stops, because
// Walk is called without recursion. That is just deep enough for the synthetic vendor and product
// folders.
size_t WalkToDepth2(const std::wstring& folder) {
    size_t n = 0;
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW((folder + L"\\*.*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (fd.cFileName[0] == L'.' && (!fd.cFileName[1] || (fd.cFileName[1] == L'.' && !fd.cFileName[2]))) continue;
        ++n;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) n += Walk(folder + L"\\" + fd.cFileName, false);
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    return n;
}

// The basic baseline, the 32-bit and per-user classes areas, and the data
// folders and software keys to depth 2.
size_t AdvancedBaseline(const Traces& t) {
    size_t n = Baseline(t);
    const HKEY lm = HKEY_LOCAL_MACHINE;
    // ListArea and ListValues take no registry view, so the 32-bit areas are reached by spelling
    // out WOW6432Node.
    const std::wstring cv32 = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion";
    n += ListArea(lm, L"SOFTWARE\\WOW6432Node\\Classes", L"", L"");
    n += ListArea(lm, L"SOFTWARE\\WOW6432Node\\Classes\\CLSID", L"\\InprocServer32", L"");
    n += ListArea(lm, cv32 + L"\\App Paths", L"", L"");
    n += ListArea(HKEY_CURRENT_USER, L"Software\\Classes", L"", L"");
    n += ListArea(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID", L"\\InprocServer32", L"");
    n += ListValues(lm, cv32 + L"\\SharedDLLs");
    for (const wchar_t* run : {L"\\Run", L"\\RunOnce", L"\\RunOnceEx"}) n += ListValues(lm, cv32 + run);
    for (const std::wstring& root : AdvancedFolderRoots()) n += WalkToDepth2(root);
    for (const KeyRoot& r : AdvancedKeyRoots()) {
        auto key = RegKey::Open(r.root, r.path);
        if (!key) continue;
        // Counts the vendor level and the names directly below it. No values are read here, unlike
        // in ListArea.
        for (const std::wstring& sub : key->SubkeyNames()) {
            ++n;
            if (auto child = RegKey::Open(r.root, r.path + L"\\" + sub)) n += child->SubkeyNames().size();
        }
    }
    return n;
}

// COM is initialized before Make because the shortcuts need it. Traces and Surroundings are locals
// of this function, so every return, including those after a failed setup, runs their cleanup.
kestrel::bench::BenchRegistrar leftover(L"leftover", [](const std::vector<std::wstring>& args) {
    using kestrel::bench::NowSeconds;
    using kestrel::bench::Print;
    const long long files = kestrel::bench::ArgNumber(args, L"--files", 5000);
    const long long rounds = std::max(1LL, kestrel::bench::ArgNumber(args, L"--rounds", 3));
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitPathTables();
    bool advanced = false;
    // Stops one short of the end, so a final --level without a word after it is ignored. If the
    // option is repeated the last one counts, and a word other than "advanced" means basic.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == L"--level") advanced = args[i + 1] == L"advanced";
    Traces traces;
    if (!Make(traces, files)) {
        Print(L"could not make the benchmark program");
        return 1;
    }
    Surroundings surroundings;
    // At the basic level the && skips MakeSurroundings altogether, so nothing synthetic is
    // created.
    if (advanced && !MakeSurroundings(surroundings, kestrel::bench::ArgNumber(args, L"--folders", 3000),
                                      kestrel::bench::ArgNumber(args, L"--keys", 20000))) {
        Print(L"could not make the synthetic folders and keys");
        return 1;
    }
    double best = 1e30, bestBase = 1e30;
    size_t found = 0, registry = 0, listed = 0;
    for (long long r = 0; r < rounds; ++r) {
        // Baseline and scan take turns within a round, so a change in the machine's load tends to
        // touch both. The baseline goes first and meets the colder file cache in round one; with
        // more rounds the minimums even that out.
        double t0 = NowSeconds();
        listed = advanced ? AdvancedBaseline(traces) : Baseline(traces);
        bestBase = std::min(bestBase, NowSeconds() - t0);

        t0 = NowSeconds();
        // Built anew each round so that no results carry over. Its construction and setup count
        // towards the scan's time.
        TAIScanTask task;
        task.TargetPath = traces.folder;
        task.ProgramName = kName;
        if (advanced) {
            task.Level = ScanLevel::Advanced;
            task.Seed.DisplayName = kName;
            // The folder and key from MakeSurroundings bear the publisher's name without ", Inc.",
            // so a plain comparison with this seed would not match them.
            task.Seed.Publisher = std::wstring(kPublisher) + L", Inc.";
            task.Seed.KeyName = L"KestrelBenchLeftovers";
        }
        const TScanCallback goOn = [](TBasicScanTask&) { return true; };
        task.Check(goOn);
        task.Scan(goOn);
        best = std::min(best, NowSeconds() - t0);
        found = task.FileItems.size();
        registry = task.RegistryItems.size();
    }
    // With a nonzero --steps, runs the stages one by one on a separate task and prints the time of
    // each. It comes after the measured rounds and so leaves the ratio alone. Level and Seed are
    // not set here, even with --level advanced, and each time is from a single pass.
    if (kestrel::bench::ArgNumber(args, L"--steps", 0)) {
        TAIScanTask task;
        task.TargetPath = traces.folder;
        task.ProgramName = kName;
        double t0 = NowSeconds();
        task.CollectSpecialFolders();
        double t1 = NowSeconds();
        task.CollectTargets();
        double t2 = NowSeconds();
        task.BuildSearchKeys();
        double t3 = NowSeconds();
        task.FindUninstallEntry();
        double t4 = NowSeconds();
        task.ScanRegistry();
        double t5 = NowSeconds();
        // Two reference costs to set beside the stages: listing the whole program folder, then one
        // existence check per listed entry. The results of the checks are dropped, as only their
        // time matters.
        std::vector<FolderEntry> l;
        EnumerateFolder(traces.folder, l, EnumerateMode::All, true, nullptr);
        double t6 = NowSeconds();
        for (auto& e : l) DirectoryExists(e.path);
        double t7 = NowSeconds();
        Print(L"special " + std::to_wstring((t1 - t0) * 1000) + L" targets " + std::to_wstring((t2 - t1) * 1000) +
              L" keys " + std::to_wstring((t3 - t2) * 1000) + L" uninstall " + std::to_wstring((t4 - t3) * 1000) +
              L" registry " + std::to_wstring((t5 - t4) * 1000) + L" enum " + std::to_wstring((t6 - t5) * 1000) +
              L" stats " + std::to_wstring((t7 - t6) * 1000));
    }
    Print(L"level: " + std::wstring(advanced ? L"advanced" : L"basic") + L", files made: " + std::to_wstring(files) +
          L", rounds: " + std::to_wstring(rounds));
    Print(L"scan: " + std::to_wstring(best * 1000) + L" ms, " + std::to_wstring(found) + L" file items, " +
          std::to_wstring(registry) + L" registry items");
    Print(std::wstring(advanced ? L"baseline (bare walk, registry enumeration, data folders and keys to depth 2): "
                                : L"baseline (bare walk and registry enumeration): ") +
          std::to_wstring(bestBase * 1000) + L" ms, " +
          std::to_wstring(listed) + L" entries");
    // Both times are minimums and may come from different rounds: a 30 ms scan over a 20 ms
    // baseline prints 1.5. A baseline of zero prints 0 and avoids the division.
    Print(L"ratio " + std::to_wstring(bestBase > 0 ? best / bestBase : 0.0));
    return 0;
});

}  // namespace
