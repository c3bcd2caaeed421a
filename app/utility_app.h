#pragma once
// CUtilityApp: owns the program-wide state and the seams, shows the main
// window modally and returns when it closes. Needs a QApplication.
#include <memory>
#include <string>

#include "app/qt_prompts.h"
#include "app/saved_default.h"
#include "app/showing_sleeper.h"
#include "app/unattended_prompts.h"
#include "core/sleeper.h"
#include "core/state.h"
#include "link/link.h"
#include "link/services.h"
#include "qvio32/backend.h"
#include "qvio32/closing_gate.h"

namespace kelvaro::recording {
class RecorderClock;
}

class CUtilityApp {
public:
    // appName: the executable's base file name, the caption of the messages.
    // recordFile: a readings log to start with the window (--record); empty for none.
    // recorderClock: the clock of the log's times (a simulated board's own); null: the system's.
    CUtilityApp(qvio32::Backend& board, std::string appName, bool simulatedBoard, std::string recordFile = {},
                const kelvaro::recording::RecorderClock* recorderClock = nullptr);

    // Runs the main window to its end; the result is the process's exit status.
    int Run();

    kelvaro::ProgramState& State() { return state_; }

private:
    kelvaro::ProgramState state_;
    // Closing the window shuts it, so a sequence under way stops at its current operation.
    qvio32::ClosingGate gate_;
    kelvaro::QtPrompts prompts_;
    // With --record nobody is at the window: its messages open no box.
    kelvaro::UnattendedPrompts unattended_;
    kelvaro::ThreadSleeper sleeper_;
    kelvaro::ShowingSleeper showingSleeper_{sleeper_};
    kelvaro::Link link_;
    kelvaro::Services services_;
    bool simulated_;
    // Save Default's pair across runs.
    kelvaro::SettingsDefaultStore defaults_{simulated_};
    std::string recordFile_;
    const kelvaro::recording::RecorderClock* recorderClock_;
};
