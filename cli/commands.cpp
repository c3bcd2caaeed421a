#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/cli_prompts.h"
#include "cli/cli_views.h"
#include "cli/report.h"
#include "cli/sequence.h"
#include "config/configuration.h"
#include "history/station_history.h"
#include "image_patch/image_patch.h"
#include "link/firmware_line.h"
#include "link/services.h"
#include "pages/calibration/input_file.h"
#include "pages/monitor/measurement.h"
#include "pages/pack/pack_messages.h"
#include "pages/pack/parameter_table.h"
#include "panels/main_window_panels.h"
#include "panels/panel_messages.h"
#include "recording/csv_format.h"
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
constexpr const char* kNoDeviceText = "no device answers: neither the QV7731 nor the firmware controller replied";

enum class Needs { AllChips, MainChip };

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

// Passes every operation on unchanged and notes the firmware controller
// registers whose read failed: the Pack page's READ then shows the value it
// kept, and says nothing.
class ReadWatch final : public qvio32::Backend {
public:
    explicit ReadWatch(qvio32::Backend& inner) : inner_(inner) {}

    int OpenIODriver() override { return inner_.OpenIODriver(); }
    int FetchDeviceID(int index, unsigned char* id16) override { return inner_.FetchDeviceID(index, id16); }
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        return inner_.IOWrite(address, reg, count, data);
    }
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        return inner_.IORead(address, reg, count, dest);
    }
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        const int result = inner_.IOWrite_Noaddr(address, count, data);
        pending_.reset();
        // A controller read is its frame (01 in bits 7 and 6) and the answer read after it.
        if (address == kDeviceAddress[Controller] && count == 2 && (data[0] & 0xC0) == relay::ControllerRead) {
            const auto reg = static_cast<uint16_t>(data[0] & 0x3F);
            if (result)
                pending_ = reg;
            else
                failed_.insert(reg);
        }
        return result;
    }
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        const int result = inner_.IORead_Noaddr(address, count, dest);
        if (address == kDeviceAddress[Controller] && pending_) {
            if (!result) failed_.insert(*pending_);
            pending_.reset();
        }
        return result;
    }

    bool ReadFailed(uint16_t reg) const { return failed_.count(reg) != 0; }
    void Clear() { failed_.clear(); }

private:
    qvio32::Backend& inner_;
    std::optional<uint16_t> pending_;
    std::set<uint16_t> failed_;
};

// One command's run: the program-wide state, the link and the seams, as the
// application object holds them for the window.
class Session {
public:
    Session(qvio32::Backend& io, CliContext& context, const std::string& program, bool yes)
        : context_(context),
          io_(io),
          prompts_(program, context.Err, yes),
          watch_(io),
          link_(watch_, state_.LinkState, prompts_),
          services_{state_, link_, prompts_, context.Sleep} {}

    // The window's start: open the adapter and find the chips. A command that
    // needs only the main chip runs without a silent companion and says so once.
    void Detect(Needs needs = Needs::AllChips) {
        if (needs == Needs::MainChip) prompts_.TakeAsWarning(kCompanionMissingText);
        if (sequence_ && detectedOnce_) {
            // A step of a sequence: the one detection's findings, said as the command alone would say them.
            for (const std::string& m : detectionMessages_) {
                if (needs == Needs::MainChip && m == kCompanionMissingText)
                    prompts_.Warn(m);
                else
                    prompts_.Error(m);
            }
            return;
        }
        detected_ = link_.DetectChips(kNoOwner);
        if (sequence_) {
            detectedOnce_ = true;
            detectionMessages_ = prompts_.Messages();
            for (const std::string& w : prompts_.Warnings())
                if (w == kCompanionMissingText) detectionMessages_.push_back(w);
        }
    }
    // From now on the commands run as a sequence's steps: one detection, and
    // Finish keeps each step's document instead of printing it.
    void BeginSequence() { sequence_ = true; }
    void EndSequence() { sequence_ = false; }
    const Json& StepJson() const { return stepJson_; }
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
        const LinkState& link = state_.LinkState;
        if (link.ChipPresent()) return true;
        // Without an adapter its own message has said it all.
        if (!link.AdapterOpen) return false;
        prompts_.Error(!link.RelayMode && !detected_.MainAnswered ? kNoDeviceText : kNoChipText);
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
    // Fails nothing; standard error and the JSON document's warnings.
    void Warn(const std::string& text) { prompts_.Warn(text); }
    // Information on standard error that fails nothing: what a save left out, ignored keys.
    void Note(const std::string& text) { context_.Err << prompts_.AppName() << ": " << text << "\n"; }

    // Prints the command's result and gives the exit status.
    int Finish(Json& json, const std::string& text, bool asJson) {
        // The command is the session: what the board keeps beyond it (a simulated
        // board's state file) is kept now, and a failure there is the command's.
        std::string endError;
        if (!sequence_ && !io_.Finish(endError)) prompts_.Error(endError);
        const bool ok = !Failed();
        if (sequence_) asJson = true;
        if (asJson) {
            json["ok"] = ok;
            json["messages"] = prompts_.Messages();
            json["warnings"] = prompts_.Warnings();
            json["declined"] = prompts_.Declined();
            json["question"] = prompts_.Declined() ? Json(prompts_.DeclinedQuestion()) : Json(nullptr);
            json["usageError"] = false;
            if (sequence_) {
                stepJson_ = json;
                return ok ? kExitOk : kExitFailed;
            }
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
    ReadWatch& Watch() { return watch_; }
    const DetectedStatus& Detected() const { return detected_; }

private:
    CliContext& context_;
    qvio32::Backend& io_;
    ProgramState state_;
    CliPrompts prompts_;
    ReadWatch watch_;
    Link link_;
    Services services_;
    DetectedStatus detected_;
    bool sequence_ = false;
    bool detectedOnce_ = false;
    std::vector<std::string> detectionMessages_;
    Json stepJson_;
};

// Direct only when a chip answered directly; a board where nothing answers has none.
std::string ArrangementText(const LinkState& link) {
    if (!link.AdapterOpen) return "none";
    if (link.RelayMode) return "relay";
    return link.ChipPresent() ? "direct" : "none";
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
              {"firmware", nullptr},    {"firmwareBytes", nullptr}};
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
            const std::string line = FormatFirmwareLine(version[0], version[1]);
            json["firmware"] = line;
            json["firmwareBytes"] = {version[0], version[1]};
            text << "firmware: " << line << "\n";
        } else {
            s.Prompt().Tell(kNoOwner, panels::kFirmwareReadFailedText);
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

// "0AH": a register or byte as the window's address list spells it, in every
// output, JSON text and message.
std::string ByteText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02XH", static_cast<unsigned>(value));
    return text;
}

// One register of a read or write, every key there before it is read.
Json RegisterJson(uint16_t reg) {
    return {{"register", ByteText(reg)}, {"value", nullptr}, {"text", nullptr}};
}

// The byte the register access panel's field shows after a Read or Write.
uint8_t FieldByte(const RegisterAccessFields& fields) {
    return static_cast<uint8_t>(ParseHexValue(fields.Contents).value_or(0));
}

int RunRead(Session& s, const Request& r) {
    s.Detect(r.Device == Main ? Needs::MainChip : Needs::AllChips);
    Json json{{"command", "read"}, {"device", DeviceName(r.Device)}, {"registers", Json::array()}};
    for (int i = 0; i < r.Count; ++i) json["registers"].push_back(RegisterJson(static_cast<uint16_t>(r.Register + i)));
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
            const uint8_t value = FieldByte(fields);
            json["registers"][i]["value"] = value;
            json["registers"][i]["text"] = ByteText(value);
            text << ByteText(reg) << " " << ByteText(value) << "\n";
        }
    }
    return s.Finish(json, text.str(), r.Json);
}

// Why a register does not hold what was written to it.
std::string NotTakenText(uint16_t reg, uint8_t written, uint8_t held) {
    std::string text = ByteText(reg) + " holds " + ByteText(held) + ", not the " + ByteText(written) + " written";
    if (reg == chip::DischargeSet || reg == chip::ChargeSet)
        text += std::string(": ") + (reg == chip::DischargeSet ? "DISCHARGESET_REG" : "CHARGESET_REG") +
                " takes a byte only inside the write-enable bracket, which the Configure page's Write opens; a raw "
                "write cannot.";
    else if (reg == chip::FeatureSet)
        text +=
            ": FEATURESET takes a byte only inside the write-enable bracket, which the feature-set page's Write "
            "opens; a raw write cannot.";
    else
        text += ".";
    return text;
}

int RunWrite(Session& s, const Request& r) {
    s.Detect(r.Device == Main ? Needs::MainChip : Needs::AllChips);
    Json json{
        {"command", "write"}, {"device", DeviceName(r.Device)}, {"verified", r.Verify}, {"registers", Json::array()}};
    for (size_t i = 0; i < r.Bytes.size(); ++i) {
        Json entry = RegisterJson(static_cast<uint16_t>(r.Register + i));
        entry["written"] = nullptr;
        json["registers"].push_back(entry);
    }
    std::ostringstream text;
    if (s.RequireChip()) {
        RegisterAccessFields fields;
        RegisterAccess access(s.Svc().Board, s.Prompt(), fields, kNoOwner);
        for (size_t i = 0; i < r.Bytes.size(); ++i) {
            const auto reg = static_cast<uint16_t>(r.Register + i);
            Json& entry = json["registers"][i];
            fields.Device = r.Device;
            fields.Address = reg;
            fields.Contents = ByteText(r.Bytes[i]);
            access.Write();
            if (s.Failed()) break;
            entry["written"] = r.Bytes[i];
            if (!r.Verify) {
                text << ByteText(reg) << " " << ByteText(r.Bytes[i]) << "\n";
                continue;
            }
            // What the chip holds, as a Read of the panel shows it: a chip may ignore a write it acknowledged.
            fields.Contents.clear();
            access.Read();
            if (s.Failed()) break;
            const uint8_t held = FieldByte(fields);
            entry["value"] = held;
            entry["text"] = ByteText(held);
            text << ByteText(reg) << " " << ByteText(held) << "\n";
            if (held != r.Bytes[i]) {
                s.Prompt().Error(NotTakenText(reg, r.Bytes[i], held));
                break;
            }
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
    s.Detect(Needs::MainChip);
    Json json{{"command", "status"}, {"lamps", nullptr},       {"QV5533 lamps", nullptr}, {"DFET", nullptr},
              {"CFET", nullptr},     {"Discharging", nullptr}, {"Charging", nullptr},     {"firmware", nullptr}};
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
        if (p.field == pack::kNoField || !GroupAvailable(link, p.group)) continue;
        Json entry{{"value", nullptr}, {"unit", p.unit}, {"text", nullptr}};
        const std::string shown = fields.FieldText(FieldOf(p));
        if (s.Watch().ReadFailed(p.reg) || shown.empty()) {
            notRead.emplace_back(p.name);
        } else {
            entry["value"] = NumberOrNull(shown);
            entry["text"] = shown;
            text << p.name << " " << Trim(shown) << (*p.unit ? " " : "") << p.unit << "\n";
        }
        params[p.name] = entry;
    }
    if (GroupAvailable(link, ParameterGroup::VoltageMonitor)) {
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
        const auto shown = [&](const char* failText) {
            return std::find(messages.begin(), messages.end(), failText) == messages.end();
        };
        const bool charge = shown(pack::msg::ReadEnableChargeFailed);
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

int RunParams(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    Json json{{"command", "params"}, {"parameters", nullptr}, {"notRead", Json::array()}};
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    std::ostringstream text;
    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    s.Watch().Clear();
    ReadAllParameters(s, page);
    std::vector<std::string> notRead;
    json["parameters"] = ParameterJson(s, fields, text, notRead);
    json["notRead"] = notRead;
    if (!notRead.empty()) s.Prompt().Error("Not read from the board: " + JoinNames(notRead) + ".");
    return s.Finish(json, text.str(), r.Json);
}

ParameterGroup GroupOfSetting(const std::string& name) {
    if (name == kMainPartition || name == kCompanionPartition) return ParameterGroup::VoltageMonitor;
    if (name == kEnableCharge || name == kEnableDischarge) return ParameterGroup::CellBalance;
    return FieldParameter(name)->group;
}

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

int RunParamsSet(Session& s, const Request& r) {
    s.Detect(Needs::MainChip);
    // One entry per setting asked for; text and value are what was written, as READ would show it.
    Json json{{"command", "params set"}, {"written", Json::array()}};
    for (const auto& [name, value] : r.Settings) {
        const pack::ParameterDescriptor* p = FieldParameter(name);
        json["written"].push_back(
            {{"name", name}, {"asked", value}, {"value", nullptr}, {"unit", p ? p->unit : ""}, {"text", nullptr}});
    }
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    std::ostringstream text;
    const LinkState& link = s.State().LinkState;
    for (const auto& [name, value] : r.Settings) {
        if (!GroupAvailable(link, GroupOfSetting(name))) {
            s.Prompt().Error(name + " cannot be written in the direct arrangement: the Pack page reaches only " +
                             "the Power Management group there.");
            return s.Finish(json, text.str(), r.Json);
        }
    }
    // The settings written, each as the page shows it after READ.
    const auto written = [&](size_t i, Json value, const std::string& shown) {
        Json& entry = json["written"][i];
        entry["value"] = value;
        entry["text"] = shown;
        const char* unit = entry["unit"].get_ref<const std::string&>().c_str();
        text << r.Settings[i].first << " " << Trim(shown) << (*unit ? " " : "") << unit << "\n";
    };

    PackFields fields;
    pack::PackLogic page(s.Svc(), fields, kNoOwner);
    page.UpdateForArrangement();
    // Each group as a user works the page: READ, change the fields, WRITE.
    for (ParameterGroup group : kGroupOrder) {
        if (s.Failed()) break;
        bool touched = false;
        for (const auto& setting : r.Settings)
            if (!IsEnableBox(setting.first) && GroupOfSetting(setting.first) == group) touched = true;
        if (!touched) continue;
        s.Watch().Clear();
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
                fields.SelectItem(list, std::stoi(value));
                page.SelectPartition(list, std::stoi(value));
            } else if (const pack::ParameterDescriptor* p = FieldParameter(name)) {
                fields.SetFieldText(FieldOf(*p), value);
            }
        }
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
                if (std::fabs(std::stod(value) - pack::CountToUnits(*p, static_cast<int32_t>(count))) > 1e-6)
                    s.Warn(name + " " + value + " was written as " + Trim(shown) + (*p->unit ? " " : "") + p->unit +
                           ", the nearest value its register holds.");
            } else {
                written(i, std::stoi(value), std::to_string(std::stoi(value)));
            }
        }
    }
    // The Enable CB boxes: a click only where the box shows the other state.
    for (size_t i = 0; i < r.Settings.size() && !s.Failed(); ++i) {
        const auto& [name, value] = r.Settings[i];
        if (!IsEnableBox(name)) continue;
        const auto box = name == kEnableCharge ? pack::EnableBox::Charge : pack::EnableBox::Discharge;
        const bool wanted = *OnOff(value);
        if (fields.BoxChecked(box) != wanted) page.ToggleEnable(box);
        if (s.Failed()) break;
        written(i, wanted ? 1 : 0, wanted ? "1" : "0");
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

// The recording's clock is the run's: elapsed seconds count on the clock that paces the scans,
// scaled to the board's time when a simulated board runs faster than the wall (the scans are
// paced in wall seconds, the log says what the board lived through).
class RunClock final : public recording::RecorderClock {
public:
    RunClock(const CliContext& context, double boardSpeed)
        : context_(context), speed_(boardSpeed), wallStart_(std::chrono::system_clock::now()), start_(Now(context)) {}
    std::chrono::system_clock::time_point Wall() const override {
        return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(Elapsed());
    }
    std::chrono::steady_clock::time_point Steady() const override {
        return start_ + std::chrono::duration_cast<MonitorClock::duration>(Elapsed());
    }

private:
    std::chrono::duration<double> Elapsed() const { return (Now(context_) - start_) * speed_; }

    const CliContext& context_;
    double speed_;
    std::chrono::system_clock::time_point wallStart_;
    MonitorClock::time_point start_;
};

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
    const RunClock clock(context, r.BoardSpeed);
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
        s.Warn(std::to_string(lateScans) + " of " + std::to_string(scans) +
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

Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// What a configuration records about its board; null for what it does not.
Json IdentityJson(const config::Configuration& c) {
    return {{"arrangement", TextOrNull(c.Arrangement)},
            {"pack", TextOrNull(c.Pack)},
            {"companion", c.Companion ? Json(*c.Companion) : Json(nullptr)},
            {"firmware", TextOrNull(c.Firmware)},
            {"program", TextOrNull(c.Program)},
            {"saved", TextOrNull(c.Saved)}};
}

std::string JoinCaptions(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : separator) + i;
    return out;
}

int RunConfigSave(Session& s, const Request& r) {
    Json json{{"command", "config save"}, {"file", r.ConfigFile}, {"partial", r.Partial}, {"fileWritten", false},
              {"identity", nullptr},      {"notRead", nullptr},   {"notes", nullptr}};
    if (!AskOverwriteConfiguration(s, r.ConfigFile)) return s.Finish(json, "", r.Json);
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const config::BoardReading reading = config::ReadBoardConfiguration(s.Svc());
    for (const std::string& note : reading.Notes) s.Note(note);
    const std::vector<std::string> notRead = config::NotReadCaptions(reading.Config);
    json["identity"] = IdentityJson(reading.Config);
    json["notRead"] = notRead;
    json["notes"] = NotesJson(reading.Notes);
    if (!reading.Complete() && !r.Partial) {
        s.Prompt().Error("Not everything could be read from the board, so " + r.ConfigFile +
                         " was not saved (--partial saves what was read). Not read: " + JoinCaptions(notRead) + ".");
        return s.Finish(json, "", r.Json);
    }
    const config::SaveResult saved = config::SaveBoardReading(reading, r.ConfigFile, r.Partial);
    if (!saved.Ok) {
        s.Prompt().Error("Error: Cannot write configuration file " + r.ConfigFile + ": " + saved.Error);
        return s.Finish(json, "", r.Json);
    }
    json["fileWritten"] = true;
    json["identity"]["program"] = saved.Program;
    json["identity"]["saved"] = TextOrNull(saved.Saved);
    if (!notRead.empty())
        s.Note("Saved as a partial file; not read (listed in the file under \"not read\"): " + JoinCaptions(notRead) +
               ".");
    return s.Finish(json, "Configuration saved to " + r.ConfigFile + (notRead.empty() ? ".\n" : " (partial).\n"),
                    r.Json);
}

// The file (checked before the board was touched) and what the board holds now.
struct Compared {
    config::Configuration File;
    config::BoardReading Board;
    std::vector<config::ComparedSetting> Rows;
    config::IdentityCheck Identity;
    std::vector<std::string> NotRead;  // captions of the file's settings the board did not give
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
    c.Identity = config::CompareIdentity(c.Board.Config, c.File);
    for (const config::ComparedSetting& row : c.Rows) {
        c.Differences += row.Differs ? 1 : 0;
        if (row.NotRead) c.NotRead.push_back(config::Settings()[row.Setting].caption);
    }
    return c;
}

Json IdentityCheckJson(const Compared& c) {
    return {{"matches", c.Identity.Matches()},
            {"mismatches", c.Identity.Mismatches},
            {"board", IdentityJson(c.Board.Config)},
            {"file", IdentityJson(c.File)}};
}

std::string MismatchText(const config::IdentityCheck& identity) {
    std::string text = "The file was read from another kind of board:\n";
    for (const std::string& m : identity.Mismatches) text += "  " + m + "\n";
    return text;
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
                     {"differs", row.Differs},
                     {"notRead", row.NotRead}});
    }
    return j;
}

// Columns a terminal gives UTF-8 text: one per character ("°" is two bytes, one column).
size_t Columns(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The compare table: setting, board value, file value, "*" where they differ.
std::string CompareText(const std::vector<config::ComparedSetting>& rows, bool onlyDiffering) {
    const auto boardText = [](const config::ComparedSetting& row) {
        return !row.BoardText.empty() ? row.BoardText : row.NotRead ? std::string("(not read)") : std::string("-");
    };
    size_t width[3] = {7, 5, 4};
    for (const config::ComparedSetting& row : rows) {
        width[0] = std::max(width[0], Columns(config::Settings()[row.Setting].caption));
        width[1] = std::max(width[1], Columns(boardText(row)));
        width[2] = std::max(width[2], Columns(row.FileText.empty() ? "-" : row.FileText));
    }
    auto pad = [](const std::string& text, size_t w) {
        return text + std::string(w - std::min(w, Columns(text)), ' ');
    };
    std::string text = pad("Setting", width[0]) + "  " + pad("Board", width[1]) + "  File\n";
    for (const config::ComparedSetting& row : rows) {
        if (onlyDiffering && !row.Differs) continue;
        std::string line = pad(config::Settings()[row.Setting].caption, width[0]) + "  " +
                           pad(boardText(row), width[1]) + "  " +
                           pad(row.FileText.empty() ? "-" : row.FileText, width[2]) + (row.Differs ? "  *" : "");
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

int RunConfigDiff(Session& s, const Request& r) {
    // verify is the same comparison with an exit status that says whether the board matches.
    const bool verify = r.What == Command::Verify;
    Json json{{"command", verify ? "verify" : "config diff"},
              {"file", r.ConfigFile},
              {"identity", nullptr},
              {"settings", nullptr},
              {"differences", nullptr},
              {"notRead", nullptr},
              {"notes", nullptr}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const Compared c = CompareWithBoard(s, r.ConfigFile);
    json["identity"] = IdentityCheckJson(c);
    json["settings"] = CompareJson(c.Rows, false);
    json["differences"] = c.Differences;
    json["notRead"] = c.NotRead;
    json["notes"] = NotesJson(c.Board.Notes);
    // The kind of board first: the table means little when it is another one.
    std::string text = c.Identity.Matches() ? "" : MismatchText(c.Identity);
    text += CompareText(c.Rows, false) + std::to_string(c.Differences) + " settings differ.\n";
    // Another kind of board is what diff is for finding out, so it is said, not failed
    // (apply refuses it); a setting the board did not give is a comparison not made.
    if (!c.Identity.Matches()) {
        const std::string other =
            "The file was read from another kind of board (" + JoinCaptions(c.Identity.Mismatches, "; ") + ").";
        if (verify)
            s.Prompt().Error(other);
        else
            s.Note(other);
    }
    if (!c.NotRead.empty())
        s.Prompt().Error("Not read from the board, so not compared: " + JoinCaptions(c.NotRead) + ".");
    if (verify && c.Differences > 0)
        s.Prompt().Error("The board does not match " + r.ConfigFile + ": " + std::to_string(c.Differences) +
                         " settings differ.");
    return s.Finish(json, text, r.Json);
}

int RunConfigApply(Session& s, const Request& r, CliContext& context) {
    Json json{{"command", "config apply"}, {"file", r.ConfigFile}, {"force", r.Force},      {"identity", nullptr},
              {"differences", nullptr},    {"written", nullptr},   {"notWritten", nullptr}, {"notTaken", nullptr},
              {"notRead", nullptr},        {"skipped", nullptr}};
    s.Detect();
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    const Compared c = CompareWithBoard(s, r.ConfigFile);
    json["identity"] = IdentityCheckJson(c);
    json["differences"] = CompareJson(c.Rows, true);
    if (!c.Identity.Matches()) {
        if (!r.Force) {
            // Refused before the question: nothing goes to the board.
            s.Prompt().Error(MismatchText(c.Identity) + "Nothing was written (--force applies it all the same).");
            return s.Finish(json, "", r.Json);
        }
        s.Note(MismatchText(c.Identity) + "Applied all the same (--force).");
    }
    std::string text;
    if (c.Differences > 0) {
        // The user sees what would be written before saying yes.
        context.Err << CompareText(c.Rows, true);
        if (s.Prompt().Ask(kNoOwner, "Write the " + std::to_string(c.Differences) +
                                         " settings that differ (*) to the board?") != Answer::Yes)
            return s.Finish(json, "", r.Json);
    }
    const config::ApplyReport report = config::ApplyConfiguration(s.Svc(), c.Board.Config, c.File, r.Force);
    json["written"] = report.Written;
    json["notWritten"] = report.NotWritten;
    json["notTaken"] = report.NotTaken;
    json["notRead"] = report.NotRead;
    json["skipped"] = report.Skipped;
    if (report.Ok)
        text = config::DescribeApply(report) + "\n";
    else
        s.Prompt().Error(config::DescribeApply(report));
    return s.Finish(json, text, r.Json);
}

// ---- calibrate ----

// Why a cell's offset did not reach the controller; null when it did.
Json OffsetProblem(calibration::OffsetOutcome outcome) {
    using calibration::OffsetOutcome;
    switch (outcome) {
        case OffsetOutcome::Sent:
            return nullptr;
        case OffsetOutcome::NotUpdated:
            return "not measured";
        case OffsetOutcome::NoCell:
            return "no cell at this input in the cell partition";
        case OffsetOutcome::NoVoltage:
            return "the applied input holds no number";
        case OffsetOutcome::Refused:
            return "the offset is larger than a calibration can correct";
        case OffsetOutcome::Unfit:
            return "the offset does not fit the offset register";
        case OffsetOutcome::NoSlot:
            return "the cell partition gives it no offset slot";
        case OffsetOutcome::WriteFailed:
            return "the offset write failed";
    }
    return nullptr;
}

// One cell of the run: the same keys whatever became of it, null for what was not read or computed.
Json CellJson(const std::string& name, Json measured, const std::string& applied, Json offset, Json code,
              calibration::OffsetOutcome outcome) {
    const calibration::AppliedVoltage volts = calibration::ReadAppliedVoltage(applied);
    return {{"cell", name},
            {"measured", std::move(measured)},
            {"applied", volts.volts ? NumberOrNull(calibration::FormatVolts(*volts.volts)) : Json(nullptr)},
            {"offset", std::move(offset)},
            {"code", std::move(code)},
            {"sent", outcome == calibration::OffsetOutcome::Sent},
            {"problem", OffsetProblem(outcome)}};
}

int RunCalibrate(Session& s, const Request& r) {
    using calibration::OffsetOutcome;
    Json json{{"command", "calibrate"},
              {"offsets", Json::array()},
              {"notCalibrated", Json::array()},
              {"notes", Json::array()},
              {"config", nullptr}};
    const auto note = [&](const std::string& text) {
        s.Note(text);
        json["notes"].push_back(text);
    };
    // Asked before calibrating: a no must not come after offsets were sent.
    if (!r.ConfigFile.empty() && !AskOverwriteConfiguration(s, r.ConfigFile)) return s.Finish(json, "", r.Json);
    s.Detect();
    std::ostringstream text;
    if (!s.RequireChip()) return s.Finish(json, "", r.Json);
    s.SetPartition(r.Partition);
    const LinkState& link = s.State().LinkState;

    std::vector<int> items;  // list items to run Update on
    if (!r.Cells.empty()) {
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
    logic.SetMaxOffsetMv(r.MaxOffsetMv);
    logic.Initialise();
    logic.OnPageShown(true);
    if (s.Failed()) return s.Finish(json, "", r.Json);
    s.Prompt().QueueFileToOpen(r.AppliedFile);
    logic.RecallInputDefault();
    if (s.Failed()) return s.Finish(json, "", r.Json);

    // The cells the partition names, as the page's walks see them (the partition was taken when it was shown).
    monitor::PartitionNotice quiet{true, s.State().MainCellPartition, s.State().CompanionCellPartition};
    const int row = monitor::PartitionRow(s.Svc(), kNoOwner, monitor::kTableMaxRow, &quiet);
    const bool all = items.empty();
    if (all) {
        if (link.TwoChipPack) {
            // ALL does nothing on a two-chip pack: the page updates CELL1 to CELL5 one by one.
            for (int i = 0; i < 5; ++i)
                if (monitor::HasCell(row, Main, i)) items.push_back(i);
        } else {
            items = {calibration::kItemAll};
        }
    }
    for (int item : items) {
        view.Item = item;
        logic.UpdateSelected();
        // A refused or unsent offset leaves the other cells going; a failed handshake or reading ends the run.
        if (logic.MeasureFailed() ||
            (item < calibration::kPositionCount && logic.Outcomes()[item] == calibration::OffsetOutcome::NotUpdated))
            break;
    }

    // Every cell the run was to calibrate, whatever became of it.
    std::vector<int> positions;
    if (all) {
        for (int i = 0; i < (link.TwoChipPack ? 5 : calibration::kVisibleCells); ++i)
            if (monitor::HasCell(row, Main, i)) positions.push_back(i);
    } else {
        for (int item : items) positions.push_back(item);
    }
    const auto& outcomes = logic.Outcomes();
    for (int position : positions) {
        const std::string name = calibration::CellName(0, position);
        const OffsetOutcome outcome = outcomes[position];
        const bool computed =
            outcome == OffsetOutcome::Sent || outcome == OffsetOutcome::NoSlot || outcome == OffsetOutcome::WriteFailed;
        const bool measured = computed || outcome == OffsetOutcome::NoVoltage || outcome == OffsetOutcome::Refused ||
                              outcome == OffsetOutcome::Unfit;
        const std::string& applied = logic.AppliedInputText()[0][position];
        const int code = s.State().CellOffsetTable[position];
        json["offsets"].push_back(
            CellJson(name, measured ? NumberOrNull(view.Readouts[0][position]) : Json(nullptr), applied,
                     computed && view.Offsets[position] ? NumberOrNull(*view.Offsets[position]) : Json(nullptr),
                     computed ? Json(code) : Json(nullptr), outcome));
        // The page says nothing of these; a line must not take them for calibrated. A cell
        // asked for by name that cannot take its offset fails the run; without --cells the
        // run is what the page calibrates, and a cell the page cannot give an offset is said.
        if (outcome == OffsetOutcome::NoSlot) {
            const std::string message = "The offset of " + name + " (" + std::to_string(code) +
                                        " mV) was not sent: the cell partition gives it no offset slot.";
            if (all)
                note(message);
            else
                s.Prompt().Error(message);
        } else if (outcome == OffsetOutcome::NoCell)
            s.Prompt().Error(name + " carries no cell in the cell partition; it was not calibrated.");
        else if (outcome == OffsetOutcome::NotUpdated && !s.Failed())
            s.Prompt().Error(name + " was not calibrated.");
        if (outcome != OffsetOutcome::Sent) continue;
        text << name << " measured " << view.Readouts[0][position] << " V applied " << applied << " V offset "
             << *view.Offsets[position] << " V (" << code << " mV)\n";
    }

    // What the file or the partition names beyond that.
    const std::vector<std::pair<int, int>> slots = calibration::FileSlots(link);
    if (all) {
        std::vector<std::string> companion;
        for (int i = 0; i < calibration::kPositionCount; ++i) {
            if (link.SingleChipPack || !monitor::HasCell(row, Companion, i)) continue;
            const std::string name = calibration::CellName(1, i);
            companion.push_back(name);
            json["notCalibrated"].push_back(
                CellJson(name, nullptr, logic.AppliedInputText()[1][i], nullptr, nullptr, OffsetOutcome::NotUpdated));
            json["notCalibrated"].back()["problem"] = "the Calibration page calibrates QV7731 cells only";
        }
        // Nothing in Kelvaro calibrates them, so they are said, not failed: exit 0 means
        // every cell Kelvaro can calibrate took its offset.
        if (!companion.empty())
            note(companion.front() + (companion.size() > 1 ? " to " + companion.back() : "") +
                 (companion.size() > 1 ? " were" : " was") +
                 " not calibrated: the Calibration page calibrates QV7731 cells only.");
    }
    for (size_t line = 0; line < slots.size(); ++line) {
        const auto [chip, position] = slots[line];
        const bool used = chip == 0 && std::find(positions.begin(), positions.end(), position) != positions.end();
        if (used || (chip == 1 && all && monitor::HasCell(row, Companion, position))) continue;
        if (!all && chip == 0) continue;  // not asked for
        note("Line " + std::to_string(line + 1) + " of " + r.AppliedFile + " (" +
             calibration::CellName(chip, position) + ") is not used: " +
             (chip == 1 ? "the Calibration page calibrates QV7731 cells only."
                        : "the cell partition puts no cell there."));
    }
    if (logic.RecalledMoreLines())
        note("The lines of " + r.AppliedFile + " after line " + std::to_string(slots.size()) + " are not used: a " +
             (link.SingleChipPack ? "single-chip" : "two-chip") + " pack takes " + std::to_string(slots.size()) + ".");

    if (!r.ConfigFile.empty() && !s.Failed()) {
        // The offsets exist only in this run: the board cannot give them back.
        const config::SaveResult saved = config::SaveConfigurationFile(s.Svc(), r.ConfigFile);
        if (!saved.Ok) {
            s.Prompt().Error("Error: Cannot write configuration file " + r.ConfigFile + ": " + saved.Error);
        } else {
            for (const std::string& n : saved.Notes) note(n);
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

constexpr ControlId kCellBoxes[] = {ControlId::MainCb1, ControlId::MainCb2, ControlId::MainCb3,
                                    ControlId::MainCb4, ControlId::MainCb5, ControlId::MainCb6};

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

// ---- check ----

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

// ---- run ----

int Dispatch(Session& session, const Request& request, CliContext& context);

int RunHistory(Session& s, const Request& r) {
    const std::string shown = history::ShownLocation(r.HistoryLocation);
    Json json{{"command", "history"}, {"history", shown}, {"rows", nullptr}};
    std::string error;
    std::unique_ptr<history::Store> store = history::OpenStore(r.HistoryLocation, error);
    std::vector<history::RunRecord> rows;
    history::Query query;
    query.Serial = r.HistorySerial;
    query.Since = r.Since;
    query.FailedOnly = r.FailedOnly;
    if (!store || !store->List(query, rows, error)) {
        s.Prompt().Error("Cannot read the station history " + shown + ": " + error);
        return s.Finish(json, "", r.Json);
    }
    json["rows"] = Json::array();
    for (const history::RunRecord& row : rows)
        json["rows"].push_back({{"serial", row.Serial},
                                {"started", row.Started},
                                {"ended", row.Ended},
                                {"result", row.Result},
                                {"failedSteps", row.FailedSteps},
                                {"report", row.Report}});
    return s.Finish(json, r.CsvRows ? history::FormatCsv(rows) : history::FormatTable(rows), r.Json);
}

// "2026-12-18T22:38:41.829Z"
int RunSequence(Session& s, const Request& r, CliContext& context) {
    // Ctrl-C finishes the transfer under way: the step is marked interrupted, the rest skipped.
    struct HandleStop {
        std::atomic<bool>* flag;
        bool before = false;
        explicit HandleStop(std::atomic<bool>* f) : flag(f) {
            if (flag) before = flag->exchange(true);
        }
        ~HandleStop() {
            if (flag) *flag = before;
        }
    } handleStop(context.StopHandled);
    const auto stopped = [&] { return context.Stop && context.Stop->load(); };
    const Sequence& sequence = *r.Steps;
    Json json{{"command", "run"},
              {"sequence", sequence.Path},
              {"name", sequence.Name},
              {"dryRun", r.DryRun},
              {"board", r.DryRun ? Json(r.DryRunBoard) : Json(nullptr)},
              {"program", CliVersionText()},
              {"started", recording::IsoUtc(std::chrono::system_clock::now())},
              {"ended", nullptr},
              {"identity", {{"arrangement", nullptr}, {"pack", nullptr}, {"QV5533", nullptr}}},
              {"detection", Json::array()},
              {"steps", Json::array()},
              {"passed", 0},
              {"failed", 0},
              {"skipped", 0},
              {"interrupted", false}};
    json["serial"] = r.Serial;
    json["reports"] = {{"json", nullptr}, {"xml", nullptr}};
    // A record that cannot be kept stops the sequence before the board is touched.
    if (const std::string problem = ReportFolderProblem(r.ReportsDir); !problem.empty()) {
        s.Prompt().Error("Nothing was run: " + problem + ".");
        return s.Finish(json, "", r.Json);
    }
    s.BeginSequence();
    s.Detect(Needs::MainChip);
    const LinkState& link = s.State().LinkState;
    json["identity"] = {
        {"arrangement", ArrangementText(link)}, {"pack", PackText(link)}, {"QV5533", link.CompanionPresent != 0}};
    const bool chipFound = s.RequireChip();
    json["detection"] = s.Prompt().Messages();
    bool go = chipFound;
    int passed = 0, failed = 0, skipped = 0;
    bool interrupted = false;
    std::vector<std::string> failedNames;
    std::ostringstream text;
    for (size_t i = 0; i < sequence.Steps.size(); ++i) {
        const SequenceStep& step = sequence.Steps[i];
        const Request& request = r.StepRequests[i];
        Json entry{{"index", i},
                   {"step", step.Kind},
                   {"name", step.Name},
                   {"continue", step.Continue},
                   {"result", nullptr},
                   {"started", nullptr},
                   {"ended", nullptr},
                   {"messages", Json::array()},
                   {"warnings", Json::array()},
                   {"document", nullptr}};
        const char* result = "skipped";
        if (go && !interrupted && stopped()) interrupted = true;
        if (go && !interrupted) {
            // The run's --yes answers its steps' questions too (an image or log to overwrite).
            s.Prompt().StartStep(request.Yes || r.Yes);
            entry["started"] = recording::IsoUtc(std::chrono::system_clock::now());
            int status = kExitOk;
            if (step.Kind == "pause") {
                const auto due = Now(context) + std::chrono::duration_cast<MonitorClock::duration>(
                                                    std::chrono::duration<double>(step.Seconds));
                if (!WaitInterval(context, due)) status = kExitInterrupted;
            } else if (step.Kind == "prompt") {
                std::string problem;
                if (r.AnswerPrompts) {
                    s.Note(step.Text + " (answered by --answer-prompts)");
                } else if (!context.AskOperator) {
                    s.Prompt().Error("No terminal on standard input to ask the operator (--answer-prompts answers): " +
                                     step.Text);
                } else if (!context.AskOperator(step.Text, problem)) {
                    if (stopped())
                        status = kExitInterrupted;
                    else
                        s.Prompt().Error(problem + ": " + step.Text);
                }
                if (status == kExitOk && s.Failed()) status = kExitFailed;
            } else {
                status = Dispatch(s, request, context);
                entry["document"] = s.StepJson();
                if (request.What == Command::Patch && status == kExitOk)
                    entry["image"] = {{"file", request.OutImage}, {"crc32", TextOrNull(FileCrc32(request.OutImage))}};
            }
            entry["ended"] = recording::IsoUtc(std::chrono::system_clock::now());
            entry["messages"] = s.Prompt().Messages();
            entry["warnings"] = s.Prompt().Warnings();
            // Ctrl-C during the step: what it finished is in its document, but it did not run as asked.
            if (status == kExitInterrupted || stopped()) {
                result = "interrupted";
                interrupted = true;
            } else if (status == kExitOk) {
                result = "passed";
            } else {
                result = "failed";
                failedNames.push_back(std::to_string(i + 1) + " " + step.Name);
                if (!step.Continue) go = false;
            }
        }
        entry["result"] = result;
        passed += std::string(result) == "passed";
        failed += std::string(result) == "failed" || std::string(result) == "interrupted";
        skipped += std::string(result) == "skipped";
        text << i + 1 << " " << step.Name << ": " << result << "\n";
        json["steps"].push_back(entry);
    }
    json["ended"] = recording::IsoUtc(std::chrono::system_clock::now());
    json["passed"] = passed;
    json["failed"] = failed;
    json["skipped"] = skipped;
    json["interrupted"] = interrupted;
    text << passed << " passed, " << failed << " failed, " << skipped << " skipped.\n";
    s.EndSequence();
    const std::vector<std::string> detection = json["detection"];
    s.Prompt().StartStep(false);
    if (!chipFound)
        s.Prompt().Error("No step ran: the board was not found" +
                         (detection.empty() ? std::string(".") : " (" + detection.back() + ")"));
    if (interrupted) s.Prompt().Error("Interrupted (Ctrl-C): the step under way was finished, the rest skipped.");
    if (!failedNames.empty()) s.Prompt().Error("Failed steps: " + JoinCaptions(failedNames) + ".");
    // The record of the pack, whatever the result.
    const std::string stem = ReportStem(r.ReportsDir, r.Serial, std::chrono::system_clock::now());
    json["reports"] = {{"json", stem + ".json"}, {"xml", stem + ".xml"}};
    Json report = json;
    report["result"] = interrupted ? "interrupted" : s.Failed() ? "failed" : "passed";
    report["failedSteps"] = failedNames;
    report["messages"] = s.Prompt().Messages();
    if (const std::string problem = WriteReports(stem, report); !problem.empty()) {
        s.Prompt().Error(problem);
        json["reports"] = {{"json", nullptr}, {"xml", nullptr}};
    } else {
        text << "Report: " << stem << ".json, " << stem << ".xml\n";
    }
    // The station history's row: a history that cannot take it fails the run, the report stays.
    json["history"] = history::ShownLocation(r.HistoryLocation);
    history::RunRecord record;
    record.Serial = r.Serial;
    record.Started = json["started"];
    record.Ended = json["ended"];
    record.Result = interrupted ? "interrupted" : s.Failed() ? "fail" : "pass";
    record.FailedSteps = failedNames;
    // Where the report is from anywhere on the station, not from the folder the run started in.
    std::error_code ignored;
    record.Report = json["reports"]["json"].is_string()
                        ? std::filesystem::absolute(json["reports"]["json"].get<std::string>(), ignored).string()
                        : "";
    std::string historyError = history::CheckRecord(record);
    if (historyError.empty()) {
        std::unique_ptr<history::Store> store = history::OpenStore(r.HistoryLocation, historyError);
        if (store) store->Append(record, historyError);
    }
    if (!historyError.empty()) {
        s.Prompt().Error("The run was not recorded in the station history " +
                         history::ShownLocation(r.HistoryLocation) + ": " + historyError);
        json["history"] = nullptr;
    }
    const int status = s.Finish(json, text.str(), r.Json);
    return interrupted ? kExitInterrupted : status;
}

}  // namespace

std::string UsageErrorJson(const std::string& command, const std::string& problem) {
    const Json json{{"command", command.empty() ? Json(nullptr) : Json(command)},
                    {"ok", false},
                    {"messages", {problem}},
                    {"warnings", Json::array()},
                    {"declined", false},
                    {"question", nullptr},
                    {"usageError", true}};
    return json.dump(2) + "\n";
}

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

namespace {
int RunSequence(Session& s, const Request& r, CliContext& context);
}  // namespace

int Execute(const Request& request, qvio32::Backend& io, CliContext& context, const std::string& program) {
    Session session(io, context, program, request.Yes);
    if (request.What == Command::Run) {
        const int status = RunSequence(session, request, context);
        // A sequence's steps share the session; it ends with the last one.
        std::string error;
        if (io.Finish(error)) return status;
        context.Err << program << ": " << error << "\n";
        return status == kExitOk ? kExitFailed : status;
    }
    return Dispatch(session, request, context);
}

namespace {

int Dispatch(Session& session, const Request& request, CliContext& context) {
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
        case Command::Check:
            return RunCheck(session, request);
        case Command::Verify:
            return RunConfigDiff(session, request);
        case Command::Run:
            break;
        case Command::History:
            return RunHistory(session, request);
    }
    return kExitUsage;
}

}  // namespace

}  // namespace kelvaro::cli
