/*
 * Supports the cleaning tasks: naming and creating the scan kinds, checking their items, and
 * keeping what a scan needs between runs. Progress estimates are packed by BuildEstimateValue into
 * one checksummed registry value and read back by ApplyEstimateValue, so the two must agree on its
 * layout. Exclusions come from an ini section and are matched against a path and its parents.
 * BackupRegistryBeforeClean exports the given entries to a file and reports whether that worked;
 * the caller has to look at the result before it removes anything.
 */
#include "cleaner/cleaner.h"

#include <zlib.h>

#include <cstring>

#include "core/helpers.h"
#include "core/identity.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/removal.h"

namespace kestrel {

std::optional<ScanKind> ScanKindFromWord(const std::wstring& word) {
    if (EqualsNoCase(word, L"registry")) return ScanKind::Registry;
    if (EqualsNoCase(word, L"privacy")) return ScanKind::Evidence;
    if (EqualsNoCase(word, L"junk")) return ScanKind::Junk;
    return std::nullopt;
}

const wchar_t* ScanKindWord(ScanKind kind) {
    switch (kind) {
        case ScanKind::Registry: return L"registry";
        case ScanKind::Evidence: return L"privacy";
        case ScanKind::Junk: return L"junk";
    }
    // Reached only by a value outside the three kinds, which is possible because CreateScanKinds
    // casts plain integers.
    return L"";
}

// Adds up the Checked fields themselves, so the total is a count only while they hold 0 or 1, as
// CheckGroup writes them.
int TCleanerTask::CheckedCount() {
    int count = 0;
    for (int g = 0; g < GroupCount(); ++g)
        for (const CleanerItemHeader* item : GroupItems(g)) count += item->Checked;
    return count;
}

void TCleanerTask::CheckAll(bool value) {
    for (int g = 0; g < GroupCount(); ++g) CheckGroup(g, value);
}

void TCleanerTask::CheckGroup(int group, bool value) {
    if (group < 0 || group >= GroupCount()) return;
    for (CleanerItemHeader* item : GroupItems(group)) item->Checked = value ? 1 : 0;
}

// Makes one entry for each number from 0 to highest inclusive, so an entry's index equals its
// ScanKind value. An entry is added even when its task is missing, to keep that match; users must
// therefore expect a null Task.
void CreateScanKinds(HWND owner, AOneKeyScanType& kinds, int highest, const CleanerTaskFactory& factory) {
    kinds.clear();
    for (int i = 0; i <= highest; ++i) {
        auto entry = std::make_unique<OneKeyScanData>();
        try {
            if (factory) entry->Task = factory(static_cast<ScanKind>(i), owner);
        } catch (...) {
            entry->Task.reset();   // this kind has no task; the others still get theirs
        }
        kinds.push_back(std::move(entry));
    }
}

// Destroys the tasks in order while the list is still whole, and only then drops the entries.
void FreeScanKinds(AOneKeyScanType& kinds) {
    for (auto& entry : kinds)
        if (entry) entry->Task.reset();
    kinds.clear();
}

// Appends to the tree, so a caller that refills it must clear it first. The check state is taken
// at this moment.
void FillScanRetToTreeList(std::vector<CleanerTreeNode>& tree, const std::vector<CleanerItemHeader*>& items) {
    tree.reserve(tree.size() + items.size());
    for (CleanerItemHeader* item : items) tree.push_back({item, item->Checked != 0});
}

// ---------------------------------------------------------------- stored progress estimates

namespace {

// Four characters without a closing zero, which is why each use passes the length 4.
constexpr char kEstimateSignature[4] = {'$', '#', '@', '3'};

// The texts are the group captions: ASCII in this product; anything else is
// written as UTF-8 so that it still reads back as the same caption.
std::string EstimateText(const std::wstring& text) { return WideToUtf8(text); }

// "HKEY_CURRENT_USER\Software" splits into the root and "Software". Without a backslash the whole
// text is the root name and the path is empty; an unknown root gives false.
bool SplitKey(const std::wstring& full, HKEY& root, std::wstring& path) {
    const size_t slash = full.find(L'\\');
    root = RootKeyFromName(full.substr(0, slash));
    path = slash == std::wstring::npos ? std::wstring() : full.substr(slash + 1);
    return root != nullptr;
}

}  // namespace

EstimateLocation EstimateLocation::Default() {
    EstimateLocation where;
    where.key = ActiveIdentity().RegistryKey + L"\\EstimateProgress";
    return where;
}

// The layout is signature, total length, "caption=count" lines, a zero byte and a CRC-32, with
// four bytes each for signature, length and CRC. One group "Junk" with count 5 takes 8 + 6 + 1 + 4
// = 19 bytes.
std::vector<BYTE> BuildEstimateValue(const std::vector<EstimateEntry>& groups) {
    std::string buffer(kEstimateSignature, 4);
    buffer.append(4, '\0');
    for (const EstimateEntry& g : groups)
        buffer += EstimateText(g.caption) + "=" + std::to_string(g.count ? *g.count : 0) + "\r\n";
    if (buffer.size() >= 2 && buffer.compare(buffer.size() - 2, 2, "\r\n") == 0) buffer.resize(buffer.size() - 2);
    buffer.push_back('\0');
    // The extra 4 counts the CRC that is appended later. The length must be written before the CRC
    // is computed, as the CRC covers it.
    const int32_t total = static_cast<int32_t>(buffer.size() + 4);
    std::memcpy(buffer.data() + 4, &total, 4);
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(buffer.size()));
    const uint32_t crc32le = static_cast<uint32_t>(crc);
    buffer.append(reinterpret_cast<const char*>(&crc32le), 4);
    return std::vector<BYTE>(buffer.begin(), buffer.end());
}

// Writes through the count pointers, which is why groups can be const. True means the value was
// valid, not that a caption was found; counts without a usable line keep their old number.
bool ApplyEstimateValue(const std::vector<BYTE>& value, const std::vector<EstimateEntry>& groups) {
    if (value.size() <= 8) return false;
    if (std::memcmp(value.data(), kEstimateSignature, 4) != 0) return false;
    int32_t total = 0;
    std::memcpy(&total, value.data() + 4, 4);
    // The smallest valid value is 13 bytes: 8 of header, the zero byte and 4 of CRC. This also
    // keeps the subtractions below from wrapping. The sign is tested first, since a negative
    // length would turn huge in the cast.
    if (total < 0 || static_cast<size_t>(total) != value.size() || value.size() < 13) return false;
    uint32_t stored = 0;
    std::memcpy(&stored, value.data() + value.size() - 4, 4);
    const uLong crc = ::crc32(0L, value.data(), static_cast<uInt>(value.size() - 4));
    if (static_cast<uint32_t>(crc) != stored) return false;

    const char* text = reinterpret_cast<const char*>(value.data() + 8);
    // For a value of 19 bytes the limit is 7: six of text and the zero. The search thus cannot run
    // into the CRC, even if the zero is absent.
    const size_t limit = value.size() - 12;   // up to the zero byte at most
    const size_t length = strnlen(text, limit);
    const std::wstring lines = Utf8ToWide(std::string_view(text, length));
    const std::vector<std::wstring> split = SplitLines(lines);
    for (const EstimateEntry& g : groups) {
        for (const std::wstring& line : split) {
            const size_t eq = line.find(L'=');
            if (eq == std::wstring::npos || !EqualsNoCase(line.substr(0, eq), g.caption)) continue;
            // The first line of the caption wins, also when its count does not convert.
            const std::wstring number = line.substr(eq + 1);
            int parsed = 0;
            if (!number.empty() && g.count && ParseIntegerText(number, parsed)) *g.count = parsed;
            break;
        }
    }
    return true;
}

bool LoadEstimateProgress(const std::vector<EstimateEntry>& groups, const EstimateLocation& where) {
    HKEY root = nullptr;
    std::wstring path;
    if (!SplitKey(where.key, root, path)) return false;
    auto key = RegKey::Open(root, path, KEY_QUERY_VALUE);
    if (!key) return false;
    auto value = key->ReadValue(where.valueName);
    if (!value || value->type != REG_BINARY) return false;
    return ApplyEstimateValue(value->data, groups);
}

// Failures are silent, as nothing is lost but an estimate.
void SaveEstimateProgress(const std::vector<EstimateEntry>& groups, const EstimateLocation& where) {
    HKEY root = nullptr;
    std::wstring path;
    if (!SplitKey(where.key, root, path)) return;
    auto key = RegKey::Create(root, path, KEY_SET_VALUE);
    if (!key) return;
    const std::vector<BYTE> bytes = BuildEstimateValue(groups);
    key->WriteRaw(where.valueName, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// ---------------------------------------------------------------- exclusions

bool CleanerExclusions::Excludes(const std::wstring& text) const {
    // The loop below tests each parent, then the full text: for "A\B\C" it tries "A", "A\B" and
    // "A\B\C". Text without a backslash is tried once.
    if (patterns.empty()) return false;
    // A pattern naming a key or folder also covers everything below it.
    for (size_t cut = text.find(L'\\'); ; cut = text.find(L'\\', cut + 1)) {
        const std::wstring_view part = cut == std::wstring::npos ? std::wstring_view(text) : std::wstring_view(text).substr(0, cut);
        if (MatchesAnyPattern(part, patterns)) return true;
        if (cut == std::wstring::npos) return false;
    }
}

CleanerExclusions CleanerExclusions::Load(const std::wstring& iniFile) {
    CleanerExclusions list;
    for (const auto& [key, value] : ini::ReadSection(iniFile, kExclusionSection)) {
        // An entry with an empty value supplies its key as the pattern; otherwise the key is only
        // a label.
        const std::wstring pattern = Trim(value.empty() ? key : value);
        if (!pattern.empty()) list.patterns.push_back(pattern);
    }
    return list;
}

CleanerRegistryBackup BackupRegistryBeforeClean(const std::wstring& backupFolder, const std::vector<RegExportEntry>& entries) {
    CleanerRegistryBackup result;
    const std::wstring folder = IncludeTrailingBackslash(backupFolder);
    // The folder must exist before a name is reserved in it. An empty set name stands for failure
    // of either step and skips the export.
    const std::wstring set = CreateFolderTree(ExcludeTrailingBackslash(folder))
                                 ? ReserveBackupSet(folder, L"Registry Cleaner (" + FileStampNow() + L")", false, true, false)
                                 : std::wstring();
    const RegExportResult exported = set.empty() ? RegExportResult{} : ExportRegistry(folder + set + L".Reg", entries);
    if (!exported) {
        // Removes what a failed export may have left, so that a partial file is not taken for a
        // usable backup.
        if (!set.empty()) ::DeleteFileW((folder + set + L".Reg").c_str());
        result.failed = true;
        return result;
    }
    result.file = folder + set + L".Reg";
    // An incomplete export still counts as a success with a file, so the caller must check this
    // flag separately from failed.
    result.incomplete = exported.incomplete;
    return result;
}

}  // namespace kestrel
