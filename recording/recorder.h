#pragma once
// Recorder: turns each measurement into one CSV row and writes it at once.
// Rows are synced to the disk at least every kSyncSeconds and when recording
// stops, so a crash or an unplugged adapter loses at most those seconds. A
// failed write (full disk, vanished folder, size limit) stops recording with a
// reason; the rows already written stay a valid CSV.
//
// Standard C++, no threads of its own and no locking: call it from one thread
// at a time (whichever thread measures). The clock is a seam for tests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/readings.h"
#include "recording/csv_format.h"
#include "recording/log_output.h"

namespace kelvaro::recording {

class RecorderClock {
public:
    virtual ~RecorderClock() = default;
    virtual std::chrono::system_clock::time_point Wall() const = 0;
    virtual std::chrono::steady_clock::time_point Steady() const = 0;
    // A board with a clock of its own (the simulated one): its seconds since
    // it started. The log's elapsed column and its rate are then the board's.
    virtual std::optional<double> BoardSeconds() const { return std::nullopt; }
};

// The system's clocks.
const RecorderClock& SystemClock();

inline constexpr double kSyncSeconds = 5.0;

class Recorder {
public:
    explicit Recorder(const RecorderClock& clock = SystemClock());
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts a log on `output` named `name` (for messages). Writes the header
    // row unless `headerPresent` (appending to a log of the same columns).
    // False with `error` set when even the header cannot be written.
    bool Start(std::unique_ptr<LogOutput> output, const std::string& name, const Columns& columns, bool headerPresent,
               std::string& error);
    // Opens `path` in `mode` and starts on it; the header is written unless appending.
    bool StartFile(const std::string& path, OpenMode mode, const Columns& columns, std::string& error);

    // One row each. False when recording is not running or stopped on this row
    // (StopReason() then says why).
    bool Add(const MonitorReadings& readings);
    bool Add(const StatusReadings& readings);
    // A Monitor row with what went wrong in its scan (the Message column; the
    // readings the scan took before it failed stay in theirs).
    bool Add(const MonitorReadings& readings, std::string_view message);
    // A row with a message and empty readings: a failure nothing was measured in.
    bool AddMessage(std::string_view message);

    // Syncs and closes. Nothing happens when not recording. A failed sync is
    // left in StopReason().
    void Stop();

    bool Recording() const { return output_ != nullptr; }
    const std::string& Name() const { return name_; }
    uint64_t Rows() const { return rows_; }
    // Since the start; frozen once recording ends.
    double ElapsedSeconds() const;
    // Why the last recording ended on its own (or failed its last sync); empty otherwise.
    const std::string& StopReason() const { return stopReason_; }

private:
    bool WriteRow(const MonitorReadings* monitor, const StatusReadings* status, std::string_view message = {});
    void Fail(const std::string& reason);

    const RecorderClock& clock_;
    std::unique_ptr<LogOutput> output_;
    std::string name_;
    Columns columns_;
    std::string row_;  // reused: no allocation per row once warm
    uint64_t rows_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastSync_;
    std::chrono::steady_clock::time_point stopped_;
    std::string stopReason_;
    // The last Monitor row's sum of cells at its board time, for the rate per board second.
    std::optional<std::pair<double, double>> lastSum_;
};

// The message for a recording that could not start or stopped: "FILE: REASON".
std::string Describe(const std::string& name, const std::string& reason);

}  // namespace kelvaro::recording
