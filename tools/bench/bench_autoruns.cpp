// kestrel-bench autoruns: filling every page of the malware cleaner (start-up
// entries with their programs' version texts, tasks, browser and system
// objects) against a bare enumeration of the same sources plus one version
// information read per distinct program, measured in the same run.
// Setup: 1,000 Run values in both views (500 each) pointing at 50 programs
// with version information, 300 shortcuts in a Startup folder of the bench's
// own, 300 task definition files in a task folder of its own. Everything is
// removed afterwards. Options: --runs N (default 3; the best run of each counts).
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <set>
#include <string>

#include "bench.h"
#include "core/helpers.h"
#include "malware/cleaner.h"
#include "malware/com_scope.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;
using namespace kestrel::malware;

// Times AutorunCatalog::Load against Baseline over the same generated data and prints the ratio of
// the two best times. Prepare has to finish first: it fills the machine Run keys and a temporary
// tree and records the program paths in a Setup, which Baseline later reads. Each round then loads
// the catalog and runs the bare enumeration, one after the other. After the rounds a single pass
// times the loaders one by one with a shared version cache. Setup's destructor undoes the
// preparation on every return from the benchmark.
const std::wstring kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// root stays empty until Prepare has found the fixture program, and the destructor takes an empty
// root to mean that there is no folder to remove.
struct Setup {
    std::wstring root;
    // Run values, shortcuts and tasks pick from this list with i % 50, so Prepare must have added
    // all 50 paths before it writes any of them.
    std::vector<std::wstring> programs;
    // Finds the values by their name prefix and not by a list, so those left by an interrupted run
    // go as well. A view whose key cannot be opened is passed over.
    ~Setup() {
        for (RegView view : {RegView::View64, RegView::View32})
            if (auto key = RegKey::Open(HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS, view))
                for (const auto& name : key->ValueNames())
                    if (name.rfind(L"KBenchRun", 0) == 0) key->DeleteValue(name);
        if (!root.empty()) DeleteFolderTree(root);
    }
};

bool Prepare(Setup& s) {
    const std::wstring payload = ExeDirectory() + L"..\\fixtures\\payload\\KestrelEditor.exe";
    if (!FileExists(payload)) {
        Print(L"no fixture program at " + payload + L" (build the default target first)");
        return false;
    }
    s.root = TempFolder() + L"\\kestrel-bench-autoruns";
    // A run that was cut short can have left its tree here, and its old links and tasks would be
    // counted with the new ones.
    DeleteFolderTree(s.root);
    CreateFolderTree(s.root + L"\\programs");
    CreateFolderTree(s.root + L"\\startup");
    CreateFolderTree(s.root + L"\\tasks\\Vendor");
    CreateFolderTree(s.root + L"\\jobs");
    for (int i = 0; i < 50; ++i) {
        std::wstring p = s.root + L"\\programs\\Program" + std::to_wstring(i) + L".exe";
        if (!::CopyFileW(payload.c_str(), p.c_str(), FALSE)) return false;
        s.programs.push_back(p);
    }
    for (RegView view : {RegView::View64, RegView::View32}) {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS, view);
        if (!key) return false;
        // The quotes keep a path with spaces together. Ten values in each view share one program:
        // KBenchRun51 starts Program1.exe with /startup 51.
        for (int i = 0; i < 500; ++i)
            key->WriteString(L"KBenchRun" + std::to_wstring(i), L"\"" + s.programs[i % 50] + L"\" /startup " + std::to_wstring(i));
    }
    // CoCreateInstance needs COM initialised on this thread. The scope stands outside the loop, so
    // the link and file pointers of each pass are released while it is still alive.
    ComScope com;
    for (int i = 0; i < 300; ++i) {
        ComPtr<IShellLinkW> link;
        if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void())))
            return false;
        link->SetPath(s.programs[i % 50].c_str());
        if (i % 2) link->SetArguments(L"/minimized");
        ComPtr<IPersistFile> file;
        link->QueryInterface(IID_IPersistFile, file.put_void());
        if (!file || FAILED(file->Save((s.root + L"\\startup\\Link" + std::to_wstring(i) + L".lnk").c_str(), TRUE)))
            return false;
    }
    for (int i = 0; i < 300; ++i) {
        // The text starts with a byte order mark and is written as raw wchar_t, which on Windows
        // is little-endian UTF-16, so the bytes agree with the encoding that the XML declares.
        std::wstring xml = L"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" "
                           L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n  <Settings>\r\n"
                           L"    <Enabled>true</Enabled>\r\n  </Settings>\r\n  <Actions Context=\"Author\">\r\n    <Exec>\r\n"
                           L"      <Command>\"" + s.programs[i % 50] + L"\"</Command>\r\n      <Arguments>/task " +
                           std::to_wstring(i) + L"</Arguments>\r\n    </Exec>\r\n  </Actions>\r\n</Task>\r\n";
        // Every third file lies in the task folder itself, the others one level down: Task0 and
        // Task3 at the top, Task1 and Task2 in Vendor, which makes 100 and 200.
        std::wstring file = s.root + L"\\tasks\\" + (i % 3 ? L"Vendor\\" : L"") + L"Task" + std::to_wstring(i);
        if (!WriteFileBytes(file, xml.data(), xml.size() * sizeof(wchar_t))) return false;
    }
    return true;
}

// The bare work: every value of both Run keys, every entry of the two folders,
// one version information read per distinct program.
size_t Baseline(const Setup& s) {
    // Each folder listing also yields "." and "..", and tasks yields the Vendor folder: 302 for
    // startup, 103 for tasks, 202 for Vendor. With 50 version reads and 1,000 Run values the count
    // is 1,657 when everything succeeds, and higher if the Run keys held other values before.
    size_t seen = 0;
    for (RegView view : {RegView::View64, RegView::View32})
        if (auto key = RegKey::Open(HKEY_LOCAL_MACHINE, kRun, KEY_READ, view)) seen += key->Values().size();
    for (const wchar_t* folder : {L"\\startup", L"\\tasks", L"\\tasks\\Vendor"}) {
        WIN32_FIND_DATAW fd;
        UniqueFind find(::FindFirstFileW((s.root + folder + L"\\*").c_str(), &fd));
        if (find)
            do ++seen;
            while (::FindNextFileW(find.get(), &fd));
    }
    for (const auto& p : s.programs) {
        VersionInfo info;
        if (ReadVersionInfo(p, L"", info)) ++seen;
    }
    return seen;
}

BenchRegistrar autoruns(L"autoruns", [](const std::vector<std::wstring>& args) {
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    InitPathTables();
    Setup s;
    if (!Prepare(s)) {
        Print(L"setup failed");
        return 1;
    }
    AutorunLocations where = AutorunLocations::System();
    where.startup = {L"", s.root + L"\\startup"};
    where.taskFolder = s.root + L"\\tasks";
    where.jobFolder = s.root + L"\\jobs";
    double best = 1e30, baseline = 1e30;
    size_t startup = 0, tasks = 0, objects = 0, bare = 0;
    for (long long i = 0; i < runs; ++i) {
        double t0 = NowSeconds();
        // The catalog lives to the end of the round, so destroying it falls into neither of the
        // two measured spans.
        AutorunCatalog c = AutorunCatalog::Load(where);
        double t1 = NowSeconds();
        bare = Baseline(s);
        double t2 = NowSeconds();
        startup = c.startup.size();
        tasks = c.tasks.size();
        objects = c.browser.size() + c.system.size();
        best = std::min(best, t1 - t0);
        baseline = std::min(baseline, t2 - t1);
    }
    Print(L"start-up entries " + std::to_wstring(startup) + L", tasks " + std::to_wstring(tasks) + L", objects " +
          std::to_wstring(objects) + L"; bare items " + std::to_wstring(bare) + L"; best of " + std::to_wstring(runs));
    {
        // Where the time goes, once, for whoever tunes it.
        ComScope com;
        // The start-up, task and completion steps below share this cache, so their order matters:
        // a later step can find versions an earlier one has read, and moving a step shifts cost
        // between the printed figures.
        VersionCache versions;
        double a = NowSeconds();
        auto entries = LoadStartupEntries(where.startup, &versions);
        double b = NowSeconds();
        auto taskList = LoadTasks(where.taskFolder, where.jobFolder, &versions);
        double c = NowSeconds();
        auto browser = LoadBrowserObjects();
        auto system = LoadSystemObjects(where.objects);
        double d = NowSeconds();
        SchedulerTaskSource scheduler;
        scheduler.ListTasks();
        double e = NowSeconds();
        TaskFileSource files(where.taskFolder);
        auto fileList = files.ListTasks();
        double f = NowSeconds();
        double g = NowSeconds();
        std::vector<StartUpData> links;
        ReadStartupFolder(s.root + L"\\startup", L"Current User", links);
        double h = NowSeconds();
        // Reads each program directly and not through the versions cache, so the figure covers 50
        // reads although the steps above have met these programs already.
        for (const auto& p : s.programs) {
            VersionInfo info;
            ReadVersionInfo(p, L"", info);
        }
        double k = NowSeconds();
        std::vector<StartUpData> values;
        double m0 = NowSeconds();
        ReadRunKey(HKEY_LOCAL_MACHINE, kRun, RegView::View64, L"All Users\\Run", values);
        ReadRunKey(HKEY_LOCAL_MACHINE, kRun, RegView::View32, L"All Users\\Run", values);
        double m1 = NowSeconds();
        CompleteStartupEntries(values, &versions);
        double m2 = NowSeconds();
        Print(L"  run values " + std::to_wstring((m1 - m0) * 1000) + L" ms, completed (versions cached) " +
              std::to_wstring((m2 - m1) * 1000) + L" ms");
        Print(L"  shortcuts " + std::to_wstring((h - g) * 1000) + L" ms, version reads " + std::to_wstring((k - h) * 1000) + L" ms");
        Print(L"  scheduler connect " + std::to_wstring((e - d) * 1000) + L" ms, definition files " +
              std::to_wstring((f - e) * 1000) + L" ms");
        Print(L"  start-up " + std::to_wstring((b - a) * 1000) + L" ms, tasks " + std::to_wstring((c - b) * 1000) +
              L" ms, objects " + std::to_wstring((d - c) * 1000) + L" ms");
    }
    Print(L"all pages " + std::to_wstring(best * 1000) + L" ms");
    Print(L"bare      " + std::to_wstring(baseline * 1000) + L" ms");
    // The two minima may come from different rounds. 30 ms against 20 ms gives 1.5, and a baseline
    // of zero prints 0 instead of dividing by it.
    Print(L"ratio " + std::to_wstring(baseline > 0 ? best / baseline : 0.0));
    return 0;
});

}  // namespace
