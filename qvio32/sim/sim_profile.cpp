/*
 * Reads a profile of current against time and answers what it asks for at a given moment.
 * ParseProfileFile loads a file and passes its text to ParseProfileText, while
 * ParseCurrentShortForm builds a profile from a key and a short value. Both builders fill a local
 * profile and hand it over only on success, so a failed parse leaves the caller's profile as it
 * was. The lookups use binary search and therefore depend on the ascending times that the text
 * parser enforces.
 */
#include "qvio32/sim/sim_profile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/input_file.h"

namespace qvio32::sim {

namespace {

// A profile longer than this is no bench run (about 31 years).
constexpr double kMaxProfileSeconds = 1e9;
// Larger files are refused before they are read whole.
constexpr std::uintmax_t kMaxProfileBytes = 16 * 1024 * 1024;

// Succeeds only if the whole trimmed text is one finite number, so "1.5x", "inf" and "nan" fail.
// On failure value may already have been overwritten.
bool ParseNumber(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return false;
    // from_chars does not accept a leading plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// "2A", "2.5A" or "500mA": amps above 0 and at most the board's limit.
bool ParseAmps(std::string_view text, double& amps) {
    double scale = 1.0;
    // Milliamps are tested first because "500mA" also ends in A. It becomes 500 x 0.001 = 0.5 A,
    // and the limit below is checked after that scaling.
    if (text.size() > 2 && text.substr(text.size() - 2) == "mA") {
        scale = 0.001;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 'A') {
        text.remove_suffix(1);
    } else {
        return false;
    }
    if (!ParseNumber(text, amps)) return false;
    amps *= scale;
    return amps > 0 && amps <= kMaxProfileAmps;
}

// The unit is required, and the value must be above 0 and at most 5 V.
bool ParseVolts(std::string_view text, double& volts) {
    if (text.size() < 2 || text.back() != 'V') return false;
    return ParseNumber(text.substr(0, text.size() - 1), volts) && volts > 0 && volts <= 5.0;
}

std::string Place(const std::string& name, size_t line, size_t column) {
    return "profile " + name + " line " + std::to_string(line) + " column " + std::to_string(column) + ": ";
}

// Stream formatting keeps messages short: 2.5 prints as "2.5", where std::to_string would give
// "2.500000".
std::string Number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

double CurrentProfile::At(double seconds) const {
    if (Points.empty()) return 0.0;
    // Finds the first point strictly later than the asked time. Where two points share a time, the
    // second one therefore applies from that very moment, which is how a profile makes a step.
    const auto after = std::upper_bound(Points.begin(), Points.end(), seconds,
                                        [](double t, const ProfilePoint& p) { return t < p.AtSeconds; });
    if (after == Points.begin()) return 0.0;  // before the first point nothing is asked
    const auto before = std::prev(after);
    // The last current is held without end.
    if (after == Points.end()) return before->Amps;
    // The span cannot be zero, since before is at or earlier than the asked time and after is
    // later. With 1 A at 0 s and 3 A at 10 s, 5 s gives 2 A.
    const double span = after->AtSeconds - before->AtSeconds;
    return before->Amps + (after->Amps - before->Amps) * (seconds - before->AtSeconds) / span;
}

// Amps per second, matching At: zero before the first point and from the last one on, where the
// current is constant. Exactly on a point it gives the slope of the segment that follows.
double CurrentProfile::Slope(double seconds) const {
    const auto after = std::upper_bound(Points.begin(), Points.end(), seconds,
                                        [](double t, const ProfilePoint& p) { return t < p.AtSeconds; });
    if (after == Points.begin() || after == Points.end()) return 0.0;
    const auto before = std::prev(after);
    return (after->Amps - before->Amps) / (after->AtSeconds - before->AtSeconds);
}

// Strictly later than the given time, so a caller that moves from point to point makes progress
// each time; infinity means no change lies ahead.
double CurrentProfile::NextPointAfter(double seconds) const {
    const auto after = std::upper_bound(Points.begin(), Points.end(), seconds,
                                        [](double t, const ProfilePoint& p) { return t < p.AtSeconds; });
    return after == Points.end() ? std::numeric_limits<double>::infinity() : after->AtSeconds;
}

bool ParseProfileText(std::string_view text, const std::string& name, CurrentProfile& profile, std::string& error) {
    CurrentProfile parsed;
    size_t lineNumber = 0;
    bool headerAllowed = true;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline, and npos + 1 would wrap to 0 and loop forever, so that
        // case removes all the remaining text.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        // One heading such as "time,current" may come before the data. Blank and comment lines
        // ahead of it do not use up that allowance, but a data line does. The cast is needed
        // because isalpha is undefined for negative char values.
        if (headerAllowed && std::isalpha(static_cast<unsigned char>(line[first]))) {
            headerAllowed = false;
            continue;
        }
        headerAllowed = false;
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            error = Place(name, lineNumber, first + 1) + "expected TIME,CURRENT";
            return false;
        }
        const std::string_view currentField = line.substr(comma + 1);
        if (currentField.find(',') != std::string_view::npos) {
            // Points at the start of the third field, counted from 1: in "1,2,3" the first comma
            // is at index 1 and the next at 1 within currentField, giving column 5.
            error = Place(name, lineNumber, comma + 3 + currentField.find(',')) +
                    "expected TIME,CURRENT, found a third field";
            return false;
        }
        double seconds = 0, amps = 0;
        if (!ParseNumber(line.substr(0, comma), seconds)) {
            error = Place(name, lineNumber, 1) + "time is not a number";
            return false;
        }
        if (seconds < 0 || seconds > kMaxProfileSeconds) {
            error = Place(name, lineNumber, 1) + "time " + Number(seconds) + " s is outside 0 to 1e9 s";
            return false;
        }
        // Equal times pass, since two points at one time form a step.
        if (!parsed.Points.empty() && seconds < parsed.Points.back().AtSeconds) {
            error = Place(name, lineNumber, 1) + "time goes back (" + Number(seconds) + " s after " +
                    Number(parsed.Points.back().AtSeconds) + " s)";
            return false;
        }
        if (!ParseNumber(currentField, amps)) {
            error = Place(name, lineNumber, comma + 2) + "current is not a number";
            return false;
        }
        // Checked on the magnitude because discharge currents are negative.
        if (std::fabs(amps) > kMaxProfileAmps) {
            error = Place(name, lineNumber, comma + 2) + "current " + Number(amps) + " A is beyond the board's " +
                    Number(kMaxProfileAmps) + " A";
            return false;
        }
        // A third point at one time would make the step ambiguous.
        if (parsed.Points.size() >= 2 && parsed.Points[parsed.Points.size() - 2].AtSeconds == seconds) {
            error = Place(name, lineNumber, 1) + "a third point at " + Number(seconds) + " s";
            return false;
        }
        parsed.Points.push_back({seconds, amps});
    }
    if (parsed.Points.empty()) {
        error = "profile " + name + " line " + std::to_string(lineNumber == 0 ? 1 : lineNumber) +
                " column 1: no TIME,CURRENT points";
        return false;
    }
    profile = std::move(parsed);
    return true;
}

bool ParseProfileFile(const std::string& path, CurrentProfile& profile, std::string& error) {
    std::string text;
    kelvaro::InputFileError problem;
    if (!kelvaro::ReadInputFile(path, kMaxProfileBytes, text, problem)) {
        error = "profile " + path + ": " +
                (problem.Problem == kelvaro::InputProblem::Missing ? "cannot be read: No such file or directory"
                                                                   : problem.Text);
        return false;
    }
    // An editor's byte-order mark is not part of the first time.
    kelvaro::SkipByteOrderMark(text);
    return ParseProfileText(text, path, profile, error);
}

// Returns false without a message, unlike the text parser, so the caller has to word the error.
bool ParseCurrentShortForm(std::string_view key, std::string_view value, CurrentProfile& profile) {
    const size_t colon = value.find(':');
    const std::string_view first = value.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
    CurrentProfile parsed;
    double amps = 0;
    if (!ParseAmps(first, amps)) return false;
    if (key == "charge") {
        parsed.What = CurrentProfile::Kind::Charge;
        parsed.ChargeAmps = amps;
        // The stop voltage is optional, but a colon with nothing after it is refused.
        if (colon != std::string_view::npos && !ParseVolts(second, parsed.StopVolts)) return false;
    } else if (key == "discharge") {
        if (colon != std::string_view::npos) return false;
        // A single point at time 0 is enough, because At holds the last current. The sign turns
        // the positive amount typed into a discharge.
        parsed.Points = {{0.0, -amps}};
    } else if (key == "cycle") {
        parsed.What = CurrentProfile::Kind::Cycle;
        parsed.ChargeAmps = amps;
        // Both currents are required, as in "1A:2A". DischargeAmps is kept as a positive amount,
        // unlike the negative current in Points.
        if (colon == std::string_view::npos || !ParseAmps(second, parsed.DischargeAmps)) return false;
    } else {
        return false;
    }
    profile = std::move(parsed);
    return true;
}

}  // namespace qvio32::sim
