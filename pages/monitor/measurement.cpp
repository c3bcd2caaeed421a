/*
 * Turns the pack's partition settings into a table row, reads cell and temperature channels, and
 * converts the raw answers to volts, degrees and text. A reading goes either through the
 * controller, which answers in millivolts, or directly, by selecting a channel on the chip and
 * reading the converter. The cell walks hand each reading to a sink and stop at the first failure,
 * which stays flagged until it is cleared. During a walk the channel-select registers are
 * remembered to save bus reads.
 */
#include "pages/monitor/measurement.h"

#include <algorithm>
#include <cmath>

#include "core/number_text.h"
#include "core/state.h"

namespace kelvaro::monitor {

int ClampRow(int row, int maxRow) {
    if (row < 0) return 0;
    return row > maxRow ? maxRow : row;
}

int PartitionRow(Services& services, Owner owner, int maxRow, PartitionNotice* notice) {
    const ProgramState& st = services.State;
    // The notice is keyed by both partitions, so changing either one brings the message back.
    // Without a notice the message appears on every call.
    const auto tell = [&] {
        if (notice && notice->shown && notice->main == st.MainCellPartition &&
            notice->companion == st.CompanionCellPartition)
            return;
        services.Prompt.Tell(owner, kConfigurePartitionText);
        if (notice) *notice = {true, st.MainCellPartition, st.CompanionCellPartition};
    };
    int row = 0;
    if (st.LinkState.SingleChipPack) {
        row = st.MainCellPartition - 4;
        if (st.MainCellPartition == kPartitionNotConfigured) {
            tell();
            row = 2;
        }
    } else {
        // Main 5 and companion 7 give 5 + 7 - 5 = 7, the last table row.
        row = st.MainCellPartition + st.CompanionCellPartition - 5;
        if (st.MainCellPartition == kPartitionNotConfigured || st.CompanionCellPartition == kPartitionNotConfigured) {
            tell();
            row = 7;
        }
    }
    // A single-chip partition below 4 gives a negative row, and row 7 exceeds the Monitor page's
    // limit of 6; clamping keeps later table lookups in bounds.
    return ClampRow(row, maxRow);
}

// The position must be 0..6: a larger one for the main chip would land in the companion's half of
// the row.
bool HasCell(int row, DeviceIndex chip, int position) {
    return CellPositionTable[row][(chip == Companion ? kCompanionEntry : 0) + position] != 0;
}

// Sums the row's marks up to the position. Row 0 begins 1, 0, 1, 1, so position 3 gives 3; an
// empty position repeats the count of the cell before it.
int CellOrdinal(int row, int position) {
    int ordinal = 0;
    for (int i = 0; i <= position; ++i) ordinal += CellPositionTable[row][i];
    return ordinal;
}

// Searches the position table backwards, in the main chip's entries only. In row 0, position 4 is
// found at entry 6, so the answer is channel 7.
std::optional<uint8_t> DirectChannelAt(int row, int position) {
    for (int k = 0; k < kPositionsPerChip; ++k)
        if (DirectChannelTable[row][k] && DirectPositionTable[row][k] == position) return static_cast<uint8_t>(k + 1);
    return std::nullopt;
}

// Keeps a reference to the services, which must therefore outlive this object.
Measurement::Measurement(Services& services, Owner owner, uint8_t partitionByte)
    : s_(services), owner_(owner), partitionByte_(partitionByte) {}

void Measurement::UpdatePartitionByte() {
    ProgramState& st = s_.State;
    if (st.LinkState.RelayMode) {
        uint8_t value = 0;
        if (!s_.Board.ReadByte(Controller, ctrl::CellPartition, value)) return;
        partitionByte_ = value;
        st.MainCellPartition = ctrl::MainPartitionOf(value);
        st.CompanionCellPartition = ctrl::CompanionPartitionOf(value);
        return;
    }
    if (st.LinkState.SingleChipPack) {
        // A configured main partition (0..6) is the whole byte.
        partitionByte_ =
            st.MainCellPartition == kPartitionNotConfigured ? 0x07 : static_cast<uint8_t>(st.MainCellPartition);
        return;
    }
    // The default fills in only the nibble that is missing. The program-wide partitions stay
    // unconfigured, so the row lookup still asks the user to set them.
    const int main = st.MainCellPartition != kPartitionNotConfigured ? st.MainCellPartition
                                                                     : ctrl::MainPartitionOf(kDefaultPartitionByte);
    const int companion = st.CompanionCellPartition != kPartitionNotConfigured
                              ? st.CompanionCellPartition
                              : ctrl::CompanionPartitionOf(kDefaultPartitionByte);
    partitionByte_ = ctrl::CellPartitionByte(main, companion);
}

float Measurement::Fail(const char* text) {
    // Flag first: a poll tick delivered while the message is open must not scan again.
    failed_ = true;
    analogOut_ = {};  // a failed transfer leaves 03H unknown
    lastReadOk_ = false;
    s_.Prompt.Tell(owner_, text);
    return -1.0f;
}

// With partition byte 75H the main limit is 5, so main channels 6 and 7 return 0.0 at once. Such a
// skipped channel still counts as a successful read.
float Measurement::ReadRelayed(DeviceIndex chip, uint8_t channel) {
    const bool cellChannel = channel < chip::Channel_Thermistor;
    if (chip == Main && cellChannel && channel > ctrl::MainPartitionOf(partitionByte_)) return 0.0f;
    if (chip == Companion && cellChannel && channel > ctrl::CompanionPartitionOf(partitionByte_)) return 0.0f;
    if (chip == Companion && channel == chip::Channel_Thermistor) return 0.0f;
    uint8_t answer[adc::ConversionLength] = {};
    if (!s_.Board.ReadAnalog(chip, channel, adc::ConversionLength, answer)) return Fail(kReadAnalogFailedText);
    return RelayAnswerToVolts(answer[0], answer[1]);
}

bool Measurement::AnalogOut(DeviceIndex chip, uint8_t& value) {
    auto& known = analogOut_[chip == Companion ? 1 : 0];
    if (known) {
        value = *known;
        return true;
    }
    if (!s_.Board.ReadByte(chip, chip::AnalogOut, value)) return false;
    // Remembered only while a walk runs; outside one, each call reads the chip afresh.
    if (walkReadings_ >= 0) known = value;
    return true;
}

bool Measurement::SetAnalogOut(DeviceIndex chip, uint8_t value) {
    if (!s_.Board.WriteByte(chip, chip::AnalogOut, value)) return false;
    auto& known = analogOut_[chip == Companion ? 1 : 0];
    // Updated only after the write succeeded, so the remembered value is one the chip accepted.
    if (walkReadings_ >= 0) known = value;
    return true;
}

float Measurement::ReadDirect(DeviceIndex chip, uint8_t channel) {
    if (chip == Companion) {
        // The companion's output reaches the converter through the main chip's routing channel.
        uint8_t route = 0;
        if (!AnalogOut(Main, route)) return Fail(kReadAnalogFailedText);
        // A main-chip reading in between replaces the routing channel, so this is checked for
        // every companion reading; consecutive companion readings skip the write.
        if ((route & chip::AnalogOut_ChannelMask) != chip::Channel_CompanionRoute) {
            route = static_cast<uint8_t>((route & ~chip::AnalogOut_ChannelMask) | chip::Channel_CompanionRoute);
            if (!SetAnalogOut(Main, route)) return Fail(kAnalogOutWriteFailedText);
        }
    }
    // 03H also holds user flags 0 and 1 (bits 6 and 7): change only the channel bits.
    uint8_t select = 0;
    if (!AnalogOut(chip, select)) return Fail(kReadAnalogFailedText);
    select = static_cast<uint8_t>((select & ~chip::AnalogOut_ChannelMask) | (channel & chip::AnalogOut_ChannelMask));
    if (!SetAnalogOut(chip, select)) return Fail(kAnalogOutWriteFailedText);
    // The newly selected output needs time to settle before the converter samples it.
    s_.Sleep.SleepMs(kAdcSettleMs);
    uint8_t code[adc::ConversionLength] = {};
    if (!s_.Board.ReadAnalog(Adc, channel, adc::ConversionLength, code)) return Fail(kReadAnalogFailedText);
    return AdcCodeToVolts(code[0], code[1], channel);
}

float Measurement::Read(DeviceIndex chip, uint8_t channel) {
    if (walkReadings_ >= 0 && progress_) {
        ++walkReadings_;
        // Taking the larger count keeps k from exceeding n when this walk outgrows the last one:
        // after a walk of 10, reading 11 is reported as 11 of 11.
        progress_(walkReadings_, lastWalkReadings_ > 0 ? std::max(lastWalkReadings_, walkReadings_) : 0);
    }
    lastReadOk_ = true;
    if (s_.State.LinkState.RelayMode) return ReadRelayed(chip, channel);
    return ReadDirect(chip, channel);
}

bool Measurement::ReadMainCells(int row, const CellSink& sink) {
    const int partition = s_.State.MainCellPartition;
    if (s_.State.LinkState.RelayMode) {
        int channel = 0;
        for (int i = 0; i < kPositionsPerChip; ++i) {
            // Empty positions use up no channel: in row 0, channels 1 to 4 go to positions 0, 2, 3
            // and 5.
            if (!CellPositionTable[row][i]) continue;
            ++channel;
            sink(Main, i, Read(Main, static_cast<uint8_t>(channel)));
            // The flag is not reset here, so one left from an earlier failure ends the walk after
            // its first reading.
            if (failed_) return false;
            if (channel == partition + 1) break;
        }
        return true;
    }
    for (int k = 0; k < kPositionsPerChip; ++k) {
        if (DirectChannelTable[row][k]) {
            sink(Main, DirectPositionTable[row][k], Read(Main, static_cast<uint8_t>(k + 1)));
            if (failed_) return false;
        }
        if (k + 1 == partition + 1) break;
    }
    return true;
}

// Unlike the main-cell walk, a relayed channel here is always position + 1, with gaps skipped
// rather than closed up. In the direct arrangement the table moves the reading: companion channel
// 7 in row 4 goes to position 4. The count must not exceed 7.
bool Measurement::ReadChipCells(DeviceIndex chip, int row, int count, const CellSink& sink) {
    const bool relay = s_.State.LinkState.RelayMode;
    const int base = chip == Companion ? kCompanionEntry : 0;
    for (int i = count - 1; i >= 0; --i) {
        const int entry = base + i;
        if (relay ? !CellPositionTable[row][entry] : !DirectChannelTable[row][entry]) continue;
        sink(chip, relay ? i : DirectPositionTable[row][entry], Read(chip, static_cast<uint8_t>(i + 1)));
        if (failed_) return false;
    }
    return true;
}

bool WaitScanDone(Services& services, Owner owner, bool pause, const char* readFailedText) {
    // The polled bound is 4000 / (10 + 2) = 333 reads.
    const int bound = pause ? kScanStatusMaxReadsPaused : kScanStatusMaxReadsPolled;
    for (int i = 0; i < bound; ++i) {
        // Pausing before every read but the first lets an already finished scan return without
        // delay.
        if (!pause && i > 0) services.Sleep.SleepMs(kScanStatusPollPauseMs);
        uint8_t status = 0;
        if (!services.Board.ReadByte(Controller, ctrl::ScanStatus, status)) {
            services.Prompt.Tell(owner, readFailedText);
            return false;
        }
        // Done ends the wait at this read: a pause after it would only delay what comes next.
        if (status == ctrl::ScanStatus_Done) return true;
        if (pause) services.Sleep.SleepMs(kScanStatusPauseMs);
    }
    services.Prompt.Tell(owner, kScanDoneTimeoutText);
    return false;
}

float RelayAnswerToVolts(uint8_t high, uint8_t low) {
    // The 16-bit cast restores the sign: FFH, FEH is -2 mV, not 65534.
    const auto millivolts = static_cast<int16_t>((high << 8) | low);
    return static_cast<float>(millivolts / 1000.0);
}

float AdcCodeToVolts(uint8_t high, uint8_t low, uint8_t channel) {
    const auto code = static_cast<int16_t>((high << 8) | low);
    // Code 4096 gives 4096 * 6.6 / 8192 = 3.3 V, or 1.65 V on a channel above 7.
    double volts = code * 3.3 * 2 / (8192 * 1.0);
    if (channel > 7) volts = volts / 2.0;
    return static_cast<float>(volts);
}

std::optional<int> ThermistorCelsius(float volts) {
    // Rejecting 3.3 V and above also keeps the divisor below from reaching zero.
    if (!(volts < 3.3f)) return std::nullopt;  // also rejects NaN
    const double rk = 46400.0 * volts / (3.3 - volts) / 1000.0;
    const auto& t = ThermistorTable;
    if (!(rk > t.back()) || rk > t.front()) return std::nullopt;
    size_t i = 1;
    while (!(t[i] < rk)) ++i;  // first entry below rk; exists since rk > t.back()
    // At 1.65 V rk is 46.4, between 53.6 and 42.5, so i is 2: -10 + 4 - 5 * 3.9 / 11.1 is about
    // -7.8, cut toward zero to -7.
    const double celsius =
        (5.0 * static_cast<double>(i) - 20.0) + 4.0 - 5.0 * (rk - t[i]) / (static_cast<double>(t[i - 1]) - t[i]);
    return static_cast<int>(std::trunc(celsius));
}

float InternalCelsius(float volts) {
    // A reading of 1.275 V lies 0.175 V above the reference, which is 50 degrees below 85, so
    // about 35.
    return static_cast<float>((volts - 1.1) / (-0.0035) + 85.0);
}

// Only NaN shows the placeholder; the -1.0 of a failed reading is formatted like any other number.
std::string FormatReading(float value) {
    if (std::isnan(value)) return kNoReadingText;
    return FormatFixed(value, 4, 3);
}

std::string FormatRate(float value) {
    return FormatFixed(value, 7, 1);
}

}  // namespace kelvaro::monitor
