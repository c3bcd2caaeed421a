// `fet`, `balance`, `flag`, `sleep`: the pack controls.
#include <sstream>
#include <string>

#include "cli/session.h"
#include "panels/main_window_panels.h"

namespace kelvaro::cli::detail {

namespace {

constexpr ControlId kCellBoxes[] = {ControlId::MainCb1, ControlId::MainCb2, ControlId::MainCb3,
                                    ControlId::MainCb4, ControlId::MainCb5, ControlId::MainCb6};

}  // namespace

int RunFet(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    const char* name = r.Discharge ? "DFET" : "CFET";
    Json json{{"command", "fet"}, {"fet", name}, {"state", nullptr}, {"changed", nullptr}};
    std::string text;
    if (s.RequireChip()) {
        PanelControls view;
        panels::PanelState panelState;
        panels::StatusPanel status(s.Svc(), view, panelState, kNoOwner);
        status.InitFetButtons();
        if (!s.Failed()) {
            // A click on the button, only when it shows the other state.
            const bool on = r.Discharge ? status.DfetOn() : status.CfetOn();
            if (on != r.On) {
                if (r.Discharge)
                    status.ToggleDfet();
                else
                    status.ToggleCfet();
            }
            const bool now = r.Discharge ? status.DfetOn() : status.CfetOn();
            json["state"] = now ? "on" : "off";
            json["changed"] = now != on;
            text = std::string(name) + " " + (now ? "on" : "off") + "\n";
        }
    }
    return s.Finish(json, text, r.Json);
}

int RunBalance(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    Json json{{"command", "balance"}, {"cells", nullptr}};
    std::ostringstream text;
    if (s.RequireChip()) {
        PanelControls view;
        panels::PanelState panelState;
        panels::BalanceFlagsPanel cells(s.Svc(), view, panelState, kNoOwner);
        cells.InitCellBalance();
        // MAX # holds from the start, not only after the first click as in the window; no bus traffic.
        cells.EnforceMaxCells(Main);
        for (int cell : r.Cells) {
            if (s.Failed()) break;
            if (cells.Balancing(Main, cell) == r.On) continue;
            if (!view.Enabled(kCellBoxes[cell - 1])) {
                s.Prompt().Error("CB" + std::to_string(cell) + " cannot be switched on: MAX # (" +
                                 std::to_string(view.Selection(ControlId::MaxList) + 1) +
                                 ") cells are balancing already.");
                break;
            }
            cells.ToggleCell(cell);
        }
        // A failed refresh or click leaves the boxes unknown.
        if (!s.Failed()) {
            Json state = Json::object();
            for (int cell = 1; cell <= 6; ++cell) {
                state["CB" + std::to_string(cell)] = cells.Balancing(Main, cell) ? "on" : "off";
                text << "CB" << cell << " " << (cells.Balancing(Main, cell) ? "on" : "off") << "\n";
            }
            json["cells"] = state;
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

int RunFlag(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    Json json{{"command", "flag"}, {"flag", r.Flag}, {"state", nullptr}};
    std::string text;
    if (s.RequireChip()) {
        PanelControls view;
        panels::PanelState panelState;
        panels::BalanceFlagsPanel cells(s.Svc(), view, panelState, kNoOwner);
        cells.InitUserFlags();
        if (!s.Failed()) {
            if (cells.UserFlag(r.Flag) != r.On) cells.ToggleUserFlag(r.Flag);
        }
        // What the panel holds after the click; a failed write leaves it unknown.
        if (!s.Failed()) {
            const bool on = cells.UserFlag(r.Flag);
            json["state"] = on ? "on" : "off";
            text = "User Flag " + std::to_string(r.Flag) + " " + (on ? "on" : "off") + "\n";
        }
    }
    return s.Finish(json, text, r.Json);
}

int RunSleep(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    Json json{{"command", "sleep"}};
    // "Sleep" stays enabled without a chip: the command goes out whatever was found.
    PanelControls view;
    panels::PanelState panelState;
    panels::BalanceFlagsPanel cells(s.Svc(), view, panelState, kNoOwner);
    cells.Sleep();
    return s.Finish(json, s.Failed() ? "" : "sleep sent\n", r.Json);
}

}  // namespace kelvaro::cli::detail
