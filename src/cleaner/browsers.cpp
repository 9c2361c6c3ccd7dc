/*
 * Finds the browser profiles on this machine and lists the files in them that hold history,
 * cookies or cache. FindBrowserProfiles takes names from each "Local State" through JsonReader and
 * from profiles.ini through FirefoxProfilesFromIni, then keeps the folders that exist and are not
 * links. A resulting BrowserProfile goes to ListBrowserTraces, which walks cache folders whole but
 * looks up databases by fixed names, handing each find to the caller's visitor. Both routes ask
 * IsKeptBrowserFile before reporting a file. The lock state is a snapshot from the lookup;
 * ListBrowserTraces does not consult it, so acting on it is up to the caller.
 */
#include "cleaner/browsers.h"

#include <shlobj.h>

#include "cleaner/evidence_files.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// ---------------------------------------------------------------- a little JSON reading

// Just enough JSON to walk to one object and read its member names; any
// malformed text makes the walk fail rather than guess.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s_(text) {}

    void SkipBlanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    // Blanks are skipped even when the answer is no, which is harmless because it is called only
    // between tokens.
    bool Peek(char c) {
        SkipBlanks();
        return i_ < s_.size() && s_[i_] == c;
    }
    // Consumes the character only on a match, so a caller can try one delimiter and then another,
    // as with a comma and then the closing bracket.
    bool Take(char c) {
        if (!Peek(c)) return false;
        ++i_;
        return true;
    }

    // Decodes one quoted string into UTF-8; bytes outside escapes are copied as they are. On
    // false, out may hold a partial string and the position has moved, so the walk has to be given
    // up.
    bool String(std::string& out) {
        out.clear();
        if (!Take('"')) return false;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
                case '"': case '\\': case '/': out.push_back(e); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        uint32_t low = 0;
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
                        i_ += 2;
                        if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // Steps over one value of any type by recursion. The depth limit bounds the stack that a
    // deeply nested file can use; passing it counts as malformed.
    bool SkipValue(int depth = 0) {
        if (depth > 200) return false;
        SkipBlanks();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '"') {
            std::string ignored;
            return String(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            // The empty container is handled before the loop, because the loop demands a value
            // after each comma. That also makes "[1,]" fail: after the comma nothing stands before
            // the bracket.
            if (Take(close)) return true;
            for (;;) {
                if (c == '{') {
                    std::string key;
                    if (!String(key) || !Take(':')) return false;
                }
                if (!SkipValue(depth + 1)) return false;
                if (Take(',')) continue;
                return Take(close);
            }
        }
        // A number, true, false or null: up to the next delimiter.
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '\n' &&
               s_[i_] != '\r' && s_[i_] != '\t')
            ++i_;
        // No characters before the delimiter means the value is missing. The word itself is not
        // checked, since only its end matters here.
        return i_ > start;
    }

    // At an object: moves to the value of member key. False when absent or malformed.
    bool Member(const std::string& key) {
        // Success leaves the reader just after the colon, so calls chain into nested objects. The
        // reader does not rewind: members already passed cannot be found by a later call, and the
        // first of two equal names wins.
        if (!Take('{')) return false;
        if (Take('}')) return false;
        for (;;) {
            std::string name;
            if (!String(name) || !Take(':')) return false;
            if (name == key) return true;
            if (!SkipValue()) return false;
            if (!Take(',')) return false;
        }
    }

    // At an object: its member names in order.
    bool MemberNames(std::vector<std::string>& names) {
        // A name is added only once its value has been skipped. On false the list may already hold
        // earlier names, so the caller must discard it.
        if (!Take('{')) return false;
        if (Take('}')) return true;
        for (;;) {
            std::string name;
            if (!String(name) || !Take(':') || !SkipValue()) return false;
            names.push_back(std::move(name));
            if (Take(',')) continue;
            return Take('}');
        }
    }

private:
    // Reads exactly four hex digits, highest first, so "20AC" gives 0x20AC. The length check up
    // front lets the loop index without testing each step.
    bool Hex4(uint32_t& v) {
        if (i_ + 4 > s_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= h - '0';
            else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
            else return false;
        }
        return true;
    }
    // Picks the UTF-8 length from the size of the code point, six bits to each continuation byte.
    // U+20AC falls in the three-byte range and becomes E2 82 AC.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // A reference, not a copy: the text must outlive the reader. The position only moves forward
    // and stays at or below the text's size.
    const std::string& s_;
    size_t i_ = 0;
};

// One plain folder name: a profile list must not lead out of its own folder.
bool IsPlainFolderName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // Besides separators this refuses the colon, so a drive prefix such as "C:" cannot pass as a
    // folder name.
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

// An unreadable file and an empty one both give an empty result, and raw is left untouched when
// reading fails. The byte order mark has to go: otherwise the JSON walk would not find its opening
// brace, nor the ini parser a "[" at the start of the first line.
std::wstring ReadUtf8File(const std::wstring& path, std::string* raw = nullptr) {
    auto bytes = ReadFileBytes(path);
    if (!bytes) return {};
    std::string text(bytes->begin(), bytes->end());
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (raw) *raw = text;
    return Utf8ToWide(text);
}

// The Chromium-family browsers of today, by their user-data folder under
// local application data.
struct ChromiumBrowser {
    const wchar_t* name;
    // Relative to local application data, without a backslash at either end; FindBrowserProfiles
    // adds the separators.
    const wchar_t* userData;
};
constexpr ChromiumBrowser kChromiumBrowsers[] = {
    {L"Google Chrome", L"Google\\Chrome\\User Data"},
    {L"Microsoft Edge", L"Microsoft\\Edge\\User Data"},
    {L"Brave", L"BraveSoftware\\Brave-Browser\\User Data"},
    {L"Vivaldi", L"Vivaldi\\User Data"},
};

// A link is refused as well as a missing folder, so that a scan does not wander into whatever
// place the link points to.
bool UsableFolder(const std::wstring& folder) {
    return DirectoryExists(folder) && !IsReparsePoint(folder);
}

// The database files of each trace kind, by family; all of them whole files
// in the profile folder.
const std::vector<std::wstring>& TraceFiles(BrowserFamily family, BrowserTrace kind) {
    static const std::vector<std::wstring> chromiumHistory{L"History", L"Visited Links", L"Top Sites"};
    // An entry may include a subfolder, and several places for the same store can be listed
    // together, because ListBrowserTraces skips those that do not exist.
    static const std::vector<std::wstring> chromiumCookies{L"Cookies", L"Network\\Cookies", L"Extension Cookies"};
    // Firefox keeps history and visited links in places.sqlite with the
    // bookmarks: that file stays, so its history item is the form history.
    static const std::vector<std::wstring> firefoxHistory{L"formhistory.sqlite"};
    static const std::vector<std::wstring> firefoxCookies{L"cookies.sqlite"};
    static const std::vector<std::wstring> none;
    if (family == BrowserFamily::Chromium) {
        if (kind == BrowserTrace::History) return chromiumHistory;
        if (kind == BrowserTrace::Cookies) return chromiumCookies;
    } else {
        if (kind == BrowserTrace::History) return firefoxHistory;
        if (kind == BrowserTrace::Cookies) return firefoxCookies;
    }
    // Reached for the cache kind, which is found by folder and not by file name. The lists are
    // static, so the returned reference stays valid.
    return none;
}

// The cache folders of a profile, walked whole.
std::vector<std::wstring> CacheFolders(const BrowserProfile& p) {
    if (p.family == BrowserFamily::Chromium)
        return {p.cacheFolder + L"\\Cache", p.cacheFolder + L"\\Code Cache", p.cacheFolder + L"\\GPUCache"};
    // For Firefox, cacheFolder can differ from the profile folder, so these paths must not be
    // built from p.folder.
    return {p.cacheFolder + L"\\cache2", p.cacheFolder + L"\\thumbnails"};
}

}  // namespace

// The order follows the struct's members: roaming first, then local. An empty path makes
// FindBrowserProfiles skip the browsers that depend on it.
BrowserPlaces BrowserPlaces::ForCurrentUser() {
    return {SpecialFolder(CSIDL_APPDATA), SpecialFolder(CSIDL_LOCAL_APPDATA)};
}

// These are SQLite's rollback journal, write-ahead log and shared-memory index. IsKeptBrowserFile
// and ListBrowserTraces share the list, so a suffix added here is both protected beside a kept
// database and taken along with a trace.
const std::vector<std::wstring>& DatabaseCompanionSuffixes() {
    static const std::vector<std::wstring> suffixes{L"-journal", L"-wal", L"-shm"};
    return suffixes;
}

// Strips at most one companion suffix and compares the whole remaining name, ignoring case.
// "places.sqlite-wal" becomes "places.sqlite" and is kept, while a name that merely contains a
// kept one is not.
bool IsKeptBrowserFile(const std::wstring& name) {
    std::wstring base = name;
    for (const std::wstring& suffix : DatabaseCompanionSuffixes())
        if (EndsWithNoCase(base, suffix)) {
            base.resize(base.size() - suffix.size());
            break;
        }
    static const std::vector<std::wstring> kept{
        L"Bookmarks",  L"Bookmarks.bak",   L"places.sqlite", L"favicons.sqlite",   L"Web Data",   L"Login Data",
        L"Login Data For Account",         L"logins.json",   L"logins-backup.json", L"key3.db",  L"key4.db",
        L"cert9.db",   L"cert8.db",        L"signons.sqlite", L"Local State",      L"Preferences", L"Secure Preferences",
        L"prefs.js",   L"pkcs11.txt"};
    for (const std::wstring& k : kept)
        if (EqualsNoCase(base, k)) return true;
    return false;
}

// Walks to profile, then info_cache, and takes the member names there as folder names:
// {"profile":{"info_cache":{"Default":{}}}} gives "Default". A failure on the way returns nothing,
// even if some names were already read.
std::vector<std::wstring> ChromiumProfileNames(const std::string& localStateJson) {
    JsonReader reader(localStateJson);
    std::vector<std::string> names;
    if (!reader.Member("profile") || !reader.Member("info_cache") || !reader.MemberNames(names)) return {};
    std::vector<std::wstring> result;
    for (const std::string& n : names) {
        std::wstring wide = Utf8ToWide(n);
        if (IsPlainFolderName(wide)) result.push_back(std::move(wide));
    }
    return result;
}

// Works in two passes, since Path and IsRelative may come in either order within a section: first
// the sections are collected, then the folders are built.
std::vector<FirefoxIniProfile> FirefoxProfilesFromIni(const std::wstring& iniText, const std::wstring& base) {
    struct Section {
        bool profile = false;
        std::wstring path;
        bool relative = true;
    };
    std::vector<Section> sections;
    for (const std::wstring& raw : SplitLines(iniText)) {
        const std::wstring line = Trim(raw);
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        if (line.front() == L'[' && line.back() == L']') {
            Section s;
            // Other sections are recorded too, unmarked, so that their keys do not overwrite those
            // of the profile before them.
            s.profile = StartsWithNoCase(line, L"[Profile");
            sections.push_back(s);
            continue;
        }
        if (sections.empty()) continue;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) continue;
        const std::wstring key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (EqualsNoCase(key, L"Path")) sections.back().path = value;
        // Anything but "0", or no such key at all, counts as relative and so goes through the
        // stricter path check below.
        if (EqualsNoCase(key, L"IsRelative")) sections.back().relative = value != L"0";
    }
    std::vector<FirefoxIniProfile> result;
    for (const Section& s : sections) {
        if (!s.profile || s.path.empty()) continue;
        std::wstring path = s.path;
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        // An absolute path is taken without the plain-name check. Its empty relative part tells
        // FindBrowserProfiles to leave the cache folder at the profile folder.
        if (!s.relative) {
            result.push_back({ExcludeTrailingBackslash(path), L""});
            continue;
        }
        // Each part a plain name: a relative path stays inside base.
        bool plain = true;
        // "Profiles\abcd.default" is tested as "Profiles" and "abcd.default". A ".." part fails,
        // and so does the empty part left by a doubled or trailing backslash.
        size_t start = 0;
        for (;;) {
            const size_t cut = path.find(L'\\', start);
            if (!IsPlainFolderName(path.substr(start, cut == std::wstring::npos ? std::wstring::npos : cut - start)))
                plain = false;
            if (cut == std::wstring::npos) break;
            start = cut + 1;
        }
        if (plain) result.push_back({IncludeTrailingBackslash(base) + path, path});
    }
    return result;
}

std::vector<BrowserProfile> FindBrowserProfiles(const BrowserPlaces& places) {
    std::vector<BrowserProfile> profiles;
    if (!places.localAppData.empty()) {
        for (const ChromiumBrowser& b : kChromiumBrowsers) {
            const std::wstring userData = IncludeTrailingBackslash(places.localAppData) + b.userData;
            if (!UsableFolder(userData)) continue;
            std::string json;
            // The returned text is not needed, only the raw bytes. If the file cannot be read,
            // json stays empty and yields no profiles.
            ReadUtf8File(userData + L"\\Local State", &json);
            // One lock for the whole user-data folder: a running browser holds
            // it for every one of its profiles.
            const std::wstring lock = userData + L"\\lockfile";
            const bool locked = IsFileLocked(lock);
            for (const std::wstring& name : ChromiumProfileNames(json)) {
                const std::wstring folder = userData + L"\\" + name;
                if (!UsableFolder(folder)) continue;
                profiles.push_back({b.name, BrowserFamily::Chromium, name, folder, folder, lock, locked});
            }
        }
    }
    if (!places.roamingAppData.empty()) {
        const std::wstring base = IncludeTrailingBackslash(places.roamingAppData) + L"Mozilla\\Firefox";
        const std::wstring ini = ReadUtf8File(base + L"\\profiles.ini");
        for (const FirefoxIniProfile& p : FirefoxProfilesFromIni(ini, base)) {
            if (!UsableFolder(p.path)) continue;
            BrowserProfile profile{L"Firefox", BrowserFamily::Firefox, ExtractFileName(p.path), p.path, p.path,
                                   p.path + L"\\parent.lock", false};
            // A relative profile keeps its cache in the same place under local
            // application data.
            if (!p.relative.empty() && !places.localAppData.empty())
                profile.cacheFolder = IncludeTrailingBackslash(places.localAppData) + L"Mozilla\\Firefox\\" + p.relative;
            // Unlike the Chromium family, each Firefox profile has its own lock file, so it is
            // tested per profile.
            profile.locked = IsFileLocked(profile.lockFile);
            profiles.push_back(std::move(profile));
        }
    }
    return profiles;
}

bool ListBrowserTraces(const BrowserProfile& profile, BrowserTrace kind,
                       const std::function<bool(const BrowserTraceFile&)>& visit) {
    if (kind == BrowserTrace::Cache) {
        for (const std::wstring& folder : CacheFolders(profile)) {
            // Returning true from the callback means go on, so a kept file is passed over without
            // ending the walk. Only the visitor's false stops it, and then the remaining folders
            // are not walked either.
            const bool going = WalkTraceFiles(folder, true, [&](const WalkedFile& f) {
                if (IsKeptBrowserFile(f.name)) return true;
                return visit(BrowserTraceFile{f.folder, f.name, {}, f.size});
            });
            if (!going) return false;
        }
        return true;
    }
    for (const std::wstring& relative : TraceFiles(profile.family, kind)) {
        const std::wstring full = profile.folder + L"\\" + relative;
        // Splits the joined path again, because the entry may hold a subfolder: "Network\Cookies"
        // gives a folder ending in "Network\" and the name "Cookies".
        BrowserTraceFile trace{IncludeTrailingBackslash(ExtractFileDir(full)), ExtractFileName(full), {}, 0};
        // None of the names in TraceFiles is a kept one at present; this guards against a later
        // addition there.
        if (IsKeptBrowserFile(trace.name)) continue;
        // The file's own folder (Network\ for the newer cookie store) must not be a link.
        if (IsReparsePoint(ExcludeTrailingBackslash(trace.folder)) || IsReparsePoint(full) || !ResolvesToItself(full))
            continue;
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!::GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;   // a companion without its database is never taken alone
        // The high half must be widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. A high half of 1 and a low half of 0 make 4294967296 bytes.
        trace.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        // A companion that is missing, a folder or a link is left out, and the database is still
        // reported with the others. The size grows with each companion accepted, so it is complete
        // only after this loop.
        for (const std::wstring& suffix : DatabaseCompanionSuffixes()) {
            WIN32_FILE_ATTRIBUTE_DATA c;
            const std::wstring companion = full + suffix;
            if (!::GetFileAttributesExW(companion.c_str(), GetFileExInfoStandard, &c) ||
                (c.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !ResolvesToItself(companion))
                continue;
            trace.companions.push_back(trace.name + suffix);
            trace.size += static_cast<int64_t>((static_cast<uint64_t>(c.nFileSizeHigh) << 32) | c.nFileSizeLow);
        }
        if (!visit(trace)) return false;
    }
    return true;
}

}  // namespace kestrel
