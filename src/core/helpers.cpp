/*
 * Formats sizes and time stamps, matches names against patterns, finds file paths inside command
 * texts and maps registry root names to handles and back. The path tables are the shared state:
 * the first InitPathTables call fills them, and each accessor makes that call itself, so callers
 * need no set-up step. FindCommandPath uses the drive letters to confirm an anchor and the folder
 * variables to expand a leading name, then asks the disk how far the path reaches.
 */
#include "core/helpers.h"

#include <cstdio>
#include <mutex>
#include <shlobj.h>

#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

// ---------------------------------------------------------------- texts

std::wstring ReplaceChar(std::wstring text, wchar_t from, wchar_t to) {
    for (auto& c : text)
        if (c == from) c = to;
    return text;
}

namespace {

// GetLocaleInfoW counts the terminating zero, so a result above 1 means at least one real
// character; 0 is a failure. Only the first character of a longer separator is used.
wchar_t LocaleDecimalSeparator() {
    wchar_t sep[8] = {};
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8) > 1) return sep[0];
    return L'.';
}

// Shortest decimal text with up to 15 significant digits.
std::wstring GeneralText(double value, wchar_t separator) {
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%.15g", value);
    return ReplaceChar(buffer, L'.', separator);
}

}  // namespace

// The first limit is inclusive, so 1024 still shows as "1024 Byte", while 1048576 already shows as
// "1 MB". 1234567 divides to 1.17737... and shows as "1.177 MB", because the separator takes one
// of the five characters.
std::wstring FormatSize(double n, wchar_t separator) {
    constexpr double kKB = 1024.0, kMB = 1048576.0, kGB = 1073741824.0;
    if (n <= kKB) return GeneralText(n, separator) + L" Byte";
    // A plain cut to five characters, not a rounding: 1023.999 KB shows "1023.".
    if (n < kMB) return GeneralText(n / kKB, separator).substr(0, 5) + L" KB";
    if (n < kGB) return GeneralText(n / kKB / kKB, separator).substr(0, 5) + L" MB";
    return GeneralText(n / kKB / kKB / kKB, separator).substr(0, 5) + L" GB";
}

std::wstring FormatSize(double bytes) { return FormatSize(bytes, LocaleDecimalSeparator()); }

// Windows file names cannot hold "/" or ":", hence the two replacements. Other characters of the
// user's formats, such as dots and spaces, stay.
std::wstring FileStampNow() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t date[128] = {}, time[128] = {};
    ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128);
    ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128);
    std::wstring text = std::wstring(date) + L" " + time;
    return ReplaceChar(ReplaceChar(text, L'/', L'-'), L':', L'-');
}

bool WildcardMatch(std::wstring_view text, std::wstring_view pattern) {
    // Greedy with one backtrack point: the last "*" seen.
    size_t t = 0, p = 0, starP = std::wstring_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == L'?' || UpperAscii(pattern[p]) == UpperAscii(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::wstring_view::npos) {
            // Let the last star take one more character and try the pattern behind it again. With
            // text "abcbd" and pattern "a*bd" the first "b" fits but "c" fails against "d"; the
            // star then grows to "bc" and the remaining "bd" fits.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool MatchesAnyPattern(std::wstring_view name, const std::vector<std::wstring>& patterns) {
    for (const auto& pattern : patterns)
        if (WildcardMatch(name, pattern)) return true;
    return false;
}

bool IsGuidText(std::wstring_view s) {
    // 38 is 32 digits, 4 dashes and 2 braces. Testing the size first keeps front(), back() and the
    // fixed positions below in range.
    if (s.size() != 38 || s.front() != L'{' || s.back() != L'}') return false;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        wchar_t c = UpperAscii(s[i]);
        bool hex = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
        if (!hex && c != L'-') return false;
    }
    // Positions 10, 15, 20 and 25 counted from 1.
    return s[9] == L'-' && s[14] == L'-' && s[19] == L'-' && s[24] == L'-';
}

bool BitsOverlap(uint64_t flags, uint64_t mask) { return mask == 0 || (flags & mask) != 0; }

// The prefix serves only the existence test and is not part of the result. Nothing is created, so
// the name is free only at the moment of the test. If "log" and "log_1" exist, the separator "_"
// gives "log_2".
std::wstring UniqueName(const std::wstring& prefix, const std::wstring& base, const std::wstring& separator) {
    if (!PathExists(prefix + base)) return base;
    for (unsigned long n = 1;; ++n) {
        std::wstring name = base + separator + std::to_wstring(n);
        if (!PathExists(prefix + name)) return name;
    }
}

// ---------------------------------------------------------------- path tables

namespace {

// Written only inside the once-block of InitPathTables. The accessors hand out references to these
// members, so a later change would alter text that another thread may be reading.
struct PathTables {
    std::wstring driveLetters;
    std::vector<std::pair<std::wstring, std::wstring>> folderVariables;
    std::wstring systemDir;
    std::wstring windowsDir;
};

PathTables& Tables() {
    static PathTables tables;
    return tables;
}

std::once_flag g_tablesOnce;

std::wstring WithoutTrailingBackslashes(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring ShellFolder(HWND owner, int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(owner, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

}  // namespace

// Only the owner passed by the first call has an effect. The once-block must not use the accessors
// below: they would enter call_once on the same flag again and hang.
void InitPathTables(HWND owner) {
    std::call_once(g_tablesOnce, [owner] {
        PathTables& t = Tables();
        wchar_t roots[512] = {};
        DWORD n = ::GetLogicalDriveStringsW(511, roots);
        // The buffer holds zero-terminated roots in a row ("C:\", "D:\"), so i steps 0, 4, 8. The
        // bound of 511 is needed because a buffer that is too small makes the call return the
        // required length, not the length written.
        for (DWORD i = 0; i < n && i < 511;) {
            size_t len = wcslen(roots + i);
            if (len == 0) break;
            wchar_t letter = UpperAscii(roots[i]);
            if (t.driveLetters.find(letter) == std::wstring::npos) {
                t.driveLetters += letter;
                // With both cases stored, FindCommandPath can look up a letter just as the text
                // spells it.
                if (letter >= L'A' && letter <= L'Z') t.driveLetters += static_cast<wchar_t>(letter - L'A' + L'a');
            }
            i += static_cast<DWORD>(len) + 1;
        }
        const std::wstring windows = WithoutTrailingBackslashes(ShellFolder(owner, CSIDL_WINDOWS));
        // Without trailing backslashes, replacing the name in "%WinDir%\notepad.exe" leaves
        // exactly one. A folder the shell cannot give stays empty, and FindCommandPath passes over
        // it.
        t.folderVariables = {
            {L"%SystemRoot%", windows},
            {L"%APPDATA%", WithoutTrailingBackslashes(ShellFolder(owner, CSIDL_APPDATA))},
            {L"%USERPROFILE%", WithoutTrailingBackslashes(ShellFolder(owner, CSIDL_PROFILE))},
            {L"%ProgramFiles%", WithoutTrailingBackslashes(ShellFolder(owner, CSIDL_PROGRAM_FILES))},
            {L"%WinDir%", windows},
        };
        t.systemDir = WithoutTrailingBackslashes(SystemFolder());
        t.windowsDir = WithoutTrailingBackslashes(WindowsFolder());
    });
}

const std::wstring& DriveLetters() {
    InitPathTables();
    return Tables().driveLetters;
}

const std::vector<std::pair<std::wstring, std::wstring>>& FolderVariables() {
    InitPathTables();
    return Tables().folderVariables;
}

const std::wstring& SystemDir() {
    InitPathTables();
    return Tables().systemDir;
}

const std::wstring& WindowsDir() {
    InitPathTables();
    return Tables().windowsDir;
}

// ---------------------------------------------------------------- command texts

CommandPath FindCommandPath(std::wstring& text, bool allowSeveral) {
    InitPathTables();
    CommandPath result;
    // The walk below counts positions from 1; the result is turned to 0-based.
    auto at = [&](size_t p) -> wchar_t { return p >= 1 && p <= text.size() ? text[p - 1] : L'\0'; };
    auto part = [&](size_t from, size_t count) {
        return from >= 1 && from <= text.size() ? text.substr(from - 1, count) : std::wstring();
    };
    auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    auto judged = [&](size_t start, size_t end, bool missing) {
        result.start = start - 1;
        result.end = end - 1;
        result.missing = missing;
        result.judged = true;
        return result;
    };

    // Counting from 1 leaves 0 free for "not found". In "run C:\a.exe" the colon has index 5, so
    // start is 6, the colon's own position; it moves back to the drive letter at 5 once that
    // letter is confirmed.
    size_t colon = text.find(L":\\");
    size_t start = colon == std::wstring::npos ? 0 : colon + 1;
    size_t end = text.size();
    bool byPercent = false;
    if (start == 0) {
        size_t percent = text.find(L'%');
        start = percent == std::wstring::npos ? 0 : percent + 1;
        byPercent = start != 0;
    } else if (!allowSeveral && text.find(L":\\", start + 1) != std::wstring::npos) {
        return result;   // two drive paths: not judged
    }
    if (start == 0) return result;

    if (byPercent) {
        bool replaced = false;
        // The percent sign may stand anywhere, but only a variable name at the very beginning of
        // the text is replaced, which is why start can then be set to 1.
        for (const auto& [name, folder] : FolderVariables()) {
            if (!folder.empty() && StartsWithNoCase(text, name)) {
                text.replace(0, name.size(), folder);
                replaced = true;
                break;
            }
        }
        if (!replaced) return result;
        start = 1;
        end = text.size();   // the text has just changed length
    } else {
        if (start == 1) return result;
        if (DriveLetters().find(at(start - 1)) == std::wstring::npos) return result;
        start -= 1;
    }

    // The whole rest is a path that exists: only trailing punctuation is cut off.
    if (PathExists(part(start, std::wstring::npos))) {
        static const std::wstring trailing = L"\"*/:<>?\\|";
        while (end > start && trailing.find(at(end)) != std::wstring::npos) --end;
        return judged(start, end, false);
    }

    // The walk goes at most 260 characters past start. At that limit or at the end of the text,
    // lastChance forces a verdict instead of waiting for a longer prefix.
    for (size_t i = start + 2; i - start <= 260 && i <= text.size(); ++i) {
        end = i;
        const bool lastChance = i >= start + 260 || i >= text.size();
        const wchar_t c = at(i);
        if (isSeparator(c)) {
            if (isSeparator(at(i - 1))) continue;
            std::wstring prefix = part(start, i - start);
            bool isFolder = DirectoryExists(prefix);
            bool isFound = !isFolder && (PathExists(prefix) || (c == L'/' && FileExists(prefix + L".Exe")));
            end = i - 1;
            bool missing = !isFolder && !isFound;
            // An existing folder may have more path behind it; a file or an unknown name ends the
            // path here. If "C:\Gone" does not exist, "C:\Gone\app.exe" is judged at its second
            // backslash, and the missing path is "C:\Gone".
            if (isFolder && !lastChance) continue;
            return judged(start, end, missing);
        }
        if (c == L'.') {
            // A parent step "\..\" is left as it is: rewriting it to "\.\" would
            // name another folder and call an existing path missing.
            continue;
        }
        if (std::wstring_view(L"*:<>?|\"").find(c) != std::wstring_view::npos) {
            end = i - 1;
            break;
        }
        // A space or comma may belong to a name or end the path, so the disk decides. In
        // "C:\Tools\my app.exe -q" the unknown prefix "C:\Tools\my" lets the walk go on, and the
        // existing "C:\Tools\my app.exe" ends it. In a run of equal characters only the first is
        // tested.
        if ((c == L' ' || c == L',') && c != at(i - 1)) {
            std::wstring prefix = part(start, i - start);
            bool isFolder = DirectoryExists(prefix);
            bool isFound = !isFolder && (PathExists(prefix) || FileExists(prefix + L".Exe"));
            end = i - 1;
            if (!isFolder && !isFound && !lastChance) continue;
            return judged(start, end, lastChance && !isFolder && !isFound);
        }
    }

    // Reached when a forbidden character cut the path or the text ran out without a verdict; end
    // is inclusive, hence the + 1.
    std::wstring path = part(start, end - start + 1);
    bool missing = !DirectoryExists(path) && !PathExists(path) && !FileExists(path + L".Exe");
    return judged(start, end, missing);
}

// ---------------------------------------------------------------- registry names

HKEY RootKeyFromName(const std::wstring& name) {
    // Only the full names match, in either case. A short form such as "HKLM", or a root name with
    // a subkey behind it, gives null.
    static const std::pair<const wchar_t*, HKEY> roots[] = {
        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKEY_USERS", HKEY_USERS},
        {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
    };
    for (const auto& [text, key] : roots)
        if (EqualsNoCase(name, text)) return key;
    return nullptr;
}

// The predefined roots are fixed handle values, so comparing them is enough. A handle obtained by
// opening a key is not recognised and gives an empty text.
std::wstring RootKeyName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
    if (root == HKEY_USERS) return L"HKEY_USERS";
    if (root == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG";
    return {};
}

}  // namespace kestrel
