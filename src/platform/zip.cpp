/*
 * Writes zip archives, with Zip64 where 32-bit fields are too small, and reads and extracts them.
 * Appending starts where the old central directory stood: entries go over it, the records stay in
 * memory, and Close writes the whole directory after the last entry, so once an entry is added the
 * file has no usable directory until Close. Reading begins at the end record and falls back to
 * walking the local headers. Extraction, verification and in-memory reads share one streaming
 * routine that checks size and CRC. The two functions that turn entry names into paths check the
 * parts of the name first.
 */
#include "platform/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint32_t k32Max = 0xFFFFFFFFu;
constexpr uint16_t k16Max = 0xFFFFu;
constexpr size_t kChunk = 256 * 1024;
// Files at least this large get Zip64 sizes in their local header up front: the
// deflated size of incompressible data can grow slightly past the input size.
constexpr uint64_t kZip64SizeThreshold = 0xFFFF0000ull;

// The Get and Put helpers work on little-endian values byte by byte, so a field may sit at any
// address: the bytes 50 4B 03 04 read as 0x04034b50.
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }
uint64_t Get64(const unsigned char* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

void Put16(std::string& out, uint16_t v) { out.push_back(char(v & 0xFF)); out.push_back(char(v >> 8)); }
void Put32(std::string& out, uint32_t v) { Put16(out, uint16_t(v & 0xFFFF)); Put16(out, uint16_t(v >> 16)); }
void Put64(std::string& out, uint64_t v) { Put32(out, uint32_t(v & k32Max)); Put32(out, uint32_t(v >> 32)); }

// Reads GetLastError itself, so call it right after the failing call, before any cleanup that
// could change the code.
std::wstring LastErrorText(const wchar_t* what) {
    return std::wstring(what) + L" (error " + std::to_wstring(::GetLastError()) + L")";
}

bool SeekTo(HANDLE f, uint64_t pos) {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(pos);
    return ::SetFilePointerEx(f, li, nullptr, FILE_BEGIN) != 0;
}

// Leaves the file pointer just past the bytes read, which RecoverFromLocalHeaders uses to go on
// from a header to its name.
bool ReadAt(HANDLE f, uint64_t pos, void* buf, size_t size) { return SeekTo(f, pos) && ReadExact(f, buf, size); }

uint64_t FileSize(HANDLE f) {
    LARGE_INTEGER li{};
    return ::GetFileSizeEx(f, &li) ? static_cast<uint64_t>(li.QuadPart) : 0;
}

// Printable ASCII reads the same in UTF-8 and in code page 437, so names that pass need no UTF-8
// flag. Control characters fail the test, and such names get the flag.
bool IsAscii(const std::wstring& s) {
    return std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= 0x20 && c < 0x7F; });
}

bool ValidUtf8(const std::string& s) {
    return !s.empty() &&
           ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0) > 0;
}

// Names without the UTF-8 flag are in the old DOS code page, except those made
// on Unix-like hosts, which write the bytes of their (UTF-8) file names as they are.
std::wstring DecodeName(const std::string& raw, uint16_t flags, uint16_t versionMadeBy = 0) {
    if (flags & kUtf8Flag) return Utf8ToWide(raw);
    if (raw.empty()) return {};
    // The high byte names the host: 0x031E gives 3, so a name that is valid UTF-8 is taken as
    // such. Local headers have no such field, and the default of 0 sends their unflagged names to
    // code page 437.
    uint8_t host = static_cast<uint8_t>(versionMadeBy >> 8);
    if ((host == 3 || host == 19) && ValidUtf8(raw)) return Utf8ToWide(raw);
    int n = ::MultiByteToWideChar(437, 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
    if (n <= 0) return Utf8ToWide(raw);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(437, 0, raw.data(), static_cast<int>(raw.size()), out.data(), n);
    return out;
}

// An entry as read from (or to be written to) the central directory.
struct RawEntry {
    ZipEntryInfo info;
    std::string rawName;
    uint16_t versionMadeBy = 45;
    uint16_t internalAttributes = 0;
};

// Info-ZIP's Unicode path extra (0x7075) wins over a name in the old code page
// when it matches the name it was made for.
void ApplyExtras(RawEntry& e, const unsigned char* extra, size_t len, bool central, bool sizes32Max[3]) {
    // Each field is a 2-byte id, a 2-byte length and that many bytes. Fewer than 4 bytes left over
    // are ignored, and a field that claims more than remains ends the walk.
    size_t pos = 0;
    while (pos + 4 <= len) {
        uint16_t id = Get16(extra + pos);
        uint16_t size = Get16(extra + pos + 2);
        const unsigned char* d = extra + pos + 4;
        if (pos + 4 + size > len) break;
        if (id == 0x0001) {
            size_t q = 0;
            // The Zip64 field holds only the values whose 32-bit place was all ones, packed in the
            // order size, compressed size, offset. If only the offset was, the first 8 bytes are
            // the offset, so taking an unwanted value would shift the rest. A value that is
            // missing leaves the 32-bit one in place.
            auto take = [&](uint64_t& field, bool wanted) {
                if (wanted && q + 8 <= size) { field = Get64(d + q); q += 8; }
            };
            take(e.info.size, sizes32Max[0]);
            take(e.info.compressedSize, sizes32Max[1]);
            if (central) take(e.info.localHeaderOffset, sizes32Max[2]);
        } else if (id == 0x7075 && size >= 5 && d[0] == 1 && !(e.info.flags & kUtf8Flag)) {
            // After the version byte come the CRC of the stored name (4 bytes) and the UTF-8 name,
            // hence size - 5. A different CRC means the entry was renamed without updating this
            // field, which is then ignored.
            uint32_t crc = Get32(d + 1);
            uLong own = ::crc32(0L, reinterpret_cast<const Bytef*>(e.rawName.data()), static_cast<uInt>(e.rawName.size()));
            if (crc == own) e.info.name = Utf8ToWide(std::string(reinterpret_cast<const char*>(d + 5), size - 5));
        }
        pos += 4 + size;
    }
}

// What the two parsers below hand back. A raw parse fills rawCentral and rawCount and leaves
// entries empty; a full parse or a recovery fills entries only. The writer can therefore take over
// all of them without counting an entry twice.
struct Directory {
    std::vector<RawEntry> entries;
    uint64_t dataEnd = 0;      // where new entries go (the old central directory's place)
    bool recovered = false;
    // For appending: the old directory's records as they are, and how many.
    std::string rawCentral;
    uint64_t rawCount = 0;
};

// rawOnly (for appending): the records are checked and kept as bytes, not decoded,
// so that adding one file to a large archive stays cheap.
bool ParseCentral(HANDLE f, uint64_t fileSize, Directory& dir, bool rawOnly) {
    // End record: the last signature whose comment reaches the end of the file.
    uint64_t tailSize = std::min<uint64_t>(fileSize, 22 + 65535);
    // The end record is 22 bytes plus a comment of at most 65535, so it must start within this
    // tail; a shorter file cannot hold one.
    if (tailSize < 22) return false;
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (!ReadAt(f, fileSize - tailSize, tail.data(), tail.size())) return false;
    size_t endPos = std::string::npos;
    // Starts at the last place where 22 bytes still fit and goes backwards; the decrement inside
    // the condition lets i reach 0. The comment length must lead exactly to the end of the file,
    // so a signature that merely occurs in data is passed over.
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (Get32(&tail[i]) == kEndSig && i + 22 + Get16(&tail[i + 20]) == tail.size()) { endPos = i; break; }
    }
    if (endPos == std::string::npos) return false;
    const unsigned char* e = &tail[endPos];
    uint64_t count = Get16(e + 10);
    uint64_t cdSize = Get32(e + 12);
    uint64_t cdOffset = Get32(e + 16);
    uint64_t endAbs = fileSize - tailSize + endPos;
    // A Zip64 locator, when there is one, fills the 20 bytes before the end record and points to
    // the 56-byte record whose 64-bit values replace the three read above. A locator that leads
    // nowhere fails the parse, since the smaller fields may hold mere markers.
    if (endAbs >= 20) {
        unsigned char loc[20];
        if (ReadAt(f, endAbs - 20, loc, 20) && Get32(loc) == kLocator64Sig) {
            unsigned char rec[56];
            uint64_t recPos = Get64(loc + 8);
            if (!ReadAt(f, recPos, rec, 56) || Get32(rec) != kEnd64Sig) return false;
            count = Get64(rec + 32);
            cdSize = Get64(rec + 40);
            cdOffset = Get64(rec + 48);
        }
    }
    // Subtracting rather than adding keeps huge values from wrapping past the test. It also limits
    // the buffer below to the size of the file.
    if (cdOffset > fileSize || cdSize > fileSize - cdOffset) return false;
    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    if (cdSize && !ReadAt(f, cdOffset, cd.data(), cd.size())) return false;
    size_t pos = 0;
    dir.entries.clear();
    // The count comes from the file, so the reservation is capped at 1,048,576 entries; the vector
    // still grows beyond that.
    dir.entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, 1u << 20)));
    uint64_t seen = 0;
    while (pos + 46 <= cd.size() && Get32(&cd[pos]) == kCentralSig) {
        const unsigned char* h = &cd[pos];
        if (rawOnly) {
            // Fixed part plus name, extra field and comment. An offset of all ones stands for one
            // in the Zip64 extra, which is not decoded here, so only real 32-bit offsets are
            // compared with the file size.
            size_t len = 46 + size_t(Get16(h + 28)) + Get16(h + 30) + Get16(h + 32);
            uint32_t offset = Get32(h + 42);
            if (pos + len > cd.size() || (offset != k32Max && offset >= fileSize)) return false;
            pos += len;
            ++seen;
            continue;
        }
        RawEntry r;
        r.versionMadeBy = Get16(h + 4);
        r.info.flags = Get16(h + 8);
        r.info.method = Get16(h + 10);
        r.info.dosDateTime = Get32(h + 12);
        r.info.crc32 = Get32(h + 16);
        r.info.compressedSize = Get32(h + 20);
        r.info.size = Get32(h + 24);
        uint16_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
        r.internalAttributes = Get16(h + 36);
        r.info.externalAttributes = Get32(h + 38);
        r.info.localHeaderOffset = Get32(h + 42);
        if (pos + 46 + nameLen + extraLen + commentLen > cd.size()) return false;
        r.rawName.assign(reinterpret_cast<const char*>(h + 46), nameLen);
        r.info.name = DecodeName(r.rawName, r.info.flags, r.versionMadeBy);
        // Taken before ApplyExtras replaces the values, because all ones in a 32-bit field is the
        // sign that a Zip64 value exists.
        bool max[3] = {r.info.size == k32Max, r.info.compressedSize == k32Max, r.info.localHeaderOffset == k32Max};
        ApplyExtras(r, h + 46 + nameLen, extraLen, true, max);
        r.info.isFolder = !r.info.name.empty() && (r.info.name.back() == L'/' || r.info.name.back() == L'\\');
        if (r.info.localHeaderOffset >= fileSize) return false;
        dir.entries.push_back(std::move(r));
        pos += 46 + nameLen + extraLen + commentLen;
        ++seen;
    }
    // A count of 0xFFFF can be a marker, so it is not held against the records seen. Any other
    // difference fails the parse and sends ReadDirectory to recovery.
    if (seen != count && count != k16Max) return false;
    if (rawOnly) {
        dir.rawCentral.assign(reinterpret_cast<const char*>(cd.data()), pos);
        dir.rawCount = seen;
    }
    dir.dataEnd = cdOffset;
    dir.recovered = false;
    return true;
}

// Walks the local headers from the start: what an append cut short left behind
// is readable up to the last complete entry.
bool RecoverFromLocalHeaders(HANDLE f, uint64_t fileSize, Directory& dir) {
    dir.entries.clear();
    uint64_t pos = 0;
    while (pos + 30 <= fileSize) {
        unsigned char h[30];
        if (!ReadAt(f, pos, h, 30) || Get32(h) != kLocalSig) break;
        RawEntry r;
        r.info.flags = Get16(h + 6);
        r.info.method = Get16(h + 8);
        r.info.dosDateTime = Get32(h + 10);
        r.info.crc32 = Get32(h + 14);
        r.info.compressedSize = Get32(h + 18);
        r.info.size = Get32(h + 22);
        uint16_t nameLen = Get16(h + 26), extraLen = Get16(h + 28);
        if (r.info.flags & 0x0008) break;   // sizes only after the data: cannot walk on safely
        std::vector<unsigned char> rest(nameLen + extraLen);
        // ReadAt left the file pointer right after the 30-byte header, so this read continues with
        // the name and extra field.
        if (pos + 30 + rest.size() > fileSize || (!rest.empty() && !ReadExact(f, rest.data(), rest.size()))) break;
        r.rawName.assign(reinterpret_cast<const char*>(rest.data()), nameLen);
        r.info.name = DecodeName(r.rawName, r.info.flags);
        bool max[3] = {r.info.size == k32Max, r.info.compressedSize == k32Max, false};
        ApplyExtras(r, rest.data() + nameLen, extraLen, false, max);
        r.info.localHeaderOffset = pos;
        r.info.isFolder = !r.info.name.empty() && r.info.name.back() == L'/';
        // An entry that AddFile left unfinished still has zero sizes, so next falls on the start
        // of its own data, where the test below normally finds no signature and drops the entry.
        uint64_t next = pos + 30 + rest.size() + r.info.compressedSize;
        if (next > fileSize) break;
        if (next + 4 <= fileSize) {
            unsigned char sig[4];
            if (!ReadAt(f, next, sig, 4)) break;
            uint32_t s = Get32(sig);
            // Anything but a following header or directory means this entry's
            // sizes were never filled in: the write was cut short here.
            if (s != kLocalSig && s != kCentralSig && s != kEndSig && s != kEnd64Sig) break;
        }
        r.info.externalAttributes = r.info.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        dir.entries.push_back(std::move(r));
        pos = next;
    }
    // The end of the last complete entry: an appender writes over the cut-short remains from here.
    dir.dataEnd = pos;
    dir.recovered = true;
    return !dir.entries.empty() || fileSize == 0;
}

// Recovery takes over when the directory is missing or inconsistent, even with rawOnly; the
// entries then come back decoded and the writer rebuilds their records. In recovery a non-empty
// file that does not begin with a complete local entry is refused.
bool ReadDirectory(HANDLE f, Directory& dir, bool rawOnly = false) {
    uint64_t size = FileSize(f);
    if (ParseCentral(f, size, dir, rawOnly)) return true;
    return RecoverFromLocalHeaders(f, size, dir) && (size == 0 || !dir.entries.empty());
}

// The date goes in the upper half, so the little-endian write puts the time first, as the headers
// have it, and ExtractTo gets the date back with HIWORD. The fallback 0x21 is month 1 shifted left
// by 5 plus day 1, with years counted from 1980.
uint32_t DosDateTimeOf(const FILETIME& ft) {
    FILETIME local;
    WORD date = 0x21, time = 0;   // 1980-01-01 when the time cannot be converted
    if (::FileTimeToLocalFileTime(&ft, &local)) ::FileTimeToDosDateTime(&local, &date, &time);
    return static_cast<uint32_t>(time) | (static_cast<uint32_t>(date) << 16);
}

uint32_t DosDateTimeNow() {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    return DosDateTimeOf(ft);
}

// Builds one directory record. A value that does not fit moves to the Zip64 extra and leaves all
// ones in its 32-bit place; the test is >= because 0xFFFFFFFF itself is that marker. The order of
// the three values must match what ApplyExtras takes. With force64 all three go there, giving an
// extra of 28 bytes: 4 of header and 24 of values.
std::string CentralRecord(const RawEntry& r, bool force64) {
    const ZipEntryInfo& i = r.info;
    bool s64 = force64 || i.size >= k32Max, c64 = force64 || i.compressedSize >= k32Max,
         o64 = force64 || i.localHeaderOffset >= k32Max;
    std::string extra;
    if (s64 || c64 || o64) {
        std::string d;
        if (s64) Put64(d, i.size);
        if (c64) Put64(d, i.compressedSize);
        if (o64) Put64(d, i.localHeaderOffset);
        Put16(extra, 0x0001);
        Put16(extra, static_cast<uint16_t>(d.size()));
        extra += d;
    }
    std::string out;
    Put32(out, kCentralSig);
    Put16(out, r.versionMadeBy);
    Put16(out, (s64 || c64 || o64) ? 45 : 20);
    Put16(out, i.flags);
    Put16(out, i.method);
    Put32(out, i.dosDateTime);
    Put32(out, i.crc32);
    Put32(out, c64 ? k32Max : static_cast<uint32_t>(i.compressedSize));
    Put32(out, s64 ? k32Max : static_cast<uint32_t>(i.size));
    Put16(out, static_cast<uint16_t>(r.rawName.size()));
    Put16(out, static_cast<uint16_t>(extra.size()));
    Put16(out, 0);   // comment
    Put16(out, 0);   // disk
    Put16(out, r.internalAttributes);
    Put32(out, i.externalAttributes);
    Put32(out, o64 ? k32Max : static_cast<uint32_t>(i.localHeaderOffset));
    out += r.rawName;
    out += extra;
    return out;
}

// Expects backslashes, so callers convert slashes first. Refuses an empty path, a leading
// backslash, a colon anywhere and a part that is "." or "..": for "a\..\b" the second part ends
// the loop with false.
bool NameIsSafeRelative(const std::wstring& rel) {
    if (rel.empty() || rel[0] == L'\\' || rel.find(L':') != std::wstring::npos) return false;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find(L'\\', start);
        if (end == std::wstring::npos) end = rel.size();
        std::wstring part = rel.substr(start, end - start);
        if (part == L".." || part == L".") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// A match makes AddFile store the file instead of deflating it. Only the extension decides; the
// content is not looked at.
bool IsAlreadyCompressedType(const std::wstring& path) {
    static const wchar_t* const kTypes[] = {L".ACE", L".ARC", L".ARJ", L".BH",  L".CAB", L".ENC", L".GZ",  L".HA",
                                            L".JAR", L".LHA", L".LZH", L".PAK", L".PK3", L".PK_", L".RAR", L".TAR",
                                            L".TGZ", L".UUE", L".UU",  L".WAR", L".XXE", L".Z",   L".ZIP", L".ZOO"};
    std::wstring ext = ExtractFileExt(path);
    for (const wchar_t* t : kTypes)
        if (EqualsNoCase(ext, t)) return true;
    return false;
}

// Maps a full drive path to its entry name: "\\?\c:\Data\a.txt" gives "C/Data/a.txt". A network
// path, a relative path or a bare drive root gives an empty string, which callers must treat as
// failure. The limit of 0x7F is there because iswalpha can also accept letters outside ASCII.
std::wstring BackupEntryName(const std::wstring& fullPath) {
    std::wstring p = fullPath;
    if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
    if (p.size() < 4 || p[1] != L':' || p[2] != L'\\' || !iswalpha(p[0]) || p[0] > 0x7F) return {};
    std::wstring rest = p.substr(3);
    while (!rest.empty() && rest.back() == L'\\') rest.pop_back();
    if (rest.empty()) return {};
    std::replace(rest.begin(), rest.end(), L'\\', L'/');
    return std::wstring(1, UpperAscii(p[0])) + L"/" + rest;
}

// The way back from BackupEntryName: "C/Data/a.txt" and "C:/Data/a.txt" both give "C:\Data\a.txt".
// Trailing separators are dropped, so a folder entry gives the plain folder path. The result is
// empty when no drive letter stands in front or NameIsSafeRelative refuses the rest.
std::wstring BackupEntryTarget(const std::wstring& entryName) {
    std::wstring n = entryName;
    std::replace(n.begin(), n.end(), L'/', L'\\');
    if (n.size() < 3 || !iswalpha(n[0]) || n[0] > 0x7F) return {};
    size_t restAt;
    if (n[1] == L'\\') restAt = 2;
    else if (n[1] == L':' && n[2] == L'\\') restAt = 3;   // names written with the colon kept
    else return {};
    std::wstring rest = n.substr(restAt);
    while (!rest.empty() && rest.back() == L'\\') rest.pop_back();
    if (!NameIsSafeRelative(rest)) return {};
    return std::wstring(1, n[0]) + L":\\" + rest;
}

// ---------------------------------------------------------------- writer

struct ZipWriter::State {
    UniqueFile file;
    ZipWriteOptions options;
    std::string existingCentral;   // records of the entries that were there when opened
    uint64_t existingCount = 0;
    std::vector<RawEntry> entries; // entries added since (or recovered ones, rewritten)
    // Where the next local header goes. It moves on only after an entry is written in full, so a
    // failed add is overwritten by the next entry or by the directory.
    uint64_t writePos = 0;
    bool open = false;
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::~ZipWriter() {
    // Without this, an archive with added entries would be left without its directory. The result
    // is lost here, so call Close directly when it matters.
    if (state_ && state_->open) Close();
}

size_t ZipWriter::EntryCount() const { return static_cast<size_t>(state_->existingCount) + state_->entries.size(); }

// Opens or creates the archive and finds the place to append. An empty file starts at 0; otherwise
// the old records are taken over as bytes, or as decoded entries after a recovery. The old
// directory stays on disk until the first entry goes over it.
ZipResult ZipWriter::Open(const std::wstring& archive, const ZipWriteOptions& options) {
    if (state_->open) return ZipResult::Fail(L"archive already open");
    State& s = *state_;
    s.options = options;
    s.entries.clear();
    s.existingCentral.clear();
    s.existingCount = 0;
    CreateFolderTree(ExtractFileDir(archive));
    // Sharing for reading only keeps a second writer out while readers can still open the file.
    s.file.reset(::CreateFileW(archive.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!s.file) return ZipResult::Fail(LastErrorText(L"cannot open the archive"));
    uint64_t size = FileSize(s.file.get());
    s.writePos = 0;
    if (size > 0) {
        Directory dir;
        if (!ReadDirectory(s.file.get(), dir, true)) {
            s.file.reset();
            return ZipResult::Fail(L"not a zip archive");
        }
        s.entries = std::move(dir.entries);
        s.existingCentral = std::move(dir.rawCentral);
        s.existingCount = dir.rawCount;
        s.writePos = dir.dataEnd;
    }
    s.open = true;
    return {};
}

// Builds the payload in memory first, so the CRC and both sizes are known when the header is
// written and nothing has to be patched afterwards, unlike in AddFile.
ZipResult ZipWriter::AddBytes(const std::wstring& entryName, const void* data, size_t size, bool compress) {
    State& s = *state_;
    if (!s.open) return ZipResult::Fail(L"archive not open");
    RawEntry r;
    r.info.name = entryName;
    bool utf8 = !IsAscii(entryName);
    r.rawName = WideToUtf8(entryName);
    // The header has 16 bits for the name length, which counts UTF-8 bytes and not characters.
    if (r.rawName.size() > 0xFFFF) return ZipResult::Fail(L"entry name too long");
    r.info.flags = utf8 ? kUtf8Flag : 0;
    r.info.dosDateTime = DosDateTimeNow();
    r.info.isFolder = !entryName.empty() && entryName.back() == L'/';
    r.info.externalAttributes = r.info.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    r.info.size = size;
    std::string payload;
    const auto* bytes = static_cast<const Bytef*>(data);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < size;) {
        uInt n = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
        crc = ::crc32(crc, bytes + done, n);
        done += n;
    }
    r.info.crc32 = static_cast<uint32_t>(crc);
    if (compress && size > 0) {
        z_stream z{};
        // Negative window bits give a bare deflate stream without zlib's header and checksum,
        // which is what a zip entry holds; StreamEntry inflates with the same setting.
        if (deflateInit2(&z, s.options.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return ZipResult::Fail(L"deflate failed");
        // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can
        // complete the stream.
        payload.resize(deflateBound(&z, static_cast<uLong>(size)));
        z.next_in = const_cast<Bytef*>(bytes);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = reinterpret_cast<Bytef*>(payload.data());
        z.avail_out = static_cast<uInt>(payload.size());
        int rc = deflate(&z, Z_FINISH);
        payload.resize(z.total_out);
        deflateEnd(&z);
        if (rc != Z_STREAM_END) return ZipResult::Fail(L"deflate failed");
        r.info.method = 8;
    } else {
        payload.assign(static_cast<const char*>(data), size);
        r.info.method = 0;
    }
    r.info.compressedSize = payload.size();
    r.info.localHeaderOffset = s.writePos;
    bool z64 = s.options.forceZip64;
    std::string h;
    Put32(h, kLocalSig);
    Put16(h, z64 ? 45 : 20);
    Put16(h, r.info.flags);
    Put16(h, r.info.method);
    Put32(h, r.info.dosDateTime);
    Put32(h, r.info.crc32);
    Put32(h, z64 ? k32Max : static_cast<uint32_t>(r.info.compressedSize));
    Put32(h, z64 ? k32Max : static_cast<uint32_t>(r.info.size));
    Put16(h, static_cast<uint16_t>(r.rawName.size()));
    Put16(h, z64 ? 20 : 0);
    h += r.rawName;
    if (z64) {
        Put16(h, 0x0001);
        Put16(h, 16);
        // The Zip64 extra has the size before the compressed size, the reverse of the 32-bit
        // fields above.
        Put64(h, r.info.size);
        Put64(h, r.info.compressedSize);
    }
    if (!SeekTo(s.file.get(), s.writePos) || !WriteAll(s.file.get(), h.data(), h.size()) ||
        !WriteAll(s.file.get(), payload.data(), payload.size()))
        return ZipResult::Fail(LastErrorText(L"cannot write the archive"));
    s.writePos += h.size() + payload.size();
    s.entries.push_back(std::move(r));
    return {};
}

// Streams a file into the archive in three steps: a header with empty CRC and sizes, the data,
// then a patch of that header. The compressed size is unknown beforehand and the file may change
// meanwhile, so the totals counted while reading are recorded, not the size from the attributes. A
// folder becomes an entry without data whose name ends in a slash.
ZipResult ZipWriter::AddFile(const std::wstring& path, const std::wstring& entryName) {
    State& s = *state_;
    if (!s.open) return ZipResult::Fail(L"archive not open");
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &fad))
        return ZipResult::Fail(LastErrorText(L"cannot read the file"));
    RawEntry r;
    bool folder = (fad.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    r.info.name = entryName;
    if (folder && (r.info.name.empty() || r.info.name.back() != L'/')) r.info.name += L'/';
    r.rawName = WideToUtf8(r.info.name);
    if (r.rawName.size() > 0xFFFF || r.info.name.empty()) return ZipResult::Fail(L"bad entry name");
    r.info.flags = IsAscii(r.info.name) ? 0 : kUtf8Flag;
    r.info.dosDateTime = DosDateTimeOf(fad.ftLastWriteTime);
    r.info.isFolder = folder;
    r.info.externalAttributes = fad.dwFileAttributes & 0xFF;
    uint64_t expected = folder ? 0 : (static_cast<uint64_t>(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow;
    bool deflated = !folder && expected > 0 && !IsAlreadyCompressedType(path);
    r.info.method = deflated ? 8 : 0;
    // Must be settled now: the 20 extra bytes stand before the data and cannot be inserted later.
    bool z64 = s.options.forceZip64 || expected >= kZip64SizeThreshold;

    UniqueFile in;
    if (!folder) {
        in.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!in) return ZipResult::Fail(LastErrorText(L"cannot open the file"));
    }
    HANDLE out = s.file.get();
    uint64_t start = s.writePos;
    std::string h;
    Put32(h, kLocalSig);
    Put16(h, z64 ? 45 : 20);
    Put16(h, r.info.flags);
    Put16(h, r.info.method);
    Put32(h, r.info.dosDateTime);
    Put32(h, 0);                       // CRC and sizes are filled in after the data
    Put32(h, z64 ? k32Max : 0);
    Put32(h, z64 ? k32Max : 0);
    Put16(h, static_cast<uint16_t>(r.rawName.size()));
    Put16(h, z64 ? 20 : 0);
    h += r.rawName;
    if (z64) {
        Put16(h, 0x0001);
        Put16(h, 16);
        Put64(h, 0);
        Put64(h, 0);
    }
    if (!SeekTo(out, start) || !WriteAll(out, h.data(), h.size()))
        return ZipResult::Fail(LastErrorText(L"cannot write the archive"));

    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t total = 0, written = 0;
    std::vector<unsigned char> inBuf(kChunk), outBuf(kChunk);
    z_stream z{};
    if (deflated && deflateInit2(&z, s.options.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return ZipResult::Fail(L"deflate failed");
    ZipResult result;
    if (!folder) {
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(in.get(), inBuf.data(), static_cast<DWORD>(inBuf.size()), &got, nullptr)) {
                result = ZipResult::Fail(LastErrorText(L"cannot read the file"));
                break;
            }
            // A read of 0 bytes is the end of the file. Deflate still needs a call with that empty
            // input, so that it is told to finish.
            bool last = got == 0;
            crc = ::crc32(crc, inBuf.data(), got);
            total += got;
            if (!deflated) {
                if (last) break;
                if (!WriteAll(out, inBuf.data(), got)) { result = ZipResult::Fail(LastErrorText(L"cannot write the archive")); break; }
                written += got;
                continue;
            }
            z.next_in = inBuf.data();
            z.avail_in = got;
            int rc;
            // A full output buffer means deflate may hold more, so it is called again until it
            // leaves room. Z_ERRNO does not come from deflate here; it marks a failed write for
            // the test after the loop.
            do {
                z.next_out = outBuf.data();
                z.avail_out = static_cast<uInt>(outBuf.size());
                rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                size_t have = outBuf.size() - z.avail_out;
                if (have && !WriteAll(out, outBuf.data(), have)) { rc = Z_ERRNO; break; }
                written += have;
            } while (z.avail_out == 0 && rc != Z_STREAM_END);
            // Z_BUF_ERROR is not listed because it only says that a repeated call had nothing left
            // to do.
            if (rc == Z_ERRNO || rc == Z_STREAM_ERROR) { result = ZipResult::Fail(LastErrorText(L"cannot write the archive")); break; }
            if (last) break;
        }
    }
    if (deflated) deflateEnd(&z);
    // Without room for Zip64 sizes the header cannot record these totals, so a file that grew
    // during the read fails here instead of getting truncated sizes.
    if (result.ok && !z64 && (total >= k32Max || written >= k32Max))
        result = ZipResult::Fail(L"the file grew past 4 GB while it was being added");
    if (!result.ok) {
        // Leave the archive as it was: the next entry or the directory overwrites this one.
        return result;
    }
    r.info.crc32 = static_cast<uint32_t>(crc);
    r.info.size = total;
    r.info.compressedSize = written;
    r.info.localHeaderOffset = start;
    // CRC, compressed size and size are patched in one write at offset 14: after the signature (4
    // bytes), version, flags and method (2 each) and the date and time (4).
    std::string sizes;
    Put32(sizes, r.info.crc32);
    if (z64) {
        Put32(sizes, k32Max);
        Put32(sizes, k32Max);
    } else {
        Put32(sizes, static_cast<uint32_t>(written));
        Put32(sizes, static_cast<uint32_t>(total));
    }
    if (!SeekTo(out, start + 14) || !WriteAll(out, sizes.data(), sizes.size()))
        return ZipResult::Fail(LastErrorText(L"cannot write the archive"));
    if (z64) {
        std::string ext;
        Put64(ext, total);
        Put64(ext, written);
        // The values start after the 30-byte header, the name and the extra's own 4-byte header:
        // for "C/a.txt" that is 30 + 7 + 4 = 41 bytes past start.
        if (!SeekTo(out, start + 30 + r.rawName.size() + 4) || !WriteAll(out, ext.data(), ext.size()))
            return ZipResult::Fail(LastErrorText(L"cannot write the archive"));
    }
    s.writePos = start + h.size() + written;
    s.entries.push_back(std::move(r));
    return {};
}

// Writes the central directory at writePos and ends the file after it. Records taken over as bytes
// go first, unchanged, since their entries have not moved; the others follow. On a writer that is
// not open it does nothing and succeeds.
ZipResult ZipWriter::Close() {
    State& s = *state_;
    if (!s.open) return {};
    // Cleared before the writing, so the destructor does not repeat a Close that failed.
    s.open = false;
    HANDLE out = s.file.get();
    bool force = s.options.forceZip64;
    std::string cd = std::move(s.existingCentral);
    for (const RawEntry& r : s.entries) cd += CentralRecord(r, force);
    uint64_t cdOffset = s.writePos, cdSize = cd.size(), count = s.existingCount + s.entries.size();
    // A count of 65535 already needs Zip64, because 0xFFFF in the end record is the marker.
    bool z64 = force || count >= k16Max || cdOffset >= k32Max || cdSize >= k32Max;
    std::string tail;
    if (z64) {
        uint64_t recPos = cdOffset + cdSize;
        Put32(tail, kEnd64Sig);
        // The length of the record after this field: 56 bytes in all, less 12 for the signature
        // and the length itself.
        Put64(tail, 44);
        Put16(tail, 45);
        Put16(tail, 45);
        Put32(tail, 0);
        Put32(tail, 0);
        Put64(tail, count);
        Put64(tail, count);
        Put64(tail, cdSize);
        Put64(tail, cdOffset);
        // The 20-byte locator must stand directly before the end record, where ParseCentral looks
        // for it.
        Put32(tail, kLocator64Sig);
        Put32(tail, 0);
        Put64(tail, recPos);
        Put32(tail, 1);
    }
    Put32(tail, kEndSig);
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, count >= k16Max || force ? k16Max : static_cast<uint16_t>(count));
    Put16(tail, count >= k16Max || force ? k16Max : static_cast<uint16_t>(count));
    Put32(tail, cdSize >= k32Max || force ? k32Max : static_cast<uint32_t>(cdSize));
    Put32(tail, cdOffset >= k32Max || force ? k32Max : static_cast<uint32_t>(cdOffset));
    Put16(tail, 0);
    cd += tail;
    // SetEndOfFile removes what lies beyond the new end, such as the rest of an abandoned entry;
    // otherwise the end record would not be found at the end of the file. The flush comes before
    // success is reported.
    bool ok = SeekTo(out, cdOffset) && WriteAll(out, cd.data(), cd.size()) && ::SetEndOfFile(out) &&
              ::FlushFileBuffers(out);
    // The error text is made before the handle is closed, which could change the last error.
    ZipResult result = ok ? ZipResult{} : ZipResult::Fail(LastErrorText(L"cannot write the archive directory"));
    s.file.reset();
    s.entries.clear();
    s.existingCentral.clear();
    s.existingCount = 0;
    return result;
}

// ---------------------------------------------------------------- reader

struct ZipReader::State {
    UniqueFile file;
    std::vector<ZipEntryInfo> entries;
    bool recovered = false;
};

ZipReader::ZipReader() : state_(std::make_unique<State>()) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

// Loads the whole directory and keeps the file open for later reads. The share mode admits a
// writer, so an archive can be opened here while a ZipWriter holds it.
ZipResult ZipReader::Open(const std::wstring& archive) {
    State& s = *state_;
    s.entries.clear();
    s.file.reset(::CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (!s.file) return ZipResult::Fail(LastErrorText(L"cannot open the archive"));
    Directory dir;
    if (FileSize(s.file.get()) == 0 || !ReadDirectory(s.file.get(), dir)) {
        s.file.reset();
        return ZipResult::Fail(L"not a zip archive");
    }
    s.recovered = dir.recovered;
    s.entries.reserve(dir.entries.size());
    for (auto& r : dir.entries) s.entries.push_back(std::move(r.info));
    return {};
}

const std::vector<ZipEntryInfo>& ZipReader::Entries() const { return state_->entries; }
bool ZipReader::Recovered() const { return state_->recovered; }

// An exact match wins over one that differs in case, and among equal names the first is returned.
// The pointer refers to the reader's own list, so it is good only until the next Open or the end
// of the reader.
const ZipEntryInfo* ZipReader::Find(const std::wstring& name) const {
    for (const auto& e : state_->entries)
        if (e.name == name) return &e;
    for (const auto& e : state_->entries)
        if (EqualsNoCase(e.name, name)) return &e;
    return nullptr;
}

namespace {

// Streams the entry's data through sink(bytes, count); checks CRC and size.
template <typename Sink>
ZipResult StreamEntry(HANDLE f, const ZipEntryInfo& e, Sink&& sink) {
    // The sink gets data before the CRC and size can be checked, so after a failure the caller
    // must discard what was delivered. ExtractTo does that by deleting its temporary file.
    if (e.flags & 0x0001) return ZipResult::Fail(L"encrypted entry");
    if (e.method != 0 && e.method != 8) return ZipResult::Fail(L"unsupported compression method");
    unsigned char h[30];
    if (!ReadAt(f, e.localHeaderOffset, h, 30) || Get32(h) != kLocalSig) return ZipResult::Fail(L"bad local header");
    // The name and extra lengths come from the local header, because its extra field can differ in
    // length from the one in the directory. The sizes and the CRC come from the entry.
    uint64_t dataPos = e.localHeaderOffset + 30 + Get16(h + 26) + Get16(h + 28);
    if (!SeekTo(f, dataPos)) return ZipResult::Fail(L"bad local header");
    std::vector<unsigned char> inBuf(kChunk), outBuf(kChunk);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t left = e.compressedSize, produced = 0;
    if (e.method == 0) {
        while (left > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, inBuf.size()));
            if (!ReadExact(f, inBuf.data(), n)) return ZipResult::Fail(L"archive truncated");
            crc = ::crc32(crc, inBuf.data(), static_cast<uInt>(n));
            if (!sink(inBuf.data(), n)) return ZipResult::Fail(LastErrorText(L"cannot write the file"));
            produced += n;
            left -= n;
        }
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return ZipResult::Fail(L"inflate failed");
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (z.avail_in == 0) {
                if (left == 0) break;
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, inBuf.size()));
                if (!ReadExact(f, inBuf.data(), n)) { inflateEnd(&z); return ZipResult::Fail(L"archive truncated"); }
                left -= n;
                z.next_in = inBuf.data();
                z.avail_in = static_cast<uInt>(n);
            }
            z.next_out = outBuf.data();
            z.avail_out = static_cast<uInt>(outBuf.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) { inflateEnd(&z); return ZipResult::Fail(L"corrupt data"); }
            size_t have = outBuf.size() - z.avail_out;
            crc = ::crc32(crc, outBuf.data(), static_cast<uInt>(have));
            if (have && !sink(outBuf.data(), have)) { inflateEnd(&z); return ZipResult::Fail(LastErrorText(L"cannot write the file")); }
            produced += have;
            if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
        }
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return ZipResult::Fail(L"corrupt data");
    }
    if (produced != e.size || static_cast<uint32_t>(crc) != e.crc32) return ZipResult::Fail(L"CRC mismatch");
    return {};
}

}  // namespace

ZipResult ZipReader::ReadBytes(const ZipEntryInfo& entry, std::vector<char>& out) {
    if (!state_->file) return ZipResult::Fail(L"archive not open");
    // Emptied first, but after a failure it holds whatever was decoded until then.
    out.clear();
    return StreamEntry(state_->file.get(), entry, [&](const unsigned char* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    });
}

// Runs the full decode with a sink that drops the bytes, so the outcome is that of the CRC and
// size checks. A folder has no data to test and passes.
ZipResult ZipReader::Verify(const ZipEntryInfo& entry) {
    if (!state_->file) return ZipResult::Fail(L"archive not open");
    if (entry.isFolder) return {};
    return StreamEntry(state_->file.get(), entry, [](const unsigned char*, size_t) { return true; });
}

// Writes to a temporary file beside the target and renames it only after size and CRC have
// matched, so a bad entry leaves an existing file as it was. The target path is used as given:
// checking an entry name before it becomes a path is up to the caller, as ExtractFromZip does.
ZipResult ZipReader::ExtractTo(const ZipEntryInfo& entry, const std::wstring& targetFile, bool overwrite) {
    if (!state_->file) return ZipResult::Fail(L"archive not open");
    std::wstring target = ExcludeTrailingBackslash(targetFile);
    if (entry.isFolder) {
        if (FileExists(target)) return ZipResult::Fail(L"a file is in the folder's place");
        return CreateFolderTree(target) ? ZipResult{} : ZipResult::Fail(LastErrorText(L"cannot create the folder"));
    }
    if (DirectoryExists(target)) return ZipResult::Fail(L"a folder is in the file's place");
    if (!overwrite && PathExists(target)) return ZipResult::Fail(L"the file exists");
    std::wstring dir = ExtractFileDir(target);
    if (!dir.empty() && !CreateFolderTree(dir)) return ZipResult::Fail(LastErrorText(L"cannot create the folder"));
    std::wstring temp = target + L".kestrel-part";
    ZipResult result;
    {
        // Opened without sharing, so the handle must close before the move below; the inner block
        // sees to that.
        UniqueFile out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) return ZipResult::Fail(LastErrorText(L"cannot create the file"));
        result = StreamEntry(state_->file.get(), entry,
                             [&](const unsigned char* p, size_t n) { return WriteAll(out.get(), p, n); });
        if (result.ok) {
            // The entry holds local time, so it is converted to UTC before it is set. If a
            // conversion fails, the file keeps its current time and the extraction still succeeds.
            FILETIME local, utc;
            if (::DosDateTimeToFileTime(HIWORD(entry.dosDateTime), LOWORD(entry.dosDateTime), &local) &&
                ::LocalFileTimeToFileTime(&local, &utc))
                ::SetFileTime(out.get(), nullptr, nullptr, &utc);
        }
    }
    if (result.ok) {
        // MoveFileExW does not replace a read-only file, so the attributes are reset first.
        if (overwrite && FileExists(target)) ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        // Without overwrite the flags are 0, so a file that appeared since the check above makes
        // the move fail instead of being replaced.
        if (!::MoveFileExW(temp.c_str(), target.c_str(), overwrite ? MOVEFILE_REPLACE_EXISTING : 0))
            result = ZipResult::Fail(LastErrorText(L"cannot put the file in place"));
    }
    if (!result.ok) {
        ::DeleteFileW(temp.c_str());
        return result;
    }
    // Only the attributes the file had (read-only, hidden, system, archive) for
    // entries written on Windows-like hosts.
    DWORD attrs = entry.externalAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                              FILE_ATTRIBUTE_ARCHIVE);
    if (attrs) ::SetFileAttributesW(target.c_str(), attrs);
    return {};
}

bool AddFileToZip(const std::wstring& file, const std::wstring& archive) {
    std::wstring name = BackupEntryName(file);
    // Tested before the archive is opened, so a path without an entry name does not create an
    // empty archive.
    if (name.empty()) return false;
    ZipWriter writer;
    if (!writer.Open(archive)) return false;
    ZipResult added = writer.AddFile(file, name);
    // Needed even after a failed AddFile, which may already have written over the old directory;
    // Close puts the directory back for the entries that were there.
    ZipResult closed = writer.Close();
    return added.ok && closed.ok;
}

ZipResult ExtractFromZip(const std::wstring& archive, const std::wstring& entryName, const std::wstring& root,
                         bool overwrite) {
    ZipReader reader;
    if (ZipResult r = reader.Open(archive); !r) return r;
    const ZipEntryInfo* e = reader.Find(entryName);
    if (!e) return ZipResult::Fail(L"no such entry");
    // The path is built from the stored name and not from the one asked for, since Find may match
    // in another case. A folder loses its trailing slash, and NameIsSafeRelative must accept the
    // rest before it is joined to root.
    std::wstring rel = e->name;
    std::replace(rel.begin(), rel.end(), L'/', L'\\');
    while (!rel.empty() && rel.back() == L'\\') rel.pop_back();
    if (!NameIsSafeRelative(rel)) return ZipResult::Fail(L"entry name leaves the target folder");
    return reader.ExtractTo(*e, IncludeTrailingBackslash(root) + rel, overwrite);
}

}  // namespace kestrel
