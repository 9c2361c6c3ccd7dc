#include "scan/restore.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "scan/regfile.h"

namespace kestrel {

namespace {

int Percent(double part, double whole) {
    return whole <= 0 ? 0 : static_cast<int>(std::lround(part / whole * 100.0));
}

bool Stopped(const RestoreCallbacks& cb) { return cb.stop && cb.stop->load(); }

void Progress(const RestoreCallbacks& cb, int percent, const std::wstring& text) {
    if (cb.progress) cb.progress(percent, text);
}

void Pump(const RestoreCallbacks& cb) {
    if (cb.pump) cb.pump();
}

ReplaceAnswer Ask(const RestoreCallbacks& cb, const std::wstring& restorePath, const std::wstring& storedPath,
                  uint64_t storedSize) {
    if (!cb.askReplace) return ReplaceAnswer::No;
    ReplaceQuestion q{restorePath, storedPath, BuildReplaceQuestion(restorePath, storedPath, storedSize)};
    return cb.askReplace(q);
}

// Removes a file or a whole folder tree; true when nothing is left at path.
bool RemovePath(const std::wstring& path) {
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return true;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) ::RemoveDirectoryW(path.c_str());
        else ::DeleteFileW(path.c_str());
        return !PathExists(path);
    }
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &fd));
    if (find) {
        do {
            std::wstring name = fd.cFileName;
            if (name != L"." && name != L"..") RemovePath(path + L"\\" + name);
        } while (::FindNextFileW(find.get(), &fd));
    }
    find.reset();
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::RemoveDirectoryW(path.c_str());
    return !PathExists(path);
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    if (!DirectoryExists(from)) return ::CopyFileW(from.c_str(), to.c_str(), TRUE) != 0;
    if (!CreateFolderTree(to)) return false;
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((from + L"\\*").c_str(), &fd));
    bool ok = true;
    if (find) {
        do {
            std::wstring name = fd.cFileName;
            if (name != L"." && name != L"..") ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
        } while (::FindNextFileW(find.get(), &fd));
    }
    return ok;
}

// Moves a backed-up item to its old place. What is there now is set aside
// first and put back when the move fails, so a failed replace loses nothing.
bool MoveBack(const std::wstring& stored, const std::wstring& target, bool replace) {
    std::wstring parent = ExtractFileDir(target);
    if (!parent.empty()) CreateFolderTree(parent);
    std::wstring aside;
    if (replace && PathExists(target)) {
        aside = target + L".kestrel-old";
        for (int n = 1; PathExists(aside); ++n) aside = target + L".kestrel-old" + std::to_wstring(n);
        if (!::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
            // Cannot be set aside (in use, another volume...): remove it as the
            // Restore Center always did.
            aside.clear();
            if (!RemovePath(target)) return false;
        }
    }
    bool moved = ::MoveFileExW(stored.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED) != 0;
    if (!moved && DirectoryExists(stored)) {
        // Folders do not move across volumes: copy, then drop the set's copy.
        moved = CopyTree(stored, target);
        if (moved) RemovePath(stored);
        else RemovePath(target);
    }
    if (!aside.empty()) {
        if (moved) RemovePath(aside);
        else ::MoveFileExW(aside.c_str(), target.c_str(), 0);
    }
    return moved && PathExists(target);
}

bool IsPlainName(const std::wstring& name) {
    return name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." && name != L"..";
}

std::wstring WithoutExtension(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// The registration file of a set is imported first and deleted later, unless
// the import was stopped or could not write everything (then it stays for
// another try).
void ImportSetRegistry(const std::wstring& regFile, const RestoreCallbacks& cb, RestoreOutcome& out) {
    RegImportResult r = ImportRegistryFile(regFile, cb.stop, cb.pump);
    if (!r.fileFound) return;
    out.registryImported = true;
    out.registryFailures = r.writeFailures;
}

void DeleteSetRegistry(const std::wstring& regFile, const RestoreCallbacks& cb, const RestoreOutcome& out) {
    if (!Stopped(cb) && out.registryFailures == 0) ::DeleteFileW(regFile.c_str());
}

}  // namespace

std::wstring DefaultBackupSetFolder() { return ExeDirectory() + L"BackUpDir\\Zedur Edad\\"; }

std::vector<BackupSetRow> BuildBackupSetList(const std::wstring& backupFolder) {
    std::vector<BackupSetRow> rows;
    const std::wstring folder = IncludeTrailingBackslash(backupFolder);
    struct Name {
        std::wstring name;
        bool isFolder;
    };
    std::vector<Name> names;
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((folder + L"*").c_str(), &fd));
    if (!find) return rows;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        names.push_back({n, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find.get(), &fd));
    find.reset();
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return UpperAscii(a.name) < UpperAscii(b.name); });

    std::unordered_set<std::wstring> takenOut;   // partners already shown in a row (upper-cased)
    for (size_t i = names.size(); i-- > 0;) {
        const Name& n = names[i];
        if (takenOut.count(UpperAscii(n.name))) continue;
        if (n.isFolder) {
            if (FileExists(folder + n.name + L"\\" + n.name + L".Info"))
                rows.push_back({folder + n.name + L"\\", n.name, true});
            continue;
        }
        std::wstring ext = ExtractFileExt(n.name);
        bool zip = EqualsNoCase(ext, L".zip"), reg = EqualsNoCase(ext, L".reg");
        if (!zip && !reg) continue;
        rows.push_back({folder, n.name, false});
        takenOut.insert(UpperAscii(WithoutExtension(n.name) + (zip ? L".Reg" : L".Zip")));
    }
    return rows;
}

std::wstring ProgramNameOfSet(const std::wstring& rowName) {
    std::wstring name = rowName;
    // Only a file set's name has an extension; a folder set's name may hold dots
    // of its own ("App 2.5 (...)").
    std::wstring ext = ExtractFileExt(name);
    if (EqualsNoCase(ext, L".zip") || EqualsNoCase(ext, L".reg")) name = WithoutExtension(name);
    size_t paren = name.rfind(L'(');
    if (paren != std::wstring::npos) name = name.substr(0, paren);
    while (!name.empty() && static_cast<unsigned>(name.back()) <= 0x20) name.pop_back();
    return name;
}

std::wstring BuildReplaceQuestion(const std::wstring& restorePath, const std::wstring& storedPath, uint64_t storedSize) {
    auto quoted = [](const std::wstring& s) { return L"\"" + s + L"\""; };
    return L"The destination folder already contains a file(folder) named " + quoted(ExtractFileName(restorePath)) +
           L"." + L"\r\r\r" + L"would you like to replace the existing file(folder): " + quoted(restorePath) + L"\r" +
           L"Size: " + FormatSize(static_cast<double>(FileSizeOf(restorePath))) + L"\r\r" + L"with this one?" +
           L"\r\r" + quoted(storedPath) + L"\r" + L"Size: " + FormatSize(static_cast<double>(storedSize)) + L"\r";
}

RestoreOutcome RestoreInfoList(const std::wstring& infoPath, const RestoreCallbacks& cb) {
    RestoreOutcome out;
    if (!FileExists(infoPath)) {
        out.error = L"the list " + infoPath + L" does not exist";
        return out;
    }
    std::vector<std::wstring> lines;
    if (!ReadInfoList(infoPath, lines)) {
        out.error = L"the list " + infoPath + L" cannot be read";
        return out;
    }
    const std::wstring setFolder = IncludeTrailingBackslash(ExtractFileDir(infoPath));
    const size_t count = lines.size();
    bool replaceAll = false;
    for (size_t i = count; i-- > 0;) {
        try {
            Progress(cb, Percent(static_cast<double>(i + 1), static_cast<double>(count)), L"Restoring: " + lines[i]);
            InfoLine parsed;
            // A stored name is a plain name inside the set folder; anything else
            // in a list is not ours to move.
            if (!ParseInfoLine(lines[i], parsed) || !IsPlainName(parsed.storedName)) {
                lines.erase(lines.begin() + static_cast<long>(i));
                ++out.dropped;
                continue;
            }
            const std::wstring stored = setFolder + parsed.storedName;
            if (!PathExists(stored)) {
                lines.erase(lines.begin() + static_cast<long>(i));
                ++out.dropped;
                continue;
            }
            bool exists = PathExists(parsed.restorePath);
            if (exists && !replaceAll) {
                switch (Ask(cb, parsed.restorePath, stored, FileSizeOf(stored))) {
                    case ReplaceAnswer::Cancel:
                        out.cancelled = true;
                        return out;   // the list stays as it was
                    case ReplaceAnswer::No:
                        ++out.declined;
                        goto next;
                    case ReplaceAnswer::YesToAll:
                        replaceAll = true;
                        break;
                    case ReplaceAnswer::Yes:
                        break;
                }
            }
            if (MoveBack(stored, parsed.restorePath, exists)) {
                lines.erase(lines.begin() + static_cast<long>(i));
                ++out.restored;
            } else {
                ++out.failed;
            }
        } catch (...) {
            ++out.failed;
        }
    next:
        if (Stopped(cb)) {
            out.stopped = true;
            return out;
        }
        Pump(cb);
    }
    if (!lines.empty()) WriteInfoList(infoPath, lines);
    else ::DeleteFileW(infoPath.c_str());
    return out;
}

RestoreOutcome RestoreBackupSet(const BackupSetRow& row, const RestoreCallbacks& cb) {
    RestoreOutcome out;
    const std::wstring p = IncludeTrailingBackslash(row.path);
    if (row.folderSet) {
        out = RestoreInfoList(p + row.name + L".Info", cb);
        // The import clears the stop flag: a Cancel during the files does not
        // keep the registry data from coming back.
        ImportSetRegistry(p + row.name + L".Reg", cb, out);
        DeleteSetRegistry(p + row.name + L".Reg", cb, out);
        ::RemoveDirectoryW(ExcludeTrailingBackslash(p).c_str());
        out.setRemoved = !PathExists(ExcludeTrailingBackslash(p));
        return out;
    }
    const std::wstring base = WithoutExtension(row.name);
    const std::wstring regFile = p + base + L".Reg", archive = p + base + L".Zip";
    ImportSetRegistry(regFile, cb, out);
    if (FileExists(archive)) {
        ZipReader reader;
        if (ZipResult opened = reader.Open(archive); !opened) {
            out.error = L"the archive " + archive + L" cannot be read: " + opened.error;
            return out;
        }
        const auto& entries = reader.Entries();
        bool replaceAll = false;
        for (size_t i = 0; i < entries.size() && !Stopped(cb) && !out.cancelled; ++i) {
            const ZipEntryInfo& e = entries[i];
            Pump(cb);
            Progress(cb, Percent(static_cast<double>(i), static_cast<double>(entries.size())), L"Restoring: " + e.name);
            std::wstring target = BackupEntryTarget(e.name);
            if (target.empty()) {
                ++out.failed;
                continue;
            }
            bool overwrite = false;
            if (!e.isFolder && PathExists(target) && !replaceAll) {
                switch (Ask(cb, target, archive + L"\\" + e.name, e.size)) {
                    case ReplaceAnswer::Cancel:
                        out.cancelled = true;
                        continue;
                    case ReplaceAnswer::No:
                        ++out.declined;
                        continue;
                    case ReplaceAnswer::YesToAll:
                        replaceAll = true;
                        break;
                    case ReplaceAnswer::Yes:
                        break;
                }
            }
            overwrite = true;
            if (reader.ExtractTo(e, target, overwrite)) ++out.restored;
            else ++out.failed;
        }
        out.stopped = Stopped(cb);
        reader = ZipReader();
        // The archive goes only when every entry is back: a failed or declined
        // entry keeps the set listed so it can be restored again.
        if (!out.stopped && !out.cancelled && out.failed == 0 && out.declined == 0) ::DeleteFileW(archive.c_str());
    }
    DeleteSetRegistry(regFile, cb, out);
    out.setRemoved = !FileExists(regFile) && !FileExists(archive);
    return out;
}

bool RemoveBackupSet(const BackupSetRow& row) {
    const std::wstring p = IncludeTrailingBackslash(row.path);
    if (row.folderSet) return RemovePath(ExcludeTrailingBackslash(p));
    const std::wstring base = WithoutExtension(row.name);
    bool zip = RemovePath(p + base + L".ZIP");
    bool reg = RemovePath(p + base + L".REG");
    return zip && reg;
}

}  // namespace kestrel
