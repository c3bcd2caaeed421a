#pragma once
// The two kinds of store behind OpenStore.
#include <memory>
#include <string>

#include "history/station_history.h"

namespace kelvaro::history::detail {

std::unique_ptr<Store> OpenSqlite(const std::string& path, std::string& error, Access access);
std::unique_ptr<Store> OpenPostgres(const std::string& uri, std::string& error);

// Failed steps in one text column: one name per line (names never hold a line break).
std::string JoinSteps(const std::vector<std::string>& steps);
std::vector<std::string> SplitSteps(const std::string& text);

// The lower bound a Since gives, comparable as text with Started ("2026-12-01" becomes "2026-12-01T00:00:00").
std::string SinceBound(const std::string& since);

inline constexpr const char* kTable = "kelvaro_runs";
inline constexpr int kSchemaVersion = 1;

}  // namespace kelvaro::history::detail
