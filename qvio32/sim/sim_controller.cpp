/*
 * Keeps a register image and answers the frames a host sends to it, counting the host's protocol
 * mistakes in a shared violations object as it goes. Frame() takes one frame, lets RefereeFrame()
 * judge it against the last refused chip write, then HandleFrame() runs it and leaves one answer
 * for ReadAnswer(). AddressedWrite() reaches the same Write() but leaves no answer behind. Nothing
 * here runs on a timer: a write stores a deadline, and later reads compare it with the clock value
 * the owner advances through a reference.
 */
#include "qvio32/sim/sim_controller.h"

#include <algorithm>
#include <cmath>

namespace qvio32::sim {

namespace {

// Controller registers the model gives meaning to.
constexpr uint8_t kCtrlPackType = 0x00;
constexpr uint8_t kCtrlPartition = 0x02;
constexpr uint8_t kCtrlChargerConnect = 0x1C;
constexpr uint8_t kCtrlFirmware = 0x20;
constexpr uint8_t kCtrlScanControl = 0x21;
constexpr uint8_t kCtrlCalibration = 0x22;
constexpr uint8_t kCtrlOffset = 0x23;
constexpr uint8_t kCtrlScanStatus = 0x24;
constexpr uint8_t kCtrlDirections = 0x25;
constexpr uint8_t kCtrlSleep = 0x27;
constexpr uint8_t kCtrlPackVoltage = 0x28;
// Set in register 00H when a second chip is wired, so a two-chip pack whose companion is silent
// shows 40H without this bit.
constexpr uint8_t kCompanionInUseBit = 0x80;

// Relay frame command fields.
constexpr uint8_t kKindMask = 0xC0;
constexpr uint8_t kKindControllerRead = 0x40;
constexpr uint8_t kKindChipWrite = 0x80;
constexpr uint8_t kKindControllerWrite = 0xC0;
constexpr uint8_t kAnalogBit = 0x20;
constexpr uint8_t kDeviceBit = 0x10;
constexpr uint8_t kChipRegMask = 0x0F;
constexpr uint8_t kCtrlRegMask = 0x3F;
constexpr uint8_t kMaxFrame = 20;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusChipNack = 0x01;
constexpr uint8_t kStatusBadFrame = 0xEE;
// The chips' protection registers and their write-enable register, the bracket's writes.
constexpr uint8_t kChipDischargeSet = 0x05;
constexpr uint8_t kChipFeatureSet = 0x07;
constexpr uint8_t kChipWriteEnable = 0x08;

constexpr int kThermistorChannel = 8;
constexpr int kInternalChannel = 9;

// Rounds to the nearest integer before clamping, so a reading beyond the 16-bit range sticks at
// the limit instead of wrapping to the other sign.
int16_t ClampInt16(double value) {
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

// Write() refuses a length that differs from this width and Store() cuts to it. No width may
// exceed 3, the bytes kept for each register.
uint8_t ControllerWidth(uint8_t reg) {
    switch (reg) {
        case 0x03:
        case 0x10:
        case 0x14:
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x19:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x21:
        case 0x25:
        case 0x28:
            return 2;
        case kCtrlOffset:
            return 3;
        default:
            return 1;
    }
}

// The pack, the violations and the clock value are held by reference and the chips by plain
// pointer, so all of them must outlive the model.
ControllerModel::ControllerModel(const Wiring& wiring, PackModel& pack, Violations& violations, const int64_t& nowMs,
                                 uint8_t packType, const SimConditions& conditions)
    : wiring_(wiring), pack_(pack), violations_(violations), nowMs_(nowMs), twoChip_(packType & 0x40) {
    const bool twoChip = twoChip_;
    // The pack firmware's parameter defaults, as a freshly flashed pack shows them.
    auto set = [this](uint8_t reg, std::initializer_list<uint8_t> bytes) {
        // Copies just the bytes given; the rest of the row keeps its initial zero. A list longer
        // than three bytes would run past the row.
        std::copy(bytes.begin(), bytes.end(), regs_[reg].begin());
    };
    uint8_t ctrl0 = packType;
    if (wiring_.Chips[1]) ctrl0 |= kCompanionInUseBit;
    set(kCtrlPackType, {ctrl0});
    set(0x01, {10});
    set(kCtrlPartition, {conditions.CellPartition.value_or(twoChip ? 0x75 : 0x06)});
    set(0x03, {0x01, 0xA4});
    set(0x04, {10});
    set(0x05, {41});
    set(0x06, {10});
    set(0x09, {30});
    set(0x0A, {10});
    set(0x0B, {31});
    set(0x0C, {10});
    set(0x0F, {1});
    set(0x10, {0x00, 0x01});
    set(0x11, {10});
    set(0x12, {10});
    set(0x14, {0xFF, 0xF6});
    set(0x16, {0x00, 10});
    set(0x17, {0x00, 2});
    set(0x18, {0x00, 30});
    set(0x19, {0x01, 0x90});
    set(0x1A, {1});
    set(0x1B, {0});
    set(kCtrlChargerConnect, {static_cast<uint8_t>(conditions.ChargerConnected ? 1 : 0)});
    set(0x1D, {2});
    set(0x1E, {0x00, 40});
    set(0x1F, {0x00, 0x00});
    // The version is stored high byte first: 0x0503 becomes 05H, 03H.
    const uint16_t firmware = conditions.FirmwareVersion.value_or(0x0503);
    set(kCtrlFirmware, {static_cast<uint8_t>(firmware >> 8), static_cast<uint8_t>(firmware & 0xFF)});
    set(kCtrlScanStatus, {kScanDone});
    set(0x26, {5});

    // Left at -1 when no wake time was asked for, which EnterSleepIfAsked() takes as sleeping
    // until woken by hand. 1.5 s becomes 1500 ms.
    if (conditions.WakeAfterSeconds) wakeAfterMs_ = std::llround(*conditions.WakeAfterSeconds * 1000.0);
    scanNeverDone_ = conditions.ScanNeverDone;
    badRelayStatus_ = conditions.BadRelayStatus;
}

// ---- what the registers stand for ----

// Below this the virtual pack's current counts as none flowing.
constexpr double kFlowAmps = 0.01;

// With a virtual pack the sign of its current decides, and -0.005 A counts as no flow. Without
// one, the main chip's discharge FET stands in for the current.
bool ControllerModel::Discharging() const {
    if (packAmps_) return !asleep_ && *packAmps_ < -kFlowAmps;
    return !asleep_ && wiring_.Chips[0] && wiring_.Chips[0]->DfetOn();
}

// Without a virtual pack the charge FET alone is not enough: register 1CH must also be nonzero, so
// a host write to that register changes the answer.
bool ControllerModel::Charging() const {
    if (packAmps_) return !asleep_ && *packAmps_ > kFlowAmps;
    return !asleep_ && wiring_.Chips[0] && wiring_.Chips[0]->CfetOn() && regs_[kCtrlChargerConnect][0] != 0;
}

int ControllerModel::CellsInUse(int chip) const {
    if (!wiring_.Chips[static_cast<size_t>(chip)]) return 0;
    const uint8_t partition = regs_[kCtrlPartition][0];
    // The low nibble is the main chip's count and the high nibble the companion's: 75H gives 5 and
    // 7. A nibble above 7 is cut to the seven channels a chip has here.
    return std::min(7, chip == 0 ? partition & 0x0F : partition >> 4);
}

int ControllerModel::PackCells(int chip) const {
    // Every cell the partition puts in use is in the series string, whatever a page of the host measures of it.
    return CellsInUse(chip);
}

uint16_t ControllerModel::PackMillivolts() const {
    return pack_.Millivolts({PackCells(0), PackCells(1)});
}

// Has no side effects, unlike Read(), so looking at the status does not disturb the poll timing.
// It writes three bytes whatever the register's width, and `reg` must be below 64.
void ControllerModel::Peek(uint8_t reg, uint8_t* out3) const {
    std::copy(regs_[reg].begin(), regs_[reg].end(), out3);
    if (reg == kCtrlDirections) {
        out3[0] = Discharging() ? 1 : 0;
        out3[1] = Charging() ? 1 : 0;
    } else if (reg == kCtrlPackVoltage) {
        // Computed at each look and sent high byte first: 12000 mV is 2EE0H, so 2EH then E0H.
        const uint16_t mv = PackMillivolts();
        out3[0] = static_cast<uint8_t>(mv >> 8);
        out3[1] = static_cast<uint8_t>(mv & 0xFF);
    } else if (reg == kCtrlScanStatus) {
        // The deadline starts at 0, so the status reads done until a 21H or 22H write moves it
        // ahead.
        out3[0] = (scanNeverDone_ || nowMs_ < scanDoneAtMs_) ? kScanBusy : kScanDone;
    }
}

// Sets the bytes without the effects of Write(): no scan, sleep, offset or calibration mode
// follows, and registers read-only to the host can be set. Missing bytes leave the old ones in
// place; a register past the end throws from at().
void ControllerModel::Store(uint8_t reg, const std::vector<uint8_t>& bytes) {
    auto& stored = regs_.at(reg);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), ControllerWidth(reg)), stored.begin());
}

void ControllerModel::Read(uint8_t reg, uint8_t length, uint8_t* out) {
    uint8_t bytes[3] = {};
    Peek(reg, bytes);
    if (reg == kCtrlScanStatus) {
        // The calibration pause wins over the scan's. Status reads at 1000 and 1060 ms count one
        // violation during a calibration (60 < 100) and none during a scan (60 >= 10).
        const int64_t pause = calibrationPoll_ ? kStatusPauseMs : scanPoll_ ? kScanPollPauseMs : 0;
        if (pause > 0 && lastStatusReadMs_ >= 0 && nowMs_ - lastStatusReadMs_ < pause) ++violations_.PauseTooShort;
        lastStatusReadMs_ = nowMs_;
        // Cleared after the pause check, so the read that finds the scan done is still judged,
        // while later status reads may come at any pace.
        if (bytes[0] == kScanDone) calibrationPoll_ = scanPoll_ = false;
    }
    // A host may ask for more bytes than a register holds; the bytes past the third read as zero.
    for (uint8_t i = 0; i < length; ++i) out[i] = i < 3 ? bytes[i] : 0;
}

bool ControllerModel::Write(uint8_t reg, uint8_t length, const uint8_t* data) {
    if (reg >= kControllerRegisterCount) return false;
    switch (reg) {
        case kCtrlPackType:
        case kCtrlFirmware:
        case kCtrlScanStatus:
        case kCtrlDirections:
        case kCtrlPackVoltage:
            // Accepted without effect, so the host sees a success status although the register is
            // unchanged. The length is not checked either.
            return true;  // read-only
        default:
            break;
    }
    // Each register takes exactly its width; the scan control also takes its one-byte form.
    const uint8_t width = ControllerWidth(reg);
    if (length != width && !(reg == kCtrlScanControl && length == 1)) {
        ++violations_.BadFrame;
        return false;
    }
    switch (reg) {
        case kCtrlScanControl:
            // A scan leaves calibration mode, which brings the offsets back into the relayed
            // readings. The value written plays no part in this.
            calibrationMode_ = false;
            calibrationPoll_ = false;
            scanPoll_ = true;
            // Forgets the last status read, so the first poll of the new measurement is not timed
            // against the previous one.
            lastStatusReadMs_ = -1;
            scanDoneAtMs_ = nowMs_ + kScanMs;
            break;
        case kCtrlCalibration:
            calibrationMode_ = true;
            calibrationPoll_ = true;
            scanPoll_ = false;
            lastStatusReadMs_ = -1;
            // Writing again before the deadline starts the wait over: at 1000 ms the scan ends at
            // 1150, and a second write at 1100 moves that to 1250.
            scanDoneAtMs_ = nowMs_ + kScanMs;
            break;
        case kCtrlOffset:
            // Byte 0 is the slot, then the signed value, high byte first: 07H FFH F6H puts -10 on
            // companion channel 1. A slot of 14 or more changes no offset, yet the write succeeds.
            if (data[0] < kOffsetSlots)
                offsets_[data[0]] = static_cast<int16_t>(static_cast<uint16_t>(data[1] << 8 | data[2]));
            break;
        case kCtrlSleep:
            // Sleep is noted here and entered later, so that a relayed command still gets its
            // answer.
            if (data[0] == 0x00) sleepPending_ = true;
            break;
        default:
            break;
    }
    // Clears the whole row first, so the one-byte form of 21H leaves no second byte from an
    // earlier write.
    std::fill(regs_[reg].begin(), regs_[reg].end(), 0);
    std::copy_n(data, length, regs_[reg].begin());
    return true;
}

// ---- frames and answers ----

void ControllerModel::SetAnswer(uint8_t length, const uint8_t* bytes) {
    answer_ = Answer::Data;
    // Stays set from the first data answer on; from then a read with nothing pending can repeat
    // the kept bytes.
    answeredOnce_ = true;
    answerLength_ = length;
    std::copy_n(bytes, length, answerBytes_.begin());
}

int16_t ControllerModel::RelayedMillivolts(int chip, int channel) {
    if (channel >= 1 && channel <= 7) {
        if (channel > CellsInUse(chip)) return 0;
        // Calibration mode gives the reading without its offset. Slots run seven to a chip, so
        // companion channel 3 is 1 * 7 + 3 - 1 = 9. A reading of 3.650 V with offset -10 gives
        // 3640.
        const int16_t offset = calibrationMode_ ? 0 : offsets_[static_cast<size_t>(chip * 7 + channel - 1)];
        return ClampInt16(pack_.CellReading(chip, channel, nowMs_) * 1000.0 + offset);
    }
    if (channel == kThermistorChannel) return ClampInt16(pack_.ThermistorReading() * 1000.0);
    if (channel == kInternalChannel) return ClampInt16(pack_.InternalReading() * 1000.0);
    return 0;
}

bool ControllerModel::Frame(uint8_t count, const uint8_t* frame) {
    // One answer at a time: the controller ignores a frame until its answer is read.
    if (AnswerPending()) {
        ++violations_.FrameWhileAnswerPending;
        return false;
    }
    // The direct wiring carries controller reads only; chip traffic goes to the chips themselves.
    if (!wiring_.Relay && (count < 1 || (frame[0] & kKindMask) != kKindControllerRead)) {
        ++violations_.UnreachableDevice;
        return false;
    }
    // The order matters: RefereeFrame() clears the refusal left by the previous frame, and
    // HandleFrame() may record a new one that must last until the next frame.
    pendingCounted_ = false;
    RefereeFrame(count, frame);
    HandleFrame(count, frame);
    return true;
}

void ControllerModel::RefereeFrame(uint8_t count, const uint8_t* frame) {
    // Matches just a well-formed register write with at least one data byte; the other frames
    // count as access without a write.
    const bool chipWrite =
        count >= 3 && (frame[0] & kKindMask) == kKindChipWrite && !(frame[0] & kAnalogBit) && count == frame[1] + 2;
    const int chip = chipWrite ? ((frame[0] & kDeviceBit) ? 1 : 0) : -1;
    const uint8_t reg = frame[0] & kChipRegMask;
    // A host that takes a refused bracket write for done goes on with the
    // bracket: the next protection register, or the closing 08H write.
    if (refusedChip_ >= 0 && chip == refusedChip_) {
        const ChipModel* target = wiring_.Chips[static_cast<size_t>(chip)];
        const bool protection = reg >= kChipDischargeSet && reg <= kChipFeatureSet;
        const bool closing =
            reg == kChipWriteEnable && refusedReg_ != kChipWriteEnable && target && target->ClosesBracket(frame[2]);
        // After a refused 05H, a write of 06H counts, while trying 05H again does not.
        if ((protection && reg != refusedReg_) || closing) ++violations_.WentOnAfterRefusal;
    }
    // A refusal is judged against the very next accepted frame and then forgotten, whatever that
    // frame was.
    refusedChip_ = -1;
    if (!chipWrite) return NoteAccess(-1, -1);
    // A write of several bytes is reported register by register: two bytes from 05H are noted as
    // 05H, then 06H.
    for (uint8_t i = 0; i < frame[1]; ++i) NoteAccess(chip, reg + i);
}

void ControllerModel::NoteAccess(int chip, int writtenReg) {
    for (size_t i = 0; i < wiring_.Chips.size(); ++i)
        if (wiring_.Chips[i]) wiring_.Chips[i]->NoteHostAccess(static_cast<int>(i) == chip ? writtenReg : -1);
}

void ControllerModel::RefuseChipWrite(uint8_t command, uint8_t status) {
    SetStatusAnswer(status);
    const int index = (command & kDeviceBit) ? 1 : 0;
    const uint8_t reg = command & kChipRegMask;
    // Refusals outside 05H to 08H are answered but not remembered, as they are no part of the
    // bracket.
    if (reg < kChipDischargeSet || reg > kChipWriteEnable) return;
    refusedChip_ = index;
    refusedReg_ = reg;
    // The host that stops here leaves the bracket as it was, as it should.
    if (ChipModel* chip = wiring_.Chips[static_cast<size_t>(index)]) chip->ExcuseBracket();
}

void ControllerModel::HandleFrame(uint8_t count, const uint8_t* frame) {
    // Nack is the starting answer, so a plain return below leaves the frame unanswered;
    // SetAnswer() replaces it.
    Nack();
    if (count < 2) {
        ++violations_.BadFrame;
        return;
    }
    const uint8_t command = frame[0];
    const uint8_t length = frame[1];
    const uint8_t kind = command & kKindMask;

    if (kind == kKindChipWrite || kind == kKindControllerWrite) {
        if (count != length + 2) {
            ++violations_.BadFrame;
            // A chip write of the wrong length goes through RefuseChipWrite(), so going on with
            // the bracket afterwards is noticed too.
            return kind == kKindChipWrite ? RefuseChipWrite(command, kStatusBadFrame)
                                          : SetStatusAnswer(kStatusBadFrame);
        }
        const uint8_t* data = frame + 2;
        if (kind == kKindControllerWrite) {
            const bool ok = Write(command & kCtrlRegMask, length, data);
            return SetStatusAnswer(ok ? kStatusOk : kStatusBadFrame);
        }
        if (command & kAnalogBit) {
            ++violations_.BadFrame;
            return SetStatusAnswer(kStatusBadFrame);
        }
        // Comes before the chip is looked up, so nothing is written while this condition is on.
        if (badRelayStatus_) return RefuseChipWrite(command, kBadRelayStatus);
        ChipModel* chip = wiring_.Chips[(command & kDeviceBit) ? 1 : 0];
        const uint8_t reg = command & kChipRegMask;
        // The whole range is checked before the first byte goes out, so a write that runs past the
        // last register changes nothing.
        if (!chip || reg + length > kChipRegisterCount) return RefuseChipWrite(command, kStatusChipNack);
        for (uint8_t i = 0; i < length; ++i) chip->Write(static_cast<uint8_t>(reg + i), data[i], nowMs_);
        return SetStatusAnswer(kStatusOk);
    }

    // Read frames are the command and the length only; anything else is not understood.
    if (count != 2 || length == 0 || length > kMaxFrame) {
        ++violations_.BadFrame;
        return;
    }
    uint8_t bytes[kMaxFrame] = {};
    if (kind == kKindControllerRead) {
        Read(command & kCtrlRegMask, length, bytes);
        return SetAnswer(length, bytes);
    }
    const int index = (command & kDeviceBit) ? 1 : 0;
    ChipModel* chip = wiring_.Chips[static_cast<size_t>(index)];
    if (!chip) return;
    if (command & kAnalogBit) {
        if (length != 2) {
            ++violations_.BadFrame;
            return;
        }
        // The cast keeps the two's complement bits, so -10 mV goes out as FFH F6H.
        const auto mv = static_cast<uint16_t>(RelayedMillivolts(index, command & kChipRegMask));
        bytes[0] = static_cast<uint8_t>(mv >> 8);
        bytes[1] = static_cast<uint8_t>(mv & 0xFF);
        return SetAnswer(2, bytes);
    }
    const uint8_t reg = command & kChipRegMask;
    if (reg + length > kChipRegisterCount) return;
    for (uint8_t i = 0; i < length; ++i) bytes[i] = chip->Read(static_cast<uint8_t>(reg + i), nowMs_);
    SetAnswer(length, bytes);
}

void ControllerModel::EnterSleepIfAsked() {
    if (!sleepPending_) return;
    sleepPending_ = false;
    asleep_ = true;
    // Holds a time for the owner to compare; this class does not wake itself. -1 means no wake
    // time.
    wakeAtMs_ = wakeAfterMs_ >= 0 ? nowMs_ + wakeAfterMs_ : -1;
}

bool ControllerModel::ReadAnswer(uint8_t count, uint8_t* dest, bool passed, bool excused) {
    const Answer answer = answer_;
    // The answer is taken and a pending sleep entered before `passed` is looked at, so a transfer
    // lost on the bus still uses up the answer.
    answer_ = Answer::None;
    EnterSleepIfAsked();
    if (!passed) return false;
    if (answer == Answer::Nack) return false;
    if (answer == Answer::None) {
        if (!excused) ++violations_.ReadWithNothingPending;
        // A real controller keeps its last answer: the read returns it again.
        if (!answeredOnce_) return false;
    }
    // Asking for more than the answer holds pads with FFH: three bytes of a one-byte status 00H
    // read 00H FFH FFH.
    for (uint8_t i = 0; i < count; ++i) dest[i] = i < answerLength_ ? answerBytes_[i] : 0xFF;
    return true;
}

bool ControllerModel::AddressedWrite(uint8_t reg, uint8_t count, const uint8_t* data) {
    NoteAccess(-1, -1);
    if (reg >= kControllerRegisterCount || !Write(reg, count, data)) return false;
    // There is no answer to wait for on this path, so sleep begins with the write itself.
    EnterSleepIfAsked();
    return true;
}

void ControllerModel::NoteOtherTraffic() {
    // One unread answer counts once, however much other traffic passes; it stays pending.
    if (!PendingUncounted()) return;
    ++violations_.AnswerNeverRead;
    pendingCounted_ = true;
}

}  // namespace qvio32::sim
