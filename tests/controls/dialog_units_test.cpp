/*
 * Checks the conversion from dialog units to pixels, the font those units are measured with, and
 * how that font's size depends on the desktop's.
 */
#include "controls/dialog_units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DialogUnits, ConvertsWithRounding) {
    const kelvaro::DialogBaseUnits base{6, 13};
    // Four horizontal units make one base width and eight vertical units one base height: 478 * 6
    // / 4 = 717, and 370 * 13 / 8 = 601.25.
    EXPECT_EQ(kelvaro::DluToPixelsX(478, base), 717);
    EXPECT_EQ(kelvaro::DluToPixelsY(370, base), 601);  // 601.25
    EXPECT_EQ(kelvaro::DluToPixelsX(1, base), 2);      // 1.5 rounds up
    EXPECT_EQ(kelvaro::DluRect(4, 8, 40, 16, base), QRect(6, 13, 60, 26));
}

TEST(DialogUnits, DialogFontHasStableMetrics) {
    kelvaro::DialogBaseUnits u = kelvaro::DialogUnits();
    // Ranges, not exact values, since glyph metrics can differ a little between font renderers.
    EXPECT_GT(u.x, 3);
    EXPECT_LT(u.x, 12);
    EXPECT_GT(u.y, 8);
    EXPECT_LT(u.y, 24);
    EXPECT_EQ(kelvaro::DialogFont().family(), "DejaVu Sans");
    // The test platform's desktop font is an ordinary one: the window's own 8 point.
    EXPECT_EQ(kelvaro::DialogFont().pointSizeF(), 8.0);
}

TEST(DialogUnits, TheDialogFontFollowsOnlyALargeDesktopFont) {
    const struct {
        double desktop, dialog;
    } cases[] = {
        {0, 8},          {-1, 8},          {std::nan(""), 8},  // unknown
        {9, 8},          {10, 8},          {11, 8},            // Qt's, KDE's, GNOME's defaults
        {12, 96.0 / 11}, {16, 128.0 / 11}, {22, 16},
    };
    // Up to 11 points the result stays 8; the larger cases scale as 8 * desktop / 11, so 22 gives
    // 16.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(kelvaro::DialogPointSizeFor(c.desktop), c.dialog) << c.desktop;
}

}  // namespace
