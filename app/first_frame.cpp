#include "app/first_frame.h"

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <atomic>

#include "resources/resources.h"

namespace kelvaro {

namespace {

// Reading any image by file name makes Qt list its image plugins and load
// each one to ask whether it reads that suffix: milliseconds, on whichever
// thread reads first. Done here, the window's own images and the style's
// frames find them loaded.
void LoadImagePlugins() {
    QImageReader(QString::fromLatin1(resources::kLampGrey)).read();
}

// A translucent fill of more than about a hundred rows is spread over the
// global thread pool; this starts the pool's threads before the first frame
// needs them. It has to run outside the pool: a fill from a pool thread is
// not spread.
void StartPaintThreads() {
    QImage image(16, 512, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 128));
}

}  // namespace

std::unique_ptr<FirstFrameWarmUp> FirstFrameWarmUp::StartOnce() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return nullptr;
    // Qt spreads a translucent fill over every core. The window's fills are
    // small, and waking many threads for each costs more than it saves: on
    // 16 cores painting the first frame took a third longer than with two.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::min(pool->maxThreadCount(), kPaintThreads));
    return std::unique_ptr<FirstFrameWarmUp>(new FirstFrameWarmUp());
}

FirstFrameWarmUp::FirstFrameWarmUp()
    : thread_([] {
          LoadImagePlugins();
          StartPaintThreads();
      }) {}

FirstFrameWarmUp::~FirstFrameWarmUp() {
    thread_.join();
}

}  // namespace kelvaro
