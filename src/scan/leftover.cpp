// The leftover scan's file-system side: the special folders, the target
// locations of the picked path, and the five file phases of a scan.
#include "scan/leftover.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <unordered_set>

#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

namespace {

enum class Nature { File, Folder, Other };

// Drive-rooted path on a fixed local disk ("C:\...").
bool OnFixedDrive(const std::wstring& path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
    const std::wstring root = path.substr(0, 3);
    return ::GetDriveTypeW(root.c_str()) == DRIVE_FIXED;
}

// A shortcut worth following: its target exists (file, folder, or an address),
// or it names a missing file on a fixed local disk. The last kind are the
// shortcuts a careless uninstaller leaves pointing at the program it removed;
// targets on network, removable or optical drives stay out.
bool Usable(const ShortcutTarget& link) {
    if (link.state != -1) return true;
    return !link.target.empty() && OnFixedDrive(link.target) && !PathExists(link.target);
}

// The target counts as a file: an existing one, or a missing one (see Usable).
bool PointsAtFile(const ShortcutTarget& link) { return link.state == 0 || link.state == -1; }

bool IsLnk(const std::wstring& path) { return EndsWithNoCase(path, L".lnk"); }

std::wstring WithoutOneTrailingSeparator(std::wstring path) {
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// COM on this thread while a scan resolves shortcuts (ResolveShortcut would
// otherwise start and stop it for every shortcut).
class ComScope {
public:
    ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

}  // namespace

LeftoverPlaces LeftoverPlaces::System() {
    LeftoverPlaces places;
    places.Folder = [](int csidl) { return SpecialFolder(csidl); };
    places.Inventory = inventory::InventorySources::System();
    return places;
}

std::wstring ProgramNameOfPath(const std::wstring& path) {
    std::wstring trimmed = path.size() > 3 ? WithoutOneTrailingSeparator(path) : path;
    std::wstring name = ExtractFileName(trimmed);
    if (FileExists(trimmed)) {
        const std::wstring ext = ExtractFileExt(name);
        name = name.substr(0, name.size() - ext.size());
    }
    return name;
}

std::wstring NormalizeSelection(const std::wstring& path) { return CanonicalPath(path); }

std::wstring ClassificationText(uint8_t code) {
    switch (code) {
        case kAIUninstallEntry: return L"an installed program's uninstall entry refers to it";
        case kAISystemFolder: return L"it is or touches the Windows or system folder";
        case kAISpecialFolder: return L"it is or holds a program, start menu, application data or profile folder";
        case kAIDataFolder: return L"it is or holds a desktop, documents or other user-data folder";
        case kAIGoOn: return L"no protected folder and no uninstall entry";
        default: return L"stopped";
    }
}

bool IsSharedSoftwareKeyName(const std::wstring& name) {
    static const wchar_t* const kShared[] = {L"Microsoft", L"Classes", L"Clients", L"Policies",
                                             L"RegisteredApplications", L"WOW6432Node", L"ODBC", L"Windows",
                                             L"Wine"};
    const std::wstring trimmed = Trim(name);
    if (trimmed.empty() || trimmed == L"." || trimmed == L".." || trimmed.find_first_of(L"\\/") != std::wstring::npos)
        return true;
    for (const wchar_t* shared : kShared)
        if (EqualsNoCase(trimmed, shared)) return true;
    return false;
}

TAIScanTask::TAIScanTask(HWND owner, LeftoverPlaces places) : TBasicScanTask(owner), places_(std::move(places)) {
    if (!places_.Folder) places_.Folder = [](int csidl) { return SpecialFolder(csidl); };
    if (!places_.KnownFolders) places_.KnownFolders = [] { return PathPolicy::System().Folders(); };
}

bool TAIScanTask::NeverTarget(const std::wstring& canonical) const {
    return std::any_of(neverTargets_.begin(), neverTargets_.end(), [&](const std::wstring& n) {
        return CanonicalWithin(n, canonical) || CanonicalWithin(canonical, n);
    });
}

void TAIScanTask::HostTick() {
    if (!Pump) return;
    const uint32_t now = Ticks();
    if (now - lastHostTick_ < ReportInterval) return;
    lastHostTick_ = now;
    Pump(0);
}

TAIScanTask::~TAIScanTask() {
    FreeItemList(RegistryItems);
    FreeItemList(FileItems);
}

std::wstring TAIScanTask::Folder(int csidl) const { return WithoutOneTrailingSeparator(places_.Folder(csidl)); }

void TAIScanTask::ClearResult(int groupIndex) {
    TBasicScanTask::ClearResult(groupIndex);
    SystemFolders.clear();
    SpecialFolders.clear();
    DataFolders.clear();
    ShortcutLocations.clear();
    ShortcutLabels.clear();
    SelectedItems.clear();
    TargetLocations.clear();
    SearchKeys.clear();
    upperKeys_.clear();
    listedFiles_.clear();
    listedEntries_.clear();
    FreeItemList(RegistryItems);
    FreeItemList(FileItems);
}

tAG_RegData* TAIScanTask::AddFileItem(const std::wstring& path, const std::wstring& kind, uint64_t number) {
    // The product's own folder and the backup sets are never listed, whatever led here.
    if (!neverTargets_.empty() && NeverTarget(path)) return nullptr;
    // One path is listed once, whichever phase meets it first.
    if (!listedFiles_.insert(UpperAscii(path)).second) return nullptr;
    auto* item = new tAG_RegData;
    item->AddEntry(nullptr, path, L"", false);
    item->Kind = kind;
    item->Size = static_cast<int32_t>(static_cast<uint32_t>(number));
    FileItems.push_back(item);
    FoundSize += static_cast<int64_t>(number);
    return item;
}

// ---------------------------------------------------------------- preparation

bool TAIScanTask::Check(TScanCallback callback) {
    Prepare(callback);
    Busy = Interaction == kAIGoOn;
    return Busy;
}

void TAIScanTask::Prepare(const TScanCallback& callback) {
    if (Busy) return;
    Busy = true;
    UninstallEntryCount = SystemHits = SpecialHits = DataHits = 0;
    SelectionRefused = false;
    ClearResult(-1);
    {
        ComScope com;
        CollectSpecialFolders();
        CollectTargets();
    }
    BuildSearchKeys();
    FindUninstallEntry();
    UninstallEntryCount = static_cast<int32_t>(RegistryItems.size());
    if (SystemHits > 0) Interaction = kAISystemFolder;
    else if (SpecialHits > 0) Interaction = kAISpecialFolder;
    else if (DataHits > 0) Interaction = kAIDataFolder;
    else if (!RegistryItems.empty()) Interaction = kAIUninstallEntry;
    else Interaction = kAIGoOn;
    Classification = Interaction;
    scanText_ = RegistryItems.empty() ? std::wstring() : RegistryItems.front()->Caption;
    CurrentText = scanText_.c_str();
    const bool goOn = callback ? callback(*this) : false;
    Interaction = goOn ? kAIGoOn : kAIStop;
}

void TAIScanTask::CollectSpecialFolders() {
    SystemFolders.clear();
    SpecialFolders.clear();
    DataFolders.clear();
    ShortcutLocations.clear();
    ShortcutLabels.clear();
    auto addIfPresent = [this](std::vector<std::wstring>& list, int csidl) {
        std::wstring path = Folder(csidl);
        if (!Trim(path).empty()) list.push_back(path);
    };
    addIfPresent(SystemFolders, CSIDL_WINDOWS);
    addIfPresent(SystemFolders, CSIDL_SYSTEM);

    for (int csidl : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_APPDATA,
                      CSIDL_PROFILE, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES,
                      // A 64-bit Windows has a second program files folder for
                      // 32-bit programs: as much a shared folder as the first.
                      CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROGRAM_FILESX86})
        addIfPresent(SpecialFolders, csidl);
    SpecialFolders.push_back(ExtractFileDir(Folder(CSIDL_PROFILE)));
    SpecialFolders.push_back(ExtractFileDir(Folder(CSIDL_COMMON_DESKTOPDIRECTORY)));

    for (int csidl : {CSIDL_DESKTOP, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_COMMON_MUSIC, CSIDL_FAVORITES,
                      CSIDL_STARTUP, CSIDL_COMMON_STARTUP, CSIDL_SENDTO, CSIDL_NETHOOD, CSIDL_PRINTHOOD,
                      CSIDL_COMMON_FAVORITES})
        addIfPresent(DataFolders, csidl);
    const std::wstring localAppData = Folder(CSIDL_LOCAL_APPDATA), appData = Folder(CSIDL_APPDATA);
    DataFolders.push_back(localAppData + L"\\Microsoft");
    DataFolders.push_back(localAppData + L"\\Microsoft\\Internet Explorer\\Quick Launch");
    DataFolders.push_back(appData + L"\\Microsoft");
    DataFolders.push_back(appData + L"\\Microsoft\\Internet Explorer\\Quick Launch");

    static const std::pair<int, const wchar_t*> kLocations[] = {
        {CSIDL_STARTUP, L"Start Up Dir"},           {CSIDL_COMMON_STARTUP, L"All User's Start Up Dir"},
        {CSIDL_COMMON_DESKTOPDIRECTORY, L"All User's DeskTop"}, {CSIDL_DESKTOP, L"DeskTop"},
        {CSIDL_STARTMENU, L"StartMenu"},            {CSIDL_COMMON_STARTMENU, L"All User's StartMenu"},
    };
    for (const auto& [csidl, label] : kLocations) {
        std::wstring path = Folder(csidl);
        if (Trim(path).empty()) continue;
        ShortcutLocations.push_back(path);
        ShortcutLabels.push_back(label);
    }
    ShortcutLocations.push_back(appData + L"\\Microsoft");
    ShortcutLabels.push_back(L"Application Data");
    ShortcutLocations.push_back(appData + L"\\Microsoft\\Internet Explorer\\Quick Launch");
    ShortcutLabels.push_back(L"Quick Launch");

    // Today's Windows has more folders of its own and of the user's than the
    // list above knows (downloads, pictures, ProgramData, saved games...): each
    // joins the list of its class, after the ones above.
    policy_ = PathPolicy();
    for (const auto& p : SystemFolders) policy_.Add(p, FolderClass::System);
    for (const auto& p : SpecialFolders) policy_.Add(p, FolderClass::Special);
    for (const auto& p : DataFolders) policy_.Add(p, FolderClass::Data);
    for (const ProtectedFolder& known : places_.KnownFolders()) {
        const size_t before = policy_.Folders().size();
        policy_.Add(known.path, known.cls);
        if (policy_.Folders().size() == before) continue;   // listed above already
        (known.cls == FolderClass::System ? SystemFolders : known.cls == FolderClass::Special ? SpecialFolders : DataFolders)
            .push_back(known.path);
    }
    neverTargets_.clear();
    for (const auto& n : NeverTargets)
        if (!Trim(n).empty()) neverTargets_.push_back(CanonicalPath(n));
}

void TAIScanTask::CollectTargets() {
    TargetLocations.clear();
    SelectedItems.clear();
    // The protected list in the order of its classes: system, special, data.
    const auto& folders = policy_.Folders();

    // Matches the path (canonical) against the protected folders and counts the
    // hit: the path is a protected folder or holds one, or lies inside Windows.
    auto matchProtected = [&](const std::wstring& path) {
        for (const ProtectedFolder& p : folders) {
            const bool hit = CanonicalWithin(path, p.path) ||
                             (p.cls == FolderClass::System && CanonicalWithin(p.path, path));
            if (!hit) continue;
            (p.cls == FolderClass::System ? SystemHits : p.cls == FolderClass::Special ? SpecialHits : DataHits) += 1;
            return true;
        }
        return false;
    };
    // Whole components: C:\Tool does not cover C:\Tools.
    auto addLocation = [this](const std::wstring& location) {
        for (size_t i = TargetLocations.size(); i-- > 0;) {
            const std::wstring& existing = TargetLocations[i];
            if (existing.size() > location.size() && CanonicalWithin(location, existing)) {
                TargetLocations.erase(TargetLocations.begin() + static_cast<ptrdiff_t>(i));
            } else if (CanonicalWithin(existing, location)) {
                return;
            }
        }
        TargetLocations.push_back(location);
    };
    // Path and nature of a candidate; false when it is none.
    auto examine = [](const std::wstring& entry, bool first, std::wstring& itemPath, Nature& nature) {
        if (FileExists(entry)) {
            if (IsLnk(entry)) {
                const ShortcutTarget link = ResolveShortcut(entry);
                if (!Usable(link)) return false;
                // A web address is no place on disk.
                if (link.state == 2) return false;
                itemPath = CanonicalPath(link.target);
                nature = PointsAtFile(link) ? Nature::File : Nature::Folder;
            } else {
                if (!first) return false;
                itemPath = entry;
                nature = Nature::File;
            }
        } else {
            if (!first) return false;
            itemPath = entry;
            nature = Nature::Folder;
        }
        return true;
    };

    const std::wstring selected = NormalizeSelection(TargetPath);
    SelectedItems.push_back({selected, FileSizeOf(selected)});

    // The product's own folder and the backup sets: neither they, nor what
    // holds them, nor anything inside them is ever a target.
    if (NeverTarget(selected)) {
        SpecialHits += 1;
        SelectionRefused = true;
        return;
    }

    // The selection itself first: a selected folder that is, or holds, a
    // protected folder or a whole drive is refused, and nothing inside it is
    // looked at (it would hand every program's files to the removal).
    {
        std::wstring itemPath;
        Nature nature = Nature::Folder;
        if (examine(selected, true, itemPath, nature)) {
            const std::wstring path = nature == Nature::File ? ExtractFileDir(itemPath) : itemPath;
            const bool selectionIsFolder = !FileExists(selected);
            if (nature != Nature::File && path.size() < 4) {
                matchProtected(path);
                if (selectionIsFolder) {
                    SelectionRefused = true;
                    return;
                }
            } else {
                const bool matched = matchProtected(path);
                // Below a folder of the user's own data, at any depth, only the
                // picked item itself is taken: a setup file in Downloads never
                // takes Downloads or a folder of the user's with it.
                const bool inUserData = !matched && policy_.InDataFolder(path);
                if (nature != Nature::File) {
                    if (matched && selectionIsFolder) {
                        SelectionRefused = true;
                        return;
                    }
                    if (!matched && !NeverTarget(path)) {
                        // A picked shortcut never makes a folder of the user's a target.
                        if (inUserData && !selectionIsFolder) DataHits += 1;
                        else addLocation(path);
                    }
                } else if (!NeverTarget(itemPath)) {
                    if (inUserData) DataHits += 1;
                    addLocation(matched || inUserData || path.size() <= 3 || NeverTarget(path) ? itemPath : path);
                }
            }
        }
    }

    EnumerateFolder(selected, SelectedItems, EnumerateMode::All, true, nullptr);
    for (size_t i = 1; i < SelectedItems.size(); ++i) {
        HostTick();
        const std::wstring& entry = SelectedItems[i].path;
        if (!IsLnk(entry)) continue;
        std::wstring itemPath;
        Nature nature = Nature::Folder;
        if (!examine(entry, false, itemPath, nature)) continue;
        const std::wstring path = nature == Nature::File ? ExtractFileDir(itemPath) : itemPath;
        if (nature != Nature::File && path.size() < 4) continue;
        // A shortcut inside the selection that leads into a protected folder
        // (an "Uninstall" shortcut to the system's msiexec.exe, a link to the
        // desktop or to a document below it) never makes that file or folder a
        // target: only the user's own pick may.
        if (matchProtected(path) || policy_.InDataFolder(path) || NeverTarget(path) || NeverTarget(itemPath)) continue;
        addLocation(nature == Nature::File && path.size() <= 3 ? itemPath : path);
    }
}

// ---------------------------------------------------------------- the scan

void TAIScanTask::Scan(TScanCallback callback) {
    Prepare(callback);
    TBasicScanTask::Scan(callback);
    if (Interaction != kAIGoOn) {
        Interaction = kAIScanDone;
        if (Callback) Callback(*this);
        Busy = false;
        EndTask(nullptr);
        return;
    }
    Interaction = kAIScanItem;
    scanText_ = L"Start scan for " + ProgramName + L"...";
    ScanInterActRouter(scanText_.c_str(), true);
    {
        ComScope com;
        ScanFiles();
    }
    if (Cancelled) {
        // A cancelled scan leaves no results; the flag stays up for the host.
        ClearResult(-1);
        Cancelled = true;
    }
    Interaction = kAIScanDone;
    if (Callback) Callback(*this);
    Busy = false;
    EndTask(nullptr);
}

bool TAIScanTask::ScanFiles() {
    auto report = [this](const std::wstring& text) { return ScanInterActRouter(text.c_str(), false); };

    // 1. The selection and everything under it.
    if (report(L"Start scanning uninstalling paths...")) return false;
    // The advanced level may run on a folder the program's uninstaller took:
    // a selection that is gone is no item.
    const bool selectionGone = Level == ScanLevel::Advanced && !SelectedItems.empty() &&
                               !PathExists(SelectedItems.front().path);
    if (!SelectionRefused && !SelectedItems.empty() && !selectionGone) {
        size_t first = 0;
        const std::wstring& entry0 = SelectedItems.front().path;
        if (!TargetLocations.empty() &&
            EqualsNoCase(TargetLocations.front() + L"\\" + ExtractFileName(entry0), entry0))
            first = 1;
        for (size_t i = first; i < SelectedItems.size(); ++i) {
            const FolderEntry& e = SelectedItems[i];
            // The listing puts a folder's contents right after it: an entry
            // followed by its own child is a folder, one with a non-zero number
            // and no child is a file (a folder's number counts its children);
            // only the rest needs a look at the disk.
            bool isFolder;
            if (i + 1 < SelectedItems.size() && SelectedItems[i + 1].path.size() > e.path.size() &&
                SelectedItems[i + 1].path[e.path.size()] == L'\\' && StartsWithNoCase(SelectedItems[i + 1].path, e.path))
                isFolder = true;
            else if (i > 0 && e.number != 0)
                isFolder = false;
            else
                isFolder = DirectoryExists(e.path);
            const wchar_t* kind = IsLnk(e.path) ? L"Shortcut (Start Menu)"
                                  : isFolder    ? L"Folder (Start Menu)"
                                                : L"Accessorial Document (Start Menu)";
            AddFileItem(e.path, kind, e.number);
            if (report(e.path)) return false;
        }
    }

    // 2. The target locations and their contents.
    if (report(L"Start scanning related files and paths...")) return false;
    for (size_t t = 0; t < TargetLocations.size(); ++t) {
        const std::wstring target = TargetLocations[t];
        if (t == 0 && !SelectedItems.empty() && EqualsNoCase(target, SelectedItems.front().path)) continue;
        if (Level == ScanLevel::Advanced && !PathExists(target)) continue;
        AddFileItem(target, DirectoryExists(target) ? L"Folder (Target location)" : L"File (Target Software)", 0);
        std::vector<FolderEntry> contents;
        EnumerateFolder(target, contents, EnumerateMode::All, true, nullptr);
        for (const FolderEntry& e : contents) {
            if (report(e.path)) return false;
            AddFileItem(e.path, L"Accessorial Document", e.number);
        }
    }

    // 3. Start Menu shortcuts of the selected item.
    if (report(L"Checking program's shortcut in Start Menu...")) return false;
    if (SystemHits == 0 && !SelectionRefused) {
        for (const FolderEntry& s : StartMenuShortcuts()) {
            if (report(s.path)) return false;
            AddFileItem(s.path, IsLnk(s.path) ? L"Shortcut (Start Menu)" : L"Folder (Start Menu)", s.number);
        }
    }

    // 4. Shortcuts into a target in the shortcut locations.
    if (report(L"Start scanning shortcuts of program in Shortcut Locations...")) return false;
    for (size_t l = 0; l < ShortcutLocations.size() && !TargetLocations.empty(); ++l) {
        const std::wstring& location = ShortcutLocations[l];
        const bool insideTarget = std::any_of(TargetLocations.begin(), TargetLocations.end(),
                                              [&](const std::wstring& t) { return CanonicalWithin(t, location); });
        if (insideTarget) continue;
        std::vector<FolderEntry> files;
        EnumerateFolder(location, files, EnumerateMode::FilesOnly, false, nullptr);
        for (const FolderEntry& f : files) {
            if (!IsLnk(f.path)) continue;
            const ShortcutTarget link = ResolveShortcut(f.path);
            if (!Usable(link) || link.state == 2) continue;
            const std::wstring linkTarget = CanonicalPath(link.target);
            const bool intoTarget = std::any_of(TargetLocations.begin(), TargetLocations.end(),
                                                [&](const std::wstring& t) { return CanonicalWithin(t, linkTarget); });
            if (!intoTarget) continue;
            if (report(f.path)) return false;
            AddFileItem(f.path, L"Shortcut (" + ShortcutLabels[l] + L")", 0);
        }
    }

    // 5. Registry traces.
    if (report(L"Start scanning related registry information...")) return false;
    if (!SelectionRefused) ScanRegistry();
    return true;
}

std::vector<FolderEntry> TAIScanTask::StartMenuShortcuts() {
    std::vector<FolderEntry> found;
    std::wstring p = NormalizeSelection(TargetPath);
    if (ExtractFileDir(p).size() <= 3) return found;
    const std::wstring programs = CanonicalPath(Folder(CSIDL_PROGRAMS)),
                       commonPrograms = CanonicalPath(Folder(CSIDL_COMMON_PROGRAMS));
    auto inGroup = [&](const std::wstring& path) {
        return (!programs.empty() && CanonicalWithin(programs, path)) ||
               (!commonPrograms.empty() && CanonicalWithin(commonPrograms, path));
    };
    if (inGroup(p)) {
        if (IsLnk(p) || DirectoryExists(p)) return found;
    } else if (IsLnk(p)) {
        const ShortcutTarget link = ResolveShortcut(p);
        if (link.state != 0 && link.state != 1) return found;
        p = CanonicalPath(link.target);
        if (inGroup(p)) return found;
    }
    std::vector<FolderEntry> shortcuts;
    EnumerateFolder(programs, shortcuts, EnumerateMode::FilesOnly, true, nullptr);
    EnumerateFolder(commonPrograms, shortcuts, EnumerateMode::FilesOnly, true, nullptr);
    // A file lying in a protected folder or below a folder of the user's data
    // stands for itself alone: its folder's other shortcuts (everything into
    // the Windows folder, say) are not the program's.
    bool fileOnly = false;
    if (FileExists(p)) {
        const std::wstring folder = ExtractFileDir(p);
        fileOnly = policy_.IsOrHolds(folder) || policy_.InWindowsTree(folder) || policy_.InDataFolder(folder);
        if (!fileOnly) p = folder;
    }
    for (const FolderEntry& s : shortcuts) {
        HostTick();
        if (!IsLnk(s.path)) continue;
        const ShortcutTarget link = ResolveShortcut(s.path);
        if (!Usable(link) || link.state == 2) continue;
        const std::wstring target = CanonicalPath(link.target);
        // Shortcuts to the folder itself and to anything below it (a help or
        // documents subfolder) belong to the program.
        const bool hit = fileOnly ? CanonicalEquals(target, p)
                                  : CanonicalWithin(p, PointsAtFile(link) ? ExtractFileDir(target) : target);
        if (hit) found.push_back(s);
    }

    // A program group holding nothing but found shortcuts goes with them;
    // listed after its contents, so it is empty at its turn.
    std::vector<std::wstring> groups;
    for (const FolderEntry& s : found) {
        const std::wstring group = ExtractFileDir(s.path);
        if (CanonicalEquals(group, programs) || CanonicalEquals(group, commonPrograms) || !inGroup(group)) continue;
        if (std::none_of(groups.begin(), groups.end(), [&](const std::wstring& g) { return EqualsNoCase(g, group); }))
            groups.push_back(group);
    }
    for (const std::wstring& group : groups) {
        std::vector<FolderEntry> contents;
        EnumerateFolder(group, contents, EnumerateMode::All, true, nullptr);
        const bool onlyFound = std::all_of(contents.begin(), contents.end(), [&](const FolderEntry& e) {
            return DirectoryExists(e.path) || std::any_of(found.begin(), found.end(), [&](const FolderEntry& f) {
                       return EqualsNoCase(f.path, e.path);
                   });
        });
        if (onlyFound) found.push_back({group, contents.size()});
    }
    return found;
}

}  // namespace kestrel
