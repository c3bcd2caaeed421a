/*
 * Shows one page at a time under a row of tabs, with the tab bar holding the selection and the
 * host holding the pages. A change in the bar reaches the host by signal, which hides the old page
 * and shows the new one. For painting, the bar draws each tab's shape and then calls back into the
 * host for the image and title. Tabs, pages and image numbers share one index, so they have to be
 * added together and in the same order.
 */
#include "controls/tab_host.h"

#include <QBitmap>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QWheelEvent>

#include "controls/system_colors.h"

namespace kelvaro {

namespace {
// The height of the classic 3-D edge.
constexpr int kEdgeHeight = 2;
}  // namespace

// Only whole images are cut: a strip 50 wide with width 16 gives three, at x = 0, 16 and 32, and
// the last two columns are dropped. Pixels of the given colour become transparent.
std::vector<QPixmap> CutImageStrip(const QPixmap& strip, int width, const QColor& transparent) {
    std::vector<QPixmap> images;
    if (strip.isNull() || width <= 0) return images;
    for (int x = 0; x + width <= strip.width(); x += width) {
        QPixmap image = strip.copy(x, 0, width, strip.height());
        image.setMask(image.createMaskFromColor(transparent, Qt::MaskInColor));
        images.push_back(image);
    }
    return images;
}

// With an item at (10, 4), an edge of 2, a space of 4 and an image 16 wide, the fill starts at y =
// 6, the image goes to (14, 6) and the text starts at x = 30. The text gets the edge height back,
// to y = 4, so the title is centred in the full item.
TabLabelLayout LayOutTabLabel(const QRect& item, int edgeHeight, int spaceWidth, int imageWidth, bool hasImage) {
    TabLabelLayout out;
    QRect label = item;
    label.setTop(item.top() + edgeHeight);
    out.fill = label;
    if (hasImage) {
        label.setLeft(label.left() + spaceWidth);
        out.image = label.topLeft();
        out.drawImage = true;
        label.setLeft(label.left() + imageWidth);
    }
    label.setTop(label.top() - edgeHeight);
    out.text = label;
    return out;
}

CTabBar::CTabBar(CTabHost& host) : QTabBar(&host), host_(host) {
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
}

QSize CTabBar::tabSizeHint(int index) const {
    QSize size = QTabBar::tabSizeHint(index);
    // Once there are images, each tab is widened by one image and a space, including tabs that
    // show none. The first image's width stands for the whole list.
    if (!host_.ImageList().empty())
        size.rwidth() += host_.ImageList().front().width() + fontMetrics().horizontalAdvance(QLatin1Char(' '));
    return size;
}

void CTabBar::wheelEvent(QWheelEvent* event) {
    // Keeps the wheel from switching pages; the event passes on to the parent.
    event->ignore();
}

void CTabBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        option.text.clear();
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        // The inside of the tab shape is the item rectangle the host fills.
        const QRect item = option.rect.adjusted(2, 2, -2, -1);
        host_.DrawTab(i, painter, item);
    }
}

CTabHost::CTabHost(QWidget* parent) : QWidget(parent), bar_(new CTabBar(*this)) {
    bar_->move(2, 2);
    connect(bar_, &QTabBar::currentChanged, this, &CTabHost::SelectionChanged);
}

int CTabHost::AddPage(QWidget* page, const QString& title, int image) {
    const int n = Count();
    // Inserting the first tab makes the bar select it and signal the change before pages_ has an
    // entry for it. The flag makes SelectionChanged ignore that signal, which is why the first
    // page is shown by hand below.
    adding_ = true;
    bar_->insertTab(n, title);
    adding_ = false;
    bar_->setTabData(n, image);
    bar_->setTabToolTip(n, QString());
    bar_->resize(bar_->sizeHint().width(), bar_->sizeHint().height());
    pages_.push_back(page);
    imageIndex_.push_back(image);
    // Changing the parent hides a widget, so this has to come before the page is shown.
    if (page->parentWidget() != this) page->setParent(this);
    if (page->windowTitle().isEmpty()) page->setWindowTitle(title);
    page->move(kPageOrigin);
    if (n == 0)
        page->show();
    else
        page->hide();
    return n;
}

void CTabHost::SetImageList(std::vector<QPixmap> images) {
    images_ = std::move(images);
    // The tabs' size hints depend on the images, and no layout manages the bar, so it is resized
    // by hand.
    bar_->resize(bar_->sizeHint());
    bar_->update();
}

int CTabHost::Count() const {
    return static_cast<int>(pages_.size());
}
int CTabHost::CurrentIndex() const {
    return bar_->currentIndex();
}
void CTabHost::SetCurrentIndex(int index) {
    bar_->setCurrentIndex(index);
}

QWidget* CTabHost::Page(int index) const {
    return index >= 0 && index < Count() ? pages_[static_cast<size_t>(index)] : nullptr;
}

QString CTabHost::Title(int index) const {
    return bar_->tabText(index);
}

void CTabHost::SelectionChanged(int now) {
    // A negative index is what the bar reports when no tab is selected.
    if (adding_ || now < 0 || now >= Count()) return;
    const int before = previous_;
    previous_ = now;
    if (before == now) return;
    // Page gives null for an index out of range, so an earlier selection without a page is simply
    // skipped.
    if (QWidget* old = Page(before)) old->hide();
    pages_[static_cast<size_t>(now)]->show();
}

void CTabHost::DrawTab(int index, QPainter& painter, const QRect& item) const {
    if (index < 0 || index >= bar_->count()) return;
    const QString title = bar_->tabText(index).left(kMaxTitle);
    const int image = imageIndex_[static_cast<size_t>(index)];
    // An image number outside the list, such as -1, gives a tab with its title alone, centred over
    // the whole item.
    const bool hasImage = !images_.empty() && image >= 0 && image < static_cast<int>(images_.size());
    const QFontMetrics metrics = painter.fontMetrics();
    const int imageWidth = hasImage ? images_[static_cast<size_t>(image)].width() : 0;
    const TabLabelLayout layout =
        LayOutTabLabel(item, kEdgeHeight, metrics.horizontalAdvance(QLatin1Char(' ')), imageWidth, hasImage);

    painter.save();
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.fillRect(layout.fill, ButtonFace(palette()));
    if (layout.drawImage) painter.drawPixmap(layout.image, images_[static_cast<size_t>(image)]);
    painter.setPen(ButtonText(palette()));
    painter.drawText(layout.text, Qt::AlignCenter | Qt::TextSingleLine, title);
    painter.restore();
}

void CTabHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts two pixels above the bar's lower edge so the tabs join it. A bar at y = 2
    // with height 24 has its bottom at 25, so the frame's top is 24.
    frame.rect = rect().adjusted(0, bar_->geometry().bottom() + 1 - 2, 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = bar_->size();
    frame.tabBarRect = bar_->geometry();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

void CTabHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaves two pixels on either side: in a host 300 wide the bar gets at most 296.
    bar_->resize(qMin(bar_->sizeHint().width(), width() - 4), bar_->sizeHint().height());
    PlaceCorner();
}

// The label is created on the first text that is not empty, so a host that never shows one has
// none. Later an empty text hides it and keeps it for reuse.
void CTabHost::SetCornerText(const QString& text) {
    if (!corner_) {
        if (text.isEmpty()) return;
        corner_ = new QLabel(this);
        corner_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        corner_->setAccessibleName(tr("Activity"));
    }
    corner_->setText(text);
    corner_->setVisible(!text.isEmpty());
    PlaceCorner();
}

QString CTabHost::CornerText() const {
    // isHidden, unlike a check for visibility, stays false while only the host itself is not on
    // screen yet, so the text is reported then too.
    return corner_ && !corner_->isHidden() ? corner_->text() : QString();
}

void CTabHost::PlaceCorner() {
    if (!corner_) return;
    // With the bar's right edge at 201 the label starts at 209, and in a host 300 wide it gets 85
    // pixels, ending 6 short of the edge. Where no room is left the width is held at 0.
    const int left = bar_->geometry().right() + 8;
    corner_->setGeometry(left, 2, qMax(0, width() - left - 6), bar_->height() - 2);
}

}  // namespace kelvaro
