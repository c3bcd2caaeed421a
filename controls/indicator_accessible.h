#pragma once
// The accessible interfaces of the self-drawn indicators, for the factory
// InstallAccessibleNames installs: a status lamp says what it watches and
// what its state means ("Short Circuit", "fault"), a state button is a toggle with its state ("DFET on"),
// a bit cell its name and value ("AC 5:7 set"), never a colour.
#include <QAccessibleInterface>
#include <QString>

namespace kelvaro {

QAccessibleInterface* IndicatorInterface(const QString& className, QObject* object);

}  // namespace kelvaro
