// The leftover scan's advanced level: the data folders and software keys named
// after the program or its publisher, each rated "Sure" or "Likely", and never
// one that another installed program owns, runs from or shares.
#include <shlobj.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/leftover.h"

namespace kestrel {

namespace {

// Splits on spaces and tabs. A run of them yields no empty tokens, so callers may look at the last
// token without checking for blanks; blank text gives an empty list.
std::vector<std::wstring> Tokens(const std::wstring& text) {
    std::vector<std::wstring> out;
    std::wstring current;
    for (wchar_t c : text) {
        if (c == L' ' || c == L'\t') {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next token
            // is built in it.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// count must not exceed tokens.size(). Passing one less than the size drops the last word. The
// words come back with one space between them, whatever spacing the text had.
std::wstring Join(const std::vector<std::wstring>& tokens, size_t count) {
    std::wstring out;
    for (size_t i = 0; i < count; ++i) out += (i ? L" " : L"") + tokens[i];
    return out;
}

// "2", "2.1.0", "v3.2", "1.0b", "x64", "64-bit", "Win32"...
bool IsVersionOrBitness(std::wstring t) {
    while (!t.empty() && (t.back() == L',' || t.back() == L'-')) t.pop_back();
    // A token made up of commas and hyphens alone counts as version text, so a dash left dangling
    // before a version is dropped with it.
    if (t.empty()) return true;
    // "bit" stands alone in the list because Tokens splits "64 bit" in two; NameWithoutVersion
    // then drops "bit" in one round and "64" in the next.
    static const wchar_t* const kBitness[] = {L"x64",   L"x86",   L"x32",    L"x86_64", L"amd64", L"i386",
                                              L"64-bit", L"32-bit", L"64bit", L"32bit",  L"win64", L"win32",
                                              L"bit",   L"64",    L"32"};
    for (const wchar_t* b : kBitness)
        if (EqualsNoCase(t, b)) return true;
    // Skips one leading "v". A digit must follow, so a bare "v" or a word such as "vision" is not
    // taken for a version.
    size_t i = (t[0] == L'v' || t[0] == L'V') ? 1 : 0;
    if (i >= t.size() || !iswdigit(t[i])) return false;
    bool dot = false;
    // A letter is tolerated only after a dot and in one of the last two places. In "1.0b" it
    // stands at index 3 of 4, and 3 + 2 >= 4 passes; in "1.0beta" 3 + 2 >= 7 fails. "7zip" fails
    // for want of a dot.
    for (; i < t.size(); ++i) {
        if (t[i] == L'.') dot = true;
        else if (!iswdigit(t[i])) return dot && i + 2 >= t.size();   // "1.0b", "2.1a1" at most
    }
    // Digits alone are enough, so a year such as "2019" is dropped from a name as well.
    return true;
}

// A name already upper-cased, as the listed sets keep them.
bool SameName(const std::wstring& a, const std::wstring& b) { return EqualsNoCase(a, b); }

// The last folder name of a path: "C:\Foo\" gives "Foo". Trimming stops at three characters so
// that "C:\" keeps its form and is recognised below as a drive.
std::wstring Leaf(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    // A drive root or an empty path has no folder name. The empty result is turned down later by
    // the add step of BuildAdvancedNames.
    return path.size() <= 3 ? std::wstring() : ExtractFileName(path);
}

// The name plus a suffix: "Foo Pro", "Foo-2", "Foo_cache", "Foo.old".
bool LooseMatch(const std::wstring& candidate, const std::wstring& name) {
    // Asks for at least two characters beyond the name, a separator and something after it, so
    // "Foo-" does not match "Foo". The length test also keeps the index below in range.
    if (candidate.size() <= name.size() + 1 || !StartsWithNoCase(candidate, name)) return false;
    const wchar_t c = candidate[name.size()];
    return c == L' ' || c == L'-' || c == L'_' || c == L'.';
}

}  // namespace

std::wstring NameWithoutVersion(const std::wstring& displayName) {
    std::wstring s = Trim(displayName);
    for (bool changed = true; changed && !s.empty();) {
        changed = false;
        // "(x64)", "(64-bit)", "(2.1)", "[32 bit]"
        if (s.back() == L')' || s.back() == L']') {
            const wchar_t open = s.back() == L')' ? L'(' : L'[';
            const size_t at = s.rfind(open);
            // A bracket at position 0 is left alone, since cutting there would leave no name at
            // all.
            if (at != std::wstring::npos && at > 0) {
                // Takes the text between the brackets: in "Foo (x64)" the size is 9 and the
                // bracket is at 4, so 3 characters from index 5 are read. Empty brackets pass the
                // test below too, because all_of is true for an empty range.
                const auto inner = Tokens(s.substr(at + 1, s.size() - at - 2));
                if (std::all_of(inner.begin(), inner.end(), IsVersionOrBitness)) {
                    s = Trim(s.substr(0, at));
                    changed = true;
                    continue;
                }
            }
        }
        auto tokens = Tokens(s);
        // A single remaining word is kept even if it looks like a version, so a program called
        // "2048" keeps its name.
        if (tokens.size() > 1 && IsVersionOrBitness(tokens.back())) {
            s = Join(tokens, tokens.size() - 1);
            changed = true;
        }
        // Clears what stood between name and version: "Foo - 2.1" is "Foo -" by now and ends as
        // "Foo".
        while (!s.empty() && (s.back() == L'-' || s.back() == L',' || s.back() == L' ')) {
            s.pop_back();
            changed = true;
        }
    }
    return s;
}

// Drops company forms from the end word by word, so that the rest can match a vendor's folder or
// key. "Foo & Co. KG" loses "KG", then "Co." and the "&" before it, and gives "Foo".
std::wstring PublisherWithoutSuffix(const std::wstring& publisher) {
    static const wchar_t* const kSuffixes[] = {L"inc",  L"incorporated", L"ltd",  L"limited", L"llc", L"gmbh",
                                               L"corp", L"corporation",  L"co",   L"company", L"ag",  L"sa",
                                               L"s.a",  L"bv",           L"b.v",  L"srl",     L"s.r.l", L"oy",
                                               L"ab",   L"plc",          L"pty",  L"sarl",    L"kg",  L"lp",
                                               L"llp",  L"s.p.a",        L"spa",  L"kft",     L"sp. z o.o"};
    auto tokens = Tokens(Trim(publisher));
    // The last remaining word is never tested as a suffix, so a publisher called just "Company" is
    // not reduced to nothing here.
    for (bool changed = true; changed && tokens.size() > 1;) {
        changed = false;
        // A copy is trimmed for the comparison, which lets "Inc." match "inc" and "S.A." match
        // "s.a". The token itself keeps its dots if no suffix matches.
        std::wstring last = tokens.back();
        while (!last.empty() && (last.back() == L'.' || last.back() == L',')) last.pop_back();
        for (const wchar_t* suffix : kSuffixes) {
            if (!EqualsNoCase(last, suffix)) continue;
            tokens.pop_back();
            changed = true;
            break;
        }
        if (changed) {
            // The list held at least two words before the pop, so back() is valid here. A lone "&"
            // or "," becomes empty and is removed as a word.
            std::wstring& end = tokens.back();
            while (!end.empty() && (end.back() == L',' || end.back() == L'&')) end.pop_back();
            if (end.empty()) tokens.pop_back();
        }
    }
    std::wstring s = Join(tokens, tokens.size());
    while (!s.empty() && (s.back() == L',' || s.back() == L'.')) s.pop_back();
    return s;
}

// Guards against names too common to identify one program. A match by such a name would list
// folders that belong to Windows or to many programs, so neither AdvancedNames nor
// AdvancedPublisher takes one.
bool IsGenericName(const std::wstring& name) {
    static const wchar_t* const kGeneric[] = {
        L"Common",      L"Common Files", L"Shared",    L"Data",     L"Temp",      L"Tmp",       L"Cache",
        L"Caches",      L"Update",       L"Updater",   L"Updates",  L"Microsoft", L"Windows",   L"Program",
        L"Programs",    L"Program Files", L"Application", L"Applications", L"Apps", L"Settings", L"Config",
        L"Configuration", L"Logs",       L"Users",     L"User",     L"Default",   L"Install",   L"Installer",
        L"Setup",       L"Uninstall",    L"Local",     L"Roaming",  L"LocalLow",  L"Packages",  L"Software",
        L"Classes",     L"Tools",        L"Backup",    L"Backups",  L"Downloads", L"Documents", L"Plugins",
        L"Plug-ins",    L"CrashDumps",   L"Crash Reports", L"Fonts", L"Help",     L"System",    L"Resources",
        L"Components",  L"Runtime",      L"Library",   L"Libraries", L"Wine",     L"Policies",  L"Clients",
        L"ODBC",        L"VirtualStore", L"WOW6432Node", L"Games",  L"Google",    L"Mozilla",   L"Apple",
        L"Adobe",       L"Intel",        L"NVIDIA",    L"Oracle",   L"Java",      L"Python",    L"Unknown",
        L"Publisher",   L"Company",      L"Vendor",    L"Application Data", L"Desktop", L"Profiles"};
    const std::wstring t = Trim(name);
    // Three characters or fewer are too weak a clue, and the empty name falls under this too. A
    // program with a three-letter name is therefore not searched for by that name.
    if (t.size() <= 3) return true;
    for (const wchar_t* g : kGeneric)
        if (EqualsNoCase(t, g)) return true;
    return IsSharedSoftwareKeyName(t);
}

// Gives the path under which the 32-bit view of a key is stored, or an empty string if there is
// none to add. HKLM "SOFTWARE\Foo" becomes "SOFTWARE\WOW6432Node\Foo". A path that already names
// that node gives empty, so it is not inserted twice.
std::wstring Wow32Path(HKEY root, const std::wstring& path) {
    if (path.empty() || FindNoCase(path, L"WOW6432Node") != std::wstring::npos) return {};
    if (root == HKEY_LOCAL_MACHINE) {
        static const std::wstring software = L"SOFTWARE";
        if (EqualsNoCase(path, software)) return path + L"\\WOW6432Node";
        if (StartsWithNoCase(path, software + L"\\"))
            return path.substr(0, software.size()) + L"\\WOW6432Node" + path.substr(software.size());
        return {};
    }
    // For the user only the Classes branch is split by view. The rest of HKCU\Software is shared
    // by 32-bit and 64-bit programs and gets no second path.
    if (root == HKEY_CURRENT_USER) {
        static const std::wstring classes = L"Software\\Classes";
        if (EqualsNoCase(path, classes)) return path + L"\\Wow6432Node";
        if (StartsWithNoCase(path, classes + L"\\"))
            return path.substr(0, classes.size()) + L"\\Wow6432Node" + path.substr(classes.size());
    }
    return {};
}

LeftoverSeed LeftoverSeed::FromRecord(const inventory::tAG_UnInstData& record) {
    LeftoverSeed seed;
    seed.DisplayName = record.DisplayName;
    seed.InstallLocation = record.InstallLocation;
    seed.Publisher = record.Publisher;
    seed.KeyName = record.KeyName;
    // DisplayIcon is "file,index" or just the file.
    std::wstring icon = Trim(record.IconFile);
    // For a quoted path the text between the quotes is taken, which also drops an index after the
    // closing quote. If that quote is absent, the rest of the string is used.
    if (!icon.empty() && icon.front() == L'"') {
        const size_t close = icon.find(L'"', 1);
        icon = icon.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    if (const size_t comma = icon.rfind(L','); comma != std::wstring::npos && comma > 2) icon.resize(comma);
    // Only an .exe is taken as the main program. With an .ico or .dll icon MainProgram stays
    // unset, and BuildAdvancedNames skips reading version information.
    if (EndsWithNoCase(Trim(icon), L".exe")) seed.MainProgram = Trim(icon);
    return seed;
}

// What the other installed programs say: their names, and the folders they are
// installed in or run from.
struct TAIScanTask::OtherPrograms {
    std::vector<std::wstring> names;     // display names, with and without version
    std::vector<std::wstring> folders;   // canonical

    bool HasName(const std::wstring& name) const {
        return std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return SameName(n, name); });
    }
    // The folder holds, is, or lies in one of theirs.
    bool Owns(const std::wstring& canonical) const {
        // Both directions matter. If another program lives in "Foo\Bar", removing "Foo" would take
        // it along, and removing "Foo\Bar\Data" would take a part of it.
        return std::any_of(folders.begin(), folders.end(), [&](const std::wstring& f) {
            return CanonicalWithin(canonical, f) || CanonicalWithin(f, canonical);
        });
    }
};

// Collects the names that ScanAdvanced compares folders and keys with, from the uninstall record,
// the install folder, the main program's version information and the picked targets. Both results
// are cleared first, so nothing carries over from an earlier run.
void TAIScanTask::BuildAdvancedNames() {
    AdvancedNames.clear();
    AdvancedPublisher.clear();
    auto add = [this](const std::wstring& raw) {
        const std::wstring name = Trim(raw);
        // Characters that Windows forbids in file names rule a name out, since no folder could
        // carry it.
        if (name.empty() || IsGenericName(name) || name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) return;
        if (std::none_of(AdvancedNames.begin(), AdvancedNames.end(), [&](const std::wstring& n) { return SameName(n, name); }))
            AdvancedNames.push_back(name);
    };
    add(NameWithoutVersion(Seed.DisplayName));
    add(Leaf(Seed.InstallLocation));
    // Declared outside the condition because CompanyName is needed again below. It stays empty
    // when there is no main program to read.
    VersionInfo info;
    if (!Seed.MainProgram.empty() && ReadVersionInfo(Seed.MainProgram, L"", info)) add(NameWithoutVersion(info.ProductName));
    add(ProgramName);
    // The program's folder, also when a file of it was picked.
    for (const std::wstring& location : TargetLocations)
        if (!FileExists(location)) add(Leaf(location));
    std::wstring publisher = PublisherWithoutSuffix(Seed.Publisher);
    // The publisher in the uninstall record wins; the program file's company name is used only
    // when the record yields nothing.
    if (publisher.empty() && !info.CompanyName.empty()) publisher = PublisherWithoutSuffix(info.CompanyName);
    // An empty publisher counts as generic, so AdvancedPublisher then stays empty and the vendor
    // steps of ScanAdvanced are skipped.
    if (!IsGenericName(publisher) && publisher.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos)
        AdvancedPublisher = publisher;
}

void TAIScanTask::AddDataFolder(const std::wstring& folder, const std::wstring& kind, const wchar_t* confidence,
                                bool onlyIfEmpty, const OtherPrograms& others) {
    const std::wstring canonical = CanonicalPath(folder);
    // Last gate for each folder found by name: one that cannot be resolved, that the policy
    // protects or that overlaps another program is dropped silently. ScanAdvanced notices this
    // because no item was added.
    if (canonical.empty() || !policy_.MayRemove(canonical) || NeverTarget(canonical) || others.Owns(canonical)) return;
    std::vector<FolderEntry> contents;
    if (!onlyIfEmpty) EnumerateFolder(folder, contents, EnumerateMode::All, true, nullptr);
    // A folder of the picked program itself was listed by the first phases.
    tAG_RegData* item = AddFileItem(folder, kind, onlyIfEmpty ? 0 : contents.size());
    // Without a new item the contents are not added either, and an item listed earlier keeps its
    // own rating.
    if (!item) return;
    item->SetConfidence(confidence);
    item->OnlyIfEmpty = onlyIfEmpty;
    // The contents become items of their own, so each can be unchecked separately. KeepOnlyChecked
    // then keeps the folder from going whole.
    for (const FolderEntry& e : contents) {
        if (tAG_RegData* child = AddFileItem(e.path, L"Accessorial Document", e.number)) child->SetConfidence(confidence);
    }
}

// Runs in a fixed order: own names, then what other programs claim, then folders, then keys. The
// rating needs the first two complete before the first folder is looked at.
void TAIScanTask::ScanAdvanced() {
    BuildAdvancedNames();
    if (AdvancedNames.empty() && AdvancedPublisher.empty()) return;
    if (ScanInterActRouter(L"Start scanning program data and settings...", false)) return;

    // The other installed programs: the record of this one (by key name, or the
    // uninstall entry the preparation found) is not among them.
    OtherPrograms others;
    {
        // The list lives only in this block; the names and paths needed later are copied into
        // others.
        inventory::ProgramList list;
        inventory::BuildProgramList(list, places_.Inventory);
        for (const auto& entry : list) {
            const inventory::tAG_UnInstData& r = *entry.Record;
            // The tests for an empty seed keep a program without a key name or display name from
            // being matched with records that lack one too.
            if (!Seed.KeyName.empty() && EqualsNoCase(r.KeyName, Seed.KeyName)) continue;
            if (!Seed.DisplayName.empty() && EqualsNoCase(r.DisplayName, Seed.DisplayName)) continue;
            if (!r.DisplayName.empty()) {
                // Both forms are kept so that a folder is recognised with or without its version:
                // "Foo Studio 3" also claims "Foo Studio".
                others.names.push_back(Trim(r.DisplayName));
                others.names.push_back(NameWithoutVersion(r.DisplayName));
            }
            std::vector<std::wstring> places;
            if (!Trim(r.InstallLocation).empty()) places.push_back(r.InstallLocation);
            // Many records leave the install location blank. The folders of the uninstaller and of
            // the icon file then still show where the program lives.
            for (std::wstring command : {r.UninstallString, r.IconFile}) {
                const CommandPath found = FindCommandPath(command, false);
                const std::wstring file = found.Path(command);
                if (!file.empty()) places.push_back(ExtractFileDir(file));
            }
            for (const std::wstring& p : places) {
                // A drive root kept here would make Owns true for every folder on that drive, and
                // the scan would find nothing there.
                const std::wstring c = CanonicalPath(Trim(p));
                // Windows' own folders (msiexec.exe) and whole drives run every program.
                if (c.size() <= 3 || policy_.InWindowsTree(c) || policy_.IsOrHolds(c)) continue;
                others.folders.push_back(c);
            }
        }
    }

    // How a folder or key name relates to the program: exact, loose, or none.
    auto rate = [&](const std::wstring& name) -> const wchar_t* {
        // An exact match is tested first. If another program has the same name it is still
        // offered, but only as "Likely"; the folder check in AddDataFolder can still refuse it.
        for (const std::wstring& n : AdvancedNames)
            if (SameName(name, n)) return others.HasName(name) ? kConfidenceLikely : kConfidenceSure;
        // Must come before the loose match. With "Foo" as ours and "Foo Pro" installed too, the
        // folder "Foo Pro 2" would otherwise pass as a variant of "Foo"; without its version it is
        // the other program's name.
        if (others.HasName(name) || others.HasName(NameWithoutVersion(name))) return nullptr;
        for (const std::wstring& n : AdvancedNames)
            if (LooseMatch(name, n)) return kConfidenceLikely;
        return nullptr;
    };

    // 1. Folders: <root>\<Name> and <root>\<Publisher>\<Name>.
    const std::wstring local = Folder(CSIDL_LOCAL_APPDATA);
    const std::pair<std::wstring, const wchar_t*> roots[] = {
        {Folder(CSIDL_APPDATA), L"Folder (Application Data)"},
        {local, L"Folder (Local Application Data)"},
        {local.empty() ? std::wstring() : ExtractFileDir(local) + L"\\LocalLow", L"Folder (Local Application Data)"},
        {Folder(CSIDL_COMMON_APPDATA), L"Folder (Program Data)"},
        {Folder(CSIDL_PROGRAM_FILES), L"Folder (Program Files)"},
        {Folder(CSIDL_PROGRAM_FILESX86), L"Folder (Program Files)"},
        {Folder(CSIDL_PROGRAM_FILES_COMMON), L"Folder (Common Files)"},
        {Folder(CSIDL_PROGRAM_FILES_COMMONX86), L"Folder (Common Files)"},
    };
    // Two of the roots can be the same folder: for a 32-bit process on 64-bit Windows both Program
    // Files entries are the x86 one. Each is walked once.
    std::vector<std::wstring> seen;
    for (const auto& [root, kind] : roots) {
        // Skips a folder the system did not supply, and a drive root, whose top-level folders are
        // not program data.
        if (root.empty() || root.size() <= 3) continue;
        const std::wstring canonicalRoot = CanonicalPath(root);
        if (std::any_of(seen.begin(), seen.end(), [&](const std::wstring& s) { return CanonicalEquals(s, canonicalRoot); }))
            continue;
        seen.push_back(canonicalRoot);
        std::vector<FolderEntry> children;
        EnumerateFolder(root, children, EnumerateMode::FoldersOnly, false, nullptr);
        for (const FolderEntry& child : children) {
            HostTick();
            const std::wstring name = ExtractFileName(child.path);
            if (const wchar_t* confidence = rate(name)) {
                AddDataFolder(child.path, kind, confidence, false, others);
                continue;
            }
            if (AdvancedPublisher.empty() || !SameName(name, AdvancedPublisher)) continue;
            // A vendor's folder: its programs' folders inside are looked at; the
            // vendor's folder itself goes only when nothing but ours is in it.
            std::vector<FolderEntry> inside;
            EnumerateFolder(child.path, inside, EnumerateMode::All, false, nullptr);
            // Starts false for an empty vendor folder: with nothing of ours in it, there is no
            // sign that it belongs to this program.
            bool onlyOurs = !inside.empty();
            for (const FolderEntry& e : inside) {
                // A plain file gets no rating, so one loose file in the vendor's folder is enough
                // to keep that folder off the list.
                const wchar_t* confidence = DirectoryExists(e.path) ? rate(ExtractFileName(e.path)) : nullptr;
                const size_t before = FileItems.size();
                if (confidence) AddDataFolder(e.path, kind, confidence, false, others);
                // A rating alone is not enough, as AddDataFolder may have refused the folder. It
                // counts if the list grew, or if an earlier phase had already listed the path.
                const bool listed = confidence && (FileItems.size() > before || listedFiles_.count(UpperAscii(e.path)));
                onlyOurs = onlyOurs && listed;
            }
            // Comes after the folders inside, and as removable only if empty, so its contents are
            // not listed a second time.
            if (onlyOurs) AddDataFolder(child.path, kind, kConfidenceLikely, true, others);
        }
    }

    // 2. Keys: <Name> and <Publisher>\<Name> under the user's and the machine's
    // software keys (both views) and the per-user copy of the machine's.
    struct KeyArea {
        HKEY root;
        std::wstring path;
        RegView view;
    };
    const LeftoverPlaces& p = places_;
    std::vector<KeyArea> areas = {{HKEY_CURRENT_USER, p.UserSoftwareKey, RegView::Default},
                                  {HKEY_LOCAL_MACHINE, p.SoftwareKey, RegView::Default},
                                  {HKEY_CURRENT_USER, p.VirtualStoreKey, RegView::Default}};
    // The 32-bit branches are reached by their stored paths. The user's own software key has no
    // second entry because both views share it.
    if (p.BothViews) {
        areas.push_back({HKEY_LOCAL_MACHINE, Wow32Path(HKEY_LOCAL_MACHINE, p.SoftwareKey), RegView::View32});
        areas.push_back({HKEY_CURRENT_USER, p.VirtualStoreKey.empty() ? std::wstring() : p.VirtualStoreKey + L"\\WOW6432Node",
                         RegView::View32});
    }
    auto addKey = [&](const KeyArea& a, const std::wstring& path, const wchar_t* confidence, bool onlyIfEmpty) {
        // The count shows whether an item was really added. Without the check, back() could be an
        // older item, and its rating would be overwritten.
        const size_t before = RegistryItems.size();
        AddRegistryItem(L"Software Entry", a.root, path, L"", true, L"", a.view);
        if (RegistryItems.size() == before) return false;
        RegistryItems.back()->SetConfidence(confidence);
        RegistryItems.back()->OnlyIfEmpty = onlyIfEmpty;
        return true;
    };
    // Looks a key up in the form root name, backslash, upper-cased path. This also finds keys
    // listed by earlier phases, for which addKey reports nothing new.
    auto listedKey = [&](HKEY root, const std::wstring& path) {
        return listedEntries_.count(RootKeyName(root) + L"\\" + UpperAscii(path)) > 0;
    };
    for (const KeyArea& a : areas) {
        // An empty path marks an area that does not exist here, such as a key for which Wow32Path
        // had no 32-bit counterpart.
        if (a.path.empty()) continue;
        auto base = RegKey::Open(a.root, a.path, KEY_READ);
        if (!base) continue;
        for (const std::wstring& name : base->SubkeyNames()) {
            HostTick();
            // Shared key names are skipped before rating, so even an exact match with the
            // program's name does not list them.
            if (IsSharedSoftwareKeyName(name)) continue;
            const std::wstring path = a.path + L"\\" + name;
            if (const wchar_t* confidence = rate(name)) {
                addKey(a, path, confidence, false);
                continue;
            }
            if (AdvancedPublisher.empty() || !SameName(name, AdvancedPublisher)) continue;
            auto vendor = RegKey::Open(a.root, path, KEY_READ);
            if (!vendor) continue;
            const auto subkeys = vendor->SubkeyNames();
            // Values directly in the vendor's key may serve its other programs, so a single one
            // keeps the key off the list, as does having no subkeys.
            bool onlyOurs = !subkeys.empty() && vendor->ValueNames().empty();
            for (const std::wstring& sub : subkeys) {
                const wchar_t* confidence = rate(sub);
                if (confidence) addKey(a, path + L"\\" + sub, confidence, false);
                onlyOurs = onlyOurs && confidence && listedKey(a.root, path + L"\\" + sub);
            }
            if (onlyOurs) addKey(a, path, kConfidenceLikely, true);
        }
    }
}

// Reduces both lists to the checked items. What was left unchecked must first mark the folders and
// keys around it, so the deletion comes last: both passes above it read the unchecked items.
void TAIScanTask::KeepOnlyChecked() {
    // A chosen folder that holds something left unchecked may not go whole:
    // it goes only if nothing is left in it at the end.
    std::vector<std::wstring> unchecked;
    for (const tAG_RegData* item : FileItems)
        if (!item->Checked) unchecked.push_back(CanonicalPath(item->Paths.front()));
    if (!unchecked.empty()) {
        for (tAG_RegData* item : FileItems) {
            if (!item->Checked || item->OnlyIfEmpty) continue;
            const std::wstring folder = CanonicalPath(item->Paths.front());
            // With "Foo" checked and "Foo\notes.txt" unchecked, "Foo" is marked to go only if
            // empty. The length test leaves out an entry for the same folder.
            item->OnlyIfEmpty = std::any_of(unchecked.begin(), unchecked.end(), [&](const std::wstring& u) {
                return u.size() > folder.size() && CanonicalWithin(folder, u);
            });
        }
    }
    // So does a chosen key that holds a key or value left unchecked.
    std::vector<std::wstring> uncheckedKeys;
    for (const tAG_RegData* item : RegistryItems)
        if (!item->Checked)
            for (size_t i = 0; i < item->EntryCount(); ++i)
                uncheckedKeys.push_back(RootKeyName(item->Roots[i]) + L"\\" + UpperAscii(item->Paths[i]));
    if (!uncheckedKeys.empty()) {
        for (tAG_RegData* item : RegistryItems) {
            // Only an item that stands for exactly one key can be marked this way; items that are
            // values or have several entries stay as they are.
            if (!item->Checked || item->OnlyIfEmpty || item->EntryCount() != 1 || !item->IsKey[0]) continue;
            const std::wstring key = RootKeyName(item->Roots[0]) + L"\\" + UpperAscii(item->Paths[0]);
            // An equal path covers an unchecked value in the key itself. For subkeys the backslash
            // after the prefix is required, so "FOOBAR" does not count as lying inside "FOO".
            item->OnlyIfEmpty = std::any_of(uncheckedKeys.begin(), uncheckedKeys.end(), [&](const std::wstring& u) {
                return u == key || (u.size() > key.size() && u.compare(0, key.size(), key) == 0 && u[key.size()] == L'\\');
            });
        }
    }
    for (auto* list : {&FileItems, &RegistryItems}) {
        auto& items = *list;
        for (tAG_RegData*& item : items) {
            if (item->Checked) continue;
            // Only files count towards the found size. Size is read as an unsigned 32-bit number,
            // so one with its top bit set is still subtracted as a positive amount.
            if (list == &FileItems) FoundSize -= static_cast<int64_t>(static_cast<uint32_t>(item->Size));
            // The lists own their items, so pointers to an unchecked item are invalid from here
            // on.
            delete item;
            item = nullptr;
        }
        // The nulls set in the loop are removed in one sweep, which keeps the remaining items in
        // their order.
        items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    }
}

}  // namespace kestrel
