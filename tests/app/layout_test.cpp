/*
 * Checks the main window's control table without opening a window: entries must sit where their
 * identifiers point, visible controls must fit in the window and in their group, and spoken names
 * must be distinct. The tests read only the constant table and its lookup functions, so they share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/main_window_layout.h"

using kelvaro::layout::Id;
using kelvaro::layout::kMainWindow;

namespace {

TEST(MainWindowLayout, EntriesSitAtTheirIdentifiers) {
    // One entry added, dropped or moved shifts its neighbours; the first index printed shows where
    // the order breaks.
    for (size_t i = 0; i < kMainWindow.size(); ++i) EXPECT_EQ(static_cast<size_t>(kMainWindow[i].id), i) << i;
}

TEST(MainWindowLayout, VisibleControlsLieInsideTheWindow) {
    for (const auto& c : kMainWindow) {
        if (c.hidden) continue;
        SCOPED_TRACE(kelvaro::layout::AccessibleName(c));
        EXPECT_GE(c.x, 0);
        EXPECT_GE(c.y, 0);
        EXPECT_LE(c.x + c.w, kelvaro::layout::kWindowWidth);
        EXPECT_LE(c.y + c.h, kelvaro::layout::kWindowHeight);
    }
}

TEST(MainWindowLayout, ControlsSitInsideTheirGroups) {
    for (const auto& c : kMainWindow) {
        if (c.group == Id::None || c.hidden) continue;
        const auto& g = kelvaro::layout::Find(c.group);
        SCOPED_TRACE(kelvaro::layout::AccessibleName(c));
        // Controls and groups are both measured from the window's corner, so their edges compare
        // directly. Touching the group's edge is allowed.
        EXPECT_GE(c.x, g.x);
        EXPECT_GE(c.y, g.y);
        EXPECT_LE(c.x + c.w, g.x + g.w);
        EXPECT_LE(c.y + c.h, g.y + g.h);
    }
}

TEST(MainWindowLayout, AccessibleNamesAreUniqueAndTakeTheGroupWhenACaptionRepeats) {
    std::set<std::string> names;
    for (const auto& c : kMainWindow) {
        // Labels name the fields beside them; frames are decoration.
        if (c.kind == kelvaro::layout::Kind::Label || c.kind == kelvaro::layout::Kind::Frame) continue;
        const std::string name = kelvaro::layout::AccessibleName(c);
        // A group box may go unnamed; the other kinds that get this far may not.
        if (c.kind == kelvaro::layout::Kind::GroupBox && name.empty()) continue;
        EXPECT_FALSE(name.empty()) << static_cast<int>(c.id);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(kelvaro::layout::AccessibleName(kelvaro::layout::Find(Id::MainCb6)), "QV7731 CB6");
    EXPECT_EQ(kelvaro::layout::AccessibleName(kelvaro::layout::Find(Id::CompanionCb6)), "QV5533 CB6");
    EXPECT_EQ(kelvaro::layout::AccessibleName(kelvaro::layout::Find(Id::Contents)), "Contents");
    EXPECT_EQ(kelvaro::layout::AccessibleName(kelvaro::layout::Find(Id::Dfet)), "DFET");
    // Captions the pages also carry take the group.
    EXPECT_EQ(kelvaro::layout::AccessibleName(kelvaro::layout::Find(Id::CellRefresh)), "Cell Balance Refresh");
    EXPECT_EQ(kelvaro::layout::AccessibleName(kelvaro::layout::Find(Id::WriteButton)), "Register Access Write");
}

}  // namespace
