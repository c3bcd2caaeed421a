#pragma once
// The accessible interfaces of a live status line and its announcement, for
// the factory InstallAccessibleNames installs.
#include <QAccessibleInterface>
#include <QString>

namespace kelvaro {

QAccessibleInterface* LiveStatusInterface(const QString& className, QObject* object);

}  // namespace kelvaro
