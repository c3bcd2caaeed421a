#include "controls/accessible_combo.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

#include "controls/accessible_line_edit.h"
#include "controls/indicator_accessible.h"
#include "controls/live_status.h"
#include "controls/live_status_accessible.h"
#include "controls/radio_pair.h"

namespace kelvaro {

namespace {

// A drop-down list as Qt presents it everywhere but on Linux: the widget's
// accessible name (a buddy label shown beside it is reported as its label by
// QAccessibleWidget), the current item as value, the popup list (and the text
// field of an editable list) as children. The current item is also the
// list's read-only text: a screen reader on Linux (Orca) takes a closed
// list's value from its text, not from the value, and says nothing without it.
class ComboAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        // A closed list stepped with the arrow keys says its new item: Orca
        // says nothing of it on its own. Not while its popup is open (the
        // popup's items are heard) nor when the focus is elsewhere.
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] {
            if (combo->hasFocus() && !combo->view()->isVisible() && !combo->isEditable())
                Announce(*combo, combo->currentText());
        });
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Current();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface: the current item, read only, with no caret or selection.
    QString text(int startOffset, int endOffset) const override {
        const QString current = Current();
        startOffset = qBound(0, startOffset, current.size());
        endOffset = endOffset < 0 ? current.size() : qBound(startOffset, endOffset, current.size());
        return current.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Current().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    int childCount() const override { return Combo()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(Combo()->view());
        if (index == 1 && Combo()->isEditable()) return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == Combo()->view()) return 0;
        if (Combo()->isEditable() && child->object() == Combo()->lineEdit()) return 1;
        return -1;
    }
    // An editable list passes its focus to its text field.
    QAccessibleInterface* focusChild() const override { return Combo()->isEditable() ? child(1) : nullptr; }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Combo()->view()->isVisible();
        s.editable = Combo()->isEditable();
        return s;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) return;
        if (Combo()->view()->isVisible())
            Combo()->hidePopup();
        else
            Combo()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
    QString Current() const { return Combo()->isEditable() ? Combo()->lineEdit()->text() : Combo()->currentText(); }
};

QAccessibleInterface* NamedListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox") && object && object->isWidgetType())
        return new ComboAccessible(static_cast<QComboBox*>(object));
    if (QAccessibleInterface* indicator = IndicatorInterface(className, object)) return indicator;
    if (QAccessibleInterface* radio = RadioPairInterface(className, object)) return radio;
    if (QAccessibleInterface* field = LineEditInterface(className, object)) return field;
    return LiveStatusInterface(className, object);
}

}  // namespace

void InstallAccessibleNames() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&NamedListFactory);
}

}  // namespace kelvaro
