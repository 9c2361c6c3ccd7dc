#pragma once
// Registration files in the registry editor's text format. The writer always
// produces the UTF-16 form ("Windows Registry Editor Version 5.00"); the reader
// takes that form and the 8-bit "REGEDIT4" form.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrel {

// One entry of an export list: a whole key (with everything below it) or one
// value of a key. key is root name + "\" + key path, e.g.
// "HKEY_CURRENT_USER\Software\Foo".
struct RegExportEntry {
    std::wstring key;
    std::wstring valueName;        // only for one-value entries ("" = the default value)
    bool wholeKey = true;

    static RegExportEntry WholeKey(std::wstring key) { return {std::move(key), L"", true}; }
    static RegExportEntry OneValue(std::wstring key, std::wstring name) { return {std::move(key), std::move(name), false}; }
    // The removal's text form: key alone = whole key; key + L'\0' + name = one value.
    static RegExportEntry FromText(const std::wstring& text, bool wholeKey);
};

// Full root names as written: "HKEY_LOCAL_MACHINE", ... ; nullptr for others.
HKEY RegRootFromName(const std::wstring& name);

// What an export wrote. False (as a truth value) when the file could not be
// created or written. `incomplete` holds the indices (into the export list) of
// entries that exist but could not be read completely (a key, a subkey or a
// value that would not open or read): their backup is not whole, so a removal
// must keep them.
struct RegExportResult {
    bool written = false;
    std::vector<size_t> incomplete;
    explicit operator bool() const noexcept { return written; }
};

// Writes the entries to file (folders created). pump, when given, is called
// each time a part of the output goes to the file, so that a calling window
// stays responsive.
RegExportResult ExportRegistry(const std::wstring& file, const std::vector<RegExportEntry>& entries,
                    const std::function<void()>& pump = {});

// Value text of one value (name part + data part) as ExportRegistry writes it,
// without line breaks before it; long byte lists are wrapped.
std::wstring FormatRegValue(const std::wstring& name, DWORD type, const BYTE* data, size_t size);

struct RegImportResult {
    bool fileFound = false;
    bool readError = false;        // the file exists but could not be read
    size_t keysOpened = 0;
    size_t valuesWritten = 0;      // a dry run: values parsed
    size_t writeFailures = 0;      // keys that could not be created, values not written
    size_t valuesSkipped = 0;      // values the filter kept as the registry has them
    size_t malformedLines = 0;     // no header, lines that do not parse, a value cut off at the end
    bool stopped = false;
    // Everything in the file went to the registry (or was skipped on purpose).
    bool Complete() const { return fileFound && !readError && !writeFailures && !malformedLines && !stopped; }
};

// One value as a registration file states it; data already in the registry's
// form (text types of an 8-bit file converted to UTF-16).
struct RegFileValue {
    HKEY root = nullptr;
    std::wstring keyPath;
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Asked before each value is written: false keeps what the registry has.
using RegValueFilter = std::function<bool(const RegFileValue&)>;

// Applies every key and value of the file to the registry, creating keys as
// needed. Clears *stop first, tests it between lines and ends early when set
// (what was applied stays). pump, when given, is called now and then on long
// files. Lines of any length are read.
RegImportResult ImportRegistryFile(const std::wstring& file, std::atomic<bool>* stop = nullptr,
                                   const std::function<void()>& pump = {}, const RegValueFilter& filter = {});

// Parses the file without touching the registry: the values it would write,
// in file order (so a restore can compare them with the registry first).
RegImportResult ReadRegistryFile(const std::wstring& file, std::vector<RegFileValue>& values);

// The line parser behind the import, usable on its own: feed lines, then Finish.
// A dry run opens and writes nothing and collects the values instead.
class RegLineParser {
public:
    explicit RegLineParser(bool eightBit = false, bool dryRun = false);
    ~RegLineParser();
    RegLineParser(const RegLineParser&) = delete;
    RegLineParser& operator=(const RegLineParser&) = delete;

    void ParseRegLine(const std::wstring& line);
    void Finish();                 // writes a pending value, closes the current key
    void SetFilter(RegValueFilter filter) { filter_ = std::move(filter); }
    const RegImportResult& Result() const { return result_; }
    const std::vector<RegFileValue>& Values() const { return values_; }   // a dry run's values

private:
    void WritePending();
    void Emit(const std::wstring& name, DWORD type, std::vector<BYTE> data);
    void CloseKey();
    bool ParseByteList(std::wstring_view text);

    bool eightBit_;
    bool dryRun_;
    bool haveKey_ = false;         // a valid key line is current
    HKEY key_ = nullptr;
    HKEY root_ = nullptr;
    std::wstring path_;
    RegValueFilter filter_;
    std::vector<RegFileValue> values_;
    bool pending_ = false;
    std::wstring pendingName_;
    DWORD pendingType_ = 0;
    std::vector<BYTE> pendingBytes_;
    RegImportResult result_;
};

}  // namespace kestrel
