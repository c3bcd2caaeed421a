// `history`: the station history's rows.
#include <memory>
#include <string>
#include <vector>

#include "cli/session.h"
#include "history/station_history.h"

namespace kelvaro::cli::detail {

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

}  // namespace kelvaro::cli::detail
