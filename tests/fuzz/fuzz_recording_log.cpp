// An arbitrary file as an existing readings log: the header check, then an
// append of a header-shaped row. Whatever the file held, the check answers,
// and an append that succeeds leaves the file ending in the row.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "recording/csv_format.h"
#include "recording/log_output.h"

namespace {

std::string TempPath() {
    static const std::string path = [] {
        char name[] = "/tmp/kelvaro-fuzz-log-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvaro::recording;
    const std::string path = TempPath();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
        if (fd < 0) std::abort();
        if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
        ::close(fd);
    }
    Columns columns;
    columns.TwoChip = size > 0 && (data[0] & 1);
    columns.Messages = size > 0 && (data[0] & 2);
    for (std::size_t p = 0; p < columns.Cells[0].size(); ++p) columns.Cells[0][p] = size > p && (data[p] & 4);
    const ExistingLog existing = InspectLog(path, columns);
    if (!existing.Exists) std::abort();
    // A file whose first line is this header is where such a log is appended.
    std::string error;
    std::unique_ptr<LogOutput> log = OpenLogFile(path, OpenMode::Append, error);
    if (!log) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::string row = HeaderRow(columns);
    if (!log->Write(row, error)) return 0;
    log.reset();
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() < row.size() || text.compare(text.size() - row.size(), row.size(), row) != 0) std::abort();
    return 0;
}
