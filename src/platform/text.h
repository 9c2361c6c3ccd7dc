#pragma once
// Text conversions and comparisons shared by every folder. Names, keys and
// commands compare with ASCII upper-casing only, as the whole product does.
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Text in the system's 8-bit code page (what "ANSI" calls read and write).
std::wstring AnsiToWide(std::string_view text);

wchar_t UpperAscii(wchar_t c) noexcept;
std::wstring UpperAscii(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) noexcept;
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept;
bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) noexcept;
// Position of needle in text ignoring ASCII case, or npos.
size_t FindNoCase(std::wstring_view text, std::wstring_view needle, size_t from = 0) noexcept;

// Blanks and control characters (<= U+0020) off both ends, as Delphi's Trim.
std::wstring Trim(std::wstring_view text);
std::vector<std::wstring> SplitLines(std::wstring_view text);   // on CR LF, LF or CR

}  // namespace kestrel
