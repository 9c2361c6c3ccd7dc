/*
 * Lists the Win32 services, decides which of them a list shows, and starts, stops, disables or
 * deletes one. EnumerateServices takes names and states from the service manager and has
 * ReadServiceRegistry fill in the rest from the service's key; VisibleServices then leaves out
 * those whose judged file carries Microsoft's company name. Each action opens its own handles,
 * with only the rights it needs, and returns a report with a message for people. Deleting is the
 * strictest: without a complete registry backup it stops before the service is touched. The last
 * functions build a web search address for a name.
 */
#include "services/services.h"

#include <algorithm>
#include <map>

#include "core/settings.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "scan/removal.h"

namespace kestrel {

namespace {

bool g_showAllServices = false;
bool g_showAllDrivers = false;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The service control manager with connect rights only, and one service with
// exactly the rights an action needs.
struct ServiceAccess {
    // Declared before the service, so it is closed after it. DeleteServiceAction also needs it to
    // look the service up again once the service handle is closed.
    UniqueServiceHandle manager;
    UniqueServiceHandle service;
    DWORD error = 0;
};

// The error is read right after the failing call, before another call can replace it. Either
// failure leaves service empty, so callers test only that.
ServiceAccess OpenServiceWith(const std::wstring& name, DWORD access) {
    ServiceAccess a;
    a.manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!a.manager) {
        a.error = ::GetLastError();
        return a;
    }
    a.service.reset(::OpenServiceW(a.manager.get(), name.c_str(), access));
    if (!a.service) a.error = ::GetLastError();
    return a;
}

// Polls until the state is `wanted`, the service settles in another state, or
// the time is up. The state last seen.
DWORD WaitForState(SC_HANDLE service, DWORD wanted, DWORD timeoutMs) {
    SERVICE_STATUS status{};
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        // 0 is not a service state, so a failed query does not match any wanted state.
        if (!::QueryServiceStatus(service, &status)) return 0;
        if (status.dwCurrentState == wanted) return wanted;
        // A service still on its way is waited for. While a start is wanted, a stopped state is
        // put up with for the first 500 ms, as the service may not have left it yet. Seen stopped
        // at 200 ms it is polled again; at 550 ms the wait ends.
        const bool pending = status.dwCurrentState == SERVICE_START_PENDING ||
                             status.dwCurrentState == SERVICE_STOP_PENDING ||
                             status.dwCurrentState == SERVICE_CONTINUE_PENDING ||
                             status.dwCurrentState == SERVICE_PAUSE_PENDING;
        // A service that fell back to stopped while starting will not run.
        if (!pending && wanted == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED &&
            ::GetTickCount64() - start > 500)
            return status.dwCurrentState;
        if (::GetTickCount64() - start >= timeoutMs) return status.dwCurrentState;
        ::Sleep(50);
    }
}

ServiceActionReport Failed(ServiceActionReport r, DWORD error, const std::wstring& what) {
    r.ok = false;
    r.error = error;
    r.message = what + L": " + ServiceErrorText(error);
    return r;
}

// Control characters and those Windows forbids in file names each become an underscore, so a/b:c
// turns into a_b_c.
std::wstring SafeFileName(std::wstring name) {
    for (wchar_t& c : name)
        if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) c = L'_';
    return name;
}

std::wstring ExpandEnvironment(const std::wstring& text) {
    if (text.find(L'%') == std::wstring::npos) return text;
    // The first call only measures. Both results include the closing null, which is why one is
    // taken off at the end. If the value grew between the calls, the text is returned unexpanded.
    const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (!size) return text;
    std::wstring out(size, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    if (!written || written > size) return text;
    out.resize(written - 1);
    return out;
}

bool IsSharedHost(const std::wstring& program) {
    return EqualsNoCase(ExtractFileName(program), L"svchost.exe");
}

}  // namespace

std::wstring StartTypeText(DWORD startType) {
    switch (startType) {
        case 0: return L"Running";
        case 1: return L"System";
        case 2: return L"Auto";
        case 3: return L"Manual";
        case 4: return L"Disabled";
        default: return L"(Unknown)";
    }
}

std::wstring RunAsText(const std::wstring& objectName) {
    if (EqualsNoCase(objectName, L"NT AUTHORITY\\LocalService")) return L"Local Service";
    if (EqualsNoCase(objectName, L"LocalSystem")) return L"Local System";
    if (EqualsNoCase(objectName, L"NT AUTHORITY\\NetworkService")) return L"Network Service";
    return objectName;
}

std::wstring ServiceStateText(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return L"Stopped";
        case SERVICE_START_PENDING: return L"Start pending";
        case SERVICE_STOP_PENDING: return L"Stop pending";
        case SERVICE_RUNNING: return L"Running";
        case SERVICE_CONTINUE_PENDING: return L"Continue pending";
        case SERVICE_PAUSE_PENDING: return L"Pause pending";
        case SERVICE_PAUSED: return L"Paused";
        default: return L"(Unknown)";
    }
}

// Some errors common for services get a text of their own; others take the system's, or "Error
// 1234." when there is none, so the result is not empty.
std::wstring ServiceErrorText(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return L"Access is denied (the service manager did not grant the rights this needs; run as administrator).";
        case ERROR_SERVICE_DOES_NOT_EXIST: return L"There is no such service.";
        case ERROR_SERVICE_DISABLED: return L"The service is disabled.";
        case ERROR_SERVICE_REQUEST_TIMEOUT: return L"The service did not answer in time.";
        case ERROR_DEPENDENT_SERVICES_RUNNING: return L"Other running services depend on it; stop them first.";
        case ERROR_SERVICE_MARKED_FOR_DELETE: return L"The service is marked for deletion.";
        default: break;
    }
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? Trim(std::wstring(buffer, n)) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) text = L"Error " + std::to_wstring(error) + L".";
    return text;
}

void ReadServiceRegistry(tAG_ServData& r, const std::wstring& servicesKey) {
    auto key = RegKey::Open(HKEY_LOCAL_MACHINE, servicesKey + L"\\" + r.ServiceName, KEY_READ);
    // A missing key leaves the record as it was, whereas a missing value in a key that exists
    // becomes empty or 0.
    if (!key) return;
    r.ServiceDescription = key->ReadString(L"Description").value_or(L"");
    r.RunAs = RunAsText(key->ReadString(L"ObjectName").value_or(L""));
    r.ServiceImage = key->ReadString(L"ImagePath").value_or(L"");
    r.ServiceType = key->ReadDword(L"Type").value_or(0);
    r.StartType = key->ReadDword(L"Start").value_or(0);
    // Cleared so that a record read a second time does not keep an old DLL if the service no
    // longer runs in svchost.exe.
    r.ServiceDll.clear();
    // svchost.exe only hosts the service; the code itself is in a DLL, named under Parameters or,
    // failing that, in the service key itself.
    if (IsSharedHost(NormalizeImagePath(r.ServiceImage))) {
        if (auto params = RegKey::Open(key->get(), L"Parameters", KEY_READ))
            r.ServiceDll = params->ReadString(L"ServiceDll").value_or(L"");
        if (r.ServiceDll.empty()) r.ServiceDll = key->ReadString(L"ServiceDll").value_or(L"");
    }
}

DWORD EnumerateServices(std::vector<tAG_ServData>& list) {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) return ::GetLastError();
    std::vector<BYTE> buffer(64 * 1024);
    // The service manager moves this on with each call, so the next one continues after the
    // entries already handed over; it has to start at 0.
    DWORD resume = 0;
    // Calls until no more data is left; each call hands over what fits.
    for (;;) {
        DWORD needed = 0, returned = 0;
        const BOOL ok = ::EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                                buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned,
                                                &resume, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        // ERROR_MORE_DATA is a partial success whose entries are used. With another error, the
        // records already added remain in list.
        if (!ok && error != ERROR_MORE_DATA) return error;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            if (!entries[i].lpServiceName || !*entries[i].lpServiceName) continue;
            tAG_ServData r;
            // The strings lie in buffer, which the next call overwrites, so they are copied; the
            // name must be set before ReadServiceRegistry uses it to find the key.
            r.ServiceName = entries[i].lpServiceName;
            r.ServiceTitle = entries[i].lpDisplayName ? entries[i].lpDisplayName : L"";
            r.ServiceState = entries[i].ServiceStatusProcess.dwCurrentState;
            ReadServiceRegistry(r);
            list.push_back(std::move(r));
        }
        if (ok) return ERROR_SUCCESS;
        // The buffer grows only when not one entry fitted. If 70000 bytes are needed, it becomes
        // 71024, leaving some room for services added meanwhile.
        if (returned == 0 && needed > buffer.size()) buffer.resize(needed + 1024);
    }
}

// Turns an ImagePath as written in the registry into a plain file path in steps: quotes or
// arguments off, variables expanded, prefixes resolved, folder added. The order matters, because
// expansion can produce the drive that the later tests look for. The file is not checked for
// existence, and empty input is given back empty.
std::wstring NormalizeImagePath(const std::wstring& imagePath) {
    std::wstring text = Trim(imagePath);
    if (text.empty()) return text;
    if (text[0] == L'"') {
        const size_t close = text.find(L'"', 1);
        // From "C:\My App\a.exe" -k run only C:\My App\a.exe is kept; without a closing quote,
        // everything after the first is taken.
        text = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    } else {
        // Arguments follow the program's extension.
        for (const wchar_t* ext : {L".exe", L".sys", L".dll"}) {
            size_t at = 0;
            bool cut = false;
            while ((at = FindNoCase(text, ext, at)) != std::wstring::npos) {
                const size_t end = at + 4;
                // An extension counts only at the end or before a blank. In C:\my.exe.d\run.exe -x
                // the first .exe is followed by a dot and passed over, and the text is cut after
                // the second.
                if (end == text.size() || text[end] == L' ' || text[end] == L'\t') {
                    text.resize(end);
                    cut = true;
                    break;
                }
                at = end;
            }
            if (cut) break;
        }
    }
    text = ExpandEnvironment(text);
    if (StartsWithNoCase(text, L"\\??\\") || StartsWithNoCase(text, L"\\\\?\\")) text = text.substr(4);
    const std::wstring windows = WindowsFolder();
    // Cuts 11 of the 12 characters, so the last backslash stays as the separator:
    // \SystemRoot\System32\a.sys becomes C:\Windows\System32\a.sys where Windows is in C:\Windows.
    if (StartsWithNoCase(text, L"\\SystemRoot\\")) return windows + text.substr(11);
    if (StartsWithNoCase(text, L"SystemRoot\\")) return windows + text.substr(10);
    const bool hasDrive = text.size() >= 2 && text[1] == L':';
    if (hasDrive || StartsWithNoCase(text, L"\\\\")) return text;
    // A path from the root of the system drive, or one relative to the Windows folder.
    if (text[0] == L'\\') return windows.substr(0, 2) + text;
    return windows + L"\\" + text;
}

// The DLL goes first, since judging svchost.exe would make each hosted service look like part of
// Windows.
std::wstring ServiceJudgedFile(const tAG_ServData& record) {
    if (!record.ServiceDll.empty()) return NormalizeImagePath(record.ServiceDll);
    return NormalizeImagePath(record.ServiceImage);
}

bool ShowAllServices() { return g_showAllServices; }
void SetShowAllServices(bool showAll) { g_showAllServices = showAll; }
bool ShowAllDrivers() { return g_showAllDrivers; }
void SetShowAllDrivers(bool showAll) { g_showAllDrivers = showAll; }

// A reader, when given, replaces reading the version information from the file. An empty path, or
// a file without a company name, is not taken as Microsoft's, so such entries stay visible.
bool IsMicrosoftFile(const std::wstring& file, const CompanyReader& reader) {
    if (file.empty()) return false;
    std::wstring company;
    if (reader) {
        company = reader(file);
    } else {
        VersionInfo info;
        if (ReadVersionInfo(file, L"", info)) company = info.CompanyName;
    }
    return EqualsNoCase(Trim(company), L"Microsoft Corporation");
}

// The result points into list, so list must not be changed or destroyed while the rows are in use.
std::vector<const tAG_ServData*> VisibleServices(const std::vector<tAG_ServData>& list, bool showAll,
                                                 const CompanyReader& reader) {
    std::vector<const tAG_ServData*> rows;
    rows.reserve(list.size());
    // Many services share one program; each file is read once.
    std::map<std::wstring, bool> judged;
    for (const tAG_ServData& r : list) {
        if (!showAll) {
            const std::wstring file = UpperAscii(ServiceJudgedFile(r));
            auto it = judged.find(file);
            if (it == judged.end()) it = judged.emplace(file, IsMicrosoftFile(ServiceJudgedFile(r), reader)).first;
            if (it->second) continue;
        }
        rows.push_back(&r);
    }
    return rows;
}

// ---------------------------------------------------------------- actions

ServiceActionReport StartServiceAction(const std::wstring& name, DWORD timeoutMs) {
    ServiceActionReport r{ServiceAction::Start, name};
    ServiceAccess a = OpenServiceWith(name, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!a.service) return Failed(r, a.error, L"The service " + Quoted(name) + L" cannot be started");
    if (!::StartServiceW(a.service.get(), 0, nullptr)) {
        const DWORD error = ::GetLastError();
        // Already running is the wanted result, so it goes on to the wait like a fresh start.
        if (error != ERROR_SERVICE_ALREADY_RUNNING)
            return Failed(r, error, L"The service " + Quoted(name) + L" cannot be started");
    }
    // StartServiceW returns before the service is up, so success is reported only once it is seen
    // running.
    if (WaitForState(a.service.get(), SERVICE_RUNNING, timeoutMs) != SERVICE_RUNNING)
        return Failed(r, ERROR_SERVICE_REQUEST_TIMEOUT, L"The service " + Quoted(name) + L" did not start");
    r.ok = true;
    r.message = L"The service " + Quoted(name) + L" is running.";
    return r;
}

ServiceActionReport StopServiceAction(const std::wstring& name, DWORD timeoutMs) {
    ServiceActionReport r{ServiceAction::Stop, name};
    const ServiceResult stopped = StopServiceAndWait(name, timeoutMs);
    if (!stopped) return Failed(r, stopped.error, L"The service " + Quoted(name) + L" cannot be stopped");
    r.ok = true;
    r.message = L"The service " + Quoted(name) + L" is stopped.";
    return r;
}

ServiceActionReport DisableServiceAction(const std::wstring& name) {
    ServiceActionReport r{ServiceAction::Disable, name};
    ServiceAccess a = OpenServiceWith(name, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS);
    if (!a.service) return Failed(r, a.error, L"The service " + Quoted(name) + L" cannot be disabled");
    // SERVICE_NO_CHANGE and the null pointers leave the other settings as they are; only the start
    // type changes.
    if (!::ChangeServiceConfigW(a.service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        return Failed(r, ::GetLastError(), L"The service " + Quoted(name) + L" cannot be disabled");
    SERVICE_STATUS status{};
    const bool running = ::QueryServiceStatus(a.service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
    r.ok = true;
    r.message = L"The service " + Quoted(name) + L" is disabled: it no longer starts" +
                (running ? L" (it keeps running until it is stopped)." : L".");
    return r;
}

ServiceActionReport DeleteServiceAction(const std::wstring& name, const std::wstring& backupFolder,
                                        const std::wstring& servicesKey) {
    ServiceActionReport r{ServiceAction::Delete, name};
    const std::wstring what = L"The service " + Quoted(name) + L" cannot be deleted";
    // The rights for the later steps are asked for at once, so a missing one shows before a backup
    // is written.
    ServiceAccess a = OpenServiceWith(name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!a.service) return Failed(r, a.error, what);

    // The backup comes first: nothing is deleted that could not be saved whole.
    const std::wstring keyPath = servicesKey + L"\\" + name;
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, keyPath)) {
        r.error = ERROR_FILE_NOT_FOUND;
        r.message = what + L": its registry key cannot be found, so no backup can be made. Nothing was deleted.";
        return r;
    }
    const std::wstring folder = IncludeTrailingBackslash(backupFolder);
    CreateFolderTree(folder);
    const std::wstring set =
        ReserveBackupSet(folder, L"Service " + SafeFileName(name) + L" (" + FileStampNow() + L")", false, true, false);
    // If no set name could be reserved, file stays empty and the export is not tried; the check
    // below then ends the deletion.
    const std::wstring file = set.empty() ? std::wstring() : folder + set + L".Reg";
    const RegExportResult exported =
        file.empty() ? RegExportResult{}
                     : ExportRegistry(file, {RegExportEntry::WholeKey(L"HKEY_LOCAL_MACHINE\\" + keyPath)});
    if (!exported || !exported.incomplete.empty()) {
        if (!file.empty()) ::DeleteFileW(file.c_str());
        r.error = ERROR_WRITE_FAULT;
        r.message = what + L": its registry key could not be saved to the backup folder " + Quoted(folder) +
                    L". Nothing was deleted.";
        return r;
    }
    r.backupSet = file;

    SERVICE_STATUS status{};
    if (::QueryServiceStatus(a.service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        if (status.dwCurrentState != SERVICE_STOP_PENDING)
            ::ControlService(a.service.get(), SERVICE_CONTROL_STOP, &status);
        // The result is not needed, since DeleteService also accepts a running service, which is
        // then removed after it stops.
        WaitForState(a.service.get(), SERVICE_STOPPED, 15000);
    }
    if (!::DeleteService(a.service.get())) {
        const DWORD error = ::GetLastError();
        // A service already marked counts as deleted here and its backup is kept. After another
        // error the service is still there, so the backup made for it is removed again.
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE) {
            ::DeleteFileW(file.c_str());
            r.backupSet.clear();
            return Failed(r, error, what);
        }
        r.markedForDeletion = true;
    }
    // Windows removes the service only after the last handle to it is closed, so ours must go
    // before the check; the manager handle stays open for it.
    a.service.reset();
    // Still there once our handle is closed: someone else holds it open.
    if (UniqueServiceHandle still{::OpenServiceW(a.manager.get(), name.c_str(), SERVICE_QUERY_STATUS)})
        r.markedForDeletion = true;
    r.ok = true;
    r.message = (r.markedForDeletion
                     ? L"The service " + Quoted(name) +
                           L" is marked for deletion: it goes once every program using it lets go of it, at the "
                           L"latest when Windows restarts."
                     : L"The service " + Quoted(name) + L" was deleted.") +
                L" Its registry key was saved to " + Quoted(file) +
                L"; restoring that backup brings the service back after the service manager restarts (restart "
                L"Windows).";
    return r;
}

// ---------------------------------------------------------------- web lookup

std::wstring WebSearchAddress() {
    return ini::ReadString(DefaultSettingsFile(), L"General", L"Web Search", L"https://www.google.com/search?q=");
}

// Appends name to base in percent encoding, byte by byte from its UTF-8 form. base is used as it
// stands, so it has to end where the search term begins.
std::wstring SearchAddressFor(const std::wstring& base, const std::wstring& name) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out = base;
    // unsigned char keeps bytes from 128 up positive, which the table lookup relies on: é is C3 A9
    // in UTF-8 and becomes %C3%A9, and a space becomes %20.
    for (unsigned char c : WideToUtf8(name)) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace kestrel
