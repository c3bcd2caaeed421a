/*
 * Replays a recorded trace in place of a board. MakeReplayBackend opens the file, and Load parses
 * it once from start to end and then rewinds to the line after the header. The operations parse it
 * a second time, one record per call, through Next. Matching is textual: an operation builds the
 * text the trace would hold for it, and Next compares that with the record's Call. The first
 * mismatch fills divergence_, which also serves as the stop flag. Load must have succeeded before
 * the first operation, since until then there is no stream and total_ is 0.
 */
#include "qvio32/replay_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <streambuf>

#include "qvio32/trace_backend.h"

namespace qvio32 {

namespace {

// Splits "XX XX" into bytes; false on anything else.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    // Empty text is valid and gives no bytes, which is how a transfer of count 0 reads. Bytes are
    // appended, so the caller starts with an empty vector.
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
            !std::isxdigit(static_cast<unsigned char>(token[1])))
            return false;
        // stoul cannot throw here, since the token was just checked to be two hex digits.
        bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return true;
}

bool IsWrite(const std::string& operation) {
    return operation == "IOWrite" || operation == "IOWrite_Noaddr";
}

enum class LineRead { Line, End, TooLong, Failed };

// One line without its line end, at most kMaxTraceLineLength characters (and
// a CR before the LF); a longer one is not read beyond the bound.
LineRead ReadLine(std::istream& in, std::string& line) {
    // Holds the 4096 characters of the longest line, a CR and the NUL that getline puts at the
    // end.
    char buffer[kMaxTraceLineLength + 2];
    in.getline(buffer, sizeof buffer);
    if (in.bad()) return LineRead::Failed;
    // getline fails both when the buffer fills up before an LF and when nothing is left to read.
    // No characters taken together with eof marks the second case.
    if (in.fail()) {
        if (in.gcount() == 0 && in.eof()) return LineRead::End;
        return LineRead::TooLong;
    }
    // gcount counts the LF when one ended the line; a NUL inside stays in the line.
    const auto length = static_cast<size_t>(in.gcount()) - (in.eof() || in.gcount() == 0 ? 0 : 1);
    // At eof no LF was counted, so a last line "abc" has gcount 3 and length 3, while "abc" with
    // an LF has gcount 4 and also length 3.
    line.assign(buffer, length);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The buffer has one place more than the bound, for the CR. A line of 4097 characters without
    // a CR gets this far and is refused here.
    if (line.size() > kMaxTraceLineLength) return LineRead::TooLong;
    return LineRead::Line;
}

std::string TooLongText(int number) {
    return "trace line " + std::to_string(number) + " is longer than " + std::to_string(kMaxTraceLineLength) +
           " characters";
}

// One operation's line; false when it is none. `skip` for comments and blank lines.
bool ParseRecord(const std::string& line, int number, ReplayRecord& record, bool& skip, std::string& error) {
    skip = line.empty() || line[0] == '#';
    if (skip) return true;
    const auto bad = [&] {
        error = "trace line " + std::to_string(number) + " is not understood: " + line;
        return false;
    };
    // The time in front, when there is one, is not replayed.
    size_t start = 0;
    // When no space follows the time, find returns npos and adding 1 wraps to 0. A start of 0 on a
    // line that begins with a digit therefore means a time with nothing behind it, which is
    // refused below.
    if (std::isdigit(static_cast<unsigned char>(line[0]))) start = line.find(' ') + 1;
    const size_t arrow = line.rfind(" -> ");
    if (start == 0 && std::isdigit(static_cast<unsigned char>(line[0]))) return bad();
    if (arrow == std::string::npos || arrow < start) return bad();
    record = ReplayRecord{};
    record.Line = number;
    try {
        // stoi throws when no number follows the arrow or when it does not fit an int; both make
        // the line a bad one. Text after the number is ignored.
        record.Result = std::stoi(line.substr(arrow + 4));
    } catch (...) {
        return bad();
    }
    std::string body = line.substr(start, arrow - start);
    const std::string operation = body.substr(0, body.find(' '));
    const size_t open = body.find("=[");
    const size_t close = body.rfind(']');
    if (operation != "OpenIODriver") {
        if (open == std::string::npos || close == std::string::npos || close < open) return bad();
        if (!ParseHexBytes(body.substr(open + 2, close - open - 2), record.Data)) return bad();
    }
    if (operation == "OpenIODriver") {
        record.Call = operation;
    } else if (operation == "FetchDeviceID") {
        // Takes off the three characters in front of "=[" too, so that what remains can equal the
        // text FetchDeviceID passes to Next.
        record.Call = body.substr(0, open - 3);  // "FetchDeviceID index=N"
    } else if (operation == "IOWrite" || operation == "IORead" || operation == "IOWrite_Noaddr" ||
               operation == "IORead_Noaddr") {
        const size_t data = body.find(" data=[");
        if (data == std::string::npos) return bad();
        record.Call = body.substr(0, data);
        // A write must match its bytes too; a read hands its bytes back.
        if (IsWrite(operation)) {
            // The bytes are compared as text, so their letter case and spacing must be those
            // HexBytes produces.
            record.Call += " data=[" + body.substr(open + 2, close - open - 2) + "]";
            record.Data.clear();
        }
    } else {
        return bad();
    }
    return true;
}

// Reads a descriptor it owns; seekable, for the second pass over the trace.
class DescriptorBuffer final : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}
    ~DescriptorBuffer() override { ::close(fd_); }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

protected:
    // Refills the buffer with up to 65536 bytes once the last of it is used. A read interrupted by
    // a signal is repeated, so that EINTR is not taken for the end of the trace.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t n;
        do {
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The descriptor is ahead of the reader by the unread bytes. After a read of 65536 bytes
        // with 100 of them used, tellg's offset 0 becomes -65436 and lseek answers 100.
        if (dir == std::ios_base::cur) off -= egptr() - gptr();  // what is buffered is not read yet
        const off_t at = ::lseek(fd_, off,
                                 dir == std::ios_base::beg   ? SEEK_SET
                                 : dir == std::ios_base::cur ? SEEK_CUR
                                                             : SEEK_END);
        if (at < 0) return pos_type(off_type(-1));
        // The buffered bytes no longer follow the descriptor's position, so the get area is
        // emptied and the next read refills it. This happens for tellg as well, which comes
        // through here.
        setg(buffer_, buffer_, buffer_);
        return pos_type(at);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }

private:
    int fd_;
    char buffer_[1 << 16];
};

class DescriptorStream final : public std::istream {
public:
    // The base class is built before buffer_, so it starts without a buffer and with badbit set.
    // Attaching buffer_ in the body also clears that state.
    explicit DescriptorStream(int fd) : std::istream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

private:
    DescriptorBuffer buffer_;
};

}  // namespace

// The members are set at the end, after both the header and the body have passed, so a failed Load
// leaves them as they were.
bool ReplayBackend::Load(std::unique_ptr<std::istream> in, std::string& error) {
    const std::string notATrace = std::string("not a Kelvaro trace (its first line is not \"") + kTraceHeader + "\")";
    std::string line;
    if (!in || ReadLine(*in, line) != LineRead::Line || line != kTraceHeader) {
        error = notATrace;
        return false;
    }
    const std::istream::pos_type body = in->tellg();
    // Every line is checked before the first operation is replayed, so a
    // trace that is not one is refused at the start, not in the middle.
    size_t total = 0;
    for (int number = 2;; ++number) {
        const LineRead read = ReadLine(*in, line);
        if (read == LineRead::End) break;
        if (read == LineRead::TooLong) {
            error = TooLongText(number);
            return false;
        }
        if (read == LineRead::Failed) {
            error = "trace line " + std::to_string(number) + " cannot be read";
            return false;
        }
        ReplayRecord record;
        bool skip = false;
        if (!ParseRecord(line, number, record, skip, error)) return false;
        if (!skip) ++total;
    }
    // The first pass ended with failbit set, and seekg does nothing on a failed stream, so the
    // state is cleared before the rewind.
    in->clear();
    if (body == std::istream::pos_type(-1) || !in->seekg(body)) {
        error = "the trace cannot be read a second time";
        return false;
    }
    in_ = std::move(in);
    total_ = total;
    replayed_ = 0;
    lineNumber_ = 1;
    lastRecordLine_ = 1;
    return true;
}

// On false, an empty error means the stream has ended and a filled one that a line could not be
// used. Next relies on this difference to word its report.
bool ReplayBackend::ReadRecord(Record& record, std::string& error) {
    std::string line;
    for (;;) {
        const LineRead read = in_ ? ReadLine(*in_, line) : LineRead::End;
        if (read == LineRead::End) return false;
        ++lineNumber_;
        if (read != LineRead::Line) {
            error = read == LineRead::TooLong ? TooLongText(lineNumber_)
                                              : "trace line " + std::to_string(lineNumber_) + " cannot be read";
            return false;
        }
        bool skip = false;
        if (!ParseRecord(line, lineNumber_, record, skip, error)) return false;
        if (!skip) {
            lastRecordLine_ = lineNumber_;
            return true;
        }
    }
}

// Runs at most once per replay, because Next returns nullptr as soon as divergence_ is set. The
// report is therefore about the first mismatch.
void ReplayBackend::Diverge(int line, const std::string& text) {
    divergenceLine_ = line;
    divergence_ = "line " + std::to_string(line) + ": " + text;
    if (report_) std::fprintf(report_, "replay diverged at %s\n", divergence_.c_str());
}

const ReplayBackend::Record* ReplayBackend::Next(const std::string& call) {
    if (!divergence_.empty()) return nullptr;
    std::string error;
    if (replayed_ >= total_ || !ReadRecord(current_, error)) {
        // A trace changed since it was checked ends where it stops making sense.
        if (!error.empty())
            Diverge(lineNumber_, error + ", got " + call);
        else
            Diverge(lastRecordLine_ + 1, "expected the end of the trace, got " + call);
        return nullptr;
    }
    if (current_.Call != call) {
        Diverge(current_.Line, "expected " + current_.Call + ", got " + call);
        return nullptr;
    }
    // Counted after the match, so Remaining still includes a record that diverged.
    ++replayed_;
    // Points to current_, which the next operation overwrites, so the result must be used before
    // then.
    return &current_;
}

int ReplayBackend::ReadAnswer(const Record* r, uint8_t count, unsigned char* dest) {
    if (!r) return 0;
    // A recorded failure returns before the size check, since its record need not hold count
    // bytes, and dest is left untouched.
    if (r->Result == 0) return 0;
    // The trace back end records every byte of a read that succeeded: a record
    // with fewer (or more) was not written by it and cannot answer this read.
    if (r->Data.size() != count) {
        Diverge(r->Line, "the read has count=" + std::to_string(count) + " but the record holds " +
                             std::to_string(r->Data.size()) + (r->Data.size() == 1 ? " byte" : " bytes"));
        return 0;
    }
    // With count 0 the vector is empty and its data() may be null, which memcpy must not be given.
    if (count > 0) std::memcpy(dest, r->Data.data(), count);
    return r->Result;
}

int ReplayBackend::OpenIODriver() {
    const Record* r = Next("OpenIODriver");
    return r ? r->Result : 0;
}

int ReplayBackend::FetchDeviceID(int index, unsigned char* id16) {
    const Record* r = Next("FetchDeviceID index=" + std::to_string(index));
    if (!r) return 0;
    if (id16) {
        // Zeroed first so that a short record leaves zeros behind its bytes: 11 recorded bytes
        // leave 5. A longer record is cut to 16.
        std::memset(id16, 0, 16);
        if (!r->Data.empty()) std::memcpy(id16, r->Data.data(), std::min<size_t>(r->Data.size(), 16));
    }
    return r->Result;
}

int ReplayBackend::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    const Record* r = Next(TransferFields("IOWrite", address, reg, count) + " data=[" + HexBytes(data, count) + "]");
    return r ? r->Result : 0;
}

int ReplayBackend::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    const Record* r = Next(TransferFields("IORead", address, reg, count));
    return ReadAnswer(r, count, dest);
}

int ReplayBackend::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    // -1 lies outside the uint16_t range, so it cannot be confused with a register number that
    // IOWrite passes.
    const Record* r =
        Next(TransferFields("IOWrite_Noaddr", address, -1, count) + " data=[" + HexBytes(data, count) + "]");
    return r ? r->Result : 0;
}

int ReplayBackend::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    const Record* r = Next(TransferFields("IORead_Noaddr", address, -1, count));
    return ReadAnswer(r, count, dest);
}

std::unique_ptr<Backend> MakeReplayBackend(const std::string& path, std::string& error) {
    const std::string what = "Error: Cannot open trace file " + path + ": ";
    // O_NONBLOCK: the open of a FIFO returns at once; the type is checked on
    // what was opened, so the path cannot change in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = what + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = what + "not a regular file";
        return nullptr;
    }
    // O_NONBLOCK was needed for the open alone. It is taken off and the other flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // The message is built before the close, which could change errno.
        error = what + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    auto replay = std::make_unique<ReplayBackend>();
    // From here the stream owns fd. When Load fails, destroying the stream closes the descriptor,
    // so this path must not close it by hand as the ones above do.
    if (!replay->Load(std::make_unique<DescriptorStream>(fd), error)) {
        error = what + error;
        return nullptr;
    }
    return replay;
}

}  // namespace qvio32
