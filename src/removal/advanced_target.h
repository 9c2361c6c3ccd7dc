#pragma once
// The window-free half of the advanced uninstaller: which picks are refused,
// how a pick is named and described, the disk browser's type filter, the
// taskbar button records, the wait for a program's own uninstaller and the
// report rows built from what the removal really did.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "scan/leftover.h"

namespace kestrel {

// The pick as the wizard keeps it.
struct AdvancedTarget {
    std::wstring TargetPath;       // as picked
    std::wstring ResolvedTarget;   // a resolvable shortcut's target, else TargetPath
    std::wstring TargetName;       // folder name, or file name without extension
};

// A system file the advanced uninstaller never offers to remove, or this
// program's own executable (ownExe). Canonical comparison: any letter case,
// short names and "..\" spellings are caught.
bool IsRefusedTarget(const std::wstring& path, const std::wstring& ownExe);

// Reads the pick: nullopt when it is empty or neither an existing file nor an
// existing folder. Refusal is the caller's business (IsRefusedTarget first).
std::optional<AdvancedTarget> ReadTarget(const std::wstring& path);

// Several lines: "Publisher: ..." or "Product Name: ...", else the file
// type's friendly name (or "EXT File"), "Target Location" for a folder, then
// "Version: ..." when the file has a version.
std::wstring DescribeTarget(const std::wstring& path);

// ---- disk browser type filter
struct TypeFilter {
    const wchar_t* caption;
    const wchar_t* patternText;   // null: every file
};
const std::vector<TypeFilter>& DiskTypeFilters();
inline constexpr int kDefaultTypeFilter = 2;
inline constexpr int kAllFilesFilter = 3;
// Whether a file (not a folder) shows under the filter: its extension with the
// dot is a case-insensitive part of the pattern text; no extension: only "All Files".
bool FilterShowsFile(int filterIndex, const std::wstring& fileName);

// ---- taskbar buttons
// Where the window handle lies in a toolbar's button record (TBBUTTON) of a
// process of the given bitness: the data field's offset and size.
struct ButtonRecordLayout {
    size_t recordSize;
    size_t dataOffset;
    size_t pointerSize;
};
ButtonRecordLayout ButtonLayoutFor(bool process64);
// The pointer in the data field of a button record copied out of the toolbar's
// process; 0 when the record is too short.
uint64_t ButtonDataPointer(const std::vector<BYTE>& record, const ButtonRecordLayout& layout);
// The window handle at the start of the structure the data field points at.
HWND WindowFromButtonData(const std::vector<BYTE>& data, const ButtonRecordLayout& layout);

// ---- the program's own uninstaller
// Runs the uninstall command visibly and waits for its whole process tree (the
// uninstall runner's job) until it ends or *abort is set, pumping messages.
// False when it could not start.
bool RunOwnUninstaller(const std::wstring& command, const StopFlag* abort);

// ---- report
// The seven rows of the report page, from what the removal really did.
struct RemovalReportRow {
    std::wstring label;
    std::wstring value;
};
std::vector<RemovalReportRow> BuildRemovalReport(const TAIScanTask& task, const AdvancedTarget& target,
                                                 bool usedOwnUninstaller);
// "Successfully" only when the removal report kept nothing; otherwise how many
// items were kept and why.
std::wstring RemovalStatusText(const TAIScanTask& task);

}  // namespace kestrel
