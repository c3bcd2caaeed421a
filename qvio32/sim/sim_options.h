#pragma once
// The simulated board's arrangements and start conditions, and the text form
// they take after "sim" on the command line: [:ARRANGEMENT][,CONDITION...].
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qvio32/sim/sim_profile.h"

namespace qvio32::sim {

enum class Arrangement {
    RelaySingle,      // controller relays every access; single-chip pack (default)
    RelayTwo,         // controller relays; main chip and companion
    DirectSingle,     // host addresses the main chip itself; single-chip pack
    DirectTwo,        // host addresses main chip and companion
    DirectTwoSilent,  // two-chip pack whose companion does not answer
    Silent,           // adapter present, no device answers
};

// Things that happen to the pack on their own, at a time from the start.
enum class Event {
    ShortCircuit,
    DischargeOverCurrent,
    ChargeOverCurrent,
    ExtOverTemp,  // thermistor heats to 65 degrees C
    IntOverTemp,  // die heats to 95 degrees C
    LoadFail,     // load stays faulty for 10 s
    OverVoltage,  // main cell 1 pushed to 4.35 V
};

struct TimedEvent {
    Event What;
    double AtSeconds;
};

struct SimConditions {
    std::vector<TimedEvent> Events;
    std::vector<std::pair<int, double>> MainCellVolts;  // cell 1..7, volts, at start
    std::optional<uint16_t> FirmwareVersion;            // controller 20H, byte 0 high
    std::optional<uint8_t> CellPartition;               // controller 02H at start
    bool ChargerConnected = false;
    bool WakeUpPin = false;
    bool Quiet = false;                      // no reading noise, no drift
    std::optional<double> WakeAfterSeconds;  // after a sleep command; never without it
    uint64_t Seed = 1;
    double FailRate = 0.0;  // share of transfers that fail, drawn from Seed
    bool ScanNeverDone = false;
    bool BadRelayStatus = false;
    bool StrictReport = false;  // print the violation counts when the board is destroyed
    // The virtual pack: with a profile (or a short form, "rest" included) the
    // cells follow the current it asks for and the protections trip on what
    // the registers hold; without one the pack keeps its fixed load and charge.
    std::optional<CurrentProfile> Profile;
    double SelfDischargePerMonth = 0.0;  // share of capacity, virtual pack only
    // One RC relaxation per cell (rc=OHM:SECONDS); 0 Ohm: none.
    bool Lfp = false;  // chemistry=lfp: the cells are LiFePO4 (default NMC)
    double RelaxationOhm = 0.0;
    double RelaxationSeconds = 0.0;
    double Speed = 1.0;  // board time runs this many times faster than the wall
    // The file the board's registers, parameters and offsets are kept in between sessions (empty: none).
    std::string StatePath;
    std::string TruthPath;  // the truth log (needs a virtual pack)
};

const char* ArrangementName(Arrangement arrangement);

// Parses the text after "sim". Returns false and sets error (one line) on a
// bad arrangement or condition.
bool ParseSimOptions(const std::string& options, Arrangement& arrangement, SimConditions& conditions,
                     std::string& error);

// Lines for --help listing the arrangements and conditions.
std::string HelpText();

}  // namespace qvio32::sim
