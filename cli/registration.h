#pragma once
// How each command puts its subcommand and options on the command line and
// turns what was given into its fields of the checked Request. Internal to
// kelvaro_cli_commands, like session.h; RunCli calls the list in cli_app.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "main/command_line.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kelvaro::cli::detail {

inline constexpr const char* kProgram = "kelvaro-cli";

// A value the command line got wrong: exit status 2, and nothing goes on the bus.
struct UsageError {
    std::string text;
};

// What a command's checks see besides its own options.
struct CheckInput {
    bool Json = false;  // --json
    CliContext& Context;
    // --board as parsed; a dry run puts its simulated board here, the one RunCli then makes.
    main::CommandLine& Board;
};

// Turns a parsed command's options into the request's fields; throws UsageError.
using CheckOptions = std::function<void(Request&, CheckInput&)>;

// The commands as registered, each with its checks.
class CommandTable {
public:
    // `command` parsed, and none of its own subcommands, is `what`. The check
    // owns the command's option values (CLI11 writes into them while parsing).
    void Add(CLI::App* command, Command what, CheckOptions check = {});
    // Sets request.What from the command the parse selected and runs its checks.
    void Check(Request& request, CheckInput& input) const;

private:
    struct Entry {
        CLI::App* Parsed;
        Command What;
        CheckOptions Check;
    };
    std::vector<Entry> entries_;
};

// Checks more than one command uses (cli_app.cpp).

// A whole decimal number; trailing text is an error.
std::optional<int> WholeDecimal(const std::string& text);
// A FIFO, a directory or a device would block, fail or never end when read;
// a file larger than `maxBytes` is not one of its kind, and one that cannot be
// opened is found here too, before the board is touched.
void RequireInputFile(const std::string& path, const char* what, std::uintmax_t maxBytes = UINTMAX_MAX);
// A decimal option refuses NaN and infinity, which pass a range check
// (every comparison with NaN is false).
CLI::Option* RefuseNonFinite(CLI::Option* option);
// A configuration file the command will read: it must load, or nothing goes on the bus.
void RequireConfiguration(const std::string& path);
// --partition MAIN[,COMP], the same option with the same text wherever a command takes it.
CLI::Option* AddPartitionOption(CLI::App& command, std::string& partition);
// The Pack page's partition lists (main, companion) from --partition; -1 untouched.
std::pair<int, int> ParsePartition(const std::string& text, bool given);

// Each command's subcommand(s), options and checks, in the file that runs it.
void RegisterDetect(CLI::App& app, CommandTable& table);     // cmd_detect.cpp
void RegisterRead(CLI::App& app, CommandTable& table);       // cmd_registers.cpp
void RegisterWrite(CLI::App& app, CommandTable& table);      // cmd_registers.cpp
void RegisterStatus(CLI::App& app, CommandTable& table);     // cmd_status.cpp
void RegisterMonitor(CLI::App& app, CommandTable& table);    // cmd_monitor.cpp
void RegisterParams(CLI::App& app, CommandTable& table);     // cmd_params.cpp, also params set
void RegisterConfig(CLI::App& app, CommandTable& table);     // cmd_config.cpp, save, diff, apply
void RegisterCalibrate(CLI::App& app, CommandTable& table);  // cmd_calibrate.cpp
void RegisterPatch(CLI::App& app, CommandTable& table);      // cmd_patch.cpp
void RegisterFet(CLI::App& app, CommandTable& table);        // cmd_pack_controls.cpp
void RegisterBalance(CLI::App& app, CommandTable& table);    // cmd_pack_controls.cpp
void RegisterFlag(CLI::App& app, CommandTable& table);       // cmd_pack_controls.cpp
void RegisterSleep(CLI::App& app, CommandTable& table);      // cmd_pack_controls.cpp
void RegisterCheck(CLI::App& app, CommandTable& table);      // cmd_check.cpp
void RegisterVerify(CLI::App& app, CommandTable& table);     // cmd_config.cpp
void RegisterRun(CLI::App& app, CommandTable& table);        // cmd_run.cpp
void RegisterHistory(CLI::App& app, CommandTable& table);    // cmd_history.cpp

}  // namespace kelvaro::cli::detail
