/*
 * Checks the two parameter records character for character, checksum included, against what
 * BuildParameterRecords makes of a ProgramState. Each case starts from a fresh state, lets its
 * setUp change some values or none, and compares both lines; SetDistinctValues fills the fields
 * with differing values to prove place and order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "image_patch/image_patch.h"

namespace kelvaro {
namespace {

constexpr char kStartE000[] = "S123E0000000000000000000000000000000000000000000000000007501A40A290A1E0A7D";
constexpr char kStartE020[] = "S11EE0201F0A0000000100010A0AFFF6000A0002001E002800000100019002C7";

// Every field different, so a value in the wrong place or order shows.
void SetDistinctValues(ProgramState& s) {
    // The two bytes of an entry differ, so swapped bytes show: entry 0 is 0102H and entry 11 is
    // 0C18H, high byte first in the record.
    for (int i = 0; i < kCellOffsetCount; ++i) s.CellOffsetTable[i] = static_cast<int16_t>(0x0102 * (i + 1));
    // Negative values go out in two's complement, here FFFEH.
    s.CellOffsetTable[3] = -2;
    FirmwareParameterBlock& p = s.FirmwareParameters;
    p.CellPartition = 0x3A;
    p.OVTripLevel = 0x01B3;
    p.OVTripTime = 11;
    p.OVRecoveryLevel = 42;
    p.OVRecoveryTime = 12;
    p.UVTripLevel = 31;
    p.UVTripTime = 13;
    p.UVRecoveryLevel = 32;
    p.UVRecoveryTime = 14;
    s.SharedChargeSet = 0xC1;
    s.SharedDischargeSet = 0xD2;
    s.SharedFeatureSet = 0xE3;
    p.LoadMonitorOnTime = 2;
    p.LoadMonitorOffTime = 0x0203;
    p.ChargeWaitTime = 15;
    p.ChargeRetestTime = 16;
    p.xTempLowerLimit = -300;
    p.CBOnTime = 0x0405;
    p.CBOffTime = 0x0607;
    p.CBCellMinDeltaV = 0x0809;
    p.CBOverTemp = -5;
    p.CBUnderTemp = 0x0A0B;
    // The reverse of the start values 1 and 0, so a field that is not taken over shows.
    p.CB_ENABLE_CHARGE = 0;
    p.CB_ENABLE_DISCHARGE = 1;
    p.CBCellMaxDeltaV = 0x0C0D;
    p.CB_MAXCELLNUM = 5;
    // The partition nibbles live in CellPartition; these must not leak into the record.
    s.MainCellPartition = 4;
    s.CompanionCellPartition = 6;
}

struct RecordCase {
    const char* name;
    std::function<void(ProgramState&)> setUp;
    const char* e000;
    const char* e020;
};

TEST(ParameterRecords, BuildsBothRecordsFromTheCurrentValues) {
    const RecordCase cases[] = {
        {"start values", [](ProgramState&) {}, kStartE000, kStartE020},
        {"offsets 49 and -49",
         [](ProgramState& s) {
             // 49 is 0031H and -49 is FFCFH; the bytes add 1FFH to the sum, which moves the
             // checksum from 7DH to 7EH.
             s.CellOffsetTable[0] = 49;
             s.CellOffsetTable[1] = -49;
         },
         "S123E0000031FFCF00000000000000000000000000000000000000007501A40A290A1E0A7E", kStartE020},
        {"CBCellMaxDeltaV 40000", [](ProgramState& s) { s.FirmwareParameters.CBCellMaxDeltaV = 40000; }, kStartE000,
         "S11EE0201F0A0000000100010A0AFFF6000A0002001E0028000001009C40027C"},
        {"every field distinct", SetDistinctValues,
         "S123E000010202040306FFFE050A060C070E081009120A140B160C183A01B30B2A0C1F0DC6",
         "S11EE020200EC1D2E30202030F10FED4040506070809FFFB0A0B00010C0D05F0"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramState state;
        c.setUp(state);
        const auto records = image_patch::BuildParameterRecords(state);
        EXPECT_EQ(records[0], c.e000);
        EXPECT_EQ(records[1], c.e020);
        // Four characters for type and count, then two per counted byte: 4 + 2 * 35 (23H) = 74,
        // and 4 + 2 * 30 (1EH) = 64.
        EXPECT_EQ(records[0].size(), 74u);
        EXPECT_EQ(records[1].size(), 64u);
    }
}

}  // namespace
}  // namespace kelvaro
