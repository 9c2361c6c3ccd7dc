#pragma once
// A program folder to move, a byte-level picture of a tree, and a stand-in for
// the three link calls (Wine cannot make junctions): the stand-in puts an empty
// folder at the link path, as the real call does, and remembers the target.
#include <windows.h>

#include <map>
#include <string>

#include "mover/junction.h"
#include "mover/tree.h"
#include "platform/files.h"
#include "platform/text.h"
#include "core/path_policy.h"

namespace kestrel::test {

class SeamLinks final : public mover::LinkOps {
public:
    int created = 0;
    int removed = 0;

    Win32Result CreateJunction(const std::wstring& target, const std::wstring& link) override {
        if (!mover::IsPlainFolder(target)) return {ERROR_PATH_NOT_FOUND};
        if (!::CreateDirectoryW(mover::LongPath(link).c_str(), nullptr)) return Win32Result::last();
        links_[Key(link)] = target;
        ++created;
        return {};
    }
    std::optional<std::wstring> ReadJunction(const std::wstring& link, DWORD* error = nullptr) override {
        auto it = links_.find(Key(link));
        if (it == links_.end() || !mover::PathPresent(link)) {
            if (error) *error = ERROR_NOT_A_REPARSE_POINT;
            return std::nullopt;
        }
        return it->second;
    }
    Win32Result RemoveJunction(const std::wstring& link) override {
        auto it = links_.find(Key(link));
        if (it == links_.end()) return {ERROR_NOT_A_REPARSE_POINT};
        if (!::RemoveDirectoryW(mover::LongPath(link).c_str())) return Win32Result::last();
        links_.erase(it);
        ++removed;
        return {};
    }

private:
    static std::wstring Key(const std::wstring& p) { return UpperAscii(CanonicalPath(p)); }
    std::map<std::wstring, std::wstring> links_;
};

// Relative path -> bytes ("<folder>" for a folder); "<unlisted>" alone when the
// tree cannot be listed.
inline std::map<std::wstring, std::string> Snapshot(const std::wstring& root) {
    std::map<std::wstring, std::string> out;
    const mover::TreeListing t = mover::ListTree(root);
    if (!t.listed) return {{L"", "<unlisted>"}};
    for (const auto& f : t.folders) out[f] = "<folder>";
    for (const auto& l : t.links) out[l] = "<link>";
    for (const auto& f : t.files) {
        auto bytes = ReadFileBytes(mover::LongPath(root + L"\\" + f.relative));
        out[f.relative] = bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
    }
    return out;
}

inline bool PutFile(const std::wstring& path, const std::string& bytes) {
    mover::MakeFolders(ExtractFileDir(path));
    return WriteFileBytes(mover::LongPath(path), bytes.data(), bytes.size());
}

// A small program: nested folders, an empty one, a read-only file, a hidden
// one, a non-ASCII name and one file deeper than MAX_PATH.
inline void BuildProgram(const std::wstring& root, const std::string& flavour = "") {
    PutFile(root + L"\\editor.exe", "MZ editor " + flavour + std::string(5000, 'x'));
    PutFile(root + L"\\lang\\de.txt", "Datei");
    PutFile(root + L"\\lang\\\u00e9t\u00e9.txt", "\xc3\xa9t\xc3\xa9");
    PutFile(root + L"\\readonly.dat", std::string(70000, '\x5a'));
    ::SetFileAttributesW(mover::LongPath(root + L"\\readonly.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    PutFile(root + L"\\hidden.ini", "[x]");
    ::SetFileAttributesW(mover::LongPath(root + L"\\hidden.ini").c_str(), FILE_ATTRIBUTE_HIDDEN);
    mover::MakeFolders(root + L"\\empty");
    std::wstring deep = root;
    for (int i = 0; i < 6; ++i) deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
    PutFile(deep + L"\\deep.bin", std::string(1234, '\x01'));
}

}  // namespace kestrel::test
