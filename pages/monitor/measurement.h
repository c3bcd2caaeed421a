#pragma once
// Cell and temperature measurement shared by the Monitor and Calibration pages:
// the partition tables and row rule, one channel reading in either arrangement,
// the partition step run when a page is shown, the scan-status wait, and the
// conversions and number formats. Standard C++ only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "link/services.h"

namespace kelvaro {

// ---- Partition tables -------------------------------------------------------
// clang-format off
// Eight rows of fourteen entries: 0..6 the main chip (position or channel 1..7),
// 7..13 the companion chip (entry 7 + i for its position or channel i + 1).
inline constexpr int kPartitionRows = 8;
inline constexpr int kPartitionEntries = 14;
inline constexpr int kCompanionEntry = 7;  // first companion entry
using PartitionTable = std::array<std::array<int8_t, kPartitionEntries>, kPartitionRows>;

// Which cell positions carry a cell (1 = yes). In the relay arrangement it also
// decides which channels are read; in both it decides which fields show a value.
inline constexpr PartitionTable CellPositionTable = {{
    {1, 0, 1, 1, 0, 1, 0,   0, 0, 0, 0, 0, 0, 0},
    {1, 0, 1, 1, 1, 1, 0,   0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 0,   0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1,   0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 0, 0, 0,   1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 0, 0, 0,   1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 0, 0,   1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 0, 0,   1, 1, 1, 1, 1, 1, 0},
}};

// Direct arrangement: entry k set = channel k + 1 of that chip is read.
inline constexpr PartitionTable DirectChannelTable = {{
    {1, 1, 1, 1, 0, 0, 1,   0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 0, 1,   0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1,   0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 0, 0, 0,   1, 1, 1, 1, 0, 0, 1},
    {1, 1, 1, 1, 0, 0, 0,   1, 1, 1, 1, 0, 0, 1},
    {1, 1, 1, 1, 1, 0, 0,   1, 1, 1, 1, 0, 0, 1},
    {1, 1, 1, 1, 1, 0, 0,   1, 1, 1, 1, 1, 0, 1},
    {1, 1, 1, 1, 1, 0, 0,   1, 1, 1, 1, 1, 1, 1},
}};

// Direct arrangement: the cell position that receives the reading of entry k;
// -1 only where DirectChannelTable is 0.
inline constexpr PartitionTable DirectPositionTable = {{
    { 0,  1,  2,  3, -1, -1,  4,   -1, -1, -1, -1, -1, -1, -1},
    { 0,  1,  2,  3,  4, -1,  5,   -1, -1, -1, -1, -1, -1, -1},
    { 0,  1,  2,  3,  4,  5,  6,   -1, -1, -1, -1, -1, -1, -1},
    { 0,  1,  2, -1, -1, -1, -1,    0,  1,  2,  3, -1, -1,  4},
    { 0,  1,  2,  3, -1, -1, -1,    0,  1,  2,  3, -1, -1,  4},
    { 0,  1,  2,  3,  4, -1, -1,    0,  1,  2,  3, -1, -1,  4},
    { 0,  1,  2,  3,  4, -1, -1,    0,  1,  2,  3,  4, -1,  5},
    { 0,  1,  2,  3,  4, -1, -1,    0,  1,  2,  3,  4,  5,  6},
}};

// clang-format on

// Resistance of the external thermistor in kilohms, entry i at 5i - 20 degrees C.
inline constexpr std::array<float, 22> ThermistorTable = {68.2f, 53.6f, 42.5f, 33.9f, 27.2f, 22.0f, 17.9f, 14.7f,
                                                          12.1f, 10.0f, 8.31f, 6.95f, 5.83f, 4.92f, 4.16f, 3.54f,
                                                          3.01f, 2.59f, 2.23f, 1.92f, 1.67f, 1.45f};

// ---- Partition row ----------------------------------------------------------
inline constexpr int kMonitorMaxRow = 6;  // the Monitor page never uses row 7
inline constexpr int kTableMaxRow = kPartitionRows - 1;

// row clamped into 0..maxRow.
int ClampRow(int row, int maxRow);

// The row for the program-wide partitions: MainCellPartition - 4 for a
// single-chip pack, MainCellPartition + CompanionCellPartition - 5 otherwise.
// A partition that is not configured shows kConfigurePartitionText (owned by
// `owner`) and gives row 2 (single-chip) or 7 (otherwise). Clamped into 0..maxRow.
//
// With `notice`, the message is shown at most once until a partition changes:
// a polled page would otherwise open it on every tick, and the direct two-chip
// arrangement offers no way to configure the companion's partition.
struct PartitionNotice {
    bool shown = false;
    int main = kPartitionNotConfigured;
    int companion = kPartitionNotConfigured;
};
int PartitionRow(Services& services, Owner owner, int maxRow, PartitionNotice* notice = nullptr);

// ---- Partition byte ---------------------------------------------------------
// Low nibble main chip, high nibble companion; the value a page holds before
// its first show and keeps when the controller's byte cannot be read.
inline constexpr uint8_t kDefaultPartitionByte = 0x75;

// The partition step run when a page is shown. Relay: read the controller's
// CellPartition into partitionByte and both program-wide partitions (a failed
// read is silent and changes nothing). Direct, single-chip: 07H, or
// MainCellPartition when configured. Direct, otherwise: 75H with each configured
// partition replacing its nibble.
void UpdatePartitionByte(Services& services, uint8_t& partitionByte);

// ---- One channel ------------------------------------------------------------
// Analog channels of a chip: 1..7 cell inputs, 8 thermistor, 9 internal sensor.
inline constexpr unsigned kAdcSettleMs = 64;

// Reads channel `channel` of `chip` (Main or Companion) in volts.
// Relay: the controller answers in millivolts; a main-chip cell channel above the
// low nibble of partitionByte, a companion cell channel above its high nibble and
// the companion's channel 8 read 0.0 without bus traffic.
// Direct: selects the channel through register 03H (the companion's output is
// routed through the main chip's channel 6), waits 64 ms through the sleep seam
// and reads the A/D converter.
// On failure: sets `failed` (the caller's own flag, never cleared here), then
// shows kReadAnalogFailedText or kAnalogOutWriteFailedText owned by `owner`,
// and returns -1.0.
float ReadChannelVoltage(Services& services, Owner owner, uint8_t partitionByte, bool& failed, DeviceIndex chip,
                         uint8_t channel);

// ---- Scan status wait ------------------------------------------------------
// Bound on the scan-status reads: the controller may never report done. With
// the 100 ms pause that is 5 s; without it, each read is two USB transfers of at
// least a millisecond, so the larger count keeps the bound at a few seconds.
inline constexpr int kScanStatusMaxReadsPaused = 50;
inline constexpr int kScanStatusMaxReadsUnpaused = 2000;
inline constexpr unsigned kScanStatusPauseMs = 100;

// Reads the controller's scan status register until it reads 2, pausing 100 ms
// after every successful read when `pause` is set. Returns false (abandon the
// calling operation) after showing `readFailedText` on a failed read, or
// kScanDoneTimeoutText when the bound runs out.
bool WaitScanDone(Services& services, Owner owner, bool pause, const char* readFailedText);

// ---- Conversions ------------------------------------------------------------
// Relay answer: signed 16-bit millivolts, high byte first.
float RelayAnswerToVolts(uint8_t high, uint8_t low);
// A/D converter result: signed 16-bit code, high byte first; channels above 7
// are halved on the board.
float AdcCodeToVolts(uint8_t high, uint8_t low, uint8_t channel);
// Thermistor voltage (thermistor to ground, 46.4 kilohm to 3.3 V) to whole
// degrees C, interpolated in ThermistorTable with the 4 degree offset. Empty
// outside the table (Rk above 68.2 or not above 1.45 kilohm, including a
// voltage at or above 3.3 V or a negative one).
std::optional<int> ThermistorCelsius(float volts);
// Internal sensor: 1.1 V at 85 degrees C, -3.5 mV per degree.
float InternalCelsius(float volts);

// ---- Formats ----------------------------------------------------------------
// "%4.3f"; a value that is not a number (no valid reading) shows kNoReadingText.
std::string FormatReading(float value);
// "%7.1f", the rate of change in mV/s.
std::string FormatRate(float value);
inline constexpr const char* kNoReadingText = "---";

// ---- Messages ---------------------------------------------------------------
inline constexpr const char* kConfigurePartitionText = "Please configure cell partition in the Pack tab.";
inline constexpr const char* kReadAnalogFailedText = "Read Analog Out failed!";
inline constexpr const char* kAnalogOutWriteFailedText = "Register Analog Out write failed!";
inline constexpr const char* kScanDoneTimeoutText = "The firmware controller did not finish its scan!";

}  // namespace kelvaro
