#pragma once
// `check`: one reading of the board against the line's limits. The limits come
// from the command line or a limits file; the comparison is pure, so it is
// tested without a board.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/readings.h"

namespace kelvaro::cli {

struct Window {
    double Low = 0;
    double High = 0;
};

// Only the limits given are checked.
struct CheckLimits {
    std::optional<Window> Cell;          // V, every cell the scan read
    std::optional<double> SpreadMax;     // V, highest cell minus lowest
    std::optional<double> SumTolerance;  // V, |Sum of Cells - Pack Voltage|
    bool LampsGreen = false;             // every status lamp green
    std::optional<bool> Dfet;            // on
    std::optional<bool> Cfet;
    std::optional<Window> Temp;  // degrees C, external and internal

    bool Empty() const { return !Cell && !SpreadMax && !SumTolerance && !LampsGreen && !Dfet && !Cfet && !Temp; }
    // Every limit `over` gives replaces this one's.
    void Override(const CheckLimits& over);
};

// "LO:HI" with LO <= HI; nullopt when the text is not that.
std::optional<Window> ParseWindow(const std::string& text);

// A limits file: {"format": "kelvaro-limits", "version": 1, ...}. Empty error: loaded.
// A limits file is a few lines of JSON; anything far larger is not one.
inline constexpr std::uintmax_t kMaxLimitsFileBytes = 1024 * 1024;

struct LimitsFile {
    CheckLimits Limits;
    std::string Error;  // "KEY: problem"
};
LimitsFile LoadLimitsFile(const std::string& path);
// The same from a JSON text (a sequence step carries its limits inline).
LimitsFile ParseLimitsJson(const std::string& text);

// What the board gave; a part that could not be read carries its reason.
struct CheckReadings {
    std::optional<MonitorReadings> Scan;
    std::string ScanProblem;
    // The pack's cells the scan does not measure (the 75H split's QV5533 CELL6 and CELL7):
    // Sum of Cells leaves them out, so it cannot be held against the pack voltage.
    std::vector<std::string> CellsNotMeasured;
    // Lamps by caption, "green"/"red"/"grey"; empty when the status was not read.
    std::vector<std::pair<std::string, std::string>> Lamps;
    std::optional<bool> Dfet;
    std::optional<bool> Cfet;
    std::string StatusProblem;
};

struct CheckLine {
    std::string Name;
    std::optional<double> Measured;  // numeric readings
    std::string MeasuredText;        // as printed ("3.712 V", "green"); "-" when not read
    std::string Limit;               // as printed ("3.000 to 4.200 V")
    bool Pass = false;
    std::string Reason;  // why a FAIL is one when the reading itself is missing
};

std::vector<CheckLine> EvaluateCheck(const CheckReadings& readings, const CheckLimits& limits);

// One line per limit: name, measured, limit, PASS/FAIL (and the reason).
std::string CheckText(const std::vector<CheckLine>& lines);

}  // namespace kelvaro::cli
