// The station's own history: one SQLite file. WAL lets two fixtures on one
// station append at once (writers take turns, readers never wait), and the
// busy timeout makes a writer wait its turn instead of failing.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "history/stores.h"

namespace kelvaro::history::detail {

namespace {

constexpr int kBusyTimeoutMs = 10000;

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { result_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return result_ == SQLITE_OK; }
    sqlite3_stmt* Get() const { return statement_; }
    void Bind(int index, int value) {
        if (result_ == SQLITE_OK) result_ = sqlite3_bind_int(statement_, index, value);
    }
    void Bind(int index, const std::string& text) {
        if (result_ == SQLITE_OK)
            result_ =
                sqlite3_bind_text(statement_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
    int result_ = SQLITE_OK;
};

std::string Column(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? reinterpret_cast<const char*>(text) : "";
}

class SqliteStore final : public Store {
public:
    SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    bool Append(const RunRecord& record, std::string& error) override {
        if (const std::string problem = CheckRecord(record); !problem.empty()) {
            error = path_ + ": " + problem;
            return false;
        }
        // IMMEDIATE takes the write lock up front: a busy database waits here, in
        // the timeout, rather than failing half-way through.
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        Statement insert(db_,
                         "INSERT INTO kelvaro_runs (serial, started, ended, result, failed_steps, report) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        insert.Bind(1, record.Serial);
        insert.Bind(2, record.Started);
        insert.Bind(3, record.Ended);
        insert.Bind(4, record.Result);
        insert.Bind(5, JoinSteps(record.FailedSteps));
        insert.Bind(6, record.Report);
        if (!insert.Ok() || sqlite3_step(insert.Get()) != SQLITE_DONE) {
            error = Describe();
            Exec("ROLLBACK", error, false);
            return false;
        }
        if (!Exec("COMMIT", error)) {
            Exec("ROLLBACK", error, false);
            return false;
        }
        return true;
    }

    bool List(const Query& query, std::vector<RunRecord>& rows, std::string& error) override {
        rows.clear();
        if (query.Since) {
            if (const std::string problem = CheckSince(*query.Since); !problem.empty()) {
                error = problem;
                return false;
            }
        }
        if (empty_) return true;
        // Only the conditions asked for, so the serial's index answers a serial.
        std::string sql = "SELECT serial, started, ended, result, failed_steps, report FROM kelvaro_runs WHERE 1 = 1";
        if (query.Serial) sql += " AND serial = ?1";
        if (query.Since) sql += " AND started >= ?2";
        if (query.FailedOnly) sql += " AND result <> 'pass'";
        sql += " ORDER BY started, id";
        Statement select(db_, sql.c_str());
        if (query.Serial) select.Bind(1, *query.Serial);
        if (query.Since) select.Bind(2, SinceBound(*query.Since));
        if (!select.Ok()) {
            error = Describe();
            return false;
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(select.Get())) == SQLITE_ROW) {
            sqlite3_stmt* s = select.Get();
            rows.push_back(
                {Column(s, 0), Column(s, 1), Column(s, 2), Column(s, 3), SplitSteps(Column(s, 4)), Column(s, 5)});
        }
        if (step != SQLITE_DONE) {
            error = Describe();
            rows.clear();
            return false;
        }
        return true;
    }

    // Creates the table on first use; a file that is not this history is refused untouched.
    // Opened to list, nothing is created or changed: a file without the table lists no rows.
    bool Prepare(std::string& error, bool listOnly) {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        int version = 0;
        {
            Statement read(db_, "PRAGMA user_version");
            if (!read.Ok() || sqlite3_step(read.Get()) != SQLITE_ROW) {
                error = Describe();
                return false;
            }
            version = sqlite3_column_int(read.Get(), 0);
        }
        if (version > kSchemaVersion) {
            error = path_ + ": written by a newer Kelvaro (history version " + std::to_string(version) + ")";
            return false;
        }
        if (listOnly) {
            empty_ = version == 0;
            return true;
        }
        if (!Exec("PRAGMA journal_mode=WAL", error)) return false;
        if (version == kSchemaVersion) return true;
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        const bool made =
            Exec(
                "CREATE TABLE IF NOT EXISTS kelvaro_runs (id INTEGER PRIMARY KEY, serial TEXT NOT NULL, "
                "started TEXT NOT NULL, ended TEXT NOT NULL, result TEXT NOT NULL, "
                "failed_steps TEXT NOT NULL, report TEXT NOT NULL)",
                error) &&
            Exec("CREATE INDEX IF NOT EXISTS kelvaro_runs_serial ON kelvaro_runs (serial, started)", error) &&
            Exec("CREATE INDEX IF NOT EXISTS kelvaro_runs_started ON kelvaro_runs (started)", error) &&
            Exec("PRAGMA user_version = 1", error) && Exec("COMMIT", error);
        if (!made) Exec("ROLLBACK", error, false);
        return made;
    }

private:
    bool Exec(const char* sql, std::string& error, bool report = true) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        if (report) error = path_ + ": " + (message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return false;
    }
    std::string Describe() const { return path_ + ": " + sqlite3_errmsg(db_); }

    sqlite3* db_;
    std::string path_;
    bool empty_ = false;  // listed only, and no run was ever appended
};

// A history that is not there yet, listed: no rows.
class NoHistory final : public Store {
public:
    explicit NoHistory(std::string path) : path_(std::move(path)) {}
    bool Append(const RunRecord&, std::string& error) override {
        error = path_ + ": opened to list only";
        return false;
    }
    bool List(const Query& query, std::vector<RunRecord>& rows, std::string& error) override {
        rows.clear();
        if (query.Since) error = CheckSince(*query.Since);
        return error.empty();
    }

private:
    std::string path_;
};

// Opens `path` to list only. A WAL file whose -shm file is gone (the last
// writer closed it) cannot be opened read-only in a folder that cannot take a
// new -shm; with no writer there, nothing is in a WAL and the file alone holds
// every row, so it is read as it stands.
sqlite3* OpenToList(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened == SQLITE_OK) {
        Statement probe(db, "PRAGMA user_version");
        if (probe.Ok() && sqlite3_step(probe.Get()) == SQLITE_ROW) return db;
    }
    sqlite3_close_v2(db);
    db = nullptr;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const bool walLeft = std::filesystem::exists(path + "-wal", ec);
    if (!walLeft && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
        std::string uri = "file:";
        for (const char c : std::filesystem::absolute(path, ec).string()) {
            // The characters a URI path must not carry as they are.
            if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x21) {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                uri += escaped;
            } else {
                uri += c;
            }
        }
        uri += "?immutable=1";
        opened =
            sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened == SQLITE_OK) return db;
    } else {
        opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened == SQLITE_OK) return db;  // Prepare names what went wrong
    }
    error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(opened));
    sqlite3_close_v2(db);
    return nullptr;
}

}  // namespace

std::unique_ptr<Store> OpenSqlite(const std::string& path, std::string& error, Access access) {
    std::error_code ec;
    const std::filesystem::path file(path);
    if (std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec)) {
        error = path + ": not a regular file";
        return nullptr;
    }
    if (access == Access::List) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Only a history that is not there yet lists nothing; a link that loops is an error.
            if (errno == ENOENT) return std::make_unique<NoHistory>(path);
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        sqlite3* db = OpenToList(path, error);
        if (!db) return nullptr;
        auto store = std::make_unique<SqliteStore>(db, path);
        if (!store->Prepare(error, true)) return nullptr;
        return store;
    }
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec)) {
        // The default location's folder may not exist yet; the user's data is private.
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            error = path + ": cannot create its folder: " + ec.message();
            return nullptr;
        }
        ::chmod(file.parent_path().c_str(), 0700);
    }
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(opened));
        sqlite3_close_v2(db);
        return nullptr;
    }
    auto store = std::make_unique<SqliteStore>(db, path);
    if (!store->Prepare(error, false)) return nullptr;
    return store;
}

}  // namespace kelvaro::history::detail
