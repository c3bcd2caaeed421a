// A successful read in a trace carries exactly its count of bytes; a record
// with fewer or more was not written by the trace back end and is a
// divergence at its line, not an answer with bytes missing.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "qvio32/replay_backend.h"

namespace {

TEST(ReplayShortRead, AReadRecordNotHoldingItsCountIsADivergence) {
    struct Case {
        const char* record;
        bool noAddress;
        uint8_t count;
        std::string divergence;
    };
    const Case cases[] = {
        {"IORead         addr=50 reg=0002 count=2 data=[] -> 1", false, 2,
         "line 3: the read has count=2 but the record holds 0 bytes"},
        {"IORead         addr=50 reg=0002 count=2 data=[7F] -> 1", false, 2,
         "line 3: the read has count=2 but the record holds 1 byte"},
        {"IORead         addr=50 reg=0002 count=1 data=[7F 01] -> 1", false, 1,
         "line 3: the read has count=1 but the record holds 2 bytes"},
        {"IORead_Noaddr  addr=AA reg=---- count=2 data=[] -> 1", true, 2,
         "line 3: the read has count=2 but the record holds 0 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const std::string trace = std::string("# kelvaro-trace 1\nOpenIODriver -> 1\n") + c.record +
                                  "\nIOWrite        addr=50 reg=0003 count=1 data=[12] -> 1\n";
        qvio32::ReplayBackend replay;
        replay.SetReport(nullptr);
        std::string error;
        ASSERT_TRUE(replay.Load(std::make_unique<std::istringstream>(trace), error)) << error;
        ASSERT_EQ(replay.OpenIODriver(), 1);
        unsigned char dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const int result =
            c.noAddress ? replay.IORead_Noaddr(0xAA, c.count, dest) : replay.IORead(0x50, 0x02, c.count, dest);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(replay.Divergence(), c.divergence);
        EXPECT_EQ(replay.DivergenceLine(), 3);
        EXPECT_EQ(dest[0], 0xEE) << "no byte of the record is handed back";
        // As after any divergence, the rest fails too.
        const unsigned char byte = 0x12;
        EXPECT_EQ(replay.IOWrite(0x50, 0x03, 1, &byte), 0);
    }
}

// A failed read is recorded without bytes, and a recorded id may be empty: both are answers.
TEST(ReplayShortRead, AFailedReadAndAnEmptyIdAreNoDivergence) {
    const std::string trace =
        "# kelvaro-trace 1\n"
        "FetchDeviceID index=0 id=[] -> 0\n"
        "IORead         addr=50 reg=0002 count=2 data=[] -> 0\n";
    qvio32::ReplayBackend replay;
    replay.SetReport(nullptr);
    std::string error;
    ASSERT_TRUE(replay.Load(std::make_unique<std::istringstream>(trace), error)) << error;
    unsigned char id[16] = {0x55};
    EXPECT_EQ(replay.FetchDeviceID(0, id), 0);
    EXPECT_EQ(id[0], 0);
    unsigned char dest[2] = {0xEE, 0xEE};
    EXPECT_EQ(replay.IORead(0x50, 0x02, 2, dest), 0);
    EXPECT_EQ(dest[0], 0xEE);
    EXPECT_TRUE(replay.Divergence().empty());
    EXPECT_EQ(replay.Remaining(), 0u);
}

}  // namespace
