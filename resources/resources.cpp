/*
 * Loads images through Qt's application-wide pixmap cache, keyed by resource path; the icon is
 * built from the same lookups.
 */
#include "resources/resources.h"

#include <QPixmapCache>

namespace kelvaro::resources {

QPixmap Pixmap(const char* resource) {
    const QString path = QString::fromLatin1(resource);
    QPixmap pixmap;
    // An evicted image is simply read again.
    if (!QPixmapCache::find(path, &pixmap)) {
        pixmap = QPixmap(path);
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

QIcon AppIcon() {
    QIcon icon;
    icon.addPixmap(Pixmap(kAppIcon));
    icon.addPixmap(Pixmap(kAppIconSmall));
    return icon;
}

}  // namespace kelvaro::resources
