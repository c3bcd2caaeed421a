// The Charts window over long runs: what it draws per time window, and that it
// draws nothing while nobody can see it.
#include "app/charts_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "recording/chart_model.h"
#include "tests/support/fake_prompts.h"

namespace {

using namespace kelvaro;
using namespace kelvaro::recording;

constexpr double kStart = 1.7e9;  // seconds since the epoch, as the recording has them

// Fourteen series: two chips of five cells, pack, sum and both temperatures.
MonitorReadings Scan(long i, float cell1, bool overVoltage) {
    MonitorReadings m;
    const float wave = 0.01f * std::sin(static_cast<float>(i) / 20.0f + 0.3f);
    for (int chip = 0; chip < 2; ++chip)
        for (int p = 0; p < 5; ++p) m.Cells[chip][p] = 3.7f + 0.01f * p + wave;
    m.Cells[0][0] = cell1;
    m.PackVoltage = 37.0f + wave;
    m.CellSum = 37.0f - wave;
    m.ExternalCelsius = 25.0f + 10 * wave;
    m.InternalCelsius = 26.0f + 10 * wave;
    m.OverVoltage = overVoltage;
    m.UnderVoltage = false;
    return m;
}

float Cell1(long i) {
    return 3.7f + 0.01f * std::sin(static_cast<float>(i) / 20.0f + 0.3f);
}

double XOf(double seconds) {
    return static_cast<double>(std::llround(seconds * 1000.0));
}

// A day at a sample a second; at every time window the window's line of cell 1
// holds the one-sample spike, the trip marker is there, the points stay within
// three per pixel column, and "Everything" starts at the first reading.
TEST(ChartsWindow, ADaysSpikeTripAndFirstReadingShowInEveryTimeWindow) {
    ChartModel model;
    const long kSamples = 86400, kSpikeAt = kSamples - 40, kTripAt = kSamples - 25;
    for (long i = 0; i < kSamples; ++i)
        model.Add(kStart + static_cast<double>(i), Scan(i, i == kSpikeAt ? 4.6f : Cell1(i), i == kTripAt));
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    for (int w = 0; w < kChartWindows; ++w) {
        charts.WindowList()->setCurrentIndex(w);
        charts.Refresh();
        int lines = 0;
        for (int s = 0; s < kChartSeries; ++s) lines += charts.Line(s) != nullptr;
        EXPECT_EQ(lines, 14);
        const QList<QPointF> points = charts.DrawnPoints(0);
        ASSERT_FALSE(points.isEmpty()) << w;
        EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const QPointF& p) { return p.y() == 4.6f; }))
            << "the spike, window " << w;
        EXPECT_EQ(points.back().x(), XOf(kStart + kSamples - 1)) << w;
        // At most three points per pixel column (and one column more at each edge).
        const auto* axis = qobject_cast<QDateTimeAxis*>(charts.Line(0)->attachedAxes().value(0));
        ASSERT_NE(axis, nullptr);
        const auto columns = static_cast<qsizetype>(std::lround(charts.Line(0)->chart()->plotArea().width()));
        EXPECT_GT(columns, 100);
        EXPECT_LE(points.size(), 3 * (columns + 2) + 1) << w;
        ASSERT_NE(charts.TripMarkers(kOverVoltageTrip), nullptr);
        ASSERT_EQ(charts.TripMarkers(kOverVoltageTrip)->count(), 1) << w;
        EXPECT_EQ(charts.TripMarkers(kOverVoltageTrip)->at(0).x(), XOf(kStart + kTripAt)) << w;
        if (w == static_cast<int>(ChartWindow::Everything)) {
            EXPECT_EQ(axis->min().toMSecsSinceEpoch(), static_cast<qint64>(XOf(kStart)));
            EXPECT_EQ(points.front().x(), XOf(kStart));
            EXPECT_EQ(points.front().y(), Cell1(0));
        } else {
            EXPECT_EQ(axis->max().toMSecsSinceEpoch(), static_cast<qint64>(XOf(kStart + kSamples - 1))) << w;
        }
    }
}

// Hidden or minimised, the window keeps its old lines; shown again it catches up.
TEST(ChartsWindow, WaitsWhileHiddenOrMinimisedAndCatchesUpWhenShown) {
    ChartModel model;
    long i = 0;
    for (; i < 100; ++i) model.Add(kStart + static_cast<double>(i), Scan(i, Cell1(i), false));
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.WindowList()->setCurrentIndex(static_cast<int>(ChartWindow::OneMinute));
    // The first pass fills the plots before the window is first shown: Qt Charts
    // lays out a legend and a time axis filled only after the show without labels.
    charts.Refresh();
    ASSERT_NE(charts.Line(0), nullptr);
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    ASSERT_NE(charts.Line(0), nullptr);
    const auto last = [&] { return charts.DrawnPoints(0).back().x(); };
    EXPECT_EQ(last(), XOf(kStart + 99));

    struct Case {
        const char* name;
        void (*away)(CChartsWindow&);
        void (*back)(CChartsWindow&);
    };
    const Case cases[] = {
        {"hidden", [](CChartsWindow& c) { c.hide(); }, [](CChartsWindow& c) { c.show(); }},
        {"minimised", [](CChartsWindow& c) { c.setWindowState(Qt::WindowMinimized); },
         [](CChartsWindow& c) { c.setWindowState(Qt::WindowNoState); }},
    };
    for (const Case& c : cases) {
        const double before = last();
        c.away(charts);
        for (int k = 0; k < 5; ++k, ++i) model.Add(kStart + static_cast<double>(i), Scan(i, Cell1(i), false));
        charts.ScheduleRefresh();
        charts.Refresh();
        EXPECT_EQ(last(), before) << c.name;
        c.back(charts);
        EXPECT_EQ(last(), XOf(kStart + static_cast<double>(i - 1))) << c.name;
    }
}

// The redraw a sample schedules draws the plots in turns; all three end at the new sample.
TEST(ChartsWindow, AScheduledRedrawReachesAllThreePlots) {
    ChartModel model;
    long i = 0;
    for (; i < 30; ++i) model.Add(kStart + static_cast<double>(i), Scan(i, Cell1(i), false));
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    model.Add(kStart + static_cast<double>(i), Scan(i, Cell1(i), i == 30));
    charts.ScheduleRefresh();
    const double newest = XOf(kStart + static_cast<double>(i));
    const int series[] = {0, kCellSeries / 2, kPackSeries, kSumSeries, kExternalTempSeries, kInternalTempSeries};
    const auto drawn = [&] {
        return std::all_of(std::begin(series), std::end(series),
                           [&](int s) {
                               return !charts.DrawnPoints(s).isEmpty() && charts.DrawnPoints(s).back().x() == newest;
                           }) &&
               charts.TripMarkers(kOverVoltageTrip) != nullptr;
    };
    EXPECT_FALSE(drawn());  // not at once
    EXPECT_TRUE(QTest::qWaitFor(drawn, 3000));
}

// The plot's lines are drawn by the window, not by Qt Charts: a line lies
// where the chart's axes put its points, across the plot area, and a
// line hidden from its legend entry is not drawn until shown again.
// A window opened on a recording that has data shows its legend's names and its
// time labels: Qt Charts lays out neither when the plots are first filled after
// the show, which a pass held back while hidden once did.
TEST(ChartsWindow, AWindowOpenedOnDataShowsItsLegendAndTimeLabels) {
    ChartModel model;
    for (long i = 0; i < 100; ++i) model.Add(kStart + static_cast<double>(i), Scan(i, Cell1(i), false));
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.resize(1000, 900);
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    QCoreApplication::processEvents();
    QChartView* view = nullptr;
    for (QChartView* v : charts.findChildren<QChartView*>())
        if (v->accessibleName() == QStringLiteral("Cell voltages")) view = v;
    ASSERT_NE(view, nullptr);
    const QRect area = view->chart()->plotArea().toAlignedRect();
    const QImage image = view->viewport()->grab().toImage();
    // Text is dark grey on white; no line or marker of these series is that dark.
    const auto darkPixels = [&image](const QRect& r) {
        int n = 0;
        for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
            for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::max({c.red(), c.green(), c.blue()}) < 110) ++n;
            }
        return n;
    };
    const QRect legend(area.right() + 8, area.top(), image.width() - area.right() - 8, area.height());
    const QRect timeLabels(area.left(), area.bottom() + 4, area.width(), 18);
    EXPECT_GT(darkPixels(legend), 100) << "no names in the legend";
    EXPECT_GT(darkPixels(timeLabels), 100) << "no labels on the time axis";
}

TEST(ChartsWindow, ALineIsDrawnWhereItsAxesPutItAndNotWhenHidden) {
    ChartModel model;
    constexpr float kLevel = 3.8f;  // above the other cells: nothing is drawn over it
    for (long i = 0; i < 200; ++i) model.Add(kStart + static_cast<double>(i), Scan(i, kLevel, false));
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.WindowList()->setCurrentIndex(static_cast<int>(ChartWindow::OneMinute));
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    QChartView* view = nullptr;
    for (QChartView* v : charts.findChildren<QChartView*>())
        if (v->accessibleName() == QStringLiteral("Cell voltages")) view = v;
    ASSERT_NE(view, nullptr);
    QLineSeries* line = charts.Line(0);
    ASSERT_NE(line, nullptr);
    const QColor color = line->pen().color();

    struct Seen {
        int pixels = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    };
    // Within the plot area: the legend's entry has the line's colour too.
    const QRect area = line->chart()->plotArea().toAlignedRect();
    const auto look = [&] {
        QCoreApplication::processEvents();
        const QImage image = view->viewport()->grab().toImage();
        Seen seen;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y) == color) {
                    ++seen.pixels;
                    seen.left = std::min(seen.left, x), seen.right = std::max(seen.right, x);
                    seen.top = std::min(seen.top, y), seen.bottom = std::max(seen.bottom, y);
                }
        return seen;
    };
    const QList<QPointF>& points = charts.DrawnPoints(0);
    const QPointF first = line->chart()->mapToPosition(QPointF(points.front().x(), kLevel), line);
    const QPointF last = line->chart()->mapToPosition(QPointF(points.back().x(), kLevel), line);
    const Seen shown = look();
    EXPECT_GT(shown.pixels, (last.x() - first.x()) * 0.9);
    EXPECT_NEAR(shown.top, first.y(), 1.0);
    EXPECT_NEAR(shown.bottom, first.y(), 1.0);
    EXPECT_NEAR(shown.left, first.x(), 1.0);
    EXPECT_NEAR(shown.right, last.x(), 1.0);
    EXPECT_GT(last.x() - first.x(), area.width() * 0.9);

    line->setVisible(false);
    EXPECT_EQ(look().pixels, 0);
    line->setVisible(true);
    EXPECT_EQ(look().pixels, shown.pixels);
}

// The value axis follows the values in the time window: it grows for a new
// high reading, stays while the range does, and shrinks when it has left.
TEST(ChartsWindow, TheValueAxisFollowsTheValuesInTheTimeWindow) {
    ChartModel model;
    long i = 0;
    const auto add = [&](float cell1) { model.Add(kStart + static_cast<double>(i), Scan(i, cell1, false)), ++i; };
    for (; i < 30;) add(Cell1(i));
    kelvaro::testing::FakePrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.WindowList()->setCurrentIndex(static_cast<int>(ChartWindow::OneMinute));
    charts.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&charts));
    const auto* axis = qobject_cast<QValueAxis*>(charts.Line(0)->attachedAxes().value(1));
    ASSERT_NE(axis, nullptr);
    const double low = axis->min(), high = axis->max();
    EXPECT_LT(high, 4.0);

    add(4.2f);
    charts.Refresh();
    EXPECT_GE(axis->max(), 4.2);
    const double raised = axis->max();
    add(Cell1(i));
    charts.Refresh();
    EXPECT_EQ(axis->max(), raised);
    for (int k = 0; k < 61; ++k) add(Cell1(i));
    charts.Refresh();
    EXPECT_LT(axis->max(), 4.0);
    EXPECT_NEAR(axis->min(), low, 0.05);
}

}  // namespace
