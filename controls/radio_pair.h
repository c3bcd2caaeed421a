#pragma once
// Two check boxes the program keeps exactly one of checked (Manual and Auto
// polling) behave and are heard as the radio pair they are: a screen reader
// meets radio buttons, and the arrow keys move to the other one and choose it
// (a click, so the owner's handler runs). They keep their look. Needs
// InstallAccessibleNames for the role.
#include <QAccessibleInterface>
#include <QString>

class QAbstractButton;

namespace kelvaro {

void MakeRadioPair(QAbstractButton& first, QAbstractButton& second);

QAccessibleInterface* RadioPairInterface(const QString& className, QObject* object);

}  // namespace kelvaro
