// `run`: a sequence's steps and the reports per pack.
#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/registration.h"
#include "cli/report.h"
#include "cli/sequence.h"
#include "cli/session.h"
#include "config/configuration.h"
#include "history/station_history.h"
#include "qvio32/sim/sim_options.h"
#include "recording/csv_format.h"

namespace kelvaro::cli::detail {

// r.Steps and r.StepRequests run in parallel: the same index gives a step's description and its
// parsed request. One detection serves the whole sequence; then come the steps, the report files,
// the history row and last the document for the output. The later stages run even when steps
// failed, so a failed pack is recorded too.
int RunSequence(Session& s, const Request& r, CliContext& context) {
    // Ctrl-C finishes the transfer under way: the step is marked interrupted, the rest skipped.
    struct HandleStop {
        // The flag may be null. Otherwise it is set for the length of this function, and the
        // destructor restores its earlier value on every return, the early one included.
        std::atomic<bool>* flag;
        bool before = false;
        explicit HandleStop(std::atomic<bool>* f) : flag(f) {
            if (flag) before = flag->exchange(true);
        }
        ~HandleStop() {
            if (flag) *flag = before;
        }
    } handleStop(context.StopHandled);
    // A context without a Stop flag counts as not stopped.
    const auto stopped = [&] { return context.Stop && context.Stop->load(); };
    const Sequence& sequence = *r.Steps;
    // Every key is there from the start, with null or zero where the value comes later, so the
    // early return gives a document of the same shape.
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
    // BeginSequence comes before the detection, and the matching EndSequence follows the last
    // step. Every return between the two would have to close the sequence as well.
    s.BeginSequence();
    s.Detect(Needs::MainChip);
    const LinkState& link = s.State().LinkState;
    json["identity"] = {
        {"arrangement", ArrangementText(link)}, {"pack", PackText(link)}, {"QV5533", link.CompanionPresent != 0}};
    const bool chipFound = s.RequireChip();
    // Copied before the first StartStep. The error for a missing board, after the loop, quotes the
    // last of these messages from this copy.
    json["detection"] = s.Prompt().Messages();
    // Goes false when no chip was found or a step failed without "continue". The loop still visits
    // every later step, so each gets an entry marked skipped.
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
        // A stop that arrives between steps leaves this step "skipped", since it never started.
        // Only a step already under way is marked "interrupted".
        if (go && !interrupted && stopped()) interrupted = true;
        if (go && !interrupted) {
            // The run's --yes answers its steps' questions too (an image or log to overwrite).
            s.Prompt().StartStep(request.Yes || r.Yes);
            entry["started"] = recording::IsoUtc(std::chrono::system_clock::now());
            int status = kExitOk;
            if (step.Kind == "pause") {
                // The pause ends at a point on the context's clock, reckoned from now; 1.5 seconds
                // becomes that many clock ticks, with any fraction of a tick cut off. An early end
                // of the wait counts as an interruption.
                const auto due = Now(context) + std::chrono::duration_cast<MonitorClock::duration>(
                                                    std::chrono::duration<double>(step.Seconds));
                if (!WaitInterval(context, due)) status = kExitInterrupted;
            } else if (step.Kind == "prompt") {
                std::string problem;
                // The order matters: --answer-prompts is looked at first, so it works without a
                // terminal. Only then is a missing AskOperator an error.
                if (r.AnswerPrompts) {
                    s.Note(step.Text + " (answered by --answer-prompts)");
                } else if (!context.AskOperator) {
                    s.Prompt().Error("No terminal on standard input to ask the operator (--answer-prompts answers): " +
                                     step.Text);
                } else if (!context.AskOperator(step.Text, problem)) {
                    // A refused or broken question and Ctrl-C both come back as false; the stop
                    // flag tells them apart. Only the first is recorded as an error with the
                    // problem's text.
                    if (stopped())
                        status = kExitInterrupted;
                    else
                        s.Prompt().Error(problem + ": " + step.Text);
                }
                // The errors above go to the prompt and leave status alone. This turns them into a
                // failed status but keeps an interruption as it is.
                if (status == kExitOk && s.Failed()) status = kExitFailed;
            } else {
                status = Dispatch(s, request, context);
                entry["document"] = s.StepJson();
                // The checksum is taken right after the step, while the file is still what this
                // step wrote, and only for a patch that succeeded. A file whose checksum cannot be
                // had gets null.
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
                // People see steps counted from 1, while the document's "index" counts from 0: the
                // first step, named "Check", is listed as "1 Check" and has index 0.
                failedNames.push_back(std::to_string(i + 1) + " " + step.Name);
                if (!step.Continue) go = false;
            }
        }
        entry["result"] = result;
        passed += std::string(result) == "passed";
        // An interrupted step counts as failed, so the three counts add up to the number of steps.
        // With four steps and Ctrl-C in the second after a pass, the result is 1 passed, 1 failed,
        // 2 skipped.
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
    // From here on the prompt collects messages for the run as a whole, not for its last step. The
    // errors that follow are what make the run fail, so each cause of failure needs one.
    s.Prompt().StartStep(false);
    if (!chipFound)
        s.Prompt().Error("No step ran: the board was not found" +
                         (detection.empty() ? std::string(".") : " (" + detection.back() + ")"));
    if (interrupted) s.Prompt().Error("Interrupted (Ctrl-C): the step under way was finished, the rest skipped.");
    // This also covers failed steps with "continue": the sequence went on after them, but the run
    // as a whole still fails.
    if (!failedNames.empty()) s.Prompt().Error("Failed steps: " + JoinCaptions(failedNames) + ".");
    // The record of the pack, whatever the result.
    const std::string stem = ReportStem(r.ReportsDir, r.Serial, std::chrono::system_clock::now());
    json["reports"] = {{"json", stem + ".json"}, {"xml", stem + ".xml"}};
    // The report is a copy, taken after the errors above so that its result takes them in. Changes
    // made to json from here on, such as "history", do not reach the report files.
    Json report = json;
    report["result"] = interrupted ? "interrupted" : s.Failed() ? "failed" : "passed";
    report["failedSteps"] = failedNames;
    report["messages"] = s.Prompt().Messages();
    // A report that cannot be written sets both paths back to null and adds an error. The history
    // record below then gets an empty report path and, unless interrupted, the result "fail".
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
    // The history uses "pass" and "fail" where the report has "passed" and "failed". It is worked
    // out anew because writing the report may have failed since.
    record.Result = interrupted ? "interrupted" : s.Failed() ? "fail" : "pass";
    record.FailedSteps = failedNames;
    // Where the report is from anywhere on the station, not from the folder the run started in.
    std::error_code ignored;
    // If the absolute path cannot be formed, the error_code overload returns an empty path, and
    // the record then has the same empty text as a run without a report.
    record.Report = json["reports"]["json"].is_string()
                        ? std::filesystem::absolute(json["reports"]["json"].get<std::string>(), ignored).string()
                        : "";
    // An empty historyError means no problem so far. The store is opened only for a record that
    // passed the check, and opening and appending both report through the same string.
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
    // Finish is called in either case, so an interrupted run still gives its output; only its
    // status is replaced.
    return interrupted ? kExitInterrupted : status;
}

namespace {

struct RunOptions {
    std::string SequenceFile;
    bool DryRun = false;
    bool AnswerPrompts = false;
    std::string Serial;
    std::string Reports = ".";
    std::string History = history::DefaultLocation();
    // Kept to tell an option that was not given from one given as empty text, which the string
    // alone cannot show.
    CLI::Option* SerialGiven = nullptr;
};

// Each step's command line, checked as if typed: nothing goes on the bus before all are good.
std::vector<Request> CheckSteps(const Sequence& sequence, CliContext& context) {
    // One request is added for every step, in order, which keeps the indexes equal to those of
    // sequence.Steps. A step without arguments, such as a pause or a prompt, gets a default
    // request.
    std::vector<Request> steps;
    for (size_t i = 0; i < sequence.Steps.size(); ++i) {
        Request step;
        if (!sequence.Steps[i].Args.empty()) {
            std::ostringstream out, err;
            // The step's line goes through the same RunCli as a typed one, but with ParseOnly set,
            // so the request comes back in step. Its own streams keep the parse's output apart and
            // make the error text available.
            CliContext check{out, err, context.Sleep};
            check.ParseOnly = &step;
            if (RunCli(sequence.Steps[i].Args, check) != kExitOk) {
                std::string problem = err.str();
                // The program's name and the ": " after it are cut off, then the closing newlines,
                // so that the message fits behind the step's place: "steps / 2 (verify): ...",
                // counted from 0.
                if (problem.starts_with(std::string(kProgram) + ": ")) problem.erase(0, strlen(kProgram) + 2);
                while (!problem.empty() && problem.back() == '\n') problem.pop_back();
                throw UsageError{"steps / " + std::to_string(i) + " (" + sequence.Steps[i].Kind + "): " + problem};
            }
            // Set after the parse, so it holds whatever the step's own arguments said.
            step.Json = true;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// A dry run's simulated board: the sequence's, else the kind its golden configuration records.
void CheckDryRunBoard(Request& request, const Sequence& sequence, main::CommandLine& line) {
    // Needs request.StepRequests already filled, since the search below reads them. A board named
    // by the sequence wins, and then no configuration is loaded.
    request.DryRunBoard = sequence.Board;
    // Without a "config", the file the first verify or config apply step compares with.
    std::string goldenFile = sequence.ConfigFile;
    // The search ends at the first file name found; a matching step with an empty name does not
    // end it.
    for (size_t i = 0; i < sequence.Steps.size() && goldenFile.empty(); ++i)
        if (request.StepRequests[i].What == Command::Verify || request.StepRequests[i].What == Command::ConfigApply)
            goldenFile = request.StepRequests[i].ConfigFile;
    if (request.DryRunBoard.empty() && !goldenFile.empty()) {
        RequireConfiguration(goldenFile);
        const config::LoadResult golden = config::LoadConfigurationFile(goldenFile);
        request.DryRunBoard = SimulatedBoardFor(golden.Config.Arrangement, golden.Config.Pack);
    }
    // Reached with an empty board when there is no golden file, and also if SimulatedBoardFor gave
    // no name for the arrangement and pack recorded.
    if (request.DryRunBoard.empty())
        throw UsageError{
            "--dry-run needs the sequence's \"board\" or a \"config\" that records its "
            "arrangement and pack"};
    std::string boardError;
    if (!main::ParseBoard(request.DryRunBoard, line, boardError)) throw UsageError{"board: " + boardError};
    // Both results are dropped. The options are parsed here only so that a bad one is a usage
    // error before the run starts.
    qvio32::sim::Arrangement arrangement{};
    qvio32::sim::SimConditions conditions;
    if (!qvio32::sim::ParseSimOptions(line.boardOptions, arrangement, conditions, boardError))
        throw UsageError{"board: " + boardError};
}

}  // namespace

void RegisterRun(CLI::App& app, CommandTable& table) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand(
        "run", "Run a sequence file's steps in one session with one detection (see cli/SEQUENCES.md)");
    run->add_option("STEPS", o->SequenceFile, "Sequence file (.json, format kelvaro-sequence)")->required();
    run->add_flag("--dry-run", o->DryRun,
                  "Run on the simulated board of the kind the sequence's configuration records (or its \"board\"), "
                  "never on the real board");
    o->SerialGiven =
        run->add_option("--serial", o->Serial,
                        "The pack's serial (required): the reports are DIR/S-<UTC time>.json and .xml; at most 64 "
                        "characters, no /, \\, .. or control characters")
            ->type_name("S");
    run->add_option("--reports", o->Reports, "Report folder (default: the current folder)")->type_name("DIR");
    run->add_option("--history", o->History,
                    "Station history the run appends its row to: an SQLite file or a postgresql:// URI (default " +
                        history::DefaultLocation() + ")")
        ->type_name("LOCATION");
    run->add_flag("--answer-prompts", o->AnswerPrompts,
                  "Operator prompts pass without waiting (without it a prompt needs a terminal on standard input, "
                  "else its step fails)");
    table.Add(run, Command::Run, [o](Request& request, CheckInput& input) {
        RequireInputFile(o->SequenceFile, "sequence file", kMaxSequenceFileBytes);
        LoadedSequence loaded = LoadSequenceFile(o->SequenceFile);
        if (!loaded.Value) throw UsageError{"sequence file " + o->SequenceFile + ": " + loaded.Error};
        const Sequence& sequence = *loaded.Value;
        // Comes before the dry-run check, which looks through these requests for a configuration.
        request.StepRequests = CheckSteps(sequence, input.Context);
        request.DryRun = o->DryRun;
        request.AnswerPrompts = o->AnswerPrompts;
        if (o->SerialGiven->count() == 0) throw UsageError{"run needs --serial S: the pack's serial names its report"};
        if (const std::string problem = SerialProblem(o->Serial); !problem.empty()) throw UsageError{problem};
        request.Serial = o->Serial;
        if (o->Reports.empty()) throw UsageError{"--reports is empty"};
        request.ReportsDir = o->Reports;
        if (o->History.empty()) throw UsageError{"--history is empty"};
        request.HistoryLocation = o->History;
        // Fills input.Board with the simulated board. Without --dry-run this is not called, and
        // the board chosen on the command line stands.
        if (o->DryRun) CheckDryRunBoard(request, sequence, input.Board);
        // A copy, because loaded ends with this callback while RunSequence reads the steps later
        // through this pointer.
        request.Steps = std::make_shared<const Sequence>(sequence);
    });
}

}  // namespace kelvaro::cli::detail
