// Devices: the real listing against Wine's device registry, and the commands,
// state changes and ejects through a recording fake backend (under Wine the
// real state-change calls abort the process and the others do nothing, so no
// test makes them; the real backend's refusal there is tested as it is).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/helpers.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "services/devices.h"
#include "test_support.h"

using namespace kestrel;

namespace {

// Records each status, enable, disable and eject call in order and answers with whatever the test
// put into the fields. Available is not recorded, so an empty calls list says nothing about
// whether it was asked.
class FakeBackend final : public DeviceBackend {
public:
    ULONG status = 0;
    ULONG problem = 0;
    bool statusOk = true;
    // The default is a change that succeeds with no error code and no restart needed.
    StateChange change{true, 0, false};
    EjectResult eject{};
    std::vector<std::wstring> calls;

    bool Available(std::wstring&) override { return true; }
    bool Status(DEVINST, ULONG& s, ULONG& p) override {
        calls.push_back(L"status");
        // Both values are filled in even when statusOk is false, so code under test has to go by
        // the return value.
        s = status;
        p = problem;
        return statusOk;
    }
    StateChange ChangeState(HDEVINFO, SP_DEVINFO_DATA&, bool enable) override {
        calls.push_back(enable ? L"enable" : L"disable");
        return change;
    }
    EjectResult Eject(DEVINST) override {
        calls.push_back(L"eject");
        return eject;
    }
};

// Instance ids of the devices Wine keeps under the Enum key (bus\device\instance).
std::vector<std::wstring> RegistryInstanceIds() {
    // Walks bus, device and instance three levels deep and skips keys that cannot be opened. The
    // ids are put in upper case so that a comparison does not depend on how either side spells
    // them.
    std::vector<std::wstring> ids;
    const std::wstring root = L"SYSTEM\\CurrentControlSet\\Enum";
    auto enumKey = RegKey::Open(HKEY_LOCAL_MACHINE, root);
    if (!enumKey) return ids;
    for (const auto& bus : enumKey->SubkeyNames())
        if (auto b = RegKey::Open(HKEY_LOCAL_MACHINE, root + L"\\" + bus))
            for (const auto& device : b->SubkeyNames())
                if (auto d = RegKey::Open(HKEY_LOCAL_MACHINE, root + L"\\" + bus + L"\\" + device))
                    for (const auto& instance : d->SubkeyNames()) ids.push_back(UpperAscii(bus + L"\\" + device + L"\\" + instance));
    return ids;
}

// The result check is not fatal, so a failed listing still returns and callers have to check for
// an empty list themselves.
std::vector<tAG_DeviceData> RealDevices(DeviceBackend& backend) {
    std::vector<tAG_DeviceData> list;
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), EnumerateDevices(list, backend));
    return list;
}

}  // namespace

TEST(DeviceListing, WineDevicesMatchItsDeviceRegistry) {
    FakeBackend backend;
    const auto list = RealDevices(backend);
    ASSERT_FALSE(list.empty()) << "a record size of the wrong width would give none";
    // A second reading of the same devices straight from the registry, independent of the listing
    // under test.
    const auto ids = RegistryInstanceIds();
    for (const tAG_DeviceData& d : list) {
        EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), UpperAscii(d.InstanceId))) << d.InstanceId;
        EXPECT_FALSE(d.DeviceName.empty());
        EXPECT_NE(L"<Unknown Device>", d.DeviceName) << d.InstanceId;
        EXPECT_TRUE(d.StatusKnown);
        // Wine gives no class image list: every device keeps the default icon.
        EXPECT_EQ(-1, d.ClassImage);
        const auto key = RegKey::Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\" + d.InstanceId);
        ASSERT_TRUE(key);
        // FriendlyName wins; DeviceDesc is used only when that is absent, and a device with
        // neither is not compared by name.
        const std::wstring name = key->ReadString(L"FriendlyName").value_or(key->ReadString(L"DeviceDesc").value_or(L""));
        // DeviceDesc may carry an "@inf,%key%;" prefix: the shown name is its text part.
        if (!name.empty()) EXPECT_TRUE(EndsWithNoCase(name, d.DeviceName)) << name << " / " << d.DeviceName;
    }
    // One node-status question per device, and nothing else.
    EXPECT_EQ(list.size(), backend.calls.size());
    EXPECT_TRUE(std::all_of(backend.calls.begin(), backend.calls.end(), [](const std::wstring& c) { return c == L"status"; }));
}

// The status is extra information: when it cannot be read the listing must be as long as before,
// with the status marked unknown on each device.
TEST(DeviceListing, UnreadableStatusKeepsTheDeviceListed) {
    FakeBackend ok, failing;
    failing.statusOk = false;
    const auto all = RealDevices(ok);
    const auto withoutStatus = RealDevices(failing);
    EXPECT_EQ(all.size(), withoutStatus.size());
    for (const auto& d : withoutStatus) EXPECT_FALSE(d.StatusKnown);
}

TEST(DeviceCommandsTable, StatusAndProblemDecideTheCommands) {
    // One row gives the two status words and what must follow from them: the caption of the enable
    // command, whether it can be used, whether using it would enable or disable, whether the
    // delete command is offered, and the overlay, where -1 means none.
    struct Case {
        ULONG status, problem;
        const wchar_t* caption;
        bool enableEnabled, enables, deleteEnabled;
        int overlay;
    };
    // A disabled device offers Enable and a working one that can be disabled offers Disable. A
    // removable device offers deletion, but not in the row where it has a problem. In the 0x100
    // row the low byte is 0x100 & 0xFF = 0, so no overlay is chosen although the problem flag is
    // set.
    const Case cases[] = {
        {DN_HAS_PROBLEM | DN_DISABLEABLE, CM_PROB_DISABLED, L"Enable Device", true, true, false, 1},
        {DN_DISABLEABLE, 0, L"Disable Device", true, false, false, -1},
        {DN_DISABLEABLE | DN_REMOVABLE | DN_HAS_PROBLEM, CM_PROB_HARDWARE_DISABLED, L" - ", false, false, false, 0},
        {DN_REMOVABLE, 0, L" - ", false, false, true, -1},
        {DN_HAS_PROBLEM, 0x100, L" - ", false, false, false, -1},   // low byte zero: no overlay
        {0, 0, L" - ", false, false, false, -1},
    };
    for (const Case& c : cases) {
        const DeviceCommands cmd = EvaluateDevice(c.status, c.problem);
        EXPECT_EQ(c.caption, cmd.enableCaption) << c.status << "/" << c.problem;
        EXPECT_EQ(c.enableEnabled, cmd.enableEnabled) << c.status << "/" << c.problem;
        EXPECT_EQ(c.enables, cmd.enables) << c.status << "/" << c.problem;
        EXPECT_EQ(c.deleteEnabled, cmd.deleteEnabled) << c.status << "/" << c.problem;
        EXPECT_EQ(c.overlay, ProblemOverlayOf(c.status, c.problem)) << c.status << "/" << c.problem;
    }
}

TEST(DeviceActions, StateChangesGoThroughTheBackendOnlyWhenAllowed) {
    FakeBackend probe;
    const auto list = RealDevices(probe);
    ASSERT_FALSE(list.empty());
    // The action looks the device up by its id, so a real one is needed; its status and the effect
    // of the change still come from the fake.
    const std::wstring id = list.front().InstanceId;

    struct Case {
        ULONG status, problem;
        bool enable;
        DeviceBackend::StateChange change;
        const wchar_t* call;          // nullptr: refused before any change
        bool ok;
        const wchar_t* text;
    };
    // Two changes that succeed, one of them needing a restart, one that the backend fails with
    // access denied, and two refused because of the status: enabling a device that is not
    // disabled, and disabling one the hardware has switched off.
    const Case cases[] = {
        {DN_HAS_PROBLEM, CM_PROB_DISABLED, true, {true, 0, false}, L"enable", true, L"The device is enabled."},
        {DN_DISABLEABLE, 0, false, {true, 0, true}, L"disable", true, L"Restart Windows"},
        {DN_DISABLEABLE, 0, false, {false, ERROR_ACCESS_DENIED, false}, L"disable", false, L"could not be disabled"},
        {DN_DISABLEABLE, 0, true, {true, 0, false}, nullptr, false, L"not disabled"},
        {DN_DISABLEABLE | DN_HAS_PROBLEM, CM_PROB_HARDWARE_DISABLED, false, {true, 0, false}, nullptr, false, L"cannot be disabled"},
    };
    for (const Case& c : cases) {
        // A new backend for each case, so the calls of one case cannot count for the next.
        FakeBackend backend;
        backend.status = c.status;
        backend.problem = c.problem;
        backend.change = c.change;
        const DeviceActionReport r = ChangeDeviceStateAction(backend, id, c.enable);
        EXPECT_EQ(c.ok, r.ok) << r.message;
        EXPECT_NE(std::wstring::npos, r.message.find(c.text)) << r.message;
        // The status question is recorded too, so only the enable and disable entries show whether
        // a change was attempted.
        const bool changed = std::find_if(backend.calls.begin(), backend.calls.end(), [](const std::wstring& s) {
                                 return s == L"enable" || s == L"disable";
                             }) != backend.calls.end();
        EXPECT_EQ(c.call != nullptr, changed) << r.message;
        if (c.call) EXPECT_EQ(c.call, backend.calls.back());
        // A restart is reported only together with success.
        EXPECT_EQ(c.change.restartNeeded && c.ok, r.restartNeeded);
    }

    // An unknown id is refused before the backend is asked for a status or a change, so the list
    // of calls stays empty.
    FakeBackend backend;
    const DeviceActionReport missing = ChangeDeviceStateAction(backend, L"ROOT\\KESTREL_NO_SUCH\\0000", true);
    EXPECT_TRUE(missing.refused);
    EXPECT_TRUE(backend.calls.empty());
}

TEST(DeviceActions, EjectTextsNameTheVetoOrTheError) {
    FakeBackend probe;
    const auto list = RealDevices(probe);
    ASSERT_FALSE(list.empty());
    const std::wstring id = list.front().InstanceId;

    FakeBackend vetoed;
    vetoed.status = DN_REMOVABLE;
    // A vetoed eject carries the name of what blocked it, and the message shows that name in the
    // parentheses.
    vetoed.eject = {CR_REMOVE_VETOED, PNP_VetoOutstandingOpen, L"\\Device\\HarddiskVolume7", 0};
    DeviceActionReport r = EjectDeviceAction(vetoed, id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(L"Vetoed", r.caption);
    EXPECT_EQ(L"Failed to eject the Device (Veto: \\Device\\HarddiskVolume7)", r.message);

    FakeBackend failed;
    failed.status = DN_REMOVABLE;
    // There is no veto name here, so the parentheses have to be filled from the error code. Its
    // wording depends on the system, which is why the length check only asks that something stands
    // between them.
    failed.eject = {CR_FAILURE, PNP_VetoTypeUnknown, L"", ERROR_ACCESS_DENIED};
    r = EjectDeviceAction(failed, id);
    EXPECT_EQ(L"Failure", r.caption);
    EXPECT_TRUE(StartsWithNoCase(r.message, L"Failed to eject the Device (")) << r.message;
    EXPECT_GT(r.message.size(), std::wstring(L"Failed to eject the Device ()").size());

    // Its status stays at the default 0, without the removable flag. The status question is the
    // only call allowed.
    FakeBackend fixed;   // not removable: never asked to eject
    r = EjectDeviceAction(fixed, id);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(std::vector<std::wstring>{L"status"}, fixed.calls);
}

TEST(DeviceActions, RealBackendUnderWineRefusesInsteadOfAborting) {
    // Fatal and first, because on real Windows the calls below would try to change an actual
    // device.
    ASSERT_TRUE(RunningUnderWine());
    FakeBackend probe;
    const auto list = RealDevices(probe);
    ASSERT_FALSE(list.empty());
    for (bool enable : {true, false}) {
        const DeviceActionReport r = ChangeDeviceStateAction(SystemDeviceBackend(), list.front().InstanceId, enable);
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(L"Enabling, disabling and ejecting devices is not available under Wine.", r.message);
    }
    EXPECT_TRUE(EjectDeviceAction(SystemDeviceBackend(), list.front().InstanceId).refused);
}

// Hidden-class devices are judged by their driver's service, found by the
// service name (not the display name), with kernel-form image paths.
TEST(DeviceFilter, HiddenDriversOfWindowsAreLeftOutUnlessShowAll) {
    // Stands in for the system's services key and is handed to VisibleDevices, so no real service
    // entry is touched.
    const std::wstring servicesKey = L"Software\\KestrelDeviceFilterTest";
    struct Svc {
        std::wstring name, imagePath;
    };
    const Svc services[] = {{L"windrv", L"System32\\kernel32.dll"},
                            {L"ourdrv", L"\\??\\" + test::FixtureDir() + L"\\payload\\LabCore.dll"},
                            {L"nopath", L""}};
    for (const Svc& s : services) {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, servicesKey + L"\\" + s.name);
        ASSERT_TRUE(key);
        // For "nopath" the value is left out altogether instead of being written empty.
        if (!s.imagePath.empty()) key->WriteString(L"ImagePath", s.imagePath, REG_EXPAND_SZ);
    }
    std::vector<tAG_DeviceData> list(5);
    // Shares its service with the hidden Windows driver below but is not of a hidden class, so the
    // filter must keep it.
    list[0] = {.HiddenClass = false, .DeviceName = L"Plain", .ServiceName = L"windrv"};
    list[1] = {.HiddenClass = true, .DeviceName = L"Windows driver", .ServiceName = L"windrv"};
    // A lookup by display name would find "windrv", take this device for a Windows driver and drop
    // it.
    list[2] = {.HiddenClass = true, .DeviceName = L"windrv", .ServiceName = L"ourdrv"};   // named like the other's service
    list[3] = {.HiddenClass = true, .DeviceName = L"No image", .ServiceName = L"nopath"};
    list[4] = {.HiddenClass = true, .DeviceName = L"No service"};

    // Of the four hidden devices only "Windows driver" is left out. Devices whose service has no
    // image path, or that have no service, cannot be traced to Windows and stay.
    const DeviceListRows filtered = VisibleDevices(list, false, {}, servicesKey);
    ASSERT_EQ(1u, filtered.normal.size());
    EXPECT_EQ(L"Plain", filtered.normal[0]->DeviceName);
    std::vector<std::wstring> hidden;
    // The rows are pointers to device records, so they are read while the list is still alive and
    // unchanged.
    for (const auto* d : filtered.hidden) hidden.push_back(d->DeviceName);
    EXPECT_EQ((std::vector<std::wstring>{L"windrv", L"No image", L"No service"}), hidden);
    EXPECT_EQ(L"Hidden System Driver List  (3)", HiddenGroupText(filtered.hidden.size()));
    EXPECT_EQ(L"Normally Installed Device Driver List  (1)", NormalGroupText(filtered.normal.size()));

    // With show-all set the hidden group holds all four hidden devices, the Windows driver
    // included.
    EXPECT_EQ(4u, VisibleDevices(list, true, {}, servicesKey).hidden.size());
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, servicesKey);
}
