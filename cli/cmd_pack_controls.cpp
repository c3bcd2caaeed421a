// `fet`, `balance`, `flag`, `sleep`: the pack controls.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "panels/main_window_panels.h"

namespace kelvaro::cli::detail {

namespace {

// Indexed by cell number minus one, so the entries must stay in cell order: cell 3 takes
// kCellBoxes[2], which is MainCb3. RegisterBalance lets through only 1 to 6, which keeps the index
// inside the array.
constexpr ControlId kCellBoxes[] = {ControlId::MainCb1, ControlId::MainCb2, ControlId::MainCb3,
                                    ControlId::MainCb4, ControlId::MainCb5, ControlId::MainCb6};

}  // namespace

// Sets one FET by way of a button that can only toggle, so the current state is read first and
// compared with the one asked for. Without a chip, or when InitFetButtons fails, "state" and
// "changed" stay null.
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
            // The panel is asked again instead of echoing r.On. If off was shown, on was asked for
            // and the panel still shows off, the result is "off" with changed false.
            const bool now = r.Discharge ? status.DfetOn() : status.CfetOn();
            json["state"] = now ? "on" : "off";
            json["changed"] = now != on;
            text = std::string(name) + " " + (now ? "on" : "off") + "\n";
        }
    }
    return s.Finish(json, text, r.Json);
}

// Works through the cells in the order typed and stops at the first failure or refusal. Clicks
// already made for earlier cells are not taken back.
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
            // ToggleCell flips the box, so a cell already in the wanted state must be skipped or
            // it would end up in the opposite one.
            if (cells.Balancing(Main, cell) == r.On) continue;
            // Looked up anew for each cell, since a click earlier in this loop can use up the last
            // place under MAX #.
            if (!view.Enabled(kCellBoxes[cell - 1])) {
                // The list selection counts from zero, hence the added one: selection 1 is printed
                // as 2 cells.
                s.Prompt().Error("CB" + std::to_string(cell) + " cannot be switched on: MAX # (" +
                                 std::to_string(view.Selection(ControlId::MaxList) + 1) +
                                 ") cells are balancing already.");
                break;
            }
            cells.ToggleCell(cell);
        }
        // A failed refresh or click leaves the boxes unknown.
        if (!s.Failed()) {
            // Lists all six boxes, not only the cells asked for.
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
            // The comparison turns a toggle into a set: asking for the state the flag already has
            // causes no click.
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
    // The text stays empty once the session has failed, so "sleep sent" is printed only after a
    // run without failure.
    return s.Finish(json, s.Failed() ? "" : "sleep sent\n", r.Json);
}

namespace {

// The match is exact, so "ON" is refused. Only balance needs this: its state is the last word of
// an open-ended list, where IsMember cannot be applied to that word alone.
bool ParseOnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError{"'" + text + "' is neither on nor off"};
}

// CLI11 keeps a reference to the string and fills it while parsing, so it must outlive this call.
// The IsMember check is why the callbacks can read everything but "on" as off.
CLI::Option* AddState(CLI::App& command, std::string& state) {
    return command.add_option("STATE", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
}

// Held by shared_ptr, because parsing writes to the strings after the Register function has
// returned.
struct SwitchOptions {
    std::string Which;  // fet: dfet or cfet; flag: N
    std::string State;
};

}  // namespace

void RegisterFet(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<SwitchOptions>();
    CLI::App* fet = app.add_subcommand("fet", "Switch the discharge or charge FET");
    fet->add_option("FET", o->Which, "dfet or cfet")->required()->check(CLI::IsMember({"dfet", "cfet"}));
    AddState(*fet, o->State);
    // Capturing the pointer by value keeps the options alive for as long as the callback exists; a
    // reference to the local would dangle.
    table.Add(fet, Command::Fet, [o](Request& request, CheckInput&) {
        request.Discharge = o->Which == "dfet";
        request.On = o->State == "on";
    });
}

void RegisterBalance(CLI::App& app, CommandTable& table) {
    auto args = std::make_shared<std::vector<std::string>>();
    CLI::App* balance = app.add_subcommand("balance", "Cell balancing of the main chip: CELL... on|off");
    balance->add_option("CELL... STATE", *args, "Cells 1 to 6, then on or off")->required();
    table.Add(balance, Command::Balance, [args](Request& request, CheckInput&) {
        // A lone "on" has no cell before it, so at least two words are needed.
        if (args->size() < 2) throw UsageError{"balance takes CELL... then on or off"};
        request.On = ParseOnOff(args->back());
        // Stops one short of the end because the last word is the state: for "1 3 on" only indexes
        // 0 and 1 are read as cells.
        for (size_t i = 0; i + 1 < args->size(); ++i) {
            const std::string& c = (*args)[i];
            // Exactly one character is accepted, so "12" and "03" are refused, and subtracting '0'
            // below is enough to convert: '3' gives 3.
            if (c.size() != 1 || c[0] < '1' || c[0] > '6') throw UsageError{"cell '" + c + "' is not 1 to 6"};
            request.Cells.push_back(c[0] - '0');
        }
    });
}

void RegisterFlag(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<SwitchOptions>();
    CLI::App* flag = app.add_subcommand("flag", "Switch a user flag");
    flag->add_option("N", o->Which, "0 to 3")->required();
    AddState(*flag, o->State);
    table.Add(flag, Command::Flag, [o](Request& request, CheckInput&) {
        const std::optional<int> n = WholeDecimal(o->Which);
        if (!n) throw UsageError{"N '" + o->Which + "' is not a number"};
        if (*n < 0 || *n > 3) throw UsageError{"N " + o->Which + " is out of range (0 to 3)"};
        request.Flag = *n;
        request.On = o->State == "on";
    });
}

void RegisterSleep(CLI::App& app, CommandTable& table) {
    table.Add(app.add_subcommand("sleep", "Send the pack to sleep"), Command::Sleep);
}

}  // namespace kelvaro::cli::detail
