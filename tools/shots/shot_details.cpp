// The program details window, the search window with results, the fixer's two
// pages (two dead registrations the scene adds to the machine's Uninstall keys
// and removes again, one ticked) and the report form, filled and after a
// delivery that failed (a local port where nothing listens).
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "core/identity.h"
#include "details/windows/details_window.h"
#include "details/windows/fixer_window.h"
#include "details/windows/report_form.h"
#include "details/windows/search_window.h"
#include "inventory/inventory.h"
#include "platform/registry.h"
#include "shots.h"
#include "ui/window.h"

namespace kestrel::shots {
namespace {

using inventory::kUninstallKeyPath;

// The outcome is only printed, so one picture that fails doesn't stop those after it.
void Save(HWND window, const std::wstring& name, SceneContext& context) {
    const bool ok = SaveWindowPng(window, context.PathOf(name + L".png"));
    Print((ok ? L"saved " : L"could not save ") + name + L".png");
}

// Pictures are saved as the scene goes and every path returns nullptr. The early returns all come
// before the first registry write, so they leave no entries behind.
HWND DetailsScene(SceneContext& context) {
    SelectProduct(kMainProductName);
    // The details window gets a pointer to a record of this list and the search window a pointer
    // to the list itself, so it must stay alive and unchanged while they are open.
    auto& list = context.Make<inventory::ProgramList>();
    inventory::BuildProgramList(list, inventory::InventorySources::System());
    // The record with the most to show.
    const inventory::tAG_UnInstData* best = nullptr;
    size_t bestScore = 0;
    for (const auto& e : list) {
        const auto& r = *e.Record;
        // Each filled field adds one: a record with just a publisher, a version and an uninstall
        // string scores 3 of 6.
        const size_t score = !r.Publisher.empty() + !r.UrlInfoAbout.empty() + !r.HelpLink.empty() +
                             !r.DisplayVersion.empty() + !r.InstallLocation.empty() + !r.UninstallString.empty();
        // The first record is taken even at score 0, so best stays null only for an empty list. On
        // a tie the earlier record wins. The comma keeps both assignments under the if.
        if (!best || score > bestScore) best = e.Record.get(), bestScore = score;
    }
    if (!best) {
        Print(L"details: no installed program to show");
        return nullptr;
    }
    // Stands in for the main window: its handle is passed to each window opened below.
    auto& main = context.Make<ui::Window>();
    ui::WindowParams p;
    p.title = L"Kestrel Uninstaller";
    p.style = WS_POPUP;
    p.width = 10;
    p.height = 10;
    main.Create(L"KestrelShotMainStandIn", p);

    // The variable may share the namespace's name, because lookup before :: ignores variables.
    details::Tfrm_AppProperties* details = details::ShowProgramDetails(main.hwnd(), best);
    if (!details) return nullptr;
    // Pages count from 0 but file names from 1, so page 0 becomes details-page1.png.
    for (int page = 0; page < 3; ++page) {
        details->ShowPage(page);
        Pump(300);
        Save(details->hwnd(), L"details-page" + std::to_wstring(page + 1), context);
    }
    details::CloseProgramDetails();

    details::TFrm_FindDllProc* search = details::OpenProgramSearch(&list, main.hwnd());
    if (search) {
        SetWindowTextW(search->TextBox(), L"demo");
        // BM_SETCHECK sets the mark without sending a click notification, so the search is started
        // by the direct call below.
        SendMessageW(search->Criterion(1).hwnd(), BM_SETCHECK, BST_CHECKED, 0);
        search->Search();
        // Row 0 exists only when something was found; an empty result is still pictured.
        if (search->ResultCount() > 0)
            ListView_SetItemState(search->ResultList(), 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        Pump(400);
        Save(search->hwnd(), L"search", context);
        details::CloseProgramSearch();
    }

    // Two dead registrations: one in the 32-bit view, one of the user.
    const std::wstring dead = std::wstring(kUninstallKeyPath) + L"\\KestrelShotDeadEntry";
    // Both entries are written before the fixer is created, so they exist by the time it lists
    // anything.
    if (auto k = RegKey::Create(HKEY_LOCAL_MACHINE, dead, KEY_ALL_ACCESS, RegView::View32)) {
        k->WriteString(L"DisplayName", L"Old Photo Viewer 2.3");
        k->WriteString(L"Publisher", L"Northwind Imaging");
        k->WriteString(L"InstallDate", L"20190412");
        k->WriteString(L"UninstallString", L"\"C:\\Program Files (x86)\\Old Photo Viewer\\uninst.exe\"");
    }
    if (auto k = RegKey::Create(HKEY_CURRENT_USER, dead, KEY_ALL_ACCESS, RegView::View64)) {
        k->WriteString(L"DisplayName", L"Toolbar Helper (per user)");
        k->WriteString(L"Publisher", L"Contoso Web");
        k->WriteString(L"InstallDate", L"20211130");
    }
    {
        // The block destroys the fixer before its entries are deleted below.
        details::Tfrm_FixUninstallProblem fixer;
        details::FixerOptions options;
        if (fixer.CreateFixer(main.hwnd(), options)) {
            fixer.CenterOn(nullptr);
            fixer.Show();
            // The row is found by its text, as other dead entries on the machine can shift its
            // index. The text must equal the DisplayName written above.
            for (int i = 0; i < fixer.RowCount(); ++i)
                if (fixer.RowText(i, 0) == L"Old Photo Viewer 2.3") fixer.SetRowChecked(i, true);
            Pump(400);
            Save(fixer.hwnd(), L"fixer-invalid", context);
            fixer.ShowPage(1);
            Pump(400);
            Save(fixer.hwnd(), L"fixer-special", context);
        }
    }
    // Deletion names the same root and view as creation; in another view the HKEY_LOCAL_MACHINE
    // entry would be missed. It runs even if the fixer wasn't created.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, dead, RegView::View32);
    RegDeleteKeyTree(HKEY_CURRENT_USER, dead, RegView::View64);

    details::ReportFields fields;
    fields.UserName = L"Ann Example";
    fields.Email = L"ann@example.test";
    fields.ProgramName = L"Old Photo Viewer";
    fields.Version = L"2.3";
    fields.OS = L"Windows 11";
    fields.Detail = L"The uninstaller is gone and the program still starts with Windows.\r\n"
                    L"Removing its folder says a file is in use.";
    details::ReportFormOptions options;
    options.settings.host = L"127.0.0.1";
    options.settings.port = 9;   // nothing listens there: the failed delivery
    options.login = SmtpCredentials{};
    details::Tfrm_MailAppInfo form;
    if (form.CreateReportForm(main.hwnd(), fields, options)) {
        form.CenterOn(nullptr);
        form.Show();
        Pump(400);
        Save(form.hwnd(), L"report-form", context);
        form.PressSend();
        // Messages are pumped until the panel hides or the Outlook link is enabled, with 15000 as
        // the limit. The result isn't checked, so the picture is taken after a timeout too.
        ui::PumpUntil([&] { return !form.PanelVisible() || form.OutlookLinkEnabled(); }, 15000);
        Pump(400);
        Save(form.hwnd(), L"report-failed", context);
    }
    return nullptr;
}

SceneRegistrar details(L"details", DetailsScene);

}  // namespace
}  // namespace kestrel::shots
