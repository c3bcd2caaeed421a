/*
 * Checks that a recorded adapter session can stand in for the board: calls made in the recorded
 * order get the recorded results and bytes, and the first call that departs from the record ends
 * the session. Traces come from strings, from a stream that never ends and from real files, so
 * that parsing, the line length bound and the checks on the path are covered separately. A backend
 * must be loaded before it is called, and it reads on through its source as the calls arrive.
 * Divergence text and line number are the state the tests look at after a mismatch.
 */
#include "qvio32/replay_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/temp_dir.h"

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

// The stream is handed over with its ownership, because the backend goes on reading from it after
// Load has returned.
bool Load(qvio32::ReplayBackend& replay, const std::string& text, std::string& error) {
    replay.SetReport(nullptr);
    return replay.Load(std::make_unique<std::istringstream>(text), error);
}

TEST(ReplayBackend, AnswersWithTheRecordedResultsAndBytes) {
    qvio32::ReplayBackend replay;
    std::string error;
    ASSERT_TRUE(Load(replay, kTrace, error)) << error;
    // Operations are counted, not lines: eight lines less the header and the comment leave 6.
    EXPECT_EQ(replay.Remaining(), 6u);
    EXPECT_EQ(replay.OpenIODriver(), 1);
    unsigned char id[16] = {};
    EXPECT_EQ(replay.FetchDeviceID(0, id), 1);
    EXPECT_EQ(id[0], 0x4B);
    // 0x77 is a marker that the trace does not contain, so it can only survive if the failed read
    // leaves the buffer alone.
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

// Each case replays the same good start on a fresh backend and then makes one wrong call,
// differing in address, count or operation. The message gives both the recorded and the actual
// call; for a write it also shows the bytes.
TEST(ReplayBackend, TheFirstDivergenceIsReportedAndEverythingFailsAfterIt) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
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
        // A later failing call must not replace the first report, so the line stays 6.
        EXPECT_EQ(replay.OpenIODriver(), 0);
        EXPECT_EQ(replay.DivergenceLine(), 6);
    }
}

// Covers two ways to diverge: a write whose address, register and count agree but whose byte is
// 0x13 instead of 0x12, and a call made after the last record.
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

// Without the exact header the text is no trace at all; with it, the faulty line is named by its
// number. Load must return false in both situations, before any operation is replayed.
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
        // The expected text only has to occur within the error, so several cases give no more than
        // its beginning.
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
    }
}

// An endless stream after `head`, as /dev/zero or a file without line ends
// would be read; `delivered` counts what it handed out and outlives it.
class EndlessBuffer final : public std::streambuf {
public:
    // The counter is held by reference because the backend owns and may destroy the stream, while
    // the test still reads the count afterwards.
    EndlessBuffer(std::string head, size_t& delivered) : head_(std::move(head)), delivered_(delivered) {}

protected:
    // Hands out the head once and then blocks of 4096 'x' for ever. It never returns end of file,
    // so a reader without a bound of its own would not come back.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // The exchange empties head_, so the next refill takes the other branch. The block has to
        // live in a member because setg keeps pointers into it.
        chunk_ = head_.empty() ? std::string(4096, 'x') : std::exchange(head_, {});
        // A whole block is counted as soon as it is made available, even if the reader takes only
        // part of it.
        delivered_ += chunk_.size();
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string head_;
    std::string chunk_;
    size_t& delivered_;
};

class EndlessStream final : public std::istream {
public:
    // The base class is built before buffer_, so it starts with a null buffer, which sets badbit.
    // Calling rdbuf afterwards installs the real buffer and clears that state.
    EndlessStream(std::string head, size_t& delivered) : std::istream(nullptr), buffer_(std::move(head), delivered) {
        rdbuf(&buffer_);
    }

private:
    EndlessBuffer buffer_;
};

// A line that never ends is refused at the bound, in the first line before
// anything else is read, and after it.
TEST(ReplayBackend, AnEndlessLineIsReadOnlyUpToTheBound) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a Kelvaro trace"},
        {"# kelvaro-trace 1\n0000000.001 OpenIODriver -> 1\n", "trace line 3 is longer than 4096 characters"},
    };
    for (const auto& [head, message] : cases) {
        SCOPED_TRACE(message);
        size_t delivered = 0;
        qvio32::ReplayBackend replay;
        std::string error;
        EXPECT_FALSE(replay.Load(std::make_unique<EndlessStream>(head, delivered), error));
        EXPECT_NE(error.find(message), std::string::npos) << error;
        // Two blocks are allowed beyond the head, as a reader may need one character past 4096 to
        // see that the line is too long. For the second case this gives 48 + 8192 = 8240
        // characters.
        EXPECT_LE(delivered, std::string(head).size() + 2 * 4096);
    }
}

TEST(ReplayBackend, OnlyARegularFileWithTheHeaderIsOpened) {
    kelvaro::testing::TempDir dir("kelvaro-replay");
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string wrong = (dir / "wrong.trace").string();
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // the path is opened again.
    std::ofstream(wrong) << "0000000.001 OpenIODriver -> 1\n";
    const std::string longLine = (dir / "long.trace").string();
    std::ofstream(longLine) << "# kelvaro-trace 1\n" << std::string(1 << 20, '0') << "\n";
    const std::string good = (dir / "good.trace").string();
    std::ofstream(good) << "# kelvaro-trace 1\r\n0000000.001 OpenIODriver -> 1\r\n";

    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/kelvaro.trace", "No such file or directory"},
        {dir.Path().string(), "not a regular file"},
        {fifo, "not a regular file"},  // its open would wait for a writer
        {"/dev/zero", "not a regular file"},
        {wrong, "not a Kelvaro trace (its first line is not \"# kelvaro-trace 1\")"},
        {longLine, "trace line 2 is longer than 4096 characters"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_EQ(qvio32::MakeReplayBackend(path, error), nullptr);
        // The whole message is compared: fixed prefix, path, then reason.
        EXPECT_EQ(error, "Error: Cannot open trace file " + path + ": " + reason);
    }
    std::string error;
    auto replay = qvio32::MakeReplayBackend(good, error);
    ASSERT_NE(replay, nullptr) << error;
    EXPECT_EQ(replay->OpenIODriver(), 1);
}

// The file is replayed from as it goes: one changed after it was checked
// diverges where it stops being a trace, and nothing answers after that.
TEST(ReplayBackend, AFileChangedAfterItsCheckDivergesWhereItStopsMakingSense) {
    kelvaro::testing::TempDir dir("kelvaro-replay");
    const std::string path = (dir / "session.trace").string();
    std::ofstream(path) << "# kelvaro-trace 1\n0000000.001 OpenIODriver -> 1\n0000000.002 OpenIODriver -> 1\n";
    std::string error;
    auto replay = qvio32::MakeReplayBackend(path, error);
    ASSERT_NE(replay, nullptr) << error;
    // static_cast makes no check at run time, so this relies on the factory having built a
    // ReplayBackend.
    auto& backend = static_cast<qvio32::ReplayBackend&>(*replay);
    backend.SetReport(nullptr);
    EXPECT_EQ(backend.Remaining(), 2u);
    {
        std::fstream same(path, std::ios::in | std::ios::out);  // the same file, rewritten in place
        same << "# kelvaro-trace 1\nGarbage and more garbage -> 1\n";
    }
    EXPECT_EQ(backend.OpenIODriver(), 0);
    EXPECT_EQ(backend.DivergenceLine(), 2);
    EXPECT_NE(backend.Divergence().find("trace line 2 is not understood"), std::string::npos) << backend.Divergence();
    EXPECT_EQ(backend.OpenIODriver(), 0);
}

}  // namespace
