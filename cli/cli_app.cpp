/*
 * Turns an argument list into one executed command and its exit status. RunCli registers the
 * commands, scans the arguments for a misspelt name, lets CLI11 parse them and runs the chosen
 * command's own option check, all before a backend is made. Helpers such as RequireInputFile and
 * ParsePartition report bad input by throwing UsageError, which RunCli catches around that check
 * and passes to Usage. After that the backend, wrapped in a trace when one is asked for, goes to
 * Execute.
 */
#include "cli/cli_app.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "cli/commands.h"
#include "cli/registration.h"
#include "config/configuration.h"
#include "core/input_file.h"
#include "core/version.h"
#include "main/command_line.h"
#include "qvio32/sim/sim_options.h"
#include "qvio32/trace_backend.h"

namespace kelvaro::cli {

namespace detail {

void CommandTable::Add(CLI::App* command, Command what, CheckOptions check) {
    entries_.push_back({command, what, std::move(check)});
}

// Finds the innermost parsed command, stores its Command in the request and runs its option check
// if it has one. A UsageError thrown by that check passes through to the caller.
void CommandTable::Check(Request& request, CheckInput& input) const {
    for (const Entry& e : entries_) {
        // `params` is parsed too when `params set` is; the innermost one is the command.
        if (!e.Parsed->parsed() || !e.Parsed->get_subcommands().empty()) continue;
        request.What = e.What;
        if (e.Check) e.Check(request, input);
        return;
    }
}

std::optional<int> WholeDecimal(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // Accepts an optional minus and digits only: "-3" gives -3, while "+3", " 3" and "3.0" give
    // nullopt. A number too large for int sets ec and is refused as well.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Opens the file only to learn whether it can be opened and closes it at once, so a bad path
// becomes a usage error before the command runs.
void RequireInputFile(const std::string& path, const char* what, std::uintmax_t maxBytes) {
    InputFileError error;
    const int fd = OpenInputFile(path, maxBytes, error);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const std::string name = std::string(what) + " '" + path + "' ";
    // A directory is not a regular file either; both words, as before.
    if (error.Problem == InputProblem::Directory) throw UsageError{name + "is not a regular file: it is a directory"};
    throw UsageError{name + error.Text};
}

CLI::Option* RefuseNonFinite(CLI::Option* option) {
    return option->check(CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // Text that does not start with a number leaves `end` at the beginning and passes
            // here, leaving the complaint to the option's own conversion. "nan" is refused, and so
            // is "1e999", which overflows to infinity.
            if (end != text.c_str() && !std::isfinite(value)) return "'" + text + "' is not a finite number";
            return {};
        },
        "", "finite"));
}

// Loads the file completely and drops the result: only success matters here, so a malformed
// configuration is a usage error just like a missing one.
void RequireConfiguration(const std::string& path) {
    RequireInputFile(path, "configuration file");
    const config::LoadResult loaded = config::LoadConfigurationFile(path);
    if (!loaded.Ok) throw UsageError{"Error: Cannot load configuration file " + path + ": " + loaded.Error};
}

CLI::Option* AddPartitionOption(CLI::App& command, std::string& partition) {
    return command
        .add_option("--partition", partition,
                    "MAIN[,COMPANION]: the Pack page's CellPartition (needed in the direct arrangement)")
        ->type_name("MAIN[,COMP]");
}

std::pair<int, int> ParsePartition(const std::string& text, bool given) {
    // -1 stands for a partition that was not given. "4" therefore returns {4, -1}, and an absent
    // option returns {-1, -1}.
    if (!given) return {-1, -1};
    const size_t comma = text.find(',');
    auto number = [&](const std::string& part, int items) {
        // `items` is the number of allowed digits, so 7 admits '0' to '6'. The size test comes
        // first, which refuses "10" and also the empty part after the comma in "3,".
        if (part.size() != 1 || part[0] < '0' || part[0] >= '0' + items)
            throw UsageError{"partition '" + text + "' must be MAIN[,COMPANION] with MAIN 0 to 6 and COMPANION 0 to 7"};
        return part[0] - '0';
    };
    if (comma == std::string::npos) return {number(text, 7), -1};
    return {number(text.substr(0, comma), 7), number(text.substr(comma + 1), 8)};
}

}  // namespace detail

using namespace detail;

namespace {

// The subcommands in the order --help lists them; each file registers its own.
constexpr void (*kCommandRegistrations[])(CLI::App&, CommandTable&) = {
    RegisterDetect, RegisterRead,      RegisterWrite,  RegisterStatus, RegisterMonitor, RegisterParams,
    RegisterConfig, RegisterCalibrate, RegisterPatch,  RegisterFet,    RegisterBalance, RegisterFlag,
    RegisterSleep,  RegisterCheck,     RegisterVerify, RegisterRun,    RegisterHistory,
};

// A usage error: the problem on standard error and, for --json, as a document on standard output.
int Usage(CliContext& context, bool json, const std::string& command, const std::string& problem) {
    // Written in both modes; --json adds the document on the other stream and does not replace
    // this text.
    context.Err << kProgram << ": " << problem << "\n";
    if (json) context.Out << UsageErrorJson(command, problem) << std::flush;
    return kExitUsage;
}

// The --board option's line: the forms kelvaro takes, the first the default.
std::string BoardOptionHelp() {
    const auto choices = main::BoardChoices();
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        // The last form is joined with "or", the others with commas: three forms A, B and C read
        // "A (the default), B or C".
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i].form;
        if (i == 0) text += " (the default)";
    }
    return text;
}

bool GlobalFlag(const std::string& a) {
    return a == "--json" || a == "--yes" || a == "--help" || a == "-h" || a == "--version";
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
    // Lets an option of the main app stand after the command, as in "status --json". Subcommands
    // inherit this setting when they are created, so it must be set before the registration loop.
    app.fallthrough();

    std::string board = "sim";
    std::string trace;
    bool json = false, yes = false;
    app.add_option("--board", board, BoardOptionHelp())->type_name("BOARD");
    app.add_option("--trace", trace, "Write one line per adapter operation to FILE")->type_name("FILE");
    app.add_flag("--json", json, "Print one JSON document on standard output");
    app.add_flag("--yes", yes, "Answer questions with yes (without it: no, and the command stops)");

    CommandTable commands;
    for (const auto registerCommand : kCommandRegistrations) registerCommand(app, commands);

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
        // Skips the option's value too, so the "sim" in "--board sim" is not taken for a command
        // name.
        if (a == "--board" || a == "--trace") {
            ++i;
            continue;
        }
        // Tested before the skip below, so --json is noticed even after the command or after a
        // problem has been found.
        if (a == "--json") jsonWanted = true;
        // Once a command or a problem is known, the remaining arguments are left to CLI11. The
        // first problem found is therefore the one reported.
        if (!commandName.empty() || !early.empty() || a.starts_with("--board=") || a.starts_with("--trace=") ||
            GlobalFlag(a))
            continue;
        if (a.starts_with("-")) {
            early = "unknown option '" + a + "' (see " + kProgram + " --help)";
            continue;
        }
        // With a filter, get_subcommands searches the registered commands; without one it would
        // list only parsed ones, and nothing has been parsed yet.
        const auto subcommands = app.get_subcommands([&a](const CLI::App* c) { return c->get_name() == a; });
        if (subcommands.empty()) {
            early = "unknown command '" + a + "' (see " + kProgram + " --help)";
            continue;
        }
        commandName = a;
        // Only the argument directly after the command is considered, so "params set" is named in
        // full, but "params --json set" is named "params".
        if (i + 1 < args.size()) {
            const std::string& next = args[i + 1];
            if (!subcommands[0]->get_subcommands([&next](const CLI::App* c) { return c->get_name() == next; }).empty())
                commandName += " " + next;
        }
    }
    if (!early.empty()) return Usage(context, jsonWanted, commandName, early);

    // CLI11 takes a vector's arguments from the back, so the first argument has to be last.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the ParseError one.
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
        // Uses jsonWanted from the scan, because `json` may still be false when parsing stops
        // early.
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
            // Both results are thrown away. The options are parsed here only so that a wrong
            // simulator option ends as a usage error before the command's check.
            qvio32::sim::Arrangement arrangement{};
            qvio32::sim::SimConditions conditions;
            if (!qvio32::sim::ParseSimOptions(line.boardOptions, arrangement, conditions, boardError))
                throw UsageError{boardError};
        }
        CheckInput input{json, context, line};
        commands.Check(request, input);
    } catch (const UsageError& e) {
        return Usage(context, json, commandName, e.text);
    }

    if (context.ParseOnly) {
        *context.ParseOnly = request;
        return kExitOk;
    }
    // Owns a backend created here and stays empty when context.Board is used; `io` is the plain
    // pointer to whichever one is in use.
    std::unique_ptr<qvio32::Backend> made;
    // A dry run never touches the real board, nor one handed in.
    qvio32::Backend* io = request.DryRun ? nullptr : context.Board;
    if (!io) {
        std::string error;
        made = main::MakeBoardBackend(line, error, kProgram);
        if (!made) return Usage(context, json, commandName, error);
        io = made.get();
    }
    // Declared after `made` and before `traced`: destruction runs in reverse, so the trace wrapper
    // goes first, while the file and the backend it refers to still exist.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
    std::unique_ptr<qvio32::TraceBackend> traced;
    if (!trace.empty()) {
        traceFile.reset(qvio32::OpenTraceFile(trace));
        if (!traceFile)
            return Usage(context, json, commandName,
                         "cannot write the trace file '" + trace + "': " + qvio32::TraceFileProblem(errno));
        // A trace not written whole fails the command as a log that stopped does: its
        // Finish says so, so the exit status and the JSON agree.
        traced = std::make_unique<qvio32::TraceBackend>(*io, traceFile.get(), nullptr);
        io = traced.get();
    }
    // `io` is the trace wrapper when there is one, so the command's adapter operations pass
    // through it.
    const int status = Execute(request, *io, context, kProgram);
    // A command that ended without finishing its session still fails on a stopped trace.
    if (traced && !traced->Writing() && status == kExitOk) {
        context.Err << kProgram << ": " << traced->Stopped() << "\n";
        return kExitFailed;
    }
    return status;
}

}  // namespace kelvaro::cli
