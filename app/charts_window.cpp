#include "app/charts_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "controls/window_owner.h"

using namespace kelvaro::recording;

namespace {

constexpr int kCellsPlot = 0;
constexpr int kPackPlot = 1;
constexpr int kTemperaturePlot = 2;
constexpr int kRefreshMs = 250;
// The plot areas' edges, the same in all three plots so their time axes line up;
// the legends sit in the right margin.
constexpr qreal kPlotLeft = 72;
constexpr qreal kPlotRight = 190;
constexpr qreal kPlotTop = 30;
constexpr qreal kPlotBottom = 34;
const char* const kWindowItems[] = {
    QT_TRANSLATE_NOOP("CChartsWindow", "1 min"), QT_TRANSLATE_NOOP("CChartsWindow", "10 min"),
    QT_TRANSLATE_NOOP("CChartsWindow", "1 h"), QT_TRANSLATE_NOOP("CChartsWindow", "Everything")};

// One colour per cell, the same in every run: main chip's cells, then the companion's.
const QColor kCellColors[kCellSeries] = {
    QColor(31, 119, 180), QColor(255, 127, 14),  QColor(44, 160, 44),  QColor(214, 39, 40),  QColor(148, 103, 189),
    QColor(140, 86, 75),  QColor(227, 119, 194), QColor(23, 190, 207), QColor(188, 189, 34), QColor(127, 127, 127),
    QColor(0, 0, 128),    QColor(128, 0, 0),     QColor(0, 128, 128),  QColor(85, 107, 47),
};
const QColor kTripColors[kTripKinds] = {
    QColor(128, 128, 128), QColor(230, 120, 0), QColor(200, 80, 0), QColor(120, 60, 160), QColor(200, 0, 0),
    QColor(160, 0, 80),    QColor(0, 90, 160),  QColor(220, 0, 0),  QColor(0, 0, 200),
};

// twoChip: the cells carry their chip's name, as on the Monitor page's hidden column headings.
QString SeriesName(int series, bool twoChip) {
    if (series < kCellSeries) {
        const int chip = series / kelvaro::kReadingCellPositions;
        const int cell = series % kelvaro::kReadingCellPositions + 1;
        const QString name = QCoreApplication::translate("CChartsWindow", "CELL%1").arg(cell);
        return twoChip ? (chip == 0 ? QStringLiteral("QV7731 ") : QStringLiteral("QV5533 ")) + name : name;
    }
    switch (series) {
        case kPackSeries:
            return QCoreApplication::translate("CChartsWindow", "Pack Voltage");
        case kSumSeries:
            return QCoreApplication::translate("CChartsWindow", "Sum of Cells");
        case kExternalTempSeries:
            return QCoreApplication::translate("CChartsWindow", "External Temp");
        default:
            return QCoreApplication::translate("CChartsWindow", "Internal Temp");
    }
}

QColor SeriesColor(int series) {
    if (series < kCellSeries) return kCellColors[series];
    switch (series) {
        case kPackSeries:
            return QColor(0, 0, 0);
        case kSumSeries:
            return QColor(31, 119, 180);
        case kExternalTempSeries:
            return QColor(214, 39, 40);
        default:
            return QColor(255, 127, 14);
    }
}

int PlotOf(int series) {
    if (series < kCellSeries) return kCellsPlot;
    return series == kPackSeries || series == kSumSeries ? kPackPlot : kTemperaturePlot;
}

qint64 Msecs(double seconds) {
    return static_cast<qint64>(std::llround(seconds * 1000.0));
}

}  // namespace

// Every line of one plot, drawn straight from the window's points over the
// chart's plot area. Qt Charts would rebuild each changed line's outline (a
// stroke of the whole path) before painting it; this item only maps the points
// to pixels when it paints. Each line's series stays in the chart, empty, for
// its legend entry, its pen and whether it is shown.
class CPlotLines final : public QGraphicsItem {
public:
    explicit CPlotLines(QChart* chart) : QGraphicsItem(chart), chart_(chart) {
        // Over the grid and the axes, under the trip markers (a scatter series) and the legend.
        setZValue(kZValue);
        setFlag(QGraphicsItem::ItemClipsToShape, false);
        setAcceptedMouseButtons(Qt::NoButton);
    }

    void Add(const QLineSeries* series, const QList<QPointF>* points) { lines_.push_back({series, points}); }
    // The axes' ranges the points are mapped with, in their units.
    void SetRange(double fromX, double toX, double lowY, double highY) {
        fromX_ = fromX, toX_ = toX, lowY_ = lowY, highY_ = highY;
        update();
    }
    // The plot area moved or changed size.
    void AreaChanged() {
        prepareGeometryChange();
        area_ = chart_->plotArea();
        // A point on the area's right or bottom edge is drawn on the pixel past it, as Qt Charts does.
        drawn_ = area_.adjusted(0, 0, 1, 1);
    }

    QRectF boundingRect() const override { return drawn_; }
    QPainterPath shape() const override {
        QPainterPath path;
        path.addRect(drawn_);
        return path;
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        if (area_.isEmpty() || !(toX_ > fromX_) || !(highY_ > lowY_)) return;
        painter->save();
        painter->setClipRect(drawn_);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setBrush(Qt::NoBrush);
        const double sx = area_.width() / (toX_ - fromX_), sy = area_.height() / (highY_ - lowY_);
        const double left = area_.left(), bottom = area_.bottom();
        // Far outside the area a point only needs to stay on the right side of it.
        const auto place = [](double v) { return std::clamp(v, -1e6, 1e6); };
        for (const Line& line : lines_) {
            if (!line.series->isVisible() || line.points->isEmpty()) continue;
            // Segments each drawn with both ends, as Qt Charts draws a solid line:
            // a polyline leaves out a segment's last pixel, and with it a one-pixel peak.
            segments_.clear();
            QPointF previous;
            for (const QPointF& p : *line.points) {
                const QPointF q(place(left + (p.x() - fromX_) * sx), place(bottom - (p.y() - lowY_) * sy));
                if (&p != &line.points->front()) segments_.emplace_back(previous, q);
                previous = q;
            }
            if (segments_.empty()) segments_.emplace_back(previous, previous);
            painter->setPen(line.series->pen());
            painter->drawLines(segments_.data(), static_cast<int>(segments_.size()));
        }
        painter->restore();
    }

private:
    // Qt Charts stacks its axes at 3, its series at 4 and the legend at 5.
    static constexpr qreal kZValue = 3.5;
    struct Line {
        const QLineSeries* series;
        const QList<QPointF>* points;
    };
    QChart* chart_;
    std::vector<Line> lines_;
    std::vector<QLineF> segments_;
    QRectF area_, drawn_;
    double fromX_ = 0, toX_ = 0, lowY_ = 0, highY_ = 0;
};

CChartsWindow::CChartsWindow(const ChartModel& model, kelvaro::Prompts& prompts, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), prompts_(prompts) {
    setWindowTitle(tr("Charts"));
    setAccessibleName(tr("Charts"));
    resize(1000, 900);

    auto* top = new QHBoxLayout;
    auto* windowLabel = new QLabel(tr("Time window"), this);
    windowList_ = new QComboBox(this);
    for (const char* item : kWindowItems) windowList_->addItem(tr(item));
    windowList_->setCurrentIndex(static_cast<int>(ChartWindow::TenMinutes));
    windowList_->setAccessibleName(tr("Time window"));
    windowLabel->setBuddy(windowList_);
    pause_ = new QCheckBox(tr("Pause"), this);
    pause_->setAccessibleName(tr("Pause"));
    save_ = new QPushButton(tr("Save Image..."), this);
    save_->setAccessibleName(tr("Save Image..."));
    top->addWidget(windowLabel);
    top->addWidget(windowList_);
    top->addWidget(pause_);
    top->addStretch(1);
    top->addWidget(save_);

    plotArea_ = new QWidget(this);
    auto* plots = new QVBoxLayout(plotArea_);
    plots->setContentsMargins(0, 0, 0, 0);
    plots->setSpacing(0);
    plots_[kCellsPlot] = MakePlot(tr("Cell voltages"), QStringLiteral("V"), QStringLiteral("%.3f"));
    plots_[kPackPlot] = MakePlot(tr("Pack voltage and sum of cells"), QStringLiteral("V"), QStringLiteral("%.3f"));
    plots_[kTemperaturePlot] = MakePlot(tr("Temperatures"), QStringLiteral("\u00B0C"), QStringLiteral("%.1f"));
    // The cell plot has the most lines and the longest legend.
    plots->addWidget(plots_[kCellsPlot].view, 2);
    plots->addWidget(plots_[kPackPlot].view, 1);
    plots->addWidget(plots_[kTemperaturePlot].view, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(plotArea_, 1);

    connect(windowList_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(pause_, &QCheckBox::toggled, this, [this](bool paused) {
        if (!paused) Refresh();
    });
    connect(save_, &QPushButton::clicked, this, [this] { SaveImage(); });
    Refresh();
}

CChartsWindow::PlotParts CChartsWindow::MakePlot(const QString& title, const QString& unit, const QString& format) {
    PlotParts p;
    p.chart = new QChart;
    p.chart->setTitle(title);
    p.chart->legend()->setAlignment(Qt::AlignRight);
    p.chart->setMargins(QMargins(4, 2, 4, 2));
    p.time = new QDateTimeAxis;
    p.time->setFormat(QStringLiteral("hh:mm:ss"));
    p.time->setTickCount(7);
    p.value = new QValueAxis;
    p.value->setTitleText(unit);
    p.value->setLabelFormat(format);
    p.chart->addAxis(p.time, Qt::AlignBottom);
    p.chart->addAxis(p.value, Qt::AlignLeft);
    p.lines = new CPlotLines(p.chart);
    CPlotLines* lines = p.lines;
    connect(p.chart, &QChart::plotAreaChanged, this, [lines] { lines->AreaChanged(); });
    QChart* chart = p.chart;
    connect(chart, &QChart::geometryChanged, this, [this, chart] {
        const QSizeF size = chart->size();
        chart->setPlotArea(QRectF(kPlotLeft, kPlotTop, std::max<qreal>(10, size.width() - kPlotLeft - kPlotRight),
                                  std::max<qreal>(10, size.height() - kPlotTop - kPlotBottom)));
        // The lines were reduced to the old width's columns.
        if (chart == plots_[kCellsPlot].chart && Columns() != columns_) ScheduleRefresh();
    });
    p.view = new QChartView(p.chart, plotArea_);
    // Lines without antialiasing: measured 5 to 30 % less per redraw, and a
    // dense one-pixel line looks the same; text stays antialiased.
    p.view->setRenderHint(QPainter::Antialiasing, false);
    p.view->setAccessibleName(title);
    return p;
}

QLineSeries* CChartsWindow::EnsureLine(int series) {
    QLineSeries*& line = lines_[static_cast<size_t>(series)];
    if (line) return line;
    const PlotParts& p = plots_[static_cast<size_t>(PlotOf(series))];
    line = new QLineSeries;
    line->setName(SeriesName(series, TwoChip()));
    // A pen of one pixel is drawn by the painter's fast line path; a wider one
    // is stroked as an outline first, which took half the time of a redraw.
    QPen pen(SeriesColor(series));
    pen.setWidthF(1.0);
    line->setPen(pen);
    p.chart->addSeries(line);
    line->attachAxis(p.time);
    line->attachAxis(p.value);
    p.lines->Add(line, &linePoints_[static_cast<size_t>(series)]);
    connect(line, &QLineSeries::visibleChanged, this, [lines = p.lines] { lines->update(); });
    ConnectLegend(p.chart);
    return line;
}

QScatterSeries* CChartsWindow::EnsureTrips(int kind) {
    QScatterSeries*& markers = trips_[static_cast<size_t>(kind)];
    if (markers) return markers;
    const PlotParts& p = plots_[kCellsPlot];
    markers = new QScatterSeries;
    markers->setName(tr("%1 trip").arg(QString::fromLatin1(TripName(kind))));
    markers->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    markers->setMarkerSize(9);
    markers->setColor(kTripColors[kind]);
    markers->setBorderColor(kTripColors[kind].darker());
    p.chart->addSeries(markers);
    markers->attachAxis(p.time);
    markers->attachAxis(p.value);
    ConnectLegend(p.chart);
    return markers;
}

void CChartsWindow::ConnectLegend(QChart* chart) {
    // Clicking a legend entry hides or shows its series; the entry stays, dimmed.
    for (QLegendMarker* marker : chart->legend()->markers()) {
        QObject::disconnect(marker, &QLegendMarker::clicked, this, nullptr);
        connect(marker, &QLegendMarker::clicked, this, [marker] {
            QAbstractSeries* series = marker->series();
            series->setVisible(!series->isVisible());
            marker->setVisible(true);
            QColor label = marker->labelBrush().color();
            label.setAlphaF(series->isVisible() ? 1.0 : 0.4);
            marker->setLabelBrush(label);
        });
    }
}

bool CChartsWindow::TwoChip() const {
    for (int s = kelvaro::kReadingCellPositions; s < kCellSeries; ++s)
        if (model_.HasData(s)) return true;
    return false;
}

void CChartsWindow::ScheduleRefresh() {
    if (refreshPending_ || pause_->isChecked()) return;
    // Nothing is drawn that nobody sees: the window catches up when shown again.
    if (!Showing()) {
        stale_ = true;
        return;
    }
    refreshPending_ = true;
    QTimer::singleShot(kRefreshMs, this, [this] {
        refreshPending_ = false;
        RefreshInTurns();
    });
}

bool CChartsWindow::Showing() const {
    return isVisible() && !isMinimized();
}

int CChartsWindow::Columns() const {
    return std::max(1, static_cast<int>(std::lround(plots_[kCellsPlot].chart->plotArea().width())));
}

void CChartsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) Refresh();
}

void CChartsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && stale_ && Showing()) Refresh();
}

void CChartsWindow::Refresh() {
    if (!StartPass()) return;
    for (int plot = 0; plot < static_cast<int>(plots_.size()); ++plot) RefreshPlot(plot);
}

void CChartsWindow::RefreshInTurns() {
    if (!StartPass()) return;
    // One plot per turn of the event loop: a click waits for at most one plot.
    // The three show the same time range, taken when the pass began.
    RefreshPlot(0);
    for (int plot = 1; plot < static_cast<int>(plots_.size()); ++plot)
        QTimer::singleShot(0, this, [this, plot, pass = pass_] {
            if (pass == pass_ && !pause_->isChecked() && Showing()) RefreshPlot(plot);
        });
}

bool CChartsWindow::StartPass() {
    if (pause_->isChecked() || model_.Empty()) return false;
    // The first pass runs before the window is shown: Qt Charts lays out a
    // legend and a time axis first filled after the show without their labels.
    if (!Showing() && drawn_) {
        stale_ = true;
        return false;
    }
    drawn_ = true;
    stale_ = false;
    ++pass_;
    passWindow_ = static_cast<ChartWindow>(std::max(0, windowList_->currentIndex()));
    passFrom_ = model_.WindowStart(passWindow_);
    passTo_ = std::max(model_.LatestTime(), passFrom_ + 1.0);
    columns_ = Columns();
    return true;
}

void CChartsWindow::RefreshPlot(int plot) {
    // The plot's lines first, at most three points per pixel column.
    float low = INFINITY, high = -INFINITY;
    for (int s = 0; s < kChartSeries; ++s) {
        if (PlotOf(s) != plot) continue;
        QList<QPointF>& line = linePoints_[static_cast<size_t>(s)];
        line.clear();
        if (!model_.HasData(s)) continue;
        model_.Outline(s, passWindow_, points_);
        ReduceToColumns(points_, passFrom_, passTo_, columns_, reduced_);
        line.reserve(static_cast<qsizetype>(reduced_.size()));
        for (const ChartPoint& p : reduced_) {
            line.append(QPointF(static_cast<double>(Msecs(p.T)), p.V));
            // What lies left of the window is drawn to its edge but does not set the scale.
            if (p.T < passFrom_) continue;
            low = std::min(low, p.V);
            high = std::max(high, p.V);
        }
    }
    // The trip markers are the only points Qt Charts draws: empty them while the axes change.
    if (plot == kCellsPlot)
        for (QScatterSeries* markers : trips_)
            if (markers) markers->clear();
    PlotParts& p = plots_[static_cast<size_t>(plot)];
    p.time->setRange(QDateTime::fromMSecsSinceEpoch(Msecs(passFrom_)), QDateTime::fromMSecsSinceEpoch(Msecs(passTo_)));
    // The value axis is set only when the values' range changed: setting it and
    // rounding it to nice numbers are two changes that each lay the chart out again.
    if (std::isfinite(low) && (low != p.low || high != p.high)) {
        p.low = low, p.high = high;
        const float pad = std::max(0.01f, (high - low) * 0.08f);
        p.value->setRange(low - pad, high + pad);
        p.value->applyNiceNumbers();
    }
    for (int s = 0; s < kChartSeries; ++s)
        if (PlotOf(s) == plot && !linePoints_[static_cast<size_t>(s)].isEmpty()) EnsureLine(s);
    p.lines->SetRange(static_cast<double>(p.time->min().toMSecsSinceEpoch()),
                      static_cast<double>(p.time->max().toMSecsSinceEpoch()), p.value->min(), p.value->max());
    if (plot != kCellsPlot) return;

    // Companion cells came after the main chip's lines were named: name those by their chip too.
    if (TwoChip())
        for (int s = 0; s < kelvaro::kReadingCellPositions; ++s)
            if (lines_[static_cast<size_t>(s)]) lines_[static_cast<size_t>(s)]->setName(SeriesName(s, true));
    // Trips sit on the time axis of the cell plot.
    std::array<QList<QPointF>, kTripKinds> marks;
    const double base = p.value->min();
    for (const ChartModel::Trip& trip : model_.Trips(passWindow_))
        marks[static_cast<size_t>(trip.Kind)].append(QPointF(static_cast<double>(Msecs(trip.T)), base));
    for (int k = 0; k < kTripKinds; ++k) {
        if (marks[static_cast<size_t>(k)].isEmpty() && !trips_[static_cast<size_t>(k)]) continue;
        EnsureTrips(k)->replace(marks[static_cast<size_t>(k)]);
    }
}

bool CChartsWindow::WriteImage(const QString& path) {
    return plotArea_->grab().save(path, "PNG");
}

void CChartsWindow::SaveImage() {
    const std::optional<std::string> chosen = prompts_.ChooseFileToSave(kelvaro::OwnerOf(this), kChartImageFilter);
    if (!chosen) return;
    QString path = QString::fromStdString(*chosen);
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    const std::string file = path.toStdString();
    if (QFileInfo::exists(path) &&
        prompts_.Ask(kelvaro::OwnerOf(this), file + " already exists.\nDo you want to overwrite it?") !=
            kelvaro::Answer::Yes)
        return;
    if (!WriteImage(path)) {
        prompts_.Tell(kelvaro::OwnerOf(this), "Cannot write the image " + file);
        return;
    }
    prompts_.Notify(kelvaro::OwnerOf(this), "Wrote " + file);
}
