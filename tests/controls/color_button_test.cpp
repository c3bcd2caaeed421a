/*
 * Checks a two-state colour button by rendering it and reading pixels at fixed distances from its
 * edge. SetColorIndex sets both the index and the face colour, while a click flips only the index,
 * so the outline and the face can disagree until the next SetColorIndex. The remaining tests cover
 * the disabled and pressed looks and the accessible description, which follows the face.
 */
#include "controls/color_button.h"

#include <gtest/gtest.h>

#include <QTest>

#include "controls/system_colors.h"
#include "tests/controls/render_helpers.h"

using kelvaro::CColorButton;
using kelvaro::testing::At;
using kelvaro::testing::BoundingBox;
using kelvaro::testing::Dark;
using kelvaro::testing::Near;
using kelvaro::testing::Render;

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kWhite(255, 255, 255);

// A 60 x 20 button: 2 px of face, 1 px outline, 2 px bevel, a 50 x 10 face.
struct Button {
    // The first colour belongs to index 0 and the second to index 1. The index itself stays at 2,
    // with a black face, until a test calls SetColorIndex.
    explicit Button(const QString& caption = QString()) : b(caption) {
        b.resize(60, 20);
        b.SetStateColors(kRed, kGreen);
    }
    CColorButton b;
};

TEST(ColorButton, RingsFromTheEdgeInwards) {
    struct Case {
        uint32_t index;
        QColor face;
        bool darkOutline;
    } cases[] = {{1, kGreen, true}, {0, kRed, false}, {2, Qt::black, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Button button;
        button.b.SetColorIndex(c.index);
        const QImage image = Render(button.b);
        const QPalette& p = button.b.palette();
        const QColor outline = c.darkOutline ? kelvaro::DarkShadow3D(p) : kelvaro::ButtonFace(p);
        EXPECT_EQ(At(image, 0, 0), kelvaro::ButtonFace(p));
        EXPECT_EQ(At(image, 1, 10), kelvaro::ButtonFace(p));
        // One point on each side of the outline: on a 60 x 20 button the far sides mirror x = 2
        // and y = 2 at 59 - 2 = 57 and 19 - 2 = 17.
        for (QPoint o : {QPoint(2, 10), QPoint(57, 10), QPoint(30, 2), QPoint(30, 17)})
            EXPECT_EQ(At(image, o.x(), o.y()), outline);
        // The face is exactly C - 5.
        for (QPoint f : {QPoint(5, 5), QPoint(54, 14), QPoint(30, 10)}) EXPECT_EQ(At(image, f.x(), f.y()), c.face);
        // One pixel outside the face on each side, which spans x 5 to 54 and y 5 to 14; a face
        // drawn too large would show here.
        for (QPoint n : {QPoint(4, 10), QPoint(55, 10), QPoint(30, 4), QPoint(30, 15)})
            EXPECT_NE(At(image, n.x(), n.y()), c.face);
    }
}

TEST(ColorButton, ClickFlipsTheIndexButNotTheFace) {
    Button button;
    button.b.SetColorIndex(1);
    int ownerClicks = 0;
    // 99 is no index the button takes, so the check below cannot pass unless the slot has run.
    uint32_t indexSeenByOwner = 99;
    QObject::connect(&button.b, &QPushButton::clicked, [&] {
        ++ownerClicks;
        indexSeenByOwner = button.b.ColorIndex();
    });
    QTest::mouseClick(&button.b, Qt::LeftButton);
    EXPECT_EQ(ownerClicks, 1);
    EXPECT_EQ(indexSeenByOwner, 0u);  // flipped before the owner hears the click
    EXPECT_EQ(button.b.FaceColor(), kGreen);
    // The next paint: old face colour, the outline of index 0.
    const QImage image = Render(button.b);
    EXPECT_EQ(At(image, 30, 10), kGreen);
    EXPECT_EQ(At(image, 2, 10), kelvaro::ButtonFace(button.b.palette()));

    QTest::mouseClick(&button.b, Qt::LeftButton);
    EXPECT_EQ(button.b.ColorIndex(), 1u);
}

// Index 2 is the starting state and has no opposite, so a click has nothing to flip it to.
TEST(ColorButton, ClickAtIndexTwoChangesNothing) {
    CColorButton b;
    b.resize(60, 20);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(b.ColorIndex(), 2u);
    EXPECT_EQ(b.FaceColor(), QColor(Qt::black));
}

TEST(ColorButton, DisabledFaceIsACheckerboard) {
    Button button;
    button.b.SetColorIndex(1);
    button.b.setEnabled(false);
    const QImage image = Render(button.b);
    const QColor face = kelvaro::ButtonFace(button.b.palette());
    for (int y = 5; y <= 14; ++y) {
        for (int x = 5; x <= 54; ++x) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            // Even sums take the button face colour and odd ones keep the state colour: (5, 5)
            // sums to 10 and is face, (6, 5) sums to 11 and is green.
            EXPECT_EQ(At(image, x, y), (x + y) % 2 == 0 ? face : kGreen);
        }
    }
}

TEST(ColorButton, DisabledCaptionIsEmbossed) {
    Button button("DFET");
    // Four pixels taller than the fixture's default, which makes the face 24 - 10 = 14 high and
    // gives the caption more room.
    button.b.resize(60, 24);
    button.b.SetColorIndex(1);
    button.b.setEnabled(false);
    const QImage image = Render(button.b);
    const QPalette& p = button.b.palette();
    const QRect face(5, 5, 50, 14);
    const QRect grey = BoundingBox(image, face, [&](QColor c) { return Near(c, kelvaro::GrayText(p)); });
    const QRect light = BoundingBox(image, face, [&](QColor c) { return Near(c, kelvaro::Highlight3D(p)); });
    ASSERT_TRUE(grey.isValid());
    ASSERT_TRUE(light.isValid());
    // The highlight copy of the caption must stick out exactly one pixel to the right of the grey
    // one, which is what makes the text look embossed.
    EXPECT_EQ(light.right(), grey.right() + 1);
}

TEST(ColorButton, PressedCaptionMovesOnePixelRightAndDown) {
    Button button("CFET");
    button.b.resize(60, 24);
    // White for both states leaves the caption as the only dark thing in the face, so its bounding
    // box is the text's.
    button.b.SetStateColors(kWhite, kWhite);
    button.b.SetColorIndex(1);
    const QRect face(5, 5, 50, 14);
    const QImage released = Render(button.b);
    const QRect up = BoundingBox(released, face, Dark);
    // setDown shows the pressed look without a click, so the index and the colours stay the same
    // in both images.
    button.b.setDown(true);
    const QImage pressed = Render(button.b);
    const QRect down = BoundingBox(pressed, face, Dark);
    ASSERT_TRUE(up.isValid());
    EXPECT_EQ(down.topLeft(), up.topLeft() + QPoint(1, 1));
    // The sunken bevel: its outer top-left line turns from highlight to dark shadow.
    EXPECT_EQ(At(pressed, 3, 10), kelvaro::DarkShadow3D(button.b.palette()));
    EXPECT_NE(At(released, 3, 10), kelvaro::DarkShadow3D(button.b.palette()));
}

TEST(ColorButton, DescriptionNamesTheFaceColour) {
    Button button("DFET");
    EXPECT_EQ(button.b.accessibleDescription(), "black");
    button.b.SetColorIndex(0);
    EXPECT_EQ(button.b.accessibleDescription(), "red");
}

}  // namespace
