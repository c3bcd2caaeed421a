/*
 * Runs one log at a time; a set output_ is what marks it as running. Start writes the header and
 * resets the counters and clocks. The Add overloads and AddMessage end in WriteRow, which stamps,
 * formats and writes a row and syncs when the interval has passed. A failed write or sync goes to
 * Fail, which closes the log and keeps the reason, while Stop closes it on request.
 */
#include "recording/recorder.h"

namespace kelvaro::recording {

namespace {

class SystemClocks final : public RecorderClock {
public:
    std::chrono::system_clock::time_point Wall() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::now(); }
};

// A monitor row whose cells lie outside the log's columns: the partition
// changed since the header was written.
bool FitsColumns(const Columns& columns, const MonitorReadings& r) {
    // Checked one way only: a column without a reading still fits.
    for (int chip = 0; chip < 2; ++chip)
        for (int i = 0; i < kReadingCellPositions; ++i)
            if (r.Cells[chip][i] && !columns.Cells[chip][i]) return false;
    return true;
}

}  // namespace

const RecorderClock& SystemClock() {
    // Constructed on the first call and kept until program exit, so the reference a Recorder holds
    // stays valid.
    static const SystemClocks clocks;
    return clocks;
}

std::string Describe(const std::string& name, const std::string& reason) {
    return name + ": " + reason;
}

Recorder::Recorder(const RecorderClock& clock) : clock_(clock) {
    row_.reserve(512);
}

// Stop() reads the clock, so a clock passed in must outlive the recorder.
Recorder::~Recorder() {
    Stop();
}

bool Recorder::Start(std::unique_ptr<LogOutput> output, const std::string& name, const Columns& columns,
                     bool headerPresent, std::string& error) {
    Stop();
    // Cleared after Stop(), which sets it when the previous log's last sync fails.
    stopReason_.clear();
    // output_ is still null here, so a failed header leaves the recorder not recording.
    if (!headerPresent && !output->Write(HeaderRow(columns), error)) return false;
    output_ = std::move(output);
    name_ = name;
    columns_ = columns;
    rows_ = 0;
    lastSum_.reset();
    started_ = lastSync_ = clock_.Steady();
    return true;
}

bool Recorder::StartFile(const std::string& path, OpenMode mode, const Columns& columns, std::string& error) {
    std::unique_ptr<LogOutput> output = OpenLogFile(path, mode, error);
    if (!output) return false;
    return Start(std::move(output), path, columns, mode == OpenMode::Append, error);
}

bool Recorder::Add(const MonitorReadings& readings) {
    return Add(readings, {});
}

bool Recorder::Add(const MonitorReadings& readings, std::string_view message) {
    if (!output_) return false;
    if (!FitsColumns(columns_, readings)) {
        Fail("the cell partition changed; start a new recording for the new cells");
        return false;
    }
    return WriteRow(&readings, nullptr, message);
}

bool Recorder::AddMessage(std::string_view message) {
    if (!output_) return false;
    return WriteRow(nullptr, nullptr, message);
}

bool Recorder::Add(const StatusReadings& readings) {
    if (!output_) return false;
    return WriteRow(nullptr, &readings);
}

bool Recorder::WriteRow(const MonitorReadings* monitor, const StatusReadings* status, std::string_view message) {
    const auto now = clock_.Steady();
    RowTime time{clock_.Wall(), std::chrono::duration<double>(now - started_).count()};
    BoardRate rate;
    const std::optional<double> board = clock_.BoardSeconds();
    if (board) {
        // The board's own clock: the page's rate divides by the host's polling
        // period, which is not the board's time between two scans.
        time.ElapsedSeconds = *board;
        if (monitor && monitor->CellSum) {
            // Sums of 24.000 at 10 s and 24.006 at 12 s give 3 mV/s; the first sum, or a board
            // time that has not advanced, gives no rate.
            if (lastSum_ && *board > lastSum_->first)
                rate.MillivoltsPerSecond = (*monitor->CellSum - lastSum_->second) * 1000.0 / (*board - lastSum_->first);
            // Rows without a cell sum leave this alone, so the next rate spans the gap.
            lastSum_ = {{*board, *monitor->CellSum}};
        }
    }
    row_.clear();
    AppendRow(row_, columns_, time, monitor, status, message, board ? &rate : nullptr);
    std::string error;
    if (!output_->Write(row_, error)) {
        Fail(error);
        return false;
    }
    // Counted before the sync, so a row whose sync fails is in Rows() although false is returned.
    ++rows_;
    // Tested only when a row is written, and on the steady clock even if the board has its own.
    if (now - lastSync_ >= std::chrono::duration<double>(kSyncSeconds)) {
        lastSync_ = now;
        if (!output_->Sync(error)) {
            Fail(error);
            return false;
        }
    }
    return true;
}

void Recorder::Fail(const std::string& reason) {
    std::string ignored;
    output_->Sync(ignored);  // what did reach the file stays there
    output_.reset();
    stopped_ = clock_.Steady();
    stopReason_ = reason;
}

void Recorder::Stop() {
    // After Fail() there is no output, so its reason is kept.
    if (!output_) return;
    std::string error;
    const bool synced = output_->Sync(error);
    output_.reset();
    stopped_ = clock_.Steady();
    if (!synced) stopReason_ = error;
}

double Recorder::ElapsedSeconds() const {
    // Before the first start both time points are equal and the result is 0.
    const auto end = output_ ? clock_.Steady() : stopped_;
    return std::chrono::duration<double>(end - started_).count();
}

}  // namespace kelvaro::recording
