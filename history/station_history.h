#pragma once
// The station history: one row per line-step run (serial, when, result, the
// steps that failed, where its report is), kept in an SQLite file on the
// station or in a PostgreSQL database shared by a line. Standard C++, no Qt.
//
// Each append is one transaction, so a run that cannot be recorded (locked,
// corrupt, full disk) leaves every row already there as it was, and the
// caller names the failure; the run's report does not depend on it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvaro::history {

struct RunRecord {
    std::string Serial;
    std::string Started;  // ISO 8601 UTC, "2026-12-18T13:24:51Z"
    std::string Ended;
    std::string Result;  // "pass", "fail" or "interrupted"
    std::vector<std::string> FailedSteps;
    std::string Report;  // path of the run's report
    friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

struct Query {
    std::optional<std::string> Serial{};  // exactly this serial
    std::optional<std::string> Since{};   // started at or after: "YYYY-MM-DD" or an ISO 8601 UTC time
    bool FailedOnly = false;              // every result but "pass"
};

// Empty when `record` can be stored, otherwise what is wrong with it.
std::string CheckRecord(const RunRecord& record);
// Empty when `since` is a date or time Query takes, otherwise the problem.
std::string CheckSince(const std::string& since);

class Store {
public:
    virtual ~Store() = default;
    // False with `error` set; nothing of this record is then stored.
    virtual bool Append(const RunRecord& record, std::string& error) = 0;
    // Oldest first.
    virtual bool List(const Query& query, std::vector<RunRecord>& rows, std::string& error) = 0;
};

// True for a location that names a PostgreSQL database ("postgresql://..." or "postgres://...").
bool IsPostgresLocation(const std::string& location);
// The location as messages show it: a PostgreSQL URI without its password.
std::string ShownLocation(const std::string& location);
// $XDG_DATA_HOME/kelvaro/history.sqlite, else ~/.local/share/kelvaro/history.sqlite.
std::string DefaultLocation();

// How a history is opened: to append (a file and its folder are made), or only
// to list, which needs read access alone and writes nothing anywhere.
enum class Access { Append, List };

// Opens (and, for a file to append to, creates) the history at `location`, an
// SQLite file path or a PostgreSQL URI. Null with `error` set ("LOCATION: reason").
// A file opened to list that does not exist yet lists no rows.
std::unique_ptr<Store> OpenStore(const std::string& location, std::string& error, Access access = Access::Append);

// The rows as `kelvaro-cli history` prints them, and as CSV (RFC 4180, CR LF).
std::string FormatTable(const std::vector<RunRecord>& rows);
std::string FormatCsv(const std::vector<RunRecord>& rows);

}  // namespace kelvaro::history
