// kestrel-bench services: the service list as the services page builds it
// (enumeration with every service's registry details, then the filter that
// judges each service's program or service DLL by its company) with --extra
// services added (default 300), against one bare enumeration plus one registry
// read and one version-information read per service, in the same run.
// Options: --extra N, --runs N (default 5; the best run counts). The extra
// services are created at the start and deleted at the end.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "services/services.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// The bare way: one enumeration, then per service its key's image path and
// the company name of the file it names.
size_t BareListing() {
    UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (!scm) return 0;
    std::vector<BYTE> buffer(1 << 20);
    DWORD needed = 0, count = 0, resume = 0;
    if (!::EnumServicesStatusExW(scm.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr))
        return 0;
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    size_t microsoft = 0;
    for (DWORD i = 0; i < count; ++i) {
        HKEY key = nullptr;
        const std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + entries[i].lpServiceName;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        wchar_t image[1024] = {};
        DWORD size = sizeof image - sizeof(wchar_t);
        ::RegQueryValueExW(key, L"ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(image), &size);
        ::RegCloseKey(key);
        wchar_t expanded[1024] = {};
        ::ExpandEnvironmentStringsW(image, expanded, 1024);
        std::wstring file = expanded;
        if (!file.empty() && file[0] == L'"') file = file.substr(1, file.find(L'"', 1) - 1);
        VersionInfo info;
        if (ReadVersionInfo(file, L"", info) && info.CompanyName == L"Microsoft Corporation") ++microsoft;
    }
    return count + microsoft;
}

BenchRegistrar services(L"services", [](const std::vector<std::wstring>& args) {
    const long long extra = std::clamp(ArgNumber(args, L"--extra", 300), 0LL, 2000LL);
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 5));
    // Programs of many publishers, as on a real system: Windows' own and this one.
    const std::wstring system = SystemFolder();
    const std::vector<std::wstring> programs = {ExePath(),
                                                system + L"\\notepad.exe",
                                                system + L"\\kernel32.dll",
                                                system + L"\\user32.dll",
                                                system + L"\\advapi32.dll",
                                                system + L"\\shell32.dll",
                                                system + L"\\comctl32.dll",
                                                system + L"\\ole32.dll"};
    UniqueServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT));
    std::vector<std::wstring> made;
    for (long long i = 0; scm && i < extra; ++i) {
        const std::wstring name = L"KestrelBench_" + std::to_wstring(i);
        const std::wstring image = L"\"" + programs[i % programs.size()] + L"\" /service " + std::to_wstring(i);
        UniqueServiceHandle s(::CreateServiceW(scm.get(), name.c_str(), (L"Kestrel bench service " + std::to_wstring(i)).c_str(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr,
                                               nullptr));
        if (s) made.push_back(name);
    }
    Print(L"extra services: " + std::to_wstring(made.size()));

    double ours = 1e9, bare = 1e9;
    size_t listed = 0, shown = 0, bareCount = 0;
    for (long long run = 0; run < runs; ++run) {
        double t = NowSeconds();
        std::vector<tAG_ServData> list;
        EnumerateServices(list);
        shown = VisibleServices(list, false).size();
        listed = list.size();
        ours = std::min(ours, NowSeconds() - t);
        t = NowSeconds();
        bareCount = BareListing();
        bare = std::min(bare, NowSeconds() - t);
    }
    for (const std::wstring& name : made) DeleteServiceByName(name);
    Print(L"services listed: " + std::to_wstring(listed) + L", shown without --all: " + std::to_wstring(shown) +
          L" (bare: " + std::to_wstring(bareCount) + L")");
    Print(L"service list: " + std::to_wstring(ours * 1000) + L" ms, bare enumeration + reads: " +
          std::to_wstring(bare * 1000) + L" ms");
    Print(L"ratio " + std::to_wstring(bare > 0 ? ours / bare : 0.0));
    return 0;
});

}  // namespace
