#include "controls/color_button.h"

#include <qdrawutil.h>

#include <QAccessible>
#include <QPainter>
#include <QStyleOption>

#include "controls/live_status.h"
#include "controls/system_colors.h"

namespace kelvaro {

CColorButton::CColorButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
    setDefault(false);
    setAccessibleName(caption);
    // Connected here, first, so the flip happens before the owner sees the click.
    connect(this, &QAbstractButton::clicked, this, &CColorButton::OnClicked);
    UpdateDescription();
}

void CColorButton::SetStateColors(const QColor& color0, const QColor& color1) {
    table_[0] = color0;
    table_[1] = color1;
}

void CColorButton::SetColorIndex(uint32_t index) {
    // Out-of-range indexes are a caller error; keep them inside the table.
    const uint32_t was = index_;
    index_ = index < table_.size() ? index : 2;
    face_ = table_[index_];
    UpdateDescription();
    UpdateName();
    update();
    if (was == index_) return;
    QAccessible::State checked;
    checked.checked = true;
    QAccessibleStateChangeEvent changed(this, checked);
    QAccessible::updateAccessibility(&changed);
    // The first state shown is not news; a change after it is.
    if (was != 2) Announce(*this, Spoken());
}

QString CColorButton::StateText() const {
    switch (index_) {
        case 0:
            return tr("off");
        case 1:
            return tr("on");
        default:
            return tr("unknown");
    }
}

QString CColorButton::BaseName() const {
    // A name set by someone else since (the layout's) is the new base.
    if (accessibleName() != nameSet_ && !accessibleName().isEmpty()) return accessibleName();
    if (!baseName_.isEmpty()) return baseName_;
    return text();
}

void CColorButton::UpdateName() {
    baseName_ = BaseName();
    nameSet_ = index_ == 2 ? baseName_ : baseName_ + QLatin1Char(' ') + StateText();
    setAccessibleName(nameSet_);
}

QString CColorButton::Spoken() const {
    return BaseName() + QLatin1Char(' ') + StateText();
}

QColor CColorButton::CaptionColor() const {
    return ReadableOn(face_, ButtonText(palette()));
}

void CColorButton::OnClicked() {
    if (index_ == 2) return;
    index_ = 1 - index_;
}

void CColorButton::UpdateDescription() {
    setAccessibleDescription(ColorName(face_));
}

void CColorButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect c = rect();
    const bool selected = isDown();
    const bool disabled = !isEnabled();

    // Outer 2-pixel ring.
    painter.fillRect(c, ButtonFace(pal));

    if (hasFocus()) {
        QPen dots(ButtonText(pal), 1, Qt::DotLine);
        painter.setPen(dots);
        painter.drawRect(c.adjusted(0, 0, -1, -1));
    }

    // Outline along C - 2: dark unless the index is 0.
    const QRect c2 = c.adjusted(2, 2, -2, -2);
    painter.setPen(index_ != 0 ? DarkShadow3D(pal) : ButtonFace(pal));
    painter.drawRect(c2.adjusted(0, 0, -1, -1));

    // Bevel of C - 3, two pixels wide; only the ring down to C - 5 shows.
    const QRect c3 = c.adjusted(3, 3, -3, -3);
    QPalette bevel = pal;
    if (disabled) bevel.setCurrentColorGroup(QPalette::Disabled);
    qDrawWinButton(&painter, c3, bevel, selected, nullptr);

    // Face.
    const QRect c5 = c.adjusted(5, 5, -5, -5);
    painter.fillRect(c5, face_);
    if (disabled) {
        painter.setPen(ButtonFace(pal));
        for (int y = c5.top(); y <= c5.bottom(); ++y)
            for (int x = c5.left(); x <= c5.right(); ++x)
                if ((x + y) % 2 == 0) painter.drawPoint(x, y);
    }

    const QString caption = text();
    if (caption.isEmpty()) return;
    QRect textRect = selected ? c5.adjusted(0, 0, 2, 2) : c5;
    const QString shown = painter.fontMetrics().elidedText(caption, Qt::ElideRight, textRect.width());
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    if (disabled) {
        painter.setPen(Highlight3D(pal));
        painter.drawText(textRect.translated(1, 1), flags, shown);
        painter.setPen(GrayText(pal));
        painter.drawText(textRect, flags, shown);
    } else {
        painter.setPen(CaptionColor());
        painter.drawText(textRect, flags, shown);
    }
}

}  // namespace kelvaro
