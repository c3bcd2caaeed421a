// Build tool: turns the program's own XPM icon into the PNG sizes the hicolor
// theme wants. The icon is pixel art, so it is only ever enlarged by whole
// multiples with no smoothing.
//   kelvaro-icon-png INPUT.xpm SIZE OUTPUT.png
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT.xpm SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[2]);
    if (icon.isNull() || icon.width() != icon.height() || size <= 0 || size % icon.width() != 0) {
        std::fprintf(stderr, "%s: cannot make a %s pixel icon from %s\n", argv[0], argv[2], argv[1]);
        return 1;
    }
    const QImage png =
        icon.convertToFormat(QImage::Format_ARGB32).scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!png.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
        return 1;
    }
    return 0;
}
