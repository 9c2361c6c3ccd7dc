#pragma once
// Registry access as values: a move-only open key, typed reads that never
// throw, and enumeration. Views: the 64-bit and 32-bit halves of HKLM\Software.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"

namespace kestrel {

enum class RegView { Default, View64, View32 };

REGSAM ViewFlag(RegView view) noexcept;
int ViewBits(RegView view) noexcept;   // 64 or 32 (Default counts as 64 in a 64-bit process)

struct RegValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;            // raw bytes as stored
};

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY owned) : key_(owned) {}

    static std::optional<RegKey> Open(HKEY root, const std::wstring& path, REGSAM access = KEY_READ,
                                      RegView view = RegView::Default, LONG* error = nullptr);
    static std::optional<RegKey> Create(HKEY root, const std::wstring& path, REGSAM access = KEY_ALL_ACCESS,
                                        RegView view = RegView::Default, LONG* error = nullptr);

    HKEY get() const noexcept { return key_.get(); }
    explicit operator bool() const noexcept { return key_.valid(); }

    // Text of REG_SZ / REG_EXPAND_SZ (unexpanded), tolerant of a missing
    // terminating zero and of odd byte counts; also DWORD shown as decimal is not
    // done here: a value of another type gives nullopt.
    std::optional<std::wstring> ReadString(const std::wstring& name) const;
    std::optional<DWORD> ReadDword(const std::wstring& name) const;
    std::optional<uint64_t> ReadQword(const std::wstring& name) const;
    std::optional<std::vector<std::wstring>> ReadMultiString(const std::wstring& name) const;
    std::optional<RegValue> ReadValue(const std::wstring& name) const;
    bool HasValue(const std::wstring& name) const;

    LONG WriteString(const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ) const;
    LONG WriteDword(const std::wstring& name, DWORD value) const;
    LONG WriteQword(const std::wstring& name, uint64_t value) const;
    LONG WriteMultiString(const std::wstring& name, const std::vector<std::wstring>& values) const;
    LONG WriteRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) const;
    LONG DeleteValue(const std::wstring& name) const;

    std::vector<std::wstring> SubkeyNames() const;
    std::vector<std::wstring> ValueNames() const;
    std::vector<RegValue> Values() const;

private:
    UniqueHandle<RegKeyTraits> key_;
};

bool RegKeyExists(HKEY root, const std::wstring& path, RegView view = RegView::Default);
// Deletes a key with everything below it; true when it is gone afterwards.
bool RegDeleteKeyTree(HKEY root, const std::wstring& path, RegView view = RegView::Default);

// A 32-bit view location as a path this (64-bit) process reaches in its own
// view, "SOFTWARE\X" as "SOFTWARE\WOW6432Node\X": the key the entry was read
// from, also for a registration file, which has no view of its own. Other
// locations come back unchanged.
std::wstring PathInOwnView(HKEY root, const std::wstring& path, RegView view);

// Text out of raw REG_SZ bytes: stops at the first zero, accepts a missing one.
std::wstring RegBytesToString(const std::vector<BYTE>& data);

}  // namespace kestrel
