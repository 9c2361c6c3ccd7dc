#pragma once
// Shell links for the scan tests, saved through the shell's own link object
// (COM must be on in the calling thread).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "platform/files.h"

namespace kestrel::test {

inline bool MakeShortcut(const std::wstring& lnk, const std::wstring& target) {
    CreateFolderTree(ExtractFileDir(lnk));
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
              SUCCEEDED(file->Save(lnk.c_str(), TRUE));
    if (file) file->Release();
    link->Release();
    return ok && FileExists(lnk);
}

}  // namespace kestrel::test
