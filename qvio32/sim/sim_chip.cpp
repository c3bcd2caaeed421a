/*
 * Keeps one chip's registers as bytes and acts out what bus writes and pack faults do to them.
 * Faults latch bits in the stored 01H, while temperature and load levels are taken from the pack
 * model at the moment they are needed. The write-enable bracket is judged in two places:
 * NoteHostAccess sees each host operation before it runs, and Write then checks the bits of 08H.
 * Analog output timing rests on the caller's nowMs, so times passed in should not run backwards.
 */
#include "qvio32/sim/sim_chip.h"

namespace qvio32::sim {

namespace {

// Chip registers and bits, as the chips' data sheets name them.
constexpr uint8_t kStatus0 = 0x00;
constexpr uint8_t kStatus1 = 0x01;
constexpr uint8_t kAnalogOut = 0x03;
constexpr uint8_t kFetControl = 0x04;
constexpr uint8_t kDischargeSet = 0x05;
constexpr uint8_t kChargeSet = 0x06;
constexpr uint8_t kFeatureSet = 0x07;
constexpr uint8_t kWriteEnable = 0x08;

constexpr uint8_t kExtOverTempBit = 0x20;
constexpr uint8_t kIntOverTempBit = 0x10;
constexpr uint8_t kLoadFailBit = 0x08;
constexpr uint8_t kShortBit = 0x04;
constexpr uint8_t kDischargeOcBit = 0x02;
constexpr uint8_t kChargeOcBit = 0x01;
constexpr uint8_t kDfet = 0x01;
constexpr uint8_t kCfet = 0x02;
// A set bit here (05H for the first two, 06H for the third) leaves the FET on when the fault
// fires; the status bit still latches.
constexpr uint8_t kDischargeOcNoAuto = 0x80;
constexpr uint8_t kShortNoAuto = 0x10;
constexpr uint8_t kChargeOcNoAuto = 0x80;
constexpr uint8_t kExtShutdownOff = 0x10;
constexpr uint8_t kIntShutdownOff = 0x08;
constexpr uint8_t kEnableFeatureSet = 0x80;
constexpr uint8_t kEnableProtectionSets = 0x60;
constexpr uint8_t kEnableBits = kEnableFeatureSet | kEnableProtectionSets;
constexpr uint8_t kChannelMask = 0x0F;

}  // namespace

// Keeps references to the pack and the violation counts, so both must outlive the chip; SimBoard
// declares them ahead of its chips.
ChipModel::ChipModel(int index, const PackModel& pack, Violations& violations)
    : index_(index), pack_(pack), violations_(violations) {}

// The live bits go into a copy, so they vanish once the pack level ends, while latched fault bits
// stay in the register.
uint8_t ChipModel::Read(uint8_t reg, int64_t nowMs) const {
    if (reg >= kChipRegisterCount) return 0;
    if (reg != kStatus1) return regs_[reg];
    uint8_t status = regs_[kStatus1];
    if (pack_.IntOverTemp()) status |= kIntOverTempBit;
    if (index_ == 0) {
        if (pack_.ExtOverTemp()) status |= kExtOverTempBit;
        if (pack_.LoadFailActive(nowMs)) status |= kLoadFailBit;
    }
    return status;
}

// Throws std::out_of_range for 10H and up, unlike Read. Enable bits stored this way are not held
// against the host.
void ChipModel::Store(uint8_t reg, uint8_t value) {
    regs_.at(reg) = value;
    if (reg == kWriteEnable) bracketSettled_ = true;
}

// Passing -1 falls outside 05H-08H and so counts against an open bracket. Settling it afterwards
// makes one bracket count once, however many operations follow.
void ChipModel::NoteHostAccess(int writtenReg) {
    if (!BracketPending()) return;
    if (writtenReg >= kDischargeSet && writtenReg <= kWriteEnable) return;
    ++violations_.BracketLeftOpen;
    bracketSettled_ = true;
}

bool ChipModel::BracketPending() const {
    return (regs_[kWriteEnable] & kEnableBits) && !bracketSettled_;
}

// With 08H at E3H, a write of 03H gives true; 00H gives false because the low bits change.
// Dropping a single enable bit is enough.
bool ChipModel::ClosesBracket(uint8_t value) const {
    const uint8_t now = regs_[kWriteEnable];
    return (now & kEnableBits & ~value) && (value & ~kEnableBits) == (now & ~kEnableBits);
}

bool ChipModel::Write(uint8_t reg, uint8_t value, int64_t nowMs) {
    if (reg >= kChipRegisterCount) return false;
    switch (reg) {
        case kWriteEnable: {
            // The opening write keeps 08H's other bits (user flags, load monitor)
            // as read just before: the chip never changes them itself, so a host
            // that read them and kept them writes them unchanged.
            const uint8_t now = regs_[kWriteEnable];
            // Only a newly raised enable bit counts as opening. From 03H, E3H opens cleanly, while
            // E0H opens too but counts a violation for losing the low bits.
            if (value & kEnableBits & ~now) {
                if ((value & ~kEnableBits) != (now & ~kEnableBits)) ++violations_.BracketChangedOtherBits;
                bracketSettled_ = false;
            }
            regs_[reg] = value;
            return true;
        }
        case kStatus0:
        case kStatus1:
            return true;  // read-only, acknowledged and ignored
        case kDischargeSet:
        case kChargeSet:
            // Outside the write-enable bracket the chip acknowledges and ignores the byte.
            if ((regs_[kWriteEnable] & kEnableProtectionSets) == kEnableProtectionSets)
                regs_[reg] = value;
            else
                ++violations_.WriteOutsideBracket;
            return true;
        case kFeatureSet:
            if (regs_[kWriteEnable] & kEnableFeatureSet)
                regs_[reg] = value;
            else
                ++violations_.WriteOutsideBracket;
            return true;
        case kAnalogOut: {
            const int channel = value & kChannelMask;
            if (channel != (regs_[kAnalogOut] & kChannelMask)) {
                // Must run before 03H is overwritten, since OutputChannel reads it. A change
                // during settling keeps the old channel and restarts the wait: 2 to 5 at 100 ms,
                // then to 6 at 130 ms, presents 2 until 194 ms.
                previousChannel_ = OutputChannel(nowMs);
                changedAtMs_ = nowMs;
            }
            regs_[reg] = value;
            return true;
        }
        case kFetControl:
            if (index_ == 0) {
                // Switching a FET back on is how the host recovers from a latched fault.
                const uint8_t turnedOn = static_cast<uint8_t>(value & ~regs_[kFetControl]);
                // Needs an off-to-on change: writing 1 over a FET bit already at 1 clears no
                // latch.
                if (turnedOn & kDfet) regs_[kStatus1] &= static_cast<uint8_t>(~(kShortBit | kDischargeOcBit));
                if (turnedOn & kCfet) regs_[kStatus1] &= static_cast<uint8_t>(~kChargeOcBit);
                regs_[reg] = value;
                // Runs after the store, so a level still present takes the FET off again at once,
                // though the latch is already cleared.
                ApplyProtections(nowMs);
                return true;
            }
            regs_[reg] = value;
            return true;
        default:
            regs_[reg] = value;
            return true;
    }
}

int ChipModel::OutputChannel(int64_t nowMs) const {
    return Settling(nowMs) ? previousChannel_ : regs_[kAnalogOut] & kChannelMask;
}

void ChipModel::Fire(Event event) {
    switch (event) {
        case Event::ShortCircuit:
            regs_[kStatus1] |= kShortBit;
            if (!(regs_[kDischargeSet] & kShortNoAuto)) regs_[kFetControl] &= static_cast<uint8_t>(~kDfet);
            break;
        case Event::DischargeOverCurrent:
            regs_[kStatus1] |= kDischargeOcBit;
            if (!(regs_[kDischargeSet] & kDischargeOcNoAuto)) regs_[kFetControl] &= static_cast<uint8_t>(~kDfet);
            break;
        case Event::ChargeOverCurrent:
            regs_[kStatus1] |= kChargeOcBit;
            if (!(regs_[kChargeSet] & kChargeOcNoAuto)) regs_[kFetControl] &= static_cast<uint8_t>(~kCfet);
            break;
        default:
            break;
    }
}

// Only clears bits, so a FET stays off after the level ends until the host writes 04H again. Load
// failure spares the charge FET and has no disabling bit in 07H.
void ChipModel::ApplyProtections(int64_t nowMs) {
    auto& fets = regs_[kFetControl];
    const uint8_t features = regs_[kFeatureSet];
    if (pack_.ExtOverTemp() && !(features & kExtShutdownOff)) fets &= static_cast<uint8_t>(~(kDfet | kCfet));
    if (pack_.IntOverTemp() && !(features & kIntShutdownOff)) fets &= static_cast<uint8_t>(~(kDfet | kCfet));
    if (pack_.LoadFailActive(nowMs)) fets &= static_cast<uint8_t>(~kDfet);
}

bool ChipModel::DfetOn() const {
    return regs_[kFetControl] & kDfet;
}

bool ChipModel::CfetOn() const {
    return regs_[kFetControl] & kCfet;
}

}  // namespace qvio32::sim
