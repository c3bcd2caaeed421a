// The comparison: whether a file was read from a board of this kind, and the
// settings a board and a file hold side by side.
#include <algorithm>

#include "config/configuration.h"
#include "config/settings_internal.h"

namespace kelvaro::config {
using namespace detail;

// The file decides what is checked: a field it leaves empty is passed over, while a field it gives
// and the board lacks counts as a mismatch, worded as unknown or not read.
IdentityCheck CompareIdentity(const Configuration& board, const Configuration& file) {
    IdentityCheck check;
    auto text = [](const std::string& what, const std::string& theFiles, const std::string& boards) {
        return what + ": the file's is " + theFiles + ", this board's " + boards;
    };
    if (!file.Arrangement.empty() && file.Arrangement != board.Arrangement)
        check.Mismatches.push_back(
            text("arrangement", file.Arrangement, board.Arrangement.empty() ? "unknown" : board.Arrangement));
    if (!file.Pack.empty() && file.Pack != board.Pack)
        check.Mismatches.push_back(text("pack", file.Pack, board.Pack.empty() ? "unknown" : board.Pack));
    // Both sides are optionals, so a board value that is unset differs from true and from false
    // alike.
    if (file.Companion && file.Companion != board.Companion) {
        auto answering = [](std::optional<bool> c) {
            return !c   ? std::string("unknown")
                   : *c ? std::string("QV5533 answering")
                        : std::string("no QV5533 answering");
        };
        check.Mismatches.push_back(text("companion", answering(file.Companion), answering(board.Companion)));
    }
    if (!file.Firmware.empty() && file.Firmware != board.Firmware)
        check.Mismatches.push_back(
            text("firmware", "\"" + file.Firmware + "\"",
                 board.Firmware.empty() ? std::string("could not be read") : "\"" + board.Firmware + "\""));
    return check;
}

// The firmware part is added even when unknown, so the text is never empty.
std::string DescribeIdentity(const Configuration& c) {
    std::vector<std::string> parts;
    if (!c.Arrangement.empty()) parts.push_back(c.Arrangement + " arrangement");
    if (!c.Pack.empty()) parts.push_back(c.Pack + " pack");
    // A single-chip pack has no companion to mention.
    if (c.Companion && (*c.Companion || c.Pack != kSingleChip))
        parts.push_back(*c.Companion ? "QV5533 answering" : "no QV5533 answering");
    parts.push_back(c.Firmware.empty() ? "unknown firmware" : c.Firmware);
    std::string text = Join(parts);
    if (!c.Program.empty() || !c.Saved.empty()) {
        text += "; saved";
        if (!c.Program.empty()) text += " by " + c.Program;
        if (!c.Saved.empty()) text += " at " + c.Saved;
    }
    return text;
}

// Gives one row, in Settings() order, for each setting that at least one side holds; a side
// without the value gets an empty text.
std::vector<ComparedSetting> CompareConfigurations(const Configuration& board, const Configuration& file) {
    std::vector<ComparedSetting> rows;
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto& b = board.Values[i];
        const auto& f = file.Values[i];
        if (!b && !f) continue;
        // True when the file has a value and the board's read of it failed, which keeps that case
        // apart from a setting this board does not have.
        const bool notRead =
            f && !b && std::find(board.NotRead.begin(), board.NotRead.end(), settings[i].key) != board.NotRead.end();
        // The values are compared as raw counts, not as texts, and only when both exist: 5 against
        // nothing is not marked as different, 5 against 6 is.
        rows.push_back({i, b ? FormatSetting(settings[i], *b) : std::string(),
                        f ? FormatSetting(settings[i], *f) : std::string(), b && f && *b != *f, notRead});
    }
    return rows;
}

}  // namespace kelvaro::config
