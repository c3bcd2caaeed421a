/*
 * Paints the bit cell itself and keeps its spoken form in step with what it shows. Colour and
 * value text are set separately: SetCellColor repaints and renews the description, while
 * SetValueText changes nothing on screen and only reports a new name, since Spoken() includes the
 * value.
 */
#include "controls/bit_cell.h"

#include <QAccessible>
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

void CBitCell::SetValueText(const QString& value) {
    if (value == value_) return;
    value_ = value;
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

QString CBitCell::Spoken() const {
    QStringList words{heading_, accessibleName().isEmpty() ? text() : accessibleName(), value_};
    // Dropping empty parts avoids stray spaces: no heading, "5:7" and "set" give "5:7 set".
    words.removeAll(QString());
    return words.join(QLatin1Char(' '));
}

void CBitCell::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    update();
}

void CBitCell::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}

void CBitCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, background_);
    painter.setPen(Qt::black);
    // A one-pixel pen draws one pixel beyond the rectangle's width and height, so the border is
    // shrunk to stay inside the widget.
    painter.drawRect(all.adjusted(0, 0, -1, -1));
    painter.setPen(text_);
    const QRect inside = all.adjusted(kBorder, kBorder, -kBorder, -kBorder);
    painter.drawText(inside, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    // A cell reached with Tab shows where the focus is.
    if (hasFocus()) {
        const bool dark = background_.lightnessF() < 0.5;
        painter.setPen(QPen(dark ? Qt::white : Qt::black, 1, Qt::DotLine));
        painter.drawRect(inside.adjusted(0, 0, -1, -1));
    }
}

}  // namespace kelvaro
