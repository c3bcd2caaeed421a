#include "qvio32/sim/sim_pack_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qvio32/sim/sim_pack.h"

namespace qvio32::sim {

namespace {

// Open-circuit voltage of a graphite/NMC cell at rest at 0 %, 10 %, ... 100 %
// state of charge: the shape of the usual published curves for 18650 cells
// (steep below 10 %, a slow plateau in the middle, 4.20 V full).
constexpr Chemistry kNmc{{3.00, 3.45, 3.55, 3.62, 3.68, 3.73, 3.79, 3.86, 3.94, 4.05, 4.20},
                         kKneeLowVolts,
                         kKneeHighVolts,
                         kDamageLowVolts,
                         kDamageHighVolts};
// LiFePO4/graphite at rest: 2.50 V empty, the long flat plateau about 3.3 V, 3.45 V full (the shape of
// published curves of LFP 18650 and 26650 cells); its knee to 1.5 V and 4.0 V, damage below 2.0 V (its
// data sheets' discharge floor) and above 3.8 V (past its 3.65 V charge limit).
constexpr Chemistry kLfp{{2.50, 3.15, 3.22, 3.26, 3.28, 3.29, 3.30, 3.31, 3.33, 3.35, 3.45}, 1.5, 4.0, 2.0, 3.8};
constexpr double kSecondsPerMonth = 30.0 * 86400.0;
constexpr double kSecondsPerHour = 3600.0;

}  // namespace

const Chemistry& ChemistryOf(CellChemistry chemistry) {
    return chemistry == CellChemistry::Lfp ? kLfp : kNmc;
}

double OpenCircuitVolts(double soc) {
    return OpenCircuitVolts(soc, kNmc);
}

double SocFromOpenCircuit(double volts) {
    return SocFromOpenCircuit(volts, kNmc);
}

double OpenCircuitVolts(double soc, const Chemistry& chemistry) {
    const auto& table = chemistry.OcvVolts;
    const double lowVolts = chemistry.KneeLowVolts, highVolts = chemistry.KneeHighVolts;
    // The knee: straight to its end voltage over the reserve share.
    if (soc < 0) return table.front() + (table.front() - lowVolts) * std::max(soc, -kKneeShare) / kKneeShare;
    if (soc > 1)
        return table.back() + (highVolts - table.back()) * (std::min(soc, 1.0 + kKneeShare) - 1.0) / kKneeShare;
    const double position = std::clamp(soc, 0.0, 1.0) * 10.0;
    const size_t below = std::min<size_t>(static_cast<size_t>(position), table.size() - 2);
    const double fraction = position - static_cast<double>(below);
    return table[below] + (table[below + 1] - table[below]) * fraction;
}

double SocFromOpenCircuit(double volts, const Chemistry& chemistry) {
    const auto& table = chemistry.OcvVolts;
    if (!(volts > table.front())) return 0.0;
    if (volts >= table.back()) return 1.0;
    size_t i = 1;
    while (table[i] < volts) ++i;
    const double fraction = (volts - table[i - 1]) / (table[i] - table[i - 1]);
    return (static_cast<double>(i - 1) + fraction) / 10.0;
}

VirtualPack::VirtualPack(const std::vector<double>& startVolts, const PackParameters& parameters)
    : parameters_(parameters),
      chemistry_(ChemistryOf(parameters.Cells)),
      packC_(parameters.AmbientC),
      dieAboveC_(parameters.DieAboveC) {
    uint64_t state = parameters.Seed ^ 0x2545F4914F6CDD1Dull;
    for (const double volts : startVolts) {
        soc_.push_back(SocFromOpenCircuit(volts));
        const double capacitySpread = (Uniform01(state) * 2.0 - 1.0) * parameters.Spread;
        const double resistanceSpread = (Uniform01(state) * 2.0 - 1.0) * parameters.Spread * 5.0;
        capacityAh_.push_back(parameters.CapacityAh * (1.0 + capacitySpread));
        resistanceOhm_.push_back(std::max(0.0, parameters.ResistanceOhm * (1.0 + resistanceSpread)));
        rcVolts_.push_back(0.0);
    }
}

double VirtualPack::TerminalVolts(size_t cell, double amps) const {
    return OpenVolts(cell) + amps * resistanceOhm_.at(cell) + rcVolts_.at(cell);
}

void VirtualPack::SetOpenVolts(size_t cell, double volts) {
    soc_.at(cell) = SocFromOpenCircuit(volts, chemistry_);
}

double VirtualPack::LossesW(double amps, const std::vector<bool>& inString) const {
    double losses = 0.0;
    for (size_t i = 0; i < soc_.size() && i < inString.size(); ++i)
        if (inString[i]) {
            losses += amps * amps * resistanceOhm_[i];
            // The RC's resistor heats the cell too, by what it holds.
            if (parameters_.RelaxationOhm > 0) losses += rcVolts_[i] * rcVolts_[i] / parameters_.RelaxationOhm;
        }
    return losses;
}

double VirtualPack::HeatCapacityJPerK(const std::vector<bool>& inString) const {
    const auto cells = static_cast<size_t>(std::count(inString.begin(), inString.end(), true));
    return kHeatCapacityPerCellJPerK * static_cast<double>(std::max<size_t>(cells, 1));
}

double VirtualPack::SecondsUntilPackC(double celsius, double amps, const std::vector<bool>& inString) const {
    if (packC_ >= celsius) return 0.0;
    const double settled = parameters_.AmbientC + LossesW(amps, inString) * kThermalResistanceKPerW;
    if (settled <= celsius) return std::numeric_limits<double>::infinity();
    const double tau = HeatCapacityJPerK(inString) * kThermalResistanceKPerW;
    // T(t) = settled + (T0 - settled) e^(-t/tau), solved for T(t) = celsius.
    return -tau * std::log((celsius - settled) / (packC_ - settled));
}

void VirtualPack::Step(double seconds, double amps, const std::vector<bool>& inString,
                       const std::vector<bool>& bleeding) {
    if (!(seconds > 0)) return;
    for (size_t i = 0; i < soc_.size(); ++i) {
        const bool inPack = i < inString.size() && inString[i];
        double cellAmps = inPack ? amps : 0.0;
        if (i < bleeding.size() && bleeding[i] && parameters_.BleedOhm > 0)
            cellAmps -= TerminalVolts(i, inPack ? amps : 0.0) / parameters_.BleedOhm;
        double delta = cellAmps * seconds / kSecondsPerHour / capacityAh_[i];
        delta -= parameters_.SelfDischargePerMonth * seconds / kSecondsPerMonth;
        soc_[i] = std::clamp(soc_[i] + delta, -kKneeShare, 1.0 + kKneeShare);
        // The RC is exact for a constant current over the step: it settles towards I x R1.
        if (parameters_.RelaxationOhm > 0 && parameters_.RelaxationSeconds > 0) {
            const double settledVolts = cellAmps * parameters_.RelaxationOhm;
            rcVolts_[i] =
                settledVolts + (rcVolts_[i] - settledVolts) * std::exp(-seconds / parameters_.RelaxationSeconds);
        }
    }
    // One lumped mass: exact for constant losses over the step, so any step length stays stable.
    const double tau = HeatCapacityJPerK(inString) * kThermalResistanceKPerW;
    const double settled = parameters_.AmbientC + LossesW(amps, inString) * kThermalResistanceKPerW;
    packC_ = settled + (packC_ - settled) * std::exp(-seconds / tau);
}

}  // namespace qvio32::sim
