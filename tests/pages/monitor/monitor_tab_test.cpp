/*
 * Drives the Monitor page against a scripted board double instead of a chip simulation, so
 * expected readings can be exact strings. Each test sets up a FakeBoard and builds the tab on its
 * services; tests that show the page first install a responder, because showing it already starts
 * transfers. The board records its calls, which lets the tests prove that something caused no
 * traffic. Covered are the state before showing, the first fill, hidden polling, key handling and
 * painting.
 */
#include "pages/monitor/monitor_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>

#include "controls/led_button.h"
#include "tests/support/board_double.h"
#include "tests/support/board_fixture.h"
#include "tests/support/widget_finders.h"

using kelvaro::testing::BoardDouble;
using kelvaro::testing::FakeBoard;
using qvio32::Call;
using qvio32::Op;
using qvio32::Reply;

namespace {

using kelvaro::testing::FindNamed;

// A field that can't be found gives a marker text, so a wrong name fails differently from a field
// that is merely empty.
QString Text(QWidget& root, const QString& name) {
    QLineEdit* f = FindNamed<QLineEdit>(root, name);
    return f ? f->text() : QStringLiteral("<missing>");
}

// A relay controller that is always done scanning, with partition 6 and fixed
// readings on either chip.
BoardDouble Controller() {
    // Pack voltage is set apart from the cells: six cells of 3310 to 3360 mV add up to 20010 mV,
    // not 20000, so a test can tell the pack reading from the sum.
    BoardDouble board;
    board.SetPartition(0x06);
    board.SetPackMillivolts(20000);
    for (auto& chip : board.millivolts) {
        // Each channel gets its own value, channel 1 giving 3310 mV and channel 6 giving 3360 mV,
        // so swapped cells would show.
        for (int ch = 1; ch <= 7; ++ch) chip[ch] = 3300 + ch * 10;
        chip[8] = 500;
        chip[9] = 1310;
    }
    return board;
}

TEST(MonitorTab, InitialControls) {
    FakeBoard b;
    b.Relay();
    CMonitorTab tab(b.services);
    EXPECT_EQ(FindNamed<QComboBox>(tab, "Monitor")->currentText(), "ALL");
    EXPECT_EQ(FindNamed<QComboBox>(tab, "Over Voltage Detect")->currentText(), "4.20V");
    EXPECT_EQ(FindNamed<QComboBox>(tab, "Under Voltage Detect")->currentText(), "2.6V");
    EXPECT_EQ(FindNamed<QComboBox>(tab, "Over Voltage Recover")->currentText(), "4.10V");
    EXPECT_EQ(FindNamed<QComboBox>(tab, "Under Voltage Recover")->currentText(), "2.9V");
    EXPECT_TRUE(FindNamed<QComboBox>(tab, "Over Voltage Recover")->isHidden());
    EXPECT_TRUE(FindNamed<QPushButton>(tab, "Monitor Refresh")->isEnabled());
    EXPECT_TRUE(FindNamed<QRadioButton>(tab, "Internal Temp V")->isChecked());
    EXPECT_TRUE(FindNamed<QRadioButton>(tab, "External Temp V")->isChecked());
    QRadioButton* chip = FindNamed<QRadioButton>(tab, "Manual Scan QV7731");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isChecked());
    EXPECT_FALSE(chip->isEnabled());
    EXPECT_TRUE(chip->isHidden());
    EXPECT_TRUE(FindNamed<QLineEdit>(tab, "CELL7")->isHidden());
    EXPECT_TRUE(FindNamed<QLineEdit>(tab, "QV5533 CELL1")->isHidden());
    EXPECT_FALSE(FindNamed<QLineEdit>(tab, "CELL6")->isHidden());
    for (const char* lamp : {"Over Voltage", "Under Voltage"}) {
        auto* l = FindNamed<kelvaro::CLedButton>(tab, lamp);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->State(), kelvaro::LedGrey);
        EXPECT_EQ(l->StateCount(), 3u);
    }
    EXPECT_TRUE(b.io.Calls().empty());  // nothing is read before the page is shown

    // Without the Relay() call made for the first board, the page comes up with Refresh disabled.
    FakeBoard none;
    CMonitorTab disabled(none.services);
    EXPECT_FALSE(FindNamed<QPushButton>(disabled, "Monitor Refresh")->isEnabled());
}

TEST(MonitorTab, ShowFillsFieldsWithBusyCursor) {
    FakeBoard b;
    b.Relay();
    BoardDouble controller = Controller();
    int busyTransfers = 0, transfers = 0;
    // The responder counts transfers and notes the cursor during each one, then lets the double
    // answer. It holds references to these locals, so they must outlive its use.
    b.io.SetResponder([&](const Call& c) {
        ++transfers;
        if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busyTransfers;
        return controller(c);
    });
    CMonitorTab tab(b.services);
    tab.show();
    EXPECT_EQ(Text(tab, "CELL1"), "3.310");
    EXPECT_EQ(Text(tab, "CELL6"), "3.360");
    EXPECT_EQ(Text(tab, "Internal Temp"), "1.310");
    EXPECT_EQ(Text(tab, "External Temp"), "0.500");
    EXPECT_EQ(Text(tab, "Pack Voltage"), "20.000");
    EXPECT_EQ(Text(tab, "Sum of Cells"), "20.010");
    EXPECT_EQ(FindNamed<kelvaro::CLedButton>(tab, "Over Voltage")->State(), kelvaro::LedGreen);
    // Rules out a pass with both counters at zero; the equality that follows then means every
    // transfer ran under the wait cursor.
    EXPECT_GT(transfers, 0);
    EXPECT_EQ(busyTransfers, transfers);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // restored afterwards

    // The unit buttons convert: 1.31 V on the internal sensor is 25 degrees C.
    QTest::mouseClick(FindNamed<QRadioButton>(tab, QString::fromUtf8("Internal Temp \u00B0C")), Qt::LeftButton);
    EXPECT_EQ(Text(tab, "Internal Temp"), "25.000");

    // Hidden: polling touches nothing.
    tab.hide();
    // Drops the calls made while the page was visible, so the empty list below speaks for the
    // hidden scan alone.
    b.io.ClearCalls();
    tab.Scan().SetPollInterval(1);
    EXPECT_EQ(tab.Scan().FullScan(), kelvaro::ScanResult::NoRate);
    EXPECT_TRUE(b.io.Calls().empty());
}

TEST(MonitorTab, EnterAndEscapeAreSwallowed) {
    FakeBoard b;
    b.Relay();
    BoardDouble controller = Controller();
    controller.Attach(b.io);
    QDialog dialog;
    // The dialog owns the tab and deletes it, while the board and controller, declared earlier,
    // outlive both.
    auto* tab = new CMonitorTab(b.services, &dialog);
    dialog.show();
    QPushButton* refresh = FindNamed<QPushButton>(*tab, "Monitor Refresh");
    refresh->setFocus();
    b.io.ClearCalls();
    QTest::keyClick(refresh, Qt::Key_Escape);
    QTest::keyClick(refresh, Qt::Key_Return);
    QTest::keyClick(FindNamed<QComboBox>(*tab, "Monitor"), Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
    // A rejected dialog also has result 0, so visibility is what reveals a close by Escape; this
    // check catches an accept.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(b.io.Calls().empty());  // Enter did not press "Refresh"
}

TEST(MonitorTab, Picture) {
    FakeBoard b;
    b.Relay();
    BoardDouble controller = Controller();
    controller.Attach(b.io);
    CMonitorTab tab(b.services);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    // The page paints itself whole: the picture has its size and more than a
    // background's colour.
    const QImage picture = tab.grab().toImage();
    // The grabbed image is measured in device pixels, hence the scaling by the pixel ratio.
    EXPECT_EQ(picture.size(), tab.size() * picture.devicePixelRatio());
    QSet<QRgb> colours;
    // Samples every fourth pixel and stops after the row that brings the third colour.
    for (int y = 0; y < picture.height() && colours.size() < 3; y += 4)
        for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
    EXPECT_GE(colours.size(), 3);
}

}  // namespace
