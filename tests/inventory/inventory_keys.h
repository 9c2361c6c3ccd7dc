#pragma once
// A private set of inventory keys for one test: Uninstall keys in HKLM's 64-bit
// view, HKLM's 32-bit view and HKCU, and the three Installer bases, all below
// unique test paths of the real roots (the prefix is disposable), removed again
// afterwards.
#include <windows.h>

#include <string>

#include "inventory/inventory.h"
#include "platform/registry.h"

namespace kestrel::test {

class InventoryKeys {
public:
    InventoryKeys() {
        static int counter = 0;
        base_ = L"SOFTWARE\\KestrelInventoryTest\\T" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                std::to_wstring(++counter);
        using inventory::RegLocation;
        sources.Uninstall = {RegLocation{HKEY_LOCAL_MACHINE, base_ + L"\\Uninstall", RegView::View64},
                             RegLocation{HKEY_LOCAL_MACHINE, base_ + L"\\Uninstall", RegView::View32},
                             RegLocation{HKEY_CURRENT_USER, base_ + L"\\Uninstall", RegView::Default}};
        sources.InstallerUserData = {HKEY_LOCAL_MACHINE, base_ + L"\\Installer\\UserData", RegView::View64};
        sources.InstallerCurrentUser = {HKEY_CURRENT_USER, base_ + L"\\Installer", RegView::Default};
        sources.InstallerClasses = {HKEY_LOCAL_MACHINE, base_ + L"\\Classes\\Installer", RegView::View64};
        for (const auto& u : sources.Uninstall) RegKey::Create(u.Root, u.Path, KEY_ALL_ACCESS, u.View);
    }
    ~InventoryKeys() {
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, base_, RegView::View64);
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, base_, RegView::View32);
        RegDeleteKeyTree(HKEY_CURRENT_USER, base_);
    }
    InventoryKeys(const InventoryKeys&) = delete;
    InventoryKeys& operator=(const InventoryKeys&) = delete;

    // Uninstall subkey `name` of source `which` (0: HKLM 64, 1: HKLM 32, 2: HKCU).
    RegKey Uninstall(const std::wstring& name, int which = 0) const {
        const auto& u = sources.Uninstall.at(static_cast<size_t>(which));
        return Make(u.Root, u.Path + L"\\" + name, u.View);
    }
    std::wstring UninstallPath(const std::wstring& name, int which = 0) const {
        return sources.Uninstall.at(static_cast<size_t>(which)).Path + L"\\" + name;
    }
    // Installer keys relative to a base: "UserData" (+ "\S-1-5-18\Products\..."),
    // "CurrentUser" or "Classes".
    RegKey Installer(const inventory::RegLocation& base, const std::wstring& rest) const {
        return Make(base.Root, base.Path + L"\\" + rest, base.View);
    }

    inventory::InventorySources sources;

private:
    static RegKey Make(HKEY root, const std::wstring& path, RegView view) {
        auto key = RegKey::Create(root, path, KEY_ALL_ACCESS, view);
        return key ? std::move(*key) : RegKey();
    }
    std::wstring base_;
};

}  // namespace kestrel::test
