#include "pages/monitor/measurement.h"

#include <cmath>

#include "core/number_text.h"

namespace kelvaro {

namespace {

constexpr uint8_t kLowNibble = 0x0F;
constexpr uint8_t kHighNibble = 0xF0;

float Fail(Services& s, Owner owner, bool& failed, const char* text) {
    // Flag first: a poll tick delivered while the message is open must not scan again.
    failed = true;
    s.Prompt.Tell(owner, text);
    return -1.0f;
}

float ReadRelayed(Services& s, Owner owner, uint8_t partitionByte, bool& failed, DeviceIndex chip, uint8_t channel) {
    const bool cellChannel = channel < chip::Channel_Thermistor;
    if (chip == Main && cellChannel && channel > (partitionByte & kLowNibble)) return 0.0f;
    if (chip == Companion && cellChannel && channel > (partitionByte >> 4)) return 0.0f;
    if (chip == Companion && channel == chip::Channel_Thermistor) return 0.0f;
    uint8_t answer[adc::ConversionLength] = {};
    if (!s.Board.ReadAnalog(chip, channel, adc::ConversionLength, answer))
        return Fail(s, owner, failed, kReadAnalogFailedText);
    return RelayAnswerToVolts(answer[0], answer[1]);
}

float ReadDirect(Services& s, Owner owner, bool& failed, DeviceIndex chip, uint8_t channel) {
    if (chip == Companion) {
        // The companion's output reaches the converter through the main chip's routing channel.
        uint8_t route = 0;
        if (!s.Board.ReadByte(Main, chip::AnalogOut, route)) return Fail(s, owner, failed, kReadAnalogFailedText);
        if ((route & chip::AnalogOut_ChannelMask) != chip::Channel_CompanionRoute) {
            route = static_cast<uint8_t>((route & ~chip::AnalogOut_ChannelMask) | chip::Channel_CompanionRoute);
            if (!s.Board.WriteByte(Main, chip::AnalogOut, route))
                return Fail(s, owner, failed, kAnalogOutWriteFailedText);
        }
    }
    // 03H also holds user flags 0 and 1 (bits 6 and 7): change only the channel bits.
    uint8_t select = 0;
    if (!s.Board.ReadByte(chip, chip::AnalogOut, select)) return Fail(s, owner, failed, kReadAnalogFailedText);
    select = static_cast<uint8_t>((select & ~chip::AnalogOut_ChannelMask) | (channel & chip::AnalogOut_ChannelMask));
    if (!s.Board.WriteByte(chip, chip::AnalogOut, select)) return Fail(s, owner, failed, kAnalogOutWriteFailedText);
    s.Sleep.SleepMs(kAdcSettleMs);
    uint8_t code[adc::ConversionLength] = {};
    if (!s.Board.ReadAnalog(Adc, channel, adc::ConversionLength, code))
        return Fail(s, owner, failed, kReadAnalogFailedText);
    return AdcCodeToVolts(code[0], code[1], channel);
}

}  // namespace

int ClampRow(int row, int maxRow) {
    if (row < 0) return 0;
    return row > maxRow ? maxRow : row;
}

int PartitionRow(Services& services, Owner owner, int maxRow, PartitionNotice* notice) {
    const ProgramState& st = services.State;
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
        row = st.MainCellPartition + st.CompanionCellPartition - 5;
        if (st.MainCellPartition == kPartitionNotConfigured || st.CompanionCellPartition == kPartitionNotConfigured) {
            tell();
            row = 7;
        }
    }
    return ClampRow(row, maxRow);
}

void UpdatePartitionByte(Services& services, uint8_t& partitionByte) {
    ProgramState& st = services.State;
    if (st.LinkState.RelayMode) {
        uint8_t value = 0;
        if (!services.Board.ReadByte(Controller, ctrl::CellPartition, value)) return;
        partitionByte = value;
        st.MainCellPartition = value & kLowNibble;
        st.CompanionCellPartition = value >> 4;
        return;
    }
    if (st.LinkState.SingleChipPack) {
        // A configured main partition (0..6) is the whole byte.
        partitionByte =
            st.MainCellPartition == kPartitionNotConfigured ? 0x07 : static_cast<uint8_t>(st.MainCellPartition);
        return;
    }
    uint8_t byte = kDefaultPartitionByte;
    if (st.MainCellPartition != kPartitionNotConfigured)
        byte = static_cast<uint8_t>((byte & kHighNibble) | (st.MainCellPartition & kLowNibble));
    if (st.CompanionCellPartition != kPartitionNotConfigured)
        byte = static_cast<uint8_t>((byte & kLowNibble) | ((st.CompanionCellPartition & kLowNibble) << 4));
    partitionByte = byte;
}

float ReadChannelVoltage(Services& services, Owner owner, uint8_t partitionByte, bool& failed, DeviceIndex chip,
                         uint8_t channel) {
    if (services.State.LinkState.RelayMode) return ReadRelayed(services, owner, partitionByte, failed, chip, channel);
    return ReadDirect(services, owner, failed, chip, channel);
}

bool WaitScanDone(Services& services, Owner owner, bool pause, const char* readFailedText) {
    const int bound = pause ? kScanStatusMaxReadsPaused : kScanStatusMaxReadsUnpaused;
    for (int i = 0; i < bound; ++i) {
        uint8_t status = 0;
        if (!services.Board.ReadByte(Controller, ctrl::ScanStatus, status)) {
            services.Prompt.Tell(owner, readFailedText);
            return false;
        }
        if (pause) services.Sleep.SleepMs(kScanStatusPauseMs);
        if (status == ctrl::ScanStatus_Done) return true;
    }
    services.Prompt.Tell(owner, kScanDoneTimeoutText);
    return false;
}

float RelayAnswerToVolts(uint8_t high, uint8_t low) {
    const auto millivolts = static_cast<int16_t>((high << 8) | low);
    return static_cast<float>(millivolts / 1000.0);
}

float AdcCodeToVolts(uint8_t high, uint8_t low, uint8_t channel) {
    const auto code = static_cast<int16_t>((high << 8) | low);
    double volts = code * 3.3 * 2 / (8192 * 1.0);
    if (channel > 7) volts = volts / 2.0;
    return static_cast<float>(volts);
}

std::optional<int> ThermistorCelsius(float volts) {
    if (!(volts < 3.3f)) return std::nullopt;  // also rejects NaN
    const double rk = 46400.0 * volts / (3.3 - volts) / 1000.0;
    const auto& t = ThermistorTable;
    if (!(rk > t.back()) || rk > t.front()) return std::nullopt;
    size_t i = 1;
    while (!(t[i] < rk)) ++i;  // first entry below rk; exists since rk > t.back()
    const double celsius =
        (5.0 * static_cast<double>(i) - 20.0) + 4.0 - 5.0 * (rk - t[i]) / (static_cast<double>(t[i - 1]) - t[i]);
    return static_cast<int>(std::trunc(celsius));
}

float InternalCelsius(float volts) {
    return static_cast<float>((volts - 1.1) / (-0.0035) + 85.0);
}

std::string FormatReading(float value) {
    if (std::isnan(value)) return kNoReadingText;
    return FormatFixed(value, 4, 3);
}

std::string FormatRate(float value) {
    return FormatFixed(value, 7, 1);
}

}  // namespace kelvaro
