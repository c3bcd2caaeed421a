// `check`: one reading against its limits.
#include <optional>
#include <string>
#include <vector>

#include "cli/session.h"
#include "panels/main_window_panels.h"
#include "panels/panel_messages.h"

namespace kelvaro::cli::detail {

namespace {

// Keeps the scan's readings as the page hands them to its log.
class LastReadings final : public ReadingsSink {
public:
    void OnMonitorReadings(const MonitorReadings& readings) override { scan = readings; }
    void OnStatusReadings(const StatusReadings&) override {}
    std::optional<MonitorReadings> scan;
};

Json LimitsJson(const CheckLimits& l) {
    const auto window = [](const std::optional<Window>& w) {
        return w ? Json{{"min", w->Low}, {"max", w->High}} : Json(nullptr);
    };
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
        size_t before = s.Prompt().Messages().size();
        status.InitStatusLamps();
        if (panelState.PollFault) s.Prompt().Tell(kNoOwner, panels::kRegisterReadFailedText);
        const auto problemSince = [&](size_t from, const char* otherwise) {
            const auto& messages = s.Prompt().Messages();
            return messages.size() > from ? messages[from] : std::string(otherwise);
        };
        if (s.Prompt().Messages().size() == before) {
            for (size_t i = 0; i < kStatusLampNames.size(); ++i) {
                static constexpr ControlId kLamps[] = {
                    ControlId::LampWakeUp,           ControlId::LampExtOverTemp,  ControlId::LampIntOverTemp,
                    ControlId::LampLoadFail,         ControlId::LampShortCircuit, ControlId::LampDischargeOverCurrent,
                    ControlId::LampChargeOverCurrent};
                readings.Lamps.emplace_back(kStatusLampNames[i], LampText(panelView.Lamp(kLamps[i])));
            }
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
        monitor.SetReadingsSink(&last);
        before = s.Prompt().Messages().size();
        monitor.OnPageShown(true);
        if (!monitor.ScanFailed() && s.Prompt().Messages().size() == before)
            readings.Scan = last.scan;
        else
            readings.ScanProblem = problemSince(before, "the scan failed");
    } else {
        readings.StatusProblem = readings.ScanProblem =
            s.Prompt().Messages().empty() ? std::string("the board did not answer") : s.Prompt().Messages().front();
    }
    const std::vector<CheckLine> lines = EvaluateCheck(readings, r.Limits);
    int passed = 0;
    for (const CheckLine& l : lines) {
        passed += l.Pass ? 1 : 0;
        json["results"].push_back({{"name", l.Name},
                                   {"measured", l.Measured              ? Json(*l.Measured)
                                                : l.MeasuredText == "-" ? Json(nullptr)
                                                                        : Json(l.MeasuredText)},
                                   {"limit", l.Limit},
                                   {"result", l.Pass ? "PASS" : "FAIL"},
                                   {"reason", TextOrNull(l.Reason)}});
    }
    const int failed = static_cast<int>(lines.size()) - passed;
    json["passed"] = passed;
    json["failed"] = failed;
    if (failed > 0) {
        std::vector<std::string> names;
        for (const CheckLine& l : lines)
            if (!l.Pass) names.push_back(l.Name + " " + l.MeasuredText + " (" + l.Limit + ")");
        s.Prompt().Error(std::to_string(failed) + " of " + std::to_string(lines.size()) +
                         " limits failed: " + JoinCaptions(names) + ".");
    }
    return s.Finish(json, CheckText(lines), r.Json);
}

}  // namespace kelvaro::cli::detail
