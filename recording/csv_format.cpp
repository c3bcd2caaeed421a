/*
 * Builds the log's text: HeaderRow names the columns, and AppendRow writes a measurement under
 * them. Both walk the same Columns in the same order, so a column added, moved or made conditional
 * in one must change in the other too. The Field overloads write the comma first and then the
 * value if there is one, which keeps later fields in place when a reading is absent. Readings go
 * through AppendShown, while elapsed time keeps its fixed three decimals through AppendFixed.
 */
#include "recording/csv_format.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace kelvaro::recording {

namespace {

const char* UnitText(TempUnit unit) {
    return unit == TempUnit::Celsius ? "degC" : "V";
}

// The page shows volts and degrees with three decimals and the rate with one.
constexpr int kShownDecimals = 3;
constexpr int kRateDecimals = 1;
// A pack at rest or on a slow charge moves well under 0.1 mV per second.
constexpr int kBoardRateDecimals = 3;

void AppendFixed(std::string& out, double value, int decimals) {
    char text[48];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out.append(text, r.ptr);
}

void Field(std::string& out, const std::optional<float>& v, int decimals = kShownDecimals) {
    out += ',';
    if (v) AppendShown(out, *v, decimals);
}

// RFC 4180: quoted when it holds a separator or a quote; one line always.
void MessageField(std::string& out, std::string_view message) {
    out += ',';
    std::string text(message);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    // Line breaks are already blanks here, so only a comma or a quote calls for quoting. A message
    // of a,"b" is written as "a,""b""".
    if (text.find_first_of(",\"") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void Field(std::string& out, const std::optional<bool>& v) {
    out += ',';
    if (v) out += *v ? '1' : '0';
}

void Field(std::string& out, const std::optional<uint8_t>& v) {
    out += ',';
    if (!v) return;
    char text[4];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<unsigned>(*v));
    out.append(text, r.ptr);
}

}  // namespace

void AppendShown(std::string& out, float value, int decimals) {
    // The field stays empty, as for a reading that was not taken, instead of holding text such as
    // nan or inf.
    if (!std::isfinite(value)) return;
    // std::to_chars never looks at the locale; fixed with a precision rounds as printf does.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string_view shown(text, static_cast<size_t>(r.ptr - text));
    // Zeros are removed only behind a decimal point; without this test a value shown as 100 with
    // no decimals would shrink to 1. With three decimals, 5.000 becomes 5. and then 5.
    if (shown.find('.') != std::string_view::npos) {
        while (shown.back() == '0') shown.remove_suffix(1);
        if (shown.back() == '.') shown.remove_suffix(1);
    }
    // A small negative value such as -0.0001 rounds to -0.000 and is trimmed to -0, so the sign is
    // dropped last.
    if (shown == "-0") shown = "0";
    out.append(shown);
}

std::string IsoUtc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    // Division rounds toward zero, so times before the epoch are shifted to round down: -1 ms
    // gives second -1 and 999 ms, which keeps the milliseconds between 0 and 999.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string out(text, n);
    out += '.';
    out += static_cast<char>('0' + millis / 100);
    out += static_cast<char>('0' + millis / 10 % 10);
    out += static_cast<char>('0' + millis % 10);
    out += 'Z';
    return out;
}

// InspectLog compares this text byte for byte with the start of an existing file, so any change in
// wording or order stops older logs from matching.
std::string HeaderRow(const Columns& c) {
    std::string out = "Time (UTC),Elapsed (s)";
    for (int chip = 0; chip < 2; ++chip) {
        for (int i = 0; i < kReadingCellPositions; ++i) {
            if (!c.Cells[chip][i]) continue;
            out += ',';
            if (c.TwoChip) out += chip == 0 ? "QV7731 " : "QV5533 ";
            out += "CELL" + std::to_string(i + 1) + " (V)";
        }
    }
    out += ",Pack Voltage (V),Sum of Cells (V),Pack dV/dt (mV/s)";
    out += std::string(",External Temp (") + UnitText(c.External) + ")";
    out += std::string(",Internal Temp (") + UnitText(c.Internal) + ")";
    out += ",Over Voltage,Under Voltage";
    for (const char* lamp : kStatusLampNames) out += std::string(",") + lamp;
    out += ",DFET,CFET,Discharging,Charging";
    if (c.Messages) out += ",Message";
    out += kLineEnd;
    return out;
}

void AppendRow(std::string& out, const Columns& c, const RowTime& time, const MonitorReadings* m,
               const StatusReadings* s, std::string_view message, const BoardRate* boardRate) {
    // Empty readings stand in for a null part, so the code below writes its commas without
    // checking for null at each field.
    static const MonitorReadings kNoMonitor;
    static const StatusReadings kNoStatus;
    const MonitorReadings& mr = m ? *m : kNoMonitor;
    const StatusReadings& sr = s ? *s : kNoStatus;

    out += IsoUtc(time.Wall);
    out += ',';
    AppendFixed(out, time.ElapsedSeconds, 3);
    for (int chip = 0; chip < 2; ++chip)
        for (int i = 0; i < kReadingCellPositions; ++i)
            if (c.Cells[chip][i]) Field(out, mr.Cells[chip][i]);
    Field(out, mr.PackVoltage);
    Field(out, mr.CellSum);
    // The pointer chooses the source of the rate and its value may still be absent: a BoardRate
    // without a number leaves the field empty and does not fall back to the reading's own rate.
    if (boardRate) {
        out += ',';
        if (boardRate->MillivoltsPerSecond)
            AppendShown(out, static_cast<float>(*boardRate->MillivoltsPerSecond), kBoardRateDecimals);
    } else {
        Field(out, mr.Rate, kRateDecimals);
    }
    // The unit comes from the columns, not from what was measured, so a log headed degC gets an
    // empty field when only volts are known.
    Field(out, c.External == TempUnit::Celsius ? mr.ExternalCelsius : mr.ExternalVolts);
    Field(out, c.Internal == TempUnit::Celsius ? mr.InternalCelsius : mr.InternalVolts);
    Field(out, mr.OverVoltage);
    Field(out, mr.UnderVoltage);
    for (const auto& lamp : sr.Lamps) Field(out, lamp);
    Field(out, sr.Dfet);
    Field(out, sr.Cfet);
    Field(out, sr.Discharging);
    Field(out, sr.Charging);
    if (c.Messages) MessageField(out, message);
    out += kLineEnd;
}

}  // namespace kelvaro::recording
