#pragma once
// What the Charts window draws, kept bounded for any run length: every series
// keeps, per time window, at most kChartBuckets buckets, each with its first,
// lowest, highest and last sample, whatever the number of samples. Adding a
// sample is O(1) amortised. The lamps' trips (a lamp turning red) are kept as
// markers, at most kMaxTrips of them. Standard C++; times are seconds on any
// one clock (the window uses seconds since the epoch).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/readings.h"

namespace kelvaro::recording {

enum class ChartWindow { OneMinute, TenMinutes, OneHour, Everything };
inline constexpr int kChartWindows = 4;
// Seconds each window spans; 0 = everything since the first sample.
inline constexpr std::array<double, kChartWindows> kChartWindowSeconds = {60.0, 600.0, 3600.0, 0.0};
inline constexpr std::size_t kChartBuckets = 1000;
inline constexpr std::size_t kMaxTrips = 1000;

struct ChartPoint {
    double T;
    float V;
};

// One series in one window: min/max per time bucket.
class DecimatedSeries {
public:
    // spanSeconds 0: everything, the buckets double in width whenever there would be more than maxBuckets.
    DecimatedSeries(double spanSeconds, std::size_t maxBuckets);
    void Add(double t, float v);
    // Appends the points from `from` seconds on (each bucket's minimum and
    // maximum in time order), oldest first.
    void AppendPoints(std::vector<ChartPoint>& out, double from) const;
    // The same with each bucket's first and last sample too, so a line drawn
    // from them starts at the first sample and ends at the last.
    void AppendOutline(std::vector<ChartPoint>& out, double from) const;
    std::size_t Buckets() const { return buckets_.size(); }

private:
    struct Bucket {
        int64_t index;
        double minT, maxT;
        float min, max;
        ChartPoint first, last;
    };
    void Halve();

    double span_;
    std::size_t maxBuckets_;
    double width_;
    bool started_ = false;
    double origin_ = 0.0;
    std::deque<Bucket> buckets_;
};

// Reduces time-ordered `points` to what a plot of `columns` pixel columns
// over [from, to] can show: per column its lowest, highest and last point, in
// time order, each once, and the first point of all. Columns are counted from
// time 0, not from `from`, so a window that slides keeps its columns and the
// line does not shimmer. Points outside [from, to] keep their own columns.
void ReduceToColumns(const std::vector<ChartPoint>& points, double from, double to, int columns,
                     std::vector<ChartPoint>& out);

// Series of the model: the cells (chip x 7 + position), then the pack.
inline constexpr int kCellSeries = 2 * kReadingCellPositions;
inline constexpr int kPackSeries = kCellSeries;
inline constexpr int kSumSeries = kCellSeries + 1;
inline constexpr int kExternalTempSeries = kCellSeries + 2;  // degrees C
inline constexpr int kInternalTempSeries = kCellSeries + 3;
inline constexpr int kChartSeries = kCellSeries + 4;

// Trip markers: the seven status lamps (kStatusLampNames), then the voltage lamps.
inline constexpr int kOverVoltageTrip = kStatusLampCount;
inline constexpr int kUnderVoltageTrip = kStatusLampCount + 1;
inline constexpr int kTripKinds = kStatusLampCount + 2;
const char* TripName(int kind);

class ChartModel {
public:
    ChartModel();

    void Add(double t, const MonitorReadings& readings);
    void Add(double t, const StatusReadings& readings);
    void Clear();

    // The points of `series` within `window` (relative to the latest sample), oldest first.
    void Points(int series, ChartWindow window, std::vector<ChartPoint>& out) const;
    // The same with every bucket's first and last sample (DecimatedSeries::AppendOutline).
    void Outline(int series, ChartWindow window, std::vector<ChartPoint>& out) const;
    bool HasData(int series) const { return seen_[static_cast<std::size_t>(series)]; }

    struct Trip {
        double T;
        int Kind;
    };
    std::vector<Trip> Trips(ChartWindow window) const;

    bool Empty() const { return !any_; }
    double LatestTime() const { return latest_; }
    // The start of `window`'s time range.
    double WindowStart(ChartWindow window) const;
    // Buckets held over all series and windows (memory bound checks).
    std::size_t HeldBuckets() const;

private:
    void Sample(int series, double t, const std::optional<float>& v);
    void Lamp(int kind, double t, const std::optional<bool>& red);
    void Touch(double t);

    std::vector<std::array<DecimatedSeries, kChartWindows>> series_;
    std::array<bool, kChartSeries> seen_{};
    std::array<bool, kTripKinds> lastRed_{};
    std::deque<Trip> trips_;
    bool any_ = false;
    double first_ = 0.0;
    double latest_ = 0.0;
};

}  // namespace kelvaro::recording
