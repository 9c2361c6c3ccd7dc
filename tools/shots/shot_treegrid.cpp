// tree-grid.png: the tree grid with columns, check boxes in all three states and
// expanded children.
#include <windows.h>
#include <shellapi.h>

#include "shots.h"
#include "ui/treegrid.h"

namespace {

using namespace kestrel::ui;

// Fills a tree grid from a flat table and returns its host window for capture. IconOf asks the
// shell for an icon by name and attributes alone, so its paths need not exist; the index it
// returns counts in the system image list, which is why the grid is given that list. Rows are
// added first, then expanded, and check states and selection come last, when the tree is complete.
int IconOf(const wchar_t* path, DWORD attributes) {
    SHFILEINFOW info{};
    if (!::SHGetFileInfoW(path, attributes, &info, sizeof info,
                          SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES))
        return -1;
    return info.iIcon;
}

HWND TreeGridScene(kestrel::shots::SceneContext& context) {
    auto& host = context.Make<Window>();
    WindowParams params;
    params.title = L"Tree grid";
    params.style = WS_POPUP | WS_VISIBLE | WS_BORDER;
    params.x = 40;
    params.y = 40;
    params.width = 640;
    params.height = 340;
    // Win32 takes a system colour index plus one in place of a class background brush.
    params.background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    if (!host.Create(L"KestrelShotHost", params)) return nullptr;

    auto& grid = host.Add<TreeGrid>();
    TreeGridOptions options;
    options.checkBoxes = true;
    options.headerVisible = true;
    options.showLines = true;
    options.multiSelect = true;
    grid.SetOptions(options);
    RECT client = host.ClientRect();
    if (!grid.CreateGrid(host.hwnd(), 0, 0, client.right, client.bottom, 1)) return nullptr;
    grid.SetImageList(SystemImageList(SystemImageSize::Small));
    grid.AddColumn({L"Name", 260});
    grid.AddColumn({L"Size", 90, 10, DT_RIGHT});
    grid.AddColumn({L"Publisher", 240});

    struct Item { int level; const wchar_t* name; const wchar_t* size; const wchar_t* publisher; };
    const Item items[] = {
        {0, L"Program Files", L"1.2 GB", L""},
        {1, L"Brindle Paint", L"84.0 MB", L"Brindle Software"},
        {2, L"brindle.exe", L"12.4 MB", L"Brindle Software"},
        {2, L"plugins", L"71.6 MB", L"Brindle Software"},
        {1, L"Osprey Media Player", L"210 MB", L"Osprey Labs"},
        {1, L"Tern Archiver", L"9.8 MB", L"Tern Tools"},
        {0, L"Registry traces", L"", L""},
        {1, L"HKLM\\SOFTWARE\\Brindle", L"", L"Brindle Software"},
        {1, L"HKCU\\Software\\Brindle\\Paint", L"", L"Brindle Software"},
        {0, L"Shortcuts", L"", L""},
        {1, L"Brindle Paint.lnk", L"2 KB", L""},
    };
    // parents[n] is the node that a row of level n goes under. Each row stores itself at level +
    // 1: Program Files fills parents[1], Brindle Paint goes under it and fills parents[2], and
    // Osprey Media Player, back at level 1, finds Program Files again. The table must therefore
    // list parents before children, and four entries allow levels 0 to 2.
    NodeId parents[4] = {kNoNode, kNoNode, kNoNode, kNoNode};
    for (const auto& item : items) {
        NodeId node = grid.AddChild(parents[item.level]);
        parents[item.level + 1] = node;
        grid.SetNodeText(node, 0, item.name);
        grid.SetNodeText(node, 1, item.size);
        grid.SetNodeText(node, 2, item.publisher);
        // A dot in the name marks a file, here brindle.exe and Brindle Paint.lnk; both get the
        // .exe icon, the other rows a folder.
        bool file = wcschr(item.name, L'.') != nullptr;
        grid.SetNodeImage(node, file ? IconOf(L"file.exe", FILE_ATTRIBUTE_NORMAL)
                                     : IconOf(L"C:\\folder", FILE_ATTRIBUTE_DIRECTORY));
    }
    grid.FullExpand();
    // Checked: Brindle Paint (and its files); unchecked: the rest of Program Files,
    // which is therefore mixed; Registry traces checked; Shortcuts unchecked.
    NodeId programFiles = grid.First();
    grid.SetCheckState(grid.FirstChild(programFiles), CheckState::Checked);
    grid.SetCheckState(grid.NextSibling(programFiles), CheckState::Checked);
    // This resolves to Osprey Media Player, an unchecked row, so the highlight and the checked
    // rows are seen apart.
    grid.Select(grid.NextSibling(grid.FirstChild(programFiles)));
    grid.SetFocusedNode(grid.NextSibling(grid.FirstChild(programFiles)));
    grid.Focus();
    return host.hwnd();
}

kestrel::shots::SceneRegistrar registrar(L"tree-grid", TreeGridScene);

}  // namespace
