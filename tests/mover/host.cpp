/*
 * Looks up Wine's own exports at run time and uses them to run host programs and make drive
 * letters. The lookup gives null where an export is absent, so on Windows UnderWine is false,
 * UnixPathOf gives an empty string and HostRun gives -1. TestDrive builds on HostRun: its
 * constructor makes a host folder and links it as a letter, and its destructor removes the link
 * but leaves the folder.
 */
#include "host.h"

#include <cstdlib>

#include "platform/text.h"

namespace kestrel::test {

namespace {

using SpawnFn = LONG(WINAPI*)(char* const argv[], int wait);
using UnixNameFn = char*(CDECL*)(const wchar_t*);

template <typename F>
F WineExport(const wchar_t* module, const char* name) {
    HMODULE m = ::GetModuleHandleW(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

std::string HostEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

bool UnderWine() { return WineExport<void*>(L"ntdll", "wine_get_version") != nullptr; }

std::string UnixPathOf(const std::wstring& windowsPath) {
    auto fn = WineExport<UnixNameFn>(L"kernel32", "wine_get_unix_file_name");
    if (!fn) return {};
    char* name = fn(windowsPath.c_str());
    if (!name) return {};
    // Copied first, because the name's own buffer is freed on the next line.
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

int HostRun(const std::vector<std::string>& argv) {
    auto spawn = WineExport<SpawnFn>(L"ntdll", "__wine_unix_spawnvp");
    if (!spawn || argv.empty()) return -1;
    std::vector<std::string> copy = argv;
    std::vector<char*> raw;
    // These pointers lead into the strings of `copy`, which must stay unchanged until the spawn
    // returns.
    for (std::string& a : copy) raw.push_back(a.data());
    raw.push_back(nullptr);
    // With wait set the call returns the program's exit status.
    return static_cast<int>(spawn(raw.data(), 1));
}

TestDrive::TestDrive() {
    const std::string prefix = HostEnv("WINEPREFIX");
    const std::string work = HostEnv("KESTREL_TEST_TMP");
    if (prefix.empty() || work.empty()) return;
    const DWORD used = ::GetLogicalDrives();
    for (wchar_t letter = L'M'; letter <= L'Y'; ++letter) {
        // Bit 0 stands for A, so M is bit 12; a set bit means the letter is taken.
        if (used & (1u << (letter - L'A'))) continue;
        const std::string l(1, static_cast<char>(letter - L'A' + 'a'));
        host_ = work + "/drive-" + l;
        link_ = prefix + "/dosdevices/" + l + ":";
        if (HostRun({"/bin/mkdir", "-p", host_}) != 0) return;
        if (HostRun({"/bin/ln", "-s", host_, link_}) != 0) return;
        root_ = std::wstring(1, letter) + L":\\";
        // Wine answers for the new letter at once; make sure before a test relies on it.
        if (::GetDriveTypeW(root_.c_str()) != DRIVE_FIXED) root_.clear();
        return;
    }
}

TestDrive::~TestDrive() {
    if (!link_.empty()) HostRun({"/bin/rm", "-f", link_});
}

}  // namespace kestrel::test
