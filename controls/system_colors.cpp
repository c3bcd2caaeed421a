/*
 * Measures how well two colours can be told apart and picks readable caption colours from that,
 * and also turns colours into short names. The functions keep no state.
 */
#include "controls/system_colors.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

double RelativeLuminance(const QColor& color) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// White preferred on grey 128 reaches a ratio of only about 3.9, short of 4.5, while black reaches
// about 5.3, so black is returned. A tie goes to black.
QColor ReadableOn(const QColor& background, const QColor& preferred) {
    if (ContrastRatio(preferred, background) >= kReadableContrast) return preferred;
    const QColor black(Qt::black), white(Qt::white);
    return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

QString ColorName(const QColor& color) {
    struct Named {
        QRgb rgb;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {qRgb(255, 0, 0), "red"},       {qRgb(0, 255, 0), "green"}, {qRgb(128, 128, 128), "grey"},
        {qRgb(255, 255, 255), "white"}, {qRgb(0, 0, 0), "black"},
    };
    // rgb() reports full opacity whatever the colour's alpha, so a translucent red is still named
    // "red".
    const QRgb rgb = color.rgb();
    for (const Named& n : kNames)
        if (n.rgb == rgb) return QString::fromLatin1(n.name);
    return color.name();
}

}  // namespace kelvaro
