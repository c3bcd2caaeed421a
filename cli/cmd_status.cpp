// `status`: the status panel's first refresh.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <sstream>

#include "cli/registration.h"
#include "cli/session.h"
#include "panels/main_window_panels.h"
#include "panels/panel_messages.h"

namespace kelvaro::cli::detail {

namespace {

// Any index other than 0 and 1 reads "unknown", so a colour that stands for neither is not taken
// as off.
const char* DirectionText(uint32_t index) {
    return index == 0 ? "off" : index == 1 ? "on" : "unknown";
}

}  // namespace

const char* LampText(LampState state) {
    // There is no default, so a compiler that checks enum switches can point out a new state.
    // Grey, and a value outside the enum, end at the return below.
    switch (state) {
        case LampState::Green:
            return "green";
        case LampState::Red:
            return "red";
        case LampState::Grey:
            break;
    }
    return "grey";
}

int RunStatus(Session& s, const Request& r) {
    // Only the main chip is needed. The companion is optional, and its lamps are added further
    // down if the link state says it is present.
    s.Detect(Needs::MainChip);
    Json json{{"command", "status"}, {"lamps", nullptr},       {"QV5533 lamps", nullptr}, {"DFET", nullptr},
              {"CFET", nullptr},     {"Discharging", nullptr}, {"Charging", nullptr},     {"firmware", nullptr}};
    std::ostringstream text;
    if (s.RequireChip()) {
        PanelControls view;
        panels::PanelState panelState;
        panels::StatusPanel status(s.Svc(), view, panelState, kNoOwner);
        // What the detection found is handed over before InitStatusLamps does its first refresh;
        // keep the two in this order.
        status.TakeDetectedStatus(s.Detected());
        status.InitStatusLamps();  // the lamps' configuration and the first status refresh
        // The panel only sets a flag when its poll fails. Telling it to the prompt makes it count
        // in the s.Failed() test below, so lamps that were not read are not printed as if they
        // were.
        if (panelState.PollFault) s.Prompt().Tell(kNoOwner, panels::kRegisterReadFailedText);
        if (!s.Failed()) {
            struct Lamp {
                const char* caption;
                ControlId id;
            };
            // Each caption is both the key in the document and the label in the text, so rewording
            // one changes the output that scripts read. The array's order is the order of the text
            // lines.
            const Lamp lamps[] = {
                {"WKUP Pin Active", ControlId::LampWakeUp},
                {"Ext OverTemperature", ControlId::LampExtOverTemp},
                {"Int OverTemperature", ControlId::LampIntOverTemp},
                {"Load Fail", ControlId::LampLoadFail},
                {"Short Circuit", ControlId::LampShortCircuit},
                {"Discharge Over Current", ControlId::LampDischargeOverCurrent},
                {"Charge Over Current", ControlId::LampChargeOverCurrent},
            };
            Json lampJson = Json::object();
            for (const Lamp& l : lamps) {
                lampJson[l.caption] = LampText(view.Lamp(l.id));
                text << l.caption << ": " << LampText(view.Lamp(l.id)) << "\n";
            }
            json["lamps"] = lampJson;
            // Without a companion the key stays null, which a reader can tell from lamps that are
            // grey.
            if (s.State().LinkState.CompanionPresent) {
                json["QV5533 lamps"] = {
                    {"WKUP Pin Active", LampText(view.Lamp(ControlId::CompanionLampWakeUp))},
                    {"Int OverTemperature", LampText(view.Lamp(ControlId::CompanionLampIntOverTemp))}};
                text << "QV5533 WKUP Pin Active: " << LampText(view.Lamp(ControlId::CompanionLampWakeUp)) << "\n"
                     << "QV5533 Int OverTemperature: " << LampText(view.Lamp(ControlId::CompanionLampIntOverTemp))
                     << "\n";
            }
            // The FET states come from the panel object, while the two directions below are read
            // back from colours in the view and turned into words by DirectionText.
            json["DFET"] = status.DfetOn() ? "on" : "off";
            json["CFET"] = status.CfetOn() ? "on" : "off";
            json["Discharging"] = DirectionText(view.ColorIndex(ControlId::Discharging));
            json["Charging"] = DirectionText(view.ColorIndex(ControlId::Charging));
            json["firmware"] = view.FirmwareLine();
            text << "DFET: " << (status.DfetOn() ? "on" : "off") << "\n"
                 << "CFET: " << (status.CfetOn() ? "on" : "off") << "\n"
                 << "Discharging: " << DirectionText(view.ColorIndex(ControlId::Discharging)) << "\n"
                 << "Charging: " << DirectionText(view.ColorIndex(ControlId::Charging)) << "\n"
                 << "firmware: " << view.FirmwareLine() << "\n";
        }
    }
    // Reached on every path. With no chip or a failed refresh, the keys are still null and the
    // text is empty.
    return s.Finish(json, text.str(), r.Json);
}

void RegisterStatus(CLI::App& app, CommandTable& table) {
    // The command has no options, so there is no shared options object and no callback to check
    // them.
    table.Add(app.add_subcommand("status", "The seven lamps, FETs, current direction, firmware line"), Command::Status);
}

}  // namespace kelvaro::cli::detail
