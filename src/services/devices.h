#pragma once
// Devices and drivers: the list of present devices (SetupAPI listing), which
// rows a device list shows, what may be done with a device, and enabling,
// disabling and ejecting one. The calls that change a device or read its node
// status sit behind DeviceBackend: the product makes the real calls, tests
// hand in a fake that records them. No window code.
#include <windows.h>
#include <cfgmgr32.h>
#include <commctrl.h>
#include <setupapi.h>

#include <memory>
#include <string>
#include <vector>

#include "services/services.h"

namespace kestrel {

// One device row.
struct tAG_DeviceData {
    bool NotShownInManager = false;  // node status has DN_NO_SHOW_IN_DM
    DWORD DeviceIndex = 0;           // member index in the listing it came from
    bool HiddenClass = false;        // its setup class has "NoDisplayClass"
    int ClassImage = -1;             // index in the class image list; -1: the default icon
    int ProblemOverlay = -1;         // -1 none, 1 disabled (problem 22), 0 another problem
    std::wstring DeviceName;
    // Beyond the row itself: what commands and the console need.
    std::wstring InstanceId;
    std::wstring ServiceName;        // SPDRP_SERVICE: the driver's service
    std::wstring ClassName;
    bool StatusKnown = false;
    ULONG Status = 0;
    ULONG Problem = 0;
};

// The device-changing and node-status calls.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // False (with a reason for people) where the calls cannot be made at all.
    virtual bool Available(std::wstring& reason) = 0;
    // CM_Get_DevNode_Status; false when it fails.
    virtual bool Status(DEVINST node, ULONG& status, ULONG& problem) = 0;
    struct StateChange {
        bool ok = false;
        DWORD error = 0;
        bool restartNeeded = false;
    };
    // The class installer's property change (DICS_ENABLE / DICS_DISABLE, global scope).
    virtual StateChange ChangeState(HDEVINFO set, SP_DEVINFO_DATA& device, bool enable) = 0;
    struct EjectResult {
        CONFIGRET result = CR_FAILURE;
        PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
        std::wstring vetoName;
        DWORD lastError = 0;
    };
    virtual EjectResult Eject(DEVINST node) = 0;
};

// True when running under Wine (ntdll exports wine_get_version).
bool RunningUnderWine();
// The real calls; under Wine it is not Available (there the state-change calls
// abort the calling process and the others say success and do nothing).
DeviceBackend& SystemDeviceBackend();

// The class icons of a listing (SetupDiGetClassImageList); empty where the
// system gives none, and then every device gets the default icon.
class DeviceClassImages {
public:
    DeviceClassImages();
    ~DeviceClassImages();
    DeviceClassImages(const DeviceClassImages&) = delete;
    DeviceClassImages& operator=(const DeviceClassImages&) = delete;
    bool valid() const { return valid_; }
    HIMAGELIST images() const { return valid_ ? data_.ImageList : nullptr; }
    int Index(const GUID& classGuid) const;   // -1 when unknown

private:
    SP_CLASSIMAGELIST_DATA data_{};
    bool valid_ = false;
};

// Every present device of every class, one record each. A device whose record
// cannot be read is skipped and the listing goes on; a device whose node status
// cannot be read is listed with StatusKnown false. ERROR_SUCCESS, or the error
// of the listing itself.
DWORD EnumerateDevices(std::vector<tAG_DeviceData>& list, DeviceBackend& backend,
                       const DeviceClassImages* images = nullptr);

// What may be done with a device of this status and problem code.
struct DeviceCommands {
    std::wstring enableCaption = L" - ";   // "Enable Device", "Disable Device" or " - "
    bool enableEnabled = false;
    bool enables = false;                  // the command enables (else disables)
    bool deleteEnabled = false;            // "Delete Device" (eject)
};
DeviceCommands EvaluateDevice(ULONG status, ULONG problem);
// -1, 0 or 1 as in tAG_DeviceData::ProblemOverlay.
int ProblemOverlayOf(ULONG status, ULONG problem);

// The rows a device list shows, normal devices first then the hidden-class
// ones (the two groups). A hidden-class device is left out unless showAll when
// its driver's service program is Microsoft's (judged by the service name).
struct DeviceListRows {
    std::vector<const tAG_DeviceData*> normal;
    std::vector<const tAG_DeviceData*> hidden;
};
DeviceListRows VisibleDevices(const std::vector<tAG_DeviceData>& list, bool showAll,
                              const CompanyReader& reader = {},
                              const std::wstring& servicesKey = kServicesKey);
// "Normally Installed Device Driver List  (n)" / "Hidden System Driver List  (n)".
std::wstring NormalGroupText(size_t count);
std::wstring HiddenGroupText(size_t count);

// What a device action did.
struct DeviceActionReport {
    bool ok = false;
    bool refused = false;          // not attempted (not available, not allowed, no such device)
    bool restartNeeded = false;
    std::wstring caption;          // for a message box
    std::wstring message;
};
DeviceActionReport ChangeDeviceStateAction(DeviceBackend& backend, const std::wstring& instanceId, bool enable);
DeviceActionReport EjectDeviceAction(DeviceBackend& backend, const std::wstring& instanceId);

}  // namespace kestrel
