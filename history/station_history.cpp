#include "history/station_history.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "history/stores.h"

namespace kelvaro::history {

namespace {

bool Digits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    return std::all_of(text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + count),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "YYYY-MM-DD" with a plausible month and day.
bool IsDate(const std::string& text) {
    if (text.size() < 10 || !Digits(text, 0, 4) || text[4] != '-' || !Digits(text, 5, 2) || text[7] != '-' ||
        !Digits(text, 8, 2))
        return false;
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "YYYY-MM-DDTHH:MM:SS" followed by optional fractions and a "Z".
bool IsUtcTime(const std::string& text) {
    if (!IsDate(text) || text.size() < 20 || text[10] != 'T' || !Digits(text, 11, 2) || text[13] != ':' ||
        !Digits(text, 14, 2) || text[16] != ':' || !Digits(text, 17, 2) || text.back() != 'Z')
        return false;
    size_t i = 19;
    if (i < text.size() - 1) {
        if (text[i] != '.' || !Digits(text, i + 1, text.size() - 1 - (i + 1))) return false;
    }
    return true;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string StepsText(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& step : steps) text += (text.empty() ? "" : "; ") + step;
    return text;
}

}  // namespace

namespace detail {

std::string JoinSteps(const std::vector<std::string>& steps) {
    std::string text;
    for (size_t i = 0; i < steps.size(); ++i) text += (i ? "\n" : "") + steps[i];
    return text;
}

std::vector<std::string> SplitSteps(const std::string& text) {
    std::vector<std::string> steps;
    if (text.empty()) return steps;
    std::istringstream in(text);
    std::string step;
    while (std::getline(in, step)) steps.push_back(step);
    return steps;
}

std::string SinceBound(const std::string& since) {
    // A bare date is its midnight; "T00:00:00" sorts before any time of that day.
    if (since.size() == 10) return since + "T00:00:00";
    // To the second: "…:SS" sorts before "…:SSZ" and "…:SS.fffZ" of that second.
    return since.substr(0, 19);
}

}  // namespace detail

std::string CheckRecord(const RunRecord& record) {
    if (record.Serial.empty()) return "the serial is empty";
    if (HasLineBreak(record.Serial)) return "the serial holds a line break";
    if (!IsUtcTime(record.Started)) return "start time '" + record.Started + "' is not an ISO 8601 UTC time";
    if (!IsUtcTime(record.Ended)) return "end time '" + record.Ended + "' is not an ISO 8601 UTC time";
    if (record.Result != "pass" && record.Result != "fail" && record.Result != "interrupted")
        return "result '" + record.Result + "' is not pass, fail or interrupted";
    for (const std::string& step : record.FailedSteps)
        if (step.empty() || HasLineBreak(step)) return "a failed step's name is empty or holds a line break";
    if (HasLineBreak(record.Report)) return "the report path holds a line break";
    return {};
}

std::string CheckSince(const std::string& since) {
    if ((since.size() == 10 && IsDate(since)) || IsUtcTime(since)) return {};
    return "'" + since + "' is not a date (YYYY-MM-DD) or an ISO 8601 UTC time (YYYY-MM-DDTHH:MM:SSZ)";
}

bool IsPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(const std::string& location) {
    if (!IsPostgresLocation(location)) return location;
    // scheme://user:password@host...: the password never reaches a message or a log. A password typed
    // unencoded may hold '/' or '@', so the user part ends at the last '@' before the query.
    std::string shown = location;
    const size_t scheme = shown.find("://") + 3;
    const size_t query = shown.find('?', scheme);
    const size_t at = shown.rfind('@', query == std::string::npos ? std::string::npos : query);
    if (at != std::string::npos && at >= scheme) {
        const size_t colon = shown.find(':', scheme);
        if (colon != std::string::npos && colon < at) shown = shown.substr(0, colon) + ":***" + shown.substr(at);
    }
    // A password given as a query parameter, as often as it is given.
    for (size_t from = shown.find('?', scheme); from != std::string::npos && from < shown.size();) {
        const size_t end = shown.find('&', from + 1);
        const size_t start = from + 1;
        if (shown.compare(start, 9, "password=") == 0) {
            shown = shown.substr(0, start + 9) + "***" + (end == std::string::npos ? "" : shown.substr(end));
            from = shown.find('&', start + 9);
        } else {
            from = end;
        }
    }
    return shown;
}

std::string DefaultLocation() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/kelvaro/history.sqlite";
}

std::unique_ptr<Store> OpenStore(const std::string& location, std::string& error) {
    if (location.empty()) {
        error = "no history location given";
        return nullptr;
    }
    if (IsPostgresLocation(location)) return detail::OpenPostgres(location, error);
    return detail::OpenSqlite(location, error);
}

std::string FormatTable(const std::vector<RunRecord>& rows) {
    const std::vector<std::string> header = {"Serial", "Started", "Result", "Failed steps", "Report"};
    std::vector<std::vector<std::string>> cells;
    for (const RunRecord& r : rows)
        cells.push_back({r.Serial, r.Started, r.Result, StepsText(r.FailedSteps), r.Report});
    std::vector<size_t> width(header.size());
    for (size_t k = 0; k < header.size(); ++k) width[k] = header[k].size();
    for (const auto& line : cells)
        for (size_t k = 0; k < line.size(); ++k) width[k] = std::max(width[k], line[k].size());
    auto row = [&](const std::vector<std::string>& line) {
        std::string text;
        for (size_t k = 0; k < line.size(); ++k) {
            text += line[k];
            if (k + 1 < line.size()) text += std::string(width[k] - line[k].size() + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text + "\n";
    };
    std::string text = row(header);
    for (const auto& line : cells) text += row(line);
    return text;
}

std::string FormatCsv(const std::vector<RunRecord>& rows) {
    std::string text = "serial,started,ended,result,failed steps,report\r\n";
    for (const RunRecord& r : rows)
        text += CsvField(r.Serial) + "," + r.Started + "," + r.Ended + "," + r.Result + "," +
                CsvField(StepsText(r.FailedSteps)) + "," + CsvField(r.Report) + "\r\n";
    return text;
}

}  // namespace kelvaro::history
