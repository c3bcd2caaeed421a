#pragma once
// "Charts": a window of its own, not modal, with three plots on one time axis
// (cell voltages, pack voltage and sum of cells, temperatures) drawn from the
// recording's chart model. It follows the samples live within the time window
// chosen, can pause, marks the lamps' trips and saves itself as a PNG.
#include <QList>
#include <QPointF>
#include <QWidget>
#include <array>
#include <limits>
#include <vector>

#include "core/prompts.h"
#include "recording/chart_model.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class CPlotLines;

class CChartsWindow final : public QWidget {
    Q_OBJECT
public:
    // `model` must outlive the window.
    CChartsWindow(const kelvaro::recording::ChartModel& model, kelvaro::Prompts& prompts, QWidget* parent = nullptr);

    // A new sample is in the model: redraw soon (at most a few times a second).
    void ScheduleRefresh();
    // Redraws from the model now (unless paused); while the window is hidden or
    // minimised it only notes that it is behind, and redraws when shown.
    void Refresh();
    // "Save Image...": asks for a file and writes the three plots as a PNG.
    void SaveImage();
    // Writes the plots to `path` as a PNG; false when it cannot be written.
    bool WriteImage(const QString& path);

    QComboBox* WindowList() const { return windowList_; }
    QCheckBox* PauseBox() const { return pause_; }
    QPushButton* SaveButton() const { return save_; }
    // The legend entry of a model series (its name, pen and shown or hidden,
    // attached to its plot's axes); null until it has data. It holds no points:
    // the plot's lines are drawn by one item of the plot.
    QLineSeries* Line(int series) const { return lines_[static_cast<size_t>(series)]; }
    // The points drawn for a model series, in the plot's units (milliseconds
    // since the epoch, the value); empty until it has data.
    const QList<QPointF>& DrawnPoints(int series) const { return linePoints_[static_cast<size_t>(series)]; }
    // The trip markers of a kind; null until one tripped.
    QScatterSeries* TripMarkers(int kind) const { return trips_[static_cast<size_t>(kind)]; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct PlotParts {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QDateTimeAxis* time = nullptr;
        QValueAxis* value = nullptr;
        CPlotLines* lines = nullptr;  // draws every line of the plot
        // The values' range the value axis was set from; none yet.
        float low = std::numeric_limits<float>::quiet_NaN(), high = low;
    };
    PlotParts MakePlot(const QString& title, const QString& unit, const QString& format);
    QLineSeries* EnsureLine(int series);
    QScatterSeries* EnsureTrips(int kind);
    void ConnectLegend(QChart* chart);
    // Companion cells have been seen.
    bool TwoChip() const;
    bool Showing() const;
    // A redraw of the three plots from one moment of the model: StartPass takes
    // the time range (false when nothing is to be drawn), RefreshPlot draws one.
    bool StartPass();
    void RefreshPlot(int plot);
    // The redraw a new sample schedules: the plots in turns of the event loop.
    void RefreshInTurns();
    // Pixel columns of the plot areas (all three are as wide).
    int Columns() const;

    const kelvaro::recording::ChartModel& model_;
    kelvaro::Prompts& prompts_;
    QComboBox* windowList_ = nullptr;
    QCheckBox* pause_ = nullptr;
    QPushButton* save_ = nullptr;
    QWidget* plotArea_ = nullptr;
    std::array<PlotParts, 3> plots_{};
    std::array<QLineSeries*, kelvaro::recording::kChartSeries> lines_{};
    std::array<QScatterSeries*, kelvaro::recording::kTripKinds> trips_{};
    // Reused between redraws.
    std::vector<kelvaro::recording::ChartPoint> points_, reduced_;
    std::array<QList<QPointF>, kelvaro::recording::kChartSeries> linePoints_;
    int columns_ = 0;  // what the lines were reduced to
    long pass_ = 0;    // a later pass drops what is left of an earlier one
    kelvaro::recording::ChartWindow passWindow_ = kelvaro::recording::ChartWindow::TenMinutes;
    double passFrom_ = 0.0, passTo_ = 0.0;
    bool refreshPending_ = false;
    bool stale_ = false;  // samples came while nobody could see them
    bool drawn_ = false;  // a pass has filled the plots
};

inline constexpr const char* kChartImageFilter = "PNG Images (*.png)|*.png||";
