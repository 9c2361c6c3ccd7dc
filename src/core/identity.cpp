/*
 * Holds the compiled-in product rows and the one active identity. SelectProduct copies a matching
 * row into a function-local static, and ActiveIdentity hands out a reference to that same object,
 * so selection has to come before its fields are read.
 */
#include "core/identity.h"

#include <kestrel/build_config.h>

#include "platform/text.h"

namespace kestrel {

namespace {

tAG_ProductData KestrelRow() {
    tAG_ProductData row;
    // SelectProduct matches on this field, so it must stay equal to kMainProductName or the main
    // program's selection fails.
    row.ProductName = L"KestrelUninstaller";
    row.ProductTitle = L"KestrelUninstaller";
    row.Version = L"2.0.0.1";
    row.ShortVersion = L"2.0";
    row.Company = KESTREL_SITE_DOMAIN;
    row.ExeName = L"KestrelUninst.exe";
    row.Description = L"Removes any programs unwanted completely!";
    row.SiteDomain = KESTREL_SITE_DOMAIN;
    row.HomeUrl = KESTREL_SITE_URL;
    row.SiteUrl = KESTREL_SITE_URL;
    row.UpdateInfoUrl = std::wstring(KESTREL_SITE_URL) + L"/UpdateInfo.html";
    row.DownloadUrl = std::wstring(KESTREL_SITE_URL) + L"/download";
    row.HelpUrl = std::wstring(KESTREL_SITE_URL) + L"/help.php";
    row.ContactUrl = KESTREL_SITE_URL;
    row.SupportMail = KESTREL_SUPPORT_MAIL;
    row.FeedbackMail = KESTREL_SUPPORT_MAIL;
    row.AboutMail = KESTREL_SUPPORT_MAIL;
    row.RegistryKey = L"HKEY_CURRENT_USER\\Software\\KestrelUninstaller";
    return row;
}

// Created empty on first use, which keeps it independent of the initialisation order of other
// globals.
tAG_ProductData& Active() {
    static tAG_ProductData active;
    return active;
}

}  // namespace

const std::vector<tAG_ProductData>& ProductTable() {
    // Only this product's row ships in this build; the family's other brandings
    // are added here as further rows when they are built from this code base.
    static const std::vector<tAG_ProductData> table{KestrelRow()};
    return table;
}

bool SelectProduct(const std::wstring& name) {
    for (const auto& row : ProductTable()) {
        if (EqualsNoCase(row.ProductName, name)) {
            // Overwrites the strings in place: references obtained earlier see the new values, and
            // pointers into the old text become invalid.
            Active() = row;
            return true;
        }
    }
    return false;
}

const tAG_ProductData& ActiveIdentity() { return Active(); }

}  // namespace kestrel
