#pragma once
// A checked command line and the commands that run it on the board.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/check.h"
#include "cli/cli_app.h"
#include "link/registers.h"
#include "pages/calibration/applied_input.h"

namespace kelvaro::cli {

struct Sequence;

enum class Command {
    Detect,
    Read,
    Write,
    Status,
    Monitor,
    Params,
    ParamsSet,
    ConfigSave,
    ConfigDiff,
    ConfigApply,
    Calibrate,
    Patch,
    Fet,
    Balance,
    Flag,
    Sleep,
    Check,
    Verify,
    Run,
    History
};

// Everything here has been checked: running it is the first bus traffic.
struct Request {
    Command What = Command::Detect;
    bool Json = false;
    bool Yes = false;

    // read, write
    DeviceIndex Device = Main;
    uint16_t Register = 0;
    int Count = 1;
    std::vector<uint8_t> Bytes;
    bool Verify = true;  // write: read each register back, fail when it differs

    // monitor
    int Scans = 1;               // 0: until --duration ends or Ctrl-C
    double IntervalSeconds = 1;  // the period: a scan starts every S seconds; 0 back to back
    double DurationSeconds = 0;  // 0: no limit
    bool KeepGoing = false;      // a failed scan is a row with its message, and the run goes on
    bool Append = false;         // add to an existing log with the same columns
    std::string Csv;             // empty: rows on standard output; "-" likewise
    bool Celsius = false;
    bool WithStatus = false;  // each scan a whole polling tick: status and cell balance refresh too
    // monitor, calibrate: the Pack page's partition lists (main, companion), -1 untouched
    std::pair<int, int> Partition{-1, -1};

    // params set: NAME, VALUE text as typed into the Pack page's field
    std::vector<std::pair<std::string, std::string>> Settings;

    // config save|diff|apply, patch --config, calibrate --save-config: the configuration file
    std::string ConfigFile;
    bool Partial = false;  // config save: an incomplete reading is saved, its gaps listed in the file
    bool Force = false;    // config apply: a file from another kind of board is applied all the same

    // calibrate
    std::string AppliedFile;
    std::vector<int> Cells;                              // 1-based; empty: all
    int MaxOffsetMv = calibration::kDefaultMaxOffsetMv;  // the largest offset sent

    // patch
    std::string InImage;
    std::string OutImage;

    // fet dfet|cfet, balance, flag
    bool Discharge = true;
    bool On = true;
    int Flag = 0;

    // check (uses Partition too)
    CheckLimits Limits;

    // run: the sequence and each step's checked command line
    std::shared_ptr<const Sequence> Steps;
    std::vector<Request> StepRequests;  // one per step; pause and prompt steps hold a default
    bool DryRun = false;
    std::string DryRunBoard;     // the simulated board of a dry run
    bool AnswerPrompts = false;  // operator prompts pass without waiting
    std::string Serial;          // the pack's serial: names the reports
    std::string ReportsDir = ".";
    // run, history: the station history (an SQLite path or a postgresql:// URI)
    std::string HistoryLocation;
    // history: which rows
    std::optional<std::string> HistorySerial;
    std::optional<std::string> Since;
    bool FailedOnly = false;
    bool CsvRows = false;
};

// Runs a checked request on the board; returns the exit status.
int Execute(const Request& request, qvio32::Backend& io, CliContext& context, const std::string& program);

// The --json document of a usage error: `command` as far as it was recognised
// (empty: null), the problem, and the keys every document ends with.
std::string UsageErrorJson(const std::string& command, const std::string& problem);

// The Pack page's field names as `params` prints them and `params set` takes them.
std::vector<std::string> ParameterNames();
// Checks one `params set` pair; empty: fine, otherwise the problem.
std::string CheckSetting(const std::string& name, const std::string& value);

}  // namespace kelvaro::cli
