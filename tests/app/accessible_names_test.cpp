// Every control a user can operate in the main window carries a name a screen
// reader can speak, and no two carry the same one. Names are read through the
// accessibility interface, as a screen reader gets them. The walk selects
// every tab (and every tab of a page's own tab host) before looking, so pages
// whose controls appear only when shown are walked too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/utility_dlg.h"
#include "controls/tab_host.h"
#include "core/state.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"

namespace {

using qvio32::sim::Arrangement;

// What a user can act on. The line edit inside an editable drop-down list is
// part of the list, which carries the name.
bool Operable(const QWidget* w) {
    if (qobject_cast<const QLineEdit*>(w))
        return !qobject_cast<const QComboBox*>(w->parentWidget()) &&
               !qobject_cast<const QAbstractSpinBox*>(w->parentWidget());
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractSlider*>(w);
}

// The name a screen reader receives: the accessibility interface's, which is
// not always the widget's accessibleName (a drop-down list on Linux gives
// its current item unless told otherwise).
std::string SpokenName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name).toStdString() : std::string();
}

// A tab strip is spoken as its tabs ("Pack, page tab, 2 of 4"): each needs a
// name of its own within the strip. The role tells them from the window's
// controls, so a tab may share its title with one (the Monitor page's list).
std::vector<std::string> TabNames(QTabBar* bar) {
    std::vector<std::string> names;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    for (int i = 0; iface && i < iface->childCount(); ++i)
        if (QAccessibleInterface* tab = iface->child(i); tab && tab->role() == QAccessible::PageTab)
            names.push_back(tab->text(QAccessible::Name).toStdString());
    return names;
}

std::string Describe(const QWidget* w) {
    std::string d = w->metaObject()->className();
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!p->accessibleName().isEmpty()) return d + " in " + p->accessibleName().toStdString();
    return d;
}

class Walk {
public:
    explicit Walk(QWidget& window) : window_(window) {}

    // Looks at what is on screen, then at every tab of every tab host in
    // view, one tab at a time.
    void Visit(QWidget& root) {
        Collect(root);
        VisitHosts(root);
    }

    // Unnamed controls, names carried twice and names the screen reader does
    // not get, one line each. Case does not tell names apart: "READ" and
    // "Read" sound the same.
    std::vector<std::string> Faults() const {
        std::vector<std::string> faults;
        std::map<std::string, int> count;
        for (const auto& [w, name] : names_) {
            if (name.empty())
                faults.push_back("no name: " + Describe(w));
            else
                ++count[QString::fromStdString(name).toLower().toStdString()];
            // What the view set is what is heard (not, say, a list's current item).
            if (name != w->accessibleName().toStdString())
                faults.push_back("speaks \"" + name + "\" for \"" + w->accessibleName().toStdString() +
                                 "\": " + Describe(w));
        }
        for (const auto& [name, n] : count)
            if (n > 1) faults.push_back("named " + std::to_string(n) + " times: \"" + name + "\"");
        for (const auto& [bar, tabs] : tabs_) {
            const std::set<std::string> distinct(tabs.begin(), tabs.end());
            if (tabs.empty() || distinct.size() != tabs.size() || distinct.count(""))
                faults.push_back("tabs without names of their own: " + Describe(bar));
        }
        return faults;
    }
    std::set<std::string> Tabs() const {
        std::set<std::string> all;
        for (const auto& entry : tabs_) all.insert(entry.second.begin(), entry.second.end());
        return all;
    }
    size_t Controls() const { return names_.size(); }
    std::set<std::string> Names() const {
        std::set<std::string> all;
        for (const auto& entry : names_) all.insert(entry.second);
        return all;
    }

private:
    void Collect(QWidget& root) {
        QCoreApplication::processEvents();
        for (QWidget* w : root.findChildren<QWidget*>())
            if (w->isVisibleTo(&window_) && Operable(w)) names_[w] = SpokenName(w);
        for (QTabBar* bar : root.findChildren<QTabBar*>())
            if (bar->isVisibleTo(&window_)) tabs_[bar] = TabNames(bar);
    }
    void VisitHosts(QWidget& w) {
        for (QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisibleTo(&window_)) continue;
            if (auto* host = qobject_cast<kelvaro::CTabHost*>(child))
                VisitTabs(*host);
            else
                VisitHosts(*child);
        }
    }
    void VisitTabs(kelvaro::CTabHost& host) {
        const int first = host.CurrentIndex();
        for (int i = 0; i < host.Count(); ++i) {
            host.SetCurrentIndex(i);
            Collect(host);
            if (QWidget* page = host.Page(i)) VisitHosts(*page);
        }
        host.SetCurrentIndex(first);
    }

    QWidget& window_;
    std::map<const QWidget*, std::string> names_;
    std::map<const QWidget*, std::vector<std::string>> tabs_;
};

struct NamesCase {
    const char* name;
    Arrangement arrangement;
};

class AccessibleNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(AccessibleNames, EveryOperableControlHasAUniqueName) {
    qvio32::sim::SimConditions quiet;
    quiet.Quiet = true;
    kelvaro::ProgramState state;
    qvio32::sim::SimBoard board(GetParam().arrangement, quiet);
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::testing::FakeTimer timer;
    kelvaro::Link link{board, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    CUtilityDlg dlg(services, true, timer);
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    Walk walk(dlg);
    walk.Visit(dlg);
    for (const std::string& fault : walk.Faults()) ADD_FAILURE() << fault;

    // The walk reached the panels and each of the four pages, and a page's
    // own tabs: one control of each.
    const std::set<std::string> names = walk.Names();
    for (const char* expected :
         {"Register Access Read", "Cell Balance Refresh", "Rate", "Discharge/Charge Set Write",
          "Discharge Over Current Threshold", "Feature Set Write", "CellPartition", "Monitor Refresh", "Update item"})
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_GT(walk.Controls(), 100u);
    EXPECT_EQ(walk.Tabs(), (std::set<std::string>{"Configure", "Pack", "Monitor", "Calibration", "QV7731"}));
}

INSTANTIATE_TEST_SUITE_P(Arrangements, AccessibleNames,
                         ::testing::Values(NamesCase{"relay_single", Arrangement::RelaySingle},
                                           NamesCase{"relay_two", Arrangement::RelayTwo},
                                           NamesCase{"direct_single", Arrangement::DirectSingle},
                                           NamesCase{"direct_two", Arrangement::DirectTwo}),
                         [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

}  // namespace
