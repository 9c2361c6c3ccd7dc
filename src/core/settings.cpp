/*
 * Keeps the program's settings in an INI file through the Windows profile API, and its autostart
 * entry in the registry. Numbers, booleans and day counts are turned into text and pass through
 * ini::ReadString and ini::WriteString, so the rules for encoding and quoting single values sit
 * there. WriteString first has the file created or converted to UTF-16, then changes one key. The
 * load and save functions use the same key names on both sides; a key renamed on one side alone
 * would read back as its default.
 */
#include "core/settings.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr wchar_t kGeneral[] = L"General";
constexpr wchar_t kSpecial[] = L"Special Uninstall";
constexpr wchar_t kProblem[] = L"Special Uninstall Problem";

// The profile API strips one pair of surrounding quotes on reading; a value that
// itself starts and ends with a quote is wrapped once more so it reads back whole.
std::wstring QuoteForProfile(const std::wstring& value) {
    // The value "a" with its quotes is stored as ""a"" and reads back as "a". The size test keeps
    // a lone quote mark, which is both first and last character, from passing for a pair.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') return L"\"" + value + L"\"";
    return value;
}

// Does for ReadSection what the profile API does for a single key, because
// GetPrivateProfileSectionW returns the quotes as they stand in the file. One pair is removed, so
// the pair added by QuoteForProfile goes and the value's own pair stays.
std::wstring UnquoteLikeProfile(std::wstring value) {
    value = Trim(value);
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') return value.substr(1, value.size() - 2);
    return value;
}

// A file the profile API creates itself is 8-bit; start new files as UTF-16 LE
// with a BOM so names in any script survive. Existing files keep their form.
// An existing 8-bit file is turned into UTF-16 (decoded as the profile API
// reads it: UTF-8 after a UTF-8 BOM, else the system code page) before the
// first write, so that a non-ASCII value written later is not lost.
bool EnsureUnicodeFile(const std::wstring& file) {
    const wchar_t bom = 0xFEFF;
    if (!PathExists(file)) {
        std::wstring folder = ExtractFileDir(file);
        if (!folder.empty() && !PathExists(folder)) CreateFolderTree(folder);
        return WriteFileBytes(file, &bom, sizeof bom);
    }
    auto bytes = ReadFileBytes(file);
    if (!bytes) return true;   // let the profile API report what it can
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    const size_t size = bytes->size();
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) return true;
    std::wstring text;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        text = Utf8ToWide(std::string_view(bytes->data() + 3, size - 3));
    else
        text = AnsiToWide(std::string_view(bytes->data(), size));
    text.insert(text.begin(), bom);
    // The converted text goes to a second file, which then replaces the original, so a failed
    // write leaves the old settings whole. Using the same folder keeps the rename on one volume,
    // which MoveFileExW needs without MOVEFILE_COPY_ALLOWED.
    const std::wstring temporary = file + L".kestrel-new";
    if (!WriteFileBytes(temporary, text.data(), text.size() * sizeof(wchar_t))) return false;
    if (!::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

constexpr double kFileTimeTicksPerDay = 864000000000.0;
// Shifts between the FILETIME epoch and day 0 of DateTime: 1970-01-01 is 134774 days after
// 1601-01-01, so it becomes 134774 - 109205 = 25569.
constexpr double kDaysFrom1601To1899 = 109205.0;   // 1601-01-01 .. 1899-12-30

}  // namespace

// ------------------------------------------------------------------ INI access

bool ParseIntegerText(const std::wstring& raw, int& value) {
    // The sign comes before the base mark, so "-$10" gives -16. A sign or mark with no digits
    // after it, such as "-" or "0x", is refused.
    std::wstring text = Trim(raw);
    if (text.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (text[i] == L'+' || text[i] == L'-') negative = text[i++] == L'-';
    int base = 10;
    if (i < text.size() && text[i] == L'$') { base = 16; ++i; }
    else if (i + 1 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')) { base = 16; i += 2; }
    if (i >= text.size()) return false;
    long long acc = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        int digit;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        else return false;
        acc = acc * base + digit;
        // Testing after each digit keeps acc from overflowing however long the text is. The limit
        // is the full unsigned 32-bit range because hex may use all of it.
        if (acc > 0xFFFFFFFFLL) return false;
    }
    if (base == 10) {
        if (negative) acc = -acc;
        // Decimal has the narrower signed range: "4294967295" passes the loop but fails here,
        // while "-2147483648" is accepted because the sign is applied first.
        if (acc < INT32_MIN || acc > INT32_MAX) return false;
        value = static_cast<int>(acc);
    } else {
        // Hex texts give the 32-bit pattern, as "$FFFFFFFF" = -1.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(acc));
        value = negative ? -bits : bits;
    }
    return true;
}

namespace ini {

std::wstring ReadString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& fallback) {
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD n = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file.c_str());
        // A text that does not fit is cut and the API returns the buffer size less one, so 511
        // from a buffer of 512 means another try with 2048. Growth stops once the buffer has
        // reached 1 << 20 characters, and what fitted is returned.
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 4);
    }
}

int ReadInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int fallback) {
    int value = fallback;
    // The text is read with an empty fallback, so a missing key, an empty value and a text that
    // does not parse all end in the caller's number.
    if (!ParseIntegerText(ReadString(file, section, key), value)) return fallback;
    return value;
}

bool ReadBool(const std::wstring& file, const std::wstring& section, const std::wstring& key, bool fallback) {
    // Any nonzero number counts as true; a word such as "true" does not parse and gives the
    // fallback.
    return ReadInteger(file, section, key, fallback ? 1 : 0) != 0;
}

double ReadFloat(const std::wstring& file, const std::wstring& section, const std::wstring& key, double fallback) {
    std::wstring text = Trim(ReadString(file, section, key));
    if (text.empty()) return fallback;
    // Written with ".", but a file from a comma locale must read back too.
    for (auto& c : text)
        if (c == L',') c = L'.';
    wchar_t* stop = nullptr;
    double value = std::wcstod(text.c_str(), &stop);
    // The number must use up the whole text: "12abc" gives the fallback, and so does "1,234.5",
    // which became "1.234.5" above. wcstod also accepts infinity and NaN, which are refused here.
    if (stop == text.c_str() || *stop != L'\0' || !std::isfinite(value)) return fallback;
    return value;
}

bool WriteString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                 const std::wstring& value) {
    // Must come before the profile call, which would create a missing file as 8-bit text. If it
    // fails, the key is not touched.
    if (!EnsureUnicodeFile(file)) return false;
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), QuoteForProfile(value).c_str(), file.c_str()) !=
           FALSE;
}

bool WriteInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int value) {
    return WriteString(file, section, key, std::to_wstring(value));
}

bool WriteBool(const std::wstring& file, const std::wstring& section, const std::wstring& key, bool value) {
    return WriteString(file, section, key, value ? L"1" : L"0");
}

bool WriteFloat(const std::wstring& file, const std::wstring& section, const std::wstring& key, double value) {
    wchar_t text[64];
    // 15 significant digits keep a day count such as 45000.5 to ten decimals of a day, about 9
    // microseconds.
    std::swprintf(text, 64, L"%.15g", value);
    return WriteString(file, section, key, text);
}

std::vector<std::pair<std::wstring, std::wstring>> ReadSection(const std::wstring& file, const std::wstring& section) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    std::wstring buffer(4096, L'\0');
    DWORD n = 0;
    for (;;) {
        n = ::GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        file.c_str());
        // The list ends with two zeros, so a buffer that is too small shows as a result of its
        // size less two. A list still cut at 1 << 24 characters is parsed as far as it goes.
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 24)) break;
        buffer.resize(buffer.size() * 4);
    }
    size_t pos = 0;
    // Each entry ends with a zero. For "A=1" and "B=2" n is 8: the zeros are at 3 and 7, the
    // second entry starts at 4, and pos = 8 ends the loop.
    while (pos < n) {
        size_t zero = buffer.find(L'\0', pos);
        if (zero == std::wstring::npos || zero > n) zero = n;
        std::wstring line = buffer.substr(pos, zero - pos);
        pos = zero + 1;
        if (line.empty()) continue;
        // The first "=" divides key and value, so "a=b=c" gives "a" and "b=c". A line without one
        // is kept as a key with an empty value.
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) pairs.emplace_back(Trim(line), L"");
        else pairs.emplace_back(Trim(line.substr(0, eq)), UnquoteLikeProfile(line.substr(eq + 1)));
    }
    return pairs;
}

std::vector<std::wstring> SectionNames(const std::wstring& file) {
    std::vector<std::wstring> names;
    std::wstring buffer(4096, L'\0');
    DWORD n = 0;
    for (;;) {
        n = ::GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 24)) break;
        buffer.resize(buffer.size() * 4);
    }
    size_t pos = 0;
    while (pos < n) {
        size_t zero = buffer.find(L'\0', pos);
        if (zero == std::wstring::npos || zero > n) zero = n;
        if (zero > pos) names.push_back(buffer.substr(pos, zero - pos));
        pos = zero + 1;
    }
    return names;
}

bool EraseSection(const std::wstring& file, const std::wstring& section) {
    // With no file there is nothing to remove, so this counts as success. The null key below makes
    // the API remove the section with all its keys.
    if (!PathExists(file)) return true;
    return ::WritePrivateProfileStringW(section.c_str(), nullptr, nullptr, file.c_str()) != FALSE;
}

bool DeleteKey(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
    if (!PathExists(file)) return true;
    // A null value removes the key, where an empty string would leave it in place. Unlike
    // WriteString, this does not convert an 8-bit file first, as no new text is written.
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, file.c_str()) != FALSE;
}

}  // namespace ini

// ------------------------------------------------------------------ locations

std::wstring DefaultSettingsFile() { return ExeDirectory() + L"Set.ini"; }

SettingsLocation SettingsLocation::Default() {
    SettingsLocation where;
    where.iniFile = DefaultSettingsFile();
    where.exePath = ExePath();
    return where;
}

// ------------------------------------------------------------------ general settings

AppSettings LoadGeneralSettings(const SettingsLocation& where) {
    AppSettings s;
    const std::wstring& f = where.iniFile;
    s.OuRmDispMode = ini::ReadInteger(f, kGeneral, L"OuRmDispMode", s.OuRmDispMode);
    s.AutoChkUpdate = ini::ReadBool(f, kGeneral, L"AutoChkUpdate", s.AutoChkUpdate);
    s.Themes = ini::ReadInteger(f, kGeneral, L"Themes", s.Themes);
    s.PlaySound = ini::ReadBool(f, kGeneral, L"PlaySound", s.PlaySound);
    s.SoftUninstallHideUpdate = ini::ReadBool(f, kGeneral, L"SoftUninstallHideUpdate", s.SoftUninstallHideUpdate);
    s.SoftUninstallHideBadItem = ini::ReadBool(f, kGeneral, L"SoftUninstallHideBadItem", s.SoftUninstallHideBadItem);
    // Both are indexes into fixed lists (four display modes, one theme): a number
    // outside them is as unusable as one that does not parse.
    if (s.OuRmDispMode < DisplayTitles || s.OuRmDispMode > DisplayDetails) s.OuRmDispMode = AppSettings{}.OuRmDispMode;
    if (s.Themes != 0) s.Themes = AppSettings{}.Themes;

    s.Autostart = false;
    if (auto run = RegKey::Open(where.runRoot, where.runKey, KEY_QUERY_VALUE)) {
        std::wstring value = run->ReadString(where.runValue).value_or(L"");
        // The path may stand anywhere in the entry, so quotes or arguments around it do not
        // matter. An empty path must be kept out because a search for an empty string always
        // succeeds and would report autostart as on.
        if (!where.exePath.empty())
            s.Autostart = UpperAscii(value).find(UpperAscii(where.exePath)) != std::wstring::npos;
    }
    return s;
}

bool SaveGeneralSettings(const AppSettings& s, const SettingsLocation& where) {
    const std::wstring& f = where.iniFile;
    bool ok = ini::WriteInteger(f, kGeneral, L"OuRmDispMode", s.OuRmDispMode);
    // Each write stands before "&& ok" so that it runs even after an earlier one failed; the other
    // way round, the first failure would skip the rest.
    ok = ini::WriteBool(f, kGeneral, L"AutoChkUpdate", s.AutoChkUpdate) && ok;
    ok = ini::WriteInteger(f, kGeneral, L"Themes", s.Themes) && ok;
    ok = ini::WriteBool(f, kGeneral, L"PlaySound", s.PlaySound) && ok;
    ok = ini::WriteBool(f, kGeneral, L"SoftUninstallHideUpdate", s.SoftUninstallHideUpdate) && ok;
    ok = ini::WriteBool(f, kGeneral, L"SoftUninstallHideBadItem", s.SoftUninstallHideBadItem) && ok;

    // The Run key is opened, never created: without it autostart stays as it is.
    if (auto run = RegKey::Open(where.runRoot, where.runKey, KEY_QUERY_VALUE | KEY_SET_VALUE)) {
        // With autostart on but no program path, neither branch runs and the entry stays as it is.
        if (s.Autostart && !where.exePath.empty()) {
            // Quoted, so that a path with blanks cannot be taken for a shorter program.
            run->WriteString(where.runValue, L"\"" + where.exePath + L"\"");
        } else if (!s.Autostart) {
            run->DeleteValue(where.runValue);
        }
    }
    return ok;
}

// ------------------------------------------------------------------ date-time

DateTime DateTimeFromSystemTime(const SYSTEMTIME& st) {
    FILETIME ft{};
    // The conversion makes no time zone change, so a local time gives a local day count. A date
    // the API rejects gives 0, the same number as day 0 itself.
    if (!::SystemTimeToFileTime(&st, &ft)) return 0;
    ULARGE_INTEGER ticks{};
    ticks.LowPart = ft.dwLowDateTime;
    ticks.HighPart = ft.dwHighDateTime;
    return static_cast<double>(ticks.QuadPart) / kFileTimeTicksPerDay - kDaysFrom1601To1899;
}

SYSTEMTIME SystemTimeFromDateTime(DateTime value) {
    SYSTEMTIME st{};
    double ticks = (value + kDaysFrom1601To1899) * kFileTimeTicksPerDay;
    // Written as a negation so that NaN is caught too; it and dates before 1601 become 1601-01-01.
    if (!(ticks >= 0)) ticks = 0;
    ULARGE_INTEGER t{};
    // FileTimeToSystemTime drops what is below a millisecond, so a noon stored a hair too low
    // would come out as 11:59:59.999 without this rounding.
    t.QuadPart = static_cast<ULONGLONG>(std::llround(ticks / 10000.0)) * 10000ULL;   // whole milliseconds
    FILETIME ft{t.LowPart, t.HighPart};
    ::FileTimeToSystemTime(&ft, &st);
    return st;
}

DateTime DateTimeNow() {
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    return DateTimeFromSystemTime(st);
}

// ------------------------------------------------------------------ special-uninstall state

SpecialUninstallState LoadSpecialUninstallState(const std::wstring& f) {
    SpecialUninstallState s;
    try {
        s.LastSendTime = ini::ReadFloat(f, kSpecial, L"LastSendTime", 0);
        s.Status = ini::ReadBool(f, kSpecial, L"Status", false);
        s.ProgramName = ini::ReadString(f, kSpecial, L"Program Name");
        std::wstring text;
        // A flag is needed because the first line may be empty: the lines "" and "a" must give CR
        // LF and "a", and a test for empty text would lose that break.
        bool first = true;
        for (const auto& [key, value] : ini::ReadSection(f, kProblem)) {
            if (!first) text += L"\r\n";
            text += value;
            first = false;
        }
        // Assigned only when the section is complete, so a failure midway leaves ProblemText
        // empty, not cut.
        s.ProblemText = text;
        s.Email = ini::ReadString(f, kSpecial, L"Email");
        s.UserName = ini::ReadString(f, kSpecial, L"UserName");
        s.ProgramVersion = ini::ReadString(f, kSpecial, L"ProgramVersion");
        s.OSInfo = ini::ReadString(f, kSpecial, L"OSInfo");
    } catch (...) {
        // What was read before the failure stays.
    }
    return s;
}

bool SaveSpecialUninstallState(const SpecialUninstallState& s, const std::wstring& f) {
    try {
        bool ok = ini::WriteFloat(f, kSpecial, L"LastSendTime", s.LastSendTime);
        ok = ini::WriteBool(f, kSpecial, L"Status", s.Status) && ok;
        ok = ini::WriteString(f, kSpecial, L"Program Name", Trim(s.ProgramName)) && ok;
        // The old lines go first: when five are replaced by two, Line2 to Line4 would otherwise
        // stay and be joined to the new text on loading.
        ok = ini::EraseSection(f, kProblem) && ok;
        if (!s.ProblemText.empty()) {
            auto lines = SplitLines(s.ProblemText);
            for (size_t n = 0; n < lines.size(); ++n)
                ok = ini::WriteString(f, kProblem, L"Line" + std::to_wstring(n), Trim(lines[n])) && ok;
        }
        ok = ini::WriteString(f, kSpecial, L"Email", Trim(s.Email)) && ok;
        ok = ini::WriteString(f, kSpecial, L"UserName", Trim(s.UserName)) && ok;
        ok = ini::WriteString(f, kSpecial, L"ProgramVersion", Trim(s.ProgramVersion)) && ok;
        ok = ini::WriteString(f, kSpecial, L"OSInfo", Trim(s.OSInfo)) && ok;
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace kestrel
