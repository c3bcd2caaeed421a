/*
 * Packs the nine edited protection settings into the two register bytes and unpacks them again,
 * and maps each drop-down list or check box to the setting behind it. Both bytes have to travel
 * together, because the discharge time-outs keep part or all of their value in the charge byte.
 * Encoding masks each field, so an index beyond its range loses its upper bits rather than
 * spilling into a neighbouring field. The lookups let callers treat lists and check boxes
 * uniformly by enumerator.
 */
#include "pages/configure/protection_settings.h"

namespace kelvaro::configure {

namespace {

// Time-out lists hold four short values (0..3) then four long ones (4..7);
// the chip keeps the low two bits and a range bit that is SET for short.
constexpr int kShortTimeouts = 4;

uint8_t Field(int value, int shift) {
    return static_cast<uint8_t>(value << shift);
}

// Rebuilds the list position from the two low bits and the range bit. Low bits 2 give position 2
// (10ms) with the range bit set, and 2 + 4 = 6 (640ms for discharge) with it clear.
int TimeoutOf(uint8_t lowBits, bool shortRange) {
    return (lowBits & 3) + (shortRange ? 0 : kShortTimeouts);
}

}  // namespace

ProtectionBytes EncodeProtectionSettings(const ProtectionSettings& s) {
    using namespace chip;
    ProtectionBytes b;
    b.DischargeSet =
        static_cast<uint8_t>((s.DischargeOcNoAuto ? Discharge_OcNoAuto : 0) |
                             (Field(s.DischargeOcThreshold, Discharge_OcThresholdShift) & Discharge_OcThresholdMask) |
                             (s.DischargeScNoAuto ? Discharge_ScNoAuto : 0) |
                             (Field(s.DischargeScThreshold, Discharge_ScThresholdShift) & Discharge_ScThresholdMask) |
                             (s.DischargeOcTimeout & Discharge_OcTimeoutMask));
    // This byte also carries the discharge range bit and the whole short-circuit time-out.
    // Discharge time-out index 5 leaves low bits 1 in the other byte and its range bit clear here,
    // which decodes as 1 + 4 = 5.
    b.ChargeSet = static_cast<uint8_t>((s.ChargeOcNoAuto ? Charge_OcNoAuto : 0) |
                                       (Field(s.ChargeOcThreshold, Charge_OcThresholdShift) & Charge_OcThresholdMask) |
                                       (s.DischargeScTimeout ? Charge_ScTimeout : 0) |
                                       (s.ChargeOcTimeout < kShortTimeouts ? Charge_ChargeOcDiv : 0) |
                                       (s.DischargeOcTimeout < kShortTimeouts ? Charge_DischargeOcDiv : 0) |
                                       (s.ChargeOcTimeout & Charge_OcTimeoutMask));
    return b;
}

ProtectionSettings DecodeProtectionSettings(uint8_t d, uint8_t c) {
    using namespace chip;
    ProtectionSettings s;
    s.DischargeOcNoAuto = (d & Discharge_OcNoAuto) ? 1 : 0;
    s.DischargeOcThreshold = (d & Discharge_OcThresholdMask) >> Discharge_OcThresholdShift;
    // The range bit comes from the charge byte; passing it as bool makes it count as set whatever
    // its bit position.
    s.DischargeOcTimeout = TimeoutOf(d & Discharge_OcTimeoutMask, c & Charge_DischargeOcDiv);
    s.DischargeScNoAuto = (d & Discharge_ScNoAuto) ? 1 : 0;
    s.DischargeScThreshold = (d & Discharge_ScThresholdMask) >> Discharge_ScThresholdShift;
    s.DischargeScTimeout = (c & Charge_ScTimeout) ? 1 : 0;
    s.ChargeOcNoAuto = (c & Charge_OcNoAuto) ? 1 : 0;
    s.ChargeOcThreshold = (c & Charge_OcThresholdMask) >> Charge_OcThresholdShift;
    s.ChargeOcTimeout = TimeoutOf(c & Charge_OcTimeoutMask, c & Charge_ChargeOcDiv);
    return s;
}

// Indexes by enumerator value, so the table rows must stay in the order of the enum.
const ProtectionListInfo& InfoOf(ProtectionList list) {
    return kProtectionLists[static_cast<size_t>(list)];
}

// Returns a reference into the caller's record, so assigning through it edits the setting. The
// last enumerator breaks to the final return, which gives every path a valid reference.
int& SettingOf(ProtectionSettings& s, ProtectionList list) {
    switch (list) {
        case ProtectionList::DischargeOcThreshold:
            return s.DischargeOcThreshold;
        case ProtectionList::DischargeOcTimeout:
            return s.DischargeOcTimeout;
        case ProtectionList::DischargeScThreshold:
            return s.DischargeScThreshold;
        case ProtectionList::DischargeScTimeout:
            return s.DischargeScTimeout;
        case ProtectionList::ChargeOcThreshold:
            return s.ChargeOcThreshold;
        case ProtectionList::ChargeOcTimeout:
            break;
    }
    return s.ChargeOcTimeout;
}

// The cast only reuses the switch above; returning by value keeps a writable reference from
// escaping.
int SettingOf(const ProtectionSettings& s, ProtectionList list) {
    return SettingOf(const_cast<ProtectionSettings&>(s), list);
}

int& SettingOf(ProtectionSettings& s, ProtectionFlag flag) {
    switch (flag) {
        case ProtectionFlag::DischargeOc:
            return s.DischargeOcNoAuto;
        case ProtectionFlag::DischargeSc:
            return s.DischargeScNoAuto;
        case ProtectionFlag::ChargeOc:
            break;
    }
    return s.ChargeOcNoAuto;
}

int SettingOf(const ProtectionSettings& s, ProtectionFlag flag) {
    return SettingOf(const_cast<ProtectionSettings&>(s), flag);
}

}  // namespace kelvaro::configure
