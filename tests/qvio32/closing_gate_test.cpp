// The closing gate passes every operation through until it is closed; from
// then on each one fails without reaching the board.
#include "qvio32/closing_gate.h"

#include <gtest/gtest.h>

#include "tests/support/recording_fake.h"

namespace {

TEST(ClosingGate, PassesOperationsThroughUntilClosedThenRefusesThemAll) {
    qvio32::RecordingFake io;
    io.SetResponder([](const qvio32::Call&) { return qvio32::Reply{1, {0x20}}; });
    qvio32::ClosingGate gate(io);
    unsigned char byte = 0;
    const unsigned char data[1] = {0x05};
    EXPECT_EQ(gate.IORead(0x50, 0x04, 1, &byte), 1);
    EXPECT_EQ(byte, 0x20);
    EXPECT_EQ(gate.IOWrite(0x50, 0x04, 1, data), 1);
    ASSERT_EQ(io.Calls().size(), 2u);

    gate.Close();
    EXPECT_TRUE(gate.Closed());
    unsigned char id[16] = {};
    EXPECT_EQ(gate.OpenIODriver(), 0);
    EXPECT_EQ(gate.FetchDeviceID(0, id), 0);
    EXPECT_EQ(gate.IORead(0x50, 0x04, 1, &byte), 0);
    EXPECT_EQ(gate.IOWrite(0x50, 0x04, 1, data), 0);
    EXPECT_EQ(gate.IORead_Noaddr(0xAA, 1, &byte), 0);
    EXPECT_EQ(gate.IOWrite_Noaddr(0xAA, 1, data), 0);
    EXPECT_EQ(io.Calls().size(), 2u);
}

}  // namespace
