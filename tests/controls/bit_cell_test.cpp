/*
 * Renders a small cell off its widget and checks single pixels: a black one-pixel border, and
 * inside it the button face colour until SetCellColor replaces it.
 */
#include "controls/bit_cell.h"

#include <gtest/gtest.h>

#include "controls/system_colors.h"
#include "tests/controls/render_helpers.h"

using kelvaro::testing::At;
using kelvaro::testing::BoundingBox;
using kelvaro::testing::Render;

namespace {

TEST(BitCell, NewCellIsBlackOnButtonFaceInsideItsBorder) {
    kelvaro::CBitCell cell("5:7");
    cell.resize(24, 14);
    const QImage image = Render(cell);
    const QColor face = kelvaro::ButtonFace(cell.palette());
    EXPECT_EQ(At(image, 0, 0), QColor(Qt::black));
    EXPECT_EQ(At(image, 23, 13), QColor(Qt::black));
    EXPECT_EQ(At(image, 22, 12), face);
    // The search area is the 24 x 14 cell less its border, so the black border pixels cannot be
    // mistaken for text.
    const QRect text = BoundingBox(image, QRect(1, 1, 22, 12), kelvaro::testing::Dark);
    ASSERT_TRUE(text.isValid());
    EXPECT_LE(text.left(), 3);  // left-aligned
}

TEST(BitCell, SetCellColorFillsTheCell) {
    kelvaro::CBitCell cell("6:2");
    cell.resize(24, 14);
    // White comes twice in a row: setting the colour a cell already has must leave it unchanged.
    for (QColor colour : {QColor(Qt::blue), QColor(Qt::white), QColor(Qt::white)}) {
        cell.SetCellColor(colour);
        const QImage image = Render(cell);
        EXPECT_EQ(At(image, 22, 12), colour);
        EXPECT_EQ(At(image, 0, 0), QColor(Qt::black));
    }
    EXPECT_EQ(cell.accessibleName(), "6:2");
    EXPECT_EQ(cell.accessibleDescription(), "white");
}

}  // namespace
