// The service manager's three pages: the devices of the prefix (through a
// backend that reports one device disabled, as Wine reports no status), the
// services with a fixture-like service the scene registers and removes again,
// and the running processes with one of the scene's own selected.
#include <windows.h>

#include <memory>
#include <string>

#include "core/helpers.h"
#include "core/identity.h"
#include "services/windows/service_manager.h"
#include "shots.h"

namespace kestrel::shots {
namespace {

// Photographs the service manager page by page from one window and returns nullptr whether or not
// it succeeds, since the pictures are saved on the way. The scene registers a service, opens the
// window with PictureDevices as its device backend, then visits devices, services and processes in
// turn. On each page a row is selected and messages are pumped before the save, so the picture
// shows the finished state. Both ways out after the registration delete the service by name.
void Save(HWND window, SceneContext& context, const std::wstring& name) {
    const bool ok = SaveWindowPng(window, context.PathOf(name + L".png"));
    Print((ok ? L"saved " : L"could not save ") + name + L".png");
}

// Status for the picture: the first device disabled (problem 22), the others disableable.
class PictureDevices final : public DeviceBackend {
public:
    bool Available(std::wstring&) override { return true; }
    // The answer depends on the order of the calls, not on the device asked about: call 1 gets the
    // problem flag with CM_PROB_DISABLED, call 2 and later get DN_DISABLEABLE with problem 0. The
    // counter is not reset.
    bool Status(DEVINST, ULONG& status, ULONG& problem) override {
        const bool first = calls_++ == 0;
        status = first ? (DN_HAS_PROBLEM | DN_DISABLEABLE) : DN_DISABLEABLE;
        problem = first ? CM_PROB_DISABLED : 0;
        return true;
    }
    StateChange ChangeState(HDEVINFO, SP_DEVINFO_DATA&, bool) override { return {}; }
    EjectResult Eject(DEVINST) override { return {}; }

private:
    int calls_ = 0;
};

// Takes the first row whose text in the column equals the given text exactly, case included.
// Without a match the old selection stays.
void Select(ui::TreeGrid& grid, int column, const std::wstring& text) {
    for (ui::NodeId n = grid.First(); n != ui::kNoNode; n = grid.Next(n))
        if (grid.NodeText(n, column) == text) {
            grid.ClearSelection();
            grid.Select(n);
            grid.SetFocusedNode(n);
            return;
        }
}

HWND ServicesScene(SceneContext& context) {
    SelectProduct(kMainProductName);
    // Static because the options carry only its address, which must stay valid even after this
    // function returns.
    static PictureDevices devices;
    const std::wstring name = L"KestrelShotSync";
    {
        // The inner block drops both handles before the window opens: Windows removes a deleted
        // service only once its last open handle is closed.
        UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        UniqueServiceHandle svc(CreateServiceW(scm.get(), name.c_str(), L"Kestrel Demo Sync Service", SERVICE_ALL_ACCESS,
                                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                               L"\"C:\\Program Files\\Kestrel Demo\\sync.exe\" /service", nullptr,
                                               nullptr, nullptr, nullptr, nullptr));
        // The structure wants a writable string pointer, but the call only reads the text, hence
        // the cast.
        SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(L"Keeps the demo library in step with the cloud")};
        if (svc) ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    }
    ServiceManagerOptions options;
    options.devices = &devices;
    Tfrm_ServiceManager* w = Tfrm_ServiceManager::Open(nullptr, options);
    if (!w) {
        Print(L"services: the window could not be created");
        DeleteServiceByName(name);
        return nullptr;
    }
    Pump(400);
    ui::TreeGrid& deviceList = w->List(kPageDevices);
    deviceList.Expand(deviceList.First(), true);
    if (deviceList.First() != ui::kNoNode) {
        const ui::NodeId first = deviceList.FirstChild(deviceList.First());
        if (first != ui::kNoNode) {
            deviceList.Select(first);
            deviceList.SetFocusedNode(first);
        }
    }
    Pump(300);
    Save(w->hwnd(), context, L"services-devices");

    w->ChoosePage(kPageServices);
    Select(w->List(kPageServices), 1, name);
    // The handler is called directly so that whatever follows the selection is current before the
    // picture.
    if (auto& grid = w->List(kPageServices); grid.OnSelectionChanged) grid.OnSelectionChanged();
    Pump(400);
    Save(w->hwnd(), context, L"services-services");

    w->ChoosePage(kPageProcesses);
    Pump(1700);   // one timer refresh: processor use has two samples
    Select(w->List(kPageProcesses), 0, L"kestrel-shots.exe");
    if (auto& grid = w->List(kPageProcesses); grid.OnSelectionChanged) grid.OnSelectionChanged();   // buttons follow
    Pump(300);
    Save(w->hwnd(), context, L"services-processes");
    w->RequestClose();
    DeleteServiceByName(name);
    return nullptr;
}

SceneRegistrar services(L"services", ServicesScene);

}  // namespace
}  // namespace kestrel::shots
