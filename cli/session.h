#pragma once
// What the commands share: the session a command runs in, the read watch
// beneath it, the JSON and text helpers, and each command's entry point.
// Internal to kelvaro_cli_commands; commands.h is the public side.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_prompts.h"
#include "cli/cli_views.h"
#include "cli/commands.h"
#include "link/services.h"
#include "pages/pack/parameter_table.h"
#include "panels/main_window_panels.h"

namespace kelvaro::cli::detail {

using Json = nlohmann::ordered_json;
using pack::PackField;
using pack::ParameterGroup;
using panels::ControlId;

inline constexpr const char* kNoChipText = "No QV7731 was found on the board.";
inline constexpr const char* kNoDeviceText =
    "no device answers: neither the QV7731 nor the firmware controller replied";

enum class Needs { AllChips, MainChip };

// A Pack page field by its name in the parameter table; null for other names.
const pack::ParameterDescriptor* FieldParameter(const std::string& name);
PackField FieldOf(const pack::ParameterDescriptor& p);

// Settings that are not fields: the two partition lists and the Enable CB boxes.
inline constexpr const char* kMainPartition = "MainCellPartition";
inline constexpr const char* kCompanionPartition = "CompanionCellPartition";
inline constexpr const char* kEnableCharge = "CB_ENABLE_CHARGE";
inline constexpr const char* kEnableDischarge = "CB_ENABLE_DISCHARGE";

// The page's groups in the order of its buttons.
inline constexpr ParameterGroup kGroupOrder[] = {
    ParameterGroup::VoltageMonitor, ParameterGroup::TemperatureControl, ParameterGroup::LoadMonitor,
    ParameterGroup::Charge,         ParameterGroup::OverVoltage,        ParameterGroup::UnderVoltage,
    ParameterGroup::CellBalance,    ParameterGroup::PowerManagement,
};

bool WholeInt(const std::string& text, int& value);
bool WholeNumber(const std::string& text);
std::optional<bool> OnOff(const std::string& text);
std::string Trim(const std::string& text);
// A shown number as JSON, as the text says it: null for an empty field or "---".
Json NumberOrNull(const std::string& shown);
const char* DeviceName(DeviceIndex device);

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

    int64_t BoardClockMs() const override { return inner_.BoardClockMs(); }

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
    void Detect(Needs needs = Needs::AllChips);
    // From now on the commands run as a sequence's steps: one detection, and
    // Finish keeps each step's document instead of printing it.
    void BeginSequence() { sequence_ = true; }
    void EndSequence() { sequence_ = false; }
    const Json& StepJson() const { return stepJson_; }
    // A relay conclusion drawn from one failed direct read is settled by the
    // first relayed chip access, and detection makes none: a direct board whose
    // first read glitched would be reported as relay. One read of the status
    // register settles it, and switches the link to direct if that is what it is.
    void SettleArrangement();

    // Chip controls are disabled without a chip; the command says so and stops.
    bool RequireChip();

    void SetPartition(std::pair<int, int> partition);

    bool Failed() const { return !prompts_.Messages().empty() || prompts_.Declined(); }
    // Fails nothing; standard error and the JSON document's warnings.
    void Warn(const std::string& text) { prompts_.Warn(text); }
    // Information on standard error that fails nothing: what a save left out, ignored keys.
    void Note(const std::string& text) { context_.Err << prompts_.AppName() << ": " << text << "\n"; }

    // Prints the command's result and gives the exit status.
    int Finish(Json& json, const std::string& text, bool asJson);

    ProgramState& State() { return state_; }
    Services& Svc() { return services_; }
    CliPrompts& Prompt() { return prompts_; }
    ReadWatch& Watch() { return watch_; }
    const qvio32::Backend& Io() const { return io_; }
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

// Helpers one command keeps and others use too (defined with that command).

// Direct only when a chip answered directly; a board where nothing answers has none.
std::string ArrangementText(const LinkState& link);  // cmd_detect.cpp
std::string PackText(const LinkState& link);         // cmd_detect.cpp
const char* LampText(LampState state);               // cmd_status.cpp
// READ of every group the page can use, after the page's show notification.
void ReadAllParameters(Session& s, pack::PackLogic& page);  // cmd_params.cpp

using MonitorClock = std::chrono::steady_clock;
MonitorClock::time_point Now(const CliContext& context);  // cmd_monitor.cpp
// Waits until `due` in short pieces so Ctrl-C does not wait it out; false when stopped.
bool WaitInterval(CliContext& context, MonitorClock::time_point due);  // cmd_monitor.cpp

bool AskOverwriteConfiguration(Session& s, const std::string& path);                            // cmd_config.cpp
Json TextOrNull(const std::string& text);                                                       // cmd_config.cpp
std::string JoinCaptions(const std::vector<std::string>& items, const char* separator = ", ");  // cmd_config.cpp

// The commands, one file each (or one per small family); Dispatch picks by Request::What,
// which the command's registration (registration.h) sets.
int Dispatch(Session& session, const Request& request, CliContext& context);  // commands.cpp
int RunDetect(Session& s, const Request& r);                                  // cmd_detect.cpp
int RunRead(Session& s, const Request& r);                                    // cmd_registers.cpp
int RunWrite(Session& s, const Request& r);                                   // cmd_registers.cpp
int RunStatus(Session& s, const Request& r);                                  // cmd_status.cpp
int RunParams(Session& s, const Request& r);                                  // cmd_params.cpp
int RunParamsSet(Session& s, const Request& r);                               // cmd_params.cpp
int RunMonitor(Session& s, const Request& r, CliContext& context);            // cmd_monitor.cpp
int RunConfigSave(Session& s, const Request& r);                              // cmd_config.cpp
int RunConfigDiff(Session& s, const Request& r);                              // cmd_config.cpp, also verify
int RunConfigApply(Session& s, const Request& r, CliContext& context);        // cmd_config.cpp
int RunCalibrate(Session& s, const Request& r);                               // cmd_calibrate.cpp
int RunPatch(Session& s, const Request& r);                                   // cmd_patch.cpp
int RunFet(Session& s, const Request& r);                                     // cmd_pack_controls.cpp
int RunBalance(Session& s, const Request& r);                                 // cmd_pack_controls.cpp
int RunFlag(Session& s, const Request& r);                                    // cmd_pack_controls.cpp
int RunSleep(Session& s, const Request& r);                                   // cmd_pack_controls.cpp
int RunCheck(Session& s, const Request& r);                                   // cmd_check.cpp
int RunHistory(Session& s, const Request& r);                                 // cmd_history.cpp
int RunSequence(Session& s, const Request& r, CliContext& context);           // cmd_run.cpp

}  // namespace kelvaro::cli::detail
