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

// The dialog font: DejaVu Sans, 8 point (the metric-stable stand-in for "MS Sans Serif").
QFont DialogFont();
// Base units measured from a font (needs a QGuiApplication).
DialogBaseUnits BaseUnitsOf(const QFont& font);
// Base units of DialogFont(), measured once.
DialogBaseUnits DialogUnits();

}  // namespace kelvaro
