/*
 * Takes the pack's readings through Measurement and the board link, keeps them in readings_ for
 * the window and in taken_ for the sink, and judges the cells against the two chosen voltage
 * limits. Handlers that read the board open an Operation first, which refuses nested runs and
 * hands taken_ over when it ends. A full scan goes from temperatures to cells, lamps, pack voltage
 * and sum, and last the rate. The lamps rely on readings_ and cellShown_, so both must be filled
 * before they are judged.
 */
#include "pages/monitor/monitor_logic.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/state.h"
#include "pages/monitor/measurement.h"

namespace kelvaro::monitor {

namespace {

constexpr int kCellPositions = 7;
constexpr int kSummedPositions = 6;   // position 6 of either chip is not part of the sum
constexpr int kTwoChipMainCells = 5;  // the main chip's cells on a two-chip pack
constexpr int kExternalPosition = 7;
constexpr int kInternalPosition = 8;
constexpr uint8_t kNoItem = 255;

// The list's index as the unsigned 8-bit number the scan codes are built from.
uint8_t ItemCode(int index) {
    // No selection (-1) becomes 255, above every list item, so the handlers fall through to the
    // scan of all channels.
    return index < 0 ? kNoItem : static_cast<uint8_t>(index);
}

template <size_t N>
float Threshold(const std::array<float, N>& table, int item, int fallback) {
    // An item outside the table, -1 included, takes the fallback, which is itself not checked
    // against N. Over-voltage item 1 gives 4.25 V; -1 gives item 2, 4.20 V.
    return table[item >= 0 && static_cast<size_t>(item) < N ? item : fallback];
}

}  // namespace

// entered_ is taken from running_ before anything changes, so a nested Operation tests false and
// leaves the outer one's taken_, measured_ and busy state alone.
MonitorLogic::Operation::Operation(MonitorLogic& m) : m_(m), entered_(!m.running_) {
    if (!entered_) return;
    m_.running_ = true;
    m_.taken_ = {};
    m_.measured_ = false;
    m_.view_.SetBusy(true);
}

// Only the Operation that entered releases the guard. The sink is called last, and not at all when
// no reading was tried, for example after a failed handshake.
MonitorLogic::Operation::~Operation() {
    if (!entered_) return;
    m_.running_ = false;
    m_.view_.SetBusy(false);
    if (!m_.measured_ || !m_.sink_) return;
    // A single-chip log has the cells with a field of their own (its scan also reads CELL7's
    // channel); a two-chip one every cell read, shown or not (the direct scan's companion channel 7).
    if (m_.s_.State.LinkState.SingleChipPack)
        for (int chip = 0; chip < 2; ++chip)
            for (int i = 0; i < kCellPositions; ++i)
                if (!m_.cellShown_[chip][i]) m_.taken_.Cells[chip][i].reset();
    m_.sink_->OnMonitorReadings(m_.taken_);
}

MonitorLogic::MonitorLogic(Services& services, MonitorView& view, Owner owner)
    : s_(services), view_(view), owner_(owner), measurement_(services, owner) {
    measurement_.SetProgress([this](int reading, int readings) { view_.ShowProgress(reading, readings); });
}

ScanResult MonitorLogic::FullScan() {
    Operation op(*this);
    if (!op) return ScanResult::NoRate;
    return Scan();
}

ScanResult MonitorLogic::Scan() {
    if (!pageShown_) return ScanResult::NoRate;
    if (measurement_.Failed()) return ScanResult::Failed;
    const int row = measurement_.Row(kMonitorMaxRow, &partitionNotice_);
    measurement_.BeginWalk();
    const bool ok = s_.State.LinkState.SingleChipPack ? ScanSingleChip(row) : ScanTwoChip(row);
    // Called for a failed walk as well, so that BeginWalk() is always matched; the failure return
    // has to stay below it.
    measurement_.EndWalk(ok);
    if (!ok) return ScanResult::Failed;
    UpdateVoltageLamps();
    const PackReading now = ShowPackAndSum();

    ScanResult result = ScanResult::NoRate;
    // prevPackVoltage_ starts at -1 and marks that a scan has completed; the first one only
    // supplies the base. A sum going from 24.000 V to 24.010 V at a poll interval of 2 s gives
    // 0.010 * 1000 / 2 = 5 mV/s. An interval of 0 is skipped, which also avoids a division by
    // zero.
    if (prevPackVoltage_ >= 0.0f && pollInterval_ > 0) {
        const double rate = (now.sum - prevCellSum_) * 1000.0 / pollInterval_;
        view_.SetFieldText(MonitorField::Rate, FormatRate(static_cast<float>(rate)));
        result = ScanResult::RateShown;
        taken_.Rate = static_cast<float>(rate);
    }
    prevPackVoltage_ = now.pack;
    prevCellSum_ = now.sum;
    return result;
}

bool MonitorLogic::ReadMainTemperatures() {
    ReadInternalTemp(Main);
    if (measurement_.Failed()) return false;
    ShowReading(Main, kInternalPosition, chipSelection_);
    ReadExternalTemp(Main);
    if (measurement_.Failed()) return false;
    ShowReading(Main, kExternalPosition, chipSelection_);
    return true;
}

bool MonitorLogic::ScanSingleChip(int row) {
    if (!ReadMainTemperatures()) return false;
    if (!measurement_.ReadMainCells(row, StoreCells())) return false;
    // The loop below covers positions 0 to 5 only. Clearing the whole row first keeps position 6
    // marked as not shown, and the Operation then drops it from taken_.
    cellShown_[Main] = {};
    for (int i = kSummedPositions - 1; i >= 0; --i) {
        cellShown_[Main][i] = HasCell(row, Main, i);
        if (cellShown_[Main][i]) {
            ShowReading(Main, i, chipSelection_);
        } else {
            // An older reading left here would still be added by ShowPackAndSum(), which sums six
            // positions without looking at cellShown_.
            readings_[Main][i] = 0.0f;
            ClearReading(Main, i);
        }
    }
    return true;
}

// The companion first, then the main chip's lower five cells; the scan leaves
// the main chip selected.
bool MonitorLogic::ScanTwoChip(int row) {
    auto showCells = [&](DeviceIndex chip) {
        for (int i = kCellPositions - 1; i >= 0; --i) {
            cellShown_[chip][i] = HasCell(row, chip, i);
            if (cellShown_[chip][i]) {
                ShowReading(chip, i, chip);
            } else {
                readings_[chip][i] = 0.0f;
                ClearReading(chip, i);
            }
        }
    };

    // ReadMainTemperatures() shows the readings of chip chipSelection_ in the main column, so the
    // selection must be 0 before it runs for that column to show the main chip's values.
    chipSelection_ = 0;
    if (!ReadMainTemperatures()) return false;

    ReadInternalTemp(Companion);
    if (measurement_.Failed()) return false;
    ShowReading(Companion, kInternalPosition, Companion);
    if (!measurement_.ReadChipCells(Companion, row, kCellPositions, StoreCells())) return false;
    showCells(Companion);

    // The walk below asks for five cells, so these two would otherwise keep values from an earlier
    // scan.
    readings_[Main][6] = 0.0f;
    readings_[Main][5] = 0.0f;
    if (!measurement_.ReadChipCells(Main, row, kTwoChipMainCells, StoreCells())) return false;
    showCells(Main);
    return true;
}

bool MonitorLogic::StopScan(uint8_t byte0, uint8_t byte1, bool pause) {
    const uint8_t message[2] = {byte0, byte1};
    if (!s_.Board.WriteRegister(Controller, ctrl::ScanControl, 2, message))
        s_.Prompt.Tell(owner_, kWriteStopScanFailedText);
    return measurement_.WaitScanDone(pause, kReadScanDoneFailedText);
}

float MonitorLogic::Read(DeviceIndex chip, uint8_t channel) {
    // Set before the read, so a failed attempt counts too and the sink gets a report with that
    // value left out.
    measured_ = true;
    return measurement_.Read(chip, channel);
}

Measurement::CellSink MonitorLogic::StoreCells() {
    return [this](DeviceIndex chip, int position, float volts) {
        measured_ = true;
        StoreCell(chip, position, volts);
    };
}

// Must follow its read directly, because LastReadOk() speaks of the latest one. The page's copy
// takes the value either way; the sink's entry is emptied on a failure, so an earlier value does
// not pass as new.
void MonitorLogic::StoreCell(int chip, int position, float volts) {
    readings_[chip][position] = volts;
    auto& taken = taken_.Cells[static_cast<size_t>(chip)][static_cast<size_t>(position)];
    if (measurement_.LastReadOk())
        taken = volts;
    else
        taken.reset();
}

// The sink gets the main chip's volts, and degrees when the table covers them, whichever unit is
// shown. readings_ holds the shown unit alone, so its meaning depends on externalUnit_.
void MonitorLogic::ReadExternalTemp(int chip) {
    const float v = Read(static_cast<DeviceIndex>(chip), chip::Channel_Thermistor);
    if (chip == Main && measurement_.LastReadOk()) {
        taken_.ExternalVolts = v;
        if (const std::optional<int> c = ThermistorCelsius(v)) taken_.ExternalCelsius = static_cast<float>(*c);
    }
    if (externalUnit_ == 0) {
        readings_[chip][kExternalPosition] = v;
        return;
    }
    // Outside the table there is no temperature: keep a value no one can take for one.
    const std::optional<int> celsius = ThermistorCelsius(v);
    readings_[chip][kExternalPosition] = celsius ? static_cast<float>(*celsius) : std::nanf("");
}

// Works like ReadExternalTemp(), but InternalCelsius() returns a plain number, so there is no
// out-of-table case to handle.
void MonitorLogic::ReadInternalTemp(int chip) {
    const float v = Read(static_cast<DeviceIndex>(chip), chip::Channel_InternalTemp);
    if (chip == Main && measurement_.LastReadOk()) {
        taken_.InternalVolts = v;
        taken_.InternalCelsius = InternalCelsius(v);
    }
    readings_[chip][kInternalPosition] = internalUnit_ == 0 ? v : InternalCelsius(v);
}

void MonitorLogic::UpdateVoltageLamps() {
    const float over = Threshold(kOverVoltageThresholds, view_.OverVoltageItem(), kDefaultOverVoltageItem);
    const float under = Threshold(kUnderVoltageThresholds, view_.UnderVoltageItem(), kDefaultUnderVoltageItem);
    overVoltageSeen_ = false;
    underVoltageSeen_ = false;
    // limit is the partition's cell count for the chip and count the highest number of positions
    // to judge; the lower one wins. The comparisons are strict: with 4.20 V chosen, a cell at
    // exactly 4.20 V leaves the lamp green and one at 4.21 V turns it red.
    auto check = [&](int chip, int count, int limit) {
        for (int i = 0; i < count && i < limit; ++i) {
            if (!cellShown_[chip][i]) continue;
            if (readings_[chip][i] > over) overVoltageSeen_ = true;
            if (readings_[chip][i] < under) underVoltageSeen_ = true;
        }
    };
    const uint8_t partition = measurement_.PartitionByte();
    check(Main, kSummedPositions, ctrl::MainPartitionOf(partition));
    if (s_.State.LinkState.CompanionPresent) check(Companion, kCellPositions, ctrl::CompanionPartitionOf(partition));
    taken_.OverVoltage = overVoltageSeen_;
    taken_.UnderVoltage = underVoltageSeen_;
    view_.SetLampState(MonitorLamp::OverVoltage, overVoltageSeen_ ? LampState::Red : LampState::Green);
    view_.SetLampState(MonitorLamp::UnderVoltage, underVoltageSeen_ ? LampState::Red : LampState::Green);
}

MonitorLogic::PackReading MonitorLogic::ShowPackAndSum() {
    PackReading r;
    uint8_t bytes[2] = {0, 0};
    measured_ = true;
    // A failed read gives no reading: the pack voltage counts as not available.
    const bool packRead = s_.Board.ReadRegister(Controller, ctrl::PackVoltage, 2, bytes);
    // The register holds millivolts, high byte first: 0x5D, 0xC0 is 93 * 256 + 192 = 24000, shown
    // as 24 V.
    if (packRead)
        r.pack = static_cast<float>((bytes[0] * 256 + bytes[1]) / 1000.0);
    else
        s_.Prompt.Tell(owner_, kReadPackVoltageFailedText);
    for (int i = 0; i < kSummedPositions; ++i) {
        r.sum += readings_[Main][i];
        if (s_.State.LinkState.CompanionPresent) r.sum += readings_[Companion][i];
    }
    // A pack voltage of 0, as after a failed read, is shown as the sum of the cells. packRead
    // keeps that substitute out of taken_ when the read failed.
    if (r.pack == 0.0f) r.pack = r.sum;
    taken_.PackVoltage = packRead ? std::optional<float>(r.pack) : std::nullopt;
    taken_.CellSum = r.sum;
    view_.SetFieldText(MonitorField::PackVoltage, FormatReading(r.pack));
    view_.SetFieldText(MonitorField::CellSum, FormatReading(r.sum));
    return r;
}

void MonitorLogic::ShowReading(int column, int position, int fromChip) {
    view_.SetReadingText(column, position, FormatReading(readings_[fromChip][position]));
}

void MonitorLogic::ClearReading(int column, int position) {
    view_.SetReadingText(column, position, std::string());
}

void MonitorLogic::TakeRadios() {
    const MonitorRadios r = view_.Radios();
    chipSelection_ = r.Chip;
    externalUnit_ = r.ExternalUnit;
    internalUnit_ = r.InternalUnit;
}

void MonitorLogic::RefreshSelected() {
    Operation op(*this);
    if (!op) return;
    const uint8_t sel = ItemCode(view_.MonitorItem());
    // The companion's codes come after the main chip's nine: CELL3, item 2, is 2 for the main chip
    // and 11 for the companion.
    const uint8_t code = chipSelection_ == 1 ? static_cast<uint8_t>(sel + 9) : sel;
    TakeRadios();
    const LinkState& ls = s_.State.LinkState;
    if (ls.TwoChipPack && chipSelection_ == 0 && sel == kMonitorItemExternalTemp) return;
    if (ls.CompanionPresent && chipSelection_ == 1 && sel == kMonitorItemInternalTemp) return;

    if (sel < kMonitorItemExternalTemp) {
        if (!StopScan(ctrl::ScanControl_SelectOne, code, false)) return;
        const int row = ClampRow(s_.State.MainCellPartition - 4, kMonitorMaxRow);
        if (!HasCell(row, Main, sel)) return;  // that cell is not in use
        StoreCell(chipSelection_, sel, Read(Main, static_cast<uint8_t>(CellOrdinal(row, sel))));
        ShowReading(chipSelection_, sel, chipSelection_);
        cellShown_[chipSelection_][sel] = true;  // the field now shows a reading: the lamps judge it
        // prevCellSum_ is not touched here, so the rate still compares one full scan with the
        // next.
        ShowPackAndSum();
        UpdateVoltageLamps();
        return;
    }
    if (sel == kMonitorItemExternalTemp || sel == kMonitorItemInternalTemp) {
        if (!StopScan(ctrl::ScanControl_SelectOne, code, false)) return;
        if (sel == kMonitorItemExternalTemp)
            ReadExternalTemp(chipSelection_);
        else
            ReadInternalTemp(chipSelection_);
        if (measurement_.Failed()) return;
        // List items 6 and 7 are positions 7 and 8 in readings_, because the list has no entry for
        // CELL7.
        ShowReading(chipSelection_, sel + 1, chipSelection_);
        return;
    }
    if (!StopScan(ctrl::ScanControl_SelectAll, ctrl::ScanControl_AllChannelsCode, false)) return;
    Scan();
    // Scan() returns before its own lamp and sum steps when the page is hidden or a reading fails;
    // these calls bring both up to date in that case too.
    ShowPackAndSum();
    UpdateVoltageLamps();
}

void MonitorLogic::StartUp() {
    view_.EnableRefresh(s_.State.LinkState.ChipPresent());
}

void MonitorLogic::OnPageShown(bool shown) {
    pageShown_ = shown;
    if (!shown) return;
    Operation op(*this);
    if (!op) return;
    const uint8_t sel = ItemCode(view_.MonitorItem());
    TakeRadios();
    const bool handshake = sel <= kMonitorItemAll
                               ? StopScan(ctrl::ScanControl_SelectOne, sel, true)
                               : StopScan(ctrl::ScanControl_SelectAll, ctrl::ScanControl_AllChannelsCode, true);
    if (!handshake) return;
    // Has to come before Scan(): UpdateVoltageLamps() takes the number of cells to judge from this
    // byte.
    measurement_.UpdatePartitionByte();
    if (s_.State.LinkState.ChipPresent()) Scan();
}

// A change of unit needs a new reading, since readings_ keeps the shown value and not the volts
// behind it. Both chips share the one unit setting.
void MonitorLogic::OnInternalTempUnit() {
    Operation op(*this);
    if (!op) return;
    TakeRadios();
    ReadInternalTemp(Main);
    ShowReading(Main, kInternalPosition, chipSelection_);
    if (s_.State.LinkState.CompanionPresent) {
        ReadInternalTemp(Companion);
        ShowReading(Companion, kInternalPosition, chipSelection_);
    }
}

void MonitorLogic::OnExternalTempUnit() {
    Operation op(*this);
    if (!op) return;
    TakeRadios();
    ReadExternalTemp(Main);
    ShowReading(Main, kExternalPosition, chipSelection_);
}

}  // namespace kelvaro::monitor
