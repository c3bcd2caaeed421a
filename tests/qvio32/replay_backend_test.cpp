#include "qvio32/replay_backend.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const char* const kTrace =
    "# kelvaro-trace 1\n"
    "0000000.010 OpenIODriver -> 1\n"
    "0000000.020 FetchDeviceID index=0 id=[4B 45 00 00 00 00 00 00 00 00 00 00 00 00 00 00] -> 1\n"
    "0000000.030 IORead         addr=50 reg=0000 count=1 data=[] -> 0\n"
    "0000000.040 IOWrite_Noaddr addr=AA reg=---- count=2 data=[40 01] -> 1\n"
    "0000000.050 IORead_Noaddr  addr=AA reg=---- count=1 data=[20] -> 1\n"
    "# a comment line\n"
    "IOWrite        addr=50 reg=0003 count=1 data=[12] -> 1\n";

bool Load(qvio32::ReplayBackend& replay, const std::string& text, std::string& error) {
    std::istringstream in(text);
    replay.SetReport(nullptr);
    return replay.Load(in, error);
}

TEST(ReplayBackend, AnswersWithTheRecordedResultsAndBytes) {
    qvio32::ReplayBackend replay;
    std::string error;
    ASSERT_TRUE(Load(replay, kTrace, error)) << error;
    EXPECT_EQ(replay.Remaining(), 6u);
    EXPECT_EQ(replay.OpenIODriver(), 1);
    unsigned char id[16] = {};
    EXPECT_EQ(replay.FetchDeviceID(0, id), 1);
    EXPECT_EQ(id[0], 0x4B);
    unsigned char value = 0x77;
    EXPECT_EQ(replay.IORead(0x50, 0x00, 1, &value), 0);
    EXPECT_EQ(value, 0x77) << "a failed read hands back nothing";
    const unsigned char frame[2] = {0x40, 0x01};
    EXPECT_EQ(replay.IOWrite_Noaddr(0xAA, 2, frame), 1);
    EXPECT_EQ(replay.IORead_Noaddr(0xAA, 1, &value), 1);
    EXPECT_EQ(value, 0x20);
    const unsigned char byte = 0x12;
    EXPECT_EQ(replay.IOWrite(0x50, 0x03, 1, &byte), 1);
    EXPECT_EQ(replay.Remaining(), 0u);
    EXPECT_TRUE(replay.Divergence().empty());
}

TEST(ReplayBackend, TheFirstDivergenceIsReportedAndEverythingFailsAfterIt) {
    struct Case {
        const char* name;
        int (*call)(qvio32::ReplayBackend&);
        std::string divergence;
    };
    // After the first four recorded operations, each of these comes instead of the fifth's read.
    const Case cases[] = {
        {"other address",
         [](qvio32::ReplayBackend& r) {
             unsigned char v = 0;
             return r.IORead_Noaddr(0x94, 1, &v);
         },
         "line 6: expected IORead_Noaddr  addr=AA reg=---- count=1, got IORead_Noaddr  addr=94 reg=---- count=1"},
        {"other count",
         [](qvio32::ReplayBackend& r) {
             unsigned char v[2] = {};
             return r.IORead_Noaddr(0xAA, 2, v);
         },
         "line 6: expected IORead_Noaddr  addr=AA reg=---- count=1, got IORead_Noaddr  addr=AA reg=---- count=2"},
        {"other operation",
         [](qvio32::ReplayBackend& r) {
             const unsigned char v = 1;
             return r.IOWrite_Noaddr(0xAA, 1, &v);
         },
         "line 6: expected IORead_Noaddr  addr=AA reg=---- count=1, got IOWrite_Noaddr addr=AA reg=---- count=1 "
         "data=[01]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvio32::ReplayBackend replay;
        std::string error;
        ASSERT_TRUE(Load(replay, kTrace, error));
        unsigned char id[16];
        unsigned char value = 0;
        const unsigned char frame[2] = {0x40, 0x01};
        replay.OpenIODriver();
        replay.FetchDeviceID(0, id);
        replay.IORead(0x50, 0, 1, &value);
        replay.IOWrite_Noaddr(0xAA, 2, frame);
        EXPECT_EQ(c.call(replay), 0);
        EXPECT_EQ(replay.Divergence(), c.divergence);
        EXPECT_EQ(replay.DivergenceLine(), 6);
        // From then on the board has stopped answering, even the expected operation.
        EXPECT_EQ(replay.IORead_Noaddr(0xAA, 1, &value), 0);
        EXPECT_EQ(replay.OpenIODriver(), 0);
        EXPECT_EQ(replay.DivergenceLine(), 6);
    }
}

TEST(ReplayBackend, WrittenBytesMustMatchAndTheTraceMustLastTheSession) {
    qvio32::ReplayBackend replay;
    std::string error;
    ASSERT_TRUE(Load(replay, "# kelvaro-trace 1\nIOWrite        addr=50 reg=0003 count=1 data=[12] -> 1\n", error));
    const unsigned char other = 0x13;
    EXPECT_EQ(replay.IOWrite(0x50, 0x03, 1, &other), 0);
    EXPECT_EQ(replay.Divergence(),
              "line 2: expected IOWrite        addr=50 reg=0003 count=1 data=[12], got IOWrite        addr=50 "
              "reg=0003 count=1 data=[13]");

    qvio32::ReplayBackend shorter;
    ASSERT_TRUE(Load(shorter, "# kelvaro-trace 1\r\n0000000.001 OpenIODriver -> 1\r\n", error));
    EXPECT_EQ(shorter.OpenIODriver(), 1);
    EXPECT_EQ(shorter.OpenIODriver(), 0);
    EXPECT_EQ(shorter.Divergence(), "line 3: expected the end of the trace, got OpenIODriver");
}

TEST(ReplayBackend, RefusesWhatIsNotATrace) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a Kelvaro trace"},
        {"OpenIODriver -> 1\n", "not a Kelvaro trace"},
        {"# kelvaro-trace 2\n", "not a Kelvaro trace"},
        {"# kelvaro-trace 1\nOpenIODriver\n", "trace line 2 is not understood: OpenIODriver"},
        {"# kelvaro-trace 1\nIOWrite addr=50 -> 1\n", "trace line 2 is not understood"},
        {"# kelvaro-trace 1\nIORead_Noaddr  addr=AA reg=---- count=1 data=[2G] -> 1\n", "trace line 2"},
        {"# kelvaro-trace 1\nReset -> 1\n", "trace line 2"},
        {"# kelvaro-trace 1\n0000000.001\n", "trace line 2"},
        {"# kelvaro-trace 1\nOpenIODriver -> x\n", "trace line 2"},
    };
    for (const auto& [text, message] : cases) {
        qvio32::ReplayBackend replay;
        std::string error;
        EXPECT_FALSE(Load(replay, text, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
    }
}

TEST(ReplayBackend, MakeReplayBackendNamesAMissingFile) {
    std::string error;
    EXPECT_EQ(qvio32::MakeReplayBackend("/nonexistent/kelvaro.trace", error), nullptr);
    EXPECT_EQ(error, "cannot read the trace file '/nonexistent/kelvaro.trace'");
}

}  // namespace
