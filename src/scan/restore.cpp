#include "scan/restore.h"

#include <windows.h>
#include <taskschd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "core/path_policy.h"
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

bool IsEmptyFolder(const std::wstring& path) {
    if (!DirectoryExists(path)) return false;
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((path + L"\\*").c_str(), &fd));
    if (!find) return true;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") return false;
    } while (::FindNextFileW(find.get(), &fd));
    return true;
}

std::wstring UniqueBeside(const std::wstring& target, const wchar_t* tag) {
    std::wstring name = target + L".kestrel-" + tag;
    for (int n = 1; PathExists(name); ++n) name = target + L".kestrel-" + tag + std::to_wstring(n);
    return name;
}

std::wstring WithError(const std::wstring& what, DWORD error) { return what + L" (error " + std::to_wstring(error) + L")"; }

// Moves an item; a folder that will not move (another volume) is copied
// instead, and copied says so (the source is then still there).
bool MoveOrCopy(const std::wstring& from, const std::wstring& to, bool& copied, DWORD& error) {
    copied = false;
    bool folder = DirectoryExists(from);
    if (::MoveFileExW(from.c_str(), to.c_str(), folder ? 0 : MOVEFILE_COPY_ALLOWED)) return true;
    error = ::GetLastError();
    if (folder && CopyTree(from, to)) {
        copied = true;
        return true;
    }
    if (folder) RemovePath(to);
    return false;
}

// An empty folder in the set whose place holds a folder again is merged: the
// removal keeps empty stand-ins for folders it could not move whole, and their
// content, restored before them, has recreated the folder already.
bool MergesIntoExistingFolder(const std::wstring& stored, const std::wstring& target) {
    return IsEmptyFolder(stored) && DirectoryExists(target);
}

// Puts a backed-up item back at its old place. Nothing that is there is
// deleted before the stored item sits beside it under a temporary name; then
// the two are swapped, and any failure puts everything back as it was.
// Returns why it did not come back, empty on success.
std::wstring MoveBack(const std::wstring& stored, const std::wstring& target, bool replace, bool storedIsFolder) {
    if (storedIsFolder && MergesIntoExistingFolder(stored, target)) {
        ::RemoveDirectoryW(stored.c_str());
        return {};
    }
    if (!replace && !storedIsFolder) {
        // The common case, one call: a move never replaces, so a file that is
        // there again makes it fail and nothing is lost; a missing folder is
        // made and the move tried again.
        if (::MoveFileExW(stored.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) return {};
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return L"it exists again";
        if (error == ERROR_PATH_NOT_FOUND) {
            const std::wstring folder = ExtractFileDir(target);
            if (folder.empty() || !CreateFolderTree(folder)) return WithError(L"its folder cannot be created", ::GetLastError());
            if (::MoveFileExW(stored.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) return {};
        }
        // Anything else takes the careful way below.
    }
    std::wstring parent = ExtractFileDir(target);
    if (!parent.empty() && !CreateFolderTree(parent)) return WithError(L"its folder cannot be created", ::GetLastError());
    bool copied = false;
    DWORD error = 0;
    if (!PathExists(target)) {
        if (!MoveOrCopy(stored, target, copied, error)) return WithError(L"it cannot be moved back", error);
        if (copied) RemovePath(stored);
        return {};
    }
    if (!replace) return L"it exists again";
    const std::wstring temp = UniqueBeside(target, L"new");
    if (!MoveOrCopy(stored, temp, copied, error)) return WithError(L"it cannot be moved beside its place", error);
    auto undoTemp = [&] {
        if (copied) RemovePath(temp);
        else ::MoveFileExW(temp.c_str(), stored.c_str(), DirectoryExists(temp) ? 0 : MOVEFILE_COPY_ALLOWED);
    };
    const std::wstring aside = UniqueBeside(target, L"old");
    if (!::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
        error = ::GetLastError();
        undoTemp();
        return WithError(L"what is there now cannot be set aside", error);
    }
    if (!::MoveFileExW(temp.c_str(), target.c_str(), 0)) {
        error = ::GetLastError();
        ::MoveFileExW(aside.c_str(), target.c_str(), 0);
        undoTemp();
        return WithError(L"it cannot take the place of what is there", error);
    }
    RemovePath(aside);
    if (copied) RemovePath(stored);
    return {};
}

// Asks the replace questions of one restore and remembers "Yes to All".
class Decider {
public:
    explicit Decider(const RestoreCallbacks& cb) : cb_(cb) {}

    ReplaceAnswer File(const std::wstring& restorePath, const std::wstring& storedPath, uint64_t storedSize) {
        if (replaceAll_) return ReplaceAnswer::Yes;
        if (!cb_.askReplace) return ReplaceAnswer::No;
        return Remember(cb_.askReplace({restorePath, storedPath, BuildReplaceQuestion(restorePath, storedPath, storedSize)}));
    }

    ReplaceAnswer Registry(const RegistryReplaceQuestion& q) {
        if (replaceAll_) return ReplaceAnswer::Yes;
        if (cb_.askRegistryReplace) return Remember(cb_.askRegistryReplace(q));
        if (!cb_.askReplace) return ReplaceAnswer::No;
        const std::wstring path = q.key + L"\\" + q.valueName;
        std::wstring text = L"The registry value \"" + path + L"\" exists again with other data.\r\r" + L"Now:\r" +
                            q.current + L"\r\rIn the backup \"" + q.regFile + L"\":\r" + q.stored + L"\r\r" +
                            L"Replace it with the backed-up data?";
        return Remember(cb_.askReplace({path, q.regFile, std::move(text)}));
    }

private:
    ReplaceAnswer Remember(ReplaceAnswer a) {
        if (a == ReplaceAnswer::YesToAll) {
            replaceAll_ = true;
            return ReplaceAnswer::Yes;
        }
        return a;
    }
    const RestoreCallbacks& cb_;
    bool replaceAll_ = false;
};

void Note(RestoreOutcome& out, std::wstring target, std::wstring stored, RestoreItemState state, std::wstring reason) {
    switch (state) {
        case RestoreItemState::Missing: ++out.missing; break;
        case RestoreItemState::Failed: ++out.failed; break;
        case RestoreItemState::Declined: ++out.declined; break;
    }
    out.notRestored.push_back({std::move(target), std::move(stored), state, std::move(reason)});
}

std::wstring RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return L"HKEY_USERS";
    return L"HKEY_CURRENT_CONFIG";
}

std::wstring ValueKey(HKEY root, const std::wstring& path, const std::wstring& name) {
    return RootName(root) + L"\\" + UpperAscii(path) + L'\0' + UpperAscii(name);
}

// The registry part of a restore: the file is read without writing first, its
// values compared with the registry, and the questions asked; the import
// comes later and leaves the values kept by an answer alone.
struct RegistryPlan {
    std::wstring file;
    bool present = false;
    RegImportResult parsed;
    std::unordered_set<std::wstring> keep;   // ValueKey of values that stay as they are
    std::vector<RestoreItem> declined;
};

// False when a question was answered with Cancel.
bool PlanRegistry(const std::wstring& regFile, Decider& decider, RegistryPlan& plan) {
    plan.file = regFile;
    std::vector<RegFileValue> values;
    plan.parsed = ReadRegistryFile(regFile, values);
    plan.present = plan.parsed.fileFound;
    for (const auto& v : values) {
        UniqueHandle<RegKeyTraits> key;
        if (::RegOpenKeyExW(v.root, v.keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) continue;
        DWORD type = 0, size = 0;
        if (::RegQueryValueExW(key.get(), v.name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
        std::vector<BYTE> data(size + 2);
        if (::RegQueryValueExW(key.get(), v.name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
        data.resize(size);
        if (type == v.type && data == v.data) continue;   // already as the backup has it
        const std::wstring keyText = RootName(v.root) + L"\\" + v.keyPath;
        RegistryReplaceQuestion q{keyText, v.name, FormatRegValue(v.name, type, data.data(), data.size()),
                                  FormatRegValue(v.name, v.type, v.data.data(), v.data.size()), regFile};
        switch (decider.Registry(q)) {
            case ReplaceAnswer::Cancel:
                return false;
            case ReplaceAnswer::No:
                if (plan.keep.insert(ValueKey(v.root, v.keyPath, v.name)).second)
                    plan.declined.push_back({keyText + L"\\" + v.name, regFile, RestoreItemState::Declined,
                                             L"exists again with other data"});
                break;
            default:
                break;
        }
    }
    return true;
}

// Imports the file as planned. True when the file may go: everything in it is
// in the registry and nothing was kept back by an answer.
bool ImportRegistry(const RegistryPlan& plan, const RestoreCallbacks& cb, RestoreOutcome& out) {
    if (!plan.present) return true;
    RegImportResult r;
    if (!plan.parsed.readError) {
        r = ImportRegistryFile(plan.file, cb.stop, cb.pump, [&plan](const RegFileValue& v) {
            return !plan.keep.count(ValueKey(v.root, v.keyPath, v.name));
        });
    } else {
        r = plan.parsed;
    }
    for (const auto& d : plan.declined) Note(out, d.target, d.stored, d.state, d.reason);
    if (r.readError) Note(out, plan.file, plan.file, RestoreItemState::Failed, L"the registration file cannot be read");
    if (r.malformedLines)
        Note(out, plan.file, plan.file, RestoreItemState::Failed,
             L"the registration file is damaged: " + std::to_wstring(r.malformedLines) + L" lines could not be read");
    if (r.writeFailures)
        Note(out, plan.file, plan.file, RestoreItemState::Failed,
             std::to_wstring(r.writeFailures) + L" keys or values could not be written");
    if (r.stopped) out.stopped = true;
    out.registryImported = r.Complete();
    return r.Complete() && plan.declined.empty();
}

bool IsPlainName(const std::wstring& name) {
    return name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." && name != L"..";
}

std::wstring WithoutExtension(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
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

namespace {

// One line of a list, decided before anything moves.
struct ListStep {
    enum Kind { Move, Replace, Keep } kind = Move;
    size_t line = 0;
    std::wstring stored;
    std::wstring target;
    bool storedIsFolder = false;
};

// A list of moved items (and, for a folder set, its registration file). Every
// line is checked and every question asked first; then the items are moved
// back, last line first, and the registry data is imported. Lines of what did
// not come back stay in the list.
RestoreOutcome RestoreList(const std::wstring& infoPath, const std::wstring& regFile, const RestoreCallbacks& cb) {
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
    Decider decider(cb);

    std::vector<ListStep> steps;   // last line first, as they are carried out
    std::vector<std::optional<RestoreItem>> early(count);   // per line: known already not to come back
    for (size_t i = count; i-- > 0;) {
        InfoLine parsed;
        if (!ParseInfoLine(lines[i], parsed)) {
            early[i] = RestoreItem{lines[i], infoPath, RestoreItemState::Failed, L"the line cannot be read"};
            continue;
        }
        // A stored name is a plain name inside the set folder, and a restore
        // path a full drive path: anything else in a list is not ours to move.
        if (!IsPlainName(parsed.storedName)) {
            early[i] = RestoreItem{parsed.restorePath, parsed.storedName, RestoreItemState::Failed,
                                   L"the stored name is not a name inside the set"};
            continue;
        }
        const std::wstring stored = setFolder + parsed.storedName;
        if (!IsAbsoluteDrivePath(parsed.restorePath)) {
            early[i] = RestoreItem{parsed.restorePath, stored, RestoreItemState::Failed, L"not a full path on a drive"};
            continue;
        }
        const DWORD storedAttributes = ::GetFileAttributesW(stored.c_str());
        if (storedAttributes == INVALID_FILE_ATTRIBUTES) {
            early[i] = RestoreItem{parsed.restorePath, stored, RestoreItemState::Missing, L"the stored item is gone from the set"};
            continue;
        }
        const bool storedIsFolder = (storedAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        ListStep step{ListStep::Move, i, stored, parsed.restorePath, storedIsFolder};
        if (PathExists(step.target) && !(storedIsFolder && MergesIntoExistingFolder(stored, step.target))) {
            switch (decider.File(step.target, stored, FileSizeOf(stored))) {
                case ReplaceAnswer::Cancel:
                    out.cancelled = true;
                    out.setKept = true;
                    return out;   // nothing has changed
                case ReplaceAnswer::No:
                    step.kind = ListStep::Keep;
                    break;
                default:
                    step.kind = ListStep::Replace;
                    break;
            }
        }
        steps.push_back(std::move(step));
    }
    RegistryPlan registry;
    if (!regFile.empty() && !PlanRegistry(regFile, decider, registry)) {
        out.cancelled = true;
        out.setKept = true;
        return out;
    }

    std::vector<bool> done(count, false);
    size_t next = 0;   // into steps
    for (size_t i = count; i-- > 0;) {
        Progress(cb, Percent(static_cast<double>(i + 1), static_cast<double>(count)), L"Restoring: " + lines[i]);
        if (early[i]) {
            Note(out, early[i]->target, early[i]->stored, early[i]->state, early[i]->reason);
        } else {
            const ListStep& step = steps[next++];
            if (step.kind == ListStep::Keep) {
                Note(out, step.target, step.stored, RestoreItemState::Declined, L"exists again and was kept");
            } else if (std::wstring why = MoveBack(step.stored, step.target, step.kind == ListStep::Replace,
                                                      step.storedIsFolder);
                       why.empty()) {
                done[i] = true;
                ++out.restored;
            } else {
                Note(out, step.target, step.stored, RestoreItemState::Failed, why);
            }
        }
        if (Stopped(cb)) {
            out.stopped = true;
            break;
        }
        Pump(cb);
    }
    // The import clears the stop flag: a stop during the files does not keep
    // the registry data from coming back.
    // The registration file goes with the rest of a set that came back whole
    // (items kept by an answer aside).
    bool regGoes = ImportRegistry(registry, cb, out);
    if (regGoes && registry.present && !Stopped(cb) && out.missing == 0 && out.failed == 0)
        ::DeleteFileW(regFile.c_str());
    bool regLeft = registry.present && FileExists(regFile);

    std::vector<std::wstring> left;
    for (size_t i = 0; i < count; ++i)
        if (!done[i]) left.push_back(lines[i]);
    // A list stays while anything of the set is left, even empty: it is what
    // keeps a folder set listed.
    if (!left.empty() || regLeft) {
        if (!WriteInfoList(infoPath, left))
            Note(out, infoPath, infoPath, RestoreItemState::Failed, L"the list cannot be rewritten");
    } else {
        ::DeleteFileW(infoPath.c_str());
    }
    return out;
}

// The text between <name> and </name>, trimmed; empty when there is none.
std::wstring XmlElementText(const std::wstring& xml, const std::wstring& name) {
    size_t open = xml.find(L"<" + name + L">");
    if (open == std::wstring::npos) return {};
    open += name.size() + 2;
    size_t close = xml.find(L"</" + name + L">", open);
    return close == std::wstring::npos ? std::wstring() : Trim(xml.substr(open, close - open));
}

// A saved definition: UTF-16 with its mark (as the malware cleaner writes
// them), or UTF-8.
std::optional<std::wstring> ReadDefinition(const std::wstring& file) {
    auto bytes = ReadFileBytes(file);
    if (!bytes) return std::nullopt;
    const std::vector<char>& b = *bytes;
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(b.data() + 2), (b.size() - 2) / 2);
    size_t skip = b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF ? 3 : 0;
    return Utf8ToWide(std::string_view(b.data() + skip, b.size() - skip));
}

// The set's saved task definitions (S\S.Tasks, lines as in the ".Info" list
// with the task's path in place of a file path) are registered again; a task
// whose path is taken again is kept as it is. What did not come back stays
// listed, and the ".Info" list is kept (empty) so the set stays shown.
void RestoreTaskDefinitions(const std::wstring& taskList, const std::wstring& infoPath, const RestoreCallbacks& cb,
                            RestoreOutcome& out) {
    if (!FileExists(taskList)) return;
    std::vector<std::wstring> lines, left;
    if (!ReadInfoList(taskList, lines)) {
        Note(out, taskList, taskList, RestoreItemState::Failed, L"the task list cannot be read");
        return;
    }
    const std::wstring setFolder = IncludeTrailingBackslash(ExtractFileDir(taskList));
    for (const std::wstring& line : lines) {
        InfoLine parsed;
        if (Stopped(cb)) {
            out.stopped = true;
            left.push_back(line);
            continue;
        }
        if (!ParseInfoLine(line, parsed) || !IsPlainName(parsed.storedName) || parsed.restorePath.empty() ||
            parsed.restorePath[0] != L'\\') {
            Note(out, line, taskList, RestoreItemState::Failed, L"the line cannot be read");
            left.push_back(line);
            continue;
        }
        const std::wstring stored = setFolder + parsed.storedName;
        auto xml = ReadDefinition(stored);
        if (!xml) {
            Note(out, parsed.restorePath, stored, RestoreItemState::Missing, L"the saved definition is gone from the set");
            left.push_back(line);
            continue;
        }
        Progress(cb, 100, L"Registering task: " + parsed.restorePath);
        const unsigned long error = RegisterTaskDefinition(parsed.restorePath, *xml);
        if (error == ERROR_SUCCESS) {
            ++out.restored;
            ::DeleteFileW(stored.c_str());
        } else if (error == ERROR_ALREADY_EXISTS) {
            Note(out, parsed.restorePath, stored, RestoreItemState::Declined, L"a task of that path exists and was kept");
            left.push_back(line);
        } else {
            Note(out, parsed.restorePath, stored, RestoreItemState::Failed, WithError(L"the task was not registered", error));
            left.push_back(line);
        }
        Pump(cb);
    }
    if (left.empty()) {
        ::DeleteFileW(taskList.c_str());
        return;
    }
    if (!WriteInfoList(taskList, left)) Note(out, taskList, taskList, RestoreItemState::Failed, L"the task list cannot be rewritten");
    if (!FileExists(infoPath)) WriteInfoList(infoPath, {});
}

}  // namespace

RestoreOutcome RestoreInfoList(const std::wstring& infoPath, const RestoreCallbacks& cb) {
    RestoreOutcome out = RestoreList(infoPath, L"", cb);
    out.setKept = FileExists(infoPath);
    return out;
}

RestoreOutcome RestoreBackupSet(const BackupSetRow& row, const RestoreCallbacks& cb) {
    const std::wstring p = IncludeTrailingBackslash(row.path);
    if (row.folderSet) {
        RestoreOutcome out = RestoreList(p + row.name + L".Info", p + row.name + L".Reg", cb);
        if (!out.cancelled && out.error.empty()) RestoreTaskDefinitions(p + row.name + L".Tasks", p + row.name + L".Info", cb, out);
        if (!out.cancelled && out.error.empty()) ::RemoveDirectoryW(ExcludeTrailingBackslash(p).c_str());
        out.setKept = PathExists(ExcludeTrailingBackslash(p));
        return out;
    }
    RestoreOutcome out;
    const std::wstring base = WithoutExtension(row.name);
    // The row names one of the set's files as it is spelt on disk; the other
    // is found by the file system ignoring case.
    const bool rowIsZip = EqualsNoCase(ExtractFileExt(row.name), L".zip");
    const std::wstring regFile = rowIsZip ? p + base + L".Reg" : p + row.name;
    const std::wstring archive = rowIsZip ? p + row.name : p + base + L".Zip";
    Decider decider(cb);

    // Plan: which entries can come back, and the answers for those that exist again.
    struct EntryStep {
        size_t entry = 0;
        std::wstring target;
        enum Kind { Extract, Replace, Keep, Bad } kind = Extract;
    };
    ZipReader reader;
    bool haveArchive = FileExists(archive), archiveReadable = false;
    std::vector<EntryStep> steps;
    if (haveArchive) {
        if (ZipResult opened = reader.Open(archive); !opened) {
            Note(out, archive, archive, RestoreItemState::Failed, L"the archive cannot be read: " + opened.error);
        } else {
            archiveReadable = true;
            const auto& entries = reader.Entries();
            for (size_t i = 0; i < entries.size(); ++i) {
                const ZipEntryInfo& e = entries[i];
                EntryStep step{i, BackupEntryTarget(e.name)};
                if (step.target.empty() || !IsAbsoluteDrivePath(step.target)) {
                    step.kind = EntryStep::Bad;
                } else if (!e.isFolder && PathExists(step.target)) {
                    switch (decider.File(step.target, archive + L"\\" + e.name, e.size)) {
                        case ReplaceAnswer::Cancel:
                            out.cancelled = true;
                            out.setKept = true;
                            return out;
                        case ReplaceAnswer::No:
                            step.kind = EntryStep::Keep;
                            break;
                        default:
                            step.kind = EntryStep::Replace;
                            break;
                    }
                }
                steps.push_back(std::move(step));
            }
        }
    }
    RegistryPlan registry;
    if (!PlanRegistry(regFile, decider, registry)) {
        out.cancelled = true;
        out.setKept = true;
        return out;
    }

    bool regGoes = ImportRegistry(registry, cb, out);
    bool archiveGoes = !haveArchive;
    if (archiveReadable) {
        const auto& entries = reader.Entries();
        size_t i = 0;
        for (; i < steps.size() && !Stopped(cb); ++i) {
            const EntryStep& step = steps[i];
            const ZipEntryInfo& e = entries[step.entry];
            Pump(cb);
            Progress(cb, Percent(static_cast<double>(i), static_cast<double>(steps.size())), L"Restoring: " + e.name);
            const std::wstring stored = archive + L"\\" + e.name;
            if (step.kind == EntryStep::Bad) {
                Note(out, e.name, stored, RestoreItemState::Failed, L"the entry name is not a full path on a drive");
            } else if (step.kind == EntryStep::Keep) {
                Note(out, step.target, stored, RestoreItemState::Declined, L"exists again and was kept");
            } else if (ZipResult r = reader.ExtractTo(e, step.target, step.kind == EntryStep::Replace); r) {
                ++out.restored;
            } else {
                Note(out, step.target, stored, RestoreItemState::Failed, r.error);
            }
        }
        if (i < steps.size()) out.stopped = true;
        // An archive rebuilt from its local headers lost its directory: what
        // came after the last whole entry cannot be told, so it stays.
        if (reader.Recovered())
            Note(out, archive, archive, RestoreItemState::Failed,
                 L"the archive was cut short; entries after the last whole one are lost");
        archiveGoes = !out.stopped && !reader.Recovered() && out.failed == 0 && out.declined == 0;
        reader = ZipReader();
    }
    if (archiveGoes && haveArchive) ::DeleteFileW(archive.c_str());
    if (regGoes && registry.present && !Stopped(cb) && out.missing == 0 && out.failed == 0) ::DeleteFileW(regFile.c_str());
    out.setKept = FileExists(regFile) || FileExists(archive);
    return out;
}

unsigned long RegisterTaskDefinition(const std::wstring& taskPath, const std::wstring& xml) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    struct ComEnd {
        HRESULT hr;
        ~ComEnd() {
            if (SUCCEEDED(hr)) ::CoUninitialize();
        }
    } comEnd{com};
    auto code = [](HRESULT hr) -> unsigned long {
        return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<unsigned long>(hr);
    };
    auto bstr = [](const std::wstring& s) { return ::SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); };
    ITaskService* service = nullptr;
    HRESULT hr = ::CoCreateInstance(__uuidof(TaskScheduler), nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskService),
                                    reinterpret_cast<void**>(&service));
    if (FAILED(hr)) return code(hr);
    VARIANT empty;
    ::VariantInit(&empty);
    ITaskFolder* root = nullptr;
    BSTR slash = bstr(L"\\"), path = bstr(taskPath), text = bstr(xml);
    hr = service->Connect(empty, empty, empty, empty);
    if (SUCCEEDED(hr)) hr = service->GetFolder(slash, &root);
    if (SUCCEEDED(hr)) {
        IRegisteredTask* existing = nullptr;
        if (SUCCEEDED(root->GetTask(path, &existing)) && existing) {
            existing->Release();
            hr = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        } else {
            // The account and logon kind the definition names.
            const std::wstring user = XmlElementText(xml, L"UserId");
            const std::wstring logon = XmlElementText(xml, L"LogonType");
            TASK_LOGON_TYPE type = TASK_LOGON_INTERACTIVE_TOKEN;
            if (EqualsNoCase(logon, L"S4U")) type = TASK_LOGON_S4U;
            else if (EqualsNoCase(logon, L"Password")) type = TASK_LOGON_PASSWORD;
            else if (EqualsNoCase(logon, L"InteractiveTokenOrPassword")) type = TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD;
            else if (EqualsNoCase(user, L"S-1-5-18") || EqualsNoCase(user, L"S-1-5-19") || EqualsNoCase(user, L"S-1-5-20") ||
                     EqualsNoCase(user, L"SYSTEM"))
                type = TASK_LOGON_SERVICE_ACCOUNT;
            VARIANT userId;
            ::VariantInit(&userId);
            if (!user.empty()) {
                userId.vt = VT_BSTR;
                userId.bstrVal = bstr(user);
            }
            IRegisteredTask* registered = nullptr;
            hr = root->RegisterTask(path, text, TASK_CREATE, userId, empty, type, empty, &registered);
            if (registered) registered->Release();
            ::VariantClear(&userId);
        }
        root->Release();
    }
    ::SysFreeString(slash);
    ::SysFreeString(path);
    ::SysFreeString(text);
    service->Release();
    return SUCCEEDED(hr) ? ERROR_SUCCESS : code(hr);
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
