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

// Short name of a colour for accessible descriptions: "red", "green", "grey",
// "white", "black", otherwise "#rrggbb".
QString ColorName(const QColor& color);

}  // namespace kelvaro
