#pragma once
// Shared by the removal tests: items made by hand, file and registry snapshots
// to compare a round trip with, and the removal host as the console runs it.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/leftover.h"
#include "scan/removal.h"
#include "test_support.h"

namespace kestrel::test {

inline tAG_RegData* FileItem(TAIScanTask& task, const std::wstring& path, const std::wstring& kind = L"Accessorial Document") {
    auto* item = new tAG_RegData;
    item->AddEntry(nullptr, path, L"", false);
    item->Kind = kind;
    task.FileItems.push_back(item);
    return item;
}

inline tAG_RegData* RegistryItem(TAIScanTask& task, const std::wstring& kind, HKEY root, const std::wstring& path,
                                 const std::wstring& value = L"", bool isKey = true) {
    auto* item = new tAG_RegData;
    item->AddEntry(root, path, value, isKey);
    item->Kind = kind;
    task.RegistryItems.push_back(item);
    return item;
}

// Every file below a folder (and the folder's subfolders, marked "<dir>"), by path.
inline void SnapshotFiles(const std::wstring& folder, std::map<std::wstring, std::string>& out) {
    if (FileExists(folder)) {
        out[UpperAscii(folder)] = FileBytes(folder);
        return;
    }
    if (!DirectoryExists(folder)) return;
    out[UpperAscii(folder)] = "<dir>";
    std::vector<FolderEntry> entries;
    EnumerateFolder(folder, entries, EnumerateMode::All, true, nullptr);
    for (const auto& e : entries)
        out[UpperAscii(e.path)] = DirectoryExists(e.path) ? std::string("<dir>") : FileBytes(e.path);
}

// A key with its values and subkeys, or one value, as comparable text.
inline void SnapshotKey(HKEY root, const std::wstring& path, std::map<std::wstring, std::string>& out) {
    auto key = RegKey::Open(root, path, KEY_READ);
    if (!key) return;
    const std::wstring base = RootKeyName(root) + L"\\" + UpperAscii(path);
    out[base] = "<key>";
    for (const RegValue& v : key->Values())
        out[base + L"|" + UpperAscii(v.name)] = std::to_string(v.type) + ":" + std::string(v.data.begin(), v.data.end());
    for (const std::wstring& sub : key->SubkeyNames()) SnapshotKey(root, path + L"\\" + sub, out);
}

inline void SnapshotValue(HKEY root, const std::wstring& path, const std::wstring& name,
                          std::map<std::wstring, std::string>& out) {
    auto key = RegKey::Open(root, path, KEY_READ);
    if (!key) return;
    auto v = key->ReadValue(name);
    if (v) out[RootKeyName(root) + L"\\" + UpperAscii(path) + L"|" + UpperAscii(name)] =
               std::to_string(v->type) + ":" + std::string(v->data.begin(), v->data.end());
}

// What a scan found, as it is on disk and in the registry now.
inline std::map<std::wstring, std::string> Snapshot(const TAIScanTask& task) {
    std::map<std::wstring, std::string> out;
    for (const tAG_RegData* item : task.FileItems) SnapshotFiles(item->Paths[0], out);
    for (const tAG_RegData* item : task.RegistryItems)
        for (size_t i = 0; i < item->EntryCount(); ++i) {
            if (item->IsKey[i]) SnapshotKey(item->Roots[i], item->Paths[i], out);
            else SnapshotValue(item->Roots[i], item->Paths[i], item->ValueNames[i], out);
        }
    return out;
}

// The removal host of the console: files in use are noted, every other
// notification goes to RemoveWithBackup.
inline TScanCallback ConsoleHost(std::vector<std::wstring>* inUse = nullptr) {
    return [inUse](TBasicScanTask& base) {
        auto& task = static_cast<TAIScanTask&>(base);
        if (task.Interaction == kAIFilesInUse) {
            if (inUse) *inUse = SplitPathList(task.CurrentText);
        } else {
            RemoveWithBackup(task);
        }
        return true;
    };
}

inline std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

// The report lines that were kept, and the line of one path (null when none).
inline std::vector<RemovalItem> KeptItems(const TAIScanTask& task) {
    std::vector<RemovalItem> kept;
    for (const RemovalItem& item : task.Report.items)
        if (item.status == RemovalStatus::Kept) kept.push_back(item);
    return kept;
}

inline const RemovalItem* ReportOf(const TAIScanTask& task, const std::wstring& path,
                                   RemovalItemKind kind = RemovalItemKind::File) {
    for (const RemovalItem& item : task.Report.items)
        if (item.kind == kind && EqualsNoCase(item.path, path)) return &item;
    return nullptr;
}

inline std::string Describe(const TAIScanTask& task) {
    std::string text;
    for (const RemovalItem& item : task.Report.items) text += WideToUtf8(DescribeRemovalItem(item)) + "\n";
    return text;
}

}  // namespace kestrel::test
