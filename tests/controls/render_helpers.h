#pragma once
// Rendering widgets into images and finding the pixels that carry meaning.
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdlib>
#include <functional>

namespace kelvaro::testing {

inline QImage Render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QColor At(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}

// Bounding box of the pixels inside `area` that match.
inline QRect BoundingBox(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(At(image, x, y))) box = box.united(QRect(x, y, 1, 1));
    return box;
}

// Antialiased glyph edges blend into the background: "near" allows for it.
inline bool Near(QColor a, QColor b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline bool Dark(QColor c) {
    return c.red() + c.green() + c.blue() < 3 * 110;
}

}  // namespace kelvaro::testing
