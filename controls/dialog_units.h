#pragma once
// Dialog units to pixels, in one place. A dialog unit is a quarter of the
// dialog font's average character width horizontally and an eighth of its
// height vertically, so layouts keep their proportions with the font.
#include <QFont>
#include <QRect>

namespace kelvaro {

struct DialogBaseUnits {
    int x = 0;  // average character width in pixels
    int y = 0;  // character height in pixels
};

// Pure conversion (rounded as the classic MulDiv does).
int DluToPixelsX(int dlu, DialogBaseUnits base);
int DluToPixelsY(int dlu, DialogBaseUnits base);
QRect DluRect(int x, int y, int w, int h, DialogBaseUnits base);

// The dialog font's point size for a desktop font of `desktopPointSize`:
// 8 for every ordinary desktop default (Qt's 9, KDE's 10, GNOME's 11 point),
// larger in proportion beyond 11 point, so a 16 point desktop gets 8 * 16 / 11.
// A size that is not positive (unknown) keeps 8.
double DialogPointSizeFor(double desktopPointSize);
// The desktop's font size in points: the platform theme's general font
// (QApplication::setFont does not change it); 0 when it is unknown.
double DesktopPointSize();
// The dialog font: DejaVu Sans (the metric-stable stand-in for "MS Sans
// Serif"), 8 point or larger after the desktop's font size.
QFont DialogFont();
// Base units measured from a font (needs a QGuiApplication).
DialogBaseUnits BaseUnitsOf(const QFont& font);
// Base units of DialogFont(), measured once.
DialogBaseUnits DialogUnits();

}  // namespace kelvaro
