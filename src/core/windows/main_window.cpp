/*
 * Builds and runs the borderless main window: a painted header, a row of command buttons, a tool
 * menu with a details panel, the program list and a status line. CreateMain makes the window,
 * registers the handlers, loads settings and then calls BuildControls and RefreshList. Buttons,
 * shortcut keys, double clicks and the context menu meet in OnCommandMessage, which checks a
 * command before running it. RefreshList rebuilds the inventory and FillRows turns it into rows
 * whose items hold raw pointers to the records, so old rows go before old records. That build
 * pumps messages; refreshing_ and closePending_ keep a second refresh or a close from cutting into
 * it.
 */
#include "core/windows/main_window.h"
#include "core/windows/main_window_tools.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "core/helpers.h"
#include "core/identity.h"
#include "core/windows/about_window.h"
#include "details/windows/details_window.h"
#include "details/windows/search_window.h"
#include "platform/files.h"
#include "platform/text.h"
#include "skin/flat_button.h"
#include "skin/menu.h"
#include "skin/message_box.h"
#include "skin/paint.h"
#include "skin/style.h"

namespace kestrel {

namespace {

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 620;
constexpr int kHeaderHeight = 64;
// The command row spans 70 to 100, which leaves 8 pixels before the body starts at 108.
constexpr int kCommandTop = 70;
constexpr int kCommandHeight = 30;
constexpr int kBodyTop = 108;
constexpr int kMenuLeft = 8;
constexpr int kMenuWidth = 230;
// The sum of the row heights that BuildControls gives the menu; change the rows and this together,
// or the grid no longer fits them.
constexpr int kMenuHeight = kMenuDetailsHeight + kMenuHeadingHeight + kToolCount * kMenuToolHeight;
constexpr int kStatusHeight = 18;
constexpr int kListId = 2001;
constexpr int kMenuId = 2002;
constexpr int kStatusId = 2003;
constexpr UINT_PTR kSizeTimer = 1;

constexpr COLORREF kWindowBack = RGB(0xF4, 0xF8, 0xFD);
// 4144959 is 0x3F3F3F, equal parts of red, green and blue.
constexpr COLORREF kListText = 4144959;          // dark grey
constexpr COLORREF kSelectionBlue = 16711680;    // blue (stored blue-green-red)
constexpr COLORREF kLinkBlue = RGB(0x00, 0x33, 0xCC);
constexpr COLORREF kGreyText = RGB(0x80, 0x80, 0x80);

// One button of the command row. The command doubles as the button's control id, and the hint
// becomes its tooltip.
struct ButtonDef {
    int command;
    const wchar_t* caption;
    int width;
    const wchar_t* hint;
};

// Laid out from left to right in this order. The nine widths add up to 800; with eight gaps of 6
// and the left margin of 8 the row ends at 856, inside the 900 pixel window.
const ButtonDef kButtons[] = {
    {kCmdNormalUninstall, L"Normal Uninstall", 118, L"Uninstalls programs normally with their embedded Uninstallers"},
    {kCmdAdvancedUninstall, L"Advanced Uninstall", 126,
     L"This function can fully remove all leftover files, registry settings and\nfragments of a program from your "
     L"PC.If you fail to remove a\nprogram completely by other uninstall tools, try this."},
    {kCmdSpecialUninstall, L"Special Uninstall", 118, L"Special Uninstall"},
    {kCmdFixProblems, L"Fix Problems", 96, L"Fix Problems"},
    {kCmdSearch, L"Search", 74, L"Search"},
    {kCmdRestore, L"Restore", 74, L"Restore"},
    {kCmdSettings, L"Settings", 74, L"Settings"},
    {kCmdHelp, L"Help", 60, L"Help"},
    {kCmdAbout, L"About", 60, L"About"},
};

// Indexed by OuRmDispMode, 0 to 3; the matching menu command is kCmdViewStyleFirst plus the same
// index.
const wchar_t* const kModeNames[] = {L"Titles", L"Icons", L"List", L"Details"};

// Names a command for the status line. The button table is searched first; the switch covers
// commands that are reached from the list or its menu and have no button of their own.
std::wstring CommandCaption(int command) {
    for (const ButtonDef& def : kButtons)
        if (def.command == command) return def.caption;
    switch (command) {
    case kCmdUninstall: return L"Uninstall";
    case kCmdDeleteEntry: return L"Delete Entry";
    case kCmdProperties: return L"Properties";
    default: return L"Command";
    }
}

// The negative height asks GDI for a character height without the internal leading, so 13 means 13
// pixels of glyph cell. The caller owns the font and has to delete it.
HFONT MakeFont(int pixelHeight, bool bold, const wchar_t* face = L"Tahoma") {
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                       skin::ResolveFace(face).c_str());
}

// Measures the font selected into the DC at that moment, so select the font first.
int TextHeight(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return tm.tmHeight;
}

// DT_NOPREFIX keeps an ampersand in a program name as it is instead of underlining the next
// letter. The rectangle is a copy, so a DT_CALCRECT result would be lost here; callers that
// measure use DrawTextW directly.
void DrawTextAt(HDC dc, const std::wstring& text, RECT rect, UINT format) {
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_NOPREFIX);
}

}  // namespace

MainWindowOptions MainWindowOptions::Default() {
    MainWindowOptions options;
    options.sources = inventory::InventorySources::System();
    options.settings = SettingsLocation::Default();
    options.specialUninstallIni = DefaultSettingsFile();
    return options;
}

Tfrm_KestrelUninstaller::Tfrm_KestrelUninstaller() = default;

// Windows and the size thread that may still use the members are stopped first, and the GDI
// objects go last. The null checks cover a window whose CreateMain failed or was not called.
Tfrm_KestrelUninstaller::~Tfrm_KestrelUninstaller() {
    stop_ = true;
    CloseCommandWindows();
    toolWindows_.reset();
    inventory_.StopSizing();
    if (tooltip_) DestroyWindow(tooltip_);
    for (HFONT font : {titleFont_, boldFont_, smallFont_, listFont_})
        if (font) DeleteObject(font);
    if (statusBrush_) DeleteObject(statusBrush_);
}

// The single answer to whether a command can run: it sets the enabled state of the buttons and
// context menu entries, and OnCommandMessage asks it again before it acts. A new command has to be
// listed here, or it stays disabled.
bool Tfrm_KestrelUninstaller::CommandAvailable(int command) {
    switch (command) {
    case kCmdHelp:
    case kCmdAbout:
    case kCmdMinimize:
    case kCmdClose:
    case kCmdRefresh:
    case kCmdGotoLocation:
    case kCmdGotoRegistry:
    case kCmdGotoPublisherUrl:
    case kCmdGotoSupportUrl:
    case kCmdHideUpdates:
    case kCmdHideInvalid:
        return true;
    default:
        break;
    }
    // Copy commands are kCmdCopyFirst plus the CopyField value, with AllInfo as the inclusive
    // upper end. View styles are a half-open range of four, offsets 0 to 3.
    if (command >= kCmdCopyFirst && command <= kCmdCopyFirst + static_cast<int>(CopyField::AllInfo)) return true;
    if (command >= kCmdViewStyleFirst && command < kCmdViewStyleFirst + 4) return true;
    switch (command) {
    case kCmdNormalUninstall:
    case kCmdAdvancedUninstall:
    case kCmdUninstall:
    case kCmdDeleteEntry:
    case kCmdRestore:
    case kCmdProperties:
    case kCmdSearch:
    case kCmdFixProblems:
    case kCmdSpecialUninstall:
    case kCmdSettings:
        return true;
    default:
        break;
    }
    return false;
}

// Returns false when the window itself can't be created, before any font or control is made. After
// that the order matters: the fonts and settings must exist before BuildControls, and the list
// before RefreshList fills it.
bool Tfrm_KestrelUninstaller::CreateMain(const MainWindowOptions& options, bool show) {
    options_ = options;
    ui::InitCommonControlsOnce();
    ui::WindowParams params;
    params.title = kMainWindowTitle;
    // WS_CLIPCHILDREN keeps the full background fill in OnPaint from painting over the buttons,
    // the menu and the list.
    params.style = WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU;
    params.exStyle = WS_EX_APPWINDOW;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centres the window in the work area. With 1920 by 1040 free pixels it lands at 510, 210;
    // when the area is smaller than the window, max keeps the offset at 0 so the header stays
    // reachable.
    params.x = work.left + std::max(0L, ((work.right - work.left) - kWindowWidth) / 2);
    params.y = work.top + std::max(0L, ((work.bottom - work.top) - kWindowHeight) / 2);
    params.width = kWindowWidth;
    params.height = kWindowHeight;
    if (!Create(kMainWindowClass, params)) return false;

    On(WM_PAINT, [this](WPARAM, LPARAM) { return OnPaint(); });
    // Reports the background as erased: OnPaint fills the whole client area itself, and a separate
    // erase would flicker.
    On(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    On(WM_COMMAND, [this](WPARAM w, LPARAM l) { return OnCommandMessage(w, l); });
    On(kSelectItemMessage, [this](WPARAM, LPARAM l) { return OnSelectItem(l); });
    On(WM_CLOSE, [this](WPARAM, LPARAM) { return OnCloseMessage(); });
    On(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) { return OnMouseDownInHeader(l); });
    On(WM_CTLCOLORSTATIC, [this](WPARAM w, LPARAM l) { return OnControlColor(w, l); });
    On(WM_MOUSEMOVE, [this](WPARAM, LPARAM) -> LRESULT {
        // Back over the window itself (the status area included): the home address.
        if (hotTool_ != -1 || hotLink_ != -1 || statusText_ != ActiveIdentity().HomeUrl) {
            // The test above fails once these values are reset, so moving on over the window
            // doesn't repaint the menu again and again.
            hotTool_ = -1;
            hotLink_ = -1;
            if (menu_) menu_->Invalidate();
            SetStatus(ActiveIdentity().HomeUrl, true);
        }
        return 0;
    });
    // Runs however the window is destroyed, so the size thread is stopped here too and not just in
    // OnCloseMessage. PostQuitMessage ends the message loop only when the options ask for it.
    On(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
        stop_ = true;
        inventory_.StopSizing();
        if (options_.quitOnClose) PostQuitMessage(0);
        return 0;
    });

    // Creation steps: version label, hint timing, settings, rounded region, path
    // tables, list, first refresh, special-uninstall state, dropped files.
    titleFont_ = MakeFont(22, true);
    boldFont_ = MakeFont(13, true);
    smallFont_ = MakeFont(11, false);
    listFont_ = MakeFont(11, false);
    statusBrush_ = CreateSolidBrush(kWindowBack);
    settings_ = LoadGeneralSettings(options_.settings);
    // A stored value can be out of range: 7 becomes 3 and -1 becomes 0. The rest of the code
    // relies on 0 to 3.
    settings_.OuRmDispMode = std::clamp(settings_.OuRmDispMode, 0, 3);
    // The right and bottom edges of such a region are exclusive, hence the extra pixel. The corner
    // size of 11 matches the frame that OnPaint draws.
    HRGN region = CreateRoundRectRgn(0, 0, kWindowWidth + 1, kWindowHeight + 1, 11, 11);
    SetWindowRgn(hwnd(), region, FALSE);   // the window owns the region from here on
    InitPathTables(hwnd());
    BuildControls();
    special_ = LoadSpecialUninstallState(options_.specialUninstallIni);
    // The list is filled while the window is still hidden on first creation. The build pumps
    // messages, so a close can already arrive here; it is held back and posted at the end of the
    // refresh.
    RefreshList(true);
    ShowSpecialUninstallStatus(special_.Status);
    if (show) {
        Show(SW_SHOW);
        UpdateWindow(hwnd());
        list_->Focus();
    }
    return true;
}

// Creates the child windows once, top to bottom. The tooltip comes first because addTool registers
// the buttons with it; the handlers connected here lead back into this class.
void Tfrm_KestrelUninstaller::BuildControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    versionText_ = L"V" + ActiveIdentity().ShortVersion;

    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr,
                               instance, nullptr);
    // Setting a maximum width also turns on multi-line tips; without it the line breaks in the
    // hints would not be shown as breaks.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
    SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_INITIAL, 50);
    SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_AUTOPOP, 40000);

    // Registers a hint either for a whole control (no rectangle) or for an area of the main
    // window. TTF_SUBCLASS lets the tooltip watch the mouse messages itself, so nothing has to be
    // relayed. The tooltip copies the text, which is why a temporary string will do.
    auto addTool = [this](HWND control, const std::wstring& text, const RECT* rect) {
        TOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.uFlags = TTF_SUBCLASS | (rect ? 0 : TTF_IDISHWND);
        info.hwnd = hwnd();
        info.uId = rect ? reinterpret_cast<UINT_PTR>(control) : reinterpret_cast<UINT_PTR>(control);
        if (rect) info.rect = *rect;
        info.lpszText = const_cast<wchar_t*>(text.c_str());
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    };

    int x = kMenuLeft;
    // The command serves as the control id, which is what lets CommandButton find the button
    // later.
    auto makeButton = [this](int command, const std::wstring& caption, int left, int top, int width, int height,
                             HFONT font) {
        auto& button = Add<skin::TMyFlatButton>();
        button.SetColor(RGB(0xE8, 0xF1, 0xFB));
        button.Create(hwnd(), caption, left, top, width, height, command);
        button.SetFont(font, false);
        // The command is captured by value because the handler outlives this call. Sending
        // WM_COMMAND puts a click through the same checks as a key or a menu entry.
        button.OnClick = [this, command](skin::TMyFlatButton&) {
            SendMessageW(hwnd(), WM_COMMAND, static_cast<WPARAM>(command), 0);
        };
        button.SetEnabled(CommandAvailable(command));
        if (command == kCmdSpecialUninstall) specialButton_ = &button;
        return button.hwnd();
    };
    for (const ButtonDef& def : kButtons) {
        HWND button = makeButton(def.command, def.caption, x, kCommandTop, def.width, kCommandHeight, ui::DefaultFont());
        buttons_.push_back(button);
        if (CommandAvailable(def.command)) {
            addTool(button, def.hint, nullptr);
        } else {
            // A disabled control gets no mouse input: its hint hangs on the window.
            RECT area{x, kCommandTop, x + def.width, kCommandTop + kCommandHeight};
            addTool(button, std::wstring(def.hint) + L"\n" + kNotAvailableHint, &area);
        }
        // Next left edge: the first button starts at 8 and is 118 wide, so the second starts at
        // 132.
        x += def.width + 6;
    }
    // Placed from the right edge: minimize covers 840 to 864 and close 868 to 892, which leaves a
    // margin of 8.
    buttons_.push_back(makeButton(kCmdMinimize, L"_", kWindowWidth - 60, 8, 24, 22, boldFont_));
    buttons_.push_back(makeButton(kCmdClose, L"X", kWindowWidth - 32, 8, 24, 22, boldFont_));

    // The tool menu: six fixed rows painted here.
    menu_ = &Add<ui::TreeGrid>();
    menu_->CreateGrid(hwnd(), kMenuLeft, kBodyTop, kMenuWidth, kMenuHeight, kMenuId, WS_CHILD | WS_VISIBLE, 0);
    ui::TreeGridOptions menuOptions = menu_->Options();
    // The grid serves as a plain menu here: no expand buttons, no indent and no typed search, just
    // rows that react to the mouse.
    menuOptions.showButtons = false;
    menuOptions.incrementalSearch = false;
    menuOptions.indent = 0;
    menuOptions.hotTrack = true;
    menu_->SetOptions(menuOptions);
    ui::TreeGridColumn column;
    column.width = kMenuWidth;
    menu_->AddColumn(column);
    // The order is a contract with PaintMenuNode, which tells the rows apart by position alone:
    // the details panel, the heading, then the tools.
    const int heights[] = {kMenuDetailsHeight, kMenuHeadingHeight, kMenuToolHeight, kMenuToolHeight,
                           kMenuToolHeight, kMenuToolHeight};
    for (int h : heights) menu_->SetNodeHeightOf(menu_->AddChild(), h);
    menu_->OnDrawCell = [this](ui::CellPaint& cell) { return PaintMenuNode(cell); };
    menu_->OnMouseMove = [this](const ui::HitInfo&, POINT client) { MenuMouseMove(client); };
    menu_->OnClick = [this](const ui::HitInfo&, POINT client) { MenuClick(client); };

    // The program list.
    list_ = &Add<TVirtualStringTree>();
    // The list starts at 8 + 230 + 8 = 246, is 646 wide and 480 high, and so ends at 588, ten
    // pixels above the status line at 598.
    const int listLeft = kMenuLeft + kMenuWidth + 8;
    list_->CreateGrid(hwnd(), listLeft, kBodyTop, kWindowWidth - listLeft - 8,
                      kWindowHeight - kBodyTop - kStatusHeight - 14, kListId);
    // MeasureItemWidth measures with the same font; if the two differ, the column width no longer
    // fits the names.
    list_->SetGridFont(listFont_);
    CellColors focused;
    focused.text = kListText;
    focused.selectionFill = kSelectionBlue;
    focused.selectionText = RGB(255, 255, 255);
    // Without the focus the selection stays visible in the system's button colour, with the normal
    // text colour.
    CellColors unfocused = focused;
    unfocused.selectionFill = GetSysColor(COLOR_BTNFACE);
    unfocused.selectionText = kListText;
    list_->SetCellColors(focused, unfocused);
    list_->OnItemImage = [this](const ListItem& item) { return ItemImage(item); };
    list_->OnItemColumnText = [this](const ListItem& item, int column) { return ItemColumnText(item, column); };
    list_->OnPaintLeadingRow = [this](HDC dc, const RECT& row) { PaintLeadingRow(dc, row); };
    list_->OnCellSelectionChanged = [this] { SelectionChanged(); };
    // Sent as a command rather than called directly, so a double click is refused while an
    // uninstaller is running, just like the button.
    list_->OnItemDblClick = [this](ui::NodeId, int) { SendMessageW(hwnd(), WM_COMMAND, kCmdUninstall, 0); };
    list_->OnKeyDown = [this](UINT vk) { return ListKeyDown(vk); };
    list_->OnKeyPress = [this](wchar_t ch) { return ListKeyPress(ch); };
    list_->OnContextMenu = [this](const ui::HitInfo&, POINT screen) { ListContextMenu(screen); };
    list_->OnMouseMove = [this](const ui::HitInfo&, POINT client) { ListMouseMove(client); };
    list_->AcceptFiles([this](const std::vector<std::wstring>& files, POINT) { ListDroppedFiles(files); });

    // The list's hover hint: one tool over the whole list, its text set per item.
    TOOLINFOW info{};
    // The window and the id together identify this tool; ListMouseMove has to pass the same pair
    // to change its text. It starts out empty, so no hint appears until an item is under the
    // mouse.
    info.cbSize = sizeof(info);
    info.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
    info.hwnd = hwnd();
    info.uId = reinterpret_cast<UINT_PTR>(list_->hwnd());
    info.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));

    // SS_NOTIFY makes the static control report clicks; without it OnCommandMessage would get no
    // STN_CLICKED and the link would be dead.
    status_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_LEFT | SS_ENDELLIPSIS,
                              kMenuLeft, kWindowHeight - kStatusHeight - 4, kWindowWidth - 2 * kMenuLeft,
                              kStatusHeight, hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusId)),
                              instance, nullptr);
    SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(ui::DefaultFont()), FALSE);
    SetStatus(ActiveIdentity().HomeUrl, true);
}

// ------------------------------------------------------------------ refresh

int Tfrm_KestrelUninstaller::MeasureItemWidth() const {
    // Takes the widest display name in the list font plus 24 pixels of room. A memory DC is enough
    // for measuring, so no window DC is needed. An empty list gives 24.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, listFont_ ? listFont_ : ui::DefaultFont());
    int widest = 0;
    for (const auto& entry : inventory_.List()) {
        const std::wstring& name = entry.Record->DisplayName;
        SIZE size{};
        if (!name.empty()) GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
        widest = std::max<int>(widest, size.cx);
    }
    // The font belongs to the window and lives on, so it is taken out of the DC before the DC is
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    return widest + 24;
}

// Lays the list out again and, with rebuild set, reads the inventory anew first. Without rebuild
// the present records are just arranged again. A call that meets one of the conditions below
// returns without effect and is not queued.
void Tfrm_KestrelUninstaller::RefreshList(bool rebuild) {
    // A refresh pumps messages: no second one inside it, and none while an
    // uninstaller is waited for (the runner keeps its own record anyway).
    if (refreshing_ || !list_ || uninstalling_) return;
    refreshing_ = true;
    ++refreshCount_;
    // Keeps mouse and keyboard input away from the list while its rows are gone, since the build
    // dispatches messages.
    list_->Enable(false);
    // The rows point at the records: drop them before the records go.
    programCells_.clear();
    // A count of 0 removes the rows and with them their pointers to the records.
    list_->SetViewStyle(ViewStyleFromIndex(settings_.OuRmDispMode), 0, 0);
    // The hint is tracked by record address. A new record could end up at an old address, and
    // ListMouseMove would then keep showing the old text.
    hintItem_ = nullptr;
    if (rebuild) {
        // A timer tick handled by the message pump would run UpdateSizes in the middle of the
        // build.
        KillTimer(kSizeTimer);
        // The search window's results are indices into the list being rebuilt,
        // and the build pumps messages: it searches nothing until the list is whole.
        if (details::TFrm_FindDllProc* search = details::CurrentProgramSearch()) search->SetList(nullptr);
        details::ClearProgramSearchResults();
        // Both hide settings are applied while the inventory is read, so changing one needs a
        // rebuild. The callback keeps the window painting and responding meanwhile.
        inventory_.Refresh(options_.sources, settings_.SoftUninstallHideUpdate, settings_.SoftUninstallHideBadItem,
                           [] { ui::PumpMessages(); });
        // Looked up again rather than kept from above: the search window may have been closed or
        // opened by a message handled during the build.
        if (details::TFrm_FindDllProc* search = details::CurrentProgramSearch()) search->SetList(&inventory_.List());
        // Either sizing is stopped at once, or a timer looks for new sizes every 700 milliseconds
        // until UpdateSizes finds the work finished.
        if (!options_.measureSizes) inventory_.StopSizing();
        else SetTimer(kSizeTimer, 700, [this] { UpdateSizes(); });
    }
    FillRows();
    if (menu_) menu_->Invalidate();
    list_->Enable(true);
    refreshing_ = false;
    // A close that came in during the build was only noted by OnCloseMessage. It is posted, not
    // sent, so this call and its callers return before the window is destroyed.
    if (closePending_) {
        closePending_ = false;
        PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    }
}

// Turns the inventory into list rows in three steps: set the view for the number of programs,
// compute which program falls on which cell, and store each cell's caption and record pointer. It
// also builds programCells_, the way back from a program index to its cell.
void Tfrm_KestrelUninstaller::FillRows() {
    const int mode = settings_.OuRmDispMode;
    const ViewStyle style = ViewStyleFromIndex(mode);
    const auto& programs = inventory_.List();
    const int count = static_cast<int>(programs.Count());
    SetFirstColumnExtraWidth(mode == 1 ? 10 : 0);
    // This fixes the number of rows and columns that the loops below read back, so it has to come
    // before them.
    list_->SetViewStyle(style, count, MeasureItemWidth());
    if (style == ViewStyle::Details) {
        // The order matches ItemColumnText, which supplies the text by column number. The widths
        // add up to 535 of the list's 646 pixels.
        const std::pair<const wchar_t*, int> columns[] = {{L"Product Name", 250}, {L"Size", 75}, {L"Publisher", 210}};
        for (int c = 0; c < 3 && c < list_->ColumnCount(); ++c) {
            list_->SetColumnWidth(c, columns[c].second);
            list_->SetColumnCaption(c, columns[c].first);
        }
    }
    // Sized to the full count up front, because the loops write by program index and not in
    // sequence.
    programCells_.assign(count, CellPos{});
    const GridLayout& layout = list_->Layout();
    // In the details view a row is one program, whatever the number of text columns; in the other
    // views each column holds a program of its own.
    const int columns = style == ViewStyle::Details ? 1 : layout.columns;
    for (int r = 0; r < list_->ItemRowCount(); ++r) {
        std::vector<ListItem> items;
        for (int c = 0; c < columns; ++c) {
            const int index = ItemIndexAt(style, layout, r, c, count);
            // A negative index means there is no program for this cell, so the row ends here and
            // may be shorter than the others.
            if (index < 0) break;
            tAG_UnInstData& record = programs.Record(index);
            // The item keeps the address of the record inside the inventory. It stays good until
            // the next rebuild, which is why RefreshList drops the rows first.
            items.push_back({ItemCaption(record, mode), &record});
            // Remembers the cell for SelectProgram: a program that was just added as the first
            // item of row 2 gets {2, 0}.
            programCells_[index] = {r, static_cast<int>(items.size()) - 1};
        }
        list_->SetRowItems(list_->ItemRowNode(r), std::move(items));
    }
    list_->Invalidate();
}

// Timer handler that shows the sizes measured so far. It keeps the rows and their records and
// changes at most the captions, so the selection lookup in programCells_ stays right.
void Tfrm_KestrelUninstaller::UpdateSizes() {
    // Sizes arrive from the size thread: tiles show them in their captions, the
    // details view and the details panel read them when they paint.
    const bool finished = inventory_.SizingFinished();
    if (settings_.OuRmDispMode == 0) {
        for (int r = 0; r < list_->ItemRowCount(); ++r) {
            ui::NodeId node = list_->ItemRowNode(r);
            // Works on a copy of the row and hands it back. The record pointers are carried over
            // unchanged; only the captions are made anew.
            std::vector<ListItem> items = list_->RowItems(node);
            for (ListItem& item : items)
                item.caption = ItemCaption(*static_cast<tAG_UnInstData*>(item.data), 0);
            list_->SetRowItems(node, std::move(items));
        }
    }
    list_->Invalidate();
    if (menu_) menu_->Invalidate();
    // The flag was read before the captions were made. Sizing that ends in between is picked up by
    // one more tick, so the last sizes are not missed.
    if (finished) KillTimer(kSizeTimer);
}

// Takes a mode index, limits it to 0 to 3 and rebuilds the list in that view. Nothing is written
// to the settings here.
void Tfrm_KestrelUninstaller::SetDisplayMode(int mode) {
    settings_.OuRmDispMode = std::clamp(mode, 0, 3);
    RefreshList(true);
}

// ------------------------------------------------------------------ selection

tAG_UnInstData* Tfrm_KestrelUninstaller::SelectedProgram() const {
    // Null when there is no list yet or nothing is selected. The record belongs to the inventory,
    // so don't keep the pointer across a refresh.
    const ListItem* item = list_ ? list_->SelectedItem() : nullptr;
    return item ? static_cast<tAG_UnInstData*>(item->data) : nullptr;
}

// The first menu row is the details panel, so repainting that one row is enough. The details side
// is told as well, with null when the selection was cleared.
void Tfrm_KestrelUninstaller::SelectionChanged() {
    if (menu_) menu_->InvalidateNode(menu_->First());
    details::FollowProgramSelection(SelectedProgram());
}

// The index is a position in the inventory list. Out of range, or while the list is being rebuilt,
// the result is false and the selection stays as it is.
bool Tfrm_KestrelUninstaller::SelectProgram(int index) {
    if (index < 0 || index >= static_cast<int>(programCells_.size())) return false;
    const CellPos pos = programCells_[index];
    list_->SelectCell(list_->ItemRowNode(pos.row), pos.item, true);
    SelectionChanged();
    list_->Focus();
    return true;
}

// Built from the same call as the painted panel, so the text and the picture on screen agree.
DetailsPanelText Tfrm_KestrelUninstaller::CurrentDetailsText() const {
    return BuildDetailsPanelText(SelectedProgram(), inventory_.List().Count());
}

// ------------------------------------------------------------------ painting

LRESULT Tfrm_KestrelUninstaller::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    RECT client = ClientRect();
    skin::FillSolid(dc, client, kWindowBack);
    // The header is painted as two gradients, rows 0 to 32 and 32 to 64. They share one row, so no
    // gap shows where they meet.
    RECT band{0, 0, client.right, kHeaderHeight / 2 + 1};
    skin::FillGradientV(dc, skin::kBandTop, skin::kBandMiddle, false, band);
    RECT band2{0, kHeaderHeight / 2, client.right, kHeaderHeight + 1};
    skin::FillGradientV(dc, skin::kBandMiddle, skin::kFrame, false, band2);
    {
        skin::SelectGuard font(dc, titleFont_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        RECT title{18, 16, 400, 50};
        DrawTextAt(dc, kMainWindowTitle, title, DT_SINGLELINE | DT_LEFT);
        // Measures the title that was just drawn: title.right moves from 400 to the end of the
        // text, and the version label is placed 8 pixels after it.
        DrawTextW(dc, kMainWindowTitle, -1, &title, DT_SINGLELINE | DT_LEFT | DT_CALCRECT | DT_NOPREFIX);
        skin::SelectGuard small(dc, boldFont_);
        DrawTextAt(dc, versionText_, RECT{title.right + 8, 28, title.right + 80, 48}, DT_SINGLELINE | DT_LEFT);
    }
    // A frame around the borderless window, inside its rounded region.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HPEN pen = CreatePen(PS_SOLID, 1, skin::kFrame);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    RoundRect(dc, 0, 0, client.right, client.bottom, 11, 11);
    // GDI doesn't delete a pen that is still selected into a DC, so the old objects go back in
    // first.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    EndPaint(hwnd(), &ps);
    return 0;
}

// Gives the static control its colours: blue when the status text is a link, black otherwise. The
// returned brush stays the window's own and is reused for each call; the destructor deletes it.
LRESULT Tfrm_KestrelUninstaller::OnControlColor(WPARAM wParam, LPARAM lParam) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    SetBkColor(dc, kWindowBack);
    SetTextColor(dc, control == status_ && statusIsLink_ ? kLinkBlue : RGB(0, 0, 0));
    return reinterpret_cast<LRESULT>(statusBrush_);
}

// Returns the record's index in the system image list and looks it up on first use, when IconIndex
// is still -1. An item without a record gives -1.
int Tfrm_KestrelUninstaller::ItemImage(const ListItem& item) {
    auto* record = static_cast<tAG_UnInstData*>(item.data);
    if (!record) return -1;
    if (record->IconIndex == -1) {
        if (!FileExists(record->IconFile)) {
            // The icon file is missing, so a Windows program stands in: one for updates, one for
            // entries with an uninstall command, one for the rest. The choice is stored in the
            // record, so later readers of IconFile see the replacement as well.
            if (record->IsUpdate) record->IconFile = SystemDir() + L"\\wupdmgr.exe";
            else if (!Trim(record->UninstallString).empty()) record->IconFile = SystemDir() + L"\\msiexec.exe";
            else record->IconFile = SystemDir() + L"\\csrss.exe";
        }
        // Many programs share an icon file (the Installer's, above all): ask the
        // shell once per file.
        const std::wstring key = UpperAscii(record->IconFile);
        // The key is in upper case because Windows paths ignore case: C:\App\a.exe and
        // c:\app\A.EXE share one entry.
        auto cached = iconIndexes_.find(key);
        if (cached == iconIndexes_.end()) cached = iconIndexes_.emplace(key, SystemIconIndex(record->IconFile)).first;
        record->IconIndex = cached->second;
    }
    return record->IconIndex;
}

// Column numbers follow the captions set in FillRows: 1 is the size, 2 the publisher, and the name
// serves for column 0 and anything else.
std::wstring Tfrm_KestrelUninstaller::ItemColumnText(const ListItem& item, int column) const {
    auto* record = static_cast<const tAG_UnInstData*>(item.data);
    if (!record) return {};
    if (column == 1) return FormatSize(static_cast<double>(static_cast<int64_t>(record->Size)));
    if (column == 2) return record->Publisher;
    return record->DisplayName;
}

void Tfrm_KestrelUninstaller::PaintLeadingRow(HDC dc, const RECT& row) {
    skin::SelectGuard font(dc, boldFont_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kListText);
    const std::wstring text = L"Normally Installed Programs - " + std::to_wstring(inventory_.List().Count());
    TextOutW(dc, row.left + 12, row.top + 3, text.c_str(), static_cast<int>(text.size()));
    // The line goes 4 pixels under the text: with a font 16 pixels high it lies 23 below the top
    // of the row. TextHeight sees the bold font because that is still selected.
    const int y = row.top + 3 + TextHeight(dc) + 4;
    skin::DrawGradientLine(dc, skin::kFrame, RGB(255, 255, 255), true, y, row.right - 12, row.left + 12);
}

// Paints one menu row and returns true in each case, as it draws the cell entirely by itself.
bool Tfrm_KestrelUninstaller::PaintMenuNode(ui::CellPaint& cell) {
    HDC dc = cell.dc;
    const RECT& r = cell.cell;
    int index = 0;
    // A node carries no role of its own, so its place among the siblings decides what is painted.
    for (ui::NodeId n = menu_->First(); n != ui::kNoNode && n != cell.node; n = menu_->NextSibling(n)) ++index;
    if (index == 0) {
        PaintDetailsPanel(dc, r);
        return true;
    }
    SetBkMode(dc, TRANSPARENT);
    if (index == 1) {
        skin::FillGradientV(dc, skin::kBandTop, skin::kBandBottom, false, RECT{r.left, r.top - 1, r.right, r.bottom + 1});
        skin::SelectGuard font(dc, boldFont_);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextAt(dc, L"UTILITIES", RECT{r.left + 12, r.top, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER);
        return true;
    }
    // Rows 0 and 1 are the panel and the heading, so row 2 is tool 0. The same numbering is used
    // by hotTool_.
    const int tool = index - 2;
    skin::FillSolid(dc, r, RGB(255, 255, 255));
    // hotTool_ is -1 while the mouse is on no tool, and then no row matches.
    if (tool == hotTool_) skin::FillGradientV(dc, RGB(0xE3, 0xEF, 0xFB), RGB(255, 255, 255), false, r);
    skin::LineSolid(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, RGB(0xE0, 0xE8, 0xF0));
    const bool available = ToolAvailable(tool);
    const ToolInfo& info = ToolAt(tool);
    // Tool picture: a rounded badge with the tool's initial.
    RECT badge{r.left + 8, r.top + 8, r.left + 40, r.top + 40};
    HBRUSH fill = CreateSolidBrush(available ? skin::kFrame : skin::kDisabledGrey);
    HGDIOBJ oldBrush = SelectObject(dc, fill);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, badge.left, badge.top, badge.right, badge.bottom, 8, 8);
    // The brush has to leave the DC before it can be deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(fill);
    {
        skin::SelectGuard font(dc, titleFont_);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextAt(dc, std::wstring(1, info.caption[0]), badge, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    {
        skin::SelectGuard font(dc, boldFont_);
        SetTextColor(dc, available ? RGB(0, 0, 0) : kGreyText);
        DrawTextAt(dc, info.caption, RECT{r.left + 48, r.top + 5, r.right - 4, r.top + 22}, DT_SINGLELINE);
    }
    {
        skin::SelectGuard font(dc, smallFont_);
        SetTextColor(dc, kGreyText);
        DrawTextAt(dc, LabelText(info.description), RECT{r.left + 48, r.top + 21, r.right - 4, r.bottom - 2},
                   DT_WORDBREAK | DT_END_ELLIPSIS);
    }
    return true;
}

// Draws the icon, title and subtitle, then either the instruction or the rows of facts about the
// selected program. The text is built afresh for each paint, which is how a newly measured size
// gets in. DetailsLinkAt repeats part of this layout and has to change along with it.
void Tfrm_KestrelUninstaller::PaintDetailsPanel(HDC dc, const RECT& r) {
    skin::FillSolid(dc, r, RGB(255, 255, 255));
    skin::FrameSolid(dc, r, RGB(0xB0, 0xC4, 0xDE));
    SetBkMode(dc, TRANSPARENT);
    tAG_UnInstData* selected = SelectedProgram();
    const DetailsPanelText text = BuildDetailsPanelText(selected, inventory_.List().Count());
    if (selected) {
        // ItemImage wants a list item, so a temporary one carries the record; its caption is not
        // used.
        const int image = ItemImage(ListItem{L"", selected});
        ImageList_Draw(GetSystemImageLists().large, image, dc, r.left + 12, r.top + 1 + 8, ILD_TRANSPARENT);
    } else {
        DrawIconEx(dc, r.left + 12, r.top + 15, LoadIconW(nullptr, IDI_APPLICATION), 32, 32, 0, nullptr, DI_NORMAL);
    }
    int titleBottom = r.top + 12;
    {
        skin::SelectGuard font(dc, boldFont_);
        SetTextColor(dc, RGB(0, 0, 0));
        RECT title{r.left + 54, r.top + 12, r.left + 54 + 130, r.top + 60};
        // Measured on a copy, because DT_CALCRECT may also change the width, and just the bottom
        // is wanted.
        RECT need = title;
        DrawTextW(dc, text.title.c_str(), static_cast<int>(text.title.size()), &need,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        // The title gets the height it needs, up to 48 pixels. One line of 16 ends at 28, and the
        // subtitle then starts at 30; longer titles are cut at 60.
        title.bottom = std::min(title.bottom, need.bottom);
        DrawTextAt(dc, text.title, title, DT_WORDBREAK | DT_END_ELLIPSIS);
        titleBottom = title.bottom;
    }
    skin::SelectGuard font(dc, smallFont_);
    SetTextColor(dc, kGreyText);
    DrawTextAt(dc, text.subtitle, RECT{r.left + 54, titleBottom + 2, r.right - 6, titleBottom + 18},
               DT_SINGLELINE | DT_END_ELLIPSIS);
    SetTextColor(dc, RGB(0, 0, 0));
    if (!selected) {
        DrawTextAt(dc, text.instruction, RECT{r.left + 15, r.top + 80, r.right - 10, r.bottom - 4}, DT_WORDBREAK);
        return;
    }
    const int line = TextHeight(dc);
    for (size_t i = 0; i < text.rows.size(); ++i) {
        // Start 120, one line height per row and the value column at 90 are the figures
        // DetailsLinkAt uses to find a link under the mouse.
        const int top = r.top + 120 + static_cast<int>(i) * line;
        SetTextColor(dc, RGB(0, 0, 0));
        DrawTextAt(dc, text.rows[i].first, RECT{r.left + 15, top, r.left + 88, top + line}, DT_SINGLELINE);
        // Rows 3 and 4 hold the two addresses. A missing one reads N/A and keeps the grey of plain
        // values.
        const bool link = (i == 3 || i == 4) && text.rows[i].second != L"N/A";
        SetTextColor(dc, link ? kLinkBlue : kGreyText);
        DrawTextAt(dc, text.rows[i].second, RECT{r.left + 90, top, r.right - 4, top + line},
                   DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

// ------------------------------------------------------------------ tool menu

int Tfrm_KestrelUninstaller::DetailsLinkAt(POINT client) const {
    // Returns 0 for the UrlInfoAbout address, 1 for HelpLink and -1 for no link. It recomputes
    // where PaintDetailsPanel puts them, with the same font, and expects coordinates of the menu
    // grid, whose first row is the panel.
    tAG_UnInstData* selected = SelectedProgram();
    if (!selected) return -1;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, smallFont_);
    const int line = TextHeight(dc);
    int found = -1;
    for (int row = 0; row < 2; ++row) {
        const std::wstring& address = row == 0 ? selected->UrlInfoAbout : selected->HelpLink;
        if (address.empty()) continue;
        // With a line height of 13 the first address covers y 159 to 171 and the second 172 to
        // 184.
        const int top = 120 + (3 + row) * line;
        SIZE size{};
        GetTextExtentPoint32W(dc, address.c_str(), static_cast<int>(address.size()), &size);
        // The hit area ends with the text, or at 226 where the painted text is cut off, so the
        // empty space to its right is not a link.
        const int right = std::min<int>(90 + size.cx, kMenuWidth - 4);
        if (client.y >= top && client.y < top + line && client.x >= 90 && client.x < right) found = row;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return found;
}

// Tracks which link or tool is under the mouse and shows its address or description in the status
// line. Over the heading or a blank part of the panel the last text stays until the mouse gets
// back to the main window.
void Tfrm_KestrelUninstaller::MenuMouseMove(POINT client) {
    const int link = DetailsLinkAt(client);
    const int tool = ToolIndexAtY(client.y);
    // Repaints only on a change, not on each mouse message.
    if (link != hotLink_ || tool != hotTool_) {
        hotLink_ = link;
        hotTool_ = tool;
        menu_->Invalidate();
    }
    if (link >= 0) {
        // Can't be null here: DetailsLinkAt reports a link only while a program is selected.
        tAG_UnInstData* selected = SelectedProgram();
        SetStatus(link == 0 ? selected->UrlInfoAbout : selected->HelpLink, true);
        // Windows puts the class cursor back as the mouse moves, so the hand is set on each move
        // over a link.
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
    } else if (tool >= 0) {
        std::wstring text = LabelText(ToolAt(tool).description);
        if (!ToolAvailable(tool)) text += std::wstring(L"  (") + kNotAvailableHint + L")";
        SetStatus(text, false);
    }
}

// A link is tested first and ends the handling; a click on the heading or an empty spot gives no
// tool index and does nothing.
void Tfrm_KestrelUninstaller::MenuClick(POINT client) {
    const int link = DetailsLinkAt(client);
    if (link >= 0) {
        tAG_UnInstData* selected = SelectedProgram();
        OpenAddress(link == 0 ? selected->UrlInfoAbout : selected->HelpLink);
        return;
    }
    // A tool that is not part of this build is drawn disabled; a click on it
    // only repeats the hint.
    const int tool = ToolIndexAtY(client.y);
    if (tool < 0) return;
    if (ToolAvailable(tool)) {
        OpenTool(tool);
    } else {
        SetStatus(LabelText(ToolAt(tool).description) + L"  (" + kNotAvailableHint + L")", false);
    }
}

// Unchanged text is skipped, which spares the flicker of a repaint on each mouse move. The link
// flag counts as a change too, since it decides the colour.
void Tfrm_KestrelUninstaller::SetStatus(const std::wstring& text, bool link) {
    if (text == statusText_ && link == statusIsLink_) return;
    statusText_ = text;
    // Set before the text goes to the control: the repaint asks OnControlColor, which reads this
    // flag.
    statusIsLink_ = link;
    if (status_) {
        SetWindowTextW(status_, text.c_str());
        InvalidateRect(status_, nullptr, TRUE);
    }
}

std::wstring Tfrm_KestrelUninstaller::StatusText() const { return statusText_; }

// A status line in link mode holds the address itself, so the text can be opened as it stands;
// OpenAddress still turns down what is not a web address.
LRESULT Tfrm_KestrelUninstaller::OnStatusClick() {
    if (statusIsLink_ && !statusText_.empty()) OpenAddress(statusText_);
    return 0;
}

// ------------------------------------------------------------------ list events

bool Tfrm_KestrelUninstaller::ListKeyDown(UINT vk) {
    // Returns true for keys that are dealt with here. The commands are sent to the window, so a
    // shortcut passes the same checks as a button.
    const bool control = GetKeyState(VK_CONTROL) < 0;
    switch (vk) {
    case VK_LEFT: list_->MoveSelectionInRow(-1); return true;
    case VK_RIGHT: list_->MoveSelectionInRow(+1); return true;
    case VK_DELETE: SendMessageW(hwnd(), WM_COMMAND, kCmdUninstall, 0); return true;
    case VK_F3: SendMessageW(hwnd(), WM_COMMAND, kCmdSearch, 0); return true;
    case VK_F5: SendMessageW(hwnd(), WM_COMMAND, kCmdRefresh, 0); return true;
    default: break;
    }
    // A plain F has to fall through, as it is a letter for the search by typing.
    if (control && vk == 'F') {
        SendMessageW(hwnd(), WM_COMMAND, kCmdSearch, 0);
        return true;
    }
    return false;
}

bool Tfrm_KestrelUninstaller::ListKeyPress(wchar_t ch) {
    // Control characters are left to the grid: Ctrl+F, for instance, also arrives as character 6
    // and must not enter the search text.
    if (ch < L' ' || ch == 127) return false;   // only printable characters search
    // The tick count tells the search when the key came, and the text it returns is what gets
    // matched against the display names, starting from the current cell.
    const std::wstring& text = search_.Feed(ch, GetTickCount());
    CellPos current{list_->ItemRowIndex(list_->SelectedRow()), list_->SelectedIndex()};
    auto match = FindNextMatch(list_->ItemsPerRow(), current, text, [this](CellPos pos) -> std::wstring {
        const auto& items = list_->RowItems(list_->ItemRowNode(pos.row));
        return static_cast<const tAG_UnInstData*>(items[pos.item].data)->DisplayName;
    }, text.size() > 1);
    // On a match the selection moves there; otherwise the typed text is dropped, so the next key
    // begins a new search.
    if (match) list_->SelectCell(list_->ItemRowNode(match->row), match->item, true);
    else search_.Drop();
    return true;
}

void Tfrm_KestrelUninstaller::ListMouseMove(POINT client) {
    auto hit = list_->ItemAt(client);
    const void* item = nullptr;
    std::wstring text;
    if (hit) {
        const auto& items = list_->RowItems(hit->first);
        item = items[hit->second].data;
        text = BuildItemHint(*static_cast<const tAG_UnInstData*>(item));
    }
    // Moving within the same item changes nothing, and resetting the text would disturb a hint
    // that is already on screen. The empty area counts as an item of its own, null.
    if (item == hintItem_) return;
    hintItem_ = item;
    tooltipText_ = text;
    TOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.hwnd = hwnd();
    info.uId = reinterpret_cast<UINT_PTR>(list_->hwnd());
    info.lpszText = const_cast<wchar_t*>(tooltipText_.c_str());
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    // Off the items the text is empty; a hint still on screen is taken down at once.
    if (text.empty()) SendMessageW(tooltip_, TTM_POP, 0, 0);
}

void Tfrm_KestrelUninstaller::ListContextMenu(POINT screen) {
    std::unique_ptr<MainContextMenu> menu = BuildContextMenu();
    const UINT command = menu->root.Popup(hwnd(), screen, TPM_RIGHTBUTTON);
    // The menu is freed before its command runs, since the command may open a window or take a
    // while. Zero means the menu was closed without a choice.
    menu.reset();
    if (command) SendMessageW(hwnd(), WM_COMMAND, static_cast<WPARAM>(command), 0);
}

// Builds one of two menus: commands for the selected program, or the view and filter settings when
// nothing is selected. The caller owns the result.
std::unique_ptr<MainContextMenu> Tfrm_KestrelUninstaller::BuildContextMenu() const {
    auto menu = std::make_unique<MainContextMenu>();
    auto add = [](skin::SkinMenu& target, int command, const std::wstring& caption, bool checked = false,
                  bool radio = false) { target.Append(command, caption, CommandAvailable(command), checked, false, radio); };
    auto submenu = [&menu]() -> skin::SkinMenu& {
        // The submenus are held by pointer, so the references handed out stay valid when the
        // vector grows. They live as long as the root menu that shows them.
        menu->subs.push_back(std::make_unique<skin::SkinMenu>());
        return *menu->subs.back();
    };
    const tAG_UnInstData* selected = SelectedProgram();
    if (selected) {
        add(menu->root, kCmdUninstall, L"Uninstall");
        add(menu->root, kCmdDeleteEntry, L"Delete Entry");
        menu->root.Append(0, L"-");
        skin::SkinMenu& copy = submenu();
        for (const CopyFieldInfo& field : CopyFields()) {
            // Empty fields get no entry, so a program without a publisher has no copy command for
            // it. AllInfo is offered in every case.
            if (field.field != CopyField::AllInfo && CopyFieldText(*selected, field.field).empty()) continue;
            add(copy, kCmdCopyFirst + static_cast<int>(field.field), field.caption);
        }
        menu->root.AppendSubmenu(copy, L"Copy...");
        skin::SkinMenu& go = submenu();
        // Only places the program really has are listed. Goto checks again when the command runs.
        if (!selected->InstallLocation.empty()) add(go, kCmdGotoLocation, L"Location");
        if (!selected->RegPaths.empty()) add(go, kCmdGotoRegistry, L"Registry Path");
        if (!selected->UrlInfoAbout.empty()) add(go, kCmdGotoPublisherUrl, L"Publisher URL");
        if (!selected->HelpLink.empty()) add(go, kCmdGotoSupportUrl, L"Support URL");
        menu->root.AppendSubmenu(go, L"Goto...");
        menu->root.Append(0, L"-");
        add(menu->root, kCmdProperties, L"Properties");
    } else {
        skin::SkinMenu& view = submenu();
        for (int mode = 0; mode < 4; ++mode)
            add(view, kCmdViewStyleFirst + mode, kModeNames[mode], mode == settings_.OuRmDispMode, true);
        menu->root.AppendSubmenu(view, L"View Style");
        skin::SkinMenu& display = submenu();
        add(display, kCmdHideUpdates, L"Hide Microsoft Updates", settings_.SoftUninstallHideUpdate);
        add(display, kCmdHideInvalid, L"Hide Invalid Item(s)", settings_.SoftUninstallHideBadItem);
        menu->root.AppendSubmenu(display, L"Display Mode");
        menu->root.Append(0, L"-");
        add(menu->root, kCmdRefresh, L"Refresh");
    }
    return menu;
}

// Takes exactly one file, whose folder and path become the preset for an advanced uninstall. A
// folder or several files get a notice instead.
void Tfrm_KestrelUninstaller::ListDroppedFiles(const std::vector<std::wstring>& files) {
    if (files.empty()) return;
    if (files.size() > 1 || DirectoryExists(files.front())) {
        // The main window is disabled while the notice is up, so it behaves as a modal message,
        // and is enabled again right after.
        Enable(false);
        skin::ShowSkinnedMessage(kDropNotice, L"Notice", skin::kMsgSetOk);
        Enable(true);
        return;
    }
    // A drop doesn't pass through OnCommandMessage, so the check for a running uninstaller has to
    // be made here.
    if (RefusedWhileUninstalling(kCmdAdvancedUninstall)) return;
    AdvancedUninstall(ExtractFileDir(files.front()), files.front());
}

// ------------------------------------------------------------------ commands

LRESULT Tfrm_KestrelUninstaller::OnCommandMessage(WPARAM wParam, LPARAM lParam) {
    // The order of the tests matters: status clicks come first, since kStatusId is no command,
    // then the refusal during an uninstall, then availability, and only then does a command run.
    // The high word holds the notification code and is needed just for the status line.
    const int command = LOWORD(wParam);
    if (command == kStatusId) {
        if (HIWORD(wParam) == STN_CLICKED) return OnStatusClick();
        return 0;
    }
    if (RefusedWhileUninstalling(command)) return 0;
    if (!CommandAvailable(command)) {
        // Disabled in this build; a key or double click that reaches it says so.
        SetStatus(CommandCaption(command) + L": " + kNotAvailableHint, false);
        return 0;
    }
    if (command >= kCmdCopyFirst && command <= kCmdCopyFirst + static_cast<int>(CopyField::AllInfo)) {
        // Undoes the addition made in BuildContextMenu: the distance from kCmdCopyFirst is the
        // CopyField value.
        CopyToClipboard(static_cast<CopyField>(command - kCmdCopyFirst));
        return 0;
    }
    if (command >= kCmdViewStyleFirst && command < kCmdViewStyleFirst + 4) {
        // In memory only: the settings window is what saves it.
        SetDisplayMode(command - kCmdViewStyleFirst);
        return 0;
    }
    switch (command) {
    case kCmdHelp: OpenAddress(ActiveIdentity().HelpUrl); break;
    case kCmdAbout: ShowAbout(); break;
    case kCmdMinimize: ShowWindow(hwnd(), SW_MINIMIZE); break;
    // Posted so that the button's click, which reached this point through SendMessage, is finished
    // before the window goes away.
    case kCmdClose: PostMessageW(hwnd(), WM_CLOSE, 0, 0); break;
    case kCmdRefresh: RefreshList(true); break;
    case kCmdNormalUninstall:
    case kCmdUninstall: NormalUninstall(); break;
    case kCmdDeleteEntry: DeleteEntry(); break;
    case kCmdAdvancedUninstall: {
        // Preset from the selected program: its folder, and its file there.
        std::wstring folder, file;
        const tAG_UnInstData* seed = nullptr;
        if (const tAG_UnInstData* selected = SelectedProgram(); selected && DirectoryExists(selected->InstallLocation)) {
            folder = ExcludeTrailingBackslash(selected->InstallLocation);
            if (FileExists(selected->IconFile) && EqualsNoCase(ExtractFileDir(selected->IconFile), folder))
                file = selected->IconFile;
            seed = selected;   // used only while the pick stays inside its folder
        }
        AdvancedUninstall(folder, file, seed);
        break;
    }
    case kCmdRestore: OpenRestoreCenter(); break;
    case kCmdProperties: ShowProperties(); break;
    case kCmdSearch: OpenSearch(); break;
    case kCmdFixProblems: FixProblems(); break;
    case kCmdSettings: OpenSettings(); break;
    case kCmdSpecialUninstall: SpecialUninstall(); break;
    case kCmdHideUpdates:
        // The filter works while the inventory is read, so the toggle shows its effect only
        // through the rebuild that follows.
        settings_.SoftUninstallHideUpdate = !settings_.SoftUninstallHideUpdate;
        RefreshList(true);
        break;
    case kCmdHideInvalid:
        settings_.SoftUninstallHideBadItem = !settings_.SoftUninstallHideBadItem;
        RefreshList(true);
        break;
    case kCmdGotoLocation:
    case kCmdGotoRegistry:
    case kCmdGotoPublisherUrl:
    case kCmdGotoSupportUrl: Goto(command); break;
    default: break;
    }
    return 0;
}

void Tfrm_KestrelUninstaller::CopyToClipboard(CopyField field) {
    const tAG_UnInstData* selected = SelectedProgram();
    // Without a selection the clipboard keeps what it has.
    if (!selected) return;
    ui::SetClipboardText(CopyFieldText(*selected, field), hwnd());
}

// Opens the place that belongs to the selected program. The selection is read again here, so
// nothing happens if it has gone since the menu was shown.
void Tfrm_KestrelUninstaller::Goto(int command) {
    const tAG_UnInstData* selected = SelectedProgram();
    if (!selected) return;
    switch (command) {
    case kCmdGotoLocation:
        // The folder may have disappeared since the list was read; the command then does nothing.
        if (DirectoryExists(selected->InstallLocation))
            ShellExecuteW(hwnd(), L"open", L"Explorer.exe", selected->InstallLocation.c_str(), nullptr, SW_SHOWNORMAL);
        break;
    case kCmdGotoRegistry:
        // RegRoots and RegPaths belong together entry by entry, and the last pair is opened. The
        // test keeps back() from being called on an empty list.
        if (!selected->RegPaths.empty())
            OpenRegeditAt(RootKeyName(selected->RegRoots.back()) + L"\\" + selected->RegPaths.back());
        break;
    case kCmdGotoPublisherUrl: OpenAddress(selected->UrlInfoAbout); break;
    case kCmdGotoSupportUrl: OpenAddress(selected->HelpLink); break;
    default: break;
    }
}

void Tfrm_KestrelUninstaller::OpenAddress(const std::wstring& address) const {
    // Anything but a web address is left alone: the shell would run a program
    // path or a file: address from the registry with our elevation.
    if (!IsWebAddress(address)) return;
    ShellExecuteW(hwnd(), L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void Tfrm_KestrelUninstaller::ShowAbout() {
    // A local object is enough because ShowFor returns only after the window has been closed.
    Tfrm_About about;
    about.ShowFor(hwnd());
}

// Works because the buttons were created with the command as their control id. Commands without a
// button give null.
HWND Tfrm_KestrelUninstaller::CommandButton(int command) const {
    return GetDlgItem(hwnd(), command);
}

// Message form of SelectProgram: the index travels in lParam, and one that is out of range is
// ignored.
LRESULT Tfrm_KestrelUninstaller::OnSelectItem(LPARAM index) {
    SelectProgram(static_cast<int>(index));
    return 0;
}

// Closes now or notes the wish for later. During a refresh or a running uninstall the window is
// still in use further up the call stack, so closePending_ is set and the close comes again
// afterwards.
LRESULT Tfrm_KestrelUninstaller::OnCloseMessage() {
    if (refreshing_) {   // finish the build first; it posts the close again
        closePending_ = true;
        return 0;
    }
    if (uninstalling_) {
        // Stop waiting (the uninstaller runs on) and close once the runner,
        // which still uses this window, has returned.
        uninstallStop_ = true;
        closePending_ = true;
        return 0;
    }
    // A tool window can refuse to close while it works; the main window then stays open and says
    // why.
    if (!CloseToolWindows()) {
        SetStatus(L"A tool window is still at work; close it first.", false);
        return 0;
    }
    // The background work and the command windows are ended while the window still exists;
    // destroying it is the last step.
    stop_ = true;
    inventory_.StopSizing();
    CloseCommandWindows();
    Destroy();
    return 0;
}

// Starts a drag for y from 0 to 63. The two header buttons are child windows and get their own
// clicks, so they don't move the window.
LRESULT Tfrm_KestrelUninstaller::OnMouseDownInHeader(LPARAM lParam) {
    // The window has no system frame: the header drags it.
    if (GET_Y_LPARAM(lParam) < kHeaderHeight) BeginDragMove();
    return 0;
}

bool Tfrm_KestrelUninstaller::PreTranslateMessage(MSG& msg) {
    // The wheel scrolls the list under the mouse pointer, wherever the focus is.
    if (msg.message == WM_MOUSEWHEEL && list_) {
        // The wheel message carries screen coordinates, which is what WindowFromPoint expects, so
        // no conversion is needed.
        POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        HWND under = WindowFromPoint(pt);
        // Changing the target in the message itself is enough: it is dispatched after this call.
        // Over other windows the wheel goes where it was headed.
        if (under == list_->hwnd() && msg.hwnd != under) msg.hwnd = under;
    }
    return ui::Window::PreTranslateMessage(msg);
}

}  // namespace kestrel
