#include "controls/bit_cell.h"

#include <QPainter>

#include "controls/system_colors.h"

namespace kelvaro {

namespace {
constexpr int kBorder = 1;
}

CBitCell::CBitCell(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    background_ = ButtonFace(palette());
    setAccessibleName(caption);
    setAccessibleDescription(ColorName(background_));
}

void CBitCell::SetCellColor(const QColor& color) {
    background_ = color;
    setAccessibleDescription(ColorName(background_));
    update();
}

void CBitCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, background_);
    painter.setPen(Qt::black);
    painter.drawRect(all.adjusted(0, 0, -1, -1));
    painter.setPen(text_);
    const QRect inside = all.adjusted(kBorder, kBorder, -kBorder, -kBorder);
    painter.drawText(inside, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}

}  // namespace kelvaro
