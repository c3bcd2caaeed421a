/*
 * Draws a lamp whose look is picked by a state number: the number selects an entry of states_,
 * which supplies the icon and colours when painting. A state change stores the index, refreshes
 * the accessible texts and schedules a repaint, while the geometry comes from free functions that
 * need no widget. A status lamp also keeps its accessible name in step with its state, and
 * remembers the name it wrote to tell it from one its owner set. Set the number of states before
 * their icons, as changing it empties the table.
 */
#include "controls/led_button.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QPainter>

#include "controls/live_status.h"
#include "controls/system_colors.h"
#include "resources/resources.h"

namespace kelvaro {

namespace {

constexpr int kIconTextGap = 3;

const char* StateName(uint32_t state) {
    switch (state) {
        case LedGreen:
            return "green";
        case LedRed:
            return "red";
        case LedGrey:
            return "grey";
        default:
            return "unknown";
    }
}

}  // namespace

// Grey has no case of its own and shares "unknown" with any index outside the status
// configuration. These words are translated because they are spoken; the colour names above are
// not.
QString LampMeaning(uint32_t state) {
    switch (state) {
        case LedGreen:
            return QCoreApplication::translate("kelvaro::CLedButton", "clear");
        case LedRed:
            return QCoreApplication::translate("kelvaro::CLedButton", "fault");
        default:
            return QCoreApplication::translate("kelvaro::CLedButton", "unknown");
    }
}

// Sizes follow the shorter side of the box: at 16 pixels the pen is 1.6 wide and the ring's radius
// 3.2. Below 8 pixels nothing is drawn. The painter is restored, since the caller goes on to draw
// the focus frame and caption with it.
void DrawFaultMark(QPainter& painter, const QRect& box) {
    const int side = qMin(box.width(), box.height());
    if (side < 8) return;
    // A white ring inside the disc: a lit lamp with a mark, where a grey one is plain.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::white, qMax(1.0, side / 10.0)));
    painter.setBrush(Qt::NoBrush);
    const QRectF disc(box);
    const double radius = side * 0.2;
    painter.drawEllipse(disc.center(), radius, radius);
    painter.restore();
}

// For an item 100 by 20 at the origin and a 16 by 16 icon, the icon sits at (0, 2) and the caption
// area starts at x = 19. With the text on the left the icon starts at x = 84 and the caption area
// ends at x = 80, leaving columns 81 to 83 as the gap. A state without an icon has width 0 but
// still gives up the gap.
LedLayout LayOutLed(const QRect& item, int iconWidth, int iconHeight, bool textOnLeft) {
    LedLayout out;
    QRect text = item;
    int left = 0;
    if (textOnLeft) {
        left = text.right() + 1 - iconWidth;
        text.setRight(left - kIconTextGap - 1);
    } else {
        left = text.left();
        text.setLeft(left + iconWidth + kIconTextGap);
    }
    // Unsigned, as the classic control computes it: a taller icon wraps far away.
    const uint32_t top = (static_cast<uint32_t>(text.height()) - static_cast<uint32_t>(iconHeight)) / 2u;
    // Decides whether the wrapped value above is ever used: an icon of 16 in a height of 10 makes
    // top 2147483645, but the box is then left empty and paintEvent skips the icon.
    out.iconVisible = iconHeight <= text.height();
    out.iconBox = out.iconVisible ? QRect(left, static_cast<int>(top), iconWidth, iconHeight) : QRect();
    out.textArea = text;
    return out;
}

QRect PlaceCaption(const QRect& area, const QSize& measured, CLedButton::TextAlign align) {
    QRect box(area.topLeft(), measured);
    // Negative when the wrapped caption is taller than the area, so the box then sticks out above
    // and below by about the same amount.
    const int dy = (area.height() - measured.height()) / 2;
    switch (align) {
        case CLedButton::TextAlign::Center:
            box.translate((area.width() - measured.width()) / 2, dy);
            break;
        case CLedButton::TextAlign::Right:
            box.translate(area.width() - measured.width(), dy);
            break;
        case CLedButton::TextAlign::Left:
            box.translate(0, dy);
            break;
    }
    return box;
}

CLedButton::CLedButton(QWidget* parent) : CLedButton(QString(), parent) {}

// SetState returns early when asked for the state already current, so the description of state 0
// has to be written here or it would stay empty until the first real change.
CLedButton::CLedButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
    setCheckable(false);
    states_.resize(2);
    ResetStateColors(false);
    UpdateDescription();
}

void CLedButton::Repaint() {
    update();
}

void CLedButton::UpdateDescription() {
    setAccessibleDescription(QString::fromLatin1(StateName(current_)));
}

// current_ is left alone, so it can lie beyond a smaller count; painting and the colour lookup
// both check for that. Icons must be set again after this call.
void CLedButton::SetStateCount(uint32_t count, bool redraw) {
    states_.clear();  // the pixmaps (the lamp's own icons) go with their states
    states_.resize(count);
    ResetStateColors(redraw);
}

// An index past the last state leaves the current one in place and still repaints. Asking for the
// current state does nothing at all, so repeated polling readings cause neither repaints nor
// announcements.
void CLedButton::SetState(uint32_t requested, uint8_t /*flag: not used by the lamp*/) {
    if (requested == current_) return;
    if (requested < StateCount()) {
        const uint32_t was = current_;
        current_ = requested;
        UpdateDescription();
        if (statusLamp_) {
            // Comes before the announcement, so that the base name is settled when Spoken builds
            // its text. From grey, a change to green is silent and one to red is announced; from
            // red, a change to green is announced.
            UpdateName();
            // The first reading that finds nothing wrong is not news; a
            // fault, or any change after the first reading, is.
            if (was != LedGrey || requested == LedRed) Announce(*this, Spoken());
        }
    }
    Repaint();
}

void CLedButton::MakeStatusLamp() {
    statusLamp_ = true;
    // Reachable with Tab, never by a click (it does nothing when clicked).
    setFocusPolicy(Qt::TabFocus);
}

// Returns the name without the state. After the lamp has named itself "Short Circuit: fault", the
// accessible name equals nameSet_, so the stored base "Short Circuit" is returned rather than the
// longer text.
QString CLedButton::Meaning() const {
    // A name set by someone else since (the layout's) is the new base.
    if (!accessibleName().isEmpty() && accessibleName() != nameSet_) return accessibleName();
    return baseName_.isEmpty() ? text() : baseName_;
}

void CLedButton::UpdateName() {
    baseName_ = Meaning();
    // A lamp with a caption of its own keeps the name its page finds it by;
    // its change is announced all the same.
    if (baseName_.isEmpty() || !text().isEmpty()) return;
    // Spoken calls Meaning, which compares the accessible name with the old nameSet_, so the new
    // text is built before nameSet_ changes. Going from fault to clear thus gives "Short Circuit:
    // clear", not "Short Circuit: fault: clear". While grey, the name is the bare base.
    nameSet_ = current_ == LedGrey ? baseName_ : Spoken();
    setAccessibleName(nameSet_);
}

QString CLedButton::Spoken() const {
    const QString meaning = LampMeaning(current_);
    const QString what = Meaning();
    return what.isEmpty() ? meaning : what + QStringLiteral(": ") + meaning;
}

// The result tells only whether the state exists: an image that fails to load yields a null
// pixmap, which clears the icon and still returns true. Scaling needs both sizes above zero and
// ignores the image's proportions.
bool CLedButton::SetStateIcon(uint32_t state, const QString& resource, int width, int height) {
    if (state >= StateCount()) return false;
    QPixmap pixmap(resource);
    if (!pixmap.isNull() && width > 0 && height > 0 && pixmap.size() != QSize(width, height))
        pixmap = pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return SetStateIcon(state, pixmap);
}

bool CLedButton::SetStateIcon(uint32_t state, const QPixmap& icon) {
    if (state >= StateCount()) return false;
    // Clearing first means a null pixmap needs no further work. Nothing here schedules a repaint;
    // that is left to the caller.
    ClearStateIcon(state);
    if (icon.isNull()) return true;
    LedState& s = states_[state];
    s.icon = icon;
    s.iconWidth = icon.width();
    s.iconHeight = icon.height();
    return true;
}

void CLedButton::ClearStateIcon(uint32_t state) {
    if (state >= StateCount()) return;
    LedState& s = states_[state];
    s.icon = QPixmap();
    s.iconWidth = 0;
    s.iconHeight = 0;
}

void CLedButton::ResetStateColors(bool redraw) {
    for (LedState& s : states_) {
        s.textColor = ButtonText(palette());
        s.backgroundColor = ButtonFace(palette());
    }
    if (redraw) Repaint();
}

// The range check lets DrawBackground pass current_ unchecked, even after the state count has
// shrunk below it.
QColor CLedButton::GetStateBkColor(uint32_t state) const {
    if (state >= StateCount()) return ButtonFace(palette());
    return states_[state].backgroundColor;
}

void CLedButton::SetTextOnLeft(bool onLeft) {
    textOnLeft_ = onLeft;
    Repaint();
}

void CLedButton::SetTextAlign(TextAlign align) {
    align_ = align;
    Repaint();
}

// Allows a fixed 16 pixels for the icon, whatever size the states' icons have. A caption 60 wide
// and 14 high gives 79 by 16. The caption is measured as one line here, though painting wraps it
// when the control is narrower.
QSize CLedButton::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return QSize(16 + kIconTextGap + text.width(), qMax(16, text.height()));
}

void CLedButton::DrawBackground(QPainter& painter, const QRect& rect) {
    painter.fillRect(rect, GetStateBkColor(current_));
}

void CLedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    disabled_ = !isEnabled();
    const QRect item = rect();
    DrawBackground(painter, item);

    // Stands in when current_ has no entry: system colours and no icon, so the caption is still
    // drawn.
    const LedState fallback{ButtonText(palette()), ButtonFace(palette()), QPixmap(), 0, 0};
    const LedState& state = current_ < StateCount() ? states_[current_] : fallback;

    const LedLayout layout = LayOutLed(item, state.iconWidth, state.iconHeight, textOnLeft_);
    if (!state.icon.isNull() && layout.iconVisible) {
        if (disabled_) {
            const QPixmap grey = QIcon(state.icon).pixmap(state.icon.size(), QIcon::Disabled);
            painter.drawPixmap(layout.iconBox, grey);
        } else {
            painter.drawPixmap(layout.iconBox, state.icon);
        }
        if (statusLamp_ && current_ == LedRed && !disabled_) DrawFaultMark(painter, layout.iconBox);
    }
    // A lamp reached with Tab shows where the focus is.
    if (statusLamp_ && hasFocus()) {
        painter.save();
        painter.setPen(QPen(ButtonText(palette()), 1, Qt::DotLine));
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so without
        // the reduction the right and bottom edges would fall outside the widget.
        painter.drawRect(item.adjusted(0, 0, -1, -1));
        painter.restore();
    }

    const QString caption = text();
    if (caption.isEmpty()) return;
    int flags = Qt::TextWordWrap | Qt::AlignVCenter;
    switch (align_) {
        case TextAlign::Center:
            flags |= Qt::AlignHCenter;
            break;
        case TextAlign::Right:
            flags |= Qt::AlignRight;
            break;
        case TextAlign::Left:
            flags |= Qt::AlignLeft;
            break;
    }
    // Wrapped to the width of the text area first; the resulting box is then moved as a whole, and
    // the flags align the lines within it.
    const QRect measured = painter.fontMetrics().boundingRect(layout.textArea, Qt::TextWordWrap, caption);
    QRect box = PlaceCaption(layout.textArea, measured.size(), align_);
    if (disabled_) {
        // Disabled text looks engraved: a light copy one pixel down and right, then the dark one
        // over it. The order matters, as the light copy would otherwise cover parts of the dark
        // text.
        painter.setPen(Highlight3D(palette()));
        painter.drawText(box.translated(1, 1), flags, caption);
        painter.setPen(ButtonShadow(palette()));
        painter.drawText(box, flags, caption);
    } else {
        painter.setPen(state.textColor);
        painter.drawText(box, flags, caption);
    }
}

void CLedButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // A theme change gives every state the new system colours.
    if (event->type() == QEvent::PaletteChange) ResetStateColors(true);
}

void CLedButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    update();
}

void CLedButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void ConfigureStatusLamp(CLedButton& lamp) {
    // Has to come first: a new lamp has two states, and SetStateIcon refuses an index beyond the
    // count. The repaint it schedules runs later from the event loop, when the icons are in place.
    lamp.SetStateCount(3, true);
    lamp.SetStateIcon(LedGreen, resources::Pixmap(resources::kLampGreen));
    lamp.SetStateIcon(LedRed, resources::Pixmap(resources::kLampRed));
    lamp.SetStateIcon(LedGrey, resources::Pixmap(resources::kLampGrey));
    lamp.SetState(LedGrey, 0);
    // After the first grey, which a new lamp is not news for.
    lamp.MakeStatusLamp();
}

}  // namespace kelvaro
