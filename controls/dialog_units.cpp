#include "controls/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

namespace kelvaro {

namespace {

int MulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    // Round half away from zero, as the platform's MulDiv.
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

}  // namespace

int DluToPixelsX(int dlu, DialogBaseUnits base) {
    return MulDiv(dlu, base.x, 4);
}
int DluToPixelsY(int dlu, DialogBaseUnits base) {
    return MulDiv(dlu, base.y, 8);
}

QRect DluRect(int x, int y, int w, int h, DialogBaseUnits base) {
    return QRect(DluToPixelsX(x, base), DluToPixelsY(y, base), DluToPixelsX(w, base), DluToPixelsY(h, base));
}

double DialogPointSizeFor(double desktopPointSize) {
    constexpr double kOwn = 8;
    // The largest of the desktops' own defaults: up to it the window is as it always was.
    constexpr double kOrdinary = 11;
    if (!(desktopPointSize > kOrdinary)) return kOwn;
    return kOwn * desktopPointSize / kOrdinary;
}

double DesktopPointSize() {
    const QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (desktop.pointSizeF() > 0) return desktop.pointSizeF();
    // A font given in pixels: points at the screen's logical resolution.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (desktop.pixelSize() > 0 && screen && screen->logicalDotsPerInchY() > 0)
        return desktop.pixelSize() * 72.0 / screen->logicalDotsPerInchY();
    return 0;
}

QFont DialogFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(DialogPointSizeFor(DesktopPointSize()));
    f.setStyleHint(QFont::SansSerif);
    return f;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics m(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = m.horizontalAdvance(letters);
    return DialogBaseUnits{(width / 26 + 1) / 2, m.height()};
}

DialogBaseUnits DialogUnits() {
    static const DialogBaseUnits units = BaseUnitsOf(DialogFont());
    return units;
}

}  // namespace kelvaro
