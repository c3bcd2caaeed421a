#include "image_patch/image_patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/regular_file.h"
#include "core/replacement_file.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro::image_patch {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::size_t kParameterBlockSize = kParameterBlockFirstSize + kParameterBlockSecondSize;

// Every byte of the block is filled exactly once: the cell offsets, the three
// protection registers and the parameter rows' places, none overlapping.
constexpr bool BlockFilledOnce() {
    std::array<int, kParameterBlockSize> uses{};
    const auto fill = [&uses](std::size_t at, std::size_t width) {
        for (std::size_t i = at; i < at + width && i < uses.size(); ++i) ++uses[i];
        return at + width <= uses.size();
    };
    bool inside = fill(0, 2 * kCellOffsetCount);
    inside = fill(kImageChargeSetOffset, 1) && inside;
    inside = fill(kImageDischargeSetOffset, 1) && inside;
    inside = fill(kImageFeatureSetOffset, 1) && inside;
    for (const pack::ParameterDescriptor& p : pack::kParameters)
        if (p.imageOffset != pack::kNotInImage)
            inside = fill(static_cast<std::size_t>(p.imageOffset), p.width) && inside;
    for (int n : uses)
        if (n != 1) return false;
    return inside;
}
static_assert(BlockFilledOnce(), "the parameter block has a gap or an overlap: check the rows' imageOffset");
// The firmware's E000H record holds exactly the first part.
static_assert(kParameterBlockFirstSize == image_patch::kParameterBlockSecondAddress - kParameterBlockAddress);

void AppendHexByte(std::string& out, uint8_t value) {
    out.push_back(kHexDigits[value >> 4]);
    out.push_back(kHexDigits[value & 0x0F]);
}

}  // namespace

std::string FormatS1Record(uint16_t address, std::span<const uint8_t> data) {
    // Byte count covers the two address bytes, the data and the checksum.
    const auto count = static_cast<uint8_t>(data.size() + 3);
    const auto addressHigh = static_cast<uint8_t>(address >> 8);
    const auto addressLow = static_cast<uint8_t>(address & 0xFF);
    unsigned sum = count + addressHigh + addressLow;

    std::string line;
    line.reserve(4 + 2 * (data.size() + 4));
    line += "S1";
    AppendHexByte(line, count);
    AppendHexByte(line, addressHigh);
    AppendHexByte(line, addressLow);
    for (uint8_t b : data) {
        AppendHexByte(line, b);
        sum += b;
    }
    AppendHexByte(line, static_cast<uint8_t>(~sum & 0xFF));
    return line;
}

std::array<std::string, 2> BuildParameterRecords(const ProgramState& state) {
    std::array<uint8_t, kParameterBlockSize> block{};
    const auto put2 = [&block](std::size_t at, uint16_t value) {
        block[at] = static_cast<uint8_t>(value >> 8);
        block[at + 1] = static_cast<uint8_t>(value & 0xFF);
    };
    for (std::size_t i = 0; i < state.CellOffsetTable.size(); ++i)
        put2(2 * i, static_cast<uint16_t>(state.CellOffsetTable[i]));
    // The firmware's block layout, not register order: CHARGESET before DISCHARGESET.
    block[kImageChargeSetOffset] = state.SharedChargeSet;
    block[kImageDischargeSetOffset] = state.SharedDischargeSet;
    block[kImageFeatureSetOffset] = state.SharedFeatureSet;
    for (const pack::ParameterDescriptor& p : pack::kParameters) {
        if (p.imageOffset == pack::kNotInImage) continue;
        pack::CountToBytes(pack::KeptCount(state.FirmwareParameters, p), p,
                           &block[static_cast<std::size_t>(p.imageOffset)]);
    }
    const std::span<const uint8_t> all(block);
    return {FormatS1Record(kParameterBlockAddress, all.first(kParameterBlockFirstSize)),
            FormatS1Record(kParameterBlockSecondAddress, all.subspan(kParameterBlockFirstSize))};
}

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// The input's bytes, from a descriptor it owns or from memory.
class Source {
public:
    explicit Source(int fd) : fd_(fd), buffer_(new char[kBlockSize]) {}
    explicit Source(std::string_view text) : data_(text.data()), end_(text.size()), atEnd_(true) {}
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool Failed() const { return failed_; }
    // More than kMaxImageBytes came, though the file was smaller when it was opened.
    bool TooLarge() const { return total_ > kMaxImageBytes; }

    // Makes unread bytes available; false at the end of the input or on a read error.
    bool Fill() {
        if (pos_ < end_) return true;
        if (atEnd_) return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get(), kBlockSize);
            if (n > 0) {
                data_ = buffer_.get();
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
                total_ += static_cast<std::uint64_t>(n);
                if (TooLarge()) break;
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            break;
        }
        atEnd_ = true;
        end_ = pos_ = 0;
        return false;
    }

    const char* Data() const { return data_ + pos_; }
    std::size_t Available() const { return end_ - pos_; }
    void Consume(std::size_t n) { pos_ += n; }

private:
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t total_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Put(const char* data, std::size_t n) = 0;
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    void PutLineEnd() { Put("\r\n", 2); }
};

// Buffered writing into the replacement of the output file.
class FileSink final : public Sink {
public:
    explicit FileSink(ReplacementFile& file) : file_(file), buffer_(new char[kBlockSize]) {}

    void Put(const char* data, std::size_t n) override {
        while (n > 0 && !failed_) {
            if (used_ == kBlockSize) Flush();
            const std::size_t room = std::min(n, kBlockSize - used_);
            std::memcpy(buffer_.get() + used_, data, room);
            used_ += room;
            data += room;
            n -= room;
        }
    }

    void Flush() {
        if (used_ > 0 && !failed_ && !file_.Write(buffer_.get(), used_)) failed_ = true;
        used_ = 0;
    }

    // Flushes and puts the new file in place of the old; false if any of it failed.
    bool Finish() {
        Flush();
        return !failed_ && file_.Commit();
    }

private:
    ReplacementFile& file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

class StringSink final : public Sink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void Put(const char* data, std::size_t n) override { out_.append(data, n); }

private:
    std::string& out_;
};

class NullSink final : public Sink {
public:
    void Put(const char*, std::size_t) override {}
};

struct LineRead {
    bool ended = false;    // a LF ended it (a CR before the LF is not in the line)
    bool tooLong = false;  // longer than any record; only its start was read
};

// The next line, read no further than a record can be long; false at the end
// of the input. `line` points into the input's buffer or into `held` (a line
// across two reads) and holds until the next call.
bool ReadLine(Source& in, std::string& held, std::string_view& line, LineRead& read) {
    held.clear();
    read = LineRead{};
    bool any = false;
    bool direct = false;
    while (in.Fill()) {
        any = true;
        const char* data = in.Data();
        const std::size_t room = kMaxRecordLength + 1 - held.size();  // + 1: the CR of a CR LF
        const std::size_t size = std::min(in.Available(), room + 1);
        const void* lf = std::memchr(data, '\n', size);
        const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
        if (take > room) {
            held.append(data, room);
            in.Consume(room);
            read.tooLong = true;
            line = held;
            return true;
        }
        if (lf && held.empty()) {
            // The usual case: the whole line is in the buffer.
            line = std::string_view(data, take);
            direct = true;
        } else {
            held.append(data, take);
        }
        in.Consume(lf ? take + 1 : take);
        if (lf) {
            read.ended = true;
            break;
        }
    }
    if (!any) return false;
    if (!direct) line = held;
    if (read.ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxRecordLength) read.tooLong = true;
    return true;
}

// Each character's value as a hexadecimal digit, -1 for any other.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) values['A' + i] = values['a' + i] = static_cast<int8_t>(10 + i);
    return values;
}();

int HexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

std::string HexText(unsigned value) {
    std::string text;
    AppendHexByte(text, static_cast<uint8_t>(value));
    return text + "H";
}

bool LooksLikeRecord(std::string_view line) {
    return line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9';
}

struct Record {
    int type = 0;
    uint32_t address = 0;
    std::size_t dataSize = 0;
};

// Empty when `line` is one S-record with the right byte count and checksum;
// otherwise what is wrong with it. `line` is at most kMaxRecordLength long.
std::string CheckRecord(std::string_view line, Record& record) {
    if (line.empty()) return "an empty line";
    if (!LooksLikeRecord(line)) return "not an S-record";
    record.type = line[1] - '0';
    if (record.type == 4) return "S4 is not a record type";
    const auto notHex = [](std::size_t index) {
        return "not a hexadecimal digit at column " + std::to_string(index + 1);
    };
    // The count byte and what it counts, decoded in one pass.
    std::array<uint8_t, kMaxRecordLength / 2> bytes{};
    std::size_t n = 0;
    for (std::size_t i = 2; i + 1 < line.size(); i += 2) {
        const int high = HexValue(line[i]);
        if (high < 0) return notHex(i);
        const int low = HexValue(line[i + 1]);
        if (low < 0) return notHex(i + 1);
        bytes[n++] = static_cast<uint8_t>(high * 16 + low);
    }
    if (line.size() % 2 != 0 && HexValue(line.back()) < 0) return notHex(line.size() - 1);
    if (line.size() < 6) return "too short for an S-record";
    if (line.size() % 2 != 0) return "an odd number of hexadecimal digits";
    const unsigned count = bytes[0];
    if (count != n - 1)
        return "byte count " + HexText(count) + ", but " + std::to_string(n - 1) +
               (n - 1 == 1 ? " byte follows" : " bytes follow") + " it";
    static constexpr std::size_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const std::size_t addressBytes = kAddressBytes[record.type];
    if (count < addressBytes + 1) return "byte count " + HexText(count) + " leaves no room for the address";
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum += bytes[i];
    const unsigned expected = ~sum & 0xFF;
    const unsigned written = bytes[n - 1];
    if (written != expected) return "checksum " + HexText(written) + ", but its bytes give " + HexText(expected);
    record.address = 0;
    for (std::size_t i = 0; i < addressBytes; ++i) record.address = record.address << 8 | bytes[1 + i];
    record.dataSize = count - addressBytes - 1;
    return {};
}

std::string ParameterRecordText(uint16_t address, std::size_t size) {
    std::string text = "the parameter record at ";
    AppendHexByte(text, static_cast<uint8_t>(address >> 8));
    AppendHexByte(text, static_cast<uint8_t>(address & 0xFF));
    return text + "H (S1, " + std::to_string(size) + " data bytes)";
}

bool IsParameterRecord(const Record& r, uint16_t address, std::size_t size) {
    return r.type == 1 && r.address == address && r.dataSize == size;
}

// Checks the input line by line while writing the patched image to `out`
// (state == nullptr: check only). Whatever went to `out` is to be thrown away
// unless the result is Done.
PatchResult Patch(const ProgramState* state, Source& in, Sink& out, ImageFault* fault) {
    const auto bad = [fault](int line, std::string reason) {
        if (fault) *fault = ImageFault{line, std::move(reason)};
        return PatchResult::NotAnImage;
    };
    std::string held;
    std::string_view line;
    LineRead read;
    Record record;
    int number = 0;
    int endRecordLine = 0;
    while (ReadLine(in, held, line, read)) {
        ++number;
        if (read.tooLong)
            return bad(number, LooksLikeRecord(line) ? "longer than an S-record can be (" +
                                                           std::to_string(kMaxRecordLength) + " characters)"
                                                     : "not an S-record");
        const std::string wrong = CheckRecord(line, record);
        if (!wrong.empty()) return bad(number, wrong);
        if (number == 2 && !IsParameterRecord(record, kParameterBlockAddress, kParameterBlockFirstSize))
            return bad(number, "not " + ParameterRecordText(kParameterBlockAddress, kParameterBlockFirstSize));
        if (number == 3 && !IsParameterRecord(record, kParameterBlockSecondAddress, kParameterBlockSecondSize))
            return bad(number, "not " + ParameterRecordText(kParameterBlockSecondAddress, kParameterBlockSecondSize));
        if (endRecordLine != 0)
            return bad(number, "a record after the end record of line " + std::to_string(endRecordLine));
        if (record.type >= 7) endRecordLine = number;

        if (number == 2 && state != nullptr) {
            for (const std::string& r : BuildParameterRecords(*state)) {
                out.Put(r);
                out.PutLineEnd();
            }
        } else if (number != 2 && number != 3) {
            out.Put(line);
            // The first line always ends: the records follow it.
            if (read.ended || number == 1) out.PutLineEnd();
        }
    }
    if (in.Failed()) return PatchResult::CannotOpenInput;
    if (in.TooLarge()) return bad(0, "larger than " + std::to_string(kMaxImageBytes >> 20) + " MiB");
    if (number == 0) return bad(1, "the file is empty");
    if (number == 1)
        return bad(2, "the image ends before " + ParameterRecordText(kParameterBlockAddress, kParameterBlockFirstSize));
    if (number == 2)
        return bad(
            3, "the image ends before " + ParameterRecordText(kParameterBlockSecondAddress, kParameterBlockSecondSize));
    if (endRecordLine == 0) return bad(number + 1, "the image ends without an end record (S7, S8 or S9)");
    return PatchResult::Done;
}

// The input opened, or why not: CannotOpenInput, or NotAnImage when it is too large.
PatchResult OpenImage(const std::string& inputPath, int& fd, ImageFault* fault) {
    fd = OpenRegularFileForReading(inputPath);
    if (fd < 0) return PatchResult::CannotOpenInput;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return PatchResult::CannotOpenInput;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
        ::close(fd);
        if (fault) *fault = ImageFault{0, "larger than " + std::to_string(kMaxImageBytes >> 20) + " MiB"};
        return PatchResult::NotAnImage;
    }
    return PatchResult::Done;
}

}  // namespace

PatchResult PatchImageFile(const ProgramState& state, const std::string& inputPath, const std::string& outputPath,
                           ImageFault* fault) {
    int inFd = -1;
    if (const PatchResult opened = OpenImage(inputPath, inFd, fault); opened != PatchResult::Done) return opened;
    Source in(inFd);

    ReplacementFile replacement(outputPath);
    if (!replacement.IsOpen()) return PatchResult::CannotCreateOutput;
    FileSink out(replacement);
    // On any failure the replacement is dropped: the output stays as it was.
    const PatchResult result = Patch(&state, in, out, fault);
    if (result != PatchResult::Done) return result;
    return out.Finish() ? PatchResult::Done : PatchResult::CannotCreateOutput;
}

PatchResult CheckImageFile(const std::string& inputPath, ImageFault* fault) {
    int inFd = -1;
    if (const PatchResult opened = OpenImage(inputPath, inFd, fault); opened != PatchResult::Done) return opened;
    Source in(inFd);
    NullSink out;
    return Patch(nullptr, in, out, fault);
}

PatchResult PatchImage(const ProgramState& state, std::string_view input, std::string& output, ImageFault* fault) {
    output.clear();
    if (input.size() > kMaxImageBytes) {
        if (fault) *fault = ImageFault{0, "larger than " + std::to_string(kMaxImageBytes >> 20) + " MiB"};
        return PatchResult::NotAnImage;
    }
    Source in(input);
    StringSink out(output);
    const PatchResult result = Patch(&state, in, out, fault);
    if (result != PatchResult::Done) output.clear();
    return result;
}

std::string NotAnImageMessage(const std::string& inputPath, const ImageFault& fault) {
    std::string text = "Error: Cannot patch original Quorvane QV7731 file " + inputPath + ": ";
    if (fault.Line > 0) text += "line " + std::to_string(fault.Line) + ": ";
    return text + fault.Reason;
}

void PatchFirmwareImage(const ProgramState& state, Prompts& prompts, Owner owner) {
    const std::optional<std::string> input = prompts.ChooseFileToOpen(owner, kOriginalImageFilter);
    if (!input) return;
    const std::optional<std::string> output = prompts.ChooseFileToSave(owner, kModifiedImageFilter);
    if (!output) return;

    std::error_code ignored;
    if (std::filesystem::exists(*output, ignored)) {
        const std::string question =
            "Modified Quorvane QV7731 file " + *output + " already exist? \n Do you want to overwrite it?";
        if (prompts.Ask(owner, question) != Answer::Yes) return;
    }

    ImageFault fault;
    switch (PatchImageFile(state, *input, *output, &fault)) {
        case PatchResult::Done:
            prompts.Notify(owner, "Wrote " + *output);
            break;
        case PatchResult::CannotOpenInput:
            prompts.Tell(owner, "Error: Cannot open original Quorvane QV7731 file " + *input);
            break;
        case PatchResult::CannotCreateOutput:
            prompts.Tell(owner, "Error: Cannot create modified Quorvane QV7731 file " + *output);
            break;
        case PatchResult::NotAnImage:
            prompts.Tell(owner, NotAnImageMessage(*input, fault));
            break;
    }
}

}  // namespace kelvaro::image_patch
