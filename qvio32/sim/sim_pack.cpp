/*
 * Models cell voltages and temperatures and turns them into the voltages that the chips' inputs
 * present. Integrate moves the stored cell voltages with the current, and CellReading adds a slow
 * sine drift and random noise to them without writing either back. With noise on, each reading
 * draws from one shared random state, so repeating a run needs the same seed and the same order of
 * readings.
 */
#include "qvio32/sim/sim_pack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvio32::sim {

namespace {

constexpr double kVoltsPerAmpSecond = 2e-5;
constexpr double kBalanceVoltsPerSecond = 1e-4;
constexpr double kChargeCeiling = 4.2;
constexpr double kDischargeFloor = 3.0;
constexpr double kDriftVolts = 0.003;
constexpr double kDriftPeriodMs = 240000.0;
constexpr double kCellNoiseVolts = 0.0015;
constexpr double kSensorNoiseVolts = 0.001;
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

}  // namespace

uint64_t NextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and below
// 1.
double Uniform01(uint64_t& state) {
    return static_cast<double>(NextRandom(state) >> 11) * 0x1.0p-53;
}

PackModel::PackModel(const SimConditions& conditions) : cells_(kStartCells) {
    // The index is not checked here, so cell numbers must already be 1 to 7.
    for (const auto& [cell, volts] : conditions.MainCellVolts) cells_[0][static_cast<size_t>(cell - 1)] = volts;
    noise_ = !conditions.Quiet;
    noiseState_ = conditions.Seed;
    // The phases come from a state of their own, so drawing them leaves the noise sequence at its
    // start.
    uint64_t phaseState = conditions.Seed ^ 0xD1B54A32D192ED03ull;
    for (auto& phase : driftPhase_) phase = Uniform01(phaseState) * 2 * std::numbers::pi;
}

double PackModel::Cell(int chip, int cell) const {
    return cells_.at(static_cast<size_t>(chip)).at(static_cast<size_t>(cell - 1));
}

void PackModel::SetCell(int chip, int cell, double volts) {
    cells_.at(static_cast<size_t>(chip)).at(static_cast<size_t>(cell - 1)) = volts;
}

void PackModel::StartLoadFail(int64_t nowMs) {
    loadFailUntilMs_ = nowMs + kLoadFailMs;
}

void PackModel::Integrate(double seconds, double amps, const std::array<uint8_t, 2>& balanceBits) {
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 7; ++i) {
            double& v = cells_[c][i];
            double dv = amps * kVoltsPerAmpSecond * seconds;
            // Cell 1 is bit 1, and bit 0 is not used. At 0.5 A over 10 s a cell gains 0.1 mV but
            // bleeding takes 1 mV, so it falls by 0.9 mV.
            if (balanceBits[c] & (1u << (i + 1))) dv -= kBalanceVoltsPerSecond * seconds;
            // Each limit acts only in the direction of travel: a cell set to 4.35 V is not pulled
            // down to 4.2 V by charging, yet discharge still lowers it.
            if (dv > 0 && v < kChargeCeiling) v = std::min(v + dv, kChargeCeiling);
            if (dv < 0 && v > kDischargeFloor) v = std::max(v + dv, kDischargeFloor);
        }
    }
}

double PackModel::Noise(double amplitude) {
    // No number is drawn while noise is off, so the sequence resumes where it stopped.
    if (!noise_) return 0.0;
    return (Uniform01(noiseState_) * 2.0 - 1.0) * amplitude;
}

double PackModel::CellReading(int chip, int cell, int64_t nowMs) {
    const size_t index = static_cast<size_t>(chip * 7 + cell - 1);
    double volts = Cell(chip, cell);
    if (noise_)
        volts += kDriftVolts *
                 std::sin(2 * std::numbers::pi * static_cast<double>(nowMs) / kDriftPeriodMs + driftPhase_[index]);
    return volts + Noise(kCellNoiseVolts);
}

double PackModel::ThermistorReading() {
    return ThermistorVolts(extTempC_) + Noise(kSensorNoiseVolts);
}

double PackModel::InternalReading() {
    return InternalSensorVolts(intTempC_) + Noise(kSensorNoiseVolts);
}

uint16_t PackModel::Millivolts(const std::array<int, 2>& cells) const {
    double volts = 0;
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < cells[c]; ++i) volts += cells_[c][static_cast<size_t>(i)];
    return static_cast<uint16_t>(std::clamp(std::lround(volts * 1000.0), 0L, 65535L));
}

double PackModel::ThermistorVolts(double celsius) {
    const double table = std::clamp(celsius - kThermistorShowOffset, -20.0, 85.0);
    const double position = (table + 20.0) / 5.0;
    // Stops at the last but one entry so that below + 1 exists at 85 degrees, where the fraction
    // becomes 1.
    const size_t below = std::min<size_t>(static_cast<size_t>(position), kThermistorKOhm.size() - 2);
    const double fraction = position - static_cast<double>(below);
    const double kohm = kThermistorKOhm[below] + (kThermistorKOhm[below + 1] - kThermistorKOhm[below]) * fraction;
    const double ohm = kohm * 1000.0;
    return kReference * ohm / (kThermistorPullUp + ohm);
}

double PackModel::CelsiusFromThermistorVolts(double volts) {
    // Inverts the divider, so volts must stay below kReference or the division breaks down.
    const double kohm = kThermistorPullUp * volts / (kReference - volts) / 1000.0;
    // Resistance falls as temperature rises, so this finds the first entry below kohm. Beyond
    // either end of the table the outermost segment is extended in a straight line.
    size_t i = 1;
    while (i < kThermistorKOhm.size() - 1 && !(kThermistorKOhm[i] < kohm)) ++i;
    const double span = kThermistorKOhm[i - 1] - kThermistorKOhm[i];
    return (5.0 * static_cast<double>(i) - 20.0) + kThermistorShowOffset - 5.0 * (kohm - kThermistorKOhm[i]) / span;
}

}  // namespace qvio32::sim
