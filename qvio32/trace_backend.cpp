/*
 * Passes adapter operations to the wrapped back end first, then writes one line with the
 * arguments, bytes and result, and hands that result back unchanged. The lines are put together by
 * TransferFields and Tail and go out through Line, which stamps the time and flushes. The first
 * write that fails leads to Stop, which clears out_, so Line then returns at once while operations
 * still reach the inner back end. Finish can turn a stopped trace into a failed run.
 */
#include "qvio32/trace_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qvio32 {

namespace {

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

// A failed read leaves the destination undefined, so its bytes are not shown.
std::string Tail(const unsigned char* data, unsigned count, int result, bool showData) {
    return " data=[" + (showData ? HexBytes(data, count) : "") + "] -> " + std::to_string(result);
}

int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::FILE* OpenTraceFile(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO instead of blocking;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // The flag is needed for the open alone. Left on, a slow reader could make a write fail with
    // EAGAIN, and one failed write ends the trace.
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "w") : nullptr;
    // Until fdopen succeeds the descriptor is still held here; afterwards the stream owns it and
    // closes it.
    if (!file) ::close(fd);
    return file;
}

std::string TraceFileProblem(int error) {
    return error == ENXIO ? "a FIFO that nobody reads" : std::strerror(error);
}

std::string HexBytes(const unsigned char* data, unsigned count) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) {
        if (i) s += ' ';
        s += Hex2(data[i]);
    }
    return s;
}

std::string TransferFields(const char* operation, uint8_t address, int reg, unsigned count) {
    std::string s = operation;
    // "IOWrite_Noaddr" has 14 characters, so shorter names are padded to line up with it; the max
    // keeps resize from cutting a longer name.
    s.resize(std::max<size_t>(s.size(), 14), ' ');
    return s + " addr=" + Hex2(address) + " reg=" + (reg < 0 ? std::string("----") : Hex4(static_cast<unsigned>(reg))) +
           " count=" + std::to_string(count);
}

TraceBackend::TraceBackend(Backend& inner, std::FILE* out, std::FILE* errors, Clock clock)
    : inner_(inner), out_(out), errors_(errors), clock_(clock ? std::move(clock) : Clock(SteadyMicroseconds)) {
    startUs_ = clock_();
    if (!out_) return;
    errno = 0;
    if (std::fprintf(out_, "%s\n", kTraceHeader) < 0 || std::fflush(out_) != 0) Stop();
}

void TraceBackend::Stop() {
    // Callers zero errno before writing, so a zero here means that the failure set no reason, and
    // EIO stands in for it.
    stopped_ = std::string("trace stopped: ") + std::strerror(errno ? errno : EIO);
    if (errors_) std::fprintf(errors_, "%s\n", stopped_.c_str());
    out_ = nullptr;
}

bool TraceBackend::Finish(std::string& error) {
    if (!inner_.Finish(error)) return false;
    // With errors_ set, Stop has already reported the failure, so the run still counts as good.
    if (errors_ || stopped_.empty()) return true;
    error = stopped_;
    return false;
}

void TraceBackend::Line(const std::string& text) {
    if (!out_) return;
    // The clock is read after the operation returned, so a stamp marks its end: 12345 microseconds
    // become 12.345, printed as 0000012.345.
    const double ms = static_cast<double>(clock_() - startUs_) / 1000.0;
    errno = 0;
    // A full disk shows at the flush: report it once, then stop tracing.
    if (std::fprintf(out_, "%011.3f %s\n", ms, text.c_str()) < 0 || std::fflush(out_) != 0) Stop();
}

int TraceBackend::OpenIODriver() {
    int r = inner_.OpenIODriver();
    Line("OpenIODriver -> " + std::to_string(r));
    return r;
}

int TraceBackend::FetchDeviceID(int index, unsigned char* id16) {
    int r = inner_.FetchDeviceID(index, id16);
    Line("FetchDeviceID index=" + std::to_string(index) + " id=[" + HexBytes(id16, 16) + "] -> " + std::to_string(r));
    return r;
}

int TraceBackend::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    int r = inner_.IOWrite(address, reg, count, data);
    Line(TransferFields("IOWrite", address, reg, count) + Tail(data, count, r, true));
    return r;
}

int TraceBackend::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    int r = inner_.IORead(address, reg, count, dest);
    // A result of 0 counts as a failed read and is logged with empty brackets.
    Line(TransferFields("IORead", address, reg, count) + Tail(dest, count, r, r != 0));
    return r;
}

int TraceBackend::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    int r = inner_.IOWrite_Noaddr(address, count, data);
    Line(TransferFields("IOWrite_Noaddr", address, -1, count) + Tail(data, count, r, true));
    return r;
}

int TraceBackend::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    int r = inner_.IORead_Noaddr(address, count, dest);
    Line(TransferFields("IORead_Noaddr", address, -1, count) + Tail(dest, count, r, r != 0));
    return r;
}

}  // namespace qvio32
