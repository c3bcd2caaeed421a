/*
 * Checks a lamp-style button at two levels: the layout helpers are called with plain rectangles
 * and sizes, and the button itself is rendered to an image whose pixels are read back at known
 * positions. The pixel tests build a Lamp, change its state, palette or alignment, render it, then
 * compare single pixels or the bounding box of the caption. Rendering grabs the widget directly,
 * so those tests need no visible window; the repaint test does show one and pumps events, because
 * it counts real paint events.
 */
#include "controls/led_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTest>

#include "controls/system_colors.h"
#include "tests/controls/render_helpers.h"

using kelvaro::CLedButton;
using kelvaro::testing::At;
using kelvaro::testing::BoundingBox;
using kelvaro::testing::Dark;
using kelvaro::testing::Render;

namespace {

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false passes the event on to the watched widget, so counting a paint does not
    // suppress it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A button of a given size, already set up as a status lamp. At the default height of 20 a
// 16-pixel icon starts at row (20 - 16) / 2 = 2, and the pixel coordinates in the tests build on
// such offsets.
struct Lamp {
    explicit Lamp(const QString& caption, int w = 120, int h = 20) : button(caption) {
        button.resize(w, h);
        kelvaro::ConfigureStatusLamp(button);
    }
    CLedButton button;
};

const QColor kGreen(0, 255, 0), kRed(255, 0, 0), kGrey(128, 128, 128), kWhite(255, 255, 255), kBlack(0, 0, 0);

// With the icon on the left, the text starts at 16 + 3 = 19 and keeps 100 - 19 = 81 pixels. On the
// right, the icon starts at 100 - 16 = 84 and the text stops 3 pixels before it. In the last case
// a 16-pixel icon centred in 10 rows would start above the item.
TEST(LedLayout, IconBoxAndTextAreaFollowTheStyle) {
    struct Case {
        const char* name;
        QRect item;
        int w, h;
        bool textOnLeft;
        QRect icon;
        QRect text;
        // When false, the icon rectangle is not compared, so the case may leave it empty.
        bool visible;
    } cases[] = {
        {"icon left", QRect(0, 0, 100, 20), 16, 16, false, QRect(0, 2, 16, 16), QRect(19, 0, 81, 20), true},
        {"icon right", QRect(0, 0, 100, 20), 16, 16, true, QRect(84, 2, 16, 16), QRect(0, 0, 81, 20), true},
        {"no icon keeps the gap", QRect(0, 0, 100, 20), 0, 0, false, QRect(0, 10, 0, 0), QRect(3, 0, 97, 20), true},
        {"odd height rounds down", QRect(0, 0, 50, 21), 16, 16, false, QRect(0, 2, 16, 16), QRect(19, 0, 31, 21), true},
        {"taller icon lands outside", QRect(0, 0, 50, 10), 16, 16, false, QRect(), QRect(19, 0, 31, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kelvaro::LedLayout l = kelvaro::LayOutLed(c.item, c.w, c.h, c.textOnLeft);
        EXPECT_EQ(l.iconVisible, c.visible);
        if (c.visible) {
            EXPECT_EQ(l.iconBox, c.icon);
        }
        EXPECT_EQ(l.textArea, c.text);
    }
}

// The vertical offset is (20 - 13) / 2 = 3. Centring adds (81 - 30) / 2 = 25 to the left edge 19,
// giving 44; right alignment gives 19 + 81 - 30 = 70.
TEST(LedLayout, CaptionPlacementTruncatesTowardZero) {
    const QRect area(19, 0, 81, 20);
    EXPECT_EQ(kelvaro::PlaceCaption(area, QSize(30, 13), CLedButton::TextAlign::Left), QRect(19, 3, 30, 13));
    EXPECT_EQ(kelvaro::PlaceCaption(area, QSize(30, 13), CLedButton::TextAlign::Center), QRect(44, 3, 30, 13));
    EXPECT_EQ(kelvaro::PlaceCaption(area, QSize(30, 13), CLedButton::TextAlign::Right), QRect(70, 3, 30, 13));
    // A caption wider than the area: (81 - 90) / 2 is -4, not -5.
    EXPECT_EQ(kelvaro::PlaceCaption(area, QSize(90, 13), CLedButton::TextAlign::Center), QRect(15, 3, 90, 13));
}

TEST(LedButton, DiscColourPerState) {
    Lamp lamp(QString(), 40, 20);
    EXPECT_EQ(lamp.button.State(), kelvaro::LedGrey);
    EXPECT_EQ(lamp.button.accessibleDescription(), "grey");
    struct Case {
        uint32_t state;
        QColor fill;
        const char* description;
    } cases[] = {
        {kelvaro::LedGrey, kGrey, "grey"}, {kelvaro::LedGreen, kGreen, "green"}, {kelvaro::LedRed, kRed, "red"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        lamp.button.SetState(c.state, 0);
        // Grabbing paints the widget at once, so the new state shows here without running the
        // event loop.
        const QImage image = Render(lamp.button);
        // The icon sits at (0, 2): disc centre, highlight, outline, transparent corner.
        EXPECT_EQ(At(image, 8, 2 + 8), c.fill);
        EXPECT_EQ(At(image, 6, 2 + 4), kWhite);
        EXPECT_EQ(At(image, 5, 2 + 0), kBlack);
        EXPECT_EQ(At(image, 3, 2 + 2), kGrey);  // rim
        EXPECT_EQ(At(image, 0, 2 + 0), kelvaro::ButtonFace(lamp.button.palette()));
        EXPECT_EQ(lamp.button.accessibleDescription(), c.description);
    }
}

TEST(LedButton, CaptionThreePixelsRightOfTheIconAndCentred) {
    Lamp lamp("Over Voltage", 140, 24);
    const QImage image = Render(lamp.button);
    // The search starts at column 16, just past the icon, so the disc's dark outline is not taken
    // for text.
    const QRect text = BoundingBox(image, QRect(16, 0, 124, 24), Dark);
    ASSERT_TRUE(text.isValid());
    EXPECT_GE(text.left(), 19);
    EXPECT_LE(text.left(), 21);  // the glyph's own side bearing
    // The last row is 23, so both values count the empty rows outside the glyphs.
    const int above = text.top(), below = 23 - text.bottom();
    EXPECT_LE(std::abs(above - below), 3);
}

TEST(LedButton, TextOnTheLeftPutsTheIconAtTheRightEdge) {
    Lamp lamp("Under", 100, 20);
    lamp.button.SetTextOnLeft(true);
    lamp.button.SetTextAlign(CLedButton::TextAlign::Right);
    const QImage image = Render(lamp.button);
    // The icon covers columns 84 to 99, which puts its centre at 84 + 8 = 92.
    EXPECT_EQ(At(image, 100 - 16 + 8, 10), kGrey);
    const QRect text = BoundingBox(image, QRect(0, 0, 84, 20), Dark);
    ASSERT_TRUE(text.isValid());
    // The text area ends at column 80, leaving 81 to 83 as the gap; the last glyph may end up to
    // two pixels earlier.
    EXPECT_LE(text.right(), 100 - 16 - 3 - 1);
    EXPECT_GE(text.right(), 100 - 16 - 3 - 3);
}

TEST(LedButton, DisabledGreysTheIconAndEmbossesTheCaption) {
    Lamp lamp("Over Voltage", 140, 24);
    lamp.button.SetState(kelvaro::LedGreen, 0);
    lamp.button.setEnabled(false);
    const QImage image = Render(lamp.button);
    // In a height of 24 the icon starts at row (24 - 16) / 2 = 4. Only a departure from green is
    // required, not a particular grey.
    EXPECT_NE(At(image, 8, 4 + 8), kGreen);
    const QPalette& p = lamp.button.palette();
    const QRect area(19, 0, 121, 24);
    // Each copy is found by its exact palette colour, so blended glyph edges do not widen the
    // boxes.
    const QRect shadow = BoundingBox(image, area, [&](QColor c) { return c == kelvaro::ButtonShadow(p); });
    const QRect light = BoundingBox(image, area, [&](QColor c) { return c == kelvaro::Highlight3D(p); });
    ASSERT_TRUE(shadow.isValid());
    ASSERT_TRUE(light.isValid());
    // The highlight copy lies one pixel down and right of the shadow copy.
    EXPECT_EQ(light.right(), shadow.right() + 1);
    EXPECT_EQ(light.bottom(), shadow.bottom() + 1);
}

TEST(LedButton, RepaintsOnlyWhenAskedForAChange) {
    Lamp lamp("x", 60, 20);
    PaintCounter counter;
    lamp.button.installEventFilter(&counter);
    lamp.button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lamp.button));
    QApplication::processEvents();
    // Taken once the window is exposed and pending events are handled, so the first paints do not
    // count in the checks below.
    const int start = counter.paints;

    lamp.button.SetState(kelvaro::LedGrey, 0);  // already shown
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, start);

    lamp.button.SetState(7, 0);  // not below the count: keeps the state, repaints
    QApplication::processEvents();
    EXPECT_EQ(lamp.button.State(), kelvaro::LedGrey);
    EXPECT_GT(counter.paints, start);

    const int before = counter.paints;
    lamp.button.SetState(kelvaro::LedRed, 0);
    QApplication::processEvents();
    EXPECT_GT(counter.paints, before);
}

TEST(LedButton, StateBeyondTheCountDrawsTheDefaults) {
    Lamp lamp(QString(), 40, 20);  // current state 2
    // A count of 2 leaves 0 and 1 as valid states. The current state is kept rather than clamped,
    // and the button face shows where the disc centre would be.
    lamp.button.SetStateCount(2, true);
    EXPECT_EQ(lamp.button.State(), kelvaro::LedGrey);
    const QImage image = Render(lamp.button);
    EXPECT_EQ(At(image, 8, 10), kelvaro::ButtonFace(lamp.button.palette()));
    EXPECT_EQ(lamp.button.GetStateBkColor(5), kelvaro::ButtonFace(lamp.button.palette()));
}

TEST(LedButton, IconSettersRejectStatesBeyondTheCount) {
    CLedButton lamp;
    lamp.SetStateCount(3, false);
    // Valid indexes run from 0 to count - 1, so 3 is the first one refused.
    EXPECT_FALSE(lamp.SetStateIcon(3, QPixmap(16, 16)));
    EXPECT_TRUE(lamp.SetStateIcon(1, QPixmap(16, 16)));
    // A missing resource gives no icon, which clears the state and succeeds.
    EXPECT_TRUE(lamp.SetStateIcon(0, QStringLiteral(":/no/such/icon.xpm"), 0, 0));
}

TEST(LedButton, PaletteChangeResetsEveryStateToTheSystemColours) {
    Lamp lamp("x");
    QPalette p = lamp.button.palette();
    p.setColor(QPalette::Button, QColor(10, 20, 30));
    // The palette change event is delivered before setPalette returns, so the colours can be read
    // straight away.
    lamp.button.setPalette(p);
    for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(lamp.button.GetStateBkColor(s), QColor(10, 20, 30));
    const QImage image = Render(lamp.button);
    // Column 60 of the top row is clear of both the icon and the short caption, so it shows the
    // background.
    EXPECT_EQ(At(image, 60, 0), QColor(10, 20, 30));
}

TEST(LedButton, ClickChangesNothing) {
    Lamp lamp("x", 60, 20);
    // Red differs from the initial grey, so a click that reset the lamp would be noticed too.
    lamp.button.SetState(kelvaro::LedRed, 0);
    QTest::mouseClick(&lamp.button, Qt::LeftButton);
    EXPECT_EQ(lamp.button.State(), kelvaro::LedRed);
    EXPECT_FALSE(lamp.button.isChecked());
}

}  // namespace
