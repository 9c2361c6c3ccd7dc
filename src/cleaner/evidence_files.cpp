#include "cleaner/evidence_files.h"

#include <vector>

#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

bool IsNotFoundError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH;
}

std::wstring HandleFinalPath(HANDLE file) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    return buffer;
}

// The final path of a file or folder as the file system resolves it; empty
// when it will not open.
std::wstring FinalPathOf(const std::wstring& path) {
    UniqueFile file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file ? HandleFinalPath(file.get()) : std::wstring();
}

// The resolved form without the "\\?\" prefix, for comparing two resolved paths.
std::wstring WithoutPrefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

bool ResolvesToItself(const std::wstring& path) {
    const std::wstring final = FinalPathOf(path);
    if (final.empty()) return true;   // nothing to compare: the delete checks again
    return CanonicalEquals(CanonicalPath(final), CanonicalPath(path));
}

bool IsReparsePoint(const std::wstring& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != kNoAttributes && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool TraceGone(const std::wstring& path) {
    if (::GetFileAttributesW(path.c_str()) != kNoAttributes) return false;
    return IsNotFoundError(::GetLastError());
}

bool WalkTraceFiles(const std::wstring& folder, bool recursive, const std::function<bool(const WalkedFile&)>& visit) {
    const std::wstring top = IncludeTrailingBackslash(folder);
    const DWORD topAttributes = ::GetFileAttributesW(top.c_str());
    if (topAttributes == kNoAttributes || !(topAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (topAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    std::vector<std::wstring> pending{top};
    while (!pending.empty()) {
        const std::wstring dir = std::move(pending.back());
        pending.pop_back();
        WIN32_FIND_DATAW data;
        UniqueFind find(::FindFirstFileExW((dir + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
        if (!find) continue;
        // Some systems show a link to a file as a plain file: its resolved path
        // then lies outside its folder's resolved path.
        const std::wstring dirFinal = WithoutPrefix(FinalPathOf(dir));
        std::vector<std::wstring> subfolders;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            // A link is neither listed nor entered: what it leads to is not ours.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (recursive) subfolders.push_back(dir + name + L"\\");
                continue;
            }
            if (!dirFinal.empty()) {
                const std::wstring fileFinal = WithoutPrefix(FinalPathOf(dir + name));
                if (!fileFinal.empty() && !EqualsNoCase(fileFinal, IncludeTrailingBackslash(dirFinal) + name)) continue;
            }
            WalkedFile f{dir, name,
                         static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow)};
            if (!visit(f)) return false;
        } while (::FindNextFileW(find.get(), &data));
        // Depth first, in the order the folder listed them.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
    }
    return true;
}

TraceDeleteResult DeleteTraceFile(const std::wstring& path, DWORD* error) {
    DWORD ignored = 0;
    DWORD& err = error ? *error : ignored;
    err = 0;
    UniqueFile file(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        err = ::GetLastError();
        return IsNotFoundError(err) ? TraceDeleteResult::Missing : TraceDeleteResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        err = ::GetLastError();
        return TraceDeleteResult::Failed;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return TraceDeleteResult::NotTheFile;
    // The handle must lead to the listed file itself, not through a link that
    // was planted in one of its folders after the scan.
    const std::wstring final = HandleFinalPath(file.get());
    if (final.empty() || !CanonicalEquals(CanonicalPath(final), CanonicalPath(path))) return TraceDeleteResult::NotTheFile;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        err = ::GetLastError();
        return TraceDeleteResult::Failed;
    }
    file.reset();
    if (TraceGone(path)) return TraceDeleteResult::Deleted;
    err = ERROR_SHARING_VIOLATION;   // another holder keeps it until it closes
    return TraceDeleteResult::Failed;
}

}  // namespace kestrel
