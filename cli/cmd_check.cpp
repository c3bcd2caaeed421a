// `check`: one reading against its limits.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "panels/main_window_panels.h"
#include "panels/panel_messages.h"
#include "recording/readings_columns.h"

namespace kelvaro::cli::detail {

namespace {

// Keeps the scan's readings as the page hands them to its log.
class LastReadings final : public ReadingsSink {
public:
    // Each call replaces the previous readings, so after several scans the last one remains. The
    // optional stays empty until the first call.
    void OnMonitorReadings(const MonitorReadings& readings) override { scan = readings; }
    void OnStatusReadings(const StatusReadings&) override {}
    std::optional<MonitorReadings> scan;
};

// Every key is written whether or not its limit is set; null marks a limit that is not checked,
// which keeps the shape of the JSON constant for scripts.
Json LimitsJson(const CheckLimits& l) {
    const auto window = [](const std::optional<Window>& w) {
        return w ? Json{{"min", w->Low}, {"max", w->High}} : Json(nullptr);
    };
    // The first test asks whether a state was given at all, the second which one: a given false
    // becomes "off", and only an absent value becomes null.
    const auto onOff = [](const std::optional<bool>& b) { return b ? Json(*b ? "on" : "off") : Json(nullptr); };
    return {{"cell", window(l.Cell)},
            {"spreadMax", l.SpreadMax ? Json(*l.SpreadMax) : Json(nullptr)},
            {"sumTolerance", l.SumTolerance ? Json(*l.SumTolerance) : Json(nullptr)},
            {"lamps", l.LampsGreen ? Json("green") : Json(nullptr)},
            {"dfet", onOff(l.Dfet)},
            {"cfet", onOff(l.Cfet)},
            {"temp", window(l.Temp)}};
}

}  // namespace

// Collects the status and the scan separately, each as values or as a problem text, and then
// judges both in one pass. A failed status therefore does not stop the scan, and without a chip
// the limits are still evaluated, with the same reason for both halves.
int RunCheck(Session& s, const Request& r) {
    Json json{{"command", "check"},
              {"limits", LimitsJson(r.Limits)},
              {"results", Json::array()},
              {"passed", 0},
              {"failed", 0}};
    s.Detect(Needs::MainChip);
    CheckReadings readings;
    if (s.RequireChip()) {
        s.SetPartition(r.Partition);
        // The status panel's first refresh, as `status` reads it.
        PanelControls panelView;
        panels::PanelState panelState;
        panels::StatusPanel status(s.Svc(), panelView, panelState, kNoOwner);
        status.TakeDetectedStatus(s.Detected());
        // Messages pile up over the whole command, so success is judged by whether the count grows
        // from here, not by whether the list is empty.
        size_t before = s.Prompt().Messages().size();
        status.InitStatusLamps();
        // PollFault is only a flag, while the test below looks at the message count alone; the
        // fault has to be told before that test.
        if (panelState.PollFault) s.Prompt().Tell(kNoOwner, panels::kRegisterReadFailedText);
        // Gives the first message added after the mark, as it is closest to the cause. With a mark
        // of 2 and 3 messages, that is messages[2]; with still 2, the fallback text is used.
        const auto problemSince = [&](size_t from, const char* otherwise) {
            const auto& messages = s.Prompt().Messages();
            return messages.size() > from ? messages[from] : std::string(otherwise);
        };
        if (s.Prompt().Messages().size() == before) {
            for (size_t i = 0; i < kStatusLampNames.size(); ++i) {
                // Paired with kStatusLampNames by position, so both must keep the same order and
                // length. A name added there without a lamp here would read past the end of this
                // array.
                static constexpr ControlId kLamps[] = {
                    ControlId::LampWakeUp,           ControlId::LampExtOverTemp,  ControlId::LampIntOverTemp,
                    ControlId::LampLoadFail,         ControlId::LampShortCircuit, ControlId::LampDischargeOverCurrent,
                    ControlId::LampChargeOverCurrent};
                readings.Lamps.emplace_back(kStatusLampNames[i], LampText(panelView.Lamp(kLamps[i])));
            }
            // Without a companion chip these lamps get no entry at all, rather than one with an
            // idle state.
            if (s.State().LinkState.CompanionPresent) {
                readings.Lamps.emplace_back("QV5533 WKUP Pin Active",
                                            LampText(panelView.Lamp(ControlId::CompanionLampWakeUp)));
                readings.Lamps.emplace_back("QV5533 Int OverTemperature",
                                            LampText(panelView.Lamp(ControlId::CompanionLampIntOverTemp)));
            }
            readings.Dfet = status.DfetOn();
            readings.Cfet = status.CfetOn();
        } else {
            readings.StatusProblem = problemSince(before, "the status was not read");
        }
        // One full scan of the Monitor page: cells, Pack Voltage, Sum of Cells, temperatures.
        LastReadings last;
        MonitorFields view;
        monitor::MonitorLogic monitor(s.Svc(), view, kNoOwner);
        monitor.SetPollInterval(0);
        // The sink must be in place before OnPageShown, because the readings are taken from it
        // right after that call. It holds a pointer to a local, which is declared first and so
        // outlives the monitor.
        monitor.SetReadingsSink(&last);
        before = s.Prompt().Messages().size();
        monitor.OnPageShown(true);
        // Both signs count: a scan that reports no failure but adds a message is also rejected,
        // and readings that already reached the sink are then dropped.
        if (!monitor.ScanFailed() && s.Prompt().Messages().size() == before)
            readings.Scan = last.scan;
        else
            readings.ScanProblem = problemSince(before, "the scan failed");
        // Filled in whether or not the scan succeeded.
        readings.CellsNotMeasured = recording::CellsNotLogged(
            s.State(), recording::ColumnsFor(s.State(), recording::TempUnit::Volts, recording::TempUnit::Volts));
    } else {
        readings.StatusProblem = readings.ScanProblem =
            s.Prompt().Messages().empty() ? std::string("the board did not answer") : s.Prompt().Messages().front();
    }
    const std::vector<CheckLine> lines = EvaluateCheck(readings, r.Limits);
    int passed = 0;
    for (const CheckLine& l : lines) {
        passed += l.Pass ? 1 : 0;
        // A number is preferred; without one, the text "-" becomes null and other text is passed
        // on as it is, so "measured" can be a number, a string or null.
        json["results"].push_back({{"name", l.Name},
                                   {"measured", l.Measured              ? Json(*l.Measured)
                                                : l.MeasuredText == "-" ? Json(nullptr)
                                                                        : Json(l.MeasuredText)},
                                   {"limit", l.Limit},
                                   {"result", l.Pass ? "PASS" : "FAIL"},
                                   {"reason", TextOrNull(l.Reason)}});
    }
    // Taken as the remainder, so passed and failed add up to the number of lines.
    const int failed = static_cast<int>(lines.size()) - passed;
    json["passed"] = passed;
    json["failed"] = failed;
    if (failed > 0) {
        std::vector<std::string> names;
        for (const CheckLine& l : lines)
            if (!l.Pass) names.push_back(l.Name + " " + l.MeasuredText + " (" + l.Limit + ")");
        // The error is also what records the failure in the prompts' messages. With 2 of 5 limits
        // failed, the text starts "2 of 5 limits failed: " and names those two with their measured
        // value and limit.
        s.Prompt().Error(std::to_string(failed) + " of " + std::to_string(lines.size()) +
                         " limits failed: " + JoinCaptions(names) + ".");
    }
    return s.Finish(json, CheckText(lines), r.Json);
}

namespace {

// Raw option values before they are merged. For the texts, empty means not given; the numbers need
// their option pointers for that, since 0 is also a value a user can type.
struct LimitOptions {
    std::string LimitsFile;
    std::string Cell;
    std::string Temp;
    std::string Fets;
    std::string Dfet;
    std::string Cfet;
    double SpreadMax = 0;
    double SumTolerance = 0;
    bool LampsGreen = false;
    std::string Partition;
    CLI::Option* SpreadGiven = nullptr;
    CLI::Option* SumGiven = nullptr;
    CLI::Option* PartitionGiven = nullptr;
};

// As only these two words get through, later code can compare with "on" and take the other case as
// off.
CLI::Option* AddFetState(CLI::App& command, const char* name, std::string& state, const char* help) {
    return command.add_option(name, state, help)->type_name("on|off")->check(CLI::IsMember({"on", "off"}));
}

// Call it only for a text that was given: a text that does not parse ends in a usage error, so the
// returned optional holds a value.
std::optional<Window> CheckedWindow(const std::string& text, const char* option) {
    const std::optional<Window> w = ParseWindow(text);
    if (!w) throw UsageError{std::string(option) + " '" + text + "' must be LO:HI with LO at most HI"};
    return w;
}

}  // namespace

void RegisterCheck(CLI::App& app, CommandTable& table) {
    // The parser keeps references to these fields and fills them after this function has returned.
    // The callback's copy of the pointer keeps them alive until then.
    auto o = std::make_shared<LimitOptions>();
    CLI::App* check = app.add_subcommand(
        "check", "Read status, a full scan and the temperatures once and compare them with limits (PASS/FAIL)");
    check->add_option("--limits", o->LimitsFile, "Limits file (JSON, format kelvaro-limits); options override it")
        ->type_name("FILE");
    check->add_option("--cell", o->Cell, "Every cell read within LO:HI volts")->type_name("LO:HI");
    o->SpreadGiven =
        RefuseNonFinite(check->add_option("--spread-max", o->SpreadMax, "Highest cell minus lowest at most V volts")
                            ->type_name("V"))
            ->check(CLI::Range(0.0, 100.0));
    o->SumGiven =
        RefuseNonFinite(
            check->add_option("--sum-tolerance", o->SumTolerance, "Sum of Cells within V volts of Pack Voltage")
                ->type_name("V"))
            ->check(CLI::Range(0.0, 100.0));
    check->add_flag("--lamps", o->LampsGreen, "Every status lamp green");
    AddFetState(*check, "--fets", o->Fets, "Both FETs in this state");
    AddFetState(*check, "--dfet", o->Dfet, "DFET in this state");
    AddFetState(*check, "--cfet", o->Cfet, "CFET in this state");
    check->add_option("--temp", o->Temp, "External and internal temperature within LO:HI degrees C")
        ->type_name("LO:HI");
    o->PartitionGiven = AddPartitionOption(*check, o->Partition);
    table.Add(check, Command::Check, [o](Request& request, CheckInput&) {
        // The file is loaded first because the options are laid over its limits further down; the
        // reverse order would let the file win.
        if (!o->LimitsFile.empty()) {
            RequireInputFile(o->LimitsFile, "limits file", kMaxLimitsFileBytes);
            const LimitsFile loaded = LoadLimitsFile(o->LimitsFile);
            if (!loaded.Error.empty()) throw UsageError{"limits file " + o->LimitsFile + ": " + loaded.Error};
            request.Limits = loaded.Limits;
        }
        CheckLimits given;
        if (!o->Cell.empty()) given.Cell = CheckedWindow(o->Cell, "--cell");
        if (!o->Temp.empty()) given.Temp = CheckedWindow(o->Temp, "--temp");
        // Asking for the count instead of testing the value lets --spread-max 0 through as a real
        // limit, under which all cells must read the same.
        if (o->SpreadGiven->count() > 0) given.SpreadMax = o->SpreadMax;
        if (o->SumGiven->count() > 0) given.SumTolerance = o->SumTolerance;
        given.LampsGreen = o->LampsGreen;
        // The common option goes first so that the single ones can refine it: --fets on with
        // --cfet off gives Dfet true and Cfet false.
        if (!o->Fets.empty()) given.Dfet = given.Cfet = o->Fets == "on";
        if (!o->Dfet.empty()) given.Dfet = o->Dfet == "on";
        if (!o->Cfet.empty()) given.Cfet = o->Cfet == "on";
        request.Limits.Override(given);
        // Tested after the merge, so limits from the file alone are enough, while a file that sets
        // none is refused unless an option adds one.
        if (request.Limits.Empty()) throw UsageError{"check needs at least one limit (or --limits FILE)"};
        request.Partition = ParsePartition(o->Partition, o->PartitionGiven->count() > 0);
    });
}

}  // namespace kelvaro::cli::detail
