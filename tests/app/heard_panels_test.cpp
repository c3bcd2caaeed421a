// The main window as a blind or keyboard-only engineer meets it on the
// simulated board: the lamps, FET buttons and bit cells say what they mean
// and are tab stops, a trip is announced once, the polling pair is a radio
// pair, and the page keys switch pages from anywhere without touching a list.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <set>
#include <string>
#include <vector>

#include "controls/bit_cell.h"
#include "controls/color_button.h"
#include "controls/led_button.h"
#include "controls/live_status.h"
#include "controls/tab_host.h"
#include "pages/configure/configure_tab.h"
#include "pages/configure/protection_settings.h"
#include "tests/app/sim_window.h"

namespace {

using namespace kelvaro::testing::main_window;

// Goes through Qt's accessibility interface, which screen readers use, so the tests check what is
// heard and not a property set on the widget.
QString Name(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}
QString Value(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value);
}

// Lamps expected to read clear on a board with no event triggered.
constexpr Id kLamps[] = {Id::LampWakeUp,       Id::LampExtOverTemp,          Id::LampIntOverTemp,      Id::LampLoadFail,
                         Id::LampShortCircuit, Id::LampDischargeOverCurrent, Id::LampChargeOverCurrent};

// Announcements made by the window's lamps and state buttons since `Take` last ran.
struct Heard {
    // The first Take throws away what was announced while the window opened, so a test hears only
    // what follows.
    explicit Heard(const CUtilityDlg& dlg) : dlg(dlg) { Take(); }
    std::vector<std::string> Take() {
        std::vector<std::string> said;
        // Walks the layout table, so the texts come out in table order and not in the order they
        // were spoken. Expected lists in the tests must follow the table.
        for (const kelvaro::layout::Control& c : kelvaro::layout::kMainWindow) {
            QWidget* w = dlg.Control(c.id);
            if (c.kind != kelvaro::layout::Kind::Lamp && c.kind != kelvaro::layout::Kind::ColorButton) continue;
            const int now = kelvaro::AnnouncementCount(*w);
            // A widget not met before starts at zero, and the reference writes the new count back
            // into the map.
            int& seen = counts[w];
            // Adds one entry per announcement. If the count went from 1 to 3, the latest text is
            // added twice, so something announced twice shows up as an extra entry and fails the
            // comparison.
            for (; seen < now; ++seen) said.push_back(kelvaro::LastAnnouncement(*w).toStdString());
        }
        return said;
    }
    // Held by reference, as the widgets in the map are held by pointer: the window must outlive
    // this object.
    const CUtilityDlg& dlg;
    std::map<QWidget*, int> counts;
};

TEST(HeardPanels, LampsAndFetsSayWhatTheyMeanAndATripIsAnnouncedOnce) {
    SimWindow w(Arrangement::RelaySingle);
    // Made before the trip, so that its counts are the baseline the trip is measured against.
    Heard heard(*w.dlg);
    for (Id lamp : kLamps) {
        QWidget* widget = w.dlg->Control(lamp);
        const std::string name = kelvaro::layout::AccessibleName(kelvaro::layout::Find(lamp));
        SCOPED_TRACE(name);
        EXPECT_EQ(widget->focusPolicy(), Qt::TabFocus);
        // The state is part of the name as well as the value, so both are checked.
        EXPECT_EQ(Name(widget).toStdString(), name + ": clear");
        EXPECT_EQ(Value(widget), "clear");
    }
    EXPECT_EQ(Value(w.dlg->Control(Id::Dfet)), "on");
    EXPECT_EQ(Name(w.dlg->Control(Id::Dfet)), "DFET on");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(w.dlg->Control(Id::Dfet))->state().checked);

    // This changes the board alone; the window learns of it from the status refresh that follows.
    w.sim->Trigger(Event::ShortCircuit);
    w.Click(Id::StatusRefresh);
    EXPECT_EQ(Name(w.dlg->Control(Id::LampShortCircuit)), "Short Circuit: fault");
    EXPECT_EQ(Value(w.dlg->Control(Id::Dfet)), "off");
    // The board switched the discharge FET off, so the load stopped too.
    EXPECT_EQ(heard.Take(), (std::vector<std::string>{"DFET off", "Discharging off", "Short Circuit: fault"}));
    // The lamp holds; refreshing again tells nothing new.
    w.Click(Id::StatusRefresh);
    EXPECT_TRUE(heard.Take().empty());
}

TEST(HeardPanels, DeviceSettingsCellsAreTabStopsSayingTheirBit) {
    SimWindow w(Arrangement::RelaySingle, [](SimBoard& board) {
        // Patterns with bits of both kinds: 0xA5 is 10100101 and 0x3C is 00111100, four set and
        // four clear in each. A cell that said the same word whatever its bit would be caught.
        board.SetChipRegister(0, static_cast<uint8_t>(kelvaro::chip::DischargeSet), 0xA5);
        board.SetChipRegister(0, static_cast<uint8_t>(kelvaro::chip::ChargeSet), 0x3C);
    });
    CConfigureTab* page = w.dlg->ConfigurePage();
    int set = 0;
    for (int i = 0; i < kelvaro::configure::kBitCellCount; ++i) {
        const kelvaro::configure::BitCellInfo& info = kelvaro::configure::kBitCells[static_cast<size_t>(i)];
        // The expected bit is read from the board, not from the page. With 0xA5, bit 2 gives 1
        // (set) and bit 1 gives 0 (clear).
        const bool bit = (w.sim->ChipRegister(0, static_cast<uint8_t>(info.reg)) >> info.bit) & 1;
        set += bit;
        const std::string expected =
            std::string(info.heading) + " " + std::string(info.caption) + (bit ? " set" : " clear");
        EXPECT_EQ(Name(page->Cell(i)).toStdString(), expected);
        EXPECT_EQ(page->Cell(i)->focusPolicy(), Qt::TabFocus) << expected;
    }
    // Guards the loop above: with bits of one kind only, it would pass without telling set from
    // clear.
    EXPECT_GT(set, 0) << "the board's settings have bits of both kinds";
    EXPECT_LT(set, kelvaro::configure::kBitCellCount);
}

// The Pack page's fields are heard with their unit once they hold a number.
TEST(HeardPanels, PackFieldsSayTheirValueWithItsUnit) {
    SimWindow w(Arrangement::RelaySingle);
    // The order matters: the last case empties the field the first one filled, which shows that
    // the unit goes away with the number.
    struct Case {
        const char* field;
        const char* text;
        const char* heard;
    } cases[] = {{"Over Voltage Voltage TripLevel", "4.25", "4.25 V"},
                 {"CBOnTime", "20", "20 s"},
                 {"Over Voltage Voltage TripLevel", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        auto* field = w.PageWidget<QLineEdit>(1, c.field);
        field->setText(c.text);
        EXPECT_EQ(Value(field), c.heard);
        // The name stays the bare field name; the number and its unit belong to the value alone.
        EXPECT_EQ(Name(field), c.field);
    }
}

TEST(HeardPanels, ManualAndAutoAreARadioPairTheArrowsMoveIn) {
    SimWindow w(Arrangement::RelaySingle);
    QWidget* manual = w.dlg->Control(Id::Manual);
    QWidget* automatic = w.dlg->Control(Id::Auto);
    for (QWidget* box : {manual, automatic})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->role(), QAccessible::RadioButton);
    // The window starts in Manual, so the key presses below have a known starting point.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(manual)->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(automatic)->state().checked);

    // The arrows act on the box that has the focus. They must move the focus and the choice
    // together, so both are checked after each key.
    manual->setFocus();
    QTest::keyClick(manual, Qt::Key_Right);
    w.Settle();
    EXPECT_TRUE(automatic->hasFocus());
    EXPECT_TRUE(w.Checked(Id::Auto));
    EXPECT_FALSE(w.Checked(Id::Manual));
    EXPECT_TRUE(w.timer.active) << "choosing Auto with the keys starts polling, as a click does";
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(automatic)->state().checked);

    // Right goes one way and Up the other, so both pairs of arrow keys are covered, and going back
    // to Manual must stop the timer again.
    QTest::keyClick(automatic, Qt::Key_Up);
    w.Settle();
    EXPECT_TRUE(manual->hasFocus());
    EXPECT_TRUE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.timer.active);
}

// Ctrl+Tab and Ctrl+PageDown forward, Ctrl+Shift+Tab and Ctrl+PageUp back,
// wrapping, with the focus on a protection list: the page changes, the list
// does not.
TEST(PageKeys, SwitchPagesFromAListAndChangeNoList) {
    SimWindow w(Arrangement::RelaySingle);
    kelvaro::CTabHost* tabs = w.dlg->TabHost();
    QComboBox* threshold = w.dlg->ConfigurePage()->List(kelvaro::configure::ProtectionList::DischargeOcThreshold);
    const int chosen = threshold->currentIndex();
    // An index of -1 would mean an empty choice, and "unchanged" would then prove little.
    ASSERT_GE(chosen, 0);
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } cases[] = {
        {"Ctrl+PageDown", Qt::Key_PageDown, Qt::ControlModifier, 1},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+PageUp wraps", Qt::Key_PageUp, Qt::ControlModifier, 3},
        {"Ctrl+Shift+Tab wraps", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 3},
    };
    // Each case starts again from page 0, so going back wraps to page 3, the last one. Qt reports
    // Shift+Tab as Key_Backtab, which is why that case does not use Key_Tab.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabs->SetCurrentIndex(0);
        QApplication::processEvents();
        // Qt gives the keyboard focus only to a widget in the active window, so without this the
        // check of the list's focus could fail.
        w.dlg->activateWindow();
        threshold->setFocus();
        ASSERT_TRUE(threshold->hasFocus());
        QTest::keyClick(threshold, c.key, c.modifiers);
        w.Settle();
        EXPECT_EQ(tabs->CurrentIndex(), c.page);
        // A combo box normally takes the page keys to move its own selection; here they must reach
        // the pages instead.
        EXPECT_EQ(threshold->currentIndex(), chosen);
        EXPECT_TRUE(tabs->Bar()->hasFocus()) << "the new page's tab says where the user is";
    }
}

// Shift+F10 opens the context menu, as the Menu key does, with the window's
// items, each with a mnemonic no other item uses.
TEST(PageKeys, ShiftF10OpensTheContextMenuWhoseItemsHaveMnemonics) {
    SimWindow w(Arrangement::RelaySingle);
    w.dlg->activateWindow();
    w.dlg->Control(Id::ReadButton)->setFocus();
    QStringList shown;
    // Queued before the key press because it has to run inside keyClick, while the menu is up. It
    // copies the texts and closes the menu, so that the key press can return.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) shown << a->text();
            menu->close();
        }
    });
    QTest::keyClick(w.dlg->Control(Id::ReadButton), Qt::Key_F10, Qt::ShiftModifier);
    // Also fails when no menu opened, since the list is then empty, and it keeps the indexing of
    // both lists below in range.
    ASSERT_EQ(shown.size(), w.dlg->actions().size());
    EXPECT_EQ(shown.first(), "&About Kelvaro...");
    std::set<QChar> mnemonics;
    for (int i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].toStdString());
        // Both texts are compared without their ampersands, since the menu adds mnemonics that the
        // window's actions may lack.
        EXPECT_EQ(QString(shown[i]).remove('&'), QString(w.dlg->actions()[i]->text()).remove('&'));
        const int amp = shown[i].indexOf('&');
        // A text without an ampersand gives -1 and stops here, before the letter after it is
        // looked up.
        ASSERT_GE(amp, 0);
        // Mnemonics ignore case, so the letters are lowered first: "&S" and "&s" would clash.
        EXPECT_TRUE(mnemonics.insert(shown[i].at(amp + 1).toLower()).second) << "used twice";
    }
    // The mnemonics belong to the menu's own copies of the texts. Code that finds an action by its
    // plain text depends on this.
    EXPECT_EQ(w.dlg->actions()[1]->text(), "Save Configuration...") << "the action itself keeps its text";
}

}  // namespace
