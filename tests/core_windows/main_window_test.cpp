// The main window driven by real messages on its own Uninstall keys and Set.ini:
// views, keys, incremental search, refresh, message 2063, dropped files, the
// clipboard, the context menu and the details panel.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <atomic>
#include <functional>
#include <thread>

#include "core/helpers.h"
#include "core/identity.h"
#include "core/windows/about_window.h"
#include "core/windows/main_window.h"
#include "cleaner/windows/system_cleaner.h"
#include "details/windows/details_window.h"
#include "details/windows/fixer_window.h"
#include "details/windows/report_form.h"
#include "details/windows/search_window.h"
#include "force/windows/forcible_remover.h"
#include "malware/windows/malware_cleaner.h"
#include "services/windows/service_manager.h"
#include "settings/windows/settings_window.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "skin/menu.h"
#include "removal/windows/advanced_uninstaller.h"
#include "scan/restore.h"
#include "scan/windows/restore_center.h"
#include "skin/message_box.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

// Root of the keys that SetUp creates and TearDown deletes. It must be defined before kUninstall,
// which is built from it when the program starts.
const std::wstring kTestRoot = L"Software\\KestrelMainWindowTest";
const std::wstring kUninstall = kTestRoot + L"\\Uninstall";

// An empty publisher or parent and a size of 0 mean "value absent": AddEntry then writes nothing
// for them.
struct Entry {
    std::wstring key, name, publisher;
    // In kilobytes, as Windows keeps EstimatedSize: 2048 is 2 MB.
    DWORD estimatedKb = 0;
    std::wstring parent;   // "ParentKeyName"
};

// Several tests depend on these names. With the Mica Editor added in SetUp, three names start with
// "mic" and "Ivory Reader" is the sole one with "i". The last entry has a parent and is hidden as
// an update, so 11 of the 12 programs are listed by default.
const Entry kEntries[] = {
    {L"AlphaApp", L"Alpha Tool", L"Alpha Inc", 2048},
    {L"BetaSuite", L"Beta Suite", L"Beta Works", 10},
    {L"DeltaNotes", L"Delta Notes", L"", 0},
    {L"GammaRay", L"Gamma Ray", L"Gamma Labs", 700},
    {L"IvoryReader", L"Ivory Reader", L"Ivory", 99},
    {L"MicroPaint", L"Micro Paint", L"Paint Co", 3000},
    {L"MicrosoftRuntime", L"Microsoft Visual C++ Runtime", L"Microsoft", 12},
    {L"OmegaPlayer", L"Omega Player", L"Omega", 1},
    {L"SigmaZip", L"Sigma Zip", L"Sigma", 1},
    {L"ZetaSync", L"Zeta Sync", L"Zeta", 1},
    {L"KB0001", L"Security Update KB0001", L"Microsoft", 1, L"OperatingSystem"},
};

class MainWindowTest : public ::testing::Test {
protected:
    // Builds the registry keys and options_ but opens no window. A test can still add keys or
    // change options_ and then calls Open().
    void SetUp() override {
        SelectProduct(kMainProductName);
        // Removes entries of a run that was interrupted before TearDown; they would upset the
        // counts.
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kTestRoot, RegView::View64);
        for (const Entry& e : kEntries) AddEntry(e);
        // One entry with every field, its install folder real so it survives the
        // folder correction.
        micaFolder_ = temp_ / L"Mica";
        CreateDirectoryW(micaFolder_.c_str(), nullptr);
        ASSERT_TRUE(test::WriteTextFile(micaFolder_ + L"\\uninst.exe", L"x"));
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\MicaEd", KEY_ALL_ACCESS, RegView::View64);
        ASSERT_TRUE(key);
        key->WriteString(L"DisplayName", L"Mica Editor");
        key->WriteString(L"Publisher", L"Mica Labs");
        key->WriteString(L"DisplayVersion", L"2.4.1");
        key->WriteString(L"InstallDate", L"20240105");
        key->WriteString(L"InstallLocation", micaFolder_ + L"\\");
        key->WriteString(L"UninstallString", micaFolder_ + L"\\uninst.exe");
        key->WriteString(L"HelpLink", L"https://mica.example/help");
        key->WriteString(L"URLInfoAbout", L"https://mica.example");
        // 5120 KB, which the tests expect as 5242880 bytes or "5 MB".
        key->WriteDword(L"EstimatedSize", 5120);

        // Replaces the list of Uninstall keys, so the programs really installed on the machine do
        // not appear.
        options_.sources.Uninstall = {{HKEY_LOCAL_MACHINE, kUninstall, RegView::View64}};
        // Nothing creates this key. Pointing the three Installer sources at it leaves them without
        // products.
        const inventory::RegLocation none{HKEY_LOCAL_MACHINE, kTestRoot + L"\\NoInstaller", RegView::View64};
        options_.sources.InstallerUserData = none;
        options_.sources.InstallerCurrentUser = none;
        options_.sources.InstallerClasses = none;
        options_.settings.iniFile = temp_ / L"Set.ini";
        options_.settings.runRoot = HKEY_CURRENT_USER;
        options_.settings.runKey = kTestRoot + L"\\Run";
        options_.settings.exePath = L"C:\\KestrelUninst.exe";
        // Both kinds of settings share one Set.ini, each in its own sections.
        options_.specialUninstallIni = options_.settings.iniFile;
        // The sizes that the tests compare are those from EstimatedSize.
        options_.measureSizes = false;
        // Titles view, so the cells run in rows of several programs.
        ASSERT_TRUE(test::WriteTextFile(options_.settings.iniFile, L"[General]\r\nOuRmDispMode=0\r\n"));
    }
    void TearDown() override {
        // The window goes first, while the keys and the temp folder it was opened on still exist.
        window_.reset();
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kTestRoot, RegView::View64);
    }

    // Also called by tests after Open(), to change the registry behind the window's back. The
    // uninstaller path leads to a file that does not exist, which the tests for a missing
    // uninstaller and for the fallback icon rely on. A failed ASSERT leaves only this function.
    static void AddEntry(const Entry& e) {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\" + e.key, KEY_ALL_ACCESS, RegView::View64);
        ASSERT_TRUE(key);
        key->WriteString(L"DisplayName", e.name);
        if (!e.publisher.empty()) key->WriteString(L"Publisher", e.publisher);
        key->WriteString(L"UninstallString", L"C:\\nowhere\\" + e.key + L"\\uninstall.exe /S");
        if (e.estimatedKb) key->WriteDword(L"EstimatedSize", e.estimatedKb);
        if (!e.parent.empty()) key->WriteString(L"ParentKeyName", e.parent);
    }

    // Creates the window from options_ as they are now; later changes to options_ must not be
    // counted on. The reference ends with window_, so it may not be used after a reset or another
    // Open().
    Tfrm_KestrelUninstaller& Open() {
        window_ = std::make_unique<Tfrm_KestrelUninstaller>();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(window_->CreateMain(options_, true));
        SetForegroundWindow(window_->hwnd());
        // Handles the messages still queued from creation and activation, so a test starts with a
        // settled window.
        ui::PumpMessages();
        return *window_;
    }

    // Gives the index that message 2063 takes as its lParam, or -1 when the name is not listed. It
    // is valid until the list is rebuilt. Upper and lower case count here.
    int IndexOf(const std::wstring& name) const {
        const auto& programs = window_->Programs();
        for (size_t i = 0; i < programs.Count(); ++i)
            if (programs.Record(i).DisplayName == name) return static_cast<int>(i);
        return -1;
    }
    std::wstring SelectedName() const {
        const tAG_UnInstData* selected = window_->SelectedProgram();
        return selected ? selected->DisplayName : L"<none>";
    }
    // Records in the order the cells are read: row by row, or column by column.
    std::vector<std::wstring> CellOrder(bool columnMajor) const {
        TVirtualStringTree& list = window_->List();
        std::vector<std::wstring> order;
        const int rows = list.ItemRowCount();
        int columns = 0;
        // The widest row gives the number of columns, since the last row may be shorter.
        for (int r = 0; r < rows; ++r) columns = std::max(columns, (int)list.RowItems(list.ItemRowNode(r)).size());
        // Gives nullptr for a place past the end of a short row, and the loops below skip it. The
        // data pointer of a cell is the program's record.
        auto at = [&](int r, int c) -> const void* {
            const auto& items = list.RowItems(list.ItemRowNode(r));
            return c < (int)items.size() ? items[c].data : nullptr;
        };
        // With the rows {A, C} and {B}, reading by columns gives A, B, C and reading by rows A, C,
        // B.
        if (columnMajor) {
            for (int c = 0; c < columns; ++c)
                for (int r = 0; r < rows; ++r)
                    if (auto p = at(r, c)) order.push_back(static_cast<const tAG_UnInstData*>(p)->DisplayName);
        } else {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    if (auto p = at(r, c)) order.push_back(static_cast<const tAG_UnInstData*>(p)->DisplayName);
        }
        return order;
    }
    std::vector<std::wstring> InventoryOrder() const {
        std::vector<std::wstring> order;
        for (size_t i = 0; i < window_->Programs().Count(); ++i) order.push_back(window_->Programs().Record(i).DisplayName);
        return order;
    }
    // Sent straight to the list's window procedure, so it is handled before this returns. No
    // WM_CHAR follows, because no message loop translates the key, and the key state is not
    // changed either. Typed text needs TypeChar, and a Ctrl combination has to set the keyboard
    // state itself.
    void SendKey(UINT vk) {
        SendMessageW(window_->List().hwnd(), WM_KEYDOWN, vk, 0);
        SendMessageW(window_->List().hwnd(), WM_KEYUP, vk, 0);
    }
    void TypeChar(wchar_t ch) { SendMessageW(window_->List().hwnd(), WM_CHAR, ch, 0); }
    // Returns when the command has been carried out. A command that opens a modal window therefore
    // blocks here, and whatever answers that window has to be started beforehand.
    void Command(int id) { SendMessageW(window_->hwnd(), WM_COMMAND, static_cast<WPARAM>(id), 0); }

    // Members are destroyed from last to first, so the window goes before the options and the temp
    // folder even without TearDown.
    TempDir temp_;
    std::wstring micaFolder_;
    MainWindowOptions options_;
    std::unique_ptr<Tfrm_KestrelUninstaller> window_;
};

TEST_F(MainWindowTest, ListsTheInventoryInOrderInEveryView) {
    Tfrm_KestrelUninstaller& window = Open();
    // The same programs as the inventory alone gives, updates hidden.
    inventory::ProgramList expected;
    // Built apart from the window from the same sources and hidden with both switches on, as the
    // defaults of the settings are.
    inventory::BuildProgramList(expected, options_.sources);
    inventory::HideEntries(expected, true, true);
    ASSERT_EQ(window.Programs().Count(), expected.Count());
    // A fixed number next to the comparison: two lists that were both empty would agree as well.
    ASSERT_EQ(window.Programs().Count(), 11u);
    for (size_t i = 0; i < expected.Count(); ++i)
        EXPECT_EQ(window.Programs().Record(i).DisplayName, expected.Record(i).DisplayName) << i;
    EXPECT_EQ(IndexOf(L"Security Update KB0001"), -1);

    // Every view change rebuilds the list; the order stays the inventory's.
    const std::vector<std::wstring> inventoryOrder = InventoryOrder();
    // Starts with 1 because the window opens in mode 0, so each step is a real change, the last
    // one back to 0 included.
    for (int mode : {1, 2, 3, 0}) {
        // The command numbers of the view styles follow each other in the order of the modes.
        Command(kCmdViewStyleFirst + mode);
        ui::PumpMessages();
        EXPECT_EQ(window.DisplayMode(), mode);
        EXPECT_EQ(window.List().GetViewStyle(), ViewStyleFromIndex(mode));
        // Checks the records themselves; the next check reads the order in which the cells show
        // them.
        EXPECT_EQ(InventoryOrder(), inventoryOrder) << "mode " << mode;
        // Tiles and icons fill rows, list fills columns, details one per row.
        EXPECT_EQ(CellOrder(mode == 2), inventoryOrder) << "mode " << mode;
        if (mode == 3) {
            EXPECT_EQ(window.List().ItemRowCount(), 11);
            EXPECT_TRUE(window.List().Options().headerVisible);
            EXPECT_EQ(window.List().Column(1).caption, L"Size");
            EXPECT_EQ(window.List().Column(0).width, 250);
            // A click on a column header does not sort the programs.
            NMHEADERW click{};
            click.hdr.hwndFrom = window.List().Header();
            // Filled in as the header control would do it, since the list may judge the message by
            // its sender. The header's parent gets the message, which is the list.
            click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window.List().Header()));
            click.hdr.code = HDN_ITEMCLICKW;
            click.iItem = 2;
            SendMessageW(window.List().hwnd(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
            ui::PumpMessages();
            EXPECT_EQ(CellOrder(false), inventoryOrder);
        }
        if (mode == 1) EXPECT_NE(window.List().LeadingRow(), ui::kNoNode);
    }
    // The view style chosen from the menu is not written to Set.ini.
    EXPECT_EQ(LoadGeneralSettings(options_.settings).OuRmDispMode, 0);
}

TEST_F(MainWindowTest, TypingSelectsByNameStartingAfterTheCurrentItem) {
    Tfrm_KestrelUninstaller& window = Open();
    // Without a selection the search starts at the first cell, which is why the first match in
    // list order is expected.
    ASSERT_EQ(window.SelectedProgram(), nullptr);
    // The first program, in list order, whose name starts with "mic".
    std::wstring first;
    // Stops at the first match by testing first.empty() in the loop condition.
    for (size_t i = 0; i < window.Programs().Count() && first.empty(); ++i)
        if (StartsWithNoCase(window.Programs().Record(i).DisplayName, L"mic")) first = window.Programs().Record(i).DisplayName;
    ASSERT_FALSE(first.empty());
    // The three characters arrive within the 500 ms limit and form one text. Once "m" has selected
    // a program, "mi" and "mic" stay on it as long as it still matches.
    for (wchar_t ch : std::wstring(L"mic")) TypeChar(ch);
    EXPECT_EQ(SelectedName(), first);
    // Typed again after a pause: a new search from the item after the current one.
    Sleep(600);
    for (wchar_t ch : std::wstring(L"mic")) TypeChar(ch);
    const int next = IndexOf(SelectedName());
    // Three programs start with "mic", so the next match lies further down and the search need not
    // wrap.
    EXPECT_GT(next, IndexOf(first));
    EXPECT_TRUE(StartsWithNoCase(SelectedName(), L"mic"));
    // "m", a pause, then "i" searches for "i".
    TypeChar(L'm');
    // Longer than the 500 ms after which a new text begins. Without it the text would be "mi", and
    // "Ivory Reader" would not be found.
    Sleep(600);
    TypeChar(L'i');
    EXPECT_EQ(SelectedName(), L"Ivory Reader");
    // Nothing matches: the selection stays.
    TypeChar(L'q');
    // "q" follows at once, so the text is "iq", which no name starts with.
    EXPECT_EQ(SelectedName(), L"Ivory Reader");
}

TEST_F(MainWindowTest, ClicksAndArrowKeysMoveTheSelection) {
    Tfrm_KestrelUninstaller& window = Open();
    TVirtualStringTree& list = window.List();
    const ui::NodeId row0 = list.ItemRowNode(0);
    // The test clicks on the second cell of the first row and then moves left, so that row needs
    // two programs.
    ASSERT_GE(list.RowItems(row0).size(), 2u);
    // A click on an item's icon selects it.
    RECT cell = list.ItemCellRect(row0, 1);
    // 20 pixels in from the cell's corner, which lies on the icon.
    LPARAM onIcon = MAKELPARAM(cell.left + 20, cell.top + 20);
    SendMessageW(list.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, onIcon);
    SendMessageW(list.hwnd(), WM_LBUTTONUP, 0, onIcon);
    // Compares the record pointers and not the names, so the selection has to be the very record
    // that the cell shows.
    EXPECT_EQ(window.SelectedProgram(), list.RowItems(row0)[1].data);
    SendKey(VK_LEFT);
    EXPECT_EQ(window.SelectedProgram(), list.RowItems(row0)[0].data);
    SendKey(VK_DOWN);   // the next row, same item index
    EXPECT_EQ(window.SelectedProgram(), list.RowItems(list.ItemRowNode(1))[0].data);
    // Hovering an item gives its hint; the margin gives none.
    SendMessageW(list.hwnd(), WM_MOUSEMOVE, 0, onIcon);
    // The selection is in the second row by now, while the mouse is over the first: the hint
    // follows the mouse, not the selection.
    EXPECT_EQ(window.ListHintText(), BuildItemHint(*static_cast<tAG_UnInstData*>(list.RowItems(row0)[1].data)));
    EXPECT_NE(window.ListHintText().find(L"Display Name      - "), std::wstring::npos);
    // A click beside the text (in the cell's right margin) clears the selection.
    RECT last = list.ItemCellRect(row0, 0);
    // The last pixel inside the cell. The point belongs to the cell but is outside its icon and
    // text, so it counts as empty space.
    LPARAM margin = MAKELPARAM(last.right - 1, last.top + 1);
    SendMessageW(list.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, margin);
    SendMessageW(list.hwnd(), WM_LBUTTONUP, 0, margin);
    EXPECT_EQ(window.SelectedProgram(), nullptr);
    SendMessageW(list.hwnd(), WM_MOUSEMOVE, 0, margin);
    EXPECT_EQ(window.ListHintText(), L"");
}

TEST_F(MainWindowTest, F5RebuildsTheListFromTheRegistry) {
    Tfrm_KestrelUninstaller& window = Open();
    const size_t before = window.Programs().Count();
    // Compared with an increase of exactly one below: a single F5 must not rebuild the list twice.
    const int refreshes = window.RefreshCount();
    // Written after the window has read the registry, so the program can only appear through a new
    // read.
    AddEntry({L"NewComer", L"New Comer", L"Fresh", 1});
    SendKey(VK_F5);
    EXPECT_EQ(window.RefreshCount(), refreshes + 1);
    EXPECT_EQ(window.Programs().Count(), before + 1);
    const int index = IndexOf(L"New Comer");
    // A missing program would give -1 and must not be sent as an index.
    ASSERT_GE(index, 0);
    // The new program has its cell.
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, index);
    EXPECT_EQ(SelectedName(), L"New Comer");
}

TEST_F(MainWindowTest, Message2063SelectsTheProgramAndFocusesTheList) {
    Tfrm_KestrelUninstaller& window = Open();
    const int index = IndexOf(L"Zeta Sync");
    ASSERT_GE(index, 0);
    // The number is written out on purpose, where other tests use kSelectItemMessage: this test
    // fails if the constant gets another value.
    SendMessageW(window.hwnd(), 2063, 0, index);
    EXPECT_EQ(window.SelectedProgram(), &window.Programs().Record(index));
    // GetFocus reports the focus of the calling thread, which works because the test runs on the
    // window's own thread.
    EXPECT_EQ(GetFocus(), window.List().hwnd());
    EXPECT_EQ(window.CurrentDetailsText().title, L"Zeta Sync");
    // Out of range: nothing changes.
    SendMessageW(window.hwnd(), 2063, 0, 999);
    // 999 is far beyond the 11 programs. The old selection stays instead of being cleared.
    EXPECT_EQ(SelectedName(), L"Zeta Sync");
}

// Needs an entry whose icon file is missing and which has no uninstall command, and compares it
// with one that has a command but no icon.
TEST_F(MainWindowTest, MissingIconFilesFallBackWhenPainted) {
    {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\BareEntry", KEY_ALL_ACCESS, RegView::View64);
        ASSERT_TRUE(key);
        key->WriteString(L"DisplayName", L"Bare Entry");
        key->WriteString(L"DisplayIcon", L"C:\\missing\\bare.ico");
    }
    Tfrm_KestrelUninstaller& window = Open();
    // Hidden by the switch for invalid entries, which is on by default.
    EXPECT_EQ(IndexOf(L"Bare Entry"), -1);   // no uninstall command: hidden
    // Turns that switch off and rebuilds the list, so indices and records are looked up after
    // this.
    Command(kCmdHideInvalid);
    const int bare = IndexOf(L"Bare Entry");
    ASSERT_GE(bare, 0);
    // RDW_UPDATENOW paints before the call returns. The fallback icon is put into the record when
    // the cell is painted, so the record is read only after this.
    RedrawWindow(window.List().hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const tAG_UnInstData& record = window.Programs().Record(bare);
    EXPECT_TRUE(EqualsNoCase(record.IconFile, SystemDir() + L"\\csrss.exe")) << record.IconFile;
    EXPECT_GE(record.IconIndex, 0);
    // One with an uninstall command but no icon file gets the Installer's icon.
    const tAG_UnInstData& alpha = window.Programs().Record(IndexOf(L"Alpha Tool"));
    EXPECT_TRUE(EqualsNoCase(alpha.IconFile, SystemDir() + L"\\msiexec.exe")) << alpha.IconFile;
}

TEST_F(MainWindowTest, HideUpdatesToggleShowsTheUpdate) {
    Tfrm_KestrelUninstaller& window = Open();
    EXPECT_EQ(IndexOf(L"Security Update KB0001"), -1);
    // The command switches to the opposite state each time: the first call shows the update, the
    // second hides it again.
    Command(kCmdHideUpdates);
    EXPECT_FALSE(window.Settings().SoftUninstallHideUpdate);
    EXPECT_GE(IndexOf(L"Security Update KB0001"), 0);
    Command(kCmdHideUpdates);
    EXPECT_EQ(IndexOf(L"Security Update KB0001"), -1);
}

TEST_F(MainWindowTest, SettingsFileDecidesViewAndHiddenEntries) {
    // Replaces the file written by SetUp and must come before Open(), which reads the settings.
    // SoftUninstallHideBadItem is not given and keeps its default.
    ASSERT_TRUE(test::WriteTextFile(options_.settings.iniFile,
                                    L"[General]\r\nOuRmDispMode=3\r\nSoftUninstallHideUpdate=0\r\n"));
    Tfrm_KestrelUninstaller& window = Open();
    EXPECT_EQ(window.DisplayMode(), 3);
    EXPECT_EQ(window.List().GetViewStyle(), ViewStyle::Details);
    EXPECT_GE(IndexOf(L"Security Update KB0001"), 0);
    // The usual 11 and the update.
    EXPECT_EQ(window.Programs().Count(), 12u);
}

// Waits for a window of a class (the program's message box unless told),
// records its texts and closes it.
class MessageBoxWatcher {
public:
    // The thread starts here, so the watcher has to exist before the call that opens the window:
    // that call blocks the test's thread until the window is closed. thread_ is the last member
    // and so is initialised after the fields that Run() uses.
    explicit MessageBoxWatcher(const wchar_t* className = skin::kMessageBoxClass)
        : className_(className), thread_([this] { Run(); }) {}
    // stop_ ends the search for a window that never came. The join is required, since destroying a
    // std::thread that is still joinable ends the program.
    ~MessageBoxWatcher() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the watcher to finish (it ends once the box was seen and closed).
    std::wstring Texts() {
        // texts_ has no lock. Joining first ensures that the watcher has finished writing before
        // it is read.
        if (thread_.joinable()) thread_.join();
        return texts_;
    }

private:
    void Run() {
        // 500 rounds of 20 ms, about ten seconds. If no window appears, the texts stay empty, and
        // a test that looks for a text in them fails.
        for (int i = 0; i < 500 && !stop_; ++i) {
            HWND box = FindWindowW(className_, nullptr);
            if (box && IsWindowVisible(box)) {
                // The callback has to be a plain function, so the lambda captures nothing and gets
                // the watcher through the LPARAM. The texts are joined with "|", which lets a test
                // look for the whole text of one control.
                EnumChildWindows(
                    box,
                    [](HWND child, LPARAM self) -> BOOL {
                        wchar_t text[512] = {};
                        GetWindowTextW(child, text, 512);
                        reinterpret_cast<MessageBoxWatcher*>(self)->texts_ += std::wstring(text) + L"|";
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(this));
                wchar_t caption[128] = {};
                GetWindowTextW(box, caption, 128);
                texts_ += L"caption:" + std::wstring(caption);
                // Posted and not sent, so this thread does not wait for the window to close.
                // Closing it lets the blocked call on the test's thread return.
                PostMessageW(box, WM_CLOSE, 0, 0);
                return;
            }
            Sleep(20);
        }
    }
    const wchar_t* className_;
    std::atomic<bool> stop_{false};
    std::wstring texts_;
    std::thread thread_;
};

// Builds the memory block behind WM_DROPFILES: a DROPFILES header, then each path with its
// terminating zero, then one more zero that ends the list. Nothing here frees the block; by the
// shell's rule the window that gets the message does so with DragFinish.
HDROP MakeDrop(const std::vector<std::wstring>& files) {
    // Starts at 1 for the zero that ends the list. Paths of 3 and 4 characters need 1 + 4 + 5 = 10
    // characters.
    size_t chars = 1;
    for (const auto& f : files) chars += f.size() + 1;
    // GHND fills the memory with zeros. The copy below relies on it, as it writes no terminating
    // zeros itself.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The distance in bytes from the start of the header to the first path.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES));
    for (const auto& f : files) {
        memcpy(out, f.c_str(), f.size() * sizeof(wchar_t));
        // Steps over the path and over its zero, which is already there.
        out += f.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

TEST_F(MainWindowTest, DroppingAFolderOrTwoFilesShowsTheNotice) {
    Tfrm_KestrelUninstaller& window = Open();
    const std::wstring one = temp_ / L"one.exe", two = temp_ / L"two.exe";
    ASSERT_TRUE(test::WriteTextFile(one, L"1"));
    ASSERT_TRUE(test::WriteTextFile(two, L"2"));
    // The two kinds of drop that are turned down: a folder, and more than one file.
    const std::vector<std::vector<std::wstring>> refused{{temp_.path()}, {one, two}};
    for (const auto& files : refused) {
        // One watcher handles one box, so each round needs its own, created before the drop.
        MessageBoxWatcher watcher;
        SendMessageW(window.List().hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(files)), 0);
        const std::wstring texts = watcher.Texts();
        EXPECT_NE(texts.find(kDropNotice), std::wstring::npos) << texts;
        EXPECT_NE(texts.find(L"caption:Notice"), std::wstring::npos) << texts;
        // A modal box disables its owner while it is open. The owner has to be usable again
        // afterwards.
        EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
    }
    // One file: no drag notice; the advanced uninstaller opens on it.
    MessageBoxWatcher watcher(kAdvancedUninstallerClass);
    SendMessageW(window.List().hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({one})), 0);
    const std::wstring texts = watcher.Texts();
    EXPECT_EQ(texts.find(kDropNotice), std::wstring::npos) << texts;
    // An empty text would also pass the check before this one. Requiring "caption:" proves that
    // the window really opened.
    EXPECT_NE(texts.find(L"caption:"), std::wstring::npos) << "the advanced uninstaller did not open: " << texts;
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
}

TEST_F(MainWindowTest, CopyPutsTheFieldsOnTheClipboard) {
    Tfrm_KestrelUninstaller& window = Open();
    const int index = IndexOf(L"Mica Editor");
    ASSERT_GE(index, 0);
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, index);
    // The command number is the first copy command plus the value of the field, so the order of
    // CopyField and that of the commands have to agree.
    Command(kCmdCopyFirst + static_cast<int>(CopyField::AllInfo));
    const std::wstring folder = micaFolder_ + L"\\";
    // The clipboard belongs to the whole session, so another program that writes to it at this
    // moment can disturb the test.
    EXPECT_EQ(ui::GetClipboardText().value_or(L"<empty>"),
              L"Display Name     : Mica Editor\r\n"
              L"Install Location : " + folder + L"\r\n"
              L"Version          : 2.4.1\r\n"
              L"Install Date     : 20240105\r\n"
              L"Estimated Size   : 5242880 (5 MB)\r\n"
              L"Publisher        : Mica Labs\r\n"
              L"Help Page        : https://mica.example/help\r\n"
              L"Command Line     : " + micaFolder_ + L"\\uninst.exe");
    Command(kCmdCopyFirst + static_cast<int>(CopyField::Publisher));
    EXPECT_EQ(ui::GetClipboardText().value_or(L""), L"Mica Labs");
}

// Captions of a skin menu's items (owner-drawn: the caption is in the item data).
const skin::SkinMenuItem* ItemAt(HMENU menu, int position, UINT* state = nullptr, HMENU* sub = nullptr) {
    // Asks for the item data, the state and the submenu in one call, by position and not by
    // command number.
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA | MIIM_STATE | MIIM_SUBMENU;
    if (!GetMenuItemInfoW(menu, position, TRUE, &info)) return nullptr;
    auto* item = reinterpret_cast<const skin::SkinMenuItem*>(info.dwItemData);
    // The item data is a bare number that is read as a pointer here. The magic value confirms that
    // it is a skin item; otherwise the result is nullptr and the output arguments stay untouched.
    if (!item || item->magic != skin::SkinMenuItem::kMagic) return nullptr;
    if (state) *state = info.fState;
    if (sub) *sub = info.hSubMenu;
    return item;
}

// Separators are left out of both lists, so the state at index i belongs to the caption at index i
// but not always to menu position i.
std::vector<std::wstring> MenuTexts(HMENU menu, std::vector<UINT>* states = nullptr) {
    std::vector<std::wstring> texts;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        UINT state = 0;
        const skin::SkinMenuItem* item = ItemAt(menu, i, &state);
        if (!item || item->caption == L"-") continue;   // separators
        texts.push_back(item->caption);
        if (states) states->push_back(state);
    }
    return texts;
}

// Gives nullptr when no item has the name or the item has no submenu. MenuTexts then returns an
// empty list, because GetMenuItemCount gives -1, and the comparison fails without a crash.
HMENU SubmenuNamed(HMENU menu, const std::wstring& name) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        HMENU sub = nullptr;
        const skin::SkinMenuItem* item = ItemAt(menu, i, nullptr, &sub);
        if (item && item->caption == name) return sub;
    }
    return nullptr;
}

TEST_F(MainWindowTest, ContextMenuAndDetailsPanelFollowTheSelection) {
    Tfrm_KestrelUninstaller& window = Open();
    // Without a selection.
    DetailsPanelText none = window.CurrentDetailsText();
    EXPECT_EQ(none.title, L"Program Details");
    EXPECT_EQ(none.subtitle, L"Total Items - 11");
    EXPECT_EQ(none.instruction, kDetailsInstruction);
    // The menu handle belongs to this object, so it has to live as long as the handle is used.
    // After built is replaced further down, menu is fetched again.
    auto built = window.BuildContextMenu();
    HMENU menu = built->root.handle();
    // Without a selection the menu offers commands for the list as a whole; with one, the commands
    // for the program take their place.
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::wstring>{L"View Style", L"Display Mode", L"Refresh"}));
    EXPECT_EQ(MenuTexts(SubmenuNamed(menu, L"View Style")),
              (std::vector<std::wstring>{L"Titles", L"Icons", L"List", L"Details"}));
    EXPECT_TRUE(GetMenuState(SubmenuNamed(menu, L"Display Mode"), kCmdHideUpdates, MF_BYCOMMAND) & MF_CHECKED);
    // The fixture starts in mode 0, whose command is kCmdViewStyleFirst itself.
    EXPECT_TRUE(GetMenuState(SubmenuNamed(menu, L"View Style"), kCmdViewStyleFirst, MF_BYCOMMAND) & MF_CHECKED);

    // With one.
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, IndexOf(L"Mica Editor"));
    DetailsPanelText some = window.CurrentDetailsText();
    EXPECT_EQ(some.title, L"Mica Editor");
    EXPECT_EQ(some.subtitle, L"Mica Labs");
    ASSERT_EQ(some.rows.size(), 6u);
    EXPECT_EQ(some.rows[2].second, L"5 MB");
    // The registry entry has no telephone, yet the row stays and shows "N/A".
    EXPECT_EQ(some.rows[5].second, L"N/A");
    built = window.BuildContextMenu();
    menu = built->root.handle();
    std::vector<UINT> states;
    EXPECT_EQ(MenuTexts(menu, &states),
              (std::vector<std::wstring>{L"Uninstall", L"Delete Entry", L"Copy...", L"Goto...", L"Properties"}));
    // Every item for a selected program is live, "Properties" included.
    for (size_t i = 0; i < states.size(); ++i) EXPECT_FALSE(states[i] & MF_GRAYED) << i;
    // Only the fields the program has (no telephone, no update page).
    EXPECT_EQ(MenuTexts(SubmenuNamed(menu, L"Copy...")),
              (std::vector<std::wstring>{L"Program Name", L"Publisher", L"Version", L"Home Page", L"Help Page",
                                         L"Command Line", L"Location", L"All Info"}));
    EXPECT_EQ(MenuTexts(SubmenuNamed(menu, L"Goto...")),
              (std::vector<std::wstring>{L"Location", L"Registry Path", L"Publisher URL", L"Support URL"}));
}

TEST_F(MainWindowTest, AboutShowsTheIdentityModally) {
    Tfrm_KestrelUninstaller& window = Open();
    // Waits for the class of the About window instead of the message box.
    MessageBoxWatcher watcher(kAboutWindowClass);
    Command(kCmdAbout);   // returns when the watcher has closed the window
    const std::wstring texts = watcher.Texts();
    EXPECT_NE(texts.find(L"caption:About " + ActiveIdentity().ProductName), std::wstring::npos) << texts;
    // The "|" behind it makes this the end of a control's text.
    EXPECT_NE(texts.find(L"OK|"), std::wstring::npos) << texts;
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
}

TEST_F(MainWindowTest, EveryCommandIsEnabledAndToolsGiveTheirDescription) {
    Tfrm_KestrelUninstaller& window = Open();
    EXPECT_EQ(window.VersionText(), L"V" + ActiveIdentity().ShortVersion);
    for (int command : {kCmdHelp, kCmdAbout, kCmdNormalUninstall, kCmdAdvancedUninstall, kCmdRestore,
                        kCmdSpecialUninstall, kCmdFixProblems, kCmdSearch, kCmdSettings}) {
        // An ASSERT, since the next line would otherwise ask about a window that does not exist.
        ASSERT_NE(window.CommandButton(command), nullptr) << command;
        EXPECT_TRUE(IsWindowEnabled(window.CommandButton(command))) << command;
    }
    EXPECT_EQ(window.StatusText(), ActiveIdentity().HomeUrl);
    // Over the first tool: its description alone.
    SendMessageW(window.ToolMenu().hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(60, 218 + 32 + 10));
    // The mouse was at 218 + 32 + 10 = 260, ten pixels into the first tool row, which covers 250
    // to 297.
    EXPECT_EQ(window.StatusText(), L"Cleans PC errors & junk files to free disks space and speed up your PC.");
    // Back over the window: the home address again.
    SendMessageW(window.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(400, 600));
    EXPECT_EQ(window.StatusText(), ActiveIdentity().HomeUrl);
}

// While the settings window runs modally, picks a display mode in it and
// presses Ok or Cancel (from a thread timer, inside the window's own loop).
struct SettingsAnswer {
    // Index to choose in the combo box.
    int mode = 0;
    bool ok = true;
    // Set by the timer once it has found the form. Without it, a settings window that never opened
    // would look like a successful Cancel.
    bool seen = false;
};
// Global because a timer procedure gets no pointer of the caller's. Each use assigns the whole
// struct, which also resets seen.
SettingsAnswer g_settingsAnswer;
// Runs on the test's own thread, called by the message loop of the settings window while Command()
// is still waiting. That is why it may use the form object directly. It returns without effect
// until the window is visible and tries again at the next tick.
void CALLBACK AnswerSettings(HWND, UINT, UINT_PTR id, DWORD) {
    HWND settings = FindWindowW(kSettingsClass, nullptr);
    if (!settings || !IsWindowVisible(settings)) return;
    // Stopped before the click, so that a later tick can't answer a second time. The timer has no
    // window, so the id passed in is its only handle.
    KillTimer(nullptr, id);
    auto* form = static_cast<Tfrm_OUSettings*>(ui::Window::FromHandle(settings));
    if (!form) return;
    g_settingsAnswer.seen = true;
    // CB_SETCURSEL sends no selection notice to the form. The form therefore has to read the mode
    // from the box when Ok is pressed.
    SendMessageW(form->DisplayMode().hwnd(), CB_SETCURSEL, static_cast<WPARAM>(g_settingsAnswer.mode), 0);
    SendMessageW(g_settingsAnswer.ok ? form->OkButton() : form->CancelButton(), BM_CLICK, 0, 0);
}

TEST_F(MainWindowTest, SettingsOkAppliesTheSavedDisplayModeAndCancelChangesNothing) {
    Tfrm_KestrelUninstaller& window = Open();
    const int before = window.Settings().OuRmDispMode;
    // Any mode that differs from the current one will do; the fixture starts with 0, so this gives
    // 2.
    const int other = before == 2 ? 1 : 2;
    // Cancel: nothing saved, nothing applied.
    g_settingsAnswer = {other, false, false};
    // Set before the command, which does not return until the settings window is closed.
    SetTimer(nullptr, 0, 100, AnswerSettings);
    Command(kCmdSettings);
    EXPECT_TRUE(g_settingsAnswer.seen);
    EXPECT_EQ(window.Settings().OuRmDispMode, before);
    // Reads the file as well as the window, since Cancel must change neither.
    EXPECT_EQ(LoadGeneralSettings(options_.settings).OuRmDispMode, before);
    // Ok: saved to Set.ini and the list shown in that mode.
    g_settingsAnswer = {other, true, false};
    SetTimer(nullptr, 0, 100, AnswerSettings);
    Command(kCmdSettings);
    EXPECT_TRUE(g_settingsAnswer.seen);
    // The saved mode is checked in the file first and then in the running window, because Ok has
    // to reach both.
    EXPECT_EQ(LoadGeneralSettings(options_.settings).OuRmDispMode, other);
    EXPECT_EQ(window.Settings().OuRmDispMode, other);
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
}

TEST_F(MainWindowTest, ForceAndFullRemoveOpensTheOneForcibleRemoverWithTheMoverPage) {
    Tfrm_KestrelUninstaller& window = Open();
    // The remover is one window for the whole process, so one left open by another test would
    // spoil this one.
    ASSERT_EQ(Tfrm_ForcibleRemover::Current(), nullptr);
    EXPECT_TRUE(Tfrm_KestrelUninstaller::ToolAvailable(1));
    // "Force & Full Remove" is the second tool row.
    const LPARAM overRow = MAKELPARAM(60, 218 + 32 + 48 + 10);
    SendMessageW(window.ToolMenu().hwnd(), WM_MOUSEMOVE, 0, overRow);
    // Hovering shows the tool's description, without the note for tools that are not available.
    EXPECT_EQ(window.StatusText().find(kNotAvailableHint), std::wstring::npos) << window.StatusText();
    SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, overRow);
    SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONUP, 0, overRow);
    // The click has returned while the window is still open, which a modal window would not allow.
    Tfrm_ForcibleRemover* remover = Tfrm_ForcibleRemover::Current();
    ASSERT_NE(remover, nullptr);
    EXPECT_TRUE(IsWindowVisible(remover->hwnd()));
    // Not modal: the main window stays usable.
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
    // Choosing it again shows the same window.
    SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, overRow);
    SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONUP, 0, overRow);
    // The same pointer as before: the second choice brought up the existing window instead of
    // making another.
    EXPECT_EQ(Tfrm_ForcibleRemover::Current(), remover);
    // Its third page holds the program mover.
    ASSERT_TRUE(remover->ChoosePage(kPageMover));
    EXPECT_EQ(remover->MainButtonCaption(), L"Move");
    HWND panel = remover->MoverPanel();
    ASSERT_NE(panel, nullptr);
    // The panel has to have a child window; an empty panel would mean that the page was not put
    // into it.
    EXPECT_NE(GetWindow(panel, GW_CHILD), nullptr) << "the mover page sits on the third page";
    // Closed, a new choice makes a new window.
    SendMessageW(remover->hwnd(), WM_CLOSE, 0, 0);
    // After the close, remover must not be used any more, so the next window is reached through
    // Current().
    EXPECT_EQ(Tfrm_ForcibleRemover::Current(), nullptr);
    SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, overRow);
    SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONUP, 0, overRow);
    ASSERT_NE(Tfrm_ForcibleRemover::Current(), nullptr);
    // Closed again, because a later test expects that no remover is open.
    SendMessageW(Tfrm_ForcibleRemover::Current()->hwnd(), WM_CLOSE, 0, 0);
}

TEST_F(MainWindowTest, SystemCleanersOpensTheOneCleanerWindowWithoutBlocking) {
    Tfrm_KestrelUninstaller& window = Open();
    ASSERT_EQ(Tfrm_SystemCleaner::Current(), nullptr);
    const LPARAM overRow = MAKELPARAM(60, 218 + 32 + 10);
    auto click = [&] {
        SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, overRow);
        SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONUP, 0, overRow);
    };
    click();
    Tfrm_SystemCleaner* cleaner = Tfrm_SystemCleaner::Current();
    ASSERT_NE(cleaner, nullptr);
    EXPECT_TRUE(IsWindowVisible(cleaner->hwnd()));
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
    click();
    // Both clicks lead to the same object, so a second choice makes no second cleaner.
    EXPECT_EQ(Tfrm_SystemCleaner::Current(), cleaner);
    // Closing the main window closes the idle cleaner with it.
    SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window.hwnd()));
    // The cleaner may need further messages before it is gone, so the queue is worked off for up
    // to three seconds instead of checking once.
    EXPECT_TRUE(ui::PumpUntil([] { return Tfrm_SystemCleaner::Current() == nullptr; }, 3000));
}

TEST_F(MainWindowTest, SystemManagesAndMalwareCleanersOpenTheirOneWindow) {
    struct Case {
        int row;
        // Gives the tool's window handle or null. This lets one loop test two window classes that
        // have no type in common here.
        std::function<HWND()> current;
    };
    const Case cases[] = {
        {2, [] { return Tfrm_ServiceManager::Current() ? Tfrm_ServiceManager::Current()->hwnd() : nullptr; }},
        {3, [] {
             return malware::Tfrm_MalwareCleaner::Current() ? malware::Tfrm_MalwareCleaner::Current()->hwnd() : nullptr;
         }},
    };
    for (const Case& c : cases) {
        // Opened anew in each round, since the round before ended by closing the main window.
        Tfrm_KestrelUninstaller& window = Open();
        ASSERT_EQ(c.current(), nullptr) << c.row;
        // Row 2 gives 218 + 32 + 96 + 10 = 356 and row 3 gives 404, each ten pixels into its row.
        const LPARAM overRow = MAKELPARAM(60, 218 + 32 + c.row * 48 + 10);
        SendMessageW(window.ToolMenu().hwnd(), WM_MOUSEMOVE, 0, overRow);
        EXPECT_EQ(window.StatusText().find(kNotAvailableHint), std::wstring::npos) << window.StatusText();
        auto click = [&] {
            SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, overRow);
            SendMessageW(window.ToolMenu().hwnd(), WM_LBUTTONUP, 0, overRow);
        };
        click();
        HWND tool = c.current();
        ASSERT_NE(tool, nullptr) << c.row;
        EXPECT_TRUE(IsWindowVisible(tool)) << c.row;
        EXPECT_TRUE(IsWindowEnabled(window.hwnd())) << c.row;
        click();
        EXPECT_EQ(c.current(), tool) << c.row;
        // Closing the main window closes the idle tool with it.
        SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(window.hwnd())) << c.row;
        EXPECT_TRUE(ui::PumpUntil([&] { return c.current() == nullptr; }, 3000)) << c.row;
    }
}

// Answers a row of message boxes in turn: each is looked for by its window
// class, its texts are collected, and the button with the given caption is
// clicked (an empty caption closes the box).
class BoxAnswerer {
public:
    // className is a bare pointer and has to outlive the thread. The constants and literals used
    // in this file do.
    struct Answer {
        const wchar_t* className;
        std::wstring button;
    };
    // The answers are given in the order in which the boxes will appear. The thread starts at once
    // and waits for the first, so the object is created before the command that opens it.
    BoxAnswerer(std::initializer_list<Answer> answers) : answers_(answers), thread_([this] { Run(); }) {}
    // stop_ cuts short the search for a box, not the wait for an answered box to close, so this
    // can take a few seconds.
    ~BoxAnswerer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::wstring Texts() {
        if (thread_.joinable()) thread_.join();
        return texts_;
    }
    // Counts the boxes that appeared and were answered, by a button or by closing. Fewer than the
    // answers given means that a box did not come.
    size_t Answered() {
        if (thread_.joinable()) thread_.join();
        return answered_;
    }

private:
    void Run() {
        for (const Answer& answer : answers_) {
            HWND box = nullptr;
            // Up to about ten seconds for each box.
            for (int i = 0; i < 500 && !stop_ && !box; ++i) {
                HWND found = FindWindowW(answer.className, nullptr);
                // A box just answered can stay visible for a moment. Leaving out last_ keeps the
                // next answer from going to it when two boxes in turn have the same class.
                if (found && IsWindowVisible(found) && found != last_) box = found;
                else Sleep(20);
            }
            // Without this box the later answers have no meaning, so the whole row is given up.
            if (!box) return;
            last_ = box;
            // Carries what the callback needs, because a lambda used as a Windows callback can't
            // capture anything.
            struct Search {
                BoxAnswerer* self;
                const std::wstring* caption;
                HWND button = nullptr;
            } search{this, &answer.button};
            EnumChildWindows(
                box,
                [](HWND child, LPARAM param) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(param);
                    wchar_t text[1024] = {};
                    GetWindowTextW(child, text, 1024);
                    s->self->texts_ += std::wstring(text) + L"|";
                    std::wstring plain = text;
                    // Takes out the "&" that marks the access key, so "&Yes" is found as "Yes".
                    // Blanks at the end go too, and letter case is ignored: "OK" matches "Ok".
                    plain.erase(std::remove(plain.begin(), plain.end(), L'&'), plain.end());
                    while (!plain.empty() && plain.back() == L' ') plain.pop_back();
                    if (!s->caption->empty() && EqualsNoCase(plain, *s->caption)) s->button = child;
                    // Goes on after a match, so the texts of all the children are collected and
                    // not just those up to the button.
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (!search.button) {
                // Used for an empty caption and also when no child has the wanted one, so that the
                // box does not stay open.
                PostMessageW(box, WM_CLOSE, 0, 0);
            } else if (std::wstring(answer.className) == L"#32770") {
                // #32770 is the class of the standard Windows dialogs, whose buttons understand
                // BM_CLICK.
                PostMessageW(search.button, BM_CLICK, 0, 0);
            } else {
                // The skin's flat buttons answer the mouse, as a user clicks them.
                SendMessageW(search.button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
                SendMessageW(search.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                SendMessageW(search.button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            }
            ++answered_;
            // Waits up to about five seconds for the box to go, so the next search does not start
            // too early.
            for (int i = 0; i < 250 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(20);
            // Never leave a modal box behind: the test would wait for ever.
            if (IsWindow(box) && IsWindowVisible(box)) {
                // Leaves a trace in the texts, which shows in a failure message that the button
                // had no effect.
                texts_ += L"(not answered by its button)|";
                PostMessageW(box, WM_CLOSE, 0, 0);
            }
        }
    }
    std::vector<Answer> answers_;
    std::atomic<bool> stop_{false};
    std::wstring texts_;
    size_t answered_ = 0;
    HWND last_ = nullptr;
    std::thread thread_;
};

// "Delete Entry" asks first; Cancel keeps the registration, OK exports it to a
// registration-file set and then deletes it; the list loses the program.
TEST_F(MainWindowTest, DeleteEntryAsksAndBacksUpFirst) {
    // Set before Open(), which hands the options to the window.
    options_.backupFolder = temp_ / L"sets";
    Tfrm_KestrelUninstaller& window = Open();
    const std::wstring key = kUninstall + L"\\GammaRay";
    ASSERT_GE(IndexOf(L"Gamma Ray"), 0);
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, IndexOf(L"Gamma Ray"));
    {
        // The inner block ends the thread before the next answerer is made, so the two never look
        // for boxes at the same time.
        BoxAnswerer answers{{skin::kMessageBoxClass, L"Cancel"}};
        Command(kCmdDeleteEntry);
        const std::wstring texts = answers.Texts();
        EXPECT_NE(texts.find(L"Warning: It is about to delete the Uninstalling information of \"Gamma Ray\""),
                  std::wstring::npos)
            << texts;
    }
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, key, RegView::View64));
    // Not even the folder exists after Cancel: the backup starts only when the deletion is
    // confirmed.
    EXPECT_FALSE(DirectoryExists(options_.backupFolder));

    // Selected anew, so the second half does not depend on what Cancel left selected.
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, IndexOf(L"Gamma Ray"));
    {
        BoxAnswerer answers{{skin::kMessageBoxClass, L"Ok"}};
        Command(kCmdDeleteEntry);
        // Answered() waits for the thread, and Command() has returned by then, so the deletion is
        // finished when the registry is checked.
        EXPECT_EQ(answers.Answered(), 1u);
    }
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, key, RegView::View64));
    const auto sets = BuildBackupSetList(options_.backupFolder);
    ASSERT_EQ(sets.size(), 1u);
    // rfind with position 0 tests the start of the name: the program name, a blank and an opening
    // bracket. What follows in the brackets is left open.
    EXPECT_EQ(sets[0].name.rfind(L"Gamma Ray (", 0), 0u) << WideToUtf8(sets[0].name);
    EXPECT_EQ(IndexOf(L"Gamma Ray"), -1);
    // The set brings the registration back.
    const RestoreOutcome back = RestoreBackupSet(sets[0], {});
    EXPECT_TRUE(back.Complete());
    // The key has to be back in the 64-bit view it came from, which is the one asked for here.
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, key, RegView::View64));
}

// "Normal Uninstall" of a program whose uninstaller is gone: the standard
// question, then the offer to remove the registration, which goes with a backup.
TEST_F(MainWindowTest, NormalUninstallOfAMissingUninstallerOffersTheEntryWithABackup) {
    options_.backupFolder = temp_ / L"sets";
    Tfrm_KestrelUninstaller& window = Open();
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, IndexOf(L"Zeta Sync"));
    // The first question is a standard Windows box and the second one the program's own, hence the
    // two classes and ways of clicking.
    BoxAnswerer answers{{L"#32770", L"OK"}, {skin::kMessageBoxClass, L"Yes"}};
    Command(kCmdNormalUninstall);
    const std::wstring texts = answers.Texts();
    EXPECT_NE(texts.find(L"Notice: It is about to call the uninstaller of \"Zeta Sync\""), std::wstring::npos) << texts;
    // This text belongs to the second box. It appears because the entry's uninstaller path leads
    // nowhere.
    EXPECT_NE(texts.find(L"It may has already been uninstalled."), std::wstring::npos) << texts;
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kUninstall + L"\\ZetaSync", RegView::View64));
    // The registration is gone and exactly one backup set exists, so the deletion made its backup
    // on this way too.
    EXPECT_EQ(BuildBackupSetList(options_.backupFolder).size(), 1u);
    EXPECT_EQ(IndexOf(L"Zeta Sync"), -1);
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
}

// The Restore Center opens from "Restore" on the window's backup folder.
TEST_F(MainWindowTest, RestoreOpensTheRestoreCenter) {
    options_.backupFolder = temp_ / L"sets";
    // The result is not needed, as Command() works through window_.
    Open();
    MessageBoxWatcher watcher(kRestoreCenterClass);
    // Returns after the watcher has read and closed the Restore Center.
    Command(kCmdRestore);
    const std::wstring texts = watcher.Texts();
    EXPECT_NE(texts.find(L"caption:Restore Center"), std::wstring::npos) << texts;
}

// ------------------------------------------------------------------ the program windows

// "Properties" opens the details window on the selected program; while it is
// open it follows every selection change; it goes with the main window.
TEST_F(MainWindowTest, PropertiesOpensTheDetailsWindowWhichFollowsTheSelection) {
    Tfrm_KestrelUninstaller& window = Open();
    // Sent first, while the selection is still empty, to show that the command then does nothing.
    Command(kCmdProperties);   // nothing selected: nothing opens
    EXPECT_EQ(details::CurrentProgramDetails(), nullptr);

    SendMessageW(window.hwnd(), kSelectItemMessage, 0, IndexOf(L"Mica Editor"));
    Command(kCmdProperties);
    // Stays the same object during the selection changes below, and must not be used after the
    // main window is closed.
    details::Tfrm_AppProperties* shown = details::CurrentProgramDetails();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(shown->hwnd()));
    EXPECT_EQ(shown->ProgramName(), L"Mica Editor");
    const auto rows = shown->ShownRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (details::DetailRow{L"Publisher", L"Mica Labs"}));

    // A new selection by message 2063, and by the arrow keys in the list.
    SendMessageW(window.hwnd(), kSelectItemMessage, 0, IndexOf(L"Alpha Tool"));
    EXPECT_EQ(shown->ProgramName(), L"Alpha Tool");
    EXPECT_EQ(shown->ShownRows()[0].second, L"Alpha Inc");
    SendKey(VK_RIGHT);
    // Makes sure that the arrow key moved the selection. Otherwise the next check would pass
    // without the details window having followed anything.
    ASSERT_NE(SelectedName(), L"Alpha Tool");
    EXPECT_EQ(shown->ProgramName(), SelectedName());
    // "Properties" again keeps the one window.
    Command(kCmdProperties);
    EXPECT_EQ(details::CurrentProgramDetails(), shown);

    SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window.hwnd()));
    // The details window is gone as soon as the close returns; no messages are pumped in between.
    EXPECT_EQ(details::CurrentProgramDetails(), nullptr);
}

// F3 and Ctrl+F in the list open the search window; choosing a result selects
// that program (message 2063); a rebuild of the list clears the results.
TEST_F(MainWindowTest, F3AndCtrlFOpenTheSearchWhoseChoiceSelectsTheProgram) {
    Tfrm_KestrelUninstaller& window = Open();
    struct Case {
        const char* name;
        bool control;
        UINT vk;
    };
    // The two ways to the same window. The second round also shows that the search can be opened
    // again after it was closed.
    const Case cases[] = {{"F3", false, VK_F3}, {"Ctrl+F", true, 'F'}};
    for (const Case& c : cases) {
        // The round before has to have closed its window, otherwise the key would not prove that
        // it opens one.
        ASSERT_EQ(details::CurrentProgramSearch(), nullptr) << c.name;
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        // 0x80 is the bit for "held down". A sent key message does not change the key state, so
        // the list would not see Ctrl without this. For F3 the key is expressly up.
        keys[VK_CONTROL] = c.control ? 0x80 : 0;
        SetKeyboardState(keys);
        SendKey(c.vk);
        // Released again at once, or the keys sent later in the test would count as Ctrl
        // combinations.
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
        details::TFrm_FindDllProc* search = details::CurrentProgramSearch();
        ASSERT_NE(search, nullptr) << c.name;
        EXPECT_TRUE(IsWindowVisible(search->hwnd())) << c.name;

        SetWindowTextW(search->TextBox(), L"ivory");
        SendMessageW(search->SearchButton(), BM_CLICK, 0, 0);
        // One match at this point; "Ivory Two" is added further down.
        ASSERT_EQ(search->ResultCount(), 1) << c.name;
        EXPECT_EQ(search->ResultText(0, 0), L"Ivory Reader") << c.name;
        // Selecting the row, as a click does, selects the program in the main window.
        ListView_SetItemState(search->ResultList(), 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        // The main window has changed its selection by the time the macro returns, so nothing has
        // to be pumped.
        EXPECT_EQ(SelectedName(), L"Ivory Reader") << c.name;

        // After a rebuild the old indices are gone; a new search finds the program again.
        AddEntry({L"IvoryTwo", L"Ivory Two", L"Ivory", 1});
        SendKey(VK_F5);
        // The results hold indices into the old list, which would point to other programs after
        // the rebuild.
        EXPECT_EQ(search->ResultCount(), 0) << c.name;
        SendMessageW(search->SearchButton(), BM_CLICK, 0, 0);
        ASSERT_EQ(search->ResultCount(), 2) << c.name;
        // The order of the results is not taken for granted. The search stops at 2, and the
        // ASSERT_LT below catches a miss before the index is used.
        int two = 0;
        while (two < 2 && search->ResultText(two, 0) != L"Ivory Two") ++two;
        ASSERT_LT(two, 2) << c.name;
        ListView_SetItemState(search->ResultList(), two, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        EXPECT_EQ(SelectedName(), L"Ivory Two") << c.name;

        SendMessageW(search->hwnd(), WM_CLOSE, 0, 0);
        EXPECT_EQ(details::CurrentProgramSearch(), nullptr) << c.name;
        // Takes the added program away and rebuilds the list, so that the next round again starts
        // with a single match.
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstall + L"\\IvoryTwo", RegView::View64);
        SendKey(VK_F5);
    }
    EXPECT_TRUE(IsWindow(window.hwnd()));
}

// Goes through the descendants at every depth, not just the direct children, and returns the first
// that matches or nullptr. match is used during the call only, so a temporary lambda may be
// passed.
HWND FindChild(HWND parent, const std::function<bool(HWND)>& match) {
    struct Search {
        const std::function<bool(HWND)>* match;
        HWND found = nullptr;
    } search{&match};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (!(*s->match)(child)) return TRUE;
            s->found = child;
            // FALSE ends the enumeration at the first match.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring WindowText(HWND window) {
    // Longer texts are cut to 511 characters, so a comparison with a longer one would fail.
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

// A skinned flat button clicked as the mouse does; posted, since the click
// may open a modal box that this thread has to answer.
void PostFlatClick(HWND button) {
    // With a null button the messages go to the queue of the calling thread and click nothing. A
    // button that was not found therefore shows later, as a missing effect.
    PostMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

// "Fix Problems" with a dead registration (its uninstaller file is gone) among
// live ones: the fixer offers it alone; ticked, confirmed and removed, it
// leaves a backup set, and the main window rebuilds its list without it.
TEST_F(MainWindowTest, FixProblemsRemovesTheTickedDeadEntryAndTheListIsRebuilt) {
    options_.backupFolder = temp_ / L"sets";
    // Gives the standard entries an uninstaller that exists. Their own paths lead nowhere, so
    // without this the fixer would offer them all and not just "Dead Tool". The other values of
    // the keys stay as they are.
    for (const Entry& e : kEntries) {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, kUninstall + L"\\" + e.key, KEY_ALL_ACCESS, RegView::View64);
        ASSERT_TRUE(key);
        key->WriteString(L"UninstallString", micaFolder_ + L"\\uninst.exe");
    }
    const std::wstring deadKey = kUninstall + L"\\DeadTool";
    {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, deadKey, KEY_ALL_ACCESS, RegView::View64);
        ASSERT_TRUE(key);
        key->WriteString(L"DisplayName", L"Dead Tool");
        // The folder "gone" is never created. The quotes and the argument make sure that the path
        // is taken out of the command line correctly before it is looked for.
        key->WriteString(L"UninstallString", L"\"" + (temp_ / L"gone") + L"\\unins000.exe\" /S");
    }
    Tfrm_KestrelUninstaller& window = Open();
    ASSERT_GE(IndexOf(L"Dead Tool"), 0);
    const size_t before = window.Programs().Count();
    const int refreshes = window.RefreshCount();

    // Filled by the driver thread and read after the join. -1 means that the driver never got that
    // far, which differs from an empty list.
    struct Seen {
        int rows = -1;
        std::wstring firstRow, confirm;
        int rowsAfter = -1;
    } seen;
    // The fixer is modal and holds the test's thread inside Command(), so a second thread has to
    // operate it.
    std::thread driver([&seen] {
        HWND fixer = nullptr;
        for (int i = 0; i < 500 && !fixer; ++i) {
            HWND found = FindWindowW(details::kFixerClass, nullptr);
            if (found && IsWindowVisible(found)) fixer = found;
            else Sleep(20);
        }
        if (!fixer) return;
        // Looked up by class name, since a list has no caption to go by. Class names are compared
        // without regard to case.
        HWND list = FindChild(fixer, [](HWND w) {
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            return EqualsNoCase(name, WC_LISTVIEWW);
        });
        if (list) {
            // Read before anything is ticked: this is what the fixer offers of its own accord.
            seen.rows = ListView_GetItemCount(list);
            wchar_t text[256] = {};
            ListView_GetItemText(list, 0, 0, text, 256);
            seen.firstRow = text;
            ListView_SetCheckState(list, 0, TRUE);
            // The click is posted because it opens the confirmation, which would otherwise hold
            // this thread as well.
            PostFlatClick(FindChild(fixer, [](HWND w) { return WindowText(w) == L"Fix Now"; }));
            BoxAnswerer confirm{{skin::kMessageBoxClass, L"Ok"}};
            seen.confirm = confirm.Texts();
            // The row disappears only after the removal, so the list is watched for up to about
            // five seconds.
            for (int i = 0; i < 250 && ListView_GetItemCount(list) != 0; ++i) Sleep(20);
            seen.rowsAfter = ListView_GetItemCount(list);
        }
        // Closes the fixer, which lets Command() return on the test's thread.
        PostFlatClick(FindChild(fixer, [](HWND w) { return WindowText(w) == L"Return"; }));
        // Never leave the modal window behind: the test would wait for ever.
        for (int i = 0; i < 250 && IsWindow(fixer) && IsWindowVisible(fixer); ++i) Sleep(20);
        if (IsWindow(fixer) && IsWindowVisible(fixer)) PostMessageW(fixer, WM_CLOSE, 0, 0);
    });
    Command(kCmdFixProblems);
    // Ends the driver before seen is read and before it goes out of scope, since the thread holds
    // a reference to it.
    driver.join();

    // The live programs are not offered.
    EXPECT_EQ(seen.rows, 1);
    EXPECT_EQ(seen.firstRow, L"Dead Tool");
    EXPECT_NE(seen.confirm.find(L"Start to remove all checked program(s) that contain invalid"), std::wstring::npos)
        << seen.confirm;
    EXPECT_EQ(seen.rowsAfter, 0);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, deadKey, RegView::View64));
    EXPECT_EQ(BuildBackupSetList(options_.backupFolder).size(), 1u);
    // Rebuilt exactly once, although the fixer went through several steps.
    EXPECT_EQ(window.RefreshCount(), refreshes + 1);
    EXPECT_EQ(window.Programs().Count(), before - 1);
    EXPECT_EQ(IndexOf(L"Dead Tool"), -1);
    EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
}

// The hint the main window's tooltip control holds for one of its buttons.
std::wstring ButtonHint(HWND main, HWND button) {
    struct Search {
        HWND main, tooltip = nullptr;
    } search{main};
    // A tooltip is a top-level window of its own, so it is not among the children. It is
    // recognised by its class and by having the main window as owner. Only the current thread is
    // searched, so this has to run on the thread that made the window.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t name[64] = {};
            GetClassNameW(w, name, 64);
            if (EqualsNoCase(name, TOOLTIPS_CLASSW) && GetWindow(w, GW_OWNER) == s->main) s->tooltip = w;
            // Goes on while nothing has been found.
            return s->tooltip == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.tooltip) return L"<no tooltip>";
    // The control writes into this buffer and gets its size in characters. The text is then cut at
    // the first zero.
    std::wstring text(2048, L'\0');
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.hwnd = main;
    // A tool is found by the pair of window and id, and the id here is the button's handle. With
    // another pair the text would stay empty.
    info.uId = reinterpret_cast<UINT_PTR>(button);
    info.lpszText = text.data();
    SendMessageW(search.tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
    text.resize(wcslen(text.c_str()));
    return text;
}

// Special uninstall: a report sent 35.5 hours ago counts down its last half
// hour on the button; "No" reopens the report form prefilled from the state
// (Cancel keeps the period); "Yes" declares the problem solved, saved at once.
class SpecialUninstallTest : public MainWindowTest {
protected:
    // A running report sent the given number of hours ago. The time is kept in days: 35.5 hours
    // are about 1.479. A negative number puts the sending into the future.
    SpecialUninstallState Waiting(double hoursAgo) const {
        SpecialUninstallState state;
        state.Status = true;
        state.LastSendTime = DateTimeNow() - hoursAgo / 24.0;
        state.ProgramName = L"Stubborn App";
        state.ProblemText = L"It stays after removal.\r\nIts service comes back.";
        state.Email = L"ann@example.org";
        state.UserName = L"Ann Example";
        state.ProgramVersion = L"n";
        state.OSInfo = L"Windows 7";
        return state;
    }
    std::wstring Caption() const { return WindowText(window_->CommandButton(kCmdSpecialUninstall)); }
};

// Seconds left in an "H:M:S" countdown line; -1 when it is not one.
int CountdownSeconds(const std::wstring& line) {
    // The trailing %lc is there to catch extra characters: "0:29:59" fills three fields and gives
    // 1799, while "0:29:59x" fills four and gives -1. An empty line gives -1 as well.
    int h = 0, m = 0, sec = 0;
    wchar_t rest = 0;
    if (swscanf(line.c_str(), L"%d:%d:%d%lc", &h, &m, &sec, &rest) != 3) return -1;
    return h * 3600 + m * 60 + sec;
}

TEST_F(SpecialUninstallTest, CountdownThenNoOpensThePrefilledFormThenYesMarksItSolved) {
    // Sent 35.5 hours ago: half an hour left, less however long the window
    // takes to appear (the exact text of a count is the countdown's own test).
    const SpecialUninstallState state = Waiting(35.5);
    // Saved before Open(), since the window takes the state from the file when it is created.
    ASSERT_TRUE(SaveSpecialUninstallState(state, options_.specialUninstallIni));
    Tfrm_KestrelUninstaller& window = Open();
    EXPECT_EQ(Caption(), L"In Assistance...");
    const int first = CountdownSeconds(window.SpecialUninstallSecondLine());
    // The period is 36 hours, so at most 1800 seconds are left. The lower limit of 1740 gives the
    // window a minute to open and also rules out the -1 of a line that is no countdown.
    EXPECT_LE(first, 30 * 60) << WideToUtf8(window.SpecialUninstallSecondLine());
    EXPECT_GT(first, 29 * 60) << WideToUtf8(window.SpecialUninstallSecondLine());
    EXPECT_TRUE(IsWindowEnabled(window.CommandButton(kCmdSpecialUninstall)));
    const std::wstring hint = window.SpecialUninstallHint();
    // Compares the text in the tooltip control with the one the window reports, so a hint that was
    // worked out but never handed over is noticed.
    EXPECT_EQ(ButtonHint(window.hwnd(), window.CommandButton(kCmdSpecialUninstall)), hint);
    EXPECT_EQ(hint.rfind(L"You have sent out your problems to us", 0), 0u) << hint;
    EXPECT_NE(hint.find(L"Program To Be Removed: Stubborn App\r\nSubmitted Time: "), std::wstring::npos) << hint;
    EXPECT_NE(hint.find(L"\r\nProblem Description: It stays after removal.\r\nIts service comes back."), std::wstring::npos)
        << hint;
    // The timer goes on counting.
    ASSERT_TRUE(ui::PumpUntil(
        [&] {
            // The test for now >= 0 is needed: -1 is smaller than first too, and an emptied line
            // would pass for a countdown.
            const int now = CountdownSeconds(window.SpecialUninstallSecondLine());
            return now >= 0 && now < first;
        },
        3000))
        << WideToUtf8(window.SpecialUninstallSecondLine());

    {   // "No": the report form, prefilled; Cancel leaves the period running.
        // "No" closes the question and opens the form, so one command needs two answers in this
        // order.
        BoxAnswerer answers{{skin::kMessageBoxClass, L"No"}, {details::kReportFormClass, L"Cancel"}};
        Command(kCmdSpecialUninstall);
        const std::wstring texts = answers.Texts();
        EXPECT_EQ(answers.Answered(), 2u) << texts;
        EXPECT_NE(texts.find(L"click on \"YES\"\r\nto cancel & stop the supports."), std::wstring::npos) << texts;
        // The bars on both sides mean that the whole text of a control has to be equal. The
        // problem text has none, so it only has to occur.
        for (const wchar_t* field : {L"|Ann Example|", L"|ann@example.org|", L"|Stubborn App|", L"|n|", L"|Windows 7|",
                                     L"It stays after removal.\r\nIts service comes back."})
            EXPECT_NE(texts.find(field), std::wstring::npos) << WideToUtf8(field) << " in " << WideToUtf8(texts);
    }
    // Read from the file again: opening the form and leaving it with Cancel must not have changed
    // the report.
    SpecialUninstallState saved = LoadSpecialUninstallState(options_.specialUninstallIni);
    EXPECT_TRUE(saved.Status);
    EXPECT_EQ(saved.UserName, L"Ann Example");
    EXPECT_EQ(saved.ProblemText, state.ProblemText);
    EXPECT_EQ(Caption(), L"In Assistance...");
    EXPECT_FALSE(window.ProblemSolved());

    {   // Cancel: nothing changes.
        BoxAnswerer answers{{skin::kMessageBoxClass, L"Cancel"}};
        Command(kCmdSpecialUninstall);
        EXPECT_EQ(answers.Answered(), 1u);
    }
    EXPECT_TRUE(LoadSpecialUninstallState(options_.specialUninstallIni).Status);

    {   // "Yes": solved.
        BoxAnswerer answers{{skin::kMessageBoxClass, L"Yes"}};
        Command(kCmdSpecialUninstall);
        EXPECT_EQ(answers.Answered(), 1u);
    }
    EXPECT_TRUE(window.ProblemSolved());
    saved = LoadSpecialUninstallState(options_.specialUninstallIni);
    // "Yes" clears the status and the time but keeps the fields, which is why the form is still
    // filled in afterwards.
    EXPECT_FALSE(saved.Status);
    EXPECT_EQ(saved.LastSendTime, 0.0);
    EXPECT_EQ(saved.ProgramName, L"Stubborn App");
    EXPECT_EQ(Caption(), L"Special Uninstall");
    EXPECT_EQ(window.SpecialUninstallSecondLine(), L"Problems Solved");
    EXPECT_EQ(ButtonHint(window.hwnd(), window.CommandButton(kCmdSpecialUninstall)), window.SpecialUninstallHint());
    EXPECT_EQ(window.SpecialUninstallHint().rfind(L"Your last sent problem has been solved & your program has been removed.", 0),
              0u)
        << WideToUtf8(window.SpecialUninstallHint());
    // The countdown stopped with the period.
    ui::PumpUntil([] { return false; }, 1200);
    // The pumping before this has a condition that is never true, so it lasts the full 1200 ms.
    // That is time enough for another count of a timer that was still running.
    EXPECT_EQ(Caption(), L"Special Uninstall");

    // Idle now: the button opens the form at once, still prefilled.
    {
        // One answer is enough now, because no question comes before the form.
        BoxAnswerer answers{{details::kReportFormClass, L"Cancel"}};
        Command(kCmdSpecialUninstall);
        EXPECT_NE(answers.Texts().find(L"|Stubborn App|"), std::wstring::npos);
    }
    EXPECT_FALSE(LoadSpecialUninstallState(options_.specialUninstallIni).Status);
}

// A period that is over, or a send time after now (the clock was set back),
// ends the waiting at the first count and is saved so.
TEST_F(SpecialUninstallTest, AnEndedPeriodOrAClockSetBackEndsTheWaiting) {
    // 36.5 hours is past the period of 36, and -2 lies two hours in the future.
    for (double hoursAgo : {36.5, -2.0}) {
        ASSERT_TRUE(SaveSpecialUninstallState(Waiting(hoursAgo), options_.specialUninstallIni));
        Tfrm_KestrelUninstaller& window = Open();
        EXPECT_EQ(Caption(), L"Special Uninstall") << hoursAgo;
        EXPECT_EQ(window.SpecialUninstallSecondLine(), L"") << hoursAgo;
        EXPECT_EQ(window.SpecialUninstallHint().rfind(L"If you can not remove a program completely by kestrel Uninstaller", 0),
                  0u)
            << hoursAgo;
        // The file is checked too: the end of the waiting is stored when the window opens, without
        // a click.
        const SpecialUninstallState saved = LoadSpecialUninstallState(options_.specialUninstallIni);
        EXPECT_FALSE(saved.Status) << hoursAgo;
        EXPECT_EQ(saved.LastSendTime, 0.0) << hoursAgo;
        EXPECT_EQ(saved.ProgramName, L"Stubborn App") << hoursAgo;
        // Destroys the window before the next round. Open() alone would create the new one while
        // the old one still existed.
        window_.reset();
    }
}

// A report that could not be delivered (nothing listens on the port) keeps the
// state out of the waiting period, and the fields as they were sent are saved.
TEST_F(SpecialUninstallTest, AFailedSendStartsNoWaitingAndSavesTheFieldsAsSent) {
    // The test uses sockets itself and has to start Winsock for that; WSACleanup at the end is the
    // counterpart.
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    // Bound but not listening: every connection is refused.
    SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so the system picks a free one. getsockname below then reads which one it
    // was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int len = sizeof addr;
    getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len);
    details::MailSettings mail;
    mail.host = L"127.0.0.1";
    // The port comes back in network byte order and is turned round for the settings.
    mail.port = ntohs(addr.sin_port);
    mail.supportMail = L"support@kestrel.test";
    options_.reportMail = mail;

    // Used for its filled-in fields only. Status and time are cleared, so the button opens the
    // form directly.
    SpecialUninstallState idle = Waiting(0);
    idle.Status = false;
    idle.LastSendTime = 0;
    ASSERT_TRUE(SaveSpecialUninstallState(idle, options_.specialUninstallIni));
    Open();
    ASSERT_EQ(Caption(), L"Special Uninstall");

    std::wstring delivery;
    std::thread driver([&delivery] {
        HWND form = nullptr;
        for (int i = 0; i < 500 && !form; ++i) {
            HWND found = FindWindowW(details::kReportFormClass, nullptr);
            if (found && IsWindowVisible(found)) form = found;
            else Sleep(20);
        }
        if (!form) return;
        // Finds the edit box by the text it holds, so this has to come before the text is changed.
        if (HWND program = FindChild(form, [](HWND w) { return WindowText(w) == L"Stubborn App"; }))
            SendMessageW(program, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Other App"));
        PostFlatClick(FindChild(form, [](HWND w) { return WindowText(w) == L"Send"; }));
        HWND close = nullptr;
        for (int i = 0; i < 500 && !close; ++i) {
            // "Close" becomes visible when the attempt to send has ended. It is the sign to read
            // the result.
            close = FindChild(form, [](HWND w) { return IsWindowVisible(w) && WindowText(w) == L"Close"; });
            if (!close) Sleep(20);
        }
        // Read before the form is closed, while the control still exists.
        if (HWND status = FindChild(form, [](HWND w) { return WindowText(w).rfind(L"Delivery Status:", 0) == 0; }))
            delivery = WindowText(status);
        if (close) PostFlatClick(close);
        for (int i = 0; i < 250 && IsWindow(form) && IsWindowVisible(form); ++i) Sleep(20);
        if (IsWindow(form) && IsWindowVisible(form)) PostMessageW(form, WM_CLOSE, 0, 0);
    });
    Command(kCmdSpecialUninstall);
    // delivery belongs to the driver until this join.
    driver.join();
    // The socket is held until the attempt is over. Freed earlier, the port could be taken by a
    // program that does answer.
    closesocket(closed);
    WSACleanup();

    // Only the start is compared, because the reason after the dash depends on the system.
    EXPECT_EQ(delivery.rfind(L"Delivery Status: Mail did not Send - ", 0), 0u) << WideToUtf8(delivery);
    const SpecialUninstallState saved = LoadSpecialUninstallState(options_.specialUninstallIni);
    EXPECT_FALSE(saved.Status);
    EXPECT_EQ(saved.LastSendTime, 0.0);
    // The name typed into the form is saved although the sending failed, so the user need not
    // enter it again.
    EXPECT_EQ(saved.ProgramName, L"Other App");
    EXPECT_EQ(saved.UserName, L"Ann Example");
    EXPECT_EQ(Caption(), L"Special Uninstall");
    EXPECT_EQ(window_->SpecialUninstallSecondLine(), L"");
}

}  // namespace
