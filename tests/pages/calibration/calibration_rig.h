#pragma once
// A calibration page logic over the recording fake, with the board double
// behind it and a view that keeps what it was told.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pages/calibration/calibration_logic.h"
#include "pages/monitor/monitor_logic.h"
#include "tests/support/board_double.h"
#include "tests/support/board_fixture.h"
#include "tests/support/silent_monitor_view.h"

namespace kelvaro::testing {

// The board double as these tests start it: the controller's partition byte 06H.
inline BoardDouble CalibrationBoard() {
    BoardDouble board;
    board.SetPartition(0x06);
    return board;
}

class FakeView final : public calibration::CalibrationView {
public:
    using Column = std::array<std::optional<std::string>, calibration::kPositionCount>;
    std::array<Column, 2> readout;
    Column offset;
    std::array<Column, 2> applied;
    int selected = -1;
    std::optional<bool> updateEnabled;
    std::optional<bool> chipButtonsEnabled;

    void SetReadoutText(int chip, int position, const std::string& text) override { readout[chip][position] = text; }
    void SetOffsetText(int position, const std::string& text) override { offset[position] = text; }
    void SetAppliedInputText(int chip, int position, const std::string& text) override {
        applied[chip][position] = text;
    }
    int SelectedItem() const override { return selected; }
    void SelectItem(int index) override { selected = index; }
    void EnableUpdate(bool enabled) override { updateEnabled = enabled; }
    void EnableChipButtons(bool enabled) override { chipButtonsEnabled = enabled; }
};

struct CalibrationRig {
    explicit CalibrationRig(bool relay, bool singleChip = true) {
        if (relay)
            board.Relay(singleChip);
        else
            board.Direct(singleChip, !singleChip);
        model.Attach(board.io);
        logic.Initialise();
    }
    // Shows the page and forgets what that did, so a test sees only its own step.
    void ShowAndClear() {
        logic.OnPageShown(true);
        board.io.ClearCalls();
        board.prompts.Clear();
        board.sleeper.waits.clear();
    }
    void SetApplied(int position, const std::string& text) { logic.SetAppliedInputText(0, position, text); }
    // Trace lines that start with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix) const;

    FakeBoard board;
    BoardDouble model = CalibrationBoard();
    FakeView view;
    calibration::CalibrationLogic logic{board.services, view, Owner(&view)};
};

}  // namespace kelvaro::testing
