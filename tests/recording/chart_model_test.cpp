// The chart model stays bounded for any run length and keeps what matters to
// the eye: the extremes of every bucket and the lamps' trips.
#include "recording/chart_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

}  // namespace
