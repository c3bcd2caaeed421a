#pragma once
// The record `run` leaves per pack: a JSON report (the run's whole document)
// and a JUnit XML report of the same run for the line's CI or MES tools, both
// written atomically into the report folder under the pack's serial.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace kelvaro::cli {

inline constexpr size_t kMaxSerialLength = 64;

// Empty: the serial can name a report; otherwise why not (it must stay inside the report folder).
std::string SerialProblem(const std::string& serial);

// Empty: a report can be written into `folder`; otherwise why not. Leaves nothing behind.
std::string ReportFolderProblem(const std::string& folder);

// "FOLDER/SERIAL-20261218T223841.829Z", without the extension.
std::string ReportStem(const std::string& folder, const std::string& serial,
                       std::chrono::system_clock::time_point when);

// The run as a JUnit testsuite: each step a testcase, a failed or interrupted step a <failure>, a skipped one
// <skipped/>.
std::string JUnitXml(const nlohmann::ordered_json& run);

// The CRC-32 (IEEE) of a file's bytes as 8 upper-case hex digits; empty when it cannot be read.
std::string FileCrc32(const std::string& path);

// Writes STEM.json and STEM.xml, each atomically; empty: both written, otherwise what failed.
std::string WriteReports(const std::string& stem, const nlohmann::ordered_json& run);

}  // namespace kelvaro::cli
