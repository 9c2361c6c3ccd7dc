// The system cleaner window driven by real messages: groups chosen by clicks on
// their check boxes, a registry scan of invalid entries made in the test's
// prefix, results listed per focused group, check marks that go to the group
// row that was toggled, the Notice question (cancelled, then confirmed), a
// clean that removes what stayed checked after writing a backup set and keeps
// the rest, closing refused while a scan runs, Stop, a failed backup that
// deletes nothing and says so, the evidence tree's sections, a page without a
// task, and one window for every Open.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../skin/gui.h"
#include "cleaner/evidence.h"
#include "cleaner/reg_scan.h"
#include "cleaner/windows/system_cleaner.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "scan/regfile.h"
#include "core/helpers.h"
#include "skin/message_box.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

const std::wstring kLab = L"Software\\KestrelCleanerWindowLab";
const std::wstring kEstimates = L"HKEY_CURRENT_USER\\Software\\KestrelCleanerWindowTest\\EstimateProgress";
const std::wstring kMissing = L"C:\\KestrelNowhere\\";

// Answers the skinned message boxes in order by clicking the button with the
// given caption and keeps each box's text; a box nobody planned for is closed
// and fails the test, so nothing hangs on it.
class BoxAnswers {
public:
    explicit BoxAnswers(std::vector<std::wstring> answers) : answers_(answers.begin(), answers.end()), timer_(30) {
        timer_.OnTimer = [this] { Poll(); };
        timer_.Start();
    }
    const std::vector<std::wstring>& Texts() const { return texts_; }
    bool AllUsed() const { return answers_.empty(); }

private:
    static BOOL CALLBACK Collect(HWND child, LPARAM data) {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
    }
    void Poll() {
        HWND box = ::FindWindowW(skin::kMessageBoxClass, nullptr);
        if (!box || box == last_ || !::IsWindowVisible(box)) return;
        last_ = box;
        std::vector<HWND> children;
        ::EnumChildWindows(box, &Collect, reinterpret_cast<LPARAM>(&children));
        std::wstring text;
        std::map<std::wstring, HWND> buttons;
        for (HWND child : children) {
            wchar_t cls[64] = {}, caption[4096] = {};
            ::GetClassNameW(child, cls, 64);
            ::GetWindowTextW(child, caption, 4096);
            if (std::wstring(cls) == L"KestrelFlatButton")
                buttons[caption] = child;
            else if (text.empty())
                text = caption;
        }
        texts_.push_back(text);
        if (answers_.empty() || !buttons.count(answers_.front())) {
            ADD_FAILURE() << "unexpected box: " << WideToUtf8(text);
            ::PostMessageW(box, WM_CLOSE, 0, 0);
            return;
        }
        HWND button = buttons[answers_.front()];
        answers_.pop_front();
        skintest::ClickClient(button, 10, 10);
    }
    std::deque<std::wstring> answers_;
    std::vector<std::wstring> texts_;
    HWND last_ = nullptr;
    ui::Timer timer_;
};

// A click on a part of a row (its check box or its label), as the mouse gives it.
void ClickRowPart(ui::TreeGrid& tree, ui::NodeId row, ui::HitPart part) {
    tree.ScrollIntoView(row);
    const RECT rect = tree.NodeRect(row);
    const int y = (rect.top + rect.bottom) / 2;
    for (int x = rect.left; x < rect.left + 200; ++x) {
        const ui::HitInfo hit = tree.HitTest({x, y});
        if (hit.node == row && hit.part == part) {
            skintest::ClickClient(tree.hwnd(), x, y);
            return;
        }
    }
    ADD_FAILURE() << "no such part on the row";
}

bool ValueExists(const std::wstring& key, const std::wstring& name) {
    auto k = RegKey::Open(HKEY_CURRENT_USER, key, KEY_QUERY_VALUE);
    return k && k->ReadValue(name).has_value();
}

// Waits until the closed window has been freed.
bool WindowFreed() {
    return ui::PumpUntil([] { return Tfrm_SystemCleaner::Current() == nullptr; }, 3000);
}

class SystemCleanerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteKeyTree(HKEY_CURRENT_USER, kLab);
        // Three walked areas with invalid values (and one valid value each).
        for (const auto& [sub, names] : std::map<std::wstring, std::vector<std::wstring>>{
                 {L"A", {L"GoneA1", L"GoneA2"}}, {L"B", {L"GoneB1", L"GoneB2"}}, {L"C", {L"GoneC1"}}}) {
            auto key = RegKey::Create(HKEY_CURRENT_USER, kLab + L"\\" + sub, KEY_ALL_ACCESS);
            ASSERT_TRUE(key);
            for (const std::wstring& name : names)
                ASSERT_EQ(key->WriteString(name, kMissing + name + L".exe"), ERROR_SUCCESS);
            ASSERT_EQ(key->WriteString(L"Kept", L"plain words"), ERROR_SUCCESS);
        }
        savedInterval_ = ScanReportInterval;
        ScanReportInterval = 0;   // every examined value reaches the window
    }
    void TearDown() override {
        ScanReportInterval = savedInterval_;
        if (Tfrm_SystemCleaner::Current()) {
            ::PostMessageW(Tfrm_SystemCleaner::Current()->hwnd(), WM_CLOSE, 0, 0);
            WindowFreed();
        }
        RegDeleteKeyTree(HKEY_CURRENT_USER, kLab);
    }

    // The registry task walks the lab's three areas as its groups 0 to 2.
    SystemCleanerOptions Options(const std::wstring& backupFolder) {
        SystemCleanerOptions options;
        options.backupFolder = backupFolder;
        options.onScanNotify = [this](TBasicScanTask& task) {
            if (scanHook_) scanHook_(task);
        };
        options.factory = [backupFolder](ScanKind kind, HWND owner) -> std::unique_ptr<TCleanerTask> {
            if (kind == ScanKind::Registry) {
                auto task = std::make_unique<TRegScanTask>(owner);
                task->Estimates.key = kEstimates;
                task->BackupFolder = backupFolder;
                const wchar_t* areas[] = {L"A", L"B", L"C"};
                for (int g = 0; g < 3; ++g) {
                    task->Groups[g]->Root = HKEY_CURRENT_USER;
                    task->Groups[g]->Keys = {kLab + L"\\" + areas[g] + L"\\"};
                }
                return task;
            }
            if (kind == ScanKind::Evidence) return std::make_unique<TEvidenceScanTask>(owner);
            return nullptr;   // no junk task
        };
        return options;
    }

    // Unchecks every registry group row but the lab's three, by clicks.
    void ChooseLabGroups(Tfrm_SystemCleaner& window) {
        for (int g = 3; g < kRegGroupCount; ++g)
            ClickRowPart(window.GroupTree(0), window.RowOfGroup(0, g), ui::HitPart::CheckBox);
    }

    void Click(HWND control) { skintest::ClickClient(control, 10, 10); }

    uint32_t savedInterval_ = kDefaultScanReportInterval;
    std::function<void(TBasicScanTask&)> scanHook_;
};

std::vector<std::wstring> ResultNames(Tfrm_SystemCleaner& window) {
    std::vector<std::wstring> names;
    ui::TreeGrid& results = window.ResultTree();
    for (ui::NodeId row = results.First(); row != ui::kNoNode; row = results.NextSibling(row))
        names.push_back(results.NodeText(row, 1));
    return names;
}

TEST_F(SystemCleanerWindow, ScanListsPerGroupMarksGoToTheToggledGroupAndCleanBacksUpFirstAndKeepsTheUnchecked) {
    TempDir backups;
    Tfrm_SystemCleaner* window = Tfrm_SystemCleaner::Open(nullptr, Options(backups.path()));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Tfrm_SystemCleaner::Current(), window);
    EXPECT_TRUE(::IsWindowVisible(window->hwnd()));
    EXPECT_EQ(window->StartCaption(), L"Scan Now");
    EXPECT_EQ(window->HintText(), L"Scans and Cleans up 1500 or more PC errors from your registry in 15s.");
    EXPECT_EQ(window->StatusText(), L"Click on Scan Now to start scan...");

    ChooseLabGroups(*window);
    TRegScanTask& task = *static_cast<TRegScanTask*>(window->Task(0));
    EXPECT_FALSE(task.GroupSelected(3));
    EXPECT_TRUE(task.GroupSelected(0));

    // Closing is refused while the scan runs; the scan shows progress.
    int notifications = 0;
    bool refusedWhileScanning = true, gaugeShown = false;
    Tfrm_SystemCleaner* w = window;
    scanHook_ = [&](TBasicScanTask&) {
        ++notifications;
        ::SendMessageW(w->hwnd(), WM_CLOSE, 0, 0);
        refusedWhileScanning = refusedWhileScanning && Tfrm_SystemCleaner::Current() == w &&
                               ::IsWindowVisible(w->hwnd()) && w->PageState(0) == kPageScanning &&
                               w->StartCaption() == L"Stop";
        gaugeShown = gaugeShown || w->GaugeShown();
    };
    Click(window->StartButton());
    scanHook_ = {};
    EXPECT_GT(notifications, 0);
    EXPECT_TRUE(refusedWhileScanning);
    EXPECT_TRUE(gaugeShown);

    ASSERT_EQ(window->PageState(0), kPageResults);
    EXPECT_EQ(window->StartCaption(), L"Clean");
    EXPECT_TRUE(window->RescanEnabled());
    EXPECT_FALSE(window->GaugeShown());
    EXPECT_EQ(task.GroupItems(0).size(), 2u);
    EXPECT_EQ(task.GroupItems(1).size(), 2u);
    EXPECT_EQ(task.GroupItems(2).size(), 1u);
    EXPECT_EQ(window->CountText(0, window->RowOfGroup(0, 0)), L"2");
    EXPECT_EQ(window->CountText(0, window->RowOfGroup(0, 2)), L"1");
    EXPECT_EQ(window->CountText(0, window->RowOfGroup(0, 5)), L"-");

    // The focused group's items are listed; another group's row lists its own.
    ClickRowPart(window->GroupTree(0), window->RowOfGroup(0, 1), ui::HitPart::Label);
    EXPECT_TRUE(window->ResultTreeShown());
    EXPECT_EQ(ResultNames(*window), (std::vector<std::wstring>{L"GoneB1", L"GoneB2"}));
    ClickRowPart(window->GroupTree(0), window->RowOfGroup(0, 0), ui::HitPart::Label);
    EXPECT_EQ(ResultNames(*window), (std::vector<std::wstring>{L"GoneA1", L"GoneA2"}));

    // Unchecking group B's row (A has the focus) unchecks B's items only.
    ClickRowPart(window->GroupTree(0), window->RowOfGroup(0, 1), ui::HitPart::CheckBox);
    for (auto* item : task.GroupItems(1)) EXPECT_EQ(item->Checked, 0);
    for (auto* item : task.GroupItems(0)) EXPECT_EQ(item->Checked, 1);
    ui::TreeGrid& results = window->ResultTree();
    for (ui::NodeId row = results.First(); row != ui::kNoNode; row = results.NextSibling(row))
        EXPECT_EQ(results.GetCheckState(row), ui::CheckState::Checked);
    // One result row of A unchecked keeps that item.
    ClickRowPart(results, results.First(), ui::HitPart::CheckBox);
    EXPECT_EQ(task.GroupItems(0)[0]->Checked, 0);
    EXPECT_EQ(task.CheckedCount(), 2);

    // Cancel leaves everything as it was; OK cleans.
    {
        BoxAnswers answers({L"Cancel"});
        Click(window->StartButton());
        ASSERT_EQ(answers.Texts().size(), 1u);
        EXPECT_EQ(answers.Texts()[0],
                  L"Sure you want to remove all files scanned by Registry Cleaner?\r\n\r\nItem(s) found: 5\r\n\r\n"
                  L"Item(s) selected for removal: 2\r\n\r\nTotal Size: " +
                      FormatSize(static_cast<double>(task.FoundSize)));
        EXPECT_EQ(window->PageState(0), kPageResults);
        EXPECT_EQ(window->StartCaption(), L"Clean");
        EXPECT_EQ(task.ItemCount, 5);
    }
    {
        BoxAnswers answers({L"Ok "});
        Click(window->StartButton());
        EXPECT_TRUE(answers.AllUsed());
    }
    EXPECT_EQ(window->PageState(0), kPageIdle);
    EXPECT_EQ(window->StartCaption(), L"Scan Now");
    EXPECT_FALSE(window->ResultTreeShown());
    EXPECT_FALSE(window->CleaningPanelShown());
    EXPECT_FALSE(window->RescanEnabled());

    // The checked entries are gone, everything else is there.
    EXPECT_TRUE(ValueExists(kLab + L"\\A", L"GoneA1"));   // its result row was unchecked
    EXPECT_FALSE(ValueExists(kLab + L"\\A", L"GoneA2"));
    EXPECT_TRUE(ValueExists(kLab + L"\\B", L"GoneB1"));
    EXPECT_TRUE(ValueExists(kLab + L"\\B", L"GoneB2"));
    EXPECT_FALSE(ValueExists(kLab + L"\\C", L"GoneC1"));
    for (const wchar_t* area : {L"\\A", L"\\B", L"\\C"}) EXPECT_TRUE(ValueExists(kLab + area, L"Kept"));

    // The backup set holds what went, and the status line names it.
    const std::wstring set = task.LastReport.backupSet;
    ASSERT_FALSE(set.empty());
    EXPECT_TRUE(FileExists(set));
    std::vector<RegFileValue> exported;
    ASSERT_TRUE(ReadRegistryFile(set, exported).Complete());
    std::vector<std::wstring> names;
    for (const RegFileValue& v : exported) names.push_back(v.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"GoneA2", L"GoneC1"}));
    EXPECT_EQ(window->StatusText(), L"Cleaned 2 item(s). Registry backup: " + set);

    // Return closes and frees the window.
    Click(window->ReturnButton());
    EXPECT_TRUE(WindowFreed());
}

TEST_F(SystemCleanerWindow, StopShowsWhatWasFoundAndAFailedBackupDeletesNothingAndSaysSo) {
    TempDir dir;
    ASSERT_TRUE(test::WriteBytes(dir / L"file", "not a folder"));
    Tfrm_SystemCleaner* window = Tfrm_SystemCleaner::Open(nullptr, Options(dir / L"file\\sets"));
    ASSERT_NE(window, nullptr);
    ChooseLabGroups(*window);

    // Stop at the first value of group B: A's items are shown, C was never reached.
    TRegScanTask& task = *static_cast<TRegScanTask*>(window->Task(0));
    scanHook_ = [&](TBasicScanTask& t) {
        if (t.GroupIndex == 1 && window->StartCaption() == L"Stop") Click(window->StartButton());
    };
    Click(window->StartButton());
    scanHook_ = {};
    ASSERT_EQ(window->PageState(0), kPageResults);
    EXPECT_EQ(window->StartCaption(), L"Clean");
    EXPECT_EQ(task.GroupItems(0).size(), 2u);
    EXPECT_TRUE(task.GroupItems(2).empty());

    BoxAnswers answers({L"Ok ", L"Ok "});
    Click(window->StartButton());
    ASSERT_EQ(answers.Texts().size(), 2u);
    EXPECT_TRUE(task.LastReport.backupFailed);
    EXPECT_EQ(window->StatusText(), L"The registry backup could not be written, so nothing was deleted.");
    EXPECT_NE(answers.Texts()[1].find(L"nothing was deleted"), std::wstring::npos);
    EXPECT_NE(answers.Texts()[1].find(L"GoneA1"), std::wstring::npos);
    EXPECT_TRUE(ValueExists(kLab + L"\\A", L"GoneA1"));
    EXPECT_TRUE(ValueExists(kLab + L"\\A", L"GoneA2"));
}

TEST_F(SystemCleanerWindow, OneWindowForEveryOpenSectionsSelectTheirGroupsAndAPageWithoutTaskIsGreyed) {
    TempDir backups;
    Tfrm_SystemCleaner* window = Tfrm_SystemCleaner::Open(nullptr, Options(backups.path()));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Tfrm_SystemCleaner::Open(nullptr, Options(backups.path())), window);
    EXPECT_EQ(::FindWindowW(kSystemCleanerClass, nullptr), window->hwnd());

    // The evidence page: root, four sections, fifty groups; a section's box
    // selects exactly its groups.
    window->SelectPage(1);
    EXPECT_EQ(window->HintText(), L"Cleans dozens of PC histories, keeps sensitive information secure!");
    ui::TreeGrid& traces = window->GroupTree(1);
    const ui::NodeId root = traces.First();
    EXPECT_EQ(traces.NodeText(root, 0), L"My Computer");
    std::vector<std::wstring> sections;
    for (ui::NodeId s = traces.FirstChild(root); s != ui::kNoNode; s = traces.NextSibling(s))
        sections.push_back(traces.NodeText(s, 0) + L":" + std::to_wstring(traces.ChildCount(s)));
    EXPECT_EQ(sections, (std::vector<std::wstring>{L"Internet Explorer:9", L"Windows Software:16",
                                                   L"Winows System:15", L"Internet Software:10"}));
    TCleanerTask& evidence = *window->Task(1);
    const ui::NodeId software = traces.NextSibling(traces.FirstChild(root));
    ClickRowPart(traces, software, ui::HitPart::CheckBox);
    for (int g = 0; g < kEvidenceGroupCount; ++g)
        EXPECT_EQ(evidence.GroupSelected(g), g < 9 || g >= 25) << g;
    EXPECT_EQ(traces.GetCheckState(root), ui::CheckState::Mixed);

    // The junk page has no task: greyed rows, a note, no scan.
    window->SelectPage(2);
    EXPECT_EQ(window->Task(2), nullptr);
    EXPECT_FALSE(window->NoteText(2).empty());
    EXPECT_EQ(window->GroupTree(2).NodeCount(), 12u);
    EXPECT_FALSE(window->GroupTree(2).Enabled());
    EXPECT_FALSE(::IsWindowEnabled(window->StartButton()));
    Click(window->StartButton());
    EXPECT_EQ(window->PageState(2), kPageIdle);

    window->SelectPage(0);
    EXPECT_TRUE(::IsWindowEnabled(window->StartButton()));
    ::SendMessageW(window->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(WindowFreed());
    EXPECT_EQ(::FindWindowW(kSystemCleanerClass, nullptr), nullptr);
}

}  // namespace
