// `history`: the station history's rows.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/registration.h"
#include "cli/session.h"
#include "history/station_history.h"

namespace kelvaro::cli::detail {

// Works on the history store alone and never calls Detect, so no board is needed.
int RunHistory(Session& s, const Request& r) {
    // The JSON and the error message carry this form, while OpenStore gets the location as it was
    // given.
    const std::string shown = history::ShownLocation(r.HistoryLocation);
    // Rows stays null when the history cannot be read; a query that finds nothing gives an empty
    // array instead.
    Json json{{"command", "history"}, {"history", shown}, {"rows", nullptr}};
    std::string error;
    std::unique_ptr<history::Store> store = history::OpenStore(r.HistoryLocation, error, history::Access::List);
    std::vector<history::RunRecord> rows;
    history::Query query;
    query.Serial = r.HistorySerial;
    query.Since = r.Since;
    query.FailedOnly = r.FailedOnly;
    // The short circuit keeps List from being called without a store. Both calls take the same
    // error string, so the message covers a failed open and a failed query.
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
    // The rows are formatted as text even with --json. CSV cannot be asked for together with JSON,
    // because the registration callback refuses the pair.
    return s.Finish(json, r.CsvRows ? history::FormatCsv(rows) : history::FormatTable(rows), r.Json);
}

namespace {

struct HistoryOptions {
    std::string Serial;
    std::string Since;
    bool FailedOnly = false;
    bool Csv = false;
    // Stands unless --history is given, so leaving the option out selects the default history.
    std::string Location = history::DefaultLocation();
    // The option pointers are kept so that the callback can tell an option that was given from one
    // left out, which an empty string alone would not show.
    CLI::Option* SerialGiven = nullptr;
    CLI::Option* SinceGiven = nullptr;
};

}  // namespace

void RegisterHistory(CLI::App& app, CommandTable& table) {
    // Holds the storage CLI11 parses into; the callback's copy of the pointer keeps it alive.
    auto o = std::make_shared<HistoryOptions>();
    CLI::App* historyCmd = app.add_subcommand("history", "The station history: one row per run of a sequence");
    o->SerialGiven = historyCmd->add_option("--serial", o->Serial, "Only the runs of this pack")->type_name("S");
    o->SinceGiven =
        historyCmd
            ->add_option("--since", o->Since, "Only runs started at or after DATE (YYYY-MM-DD or an ISO 8601 UTC time)")
            ->type_name("DATE");
    historyCmd->add_flag("--failed", o->FailedOnly, "Only runs that did not pass");
    historyCmd->add_flag("--csv", o->Csv, "CSV instead of the table");
    historyCmd
        ->add_option(
            "--history", o->Location,
            "The station history: an SQLite file or a postgresql:// URI (default " + history::DefaultLocation() + ")")
        ->type_name("LOCATION");
    table.Add(historyCmd, Command::History, [o](Request& request, CheckInput& input) {
        // Location starts as the default, so it is normally empty only when --history was given an
        // empty value.
        if (o->Location.empty()) throw UsageError{"--history is empty"};
        request.HistoryLocation = o->Location;
        // Set only when the option was given; otherwise the request keeps its own initial value
        // and the query is not narrowed by this option.
        if (o->SerialGiven->count() > 0) request.HistorySerial = o->Serial;
        if (o->SinceGiven->count() > 0) {
            // A bad date is refused here as a usage error, before the history is opened.
            if (const std::string problem = history::CheckSince(o->Since); !problem.empty())
                throw UsageError{"--since: " + problem};
            request.Since = o->Since;
        }
        request.FailedOnly = o->FailedOnly;
        request.CsvRows = o->Csv;
        // Both formats would go to the same stream, so the pair is refused instead of one quietly
        // winning.
        if (input.Json && o->Csv) throw UsageError{"--json and --csv both want standard output"};
    });
}

}  // namespace kelvaro::cli::detail
