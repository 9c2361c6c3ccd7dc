// kestrel list: the installed programs as the main window lists them, as a table
// or (--json) as every field of every record.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "app/console/commands.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "inventory/inventory.h"
#include "platform/text.h"

namespace {

using kestrel::inventory::ProgramList;
using kestrel::inventory::tAG_UnInstData;

// Builds the list of installed programs and prints it as an aligned table or as a JSON array. The
// callback works in a fixed order: build, hide entries according to the settings, measure sizes if
// asked, then print, so each step sees only what the previous one left. Table measures the columns
// in terminal cells through TextWidth and lays out each line with Cell, while RecordJson writes
// the fields uncut. Text stays UTF-16 until the output is assembled, because the cell widths are
// counted on it.
std::string U8(const std::wstring& text) { return kestrel::WideToUtf8(text); }

nlohmann::ordered_json RecordJson(const tAG_UnInstData& r) {
    nlohmann::ordered_json j;
    j["Flag"] = r.Flag;
    j["Size"] = r.Size.get();
    j["IconIndex"] = r.IconIndex;
    j["IsUpdate"] = r.IsUpdate;
    j["IsPatch"] = r.IsPatch;
    j["IsWindowsInstaller"] = r.IsWindowsInstaller;
    j["DisplayName"] = U8(r.DisplayName);
    j["IconFile"] = U8(r.IconFile);
    j["KeyName"] = U8(r.KeyName);
    j["ProductCode"] = U8(r.ProductCode);
    j["Publisher"] = U8(r.Publisher);
    j["UninstallString"] = U8(r.UninstallString);
    j["HelpLink"] = U8(r.HelpLink);
    j["UrlUpdateInfo"] = U8(r.UrlUpdateInfo);
    j["UrlInfoAbout"] = U8(r.UrlInfoAbout);
    j["HelpTelephone"] = U8(r.HelpTelephone);
    j["InstallDate"] = U8(r.InstallDate);
    j["DisplayVersion"] = U8(r.DisplayVersion);
    j["InstallLocation"] = U8(r.InstallLocation);
    j["ProgramDescription"] = U8(r.ProgramDescription);
    auto locations = nlohmann::ordered_json::array();
    // One index runs through three parallel arrays, so each object joins the root, path and view
    // of the same registry key.
    for (size_t i = 0; i < r.LocationCount(); ++i) {
        nlohmann::ordered_json loc;
        loc["root"] = U8(kestrel::RootKeyName(r.RegRoots[i]));
        loc["path"] = U8(r.RegPaths[i]);
        loc["view"] = kestrel::ViewBits(r.RegViews[i]);
        locations.push_back(std::move(loc));
    }
    j["Locations"] = std::move(locations);
    return j;
}

// Columns on a terminal: East Asian wide characters take two cells.
size_t CellWidth(wchar_t c) {
    // For example U+D55C lies in the fourth-row Hangul range AC00 to D7A3 and counts 2, while a
    // Latin A falls through to 1.
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6))
        return 2;
    // The first half has already counted 1, so a whole pair adds up to 1 + 0 = 1 cell.
    if (c >= 0xDC00 && c <= 0xDFFF) return 0;   // second half of a surrogate pair
    return 1;
}

size_t TextWidth(const std::wstring& text) {
    size_t w = 0;
    for (wchar_t c : text) w += CellWidth(c);
    return w;
}

// Cut to at most `width` cells (with "..." when cut), then pad with blanks.
std::wstring Cell(const std::wstring& text, size_t width) {
    // Control characters become blanks before anything is measured, since a tab or line break
    // inside a name would break the row apart.
    std::wstring flat = text;
    std::replace_if(flat.begin(), flat.end(), [](wchar_t c) { return c < L' '; }, L' ');
    if (TextWidth(flat) > width) {
        std::wstring cut;
        size_t w = 0;
        for (wchar_t c : flat) {
            // Three cells are kept for the dots. At width 20, eight wide characters fill 16 cells
            // and a ninth would make 18, more than 17, so the loop stops; with the dots that is
            // 19, and one blank is padded below. The width must be at least 3 or the subtraction
            // wraps around; the narrowest column used is 4.
            if (w + CellWidth(c) > width - 3) break;
            cut.push_back(c);
            w += CellWidth(c);
        }
        // The second half of a pair counts 0 and so always follows its first half into the cut;
        // what is dropped here is a first half without a partner.
        if (!cut.empty() && cut.back() >= 0xD800 && cut.back() <= 0xDBFF) cut.pop_back();
        flat = cut + L"...";
    }
    return flat + std::wstring(width - std::min(width, TextWidth(flat)), L' ');
}

std::string Table(const ProgramList& list) {
    const size_t nameMax = 48, versionMax = 20, publisherMax = 32;
    // The starting widths are the lengths of the headings Name, Version and Publisher, so an empty
    // list still lines up.
    size_t nameW = 4, versionW = 7, publisherW = 9;
    for (const auto& e : list) {
        // Each column grows to its widest text but stops at its limit: a name of 60 cells gives
        // min(48, 60) = 48, and Cell then cuts it to fit.
        nameW = std::max(nameW, std::min(nameMax, TextWidth(e.Record->DisplayName)));
        versionW = std::max(versionW, std::min(versionMax, TextWidth(e.Record->DisplayVersion)));
        publisherW = std::max(publisherW, std::min(publisherMax, TextWidth(e.Record->Publisher)));
    }
    auto row = [&](const std::wstring& a, const std::wstring& b, const std::wstring& c, const std::wstring& d) {
        // The last column is neither cut nor padded. The loop after this strips the blanks that an
        // empty size or publisher would leave at the end of the line.
        std::wstring line = Cell(a, nameW) + L"  " + Cell(b, versionW) + L"  " + Cell(c, publisherW) + L"  " + d;
        while (!line.empty() && line.back() == L' ') line.pop_back();
        return line + L"\n";
    };
    std::wstring out = row(L"Name", L"Version", L"Publisher", L"Size");
    out += row(std::wstring(nameW, L'-'), std::wstring(versionW, L'-'), std::wstring(publisherW, L'-'), L"----");
    for (const auto& e : list) {
        const tAG_UnInstData& r = *e.Record;
        // A size of zero leaves the column blank, so an unknown size is not shown as a measured
        // nothing.
        out += row(r.DisplayName, r.DisplayVersion, r.Publisher,
                   r.Size > 0 ? kestrel::FormatSize(static_cast<double>(r.Size.get())) : std::wstring());
    }
    out += std::to_wstring(list.Count()) + (list.Count() == 1 ? L" program\n" : L" programs\n");
    return U8(out);
}

struct ListOptions {
    bool json = false;
    bool all = false;
    bool sizes = false;
};

kestrel::console::CommandRegistrar listCommand("list", [](CLI::App& app) {
    auto options = std::make_shared<ListOptions>();
    auto* sub = app.add_subcommand("list", "List the installed programs");
    sub->add_flag("--json", options->json, "Every field of every record as a JSON array");
    sub->add_flag("--all", options->all, "Also the entries the settings hide (updates, entries without uninstaller)");
    sub->add_flag("--sizes", options->sizes, "Measure each install folder instead of the registered size");
    return [options]() -> int {
        using namespace kestrel::inventory;
        ProgramList list;
        BuildProgramList(list, InventorySources::System());
        // Hiding comes before measuring, so no folder is measured for an entry that will not be
        // printed.
        if (!options->all) {
            const kestrel::AppSettings settings = kestrel::LoadGeneralSettings();
            HideEntries(list, settings.SoftUninstallHideUpdate, settings.SoftUninstallHideBadItem);
        }
        if (options->sizes) {
            TGetProgramSize sizer(list);
            // Waits for the measuring to finish, because the table and the JSON read the sizes
            // from the same records.
            sizer.Join();
        }
        if (options->json) {
            auto array = nlohmann::ordered_json::array();
            for (const auto& e : list) array.push_back(RecordJson(*e.Record));
            // Text that is not valid UTF-16 (a lone surrogate) cannot travel as
            // UTF-8: it becomes U+FFFD rather than failing the whole listing.
            kestrel::console::Out(array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        } else {
            kestrel::console::Out(Table(list));
        }
        return 0;
    };
});

}  // namespace
