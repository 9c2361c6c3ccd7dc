#pragma once
// The cleaner's missing-path test: finds the first file path in a registry
// text and says whether it is missing. Missing means the file system answered
// "not found" for it on a present fixed drive; "access denied", a network,
// removable or CD drive, or a text with no path are never missing. A text read
// in the 32-bit registry view is missing only when its 32-bit reading is
// missing too (System32 read as SysWOW64, Program Files and Common Files as
// their "(x86)" folders).
#include <string>

namespace kestrel {

struct PathJudgement {
    bool found = false;        // a path was anchored in the text
    bool missing = false;
    std::wstring path;         // the path judged (environment expanded)
};

PathJudgement JudgePathText(const std::wstring& text, bool view32);

// The file system said "not found" (file or path) for the path; any other
// answer, a success included, is false.
bool ReportedNotFound(const std::wstring& path);
// The same for a path read in the 32-bit view: both readings not found.
bool ReportedNotFound(const std::wstring& path, bool view32);

// The path as a 32-bit program reads it; unchanged when no folder differs.
std::wstring ThirtyTwoBitReading(const std::wstring& path);

// A registry path that lies in the 32-bit view of a 64-bit machine (it has a
// "WOW6432Node" component).
bool IsWow6432Path(const std::wstring& keyPath);

}  // namespace kestrel
