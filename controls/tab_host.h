#pragma once
// CTabHost: a tab control in which every tab carries one page window. The
// pages are children of the host placed at (4, 28); exactly the selected
// tab's page is visible. The host draws its own labels (DrawTab) and owns no
// page. A switch hides the old page before the new one is shown.
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTabBar>
#include <QWidget>
#include <vector>

class QLabel;

namespace kelvaro {

class CTabHost;

// The strip of tabs; labels are drawn by the host.
class CTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CTabBar(CTabHost& host);

protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;
    // A page switch is a bus action: the wheel never switches, only a click or a key does.
    void wheelEvent(QWheelEvent* event) override;

private:
    CTabHost& host_;
};

class CTabHost : public QWidget {
    Q_OBJECT
public:
    static constexpr QPoint kPageOrigin{4, 28};
    static constexpr int kMaxTitle = 62;

    explicit CTabHost(QWidget* parent = nullptr);

    // Appends a tab for an already created page (made a child of the host if
    // it is not yet); returns the new tab's index. Only the first page shows.
    int AddPage(QWidget* page, const QString& title, int image);

    // Images shown before titles; empty = no image list.
    void SetImageList(std::vector<QPixmap> images);
    const std::vector<QPixmap>& ImageList() const { return images_; }

    int Count() const;
    int CurrentIndex() const;
    void SetCurrentIndex(int index);
    QWidget* Page(int index) const;
    QString Title(int index) const;
    CTabBar* Bar() const { return bar_; }

    // A short note at the right end of the tab strip (what the window is
    // busy with); empty hides it.
    void SetCornerText(const QString& text);
    QString CornerText() const;

    // Draws one tab label into the item rectangle (tab-bar coordinates).
    void DrawTab(int index, QPainter& painter, const QRect& item) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SelectionChanged(int now);

    void PlaceCorner();

    CTabBar* bar_;
    QLabel* corner_ = nullptr;
    std::vector<QWidget*> pages_;
    std::vector<int> imageIndex_;
    std::vector<QPixmap> images_;
    int previous_ = 0;
    bool adding_ = false;
};

// Cuts a strip into images of the given width, making `transparent` clear.
std::vector<QPixmap> CutImageStrip(const QPixmap& strip, int width, const QColor& transparent);

// Pure label geometry of DrawTab: where the image goes and the text rectangle.
struct TabLabelLayout {
    QRect fill;    // the label rectangle that is filled
    QPoint image;  // top-left of the image (when drawn)
    bool drawImage = false;
    QRect text;  // the title is centred in here
};
TabLabelLayout LayOutTabLabel(const QRect& item, int edgeHeight, int spaceWidth, int imageWidth, bool hasImage);

}  // namespace kelvaro
