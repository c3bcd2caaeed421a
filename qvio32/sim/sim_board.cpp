#include "qvio32/sim/sim_board.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qvio32::sim {

namespace {

// Bus addresses (8-bit form) of the four devices.
constexpr uint8_t kMainAddress = 0x50;
constexpr uint8_t kCompanionAddress = 0x52;
constexpr uint8_t kAdcAddress = 0x94;
constexpr uint8_t kControllerAddress = 0xAA;

// Chip registers and bits, as the chips' data sheets name them.
constexpr uint8_t kStatus0 = 0x00;
constexpr uint8_t kStatus1 = 0x01;
constexpr uint8_t kCellBalance = 0x02;
constexpr uint8_t kAnalogOut = 0x03;
constexpr uint8_t kFetControl = 0x04;
constexpr uint8_t kDischargeSet = 0x05;
constexpr uint8_t kChargeSet = 0x06;
constexpr uint8_t kFeatureSet = 0x07;
constexpr uint8_t kWriteEnable = 0x08;

constexpr uint8_t kTwoChipBit = 0x40;
constexpr uint8_t kSingleChipBit = 0x20;
constexpr uint8_t kWakeUpBit = 0x10;
constexpr uint8_t kExtOverTempBit = 0x20;
constexpr uint8_t kIntOverTempBit = 0x10;
constexpr uint8_t kLoadFailBit = 0x08;
constexpr uint8_t kShortBit = 0x04;
constexpr uint8_t kDischargeOcBit = 0x02;
constexpr uint8_t kChargeOcBit = 0x01;
constexpr uint8_t kDfet = 0x01;
constexpr uint8_t kCfet = 0x02;
constexpr uint8_t kDischargeOcNoAuto = 0x80;
constexpr uint8_t kShortNoAuto = 0x10;
constexpr uint8_t kChargeOcNoAuto = 0x80;
constexpr uint8_t kExtShutdownOff = 0x10;
constexpr uint8_t kIntShutdownOff = 0x08;
constexpr uint8_t kEnableFeatureSet = 0x80;
constexpr uint8_t kEnableProtectionSets = 0x60;
constexpr uint8_t kChannelMask = 0x0F;
constexpr int kCompanionRouteChannel = 6;
constexpr int kThermistorChannel = 8;
constexpr int kInternalChannel = 9;

constexpr uint8_t kAdcConfiguration = 0x84;

// Controller registers the model gives meaning to.
constexpr uint8_t kCtrlPackType = 0x00;
constexpr uint8_t kCtrlPartition = 0x02;
constexpr uint8_t kCtrlChargerConnect = 0x1C;
constexpr uint8_t kCtrlFirmware = 0x20;
constexpr uint8_t kCtrlScanControl = 0x21;
constexpr uint8_t kCtrlCalibration = 0x22;
constexpr uint8_t kCtrlOffset = 0x23;
constexpr uint8_t kCtrlScanStatus = 0x24;
constexpr uint8_t kCtrlDirections = 0x25;
constexpr uint8_t kCtrlSleep = 0x27;
constexpr uint8_t kCtrlPackVoltage = 0x28;
constexpr uint8_t kCompanionInUseBit = 0x80;

// Relay frame command fields.
constexpr uint8_t kKindMask = 0xC0;
constexpr uint8_t kKindControllerRead = 0x40;
constexpr uint8_t kKindChipWrite = 0x80;
constexpr uint8_t kKindControllerWrite = 0xC0;
constexpr uint8_t kAnalogBit = 0x20;
constexpr uint8_t kDeviceBit = 0x10;
constexpr uint8_t kChipRegMask = 0x0F;
constexpr uint8_t kCtrlRegMask = 0x3F;
constexpr uint8_t kMaxFrame = 20;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusChipNack = 0x01;
constexpr uint8_t kStatusBadFrame = 0xEE;

// Pack physics.
constexpr double kLoadAmps = 0.8;
constexpr double kChargeAmps = 0.5;
constexpr double kVoltsPerAmpSecond = 2e-5;
constexpr double kBalanceVoltsPerSecond = 1e-4;
constexpr double kChargeCeiling = 4.2;
constexpr double kDischargeFloor = 3.0;
constexpr double kDriftVolts = 0.003;
constexpr double kDriftPeriodMs = 240000.0;
constexpr double kCellNoiseVolts = 0.0015;
constexpr double kSensorNoiseVolts = 0.001;
constexpr double kAdcFullScale = 3.3;  // volts at code 8192
constexpr double kAdcCodesPerFullScale = 8192.0;
constexpr double kThermistorPullUp = 46400.0;
constexpr double kReference = 3.3;
constexpr int64_t kLoadFailMs = 10000;

constexpr std::array<std::array<double, 7>, 2> kStartCells = {{
    {3.712, 3.745, 3.698, 3.761, 3.726, 3.738, 3.705},
    {3.731, 3.719, 3.752, 3.708, 3.744, 3.727, 3.716},
}};

// Resistance of the board's thermistor in kilohms at -20 to 85 degrees C, 5 degree steps.
constexpr std::array<double, 22> kThermistorKOhm = {68.2, 53.6, 42.5, 33.9, 27.2, 22.0, 17.9, 14.7, 12.1, 10.0, 8.31,
                                                    6.95, 5.83, 4.92, 4.16, 3.54, 3.01, 2.59, 2.23, 1.92, 1.67, 1.45};
// The Monitor page adds this to the table temperature.
constexpr double kThermistorShowOffset = 4.0;

uint8_t ControllerWidth(uint8_t reg) {
    switch (reg) {
        case 0x03:
        case 0x10:
        case 0x14:
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x19:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x21:
        case 0x25:
        case 0x28:
            return 2;
        case kCtrlOffset:
            return 3;
        default:
            return 1;
    }
}

uint64_t NextRandom(uint64_t& state) {
    // splitmix64: tiny, and the same sequence on every platform.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Uniform01(uint64_t& state) {
    return static_cast<double>(NextRandom(state) >> 11) * 0x1.0p-53;
}

int16_t ClampInt16(double value) {
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

std::unique_ptr<Backend> MakeSimBackend(const std::string& options, std::string& error) {
    Arrangement arrangement{};
    SimConditions conditions;
    if (!ParseSimOptions(options, arrangement, conditions, error)) return nullptr;
    return std::make_unique<SimBoard>(arrangement, std::make_unique<SteadyClock>(), conditions);
}

SimBoard::SimBoard(Arrangement arrangement, const SimConditions& conditions)
    : SimBoard(arrangement, std::make_unique<ManualClock>(), conditions) {}

SimBoard::SimBoard(Arrangement arrangement, std::unique_ptr<Clock> clock, const SimConditions& conditions)
    : arrangement_(arrangement), clock_(std::move(clock)) {
    modelMs_ = clock_->NowMs();

    const bool twoChip = arrangement_ == Arrangement::RelayTwo || arrangement_ == Arrangement::DirectTwo ||
                         arrangement_ == Arrangement::DirectTwoSilent;
    const uint8_t packType = twoChip ? kTwoChipBit : kSingleChipBit;
    for (auto& regs : chip_) regs[kStatus0] = static_cast<uint8_t>(packType | (conditions.WakeUpPin ? kWakeUpBit : 0));
    chip_[0][kFetControl] = kDfet | kCfet;

    // The pack firmware's parameter defaults, as a freshly flashed pack shows them.
    auto set = [this](uint8_t reg, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), ctrl_[reg].begin());
    };
    uint8_t ctrl0 = packType;
    if (ChipAnswers(1)) ctrl0 |= kCompanionInUseBit;
    set(kCtrlPackType, {ctrl0});
    set(0x01, {10});
    set(kCtrlPartition, {conditions.CellPartition.value_or(twoChip ? 0x75 : 0x06)});
    set(0x03, {0x01, 0xA4});
    set(0x04, {10});
    set(0x05, {41});
    set(0x06, {10});
    set(0x09, {30});
    set(0x0A, {10});
    set(0x0B, {31});
    set(0x0C, {10});
    set(0x0F, {1});
    set(0x10, {0x00, 0x01});
    set(0x11, {10});
    set(0x12, {10});
    set(0x14, {0xFF, 0xF6});
    set(0x16, {0x00, 10});
    set(0x17, {0x00, 2});
    set(0x18, {0x00, 30});
    set(0x19, {0x01, 0x90});
    set(0x1A, {1});
    set(0x1B, {0});
    set(kCtrlChargerConnect, {static_cast<uint8_t>(conditions.ChargerConnected ? 1 : 0)});
    set(0x1D, {2});
    set(0x1E, {0x00, 40});
    set(0x1F, {0x00, 0x00});
    const uint16_t firmware = conditions.FirmwareVersion.value_or(0x0503);
    set(kCtrlFirmware, {static_cast<uint8_t>(firmware >> 8), static_cast<uint8_t>(firmware & 0xFF)});
    set(kCtrlScanStatus, {kScanDone});
    set(0x26, {5});

    cells_ = kStartCells;
    for (const auto& [cell, volts] : conditions.MainCellVolts) cells_[0][static_cast<size_t>(cell - 1)] = volts;
    noise_ = !conditions.Quiet;
    noiseState_ = conditions.Seed;
    uint64_t phaseState = conditions.Seed ^ 0xD1B54A32D192ED03ull;
    for (auto& phase : driftPhase_) phase = Uniform01(phaseState) * 2 * std::numbers::pi;
    for (const auto& event : conditions.Events)
        events_.push_back({event.What, modelMs_ + std::llround(event.AtSeconds * 1000.0), false});
    std::stable_sort(events_.begin(), events_.end(), [](auto& a, auto& b) { return a.AtMs < b.AtMs; });
    if (conditions.WakeAfterSeconds) wakeAfterMs_ = std::llround(*conditions.WakeAfterSeconds * 1000.0);
    SetRandomFailures(conditions.FailRate, conditions.Seed);
    scanNeverDone_ = conditions.ScanNeverDone;
    badRelayStatus_ = conditions.BadRelayStatus;
}

// ---- time and the pack model ----

int64_t SimBoard::NowMs() const {
    return clock_->NowMs() + skewMs_;
}

void SimBoard::AdvanceMs(int64_t ms) {
    if (ms > 0) skewMs_ += ms;
    Update();
}

void SimBoard::Update() {
    const int64_t now = NowMs();
    if (now <= modelMs_) return;
    for (auto& event : events_) {
        if (event.Fired || event.AtMs > now) continue;
        Integrate(event.AtMs);
        event.Fired = true;
        Fire(event.What);
    }
    if (asleep_ && wakeAtMs_ >= 0 && wakeAtMs_ <= now) {
        Integrate(wakeAtMs_);
        asleep_ = false;
    }
    Integrate(now);
    ApplyProtections();
}

void SimBoard::Integrate(int64_t toMs) {
    // Inputs only change at transfers and events, so one linear step with the
    // charge limits is exact between them.
    if (toMs <= modelMs_) return;
    const double seconds = static_cast<double>(toMs - modelMs_) / 1000.0;
    modelMs_ = toMs;
    const double amps = (Charging() ? kChargeAmps : 0.0) - (Discharging() ? kLoadAmps : 0.0);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 7; ++i) {
            double& v = cells_[static_cast<size_t>(c)][static_cast<size_t>(i)];
            double dv = amps * kVoltsPerAmpSecond * seconds;
            if (chip_[static_cast<size_t>(c)][kCellBalance] & (1u << (i + 1))) dv -= kBalanceVoltsPerSecond * seconds;
            if (dv > 0 && v < kChargeCeiling) v = std::min(v + dv, kChargeCeiling);
            if (dv < 0 && v > kDischargeFloor) v = std::max(v + dv, kDischargeFloor);
        }
    }
}

void SimBoard::Fire(Event event) {
    auto& main = chip_[0];
    switch (event) {
        case Event::ShortCircuit:
            main[kStatus1] |= kShortBit;
            if (!(main[kDischargeSet] & kShortNoAuto)) main[kFetControl] &= static_cast<uint8_t>(~kDfet);
            break;
        case Event::DischargeOverCurrent:
            main[kStatus1] |= kDischargeOcBit;
            if (!(main[kDischargeSet] & kDischargeOcNoAuto)) main[kFetControl] &= static_cast<uint8_t>(~kDfet);
            break;
        case Event::ChargeOverCurrent:
            main[kStatus1] |= kChargeOcBit;
            if (!(main[kChargeSet] & kChargeOcNoAuto)) main[kFetControl] &= static_cast<uint8_t>(~kCfet);
            break;
        case Event::ExtOverTemp:
            extTempC_ = 65.0;
            break;
        case Event::IntOverTemp:
            intTempC_ = 95.0;
            break;
        case Event::LoadFail:
            loadFailUntilMs_ = modelMs_ + kLoadFailMs;
            break;
        case Event::OverVoltage:
            cells_[0][0] = 4.35;
            break;
    }
    ApplyProtections();
}

void SimBoard::ApplyProtections() {
    auto& fets = chip_[0][kFetControl];
    const uint8_t features = chip_[0][kFeatureSet];
    if (ExtOverTemp() && !(features & kExtShutdownOff)) fets &= static_cast<uint8_t>(~(kDfet | kCfet));
    if (IntOverTemp() && !(features & kIntShutdownOff)) fets &= static_cast<uint8_t>(~(kDfet | kCfet));
    if (LoadFailActive()) fets &= static_cast<uint8_t>(~kDfet);
}

bool SimBoard::Discharging() const {
    return !asleep_ && (chip_[0][kFetControl] & kDfet);
}

bool SimBoard::Charging() const {
    return !asleep_ && (chip_[0][kFetControl] & kCfet) && ctrl_[kCtrlChargerConnect][0] != 0;
}

int SimBoard::CellsInUse(int chip) const {
    if (chip == 1 && !ChipAnswers(1)) return 0;
    const uint8_t partition = ctrl_[kCtrlPartition][0];
    return std::min(7, chip == 0 ? partition & 0x0F : partition >> 4);
}

double SimBoard::NoiseVolts(double amplitude) {
    if (!noise_) return 0.0;
    return (Uniform01(noiseState_) * 2.0 - 1.0) * amplitude;
}

double SimBoard::CellReading(int chip, int cell) {
    const size_t index = static_cast<size_t>(chip * 7 + cell - 1);
    double volts = cells_[static_cast<size_t>(chip)][static_cast<size_t>(cell - 1)];
    if (noise_)
        volts += kDriftVolts *
                 std::sin(2 * std::numbers::pi * static_cast<double>(modelMs_) / kDriftPeriodMs + driftPhase_[index]);
    return volts + NoiseVolts(kCellNoiseVolts);
}

double SimBoard::AnalogOutVolts(int chip) {
    const int channel = chip_[static_cast<size_t>(chip)][kAnalogOut] & kChannelMask;
    const bool companionWired = arrangement_ == Arrangement::RelayTwo || arrangement_ == Arrangement::DirectTwo ||
                                arrangement_ == Arrangement::DirectTwoSilent;
    if (chip == 0 && channel == kCompanionRouteChannel && companionWired)
        return ChipAnswers(1) ? AnalogOutVolts(1) : 0.0;
    // Cell inputs are presented halved; the temperature inputs as they are.
    if (channel >= 1 && channel <= 7) return CellReading(chip, channel) / 2.0;
    if (channel == kThermistorChannel) return ThermistorVolts(extTempC_) + NoiseVolts(kSensorNoiseVolts);
    if (channel == kInternalChannel) return InternalSensorVolts(intTempC_) + NoiseVolts(kSensorNoiseVolts);
    return 0.0;
}

int16_t SimBoard::RelayedMillivolts(int chip, int channel) {
    if (channel >= 1 && channel <= 7) {
        if (channel > CellsInUse(chip)) return 0;
        const int16_t offset = calibrationMode_ ? 0 : offsets_[static_cast<size_t>(chip * 7 + channel - 1)];
        return ClampInt16(CellReading(chip, channel) * 1000.0 + offset);
    }
    if (channel == kThermistorChannel)
        return ClampInt16((ThermistorVolts(extTempC_) + NoiseVolts(kSensorNoiseVolts)) * 1000.0);
    if (channel == kInternalChannel)
        return ClampInt16((InternalSensorVolts(intTempC_) + NoiseVolts(kSensorNoiseVolts)) * 1000.0);
    return 0;
}

uint16_t SimBoard::PackMillivolts() const {
    double volts = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < CellsInUse(c); ++i) volts += cells_[static_cast<size_t>(c)][static_cast<size_t>(i)];
    return static_cast<uint16_t>(std::clamp(std::lround(volts * 1000.0), 0L, 65535L));
}

double SimBoard::ThermistorVolts(double celsius) {
    const double table = std::clamp(celsius - kThermistorShowOffset, -20.0, 85.0);
    const double position = (table + 20.0) / 5.0;
    const size_t below = std::min<size_t>(static_cast<size_t>(position), kThermistorKOhm.size() - 2);
    const double fraction = position - static_cast<double>(below);
    const double kohm = kThermistorKOhm[below] + (kThermistorKOhm[below + 1] - kThermistorKOhm[below]) * fraction;
    const double ohm = kohm * 1000.0;
    return kReference * ohm / (kThermistorPullUp + ohm);
}

double SimBoard::CelsiusFromThermistorVolts(double volts) {
    const double kohm = kThermistorPullUp * volts / (kReference - volts) / 1000.0;
    size_t i = 1;
    while (i < kThermistorKOhm.size() - 1 && !(kThermistorKOhm[i] < kohm)) ++i;
    const double span = kThermistorKOhm[i - 1] - kThermistorKOhm[i];
    return (5.0 * static_cast<double>(i) - 20.0) + kThermistorShowOffset - 5.0 * (kohm - kThermistorKOhm[i]) / span;
}

// ---- hooks ----

void SimBoard::SetCellVoltage(int chip, int cell, double volts) {
    Update();
    cells_.at(static_cast<size_t>(chip)).at(static_cast<size_t>(cell - 1)) = volts;
}

double SimBoard::CellVoltage(int chip, int cell) const {
    return cells_.at(static_cast<size_t>(chip)).at(static_cast<size_t>(cell - 1));
}

void SimBoard::SetExternalTemperature(double celsius) {
    Update();
    extTempC_ = celsius;
    ApplyProtections();
}

void SimBoard::SetInternalTemperature(double celsius) {
    Update();
    intTempC_ = celsius;
    ApplyProtections();
}

void SimBoard::SetWakeUpPin(bool active) {
    for (auto& regs : chip_) {
        if (active)
            regs[kStatus0] |= kWakeUpBit;
        else
            regs[kStatus0] &= static_cast<uint8_t>(~kWakeUpBit);
    }
}

void SimBoard::Trigger(Event event) {
    Update();
    Fire(event);
}

uint8_t SimBoard::ChipRegister(int chip, uint8_t reg) const {
    return ChipRead(chip, reg);
}

void SimBoard::SetChipRegister(int chip, uint8_t reg, uint8_t value) {
    chip_.at(static_cast<size_t>(chip)).at(reg) = value;
}

std::vector<uint8_t> SimBoard::ControllerRegister(uint8_t reg) const {
    if (reg >= kControllerRegisterCount) return {};
    uint8_t bytes[3] = {};
    ControllerPeek(reg, bytes);
    return std::vector<uint8_t>(bytes, bytes + ControllerWidth(reg));
}

void SimBoard::SetControllerRegister(uint8_t reg, const std::vector<uint8_t>& bytes) {
    auto& stored = ctrl_.at(reg);
    std::copy_n(bytes.begin(), std::min(bytes.size(), stored.size()), stored.begin());
}

void SimBoard::FailNthTransfer(uint64_t n) {
    if (n > 0) failAt_.push_back(transfers_ + n);
}

void SimBoard::SetRandomFailures(double rate, uint64_t seed) {
    failRate_ = rate;
    failState_ = seed ^ 0x5851F42D4C957F2Dull;
}

// ---- devices ----

bool SimBoard::ChipAnswers(int chip) const {
    switch (arrangement_) {
        case Arrangement::RelaySingle:
        case Arrangement::DirectSingle:
        case Arrangement::DirectTwoSilent:
            return chip == 0;
        case Arrangement::RelayTwo:
        case Arrangement::DirectTwo:
            return true;
        case Arrangement::Silent:
            return false;
    }
    return false;
}

uint8_t SimBoard::ChipRead(int chip, uint8_t reg) const {
    const auto& regs = chip_.at(static_cast<size_t>(chip));
    if (reg >= kChipRegisterCount) return 0;
    if (reg != kStatus1) return regs[reg];
    uint8_t status = regs[kStatus1];
    if (IntOverTemp()) status |= kIntOverTempBit;
    if (chip == 0) {
        if (ExtOverTemp()) status |= kExtOverTempBit;
        if (LoadFailActive()) status |= kLoadFailBit;
    }
    return status;
}

bool SimBoard::ChipWrite(int chip, uint8_t reg, uint8_t value) {
    if (reg >= kChipRegisterCount) return false;
    auto& regs = chip_[static_cast<size_t>(chip)];
    switch (reg) {
        case kStatus0:
        case kStatus1:
            return true;  // read-only, acknowledged and ignored
        case kDischargeSet:
        case kChargeSet:
            // Outside the write-enable bracket the chip acknowledges and ignores the byte.
            if ((regs[kWriteEnable] & kEnableProtectionSets) == kEnableProtectionSets) regs[reg] = value;
            return true;
        case kFeatureSet:
            if (regs[kWriteEnable] & kEnableFeatureSet) regs[reg] = value;
            return true;
        case kFetControl:
            if (chip == 0) {
                // Switching a FET back on is how the host recovers from a latched fault.
                const uint8_t turnedOn = static_cast<uint8_t>(value & ~regs[kFetControl]);
                if (turnedOn & kDfet) regs[kStatus1] &= static_cast<uint8_t>(~(kShortBit | kDischargeOcBit));
                if (turnedOn & kCfet) regs[kStatus1] &= static_cast<uint8_t>(~kChargeOcBit);
                regs[reg] = value;
                ApplyProtections();
                return true;
            }
            regs[reg] = value;
            return true;
        default:
            regs[reg] = value;
            return true;
    }
}

void SimBoard::ControllerPeek(uint8_t reg, uint8_t* out3) const {
    std::copy(ctrl_[reg].begin(), ctrl_[reg].end(), out3);
    if (reg == kCtrlDirections) {
        out3[0] = Discharging() ? 1 : 0;
        out3[1] = Charging() ? 1 : 0;
    } else if (reg == kCtrlPackVoltage) {
        const uint16_t mv = PackMillivolts();
        out3[0] = static_cast<uint8_t>(mv >> 8);
        out3[1] = static_cast<uint8_t>(mv & 0xFF);
    } else if (reg == kCtrlScanStatus) {
        out3[0] = (scanNeverDone_ || busyPolls_ > 0) ? kScanBusy : kScanDone;
    }
}

void SimBoard::ControllerRead(uint8_t reg, uint8_t length, uint8_t* out) {
    uint8_t bytes[3] = {};
    ControllerPeek(reg, bytes);
    if (reg == kCtrlScanStatus && busyPolls_ > 0) --busyPolls_;
    for (uint8_t i = 0; i < length; ++i) out[i] = i < 3 ? bytes[i] : 0;
}

bool SimBoard::ControllerWrite(uint8_t reg, uint8_t length, const uint8_t* data) {
    if (reg >= kControllerRegisterCount) return false;
    switch (reg) {
        case kCtrlPackType:
        case kCtrlFirmware:
        case kCtrlScanStatus:
        case kCtrlDirections:
        case kCtrlPackVoltage:
            return true;  // read-only
        case kCtrlScanControl:
            calibrationMode_ = false;
            busyPolls_ = kScanBusyPolls;
            break;
        case kCtrlCalibration:
            calibrationMode_ = true;
            busyPolls_ = kScanBusyPolls;
            break;
        case kCtrlOffset:
            if (length >= 3 && data[0] < kOffsetSlots)
                offsets_[data[0]] = static_cast<int16_t>(static_cast<uint16_t>(data[1] << 8 | data[2]));
            break;
        case kCtrlSleep:
            if (length >= 1 && data[0] == 0x00) sleepPending_ = true;
            break;
        default:
            break;
    }
    std::copy_n(data, std::min<size_t>(length, 3), ctrl_[reg].begin());
    return true;
}

void SimBoard::SetAnswer(uint8_t length, const uint8_t* bytes) {
    answer_ = Answer::Data;
    answerLength_ = length;
    std::copy_n(bytes, length, answerBytes_.begin());
}

void SimBoard::HandleFrame(uint8_t count, const uint8_t* frame) {
    answer_ = Answer::Nack;
    if (count < 2) return;
    const uint8_t command = frame[0];
    const uint8_t length = frame[1];
    const uint8_t kind = command & kKindMask;
    const bool relay = arrangement_ == Arrangement::RelaySingle || arrangement_ == Arrangement::RelayTwo;

    if (kind == kKindChipWrite || kind == kKindControllerWrite) {
        if (count != length + 2) return SetStatusAnswer(kStatusBadFrame);
        const uint8_t* data = frame + 2;
        if (kind == kKindControllerWrite) {
            const bool ok = ControllerWrite(command & kCtrlRegMask, length, data);
            return SetStatusAnswer(ok ? kStatusOk : kStatusBadFrame);
        }
        if (command & kAnalogBit) return SetStatusAnswer(kStatusBadFrame);
        // In the direct arrangements the chips are wired to the host, not behind the controller.
        if (!relay) return SetStatusAnswer(kStatusChipNack);
        if (badRelayStatus_) return SetStatusAnswer(kBadRelayStatus);
        const int chip = (command & kDeviceBit) ? 1 : 0;
        const uint8_t reg = command & kChipRegMask;
        if (!ChipAnswers(chip) || reg + length > kChipRegisterCount) return SetStatusAnswer(kStatusChipNack);
        for (uint8_t i = 0; i < length; ++i) ChipWrite(chip, static_cast<uint8_t>(reg + i), data[i]);
        return SetStatusAnswer(kStatusOk);
    }

    // Read frames are the command and the length only; anything else is not understood.
    if (count != 2 || length == 0 || length > kMaxFrame) return;
    uint8_t bytes[kMaxFrame] = {};
    if (kind == kKindControllerRead) {
        ControllerRead(command & kCtrlRegMask, length, bytes);
        return SetAnswer(length, bytes);
    }
    if (!relay) return;
    const int chip = (command & kDeviceBit) ? 1 : 0;
    if (!ChipAnswers(chip)) return;
    if (command & kAnalogBit) {
        if (length != 2) return;
        const auto mv = static_cast<uint16_t>(RelayedMillivolts(chip, command & kChipRegMask));
        bytes[0] = static_cast<uint8_t>(mv >> 8);
        bytes[1] = static_cast<uint8_t>(mv & 0xFF);
        return SetAnswer(2, bytes);
    }
    const uint8_t reg = command & kChipRegMask;
    if (reg + length > kChipRegisterCount) return;
    for (uint8_t i = 0; i < length; ++i) bytes[i] = ChipRead(chip, static_cast<uint8_t>(reg + i));
    SetAnswer(length, bytes);
}

// ---- the six adapter operations ----

bool SimBoard::Gate(uint8_t address) {
    Update();
    ++transfers_;
    bool fail = false;
    const auto due = std::find(failAt_.begin(), failAt_.end(), transfers_);
    if (due != failAt_.end()) {
        failAt_.erase(due);
        fail = true;
    }
    if (failRate_ > 0.0 && Uniform01(failState_) < failRate_) fail = true;
    if (failDevice_[address]) fail = true;
    if (asleep_) fail = true;
    return !fail;
}

int SimBoard::OpenIODriver() {
    return 1;
}

int SimBoard::FetchDeviceID(int, unsigned char* id16) {
    static constexpr char kId[16] = "KELVARO-SIM";
    if (id16) std::memcpy(id16, kId, sizeof kId);
    return 1;
}

int SimBoard::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    if (!Gate(address)) return 0;
    const bool direct = arrangement_ == Arrangement::DirectSingle || arrangement_ == Arrangement::DirectTwo ||
                        arrangement_ == Arrangement::DirectTwoSilent;
    if ((address == kMainAddress || address == kCompanionAddress) && direct) {
        const int chip = address == kCompanionAddress ? 1 : 0;
        if (!ChipAnswers(chip) || reg + count > kChipRegisterCount) return 0;
        for (uint8_t i = 0; i < count; ++i) ChipWrite(chip, static_cast<uint8_t>(reg + i), data[i]);
        return 1;
    }
    // Addressed controller writes belong to the direct wiring; behind the relay
    // the controller listens for frames only.
    if (address == kControllerAddress && direct) {
        if (reg >= kControllerRegisterCount || !ControllerWrite(static_cast<uint8_t>(reg), count, data)) return 0;
        if (sleepPending_) {
            sleepPending_ = false;
            asleep_ = true;
            wakeAtMs_ = wakeAfterMs_ >= 0 ? modelMs_ + wakeAfterMs_ : -1;
        }
        return 1;
    }
    return 0;
}

int SimBoard::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    if (!Gate(address)) return 0;
    const bool direct = arrangement_ == Arrangement::DirectSingle || arrangement_ == Arrangement::DirectTwo ||
                        arrangement_ == Arrangement::DirectTwoSilent;
    if ((address == kMainAddress || address == kCompanionAddress) && direct) {
        const int chip = address == kCompanionAddress ? 1 : 0;
        if (!ChipAnswers(chip) || reg + count > kChipRegisterCount) return 0;
        for (uint8_t i = 0; i < count; ++i) dest[i] = ChipRead(chip, static_cast<uint8_t>(reg + i));
        return 1;
    }
    // The controller answers only relay frames, never an addressed read.
    return 0;
}

int SimBoard::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    if (!Gate(address)) {
        if (address == kControllerAddress) answer_ = Answer::None;  // the frame was lost
        return 0;
    }
    if (arrangement_ == Arrangement::Silent) return 0;
    if (address == kAdcAddress) {
        if (count >= 1) adcConfigured_ = data[0] == kAdcConfiguration;
        return 1;
    }
    if (address == kControllerAddress) {
        HandleFrame(count, data);
        return 1;
    }
    return 0;
}

int SimBoard::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    if (address == kControllerAddress) {
        // The answer is handed out once, whether or not this transfer gets through.
        const Answer answer = answer_;
        answer_ = Answer::None;
        const bool passed = Gate(address);
        if (sleepPending_) {
            sleepPending_ = false;
            asleep_ = true;
            wakeAtMs_ = wakeAfterMs_ >= 0 ? modelMs_ + wakeAfterMs_ : -1;
        }
        if (!passed || arrangement_ == Arrangement::Silent || answer != Answer::Data) return 0;
        for (uint8_t i = 0; i < count; ++i) dest[i] = i < answerLength_ ? answerBytes_[i] : 0xFF;
        return 1;
    }
    if (!Gate(address)) return 0;
    if (address == kAdcAddress && arrangement_ != Arrangement::Silent) {
        uint8_t conversion[3] = {0, 0, 0};
        if (adcConfigured_) {
            const auto code =
                static_cast<uint16_t>(ClampInt16(AnalogOutVolts(0) * kAdcCodesPerFullScale / kAdcFullScale));
            conversion[0] = static_cast<uint8_t>(code >> 8);
            conversion[1] = static_cast<uint8_t>(code & 0xFF);
            conversion[2] = kAdcConfiguration;
        }
        for (uint8_t i = 0; i < count; ++i) dest[i] = i < 3 ? conversion[i] : 0xFF;
        return 1;
    }
    return 0;
}

}  // namespace qvio32::sim
