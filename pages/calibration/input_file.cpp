#include "pages/calibration/input_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/regular_file.h"
#include "core/replacement_file.h"

namespace kelvaro::calibration {

std::vector<std::pair<int, int>> FileSlots(const LinkState& link) {
    std::vector<std::pair<int, int>> slots;
    if (link.SingleChipPack) {
        for (int i = 0; i < kVisibleCells; ++i) slots.emplace_back(0, i);
    } else {
        for (int i = 0; i < 5; ++i) slots.emplace_back(0, i);
        for (int i = 0; i < kPositionCount; ++i) slots.emplace_back(1, i);
    }
    return slots;
}

FileText FormatInputFile(const LinkState& link, const AppliedInputs& inputs) {
    FileText out;
    for (auto [chip, position] : FileSlots(link)) {
        std::optional<float> value = ParseAppliedInput(inputs[chip][position]);
        if (!value) {
            out.notANumber = std::make_pair(chip, position);
            out.text.clear();
            return out;
        }
        // The file is a Windows text file: every line ends with CR LF.
        out.text += FormatVolts(*value) + "\r\n";
    }
    return out;
}

namespace {

// Lines of the calibration file, at most kMaxLineLength characters each: the
// rest of a longer line is skipped without being stored, so a file whose first
// line never ends costs no more memory than one line.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its LF (and without a CR before it); false at the
    // end of the file or on a read error.
    bool Next(std::string& line) {
        line.clear();
        std::size_t length = 0;  // the whole line's, CR included
        bool any = false;
        while (Fill()) {
            any = true;
            const char* start = buffer_.data() + pos_;
            const std::size_t available = end_ - pos_;
            const void* lf = std::memchr(start, '\n', available);
            const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : available;
            // One character beyond the limit is kept, for the CR of a line of exactly the limit.
            if (line.size() < kMaxLineLength + 1) line.append(start, std::min(n, kMaxLineLength + 1 - line.size()));
            length += n;
            pos_ += lf ? n + 1 : n;
            if (lf) break;
        }
        if (!any) return false;
        if (length <= kMaxLineLength + 1 && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
        return true;
    }
    bool Failed() const { return failed_; }

private:
    bool Fill() {
        if (pos_ < end_) return true;
        if (atEnd_) return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n > 0) {
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            failed_ = n < 0;
            atEnd_ = true;
            return false;
        }
    }

    int fd_;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
};

}  // namespace

std::string WithPath(const char* text, const std::string& path) {
    std::string out(text);
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, path);
    return out;
}

void SaveInputDefault(Prompts& prompts, Owner owner, const LinkState& link, const AppliedInputs& inputs) {
    std::optional<std::string> path = prompts.ChooseFileToSave(owner, kInputFileFilter);
    if (!path) return;
    std::error_code ec;
    if (std::filesystem::exists(*path, ec) && prompts.Ask(owner, WithPath(kOverwriteQuestion, *path)) != Answer::Yes)
        return;
    FileText file = FormatInputFile(link, inputs);
    if (file.notANumber) {
        const auto [chip, position] = *file.notANumber;
        prompts.Tell(owner, "The applied input of " + CellName(chip, position) + " is not a number: \"" +
                                inputs[chip][position] + "\". Nothing was saved.");
        return;
    }
    if (!ReplaceFileContents(*path, file.text)) {
        prompts.Tell(owner, WithPath(kCannotCreateText, *path));
        return;
    }
    prompts.Notify(owner, "Wrote " + *path);
}

std::optional<std::vector<std::string>> ReadInputLines(const std::string& path, std::size_t upTo) {
    const int fd = OpenRegularFileForReading(path);
    if (fd < 0) return std::nullopt;
    LineReader in(fd);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < upTo && in.Next(line)) lines.push_back(line);
    if (in.Failed()) return std::nullopt;
    return lines;
}

bool RecallInputDefault(Prompts& prompts, Owner owner, const LinkState& link, AppliedInputs& inputs, bool* moreLines) {
    std::optional<std::string> path = prompts.ChooseFileToOpen(owner, kInputFileFilter);
    if (!path) return false;
    // A FIFO or a device would block the window or never end: only a regular file is read.
    const int fd = OpenRegularFileForReading(*path);
    if (fd < 0) {
        prompts.Tell(owner, WithPath(kCannotOpenText, *path));
        return false;
    }
    LineReader in(fd);

    // Everything is read before anything changes, so a read error leaves the inputs alone.
    const std::vector<std::pair<int, int>> slots = FileSlots(link);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < slots.size() && in.Next(line)) lines.push_back(line);
    const bool more = lines.size() == slots.size() && moreLines && in.Next(line);
    if (in.Failed()) {
        prompts.Tell(owner, WithPath(kCannotOpenText, *path));
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) inputs[slots[i].first][slots[i].second] = lines[i];
    if (moreLines) *moreLines = more;
    if (lines.size() < slots.size())
        prompts.Tell(owner, WithPath("Quorvane QV7731 Calibration Input File %s is short: it has ", *path) +
                                std::to_string(lines.size()) + " of " + std::to_string(slots.size()) +
                                " lines. The inputs without a line keep their values.");
    return true;
}

}  // namespace kelvaro::calibration
