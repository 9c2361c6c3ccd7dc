#pragma once
// Opens exactly the object a path names, never what a link points at: the
// check every destructive step of the forcible remover makes before it
// deletes or overwrites anything.
#include <windows.h>

#include <string>

#include "platform/handle.h"

namespace kestrel::force_detail {

struct ExactObject {
    UniqueFile handle;       // valid when opened and safe to act on
    DWORD attributes = 0;    // of the opened object
    bool link = false;       // the path is a link (junction, symbolic link)
    bool linkShownAsItself = false;   // the handle is the link itself (removing it leaves its target)
    DWORD error = 0;         // why it did not open
};

// Opens path with access (plus the attribute rights the checks need),
// sharing as given, without following a final link. A link the system shows
// as a reparse point is opened as itself; a path whose opened object lies
// elsewhere (a link the system resolves silently) gives no handle and
// link = true. knownAttributes (from a folder listing) spares a query when
// they show no reparse point.
ExactObject OpenExact(const std::wstring& path, DWORD access, DWORD share, DWORD flags = 0,
                      DWORD knownAttributes = INVALID_FILE_ATTRIBUTES);

// The resolved path of an open handle without the "\\?\" prefix; empty on failure.
std::wstring FinalPathOf(HANDLE handle);

bool IsNotFoundError(DWORD error);

}  // namespace kestrel::force_detail
