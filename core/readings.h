#pragma once
// One measurement as the window took it, for whoever records or charts it:
// every Monitor scan and every status refresh hands one of these to a
// ReadingsSink. An empty optional is a reading that failed or was not taken in
// that measurement, never a value kept from an earlier one.
#include <array>
#include <cstdint>
#include <optional>

namespace kelvaro {

inline constexpr int kReadingCellPositions = 7;  // cell positions 0..6 of a chip
inline constexpr int kStatusLampCount = 7;

// What a Monitor operation (scan, refresh, unit button) read.
struct MonitorReadings {
    // [chip][position], volts; chip 0 main, 1 companion. Only positions whose
    // field showed a reading of this operation hold a value.
    std::array<std::array<std::optional<float>, kReadingCellPositions>, 2> Cells{};
    std::optional<float> PackVoltage;  // volts, as the page shows it
    std::optional<float> CellSum;      // volts
    std::optional<float> Rate;         // mV/s
    // The main chip's temperatures, in both units (the Celsius value is empty
    // where the voltage has no temperature, as the page shows it).
    std::optional<float> ExternalVolts;
    std::optional<float> ExternalCelsius;
    std::optional<float> InternalVolts;
    std::optional<float> InternalCelsius;
    std::optional<bool> OverVoltage;  // lamp red
    std::optional<bool> UnderVoltage;
};

// Lamps of the status panel in the order of kStatusLampNames.
inline constexpr std::array<const char*, kStatusLampCount> kStatusLampNames = {
    "WKUP Pin Active", "Ext OverTemperature",    "Int OverTemperature", "Load Fail",
    "Short Circuit",   "Discharge Over Current", "Charge Over Current",
};

// What a status refresh read.
struct StatusReadings {
    std::array<std::optional<bool>, kStatusLampCount> Lamps{};  // lamp shown red
    std::optional<bool> Dfet;                                   // FET on
    std::optional<bool> Cfet;
    std::optional<uint8_t> Discharging;  // the controller's direction bytes (0 or 1)
    std::optional<uint8_t> Charging;
};

// Receives each measurement as it completes, on the thread that measured.
class ReadingsSink {
public:
    virtual ~ReadingsSink() = default;
    virtual void OnMonitorReadings(const MonitorReadings& readings) = 0;
    virtual void OnStatusReadings(const StatusReadings& readings) = 0;
};

}  // namespace kelvaro
