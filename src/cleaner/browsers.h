#pragma once
// Today's browsers for the privacy traces scan: where their profiles are
// (Chromium-family browsers list theirs in "Local State", Firefox in
// profiles.ini), whether a browser holds a profile's lock, and which whole
// files of a profile are history, cookies or cache. A database file is always
// taken with its -journal, -wal and -shm companions and a companion never
// alone; bookmarks, places.sqlite, Web Data, saved passwords and keys are never
// taken.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

enum class BrowserFamily : uint8_t { Chromium, Firefox };
enum class BrowserTrace : uint8_t { History, Cookies, Cache };

struct BrowserProfile {
    std::wstring browser;        // "Google Chrome", "Firefox", ...
    BrowserFamily family = BrowserFamily::Chromium;
    std::wstring name;           // the profile's folder name ("Default", "abcd.default-release")
    std::wstring folder;         // the profile folder (no trailing backslash)
    std::wstring cacheFolder;    // where its cache lives (Firefox: under local application data)
    std::wstring lockFile;       // held by the running browser
    bool locked = false;         // the lock was held when the profiles were looked up
};

// Where the browsers keep their data: the user's roaming and local
// application data folders (a test points them at its own folders).
struct BrowserPlaces {
    std::wstring roamingAppData;
    std::wstring localAppData;
    static BrowserPlaces ForCurrentUser();
};

// Every profile of every known browser found under the places, with its lock
// state. A profile whose folder is missing or a link is left out.
std::vector<BrowserProfile> FindBrowserProfiles(const BrowserPlaces& places);

// The profile folder names listed in a Chromium "Local State" file's
// profile.info_cache (UTF-8 JSON); names that are not one plain folder name
// are dropped. Empty when the text is not such a file.
std::vector<std::wstring> ChromiumProfileNames(const std::string& localStateJson);

// The profile folders named by a Firefox profiles.ini (its text), relative
// ones resolved against base (the folder holding profiles.ini). Relative
// paths that climb out of base are dropped.
struct FirefoxIniProfile {
    std::wstring path;           // full folder path
    std::wstring relative;       // the relative path as written; empty for an absolute one
};
std::vector<FirefoxIniProfile> FirefoxProfilesFromIni(const std::wstring& iniText, const std::wstring& base);

// One whole trace: a file and the companions that go with it.
struct BrowserTraceFile {
    std::wstring folder;                  // with a trailing backslash
    std::wstring name;
    std::vector<std::wstring> companions; // names of the companions present (same folder)
    int64_t size = 0;                     // the file and its companions
};

// The traces of one kind in a profile. visit returns false to stop; the
// result is false when stopped.
bool ListBrowserTraces(const BrowserProfile& profile, BrowserTrace kind,
                       const std::function<bool(const BrowserTraceFile&)>& visit);

// A file name (or a companion of one) that is the user's own and never a
// trace: bookmarks, places.sqlite, Web Data, saved passwords and keys.
bool IsKeptBrowserFile(const std::wstring& name);

// The companion suffixes of a database file, in the order they are removed.
const std::vector<std::wstring>& DatabaseCompanionSuffixes();

}  // namespace kestrel
