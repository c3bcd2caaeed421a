/*
 * Checks how the recording fake picks its answers: scripted replies first, in order, then the
 * responder if one is set, and otherwise success with zeros.
 */
#include "tests/support/recording_fake.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordingFake, ScriptThenResponderThenDefault) {
    qvio32::RecordingFake fake;
    // The first reply refuses the write; the second succeeds with two bytes, although three are
    // then asked for.
    fake.Script({{0, {}}, {1, {0x12, 0x34}}});
    unsigned char buf[3] = {0xEE, 0xEE, 0xEE};
    const unsigned char b = 0x84;
    EXPECT_EQ(fake.IOWrite_Noaddr(0x94, 1, &b), 0);
    // Fewer scripted bytes than asked for model a partial transfer.
    EXPECT_EQ(fake.IORead_Noaddr(0x94, 3, buf), 1);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0xEE);
    // Default: success, zeros.
    EXPECT_EQ(fake.IORead(0x50, 0, 1, buf), 1);
    EXPECT_EQ(buf[0], 0x00);
    // The responder sees the call itself, so it can fail one address and answer another.
    fake.SetResponder([](const qvio32::Call& c) { return qvio32::Reply{c.address == 0x52 ? 0 : 1, {0x77}}; });
    EXPECT_EQ(fake.IORead(0x52, 0, 1, buf), 0);
    EXPECT_EQ(fake.IORead(0x50, 0, 1, buf), 1);
    EXPECT_EQ(buf[0], 0x77);
    EXPECT_EQ(fake.Trace(), (std::vector<std::string>{"IOWrite_Noaddr 94 : 84", "IORead_Noaddr 94 n=3",
                                                      "IORead 50 00 n=1", "IORead 52 00 n=1", "IORead 50 00 n=1"}));
}

}  // namespace
