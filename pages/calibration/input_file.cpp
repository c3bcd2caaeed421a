#include "pages/calibration/input_file.h"

#include <filesystem>
#include <fstream>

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
    if (!ReplaceFileContents(*path, file.text)) prompts.Tell(owner, WithPath(kCannotCreateText, *path));
}

bool RecallInputDefault(Prompts& prompts, Owner owner, const LinkState& link, AppliedInputs& inputs) {
    std::optional<std::string> path = prompts.ChooseFileToOpen(owner, kInputFileFilter);
    if (!path) return false;
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(*path, ec)) in.open(*path, std::ios::binary);
    if (!in.is_open()) {
        prompts.Tell(owner, WithPath(kCannotOpenText, *path));
        return false;
    }

    // Everything is read before anything changes, so a read error leaves the inputs alone.
    const std::vector<std::pair<int, int>> slots = FileSlots(link);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < slots.size() && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
        lines.push_back(line);
    }
    if (in.bad()) {
        prompts.Tell(owner, WithPath(kCannotOpenText, *path));
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) inputs[slots[i].first][slots[i].second] = lines[i];
    if (lines.size() < slots.size())
        prompts.Tell(owner, WithPath("Quorvane QV7731 Calibration Input File %s is short: it has ", *path) +
                                std::to_string(lines.size()) + " of " + std::to_string(slots.size()) +
                                " lines. The inputs without a line keep their values.");
    return true;
}

}  // namespace kelvaro::calibration
