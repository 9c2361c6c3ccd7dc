#pragma once
// What the mover's tests need from the machine under the test prefix: host
// commands (Wine's own spawn call), Unix paths of Windows paths, and drives of
// the test's own (a host folder linked as a new letter in the prefix's
// dosdevices), so that nothing is ever moved to a drive the test did not make.
#include <windows.h>

#include <string>
#include <vector>

namespace kestrel::test {

// Null when not running under Wine.
bool UnderWine();
std::string UnixPathOf(const std::wstring& windowsPath);   // "" when Wine cannot map it
// Runs a host program and waits; its exit status, or -1 when it cannot run.
int HostRun(const std::vector<std::string>& argv);

class TestDrive {
public:
    TestDrive();    // picks a free letter from M on; root() empty when none could be made
    ~TestDrive();
    TestDrive(const TestDrive&) = delete;
    TestDrive& operator=(const TestDrive&) = delete;
    const std::wstring& root() const { return root_; }   // "X:\"
    const std::string& hostFolder() const { return host_; }

private:
    std::wstring root_;
    std::string host_;
    std::string link_;
};

}  // namespace kestrel::test
