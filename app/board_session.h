#pragma once
// BoardSession: what the main window's board thread owns besides the pages'
// logic (each page holds its own as BoardOwned): the services (program state,
// link, prompts, sleeper), the detection result, and the logic of the register
// access panel and of the fixed panels. The window holds it as BoardOwned, so
// its handlers can only post sequences to it; the link refuses any thread but
// the board thread (qvio32::ThreadOwner). The window builds its parts while
// the board thread is held at start-up, before it runs anything.
#include <memory>

#include "app/register_access.h"
#include "link/link.h"
#include "link/services.h"
#include "panels/main_window_panels.h"

namespace kelvaro {

struct BoardSession {
    explicit BoardSession(Services& services) : Board(services) {}

    Services& Board;
    DetectedStatus Detected;
    std::unique_ptr<RegisterAccess> Registers;
    std::unique_ptr<panels::MainWindowPanels> Panels;
};

}  // namespace kelvaro
