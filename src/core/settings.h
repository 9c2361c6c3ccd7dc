#pragma once
// The main program's persistent settings: "Set.ini" beside the executable
// (sections "General", "Special Uninstall", "Special Uninstall Problem") and the
// autostart value "OUStart" under the current user's Run key. Every location is
// a parameter so tests can use their own file and key.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrel {

// Where the settings live. Default() gives the product's real locations.
struct SettingsLocation {
    std::wstring iniFile;                    // full path of "Set.ini"
    HKEY runRoot = HKEY_CURRENT_USER;
    std::wstring runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::wstring runValue = L"OUStart";
    std::wstring exePath;                    // the path autostart refers to

    static SettingsLocation Default();       // ExeDirectory() + "Set.ini", this program's path
};

std::wstring DefaultSettingsFile();          // ExeDirectory() + "Set.ini"

// Display modes of the program list ("OuRmDispMode").
enum DisplayMode : int { DisplayTitles = 0, DisplayIcons = 1, DisplayList = 2, DisplayDetails = 3 };

struct AppSettings {
    int OuRmDispMode = DisplayIcons;
    bool AutoChkUpdate = false;
    int Themes = 0;
    bool PlaySound = false;
    bool SoftUninstallHideUpdate = true;
    bool SoftUninstallHideBadItem = true;
    bool Autostart = false;                  // not in the file: the Run key's "OUStart"
};

// Missing file or keys, and values that do not parse, give the defaults above.
AppSettings LoadGeneralSettings(const SettingsLocation& where = SettingsLocation::Default());
// Writes the six keys (booleans "1"/"0") and sets or deletes the Run value.
// False when the file could not be written (the Run key is best effort).
bool SaveGeneralSettings(const AppSettings& settings,
                         const SettingsLocation& where = SettingsLocation::Default());

// Day count since 30 December 1899, time of day as the fraction (local time).
using DateTime = double;
DateTime DateTimeNow();
DateTime DateTimeFromSystemTime(const SYSTEMTIME& st);
SYSTEMTIME SystemTimeFromDateTime(DateTime value);

struct SpecialUninstallState {
    DateTime LastSendTime = 0;               // 0: no report pending
    bool Status = false;                     // a sent report awaits an answer
    std::wstring ProgramName;                // key "Program Name"
    std::wstring Email;
    std::wstring UserName;
    std::wstring ProgramVersion;
    std::wstring OSInfo;
    std::wstring ProblemText;                // lines joined by CR LF
};

// Errors are swallowed: what was read before one stays.
SpecialUninstallState LoadSpecialUninstallState(const std::wstring& iniFile = DefaultSettingsFile());
bool SaveSpecialUninstallState(const SpecialUninstallState& state,
                               const std::wstring& iniFile = DefaultSettingsFile());

// The INI access underneath, shared with other settings files of the product
// (each call opens and closes the file). A file created here is UTF-16 LE with
// a BOM so that any text survives; existing 8-bit files are read and kept as is.
namespace ini {
std::wstring ReadString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& fallback = L"");
int ReadInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int fallback);
bool ReadBool(const std::wstring& file, const std::wstring& section, const std::wstring& key, bool fallback);
double ReadFloat(const std::wstring& file, const std::wstring& section, const std::wstring& key, double fallback);
bool WriteString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                 const std::wstring& value);
bool WriteInteger(const std::wstring& file, const std::wstring& section, const std::wstring& key, int value);
bool WriteBool(const std::wstring& file, const std::wstring& section, const std::wstring& key, bool value);
bool WriteFloat(const std::wstring& file, const std::wstring& section, const std::wstring& key, double value);
// Key/value pairs of a section in file order.
std::vector<std::pair<std::wstring, std::wstring>> ReadSection(const std::wstring& file, const std::wstring& section);
std::vector<std::wstring> SectionNames(const std::wstring& file);
bool EraseSection(const std::wstring& file, const std::wstring& section);
bool DeleteKey(const std::wstring& file, const std::wstring& section, const std::wstring& key);
}  // namespace ini

// Integer text as the settings read it: optional sign, decimal, or hex with "$"
// or "0x"; false (value untouched) for anything else or out of range.
bool ParseIntegerText(const std::wstring& text, int& value);

}  // namespace kestrel
