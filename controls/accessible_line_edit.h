#pragma once
// A single-line text field as a screen reader on Linux should meet it: its
// caption (its label, or else its accessible name), its full text, and its
// unit where one is set (SetFieldUnit: the "V" beside a voltage), as value;
// the text with its caret and selection as the text interface gives them,
// every character of it. Needs InstallAccessibleNames.
#include <QAccessibleInterface>
#include <QString>

class QLineEdit;

namespace kelvaro {

void SetFieldUnit(QLineEdit& field, const QString& unit);

QAccessibleInterface* LineEditInterface(const QString& className, QObject* object);

}  // namespace kelvaro
