// `params` and `params set`: the Pack page's READ and WRITE.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "pages/pack/pack_messages.h"

namespace kelvaro::cli::detail {

namespace {

// What the Pack page can reach: everything in RelayMode, else Power Management only.
bool GroupAvailable(const LinkState& link, ParameterGroup group) {
    // RelayMode alone is not enough; without a chip only PowerManagement passes. That group passes
    // for any link state, so the commands call RequireChip before they rely on this.
    return (link.RelayMode && link.ChipPresent()) || group == ParameterGroup::PowerManagement;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// What READ showed for each parameter the page reaches, null where the read
// failed (the page then shows its kept value, which is not the board's).
Json ParameterJson(Session& s, const PackFields& fields, std::ostringstream& text, std::vector<std::string>& notRead) {
    const LinkState& link = s.State().LinkState;
    Json params = Json::object();
    for (const pack::ParameterDescriptor& p : pack::ParameterTable()) {
        // A parameter without a page field, or in a group out of reach, is left out altogether.
        // One that was reachable but failed to read still gets an entry, with nulls.
        if (p.field == pack::kNoField || !GroupAvailable(link, p.group)) continue;
        Json entry{{"value", nullptr}, {"unit", p.unit}, {"text", nullptr}};
        const std::string shown = fields.FieldText(FieldOf(p));
        // An empty field counts as not read even when no read failure was recorded for the
        // register.
        if (s.Watch().ReadFailed(p.reg) || shown.empty()) {
            notRead.emplace_back(p.name);
        } else {
            entry["value"] = NumberOrNull(shown);
            entry["text"] = shown;
            // An empty unit adds no space after the value. The text is trimmed here only; the JSON
            // entry keeps it as the field shows it.
            text << p.name << " " << Trim(shown) << (*p.unit ? " " : "") << p.unit << "\n";
        }
        params[p.name] = entry;
    }
    if (GroupAvailable(link, ParameterGroup::VoltageMonitor)) {
        // Both keys are set to null first so that they exist even when the read failed. The two
        // partitions share one register, so they are read or lost together.
        params[kMainPartition] = params[kCompanionPartition] = nullptr;
        if (s.Watch().ReadFailed(ctrl::CellPartition)) {
            notRead.insert(notRead.end(), {kMainPartition, kCompanionPartition});
        } else {
            params[kMainPartition] = s.State().MainCellPartition;
            params[kCompanionPartition] = s.State().CompanionCellPartition;
            text << kMainPartition << " " << s.State().MainCellPartition << "\n"
                 << kCompanionPartition << " " << s.State().CompanionCellPartition << "\n";
        }
    }
    if (link.RelayMode) {
        // The boxes' refresh stops at the first read that fails, with its message.
        const auto& messages = s.Prompt().Messages();
        // True when the given failure message was not raised, which means the box's state can be
        // shown.
        const auto shown = [&](const char* failText) {
            return std::find(messages.begin(), messages.end(), failText) == messages.end();
        };
        const bool charge = shown(pack::msg::ReadEnableChargeFailed);
        // Depends on charge because a failed charge read ends the refresh before discharge is
        // read. In that case no discharge message exists, and testing for it alone would wrongly
        // report the box as known.
        const bool discharge = charge && shown(pack::msg::ReadEnableDischargeFailed);
        params[kEnableCharge] = params[kEnableDischarge] = nullptr;
        if (charge) {
            params[kEnableCharge] = fields.BoxChecked(pack::EnableBox::Charge) ? 1 : 0;
            text << kEnableCharge << " " << (fields.BoxChecked(pack::EnableBox::Charge) ? 1 : 0) << "\n";
        }
        if (discharge) {
            params[kEnableDischarge] = fields.BoxChecked(pack::EnableBox::Discharge) ? 1 : 0;
            text << kEnableDischarge << " " << (fields.BoxChecked(pack::EnableBox::Discharge) ? 1 : 0) << "\n";
        }
    }
    return params;
}

// The name must be a partition, an enable box or a name FieldParameter finds, because the pointer
// it returns is used without a test. RunParamsSet passes names that went through CheckSetting on
// the command line.
ParameterGroup GroupOfSetting(const std::string& name) {
    if (name == kMainPartition || name == kCompanionPartition) return ParameterGroup::VoltageMonitor;
    if (name == kEnableCharge || name == kEnableDischarge) return ParameterGroup::CellBalance;
    return FieldParameter(name)->group;
}

// These two are switched by ToggleEnable and not by WriteGroup, so the group loop in RunParamsSet
// leaves them for its last step.
bool IsEnableBox(const std::string& name) {
    return name == kEnableCharge || name == kEnableDischarge;
}

// The group's settings whose READ failed: WRITE would put the page's kept
// values there, which are not the board's.
std::vector<std::string> NotReadOf(Session& s, ParameterGroup group) {
    std::vector<std::string> names;
    for (const pack::ParameterDescriptor& p : pack::ParameterTable())
        if (p.field != pack::kNoField && p.group == group && s.Watch().ReadFailed(p.reg)) names.emplace_back(p.name);
    if (group == ParameterGroup::VoltageMonitor && s.Watch().ReadFailed(ctrl::CellPartition))
        names.insert(names.end(), {kMainPartition, kCompanionPartition});
    return names;
}

}  // namespace

// READ of every group the page can use, after the page's show notification.
void ReadAllParameters(Session& s, pack::PackLogic& page) {
    page.UpdateForArrangement();
    const LinkState& link = s.State().LinkState;
    for (ParameterGroup group : kGroupOrder)
        if (GroupAvailable(link, group)) page.ReadGroup(group);
}

// Reads all reachable groups once and prints what arrived. Registers that failed are gathered into
// a single error at the end, so they don't keep the readable values from being reported.
int RunParams(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    Json json{{"command", "params"}, {"parameters", nullptr}, {"notRead", Json::array()}};
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    std::ostringstream text;
    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    // ReadFailed must answer for this READ alone; failures noted earlier would otherwise turn good
    // values into nulls.
    s.Watch().Clear();
    ReadAllParameters(s, page);
    std::vector<std::string> notRead;
    json["parameters"] = ParameterJson(s, fields, text, notRead);
    json["notRead"] = notRead;
    if (!notRead.empty()) s.Prompt().Error("Not read from the board: " + JoinNames(notRead) + ".");
    return s.Finish(json, text.str(), r.Json);
}

// Works in three stages: refuse the request if any setting is out of reach, write group by group
// in kGroupOrder whatever the order typed, then click the enable boxes. A failure stops what
// follows but does not undo groups already written; entries not reached keep their null value.
int RunParamsSet(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    // One entry per setting asked for; text and value are what was written, as READ would show it.
    Json json{{"command", "params set"}, {"written", Json::array()}};
    for (const auto& [name, value] : r.Settings) {
        // Null for partitions and enable boxes, which then get an empty unit.
        const pack::ParameterDescriptor* p = FieldParameter(name);
        json["written"].push_back(
            {{"name", name}, {"asked", value}, {"value", nullptr}, {"unit", p ? p->unit : ""}, {"text", nullptr}});
    }
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    std::ostringstream text;
    const LinkState& link = s.State().LinkState;
    // All settings are tested before the first write, so one unreachable name refuses the whole
    // request instead of leaving it half done.
    for (const auto& [name, value] : r.Settings) {
        if (!GroupAvailable(link, GroupOfSetting(name))) {
            s.Prompt().Error(name + " cannot be written in the direct arrangement: the Pack page reaches only " +
                             "the Power Management group there.");
            return s.Finish(json, text.str(), r.Json);
        }
    }
    // The settings written, each as the page shows it after READ.
    const auto written = [&](size_t i, Json value, const std::string& shown) {
        // The same index fits both lists because "written" got one entry per setting, in the order
        // of r.Settings.
        Json& entry = json["written"][i];
        entry["value"] = value;
        entry["text"] = shown;
        // Points into the string held by the JSON entry, which stays valid because "unit" is not
        // changed here.
        const char* unit = entry["unit"].get_ref<const std::string&>().c_str();
        text << r.Settings[i].first << " " << Trim(shown) << (*unit ? " " : "") << unit << "\n";
    };

    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    page.UpdateForArrangement();
    // Each group as a user works the page: READ, change the fields, WRITE.
    for (ParameterGroup group : kGroupOrder) {
        if (s.Failed()) break;
        // Enable boxes don't count as touching a group. If only such a box was asked for,
        // CellBalance is neither read nor written in this loop.
        bool touched = false;
        for (const auto& setting : r.Settings)
            if (!IsEnableBox(setting.first) && GroupOfSetting(setting.first) == group) touched = true;
        if (!touched) continue;
        // Cleared for each group, so that NotReadOf sees only the failures of the READ that
        // follows.
        s.Watch().Clear();
        // WRITE covers the whole group, so the fields that were not asked for must first hold the
        // board's values.
        page.ReadGroup(group);
        if (const std::vector<std::string> notRead = NotReadOf(s, group); !notRead.empty()) {
            s.Prompt().Error("Not read from the board: " + JoinNames(notRead) +
                             "; nothing of its group was written, which would have put other values there.");
            break;
        }
        for (const auto& [name, value] : r.Settings) {
            if (GroupOfSetting(name) != group) continue;
            if (name == kMainPartition || name == kCompanionPartition) {
                const auto list = name == kMainPartition ? pack::PartitionList::Main : pack::PartitionList::Companion;
                // The list in the view and the page are told separately, the view first. std::stoi
                // throws on text that is not a number, so the value must be numeric by now.
                fields.SelectItem(list, std::stoi(value));
                page.SelectPartition(list, std::stoi(value));
            } else if (const pack::ParameterDescriptor* p = FieldParameter(name)) {
                fields.SetFieldText(FieldOf(*p), value);
            }
        }
        // Any message added during WRITE is taken as a failed write, and none of the group's
        // settings are then reported as written. Comparing counts lets messages from before the
        // write stand.
        const size_t before = s.Prompt().Messages().size();
        page.WriteGroup(group);
        if (s.Prompt().Messages().size() != before) break;
        for (size_t i = 0; i < r.Settings.size(); ++i) {
            const auto& [name, value] = r.Settings[i];
            if (IsEnableBox(name) || GroupOfSetting(name) != group) continue;
            if (const pack::ParameterDescriptor* p = FieldParameter(name)) {
                // The count the page wrote, not the text typed: 0.001 s of CellScanDelay is 0 counts.
                const int64_t count = pack::TakeFieldText(*p, value).count;
                const std::string shown = pack::FormatCount(*p, static_cast<int32_t>(count));
                written(i, NumberOrNull(shown), shown);
                // The count is turned back into units and compared with the number typed. The
                // margin of 1e-6 absorbs floating-point rounding: typing 0.001 where the register
                // gives back 0 is off by 0.001, so it warns.
                if (std::fabs(std::stod(value) - pack::CountToUnits(*p, static_cast<int32_t>(count))) > 1e-6)
                    s.Warn(name + " " + value + " was written as " + Trim(shown) + (*p->unit ? " " : "") + p->unit +
                           ", the nearest value its register holds.");
            } else {
                // Converting to a number and back drops the typed form, so "05" is reported as
                // "5".
                written(i, std::stoi(value), std::to_string(std::stoi(value)));
            }
        }
    }
    // The Enable CB boxes: a click only where the box shows the other state.
    for (size_t i = 0; i < r.Settings.size() && !s.Failed(); ++i) {
        const auto& [name, value] = r.Settings[i];
        if (!IsEnableBox(name)) continue;
        const auto box = name == kEnableCharge ? pack::EnableBox::Charge : pack::EnableBox::Discharge;
        // Dereferenced without a test, so the value must be one that OnOff accepts.
        const bool wanted = *OnOff(value);
        if (fields.BoxChecked(box) != wanted) page.ToggleEnable(box);
        if (s.Failed()) break;
        // Reported also when the box already showed the wanted state and no click was made.
        written(i, wanted ? 1 : 0, wanted ? "1" : "0");
    }
    return s.Finish(json, text.str(), r.Json);
}

void RegisterParams(CLI::App& app, CommandTable& table) {
    CLI::App* params = app.add_subcommand("params", "The firmware parameters as the Pack page reads them");
    // Zero subcommands is allowed so that plain `params` runs the READ, while `params set` selects
    // the write.
    params->require_subcommand(0, 1);
    // One flat list takes names and values in turn. It is shared with the callback because parsing
    // fills it after this function has returned.
    auto settings = std::make_shared<std::vector<std::string>>();
    CLI::App* paramsSet = params->add_subcommand("set", "Write parameters as the Pack page does");
    paramsSet->add_option("NAME VALUE", *settings, "Pairs of a parameter name and its value in the page's unit")
        ->required();
    std::string names;
    for (const std::string& n : ParameterNames()) names += (names.empty() ? "" : " ") + n;
    paramsSet->footer("Names: " + names);
    table.Add(params, Command::Params);
    table.Add(paramsSet, Command::ParamsSet, [settings](Request& request, CheckInput&) {
        const std::vector<std::string>& s = *settings;
        // With an odd count the last word is the name left without a value: "A 1 B" complains
        // about B. An odd count also means the list is not empty, so back() is valid.
        if (s.size() % 2 != 0) throw UsageError{"params set takes NAME VALUE pairs; '" + s.back() + "' has no value"};
        for (size_t i = 0; i < s.size(); i += 2) {
            // An empty string means the pair is accepted. The first problem found ends the command
            // as a usage error, before RunParamsSet talks to the board.
            const std::string problem = CheckSetting(s[i], s[i + 1]);
            if (!problem.empty()) throw UsageError{problem};
            request.Settings.emplace_back(s[i], s[i + 1]);
        }
    });
}

}  // namespace kelvaro::cli::detail
