// `monitor`: Monitor page scans logged through the recorder.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "panels/main_window_panels.h"
#include "panels/panel_messages.h"
#include "recording/csv_format.h"
#include "recording/log_output.h"
#include "recording/readings_columns.h"
#include "recording/recorder.h"

namespace kelvaro::cli::detail {

namespace {

// The recording's log text also goes to the JSON document: a copy of every
// complete write.
class CopyingOutput final : public recording::LogOutput {
public:
    CopyingOutput(std::unique_ptr<recording::LogOutput> inner, std::ostream* stream, std::string& copy)
        : inner_(std::move(inner)), stream_(stream), copy_(copy) {}
    bool Write(std::string_view text, std::string& error) override {
        if (inner_ && !inner_->Write(text, error)) return false;
        if (stream_) {
            *stream_ << text << std::flush;
            if (!*stream_) {
                error = "cannot write standard output";
                return false;
            }
        }
        copy_.append(text);
        return true;
    }
    bool Sync(std::string& error) override { return !inner_ || inner_->Sync(error); }

private:
    std::unique_ptr<recording::LogOutput> inner_;
    std::ostream* stream_;
    std::string& copy_;  // outlives the output, which the recorder drops when it stops
};

// How a log file is to be opened, decided before the board is touched.
struct LogTarget {
    std::string path;  // empty: standard output only
    bool append = false;
    bool existed = false;  // appending to a file with rows or a header already
};

// Starts the log at the first scan, once the page has taken the cell
// partition, so the columns are the cells the scans read. With `messages`
// every row carries the messages shown since the row before (the Message
// column), and a tick whose failure left no reading becomes a row of its own.
class MonitorLog final : public ReadingsSink {
public:
    MonitorLog(Session& s, std::unique_ptr<recording::LogOutput> file, std::ostream* stream, const std::string& name,
               recording::TempUnit unit, LogTarget target, bool messages, const recording::RecorderClock& clock)
        : s_(s), name_(name), unit_(unit), target_(std::move(target)), messages_(messages), recorder_(clock) {
        pending_ = std::make_unique<CopyingOutput>(std::move(file), stream, text_);
    }

    void OnMonitorReadings(const MonitorReadings& readings) override {
        if (failed_ || !Started()) return;
        if (holding_) {
            held_ = readings;
            heldMessage_ = TakeMessages();
            return;
        }
        if (!recorder_.Add(readings, TakeMessages())) Fail(recorder_.StopReason());
    }
    // Status rows come only after the first scan has started the log.
    void OnStatusReadings(const StatusReadings& readings) override {
        if (failed_ || !recorder_.Recording()) return;
        if (!recorder_.Add(readings)) Fail(recorder_.StopReason());
    }

    // While held, a Monitor row waits for Release: a tick's rows keep one order.
    void Hold() { holding_ = true; }
    void Release() {
        holding_ = false;
        if (!held_) return;
        const MonitorReadings readings = *held_;
        held_.reset();
        if (!failed_ && recorder_.Recording() && !recorder_.Add(readings, heldMessage_)) Fail(recorder_.StopReason());
    }
    // The messages no row took yet, as a row of their own.
    void FlushMessages() {
        if (!messages_ || failed_ || s_.Prompt().Messages().size() == told_) return;
        if (!Started()) return;
        if (!recorder_.AddMessage(TakeMessages())) Fail(recorder_.StopReason());
    }

    void Stop() {
        if (!recorder_.Recording()) return;
        recorder_.Stop();
        if (!recorder_.StopReason().empty()) Fail(recorder_.StopReason());
    }
    bool Failed() const { return failed_; }
    uint64_t Rows() const { return recorder_.Rows(); }
    const std::string& Text() const { return text_; }
    const std::vector<std::string>& NotLogged() const { return notLogged_; }

private:
    bool Started() {
        if (recorder_.Recording()) return true;
        if (!pending_) return false;
        recording::Columns columns = recording::ColumnsFor(s_.State(), unit_, unit_);
        columns.Messages = messages_;
        bool headerPresent = false;
        if (target_.append && target_.existed) {
            if (!recording::InspectLog(target_.path, columns).HeaderMatches) {
                pending_.reset();
                Fail("its header is not this run's columns; nothing was appended");
                return false;
            }
            headerPresent = true;
        }
        std::string error;
        if (!recorder_.Start(std::move(pending_), name_, columns, headerPresent, error)) {
            Fail(error);
            return false;
        }
        notLogged_ = recording::CellsNotLogged(s_.State(), columns);
        if (!notLogged_.empty()) {
            std::string names;
            for (const std::string& n : notLogged_) names += (names.empty() ? "" : ", ") + n;
            s_.Warn("not in the log: " + names +
                    " (in the cell partition, but the Monitor scan does not measure them)");
        }
        return true;
    }
    std::string TakeMessages() {
        if (!messages_) return {};
        const std::vector<std::string>& all = s_.Prompt().Messages();
        std::string joined;
        for (; told_ < all.size(); ++told_) joined += (joined.empty() ? "" : " ") + all[told_];
        return joined;
    }
    void Fail(const std::string& reason) {
        failed_ = true;
        s_.Prompt().Error("Recording stopped: " + recording::Describe(name_, reason));
        told_ = s_.Prompt().Messages().size();
    }

    Session& s_;
    std::string name_;
    recording::TempUnit unit_;
    LogTarget target_;
    bool messages_;
    recording::Recorder recorder_;
    std::string text_;
    std::unique_ptr<recording::LogOutput> pending_;
    bool failed_ = false;
    size_t told_ = 0;  // messages already in a row
    bool holding_ = false;
    std::optional<MonitorReadings> held_;
    std::string heldMessage_;
    std::vector<std::string> notLogged_;
};

std::vector<std::string> SplitCsvLine(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

// A log field as JSON, in the words `status --json` uses: lamps "red" or
// "green", FETs and directions "on", "off" (a direction byte above 1 "unknown").
Json FieldJson(const std::string& column, const std::string& field) {
    if (field.empty()) return nullptr;
    if (column == "Time (UTC)" || column == "Message") return field;
    const bool lamp = column == "Over Voltage" || column == "Under Voltage" ||
                      std::find_if(kStatusLampNames.begin(), kStatusLampNames.end(),
                                   [&](const char* name) { return column == name; }) != kStatusLampNames.end();
    if (lamp) return field == "1" ? "red" : "green";
    if (column == "DFET" || column == "CFET") return field == "1" ? "on" : "off";
    if (column == "Discharging" || column == "Charging") return field == "0" ? "off" : field == "1" ? "on" : "unknown";
    return NumberOrNull(field);
}

// The log's rows as JSON objects keyed by the header's column names.
Json RowsJson(const std::string& log) {
    Json rows = Json::array();
    std::istringstream in(log);
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> header = SplitCsvLine(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitCsvLine(line);
        Json row = Json::object();
        for (size_t k = 0; k < header.size() && k < fields.size(); ++k)
            row[header[k]] = FieldJson(header[k], fields[k]);
        rows.push_back(row);
    }
    return rows;
}

// The recording's clock is the run's: elapsed seconds count on the clock that paces the scans, or,
// for a board with a clock of its own (a simulated one, at any speed), on the board's: the scans are
// paced in wall seconds, the log says when on the board each one was taken. `Time (UTC)` is the wall's.
class RunClock final : public recording::RecorderClock {
public:
    RunClock(const CliContext& context, const qvio32::Backend& board)
        : context_(context), board_(board), wallStart_(std::chrono::system_clock::now()), start_(Now(context)) {}
    std::chrono::system_clock::time_point Wall() const override {
        return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(Now(context_) - start_);
    }
    std::chrono::steady_clock::time_point Steady() const override {
        if (const auto board = BoardSeconds())
            return start_ + std::chrono::duration_cast<MonitorClock::duration>(std::chrono::duration<double>(*board));
        return Now(context_);
    }
    std::optional<double> BoardSeconds() const override {
        const int64_t ms = board_.BoardClockMs();
        if (ms < 0) return std::nullopt;
        return static_cast<double>(ms) / 1000.0;
    }

private:
    const CliContext& context_;
    const qvio32::Backend& board_;
    std::chrono::system_clock::time_point wallStart_;
    MonitorClock::time_point start_;
};

}  // namespace

MonitorClock::time_point Now(const CliContext& context) {
    return context.Now ? context.Now() : MonitorClock::now();
}

// Waits until `due` in short pieces so Ctrl-C does not wait it out; false when stopped.
bool WaitInterval(CliContext& context, MonitorClock::time_point due) {
    constexpr long long kPieceMs = 250;
    for (;;) {
        if (context.Stop && context.Stop->load()) return false;
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(due - Now(context)).count();
        if (left <= 0) return true;
        context.Sleep.SleepMs(static_cast<unsigned>(std::min(left, kPieceMs)));
    }
}

int RunMonitor(Session& s, const Request& r, CliContext& context) {
    // Ctrl-C waits for the scan under way instead of ending the process: the CSV stays complete.
    struct HandleStop {
        std::atomic<bool>* flag;
        bool before = false;  // a sequence around the monitor step holds Ctrl-C back too
        explicit HandleStop(std::atomic<bool>* f) : flag(f) {
            if (flag) before = flag->exchange(true);
        }
        ~HandleStop() {
            if (flag) *flag = before;
        }
    } handleStop(context.StopHandled);
    const bool toFile = !r.Csv.empty() && r.Csv != "-";
    // The same keys however far the run got.
    Json json{{"command", "monitor"},
              {"csv", toFile ? Json(r.Csv) : Json(nullptr)},
              {"rows", Json::array()},
              {"scans", 0},
              {"failed_scans", 0},
              {"late_scans", 0},
              {"cells_not_logged", Json::array()}};
    std::unique_ptr<recording::LogOutput> file;
    LogTarget target;
    if (toFile) {
        target.path = r.Csv;
        target.append = r.Append;
        std::error_code ignored;
        recording::OpenMode mode = recording::OpenMode::Create;
        if (r.Append) {
            mode = recording::OpenMode::Append;
            target.existed = std::filesystem::exists(r.Csv, ignored) && std::filesystem::file_size(r.Csv, ignored) > 0;
        } else if (std::filesystem::exists(r.Csv, ignored)) {
            if (s.Prompt().Ask(kNoOwner, r.Csv + " already exists. Do you want to overwrite it?") != Answer::Yes)
                return s.Finish(json, "", r.Json);
            mode = recording::OpenMode::Overwrite;
        }
        std::string error;
        file = recording::OpenLogFile(r.Csv, mode, error);
        if (!file) {
            s.Prompt().Error(recording::Describe(r.Csv, error));
            return s.Finish(json, "", r.Json);
        }
    }
    // Without --json the rows go to standard output as they are taken.
    std::ostream* stream = toFile || r.Json ? nullptr : &context.Out;
    const RunClock clock(context, s.Io());
    MonitorLog log(s, std::move(file), stream, toFile ? r.Csv : "standard output",
                   r.Celsius ? recording::TempUnit::Celsius : recording::TempUnit::Volts, target, r.KeepGoing, clock);

    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    s.SetPartition(r.Partition);
    MonitorFields view;
    view.Units.ExternalUnit = view.Units.InternalUnit = r.Celsius ? 1 : 0;
    monitor::MonitorLogic monitor(s.Svc(), view, kNoOwner);
    // The page's rate divides by a whole polling period; a fractional or zero interval gives none.
    const double wholeInterval = std::floor(r.IntervalSeconds);
    monitor.SetPollInterval(
        r.IntervalSeconds >= 1.0 && wholeInterval == r.IntervalSeconds ? static_cast<unsigned>(wholeInterval) : 0u);
    monitor.SetReadingsSink(&log);
    PanelControls panelView;
    panels::PanelState panelState;
    panels::StatusPanel statusPanel(s.Svc(), panelView, panelState, kNoOwner);
    panels::BalanceFlagsPanel cells(s.Svc(), panelView, panelState, kNoOwner);
    statusPanel.TakeDetectedStatus(s.Detected());
    statusPanel.SetReadingsSink(&log);
    // A polling tick's panel refreshes, in the window's order; a failed chip read ends polling there too.
    const auto refreshPanels = [&] {
        statusPanel.StatusRefresh();
        cells.CellBalanceRefresh();
        if (panelState.PollFault && (r.KeepGoing || !s.Failed()))
            s.Prompt().Tell(kNoOwner, panels::kRegisterReadFailedText);
    };

    const auto period =
        std::chrono::duration_cast<MonitorClock::duration>(std::chrono::duration<double>(r.IntervalSeconds));
    const auto duration =
        std::chrono::duration_cast<MonitorClock::duration>(std::chrono::duration<double>(r.DurationSeconds));
    const MonitorClock::time_point start = Now(context);
    MonitorClock::time_point due = start;
    int scans = 0, failedScans = 0, lateScans = 0;
    bool pageShown = false;  // the first show went through: later ticks are polling ticks
    bool interrupted = false;
    const auto progress = [&] {
        if (!context.ErrIsTerminal) return;
        context.Err << "\rscan " << scans;
        if (r.Scans > 0) context.Err << " of " << r.Scans;
        context.Err << ", " << failedScans << " failed, " << lateScans << " late" << std::flush;
    };
    for (int scan = 0; r.Scans == 0 || scan < r.Scans; ++scan) {
        if (scan > 0) {
            due += period;
            // Back to back (no interval), the clock itself says when the duration is over.
            if (r.DurationSeconds > 0 && std::max(due, Now(context)) - start >= duration) break;
            if (period.count() > 0 && Now(context) > due) {
                // The last scan took longer than the interval: this one starts now, late.
                ++lateScans;
                due = Now(context);
            } else if (!WaitInterval(context, due)) {
                interrupted = true;
                break;
            }
        }
        const size_t messagesBefore = s.Prompt().Messages().size();
        // The first scan is the page being shown; the others are polling ticks. Each tick
        // logs its status row (with --status) before its Monitor row.
        log.Hold();
        if (!pageShown) {
            monitor.OnPageShown(true);
            if (r.WithStatus && !monitor.ScanFailed() && (r.KeepGoing || !s.Failed())) refreshPanels();
        } else {
            if (r.WithStatus) refreshPanels();
            if (r.KeepGoing || !s.Failed()) monitor.FullScan();
        }
        log.Release();
        ++scans;
        const bool failed = monitor.ScanFailed() || s.Prompt().Messages().size() > messagesBefore;
        if (failed && !r.KeepGoing) break;
        if (failed) {
            ++failedScans;
            log.FlushMessages();
            monitor.ClearScanFailed();
            panelState.PollFault = false;
        } else {
            pageShown = true;
        }
        progress();
        if (log.Failed()) break;
        if (context.Stop && context.Stop->load()) {
            interrupted = r.Scans == 0 || scan + 1 < r.Scans;
            break;
        }
    }
    if (context.ErrIsTerminal && scans > 0) context.Err << "\n";
    log.Stop();
    json["rows"] = RowsJson(log.Text());
    json["scans"] = scans;
    json["failed_scans"] = failedScans;
    json["late_scans"] = lateScans;
    json["cells_not_logged"] = log.NotLogged();
    if (failedScans > 0) s.Note(std::to_string(failedScans) + " of " + std::to_string(scans) + " scans failed");
    if (lateScans > 0)
        s.Warn(std::to_string(lateScans) + " of " + std::to_string(scans) +
               " scans started late: the scan before took longer than the interval");
    const std::string text = toFile ? "Wrote " + std::to_string(log.Rows()) + " rows to " + r.Csv + "\n" : "";
    const int status = s.Finish(json, text, r.Json);
    return interrupted && status == kExitOk ? kExitInterrupted : status;
}

namespace {

struct MonitorOptions {
    int Scans = 1;
    double Interval = 1;
    double Duration = 0;
    bool KeepGoing = false;
    bool Append = false;
    std::string Csv;
    bool Celsius = false;
    bool WithStatus = false;
    std::string Partition;
    CLI::Option* CountGiven = nullptr;
    CLI::Option* DurationGiven = nullptr;
    CLI::Option* PartitionGiven = nullptr;
};

}  // namespace

void RegisterMonitor(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<MonitorOptions>();
    CLI::App* monitor = app.add_subcommand("monitor", "Scans of the Monitor page, one row each");
    o->CountGiven = monitor->add_option("--count", o->Scans, "Number of scans (default 1; with --duration: no limit)")
                        ->type_name("N")
                        ->check(CLI::Range(1, 1000000));
    RefuseNonFinite(
        monitor
            ->add_option("--interval", o->Interval,
                         "A scan starts every S seconds (default 1; fractions allowed; 0: back to back). A scan that "
                         "takes longer starts the next at once, counted as late")
            ->type_name("S"))
        ->check(CLI::Range(0.0, 3600.0));
    o->DurationGiven =
        RefuseNonFinite(
            monitor->add_option("--duration", o->Duration, "Start no scan after S seconds (fractions allowed)")
                ->type_name("S"))
            ->check(CLI::Range(0.001, 31622400.0));
    monitor->add_flag("--keep-going", o->KeepGoing,
                      "A failed scan is a row with empty fields and its message (a last column, Message), and the "
                      "run goes on; exit status 1 says some scans failed");
    monitor->add_flag("--append", o->Append,
                      "Add the rows to the end of an existing --csv FILE with the same columns (no second header)");
    monitor->add_option("--csv", o->Csv, "Write the rows to FILE as CSV ('-': standard output)")->type_name("FILE");
    monitor->add_flag("--celsius", o->Celsius, "Temperatures in degrees C instead of volts");
    monitor->add_flag("--status", o->WithStatus,
                      "Each scan a whole polling tick: status and cell balance refresh too (lamps, FETs and "
                      "directions get rows of their own)");
    o->PartitionGiven = AddPartitionOption(*monitor, o->Partition);
    table.Add(monitor, Command::Monitor, [o](Request& request, CheckInput& input) {
        const bool duration = o->DurationGiven->count() > 0;
        // With a duration and no count, the duration alone ends the run.
        request.Scans = duration && o->CountGiven->count() == 0 ? 0 : o->Scans;
        request.IntervalSeconds = o->Interval;
        request.DurationSeconds = duration ? o->Duration : 0;
        request.KeepGoing = o->KeepGoing;
        request.Append = o->Append;
        if (o->Append && (o->Csv.empty() || o->Csv == "-")) throw UsageError{"--append needs --csv FILE"};
        // Appending, a file that is no log is refused here rather than after the first scan.
        if (const std::string problem =
                o->Append ? recording::AppendTargetProblem(o->Csv) : recording::LogTargetProblem(o->Csv);
            !problem.empty())
            throw UsageError{"--csv '" + o->Csv + "' " + problem};
        request.Csv = o->Csv;
        request.Celsius = o->Celsius;
        request.WithStatus = o->WithStatus;
        request.Partition = ParsePartition(o->Partition, o->PartitionGiven->count() > 0);
        if (input.Json && o->Csv == "-") throw UsageError{"--json and --csv - both want standard output"};
    });
}

}  // namespace kelvaro::cli::detail
