/*
 * Opens registry keys in a chosen 32-bit or 64-bit view and turns raw values into typed results.
 * Typed readers go through ReadValue, which fetches type and bytes together, and then check the
 * type before converting; typed writers end in WriteRaw. Failures come back as nullopt, an empty
 * list or a Win32 code. Enumeration collects names first, and reading their values is a second
 * step, so the registry may change in between. Free functions build on the same class to test for
 * a key, delete a tree and translate a view into a plain path.
 */
#include "platform/registry.h"

#include "platform/text.h"

namespace kestrel {

// The result is combined with the access mask when a key is opened. Default adds nothing, which
// leaves the choice to the process's own view.
REGSAM ViewFlag(RegView view) noexcept {
    switch (view) {
        case RegView::View64: return KEY_WOW64_64KEY;
        case RegView::View32: return KEY_WOW64_32KEY;
        default: return 0;
    }
}

// Default is resolved by pointer size, so it reports the bitness of this process and not that of
// Windows.
int ViewBits(RegView view) noexcept {
    if (view == RegView::View32) return 32;
    if (view == RegView::View64) return 64;
    return sizeof(void*) == 8 ? 64 : 32;
}

// The error output is set on success as well, so the caller can read it without first checking the
// result.
std::optional<RegKey> RegKey::Open(HKEY root, const std::wstring& path, REGSAM access, RegView view, LONG* error) {
    HKEY key = nullptr;
    LONG rc = ::RegOpenKeyExW(root, path.c_str(), 0, access | ViewFlag(view), &key);
    if (error) *error = rc;
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return RegKey(key);
}

// Opens the key when it already exists and creates missing parent keys on the way. The caller is
// not told which of these happened.
std::optional<RegKey> RegKey::Create(HKEY root, const std::wstring& path, REGSAM access, RegView view, LONG* error) {
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access | ViewFlag(view),
                                nullptr, &key, nullptr);
    if (error) *error = rc;
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return RegKey(key);
}

std::optional<RegValue> RegKey::ReadValue(const std::wstring& name) const {
    if (!key_) return std::nullopt;
    RegValue v;
    v.name = name;
    DWORD size = 0;
    // The value can grow between asking for its size and reading it, so the read is repeated a few
    // times. A 10-byte value takes two passes: the first reports 10, the second fills the buffer.
    // A value that keeps changing gives nullopt.
    for (int attempt = 0; attempt < 4; ++attempt) {
        LONG rc = ::RegQueryValueExW(key_.get(), name.c_str(), nullptr, &v.type,
                                     v.data.empty() ? nullptr : v.data.data(), &size);
        // Success without a buffer only means that the size is known. It counts as a finished read
        // only when the value is empty.
        if (rc == ERROR_SUCCESS && (!v.data.empty() || size == 0)) {
            // The value may have shrunk since the buffer was sized, so the data is cut to what was
            // really read.
            v.data.resize(size);
            return v;
        }
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return std::nullopt;
        v.data.resize(size ? size : 1);   // value grew or first pass: ask again
    }
    return std::nullopt;
}

// Registry strings are not guaranteed to end in a zero, so the length is limited by the byte
// count. Five bytes give two characters and the odd byte is ignored.
std::wstring RegBytesToString(const std::vector<BYTE>& data) {
    size_t chars = data.size() / sizeof(wchar_t);
    const auto* p = reinterpret_cast<const wchar_t*>(data.data());
    size_t len = 0;
    while (len < chars && p[len] != L'\0') ++len;
    return std::wstring(p, len);
}

std::optional<std::wstring> RegKey::ReadString(const std::wstring& name) const {
    auto v = ReadValue(name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
    return RegBytesToString(v->data);
}

std::optional<DWORD> RegKey::ReadDword(const std::wstring& name) const {
    auto v = ReadValue(name);
    // The stored type does not guarantee the stored length, so the size is tested before copying.
    // Longer data is accepted and its first four bytes are used.
    if (!v || v->type != REG_DWORD || v->data.size() < sizeof(DWORD)) return std::nullopt;
    DWORD d;
    memcpy(&d, v->data.data(), sizeof d);
    return d;
}

std::optional<uint64_t> RegKey::ReadQword(const std::wstring& name) const {
    auto v = ReadValue(name);
    if (!v || v->type != REG_QWORD || v->data.size() < sizeof(uint64_t)) return std::nullopt;
    uint64_t q;
    memcpy(&q, v->data.data(), sizeof q);
    return q;
}

std::optional<std::vector<std::wstring>> RegKey::ReadMultiString(const std::wstring& name) const {
    auto v = ReadValue(name);
    if (!v || v->type != REG_MULTI_SZ) return std::nullopt;
    std::vector<std::wstring> out;
    size_t chars = v->data.size() / sizeof(wchar_t);
    const auto* p = reinterpret_cast<const wchar_t*>(v->data.data());
    size_t i = 0;
    // The characters "a", 0, "b", 0, 0 give "a" and "b". Both loops test the bound, so a block
    // without its final zeros still yields its last string.
    while (i < chars) {
        size_t start = i;
        while (i < chars && p[i] != L'\0') ++i;
        if (i == start) break;                     // empty string ends the list
        out.emplace_back(p + start, i - start);
        ++i;
    }
    return out;
}

// With neither a data nor a size pointer the call only tests for existence, whatever the type of
// the value.
bool RegKey::HasValue(const std::wstring& name) const {
    return key_ && ::RegQueryValueExW(key_.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The size is in bytes, including the terminators of string types; the data goes to the registry
// as given. The result is the Win32 code, ERROR_SUCCESS when it worked.
LONG RegKey::WriteRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) const {
    return ::RegSetValueExW(key_.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

LONG RegKey::WriteString(const std::wstring& name, const std::wstring& value, DWORD type) const {
    // The terminating zero is part of what is stored: "ab" is written as 6 bytes.
    return WriteRaw(name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG RegKey::WriteDword(const std::wstring& name, DWORD value) const {
    return WriteRaw(name, REG_DWORD, &value, sizeof value);
}

LONG RegKey::WriteQword(const std::wstring& name, uint64_t value) const {
    return WriteRaw(name, REG_QWORD, &value, sizeof value);
}

// Each string gets its own zero and one more ends the list, so "a" and "b" take 5 characters or 10
// bytes. Entries should not be empty, because ReadMultiString takes an empty string as the end.
LONG RegKey::WriteMultiString(const std::wstring& name, const std::vector<std::wstring>& values) const {
    std::wstring block;
    for (const auto& s : values) { block += s; block.push_back(L'\0'); }
    block.push_back(L'\0');
    return WriteRaw(name, REG_MULTI_SZ, block.data(), static_cast<DWORD>(block.size() * sizeof(wchar_t)));
}

LONG RegKey::DeleteValue(const std::wstring& name) const { return ::RegDeleteValueW(key_.get(), name.c_str()); }

std::vector<std::wstring> RegKey::SubkeyNames() const {
    std::vector<std::wstring> names;
    if (!key_) return names;
    DWORD maxLen = 0;
    ::RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, &maxLen, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    // The minimum of 255 gives a usable buffer even when the query fails and leaves maxLen at 0.
    // The extra room holds the terminator.
    std::wstring buf(std::max<DWORD>(maxLen, 255) + 2, L'\0');
    for (DWORD i = 0;; ++i) {
        // The call replaces the capacity with the name's length, so it has to be set again for
        // each key.
        DWORD len = static_cast<DWORD>(buf.size());
        LONG rc = ::RegEnumKeyExW(key_.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
        // Stepping back cancels the loop's increment, so the same index is asked again with a
        // larger buffer. At index 0 the unsigned value wraps and the increment brings it back to
        // 0.
        if (rc == ERROR_MORE_DATA) { buf.resize(buf.size() * 2); --i; continue; }
        // The normal end is ERROR_NO_MORE_ITEMS. Another error also stops the loop and the names
        // found so far are returned.
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

std::vector<std::wstring> RegKey::ValueNames() const {
    std::vector<std::wstring> names;
    if (!key_) return names;
    DWORD maxLen = 0;
    ::RegQueryInfoKeyW(key_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxLen, nullptr,
                       nullptr, nullptr);
    // Value names can be longer than key names, so here the reported maximum often matters more
    // than the minimum of 255.
    std::wstring buf(std::max<DWORD>(maxLen, 255) + 2, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(buf.size());
        LONG rc = ::RegEnumValueW(key_.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) { buf.resize(buf.size() * 2); --i; continue; }
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

// A value that disappears or becomes unreadable after its name was listed is left out, so the
// result can be shorter than ValueNames.
std::vector<RegValue> RegKey::Values() const {
    std::vector<RegValue> out;
    for (const auto& name : ValueNames())
        if (auto v = ReadValue(name)) out.push_back(std::move(*v));
    return out;
}

// False means that the key could not be opened for querying, which includes a key that exists but
// denies access.
bool RegKeyExists(HKEY root, const std::wstring& path, RegView view) {
    return RegKey::Open(root, path, KEY_QUERY_VALUE, view).has_value();
}

bool RegDeleteKeyTree(HKEY root, const std::wstring& path, RegView view) {
    if (path.empty()) return false;                    // never the root itself
    // RegDeleteTreeW with a null subkey empties the key but leaves the key itself. The handle
    // closes with this block, before the key is removed by path.
    if (auto key = RegKey::Open(root, path, KEY_ALL_ACCESS, view)) {
        ::RegDeleteTreeW(key->get(), nullptr);
    }
    ::RegDeleteKeyExW(root, path.c_str(), ViewFlag(view), 0);
    // Success is judged by looking again and not by the return codes, so a key that was absent
    // from the start also counts as deleted.
    return !RegKeyExists(root, path, view);
}

std::wstring PathInOwnView(HKEY root, const std::wstring& path, RegView view) {
#ifdef _WIN64
    // Only the 32-bit half of HKEY_LOCAL_MACHINE is translated; other roots and views keep their
    // path.
    if (view != RegView::View32 || root != HKEY_LOCAL_MACHINE) return path;
    // A path that already names the redirected node must not get it a second time. The search
    // ignores case because both spellings occur.
    if (FindNoCase(path, L"WOW6432Node") != std::wstring::npos) return path;
    static const std::wstring classes = L"SOFTWARE\\Classes\\", software = L"SOFTWARE\\";
    // Classes is tested first because its path also begins with "SOFTWARE\". "SOFTWARE\Classes\X"
    // becomes "SOFTWARE\Classes\Wow6432Node\X", with the node below Classes and not above it.
    if (StartsWithNoCase(path, classes)) return path.substr(0, classes.size()) + L"Wow6432Node\\" + path.substr(classes.size());
    if (StartsWithNoCase(path, software)) return path.substr(0, software.size()) + L"WOW6432Node\\" + path.substr(software.size());
#else
    (void)root;
    (void)view;
#endif
    return path;
}

}  // namespace kestrel
