#include "controls/dialog_units.h"

#include <QFontMetrics>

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

QFont DialogFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSize(8);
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
