#pragma once
// What a backup set holds, how large it is and when it was written: the
// Restore Center's Type, Size and Date columns and the console's set list.
#include <windows.h>

#include <cstdint>
#include <string>

#include "scan/restore.h"

namespace kestrel {

// What a set holds, for the Type column.
enum class BackupSetKind { Folder, Zip, Registry };

// The figures shown beside a set's name.
struct BackupSetDetails {
    bool exists = false;           // something of the set is still on disk
    BackupSetKind kind = BackupSetKind::Folder;
    uint64_t bytes = 0;            // every file of the set
    FILETIME lastWrite{};          // the newest last-write time of its files (UTC); zero when none
};

BackupSetDetails DescribeBackupSet(const BackupSetRow& row);
// "Folder backup", "Zip backup" or "Registry backup".
std::wstring BackupSetKindText(BackupSetKind kind);
// The date column's text: local short date and time; empty for a zero time.
std::wstring BackupSetDateText(const FILETIME& utc);

}  // namespace kestrel
