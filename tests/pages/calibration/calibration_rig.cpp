#include "tests/pages/calibration/calibration_rig.h"

namespace kelvaro::testing {

uint8_t BoardModel::NextStatus() {
    if (scanStatus.empty()) return ctrl::ScanStatus_Done;
    const std::size_t i = statusReads_ < scanStatus.size() ? statusReads_ : scanStatus.size() - 1;
    ++statusReads_;
    return scanStatus[i];
}

qvio32::Reply BoardModel::operator()(const qvio32::Call& call) {
    const bool fails = fail.count(qvio32::Describe(call)) != 0;
    const uint8_t controller = kDeviceAddress[Controller];
    switch (call.op) {
        case qvio32::Op::IOWrite_Noaddr:
            if (call.address == controller) {
                lastFrame_ = call.data;
                lastFrameFails_ = fails;
            }
            return {fails ? 0 : 1, {}};
        case qvio32::Op::IORead_Noaddr: {
            if (fails) return {0, {}};
            if (call.address == kDeviceAddress[Adc]) {
                const int code = adcCode[selectedChip_][selectedChannel_];
                return {1, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0}};
            }
            if (lastFrame_.empty() || lastFrameFails_) return {0, {}};
            const uint8_t command = lastFrame_[0];
            if ((command & 0xE0) == relay::ChipAnalog) {
                const int mv = millivolts[(command >> relay::DeviceShift) & 1][command & 0x0F];
                return {1, {static_cast<uint8_t>(mv >> 8), static_cast<uint8_t>(mv)}};
            }
            if ((command & 0xC0) == relay::ControllerRead) {
                const uint16_t reg = command & 0x3F;
                if (reg == ctrl::ScanStatus) return {1, {NextStatus()}};
                if (reg == ctrl::CellPartition) return {1, {partition}};
            }
            return {1, {0x00}};
        }
        case qvio32::Op::IOWrite:
            if (!fails && call.reg == chip::AnalogOut && !call.data.empty()) {
                if (call.address == kDeviceAddress[Main]) analogRoute = call.data[0];
                selectedChip_ = call.address == kDeviceAddress[Companion] ? 1 : 0;
                selectedChannel_ = call.data[0] & chip::AnalogOut_ChannelMask;
            }
            return {fails ? 0 : 1, {}};
        case qvio32::Op::IORead:
            if (fails) return {0, {}};
            if (call.address == controller && call.reg == ctrl::ScanStatus) return {1, {NextStatus()}};
            if (call.address == kDeviceAddress[Main] && call.reg == chip::AnalogOut) return {1, {analogRoute}};
            return {1, {0x00}};
        default:
            return {1, {}};
    }
}

std::vector<std::string> CalibrationRig::Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : board.io.Trace())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

}  // namespace kelvaro::testing
