// The command line and the simulated board's conditions: arguments split at
// NUL bytes go through the parser; a simulated board made from what it took
// is detected and run through a few polls while its events fire.
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"
#include "link/link.h"
#include "main/command_line.h"
#include "qvio32/sim/sim_board.h"
#include "qvio32/sim/sim_options.h"
#include "tests/support/fake_prompts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    const kelvaro::main::ParseResult parsed = kelvaro::main::ParseCommandLine(args);
    if (!parsed.ok() || parsed.line.board != kelvaro::main::BoardKind::Sim) return 0;
    (void)kelvaro::main::UsageText("kelvaro");

    // The board as the command line gives it, on a clock the target moves.
    const std::string& options = parsed.line.boardOptions;
    qvio32::sim::Arrangement arrangement{};
    qvio32::sim::SimConditions conditions;
    std::string error;
    if (!qvio32::sim::ParseSimOptions(options, arrangement, conditions, error)) return 0;
    conditions.StrictReport = false;
    qvio32::sim::SimBoard sim(arrangement, conditions);

    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::Link link(sim, state.LinkState, prompts);
    link.DetectChips(kelvaro::kNoOwner);
    for (int poll = 0; poll < 8; ++poll) {
        uint8_t value = 0;
        link.ReadByte(kelvaro::Main, kelvaro::chip::Status1, value);
        link.ReadByte(kelvaro::Controller, kelvaro::ctrl::ScanStatus, value);
        uint8_t reading[3] = {};
        link.ReadAnalog(kelvaro::Main, 1, sizeof reading, reading);
        sim.AdvanceMs(30000);
    }
    return 0;
}
