// Reading the Uninstall registrations and the Windows Installer's product, patch
// and feature registrations into one program list.
#include "inventory/inventory.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/helpers.h"
#include "platform/text.h"

namespace kestrel::inventory {

namespace {

// Turns a view into one of the two explicit ones, with anything ViewBits does not report as 64
// counting as View32. Locations are stored and compared in this form, so a key recorded once as
// Default and once by its explicit view is recognised as the same key.
RegView ConcreteView(RegView view) { return ViewBits(view) == 64 ? RegView::View64 : RegView::View32; }

// A 64-bit process can only run on 64-bit Windows, so the pointer size settles that case. A 32-bit
// process has to ask whether it runs under WOW64; if that call fails, the system is taken as
// 32-bit.
bool Is64BitWindows() {
    if (sizeof(void*) == 8) return true;
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

// All values of one key, read with one enumeration: far fewer registry calls
// than asking for each of the twenty-odd names an entry may carry.
class ValueTable {
public:
    // If the key cannot be queried the table stays empty, and every later lookup reads as a
    // missing value.
    explicit ValueTable(HKEY key) {
        DWORD count = 0, maxName = 0, maxData = 0;
        if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName, &maxData,
                               nullptr, nullptr) != ERROR_SUCCESS)
            return;
        // The longest name is reported without its terminator, but RegEnumValueW writes one, so
        // the buffer needs the extra room.
        std::wstring name(maxName + 2, L'\0');
        std::vector<BYTE> data(maxData + 2);
        values_.reserve(count);
        int retries = 0;
        // The count only sizes the reservation. The loop runs until the enumeration returns
        // something other than success or ERROR_MORE_DATA, so values added since the query are
        // read too.
        for (DWORD i = 0;; ++i) {
            // Both lengths are in/out parameters: the call overwrites them with the sizes it
            // found, so they must be reset to the full buffer sizes on each pass.
            DWORD nameLen = static_cast<DWORD>(name.size());
            DWORD dataLen = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            LONG rc = ::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
            // A value gets up to eight retries with larger buffers; the ninth failure in a row
            // falls through and skips it. The --i cancels the loop's ++i so the same index is
            // asked again; at index 0 the unsigned counter wraps round and comes back to 0.
            if (rc == ERROR_MORE_DATA && ++retries <= 8) {   // grew since the query: make room, ask again
                name.resize(name.size() * 2 + 256);
                data.resize(std::max<size_t>(data.size() * 2, size_t(dataLen) + 2));
                --i;
                continue;
            }
            retries = 0;
            if (rc == ERROR_MORE_DATA) continue;   // still growing: leave this one value out
            if (rc != ERROR_SUCCESS) break;
            RegValue v;
            v.name.assign(name.data(), nameLen);
            v.type = type;
            v.data.assign(data.begin(), data.begin() + std::min<size_t>(dataLen, data.size()));
            values_.push_back(std::move(v));
        }
    }

    // Ignores case, as the registry does for value names. The pointer refers into values_ and is
    // valid only as long as this table.
    const RegValue* Find(std::wstring_view name) const {
        for (const auto& v : values_)
            if (EqualsNoCase(v.name, name)) return &v;
        return nullptr;
    }
    bool Exists(std::wstring_view name) const { return Find(name) != nullptr; }

    // REG_SZ / REG_EXPAND_SZ text up to its first zero; other types read as missing.
    std::wstring Text(std::wstring_view name) const {
        const RegValue* v = Find(name);
        if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return {};
        return RegBytesToString(v->data);
    }
    // Gives nullopt for a missing value, another type or data too short for the type, so callers
    // can tell "absent" from a stored 0. The bytes are copied out with memcpy because the data is
    // a plain byte buffer.
    std::optional<uint64_t> Number(std::wstring_view name, bool allowQword) const {
        const RegValue* v = Find(name);
        if (!v) return std::nullopt;
        if (v->type == REG_DWORD && v->data.size() >= sizeof(DWORD)) {
            DWORD d;
            memcpy(&d, v->data.data(), sizeof d);
            return d;
        }
        if (allowQword && v->type == REG_QWORD && v->data.size() >= sizeof(uint64_t)) {
            uint64_t q;
            memcpy(&q, v->data.data(), sizeof q);
            return q;
        }
        return std::nullopt;
    }

private:
    std::vector<RegValue> values_;
};

// An empty base yields the bare name, since a registry path must not begin with a backslash.
std::wstring JoinPath(const std::wstring& base, const std::wstring& name) {
    if (base.empty()) return name;
    return base + L"\\" + name;
}

std::wstring EffectiveWindowsDir(const InventorySources& sources) {
    if (!sources.WindowsDir.empty()) return sources.WindowsDir;
    InitPathTables();
    return WindowsDir();
}

// Lookup keys of a list, upper-cased, to the first entry with that key: the
// merges ask for a key once per Installer registration.
class KeyIndex {
public:
    // The pointer is not owned: it stays valid only while a list still holds the record.
    tAG_UnInstData* Find(const std::wstring& key) const {
        auto it = map_.find(UpperAscii(key));
        return it == map_.end() ? nullptr : it->second;
    }
    // emplace leaves an existing key alone, so this index gives the same answer as
    // ProgramList::Find, which also returns the first match.
    void Note(const std::wstring& key, tAG_UnInstData* record) { map_.emplace(UpperAscii(key), record); }

private:
    std::unordered_map<std::wstring, tAG_UnInstData*> map_;
};

// `opened`, when given, is the key at `key` already open (saves opening it again).
void AddOrMerge(const RegLocation& key, const std::wstring& keyName, bool mergeIntoProduct,
                const std::wstring& patchCode, ProgramList& list, KeyIndex* index, const InventorySources& sources,
                HKEY opened = nullptr) {
    // Decides which entry a registration belongs to. For patch Q of product P, without merging the
    // entry is keyed by Q and marked as a patch; with merging the key is P, so Q's key only
    // becomes one more location of P.
    const bool listedAsPatch = !patchCode.empty() && !mergeIntoProduct;
    const std::wstring& lookupKey = listedAsPatch ? patchCode : keyName;
    tAG_UnInstData* record = index ? index->Find(lookupKey) : list.Find(lookupKey);
    std::shared_ptr<tAG_UnInstData> created;
    // Values are read only when the record is first created. Later registrations with the same
    // lookup key add a location and nothing else, so the order of calls decides whose values are
    // kept.
    if (!record) {
        created = std::make_shared<tAG_UnInstData>();
        record = created.get();
        record->KeyName = keyName;
        record->IsPatch = listedAsPatch;
        // Must be set before the fields are loaded, because the icon search uses the product code
        // as a folder name. For a patch entry keyName is still the product's, so KeyName and
        // ProductCode name the product, not the patch.
        record->ProductCode = ProductCodeFromPacked(keyName);
        std::optional<RegKey> fields;
        if (patchCode.empty() && FindNoCase(key.Path, L"Products") != std::wstring::npos) {
            // A product's values live in its "InstallProperties" subkey under
            // UserData; the Products keys of the other two bases hold them
            // directly, so those are read when there is no such subkey.
            fields = opened ? RegKey::Open(opened, L"InstallProperties", KEY_READ, key.View)
                            : RegKey::Open(key.Root, key.Path + L"\\InstallProperties", KEY_READ, key.View);
        }
        // Tries the InstallProperties subkey, then the handle passed in, then opens the key
        // itself. If none is available the record is still listed, with just its identifiers and
        // location.
        if (fields) LoadEntryFieldsFromKey(fields->get(), *record, true, sources);
        else if (opened) LoadEntryFieldsFromKey(opened, *record, true, sources);
        else if (auto own = RegKey::Open(key.Root, key.Path, KEY_READ, key.View))
            LoadEntryFieldsFromKey(own->get(), *record, true, sources);
        // Falls back to the braced product code, which is itself empty when the key name is not 32
        // characters long.
        if (record->DisplayName.empty()) record->DisplayName = record->ProductCode;
    }
    record->AddLocation(key.Root, key.Path, key.View);
    // A non-null pointer here marks a record made by this call. The list receives a copy of the
    // shared pointer, so the raw pointer noted in the index stays valid afterwards.
    if (created) {
        list.Add(lookupKey, created);
        if (index) index->Note(lookupKey, created.get());
    }
}

// Subkey names of a key, upper-cased, for existence tests without one open per test.
class SubkeySet {
public:
    // A parent that does not open gives an empty set, so Has answers false for every name. The
    // names are a snapshot: subkeys created later are not seen.
    SubkeySet(const RegLocation& parent) {
        if (auto key = RegKey::Open(parent.Root, parent.Path, KEY_READ, parent.View))
            for (auto& name : key->SubkeyNames()) names_.emplace(UpperAscii(name), true);
    }
    bool Has(const std::wstring& name) const { return names_.count(UpperAscii(name)) != 0; }

private:
    std::unordered_map<std::wstring, bool> names_;
};

}  // namespace

// ---------------------------------------------------------------- records and list

bool tAG_UnInstData::HasLocation(HKEY root, const std::wstring& path, RegView view) const {
    // RegRoots, RegPaths and RegViews are parallel arrays: index i in all three describes one
    // location. The stored views are already concrete, so only the argument needs converting.
    const RegView concrete = ConcreteView(view);
    for (size_t i = 0; i < RegPaths.size(); ++i)
        if (RegRoots[i] == root && RegViews[i] == concrete && EqualsNoCase(RegPaths[i], path)) return true;
    return false;
}

bool tAG_UnInstData::AddLocation(HKEY root, const std::wstring& path, RegView view) {
    if (HasLocation(root, path, view)) return false;
    // All three arrays must grow together, or HasLocation and the merge in GetInstalledPrograms
    // would pair a path with the wrong root or view.
    RegRoots.push_back(root);
    RegPaths.push_back(path);
    RegViews.push_back(ConcreteView(view));
    return true;
}

std::wstring ProgramCategory(const tAG_UnInstData& record) {
    // The update test comes first, so an update without an uninstall command is still filed under
    // "Windows Updates" and not as an invalid entry.
    if (record.IsUpdate) return L"Windows Updates";
    if (record.UninstallString.empty()) return L"Invalid Uninstall Entry";
    return L"Normally Installed";
}

// Does not look for duplicates: two entries may share a key, and lookups then return the earlier
// one.
void ProgramList::Add(std::wstring key, std::shared_ptr<tAG_UnInstData> record) {
    entries_.push_back(Entry{std::move(key), std::move(record)});
}

// An index past the end is ignored. Later entries move down by one, so a loop that deletes should
// walk from the end, as HideEntries does.
void ProgramList::Delete(size_t index) {
    if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(index));
}

int ProgramList::IndexOf(std::wstring_view key) const noexcept {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (EqualsNoCase(entries_[i].Key, key)) return static_cast<int>(i);
    return -1;
}

// Returns a borrowed pointer, or null when the key is not listed; the entry's shared pointer owns
// the record.
tAG_UnInstData* ProgramList::Find(std::wstring_view key) const noexcept {
    int i = IndexOf(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].Record.get();
}

InventorySources InventorySources::System() {
    InventorySources s;
    if (Is64BitWindows()) {
        // On 64-bit Windows the machine-wide key exists separately for 64-bit and 32-bit programs,
        // so both views are listed. CollectInstallerProducts takes its values from the first
        // source that has the product, so the 64-bit view has precedence.
        s.Uninstall.push_back({HKEY_LOCAL_MACHINE, kUninstallKeyPath, RegView::View64});
        s.Uninstall.push_back({HKEY_LOCAL_MACHINE, kUninstallKeyPath, RegView::View32});
    } else {
        s.Uninstall.push_back({HKEY_LOCAL_MACHINE, kUninstallKeyPath, RegView::Default});
    }
    s.Uninstall.push_back({HKEY_CURRENT_USER, kUninstallKeyPath, RegView::Default});
    // The view is named explicitly so that a 32-bit process on 64-bit Windows is not redirected to
    // the 32-bit half of the registry.
    const RegView installerView = Is64BitWindows() ? RegView::View64 : RegView::Default;
    s.InstallerUserData = {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData",
                           installerView};
    s.InstallerCurrentUser = {HKEY_CURRENT_USER, L"Software\\Microsoft\\Installer", RegView::Default};
    s.InstallerClasses = {HKEY_CLASSES_ROOT, L"Installer", installerView};
    return s;
}

// ---------------------------------------------------------------- reading

std::wstring ProductCodeFromPacked(std::wstring_view packed) {
    // Only the length is checked, not that the characters are hex digits. Any other length gives
    // an empty string, which callers treat as "no product code".
    if (packed.size() != 32) return {};
    std::wstring s(packed);
    auto reverse = [&s](size_t from, size_t count) { std::reverse(s.begin() + from, s.begin() + from + count); };
    // The first three groups are stored reversed and the remaining digits with each pair swapped.
    // For example 0123456789ABCDEF0123456789ABCDEF becomes {76543210-BA98-FEDC-1032-547698BADCFE}.
    reverse(0, 8);
    reverse(8, 4);
    reverse(12, 4);
    for (size_t i = 16; i < 32; i += 2) std::swap(s[i], s[i + 1]);
    return L"{" + s.substr(0, 8) + L"-" + s.substr(8, 4) + L"-" + s.substr(12, 4) + L"-" + s.substr(16, 4) + L"-" +
           s.substr(20) + L"}";
}

void LoadEntryFields(const RegLocation& where, tAG_UnInstData& record, bool overwrite,
                     const InventorySources& sources) {
    // A key that does not open leaves the record untouched, even when overwrite is set.
    if (auto key = RegKey::Open(where.Root, where.Path, KEY_READ, where.View))
        LoadEntryFieldsFromKey(key->get(), record, overwrite, sources);
}

void LoadEntryFieldsFromKey(HKEY key, tAG_UnInstData& record, bool overwrite, const InventorySources& sources) {
    const ValueTable values(key);
    auto fill = [&](std::wstring& field, const wchar_t* name) {
        // With overwrite set, a value missing from the key clears the field; without it, only
        // empty fields are filled.
        if (overwrite || field.empty()) field = values.Text(name);
    };

    // Not governed by overwrite. Without this value IsUpdate keeps its state; with it the flag is
    // set anew, so any parent other than these two, or a value that is not text, makes it false.
    if (values.Exists(L"ParentKeyName")) {
        const std::wstring parent = UpperAscii(values.Text(L"ParentKeyName"));
        record.IsUpdate = parent == L"IE7HOTFIX" || parent == L"OPERATINGSYSTEM";
    }
    if (values.Exists(L"EstimatedSize") && (overwrite || record.Size == 0)) {
        // Stored in kilobytes; Size counts bytes.
        const uint64_t kb = values.Number(L"EstimatedSize", true).value_or(0);
        // The cap keeps the product within a signed 64-bit size even for a huge QWORD. A stored
        // 2048 becomes 2097152 bytes; a value of an unsupported type counts as 0.
        record.Size = static_cast<int64_t>(std::min<uint64_t>(kb, uint64_t(INT64_MAX) / 1024) * 1024);
    }
    // Set on every load whatever overwrite says, and false when the value is missing. It has to
    // precede the icon step, which tests it.
    record.IsWindowsInstaller = values.Number(L"WindowsInstaller", false).value_or(0) != 0;

    if (overwrite || record.DisplayName.empty()) {
        // ProductName wins when a key carries both names; DisplayName is read only if it is
        // missing or empty.
        record.DisplayName = values.Text(L"ProductName");
        if (record.DisplayName.empty()) record.DisplayName = values.Text(L"DisplayName");
    }

    if (overwrite || record.IconFile.empty()) {
        std::wstring icon;
        // The Installer keeps a product's icons in a folder named by its code.
        // Without a code there is no such folder to look in (the bare Installer
        // folder would hand every entry some other product's program).
        if (record.IsWindowsInstaller && !record.ProductCode.empty())
            icon = FindInFolder(EffectiveWindowsDir(sources) + L"\\Installer\\" + record.ProductCode, L".exe", nullptr,
                                FindMatch::Extension, false);
        // The remaining sources are tried in this order, each only while nothing has been found.
        // If all are empty, the icon is left empty.
        if (icon.empty()) icon = values.Text(L"LocalPackage");
        if (icon.empty()) icon = values.Text(L"ProductIcon");
        if (icon.empty()) icon = values.Text(L"DisplayIcon");
        record.IconFile = icon;
    }

    fill(record.Publisher, L"Publisher");
    // Trimming turns a command of blanks into an empty string, so ProgramCategory's plain
    // emptiness test catches it.
    if (overwrite || record.UninstallString.empty()) record.UninstallString = Trim(values.Text(L"UninstallString"));
    fill(record.HelpLink, L"HelpLink");
    fill(record.UrlUpdateInfo, L"URLUpdateInfo");
    fill(record.UrlInfoAbout, L"URLInfoAbout");
    fill(record.HelpTelephone, L"HelpTelephone");
    fill(record.InstallDate, L"InstallDate");
    fill(record.InstallLocation, L"InstallLocation");

    if (overwrite || record.DisplayVersion.empty()) {
        record.DisplayVersion = values.Text(L"DisplayVersion");
        if (record.DisplayVersion.empty()) {
            // Builds a version from the two numbers only when both exist as DWORDs: major 3 and
            // minor 5 give "3.5.0".
            auto major = values.Number(L"VersionMajor", false);
            auto minor = values.Number(L"VersionMinor", false);
            if (major && minor) record.DisplayVersion = std::to_wstring(*major) + L"." + std::to_wstring(*minor) + L".0";
        }
    }
}

void AddOrMergeInstallerEntry(const RegLocation& key, const std::wstring& keyName, bool mergeIntoProduct,
                              const std::wstring& patchCode, ProgramList& list, const InventorySources& sources) {
    // Passes no index, so the entry is found by a linear search of the list.
    // CollectInstallerEntries, which makes many such calls, supplies an index instead.
    AddOrMerge(key, keyName, mergeIntoProduct, patchCode, list, nullptr, sources);
}

void CollectInstallerEntries(ProgramList& list, bool mergePatches, const InventorySources& sources) {
    KeyIndex index;
    // Entries already in the list are indexed first, so registrations with the same key merge into
    // them instead of being added twice.
    for (const auto& entry : list) index.Note(entry.Key, entry.Record.get());

    // The current-user and classes-root bases are consulted for every product
    // found; their Products/Features/Patches subkeys are listed once up front.
    struct OtherBase {
        const RegLocation* base;
        SubkeySet patches, products, features;
    };
    auto child = [](const RegLocation& base, const wchar_t* name) {
        return RegLocation{base.Root, base.Path + L"\\" + name, base.View};
    };
    OtherBase others[2] = {
        {&sources.InstallerCurrentUser, SubkeySet(child(sources.InstallerCurrentUser, L"Patches")),
         SubkeySet(child(sources.InstallerCurrentUser, L"Products")),
         SubkeySet(child(sources.InstallerCurrentUser, L"Features"))},
        {&sources.InstallerClasses, SubkeySet(child(sources.InstallerClasses, L"Patches")),
         SubkeySet(child(sources.InstallerClasses, L"Products")), SubkeySet(child(sources.InstallerClasses, L"Features"))},
    };

    // UserData comes first on purpose of effect: a record takes its values from the registration
    // that creates it, so for a product found in several bases the UserData values are kept and
    // the others add locations.
    const RegLocation* roots[3] = {&sources.InstallerUserData, &sources.InstallerCurrentUser, &sources.InstallerClasses};
    for (int r = 0; r < 3; ++r) {
        const RegLocation& base = *roots[r];
        // A base without a root key is skipped, here and in the inner loop over the other bases.
        if (!base.Root) continue;
        std::vector<std::wstring> parts;
        // UserData has one more level, a subkey per user, so its products lie under paths such as
        // UserData\S-1-5-18\Products. The other two bases hold Products directly, hence the single
        // empty part.
        if (r == 0) {
            if (auto userData = RegKey::Open(base.Root, base.Path, KEY_READ, base.View))
                for (auto& user : userData->SubkeyNames()) parts.push_back(L"\\" + user);
        } else {
            parts.push_back(L"");
        }
        for (const auto& part : parts) {
            const std::wstring productsPath = base.Path + part + L"\\Products";
            auto products = RegKey::Open(base.Root, productsPath, KEY_READ, base.View);
            if (!products) continue;
            for (const auto& product : products->SubkeyNames()) {
                const std::wstring productPath = productsPath + L"\\" + product;
                auto productKey = RegKey::Open(products->get(), product, KEY_READ, base.View);
                if (!productKey) continue;
                // The product goes in before its patches. When patches are merged they look up the
                // product's key, and without this entry the first patch would create the record
                // from its own values.
                AddOrMerge({base.Root, productPath, base.View}, product, mergePatches, L"", list, &index, sources,
                           productKey->get());

                std::vector<std::wstring> patches;
                if (auto patchesKey = RegKey::Open(productKey->get(), L"Patches", KEY_READ))
                    patches = patchesKey->SubkeyNames();
                // Without merging, entries are keyed by patch code alone, so a patch applied to
                // two products becomes one entry that holds both locations and keeps the first
                // product's name.
                for (const auto& patch : patches)
                    AddOrMerge({base.Root, productPath + L"\\Patches\\" + patch, base.View}, product, mergePatches,
                               patch, list, &index, sources);

                // While the current-user or classes base is being walked, this loop visits that
                // same base again; AddLocation drops the repeated locations.
                for (const auto& other : others) {
                    const RegLocation& ob = *other.base;
                    if (!ob.Root) continue;
                    for (const auto& patch : patches)
                        if (other.patches.Has(patch))
                            AddOrMerge({ob.Root, ob.Path + L"\\Patches\\" + patch, ob.View}, product, mergePatches,
                                       patch, list, &index, sources);
                    if (other.products.Has(product))
                        AddOrMerge({ob.Root, ob.Path + L"\\Products\\" + product, ob.View}, product, mergePatches, L"",
                                   list, &index, sources);
                    if (other.features.Has(product))
                        AddOrMerge({ob.Root, ob.Path + L"\\Features\\" + product, ob.View}, product, mergePatches, L"",
                                   list, &index, sources);
                }
            }
        }
    }
}

void CollectUninstallEntries(ProgramList& list, const InventorySources& sources) {
    for (const auto& source : sources.Uninstall) {
        auto uninstall = RegKey::Open(source.Root, source.Path, KEY_READ, source.View);
        if (!uninstall) continue;
        for (const auto& name : uninstall->SubkeyNames()) {
            const RegLocation entry{source.Root, JoinPath(source.Path, name), source.View};
            // A subkey that does not open is dropped from the list.
            auto subkey = RegKey::Open(uninstall->get(), name, KEY_READ, source.View);
            if (!subkey) continue;
            auto record = std::make_shared<tAG_UnInstData>();
            // The subkey name also becomes the list key, against which GetInstalledPrograms
            // matches product codes. The list is not searched first, so the same name in two
            // sources gives two entries.
            record->KeyName = name;
            LoadEntryFieldsFromKey(subkey->get(), *record, true, sources);
            if (record->DisplayName.empty()) record->DisplayName = name;
            record->AddLocation(entry.Root, entry.Path, entry.View);
            list.Add(name, std::move(record));
        }
    }
}

void GetInstalledPrograms(ProgramList& list, bool mergePatches, const InventorySources& sources) {
    // Installer registrations are gathered in a list of their own, so that the Uninstall entries
    // can be placed first and act as the base into which the others are merged.
    ProgramList installer;
    CollectInstallerEntries(installer, mergePatches, sources);
    CollectUninstallEntries(list, sources);

    KeyIndex index;
    for (const auto& entry : list) index.Note(entry.Key, entry.Record.get());
    for (size_t n = installer.Count(); n-- > 0;) {
        const auto& from = installer.Shared(n);
        // Installer keys use the packed code while Uninstall subkeys of such products are named by
        // the braced one, so the converted ProductCode is what is looked up.
        tAG_UnInstData* into = from->ProductCode.empty() ? nullptr : index.Find(from->ProductCode);
        if (!into) {
            // The record is shared, not copied, so it outlives the local installer list. As the
            // walk runs backwards, unmatched entries are appended in reverse order.
            list.Add(installer.Key(n), from);
            index.Note(installer.Key(n), from.get());
            continue;
        }
        into->IsWindowsInstaller = true;
        if (into->Size == 0) into->Size = from->Size.get();
        // Fills only empty fields, so the Uninstall entry's own values win: a Publisher present
        // there stays, while a missing HelpLink is taken from the Installer record.
        for (auto field : {&tAG_UnInstData::DisplayName, &tAG_UnInstData::IconFile, &tAG_UnInstData::Publisher,
                           &tAG_UnInstData::UninstallString, &tAG_UnInstData::HelpLink, &tAG_UnInstData::UrlUpdateInfo,
                           &tAG_UnInstData::UrlInfoAbout, &tAG_UnInstData::HelpTelephone, &tAG_UnInstData::InstallDate,
                           &tAG_UnInstData::InstallLocation, &tAG_UnInstData::DisplayVersion})
            if ((into->*field).empty()) into->*field = from.get()->*field;
        for (size_t i = 0; i < from->LocationCount(); ++i)
            into->AddLocation(from->RegRoots[i], from->RegPaths[i], from->RegViews[i]);
    }
}

void CollectInstallerProducts(ProgramList& list, bool mergePatches, const InventorySources& sources) {
    CollectInstallerEntries(list, mergePatches, sources);
    for (const auto& entry : list) {
        tAG_UnInstData& record = *entry.Record;
        // A patch record carries its product's code and would otherwise be given the product's
        // Uninstall values.
        if (record.IsPatch || record.ProductCode.empty()) continue;
        bool read = false;
        for (const auto& source : sources.Uninstall) {
            const RegLocation key{source.Root, JoinPath(source.Path, record.ProductCode), source.View};
            // Opened only to test that the key exists. Every source that has the product adds its
            // location, though only one supplies values.
            if (!RegKey::Open(key.Root, key.Path, KEY_READ, key.View)) continue;
            record.AddLocation(key.Root, key.Path, key.View);
            // The first Uninstall key that has the product supplies its values.
            if (!read) LoadEntryFields(key, record, true, sources);
            read = true;
        }
    }
}

void HideEntries(ProgramList& list, bool hideUpdates, bool hideBadItems) {
    // Walks from the end because Delete shifts later entries down: removing index 3 of 5 moves
    // entry 4 to 3, which has already been checked.
    for (size_t n = list.Count(); n-- > 0;) {
        const tAG_UnInstData& record = list.Record(n);
        const bool blank = Trim(record.UninstallString).empty();
        // An update with a blank uninstall command is not removed by hideUpdates; it counts as a
        // bad item and goes only when hideBadItems is set.
        if ((hideUpdates && !blank && record.IsUpdate) || (hideBadItems && blank)) list.Delete(n);
    }
}

}  // namespace kestrel::inventory
