/*
 * Checks the translation between the two protection register bytes and the list positions, flags
 * and captions built from them. Decoding is pinned to chosen byte pairs, encoding to the way a
 * time-out picks its range bit, and the two together to all 65536 pairs. The last test ties the
 * caption of each bit cell to the register and bit in the same table entry.
 */
#include "pages/configure/protection_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvaro {
namespace {

std::string Caption(configure::ProtectionList list, int index) {
    return std::string(configure::InfoOf(list).items[static_cast<size_t>(index)]);
}

struct Case {
    uint8_t d, c;
    // Captions: discharge OC threshold, time-out; SC threshold, time-out; charge OC threshold, time-out.
    const char* shown[6];
    // Expected no-auto flags, in the order discharge OC, discharge SC, charge OC.
    int noAuto[3];
};

TEST(ProtectionSettings, DecodeShowsTheCaptionsOfTheRegisterBytes) {
    // A time-out is split over two places: the two low bits of a register give the step, and a bit
    // in 06H gives the range. In the first row 46H ends in binary 10 and bit 2 of A9H is clear, so
    // discharge shows 640ms; A9H ends in 01 with bit 3 set, so charge shows 5ms.
    const Case cases[] = {
        {0x46, 0xA9, {"0.14V", "640ms", "0.35V", "190us", "0.12V", "5ms"}, {0, 0, 1}},
        {0x00, 0x00, {"0.10V", "160ms", "0.20V", "190us", "0.10V", "80ms"}, {0, 0, 0}},
        {0x00, 0x0C, {"0.10V", "2.5ms", "0.20V", "190us", "0.10V", "2.5ms"}, {0, 0, 0}},
        {0xFF, 0xF3, {"0.16V", "1280ms", "1.20V", "10ms", "0.16V", "640ms"}, {1, 1, 1}},
        {0x93, 0x1F, {"0.10V", "20ms", "0.20V", "10ms", "0.10V", "20ms"}, {1, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "05H=" << int(k.d) << " 06H=" << int(k.c));
        configure::ProtectionSettings s = configure::DecodeProtectionSettings(k.d, k.c);
        // The loop index is both the list's enum value and the column of shown, so the captions
        // must stay in enum order.
        for (int i = 0; i < configure::kProtectionListCount; ++i) {
            auto list = static_cast<configure::ProtectionList>(i);
            EXPECT_EQ(Caption(list, configure::SettingOf(s, list)), k.shown[i]) << configure::InfoOf(list).name;
        }
        EXPECT_EQ(s.DischargeOcNoAuto, k.noAuto[0]);
        EXPECT_EQ(s.DischargeScNoAuto, k.noAuto[1]);
        EXPECT_EQ(s.ChargeOcNoAuto, k.noAuto[2]);
        EXPECT_EQ(configure::EncodeProtectionSettings(s), (configure::ProtectionBytes{k.d, k.c}));
    }
}

TEST(ProtectionSettings, ShortTimeoutsSetTheirRangeBitLongOnesClearIt) {
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        configure::ProtectionSettings discharge;
        discharge.DischargeOcTimeout = t;
        discharge.ChargeOcTimeout = 4;  // long: its own bit stays clear
        configure::ProtectionBytes b = configure::EncodeProtectionSettings(discharge);
        EXPECT_EQ((b.ChargeSet & chip::Charge_DischargeOcDiv) != 0, t < 4);
        EXPECT_EQ(b.ChargeSet & chip::Charge_ChargeOcDiv, 0);
        // Two bits cannot hold eight positions: 1 and 5 both store 1 here, and only the range bit
        // tells them apart.
        EXPECT_EQ(b.DischargeSet & chip::Discharge_OcTimeoutMask, t & 3);

        configure::ProtectionSettings charge;
        charge.DischargeOcTimeout = 4;
        charge.ChargeOcTimeout = t;
        b = configure::EncodeProtectionSettings(charge);
        EXPECT_EQ((b.ChargeSet & chip::Charge_ChargeOcDiv) != 0, t < 4);
        EXPECT_EQ(b.ChargeSet & chip::Charge_DischargeOcDiv, 0);
        EXPECT_EQ(b.ChargeSet & chip::Charge_OcTimeoutMask, t & 3);
    }
}

// Every bit of both registers carries a setting, so every byte pair must
// decode to valid list indexes and encode back to itself.
TEST(ProtectionSettings, EveryRegisterPairSurvivesDecodeAndEncode) {
    for (int d = 0; d < 256; ++d)
        for (int c = 0; c < 256; ++c) {
            configure::ProtectionBytes bytes{static_cast<uint8_t>(d), static_cast<uint8_t>(c)};
            configure::ProtectionSettings s = configure::DecodeProtectionSettings(bytes.DischargeSet, bytes.ChargeSet);
            for (const configure::ProtectionListInfo& info : configure::kProtectionLists) {
                ASSERT_GE(configure::SettingOf(s, info.list), 0);
                ASSERT_LT(configure::SettingOf(s, info.list), info.count);
            }
            // ASSERT ends the test at the first bad pair, so one mistake does not print thousands
            // of failures.
            ASSERT_EQ(configure::EncodeProtectionSettings(s), bytes) << d << "," << c;
        }
}

TEST(ProtectionSettings, EachBitCellNamesItsOwnBit) {
    // The caption "r:b" must agree with the register and bit the cell is painted from.
    std::set<std::string> seen;
    for (const configure::BitCellInfo& cell : configure::kBitCells) {
        std::string expected = std::to_string(cell.reg) + ":" + std::to_string(cell.bit);
        EXPECT_EQ(cell.caption, expected);
        // The set drops repeats, so a table that lists one bit twice in place of another falls
        // short of 16.
        seen.insert(expected);
    }
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace kelvaro
