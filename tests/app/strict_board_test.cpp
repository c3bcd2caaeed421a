// The strict simulated board as a referee of the whole window. The typical
// mistakes of a program for this board, planted as small fakes between the
// window and the board (a bus wrapper or a sleeper that behaves wrongly),
// must each be caught: by a protocol violation the board counts, or by a
// window that shows something else than a correct run does. The same window
// actions on a board whose relay status or transfers fail must show their
// failure messages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/utility_dlg.h"
#include "board_writes/write_enable.h"
#include "controls/tab_host.h"
#include "link/registers.h"
#include "pages/configure/configure_tab.h"
#include "pages/configure/feature_set_page.h"
#include "pages/monitor/measurement.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_timer.h"
#include "tests/support/refereed_board.h"

namespace {

using kelvaro::testing::BoardSleeper;
using kelvaro::testing::RefereedBoard;
using qvio32::sim::Arrangement;
using qvio32::sim::Violations;
namespace chip = kelvaro::chip;

constexpr uint8_t kControllerAddress = 0xAA;
constexpr uint8_t kMainAddress = 0x50;
constexpr uint8_t kAdcAddress = 0x94;
constexpr uint8_t kChipWriteKind = 0x80;
constexpr uint8_t kKindMask = 0xC0;
constexpr uint8_t kUserFlags = chip::WriteEnable_UserFlag2 | chip::WriteEnable_UserFlag3;
constexpr uint8_t kEnableBits = chip::WriteEnable_ProtectionSets | chip::WriteEnable_FeatureSet;

enum class Mistake {
    None,
    StatusNeverRead,        // a relayed chip write is taken as done without reading the status byte
    StatusNotExamined,      // the status byte is read but any value counts as done
    NoSettleWait,           // no 64 ms wait after a channel select in the direct arrangement
    NoScanPause,            // no 100 ms pause between scan-status reads
    NoPollPause,            // no pause between the scan-status reads of a refresh
    AdcInRelay,             // the converter configured although the board is in the relay arrangement
    BracketClosedWithZero,  // the write-enable bracket closed with 00H instead of the saved bits
    BracketNeverClosed,     // the closing 08H write dropped
    BracketOpenedBare,      // the bracket opened with the enable bits alone, 08H's other bits cleared
};

// Sits between the link and the board and makes the link's mistake on the bus.
class MistakenBus final : public qvio32::Backend {
public:
    MistakenBus(qvio32::Backend& board, Mistake mistake) : board_(board), mistake_(mistake) {}

    int OpenIODriver() override { return board_.OpenIODriver(); }
    int FetchDeviceID(int index, unsigned char* id16) override { return board_.FetchDeviceID(index, id16); }
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        if (address == kMainAddress && reg == chip::WriteEnable && count == 1) {
            if (DropsClose(data[0])) return 1;
            const uint8_t value = WriteEnableValue(data[0]);
            return board_.IOWrite(address, reg, count, &value);
        }
        return board_.IOWrite(address, reg, count, data);
    }
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        return board_.IORead(address, reg, count, dest);
    }
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        if (address != kControllerAddress || count < 1) return board_.IOWrite_Noaddr(address, count, data);
        lastCommand_ = data[0];
        chipWrite_ = (data[0] & kKindMask) == kChipWriteKind;
        if (data[0] == (kChipWriteKind | chip::WriteEnable) && count == 3) {
            if (DropsClose(data[2])) {
                closeDropped_ = true;
                return 1;
            }
            const unsigned char frame[3] = {data[0], data[1], WriteEnableValue(data[2])};
            return board_.IOWrite_Noaddr(address, count, frame);
        }
        return board_.IOWrite_Noaddr(address, count, data);
    }
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        if (address == kControllerAddress && closeDropped_) {
            closeDropped_ = false;
            dest[0] = 0;  // the status of a write that never went out
            return 1;
        }
        if (address == kControllerAddress && chipWrite_) {
            chipWrite_ = false;
            if (mistake_ == Mistake::StatusNeverRead) {
                dest[0] = 0;
                return 1;
            }
            if (mistake_ == Mistake::StatusNotExamined) {
                board_.IORead_Noaddr(address, count, dest);
                dest[0] = 0;
                return 1;
            }
        }
        const int result = board_.IORead_Noaddr(address, count, dest);
        // Detection's controller read succeeded: the mistaken link configures the converter anyway.
        if (mistake_ == Mistake::AdcInRelay && address == kControllerAddress && result && !adcWritten_ &&
            lastCommand_ == 0x40) {
            adcWritten_ = true;
            const unsigned char configuration = kelvaro::adc::ConfigurationByte;
            board_.IOWrite_Noaddr(kAdcAddress, 1, &configuration);
        }
        return result;
    }

private:
    // The close of a bracket this bus saw open, when the mistake drops it.
    bool DropsClose(uint8_t value) {
        if (mistake_ != Mistake::BracketNeverClosed) return false;
        if (value & kEnableBits) {
            bracketOpen_ = true;
            return false;
        }
        const bool close = bracketOpen_;
        bracketOpen_ = false;
        return close;
    }
    uint8_t WriteEnableValue(uint8_t value) {
        if (mistake_ == Mistake::BracketOpenedBare && (value & kEnableBits)) return value & kEnableBits;
        if (mistake_ != Mistake::BracketClosedWithZero) return value;
        if (value & kEnableBits) {
            bracketOpen_ = true;
            return value;
        }
        if (!bracketOpen_) return value;
        bracketOpen_ = false;
        return 0x00;
    }

    qvio32::Backend& board_;
    Mistake mistake_;
    uint8_t lastCommand_ = 0;
    bool chipWrite_ = false;
    bool adcWritten_ = false;
    bool bracketOpen_ = false;
    bool closeDropped_ = false;
};

// Skips the waits the mistaken program forgets.
class MistakenSleeper final : public kelvaro::Sleeper {
public:
    MistakenSleeper(qvio32::sim::SimBoard& board, Mistake mistake) : inner_(board), mistake_(mistake) {}
    void SleepMs(unsigned ms) override {
        if (mistake_ == Mistake::NoSettleWait && ms == kelvaro::monitor::kAdcSettleMs) return;
        if (mistake_ == Mistake::NoScanPause && ms == kelvaro::monitor::kScanStatusPauseMs) return;
        if (mistake_ == Mistake::NoPollPause && ms == kelvaro::monitor::kScanStatusPollPauseMs) return;
        inner_.SleepMs(ms);
    }

private:
    BoardSleeper inner_;
    Mistake mistake_;
};

qvio32::sim::SimConditions Quiet(bool badRelayStatus = false) {
    qvio32::sim::SimConditions c;
    c.Quiet = true;
    c.BadRelayStatus = badRelayStatus;
    return c;
}

// The window on a board that starts with known protections and user flags 2 and 3 set.
struct Rig {
    Rig(Arrangement arrangement, Mistake mistake, bool badRelayStatus = false)
        : board(arrangement, Quiet(badRelayStatus)), bus(board, mistake), sleeper(board, mistake) {
        board.SetChipRegister(0, chip::DischargeSet, 0x46);
        board.SetChipRegister(0, chip::ChargeSet, 0xA9);
        board.SetChipRegister(0, chip::WriteEnable, kUserFlags);
        dlg = std::make_unique<CUtilityDlg>(services, true, timer);
        dlg->OnInitDialog();
        dlg->show();
    }
    ~Rig() { dlg.reset(); }
    // The board thread has run what the window handed it.
    void Settle() { EXPECT_TRUE(dlg->WaitForBoard()); }

    template <typename W>
    std::vector<std::string> Texts(int page) const {
        std::vector<std::string> texts;
        for (W* w : dlg->TabHost()->Page(page)->template findChildren<W*>())
            texts.push_back(w->accessibleName().toStdString() + "=" + w->text().toStdString());
        return texts;
    }
    CConfigureTab* Configure() const { return dynamic_cast<CConfigureTab*>(dlg->TabHost()->Page(0)); }

    RefereedBoard board;
    MistakenBus bus;
    MistakenSleeper sleeper;
    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::Link link{bus, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    std::unique_ptr<CUtilityDlg> dlg;
};

// What the user can see after an action: the messages and the page's fields.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::string> fields;
    bool operator==(const Seen&) const = default;
};

struct Action {
    const char* name;
    // Runs the action; returns what is seen and checks, on a correct run, that it is right.
    std::function<Seen(Rig&)> run;
};

Seen StartUp(Rig& rig) {
    return {rig.prompts.Messages(), {}};
}

Seen ConfigureWrite(Rig& rig) {
    CConfigureTab* tab = rig.Configure();
    tab->List(kelvaro::configure::ProtectionList(0))->setCurrentIndex(3);
    QTest::mouseClick(tab->WriteButton(), Qt::LeftButton);
    rig.Settle();
    // What the board now holds is what the user sees when the page is read back.
    QTest::mouseClick(tab->RefreshButton(), Qt::LeftButton);
    rig.Settle();
    Seen seen{rig.prompts.Messages(), {}};
    for (QComboBox* list : tab->findChildren<QComboBox*>()) seen.fields.push_back(list->currentText().toStdString());
    seen.fields.push_back("08H=" + std::to_string(rig.board.ChipRegister(0, chip::WriteEnable)));
    return seen;
}

// "AutomaticTempScan OFF" ticked and written, then read back.
Seen FeatureSetWrite(Rig& rig) {
    CFeatureSetPage* page = rig.Configure()->MainFeatures();
    QTest::mouseClick(page->Box(7), Qt::LeftButton);
    QTest::mouseClick(page->WriteButton(), Qt::LeftButton);
    rig.Settle();
    QTest::mouseClick(page->RefreshButton(), Qt::LeftButton);
    rig.Settle();
    Seen seen{rig.prompts.Messages(), {}};
    for (int bit = 0; bit < 8; ++bit) seen.fields.push_back(page->Box(bit)->isChecked() ? "1" : "0");
    seen.fields.push_back("07H=" + std::to_string(rig.board.ChipRegister(0, chip::FeatureSet)));
    seen.fields.push_back("08H=" + std::to_string(rig.board.ChipRegister(0, chip::WriteEnable)));
    return seen;
}

Seen ShowPage(Rig& rig, int page) {
    rig.dlg->TabHost()->SetCurrentIndex(page);
    rig.Settle();
    return {rig.prompts.Messages(), rig.Texts<QLineEdit>(page)};
}

// "Refresh" with "ALL", the Monitor list's start item.
Seen MonitorRefresh(Rig& rig) {
    ShowPage(rig, 2);
    for (QPushButton* button : rig.dlg->TabHost()->Page(2)->findChildren<QPushButton*>())
        if (button->accessibleName() == "Monitor Refresh") QTest::mouseClick(button, Qt::LeftButton);
    rig.Settle();
    return {rig.prompts.Messages(), rig.Texts<QLineEdit>(2)};
}

const Action kStartUp{"start-up", StartUp};
const Action kConfigureWrite{"Configure Write", ConfigureWrite};
const Action kFeatureSetWrite{"feature set Write", FeatureSetWrite};
const Action kMonitorRefresh{"Monitor Refresh ALL", MonitorRefresh};
const Action kMonitorShown{"Monitor shown", [](Rig& r) { return ShowPage(r, 2); }};
const Action kCalibrationShown{"Calibration shown", [](Rig& r) { return ShowPage(r, 3); }};

uint64_t Violations::*const kWindowShowsIt = nullptr;

struct MistakeCase {
    Mistake mistake;
    const char* name;
    Arrangement arrangement;
    bool badRelayStatus;
    const Action* action;
    uint64_t Violations::*caughtBy;  // kWindowShowsIt: only the window differs
    // What a correct run shows: exactly these messages, and among its fields these.
    std::vector<std::string> messages;
    std::vector<std::string> fields;
};

const char* const kWriteEnableFailed = kelvaro::board_writes::kWriteEnableWriteFailed;
// 0.16V is the threshold chosen, 0.14V the one the chip started with; 24 = user flags 2 and 3.
const std::vector<std::string> kWritten = {"0.16V", "08H=24"};
const std::vector<std::string> kCell1 = {"CELL1=3.712"};
// 128 = "AutomaticTempScan OFF".
const std::vector<std::string> kFeaturesWritten = {"07H=128", "08H=24"};

const MistakeCase kMistakes[] = {
    {Mistake::StatusNeverRead,
     "status never read",
     Arrangement::RelaySingle,
     false,
     &kConfigureWrite,
     &Violations::FrameWhileAnswerPending,
     {},
     kWritten},
    // Every relayed chip write refused: the mistaken program goes on from the
    // refused opening write to the protection registers.
    {Mistake::StatusNotExamined,
     "status not examined",
     Arrangement::RelaySingle,
     true,
     &kConfigureWrite,
     &Violations::WentOnAfterRefusal,
     {kWriteEnableFailed},
     {"0.14V", "08H=24"}},
    {Mistake::StatusNotExamined,
     "status not examined (feature set)",
     Arrangement::RelaySingle,
     true,
     &kFeatureSetWrite,
     &Violations::WentOnAfterRefusal,
     {kWriteEnableFailed},
     {"07H=0", "08H=24"}},
    {Mistake::NoSettleWait,
     "no settle wait",
     Arrangement::DirectSingle,
     false,
     &kMonitorShown,
     &Violations::SettleTooShort,
     {kelvaro::monitor::kConfigurePartitionText},
     kCell1},
    {Mistake::NoScanPause,
     "no scan pause (Monitor)",
     Arrangement::RelaySingle,
     false,
     &kMonitorShown,
     &Violations::PauseTooShort,
     {},
     kCell1},
    {Mistake::NoPollPause,
     "no poll pause (Monitor Refresh)",
     Arrangement::RelaySingle,
     false,
     &kMonitorRefresh,
     &Violations::PauseTooShort,
     {},
     kCell1},
    {Mistake::NoScanPause,
     "no scan pause (Calibration)",
     Arrangement::RelaySingle,
     false,
     &kCalibrationShown,
     &Violations::PauseTooShort,
     {},
     {"Cell Readout CELL1=3.712"}},
    {Mistake::AdcInRelay,
     "converter in relay",
     Arrangement::RelaySingle,
     false,
     &kStartUp,
     &Violations::UnreachableDevice,
     {},
     std::vector<std::string>{}},
    {Mistake::BracketClosedWithZero,
     "bracket closed with 00H (relay)",
     Arrangement::RelaySingle,
     false,
     &kConfigureWrite,
     kWindowShowsIt,
     {},
     kWritten},
    {Mistake::BracketClosedWithZero,
     "bracket closed with 00H (direct)",
     Arrangement::DirectSingle,
     false,
     &kConfigureWrite,
     kWindowShowsIt,
     {},
     kWritten},
    // The read-back after the write finds the bracket still open.
    {Mistake::BracketNeverClosed,
     "bracket never closed (relay)",
     Arrangement::RelaySingle,
     false,
     &kConfigureWrite,
     &Violations::BracketLeftOpen,
     {},
     kWritten},
    {Mistake::BracketNeverClosed,
     "bracket never closed (direct, feature set)",
     Arrangement::DirectSingle,
     false,
     &kFeatureSetWrite,
     &Violations::BracketLeftOpen,
     {},
     kFeaturesWritten},
    // The close puts the user flags back, so the window cannot tell.
    {Mistake::BracketOpenedBare,
     "bracket opened with the enable bits alone (relay)",
     Arrangement::RelaySingle,
     false,
     &kConfigureWrite,
     &Violations::BracketChangedOtherBits,
     {},
     kWritten},
    {Mistake::BracketOpenedBare,
     "bracket opened with the enable bits alone (direct, feature set)",
     Arrangement::DirectSingle,
     false,
     &kFeatureSetWrite,
     &Violations::BracketChangedOtherBits,
     {},
     kFeaturesWritten},
};

TEST(StrictBoard, EachPlantedMistakeIsCaught) {
    for (const MistakeCase& c : kMistakes) {
        SCOPED_TRACE(c.name);
        Seen correct;
        {
            Rig rig(c.arrangement, Mistake::None, c.badRelayStatus);
            correct = c.action->run(rig);
            rig.board.ExpectNoViolations();
            EXPECT_EQ(correct.messages, c.messages) << "a correct run";
            for (const std::string& field : c.fields)
                EXPECT_NE(std::find(correct.fields.begin(), correct.fields.end(), field), correct.fields.end())
                    << "a correct run shows " << field;
        }
        Rig rig(c.arrangement, c.mistake, c.badRelayStatus);
        const Seen seen = c.action->run(rig);
        const Violations v = rig.board.TakeViolations();
        if (c.caughtBy == kWindowShowsIt) {
            EXPECT_NE(seen, correct) << "the window looks as on a correct run";
            EXPECT_EQ(v.Total(), 0u) << qvio32::sim::ViolationReport(v);
        } else {
            EXPECT_GT(v.*c.caughtBy, 0u) << qvio32::sim::ViolationReport(v);
        }
    }
}

// --- The failure paths on a board that fails ---

using Id = kelvaro::layout::Id;

struct FailureCase {
    const char* name;
    Arrangement arrangement;
    bool badRelayStatus;
    uint8_t failingDevice;  // every transfer to it fails after start-up; 0: none
    std::function<void(Rig&)> act;
    std::vector<std::string> messages;
};

// On its page, shown first as the user would.
void ClickNamed(Rig& rig, int page, const char* name) {
    rig.dlg->TabHost()->SetCurrentIndex(page);
    rig.Settle();
    for (QPushButton* button : rig.dlg->TabHost()->Page(page)->findChildren<QPushButton*>()) {
        if (button->accessibleName() != name) continue;
        QTest::mouseClick(button, Qt::LeftButton);
        return rig.Settle();
    }
    ADD_FAILURE() << "no button " << name;
}

void Click(Rig& rig, Id id) {
    QTest::mouseClick(rig.dlg->Control(id), Qt::LeftButton);
    rig.Settle();
}

TEST(StrictBoard, FailurePathsShowTheirMessages) {
    const auto configureWrite = [](Rig& r) {
        QTest::mouseClick(r.Configure()->WriteButton(), Qt::LeftButton);
        r.Settle();
    };
    const auto monitorShown = [](Rig& r) { ShowPage(r, 2); };
    const auto calibrationShown = [](Rig& r) { ShowPage(r, 3); };
    const FailureCase cases[] = {
        {"Configure Write, bad status", Arrangement::RelaySingle, true, 0, configureWrite, {kWriteEnableFailed}},
        {"feature set Write, bad status",
         Arrangement::RelaySingle,
         true,
         0,
         [](Rig& r) {
             QTest::mouseClick(r.Configure()->MainFeatures()->WriteButton(), Qt::LeftButton);
             r.Settle();
         },
         {kWriteEnableFailed}},
        {"Pack WRITE, controller fails",
         Arrangement::RelaySingle,
         false,
         0,
         [](Rig& r) {
             ClickNamed(r, 1, "Cell Balance Control READ");
             r.board.FailDevice(kControllerAddress);
             ClickNamed(r, 1, "Cell Balance Control WRITE");
         },
         {"write cell balance ontime failed!", "write cell balance offtime failed!",
          "write cell balance cellmindeltav failed!", "write cell balance cellmaxdeltav failed!",
          "write cell balance overtemp failed!", "write cell balance undertemp failed!"}},
        {"user flag 2, bad status",
         Arrangement::RelaySingle,
         true,
         0,
         [](Rig& r) { Click(r, Id::UserFlag2); },
         {"Write write enable register fail!"}},
        {"user flag 0, bad status",
         Arrangement::RelaySingle,
         true,
         0,
         [](Rig& r) { Click(r, Id::UserFlag0); },
         {"Write analog out register fail!"}},
        {"Sleep, controller fails",
         Arrangement::RelaySingle,
         false,
         kControllerAddress,
         [](Rig& r) { Click(r, Id::SleepButton); },
         {"write sleep failed!"}},
        {"Monitor, controller fails",
         Arrangement::RelaySingle,
         false,
         kControllerAddress,
         monitorShown,
         {"write stop scan failed!", "Read scan done failed!"}},
        {"Calibration, controller fails",
         Arrangement::RelaySingle,
         false,
         kControllerAddress,
         calibrationShown,
         {"write calibration failed!", "Read calibration failed!"}},
        {"Configure Write, main chip fails",
         Arrangement::DirectSingle,
         false,
         kMainAddress,
         configureWrite,
         {"Register WriteEnable(08H) read failed!"}},
        // The reading reads 03H first, to keep the user flags in its upper bits.
        {"Monitor, main chip fails",
         Arrangement::DirectSingle,
         false,
         kMainAddress,
         monitorShown,
         {kelvaro::monitor::kConfigurePartitionText, kelvaro::monitor::kReadAnalogFailedText}},
        {"Monitor, converter fails",
         Arrangement::DirectSingle,
         false,
         kAdcAddress,
         monitorShown,
         {kelvaro::monitor::kConfigurePartitionText, kelvaro::monitor::kReadAnalogFailedText}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.arrangement, Mistake::None, c.badRelayStatus);
        ASSERT_TRUE(rig.prompts.Messages().empty());
        if (c.failingDevice) rig.board.FailDevice(c.failingDevice);
        c.act(rig);
        EXPECT_EQ(rig.prompts.Messages(), c.messages);
    }
}

}  // namespace
