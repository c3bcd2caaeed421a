/*
 * Turns the text after "sim" in a board name into an arrangement and a set of conditions, and
 * prints the help for both. ParseSimOptions() takes an optional ":NAME" off the front, then cuts
 * the rest at commas and gives each item to ParseCondition(), except profile files, which bring
 * their own error text. The arrangement and event tables drive both the parsing and the help, so a
 * new row there appears in both. Parsing stops at the first bad item, and a check across
 * conditions runs after the last one.
 */
#include "qvio32/sim/sim_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>

namespace qvio32::sim {

namespace {

struct ArrangementEntry {
    const char* Name;
    Arrangement Value;
    const char* Help;
};

// The size is written out and must match the rows: a larger one would leave entries with a null
// Name, which the comparisons in ParseSimOptions() cannot take.
constexpr std::array<ArrangementEntry, 6> kArrangements = {{
    {"relay-single", Arrangement::RelaySingle, "controller relays every access, single-chip pack (default)"},
    {"relay-two", Arrangement::RelayTwo, "controller relays every access, main chip and companion"},
    {"direct-single", Arrangement::DirectSingle, "host addresses the main chip directly, single-chip pack"},
    {"direct-two", Arrangement::DirectTwo, "host addresses main chip and companion directly"},
    {"direct-two-silent", Arrangement::DirectTwoSilent, "direct two-chip pack whose companion does not answer"},
    {"silent", Arrangement::Silent, "adapter present, no device answers"},
}};

struct EventEntry {
    const char* Name;
    Event Value;
    const char* Help;
};

// An event name must not equal another condition's key, because ParseCondition() searches this
// table first.
constexpr std::array<EventEntry, 7> kEvents = {{
    {"short-after", Event::ShortCircuit, "short circuit after S seconds"},
    {"overcurrent-after", Event::DischargeOverCurrent, "discharge over-current after S seconds"},
    {"charge-overcurrent-after", Event::ChargeOverCurrent, "charge over-current after S seconds"},
    {"overtemp-after", Event::ExtOverTemp, "thermistor heats to 65 C after S seconds"},
    {"int-overtemp-after", Event::IntOverTemp, "chip die heats to 95 C after S seconds"},
    {"loadfail-after", Event::LoadFail, "load fails for 10 s after S seconds"},
    {"overvoltage-after", Event::OverVoltage, "main cell 1 rises to 4.35 V after S seconds"},
}};

bool ParseDouble(std::string_view text, double& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be used up, so "5s" fails, and isfinite() turns away the "inf" and "nan"
    // that from_chars accepts. `value` may already be changed on such a failure, which is why
    // callers parse into a local.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

template <typename T>
bool ParseUnsigned(std::string_view text, T& value, int base = 10) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

// Takes two spellings of the same number: "5.3" and "0503" both give 0x0503. Text with no dot must
// be exactly four hex digits, so "5" alone is refused.
bool ParseFirmware(std::string_view text, uint16_t& version) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        // Four hex digits: byte 0 (product line bits and major), byte 1 (minor).
        return text.size() == 4 && ParseUnsigned(text, version, 16);
    }
    unsigned major = 0, minor = 0;
    if (!ParseUnsigned(text.substr(0, dot), major) || !ParseUnsigned(text.substr(dot + 1), minor)) return false;
    // The major number has six bits, since the top two of that byte are the product line's: "63.0"
    // passes and "64.0" does not. The hex form can set those two bits.
    if (major > 0x3F || minor > 0xFF) return false;
    version = static_cast<uint16_t>(major << 8 | minor);
    return true;
}

// Beyond this one wall millisecond is over a minute and a half of board time: no poll would see a trip come.
constexpr double kMaxSpeed = 100000.0;

// Returns false for an unknown name, a missing value or one out of range, and leaves the message
// to the caller. Keys match exactly, with case and spaces counting.
bool ParseCondition(std::string_view item, SimConditions& conditions) {
    // Splits at the first equals sign, so a path given as a value may hold more of them.
    const auto eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    const bool hasValue = eq != std::string_view::npos;

    for (const auto& entry : kEvents) {
        if (key != entry.Name) continue;
        double seconds = 0;
        if (!hasValue || !ParseDouble(value, seconds) || seconds < 0) return false;
        // Events add up in the order written: the same one given twice is stored twice. For most
        // other conditions the last one given wins.
        conditions.Events.push_back({entry.Value, seconds});
        return true;
    }
    // These words stand alone: "charger=1" skips this block, matches no key below and is refused.
    // Each return assigns true and hands that same true back.
    if (!hasValue) {
        if (key == "charger") return conditions.ChargerConnected = true;
        if (key == "wakeup-pin") return conditions.WakeUpPin = true;
        if (key == "quiet") return conditions.Quiet = true;
        if (key == "scan-never-done") return conditions.ScanNeverDone = true;
        if (key == "bad-relay-status") return conditions.BadRelayStatus = true;
        if (key == "strict-report") return conditions.StrictReport = true;
        if (key == "rest") {
            // An empty profile is still a profile: it turns the virtual pack on with no current,
            // which differs from leaving Profile unset and satisfies the truth= check.
            conditions.Profile = CurrentProfile{};
            return true;
        }
        return false;
    }
    if (key == "cell") {
        const auto colon = value.find(':');
        unsigned cell = 0;
        double volts = 0;
        if (colon == std::string_view::npos || !ParseUnsigned(value.substr(0, colon), cell) ||
            !ParseDouble(value.substr(colon + 1), volts))
            return false;
        // "3:3.65" sets cell 3 to 3.65 V. Cell 0 or 8, or a voltage outside 0 to 6, refuses the
        // item; both ends of the voltage range are allowed.
        if (cell < 1 || cell > 7 || volts < 0 || volts > 6) return false;
        conditions.MainCellVolts.emplace_back(static_cast<int>(cell), volts);
        return true;
    }
    if (key == "firmware") {
        uint16_t version = 0;
        if (!ParseFirmware(value, version)) return false;
        conditions.FirmwareVersion = version;
        return true;
    }
    if (key == "partition") {
        uint8_t partition = 0;
        // Exactly two hex digits, so "6" must be written "06". Any byte is accepted here; the
        // controller model cuts each nibble to 7 when it counts cells.
        if (value.size() != 2 || !ParseUnsigned(value, partition, 16)) return false;
        conditions.CellPartition = partition;
        return true;
    }
    if (key == "wake-after") {
        double seconds = 0;
        // Zero is allowed and means waking at the moment sleep begins, which is not the same as
        // leaving the condition out.
        if (!ParseDouble(value, seconds) || seconds < 0) return false;
        conditions.WakeAfterSeconds = seconds;
        return true;
    }
    // Parsed straight into the conditions, so the seed's own type sets the largest number
    // accepted.
    if (key == "seed") return ParseUnsigned(value, conditions.Seed);
    if (key == "state") {
        conditions.StatePath = std::string(value);
        // An empty path is refused. A comma ends the item before it gets here, so a path with a
        // comma in it cannot be given.
        return !value.empty();
    }
    if (key == "truth") {
        conditions.TruthPath = std::string(value);
        return !value.empty();
    }
    if (key == "charge" || key == "discharge" || key == "cycle") {
        CurrentProfile profile;
        // The key goes along because the three forms share one parser. The profile is built in a
        // local, so a bad value leaves an earlier profile as it was.
        if (!ParseCurrentShortForm(key, value, profile)) return false;
        conditions.Profile = std::move(profile);
        return true;
    }
    if (key == "speed") {
        double speed = 0;
        // The lower limit also keeps zero away from ScaledClock, which divides by the speed when
        // it waits.
        if (!ParseDouble(value, speed) || speed < 1 || speed > kMaxSpeed) return false;
        conditions.Speed = speed;
        return true;
    }
    if (key == "chemistry") {
        if (value != "nmc" && value != "lfp") return false;
        // Both names are checked first, so a misspelt chemistry is an error instead of quietly
        // meaning nmc.
        conditions.Lfp = value == "lfp";
        return true;
    }
    if (key == "rc") {
        // OHM:SECONDS, the relaxation's resistance and time constant.
        const size_t colon = value.find(':');
        if (colon == std::string_view::npos) return false;
        double ohm = 0, seconds = 0;
        if (!ParseDouble(value.substr(0, colon), ohm) || !ParseDouble(value.substr(colon + 1), seconds)) return false;
        // Zero ohms is allowed, but the time constant must be above zero. "0.015:40" passes both,
        // while "0.015:0" is refused.
        if (!(ohm >= 0 && ohm <= 1.0) || !(seconds > 0 && seconds <= 1e6)) return false;
        conditions.RelaxationOhm = ohm;
        conditions.RelaxationSeconds = seconds;
        return true;
    }
    if (key == "self-discharge") {
        double percent = 0;
        if (!ParseDouble(value, percent) || percent < 0 || percent > 100) return false;
        // Given in percent and kept as a fraction: 2 becomes 0.02.
        conditions.SelfDischargePerMonth = percent / 100.0;
        return true;
    }
    if (key == "fail-rate") {
        double rate = 0;
        // A share, not a percentage: 0.05 fails one transfer in twenty, and 5 is refused.
        if (!ParseDouble(value, rate) || rate < 0 || rate > 1) return false;
        conditions.FailRate = rate;
        return true;
    }
    return false;
}

}  // namespace

const char* ArrangementName(Arrangement arrangement) {
    for (const auto& entry : kArrangements)
        if (entry.Value == arrangement) return entry.Name;
    // Reached for a value with no row in the table, so callers get printable text and not a null
    // pointer.
    return "?";
}

bool ParseSimOptions(const std::string& options, Arrangement& arrangement, SimConditions& conditions,
                     std::string& error) {
    // Both results are reset first, so nothing from an earlier call stays. After a failure they
    // may be partly filled and should not be used; `error` is written on failure and left alone on
    // success.
    arrangement = Arrangement::RelaySingle;
    conditions = SimConditions{};
    std::string_view rest(options);
    if (rest.empty()) return true;

    if (rest.front() == ':') {
        rest.remove_prefix(1);
        // With no comma, find() gives npos and substr() takes all that is left. A lone ":" gives
        // an empty name, which matches no row and is reported as unknown.
        const std::string_view name = rest.substr(0, rest.find(','));
        rest.remove_prefix(name.size());
        bool found = false;
        for (const auto& entry : kArrangements) {
            if (name == entry.Name) {
                arrangement = entry.Value;
                found = true;
            }
        }
        if (!found) {
            error = "unknown simulated board arrangement \"" + std::string(name) + "\"";
            return false;
        }
    } else if (rest.front() != ',') {
        error = "unknown board \"sim" + options + "\"";
        return false;
    }

    // At the top of each pass `rest` is empty or starts with a comma. For
    // ":relay-two,quiet,speed=60" the items are "quiet" and "speed=60". A trailing comma leaves
    // one empty item, which is refused.
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the comma
        const std::string_view item = rest.substr(0, rest.find(','));
        rest.remove_prefix(item.size());
        // Handled here and not in ParseCondition() because a profile file can fail in its own ways
        // and fills in `error` itself. The 8 is the length of "profile=".
        if (item.substr(0, 8) == "profile=") {
            CurrentProfile profile;
            if (!ParseProfileFile(std::string(item.substr(8)), profile, error)) return false;
            conditions.Profile = std::move(profile);
            continue;
        }
        if (!ParseCondition(item, conditions)) {
            error = "bad simulated board condition \"" + std::string(item) + "\"";
            return false;
        }
    }
    // Checked after the loop so that order does not matter: truth= may come before the profile it
    // needs.
    if (!conditions.TruthPath.empty() && !conditions.Profile) {
        error = "truth=" + conditions.TruthPath +
                " needs a virtual pack (profile=FILE, rest, charge=, discharge= or cycle=)";
        return false;
    }
    return true;
}

std::string HelpText() {
    std::ostringstream out;
    out << "Simulated board: --board sim[:ARRANGEMENT][,CONDITION...]\n";
    out << "  Arrangements:\n";
    for (const auto& entry : kArrangements) out << "    " << entry.Name << "  " << entry.Help << "\n";
    out << "  Conditions (S = seconds from start):\n";
    for (const auto& entry : kEvents) out << "    " << entry.Name << "=S  " << entry.Help << "\n";
    // These lines are written by hand, unlike the two lists above, so a condition or limit changed
    // in ParseCondition() must be changed here too, such as the 100000 that repeats kMaxSpeed.
    out << "    cell=N:V  main cell N (1-7) starts at V volts\n"
           "    firmware=MAJOR.MINOR or firmware=HHHH  controller firmware version (20H bytes in hex)\n"
           "    partition=HH  controller cell partition (02H) in hex\n"
           "    charger  charger connected: charge current flows while CFET is on\n"
           "    wakeup-pin  wake-up pin active (00H bit 4)\n"
           "    wake-after=S  wake S seconds after the sleep command (default: stay asleep)\n"
           "    quiet  no reading noise and no drift\n"
           "    seed=N  seed for noise and random transfer failures\n"
           "    fail-rate=F  share F (0 to 1) of transfers that fail\n"
           "    scan-never-done  scan status never reads 2\n"
           "    bad-relay-status  relayed chip writes answer a failure status\n"
           "    strict-report  on exit, print the protocol violations the board counted\n"
           "  The virtual pack (cells follow the current; protections trip on the registers):\n"
           "    profile=FILE  current over time from a CSV file of TIME,CURRENT lines (s, A; + charges)\n"
           "    rest  no current\n"
           "    charge=IA or charge=IA:VV  charge at I amps (then hold the highest cell at V volts)\n"
           "    discharge=IA  discharge at I amps\n"
           "    cycle=IA:IA  charge at the first current to 4.2 V, discharge at the second to 3.0 V, again\n"
           "    self-discharge=PCT  capacity lost per 30 days, in percent (default 0)\n"
           "    chemistry=nmc or chemistry=lfp  the cells' chemistry (default nmc)\n"
           "    rc=OHM:SECONDS  each cell relaxes through one RC (e.g. rc=0.015:40; default none)\n"
           "    speed=N  board time runs N times faster than the wall (1 to 100000)\n"
           "    truth=FILE  write what the virtual pack knows (current, cells, FETs, every trip and its cause)\n"
           "    state=FILE  keep the registers, parameters and offsets in FILE from one run to the next\n";
    return out.str();
}

}  // namespace qvio32::sim
