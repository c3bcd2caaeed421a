#pragma once
// Finding a page's controls as a screen reader does: by accessible name.
#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

namespace kelvaro::testing {

// The first child of the type with the name; nullptr when there is none.
template <typename W = QWidget>
W* FindNamed(const QWidget& root, const QString& name) {
    for (W* w : root.findChildren<W*>())
        if (w->accessibleName() == name) return w;
    return nullptr;
}

// As FindNamed, and a missing control fails the test.
template <typename W = QWidget>
W* RequireNamed(const QWidget& root, const QString& name) {
    W* w = FindNamed<W>(root, name);
    if (!w) ADD_FAILURE() << "no control named \"" << name.toStdString() << "\"";
    return w;
}

}  // namespace kelvaro::testing
