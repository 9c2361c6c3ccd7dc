// Removal with backup: TAIScanTask::Delete (registry export and deletion,
// services, the hand-over of every file) and the host's RemoveWithBackup.
#include "scan/removal.h"

#include <algorithm>
#include <unordered_set>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "scan/regfile.h"
#include "scan/restore_infolist.h"

namespace kestrel {

namespace {

struct RegistryEntry {
    HKEY root;
    std::wstring path;
    std::wstring valueName;
    bool wholeKey;
};

std::wstring LastComponent(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A zero-separated list ending with two zeros.
std::wstring JoinWithZeros(const std::vector<std::wstring>& parts) {
    std::wstring text;
    for (const auto& part : parts) {
        text += part;
        text.push_back(L'\0');
    }
    text.push_back(L'\0');
    return text;
}

bool DeleteRegistryEntry(const RegistryEntry& e) {
    if (e.wholeKey) return RegDeleteKeyTree(e.root, e.path.substr(0, 1024));
    auto key = RegKey::Open(e.root, e.path, KEY_SET_VALUE);
    return key && key->DeleteValue(e.valueName) == ERROR_SUCCESS;
}

}  // namespace

RemovalNotice SplitRemovalNotice(const wchar_t* text) {
    RemovalNotice notice;
    if (!text) return notice;
    notice.path = text;
    text += notice.path.size() + 1;
    notice.archive = text;
    text += notice.archive.size() + 1;
    notice.moveTarget = text;
    return notice;
}

std::vector<std::wstring> SplitPathList(const wchar_t* text) {
    std::vector<std::wstring> paths;
    while (text && *text) {
        paths.emplace_back(text);
        text += paths.back().size() + 1;
    }
    return paths;
}

void TAIScanTask::Delete(TScanCallback callback, int groupIndex) {
    TBasicScanTask::Delete(std::move(callback), groupIndex);
    Interaction = kAIRemoveItem;
    DeleteDone = 0;
    DeleteTotal = static_cast<int32_t>(RegistryItems.size() + FileItems.size());
    KeptFiles.clear();
    FilesInUse.clear();
    RegistryExportFailed = false;
    BackupFolderFailed = false;
    BackupBase.clear();
    if (DeleteTotal == 0) {
        EndTask(nullptr);
        return;
    }

    // Files in use are announced; the removal goes on either way.
    for (const tAG_RegData* item : FileItems)
        for (const std::wstring& path : item->Paths)
            if (IsFileLocked(path)) FilesInUse.push_back(path);
    if (!FilesInUse.empty()) {
        const std::wstring list = JoinWithZeros(FilesInUse);
        Interaction = kAIFilesInUse;
        ScanInterActRouter(list.c_str(), true);
        Interaction = kAIRemoveItem;
    }

    // Registry entries, in order, and the services among them.
    std::vector<RegistryEntry> entries;
    std::vector<RegExportEntry> exportList;
    std::vector<std::wstring> services;
    for (const tAG_RegData* item : RegistryItems) {
        for (size_t i = 0; i < item->EntryCount(); ++i) {
            const HKEY root = item->Roots[i];
            const std::wstring& path = item->Paths[i];
            if (item->Kind == L"Service / Driver" && RegKeyExists(root, path)) services.push_back(LastComponent(path));
            const bool wholeKey = item->IsKey[i];
            entries.push_back({root, path, item->ValueNames[i], wholeKey});
            const std::wstring keyText = RootKeyName(root) + L"\\" + path;
            exportList.push_back(wholeKey ? RegExportEntry::WholeKey(keyText)
                                          : RegExportEntry::OneValue(keyText, item->ValueNames[i]));
        }
    }

    const bool folderMode = BackupFiles && !ZipFiles;
    if ((BackupRegistry || BackupFiles) && !CreateFolderTree(ExcludeTrailingBackslash(BackupDir))) {
        BackupFolderFailed = true;
        EndTask(nullptr);
        return;
    }
    // A separator in the name would put the set outside the backup folder.
    std::wstring nameInSet = ProgramName;
    std::replace_if(nameInSet.begin(), nameInSet.end(), [](wchar_t c) { return c == L'\\' || c == L'/'; }, L'_');
    const std::wstring setName = nameInSet + L" (" + FileStampNow() + L")";
    const std::wstring setPath = folderMode ? setName + L"\\" + setName : setName;
    const std::wstring setFolder = BackupDir + setName + L"\\";
    if (folderMode && !CreateFolderTree(BackupDir + setName)) {
        BackupFolderFailed = true;
        EndTask(nullptr);
        return;
    }
    BackupBase = BackupDir + setPath;
    // Services are stopped once the removal is sure to go ahead: one that ends
    // for want of a backup folder leaves them running.
    for (const std::wstring& name : services) StopServiceByName(name);

    // No registry entry goes without its backup: a failed export keeps them all
    // (and the services they describe).
    bool deleteRegistry = true;
    if (BackupRegistry && !exportList.empty() && !ExportRegistry(BackupBase + L".Reg", exportList)) {
        RegistryExportFailed = true;
        deleteRegistry = false;
    }
    for (const RegistryEntry& e : entries) {
        if (deleteRegistry) DeleteRegistryEntry(e);
        ++DeleteDone;
    }
    if (deleteRegistry)
        for (const std::wstring& name : services) RemoveService(name);

    // Stored names already taken in the set (a list being appended to), so that
    // two lines never name one stored item even when a move failed.
    const std::wstring infoPath = BackupBase + L".Info";
    std::unordered_set<std::wstring> usedNames;
    if (folderMode) {
        std::vector<std::wstring> lines;
        if (ReadInfoList(infoPath, lines)) {
            for (const std::wstring& line : lines) {
                InfoLine parsed;
                if (ParseInfoLine(line, parsed)) usedNames.insert(UpperAscii(parsed.storedName));
            }
        }
    }
    const std::wstring archive = BackupBase + L".zip";

    bool cancelled = false;
    for (size_t n = 0; n < FileItems.size() && !cancelled; ++n) {
        const tAG_RegData* item = FileItems[n];
        for (const std::wstring& path : item->Paths) {
            ++DeleteDone;
            std::wstring stored = ExtractFileName(path);
            if (folderMode) {
                const std::wstring base = stored;
                for (unsigned long k = 1; PathExists(setFolder + stored) || usedNames.count(UpperAscii(stored)); ++k)
                    stored = base + L"_" + std::to_wstring(k);
            }
            const std::wstring moveTarget = (folderMode ? setFolder : BackupDir) + stored;
            bool handOver = true;
            if (folderMode && PathExists(path)) {
                // The line is on disk before the item moves: a removal that dies
                // halfway still leaves a list of everything it moved.
                usedNames.insert(UpperAscii(stored));
                if (!AppendInfoListLine(infoPath, stored, path)) {
                    KeptFiles.push_back({path, true});
                    handOver = false;
                }
            }
            const std::wstring notice = JoinWithZeros({path, archive, moveTarget});
            if (!handOver) {
                // Still reported (progress), but as nothing to remove.
                const std::wstring skipped = JoinWithZeros({std::wstring(), archive, moveTarget});
                if (ScanInterActRouter(skipped.c_str(), false)) cancelled = true;
            } else if (ScanInterActRouter(notice.c_str(), false)) {
                cancelled = true;
            }
            if (cancelled) break;
        }
    }

    // Folders of the list come before their contents, so at their turn they
    // were not empty yet: remove those that are empty now, deepest first.
    for (size_t n = FileItems.size(); n-- > 0;) {
        const std::wstring& path = FileItems[n]->Paths.front();
        if (DirectoryExists(path)) ::RemoveDirectoryW(path.c_str());
    }
    EndTask(nullptr);
}

RemoveOutcome RemoveWithBackup(TAIScanTask& task) {
    const RemovalNotice notice = SplitRemovalNotice(task.CurrentText);
    const std::wstring& path = notice.path;
    if (path.empty() || !PathExists(path)) return RemoveOutcome::Gone;
    const bool isFolder = DirectoryExists(path);

    if (task.BackupFiles) {
        bool backedUp = false;
        if (task.ZipFiles) {
            backedUp = AddFileToZip(path, notice.archive);
        } else if (::MoveFileExW(path.c_str(), notice.moveTarget.c_str(), 0)) {
            return RemoveOutcome::Removed;
        } else if (!isFolder) {
            // Another volume: copy, never over an existing file.
            backedUp = ::CopyFileW(path.c_str(), notice.moveTarget.c_str(), TRUE) != FALSE;
        }
        if (isFolder) {
            // A folder's files are backed up one by one at their own turns; the
            // folder itself goes once it is empty.
            ::RemoveDirectoryW(path.c_str());
            return PathExists(path) ? RemoveOutcome::FolderDeferred : RemoveOutcome::Removed;
        }
        if (!backedUp) {
            task.KeptFiles.push_back({path, true});
            return RemoveOutcome::BackupFailed;
        }
    }
    if (isFolder) {
        ::RemoveDirectoryW(path.c_str());
        return PathExists(path) ? RemoveOutcome::FolderDeferred : RemoveOutcome::Removed;
    }
    ::DeleteFileW(path.c_str());
    if (PathExists(path)) {
        task.KeptFiles.push_back({path, false});
        return RemoveOutcome::DeleteFailed;
    }
    return RemoveOutcome::Removed;
}

std::wstring BackupRecordFolderFor(const std::wstring& backupDir) {
    const std::wstring sets = ExcludeTrailingBackslash(backupDir);
    // The product's layout keeps the record beside the sets folder; any other
    // backup folder keeps it inside, never at a drive root.
    if (EqualsNoCase(ExtractFileName(sets), L"Zedur Edad"))
        return IncludeTrailingBackslash(ExtractFileDir(sets)) + L"FileDelBk\\";
    return IncludeTrailingBackslash(sets) + L"FileDelBk\\";
}

bool WriteBackupRecord(const std::wstring& recordFolder, const std::wstring& backupBase) {
    if (backupBase.empty() || !CreateFolderTree(ExcludeTrailingBackslash(recordFolder))) return false;
    const std::wstring file = IncludeTrailingBackslash(recordFolder) + L"BackupRecord.ini";
    if (!PathExists(file)) {
        // A UTF-16 file from the start: the profile calls then keep every character.
        static const unsigned char bom[] = {0xFF, 0xFE};
        if (!WriteFileBytes(file, bom, sizeof bom)) return false;
    }
    return ::WritePrivateProfileStringW(L"Smart Deleted File", (backupBase + L".Info").c_str(), L"1", file.c_str()) !=
           FALSE;
}

}  // namespace kestrel
