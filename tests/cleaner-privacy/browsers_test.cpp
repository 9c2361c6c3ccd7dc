// Today's browsers in the privacy traces scan: profiles from "Local State" and
// profiles.ini, whole database files with their companions and never a
// companion alone, the user's own files (bookmarks, places.sqlite, Web Data,
// passwords, keys) never listed, and a profile whose browser holds its lock
// skipped and reported. The profiles carry the browsers' real file names; the
// SQLite contents are checked by the end-to-end test, which has sqlite3.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cleaner/browsers.h"
#include "cleaner/evidence.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "scan/restore.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

TEST(ChromiumLocalState, ProfileNamesComeFromTheInfoCacheAndStayInsideTheirFolder) {
    struct Case {
        const char* json;
        std::vector<std::wstring> names;
    } cases[] = {
        {R"({"browser":{"x":[1,2,{"a":null}]},"profile":{"last_used":"Default","info_cache":)"
         R"({"Default":{"name":"Person 1"},"Profile 1":{"name":"Work","n":-1.5e3,"b":true}}}})",
         {L"Default", L"Profile 1"}},
        // Escapes are decoded; names that would lead out of the folder are dropped.
        {R"({"profile":{"info_cache":{"Profil \u00e9t\u00e9":{},"..":{},"a\/b":{},"C:x":{},"Guest":{}}}})",
         {L"Profil \u00e9t\u00e9", L"Guest"}},
        {R"({"profile":{"info_cache":{}}})", {}},
        {R"({"profile":{}})", {}},
        {R"({"profile":{"info_cache":{"Default":{"name":"cut off)", {}},
        {"not json", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ChromiumProfileNames(c.json), c.names);
    }
}

TEST(FirefoxProfilesIni, RelativeAndAbsoluteProfilesAreFoundAndNoneClimbsOut) {
    const std::wstring ini =
        L"[Install308046B0AF4A39CB]\r\nDefault=Profiles/should-not-count\r\n\r\n"
        L"[Profile1]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/abcd.default-release\r\nDefault=1\r\n\r\n"
        L"[Profile0]\r\nName=elsewhere\r\nIsRelative=0\r\nPath=D:\\Mozilla\\other\r\n\r\n"
        L"[Profile2]\r\nIsRelative=1\r\nPath=../../outside\r\n\r\n"
        L"[General]\r\nStartWithLastProfile=1\r\n";
    const auto profiles = FirefoxProfilesFromIni(ini, L"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox");
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].path, L"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox\\Profiles\\abcd.default-release");
    EXPECT_EQ(profiles[0].relative, L"Profiles\\abcd.default-release");
    EXPECT_EQ(profiles[1].path, L"D:\\Mozilla\\other");
    EXPECT_TRUE(profiles[1].relative.empty());
}

class BrowserLab : public ::testing::Test {
protected:
    TempDir dir;
    TEvidenceScanTask task;
    std::wstring chrome, edge, firefox, firefoxLocal, firefoxBusy;

    void File(const std::wstring& path, size_t bytes = 10) { ASSERT_TRUE(test::WriteBytes(path, std::string(bytes, 'x'))); }

    void SetUp() override {
        task.RegistryPrefix = L"Software\\KestrelBrowserLab\\";
        task.BackupFolder = dir / L"sets";
        task.Places = EvidencePlaces{dir / L"fav", dir / L"sendto", dir / L"recent", {dir / L"roam", dir / L"local"}};
        for (int g = 0; g < task.GroupCount(); ++g) task.SelectGroup(g, false);

        const std::wstring chromeData = dir / L"local\\Google\\Chrome\\User Data";
        ASSERT_TRUE(test::WriteBytes(chromeData + L"\\Local State",
                                     R"({"profile":{"info_cache":{"Default":{},"Profile 1":{},"Gone":{}}}})"));
        File(chromeData + L"\\lockfile", 0);
        chrome = chromeData + L"\\Default";
        for (const wchar_t* f : {L"History", L"History-journal", L"Visited Links", L"Cookies", L"Cookies-wal",
                                 L"Cookies-shm", L"Network\\Cookies", L"Network\\Cookies-journal", L"Bookmarks",
                                 L"Bookmarks.bak", L"Web Data", L"Web Data-journal", L"Login Data", L"Preferences",
                                 L"Top Sites-wal",   // a companion whose database is gone: never alone
                                 L"Cache\\Cache_Data\\index", L"Cache\\Cache_Data\\f_000001", L"Code Cache\\js\\0a1b"})
            File(chrome + L"\\" + f);
        File(chromeData + L"\\Profile 1\\History", 300);

        // Edge is running: its user-data lock is held.
        const std::wstring edgeData = dir / L"local\\Microsoft\\Edge\\User Data";
        ASSERT_TRUE(test::WriteBytes(edgeData + L"\\Local State", R"({"profile":{"info_cache":{"Default":{}}}})"));
        edge = edgeData + L"\\Default";
        File(edge + L"\\History");
        File(edge + L"\\Cookies");
        File(edgeData + L"\\lockfile", 0);

        const std::wstring ffBase = dir / L"roam\\Mozilla\\Firefox";
        ASSERT_TRUE(test::WriteBytes(ffBase + L"\\profiles.ini",
                                     "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\n"
                                     "Path=Profiles/abcd.default-release\r\nDefault=1\r\n\r\n"
                                     "[Profile1]\r\nName=busy\r\nIsRelative=1\r\nPath=Profiles/busy.other\r\n"));
        firefox = ffBase + L"\\Profiles\\abcd.default-release";
        for (const wchar_t* f : {L"formhistory.sqlite", L"formhistory.sqlite-wal", L"cookies.sqlite", L"places.sqlite",
                                 L"places.sqlite-wal", L"places.sqlite-shm", L"favicons.sqlite", L"key4.db",
                                 L"logins.json", L"cert9.db", L"prefs.js", L"parent.lock"})
            File(firefox + L"\\" + f);
        firefoxLocal = dir / L"local\\Mozilla\\Firefox\\Profiles\\abcd.default-release";
        File(firefoxLocal + L"\\cache2\\entries\\0123ABCD", 500);
        firefoxBusy = ffBase + L"\\Profiles\\busy.other";
        File(firefoxBusy + L"\\cookies.sqlite");
        File(firefoxBusy + L"\\parent.lock", 0);
    }

    std::vector<std::wstring> Listed(int group) const {
        std::vector<std::wstring> out;
        for (const auto& item : task.Groups[group]->Items) {
            std::wstring text = TEvidenceScanTask::ItemPath(*item);
            for (const auto& c : item->Companions) text += L" +" + c;
            out.push_back(text);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

UniqueFile Hold(const std::wstring& path) {
    return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST_F(BrowserLab, WholeTraceFilesWithTheirCompanionsAreListedAndTheUsersOwnFilesNever) {
    UniqueFile edgeRunning = Hold(dir / L"local\\Microsoft\\Edge\\User Data\\lockfile");
    UniqueFile firefoxRunning = Hold(firefoxBusy + L"\\parent.lock");
    ASSERT_TRUE(edgeRunning && firefoxRunning);
    for (int g = evidence_group::FirefoxHistory; g <= evidence_group::ChromiumCache; ++g) task.SelectGroup(g, true);
    task.Scan({});

    const std::wstring chrome1 = dir / L"local\\Google\\Chrome\\User Data\\Profile 1";
    std::vector<std::wstring> history{chrome1 + L"\\History", chrome + L"\\History +History-journal",
                                      chrome + L"\\Visited Links"};
    std::sort(history.begin(), history.end());
    EXPECT_EQ(Listed(evidence_group::ChromiumHistory), history);
    EXPECT_EQ(Listed(evidence_group::ChromiumCookies),
              (std::vector<std::wstring>{chrome + L"\\Cookies +Cookies-wal +Cookies-shm",
                                         chrome + L"\\Network\\Cookies +Cookies-journal"}));
    EXPECT_EQ(Listed(evidence_group::ChromiumCache),
              (std::vector<std::wstring>{chrome + L"\\Cache\\Cache_Data\\f_000001", chrome + L"\\Cache\\Cache_Data\\index",
                                         chrome + L"\\Code Cache\\js\\0a1b"}));
    EXPECT_EQ(Listed(evidence_group::FirefoxHistory),
              std::vector<std::wstring>{firefox + L"\\formhistory.sqlite +formhistory.sqlite-wal"});
    EXPECT_EQ(Listed(evidence_group::FirefoxCookies), std::vector<std::wstring>{firefox + L"\\cookies.sqlite"});
    EXPECT_EQ(Listed(evidence_group::FirefoxCache),
              std::vector<std::wstring>{firefoxLocal + L"\\cache2\\entries\\0123ABCD"});
    // A whole file's size includes its companions.
    for (const auto& item : task.Groups[evidence_group::ChromiumCookies]->Items)
        if (item->Detail == L"Cookies" && item->Subject == chrome + L"\\") {
            EXPECT_EQ(item->Size, 30);
        }

    std::vector<std::wstring> skipped;
    for (const auto& p : task.SkippedProfiles) skipped.push_back(p.browser + L": " + p.folder);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::wstring>{L"Firefox: " + firefoxBusy, L"Microsoft Edge: " + edge}));

    // Each file that goes gets bytes of its own, to be checked after the restore.
    const std::vector<std::wstring> goes{chrome + L"\\History", chrome + L"\\History-journal", chrome + L"\\Cookies",
                                         chrome + L"\\Cookies-wal", chrome + L"\\Network\\Cookies",
                                         firefox + L"\\formhistory.sqlite-wal", firefox + L"\\cookies.sqlite"};
    std::map<std::wstring, std::string> before;
    for (const std::wstring& path : goes) {
        before[path] = WideToUtf8(path) + std::string("\0\x01\xfe", 3);
        ASSERT_TRUE(test::WriteBytes(path, before[path]));
    }

    // Everything listed goes, and only that.
    task.Delete({}, -1);
    EXPECT_FALSE(task.LastReport.items.empty());
    EXPECT_TRUE(task.LastReport.AllRemoved());
    EXPECT_TRUE(task.LastReport.backupSet.empty()) << "no registry item, no registry backup";
    for (const wchar_t* gone : {L"History", L"History-journal", L"Visited Links", L"Cookies", L"Cookies-wal",
                                L"Cookies-shm", L"Network\\Cookies", L"Network\\Cookies-journal",
                                L"Cache\\Cache_Data\\index", L"Code Cache\\js\\0a1b"})
        EXPECT_FALSE(PathExists(chrome + L"\\" + gone)) << WideToUtf8(gone);
    for (const wchar_t* kept : {L"Bookmarks", L"Bookmarks.bak", L"Web Data", L"Web Data-journal", L"Login Data",
                                L"Preferences", L"Top Sites-wal"})
        EXPECT_TRUE(FileExists(chrome + L"\\" + kept)) << WideToUtf8(kept);
    for (const wchar_t* kept : {L"places.sqlite", L"places.sqlite-wal", L"places.sqlite-shm", L"favicons.sqlite",
                                L"key4.db", L"logins.json", L"cert9.db", L"prefs.js"})
        EXPECT_TRUE(FileExists(firefox + L"\\" + kept)) << WideToUtf8(kept);
    EXPECT_FALSE(PathExists(firefox + L"\\formhistory.sqlite-wal"));
    EXPECT_FALSE(PathExists(firefox + L"\\cookies.sqlite"));
    // The running browsers' profiles are untouched.
    EXPECT_TRUE(FileExists(edge + L"\\History"));
    EXPECT_TRUE(FileExists(edge + L"\\Cookies"));
    EXPECT_TRUE(FileExists(firefoxBusy + L"\\cookies.sqlite"));

    // The files' set puts every deleted file back byte for byte, companions included.
    const std::wstring set = task.LastReport.fileBackupSet;
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(ExtractFileName(set).rfind(std::wstring(kEvidenceBackupSetBase) + L" (", 0), 0u);
    const RestoreOutcome restored =
        RestoreBackupSet(BackupSetRow{IncludeTrailingBackslash(set), ExtractFileName(set), true}, RestoreCallbacks{});
    EXPECT_TRUE(restored.Complete()) << (restored.notRestored.empty() ? WideToUtf8(restored.error)
                                                                      : WideToUtf8(restored.notRestored[0].target));
    for (const auto& [path, bytes] : before) EXPECT_EQ(test::FileBytes(path), bytes) << WideToUtf8(path);
    for (const wchar_t* back : {L"Cookies-shm", L"Visited Links", L"Cache\\Cache_Data\\index", L"Code Cache\\js\\0a1b"})
        EXPECT_TRUE(FileExists(chrome + L"\\" + back)) << WideToUtf8(back);
}

TEST_F(BrowserLab, ADatabaseInUseIsLeftWithItsCompanions) {
    task.SelectGroup(evidence_group::ChromiumCookies, true);
    task.Scan({});
    // Chrome's two cookie stores and Edge's (Edge is not running here).
    ASSERT_EQ(task.Groups[evidence_group::ChromiumCookies]->Items.size(), 3u);
    // Between the scan and the clean, something opens the database.
    UniqueFile open = Hold(chrome + L"\\Cookies");
    ASSERT_TRUE(open);
    task.Delete({}, -1);
    EXPECT_FALSE(task.LastReport.AllRemoved());
    EXPECT_TRUE(FileExists(chrome + L"\\Cookies"));
    EXPECT_TRUE(FileExists(chrome + L"\\Cookies-wal")) << "a companion never goes without its database";
    EXPECT_TRUE(FileExists(chrome + L"\\Cookies-shm"));
    EXPECT_FALSE(PathExists(chrome + L"\\Network\\Cookies"));
}

}  // namespace
