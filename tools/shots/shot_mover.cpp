// The program mover's page in a plain host window over the demo environment's
// programs: the lists with a selected program, the moving window waiting for
// Continue, and the moving window during a copy. The pictures only show: no
// program is moved (the record shown as moved is a sample file of the scene's
// own, and the copying state is the status the window reads, set by the scene).
#include <windows.h>

#include <memory>
#include <string>

#include "core/helpers.h"
#include "mover/windows/mover_page.h"
#include "platform/files.h"
#include "shots.h"
#include "ui/window.h"

namespace kestrel::shots {
namespace {

struct MoverScene {
    ui::Window host;
    mover::MoveStatus status;
    std::unique_ptr<mover::TMoverPage> page;
    std::wstring record;
    ~MoverScene() {
        page.reset();
        host.Destroy();
        if (!record.empty()) ::DeleteFileW(record.c_str());
    }
};

MoverScene* BuildScene(SceneContext& context, const std::wstring& name) {
    auto& scene = context.Make<MoverScene>();
    ui::WindowParams p;
    p.title = L"Program Mover";
    p.style = WS_POPUP | WS_BORDER | WS_VISIBLE | WS_CLIPCHILDREN;
    p.x = 20;
    p.y = 20;
    p.width = 880;
    p.height = 560;
    if (!scene.host.Create(L"KestrelMoverShotHost", p)) return nullptr;

    // A sample record: the first movable program shown as moved to D:.
    scene.record = TempFolder() + L"\\kestrel-shot-" + name + L"-MovedAppList";
    ::DeleteFileW(scene.record.c_str());
    inventory::ProgramList programs;
    inventory::BuildProgramList(programs, inventory::InventorySources::System());
    inventory::HideEntries(programs, true, true);
    const mover::MovedAppList record(scene.record);
    int movable = 0;
    for (const auto& e : programs) {
        const mover::tAG_MovedAppData row = mover::RowFromInventory(*e.Record);
        if (row.DisplayName.empty() || !mover::IsMovableFolder(row.SourcePath)) continue;
        if (++movable != 2) continue;   // the first stays in the installed list
        mover::MoveRecord r;
        r.Data = row;
        r.Data.MoveToPath = L"D:\\RUzuvaziraro Programs\\" + ExtractFileName(row.SourcePath);
        r.Data.ProgramSize = 5LL * 1024 * 1024 * 1024 / 2;
        r.Data.MoveDateTime = 46000;
        r.State = mover::state::kMoved;
        r.Listed = true;
        record.Write(r);
    }

    mover::MoverPageSetup setup;
    setup.recordFile = scene.record;
    setup.targetDrives = [] { return std::vector<std::wstring>{L"D:\\", L"E:\\"}; };
    setup.status = &scene.status;
    setup.showMessage = [](const std::wstring&, const std::wstring&) {};
    scene.page = std::make_unique<mover::TMoverPage>(setup);
    if (!scene.page->Create(scene.host.hwnd())) return nullptr;
    scene.page->Layout(scene.host.ClientRect());
    auto& installed = scene.page->InstalledList();
    if (installed.First() != ui::kNoNode) installed.Select(installed.First());
    ui::PumpUntil([&] { return false; }, 600);   // sizes measured, rows painted
    return &scene;
}

HWND PageScene(SceneContext& context) {
    MoverScene* scene = BuildScene(context, L"page");
    if (!scene) {
        Print(L"mover-page: the page could not be built");
        return nullptr;
    }
    Pump(300);
    return scene->host.hwnd();
}

HWND MovingScene(SceneContext& context, uint8_t state, const wchar_t* name) {
    MoverScene* scene = BuildScene(context, name);
    if (!scene) {
        Print(std::wstring(name) + L": the page could not be built");
        return nullptr;
    }
    scene->page->BeginMove(false);
    auto& installed = scene->page->InstalledList();
    const mover::tAG_MovedAppData* row = scene->page->RowOf(installed, installed.First());
    scene->status.MoveState = state;
    if (row) scene->status.SetCurrentMovePath(row->SourcePath + L"\\" + L"readme.txt");
    Pump(400);
    return scene->host.hwnd();
}

SceneRegistrar page(L"mover-page", PageScene);
SceneRegistrar waiting(L"mover-waiting",
                       [](SceneContext& c) { return MovingScene(c, mover::kMoveWaitTo, L"mover-waiting"); });
SceneRegistrar moving(L"mover-moving",
                      [](SceneContext& c) { return MovingScene(c, mover::kMoveCopyingTo, L"mover-moving"); });

}  // namespace
}  // namespace kestrel::shots
