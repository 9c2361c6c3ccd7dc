#pragma once
// The tool windows the main window opens from its menu rows.
#include <memory>

#include "cleaner/windows/system_cleaner.h"
#include "force/windows/forcible_remover.h"
#include "malware/windows/malware_cleaner.h"
#include "mover/windows/mover_page.h"
#include "services/windows/service_manager.h"

namespace kestrel {

// The tool windows live as long as the main window. A window that was closed
// keeps its object until the tool is opened again.
struct MainToolWindows {
    std::unique_ptr<Tfrm_ForcibleRemover> forcible;
    std::unique_ptr<mover::TMoverPage> moverPage;   // outlives the remover it sits in

    ~MainToolWindows() {
        forcible.reset();
        moverPage.reset();
    }
};

}  // namespace kestrel
