#pragma once
// Shared by the console commands that act on one installed program: finding
// its records by KeyName, ProductCode or DisplayName, in a registry view.
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kestrel::console {

// view: "" any, "32" or "64" (the machine's keys in that view), "user" (the current user's).
inline bool InView(const inventory::tAG_UnInstData& r, const std::string& view) {
    if (view.empty()) return true;
    if (r.LocationCount() == 0) return false;
    if (view == "user") return r.RegRoots[0] == HKEY_CURRENT_USER;
    if (r.RegRoots[0] != HKEY_LOCAL_MACHINE) return false;
    return (view == "32") == (r.RegViews[0] == RegView::View32);
}

// The records named by KeyName, ProductCode or DisplayName (ignoring case).
inline std::vector<std::shared_ptr<inventory::tAG_UnInstData>> FindPrograms(const inventory::ProgramList& list,
                                                                            const std::wstring& name,
                                                                            const std::string& view) {
    std::vector<std::shared_ptr<inventory::tAG_UnInstData>> found;
    for (const auto& e : list) {
        const inventory::tAG_UnInstData& r = *e.Record;
        if (!InView(r, view)) continue;
        if (EqualsNoCase(r.KeyName, name) || (!r.ProductCode.empty() && EqualsNoCase(r.ProductCode, name)) ||
            EqualsNoCase(r.DisplayName, name))
            found.push_back(e.Record);
    }
    return found;
}

}  // namespace kestrel::console
