/*
 * Searches the program list from a modeless window and makes the main window select the result the
 * user picks. g_search holds the single instance: OpenProgramSearch creates or reuses it, closing
 * only hides it, and CloseProgramSearch frees it. Search fills found_ and the result rows, each
 * row carrying its index into found_. ChooseResult follows that index to the program's position
 * and sends it to the main window. Those positions fit only the list that was searched, so results
 * must be cleared when it changes.
 */
#include "details/windows/search_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <memory>

#include "core/helpers.h"
#include "platform/text.h"

namespace kestrel::details {

namespace {

constexpr int kWidth = 480, kHeight = 430;
constexpr COLORREF kBack = RGB(0xF4, 0xF8, 0xFD);
// Freed on the next request after it closed, or by CloseProgramSearch; never by the
// exit-time destructors, which run after the owner window is gone.
TFrm_FindDllProc* g_search = nullptr;

// Returns the system's own small icon list; the path serves only to ask for it. The list is shared
// with the rest of the process and must not be destroyed, hence LVS_SHAREIMAGELISTS on the result
// list.
HIMAGELIST SmallSystemImages() {
    SHFILEINFOW info{};
    return reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

}  // namespace

// The brush outlives the window, whose colour handlers return it.
TFrm_FindDllProc::~TFrm_FindDllProc() {
    Destroy();
    if (backBrush_) DeleteObject(backBrush_);
}

// Builds the window and its controls. On false the caller drops the form, as OpenProgramSearch
// does.
bool TFrm_FindDllProc::CreateSearch(HWND mainWindow) {
    main_ = mainWindow;
    ui::InitCommonControlsOnce();
    skin::SkinFormParams params;
    params.caption = kSearchCaption;
    params.owner = mainWindow;
    params.withoutResource = true;
    params.borderStyle = skin::BorderStyle::bsSingle;
    params.borderIcons = {true, true, false};
    params.color = kBack;
    params.width = kWidth;
    params.height = kHeight;
    params.className = kSearchClass;
    if (!CreateSkinned(params)) return false;
    backBrush_ = CreateSolidBrush(kBack);
    auto paint = [this](WPARAM wParam, LPARAM) -> LRESULT {
        SetBkColor(reinterpret_cast<HDC>(wParam), kBack);
        return reinterpret_cast<LRESULT>(backBrush_);
    };
    On(WM_CTLCOLORSTATIC, paint);
    On(WM_CTLCOLORBTN, paint);
    // Closing hides the window; the next request makes a new one.
    On(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
        // The object is only marked here, since deleting it would destroy the form whose handler
        // is running. OpenProgramSearch frees it later.
        closed_ = true;
        Hide();
        return 0;
    });

    const RECT client = ClientRect();
    const int w = client.right - client.left;
    auto& label = Add<ui::Label>();
    label.Create(hwnd(), L"Find what:", {10, 12, 70, 18});
    text_ = &Add<ui::Edit>();
    text_->Create(hwnd(), L"", {80, 9, w - 190, 22}, 0, ES_AUTOHSCROLL | WS_TABSTOP);
    text_->OnChange = [this] { UpdateSearchButton(); };
    search_ = &Add<ui::Button>();
    search_->Create(hwnd(), L"Search(&S)", {w - 100, 8, 90, 24}, 0, WS_TABSTOP);
    search_->OnClick = [this] { Search(); };
    auto& group = Add<ui::Label>();
    group.Create(hwnd(), L"Search in:", {10, 40, 80, 18});
    for (int i = 0; i < 7; ++i) {
        criteria_[i] = &Add<ui::CheckBox>();
        // Four boxes go in the first row and three in the second. Box 5 has column 5 % 4 = 1 and
        // row 5 / 4 = 1, so it sits at x = 125, y = 82.
        criteria_[i]->Create(hwnd(), kCriterionCaptions[i], {10 + (i % 4) * 115, 60 + (i / 4) * 22, 112, 20}, 0, WS_TABSTOP);
    }
    // Box 0 is the program name, so a search works without choosing a criterion first.
    criteria_[0]->SetChecked(true);
    wildcard_ = &Add<ui::CheckBox>();
    wildcard_->Create(hwnd(), L"Use matching search(?, *)", {10, 106, 220, 20}, 0, WS_TABSTOP);

    auto& list = Add<ui::Window>();
    list.CreateControl(WC_LISTVIEWW, ui::ChildWindowParams(hwnd(), 10, 134, w - 20, client.bottom - 144, 100,
                                                           WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT |
                                                               LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS));
    results_ = list.hwnd();
    ListView_SetExtendedListViewStyle(results_, LVS_EX_FULLROWSELECT);
    ListView_SetImageList(results_, SmallSystemImages(), LVSIL_SMALL);
    const wchar_t* columns[] = {L"Program Name", L"Other Infos"};
    const int widths[] = {165, 280};
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<wchar_t*>(columns[c]);
        col.cx = widths[c];
        ListView_InsertColumn(results_, c, &col);
    }
    list.OnNotify(LVN_ITEMCHANGED, [this](NMHDR* header) -> LRESULT {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // Moving the selection reports both the row that loses it and the row that gains it. Only
        // a change from unselected to selected counts, so focus changes and the row left behind
        // send nothing to the main window.
        if ((change->uChanged & LVIF_STATE) && (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED))
            ChooseResult(change->iItem);
        return 0;
    });
    // The text box starts empty, so this disables the button until something is typed.
    UpdateSearchButton();
    return true;
}

// Takes Enter before normal dispatch. The key is consumed even while the button is disabled; all
// other messages go to the base class.
bool TFrm_FindDllProc::PreTranslateMessage(MSG& msg) {
    // Enter in the text box presses "Search(&S)".
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && text_ && msg.hwnd == text_->hwnd()) {
        if (search_->Enabled()) Search();
        return true;
    }
    return skin::TForm::PreTranslateMessage(msg);
}

// Text of blanks alone counts as empty, the same test that Search makes.
void TFrm_FindDllProc::UpdateSearchButton() { search_->Enable(!Trim(text_->Text()).empty()); }

uint32_t TFrm_FindDllProc::CheckedCriteria() const {
    // The order must match the check boxes, which take their captions from kCriterionCaptions by
    // the same index. Boxes 0 and 2 ticked give kCriterionProgramName | kCriterionVersionInfo;
    // none ticked gives 0.
    static const uint32_t bits[7] = {kCriterionProgramName, kCriterionCompany, kCriterionVersionInfo,
                                     kCriterionDescription, kCriterionLinkInfo, kCriterionInstallDate,
                                     kCriterionCommandLine};
    uint32_t c = 0;
    for (int i = 0; i < 7; ++i)
        if (criteria_[i]->Checked()) c |= bits[i];
    return c;
}

// Rows and found_ are emptied together because rows point into it. found_ goes first, so
// ChooseResult's index check refuses any row that is still listed. Before the list exists only
// found_ is cleared.
void TFrm_FindDllProc::ClearResults() {
    found_.clear();
    if (results_) ListView_DeleteAllItems(results_);
}

// Replaces the old results, which are gone even if no search follows because the text is blank or
// no program list is set.
void TFrm_FindDllProc::Search() {
    ClearResults();
    lastText_ = text_->Text();
    if (!list_ || Trim(lastText_).empty()) return;
    found_ = SearchPrograms(*list_, lastText_, CheckedCriteria(), wildcard_->Checked());
    for (size_t i = 0; i < found_.size(); ++i) {
        const SearchResult& r = found_[i];
        if (r.index >= list_->Count()) continue;   // the list changed under us: nothing to show
        const auto& record = list_->Record(r.index);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(record.DisplayName.c_str());
        // A skipped result makes row numbers and found_ indexes differ, so the row keeps its own
        // index.
        item.lParam = static_cast<LPARAM>(i);
        // A negative IconIndex means none is known, and the icon is looked up from the file
        // instead.
        item.iImage = record.IconIndex >= 0 ? record.IconIndex : SystemIconIndex(record.IconFile);
        // The list view appends an item whose position lies past the end. If found_[0] was
        // skipped, found_[1] asks for row 1 but lands in row 0, so the second column must be set
        // on the returned row.
        const int at = ListView_InsertItem(results_, &item);
        std::wstring other = SearchResultText(*list_, r, lastText_);
        ListView_SetItemText(results_, at, 1, other.data());
    }
}

// Runs for a click, through the notification, and for direct calls. Rows or indexes out of range
// are ignored.
void TFrm_FindDllProc::ChooseResult(int row) {
    if (row < 0 || row >= ResultCount()) return;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    ListView_GetItem(results_, &item);
    const size_t index = static_cast<size_t>(item.lParam);
    if (index >= found_.size()) return;
    // A row chosen by a click is already selected, so its state is left alone. This also stops the
    // notification raised by the line below from recursing further.
    if (ListView_GetItemState(results_, row, LVIS_SELECTED) == 0)
        ListView_SetItemState(results_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Sends the position in the program list, not the row: if found_[3].index is 12, lParam is 12.
    // SendMessage returns only after the main window has handled it.
    if (main_) SendMessageW(main_, kSelectItemMessage, 0, static_cast<LPARAM>(found_[index].index));
}

HWND TFrm_FindDllProc::TextBox() const { return text_->hwnd(); }
HWND TFrm_FindDllProc::SearchButton() const { return search_->hwnd(); }
int TFrm_FindDllProc::ResultCount() const { return ListView_GetItemCount(results_); }

// Longer text is cut to 2047 characters.
std::wstring TFrm_FindDllProc::ResultText(int row, int column) const {
    wchar_t text[2048] = {};
    ListView_GetItemText(results_, row, column, text, 2048);
    return text;
}

// Reuses an open window with its text and results; one that was closed is freed first and replaced
// by a fresh one. Returns null if creation fails, and g_search then stays null.
TFrm_FindDllProc* OpenProgramSearch(const inventory::ProgramList* list, HWND mainWindow) {
    if (g_search && g_search->Closed()) CloseProgramSearch();
    if (!g_search) {
        // Owned locally until creation has succeeded, so a failure frees the form without touching
        // g_search.
        auto form = std::make_unique<TFrm_FindDllProc>();
        if (!form->CreateSearch(mainWindow)) return nullptr;
        form->CenterOn(mainWindow);
        g_search = form.release();
    }
    g_search->SetList(list);
    g_search->Show();
    SetForegroundWindow(g_search->hwnd());
    return g_search;
}

// A closed window is only hidden and still held in g_search, so it is reported as none.
TFrm_FindDllProc* CurrentProgramSearch() { return g_search && !g_search->Closed() ? g_search : nullptr; }

// For use when the program list changes: the stored positions would otherwise select different
// programs.
void ClearProgramSearchResults() {
    if (g_search) g_search->ClearResults();
}

// Pointers obtained from OpenProgramSearch or CurrentProgramSearch are invalid afterwards. Calling
// it with no window is harmless, as deleting null does nothing.
void CloseProgramSearch() {
    delete g_search;
    g_search = nullptr;
}

}  // namespace kestrel::details
