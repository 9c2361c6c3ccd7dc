#pragma once
// The installed-program inventory: the "Add or Remove Programs" registrations of
// the Uninstall keys merged with the Windows Installer's own product, patch and
// feature registrations, one tAG_UnInstData record per program, plus the size
// thread that measures each program's install folder afterwards.
//
// Every registry location read is a parameter (InventorySources), so a test can
// point the engine at its own keys; the product passes InventorySources::System().
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/registry.h"

namespace kestrel::inventory {

// A byte count written by the size thread while the window thread reads it:
// an atomic that still copies and assigns like a plain integer.
class ProgramSize {
public:
    ProgramSize(int64_t bytes = 0) noexcept : bytes_(bytes) {}
    ProgramSize(const ProgramSize& other) noexcept : bytes_(other.get()) {}
    ProgramSize& operator=(const ProgramSize& other) noexcept { set(other.get()); return *this; }
    ProgramSize& operator=(int64_t bytes) noexcept { set(bytes); return *this; }
    operator int64_t() const noexcept { return get(); }
    int64_t get() const noexcept { return bytes_.load(std::memory_order_relaxed); }
    void set(int64_t bytes) noexcept { bytes_.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> bytes_;
};

using ARegRoot = std::vector<HKEY>;
using ARegPath = std::vector<std::wstring>;
using ARegView = std::vector<RegView>;

// One listed program. RegRoots, RegPaths and RegViews are parallel: location i is
// the key RegPaths[i] under RegRoots[i] in the registry view RegViews[i] (always
// View64 or View32, never Default), so deleting a location deletes exactly the key
// the entry was read from. Add locations only through AddLocation.
struct tAG_UnInstData {
    uint8_t Flag = 0;                 // the problem fixer's "removing" mark
    ProgramSize Size;                 // bytes ("EstimatedSize" is kilobytes), then the measured folder size
    int32_t IconIndex = -1;           // system image list index, -1 until painted
    bool IsUpdate = false;            // "ParentKeyName" is "ie7Hotfix" or "OperatingSystem"
    bool IsPatch = false;             // an Installer patch listed on its own
    bool IsWindowsInstaller = false;  // "WindowsInstaller" non-zero, or merged with an Installer product
    ARegRoot RegRoots;
    std::wstring DisplayName;
    ARegPath RegPaths;
    ARegView RegViews;
    std::wstring IconFile;
    std::wstring KeyName;             // Uninstall subkey name, or the packed Installer product code
    std::wstring ProductCode;         // braced product code of an Installer entry; empty for Uninstall entries
    std::wstring Publisher;
    std::wstring UninstallString;     // trimmed
    std::wstring HelpLink;
    std::wstring UrlUpdateInfo;
    std::wstring UrlInfoAbout;
    std::wstring HelpTelephone;
    std::wstring InstallDate;
    std::wstring DisplayVersion;
    std::wstring InstallLocation;     // ends with "\" when derived from the uninstall command
    std::wstring ProgramDescription;  // left empty by the inventory

    size_t LocationCount() const noexcept { return RegPaths.size(); }
    // Appends (root, path, view) unless that location is already there (path
    // compared ignoring case, Default view taken as this process's own). True when added.
    bool AddLocation(HKEY root, const std::wstring& path, RegView view);
    bool HasLocation(HKEY root, const std::wstring& path, RegView view) const;
};

// "Windows Updates", "Invalid Uninstall Entry" or "Normally Installed".
std::wstring ProgramCategory(const tAG_UnInstData& record);
// The fourth name of the category table, given to no entry.
inline constexpr wchar_t kCategoryNewlyInstalled[] = L"Newly Installed";

// The program list: lookup keys (KeyName, or the patch code of a patch listed on its
// own) with their records, in insertion order, duplicates allowed. Records are
// shared so that a size thread still running keeps the ones it measures alive.
class ProgramList {
public:
    struct Entry {
        std::wstring Key;
        std::shared_ptr<tAG_UnInstData> Record;
    };

    size_t Count() const noexcept { return entries_.size(); }
    bool Empty() const noexcept { return entries_.empty(); }
    const std::wstring& Key(size_t index) const { return entries_.at(index).Key; }
    tAG_UnInstData& Record(size_t index) const { return *entries_.at(index).Record; }
    const std::shared_ptr<tAG_UnInstData>& Shared(size_t index) const { return entries_.at(index).Record; }

    void Add(std::wstring key, std::shared_ptr<tAG_UnInstData> record);
    void Delete(size_t index);
    void Clear() noexcept { entries_.clear(); }
    // Index of the first entry whose key equals key ignoring case, or -1.
    int IndexOf(std::wstring_view key) const noexcept;
    tAG_UnInstData* Find(std::wstring_view key) const noexcept;

    std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

// One registry key: root, path below it, view.
struct RegLocation {
    HKEY Root = nullptr;
    std::wstring Path;
    RegView View = RegView::Default;
};

// Where the inventory reads. Uninstall keys are read in the listed order; the three
// Installer bases are the local-machine UserData key (each user subkey, then
// "Products"), the current user's Installer key and the classes root's.
struct InventorySources {
    std::vector<RegLocation> Uninstall;
    RegLocation InstallerUserData;
    RegLocation InstallerCurrentUser;
    RegLocation InstallerClasses;
    std::wstring WindowsDir;   // without trailing "\"; empty: the system's Windows folder
    std::wstring SystemDir;    // without trailing "\"; empty: the system folder

    // The machine's own: Uninstall in HKLM 64-bit view, HKLM 32-bit view, HKCU.
    static InventorySources System();
};

inline constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Packed (32 characters) to braced product code; any other length gives "".
std::wstring ProductCodeFromPacked(std::wstring_view packed);

// Fills the record from one key (not created); a key that does not open changes
// nothing. A value of the wrong type reads as missing: text fields take REG_SZ and
// REG_EXPAND_SZ (unexpanded), numbers REG_DWORD (and REG_QWORD for "EstimatedSize").
void LoadEntryFields(const RegLocation& key, tAG_UnInstData& record, bool overwrite, const InventorySources& sources);
// The same from a key the caller has open.
void LoadEntryFieldsFromKey(HKEY key, tAG_UnInstData& record, bool overwrite, const InventorySources& sources);

void AddOrMergeInstallerEntry(const RegLocation& key, const std::wstring& keyName, bool mergeIntoProduct,
                              const std::wstring& patchCode, ProgramList& list, const InventorySources& sources);
void CollectInstallerEntries(ProgramList& list, bool mergePatches, const InventorySources& sources);
void CollectUninstallEntries(ProgramList& list, const InventorySources& sources);
void GetInstalledPrograms(ProgramList& list, bool mergePatches, const InventorySources& sources);
// Installer registrations plus, for each product with an Uninstall subkey named by
// its product code, that key (the problem fixer's special page).
void CollectInstallerProducts(ProgramList& list, bool mergePatches, const InventorySources& sources);

// The full inventory with patches on their own and icon/folder corrections,
// appended to list. pump (may be empty) runs before each entry is added: the main
// window passes one that dispatches pending messages.
void BuildProgramList(ProgramList& list, const InventorySources& sources,
                      const std::function<void()>& pump = {});

// Drops updates (when hideUpdates) and entries without uninstall command (when
// hideBadItems): the "SoftUninstallHideUpdate" / "SoftUninstallHideBadItem" settings.
void HideEntries(ProgramList& list, bool hideUpdates, bool hideBadItems);

enum class ResolveMode { Icon, Folder };
// Icon: an existing file for the entry's icon, or "MsiExec.exe".
// Folder: the given folder when it exists, else the uninstall command's file's
// folder with a trailing "\", else "".
std::wstring ResolveProgramFile(ResolveMode mode, const std::wstring& path, const std::wstring& uninstallCommand,
                                const std::wstring& systemDir = {});

// The size thread: measures InstallLocation of every record the list holds when it
// starts (empty location: 0) and stores it in Size. Each thread has its own stop
// flag; the destructor stops and joins it, so a refresh that destroys the old thread
// before clearing the list can never free a record under it.
class TGetProgramSize {
public:
    explicit TGetProgramSize(const ProgramList& list);
    ~TGetProgramSize();
    TGetProgramSize(const TGetProgramSize&) = delete;
    TGetProgramSize& operator=(const TGetProgramSize&) = delete;

    void Stop() noexcept { stop_.store(true); }
    void Join();                      // stops waiting only when the thread has ended
    bool Finished() const noexcept { return finished_.load(); }

private:
    void Body();

    std::vector<std::shared_ptr<tAG_UnInstData>> records_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// What the main window holds: the list and its size thread, refreshed together so
// the old thread is stopped and joined before the old records go.
class ProgramInventory {
public:
    ~ProgramInventory() { StopSizing(); }

    // Stops the size thread, rebuilds the list (BuildProgramList, HideEntries) and
    // starts a new size thread. A refresh asked for from inside pump (while one is
    // running) is refused: false.
    bool Refresh(const InventorySources& sources, bool hideUpdates, bool hideBadItems,
                 const std::function<void()>& pump = {});
    void StopSizing();
    const ProgramList& List() const noexcept { return list_; }
    ProgramList& List() noexcept { return list_; }
    bool SizingFinished() const noexcept { return !sizer_ || sizer_->Finished(); }

private:
    ProgramList list_;
    std::unique_ptr<TGetProgramSize> sizer_;
    bool building_ = false;
};

}  // namespace kestrel::inventory
