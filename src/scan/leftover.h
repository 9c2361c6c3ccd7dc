#pragma once
// The leftover scan: given a path the user picked (a program's file, its folder,
// a shortcut or a Start Menu program group) it works out which folders belong to
// the program, refuses Windows, system and user-data folders, and lists every
// file, folder, shortcut and registry trace of the program. Delete (removal.cpp)
// removes what was found, with a backup the Restore Center can put back.
//
// Every folder and registry area the scan reads is a parameter (LeftoverPlaces),
// so a test or a benchmark can point it at its own; the product passes System().
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "inventory/inventory.h"
#include "scan/removal_report.h"
#include "scan/scan_task.h"

namespace kestrel {

using ARegPath = inventory::ARegPath;
using ARegRoot = inventory::ARegRoot;

// One result of the leftover scan, for files and registry items alike. The four
// arrays always have the same length: one element per entry.
// How far the leftover scan looks. Basic: the program's folder and what names
// it. Advanced adds the data folders and registry keys named after the program
// or its publisher, and the 32-bit registry view of every registry search.
enum class ScanLevel : uint8_t { Basic = 0, Advanced = 1 };

// How sure the scan is that an item is the program's.
inline constexpr const wchar_t* kConfidenceSure = L"Sure";
inline constexpr const wchar_t* kConfidenceLikely = L"Likely";

struct tAG_RegData {
    ARegPath Paths;            // registry: key paths; files: the one full path
    ARegPath ValueNames;       // registry: value name, "" = the whole key; files: ""
    std::wstring Caption;      // registry: the data that matched; files: ""
    std::wstring Kind;         // shown to the user
    int32_t Size = 0;          // files: size (low 32 bits) or a folder's direct entry count
    ARegRoot Roots;            // registry: root of each entry; files: one 0
    std::vector<bool> IsKey;   // registry: whole key or one value; files: one false
    // registry: the view each entry was found in; its path is always the one this
    // process reaches in its own view ("SOFTWARE\WOW6432Node\X" for the 32-bit
    // "SOFTWARE\X"), so export, delete and restore land in that view. Files: one Default.
    inventory::ARegView Views;
    // "Sure" or "Likely"; a Likely item is offered unchecked.
    std::wstring Confidence = kConfidenceSure;
    // Removed by Delete; KeepOnlyChecked drops the rest.
    bool Checked = true;
    // A folder or key a vendor's programs share: removed only when nothing is
    // left in it after its children went.
    bool OnlyIfEmpty = false;

    size_t EntryCount() const noexcept { return Paths.size(); }
    bool Sure() const { return Confidence == kConfidenceSure; }
    void SetConfidence(const wchar_t* confidence) {
        Confidence = confidence;
        Checked = Confidence == kConfidenceSure;
    }
    void AddEntry(HKEY root, std::wstring path, std::wstring valueName, bool isKey, RegView view = RegView::Default) {
        Views.push_back(view);
        Roots.push_back(root);
        Paths.push_back(std::move(path));
        ValueNames.push_back(std::move(valueName));
        IsKey.push_back(isKey);
    }
};

// Where the scan looks. Folders come from `Folder` (a CSIDL number to a path,
// empty when the folder does not exist); registry areas are key paths under
// the local-machine root (and the current user's for Run and software keys).
struct LeftoverPlaces {
    std::function<std::wstring(int csidl)> Folder;
    std::wstring ServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
    std::wstring ClassesKey = L"SOFTWARE\\Classes";
    std::wstring HelpKey = L"SOFTWARE\\Microsoft\\Windows\\Help";
    std::wstring HtmlHelpKey = L"SOFTWARE\\Microsoft\\Windows\\Html Help";
    std::wstring SharedDllsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    std::wstring AppPathsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    std::wstring ApplicationsKey = L"Software\\classes\\Applications";
    std::wstring RunBaseKey = L"Software\\Microsoft\\Windows\\CurrentVersion";
    std::wstring SoftwareKey = L"SOFTWARE";
    // The advanced level's registry areas: the user's software key, the
    // per-user classes and the per-user copy of the machine's software key.
    std::wstring UserSoftwareKey = L"Software";
    std::wstring UserClassesKey = L"Software\\Classes";
    std::wstring VirtualStoreKey = L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE";
    // Also look in the 32-bit registry view (a 64-bit Windows has one).
    bool BothViews = sizeof(void*) == 8;
    // The installed programs searched for the uninstall entry.
    inventory::InventorySources Inventory;
    // The protected folders of today's Windows besides the classic CSIDL ones
    // (downloads, pictures, saved games, ProgramData...); unset: the machine's.
    std::function<std::vector<ProtectedFolder>()> KnownFolders;

    static LeftoverPlaces System();
};

// What the program's record says about it, read before its uninstaller runs:
// the advanced level looks for data named after it.
struct LeftoverSeed {
    std::wstring DisplayName;
    std::wstring InstallLocation;
    std::wstring Publisher;
    std::wstring MainProgram;   // the main program file (its product name is a name too)
    std::wstring KeyName;       // the record's uninstall key name: that record is no other program
    static LeftoverSeed FromRecord(const inventory::tAG_UnInstData& record);
};

// Interaction codes of the leftover task.
enum : uint8_t {
    kAIUninstallEntry = 0,     // Prepare: an uninstall entry refers to the target
    kAISystemFolder = 1,
    kAISpecialFolder = 2,
    kAIDataFolder = 3,
    kAIGoOn = 4,               // Prepare: nothing protected, no entry; or the host said "go on"
    kAIScanItem = 5,
    kAIScanDone = 6,           // Scan: the final notification; Delete: files in use
    kAIFilesInUse = 6,
    kAIStop = 7,               // Prepare: the host said "stop"
    kAIRemoveItem = 255,
};

class TAIScanTask : public TBasicScanTask {
public:
    explicit TAIScanTask(HWND owner = nullptr, LeftoverPlaces places = LeftoverPlaces::System());
    ~TAIScanTask() override;

    bool Busy = false;
    std::vector<std::wstring> SystemFolders;
    std::vector<std::wstring> SpecialFolders;
    std::vector<std::wstring> DataFolders;
    std::vector<std::wstring> ShortcutLocations;
    std::vector<std::wstring> ShortcutLabels;        // parallel to ShortcutLocations
    std::vector<FolderEntry> SelectedItems;          // entry 0: the selected path
    std::vector<std::wstring> TargetLocations;
    std::vector<std::wstring> SearchKeys;
    int32_t DeleteTotal = 0;
    int32_t DeleteDone = 0;
    int32_t UninstallEntryCount = 0;
    int32_t SystemHits = 0;
    int32_t SpecialHits = 0;
    int32_t DataHits = 0;
    std::wstring BackupBase;
    std::wstring ProgramName;
    std::wstring TargetPath;
    bool BackupRegistry = true;
    bool BackupFiles = true;
    bool ZipFiles = false;
    ScanLevel Level = ScanLevel::Basic;
    // Set by the host when it has the program's record; otherwise the advanced
    // level seeds itself from the uninstall entry the preparation finds.
    LeftoverSeed Seed;
    // The names the advanced level looks for (exact matches are Sure) and the
    // publisher's name, from the seed and the program name.
    std::vector<std::wstring> AdvancedNames;
    std::wstring AdvancedPublisher;
    std::wstring BackupDir;                          // with trailing "\"
    // Folders that are never targets, nor is anything that holds them: the
    // product's own folder and the backup folder (a removal of the folder that
    // holds the backup sets would move the earlier sets into the new one).
    std::vector<std::wstring> NeverTargets;
    std::vector<tAG_RegData*> RegistryItems;         // owned
    std::vector<tAG_RegData*> FileItems;             // owned

    // The classification Prepare made before the host answered (0..4).
    uint8_t Classification = kAIGoOn;
    // The selected folder is (or holds) a protected folder or a drive root:
    // nothing inside it becomes a target and the scan finds nothing.
    bool SelectionRefused = false;

    // The last Delete: what it did with every item (filled by Delete and by
    // RemoveWithBackup), and the settings it runs with.
    RemovalOptions Removal;
    RemovalReport Report;
    // Set while Delete runs: RemoveWithBackup reaches the open archive and the
    // item's report line through it.
    RemovalRun* ActiveRemoval = nullptr;

    // Runs the preparation and answers whether a scan may follow.
    bool Check(TScanCallback callback);
    void Scan(TScanCallback callback) override;
    void Delete(TScanCallback callback, int groupIndex) override;
    void ClearResult(int groupIndex) override;
    void DoTimer() override { TBasicScanTask::DoTimer(); }

    // The steps, public so that tests can drive them one by one.
    void Prepare(const TScanCallback& callback);
    void CollectSpecialFolders();
    void CollectTargets();
    void BuildSearchKeys();
    void FindUninstallEntry();
    void ScanRegistry();
    // The advanced level's own searches (the data folders and the software keys
    // named after the program); run by Scan after ScanRegistry.
    void BuildAdvancedNames();
    void ScanAdvanced();
    // Drops the unchecked items, so that Delete removes only what was chosen.
    void KeepOnlyChecked();

    const LeftoverPlaces& Places() const { return places_; }

private:
    bool ScanFiles();
    std::vector<FolderEntry> StartMenuShortcuts();
    tAG_RegData* AddFileItem(const std::wstring& path, const std::wstring& kind, uint64_t number);
    tAG_RegData* AddRegistryItem(const std::wstring& kind, HKEY root, const std::wstring& path,
                                 const std::wstring& valueName, bool isKey, const std::wstring& caption,
                                 RegView view = RegView::Default);
    struct RegistryArea;
    void ScanRegistryArea(const RegistryArea& area);
    // A folder or key named like the program, with what the installed programs say about it.
    struct OtherPrograms;
    void AddDataFolder(const std::wstring& folder, const std::wstring& kind, const wchar_t* confidence,
                       bool onlyIfEmpty, const OtherPrograms& others);
    // Whether the data names a target (never one inside Windows' own folders).
    bool Matches(const std::wstring& data) const;
    std::wstring Folder(int csidl) const;
    // Lies in, or holds, a folder that is never a target.
    bool NeverTarget(const std::wstring& canonical) const;
    // Lets the host keep its window alive during the long walks of the
    // preparation, at most once per report interval.
    void HostTick();

    LeftoverPlaces places_;
    PathPolicy policy_;                              // the three folder lists and today's known folders
    std::vector<std::wstring> neverTargets_;         // NeverTargets, canonical
    uint32_t lastHostTick_ = 0;
    struct SearchKey {
        std::wstring upper;                          // upper-cased text looked for
        bool file = false;                           // names a file (else a folder)
        bool inWindows = false;                      // lies in Windows' own folders
    };
    std::vector<SearchKey> upperKeys_;               // SearchKeys upper-cased, empty ones dropped
    std::wstring scanText_;                          // keeps the text of the last report alive
    std::unordered_set<std::wstring> listedFiles_;   // upper-cased paths of FileItems
    std::unordered_set<std::wstring> listedEntries_; // upper-cased registry entries of one-entry items
};

// True when a path found in text just before `at` ends there. A folder ends
// where the text ends or a separator or closing quote follows (C:\Foo in
// C:\Foo\a.exe or "C:\Foo", never in C:\Foo Pro, C:\Foo;x or C:\Foobar); a
// file also where a blank, quote, comma or argument follows
// (C:\Foo\a.exe,0 or "C:\Foo\a.exe" /x, never C:\Foo\a.exe.old).
bool EndsPathAt(const std::wstring& text, size_t at, bool file = false);

// The name the advanced uninstaller gives a picked path: a folder's whole name,
// a file's name without its extension.
std::wstring ProgramNameOfPath(const std::wstring& path);

// A picked path as the scan takes it: its canonical long form (absolute, no
// prefix, no short names, no trailing separator; a drive root keeps its own).
std::wstring NormalizeSelection(const std::wstring& path);

// A short English reason for a classification code (0..4), for the console.
std::wstring ClassificationText(uint8_t code);

// The key names under SOFTWARE that many programs share; a program named like
// one of them never gets its "Software Entry" (deleting it would take the
// system's or every vendor's settings with it).
bool IsSharedSoftwareKeyName(const std::wstring& name);

// The advanced level's names: a display name without its version and bitness
// ("Foo 2.1 (x64)" gives "Foo"), a publisher without its company suffix
// ("Foo Soft, Inc." gives "Foo Soft").
std::wstring NameWithoutVersion(const std::wstring& displayName);
std::wstring PublisherWithoutSuffix(const std::wstring& publisher);
// Names never searched for on their own: three characters or fewer, or a word
// that many programs use for their folders (Common, Shared, Data, Update...).
bool IsGenericName(const std::wstring& name);
// The path this process reaches for a key in the 32-bit view: the machine's
// software key gets "WOW6432Node" after "SOFTWARE", the user's classes
// "Wow6432Node" after "Software\Classes"; empty for a key with no 32-bit twin.
std::wstring Wow32Path(HKEY root, const std::wstring& path);

}  // namespace kestrel
