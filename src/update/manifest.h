#pragma once
// The update manifest: the remote text and the local "UpdateInfo.ini" share one
// INI-like form. This file holds the records, the tolerant parser, the choice
// of needed items and the paths of an item (where it comes from, where it goes,
// and whether that place lies inside the program folder at all).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel::update {

enum ItemState : uint8_t {
    StateNotUpdated = 0,
    StateDownloading = 1,
    StateDownloadError = 2,
    StateDownloaded = 3,
    StateUpdating = 4,
    StateUpdateFailed = 5,
    StateUpdated = 6,
};

enum ItemKind : uint8_t {
    TypeFile = 0, TypeService = 1, TypeComponent = 2, TypeDriver = 3, TypeSql = 4, TypeRegistry = 5, TypeOperation = 6,
};

// One item of the manifest. State, Received and ItemSize change on the
// update thread while a window paints them, hence atomic.
struct tAG_UpdateData {
    std::atomic<uint8_t> State{StateNotUpdated};
    uint8_t Duplicate = 0;
    std::atomic<uint8_t> Excluded{0};
    uint8_t ItemType = TypeFile;
    bool Packed = false;
    bool NeedExecute = false;
    std::wstring Version;
    std::wstring LocalVersion;
    std::wstring Revision;
    std::wstring ItemPath;
    std::wstring SavePath;
    std::wstring TargetPath;
    std::wstring CommandLine;
    std::wstring ExtInfo;
    std::wstring Md5;
    int32_t Crc32 = 0;
    std::atomic<int32_t> Received{0};
    std::atomic<int32_t> ItemSize{0};
    std::wstring Description;
    std::wstring UpdatedTime;
    // Beyond the classic fields: the item's SHA-256 (mandatory for placing), the
    // announced size as read (ItemSize is replaced by the downloader's total),
    // and why the item ended where it did.
    std::wstring Sha256;
    int64_t DeclaredSize = 0;
    std::wstring Reason;
};

using ItemList = std::vector<std::pair<std::wstring, std::unique_ptr<tAG_UpdateData>>>;

// What ParseManifestText fills.
struct ManifestContent {
    std::wstring TotalVersion;
    std::vector<std::wstring> UpdateUrls;
    std::vector<std::wstring> Descriptions;
    ItemList Items;
};

// The design's tolerant single-pass reader (any line ends, indented headers,
// known sections once, duplicate item sections ignored, unlisted items dropped).
void ParseManifestText(const std::wstring& text, ManifestContent& out);

// Manifest bytes (UTF-8 with or without BOM, or UTF-16 LE with BOM) to text.
std::wstring DecodeManifestBytes(const std::vector<char>& bytes);

// "ItemType" text to the kind; nullopt for an unknown word.
std::optional<uint8_t> ItemTypeFromText(const std::wstring& text);

// Version comparison as text, ignoring case, character by character
// (so "1.10" is older than "1.9"): what decides whether an item is newer.
bool VersionTextGreater(const std::wstring& a, const std::wstring& b);
// Package versions: numerically part by part when both are dotted numbers,
// else as text. Guards against replaying an older manifest.
bool PackageVersionGreater(const std::wstring& a, const std::wstring& b);

// The download address of an item (ItemDownloadUrl).
std::wstring ItemDownloadUrl(const tAG_UpdateData& item, const std::wstring& sectionName,
                             const std::vector<std::wstring>& baseUrls);
// The relative target of an item and its command line (ItemLocalPath before
// the program folder is put in front); fills item.CommandLine from the address.
std::wstring ItemRelativePath(tAG_UpdateData& item, const std::wstring& sectionName);

// The full path of `relative` inside `programFolder`, or nullopt when it would
// lie outside it after full-path resolution, or names a device, an alternate
// stream, a drive or a UNC path. `why` says which.
std::optional<std::wstring> ResolveInsideFolder(const std::wstring& programFolder, const std::wstring& relative,
                                                std::wstring* why = nullptr);

// Where the local state of an item comes from.
struct LocalManifest {
    std::wstring file;           // "UpdateInfo.ini"
};

// NeedsUpdate: whether the item must be fetched, from the local manifest and
// the target file. Fills item.LocalVersion with what it compared against.
bool NeedsUpdate(tAG_UpdateData& item, const std::wstring& sectionName, const std::wstring& localManifest);

}  // namespace kestrel::update
