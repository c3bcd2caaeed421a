/*
 * Moves the simulated pack forward in board time, in steps cut so that trips, scans, profile
 * points and over-temperature levels fall on step ends. In each step the profile's demand passes
 * the FETs and the cells' own limits, the cells take the resulting current, and then the chip's
 * trips, the temperatures and the controller's scan act on the outcome. FET and balance state
 * lives in the chips' registers, which the host can change between runs. Positive amps charge the
 * pack and negative amps discharge it. Temperatures reach PackModel after each step, cell voltages
 * at the end of a run.
 */
#include "qvio32/sim/sim_virtual_pack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace qvio32::sim {

namespace {

// Cell n of a chip uses bit n of this register, so cell 1 is 0x02, cell 7 is 0x80 and bit 0
// belongs to no cell.
constexpr uint8_t kCellBalance = 0x02;
constexpr uint8_t kFetControl = 0x04;
constexpr uint8_t kDischargeSet = 0x05;
constexpr uint8_t kChargeSet = 0x06;
constexpr uint8_t kDfet = 0x01;
constexpr uint8_t kCfet = 0x02;

// Controller parameters the firmware acts on.
constexpr uint8_t kCtrlScanDelay = 0x01;
constexpr uint8_t kCtrlOvTripLevel = 0x03;
constexpr uint8_t kCtrlOvTripTime = 0x04;
constexpr uint8_t kCtrlOvRecoveryLevel = 0x05;
constexpr uint8_t kCtrlOvRecoveryTime = 0x06;
constexpr uint8_t kCtrlUvTripLevel = 0x09;
constexpr uint8_t kCtrlUvTripTime = 0x0A;
constexpr uint8_t kCtrlUvRecoveryLevel = 0x0B;
constexpr uint8_t kCtrlUvRecoveryTime = 0x0C;
constexpr uint8_t kCtrlCbOnTime = 0x16;
constexpr uint8_t kCtrlCbOffTime = 0x17;
constexpr uint8_t kCtrlCbMinDelta = 0x18;
constexpr uint8_t kCtrlCbMaxDelta = 0x19;
constexpr uint8_t kCtrlCbEnableCharge = 0x1A;
constexpr uint8_t kCtrlCbEnableDischarge = 0x1B;
constexpr uint8_t kCtrlCbMaxCells = 0x1D;
constexpr uint8_t kCtrlCbOverTemp = 0x1E;
constexpr uint8_t kCtrlCbUnderTemp = 0x1F;

constexpr std::array<double, 4> kOverCurrentVolts = {0.10, 0.12, 0.14, 0.16};
constexpr std::array<double, 4> kShortCircuitVolts = {0.20, 0.35, 0.65, 1.20};
constexpr std::array<double, 8> kDischargeDelayMs = {2.5, 5, 10, 20, 160, 320, 640, 1280};
constexpr std::array<double, 8> kChargeDelayMs = {2.5, 5, 10, 20, 80, 160, 320, 640};
constexpr std::array<double, 2> kShortDelayMs = {0.19, 10};

// Longest step of the model: short against the pack's thermal and charge time constants.
constexpr double kMaxStepSeconds = 1.0;
constexpr double kScanSecondsPerCount = 0.05;
// Absorbs rounding in board seconds, so a step that ends on a deadline counts as having reached
// it.
constexpr double kEpsilonSeconds = 1e-9;
constexpr double kFlowAmps = 0.01;
// A constant-voltage charger stops once its current falls below this share of the charge current.
constexpr double kTaperShare = 0.05;
// The charger holds the highest cell this far below its set voltage, as a
// real one allows for its own tolerance (0.5 %, 21 mV at 4.2 V): a charge set
// to the over-voltage trip level ends in its taper, not in the trip.
constexpr double kChargerMarginVolts = 0.025;
constexpr int kCells = 14;

}  // namespace

CurrentTrip DischargeOverCurrentTrip(uint8_t dischargeSet, uint8_t chargeSet) {
    // Bit 2 of chargeSet picks the half of the delay table: with the low bits of dischargeSet at
    // 1, a set bit gives index 1 (5 ms) and a clear one index 5 (320 ms).
    const size_t delay = (dischargeSet & 3u) + ((chargeSet & 0x04) ? 0u : 4u);
    return {kOverCurrentVolts[(dischargeSet >> 5) & 3u] / kSenseOhm, kDischargeDelayMs[delay] / 1000.0,
            (dischargeSet & 0x80) != 0};
}

CurrentTrip ShortCircuitTrip(uint8_t dischargeSet, uint8_t chargeSet) {
    return {kShortCircuitVolts[(dischargeSet >> 2) & 3u] / kSenseOhm, kShortDelayMs[(chargeSet >> 4) & 1u] / 1000.0,
            (dischargeSet & 0x10) != 0};
}

CurrentTrip ChargeOverCurrentTrip(uint8_t chargeSet) {
    const size_t delay = (chargeSet & 3u) + ((chargeSet & 0x08) ? 0u : 4u);
    return {kOverCurrentVolts[(chargeSet >> 5) & 3u] / kSenseOhm, kChargeDelayMs[delay] / 1000.0,
            (chargeSet & 0x80) != 0};
}

namespace {

// Lists the cells in the order the per-cell vectors share: index chip * 7 + cell - 1, so the
// companion's cell 1 is index 7.
std::vector<double> StartVolts(const PackModel& pack) {
    std::vector<double> volts;
    for (int chip = 0; chip < 2; ++chip)
        for (int cell = 1; cell <= 7; ++cell) volts.push_back(pack.Cell(chip, cell));
    return volts;
}

PackParameters Parameters(const SimConditions& conditions, const PackModel& pack) {
    PackParameters parameters;
    parameters.Seed = conditions.Seed;
    parameters.AmbientC = pack.ExternalC();
    parameters.DieAboveC = pack.InternalC() - pack.ExternalC();
    parameters.SelfDischargePerMonth = conditions.SelfDischargePerMonth;
    parameters.Cells = conditions.Lfp ? CellChemistry::Lfp : CellChemistry::Nmc;
    parameters.RelaxationOhm = conditions.RelaxationOhm;
    parameters.RelaxationSeconds = conditions.RelaxationSeconds;
    return parameters;
}

}  // namespace

PackRunner::PackRunner(const SimConditions& conditions, PackModel& pack, ChipModel& main, ChipModel& companion,
                       ControllerModel& controller)
    : profile_(conditions.Profile.value_or(CurrentProfile{})),
      pack_(pack),
      main_(main),
      companion_(companion),
      controller_(controller),
      cells_(StartVolts(pack), Parameters(conditions, pack)),
      offsetVolts_(kCells, 0.0),
      inString_(kCells, false),
      bleeding_(kCells, false),
      controllerBleed_(kCells, false),
      truthVolts_(kCells, 0.0),
      damageSaid_(kCells, false) {
    // Start voltages beyond the curve (a cell=N:V far out) keep what the curve cannot show.
    const std::vector<double> start = StartVolts(pack);
    // Measured on the NMC curve the start voltages were read on.
    for (size_t i = 0; i < start.size(); ++i) offsetVolts_[i] = start[i] - OpenCircuitVolts(cells_.Soc(i));
    controller_.SetPackAmps(0.0);
    // Taking the present FET state as already known keeps NoteFets from reporting it as a change
    // on the first run.
    lastFets_ = main_.Stored(kFetControl);
}

// A chip's cells count from 1 up to its PackCells: with 5, cells 1 to 5 join the string and 6 and
// 7 stay out. Advance refills the mask at each step; before the first run it is all false.
void PackRunner::InString(std::vector<bool>& mask) const {
    for (int chip = 0; chip < 2; ++chip)
        for (int cell = 1; cell <= 7; ++cell)
            mask[static_cast<size_t>(chip * 7 + cell - 1)] = cell <= controller_.PackCells(chip);
}

double PackRunner::CellVolts(size_t index, double amps) const {
    return cells_.TerminalVolts(index, inString_[index] ? amps : 0.0) + offsetVolts_[index];
}

// The current asked for before Gate can refuse it. The cycle case may turn cycleCharging_ round,
// so a call can change state.
double PackRunner::Demand(double t) {
    switch (profile_.What) {
        case CurrentProfile::Kind::Points:
            return profile_.At(t);
        case CurrentProfile::Kind::Charge: {
            if (!(profile_.StopVolts > 0)) return profile_.ChargeAmps;
            // Constant voltage: the highest cell's terminal may not pass the stop voltage.
            double amps = profile_.ChargeAmps;
            for (size_t i = 0; i < inString_.size(); ++i) {
                if (!inString_[i]) continue;
                const double headroom = profile_.StopVolts - kChargerMarginVolts - cells_.OpenVolts(i) -
                                        cells_.RelaxationVolts(i) - offsetVolts_[i];
                const double resistance = std::max(cells_.ResistanceOhm(i), 1e-6);
                // Each cell allows headroom over resistance and the smallest wins: 0.05 V of
                // headroom across 0.025 ohm allows 2 A. The floor on the resistance keeps the
                // division finite at zero.
                amps = std::min(amps, headroom / resistance);
            }
            return amps < profile_.ChargeAmps * kTaperShare ? 0.0 : amps;
        }
        case CurrentProfile::Kind::Cycle: {
            double high = -std::numeric_limits<double>::infinity();
            double low = std::numeric_limits<double>::infinity();
            const double amps = cycleCharging_ ? profile_.ChargeAmps : -profile_.DischargeAmps;
            for (size_t i = 0; i < inString_.size(); ++i) {
                if (!inString_[i]) continue;
                high = std::max(high, CellVolts(i, amps));
                low = std::min(low, CellVolts(i, amps));
            }
            if (cycleCharging_ && high >= CurrentProfile::kCycleHighVolts) cycleCharging_ = false;
            if (!cycleCharging_ && low <= CurrentProfile::kCycleLowVolts) cycleCharging_ = true;
            return cycleCharging_ ? profile_.ChargeAmps : -profile_.DischargeAmps;
        }
    }
    return 0.0;
}

double PackRunner::Gate(double demand) const {
    // Current flows only through a FET that is on; a sleeping pack switches both off.
    if (controller_.Asleep()) return 0.0;
    if (demand > 0 && !main_.CfetOn()) return 0.0;
    if (demand < 0 && !main_.DfetOn()) return 0.0;
    // A cell at the end of its knee has opened to the current that drove it there.
    for (size_t i = 0; i < inString_.size(); ++i) {
        if (!inString_[i]) continue;
        // One empty or full cell stops the whole string, since its cells carry the same current;
        // the other direction stays open, so the pack can recover.
        if ((demand < 0 && cells_.Empty(i)) || (demand > 0 && cells_.Full(i))) return 0.0;
    }
    return demand;
}

void PackRunner::Advance(int64_t fromMs, int64_t toMs) {
    if (toMs <= fromMs) return;
    double t = static_cast<double>(fromMs) / 1000.0;
    const double end = static_cast<double>(toMs) / 1000.0;
    // Between two runs of the model only the host's writes switch the FETs.
    NoteFets(t, "host command");
    while (t < end) {
        InString(inString_);
        const double startAmps = Gate(Demand(t));
        // nextScan_ starts at 0, so the first step of a run from 0 shrinks to the minimum length
        // and the first scan follows at once.
        double next = std::min({end, t + kMaxStepSeconds, nextScan_});
        if (profile_.What == CurrentProfile::Kind::Points) {
            next = std::min(next, profile_.NextPointAfter(t));
            // A ramp that crosses a trip threshold: step to the crossing, so the trip's delay starts there.
            const double slope = profile_.Slope(t);
            if (slope != 0 && startAmps != 0) {
                const uint8_t d = main_.Stored(kDischargeSet), c = main_.Stored(kChargeSet);
                for (const double threshold : {-DischargeOverCurrentTrip(d, c).Amps, -ShortCircuitTrip(d, c).Amps,
                                               ChargeOverCurrentTrip(c).Amps}) {
                    // With the profile at -6 A and falling 2 A a second, a -10 A threshold gives
                    // (-10 + 6) / -2, a crossing 2 s ahead. A crossing in the past comes out below
                    // t and is ignored.
                    const double crossing = t + (threshold - profile_.At(t)) / slope;
                    if (crossing > t + kEpsilonSeconds) next = std::min(next, crossing);
                }
            }
        }
        // A current past a trip's level from this step on: its time-out starts here, and the step ends where it runs
        // out.
        ArmTrips(t, startAmps);
        for (const double due : tripDue_)
            if (due >= 0) next = std::min(next, std::max(due, t));
        // Keeps the step moving forward when a deadline is already past, or the loop would not
        // end; the run's own end still has the last word.
        next = std::min(end, std::max(next, t + kEpsilonSeconds));
        // A ramp within the step: its middle gives the step's charge exactly.
        const auto stepAmps = [&] {
            // It reads next by reference, so it must be called again whenever next moves. Gate is
            // asked again because the middle of a ramp can lie on the other side of zero.
            return profile_.What == CurrentProfile::Kind::Points ? Gate(profile_.At((t + next) / 2)) : startAmps;
        };
        double amps = stepAmps();
        // The chips' over-temperature levels trip when the pack gets there, not when the host next looks:
        // end the step where the thermistor (or the die, which keeps its distance) reaches its level.
        const double dieAboveC = cells_.DieC() - cells_.PackC();
        // Both levels are put on the pack's scale: with the die 5 degrees above the pack, the die
        // reaches its level when the pack is 5 below it.
        for (const double level : {PackModel::kExtOverTempC, PackModel::kIntOverTempC - dieAboveC}) {
            const double until = cells_.SecondsUntilPackC(level, amps, inString_);
            if (until > 0 && t + until < next) {
                // The slight overshoot guards against rounding that would leave the end just short
                // of the level, which the tests after the step would then miss.
                next = t + until * (1.0 + 1e-12) + kEpsilonSeconds;
                amps = stepAmps();
            }
        }

        for (int chip = 0; chip < 2; ++chip) {
            const uint8_t bits = (chip == 0 ? main_ : companion_).Stored(kCellBalance);
            for (int cell = 1; cell <= 7; ++cell) {
                const size_t index = static_cast<size_t>(chip * 7 + cell - 1);
                bleeding_[index] = (bits & (1u << cell)) || controllerBleed_[index];
            }
        }
        cells_.Step(next - t, amps, inString_, bleeding_);
        // Set before the trips, because the truth rows written by ChipTrips read amps_ through
        // Truth.
        amps_ = amps;
        ChipTrips(t, next, amps);
        t = next;
        pack_.SetExternalC(cells_.PackC());
        pack_.SetInternalC(cells_.DieC());
        main_.ApplyProtections(std::llround(t * 1000.0));
        // The change from cool to hot writes the trip row, and Trip then logs the FETs under the
        // specific cause, so the NoteFets below finds them already noted.
        if (pack_.ExtOverTemp() && !lastExtHot_) Trip(t, "over-temperature");
        if (pack_.IntOverTemp() && !lastIntHot_) Trip(t, "die over-temperature");
        lastExtHot_ = pack_.ExtOverTemp();
        lastIntHot_ = pack_.IntOverTemp();
        NoteFets(t, "over-temperature");
        NoteDamage(t);
        if (t >= nextScan_ - kEpsilonSeconds) {
            // A sleeping controller runs no firmware: its trips and balancing wait for it to wake.
            if (!controller_.Asleep()) ControllerScan(t);
            uint8_t delay[3] = {};
            controller_.Peek(kCtrlScanDelay, delay);
            // Counts of 50 ms from this scan: a delay of 5 sets the next one 0.25 s on, and 0 is
            // taken as 1 so that scans cannot pile up at t. A sleeping controller keeps this
            // rhythm.
            nextScan_ = t + std::max<int>(delay[0], 1) * kScanSecondsPerCount;
        }
        if (truth_) truth_->MaybeSample(Truth(t), cells_);
    }
    Publish();
}

// The returned state points into truthVolts_, which the next call overwrites, so use it before
// calling Truth again.
TruthState PackRunner::Truth(double t) {
    for (size_t i = 0; i < truthVolts_.size(); ++i) truthVolts_[i] = CellVolts(i, amps_);
    return {t, amps_, main_.DfetOn(), main_.CfetOn(), damaged_, truthVolts_.data()};
}

void PackRunner::Trip(double t, const char* cause) {
    if (truth_) truth_->Event(Truth(t), cells_, "trip", cause);
    NoteFets(t, cause);
}

void PackRunner::NoteFets(double t, const char* cause) {
    const uint8_t fets = main_.Stored(kFetControl);
    const uint8_t changed = static_cast<uint8_t>((fets ^ lastFets_) & (kDfet | kCfet));
    // Updated before the return, so that changes made while no log is attached are not reported
    // later. From 0x03 to 0x02, changed is 0x01 and "DFET off" is logged.
    lastFets_ = fets;
    if (!changed || !truth_) return;
    const TruthState state = Truth(t);
    if (changed & kDfet) truth_->Event(state, cells_, (fets & kDfet) ? "DFET on" : "DFET off", cause);
    if (changed & kCfet) truth_->Event(state, cells_, (fets & kCfet) ? "CFET on" : "CFET off", cause);
}

void PackRunner::Observe(double seconds, const char* cause, bool trip) {
    if (trip && truth_) truth_->Event(Truth(seconds), cells_, "trip", cause);
    NoteFets(seconds, cause);
}

void PackRunner::NoteDamage(double t) {
    for (size_t i = 0; i < damageSaid_.size(); ++i) {
        if (damageSaid_[i] || !inString_[i] || !cells_.BeingDamaged(i)) continue;
        damageSaid_[i] = true;
        damaged_ = true;
        const bool low = cells_.OpenVolts(i) < cells_.CellsChemistry().DamageLowVolts;
        std::fprintf(stderr,
                     "simulated board: %s cell %zu %s at %.1f s of board time (%.3f V at rest): the pack is being "
                     "damaged\n",
                     i < 7 ? "QV7731" : "QV5533", i % 7 + 1, low ? "over-discharged" : "over-charged", t,
                     cells_.OpenVolts(i));
        if (truth_) truth_->Event(Truth(t), cells_, "damage", low ? "over-discharge" : "over-charge");
    }
}

void PackRunner::SetBalanceBits(double t) {
    // The firmware balances through the chips' balance registers, so the host reads what it bleeds;
    // it clears only the bits it set itself.
    for (int chip = 0; chip < 2; ++chip) {
        ChipModel& device = chip == 0 ? main_ : companion_;
        uint8_t bits = 0;
        for (int cell = 1; cell <= 7; ++cell)
            if (controllerBleed_[static_cast<size_t>(chip * 7 + cell - 1)]) bits |= static_cast<uint8_t>(1u << cell);
        const uint8_t stored = device.Stored(kCellBalance);
        // Stored 0x06 with 0x02 from the firmware and a new 0x08 gives 0x0C: the firmware's old
        // bit goes and the host's 0x04 stays.
        const uint8_t next = static_cast<uint8_t>((stored & ~firmwareBits_[static_cast<size_t>(chip)]) | bits);
        if (next != stored) device.Store(kCellBalance, next);
        firmwareBits_[static_cast<size_t>(chip)] = bits;
    }
    const bool balancing = std::find(controllerBleed_.begin(), controllerBleed_.end(), true) != controllerBleed_.end();
    if (balancing != lastBalancing_ && truth_)
        truth_->Event(Truth(t), cells_, balancing ? "balancing on" : "balancing off", "firmware balancing");
    lastBalancing_ = balancing;
}

void PackRunner::ArmTrips(double t, double amps) {
    const uint8_t d = main_.Stored(kDischargeSet), c = main_.Stored(kChargeSet);
    const std::array<CurrentTrip, 3> trips = {DischargeOverCurrentTrip(d, c), ShortCircuitTrip(d, c),
                                              ChargeOverCurrentTrip(c)};
    // Discharge current is negative, hence the sign change for the first two. A discharge of 25 A
    // passes both a 10 A and a 20 A level, and each then runs its own delay.
    const std::array<bool, 3> over = {-amps >= trips[0].Amps, -amps >= trips[1].Amps, amps >= trips[2].Amps};
    // A due time already set is kept, or each new step would push it back; armed at 10 s with a
    // 160 ms delay, it is 10.16 s.
    for (size_t i = 0; i < trips.size(); ++i)
        if (over[i] && tripDue_[i] < 0) tripDue_[i] = t + trips[i].DelaySeconds;
}

void PackRunner::ChipTrips(double from, double to, double amps) {
    const uint8_t d = main_.Stored(kDischargeSet), c = main_.Stored(kChargeSet);
    const std::array<CurrentTrip, 3> trips = {DischargeOverCurrentTrip(d, c), ShortCircuitTrip(d, c),
                                              ChargeOverCurrentTrip(c)};
    const std::array<bool, 3> over = {-amps >= trips[0].Amps, -amps >= trips[1].Amps, amps >= trips[2].Amps};
    constexpr std::array<Event, 3> kEvents = {Event::DischargeOverCurrent, Event::ShortCircuit,
                                              Event::ChargeOverCurrent};
    for (size_t i = 0; i < trips.size(); ++i) {
        double& due = tripDue_[i];
        if (!over[i]) {
            // Falling under the level for one step drops the count, so the current must stay past
            // it for the full delay.
            due = -1.0;
            continue;
        }
        // A ramp may pass the level only by its middle, after ArmTrips looked at the start; the
        // count then runs from the step's start.
        if (due < 0) due = from + trips[i].DelaySeconds;
        if (to + kEpsilonSeconds >= due) {
            // Fire comes before Trip, which looks for the FETs the event switched. With due
            // cleared, a current that stays past the level must run the whole delay again.
            main_.Fire(kEvents[i]);
            due = -1.0;
            static constexpr std::array<const char*, 3> kCauses = {"chip over-current", "short circuit",
                                                                   "charge over-current"};
            Trip(to, kCauses[i]);
        }
    }
}

void PackRunner::ControllerScan(double t) {
    auto value = [this](uint8_t reg) {
        uint8_t bytes[3] = {};
        controller_.Peek(reg, bytes);
        // Two-byte parameters come high byte first: 0x01 and 0xA4 give 420.
        return ControllerWidth(reg) == 2 ? (bytes[0] << 8 | bytes[1]) : bytes[0];
    };
    auto signedValue = [&value](uint8_t reg) { return static_cast<int16_t>(static_cast<uint16_t>(value(reg))); };
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < inString_.size(); ++i) {
        if (!inString_[i]) continue;
        high = std::max(high, CellVolts(i, amps_));
        low = std::min(low, CellVolts(i, amps_));
    }
    if (!std::isfinite(high)) return;  // no cell in the string

    // A condition must hold from one scan to the scan at which its time has passed.
    auto held = [t](Timer& timer, bool holds, double seconds) {
        if (!holds) {
            timer.Since = -1.0;
            return false;
        }
        if (timer.Since < 0) timer.Since = t;
        // With 2 s asked and the condition first seen at 10 s, the scan at 12 s, or the first one
        // after it, returns true; one scan without the condition starts the count over. With 0 s
        // the first sight is enough.
        if (t - timer.Since + kEpsilonSeconds < seconds) return false;
        timer.Since = -1.0;
        return true;
    };
    uint8_t fets = main_.Stored(kFetControl);
    // The host switching the FET on again overrides a trip; the controller watches afresh.
    if (overVoltageTripped_ && (fets & kCfet)) overVoltageTripped_ = false;
    if (underVoltageTripped_ && (fets & kDfet)) underVoltageTripped_ = false;
    const char* cause = nullptr;
    bool trip = false;
    if (!overVoltageTripped_) {
        // The trip level counts in 0.01 V and its time in 0.1 s, so 420 and 20 mean 4.20 V for 2
        // s. The other three levels count in 0.1 V.
        if (held(overVoltage_, high >= value(kCtrlOvTripLevel) * 0.01, value(kCtrlOvTripTime) * 0.1)) {
            fets = static_cast<uint8_t>(fets & ~kCfet);
            overVoltageTripped_ = true;
            cause = "firmware over-voltage";
            trip = true;
        }
    } else if (held(overVoltageRecovery_, high <= value(kCtrlOvRecoveryLevel) * 0.1,
                    value(kCtrlOvRecoveryTime) * 0.1)) {
        fets = static_cast<uint8_t>(fets | kCfet);
        overVoltageTripped_ = false;
        cause = "firmware over-voltage recovery";
    }
    if (!underVoltageTripped_) {
        if (held(underVoltage_, low <= value(kCtrlUvTripLevel) * 0.1, value(kCtrlUvTripTime) * 0.1)) {
            fets = static_cast<uint8_t>(fets & ~kDfet);
            underVoltageTripped_ = true;
            cause = "firmware under-voltage";
            trip = true;
        }
    } else if (held(underVoltageRecovery_, low >= value(kCtrlUvRecoveryLevel) * 0.1,
                    value(kCtrlUvRecoveryTime) * 0.1)) {
        fets = static_cast<uint8_t>(fets | kDfet);
        underVoltageTripped_ = false;
        cause = "firmware under-voltage recovery";
    }
    // A recovery count left half run when the host cleared the trip must not shorten the wait
    // after the next trip.
    if (!overVoltageTripped_) overVoltageRecovery_.Since = -1.0;
    if (!underVoltageTripped_) underVoltageRecovery_.Since = -1.0;
    if (fets != main_.Stored(kFetControl)) main_.Store(kFetControl, fets);
    if (cause) {
        if (trip && truth_) truth_->Event(Truth(t), cells_, "trip", cause);
        NoteFets(t, cause);
    }

    // The firmware's own balancing: while enabled for the way the current
    // flows and the pack is within its temperatures, bleed the highest cells
    // for CBOnTime, pause for CBOffTime, and look again.
    const bool enabled = (amps_ > kFlowAmps && value(kCtrlCbEnableCharge) != 0) ||
                         (amps_ < -kFlowAmps && value(kCtrlCbEnableDischarge) != 0);
    const double celsius = cells_.PackC();
    if (!enabled || celsius > signedValue(kCtrlCbOverTemp) || celsius < signedValue(kCtrlCbUnderTemp)) {
        // The bleed ends at once here, without waiting for its on-time; a pause already set in
        // balanceOffUntil_ still holds.
        std::fill(controllerBleed_.begin(), controllerBleed_.end(), false);
        balanceOnUntil_ = -1.0;
        SetBalanceBits(t);
        return;
    }
    if (t + kEpsilonSeconds < balanceOnUntil_) return;
    if (balanceOnUntil_ >= 0) {
        std::fill(controllerBleed_.begin(), controllerBleed_.end(), false);
        // The pause runs from the planned end, not from this scan: on until 30 s with a pause of
        // 10 looks again from 40 s, even if the scan came late. A pause of 0 allows a new choice
        // in this same scan.
        balanceOffUntil_ = balanceOnUntil_ + value(kCtrlCbOffTime);
        balanceOnUntil_ = -1.0;
    }
    if (t + kEpsilonSeconds >= balanceOffUntil_) Balance(t, high, low);
    SetBalanceBits(t);
}

void PackRunner::Balance(double t, double high, double low) {
    auto value = [this](uint8_t reg) {
        uint8_t bytes[3] = {};
        controller_.Peek(reg, bytes);
        return ControllerWidth(reg) == 2 ? (bytes[0] << 8 | bytes[1]) : bytes[0];
    };
    const double minDelta = value(kCtrlCbMinDelta) / 1000.0;
    const double maxDelta = value(kCtrlCbMaxDelta) / 1000.0;
    const double spread = high - low;
    // Past the largest spread a cell is faulty rather than unbalanced: bleeding would not help.
    if (spread < minDelta || spread > maxDelta) return;
    // With the lowest cell at 3.600 V and a minimum delta of 20 mV, cells at 3.650 and 3.630 V
    // qualify and one at 3.610 V does not; a limit of one cell then keeps the 3.650 V cell.
    std::vector<size_t> order;
    for (size_t i = 0; i < inString_.size(); ++i)
        if (inString_[i] && CellVolts(i, amps_) - low >= minDelta) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [this](size_t a, size_t b) { return CellVolts(a, amps_) > CellVolts(b, amps_); });
    const size_t most = std::min<size_t>(order.size(), static_cast<size_t>(value(kCtrlCbMaxCells)));
    // This only sets marks, so the caller must have cleared the old ones.
    for (size_t k = 0; k < most; ++k) controllerBleed_[order[k]] = true;
    if (most > 0) balanceOnUntil_ = t + value(kCtrlCbOnTime);
}

// The voltages go out under the last step's current, so a host that reads between runs sees the
// string's cells under load.
void PackRunner::Publish() {
    for (int chip = 0; chip < 2; ++chip)
        for (int cell = 1; cell <= 7; ++cell)
            pack_.SetCell(chip, cell, CellVolts(static_cast<size_t>(chip * 7 + cell - 1), amps_));
    pack_.SetExternalC(cells_.PackC());
    pack_.SetInternalC(cells_.DieC());
    controller_.SetPackAmps(amps_);
}

void PackRunner::SetCellVolts(int chip, int cell, double volts) {
    const size_t index = static_cast<size_t>(chip * 7 + cell - 1);
    cells_.SetOpenVolts(index, volts);
    // Read back after the set, the curve's voltage shows what it could not take: if 4.5 V is asked
    // and the curve gives 4.2 V, the offset is 0.3 V.
    offsetVolts_[index] = volts - cells_.OpenVolts(index);
    Publish();
}

void PackRunner::SetPackC(double celsius) {
    // Saved and written back, so that moving the pack leaves the die where it was; the distance
    // between them changes instead.
    const double die = cells_.DieC();
    cells_.SetPackC(celsius);
    cells_.SetDieC(die);
    Publish();
}

void PackRunner::SetDieC(double celsius) {
    cells_.SetDieC(celsius);
    Publish();
}

}  // namespace qvio32::sim
