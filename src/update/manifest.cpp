/*
 * Turns the bytes of a manifest into a list of items and answers what the update engine asks about
 * each: where it is fetched from, where it goes and whether it is needed. Decoding comes first,
 * then a parse in one pass, then the calls for each item that derive its path, confine it to the
 * program folder and compare it with the local record and file. No state is kept between calls;
 * results go into the objects passed in. NeedsUpdate relies on a TargetPath that was set
 * beforehand.
 */
#include "update/manifest.h"

#include <algorithm>
#include <cwctype>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "core/settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel::update {

namespace {

// None applies before the first header and after a repeated known one; lines read in it are
// skipped.
enum class Section { None, Common, Description, UpdateUrl, UpdateItems, Item };

// Takes true and false in any case, or a number, where "0" is false and "2" is true. Other text
// returns false and leaves value as it was, so the item keeps its default.
bool ParseBoolText(const std::wstring& text, bool& value) {
    if (EqualsNoCase(text, L"true")) { value = true; return true; }
    if (EqualsNoCase(text, L"false")) { value = false; return true; }
    int number = 0;
    if (!ParseIntegerText(text, number)) return false;
    value = number != 0;
    return true;
}

// Unknown keys are ignored, and a number or type that does not parse leaves its field unchanged. A
// key given twice keeps the last value.
void SetItemField(tAG_UpdateData& item, const std::wstring& key, const std::wstring& value) {
    int number = 0;
    if (EqualsNoCase(key, L"Version")) item.Version = value;
    else if (EqualsNoCase(key, L"ItemPath")) item.ItemPath = value;
    else if (EqualsNoCase(key, L"SavePath")) item.SavePath = value;
    else if (EqualsNoCase(key, L"CommandLine")) item.CommandLine = value;
    else if (EqualsNoCase(key, L"MD5")) item.Md5 = value;
    else if (EqualsNoCase(key, L"SHA256")) item.Sha256 = value;
    else if (EqualsNoCase(key, L"CRC32")) { if (ParseIntegerText(value, number)) item.Crc32 = number; }
    else if (EqualsNoCase(key, L"ItemSize")) {
        // Stored twice because the download progress overwrites ItemSize, while DeclaredSize stays
        // for the size test after the download.
        if (ParseIntegerText(value, number)) { item.ItemSize = number; item.DeclaredSize = number; }
    }
    else if (EqualsNoCase(key, L"ItemType")) { if (auto t = ItemTypeFromText(value)) item.ItemType = *t; }
    else if (EqualsNoCase(key, L"Packed")) ParseBoolText(value, item.Packed);
    else if (EqualsNoCase(key, L"NeedExecute")) ParseBoolText(value, item.NeedExecute);
    else if (EqualsNoCase(key, L"ExtInfo")) item.ExtInfo = value;
    else if (EqualsNoCase(key, L"Description")) item.Description = value;
    else if (EqualsNoCase(key, L"Revision")) item.Revision = value;
    else if (EqualsNoCase(key, L"UpdatedTime")) item.UpdatedTime = value;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool IsDeviceName(std::wstring component) {
    // "CON", "nul.txt", "COM1 " all open the device on Windows.
    size_t dot = component.find(L'.');
    // The first dot counts, so "nul.tar.gz" is cut to "nul".
    if (dot != std::wstring::npos) component.resize(dot);
    component = UpperAscii(Trim(component));
    static const wchar_t* devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (auto* d : devices)
        if (component == d) return true;
    // The digit must be the fourth and last character: "COM1" is a device, "COM10" is not.
    if (component.size() == 4 && (component.starts_with(L"COM") || component.starts_with(L"LPT")) &&
        component[3] >= L'0' && component[3] <= L'9')
        return true;
    return false;
}

}  // namespace

std::optional<uint8_t> ItemTypeFromText(const std::wstring& text) {
    // The position is the type value returned, so the order has to match the numbering of the item
    // types: "DllObjType" gives 2.
    static const wchar_t* names[] = {L"FileType", L"ServiceType", L"DllObjType", L"DriverType",
                                     L"SQLType", L"RegType", L"OperationType"};
    for (uint8_t i = 0; i < 7; ++i)
        if (EqualsNoCase(Trim(text), names[i])) return i;
    return std::nullopt;
}

void ParseManifestText(const std::wstring& text, ManifestContent& out) {
    // Sections are collected before it is known which ones are listed, so [UpdateItems] may stand
    // before or after the items it names. The lists in out are added to, not cleared, so the
    // caller passes a fresh object.
    Section section = Section::None;
    tAG_UpdateData* item = nullptr;
    bool seenCommon = false, seenDescription = false, seenUrl = false, seenItems = false;
    std::vector<std::wstring> listed;

    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(L"\r\n", pos);
        // A last line without a line break ends at the text's end; pos then moves one past it,
        // which ends the loop.
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;

        size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) ++first;
        if (first < line.size() && line[first] == L'[') {
            // Without a closing bracket the rest of the line is the name: "[Core" reads as "Core".
            size_t close = line.find(L']', first);
            std::wstring name = Trim(line.substr(first + 1, close == std::wstring::npos ? std::wstring::npos
                                                                                         : close - first - 1));
            item = nullptr;
            auto known = [&](Section kind, bool& seen) {
                section = seen ? Section::None : kind;   // a known section counts once
                seen = true;
            };
            if (EqualsNoCase(name, L"Common Version")) known(Section::Common, seenCommon);
            else if (EqualsNoCase(name, L"Description")) known(Section::Description, seenDescription);
            else if (EqualsNoCase(name, L"UpdateUrl")) known(Section::UpdateUrl, seenUrl);
            else if (EqualsNoCase(name, L"UpdateItems")) known(Section::UpdateItems, seenItems);
            else {
                section = Section::Item;
                // Names match in any case, so "[Core]" and "[CORE]" are one item. The second
                // header marks it as Duplicate, and the lines below it are then ignored, so the
                // first section's values stand.
                auto found = std::find_if(out.Items.begin(), out.Items.end(),
                                          [&](const auto& p) { return EqualsNoCase(p.first, name); });
                if (found == out.Items.end()) {
                    out.Items.emplace_back(name, std::make_unique<tAG_UpdateData>());
                    item = out.Items.back().second.get();
                } else {
                    found->second->Duplicate = 1;
                    item = found->second.get();
                }
            }
            continue;
        }
        // Splits at the first "=", so a value may contain more of them: "CommandLine=/mode=fast"
        // gives "/mode=fast".
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos || section == Section::None) continue;
        std::wstring key = Trim(line.substr(0, eq));
        std::wstring value = Trim(line.substr(eq + 1));
        switch (section) {
        case Section::Common:
            if (EqualsNoCase(key, L"TotalVersion")) out.TotalVersion = value;
            break;
        case Section::Description: out.Descriptions.push_back(value); break;
        case Section::UpdateUrl: out.UpdateUrls.push_back(value); break;
        case Section::UpdateItems: listed.push_back(value); break;
        case Section::Item:
            if (item && !item->Duplicate) SetItemField(*item, key, value);
            break;
        case Section::None: break;
        }
    }
    // Only sections named by a value in [UpdateItems] remain, in the order of the sections and not
    // of that list. A listed name without a section adds nothing.
    std::erase_if(out.Items, [&](const auto& p) {
        return std::none_of(listed.begin(), listed.end(), [&](const std::wstring& n) { return EqualsNoCase(n, p.first); });
    });
}

std::wstring DecodeManifestBytes(const std::vector<char>& bytes) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        // Two bytes make one character on Windows, and an odd last byte is dropped: 7 bytes give
        // (7 - 2) / 2 = 2 characters.
        std::wstring text((bytes.size() - 2) / 2, L'\0');
        memcpy(text.data(), bytes.data() + 2, text.size() * sizeof(wchar_t));
        return text;
    }
    // A UTF-8 byte order mark has to go, or it would stand before the "[" of a header on the first
    // line and keep it from being recognised.
    size_t skip = (bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF &&
                   static_cast<uint8_t>(bytes[1]) == 0xBB && static_cast<uint8_t>(bytes[2]) == 0xBF) ? 3 : 0;
    return Utf8ToWide(std::string_view(bytes.data() + skip, bytes.size() - skip));
}

// Compares character by character. A text that continues the other ranks higher, so "1.0.1" is
// above "1.0", and an empty text is below any other.
bool VersionTextGreater(const std::wstring& a, const std::wstring& b) { return UpperAscii(a) > UpperAscii(b); }

// Compares number by number, so "1.10" is greater than "1.9", which text order would turn round.
// If either text is not made of numbers and dots, both are compared as text.
bool PackageVersionGreater(const std::wstring& a, const std::wstring& b) {
    auto parts = [](const std::wstring& v, std::vector<uint64_t>& out) {
        std::wstring t = Trim(v);
        if (t.empty()) return false;
        uint64_t n = 0;
        bool digit = false;
        for (wchar_t c : t) {
            if (c == L'.') {
                // A dot needs a digit before it, and the test after the loop wants one at the end,
                // so ".1", "1..2" and "1." are rejected.
                if (!digit) return false;
                out.push_back(n);
                n = 0;
                digit = false;
            } else if (c >= L'0' && c <= L'9' && n < 100000000000ull) {
                // The bound tested above lets a number grow to 12 significant digits, far below
                // the 64-bit limit. A thirteenth makes the text count as not numeric instead of
                // overflowing.
                n = n * 10 + (c - L'0');
                digit = true;
            } else {
                return false;
            }
        }
        if (!digit) return false;
        out.push_back(n);
        return true;
    };
    std::vector<uint64_t> pa, pb;
    if (!parts(a, pa) || !parts(b, pb)) return VersionTextGreater(a, b);
    size_t n = std::max(pa.size(), pb.size());
    // Missing parts count as zero: "1.2" becomes 1, 2, 0 beside "1.2.0", and neither is greater.
    pa.resize(n);
    pb.resize(n);
    return pa > pb;
}

std::wstring ItemDownloadUrl(const tAG_UpdateData& item, const std::wstring& sectionName,
                             const std::vector<std::wstring>& baseUrls) {
    // ItemPath may carry arguments after a quote, as in setup.exe" /quiet, and the address ends at
    // that quote. Without one, find returns npos and substr takes the whole text.
    std::wstring path = item.ItemPath.substr(0, item.ItemPath.find(L'"'));
    path = Trim(path);
    if (FindNoCase(path, L"http://") != std::wstring::npos || FindNoCase(path, L"https://") != std::wstring::npos)
        return path;
    if (path.empty()) path = sectionName;
    // Only the first base address is used; the others are not tried.
    if (!baseUrls.empty()) path = baseUrls.front() + L"/" + path;
    return path;
}

std::wstring ItemRelativePath(tAG_UpdateData& item, const std::wstring& sectionName) {
    std::wstring path = item.ItemPath;
    size_t quote = path.find(L'"');
    if (quote != std::wstring::npos) {
        // These arguments replace a CommandLine given by the manifest: setup.exe" /quiet" leaves
        // /quiet. ItemPath itself stays whole, so ItemDownloadUrl can still cut it.
        std::wstring args = Trim(path.substr(quote + 1));
        while (!args.empty() && args.back() == L'"') args.pop_back();
        item.CommandLine = args;
        path = Trim(path.substr(0, quote));
    }
    if (path.empty()) path = sectionName;
    for (const wchar_t* scheme : {L"http://", L"https://"}) {
        size_t at = FindNoCase(path, scheme);
        if (at != std::wstring::npos) {
            // Keep the address path: everything after the host.
            size_t slash = path.find(L'/', at + wcslen(scheme));
            // If /pkg/core.dll?v=2 follows the host, pkg/core.dll is left. With no slash after the
            // host the path is empty, and ResolveInsideFolder refuses it unless SavePath takes
            // over.
            path = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
            size_t query = path.find_first_of(L"?#");
            if (query != std::wstring::npos) path.resize(query);
            break;
        }
    }
    // SavePath wins over the path derived above, but arguments split off from ItemPath still
    // count.
    if (!item.SavePath.empty()) path = item.SavePath;
    return path;
}

std::optional<std::wstring> ResolveInsideFolder(const std::wstring& programFolder, const std::wstring& relative,
                                                std::wstring* why) {
    auto refuse = [&](const wchar_t* reason) -> std::optional<std::wstring> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // An empty target would resolve to the program folder itself.
    if (Trim(relative).empty()) return refuse(L"empty target");
    if (relative.size() >= 2 && (relative[0] == L'\\' || relative[0] == L'/') &&
        (relative[1] == L'\\' || relative[1] == L'/'))
        return refuse(L"UNC or device path");
    if (relative.find(L':') != std::wstring::npos) return refuse(L"drive or alternate stream in the target");
    for (wchar_t c : relative)
        if (c < 32 || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            return refuse(L"character not allowed in a file name");
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = relative.size();
        // Folder components are tested as well as the last one, so "lib\nul.txt\a.dll" is refused
        // too.
        if (IsDeviceName(relative.substr(start, end - start))) return refuse(L"device name in the target");
        start = end + 1;
    }
    std::wstring folder = CanonicalPath(ExcludeTrailingBackslash(programFolder));
    std::wstring full = CanonicalPath(IncludeTrailingBackslash(programFolder) + relative);
    // Catches what the text tests let through: with C:\App as the folder, "..\Other\a.dll"
    // resolves to C:\Other\a.dll and "lib\.." to the folder itself. A path that cannot be made
    // canonical and comes back empty is refused as well.
    if (folder.empty() || full.empty() || !CanonicalWithin(folder, full) || CanonicalEquals(folder, full))
        return refuse(L"target outside the program folder");
    return full;
}

bool NeedsUpdate(tAG_UpdateData& item, const std::wstring& sectionName, const std::wstring& localManifest) {
    // These types have no file to look at, so a recorded ItemPath equal to the manifest's stands
    // for work already done. LocalVersion is filled in but does not decide.
    if (item.ItemType >= TypeSql) {
        std::wstring recorded = ini::ReadString(localManifest, sectionName, L"ItemPath");
        item.LocalVersion = ini::ReadString(localManifest, sectionName, L"Version");
        return !EqualsNoCase(recorded, item.ItemPath);
    }
    std::wstring local = ini::ReadString(localManifest, sectionName, L"Version");
    // The record comes first, and the file's own version is read only when there is none. If both
    // are missing, local stays empty and any version in the manifest is greater.
    if (local.empty() && FileExists(item.TargetPath)) {
        VersionInfo info;
        if (ReadVersionInfo(item.TargetPath, L"", info)) local = info.FileVersion;
    }
    item.LocalVersion = local;
    // A packed item's archive is removed once unpacked: its absence says nothing.
    if (VersionTextGreater(item.Version, local) || (!item.Packed && !FileExists(item.TargetPath))) return true;
    // Reached only when the version gives no reason to update. 0 counts as not given. The
    // manifest's value is held as a signed number, so the computed one is cast to match: FFFFFFFF
    // equals -1. A file whose checksum cannot be computed counts as needing the update.
    if (item.Crc32 != 0) {
        auto crc = Crc32File(item.TargetPath);
        if (!crc || static_cast<int32_t>(*crc) != item.Crc32) return true;
    }
    if (!item.Md5.empty() && HashFileHex(HashKind::Md5, item.TargetPath) != item.Md5) return true;
    return false;
}

}  // namespace kestrel::update
