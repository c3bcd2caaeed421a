// The whole round on the simulated board through the main window: save the
// configuration, change three settings on the Pack and Configure pages, load
// the file, see exactly those three differences, apply them, and read the
// saved values back on the pages.
#include "config/configuration_dlg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/utility_dlg.h"
#include "controls/system_colors.h"
#include "controls/tab_host.h"
#include "pages/board_page.h"
#include "pages/configure/protection_settings.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"

namespace {

using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;
using Strings = std::vector<std::string>;

qvio32::sim::SimConditions Quiet() {
    qvio32::sim::SimConditions c;
    c.Quiet = true;
    return c;
}

struct Window {
    Window() {
        dlg.OnInitDialog();
        dlg.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        prompts.Clear();
    }
    QAction* Action(const char* text) {
        for (QAction* a : dlg.actions())
            if (a->text() == QString::fromLatin1(text)) return a;
        ADD_FAILURE() << "no action " << text;
        return nullptr;
    }
    template <typename W>
    W* Named(const QString& name) {
        // Pages not shown yet have no widgets: build them, as a show would, without showing them.
        for (auto* page : dlg.findChildren<kelvaro::CBoardPage*>()) page->EnsureBuilt();
        for (W* w : dlg.findChildren<W*>())
            if (w->accessibleName() == name) return w;
        ADD_FAILURE() << "no widget " << name.toStdString();
        return nullptr;
    }
    void Click(const QString& button) {
        QTest::mouseClick(Named<QPushButton>(button), Qt::LeftButton);
        Settle();
    }
    // The board thread has run what the windows handed it.
    void Settle() { ASSERT_TRUE(dlg.WaitForBoard()); }
    void Type(const QString& field, const QString& text) { Named<QLineEdit>(field)->setText(text); }

    SimBoard sim{Arrangement::RelaySingle, Quiet()};
    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg{services, true, timer};
};

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kelvaro-dlg-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

TEST(ConfigurationWindow, SaveChangeThreeLoadApplyAndReadBack) {
    Window w;
    // The two items follow "&About Kelvaro..." in the window's context menu.
    const QList<QAction*> items = w.dlg.actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "&About Kelvaro...");
    EXPECT_EQ(items[1]->text(), "Save Configuration...");
    EXPECT_EQ(items[2]->text(), "Load Configuration...");
    const std::string path = TempPath("pack.json");
    w.prompts.saveFiles = {path};
    w.Action(kelvaro::config::kSaveItem)->trigger();
    w.Settle();
    EXPECT_TRUE(w.prompts.Messages().empty());
    ASSERT_TRUE(std::filesystem::exists(path));

    // Three changes through the pages.
    w.Type("Over Voltage Voltage TripLevel", "4.3");
    w.Click("Voltage control WRITE");
    w.Type("CBOnTime", "20");
    w.Click("Cell Balance Control WRITE");
    QComboBox* threshold = w.Named<QComboBox>("Discharge Over Current Threshold");
    const int savedThreshold = threshold->currentIndex();
    threshold->setCurrentIndex(savedThreshold == 0 ? 1 : 0);
    w.Click("Discharge/Charge Set Write");
    ASSERT_TRUE(w.prompts.Messages().empty()) << w.prompts.Messages().front();

    w.prompts.openFiles = {path};
    w.Action(kelvaro::config::kLoadItem)->trigger();
    w.Settle();
    auto* compare = w.dlg.findChild<CConfigurationDlg*>();
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compare));
    EXPECT_EQ(compare->DifferenceCount(), 3);
    EXPECT_TRUE(compare->Mismatch()->isHidden());
    Strings marked;
    QTableWidget* table = compare->Table();
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->item(r, 3)->text().isEmpty())
            marked.push_back(table->item(r, 0)->text().toStdString() + ": " + table->item(r, 1)->text().toStdString() +
                             " -> " + table->item(r, 2)->text().toStdString());
    const std::string savedItem =
        std::string(kelvaro::configure::kProtectionLists[0].items[static_cast<size_t>(savedThreshold)]);
    const std::string changedItem =
        std::string(kelvaro::configure::kProtectionLists[0].items[savedThreshold == 0 ? 1u : 0u]);
    EXPECT_EQ(marked, (Strings{"Over Voltage Voltage TripLevel: 4.30 V -> 4.20 V", "CBOnTime: 20 s -> 10 s",
                               "Discharge Over Current Threshold: " + changedItem + " -> " + savedItem}));
    EXPECT_EQ(w.sim.ControllerRegister(0x03), (std::vector<uint8_t>{0x01, 0xAE}));  // nothing written yet

    QTest::mouseClick(compare->ApplyButton(), Qt::LeftButton);
    w.Settle();
    EXPECT_EQ(w.prompts.Messages(),
              (Strings{"Written: Over Voltage Voltage TripLevel, CBOnTime, Discharge Over Current Threshold."}));
    EXPECT_EQ(compare->DifferenceCount(), 0);
    EXPECT_FALSE(compare->ApplyButton()->isEnabled());

    // The pages read back the saved values.
    w.Click("Voltage control READ");
    w.Click("Cell Balance Control READ");
    w.Click("Device settings Refresh");
    EXPECT_EQ(w.Named<QLineEdit>("Over Voltage Voltage TripLevel")->text(), "4.20");
    EXPECT_EQ(w.Named<QLineEdit>("CBOnTime")->text(), "10");
    EXPECT_EQ(threshold->currentIndex(), savedThreshold);
    compare->close();
    std::remove(path.c_str());
}

// The keyboard alone: Tab leaves the table (the arrows move in it) and
// reaches Apply, Patch Firmware Image... and Close, each with its own mnemonic.
TEST(ConfigurationWindow, TabLeavesTheTableForTheButtons) {
    Window w;
    const std::string path = TempPath("keys.json");
    w.prompts.saveFiles = {path};
    w.Action(kelvaro::config::kSaveItem)->trigger();
    w.Settle();
    // One difference, so Apply is enabled.
    w.Type("CBOnTime", "20");
    w.Click("Cell Balance Control WRITE");
    w.prompts.openFiles = {path};
    w.Action(kelvaro::config::kLoadItem)->trigger();
    w.Settle();
    auto* compare = w.dlg.findChild<CConfigurationDlg*>();
    ASSERT_NE(compare, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(compare));
    ASSERT_TRUE(compare->ApplyButton()->isEnabled());
    compare->activateWindow();
    QTableWidget* table = compare->Table();
    ASSERT_GT(table->rowCount(), 4);
    table->setFocus();
    table->setCurrentCell(0, 0);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentRow(), 1) << "the arrows still move in the table";
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_TRUE(compare->ApplyButton()->hasFocus());

    QStringList reached;
    std::set<QChar> mnemonics;
    for (QWidget* at = compare->ApplyButton(); at != table && reached.size() < 5; at = QApplication::focusWidget()) {
        auto* button = qobject_cast<QPushButton*>(at);
        ASSERT_NE(button, nullptr) << "Tab went to a " << at->metaObject()->className();
        reached << QString(button->text()).remove('&');
        const int amp = button->text().indexOf('&');
        ASSERT_GE(amp, 0) << button->text().toStdString();
        EXPECT_TRUE(mnemonics.insert(button->text().at(amp + 1).toLower()).second) << "a mnemonic used twice";
        QTest::keyClick(at, Qt::Key_Tab);
    }
    EXPECT_EQ(reached, (QStringList{"Apply", "Patch Firmware Image...", "Close"}));
    EXPECT_TRUE(table->hasFocus()) << "after the last button Tab comes round to the table";
    compare->close();
    std::remove(path.c_str());
}

// The warning reads at 4.5:1 on a light and on a dark window, and keeps its
// dark red where that reads.
TEST(ConfigurationWindow, TheWarningReadsOnLightAndDarkWindows) {
    const QColor light(0xF0, 0xF0, 0xF0), white(Qt::white), dark(0x2D, 0x2D, 0x2D), black(Qt::black);
    for (const QColor& background : {light, white, dark, black}) {
        SCOPED_TRACE(background.name().toStdString());
        EXPECT_GE(kelvaro::ContrastRatio(WarningColor(background), background), kelvaro::kReadableContrast);
    }
    EXPECT_EQ(WarningColor(white), QColor(0xB0, 0x00, 0x00));
    EXPECT_NE(WarningColor(dark), QColor(0xB0, 0x00, 0x00));
}

TEST(ConfigurationWindow, ABadFileIsToldAndNothingReachesTheBoard) {
    Window w;
    const uint64_t before = w.sim.TransferCount();
    const std::string bad = std::string(KELVARO_CONFIG_FIXTURES) + "/out-of-range-trip-level.json";
    w.prompts.openFiles = {bad};
    w.Action(kelvaro::config::kLoadItem)->trigger();
    w.Settle();
    EXPECT_EQ(w.dlg.findChild<CConfigurationDlg*>(), nullptr);
    EXPECT_EQ(w.prompts.Messages(),
              (Strings{"Error: Cannot load configuration file " + bad +
                       ": firmware parameters / OVTripLevel / value: wrong overvoltage trip level value! (accepted: 0 "
                       "to 25.5 V)"}));
    EXPECT_EQ(w.sim.TransferCount(), before);
}

// Load Configuration runs on the window's thread: a FIFO would hold it in its
// open and /dev/zero in an endless read. Both are refused at once with a
// message, and the window goes on answering. Should the open block after all,
// a writer opens the FIFO after a while, so the test fails instead of hanging.
TEST(ConfigurationWindow, AFifoOrADeviceIsRefusedAtOnceAndTheWindowAnswers) {
    Window w;
    const std::string fifo = TempPath("load.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const uint64_t before = w.sim.TransferCount();
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        w.prompts.Clear();
        w.prompts.openFiles = {path};
        std::atomic<bool> returned{false};
        std::thread unblock([&] {
            for (int i = 0; i < 300 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (returned) return;
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        w.Action(kelvaro::config::kLoadItem)->trigger();
        returned = true;
        const auto took = std::chrono::steady_clock::now() - start;
        unblock.join();
        EXPECT_LT(took, std::chrono::seconds(3)) << "the window was held by the file";
        EXPECT_EQ(w.dlg.findChild<CConfigurationDlg*>(), nullptr);
        EXPECT_EQ(w.prompts.Messages(),
                  (Strings{"Error: Cannot load configuration file " + path + ": it is not a regular file"}));
        // The window answers: a queued call runs, and the board thread takes work.
        bool answered = false;
        QTimer::singleShot(0, &w.dlg, [&answered] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&answered] { return answered; }, 2000));
        w.Settle();
    }
    EXPECT_EQ(w.sim.TransferCount(), before);
    std::remove(fifo.c_str());
}

TEST(ConfigurationWindow, AFileFromAnotherKindOfBoardIsInTheHeaderAndApplyAsksFirst) {
    // A file saved from a relayed two-chip pack.
    const std::string path = TempPath("two-chip.json");
    {
        SimBoard two{Arrangement::RelayTwo, Quiet()};
        kelvaro::ProgramState state;
        kelvaro::testing::FakePrompts prompts;
        kelvaro::testing::FakeSleeper sleeper;
        kelvaro::Link link{two, state.LinkState, prompts};
        kelvaro::Services services{state, link, prompts, sleeper};
        link.DetectChips(kelvaro::kNoOwner);
        ASSERT_TRUE(kelvaro::config::SaveConfigurationFile(services, path).Ok);
    }
    Window w;  // a single-chip pack
    w.sim.SetControllerRegister(0x02, {0x36});
    w.prompts.openFiles = {path};
    w.Action(kelvaro::config::kLoadItem)->trigger();
    w.Settle();
    auto* compare = w.dlg.findChild<CConfigurationDlg*>();
    ASSERT_NE(compare, nullptr);
    // Above the table, before everything else.
    QLabel* mismatch = compare->Mismatch();
    EXPECT_FALSE(mismatch->isHidden());
    EXPECT_EQ(mismatch->text().toStdString(),
              "The file was read from another kind of board:\n"
              "  pack: the file's is two-chip, this board's single-chip\n"
              "  companion: the file's is QV5533 answering, this board's no QV5533 answering");
    EXPECT_LT(mismatch->geometry().bottom(), compare->Table()->geometry().top());
    // Heard in full, not only as "Another kind of board".
    EXPECT_EQ(QAccessible::queryAccessibleInterface(mismatch)->text(QAccessible::Name), mismatch->text());
    ASSERT_TRUE(compare->ApplyButton()->isEnabled());  // the main partition differs
    QTableWidget* table = compare->Table();
    bool companionRow = false;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text() == "CellPartition QV5533") {
            companionRow = true;
            EXPECT_EQ(table->item(r, 1)->text(), "(not on this board)");
            EXPECT_TRUE(table->item(r, 3)->text().isEmpty());
        }
    EXPECT_TRUE(companionRow);

    // No: nothing reaches the board.
    const uint64_t before = w.sim.TransferCount();
    w.prompts.Clear();
    w.prompts.answers = {kelvaro::Answer::No};
    QTest::mouseClick(compare->ApplyButton(), Qt::LeftButton);
    w.Settle();
    ASSERT_EQ(w.prompts.shown.size(), 1u);
    EXPECT_EQ(w.prompts.shown[0].kind, kelvaro::testing::Shown::Question);
    EXPECT_EQ(w.prompts.shown[0].text.rfind("The file was read from another kind of board:\n  pack: ", 0), 0u);
    EXPECT_NE(w.prompts.shown[0].text.find("Apply it all the same?"), std::string::npos);
    EXPECT_EQ(w.sim.TransferCount(), before);

    // Yes: the main partition goes out, the companion's nibble stays as the pack holds it.
    w.prompts.Clear();
    w.prompts.answers = {kelvaro::Answer::Yes};
    QTest::mouseClick(compare->ApplyButton(), Qt::LeftButton);
    w.Settle();
    ASSERT_EQ(w.prompts.Messages().size(), 1u);
    const std::string told = w.prompts.Messages()[0];
    EXPECT_EQ(told.rfind("Applied although the file was read from another kind of board (", 0), 0u) << told;
    EXPECT_NE(told.find("\nWritten: CellPartition QV7731.\n"), std::string::npos) << told;
    EXPECT_EQ(w.sim.ControllerRegister(0x02), (std::vector<uint8_t>{0x35}));
    compare->close();
    std::remove(path.c_str());
}

}  // namespace
