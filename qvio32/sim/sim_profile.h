#pragma once
// The current the virtual pack is asked for over time: a profile file of
// time and current points (steps and ramps), or a short form (rest, a
// constant charge or discharge, a charger that stops at a voltage, a cycle).
// Positive amps charge the pack.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvio32::sim {

// Beyond this the board's wiring could not carry the current: a profile asking for it is refused.
inline constexpr double kMaxProfileAmps = 200.0;

struct ProfilePoint {
    double AtSeconds;
    double Amps;
};

struct CurrentProfile {
    enum class Kind {
        Points,  // the points below: ramps between them, a step where two share a time, the last held
        Charge,  // ChargeAmps until the highest cell reaches StopVolts, then held there (constant voltage)
        Cycle,   // ChargeAmps up to kCycleHighVolts, then DischargeAmps down to kCycleLowVolts, again and again
    };
    Kind What = Kind::Points;
    std::vector<ProfilePoint> Points;
    double ChargeAmps = 0.0;
    double DischargeAmps = 0.0;  // as a positive number
    double StopVolts = 0.0;      // Charge: 0 = never stops

    static constexpr double kCycleHighVolts = 4.2;
    static constexpr double kCycleLowVolts = 3.0;

    // Points: the demanded amps at `seconds`, its slope (amps per second) up
    // to the next point, and the time of that next point (or a huge time).
    double At(double seconds) const;
    double Slope(double seconds) const;
    double NextPointAfter(double seconds) const;
};

// CSV text: one "time,current" pair a line (seconds from the board's start,
// amps), '#' comments and blank lines skipped, an optional header line that
// starts with a letter. `name` is how errors name the source. On a fault:
// false and one line "profile NAME line L column C: WHAT".
bool ParseProfileText(std::string_view text, const std::string& name, CurrentProfile& profile, std::string& error);
bool ParseProfileFile(const std::string& path, CurrentProfile& profile, std::string& error);

// The short forms after the key: "charge" with "2A" or "2A:4.2V", "discharge"
// with "5A", "cycle" with "2A:5A". False when the value does not fit.
bool ParseCurrentShortForm(std::string_view key, std::string_view value, CurrentProfile& profile);

}  // namespace qvio32::sim
