#include "scan/restore_infolist.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// Strict UTF-8 check: an 8-bit list from the system code page almost never
// forms valid multi-byte sequences, so such text is taken as UTF-8.
bool LooksLikeUtf8(std::string_view s) {
    bool multi = false;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || c == 0xC0 || c == 0xC1 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        multi = true;
        i += n;
    }
    return multi;
}

std::wstring DecodeList(const std::vector<char>& bytes) {
    std::string_view raw(bytes.data(), bytes.size());
    if (raw.size() >= 3 && raw.substr(0, 3) == kUtf8Mark) return Utf8ToWide(raw.substr(3));
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(raw.data() + 2), (raw.size() - 2) / 2);
    if (LooksLikeUtf8(raw)) return Utf8ToWide(raw);
    return AnsiToWide(raw);
}

}  // namespace

std::wstring FormatInfoLine(const std::wstring& storedName, const std::wstring& originalPath) {
    return L"\"" + storedName + L"\"=\"" + originalPath + L"\"";
}

bool ParseInfoLine(const std::wstring& line, InfoLine& out) {
    std::wstring t = Trim(line);
    if (t.size() < 2 || t.front() != L'"' || t.back() != L'"') return false;
    std::wstring inner = Trim(std::wstring_view(t).substr(1, t.size() - 2));
    size_t quote = inner.find(L'"');
    if (quote == std::wstring::npos) return false;
    std::wstring stored = Trim(std::wstring_view(inner).substr(0, quote));
    std::wstring rest = inner.substr(quote + 1);
    size_t first = rest.find_first_not_of(L" \t");
    if (first == std::wstring::npos || rest[first] != L'=') return false;
    size_t next = rest.find(L'"', first + 1);
    if (next == std::wstring::npos) return false;
    std::wstring path = Trim(std::wstring_view(rest).substr(next + 1));
    if (stored.empty() || path.empty()) return false;
    out.storedName = std::move(stored);
    out.restorePath = std::move(path);
    return true;
}

bool ReadInfoList(const std::wstring& infoPath, std::vector<std::wstring>& lines) {
    lines.clear();
    auto bytes = ReadFileBytes(infoPath);
    if (!bytes) return false;
    for (auto& line : SplitLines(DecodeList(*bytes)))
        if (!Trim(line).empty()) lines.push_back(std::move(line));
    return true;
}

bool WriteInfoList(const std::wstring& infoPath, const std::vector<std::wstring>& lines) {
    std::string data = kUtf8Mark;
    for (const auto& line : lines) data += WideToUtf8(line) + "\r\n";
    // Through a temporary file, so that a failed write never leaves half a list.
    std::wstring temp = infoPath + L".new";
    if (!WriteFileBytes(temp, data.data(), data.size())) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    if (!::MoveFileExW(temp.c_str(), infoPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

bool AppendInfoListLine(const std::wstring& infoPath, const std::wstring& storedName, const std::wstring& originalPath) {
    // A list in the old 8-bit form is converted first, so one file never mixes encodings.
    if (auto existing = ReadFileBytes(infoPath); existing && !existing->empty() &&
                                                  std::string_view(existing->data(), existing->size()).substr(0, 3) != kUtf8Mark) {
        std::vector<std::wstring> lines;
        if (!ReadInfoList(infoPath, lines) || !WriteInfoList(infoPath, lines)) return false;
    }
    UniqueFile f(::CreateFileW(infoPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(f.get(), &size)) return false;
    std::string data;
    if (size.QuadPart == 0) {
        data = kUtf8Mark;
    } else {
        // A line cut short by a crash must not swallow the next one.
        char last = 0;
        LARGE_INTEGER pos;
        pos.QuadPart = size.QuadPart - 1;
        DWORD got = 0;
        if (::SetFilePointerEx(f.get(), pos, nullptr, FILE_BEGIN) && ::ReadFile(f.get(), &last, 1, &got, nullptr) &&
            got == 1 && last != '\n' && size.QuadPart > 3)
            data = "\r\n";
    }
    data += WideToUtf8(FormatInfoLine(storedName, originalPath)) + "\r\n";
    LARGE_INTEGER zero{};
    DWORD written = 0;
    if (!::SetFilePointerEx(f.get(), zero, nullptr, FILE_END)) return false;
    if (!::WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) || written != data.size())
        return false;
    return ::FlushFileBuffers(f.get()) != 0;
}

}  // namespace kestrel
