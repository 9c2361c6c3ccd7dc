#include "mover/junction.h"

#include <winioctl.h>

#include <cstring>

#include "platform/text.h"

namespace kestrel::mover {

namespace {

// "C:\" and longer pass; "C:", "C:dir", "\\server\x" and "\\?\C:\" do not. The size test comes
// first so that p[2] is not read from a shorter string.
bool IsFullDrivePath(const std::wstring& p) {
    return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
           p[2] == L'\\';
}

std::wstring WithoutLongPrefix(const std::wstring& p) {
    if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\??\\", 0) == 0) return p.substr(4);
    return p;
}

// Low byte first, as the reparse buffer wants it. The caller must have sized the buffer, since
// neither index is checked.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// Each byte is widened before its shift: the tag's top byte 0xA0 shifted by 24 would not fit a
// signed int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Needs a full drive path, because the first three characters serve as the root: "D:\Apps" asks
// about "D:\". A volume that does not answer counts as not NTFS.
bool VolumeIsNtfs(const std::wstring& fullPath) {
    const std::wstring root = fullPath.substr(0, 3);
    wchar_t fs[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH)) return false;
    return EqualsNoCase(fs, L"NTFS");
}

// A handle to the folder itself, never to what a reparse point names.
UniqueFile OpenFolderNoFollow(const std::wstring& path, DWORD access) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    return UniqueFile(::CreateFileW(LongPath(path).c_str(), access, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

class SystemLinkOps final : public LinkOps {
public:
    Win32Result CreateJunction(const std::wstring& target, const std::wstring& link) override {
        const std::wstring fullTarget = WithoutLongPrefix(target);
        const std::wstring fullLink = WithoutLongPrefix(link);
        if (!IsFullDrivePath(fullTarget) || !IsFullDrivePath(fullLink)) return {ERROR_BAD_PATHNAME};
        if (!VolumeIsNtfs(fullTarget)) return {ERROR_NOT_SUPPORTED};
        const auto buffer = BuildMountPointReparseBuffer(fullTarget);
        if (!buffer) return {ERROR_FILENAME_EXCED_RANGE};
        // Fails when something already stands at the link path, and returns before the cleanup
        // below, so that cleanup only meets a folder made by this call.
        if (!::CreateDirectoryW(LongPath(fullLink).c_str(), nullptr)) return Win32Result::last();
        Win32Result result;
        {
            // The inner scope closes this handle before RemoveDirectoryW runs; opened with share
            // mode 0, it would block the removal.
            UniqueFile folder = OpenFolderNoFollow(fullLink, GENERIC_WRITE);
            if (!folder) {
                result = Win32Result::last();
            } else {
                DWORD returned = 0;
                if (!::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, const_cast<uint8_t*>(buffer->data()),
                                       static_cast<DWORD>(buffer->size()), nullptr, 0, &returned, nullptr))
                    result = Win32Result::last();
            }
        }
        // The folder made above goes again, so a failure leaves nothing behind.
        if (!result.ok()) ::RemoveDirectoryW(LongPath(fullLink).c_str());
        return result;
    }

    std::optional<std::wstring> ReadJunction(const std::wstring& link, DWORD* error) override {
        auto fail = [&](DWORD e) -> std::optional<std::wstring> {
            if (error) *error = e;
            return std::nullopt;
        };
        const DWORD attributes = ::GetFileAttributesW(LongPath(link).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return fail(::GetLastError());
        // A directory symbolic link passes this test too; it is turned away later by the tag check
        // in the parser.
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return fail(ERROR_NOT_A_REPARSE_POINT);
        UniqueFile folder = OpenFolderNoFollow(link, 0);
        if (!folder) return fail(::GetLastError());
        std::vector<uint8_t> buffer(kMaxReparseBufferBytes);
        DWORD returned = 0;
        if (!::DeviceIoControl(folder.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &returned, nullptr))
            return fail(::GetLastError());
        // Cut to the bytes received, so the parser checks lengths against real data and not
        // against the zero tail.
        buffer.resize(returned);
        auto target = ParseMountPointReparseBuffer(buffer);
        if (!target) return fail(ERROR_NOT_A_REPARSE_POINT);
        return target;
    }

    Win32Result RemoveJunction(const std::wstring& link) override {
        DWORD error = 0;
        // Only a junction is removed here: a real folder of the same name is
        // somebody's files.
        if (!ReadJunction(link, &error)) return {error ? error : ERROR_NOT_A_REPARSE_POINT};
        // RemoveDirectoryW does not follow a junction: the link goes and the target's contents
        // stay.
        if (!::RemoveDirectoryW(LongPath(link).c_str())) return Win32Result::last();
        return {};
    }
};

}  // namespace

std::wstring LongPath(const std::wstring& path) {
    // A path that already has the prefix is no full drive path, so it is not prefixed twice.
    // Windows does not normalise prefixed paths, so "/" or ".." must be resolved beforehand.
    if (IsFullDrivePath(path)) return L"\\\\?\\" + path;
    return path;
}

std::wstring JunctionSubstituteName(const std::wstring& target) {
    std::wstring full = WithoutLongPrefix(target);
    if (!IsFullDrivePath(full)) return {};
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    return L"\\??\\" + full;
}

std::optional<std::vector<uint8_t>> BuildMountPointReparseBuffer(const std::wstring& target) {
    const std::wstring substitute = JunctionSubstituteName(target);
    if (substitute.empty()) return std::nullopt;
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    // Mount-point data: four 16-bit offsets and lengths, then both names with their zeros.
    const size_t dataLength = 8 + substituteBytes + 2 + 2;
    // This limit also keeps the lengths within 16 bits, so the casts below lose nothing.
    if (kReparseHeaderBytes + dataLength > kMaxReparseBufferBytes) return std::nullopt;
    // The zero fill supplies both terminators; no later line writes them.
    std::vector<uint8_t> b(kReparseHeaderBytes + dataLength, 0);
    Put32(b, 0, kMountPointTag);
    Put16(b, 4, static_cast<uint16_t>(dataLength));   // = SubstituteNameLength + 12
    Put16(b, 6, 0);
    Put16(b, 8, 0);                                       // SubstituteNameOffset
    Put16(b, 10, static_cast<uint16_t>(substituteBytes));
    Put16(b, 12, static_cast<uint16_t>(substituteBytes + 2));   // PrintNameOffset: after the zero
    Put16(b, 14, 0);                                      // PrintNameLength
    for (size_t i = 0; i < substitute.size(); ++i) Put16(b, 16 + 2 * i, static_cast<uint16_t>(substitute[i]));
    return b;
}

std::optional<std::wstring> ParseMountPointReparseBuffer(const std::vector<uint8_t>& b) {
    // 16 bytes are the header plus the four offset and length fields, the least that can be read
    // below.
    if (b.size() < 16 || Get32(b, 0) != kMountPointTag) return std::nullopt;
    const size_t dataLength = Get16(b, 4);
    if (kReparseHeaderBytes + dataLength > b.size()) return std::nullopt;
    const size_t offset = Get16(b, 8), length = Get16(b, 10);
    // The offset counts from byte 16. In the 42-byte example 16 + 0 + 22 = 38 fits. A data length
    // below 8 fails here as well, even with an empty name.
    if (length % 2 || 16 + offset + length > kReparseHeaderBytes + dataLength) return std::nullopt;
    std::wstring name(length / 2, L'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<wchar_t>(Get16(b, 16 + offset + 2 * i));
    if (name.rfind(L"\\??\\", 0) != 0) return std::nullopt;
    name.erase(0, 4);
    if (!IsFullDrivePath(name)) return std::nullopt;
    return name;
}

LinkOps& RealLinkOps() {
    static SystemLinkOps ops;
    return ops;
}

}  // namespace kestrel::mover
