#pragma once
// The zip container of leftover backups: a small writer and reader over zlib.
// Entries are deflated, except already-compressed types, which are stored.
// Names are UTF-8 (flag bit 11) when they are not plain ASCII; Zip64 records are
// written when a size, an offset or the entry count needs them.
//
// Backup entry names keep the drive and the folders of the file they came from:
// "C:\Program Files\App\a.txt" is stored as "C/Program Files/App/a.txt", so an
// archive extracted anywhere else still shows one folder per drive, and the
// restore rebuilds the original path from the name (BackupEntryTarget).
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

struct ZipEntryInfo {
    std::wstring name;             // as stored, "/" separated, decoded (UTF-8 or CP437)
    uint64_t compressedSize = 0;
    uint64_t size = 0;             // uncompressed
    uint64_t localHeaderOffset = 0;
    uint32_t crc32 = 0;
    uint16_t method = 0;           // 0 stored, 8 deflate
    uint16_t flags = 0;
    uint32_t dosDateTime = 0;      // DOS time in the low word, date in the high word
    uint32_t externalAttributes = 0;
    bool isFolder = false;         // name ends with "/"
};

// Result of a zip operation: ok, or a short reason in English.
struct ZipResult {
    bool ok = true;
    std::wstring error;
    static ZipResult Fail(std::wstring why) { return {false, std::move(why)}; }
    explicit operator bool() const noexcept { return ok; }
};

// True for the file types that are stored without compression (".ZIP", ".CAB", ...).
bool IsAlreadyCompressedType(const std::wstring& path);

// "C:\dir\a.txt" -> "C/dir/a.txt"; empty for a path that is not drive-rooted.
std::wstring BackupEntryName(const std::wstring& fullPath);
// "C/dir/a.txt" -> "C:\dir\a.txt"; empty when the name does not start with a drive
// letter folder or would climb out of its drive ("..", absolute parts).
std::wstring BackupEntryTarget(const std::wstring& entryName);

struct ZipWriteOptions {
    bool forceZip64 = false;       // write Zip64 records even when not needed
    int level = 6;                 // zlib level for deflated entries
};

// Adds entries to a new archive or appends to an existing one. The central
// directory is written by Close() (also by the destructor, ignoring errors).
class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Opens (or creates) the archive. An existing file that is not a zip archive
    // is refused and left untouched.
    ZipResult Open(const std::wstring& archive, const ZipWriteOptions& options = {});
    // Adds a file (stored or deflated by its type) or, for a folder, a folder entry.
    ZipResult AddFile(const std::wstring& path, const std::wstring& entryName);
    ZipResult AddBytes(const std::wstring& entryName, const void* data, size_t size, bool compress = true);
    ZipResult Close();
    size_t EntryCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads the central directory; when it is missing or damaged (an append that
// was cut short), the entries are recovered from their local headers instead.
class ZipReader {
public:
    ZipReader();
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;

    ZipResult Open(const std::wstring& archive);
    const std::vector<ZipEntryInfo>& Entries() const;
    bool Recovered() const;        // entries came from the local headers
    const ZipEntryInfo* Find(const std::wstring& name) const;   // letter case ignored

    // Writes the entry's data to targetFile (through a temporary file beside it,
    // checked against the CRC before it replaces anything). Folders of the target
    // are created. A folder entry creates the folder.
    ZipResult ExtractTo(const ZipEntryInfo& entry, const std::wstring& targetFile, bool overwrite);
    ZipResult ReadBytes(const ZipEntryInfo& entry, std::vector<char>& out);
    // Decompresses the entry without keeping its data and checks size and CRC.
    ZipResult Verify(const ZipEntryInfo& entry);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The removal's one-file add: opens or creates the archive, adds the file under
// BackupEntryName(file) and closes. True when the entry is in the archive.
bool AddFileToZip(const std::wstring& file, const std::wstring& archive);

// Extracts the entry named entryName below root, recreating its stored folders
// (root + "\" + name with "/" turned into "\"). Names that would leave the root
// ("..", drive or absolute names) are refused.
ZipResult ExtractFromZip(const std::wstring& archive, const std::wstring& entryName, const std::wstring& root,
                         bool overwrite = true);

}  // namespace kestrel
