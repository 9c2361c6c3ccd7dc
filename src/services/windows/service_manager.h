#pragma once
// The service manager: a modeless tool window with three pages chosen by
// three grouped buttons: "PC Devices", "System Services" and "Process
// Manager". Each page lists its items, and two action buttons act on the
// selected one (device: enable or disable, eject; service: start or stop,
// delete with a backup first; process: close, force kill). The process page
// refreshes itself every 1500 ms while it is shown. Only one exists at a time.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan/processes.h"
#include "services/devices.h"
#include "services/services.h"
#include "skin/flat_button.h"
#include "skin/form.h"
#include "ui/controls.h"
#include "ui/treegrid.h"

namespace kestrel {

enum ServicePage : int { kPageDevices = 0, kPageServices = 1, kPageProcesses = 2 };

inline constexpr const wchar_t* kServiceManagerClass = L"Tfrm_ServiceManager";

struct ServiceManagerOptions {
    int page = kPageDevices;
    std::wstring backupFolder;            // where a service delete writes its set; empty: the product's
    DeviceBackend* devices = nullptr;     // not owned; null: the system's
    std::wstring killLibraryFolder;       // where "Win32API.dll" is; empty: the program's folder
};

class Tfrm_ServiceManager : public skin::TForm {
public:
    Tfrm_ServiceManager();
    ~Tfrm_ServiceManager() override;

    // Shows the one window (creating it when none is open) without blocking.
    static Tfrm_ServiceManager* Open(HWND owner, const ServiceManagerOptions& options = {});
    static Tfrm_ServiceManager* Current();

    bool CreateManager(HWND owner, const ServiceManagerOptions& options);
    // Closes unless an action runs; true when the window is going.
    bool RequestClose();

    bool ChoosePage(int page);
    int Page() const { return page_; }
    void Refresh();

    // The two action buttons of the current page, as clicked.
    void PressFirstAction();
    void PressSecondAction();
    void PressWebLookup();

    // For hosts and tests.
    ui::TreeGrid& List(int page) { return *lists_[page]; }
    HWND FirstButton() const { return first_->hwnd(); }
    HWND SecondButton() const { return second_->hwnd(); }
    HWND RefreshButton() const { return refresh_->hwnd(); }
    HWND PageButton(int page) const { return tools_[page]->hwnd(); }
    HWND ShowAllBox(int page) const { return showAll_[page]->hwnd(); }
    std::wstring FirstCaption() const;
    bool Busy() const { return busy_; }
    const std::vector<tAG_ServData>& Services() const { return services_; }

    // Asks the user (default: the skinned message box); hosts and tests may replace it.
    std::function<int(const std::wstring& text, const std::wstring& caption, unsigned buttons)> Ask;
    // Opens an address (default: the shell's "open"); tests may replace it.
    std::function<void(const std::wstring& address)> OpenAddress;

private:
    void BuildControls();
    void BuildPage(int page);
    void RefreshServices();
    void RefreshProcesses();
    void RefreshDevices();
    void UpdateButtons();
    void ServiceAction(bool second);
    void ProcessAction(bool force);
    void DeviceAction(bool second);
    void RowMenu(int page, POINT screen);
    std::wstring SelectedName() const;
    const tAG_ServData* SelectedService() const;
    const tAG_DeviceData* SelectedDevice() const;
    DWORD SelectedProcess() const;

    ServiceManagerOptions options_;
    int page_ = kPageDevices;
    bool busy_ = false;
    std::vector<tAG_ServData> services_;
    ProcessRecordList processes_;
    DWORD lastSelectedProcess_ = kNoProcessSelected;
    std::vector<tAG_DeviceData> devices_;
    std::unique_ptr<DeviceClassImages> classImages_;
    std::wstring deviceGroups_[2];        // the group rows' texts
    std::vector<ui::Panel*> pages_;
    ui::TreeGrid* lists_[3] = {nullptr, nullptr, nullptr};
    ui::CheckBox* showAll_[3] = {nullptr, nullptr, nullptr};
    std::vector<skin::TMyFlatButton*> tools_;
    skin::TMyFlatButton* first_ = nullptr;
    skin::TMyFlatButton* second_ = nullptr;
    skin::TMyFlatButton* refresh_ = nullptr;
    skin::TMyFlatButton* lookup_ = nullptr;
    skin::TMyFlatButton* close_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT titleFont_ = nullptr;
    HBRUSH backBrush_ = nullptr;
    HBRUSH headerBrush_ = nullptr;
};

}  // namespace kestrel
