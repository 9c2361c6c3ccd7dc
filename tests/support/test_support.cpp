/*
 * Gives the test programs their folders, simple file reading and writing, and a way to run a child
 * process with a time limit. The source and build folders come from environment variables, and the
 * fixture folder is derived from the build folder. TempDir makes its folder on construction and
 * hands it to RemoveTree on destruction. Both writers create the parent folders first, but only
 * WriteBytes records a test failure, so callers of WriteTextFile have to look at its result.
 */
#include "test_support.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel::test {

std::wstring SourceDir() { return GetEnv(L"KESTREL_SOURCE_WIN"); }
std::wstring BinaryDir() { return GetEnv(L"KESTREL_BINARY_WIN"); }
std::wstring FixtureDir() { return BinaryDir() + L"\\fixtures"; }

// Works depth first, because RemoveDirectoryW only removes an empty folder. Attributes are reset
// first, since a read-only file cannot be deleted.
static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (find) {
        do {
            std::wstring name = fd.cFileName;
            // Following these two entries would recurse into the same folder or climb to its
            // parent.
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(full);
            else ::DeleteFileW(full.c_str());
        } while (::FindNextFileW(find.get(), &fd));
    }
    // The search handle must be closed first; while open it keeps the folder in use and the
    // removal would fail.
    find.reset();
    ::RemoveDirectoryW(dir.c_str());
}

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        // The process ID keeps parallel test programs apart and the counter separates folders
        // within one program. CreateDirectoryW refuses an existing name, so a leftover folder is
        // passed over, not reused.
        path_ = std::wstring(base) + L"kt" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                std::to_wstring(++counter);
        if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

bool WriteTextFile(const std::wstring& path, const std::wstring& text, bool utf16) {
    CreateFolderTree(ExtractFileDir(path));
    if (utf16) {
        std::wstring data = L"\xFEFF" + text;
        return WriteFileBytes(path, data.data(), data.size() * sizeof(wchar_t));
    }
    std::string utf8 = WideToUtf8(text);
    return WriteFileBytes(path, utf8.data(), utf8.size());
}

std::string FileBytes(const std::wstring& path) {
    auto bytes = ReadFileBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

bool WriteBytes(const std::wstring& path, const std::string& data) {
    CreateFolderTree(ExtractFileDir(path));
    if (WriteFileBytes(path, data.data(), data.size())) return true;
    ADD_FAILURE() << "cannot write " << WideToUtf8(path);
    return false;
}

int RunAndWait(const std::wstring& commandLine, unsigned timeoutMs) {
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line buffer, so it gets a private copy.
    std::wstring cmd = commandLine;
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    // A child that outlasts the limit is ended and reported as -1, the same value as one that
    // could not be started.
    if (::WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(pi.hProcess, 1);
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace kestrel::test
