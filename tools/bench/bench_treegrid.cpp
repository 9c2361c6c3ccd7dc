// kestrel-bench treegrid [--rows N] [--repaints N]: fills a tree grid with N rows
// (100,000 by default) and repaints it. Prints the time per 1,000 inserted rows
// and per full repaint; the ratio compares a repaint with N rows against one
// with 100 rows (visible-range painting keeps it near 1).
#include <windows.h>

#include <memory>
#include <string>

#include "bench.h"
#include "ui/treegrid.h"

namespace {

using namespace kestrel::ui;
using kestrel::bench::NowSeconds;
using kestrel::bench::Print;

struct Scene {
    Window host;
    TreeGrid* grid = nullptr;
};

// Side by side, so that neither window covers the other's pixels.
std::unique_ptr<Scene> MakeScene(int x) {
    auto scene = std::make_unique<Scene>();
    WindowParams params;
    params.title = L"bench";
    params.style = WS_POPUP | WS_VISIBLE;
    params.x = x;
    params.y = 0;
    params.width = 620;
    params.height = 600;
    if (!scene->host.Create(L"KestrelBenchHost", params)) return nullptr;
    scene->grid = &scene->host.Add<TreeGrid>();
    TreeGridOptions options;
    options.checkBoxes = true;
    options.headerVisible = true;
    options.showButtons = false;
    scene->grid->SetOptions(options);
    if (!scene->grid->CreateGrid(scene->host.hwnd(), 0, 0, 620, 600)) return nullptr;
    scene->grid->AddColumn({L"Name", 250});
    scene->grid->AddColumn({L"Size", 100, 10, DT_RIGHT});
    scene->grid->AddColumn({L"Publisher", 250});
    scene->grid->OnGetText = [](NodeId node, int column) {
        switch (column) {
        case 0: return L"Program number " + std::to_wstring(node);
        case 1: return std::to_wstring(node % 977) + L" MB";
        default: return std::wstring(L"Publisher of the program");
        }
    };
    PumpMessages();
    return scene;
}

// Seconds per repaint of the whole client area, scrolled to the middle.
double TimeRepaints(TreeGrid& grid, int repaints) {
    grid.SetOffsetY(grid.ContentHeight() / 2);
    grid.Invalidate();
    ::UpdateWindow(grid.hwnd());   // the first paint also builds the row layout
    double start = NowSeconds();
    for (int i = 0; i < repaints; ++i) {
        grid.Invalidate();
        ::UpdateWindow(grid.hwnd());
    }
    return (NowSeconds() - start) / repaints;
}

int RunTreeGridBench(const std::vector<std::wstring>& args) {
    long long rows = kestrel::bench::ArgNumber(args, L"--rows", 100000);
    int repaints = static_cast<int>(kestrel::bench::ArgNumber(args, L"--repaints", 40));
    if (rows < 1000 || repaints < 1) {
        Print(L"rows must be at least 1000 and repaints at least 1");
        return 2;
    }
    auto big = MakeScene(0);
    auto small = MakeScene(640);
    if (!big || !small) {
        Print(L"could not create the windows");
        return 1;
    }

    // Filling inside one update, as the windows fill their lists.
    double start = NowSeconds();
    big->grid->BeginUpdate();
    for (long long i = 0; i < rows; ++i) big->grid->AddChild();
    big->grid->EndUpdate();
    ::UpdateWindow(big->grid->hwnd());
    double fill = NowSeconds() - start;

    // Adding rows to the full grid without an update bracket, painting after each thousand.
    const int kBatches = 10;
    start = NowSeconds();
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < 1000; ++i) big->grid->AddChild();
        ::UpdateWindow(big->grid->hwnd());
    }
    double appended = (NowSeconds() - start) / kBatches;

    for (int i = 0; i < 100; ++i) small->grid->AddChild();
    double repaintBig = TimeRepaints(*big->grid, repaints);
    double repaintSmall = TimeRepaints(*small->grid, repaints);

    Print(L"rows " + std::to_wstring(big->grid->NodeCount()));
    Print(L"fill of " + std::to_wstring(rows) + L" rows: " + std::to_wstring(fill * 1000.0) + L" ms");
    Print(L"per 1000 inserted rows (in one update): " + std::to_wstring(fill * 1000.0 * 1000.0 / rows) + L" ms");
    Print(L"per 1000 appended rows (with a repaint): " + std::to_wstring(appended * 1000.0) + L" ms");
    Print(L"full repaint, " + std::to_wstring(big->grid->NodeCount()) + L" rows: " +
          std::to_wstring(repaintBig * 1000.0) + L" ms");
    Print(L"full repaint, 100 rows: " + std::to_wstring(repaintSmall * 1000.0) + L" ms");
    Print(L"ratio " + std::to_wstring(repaintSmall > 0 ? repaintBig / repaintSmall : 0.0));
    return 0;
}

kestrel::bench::BenchRegistrar registrar(L"treegrid", RunTreeGridBench);

}  // namespace
