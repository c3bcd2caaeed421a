/*
 * Exercises a tab host from two sides: which page is visible after adding or switching, and what a
 * label looks like when drawn. Pages write their show and hide notifications into a shared log, so
 * the switching tests can check the order as well as the result. The drawing tests show no window:
 * they let the host paint a label into an image and inspect its pixels, with and without images
 * cut from a strip.
 */
#include "controls/tab_host.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QShowEvent>
#include <QTest>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "controls/system_colors.h"
#include "resources/resources.h"
#include "tests/controls/render_helpers.h"

using kelvaro::CTabHost;
using kelvaro::testing::BoundingBox;
using kelvaro::testing::Dark;

namespace {

// A page that logs its own show and hide notifications.
class LoggingPage : public QWidget {
public:
    // Only a reference to the log is kept, so the log must outlive the page.
    LoggingPage(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {
        resize(200, 100);
    }

protected:
    void showEvent(QShowEvent* e) override {
        // Spontaneous events come from the window system, for example when a window is minimised;
        // skipping them limits the log to changes made by the program.
        if (!e->spontaneous()) log_.push_back("show " + name_);
    }
    void hideEvent(QHideEvent* e) override {
        if (!e->spontaneous()) log_.push_back("hide " + name_);
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// A shown host with four pages, the first one selected. The log is declared before the host and so
// destroyed after it: the pages are the host's children and may still log a hide while it is torn
// down.
struct Host {
    Host() {
        host.resize(400, 300);
        for (const char* name : {"A", "B", "C", "D"}) {
            pages.push_back(new LoggingPage(name, log));
            indexes.push_back(host.AddPage(pages.back(), QString::fromLatin1(name), 1));
        }
        host.show();
        // A constructor cannot use gtest's fatal ASSERT macros, so a timeout is recorded here and
        // the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        // Drops the notifications from set-up, so a test's log begins with its own first switch.
        log.clear();
    }
    std::vector<std::string> log;
    CTabHost host;
    std::vector<QWidget*> pages;
    std::vector<int> indexes;
};

TEST(TabHost, OnlyTheFirstPageShowsAfterAdding) {
    Host h;
    EXPECT_EQ(h.indexes, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(h.host.CurrentIndex(), 0);
    EXPECT_TRUE(h.pages[0]->isVisible());
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(h.pages[i]->isVisible());
    for (QWidget* page : h.pages) {
        EXPECT_EQ(page->pos(), QPoint(4, 28));
        EXPECT_EQ(page->size(), QSize(200, 100));
        EXPECT_EQ(page->parentWidget(), &h.host);
    }
    EXPECT_EQ(h.host.Title(3), "D");
}

TEST(TabHost, SwitchHidesTheOldPageBeforeShowingTheNew) {
    Host h;
    h.host.SetCurrentIndex(2);
    EXPECT_EQ(h.log, (std::vector<std::string>{"hide A", "show C"}));
    h.log.clear();
    h.host.SetCurrentIndex(2);  // already selected
    EXPECT_TRUE(h.log.empty());
    // The click goes through the strip instead of SetCurrentIndex and must give the same
    // hide-then-show order.
    QTest::mouseClick(h.host.Bar(), Qt::LeftButton, {}, h.host.Bar()->tabRect(1).center());
    EXPECT_EQ(h.log, (std::vector<std::string>{"hide C", "show B"}));
    EXPECT_TRUE(h.pages[1]->isVisible());
    EXPECT_FALSE(h.pages[2]->isVisible());
}

// Qt's tab bar switches on the wheel; here a switch runs bus traffic, so only
// a click or a key may change the page.
TEST(TabHost, WheelOverTheStripKeepsThePage) {
    Host h;
    h.host.SetCurrentIndex(1);
    h.log.clear();
    QTabBar* bar = h.host.Bar();
    const QPointF at = bar->tabRect(1).center();
    // The steps are deliberately unbalanced: if each one moved a tab, the page would go 2, 3, 2,
    // 1, 0 and not end on 1. The empty log also rules out a switch that was undone.
    for (int delta : {-120, -120, 120, 120, 120}) {
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent delivers before it returns and takes no ownership, so the event can live on
        // the stack.
        QCoreApplication::sendEvent(bar, &wheel);
    }
    EXPECT_EQ(h.host.CurrentIndex(), 1);
    EXPECT_TRUE(h.log.empty());
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(h.host.CurrentIndex(), 2);
    EXPECT_EQ(h.log, (std::vector<std::string>{"hide B", "show C"}));
}

TEST(TabHost, ImageStripCutsIntoTwoImagesWithGreenClear) {
    const QPixmap strip(QString::fromLatin1(kelvaro::resources::kTabImages));
    ASSERT_EQ(strip.size(), QSize(24, 9));
    // 24 columns hold two images of 11, with 2 columns left over; the second image comes from
    // columns 11 to 21.
    const std::vector<QPixmap> images = kelvaro::CutImageStrip(strip, 11, QColor(0, 255, 0));
    ASSERT_EQ(images.size(), 2u);
    // This format keeps the alpha channel that the transparency check reads. A QColor built from a
    // pixel ignores alpha, so the later checks compare colour only.
    const QImage cross = images[1].toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(cross.size(), QSize(11, 9));
    EXPECT_EQ(qAlpha(cross.pixel(0, 0)), 0);
    EXPECT_EQ(QColor(cross.pixel(5, 3)), QColor(Qt::white));  // centre of the cross
    EXPECT_EQ(QColor(cross.pixel(4, 0)), QColor(Qt::black));  // outline
}

// Draws one label into an image of the given size, item rectangle = all of it.
QImage DrawLabel(CTabHost& host, int index, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    painter.setFont(host.font());
    host.DrawTab(index, painter, QRect(QPoint(0, 0), size));
    return image;
}

TEST(TabHost, LabelCentresTheTitleAfterTheImage) {
    std::vector<std::string> log;
    CTabHost host;
    host.AddPage(new LoggingPage("A", log), QStringLiteral("Configure"), 1);
    const QSize size(120, 20);
    const QRect bare = BoundingBox(DrawLabel(host, 0, size), QRect(QPoint(0, 0), size), Dark);
    ASSERT_TRUE(bare.isValid());
    // Without an image list the title is centred in the whole label.
    EXPECT_LE(std::abs((bare.left() + bare.right()) - 119), 3);

    host.SetImageList(
        kelvaro::CutImageStrip(QPixmap(QString::fromLatin1(kelvaro::resources::kTabImages)), 11, QColor(0, 255, 0)));
    const QImage withImage = DrawLabel(host, 0, size);
    const int space = QFontMetrics(host.font()).horizontalAdvance(QLatin1Char(' '));
    // The image is one space in from the left, at the lowered top (2 pixels).
    EXPECT_EQ(QColor(withImage.pixel(space + 5, 2 + 3)), QColor(Qt::white));
    EXPECT_EQ(QColor(withImage.pixel(0, 0)), QColor(Qt::magenta));  // above the label rectangle
    EXPECT_EQ(QColor(withImage.pixel(0, 2)), kelvaro::ButtonFace(host.palette()));
    // The image fills 11 columns from the first space width on, so the search starts after it and
    // its black outline is not counted as text. The title is centred in what remains, up to column
    // 119.
    const QRect titled = BoundingBox(withImage, QRect(space + 11, 0, 120 - space - 11, 20), Dark);
    ASSERT_TRUE(titled.isValid());
    EXPECT_LE(std::abs((titled.left() + titled.right()) - (space + 11 + 119)), 3);
}

TEST(TabHost, TitleIsCutToSixtyTwoCharacters) {
    std::vector<std::string> log;
    CTabHost host;
    // Exactly 62 narrow letters. The first page adds four wide ones, which would change or shift
    // the centred text if they were drawn, so equal images prove the cut.
    const QString first62 = QString(60, QLatin1Char('i')) + QStringLiteral("ii");
    host.AddPage(new LoggingPage("A", log), first62 + QStringLiteral("WWWW"), 1);
    host.AddPage(new LoggingPage("B", log), first62, 1);
    const QSize size(400, 20);
    EXPECT_EQ(DrawLabel(host, 0, size), DrawLabel(host, 1, size));
    // A negative index draws nothing.
    QImage untouched(size, QImage::Format_RGB32);
    // This is the fill DrawLabel starts from, so equality means that no pixel was written.
    untouched.fill(Qt::magenta);
    EXPECT_EQ(DrawLabel(host, -1, size), untouched);
}

}  // namespace
