// A line's shared history in PostgreSQL: the same table as the station's file.
// Every value travels as a query parameter, never inside the SQL text.
#include <libpq-fe.h>

#include <array>

#include "history/stores.h"

namespace kelvaro::history::detail {

namespace {

// Any two Kelvaro stations creating the table at once take turns on this key.
constexpr const char* kSchemaLockKey = "7731553301";
// libpq applies this to each host it tries, so a URI naming several hosts can wait longer in
// total.
constexpr const char* kConnectTimeoutSeconds = "10";

// Clears the PGresult on every return path. A null result, which libpq gives when out of memory,
// is covered: PQclear ignores it and its status reads as a fatal error, so Ok() is false.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* Get() const { return result_; }
    bool Ok() const {
        const ExecStatusType status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

private:
    PGresult* result_;
};

// libpq's messages end in a newline and may span lines: "ERROR: a\nDETAIL: b\n" becomes "ERROR: a
// DETAIL: b".
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Owns the connection and finishes it on destruction. Prepare has to succeed before Append or
// List, since it creates the table they use. A PGconn handles one command at a time, so two
// threads must not share a store without locking.
class PostgresStore final : public Store {
public:
    PostgresStore(PGconn* connection, std::string shown) : connection_(connection), shown_(std::move(shown)) {}
    ~PostgresStore() override { PQfinish(connection_); }

    bool Append(const RunRecord& record, std::string& error) override {
        if (const std::string problem = CheckRecord(record); !problem.empty()) {
            error = shown_ + ": " + problem;
            return false;
        }
        // A named local, because `values` points into it until PQexecParams returns.
        const std::string steps = JoinSteps(record.FailedSteps);
        const std::array<const char*, 6> values = {record.Serial.c_str(), record.Started.c_str(),
                                                   record.Ended.c_str(),  record.Result.c_str(),
                                                   steps.c_str(),         record.Report.c_str()};
        // One statement is one transaction: a row is stored whole or not at all.
        Result insert(PQexecParams(connection_,
                                   "INSERT INTO kelvaro_runs (serial, started, ended, result, failed_steps, report) "
                                   "VALUES ($1, $2, $3, $4, $5, $6)",
                                   6, nullptr, values.data(), nullptr, nullptr, 0));
        if (!insert.Ok()) {
            error = Describe();
            return false;
        }
        return true;
    }

    // Rows are cleared first and filled only after the query succeeded, so a failure leaves them
    // empty.
    bool List(const Query& query, std::vector<RunRecord>& rows, std::string& error) override {
        rows.clear();
        if (query.Since) {
            if (const std::string problem = CheckSince(*query.Since); !problem.empty()) {
                error = problem;
                return false;
            }
        }
        // WHERE TRUE lets each optional condition start with AND, whichever of them are present.
        std::string sql = "SELECT serial, started, ended, result, failed_steps, report FROM kelvaro_runs WHERE TRUE";
        std::vector<std::string> parameters;
        if (query.Serial) {
            parameters.push_back(*query.Serial);
            // The number is the parameter's place after the push: with both filters the serial is
            // $1 and the start time $2; with the start time alone, that one is $1.
            sql += " AND serial = $" + std::to_string(parameters.size());
        }
        if (query.Since) {
            parameters.push_back(SinceBound(*query.Since));
            // Byte order, as the station's file compares: ISO 8601 texts sort as times there.
            sql += " AND started COLLATE \"C\" >= $" + std::to_string(parameters.size());
        }
        if (query.FailedOnly) sql += " AND result <> 'pass'";
        sql += " ORDER BY started COLLATE \"C\", id";
        // Pointers are collected only once `parameters` is complete, as a further push_back could
        // move the strings and leave them dangling.
        std::vector<const char*> values;
        for (const std::string& p : parameters) values.push_back(p.c_str());
        Result select(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0));
        if (!select.Ok()) {
            error = Describe();
            return false;
        }
        const int count = PQntuples(select.Get());
        rows.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Copies the text, because the pointer PQgetvalue returns dies with `select`. The
            // indexes follow the column order of the SELECT list.
            auto field = [&](int k) { return std::string(PQgetvalue(select.Get(), i, k)); };
            rows.push_back({field(0), field(1), field(2), field(3), SplitSteps(field(4)), field(5)});
        }
        return true;
    }

    // Runs the whole setup as one transaction. The lock comes right after BEGIN because IF NOT
    // EXISTS alone can still fail when two sessions create the same table at once; COMMIT or
    // ROLLBACK releases it, and the station that waited then finds the table there.
    bool Prepare(std::string& error) {
        const std::array<const char*, 1> key = {kSchemaLockKey};
        const char* steps[] = {
            "BEGIN",
            nullptr,  // the advisory lock, with its parameter
            "CREATE TABLE IF NOT EXISTS kelvaro_runs (id BIGSERIAL PRIMARY KEY, serial TEXT NOT NULL, "
            "started TEXT NOT NULL, ended TEXT NOT NULL, result TEXT NOT NULL, failed_steps TEXT NOT NULL, "
            "report TEXT NOT NULL)",
            "CREATE INDEX IF NOT EXISTS kelvaro_runs_serial ON kelvaro_runs (serial, started)",
            "CREATE INDEX IF NOT EXISTS kelvaro_runs_started ON kelvaro_runs (started COLLATE \"C\")",
            "COMMIT",
        };
        for (const char* sql : steps) {
            // The null entry stands for the lock, the one step with a parameter; the key travels
            // as text, hence the cast to bigint.
            Result result(sql ? PQexec(connection_, sql)
                              : PQexecParams(connection_, "SELECT pg_advisory_xact_lock($1::bigint)", 1, nullptr,
                                             key.data(), nullptr, nullptr, 0));
            if (!result.Ok()) {
                // Read before the ROLLBACK, since the next command replaces the connection's error
                // message.
                error = Describe();
                Result rollback(PQexec(connection_, "ROLLBACK"));
                return false;
            }
        }
        return true;
    }

private:
    std::string Describe() const { return shown_ + ": " + OneLine(PQerrorMessage(connection_)); }

    PGconn* connection_;
    std::string shown_;
};

}  // namespace

std::unique_ptr<Store> OpenPostgres(const std::string& uri, std::string& error) {
    // Kelvaro's own time-out and name come after the URI, so they hold whatever it says.
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {uri.c_str(), kConnectTimeoutSeconds, "kelvaro", nullptr};
    // The final 1 makes libpq expand the dbname value as a connection string, which is how a whole
    // URI can be passed there.
    PGconn* connection = PQconnectdbParams(keys, values, 1);
    // Error texts carry this form instead of the raw URI, which can contain a password.
    const std::string shown = ShownLocation(uri);
    // Null means libpq could not allocate the object. A failed connection is still an object that
    // holds the message and has to be finished, so the text is copied before PQfinish, which
    // accepts null too.
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        error = shown + ": " + (connection ? OneLine(PQerrorMessage(connection)) : "out of memory");
        PQfinish(connection);
        return nullptr;
    }
    // The server's notices ("already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    // From here the store owns the connection: if Prepare fails, its destructor closes it, and a
    // PQfinish here would free it twice.
    auto store = std::make_unique<PostgresStore>(connection, shown);
    if (!store->Prepare(error)) return nullptr;
    return store;
}

}  // namespace kelvaro::history::detail
