/*
 * Carries a checked request to the function that runs it, and judges parameter names and values
 * before that. Execute makes one Session per call and passes a single command to Dispatch; a run
 * goes to RunSequence instead, and the backend is then finished here because the steps share it.
 * CheckSetting and ParameterNames read the same parameter table plus four names that are handled
 * apart from it, and neither takes a backend.
 */
#include "cli/commands.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/session.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro::cli {

using namespace detail;

std::string UsageErrorJson(const std::string& command, const std::string& problem) {
    // Both arms are wrapped in Json so that an empty command becomes JSON null; a bare nullptr
    // would be converted to a std::string.
    const Json json{{"command", command.empty() ? Json(nullptr) : Json(command)},
                    {"ok", false},
                    {"messages", {problem}},
                    {"warnings", Json::array()},
                    {"declined", false},
                    {"question", nullptr},
                    {"usageError", true}};
    // Not UTF-8 (a file name, a value as typed) is shown with U+FFFD instead of ending the program.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::vector<std::string> ParameterNames() {
    std::vector<std::string> names;
    // Entries marked kNoField have no field to set, so they are left out of the list.
    for (const pack::ParameterDescriptor& p : pack::ParameterTable())
        if (p.field != pack::kNoField) names.emplace_back(p.name);
    // CheckSetting tests these four by name before it searches the table, so a name added here
    // needs a branch there too.
    for (const char* n : {kMainPartition, kCompanionPartition, kEnableCharge, kEnableDischarge}) names.emplace_back(n);
    return names;
}

std::string CheckSetting(const std::string& name, const std::string& value) {
    int n = 0;
    if (name == kMainPartition || name == kCompanionPartition) {
        // The constant is a count and the accepted values start at 0: with 4 items, 3 passes and 4
        // is refused.
        const int items = name == kMainPartition ? pack::kMainPartitionItems : pack::kCompanionPartitionItems;
        // WholeInt has to come first, since it fills the n that the two range tests read.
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
    // Only the form of the text is tested here; n is not used afterwards. In the message, *p->unit
    // looks at the first character, so an empty unit also drops the " in ".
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
    if (request.What == Command::Run) {
        const int status = RunSequence(session, request, context);
        // A sequence's steps share the session; it ends with the last one.
        std::string error;
        // Finish is called whatever the steps returned. Its error turns kExitOk into kExitFailed,
        // but a status that already reports a failure is kept.
        if (io.Finish(error)) return status;
        context.Err << program << ": " << error << "\n";
        return status == kExitOk ? kExitFailed : status;
    }
    return Dispatch(session, request, context);
}

namespace detail {

// There is no default label, so a compiler that warns about switches can point out a new Command
// without a case.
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
        // Shares the function of ConfigDiff; request.What still tells the two apart there.
        case Command::Verify:
            return RunConfigDiff(session, request);
        // Execute takes Run before it gets here, so a Run that does arrive ends as a usage error.
        case Command::Run:
            break;
        case Command::History:
            return RunHistory(session, request);
    }
    return kExitUsage;
}

}  // namespace detail

}  // namespace kelvaro::cli
