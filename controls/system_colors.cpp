#include "controls/system_colors.h"

namespace kelvaro {

QString ColorName(const QColor& color) {
    struct Named {
        QRgb rgb;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {qRgb(255, 0, 0), "red"},       {qRgb(0, 255, 0), "green"}, {qRgb(128, 128, 128), "grey"},
        {qRgb(255, 255, 255), "white"}, {qRgb(0, 0, 0), "black"},
    };
    const QRgb rgb = color.rgb();
    for (const Named& n : kNames)
        if (n.rgb == rgb) return QString::fromLatin1(n.name);
    return color.name();
}

}  // namespace kelvaro
