// The advanced uninstaller's picks that do not come from a list click: the
// Disk Files preset, dropped files, the process list and the cross-hair.
#include <windows.h>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "platform/files.h"
#include "removal/windows/advanced_uninstaller.h"
#include "removal/windows/disk_browser.h"
#include "removal/windows/window_capture.h"
#include "skin/message_box.h"

namespace kestrel {


// The filter goes to "All Files" first so that the file is listed whatever its extension.
// ChooseSelectionPage refreshes the disk list, so the item is selected after it.
void Tfrm_AdvancedUninstaller::PresetDiskFiles(const std::wstring& folder, const std::wstring& file) {
    disk_->SetFilterIndex(kAllFilesFilter);
    disk_->NavigateTo(folder);
    ChooseSelectionPage(kSelDiskFiles);
    disk_->SelectItem(file);
    RefreshWizardButtons();
}

// Drops count only on the selection page and while no step runs. A single file is then preset on
// the Disk Files page and sent through PressNext, so it meets the same checks as a clicked pick.
void Tfrm_AdvancedUninstaller::DroppedFiles(const std::vector<std::wstring>& files) {
    if (page_ != kPageSelFile || busy_) return;
    if (files.size() != 1 || DirectoryExists(files.front())) {
        skin::ShowSkinnedMessage(kDropOneFileOnly, L"Notice", skin::kMsgSetOk);
        return;
    }
    const std::wstring file = CanonicalPath(files.front());
    PresetDiskFiles(ExtractFileDir(file), file);
    PressNext();
}

// Also run by the process timer. processes_ holds plain pointers taken from the fresh records and
// each node stores an index into it, so both are rebuilt together. The selection is found again by
// process ID, since row positions may shift between refreshes.
void Tfrm_AdvancedUninstaller::RefreshProcessList() {
    RefreshProcessRecords(records_);
    const ProcessListRows rows = FillProcessList(records_, selectedProcessId_, ShowAllProcesses());
    processes_.clear();
    for (TProcessInfo* record : rows.rows)
        if (!options_.processFilter || options_.processFilter(*record)) processes_.push_back(record);
    processList_->BeginUpdate();
    processList_->Clear();
    for (size_t i = 0; i < processes_.size(); ++i) {
        const ui::NodeId node = processList_->AddChild(ui::kNoNode);
        processList_->SetNodeData(node, i);
        if (processes_[i]->ProcessID == selectedProcessId_) {
            processList_->Select(node, true);
            processList_->SetFocusedNode(node, false);
        }
    }
    processList_->EndUpdate();
    processList_->SetColumnCaption(0, L"Image Name  (" + std::to_wstring(processes_.size()) + L")");
}

void Tfrm_AdvancedUninstaller::ProcessSelected() {
    const auto selected = processList_->SelectedNodes();
    // An empty selection leaves the remembered ID alone, so the next refresh can select the same
    // process again.
    if (!selected.empty()) {
        const size_t i = processList_->NodeData(selected.front());
        if (i < processes_.size()) selectedProcessId_ = processes_[i]->ProcessID;
    }
    RefreshWizardButtons();
}

// Returns true only when the window's process has a row in the list; a process left out by the
// filters is not picked.
bool Tfrm_AdvancedUninstaller::PickWindowAt(POINT screen) {
    HWND window = WindowFromPoint(screen);
    if (!window) return false;
    // Over a taskbar button the window under the point is the toolbar, so it is swapped for the
    // window that the button stands for.
    if (HWND toolbar = FindTaskbarToolbar(window)) window = WindowOfTaskbarButton(toolbar, screen);
    if (!window) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    for (ui::NodeId node = processList_->First(); node != ui::kNoNode; node = processList_->NextSibling(node)) {
        const size_t i = processList_->NodeData(node);
        if (i >= processes_.size() || processes_[i]->ProcessID != pid) continue;
        ChooseSelectionPage(kSelProcessList);
        processList_->ClearSelection();
        processList_->Select(node, true);
        processList_->SetFocusedNode(node, true);
        processList_->ScrollIntoView(node);
        ProcessSelected();
        processList_->Focus();
        PressNext();
        return true;
    }
    return false;
}

void Tfrm_AdvancedUninstaller::BeginCapture() {
    capturing_ = true;
    SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    RECT area{};
    GetWindowRect(hwnd(), &area);
    overlay_ = std::make_unique<ui::Window>();
    ui::WindowParams params;
    params.style = WS_POPUP;
    // Layered with a colour key and mouse-transparent: only the line shows and
    // the windows below stay reachable by WindowFromPoint.
    params.exStyle = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    params.x = area.left;
    params.y = area.top;
    params.width = area.right - area.left;
    params.height = area.bottom - area.top;
    params.parent = hwnd();
    // Made once and kept for later captures. Its colour must equal the colour key set below, or
    // the overlay would show as a solid area.
    static HBRUSH keyBrush = CreateSolidBrush(RGB(128, 255, 0));
    params.background = keyBrush;
    if (overlay_->Create(L"KestrelCrossHairOverlay", params)) {
        SetLayeredWindowAttributes(overlay_->hwnd(), RGB(128, 255, 0), 0, LWA_COLORKEY);
        ShowWindow(overlay_->hwnd(), SW_SHOWNOACTIVATE);
    }
    RECT button = cross_->Bounds();
    // Bounds are relative to the cross's parent, hence the conversion through the parent's handle.
    // Eight pixels in lies near the middle of the 20-pixel button.
    POINT start{button.left + 8, button.top + 8};
    ClientToScreen(GetParent(cross_->hwnd()), &start);
    // Start and end are equal, so the first erase in CaptureMove has no line to remove.
    lineStart_ = lineEnd_ = start;
    lastFramed_ = nullptr;
}

void Tfrm_AdvancedUninstaller::CaptureMove(POINT screen) {
    SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    HWND window = WindowFromPoint(screen);
    if (window != lastFramed_) {
        // Inverting a frame a second time restores it, so the old window must be inverted again
        // before the new one is marked.
        if (lastFramed_) InvertWindowFrame(lastFramed_);
        if (window) InvertWindowFrame(window);
        lastFramed_ = window;
    }
    // The end stops one pixel short of the cursor: with the start at x 100, a cursor at 60 gives
    // 61 and one at 140 gives 139.
    POINT end{screen.x + (screen.x < lineStart_.x ? 1 : -1), screen.y + (screen.y < lineStart_.y ? 1 : -1)};
    if (!overlay_ || !overlay_->hwnd() || (end.x == lineEnd_.x && end.y == lineEnd_.y)) return;
    HDC dc = GetDC(overlay_->hwnd());
    POINT origin{0, 0};
    ClientToScreen(overlay_->hwnd(), &origin);
    HPEN pen = CreatePen(PS_DASHDOTDOT, 1, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(dc, pen);
    // With an XOR pen, drawing the old line again removes it; the second line is then the new one.
    SetROP2(dc, R2_XORPEN);
    MoveToEx(dc, lineStart_.x - origin.x, lineStart_.y - origin.y, nullptr);
    LineTo(dc, lineEnd_.x - origin.x, lineEnd_.y - origin.y);
    MoveToEx(dc, lineStart_.x - origin.x, lineStart_.y - origin.y, nullptr);
    LineTo(dc, end.x - origin.x, end.y - origin.y);
    SelectObject(dc, old);
    DeleteObject(pen);
    ReleaseDC(overlay_->hwnd(), dc);
    // Must hold exactly what was drawn, or the next move could not erase it.
    lineEnd_ = end;
    SetForegroundWindow(overlay_->hwnd());
}

void Tfrm_AdvancedUninstaller::EndCapture(bool leftButton, POINT screen) {
    capturing_ = false;
    if (overlay_) overlay_->Destroy();
    overlay_.reset();
    if (lastFramed_) InvertWindowFrame(lastFramed_);
    // Saved before the field is cleared, because the pick at the end depends on it.
    const HWND found = lastFramed_;
    lastFramed_ = nullptr;
    InvalidateRect(nullptr, nullptr, TRUE);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    ReleaseCapture();
    // Comes last, when overlay, frame and mouse capture are gone, since a successful pick goes on
    // into PressNext. Releasing another button ends the capture without a pick.
    if (leftButton && found) PickWindowAt(screen);
}

}  // namespace kestrel
