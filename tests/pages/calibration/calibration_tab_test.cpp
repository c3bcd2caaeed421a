/*
 * Drives the calibration page through Qt key, mouse and accessibility calls, then checks its
 * fields, the commands sent to the board and the prompts shown. A click on Update takes the
 * selected list item and the text in the applied field, and the result shows up in the I/O trace,
 * in CellOffsetTable and in the offset field. Tests that look at the trace clear it just before
 * the click, so its last lines belong to that step. The overwrite test calls the save function
 * directly with desktop dialogs, and the last test replaces the recording fake with the simulated
 * board.
 */
#include "pages/calibration/calibration_tab.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/qt_prompts.h"
#include "controls/window_owner.h"
#include "pages/calibration/applied_input.h"
#include "pages/calibration/input_file.h"
#include "qvio32/sim/sim_board.h"
#include "tests/pages/calibration/calibration_rig.h"
#include "tests/support/refereed_board.h"

namespace {

using kelvaro::testing::BoardDouble;
using kelvaro::testing::CalibrationBoard;
using kelvaro::testing::FakeBoard;

// Supplies a relay board with the double attached but no logic or view, because the page under
// test brings its own. Declare it before the page: the page is given board.services, and locals
// are destroyed in reverse order, so the page then goes first.
struct PageRig {
    explicit PageRig(bool singleChip = true) {
        board.Relay(singleChip);
        model.Attach(board.io);
    }
    FakeBoard board;
    BoardDouble model = CalibrationBoard();
};

// Records the keys that reach it, to see what the page lets through.
class KeySink : public QWidget {
public:
    std::vector<int> keys;

protected:
    // The base class is not called and the event is not ignored, so a key that arrives here stops
    // here and is counted once.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST(CalibrationTab, ShowsTheMainColumnAndHidesTheRest) {
    PageRig rig;
    KeySink window;
    CCalibrationTab page(rig.board.services, &window);
    window.resize(page.size());
    // isVisible is false for a child as long as its window is hidden, so the window has to be
    // shown before the visibility checks below.
    window.show();

    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // A single-chip pack uses CELL1 to CELL6. The fields of the seventh row still exist and
        // have names, but they stay hidden.
        const bool visible = i < 6;
        const QString cell = QStringLiteral("CELL%1").arg(i + 1);
        EXPECT_EQ(page.AppliedField(0, i)->accessibleName(), QStringLiteral("Applied Inputs ") + cell);
        EXPECT_EQ(page.ReadoutField(0, i)->accessibleName(), QStringLiteral("Cell Readout ") + cell);
        EXPECT_EQ(page.OffsetField(0, i)->accessibleName(), QStringLiteral("Offset ") + cell);
        EXPECT_EQ(page.AppliedField(1, i)->accessibleName(), QStringLiteral("Applied Inputs QV5533 ") + cell);
        EXPECT_EQ(page.AppliedField(0, i)->isVisible(), visible);
        EXPECT_EQ(page.ReadoutField(0, i)->isVisible(), visible);
        EXPECT_EQ(page.OffsetField(0, i)->isVisible(), visible);
        for (auto* field : {page.AppliedField(1, i), page.ReadoutField(1, i), page.OffsetField(1, i)})
            EXPECT_FALSE(field->isVisible());
        EXPECT_FALSE(page.AppliedField(0, i)->isReadOnly());
        EXPECT_TRUE(page.ReadoutField(0, i)->isReadOnly());
        EXPECT_TRUE(page.OffsetField(0, i)->isReadOnly());
        // Each row is compared with the one before it, so the first row has no partner, and the
        // hidden CELL7 row is left out.
        if (i > 0 && visible) {
            // CELL6 at the top, CELL1 at the bottom, the three columns on one line.
            EXPECT_LT(page.AppliedField(0, i)->y(), page.AppliedField(0, i - 1)->y());
            EXPECT_EQ(page.ReadoutField(0, i)->y(), page.AppliedField(0, i)->y());
        }
        EXPECT_LT(page.AppliedField(0, i)->x(), page.ReadoutField(0, i)->x());
        EXPECT_LT(page.ReadoutField(0, i)->x(), page.OffsetField(0, i)->x());
        // The two checks above make the offset column the rightmost one, so finding it inside the
        // page shows that the columns are not cut off at the right edge.
        EXPECT_TRUE(page.rect().contains(page.OffsetField(0, i)->geometry()));
    }
    EXPECT_EQ(page.AppliedField(0, 0)->text(), QStringLiteral("3.300"));
    EXPECT_EQ(page.AppliedField(0, 6)->text(), QString());

    QComboBox* list = page.ItemList();
    // The cells come first in the list, index 6 is the external temperature and index 8 is ALL,
    // which is selected at the start. Other tests pick items by these numbers, so a new entry in
    // the middle would break them.
    ASSERT_EQ(list->count(), 9);
    EXPECT_EQ(list->itemText(6), QStringLiteral("External Temp"));
    EXPECT_EQ(list->currentText(), QStringLiteral("ALL"));
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
    EXPECT_EQ(page.SaveButton()->accessibleName(), QStringLiteral("Save Input Default"));
    EXPECT_EQ(page.RecallButton()->accessibleName(), QStringLiteral("Recall Input Default"));
    // The visible label is broken over two lines, which is why the accessible name checked above
    // has to be set separately as one line.
    EXPECT_TRUE(page.SaveButton()->text().contains(QLatin1Char('\n')));
    // With one chip there is nothing to switch between, so both chip buttons are hidden and
    // disabled, yet the first one still counts as checked.
    for (int chip = 0; chip < 2; ++chip) {
        EXPECT_FALSE(page.ChipButton(chip)->isVisible());
        EXPECT_FALSE(page.ChipButton(chip)->isEnabled());
    }
    EXPECT_TRUE(page.ChipButton(0)->isChecked());

    // Tab order follows the layout: the applied inputs from CELL6 down.
    window.activateWindow();
    // hasFocus is true only in the active window. Without this wait the focus check could fail for
    // reasons that have nothing to do with tab order.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    page.AppliedField(0, 5)->setFocus();
    QTest::keyClick(page.AppliedField(0, 5), Qt::Key_Tab);
    EXPECT_TRUE(page.AppliedField(0, 4)->hasFocus());

    // For looking at the page: KELVARO_SCREENSHOT_DIR=/some/dir saves it there.
    if (const char* dir = std::getenv("KELVARO_SCREENSHOT_DIR")) {
        EXPECT_TRUE(page.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/calibration_tab.png")));
    }
}

TEST(CalibrationTab, UpdateCalibratesTheSelectedCellFromTheTypedInput) {
    PageRig rig;
    // The double's second index is the cell number counted from 1, so [0][1] is CELL1, which the
    // page addresses as (0, 0).
    rig.model.millivolts[0][1] = 3250;
    CCalibrationTab page(rig.board.services);
    page.show();  // measures on show
    EXPECT_EQ(page.ReadoutField(0, 0)->text(), QStringLiteral("3.250"));

    QLineEdit* applied = page.AppliedField(0, 0);
    // The field already holds text, so it is selected first and the typed keys replace it instead
    // of being added to it.
    applied->selectAll();
    QTest::keyClicks(applied, QStringLiteral("3.3"));
    page.ItemList()->setCurrentIndex(0);
    rig.board.io.ClearCalls();
    QTest::mouseClick(page.UpdateButton(), Qt::LeftButton);

    EXPECT_EQ(page.OffsetField(0, 0)->text(), QStringLiteral("0.050"));
    // The stored value is 49 and not 50: as doubles, 3.3 - 3.25 comes out just below 0.05, which
    // the field rounds to 0.050 while whole millivolts are cut to 49. That is 31 hex, the last
    // byte of the command checked below.
    EXPECT_EQ(rig.board.state.CellOffsetTable[0], 49);
    // After E3 03 come the cell index and the offset as two bytes, high byte first. The command is
    // second from the end because one more trace line follows it.
    EXPECT_EQ(rig.board.io.Trace().at(rig.board.io.Trace().size() - 2), "IOWrite_Noaddr AA : E3 03 00 00 31");
    EXPECT_TRUE(rig.board.prompts.shown.empty());

    page.hide();
    rig.board.io.ClearCalls();
    // A hidden page must leave the board alone: the refresh returns 0 and the trace stays empty.
    EXPECT_EQ(page.Logic().RefreshReadouts(), 0);
    EXPECT_TRUE(rig.board.io.Calls().empty());
}

// A field emptied or typed with a decimal comma sends nothing: the message names the cell.
TEST(CalibrationTab, AnAppliedInputThatHoldsNoNumberSendsNothing) {
    const struct {
        QString typed;
        std::string message;
    } cases[] = {
        {QString(), "The applied input of QV7731 CELL1 is empty. No offset was computed for it."},
        {QStringLiteral("3,3"),
         "The applied input of QV7731 CELL1 is not a number: \"3,3\". No offset was computed for it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        PageRig rig;
        rig.model.millivolts[0][1] = 3250;
        // A non-zero start value makes an unwanted write visible, even a write of 0.
        rig.board.state.CellOffsetTable[0] = 7;
        CCalibrationTab page(rig.board.services);
        page.show();
        QLineEdit* applied = page.AppliedField(0, 0);
        applied->selectAll();
        // Delete empties the selected field. The first case then types no keys at all, so the
        // field stays empty.
        QTest::keyClick(applied, Qt::Key_Delete);
        QTest::keyClicks(applied, c.typed);
        page.ItemList()->setCurrentIndex(0);
        rig.board.io.ClearCalls();
        QTest::mouseClick(page.UpdateButton(), Qt::LeftButton);

        EXPECT_EQ(rig.board.prompts.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.board.prompts.shown.at(0).owner, kelvaro::OwnerOf(&page));
        // Clicking Update may still cause readings, so the trace need not be empty. It just must
        // not hold an offset command.
        for (const std::string& line : rig.board.io.Trace()) EXPECT_EQ(line.find("E3 03"), std::string::npos) << line;
        EXPECT_EQ(rig.board.state.CellOffsetTable[0], 7);
        // The table still holds 7, but the field stays blank because no offset was computed on
        // this page.
        EXPECT_EQ(page.OffsetField(0, 0)->text(), QString());
    }
}

// Text put into a field without keystrokes (a screen reader's paste through
// the accessibility interface, or a program) is what Update and Save use.
TEST(CalibrationTab, UpdateAndSaveUseTheShownTextHoweverItGotThere) {
    PageRig rig;
    rig.model.millivolts[0][1] = 3250;
    rig.model.millivolts[0][2] = 3250;
    CCalibrationTab page(rig.board.services);
    page.show();
    QAccessibleInterface* cell1 = QAccessible::queryAccessibleInterface(page.AppliedField(0, 0));
    ASSERT_NE(cell1, nullptr);
    cell1->setText(QAccessible::Value, QStringLiteral("3.000"));
    // QLineEdit::setText emits textChanged but not textEdited, so a page that listened only for
    // edits by the user would go on using the old text.
    page.AppliedField(0, 1)->setText(QStringLiteral("3.500"));
    ASSERT_EQ(page.AppliedField(0, 0)->text(), QStringLiteral("3.000"));

    for (int item : {0, 1}) {
        page.ItemList()->setCurrentIndex(item);
        rig.board.io.ClearCalls();
        QTest::mouseClick(page.UpdateButton(), Qt::LeftButton);
        const std::vector<std::string> trace = rig.board.io.Trace();
        // The size is unsigned, so size() - 2 would wrap round on a shorter trace. The assertion
        // stops the test before that index is used.
        ASSERT_GE(trace.size(), 2u);
        // Both cells measure 3.250 V. Applying 3.000 gives -250 mV, which is FF06 as a 16-bit
        // two's complement number, and applying 3.500 gives +250 mV, which is 00FA.
        EXPECT_EQ(trace[trace.size() - 2], item == 0 ? "IOWrite_Noaddr AA : E3 03 00 FF 06"    // -0.250 V
                                                     : "IOWrite_Noaddr AA : E3 03 01 00 FA");  // +0.250 V
    }
    EXPECT_EQ(page.OffsetField(0, 0)->text(), QStringLiteral("-0.250"));
    EXPECT_EQ(page.OffsetField(0, 1)->text(), QStringLiteral("0.250"));

    std::string dir = (std::filesystem::temp_directory_path() / "kelvaro-civ-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/shown.civ";
    rig.board.prompts.saveFiles.push_back(file);
    QTest::mouseClick(page.SaveButton(), Qt::LeftButton);
    std::ifstream in(file, std::ios::binary);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // getline removes the LF but leaves the CR, so the CR belongs to the expected text.
    EXPECT_EQ(first, "3.000\r");
    EXPECT_EQ(second, "3.500\r");
    EXPECT_TRUE(rig.board.prompts.Messages().empty());
    std::filesystem::remove_all(dir);
}

TEST(CalibrationTab, WithoutChipsUpdateIsDisabled) {
    FakeBoard board;  // nothing detected
    CCalibrationTab page(board.services);
    EXPECT_FALSE(page.UpdateButton()->isEnabled());
}

// A key that a widget ignores travels on to its parent, here from the field through the page to
// the window. If the page consumed Return or Escape, a default or cancel button of the window
// would no longer react to it.
TEST(CalibrationTab, EnterAndEscapeReachTheWindow) {
    PageRig rig;
    KeySink window;
    CCalibrationTab page(rig.board.services, &window);
    window.show();
    QTest::keyClick(page.AppliedField(0, 2), Qt::Key_Return);
    QTest::keyClick(page.AppliedField(0, 2), Qt::Key_Escape);
    EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Escape}));
}

// Saving over an existing file through the desktop dialogs: the file dialog
// must not ask a replace question of its own before the page's question.
TEST(CalibrationTab, SavingOverAFileAsksOnlyThePagesOverwriteQuestion) {
    std::string dir = (std::filesystem::temp_directory_path() / "kelvaro-civ-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/old.civ";
    std::ofstream(file) << "old\n";

    // The user: picks the file in the save dialog and answers Yes to every question.
    std::vector<std::string> questions;
    // The save call below blocks inside modal dialogs, and each of them runs its own event loop.
    // The timer fires within those loops, so it must be started before the call.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Between dialogs this is null. Both casts then give null as well and the tick does
        // nothing.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // Typed into the name field: selectFile leaves a focused field alone.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(file));
            // Queued, so that the timer goes on answering what the dialog opens.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // A replace question asked by the file dialog itself would also be a message box. It
            // would be recorded here and make the list one entry too long.
            questions.push_back(box->text().toStdString());
            box->button(QMessageBox::Yes)->click();
        }
    });
    user.start(20);

    kelvaro::QtPrompts prompts("kelvaro");
    kelvaro::LinkState link;
    link.SingleChipPack = 1;
    kelvaro::calibration::AppliedInputs inputs;
    for (int i = 0; i < 6; ++i) inputs[0][i] = "3.300";
    QWidget page;
    kelvaro::calibration::SaveInputDefault(prompts, kelvaro::OwnerOf(&page), link, inputs);
    // Stopped as soon as the save returns, so the handler cannot fire again once its part is done.
    user.stop();

    EXPECT_EQ(questions, (std::vector<std::string>{"Quorvane QV7731 Calibration Input File " + file +
                                                   " already exist? \n Do you want to overwrite it?"}));
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "3.300\r\n";
    EXPECT_EQ(saved, expected);
    std::filesystem::remove_all(dir);
}

TEST(CalibrationTab, AUserCalibratesThePackAndKeepsTheInputsOnTheSimulatedBoard) {
    kelvaro::testing::RefereedBoard sim(qvio32::sim::Arrangement::RelaySingle);
    sim.SetNoise(false);
    FakeBoard board;
    kelvaro::testing::BoardSleeper sleeper(sim);
    // This link and the services below talk to the simulator, while FakeBoard contributes only its
    // state and prompts. Its own services are not used, since they would lead to the recording
    // fake.
    kelvaro::Link link(sim, board.state.LinkState, board.prompts);
    kelvaro::Services services{board.state, link, board.prompts, sleeper};
    link.DetectChips(nullptr);
    // The cells run from 3.290 V for CELL1 to 3.340 V for CELL6. Against the default input of
    // 3.300 that gives offsets of either sign, such as +0.010 V for CELL1 and -0.040 V for CELL6.
    for (int cell = 1; cell <= 6; ++cell) sim.SetCellVoltage(0, cell, 3.280 + 0.01 * cell);

    CCalibrationTab page(services);
    page.show();
    EXPECT_EQ(page.ReadoutField(0, 0)->text(), QStringLiteral("3.290"));
    QLineEdit* cell4 = page.AppliedField(0, 3);
    cell4->selectAll();
    QTest::keyClicks(cell4, QStringLiteral("3.345"));
    page.ItemList()->setCurrentIndex(8);  // ALL
    QTest::mouseClick(page.UpdateButton(), Qt::LeftButton);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const double applied = *kelvaro::calibration::ParseAppliedInput(page.AppliedField(0, i)->text().toStdString());
        const double read = page.ReadoutField(0, i)->text().toDouble();
        // The readout stays the uncorrected measurement after an update. If it included the
        // offset, applied minus read would be close to zero. For CELL4 the sum is 3.345 - 3.320 =
        // 0.025, and half a millivolt is allowed for rounding to three decimals.
        EXPECT_NEAR(page.OffsetField(0, i)->text().toDouble(), applied - read, 0.0005);
        EXPECT_EQ(sim.ControllerOffset(i), board.state.CellOffsetTable[i]);
    }
    if (const char* dir = std::getenv("KELVARO_SCREENSHOT_DIR")) {
        EXPECT_TRUE(page.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/calibration_tab_calibrated.png")));
    }
    // Shown next, the Monitor page reads the applied voltages, within a millivolt.
    page.hide();
    kelvaro::testing::SilentMonitorView monitorView;
    kelvaro::monitor::MonitorLogic monitor(services, monitorView, kelvaro::Owner(&monitorView));
    monitor.OnPageShown(true);
    for (int i = 0; i < 6; ++i) {
        const double applied = *kelvaro::calibration::ParseAppliedInput(page.AppliedField(0, i)->text().toStdString());
        EXPECT_NEAR(monitor.Reading(0, i), applied, 0.001 + 1e-6) << i;
    }

    std::string dir = (std::filesystem::temp_directory_path() / "kelvaro-civ-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/pack.civ";
    board.prompts.saveFiles.push_back(file);
    QTest::mouseClick(page.SaveButton(), Qt::LeftButton);
    cell4->selectAll();
    // The field is changed after the save, so finding 3.345 again shows that the recall brought it
    // back.
    QTest::keyClicks(cell4, QStringLiteral("1"));
    board.prompts.openFiles.push_back(file);
    QTest::mouseClick(page.RecallButton(), Qt::LeftButton);
    EXPECT_EQ(cell4->text(), QStringLiteral("3.345"));
    // The logic has its own record of the inputs, which must follow the recall just as the field
    // does.
    EXPECT_EQ(page.Logic().AppliedInputText()[0][3], "3.345");
    EXPECT_TRUE(board.prompts.Messages().empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
