#pragma once
// Runs the virtual pack behind the board: the profile's current through the
// FETs the main chip holds on, the cells and the pack's temperature, the main
// chip's current trips from DISCHARGESET and CHARGESET, and the firmware
// controller's over- and under-voltage trips and cell balancing from its
// parameters. It writes what the cells and sensors present into PackModel, so
// the chips, the converter and the relay read them as before.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvio32/sim/sim_chip.h"
#include "qvio32/sim/sim_controller.h"
#include "qvio32/sim/sim_options.h"
#include "qvio32/sim/sim_pack.h"
#include "qvio32/sim/sim_pack_model.h"
#include "qvio32/sim/sim_profile.h"
#include "qvio32/sim/sim_truth_log.h"

namespace qvio32::sim {

// The main chip senses the current across this resistance: its 0.10 V
// over-current threshold is 10 A.
inline constexpr double kSenseOhm = 0.010;

struct CurrentTrip {
    double Amps;
    double DelaySeconds;
    bool NoAutoControl;
};
// What DISCHARGESET (05H) and CHARGESET (06H) select.
CurrentTrip DischargeOverCurrentTrip(uint8_t dischargeSet, uint8_t chargeSet);
CurrentTrip ShortCircuitTrip(uint8_t dischargeSet, uint8_t chargeSet);
CurrentTrip ChargeOverCurrentTrip(uint8_t chargeSet);

class PackRunner {
public:
    PackRunner(const SimConditions& conditions, PackModel& pack, ChipModel& main, ChipModel& companion,
               ControllerModel& controller);

    // Runs board time fromMs..toMs.
    void Advance(int64_t fromMs, int64_t toMs);
    double Amps() const { return amps_; }
    const VirtualPack& Cells() const { return cells_; }
    bool ControllerBalancing(int chip, int cell) const {
        return controllerBleed_.at(static_cast<size_t>(chip * 7 + cell - 1));
    }

    // Scripted conditions and test hooks: the cell's open-circuit voltage
    // (beyond the curve the rest is kept as an offset), the temperatures.
    void SetCellVolts(int chip, int cell, double volts);
    void SetPackC(double celsius);
    void SetDieC(double celsius);

    // The balance bits the firmware set in the chip's 02H (0 main, 1 companion).
    uint8_t FirmwareBalanceBits(int chip) const { return firmwareBits_.at(static_cast<size_t>(chip)); }
    // A cell was driven past its damage levels (latched; said once on standard error).
    bool Damaged() const { return damaged_; }
    // The truth log (nullptr: none).
    void WriteTruthTo(std::unique_ptr<TruthLog> log) { truth_ = std::move(log); }
    bool FinishTruth(std::string& error) { return truth_ ? truth_->Finish(error) : true; }
    // Something outside the model's own run acted at board time `seconds`
    // (the host, a scripted fault): a trip row when `trip`, and one row per FET
    // it switched, with `cause`.
    void Observe(double seconds, const char* cause, bool trip = false);

private:
    struct Timer {
        double Since = -1.0;  // board seconds since the condition holds; -1 while it does not
    };

    double Demand(double t);
    double Gate(double demand) const;
    double CellVolts(size_t index, double amps) const;
    void InString(std::vector<bool>& mask) const;
    void ArmTrips(double t, double amps);
    void ChipTrips(double from, double to, double amps);
    void ControllerScan(double t);
    void Balance(double t, double high, double low);
    void Publish();
    TruthState Truth(double t);
    void Trip(double t, const char* cause);
    void NoteFets(double t, const char* cause);
    void NoteDamage(double t);
    void SetBalanceBits(double t);

    CurrentProfile profile_;
    PackModel& pack_;
    ChipModel& main_;
    ChipModel& companion_;
    ControllerModel& controller_;
    VirtualPack cells_;
    std::vector<double> offsetVolts_;
    std::vector<bool> inString_;
    std::vector<bool> bleeding_;
    std::vector<bool> controllerBleed_;
    double amps_ = 0.0;
    bool cycleCharging_ = true;
    // When the discharge over-current, short circuit and charge over-current trip if the current stays; -1 while under.
    std::array<double, 3> tripDue_{-1.0, -1.0, -1.0};
    double nextScan_ = 0.0;
    Timer overVoltage_, overVoltageRecovery_, underVoltage_, underVoltageRecovery_;
    bool overVoltageTripped_ = false;
    bool underVoltageTripped_ = false;
    double balanceOnUntil_ = -1.0;
    double balanceOffUntil_ = -1.0;
    std::unique_ptr<TruthLog> truth_;
    std::vector<double> truthVolts_;
    uint8_t lastFets_ = 0;
    bool lastExtHot_ = false;
    bool lastIntHot_ = false;
    bool lastBalancing_ = false;
    std::array<uint8_t, 2> firmwareBits_{};  // balance bits the firmware set in each chip's 02H
    bool damaged_ = false;
    std::vector<bool> damageSaid_;
};

}  // namespace qvio32::sim
