/*
 * Runs the program's main window against a recording fake of the board's bus and checks the
 * widgets, the bus traffic and the message boxes that result. Most tests build a Window, which
 * wires state, link, prompts and sleeper into the dialog, and then call Start. Start-up is when
 * the chip is detected, so the fake's answers have to be scripted before it. Board work does not
 * finish within the click that asks for it, so tests that click a board control call WaitForBoard
 * before they read the trace. The register access tests are table driven, one click per row, and
 * the last test puts a translator under the whole application while its window lives.
 */
#include "app/utility_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/qt_prompts.h"
#include "controls/color_button.h"
#include "controls/dialog_units.h"
#include "controls/led_button.h"
#include "controls/tab_host.h"
#include "core/version.h"
#include "pages/configure/configure_tab.h"
#include "panels/panel_messages.h"
#include "tests/support/board_fixture.h"
#include "tests/support/fake_prompts.h"

using kelvaro::layout::Id;
using kelvaro::testing::FakeBoard;
using qvio32::Reply;
using Lines = std::vector<std::string>;

namespace {

// A main window over a recording fake, with scripted prompts that note what
// the window looked like while each box was open.
struct Window {
    // A snapshot taken as a prompt opens. A page count of -1 means the dialog pointer was not set
    // yet, which differs from 0, a dialog whose tab host is still empty.
    struct Moment {
        bool windowVisible;
        int pages;
    };
    explicit Window(bool adapter = true, bool simulated = false) {
        io.SetOpenResult(adapter ? 1 : 0);
        // The hook captures this, so a Window has to stay where it was built. The null checks
        // cover a prompt raised while make_unique is still running, before dlg is assigned.
        prompts.whileOpen = [this](const kelvaro::testing::Shown&) {
            moments.push_back({dlg && dlg->isVisible(), dlg ? dlg->TabHost()->Count() : -1});
        };
        dlg = std::make_unique<CUtilityDlg>(services, simulated);
    }
    // OnInitDialog runs before show, so a box raised during start-up records an invisible window.
    // The wait is needed because tests go on to check visibility, focus and clicks, which depend
    // on the window really being on screen.
    void Start() {
        dlg->OnInitDialog();
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    // The declaration order matters: link refers to io, the link state and prompts, and services
    // refers to all of them. Members are destroyed in reverse, so dlg, declared last, goes first
    // while everything it uses still exists.
    kelvaro::ProgramState state;
    qvio32::RecordingFake io;
    kelvaro::testing::FakePrompts prompts;
    std::vector<Moment> moments;  // one per entry of prompts.shown
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::Link link{io, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    std::unique_ptr<CUtilityDlg> dlg;
};

TEST(UtilityDlg, ConstructionResetsThePartitionsAndTheCompanionFlag) {
    // Built by hand instead of through Window, because the state has to hold leftover values
    // before the dialog's constructor runs. 5, 2 and 1 all differ from the expected results, so a
    // reset that did not happen would show.
    kelvaro::ProgramState state;
    state.MainCellPartition = 5;
    state.CompanionCellPartition = 2;
    state.LinkState.CompanionPresent = 1;
    qvio32::RecordingFake io;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::Link link{io, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    CUtilityDlg dlg(services, false);
    EXPECT_EQ(state.MainCellPartition, -1);
    EXPECT_EQ(state.CompanionCellPartition, -1);
    EXPECT_EQ(state.LinkState.CompanionPresent, 0);
    EXPECT_TRUE(io.Calls().empty());  // no bus access before start-up
}

TEST(UtilityDlg, MissingAdapterIsReportedBeforeThePagesAndTheWindow) {
    Window w(false);
    w.Start();
    // Guards the front() calls below, which are undefined on an empty vector. The hook adds one
    // moment per prompt, so moments.front() belongs to the same box as shown.front().
    ASSERT_FALSE(w.prompts.shown.empty());
    const auto& first = w.prompts.shown.front();
    EXPECT_EQ(first.kind, kelvaro::testing::Shown::Message);
    EXPECT_EQ(first.text, kelvaro::kAdapterMissingText);
    EXPECT_EQ(first.caption, kelvaro::kAdapterMissingCaption);
    EXPECT_EQ(first.owner, nullptr);
    EXPECT_FALSE(w.moments.front().windowVisible);
    // Zero rather than -1: the dialog object already exists when the box opens, but no page has
    // been added to it.
    EXPECT_EQ(w.moments.front().pages, 0);
    // The window still opens, pages and all, with the chip controls off.
    EXPECT_EQ(w.dlg->TabHost()->Count(), 4);
    EXPECT_FALSE(w.dlg->Button(Id::ReadButton)->isEnabled());
    EXPECT_FALSE(w.dlg->Button(Id::WriteButton)->isEnabled());
}

TEST(UtilityDlg, StartsOnTheConfigurePageWithTheTabsInOrder) {
    Window w;
    w.Start();
    kelvaro::CTabHost* tabs = w.dlg->TabHost();
    ASSERT_EQ(tabs->Count(), 4);
    const char* titles[] = {"Configure", "Pack", "Monitor", "Calibration"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tabs->Title(i), titles[i]);
        EXPECT_EQ(tabs->Page(i)->windowTitle(), titles[i]);
        // Only the page at index 0 may be visible; the index comparison gives true for it and
        // false for the other three.
        EXPECT_EQ(tabs->Page(i)->isVisible(), i == 0) << titles[i];
    }
    EXPECT_EQ(tabs->CurrentIndex(), 0);
    EXPECT_EQ(tabs->Page(0), static_cast<QWidget*>(w.dlg->ConfigurePage()));
    EXPECT_EQ(tabs->ImageList().size(), 2u);
    // Detection was the first traffic on the bus.
    ASSERT_GE(w.io.Trace().size(), 2u);
    EXPECT_EQ(w.io.Trace()[0], "OpenIODriver");
}

TEST(UtilityDlg, FixedSizeTitleAndLayoutPositions) {
    // Start is not called here, so size, title, window flags and control positions must all be
    // right as soon as the constructor returns.
    Window w(true, true);
    // Expected pixels are worked out from the dialog units in force at run time, so the checks do
    // not depend on one particular font size.
    const kelvaro::DialogBaseUnits u = kelvaro::DialogUnits();
    // The layout's 478 x 370 dialog units, and the status line below them at full width.
    const QStatusBar* line = w.dlg->StatusLine();
    ASSERT_NE(line, nullptr);
    // The line's height is not fixed by the layout, so its own value is used here and the next
    // check only asks that it is positive.
    EXPECT_EQ(line->geometry(), QRect(0, kelvaro::DluToPixelsY(370, u), kelvaro::DluToPixelsX(478, u), line->height()));
    EXPECT_GT(line->height(), 0);
    EXPECT_EQ(line->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(w.dlg->size(), QSize(kelvaro::DluToPixelsX(478, u), kelvaro::DluToPixelsY(370, u) + line->height()));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w.dlg->minimumSize(), w.dlg->maximumSize());
    EXPECT_TRUE(w.dlg->windowTitle().startsWith("QV7731 Battery Pack Application Utility 2.10"));
    EXPECT_TRUE(w.dlg->windowTitle().contains("simulated"));
    EXPECT_FALSE(w.dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.dlg->windowFlags() & Qt::WindowMaximizeButtonHint);

    Window hardware;
    EXPECT_FALSE(hardware.dlg->windowTitle().contains("simulated"));

    struct Area {
        Id id;
        int x, y, width, height;
        const char* caption;
    } areas[] = {
        {Id::Picture, 7, 7, 163, 37, ""},
        {Id::FirmwareLine, 199, 5, 93, 11, ""},
        {Id::Dfet, 192, 16, 50, 19, "DFET"},
        {Id::Cfet, 248, 16, 50, 19, "CFET"},
        {Id::Discharging, 192, 35, 50, 15, "Discharging"},
        {Id::Charging, 248, 35, 50, 15, "Charging"},
        {Id::Tabs, 0, 49, 296, 314, ""},
        {Id::RegisterAccessGroup, 305, 13, 97, 76, "Register Access"},
        {Id::SleepButton, 305, 91, 98, 11, "Sleep"},
        {Id::StatusGroup, 305, 106, 97, 195, "QV7731 Status"},
        {Id::LampFrame, 312, 114, 18, 137, ""},
        {Id::CellBalanceGroup, 405, 106, 60, 144, "Cell Balance"},
        {Id::AutoPollingGroup, 305, 304, 97, 28, "Auto Polling"},
        {Id::PollingGroup, 306, 333, 97, 27, "Polling (Screen Refresh)"},
        {Id::WriteToFlash, 407, 337, 64, 23, "WRITE TO FLASH"},
    };
    for (const Area& a : areas) {
        // Adds the control's number to any failure inside the loop, since the geometry alone would
        // not tell which row was wrong.
        SCOPED_TRACE(static_cast<int>(a.id));
        EXPECT_EQ(w.dlg->Control(a.id)->geometry(), kelvaro::DluRect(a.x, a.y, a.width, a.height, u));
        EXPECT_EQ(std::string(kelvaro::layout::Find(a.id).caption), a.caption);
    }
    // User flags between 254 and 288, top to bottom 3..0.
    EXPECT_EQ(w.dlg->Control(Id::UserFlag3)->y(), kelvaro::DluToPixelsY(254, u));
    EXPECT_EQ(w.dlg->Control(Id::UserFlag0)->y(), kelvaro::DluToPixelsY(288, u));
    EXPECT_EQ(w.dlg->Control(Id::UserFlag3)->x(), kelvaro::DluToPixelsX(411, u));
}

// The window's focus chain from its first control, as Tab walks it.
std::vector<QWidget*> FocusChain(QWidget& window) {
    // Qt's focus chain is a ring, so the walk ends when it comes back to the window itself, which
    // is left out. Widgets that take no focus are in the chain too, and callers have to filter
    // them if they want real Tab stops.
    std::vector<QWidget*> chain;
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) chain.push_back(w);
    return chain;
}

TEST(UtilityDlg, AWindowThatDoesNotFitScrollsItsLayoutAndKeepsEverythingElse) {
    Window w;
    w.Start();
    // The offscreen screen is smaller than the window, yet nothing is cut there.
    EXPECT_EQ(w.dlg->Scroller(), nullptr);
    const QSize own = w.dlg->size();
    // Room equal to the window's size or larger must change nothing. The exact fit is the boundary
    // case: a comparison that is off by one would create the scroll area here.
    w.dlg->FitInto(own);
    w.dlg->FitInto(own + QSize(500, 500));
    EXPECT_EQ(w.dlg->Scroller(), nullptr);
    EXPECT_EQ(w.dlg->size(), own);

    // Positions are taken relative to the window before any scrolling exists. The layout starts at
    // the window's top left corner, so the same rectangles must turn up later relative to the
    // scrolled widget.
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (int i = 0; i < static_cast<int>(Id::Count); ++i) {
        QWidget* c = w.dlg->Control(static_cast<Id>(i));
        // mapTo is used because pos() is relative to a control's direct parent, and controls can
        // sit inside other widgets.
        placed.emplace_back(c, QRect(c->mapTo(w.dlg.get(), QPoint(0, 0)), c->size()));
    }
    std::vector<bool> shown;
    // Visibility is recorded separately because Qt hides a widget when it is given a new parent,
    // so a move into the scroll area could lose it.
    for (const auto& p : placed) shown.push_back(p.first->isVisible());
    const std::vector<QWidget*> chain = FocusChain(*w.dlg);

    // 200 % on a 1080-line screen leaves 960 x 540 less the frame.
    w.dlg->FitInto(QSize(960, 500));
    QScrollArea* scroller = w.dlg->Scroller();
    ASSERT_NE(scroller, nullptr);
    const int bar = w.dlg->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller);
    // Wide enough: the width grows by the vertical scroll bar; the height is the room's.
    EXPECT_EQ(w.dlg->size(), QSize(own.width() + bar, 500));
    // One bar extent is added on each side, so at its largest the window has room for the whole
    // layout even with both scroll bars showing.
    EXPECT_EQ(w.dlg->maximumSize(), own + QSize(bar, bar));
    EXPECT_LT(w.dlg->minimumSize().height(), 500);
    QStatusBar* line = w.dlg->StatusLine();
    // The status line stays outside the scroll area, at the bottom of the reduced window and as
    // wide as the grown one. With a room height of 500 it starts at 500 minus its own height,
    // which is where the scroll area ends.
    EXPECT_EQ(line->geometry(), QRect(0, 500 - line->height(), own.width() + bar, line->height()));
    EXPECT_EQ(scroller->geometry(), QRect(0, 0, own.width() + bar, 500 - line->height()));
    EXPECT_EQ(scroller->widget()->size(), QSize(own.width(), own.height() - line->height()));
    // Every control where it was in the layout, shown or hidden as before,
    // in the same Tab order, and the scroll area no Tab stop of its own.
    for (size_t i = 0; i < placed.size(); ++i) {
        QWidget* c = placed[i].first;
        EXPECT_TRUE(scroller->widget()->isAncestorOf(c)) << i;
        EXPECT_EQ(QRect(c->mapTo(scroller->widget(), QPoint(0, 0)), c->size()), placed[i].second) << i;
        EXPECT_EQ(c->isVisible(), shown[i]) << i;
    }
    std::vector<QWidget*> after = FocusChain(*w.dlg);
    // Drops only widgets that are new, belong to the scroll area and take no focus. A new widget
    // that could take the focus would stay in the list and make the comparison below fail.
    std::erase_if(after, [&](QWidget* x) {
        return std::find(chain.begin(), chain.end(), x) == chain.end() &&
               (x == scroller || scroller->isAncestorOf(x)) && x->focusPolicy() == Qt::NoFocus;
    });
    EXPECT_EQ(after, chain);
    EXPECT_EQ(scroller->focusPolicy(), Qt::NoFocus);

    // A control below the view comes into view when it takes the focus.
    w.dlg->activateWindow();
    // Focus is only delivered in an active window, so without this wait the setFocus below might
    // not scroll anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.dlg.get()));
    // The view must start at the top; otherwise the non-zero value checked at the end would not
    // prove that the focus change moved it.
    EXPECT_EQ(scroller->verticalScrollBar()->value(), 0);
    QWidget* flash = w.dlg->Control(Id::WriteToFlash);
    flash->setFocus(Qt::TabFocusReason);
    // In viewport coordinates a rectangle inside the viewport's own is completely visible, so a
    // partly shown button does not pass.
    const QRect seen(flash->mapTo(scroller->viewport(), QPoint(0, 0)), flash->size());
    EXPECT_TRUE(scroller->viewport()->rect().contains(seen)) << seen.y();
    EXPECT_GT(scroller->verticalScrollBar()->value(), 0);

    // Too narrow as well: both sides are cut to the room; a larger screen
    // gives the window its own size back, with nothing left to scroll.
    w.dlg->FitInto(QSize(600, 400));
    EXPECT_EQ(w.dlg->size(), QSize(600, 400));
    w.dlg->FitInto(QSize(1920, 1040));
    EXPECT_EQ(w.dlg->size(), own);
    // The scroll area is kept once it has been made, even when the window has its full size again.
    // A range ending at 0 shows that it no longer has anything to scroll.
    EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroller->horizontalScrollBar()->maximum(), 0);
}

TEST(UtilityDlg, TheWindowsControlsAreThereAndTheTemplateOnesHidden) {
    Window w;
    w.Start();
    const char* lamps[] = {"WKUP Pin Active", "Ext OverTemperature",    "Int OverTemperature", "Load Fail",
                           "Short Circuit",   "Discharge Over Current", "Charge Over Current"};
    // Runs parallel to the names above: entry i of one array belongs to entry i of the other, so
    // both have to be changed together.
    const Id lampIds[] = {Id::LampWakeUp,           Id::LampExtOverTemp,  Id::LampIntOverTemp,
                          Id::LampLoadFail,         Id::LampShortCircuit, Id::LampDischargeOverCurrent,
                          Id::LampChargeOverCurrent};
    // Starts below any valid position, so a first lamp at y 0 would still pass the strict
    // comparison.
    int previousY = -1;
    for (int i = 0; i < 7; ++i) {
        kelvaro::CLedButton* lamp = w.dlg->Lamp(lampIds[i]);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->accessibleName(), lamps[i]);
        EXPECT_EQ(lamp->State(), kelvaro::LedGrey);
        EXPECT_EQ(lamp->accessibleDescription(), "grey");
        EXPECT_TRUE(lamp->text().isEmpty());
        EXPECT_GT(lamp->y(), previousY);  // top to bottom
        previousY = lamp->y();
    }
    for (Id id : {Id::Dfet, Id::Cfet, Id::Discharging, Id::Charging}) EXPECT_NE(w.dlg->ColorButton(id), nullptr);
    for (Id id : {Id::CompanionGroup, Id::CompanionCb1, Id::MainCb7, Id::CompanionLampWakeUp, Id::ChargerConnect,
                  Id::EnableCbGroup, Id::EnableCbCharge, Id::HiddenQv7731Label, Id::EmptyGroup})
        EXPECT_TRUE(w.dlg->Control(id)->isHidden()) << static_cast<int>(id);
    EXPECT_EQ(w.dlg->ComboBox(Id::RateList)->count(), 4);
    EXPECT_EQ(w.dlg->ComboBox(Id::MaxList)->count(), 6);
    EXPECT_TRUE(w.dlg->ComboBox(Id::MaxList)->isEditable());
    EXPECT_FALSE(w.dlg->ComboBox(Id::AddressList)->isEditable());
    EXPECT_TRUE(w.dlg->LineEdit(Id::FirmwareLine)->isReadOnly());
    EXPECT_EQ(w.dlg->CheckBox(Id::MainCb6)->accessibleName(), "QV7731 CB6");
}

TEST(UtilityDlg, TabOrderFollowsTheLayoutWithThePagesInsideTheTabHost) {
    Window w;
    w.Start();
    // The numeric values of Id double as layout positions here, so the test depends on the enum
    // being declared in Tab order.
    std::vector<int> order;  // layout positions of the window's own controls, in focus-chain order
    int pageWidgets = 0, pagesAtTheirPlace = 0, focusable = 0;
    for (QWidget* x = w.dlg->nextInFocusChain(); x != w.dlg.get(); x = x->nextInFocusChain()) {
        if (x->focusPolicy() == Qt::NoFocus) continue;  // not a tab stop
        // The tab bar lives inside the tab host and is not a layout control itself, so it is
        // matched separately and stands for the Tabs position.
        bool own = x == w.dlg->TabHost()->Bar();        // the tab host's own tab stop
        if (own) order.push_back(static_cast<int>(Id::Tabs));
        for (const auto& c : kelvaro::layout::kMainWindow) {
            if (w.dlg->Control(c.id) == x) {
                order.push_back(static_cast<int>(c.id));
                own = true;
            }
            if (w.dlg->Control(c.id)->focusPolicy() != Qt::NoFocus && w.dlg->Control(c.id) == x) ++focusable;
        }
        if (!own && w.dlg->TabHost()->isAncestorOf(x)) {
            // order.back() is the last window control passed before this page widget. It must lie
            // from Tabs up to just before RegisterAccessGroup, which means the page widgets are
            // reached between those two.
            ++pageWidgets;
            // Every page widget comes after the tab host and before the register access panel.
            const bool afterTabs = !order.empty() && order.back() >= static_cast<int>(Id::Tabs);
            const bool beforePanels = order.empty() || order.back() < static_cast<int>(Id::RegisterAccessGroup);
            if (afterTabs && beforePanels) ++pagesAtTheirPlace;
        }
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // An empty list counts as sorted, so this floor makes sure the walk really met the window's
    // controls.
    EXPECT_GT(focusable, 40);
    EXPECT_EQ(pagesAtTheirPlace, pageWidgets);
}

TEST(UtilityDlg, EnterAndEscapeDoNothing) {
    Window w;
    w.Start();
    int reads = 0;
    // Counts clicks to catch Enter pressing a button, which a plain QDialog does through its
    // default button. Escape would normally reject the dialog, which the visibility checks catch.
    QObject::connect(w.dlg->Button(Id::ReadButton), &QPushButton::clicked, [&] { ++reads; });
    for (Id focus : {Id::Contents, Id::ReadButton, Id::AddressList}) {
        w.dlg->Control(focus)->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(w.dlg->Control(focus), key);
            EXPECT_TRUE(w.dlg->isVisible());
        }
    }
    QTest::keyClick(w.dlg.get(), Qt::Key_Escape);
    EXPECT_TRUE(w.dlg->isVisible());
    // Rejected is also 0 in Qt, so this check rules out an accepted dialog and leaves a rejected
    // one to the visibility checks.
    EXPECT_EQ(w.dlg->result(), 0);
    EXPECT_EQ(reads, 0);
}

TEST(UtilityDlg, AboutItemOpensTheAboutBoxAndOkClosesIt) {
    Window w;
    w.Start();
    // About leads the context menu; the recording items follow it, among the later features' items.
    QStringList items;
    for (QAction* a : w.dlg->actions()) items << a->text();
    ASSERT_FALSE(items.isEmpty());
    const qsizetype record = items.indexOf("Record Readings...");
    // indexOf gives -1 for a missing item, and 0 is the place of the About item, so only a value
    // above 0 is right.
    ASSERT_GT(record, 0);
    EXPECT_EQ(items.mid(record, 3), QStringList({"Record Readings...", "Stop Recording", "Charts..."}));
    QAction* about = w.dlg->actions().front();
    EXPECT_EQ(about->text(), "&About Kelvaro...");
    EXPECT_EQ(about->shortcut(), QKeySequence(Qt::Key_F1));

    QString title;
    QStringList lines, cutOff;
    QSize size;
    bool closed = false;
    // Queued before the action is triggered, because trigger does not return until the box is
    // closed. The timer fires in the box's own event loop, and what the checks need is copied into
    // locals there.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        size = box->size();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            lines << label->text();
            // A label whose preferred width exceeds its real width would show clipped text.
            if (label->sizeHint().width() > label->width()) cutOff << label->text();
        }
        QTest::mouseClick(box->OkButton(), Qt::LeftButton);
        closed = !box->isVisible();
    });
    about->trigger();
    // Stays false if the timer never found the box, so the checks that follow are not passed off
    // on an unopened one.
    EXPECT_TRUE(closed);
    EXPECT_EQ(title, "About Kelvaro");
    // The version --version prints, whole ("2.1" once stood for 2.10.0 here).
    EXPECT_EQ(lines, QStringList({QStringLiteral("QV7731 Kelvaro ") + QString::fromLatin1(kelvaro::kPackageVersion),
                                  "Licensed under the Apache License 2.0"}));
    EXPECT_TRUE(cutOff.isEmpty()) << cutOff.join(", ").toStdString();
    const kelvaro::DialogBaseUnits u = kelvaro::DialogUnits();
    EXPECT_EQ(size, QSize(kelvaro::DluToPixelsX(235, u), kelvaro::DluToPixelsY(55, u)));
}

// --- Register access panel ---

struct AccessCase {
    const char* name;
    bool relay;
    const char* address;
    const char* typed;  // nullptr: Read, otherwise typed into Contents and Write
    // Answers for the click's bus calls, handed out in order. The first value of each is the
    // call's result, 1 for success and 0 for failure, followed by the bytes read.
    std::vector<Reply> replies;
    Lines bus;
    const char* shown;  // Contents afterwards
    Lines messages;
};

// GoogleTest finds this overload by argument lookup and uses it to print a parameter. Without it a
// failing case would be shown as raw bytes.
void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterAccessPanel : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RegisterAccessPanel, ClicksReachTheChipAndTheContentsBox) {
    const AccessCase& c = GetParam();
    Window w;
    // Detection: the main chip answers as a single-chip pack (direct), or only the controller does (relay).
    if (c.relay) {
        // Direct reads fail while every other call succeeds, so detection finds no chip by itself
        // and settles on relay mode.
        w.io.SetResponder([](const qvio32::Call& call) {
            if (call.op == qvio32::Op::IORead) return Reply{0, {}};
            return Reply{1, {0x20}};
        });
    } else {
        w.io.SetResponder([](const qvio32::Call&) { return Reply{1, {0x20}}; });
    }
    w.Start();
    ASSERT_EQ(w.state.LinkState.RelayMode, c.relay ? 1 : 0);
    ASSERT_TRUE(w.state.LinkState.ChipPresent());
    // Removes the start-up traffic and prompts, so the comparisons below see only what the click
    // caused. The blanket responder goes too, leaving the row's own replies to decide the outcome.
    w.io.ClearCalls();
    w.prompts.Clear();
    w.io.SetResponder({});
    for (const Reply& r : c.replies) w.io.Push(r);

    QComboBox* address = w.dlg->ComboBox(Id::AddressList);
    address->setCurrentIndex(address->findText(c.address));
    QLineEdit* contents = w.dlg->LineEdit(Id::Contents);
    // A marker text: a failed read must leave it standing, while a successful one replaces it.
    contents->setText("before");
    if (c.typed) {
        contents->setText(c.typed);
        QTest::mouseClick(w.dlg->Button(Id::WriteButton), Qt::LeftButton);
    } else {
        QTest::mouseClick(w.dlg->Button(Id::ReadButton), Qt::LeftButton);
    }
    ASSERT_TRUE(w.dlg->WaitForBoard());
    EXPECT_EQ(w.io.Trace(), c.bus);
    EXPECT_EQ(contents->text().toStdString(), c.shown);
    EXPECT_EQ(w.prompts.Messages(), c.messages);
    for (const auto& s : w.prompts.shown) {
        EXPECT_EQ(s.owner, w.dlg->AsOwner());
        EXPECT_EQ(s.caption, "kelvaro");
    }
}

// Each row's name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores. Writing 1ff sends only its low byte, 0x1FF & 0xFF = 0xFF, while the box
// still shows 1ffH. A relay access takes two bus calls, hence two replies; its first byte is the
// register, with 0x80 added for a write, so 03H becomes 83 and a read of 04H stays 04.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterAccessPanel,
    ::testing::Values(
        AccessCase{"read_04H_shows_05H", false, "04H", nullptr, {{1, {0x05}}}, {"IORead 50 04 n=1"}, "05H", {}},
        AccessCase{"read_0AH", false, "0AH", nullptr, {{1, {0x3F}}}, {"IORead 50 0A n=1"}, "3fH", {}},
        AccessCase{"write_ff", false, "00H", "ff", {}, {"IOWrite 50 00 : FF"}, "ffH", {}},
        AccessCase{"write_0x1F", false, "02H", "0x1F", {}, {"IOWrite 50 02 : 1F"}, "1fH", {}},
        AccessCase{"write_1ff_sends_the_low_byte", false, "01H", "1ff", {}, {"IOWrite 50 01 : FF"}, "1ffH", {}},
        AccessCase{"write_what_a_read_showed", false, "07H", "3fH", {}, {"IOWrite 50 07 : 3F"}, "3fH", {}},
        AccessCase{"write_no_number_sends_nothing", false, "00H", "  zz", {}, {}, "  zz", {kelvaro::kNotHexText}},
        AccessCase{"write_empty_sends_nothing", false, "00H", "", {}, {}, "", {kelvaro::kNotHexText}},
        AccessCase{"write_bare_prefix_to_04H_sends_nothing", false, "04H", "0x", {}, {}, "0x", {kelvaro::kNotHexText}},
        AccessCase{"read_failure_keeps_the_text",
                   false,
                   "04H",
                   nullptr,
                   {{0, {}}},
                   {"IORead 50 04 n=1"},
                   "before",
                   {"Register value read failed!"}},
        AccessCase{"write_failure_keeps_the_text",
                   false,
                   "04H",
                   "12",
                   {{0, {}}},
                   {"IOWrite 50 04 : 12"},
                   "12",
                   {"Register value write failed!"}},
        AccessCase{"relay_write_0x12_to_03H",
                   true,
                   "03H",
                   "0x12",
                   {{1, {}}, {1, {0x00}}},
                   {"IOWrite_Noaddr AA : 83 01 12", "IORead_Noaddr AA n=1"},
                   "12H",
                   {}},
        AccessCase{"relay_read_04H",
                   true,
                   "04H",
                   nullptr,
                   {{1, {}}, {1, {0x05}}},
                   {"IOWrite_Noaddr AA : 04 01", "IORead_Noaddr AA n=1"},
                   "05H",
                   {}}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

TEST(RegisterAccessPanelStart, FirstItemsSelectedAndButtonsOnWithAChip) {
    Window w;
    w.io.SetResponder([](const qvio32::Call&) { return Reply{1, {0x20}}; });
    w.Start();
    EXPECT_EQ(w.dlg->ComboBox(Id::DeviceList)->currentText(), "7731");
    EXPECT_EQ(w.dlg->ComboBox(Id::AddressList)->currentText(), "00H");
    EXPECT_EQ(w.dlg->ComboBox(Id::AddressList)->count(), 11);
    EXPECT_TRUE(w.dlg->Button(Id::ReadButton)->isEnabled());
    EXPECT_TRUE(w.dlg->Button(Id::WriteButton)->isEnabled());
}

TEST(RegisterAccessPanelStart, NoChipDisablesBothButtons) {
    Window w;
    w.io.SetResponder([](const qvio32::Call&) { return Reply{0, {}}; });  // adapter, but nobody answers
    w.Start();
    // Separates this case from a missing adapter: the driver opened, and the buttons are off only
    // because no chip answered.
    EXPECT_TRUE(w.state.LinkState.AdapterOpen);
    EXPECT_FALSE(w.dlg->Button(Id::ReadButton)->isEnabled());
    EXPECT_FALSE(w.dlg->Button(Id::WriteButton)->isEnabled());
}

// The warm-up is the first window's: a later window, or a second call, starts
// nothing, and Qt's painting is held to the capped number of threads.
TEST(FirstFrameWarmUp, StartsOncePerProgramAndCapsThePaintThreads) {
    Window w;
    w.io.SetResponder([](const qvio32::Call&) { return Reply{1, {0x20}}; });
    w.Start();
    // A null result means the warm-up was already used, by this window or by an earlier one in the
    // same process, so the check holds in any test order.
    EXPECT_EQ(kelvaro::FirstFrameWarmUp::StartOnce(), nullptr);
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, kelvaro::FirstFrameWarmUp::kPaintThreads);
}

// Clicks made while the board is busy wait their turn and each toggles once
// when it runs: clicked on and off again, a balance box writes on, then off,
// as the window did when it froze instead.
TEST(UtilityDlg, TwoClicksWhileBusyWriteOnThenOff) {
    Window w;
    w.io.SetResponder([](const qvio32::Call& c) {
        // Register 00H answers 0x20 as in the other direct cases, and the rest read as zero, so
        // the balance bits start clear and the first toggle turns one on.
        return c.reg == 0x00 ? Reply{1, {0x20}} : Reply{1, {0x00}};  // direct, one chip, all else clear
    });
    w.Start();
    ASSERT_TRUE(w.dlg->WaitForBoard());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the board's worker until the promise is fulfilled, so both clicks queue up behind
    // it. A shared_future is used because it can be copied into the job, which a plain future
    // cannot.
    w.dlg->Board().Post([released] { released.wait(); });
    w.io.ClearCalls();
    QCheckBox* box = w.dlg->CheckBox(Id::MainCb1);
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(w.io.Calls().empty());  // both still waiting
    // Has to come before WaitForBoard, since the blocked job would otherwise keep the queue from
    // ever running dry.
    release.set_value();
    ASSERT_TRUE(w.dlg->WaitForBoard());
    std::vector<std::string> writes;
    for (const std::string& line : w.io.Trace())
        if (line.rfind("IOWrite 50 02", 0) == 0) writes.push_back(line);
    EXPECT_EQ(writes, (std::vector<std::string>{"IOWrite 50 02 : 02", "IOWrite 50 02 : 00"}));  // CB1 is bit 1
    EXPECT_FALSE(box->isChecked());
}

}  // namespace

// --- Translation ---

// Answers the (context, text) pairs the catalogue has for them with the text
// in angle brackets, as a loaded translation would; anything else stays as it is.
class BracketingTranslator : public QTranslator {
public:
    // Both context and text must match, so a text looked up under the wrong context stays without
    // brackets and fails the test. The null string returned otherwise makes Qt fall back to the
    // source text.
    QString translate(const char* context, const char* source, const char*, int) const override {
        static const std::pair<const char*, const char*> known[] = {
            {"CUtilityDlg", "Record Readings..."},     {"kelvaro::layout", "Sleep"},
            {"kelvaro::layout", " - simulated board"}, {"CConfigureTab", "Save Default"},
            {"kelvaro::CLedButton", "fault"},          {"kelvaro", "Register value read failed!"},
        };
        for (const auto& [c, s] : known)
            if (std::strcmp(context, c) == 0 && std::strcmp(source, s) == 0)
                return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
        return QString();
    }
    // QTranslator counts as empty until a catalogue is loaded, and installTranslator refuses an
    // empty one, so this override is what lets the hand-made translator be installed.
    bool isEmpty() const override { return false; }
};

TEST(UtilityDlg, TheWindowsTextsAskTheTranslationUnderTheCataloguesContexts) {
    BracketingTranslator translator;
    // Installed before the window exists, so that texts set during construction go through it too.
    // The inner block destroys the window before the translator is taken out again.
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    {
        Window w(true, true);
        w.Start();
        EXPECT_TRUE(w.dlg->windowTitle().endsWith("< - simulated board>")) << w.dlg->windowTitle().toStdString();
        EXPECT_EQ(w.dlg->Button(Id::SleepButton)->text(), "<Sleep>");
        QStringList items;
        for (const QAction* a : w.dlg->actions()) items << a->text();
        EXPECT_TRUE(items.contains("<Record Readings...>")) << items.join(", ").toStdString();
        EXPECT_EQ(w.dlg->ConfigurePage()->SaveButton()->text(), "<Save Default>");
        EXPECT_EQ(kelvaro::LampMeaning(kelvaro::LedRed), "<fault>");
        // A message of the standard C++ layers, translated where the Qt prompts show it.
        kelvaro::QtPrompts prompts("kelvaro");
        prompts.Notify(w.dlg->AsOwner(), kelvaro::panels::kRegisterReadFailedText);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.dlg->StatusLine()->currentMessage(), "<Register value read failed!>");
        // Texts it has nothing for are the program's own.
        EXPECT_EQ(w.dlg->Button(Id::ReadButton)->text(), "Read");
    }
    QCoreApplication::removeTranslator(&translator);
}
