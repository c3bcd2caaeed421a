/*
 * Pins the bus traffic, result and buffer contents of the link's register and analog calls, using
 * a fake board in place of hardware. The tests choose relay or direct wiring, queue the fake's
 * replies in the order the bus calls will take them, make the call on the link and compare the
 * recorded traffic with what is expected. Two tables drive the register writes and reads; separate
 * tests cover the relay read limit and the analog reads. An expected trace lists the whole
 * traffic, so an extra, missing or reordered transfer fails the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/board_fixture.h"

using kelvaro::testing::FakeBoard;
using qvio32::Reply;
using Lines = std::vector<std::string>;

namespace {

// Builds the data part of a long expected trace line. The piece carries its own leading space, so
// 18 copies of " AB" follow the colon in the same form as a line written out by hand.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One write and the exact traffic it must cause. Devices 0, 1, 2 and 3 are main, companion,
// converter and controller; direct wiring reaches them at 50, 52, 94 and AA, while relay wiring
// sends everything but the converter's byte through AA.
struct WriteCase {
    const char* name;
    bool relay;
    kelvaro::DeviceIndex device;
    uint16_t reg;
    // The size of this vector is also the length argument of the call. The test body casts it to
    // uint8_t, so a row must stay within 255 bytes.
    std::vector<uint8_t> data;
    // One reply for each expected bus call, in order: the value the call returns, then the bytes a
    // read delivers. A relay write takes two, one for the frame and one for the status read after
    // it.
    std::vector<Reply> replies;
    // A success flag, not a byte count: the two-byte controller write also expects 1.
    int result;
    // IOWrite lines show address and register before the colon. IOWrite_Noaddr lines show the
    // address alone, so a relay frame's header and length stand among the data bytes.
    Lines bus;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// WriteCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteRegisterTest : public ::testing::TestWithParam<WriteCase> {};

// Builds a new board for each row, so replies and trace do not carry over between rows. Failing
// rows expect no prompt either: the write reports failure through its return value.
TEST_P(WriteRegisterTest, SendsExactBytes) {
    const WriteCase& c = GetParam();
    FakeBoard b;
    if (c.relay)
        b.Relay();
    else
        b.Direct();
    for (const Reply& r : c.replies) b.io.Push(r);
    int r = b.link.WriteRegister(c.device, c.reg, static_cast<uint8_t>(c.data.size()), c.data.data());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(b.io.Trace(), c.bus);
    EXPECT_TRUE(b.prompts.shown.empty());
}

// A relay write frame is header, data length, data. In hex the header is 80 plus a device part (00
// main, 10 companion, 40 controller) plus the register: companion register 02 gives 92, controller
// register 27 gives E7. The status read back decides the result for main, where 00 passes and 02
// fails; for the controller even 55 passes, provided that both the send and the read-back succeed.
INSTANTIATE_TEST_SUITE_P(
    Frames, WriteRegisterTest,
    ::testing::Values(WriteCase{"RelayMainOk",
                                true,
                                0,
                                0x04,
                                {0x03},
                                {{1, {}}, {1, {0x00}}},
                                1,
                                {"IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayMainStatus2Fails",
                                true,
                                0,
                                0x04,
                                {0x03},
                                {{1, {}}, {1, {0x02}}},
                                0,
                                {"IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1"}},
                      // A refused frame was not stored, even when the status read still
                      // answers 0 (an earlier answer); the read-back still drains it.
                      WriteCase{"RelayMainSendFailsStatusZero",
                                true,
                                0,
                                0x04,
                                {0x03},
                                {{0, {}}, {1, {0x00}}},
                                0,
                                {"IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayControllerSendFails",
                                true,
                                3,
                                0x27,
                                {0x00},
                                {{0, {}}, {1, {0x00}}},
                                0,
                                {"IOWrite_Noaddr AA : E7 01 00", "IORead_Noaddr AA n=1"}},
                      // A read-back that transfers nothing leaves the command byte: failure.
                      WriteCase{"RelayMainNoReadBack",
                                true,
                                0,
                                0x04,
                                {0x03},
                                {{1, {}}, {0, {}}},
                                0,
                                {"IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayCompanion",
                                true,
                                1,
                                0x02,
                                {0x06},
                                {{1, {}}, {1, {0x00}}},
                                1,
                                {"IOWrite_Noaddr AA : 92 01 06", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayControllerAnyStatus",
                                true,
                                3,
                                0x27,
                                {0x00},
                                {{1, {}}, {1, {0x55}}},
                                1,
                                {"IOWrite_Noaddr AA : E7 01 00", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayControllerReadBackFails",
                                true,
                                3,
                                0x27,
                                {0x00},
                                {{1, {}}, {0, {}}},
                                0,
                                {"IOWrite_Noaddr AA : E7 01 00", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayControllerTwoBytes",
                                true,
                                3,
                                0x21,
                                {0x01, 0x64},
                                {{1, {}}, {1, {0}}},
                                1,
                                {"IOWrite_Noaddr AA : E1 02 01 64", "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayAdcIsDirect", true, 2, 0, {0x84}, {{1, {}}}, 1, {"IOWrite_Noaddr 94 : 84"}},
                      WriteCase{"DirectAdc", false, 2, 0, {0x84}, {{0, {}}}, 0, {"IOWrite_Noaddr 94 : 84"}},
                      WriteCase{"DirectMain", false, 0, 0x03, {0x12}, {{1, {}}}, 1, {"IOWrite 50 03 : 12"}},
                      WriteCase{"DirectCompanion", false, 1, 0x03, {0x06}, {{0, {}}}, 0, {"IOWrite 52 03 : 06"}},
                      WriteCase{"DirectController", false, 3, 0x27, {0x00}, {{1, {}}}, 1, {"IOWrite AA 27 : 00"}},
                      // A relay frame holds 20 bytes: 18 data bytes go, 19 are refused untouched.
                      WriteCase{"RelayEighteenBytes",
                                true,
                                3,
                                0x01,
                                std::vector<uint8_t>(18, 0xAB),
                                {{1, {}}, {1, {0}}},
                                1,
                                {"IOWrite_Noaddr AA : C1 12" + Repeat(" AB", 18), "IORead_Noaddr AA n=1"}},
                      WriteCase{"RelayNineteenBytesRefused", true, 3, 0x01, std::vector<uint8_t>(19, 0xAB), {}, 0, {}},
                      WriteCase{"UnknownDevice", false, 4, 0x00, {0x00}, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One read, with traffic and destination checked separately: a failing read may still have moved
// bytes, and whether they reach the caller depends on the path taken.
struct ReadCase {
    const char* name;
    bool relay;
    kelvaro::DeviceIndex device;
    uint16_t reg;
    // Must not exceed 4, the size of the destination in the test body.
    uint8_t length;
    std::vector<Reply> replies;
    int result;
    Lines bus;
    std::vector<uint8_t> buffer;  // the 4-byte destination after the call (starts as EE EE EE EE)
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadRegisterTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRegisterTest, FramesAndBufferRules) {
    const ReadCase& c = GetParam();
    FakeBoard b;
    if (c.relay)
        b.Relay();
    else
        b.Direct();
    for (const Reply& r : c.replies) b.io.Push(r);
    // EE marks bytes that were not written. The rows ask for at most 3 of the 4 bytes, so the tail
    // also reveals a write past the requested length.
    std::vector<uint8_t> buf(4, 0xEE);
    EXPECT_EQ(b.link.ReadRegister(c.device, c.reg, c.length, buf.data()), c.result);
    EXPECT_EQ(b.io.Trace(), c.bus);
    EXPECT_EQ(buf, c.buffer);
}

// A read frame is a header without the 80 of a write, then the byte count: controller register 25
// gives 40 + 25 = 65, companion register 02 gives 12. Direct reads of main and companion name the
// register in the bus call instead. In RelayMainFailKeepsBuffer the failing read still delivers
// 04, yet the destination must keep its EE, so framed reads cannot land straight in the caller's
// buffer.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadRegisterTest,
    ::testing::Values(
        ReadCase{"RelayCompanion",
                 true,
                 1,
                 0x02,
                 1,
                 {{1, {}}, {1, {0x06}}},
                 1,
                 {"IOWrite_Noaddr AA : 12 01", "IORead_Noaddr AA n=1"},
                 {0x06, 0xEE, 0xEE, 0xEE}},
        // Without the frame the answer is a stale one: drained, not handed back.
        ReadCase{"RelayMainSendFails",
                 true,
                 0,
                 0x01,
                 1,
                 {{0, {}}, {1, {0x04}}},
                 0,
                 {"IOWrite_Noaddr AA : 01 01", "IORead_Noaddr AA n=1"},
                 {0xEE, 0xEE, 0xEE, 0xEE}},
        ReadCase{"RelayMainFailKeepsBuffer",
                 true,
                 0,
                 0x01,
                 1,
                 {{1, {}}, {0, {0x04}}},
                 0,
                 {"IOWrite_Noaddr AA : 01 01", "IORead_Noaddr AA n=1"},
                 {0xEE, 0xEE, 0xEE, 0xEE}},
        ReadCase{"RelayController",
                 true,
                 3,
                 0x25,
                 2,
                 {{1, {}}, {1, {0x01, 0x00}}},
                 1,
                 {"IOWrite_Noaddr AA : 65 02", "IORead_Noaddr AA n=2"},
                 {0x01, 0x00, 0xEE, 0xEE}},
        ReadCase{"DirectControllerUsesFrame",
                 false,
                 3,
                 0x20,
                 2,
                 {{1, {}}, {1, {0x45, 0x03}}},
                 1,
                 {"IOWrite_Noaddr AA : 60 02", "IORead_Noaddr AA n=2"},
                 {0x45, 0x03, 0xEE, 0xEE}},
        // The controller is read only after its frame went out.
        ReadCase{"ControllerFrameFails",
                 false,
                 3,
                 0x20,
                 2,
                 {{0, {}}},
                 0,
                 {"IOWrite_Noaddr AA : 60 02"},
                 {0xEE, 0xEE, 0xEE, 0xEE}},
        ReadCase{"ControllerReadFailKeepsBuffer",
                 true,
                 3,
                 0x28,
                 2,
                 {{1, {}}, {0, {0x12, 0x34}}},
                 0,
                 {"IOWrite_Noaddr AA : 68 02", "IORead_Noaddr AA n=2"},
                 {0xEE, 0xEE, 0xEE, 0xEE}},
        ReadCase{"DirectMain", false, 0, 0x04, 1, {{1, {0x05}}}, 1, {"IORead 50 04 n=1"}, {0x05, 0xEE, 0xEE, 0xEE}},
        ReadCase{
            "DirectCompanion", false, 1, 0x00, 1, {{1, {0x40}}}, 1, {"IORead 52 00 n=1"}, {0x40, 0xEE, 0xEE, 0xEE}},
        // Direct reads hand the buffer to the library: a partial fill shows through.
        ReadCase{"DirectMainFailHandsBuffer",
                 false,
                 0,
                 0x04,
                 2,
                 {{0, {0x11}}},
                 0,
                 {"IORead 50 04 n=2"},
                 {0x11, 0xEE, 0xEE, 0xEE}},
        ReadCase{"DirectAdc",
                 false,
                 2,
                 0,
                 3,
                 {{1, {0x10, 0x00, 0x00}}},
                 1,
                 {"IORead_Noaddr 94 n=3"},
                 {0x10, 0x00, 0x00, 0xEE}},
        ReadCase{"RelayAdcRefused", true, 2, 0, 3, {}, 0, {}, {0xEE, 0xEE, 0xEE, 0xEE}}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks both sides of the limit: 21 bytes must be refused before the bus is touched, and 20 must
// go through.
TEST(ReadRegisterLimits, RelayReadOfMoreThanTwentyBytesFailsWithoutTraffic) {
    FakeBoard b;
    b.Relay();
    std::vector<uint8_t> buf(32, 0);
    EXPECT_EQ(b.link.ReadRegister(3, 0x01, 21, buf.data()), 0);
    EXPECT_TRUE(b.io.Calls().empty());
    // Queued after the refused call, one reply for the frame and one with 20 bytes. The last of
    // them lands in buf[19], and buf[20] keeps its initial 00.
    b.io.Script({{1, {}}, {1, std::vector<uint8_t>(20, 0x5A)}});
    EXPECT_EQ(b.link.ReadRegister(3, 0x01, 20, buf.data()), 1);
    EXPECT_EQ(buf[19], 0x5A);
    EXPECT_EQ(buf[20], 0x00);
}

// The caller offers three bytes, but the frame asks for 02 and the third stays EE. In hex the
// header is 20 plus the device part plus the channel: companion channel 5 gives 20 + 10 + 05 = 35.
TEST(ReadAnalog, RelayFramesAndFillsTwoBytes) {
    FakeBoard b;
    b.Relay();
    b.io.Script({{1, {}}, {1, {0x0C, 0xE4}}});
    uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(b.link.ReadAnalog(1, 5, 3, buf), 1);
    EXPECT_EQ(b.io.Trace(), (Lines{"IOWrite_Noaddr AA : 35 02", "IORead_Noaddr AA n=2"}));
    EXPECT_EQ(buf[0], 0x0C);
    EXPECT_EQ(buf[1], 0xE4);
    EXPECT_EQ(buf[2], 0xEE);
}

// Main adds nothing to the header, so channel 9 gives 29. The answer is still read after the
// refused frame, as the second trace line shows.
TEST(ReadAnalog, RelayMainChannelAndFailure) {
    FakeBoard b;
    b.Relay();
    b.io.Script({{0, {}}, {0, {}}});
    uint8_t buf[2] = {};
    EXPECT_EQ(b.link.ReadAnalog(0, 9, 2, buf), 0);
    EXPECT_EQ(b.io.Trace(), (Lines{"IOWrite_Noaddr AA : 29 02", "IORead_Noaddr AA n=2"}));
}

// Here the read after the refused frame succeeds and delivers FF 9C. Those bytes do not answer
// this request, so they are taken off the bus and dropped, and both EE marks must survive.
TEST(ReadAnalog, RelaySendFailureFailsAfterDrainingTheAnswer) {
    FakeBoard b;
    b.Relay();
    b.io.Script({{0, {}}, {1, {0xFF, 0x9C}}});
    uint8_t buf[2] = {0xEE, 0xEE};
    EXPECT_EQ(b.link.ReadAnalog(0, 3, 2, buf), 0);
    EXPECT_EQ(b.io.Trace(), (Lines{"IOWrite_Noaddr AA : 23 02", "IORead_Noaddr AA n=2"}));
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(buf[1], 0xEE);
}

// One byte cannot hold the two-byte answer. The refusal has to come before the frame goes out, or
// an answer would be left waiting on the controller.
TEST(ReadAnalog, RelayShortDestinationRefused) {
    FakeBoard b;
    b.Relay();
    uint8_t buf[1] = {0xEE};
    EXPECT_EQ(b.link.ReadAnalog(0, 1, 1, buf), 0);
    EXPECT_TRUE(b.io.Calls().empty());
    EXPECT_EQ(buf[0], 0xEE);
}

// Direct wiring reads the converter without a frame and with the caller's own length, n=3 here.
// Device 2 and channel 7 leave no mark in the trace, so this call does not select the channel.
TEST(ReadAnalog, DirectReadsConverterIgnoringChannel) {
    FakeBoard b;
    b.Direct();
    b.io.Script({{1, {0x10, 0x00, 0x7F}}});
    uint8_t buf[3] = {};
    EXPECT_EQ(b.link.ReadAnalog(2, 7, 3, buf), 1);
    EXPECT_EQ(b.io.Trace(), (Lines{"IORead_Noaddr 94 n=3"}));
    EXPECT_EQ(buf[0], 0x10);
}

}  // namespace
