// The corrected program list the windows show: icon files and install folders
// made usable, the size thread, and the refresh that keeps the two apart.
#include <cwctype>
#include <exception>

#include "core/helpers.h"
#include "inventory/inventory.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel::inventory {

namespace {

const std::wstring& EffectiveSystemDir(const std::wstring& given, std::wstring& storage) {
    if (!given.empty()) return given;
    InitPathTables();
    storage = SystemDir();
    return storage;
}

// The file an uninstall command starts, when FindCommandPath can anchor one.
std::wstring CommandFile(const std::wstring& command, bool allowSeveral) {
    std::wstring text = command;
    CommandPath found = FindCommandPath(text, allowSeveral);
    return found.Path(text);
}

// The uninstall command's file, located once per entry and shared by the icon and
// the folder corrections.
struct CommandFileCache {
    bool located = false;
    std::wstring file;
    const std::wstring& Get(const std::wstring& command) {
        if (!located) {
            file = CommandFile(command, true);
            located = true;
        }
        return file;
    }
};

// "X:\...\file", possibly in double quotes, possibly followed by ",N" (an icon
// index), without wildcards or variables: the file part, else "". When that file
// exists, FindCommandPath's walk over such a text ends at it too, so one existence
// test stands in for the walk's many; the walk only differs when a shorter prefix
// at a blank exists as a program ("C:\Program.exe"), which is never the icon the
// entry names.
std::wstring PlainIconPath(const std::wstring& text) {
    std::wstring path, suffix;
    if (!text.empty() && text[0] == L'"') {
        const size_t close = text.find(L'"', 1);
        if (close == std::wstring::npos) return {};
        path = text.substr(1, close - 1);
        suffix = text.substr(close + 1);
    } else {
        const size_t comma = text.rfind(L',');
        path = text.substr(0, comma);
        if (comma != std::wstring::npos) suffix = text.substr(comma);
    }
    if (!suffix.empty()) {
        size_t i = 1;
        if (suffix[0] != L',') return {};
        if (i < suffix.size() && suffix[i] == L'-') ++i;
        if (i == suffix.size()) return {};
        for (; i < suffix.size(); ++i)
            if (suffix[i] < L'0' || suffix[i] > L'9') return {};
    }
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\' || !iswalpha(path[0])) return {};
    if (path.find_first_of(L"\"*?<>|%,/") != std::wstring::npos) return {};
    if (path.find(L':', 2) != std::wstring::npos) return {};
    return path;
}

// True when `folder` is one of the folders an existing file lies in: then it
// exists too, and the file system need not be asked again.
bool HoldsKnownFile(const std::wstring& folder, const std::wstring& knownFile) {
    if (folder.size() < 3 || knownFile.empty() || folder.find(L'/') != std::wstring::npos) return false;
    const std::wstring prefix = IncludeTrailingBackslash(folder);
    return knownFile.size() > prefix.size() && StartsWithNoCase(knownFile, prefix);
}

std::wstring Resolve(ResolveMode mode, const std::wstring& path, const std::wstring& command,
                     const std::wstring& systemDir, CommandFileCache& commandFile,
                     const std::wstring& knownFile = {}) {
    if (mode == ResolveMode::Folder) {
        if (!path.empty() && (HoldsKnownFile(path, knownFile) || DirectoryExists(path))) return path;
        const std::wstring& file = commandFile.Get(command);
        if (!file.empty() && FileExists(file)) return IncludeTrailingBackslash(ExtractFileDir(file));
        return {};
    }

    std::wstring result = path;
    const std::wstring plain = PlainIconPath(path);
    if (!plain.empty() && FileExists(plain)) return plain;
    const std::wstring own = CommandFile(path, false);
    if (!own.empty() && FileExists(own)) return own;
    const std::wstring& file = commandFile.Get(command);
    if (!file.empty() && FileExists(file)) {
        result = file;
    } else {
        std::wstring storage;
        const std::wstring& sys = EffectiveSystemDir(systemDir, storage);
        const std::wstring upper = UpperAscii(command);
        if (upper.find(L"RUNDLL32") != std::wstring::npos)
            result = sys + L"\\rundll32.exe";
        else if (upper.find(L".DLL") != std::wstring::npos)
            result = sys + L"\\shell32.dll";
        else if (upper.find(L"MSIEXEC.EXE") != std::wstring::npos)
            result = sys + L"\\MsiExec.exe";
    }
    if (result.empty() || !FileExists(result)) result = L"MsiExec.exe";
    return result;
}

}  // namespace

std::wstring ResolveProgramFile(ResolveMode mode, const std::wstring& path, const std::wstring& uninstallCommand,
                                const std::wstring& systemDir) {
    CommandFileCache cache;
    return Resolve(mode, path, uninstallCommand, systemDir, cache);
}

void BuildProgramList(ProgramList& list, const InventorySources& sources, const std::function<void()>& pump) {
    InitPathTables();
    std::wstring storage;
    const std::wstring& systemDir = EffectiveSystemDir(sources.SystemDir, storage);

    ProgramList working;
    GetInstalledPrograms(working, false, sources);
    for (const auto& entry : working) {
        if (pump) pump();
        tAG_UnInstData& record = *entry.Record;
        CommandFileCache commandFile;
        record.IconIndex = -1;
        record.IconFile = Resolve(ResolveMode::Icon, record.IconFile, record.UninstallString, systemDir, commandFile);
        // The icon, unless it fell back to the bare name, is a file known to exist.
        const std::wstring& knownFile = record.IconFile.find(L":\\") != std::wstring::npos ? record.IconFile : L"";
        record.InstallLocation = Resolve(ResolveMode::Folder, record.InstallLocation, record.UninstallString,
                                         systemDir, commandFile, knownFile);
        list.Add(entry.Key, entry.Record);
    }
}

// ---------------------------------------------------------------- size thread

TGetProgramSize::TGetProgramSize(const ProgramList& list) {
    records_.reserve(list.Count());
    for (const auto& entry : list) records_.push_back(entry.Record);
    thread_ = std::thread([this] { Body(); });
}

TGetProgramSize::~TGetProgramSize() {
    Stop();
    Join();
}

void TGetProgramSize::Join() {
    if (thread_.joinable()) thread_.join();
}

void TGetProgramSize::Body() {
    try {
        for (const auto& record : records_) {
            if (stop_.load()) break;
            try {
                const std::wstring folder = record->InstallLocation;
                const uint64_t bytes = folder.empty() ? 0 : FolderSize(folder, &stop_, true);
                if (!stop_.load()) record->Size = static_cast<int64_t>(bytes);
            } catch (const std::exception&) {
                // One folder that fails to measure skips only its own entry.
            }
            ::Sleep(1);
        }
    } catch (...) {
    }
    records_.clear();
    finished_.store(true);
}

// ---------------------------------------------------------------- refresh

void ProgramInventory::StopSizing() {
    if (!sizer_) return;
    sizer_->Stop();
    sizer_->Join();
    sizer_.reset();
}

bool ProgramInventory::Refresh(const InventorySources& sources, bool hideUpdates, bool hideBadItems,
                               const std::function<void()>& pump) {
    if (building_) return false;
    building_ = true;
    StopSizing();
    list_.Clear();
    try {
        BuildProgramList(list_, sources, pump);
        HideEntries(list_, hideUpdates, hideBadItems);
    } catch (...) {
        building_ = false;
        throw;
    }
    building_ = false;
    sizer_ = std::make_unique<TGetProgramSize>(list_);
    return true;
}

}  // namespace kestrel::inventory
