// The service manager window driven by real clicks under Xvfb: a fixture
// service started and deleted from the services page (its backup set written
// first), a fixture program ended through our library or refused without it,
// device commands through a recording backend and the real one's refusal
// under Wine, one window at a time, and no closing while a box is up.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "../scan-processes/running_helper.h"
#include "core/helpers.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "services/windows/service_manager.h"
#include "skin/message_box.h"
#include "test_support.h"
#include "ui/window.h"

namespace kestrel {
namespace {

using test::TempDir;

void Click(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    SendMessageW(window, WM_MOUSEMOVE, 0, at);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
    ui::PumpMessages();
}

void ClickRow(ui::TreeGrid& grid, ui::NodeId node) {
    grid.ScrollIntoView(node);
    const RECT row = grid.NodeRect(node);
    const LPARAM at = MAKELPARAM(row.left + 40, (row.top + row.bottom) / 2);
    SendMessageW(grid.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(grid.hwnd(), WM_LBUTTONUP, 0, at);
    ui::PumpMessages();
}

ui::NodeId FindRow(ui::TreeGrid& grid, int column, const std::wstring& text) {
    for (ui::NodeId n = grid.First(); n != ui::kNoNode; n = grid.Next(n)) {
        if (grid.NodeText(n, column) == text) return n;
        if (grid.HasChildren(n) && !grid.Expanded(n)) grid.Expand(n);
    }
    return ui::kNoNode;
}

struct Box {
    std::wstring text, caption;
};

class FakeDevices final : public DeviceBackend {
public:
    std::vector<std::wstring> changes;
    bool Available(std::wstring&) override { return true; }
    bool Status(DEVINST, ULONG& status, ULONG& problem) override {
        status = DN_DISABLEABLE;
        problem = 0;
        return true;
    }
    StateChange ChangeState(HDEVINFO, SP_DEVINFO_DATA&, bool enable) override {
        changes.push_back(enable ? L"enable" : L"disable");
        return {true, 0, true};
    }
    EjectResult Eject(DEVINST) override { return {}; }
};

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { SelectProduct(kMainProductName); }
    void OpenWith(ServiceManagerOptions options) {
        options.backupFolder = backups.path();
        w = Tfrm_ServiceManager::Open(nullptr, options);
        ASSERT_NE(nullptr, w);
        // Every box is answered with `answer` and recorded, and closing is tried while it is up.
        w->Ask = [this](const std::wstring& text, const std::wstring& caption, unsigned) {
            boxes.push_back({text, caption});
            closeRefusedDuringBox = closeRefusedDuringBox && !w->RequestClose();
            return answer;
        };
        w->OpenAddress = [this](const std::wstring& address) { opened.push_back(address); };
        ui::PumpMessages();
    }
    void TearDown() override {
        if (Tfrm_ServiceManager::Current()) EXPECT_TRUE(Tfrm_ServiceManager::Current()->RequestClose());
        ui::PumpMessages();
        EXPECT_EQ(nullptr, Tfrm_ServiceManager::Current());
    }

    TempDir backups;
    Tfrm_ServiceManager* w = nullptr;
    std::vector<Box> boxes;
    std::vector<std::wstring> opened;
    int answer = skin::kResultOk;
    bool closeRefusedDuringBox = true;
};

TEST_F(ServiceManagerTest, OneWindowAtATime) {
    OpenWith({});
    EXPECT_EQ(w, Tfrm_ServiceManager::Current());
    EXPECT_EQ(w, Tfrm_ServiceManager::Open(nullptr, {}));
    EXPECT_EQ(kPageDevices, w->Page());
    for (int page : {kPageServices, kPageProcesses, kPageDevices}) {
        Click(w->PageButton(page));
        EXPECT_EQ(page, w->Page());
    }
}

TEST_F(ServiceManagerTest, ServicePageStartsAndDeletesAFixtureServiceWithItsBackup) {
    TempDir app;
    const std::wstring program = app / L"DataService.exe";
    ASSERT_TRUE(::CopyFileW((test::FixtureDir() + L"\\payload\\DataService.exe").c_str(), program.c_str(), FALSE));
    const std::wstring name = L"KestrelWindowSvc";
    ASSERT_EQ(0, test::RunAndWait(L"sc.exe create " + name + L" binPath= \"" + program +
                                  L"\" start= demand DisplayName= \"Kestrel Window Service\""));

    OpenWith({kPageServices});
    ui::TreeGrid& grid = w->List(kPageServices);
    ui::NodeId row = FindRow(grid, 1, name);
    ASSERT_NE(ui::kNoNode, row);
    ClickRow(grid, row);
    EXPECT_EQ(L"Start Service", w->FirstCaption());
    ASSERT_TRUE(IsWindowEnabled(w->FirstButton()));

    answer = skin::kResultOk;
    Click(w->FirstButton());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Start Service", boxes[0].caption);
    EXPECT_EQ(L"Sure you want to enable this Service?", boxes[0].text);
    SERVICE_STATUS status{};
    {
        UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        UniqueServiceHandle svc(OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
        ASSERT_TRUE(svc);
        QueryServiceStatus(svc.get(), &status);
    }
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
    // The list was refreshed: the row now offers Stop.
    row = FindRow(grid, 1, name);
    ClickRow(grid, row);
    EXPECT_EQ(L"Stop Service", w->FirstCaption());

    boxes.clear();
    answer = skin::kResultYes;
    Click(w->SecondButton());
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(L"Confirm Service Delete", boxes[0].caption);
    EXPECT_EQ(L"Service Deleted", boxes[1].caption) << boxes[1].text;
    EXPECT_NE(std::wstring::npos, boxes[1].text.find(L"after the service manager restarts"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), DeleteServiceByName(name).error);
    EXPECT_EQ(ui::kNoNode, FindRow(grid, 1, name));
    EXPECT_FALSE(HasNoSubfolders(backups.path()) && FolderSize(backups.path(), nullptr, true) == 0)
        << "the backup set was written";
    EXPECT_TRUE(closeRefusedDuringBox);
}

TEST_F(ServiceManagerTest, ProcessPageForceKillNeedsOurLibrary) {
    test::RunningProgram program(test::PayloadProgram());
    ASSERT_TRUE(program.Started());
    TempDir noLibrary;
    ServiceManagerOptions options;
    options.page = kPageProcesses;
    options.killLibraryFolder = noLibrary.path();
    OpenWith(options);
    SetShowAllProcesses(true);
    w->Refresh();
    ui::TreeGrid& grid = w->List(kPageProcesses);
    ui::NodeId row = FindRow(grid, 1, std::to_wstring(program.Pid()));
    ASSERT_NE(ui::kNoNode, row);
    ClickRow(grid, row);
    ASSERT_TRUE(IsWindowEnabled(w->SecondButton()));
    answer = skin::kResultYes;
    Click(w->SecondButton());
    ASSERT_EQ(2u, boxes.size());
    EXPECT_NE(std::wstring::npos, boxes[0].text.find(L"from kernel mode."));
    EXPECT_EQ(L"Error Forcibly Kill Process", boxes[1].caption);
    EXPECT_EQ(L"The operation could not be completed.\r\n\r\nCould not load driver model.", boxes[1].text);
    EXPECT_TRUE(program.Running());

    // Close Process ends it (windowless: terminated with exit code 1).
    row = FindRow(grid, 1, std::to_wstring(program.Pid()));
    ASSERT_NE(ui::kNoNode, row);
    ClickRow(grid, row);
    boxes.clear();
    Click(w->FirstButton());
    ASSERT_EQ(1u, boxes.size()) << (boxes.size() > 1 ? boxes[1].text : L"");
    EXPECT_EQ(1u, program.ExitCode(5000));
    EXPECT_TRUE(closeRefusedDuringBox);
    SetShowAllProcesses(false);
}

TEST_F(ServiceManagerTest, DevicePageDisablesThroughTheBackendAndSaysRestart) {
    FakeDevices fake;
    ServiceManagerOptions options;
    options.devices = &fake;
    OpenWith(options);
    ui::TreeGrid& grid = w->List(kPageDevices);
    const ui::NodeId group = grid.First();
    ASSERT_NE(ui::kNoNode, group);
    EXPECT_TRUE(StartsWithNoCase(grid.NodeText(group, 0), L"Normally Installed Device Driver List  ("));
    grid.Expand(group);
    const ui::NodeId device = grid.FirstChild(group);
    ASSERT_NE(ui::kNoNode, device);
    ClickRow(grid, device);
    EXPECT_EQ(L"Disable Device", w->FirstCaption());
    EXPECT_FALSE(IsWindowEnabled(w->SecondButton()));   // not removable
    Click(w->FirstButton());
    EXPECT_EQ(std::vector<std::wstring>{L"disable"}, fake.changes);
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(L"Disable Device", boxes[0].caption);
    EXPECT_NE(std::wstring::npos, boxes[1].text.find(L"Restart Windows"));

    // The group row enables nothing.
    ClickRow(grid, grid.First());
    EXPECT_FALSE(IsWindowEnabled(w->FirstButton()));
}

TEST_F(ServiceManagerTest, WindowsOwnServicesShowOnlyWithTheShowAllBox) {
    const std::wstring name = L"KestrelWindowsOwnSvc";
    {
        UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        // Its program says "Microsoft Corporation", as Wine's system files do.
        UniqueServiceHandle svc(CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               (SystemFolder() + L"\\kernel32.dll").c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
        ASSERT_TRUE(svc);
    }
    SetShowAllServices(false);
    OpenWith({kPageServices});
    ui::TreeGrid& grid = w->List(kPageServices);
    EXPECT_EQ(ui::kNoNode, FindRow(grid, 1, name));
    EXPECT_NE(ui::kNoNode, grid.First()) << "other services are listed";
    SendMessageW(w->ShowAllBox(kPageServices), BM_CLICK, 0, 0);
    ui::PumpMessages();
    EXPECT_TRUE(ShowAllServices());
    EXPECT_NE(ui::kNoNode, FindRow(grid, 1, name));
    SendMessageW(w->ShowAllBox(kPageServices), BM_CLICK, 0, 0);
    ui::PumpMessages();
    EXPECT_FALSE(ShowAllServices());
    EXPECT_EQ(ui::kNoNode, FindRow(grid, 1, name));
    DeleteServiceByName(name);
}

// Status is faked as disableable (Wine says 0 for every device); whether the
// calls can be made is the real backend's answer under Wine.
class WineAnswers final : public DeviceBackend {
public:
    int changes = 0;
    bool Available(std::wstring& reason) override { return SystemDeviceBackend().Available(reason); }
    bool Status(DEVINST, ULONG& status, ULONG& problem) override {
        status = DN_DISABLEABLE | DN_REMOVABLE;
        problem = 0;
        return true;
    }
    StateChange ChangeState(HDEVINFO, SP_DEVINFO_DATA&, bool) override {
        ++changes;
        return {};
    }
    EjectResult Eject(DEVINST) override {
        ++changes;
        return {};
    }
};

TEST_F(ServiceManagerTest, DevicePageUnderWineSaysSoBeforeAskingAndChangesNothing) {
    ASSERT_TRUE(RunningUnderWine());
    WineAnswers backend;
    ServiceManagerOptions options;
    options.devices = &backend;
    OpenWith(options);
    ui::TreeGrid& grid = w->List(kPageDevices);
    ASSERT_NE(ui::kNoNode, grid.First());
    grid.Expand(grid.First());
    const ui::NodeId device = grid.FirstChild(grid.First());
    ClickRow(grid, device);
    for (HWND button : {w->FirstButton(), w->SecondButton()}) {
        boxes.clear();
        ASSERT_TRUE(IsWindowEnabled(button));
        Click(button);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(L"Enabling, disabling and ejecting devices is not available under Wine.", boxes[0].text);
    }
    EXPECT_EQ(0, backend.changes);

    // The web lookup names the device, percent-encoded.
    w->PressWebLookup();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(SearchAddressFor(WebSearchAddress(), grid.NodeText(device, 0)), opened[0]);
    EXPECT_EQ(std::wstring::npos, opened[0].find(L' '));
}

}  // namespace
}  // namespace kestrel
