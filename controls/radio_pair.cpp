/*
 * Links two buttons through a dynamic property on each that points to the other, and everything
 * else reads that link. A shared event filter turns arrow keys into a move to the partner, and the
 * accessibility factory function hands out a radio button interface only for a check box that has
 * one. Keeping exactly one checked is left to the buttons' owner, whose click handlers run on each
 * choice.
 */
#include "controls/radio_pair.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QKeyEvent>

namespace kelvaro {

namespace {

constexpr char kPartner[] = "kelvaroRadioPartner";

// Null for a button that was never paired, as the missing property converts to a null pointer. The
// link does not own the partner.
QAbstractButton* PartnerOf(const QObject* button) {
    return qobject_cast<QAbstractButton*>(button->property(kPartner).value<QObject*>());
}

class RadioAccessible final : public QAccessibleWidget {
public:
    explicit RadioAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && Button()->accessibleName().isEmpty()) return Button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The generic widget interface knows nothing of check marks, so both flags are added from
        // the button itself.
        s.checkable = true;
        s.checked = Button()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) Button()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// The arrows go to the other button of the pair and choose it.
class ArrowKeys final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad arrows carry the keypad modifier and are accepted; with Shift, Ctrl or Alt held
        // the key goes on to the button.
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        switch (key->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
                break;
            default:
                return false;
        }
        QAbstractButton* other = PartnerOf(watched);
        // The key is swallowed even when the partner cannot be chosen, or the button's own arrow
        // handling could move the focus elsewhere.
        if (!other || !other->isEnabled()) return true;
        other->setFocus(Qt::TabFocusReason);
        // A click on a checked box would uncheck it, so a partner already chosen only gets the
        // focus.
        if (!other->isChecked()) other->click();
        return true;
    }
};

}  // namespace

void MakeRadioPair(QAbstractButton& first, QAbstractButton& second) {
    first.setProperty(kPartner, QVariant::fromValue<QObject*>(&second));
    second.setProperty(kPartner, QVariant::fromValue<QObject*>(&first));
    auto* keys = new ArrowKeys(&first);
    first.installEventFilter(keys);
    second.installEventFilter(keys);
    // An interface made before the pair was one (a name set at creation
    // makes one) is a check box's: dropped, so the next is the radio's.
    for (QAbstractButton* button : {&first, &second})
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

QAccessibleInterface* RadioPairInterface(const QString& className, QObject* object) {
    // Null tells Qt that this factory has no interface for the object, so ordinary check boxes
    // keep their usual one.
    if (!object || !object->isWidgetType() || className != QLatin1String("QCheckBox")) return nullptr;
    if (!PartnerOf(object)) return nullptr;
    return new RadioAccessible(static_cast<QAbstractButton*>(object));
}

}  // namespace kelvaro
