// The Restore Center on the demo environment: restore-center.png with a few
// backup sets listed (a folder set, a zip set with its registration file and a
// registration file alone), made from copies of the demo programs' files in a
// backup folder of its own, which goes when the scene ends.
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/zip.h"
#include "scan/regfile.h"
#include "scan/restore_infolist.h"
#include "scan/windows/restore_center.h"
#include "shots.h"

namespace kestrel::shots {
namespace {

// The files of a demo program's folder (up to a few dozen), or none when it is not installed.
std::vector<std::wstring> ProgramFiles(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    if (!DirectoryExists(folder)) return {};
    EnumerateFolder(folder, entries, EnumerateMode::FilesOnly, true, nullptr);
    std::vector<std::wstring> files;
    for (const auto& e : entries)
        if (files.size() < 40) files.push_back(e.path);
    return files;
}

// The backup folder of the scene, removed with it.
struct SceneFolder {
    std::wstring path;
    ~SceneFolder() {
        if (!path.empty()) DeleteFolderTree(path);
    }
};

// A folder set made as the removal makes it, but from copies, so the demo keeps its programs.
void FolderSet(const std::wstring& backup, const std::wstring& set, const std::vector<std::wstring>& files) {
    const std::wstring folder = backup + set + L"\\";
    CreateFolderTree(folder);
    for (const auto& file : files) {
        const std::wstring stored = UniqueName(folder, ExtractFileName(file), L"_");
        if (::CopyFileW(file.c_str(), (folder + stored).c_str(), TRUE))
            AppendInfoListLine(folder + set + L".Info", stored, file);
    }
}

// Dates the files of a set as of its removal, so the date column tells the sets apart.
void DateSet(const std::wstring& backup, const std::wstring& set, WORD month, WORD day, WORD hour) {
    SYSTEMTIME local{};
    local.wYear = 2026;
    local.wMonth = month;
    local.wDay = day;
    local.wHour = hour;
    SYSTEMTIME utc{};
    FILETIME when{};
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !::SystemTimeToFileTime(&utc, &when)) return;
    std::vector<FolderEntry> entries;
    EnumerateFolder(backup, entries, EnumerateMode::FilesOnly, true, nullptr);
    for (const auto& e : entries) {
        if (ExtractFileName(e.path).rfind(set, 0) != 0 && ExtractFileName(ExtractFileDir(e.path)) != set) continue;
        HANDLE file = ::CreateFileW(e.path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        ::SetFileTime(file, nullptr, nullptr, &when);
        ::CloseHandle(file);
    }
}

void ZipSet(const std::wstring& backup, const std::wstring& set, const std::vector<std::wstring>& files,
            const std::wstring& key) {
    if (!key.empty()) ExportRegistry(backup + set + L".Reg", {RegExportEntry::WholeKey(key)});
    if (files.empty()) return;
    ZipWriter writer;
    if (!writer.Open(backup + set + L".zip")) return;
    for (const auto& file : files) writer.AddFile(file, BackupEntryName(file));
    writer.Close();
}

SceneRegistrar restoreCenter(L"restore-center", [](SceneContext& context) -> HWND {
    SelectProduct(kMainProductName);
    auto& folder = context.Make<SceneFolder>();
    folder.path = TempFolder() + L"\\kestrel-shots-restore";
    DeleteFolderTree(folder.path);
    const std::wstring backup = folder.path + L"\\BackUpDir\\Zedur Edad\\";
    CreateFolderTree(backup);

    const std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    const std::wstring localPrograms = SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\Programs";
    std::vector<std::wstring> editor = ProgramFiles(programFiles + L"\\Kestrel Demo Editor");
    std::vector<std::wstring> notes = ProgramFiles(localPrograms + L"\\Demo Notes");
    std::vector<std::wstring> lab = ProgramFiles(programFiles + L"\\Leftover Lab");
    if (editor.empty() && notes.empty() && lab.empty())
        Print(L"restore-center: no demo programs found; the sets hold no files");

    FolderSet(backup, L"Kestrel Demo Editor (12-14-2026 09-41-07 AM)", editor);
    ZipSet(backup, L"Demo Notes (12-15-2026 04-12-55 PM)", notes, L"HKEY_CURRENT_USER\\Software\\Demo Notes");
    ZipSet(backup, L"Leftover Lab (12-16-2026 11-03-30 AM)", lab, L"");
    ZipSet(backup, L"Kestrel Demo Editor (12-02-2026 03-30-00 PM)", {},
           L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\KestrelDemo.Document");

    DateSet(backup, L"Kestrel Demo Editor (12-14-2026 09-41-07 AM)", 12, 14, 9);
    DateSet(backup, L"Demo Notes (12-15-2026 04-12-55 PM)", 12, 15, 16);
    DateSet(backup, L"Leftover Lab (12-16-2026 11-03-30 AM)", 12, 16, 11);
    DateSet(backup, L"Kestrel Demo Editor (12-02-2026 03-30-00 PM)", 12, 2, 15);

    RestoreCenterOptions options;
    options.backupFolder = backup;
    auto& window = context.Make<Tfrm_ScanCleanBkup>();
    if (!window.CreateCenter(nullptr, options)) {
        Print(L"restore-center: the window could not be created");
        return nullptr;
    }
    window.ShowModeless();
    if (!window.Rows().empty()) window.SelectRowNamed(window.Rows()[1 % window.Rows().size()].name);
    window.List().Focus();
    Pump(400);
    return window.hwnd();
});

}  // namespace
}  // namespace kestrel::shots
