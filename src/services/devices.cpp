/*
 * Lists the present devices through SetupAPI, works out which commands each one allows, and
 * enables, disables or ejects a device. EnumerateDevices builds the records and VisibleDevices
 * sorts pointers to them into two groups, so the list must outlive the rows. The two actions start
 * from an instance id instead of a row: they ask the backend whether it can act, open the device
 * anew, read its status and pass that through EvaluateDevice before the backend changes something.
 */
#include "services/devices.h"

#include <objbase.h>

#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel {

namespace {

struct DevInfoTraits {
    using type = HDEVINFO;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::SetupDiDestroyDeviceInfoList(h); }
};
using UniqueDevInfo = UniqueHandle<DevInfoTraits>;

// Tries a 512-byte buffer and, when that is too small, once more with the size Windows reported. A
// missing property, a failed call and a value that is not text all give an empty string, which
// lets EnumerateDevices move on to its next name source.
std::wstring TextProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0, needed = 0;
    std::vector<BYTE> buffer(512);
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), &needed)) {
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return {};
        buffer.resize(needed);
        if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), &needed))
            return {};
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return {};
    // Cuts the buffer to the bytes the value takes up, so the unused zeros behind it do not reach
    // the conversion.
    buffer.resize(needed);
    return RegBytesToString(buffer);
}

std::wstring InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    DWORD needed = 0;
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, MAX_DEVICE_ID_LEN + 1, &needed)) return {};
    return id;
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    return text;
}

// Windows allocates the text itself, so it is handed the address of the pointer and the buffer has
// to go back through LocalFree. A code without a text gives a fallback such as "error 1234".
std::wstring SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? Trim(std::wstring(buffer, n)) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    return text.empty() ? L"error " + std::to_wstring(error) : text;
}

class SystemBackend final : public DeviceBackend {
public:
    bool Available(std::wstring& reason) override {
        if (!RunningUnderWine()) return true;
        reason = L"Enabling, disabling and ejecting devices is not available under Wine.";
        return false;
    }
    bool Status(DEVINST node, ULONG& status, ULONG& problem) override {
        return ::CM_Get_DevNode_Status(&status, &problem, node, 0) == CR_SUCCESS;
    }
    StateChange ChangeState(HDEVINFO set, SP_DEVINFO_DATA& device, bool enable) override {
        StateChange result;
        std::wstring reason;
        if (!Available(reason)) {
            result.error = ERROR_NOT_SUPPORTED;
            return result;
        }
        SP_PROPCHANGE_PARAMS params{};
        // The request is first attached to the device in the set, and the class installer call
        // then carries it out. InstallFunction therefore has to name the same DIF_PROPERTYCHANGE
        // code as that call.
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        params.StateChange = enable ? DICS_ENABLE : DICS_DISABLE;
        params.Scope = DICS_FLAG_GLOBAL;
        params.HwProfile = 0;
        if (!::SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof params) ||
            !::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device)) {
            result.error = ::GetLastError();
            return result;
        }
        result.ok = true;
        SP_DEVINSTALL_PARAMS_W install{};
        install.cbSize = sizeof install;
        // The installer leaves its wish for a restart in the device's install flags, so they are
        // read after the change. If they cannot be read, the change still counts as done and
        // restartNeeded stays false.
        if (::SetupDiGetDeviceInstallParamsW(set, &device, &install))
            result.restartNeeded = (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0;
        return result;
    }
    EjectResult Eject(DEVINST node) override {
        EjectResult result;
        std::wstring reason;
        if (!Available(reason)) {
            result.lastError = ERROR_NOT_SUPPORTED;
            return result;
        }
        wchar_t veto[MAX_PATH + 1] = {};
        // With a buffer for the veto name, the refusal comes back to the caller; without one,
        // Windows would show its own message to the user.
        result.result = ::CM_Request_Device_EjectW(node, &result.vetoType, veto, MAX_PATH + 1, 0);
        result.lastError = ::GetLastError();
        result.vetoName = veto;
        return result;
    }
};

// The device of an instance id, in a set of its own.
struct OpenedDevice {
    // data refers to an element of set, so both are kept together and the set has to stay open as
    // long as data is used.
    UniqueDevInfo set;
    SP_DEVINFO_DATA data{};
    bool ok = false;
};

OpenedDevice OpenDevice(const std::wstring& instanceId) {
    OpenedDevice d;
    d.set.reset(::SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!d.set) return d;
    d.data.cbSize = sizeof d.data;
    d.ok = ::SetupDiOpenDeviceInfoW(d.set.get(), instanceId.c_str(), nullptr, 0, &d.data) != FALSE;
    return d;
}

DeviceActionReport Refused(const std::wstring& caption, const std::wstring& message) {
    DeviceActionReport r;
    r.refused = true;
    r.caption = caption;
    r.message = message;
    return r;
}

}  // namespace

bool RunningUnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DeviceBackend& SystemDeviceBackend() {
    static SystemBackend backend;
    return backend;
}

DeviceClassImages::DeviceClassImages() {
    data_.cbSize = sizeof data_;
    valid_ = ::SetupDiGetClassImageList(&data_) != FALSE;
}

DeviceClassImages::~DeviceClassImages() {
    if (valid_) ::SetupDiDestroyClassImageList(&data_);
}

int DeviceClassImages::Index(const GUID& classGuid) const {
    if (!valid_) return -1;
    int index = -1;
    return ::SetupDiGetClassImageIndex(const_cast<SP_CLASSIMAGELIST_DATA*>(&data_), &classGuid, &index) ? index : -1;
}

// The problem code counts only when the status has DN_HAS_PROBLEM. With the flag set, code 22
// gives 1, code 28 gives 0, and a code whose low byte is zero gives -1; without it, each of them
// gives -1.
int ProblemOverlayOf(ULONG status, ULONG problem) {
    if (!(status & DN_HAS_PROBLEM)) return -1;
    if (problem == CM_PROB_DISABLED) return 1;
    return (problem & 0xFF) ? 0 : -1;
}

DeviceCommands EvaluateDevice(ULONG status, ULONG problem) {
    DeviceCommands c;
    // A disabled device is tested first, so it is offered enabling even if its status also says it
    // can be disabled. A device that fits neither branch keeps the caption " - " and a command
    // that is switched off.
    if ((status & DN_HAS_PROBLEM) && problem == CM_PROB_DISABLED) {
        c.enableCaption = L"Enable Device";
        c.enableEnabled = true;
        c.enables = true;
    } else if ((status & DN_DISABLEABLE) && problem != CM_PROB_HARDWARE_DISABLED) {
        c.enableCaption = L"Disable Device";
        c.enableEnabled = true;
    }
    c.deleteEnabled = (status & DN_REMOVABLE) && problem != CM_PROB_HARDWARE_DISABLED;
    return c;
}

// Appends to list without clearing it. The backend is used for the node status only; the names,
// class and service come from SetupAPI, and images may be null.
DWORD EnumerateDevices(std::vector<tAG_DeviceData>& list, DeviceBackend& backend, const DeviceClassImages* images) {
    UniqueDevInfo set(::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (!set) return ::GetLastError();
    int failuresInARow = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set.get(), index, &device)) {
            if (::GetLastError() == ERROR_NO_MORE_ITEMS) break;
            // One unreadable record does not end the listing; a run of them does.
            if (++failuresInARow > 64) break;
            continue;
        }
        failuresInARow = 0;
        tAG_DeviceData d;
        // Skipped records use up an index too, so this number can differ from the position in
        // list.
        d.DeviceIndex = index;
        d.InstanceId = InstanceIdOf(set.get(), device);
        d.StatusKnown = backend.Status(device.DevInst, d.Status, d.Problem);
        if (d.StatusKnown) {
            d.NotShownInManager = (d.Status & DN_NO_SHOW_IN_DM) != 0;
            d.ProblemOverlay = ProblemOverlayOf(d.Status, d.Problem);
        }
        {
            UniqueHandle<RegKeyTraits> classKey(::SetupDiOpenClassRegKey(&device.ClassGuid, KEY_READ));
            // SetupDiOpenClassRegKey fails with INVALID_HANDLE_VALUE; letting go of it here makes
            // the test below treat it as no key.
            if (classKey.get() == INVALID_HANDLE_VALUE) classKey.release();
            // Only the existence of the value matters, so no data is read and any type or content
            // marks the class as hidden.
            d.HiddenClass = classKey &&
                            ::RegQueryValueExW(classKey.get(), L"NoDisplayClass", nullptr, nullptr, nullptr, nullptr) ==
                                ERROR_SUCCESS;
        }
        // The name comes from the first source with text: friendly name, description, class name,
        // class GUID property, the GUID in the record and last a fixed text. DeviceName is
        // therefore never empty.
        for (DWORD property : {SPDRP_FRIENDLYNAME, SPDRP_DEVICEDESC, SPDRP_CLASS}) {
            d.DeviceName = TextProperty(set.get(), device, property);
            if (!d.DeviceName.empty()) break;
        }
        if (d.DeviceName.empty()) d.DeviceName = TextProperty(set.get(), device, SPDRP_CLASSGUID);
        if (d.DeviceName.empty() && device.ClassGuid != GUID{}) d.DeviceName = GuidText(device.ClassGuid);
        if (d.DeviceName.empty()) d.DeviceName = L"<Unknown Device>";
        d.ServiceName = TextProperty(set.get(), device, SPDRP_SERVICE);
        d.ClassName = TextProperty(set.get(), device, SPDRP_CLASS);
        d.ClassImage = images ? images->Index(device.ClassGuid) : -1;
        list.push_back(std::move(d));
    }
    return ERROR_SUCCESS;
}

// The rows point into list, so they are valid only while it is neither changed nor destroyed.
// Devices of an ordinary class are not filtered, and a hidden-class device without a service name
// is kept as well.
DeviceListRows VisibleDevices(const std::vector<tAG_DeviceData>& list, bool showAll, const CompanyReader& reader,
                              const std::wstring& servicesKey) {
    DeviceListRows rows;
    for (const tAG_DeviceData& d : list) {
        if (!d.HiddenClass) {
            rows.normal.push_back(&d);
            continue;
        }
        if (!showAll && !d.ServiceName.empty()) {
            if (auto key = RegKey::Open(HKEY_LOCAL_MACHINE, servicesKey + L"\\" + d.ServiceName, KEY_READ)) {
                const std::wstring program = NormalizeImagePath(key->ReadString(L"ImagePath").value_or(L""));
                if (IsMicrosoftFile(program, reader)) continue;
            }
        }
        rows.hidden.push_back(&d);
    }
    return rows;
}

std::wstring NormalGroupText(size_t count) {
    return L"Normally Installed Device Driver List  (" + std::to_wstring(count) + L")";
}

std::wstring HiddenGroupText(size_t count) {
    return L"Hidden System Driver List  (" + std::to_wstring(count) + L")";
}

// ChangeState is reached only when the fresh status allows the wanted direction. refused is set
// when a check stops the action, while a failed attempt leaves both ok and refused false.
DeviceActionReport ChangeDeviceStateAction(DeviceBackend& backend, const std::wstring& instanceId, bool enable) {
    const std::wstring caption = enable ? L"Start Device" : L"Disable Device";
    std::wstring reason;
    if (!backend.Available(reason)) return Refused(caption, reason);
    OpenedDevice device = OpenDevice(instanceId);
    if (!device.ok) return Refused(caption, L"There is no present device " + instanceId + L".");
    ULONG status = 0, problem = 0;
    if (!backend.Status(device.data.DevInst, status, problem))
        return Refused(caption, L"The state of the device cannot be read, so it is left as it is.");
    const DeviceCommands allowed = EvaluateDevice(status, problem);
    // The offered command has to match the request: for a disabled device enables is true, so a
    // request to disable it is refused, and a request to enable a working one is refused too.
    if (!allowed.enableEnabled || allowed.enables != enable)
        return Refused(caption, enable ? L"The device is not disabled." : L"This device cannot be disabled.");
    const DeviceBackend::StateChange change = backend.ChangeState(device.set.get(), device.data, enable);
    DeviceActionReport r;
    r.caption = caption;
    if (!change.ok) {
        r.message = std::wstring(enable ? L"The device could not be enabled: " : L"The device could not be disabled: ") +
                    SystemMessage(change.error);
        return r;
    }
    r.ok = true;
    r.restartNeeded = change.restartNeeded;
    r.message = std::wstring(enable ? L"The device is enabled." : L"The device is disabled.") +
                (change.restartNeeded ? L" Restart Windows for the change to take effect." : L"");
    return r;
}

// Follows the same order of checks as ChangeDeviceStateAction, but looks at deleteEnabled. A veto
// gets its own caption and names what blocked the removal, so the user can tell it from other
// failures.
DeviceActionReport EjectDeviceAction(DeviceBackend& backend, const std::wstring& instanceId) {
    const std::wstring caption = L"Confirm Device Removal";
    std::wstring reason;
    if (!backend.Available(reason)) return Refused(caption, reason);
    OpenedDevice device = OpenDevice(instanceId);
    if (!device.ok) return Refused(caption, L"There is no present device " + instanceId + L".");
    ULONG status = 0, problem = 0;
    if (!backend.Status(device.data.DevInst, status, problem))
        return Refused(caption, L"The state of the device cannot be read, so it is left as it is.");
    if (!EvaluateDevice(status, problem).deleteEnabled) return Refused(caption, L"This device cannot be ejected.");
    const DeviceBackend::EjectResult eject = backend.Eject(device.data.DevInst);
    DeviceActionReport r;
    if (eject.result == CR_SUCCESS) {
        r.ok = true;
        r.caption = caption;
        r.message = L"The device was ejected.";
    } else if (eject.result == CR_REMOVE_VETOED) {
        r.caption = L"Vetoed";
        r.message = L"Failed to eject the Device (Veto: " + eject.vetoName + L")";
    } else {
        r.caption = L"Failure";
        r.message = L"Failed to eject the Device (" + SystemMessage(eject.lastError) + L")";
    }
    return r;
}

}  // namespace kestrel
