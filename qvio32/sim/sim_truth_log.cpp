/*
 * Writes a CSV of the simulated pack's true values, with periodic samples and event rows both
 * going through Row. Open creates the file and its header, and the caller then feeds states in and
 * ends with Finish. The first write error is remembered in writeErrno_, silences later rows and
 * comes out only in Finish, so a full disk does not interrupt the simulation.
 */
#include "qvio32/sim/sim_truth_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvio32::sim {

namespace {

constexpr const char* kChipNames[2] = {"QV7731", "QV5533"};
constexpr int kCellsPerChip = 7;

// Puts the comma before the value, so it suits any field but the first of a row.
void Number(std::string& out, const char* format, double value) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, format, value);
    out += ',';
    if (n > 0) out.append(text, static_cast<size_t>(n));
}

}  // namespace

std::unique_ptr<TruthLog> TruthLog::Open(const std::string& path, int chips, std::string& error) {
    // Without waiting: a FIFO nobody reads is refused at once rather than hanging the board.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "truth file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // A FIFO that has a reader does open, so the type still has to be checked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "truth file " + path + ": not a regular file";
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        // The message is built before close, which could change errno. Until fdopen succeeds the
        // descriptor must be closed by hand.
        error = "truth file " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TruthLog> log(new TruthLog(file, path, chips));
    std::string header = "Board Time (s),Event,Cause,Current (A),DFET,CFET,Damaged,Pack Temp (degC),Die Temp (degC)";
    // Nine fixed columns and 14 for each chip: 23 for one chip, 37 for two. Row must keep the same
    // order.
    for (int chip = 0; chip < chips; ++chip)
        for (int cell = 1; cell <= kCellsPerChip; ++cell) {
            const std::string name = std::string(kChipNames[chip]) + " CELL" + std::to_string(cell);
            header += "," + name + " SoC (%)," + name + " (V)";
        }
    header += "\r\n";
    if (std::fputs(header.c_str(), file) < 0) log->writeErrno_ = errno ? errno : EIO;
    return log;
}

TruthLog::~TruthLog() {
    if (file_) std::fclose(file_);
}

// The tolerance lets a time summed from small steps, such as 9.9999999999, count as 10. After a
// long jump one row is written and the grid is kept: with 10 due and 25 reached, the next is due
// at 30.
void TruthLog::MaybeSample(const TruthState& state, const VirtualPack& cells) {
    if (state.Seconds + 1e-9 < nextSample_) return;
    Row(state, cells, "", "");
    while (nextSample_ <= state.Seconds + 1e-9) nextSample_ += kTruthSampleSeconds;
}

void TruthLog::Event(const TruthState& state, const VirtualPack& cells, const char* event, const char* cause) {
    Row(state, cells, event, cause);
}

void TruthLog::Row(const TruthState& state, const VirtualPack& cells, const char* event, const char* cause) {
    if (!file_ || writeErrno_) return;
    line_.clear();
    char time[40];
    const int n = std::snprintf(time, sizeof time, "%.3f", state.Seconds);
    line_.append(time, static_cast<size_t>(std::max(n, 0)));
    line_ += ',';
    // Event and cause go in unquoted, so they must hold no comma or line break.
    line_ += event;
    line_ += ',';
    line_ += cause;
    Number(line_, "%.4f", state.Amps);
    line_ += state.Dfet ? ",1" : ",0";
    line_ += state.Cfet ? ",1" : ",0";
    line_ += state.Damaged ? ",1" : ",0";
    Number(line_, "%.3f", cells.PackC());
    Number(line_, "%.3f", cells.DieC());
    // Never more cells than the header has columns for. If `Volts` is set, it must hold at least
    // this many entries.
    const size_t count = std::min(cells.Cells(), static_cast<size_t>(chips_ * kCellsPerChip));
    for (size_t i = 0; i < count; ++i) {
        Number(line_, "%.3f", cells.Soc(i) * 100.0);
        Number(line_, "%.4f", state.Volts ? state.Volts[i] : cells.OpenVolts(i));
    }
    line_ += "\r\n";
    if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) writeErrno_ = errno ? errno : EIO;
}

// A second call returns true, so a failure is reported once. The file is closed even when the
// flush failed, and the earliest error is kept.
bool TruthLog::Finish(std::string& error) {
    if (!file_) return true;
    if (std::fflush(file_) != 0 && !writeErrno_) writeErrno_ = errno ? errno : EIO;
    if (std::fclose(file_) != 0 && !writeErrno_) writeErrno_ = errno ? errno : EIO;
    file_ = nullptr;
    if (!writeErrno_) return true;
    error = "truth file " + path_ + ": cannot be written: " + std::strerror(writeErrno_);
    return false;
}

}  // namespace qvio32::sim
