#include "resources/resources.h"

namespace kelvaro::resources {

QIcon AppIcon() {
    QIcon icon;
    icon.addFile(QString::fromLatin1(kAppIcon));
    icon.addFile(QString::fromLatin1(kAppIconSmall));
    return icon;
}

}  // namespace kelvaro::resources
