// The file, cache and Recycle Bin groups of the privacy traces scan on real
// files of the test prefix: Send To keeps Windows' own entries, Favorites and
// Send To start unchecked and go to the Recycle Bin, Recent files are deleted
// by handle (files in use are left out), the Recycle Bin is listed and
// emptied through the shell, and cookies are told apart from cached pages.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cleaner/evidence.h"
#include "cleaner/evidence_files.h"
#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

struct ComScope {
    ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComScope() { ::CoUninitialize(); }
};

bool MakeShortcut(const std::wstring& file, const std::wstring& target) {
    CreateFolderTree(ExtractFileDir(file));
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(target.c_str());
    IPersistFile* persist = nullptr;
    bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)));
    if (ok) {
        ok = SUCCEEDED(persist->Save(file.c_str(), TRUE));
        persist->Release();
    }
    link->Release();
    return ok;
}

int64_t BinCount() {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(::SHQueryRecycleBinW(nullptr, &info))) return -1;
    return info.i64NumItems;
}

UniqueFile HoldExclusively(const std::wstring& path) {
    return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

class PrivacyFilesLab : public ::testing::Test {
protected:
    ComScope com;
    TempDir dir;
    TEvidenceScanTask task;

    void SetUp() override {
        task.RegistryPrefix = L"Software\\KestrelPrivacyFilesLab\\";
        task.BackupFolder = dir / L"sets";
        task.Places = EvidencePlaces{dir / L"fav", dir / L"sendto", dir / L"recent", {dir / L"roam", dir / L"local"}};
        for (int g = 0; g < task.GroupCount(); ++g) task.SelectGroup(g, false);
    }
    std::vector<std::wstring> Paths(int group) const {
        std::vector<std::wstring> out;
        for (const auto& item : task.Groups[group]->Items) out.push_back(TEvidenceScanTask::ItemPath(*item));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PrivacyFilesLab, SendToKeepsWindowsOwnEntriesAndTheUsersOwnThingsStartUncheckedAndGoToTheRecycleBin) {
    const std::wstring sendTo = dir / L"sendto";
    for (const wchar_t* own : {L"Mail Recipient.MAPIMail", L"Desktop (create shortcut).DeskLink", L"Documents.mydocs",
                               L"Compressed (zipped) Folder.ZFSendToTarget", L"desktop.ini"})
        ASSERT_TRUE(test::WriteBytes(sendTo + L"\\" + own, ""));
    ASSERT_TRUE(MakeShortcut(sendTo + L"\\Fax Recipient.lnk", SystemFolder() + L"\\notepad.exe"));
    ASSERT_TRUE(MakeShortcut(sendTo + L"\\Editor.lnk", L"C:\\Program Files\\KestrelEditor\\editor.exe"));
    ASSERT_TRUE(test::WriteBytes(dir / L"fav\\bank.url", "[InternetShortcut]\r\nURL=http://bank.test/\r\n"));
    ASSERT_TRUE(test::WriteBytes(dir / L"fav\\Sites\\news.url", "[InternetShortcut]\r\nURL=http://news.test/\r\n"));
    ASSERT_TRUE(test::WriteBytes(dir / L"fav\\desktop.ini", ""));
    task.SelectGroup(evidence_group::SendTo, true);
    task.SelectGroup(evidence_group::Favorites, true);
    task.Scan({});

    EXPECT_EQ(Paths(evidence_group::SendTo), std::vector<std::wstring>{sendTo + L"\\Editor.lnk"});
    EXPECT_EQ(Paths(evidence_group::Favorites),
              (std::vector<std::wstring>{dir / L"fav\\Sites\\news.url", dir / L"fav\\bank.url"}));
    EXPECT_EQ(task.CheckedCount(), 0);

    // Nothing checked: a clean leaves them all.
    task.Delete({}, -1);
    EXPECT_TRUE(task.LastReport.items.empty());
    EXPECT_TRUE(FileExists(sendTo + L"\\Editor.lnk"));

    task.Scan({});
    task.CheckAll(true);
    const int64_t binBefore = BinCount();
    task.Delete({}, -1);
    ASSERT_EQ(task.LastReport.items.size(), 3u);
    for (const auto& r : task.LastReport.items) {
        EXPECT_TRUE(r.removed) << WideToUtf8(r.target);
        EXPECT_TRUE(r.recycled) << WideToUtf8(r.target);
    }
    EXPECT_FALSE(FileExists(sendTo + L"\\Editor.lnk"));
    EXPECT_FALSE(FileExists(dir / L"fav\\Sites\\news.url"));
    EXPECT_EQ(BinCount(), binBefore + 3) << "they can be taken back from the Recycle Bin";
    for (const wchar_t* own : {L"Mail Recipient.MAPIMail", L"Desktop (create shortcut).DeskLink", L"Documents.mydocs",
                               L"Compressed (zipped) Folder.ZFSendToTarget", L"Fax Recipient.lnk", L"desktop.ini"})
        EXPECT_TRUE(FileExists(sendTo + L"\\" + own)) << WideToUtf8(own);
}

TEST_F(PrivacyFilesLab, RecentFilesInUseOrExcludedAreLeftOutAndTheRestAreDeletedByHandle) {
    const std::wstring recent = dir / L"recent";
    ASSERT_TRUE(test::WriteBytes(recent + L"\\report.docx.lnk", "link"));
    ASSERT_TRUE(test::WriteBytes(recent + L"\\held.txt.lnk", "link"));
    ASSERT_TRUE(test::WriteBytes(recent + L"\\secret-plan.lnk", "link"));
    ASSERT_TRUE(test::WriteBytes(recent + L"\\Older\\kept.lnk", "link"));   // Recent is not walked deep
    task.Exclusions.patterns = {L"*\\secret*"};
    task.SelectGroup(evidence_group::RecentFiles, true);
    UniqueFile held = HoldExclusively(recent + L"\\held.txt.lnk");
    ASSERT_TRUE(held);
    task.Scan({});
    held.reset();
    EXPECT_EQ(Paths(evidence_group::RecentFiles), std::vector<std::wstring>{recent + L"\\report.docx.lnk"});
    ASSERT_EQ(task.Groups[evidence_group::RecentFiles]->Items[0]->Checked, 1);
    task.Delete({}, -1);
    ASSERT_EQ(task.LastReport.items.size(), 1u);
    EXPECT_TRUE(task.LastReport.items[0].removed);
    EXPECT_FALSE(task.LastReport.items[0].recycled);
    EXPECT_FALSE(PathExists(recent + L"\\report.docx.lnk"));
    EXPECT_TRUE(FileExists(recent + L"\\held.txt.lnk"));
    EXPECT_TRUE(FileExists(recent + L"\\secret-plan.lnk"));
    EXPECT_TRUE(FileExists(recent + L"\\Older\\kept.lnk"));
}

// No set, no delete: with a file where the backup folder should be, the
// trace stays and its result says the backup failed.
TEST_F(PrivacyFilesLab, ATraceWhoseBackupCannotBeWrittenIsKeptAndSaysWhy) {
    const std::wstring recent = dir / L"recent";
    ASSERT_TRUE(test::WriteBytes(recent + L"\\report.docx.lnk", "link"));
    ASSERT_TRUE(test::WriteBytes(dir / L"blocked", "a file where the backup folder should be"));
    task.BackupFolder = dir / L"blocked";
    task.SelectGroup(evidence_group::RecentFiles, true);
    task.Scan({});
    task.Delete({}, -1);
    ASSERT_EQ(task.LastReport.items.size(), 1u);
    EXPECT_FALSE(task.LastReport.items[0].removed);
    EXPECT_TRUE(task.LastReport.items[0].backupFailed);
    EXPECT_NE(task.LastReport.items[0].error, 0u);
    EXPECT_TRUE(task.LastReport.fileBackupSet.empty());
    EXPECT_EQ(test::FileBytes(recent + L"\\report.docx.lnk"), "link");
}

TEST_F(PrivacyFilesLab, DeleteByHandleTakesOnlyTheListedFileItself) {
    ASSERT_TRUE(test::WriteBytes(dir / L"a long file name.txt", "x"));
    ASSERT_TRUE(test::WriteBytes(dir / L"held.txt", "x"));
    ASSERT_TRUE(CreateFolderTree(dir / L"a folder"));
    wchar_t shortName[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW((dir / L"a long file name.txt").c_str(), shortName, MAX_PATH), 0u);
    UniqueFile held = HoldExclusively(dir / L"held.txt");
    ASSERT_TRUE(held);

    struct Case {
        std::wstring path;
        TraceDeleteResult expected;
        bool existsAfter;
    } cases[] = {
        {shortName, TraceDeleteResult::Deleted, false},               // another spelling of the same file
        {dir / L"never there.txt", TraceDeleteResult::Missing, false},
        {dir / L"a folder", TraceDeleteResult::NotTheFile, true},   // a folder is never deleted as a file
        {dir / L"held.txt", TraceDeleteResult::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        DWORD error = 0;
        EXPECT_EQ(DeleteTraceFile(c.path, &error), c.expected);
        EXPECT_EQ(PathExists(c.path), c.existsAfter);
        if (c.expected == TraceDeleteResult::Failed) {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
    EXPECT_FALSE(PathExists(dir / L"a long file name.txt"));
}

TEST_F(PrivacyFilesLab, TheRecycleBinIsListedAndEmptiedThroughTheShell) {
    ASSERT_TRUE(test::WriteBytes(dir / L"thrown away.txt", std::string(1000, 'x')));
    ASSERT_TRUE(ShellRemove(dir / L"thrown away.txt", L"", true));
    const int64_t inBin = BinCount();
    ASSERT_GT(inBin, 0);
    task.SelectGroup(evidence_group::RecycleBin, true);
    task.Scan({});
    ASSERT_EQ(task.Groups[evidence_group::RecycleBin]->Items.size(), 1u);
    const tAG_SubData& item = *task.Groups[evidence_group::RecycleBin]->Items[0];
    EXPECT_EQ(item.Detail, std::to_wstring(inBin) + L" item(s)");
    EXPECT_GE(item.Size, 1000);
    task.Delete({}, -1);
    ASSERT_EQ(task.LastReport.items.size(), 1u);
    EXPECT_TRUE(task.LastReport.items[0].removed);
    EXPECT_EQ(BinCount(), 0);

    task.Scan({});
    EXPECT_TRUE(task.Groups[evidence_group::RecycleBin]->Items.empty()) << "an empty bin lists nothing";
}

// Windows lists cookies only for the "cookie:" pattern; Wine lists none for
// it (it compares the pattern with the case of "Cookie:") and returns them
// without a pattern instead, marked as cookie entries only. The cookie group
// asks both ways, so here the cookie comes through the open pass.
TEST_F(PrivacyFilesLab, CookiesAndCachedPagesAreToldApart_CookiePassAsksWithThePatternWineAnswersTheOpenPass) {
    EXPECT_EQ(std::wstring(TEvidenceScanTask::CachePatterns(evidence_group::InternetCookies).front()), L"cookie:");
    const std::wstring page = L"http://kestrel-privacy.test/page.html";
    wchar_t local[MAX_PATH] = {};
    ASSERT_TRUE(::CreateUrlCacheEntryW(page.c_str(), 0, L"html", local, 0));
    ASSERT_TRUE(test::WriteBytes(local, "<html>cached</html>"));
    FILETIME none{};
    ASSERT_TRUE(::CommitUrlCacheEntryW(page.c_str(), local, none, none, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(::InternetSetCookieW(L"http://kestrel-privacy.test/", L"lab",
                                     L"seen=1; expires=Sat, 01-Jan-2050 00:00:00 GMT"));

    task.SelectGroup(evidence_group::InternetCache, true);
    task.SelectGroup(evidence_group::InternetCookies, true);
    task.Scan({});
    auto urls = [&](int group) {
        std::vector<std::wstring> out;
        for (const auto& item : task.Groups[group]->Items)
            if (FindNoCase(item->Detail, L"kestrel-privacy.test") != std::wstring::npos) out.push_back(item->Detail);
        return out;
    };
    const auto pages = urls(evidence_group::InternetCache), cookies = urls(evidence_group::InternetCookies);
    EXPECT_EQ(pages, std::vector<std::wstring>{page});
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_NE(FindNoCase(cookies[0], L"cookie:"), std::wstring::npos);
    const tAG_SubData* pageItem = nullptr;
    for (const auto& item : task.Groups[evidence_group::InternetCache]->Items)
        if (item->Detail == page) pageItem = item.get();
    ASSERT_TRUE(pageItem);
    EXPECT_TRUE(SamePath(pageItem->Subject, local));

    // Only the lab's own entries are removed.
    for (int g : {evidence_group::InternetCache, evidence_group::InternetCookies})
        for (const auto& item : task.Groups[g]->Items)
            item->Checked = FindNoCase(item->Detail, L"kestrel-privacy.test") != std::wstring::npos;
    task.Delete({}, -1);
    ASSERT_EQ(task.LastReport.items.size(), 2u);
    for (const auto& r : task.LastReport.items) EXPECT_TRUE(r.removed) << WideToUtf8(r.target);
    DWORD size = 0;
    EXPECT_FALSE(::GetUrlCacheEntryInfoW(page.c_str(), nullptr, &size));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    task.Scan({});
    EXPECT_TRUE(urls(evidence_group::InternetCookies).empty());
}

}  // namespace
