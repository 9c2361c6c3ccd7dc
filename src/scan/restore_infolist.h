#pragma once
// The ".Info" list of a folder backup set: one line per file or folder moved
// into the set, "\"" + stored name + "\"=\"" + original path + "\"", lines
// separated by CR LF, in the order handled.
//
// Written as UTF-8 with a byte order mark so that non-ASCII paths survive; the
// older 8-bit form (the system code page, no mark) is still read.
#include <string>
#include <vector>

namespace kestrel {

struct InfoLine {
    std::wstring storedName;       // name inside the set folder
    std::wstring restorePath;      // full path the item was removed from
};

std::wstring FormatInfoLine(const std::wstring& storedName, const std::wstring& originalPath);
// Parses one line; false when it is not of the form above.
bool ParseInfoLine(const std::wstring& line, InfoLine& out);

// Appends one line and flushes it to disk before returning, so that a removal
// that dies halfway leaves a list of what it had handed over. Creates the file
// (with its byte order mark) when it does not exist.
bool AppendInfoListLine(const std::wstring& infoPath, const std::wstring& storedName,
                        const std::wstring& originalPath);

// Lines of the file, decoded (UTF-8 with mark, UTF-16 with mark, or the 8-bit
// form); empty lines are dropped. False when the file cannot be read.
bool ReadInfoList(const std::wstring& infoPath, std::vector<std::wstring>& lines);
// Rewrites the whole list (UTF-8 with mark).
bool WriteInfoList(const std::wstring& infoPath, const std::vector<std::wstring>& lines);

}  // namespace kestrel
