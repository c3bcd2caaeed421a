#pragma once
// The readings log's CSV text (RFC 4180): a header row naming every column
// with its unit, then one row per measurement. Numbers use '.' whatever the
// locale; an empty field is a reading that failed or was not taken. Lines end
// in CR LF.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/readings.h"

namespace kelvaro::recording {

enum class TempUnit { Volts, Celsius };

// Which columns a log has; fixed when it starts.
struct Columns {
    bool TwoChip = false;  // cell columns carry the chip's name
    // Cell positions the partition uses, [chip][position]; the companion's only on two-chip packs.
    std::array<std::array<bool, kReadingCellPositions>, 2> Cells{};
    TempUnit External = TempUnit::Volts;
    TempUnit Internal = TempUnit::Volts;
    // A last column "Message": runs that go on after a failure (monitor
    // --keep-going, the window's --record) say there what went wrong.
    bool Messages = false;
    friend bool operator==(const Columns&, const Columns&) = default;
};

// When a row was taken.
struct RowTime {
    std::chrono::system_clock::time_point Wall;
    double ElapsedSeconds = 0.0;  // since the recording started, or the board's clock
};

// A board with its own clock: the rate column is this (mV per board second,
// empty without one) in place of the page's, with the decimals a slow rate needs.
struct BoardRate {
    std::optional<double> MillivoltsPerSecond;
};

// The header row, with its line end.
std::string HeaderRow(const Columns& columns);

// Appends one row (with its line end) to `out`; a null part is a measurement
// of the other kind, whose fields stay empty. `message` goes to the Message
// column (ignored without one); line breaks in it become blanks.
void AppendRow(std::string& out, const Columns& columns, const RowTime& time, const MonitorReadings* monitor,
               const StatusReadings* status, std::string_view message = {}, const BoardRate* boardRate = nullptr);

// A number as the window shows it ("%.*f" with `decimals`), written as the
// shortest text of that shown number: 22.380001 shown as "22.380" is "22.38".
// Nothing for a value that is not finite.
void AppendShown(std::string& out, float value, int decimals);

// "2026-12-18T13:24:51.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point t);

inline constexpr const char* kLineEnd = "\r\n";

}  // namespace kelvaro::recording
