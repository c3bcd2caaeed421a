/*
 * Builds the tab on a scripted board and checks it from the outside: the bus lines it sends, the
 * state it shares, and the captions, places and colours of its widgets. The tab reads the chips in
 * its constructor, so the link state and the scripted replies have to be set before the tab is
 * built. Tests about later traffic clear the recorded calls after construction, then drive the
 * widgets with mouse and key events and look at what reached the bus. The layout tests compare
 * positions relative to one another, not against fixed coordinates.
 */
#include "pages/configure/configure_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/bit_cell.h"
#include "controls/tab_host.h"
#include "pages/configure/feature_set_page.h"
#include "tests/pages/configure/bus_script.h"
#include "tests/support/board_fixture.h"

namespace kelvaro::testing {
namespace {

using Trace = std::vector<std::string>;

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// The replies are consumed in bus order, so the script must follow the read order: 07H of the main
// chip at 50, 07H of the companion at 52, then 05H and 06H of the main chip.
TEST(ConfigureTab, StartUpReadsBothFeatureSetsFirstThenTheProtections) {
    FakeBoard board;
    board.Direct(false, true);  // two chips, companion answering
    ScriptAccesses(board, {ReadOk(0x81), ReadOk(0x24), ReadOk(0x46), ReadOk(0xA9)});
    CConfigureTab tab(board.services);

    EXPECT_EQ(board.io.Trace(),
              (Trace{"IORead 50 07 n=1", "IORead 52 07 n=1", "IORead 50 05 n=1", "IORead 50 06 n=1"}));
    EXPECT_TRUE(board.prompts.Messages().empty());
    // The companion initialises last, so its byte is the shared one.
    EXPECT_EQ(board.state.SharedFeatureSet, 0x24);
    EXPECT_EQ(board.state.SharedDischargeSet, 0x46);
    EXPECT_EQ(board.state.SharedChargeSet, 0xA9);
    // The bytes read at start-up also become the defaults that Recall Default writes back.
    EXPECT_EQ(tab.Logic().DefaultDischargeSet(), 0x46);
    EXPECT_EQ(tab.Logic().DefaultChargeSet(), 0xA9);

    // Thresholds are two-bit indexes into their lists: bits 6 and 5 of 0x46 hold 2, which is
    // 0.14V, and bits 3 and 2 hold 1, which is 0.35V.
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeOcThreshold)->currentText(), "0.14V");
    // Bit 2 of 06H picks the half of this list, and clear means the slow half. 0xA9 has it clear,
    // so the low bits of 05H, 2, give entry 4 + 2 = 6.
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeOcTimeout)->currentText(), "640ms");
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeScThreshold)->currentText(), "0.35V");
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeScTimeout)->currentText(), "190us");
    EXPECT_EQ(tab.List(configure::ProtectionList::ChargeOcThreshold)->currentText(), "0.12V");
    // Bit 3 of 06H does the same for the charge timeout. It is set in 0xA9, so the low bits of
    // 06H, 1, give entry 1.
    EXPECT_EQ(tab.List(configure::ProtectionList::ChargeOcTimeout)->currentText(), "5ms");
    EXPECT_FALSE(tab.Box(configure::ProtectionFlag::DischargeOc)->isChecked());
    EXPECT_TRUE(tab.Box(configure::ProtectionFlag::ChargeOc)->isChecked());
    // 05H 0x46: "5:6" and "5:2" set; "5:7" clear.
    EXPECT_EQ(tab.Cell(1)->CellColor(), QColor(0, 0, 255));
    EXPECT_EQ(tab.Cell(0)->CellColor(), QColor(255, 255, 255));

    EXPECT_TRUE(tab.MainFeatures()->Box(7)->isChecked());
    EXPECT_TRUE(tab.MainFeatures()->Box(0)->isChecked());
    EXPECT_FALSE(tab.MainFeatures()->Box(1)->isChecked());
    EXPECT_TRUE(tab.CompanionFeatures()->Box(5)->isChecked());
}

TEST(ConfigureTab, WithoutAChipEveryButtonIsDisabledAndNothingIsRead) {
    FakeBoard board;
    // The adapter is open, so the disabled buttons come from the missing chip and not from a
    // missing link.
    board.state.LinkState.AdapterOpen = 1;
    CConfigureTab tab(board.services);
    EXPECT_TRUE(board.io.Calls().empty());
    for (QPushButton* b :
         {tab.RecallButton(), tab.SaveButton(), tab.WriteButton(), tab.RefreshButton(),
          tab.MainFeatures()->ResetButton(), tab.MainFeatures()->RefreshButton(), tab.MainFeatures()->WriteButton()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    for (int i = 0; i < configure::kProtectionListCount; ++i) {
        EXPECT_TRUE(tab.List(configure::ProtectionList(i))->isEnabled());
        EXPECT_EQ(tab.List(configure::ProtectionList(i))->currentIndex(), -1);
    }
    EXPECT_TRUE(tab.MainFeatures()->Box(3)->isEnabled());
    // Never painted: the cells keep the button face.
    EXPECT_EQ(tab.Cell(0)->CellColor(), tab.palette().color(QPalette::Active, QPalette::Button));
}

TEST(ConfigureTab, CaptionsListsAndTabsAreTheOnesOfTheLayout) {
    FakeBoard board;
    board.Direct();
    // The widest captions and some set bits, for the screenshot.
    ScriptAccesses(board, {ReadOk(0x81), ReadOk(0xFF), ReadOk(0xF3)});
    CConfigureTab tab(board.services);

    // The order of the entries matters as much as their text, because the index is what gets
    // encoded into the registers.
    EXPECT_EQ(Items(tab.List(configure::ProtectionList::DischargeOcThreshold)),
              (QStringList{"0.10V", "0.12V", "0.14V", "0.16V"}));
    // Entries 0 to 3 go with a set range bit in 06H and entries 4 to 7 with a clear one, and two
    // low bits give the position within the half. The charge list has the same shape, but its slow
    // half starts at 80ms.
    EXPECT_EQ(Items(tab.List(configure::ProtectionList::DischargeOcTimeout)),
              (QStringList{"2.5ms", "5ms", "10ms", "20ms", "160ms", "320ms", "640ms", "1280ms"}));
    EXPECT_EQ(Items(tab.List(configure::ProtectionList::DischargeScThreshold)),
              (QStringList{"0.20V", "0.35V", "0.65V", "1.20V"}));
    EXPECT_EQ(Items(tab.List(configure::ProtectionList::DischargeScTimeout)), (QStringList{"190us", "10ms"}));
    EXPECT_EQ(Items(tab.List(configure::ProtectionList::ChargeOcThreshold)),
              (QStringList{"0.10V", "0.12V", "0.14V", "0.16V"}));
    EXPECT_EQ(Items(tab.List(configure::ProtectionList::ChargeOcTimeout)),
              (QStringList{"2.5ms", "5ms", "10ms", "20ms", "80ms", "160ms", "320ms", "640ms"}));
    EXPECT_EQ(tab.List(configure::ProtectionList::ChargeOcTimeout)->accessibleName(), "Charge Over Current Time_out");
    EXPECT_EQ(tab.Box(configure::ProtectionFlag::DischargeSc)->accessibleName(),
              "Discharge Short Circuit No Auto Control");
    // "Write" and "Refresh" appear twice on the page: their group's caption tells them apart.
    EXPECT_EQ(tab.WriteButton()->accessibleName(), "Discharge/Charge Set Write");
    EXPECT_EQ(tab.RefreshButton()->accessibleName(), "Device settings Refresh");
    EXPECT_EQ(tab.MainFeatures()->WriteButton()->accessibleName(), "Feature Set Write");
    EXPECT_EQ(tab.MainFeatures()->RefreshButton()->accessibleName(), "Feature Set Refresh");
    EXPECT_EQ(tab.RecallButton()->accessibleName(), "Recall Default");
    EXPECT_EQ(tab.Cell(15)->accessibleName(), "6:0");

    QStringList labels;
    for (const QLabel* l : tab.findChildren<QLabel*>()) labels << l->text();
    for (const char* text :
         {"QV7731", "Threshold", "Time_out", "No Auto Control", "Discharge Over Current", "Discharge Short Circuit",
          "Charge Over Current", "Feature Set", "L/S", "DIV", "AC", "V1", "V0", "T1", "T0"})
        EXPECT_TRUE(labels.contains(text)) << text;
    // Cell indexes follow the rows on the page and not the bit numbers: 0 to 5 are the first row,
    // 6 to 9 the second and 10 to 15 the third.
    EXPECT_EQ(tab.Cell(3)->text(), "6:2");
    EXPECT_EQ(tab.Cell(6)->text(), "6:4");

    // With a single chip the host holds the main page alone. The companion page still exists as an
    // object, which is why CompanionFeatures() can be used below.
    ASSERT_EQ(tab.FeatureHost()->Count(), 1);
    EXPECT_EQ(tab.FeatureHost()->Title(0), "QV7731");
    EXPECT_EQ(tab.FeatureHost()->Page(0), tab.MainFeatures());
    EXPECT_EQ(tab.MainFeatures()->Note()->text().toStdString(),
              "Be careful when setting bits showing CAUTION. See the GUI User Guide before setting these bits. ");
    EXPECT_EQ(tab.CompanionFeatures()->Note(), nullptr);
    EXPECT_EQ(tab.MainFeatures()->Box(6)->text(), "3.3V Regulator OFF (CAUTION)");
    EXPECT_EQ(tab.MainFeatures()->Box(1)->text(), "WKUP Pin disabled (CAUTION)");

    tab.show();
    EXPECT_TRUE(tab.MainFeatures()->isVisible());
    EXPECT_FALSE(tab.CompanionFeatures()->isVisible());
    // The companion's buttons stay disabled without a companion.
    EXPECT_FALSE(tab.CompanionFeatures()->WriteButton()->isEnabled());
    EXPECT_TRUE(tab.MainFeatures()->WriteButton()->isEnabled());

    const QImage shot = tab.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The tab is rendered either way; the picture goes to disk when the variable names a
    // directory.
    const char* out = std::getenv("KELVARO_SCREENSHOT_DIR");
    if (out) shot.save(QString::fromLocal8Bit(out) + "/configure_tab.png");
}

// Where a cell or box sits on the page, to compare rows and columns.
QRect PlaceOf(const QWidget* w, const QWidget* page) {
    // mapTo needs page to be an ancestor of w. It puts widgets with different parents into one
    // coordinate frame, which pos() would not.
    return QRect(w->mapTo(page, QPoint(0, 0)), w->size());
}

TEST(ConfigureTab, BitCellsStandInTheirThreeRowsUnderTheirHeadings) {
    FakeBoard board;
    board.Direct();
    CConfigureTab tab(board.services);
    // Left to right; row 2 leaves the first two columns empty.
    struct Cell {
        const char* heading;
        const char* caption;
    };
    const std::vector<std::vector<Cell>> rows = {
        {{"AC", "5:7"}, {"V1", "5:6"}, {"V0", "5:5"}, {"DIV", "6:2"}, {"T1", "5:1"}, {"T0", "5:0"}},
        {{"L/S", "6:4"}, {"AC", "5:4"}, {"V1", "5:3"}, {"V0", "5:2"}},
        {{"AC", "6:7"}, {"V1", "6:6"}, {"V0", "6:5"}, {"DIV", "6:3"}, {"T1", "6:1"}, {"T0", "6:0"}},
    };
    // Looks a cell up by its caption, so the table above does not depend on the cell indexes. A
    // null result is caught by the assertion in the loop.
    auto cellOf = [&tab](const char* caption) -> const CBitCell* {
        for (int i = 0; i < configure::kBitCellCount; ++i)
            if (tab.Cell(i)->text() == caption) return tab.Cell(i);
        return nullptr;
    };
    const QList<QLabel*> labels = tab.findChildren<QLabel*>();
    std::vector<int> columnX;  // from row 1
    int previousRowY = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        // The row of four cells starts in the third column: "6:4" has to share its x with
        // columnX[2], the x of "5:5".
        const size_t firstColumn = rows[r].size() == 4 ? 2 : 0;
        int rowY = -1;
        for (size_t i = 0; i < rows[r].size(); ++i) {
            const Cell& want = rows[r][i];
            SCOPED_TRACE(want.caption);
            const CBitCell* cell = cellOf(want.caption);
            ASSERT_NE(cell, nullptr);
            const QRect at = PlaceOf(cell, &tab);
            if (r == 0) columnX.push_back(at.x());
            EXPECT_EQ(at.x(), columnX[firstColumn + i]);
            if (rowY < 0) rowY = at.y();
            EXPECT_EQ(at.y(), rowY);
            // The nearest label above the cell in its column is its heading.
            const QLabel* heading = nullptr;
            for (const QLabel* l : labels) {
                // Bit cells turn up among the QLabel children too. Without this skip a cell of the
                // row above could pass for a heading that is missing.
                if (qobject_cast<const CBitCell*>(l)) continue;
                const QRect g = PlaceOf(l, &tab);
                // QRect::bottom() is the last row of pixels inside the rectangle, so a label that
                // touches the cell still counts as above it. Of several in the column, the lowest
                // wins.
                if (g.x() == at.x() && g.bottom() < at.top() &&
                    (!heading || g.bottom() > PlaceOf(heading, &tab).bottom()))
                    heading = l;
            }
            ASSERT_NE(heading, nullptr);
            EXPECT_EQ(heading->text(), want.heading);
            // Each row needs headings of its own: a heading from higher up the page would not lie
            // below the top of the previous row.
            EXPECT_GT(PlaceOf(heading, &tab).bottom(), previousRowY);
        }
        EXPECT_GT(rowY, previousRowY);
        previousRowY = rowY;
    }
}

TEST(ConfigureTab, FeatureBoxesStandInTheirTwoColumns) {
    FakeBoard board;
    board.Direct(false, true);
    CConfigureTab tab(board.services);
    struct Layout {
        const CFeatureSetPage* page;
        int left[4], right[4];  // bits, top to bottom
        bool cautionLower;      // the last row set a little lower
    } const layouts[] = {
        {tab.MainFeatures(), {7, 4, 3, 1}, {0, 2, 5, 6}, true},
        {tab.CompanionFeatures(), {7, 4, 3, 1}, {6, 5, 2, 0}, false},
    };
    for (const Layout& k : layouts) {
        SCOPED_TRACE(k.page == tab.MainFeatures() ? "QV7731" : "QV5533");
        const int leftX = k.page->Box(k.left[0])->x(), rightX = k.page->Box(k.right[0])->x();
        EXPECT_LT(leftX, rightX);
        std::vector<int> ys;
        for (int i = 0; i < 4; ++i) {
            const QCheckBox* l = k.page->Box(k.left[i]);
            const QCheckBox* r = k.page->Box(k.right[i]);
            EXPECT_EQ(l->x(), leftX) << l->text().toStdString();
            EXPECT_EQ(r->x(), rightX) << r->text().toStdString();
            EXPECT_EQ(l->y(), r->y()) << l->text().toStdString();
            ys.push_back(l->y());
        }
        EXPECT_LT(ys[0], ys[1]);
        // Dialog units round to whole pixels, so equal pitches may differ by one.
        EXPECT_LE(std::abs((ys[1] - ys[0]) - (ys[2] - ys[1])), 1);
        // One pixel of rounding is allowed for. With gaps of 20, 20 and 24 the last row counts as
        // lowered, since 24 > 20 + 1; with a last gap of 21 it does not.
        EXPECT_EQ(ys[3] - ys[2] > ys[2] - ys[1] + 1, k.cautionLower);
        const int buttonsY = k.page->ResetButton()->y();
        EXPECT_GT(buttonsY, ys[3]);
        EXPECT_EQ(k.page->RefreshButton()->y(), buttonsY);
        EXPECT_LT(k.page->ResetButton()->x(), k.page->RefreshButton()->x());
        EXPECT_LT(k.page->RefreshButton()->x(), k.page->WriteButton()->x());
        if (k.page->Note()) {
            EXPECT_GT(k.page->Note()->y(), ys[3]);
            EXPECT_LT(k.page->Note()->y(), buttonsY);
        }
    }
}

TEST(ConfigureTab, ClickingWriteEncodesTheListsAndBoxes) {
    FakeBoard board;
    board.Relay();
    CConfigureTab tab(board.services);  // all reads answer 0x00
    tab.show();
    board.io.ClearCalls();
    tab.List(configure::ProtectionList::DischargeOcThreshold)->setCurrentIndex(2);
    tab.List(configure::ProtectionList::DischargeOcTimeout)->setCurrentIndex(6);
    tab.List(configure::ProtectionList::DischargeScThreshold)->setCurrentIndex(1);
    tab.List(configure::ProtectionList::DischargeScTimeout)->setCurrentIndex(0);
    tab.List(configure::ProtectionList::ChargeOcThreshold)->setCurrentIndex(1);
    tab.List(configure::ProtectionList::ChargeOcTimeout)->setCurrentIndex(1);
    // 06H was read as 0x00, so the box starts clear and one click ticks it.
    QTest::mouseClick(tab.Box(configure::ProtectionFlag::ChargeOc), Qt::LeftButton);
    QTest::mouseClick(tab.WriteButton(), Qt::LeftButton);

    // 05H is 2 << 5 | 1 << 2 | 2 = 0x46. In 06H, 0x80 for the flag, 1 << 5 for the threshold, 0x08
    // for a charge timeout in the fast half and 1 for its position make 0xA9. The write-enable
    // register at 08H is opened once with 0x60 for both bytes and closed after the second. A write
    // sets 0x80 in the first byte of its frame, and one answer byte is read after each frame.
    const Trace expected = {
        "IOWrite_Noaddr AA : 08 01",    "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 88 01 60", "IORead_Noaddr AA n=1",
        "IOWrite_Noaddr AA : 85 01 46", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 86 01 A9", "IORead_Noaddr AA n=1",
        "IOWrite_Noaddr AA : 88 01 00", "IORead_Noaddr AA n=1"};
    EXPECT_EQ(board.io.Trace(), expected);
    EXPECT_EQ(tab.Cell(0)->CellColor(), QColor(255, 255, 255));  // 5:7
    EXPECT_EQ(tab.Cell(10)->CellColor(), QColor(0, 0, 255));     // 6:7
}

TEST(ConfigureTab, FeatureBoxClickAndWriteSendTheTickedBits) {
    FakeBoard board;
    board.Direct();
    CConfigureTab tab(board.services);
    tab.show();
    board.io.ClearCalls();
    CFeatureSetPage* page = tab.MainFeatures();
    QTest::mouseClick(page->Box(0), Qt::LeftButton);  // "WKUP Pin Active HIGH"
    QTest::mouseClick(page->Box(4), Qt::LeftButton);  // "External Temp shutdown OFF"
    EXPECT_TRUE(board.io.Calls().empty());
    QTest::mouseClick(page->WriteButton(), Qt::LeftButton);
    // Boxes 0 and 4 make 0x01 | 0x10 = 0x11. The feature byte has its own enable bit, 0x80, where
    // the protections use 0x60.
    EXPECT_EQ(board.io.Trace(),
              (Trace{"IORead 50 08 n=1", "IOWrite 50 08 : 80", "IOWrite 50 07 : 11", "IOWrite 50 08 : 00"}));
    EXPECT_EQ(board.state.SharedFeatureSet, 0x11);

    board.io.ClearCalls();
    QTest::mouseClick(page->ResetButton(), Qt::LeftButton);
    // Index 2 is the feature write itself, after the read and the opening write of the bracket.
    EXPECT_EQ(board.io.Trace()[2], "IOWrite 50 07 : 00");
    EXPECT_FALSE(page->Box(0)->isChecked());
    EXPECT_FALSE(page->Box(4)->isChecked());
}

TEST(ConfigureTab, EnterAndEscapeNeitherPressAButtonNorCloseTheDialog) {
    FakeBoard board;
    board.Direct();
    QDialog dialog;
    auto* tab = new CConfigureTab(board.services, &dialog);
    dialog.show();
    board.io.ClearCalls();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // In a plain QDialog, Enter presses a focused push button and Escape rejects the dialog, so
    // each target gets the focus before the keys are sent. Return and the keypad's Enter are
    // separate keys in Qt.
    for (QWidget* target :
         std::initializer_list<QWidget*>{tab->WriteButton(), tab->RefreshButton(), tab->MainFeatures()->WriteButton(),
                                         tab->List(configure::ProtectionList::ChargeOcTimeout)}) {
        target->setFocus();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(target, Qt::Key(key));
    }
    EXPECT_TRUE(board.io.Calls().empty());
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    // Other keys still reach the controls.
    tab->List(configure::ProtectionList::ChargeOcTimeout)->setCurrentIndex(0);
    tab->List(configure::ProtectionList::ChargeOcTimeout)->setFocus();
    // Down moves a closed combo box to its next entry, here from 0 to 1, so whatever holds back
    // Enter and Escape must let this key through.
    QTest::keyClick(tab->List(configure::ProtectionList::ChargeOcTimeout), Qt::Key_Down);
    EXPECT_EQ(tab->List(configure::ProtectionList::ChargeOcTimeout)->currentIndex(), 1);
}

}  // namespace
}  // namespace kelvaro::testing
