/*
 * Keeps chart data bounded by folding samples into time buckets, and turns the buckets back into
 * points for drawing. ChartModel::Add first moves the model's time range with Touch, then hands
 * readings to Sample, which feeds the four windows of a series, and lamp states to Lamp, which
 * records a trip on each change to red. Points and Outline read one window's buckets from
 * WindowStart on, and ReduceToColumns can thin such a list to the plot's pixel columns. Because
 * window starts follow latest_, a new measurement of either kind shifts what the timed windows
 * show.
 */
#include "recording/chart_model.h"

#include <algorithm>
#include <cmath>

namespace kelvaro::recording {

namespace {

// Width of the first bucket of the everything window; it doubles as the run grows.
constexpr double kEverythingStartWidth = 0.25;

}  // namespace

// A timed window splits its span evenly: 60 s over 1000 buckets gives 0.06 s each, and 3600 s
// gives 3.6 s.
DecimatedSeries::DecimatedSeries(double spanSeconds, std::size_t maxBuckets)
    : span_(spanSeconds),
      maxBuckets_(maxBuckets),
      width_(spanSeconds > 0.0 ? spanSeconds / static_cast<double>(maxBuckets) : kEverythingStartWidth) {}

void DecimatedSeries::Add(double t, float v) {
    // A NaN would make the comparisons below false for good once it was a bucket's minimum or
    // maximum, and a time that is not finite has no bucket index.
    if (!std::isfinite(v) || !std::isfinite(t)) return;
    if (!started_) {
        started_ = true;
        origin_ = t;
    }
    // A sample before the origin (the clock stepped back) joins the first bucket.
    const int64_t index = std::max<int64_t>(0, static_cast<int64_t>(std::floor((t - origin_) / width_)));
    // A sample older than the newest bucket joins that bucket too, so bucket indexes strictly rise
    // along the deque; pruning from the front and merging neighbours both rely on this.
    if (!buckets_.empty() && index <= buckets_.back().index) {
        Bucket& b = buckets_.back();
        if (v < b.min) b.min = v, b.minT = t;
        if (v > b.max) b.max = v, b.maxT = t;
        b.last = {t, v};
    } else {
        buckets_.push_back({index, t, t, v, v, {t, v}, {t, v}});
    }
    if (span_ > 0.0) {
        // With 1000 buckets to keep and a new index of 1000, index 0 goes and 1 to 1000 stay. The
        // test is on indexes, not on the count, so a long gap in the samples also clears what has
        // aged out.
        const auto keep = static_cast<int64_t>(maxBuckets_);
        while (!buckets_.empty() && buckets_.front().index <= index - keep) buckets_.pop_front();
    } else if (buckets_.size() > maxBuckets_) {
        Halve();
    }
}

// Joins buckets in pairs at twice the width. The origin stays put, so halved indexes agree with
// those Add computes next: a sample 1.6 s after the origin has index 6 at width 0.25 and index 3
// at 0.5.
void DecimatedSeries::Halve() {
    width_ *= 2.0;
    std::deque<Bucket> merged;
    for (const Bucket& b : buckets_) {
        const int64_t index = b.index / 2;
        if (!merged.empty() && merged.back().index == index) {
            Bucket& m = merged.back();
            if (b.min < m.min) m.min = b.min, m.minT = b.minT;
            if (b.max > m.max) m.max = b.max, m.maxT = b.maxT;
            // Buckets come oldest first, so the merged one keeps the first sample of the earlier
            // half and takes the last of the later half.
            m.last = b.last;
        } else {
            merged.push_back({index, b.minT, b.maxT, b.min, b.max, b.first, b.last});
        }
    }
    buckets_.swap(merged);
}

void DecimatedSeries::AppendPoints(std::vector<ChartPoint>& out, double from) const {
    for (const Bucket& b : buckets_) {
        // A bucket across the boundary is kept whole when its later extreme is inside, so one
        // point slightly before `from` can come out.
        if (std::max(b.minT, b.maxT) < from) continue;
        // Equal times mean that one sample is both lowest and highest, as in a bucket with a
        // single sample or a constant value, so one point is enough.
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

void DecimatedSeries::AppendOutline(std::vector<ChartPoint>& out, double from) const {
    for (const Bucket& b : buckets_) {
        if (b.last.T < from) continue;
        // In time order, the first sample is the earliest and the last the latest;
        // a point that is two of them (the first also the lowest) comes once.
        const ChartPoint low{b.minT, b.min}, high{b.maxT, b.max};
        const bool lowFirst = b.minT <= b.maxT;
        const ChartPoint ordered[4] = {b.first, lowFirst ? low : high, lowFirst ? high : low, b.last};
        out.push_back(ordered[0]);
        // Comparing with the point just added is enough, since repeats are neighbours in this
        // order. A bucket with one sample yields one point, not four.
        for (int k = 1; k < 4; ++k)
            if (ordered[k].T != out.back().T || ordered[k].V != out.back().V) out.push_back(ordered[k]);
    }
}

void ReduceToColumns(const std::vector<ChartPoint>& points, double from, double to, int columns,
                     std::vector<ChartPoint>& out) {
    // `out` must not be the same vector as `points`, because this would empty the input.
    out.clear();
    if (points.empty()) return;
    // The lower limits keep the width above zero for an empty time range or a plot without
    // columns; columnOf divides by it.
    const double width = std::max(to - from, 1e-9) / static_cast<double>(std::max(columns, 1));
    const auto columnOf = [width](double t) { return static_cast<int64_t>(std::floor(t / width)); };
    // A column's first point sits a pixel from the previous column's last and
    // adds nothing to the eye; only the line's very first point is kept.
    std::size_t previous = 0;
    out.push_back(points[0]);
    std::size_t i = 0;
    while (i < points.size()) {
        // One column: the run of points that fall in it.
        const int64_t column = columnOf(points[i].T);
        std::size_t low = i, high = i, last = i;
        for (++i; i < points.size() && columnOf(points[i].T) == column; ++i) {
            if (points[i].V < points[low].V) low = i;
            if (points[i].V > points[high].V) high = i;
            last = i;
        }
        // These three indexes never decrease, and later columns only have higher ones, so
        // comparing with the last index written is enough to drop repeats.
        for (std::size_t k : {std::min(low, high), std::max(low, high), last}) {
            if (k == previous) continue;
            out.push_back(points[k]);
            previous = k;
        }
    }
}

const char* TripName(int kind) {
    if (kind == kOverVoltageTrip) return "Over Voltage";
    if (kind == kUnderVoltageTrip) return "Under Voltage";
    // Any other kind is used directly as an index, so it must be from 0 to kStatusLampCount - 1.
    return kStatusLampNames[static_cast<std::size_t>(kind)];
}

ChartModel::ChartModel() {
    Clear();
}

void ChartModel::Clear() {
    series_.clear();
    // The four windows follow the order of ChartWindow, whose values are used as indexes into both
    // this array and kChartWindowSeconds.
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
    // A clock that steps back does not pull the windows back with it.
    latest_ = std::max(latest_, t);
}

void ChartModel::Sample(int series, double t, const std::optional<float>& v) {
    if (!v) return;
    seen_[static_cast<std::size_t>(series)] = true;
    for (DecimatedSeries& s : series_[static_cast<std::size_t>(series)]) s.Add(t, *v);
}

void ChartModel::Lamp(int kind, double t, const std::optional<bool>& red) {
    // A missing reading leaves the remembered state alone, so red, missing, red counts as one
    // trip, while red, off, red counts as two.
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
    // The everything window has span 0 and starts at the first measurement; a one-minute window
    // with latest_ at 500 starts at 440.
    return span > 0.0 ? latest_ - span : first_;
}

void ChartModel::Points(int series, ChartWindow window, std::vector<ChartPoint>& out) const {
    out.clear();
    series_[static_cast<std::size_t>(series)][static_cast<std::size_t>(window)].AppendPoints(out, WindowStart(window));
}

void ChartModel::Outline(int series, ChartWindow window, std::vector<ChartPoint>& out) const {
    out.clear();
    series_[static_cast<std::size_t>(series)][static_cast<std::size_t>(window)].AppendOutline(out, WindowStart(window));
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
