#include "force/file_object.h"

#include "platform/text.h"

namespace kestrel::force_detail {

bool IsNotFoundError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

std::wstring FinalPathOf(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
    if (buffer.rfind(L"\\\\?\\", 0) == 0) return buffer.substr(4);
    return buffer;
}

namespace {

std::wstring Plain(const std::wstring& path) {
    std::wstring p = path;
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) p = L"\\\\" + p.substr(8);
    else if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    return p;
}

}  // namespace

ExactObject OpenExact(const std::wstring& path, DWORD access, DWORD share, DWORD flags, DWORD knownAttributes) {
    ExactObject object;
    UniqueFile handle(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                    flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        object.error = ::GetLastError();
        return object;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (knownAttributes != INVALID_FILE_ATTRIBUTES && !(knownAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        tag.FileAttributes = knownAttributes;
    } else if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        object.error = ::GetLastError();
        return object;
    }
    object.attributes = tag.FileAttributes;
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Opened as the link itself: acting on the handle never reaches the target.
        object.link = object.linkShownAsItself = true;
        object.handle = std::move(handle);
        return object;
    }
    // Some systems open a link as its target and show no reparse point:
    // the object then lives under another path.
    const std::wstring final = FinalPathOf(handle.get());
    if (final.empty() || !EqualsNoCase(Plain(final), Plain(path))) {
        object.link = true;
        object.error = final.empty() ? ::GetLastError() : 0;
        return object;
    }
    object.handle = std::move(handle);
    return object;
}

}  // namespace kestrel::force_detail
