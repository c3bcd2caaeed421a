#pragma once
// Where a readings log goes: a file (or standard output) written with one
// system call per row, so a row is out of the process as soon as it is taken.
#include <memory>
#include <string>
#include <string_view>

#include "recording/csv_format.h"

namespace kelvaro::recording {

inline constexpr const char* kFileRemovedText = "the file or its folder was removed";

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
};
ExistingLog InspectLog(const std::string& path, const Columns& columns);

// Opens `path` for a log. "-" is standard output (Write only; nothing is cut
// back or synced there). Null and `error` set when it cannot be opened.
std::unique_ptr<LogOutput> OpenLogFile(const std::string& path, OpenMode mode, std::string& error);

// The process is not killed for a file that outgrows its size limit: the write
// fails with EFBIG and recording stops with a message instead.
void IgnoreFileSizeSignal();

}  // namespace kelvaro::recording
