#pragma once
// Real programs to end: copies of the fixtures' payload program (a windowless
// program that keeps running with "/stay") placed where a test wants them.
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/handle.h"
#include "test_support.h"

namespace kestrel::test {

// The payload program built with the fixtures (company "Kestrel Demo Software").
inline std::wstring PayloadProgram() { return FixtureDir() + L"\\payload\\KestrelEditor.exe"; }

// Copies the payload program to `path` (creating its folders).
inline bool PlaceProgram(const std::wstring& path) {
    CreateFolderTree(ExtractFileDir(path));
    return ::CopyFileW(PayloadProgram().c_str(), path.c_str(), FALSE) != FALSE;
}

// A running copy of a program; ended (if still running) when the object goes.
class RunningProgram {
public:
    explicit RunningProgram(const std::wstring& exe, SECURITY_ATTRIBUTES* processSecurity = nullptr) {
        std::wstring cmd = L"\"" + exe + L"\" /stay";
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(exe.c_str(), cmd.data(), processSecurity, nullptr, FALSE, 0, nullptr, nullptr, &si,
                              &pi)) {
            error_ = ::GetLastError();
            return;
        }
        ::CloseHandle(pi.hThread);
        process_.reset(pi.hProcess);
        pid_ = pi.dwProcessId;
    }
    ~RunningProgram() {
        if (Running()) {
            ::TerminateProcess(process_.get(), 99);
            ::WaitForSingleObject(process_.get(), 5000);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ != 0; }
    DWORD StartError() const { return error_; }
    DWORD Pid() const { return pid_; }
    bool Running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    // Waits up to `ms` for the end; the exit code, or STILL_ACTIVE.
    DWORD ExitCode(DWORD ms = 0) const {
        DWORD code = STILL_ACTIVE;
        if (process_) {
            ::WaitForSingleObject(process_.get(), ms);
            ::GetExitCodeProcess(process_.get(), &code);
        }
        return code;
    }

private:
    UniqueKernelHandle process_;
    DWORD pid_ = 0;
    DWORD error_ = 0;
};

}  // namespace kestrel::test
