#pragma once
// Shared system helpers: free-standing operations on texts, paths, files,
// folders, the registry, processes and services that the tools share. None
// keeps state except the path tables. Long-running ones (folder walks, output
// capture) never pump window messages themselves: they call the caller's
// optional progress callback between steps (a window's pumps, the console's
// prints, a test's records) and honour a caller-owned stop flag (may be null).
// Failures come back as results, never as exceptions.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"

namespace kestrel {

using StopFlag = std::atomic<bool>;

// ---------------------------------------------------------------- texts

std::wstring ReplaceChar(std::wstring text, wchar_t from, wchar_t to);
// "512 Byte", "1.5 KB", "1023." KB... (truncated, not rounded; locale separator).
std::wstring FormatSize(double bytes);
// FormatSize with an explicit decimal separator (what the locale one resolves to).
std::wstring FormatSize(double bytes, wchar_t decimalSeparator);
// Current local date and time in the short form with "/" and ":" turned into "-".
std::wstring FileStampNow();
// "*" any run (also empty), "?" one character; ASCII case ignored; whole text.
bool WildcardMatch(std::wstring_view text, std::wstring_view pattern);
bool MatchesAnyPattern(std::wstring_view name, const std::vector<std::wstring>& patterns);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case.
bool IsGuidText(std::wstring_view text);
// True when flags and mask share a bit, or the mask is 0.
bool BitsOverlap(uint64_t flags, uint64_t mask);
// base, or base+sep+1, base+sep+2... the first where prefix+name exists as
// neither file nor folder. The prefix is joined as is (no separator added).
std::wstring UniqueName(const std::wstring& prefix, const std::wstring& base, const std::wstring& separator);

// ---------------------------------------------------------------- path tables

// Fills the drive-letter set, the five folder variables, SystemDir and
// WindowsDir on the first call; later calls do nothing. Safe from any thread.
void InitPathTables(HWND owner = nullptr);
// Every present drive letter in upper and lower case (as of the first call).
const std::wstring& DriveLetters();
// "%SystemRoot%", "%APPDATA%", "%USERPROFILE%", "%ProgramFiles%", "%WinDir%"
// with their folders (no trailing "\").
const std::vector<std::pair<std::wstring, std::wstring>>& FolderVariables();
const std::wstring& SystemDir();    // no trailing "\"
const std::wstring& WindowsDir();   // no trailing "\"

// ---------------------------------------------------------------- folders and files

std::wstring WindowsFolder();
std::wstring SystemFolder();
std::wstring TempFolder();                     // trailing "\" removed; empty on failure
std::wstring DesktopFolder();                  // trailing "\" removed
std::wstring SpecialFolder(int csidl);         // empty on failure
std::wstring LogicalDriveRoots();              // "C:\D:\Z:\"
// The shell's folder picker (file-system folders only); empty when cancelled.
std::wstring BrowseForFolder(HWND owner, const std::wstring& title);
uint64_t FileSizeOf(const std::wstring& path);             // 0 for empty path or no match
// Last-write time in local time as a day count since 30 Dec 1899 (see
// settings.h DateTime); the current time when the path is not found.
double FileModifiedTime(const std::wstring& path);
// False once one entry is a folder; true otherwise (also when unlistable).
bool HasNoSubfolders(const std::wstring& folder);

// Called once per entry a walk meets (full path), once the entry is counted,
// listed or deleted and before a folder is walked into, so that a stop flag set
// here ends the walk at once. It runs on the walking thread (the size thread
// walks off the GUI thread).
using WalkEntryCallback = std::function<void(const std::wstring& entry)>;

uint64_t FolderSize(const std::wstring& folder, const StopFlag* stop, bool recursive,
                    const WalkEntryCallback& onEntry = {});

enum class EnumerateMode : int { All = 0, FoldersOnly = 1, FilesOnly = 2 };
// One entry of a folder listing: the full path and its attached number (a
// file's size; for a folder, the count of entries found directly in it).
struct FolderEntry {
    std::wstring path;
    uint64_t number = 0;
};
// Appends folder + name for each entry (per mode), recursing when asked; the
// last entry of `list` before the call receives this folder's direct entry
// count (modes All and FoldersOnly). Returns the total size of the files seen.
uint64_t EnumerateFolder(const std::wstring& folder, std::vector<FolderEntry>& list, EnumerateMode mode,
                         bool recursive, const StopFlag* stop, const WalkEntryCallback& onEntry = {});

enum class FindMatch { Extension, ExactName, Contains };
// First entry of the folder itself (not subfolders) that matches; "" if none.
std::wstring FindInFolder(const std::wstring& folder, const std::wstring& text, const StopFlag* stop,
                          FindMatch match, bool foldersAllowed);

// True when the file exists and another handle keeps it from being opened for
// reading without sharing (a sharing or lock violation). Never touches the
// file's attributes or times; missing files, folders and files we may not
// read are not locked.
bool IsFileLocked(const std::wstring& path);
// Shell delete to the Recycle Bin (toRecycleBin) or move to destination.
bool ShellRemove(const std::wstring& path, const std::wstring& destination, bool toRecycleBin);
// Deletes files depth first, then the folders deepest first. True when gone.
bool DeleteFolderTree(const std::wstring& folder, const WalkEntryCallback& onEntry = {});

struct ShortcutTarget {
    std::wstring target;   // raw target path (folder: trailing "\" removed)
    int state = -1;        // 0 file, 1 folder, 2 empty or an address, -1 missing or not examined
};
// Reads a shortcut's own target; never searches for a moved target and never
// rewrites the shortcut file.
ShortcutTarget ResolveShortcut(const std::wstring& shortcutFile);

struct VersionInfo {
    std::wstring CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright, LegalTrademarks,
        OriginalFileName, ProductName, ProductVersion;
    VS_FIXEDFILEINFO Fixed{};
    std::wstring Extra;    // the value of the caller's extra key
};
// False when the file is missing or has no version resource.
bool ReadVersionInfo(const std::wstring& file, const std::wstring& extraKey, VersionInfo& info);

// Index in the system image list; 0 when the shell has none.
int SystemIconIndex(const std::wstring& path);

// ---------------------------------------------------------------- command texts and registry

// Where FindCommandPath found a path. Positions are 0-based and inclusive: the
// path is text.substr(start, end - start + 1) of the text AFTER the call (a
// leading folder variable is replaced by its folder). `judged` is false when no
// path was anchored (no ":\" or "%", an unknown variable, an unknown drive, or
// several drive paths without allowSeveral); then start/end mean nothing.
// `missing` is true only for a judged path that exists neither as file nor
// folder (nor as name + ".Exe").
struct CommandPath {
    size_t start = 0;
    size_t end = 0;
    bool missing = false;
    bool judged = false;
    std::wstring Path(const std::wstring& text) const {
        return judged && end >= start && end < text.size() ? text.substr(start, end - start + 1) : std::wstring();
    }
};
CommandPath FindCommandPath(std::wstring& text, bool allowSeveral);

HKEY RootKeyFromName(const std::wstring& name);    // 0 when unknown
std::wstring RootKeyName(HKEY root);               // "" when unknown

// Shows the registry editor at a key (full path, root name first) and, when
// valueName is given, at that value (an empty name selects the default value).
void OpenRegeditAt(const std::wstring& keyPath, const std::optional<std::wstring>& valueName = std::nullopt);

// ---------------------------------------------------------------- processes and services

struct CapturedRun {
    DWORD processId = 0;    // 0 when the command could not start
    std::string raw;        // standard output and error as written
    std::wstring output;    // raw decoded with the console (OEM) code page
};
// Runs the command hidden with stdout and stderr on a pipe and collects what
// it writes until it ends or the stop flag is set. onStarted gets the pid;
// onWait is called each time it waits for more output (a window's host pumps there).
CapturedRun RunAndCapture(const std::wstring& commandLine, const StopFlag* stop,
                          const std::function<void(DWORD)>& onStarted = {},
                          const std::function<void()>& onWait = {});

bool EnablePrivilege(const std::wstring& privilegeName);
bool StartServiceByName(const std::wstring& serviceName);
bool StopServiceByName(const std::wstring& serviceName);
bool RemoveService(const std::wstring& serviceName);

// A service operation's outcome: done, or the Win32 error that stopped it.
struct ServiceResult {
    bool ok = false;
    DWORD error = 0;
    explicit operator bool() const noexcept { return ok; }
};
// Asks the service to stop and waits, at most timeoutMs, until it reports the
// stopped state. A service that is stopped already counts as done; one that
// does not exist gives ERROR_SERVICE_DOES_NOT_EXIST; one still stopping when
// the time is up gives ERROR_SERVICE_REQUEST_TIMEOUT.
ServiceResult StopServiceAndWait(const std::wstring& serviceName, DWORD timeoutMs);
// Deletes the service from the service control manager (one already marked
// for deletion counts as done).
ServiceResult DeleteServiceByName(const std::wstring& serviceName);
// The program file of a service (its image path without arguments or quotes,
// environment variables expanded); empty when the service or path is unknown.
std::wstring ServiceProgramFile(const std::wstring& serviceName);

// Dispatches every pending message of the calling thread. A quit message is
// taken off without being dispatched and posted again afterwards so the main
// loop still sees it; returns false when one was seen.
bool PumpPendingMessages(HWND window = nullptr);
// Sleeps, then pumps as above for `window` (null: every window of the thread).
void SleepAndPump(HWND window, DWORD milliseconds);

// ---------------------------------------------------------------- graphics

// Sizes `bitmap` to the panel's client area, fills it with `colour` and blends
// the screen area under the panel over it with constant alpha `alpha`.
bool PaintTranslucentBackdrop(UniqueGdiObject& bitmap, HWND panel, BYTE alpha, COLORREF colour);
// Blends the bitmap over white with constant alpha (0: white, 255: unchanged).
bool FadeBitmap(HBITMAP bitmap, BYTE alpha);

}  // namespace kestrel
