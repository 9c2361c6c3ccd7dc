#pragma once
// Shared by the test programs: where the sources, the build and the fixtures are
// (as Windows paths inside the test's own Wine prefix), and a temporary folder
// that removes itself.
#include <string>

namespace kestrel::test {

std::wstring SourceDir();     // the repository, e.g. Z:\...\main (no trailing "\")
std::wstring BinaryDir();     // the build folder
std::wstring FixtureDir();    // build folder + "\fixtures" (installers built on the host)

// A fresh folder under the prefix's temp folder, deleted with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// Writes text as UTF-8 (or UTF-16 LE with BOM when utf16 is set); creates folders.
bool WriteTextFile(const std::wstring& path, const std::wstring& text, bool utf16 = false);
// A file's bytes, or "<missing>" when it cannot be read (compares well in tests).
std::string FileBytes(const std::wstring& path);
// Writes bytes to a file, creating its folders; a failure also fails the running
// test. True when written.
bool WriteBytes(const std::wstring& path, const std::string& data);
// Runs a command line, waits for it, returns its exit code (or -1 when it cannot start).
int RunAndWait(const std::wstring& commandLine, unsigned timeoutMs = 120000);

}  // namespace kestrel::test
