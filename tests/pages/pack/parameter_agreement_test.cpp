// Every row of the parameter table against the places that must agree with
// it: the simulated controller's register file (width, start value, a frame
// of the row's width taken as it is), and the Pack page (a field named with
// the row's caption that shows the row's register). The tests walk the table,
// so a new row is checked without a new case.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/registers.h"
#include "link/services.h"
#include "pages/pack/pack_tab.h"
#include "pages/pack/parameter_table.h"
#include "qvio32/sim/sim_board.h"
#include "qvio32/sim/sim_controller.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/refereed_board.h"
#include "tests/support/widget_finders.h"

namespace kelvaro::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using pack::ParameterDescriptor;
using qvio32::sim::Arrangement;

std::string RowName(const ParameterDescriptor& p) {
    char reg[8];
    std::snprintf(reg, sizeof reg, "%02XH", p.reg);
    return std::string(p.name) + " (register " + reg + ")";
}

Bytes CountBytes(const ParameterDescriptor& p, int64_t count) {
    uint8_t bytes[2] = {};
    pack::CountToBytes(count, p, bytes);
    return Bytes(bytes, bytes + p.width);
}

TEST(ParameterAgreement, EveryRowHasTheSimulatedRegistersWidth) {
    for (const ParameterDescriptor& p : pack::kParameters)
        EXPECT_EQ(qvio32::sim::ControllerWidth(static_cast<uint8_t>(p.reg)), p.width) << RowName(p);
}

// A freshly flashed two-chip pack holds the start values FirmwareParameters begins with.
TEST(ParameterAgreement, EveryKeptRowStartsAsTheSimulatedPack) {
    qvio32::sim::SimBoard sim(Arrangement::RelayTwo);
    const FirmwareParameterBlock start;
    for (const ParameterDescriptor& p : pack::kParameters) {
        if (!p.slot.Kept()) continue;
        EXPECT_EQ(sim.ControllerRegister(static_cast<uint8_t>(p.reg)), CountBytes(p, pack::KeptCount(start, p)))
            << RowName(p);
    }
}

// The row's width on the bus, both arrangements: the referee counts a write of
// any other width as a bad frame, and the value comes back.
TEST(ParameterAgreement, EveryRowTravelsAtItsWidth) {
    for (const Arrangement arrangement : {Arrangement::RelayTwo, Arrangement::DirectTwo}) {
        RefereedBoard sim(arrangement);
        ProgramState state;
        FakePrompts prompts;
        Link link(sim, state.LinkState, prompts);
        link.DetectChips(kNoOwner);
        for (const ParameterDescriptor& p : pack::kParameters) {
            const Bytes written = CountBytes(p, static_cast<int64_t>(p.max));
            EXPECT_TRUE(link.WriteRegister(Controller, p.reg, p.width, written.data())) << RowName(p);
            uint8_t read[2] = {};
            EXPECT_TRUE(link.ReadRegister(Controller, p.reg, p.width, read)) << RowName(p);
            EXPECT_EQ(Bytes(read, read + p.width), written) << RowName(p);
        }
    }
}

// READ shows each row's register in the field named with the row's caption.
TEST(ParameterAgreement, EveryFieldShowsItsRowsRegister) {
    RefereedBoard sim(Arrangement::RelayTwo);
    sim.SetNoise(false);
    ProgramState state;
    FakePrompts prompts;
    BoardSleeper sleeper{sim};
    Link link(sim, state.LinkState, prompts);
    link.DetectChips(kNoOwner);
    Services services{state, link, prompts, sleeper};
    CPackTab tab{services};
    // A different count for every row, so a field showing another row's register shows.
    int32_t count = 3;
    std::vector<int32_t> counts;
    for (const ParameterDescriptor& p : pack::kParameters) {
        counts.push_back(count);
        if (p.field != pack::kNoField) sim.SetControllerRegister(static_cast<uint8_t>(p.reg), CountBytes(p, count));
        ++count;
    }
    for (const char* pair : {"Voltage Monitor and Temperature Control", "Over Current Control", "Voltage control",
                             "Cell Balance Control", "Power Management"})
        QTest::mouseClick(RequireNamed<QPushButton>(tab, QString(pair) + " READ"), Qt::LeftButton);

    int fields = 0;
    for (size_t i = 0; i < pack::kParameters.size(); ++i) {
        const ParameterDescriptor& p = pack::kParameters[i];
        if (p.field == pack::kNoField) continue;
        ++fields;
        const auto* edit = RequireNamed<QLineEdit>(tab, QString::fromUtf8(p.caption));
        EXPECT_EQ(edit->text().toStdString(), pack::FormatCount(p, counts[i])) << RowName(p);
    }
    EXPECT_EQ(fields, pack::kPackFieldCount);
    EXPECT_TRUE(prompts.Messages().empty());
}

}  // namespace
}  // namespace kelvaro::testing
