#pragma once
// Ending processes from the service manager and the console: asking a
// program to close before it is terminated, whole process trees, and the
// forced end through the process-ending library "Win32API.dll", which is
// loaded by full path from the program's own folder only.
#include <windows.h>

#include <string>
#include <vector>

namespace kestrel {

// Ids up to 9, our own process and Windows' critical processes are never ended.
// The reason for people when refused, else empty.
std::wstring RefusalReason(DWORD pid);

// The process and every process started by it (and by those), the root first;
// a child is only counted when it was created after its parent (ids are reused).
std::vector<DWORD> ProcessTree(DWORD root);

enum class EndOutcome { Ended, Refused, NotFound, Failed, LibraryMissing };

struct EndProcessReport {
    DWORD pid = 0;
    std::wstring name;
    EndOutcome outcome = EndOutcome::Failed;
    bool closedOnRequest = false;    // it closed itself after WM_CLOSE
    DWORD exitCode = 0;
    std::wstring message;
};

// Posts WM_CLOSE to the process's top-level windows and waits up to closeWaitMs
// for it to go; then terminates it with exit code 1 (a waiting parent must not
// read 0 as success) and waits until it is gone.
EndProcessReport EndProcessGently(DWORD pid, DWORD closeWaitMs = 3000);

// The library the forced end uses: libraryFolder + "Win32API.dll".
std::wstring KillLibraryPath(const std::wstring& libraryFolder);
// Calls FKillPro of the library in libraryFolder (the program's own folder by
// default), loaded for the call and released after it. LibraryMissing when the
// library or its entry cannot be had.
EndProcessReport ForceEndProcess(DWORD pid, const std::wstring& libraryFolder = {});

}  // namespace kestrel
