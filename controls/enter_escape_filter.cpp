#include "controls/enter_escape_filter.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

namespace kelvaro {

void EnterEscapeFilter::Install(QWidget* page) {
    new EnterEscapeFilter(page);
}

EnterEscapeFilter::EnterEscapeFilter(QWidget* page) : QObject(page), page_(page) {
    Watch(page);
}

void EnterEscapeFilter::Watch(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Drop-down popups are windows of their own and keep their Escape.
    if (!widget || (widget->isWindow() && widget != page_)) return;
    widget->installEventFilter(this);
    for (QObject* child : widget->children()) Watch(child);
}

bool EnterEscapeFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
            break;
        }
        case QEvent::ChildAdded:
            Watch(static_cast<QChildEvent*>(event)->child());
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kelvaro
