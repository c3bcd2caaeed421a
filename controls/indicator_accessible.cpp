#include "controls/indicator_accessible.h"

#include <QAccessibleWidget>

#include "controls/bit_cell.h"
#include "controls/color_button.h"
#include "controls/led_button.h"

namespace kelvaro {

namespace {

// A status lamp: read-only text, named by what it watches and, once known,
// its state ("Short Circuit: fault"); the meaning alone as value and description. A lamp that is
// not a status lamp (yet: the interface may be made before it becomes one)
// is a plain button.
class LampAccessible final : public QAccessibleWidget {
public:
    explicit LampAccessible(CLedButton* lamp) : QAccessibleWidget(lamp, QAccessible::Button) {}

    QAccessible::Role role() const override {
        // A label rather than an indicator: AT-SPI has no indicator role, and a
        // screen reader passes over the "unknown" role it becomes.
        return Lamp()->IsStatusLamp() ? QAccessible::StaticText : QAccessible::Button;
    }
    QString text(QAccessible::Text t) const override {
        if (!Lamp()->IsStatusLamp()) return t == QAccessible::Name ? Lamp()->Meaning() : QAccessibleWidget::text(t);
        switch (t) {
            case QAccessible::Name:
                return Lamp()->accessibleName().isEmpty() ? Lamp()->text() : Lamp()->accessibleName();
            // Said after the name by some readers, in place of its colour.
            case QAccessible::Value:
            case QAccessible::Description:
                return LampMeaning(Lamp()->State());
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = Lamp()->IsStatusLamp();
        return s;
    }
    QStringList actionNames() const override {
        return Lamp()->IsStatusLamp() ? QStringList() : QStringList{pressAction()};
    }

private:
    CLedButton* Lamp() const { return static_cast<CLedButton*>(widget()); }
};

// A state button: a toggle, checked while on; its value is the state, which
// its name ("DFET on") carries too.
class StateButtonAccessible final : public QAccessibleWidget {
public:
    explicit StateButtonAccessible(CColorButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return Button()->accessibleName().isEmpty() ? Button()->text() : Button()->accessibleName();
            case QAccessible::Value:
                return Button()->StateText();
            case QAccessible::Description:
                return {};
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->ColorIndex() == 1;
        return s;
    }
    QStringList actionNames() const override { return {pressAction(), toggleAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) Button()->click();
    }

private:
    CColorButton* Button() const { return static_cast<CColorButton*>(widget()); }
};

// A bit cell: read-only text, its name and its value together.
class BitCellAccessible final : public QAccessibleWidget {
public:
    explicit BitCellAccessible(CBitCell* cell) : QAccessibleWidget(cell, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return Cell()->Spoken();
            case QAccessible::Value:
                return Cell()->ValueText();
            case QAccessible::Description:
                return {};
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

private:
    CBitCell* Cell() const { return static_cast<CBitCell*>(widget()); }
};

}  // namespace

QAccessibleInterface* IndicatorInterface(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("kelvaro::CLedButton")) return new LampAccessible(static_cast<CLedButton*>(object));
    if (className == QLatin1String("kelvaro::CColorButton"))
        return new StateButtonAccessible(static_cast<CColorButton*>(object));
    if (className == QLatin1String("kelvaro::CBitCell")) return new BitCellAccessible(static_cast<CBitCell*>(object));
    return nullptr;
}

}  // namespace kelvaro
