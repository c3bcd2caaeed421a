/*
 * Measures cells for the calibration page and turns the readings into offsets. OnPageShown only
 * refreshes the readouts, while UpdateSelected also computes and sends offsets; both run the
 * handshake before they read. Readings land in readings_, UpdateCellOffset subtracts them from the
 * voltages typed into applied_, and outcomes_ records how a position ended. Offsets exist for the
 * main chip alone, row 0 of these tables. Reading channel and offset slot both follow from the
 * cell partition, so the two lookups must stay in step.
 */
#include "pages/calibration/calibration_logic.h"

#include <algorithm>

#include "board_writes/controller_writes.h"
#include "core/state.h"
#include "pages/calibration/input_file.h"
#include "pages/monitor/measurement.h"

namespace kelvaro::calibration {

namespace {

// The main chip's cells on a two-chip pack, walked from the top.
constexpr int kTwoChipMainCells = 5;

}  // namespace

CalibrationLogic::CalibrationLogic(Services& services, CalibrationView& view, Owner owner)
    : services_(services), view_(view), owner_(owner), measurement_(services, owner) {
    measurement_.SetProgress([this](int reading, int readings) { view_.ShowProgress(reading, readings); });
}

// Fills in default voltages only for the inputs the pack's layout uses: six on a single-chip pack,
// five plus seven on a two-chip one. Other entries of applied_ keep their text.
void CalibrationLogic::Initialise() {
    const LinkState& link = services_.State.LinkState;
    view_.EnableUpdate(link.ChipPresent());
    view_.SelectItem(kItemAll);
    view_.EnableChipButtons(false);
    if (link.SingleChipPack) {
        for (int i = 0; i < kVisibleCells; ++i) applied_[0][i] = kDefaultAppliedInput;
    } else {
        for (int i = 0; i < kTwoChipMainCells; ++i) applied_[0][i] = kDefaultAppliedInput;
        for (int i = 0; i < kPositionCount; ++i) applied_[1][i] = kDefaultAppliedInput;
    }
    ShowAllAppliedInputs();
}

void CalibrationLogic::OnPageShown(bool shown) {
    // Recorded before anything is read, because both walks return 0 without reading while this is
    // false.
    pageShown_ = shown;
    if (!shown) return;
    if (!CalibrationHandshake()) return;
    measurement_.UpdatePartitionByte();
    if (services_.State.LinkState.ChipPresent()) RefreshReadouts();
}

// The result is that of the wait alone; a failed write is reported and the wait still follows.
bool CalibrationLogic::CalibrationHandshake() {
    if (!services_.Board.WriteByte(Controller, ctrl::CalibrationControl, 0x00))
        services_.Prompt.Tell(owner_, kWriteCalibrationFailedText);
    return measurement_.WaitScanDone(true, kReadCalibrationFailedText);
}

// The chip index picks the row of readings_, and the code elsewhere reads the main chip's values
// from row 0, so Main has to stay 0.
monitor::Measurement::CellSink CalibrationLogic::StoreCells() {
    return [this](DeviceIndex chip, int position, float volts) { readings_[chip][position] = volts; };
}

// Brackets a walk with BeginWalk and EndWalk on each outcome. A walk returns 1 when carried
// through, 0 when the page is hidden and -1 after a failed read; only 1 is passed to EndWalk as
// complete.
int CalibrationLogic::Counted(int (CalibrationLogic::*walk)()) {
    measurement_.BeginWalk();
    const int result = (this->*walk)();
    measurement_.EndWalk(result == 1);
    return result;
}

int CalibrationLogic::RefreshReadouts() {
    return Counted(&CalibrationLogic::RefreshWalk);
}

int CalibrationLogic::RefreshWalk() {
    if (!pageShown_) return 0;
    if (measurement_.Failed()) return -1;
    const LinkState& link = services_.State.LinkState;
    const int row = measurement_.Row(monitor::kMonitorMaxRow);

    if (link.SingleChipPack) {
        if (!measurement_.ReadMainCells(row, StoreCells())) return -1;
        // A position without a cell gets an empty readout rather than "0.000", so it cannot be
        // mistaken for a measured 0 V.
        for (int i = kVisibleCells - 1; i >= 0; --i) {
            if (monitor::HasCell(row, Main, i)) {
                ShowReading(0, i);
            } else {
                readings_[0][i] = 0.0f;
                ClearReading(0, i);
            }
        }
        return 1;
    }

    // Two-chip layout: the companion's cells first, then the main chip's lower five.
    const auto showChip = [&](DeviceIndex chip) {
        for (int i = kPositionCount - 1; i >= 0; --i) {
            if (monitor::HasCell(row, chip, i)) {
                ShowReading(chip, i);
            } else {
                readings_[chip][i] = 0.0f;
                ClearReading(chip, i);
            }
        }
    };
    if (!measurement_.ReadChipCells(Companion, row, kPositionCount, StoreCells())) return -1;
    showChip(Companion);
    // The main chip is asked for five cells only, so positions 5 and 6 are zeroed here rather than
    // left with values from an earlier walk.
    readings_[0][6] = 0.0f;
    readings_[0][5] = 0.0f;
    if (!measurement_.ReadChipCells(Main, row, kTwoChipMainCells, StoreCells())) return -1;
    showChip(Main);
    return 1;
}

std::optional<uint8_t> CalibrationLogic::SingleCellChannel(int position) const {
    const LinkState& link = services_.State.LinkState;
    // Two-chip packs number channels from 1 whatever the partition says: position 0 is channel 1,
    // position 4 is channel 5.
    if (link.TwoChipPack) return static_cast<uint8_t>(position + 1);
    // The row UpdateCellOffset sends by, so the reading and its offset slot belong to the same cell.
    const int row = monitor::ClampRow(services_.State.MainCellPartition - 4, monitor::kTableMaxRow);
    if (!monitor::HasCell(row, Main, position)) return std::nullopt;
    if (link.RelayMode) return static_cast<uint8_t>(monitor::CellOrdinal(row, position));
    return monitor::DirectChannelAt(row, position);
}

void CalibrationLogic::UpdateSelected() {
    // An item number up to kItemCell6 doubles as the cell position below. The cast turns a
    // negative selection into a large number, -1 into 255, so it cannot pass for a position.
    const auto sel = static_cast<uint8_t>(view_.SelectedItem());
    // Two chips: only CELL1 to CELL5 can be calibrated.
    if (services_.State.LinkState.TwoChipPack && sel >= kItemCell6 && sel <= kItemAll) return;
    if (!CalibrationHandshake()) return;
    if (sel <= kItemCell6) {
        // The channel the partition maps this position to, as the walks read it; an
        // input that carries no cell would give 0 V and a wrong offset in a real slot.
        const std::optional<uint8_t> channel = SingleCellChannel(sel);
        if (!channel) {
            outcomes_[sel] = OffsetOutcome::NoCell;
            return;
        }
        readings_[0][sel] = measurement_.Read(Main, *channel);
        // After a failed read the stored value is neither shown nor used for an offset, and
        // outcomes_ keeps its previous entry.
        if (measurement_.Failed()) return;
        ShowReading(0, sel);
        UpdateCellOffset(sel);
    } else if (sel == kItemAll) {
        MeasureAll();
    }
}

int CalibrationLogic::MeasureAll() {
    return Counted(&CalibrationLogic::MeasureWalk);
}

int CalibrationLogic::MeasureWalk() {
    if (!pageShown_) return 0;
    if (measurement_.Failed()) return -1;
    // Passes kTableMaxRow, the limit UpdateCellOffset clamps to, and not the kMonitorMaxRow of
    // RefreshWalk.
    const int row = measurement_.Row(monitor::kTableMaxRow);
    // All cells are read before the first offset goes out, so a failed read sends nothing and no
    // cell in this walk is measured under an offset the walk has just changed.
    if (!measurement_.ReadMainCells(row, StoreCells())) return -1;
    for (int i = kVisibleCells - 1; i >= 0; --i) {
        if (monitor::HasCell(row, Main, i)) {
            ShowReading(0, i);
            UpdateCellOffset(i);
        } else {
            ClearReading(0, i);
            readings_[0][i] = 0.0f;
            outcomes_[i] = OffsetOutcome::NoCell;
        }
    }
    return 1;
}

// Takes one position through its tests in order: a usable voltage, a code that fits, the size
// bound, a slot. The first to fail sets the outcome and ends the call, but MeasureWalk goes on to
// the next cell.
void CalibrationLogic::UpdateCellOffset(int position) {
    const std::string& text = applied_[0][position];
    const AppliedVoltage applied = ReadAppliedVoltage(text);
    if (!applied.volts) {
        // No offset from a made-up voltage: the old one stays in the table and on the controller.
        outcomes_[position] = OffsetOutcome::NoVoltage;
        services_.Prompt.Tell(
            owner_, applied.problem == AppliedProblem::Empty
                        ? "The applied input of " + CellName(0, position) + " is empty. No offset was computed for it."
                        : "The applied input of " + CellName(0, position) + " is not a number: \"" + text +
                              "\". No offset was computed for it.");
        return;
    }
    const CellOffset result = ComputeOffset(*applied.volts, readings_[0][position]);
    // Shown before the tests below, so the page displays even an offset that is then refused.
    view_.SetOffsetText(position, FormatVolts(result.offset));
    if (!result.code) {
        outcomes_[position] = OffsetOutcome::Unfit;
        services_.Prompt.Tell(owner_, "The offset of " + CellName(0, position) + " (" + FormatVolts(result.offset) +
                                          " V) does not fit the offset register; it was neither stored nor sent.");
        return;
    }
    // The bound itself is allowed: with 500, codes 500 and -500 pass while 501 and -501 are
    // refused.
    if (*result.code > maxOffsetMv_ || *result.code < -maxOffsetMv_) {
        outcomes_[position] = OffsetOutcome::Refused;
        services_.Prompt.Tell(owner_, "The offset of " + CellName(0, position) + " (" + FormatVolts(result.offset) +
                                          " V) is larger than the " + std::to_string(maxOffsetMv_) +
                                          " mV a calibration can correct; it was neither stored nor sent.");
        return;
    }
    // Kept before the slot lookup and the write, so the state holds the new offset even when the
    // outcome is NoSlot or WriteFailed.
    board_writes::KeepOffset(services_.State, position, *result.code);

    const int row = monitor::ClampRow(services_.State.MainCellPartition - 4, monitor::kTableMaxRow);
    if (!monitor::HasCell(row, Main, position)) {
        outcomes_[position] = OffsetOutcome::NoSlot;
        return;
    }
    // KeepOffset files the code by position, but the board is addressed by the cell's ordinal in
    // the partition row; the two numbers are not interchangeable.
    const int slot = monitor::CellOrdinal(row, position);
    if (!board_writes::SendOffset(services_.Board, slot, *result.code)) {
        outcomes_[position] = OffsetOutcome::WriteFailed;
        services_.Prompt.Tell(owner_, kWriteOffsetFailedText);
        return;
    }
    outcomes_[position] = OffsetOutcome::Sent;
}

void CalibrationLogic::SaveInputDefault() {
    calibration::SaveInputDefault(services_.Prompt, owner_, services_.State.LinkState, applied_);
}

void CalibrationLogic::RecallInputDefault() {
    // Cleared first so that a flag from an earlier recall does not survive into this one.
    recalledMoreLines_ = false;
    if (calibration::RecallInputDefault(services_.Prompt, owner_, services_.State.LinkState, applied_,
                                        &recalledMoreLines_))
        ShowAllAppliedInputs();
}

// Stores the text unparsed. ReadAppliedVoltage judges it only when an offset is computed, so a
// half-typed number raises no message here.
void CalibrationLogic::SetAppliedInputText(int chip, int position, const std::string& text) {
    applied_[chip][position] = text;
}

void CalibrationLogic::ShowReading(int chip, int position) {
    view_.SetReadoutText(chip, position, FormatVolts(readings_[chip][position]));
}

void CalibrationLogic::ClearReading(int chip, int position) {
    view_.SetReadoutText(chip, position, "");
}

void CalibrationLogic::ShowAllAppliedInputs() {
    for (int chip = 0; chip < kChipCount; ++chip)
        for (int i = 0; i < kPositionCount; ++i) view_.SetAppliedInputText(chip, i, applied_[chip][i]);
}

}  // namespace kelvaro::calibration
