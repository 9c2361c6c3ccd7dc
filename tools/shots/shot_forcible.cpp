// The forcible remover: the deleter page after a forced pass (rows deleted,
// pending restart and kept for a reason), and the shredder page with rows
// and the level chosen. The scene makes its own files and removes them.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/identity.h"
#include "force/windows/forcible_remover.h"
#include "mover/windows/mover_page.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "removal/windows/folder_tree.h"
#include "shots.h"

namespace kestrel::shots {
namespace {

void Save(HWND window, SceneContext& context, const std::wstring& name) {
    const bool ok = SaveWindowPng(window, context.PathOf(name + L".png"));
    Print((ok ? L"saved " : L"could not save ") + name + L".png");
}

void Write(const std::wstring& path, size_t size) {
    CreateFolderTree(ExtractFileDir(path));
    const std::string data(size, 'k');
    WriteFileBytes(path, data.data(), data.size());
}

HWND ForcibleScene(SceneContext& context) {
    SelectProduct(kMainProductName);
    const std::wstring root = TempFolder() + L"\\Kestrel Shot Forcible";
    const std::wstring stubborn = root + L"\\Stubborn Toolbar";
    Write(stubborn + L"\\toolbar.dll", 180 * 1024);
    Write(stubborn + L"\\toolbar.ini", 900);
    Write(stubborn + L"\\cache\\index.dat", 64 * 1024);
    Write(stubborn + L"\\cache\\thumbs.db", 12 * 1024);
    Write(stubborn + L"\\plugins\\search.dll", 96 * 1024);
    Write(root + L"\\old setup.log", 4200);
    Write(root + L"\\keep me.txt", 300);
    // The third page holds the program mover, over the prefix's programs; its
    // record and target disks are the scene's own.
    mover::MoverPageSetup setup;
    setup.recordFile = root + L"\\MovedAppList.ini";
    setup.targetDrives = [] { return std::vector<std::wstring>{L"D:\\"}; };
    setup.showMessage = [](const std::wstring&, const std::wstring&) {};
    static std::unique_ptr<mover::TMoverPage> page;
    page = std::make_unique<mover::TMoverPage>(setup);
    auto& w = context.Make<Tfrm_ForcibleRemover>();
    w.SetMoverPage(page.get());
    if (!w.CreateRemover()) {
        Print(L"forcible: the window could not be created");
        return nullptr;
    }
    w.Show();
    Pump(300);
    w.AddPathToList(kPageDeleter, stubborn);
    w.AddPathToList(kPageDeleter, root + L"\\old setup.log");
    w.AddPathToList(kPageDeleter, root + L"\\keep me.txt");
    ui::TreeGrid& list = w.List(kPageDeleter);
    list.Expand(list.First(), true);
    // One file held by "another program", one row left unticked.
    const ui::NodeId last = list.LastChild(ui::kNoNode);
    list.SetCheckState(last, ui::CheckState::Unchecked);
    {
        UniqueFile holder(CreateFileW((stubborn + L"\\toolbar.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      0, nullptr));
        w.DeleteCheckedItems(true);
    }
    list.Expand(list.First(), true);
    Pump(400);
    Save(w.hwnd(), context, L"forcible-deleter");

    const std::wstring papers = root + L"\\Papers";
    Write(papers + L"\\tax return 2025.pdf", 420 * 1024);
    Write(papers + L"\\passport scan.jpg", 1200 * 1024);
    Write(papers + L"\\notes.txt", 2100);
    w.ChoosePage(kPageShredder);
    w.AddPathToList(kPageShredder, papers + L"\\tax return 2025.pdf");
    w.AddPathToList(kPageShredder, papers + L"\\passport scan.jpg");
    w.AddPathToList(kPageShredder, papers + L"\\notes.txt");
    w.SelectShredLevel(ShredLevel::Safe);
    Pump(400);
    Save(w.hwnd(), context, L"forcible-shredder");
    w.ChoosePage(kPageMover);
    Pump(600);
    Save(w.hwnd(), context, L"forcible-mover");
    DeleteFolderTree(root);
    return nullptr;
}

SceneRegistrar forcible(L"forcible", ForcibleScene);

}  // namespace
}  // namespace kestrel::shots
