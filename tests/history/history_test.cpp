#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "history/station_history.h"
#include "tests/history/scratch_postgres.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::history {
namespace {

using testing::FileSizeLimit;
using testing::ScratchPostgres;
using testing::TempDir;

RunRecord Record(const std::string& serial, const std::string& started, const std::string& result,
                 std::vector<std::string> failed = {}) {
    return {serial, started, started, result, std::move(failed), "reports/" + serial + ".json"};
}

std::vector<std::string> Serials(const std::vector<RunRecord>& rows) {
    std::vector<std::string> serials;
    for (const RunRecord& r : rows) serials.push_back(r.Serial);
    return serials;
}

// The same store behaviour from a station's file and from a line's server.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    // One server for the suite, started by its first PostgreSQL case only.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // A fresh, empty history of the parameter's kind.
    std::string Location() {
        if (GetParam() == "sqlite") return (dir_ / "history.sqlite").string();
        static int count = 0;
        return server_->NewDatabase("history" + std::to_string(++count));
    }
    void SetUp() override {
        if (GetParam() != "postgresql") return;
        if (!server_) {
            server_ = new ScratchPostgres;
            serverProblem_ = server_->Start();
        }
        if (!serverProblem_.empty()) GTEST_SKIP() << "No PostgreSQL server for this test: " << serverProblem_;
    }

    TempDir dir_{"kelvaro-history"};
    static ScratchPostgres* server_;
    static std::string serverProblem_;
};
ScratchPostgres* StoreTest::server_ = nullptr;
std::string StoreTest::serverProblem_;

TEST_P(StoreTest, AppendsAndListsBySerialTimeAndResult) {
    const std::string location = Location();
    ASSERT_FALSE(location.empty());
    std::string error;
    {
        std::unique_ptr<Store> store = OpenStore(location, error);
        ASSERT_TRUE(store) << error;
        // Out of time order on purpose: lists come oldest first whatever the order of appending.
        ASSERT_TRUE(store->Append(Record("P-0002", "2026-12-02T08:00:00Z", "fail", {"check", "verify"}), error))
            << error;
        ASSERT_TRUE(store->Append(Record("P-0001", "2026-11-30T23:59:59Z", "pass"), error)) << error;
        ASSERT_TRUE(store->Append(Record("P-0002", "2026-12-03T08:00:00Z", "pass"), error)) << error;
        ASSERT_TRUE(store->Append(Record("P-0003", "2026-12-01T00:00:00Z", "interrupted", {"calibrate"}), error))
            << error;
    }
    // What one opening wrote, the next reads.
    std::unique_ptr<Store> store = OpenStore(location, error);
    ASSERT_TRUE(store) << error;
    struct Case {
        const char* name;
        Query query;
        std::vector<std::string> serials;
    };
    const Case cases[] = {
        {.name = "all", .query = {}, .serials = {"P-0001", "P-0003", "P-0002", "P-0002"}},
        {.name = "serial", .query = {.Serial = "P-0002"}, .serials = {"P-0002", "P-0002"}},
        {.name = "unknown serial", .query = {.Serial = "P-9999"}, .serials = {}},
        {.name = "since a date", .query = {.Since = "2026-12-01"}, .serials = {"P-0003", "P-0002", "P-0002"}},
        {.name = "since a time", .query = {.Since = "2026-12-02T08:00:00Z"}, .serials = {"P-0002", "P-0002"}},
        {.name = "failed", .query = {.FailedOnly = true}, .serials = {"P-0003", "P-0002"}},
        {.name = "all three",
         .query = {.Serial = "P-0002", .Since = "2026-12-02", .FailedOnly = true},
         .serials = {"P-0002"}},
    };
    for (const Case& c : cases) {
        std::vector<RunRecord> rows;
        ASSERT_TRUE(store->List(c.query, rows, error)) << c.name << ": " << error;
        EXPECT_EQ(Serials(rows), c.serials) << c.name;
    }
    std::vector<RunRecord> rows;
    ASSERT_TRUE(store->List({.Serial = "P-0002", .FailedOnly = true}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], Record("P-0002", "2026-12-02T08:00:00Z", "fail", {"check", "verify"}));
}

TEST_P(StoreTest, RefusesABadRecordAndKeepsNothingOfIt) {
    const std::string location = Location();
    ASSERT_FALSE(location.empty());
    std::string error;
    std::unique_ptr<Store> store = OpenStore(location, error);
    ASSERT_TRUE(store) << error;
    const RunRecord bad[] = {
        Record("", "2026-12-02T08:00:00Z", "pass"),
        Record("P-1\nP-2", "2026-12-02T08:00:00Z", "pass"),
        Record("P-1", "yesterday", "pass"),
        Record("P-1", "2026-12-02T08:00:00Z", "ok"),
        Record("P-1", "2026-12-02T08:00:00Z", "fail", {"check\nverify"}),
    };
    for (const RunRecord& record : bad) {
        error.clear();
        EXPECT_FALSE(store->Append(record, error)) << record.Serial;
        EXPECT_FALSE(error.empty());
    }
    std::vector<RunRecord> rows;
    EXPECT_FALSE(store->List({.Since = "2026-13-01"}, rows, error));
    EXPECT_NE(error.find("is not a date"), std::string::npos) << error;
    ASSERT_TRUE(store->List({}, rows, error)) << error;
    EXPECT_TRUE(rows.empty());
}

// Two fixtures on one station append at once: every row arrives.
TEST_P(StoreTest, TwoProcessesAppendingAtOnceLoseNothing) {
    const std::string location = Location();
    ASSERT_FALSE(location.empty());
    std::string error;
    ASSERT_TRUE(OpenStore(location, error)) << error;  // made once, before the race
    constexpr int kRows = 1000;
    pid_t children[2] = {};
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            std::string childError;
            std::unique_ptr<Store> store = OpenStore(location, childError);
            int stored = 0;
            for (int i = 0; store && i < kRows; ++i) {
                const std::string serial = "F" + std::to_string(child) + "-" + std::to_string(i);
                if (store->Append(Record(serial, "2026-12-18T10:00:00Z", "pass"), childError)) ++stored;
            }
            store.reset();
            ::_exit(stored == kRows ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer could not append all its rows";
    }
    std::unique_ptr<Store> store = OpenStore(location, error);
    ASSERT_TRUE(store) << error;
    std::vector<RunRecord> rows;
    ASSERT_TRUE(store->List({}, rows, error)) << error;
    EXPECT_EQ(rows.size(), 2u * kRows);
    ASSERT_TRUE(store->List({.Serial = "F1-999"}, rows, error)) << error;
    EXPECT_EQ(rows.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(SqliteHistory, ACorruptFileIsNamedAndLeftAsItWas) {
    TempDir dir("kelvaro-history");
    const std::string path = (dir / "history.sqlite").string();
    std::string error;
    {
        std::unique_ptr<Store> store = OpenStore(path, error);
        ASSERT_TRUE(store) << error;
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(store->Append(Record("P-" + std::to_string(i), "2026-12-18T10:00:00Z", "pass"), error))
                << error;
    }
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 4096u);

    struct Case {
        const char* name;
        std::uintmax_t keep;  // bytes of the real file kept
    };
    for (const Case c : {Case{"header only", 50}, Case{"half", size / 2}}) {
        const std::string broken = (dir / (std::string(c.name) + ".sqlite")).string();
        std::filesystem::copy_file(path, broken);
        std::filesystem::resize_file(broken, c.keep);
        std::ifstream before(broken, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(before)), {});

        error.clear();
        std::unique_ptr<Store> store = OpenStore(broken, error);
        bool appended = false;
        if (store) appended = store->Append(Record("P-new", "2026-12-18T11:00:00Z", "pass"), error);
        EXPECT_FALSE(appended) << c.name;
        EXPECT_NE(error.find(broken), std::string::npos) << c.name << ": " << error;
        store.reset();
        std::ifstream after(broken, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes) << c.name << ": file changed";
    }
}

TEST(SqliteHistory, AFullDiskFailsTheAppendAndKeepsEveryEarlierRow) {
    TempDir dir("kelvaro-history");
    const std::string path = (dir / "history.sqlite").string();
    std::string error;
    int stored = 0;
    bool failed = false;
    {
        std::unique_ptr<Store> store = OpenStore(path, error);
        ASSERT_TRUE(store) << error;
        const std::string longReport(2000, 'r');
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Active());
        for (int i = 0; i < 1000 && !failed; ++i) {
            RunRecord record = Record("P-" + std::to_string(i), "2026-12-18T10:00:00Z", "pass");
            record.Report = longReport;
            if (store->Append(record, error))
                ++stored;
            else
                failed = true;
        }
    }
    ASSERT_TRUE(failed) << "the size limit never stopped an append";
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_GT(stored, 0);
    std::unique_ptr<Store> store = OpenStore(path, error);
    ASSERT_TRUE(store) << error;
    std::vector<RunRecord> rows;
    ASSERT_TRUE(store->List({}, rows, error)) << error;
    EXPECT_EQ(rows.size(), static_cast<size_t>(stored));
}

TEST(SqliteHistory, ANewFileGoesIntoAFolderMadeForIt) {
    TempDir dir("kelvaro-history");
    const std::string path = (dir / "data" / "kelvaro" / "history.sqlite").string();
    std::string error;
    std::unique_ptr<Store> store = OpenStore(path, error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::status(dir / "data" / "kelvaro").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_FALSE(OpenStore(dir.Path().string(), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(HistoryLocation, APasswordNeverShows) {
    struct Case {
        const char* location;
        const char* shown;
    };
    const Case cases[] = {
        {"/var/lib/station/history.sqlite", "/var/lib/station/history.sqlite"},
        {"postgresql://line:s3cret@db.plant/history", "postgresql://line:***@db.plant/history"},
        {"postgres://line@db.plant/history", "postgres://line@db.plant/history"},
        {"postgresql:///history?host=/run/pg&password=s3cret&user=line",
         "postgresql:///history?host=/run/pg&password=***&user=line"},
        // Both forms at once, a parameter given twice, and a password holding '/' and '@'.
        {"postgresql://u:p1@h/db?password=p2&sslmode=require&password=p3",
         "postgresql://u:***@h/db?password=***&sslmode=require&password=***"},
        {"postgresql://line:a/b@c@db.plant/history", "postgresql://line:***@db.plant/history"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownLocation(c.location), c.shown) << c.location;
    std::string error;
    EXPECT_FALSE(OpenStore("postgresql://line:s3cret@/nowhere?host=/nonexistent&connect_timeout=1", error));
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_NE(error.find("postgresql://line:***@"), std::string::npos) << error;
}

TEST(HistoryText, TableAndCsv) {
    const std::vector<RunRecord> rows = {Record("P-1", "2026-12-18T10:00:00Z", "pass"),
                                         Record("P-22", "2026-12-18T10:05:00Z", "fail", {"check", "params, set"})};
    EXPECT_EQ(FormatTable(rows),
              "Serial  Started               Result  Failed steps        Report\n"
              "P-1     2026-12-18T10:00:00Z  pass                        reports/P-1.json\n"
              "P-22    2026-12-18T10:05:00Z  fail    check; params, set  reports/P-22.json\n");
    EXPECT_EQ(FormatCsv(rows),
              "serial,started,ended,result,failed steps,report\r\n"
              "P-1,2026-12-18T10:00:00Z,2026-12-18T10:00:00Z,pass,,reports/P-1.json\r\n"
              "P-22,2026-12-18T10:05:00Z,2026-12-18T10:05:00Z,fail,\"check; params, set\",reports/P-22.json\r\n");
}

}  // namespace
}  // namespace kelvaro::history
