/*
 * Blocks Enter and Escape for one page through an application-wide filter that returns true for
 * key presses aimed at the page or its descendants.
 */
#include "controls/enter_escape_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kelvaro {

namespace {
const char* const kFiltered = "kelvaroEnterEscapeFiltered";
}  // namespace

void EnterEscapeFilter::Install(QWidget* page) {
    // The walk stops at the page's own window, because isAncestorOf() does not reach into child
    // windows: a dialog needs its own filter even when its parent window has one.
    for (QWidget* w = page; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->property(kFiltered).toBool()) return;
    new EnterEscapeFilter(page);
}

EnterEscapeFilter::EnterEscapeFilter(QWidget* page) : QObject(page), page_(page) {
    page_->setProperty(kFiltered, true);
    QApplication::instance()->installEventFilter(this);
}

bool EnterEscapeFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
    // Drop-down popups are windows of their own and keep their Escape.
    auto* widget = static_cast<QWidget*>(watched);
    return widget == page_ || page_->isAncestorOf(widget);
}

}  // namespace kelvaro
