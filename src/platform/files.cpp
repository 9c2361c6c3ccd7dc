/*
 * Answers questions about paths, splits path strings and moves whole files between disk and
 * memory. The existence tests all rest on one attribute lookup, and the string helpers work on the
 * text alone without touching the disk. Whole-file reads and writes open a handle that closes
 * itself and leave the looping to ReadExact and WriteAll. Failures come back as false, nullopt or
 * an empty string, without the Win32 error code.
 */
#include "platform/files.h"

#include "platform/handle.h"

namespace kestrel {

static DWORD Attributes(const std::wstring& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
}

bool PathExists(const std::wstring& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool FileExists(const std::wstring& path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::wstring& path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ExePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A result that fills the buffer was truncated, so the size doubles, 260 to 520 to 1040,
        // until the path fits with room to spare.
        if (n < buf.size()) { buf.resize(n); return buf; }
        buf.resize(buf.size() * 2);
    }
}

// An empty path becomes "\", and a trailing "/" does not count as a separator here.
std::wstring IncludeTrailingBackslash(const std::wstring& path) {
    if (!path.empty() && path.back() == L'\\') return path;
    return path + L"\\";
}

// Removes one backslash at most, and also the one of a root: "C:\" becomes "C:".
std::wstring ExcludeTrailingBackslash(const std::wstring& path) {
    if (!path.empty() && path.back() == L'\\') return path.substr(0, path.size() - 1);
    return path;
}

std::wstring ExeDirectory() { return IncludeTrailingBackslash(ExtractFileDir(ExePath())); }

std::wstring ExtractFileName(const std::wstring& path) {
    // The colon counts as a separator too, so "C:a.txt" gives "a.txt".
    size_t p = path.find_last_of(L"\\/:");
    return p == std::wstring::npos ? path : path.substr(p + 1);
}

std::wstring ExtractFileDir(const std::wstring& path) {
    size_t p = path.find_last_of(L"\\/");
    if (p == std::wstring::npos) return {};
    // For "C:\a" the last separator is at index 2, and cutting there would leave "C:", which means
    // the current folder of that drive.
    if (p == 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);   // keep "C:\"
    return path.substr(0, p);
}

std::wstring ExtractFileExt(const std::wstring& path) {
    // Taking the name first keeps a dot in a folder name from counting: "C:\v1.2\readme" has no
    // extension.
    std::wstring name = ExtractFileName(path);
    size_t p = name.rfind(L'.');
    return p == std::wstring::npos ? std::wstring() : name.substr(p);
}

bool ReadExact(HANDLE file, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        // A successful read of zero bytes is the end of the file, which here comes too early.
        if (!::ReadFile(file, p, want, &got, nullptr) || got == 0) return false;
        p += got;
        size -= got;
    }
    return true;
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD done = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!::WriteFile(file, p, want, &done, nullptr) || done == 0) return false;
        p += done;
        size -= done;
    }
    return true;
}

std::optional<std::vector<char>> ReadFileBytes(const std::wstring& path) {
    UniqueFile f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return std::nullopt;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(f.get(), &size)) return std::nullopt;
    // The size is fixed before reading: a file that shrinks meanwhile gives nullopt. An empty file
    // gives an empty vector.
    std::vector<char> data(static_cast<size_t>(size.QuadPart));
    if (!ReadExact(f.get(), data.data(), data.size())) return std::nullopt;
    return data;
}

bool WriteFileBytes(const std::wstring& path, const void* data, size_t size) {
    UniqueFile f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return f && WriteAll(f.get(), data, size);
}

bool CreateFolderTree(const std::wstring& path) {
    std::wstring p = ExcludeTrailingBackslash(path);
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    std::wstring parent = ExtractFileDir(p);
    // Missing parents are made first, since CreateDirectoryW creates one level. The recursion
    // stops at an existing folder or when no parent is left.
    if (!parent.empty() && parent != p && !DirectoryExists(parent)) CreateFolderTree(parent);
    ::CreateDirectoryW(p.c_str(), nullptr);
    // Testing the folder itself also counts one that somebody else created in the meantime.
    return DirectoryExists(p);
}

std::wstring GetEnv(const std::wstring& name) {
    DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    n = ::GetEnvironmentVariableW(name.c_str(), buf.data(), n);
    // The first call counts the terminating null and the second does not: "abc" gives 4, then 3.
    buf.resize(n);
    return buf;
}

}  // namespace kestrel
