/*
 * Turns limits given as text or JSON into CheckLimits, holds one set of board readings against
 * them and lays the verdicts out as a table. The parsers hand problems back as an empty optional
 * or an error string. EvaluateCheck looks only at the limits that are set, rounds measured values
 * with Milli before comparing them, and turns a reading it needs but lacks into a failed line
 * through Missing. CheckText works on the finished list, because its column widths depend on all
 * the lines.
 */
#include "cli/check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/input_file.h"
#include "pages/calibration/applied_input.h"

namespace kelvaro::cli {

namespace {

using Json = nlohmann::json;

// The whole text must be one number: "3.7V" fails because parsing stops before the V, and an empty
// text fails too. from_chars accepts "inf" and "nan", so isfinite has to refuse them.
std::optional<double> WholeDouble(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Fixed decimals without the process locale.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string WindowText(const Window& w, int decimals, const char* unit) {
    return Fixed(w.Low, decimals) + " to " + Fixed(w.High, decimals) + " " + unit;
}

// Readings come in millivolt steps: compare and report what is shown, not the float noise below it.
double Milli(double value) {
    return std::round(value * 1000) / 1000;
}

// Both ends count as inside. With a top of 4.2, a reading of 4.2004 rounds to 4.2 and passes,
// while 4.2006 rounds to 4.201 and fails.
bool Within(double value, const Window& w) {
    return Milli(value) >= Milli(w.Low) && Milli(value) <= Milli(w.High);
}

// Builds the line for a limit whose reading is absent: no number, "-" as the text and a FAIL, so a
// board that could not be read does not pass.
CheckLine Missing(std::string name, std::string limit, std::string reason) {
    return {std::move(name), std::nullopt, "-", std::move(limit), false, std::move(reason)};
}

std::optional<Window> WindowFromJson(const Json& value, std::string& error) {
    // The contains tests must come before the indexing, since operator[] on a const Json needs the
    // key to exist. The size test refuses additional keys, so a misspelt extra is reported instead
    // of ignored.
    if (!value.is_object() || !value.contains("min") || !value.contains("max") || value.size() != 2 ||
        !value["min"].is_number() || !value["max"].is_number()) {
        error = "takes {\"min\": NUMBER, \"max\": NUMBER}";
        return std::nullopt;
    }
    const Window w{value["min"].get<double>(), value["max"].get<double>()};
    if (w.Low > w.High) {
        error = "min is above max";
        return std::nullopt;
    }
    return w;
}

std::optional<bool> OnOffFromJson(const Json& value, std::string& error) {
    // Only the two strings match; a JSON true or false ends in the error.
    if (value == "on") return true;
    if (value == "off") return false;
    error = "takes \"on\" or \"off\"";
    return std::nullopt;
}

}  // namespace

// A window is replaced whole, so its low and high ends always come from the same source.
// LampsGreen has no "not given" state: `over` can switch it on but cannot switch it off.
void CheckLimits::Override(const CheckLimits& over) {
    if (over.Cell) Cell = over.Cell;
    if (over.SpreadMax) SpreadMax = over.SpreadMax;
    if (over.SumTolerance) SumTolerance = over.SumTolerance;
    if (over.LampsGreen) LampsGreen = true;
    if (over.Dfet) Dfet = over.Dfet;
    if (over.Cfet) Cfet = over.Cfet;
    if (over.Temp) Temp = over.Temp;
}

std::optional<Window> ParseWindow(const std::string& text) {
    // Splits at the first colon, so "3:4:5" fails on its second part "4:5". Equal ends such as
    // "3.5:3.5" make a valid window.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto low = WholeDouble(text.substr(0, colon));
    const auto high = WholeDouble(text.substr(colon + 1));
    if (!low || !high || *low > *high) return std::nullopt;
    return Window{*low, *high};
}

LimitsFile ParseLimitsJson(const std::string& text) {
    LimitsFile file;
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        file.Error = std::string("not JSON: ") + e.what();
        return file;
    }
    if (!json.is_object()) {
        file.Error = "not a JSON object";
        return file;
    }
    // A missing key yields the null default, which differs from the expected text and gives the
    // same error as a wrong one. value() throws on anything but an object, which is why the object
    // test comes first.
    if (json.value("format", Json()) != "kelvaro-limits") {
        file.Error = "format: must be \"kelvaro-limits\"";
        return file;
    }
    if (json.value("version", Json()) != 1) {
        file.Error = "version: only version 1 is known";
        return file;
    }
    CheckLimits& l = file.Limits;
    // Json objects iterate in sorted key order, not file order. "cfet" and "dfet" are therefore
    // handled before "fets", which then sets both, and the first problem reported is the first by
    // key.
    for (const auto& [key, value] : json.items()) {
        std::string problem;
        if (key == "format" || key == "version") {
            continue;
        } else if (key == "cell" || key == "temp") {
            (key == "cell" ? l.Cell : l.Temp) = WindowFromJson(value, problem);
        } else if (key == "spreadMax" || key == "sumTolerance") {
            // is_number has to be tested first: get<double> throws on a string, and this loop is
            // outside the try block.
            if (!value.is_number() || value.get<double>() < 0)
                problem = "takes a number of volts, 0 or more";
            else
                (key == "spreadMax" ? l.SpreadMax : l.SumTolerance) = value.get<double>();
        } else if (key == "lamps") {
            if (value != "green")
                problem = "takes \"green\"";
            else
                l.LampsGreen = true;
        } else if (key == "fets") {
            l.Dfet = l.Cfet = OnOffFromJson(value, problem);
        } else if (key == "dfet" || key == "cfet") {
            (key == "dfet" ? l.Dfet : l.Cfet) = OnOffFromJson(value, problem);
        } else {
            problem = "unknown limit";
        }
        if (!problem.empty()) {
            // Limits handled before the bad key stay in file.Limits, so a caller must look at
            // Error before using them.
            file.Error = key + ": " + problem;
            return file;
        }
    }
    // A file with only format and version is refused, as a check without limits would have nothing
    // to fail.
    if (l.Empty()) file.Error = "no limit given";
    return file;
}

LimitsFile LoadLimitsFile(const std::string& path) {
    std::string text;
    InputFileError error;
    if (!ReadInputFile(path, kMaxLimitsFileBytes, text, error)) return {{}, error.Text};
    return ParseLimitsJson(text);
}

// Each limit that is set adds at least one line, whether or not its reading exists. The lines
// follow a fixed order: cells, spread, sum, lamps, DFET, CFET, then the external and internal
// temperatures.
std::vector<CheckLine> EvaluateCheck(const CheckReadings& r, const CheckLimits& limits) {
    std::vector<CheckLine> lines;
    const std::string scanReason = r.ScanProblem.empty() ? "the scan was not read" : r.ScanProblem;
    if (limits.Cell || limits.SpreadMax) {
        // Collected once for both the cell and the spread limit, already rounded, so the printed
        // and the compared values agree. Positions without a reading are left out, and chip 0's
        // cells come first.
        std::vector<std::pair<std::string, double>> cells;
        if (r.Scan)
            for (int chip = 0; chip < 2; ++chip)
                for (size_t p = 0; p < r.Scan->Cells[chip].size(); ++p)
                    if (r.Scan->Cells[chip][p])
                        cells.emplace_back(calibration::CellName(chip, static_cast<int>(p)),
                                           Milli(*r.Scan->Cells[chip][p]));
        // Tells a scan that ran but gave no cell apart from a scan that is missing altogether.
        const std::string reason = r.Scan ? "no cell was read" : scanReason;
        if (limits.Cell) {
            const std::string limit = WindowText(*limits.Cell, 3, "V");
            if (cells.empty()) lines.push_back(Missing("cells", limit, reason));
            for (const auto& [name, volts] : cells)
                lines.push_back({name, volts, Fixed(volts, 3) + " V", limit, Within(volts, *limits.Cell), ""});
        }
        if (limits.SpreadMax) {
            const std::string limit = "at most " + Fixed(*limits.SpreadMax, 3) + " V";
            if (cells.empty()) {
                lines.push_back(Missing("cell spread", limit, reason));
            } else {
                // Needs at least one cell, which the branch above ensures. A single cell is both
                // lowest and highest and gives a spread of 0.
                const auto [low, high] = std::minmax_element(cells.begin(), cells.end(),
                                                             [](auto& a, auto& b) { return a.second < b.second; });
                // Subtracting can bring float noise back: 3.712 - 3.7 comes out slightly above
                // 0.012 and would fail a limit of 0.012 without this second rounding.
                const double spread = Milli(high->second - low->second);
                const bool pass = spread <= Milli(*limits.SpreadMax);
                lines.push_back({"cell spread", spread, Fixed(spread, 3) + " V", limit, pass, ""});
            }
        }
    }
    if (limits.SumTolerance) {
        const std::string limit = "at most " + Fixed(*limits.SumTolerance, 3) + " V";
        const char* name = "Sum of Cells - Pack Voltage";
        if (!r.Scan || !r.Scan->CellSum || !r.Scan->PackVoltage) {
            lines.push_back(Missing(name, limit, r.Scan ? "Sum of Cells or Pack Voltage was not read" : scanReason));
        } else if (!r.CellsNotMeasured.empty()) {
            std::string cells;
            for (const std::string& cell : r.CellsNotMeasured) cells += (cells.empty() ? "" : ", ") + cell;
            lines.push_back(Missing(name, limit,
                                    "Sum of Cells leaves out " + cells +
                                        " (the scan does not measure them), so it is not the pack's voltage"));
        } else {
            // Both voltages are rounded before the subtraction: 14.8004 and 14.7996 each become
            // 14.8, so the difference is 0 rather than 0.0008.
            const double difference = Milli(std::fabs(Milli(*r.Scan->CellSum) - Milli(*r.Scan->PackVoltage)));
            const bool pass = difference <= Milli(*limits.SumTolerance);
            lines.push_back({name, difference, Fixed(difference, 3) + " V", limit, pass, ""});
        }
    }
    const std::string statusReason = r.StatusProblem.empty() ? "the status was not read" : r.StatusProblem;
    if (limits.LampsGreen) {
        if (r.Lamps.empty()) lines.push_back(Missing("status lamps", "green", statusReason));
        // Each lamp gets its own line, and any text other than "green" fails, so a grey lamp fails
        // just as a red one does.
        for (const auto& [caption, shown] : r.Lamps)
            lines.push_back({caption, std::nullopt, shown, "green", shown == "green", ""});
    }
    // An empty `wanted` adds no line, while a wanted "off" is a real limit that a FET switched on
    // fails.
    const auto fet = [&](const char* name, const std::optional<bool>& wanted, const std::optional<bool>& state) {
        if (!wanted) return;
        const std::string limit = *wanted ? "on" : "off";
        if (!state)
            lines.push_back(Missing(name, limit, statusReason));
        else
            lines.push_back({name, std::nullopt, *state ? "on" : "off", limit, *state == *wanted, ""});
    };
    fet("DFET", limits.Dfet, r.Dfet);
    fet("CFET", limits.Cfet, r.Cfet);
    if (limits.Temp) {
        const std::string limit = WindowText(*limits.Temp, 1, "degC");
        // The member pointers let one lambda serve both sensors. The voltage is never compared; it
        // only explains a missing temperature, as in "2.998 V has no temperature".
        const auto temp = [&](const char* name, const std::optional<float> MonitorReadings::*celsius,
                              const std::optional<float> MonitorReadings::*volts) {
            if (!r.Scan)
                lines.push_back(Missing(name, limit, scanReason));
            else if (!((*r.Scan).*celsius))
                lines.push_back(Missing(name, limit,
                                        ((*r.Scan).*volts) ? Fixed(*((*r.Scan).*volts), 3) + " V has no temperature"
                                                           : std::string("not read")));
            else {
                const double c = Milli(*((*r.Scan).*celsius));
                lines.push_back({name, c, Fixed(c, 1) + " degC", limit, Within(c, *limits.Temp), ""});
            }
        };
        temp("External Temp", &MonitorReadings::ExternalCelsius, &MonitorReadings::ExternalVolts);
        temp("Internal Temp", &MonitorReadings::InternalCelsius, &MonitorReadings::InternalVolts);
    }
    return lines;
}

std::string CheckText(const std::vector<CheckLine>& lines) {
    size_t width[3] = {0, 0, 0};
    for (const CheckLine& l : lines) {
        width[0] = std::max(width[0], l.Name.size());
        width[1] = std::max(width[1], l.MeasuredText.size());
        width[2] = std::max(width[2], l.Limit.size());
    }
    // `w` must be at least the text's size, or the unsigned subtraction would wrap to a huge
    // count. The loop above ensures that by taking the maximum over the same lines.
    const auto pad = [](const std::string& text, size_t w) { return text + std::string(w - text.size(), ' '); };
    std::string text;
    for (const CheckLine& l : lines) {
        text += pad(l.Name, width[0]) + "  " + pad(l.MeasuredText, width[1]) + "  " + pad(l.Limit, width[2]) + "  " +
                (l.Pass ? "PASS" : "FAIL");
        if (!l.Reason.empty()) text += "  (" + l.Reason + ")";
        text += "\n";
    }
    return text;
}

}  // namespace kelvaro::cli
