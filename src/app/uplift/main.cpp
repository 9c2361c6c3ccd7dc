// Uplift.exe: "/ProgramName=NAME" selects the product whose folder (this
// program's own) is brought up to date. "/UpdateUrl=ADDRESS" may name another
// manifest address (a mirror, or the tests' server): whatever it serves must
// still carry the signature of the build's update key. "/Quiet" (the main
// program's daily check) shows a window only when there are updates.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "core/identity.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ui/window.h"
#include "update/update_key.h"
#include "update/windows/uplift_windows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace kestrel;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring first = argc > 1 ? argv[1] : L"";
    update::UpliftOptions options;
    if (StartsWithNoCase(first, L"/ProgramName=")) options.productName = update::ProductNameFromArgument(first);
    SelectProduct(Trim(options.productName));
    options.programFolder = ExeDirectory();
    options.updateUrl = ActiveIdentity().UpdateInfoUrl;
    for (int i = 2; i < argc; ++i)
        if (StartsWithNoCase(argv[i], L"/UpdateUrl=")) options.updateUrl = update::ProductNameFromArgument(argv[i]);
        else if (EqualsNoCase(argv[i], L"/Quiet")) options.quiet = true;
    if (argv) LocalFree(argv);
    options.environment.publicKeyPem = update::BuildUpdatePublicKey();
    options.environment.siteUrl = ActiveIdentity().SiteUrl;

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ui::InitCommonControlsOnce();
    int code = update::RunUplift(options);
    CoUninitialize();
    return code;
}
