/*
 * Drives a trace wrapper over a scripted fake backend and checks both sides of it: the text lines
 * it writes, and the results, data and calls that pass through. The wrapper logs to a stdio
 * stream, which the tests read back from the start, and reports trouble on a second stream.
 * Tracing must never change an operation's outcome, whether there is no trace stream or the stream
 * stops accepting data.
 */
#include "qvio32/trace_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/recording_fake.h"

namespace {

// The rewind also provides the repositioning that stdio requires between writing and reading one
// stream. A line over 511 characters would come back as several entries.
std::vector<std::string> ReadLines(std::FILE* f) {
    std::rewind(f);
    std::vector<std::string> lines;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    return lines;
}

TEST(TraceBackend, OneLinePerOperation) {
    qvio32::RecordingFake inner;
    // The entries answer the five read and write calls in order; opening and fetching the ID use
    // none. The third returns 0, so its 0x12 must not show in the trace, which prints data=[].
    inner.Script({{1, {}}, {1, {0x00}}, {0, {0x12}}, {1, {}}, {1, {0x05}}});
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    int64_t us = 5'000'000;
    // Each operation takes 1.25 ms on this clock.
    qvio32::TraceBackend trace(inner, f, stderr, [&us] { return us += 1250; });

    unsigned char id[16] = {};
    EXPECT_EQ(trace.OpenIODriver(), 1);
    trace.FetchDeviceID(0, id);
    const unsigned char frame[3] = {0x84, 0x01, 0x03};
    EXPECT_EQ(trace.IOWrite_Noaddr(0xAA, 3, frame), 1);
    unsigned char status = 0xFF;
    EXPECT_EQ(trace.IORead_Noaddr(0xAA, 1, &status), 1);
    unsigned char two[2] = {};
    EXPECT_EQ(trace.IORead_Noaddr(0xAA, 2, two), 0);
    const unsigned char v = 0x12;
    EXPECT_EQ(trace.IOWrite(0x50, 0x03, 1, &v), 1);
    unsigned char r = 0;
    EXPECT_EQ(trace.IORead(0x50, 0x04, 1, &r), 1);
    EXPECT_EQ(r, 0x05);

    std::vector<std::string> expected = {
        "# kelvaro-trace 1",
        "0000001.250 OpenIODriver -> 1",
        "0000002.500 FetchDeviceID index=0 id=[00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00] -> 1",
        "0000003.750 IOWrite_Noaddr addr=AA reg=---- count=3 data=[84 01 03] -> 1",
        "0000005.000 IORead_Noaddr  addr=AA reg=---- count=1 data=[00] -> 1",
        "0000006.250 IORead_Noaddr  addr=AA reg=---- count=2 data=[] -> 0",
        "0000007.500 IOWrite        addr=50 reg=0003 count=1 data=[12] -> 1",
        "0000008.750 IORead         addr=50 reg=0004 count=1 data=[05] -> 1",
    };
    EXPECT_EQ(ReadLines(f), expected);
    std::fclose(f);
}

TEST(TraceBackend, PassesResultsThroughWithoutFile) {
    qvio32::RecordingFake inner;
    inner.SetOpenResult(0);
    qvio32::TraceBackend trace(inner, nullptr);
    EXPECT_EQ(trace.OpenIODriver(), 0);
    ASSERT_EQ(inner.Calls().size(), 1u);
}

TEST(TraceBackend, AFullDiskStopsTheTraceOnceAndTheOperationsGoOn) {
    char dir[] = "/tmp/kelvaro-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.txt";
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    {
        kelvaro::testing::FileSizeLimit limit(300);
        ASSERT_TRUE(limit.Active());
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        qvio32::RecordingFake inner;
        qvio32::TraceBackend trace(inner, out, errors);
        const unsigned char frame[3] = {0x84, 0x01, 0x03};
        for (int i = 0; i < 20; ++i) EXPECT_EQ(trace.IOWrite_Noaddr(0xAA, 3, frame), 1) << i;
        EXPECT_FALSE(trace.Writing());
        EXPECT_EQ(inner.Calls().size(), 20u);
        std::fclose(out);
    }
    EXPECT_EQ(ReadLines(errors), std::vector<std::string>{"trace stopped: File too large"});
    std::fclose(errors);
    // The trace keeps what was written before the disk filled.
    std::FILE* in = std::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    const std::vector<std::string> lines = ReadLines(in);
    std::fclose(in);
    // The last line may be cut short, so only the header's text is compared.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# kelvaro-trace 1");
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
