/*
 * Drives a CPackTab with simulated clicks and keys on a fake board, then checks the controller
 * frames, prompts and widget states that result. The fixture holds the board, and Make picks the
 * relay or direct arrangement before it builds the page from the board's services. Tests that need
 * a parent window build the page themselves and leave the fixture's tab null. ControllerFrames
 * turns the board's recorded calls into hex strings, so a test clears the calls first when it
 * wants just the traffic of one action. The layout test needs no page and checks the control table
 * alone.
 */
#include "pages/pack/pack_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <memory>

#include "controls/window_owner.h"
#include "pages/pack/pack_layout.h"
#include "pages/pack/pack_messages.h"
#include "tests/support/board_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/widget_finders.h"

namespace {

using kelvaro::pack::Kind;

using kelvaro::testing::FindNamed;
using kelvaro::testing::Hex;

// Relayed controller reads and writes, as "40H|reg len" / "C0H|reg len data" hex.
std::vector<std::string> ControllerFrames(const qvio32::RecordingFake& io, bool writes) {
    std::vector<std::string> out;
    for (const auto& c : io.Calls()) {
        // The op test comes first, so data[0] is looked at just for relayed writes. The top two
        // bits tell the direction: C3H masks to C0H and is a controller write, 41H masks to 40H
        // and is a read request.
        if (c.op != qvio32::Op::IOWrite_Noaddr || ((c.data[0] & 0xC0) == 0xC0) != writes) continue;
        out.push_back(Hex(c.data));
    }
    return out;
}

// The board is declared before the tab, so the page is destroyed while the services it was built
// from still exist.
struct PackTabTest : ::testing::Test {
    kelvaro::testing::FakeBoard board;
    std::unique_ptr<CPackTab> tab;

    void Make(bool relay) {
        relay ? board.Relay() : board.Direct();
        tab = std::make_unique<CPackTab>(board.services);
    }
};

TEST(PackLayout, ControlsFitThePageAndNamesAreUnique) {
    const QRect page(0, 0, kelvaro::pack::kPageWidth, kelvaro::pack::kPageHeight);
    QSet<QString> names;
    std::vector<QRect> interactive;
    for (const auto& item : kelvaro::pack::PackLayout()) {
        const QRect r(item.box.x, item.box.y, item.box.w, item.box.h);
        EXPECT_TRUE(page.contains(r)) << (item.caption ? item.caption : item.name ? item.name : "?");
        // Groups, labels and fixed text must lie within the page but are exempt from the name and
        // overlap checks.
        const bool userControl = item.kind != Kind::Group && item.kind != Kind::Label && item.kind != Kind::FixedText;
        if (userControl && item.ref >= 0) {
            ASSERT_NE(item.name, nullptr);
            EXPECT_FALSE(names.contains(item.name)) << item.name;
            names.insert(item.name);
        }
        if (userControl && !item.hidden) {
            // Comparing with the controls already accepted covers each pair once. QRect counts
            // whole pixels, so controls that merely touch do not intersect.
            for (const QRect& other : interactive) EXPECT_FALSE(other.intersects(r)) << item.name;
            interactive.push_back(r);
        }
    }
    // 21 fields, 2 lists, 2 boxes, 10 buttons.
    EXPECT_EQ(names.size(), kelvaro::pack::kPackFieldCount + 2 + 2 + 10);
}

TEST_F(PackTabTest, StartsEmptyReadsNothingAndHidesTheUnusedControls) {
    Make(true);
    EXPECT_TRUE(board.io.Calls().empty());
    for (QLineEdit* edit : tab->findChildren<QLineEdit*>()) EXPECT_TRUE(edit->text().isEmpty());
    for (QComboBox* list : tab->findChildren<QComboBox*>()) EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_EQ(FindNamed<QComboBox>(*tab, "CellPartition")->count(), 7);
    EXPECT_EQ(FindNamed<QComboBox>(*tab, "Voltage Monitor 5533")->count(), 8);

    // isVisible is false for all children until the page is shown, so the hidden checks below
    // would prove nothing before this call.
    tab->show();
    for (const char* hidden : {"CellScanDelay", "Voltage Monitor 5533"})
        EXPECT_FALSE(FindNamed(*tab, hidden)->isVisible()) << hidden;
    for (const char* shown : {"CellPartition", "xTemp Lower Limit", "Power Management OnTime", "Enable CB Discharge",
                              "Under Voltage Recovery Time", "Voltage control WRITE"})
        EXPECT_TRUE(FindNamed(*tab, shown)->isVisible()) << shown;
    int visibleEdits = 0;
    for (QLineEdit* edit : tab->findChildren<QLineEdit*>()) visibleEdits += edit->isVisible();
    EXPECT_EQ(visibleEdits, kelvaro::pack::kPackFieldCount - 1);  // all but CellScanDelay
    QStringList fixed;
    for (QLabel* label : tab->findChildren<QLabel*>())
        if (label->isVisible() && (label->text() == "2.3" || label->text() == "1.0")) fixed << label->text();
    // Comparing the whole list also catches a label that is missing, doubled or out of order.
    EXPECT_EQ(fixed, (QStringList{"2.3", "1.0"}));
}

TEST_F(PackTabTest, ButtonsServeTheirGroups) {
    struct Case {
        const char* button;
        // Request frames in the expected order: "54 02" is 40H plus register 14H, asking for two
        // bytes.
        std::vector<std::string> reads;
    } cases[] = {
        {"Voltage Monitor and Temperature Control READ", {"41 01", "42 01", "54 02"}},
        {"Over Current Control READ", {"4F 01", "50 02", "51 01", "52 01"}},
        {"Voltage control READ", {"43 02", "44 01", "45 01", "46 01", "49 01", "4A 01", "4B 01", "4C 01"}},
        {"Cell Balance Control READ", {"56 02", "57 02", "58 02", "59 02", "5E 02", "5F 02"}},
        {"Power Management READ", {"66 01"}},
    };
    Make(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Without this, the frames of the earlier buttons would be counted again.
        board.io.ClearCalls();
        QTest::mouseClick(FindNamed<QPushButton>(*tab, c.button), Qt::LeftButton);
        EXPECT_EQ(ControllerFrames(board.io, false), c.reads);
    }
}

TEST_F(PackTabTest, TypedValuesAreWrittenAndMessagesOwnedByThePage) {
    Make(true);
    QTest::keyClicks(FindNamed<QLineEdit>(*tab, "Over Voltage Voltage TripLevel"), "4.2");
    QTest::keyClicks(FindNamed<QLineEdit>(*tab, "Under Voltage Voltage TripLevel"), "2.55");
    QTest::mouseClick(FindNamed<QPushButton>(*tab, "Voltage control WRITE"), Qt::LeftButton);
    // 4.2 becomes count 420, which is 01A4H and needs two bytes; 2.55 becomes 25, or 19H. The
    // other six registers of the group are written too, although nothing was typed in their
    // fields.
    EXPECT_EQ(ControllerFrames(board.io, true),
              (std::vector<std::string>{"C3 02 01 A4", "C4 01 0A", "C5 01 29", "C6 01 0A", "C9 01 19", "CA 01 0A",
                                        "CB 01 1F", "CC 01 0A"}));

    // 16 is outside the accepted range, so WRITE must answer with one prompt, owned by the page's
    // owner window.
    QTest::keyClicks(FindNamed<QLineEdit>(*tab, "Power Management OnTime"), "16");
    QTest::mouseClick(FindNamed<QPushButton>(*tab, "Power Management WRITE"), Qt::LeftButton);
    ASSERT_EQ(board.prompts.shown.size(), 1u);
    EXPECT_EQ(board.prompts.shown[0].text, kelvaro::pack::msg::PowerManagementRange);
    EXPECT_EQ(board.prompts.shown[0].owner, kelvaro::OwnerOf(tab.get()));
}

TEST_F(PackTabTest, PartitionSelectionAndEnableBoxesReachTheLogic) {
    Make(true);
    tab->show();
    auto* list = FindNamed<QComboBox>(*tab, "CellPartition");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(board.state.MainCellPartition, list->currentIndex());
    // Rules out a pass where the keys selected nothing and both sides still hold -1.
    EXPECT_GE(list->currentIndex(), 0);

    board.io.ClearCalls();
    // With the kept flag at 1 the click has to send 0: DAH is C0H plus register 1AH, then length 1
    // and value 00.
    board.state.FirmwareParameters.CB_ENABLE_CHARGE = 1;
    QTest::mouseClick(FindNamed<QCheckBox>(*tab, "Enable CB Charge"), Qt::LeftButton);
    EXPECT_EQ(ControllerFrames(board.io, true), std::vector<std::string>{"DA 01 00"});
}

TEST_F(PackTabTest, ShowAndHideRefreshTheBoxesInRelayMode) {
    Make(true);
    // Register reads are answered with one byte of 1, which ticks both boxes; other calls succeed
    // with no data.
    board.io.SetResponder([](const qvio32::Call& c) {
        return qvio32::Reply{1, c.op == qvio32::Op::IORead_Noaddr ? std::vector<uint8_t>{1} : std::vector<uint8_t>{}};
    });
    tab->show();
    EXPECT_EQ(ControllerFrames(board.io, false), (std::vector<std::string>{"5A 01", "5B 01"}));
    EXPECT_TRUE(FindNamed<QCheckBox>(*tab, "Enable CB Charge")->isChecked());
    EXPECT_TRUE(FindNamed<QCheckBox>(*tab, "Enable CB Discharge")->isChecked());
    tab->hide();
    // The calls were not cleared, so this is two reads from showing plus two from hiding.
    EXPECT_EQ(ControllerFrames(board.io, false).size(), 4u);
    for (QPushButton* b : tab->findChildren<QPushButton*>()) EXPECT_TRUE(b->isEnabled());
}

TEST_F(PackTabTest, ClosingTheWindowDoesNotCountAsHidingThePage) {
    board.Relay();
    QWidget window;
    // The window is the page's parent and deletes it, so the test must not.
    auto* page = new CPackTab(board.services, &window);
    window.show();
    EXPECT_EQ(ControllerFrames(board.io, false).size(), 2u);  // shown with the window
    window.hide();
    EXPECT_EQ(ControllerFrames(board.io, false).size(), 2u);
    window.show();
    page->hide();  // the tab host switching away
    // Showing the window again added two reads and hiding the page itself two more; hiding the
    // window added none.
    EXPECT_EQ(ControllerFrames(board.io, false).size(), 6u);
}

TEST_F(PackTabTest, DirectArrangementLeavesOnlyPowerManagementAndTheBoxes) {
    Make(false);
    for (QPushButton* b : tab->findChildren<QPushButton*>()) EXPECT_TRUE(b->isEnabled());  // until first shown
    tab->show();
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        EXPECT_EQ(b->isEnabled(), b->accessibleName().startsWith("Power Management"))
            << b->accessibleName().toStdString();
    for (QCheckBox* box : tab->findChildren<QCheckBox*>()) EXPECT_TRUE(box->isEnabled());
    // Showing the page in the direct arrangement must not read the enable registers, as it does in
    // relay mode.
    EXPECT_TRUE(board.io.Calls().empty());
}

TEST_F(PackTabTest, EnterAndEscapeAreSwallowed) {
    board.Relay();
    QDialog dialog;
    CPackTab* page = new CPackTab(board.services, &dialog);
    auto* fallback = new QPushButton("OK", &dialog);
    // In a plain QDialog, Return presses the default button and Escape rejects, so this button
    // reveals a key that gets past the page.
    fallback->setDefault(true);
    bool defaultPressed = false;
    QObject::connect(fallback, &QPushButton::clicked, [&] { defaultPressed = true; });
    dialog.show();
    // Showing the dialog already read the two enable registers; they must not count against the
    // keys.
    board.io.ClearCalls();

    QPushButton* read = FindNamed<QPushButton>(*page, "Power Management READ");
    QLineEdit* edit = FindNamed<QLineEdit>(*page, "CBOnTime");
    for (QWidget* target : std::initializer_list<QWidget*>{read, edit, page}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(target, key);
    }
    // A rejected dialog also has result 0, so it is the visibility that shows Escape did not close
    // it.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(defaultPressed);
    EXPECT_TRUE(board.io.Calls().empty());  // the focused READ was not pressed
}

}  // namespace
