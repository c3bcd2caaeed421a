#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/sequence.h"
#include "config/configuration.h"
#include "core/version.h"
#include "history/station_history.h"
#include "main/command_line.h"
#include "pages/calibration/applied_input.h"
#include "qvio32/sim/sim_options.h"
#include "qvio32/trace_backend.h"

namespace kelvaro::cli {

namespace {

constexpr const char* kProgram = "kelvaro-cli";

// A hexadecimal register or byte as a whole argument: optional 0x, digits,
// optional H ("05", "0x05", "05H"). Trailing text is an error here, not ignored.
std::optional<uint32_t> WholeHex(const std::string& text) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (!digits.empty() && (digits.back() == 'H' || digits.back() == 'h')) digits.pop_back();
    if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

std::string Hex2(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02XH", static_cast<unsigned>(value));
    return text;
}

struct UsageError {
    std::string text;
};

DeviceIndex ParseDevice(const std::string& text) {
    if (text == "7731") return Main;
    if (text == "5533") return Companion;
    throw UsageError{"unknown device '" + text + "' (use 7731 or 5533)"};
}

uint16_t ParseRegister(const std::string& text) {
    const std::optional<uint32_t> reg = WholeHex(text);
    if (!reg) throw UsageError{"register '" + text + "' is not a hexadecimal number"};
    if (*reg > chip::LastRegister)
        throw UsageError{"register " + Hex2(*reg) + " is out of range (00H to " + Hex2(chip::LastRegister) + ")"};
    return static_cast<uint16_t>(*reg);
}

bool ParseOnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError{"'" + text + "' is neither on nor off"};
}

std::pair<int, int> ParsePartition(const std::string& text, bool given) {
    if (!given) return {-1, -1};
    const size_t comma = text.find(',');
    auto number = [&](const std::string& part, int items) {
        if (part.size() != 1 || part[0] < '0' || part[0] >= '0' + items)
            throw UsageError{"partition '" + text + "' must be MAIN[,COMPANION] with MAIN 0 to 6 and COMPANION 0 to 7"};
        return part[0] - '0';
    };
    if (comma == std::string::npos) return {number(text, 7), -1};
    return {number(text.substr(0, comma), 7), number(text.substr(comma + 1), 8)};
}

// A FIFO, a directory or a device would block, fail or never end when read.
void RequireInputFile(const std::string& path, const char* what) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) throw UsageError{std::string(what) + " '" + path + "' does not exist"};
    if (!std::filesystem::is_regular_file(status))
        throw UsageError{std::string(what) + " '" + path + "' is not a regular file"};
}

// A whole decimal number; trailing text is an error.
std::optional<int> WholeDecimal(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// A usage error: the problem on standard error and, for --json, as a document on standard output.
int Usage(CliContext& context, bool json, const std::string& command, const std::string& problem) {
    context.Err << kProgram << ": " << problem << "\n";
    if (json) context.Out << UsageErrorJson(command, problem) << std::flush;
    return kExitUsage;
}

// The --board option's line: the forms kelvaro takes, the first the default.
std::string BoardOptionHelp() {
    const auto choices = main::BoardChoices();
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i].form;
        if (i == 0) text += " (the default)";
    }
    return text;
}

bool GlobalFlag(const std::string& a) {
    return a == "--json" || a == "--yes" || a == "--help" || a == "-h" || a == "--version";
}

// A configuration file the command will read: it must load, or nothing goes on the bus.
void RequireConfiguration(const std::string& path) {
    RequireInputFile(path, "configuration file");
    const config::LoadResult loaded = config::LoadConfigurationFile(path);
    if (!loaded.Ok) throw UsageError{"Error: Cannot load configuration file " + path + ": " + loaded.Error};
}

}  // namespace

std::string CliVersionText() {
    return std::string(kProgram) + " " + kPackageVersion;
}

int RunCli(const std::vector<std::string>& args, CliContext& context) {
    CLI::App app{"The Kelvaro evaluation board from scripts: every command does what its window counterpart does.",
                 kProgram};
    app.set_version_flag("--version", CliVersionText(), "Show the version and exit");
    app.require_subcommand(1);
    app.fallthrough();

    std::string board = "sim";
    std::string trace;
    bool json = false, yes = false;
    app.add_option("--board", board, BoardOptionHelp())->type_name("BOARD");
    app.add_option("--trace", trace, "Write one line per adapter operation to FILE")->type_name("FILE");
    app.add_flag("--json", json, "Print one JSON document on standard output");
    app.add_flag("--yes", yes, "Answer questions with yes (without it: no, and the command stops)");

    std::string device, reg;
    std::string count = "1";
    std::vector<std::string> bytes;

    CLI::App* detect = app.add_subcommand("detect", "Arrangement, chips found, companion, firmware version");
    CLI::App* read = app.add_subcommand("read", "Read chip registers as the register access panel does");
    read->add_option("DEVICE", device, "7731 or 5533")->required();
    read->add_option("REG", reg, "Register in hex, 00 to 0A")->required();
    read->add_option("COUNT", count, "Registers from REG on, 1 to 11 (default 1)");
    CLI::App* write = app.add_subcommand("write", "Write chip registers as the register access panel does");
    write->add_option("DEVICE", device, "7731 or 5533")->required();
    write->add_option("REG", reg, "Register in hex, 00 to 0A")->required();
    write->add_option("BYTE", bytes, "Bytes in hex, written to REG, REG+1, ...")->required();
    bool noVerify = false;
    write->add_flag("--no-verify", noVerify,
                    "Do not read the registers back (by default each is read back, and one that does not hold its "
                    "byte fails the command)");

    CLI::App* status = app.add_subcommand("status", "The seven lamps, FETs, current direction, firmware line");

    int scans = 1;
    double interval = 1, duration = 0;
    bool keepGoing = false, append = false;
    std::string csv, partition;
    bool celsius = false;
    CLI::App* monitor = app.add_subcommand("monitor", "Scans of the Monitor page, one row each");
    CLI::Option* monitorCount =
        monitor->add_option("--count", scans, "Number of scans (default 1; with --duration: no limit)")
            ->type_name("N")
            ->check(CLI::Range(1, 1000000));
    monitor
        ->add_option("--interval", interval,
                     "A scan starts every S seconds (default 1; fractions allowed; 0: back to back). A scan that "
                     "takes longer starts the next at once, counted as late")
        ->type_name("S")
        ->check(CLI::Range(0.0, 3600.0));
    CLI::Option* monitorDuration =
        monitor->add_option("--duration", duration, "Start no scan after S seconds (fractions allowed)")
            ->type_name("S")
            ->check(CLI::Range(0.001, 31622400.0));
    monitor->add_flag("--keep-going", keepGoing,
                      "A failed scan is a row with empty fields and its message (a last column, Message), and the "
                      "run goes on; exit status 1 says some scans failed");
    monitor->add_flag("--append", append,
                      "Add the rows to the end of an existing --csv FILE with the same columns (no second header)");
    monitor->add_option("--csv", csv, "Write the rows to FILE as CSV ('-': standard output)")->type_name("FILE");
    monitor->add_flag("--celsius", celsius, "Temperatures in degrees C instead of volts");
    bool withStatus = false;
    monitor->add_flag("--status", withStatus,
                      "Each scan a whole polling tick: status and cell balance refresh too (lamps, FETs and "
                      "directions get rows of their own)");
    CLI::Option* monitorPartition =
        monitor
            ->add_option("--partition", partition,
                         "MAIN[,COMPANION]: the Pack page's CellPartition (needed in the direct arrangement)")
            ->type_name("MAIN[,COMP]");

    CLI::App* params = app.add_subcommand("params", "The firmware parameters as the Pack page reads them");
    params->require_subcommand(0, 1);
    std::vector<std::string> settings;
    CLI::App* paramsSet = params->add_subcommand("set", "Write parameters as the Pack page does");
    paramsSet->add_option("NAME VALUE", settings, "Pairs of a parameter name and its value in the page's unit")
        ->required();
    std::string names;
    for (const std::string& n : ParameterNames()) names += (names.empty() ? "" : " ") + n;
    paramsSet->footer("Names: " + names);

    std::string configFile;
    CLI::App* configCmd = app.add_subcommand("config", "Configuration files: save, compare with the board, apply");
    configCmd->require_subcommand(1);
    CLI::App* configSave = configCmd->add_subcommand("save", "Read the board's whole setup into FILE");
    configSave->add_option("FILE", configFile, "Configuration file (.json)")->required();
    bool partial = false;
    configSave->add_flag("--partial", partial,
                         "Save even when some settings could not be read; the file lists them under \"not read\"");
    CLI::App* configDiff = configCmd->add_subcommand("diff", "Compare FILE with the board (the compare table)");
    configDiff->add_option("FILE", configFile, "Configuration file (.json)")->required();
    CLI::App* configApply =
        configCmd->add_subcommand("apply", "Write what differs from FILE to the board (asks; --yes answers)");
    configApply->add_option("FILE", configFile, "Configuration file (.json)")->required();
    bool force = false;
    configApply->add_flag("--force", force,
                          "Apply a file read from another kind of board (arrangement, pack, companion, firmware); "
                          "companion settings still never go to a pack without one");

    std::string applied;
    std::vector<int> cells;
    CLI::App* calibrate = app.add_subcommand("calibrate", "The Calibration page's Update against applied voltages");
    calibrate->add_option("--applied", applied, "Calibration input file (.civ) with the applied voltages")
        ->required()
        ->type_name("FILE");
    calibrate->add_option("--cells", cells, "Cells to update, 1 to 6 (default: all)")
        ->type_name("CELL,...")
        ->delimiter(',')
        ->check(CLI::Range(1, 6));
    int maxOffset = calibration::kDefaultMaxOffsetMv;
    calibrate
        ->add_option("--max-offset", maxOffset,
                     "Largest offset sent, in mV (default " + std::to_string(calibration::kDefaultMaxOffsetMv) +
                         "); a cell whose offset is larger gets none and fails the command")
        ->type_name("MV")
        ->check(CLI::Range(1, calibration::kMaxOffsetLimitMv));
    calibrate
        ->add_option("--save-config", configFile,
                     "Then save the board's configuration with the new offsets to FILE (for patch --config)")
        ->type_name("FILE");
    CLI::Option* calibratePartition =
        calibrate
            ->add_option("--partition", partition,
                         "MAIN[,COMPANION]: the Pack page's CellPartition (needed in the direct arrangement)")
            ->type_name("MAIN[,COMP]");

    std::string inImage, outImage;
    CLI::App* patch = app.add_subcommand(
        "patch", "The firmware image patch (WRITE TO FLASH) from the board's values, or from --config without a board");
    patch->add_option("--config", configFile, "Take the values from this configuration file; the board is not used")
        ->type_name("FILE");
    patch->add_option("--in", inImage, "Original image (.s19)")->required()->type_name("IMAGE");
    patch->add_option("--out", outImage, "Modified image (.s19)")->required()->type_name("IMAGE");

    std::string which, state;
    CLI::App* fet = app.add_subcommand("fet", "Switch the discharge or charge FET");
    fet->add_option("FET", which, "dfet or cfet")->required()->check(CLI::IsMember({"dfet", "cfet"}));
    fet->add_option("STATE", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    std::vector<std::string> balanceArgs;
    CLI::App* balance = app.add_subcommand("balance", "Cell balancing of the main chip: CELL... on|off");
    balance->add_option("CELL... STATE", balanceArgs, "Cells 1 to 6, then on or off")->required();
    std::string flag;
    CLI::App* flagCmd = app.add_subcommand("flag", "Switch a user flag");
    flagCmd->add_option("N", flag, "0 to 3")->required();
    flagCmd->add_option("STATE", state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    CLI::App* sleep = app.add_subcommand("sleep", "Send the pack to sleep");

    std::string limitsFile, cellWindow, tempWindow, fets, dfet, cfet;
    double spreadMax = 0, sumTolerance = 0;
    bool lampsGreen = false;
    CLI::App* check = app.add_subcommand(
        "check", "Read status, a full scan and the temperatures once and compare them with limits (PASS/FAIL)");
    check->add_option("--limits", limitsFile, "Limits file (JSON, format kelvaro-limits); options override it")
        ->type_name("FILE");
    check->add_option("--cell", cellWindow, "Every cell read within LO:HI volts")->type_name("LO:HI");
    CLI::Option* checkSpread = check->add_option("--spread-max", spreadMax, "Highest cell minus lowest at most V volts")
                                   ->type_name("V")
                                   ->check(CLI::Range(0.0, 100.0));
    CLI::Option* checkSum =
        check->add_option("--sum-tolerance", sumTolerance, "Sum of Cells within V volts of Pack Voltage")
            ->type_name("V")
            ->check(CLI::Range(0.0, 100.0));
    check->add_flag("--lamps", lampsGreen, "Every status lamp green");
    check->add_option("--fets", fets, "Both FETs in this state")
        ->type_name("on|off")
        ->check(CLI::IsMember({"on", "off"}));
    check->add_option("--dfet", dfet, "DFET in this state")->type_name("on|off")->check(CLI::IsMember({"on", "off"}));
    check->add_option("--cfet", cfet, "CFET in this state")->type_name("on|off")->check(CLI::IsMember({"on", "off"}));
    check->add_option("--temp", tempWindow, "External and internal temperature within LO:HI degrees C")
        ->type_name("LO:HI");
    CLI::Option* checkPartition =
        check
            ->add_option("--partition", partition,
                         "MAIN[,COMPANION]: the Pack page's CellPartition (needed in the direct arrangement)")
            ->type_name("MAIN[,COMP]");
    CLI::App* verify = app.add_subcommand(
        "verify", "config diff with a status for scripts: 0 the board matches FILE, 1 it differs or was not read");
    verify->add_option("FILE", configFile, "Configuration file (.json)")->required();

    std::string sequenceFile;
    bool dryRun = false, answerPrompts = false;
    CLI::App* run = app.add_subcommand(
        "run", "Run a sequence file's steps in one session with one detection (see cli/SEQUENCES.md)");
    run->add_option("STEPS", sequenceFile, "Sequence file (.json, format kelvaro-sequence)")->required();
    run->add_flag("--dry-run", dryRun,
                  "Run on the simulated board of the kind the sequence's configuration records (or its \"board\"), "
                  "never on the real board");
    std::string serial, reports = ".";
    CLI::Option* runSerial =
        run->add_option("--serial", serial,
                        "The pack's serial (required): the reports are DIR/S-<UTC time>.json and .xml; at most 64 "
                        "characters, no /, \\, .. or control characters")
            ->type_name("S");
    run->add_option("--reports", reports, "Report folder (default: the current folder)")->type_name("DIR");
    std::string historyLocation = history::DefaultLocation();
    run->add_option("--history", historyLocation,
                    "Station history the run appends its row to: an SQLite file or a postgresql:// URI (default " +
                        history::DefaultLocation() + ")")
        ->type_name("LOCATION");
    run->add_flag("--answer-prompts", answerPrompts,
                  "Operator prompts pass without waiting (without it a prompt needs a terminal on standard input, "
                  "else its step fails)");

    std::string historySerial, since;
    bool failedOnly = false, historyCsv = false;
    CLI::App* historyCmd = app.add_subcommand("history", "The station history: one row per run of a sequence");
    CLI::Option* historySerialOption =
        historyCmd->add_option("--serial", historySerial, "Only the runs of this pack")->type_name("S");
    CLI::Option* sinceOption =
        historyCmd
            ->add_option("--since", since, "Only runs started at or after DATE (YYYY-MM-DD or an ISO 8601 UTC time)")
            ->type_name("DATE");
    historyCmd->add_flag("--failed", failedOnly, "Only runs that did not pass");
    historyCmd->add_flag("--csv", historyCsv, "CSV instead of the table");
    historyCmd
        ->add_option(
            "--history", historyLocation,
            "The station history: an SQLite file or a postgresql:// URI (default " + history::DefaultLocation() + ")")
        ->type_name("LOCATION");

    // After the commands: theirs do not repeat it.
    app.footer(
        "Exit status: 0 done, 1 the board or a file operation failed, a register read back differs from what was "
        "written (or a question was answered no), 2 usage error (nothing was sent to the board).\n"
        "Messages and questions go to standard error; a question is answered yes only with --yes.\n\n"
        "Boards, as kelvaro takes them:\n" +
        main::BoardChoicesText(29) + "\n" + qvio32::sim::HelpText());

    // Before CLI11: --json decides the form of a usage error too, and CLI11
    // would call a misspelt option or command a missing command; name it instead.
    bool jsonWanted = false;
    std::string commandName;
    std::string early;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--board" || a == "--trace") {
            ++i;
            continue;
        }
        if (a == "--json") jsonWanted = true;
        if (!commandName.empty() || !early.empty() || a.starts_with("--board=") || a.starts_with("--trace=") ||
            GlobalFlag(a))
            continue;
        if (a.starts_with("-")) {
            early = "unknown option '" + a + "' (see " + kProgram + " --help)";
            continue;
        }
        const auto subcommands = app.get_subcommands([&a](const CLI::App* c) { return c->get_name() == a; });
        if (subcommands.empty()) {
            early = "unknown command '" + a + "' (see " + kProgram + " --help)";
            continue;
        }
        commandName = a;
        if (i + 1 < args.size()) {
            const std::string& next = args[i + 1];
            if (!subcommands[0]->get_subcommands([&next](const CLI::App* c) { return c->get_name() == next; }).empty())
                commandName += " " + next;
        }
    }
    if (!early.empty()) return Usage(context, jsonWanted, commandName, early);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        context.Out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        context.Out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        context.Out << CliVersionText() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return Usage(context, jsonWanted, commandName, std::string(e.what()) + " (see " + kProgram + " --help)");
    }

    Request request;
    request.Json = json;
    request.Yes = yes;
    main::CommandLine line;
    try {
        std::string boardError;
        if (!main::ParseBoard(board, line, boardError)) throw UsageError{boardError};
        if (line.board == main::BoardKind::Sim) {
            qvio32::sim::Arrangement arrangement{};
            qvio32::sim::SimConditions conditions;
            if (!qvio32::sim::ParseSimOptions(line.boardOptions, arrangement, conditions, boardError))
                throw UsageError{boardError};
            request.BoardSpeed = conditions.Speed;
        }
        if (detect->parsed()) {
            request.What = Command::Detect;
        } else if (read->parsed() || write->parsed()) {
            request.What = read->parsed() ? Command::Read : Command::Write;
            request.Verify = !noVerify;
            request.Device = ParseDevice(device);
            request.Register = ParseRegister(reg);
            if (read->parsed()) {
                const std::optional<int> n = WholeDecimal(count);
                if (!n) throw UsageError{"COUNT '" + count + "' is not a number"};
                if (*n < 1 || *n > chip::LastRegister + 1)
                    throw UsageError{"COUNT " + count + " is out of range (1 to " +
                                     std::to_string(chip::LastRegister + 1) + ")"};
                request.Count = *n;
            }
            const int span = read->parsed() ? request.Count : static_cast<int>(bytes.size());
            if (request.Register + span - 1 > chip::LastRegister)
                throw UsageError{std::to_string(span) + " registers from " + Hex2(request.Register) + " go beyond " +
                                 Hex2(chip::LastRegister)};
            for (const std::string& b : bytes) {
                const std::optional<uint32_t> value = WholeHex(b);
                if (!value) throw UsageError{"byte '" + b + "' is not a hexadecimal number"};
                if (*value > 0xFF) throw UsageError{"byte '" + b + "' does not fit a register (00 to FF)"};
                request.Bytes.push_back(static_cast<uint8_t>(*value));
            }
        } else if (status->parsed()) {
            request.What = Command::Status;
        } else if (monitor->parsed()) {
            request.What = Command::Monitor;
            // With a duration and no count, the duration alone ends the run.
            request.Scans = monitorDuration->count() > 0 && monitorCount->count() == 0 ? 0 : scans;
            request.IntervalSeconds = interval;
            request.DurationSeconds = monitorDuration->count() > 0 ? duration : 0;
            request.KeepGoing = keepGoing;
            request.Append = append;
            if (append && (csv.empty() || csv == "-")) throw UsageError{"--append needs --csv FILE"};
            request.Csv = csv;
            request.Celsius = celsius;
            request.WithStatus = withStatus;
            request.Partition = ParsePartition(partition, monitorPartition->count() > 0);
            if (json && csv == "-") throw UsageError{"--json and --csv - both want standard output"};
        } else if (paramsSet->parsed()) {
            request.What = Command::ParamsSet;
            if (settings.size() % 2 != 0)
                throw UsageError{"params set takes NAME VALUE pairs; '" + settings.back() + "' has no value"};
            for (size_t i = 0; i < settings.size(); i += 2) {
                const std::string problem = CheckSetting(settings[i], settings[i + 1]);
                if (!problem.empty()) throw UsageError{problem};
                request.Settings.emplace_back(settings[i], settings[i + 1]);
            }
        } else if (params->parsed()) {
            request.What = Command::Params;
        } else if (configSave->parsed()) {
            request.What = Command::ConfigSave;
            request.ConfigFile = configFile;
            request.Partial = partial;
        } else if (configDiff->parsed() || configApply->parsed()) {
            request.What = configDiff->parsed() ? Command::ConfigDiff : Command::ConfigApply;
            RequireConfiguration(configFile);
            request.ConfigFile = configFile;
            request.Force = force;
        } else if (calibrate->parsed()) {
            request.What = Command::Calibrate;
            RequireInputFile(applied, "calibration input file");
            request.AppliedFile = applied;
            request.Cells = cells;
            request.MaxOffsetMv = maxOffset;
            request.Partition = ParsePartition(partition, calibratePartition->count() > 0);
            request.ConfigFile = configFile;
        } else if (patch->parsed()) {
            request.What = Command::Patch;
            RequireInputFile(inImage, "firmware image");
            request.InImage = inImage;
            if (!configFile.empty()) RequireConfiguration(configFile);
            request.ConfigFile = configFile;
            request.OutImage = outImage;
        } else if (fet->parsed()) {
            request.What = Command::Fet;
            request.Discharge = which == "dfet";
            request.On = state == "on";
        } else if (balance->parsed()) {
            request.What = Command::Balance;
            if (balanceArgs.size() < 2) throw UsageError{"balance takes CELL... then on or off"};
            request.On = ParseOnOff(balanceArgs.back());
            for (size_t i = 0; i + 1 < balanceArgs.size(); ++i) {
                const std::string& c = balanceArgs[i];
                if (c.size() != 1 || c[0] < '1' || c[0] > '6') throw UsageError{"cell '" + c + "' is not 1 to 6"};
                request.Cells.push_back(c[0] - '0');
            }
        } else if (flagCmd->parsed()) {
            request.What = Command::Flag;
            const std::optional<int> n = WholeDecimal(flag);
            if (!n) throw UsageError{"N '" + flag + "' is not a number"};
            if (*n < 0 || *n > 3) throw UsageError{"N " + flag + " is out of range (0 to 3)"};
            request.Flag = *n;
            request.On = state == "on";
        } else if (sleep->parsed()) {
            request.What = Command::Sleep;
        } else if (check->parsed()) {
            request.What = Command::Check;
            if (!limitsFile.empty()) {
                RequireInputFile(limitsFile, "limits file");
                const LimitsFile loaded = LoadLimitsFile(limitsFile);
                if (!loaded.Error.empty()) throw UsageError{"limits file " + limitsFile + ": " + loaded.Error};
                request.Limits = loaded.Limits;
            }
            CheckLimits given;
            const auto window = [](const std::string& text, const char* option) {
                const std::optional<Window> w = ParseWindow(text);
                if (!w) throw UsageError{std::string(option) + " '" + text + "' must be LO:HI with LO at most HI"};
                return w;
            };
            if (!cellWindow.empty()) given.Cell = window(cellWindow, "--cell");
            if (!tempWindow.empty()) given.Temp = window(tempWindow, "--temp");
            if (checkSpread->count() > 0) given.SpreadMax = spreadMax;
            if (checkSum->count() > 0) given.SumTolerance = sumTolerance;
            given.LampsGreen = lampsGreen;
            if (!fets.empty()) given.Dfet = given.Cfet = fets == "on";
            if (!dfet.empty()) given.Dfet = dfet == "on";
            if (!cfet.empty()) given.Cfet = cfet == "on";
            request.Limits.Override(given);
            if (request.Limits.Empty()) throw UsageError{"check needs at least one limit (or --limits FILE)"};
            request.Partition = ParsePartition(partition, checkPartition->count() > 0);
        } else if (run->parsed()) {
            request.What = Command::Run;
            RequireInputFile(sequenceFile, "sequence file");
            LoadedSequence loaded = LoadSequenceFile(sequenceFile);
            if (!loaded.Value) throw UsageError{"sequence file " + sequenceFile + ": " + loaded.Error};
            const Sequence& sequence = *loaded.Value;
            // Each step's command line, checked as if typed: nothing goes on the bus before all are good.
            for (size_t i = 0; i < sequence.Steps.size(); ++i) {
                Request step;
                if (!sequence.Steps[i].Args.empty()) {
                    std::ostringstream out, err;
                    CliContext check{out, err, context.Sleep};
                    check.ParseOnly = &step;
                    if (RunCli(sequence.Steps[i].Args, check) != kExitOk) {
                        std::string problem = err.str();
                        if (problem.starts_with(std::string(kProgram) + ": ")) problem.erase(0, strlen(kProgram) + 2);
                        while (!problem.empty() && problem.back() == '\n') problem.pop_back();
                        throw UsageError{"steps / " + std::to_string(i) + " (" + sequence.Steps[i].Kind +
                                         "): " + problem};
                    }
                    step.Json = true;
                }
                request.StepRequests.push_back(std::move(step));
            }
            request.DryRun = dryRun;
            request.AnswerPrompts = answerPrompts;
            if (runSerial->count() == 0) throw UsageError{"run needs --serial S: the pack's serial names its report"};
            if (const std::string problem = SerialProblem(serial); !problem.empty()) throw UsageError{problem};
            request.Serial = serial;
            if (reports.empty()) throw UsageError{"--reports is empty"};
            request.ReportsDir = reports;
            if (historyLocation.empty()) throw UsageError{"--history is empty"};
            request.HistoryLocation = historyLocation;
            if (dryRun) {
                request.DryRunBoard = sequence.Board;
                // Without a "config", the file the first verify or config apply step compares with.
                std::string goldenFile = sequence.ConfigFile;
                for (size_t i = 0; i < sequence.Steps.size() && goldenFile.empty(); ++i)
                    if (request.StepRequests[i].What == Command::Verify ||
                        request.StepRequests[i].What == Command::ConfigApply)
                        goldenFile = request.StepRequests[i].ConfigFile;
                if (request.DryRunBoard.empty() && !goldenFile.empty()) {
                    RequireConfiguration(goldenFile);
                    const config::LoadResult golden = config::LoadConfigurationFile(goldenFile);
                    request.DryRunBoard = SimulatedBoardFor(golden.Config.Arrangement, golden.Config.Pack);
                }
                if (request.DryRunBoard.empty())
                    throw UsageError{
                        "--dry-run needs the sequence's \"board\" or a \"config\" that records its "
                        "arrangement and pack"};
                std::string boardError;
                if (!ParseBoard(request.DryRunBoard, line, boardError)) throw UsageError{"board: " + boardError};
                qvio32::sim::Arrangement arrangement{};
                qvio32::sim::SimConditions conditions;
                if (!qvio32::sim::ParseSimOptions(line.boardOptions, arrangement, conditions, boardError))
                    throw UsageError{"board: " + boardError};
                request.BoardSpeed = conditions.Speed;
            }
            request.Steps = std::make_shared<const Sequence>(sequence);
        } else if (historyCmd->parsed()) {
            request.What = Command::History;
            if (historyLocation.empty()) throw UsageError{"--history is empty"};
            request.HistoryLocation = historyLocation;
            if (historySerialOption->count() > 0) request.HistorySerial = historySerial;
            if (sinceOption->count() > 0) {
                if (const std::string problem = history::CheckSince(since); !problem.empty())
                    throw UsageError{"--since: " + problem};
                request.Since = since;
            }
            request.FailedOnly = failedOnly;
            request.CsvRows = historyCsv;
            if (json && historyCsv) throw UsageError{"--json and --csv both want standard output"};
        } else if (verify->parsed()) {
            request.What = Command::Verify;
            RequireConfiguration(configFile);
            request.ConfigFile = configFile;
        }
    } catch (const UsageError& e) {
        return Usage(context, json, commandName, e.text);
    }

    if (context.ParseOnly) {
        *context.ParseOnly = request;
        return kExitOk;
    }
    std::unique_ptr<qvio32::Backend> made;
    // A dry run never touches the real board, nor one handed in.
    qvio32::Backend* io = request.DryRun ? nullptr : context.Board;
    if (!io) {
        std::string error;
        made = main::MakeBoardBackend(line, error, kProgram);
        if (!made) return Usage(context, json, commandName, error);
        io = made.get();
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
    std::unique_ptr<qvio32::TraceBackend> traced;
    if (!trace.empty()) {
        traceFile.reset(std::fopen(trace.c_str(), "w"));
        if (!traceFile) return Usage(context, json, commandName, "cannot write the trace file '" + trace + "'");
        traced = std::make_unique<qvio32::TraceBackend>(*io, traceFile.get());
        io = traced.get();
    }
    return Execute(request, *io, context, kProgram);
}

}  // namespace kelvaro::cli
