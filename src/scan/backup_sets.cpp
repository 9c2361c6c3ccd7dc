/*
 * Works out the kind, existence, total size and newest write time of a backup set, and turns kind
 * and date into display text. A folder set is summed recursively; any other set is looked up as a
 * Zip and a Reg file sharing one base name. Both paths add to one details record, whose size and
 * time are updated with each file found.
 */
#include "scan/backup_sets.h"

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

std::wstring WithoutExtension(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// The high half counts units of 4 GiB: high 1 and low 5 give 4294967301 bytes.
uint64_t SizeOf(const WIN32_FIND_DATAW& fd) {
    return (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
}

void TakeNewer(FILETIME& newest, const FILETIME& time) {
    if (::CompareFileTime(&time, &newest) > 0) newest = time;
}

// Sums the files below folder and notes their newest write time; reparse
// points are not entered (a link inside a set is not the set's data).
void WalkSetFolder(const std::wstring& folder, BackupSetDetails& details) {
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &fd));
    // A folder that cannot be listed adds nothing, and the totals carry on without it.
    if (!find) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) WalkSetFolder(folder + L"\\" + name, details);
            continue;
        }
        details.bytes += SizeOf(fd);
        TakeNewer(details.lastWrite, fd.ftLastWriteTime);
    } while (::FindNextFileW(find.get(), &fd));
}

bool AddFile(const std::wstring& path, BackupSetDetails& details) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    details.bytes += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    TakeNewer(details.lastWrite, data.ftLastWriteTime);
    return true;
}

}  // namespace

BackupSetDetails DescribeBackupSet(const BackupSetRow& row) {
    BackupSetDetails details;
    const std::wstring p = IncludeTrailingBackslash(row.path);
    if (row.folderSet) {
        const std::wstring folder = ExcludeTrailingBackslash(p);
        details.kind = BackupSetKind::Folder;
        details.exists = DirectoryExists(folder);
        if (details.exists) WalkSetFolder(folder, details);
        return details;
    }
    // The row's own extension is dropped so that both files are tried: Set1.Reg leads to Set1.Zip
    // and Set1.Reg, and their sizes add up.
    const std::wstring base = WithoutExtension(row.name);
    const bool zip = AddFile(p + base + L".Zip", details);
    const bool reg = AddFile(p + base + L".Reg", details);
    details.exists = zip || reg;
    // A Zip file decides the kind even when a Reg file lies beside it. With neither on disk, the
    // extension in the row's name decides.
    details.kind = zip ? BackupSetKind::Zip : BackupSetKind::Registry;
    if (!zip && !reg && EqualsNoCase(ExtractFileExt(row.name), L".zip")) details.kind = BackupSetKind::Zip;
    return details;
}

std::wstring BackupSetKindText(BackupSetKind kind) {
    switch (kind) {
    case BackupSetKind::Folder: return L"Folder backup";
    case BackupSetKind::Zip: return L"Zip backup";
    case BackupSetKind::Registry: return L"Registry backup";
    }
    return {};
}

std::wstring BackupSetDateText(const FILETIME& utc) {
    // An all-zero time stands for no date; it would otherwise print as a day around the start of
    // 1601.
    if (utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0) return {};
    // The null time zone argument means the zone currently set in Windows.
    SYSTEMTIME universal{}, local{};
    if (!::FileTimeToSystemTime(&utc, &universal) || !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return {};
    wchar_t date[96] = {}, time[96] = {};
    ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 96);
    ::GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, time, 96);
    return std::wstring(date) + L" " + time;
}

}  // namespace kestrel
