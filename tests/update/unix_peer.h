#pragma once
// Peers of the update tests that are Unix programs (the test server, openssl),
// started from inside Wine. Wine hands a Unix program over and reports its end
// at once, so callers wait for the files it makes.
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"

namespace kestrel::updtest {

inline std::string UnixPath(const std::wstring& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    char* name = unixName(path.c_str());
    if (!name) return {};
    std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

inline bool StartUnix(const std::wstring& program, const std::string& arguments) {
    std::wstring command = Utf8ToWide(UnixPath(program)) + L" " + Utf8ToWide(arguments);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

inline bool WaitForFile(const std::wstring& path, DWORD ms = 20000) {
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (FileExists(path)) return true;
        Sleep(50);
    }
    return false;
}

// Runs a shell line on the host (from a script file: Wine splits a command
// line by Windows rules, which know no single quotes) and waits until it
// wrote `doneFile`.
inline bool RunHostShell(const std::string& line, const std::wstring& doneFile, DWORD ms = 30000) {
    std::wstring script = doneFile + L".sh";
    std::string text = line + " && touch " + UnixPath(doneFile) + "\n";
    if (!WriteFileBytes(script, text.data(), text.size())) return false;
    return StartUnix(L"Z:\\bin\\sh", UnixPath(script)) && WaitForFile(doneFile, ms);
}

// The tests' HTTP(S) server over `root`; stops when the object goes.
class TestServer {
public:
    TestServer(const std::wstring& root, const std::wstring& work, const std::string& extra = "")
        : stop_(work + L"\\server.stop"), log_(work + L"\\server.log") {
        std::wstring portFile = work + L"\\server.port";
        std::string script = UnixPath(test::SourceDir() + L"\\tests\\e2e\\update_server.py");
        if (StartUnix(L"Z:\\usr\\bin\\python3", script + " " + UnixPath(root) + " --port-file " + UnixPath(portFile) +
                                                    " --log " + UnixPath(log_) + " --stop-file " + UnixPath(stop_) +
                                                    " --lifetime 300 " + extra) &&
            WaitForFile(portFile)) {
            Sleep(100);
            auto bytes = ReadFileBytes(portFile);
            if (bytes) port_ = std::string(bytes->begin(), bytes->end());
        }
    }
    ~TestServer() {
        WriteFileBytes(stop_, "x", 1);
        Sleep(300);
    }
    bool ok() const { return !port_.empty(); }
    const std::string& port() const { return port_; }
    std::wstring Log() const {
        auto bytes = ReadFileBytes(log_);
        return bytes ? Utf8ToWide(std::string_view(bytes->data(), bytes->size())) : std::wstring();
    }

private:
    std::wstring stop_, log_;
    std::string port_;
};

}  // namespace kestrel::updtest
