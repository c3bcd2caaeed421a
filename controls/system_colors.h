#pragma once
// The classic system colours the self-drawn controls name, taken from a
// widget's palette so they follow the theme. Reduced to 8 bits a channel,
// as they land on the screen.
#include <QColor>
#include <QPalette>
#include <QString>

namespace kelvaro {

inline QColor SystemColor(const QPalette& p, QPalette::ColorGroup group, QPalette::ColorRole role) {
    return QColor(p.color(group, role).rgb());
}
inline QColor ButtonFace(const QPalette& p) {
    return SystemColor(p, QPalette::Active, QPalette::Button);
}
inline QColor ButtonText(const QPalette& p) {
    return SystemColor(p, QPalette::Active, QPalette::ButtonText);
}
inline QColor Highlight3D(const QPalette& p) {
    return SystemColor(p, QPalette::Active, QPalette::Light);
}
inline QColor ButtonShadow(const QPalette& p) {
    return SystemColor(p, QPalette::Active, QPalette::Dark);
}
inline QColor DarkShadow3D(const QPalette& p) {
    return SystemColor(p, QPalette::Active, QPalette::Shadow);
}
inline QColor GrayText(const QPalette& p) {
    return SystemColor(p, QPalette::Disabled, QPalette::ButtonText);
}

// Contrast between two colours as the web's accessibility guidelines reckon
// it: 1 (none) to 21 (black on white), from their relative luminance.
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& a, const QColor& b);
// The least contrast a caption needs against its background.
inline constexpr double kReadableContrast = 4.5;
// `preferred` where it reads well on `background`, else whichever of black
// and white reads better there.
QColor ReadableOn(const QColor& background, const QColor& preferred);

// Short name of a colour for accessible descriptions: "red", "green", "grey",
// "white", "black", otherwise "#rrggbb".
QString ColorName(const QColor& color);

}  // namespace kelvaro
