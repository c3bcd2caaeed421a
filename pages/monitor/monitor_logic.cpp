#include "pages/monitor/monitor_logic.h"

#include <cmath>
#include <optional>

#include "pages/monitor/measurement.h"

namespace kelvaro {

namespace {

constexpr int kCellPositions = 7;
constexpr int kSummedPositions = 6;  // position 6 of either chip is not part of the sum
constexpr int kExternalPosition = 7;
constexpr int kInternalPosition = 8;
constexpr uint8_t kNoItem = 255;

// The list's index as the unsigned 8-bit number the scan codes are built from.
uint8_t ItemCode(int index) {
    return index < 0 ? kNoItem : static_cast<uint8_t>(index);
}

template <size_t N>
float Threshold(const std::array<float, N>& table, int item, int fallback) {
    return table[item >= 0 && static_cast<size_t>(item) < N ? item : fallback];
}

}  // namespace

MonitorLogic::Operation::Operation(MonitorLogic& m) : m_(m), entered_(!m.running_) {
    if (!entered_) return;
    m_.running_ = true;
    m_.taken_ = {};
    m_.measured_ = false;
    m_.view_.SetBusy(true);
}

MonitorLogic::Operation::~Operation() {
    if (!entered_) return;
    m_.running_ = false;
    m_.view_.SetBusy(false);
    if (!m_.measured_ || !m_.sink_) return;
    // Only cells with a field of their own count (a single-chip scan also reads CELL7's channel).
    for (int chip = 0; chip < 2; ++chip)
        for (int i = 0; i < kCellPositions; ++i)
            if (!m_.cellShown_[chip][i]) m_.taken_.Cells[chip][i].reset();
    m_.sink_->OnMonitorReadings(m_.taken_);
}

MonitorLogic::MonitorLogic(Services& services, MonitorView& view, Owner owner)
    : s_(services), view_(view), owner_(owner), partitionByte_(kDefaultPartitionByte) {}

int MonitorLogic::FullScan() {
    Operation op(*this);
    if (!op) return 0;
    return Scan();
}

int MonitorLogic::Scan() {
    if (!pageShown_) return 0;
    if (scanFailed_) return -1;
    const int row = PartitionRow(s_, owner_, kMonitorMaxRow, &partitionNotice_);
    const bool ok = s_.State.LinkState.SingleChipPack ? ScanSingleChip(row) : ScanTwoChip(row);
    if (!ok) return -1;
    UpdateVoltageLamps();
    const PackReading now = ShowPackAndSum();

    int result = 0;
    if (prevPackVoltage_ >= 0.0f && pollInterval_ > 0) {
        const double rate = (now.sum - prevCellSum_) * 1000.0 / pollInterval_;
        view_.SetFieldText(MonitorField::Rate, FormatRate(static_cast<float>(rate)));
        result = 1;
        taken_.Rate = static_cast<float>(rate);
    }
    prevPackVoltage_ = now.pack;
    prevCellSum_ = now.sum;
    return result;
}

bool MonitorLogic::ReadMainTemperatures() {
    ReadInternalTemp(Main);
    if (scanFailed_) return false;
    ShowReading(Main, kInternalPosition);
    ReadExternalTemp(Main);
    if (scanFailed_) return false;
    ShowReading(Main, kExternalPosition);
    return true;
}

bool MonitorLogic::ScanSingleChip(int row) {
    const auto& positions = CellPositionTable[row];
    if (!ReadMainTemperatures()) return false;

    const int partition = s_.State.MainCellPartition;
    if (s_.State.LinkState.RelayMode) {
        // The controller delivers the cells as channels 1, 2, 3 ... in order;
        // they are spread over the positions the table marks.
        int k = 0;
        for (int i = 0; i < kCellPositions; ++i) {
            if (!positions[i]) continue;
            ++k;
            StoreCell(Main, i, Read(Main, static_cast<uint8_t>(k)));
            if (scanFailed_) return false;
            if (k == partition + 1) break;
        }
    } else {
        for (int k = 0; k < kCellPositions; ++k) {
            if (DirectChannelTable[row][k]) {
                StoreCell(Main, DirectPositionTable[row][k], Read(Main, static_cast<uint8_t>(k + 1)));
                if (scanFailed_) return false;
            }
            if (k + 1 == partition + 1) break;
        }
    }
    cellShown_[Main] = {};
    for (int i = kSummedPositions - 1; i >= 0; --i) {
        cellShown_[Main][i] = positions[i] != 0;
        if (positions[i]) {
            ShowReading(Main, i);
        } else {
            readings_[Main][i] = 0.0f;
            ClearReading(Main, i);
        }
    }
    return true;
}

bool MonitorLogic::ScanTwoChip(int row) {
    const bool relay = s_.State.LinkState.RelayMode;
    // The companion part selects the companion's row for ShowReading; any way out restores the main chip.
    struct RestoreMain {
        int& selection;
        ~RestoreMain() { selection = 0; }
    } restore{chipSelection_};

    // Reads the chip's cells from entry `first` down to 0 as the arrangement's table says.
    auto readCells = [&](DeviceIndex chip, int first) {
        const int base = chip == Companion ? kCompanionEntry : 0;
        for (int i = first; i >= 0; --i) {
            const int entry = base + i;
            if (relay ? !CellPositionTable[row][entry] : !DirectChannelTable[row][entry]) continue;
            StoreCell(chip, relay ? i : DirectPositionTable[row][entry], Read(chip, static_cast<uint8_t>(i + 1)));
            if (scanFailed_) return false;
        }
        return true;
    };
    auto showCells = [&](DeviceIndex chip) {
        const int base = chip == Companion ? kCompanionEntry : 0;
        for (int i = kCellPositions - 1; i >= 0; --i) {
            cellShown_[chip][i] = CellPositionTable[row][base + i] != 0;
            if (cellShown_[chip][i]) {
                ShowReading(chip, i);
            } else {
                readings_[chip][i] = 0.0f;
                ClearReading(chip, i);
            }
        }
    };

    chipSelection_ = 0;
    if (!ReadMainTemperatures()) return false;

    chipSelection_ = 1;
    ReadInternalTemp(Companion);
    if (scanFailed_) return false;
    ShowReading(Companion, kInternalPosition);
    if (!readCells(Companion, kCellPositions - 1)) return false;
    showCells(Companion);

    readings_[Main][6] = 0.0f;
    readings_[Main][5] = 0.0f;
    chipSelection_ = 0;
    if (!readCells(Main, 4)) return false;
    showCells(Main);
    return true;
}

bool MonitorLogic::StopScan(uint8_t byte0, uint8_t byte1, bool pause) {
    const uint8_t message[2] = {byte0, byte1};
    if (!s_.Board.WriteRegister(Controller, ctrl::ScanControl, 2, message))
        s_.Prompt.Tell(owner_, kWriteStopScanFailedText);
    return WaitScanDone(s_, owner_, pause, kReadScanDoneFailedText);
}

float MonitorLogic::Read(DeviceIndex chip, uint8_t channel) {
    measured_ = true;
    // scanFailed_ is sticky; a second flag tells whether this reading failed.
    const bool failedBefore = scanFailed_;
    bool failedNow = false;
    const float v =
        ReadChannelVoltage(s_, owner_, partitionByte_, failedBefore ? failedNow : scanFailed_, chip, channel);
    lastReadOk_ = failedBefore ? !failedNow : !scanFailed_;
    return v;
}

void MonitorLogic::StoreCell(int chip, int position, float volts) {
    readings_[chip][position] = volts;
    auto& taken = taken_.Cells[static_cast<size_t>(chip)][static_cast<size_t>(position)];
    if (lastReadOk_)
        taken = volts;
    else
        taken.reset();
}

void MonitorLogic::ReadExternalTemp(int chip) {
    const float v = Read(static_cast<DeviceIndex>(chip), chip::Channel_Thermistor);
    if (chip == Main && lastReadOk_) {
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

void MonitorLogic::ReadInternalTemp(int chip) {
    const float v = Read(static_cast<DeviceIndex>(chip), chip::Channel_InternalTemp);
    if (chip == Main && lastReadOk_) {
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
    auto check = [&](int chip, int count, int limit) {
        for (int i = 0; i < count && i < limit; ++i) {
            if (!cellShown_[chip][i]) continue;
            if (readings_[chip][i] > over) overVoltageSeen_ = true;
            if (readings_[chip][i] < under) underVoltageSeen_ = true;
        }
    };
    check(Main, kSummedPositions, partitionByte_ & 0x0F);
    if (s_.State.LinkState.CompanionPresent) check(Companion, kCellPositions, partitionByte_ >> 4);
    taken_.OverVoltage = overVoltageSeen_;
    taken_.UnderVoltage = underVoltageSeen_;
    view_.SetLampState(MonitorLamp::OverVoltage, overVoltageSeen_ ? kLampRed : kLampGreen);
    view_.SetLampState(MonitorLamp::UnderVoltage, underVoltageSeen_ ? kLampRed : kLampGreen);
}

MonitorLogic::PackReading MonitorLogic::ShowPackAndSum() {
    PackReading r;
    uint8_t bytes[2] = {0, 0};
    measured_ = true;
    // A failed read gives no reading: the pack voltage counts as not available.
    const bool packRead = s_.Board.ReadRegister(Controller, ctrl::PackVoltage, 2, bytes);
    if (packRead)
        r.pack = static_cast<float>((bytes[0] * 256 + bytes[1]) / 1000.0);
    else
        s_.Prompt.Tell(owner_, kReadPackVoltageFailedText);
    for (int i = 0; i < kSummedPositions; ++i) {
        r.sum += readings_[Main][i];
        if (s_.State.LinkState.CompanionPresent) r.sum += readings_[Companion][i];
    }
    if (r.pack == 0.0f) r.pack = r.sum;
    taken_.PackVoltage = packRead ? std::optional<float>(r.pack) : std::nullopt;
    taken_.CellSum = r.sum;
    view_.SetFieldText(MonitorField::PackVoltage, FormatReading(r.pack));
    view_.SetFieldText(MonitorField::CellSum, FormatReading(r.sum));
    return r;
}

void MonitorLogic::ShowReading(int column, int position) {
    view_.SetReadingText(column, position, FormatReading(readings_[chipSelection_][position]));
}

void MonitorLogic::ClearReading(int column, int position) {
    taken_.Cells[static_cast<size_t>(column)][static_cast<size_t>(position)].reset();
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
    const uint8_t code = chipSelection_ == 1 ? static_cast<uint8_t>(sel + 9) : sel;
    TakeRadios();
    const LinkState& ls = s_.State.LinkState;
    if (ls.TwoChipPack && chipSelection_ == 0 && sel == kMonitorItemExternalTemp) return;
    if (ls.CompanionPresent && chipSelection_ == 1 && sel == kMonitorItemInternalTemp) return;

    if (sel < kMonitorItemExternalTemp) {
        if (!StopScan(ctrl::ScanControl_SelectOne, code, false)) return;
        const auto& positions = CellPositionTable[ClampRow(s_.State.MainCellPartition - 4, kMonitorMaxRow)];
        if (!positions[sel]) return;  // that cell is not in use
        int count = 0;
        for (int i = 0; i <= sel; ++i) count += positions[i] ? 1 : 0;
        StoreCell(chipSelection_, sel, Read(Main, static_cast<uint8_t>(count)));
        ShowReading(chipSelection_, sel);
        cellShown_[chipSelection_][sel] = true;  // the field now shows a reading: the lamps judge it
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
        if (scanFailed_) return;
        ShowReading(chipSelection_, sel + 1);
        return;
    }
    if (!StopScan(ctrl::ScanControl_SelectAll, ctrl::ScanControl_AllChannelsCode, false)) return;
    Scan();
    ShowPackAndSum();
    UpdateVoltageLamps();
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
    UpdatePartitionByte(s_, partitionByte_);
    if (s_.State.LinkState.ChipPresent()) Scan();
}

void MonitorLogic::OnInternalTempUnit() {
    Operation op(*this);
    if (!op) return;
    TakeRadios();
    ReadInternalTemp(Main);
    ShowReading(Main, kInternalPosition);
    if (s_.State.LinkState.CompanionPresent) {
        ReadInternalTemp(Companion);
        ShowReading(Companion, kInternalPosition);
    }
}

void MonitorLogic::OnExternalTempUnit() {
    Operation op(*this);
    if (!op) return;
    TakeRadios();
    ReadExternalTemp(Main);
    ShowReading(Main, kExternalPosition);
}

}  // namespace kelvaro
