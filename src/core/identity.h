#pragma once
// The product's identity: a compiled-in table of branding rows, one of which is
// selected by name at start-up and copied into the process-wide active identity.
// Every caption, link and settings location that names the product reads it here.
#include <string>
#include <vector>

namespace kestrel {

struct tAG_ProductData {
    std::wstring ProductName;     // key of the row; product name in captions and messages
    std::wstring ProductTitle;
    std::wstring Version;         // four dot-separated numbers
    std::wstring ShortVersion;    // major.minor
    std::wstring Company;
    std::wstring ExeName;
    std::wstring Description;
    std::wstring SiteDomain;
    std::wstring HomeUrl;
    std::wstring SiteUrl;         // the updater's download base
    std::wstring UpdateInfoUrl;
    std::wstring DownloadUrl;
    std::wstring HelpUrl;
    std::wstring ContactUrl;
    std::wstring SupportMail;
    std::wstring FeedbackMail;
    std::wstring AboutMail;
    std::wstring RegistryKey;     // full path, root name first
};

// The compiled-in rows, in table order.
const std::vector<tAG_ProductData>& ProductTable();

// Selects the first row whose ProductName equals `name` ignoring ASCII case and
// copies it into the active identity. No match: false, identity unchanged.
bool SelectProduct(const std::wstring& name);

// The active identity (all fields empty until a row is selected). Selected once,
// before any worker thread starts; read-only afterwards.
const tAG_ProductData& ActiveIdentity();

// The name the main program selects at start.
inline constexpr const wchar_t* kMainProductName = L"KestrelUninstaller";

}  // namespace kestrel
