#pragma once
// The service manager's engine: the list of Win32 services with what the
// registry says about each, which rows a list shows, and the actions on one
// service (start, stop, disable, delete with a backup first). No window code:
// the services page, the console and the tests call this.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/helpers.h"

namespace kestrel {

// One service row.
struct tAG_ServData {
    std::wstring ServiceName;
    std::wstring ServiceTitle;
    std::wstring ServiceDescription;
    std::wstring RunAs;
    std::wstring ServiceImage;       // "ImagePath" as stored (unexpanded)
    DWORD ServiceType = 0;
    DWORD StartType = 0;
    DWORD ServiceState = 0;
    std::wstring ServiceDll;         // "Parameters\ServiceDll" of a shared-host service, else empty
};

// Where the services' registry keys live (the product's is the real one).
inline constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

// "Running", "System", "Auto", "Manual", "Disabled" or "(Unknown)".
std::wstring StartTypeText(DWORD startType);
// "Local Service", "Local System", "Network Service" for the well-known
// accounts (any letter case), else the account as stored.
std::wstring RunAsText(const std::wstring& objectName);
// "Stopped", "Start pending", "Stop pending", "Running", "Continue pending",
// "Pause pending", "Paused" or "(Unknown)".
std::wstring ServiceStateText(DWORD state);

// Appends one record per Win32 service, opening the service control manager
// with connect and enumerate rights only. ERROR_SUCCESS, or the Win32 error
// that kept the list from being read (the records read before it stay).
DWORD EnumerateServices(std::vector<tAG_ServData>& list);
// The registry part of a record (description, account, image path, type, start
// type, service DLL) from HKLM\<servicesKey>\<ServiceName>; missing values
// leave their fields empty or 0.
void ReadServiceRegistry(tAG_ServData& record, const std::wstring& servicesKey = kServicesKey);

// A text for people for an error of the service calls ("Access is denied.").
std::wstring ServiceErrorText(DWORD error);

// The file a service's publisher is judged by: the service DLL for a service
// hosted in a shared process (svchost), else the program of its image path;
// environment variables expanded, kernel forms normalised. Empty when unknown.
std::wstring ServiceJudgedFile(const tAG_ServData& record);
// A driver or service image path as a Win32 path: "\SystemRoot\x",
// "System32\drivers\x", "\??\C:\x", "%SystemRoot%\x", quotes and arguments
// taken off. Empty text stays empty.
std::wstring NormalizeImagePath(const std::wstring& imagePath);

// Whether the lists show Windows' own services and drivers too (false at
// start; the service manager's check boxes change them). GUI thread.
bool ShowAllServices();
void SetShowAllServices(bool showAll);
bool ShowAllDrivers();
void SetShowAllDrivers(bool showAll);

// True when the company name of the file's version information is
// "Microsoft Corporation" (any letter case); false for a file without one.
using CompanyReader = std::function<std::wstring(const std::wstring& file)>;
bool IsMicrosoftFile(const std::wstring& file, const CompanyReader& reader = {});

// The rows a service list shows, in list order: all of them with showAll,
// else those whose judged file is not Microsoft's.
std::vector<const tAG_ServData*> VisibleServices(const std::vector<tAG_ServData>& list, bool showAll,
                                                 const CompanyReader& reader = {});

// ---------------------------------------------------------------- actions

enum class ServiceAction { Start, Stop, Disable, Delete };

// What one action did.
struct ServiceActionReport {
    ServiceAction action = ServiceAction::Start;
    std::wstring serviceName;
    bool ok = false;
    DWORD error = 0;                 // the Win32 error when not ok
    bool markedForDeletion = false;  // deleted, but stays until its last user lets go
    std::wstring backupSet;          // the ".Reg" set a delete wrote
    std::wstring message;            // one line or two for people
};

// Start: SERVICE_START; waits up to timeoutMs for it to run.
ServiceActionReport StartServiceAction(const std::wstring& name, DWORD timeoutMs = 15000);
// Stop: SERVICE_STOP | SERVICE_QUERY_STATUS; waits up to timeoutMs.
ServiceActionReport StopServiceAction(const std::wstring& name, DWORD timeoutMs = 15000);
// Disable: start type "Disabled" (SERVICE_CHANGE_CONFIG); a running service
// keeps running until stopped.
ServiceActionReport DisableServiceAction(const std::wstring& name);
// Delete: the service's key is exported to a new ".Reg" set in backupFolder
// first; when that fails nothing is deleted. Then it is stopped (when running)
// and deleted.
ServiceActionReport DeleteServiceAction(const std::wstring& name, const std::wstring& backupFolder,
                                        const std::wstring& servicesKey = kServicesKey);

// ---------------------------------------------------------------- web lookup

// The search address the "Info" commands append a name to (a setting).
std::wstring WebSearchAddress();
// The address plus the name, percent-encoded as UTF-8 so that "&", "#",
// quotes and spaces stay part of the searched text.
std::wstring SearchAddressFor(const std::wstring& base, const std::wstring& name);

}  // namespace kestrel
