/*
 * Builds and runs the window that lists backup sets and restores or removes them. BuildList fills
 * rows_ and stores each row's index in its grid node; RowOf turns a node back into a row. Both
 * kinds of restore pass through RunRestore, which runs the engine inside the progress window and
 * leaves the result in lastOutcome_ for ReportOutcome. The actions hold busy_ while they run, and
 * RunCommand drops commands during that time. CreateCenter has to succeed before the list is built
 * or an action is run, since it creates the controls they use.
 */
#include "scan/windows/restore_center.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>

#include "core/helpers.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "skin/controls.h"
#include "skin/flat_button.h"
#include "skin/message_box.h"
#include "skin/paint.h"
#include "skin/progress.h"
#include "skin/style.h"
#include "ui/controls.h"

namespace kestrel {

namespace {

// Used as the caption of the page and as the sender shown by the progress window of
// RestoreSelected.
constexpr const wchar_t* kPublisher = L"Zedev Ezorizizava";
constexpr COLORREF kFormColor = RGB(0xF7, 0xFA, 0xFE);
constexpr COLORREF kHeadingText = RGB(0x1F, 0x3F, 0x6F);
constexpr COLORREF kSubHeadingText = RGB(0x50, 0x60, 0x78);
constexpr COLORREF kRowText = RGB(0x00, 0x00, 0xFF);
constexpr COLORREF kRowSelectedText = RGB(0xFF, 0xFF, 0xFF);
// Room for the two lines Paint draws, at 8 to 34 and 36 to 54. The page control starts at this
// height, 8 pixels below the second line.
constexpr int kHeadingHeight = 62;
constexpr int kListId = 3001;
constexpr int kPageId = 3002;
// How many items a result message names before it says how many more there are.
constexpr size_t kNamedItems = 12;

std::wstring WithoutExtension(const std::wstring& name) {
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

void OpenRecycleBinFolder() {
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &pidl)) || !pidl) return;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The Recycle Bin is a virtual folder without a file path, so it is opened through its item ID
    // list. The shell allocates that list and it has to be freed here after the call.
    info.fMask = SEE_MASK_IDLIST;
    info.lpIDList = pidl;
    info.nShow = SW_SHOWNORMAL;
    ::ShellExecuteExW(&info);
    ::CoTaskMemFree(pidl);
}

skin::TMyFlatButton& MakeButton(ui::Window& owner, HWND parent, const std::wstring& caption, int x, int y,
                                int width, int id) {
    auto& button = owner.Add<skin::TMyFlatButton>();
    button.Create(parent, caption, x, y, width, 25, id);
    button.ColorBorder = skin::kFlatBorder;
    button.ColorHighLight = button.ColorShadow = button.ColorBorder;
    return button;
}

// A line of text on the page, in the page's colour.
class NoticeText : public ui::Window {
public:
    // The painter fills the whole client area with back, so pass the colour of the surface behind
    // the text. The text is read again at each paint rather than captured, so a later SetText
    // needs no new painter.
    bool CreateText(HWND parent, const std::wstring& text, int x, int y, int width, int height, COLORREF back) {
        back_ = back;
        if (!Create(L"KestrelRestoreNotice", ui::ChildWindowParams(parent, x, y, width, height, 0,
                                                                   WS_CHILD | WS_VISIBLE)))
            return false;
        SetText(text);
        EnableCustomPaint([this](HDC dc) {
            const RECT client = ClientRect();
            skin::FillSolid(dc, client, back_);
            skin::SelectGuard font(dc, ui::DefaultFont());
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, RGB(0, 0, 0));
            RECT text = client;
            const std::wstring shown = Text();
            ::DrawTextW(dc, shown.c_str(), -1, &text, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        });
        return true;
    }

private:
    COLORREF back_ = RGB(255, 255, 255);
};

// No items give an empty string without the heading, so ReportOutcome can append the result
// unconditionally. With 15 items the first 12 are named and the last line says "... and 3 more";
// with exactly 12 there is no such line.
std::wstring NamedList(const std::vector<std::wstring>& items, const wchar_t* heading) {
    if (items.empty()) return {};
    std::wstring text = std::wstring(heading) + L"\r\n";
    for (size_t i = 0; i < items.size() && i < kNamedItems; ++i) text += L"    " + items[i] + L"\r\n";
    if (items.size() > kNamedItems)
        text += L"    ... and " + std::to_wstring(items.size() - kNamedItems) + L" more\r\n";
    return text;
}

ReplaceAnswer AskReplace(const std::wstring& text) {
    static const std::vector<skin::MessageButton> kReplaceButtons = {{L"&Yes", skin::kResultYes},
                                                                     {L"&No", skin::kResultNo},
                                                                     {L"Cancel", skin::kResultCancel},
                                                                     {L"Yes to &All", skin::kResultYesToAll}};
    switch (skin::ShowSkinnedMessage(text, L"Notice", kReplaceButtons)) {
    case skin::kResultYes: return ReplaceAnswer::Yes;
    case skin::kResultNo: return ReplaceAnswer::No;
    case skin::kResultYesToAll: return ReplaceAnswer::YesToAll;
    default: return ReplaceAnswer::Cancel;   // Cancel, Esc, closed
    }
}

// A value that exists again with other data, worded like the file question.
std::wstring RegistryQuestionText(const RegistryReplaceQuestion& q) {
    // The default value of a registry key has an empty name, which would show as a pair of bare
    // quotes in the question.
    const std::wstring name = q.valueName.empty() ? L"(Default)" : q.valueName;
    return L"The registry key \"" + q.key + L"\" already contains a value named \"" + name + L"\".\r\r\r" +
           L"would you like to replace the existing value:\r" + q.current + L"\r\r" + L"with this one?\r\r" +
           q.stored + L"\r" + L"from \"" + q.regFile + L"\"\r";
}

}  // namespace

// Fills both fields. RestoreSelected opens the Recycle Bin only through this callback, so options
// built by hand with an empty one open nothing.
RestoreCenterOptions RestoreCenterOptions::Default() {
    RestoreCenterOptions options;
    options.backupFolder = DefaultBackupSetFolder();
    options.openRecycleBin = OpenRecycleBinFolder;
    return options;
}

// ---------------------------------------------------------------- window

Tfrm_ScanCleanBkup::Tfrm_ScanCleanBkup() = default;

// The fonts stay null when CreateCenter fails before making them, hence the tests. images_ is not
// destroyed here.
Tfrm_ScanCleanBkup::~Tfrm_ScanCleanBkup() {
    if (headingFont_) ::DeleteObject(headingFont_);
    if (subFont_) ::DeleteObject(subFont_);
}

// On failure it returns before the fonts and controls are made, so list_ is still null and the
// window must not be used. The fonts are created before the paint handler that selects them is
// installed.
bool Tfrm_ScanCleanBkup::CreateCenter(HWND owner, const RestoreCenterOptions& options) {
    options_ = options;
    backupFolder_ = IncludeTrailingBackslash(options.backupFolder.empty() ? DefaultBackupSetFolder()
                                                                          : options.backupFolder);
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = L"Restore Center";
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsDialog;
    params.borderIcons = skin::BorderIcons{true, false, false};
    params.color = kFormColor;
    params.icon = skin::ApplicationIcon(true);
    // Grows the wanted client size to that of the whole form: a border on both sides in width, but
    // the caption and a single border in height.
    params.width = kClientWidth + 2 * skin::kBorderWidth;
    params.height = kClientHeight + skin::kCaptionHeight + skin::kBorderWidth;
    params.className = kRestoreCenterClass;
    if (!CreateSkinned(params)) return false;
    // A negative height asks for the character height, without the internal leading. The letters
    // are therefore sized to 19 pixels here and 12 below.
    headingFont_ = ::CreateFontW(-19, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                                 skin::ResolveFace(L"Tahoma").c_str());
    subFont_ = ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                             skin::ResolveFace(L"Tahoma").c_str());
    On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT { return PaintClient([this](HDC dc) { Paint(dc); }); });
    // Returning 1 tells Windows the background is done. Paint fills the whole client area itself,
    // so erasing first would only cause flicker.
    On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    skin::AttachSkinMenuPainter(*this);
    BuildControls();
    CenterOn(owner);
    return true;
}

void Tfrm_ScanCleanBkup::BuildControls() {
    const RECT client = ClientRect();
    const int width = client.right;
    // The page control takes what lies between the heading and the buttons. In a client area 452
    // high, buttonTop is 414 and the page is 414 - 62 - 10 = 342 high, ending at 404, which leaves
    // 10 pixels above the buttons.
    const int buttonTop = client.bottom - 38;

    page_ = &Add<skin::TSkinPageControl>();
    page_->Create(hwnd(), 10, kHeadingHeight, width - 20, buttonTop - kHeadingHeight - 10, kPageId);
    page_->SetFont(ui::DefaultFont(), false);
    const HWND page = page_->AddPage(kPublisher);
    RECT area{};
    ::GetClientRect(page, &area);

    auto& notice = Add<NoticeText>();
    notice.CreateText(page, L"Restore files removed by Zedev Ezorizizava. Select backup from below list then click "
                            L"Restore to recover all files.",
                      10, 8, area.right - 20, 18, kFormColor);

    list_ = &Add<ui::TreeGrid>();
    // The 30 pixels above the list hold the notice, which spans 8 to 26. The 30 below hold the
    // remove link, which starts 6 pixels under the list and is 18 high.
    const int listTop = 30, listBottom = area.bottom - 30;
    list_->CreateGrid(page, 10, listTop, area.right - 20, listBottom - listTop, kListId);
    ui::TreeGridOptions grid;
    // The actions handle one set at a time: SelectedRow looks only at the first selected node.
    // Allowing several would need changes there and in the actions.
    grid.multiSelect = false;
    grid.fullRowSelect = true;
    grid.rightClickSelect = true;
    grid.incrementalSearch = true;
    grid.headerVisible = true;
    grid.showButtons = false;
    grid.indent = 4;
    grid.searchColumn = 0;
    list_->SetOptions(grid);
    ui::TreeGridColors colors = list_->Colors();
    colors.text = kRowText;
    colors.selectionText = kRowSelectedText;
    colors.unfocusedSelectionText = kRowText;
    list_->SetColors(colors);
    // The order of these calls fixes the column indexes 0 to 3 that BuildList writes to, and
    // searchColumn 0 above means the backup's name.
    list_->AddColumn({L"Backup", 230});
    list_->AddColumn({L"Type", 120});
    list_->AddColumn({L"Size", 235});
    list_->AddColumn({L"Date", 140});
    images_ = ui::SystemImageList(ui::SystemImageSize::Small);
    list_->SetImageList(images_);
    list_->OnContextMenu = [this](const ui::HitInfo&, POINT screen) { ListContextMenu(screen); };
    list_->OnDblClick = [this](const ui::HitInfo& hit, POINT) {
        // A double click on empty space carries no node. Without this test it would start a
        // restore of whatever set was selected earlier.
        if (hit.node != ui::kNoNode) RestoreSelected();
    };

    removeLink_ = &Add<ui::LinkLabel>();
    removeLink_->Create(page, L"Remove Selected Backup(s)", {10, listBottom + 6, 190, 18}, kRcRemove);
    removeLink_->SetColors(RGB(0x00, 0x33, 0xCC), RGB(0xE0, 0x20, 0x20));
    removeLink_->OnClick = [this] { RemoveSelected(); };

    returnButton_ = &MakeButton(*this, hwnd(), L"Return", 10, buttonTop, 90, kRcReturn);
    returnButton_->OnClick = [this](skin::TMyFlatButton&) { RunCommand(kRcReturn); };
    restoreButton_ = &MakeButton(*this, hwnd(), L"Restore", width - 10 - 100, buttonTop, 100, kRcRestore);
    restoreButton_->OnClick = [this](skin::TMyFlatButton&) { RunCommand(kRcRestore); };
    // Placed from the right edge: in a client area 790 wide, Restore starts at 680 and this button
    // at 542. It ends at 672, leaving the 8-pixel gap.
    specifiedButton_ = &MakeButton(*this, hwnd(), L"Specified Restore", width - 10 - 100 - 8 - 130, buttonTop, 130,
                                   kRcSpecifiedRestore);
    specifiedButton_->OnClick = [this](skin::TMyFlatButton&) { RunCommand(kRcSpecifiedRestore); };
}

void Tfrm_ScanCleanBkup::Paint(HDC dc) {
    const RECT client = ClientRect();
    skin::FillSolid(dc, client, kFormColor);
    ::SetBkMode(dc, TRANSPARENT);
    {
        // The inner block ends this guard before the next one selects the smaller font, so the two
        // selections do not overlap.
        skin::SelectGuard font(dc, headingFont_);
        ::SetTextColor(dc, kHeadingText);
        RECT heading{16, 8, client.right - 16, 34};
        ::DrawTextW(dc, L"Backup & Restore Center", -1, &heading, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    }
    skin::SelectGuard font(dc, subFont_);
    ::SetTextColor(dc, kSubHeadingText);
    RECT sub{18, 36, client.right - 16, 54};
    ::DrawTextW(dc, L"Restores and backs up your system by a few clicks!", -1, &sub,
                DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
}

// Returns kModalCancel when the window could not be created, the same value the Return button
// gives, so the caller cannot tell the two apart. The list is filled before the modal loop starts.
int Tfrm_ScanCleanBkup::Open(HWND owner, const RestoreCenterOptions& options) {
    auto window = std::make_unique<Tfrm_ScanCleanBkup>();
    if (!window->CreateCenter(owner, options)) return ui::kModalCancel;
    window->BuildList();
    const int result = window->ShowModal(owner);
    window.reset();
    return result;
}

void Tfrm_ScanCleanBkup::ShowModeless() {
    BuildList();
    Show(SW_SHOW);
    ::UpdateWindow(hwnd());
}

// Replaces rows_ as a whole, so pointers and references into it are invalid afterwards, including
// those from RowOf and SelectedRow. The nodes are cleared first because each holds an index into
// the old rows. The selection is not carried over.
void Tfrm_ScanCleanBkup::BuildList() {
    list_->BeginUpdate();
    list_->Clear();
    rows_ = BuildBackupSetList(backupFolder_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const BackupSetRow& row = rows_[i];
        const ui::NodeId node = list_->AddChild();
        // The node stores the row's position, not its address. RowOf relies on rows_ keeping this
        // order until the next rebuild.
        list_->SetNodeData(node, i);
        const BackupSetDetails details = DescribeBackupSet(row);
        list_->SetNodeText(node, 0, row.name);
        list_->SetNodeText(node, 1, BackupSetKindText(details.kind));
        list_->SetNodeText(node, 2, FormatSize(static_cast<double>(details.bytes)));
        list_->SetNodeText(node, 3, BackupSetDateText(details.lastWrite));
        SHFILEINFOW info{};
        // A folder set's path already names the set's own folder, while for other sets the name
        // has to be added. SHGFI_USEFILEATTRIBUTES makes the shell choose the icon from the name
        // and attributes alone, without opening the item on disk.
        const std::wstring shown = row.folderSet ? ExcludeTrailingBackslash(row.path) : row.path + row.name;
        if (::SHGetFileInfoW(shown.c_str(), row.folderSet ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info,
                             sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
            list_->SetNodeImage(node, info.iIcon);
    }
    list_->EndUpdate();
    list_->Invalidate();
}

// Returns null for no node, for a node the grid no longer has and for an index beyond rows_. The
// pointer goes into rows_ and lasts only until the next BuildList, so copy the row before showing
// a message or rebuilding.
const BackupSetRow* Tfrm_ScanCleanBkup::RowOf(ui::NodeId node) const {
    if (node == ui::kNoNode || !list_->IsValid(node)) return nullptr;
    const size_t index = list_->NodeData(node);
    return index < rows_.size() ? &rows_[index] : nullptr;
}

const BackupSetRow* Tfrm_ScanCleanBkup::SelectedRow() const {
    const auto selected = list_->SelectedNodes();
    return selected.empty() ? nullptr : RowOf(selected.front());
}

// Selects the first row whose name matches regardless of case, and moves the focus along with the
// selection. When nothing matches, the current selection stays as it was.
bool Tfrm_ScanCleanBkup::SelectRowNamed(const std::wstring& name) {
    for (ui::NodeId node = list_->First(); node != ui::kNoNode; node = list_->NextSibling(node)) {
        const BackupSetRow* row = RowOf(node);
        if (row && EqualsNoCase(row->name, name)) {
            list_->ClearSelection();
            list_->Select(node);
            list_->SetFocusedNode(node);
            return true;
        }
    }
    return false;
}

// Null before BuildControls has run, and also for the two menu commands, which have no window of
// their own.
HWND Tfrm_ScanCleanBkup::CommandButton(int command) const {
    switch (command) {
    case kRcReturn: return returnButton_ ? returnButton_->hwnd() : nullptr;
    case kRcSpecifiedRestore: return specifiedButton_ ? specifiedButton_->hwnd() : nullptr;
    case kRcRestore: return restoreButton_ ? restoreButton_->hwnd() : nullptr;
    case kRcRemove: return removeLink_ ? removeLink_->hwnd() : nullptr;
    default: return nullptr;
    }
}

std::unique_ptr<skin::SkinMenu> Tfrm_ScanCleanBkup::BuildContextMenu() const {
    auto menu = std::make_unique<skin::SkinMenu>();
    menu->Append(kRcMenuRestore, L"Restore");
    menu->Append(kRcMenuRemove, L"Remove Backup");
    return menu;
}

void Tfrm_ScanCleanBkup::ListContextMenu(POINT screen) {
    auto menu = BuildContextMenu();
    const UINT command = menu->Popup(hwnd(), screen, TPM_RIGHTBUTTON);
    // Popup gives 0 when the menu is dismissed without a choice, and no command has that value.
    if (command) RunCommand(static_cast<int>(command));
}

// The menu commands have their own numbers but lead to the same actions as the buttons. The
// actions set busy_ themselves, so it is only tested here. Return is refused as well while it is
// set, which keeps this path from closing the window under a running restore.
void Tfrm_ScanCleanBkup::RunCommand(int command) {
    // One action at a time: the questions and the progress window pump messages.
    if (busy_) return;
    switch (command) {
    case kRcReturn:
        // A window shown with ShowModeless has no modal loop to end, so it is only hidden. A later
        // ShowModeless rebuilds the list and shows it again.
        if (InModal()) EndModal(ui::kModalCancel);
        else Hide();
        break;
    case kRcSpecifiedRestore: SpecifiedRestore(); break;
    case kRcRestore:
    case kRcMenuRestore: RestoreSelected(); break;
    case kRcRemove:
    case kRcMenuRemove: RemoveSelected(); break;
    default: break;
    }
}

// A folder set also needs its list file: a set named Foo in D:\Sets\Foo counts as present only
// while D:\Sets\Foo\Foo.Info exists. On failure BuildList replaces rows_, so a row that refers
// into it is invalid after the call. Both callers pass their own copy for that reason.
bool Tfrm_ScanCleanBkup::SetStillThere(const BackupSetRow& row) {
    if (DescribeBackupSet(row).exists &&
        (!row.folderSet || FileExists(IncludeTrailingBackslash(row.path) + row.name + L".Info")))
        return true;
    const std::wstring name = row.name;
    skin::ShowSkinnedMessage(L"The backup \"" + name + L"\" is no longer in the backup folder:\r\n" +
                                 L"it was removed or moved after this list was shown.\r\n\r\n" +
                                 L"The list now shows the backups that are there.",
                             L"Notice", skin::kMsgSetOk);
    BuildList();
    return false;
}

// The restore runs inside the first timer call of the progress window, on this thread, and the
// window stays responsive only through the pump callback. The result is left in lastOutcome_. The
// callbacks refer to locals of that timer call, so the restore function must not keep them after
// it returns.
void Tfrm_ScanCleanBkup::RunRestore(const std::wstring& sender, const std::wstring& title,
                                    const std::wstring& message,
                                    std::function<RestoreOutcome(const RestoreCallbacks&)> restore) {
    // Cleared first, so that a run which fails early cannot be reported with the result of the
    // previous one.
    lastOutcome_ = RestoreOutcome{};
    bool ran = false;
    stopByte_ = 0;
    skin::RunWithProgress(
        hwnd(), nullptr, 0,
        [&](skin::Tfrm_DoPubPrgr& window, ui::Timer& timer) {
            timer.Stop();
            // The restore pumps messages, so a timer message already in the queue could enter this
            // function again. The flag keeps a second restore from starting inside the first.
            if (ran) return;
            ran = true;
            // The engine's stop flag follows the window's stop byte. The byte is
            // taken over once, so that the engine may clear its flag again (the
            // registry import does, and must not be stopped by a Cancel that came
            // during the files).
            std::atomic<bool> stop{false};
            const HWND progress = window.hwnd();
            RestoreCallbacks callbacks;
            callbacks.stop = &stop;
            // A Cancel takes effect only when the engine calls pump and then looks at its flag.
            // Between those calls nothing reads stopByte_.
            callbacks.pump = [this, &stop] {
                ui::PumpMessages();
                if (stopByte_) {
                    stopByte_ = 0;
                    stop = true;
                }
            };
            callbacks.progress = [progress](int percent, const std::wstring& text) {
                // The window can disappear while messages are being pumped. The captured handle
                // can still be tested then, where a reference to the window object could not.
                if (::IsWindow(progress)) skin::Tfrm_DoPubPrgr::Report(progress, percent, text);
            };
            callbacks.askReplace = [](const ReplaceQuestion& question) { return AskReplace(question.text); };
            callbacks.askRegistryReplace = [](const RegistryReplaceQuestion& question) {
                return AskReplace(RegistryQuestionText(question));
            };
            // An exception must not travel out through the window's message handling. Caught here,
            // it becomes an error text for ReportOutcome, and the Close below is reached on
            // success and failure alike.
            try {
                lastOutcome_ = restore(callbacks);
            } catch (...) {
                lastOutcome_.error = L"the restore stopped on an unexpected error";
            }
            window.Close();
        },
        &stopByte_, sender, title, message);
    // Still false when the timer function was never called. Without this text ReportOutcome would
    // find an empty outcome and stay silent, as after a full success.
    if (!ran) lastOutcome_.error = L"the progress window could not be opened";
}

// Turns lastOutcome_ into at most one message, so it has to follow RunRestore directly. It stays
// silent when nothing is missing, nothing failed and there is no error text.
void Tfrm_ScanCleanBkup::ReportOutcome(const std::wstring& what) {
    const RestoreOutcome& out = lastOutcome_;
    std::vector<std::wstring> missing, failed;
    for (const RestoreItem& item : out.notRestored) {
        // The target is the place the user knows the item by. The stored name stands in when there
        // is no target.
        std::wstring line = item.target.empty() ? item.stored : item.target;
        if (!item.reason.empty()) line += L" (" + item.reason + L")";
        // Items in any other state go into neither list, so they do not cause a message by
        // themselves.
        if (item.state == RestoreItemState::Missing) missing.push_back(line);
        else if (item.state == RestoreItemState::Failed) failed.push_back(line);
    }
    // Counted but not named (should not happen): still say so.
    if (missing.empty() && out.missing) missing.push_back(std::to_wstring(out.missing) + L" item(s)");
    if (failed.empty() && out.failed) failed.push_back(std::to_wstring(out.failed) + L" item(s)");
    if (missing.empty() && failed.empty() && out.error.empty()) return;   // declined items were kept by choice
    std::wstring text = L"Not everything of " + what + L" could be restored.\r\n\r\n";
    if (!out.error.empty()) text += L"The restore did not begin: " + out.error + L"\r\n\r\n";
    text += NamedList(missing, L"Missing from the backup:");
    if (!missing.empty() && !failed.empty()) text += L"\r\n";
    text += NamedList(failed, L"Could not be put back:");
    // The closing advice depends only on whether the set was kept, not on which items are listed
    // above it.
    text += out.setKept ? L"\r\nThe backup was kept: select it and click Restore to try again."
                        : L"\r\nNothing of the backup is left to restore.";
    skin::ShowSkinnedMessage(text, L"Notice", skin::kMsgSetOk);
}

// Checks run from cheap to final: an empty list, no selection, the user's consent, then whether
// the set is still on disk. The restore starts only after the last one. The early returns leave
// the list as it is; past the question it is rebuilt, even after Cancel.
void Tfrm_ScanCleanBkup::RestoreSelected() {
    busy_ = true;
    // Clears busy_ on every way out, including an early return or an exception. A flag left set
    // would make RunCommand ignore all further commands.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};
    if (rows_.empty()) {
        const int answer = skin::ShowSkinnedMessage(L"Can not find any backups by " + ActiveIdentity().ProductName +
                                                        L", do you want to restore files from Recycler?",
                                                    L"Notice", skin::kMsgSetYesNo);
        if (answer == skin::kResultYes && options_.openRecycleBin) options_.openRecycleBin();
        return;
    }
    const BackupSetRow* selected = SelectedRow();
    if (!selected) {
        skin::ShowSkinnedMessage(L"Please select some backups from above list and try again!", L"Notice",
                                 skin::kMsgSetOk);
        return;
    }
    // Copied because the message boxes pump messages and SetStillThere may rebuild rows_, either
    // of which could leave the pointer dangling. The restore function below captures a copy too.
    const BackupSetRow row = *selected;
    const std::wstring program = ProgramNameOfSet(row.name);
    const int answer = skin::ShowSkinnedMessage(
        L"Sure you want to restore all files and registry information for program\r\n\"" + program +
            L"\" that was uninstalled by Zedev Ezorizizava?",
        L"Notice", skin::kMsgSetOkCancel);
    if (answer == skin::kResultOk && SetStillThere(row)) {
        RunRestore(kPublisher, L"Restoring program removed by Zedev Ezorizizava", program,
                   [row](const RestoreCallbacks& callbacks) { return RestoreBackupSet(row, callbacks); });
        ReportOutcome(L"\"" + program + L"\"");
    }
    BuildList();
}

// Needs no selected row and does not look at rows_: the chosen list file can lie outside the
// backup folder. It goes through the same progress window and report as a normal restore, but asks
// for no confirmation beyond the file dialog.
void Tfrm_ScanCleanBkup::SpecifiedRestore() {
    busy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};
    // The dialog moves the current folder to wherever the user browsed; the
    // program's relative paths must not follow it.
    std::wstring current(MAX_PATH * 4, L'\0');
    // On success the call returns the length without the terminator, so this trims the buffer to
    // the path. On failure it returns 0, the string becomes empty and the folder is not set back
    // below.
    current.resize(::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
    const std::vector<std::wstring> chosen = ui::OpenFileDialog(hwnd(), L"Backup Info(*.info)|*.info");
    if (!current.empty()) ::SetCurrentDirectoryW(current.c_str());
    if (chosen.empty()) return;
    // Only the first chosen file is restored.
    const std::wstring file = chosen.front();
    if (!FileExists(file)) {
        skin::ShowSkinnedMessage(L"The file \"" + file + L"\" does not exist.", L"Notice", skin::kMsgSetOk);
        return;
    }
    // The title carries the bare file name and the message line the full path.
    RunRestore(ActiveIdentity().ProductName, L"Restoring deleted files from: " + ExtractFileName(file), file,
               [file](const RestoreCallbacks& callbacks) { return RestoreInfoList(file, callbacks); });
    ReportOutcome(L"\"" + ExtractFileName(file) + L"\"");
    BuildList();
}

// Asks first, then deletes the set through RemoveBackupSet. Without a selection or without consent
// it returns before anything on disk is touched.
void Tfrm_ScanCleanBkup::RemoveSelected() {
    busy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};
    const BackupSetRow* selected = SelectedRow();
    if (!selected) {
        skin::ShowSkinnedMessage(L"Please firstly select some backups before you can remove them!", L"Notice",
                                 skin::kMsgSetOk);
        return;
    }
    // A copy for the same reason as in RestoreSelected: the row is still used after the question
    // and after SetStillThere, which may rebuild rows_.
    const BackupSetRow row = *selected;
    const int answer = skin::ShowSkinnedMessage(
        L"Sure you want to remove these backup information? After removing,\r\nyou won't be able to recover the "
        L"files(folders) from here.\r\n\r\nContinue?",
        L"Notice", skin::kMsgSetOkCancel);
    if (answer != skin::kResultOk) return;
    // The order matters: if the set is already gone, SetStillThere has told the user and returns
    // false, so no removal is tried and no second message appears.
    if (SetStillThere(row) && !RemoveBackupSet(row))
        skin::ShowSkinnedMessage(L"The backup \"" + row.name + L"\" could not be removed completely:\r\n" +
                                     L"some of its files are in use or may not be deleted.",
                                 L"Notice", skin::kMsgSetOk);
    // Rebuilt even when the removal failed, so the list shows what a partial removal left on disk.
    BuildList();
}

}  // namespace kestrel
