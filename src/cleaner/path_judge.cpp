/*
 * Decides whether a text names a file that is really gone, leaning towards "not missing" whenever
 * the answer is unclear. JudgePathText expands environment variables, lets FindCommandPath locate
 * a path, and confirms a reported miss with its own checks of the drive type and the file system's
 * error code. For the 32-bit view, a path not found as written is probed again under its mapped
 * folder. Drive types and folder pairs are kept in function statics for the life of the process.
 */
#include "cleaner/path_judge.h"

#include <windows.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

namespace {

bool DriveIsFixed(wchar_t letter) {
    // Drive types do not change during a scan worth caring about; ask once per letter.
    static std::array<int, 26> cache{};
    static std::mutex lock;
    const wchar_t upper = UpperAscii(letter);
    if (upper < L'A' || upper > L'Z') return false;
    std::lock_guard<std::mutex> guard(lock);
    int& slot = cache[upper - L'A'];
    // 0 means not asked yet, 1 fixed, 2 anything else, so a negative answer is cached too.
    if (slot == 0) {
        const wchar_t root[] = {upper, L':', L'\\', 0};
        slot = ::GetDriveTypeW(root) == DRIVE_FIXED ? 1 : 2;
    }
    return slot == 1;
}

// Folder pairs (64-bit reading, 32-bit reading), longest first.
const std::vector<std::pair<std::wstring, std::wstring>>& ViewFolders() {
    static const std::vector<std::pair<std::wstring, std::wstring>> folders = [] {
        std::vector<std::pair<std::wstring, std::wstring>> list;
        auto add = [&](std::wstring native, std::wstring wow) {
            native = ExcludeTrailingBackslash(native);
            wow = ExcludeTrailingBackslash(wow);
            // An empty native folder would be a prefix of every path, so incomplete pairs are
            // dropped here, as when an "(x86)" variable is unset.
            if (!native.empty() && !wow.empty() && !EqualsNoCase(native, wow)) list.emplace_back(native, wow);
        };
        wchar_t buffer[MAX_PATH];
        const std::wstring system = SystemFolder();
        if (::GetSystemWow64DirectoryW(buffer, MAX_PATH)) add(system, buffer);
        const std::wstring programs64 = GetEnv(L"ProgramW6432").empty() ? GetEnv(L"ProgramFiles") : GetEnv(L"ProgramW6432");
        const std::wstring common64 =
            GetEnv(L"CommonProgramW6432").empty() ? GetEnv(L"CommonProgramFiles") : GetEnv(L"CommonProgramW6432");
        add(common64, GetEnv(L"CommonProgramFiles(x86)"));
        add(programs64, GetEnv(L"ProgramFiles(x86)"));
        return list;
    }();
    return folders;
}

std::wstring Expand(const std::wstring& text) {
    if (text.find(L'%') == std::wstring::npos) return text;
    DWORD needed = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring out(needed, L'\0');
    needed = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), needed);
    if (needed == 0) return text;
    // The returned count includes the terminating null: "C:\Windows" gives 11, and the string
    // keeps 10 characters.
    out.resize(needed - 1);
    return out;
}

}  // namespace

bool IsWow6432Path(const std::wstring& keyPath) {
    // The added backslashes let the name match at either end of the path, yet only as a whole
    // component.
    return FindNoCase(L"\\" + keyPath + L"\\", L"\\WOW6432Node\\") != std::wstring::npos;
}

std::wstring ThirtyTwoBitReading(const std::wstring& path) {
    for (const auto& [native, wow] : ViewFolders()) {
        if (!StartsWithNoCase(path, native)) continue;
        // The prefix must end at a component boundary: "C:\Program Files (x86)\App" starts with
        // "C:\Program Files", but a space follows, so it is not mapped again.
        if (path.size() == native.size() || path[native.size()] == L'\\') return wow + path.substr(native.size());
    }
    return path;
}

bool ReportedNotFound(const std::wstring& path) {
    if (path.empty()) return false;
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    // Read at once, before another API call can replace the error code.
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool ReportedNotFound(const std::wstring& path, bool view32) {
    if (!ReportedNotFound(path)) return false;
    if (!view32) return true;
    const std::wstring other = ThirtyTwoBitReading(path);
    // With no differing folder, the first probe has already answered for both readings.
    return other == path || ReportedNotFound(other);
}

PathJudgement JudgePathText(const std::wstring& text, bool view32) {
    PathJudgement result;
    // Most registry texts hold no path at all: leave them before any work.
    if (text.find(L":\\") == std::wstring::npos && text.find(L'%') == std::wstring::npos) return result;
    std::wstring working = Expand(text);
    const CommandPath located = FindCommandPath(working, false);
    if (!located.judged) return result;
    result.found = true;
    result.path = located.Path(working);
    if (!located.missing) return result;
    // A search-path list ("C:\App;C:\App\bin;") is judged by its first folder.
    if (const size_t semicolon = result.path.find(L';'); semicolon != std::wstring::npos) {
        result.path.resize(semicolon);
        while (!result.path.empty() && result.path.back() == L'\\') result.path.pop_back();
        // A bare root such as "C:\" has been trimmed to "C:" by now and stays not missing.
        if (result.path.size() < 3) return result;
        result.missing = result.path[1] == L':' && DriveIsFixed(result.path[0]) && ReportedNotFound(result.path, view32);
        return result;
    }
    // Its own answer counts any failure as missing; ours wants "not found"
    // from a fixed drive, for the path and for the path as a program name.
    if (result.path.size() < 3 || result.path[1] != L':' || !DriveIsFixed(result.path[0])) return result;
    // Commands may omit the extension: "C:\App\tool" is not missing while "C:\App\tool.exe"
    // exists.
    result.missing = ReportedNotFound(result.path, view32) && ReportedNotFound(result.path + L".exe", view32);
    return result;
}

}  // namespace kestrel
