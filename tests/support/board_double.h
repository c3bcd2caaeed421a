#pragma once
// The board as logic tests see it behind the recording fake: the two chips'
// register files, the firmware controller's register file answering relay
// frames, the analog readings (relayed in millivolts, or the converter's code
// for the channel a chip's 03H selects), the scan status, and failures by
// register or by trace line. Unlike the simulated board it has no timing, no
// physics and no protocol referee: a test sets exactly the bytes it needs.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/registers.h"
#include "tests/support/recording_fake.h"

namespace kelvaro::testing {

class BoardDouble {
public:
    using Bytes = std::vector<uint8_t>;
    using Register = std::pair<DeviceIndex, uint16_t>;

    BoardDouble() = default;
    explicit BoardDouble(qvio32::RecordingFake& io) { Attach(io); }
    // Answers every call the fake sees from now on.
    void Attach(qvio32::RecordingFake& io);
    qvio32::Reply operator()(const qvio32::Call& call);

    // Register files: one byte per chip register; the controller's registers
    // with their widths (a read of more bytes is filled with zeros).
    std::array<std::array<uint8_t, 16>, 2> chip{};
    std::map<uint16_t, Bytes> controller;

    // Analog readings by chip and channel: relayed answers in millivolts, and
    // in the direct arrangement the converter's code.
    std::array<std::map<int, int>, 2> millivolts;
    std::array<std::map<int, int>, 2> adcCode;

    // Successive reads of the scan status register; the last one repeats.
    // Empty: the controller's 24H, done (2) when that was never set.
    Bytes scanStatus;

    // Register reads and writes that fail, by device and register; a failed
    // write changes nothing. A relayed chip write that fails answers status 1.
    std::set<Register> failReads, failWrites;
    void FailReads(DeviceIndex device, const std::set<uint8_t>& regs);
    void FailWrites(DeviceIndex device, const std::set<uint8_t>& regs);
    // Any call whose trace line (qvio32::Describe) is here fails; a relay frame
    // that fails also fails the read-back after it.
    std::set<std::string> fail;

    // The first byte of the last relay frame sent to the controller.
    uint8_t LastCommand() const { return frame_.empty() ? 0 : frame_[0]; }
    // The controller's partition byte (02H) and pack voltage (28H), for short.
    void SetPartition(uint8_t byte) { controller[ctrl::CellPartition] = {byte}; }
    void SetPackMillivolts(uint16_t mv) {
        controller[ctrl::PackVoltage] = {static_cast<uint8_t>(mv >> 8), static_cast<uint8_t>(mv)};
    }

private:
    qvio32::Reply Frame(const Bytes& frame);
    qvio32::Reply Answer(uint8_t count) const;
    Bytes Read(DeviceIndex device, uint16_t reg, uint8_t count);
    bool Store(DeviceIndex device, uint16_t reg, const Bytes& data);
    uint8_t NextScanStatus();

    Bytes frame_;
    qvio32::Reply answer_{0, {}};  // what the read-back after frame_ gets
    bool frameFailed_ = false;
    DeviceIndex selectedChip_ = Main;  // the converter's input, as 03H last chose it
    int selectedChannel_ = 0;
    std::size_t statusReads_ = 0;
};

}  // namespace kelvaro::testing
