/*
 * Converts between UTF-16 and 8-bit text and compares strings with ASCII-only case folding. Both
 * conversions to wide text share one helper and differ only in code page; the prefix, suffix and
 * search functions all come down to comparing pieces of equal length. Nothing here keeps state, so
 * calls can come in any order.
 */
#include "platform/text.h"

#include <windows.h>

namespace kestrel {

static std::wstring MultiToWide(UINT codePage, std::string_view text) {
    if (text.empty()) return {};
    // The first call only measures and the second fills a buffer of just that size. The length is
    // passed explicitly, so no terminator is needed or counted.
    int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring Utf8ToWide(std::string_view text) { return MultiToWide(CP_UTF8, text); }
std::wstring AnsiToWide(std::string_view text) { return MultiToWide(CP_ACP, text); }

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

wchar_t UpperAscii(wchar_t c) noexcept { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

std::wstring UpperAscii(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) c = UpperAscii(c);
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) noexcept {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t FindNoCase(std::wstring_view text, std::wstring_view needle, size_t from) noexcept {
    // An empty needle matches at the start position itself, up to and including the end of the
    // text.
    if (needle.empty()) return from <= text.size() ? from : std::wstring_view::npos;
    if (text.size() < needle.size()) return std::wstring_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
    return std::wstring_view::npos;
}

std::wstring Trim(std::wstring_view text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] <= L' ') ++b;
    while (e > b && text[e - 1] <= L' ') --e;
    return std::wstring(text.substr(b, e - b));
}

std::vector<std::wstring> SplitLines(std::wstring_view text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' || text[i] == L'\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF is one break: without skipping the LF, "a\r\nb" would give an empty line in
            // the middle.
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            start = i + 1;
        }
    }
    // A break at the very end adds no empty last line: "a\n" gives one line, "a\n\n" gives two.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace kestrel
