#pragma once
// Small file-system queries and whole-file reads/writes, wide paths throughout.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrel {

bool PathExists(const std::wstring& path);        // file or folder
bool FileExists(const std::wstring& path);        // exists and is not a folder
bool DirectoryExists(const std::wstring& path);   // exists and is a folder

std::wstring ExePath();                           // full path of the running program
std::wstring ExeDirectory();                      // its folder, with a trailing "\"
std::wstring IncludeTrailingBackslash(const std::wstring& path);
std::wstring ExcludeTrailingBackslash(const std::wstring& path);
std::wstring ExtractFileName(const std::wstring& path);   // after the last "\" or "/"
std::wstring ExtractFileDir(const std::wstring& path);    // before the last "\" (no trailing "\")
std::wstring ExtractFileExt(const std::wstring& path);    // from the last "." of the name, dot included

// Reads exactly size bytes / writes all of them, in chunks ReadFile and WriteFile
// accept; false on any failure or an early end of file.
bool ReadExact(HANDLE file, void* buffer, size_t size);
bool WriteAll(HANDLE file, const void* data, size_t size);

std::optional<std::vector<char>> ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const void* data, size_t size);
bool CreateFolderTree(const std::wstring& path);         // like mkdir -p; true when it exists afterwards

std::wstring GetEnv(const std::wstring& name);            // empty when unset

}  // namespace kestrel
