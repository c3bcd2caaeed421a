#include "controls/dialog_units.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogUnits, ConvertsWithRounding) {
    const kelvaro::DialogBaseUnits base{6, 13};
    EXPECT_EQ(kelvaro::DluToPixelsX(478, base), 717);
    EXPECT_EQ(kelvaro::DluToPixelsY(370, base), 601);  // 601.25
    EXPECT_EQ(kelvaro::DluToPixelsX(1, base), 2);      // 1.5 rounds up
    EXPECT_EQ(kelvaro::DluRect(4, 8, 40, 16, base), QRect(6, 13, 60, 26));
}

TEST(DialogUnits, DialogFontHasStableMetrics) {
    kelvaro::DialogBaseUnits u = kelvaro::DialogUnits();
    EXPECT_GT(u.x, 3);
    EXPECT_LT(u.x, 12);
    EXPECT_GT(u.y, 8);
    EXPECT_LT(u.y, 24);
    EXPECT_EQ(kelvaro::DialogFont().family(), "DejaVu Sans");
}

}  // namespace
