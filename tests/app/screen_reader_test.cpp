// What a screen reader on Linux hears of the main window, read through the
// accessibility interface as the AT-SPI bridge hands it over: a drop-down
// list's caption (the names of its labels, or its own name where it has no
// label) and its current item (as value and as text, where Orca takes it
// from), page by page; and no two controls of one role sharing a name in
// one view.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/charts_window.h"
#include "app/utility_dlg.h"
#include "controls/tab_host.h"
#include "core/state.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"

namespace {

using qvio32::sim::Arrangement;

struct Heard {
    std::string caption;    // what is said before the role
    bool labelled = false;  // the caption came from a label relation
    std::string value, text;
};

// As Orca speaks a list: the labels it is labelled by, else its name; then
// its text (the value interface is what other readers use).
Heard Hear(QWidget* w) {
    Heard h;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface) return h;
    QStringList labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label)) labels << label->text(QAccessible::Name);
    h.labelled = !labels.isEmpty();
    h.caption = (h.labelled ? labels.join(' ') : iface->text(QAccessible::Name)).toStdString();
    h.value = iface->text(QAccessible::Value).toStdString();
    if (QAccessibleTextInterface* text = iface->textInterface())
        h.text = text->text(0, text->characterCount()).toStdString();
    return h;
}

struct Window {
    explicit Window(Arrangement arrangement) : board(arrangement, Quiet()) {
        dlg.OnInitDialog();
        dlg.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    static qvio32::sim::SimConditions Quiet() {
        qvio32::sim::SimConditions quiet;
        quiet.Quiet = true;
        return quiet;
    }
    // Shows the page and returns the lists a user can reach on screen now.
    std::vector<QComboBox*> ShowPage(int tab) {
        dlg.TabHost()->SetCurrentIndex(tab);
        QCoreApplication::processEvents();
        std::vector<QComboBox*> lists;
        for (QComboBox* list : dlg.findChildren<QComboBox*>())
            if (list->isVisibleTo(&dlg)) lists.push_back(list);
        return lists;
    }

    kelvaro::ProgramState state;
    qvio32::sim::SimBoard board;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::testing::FakeTimer timer;
    kelvaro::Link link{board, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    CUtilityDlg dlg{services, true, timer};
};

// The main window's own lists, heard on every page, each labelled by its caption.
const std::map<std::string, bool> kPanelLists = {{"Device", true}, {"Address", true}, {"MAX #", true}, {"Rate", true}};

struct PageCase {
    const char* name;
    int tab;
    // Caption of each list on the page, and whether a label beside it says it.
    std::map<std::string, bool> lists;
};

const PageCase kPages[] = {
    {"Configure",
     0,
     {{"Discharge Over Current Threshold", false},
      {"Discharge Over Current Time_out", false},
      {"Discharge Short Circuit Threshold", false},
      {"Discharge Short Circuit Time_out", false},
      {"Charge Over Current Threshold", false},
      {"Charge Over Current Time_out", false}}},
    {"Pack", 1, {{"CellPartition", true}}},
    {"Monitor", 2, {{"Monitor", true}, {"Over Voltage Detect", false}, {"Under Voltage Detect", false}}},
    {"Calibration", 3, {{"Update item", false}}},
};

class HeardLists : public ::testing::TestWithParam<PageCase> {};

// Every list on the page says what it is and what it is set to; choosing
// another item changes what is heard as its value and text, not its caption.
TEST_P(HeardLists, EachListSaysItsCaptionAndItsCurrentItem) {
    Window w(Arrangement::RelaySingle);
    std::map<std::string, bool> expected = GetParam().lists;
    expected.insert(kPanelLists.begin(), kPanelLists.end());

    std::map<std::string, bool> heard;
    for (QComboBox* list : w.ShowPage(GetParam().tab)) {
        const Heard before = Hear(list);
        heard[before.caption] = before.labelled;
        SCOPED_TRACE(before.caption);
        if (list->currentIndex() < 0) list->setCurrentIndex(0);
        const Heard now = Hear(list);
        EXPECT_FALSE(now.value.empty());
        EXPECT_EQ(now.value, list->currentText().toStdString());
        EXPECT_EQ(now.text, list->currentText().toStdString()) << "Orca reads a closed list's value from its text";
        EXPECT_NE(now.caption, now.value);

        const int other = list->currentIndex() + 1 < list->count() ? list->currentIndex() + 1 : 0;
        list->setCurrentIndex(other);
        const Heard after = Hear(list);
        EXPECT_EQ(after.caption, now.caption);
        EXPECT_EQ(after.value, list->itemText(other).toStdString());
        EXPECT_EQ(after.text, list->itemText(other).toStdString());
    }
    EXPECT_EQ(heard, expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, HeardLists, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The Charts window's one list has its label beside it.
TEST(HeardLists, TheChartsWindowsListSaysItsLabelAndItsWindow) {
    kelvaro::recording::ChartModel model;
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    const Heard h = Hear(charts.WindowList());
    EXPECT_EQ(h.caption, "Time window");
    EXPECT_TRUE(h.labelled);
    EXPECT_EQ(h.value, charts.WindowList()->currentText().toStdString());
    EXPECT_EQ(h.text, h.value);
}

// Each of the main window's lists is labelled by the caption beside it, and
// that caption names it as its buddy.
TEST(HeardLists, TheMainWindowsListsAreLabelledByTheirCaptions) {
    using kelvaro::layout::Id;
    Window w(Arrangement::RelaySingle);
    const std::pair<Id, Id> lists[] = {{Id::DeviceList, Id::DeviceLabel},
                                       {Id::AddressList, Id::AddressLabel},
                                       {Id::MaxList, Id::MaxLabel},
                                       {Id::RateList, Id::RateLabel}};
    for (const auto& [list, label] : lists) {
        QWidget* caption = w.dlg.Control(label);
        SCOPED_TRACE(caption->accessibleName().toStdString());
        EXPECT_EQ(static_cast<QLabel*>(caption)->buddy(), w.dlg.Control(list));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.dlg.Control(list));
        ASSERT_NE(iface, nullptr);
        std::vector<QObject*> labels;
        for (const auto& [by, relation] : iface->relations(QAccessible::Label)) labels.push_back(by->object());
        EXPECT_EQ(labels, std::vector<QObject*>{caption});
    }
}

// A list with no item chosen yet (the Configure page before its first
// read) says its caption and an empty value, never its caption twice.
TEST(HeardLists, AListWithNothingChosenHasNoValue) {
    QComboBox list;
    list.addItems({"0.10V", "0.12V"});
    list.setCurrentIndex(-1);
    list.setAccessibleName("Discharge Over Current Threshold");
    const Heard h = Hear(&list);
    EXPECT_EQ(h.caption, "Discharge Over Current Threshold");
    EXPECT_TRUE(h.value.empty());
    EXPECT_TRUE(h.text.empty());
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&list)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 0);
    list.setCurrentIndex(1);
    EXPECT_EQ(text->text(2, 100), "12V") << "offsets past the end are clipped";
    EXPECT_EQ(text->characterCount(), 5);
}

// The accessible tree as a screen reader walks it: objects on screen only.
void Walk(QAccessibleInterface* iface, std::map<std::pair<int, std::string>, int>& seen, int depth = 0) {
    if (!iface || depth > 64 || iface->state().invisible) return;
    const QString name = iface->text(QAccessible::Name);
    if (!name.isEmpty()) ++seen[{static_cast<int>(iface->role()), name.toLower().toStdString()}];
    // A list's popup and an editable list's text field belong to the list.
    if (iface->role() == QAccessible::ComboBox) return;
    for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), seen, depth + 1);
}

// Roles a user operates; static text (a unit "V" beside each field) may repeat.
bool Control(int role) {
    static const std::set<int> roles = {QAccessible::PushButton, QAccessible::CheckBox,     QAccessible::RadioButton,
                                        QAccessible::ComboBox,   QAccessible::EditableText, QAccessible::SpinBox,
                                        QAccessible::Slider,     QAccessible::PageTab,      QAccessible::PageTabList,
                                        QAccessible::MenuItem,   QAccessible::ButtonMenu};
    return roles.count(role) > 0;
}

// The controls a walk from `root` reaches, and one line for each (role, name)
// pair carried more than once. Case does not tell names apart.
size_t CountControls(QAccessibleInterface* root, std::vector<std::string>& shared) {
    std::map<std::pair<int, std::string>, int> seen;
    Walk(root, seen);
    size_t controls = 0;
    for (const auto& [key, count] : seen) {
        if (!Control(key.first)) continue;
        ++controls;
        if (count > 1) {
            std::ostringstream line;
            line << count << " controls of role 0x" << std::hex << key.first << " named \"" << key.second << "\"";
            shared.push_back(line.str());
        }
    }
    return controls;
}

struct ViewCase {
    const char* name;
    Arrangement arrangement;
};

class OneNamePerRole : public ::testing::TestWithParam<ViewCase> {};

// Each page shown in the window is one view: its controls and the window's
// panels around it. A role and a name together tell a control apart.
TEST_P(OneNamePerRole, NoTwoControlsOfOneRoleShareANameInAView) {
    Window w(GetParam().arrangement);
    for (int tab = 0; tab < w.dlg.TabHost()->Count(); ++tab) {
        w.ShowPage(tab);
        std::vector<std::string> shared;
        EXPECT_GT(CountControls(QAccessible::queryAccessibleInterface(&w.dlg), shared), 30u)
            << "tab " << tab << ": the walk reached the page and the panels";
        for (const std::string& line : shared) ADD_FAILURE() << "tab " << tab << ": " << line;
    }
}

TEST(OneNamePerRole, NoTwoControlsOfOneRoleShareANameInTheChartsWindow) {
    kelvaro::recording::ChartModel model;
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    std::vector<std::string> shared;
    EXPECT_GE(CountControls(QAccessible::queryAccessibleInterface(&charts), shared), 3u)
        << "the list, the box and the button";
    for (const std::string& line : shared) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Arrangements, OneNamePerRole,
                         ::testing::Values(ViewCase{"relay_single", Arrangement::RelaySingle},
                                           ViewCase{"direct_two", Arrangement::DirectTwo}),
                         [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

}  // namespace
