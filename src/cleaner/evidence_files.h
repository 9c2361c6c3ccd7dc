#pragma once
// File handling of the privacy traces scan: a folder walk that never enters or
// lists a link (junction, symbolic link or any other reparse point), and a
// delete that opens the file first and deletes through that handle only when
// the handle's final path is the listed one, so that a link planted between
// the scan and the clean cannot turn the delete to another file.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kestrel {

struct WalkedFile {
    std::wstring folder;   // with a trailing backslash
    std::wstring name;
    int64_t size = 0;
};

// Visits the files of folder (and of its sub-folders when recursive). Returns
// false from the visitor to stop. Reparse points are neither visited nor
// entered; a folder that is itself a reparse point is not walked at all.
// Returns false when stopped.
bool WalkTraceFiles(const std::wstring& folder, bool recursive, const std::function<bool(const WalkedFile&)>& visit);

// The path resolves to itself: it is not a link, whatever its attributes say
// (some systems show a link to a file as a plain file). True when it cannot
// be opened to tell.
bool ResolvesToItself(const std::wstring& path);

// A file or folder is (or its name is) a reparse point.
bool IsReparsePoint(const std::wstring& path);

enum class TraceDeleteResult : uint8_t {
    Deleted,      // gone afterwards
    Missing,      // it was not there to begin with
    NotTheFile,   // the open handle leads elsewhere, or to a link or a folder: left alone
    Failed,       // it would not open or would not go (error says why)
};

// Deletes one file by handle after checking that the handle's final path is
// path itself. error receives the Win32 error of a failure.
TraceDeleteResult DeleteTraceFile(const std::wstring& path, DWORD* error = nullptr);

// The file system answered "not found" for the path (never access denied).
bool TraceGone(const std::wstring& path);

}  // namespace kestrel
