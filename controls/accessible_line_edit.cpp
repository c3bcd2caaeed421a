/*
 * Presents a QLineEdit to screen readers, reading text, caret, selection and unit from the widget
 * at each call and keeping no copy. LineEditInterface decides whether a widget gets such an
 * object. Text read out passes through Shown(), which blanks a field that hides its input, while a
 * new value and the insert, delete and replace calls all end in Put(), which may refuse them. The
 * unit travels as a dynamic property on the widget, so SetFieldUnit works whether or not an
 * interface exists yet.
 */
#include "controls/accessible_line_edit.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QValidator>

namespace kelvaro {

namespace {

constexpr char kUnit[] = "kelvaroFieldUnit";

class LineEditAccessible final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        // Checked afresh on each call, so a read-only field offers no edit interface and regains
        // it once it is writable.
        if (t == QAccessible::EditableTextInterface && !Field()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const QString unit = Field()->property(kUnit).toString();
            // "12.5" with unit "V" reads as "12.5 V"; an empty or hidden text reads as empty, with
            // no lone unit.
            return unit.isEmpty() || Shown().isEmpty() ? Shown() : Shown() + QLatin1Char(' ') + unit;
        }
        return QAccessibleWidget::text(t);
    }
    // A value set through the interface (a screen reader's paste) is the field's text.
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        Put(text);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !Field()->isReadOnly();
        s.readOnly = Field()->isReadOnly();
        s.selectableText = true;
        // Counts NoEcho and PasswordEchoOnEdit too, matching the test in Shown().
        s.passwordEdit = Field()->echoMode() != QLineEdit::Normal;
        return s;
    }

    // QAccessibleTextInterface: the whole text, offsets clipped to it.
    QString text(int startOffset, int endOffset) const override {
        const QString all = Shown();
        startOffset = qBound(0, startOffset, static_cast<int>(all.size()));
        // A negative end means up to the end of the text: for "12.5", (1, -1) gives "2.5". An end
        // before the start is raised to it, so (3, 1) gives an empty string.
        endOffset =
            endOffset < 0 ? static_cast<int>(all.size()) : qBound(startOffset, endOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Field()->hasSelectedText()) return;
        *startOffset = Field()->selectionStart();
        *endOffset = Field()->selectionEnd();
    }
    int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
    // A line edit holds one selection, so adding one replaces the current one.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) Field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0) return;
        // QLineEdit wants a length, not an end: offsets 2 and 5 become start 2, length 3.
        Field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Field()->cursorPosition(); }
    void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // QAccessibleEditableTextInterface, for a field the user may type into.
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        // Works on the real text, not Shown(), so a hidden field keeps the characters outside the
        // range. On "12.5", replacing 0 to 2 with "3" hands Put() the whole "3.5".
        QString all = Field()->text();
        startOffset = qBound(0, startOffset, static_cast<int>(all.size()));
        endOffset = qBound(startOffset, endOffset, static_cast<int>(all.size()));
        Put(all.replace(startOffset, endOffset - startOffset, text));
    }

private:
    QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }
    // Text from outside goes in as typing would: not into a read-only field,
    // and only what the field's validator accepts.
    void Put(QString text) {
        if (Field()->isReadOnly()) return;
        int position = 0;
        // The validator may rewrite its argument, so Put takes a copy and stores the rewritten
        // text. An Intermediate result is refused as well, leaving the field unchanged.
        if (const QValidator* validator = Field()->validator();
            validator && validator->validate(text, position) != QValidator::Acceptable)
            return;
        Field()->setText(text);
    }
    // What the field shows: a password field's text is not read out.
    QString Shown() const { return Field()->echoMode() == QLineEdit::Normal ? Field()->text() : QString(); }
};

}  // namespace

void SetFieldUnit(QLineEdit& field, const QString& unit) {
    field.setProperty(kUnit, unit);
}

QAccessibleInterface* LineEditInterface(const QString& className, QObject* object) {
    // The cast below relies on this name test; a null return means no interface comes from here.
    if (className != QLatin1String("QLineEdit") || !object || !object->isWidgetType()) return nullptr;
    auto* field = static_cast<QLineEdit*>(object);
    // An editable list's text field belongs to the list's own interface.
    if (qobject_cast<QComboBox*>(field->parentWidget())) return nullptr;
    return new LineEditAccessible(field);
}

}  // namespace kelvaro
