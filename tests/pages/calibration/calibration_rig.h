#pragma once
// A calibration page logic over the recording fake, with a small model of the
// board behind it and a view that keeps what it was told.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pages/calibration/calibration_logic.h"
#include "pages/monitor/monitor_logic.h"
#include "tests/support/board_fixture.h"

namespace kelvaro::testing {

// Answers like the board: in the relay arrangement the controller answers
// relay frames; in the direct one the chips' register 03H selects what the
// converter reads. Any call whose trace line is in `fail` fails; in the relay
// arrangement so does the read-back after a frame that is in `fail`.
class BoardModel {
public:
    uint8_t partition = 0x06;
    std::vector<uint8_t> scanStatus;               // successive status reads; the last one repeats, 2 when empty
    std::array<std::map<int, int>, 2> millivolts;  // relay: per chip, channel -> mV
    std::array<std::map<int, int>, 2> adcCode;     // direct: per chip, channel -> converter code
    uint8_t analogRoute = 0x00;                    // the main chip's 03H as last written
    std::set<std::string> fail;

    qvio32::Reply operator()(const qvio32::Call& call);

private:
    uint8_t NextStatus();
    std::vector<uint8_t> lastFrame_;
    bool lastFrameFails_ = false;
    int selectedChip_ = 0;
    int selectedChannel_ = 0;
    std::size_t statusReads_ = 0;
};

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

// A Monitor page view that answers with the page defaults and shows nothing.
class MonitorReadings final : public kelvaro::MonitorView {
public:
    void SetReadingText(int, int, const std::string&) override {}
    void SetFieldText(kelvaro::MonitorField, const std::string&) override {}
    void SetLampState(kelvaro::MonitorLamp, int) override {}
    int MonitorItem() const override { return kelvaro::kMonitorItemAll; }
    int OverVoltageItem() const override { return kelvaro::kDefaultOverVoltageItem; }
    int UnderVoltageItem() const override { return kelvaro::kDefaultUnderVoltageItem; }
    kelvaro::MonitorRadios Radios() const override { return {}; }
    void SetBusy(bool) override {}
};

struct CalibrationRig {
    explicit CalibrationRig(bool relay, bool singleChip = true) {
        if (relay)
            board.Relay(singleChip);
        else
            board.Direct(singleChip, !singleChip);
        board.io.SetResponder([this](const qvio32::Call& c) { return model(c); });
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
    BoardModel model;
    FakeView view;
    calibration::CalibrationLogic logic{board.services, view, &view};
};

}  // namespace kelvaro::testing
