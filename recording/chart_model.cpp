#include "recording/chart_model.h"

#include <algorithm>
#include <cmath>

namespace kelvaro::recording {

namespace {

// Width of the first bucket of the everything window; it doubles as the run grows.
constexpr double kEverythingStartWidth = 0.25;

}  // namespace

DecimatedSeries::DecimatedSeries(double spanSeconds, std::size_t maxBuckets)
    : span_(spanSeconds),
      maxBuckets_(maxBuckets),
      width_(spanSeconds > 0.0 ? spanSeconds / static_cast<double>(maxBuckets) : kEverythingStartWidth) {}

void DecimatedSeries::Add(double t, float v) {
    if (!std::isfinite(v) || !std::isfinite(t)) return;
    if (!started_) {
        started_ = true;
        origin_ = t;
    }
    // A sample before the origin (the clock stepped back) joins the first bucket.
    const int64_t index = std::max<int64_t>(0, static_cast<int64_t>(std::floor((t - origin_) / width_)));
    if (!buckets_.empty() && index <= buckets_.back().index) {
        Bucket& b = buckets_.back();
        if (v < b.min) b.min = v, b.minT = t;
        if (v > b.max) b.max = v, b.maxT = t;
    } else {
        buckets_.push_back({index, t, t, v, v});
    }
    if (span_ > 0.0) {
        const auto keep = static_cast<int64_t>(maxBuckets_);
        while (!buckets_.empty() && buckets_.front().index <= index - keep) buckets_.pop_front();
    } else if (buckets_.size() > maxBuckets_) {
        Halve();
    }
}

void DecimatedSeries::Halve() {
    width_ *= 2.0;
    std::deque<Bucket> merged;
    for (const Bucket& b : buckets_) {
        const int64_t index = b.index / 2;
        if (!merged.empty() && merged.back().index == index) {
            Bucket& m = merged.back();
            if (b.min < m.min) m.min = b.min, m.minT = b.minT;
            if (b.max > m.max) m.max = b.max, m.maxT = b.maxT;
        } else {
            merged.push_back({index, b.minT, b.maxT, b.min, b.max});
        }
    }
    buckets_.swap(merged);
}

void DecimatedSeries::AppendPoints(std::vector<ChartPoint>& out, double from) const {
    for (const Bucket& b : buckets_) {
        if (std::max(b.minT, b.maxT) < from) continue;
        if (b.minT == b.maxT) {
            out.push_back({b.minT, b.min});
        } else if (b.minT < b.maxT) {
            out.push_back({b.minT, b.min});
            out.push_back({b.maxT, b.max});
        } else {
            out.push_back({b.maxT, b.max});
            out.push_back({b.minT, b.min});
        }
    }
}

const char* TripName(int kind) {
    if (kind == kOverVoltageTrip) return "Over Voltage";
    if (kind == kUnderVoltageTrip) return "Under Voltage";
    return kStatusLampNames[static_cast<std::size_t>(kind)];
}

ChartModel::ChartModel() {
    Clear();
}

void ChartModel::Clear() {
    series_.clear();
    series_.reserve(kChartSeries);
    for (int i = 0; i < kChartSeries; ++i)
        series_.push_back({DecimatedSeries(kChartWindowSeconds[0], kChartBuckets),
                           DecimatedSeries(kChartWindowSeconds[1], kChartBuckets),
                           DecimatedSeries(kChartWindowSeconds[2], kChartBuckets),
                           DecimatedSeries(kChartWindowSeconds[3], kChartBuckets)});
    seen_ = {};
    lastRed_ = {};
    trips_.clear();
    any_ = false;
    first_ = latest_ = 0.0;
}

void ChartModel::Touch(double t) {
    if (!any_) first_ = t;
    any_ = true;
    latest_ = std::max(latest_, t);
}

void ChartModel::Sample(int series, double t, const std::optional<float>& v) {
    if (!v) return;
    seen_[static_cast<std::size_t>(series)] = true;
    for (DecimatedSeries& s : series_[static_cast<std::size_t>(series)]) s.Add(t, *v);
}

void ChartModel::Lamp(int kind, double t, const std::optional<bool>& red) {
    if (!red) return;
    bool& last = lastRed_[static_cast<std::size_t>(kind)];
    if (*red && !last) {
        trips_.push_back({t, kind});
        if (trips_.size() > kMaxTrips) trips_.pop_front();
    }
    last = *red;
}

void ChartModel::Add(double t, const MonitorReadings& r) {
    Touch(t);
    for (int chip = 0; chip < 2; ++chip)
        for (int i = 0; i < kReadingCellPositions; ++i)
            Sample(chip * kReadingCellPositions + i, t,
                   r.Cells[static_cast<std::size_t>(chip)][static_cast<std::size_t>(i)]);
    Sample(kPackSeries, t, r.PackVoltage);
    Sample(kSumSeries, t, r.CellSum);
    Sample(kExternalTempSeries, t, r.ExternalCelsius);
    Sample(kInternalTempSeries, t, r.InternalCelsius);
    Lamp(kOverVoltageTrip, t, r.OverVoltage);
    Lamp(kUnderVoltageTrip, t, r.UnderVoltage);
}

void ChartModel::Add(double t, const StatusReadings& r) {
    Touch(t);
    for (int i = 0; i < kStatusLampCount; ++i) Lamp(i, t, r.Lamps[static_cast<std::size_t>(i)]);
}

double ChartModel::WindowStart(ChartWindow window) const {
    const double span = kChartWindowSeconds[static_cast<std::size_t>(window)];
    return span > 0.0 ? latest_ - span : first_;
}

void ChartModel::Points(int series, ChartWindow window, std::vector<ChartPoint>& out) const {
    out.clear();
    series_[static_cast<std::size_t>(series)][static_cast<std::size_t>(window)].AppendPoints(out, WindowStart(window));
}

std::vector<ChartModel::Trip> ChartModel::Trips(ChartWindow window) const {
    std::vector<Trip> out;
    const double from = WindowStart(window);
    for (const Trip& trip : trips_)
        if (trip.T >= from) out.push_back(trip);
    return out;
}

std::size_t ChartModel::HeldBuckets() const {
    std::size_t n = 0;
    for (const auto& windows : series_)
        for (const DecimatedSeries& s : windows) n += s.Buckets();
    return n;
}

}  // namespace kelvaro::recording
