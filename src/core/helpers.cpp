#include "core/helpers.h"

// First cut: every helper compiles and returns its failure value; the real
// bodies follow.
namespace kestrel {

std::wstring ReplaceChar(std::wstring text, wchar_t from, wchar_t to) {
    for (auto& c : text)
        if (c == from) c = to;
    return text;
}
std::wstring FormatSize(double, wchar_t) { return {}; }
std::wstring FormatSize(double bytes) { return FormatSize(bytes, L'.'); }
std::wstring FileStampNow() { return {}; }
bool WildcardMatch(std::wstring_view, std::wstring_view) { return false; }
bool MatchesAnyPattern(std::wstring_view, const std::vector<std::wstring>&) { return false; }
bool IsGuidText(std::wstring_view) { return false; }
bool BitsOverlap(uint64_t flags, uint64_t mask) { return mask == 0 || (flags & mask) != 0; }
std::wstring UniqueName(const std::wstring&, const std::wstring& base, const std::wstring&) { return base; }
void InitPathTables(HWND) {}
const std::wstring& DriveLetters() { static std::wstring s; return s; }
const std::vector<std::pair<std::wstring, std::wstring>>& FolderVariables() {
    static std::vector<std::pair<std::wstring, std::wstring>> v;
    return v;
}
const std::wstring& SystemDir() { static std::wstring s; return s; }
const std::wstring& WindowsDir() { static std::wstring s; return s; }
std::wstring WindowsFolder() { return {}; }
std::wstring SystemFolder() { return {}; }
std::wstring TempFolder() { return {}; }
std::wstring DesktopFolder() { return {}; }
std::wstring SpecialFolder(int) { return {}; }
std::wstring LogicalDriveRoots() { return {}; }
std::wstring BrowseForFolder(HWND, const std::wstring&) { return {}; }
uint64_t FileSizeOf(const std::wstring&) { return 0; }
double FileModifiedTime(const std::wstring&) { return 0; }
bool HasNoSubfolders(const std::wstring&) { return true; }
uint64_t FolderSize(const std::wstring&, const StopFlag*, bool) { return 0; }
uint64_t EnumerateFolder(const std::wstring&, std::vector<FolderEntry>&, EnumerateMode, bool, const StopFlag*) {
    return 0;
}
std::wstring FindInFolder(const std::wstring&, const std::wstring&, const StopFlag*, FindMatch, bool) { return {}; }
bool IsFileLocked(const std::wstring&) { return false; }
bool ShellRemove(const std::wstring&, const std::wstring&, bool) { return false; }
bool DeleteFolderTree(const std::wstring&) { return false; }
ShortcutTarget ResolveShortcut(const std::wstring&) { return {}; }
bool ReadVersionInfo(const std::wstring&, const std::wstring&, VersionInfo&) { return false; }
int SystemIconIndex(const std::wstring&) { return 0; }
CommandPath FindCommandPath(std::wstring&, bool) { return {}; }
HKEY RootKeyFromName(const std::wstring&) { return nullptr; }
std::wstring RootKeyName(HKEY) { return {}; }
void OpenRegeditAt(const std::wstring&, const std::optional<std::wstring>&) {}
CapturedRun RunAndCapture(const std::wstring&, const StopFlag*, const std::function<void(DWORD)>&) { return {}; }
bool EnablePrivilege(const std::wstring&) { return false; }
bool StartServiceByName(const std::wstring&) { return false; }
bool StopServiceByName(const std::wstring&) { return false; }
bool RemoveService(const std::wstring&) { return false; }
bool PumpPendingMessages(HWND) { return true; }
void SleepAndPump(HWND, DWORD milliseconds) { ::Sleep(milliseconds); }
bool PaintTranslucentBackdrop(UniqueGdiObject&, HWND, BYTE, COLORREF) { return false; }
bool FadeBitmap(HBITMAP, BYTE) { return false; }

}  // namespace kestrel
