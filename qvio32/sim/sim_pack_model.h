#pragma once
// The virtual pack: series Li-ion cells with a capacity, an open-circuit
// voltage against state of charge, an internal resistance and a spread
// between cells, and one thermal mass for the pack. Standard C++ only: it
// knows no registers; the board turns its voltages and temperatures into
// what the chips present.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvio32::sim {

// A cell chemistry: its open-circuit voltage at rest at 0 %, 10 %, ... 100 %, where its knee
// ends past empty and full, and the open-circuit voltages past which it is being damaged.
struct Chemistry {
    std::array<double, 11> OcvVolts;
    double KneeLowVolts;
    double KneeHighVolts;
    double DamageLowVolts;
    double DamageHighVolts;
};
enum class CellChemistry { Nmc, Lfp };
const Chemistry& ChemistryOf(CellChemistry chemistry);

struct PackParameters {
    // The cells' chemistry; the start voltages are read on the NMC curve whatever it is
    // (the board's start values are an NMC pack's), so a pack starts at the same charge.
    CellChemistry Cells = CellChemistry::Nmc;
    double CapacityAh = 2.5;       // per cell, before the spread
    double ResistanceOhm = 0.050;  // per cell, before the spread
    double Spread = 0.02;          // relative spread of capacity (and 5x of resistance), drawn from Seed
    uint64_t Seed = 1;
    double AmbientC = 25.5;              // the thermistor's start value
    double DieAboveC = 0.5;              // the die sits this much above the pack
    double SelfDischargePerMonth = 0.0;  // share of capacity lost per 30 days
    double BleedOhm = 33.0;              // balance resistor across a cell
    double RelaxationOhm = 0.0;          // one RC per cell: its resistance (0: none)
    double RelaxationSeconds = 0.0;      // and its time constant
};

// A cell holds a little beyond its rated empty and full (this share of its
// capacity each way), where its voltage leaves the table's range steeply: the
// knee, down to kKneeLowVolts at the bottom and up to kKneeHighVolts at the top.
// There it opens (its vent and interrupt device): no current flows through it
// the way that drove it there.
inline constexpr double kKneeShare = 0.02;
inline constexpr double kKneeLowVolts = 2.0;
inline constexpr double kKneeHighVolts = 4.6;
// Past these open-circuit voltages a cell is being damaged (copper dissolves
// below, lithium plates and the electrolyte breaks down above).
inline constexpr double kDamageLowVolts = 2.5;
inline constexpr double kDamageHighVolts = 4.3;

// Open-circuit voltage of a typical Li-ion (graphite/NMC) cell at state of
// charge 0..1, with the knee beyond (-kKneeShare..1+kKneeShare); and back
// (within the table: 0..1).
double OpenCircuitVolts(double soc);
double SocFromOpenCircuit(double volts);
// The same for any chemistry.
double OpenCircuitVolts(double soc, const Chemistry& chemistry);
double SocFromOpenCircuit(double volts, const Chemistry& chemistry);

class VirtualPack {
public:
    // One cell per start voltage, taken as the open-circuit voltage at rest.
    VirtualPack(const std::vector<double>& startVolts, const PackParameters& parameters);

    // Runs `seconds` at `amps` (positive charges) through the cells whose
    // entry in `inString` is set; the cells whose entry in `bleeding` is set
    // also discharge through the bleed resistor. State of charge stays within
    // the knee's ends; the pack's temperature follows the string's losses.
    void Step(double seconds, double amps, const std::vector<bool>& inString, const std::vector<bool>& bleeding);

    size_t Cells() const { return soc_.size(); }
    double Soc(size_t cell) const { return soc_.at(cell); }
    double CapacityAh(size_t cell) const { return capacityAh_.at(cell); }
    double ResistanceOhm(size_t cell) const { return resistanceOhm_.at(cell); }
    // Voltage at the cell's terminals with `amps` flowing (I x R above the open-circuit voltage when
    // charging), plus what its RC holds.
    double TerminalVolts(size_t cell, double amps) const;
    // The RC's voltage (positive after charging); 0 without one.
    double RelaxationVolts(size_t cell) const { return rcVolts_.at(cell); }
    double OpenVolts(size_t cell) const { return OpenCircuitVolts(soc_.at(cell), chemistry_); }
    const Chemistry& CellsChemistry() const { return chemistry_; }
    // At the knee's end: the cell opens to a current that would drive it further.
    bool Empty(size_t cell) const { return soc_.at(cell) <= -kKneeShare; }
    bool Full(size_t cell) const { return soc_.at(cell) >= 1.0 + kKneeShare; }
    // Open-circuit voltage beyond the damage levels.
    bool BeingDamaged(size_t cell) const {
        return OpenVolts(cell) < chemistry_.DamageLowVolts || OpenVolts(cell) > chemistry_.DamageHighVolts;
    }
    // Puts the cell at the state of charge whose open-circuit voltage is `volts`.
    void SetOpenVolts(size_t cell, double volts);
    double PackC() const { return packC_; }
    double DieC() const { return packC_ + dieAboveC_; }
    void SetPackC(double celsius) { packC_ = celsius; }
    void SetDieC(double celsius) { dieAboveC_ = celsius - packC_; }
    // Seconds from now until the pack's temperature reaches `celsius` with
    // `amps` held through the string (the thermal step is exact for that);
    // infinity when it does not get there.
    double SecondsUntilPackC(double celsius, double amps, const std::vector<bool>& inString) const;

    // Thermal constants of the pack as a whole (see qvio32/sim/README.md).
    static constexpr double kHeatCapacityPerCellJPerK = 40.0;
    static constexpr double kThermalResistanceKPerW = 1.5;

private:
    // The string's I² x R losses and its heat capacity.
    double LossesW(double amps, const std::vector<bool>& inString) const;
    double HeatCapacityJPerK(const std::vector<bool>& inString) const;

    PackParameters parameters_;
    const Chemistry& chemistry_;
    std::vector<double> soc_;
    std::vector<double> capacityAh_;
    std::vector<double> resistanceOhm_;
    std::vector<double> rcVolts_;
    double packC_;
    double dieAboveC_;
};

}  // namespace qvio32::sim
