// The service list and the service actions on real services of the test's own
// prefix: a fixture service program registered with "sc create", checked with
// "sc query" and "reg query", and the delete's backup imported again with
// regedit.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "services/services.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::RunAndWait;
using kestrel::test::TempDir;

namespace {

const std::wstring kServiceKeyRoot = L"SYSTEM\\CurrentControlSet\\Services\\";

std::wstring FixtureService() { return test::FixtureDir() + L"\\payload\\DataService.exe"; }
std::wstring FixtureDll() { return test::FixtureDir() + L"\\payload\\LabCore.dll"; }

int Sc(const std::wstring& args) { return RunAndWait(L"sc.exe " + args); }

// A fixture service program copied into a temp folder and registered under a
// unique name; deleted again at the end (when a test has not).
class FixtureServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = L"KestrelSvc" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(counter_++);
        program_ = dir_ / L"Data Service.exe";
        ASSERT_TRUE(::CopyFileW(FixtureService().c_str(), program_.c_str(), FALSE));
        ASSERT_EQ(0, Sc(L"create " + name_ + L" binPath= \"\\\"" + program_ + L"\\\"\" start= demand DisplayName= \"Kestrel " +
                        name_ + L"\" obj= localsystem"));
        ASSERT_EQ(0, Sc(L"description " + name_ + L" \"Fixture service & friends\""));
    }
    void TearDown() override {
        StopServiceAndWait(name_, 5000);
        DeleteServiceByName(name_);
    }
    const tAG_ServData* Find(const std::vector<tAG_ServData>& list) const {
        auto it = std::find_if(list.begin(), list.end(), [&](const tAG_ServData& s) { return s.ServiceName == name_; });
        return it == list.end() ? nullptr : &*it;
    }
    DWORD State() const {
        std::vector<tAG_ServData> list;
        EnumerateServices(list);
        const tAG_ServData* s = Find(list);
        return s ? s->ServiceState : 0;
    }

    static inline int counter_ = 0;
    TempDir dir_;
    std::wstring name_;
    std::wstring program_;
};

}  // namespace

TEST(ServiceTexts, StartTypesAccountsAndStates) {
    const std::pair<DWORD, const wchar_t*> starts[] = {
        {0, L"Running"}, {1, L"System"}, {2, L"Auto"}, {3, L"Manual"}, {4, L"Disabled"}, {5, L"(Unknown)"}};
    for (const auto& [value, text] : starts) EXPECT_EQ(text, StartTypeText(value)) << value;

    const std::pair<const wchar_t*, const wchar_t*> accounts[] = {
        {L"LocalSystem", L"Local System"},
        {L"localsystem", L"Local System"},   // differs only in letter case
        {L"NT AUTHORITY\\LocalService", L"Local Service"},
        {L"nt authority\\networkservice", L"Network Service"},
        {L".\\someone", L".\\someone"},
        {L"", L""}};
    for (const auto& [stored, shown] : accounts) EXPECT_EQ(shown, RunAsText(stored)) << stored;

    EXPECT_EQ(L"Paused", ServiceStateText(SERVICE_PAUSED));
    EXPECT_EQ(L"Running", ServiceStateText(SERVICE_RUNNING));
}

TEST(ImagePaths, KernelAndCommandFormsBecomeWin32Paths) {
    const std::wstring win = WindowsFolder();
    const std::wstring drive = win.substr(0, 2);
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\\SystemRoot\\System32\\drivers\\null.sys", win + L"\\System32\\drivers\\null.sys"},
        {L"System32\\drivers\\beep.sys", win + L"\\System32\\drivers\\beep.sys"},
        {L"\\??\\C:\\Drivers\\x.sys", L"C:\\Drivers\\x.sys"},
        {L"%SystemRoot%\\system32\\svchost.exe -k netsvcs", win + L"\\system32\\svchost.exe"},
        {L"\"C:\\Program Files\\A B\\svc.exe\" /run", L"C:\\Program Files\\A B\\svc.exe"},
        {L"C:\\Program Files\\A B\\svc.exe --flag", L"C:\\Program Files\\A B\\svc.exe"},
        {L"\\Windows\\x.sys", drive + L"\\Windows\\x.sys"},
        {L"", L""}};
    for (const auto& [stored, normal] : cases) EXPECT_EQ(normal, NormalizeImagePath(stored)) << stored;
}

TEST(SearchAddress, NamesArePercentEncodedAsUtf8) {
    const std::wstring base = L"https://search.example/?q=";
    EXPECT_EQ(base + L"A%26B%20%23x", SearchAddressFor(base, L"A&B #x"));
    EXPECT_EQ(base + L"%22q%22%3Dv", SearchAddressFor(base, L"\"q\"=v"));
    EXPECT_EQ(base + L"caf%C3%A9-1.0_~", SearchAddressFor(base, L"caf\u00e9-1.0_~"));
}

TEST_F(FixtureServiceTest, ListedWithRegistryDetails) {
    std::vector<tAG_ServData> list;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), EnumerateServices(list));
    // A fresh prefix has 16 services; more than one enumeration buffer is not needed, all must come.
    EXPECT_GE(list.size(), 17u);
    const tAG_ServData* s = Find(list);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(L"Kestrel " + name_, s->ServiceTitle);
    EXPECT_EQ(L"Fixture service & friends", s->ServiceDescription);
    EXPECT_EQ(L"Local System", s->RunAs);
    EXPECT_EQ(L"Manual", StartTypeText(s->StartType));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s->ServiceState);
    EXPECT_EQ(program_, NormalizeImagePath(s->ServiceImage));
    // Its company is "Demo Data Corp": shown without --all.
    const auto rows = VisibleServices(list, false);
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), s));
}

TEST_F(FixtureServiceTest, StartStopDisable) {
    const ServiceActionReport started = StartServiceAction(name_);
    ASSERT_TRUE(started.ok) << started.message;
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), State());

    const ServiceActionReport stopped = StopServiceAction(name_);
    ASSERT_TRUE(stopped.ok) << stopped.message;
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), State());

    const ServiceActionReport disabled = DisableServiceAction(name_);
    ASSERT_TRUE(disabled.ok) << disabled.message;
    auto key = RegKey::Open(HKEY_LOCAL_MACHINE, kServiceKeyRoot + name_);
    ASSERT_TRUE(key);
    EXPECT_EQ(4u, key->ReadDword(L"Start").value_or(0));
    // A disabled service does not start.
    const ServiceActionReport again = StartServiceAction(name_);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DISABLED), again.error);
    EXPECT_NE(std::wstring::npos, again.message.find(L"disabled")) << again.message;
}

TEST_F(FixtureServiceTest, DeleteWritesBackupFirstAndRegeditBringsTheKeyBack) {
    ASSERT_TRUE(StartServiceAction(name_).ok);
    TempDir backups;
    const ServiceActionReport r = DeleteServiceAction(name_, backups.path());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.markedForDeletion);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), DeleteServiceByName(name_).error);
    EXPECT_NE(0, Sc(L"query " + name_));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kServiceKeyRoot + name_));
    // The set sits in the backup folder as a ".Reg" the Restore Center lists.
    EXPECT_EQ(backups.path() + L"\\", ExtractFileDir(r.backupSet) + L"\\");
    EXPECT_TRUE(EndsWithNoCase(r.backupSet, L".Reg"));
    EXPECT_NE(std::wstring::npos, r.message.find(L"after the service manager restarts")) << r.message;

    // Wine's own regedit imports it: the key is back with its values.
    ASSERT_EQ(0, RunAndWait(L"regedit.exe /s \"" + r.backupSet + L"\""));
    auto key = RegKey::Open(HKEY_LOCAL_MACHINE, kServiceKeyRoot + name_);
    ASSERT_TRUE(key);
    EXPECT_EQ(L"Fixture service & friends", key->ReadString(L"Description").value_or(L""));
    EXPECT_EQ(L"\"" + program_ + L"\"", key->ReadString(L"ImagePath").value_or(L""));
    EXPECT_EQ(3u, key->ReadDword(L"Start").value_or(0));
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kServiceKeyRoot + name_);
}

TEST_F(FixtureServiceTest, NothingDeletedWhenTheBackupCannotBeWritten) {
    // The backup "folder" is a file: no set can be written there.
    const std::wstring notAFolder = dir_ / L"occupied";
    ASSERT_TRUE(test::WriteTextFile(notAFolder, L"x"));
    const ServiceActionReport r = DeleteServiceAction(name_, notAFolder);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.backupSet.empty());
    EXPECT_NE(std::wstring::npos, r.message.find(L"Nothing was deleted")) << r.message;
    EXPECT_EQ(0, Sc(L"query " + name_));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kServiceKeyRoot + name_));
}

TEST(ServiceActions, UnknownServiceIsOneClearMessage) {
    TempDir backups;
    const std::wstring name = L"KestrelNoSuchService";
    for (const ServiceActionReport& r : {StartServiceAction(name), StopServiceAction(name),
                                         DisableServiceAction(name), DeleteServiceAction(name, backups.path())}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), r.error);
        EXPECT_NE(std::wstring::npos, r.message.find(L"There is no such service")) << r.message;
    }
    EXPECT_TRUE(HasNoSubfolders(backups.path()));
    EXPECT_EQ(0u, FolderSize(backups.path(), nullptr, true));
}

// Services hosted in svchost are judged by their service DLL, not by the host.
TEST(ServiceFilter, SharedHostServicesAreJudgedByTheirDll) {
    struct Case {
        std::wstring name, dll;
        bool shown;
    };
    const std::wstring system = SystemFolder();
    const Case cases[] = {{L"KestrelHostedOurs", FixtureDll(), true},
                          {L"KestrelHostedWindows", system + L"\\kernel32.dll", false}};
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    ASSERT_TRUE(manager);
    for (const Case& c : cases) {
        UniqueServiceHandle s(::CreateServiceW(manager.get(), c.name.c_str(), c.name.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               L"%SystemRoot%\\system32\\svchost.exe -k kestreltest", nullptr, nullptr,
                                               nullptr, nullptr, nullptr));
        ASSERT_TRUE(s) << ::GetLastError();
        auto params = RegKey::Create(HKEY_LOCAL_MACHINE, kServiceKeyRoot + c.name + L"\\Parameters");
        ASSERT_TRUE(params);
        params->WriteString(L"ServiceDll", c.dll, REG_EXPAND_SZ);
    }
    std::vector<tAG_ServData> list;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), EnumerateServices(list));
    for (bool showAll : {false, true}) {
        const auto rows = VisibleServices(list, showAll);
        for (const Case& c : cases) {
            const bool shown = std::any_of(rows.begin(), rows.end(), [&](const tAG_ServData* s) { return s->ServiceName == c.name; });
            EXPECT_EQ(showAll || c.shown, shown) << c.name << " showAll=" << showAll;
        }
    }
    for (const Case& c : cases) {
        auto it = std::find_if(list.begin(), list.end(), [&](const tAG_ServData& s) { return s.ServiceName == c.name; });
        ASSERT_NE(list.end(), it);
        EXPECT_EQ(c.dll, it->ServiceDll);
        DeleteServiceByName(c.name);
    }
}

// More services than one enumeration call hands over: every one must come.
TEST(ServiceList, EnumerationGoesOnUntilNoMoreDataIsLeft) {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    ASSERT_TRUE(manager);
    const std::wstring longTitle(250, L'T');
    std::vector<std::wstring> names;
    for (int i = 0; i < 160; ++i) {   // about 90 KB of entries, past the first call's buffer
        const std::wstring name = L"KestrelMany" + std::to_wstring(i);
        UniqueServiceHandle s(::CreateServiceW(manager.get(), name.c_str(), (longTitle + std::to_wstring(i)).c_str(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, L"C:\\nothing.exe", nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
        ASSERT_TRUE(s) << ::GetLastError();
        names.push_back(name);
    }
    std::vector<tAG_ServData> list;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), EnumerateServices(list));
    for (const std::wstring& name : names) {
        const size_t found = std::count_if(list.begin(), list.end(), [&](const tAG_ServData& s) { return s.ServiceName == name; });
        EXPECT_EQ(1u, found) << name;
        DeleteServiceByName(name);
    }
}
