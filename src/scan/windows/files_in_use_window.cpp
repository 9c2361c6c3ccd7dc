/*
 * Builds and runs a modal dialog that lists file paths with icon and size and can end the programs
 * running from them before it closes. ShowFilesInUseWarning is the way in: it makes the window,
 * has Build create the controls and fill the list, then ShowFor waits until a button or Esc ends
 * the dialog. Build and CloseOpenFiles share the path vector by pointer, and the reports are
 * copied out after the modal loop returns.
 */
#include "scan/windows/files_in_use_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <memory>

#include "core/helpers.h"
#include "skin/flat_button.h"
#include "skin/paint.h"
#include "skin/style.h"
#include "ui/window.h"

namespace kestrel {

namespace {

constexpr int kClientWidth = 520;
constexpr int kClientHeight = 313;
constexpr int kMargin = 12;
constexpr int kButtonHeight = 23;
constexpr int kCloseButtonWidth = 180;
constexpr int kContinueButtonWidth = 110;

const wchar_t kCaption[] = L"Warning: Files are in use";
const wchar_t kQuestion[] =
    L"Files below are running or in use, would you like to shut them down(including all programs using them) "
    L"during removing?";
const wchar_t kNotes[] =
    L"Notes: Be sure that you've saved all data of the relative programs you're woking with.";
// "&&" shows as one "&", as the buttons draw their captions with prefixes.
const wchar_t kCloseCaption[] = L"Close Open files && Continue";
const wchar_t kContinueCaption[] = L"Continue Anyway";

struct Column {
    const wchar_t* title;
    int width;
};
// The widths add up to 475, which leaves 21 of the list's 496 pixels for its edge and a vertical
// scroll bar.
constexpr Column kColumns[] = {{L"Item", 290}, {L"Size", 70}, {L"Date", 115}};

// The return value is the system's small image list; the icon index written to info is not used.
// The path only serves to make the query, as each row gets its own index through SystemIconIndex.
HIMAGELIST SmallSystemImages() {
    SHFILEINFOW info{};
    return reinterpret_cast<HIMAGELIST>(
        ::SHGetFileInfoW(L"C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

}  // namespace

// Returns false as soon as the window, a label, the list or a button can't be created, and the
// caller must then not show the dialog. The handlers set here capture this, so the object has to
// stay at one address while the window lives.
bool Tfrm_DelUsingFileWarn::Build(HWND owner, const std::vector<std::wstring>& paths) {
    paths_ = &paths;
    ui::InitCommonControlsOnce();

    skin::SkinFormParams params;
    params.caption = kCaption;
    params.owner = owner;
    // A form of its own layout draws no caption buttons: no close button, so
    // the window ends only through its two buttons (or Esc).
    params.withoutResource = false;
    params.borderStyle = skin::BorderStyle::bsSingle;
    params.borderIcons = skin::BorderIcons{false, false, false};
    params.color = skin::kMessageBoxColor;
    params.className = kFilesInUseWindowClass;
    params.x = params.y = 0;
    params.width = kClientWidth + 2 * skin::kBorderWidth;
    params.height = kClientHeight + skin::kCaptionHeight + skin::kBorderWidth;
    if (!CreateSkinned(params)) return false;
    SetFixedSize(params.width, params.height);

    font_ = skin::CreateSkinFont(nullptr, skin::SkinFont{L"Tahoma", 8});
    SetFont(static_cast<HFONT>(font_.get()), false);
    background_.reset(::CreateSolidBrush(skin::kMessageBoxColor));
    // The system paints the label backgrounds with the returned brush, so background_ must own it
    // for as long as the labels exist.
    On(WM_CTLCOLORSTATIC, [this](WPARAM wParam, LPARAM) -> LRESULT {
        ::SetBkColor(reinterpret_cast<HDC>(wParam), skin::kMessageBoxColor);
        ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(background_.get());
    });
    On(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd(), &ps);
        ::DrawIconEx(dc, kMargin, kMargin, ::LoadIconW(nullptr, IDI_WARNING), 32, 32, 0, nullptr, DI_NORMAL);
        ::EndPaint(hwnd(), &ps);
        return 0;
    });

    const RECT client = ClientRect();
    const int width = client.right - 2 * kMargin;
    // Returns whether the control was created. SS_NOPREFIX shows an ampersand in the text as it
    // is.
    auto label = [&](const wchar_t* text, int x, int y, int w, int h) {
        HWND control = ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_LEFT, x, y, w, h,
                                         hwnd(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (control) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        return control != nullptr;
    };
    if (!label(kQuestion, kMargin + 42, kMargin + 2, width - 42, 30)) return false;

    // The list takes the height left between question and notes. In a client area 313 high it
    // starts at 50, the buttons at 278 and the notes at 248, so the list is 248 - 8 - 50 = 190
    // high.
    const int listTop = kMargin + 38;
    const int buttonTop = client.bottom - kMargin - kButtonHeight;
    const int notesTop = buttonTop - 30;
    list_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHAREIMAGELISTS |
                                  LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                              kMargin, listTop, width, notesTop - 8 - listTop, hwnd(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), ::GetModuleHandleW(nullptr),
                              nullptr);
    if (!list_) return false;
    ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT);
    // The system's list is shared by every window: never destroyed with ours.
    ListView_SetImageList(list_, SmallSystemImages(), LVSIL_SMALL);
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t*>(kColumns[i].title);
        column.cx = kColumns[i].width;
        column.iSubItem = i;
        ListView_InsertColumn(list_, i, &column);
    }
    FillList();

    if (!label(kNotes, kMargin, notesTop, width, 16)) return false;

    auto& closeButton = Add<skin::TMyFlatButton>();
    auto& continueButton = Add<skin::TMyFlatButton>();
    const int continueLeft = client.right - kMargin - kContinueButtonWidth;
    const int closeLeft = continueLeft - 8 - kCloseButtonWidth;
    if (!closeButton.Create(hwnd(), kCloseCaption, closeLeft, buttonTop, kCloseButtonWidth, kButtonHeight,
                            kCloseOpenFilesId) ||
        !continueButton.Create(hwnd(), kContinueCaption, continueLeft, buttonTop, kContinueButtonWidth, kButtonHeight,
                               kContinueAnywayId))
        return false;
    for (skin::TMyFlatButton* button : {&closeButton, &continueButton}) {
        button->ColorHighLight = button->ColorBorder;
        button->ColorShadow = button->ColorBorder;
    }
    // Ending programs can lose their unsaved work: it takes a click, never Enter.
    closeButton.OnClick = [this](skin::TMyFlatButton&) {
        // The programs are ended before EndModal, so Reports() is complete when ShowModal returns.
        CloseOpenFiles();
        EndModal(ui::kModalOk);
    };
    continueButton.ModalResult = ui::kModalCancel;
    skin::SetCurrentFlatButton(&continueButton);
    // Esc gives the same result as the continue button, so leaving the dialog that way ends no
    // program.
    SetCancelResult(ui::kModalCancel);

    CenterOn(owner);
    return true;
}

// Rows are inserted in the order of the paths, so row i, path i and report i belong together.
void Tfrm_DelUsingFileWarn::FillList() {
    ListView_DeleteAllItems(list_);
    for (size_t i = 0; i < paths_->size(); ++i) {
        const std::wstring& path = (*paths_)[i];
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(path.c_str());
        item.iImage = SystemIconIndex(path);
        const int row = ListView_InsertItem(list_, &item);
        // The size is shown as a bare number without a unit. It sits in a local string because the
        // macro needs a writable pointer.
        std::wstring size = std::to_wstring(FileSizeOf(path));
        ListView_SetItemText(list_, row, 1, size.data());
        // The date column stays empty.
    }
}

void Tfrm_DelUsingFileWarn::CloseOpenFiles() {
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    reports_.clear();
    for (const std::wstring& path : *paths_) reports_.push_back(TerminateByImagePath(path));
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

int Tfrm_DelUsingFileWarn::ShowFor(HWND owner) {
    if (!hwnd()) return ui::kModalCancel;
    return ShowModal(owner);
}

// A failed build or an exception gives the same result as "Continue Anyway", so the caller can't
// tell them apart by it. After a failed build, reports keeps its old content; after "Continue
// Anyway" it is overwritten with an empty vector.
int ShowFilesInUseWarning(HWND owner, const std::vector<std::wstring>& paths, std::vector<TerminateReport>* reports) {
    try {
        auto window = std::make_unique<Tfrm_DelUsingFileWarn>();
        if (!window->Build(owner, paths)) return ui::kModalCancel;
        const int result = window->ShowFor(owner);
        if (reports) *reports = window->Reports();
        return result;
    } catch (...) {
        return ui::kModalCancel;
    }
}

}  // namespace kestrel
