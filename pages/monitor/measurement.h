#pragma once
// Cell and temperature measurement shared by the Monitor and Calibration pages:
// the partition tables and row rule, the scan-status wait, the conversions and
// number formats, and Measurement, which holds a page's partition byte and
// failure flag, reads one channel in either arrangement and walks the cells.
// Standard C++ only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/state.h"
#include "core/translatable.h"
#include "link/services.h"

namespace kelvaro::monitor {

// ---- Partition tables -------------------------------------------------------
// clang-format off
// Eight rows of fourteen entries: 0..6 the main chip (position or channel 1..7),
// 7..13 the companion chip (entry 7 + i for its position or channel i + 1).
inline constexpr int kPartitionRows = 8;
inline constexpr int kPartitionEntries = 14;
inline constexpr int kCompanionEntry = 7;  // first companion entry
inline constexpr int kPositionsPerChip = kCompanionEntry;  // cell positions 0..6 of either chip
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

// ---- Where the cells sit ----------------------------------------------------
// Whether partition row `row` has a cell at `position` (0..6) of `chip`.
bool HasCell(int row, DeviceIndex chip, int position);
// How many of the main chip's cells of row `row` sit at positions 0..`position`:
// the relayed channel of the cell at `position`, and its offset slot plus one.
int CellOrdinal(int row, int position);
// Direct arrangement: the main chip's channel whose reading lands at `position`;
// none when no channel of the row does.
std::optional<uint8_t> DirectChannelAt(int row, int position);

// ---- Partition byte ---------------------------------------------------------
// Low nibble main chip, high nibble companion (ctrl::CellPartition); the value a
// page holds before its first show and keeps when the controller's byte cannot
// be read.
inline constexpr uint8_t kDefaultPartitionByte = 0x75;

// ---- One channel ------------------------------------------------------------
// Analog channels of a chip: 1..7 cell inputs, 8 thermistor, 9 internal sensor.
inline constexpr unsigned kAdcSettleMs = 64;

// ---- Scan status wait ------------------------------------------------------
// The page-show and calibration handshakes pause 100 ms after every read that
// is not yet done, at most 50 reads (5 s); the read that says done ends the
// wait at once. A refresh polls faster, pausing between its reads: a
// status read is two adapter transfers of 1-2 ms each, and the controller
// takes 150 ms and more to scan, so 10 ms keeps the bus mostly idle and adds
// at most one pause to the wait. Its bound stays at 4 s, the time 2000
// unpaused reads took at a millisecond a transfer.
inline constexpr unsigned kScanStatusPauseMs = 100;
inline constexpr int kScanStatusMaxReadsPaused = 50;
inline constexpr unsigned kScanStatusPollPauseMs = 10;
inline constexpr unsigned kScanStatusPollTimeoutMs = 4000;
inline constexpr unsigned kScanStatusReadMs = 2;  // the two transfers of one read, at least
inline constexpr int kScanStatusMaxReadsPolled =
    static_cast<int>(kScanStatusPollTimeoutMs / (kScanStatusPollPauseMs + kScanStatusReadMs));

// Reads the controller's scan status register until it reads 2: with `pause`,
// pausing 100 ms after every successful read that is not 2; without, pausing
// 10 ms between reads. Returns false (abandon the calling operation) after showing
// `readFailedText` on a failed read, or kScanDoneTimeoutText when the bound
// runs out.
bool WaitScanDone(Services& services, Owner owner, bool pause, const char* readFailedText);

// ---- One page's measurement -------------------------------------------------
// What a page that measures cells holds: the partition byte it read or built
// when it was last shown, the flag a failed reading sets for the rest of the
// run, and the window its messages belong to. It reads single channels and
// walks a partition row's cells in the order the board expects.
class Measurement {
public:
    Measurement(Services& services, Owner owner, uint8_t partitionByte = kDefaultPartitionByte);

    // The partition step run when the page is shown. Relay: read the
    // controller's CellPartition into the partition byte and both program-wide
    // partitions (a failed read is silent and changes nothing). Direct,
    // single-chip: 07H, or MainCellPartition when configured. Direct, otherwise:
    // 75H with each configured partition replacing its nibble.
    void UpdatePartitionByte();
    uint8_t PartitionByte() const { return partitionByte_; }

    // Set by the first failed reading; cleared only for a run that goes on unattended.
    bool Failed() const { return failed_; }
    void ClearFailed() { failed_ = false; }
    // Whether the last Read succeeded (Failed stays set once any reading failed).
    bool LastReadOk() const { return lastReadOk_; }

    // Reads channel `channel` of `chip` (Main or Companion) in volts.
    // Relay: the controller answers in millivolts; a main-chip cell channel
    // above the partition byte's main nibble, a companion cell channel above its
    // companion nibble and the companion's channel 8 read 0.0 without bus traffic.
    // Direct: selects the channel in the chip's register 03H, keeping its other
    // bits (the companion's output is routed through the main chip's channel
    // 6), waits 64 ms through the sleep seam and reads the A/D converter.
    // Within a walk each chip's 03H is read once, on its first reading: only
    // this page writes it meanwhile, so what it wrote is what the chip holds.
    // On failure: sets Failed, then shows kReadAnalogFailedText or
    // kAnalogOutWriteFailedText, and returns -1.0.
    float Read(DeviceIndex chip, uint8_t channel);

    // Where a cell walk puts each reading: chip, position (0..6), volts.
    using CellSink = std::function<void(DeviceIndex chip, int position, float volts)>;
    // The main chip's cells of row `row`, up to the configured MainCellPartition:
    // relayed as channels 1, 2, 3 ... spread over the positions the row marks;
    // direct as the channels DirectChannelTable marks, each to its position.
    // Every reading goes to `sink`, a failed one too; false once one failed.
    bool ReadMainCells(int row, const CellSink& sink);
    // The two-chip layout: `chip`'s positions `count - 1` down to 0, channel
    // position + 1, as the arrangement's table marks them.
    bool ReadChipCells(DeviceIndex chip, int row, int count, const CellSink& sink);

    // Progress of a walk of readings (a scan, a measurement): between
    // BeginWalk and EndWalk every Read is reported to `progress` as reading k
    // of n, n being the count of the last complete walk (0 before the first).
    using Progress = std::function<void(int reading, int readings)>;
    void SetProgress(Progress progress) { progress_ = std::move(progress); }
    void BeginWalk() {
        walkReadings_ = 0;
        analogOut_ = {};
    }
    void EndWalk(bool complete) {
        if (complete) lastWalkReadings_ = walkReadings_;
        walkReadings_ = -1;
        analogOut_ = {};
    }

    // PartitionRow and WaitScanDone with this page's window.
    int Row(int maxRow, PartitionNotice* notice = nullptr) { return PartitionRow(s_, owner_, maxRow, notice); }
    bool WaitScanDone(bool pause, const char* readFailedText) {
        return monitor::WaitScanDone(s_, owner_, pause, readFailedText);
    }

private:
    float ReadRelayed(DeviceIndex chip, uint8_t channel);
    float ReadDirect(DeviceIndex chip, uint8_t channel);
    // 03H of `chip` as the walk under way knows it, read from the chip when it does not.
    bool AnalogOut(DeviceIndex chip, uint8_t& value);
    bool SetAnalogOut(DeviceIndex chip, uint8_t value);
    float Fail(const char* text);

    Services& s_;
    Owner owner_;
    uint8_t partitionByte_;
    bool failed_ = false;
    bool lastReadOk_ = true;
    Progress progress_;
    int walkReadings_ = -1;  // -1: no walk under way
    int lastWalkReadings_ = 0;
    // Each chip's 03H during a walk; empty outside one and until first read.
    std::array<std::optional<uint8_t>, 2> analogOut_{};
};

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
inline constexpr const char* kConfigurePartitionText =
    KELVARO_TR_NOOP("kelvaro", "Please configure cell partition in the Pack tab.");
inline constexpr const char* kReadAnalogFailedText = KELVARO_TR_NOOP("kelvaro", "Read Analog Out failed!");
inline constexpr const char* kAnalogOutWriteFailedText =
    KELVARO_TR_NOOP("kelvaro", "Register Analog Out write failed!");
inline constexpr const char* kScanDoneTimeoutText =
    KELVARO_TR_NOOP("kelvaro", "The firmware controller did not finish its scan!");

}  // namespace kelvaro::monitor
