// The chart model stays bounded for any run length and keeps what matters to
// the eye: the extremes of every bucket and the lamps' trips.
#include "recording/chart_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

using namespace kelvaro;
using namespace kelvaro::recording;

MonitorReadings Scan(float cell, bool overVoltage) {
    MonitorReadings m;
    m.Cells[0][0] = cell;
    m.Cells[0][1] = 3.7f;
    m.PackVoltage = 7.4f;
    m.OverVoltage = overVoltage;
    return m;
}

TEST(ChartModel, ADayAtOneSamplePerSecondStaysWithinTheBucketBounds) {
    ChartModel model;
    const int kSamples = 86400;
    const int kSpikeAt = 40000;
    for (int i = 0; i < kSamples; ++i) {
        const float wave = 3.7f + 0.05f * std::sin(static_cast<float>(i) / 300.0f);
        model.Add(1000.0 + i, Scan(i == kSpikeAt ? 4.5f : wave, false));
    }
    std::vector<ChartPoint> points;
    for (int w = 0; w < kChartWindows; ++w) {
        const auto window = static_cast<ChartWindow>(w);
        model.Points(0, window, points);
        ASSERT_FALSE(points.empty());
        EXPECT_LE(points.size(), 2 * kChartBuckets) << w;
        EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                                   [](const ChartPoint& a, const ChartPoint& b) { return a.T < b.T; }));
        EXPECT_GE(points.front().T, model.WindowStart(window)) << w;
        EXPECT_EQ(points.back().T, 1000.0 + kSamples - 1) << w;
        const double span = kChartWindowSeconds[static_cast<size_t>(w)];
        // A window of fewer seconds than buckets holds every sample of its last `span` seconds.
        if (span > 0 && span <= kChartBuckets) {
            EXPECT_EQ(points.size(), static_cast<size_t>(span));
        }
    }
    // The whole run in at most the bucket bound, from its first sample, with the spike kept.
    model.Points(0, ChartWindow::Everything, points);
    EXPECT_EQ(points.front().T, 1000.0);
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const ChartPoint& p) { return p.V == 4.5f; }));
    // Series that were never sampled stay empty and cost nothing.
    EXPECT_TRUE(model.HasData(0));
    EXPECT_FALSE(model.HasData(kCellSeries - 1));
    model.Points(kInternalTempSeries, ChartWindow::Everything, points);
    EXPECT_TRUE(points.empty());
    // Three series (two cells, the pack) in four windows of at most kChartBuckets buckets (+1 for a partial one).
    EXPECT_LE(model.HeldBuckets(), 3 * kChartWindows * (kChartBuckets + 1));
}

TEST(ChartModel, EverythingWindowDoublesItsBucketsAsTheRunGrows) {
    DecimatedSeries s(0.0, 100);
    for (int i = 0; i < 1000; ++i) s.Add(i, static_cast<float>(i % 7));
    EXPECT_LE(s.Buckets(), 100u);
    EXPECT_GE(s.Buckets(), 50u);  // halving keeps at least half the bound in use
    std::vector<ChartPoint> points;
    s.AppendPoints(points, 0.0);
    EXPECT_EQ(std::count_if(points.begin(), points.end(), [](const ChartPoint& p) { return p.V == 6.0f; }),
              static_cast<long>(s.Buckets()));
}

TEST(ChartModel, TripsAreRisingEdgesAndBounded) {
    ChartModel model;
    model.Add(1.0, Scan(3.7f, false));
    model.Add(2.0, Scan(4.4f, true));
    model.Add(3.0, Scan(4.4f, true));  // still red: the same trip
    StatusReadings status;
    status.Lamps[4] = true;  // Short Circuit
    model.Add(3.5, status);
    MonitorReadings nothing;  // a failed scan says nothing about the lamp
    model.Add(4.0, nothing);
    model.Add(5.0, Scan(4.4f, true));
    const auto trips = model.Trips(ChartWindow::Everything);
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_EQ(trips[0].T, 2.0);
    EXPECT_STREQ(TripName(trips[0].Kind), "Over Voltage");
    EXPECT_EQ(trips[1].T, 3.5);
    EXPECT_STREQ(TripName(trips[1].Kind), "Short Circuit");

    for (int i = 0; i < 3 * static_cast<int>(kMaxTrips); ++i) model.Add(10.0 + i, Scan(4.4f, i % 2 == 0));
    EXPECT_EQ(model.Trips(ChartWindow::Everything).size(), kMaxTrips);
    EXPECT_LE(model.Trips(ChartWindow::OneMinute).size(), 31u);
}

// The column reduction against a brute-force reading of the same points: per
// column the lowest, highest and last point survive, in time order, and the
// line's first point, and nothing else.
TEST(ReduceToColumns, KeepsEachColumnsLowestHighestAndLastAndTheFirstPoint) {
    struct Case {
        const char* name;
        std::vector<ChartPoint> points;
        double from, to;
        int columns;
    };
    std::vector<ChartPoint> noisy;
    for (int i = 0; i < 600; ++i) noisy.push_back({100.0 + 0.1 * i, static_cast<float>((i * 7919) % 23) * 0.01f});
    std::vector<ChartPoint> spike;
    for (int i = 0; i < 3600; ++i) spike.push_back({static_cast<double>(i), i == 1234 ? 9.0f : 3.7f});
    const Case cases[] = {
        {"noise, fewer columns than points", noisy, 100.0, 160.0, 7},
        {"noise, one column", noisy, 100.0, 160.0, 1},
        {"noise, more columns than points", noisy, 100.0, 160.0, 2000},
        {"a flat line with one spike", spike, 0.0, 3600.0, 720},
        {"window starting inside the points", spike, 1800.0, 3600.0, 300},
        {"single point", {{5.0, 1.0f}}, 0.0, 10.0, 100},
        {"no points", {}, 0.0, 10.0, 100},
    };
    for (const Case& c : cases) {
        std::vector<ChartPoint> out;
        ReduceToColumns(c.points, c.from, c.to, c.columns, out);
        const double width = (c.to - c.from) / c.columns;
        std::map<int64_t, std::vector<ChartPoint>> byColumn, kept;
        for (const ChartPoint& p : c.points) byColumn[static_cast<int64_t>(std::floor(p.T / width))].push_back(p);
        for (const ChartPoint& p : out) kept[static_cast<int64_t>(std::floor(p.T / width))].push_back(p);
        EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](const ChartPoint& a, const ChartPoint& b) {
            return a.T < b.T;
        })) << c.name;
        EXPECT_EQ(kept.size(), byColumn.size()) << c.name;
        if (!c.points.empty()) {
            EXPECT_EQ(out.front().T, c.points.front().T) << c.name;
        }
        for (const auto& [column, all] : byColumn) {
            const std::vector<ChartPoint>& mine = kept[column];
            ASSERT_FALSE(mine.empty()) << c.name << " column " << column;
            EXPECT_LE(mine.size(), column == byColumn.begin()->first ? 4u : 3u) << c.name;
            const auto byValue = [](const ChartPoint& a, const ChartPoint& b) { return a.V < b.V; };
            EXPECT_EQ(std::min_element(mine.begin(), mine.end(), byValue)->V,
                      std::min_element(all.begin(), all.end(), byValue)->V)
                << c.name << " column " << column;
            EXPECT_EQ(std::max_element(mine.begin(), mine.end(), byValue)->V,
                      std::max_element(all.begin(), all.end(), byValue)->V)
                << c.name << " column " << column;
            EXPECT_EQ(mine.back().T, all.back().T) << c.name;
            EXPECT_EQ(mine.back().V, all.back().V) << c.name;
        }
    }
}

// A day at one sample a second, drawn at several widths in every window: the
// one-sample spike and dip and the trip are there, the line ends at the latest
// sample, and "Everything" starts at the first reading although that reading
// is neither the lowest nor the highest of its bucket.
TEST(ChartModel, ADaysSpikeDipAndTripSurviveEveryWindowAndWidth) {
    ChartModel model;
    const int kSamples = 86400;
    const int kSpikeAt = 86400 - 1800, kDipAt = 86400 - 30, kTripAt = 86400 - 20;
    for (int i = 0; i < kSamples; ++i) {
        // A whole swing within the first bucket: the first sample is neither its lowest nor its highest.
        float v = 3.7f + 0.02f * std::sin(static_cast<float>(i) / 20.0f + 0.3f);
        if (i == kSpikeAt) v = 4.5f;
        if (i == kDipAt) v = 2.5f;
        model.Add(1000.0 + i, Scan(v, i == kTripAt));
    }
    std::vector<ChartPoint> outline, points;
    for (int w = 0; w < kChartWindows; ++w) {
        const auto window = static_cast<ChartWindow>(w);
        const double from = model.WindowStart(window);
        const double to = model.LatestTime();
        for (int columns : {200, 720, 1920}) {
            model.Outline(0, window, outline);
            ReduceToColumns(outline, from, to, columns, points);
            ASSERT_FALSE(points.empty());
            EXPECT_LE(points.size(), 3u * (static_cast<size_t>(columns) + 2) + 1) << w << " " << columns;
            const auto has = [&](float v) {
                return std::any_of(points.begin(), points.end(), [v](const ChartPoint& p) { return p.V == v; });
            };
            if (from <= 1000.0 + kSpikeAt) {
                EXPECT_TRUE(has(4.5f)) << "spike, window " << w << ", " << columns << " columns";
            }
            EXPECT_TRUE(has(2.5f)) << "dip, window " << w << ", " << columns << " columns";
            EXPECT_EQ(points.back().T, 1000.0 + kSamples - 1) << w;
        }
        const auto trips = model.Trips(window);
        ASSERT_EQ(trips.size(), 1u) << w;
        EXPECT_EQ(trips[0].T, 1000.0 + kTripAt);
    }
    model.Outline(0, ChartWindow::Everything, outline);
    ReduceToColumns(outline, model.WindowStart(ChartWindow::Everything), model.LatestTime(), 720, points);
    EXPECT_EQ(model.WindowStart(ChartWindow::Everything), 1000.0);
    EXPECT_EQ(points.front().T, 1000.0);
    EXPECT_EQ(points.front().V, 3.7f + 0.02f * std::sin(0.3f));
    // The bucketed points alone (lowest and highest) start later.
    model.Points(0, ChartWindow::Everything, points);
    EXPECT_GT(points.front().T, 1000.0);
}

}  // namespace
