#pragma once
// Where a readings log goes: a file (or standard output) written with one
// system call per row, so a row is out of the process as soon as it is taken.
#include <memory>
#include <string>
#include <string_view>

#include "recording/csv_format.h"

namespace kelvaro::recording {

inline constexpr const char* kFileRemovedText = "the file or its folder was removed";
inline constexpr const char* kNotRegularText = "not a regular file (a log is written to a file or to standard output)";

class LogOutput {
public:
    virtual ~LogOutput() = default;
    // Writes all of `text`. On failure nothing of it remains (the output is
    // cut back to the end of the last complete write) and `error` says why.
    virtual bool Write(std::string_view text, std::string& error) = 0;
    // Moves what was written to the disk; fails too when the file was removed.
    virtual bool Sync(std::string& error) = 0;
};

enum class OpenMode {
    Create,     // the file must not exist
    Overwrite,  // replace whatever is there
    Append,     // keep the rows there (a partial last line is cut off)
};

// A file that exists already, as seen before recording into it.
struct ExistingLog {
    bool Exists = false;
    bool HeaderMatches = false;  // its first line is the header of these columns
    bool Empty = false;          // a regular file with nothing in it
    std::string Problem;         // why it cannot be read ("is not a regular file"); empty when it can
};
ExistingLog InspectLog(const std::string& path, const Columns& columns);

// Why an existing `path` cannot take a log (a directory, a FIFO, a device, a
// symbolic link that leads nowhere but round); empty for a regular file, a new
// name or "-". Checked before a board is touched.
std::string LogTargetProblem(const std::string& path);

// Why an existing `path` cannot be a readings log to append to, whatever the
// columns: empty for a new name, an empty file or one that starts as a log's
// header does; otherwise "is not a readings log ...". A start that would only
// append can refuse a stranger's file before the board is touched.
std::string AppendTargetProblem(const std::string& path);

// Opens `path` for a log. "-" is standard output (Write only; nothing is cut
// back or synced there). Null and `error` set when it cannot be opened.
std::unique_ptr<LogOutput> OpenLogFile(const std::string& path, OpenMode mode, std::string& error);

// The process is not killed for a file that outgrows its size limit: the write
// fails with EFBIG and recording stops with a message instead.
void IgnoreFileSizeSignal();

}  // namespace kelvaro::recording
