#include "force/shred.h"

#include <bcrypt.h>
#include <winioctl.h>

#include <cstring>

#include "force/file_object.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

using force_detail::ExactObject;
using force_detail::IsNotFoundError;
using force_detail::OpenExact;

std::vector<int> ShredPasses(ShredLevel level) {
    switch (level) {
        case ShredLevel::Quick: return {0x00};
        case ShredLevel::Safe: return {0x00, 0xFF, -1};
        case ShredLevel::Thorough: return {0x00, 0xFF, -1, 0x00, 0xFF, -1, -1};
    }
    return {0x00};
}

const wchar_t* ShredLevelName(ShredLevel level) {
    switch (level) {
        case ShredLevel::Quick: return L"quick";
        case ShredLevel::Safe: return L"safe";
        case ShredLevel::Thorough: return L"thorough";
    }
    return L"quick";
}

bool ParseShredLevel(const std::wstring& word, ShredLevel& level) {
    for (ShredLevel l : {ShredLevel::Quick, ShredLevel::Safe, ShredLevel::Thorough}) {
        if (EqualsNoCase(word, ShredLevelName(l))) {
            level = l;
            return true;
        }
    }
    return false;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool RandomBytes(std::vector<unsigned char>& buffer) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

ForceItem Kept(const std::wstring& path, ForceKeptReason reason, DWORD error = 0, bool link = false) {
    ForceItem item;
    item.path = path;
    item.reason = reason;
    item.error = error;
    item.link = link;
    return item;
}

ForceKeptReason ReasonFor(DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return ForceKeptReason::InUse;
    if (error == ERROR_ACCESS_DENIED) return ForceKeptReason::AccessDenied;
    return ForceKeptReason::Failed;
}

// Makes the data lie in place: no compression, no sparse ranges.
bool MakePlain(HANDLE file, DWORD attributes) {
    DWORD bytes = 0;
    if (attributes & FILE_ATTRIBUTE_COMPRESSED) {
        USHORT none = COMPRESSION_FORMAT_NONE;
        ::DeviceIoControl(file, FSCTL_SET_COMPRESSION, &none, sizeof none, nullptr, 0, &bytes, nullptr);
    }
    if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
        FILE_SET_SPARSE_BUFFER plain{FALSE};
        ::DeviceIoControl(file, FSCTL_SET_SPARSE, &plain, sizeof plain, nullptr, 0, &bytes, nullptr);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    return !(tag.FileAttributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE));
}

// One pass over the whole file, flushed; with verify, read back afterwards.
DWORD OverwritePass(HANDLE file, uint64_t size, int pattern, bool verify, const ShredOptions& options,
                    uint64_t& written, uint64_t total, bool& stopped) {
    const size_t block = options.blockSize ? options.blockSize : (1 << 20);
    std::vector<unsigned char> data(static_cast<size_t>(std::min<uint64_t>(block, size ? size : 1)));
    if (pattern < 0) {
        if (!RandomBytes(data)) return ERROR_GEN_FAILURE;
    } else {
        std::memset(data.data(), pattern, data.size());
    }
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return ::GetLastError();
    for (uint64_t at = 0; at < size;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(data.size(), size - at));
        if (!WriteAll(file, data.data(), chunk)) return ::GetLastError() ? ::GetLastError() : ERROR_WRITE_FAULT;
        at += chunk;
        written += chunk;
        if (options.onProgress && !options.onProgress(written, total)) {
            stopped = true;
            return ERROR_CANCELLED;
        }
    }
    // The pass must reach the disk before the next one replaces it in the cache.
    if (!::FlushFileBuffers(file)) return ::GetLastError();
    if (!verify) return ERROR_SUCCESS;
    if (!::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return ::GetLastError();
    std::vector<unsigned char> back(data.size());
    for (uint64_t at = 0; at < size;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(data.size(), size - at));
        if (!ReadExact(file, back.data(), chunk)) return ERROR_READ_FAULT;
        if (std::memcmp(back.data(), data.data(), chunk) != 0) return ERROR_CRC;
        at += chunk;
    }
    return ERROR_SUCCESS;
}

std::wstring RandomName() {
    std::vector<unsigned char> bytes(8);
    if (!RandomBytes(bytes)) {
        const ULONGLONG t = ::GetTickCount64() ^ ::GetCurrentProcessId();
        std::memcpy(bytes.data(), &t, bytes.size());
    }
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring name;
    for (unsigned char b : bytes) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + L".tmp";
}

// Gives the file a meaningless name in its folder (the name is data too),
// then marks it for deletion; both through the handle, so nothing else is hit.
DWORD RenameAndDelete(HANDLE file, const std::wstring& path) {
    const std::wstring target = ExtractFileDir(path) + L"\\" + RandomName();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.c_str(), target.size() * sizeof(wchar_t));
    ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
    FILE_DISPOSITION_INFO dispose{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) ? ERROR_SUCCESS
                                                                                             : ::GetLastError();
}

ForceItem ShredOne(const std::wstring& path, const ShredOptions& options, bool& stopped) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (IsNotFoundError(error)) {
            ForceItem item;
            item.path = path;
            item.outcome = ForceOutcome::Missing;
            return item;
        }
        return Kept(path, ReasonFor(error), error);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kept(path, ForceKeptReason::Link, 0, true);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kept(path, ForceKeptReason::Failed, ERROR_DIRECTORY);
    if (attributes & FILE_ATTRIBUTE_ENCRYPTED) return Kept(path, ForceKeptReason::Compressed);
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
        ExactObject object = OpenExact(path, FILE_WRITE_ATTRIBUTES, kShareAll);
        if (object.link) return Kept(path, ForceKeptReason::Link, 0, true);
        if (object.handle) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            ::SetFileInformationByHandle(object.handle.get(), FileBasicInfo, &basic, sizeof basic);
        }
    }
    // Exclusive: a file another program has open is left alone.
    ExactObject object = OpenExact(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_FLAG_WRITE_THROUGH);
    if (object.link) return Kept(path, ForceKeptReason::Link, 0, true);
    if (!object.handle) {
        if (IsNotFoundError(object.error)) {
            ForceItem item;
            item.path = path;
            item.outcome = ForceOutcome::Missing;
            return item;
        }
        return Kept(path, ReasonFor(object.error), object.error);
    }
    HANDLE file = object.handle.get();
    if ((object.attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE)) &&
        !MakePlain(file, object.attributes))
        return Kept(path, ForceKeptReason::Compressed);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return Kept(path, ForceKeptReason::Failed, ::GetLastError());
    const std::vector<int> passes = ShredPasses(options.level);
    const uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
    const uint64_t total = bytes * passes.size();
    uint64_t written = 0;
    for (size_t i = 0; i < passes.size(); ++i) {
        const bool verify = options.level != ShredLevel::Quick && i + 1 == passes.size();
        const DWORD error = OverwritePass(file, bytes, passes[i], verify, options, written, total, stopped);
        if (error == ERROR_CANCELLED && stopped) return Kept(path, ForceKeptReason::Stopped);
        if (error == ERROR_CRC || error == ERROR_READ_FAULT) return Kept(path, ForceKeptReason::VerifyFailed, error);
        if (error != ERROR_SUCCESS) return Kept(path, ForceKeptReason::Failed, error);
    }
    const DWORD error = RenameAndDelete(file, path);
    object.handle.reset();
    ForceItem item;
    item.path = path;
    if (error != ERROR_SUCCESS) {
        // Overwritten, but the name stays: say so rather than "deleted".
        item.reason = ReasonFor(error);
        item.error = error;
        return item;
    }
    item.outcome = ForceOutcome::Deleted;
    return item;
}

class Shredder {
public:
    Shredder(const ShredOptions& options, ForceReport& report) : options_(options), report_(report) {}

    void Top(const std::wstring& given) {
        const std::wstring path = CanonicalPath(given);
        const PathPolicy& policy = options_.policy ? *options_.policy : PathPolicy::System();
        if (path.empty() || !policy.MayRemove(path) || policy.InWindowsTree(path)) {
            Emit(Kept(path.empty() ? given : path, ForceKeptReason::Protected));
            return;
        }
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            Folder(path);
        else
            File(path);
    }

private:
    ForceOutcome File(const std::wstring& path) {
        if (report_.stopped) return Emit(Kept(path, ForceKeptReason::Stopped));
        bool stopped = false;
        ForceItem item = ShredOne(path, options_, stopped);
        if (stopped) report_.stopped = true;
        return Emit(std::move(item));
    }

    ForceOutcome Folder(const std::wstring& path) {
        if (report_.stopped) return Emit(Kept(path, ForceKeptReason::Stopped));
        {
            ExactObject object = OpenExact(path, 0, kShareAll);
            if (object.link) {
                ForceItem item = Kept(path, ForceKeptReason::Link, 0, true);
                item.folder = true;
                return Emit(std::move(item));
            }
        }
        bool kept = false;
        WIN32_FIND_DATAW data;
        std::vector<std::pair<std::wstring, DWORD>> entries;
        {
            UniqueFind find(::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                               nullptr, FIND_FIRST_EX_LARGE_FETCH));
            if (find) {
                do {
                    const wchar_t* name = data.cFileName;
                    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
                    entries.emplace_back(path + L"\\" + name, data.dwFileAttributes);
                } while (::FindNextFileW(find.get(), &data));
            } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
                kept = true;
            }
        }
        for (const auto& [child, attributes] : entries) {
            const bool sub = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
            const ForceOutcome outcome = sub ? Folder(child) : File(child);
            if (outcome == ForceOutcome::Kept) kept = true;
        }
        ForceItem item;
        item.path = path;
        item.folder = true;
        if (report_.stopped) return Emit(Kept(path, ForceKeptReason::Stopped));
        if (kept) {
            item.reason = ForceKeptReason::NotEmpty;
            return Emit(std::move(item));
        }
        ExactObject object = OpenExact(path, DELETE, kShareAll);
        FILE_DISPOSITION_INFO dispose{TRUE};
        if (object.handle &&
            ::SetFileInformationByHandle(object.handle.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
            item.outcome = ForceOutcome::Deleted;
        } else {
            item.error = object.handle ? ::GetLastError() : object.error;
            item.reason = object.link ? ForceKeptReason::Link : ReasonFor(item.error);
        }
        return Emit(std::move(item));
    }

    ForceOutcome Emit(ForceItem item) {
        const ForceOutcome outcome = item.outcome;
        report_.items.push_back(std::move(item));
        if (options_.onItem && !options_.onItem(report_.items.back())) report_.stopped = true;
        return outcome;
    }

    const ShredOptions& options_;
    ForceReport& report_;
};

}  // namespace

ForceItem ShredFile(const std::wstring& path, const ShredOptions& options) {
    bool stopped = false;
    return ShredOne(path, options, stopped);
}

ForceReport ShredPaths(const std::vector<std::wstring>& paths, const ShredOptions& options) {
    ForceReport report;
    Shredder shredder(options, report);
    for (const std::wstring& path : paths) shredder.Top(path);
    return report;
}

}  // namespace kestrel
