// The fixer window driven by real clicks: the empty-selection message, the
// confirmation, a ticked dead 32-bit entry removed (after its backup) while
// its live 64-bit namesake stays, and the second page's contents.
#include <gtest/gtest.h>

#include "../inventory/inventory_keys.h"
#include "box_answerer.h"
#include "details/windows/fixer_window.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "test_support.h"

using namespace kestrel;
using namespace kestrel::details;
using detailstest::BoxAnswerer;
using kestrel::test::InventoryKeys;
using kestrel::test::TempDir;

namespace {

// Each SendMessageW returns only when the window has handled the message, so a handler that shows
// a modal box keeps Click waiting until the box closes. A BoxAnswerer therefore has to exist
// before the click; its own thread closes the box.
void Click(HWND window) {
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

// Compares the first column exactly, case included, and gives the first match or -1. The result is
// a position in the rows now shown, so it does not outlast a change of the list.
int FindRow(const Tfrm_FixUninstallProblem& form, const std::wstring& name) {
    for (int i = 0; i < form.RowCount(); ++i)
        if (form.RowText(i, 0) == name) return i;
    return -1;
}

// Counts what matches *.Reg directly in the folder; no match gives 0. FindFirstFileW already
// delivers one entry, so the loop counts before it asks for the next.
size_t FilesIn(const std::wstring& folder) {
    size_t n = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*.Reg").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do ++n;
    while (FindNextFileW(find, &data));
    FindClose(find);
    return n;
}

// Seeds the registry before the form reads it. Both tests declare the scene ahead of the form, so
// the form is destroyed first and the keys and the backup folder outlast it.
struct FixerScene {
    InventoryKeys keys;
    TempDir sets;
    FixerOptions options;
    FixerScene() {
        // One key name in two registry views: 1 writes the 32-bit one, 0 the 64-bit one. This
        // entry has no uninstall command while its namesake has one, so a removal that mixed up
        // the views would hit the live program.
        keys.Uninstall(L"Namesake", 1).WriteString(L"DisplayName", L"Namesake 32");
        RegKey live = keys.Uninstall(L"Namesake", 0);
        live.WriteString(L"DisplayName", L"Namesake 64");
        live.WriteString(L"UninstallString", L"C:\\windows\\notepad.exe");
        RegKey other = keys.Uninstall(L"OtherDead", 0);
        other.WriteString(L"DisplayName", L"Other Dead");
        other.WriteString(L"Publisher", L"Gone Ltd");
        const auto& ud = keys.sources.InstallerUserData;
        keys.Installer(ud, L"S-1-5-18\\Products\\FEDCBA9876543210FEDCBA9876543210\\InstallProperties")
            .WriteString(L"DisplayName", L"Installer Product");
        options.sources = keys.sources;
        options.backupDir = sets.path();
        options.pauseMs = 10;
    }
};

}  // namespace

TEST(FixerWindow, FixNowAsksFirstAndRemovesOnlyTheTickedDeadEntry) {
    FixerScene s;
    Tfrm_FixUninstallProblem form;
    ASSERT_TRUE(form.CreateFixer(nullptr, s.options));
    form.Show();
    EXPECT_EQ(form.Text(), L"Fixs Uninstall Problems");
    EXPECT_EQ(form.Explanation().rfind(L"Uninstalls Registry Entries that contain bad paths", 0), 0u);
    const int dead = FindRow(form, L"Namesake 32");
    ASSERT_GE(dead, 0);
    EXPECT_EQ(FindRow(form, L"Namesake 64"), -1);
    ASSERT_GE(FindRow(form, L"Other Dead"), 0);
    EXPECT_EQ(form.RowText(FindRow(form, L"Other Dead"), 1), L"Gone Ltd");
    for (int i = 0; i < form.RowCount(); ++i) EXPECT_FALSE(form.RowChecked(i));

    {   // Nothing ticked: only the request to tick something.
        BoxAnswerer answer({L"OK"});
        Click(form.FixButton());
        // Boxes() stops and joins the answering thread, so it is called only after Click has
        // returned; earlier, the box could stay unanswered.
        const auto boxes = answer.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(L"Checked Item(s) Required:", 0), 0u) << boxes[0];
    }
    form.SetRowChecked(dead, true);
    {   // Cancel at the question: nothing happens.
        BoxAnswerer answer({L"Cancel"});
        Click(form.FixButton());
        const auto boxes = answer.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(L"Confirm Remove:"), std::wstring::npos) << boxes[0];
        EXPECT_NE(boxes[0].find(L"invalid\r\nor missing uninstall paths?"), std::wstring::npos) << boxes[0];
    }
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), RegView::View32));
    EXPECT_FALSE(form.Changed());
    {
        BoxAnswerer answer({L"OK"});
        Click(form.FixButton());
        // The thread ends after as many boxes as it was given captions, here one, so a count of 1
        // shows that the question came up.
        EXPECT_EQ(answer.Boxes().size(), 1u);
    }
    EXPECT_TRUE(form.Changed());
    EXPECT_EQ(FindRow(form, L"Namesake 32"), -1);
    EXPECT_GE(FindRow(form, L"Other Dead"), 0);   // not ticked: stays
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), RegView::View32));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"Namesake"), RegView::View64));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, s.keys.UninstallPath(L"OtherDead"), RegView::View64));
    EXPECT_EQ(FilesIn(s.sets.path()), 1u);
}

TEST(FixerWindow, TheSecondPageListsInstallerRegistrations) {
    FixerScene s;
    Tfrm_FixUninstallProblem form;
    ASSERT_TRUE(form.CreateFixer(nullptr, s.options));
    form.Show();
    Click(form.PageButton(1));
    EXPECT_EQ(form.Page(), 1);
    EXPECT_EQ(form.Explanation().rfind(L"If you're encountering below problems", 0), 0u) << form.Explanation();
    EXPECT_GE(FindRow(form, L"Installer Product"), 0);
    // Rows belong to the page in front: the dead entry is missing here and found again after the
    // return to page 0.
    EXPECT_EQ(FindRow(form, L"Other Dead"), -1);
    Click(form.PageButton(0));
    EXPECT_GE(FindRow(form, L"Other Dead"), 0);
}
