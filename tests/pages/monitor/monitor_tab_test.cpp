#include "pages/monitor/monitor_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "controls/led_button.h"
#include "tests/support/board_fixture.h"

using kelvaro::testing::FakeBoard;
using qvio32::Call;
using qvio32::Op;
using qvio32::Reply;

namespace {

template <typename T>
T* Find(QWidget& root, const QString& name) {
    for (T* w : root.findChildren<T*>())
        if (w->accessibleName() == name) return w;
    return nullptr;
}

QString Text(QWidget& root, const QString& name) {
    QLineEdit* f = Find<QLineEdit>(root, name);
    return f ? f->text() : QStringLiteral("<missing>");
}

// A relay controller that is always done scanning, with partition 6 and fixed readings.
Reply Controller(uint8_t& last, const Call& c) {
    if (c.op == Op::IOWrite_Noaddr) {
        last = c.data[0];
        return {1, {}};
    }
    if (last == 0x64) return {1, {2}};           // scan status: done
    if (last == 0x42) return {1, {0x06}};        // partition
    if (last == 0x68) return {1, {0x4E, 0x20}};  // 20.000 V
    if ((last & 0xE0) == 0x20) {
        const int ch = last & 0x0F;
        const int mv = ch == 9 ? 1310 : ch == 8 ? 500 : 3300 + ch * 10;
        return {1, {static_cast<uint8_t>(mv >> 8), static_cast<uint8_t>(mv)}};
    }
    return {1, {0}};
}

TEST(MonitorTab, InitialControls) {
    FakeBoard b;
    b.Relay();
    CMonitorTab tab(b.services);
    EXPECT_EQ(Find<QComboBox>(tab, "Monitor")->currentText(), "ALL");
    EXPECT_EQ(Find<QComboBox>(tab, "Over Voltage Detect")->currentText(), "4.20V");
    EXPECT_EQ(Find<QComboBox>(tab, "Under Voltage Detect")->currentText(), "2.6V");
    EXPECT_EQ(Find<QComboBox>(tab, "Over Voltage Recover")->currentText(), "4.10V");
    EXPECT_EQ(Find<QComboBox>(tab, "Under Voltage Recover")->currentText(), "2.9V");
    EXPECT_TRUE(Find<QComboBox>(tab, "Over Voltage Recover")->isHidden());
    EXPECT_TRUE(Find<QPushButton>(tab, "Monitor Refresh")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(tab, "Internal Temp V")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(tab, "External Temp V")->isChecked());
    QRadioButton* chip = Find<QRadioButton>(tab, "Manual Scan QV7731");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isChecked());
    EXPECT_FALSE(chip->isEnabled());
    EXPECT_TRUE(chip->isHidden());
    EXPECT_TRUE(Find<QLineEdit>(tab, "CELL7")->isHidden());
    EXPECT_TRUE(Find<QLineEdit>(tab, "QV5533 CELL1")->isHidden());
    EXPECT_FALSE(Find<QLineEdit>(tab, "CELL6")->isHidden());
    for (const char* lamp : {"Over Voltage", "Under Voltage"}) {
        auto* l = Find<kelvaro::CLedButton>(tab, lamp);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->State(), kelvaro::LedGrey);
        EXPECT_EQ(l->StateCount(), 3u);
    }
    EXPECT_TRUE(b.io.Calls().empty());  // nothing is read before the page is shown

    FakeBoard none;
    CMonitorTab disabled(none.services);
    EXPECT_FALSE(Find<QPushButton>(disabled, "Monitor Refresh")->isEnabled());
}

TEST(MonitorTab, ShowFillsFieldsWithBusyCursor) {
    FakeBoard b;
    b.Relay();
    uint8_t last = 0;
    int busyTransfers = 0, transfers = 0;
    b.io.SetResponder([&](const Call& c) {
        ++transfers;
        if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busyTransfers;
        return Controller(last, c);
    });
    CMonitorTab tab(b.services);
    tab.show();
    EXPECT_EQ(Text(tab, "CELL1"), "3.310");
    EXPECT_EQ(Text(tab, "CELL6"), "3.360");
    EXPECT_EQ(Text(tab, "Internal Temp"), "1.310");
    EXPECT_EQ(Text(tab, "External Temp"), "0.500");
    EXPECT_EQ(Text(tab, "Pack Voltage"), "20.000");
    EXPECT_EQ(Text(tab, "Sum of Cells"), "20.010");
    EXPECT_EQ(Find<kelvaro::CLedButton>(tab, "Over Voltage")->State(), kelvaro::LedGreen);
    EXPECT_GT(transfers, 0);
    EXPECT_EQ(busyTransfers, transfers);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // restored afterwards

    // The unit buttons convert: 1.31 V on the internal sensor is 25 degrees C.
    QTest::mouseClick(Find<QRadioButton>(tab, QString::fromUtf8("Internal Temp \u00B0C")), Qt::LeftButton);
    EXPECT_EQ(Text(tab, "Internal Temp"), "25.000");

    // Hidden: polling touches nothing.
    tab.hide();
    b.io.ClearCalls();
    tab.Scan().SetPollInterval(1);
    EXPECT_EQ(tab.Scan().FullScan(), 0);
    EXPECT_TRUE(b.io.Calls().empty());
}

TEST(MonitorTab, EnterAndEscapeAreSwallowed) {
    FakeBoard b;
    b.Relay();
    uint8_t last = 0;
    b.io.SetResponder([&](const Call& c) { return Controller(last, c); });
    QDialog dialog;
    auto* tab = new CMonitorTab(b.services, &dialog);
    dialog.show();
    QPushButton* refresh = Find<QPushButton>(*tab, "Monitor Refresh");
    refresh->setFocus();
    b.io.ClearCalls();
    QTest::keyClick(refresh, Qt::Key_Escape);
    QTest::keyClick(refresh, Qt::Key_Return);
    QTest::keyClick(Find<QComboBox>(*tab, "Monitor"), Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(b.io.Calls().empty());  // Enter did not press "Refresh"
}

TEST(MonitorTab, Picture) {
    FakeBoard b;
    b.Relay();
    uint8_t last = 0;
    b.io.SetResponder([&](const Call& c) { return Controller(last, c); });
    CMonitorTab tab(b.services);
    tab.show();
    const QString path = QDir::tempPath() + QStringLiteral("/kelvaro_monitor_tab.png");
    EXPECT_TRUE(tab.grab().save(path));
}

}  // namespace
