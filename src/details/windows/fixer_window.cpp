/*
 * Finds uninstall entries in need of repair and removes the ones the user ticks, in a modal window
 * with two pages. ShowFixer builds the form, runs it and reports whether anything was removed.
 * ShowPage loads one page's entries into rows_, and each list row carries its index into rows_, by
 * which FixNow reaches the record to remove. FixNow pumps messages between entries, so busy_ holds
 * off page changes, a second run and closing while those records are in use. CreateFixer must
 * succeed before the methods that use its controls.
 */
#include "details/windows/fixer_window.h"

#include <commctrl.h>

#include "platform/text.h"
#include "scan/restore.h"
#include "skin/message_box.h"

namespace kestrel::details {

namespace {

constexpr int kWidth = 560, kHeight = 440;
// Serves as the form colour, the label brush and the text background, so labels show no box around
// their text.
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
// The numbers start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the user picks
// nothing.
constexpr UINT kMenuSelectAll = 1, kMenuClearAll = 2, kMenuFix = 3;

// Indexed by page_: 0 is the invalid entries page, 1 the special one. kConfirmTexts follows the
// same order.
const wchar_t* const kExplanations[2] = {
    L"Uninstalls Registry Entries that contain bad paths or miss uninstalling program, these entries will never be "
    L"used in the future, would you like to fix them now (the repair may remove all the invalid uninstall registry "
    L"keys).\n",
    L"If you're encountering below problems, try uninstalling the related program;\n\nCan't find a program's default "
    L"uninstaller in Add/Remove Program;\nFail to reinstall a program caused by a previous version of it installed in "
    L"your PC;\nCan't uninstall a program normally."};

const wchar_t* const kConfirmTexts[2] = {
    L"Start to remove all checked program(s) that contain invalid\r\nor missing uninstall paths?",
    L"Start to remove all checked program(s) that might cause problems\r\nfailed to install or uninstall programs or "
    L"so?"};

}  // namespace

// The window goes before the brush, because the label colour handler hands backBrush_ to Windows
// for as long as the window lives.
Tfrm_FixUninstallProblem::~Tfrm_FixUninstallProblem() {
    Destroy();
    if (backBrush_) DeleteObject(backBrush_);
}

// Builds the window and its controls, then loads page 0. On false the control pointers are still
// null, so the form must not be used further.
bool Tfrm_FixUninstallProblem::CreateFixer(HWND owner, const FixerOptions& options) {
    options_ = options;
    // Backups need a folder to go to, so an empty one is replaced here, once, before FixNow passes
    // it on with each entry.
    if (options_.backupDir.empty()) options_.backupDir = DefaultBackupSetFolder();
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = kFixerCaption;
    params.owner = owner;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsDialog;
    params.borderIcons = {true, false, false};
    params.color = kBack;
    params.width = kWidth;
    params.height = kHeight;
    params.className = kFixerClass;
    if (!CreateSkinned(params)) return false;
    backBrush_ = CreateSolidBrush(kBack);
    auto paintStatic = [this](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), kBack);
        return reinterpret_cast<LRESULT>(backBrush_);
    };
    On(WM_CTLCOLORSTATIC, paintStatic);
    // Closing waits for a running removal: its rows and records are in use.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        if (!busy_) EndModal(ui::kModalCancel);
        return 0;
    });

    const RECT client = ClientRect();
    const int w = client.right - client.left;
    for (int p = 0; p < 2; ++p) {
        auto& b = Add<skin::TMyFlatButton>();
        // The buttons start at x = 10 and x = 225. Each is 210 wide, which leaves a gap of 5
        // between them.
        b.Create(hwnd(), kFixerPageCaptions[p], 10 + p * 215, 8, 210, 24);
        b.showEffectMode = skin::ShowEffectMode::smVista;
        // p is captured by value, since the click comes after the loop variable is gone.
        b.OnClick = [this, p](skin::TMyFlatButton&) {
            if (!busy_) ShowPage(p);
        };
        pages_[p] = &b;
    }
    explanation_ = &Add<ui::Label>();
    explanation_->Create(hwnd(), L"", {10, 38, w - 20, 64});
    auto& list = Add<ui::Window>();
    // The list starts at 106 and is client.bottom - 150 high, so it ends at client.bottom - 44,
    // which is 8 above the bottom buttons.
    list.CreateControl(WC_LISTVIEWW, ui::ChildWindowParams(hwnd(), 10, 106, w - 20, client.bottom - 150, 100,
                                                           WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT |
                                                               LVS_SHOWSELALWAYS));
    list_ = list.hwnd();
    ListView_SetExtendedListViewStyle(list_, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    const wchar_t* columns[] = {L"Program Name", L"Publisher", L"Install Date"};
    const int widths[] = {250, 170, 75};
    for (int c = 0; c < 3; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<wchar_t*>(columns[c]);
        col.cx = widths[c];
        ListView_InsertColumn(list_, c, &col);
    }
    On(WM_CONTEXTMENU, [this](WPARAM wParam, LPARAM lParam) -> LRESULT {
        // The coordinates are signed 16-bit values: a monitor left of the primary one gives
        // negative x, and a menu opened by keyboard gives -1, -1. Without the cast through short,
        // -1 would arrive as 65535 and PopupMenu would not recognise it.
        if (reinterpret_cast<HWND>(wParam) == list_) PopupMenu({static_cast<LONG>(static_cast<short>(LOWORD(lParam))), static_cast<LONG>(static_cast<short>(HIWORD(lParam)))});
        return 0;
    });

    fix_ = &Add<skin::TMyFlatButton>();
    fix_->Create(hwnd(), L"Fix Now", w - 190, client.bottom - 36, 85, 26);
    fix_->showEffectMode = skin::ShowEffectMode::smVista;
    fix_->OnClick = [this](skin::TMyFlatButton&) { FixNow(); };
    return_ = &Add<skin::TMyFlatButton>();
    return_->Create(hwnd(), L"Return", w - 95, client.bottom - 36, 85, 26);
    return_->showEffectMode = skin::ShowEffectMode::smVista;
    // Return and the close box end with different modal results, but ShowFixer ignores them and
    // asks Changed() instead. Unlike the other buttons this one stays enabled during a removal, so
    // the busy_ test is what holds it back.
    return_->OnClick = [this](skin::TMyFlatButton&) {
        if (!busy_) EndModal(ui::kModalOk);
    };
    // Comes last because ShowPage uses the page buttons, the explanation label and the list made
    // above.
    ShowPage(0);
    return true;
}

// Collects the entries anew on each call, so ticks are lost and entries that are gone drop out.
// Any number but 1 means page 0: ShowPage(5) shows the invalid entries.
void Tfrm_FixUninstallProblem::ShowPage(int page) {
    page_ = page == 1 ? 1 : 0;
    for (int p = 0; p < 2; ++p) pages_[p]->SetDown(p == page_);
    explanation_->SetText(kExplanations[page_]);
    rows_ = CollectFixerPage(page_ == 0 ? FixerPage::Invalid : FixerPage::Special, options_.sources);
    FillList();
}

// Rebuilds the list from rows_. The two must be replaced together, because the rows refer to rows_
// by index.
void Tfrm_FixUninstallProblem::FillList() {
    ListView_DeleteAllItems(list_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const auto& r = *rows_[i].record;
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(r.DisplayName.c_str());
        // This index stays right when rows above are deleted later, whereas the row's position
        // shifts. After row 0 goes, the next row sits at position 0 but still carries 1.
        item.lParam = static_cast<LPARAM>(i);
        const int at = ListView_InsertItem(list_, &item);
        ListView_SetItemText(list_, at, 1, const_cast<wchar_t*>(r.Publisher.c_str()));
        ListView_SetItemText(list_, at, 2, const_cast<wchar_t*>(r.InstallDate.c_str()));
    }
}

int Tfrm_FixUninstallProblem::RowCount() const { return ListView_GetItemCount(list_); }

// Text that does not fit the buffer is cut to 1023 characters, and the zeroed buffer gives an
// empty string if nothing is written.
std::wstring Tfrm_FixUninstallProblem::RowText(int row, int column) const {
    wchar_t text[1024] = {};
    ListView_GetItemText(list_, row, column, text, 1024);
    return text;
}

bool Tfrm_FixUninstallProblem::RowChecked(int row) const { return ListView_GetCheckState(list_, row) != 0; }

void Tfrm_FixUninstallProblem::SetRowChecked(int row, bool checked) { ListView_SetCheckState(list_, row, checked); }

void Tfrm_FixUninstallProblem::SelectAll(bool checked) {
    for (int i = 0; i < RowCount(); ++i) SetRowChecked(i, checked);
}

// These four read control pointers that are null until CreateFixer has built the window.
HWND Tfrm_FixUninstallProblem::FixButton() const { return fix_->hwnd(); }
HWND Tfrm_FixUninstallProblem::ReturnButton() const { return return_->hwnd(); }
HWND Tfrm_FixUninstallProblem::PageButton(int page) const { return pages_[page == 1 ? 1 : 0]->hwnd(); }
std::wstring Tfrm_FixUninstallProblem::Explanation() const { return explanation_->Text(); }

// Turns off only the page and fix buttons. The context menu still opens during a run, and FixNow
// checks busy_ itself for that reason.
void Tfrm_FixUninstallProblem::SetBusy(bool busy) {
    busy_ = busy;
    for (auto* b : pages_) b->SetEnabled(!busy);
    fix_->SetEnabled(!busy);
}

// Removes the ticked rows one by one and reports those that were kept. Nothing is touched until
// the user has ticked a row and confirmed.
void Tfrm_FixUninstallProblem::FixNow() {
    if (busy_) return;
    // The ticks are copied before the run, so ticking or clearing rows while messages are pumped
    // does not change what is removed.
    std::vector<int> checked;
    for (int i = 0; i < RowCount(); ++i)
        if (RowChecked(i)) checked.push_back(i);
    if (checked.empty()) {
        skin::ShowSkinnedMessage(
            L"You haven't checked any item(s) to be removed. Please check\r\nsome item(s) firstly and try again.",
            L"Checked Item(s) Required", skin::kMsgSetOk);
        return;
    }
    if (skin::ShowSkinnedMessage(kConfirmTexts[page_], L"Confirm Remove", skin::kMsgSetOkCancel) != skin::kResultOk)
        return;
    // Must precede the loop: the pumping there can deliver clicks, and a page change would replace
    // rows_ under it.
    SetBusy(true);
    std::vector<FixRowResult> results;
    // Rows are only noted here and deleted after the loop, so the positions in checked stay valid
    // throughout. They are collected in ascending order.
    std::vector<int> fixedRows;
    for (size_t n = 0; n < checked.size(); ++n) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = checked[n];
        ListView_GetItem(list_, &item);
        const size_t index = static_cast<size_t>(item.lParam);
        // An index beyond rows_ is skipped, together with its pause.
        if (index >= rows_.size()) continue;
        results.push_back(FixEntry(*rows_[index].record, options_.backupDir));
        if (results.back().fixed) fixedRows.push_back(checked[n]);
        // The condition is never true, so only the time limit ends this wait. No pause follows the
        // last row: three rows give two pauses, one second in all at the default 500 ms.
        if (n + 1 < checked.size()) ui::PumpUntil([] { return false; }, options_.pauseMs);
    }
    // Rows go from the bottom up so that the indices above stay right.
    for (auto it = fixedRows.rbegin(); it != fixedRows.rend(); ++it) ListView_DeleteItem(list_, *it);
    // Once set it stays set, so a later run that removes nothing does not hide an earlier removal
    // from the caller.
    changed_ = changed_ || !fixedRows.empty();
    SetBusy(false);
    const std::wstring left = DescribeLeftovers(results);
    if (!left.empty())
        skin::ShowSkinnedMessage(L"These entries were kept, with what is left of them:\r\n\r\n" + left,
                                 L"Some Entries Were Kept", skin::kMsgSetOk);
}

void Tfrm_FixUninstallProblem::PopupMenu(POINT screen) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kMenuSelectAll, L"Select All");
    AppendMenuW(menu, MF_STRING, kMenuClearAll, L"Clear All");
    AppendMenuW(menu, MF_STRING, kMenuFix, L"Fix / Remove");
    // A menu opened by keyboard has no click position, so it appears at the mouse pointer.
    if (screen.x == -1 && screen.y == -1) GetCursorPos(&screen);
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, hwnd(), nullptr);
    DestroyMenu(menu);
    if (chosen == kMenuSelectAll) SelectAll(true);
    if (chosen == kMenuClearAll) SelectAll(false);
    if (chosen == kMenuFix) FixNow();
}

// False means either that the window could not be made or that nothing was removed; in both cases
// the caller's list still holds.
bool ShowFixer(HWND owner, const FixerOptions& options) {
    Tfrm_FixUninstallProblem form;
    if (!form.CreateFixer(owner, options)) return false;
    form.CenterOn(owner);
    form.ShowModal(owner);
    return form.Changed();
}

}  // namespace kestrel::details
