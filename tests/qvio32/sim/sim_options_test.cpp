/*
 * Checks the text that selects and configures a simulated board. An optional ":arrangement" comes
 * first, followed by comma-separated conditions, either bare words or name=value. The parser fills
 * an arrangement and a set of conditions or reports an error that quotes the offending piece, and
 * MakeSimBackend builds a board from the same text. The help text is held to the same names.
 */
#include <gtest/gtest.h>

#include <string>

#include "qvio32/sim/sim_board.h"

using qvio32::sim::Arrangement;
using qvio32::sim::Event;
using qvio32::sim::SimConditions;

namespace {

TEST(SimOptions, GoodOptions) {
    Arrangement arrangement{};
    SimConditions c;
    std::string error;
    // Empty text is valid and selects the single-chip relay board with default conditions.
    ASSERT_TRUE(qvio32::sim::ParseSimOptions("", arrangement, c, error));
    EXPECT_EQ(arrangement, Arrangement::RelaySingle);
    EXPECT_FALSE(c.Quiet);

    ASSERT_TRUE(qvio32::sim::ParseSimOptions(
        ":direct-two,short-after=10,overtemp-after=2.5,cell=3:4.35,firmware=5.12,partition=53,charger,quiet,seed=9,"
        "fail-rate=0.01,wake-after=60,scan-never-done,bad-relay-status,wakeup-pin",
        arrangement, c, error))
        << error;
    EXPECT_EQ(arrangement, Arrangement::DirectTwo);
    // Events keep the order in which they were written. ASSERT stops the test here, since the
    // indexing below needs both entries.
    ASSERT_EQ(c.Events.size(), 2u);
    EXPECT_EQ(c.Events[0].What, Event::ShortCircuit);
    EXPECT_DOUBLE_EQ(c.Events[0].AtSeconds, 10.0);
    EXPECT_EQ(c.Events[1].What, Event::ExtOverTemp);
    EXPECT_DOUBLE_EQ(c.Events[1].AtSeconds, 2.5);
    ASSERT_EQ(c.MainCellVolts.size(), 1u);
    EXPECT_EQ(c.MainCellVolts[0].first, 3);
    EXPECT_DOUBLE_EQ(c.MainCellVolts[0].second, 4.35);
    // The dotted form takes two decimal numbers, one per byte: 5.12 becomes 0x05 and 0x0C. The
    // partition's digits are instead read as hexadecimal, 53 giving 0x53.
    EXPECT_EQ(c.FirmwareVersion, 0x050C);
    EXPECT_EQ(c.CellPartition, 0x53);
    EXPECT_TRUE(c.ChargerConnected && c.Quiet && c.ScanNeverDone && c.BadRelayStatus && c.WakeUpPin);
    EXPECT_EQ(c.Seed, 9u);
    EXPECT_DOUBLE_EQ(c.FailRate, 0.01);
    EXPECT_EQ(c.WakeAfterSeconds, 60.0);

    // Four digits without a dot are taken as hexadecimal. The variables still hold the previous
    // result, so getting RelaySingle shows that omitting the arrangement resets it.
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(",firmware=8503", arrangement, c, error)) << error;
    EXPECT_EQ(arrangement, Arrangement::RelaySingle);
    EXPECT_EQ(c.FirmwareVersion, 0x8503);
}

// Each row pairs a refused text with the words its error must contain. Bare "x" is reported as
// "simx", and a lone colon or trailing comma as an empty name in quotes.
TEST(SimOptions, BadOptionsNameTheProblem) {
    struct Case {
        const char* options;
        const char* named;
    };
    for (const Case& c : {Case{":relay-three", "relay-three"}, Case{":", "\"\""}, Case{"x", "simx"},
                          Case{",short-after=soon", "short-after=soon"}, Case{",short-after", "short-after"},
                          Case{",short-after=-1", "short-after=-1"}, Case{",cell=8:3.7", "cell=8:3.7"},
                          Case{",cell=2", "cell=2"}, Case{",firmware=64.1", "firmware=64.1"},
                          Case{",firmware=123", "firmware=123"}, Case{",partition=7", "partition=7"},
                          Case{",fail-rate=2", "fail-rate=2"}, Case{",loud", "loud"}, Case{",quiet,", "\"\""}}) {
        Arrangement arrangement{};
        SimConditions conditions;
        std::string error;
        EXPECT_FALSE(qvio32::sim::ParseSimOptions(c.options, arrangement, conditions, error)) << c.options;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.options << " -> " << error;
        // The message must fit on a single line.
        EXPECT_EQ(error.find('\n'), std::string::npos);

        // Cleared so that the message checked below can only come from MakeSimBackend, which must
        // return no board.
        error.clear();
        EXPECT_EQ(qvio32::sim::MakeSimBackend(c.options, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, MakeSimBackendBuildsTheChosenBoard) {
    std::string error;
    auto backend = qvio32::sim::MakeSimBackend(":direct-single", error);
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(error.empty());
    // The factory hands back the general backend interface; the cast confirms that a SimBoard is
    // behind it.
    auto* board = dynamic_cast<qvio32::sim::SimBoard*>(backend.get());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->GetArrangement(), Arrangement::DirectSingle);
    unsigned char status = 0;
    // The return value is the number of bytes read, so 1 means success.
    EXPECT_EQ(backend->IORead(0x50, 0x00, 1, &status), 1);
    EXPECT_EQ(status, 0x20);
}

TEST(SimOptions, HelpListsEveryArrangementAndCondition) {
    const std::string help = qvio32::sim::HelpText();
    // Names come from ArrangementName, so renaming an arrangement without updating the help fails
    // here. The lists are written by hand: a new entry is covered once it is added.
    for (Arrangement a : {Arrangement::RelaySingle, Arrangement::RelayTwo, Arrangement::DirectSingle,
                          Arrangement::DirectTwo, Arrangement::DirectTwoSilent, Arrangement::Silent})
        EXPECT_NE(help.find(qvio32::sim::ArrangementName(a)), std::string::npos);
    for (const char* condition :
         {"short-after=", "overcurrent-after=", "charge-overcurrent-after=", "overtemp-after=", "int-overtemp-after=",
          "loadfail-after=", "overvoltage-after=", "cell=", "firmware=", "partition=", "charger", "quiet",
          "seed=", "fail-rate=", "scan-never-done", "bad-relay-status", "wake-after=", "wakeup-pin"})
        EXPECT_NE(help.find(condition), std::string::npos) << condition;
}

}  // namespace
