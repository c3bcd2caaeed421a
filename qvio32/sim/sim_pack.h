#pragma once
// The pack behind the chips: fourteen cells, the thermistor and the die
// sensor, with the currents the FETs let through. Pure physics: it knows no
// registers and no bus.
#include <array>
#include <cstdint>

#include "qvio32/sim/sim_options.h"

namespace qvio32::sim {

class PackModel {
public:
    explicit PackModel(const SimConditions& conditions);

    // chip 0 = main, 1 = companion; cell 1 to 7. Volts without noise or drift.
    double Cell(int chip, int cell) const;
    void SetCell(int chip, int cell, double volts);
    double ExternalC() const { return extTempC_; }
    double InternalC() const { return intTempC_; }
    void SetExternalC(double celsius) { extTempC_ = celsius; }
    void SetInternalC(double celsius) { intTempC_ = celsius; }
    bool ExtOverTemp() const { return extTempC_ >= kExtOverTempC; }
    bool IntOverTemp() const { return intTempC_ >= kIntOverTempC; }
    // The chips' over-temperature levels: the thermistor's and the die's.
    static constexpr double kExtOverTempC = 60.0;
    static constexpr double kIntOverTempC = 90.0;
    bool LoadFailActive(int64_t nowMs) const { return loadFailUntilMs_ > nowMs; }
    void StartLoadFail(int64_t nowMs);
    void SetNoise(bool on) { noise_ = on; }

    // Moves the cells over `seconds` at `amps` (positive charges); a cell whose
    // bit n (n = 1..7) is set in balanceBits[chip] is also bled.
    void Integrate(double seconds, double amps, const std::array<uint8_t, 2>& balanceBits);

    // What the chips' inputs present at model time `nowMs`, with noise and drift.
    double CellReading(int chip, int cell, int64_t nowMs);
    double ThermistorReading();
    double InternalReading();
    // Sum of the first `cells[chip]` cells of each chip, in mV.
    uint16_t Millivolts(const std::array<int, 2>& cells) const;

    // The thermistor voltage whose conversion on the Monitor page (with its
    // +4 degrees) shows the given temperature, and back.
    static double ThermistorVolts(double celsius);
    static double CelsiusFromThermistorVolts(double volts);
    static double InternalSensorVolts(double celsius) { return 1.1 + (85.0 - celsius) * 0.0035; }

    static constexpr double kLoadAmps = 0.8;
    static constexpr double kChargeAmps = 0.5;

private:
    double Noise(double amplitude);

    std::array<std::array<double, 7>, 2> cells_{};
    std::array<double, 14> driftPhase_{};
    double extTempC_ = 25.5;
    double intTempC_ = 26.0;
    int64_t loadFailUntilMs_ = -1;
    bool noise_ = true;
    uint64_t noiseState_ = 1;
};

// splitmix64: tiny, and the same sequence on every platform.
uint64_t NextRandom(uint64_t& state);
double Uniform01(uint64_t& state);

}  // namespace qvio32::sim
