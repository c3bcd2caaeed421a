#include "image_patch/image_patch.h"

#include <unistd.h>

#include <algorithm>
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
// Lines of the head are taken in pieces of at most this many characters, as a
// 4000-byte line buffer would deliver them.
constexpr std::size_t kPieceLimit = 3999;
constexpr int kEndOfInput = -1;

class InputFile {
public:
    explicit InputFile(int fd) : fd_(fd), buffer_(new char[kBlockSize]) {}
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Failed() const { return failed_; }

    // Makes unread bytes available; false at the end of the input or on a read error.
    bool Fill() {
        if (pos_ < end_) return true;
        if (atEnd_) return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get(), kBlockSize);
            if (n > 0) {
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            atEnd_ = true;
            return false;
        }
    }

    // One character as text mode reads it: CR LF arrives as LF.
    int GetTextChar() {
        if (!Fill()) return kEndOfInput;
        const char c = buffer_[pos_++];
        if (c == '\r' && Fill() && buffer_[pos_] == '\n') {
            ++pos_;
            return '\n';
        }
        return static_cast<unsigned char>(c);
    }

    const char* Data() const { return buffer_.get() + pos_; }
    std::size_t Available() const { return end_ - pos_; }
    void Consume(std::size_t n) { pos_ += n; }

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
};

// Buffered writing into the replacement of the output file.
class OutputFile {
public:
    explicit OutputFile(ReplacementFile& file) : file_(file), buffer_(new char[kBlockSize]) {}

    void Put(const char* data, std::size_t n) {
        while (n > 0 && !failed_) {
            if (used_ == kBlockSize) Flush();
            const std::size_t room = std::min(n, kBlockSize - used_);
            std::memcpy(buffer_.get() + used_, data, room);
            used_ += room;
            data += room;
            n -= room;
        }
    }
    void Put(const std::string& s) { Put(s.data(), s.size()); }
    void PutLineEnd() { Put("\r\n", 2); }

    // Text mode writing: every LF goes out as CR LF.
    void PutText(const std::string& s) {
        for (char c : s) {
            if (c == '\n')
                PutLineEnd();
            else
                Put(&c, 1);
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

// One piece of a head line, as text mode delivers it; empty at the end of the input.
std::string ReadPiece(InputFile& in) {
    std::string piece;
    while (piece.size() < kPieceLimit) {
        const int c = in.GetTextChar();
        if (c == kEndOfInput) break;
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return piece;
}

// Copies the rest of the input, giving every line a CR LF end and leaving a
// last line without an end as it is.
void CopyRest(InputFile& in, OutputFile& out) {
    bool previousWasCr = false;
    while (in.Fill()) {
        const char* data = in.Data();
        const std::size_t size = in.Available();
        std::size_t start = 0;
        while (start < size) {
            const void* found = std::memchr(data + start, '\n', size - start);
            if (found == nullptr) {
                out.Put(data + start, size - start);
                previousWasCr = data[size - 1] == '\r';
                break;
            }
            const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            const bool hasCr = lf > start ? data[lf - 1] == '\r' : previousWasCr;
            out.Put(data + start, lf - start);
            if (hasCr)
                out.Put("\n", 1);
            else
                out.PutLineEnd();
            previousWasCr = false;
            start = lf + 1;
        }
        in.Consume(size);
    }
}

}  // namespace

PatchResult PatchImageFile(const ProgramState& state, const std::string& inputPath, const std::string& outputPath) {
    const int inFd = OpenRegularFileForReading(inputPath);
    if (inFd < 0) return PatchResult::CannotOpenInput;
    InputFile in(inFd);

    ReplacementFile replacement(outputPath);
    if (!replacement.IsOpen()) return PatchResult::CannotCreateOutput;
    OutputFile out(replacement);

    const std::string first = ReadPiece(in);
    out.PutText(first);
    // A first line without a line end is only the last line if nothing follows it;
    // here the records follow, so it must not run into them.
    if (!first.empty() && first.back() != '\n') out.PutLineEnd();
    ReadPiece(in);
    ReadPiece(in);

    for (const std::string& record : BuildParameterRecords(state)) {
        out.Put(record);
        out.PutLineEnd();
    }
    CopyRest(in, out);

    // A failed read must not replace the output with a truncated copy.
    if (in.Failed()) return PatchResult::CannotOpenInput;
    return out.Finish() ? PatchResult::Done : PatchResult::CannotCreateOutput;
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

    switch (PatchImageFile(state, *input, *output)) {
        case PatchResult::Done:
            prompts.Notify(owner, "Wrote " + *output);
            break;
        case PatchResult::CannotOpenInput:
            prompts.Tell(owner, "Error: Cannot open original Quorvane QV7731 file " + *input);
            break;
        case PatchResult::CannotCreateOutput:
            prompts.Tell(owner, "Error: Cannot create modified Quorvane QV7731 file " + *output);
            break;
    }
}

}  // namespace kelvaro::image_patch
