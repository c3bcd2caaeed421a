#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/panels/main_window_panels.h"
#include "app/panels/panel_messages.h"
#include "cli/cli_prompts.h"
#include "cli/cli_views.h"
#include "config/configuration.h"
#include "image_patch/image_patch.h"
#include "link/services.h"
#include "pages/monitor/measurement.h"
#include "pages/pack/parameter_table.h"
#include "recording/log_output.h"
#include "recording/readings_columns.h"
#include "recording/recorder.h"

namespace kelvaro::cli {

namespace {

using Json = nlohmann::ordered_json;
using pack::PackField;
using pack::ParameterGroup;
using panels::ControlId;

constexpr const char* kNoChipText = "No QV7731 was found on the board.";

// A Pack page field by its name in the parameter table; null for other names.
const pack::ParameterDescriptor* FieldParameter(const std::string& name) {
    const pack::ParameterDescriptor* p = pack::FindParameter(name);
    return p && p->field != pack::kNoField ? p : nullptr;
}

PackField FieldOf(const pack::ParameterDescriptor& p) {
    return static_cast<PackField>(p.field);
}

// Settings that are not fields: the two partition lists and the Enable CB boxes.
constexpr const char* kMainPartition = "MainCellPartition";
constexpr const char* kCompanionPartition = "CompanionCellPartition";
constexpr const char* kEnableCharge = "CB_ENABLE_CHARGE";
constexpr const char* kEnableDischarge = "CB_ENABLE_DISCHARGE";

// The page's groups in the order of its buttons.
constexpr ParameterGroup kGroupOrder[] = {
    ParameterGroup::VoltageMonitor, ParameterGroup::TemperatureControl, ParameterGroup::LoadMonitor,
    ParameterGroup::Charge,         ParameterGroup::OverVoltage,        ParameterGroup::UnderVoltage,
    ParameterGroup::CellBalance,    ParameterGroup::PowerManagement,
};

bool WholeInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool WholeNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(value);
}

std::optional<bool> OnOff(const std::string& text) {
    if (text == "1" || text == "on") return true;
    if (text == "0" || text == "off") return false;
    return std::nullopt;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A shown number as JSON, as the text says it: null for an empty field or "---".
Json NumberOrNull(const std::string& shown) {
    const std::string text = Trim(shown);
    long long whole = 0;
    const char* last = text.data() + text.size();
    if (const auto [p, e] = std::from_chars(text.data(), last, whole); e == std::errc() && p == last && !text.empty())
        return whole;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value)) return nullptr;
    return value;
}

const char* DeviceName(DeviceIndex device) {
    return device == Companion ? "5533" : "7731";
}

// One command's run: the program-wide state, the link and the seams, as the
// application object holds them for the window.
class Session {
public:
    Session(qvio32::Backend& io, CliContext& context, const std::string& program, bool yes)
        : context_(context),
          prompts_(program, context.Err, yes),
          link_(io, state_.LinkState, prompts_),
          services_{state_, link_, prompts_, context.Sleep} {}

    // The window's start: open the adapter and find the chips.
    void Detect() { detected_ = link_.DetectChips(kNoOwner); }
    // A relay conclusion drawn from one failed direct read is settled by the
    // first relayed chip access, and detection makes none: a direct board whose
    // first read glitched would be reported as relay. One read of the status
    // register settles it, and switches the link to direct if that is what it is.
    void SettleArrangement() {
        if (!link_.RelayUnconfirmed()) return;
        uint8_t status = 0;
        link_.ReadByte(Main, chip::Status0, status);
    }

    // Chip controls are disabled without a chip; the command says so and stops.
    bool RequireChip() {
        if (state_.LinkState.ChipPresent()) return true;
        prompts_.Error(kNoChipText);
        return false;
    }

    void SetPartition(std::pair<int, int> partition) {
        if (partition.first < 0) return;
        // As selections in the Pack page's lists: nothing is written.
        PackFields fields;
        pack::PackLogic page(services_, fields, kNoOwner);
        page.SelectPartition(pack::PartitionList::Main, partition.first);
        if (partition.second >= 0) page.SelectPartition(pack::PartitionList::Companion, partition.second);
    }

    bool Failed() const { return !prompts_.Messages().empty() || prompts_.Declined(); }
    // Information on standard error that fails nothing: what a save left out, ignored keys.
    void Note(const std::string& text) { context_.Err << prompts_.AppName() << ": " << text << "\n"; }

    // Prints the command's result and gives the exit status.
    int Finish(Json& json, const std::string& text, bool asJson) {
        const bool ok = !Failed();
        if (asJson) {
            json["ok"] = ok;
            json["messages"] = prompts_.Messages();
            context_.Out << json.dump(2) << "\n";
        } else {
            context_.Out << text;
        }
        context_.Out.flush();
        return ok ? kExitOk : kExitFailed;
    }

    ProgramState& State() { return state_; }
    Services& Svc() { return services_; }
    CliPrompts& Prompt() { return prompts_; }
    const DetectedStatus& Detected() const { return detected_; }

private:
    CliContext& context_;
    ProgramState state_;
    CliPrompts prompts_;
    Link link_;
    Services services_;
    DetectedStatus detected_;
};

std::string ArrangementText(const LinkState& link) {
    if (!link.AdapterOpen) return "none";
    return link.RelayMode ? "relay" : "direct";
}

std::string PackText(const LinkState& link) {
    if (link.TwoChipPack) return "two-chip";
    if (link.SingleChipPack) return "single-chip";
    return "none";
}

int RunDetect(Session& s, const Request& r) {
    s.Detect();
    s.SettleArrangement();
    const LinkState& link = s.State().LinkState;
    Json json{{"command", "detect"},    {"adapter", link.AdapterOpen != 0}, {"arrangement", ArrangementText(link)},
              {"pack", PackText(link)}, {"QV7731", link.ChipPresent()},     {"QV5533", link.CompanionPresent != 0},
              {"firmware", nullptr}};
    std::ostringstream text;
    text << "adapter: " << (link.AdapterOpen ? "open" : "none") << "\n"
         << "arrangement: " << ArrangementText(link) << "\n"
         << "pack: " << PackText(link) << "\n"
         << "QV7731: " << (link.ChipPresent() ? "found" : "not found") << "\n"
         << "QV5533: " << (link.CompanionPresent ? "present" : "not present") << "\n";
    if (s.RequireChip()) {
        // The status refresh's read of the controller's version.
        std::array<uint8_t, 2> version{};
        if (s.Svc().Board.ReadRegister(Controller, ctrl::FirmwareVersion, 2, version.data())) {
            const std::string line = panels::FormatFirmwareLine(version[0], version[1]);
            json["firmware"] = line;
            json["firmwareBytes"] = {version[0], version[1]};
            text << "firmware: " << line << "\n";
        } else {
            s.Prompt().Tell(kNoOwner, panels::kFirmwareReadFailedText);
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

int RunRead(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "read"}, {"device", DeviceName(r.Device)}, {"registers", Json::array()}};
    std::ostringstream text;
    if (s.RequireChip()) {
        RegisterAccessFields fields;
        RegisterAccess access(s.Svc().Board, s.Prompt(), fields, kNoOwner);
        for (int i = 0; i < r.Count && !s.Failed(); ++i) {
            const auto reg = static_cast<uint16_t>(r.Register + i);
            fields.Device = r.Device;
            fields.Address = reg;
            fields.Contents.clear();
            access.Read();
            if (s.Failed()) break;
            const std::optional<uint32_t> value = ParseHexValue(fields.Contents);
            json["registers"].push_back(
                {{"register", FormatRegisterValue(reg)}, {"value", value.value_or(0)}, {"text", fields.Contents}});
            text << FormatRegisterValue(reg) << " " << fields.Contents << "\n";
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

int RunWrite(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "write"}, {"device", DeviceName(r.Device)}, {"registers", Json::array()}};
    std::ostringstream text;
    if (s.RequireChip()) {
        RegisterAccessFields fields;
        RegisterAccess access(s.Svc().Board, s.Prompt(), fields, kNoOwner);
        for (size_t i = 0; i < r.Bytes.size(); ++i) {
            const auto reg = static_cast<uint16_t>(r.Register + i);
            fields.Device = r.Device;
            fields.Address = reg;
            fields.Contents = FormatRegisterValue(r.Bytes[i]);
            access.Write();
            if (s.Failed()) break;
            json["registers"].push_back(
                {{"register", FormatRegisterValue(reg)}, {"value", r.Bytes[i]}, {"text", fields.Contents}});
            text << FormatRegisterValue(reg) << " " << fields.Contents << "\n";
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

const char* LampText(LampState state) {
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

const char* DirectionText(uint32_t index) {
    return index == 0 ? "off" : index == 1 ? "on" : "unknown";
}

int RunStatus(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "status"}};
    std::ostringstream text;
    if (s.RequireChip()) {
        PanelControls view;
        panels::PanelState panelState;
        panels::StatusPanel status(s.Svc(), view, panelState, kNoOwner);
        status.TakeDetectedStatus(s.Detected());
        status.InitStatusLamps();  // the lamps' configuration and the first status refresh
        if (panelState.PollFault) s.Prompt().Tell(kNoOwner, panels::kRegisterReadFailedText);
        if (!s.Failed()) {
            struct Lamp {
                const char* caption;
                ControlId id;
            };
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
            if (s.State().LinkState.CompanionPresent) {
                json["QV5533 lamps"] = {
                    {"WKUP Pin Active", LampText(view.Lamp(ControlId::CompanionLampWakeUp))},
                    {"Int OverTemperature", LampText(view.Lamp(ControlId::CompanionLampIntOverTemp))}};
                text << "QV5533 WKUP Pin Active: " << LampText(view.Lamp(ControlId::CompanionLampWakeUp)) << "\n"
                     << "QV5533 Int OverTemperature: " << LampText(view.Lamp(ControlId::CompanionLampIntOverTemp))
                     << "\n";
            }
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
    return s.Finish(json, text.str(), r.Json);
}

// What the Pack page can reach: everything in RelayMode, else Power Management only.
bool GroupAvailable(const LinkState& link, ParameterGroup group) {
    return (link.RelayMode && link.ChipPresent()) || group == ParameterGroup::PowerManagement;
}

// READ of every group the page can use, after the page's show notification.
void ReadAllParameters(Session& s, pack::PackLogic& page) {
    page.UpdateForArrangement();
    const LinkState& link = s.State().LinkState;
    for (ParameterGroup group : kGroupOrder)
        if (GroupAvailable(link, group)) page.ReadGroup(group);
}

Json ParameterJson(const PackFields& fields, std::ostringstream& text) {
    Json params = Json::object();
    for (const pack::ParameterDescriptor& p : pack::ParameterTable()) {
        if (p.field == pack::kNoField) continue;
        const std::string shown = fields.FieldText(FieldOf(p));
        if (shown.empty()) continue;
        params[p.name] = {{"value", NumberOrNull(shown)}, {"unit", p.unit}, {"text", shown}};
        text << p.name << " " << Trim(shown) << (*p.unit ? " " : "") << p.unit << "\n";
    }
    return params;
}

int RunParams(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "params"}};
    std::ostringstream text;
    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    ReadAllParameters(s, page);
    if (!s.Failed()) {
        Json params = ParameterJson(fields, text);
        const LinkState& link = s.State().LinkState;
        if (GroupAvailable(link, ParameterGroup::VoltageMonitor)) {
            params[kMainPartition] = s.State().MainCellPartition;
            params[kCompanionPartition] = s.State().CompanionCellPartition;
            text << kMainPartition << " " << s.State().MainCellPartition << "\n"
                 << kCompanionPartition << " " << s.State().CompanionCellPartition << "\n";
        }
        if (link.RelayMode) {
            params[kEnableCharge] = fields.BoxChecked(pack::EnableBox::Charge) ? 1 : 0;
            params[kEnableDischarge] = fields.BoxChecked(pack::EnableBox::Discharge) ? 1 : 0;
            text << kEnableCharge << " " << (fields.BoxChecked(pack::EnableBox::Charge) ? 1 : 0) << "\n"
                 << kEnableDischarge << " " << (fields.BoxChecked(pack::EnableBox::Discharge) ? 1 : 0) << "\n";
        }
        json["parameters"] = params;
    }
    return s.Finish(json, text.str(), r.Json);
}

ParameterGroup GroupOfSetting(const std::string& name) {
    if (name == kMainPartition || name == kCompanionPartition) return ParameterGroup::VoltageMonitor;
    if (name == kEnableCharge || name == kEnableDischarge) return ParameterGroup::CellBalance;
    return FieldParameter(name)->group;
}

int RunParamsSet(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "params set"}, {"written", Json::array()}};
    std::ostringstream text;
    const LinkState& link = s.State().LinkState;
    for (const auto& [name, value] : r.Settings) {
        if (!GroupAvailable(link, GroupOfSetting(name))) {
            s.Prompt().Error(name + " cannot be written in the direct arrangement: the Pack page reaches only " +
                             "the Power Management group there.");
            return s.Finish(json, text.str(), r.Json);
        }
    }

    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    page.UpdateForArrangement();
    // Each group as a user works the page: READ, change the fields, WRITE.
    for (ParameterGroup group : kGroupOrder) {
        bool touched = false;
        for (const auto& setting : r.Settings) {
            const bool box = setting.first == kEnableCharge || setting.first == kEnableDischarge;
            if (!box && GroupOfSetting(setting.first) == group) touched = true;
        }
        if (!touched) continue;
        page.ReadGroup(group);
        for (const auto& [name, value] : r.Settings) {
            if (GroupOfSetting(name) != group) continue;
            if (name == kMainPartition || name == kCompanionPartition) {
                const auto list = name == kMainPartition ? pack::PartitionList::Main : pack::PartitionList::Companion;
                fields.SelectItem(list, std::stoi(value));
                page.SelectPartition(list, std::stoi(value));
            } else if (const pack::ParameterDescriptor* p = FieldParameter(name)) {
                fields.SetFieldText(FieldOf(*p), value);
            }
        }
        const size_t before = s.Prompt().Messages().size();
        page.WriteGroup(group);
        for (const auto& [name, value] : r.Settings)
            if (GroupOfSetting(name) == group && name != kEnableCharge && name != kEnableDischarge) {
                json["written"].push_back({{"name", name}, {"text", value}});
                if (s.Prompt().Messages().size() == before) text << name << " " << value << "\n";
            }
    }
    // The Enable CB boxes: a click only where the box shows the other state.
    for (const auto& [name, value] : r.Settings) {
        if (name != kEnableCharge && name != kEnableDischarge) continue;
        const auto box = name == kEnableCharge ? pack::EnableBox::Charge : pack::EnableBox::Discharge;
        const bool wanted = *OnOff(value);
        if (fields.BoxChecked(box) != wanted) page.ToggleEnable(box);
        json["written"].push_back({{"name", name}, {"text", wanted ? "1" : "0"}});
        text << name << " " << (wanted ? 1 : 0) << "\n";
    }
    return s.Finish(json, text.str(), r.Json);
}

// ---- monitor ----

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
            s_.Note("not in the log: " + names +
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

using MonitorClock = std::chrono::steady_clock;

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

// The recording's clock is the run's: elapsed seconds count on the clock that paces the scans.
class RunClock final : public recording::RecorderClock {
public:
    explicit RunClock(const CliContext& context)
        : context_(context), wallStart_(std::chrono::system_clock::now()), start_(Now(context)) {}
    std::chrono::system_clock::time_point Wall() const override {
        return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(Now(context_) - start_);
    }
    std::chrono::steady_clock::time_point Steady() const override { return Now(context_); }

private:
    const CliContext& context_;
    std::chrono::system_clock::time_point wallStart_;
    MonitorClock::time_point start_;
};

int RunMonitor(Session& s, const Request& r, CliContext& context) {
    // Ctrl-C waits for the scan under way instead of ending the process: the CSV stays complete.
    struct HandleStop {
        std::atomic<bool>* flag;
        explicit HandleStop(std::atomic<bool>* f) : flag(f) {
            if (flag) *flag = true;
        }
        ~HandleStop() {
            if (flag) *flag = false;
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
    const RunClock clock(context);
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
            if (r.DurationSeconds > 0 && due - start >= duration) break;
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
        s.Note(std::to_string(lateScans) + " of " + std::to_string(scans) +
               " scans started late: the scan before took longer than the interval");
    const std::string text = toFile ? "Wrote " + std::to_string(log.Rows()) + " rows to " + r.Csv + "\n" : "";
    const int status = s.Finish(json, text, r.Json);
    return interrupted && status == kExitOk ? kExitInterrupted : status;
}

// ---- config ----

bool AskOverwriteConfiguration(Session& s, const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return true;
    return s.Prompt().Ask(kNoOwner, "Configuration file " + path + " already exists.\nDo you want to overwrite it?") ==
           Answer::Yes;
}

Json NotesJson(const std::vector<std::string>& notes) {
    Json j = Json::array();
    for (const std::string& n : notes) j.push_back(n);
    return j;
}

int RunConfigSave(Session& s, const Request& r) {
    Json json{{"command", "config save"}, {"file", r.ConfigFile}};
    if (!AskOverwriteConfiguration(s, r.ConfigFile)) return s.Finish(json, "", r.Json);
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const config::SaveResult saved = config::SaveConfigurationFile(s.Svc(), r.ConfigFile);
    if (!saved.Ok) {
        s.Prompt().Error("Error: Cannot write configuration file " + r.ConfigFile + ": " + saved.Error);
        return s.Finish(json, "", r.Json);
    }
    for (const std::string& note : saved.Notes) s.Note(note);
    json["notes"] = NotesJson(saved.Notes);
    return s.Finish(json, "Configuration saved to " + r.ConfigFile + ".\n", r.Json);
}

// The file (checked before the board was touched) and what the board holds now.
struct Compared {
    config::Configuration File;
    config::BoardReading Board;
    std::vector<config::ComparedSetting> Rows;
    size_t Differences = 0;
};

Compared CompareWithBoard(Session& s, const std::string& path) {
    Compared c;
    config::LoadResult loaded = config::LoadConfigurationFile(path);
    for (const std::string& warning : loaded.Warnings) s.Note(warning);
    c.File = std::move(loaded.Config);
    c.Board = config::ReadBoardConfiguration(s.Svc());
    for (const std::string& note : c.Board.Notes) s.Note(note);
    c.Rows = config::CompareConfigurations(c.Board.Config, c.File);
    for (const config::ComparedSetting& row : c.Rows) c.Differences += row.Differs ? 1 : 0;
    return c;
}

Json CompareJson(const std::vector<config::ComparedSetting>& rows, bool onlyDiffering) {
    Json j = Json::array();
    for (const config::ComparedSetting& row : rows) {
        if (onlyDiffering && !row.Differs) continue;
        const config::SettingInfo& info = config::Settings()[row.Setting];
        j.push_back({{"setting", info.caption},
                     {"key", info.key},
                     {"board", row.BoardText.empty() ? Json(nullptr) : Json(row.BoardText)},
                     {"file", row.FileText.empty() ? Json(nullptr) : Json(row.FileText)},
                     {"differs", row.Differs}});
    }
    return j;
}

// The compare table: setting, board value, file value, "*" where they differ.
std::string CompareText(const std::vector<config::ComparedSetting>& rows, bool onlyDiffering) {
    size_t width[3] = {7, 5, 4};
    for (const config::ComparedSetting& row : rows) {
        width[0] = std::max(width[0], config::Settings()[row.Setting].caption.size());
        width[1] = std::max(width[1], row.BoardText.size());
        width[2] = std::max(width[2], row.FileText.size());
    }
    auto pad = [](const std::string& text, size_t w) { return text + std::string(w - std::min(w, text.size()), ' '); };
    std::string text = pad("Setting", width[0]) + "  " + pad("Board", width[1]) + "  File\n";
    for (const config::ComparedSetting& row : rows) {
        if (onlyDiffering && !row.Differs) continue;
        std::string line = pad(config::Settings()[row.Setting].caption, width[0]) + "  " +
                           pad(row.BoardText.empty() ? "-" : row.BoardText, width[1]) + "  " +
                           pad(row.FileText.empty() ? "-" : row.FileText, width[2]) + (row.Differs ? "  *" : "");
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

int RunConfigDiff(Session& s, const Request& r) {
    Json json{{"command", "config diff"}, {"file", r.ConfigFile}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const Compared c = CompareWithBoard(s, r.ConfigFile);
    json["settings"] = CompareJson(c.Rows, false);
    json["differences"] = c.Differences;
    json["notes"] = NotesJson(c.Board.Notes);
    return s.Finish(json, CompareText(c.Rows, false) + std::to_string(c.Differences) + " settings differ.\n", r.Json);
}

int RunConfigApply(Session& s, const Request& r, CliContext& context) {
    Json json{{"command", "config apply"}, {"file", r.ConfigFile}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const Compared c = CompareWithBoard(s, r.ConfigFile);
    json["differences"] = CompareJson(c.Rows, true);
    std::string text;
    if (c.Differences > 0) {
        // The user sees what would be written before saying yes.
        context.Err << CompareText(c.Rows, true);
        if (s.Prompt().Ask(kNoOwner, "Write the " + std::to_string(c.Differences) +
                                         " settings that differ (*) to the board?") != Answer::Yes)
            return s.Finish(json, "", r.Json);
    }
    const config::ApplyReport report = config::ApplyConfiguration(s.Svc(), c.Board.Config, c.File);
    json["written"] = report.Written;
    json["notWritten"] = report.NotWritten;
    json["notTaken"] = report.NotTaken;
    json["skipped"] = report.Skipped;
    if (report.Ok)
        text = config::DescribeApply(report) + "\n";
    else
        s.Prompt().Error(config::DescribeApply(report));
    return s.Finish(json, text, r.Json);
}

// ---- calibrate ----

int RunCalibrate(Session& s, const Request& r) {
    // Asked before calibrating: a no must not come after offsets were sent.
    Json json{{"command", "calibrate"}, {"offsets", Json::array()}};
    if (!r.ConfigFile.empty() && !AskOverwriteConfiguration(s, r.ConfigFile)) return s.Finish(json, "", r.Json);
    s.Detect();
    std::ostringstream text;
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    s.SetPartition(r.Partition);
    const LinkState& link = s.State().LinkState;

    std::vector<int> items;  // list items to run Update on
    if (r.Cells.empty()) {
        // ALL does nothing on a two-chip pack; there CELL1 to CELL5 are updated one by one.
        if (link.TwoChipPack)
            items = {0, 1, 2, 3, 4};
        else
            items = {calibration::kItemAll};
    } else {
        for (int cell : r.Cells) {
            if (link.TwoChipPack && cell > 5) {
                s.Prompt().Error("QV7731 CELL" + std::to_string(cell) +
                                 " cannot be calibrated on a two-chip pack (CELL1 to CELL5 only).");
                return s.Finish(json, "", r.Json);
            }
            items.push_back(cell - 1);
        }
    }

    CalibrationFields view;
    calibration::CalibrationLogic logic(s.Svc(), view, kNoOwner);
    logic.Initialise();
    logic.OnPageShown(true);
    if (s.Failed()) return s.Finish(json, "", r.Json);
    s.Prompt().QueueFileToOpen(r.AppliedFile);
    logic.RecallInputDefault();
    if (s.Failed()) return s.Finish(json, "", r.Json);
    for (int item : items) {
        view.Item = item;
        logic.UpdateSelected();
        if (s.Failed() || logic.MeasureFailed()) break;
    }
    for (int position = 0; position < calibration::kPositionCount; ++position) {
        if (!view.Offsets[position]) continue;
        const std::string name = calibration::CellName(0, position);
        const int code = s.State().CellOffsetTable[position];
        json["offsets"].push_back({{"cell", name},
                                   {"measured", NumberOrNull(view.Readouts[0][position])},
                                   {"applied", NumberOrNull(logic.AppliedInputText()[0][position])},
                                   {"offset", NumberOrNull(*view.Offsets[position])},
                                   {"code", code}});
        text << name << " measured " << view.Readouts[0][position] << " V applied "
             << logic.AppliedInputText()[0][position] << " V offset " << *view.Offsets[position] << " V (" << code
             << " mV)\n";
    }
    if (!r.ConfigFile.empty() && !s.Failed()) {
        // The offsets exist only in this run: the board cannot give them back.
        const config::SaveResult saved = config::SaveConfigurationFile(s.Svc(), r.ConfigFile);
        if (!saved.Ok) {
            s.Prompt().Error("Error: Cannot write configuration file " + r.ConfigFile + ": " + saved.Error);
        } else {
            for (const std::string& note : saved.Notes) s.Note(note);
            text << "Configuration saved to " << r.ConfigFile << ".\n";
            json["config"] = r.ConfigFile;
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

// ---- patch ----

// What the window holds after its start-up and a READ of every Pack group:
// the protection and feature registers, CB_MAXCELLNUM and the parameters.
void ReadBoardValues(Session& s) {
    ConfigureFields configureView;
    FeatureFields mainFeatures, companionFeatures;
    configure::FeatureSetLogic mainPage(s.Svc(), mainFeatures, kNoOwner, Main);
    mainPage.StartUp();
    configure::FeatureSetLogic companionPage(s.Svc(), companionFeatures, kNoOwner, Companion);
    companionPage.StartUp();
    configure::ConfigureLogic configure(s.Svc(), configureView, kNoOwner);
    configure.StartUp();

    PanelControls panelView;
    panels::PanelState panelState;
    panels::BalanceFlagsPanel cells(s.Svc(), panelView, panelState, kNoOwner);
    cells.InitCellBalance();

    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    ReadAllParameters(s, page);
}

// The window's patch messages, for the offline patch from a file.
void TellPatchResult(Session& s, image_patch::PatchResult result, const Request& r) {
    if (result == image_patch::PatchResult::CannotOpenInput)
        s.Prompt().Tell(kNoOwner, "Error: Cannot open original Quorvane QV7731 file " + r.InImage);
    else if (result == image_patch::PatchResult::CannotCreateOutput)
        s.Prompt().Tell(kNoOwner, "Error: Cannot create modified Quorvane QV7731 file " + r.OutImage);
}

int RunPatchFromConfiguration(Session& s, const Request& r) {
    Json json{{"command", "patch"}, {"in", r.InImage}, {"out", r.OutImage}, {"config", r.ConfigFile}};
    // No board: the file's values on the program's start values.
    const config::LoadResult loaded = config::LoadConfigurationFile(r.ConfigFile);
    std::error_code ignored;
    if (std::filesystem::exists(r.OutImage, ignored) &&
        s.Prompt().Ask(kNoOwner, "Modified Quorvane QV7731 file " + r.OutImage +
                                     " already exist? \n Do you want to overwrite it?") != Answer::Yes)
        return s.Finish(json, "", r.Json);
    TellPatchResult(s, config::PatchImageFileFromConfiguration(ProgramState{}, loaded.Config, r.InImage, r.OutImage),
                    r);
    std::string text;
    if (!s.Failed()) {
        const auto records =
            image_patch::BuildParameterRecords(config::WithConfiguration(ProgramState{}, loaded.Config));
        json["records"] = {records[0], records[1]};
        text = "Wrote " + r.OutImage + "\n" + records[0] + "\n" + records[1] + "\n";
    }
    return s.Finish(json, text, r.Json);
}

int RunPatch(Session& s, const Request& r) {
    if (!r.ConfigFile.empty()) return RunPatchFromConfiguration(s, r);
    Json json{{"command", "patch"}, {"in", r.InImage}, {"out", r.OutImage}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    ReadBoardValues(s);
    if (s.Failed()) return s.Finish(json, "", r.Json);
    s.Prompt().QueueFileToOpen(r.InImage);
    s.Prompt().QueueFileToSave(r.OutImage);
    image_patch::PatchFirmwareImage(s.State(), s.Prompt(), kNoOwner);
    std::string text;
    if (!s.Failed()) {
        const auto records = image_patch::BuildParameterRecords(s.State());
        json["records"] = {records[0], records[1]};
        text = "Wrote " + r.OutImage + "\n" + records[0] + "\n" + records[1] + "\n";
    }
    return s.Finish(json, text, r.Json);
}

// ---- pack controls ----

int RunFet(Session& s, const Request& r) {
    s.Detect();
    const char* name = r.Discharge ? "DFET" : "CFET";
    Json json{{"command", "fet"}, {"fet", name}};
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

constexpr ControlId kCellBoxes[] = {ControlId::MainCb1, ControlId::MainCb2, ControlId::MainCb3,
                                    ControlId::MainCb4, ControlId::MainCb5, ControlId::MainCb6};

int RunBalance(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "balance"}};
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
        Json state = Json::object();
        for (int cell = 1; cell <= 6; ++cell) {
            state["CB" + std::to_string(cell)] = cells.Balancing(Main, cell);
            text << "CB" << cell << " " << (cells.Balancing(Main, cell) ? "on" : "off") << "\n";
        }
        json["cells"] = state;
    }
    return s.Finish(json, text.str(), r.Json);
}

int RunFlag(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "flag"}, {"flag", r.Flag}};
    std::string text;
    if (s.RequireChip()) {
        PanelControls view;
        panels::PanelState panelState;
        panels::BalanceFlagsPanel cells(s.Svc(), view, panelState, kNoOwner);
        cells.InitUserFlags();
        if (!s.Failed()) {
            if (cells.UserFlag(r.Flag) != r.On) cells.ToggleUserFlag(r.Flag);
            json["state"] = r.On ? "on" : "off";
            text = "User Flag " + std::to_string(r.Flag) + " " + (r.On ? "on" : "off") + "\n";
        }
    }
    return s.Finish(json, text, r.Json);
}

int RunSleep(Session& s, const Request& r) {
    s.Detect();
    Json json{{"command", "sleep"}};
    // "Sleep" stays enabled without a chip: the command goes out whatever was found.
    PanelControls view;
    panels::PanelState panelState;
    panels::BalanceFlagsPanel cells(s.Svc(), view, panelState, kNoOwner);
    cells.Sleep();
    return s.Finish(json, s.Failed() ? "" : "sleep sent\n", r.Json);
}

}  // namespace

std::vector<std::string> ParameterNames() {
    std::vector<std::string> names;
    for (const pack::ParameterDescriptor& p : pack::ParameterTable())
        if (p.field != pack::kNoField) names.emplace_back(p.name);
    for (const char* n : {kMainPartition, kCompanionPartition, kEnableCharge, kEnableDischarge}) names.emplace_back(n);
    return names;
}

std::string CheckSetting(const std::string& name, const std::string& value) {
    int n = 0;
    if (name == kMainPartition || name == kCompanionPartition) {
        const int items = name == kMainPartition ? pack::kMainPartitionItems : pack::kCompanionPartitionItems;
        if (!WholeInt(value, n) || n < 0 || n >= items)
            return name + " takes 0 to " + std::to_string(items - 1) + ", not '" + value + "'";
        return {};
    }
    if (name == kEnableCharge || name == kEnableDischarge) {
        if (!OnOff(value)) return name + " takes on or off (1 or 0), not '" + value + "'";
        return {};
    }
    const pack::ParameterDescriptor* p = FieldParameter(name);
    if (!p) return "unknown parameter '" + name + "'";
    const bool whole = p->conversion == pack::Conversion::Int;
    if (whole ? !WholeInt(value, n) : !WholeNumber(value))
        return name + " takes " + (whole ? "a whole number" : "a number") + (*p->unit ? " in " : "") + p->unit +
               ", not '" + value + "'";
    // The page's own range and message, before anything goes on the bus.
    if (pack::TakeFieldText(*p, value).outcome == pack::Outcome::OutOfRange)
        return name + " " + value + ": " + p->rangeMessage;
    return {};
}

int Execute(const Request& request, qvio32::Backend& io, CliContext& context, const std::string& program) {
    Session session(io, context, program, request.Yes);
    switch (request.What) {
        case Command::Detect:
            return RunDetect(session, request);
        case Command::Read:
            return RunRead(session, request);
        case Command::Write:
            return RunWrite(session, request);
        case Command::Status:
            return RunStatus(session, request);
        case Command::Monitor:
            return RunMonitor(session, request, context);
        case Command::Params:
            return RunParams(session, request);
        case Command::ParamsSet:
            return RunParamsSet(session, request);
        case Command::ConfigSave:
            return RunConfigSave(session, request);
        case Command::ConfigDiff:
            return RunConfigDiff(session, request);
        case Command::ConfigApply:
            return RunConfigApply(session, request, context);
        case Command::Calibrate:
            return RunCalibrate(session, request);
        case Command::Patch:
            return RunPatch(session, request);
        case Command::Fet:
            return RunFet(session, request);
        case Command::Balance:
            return RunBalance(session, request);
        case Command::Flag:
            return RunFlag(session, request);
        case Command::Sleep:
            return RunSleep(session, request);
    }
    return kExitUsage;
}

}  // namespace kelvaro::cli
